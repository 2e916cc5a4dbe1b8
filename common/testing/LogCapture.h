#pragma once

#include "common/Hooks.h"
#include "common/Log.h"
#include "common/testing/TempDir.h"

#include <windows.h>

#include <string>

namespace qzdcom::testing {

// Starts a log in a temporary folder and keeps what it sends to the debugger
// output, so that a test can see which lines the code under test logged.
// Closes the log and restores the output when it goes. One at a time.
class LogCapture {
public:
    LogCapture() : m_hook(hooks::DebugOutput(), &LogCapture::Capture)
    {
        Text().clear();
        Log_CreateAndInit(m_dir.path(), L"Dariri Dovuzor Desktop", L"tests", L"3.2.0", 1, false);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    ~LogCapture() { Log_Close(); }

    // Everything captured since the log started (or since the last Clear).
    const std::wstring& text() const { return Text(); }
    bool Contains(const std::wstring& piece) const { return Text().find(piece) != std::wstring::npos; }
    void Clear() { Text().clear(); }

private:
    static std::wstring& Text()
    {
        static std::wstring text;
        return text;
    }
    static void WINAPI Capture(const wchar_t* piece) { Text() += piece; }

    TempDir m_dir;
    ScopedHook<hooks::DebugOutputFn> m_hook;
};

} // namespace qzdcom::testing
