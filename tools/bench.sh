#!/usr/bin/env bash
# Runs one subsystem's benchmark program under Wine and prints its figures;
# every benchmark lives in <subsystem>/bench/ and builds <subsystem>_bench.
# Starts a reference server of its own (and an Xvfb where there is no
# display) for the programs that need one. Builds what is missing in
# build/x86_64; 64-bit programs only. Arguments after the subsystem go to the
# program.
#   tools/bench.sh client [checks] [pipe] [program] [starts] [refusal-small|refusal-large|refusal-chunked]
#   tools/bench.sh modvaride [calls|copy|large|small|authorise]
#   tools/bench.sh ctrl [ROUNDS]
#   tools/bench.sh api
#   tools/bench.sh lib [--rounds N] [--variants] [--identity N]
#   tools/bench.sh lib_poll
set -euo pipefail
if [ $# -lt 1 ]; then
    sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
fi
name=$1
shift
target="${name}_bench"
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/tools/wine-env.sh"
build="$root/build/x86_64"
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-x86_64.cmake" >/dev/null
fi
cmake --build "$build" -j3 --target "$target" | tail -n 1
state=""
xvfb=""
cleanup() {
    if [ -n "$state" ]; then
        python3 "$root/common/testing/server/reference_server.py" stop --state "$state" >/dev/null 2>&1 || true
        rm -rf "$state"
    fi
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
# The tray client's figures include windows.
if [ "$name" = client ] && [ -z "${DISPLAY:-}" ]; then
    displayfile=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$displayfile" >/dev/null 2>&1 &
    xvfb=$!
    for _ in $(seq 100); do [ -s "$displayfile" ] && break; sleep 0.1; done
    export DISPLAY=":$(head -n 1 "$displayfile")"
    rm -f "$displayfile"
fi
case "$name" in
client|modvaride)
    state=$(mktemp -d)
    python3 "$root/common/testing/server/reference_server.py" start --state "$state" >/dev/null
    export DOVUZOR_REFERENCE_SERVER="$state/endpoint.json"
    ;;
esac
"$root/tools/wine-run.sh" "$build" "$build/bin/$target.exe" "$@"
