#pragma once

#include "common/base/UniqueResource.h"

#include <windows.h>

#include <string>

namespace pipelib {

// Turns one request into one reply. Called on the server thread only, one
// request at a time; an exception thrown here costs the client its reply.
class PipeServerHelper {
public:
    virtual void HandlePipeMessage(std::string* reply, const std::string& request) = 0;

protected:
    ~PipeServerHelper() = default;
};

// Decides who may open the pipe.
class PipeSecurityAttr {
public:
    virtual ~PipeSecurityAttr() = default;
    // Owned by the provider and valid while it lives.
    virtual SECURITY_ATTRIBUTES* GetSecurityAttributes() = 0;
};

// Serves a message-mode pipe on a thread of its own: one request at a time,
// one request of at most 1024 bytes and one NUL-terminated reply per
// connection. The server keeps two instances of the pipe, so that the next
// client connects while the last one is still closing its end; requests are
// still read and handled one after the other on the server thread. Start and
// Stop are called by the owning thread only.
class PipeServer {
public:
    static constexpr DWORD kDefaultIoTimeoutMs = 5000;

    // The helper and the security provider (null: the platform's default
    // security) are not owned and must outlive the server.
    PipeServer(const std::wstring& pipeName, PipeServerHelper* helper, PipeSecurityAttr* security);
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;
    // Stops a server that is still running.
    virtual ~PipeServer();

    // How long the server waits for a client to send its request, to take its
    // reply and to close its end; past it the client is dropped. Call before
    // Start.
    void SetIoTimeout(DWORD timeoutMs) { m_ioTimeoutMs = timeoutMs; }

    // Creates the pipe's instances and starts the server thread. False when
    // the server runs already (or its ended thread was not collected by
    // Stop), when the pipe cannot be created (another server holds its name,
    // or any instance of it exists besides the server's own) or when the
    // thread cannot start.
    bool Start();

    // Ends the server thread and closes the pipe; does nothing when it does
    // not run. A request being handled is answered first; a client still
    // sending, still taking its reply or not yet closed after it is waited
    // for at most the I/O time-out.
    void Stop();

private:
    static constexpr int kInstances = 2;

    enum class Outcome { kDone, kFailed, kTimedOut, kStopped };
    enum class Served { kReplied, kDropped, kStopped };
    enum class Closing { kClosed, kPending, kOverdue };
    // What an instance has pending: a connect (kListening), a read that
    // waits for its client to close (kClosing), or nothing.
    enum class Phase { kIdle, kListening, kConnected, kClosing };

    // One instance of the pipe and its I/O record, which the kernel may
    // write to until the operation pending on it has ended.
    struct Instance {
        qzdcom::UniqueHandle pipe;
        qzdcom::UniqueHandle event;
        OVERLAPPED overlapped = {};
        Phase phase = Phase::kIdle;
        ULONGLONG closeDeadline = 0;
        char scratch[256];
    };

    bool CreatePipe();
    HANDLE CreateInstance(DWORD firstFlag);
    void ClosePipe();
    static DWORD WINAPI ThreadProc(void* parameter);
    DWORD Serve();
    bool ServeNext();
    bool DropOverdue();
    bool Listen(Instance* instance);
    bool Recycle(Instance* instance);
    bool TakeClient(Instance* instance);
    Served ServeClient(Instance* instance);
    Outcome ReadRequest(Instance* instance, char* buffer, DWORD* bytesRead);
    bool HandleRequest(const std::string& request, std::string* reply);
    bool WriteReply(Instance* instance, const std::string& reply);
    bool ContinueClosing(Instance* instance, bool resumed);
    void LogUnclosed() const;
    Closing DrainUntilClosed(Instance* instance, bool resumed);
    void FinishClosing(Instance* instance);
    void LetGo(Instance* instance);
    Outcome AwaitIo(Instance* instance, bool stoppable, DWORD timeoutMs, DWORD* bytes);

    std::wstring m_pipeName;
    PipeServerHelper* m_helper;
    PipeSecurityAttr* m_security;
    DWORD m_ioTimeoutMs = kDefaultIoTimeoutMs;
    Instance m_instances[kInstances];
    int m_nextTurn = 0;
    qzdcom::UniqueHandle m_stopEvent;
    qzdcom::UniqueHandle m_thread;
};

} // namespace pipelib
