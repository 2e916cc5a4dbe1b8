# Where Wine's loaders and server live, and which loader a program needs.
# Sourced by the other tools. Debian's `wine` wrapper starts the 32-bit
# loader first, which fails on kernels that run 64-bit programs only, so
# 64-bit programs (and Wine's own tools) always go to the 64-bit loader.

wine_first_of() {
    local f
    for f in "$@"; do
        [ -x "$f" ] && { echo "$f"; return 0; }
    done
    return 1
}

# wine_env_find: looks the loaders and the server up now. Called when this
# file is sourced and again by whoever installed Wine meanwhile: a lookup made
# before the bootstrap installed Wine would keep a bare name for the whole run.
wine_env_find() {
    WINE64=$(wine_first_of /usr/lib/wine/wine64 /usr/lib64/wine/wine64 "$(command -v wine64 2>/dev/null)") \
        || WINE64=wine64
    WINE32=$(wine_first_of /usr/lib/wine/wine /usr/lib/i386-linux-gnu/wine/wine) || WINE32=wine
    WINESERVER=$(wine_first_of /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver \
        "$(command -v wineserver 2>/dev/null)") || WINESERVER=wineserver
}
wine_env_find

# pe_machine FILE: prints the PE header's machine field (8664 for x86_64,
# 14c for i686), or nothing when FILE is not a readable PE image.
pe_machine() {
    local file=$1 offset signature
    [ -f "$file" ] || return 0
    [ "$(head -c 2 "$file" 2>/dev/null)" = "MZ" ] || return 0
    offset=$(od -An -tu4 -j60 -N4 "$file" 2>/dev/null | tr -d ' ')
    [ -n "$offset" ] || return 0
    signature=$(od -An -tx1 -j"$offset" -N4 "$file" 2>/dev/null | tr -d ' ')
    [ "$signature" = "50450000" ] || return 0
    od -An -tx2 -j$((offset + 4)) -N2 "$file" 2>/dev/null | tr -d ' ' | sed 's/^0*//'
}

# wine_loader_for PROGRAM: the loader that runs PROGRAM. Anything that is
# not a 32-bit image on disk (Wine's built-in tools named bare, 64-bit
# programs) goes to the 64-bit loader.
wine_loader_for() {
    if [ "$(pe_machine "$1")" = "14c" ]; then
        echo "$WINE32"
    else
        echo "$WINE64"
    fi
}

# wine_prefix_from_base PREFIX: makes PREFIX a copy of the bootstrap's base
# prefix, and makes it again when the base has been remade since (its stamp
# is kept in PREFIX/.ready). System files are never written by the programs:
# they are linked, the rest is copied. The caller holds whatever lock guards
# PREFIX.
wine_prefix_from_base() {
    local prefix=$1 base=${DOVUZOR_CACHE:-$HOME/.cache/dovuzor}/wine/base stamp f
    stamp=$(cd "$base" 2>/dev/null && ls -d .dovuzor-ready-* 2>/dev/null | sed -n 1p) || true
    if [ -z "$stamp" ]; then
        echo "no Wine base prefix in $base: run tools/bootstrap.sh" >&2
        return 1
    fi
    [ -f "$prefix/.ready" ] && [ "$(cat "$prefix/.ready")" = "$stamp" ] && return 0
    if [ -d "$prefix" ]; then
        WINEPREFIX="$prefix" "$WINESERVER" -k 2>/dev/null || true
        rm -rf "$prefix"
    fi
    mkdir -p "$(dirname "$prefix")"
    cp -al "$base" "$prefix"
    for f in system.reg user.reg userdef.reg .update-timestamp; do
        cp --remove-destination "$base/$f" "$prefix/$f"
    done
    rm -f "$prefix/wineserver"
    echo "$stamp" >"$prefix/.ready"
}
