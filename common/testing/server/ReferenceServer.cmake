# The local HTTPS stand-in for the server, run as a CTest fixture around the
# test programs that talk to it. Each program gets its own instance, on
# ports the system picks, so programs can run in parallel.
include_guard(GLOBAL)
find_package(Python3 COMPONENTS Interpreter REQUIRED)
set(DOVUZOR_REFERENCE_SERVER "${CMAKE_CURRENT_LIST_DIR}/reference_server.py"
    CACHE INTERNAL "The reference server script")

# dovuzor_use_reference_server(TEST): starts a server before TEST and stops it
# after; TEST finds the server through the file named by DOVUZOR_REFERENCE_SERVER.
function(dovuzor_use_reference_server test)
    set(state "${CMAKE_CURRENT_BINARY_DIR}/reference-server-${test}")
    add_test(NAME ${test}_server_start
        COMMAND ${Python3_EXECUTABLE} ${DOVUZOR_REFERENCE_SERVER} start --state ${state})
    add_test(NAME ${test}_server_stop
        COMMAND ${Python3_EXECUTABLE} ${DOVUZOR_REFERENCE_SERVER} stop --state ${state})
    # The server runs and stops with its test: same labels, so a run that
    # leaves the test out leaves these out too.
    get_test_property(${test} LABELS labels)
    if(NOT labels)
        set(labels "${DOVUZOR_ARCH}")
    endif()
    set_tests_properties(${test}_server_start PROPERTIES
        FIXTURES_SETUP ${test}_server TIMEOUT 30 LABELS "${labels}")
    set_tests_properties(${test}_server_stop PROPERTIES
        FIXTURES_CLEANUP ${test}_server TIMEOUT 30 LABELS "${labels}")
    set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED ${test}_server)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "DOVUZOR_REFERENCE_SERVER=${state}/endpoint.json")
endfunction()
