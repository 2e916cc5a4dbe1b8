#pragma once

#include "common/base/UniqueResource.h"

#include <windows.h>

#include <string>

namespace qzdcom::testing {

// A pipe server with no work of its own, the floor the pipe benchmarks
// measure against: it answers each message with its own bytes, one client
// at a time, for the given number of rounds. Run ServeEcho on a thread.
struct EchoServer {
    std::wstring name;
    int rounds;
};

inline DWORD WINAPI ServeEcho(void* parameter)
{
    const auto* server = static_cast<EchoServer*>(parameter);
    UniqueHandle pipe(CreateNamedPipeW(server->name.c_str(), PIPE_ACCESS_DUPLEX,
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 1024, 1024, 0, nullptr));
    if (!pipe.valid())
        return 1;
    char buffer[1024];
    for (int round = 0; round < server->rounds; ++round) {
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

} // namespace qzdcom::testing
