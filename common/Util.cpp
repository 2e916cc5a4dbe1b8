/*
 * Turns Win32 error codes into readable text, starts programs through the shell and waits for
 * them, and answers small system questions such as host name, user domain, pipe names and Windows
 * version. MessageFromTable reads the system's message table, or WinHTTP's when that has nothing,
 * and FillErrorInserts then rewrites the "%n" inserts. Run, RunAndWait and Open all go through
 * RunWith, which calls ShellExecuteExW, may raise the process's window and hands the handle to
 * WaitForExit to turn the wait and exit code into a Status. The OS record is read through hooks,
 * classified by ClassifyVersion and cached once per process by ProcessOsTypeInfo.
 */
#include "common/Util.h"

#include "common/Guard.h"
#include "common/Hooks.h"
#include "common/Log.h"
#include "common/StringUtil.h"
#include "common/base/ObjectNames.h"
#include "common/base/UniqueResource.h"

#include <shellapi.h>

#include <cerrno>
#include <cwchar>
#include <stdexcept>

namespace qzdcom {

namespace {

// FormatMessageW allocates the text itself, language 0 lets the system choose the language, and
// inserts are ignored so that no argument list is read. An unknown code gives empty text.
std::wstring MessageFromTable(DWORD source, HMODULE module, DWORD error)
{
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(source | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        module, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    // The buffer is handed to its owner before the checks, so it is held on every way out, the
    // empty return included.
    UniqueLocal owner(text);
    if (length == 0 || !text)
        return L"";
    std::wstring result(text, length);
    // Cutting at the first carriage return drops the line end and every later line: "Access is
    // denied.\r\n" becomes "Access is denied.".
    const size_t lineEnd = result.find(L'\r');
    if (lineEnd != std::wstring::npos)
        result.resize(lineEnd);
    return result;
}

// What follows an insert whose place is left empty where the blank before
// it would stand alone.
bool EndsPhrase(wchar_t c)
{
    return c == L' ' || c == L'.' || c == L',' || c == L':' || c == L';' || c == L')';
}

// Where the insert that begins with the digit at `start` ends: one or two
// digits, then an optional printf form between "!"s. *number: its number.
size_t InsertEnd(const std::wstring& text, size_t start, int* number)
{
    // Example: in "%12!d! x" with start at the "1", two digits give 12, the "!" at 3 finds its
    // partner at 5, and the result 6 points at the blank. Only two digits are read, so "%123" is
    // insert 12 followed by a literal "3"; a "!" with no closing one stays as text.
    size_t end = start + 1;
    *number = text[start] - L'0';
    if (end < text.size() && text[end] >= L'0' && text[end] <= L'9')
        *number = *number * 10 + (text[end++] - L'0');
    if (end < text.size() && text[end] == L'!') {
        const size_t close = text.find(L'!', end + 1);
        if (close != std::wstring::npos)
            end = close + 1;
    }
    return end;
}

// GetExitCodeProcess reports 259 while the process runs; exitCode starts at this value so that a
// failed query also reads as still running.
constexpr DWORD kStillActive = 259;
constexpr DWORD kExpandBufferChars = 2048;
constexpr ULONG kUserNameChars = 257;

struct WindowSearch {
    DWORD processId;
    HWND window;
};

// EnumWindows callback: TRUE moves on to the next top-level window, FALSE stops at the first one
// owned by the searched process. The guard keeps an exception from crossing the system call and
// then returns FALSE, which ends the search.
BOOL CALLBACK FindProcessWindow(HWND window, LPARAM context)
{
    return GuardValue("qzdcom::Util::Run", FALSE, [&]() -> BOOL {
        auto* search = reinterpret_cast<WindowSearch*>(context);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner != search->processId)
            return TRUE;
        search->window = window;
        return FALSE;
    });
}

void BringProcessToFront(HANDLE process)
{
    WindowSearch search{GetProcessId(process), nullptr};
    if (search.processId == 0)
        return;
    EnumWindows(FindProcessWindow, reinterpret_cast<LPARAM>(&search));
    if (!search.window)
        return;
    // Neither result is checked; the system may refuse the foreground change.
    SetForegroundWindow(search.window);
    SetActiveWindow(search.window);
}

Status WaitForExit(HANDLE process, const std::wstring& file, DWORD waitMs, const Util::ProcessWait& wait)
{
    // A null handle, as when the shell passed a document to a program already running, cannot be
    // waited on and is reported as a creation failure naming the file.
    if (!process)
        return Status::WithArgument(SC_PROCESS_CREATE_ERROR, file);
    // An empty ProcessWait falls back to a plain WaitForSingleObject.
    const DWORD waited = wait ? wait(process, waitMs) : WaitForSingleObject(process, waitMs);
    if (waited == WAIT_TIMEOUT)
        return Status::WithArgument(SC_PROCESS_STILL_RUNNING, file);
    // Any other result, such as WAIT_FAILED or an unexpected value from a custom wait, reports
    // GetLastError as the cause.
    if (waited != WAIT_OBJECT_0)
        return Status::WithError(SC_PROCESS_CREATE_ERROR, GetLastError(), file);
    DWORD exitCode = kStillActive;
    GetExitCodeProcess(process, &exitCode);
    if (exitCode == 0)
        return Status(SC_SUCCESS);
    if (exitCode == kStillActive)
        return Status::WithArgument(SC_PROCESS_STILL_RUNNING, file);
    // Example: exit code 3 is logged and returned as SC_PROCESS_EXITED_WITH_ERROR with "3"; codes
    // above INT_MAX print as negative numbers through the int cast.
    LogError("qzdcom::Util::Run", L"%ls failed, exit code = %d\n", file.c_str(), static_cast<int>(exitCode));
    return Status::WithArguments(SC_PROCESS_EXITED_WITH_ERROR, file, std::to_wstring(static_cast<int>(exitCode)));
}

// The rules are checked in order; the first that matches decides.
bool ClassifyVersion(const OSVERSIONINFOEXW& version, WORD architecture, int serverR2, int32_t* type)
{
    // Example: 64-bit XP reports 5.2 as a workstation on AMD64 and so is XP; 5.2 with a non-zero
    // SM_SERVERR2 value and the Home Server suite bit is Home Server, without the bit Server 2003.
    // Versions before 5.1 or past 6.2 match no rule and return false with *type untouched.
    const DWORD major = version.dwMajorVersion;
    const DWORD minor = version.dwMinorVersion;
    const bool workstation = version.wProductType == VER_NT_WORKSTATION;
    if (major == 5 && minor == 1)
        *type = OS_TYPE_WINDOWS_XP;
    else if (major == 5 && minor == 2 && workstation && architecture == PROCESSOR_ARCHITECTURE_AMD64)
        *type = OS_TYPE_WINDOWS_XP;
    else if (major == 5 && minor == 2 && serverR2 == 0)
        *type = OS_TYPE_WINDOWS_SERVER_2003;
    else if (major == 5 && minor == 2 && (version.wSuiteMask & VER_SUITE_WH_SERVER))
        *type = OS_TYPE_WINDOWS_HOME_SERVER;
    else if (major == 5 && minor == 2)
        *type = OS_TYPE_WINDOWS_SERVER_2003;
    else if (major == 6 && minor == 0 && workstation)
        *type = OS_TYPE_WINDOWS_VISTA;
    else if (major == 6 && (minor == 0 || minor == 1) && !workstation)
        *type = OS_TYPE_WINDOWS_SERVER_2008;
    else if (major == 6 && minor == 1)
        *type = OS_TYPE_WINDOWS_7;
    else if (major == 6 && minor == 2 && !workstation)
        *type = OS_TYPE_WINDOWS_SERVER_2012;
    else if (major == 6 && minor == 2)
        *type = OS_TYPE_WINDOWS_8;
    else
        return false;
    return true;
}

} // namespace

// The lookup ignores inserts, since a text that asks for arguments must not
// be formatted with ones it was not given; they are filled or left out here.
std::wstring Util::FillErrorInserts(const std::wstring& text, const std::wstring& subject)
{
    // Example without a subject: "The file %1 was not found." drops the insert and the blank
    // before it, giving "The file was not found."; "%1 could not be opened." drops the blank after
    // it instead. With subject "a.txt" the first becomes "The file a.txt was not found.".
    std::wstring filled;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != L'%' || i + 1 == text.size()) {
            filled += text[i];
            continue;
        }
        const wchar_t next = text[i + 1];
        // "%0" ends the message, and "%n" and "%r" start a new line, which MessageFromTable would
        // cut off anyway, so the rest is dropped.
        if (next == L'0' || next == L'n' || next == L'r')
            break;
        if (next < L'1' || next > L'9') {
            // "%%", "%.", "%!", "% " and the like stand for the character.
            filled += next;
            ++i;
            continue;
        }
        int number = 0;
        const size_t end = InsertEnd(text, i + 1, &number);
        // i moves to the insert's last character, so the loop continues just past it and whatever
        // follows is copied normally.
        i = end - 1;
        // Only %1 takes the subject, written without regard to what follows; %2 and higher are
        // always left out.
        if (number == 1 && !subject.empty()) {
            filled += subject;
            continue;
        }
        // An insert is alone when it starts the text or follows a blank, and ends the text or
        // meets a phrase-ending character; only then are blanks trimmed. Example: in "(%2)" the
        // "(" before it means the insert simply vanishes, giving "()".
        const bool alone = filled.empty() || filled.back() == L' ';
        if (alone && (end == text.size() || EndsPhrase(text[end]))) {
            while (!filled.empty() && filled.back() == L' ')
                filled.pop_back();
            // At the start there is no blank before the insert to remove, so the blank after it is
            // skipped instead.
            if (filled.empty() && end < text.size() && text[end] == L' ')
                ++i;
        }
    }
    return filled;
}

