/*
 * Runs a derived class's ThreadMain on a Windows thread whose parameter is this object, and stops
 * it cooperatively through a manual-reset event. Start clears the event, creates the thread and
 * keeps its handle and id. Terminate stores the exit code, sets the event and waits up to five
 * seconds, dropping the handle only if the thread ended. ThreadProc runs ThreadMain under
 * GuardStatus and returns the stored exit code as the thread's exit code.
 */
#include "common/ThreadTask.h"

#include "common/Guard.h"
#include "common/Log.h"
#include "common/ObjLeak.h"
#include "common/Util.h"

namespace qzdcom {

namespace {

constexpr DWORD kTerminateWaitMs = 5000;

} // namespace

// Manual reset (TRUE) keeps the event set once signalled, so every wait and poll in ThreadMain
// sees the stop until Start resets it.
ThreadTask::ThreadTask() : m_stopEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
    ObjLeak::Created("ThreadTask");
}

ThreadTask::~ThreadTask()
{
    ObjLeak::Deleted("ThreadTask");
}

Status ThreadTask::Start()
{
    // A stop asked of the previous run must not end this one at once.
    ResetEvent(m_stopEvent.get());
    DWORD threadId = 0;
    UniqueHandle thread(CreateThread(nullptr, 0, &ThreadTask::ThreadProc, this, 0, &threadId));
    if (!thread.valid()) {
        const DWORD error = GetLastError();
        LogError("qzdcom::ThreadTask::Start", L"Failed to create thread: %ls\n", Util::FormatErrorCode(error).c_str());
        return Status(SC_ERROR, error);
    }
    m_thread = std::move(thread);
    m_threadId = threadId;
    LogDebug("qzdcom::ThreadTask::Start", L"Started thread %04d\n", static_cast<int>(threadId));
    return Status::Success();
}

Status ThreadTask::Terminate(DWORD exitCode)
{
    if (!m_thread.valid())
        return Status::Success();
    m_exitCode = exitCode;
    SetEvent(m_stopEvent.get());
    const DWORD waited = WaitForSingleObject(m_thread.get(), kTerminateWaitMs);
    if (waited != WAIT_OBJECT_0) {
        // A timeout sets no last error, so WAIT_TIMEOUT itself is reported; WAIT_FAILED takes the
        // system error instead.
        const DWORD error = waited == WAIT_TIMEOUT ? static_cast<DWORD>(WAIT_TIMEOUT) : GetLastError();
        LogError("qzdcom::ThreadTask::Terminate", L"Failed to terminated thread %04d: %ls\n",
            static_cast<int>(m_threadId), Util::FormatErrorCode(error).c_str());
        return Status(SC_ERROR, error);
    }
    LogDebug("qzdcom::ThreadTask::Terminate", L"Terminated thread %04d\n", static_cast<int>(m_threadId));
    m_thread.reset();
    m_threadId = 0;
    return Status::Success();
}

DWORD WINAPI ThreadTask::ThreadProc(void* parameter)
{
    auto* task = static_cast<ThreadTask*>(parameter);
    GuardStatus("qzdcom::ThreadTask::ThreadProc", [&] { return task->ThreadMain(); });
    // The exit code is the last one Terminate stored before signalling; it starts at 0 and carries
    // over into later runs.
    return task->m_exitCode.load();
}

} // namespace qzdcom
