dep_source=cjson
dep_arches=(x86_64)
dep_needs=()
dep_build() {
    cmake_dep "$1" "$2" "$3" -DENABLE_CJSON_TEST=OFF -DENABLE_CJSON_UTILS=OFF \
        -DENABLE_CUSTOM_COMPILER_FLAGS=OFF -DENABLE_TARGET_EXPORT=OFF
}
