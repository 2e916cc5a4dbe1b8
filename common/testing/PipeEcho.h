#pragma once

#include "common/base/UniqueResource.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace qzdcom::testing {

// A pipe server with no work of its own, the floor the pipe benchmarks
// measure against: it answers each message with its own bytes, one client
// at a time, for the given number of rounds. Run ServeEcho on a thread; it
// copies the record first, so the record need not outlive the start.
struct EchoServer {
    std::wstring name;
    int rounds;
};

inline DWORD WINAPI ServeEcho(void* parameter)
{
    const EchoServer server = *static_cast<EchoServer*>(parameter);
    UniqueHandle pipe(CreateNamedPipeW(server.name.c_str(), PIPE_ACCESS_DUPLEX,
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 1024, 1024, 0, nullptr));
    if (!pipe.valid())
        return 1;
    char buffer[1024];
    for (int round = 0; round < server.rounds; ++round) {
        if (!ConnectNamedPipe(pipe.get(), nullptr) && GetLastError() != ERROR_PIPE_CONNECTED)
            return 2;
        DWORD bytes = 0;
        if (ReadFile(pipe.get(), buffer, sizeof(buffer), &bytes, nullptr)) {
            DWORD written = 0;
            WriteFile(pipe.get(), buffer, bytes, &written, nullptr);
            FlushFileBuffers(pipe.get());
        }
        DisconnectNamedPipe(pipe.get());
    }
    return 0;
}

// The open flags of the product's pipe clients: the server may neither
// identify nor impersonate them. The floor is measured with them and without.
constexpr DWORD kAnonymousOpenFlags = SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS;

inline double MicrosecondsSince(LARGE_INTEGER start)
{
    LARGE_INTEGER now;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart - start.QuadPart) * 1e6 / static_cast<double>(frequency.QuadPart);
}

// Round trips in microseconds of the bare client: CreateFile with the given
// flags (waiting while the one instance is busy), WriteFile of the request
// with its NUL, one ReadFile, CloseHandle. Empty when one failed.
inline std::vector<double> BareRounds(const std::wstring& name, const std::string& request, int rounds,
    DWORD openFlags)
{
    std::vector<double> samples;
    char reply[1024];
    for (int round = 0; round < rounds; ++round) {
        LARGE_INTEGER start;
        QueryPerformanceCounter(&start);
        UniqueHandle pipe;
        for (;;) {
            pipe.reset(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, openFlags,
                nullptr));
            if (pipe.valid())
                break;
            if (GetLastError() != ERROR_PIPE_BUSY && GetLastError() != ERROR_FILE_NOT_FOUND)
                return {};
            WaitNamedPipeW(name.c_str(), 1000);
        }
        DWORD bytes = 0;
        WriteFile(pipe.get(), request.c_str(), static_cast<DWORD>(request.size() + 1), &bytes, nullptr);
        if (!ReadFile(pipe.get(), reply, sizeof(reply), &bytes, nullptr))
            return {};
        pipe.reset();
        samples.push_back(MicrosecondsSince(start));
    }
    return samples;
}

// A bare echo on a thread that serves a known number of rounds over its
// whole life, as a floor for a server that lives as long: under Wine a
// server thread that has served for a while answers more slowly than one
// just started, so a floor of new echoes beside a long-lived server would
// flatter the floor. Rounds left unserved keep the thread waiting until
// the process ends.
class EchoThread {
public:
    EchoThread(const std::wstring& name, int rounds)
        : m_server{name, rounds}, m_thread(CreateThread(nullptr, 0, ServeEcho, &m_server, 0, nullptr))
    {
    }
    EchoThread(const EchoThread&) = delete;
    EchoThread& operator=(const EchoThread&) = delete;

    const std::wstring& name() const { return m_server.name; }
    // True once every round was served.
    bool Join(DWORD timeoutMs) const { return WaitForSingleObject(m_thread.get(), timeoutMs) == WAIT_OBJECT_0; }

private:
    EchoServer m_server;
    UniqueHandle m_thread;
};

// The same rounds against a bare echo of their own, served on a thread.
inline std::vector<double> BareEchoRounds(const std::wstring& name, const std::string& request, int rounds,
    DWORD openFlags)
{
    EchoServer server{name, rounds};
    UniqueHandle thread(CreateThread(nullptr, 0, ServeEcho, &server, 0, nullptr));
    std::vector<double> samples = BareRounds(name, request, rounds, openFlags);
    if (WaitForSingleObject(thread.get(), 10000) != WAIT_OBJECT_0)
        return {};
    return samples;
}

inline double MedianOf(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A figure over several runs: the median of the runs' medians and the
// spread (lowest and highest run).
inline void PrintAcrossRuns(const char* label, const std::vector<double>& perRun, const char* unit)
{
    const auto [low, high] = std::minmax_element(perRun.begin(), perRun.end());
    std::printf("  %-52s median %8.2f %s  (runs %.2f .. %.2f)\n", label, MedianOf(perRun), unit,
        perRun.empty() ? 0.0 : *low, perRun.empty() ? 0.0 : *high);
}

} // namespace qzdcom::testing
