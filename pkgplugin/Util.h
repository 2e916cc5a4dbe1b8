#pragma once

#include "pkgplugin/Status.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace hlvqyxcom {

class Util {
public:
    // The system's text of the error up to its first line end.
    static std::wstring GetErrorText(DWORD error);
    static std::wstring GetLastErrorText();
    // "CODE (TEXT)".
    static std::wstring FormatErrorCode(DWORD error);
    static std::wstring FormatLastError();
    // The tray client's per-user pipe: "\\.\pipe\roz-qyx-" and the
    // DOMAIN-user name, lower-cased. SC_PIPE_NAME_ERROR when the user name
    // cannot be had.
    static Status GetQyxPipeName(std::wstring* name);
    // The caller owns *process on success.
    static Status StartProcess(const std::wstring& commandLine, HANDLE* process);
    // Starts the program and looks at its exit code up to polls times, every intervalMs.
    static Status RunAndWait(const std::wstring& commandLine, int polls, DWORD intervalMs);
    static Status WriteBuffer(FILE* stream, const void* data, size_t length);
    static uint32_t UnixTimeNow();
    static std::string Base64Encode(const std::string& bytes);
    static std::wstring ExpandEnvironmentVariables(const std::wstring& text);
};

} // namespace hlvqyxcom
