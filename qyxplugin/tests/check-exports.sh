#!/usr/bin/env bash
# Checks that a DLL exports exactly the given names, undecorated.
# Usage: check-exports.sh OBJDUMP DLL "NAME ..."
set -euo pipefail
objdump=$1 dll=$2 expected=$3
actual=$("$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' \
    | sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort | tr '\n' ' ' | sed 's/ $//')
want=$(echo "$expected" | tr ' ' '\n' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$actual" != "$want" ]; then
    echo "exports of $dll: '$actual', expected '$want'"
    exit 1
fi
echo "exports of $dll: $actual"
