#pragma once

// Resource ids of common_tests, shared by its .rc files and the tests.

// The type library the COM kit's tests register from this program.
#define IDR_COMTESTLIB_TYPELIB 1

// Strings for the resource-string tests.
#define IDS_TEST_COPY 100
#define IDS_TEST_INSTALLED_N_OF_M 101
#define IDS_TEST_LONG 102
#define IDS_TEST_PLAIN 103
// No string carries these: the loaders' answer to a missing id.
#define IDS_TEST_ABSENT_NEXT 104
#define IDS_TEST_ABSENT 9999
