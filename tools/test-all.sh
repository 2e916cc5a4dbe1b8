#!/usr/bin/env bash
# Sets up the machine (tools/bootstrap.sh), builds every deliverable for
# x86_64 and i686 and runs all tests under Wine, with a virtual display for
# the ones that open windows. Exits non-zero when anything fails. On a
# machine that cannot run 32-bit programs the i686 tests that need Wine are
# built but not run, and the run says so.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
started=$SECONDS

"$root/tools/bootstrap.sh"
echo "[test-all] set-up done in $((SECONDS - started)) s"
# Only now: on a fresh machine the bootstrap has just installed Wine.
source "$root/tools/wine-env.sh"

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
        WINEPREFIX="$root/build/$arch/wine" "$WINESERVER" -k 2>/dev/null || true
    done
    kill "$xvfb" 2>/dev/null || true
    rm -f "$displayfile"
}
trap cleanup EXIT
for _ in $(seq 100); do [ -s "$displayfile" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$displayfile")"

# runs_here ARCH: whether Wine runs this architecture's programs on this
# machine, found by running the probe. Prints why not when it does not.
runs_here() {
    local dir="$root/build/$1" output status=0
    output=$("$root/tools/wine-run.sh" "$dir" "$dir/bin/wine-probe.exe" 2>&1) || status=$?
    [ "$status" = 37 ] && return 0
    echo "${output:-the probe exited with $status}" | grep -v '^$' | tail -n 1
    return 1
}

run_tests() {
    local arch=$1 dir="$root/build/$1" why
    if ! why=$(runs_here "$arch"); then
        if [ "$arch" = x86_64 ]; then
            echo "[test-all] x86_64 programs do not run under Wine here ($why)"
            return 1
        fi
        local left_out
        # The reference server's start and stop steps carry their test's
        # labels but are not test programs.
        left_out=$(ctest --test-dir "$dir" -N -L '^wine$' | grep -E '^ *Test +#' \
            | grep -c -v -E '_server_(start|stop)$' || true)
        echo "[test-all] $arch: this machine cannot run $arch programs under Wine ($why);" \
            "${left_out:-0} test programs built but not run"
        # What needs no Wine (the import checks) still runs.
        if [ "$(ctest --test-dir "$dir" -N -LE '^wine$' | sed -n 's/^Total Tests: *//p')" != 0 ]; then
            ctest --test-dir "$dir" --output-on-failure -LE '^wine$'
        fi
        return
    fi
    # A persistent wineserver, with Wine's services started once, spares
    # every test its start-up.
    "$root/tools/wine-run.sh" "$dir" cmd /c exit 0 >/dev/null 2>&1 || true
    WINEPREFIX="$dir/wine" "$WINESERVER" -p 2>/dev/null || true
    ctest --test-dir "$dir" --output-on-failure --no-tests=error
}

status=0
run_tests x86_64 || status=1
run_tests i686 || status=1
echo "[test-all] finished in $((SECONDS - started)) s"
exit $status
