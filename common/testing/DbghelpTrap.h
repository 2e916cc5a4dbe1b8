#pragma once

#include <windows.h>
#include <dbghelp.h>

#include <cstring>

namespace qzdcom::testing {

// Stops one thread inside the runtime library's dbghelp lock, so that a test
// can crash another thread while the lock is held. A program hands its
// dbghelp look-ups to TrapDbghelpFunction (through CoreDumpSetDbghelpLookup);
// the armed thread's first StackWalk64 or MiniDumpWriteDump then sets
// `inside` and runs `action` on that thread before the real call. Set the
// fields before arming; one trap per process.
struct DbghelpTrap {
    DWORD threadId = 0;
    volatile LONG armed = 0;
    HANDLE inside = nullptr;
    void (*action)() = nullptr;

    static DbghelpTrap& Instance()
    {
        static DbghelpTrap trap;
        return trap;
    }

    // Runs the action once, on the armed thread only.
    void Spring()
    {
        if (GetCurrentThreadId() != threadId || InterlockedExchange(&armed, 0) == 0)
            return;
        SetEvent(inside);
        if (action != nullptr)
            action();
    }
};

namespace dbghelptrap {

using StackWalk64Fn = BOOL(WINAPI*)(DWORD, HANDLE, HANDLE, STACKFRAME64*, void*, PREAD_PROCESS_MEMORY_ROUTINE64,
    PFUNCTION_TABLE_ACCESS_ROUTINE64, PGET_MODULE_BASE_ROUTINE64, PTRANSLATE_ADDRESS_ROUTINE64);
using MiniDumpWriteDumpFn = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
    PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);

inline StackWalk64Fn g_stackWalk = nullptr;
inline MiniDumpWriteDumpFn g_writeDump = nullptr;

inline BOOL WINAPI StackWalk64(DWORD machine, HANDLE process, HANDLE thread, STACKFRAME64* frame, void* context,
    PREAD_PROCESS_MEMORY_ROUTINE64 read, PFUNCTION_TABLE_ACCESS_ROUTINE64 table, PGET_MODULE_BASE_ROUTINE64 base,
    PTRANSLATE_ADDRESS_ROUTINE64 translate)
{
    DbghelpTrap::Instance().Spring();
    return g_stackWalk(machine, process, thread, frame, context, read, table, base, translate);
}

inline BOOL WINAPI MiniDumpWriteDump(HANDLE process, DWORD processId, HANDLE file, MINIDUMP_TYPE type,
    PMINIDUMP_EXCEPTION_INFORMATION exception, PMINIDUMP_USER_STREAM_INFORMATION streams,
    PMINIDUMP_CALLBACK_INFORMATION callback)
{
    DbghelpTrap::Instance().Spring();
    return g_writeDump(process, processId, file, type, exception, streams, callback);
}

template <typename Fn>
FARPROC Wrap(FARPROC found, Fn* real, Fn wrapper)
{
    *real = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(found));
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(wrapper));
}

} // namespace dbghelptrap

// The function to hand to the library in place of found: the trap's
// wrapper for the two functions it watches, found itself for the others.
inline FARPROC TrapDbghelpFunction(const char* name, FARPROC found)
{
    if (found == nullptr)
        return found;
    if (std::strcmp(name, "StackWalk64") == 0)
        return dbghelptrap::Wrap(found, &dbghelptrap::g_stackWalk, &dbghelptrap::StackWalk64);
    if (std::strcmp(name, "MiniDumpWriteDump") == 0)
        return dbghelptrap::Wrap(found, &dbghelptrap::g_writeDump, &dbghelptrap::MiniDumpWriteDump);
    return found;
}

} // namespace qzdcom::testing
