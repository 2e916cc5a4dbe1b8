#pragma once

#include "common/CriticalSection.h"
#include "common/Hooks.h"
#include "common/Log.h"
#include "common/UniqueResource.h"
#include "common/testing/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace pipetest {

// Starts a log at TRACE and keeps every line that reaches the debugger
// output, so that tests can wait for what the server thread logs.
class LogCapture {
public:
    LogCapture() : m_hook(qzdcom::hooks::DebugOutput(), Capture)
    {
        Current() = this;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, m_key.receive(),
                nullptr)
            != ERROR_SUCCESS)
            return;
        DWORD saved = 0;
        DWORD size = sizeof(saved);
        const bool hadLevel =
            RegQueryValueExW(m_key.get(), L"LogLevel", nullptr, nullptr, reinterpret_cast<BYTE*>(&saved), &size)
            == ERROR_SUCCESS;
        // The log reads its level once, from a value other test programs in
        // this Wine prefix may change meanwhile; try until the level holds.
        for (int tries = 0; tries < 50 && Log_GetLevel() != LOG_TRACE; ++tries) {
            const DWORD level = 5;
            RegSetValueExW(m_key.get(), L"LogLevel", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&level),
                sizeof(level));
            Log_CreateAndInit(m_dir.path(), L"Dariri Dovuzor Desktop", L"pipetest", L"3.2.0", 1, false);
        }
        if (hadLevel)
            RegSetValueExW(m_key.get(), L"LogLevel", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&saved),
                sizeof(saved));
        else
            RegDeleteValueW(m_key.get(), L"LogLevel");
        EXPECT_EQ(LOG_TRACE, Log_GetLevel());
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    ~LogCapture()
    {
        Log_Close();
        Current() = nullptr;
    }

    std::wstring Text()
    {
        CriticalSectionLock lock(&m_lock);
        return m_text;
    }

    bool Contains(const std::wstring& piece) { return Text().find(piece) != std::wstring::npos; }

    // True once piece has been logged, false when timeoutMs passed first.
    bool WaitFor(const std::wstring& piece, DWORD timeoutMs)
    {
        const ULONGLONG deadline = GetTickCount64() + timeoutMs;
        for (;;) {
            if (Contains(piece))
                return true;
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline)
                return false;
            WaitForSingleObject(m_changed.get(), static_cast<DWORD>(deadline - now));
        }
    }

    // The next thread that logs piece stops in its log call until Resume;
    // returns false when nobody logged it within timeoutMs.
    void PauseAt(const std::wstring& piece)
    {
        CriticalSectionLock lock(&m_lock);
        m_pauseAt = piece;
    }
    bool WaitUntilPaused(DWORD timeoutMs) { return WaitForSingleObject(m_paused.get(), timeoutMs) == WAIT_OBJECT_0; }
    void Resume() { SetEvent(m_resume.get()); }

private:
    static constexpr wchar_t kProductKey[] = L"SOFTWARE\\Dariri, Inc.\\Dovuzor Desktop";

    static LogCapture*& Current()
    {
        static LogCapture* current = nullptr;
        return current;
    }

    static void WINAPI Capture(const wchar_t* text)
    {
        LogCapture* self = Current();
        if (!self)
            return;
        bool pause = false;
        {
            CriticalSectionLock lock(&self->m_lock);
            self->m_text += text;
            pause = !self->m_pauseAt.empty() && std::wstring(text).find(self->m_pauseAt) != std::wstring::npos;
            if (pause)
                self->m_pauseAt.clear();
        }
        SetEvent(self->m_changed.get());
        if (pause) {
            SetEvent(self->m_paused.get());
            WaitForSingleObject(self->m_resume.get(), 15000);
        }
    }

    qzdcom::testing::TempDir m_dir;
    qzdcom::UniqueRegKey m_key;
    CriticalSection m_lock;
    std::wstring m_text;
    std::wstring m_pauseAt;
    qzdcom::UniqueHandle m_changed{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    qzdcom::UniqueHandle m_paused{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    qzdcom::UniqueHandle m_resume{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    qzdcom::ScopedHook<qzdcom::hooks::DebugOutputFn> m_hook;
};

inline DWORD WINAPI RunWork(void* parameter)
{
    std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(parameter));
    (*work)();
    return 0;
}

// Runs work on a thread of its own; the handle is signalled when it is done.
inline qzdcom::UniqueHandle RunInThread(std::function<void()> work)
{
    auto owned = std::make_unique<std::function<void()>>(std::move(work));
    qzdcom::UniqueHandle thread(CreateThread(nullptr, 0, RunWork, owned.get(), 0, nullptr));
    if (thread.valid())
        static_cast<void>(owned.release());
    return thread;
}

} // namespace pipetest
