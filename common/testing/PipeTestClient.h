#pragma once

#include "common/StringUtil.h"
#include "common/base/UniqueResource.h"

#include <windows.h>

#include <string>

namespace qzdcom::testing {

// A pipe client for tests, in-process or in a helper program. Every wait is
// bounded, so a server that misbehaves fails the test instead of hanging it.
class PipeTestClient {
public:
    // Opens the pipe, waiting up to timeoutMs while its instance is busy.
    // Returns 0 or the Windows error.
    DWORD Open(const std::wstring& name, DWORD timeoutMs)
    {
        const ULONGLONG deadline = GetTickCount64() + timeoutMs;
        for (;;) {
            m_pipe.reset(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                FILE_FLAG_OVERLAPPED, nullptr));
            if (m_pipe.valid())
                return 0;
            const DWORD error = GetLastError();
            const ULONGLONG now = GetTickCount64();
            if (error != ERROR_PIPE_BUSY || now >= deadline)
                return error;
            // Returns as soon as the server listens again.
            WaitNamedPipeW(name.c_str(), static_cast<DWORD>(deadline - now));
        }
    }

    // Writes the bytes as one message. Returns 0 or the Windows error.
    DWORD Write(const std::string& bytes, DWORD timeoutMs)
    {
        DWORD done = 0;
        return Transfer(true, const_cast<char*>(bytes.data()), static_cast<DWORD>(bytes.size()), timeoutMs, &done);
    }

    // One read of at most capacity bytes; the bytes as they came, NULs
    // included. Returns 0, the Windows error, or WAIT_TIMEOUT.
    DWORD Read(std::string* bytes, DWORD timeoutMs, DWORD capacity = 4096)
    {
        std::string buffer(capacity, '\0');
        DWORD done = 0;
        const DWORD error = Transfer(false, &buffer[0], capacity, timeoutMs, &done);
        if (error == 0 || error == ERROR_MORE_DATA)
            *bytes = buffer.substr(0, done);
        return error;
    }

    void Close() { m_pipe.reset(); }
    HANDLE handle() const { return m_pipe.get(); }

private:
    DWORD Transfer(bool write, char* data, DWORD size, DWORD timeoutMs, DWORD* done)
    {
        UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        OVERLAPPED overlapped = {};
        overlapped.hEvent = event.get();
        const BOOL finished = write ? WriteFile(m_pipe.get(), data, size, nullptr, &overlapped)
                                    : ReadFile(m_pipe.get(), data, size, nullptr, &overlapped);
        if (!finished && GetLastError() != ERROR_IO_PENDING)
            return GetLastError();
        if (!finished && WaitForSingleObject(event.get(), timeoutMs) != WAIT_OBJECT_0) {
            CancelIo(m_pipe.get());
            GetOverlappedResult(m_pipe.get(), &overlapped, done, TRUE);
            return WAIT_TIMEOUT;
        }
        return GetOverlappedResult(m_pipe.get(), &overlapped, done, FALSE) ? 0 : GetLastError();
    }

    UniqueHandle m_pipe;
};

// A pipe name no other test uses.
inline std::wstring UniquePipeName()
{
    return L"\\\\.\\pipe\\dovuzor-test-" + CreateGuidString(false);
}

} // namespace qzdcom::testing
