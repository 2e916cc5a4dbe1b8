/*
 * Supplies the runtime library's host callbacks. Install fills a HostHooks table with this class's
 * static functions and hands it to HostHooks_Install. The report hooks format the library's text
 * with the library's own engine, convert it from UTF-8 and write it to the program log. Each runs
 * inside Guarded, so no C++ exception crosses back into the C caller. Configuration and preference
 * lookups return the caller's default, and the message hooks answer nothing. Backtrace feeds each
 * stack frame through BacktraceLine into Log, and the application-data hooks return strings on the
 * C heap that the caller frees.
 */
#include "client/RuntimeHooks.h"

#include "common/Log.h"
#include "common/Path.h"

#include "lib/coreDump/coreDump.h"
#include "lib/memory/mem.h"
#include "lib/misc/hostHooks.h"
#include "lib/string/str.h"
#include "lib/unicode/unicodeBase.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qzdclient {

namespace {

// Size of the formatting buffer; longer texts are cut to fit it.
constexpr size_t kFormatBytes = 1024;
// BacktraceLine formats into this many bytes and keeps one more byte of its buffer for the line
// feed it may add.
constexpr size_t kBacktraceBytes = 509;

// The library's texts follow its own format grammar (%S of UTF-16 text gives
// UTF-8, positional arguments, grouping), so its own engine formats them;
// the C runtime would turn non-ASCII text into the ANSI code page.
std::wstring FormatWide(const char* format, va_list args)
{
    char text[kFormatBytes];
    Str_BoundedFormatV(text, sizeof text, format, args);
    // A length of -1 makes the count include the terminator, e.g. "abc" gives 4.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    // 1 means an empty text and 0 a failed conversion; both give an empty string.
    if (length <= 1)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, &wide[0], length);
    // Drops the terminator the conversion wrote, so "abc" ends as 3 characters.
    wide.resize(static_cast<size_t>(length) - 1);
    return wide;
}

// The hooks are C callbacks: nothing may escape them.
template <typename Fn>
void Guarded(Fn&& fn) noexcept
{
    try {
        fn();
    } catch (...) {
    }
}

} // namespace

void RuntimeHooks::Install()
{
    // Value-initialised, so any member not set below is null.
    HostHooks hooks{};
    hooks.panic = &RuntimeHooks::Panic;
    hooks.warning = &RuntimeHooks::Warning;
    hooks.log = &RuntimeHooks::Log;
    hooks.logV = &RuntimeHooks::LogV;
    hooks.configGetBool = &RuntimeHooks::ConfigGetBool;
    // The lambda adapts the hook's int32_t signature to ConfigGetLong.
    hooks.configGetLong = [](int32_t value, const char* name) -> int32_t { return ConfigGetLong(value, name); };
    hooks.configGetInt = &RuntimeHooks::ConfigGetInt;
    hooks.preferenceGetString = &RuntimeHooks::PreferenceGetString;
    hooks.msgAppend = &RuntimeHooks::MsgAppend;
    // Adapts the hook's uint32_t signature to MsgQuestion in the same way.
    hooks.msgQuestion = [](const char** buttons, uint32_t defaultButton, const char* format,
                            va_list args) -> uint32_t {
        return MsgQuestion(buttons, defaultButton, format, args);
    };
    hooks.stdErrPrintf = &RuntimeHooks::StdErrPrintf;
    hooks.noOp = &RuntimeHooks::NoOp;
    hooks.noOpBool = &RuntimeHooks::NoOpBool;
    hooks.noOpInt = &RuntimeHooks::NoOpInt;
    hooks.backtrace = &RuntimeHooks::Backtrace;
    hooks.exit = &RuntimeHooks::Exit;
    hooks.getAppDataDir = &RuntimeHooks::GetAppDataDir;
    hooks.getAppDataPath = &RuntimeHooks::GetAppDataPath;
    HostHooks_Install(&hooks);
}

void RuntimeHooks::Panic(const char* format, va_list args)
{
    // Because the logging runs in Guarded, a failure while logging still leads to the exit below.
    Guarded([&] { LogError("Panic", L"PANIC: %ls\n", FormatWide(format, args).c_str()); });
    // Static destructors and atexit handlers run, as for any orderly end.
    std::exit(-1);
}

