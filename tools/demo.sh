#!/usr/bin/env bash
# Shows the tray client at work under Wine, from a clean start to a clean
# end: the local reference server entitles the user to three packages, the
# tray client signs in with a saved token, registers the device and installs
# them through the package module, launches one for the launcher, removes
# the one the server withdraws, and quits on the control program's word.
#
#   tools/demo.sh
#
# Uses the x86_64 build of tools/test-all.sh (build/x86_64) and builds what
# is missing there. Everything the demo makes stays under build/x86_64/demo
# (its own Wine prefix, the server's state, the packages); 64-bit programs only.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/x86_64"
bin="$build/bin"
demo="$build/demo"
say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
step() { printf '   %s\n' "$*"; }

say "Set-up and build (x86_64)"
"$root/tools/bootstrap.sh" >/dev/null
# Only now: on a fresh machine the bootstrap has just installed Wine.
source "$root/tools/wine-env.sh"
programs=(rev-evodize-rivudi zov-desktop-modvaride fake-deroraruz zov-desktop-ctrl zov-desktop-launcher
          client-demo-setup zadarevude-ve)
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-x86_64.cmake" >/dev/null
fi
cmake --build "$build" -j3 --target "${programs[@]}" | tail -n 1
step "programs in $bin"

# Windows paths of Unix files, through Wine's drive Z:.
winpath() { printf 'Z:%s' "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")" | tr / '\\'; }

say "Wine prefix"
export WINEPREFIX="$demo/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
rm -rf "$demo/data" "$demo/server"
mkdir -p "$demo/data"
wine_prefix_from_base "$WINEPREFIX"
step "$WINEPREFIX"

