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

// Serves one message-mode pipe instance on a thread of its own: one client at
// a time, one request of at most 1024 bytes and one NUL-terminated reply per
// connection. Start and Stop are called by the owning thread only.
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

    // Creates the pipe and starts the server thread. False when the server
    // runs already (or its ended thread was not collected by Stop), when the
    // pipe cannot be created or when the thread cannot start.
    bool Start();

    // Ends the server thread and closes the pipe; does nothing when it does
    // not run. A request being handled is answered first; a client still
    // sending or still taking its reply is waited for at most the I/O time-out.
    void Stop();

private:
    enum class Connection { Connected, Lost, End };
    enum class Outcome { Done, Failed, TimedOut, Stopped };

    bool CreatePipe();
    static DWORD WINAPI ThreadProc(void* parameter);
    DWORD Serve();
    Connection WaitForClient(OVERLAPPED* overlapped);
    bool ServeClient(OVERLAPPED* overlapped);
    Outcome ReadRequest(OVERLAPPED* overlapped, char* buffer, DWORD* bytesRead);
    bool HandleRequest(const std::string& request, std::string* reply);
    void WriteReply(OVERLAPPED* overlapped, const std::string& reply);
    void WaitForClientToClose(OVERLAPPED* overlapped);
    Outcome AwaitIo(OVERLAPPED* overlapped, bool stoppable, DWORD timeoutMs, DWORD* bytes);

    std::wstring m_pipeName;
    PipeServerHelper* m_helper;
    PipeSecurityAttr* m_security;
    DWORD m_ioTimeoutMs = kDefaultIoTimeoutMs;
    qzdcom::UniqueHandle m_pipe;
    qzdcom::UniqueHandle m_stopEvent;
    qzdcom::UniqueHandle m_thread;
};

} // namespace pipelib
