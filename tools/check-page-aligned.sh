#!/usr/bin/env bash
# check-page-aligned.sh OBJDUMP IMAGE...
# Fails for an image whose sections are not at page offsets in its file:
# Wine then reads every section into memory instead of mapping the file,
# which made a start of the tray client several times slower.
set -euo pipefail
objdump=$1
shift
status=0
for image in "$@"; do
    alignment=$("$objdump" -p "$image" | sed -n 's/^FileAlignment\s*//p')
    if [ -z "$alignment" ]; then
        echo "$image: no PE header"
        status=1
    elif (( 16#$alignment < 0x1000 )); then
        echo "$image: file alignment 0x$alignment, not a page"
        status=1
    fi
done
[ $status = 0 ] && echo "$# images page-aligned"
exit $status
