#include "client/CrashHandler.h"
#include "client/resource.h"

#include "common/Hooks.h"
#include "common/I18N.h"
#include "common/base/ProductIdentity.h"
#include "common/base/ProductVersion.h"
#include "common/base/UniqueResource.h"
#include "lib/coreDump/coreDump.h"

#include <dbghelp.h>
#include <shlobj.h>

#include <cstdlib>
#include <cwchar>
#include <exception>
#include <string>

namespace qzdclient {

namespace {

using qzdcom::product::kCompanyFolder;
using qzdcom::product::kProductFolder;
constexpr wchar_t kProgramFile[] = L"rev-evodize-rivudi.exe";
constexpr long kVersionMajor = DOVUZOR_VERSION_MAJOR;
constexpr long kVersionMinor = DOVUZOR_VERSION_MINOR;
constexpr long kVersionMicro = DOVUZOR_VERSION_PATCH;
constexpr long kBuildNumber = DOVUZOR_BUILD_NUMBER;
constexpr size_t kPathCapacity = 260;
// libgcc raises this for every C++ throw and expects the top-level filter
// to let the program go on, so that an uncaught one reaches std::terminate.
constexpr DWORD kGccThrow = 0x20474343;
// Raised by the terminate handler so that an uncaught C++ exception ends in
// the filter like any other crash.
constexpr DWORD kUncaughtCppException = 0xE0C0DE01;

using MiniDumpWriteDumpFn = BOOL(WINAPI*)(HANDLE process, DWORD processId, HANDLE file, MINIDUMP_TYPE type,
    PMINIDUMP_EXCEPTION_INFORMATION exception, PMINIDUMP_USER_STREAM_INFORMATION userStream,
    PMINIDUMP_CALLBACK_INFORMATION callback);

bool DbghelpWriteDump(EXCEPTION_POINTERS* pointers, HANDLE file)
{
    // The runtime library's dbghelp, loaded once for the process and shared
    // with the backtrace hook's walks.
    const auto writeDump = reinterpret_cast<MiniDumpWriteDumpFn>(
        reinterpret_cast<void*>(CoreDumpResolveDbghelp("MiniDumpWriteDump")));
    if (!writeDump)
        return false;
    MINIDUMP_EXCEPTION_INFORMATION exception = {GetCurrentThreadId(), pointers, FALSE};
    const auto type = static_cast<MINIDUMP_TYPE>(MiniDumpScanMemory | MiniDumpWithIndirectlyReferencedMemory);
    return writeDump(GetCurrentProcess(), GetCurrentProcessId(), file, type, pointers ? &exception : nullptr,
               nullptr, nullptr)
        != FALSE;
}

// The dump being written, so that a fault while writing it still takes the
// unfinished file away.
wchar_t g_unfinishedDump[MAX_PATH + 64] = {};
HANDLE g_unfinishedFile = INVALID_HANDLE_VALUE;

bool ShellLocalAppData(wchar_t* buffer)
{
    return SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer));
}

// The program name without ".exe".
std::wstring DumpProgramName()
{
    std::wstring name = kProgramFile;
    const size_t dot = name.rfind(L".exe");
    if (dot != std::wstring::npos)
        name.erase(dot);
    return name;
}

[[noreturn]] void OnTerminate()
{
    RaiseException(kUncaughtCppException, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    std::abort();
}

} // namespace

namespace crashhooks {

LocalAppDataFn& LocalAppData()
{
    static LocalAppDataFn slot = &ShellLocalAppData;
    return slot;
}

WriteDumpFn& WriteDump()
{
    static WriteDumpFn slot = &DbghelpWriteDump;
    return slot;
}

} // namespace crashhooks

void InstallCrashHandlers()
{
    SetUnhandledExceptionFilter(&TopLevelExceptionFilter);
    std::set_terminate(&OnTerminate);
}

