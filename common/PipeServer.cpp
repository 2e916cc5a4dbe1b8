#include "common/PipeServer.h"

#include "common/Guard.h"
#include "common/ObjLeak.h"
#include "common/PipeLog.h"
#include "common/StringUtil.h"
#include "common/Util.h"

#include <cstring>

namespace pipelib {

namespace {

constexpr DWORD kMessageBytes = 1024;
constexpr int kMaxCreateTries = 75;
constexpr DWORD kCreateRetryDelayMs = 200;
constexpr DWORD kIoEventFailedExitCode = 6;

using qzdcom::Util;

std::string LastErrorText()
{
    return qzdcom::StringUtil::WideToUtf8(Util::FormatLastError());
}

// The kernel writes into the OVERLAPPED record and the buffer until the
// operation has ended, so no pending operation may outlive them.
void CancelAndDrain(HANDLE pipe, OVERLAPPED* overlapped)
{
    CancelIo(pipe);
    DWORD ignored = 0;
    GetOverlappedResult(pipe, overlapped, &ignored, TRUE);
}

} // namespace

PipeServer::PipeServer(const std::wstring& pipeName, PipeServerHelper* helper, PipeSecurityAttr* security)
    : m_pipeName(pipeName), m_helper(helper), m_security(security),
      m_stopEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr))
{
    ObjLeak::Created("pipelib::PipeServer");
}

PipeServer::~PipeServer()
{
    // A running thread would go on using this object.
    Stop();
    ObjLeak::Deleted("pipelib::PipeServer");
}

bool PipeServer::Start()
{
    if (m_thread.valid()) {
        PipeLogFormat("PipeServer: Start called but server is already running!");
        return false;
    }
    if (!m_stopEvent.valid()) {
        PipeLogFormat("PipeServer: No stop event, error %ld", static_cast<long>(GetLastError()));
        return false;
    }
    if (!CreatePipe()) {
        PipeLogFormat("PipeServer: Failed to create the pipe!");
        return false;
    }
    // A Stop that found the thread already ended left the event set.
    ResetEvent(m_stopEvent.get());
    m_thread.reset(CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr));
    if (!m_thread.valid()) {
        PipeLogFormat("PipeServer: Failed to start the server thread, error %s", LastErrorText().c_str());
        // Kept open, the pipe would refuse the next Start as a second first instance.
        m_pipe.reset();
        return false;
    }
    return true;
}

void PipeServer::Stop()
{
    if (!m_thread.valid())
        return;
    SetEvent(m_stopEvent.get());
    PipeLogFormat("PipeServer: Stop requested, waiting for the server thread");
    WaitForSingleObject(m_thread.get(), INFINITE);
    m_thread.reset();
    m_pipe.reset();
}

bool PipeServer::CreatePipe()
{
    for (int tries = 1;; ++tries) {
        SECURITY_ATTRIBUTES* attributes = m_security ? m_security->GetSecurityAttributes() : nullptr;
        qzdcom::UniqueHandle pipe(CreateNamedPipeW(m_pipeName.c_str(),
            PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, kMessageBytes, kMessageBytes, 0, attributes));
        if (pipe.valid()) {
            // Beside an instance someone else made first (allowing any number),
            // the first-instance flag may still succeed: clients would then
            // reach either server. Only the one instance is ours to serve.
            DWORD instances = 0;
            if (!GetNamedPipeHandleStateW(pipe.get(), nullptr, &instances, nullptr, nullptr, nullptr, 0)) {
                PipeLogFormat("PipeServer: Cannot count the pipe's instances, error %s", LastErrorText().c_str());
                return false;
            }
            if (instances != 1) {
                PipeLogFormat("PipeServer: Failed to create pipe: %lu instances of it exist",
                    static_cast<unsigned long>(instances));
                return false;
            }
            PipeLogFormat("PipeServer: Server pipe %s created, waiting for clients",
                qzdcom::StringUtil::WideToUtf8(m_pipeName).c_str());
            m_pipe = std::move(pipe);
            return true;
        }
        const DWORD error = GetLastError();
        // Another server owns the name; Windows and Wine differ in which of the two they answer.
        if (error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY) {
            PipeLogFormat("PipeServer: Failed to create pipe, err = %ld", static_cast<long>(error));
            return false;
        }
        if (tries == kMaxCreateTries) {
            PipeLogFormat("PipeServer: Failed to create pipe, giving up (tries == maxTries)");
            return false;
        }
        PipeLogFormat("PipeServer: Failed to create pipe, try again, error %s",
            qzdcom::StringUtil::WideToUtf8(Util::FormatErrorCode(error)).c_str());
        Sleep(kCreateRetryDelayMs);
    }
}

