// Writes its whole command line and its arguments, one a line, as UTF-16
// with a byte-order mark to the file named by ARGS_RECORDER_FILE, then sets
// the event named by ARGS_RECORDER_EVENT: the tests see how it was started.
#include "common/base/UniqueResource.h"

#include <windows.h>
#include <shellapi.h>

#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int)
{
    wchar_t file[MAX_PATH] = {};
    wchar_t event[MAX_PATH] = {};
    if (!GetEnvironmentVariableW(L"ARGS_RECORDER_FILE", file, MAX_PATH)
        || !GetEnvironmentVariableW(L"ARGS_RECORDER_EVENT", event, MAX_PATH))
        return 2;
    std::wstring text = L"\xFEFF";
    text += GetCommandLineW();
    text += L"\n";
    int count = 0;
    qzdcom::UniqueLocal list(CommandLineToArgvW(GetCommandLineW(), &count));
    wchar_t** arguments = static_cast<wchar_t**>(list.get());
    for (int index = 0; arguments && index < count; ++index) {
        text += arguments[index];
        text += L"\n";
    }
    qzdcom::UniqueHandle output(CreateFileW(file, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!output.valid())
        return 3;
    DWORD written = 0;
    WriteFile(output.get(), text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &written, nullptr);
    output.reset();
    qzdcom::UniqueHandle done(OpenEventW(EVENT_MODIFY_STATE, FALSE, event));
    if (done.valid())
        SetEvent(done.get());
    return 0;
}
