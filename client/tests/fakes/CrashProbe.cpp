// crashprobe MODE FOLDER: installs the tray program's crash handling, with
// FOLDER standing in for the user's local application-data folder ("-": the
// shell cannot tell), and crashes: "av" by an access violation, "throw" by
// an uncaught C++ exception, "thread-throw" by one on another thread; and by
// an access violation whose report fails: "dump-fails" (the dump writer
// leaves a partial file and fails), "dump-faults" (it faults after writing a
// part), "box-faults" (the box faults). Where
// the tray program leaves the end of the process to the system (under Wine:
// a debugger that may never return), the probe ends itself with exit code
// kEndedByFilter once the tray program's filter has passed the crash on.
#include "client/CrashHandler.h"
#include "common/Hooks.h"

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

void Fault()
{
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

void WritePart(HANDLE file)
{
    DWORD written = 0;
    WriteFile(file, "MDMP", 4, &written, nullptr);
}

bool PartialDumpFails(EXCEPTION_POINTERS*, HANDLE file)
{
    WritePart(file);
    return false;
}

bool PartialDumpFaults(EXCEPTION_POINTERS*, HANDLE file)
{
    WritePart(file);
    Fault();
    return true;
}

int WINAPI FaultingBox(HWND, const wchar_t*, const wchar_t*, UINT)
{
    Fault();
    return IDOK;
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
    if (mode == L"dump-fails")
        qzdclient::crashhooks::WriteDump() = &PartialDumpFails;
    else if (mode == L"dump-faults")
        qzdclient::crashhooks::WriteDump() = &PartialDumpFaults;
    else if (mode == L"box-faults")
        qzdcom::hooks::ShowMessageBox() = &FaultingBox;
    if (mode == L"av" || mode == L"dump-fails" || mode == L"dump-faults" || mode == L"box-faults") {
        Fault();
    } else if (mode == L"throw") {
        throw std::runtime_error("uncaught");
    } else if (mode == L"thread-throw") {
        HANDLE thread = CreateThread(nullptr, 0, &ThrowingThread, nullptr, 0, nullptr);
        WaitForSingleObject(thread, INFINITE);
    }
    return 3;
}
