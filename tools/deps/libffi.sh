dep_source=libffi
dep_arches=(x86_64)
dep_needs=()
# Needed by GLib's configure step (its object system); nothing of ours calls it.
dep_build() {
    local arch=$1 prefix=$2 src=$3 triple
    triple=$(triple_of "$arch")
    cd "$src"
    ./configure --host="$triple" CC="$triple-gcc-posix" --prefix="$prefix" --disable-shared \
        --enable-static --disable-docs --disable-multi-os-directory
    make -j "$jobs"
    make install
    # Debian's pkg-config file leaves the library folder out (its libraries
    # sit in the system's); ours sits in the prefix.
    sed -i 's|^Libs: -lffi|Libs: -L${libdir} -lffi|' "$prefix/lib/pkgconfig/libffi.pc"
}
