# Type libraries of in-process COM servers: an IDL file compiled by widl
# into a .tlb that the server's .rc embeds as resource 1 TYPELIB.
#
# dovuzor_add_typelib(TARGET IDL file.idl RC file.rc)
# makes <name>.tlb (name: the IDL file's) in the current build folder and lets
# the .rc find it: the .rc says 1 TYPELIB "<name>.tlb". The IDL imports
# "ComBase.idl" for IUnknown and IDispatch, and its library block says
# importlib("stdole2.tlb"), found in Wine's library folder of the architecture.

find_program(DOVUZOR_WIDL NAMES ${DOVUZOR_TRIPLE}-widl widl)
if(DOVUZOR_ARCH STREQUAL "x86_64")
    set(_stdole_dirs /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/wine/x86_64-windows)
    set(DOVUZOR_WIDL_ARCH -m64)
else()
    set(_stdole_dirs /usr/lib/i386-linux-gnu/wine/i386-windows /usr/lib/wine/i386-windows)
    set(DOVUZOR_WIDL_ARCH -m32)
endif()
find_path(DOVUZOR_STDOLE_DIR stdole2.tlb PATHS ${_stdole_dirs} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)

function(dovuzor_add_typelib target)
    cmake_parse_arguments(ARG "" "IDL;RC" "" ${ARGN})
    if(NOT DOVUZOR_WIDL OR NOT DOVUZOR_STDOLE_DIR)
        message(FATAL_ERROR "${target} needs widl (mingw-w64-tools) and Wine's stdole2.tlb; "
            "run tools/bootstrap.sh")
    endif()
    get_filename_component(_idl ${ARG_IDL} ABSOLUTE)
    get_filename_component(_rc ${ARG_RC} ABSOLUTE)
    get_filename_component(_name ${ARG_IDL} NAME_WE)
    set(_tlb ${CMAKE_CURRENT_BINARY_DIR}/${_name}.tlb)
    add_custom_command(OUTPUT ${_tlb}
        COMMAND ${DOVUZOR_WIDL} ${DOVUZOR_WIDL_ARCH} -t -I ${CMAKE_SOURCE_DIR}/common
            -L ${DOVUZOR_STDOLE_DIR} -o ${_tlb} ${_idl}
        DEPENDS ${_idl} ${CMAKE_SOURCE_DIR}/common/ComBase.idl
        COMMENT "Type library ${_name}.tlb"
        VERBATIM)
    set_property(SOURCE ${_rc} APPEND PROPERTY OBJECT_DEPENDS ${_tlb})
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
