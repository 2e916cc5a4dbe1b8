# Project-wide build rules: compiler settings, the dependencies from the
# bootstrap's cache, the C++ runtime choice and test registration.

if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
    set(DOVUZOR_ARCH x86_64)
    set(DOVUZOR_TRIPLE x86_64-w64-mingw32)
    set(DOVUZOR_LIBGCC_DLL libgcc_s_seh-1.dll)
else()
    set(DOVUZOR_ARCH i686)
    set(DOVUZOR_TRIPLE i686-w64-mingw32)
    set(DOVUZOR_LIBGCC_DLL libgcc_s_dw2-1.dll)
endif()

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_C_STANDARD 11)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
# No "lib" prefix on DLLs: they keep the names other programs load them by.
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_SHARED_MODULE_PREFIX "")

add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
    _WIN32_WINNT=0x0601 WINVER=0x0601)
add_compile_options(-Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
# Wine's dbghelp reads DWARF 2 to 4 only and GCC writes 5: crash reports
# and backtraces name the functions of code built with 4.
add_compile_options($<$<AND:$<COMPILE_LANGUAGE:C,CXX>,$<CONFIG:Debug,RelWithDebInfo>>:-gdwarf-4>)
# Sections at page offsets in the file, so that Wine's loader can map an
# image instead of reading every section, debug sections included, into
# memory: that read was most of a program's start under Wine (libstdc++ with
# its debug sections: 0.5 s under load; page-aligned: a few ms).
add_link_options(-Wl,--file-alignment=0x1000)
# windres runs the C preprocessor; have it list the files an .rc includes
# (translations, resource.h), so that editing one rebuilds the resources.
set(CMAKE_DEPFILE_FLAGS_RC
    "--preprocessor-arg=-MD --preprocessor-arg=-MF<DEP_FILE> --preprocessor-arg=-MT<OBJECT>")

# Dependencies: one prefix each, listed by the bootstrap.
set(DOVUZOR_CACHE "$ENV{DOVUZOR_CACHE}")
if(NOT DOVUZOR_CACHE)
    set(DOVUZOR_CACHE "$ENV{HOME}/.cache/dovuzor")
endif()
set(DOVUZOR_DEPS_FILE "${DOVUZOR_CACHE}/env/${DOVUZOR_ARCH}.prefixes" CACHE FILEPATH
    "Dependency prefixes written by tools/bootstrap.sh")
file(STRINGS "${DOVUZOR_DEPS_FILE}" _dep_lines)
foreach(_line IN LISTS _dep_lines)
    string(REGEX MATCH "^([^=]+)=(.*)$" _ "${_line}")
    set(DEP_${CMAKE_MATCH_1}_PREFIX "${CMAKE_MATCH_2}")
endforeach()

function(dovuzor_import name)
    # dovuzor_import(NAME PREFIX_VAR LIBS a b ... [DEFS x] [LINK y])
    cmake_parse_arguments(ARG "" "PREFIX" "LIBS;DEFS;LINK" ${ARGN})
    if(NOT ARG_PREFIX)
        return()
    endif()
    add_library(dep::${name} INTERFACE IMPORTED GLOBAL)
    set(_libs "")
    foreach(_lib IN LISTS ARG_LIBS)
        list(APPEND _libs "${ARG_PREFIX}/lib/${_lib}")
    endforeach()
    target_include_directories(dep::${name} SYSTEM INTERFACE "${ARG_PREFIX}/include")
    target_link_libraries(dep::${name} INTERFACE ${_libs} ${ARG_LINK})
    target_compile_definitions(dep::${name} INTERFACE ${ARG_DEFS})
endfunction()

dovuzor_import(jsoncpp PREFIX "${DEP_jsoncpp_PREFIX}" LIBS libjsoncpp.a)
dovuzor_import(cjson PREFIX "${DEP_cjson_PREFIX}" LIBS libcjson.a DEFS CJSON_HIDE_SYMBOLS)
dovuzor_import(openssl PREFIX "${DEP_openssl_PREFIX}" LIBS libssl.a libcrypto.a
    LINK ws2_32 crypt32 bcrypt advapi32 user32)
dovuzor_import(curl PREFIX "${DEP_curl_PREFIX}" LIBS libcurl.a DEFS CURL_STATICLIB
    LINK dep::openssl z ws2_32 crypt32 bcrypt secur32 advapi32 user32 wldap32 normaliz)
dovuzor_import(libxml2 PREFIX "${DEP_libxml2_PREFIX}" LIBS libxml2.a DEFS LIBXML_STATIC
    LINK ws2_32)
dovuzor_import(icu PREFIX "${DEP_icu_PREFIX}" LIBS libsicuuc.a libsicudt.a DEFS U_STATIC_IMPLEMENTATION)
dovuzor_import(gtest PREFIX "${DEP_googletest_PREFIX}" LIBS libgtest.a)
dovuzor_import(gtest_main PREFIX "${DEP_googletest_PREFIX}" LIBS libgtest_main.a LINK dep::gtest)
dovuzor_import(gmock PREFIX "${DEP_googletest_PREFIX}" LIBS libgmock.a LINK dep::gtest)
dovuzor_import(pcre2 PREFIX "${DEP_pcre2_PREFIX}" LIBS libpcre2-8.a DEFS PCRE2_STATIC)
dovuzor_import(glib PREFIX "${DEP_glib_PREFIX}" LIBS libglib-2.0.a libintl.a DEFS GLIB_STATIC_COMPILATION
    LINK dep::pcre2 ws2_32 winmm ole32 shell32 uuid advapi32)
if(TARGET dep::libxml2)
    target_include_directories(dep::libxml2 SYSTEM INTERFACE "${DEP_libxml2_PREFIX}/include/libxml2")
endif()

# The tray client, its resource modules and the tests that stand in for
# them share one C++ runtime, so libstdc++, libgcc and winpthread come as
# DLLs beside the programs. Put them there once, rewritten with page-aligned
# sections like everything the build links (see the link options above).
file(MAKE_DIRECTORY "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
foreach(_dll libstdc++-6.dll ${DOVUZOR_LIBGCC_DLL} libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_dll}
        OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${_path}")
        set(_path "/usr/${DOVUZOR_TRIPLE}/lib/${_dll}")
    endif()
    set(_copy "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${_dll}")
    if(NOT EXISTS "${_copy}" OR "${_path}" IS_NEWER_THAN "${_copy}")
        execute_process(COMMAND ${CMAKE_OBJCOPY} --file-alignment 0x1000 "${_path}" "${_copy}"
            RESULT_VARIABLE _aligned)
        if(NOT _aligned EQUAL 0)
            message(FATAL_ERROR "cannot copy ${_path} with page-aligned sections (objcopy: ${_aligned})")
        endif()
    endif()
endforeach()

# dovuzor_require(USER TARGET ...): stops the configure step when a
# dependency that USER is built with is missing, instead of building USER
# without it.
function(dovuzor_require user)
    foreach(_target IN LISTS ARGN)
        if(NOT TARGET ${_target})
            message(FATAL_ERROR "${user} needs ${_target}, which is missing for ${DOVUZOR_ARCH} "
                "(dependency list: ${DOVUZOR_DEPS_FILE}); run tools/bootstrap.sh")
        endif()
    endforeach()
endfunction()

# Plug-ins loaded into other programs' processes (and the small programs)
# carry their own copy of the C++ runtime instead.
function(dovuzor_static_runtime target)
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
endfunction()

# The product's version as a header, common/base/ProductVersion.h under the
# build folder, for code and resource scripts of every target that links
# dovuzor-version.
configure_file(${CMAKE_SOURCE_DIR}/cmake/ProductVersion.h.in
    ${CMAKE_BINARY_DIR}/generated/common/base/ProductVersion.h @ONLY)
add_library(dovuzor-version INTERFACE)
target_include_directories(dovuzor-version INTERFACE ${CMAKE_BINARY_DIR}/generated)

# A VERSIONINFO resource made from the product's version.
# dovuzor_version_resource(TARGET DESCRIPTION text [PRODUCT text])
function(dovuzor_version_resource _target)
    cmake_parse_arguments(ARG "" "DESCRIPTION;PRODUCT" "" ${ARGN})
    set(_description "${ARG_DESCRIPTION}")
    set(_product "${ARG_PRODUCT}")
    if(NOT _product)
        set(_product "Dariri Dovuzor Desktop")
    endif()
    get_target_property(_type ${_target} TYPE)
    if(_type STREQUAL "EXECUTABLE")
        set(_filetype VFT_APP)
        set(_filename "${_target}.exe")
    else()
        set(_filetype VFT_DLL)
        set(_filename "${_target}.dll")
    endif()
    set(_rc ${CMAKE_CURRENT_BINARY_DIR}/${_target}-version.rc)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/VersionInfo.rc.in ${_rc} @ONLY)
    target_sources(${_target} PRIVATE ${_rc})
    target_link_libraries(${_target} PRIVATE dovuzor-version)
endfunction()

set(DOVUZOR_WINE_RUN "${CMAKE_SOURCE_DIR}/tools/wine-run.sh")

# A test that runs a Windows program under Wine. Every such test carries the
# label "wine", so a machine that cannot run the architecture's programs can
# leave exactly these out.
# dovuzor_add_wine_test(NAME name COMMAND program [args ...] [LABELS ...])
function(dovuzor_add_wine_test)
    cmake_parse_arguments(ARG "" "NAME" "COMMAND;LABELS" ${ARGN})
    add_test(NAME ${ARG_NAME} COMMAND ${DOVUZOR_WINE_RUN} ${CMAKE_BINARY_DIR} ${ARG_COMMAND})
    set_tests_properties(${ARG_NAME} PROPERTIES TIMEOUT 600 LABELS "${DOVUZOR_ARCH};wine;${ARG_LABELS}")
endfunction()

# A GoogleTest executable, run under Wine by CTest.
# dovuzor_add_gtest(NAME SOURCES ... [LIBS ...] [LABELS ...])
function(dovuzor_add_gtest name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
    dovuzor_require(${name} dep::gmock dep::gtest_main)
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} dep::gmock dep::gtest_main)
    dovuzor_add_wine_test(NAME ${name} COMMAND $<TARGET_FILE:${name}> --gtest_color=no
        LABELS ${ARG_LABELS})
