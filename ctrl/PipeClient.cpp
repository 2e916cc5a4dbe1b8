#include "ctrl/PipeClient.h"

#include "common/ObjLeak.h"
#include "common/PipeLog.h"
#include "common/StringUtil.h"
#include "common/base/UniqueResource.h"
#include "common/Util.h"

#include <cstring>

namespace pipelib {

namespace {

using qzdcom::StringUtil;
using qzdcom::UniqueHandle;
using qzdcom::Util;

std::string ErrorText(DWORD error)
{
    return StringUtil::WideToUtf8(Util::FormatErrorCode(error));
}

// No instance listens yet, or another client holds the only one.
bool WorthAnotherOpen(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PIPE_BUSY || error == ERROR_PIPE_NOT_CONNECTED;
}

} // namespace

PipeClient::PipeClient(const std::wstring& pipeName, int maxOpens, int delayMs)
    : m_pipeName(pipeName), m_maxOpens(maxOpens < 1 ? 1 : maxOpens), m_delayMs(delayMs)
{
    ObjLeak::Created("pipelib::PipeClient");
}

PipeClient::~PipeClient()
{
    ObjLeak::Deleted("pipelib::PipeClient");
}

DWORD PipeClient::SendAndReceive(const std::string& request, std::string* reply)
{
    if (!reply)
        return ERROR_INVALID_PARAMETER;
    // Only the text up to an embedded NUL goes out, always with exactly one NUL.
    const size_t length = strnlen(request.c_str(), request.size());
    std::string message(request.c_str(), length);
    std::unique_ptr<char[]> buffer;
    DWORD bytesRead = 0;
    const DWORD result = Transact(message.c_str(), static_cast<DWORD>(length + 1), &buffer, &bytesRead);
    if (result != 0)
        return result;
    if (bytesRead == 0)
        reply->clear();
    else if (buffer[bytesRead - 1] != '\0')
        reply->assign(buffer.get(), bytesRead);
    else
        reply->assign(buffer.get(), strnlen(buffer.get(), bytesRead));
    return 0;
}

DWORD PipeClient::Transact(const void* request, DWORD byteCount, std::unique_ptr<char[]>* reply, DWORD* replyBytes)
{
    if (!reply || !replyBytes)
        return ERROR_INVALID_PARAMETER;
    reply->reset();
    m_refusal = nullptr;
    UniqueHandle pipe;
    if (const DWORD error = Open(pipe.receive()))
        return error;
    const DWORD result = Exchange(pipe.get(), request, byteCount, reply, replyBytes);
    pipe.reset();
    if (result != 0)
        reply->reset();
    return result;
}

DWORD PipeClient::Open(HANDLE* pipe)
{
    // A busy instance that frees up early is often taken by another waiting
    // client at once; such opens must not use up the client's patience, which
    // stays what the opens with their whole pauses would take.
    const ULONGLONG patienceMs = static_cast<ULONGLONG>(m_maxOpens - 1) * (m_delayMs > 0 ? m_delayMs : 0);
    const ULONGLONG start = GetTickCount64();
    for (int attempt = 1;; ++attempt) {
        // SECURITY_ANONYMOUS: the server can neither identify nor impersonate the client.
        UniqueHandle opened(CreateFileW(m_pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
            SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr));
        if (opened.valid()) {
            if (const DWORD refused = CheckPipeServer(opened.get(), m_serverAccounts, &m_refusal))
                return refused;
            *pipe = opened.release();
            return 0;
        }
        const DWORD error = GetLastError();
        const bool patient = error == ERROR_PIPE_BUSY && GetTickCount64() - start < patienceMs;
        if (!WorthAnotherOpen(error) || (attempt >= m_maxOpens && !patient)) {
            PipeLogFormat("PipeClient: Failed to create pipe, error %s", ErrorText(error).c_str());
            return error;
        }
        PauseBeforeNextOpen(error);
    }
}

// A busy instance is free again as soon as the server has let its last client
// go; waiting for that rather than the whole pause keeps clients in a row
// from paying the pause each time. WaitNamedPipeW fails at once when no
// instance exists at all, so that case still pauses.
void PipeClient::PauseBeforeNextOpen(DWORD openError) const
{
    if (m_delayMs <= 0)
        return;
    const DWORD delayMs = static_cast<DWORD>(m_delayMs);
    if (openError == ERROR_PIPE_BUSY
        && (WaitNamedPipeW(m_pipeName.c_str(), delayMs) || GetLastError() == ERROR_SEM_TIMEOUT))
        return;
    Sleep(delayMs);
}

DWORD PipeClient::Exchange(HANDLE pipe, const void* request, DWORD byteCount, std::unique_ptr<char[]>* reply,
    DWORD* replyBytes)
{
    DWORD written = 0;
    if (!WriteFile(pipe, request, byteCount, &written, nullptr)) {
        const DWORD error = GetLastError();
        PipeLogFormat("PipeClient: Write to client pipe failed, error %s", ErrorText(error).c_str());
        return error;
    }
    // No FlushFileBuffers: on a pipe it only waits until the server has read
    // the request, which the blocking read below waits for anyway, and each
    // flush costs a round trip through the pipe.
    PipeLogFormat("PipeClient: Wrote %ld bytes to client pipe.", static_cast<long>(written));

    auto buffer = std::make_unique<char[]>(kReplyBytes);
    DWORD bytesRead = 0;
    if (!ReadFile(pipe, buffer.get(), kReplyBytes, &bytesRead, nullptr)) {
        const DWORD error = GetLastError();
        PipeLogFormat("PipeClient: Read from client pipe failed, error %s", ErrorText(error).c_str());
        return error;
    }
    PipeLogFormat("PipeClient: Read %ld bytes from client pipe.", static_cast<long>(bytesRead));
    *reply = std::move(buffer);
    *replyBytes = bytesRead;
    return 0;
}

} // namespace pipelib
