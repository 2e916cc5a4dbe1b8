#pragma once

#include <cstdarg>

namespace qzdclient {

// The tray client's side of the runtime library's host hooks. The library
// never logs or ends the program itself: its Panic, Warning and Log reports
// go into this program's log (common/Log.h) at ERROR, WARNING and INFO, and
// a Panic ends the process with exit code -1 after its line. The hooks keep
// no state and take no lock, so they may run on any thread (in practice the
// update poll thread and its socket-watch threads).
class RuntimeHooks {
public:
    // Installs the hooks into the runtime library. Call once at start-up,
    // after the log is started and before anything else of the library.
    static void Install();

    // Texts longer than 1023 bytes are cut at a UTF-8 character boundary.
    [[noreturn]] static void Panic(const char* format, va_list args);
    static void Warning(const char* format, va_list args);
    static void Log(const char* format, va_list args);
    static void LogV(int routing, const char* format, va_list args);

    static bool ConfigGetBool(bool defaultValue, const char* name);
    static int ConfigGetLong(int defaultValue, const char* name);
    static int ConfigGetInt(int defaultValue, const char* name);
    // A new copy of the default on the C heap (the caller frees it); null for null.
    static char* PreferenceGetString(const char* defaultValue, const char* name);
    static void MsgAppend(const char* format, va_list args);
    static unsigned MsgQuestion(const char** buttons, unsigned defaultButton, const char* format,
        va_list args);
    static int StdErrPrintf(const char* format, va_list args);
    static void NoOp();
    static void NoOpBool(bool value);
    static void NoOpInt(int value);
    // Logs the calling thread's stack, one Log line per frame.
    static void Backtrace(int ignored);
    // One frame's line, cut to 508 bytes and ended with a line feed, to Log.
    static void BacktraceLine(void* clientData, const char* format, va_list args);
    [[noreturn]] static void Exit(int code);
    // The common application-data folder of the product, created when
    // missing, as a new UTF-8 string on the C heap; null on failure.
    static char* GetAppDataDir();
    // That folder joined with fileName (the folder itself for null); null on failure.
    static char* GetAppDataPath(const char* fileName);
};

} // namespace qzdclient
