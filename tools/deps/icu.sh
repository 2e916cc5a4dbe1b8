dep_source=icu
dep_arches=(x86_64)
dep_needs=()
# Only the common library (the converters) and its stub data are built; the
# data itself is ICU's own prebuilt archive, copied as it ships. ICU refuses
# to cross-configure without a native build tree, but only the two small
# files that the native configure writes are read from it, so no native
# tools or data are compiled.
dep_build() {
    local arch=$1 prefix=$2 src=$3 triple
    triple=$(triple_of "$arch")
    mkdir -p "$src/native" "$src/cross/lib" "$src/cross/bin" || return 1
    (cd "$src/native" && CC=gcc CXX=g++ ../source/configure --disable-tools --disable-tests \
        --disable-samples --disable-extras --disable-icuio --disable-layoutex \
        && make config/icucross.mk config/icucross.inc) || return 1
    (cd "$src/cross" && CC="$triple-gcc-posix" CXX="$triple-g++-posix" ../source/configure \
        --host="$triple" --with-cross-build="$src/native" --enable-static --disable-shared \
        --disable-tools --disable-tests --disable-samples --disable-extras --disable-icuio \
        --disable-layoutex --disable-dyload --with-data-packaging=archive --prefix="$prefix" \
        && make -j "$jobs" -C stubdata && make -j "$jobs" -C common) || return 1
    mkdir -p "$prefix/lib" "$prefix/include/unicode" "$prefix/share/icu"
    cp "$src"/cross/lib/libsicuuc.a "$src"/cross/stubdata/libsicudt.a "$prefix/lib/" || return 1
    cp "$src"/source/common/unicode/*.h "$prefix/include/unicode/" || return 1
    cp "$src"/source/data/in/icudt*l.dat "$prefix/share/icu/" || return 1
}
