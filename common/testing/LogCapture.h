#pragma once

#include "common/Hooks.h"
#include "common/Log.h"
#include "common/base/CriticalSection.h"
#include "common/base/ProductIdentity.h"
#include "common/base/ProductVersion.h"
#include "common/base/UniqueResource.h"
#include "common/testing/TempDir.h"
#include "common/testing/TempRegKey.h"

#include <windows.h>

#include <string>

namespace qzdcom::testing {

// Points the log's LogLevel at a temporary key of its own while it lives, so
// that a test chooses the threshold without touching the product's key,
// which every program in the Wine prefix shares. One at a time.
class ScopedLogLevel {
public:
    // level: the LogLevel setting (5 writes everything); negative leaves the
    // value absent.
    explicit ScopedLogLevel(int level) : m_hook(hooks::LogLevelKey(), &ScopedLogLevel::Location)
    {
        Path() = m_key.path();
        Set(level);
    }
    ScopedLogLevel(const ScopedLogLevel&) = delete;
    ScopedLogLevel& operator=(const ScopedLogLevel&) = delete;

    // Takes effect for logs started afterwards.
    void Set(int level) const
    {
        m_key.registry()->DeleteValue(L"LogLevel");
        if (level >= 0)
            m_key.registry()->SetDword(L"LogLevel", static_cast<uint32_t>(level));
    }
    const TempRegKey& key() const { return m_key; }

private:
    static std::wstring& Path()
    {
        static std::wstring path;
        return path;
    }
    static hooks::RegistryLocation Location(bool) { return {HKEY_CURRENT_USER, Path()}; }

    TempRegKey m_key;
    ScopedHook<hooks::LogLevelKeyFn> m_hook;
};

// Starts a log at TRACE in a temporary folder and keeps what it sends to the
// debugger output, so that a test can see, or wait for, what the code under
// test logged on any thread. Closes the log and restores the output when it
// goes. One at a time.
class LogCapture {
public:
    LogCapture() : m_hook(hooks::DebugOutput(), &LogCapture::Capture)
    {
        Current() = this;
        Log_CreateAndInit(m_dir.path(), qzdcom::product::kFullProductName, L"tests", DOVUZOR_VERSION_WTEXT, 1, false);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    ~LogCapture()
    {
        Log_Close();
        Current() = nullptr;
    }

    // Everything captured since the log started (or since the last Clear).
    std::wstring text()
    {
        CriticalSectionLock lock(&m_lock);
        return m_text;
    }
    bool Contains(const std::wstring& piece) { return text().find(piece) != std::wstring::npos; }
    void Clear()
    {
        CriticalSectionLock lock(&m_lock);
        m_text.clear();
    }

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
    // WaitUntilPaused is false when nobody logged it within timeoutMs. The
    // stopped thread holds the log's output lock, so every other thread that
    // logs waits with it (at most 15 s, then the pause ends by itself): the
    // test must not call code that logs before Resume.
    void PauseAt(const std::wstring& piece)
    {
        CriticalSectionLock lock(&m_lock);
        m_pauseAt = piece;
    }
    bool WaitUntilPaused(DWORD timeoutMs) { return WaitForSingleObject(m_paused.get(), timeoutMs) == WAIT_OBJECT_0; }
    void Resume() { SetEvent(m_resume.get()); }

private:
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

    ScopedLogLevel m_level{5};
    TempDir m_dir;
    CriticalSection m_lock;
    std::wstring m_text;
    std::wstring m_pauseAt;
    UniqueHandle m_changed{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    UniqueHandle m_paused{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    UniqueHandle m_resume{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    ScopedHook<hooks::DebugOutputFn> m_hook;
};

} // namespace qzdcom::testing