std::wstring Util::GetErrorText(DWORD error)
{
    return GetErrorText(error, std::wstring());
}

std::wstring Util::GetErrorText(DWORD error, const std::wstring& subject)
{
    std::wstring text = MessageFromTable(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, error);
    // WinHTTP errors are only known while that library is loaded; it is not loaded for this.
    const HMODULE winhttp = text.empty() ? GetModuleHandleW(L"winhttp.dll") : nullptr;
    if (winhttp)
        text = MessageFromTable(FORMAT_MESSAGE_FROM_HMODULE, winhttp, error);
    return FillErrorInserts(text, subject);
}

std::wstring Util::GetLastErrorText()
{
    return GetErrorText(GetLastError());
}

std::wstring Util::FormatErrorCode(DWORD error)
{
    return std::to_wstring(error) + L" (" + GetErrorText(error) + L")";
}

std::wstring Util::FormatLastError()
{
    return FormatErrorCode(GetLastError());
}

Status Util::Run(const std::wstring& file, const std::wstring& parameters, bool synchronous, DWORD waitMs,
    bool bringToFront)
{
    return RunWith(file, parameters, synchronous, waitMs, bringToFront, ProcessWait());
}

Status Util::RunAndWait(const std::wstring& program, const std::wstring& parameters, bool bringToFront,
    DWORD waitMs, const ProcessWait& wait)
{
    return RunWith(program, parameters, true, waitMs, bringToFront, wait);
}

