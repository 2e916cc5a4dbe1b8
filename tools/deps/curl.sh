dep_source=curl
dep_arches=(x86_64)
dep_needs=(openssl)
dep_build() {
    local arch=$1 prefix=$2 src=$3 triple
    triple=$(triple_of "$arch")
    cd "$src"
    # Detecting a static OpenSSL needs its Windows libraries on the link line.
    CC=$triple-gcc-posix LIBS="-lws2_32 -lcrypt32 -lgdi32 -ladvapi32 -luser32 -lbcrypt" \
        ./configure --host="$triple" --prefix="$prefix" --disable-shared --enable-static \
        --with-openssl="$dep_prefix_openssl" --with-zlib --enable-sspi --with-winidn=no \
        --without-libidn2 --without-libpsl --without-brotli --without-zstd --without-nghttp2 \
        --without-librtmp --without-libssh2 --disable-ldap --disable-ldaps --disable-manual \
        --disable-docs 2>&1 || { cat config.log | tail -n 60; exit 1; }
    make -j "$jobs" -C lib
    make -C lib install
    make -C include install
    mkdir -p "$prefix/lib/pkgconfig"
    cp libcurl.pc "$prefix/lib/pkgconfig/" 2>/dev/null || true
}
