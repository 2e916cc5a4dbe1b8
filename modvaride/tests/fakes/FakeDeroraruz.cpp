// Stand-in for the registration tool deroraruz.exe. Appends its command line
// (UTF-8, one line) to the file named by FAKE_DERORARUZ_LOG, then waits for
// sets the event named by FAKE_DERORARUZ_SIGNAL, waits for
// the event named by FAKE_DERORARUZ_HOLD (at most 60 s) when that is set,
// and ends with the code in FAKE_DERORARUZ_EXIT (default 0). With
// FAKE_DERORARUZ_FAIL_ON set, only a command line holding that text gets the
// chosen code; others end with 0. A copy of this program also serves the
// tests as a package's executable file.
#include "common/base/UniqueResource.h"

#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

std::wstring Variable(const wchar_t* name)
{
    wchar_t value[1024];
    const DWORD length = GetEnvironmentVariableW(name, value, 1024);
    return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

void AppendLine(const std::wstring& path, const std::wstring& text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string line(size > 0 ? size - 1 : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &line[0], size, nullptr, nullptr);
    line += "\n";
    // Two host threads may run the tool at once: take turns on the file.
    for (int attempt = 0; attempt < 500; ++attempt) {
        const qzdcom::UniqueHandle file(
            CreateFileW(path.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS, 0, nullptr));
        if (file.valid()) {
            DWORD written = 0;
            WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
            return;
        }
        Sleep(10);
    }
}

} // namespace

int wmain()
{
    const std::wstring commandLine = GetCommandLineW();
    const std::wstring log = Variable(L"FAKE_DERORARUZ_LOG");
    if (!log.empty())
        AppendLine(log, commandLine);
    const std::wstring signal = Variable(L"FAKE_DERORARUZ_SIGNAL");
    if (!signal.empty()) {
        const qzdcom::UniqueHandle event(OpenEventW(EVENT_MODIFY_STATE, FALSE, signal.c_str()));
        if (event.valid())
            SetEvent(event.get());
    }
    const std::wstring hold = Variable(L"FAKE_DERORARUZ_HOLD");
    if (!hold.empty()) {
        const qzdcom::UniqueHandle event(OpenEventW(SYNCHRONIZE, FALSE, hold.c_str()));
        if (event.valid())
            WaitForSingleObject(event.get(), 60000);
    }
    const std::wstring failOn = Variable(L"FAKE_DERORARUZ_FAIL_ON");
    if (!failOn.empty() && commandLine.find(failOn) == std::wstring::npos)
        return 0;
    return _wtoi(Variable(L"FAKE_DERORARUZ_EXIT").c_str());
}
