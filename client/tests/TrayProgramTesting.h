#pragma once

#include "common/Status.h"
#include "common/base/UniqueResource.h"
#include "ctrl/JsonPipeClient.h"

#include <json/json.h>
#include <windows.h>

#include <string>

namespace clienttest {

// For tests that run the tray program in a process of its own on the user's real pipe.

// True once the program serves pipeName; false when its process ended first
// or the time ran out. A busy pipe (a client is connected) counts as served.
inline bool WaitForProgramPipe(const std::wstring& pipeName, DWORD processId, DWORD timeoutMs)
{
    qzdcom::UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, processId));
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (GetTickCount64() < deadline) {
        if (WaitNamedPipeW(pipeName.c_str(), 200) || GetLastError() == ERROR_SEM_TIMEOUT)
            return true;
        if (process.valid() && WaitForSingleObject(process.get(), 100) == WAIT_OBJECT_0)
            return false;
    }
    return false;
}

// Sends {"command": command, "format": 1}; the reply, and in status how the exchange went.
inline Json::Value SendProgramCommand(const std::wstring& pipeName, const char* command, Status* status)
{
    Json::Value request;
    request["command"] = command;
    request["format"] = 1;
    qzdcom::JsonPipeClient client(pipeName);
    Json::Value reply;
    *status = client.SendAndReceiveJson(request, &reply);
    return reply;
}

} // namespace clienttest
