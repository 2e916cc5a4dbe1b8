#pragma once

#include "pkgplugin/Status.h"

#include <cstdarg>
#include <stdexcept>
#include <string>

namespace hlvqyxcom {

enum LogLevel {
    LOG_TRACE = 0,
    LOG_DEBUG = 1,
    LOG_INFO = 2,
    LOG_WARNING = 3,
    LOG_ERROR = 4,
    LOG_FATAL = 5,
};

// Thrown by LogFatal after its line is written.
class LogFatalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The older plug-in's narrow-text log: one file per start, "NAME-DATE-TIME.log"
// in folder, of which the 9 newest older ones are kept. Lines are formatted
// in the "English" locale's numerics and code page without touching the
// process's C locale, which belongs to the host program. Any thread.
Status Log_Init(const std::wstring& folder, const std::wstring& name);
void Log_Close();
// The threshold: 5 - "LogLevel" of the predecessor's user key, INFO without one.
int Log_ReadLogLevel();
int Log_GetThreshold();

// tag: the calling function's name; format: the C runtime's narrow dialect (%ls for wide text).
void LogTrace(const char* tag, const char* format, ...);
void LogDebug(const char* tag, const char* format, ...);
void LogInfo(const char* tag, const char* format, ...);
void LogWarning(const char* tag, const char* format, ...);
void LogError(const char* tag, const char* format, ...);
void LogFatal(const char* tag, const char* format, ...);
void LogV(int level, const char* tag, const char* format, va_list args);
void Log_WriteRaw(const char* text);

// The message formatted whole, however long. A wide argument that the
// log's code page cannot hold gives false and a stand-in text rather than
// an ever larger buffer.
bool Log_Format(std::string* text, const char* format, va_list args);

// The current time or date in the system's default locale with the picture.
std::string Log_GetTimeString(const char* picture);
std::string Log_GetDateString(const char* picture);

} // namespace hlvqyxcom
