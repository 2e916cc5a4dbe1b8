// Stands in for the system installer that the update service runs: appends
// its command line to the file named by DOVUZOR_UDX_INSTALLER_RECORD, then
// follows the package it is given (/i PATH), a text of "progress=N" lines,
// printed as they come, and "exit=N", its exit code.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv)
{
    wchar_t record[MAX_PATH];
    if (GetEnvironmentVariableW(L"DOVUZOR_UDX_INSTALLER_RECORD", record, MAX_PATH) > 0) {
        if (FILE* out = _wfopen(record, L"a, ccs=UTF-8")) {
            fwprintf(out, L"%ls\n", GetCommandLineW());
            fclose(out);
        }
    }
    const wchar_t* package = nullptr;
    for (int i = 1; i + 1 < argc; ++i)
        if (wcscmp(argv[i], L"/i") == 0)
            package = argv[i + 1];
    FILE* in = package ? _wfopen(package, L"rb") : nullptr;
    if (!in)
        return 1619;
    int exitCode = 0;
    char line[256];
    while (fgets(line, sizeof(line), in)) {
        if (strncmp(line, "progress=", 9) == 0) {
            printf("progress=%d\n", atoi(line + 9));
            fflush(stdout);
        } else if (strncmp(line, "exit=", 5) == 0) {
            exitCode = atoi(line + 5);
        }
    }
    fclose(in);
    return exitCode;
}
