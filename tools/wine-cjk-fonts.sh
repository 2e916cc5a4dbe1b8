#!/usr/bin/env bash
# Links the Japanese, Korean and Chinese fonts of Debian's packages
# (fonts-ipafont-gothic, fonts-nanum, fonts-wqy-microhei) into the prefix
# $WINEPREFIX, so that menus, captions and balloons show those letters. The
# links Wine makes name Windows font files that are not there: the letters
# showed as boxes. Dialog bodies never needed this.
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

# In the Japanese, Korean and Chinese code pages Wine gives every font the
# links of Microsoft Sans Serif, so those are the ones to set. Links of
# Tahoma, the menus' font, would change its Latin letters in every language.
# A file name alone matches the font in that file, whatever its family is
# called in the current language.
reg=$(mktemp --suffix=.reg)
trap 'rm -f "$reg"' EXIT
python3 - "$reg" $fonts <<'EOF'
import sys
path, files = sys.argv[1], sys.argv[2:]
data = "".join(f + "\0" for f in files).encode("utf-16-le") + b"\0\0"
lines = ["Windows Registry Editor Version 5.00", "",
         r"[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink]",
         '"Microsoft Sans Serif"=hex(7):' + ",".join("%02x" % b for b in data)]
with open(path, "w", encoding="utf-16") as out:
    out.write("\r\n".join(lines) + "\r\n")
EOF
"$WINE64" regedit /S "Z:${reg//\//\\}"
