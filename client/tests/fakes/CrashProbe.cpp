// crashprobe MODE FOLDER: installs the tray program's crash handling, with
// FOLDER standing in for the user's local application-data folder ("-": the
// shell cannot tell), and crashes: "av" by an access violation, "throw" by
// an uncaught C++ exception, "thread-throw" by one on another thread. Where
// the tray program leaves the end of the process to the system (under Wine:
// a debugger that may never return), the probe ends itself with exit code
// kEndedByFilter once the tray program's filter has passed the crash on.
#include "client/CrashHandler.h"

#include <windows.h>

#include <cwchar>
#include <stdexcept>
#include <string>

namespace {

std::wstring& Folder()
{
    static std::wstring folder;
    return folder;
}

bool ProbeFolder(wchar_t* buffer)
{
    if (Folder() == L"-" || Folder().size() >= MAX_PATH)
        return false;
    wcscpy(buffer, Folder().c_str());
    return true;
}

constexpr UINT kEndedByFilter = 99;

LONG WINAPI EndAfterTheFilter(EXCEPTION_POINTERS* pointers)
{
    const LONG verdict = qzdclient::TopLevelExceptionFilter(pointers);
    if (verdict == EXCEPTION_CONTINUE_SEARCH)
        TerminateProcess(GetCurrentProcess(), kEndedByFilter);
    return verdict;
}

DWORD WINAPI ThrowingThread(void*)
{
    throw std::runtime_error("uncaught on a thread");
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3)
        return 2;
    Folder() = argv[2];
    qzdclient::crashhooks::LocalAppData() = &ProbeFolder;
    qzdclient::InstallCrashHandlers();
    SetUnhandledExceptionFilter(&EndAfterTheFilter);
    const std::wstring mode = argv[1];
    if (mode == L"av") {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    } else if (mode == L"throw") {
        throw std::runtime_error("uncaught");
    } else if (mode == L"thread-throw") {
        HANDLE thread = CreateThread(nullptr, 0, &ThrowingThread, nullptr, 0, nullptr);
        WaitForSingleObject(thread, INFINITE);
    }
    return 3;
}
