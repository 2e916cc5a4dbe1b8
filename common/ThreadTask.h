#pragma once

#include "common/Status.h"
#include "common/base/UniqueResource.h"

#include <windows.h>

#include <atomic>

namespace qzdcom {

// Owns one worker thread that runs ThreadMain. The owner starts it, ends it
// (by the derived class's own signal or Terminate) and waits for it before
// destroying the object; the destructor only closes the handle. Once the
// thread has ended, Start runs ThreadMain again with the stop signal cleared.
class ThreadTask {
public:
    ThreadTask();
    ThreadTask(const ThreadTask&) = delete;
    ThreadTask& operator=(const ThreadTask&) = delete;
    virtual ~ThreadTask();

    Status Start();

    // Asks the thread to end through its stop event and waits a bounded time.
    // The thread is never killed: one that may hold a lock would leave it
    // held. SC_ERROR when it does not end in time; the handle then stays.
    Status Terminate(DWORD exitCode);

    HANDLE GetThreadHandle() const { return m_thread.get(); }
    DWORD GetThreadId() const { return m_threadId; }

protected:
    virtual Status ThreadMain() = 0;

    // Set by Terminate; a long-running ThreadMain waits on it or polls it.
    HANDLE StopEvent() const { return m_stopEvent.get(); }
    bool StopRequested() const { return WaitForSingleObject(m_stopEvent.get(), 0) == WAIT_OBJECT_0; }

private:
    static DWORD WINAPI ThreadProc(void* parameter);

    UniqueHandle m_thread;
    DWORD m_threadId = 0;
    UniqueHandle m_stopEvent;
    std::atomic<DWORD> m_exitCode{0};
};

} // namespace qzdcom
