#!/usr/bin/env bash
# check-imports.sh OBJDUMP BINARY "REQUIRED;DLLS" "FORBIDDEN;DLLS"
set -euo pipefail
objdump=$1 binary=$2
imports=$("$objdump" -p "$binary" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z')
status=0
IFS=';' read -r -a required <<<"${3:-}"
IFS=';' read -r -a forbidden <<<"${4:-}"
for dll in "${required[@]}"; do
    [ -n "$dll" ] || continue
    grep -qxF "$(echo "$dll" | tr 'A-Z' 'a-z')" <<<"$imports" || { echo "$binary does not import $dll"; status=1; }
done
for dll in "${forbidden[@]}"; do
    [ -n "$dll" ] || continue
    if grep -qxF "$(echo "$dll" | tr 'A-Z' 'a-z')" <<<"$imports"; then echo "$binary imports $dll"; status=1; fi
done
[ $status = 0 ] && echo "imports of $(basename "$binary") as expected"
exit $status
