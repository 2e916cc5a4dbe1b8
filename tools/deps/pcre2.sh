dep_source=pcre2
dep_arches=(x86_64)
dep_needs=()
# Only the 8-bit library, which GLib's regular expressions need; no JIT.
dep_build() {
    cmake_dep "$1" "$2" "$3" -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF \
        -DPCRE2_BUILD_PCRE2_32=OFF -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF \
        -DPCRE2_SUPPORT_JIT=OFF -DPCRE2_SUPPORT_UNICODE=ON
}
