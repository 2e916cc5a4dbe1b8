dep_source=cjson
dep_arches=(x86_64)
dep_needs=()
# Static and linked into DLLs: nothing may be marked for export.
dep_build() {
    cmake_dep "$1" "$2" "$3" -DENABLE_CJSON_TEST=OFF -DENABLE_CJSON_UTILS=OFF \
        -DENABLE_CUSTOM_COMPILER_FLAGS=OFF -DENABLE_TARGET_EXPORT=OFF \
        -DENABLE_PUBLIC_SYMBOLS=OFF -DCMAKE_C_FLAGS=-DCJSON_HIDE_SYMBOLS
}
