#!/usr/bin/env bash
# Sets up everything the build and the tests need on a Debian 12 machine:
# packages, Debian source packages, cross-built dependencies in a cache
# outside the work tree, and a WoW64 Wine prefix. Idempotent; a warm run
# takes seconds. Prints nothing but progress; writes the dependency
# prefixes to $DOVUZOR_CACHE/env/<arch>.prefixes for the build.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/deps/common.sh"
source "$here/wine-env.sh"

packages=(
    mingw-w64 mingw-w64-tools gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix
    gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix libz-mingw-w64-dev
    wine wine64 wine32:i386 xvfb cmake ninja-build dpkg-dev make perl
    autoconf automake libtool pkg-config openssl python3 ca-certificates
    meson imagemagick xdotool fonts-wine
)

missing_packages() {
    local p
    for p in "${packages[@]}"; do
        grep -q 'install ok installed' <<<"$(dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null)" || echo "$p"
    done
}

enable_sources() {
    # Source entries mirror the machine's own binary entries, whatever hosts they name.
    local target=/etc/apt/sources.list.d/dovuzor-src.sources
    [ -f "$target" ] && return 0
    local tmp
    tmp=$(mktemp)
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        [ "$f" = "$target" ] && continue
        grep -qE '^Types:.*\bdeb\b' "$f" || continue
        sed -E 's/^Types:.*/Types: deb-src/' "$f" >>"$tmp"
        echo >>"$tmp"
    done
    if [ -f /etc/apt/sources.list ]; then
        grep -E '^deb ' /etc/apt/sources.list | sed -E 's/^deb /deb-src /' \
            >/etc/apt/sources.list.d/dovuzor-src.list || true
    fi
    if [ -s "$tmp" ]; then
        mv "$tmp" "$target"
    else
        rm -f "$tmp"
        touch "$target"
    fi
    need_update=1
}

install_packages() {
    need_update=0
    enable_sources
    local missing
    missing=$(missing_packages)
    if [ -n "$missing" ]; then
        log "installing packages:" $missing
        grep -qx i386 <<<"$(dpkg --print-foreign-architectures)" || dpkg --add-architecture i386
        apt-get update -q >"$DOVUZOR_CACHE/logs/apt-update.log" 2>&1
        need_update=0
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing \
            >"$DOVUZOR_CACHE/logs/apt-install.log" 2>&1 \
            || { tail -n 30 "$DOVUZOR_CACHE/logs/apt-install.log"; exit 1; }
    fi
    if [ "$need_update" = 1 ]; then
        apt-get update -q >"$DOVUZOR_CACHE/logs/apt-update.log" 2>&1
    fi
}

# The base prefix's stamp names this recipe, so that a change to it (or to
# the registry file) remakes the prefix on the next run.
wine_prefix_recipe() {
    declare -f prepare_wine wine_own_fonts wine_own_folders
    cat "$here/wine-prefix.reg"
}

prepare_wine() {
    local prefix="$DOVUZOR_CACHE/wine/base"
    local stamp="$prefix/.dovuzor-ready-$(wine_prefix_recipe | sha256sum | cut -c1-16)"
    [ -f "$stamp" ] && return 0
    log "preparing the Wine prefix"
    # Wine may have been installed by this very run.
    wine_env_find
    rm -rf "$prefix"
    mkdir -p "$(dirname "$prefix")"
    # No Mono or Gecko prompts: the tests need neither. The 64-bit loader
    # makes the WoW64 prefix on either kind of machine; where 32-bit
    # programs cannot run it only reports that the 32-bit rundll32 failed.
    WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
        LC_ALL=C.UTF-8 "$WINE64" wineboot -i >"$DOVUZOR_CACHE/logs/wineboot.log" 2>&1 || true
    # The registry files are written when the server ends, not when wineboot does.
    WINEPREFIX="$prefix" "$WINESERVER" -w
    [ -f "$prefix/system.reg" ] || { tail -n 20 "$DOVUZOR_CACHE/logs/wineboot.log"; exit 1; }
    WINEPREFIX="$prefix" WINEDEBUG=-all "$WINE64" regedit /S "$(winepath_of "$here/wine-prefix.reg")" \
        >>"$DOVUZOR_CACHE/logs/wineboot.log" 2>&1
    WINEPREFIX="$prefix" "$WINESERVER" -w
    wine_own_fonts "$prefix"
    wine_own_folders "$prefix"
    touch "$stamp"
}

# wine_own_fonts PREFIX: Wine's own fonts (fonts-wine: Marlett, Tahoma, ...)
# in the prefix's font folder. Debian's Wine does not look for them where the
# package puts them: without Marlett the caption buttons showed as the
# letters "0 1 r".
wine_own_fonts() {
    local fonts=/usr/share/wine/fonts
    [ -f "$fonts/marlett.ttf" ] || { log "Wine's fonts are missing: $fonts (fonts-wine)"; exit 1; }
    cp "$fonts"/* "$1/drive_c/windows/Fonts/"
}

# wine_own_folders PREFIX: Wine links the user's shell folders (Desktop,
# Documents, Music, ...) to the host's home, so what a program saved on its
# desktop (the diagnostic bundle) landed there. Each link becomes a plain,
# empty folder of the prefix; only the links are removed, never their targets.
wine_own_folders() {
    local link
    while IFS= read -r -d '' link; do
        rm -f "$link"
        mkdir "$link"
    done < <(find "$1/drive_c/users" -mindepth 2 -maxdepth 2 -type l -print0)
}

winepath_of() {
    # Z: maps the host root in every prefix.
    echo "Z:${1//\//\\}"
}

main() {
    mkdir -p "$DOVUZOR_CACHE/logs" "$DOVUZOR_CACHE/env"
    exec 9>"$DOVUZOR_CACHE/bootstrap.lock"
    flock 9
    install_packages
    local arch
    for arch in x86_64 i686; do
        build_all_deps "$arch"
    done
    local pkg built=()
    for pkg in $(all_sources); do built+=("$pkg $(source_version "$pkg")"); done
    log "built from Debian's source packages: $(IFS=,; echo "${built[*]}" | sed 's/,/, /g')"
    prepare_wine
}

main "$@"
