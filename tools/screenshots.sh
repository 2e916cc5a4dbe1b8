#!/usr/bin/env bash
# Screenshots of the tray client as a user sees it: the program runs against
# the local reference server inside a Wine desktop (with its taskbar and
# notification area) on a virtual display, is clicked like a user would, and
# every view is saved as a PNG.
#
#   tools/screenshots.sh [LANGUAGE] [FOLDER]
#
# LANGUAGE: en (default), de, es, fr, it, ja, ko, nl, pt-BR, ru, zh-CN, zh-TW;
# the client shows its texts in that language when it carries them.
# FOLDER: where the pictures go (default build/x86_64/screenshots/LANGUAGE).
#
# Pictures: tray-icon.png, signin-window.png, balloon-signed-out.png,
# menu-signed-out.png, balloon-no-server.png, server-dialog.png,
# balloon-signed-in.png, menu-signed-in.png, about-dialog.png,
# credentials-dialog.png. The server's catalogue is the demo's (three
# packages, laid out on a share), so the signed-in pictures show them
# installed. Uses the x86_64 build of tools/test-all.sh (build/x86_64) and
# builds what is missing; 64-bit programs only.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
language=${1:-en}
build="$root/build/x86_64"
bin="$build/bin"
work="$build/screenshots-run/$language"
out=${2:-$build/screenshots/$language}
say() { printf '== %s\n' "$*"; }
# A desktop that every language's windows fit: the Korean and Chinese
# sign-in window is about 1045 pixels wide.
width=1280
height=1024

case "$language" in
    en) locale=en_US ;; de) locale=de_DE ;; es) locale=es_ES ;; fr) locale=fr_FR ;; it) locale=it_IT ;;
    ja) locale=ja_JP ;; ko) locale=ko_KR ;; nl) locale=nl_NL ;; pt-BR) locale=pt_BR ;; ru) locale=ru_RU ;;
    zh-CN) locale=zh_CN ;; zh-TW) locale=zh_TW ;;
    *) echo "unknown language $language" >&2; exit 1 ;;
esac

say "Set-up and build"
[ -n "${DOVUZOR_NO_BOOTSTRAP:-}" ] || "$root/tools/bootstrap.sh" >/dev/null
source "$root/tools/wine-env.sh"
# Only the pictures need these: the locales to start Wine in a language, and
# fonts that draw Japanese, Korean and Chinese.
extras=()
for pkg in locales fonts-ipafont-gothic fonts-wqy-microhei fonts-nanum; do
    grep -q 'install ok installed' <<<"$(dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null)" || extras+=("$pkg")
