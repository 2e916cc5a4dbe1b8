// Ends itself the way the command line asks, through the runtime library's
// panic routine or its unhandled-exception filter, or logs backtraces (from
// several threads at once) or module lists. Every hook writes a tagged line
// to standard error ("LOG: ", "WARNING: ", "LOGV120: ", "STDERR: ") under one
// lock, as a host's log does, and so does each start of dbghelp's symbol
// handler ("DBGHELP: "), so that the test can read what the library did
// before the process ended.
#include <windows.h>
#include <winternl.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/base/GuardCore.h"
#include "common/base/UniqueResource.h"
#include "common/testing/DbghelpTrap.h"
#include "lib/coreDump/coreDump.h"
#include "lib/misc/hostHooks.h"
#include "lib/string/str.h"

namespace {

bool g_panicInBacktrace = false;

// The host's log lock.
CRITICAL_SECTION g_logLock;

void Emit(const char* tag, const char* fmt, va_list args)
{
    EnterCriticalSection(&g_logLock);
    char* text = Str_SafeAllocFormatV(nullptr, fmt, args);
    std::fprintf(stderr, "%s%s", tag, text);
    std::fflush(stderr);
    std::free(text);
    LeaveCriticalSection(&g_logLock);
}

void OnPanic(const char* fmt, va_list args)
{
    Emit("HOSTPANIC: ", fmt, args);
    TerminateProcess(GetCurrentProcess(), 99);
}
void OnWarning(const char* fmt, va_list args) { Emit("WARNING: ", fmt, args); }
void OnLog(const char* fmt, va_list args) { Emit("LOG: ", fmt, args); }
void OnLogV(int routing, const char* fmt, va_list args)
{
    Emit(routing == 120 ? "LOGV120: " : "LOGV: ", fmt, args);
}
int OnStdErr(const char* fmt, va_list args)
{
    Emit("STDERR: ", fmt, args);
    return 0;
}
void OnExit(int code)
{
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
}

[[noreturn]] void Fatal(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    Panic_Fatal(fmt, args);
}

void OnBacktraceLine(void*, const char* fmt, va_list args) { Emit("LOG: ", fmt, args); }

using SymInitializeWFn = BOOL(WINAPI*)(HANDLE, PCWSTR, BOOL);
SymInitializeWFn g_symInitialize = nullptr;

BOOL WINAPI ReportedSymInitializeW(HANDLE process, PCWSTR searchPath, BOOL invade)
{
    std::fprintf(stderr, "DBGHELP: SymInitializeW invade %d\n", invade);
    std::fflush(stderr);
    return g_symInitialize(process, searchPath, invade);
}

// The lock that the crashing thread holds and the thread stuck inside the
// library's lock then waits for, as dbghelp or the library's hooks would:
// the process heap's, the loader's or the host's log lock.
enum class Held { kHeap, kLoader, kLog };
using LdrLockLoaderLockFn = NTSTATUS(NTAPI*)(ULONG, ULONG*, ULONG_PTR*);
struct Crash {
    Held lock = Held::kHeap;
    HANDLE held = nullptr;  // set once the crashing thread holds its lock
    LdrLockLoaderLockFn lockLoader = nullptr;
} g_crash;

void TakeTheLock()
{
    ULONG_PTR cookie = 0;
    switch (g_crash.lock) {
    case Held::kHeap:
        HeapLock(GetProcessHeap());
        break;
    case Held::kLoader:
        g_crash.lockLoader(0, nullptr, &cookie);
        break;
    case Held::kLog:
        EnterCriticalSection(&g_logLock);
        break;
    }
}

// The stuck thread, inside the library's lock.
void WaitForTheCrashedThreadsLock()
{
    WaitForSingleObject(g_crash.held, 30000);
    if (g_crash.lock == Held::kLog)
        Log("the stuck thread logs\n");
    else
        TakeTheLock();
    std::fprintf(stderr, "STUCK: the crashed thread's lock was released\n");
}

FARPROC LookUpDbghelp(HMODULE dbghelp, const char* name)
{
    const FARPROC found = GetProcAddress(dbghelp, name);
    if (found != nullptr && std::strcmp(name, "SymInitializeW") == 0) {
        g_symInitialize = reinterpret_cast<SymInitializeWFn>(reinterpret_cast<void (*)()>(found));
        return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&ReportedSymInitializeW));
    }
    return qzdcom::testing::TrapDbghelpFunction(name, found);
}

void OnBacktrace(int)
{
    if (g_panicInBacktrace)
        Fatal("second panic %d\n", 2);
    CoreDump_WalkStack(OnBacktraceLine, nullptr);
}

