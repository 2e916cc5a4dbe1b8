#pragma once

#include "common/Module.h"
#include "common/Status.h"
#include "common/StringUtil.h"
#include "common/Util.h"
#include "common/testing/ChildProgram.h"
#include "ctrl/JsonPipeClient.h"

#include <json/value.h>
#include <windows.h>

#include <string>

namespace qzdcom::testing {

// The tray program of this build running in a process of its own, on the
// user's real pipe and with the user's real settings (the caller prepares
// them). Start waits until the program serves its pipe; the program is told
// to quit, and ended if it does not, when the object goes. One thread.
class TrayProgram {
public:
    TrayProgram() = default;
    TrayProgram(const TrayProgram&) = delete;
    TrayProgram& operator=(const TrayProgram&) = delete;
    ~TrayProgram()
    {
        if (!m_started)
            return;
        Json::Value request;
        request["command"] = "quit";
        request["format"] = 1;
        Json::Value reply;
        JsonPipeClient(m_pipeName).SendAndReceiveJson(request, &reply);
        m_program.Wait(20000);
    }

    // False when the program did not serve its pipe within timeoutMs; Error()
    // then says which step failed, and the program's output may tell why.
    bool Start(DWORD timeoutMs)
    {
        const Status name = Util::GetQyxPipeName(&m_pipeName);
        if (!name.IsSuccess()) {
            m_error = "GetQyxPipeName failed: " + StringUtil::WideToUtf8(name.ToString());
            return false;
        }
        m_started = m_program.Start(ModuleFolder(nullptr) + L"\\rev-evodize-rivudi.exe", L"/from-test");
        if (!m_started) {
            m_error = m_program.Error();
            return false;
        }
        const ULONGLONG deadline = GetTickCount64() + timeoutMs;
        while (GetTickCount64() < deadline) {
            // A busy pipe (another client is connected) is served too.
            if (WaitNamedPipeW(m_pipeName.c_str(), 200) || GetLastError() == ERROR_SEM_TIMEOUT)
                return true;
            if (WaitForSingleObject(m_program.process(), 100) == WAIT_OBJECT_0) {
                DWORD code = 0;
                GetExitCodeProcess(m_program.process(), &code);
                m_error = "the program ended with " + std::to_string(code) + " before it served its pipe";
                return false;
            }
        }
        m_error = "the program did not serve its pipe within " + std::to_string(timeoutMs) + " ms";
        return false;
    }

    // Why Start failed, for the caller's assertion to print.
    const std::string& Error() const { return m_error; }
    std::string Output() const { return m_program.Output(); }

private:
    ChildProgram m_program;
    std::wstring m_pipeName;
    bool m_started = false;
    std::string m_error;
};

} // namespace qzdcom::testing
