#pragma once

#include "common/base/UniqueResource.h"
#include "common/testing/SetupFailure.h"
#include "common/testing/TempDir.h"

#include <windows.h>

#include <string>

namespace qzdcom::testing {

// Runs a program of the build as a child process, its standard output and
// error going to a file, and watches for the message boxes it shows, so
// that a test can check an exit code, the output and a box without anybody
// clicking. Boxes need a display (the test run provides one).
class ChildProgram {
public:
    ChildProgram() = default;
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;
    // A child still running is ended: a failed test must not leave it behind.
    ~ChildProgram()
    {
        if (m_process.valid() && WaitForSingleObject(m_process.get(), 0) == WAIT_TIMEOUT)
            TerminateProcess(m_process.get(), 255);
    }

    // arguments is the command line after the program's quoted path. False
    // when the child could not be started; Error() then says why.
    bool Start(const std::wstring& program, const std::wstring& arguments)
    {
        m_error.clear();
        SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
        const std::wstring outputPath = m_dir / L"output.txt";
        UniqueHandle output(CreateFileW(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
            &inherit, CREATE_ALWAYS, 0, nullptr));
        if (!output.valid())
            return Fail(L"CreateFileW", outputPath);
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nullptr;
        startup.hStdOutput = output.get();
        startup.hStdError = output.get();
        std::wstring commandLine = L"\"" + program + L"\"";
        if (!arguments.empty())
            commandLine += L" " + arguments;
        PROCESS_INFORMATION info = {};
        if (!CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                nullptr, &startup, &info))
            return Fail(L"CreateProcessW", program);
        m_process.reset(info.hProcess);
        UniqueHandle thread(info.hThread);
        m_processId = info.dwProcessId;
        return true;
    }

    // The exit code, or WAIT_TIMEOUT when the child is still running after
    // timeoutMs (it is then ended).
    DWORD Wait(DWORD timeoutMs)
    {
        if (WaitForSingleObject(m_process.get(), timeoutMs) != WAIT_OBJECT_0) {
            TerminateProcess(m_process.get(), 255);
            return WAIT_TIMEOUT;
        }
        DWORD code = 0;
        GetExitCodeProcess(m_process.get(), &code);
        return code;
    }

    // Everything the child wrote so far.
    std::string Output() const
    {
        UniqueHandle file(CreateFileW((m_dir / L"output.txt").c_str(), GENERIC_READ,
            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
        std::string text;
        char buffer[4096];
        DWORD read = 0;
        while (file.valid() && ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0)
            text.append(buffer, read);
        return text;
    }

    // Waits up to timeoutMs for a message box of the child, reads its caption
    // and text, and presses its OK button. False when the child showed none
    // before it ended or the time ran out.
    bool CloseMessageBox(DWORD timeoutMs, std::wstring* caption, std::wstring* text)
    {
        const ULONGLONG deadline = GetTickCount64() + timeoutMs;
        for (;;) {
            BoxSearch search{m_processId, nullptr};
            EnumWindows(FindBox, reinterpret_cast<LPARAM>(&search));
            if (search.found) {
                wchar_t buffer[2048] = {};
                GetWindowTextW(search.found, buffer, 2048);
                *caption = buffer;
                buffer[0] = 0;
                // The static control that holds a message box's text.
                GetDlgItemTextW(search.found, 0xFFFF, buffer, 2048);
                *text = buffer;
                PostMessageW(search.found, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
                return true;
            }
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline)
                return false;
            // Ends early when the child exits without a box.
            const DWORD slice = static_cast<DWORD>(deadline - now < 50 ? deadline - now : 50);
            if (WaitForSingleObject(m_process.get(), slice) == WAIT_OBJECT_0) {
                EnumWindows(FindBox, reinterpret_cast<LPARAM>(&search));
                if (!search.found)
                    return false;
            }
        }
    }

    // Why the last Start failed, e.g. "CreateProcessW(C:\bin\x.exe) failed: 2",
    // for the caller's assertion to print; empty after a Start that succeeded.
    const std::string& Error() const { return m_error; }

    DWORD processId() const { return m_processId; }
    HANDLE process() const { return m_process.get(); }

private:
    struct BoxSearch {
        DWORD processId;
        HWND found;
    };

    // Keeps why Start failed, with GetLastError() of the call just made.
    bool Fail(const wchar_t* call, const std::wstring& subject)
    {
        const DWORD code = GetLastError();
        m_error = SetupFailure(call, subject, code);
        return false;
    }

    static BOOL CALLBACK FindBox(HWND window, LPARAM parameter)
    {
        auto* search = reinterpret_cast<BoxSearch*>(parameter);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t className[64] = {};
        GetClassNameW(window, className, 64);
        if (owner == search->processId && IsWindowVisible(window) && std::wstring(className) == L"#32770") {
            search->found = window;
            return FALSE;
        }
        return TRUE;
    }

    TempDir m_dir;
    UniqueHandle m_process;
    DWORD m_processId = 0;
    std::string m_error;
};

} // namespace qzdcom::testing
