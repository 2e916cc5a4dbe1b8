#pragma once

#include "common/base/UniqueResource.h"
#include "common/testing/SetupFailure.h"

#include <windows.h>

#include <string>

namespace qzdcom::testing {

struct ChildResult {
    bool started = false;
    bool ended = false;  // within the time allowed
    DWORD exitCode = 0;
    std::string output;  // standard output and error, as written
    std::string error;   // why it was not started ("CreateProcessW(...) failed: 2"), for the assertion to print
};

// Runs a program with the given command line (and working folder, when not
// empty) and collects what it writes until it ends or timeoutMs passes.
inline ChildResult RunChild(std::wstring commandLine, const std::wstring& folder = L"", DWORD timeoutMs = 30000)
{
    ChildResult result;
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    UniqueHandle readEnd;
    UniqueHandle writeEnd;
    if (!CreatePipe(readEnd.receive(), writeEnd.receive(), &inherit, 0)) {
        const DWORD code = GetLastError();
        result.error = SetupFailure(L"CreatePipe", L"", code);
        return result;
    }
    SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd.get();
    startup.hStdError = writeEnd.get();
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
            folder.empty() ? nullptr : folder.c_str(), &startup, &process)) {
        const DWORD code = GetLastError();
        result.error = SetupFailure(L"CreateProcessW", commandLine, code);
        return result;
    }
    result.started = true;
    UniqueHandle processHandle(process.hProcess);
    UniqueHandle threadHandle(process.hThread);
    writeEnd.reset();
    // The pipe ends when the child and everything that inherited it are gone.
    char buffer[512];
    DWORD read = 0;
    while (ReadFile(readEnd.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0)
        result.output.append(buffer, read);
    result.ended = WaitForSingleObject(processHandle.get(), timeoutMs) == WAIT_OBJECT_0;
    GetExitCodeProcess(processHandle.get(), &result.exitCode);
    return result;
}

} // namespace qzdcom::testing