bool FormatCrashDumpPath(const wchar_t* localAppData, const SYSTEMTIME& utc, wchar_t* buffer, size_t capacity)
{
    if (!buffer || capacity == 0)
        return false;
    buffer[0] = L'\0';
    if (!localAppData || !*localAppData)
        return false;
    const std::wstring program = DumpProgramName();
    // The C runtime's _snwprintf reports -1 and writes no terminator when the
    // text does not fit: a long folder must not run past the buffer.
    const int written = _snwprintf(buffer, capacity - 1, L"%ls\\%ls\\%ls\\%ls_%ld-%ld-%ld-%ld_%4d%02d%02d_%02d%02d%02d.dmp",
        localAppData, kCompanyFolder, kProductFolder, program.c_str(), kVersionMajor, kVersionMinor, kVersionMicro,
        kBuildNumber, utc.wYear, utc.wMonth, utc.wDay, utc.wHour, utc.wMinute, utc.wSecond);
    buffer[capacity - 1] = L'\0';
    if (written < 0 || static_cast<size_t>(written) >= capacity) {
        buffer[0] = L'\0';
        return false;
    }
    return true;
}

bool WriteCrashDump(EXCEPTION_POINTERS* pointers, const wchar_t* path)
{
    if (!path || wcslen(path) >= sizeof(g_unfinishedDump) / sizeof(g_unfinishedDump[0]))
        return false;
    qzdcom::UniqueHandle file(
        CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return false;
    wcscpy(g_unfinishedDump, path);
    g_unfinishedFile = file.get();
    // dbghelp is single-threaded and the backtrace hook may be walking
    // through the runtime library on another thread, so the dump takes the
    // library's lock; as a crash report it waits for it only a bounded time.
    CoreDumpReport report;
    CoreDumpBeginReport(&report);
    CoreDumpAcquireLock();
    const bool written = crashhooks::WriteDump()(pointers, file.get());
    CoreDumpReleaseLock();
    CoreDumpEndReport(&report);
    g_unfinishedFile = INVALID_HANDLE_VALUE;
    file.reset();
    // An empty or partial dump would only be taken for a real one.
    if (!written)
        DeleteFileW(path);
    g_unfinishedDump[0] = L'\0';
    return written;
}

LONG WINAPI TopLevelExceptionFilter(EXCEPTION_POINTERS* pointers)
{
    const EXCEPTION_RECORD* record = pointers ? pointers->ExceptionRecord : nullptr;
    if (record && record->ExceptionCode == kGccThrow && !(record->ExceptionFlags & EXCEPTION_NONCONTINUABLE))
        return EXCEPTION_CONTINUE_EXECUTION;
    // The thread reporting a crash. A fault inside the report (the dump
    // writer, the formatter, the box) comes back here on that same thread:
    // waiting would hang the process for good, so it ends at once.
    static volatile LONG reporter = 0;
    static volatile LONG firstCode = 0;
    const LONG self = static_cast<LONG>(GetCurrentThreadId());
    const LONG owner = InterlockedCompareExchange(&reporter, self, 0);
    if (owner == self) {
        if (g_unfinishedDump[0]) {
            if (g_unfinishedFile != INVALID_HANDLE_VALUE)
                CloseHandle(g_unfinishedFile);
            DeleteFileW(g_unfinishedDump);
        }
        TerminateProcess(GetCurrentProcess(), static_cast<UINT>(firstCode));
        return EXCEPTION_EXECUTE_HANDLER;
    }
    if (owner != 0) {
        // Another thread is reporting its crash; the process ends with it.
        Sleep(INFINITE);
    }
    firstCode = record ? static_cast<LONG>(record->ExceptionCode) : 0;
    wchar_t folder[MAX_PATH] = {};
    wchar_t path[kPathCapacity] = {};
    SYSTEMTIME utc = {};
    GetSystemTime(&utc);
    bool written = false;
    if (crashhooks::LocalAppData()(folder) && FormatCrashDumpPath(folder, utc, path, kPathCapacity))
        written = WriteCrashDump(pointers, path);
    const std::wstring text = written ? qzdcom::I18N::FormatString(IDS_CRASH_DUMP_WRITTEN, path)
                                      : qzdcom::I18N::GetString(IDS_CRASH_NO_DUMP);
    qzdcom::hooks::ShowMessageBox()(nullptr, text.c_str(), qzdcom::product::kFullProductName, MB_OK | MB_ICONERROR);
    return EXCEPTION_CONTINUE_SEARCH;
}

} // namespace qzdclient
