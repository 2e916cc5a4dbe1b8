#include "common/PipeServer.h"

#include "common/Guard.h"
#include "common/ObjLeak.h"
#include "common/PipeLog.h"
#include "common/ScopeExit.h"
#include "common/StringUtil.h"
#include "common/Util.h"

#include <algorithm>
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
    for (Instance& instance : m_instances)
        instance.event.reset(CreateEventW(nullptr, TRUE, TRUE, nullptr));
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
    for (const Instance& instance : m_instances) {
        if (!m_stopEvent.valid() || !instance.event.valid()) {
            PipeLogFormat("PipeServer: No stop or I/O event, error %ld", static_cast<long>(GetLastError()));
            return false;
        }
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
        ClosePipe();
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
    ClosePipe();
}

void PipeServer::ClosePipe()
{
    for (Instance& instance : m_instances) {
        instance.pipe.reset();
        instance.phase = Phase::kIdle;
    }
}

HANDLE PipeServer::CreateInstance(DWORD firstFlag)
{
    SECURITY_ATTRIBUTES* attributes = m_security ? m_security->GetSecurityAttributes() : nullptr;
    return CreateNamedPipeW(m_pipeName.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | firstFlag,
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, kInstances, kMessageBytes, kMessageBytes, 0,
        attributes);
}