Status Util::RunWith(const std::wstring& file, const std::wstring& parameters, bool synchronous, DWORD waitMs,
    bool bringToFront, const ProcessWait& wait)
{
    // SEE_MASK_NOCLOSEPROCESS asks the shell to return the started process's handle,
    // SEE_MASK_FLAG_NO_UI suppresses error dialogs and SEE_MASK_DOENVSUBST expands environment
    // variables in the file. Without synchronous, SEE_MASK_ASYNCOK lets the shell finish the
    // launch after the call returns.
    SHELLEXECUTEINFOW request = {};
    request.cbSize = sizeof(request);
    request.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_DOENVSUBST | SEE_MASK_NOCLOSEPROCESS;
    if (!synchronous)
        request.fMask |= SEE_MASK_ASYNCOK;
    request.lpVerb = L"open";
    request.lpFile = file.c_str();
    request.lpParameters = parameters.c_str();
    request.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&request))
        return Status::WithError(SC_PROCESS_CREATE_ERROR, GetLastError(), file);
    // A document opened in a running program gives no process handle.
    UniqueHandle process(request.hProcess);
    if (bringToFront && process.valid())
        BringProcessToFront(process.get());
    // A zero wait succeeds without looking at the handle; Open relies on this to return once the
    // shell has accepted the request.
    if (waitMs == 0)
        return Status(SC_SUCCESS);
    return WaitForExit(process.get(), file, waitMs, wait);
}