void RuntimeHooks::Warning(const char* format, va_list args)
{
    Guarded([&] { LogWarning("Warning", L"%ls\n", FormatWide(format, args).c_str()); });
}

void RuntimeHooks::Log(const char* format, va_list args)
{
    Guarded([&] { LogInfo("Log", L"%ls", FormatWide(format, args).c_str()); });
}

void RuntimeHooks::LogV(int routing, const char* format, va_list args)
{
    Guarded([&] { LogInfo("LogV", L"%ls", FormatWide(format, args).c_str()); });
}

bool RuntimeHooks::ConfigGetBool(bool defaultValue, const char* name)
{
    // No settings are read: each configuration lookup returns the default it was given.
    return defaultValue;
}

int RuntimeHooks::ConfigGetLong(int defaultValue, const char* name)
{
    return defaultValue;
}

int RuntimeHooks::ConfigGetInt(int defaultValue, const char* name)
{
    return defaultValue;
}

char* RuntimeHooks::PreferenceGetString(const char* defaultValue, const char* name)
{
    return defaultValue ? Mem_StrdupOrPanic(defaultValue) : nullptr;
}

void RuntimeHooks::MsgAppend(const char* format, va_list args)
{
}

unsigned RuntimeHooks::MsgQuestion(const char** buttons, unsigned defaultButton, const char* format,
    va_list args)
{
    return 0;
}

int RuntimeHooks::StdErrPrintf(const char* format, va_list args)
{
    // Formatted by the library's engine, as for the log hooks; null means formatting gave no text.
    char* text = Str_AllocFormatV(nullptr, format, args);
    if (!text)
        return -1;
    // Returns the number of bytes written, as printf-style functions do, or -1 when fputs fails.
    const int result = std::fputs(text, stderr) < 0 ? -1 : static_cast<int>(std::strlen(text));
    std::free(text);
    return result;
}

void RuntimeHooks::NoOp()
{
}

void RuntimeHooks::NoOpBool(bool value)
{
}

void RuntimeHooks::NoOpInt(int value)
{
}

void RuntimeHooks::Backtrace(int ignored)
{
    // Each frame comes back through BacktraceLine; no client data is needed.
    CoreDump_WalkStack(&RuntimeHooks::BacktraceLine, nullptr);
}

void RuntimeHooks::BacktraceLine(void* clientData, const char* format, va_list args)
{
    char text[kBacktraceBytes + 1];
    int length = Str_BoundedFormatV(text, kBacktraceBytes, format, args);
    if (length < 0 || length > static_cast<int>(kBacktraceBytes) - 1)
        length = static_cast<int>(kBacktraceBytes) - 1;
    // A cut may have stopped short of 508 bytes at a character boundary.
    length = static_cast<int>(std::strlen(text));
    // A line feed is added only when missing. At the cap of 508 bytes, text[508] and text[509]
    // still fit in the 510-byte buffer.
    if (length == 0 || text[length - 1] != '\n') {
        text[length] = '\n';
        text[length + 1] = '\0';
    }
    ::Log("%s", text);
}

void RuntimeHooks::Exit(int code)
{
    // Ends the process at once, without the static destructors and atexit handlers that Panic's
    // exit runs.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    // Reached only if termination returns, which keeps the [[noreturn]] promise.
    std::abort();
}

char* RuntimeHooks::GetAppDataDir()
{
    char* result = nullptr;
    Guarded([&] {
        std::wstring folder;
        // Any failing step leaves result null, as does an exception caught by Guarded.
        if (!qzdcom::Path::GetFolder(qzdcom::Path::FOLDER_COMMON_APP_DATA, true, &folder).IsSuccess())
            return;
        if (!qzdcom::Path::CreateDirectoryTree(folder).IsSuccess())
            return;
        // Length -1 reads the wide text up to its terminator.
        result = Unicode_AllocWithLength(folder.c_str(), -1, STRING_ENCODING_UTF16_LE);
    });
    return result;
}

char* RuntimeHooks::GetAppDataPath(const char* fileName)
{
    char* folder = GetAppDataDir();
    // A null folder passes its failure through; a null fileName returns the folder itself.
    if (!folder || !fileName)
        return folder;
    // Folder D and name f give D\f; the folder string is freed once it is joined.
    char* path = Unicode_Concat(folder, "\\", fileName, nullptr);
    std::free(folder);
    return path;
}

} // namespace qzdclient
