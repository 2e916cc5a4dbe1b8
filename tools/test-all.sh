#!/usr/bin/env bash
# Sets up the machine (tools/bootstrap.sh), builds every deliverable for
# x86_64 and i686 and runs all tests under Wine, with a virtual display for
# the ones that open windows. Exits non-zero when anything fails.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
started=$SECONDS

"$root/tools/bootstrap.sh"
echo "[test-all] set-up done in $((SECONDS - started)) s"

build_arch() {
    local arch=$1 dir="$root/build/$1"
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$arch.cmake" >"$root/build/configure-$arch.log" \
        || { cat "$root/build/configure-$arch.log"; return 1; }
    cmake --build "$dir"
}

mkdir -p "$root/build"
build_arch x86_64
build_arch i686
echo "[test-all] built in $((SECONDS - started)) s"

# One virtual display for the whole run; Xvfb picks a free number.
displayfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$displayfile" >/dev/null 2>&1 &
xvfb=$!
cleanup() {
    for arch in x86_64 i686; do
        WINEPREFIX="$root/build/$arch/wine" wineserver -k 2>/dev/null || true
    done
    kill "$xvfb" 2>/dev/null || true
    rm -f "$displayfile"
}
trap cleanup EXIT
for _ in $(seq 100); do [ -s "$displayfile" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$displayfile")"

run_tests() {
    local arch=$1 dir="$root/build/$1"
    # A persistent wineserver, with Wine's services started once, spares
    # every test its start-up.
    "$root/tools/wine-run.sh" "$dir" cmd /c exit 0 >/dev/null 2>&1 || true
    WINEPREFIX="$dir/wine" wineserver -p 2>/dev/null || true
    ctest --test-dir "$dir" --output-on-failure --no-tests=error
}

status=0
run_tests x86_64 || status=1
run_tests i686 || status=1
echo "[test-all] finished in $((SECONDS - started)) s"
exit $status