Status Util::Open(const std::wstring& fileOrUrl, const std::wstring& parameters, bool bringToFront)
{
    return Run(fileOrUrl, parameters, true, 0, bringToFront);
}

Status Util::WriteBuffer(FILE* stream, const void* data, size_t length)
{
    // A zero length succeeds even with a null stream or null data.
    if (length == 0)
        return Status(SC_SUCCESS);
    if (!stream || !data) {
        LogError("qzdcom::Util::WriteBuffer", L"No stream or no data for %d bytes\n", static_cast<int>(length));
        return Status(SC_FILE_WRITE_ERROR);
    }
    // With an element size of 1, fwrite's count is the number of bytes written, and the C
    // runtime's errno describes a short write.
    const size_t written = fwrite(data, 1, length, stream);
    if (written < length) {
        LogError("qzdcom::Util::WriteBuffer", L"Failed to write %d bytes to buffer %p: %ls\n", static_cast<int>(length),
            data, _wcserror(errno));
        return Status(SC_FILE_WRITE_ERROR);
    }
    return Status(SC_SUCCESS);
}

uint32_t Util::UnixTimeNow()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // FILETIME counts 100-nanosecond ticks; dividing by 10,000,000 gives seconds, and 11644473600
    // is the number of seconds between the FILETIME epoch and the Unix epoch.
    const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return static_cast<uint32_t>(ticks / 10000000ull - 11644473600ull);
}

Status Util::GetQyxPipeName(std::wstring* name)
{
    wchar_t user[kUserNameChars];
    ULONG size = kUserNameChars;
    if (!hooks::UserNameEx()(NameSamCompatible, user, &size))
        return Status(SC_PIPE_NAME_ERROR, GetLastError());
    std::wstring account(user, wcsnlen(user, kUserNameChars));
    // A pipe name may not contain a backslash, so DOMAIN\User becomes DOMAIN-User before the whole
    // name is lower-cased.
    for (auto& c : account) {
        if (c == L'\\')
            c = L'-';
    }
    *name = StringUtil::ToLower(names::kUserPipePrefix + account);
    return Status(SC_SUCCESS);
}

Status Util::GetAppVHelperPipeName(std::wstring* name)
{
    *name = names::kAppVHelperPipe;
    return Status(SC_SUCCESS);
}

std::wstring Util::ExpandEnvironmentVariables(const std::wstring& text)
{
    std::vector<wchar_t> buffer(kExpandBufferChars, L'\0');
    // The return value counts the terminating null; when it exceeds the buffer, the buffer does
    // not hold the result.
    DWORD needed = ExpandEnvironmentStringsW(text.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    // A long expansion is done again in a buffer of its size rather than cut.
    if (needed > buffer.size()) {
        buffer.assign(needed, L'\0');
        needed = ExpandEnvironmentStringsW(text.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
        // The environment can change between the calls; if the second result still does not fit,
        // or the call fails, the input comes back unchanged.
        if (needed == 0 || needed > buffer.size())
            return text;
    }
    if (needed == 0)
        return text;
    // The length is taken up to the null the call wrote, not from needed, which also counts that
    // null.
    return std::wstring(buffer.data(), wcsnlen(buffer.data(), buffer.size()));
}

int Util::HexDigitValue(wchar_t digit)
{
    if (digit >= L'0' && digit <= L'9')
        return digit - L'0';
    // towupper lets "a" to "f" through as well, so "ff" and "FF" decode alike.
    const wchar_t upper = static_cast<wchar_t>(towupper(digit));
    if (upper >= L'A' && upper <= L'F')
        return upper - L'A' + 10;
    throw std::runtime_error("Invalid hex character");
}

std::vector<uint8_t> Util::HexDecode(const std::wstring& text)
{
    // Example: "0aFF" gives {0x0A, 0xFF}; "0aF" throws before any digit is read, and a bad digit
    // throws partway with no partial result returned.
    if (text.size() % 2 != 0)
        throw std::runtime_error("Expected even length for encoded string");
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(HexDigitValue(text[i]) * 16 + HexDigitValue(text[i + 1])));
    return bytes;
}

std::string Util::BytesToString(const std::vector<uint8_t>& bytes)
{
    // Each byte becomes one char with no encoding conversion; zero bytes stay inside the string.
    return std::string(bytes.begin(), bytes.end());
}

std::wstring Util::GetHostName()
{
    wchar_t name[MAX_PATH];
    DWORD size = MAX_PATH;
    // On success size holds the characters written without the terminating null; a failure is
    // reported through the standard-output hook, not the log.
    if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name, &size)) {
        hooks::StandardOutput()(StringUtil::Format(L"GetComputerNameEx failed, error %d\n",
            static_cast<int>(GetLastError())).c_str());
        return L"";
    }
    return std::wstring(name, size);
}

