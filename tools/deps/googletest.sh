dep_source=googletest
dep_arches=(x86_64 i686)
dep_needs=()
dep_build() {
    cmake_dep "$1" "$2" "$3" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF
}
