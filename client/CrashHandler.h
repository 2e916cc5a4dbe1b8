#pragma once

#include <windows.h>

#include <cstddef>

namespace qzdclient {

// The process-wide crash handling of the tray program: a crash of any thread
// (an unhandled structured exception, or a C++ exception that nobody catches)
// writes a mini-dump into the log folder and tells the user where it is.

// Installs TopLevelExceptionFilter as the unhandled-exception filter and a
// terminate handler that hands uncaught C++ exceptions to the same filter.
void InstallCrashHandlers();

// Writes the dump, shows the error box (through the message-box hook) and
// returns EXCEPTION_CONTINUE_SEARCH, so that the system ends the process.
// A second thread that crashes meanwhile waits for the first; a fault inside
// the report itself ends the process at once with the first crash's code.
LONG WINAPI TopLevelExceptionFilter(EXCEPTION_POINTERS* pointers);

// One mini-dump of this process into path (replaced when it exists);
// exception information only when pointers is given. False when dbghelp,
// the file or the dump fails; the file is then removed. The writer runs
// under the runtime library's dbghelp lock as a crash report: it waits for
// the lock a bounded time, then writes without it.
bool WriteCrashDump(EXCEPTION_POINTERS* pointers, const wchar_t* path);

// "<folder>\Dariri\Dovuzor Desktop\rev-evodize-rivudi_<major>-<minor>-<patch>-<build>_<date>_<time>.dmp"
// into buffer; false, with buffer emptied, when the path does not fit in
// capacity characters (NUL included).
bool FormatCrashDumpPath(const wchar_t* localAppData, const SYSTEMTIME& utc, wchar_t* buffer, size_t capacity);

namespace crashhooks {

// The user's local application-data folder (current value) into a buffer of
// MAX_PATH characters; false when the shell cannot tell. Tests point the
// dump elsewhere.
using LocalAppDataFn = bool (*)(wchar_t* buffer);
LocalAppDataFn& LocalAppData();

// Writes the mini-dump into the open file (dbghelp's writer); tests make it
// fail or fault.
using WriteDumpFn = bool (*)(EXCEPTION_POINTERS* pointers, HANDLE file);
WriteDumpFn& WriteDump();

} // namespace crashhooks

} // namespace qzdclient