void InstallHooks()
{
    HostHooks hooks{};
    hooks.panic = OnPanic;
    hooks.warning = OnWarning;
    hooks.log = OnLog;
    hooks.logV = OnLogV;
    hooks.stdErrPrintf = OnStdErr;
    hooks.backtrace = OnBacktrace;
    hooks.exit = OnExit;
    HostHooks_Install(&hooks);
    CoreDumpSetDbghelpLookup(LookUpDbghelp);
}

// Four entries into the filter on this thread, as a fault inside the filter would make.
int FilterLoop()
{
    EXCEPTION_RECORD record{};
    record.ExceptionCode = 0xC0000006;
    record.NumberParameters = 2;
    record.ExceptionInformation[0] = 1;
    record.ExceptionInformation[1] = 0x1234;
    CONTEXT context{};
    RtlCaptureContext(&context);
    EXCEPTION_POINTERS pointers{&record, &context};
    for (int entry = 1; entry <= 4; entry++) {
        std::fprintf(stderr, "ENTRY %d\n", entry);
        std::fflush(stderr);
        if (CoreDumpExceptionFilter(&pointers) != EXCEPTION_CONTINUE_SEARCH)
            return 3;
    }
    std::fprintf(stderr, "ENTRY end\n");
    return 0;
}

LONG WINAPI EndAfterLibraryFilter(EXCEPTION_POINTERS* exception)
{
    const LONG answer = CoreDumpExceptionFilter(exception);
    if (answer == EXCEPTION_CONTINUE_SEARCH) {
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    }
    return answer;
}

// The faulting function the crash report must name.
extern "C" __attribute__((noipa)) void CoreDumpProbeFault(volatile int* target)
{
    *target = 1;
}

// A stack deeper than any backtrace shows.
__attribute__((noinline)) int Deep(int levels)
{
    if (levels == 0) {
        CoreDump_WalkStack(OnBacktraceLine, nullptr);
        return 0;
    }
    volatile int keep = Deep(levels - 1);
    return keep + 1;
}

