/*
 * Windows helpers for the older plug-in library: system error texts, the tray client's per-user
 * pipe name, starting a process and polling for its end, writing to a file stream, the current
 * Unix time, Base64 encoding and expanding environment strings. Failures are returned as Status
 * values, carrying the Windows error when there is one; the text helpers return an empty string
 * instead.
 */
#include "pkgplugin/Util.h"

#include "common/base/ObjectNames.h"
#include "common/base/UniqueResource.h"
#include "pkgplugin/StringUtil.h"

#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
#include <security.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace hlvqyxcom {

namespace {

constexpr ULONG kUserNameChars = 257;

} // namespace

std::wstring Util::GetErrorText(DWORD error)
{
    wchar_t* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER, the system allocates the text and writes its address
    // through the pointer passed as the buffer argument.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER
            | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // Taken before the checks so that every return path leaves the buffer to the owner.
    const qzdcom::UniqueLocal owner(text);
    if (length == 0 || !text)
        return std::wstring();
    const std::wstring message(text, length);
    // System messages end in "\r\n"; the text is cut at the first carriage return.
    return message.substr(0, message.find(L'\r'));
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

Status Util::GetQyxPipeName(std::wstring* name)
{
    wchar_t user[kUserNameChars] = {};
    ULONG size = kUserNameChars;
    if (!GetUserNameExW(NameSamCompatible, user, &size))
        return Status(SC_PIPE_NAME_ERROR, GetLastError());
    // Bounded by the array, so a result without a terminating NUL still ends inside it.
    std::wstring account(user, wcsnlen(user, kUserNameChars));
    // "DOMAIN\User" becomes "DOMAIN-User", then the whole name is lower-cased after the prefix is
    // added.
    for (wchar_t& c : account) {
        if (c == L'\\')
            c = L'-';
    }
    *name = StringUtil::ToLower(qzdcom::names::kUserPipePrefix + account);
    return Status::Success();
}

Status Util::StartProcess(const std::wstring& commandLine, HANDLE* process)
{
    // CreateProcessW may write into its command-line argument, so it gets a writable, NUL-ended
    // copy.
    std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
    writable.push_back(L'\0');
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return Status(SC_PROCESS_CREATE_ERROR, GetLastError());
    // The thread handle is not needed and goes to an owner; only the process handle reaches the
    // caller.
    const qzdcom::UniqueHandle thread(info.hThread);
    *process = info.hProcess;
    return Status::Success();
}

Status Util::RunAndWait(const std::wstring& commandLine, int polls, DWORD intervalMs)
{
    HANDLE started = nullptr;
    const Status status = StartProcess(commandLine, &started);
    if (!status.IsSuccess())
        return status;
    const qzdcom::UniqueHandle process(started);
    // Everything up to the first space is used only to name the program in the error text.
    const std::wstring program = commandLine.substr(0, commandLine.find(L' '));
    DWORD code = STILL_ACTIVE;
    for (int poll = 0; poll < polls; ++poll) {
        // The wait ends early when the program does, so a short run costs no whole interval.
        WaitForSingleObject(process.get(), intervalMs);
        // A failed exit-code query also stops polling and leaves code unchanged.
        if (!GetExitCodeProcess(process.get(), &code) || code != STILL_ACTIVE)
            break;
    }
    if (code == 0)
        return Status::Success();
    // Reached when polls is 0 or every poll found the program running; the program is left
    // running.
    if (code == STILL_ACTIVE)
        return Status(SC_PROCESS_STILL_RUNNING);
    // The exit code is printed as a signed int, so large codes can appear negative.
    return Status::Format(SC_PROCESS_EXITED_WITH_ERROR, L"%ls failed, exit code = %d\n", program.c_str(),
        static_cast<int>(code));
}

Status Util::WriteBuffer(FILE* stream, const void* data, size_t length)
{
    if (length == 0)
        return Status::Success();
    // The message comes from errno, which fwrite is expected to set when it fails.
    if (fwrite(data, 1, length, stream) != length)
        return Status(SC_FILE_WRITE_ERROR, StringUtil::Utf8ToWide(strerror(errno)));
    return Status::Success();
}

uint32_t Util::UnixTimeNow()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks;
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    // FILETIME counts 100-nanosecond ticks, so dividing by ten million gives seconds.
    constexpr uint64_t kTicksPerSecond = 10000000ULL;
    // Seconds between the FILETIME epoch and the Unix epoch.
    constexpr uint64_t kEpochSeconds = 11644473600ULL;
    return static_cast<uint32_t>(ticks.QuadPart / kTicksPerSecond - kEpochSeconds);
}

std::string Util::Base64Encode(const std::string& bytes)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Every started group of 3 bytes yields 4 characters, so 4 bytes reserve 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t left = bytes.size() - i;
        uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
        if (left > 1)
            group |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (left > 2)
            group |= static_cast<uint8_t>(bytes[i + 2]);
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        // Missing bytes become '='. A single "M" encodes as "TQ==", and two bytes give three
        // characters and one '='.
        out += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
        out += left > 2 ? kAlphabet[group & 63] : '=';
    }
    return out;
}

std::wstring Util::ExpandEnvironmentVariables(const std::wstring& text)
{
    wchar_t expanded[MAX_PATH] = {};
    const DWORD length = ExpandEnvironmentStringsW(text.c_str(), expanded, MAX_PATH);
    // The returned length counts the NUL. A value above MAX_PATH is the size that would have been
    // needed, so text that does not fit gives an empty string.
    return length > 0 && length <= MAX_PATH ? std::wstring(expanded) : std::wstring();
}

} // namespace hlvqyxcom
