#pragma once

#include "common/Status.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace qzdcom {

// Process and system helpers. Stateless but for the user-agent text; any thread.
class Util {
public:
    // The system's text for a Win32 error, else WinHTTP's while that library
    // is loaded, cut before its line end; empty when neither knows it. The
    // text's inserts ("%1") are left out.
    static std::wstring GetErrorText(DWORD error);
    // The same, with insert %1 filled with the subject, the file, program or
    // address the error is about (left out when empty); other inserts are
    // left out.
    static std::wstring GetErrorText(DWORD error, const std::wstring& subject);
    // A system text as FormatMessage gives it with its inserts ignored, as a
    // user reads it: %1 filled with the subject, every other insert (and %1
    // without a subject) left out with the blank that would stand alone
    // before it, "%%", "%.", "%!", "% " (any other character after "%") as
    // that character, and the text ended at "%0", "%n" or "%r".
    static std::wstring FillErrorInserts(const std::wstring& text, const std::wstring& subject);
    static std::wstring GetLastErrorText();
    // "5 (Access is denied.)"
    static std::wstring FormatErrorCode(DWORD error);
    static std::wstring FormatLastError();

    // Starts a program or opens a document through the shell ("open", no
    // error boxes, environment variables in the file expanded). With waitMs
    // (INFINITE for no limit) waits for the process: exit code 0 is success,
    // another code SC_PROCESS_EXITED_WITH_ERROR, still running (or exit code
    // 259) SC_PROCESS_STILL_RUNNING. Without a wait, success once started. A
    // process that outlives the wait is left running. A failure's text names
    // the file, and the exit code when there is one.
    static Status Run(const std::wstring& file, const std::wstring& parameters, bool synchronous, DWORD waitMs,
        bool bringToFront);
    // How RunAndWait waits for the process: WaitForSingleObject's results
    // (WAIT_OBJECT_0 once it ended, WAIT_TIMEOUT when the wait gave up).
    using ProcessWait = std::function<DWORD(HANDLE process, DWORD waitMs)>;
    // Run, synchronously with the shell, waiting up to waitMs through wait
    // (a plain wait when empty); the results are Run's.
    static Status RunAndWait(const std::wstring& program, const std::wstring& parameters, bool bringToFront,
        DWORD waitMs, const ProcessWait& wait = ProcessWait());
    // Run without waiting, synchronously with the shell.
    static Status Open(const std::wstring& fileOrUrl, const std::wstring& parameters, bool bringToFront);
    // One fwrite of length bytes; SC_FILE_WRITE_ERROR (logged) when short or
    // when there is no stream or no data.
    static Status WriteBuffer(FILE* stream, const void* data, size_t length);
    static uint32_t UnixTimeNow();

    // The tray client's per-user pipe, "\\.\pipe\roz-qyx-" and the lower-cased
    // DOMAIN-user. SC_PIPE_NAME_ERROR with the Windows error when the name
    // cannot be read; *name is then untouched.
    static Status GetQyxPipeName(std::wstring* name);
    static Status GetAppVHelperPipeName(std::wstring* name);

    // Expands %VARIABLE% references; unknown ones stay as written.
    static std::wstring ExpandEnvironmentVariables(const std::wstring& text);
    // Two digits per byte, either case. Throws std::runtime_error with
    // "Expected even length for encoded string" or "Invalid hex character".
    static std::vector<uint8_t> HexDecode(const std::wstring& text);
    // 0-15; throws std::runtime_error("Invalid hex character") for anything else.
    static int HexDigitValue(wchar_t digit);
    static std::string BytesToString(const std::vector<uint8_t>& bytes);

    // The physical DNS host name; empty on failure.
    static std::wstring GetHostName();
    // The user's DNS domain as the system spells it; empty outside a domain.
    static std::wstring GetUserDnsDomain();
    static std::wstring GetUserAgent();

    // The tray client's single-instance lock, Local\ZovClientStarted: the
    // new event's handle, owned by the caller; null when another holder has
    // it already or it cannot be created.
    static HANDLE CreateSingleInstanceEvent();

    // Lower-cases a typed server address and puts "https://" in front when it
    // starts with neither "http://" nor "https://".
    static std::wstring NormalizeServerUrl(const std::wstring& url);

private:
    static Status RunWith(const std::wstring& file, const std::wstring& parameters, bool synchronous, DWORD waitMs,
        bool bringToFront, const ProcessWait& wait);
};

enum OsType : int32_t {
    OS_TYPE_WINDOWS_8 = 0,
    OS_TYPE_WINDOWS_SERVER_2012 = 1,
    OS_TYPE_WINDOWS_7 = 2,
    OS_TYPE_WINDOWS_VISTA = 3,
    OS_TYPE_WINDOWS_SERVER_2008 = 4,
    OS_TYPE_WINDOWS_SERVER_2003 = 5,
    OS_TYPE_WINDOWS_HOME_SERVER = 6,
    OS_TYPE_WINDOWS_XP = 7,
};

struct OsTypeInfo {
    int32_t type;
    int32_t major;
    int32_t minor;
};

// Classifies the running Windows. major and minor are always stored; a
// version no rule knows leaves type as it was.
void OsTypeFromVersion(OsTypeInfo* info);

// The process's record, filled on the first call (from any thread) and only
// read afterwards. Not from DllMain: filling it calls user32.
const OsTypeInfo& ProcessOsTypeInfo();

} // namespace qzdcom
