#include "common/ThreadTask.h"

#include "common/Hooks.h"
#include "common/Module.h"
#include "common/ObjLeak.h"
#include "common/Timer.h"
#include "common/testing/ChildProcess.h"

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

TEST(ThreadTask, StartsAgainAfterTerminate)
{
    WaitingTask task(true);
    ASSERT_TRUE(task.Start().IsSuccess());
    ASSERT_TRUE(task.Terminate(1).IsSuccess());

    ASSERT_TRUE(task.Start().IsSuccess());
    const HANDLE thread = task.GetThreadHandle();
    ASSERT_NE(nullptr, thread);
    // The second run waits for a stop like the first one did.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(thread, 200));
    ASSERT_TRUE(task.Terminate(2).IsSuccess());
}

// Runs objleakprobe with the arguments and returns what it printed; the
// probe's table holds nothing but what the arguments count.
std::string RunObjLeakProbe(const std::wstring& arguments)
{
    const auto result = qzdcom::testing::RunChild(
        L"\"" + qzdcom::ModuleFolder(nullptr) + L"\\objleakprobe.exe\" " + arguments);
    EXPECT_TRUE(result.started && result.ended) << result.error;
    EXPECT_EQ(0u, result.exitCode);
    return result.output;
}

TEST(ObjLeak, ReportsLeaksAndBalance)
{
    // One leaked; balanced; balanced, verbose; deleted too often: the lines
    // only with verbose, but still a failure.
    EXPECT_EQ("objleak: no leaks.\n"
              "LeakProbe created=3 deleted=2 leaked=1\nobjleak: FAIL:\n"
              "objleak: no leaks.\n"
              "LeakProbe created=3 deleted=3 leaked=0\nobjleak: no leaks.\n"
              "objleak: FAIL:\n"
              "LeakProbe created=3 deleted=4 leaked=-1\nobjleak: FAIL:\n",
        RunObjLeakProbe(L"report + + + - - report - report verbose - report verbose"));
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