done
if [ ${#extras[@]} -gt 0 ]; then
    say "Installing ${extras[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${extras[@]}" >/dev/null
fi
for tool in import xdotool convert; do
    command -v "$tool" >/dev/null || { echo "$tool is missing: run tools/bootstrap.sh" >&2; exit 1; }
done
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-x86_64.cmake" >/dev/null
fi
# The client, what its run settings register (the package module and its
# stand-in registration tool) and the program that drives it.
cmake --build "$build" -j3 --target rev-evodize-rivudi zov-desktop-modvaride fake-deroraruz zadarevude-ve \
    tray-remote | tail -n 1
# Wine takes its UI language from the POSIX locale, which must exist.
if ! grep -qix "$locale.utf-\?8" <<<"$(locale -a 2>/dev/null)"; then
    localedef -i "$locale" -f UTF-8 "$locale.UTF-8" 2>/dev/null || {
        echo "cannot make the locale $locale.UTF-8 (the locales package is needed)" >&2; exit 1; }
fi

say "Wine prefix and virtual display"
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# A locale made by this run is unknown to this shell (the C library looked
# the locales up once, when the shell started), which would warn that it
# cannot change to it: the programs it starts find it.
export LC_ALL="$locale.UTF-8" 2>/dev/null
rm -rf "$work/data" "$work/server"
mkdir -p "$work" "$out"
wine_prefix_from_base "$WINEPREFIX"
"$root/tools/wine-cjk-fonts.sh" "$language"
displayfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 "${width}x${height}x24" -nolisten tcp 3>"$displayfile" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$displayfile" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$displayfile")"
rm -f "$displayfile"

server="$root/common/testing/server/reference_server.py"
desktop=""
cleanup() {
    [ -n "$desktop" ] && kill "$desktop" 2>/dev/null || true
    python3 "$server" stop --state "$work/server" >/dev/null 2>&1 || true
    "$WINESERVER" -k 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT

say "Reference server"
python3 "$server" start --state "$work/server" >/dev/null
# The demo's catalogue with its share, which the package module copies from.
python3 "$server" catalogue --state "$work/server" demo --executable "$bin/modvaride-tool/deroraruz.exe" \
    --share "$work/data/share" >/dev/null
endpoint() { python3 -c "import json,sys; e=json.load(open('$work/server/endpoint.json')); print(eval(sys.argv[1]))" "$1"; }
url=$(endpoint 'e["listeners"]["main"]["url"]')
winpath() { printf 'Z:%s' "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")" | tr / '\\'; }
remote() { "$WINE64" "$bin/tray-remote.exe" "$@"; }
remote settings "$url" "$(winpath "$(endpoint 'e["files"]["ca"]')")" "$(winpath "$work/data")"

# Polls up to $1 seconds for a condition.
wait_for() {
    local limit=$(( $1 * 10 )); shift
    for _ in $(seq "$limit"); do "$@" && return 0; sleep 0.1; done
    return 1
}
shot() { import -window root "$out/$1.png"; echo "   $out/$1.png"; }
# The programs of the client's desktop: windows are found per desktop.
in_desktop() { "$WINE64" explorer "/desktop=dovuzor,${width}x${height}" "$@" >/dev/null 2>&1; }
remote() { in_desktop "$bin/tray-remote.exe" "$@"; }
logs="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Dariri/Dovuzor Desktop"
log=""
# Readers that leave early would fail their writers under pipefail: the
# text is taken whole first.
newest_log() { ls -t "$logs"/client-*.log 2>/dev/null | sed -n 1p; }
logged() { grep -qF -- "$1" <<<"$(iconv -f UTF-16 -t UTF-8 "$log" 2>/dev/null)"; }
# The taskbar is the bottom 20 pixels of the desktop; the icon is the last in its notification area.
icon_x=$((width - 11))
icon_y=$((height - 11))
open_menu() {
    xdotool mousemove "$icon_x" "$icon_y" click 3
    sleep 1
    # Off the icon, so that its tooltip does not cover the menu.
    xdotool mousemove 600 300
    sleep 1
}
# A click beside a menu closes it.
close_menu() { xdotool mousemove 500 100 click 1; sleep 0.5; }
# The notification area shows a balloon for ten seconds; a newer one of the
# same icon takes its place at once.
balloon_gone() { sleep 11; }

say "Wine desktop and the tray client, without a saved sign-in"
rm -f "$logs"/client-*.log
"$WINE64" explorer "/desktop=dovuzor,${width}x${height}" "$bin/rev-evodize-rivudi.exe" >/dev/null 2>&1 &
desktop=$!
have_log() { [ -n "$(newest_log)" ]; }
wait_for 60 have_log || { echo "the client did not start" >&2; exit 1; }
log=$(newest_log)
wait_for 60 logged "Login via OAuth2 started" || { echo "the sign-in window did not open" >&2; exit 1; }
# The embedded browser may first ask about the test server's certificate,
# which names an address; Escape answers it.
sleep 3
xdotool key Escape
sleep 1
shot signin-window
# The icon with its tooltip, once the balloon of the sign-in has closed.
balloon_gone
xdotool mousemove "$icon_x" "$icon_y"
sleep 2
import -window root -crop "320x90+$((width - 320))+$((height - 90))" "$out/tray-icon.png"
echo "   $out/tray-icon.png"

say "Signed out: the sign-in window closed"
xdotool mousemove 500 100
remote close-dialogs
wait_for 30 logged "OAUTH2_IN_PROGRESS -> CLIENT_STATE_NO_USER_SESSION" || true
sleep 5
shot balloon-signed-out
balloon_gone
open_menu
shot menu-signed-out
close_menu

say "Unlinked, then connected again through the server dialog"
balloon_gone
remote command 3006
wait_for 30 logged "-> CLIENT_STATE_NO_SERVER" || true
sleep 2
shot balloon-no-server
# A click on the balloon opens the server dialog while there is no server;
# Wine 8 does not pass the click on, and then the menu command stands in.
xdotool mousemove $((width - 124)) $((height - 48)) click 1
sleep 2
if ! logged "DoMenuCommand" && ! xdotool search --name "Connect To Server" >/dev/null 2>&1; then
    remote command 3003
    sleep 2
fi
xdotool type --delay 40 "${url#https://}"
sleep 1
shot server-dialog
xdotool key Return
wait_for 30 logged "NO_SERVER -> CLIENT_STATE_NO_USER_SESSION" || true

say "Signed in with a saved sign-in"
endpoint_default() { endpoint "e[\"defaults\"][\"$1\"]"; }
remote sign-in "$(endpoint_default client_id)" "$(endpoint_default client_secret)" \
    "$(endpoint_default access_token)" "$(endpoint_default refresh_token)"
remote command 3004
wait_for 30 logged "-> CLIENT_STATE_USER_SESSION_READY" || { echo "the client did not sign in" >&2; exit 1; }
# Each package installed has its balloon; the last one stays.
wait_for 60 logged "numActual = 3, numExpected = 3" || { echo "the packages were not installed" >&2; exit 1; }
sleep 2
shot balloon-signed-in
balloon_gone
open_menu
shot menu-signed-in
close_menu

say "About and administrator credentials"
remote command 3007
sleep 2
shot about-dialog
remote close-dialogs
sleep 1
# What the updater posts when the update service asks for credentials.
remote post 0x40C
sleep 2
xdotool type --delay 40 "Administrator"
sleep 1
shot credentials-dialog
remote close-dialogs
sleep 1

say "Exit"
remote command 3002
wait "$desktop" 2>/dev/null || true
desktop=""
echo "screenshots in $out"
