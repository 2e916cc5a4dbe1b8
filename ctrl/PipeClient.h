#pragma once

#include "ctrl/PipeServerIdentity.h"

#include <windows.h>

#include <memory>
#include <string>

namespace pipelib {

// The client end of a request/reply pipe: each exchange opens the pipe (with
// retries while no instance listens or the instance is busy), checks who
// serves it, writes one request, reads one reply of at most 1024 bytes and
// closes the pipe. No handle is kept between exchanges, so one object may
// carry several exchanges in a row. Every call blocks its thread: the reply
// is waited for without a limit, since the server may take long (a launch
// can install the package first). Not for use by two threads at once.
class PipeClient {
public:
    static constexpr DWORD kReplyBytes = 1024;

    // maxOpens below 1 counts as 1; delayMs is the pause between opens. A
    // busy instance is waited for as long as maxOpens opens with their pauses
    // would take, however many opens other clients' turns cost meanwhile.
    PipeClient(const std::wstring& pipeName, int maxOpens, int delayMs);
    PipeClient(const PipeClient&) = delete;
    PipeClient& operator=(const PipeClient&) = delete;
    virtual ~PipeClient();

    // Who may serve the pipe; the client's own user unless set otherwise.
    void SetServerAccounts(ServerAccounts accounts) { m_serverAccounts = accounts; }

    // Why the last exchange refused the pipe's server (it then failed with
    // ERROR_MUTUAL_AUTH_FAILED), a static text; null when it did not.
    const char* LastRefusal() const { return m_refusal; }

    // Sends the request up to its first NUL, with one terminating NUL. On
    // success (0) *reply is the reply up to its first NUL, or every byte read
    // when the last one is not a NUL; otherwise it is untouched and the result
    // is the Windows error of the step that failed.
    DWORD SendAndReceive(const std::string& request, std::string* reply);

    // The raw exchange: byteCount request bytes out, one read of at most
    // kReplyBytes in. On success (0) *reply holds a kReplyBytes buffer of which
    // *replyBytes were read; on failure *reply is empty and the result is the
    // Windows error (ERROR_INVALID_PARAMETER without an out pointer).
    DWORD Transact(const void* request, DWORD byteCount, std::unique_ptr<char[]>* reply, DWORD* replyBytes);

private:
    DWORD Open(HANDLE* pipe);
    void PauseBeforeNextOpen(DWORD openError) const;
    DWORD Exchange(HANDLE pipe, const void* request, DWORD byteCount, std::unique_ptr<char[]>* reply,
        DWORD* replyBytes);

    std::wstring m_pipeName;
    int m_maxOpens;
    int m_delayMs;
    ServerAccounts m_serverAccounts = ServerAccounts::User;
    const char* m_refusal = nullptr;
};

} // namespace pipelib
