// Runs ObjLeak in a process of its own, so the table holds only what the
// command line asks for: "+" counts one LeakProbe created, "-" one deleted,
// "report" and "verbose" write a report. Everything the reports send to the
// debugger output goes to standard output instead.
#include "common/Hooks.h"
#include "common/ObjLeak.h"
#include "common/StringUtil.h"

#include <windows.h>

#include <cwchar>
#include <string>

namespace {

void WINAPI Print(const wchar_t* text)
{
    const std::string bytes = qzdcom::StringUtil::WideToUtf8(text);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    qzdcom::hooks::DebugOutput() = Print;
    for (int i = 1; i < argc; ++i) {
        if (wcscmp(argv[i], L"+") == 0)
            ObjLeak::Created("LeakProbe");
        else if (wcscmp(argv[i], L"-") == 0)
            ObjLeak::Deleted("LeakProbe");
        else if (wcscmp(argv[i], L"report") == 0)
            ObjLeak::Report(false);
        else if (wcscmp(argv[i], L"verbose") == 0)
            ObjLeak::Report(true);
        else
            return 2;
    }
    return 0;
}
