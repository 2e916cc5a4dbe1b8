/*
 * Writes the plug-in's narrow-text log. Each call checks its level against a threshold that
 * Log_Init reads from the registry, formats the message in a private locale, and adds date, time,
 * level, process and thread ids and a tag. The line is then appended, under one SRW lock, to a
 * single open file. Log_Init prunes older files and swaps in a new file; before it, or after
 * Log_Close, lines are dropped. LogFatal writes its line and then throws.
 */
#include "pkgplugin/Log.h"

#include "common/base/ProductIdentity.h"
#include "pkgplugin/Path.h"
#include "pkgplugin/Registry.h"

#include <windows.h>
#include <locale.h>
#include <share.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

namespace hlvqyxcom {

namespace {

constexpr size_t kFirstBufferBytes = 256;
// With nine older files left, the folder holds ten once the new one opens.
constexpr size_t kKeptOlderFiles = 9;
constexpr const char* kLevelNames[] = {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "FATAL"};

SRWLOCK g_lock = SRWLOCK_INIT;
FILE* g_file = nullptr;
// INFO until Log_Init reads the registry.
int g_threshold = LOG_INFO;

// Made once and never freed: lines may still be written while the DLL unloads.
_locale_t LogLocale()
{
    static const _locale_t locale = _create_locale(LC_ALL, "English");
    return locale;
}

void WriteLine(int level, const char* tag, const std::string& text)
{
    const std::string date = Log_GetDateString("yyyy-MM-dd");
    const std::string time = Log_GetTimeString("HH:mm:ss");
    char prefix[128];
    // %04lu pads the ids to four digits: process 812 and thread 40 give "[0812.0040]".
    _snprintf_s(prefix, sizeof(prefix), _TRUNCATE, "%s %s [%s] [%04lu.%04lu] ", date.c_str(), time.c_str(),
        kLevelNames[level], static_cast<unsigned long>(GetCurrentProcessId()),
        static_cast<unsigned long>(GetCurrentThreadId()));
    // No newline is added, so each format string must supply its own.
    const std::string line = std::string(prefix) + "[" + (tag ? tag : "") + "] " + text;
    // Only the write is under the lock, so lines from different threads never interleave; fflush
    // keeps the file current should the process end abruptly.
    AcquireSRWLockExclusive(&g_lock);
    if (g_file) {
        fputs(line.c_str(), g_file);
        fflush(g_file);
    }
    ReleaseSRWLockExclusive(&g_lock);
}

std::string FormatWithPicture(bool time, const char* picture)
{
    char buffer[16] = {};
    // The 16-character buffer fits pictures such as "yyyy-MM-dd" plus the terminator; longer
    // output makes the call fail and the result empty.
    const int length = time ? GetTimeFormatA(LOCALE_SYSTEM_DEFAULT, 0, nullptr, picture, buffer, sizeof(buffer))
                            : GetDateFormatA(LOCALE_SYSTEM_DEFAULT, 0, nullptr, picture, buffer, sizeof(buffer));
    return length > 0 ? std::string(buffer) : std::string();
}

} // namespace

bool Log_Format(std::string* text, const char* format, va_list args)
{
    std::vector<char> buffer(kFirstBufferBytes);
    for (;;) {
        va_list copy;
        va_copy(copy, args);
        const int written = _vsnprintf_l(buffer.data(), buffer.size(), format, LogLocale(), copy);
        va_end(copy);
        // _vsnprintf_l gives -1 on truncation and writes no terminator when the text exactly fills
        // the buffer, so only a count below the size means the text is whole.
        if (written >= 0 && static_cast<size_t>(written) < buffer.size()) {
            text->assign(buffer.data(), static_cast<size_t>(written));
            return true;
        }
        // -1 means either a short buffer or an argument the code page cannot
        // hold; only the first is helped by a larger buffer.
        va_copy(copy, args);
        const int needed = _vscprintf_l(format, LogLocale(), copy);
        va_end(copy);
        if (needed < 0) {
            *text = std::string("(text not representable in the log) ") + format;
            return false;
        }
        // The buffer at least doubles: 600 needed characters with 256 bytes gives max(512, 601) =
        // 601.
        buffer.resize(std::max(buffer.size() * 2, static_cast<size_t>(needed) + 1));
    }
}

std::string Log_GetTimeString(const char* picture)
{
    return FormatWithPicture(true, picture);
}

std::string Log_GetDateString(const char* picture)
{
    return FormatWithPicture(false, picture);
}

int Log_ReadLogLevel()
{
    const Registry key(HKEY_CURRENT_USER, qzdcom::product::kPredecessorKeyPath);
    DWORD level = 0;
    if (!key.GetDword(L"LogLevel", &level).IsSuccess() || level > 5)
        return LOG_INFO;
    // LogLevel 0 makes FATAL the threshold and 5 makes it TRACE; a missing value, or one above 5,
    // gives INFO.
    return 5 - static_cast<int>(level);
}

int Log_GetThreshold()
{
    return g_threshold;
}

Status Log_Init(const std::wstring& folder, const std::wstring& name)
{
    std::vector<std::wstring> names;
    const Status listed = Path::ListDirectory(folder, name + L"*.log", true, &names);
    if (!listed.IsSuccess())
        return listed;
    // The names carry the date and time, so the oldest sort first.
    size_t kept = names.size();
    // With twelve old files, names 0 to 2 are deleted, leaving nine; a failed delete is not
    // reported.
    for (size_t i = 0; kept > kKeptOlderFiles; ++i, --kept)
        DeleteFileW(Path::Join(folder, names[i]).c_str());

    wchar_t fileName[MAX_PATH] = {};
    // %S takes the narrow date and time strings; the time uses dashes because colons cannot appear
    // in file names.
    _snwprintf_s(fileName, MAX_PATH, _TRUNCATE, L"%s-%S-%S.log", name.c_str(),
        Log_GetDateString("yyyy-MM-dd").c_str(), Log_GetTimeString("HH-mm-ss").c_str());
    const std::wstring path = Path::Join(folder, fileName);
    g_threshold = Log_ReadLogLevel();
    // "w+" truncates, and _SH_DENYNO lets other processes open the file while it is being written.
    FILE* file = _wfsopen(path.c_str(), L"w+", _SH_DENYNO);
    if (!file) {
        wchar_t message[256] = {};
        _wcserror_s(message, 256, errno);
        return Status(SC_FILE_WRITE_ERROR, std::wstring(message));
    }
    AcquireSRWLockExclusive(&g_lock);
    // A repeated Log_Init replaces the earlier file, closing it under the lock.
    if (g_file)
        fclose(g_file);
    g_file = file;
    ReleaseSRWLockExclusive(&g_lock);
    return Status::Success();
}

void Log_Close()
{
    AcquireSRWLockExclusive(&g_lock);
    if (g_file) {
        fflush(g_file);
        fclose(g_file);
        g_file = nullptr;
    }
    ReleaseSRWLockExclusive(&g_lock);
}

void LogV(int level, const char* tag, const char* format, va_list args)
{
    // A line is written only if its level is at least the threshold.
    if (level < LOG_TRACE || level > LOG_FATAL || g_threshold > level)
        return;
    std::string text;
    Log_Format(&text, format, args);
    WriteLine(level, tag, text);
}

void Log_WriteRaw(const char* text)
{
    AcquireSRWLockExclusive(&g_lock);
    // Written exactly as given: no prefix, no newline and no threshold check.
    if (g_file && text) {
        fputs(text, g_file);
        fflush(g_file);
    }
    ReleaseSRWLockExclusive(&g_lock);
}

void LogTrace(const char* tag, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogV(LOG_TRACE, tag, format, args);
    va_end(args);
}

void LogDebug(const char* tag, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogV(LOG_DEBUG, tag, format, args);
    va_end(args);
}

void LogInfo(const char* tag, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogV(LOG_INFO, tag, format, args);
    va_end(args);
}

void LogWarning(const char* tag, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogV(LOG_WARNING, tag, format, args);
    va_end(args);
}

void LogError(const char* tag, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogV(LOG_ERROR, tag, format, args);
    va_end(args);
}

void LogFatal(const char* tag, const char* format, ...)
{
    std::string text;
    va_list args;
    va_start(args, format);
    va_list copy;
    // LogV consumes its va_list, so the exception's text is formatted from a separate copy.
    va_copy(copy, args);
    Log_Format(&text, format, copy);
    va_end(copy);
    LogV(LOG_FATAL, tag, format, args);
    va_end(args);
    throw LogFatalError(text);
}

} // namespace hlvqyxcom
