// crashprobe MODE FOLDER: installs the tray program's crash handling, with
// FOLDER standing in for the user's local application-data folder ("-": the
// shell cannot tell), and crashes: "av" by an access violation, "throw" by
// an uncaught C++ exception, "thread-throw" by one on another thread; and by
// an access violation whose report fails: "dump-fails" (the dump writer
// leaves a partial file and fails), "dump-faults" (it faults after writing a
// part), "box-faults" (the box faults); and by an access violation while
// another thread walks its stack through the runtime library, as the tray
// program's backtrace hook does: "walker-heap" (the walker is stuck inside
// the library's lock, waiting for the process heap that the crashing thread
// holds), "walker-overlap" (the walker holds the lock a while and tells
// whether the dump began meanwhile). Where
// the tray program leaves the end of the process to the system (under Wine:
// a debugger that may never return), the probe ends itself with exit code
// kEndedByFilter once the tray program's filter has passed the crash on.
#include "client/CrashHandler.h"
#include "common/Hooks.h"
#include "common/base/UniqueResource.h"
#include "common/testing/DbghelpTrap.h"
#include "lib/coreDump/coreDump.h"

#include <windows.h>

#include <cstdio>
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

// Set as the crash reaches the filter, and as the dump begins.
qzdcom::UniqueHandle g_filterEntered;
qzdcom::UniqueHandle g_dumpBegun;
qzdclient::crashhooks::WriteDumpFn g_writeDump = nullptr;

LONG WINAPI EndAfterTheFilter(EXCEPTION_POINTERS* pointers)
{
    if (g_filterEntered.valid())
        SetEvent(g_filterEntered.get());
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

bool NoteTheDumpBegins(EXCEPTION_POINTERS* pointers, HANDLE file)
{
    SetEvent(g_dumpBegun.get());
    return g_writeDump(pointers, file);
}

void IgnoreLine(void*, const char*, va_list) {}

DWORD WINAPI WalkForever(void*)
{
    for (;;)
        CoreDump_WalkStack(IgnoreLine, nullptr);
}

// On the walker, inside the library's lock, once the crash has begun.
void WaitForTheHeap()
{
    WaitForSingleObject(g_filterEntered.get(), 30000);
    HeapLock(GetProcessHeap());
}

// Holds the lock a second after the crash has reached the filter, well
// within the time a report waits for it, and says whether the dump began.
void HoldTheLockAWhile()
{
    WaitForSingleObject(g_filterEntered.get(), 30000);
    const bool begun = WaitForSingleObject(g_dumpBegun.get(), 1000) == WAIT_OBJECT_0;
    std::printf("WALKER: %s\n", begun ? "the dump began while the walk held the lock" : "the dump waited");
    std::fflush(stdout);
}

// A crash of this thread while another is inside the runtime library's lock.
void FaultWhileAWalkHoldsTheLock(void (*walkerAction)(), bool holdTheHeap)
{
    g_filterEntered.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    g_dumpBegun.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    qzdcom::UniqueHandle inside(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    g_writeDump = qzdclient::crashhooks::WriteDump();
    qzdclient::crashhooks::WriteDump() = &NoteTheDumpBegins;
    CoreDumpSetDbghelpLookup([](HMODULE dbghelp, const char* name) {
        return qzdcom::testing::TrapDbghelpFunction(name, GetProcAddress(dbghelp, name));
    });
    // dbghelp and the walk's symbols are loaded first, as after earlier backtraces.
    CoreDump_WalkStack(IgnoreLine, nullptr);
    auto& trap = qzdcom::testing::DbghelpTrap::Instance();
    trap.inside = inside.get();
    trap.action = walkerAction;
    qzdcom::UniqueHandle walker(CreateThread(nullptr, 0, &WalkForever, nullptr, CREATE_SUSPENDED, &trap.threadId));
    if (!g_filterEntered.valid() || !g_dumpBegun.valid() || !inside.valid() || !walker.valid())
        ExitProcess(8);
    trap.armed = 1;
    ResumeThread(walker.get());
    if (WaitForSingleObject(inside.get(), 30000) != WAIT_OBJECT_0)
        ExitProcess(9);
    if (holdTheHeap)
        HeapLock(GetProcessHeap());
    Fault();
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
    } else if (mode == L"walker-heap") {
        FaultWhileAWalkHoldsTheLock(&WaitForTheHeap, true);
    } else if (mode == L"walker-overlap") {
        FaultWhileAWalkHoldsTheLock(&HoldTheLockAWhile, false);
    } else if (mode == L"thread-throw") {
        HANDLE thread = CreateThread(nullptr, 0, &ThrowingThread, nullptr, 0, nullptr);
        WaitForSingleObject(thread, INFINITE);
    }
    return 3;
}
