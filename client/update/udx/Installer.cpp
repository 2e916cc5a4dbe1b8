// Stands in for the system installer that the update service runs: appends
// its command line to the file named by DOVUZOR_UDX_INSTALLER_RECORD, then
// follows the package it is given (/i PATH), a text of "progress=N" lines,
// printed as they come, "exit=N", its exit code, "signal=NAME", which sets
// the named event NAME, and "wait=NAME,MS", which waits for that event, at
// most MS milliseconds. The package stays open until the installer ends, as
// a real installer's would.
#include "common/base/UniqueResource.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

std::wstring Wide(const std::string& text)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length : 1), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], length);
    wide.resize(wcslen(wide.c_str()));
    return wide;
}

// The event named by text up to its end of line; stopAt ends the name earlier.
qzdcom::UniqueHandle OpenNamedEvent(const char* text, char stopAt)
{
    std::string name(text, strcspn(text, "\r\n"));
    name = name.substr(0, name.find(stopAt));
    return qzdcom::UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, Wide(name).c_str()));
}

} // namespace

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
        } else if (strncmp(line, "signal=", 7) == 0) {
            const qzdcom::UniqueHandle event = OpenNamedEvent(line + 7, '\n');
            SetEvent(event.get());
        } else if (strncmp(line, "wait=", 5) == 0) {
            const char* limit = strchr(line, ',');
            const qzdcom::UniqueHandle event = OpenNamedEvent(line + 5, ',');
            if (event.valid())
                WaitForSingleObject(event.get(), limit ? static_cast<DWORD>(atoi(limit + 1)) : 0);
        }
    }
    fclose(in);
    return exitCode;
}
