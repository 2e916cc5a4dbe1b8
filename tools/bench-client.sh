#!/usr/bin/env bash
# Runs the tray client's benchmarks (client_bench) under Wine against a
# reference server of its own and prints their figures. Arguments go to
# client_bench: any of "checks", "pipe", "program" (default: all three).
# Builds what is missing in build/x86_64; 64-bit programs only.
#   tools/bench-client.sh [checks] [pipe] [program]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/tools/wine-env.sh"
build="$root/build/x86_64"
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-x86_64.cmake" >/dev/null
fi
cmake --build "$build" -j3 --target client_bench | tail -n 1
state=$(mktemp -d)
xvfb=""
cleanup() {
    python3 "$root/common/testing/server/reference_server.py" stop --state "$state" >/dev/null 2>&1 || true
    rm -rf "$state"
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
    displayfile=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$displayfile" >/dev/null 2>&1 &
    xvfb=$!
    for _ in $(seq 100); do [ -s "$displayfile" ] && break; sleep 0.1; done
    export DISPLAY=":$(head -n 1 "$displayfile")"
    rm -f "$displayfile"
fi
python3 "$root/common/testing/server/reference_server.py" start --state "$state" >/dev/null
export DOVUZOR_REFERENCE_SERVER="$state/endpoint.json"
"$root/tools/wine-run.sh" "$build" "$build/bin/client_bench.exe" "$@"
