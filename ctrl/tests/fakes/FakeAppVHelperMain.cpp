// Stands in for the App-V helper service: serves its pipe in a process of
// its own, answers the first request with {"status": {"code": CODE}},
// writes that request to RECORDFILE and ends.
//   fakeappvhelper READYEVENT CODE RECORDFILE
// READYEVENT (created by the caller) is set once the pipe is served. The
// exit code is 0, or 1 when no request came within 30 seconds.
#include "common/base/UniqueResource.h"
#include "common/Util.h"
#include "common/testing/ScriptedPipeServer.h"

#include <windows.h>

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4)
        return ERROR_BAD_ARGUMENTS;
    std::wstring pipeName;
    qzdcom::Util::GetAppVHelperPipeName(&pipeName);
    qzdcom::testing::ScriptedPipeServer server(pipeName);
    server.ReplyStatus(static_cast<int>(wcstol(argv[2], nullptr, 10)), "from the App-V helper");
    if (!server.Start())
        return 2;
    qzdcom::UniqueHandle ready(OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[1]));
    SetEvent(ready.get());
    if (!server.WaitForRequests(1, 30000))
        return 1;
    const std::string request = server.Requests()[0];
    qzdcom::UniqueHandle file(CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    WriteFile(file.get(), request.data(), static_cast<DWORD>(request.size()), &written, nullptr);
    file.reset();
    // Stop answers the request being handled before it ends.
    server.Stop();
    return 0;
}