bool PipeServer::CreatePipe()
{
    for (int tries = 1;; ++tries) {
        qzdcom::UniqueHandle pipe(CreateInstance(FILE_FLAG_FIRST_PIPE_INSTANCE));
        if (pipe.valid()) {
            // Beside an instance someone else made first (allowing any number),
            // the first-instance flag may still succeed: clients would then
            // reach either server. Only instances of our own are ours to serve,
            // so the count must be exactly ours after each one we add.
            m_instances[0].pipe = std::move(pipe);
            for (int made = 1;; ++made) {
                DWORD instances = 0;
                if (!GetNamedPipeHandleStateW(m_instances[0].pipe.get(), nullptr, &instances, nullptr, nullptr,
                        nullptr, 0)) {
                    PipeLogFormat("PipeServer: Cannot count the pipe's instances, error %s", LastErrorText().c_str());
                    ClosePipe();
                    return false;
                }
                if (instances != static_cast<DWORD>(made)) {
                    PipeLogFormat("PipeServer: Failed to create pipe: %lu instances of it exist",
                        static_cast<unsigned long>(instances));
                    ClosePipe();
                    return false;
                }
                if (made == kInstances)
                    break;
                m_instances[made].pipe.reset(CreateInstance(0));
                if (!m_instances[made].pipe.valid()) {
                    PipeLogFormat("PipeServer: Failed to create another instance of the pipe, error %s",
                        LastErrorText().c_str());
                    ClosePipe();
                    return false;
                }
            }
            PipeLogFormat("PipeServer: Server pipe %s created, waiting for clients",
                qzdcom::StringUtil::WideToUtf8(m_pipeName).c_str());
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
    // Whatever ends the loop, no I/O may stay pending on an instance, and a
    // client that has its reply keeps the time it has to close; the others
    // are let go first, not kept waiting for it.
    const qzdcom::ScopeExit letGo([this] {
        for (const bool closing : {false, true}) {
            for (Instance& instance : m_instances) {
                if ((instance.phase == Phase::kClosing) == closing)
                    LetGo(&instance);
            }
        }
    });
    for (Instance& instance : m_instances) {
        instance.overlapped = {};
        instance.overlapped.hEvent = instance.event.get();
        if (!Listen(&instance))
            return 0;
    }
    while (ServeNext()) {
    }
    return 0;
}

// Waits for the next thing to happen on any instance and acts on it; false
// once the server is to end.
bool PipeServer::ServeNext()
{
    // An instance whose client has closed is made ready first: a client
    // that just had its reply opens the pipe again at once, and must find
    // it listening. The others take turns, so neither starves the other.
    HANDLE handles[1 + kInstances] = {m_stopEvent.get()};
    Instance* order[kInstances];
    int ordered = 0;
    DWORD timeoutMs = INFINITE;
    const ULONGLONG now = GetTickCount64();
    for (Instance& instance : m_instances) {
        if (instance.phase != Phase::kClosing)
            continue;
        order[ordered++] = &instance;
        const ULONGLONG left = instance.closeDeadline > now ? instance.closeDeadline - now : 0;
        timeoutMs = static_cast<DWORD>(std::min<ULONGLONG>(timeoutMs, left));
    }
    for (int i = 0; i < kInstances; ++i) {
        Instance* instance = &m_instances[(m_nextTurn + i) % kInstances];
        if (instance->phase != Phase::kClosing)
            order[ordered++] = instance;
    }
    for (int i = 0; i < kInstances; ++i)
        handles[1 + i] = order[i]->event.get();
    const DWORD wait = WaitForMultipleObjects(1 + kInstances, handles, FALSE, timeoutMs);
    if (wait == WAIT_OBJECT_0) {
        PipeLogFormat("PipeServer: Exiting thread due to stop event!");
        return false;
    }
    if (wait == WAIT_TIMEOUT)
        return DropOverdue();
    if (wait > WAIT_OBJECT_0 + kInstances) {
        PipeLogFormat("PipeServer: Waiting for a client failed, error %s", LastErrorText().c_str());
        return false;
    }
    Instance* instance = order[wait - WAIT_OBJECT_0 - 1];
    if (instance->phase != Phase::kClosing) {
        m_nextTurn = static_cast<int>((instance - m_instances) + 1) % kInstances;
        return TakeClient(instance);
    }
    return ContinueClosing(instance, true);
}

// Goes on waiting for the instance's client to close; once it has (or its
// time is up) the instance listens again. False when it cannot.
bool PipeServer::ContinueClosing(Instance* instance, bool resumed)
{
    const Closing closing = DrainUntilClosed(instance, resumed);
    if (closing == Closing::kPending)
        return true;
    if (closing == Closing::kOverdue)
        LogUnclosed();
    return Recycle(instance);
}

void PipeServer::LogUnclosed() const
{
    PipeLogFormat("PipeServer: Client did not close the pipe within %lu ms, dropping it",
        static_cast<unsigned long>(m_ioTimeoutMs));
}

bool PipeServer::DropOverdue()
{
    const ULONGLONG now = GetTickCount64();
    for (Instance& instance : m_instances) {
        if (instance.phase != Phase::kClosing || now < instance.closeDeadline)
            continue;
        CancelAndDrain(instance.pipe.get(), &instance.overlapped);
        LogUnclosed();
        if (!Recycle(&instance))
            return false;
    }
    return true;
}

// Lets the instance take its next client; false when it cannot listen any more.
bool PipeServer::Listen(Instance* instance)
{
    for (;;) {
        PipeLogFormat("PipeServer: Waiting for a client");
        // No ResetEvent before the I/O calls here: each one clears the
        // OVERLAPPED record's event as it starts, and every reset is one more
        // trip to the kernel (under Wine, to its server) per exchange.
        const BOOL connected = ConnectNamedPipe(instance->pipe.get(), &instance->overlapped);
        const DWORD error = connected ? ERROR_PIPE_CONNECTED : GetLastError();
        // A client came and closed again before the server listened; that
        // costs nothing but the instance's reset.
        if (error == ERROR_NO_DATA && DisconnectNamedPipe(instance->pipe.get()))
            continue;
        if (error == ERROR_IO_PENDING) {
            instance->phase = Phase::kListening;
            return true;
        }
        if (error == ERROR_PIPE_CONNECTED) {
            instance->phase = Phase::kConnected;
            SetEvent(instance->event.get());
            return true;
        }
        instance->phase = Phase::kIdle;
        PipeLogFormat("PipeServer: Could not connect pipe err=%d", static_cast<int>(error));
        return false;
    }
}

bool PipeServer::Recycle(Instance* instance)
{
    instance->phase = Phase::kIdle;
    if (!DisconnectNamedPipe(instance->pipe.get()))
        PipeLogFormat("PipeServer: Could not disconnect pipe, error %s", LastErrorText().c_str());
    return Listen(instance);
}

bool PipeServer::TakeClient(Instance* instance)
{
    const bool pending = instance->phase == Phase::kListening;
    instance->phase = Phase::kIdle;
    DWORD ignored = 0;
    if (pending && !GetOverlappedResult(instance->pipe.get(), &instance->overlapped, &ignored, FALSE)) {
        PipeLogFormat("PipeServer: GetOverlappedResult failed, error %s", LastErrorText().c_str());
        return Recycle(instance);
    }
    switch (ServeClient(instance)) {
    case Served::kStopped:
        return false;
    case Served::kDropped:
        return Recycle(instance);
    case Served::kReplied:
        break;
    }
    // Disconnecting throws away what the client has not read yet. A flush
    // would wait for that without any limit, so the instance waits instead,
    // for a bounded time, until the client closes its end, which every
    // client does right after reading its reply; the other instance serves
    // the next client meanwhile.
    instance->phase = Phase::kClosing;
    instance->closeDeadline = GetTickCount64() + m_ioTimeoutMs;
    return ContinueClosing(instance, false);
}

PipeServer::Served PipeServer::ServeClient(Instance* instance)
{
    PipeLogFormat("PipeServer: Client connected, reading data");
    char buffer[kMessageBytes];
    DWORD bytesRead = 0;
    switch (ReadRequest(instance, buffer, &bytesRead)) {
    case Outcome::kDone:
        break;
    case Outcome::kFailed:
        PipeLogFormat("PipeServer: Failed to read from pipe, error %s", LastErrorText().c_str());
        return Served::kDropped;
    case Outcome::kTimedOut:
        PipeLogFormat("PipeServer: No request from client within %lu ms, dropping it",
            static_cast<unsigned long>(m_ioTimeoutMs));
        return Served::kDropped;
    case Outcome::kStopped:
        PipeLogFormat("PipeServer: Exiting thread due to stop event!");
        return Served::kStopped;
    }
    PipeLogFormat("PipeServer: Read %ld bytes from client", static_cast<long>(bytesRead));

    const size_t length = strnlen(buffer, bytesRead);
    std::string reply;
    if (HandleRequest(std::string(buffer, length), &reply) && WriteReply(instance, reply))
        return Served::kReplied;
    return Served::kDropped;
}

PipeServer::Outcome PipeServer::ReadRequest(Instance* instance, char* buffer, DWORD* bytesRead)
{
    if (ReadFile(instance->pipe.get(), buffer, kMessageBytes, nullptr, &instance->overlapped)) {
        return GetOverlappedResult(instance->pipe.get(), &instance->overlapped, bytesRead, FALSE) ? Outcome::kDone
                                                                                                 : Outcome::kFailed;
    }
    if (GetLastError() != ERROR_IO_PENDING)
        return Outcome::kFailed;
    // The stop event ends this wait: no request has been taken yet.
    return AwaitIo(instance, true, m_ioTimeoutMs, bytesRead);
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

bool PipeServer::WriteReply(Instance* instance, const std::string& reply)
{
    // The reply goes out with its NUL, so an empty reply is one byte.
    const DWORD length = static_cast<DWORD>(reply.size() + 1);
    DWORD written = 0;
    if (WriteFile(instance->pipe.get(), reply.c_str(), length, nullptr, &instance->overlapped)) {
        GetOverlappedResult(instance->pipe.get(), &instance->overlapped, &written, FALSE);
        PipeLogFormat("PipeServer: Wrote response of %ld bytes (immed.)", static_cast<long>(written));
        return true;
    }
    if (GetLastError() != ERROR_IO_PENDING) {
        PipeLogFormat("PipeServer: WriteFile failed, error %s", LastErrorText().c_str());
        return false;
    }
    // Not stoppable: a "quit" reply must still reach its client while the owner stops the server.
    switch (AwaitIo(instance, false, m_ioTimeoutMs, &written)) {
    case Outcome::kDone:
        PipeLogFormat("PipeServer: Wrote response of %ld bytes (waited)", static_cast<long>(written));
        return true;
    case Outcome::kTimedOut:
        PipeLogFormat("PipeServer: Client did not take its reply within %lu ms, dropping it",
            static_cast<unsigned long>(m_ioTimeoutMs));
        return false;
    default:
        PipeLogFormat("PipeServer: WriteFile failed, error %s", LastErrorText().c_str());
        return false;
    }
}

// Reads and drops what the client still sends until it closes its end.
// `resumed`: the read left pending last time has ended and is collected first.
PipeServer::Closing PipeServer::DrainUntilClosed(Instance* instance, bool resumed)
{
    const HANDLE pipe = instance->pipe.get();
    DWORD bytes = 0;
    // More of a message the client should not have sent: keep draining.
    if (resumed && !GetOverlappedResult(pipe, &instance->overlapped, &bytes, FALSE)
        && GetLastError() != ERROR_MORE_DATA)
        return Closing::kClosed;
    for (;;) {
        if (GetTickCount64() >= instance->closeDeadline)
            return Closing::kOverdue;
        if (ReadFile(pipe, instance->scratch, sizeof(instance->scratch), nullptr, &instance->overlapped))
            continue;
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING)
            return Closing::kPending;
        if (error != ERROR_MORE_DATA)
            return Closing::kClosed;
    }
}

// At the end, a client that has its reply still gets the rest of its time
// to close: disconnecting earlier could throw the reply away.
void PipeServer::FinishClosing(Instance* instance)
{
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        const DWORD leftMs = instance->closeDeadline > now ? static_cast<DWORD>(instance->closeDeadline - now) : 0;
        Closing closing = Closing::kOverdue;
        if (WaitForSingleObject(instance->event.get(), leftMs) == WAIT_OBJECT_0)
            closing = DrainUntilClosed(instance, true);
        else
            CancelAndDrain(instance->pipe.get(), &instance->overlapped);
        if (closing == Closing::kPending)
            continue;
        if (closing == Closing::kOverdue)
            LogUnclosed();
        return;
    }
}

void PipeServer::LetGo(Instance* instance)
{
    switch (instance->phase) {
    case Phase::kListening:
        CancelAndDrain(instance->pipe.get(), &instance->overlapped);
        instance->phase = Phase::kIdle;
        return;
    case Phase::kClosing:
        FinishClosing(instance);
        break;
    case Phase::kConnected:
    case Phase::kIdle:
        break;
    }
    instance->phase = Phase::kIdle;
    DisconnectNamedPipe(instance->pipe.get());
}

PipeServer::Outcome PipeServer::AwaitIo(Instance* instance, bool stoppable, DWORD timeoutMs, DWORD* bytes)
{
    // The I/O event comes first, so a request that arrived with the stop is still served.
    HANDLE handles[] = {instance->event.get(), m_stopEvent.get()};
    const DWORD wait = WaitForMultipleObjects(stoppable ? 2 : 1, handles, FALSE, timeoutMs);
    if (wait == WAIT_OBJECT_0) {
        return GetOverlappedResult(instance->pipe.get(), &instance->overlapped, bytes, FALSE) ? Outcome::kDone
                                                                                             : Outcome::kFailed;
    }
    const DWORD waitError = GetLastError();
    CancelAndDrain(instance->pipe.get(), &instance->overlapped);
    if (wait == WAIT_TIMEOUT)
        return Outcome::kTimedOut;
    if (stoppable && wait == WAIT_OBJECT_0 + 1)
        return Outcome::kStopped;
    SetLastError(waitError);
    return Outcome::kFailed;
}

} // namespace pipelib
