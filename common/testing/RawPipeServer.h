#pragma once

#include "common/base/UniqueResource.h"

#include <windows.h>

#include <string>

namespace qzdcom::testing {

// A pipe server that misbehaves on purpose, below the JSON layer: it takes
// one client, reads its request, writes exactly the given bytes (none at
// all, half a reply, no NUL, NULs inside) and closes its end at once, as a
// server that dies mid-reply would. Every wait is bounded.
class RawPipeServer {
public:
    // Creates the pipe instance, so that a client can open it from now on,
    // and starts serving. False when the pipe or the thread cannot be made.
    bool Start(const std::wstring& pipeName, const std::string& reply, bool writeReply)
    {
        m_reply = reply;
        m_writeReply = writeReply;
        m_pipe.reset(CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr));
        if (!m_pipe.valid())
            return false;
        m_thread.reset(CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr));
        return m_thread.valid();
    }

    // True once the client was served (or given up on) within timeoutMs.
    bool Wait(DWORD timeoutMs) { return WaitForSingleObject(m_thread.get(), timeoutMs) == WAIT_OBJECT_0; }
    // Every step of the thread is bounded, so this wait ends.
    ~RawPipeServer()
    {
        if (m_thread.valid())
            Wait(INFINITE);
    }

    // The request as read, NULs included; only after Wait.
    const std::string& request() const { return m_request; }

private:
    static constexpr DWORD kTimeoutMs = 30000;

    static DWORD WINAPI ThreadProc(void* self)
    {
        static_cast<RawPipeServer*>(self)->Serve();
        return 0;
    }

    bool Await(BOOL started, OVERLAPPED* overlapped, DWORD* bytes)
    {
        if (!started && GetLastError() != ERROR_IO_PENDING && GetLastError() != ERROR_PIPE_CONNECTED)
            return false;
        if (!started && GetLastError() == ERROR_PIPE_CONNECTED)
            return true;
        if (WaitForSingleObject(overlapped->hEvent, kTimeoutMs) != WAIT_OBJECT_0) {
            CancelIo(m_pipe.get());
            GetOverlappedResult(m_pipe.get(), overlapped, bytes, TRUE);
            return false;
        }
        return GetOverlappedResult(m_pipe.get(), overlapped, bytes, FALSE) != FALSE;
    }

    void Serve()
    {
        UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        OVERLAPPED overlapped = {};
        overlapped.hEvent = event.get();
        DWORD bytes = 0;
        if (!Await(ConnectNamedPipe(m_pipe.get(), &overlapped), &overlapped, &bytes)) {
            m_pipe.reset();
            return;
        }
        char buffer[4096];
        ResetEvent(event.get());
        if (Await(ReadFile(m_pipe.get(), buffer, sizeof(buffer), nullptr, &overlapped), &overlapped, &bytes))
            m_request.assign(buffer, bytes);
        if (m_writeReply) {
            ResetEvent(event.get());
            Await(WriteFile(m_pipe.get(), m_reply.data(), static_cast<DWORD>(m_reply.size()), nullptr, &overlapped),
                &overlapped, &bytes);
        }
        // Closed, not disconnected: what was written stays readable for the client.
        m_pipe.reset();
    }

    std::string m_reply;
    bool m_writeReply = false;
    std::string m_request;
    UniqueHandle m_pipe;
    UniqueHandle m_thread;
};

} // namespace qzdcom::testing