DWORD WINAPI PipeServer::ThreadProc(void* parameter)
{
    return GuardValue<DWORD>("pipelib::PipeServer::ThreadProc", ERROR_INTERNAL_ERROR,
        [&] { return static_cast<PipeServer*>(parameter)->Serve(); });
}

DWORD PipeServer::Serve()
{
    qzdcom::UniqueHandle ioEvent(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    if (!ioEvent.valid()) {
        PipeLogFormat("PipeServer: Failed to create I/O event!");
        return kIoEventFailedExitCode;
    }
    for (;;) {
        OVERLAPPED overlapped = {};
        overlapped.hEvent = ioEvent.get();
        const Connection connection = WaitForClient(&overlapped);
        if (connection == Connection::End)
            break;
        const bool goOn = connection == Connection::Lost || ServeClient(&overlapped);
        if (!DisconnectNamedPipe(m_pipe.get()))
            PipeLogFormat("PipeServer: Could not disconnect pipe, error %s", LastErrorText().c_str());
        if (!goOn)
            break;
    }
    return 0;
}

PipeServer::Connection PipeServer::WaitForClient(OVERLAPPED* overlapped)
{
    for (;;) {
        PipeLogFormat("PipeServer: Waiting for a client");
        // No ResetEvent before the I/O calls here: each one clears the
        // OVERLAPPED record's event as it starts, and every reset is one more
        // trip to the kernel (under Wine, to its server) per exchange.
        const BOOL connected = ConnectNamedPipe(m_pipe.get(), overlapped);
        const DWORD error = connected ? ERROR_PIPE_CONNECTED : GetLastError();
        // A client came and closed again before the server listened; that
        // costs nothing but the instance's reset.
        if (error == ERROR_NO_DATA && DisconnectNamedPipe(m_pipe.get()))
            continue;
        if (error != ERROR_PIPE_CONNECTED && error != ERROR_IO_PENDING) {
            PipeLogFormat("PipeServer: Could not connect pipe err=%d", static_cast<int>(error));
            return Connection::End;
        }
        const bool pending = error == ERROR_IO_PENDING;
        if (!pending)
            SetEvent(overlapped->hEvent);

        HANDLE handles[] = {m_stopEvent.get(), overlapped->hEvent};
        const DWORD wait = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        if (wait != WAIT_OBJECT_0 + 1) {
            if (pending)
                CancelAndDrain(m_pipe.get(), overlapped);
            if (wait == WAIT_OBJECT_0)
                PipeLogFormat("PipeServer: Exiting thread due to stop event!");
            else
                PipeLogFormat("PipeServer: Waiting for a client failed, error %s", LastErrorText().c_str());
            return Connection::End;
        }
        DWORD ignored = 0;
        if (pending && !GetOverlappedResult(m_pipe.get(), overlapped, &ignored, TRUE)) {
            PipeLogFormat("PipeServer: GetOverlappedResult failed, error %s", LastErrorText().c_str());
            return Connection::Lost;
        }
        return Connection::Connected;
    }
}

bool PipeServer::ServeClient(OVERLAPPED* overlapped)
{
    PipeLogFormat("PipeServer: Client connected, reading data");
    char buffer[kMessageBytes];
    DWORD bytesRead = 0;
    switch (ReadRequest(overlapped, buffer, &bytesRead)) {
    case Outcome::Done:
        break;
    case Outcome::Failed:
        PipeLogFormat("PipeServer: Failed to read from pipe, error %s", LastErrorText().c_str());
        return true;
    case Outcome::TimedOut:
        PipeLogFormat("PipeServer: No request from client within %lu ms, dropping it",
            static_cast<unsigned long>(m_ioTimeoutMs));
        return true;
    case Outcome::Stopped:
        PipeLogFormat("PipeServer: Exiting thread due to stop event!");
        return false;
    }
    PipeLogFormat("PipeServer: Read %ld bytes from client", static_cast<long>(bytesRead));

    const size_t length = strnlen(buffer, bytesRead);
    std::string reply;
    if (HandleRequest(std::string(buffer, length), &reply))
        WriteReply(overlapped, reply);
    return true;
}

PipeServer::Outcome PipeServer::ReadRequest(OVERLAPPED* overlapped, char* buffer, DWORD* bytesRead)
{
    if (ReadFile(m_pipe.get(), buffer, kMessageBytes, nullptr, overlapped))
        return GetOverlappedResult(m_pipe.get(), overlapped, bytesRead, FALSE) ? Outcome::Done : Outcome::Failed;
    if (GetLastError() != ERROR_IO_PENDING)
        return Outcome::Failed;
    // The stop event ends this wait: no request has been taken yet.
    return AwaitIo(overlapped, true, m_ioTimeoutMs, bytesRead);
}

bool PipeServer::HandleRequest(const std::string& request, std::string* reply)
{
    if (!m_helper)
        return true;
    return GuardValue("pipelib::PipeServer::HandleRequest", false, [&] {
        m_helper->HandlePipeMessage(reply, request);
        return true;
    });
}

void PipeServer::WriteReply(OVERLAPPED* overlapped, const std::string& reply)
{
    // The reply goes out with its NUL, so an empty reply is one byte.
    const DWORD length = static_cast<DWORD>(reply.size() + 1);
    DWORD written = 0;
    if (WriteFile(m_pipe.get(), reply.c_str(), length, nullptr, overlapped)) {
        GetOverlappedResult(m_pipe.get(), overlapped, &written, FALSE);
        PipeLogFormat("PipeServer: Wrote response of %ld bytes (immed.)", static_cast<long>(written));
    } else if (GetLastError() != ERROR_IO_PENDING) {
        PipeLogFormat("PipeServer: WriteFile failed, error %s", LastErrorText().c_str());
        return;
    } else {
        // Not stoppable: a "quit" reply must still reach its client while the owner stops the server.
        switch (AwaitIo(overlapped, false, m_ioTimeoutMs, &written)) {
        case Outcome::Done:
            PipeLogFormat("PipeServer: Wrote response of %ld bytes (waited)", static_cast<long>(written));
            break;
        case Outcome::TimedOut:
            PipeLogFormat("PipeServer: Client did not take its reply within %lu ms, dropping it",
                static_cast<unsigned long>(m_ioTimeoutMs));
            return;
        default:
            PipeLogFormat("PipeServer: WriteFile failed, error %s", LastErrorText().c_str());
            return;
        }
    }
    WaitForClientToClose(overlapped);
}

// Disconnecting throws away what the client has not read yet. A flush would
// wait for that without any limit, so the server waits instead, for a bounded
// time, until the client closes its end, which every client does right after
// reading its reply.
void PipeServer::WaitForClientToClose(OVERLAPPED* overlapped)
{
    const ULONGLONG deadline = GetTickCount64() + m_ioTimeoutMs;
    char scratch[256];
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            break;
        DWORD bytes = 0;
        if (ReadFile(m_pipe.get(), scratch, sizeof(scratch), nullptr, overlapped))
            continue;
        DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            const Outcome outcome = AwaitIo(overlapped, false, static_cast<DWORD>(deadline - now), &bytes);
            if (outcome == Outcome::Done)
                continue;
            if (outcome == Outcome::TimedOut)
                break;
            error = GetLastError();
        }
        // More of a message the client should not have sent: keep draining.
        if (error == ERROR_MORE_DATA)
            continue;
        return;
    }
    PipeLogFormat("PipeServer: Client did not close the pipe within %lu ms, dropping it",
        static_cast<unsigned long>(m_ioTimeoutMs));
}

PipeServer::Outcome PipeServer::AwaitIo(OVERLAPPED* overlapped, bool stoppable, DWORD timeoutMs, DWORD* bytes)
{
    // The I/O event comes first, so a request that arrived with the stop is still served.
    HANDLE handles[] = {overlapped->hEvent, m_stopEvent.get()};
    const DWORD wait = WaitForMultipleObjects(stoppable ? 2 : 1, handles, FALSE, timeoutMs);
    if (wait == WAIT_OBJECT_0)
        return GetOverlappedResult(m_pipe.get(), overlapped, bytes, FALSE) ? Outcome::Done : Outcome::Failed;
    const DWORD waitError = GetLastError();
    CancelAndDrain(m_pipe.get(), overlapped);
    if (wait == WAIT_TIMEOUT)
        return Outcome::TimedOut;
    if (stoppable && wait == WAIT_OBJECT_0 + 1)
        return Outcome::Stopped;
    SetLastError(waitError);
    return Outcome::Failed;
}

} // namespace pipelib