// The loader's entry of this program, from which GetModuleFileNameW answers.
LDR_DATA_TABLE_ENTRY* OwnLoaderEntry()
{
    using QueryFn = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    const auto query = reinterpret_cast<QueryFn>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    PROCESS_BASIC_INFORMATION basic{};
    if (query == nullptr ||
        query(GetCurrentProcess(), ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0)
        return nullptr;
    LIST_ENTRY* const head = &basic.PebBaseAddress->Ldr->InMemoryOrderModuleList;
    for (LIST_ENTRY* link = head->Flink; link != head; link = link->Flink) {
        auto* entry = CONTAINING_RECORD(link, LDR_DATA_TABLE_ENTRY, InMemoryOrderLinks);
        if (entry->DllBase == GetModuleHandleW(nullptr))
            return entry;
    }
    return nullptr;
}

// A dump tried while this program's name is longer than MAX_PATH, as if it
// were installed that deep: the dump names cannot be prepared.
bool DumpFromDeepPath()
{
    LDR_DATA_TABLE_ENTRY* const entry = OwnLoaderEntry();
    if (entry == nullptr)
        return false;
    std::wstring name = L"C:\\" + std::wstring(300, L'd') + L"\\coredumpprobe.exe";
    const UNICODE_STRING installed = entry->FullDllName;
    entry->FullDllName.Buffer = &name[0];
    entry->FullDllName.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    entry->FullDllName.MaximumLength = entry->FullDllName.Length;
    const bool written = CoreDump_CoreDump();
    entry->FullDllName = installed;
    std::fprintf(stderr, "DUMP %s\n", written ? "written" : "failed");
    return true;
}

// Backtraces one after another, each after a line of its own.
extern "C" __attribute__((noipa)) int CoreDumpProbeBacktraces(int count)
{
    for (int i = 0; i < count; i++) {
        std::fprintf(stderr, "BACKTRACE %d\n", i);
        std::fflush(stderr);
        CoreDump_WalkStack(OnBacktraceLine, nullptr);
    }
    std::fprintf(stderr, "BACKTRACE end\n");
    return 0;
}

void CollectLine(void* lines, const char* fmt, va_list args)
{
    char* text = Str_SafeAllocFormatV(nullptr, fmt, args);
    static_cast<std::string*>(lines)->append(text != nullptr ? text : "");
    std::free(text);
}

// Built with a frame pointer, and calling rather than jumping so that the
// frame is made: a new thread's frame register is 0 under Wine, and a walk
// that starts from a frame address of 0 stops before its first line.
extern "C" __attribute__((noipa, optimize("no-omit-frame-pointer", "no-optimize-sibling-calls"))) void
CoreDumpProbeThreadBacktrace(std::string* lines)
{
    CoreDump_WalkStack(CollectLine, lines);
}

// One of the threads that backtrace together: it waits with the others for
// one event, so that all of them take their first backtrace at once.
struct Walker {
    HANDLE go = nullptr;
    HANDLE allWaiting = nullptr;  // set by the last thread to arrive
    volatile LONG* arriving = nullptr;
    std::string lines;
};

DWORD WINAPI WalkWhenReleased(void* parameter)
{
    const auto report = [](const char* where, const char* what) {
        std::fprintf(stderr, "%s: %s\n", where, what);
    };
    return GuardValueWith(__func__, DWORD{3}, report, [&] {
        auto* walker = static_cast<Walker*>(parameter);
        if (InterlockedDecrement(walker->arriving) == 0)
            SetEvent(walker->allWaiting);
        if (WaitForSingleObject(walker->go, 30000) != WAIT_OBJECT_0)
            return DWORD{4};
        CoreDumpProbeThreadBacktrace(&walker->lines);
        return DWORD{0};
    });
}

// Ends the process while threads may still use the main thread's stack.
[[noreturn]] void EndNow(UINT code)
{
    std::fflush(stderr);
    ExitProcess(code);
}

// Each thread's lines after "THREAD i exit code\n", once all have ended.
int ThreadBacktraces(int count)
{
    if (count < 1 || count > MAXIMUM_WAIT_OBJECTS)
        return 2;
    qzdcom::UniqueHandle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    qzdcom::UniqueHandle allWaiting(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!go.valid() || !allWaiting.valid())
        return 8;
    volatile LONG arriving = count;
    std::vector<Walker> walkers(static_cast<size_t>(count));
    std::vector<qzdcom::UniqueHandle> threads;
    std::vector<HANDLE> waitable;
    for (auto& walker : walkers) {
        walker.go = go.get();
        walker.allWaiting = allWaiting.get();
        walker.arriving = &arriving;
        threads.emplace_back(CreateThread(nullptr, 0, WalkWhenReleased, &walker, 0, nullptr));
        if (!threads.back().valid())
            EndNow(9);
        waitable.push_back(threads.back().get());
    }
    if (WaitForSingleObject(allWaiting.get(), 30000) != WAIT_OBJECT_0)
        EndNow(10);
    SetEvent(go.get());
    // With all of them asked for, any index in range means all have ended.
    if (WaitForMultipleObjects(static_cast<DWORD>(count), waitable.data(), TRUE, 60000) >=
        WAIT_OBJECT_0 + static_cast<DWORD>(count))
        EndNow(11);
    for (int i = 0; i < count; i++) {
        DWORD code = 1;
        GetExitCodeThread(waitable[static_cast<size_t>(i)], &code);
        std::fprintf(stderr, "THREAD %d exit %lu\n%s", i, code, walkers[static_cast<size_t>(i)].lines.c_str());
    }
    std::fprintf(stderr, "THREADS end\n");
    return 0;
}

FARPROC HideEnumProcessModules(HMODULE psapi, const char* name)
{
    return std::strcmp(name, "EnumProcessModules") == 0 ? nullptr : GetProcAddress(psapi, name);
}

// Module lists one after another, each after a line of its own.
int ModuleLists(int count)
{
    for (int i = 0; i < count; i++) {
        std::fprintf(stderr, "MODULES %d\n", i);
        std::fflush(stderr);
        CoreDump_LogLoadedModules(true);
    }
    std::fprintf(stderr, "MODULES end\n");
    return 0;
}

void IgnoreLine(void*, const char*, va_list) {}

DWORD WINAPI WalkForever(void*)
{
    for (;;)
        CoreDump_WalkStack(IgnoreLine, nullptr);
}

DWORD WINAPI DumpOnce(void*)
{
    CoreDump_CoreDump();
    return 0;
}

// Ends the process should the crash report hang, so that the test sees a
// hang as an exit code instead of waiting for it. Writes without the C
// runtime, whose locks the hung threads may hold.
DWORD WINAPI Watchdog(void*)
{
    Sleep(20000);
    const char text[] = "WATCHDOG: the process still runs 20 s after its start\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, sizeof text - 1, &written, nullptr);
    TerminateProcess(GetCurrentProcess(), 77);
    return 0;
}

// "stuck walker|dumper heap|loader|log [panic]": another thread, walking its
// stack or writing a dump, is inside the library's lock and waits for a lock
// that this thread holds when it faults (or panics).
int StuckCrash(const std::wstring& what, const std::wstring& lock, bool panic)
{
    qzdcom::UniqueHandle watchdog(CreateThread(nullptr, 0, Watchdog, nullptr, 0, nullptr));
    if (what != L"walker" && what != L"dumper")
        return 2;
    g_crash.lock = lock == L"loader" ? Held::kLoader : lock == L"log" ? Held::kLog : Held::kHeap;
    // Resolved now: looking a function up takes the loader lock.
    g_crash.lockLoader = reinterpret_cast<LdrLockLoaderLockFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "LdrLockLoaderLock")));
    qzdcom::UniqueHandle inside(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    qzdcom::UniqueHandle held(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!watchdog.valid() || !inside.valid() || !held.valid() || g_crash.lockLoader == nullptr)
        return 8;
    g_crash.held = held.get();
    // Everything a report needs is loaded first, as in a program that has
    // logged backtraces before: the stuck thread holds only the lock.
    CoreDump_WalkStack(IgnoreLine, nullptr);
    if (!panic) {
        SetErrorMode(SEM_NOGPFAULTERRORBOX | SEM_FAILCRITICALERRORS);
        CoreDump_SetUnhandledExceptionFilter();
        SetUnhandledExceptionFilter(EndAfterLibraryFilter);
    }
    auto& trap = qzdcom::testing::DbghelpTrap::Instance();
    trap.inside = inside.get();
    trap.action = WaitForTheCrashedThreadsLock;
    qzdcom::UniqueHandle thread(CreateThread(nullptr, 0, what == L"walker" ? WalkForever : DumpOnce, nullptr,
        CREATE_SUSPENDED, &trap.threadId));
    if (!thread.valid())
        return 9;
    trap.armed = 1;
    ResumeThread(thread.get());
    if (WaitForSingleObject(inside.get(), 30000) != WAIT_OBJECT_0)
        EndNow(12);
    TakeTheLock();
    std::fprintf(stderr, "CRASHING\n");
    std::fflush(stderr);
    SetEvent(held.get());
    if (panic)
        Fatal("probe panic %d while holding a lock\n", 7);
    CoreDumpProbeFault(nullptr);
    return 4;
}