endfunction()

# A host-side check that a built binary does or does not import some DLLs.
# dovuzor_check_imports(TARGET [REQUIRE dll ...] [FORBID dll ...])
function(dovuzor_check_imports target)
    cmake_parse_arguments(ARG "" "" "REQUIRE;FORBID" ${ARGN})
    add_test(NAME imports_${target}
        COMMAND ${CMAKE_SOURCE_DIR}/tools/check-imports.sh ${DOVUZOR_TRIPLE}-objdump
            $<TARGET_FILE:${target}> "${ARG_REQUIRE}" "${ARG_FORBID}")
    set_tests_properties(imports_${target} PROPERTIES LABELS "${DOVUZOR_ARCH}")
endfunction()

# The local HTTPS reference server, as a CTest fixture any subsystem's tests can use.
include(${CMAKE_SOURCE_DIR}/common/testing/server/ReferenceServer.cmake)

# Writes every target's sources and links for the includes test, and adds
# the test, once all folders have been read.
function(dovuzor_write_target_graph)
    set(_dirs ${CMAKE_SOURCE_DIR})
    set(_entries "")
    while(_dirs)
        list(POP_FRONT _dirs _dir)
        get_property(_subdirs DIRECTORY ${_dir} PROPERTY SUBDIRECTORIES)
        list(APPEND _dirs ${_subdirs})
        get_property(_targets DIRECTORY ${_dir} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(_target IN LISTS _targets)
            get_target_property(_type ${_target} TYPE)
            get_target_property(_source_dir ${_target} SOURCE_DIR)
            set(_entry "{}")
            string(JSON _entry SET "${_entry}" name "\"${_target}\"")
            string(JSON _entry SET "${_entry}" type "\"${_type}\"")
            string(JSON _entry SET "${_entry}" source_dir "\"${_source_dir}\"")
            set(_properties interface_sources INTERFACE_SOURCES interface_link_libraries INTERFACE_LINK_LIBRARIES)
            if(NOT _type STREQUAL "INTERFACE_LIBRARY")
                list(APPEND _properties sources SOURCES link_libraries LINK_LIBRARIES)
            endif()
            while(_properties)
                list(POP_FRONT _properties _key _property)
                get_target_property(_values ${_target} ${_property})
                set(_array "[]")
                if(_values)
                    set(_index 0)
                    foreach(_value IN LISTS _values)
                        string(REPLACE "\\" "\\\\" _value "${_value}")
                        string(REPLACE "\"" "\\\"" _value "${_value}")
                        string(JSON _array SET "${_array}" ${_index} "\"${_value}\"")
                        math(EXPR _index "${_index} + 1")
                    endforeach()
                endif()
                string(JSON _entry SET "${_entry}" ${_key} "${_array}")
            endwhile()
            list(APPEND _entries "${_entry}")
        endforeach()
    endwhile()
    list(JOIN _entries ",\n" _joined)
    file(WRITE ${CMAKE_BINARY_DIR}/dovuzor-targets.json "[\n${_joined}\n]\n")

    # Every folder-rooted include comes from a target that the includer
    # links. Host-side, without Wine; the second test shows that the check
    # finds what it looks for.
    add_test(NAME includes_check
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/check-includes.py
            ${CMAKE_BINARY_DIR}/dovuzor-targets.json ${CMAKE_SOURCE_DIR})
    add_test(NAME includes_check_self_test
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/check-includes.py --self-test)
    set_tests_properties(includes_check includes_check_self_test PROPERTIES LABELS "${DOVUZOR_ARCH}")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL dovuzor_write_target_graph)

