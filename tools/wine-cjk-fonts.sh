#!/usr/bin/env bash
# Links the Japanese, Korean and Chinese fonts of Debian's packages
# (fonts-ipafont-gothic, fonts-nanum, fonts-wqy-microhei) to the fonts of
# Wine's menus, captions, balloons and dialogs, in the prefix $WINEPREFIX.
# The links Wine makes name Windows font files that are not there, so those
# letters would show as boxes.
#
#   tools/wine-cjk-fonts.sh [LANGUAGE]
#
# LANGUAGE (ja, ko, zh-CN, zh-TW, ...) picks which font comes first: the
# letters Chinese, Japanese and Korean share are drawn in the first.
# Run it in the locale the programs will run in (LC_ALL): Wine rewrites its
# links when it first starts in another code page. Needs WINE64 from
# tools/wine-env.sh; a font that is not installed is skipped by Wine.
set -euo pipefail
language=${1:-en}
[ -n "${WINEPREFIX:-}" ] || { echo "WINEPREFIX is not set" >&2; exit 1; }
[ -n "${WINE64:-}" ] || source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"

case "$language" in
    ko) fonts="NanumGothic.ttf ipag.ttf wqy-microhei.ttc" ;;
    zh-*) fonts="wqy-microhei.ttc ipag.ttf NanumGothic.ttf" ;;
    *) fonts="ipag.ttf wqy-microhei.ttc NanumGothic.ttf" ;;
esac

# A file name alone matches the font in that file, whatever its family is
# called in the current language.
reg=$(mktemp --suffix=.reg)
trap 'rm -f "$reg"' EXIT
python3 - "$reg" $fonts <<'EOF'
import sys
path, files = sys.argv[1], sys.argv[2:]
ui_fonts = ["Tahoma", "MS Shell Dlg", "MS Shell Dlg 2", "Segoe UI", "Microsoft Sans Serif",
            "Lucida Sans Unicode"]
data = "".join(f + "\0" for f in files).encode("utf-16-le") + b"\0\0"
value = "hex(7):" + ",".join("%02x" % b for b in data)
lines = ["Windows Registry Editor Version 5.00", "",
         r"[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink]"]
lines += ['"%s"=%s' % (name, value) for name in ui_fonts]
with open(path, "w", encoding="utf-16") as out:
    out.write("\r\n".join(lines) + "\r\n")
EOF
"$WINE64" regedit /S "Z:${reg//\//\\}"
