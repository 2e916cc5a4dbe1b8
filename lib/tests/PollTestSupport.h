// Shared pieces of the poll tests: thread-safe hooks that record the
// library's reports, hit counters that wake the test thread, and a loop
// running on a thread of its own.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/misc/hostHooks.h"
#include "lib/misc/poll.h"
#include "lib/string/str.h"

// Records Warning and Log texts from any thread. A Panic on the loop's
// thread cannot be thrown to the test, so it is printed and ends the run.
class ReportLog {
public:
    ReportLog()
    {
        HostHooks hooks{};
        hooks.panic = &OnPanic;
        hooks.warning = &OnReport;
        hooks.log = &OnReport;
        m_previous = HostHooks_Install(&hooks);
        std::lock_guard<std::mutex> lock(Mutex());
        Texts().clear();
    }
    ~ReportLog() { HostHooks_Install(&m_previous); }
    ReportLog(const ReportLog&) = delete;
    ReportLog& operator=(const ReportLog&) = delete;

    // Waits until some report holds piece; false after the time-out.
    bool WaitFor(const std::string& piece, DWORD timeoutMs = 10000)
    {
        std::unique_lock<std::mutex> lock(Mutex());
        return Changed().wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return Holds(piece); });
    }
    bool Contains(const std::string& piece)
    {
        std::lock_guard<std::mutex> lock(Mutex());
        return Holds(piece);
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        Texts().clear();
    }
    std::string All()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        std::string all;
        for (const auto& text : Texts())
            all += text;
        return all;
    }

private:
    static std::mutex& Mutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    static std::condition_variable& Changed()
    {
        static std::condition_variable changed;
        return changed;
    }
    static std::vector<std::string>& Texts()
    {
        static std::vector<std::string> texts;
        return texts;
    }
    static bool Holds(const std::string& piece)
    {
        for (const auto& text : Texts()) {
            if (text.find(piece) != std::string::npos)
                return true;
        }
        return false;
    }
    static std::string Format(const char* fmt, va_list args)
    {
        char text[2048];
        Str_BoundedFormatV(text, sizeof text, fmt, args);
        return text;
    }
    static void OnReport(const char* fmt, va_list args)
    {
        std::string text = Format(fmt, args);
        {
            std::lock_guard<std::mutex> lock(Mutex());
            Texts().push_back(std::move(text));
        }
        Changed().notify_all();
    }
    static void OnPanic(const char* fmt, va_list args)
    {
        std::fprintf(stderr, "unexpected panic: %s\n", Format(fmt, args).c_str());
        std::fflush(stderr);
        std::abort();
    }

    HostHooks m_previous;
};

// Counts callback runs; the test thread waits for a count.
struct Hits {
    std::atomic<int> count{0};
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    Hits() = default;
    Hits(const Hits&) = delete;
    Hits& operator=(const Hits&) = delete;
    ~Hits() { CloseHandle(event); }

    void Hit()
    {
        count++;
        SetEvent(event);
    }
    bool WaitFor(int n, DWORD timeoutMs = 10000)
    {
        const ULONGLONG deadline = GetTickCount64() + timeoutMs;
        while (count.load() < n) {
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline)
                return false;
            WaitForSingleObject(event, static_cast<DWORD>(deadline - now));
        }
        return true;
    }
    static void Callback(void* data) { static_cast<Hits*>(data)->Hit(); }
};

// The default implementation with its loop on a thread of its own, stopped
// and joined at the end of the test.
class PollLoopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
    }
    void TearDown() override
    {
        if (m_thread)
            StopLoop();
        if (m_started)
            Poll_Shutdown();
        WSACleanup();
    }

    void Start()
    {
        Poll_StartDefault();
        m_started = true;
    }
    void StartLoop(int64_t roundUs = 1000000)
    {
        if (!m_started)
            Start();
        m_exit = 0;
        m_roundUs = roundUs;
        m_thread = CreateThread(nullptr, 0, &PollLoopTest::LoopThread, this, 0, &m_threadId);
        ASSERT_NE(nullptr, m_thread);
    }
    // Sets the exit flag, wakes the loop and joins its thread.
    void StopLoop()
    {
        m_exit = 1;
        Poll_AddTimer(&Nothing, nullptr, 0, false, nullptr);
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m_thread, 10000));
        CloseHandle(m_thread);
        m_thread = nullptr;
    }
    void Shutdown()
    {
        Poll_Shutdown();
        m_started = false;
    }
    // Lets the loop run one more timer: everything that was due before it has fired.
    void Settle(int64_t delayUs = 20000)
    {
        Hits marker;
        ASSERT_EQ(0, Poll_AddTimer(&Hits::Callback, &marker, static_cast<int32_t>(delayUs), false, nullptr));
        ASSERT_TRUE(marker.WaitFor(1));
    }

    static void Nothing(void*) {}

    ReportLog m_log;
    volatile uint8_t m_exit = 0;
    HANDLE m_thread = nullptr;
    DWORD m_threadId = 0;
    int64_t m_roundUs = 1000000;
    bool m_started = false;

private:
    static DWORD WINAPI LoopThread(void* self)
    {
        auto* test = static_cast<PollLoopTest*>(self);
        Poll_RunTimeout(true, &test->m_exit, 0, test->m_roundUs);
        return 0;
    }
};
