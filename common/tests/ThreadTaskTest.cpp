#include "common/ThreadTask.h"

#include "common/Hooks.h"
#include "common/ObjLeak.h"
#include "common/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

using qzdcom::ScopedHook;
using qzdcom::UniqueHandle;

class WaitingTask : public qzdcom::ThreadTask {
public:
    explicit WaitingTask(bool honoursStop) : m_honoursStop(honoursStop), m_release(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

    std::atomic<DWORD> ranOn{0};
    HANDLE release() const { return m_release.get(); }

protected:
    Status ThreadMain() override
    {
        ranOn = GetCurrentThreadId();
        if (m_honoursStop) {
            HANDLE handles[] = {StopEvent(), m_release.get()};
            WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        } else {
            WaitForSingleObject(m_release.get(), INFINITE);
        }
        return Status::Success();
    }

private:
    bool m_honoursStop;
    UniqueHandle m_release;
};

TEST(ThreadTask, RunsItsBodyOnItsOwnThreadAndEndsOnRequest)
{
    WaitingTask task(true);
    ASSERT_TRUE(task.Start().IsSuccess());
    const HANDLE thread = task.GetThreadHandle();
    ASSERT_NE(nullptr, thread);
    EXPECT_NE(0u, task.GetThreadId());

    UniqueHandle duplicate;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), duplicate.receive(), 0, FALSE,
        DUPLICATE_SAME_ACCESS));
    ASSERT_TRUE(task.Terminate(42).IsSuccess());
    EXPECT_EQ(nullptr, task.GetThreadHandle());
    EXPECT_EQ(0u, task.GetThreadId());
    EXPECT_NE(GetCurrentThreadId(), task.ranOn.load());
    DWORD exitCode = 0;
    ASSERT_TRUE(GetExitCodeThread(duplicate.get(), &exitCode));
    EXPECT_EQ(42u, exitCode);
}

TEST(ThreadTask, TerminateWithoutThreadSucceeds)
{
    WaitingTask task(true);
    EXPECT_TRUE(task.Terminate(1).IsSuccess());
}

TEST(ThreadTask, ThreadThatIgnoresTheRequestIsNotKilled)
{
    WaitingTask task(false);
    ASSERT_TRUE(task.Start().IsSuccess());
    const Status status = task.Terminate(1);
    EXPECT_EQ(SC_ERROR, status.code);
    EXPECT_EQ(static_cast<uint32_t>(WAIT_TIMEOUT), status.osError);
    ASSERT_NE(nullptr, task.GetThreadHandle());
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(task.GetThreadHandle(), 0));
    SetEvent(task.release());
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(task.GetThreadHandle(), 10000));
}

std::vector<std::wstring>& Captured()
{
    static std::vector<std::wstring> lines;
    return lines;
}

void WINAPI Capture(const wchar_t* text)
{
    Captured().emplace_back(text);
}

bool Contains(const std::vector<std::wstring>& lines, const std::wstring& line)
{
    for (const auto& l : lines) {
        if (l == line)
            return true;
    }
    return false;
}

TEST(ObjLeak, ReportsLeaksAndBalance)
{
    ScopedHook<qzdcom::hooks::DebugOutputFn> hook(qzdcom::hooks::DebugOutput(), Capture);
    // The table is process-wide; other tests' objects are balanced by now.
    Captured().clear();
    ObjLeak::Report(false);
    ASSERT_EQ(std::vector<std::wstring>{L"objleak: no leaks.\n"}, Captured());

    for (int i = 0; i < 3; ++i)
        ObjLeak::Created("LeakProbe");
    ObjLeak::Deleted("LeakProbe");
    ObjLeak::Deleted("LeakProbe");
    Captured().clear();
    ObjLeak::Report(false);
    EXPECT_TRUE(Contains(Captured(), L"LeakProbe created=3 deleted=2 leaked=1\n"));
    EXPECT_EQ(L"objleak: FAIL:\n", Captured().back());

    ObjLeak::Deleted("LeakProbe");
    Captured().clear();
    ObjLeak::Report(false);
    EXPECT_EQ(std::vector<std::wstring>{L"objleak: no leaks.\n"}, Captured());
    Captured().clear();
    ObjLeak::Report(true);
    EXPECT_TRUE(Contains(Captured(), L"LeakProbe created=3 deleted=3 leaked=0\n"));
    EXPECT_EQ(L"objleak: no leaks.\n", Captured().back());

    // More deletions than creations: the lines only with verbose, but still a failure.
    ObjLeak::Deleted("LeakProbe");
    Captured().clear();
    ObjLeak::Report(false);
    EXPECT_EQ(std::vector<std::wstring>{L"objleak: FAIL:\n"}, Captured());
    ObjLeak::Created("LeakProbe");
}

std::atomic<DWORD> g_tick{0};

DWORD WINAPI FakeTick()
{
    return g_tick.load();
}

std::wstring& Printed()
{
    static std::wstring text;
    return text;
}

void Print(const wchar_t* text)
{
    Printed() += text;
}

TEST(Timer, AddsUpIntervalsAndCalls)
{
    ScopedHook<qzdcom::hooks::TickCountFn> tick(qzdcom::hooks::TickCount(), FakeTick);
    ScopedHook<qzdcom::hooks::StandardOutputFn> print(qzdcom::hooks::StandardOutput(), Print);
    g_tick = 0xFFFFFFF0u;
    Timer::Start(L"install");
    g_tick = 0x10u;  // the tick count wrapped
    EXPECT_EQ(0x20u, Timer::Stop(L"install"));
    Timer::Start(L"install");
    g_tick = 0x15u;
    EXPECT_EQ(5u, Timer::Stop(L"install"));
    EXPECT_EQ(0u, Timer::Stop(L"never started"));
    Timer::Start(L"running");
    g_tick = 0x1Fu;

    Printed().clear();
    Timer::Report();
    EXPECT_EQ(L"timer:\n\tinstall : 37 ms (2 calls)\n\trunning : 10 ms (1 calls)\n", Printed());
}

} // namespace