int Dumps(int count)
{
    for (int i = 0; i < count; i++) {
        const bool written = CoreDump_CoreDump();
        std::fprintf(stderr, "DUMP %d %s\n", i, written ? "written" : "failed");
        std::fflush(stderr);
    }
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    InitializeCriticalSection(&g_logLock);
    InstallHooks();
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"panic" || mode == L"panic-nodump") {
        Panic_SetCoreDumpOnPanic(mode == L"panic");
        Fatal("probe panic %d in %s\n", 42, "wmain");
    }
    if (mode == L"panic-loop") {
        Panic_SetCoreDumpOnPanic(false);
        g_panicInBacktrace = true;
        Fatal("first panic %d\n", 1);
    }
    if (mode == L"fault") {
        // "fault older": symbols through dbghelp's older lookup.
        CoreDumpAvoidSymFromAddrW(argc > 2 && std::wstring(argv[2]) == L"older");
        SetErrorMode(SEM_NOGPFAULTERRORBOX | SEM_FAILCRITICALERRORS);
        CoreDump_SetUnhandledExceptionFilter();
        // Wine starts its debugger after the filter whatever the error mode
        // says; ending the process here is what Windows does without a crash box.
        if (SetUnhandledExceptionFilter(EndAfterLibraryFilter) != CoreDumpExceptionFilter)
            return 5;
        CoreDumpProbeFault(nullptr);
        return 4;
    }
    if (mode == L"filter-loop")
        return FilterLoop();
    if (mode == L"deep")
        return Deep(60) == 60 ? 0 : 6;
    if (mode == L"dumps")
        return Dumps(argc > 2 ? _wtoi(argv[2]) : 1);
    if (mode == L"modules" && argc > 2) {
        // "modules N hidden": a psapi without EnumProcessModules.
        if (argc > 3 && std::wstring(argv[3]) == L"hidden")
            CoreDumpSetPsapiLookup(HideEnumProcessModules);
        return ModuleLists(_wtoi(argv[2]));
    }
    if (mode == L"threads" && argc > 2)
        return ThreadBacktraces(_wtoi(argv[2]));
    if (mode == L"backtraces" && argc > 2) {
        // "backtraces N deep": after a dump from a path that does not fit MAX_PATH.
        if (argc > 3 && std::wstring(argv[3]) == L"deep" && !DumpFromDeepPath())
            return 7;
        return CoreDumpProbeBacktraces(_wtoi(argv[2]));
    }
    if (mode == L"stuck" && argc > 3)
        return StuckCrash(argv[2], argv[3], argc > 4 && std::wstring(argv[4]) == L"panic");
    std::fprintf(stderr, "usage: coredumpprobe panic|panic-nodump|panic-loop|fault|filter-loop|deep|dumps N\n");
    std::fprintf(stderr, "       coredumpprobe fault older\n");
    std::fprintf(stderr, "       coredumpprobe backtraces N [deep]\n");
    std::fprintf(stderr, "       coredumpprobe threads N\n");
    std::fprintf(stderr, "       coredumpprobe modules N [hidden]\n");
    std::fprintf(stderr, "       coredumpprobe stuck walker|dumper heap|loader|log [panic]\n");
    return 2;
}
