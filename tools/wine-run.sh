#!/usr/bin/env bash
# Runs a Windows program under Wine in the build tree's own prefix, made on
# first use from the bootstrap's base prefix. Usage: wine-run.sh BUILD_DIR PROGRAM [ARGS...]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
build=$(cd "$1" && pwd)
shift
prefix="$build/wine"
# Made on first use, and again after the bootstrap remade the base prefix.
(
    flock 9
    wine_prefix_from_base "$prefix"
) 9>"$build/.wine.lock"
export WINEPREFIX="$prefix" WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=C.UTF-8
# Wine's helper processes (services, the desktop) inherit the standard
# handles of the program that started them and can outlive it; with a pipe
# there, a caller reading to the end (CTest) would wait for them. The
# program's output goes through a file instead.
output=$(mktemp)
trap 'rm -f "$output"' EXIT
status=0
"$(wine_loader_for "$1")" "$@" >"$output" 2>&1 </dev/null || status=$?
cat "$output"
# A program that fails before it writes a line would leave no trace at all.
if [ "$status" != 0 ] && [ ! -s "$output" ]; then
    echo "wine-run.sh: $1 exited with $status and wrote nothing" >&2
fi
exit $status
