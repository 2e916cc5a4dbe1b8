#!/usr/bin/env bash
# Runs a Windows program under Wine in the build tree's own prefix, made on
# first use from the bootstrap's base prefix. Usage: wine-run.sh BUILD_DIR PROGRAM [ARGS...]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
build=$(cd "$1" && pwd)
shift
cache=${DOVUZOR_CACHE:-$HOME/.cache/dovuzor}
prefix="$build/wine"
if [ ! -f "$prefix/.ready" ]; then
    (
        flock 9
        if [ ! -f "$prefix/.ready" ]; then
            rm -rf "$prefix"
            # System files are never written by the tests: link them, copy the rest.
            cp -al "$cache/wine/base" "$prefix"
            for f in system.reg user.reg userdef.reg .update-timestamp; do
                cp --remove-destination "$cache/wine/base/$f" "$prefix/$f"
            done
            rm -f "$prefix/wineserver"
            touch "$prefix/.ready"
        fi
    ) 9>"$build/.wine.lock"
fi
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
exit $status
