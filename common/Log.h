#pragma once

#include "common/Status.h"

#include <windows.h>

#include <cstdarg>
#include <stdexcept>
#include <string>

// One log per module: a program creates its log file; a library loaded into
// it joins that file through the published path. Formats follow the
// Microsoft C runtime: "%ls" takes a wide string, "%S" a narrow one. The
// tag names the calling function. Log calls may come from any thread once
// the log is started; before it starts and after Log_Close they do nothing.
// Every module and process that appends to one file takes the same named
// mutex around each line, so lines never overwrite or split each other.
// Log_Close or a new start while other threads log is safe: a line already
// being written still goes, whole, into the file it started in.

enum LogSeverity : int {
    LOG_TRACE = 0,
    LOG_DEBUG = 1,
    LOG_INFO = 2,
    LOG_WARNING = 3,
    LOG_ERROR = 4,
    LOG_FATAL = 5,
};

// Thrown by LogFatal after the message is written.
class LogFatalError : public std::runtime_error {
public:
    explicit LogFatalError(const std::wstring& message);
    const std::wstring& message() const { return m_message; }

private:
    std::wstring m_message;
};

// Starts this program's log in folder (created with its parents). Returns the
// folder's failure, when no log is started; a file that cannot be opened is
// not reported (messages then reach only the debugger output).
Status Log_CreateAndInit(const std::wstring& folder, const std::wstring& product,
    const std::wstring& component, const std::wstring& version, long build, bool machine);

// Joins the log file whose path the process's creating program published.
// Always succeeds; without a path the module logs to the debugger only.
Status Log_InitExisting(HMODULE module, const std::wstring& product, const std::wstring& component,
    const std::wstring& version, long build, bool machine);

// Ends this module's log. Safe to call when none is started.
void Log_Close();

// The threshold (0 TRACE to 5 FATAL); only while the log is started.
int Log_GetLevel();

void LogTrace(const char* tag, const wchar_t* format, ...);
void LogDebug(const char* tag, const wchar_t* format, ...);
void LogInfo(const char* tag, const wchar_t* format, ...);
void LogWarning(const char* tag, const wchar_t* format, ...);
void LogError(const char* tag, const wchar_t* format, ...);
// Writes the message, then throws it as LogFatalError.
void LogFatal(const char* tag, const wchar_t* format, ...);
void LogAtLevel(const char* tag, int level, const wchar_t* format, ...);
void LogAtLevelV(const char* tag, int level, const wchar_t* format, va_list args);

namespace pipelib {

// The named-pipe library's output hook: one DEBUG line per message.
void PipeLogOutput(const char* text);
// Whether PipeLogOutput would write anything now.
bool PipeLogWanted();

} // namespace pipelib
