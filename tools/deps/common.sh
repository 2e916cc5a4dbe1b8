# Shared by the bootstrap and the dependency recipes. Each recipe
# tools/deps/<name>.sh sets dep_source (the Debian source package),
# dep_arches, dep_needs (other recipes) and defines dep_build ARCH PREFIX SRC.
# A recipe's install prefix is keyed by its text, the toolchain files, the
# Debian source version it builds and the keys of what it needs, so changing
# a recipe or a new Debian release rebuilds only what it touches.

DOVUZOR_CACHE=${DOVUZOR_CACHE:-$HOME/.cache/dovuzor}
deps_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo_dir=$(cd "$deps_dir/../.." && pwd)
jobs=$(nproc)

log() { echo "[bootstrap] $*" >&2; }

# Recipes in build order, and the architectures each is built for.
all_deps=(openssl curl libxml2 jsoncpp cjson googletest icu pcre2 libffi glib)

triple_of() {
    case "$1" in
        x86_64) echo x86_64-w64-mingw32 ;;
        i686) echo i686-w64-mingw32 ;;
        *) echo "unknown arch $1" >&2; return 1 ;;
    esac
}

toolchain_of() { echo "$repo_dir/cmake/toolchain-$1.cmake"; }

recipe_var() {
    # recipe_var NAME VAR: a variable of a recipe, read in a subshell.
    (source "$deps_dir/$1.sh"; eval "echo \"\${$2[*]}\"")
}

release_suite() { (. /etc/os-release && echo "$VERSION_CODENAME"); }

find_source_versions() {
    # find_source_versions PKG...: "PKG VERSION" lines from apt's source lists,
    # looked up once and kept until those lists change.
    local file="$DOVUZOR_CACHE/env/source-versions" stamp pkg version
    stamp="$*:$(ls -l --time-style=+%s /var/lib/apt/lists/*Sources* 2>/dev/null | sha256sum | cut -c1-16)"
    [ -f "$file" ] && [ "$(head -n 1 "$file")" = "$stamp" ] && return 0
    {
        echo "$stamp"
        for pkg in "$@"; do
            # The release's own suite first: security mirrors do not always carry sources.
            version=$( { apt-get source --print-uris -q "$pkg/$(release_suite)" 2>/dev/null \
                || apt-get source --print-uris -q "$pkg" 2>/dev/null; } \
                | awk -v p="${pkg}_" '$2 ~ /\.dsc$/ && index($2, p) == 1 {
                    print substr($2, length(p) + 1, length($2) - length(p) - 4); exit }')
            [ -n "$version" ] || { log "no source version for $pkg"; return 1; }
            echo "$pkg $version"
        done
    } >"$file.tmp" && mv "$file.tmp" "$file"
}

source_version() {
    # The Debian version (without epoch) of a source package, as apt would fetch it.
    local file="$DOVUZOR_CACHE/env/source-versions" version
    [ -f "$file" ] || find_source_versions "$1" || return 1
    version=$(awk -v p="$1" 'NR > 1 && $1 == p { print $2 }' "$file")
    [ -n "$version" ] || { log "no source version for $1"; return 1; }
    echo "$version"
}

dep_key() {
    local name=$1 arch=$2 need
    {
        cat "$deps_dir/$name.sh" "$(toolchain_of "$arch")"
        source_version "$(recipe_var "$name" dep_source)"
        sed -n '/^cmake_dep()/,/^}/p' "$deps_dir/common.sh"
        for need in $(recipe_var "$name" dep_needs); do dep_key "$need" "$arch"; done
    } | sha256sum | cut -c1-16
}

dep_prefix() { echo "$DOVUZOR_CACHE/deps/$2/$1-$(dep_key "$1" "$2")"; }

fetch_source() {
    # Unpacked once per version, with Debian's patches applied.
    local pkg=$1 version dir
    version=$(source_version "$pkg") || return 1
    dir="$DOVUZOR_CACHE/src/${pkg}_$version"
    if [ ! -f "$dir/.ready" ]; then
        log "fetching source package $pkg $version"
        rm -rf "$dir"
        mkdir -p "$dir"
        local logfile="$DOVUZOR_CACHE/logs/source-$pkg.log"
        if ! (cd "$dir" && apt-get source -q "$pkg/$(release_suite)" >"$logfile" 2>&1); then
            rm -rf "${dir:?}"/*
            (cd "$dir" && apt-get source -q "$pkg" >>"$logfile" 2>&1) \
                || { tail -n 20 "$logfile" >&2; return 1; }
        fi
        # The key names this version: never build another under it.
        [ -f "$dir/${pkg}_$version.dsc" ] || { log "apt fetched another version of $pkg than $version"; return 1; }
        touch "$dir/.ready"
    fi
    find "$dir" -mindepth 1 -maxdepth 1 -type d -print -quit
}

cmake_dep() {
    # cmake_dep ARCH PREFIX SRC [cmake options...]: a static CMake build.
    local arch=$1 prefix=$2 src=$3
    shift 3
    local build="$prefix.build"
    rm -rf "$build"
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$(toolchain_of "$arch")" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
        -DCMAKE_POSITION_INDEPENDENT_CODE=ON "$@"
    cmake --build "$build" -j "$jobs"
    cmake --install "$build"
    rm -rf "$build"
}

build_dep() {
    local name=$1 arch=$2 prefix
    prefix=$(dep_prefix "$name" "$arch")
    if [ -f "$prefix/.ready" ]; then
        echo "$prefix"
        return 0
    fi
    local need
    for need in $(recipe_var "$name" dep_needs); do build_dep "$need" "$arch" >/dev/null || return 1; done
    local src
    src=$(fetch_source "$(recipe_var "$name" dep_source)") || return 1
    [ -d "$src" ] || { log "no source for $name"; return 1; }
    log "building $name $(source_version "$(recipe_var "$name" dep_source)") for $arch"
    local started=$SECONDS logfile="$DOVUZOR_CACHE/logs/$name-$arch.log"
    rm -rf "$prefix" "$prefix.work"
    mkdir -p "$prefix" || return 1
    cp -a "$src" "$prefix.work" || return 1
    if ! DOVUZOR_CACHE="$DOVUZOR_CACHE" bash -euo pipefail "$deps_dir/run-recipe.sh" "$name" "$arch" "$prefix" \
        "$prefix.work" >"$logfile" 2>&1; then
        tail -n 40 "$logfile" >&2
        log "building $name for $arch failed; the log is $logfile"
        return 1
    fi
    rm -rf "$prefix.work"
    touch "$prefix/.ready"
    log "built $name for $arch in $((SECONDS - started)) s"
    echo "$prefix"
}

all_sources() {
    local name
    for name in "${all_deps[@]}"; do recipe_var "$name" dep_source; done
}

build_all_deps() {
    local arch=$1 name prefix prefixes=()
    find_source_versions $(all_sources) || exit 1
    for name in "${all_deps[@]}"; do
        [[ " $(recipe_var "$name" dep_arches) " == *" $arch "* ]] || continue
        prefix=$(build_dep "$name" "$arch") || exit 1
        prefixes+=("$name=$prefix")
    done
    printf '%s\n' "${prefixes[@]}" >"$DOVUZOR_CACHE/env/$arch.prefixes"
}