xvfb=""
server_started=""
client=""
cleanup() {
    [ -n "$client" ] && kill "$client" 2>/dev/null || true
    [ -n "$server_started" ] && python3 "$root/common/testing/server/reference_server.py" stop --state "$demo/server" || true
    "$WINESERVER" -k 2>/dev/null || true
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
# A desktop that every language's windows fit.
width=1280
height=1024
if [ -z "${DISPLAY:-}" ]; then
    displayfile=$(mktemp)
    Xvfb -displayfd 3 -screen 0 "${width}x${height}x24" -nolisten tcp 3>"$displayfile" >/dev/null 2>&1 &
    xvfb=$!
    for _ in $(seq 100); do [ -s "$displayfile" ] && break; sleep 0.1; done
    export DISPLAY=":$(head -n 1 "$displayfile")"
    rm -f "$displayfile"
    step "virtual display $DISPLAY (the tray icon needs one)"
fi

# Every program of the demo runs in a Wine desktop with a taskbar, so that the
# tray icon, its balloons and its menu are there to be seen; they are saved
# as pictures in $demo/screenshots.
shots="$demo/screenshots"
mkdir -p "$shots"
"$WINE64" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d shell /f >/dev/null 2>&1 || true
"$WINE64" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v shell /d "${width}x${height}" /f >/dev/null 2>&1 || true
# The desktop's bottom-right corner holds the icon; a click beside a menu closes it.
screenshot() {
    import -window root -crop "${width}x${height}+0+0" "$shots/$1.png" 2>/dev/null && step "screenshot $shots/$1.png"
}
tray_menu() {
    xdotool mousemove $((width - 11)) $((height - 11)) click 3 && sleep 1 && xdotool mousemove 600 300 && sleep 1
}

say "Reference server with the demo catalogue"
server="$root/common/testing/server/reference_server.py"
# Marked first, so that a start that fails part-way is still stopped. The
# output is taken whole before its first lines are shown: a reader that left
# early would fail the start's later prints.
server_started=1
started=$(python3 "$server" start --state "$demo/server")
sed -n '1,2s/^/   /p' <<<"$started"
python3 "$server" catalogue --state "$demo/server" demo --executable "$bin/modvaride-tool/deroraruz.exe" \
    --share "$demo/data/share" | sed 's/^/   /'
endpoint() { python3 -c "import json,sys; e=json.load(open('$demo/server/endpoint.json')); print(eval(sys.argv[1]))" "$1"; }
url=$(endpoint 'e["listeners"]["main"]["url"]')
control=$(endpoint 'e["control"]')
ca=$(endpoint 'e["files"]["ca"]')
step "packages: Notepad Plus (demo-101), Sketch Board (demo-102), Old Reports (demo-103)"

say "Settings and a saved sign-in, as the installer and an earlier sign-in leave them"
"$WINE64" "$bin/client-demo-setup.exe" "$url" "$(winpath "$ca")" "$(winpath "$demo/data")" \
    "$(endpoint 'e["defaults"]["client_id"]')" "$(endpoint 'e["defaults"]["client_secret"]')" \
    "$(endpoint 'e["defaults"]["access_token"]')" "$(endpoint 'e["defaults"]["refresh_token"]')"

# What the stand-in registration tool and the started package programs were asked.
tools="$demo/data/tools.log"
: >"$tools"
export FAKE_DERORARUZ_LOG
FAKE_DERORARUZ_LOG=$(winpath "$tools")
database="$demo/data/db/VoduriRe.ini"
# The package database is UTF-16 text; its section "Index" lists the packages.
index() { iconv -f UTF-16 -t UTF-8 "$database" 2>/dev/null | tr -d '\r' | sed -n '/^\[Index\]/,/^\[/p' | grep '=' || true; }
installed() { index | grep -c '=' || true; }
at_least() { [ "$(installed)" -ge "$1" ]; }
at_most() { [ "$(installed)" -le "$1" ]; }
tool_lines_above() { [ "$(wc -l <"$tools")" -gt "$1" ]; }
wait_for() { # SECONDS CONDITION...
    local limit=$(( $1 * 10 )); shift
    for _ in $(seq "$limit"); do "$@" && return 0; sleep 0.1; done
    return 1
}

say "Start the tray client rev-evodize-rivudi.exe"
"$WINE64" "$bin/rev-evodize-rivudi.exe" &
client=$!
step "process $client; it signs in, registers the device and checks the entitlements"
if ! wait_for 60 at_least 3; then
    echo "the packages were not installed in time" >&2
    exit 1
fi
state=$(curl -s "$control/control/state")
step "device registered with the server: $(python3 -c 'import json,sys; print(", ".join(json.load(sys.stdin)["devices"]) or "none")' <<<"$state")"
step "installed packages (package database $database):"
index | sed 's/^/      /'
step "entry points registered with the stand-in tool:"
sed 's/^/      /' "$tools"

say "Control program: recheck"
"$WINE64" "$bin/zov-desktop-ctrl.exe" recheck | sed 's/^/   /'

say "Launcher: razozev:// launch of Notepad Plus/NotepadPlus.exe"
uri="razozev://$(printf 'Notepad Plus/NotepadPlus.exe' | od -An -tx1 | tr -d ' \n' | tr a-f A-F)/"
step "$uri"
lines=$(wc -l <"$tools")
status=0
"$WINE64" "$bin/zov-desktop-launcher.exe" "$uri" || status=$?
step "launcher exit code $status (0: launched)"
if wait_for 20 tool_lines_above "$lines"; then
    step "the package's program started: $(tail -n 1 "$tools")"
fi

say "The server withdraws Old Reports; the control program asks for a check"
python3 "$server" catalogue --state "$demo/server" demo --executable "$bin/modvaride-tool/deroraruz.exe" \
    --share "$demo/data/share" --packages demo-101,demo-102 | sed 's/^/   /'
"$WINE64" "$bin/zov-desktop-ctrl.exe" recheck | sed 's/^/   /'
if wait_for 60 at_most 2; then
    step "uninstalled; left in the package database:"
    index | sed 's/^/      /'
    step "and the tool was asked: $(grep unregister "$tools" | tail -n 1)"
fi

# The uninstall's balloon, then (once it is gone) the menu.
sleep 2
screenshot balloon
sleep 11
tray_menu && screenshot menu && xdotool mousemove 500 100 click 1 || true

say "Control program: quit"
"$WINE64" "$bin/zov-desktop-ctrl.exe" quit | sed 's/^/   /'
status=0
wait "$client" || status=$?
client=""
step "the tray client ended with exit code $status"

# A log's lines of INFO and above; none is no failure.
important() { iconv -f UTF-16 -t UTF-8 "$1" | { grep -E '\[(INFO |WARNING|ERROR)\]' || true; }; }

say "The client's log (INFO and above)"
log=$(ls -t "$WINEPREFIX"/drive_c/users/*/AppData/Local/Dariri/Dovuzor\ Desktop/client-*.log 2>/dev/null | sed -n 1p || true)
if [ -n "$log" ]; then
    important "$log" | cut -c1-160 | sed 's/^/   /'
    step "whole log: $log"
fi

say "Browser sign-in: the redirect through the protocol handler to the sign-in helper"
cmake --build "$build" -j3 --target signin_e2e_tests | tail -n 1
step "the tray client's logic starts signed out; a stand-in browser follows the server's sign-in pages"
step "and hands the vorederaru://oauth2 redirect to the protocol handler through COM, which starts"
step "zov-desktop-oauthhelper.exe; it redeems the code, and the client signs in and checks entitlements"
signin=0
DOVUZOR_REFERENCE_SERVER="$demo/server/endpoint.json" "$WINE64" "$bin/signin_e2e_tests.exe" \
    --gtest_filter='*EndsWithTheTrayClientSignedIn*' --gtest_brief=1 | sed 's/^/   /' || signin=$?
# The newest helper log is the replayed redirect's; the one before, the sign-in's.
helper_log=$(ls -t "$WINEPREFIX"/drive_c/users/*/AppData/Local/Dariri/Dovuzor\ Desktop/oauthhelper-*.log 2>/dev/null \
    | sed -n 2p || true)
if [ -n "$helper_log" ]; then
    step "the sign-in helper's log (INFO and above):"
    important "$helper_log" | cut -c1-160 | sed 's/^/      /'
fi
step "sign-in round trip exit code $signin (0: signed in)"
[ "$status" = 0 ] && [ "$signin" = 0 ]