std::wstring Util::GetUserDnsDomain()
{
    ULONG size = 0;
    // The first call, without a buffer, only learns the size; 0 means it could not be read. The
    // second call gets one character more than asked for.
    hooks::UserNameEx()(NameDnsDomain, nullptr, &size);
    if (size == 0)
        return L"";
    std::vector<wchar_t> buffer(size + 1, L'\0');
    ULONG read = size + 1;
    if (!hooks::UserNameEx()(NameDnsDomain, buffer.data(), &read))
        return L"";
    const std::wstring name(buffer.data(), wcsnlen(buffer.data(), buffer.size()));
    const std::vector<std::wstring> parts = StringUtil::Split(name, L'\\');
    // Split drops a trailing empty piece, which here would mean a third part.
    if (parts.size() != 2 || (!name.empty() && name.back() == L'\\'))
        return L"";
    return parts[0];
}

std::wstring Util::GetUserAgent()
{
    // Built once, on the first call; the static's initialisation is thread-safe and each caller
    // gets a copy.
    static const std::wstring agent = std::wstring(L"vazezev/agent/") + L"3.2";
    return agent;
}

HANDLE Util::CreateSingleInstanceEvent()
{
    // Only ERROR_ALREADY_EXISTS tells an opened event from a new one; clear any older error first.
    SetLastError(ERROR_SUCCESS);
    // Auto-reset, not signalled, default security. When the event already existed, the opened
    // handle is released on return and null comes back; release() hands a new one to the caller.
    UniqueHandle event(CreateEventW(nullptr, FALSE, FALSE, names::kSingleInstanceEvent));
    if (!event.valid() || GetLastError() != ERROR_SUCCESS)
        return nullptr;
    return event.release();
}

std::wstring Util::NormalizeServerUrl(const std::wstring& url)
{
    if (url.empty())
        return url;
    const std::wstring lower = StringUtil::ToLower(url);
    if (StringUtil::StartsWith(lower, L"http://", false) || StringUtil::StartsWith(lower, L"https://", false))
        return lower;
    return L"https://" + lower;
}

void OsTypeFromVersion(OsTypeInfo* info)
{
    OSVERSIONINFOEXW version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    // When the version cannot be read, nothing in info changes.
    if (!hooks::VersionEx()(&version))
        return;
    SYSTEM_INFO system = {};
    hooks::SystemInfo()(&system);
    info->major = static_cast<int32_t>(version.dwMajorVersion);
    info->minor = static_cast<int32_t>(version.dwMinorVersion);
    // type starts from the caller's value, so a version ClassifyVersion does not know keeps it.
    int32_t type = info->type;
    if (ClassifyVersion(version, system.wProcessorArchitecture, hooks::SystemMetrics()(SM_SERVERR2), &type))
        info->type = type;
}

const OsTypeInfo& ProcessOsTypeInfo()
{
    // Filled on first use rather than by a static constructor, which in a
    // plug-in DLL would run user32 calls under the loader lock.
    static const OsTypeInfo info = [] {
        // Zeroed first, so an unknown version leaves type 0, OS_TYPE_WINDOWS_8, and an unreadable
        // one also leaves major and minor 0. The static is initialised once even when several
        // threads call together.
        OsTypeInfo filled = {};
        OsTypeFromVersion(&filled);
        return filled;
    }();
    return info;
}

} // namespace qzdcom
