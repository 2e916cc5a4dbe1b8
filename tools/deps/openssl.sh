dep_source=openssl
dep_arches=(x86_64)
dep_needs=()
dep_build() {
    local arch=$1 prefix=$2 src=$3 target
    case "$arch" in x86_64) target=mingw64 ;; i686) target=mingw ;; esac
    cd "$src"
    ./Configure "$target" --cross-compile-prefix="$(triple_of "$arch")-" --prefix="$prefix" \
        --libdir=lib no-shared no-tests no-engine no-module
    make -j "$jobs" build_libs
    make install_dev
}
