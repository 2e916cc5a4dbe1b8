#!/usr/bin/env bash
# check-pipes.sh SCRIPT...
# Fails for a pipe into a reader that can leave before its writer ends
# (head, grep -q or -m, sed that quits). Every script here runs, or is
# sourced, with pipefail: the writer's next line then fails with a broken
# pipe and, with it, the script, depending on how the two were scheduled.
# Take the text whole first.
set -euo pipefail
status=0
for script in "$@"; do
    hits=$(grep -n -E '\|[[:space:]]*(head\b|grep[[:space:]]+(-[[:alnum:]]*[qm]|--quiet|--max-count)|sed[[:space:]]+(-n[[:space:]]+)?'"'"'?[0-9]*q)' "$script" \
        | grep -v -E '^[0-9]+:[[:space:]]*#' || true)
    if [ -n "$hits" ]; then
        echo "$script: a reader that can leave before its writer ends:"
        echo "$hits" | sed 's/^/  /'
        status=1
    fi
done
[ $status = 0 ] && echo "$# scripts without an early-leaving reader"
exit $status
