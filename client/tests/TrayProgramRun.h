#pragma once

#include "client/tests/RunSettings.h"
#include "common/Config.h"
#include "common/JsonUtil.h"
#include "common/Registry.h"
#include "common/ConfigStoreRegistry.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "common/base/UniqueResource.h"
#include "common/Util.h"
#include "common/testing/ChildProgram.h"
#include "common/testing/ProductKeySnapshot.h"
#include "common/testing/ReferenceServer.h"
#include "common/testing/TempDir.h"
#include "common/testing/TrustedTestCa.h"
#include "ctrl/JsonPipeClient.h"
#include "session/RazozevClient.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace clienttest {

using qzdcom::StringUtil;

// One whole run of the tray program rev-evodize-rivudi.exe of this build
// against the reference server: the product's settings made for it (the
// package module, downloads from the server, the stand-in registration
// tool, a saved sign-in, logging at TRACE), the test CA trusted, and the
// program started as a child. Everything is put back when the object goes;
// a program still running is ended. One thread.
class TrayProgramRun {
public:
    // logLevel: the user's "LogLevel" (5 TRACE, 3 INFO); apiTrace: the REST library's trace too.
    explicit TrayProgramRun(qzdcom::testing::ReferenceServer& server, uint32_t logLevel = 5, bool apiTrace = true)
        : m_server(server),
          m_machineCa(StringUtil::Utf8ToWide(server.File("ca")), CERT_SYSTEM_STORE_LOCAL_MACHINE),
          m_userCa(StringUtil::Utf8ToWide(server.File("ca")), CERT_SYSTEM_STORE_CURRENT_USER)
    {
        qzdcom::Path::GetModulePath(nullptr, &m_bin);
        m_bin = m_bin.substr(0, m_bin.rfind(L'\\'));
        CreateDirectoryW((m_dir / L"db").c_str(), nullptr);
        CreateDirectoryW((m_dir / L"cache").c_str(), nullptr);
        CreateDirectoryW((m_dir / L"share").c_str(), nullptr);
        // The session needs the tenant and domain in the host name, which
        // 127.0.0.1 gives; WinHTTP under Wine cannot check a certificate for
        // an IP address, so packages are copied from the share rather than
        // downloaded.
        m_serverUrl = StringUtil::Utf8ToWide(server.Url("main"));
        WriteRunSettings(m_config, m_bin, m_dir.path(), m_serverUrl, logLevel, apiTrace);
        SetEnvironmentVariableW(L"FAKE_DERORARUZ_LOG", ToolLog().c_str());
    }
    TrayProgramRun(const TrayProgramRun&) = delete;
    TrayProgramRun& operator=(const TrayProgramRun&) = delete;
    ~TrayProgramRun()
    {
        if (m_started && !m_exited) {
            Send("quit");
            m_program->Wait(20000);
        }
        SetEnvironmentVariableW(L"FAKE_DERORARUZ_LOG", nullptr);
    }

    bool trusted() const { return m_machineCa.trusted() && m_userCa.trusted(); }
    const std::shared_ptr<qzdcom::Config>& config() const { return m_config; }
    const std::wstring& serverUrl() const { return m_serverUrl; }
    std::wstring ProgramPath() const { return m_bin + L"\\rev-evodize-rivudi.exe"; }
    // The stand-in registration tool, also the program every demo entry point carries.
    std::wstring ToolPath() const { return m_bin + L"\\modvaride-tool\\deroraruz.exe"; }
    // Every command line of the stand-in tool and of the launched entry points, one a line.
    std::wstring ToolLog() const { return m_dir / L"tool.log"; }
    std::wstring PackageDatabase() const { return m_dir / L"db\\VoduriRe.ini"; }
    std::wstring CacheFolder() const { return m_dir / L"cache"; }

    // The reference server's demo catalogue request: its packages laid out
    // on this run's share, every entry point a copy of the stand-in tool.
    Json::Value DemoCatalogue(const std::vector<std::string>& packages = {}) const
    {
        Json::Value request;
        request["name"] = "demo";
        request["executable"] = UnixPath(ToolPath());
        request["share"] = UnixPath(m_dir / L"share");
        for (const std::string& id : packages)
            request["packages"].append(id);
        return request;
    }

    // The Unix path Wine maps a Windows path to; the path as it is when Wine cannot say.
    static std::string UnixPath(const std::wstring& path)
    {
        using UnixNameFn = char*(CDECL*)(const wchar_t*);
        const auto unixName = reinterpret_cast<UnixNameFn>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
        char* name = unixName ? unixName(path.c_str()) : nullptr;
        if (!name)
            return StringUtil::WideToUtf8(path);
        std::string result(name);
        HeapFree(GetProcessHeap(), 0, name);
        return result;
    }

    // A sign-in the server accepts, saved as the browser sign-in leaves it.
    void SaveToken()
    {
        SaveSignIn(m_config, m_server.Default("client_id"), m_server.Default("client_secret"),
            m_server.Default("access_token"), m_server.Default("refresh_token"));
    }

    // One run at a time; a later Start begins the next run after Wait. False
    // when the program could not be started; Error() then says why.
    bool Start()
    {
        m_program = std::make_unique<qzdcom::testing::ChildProgram>();
        m_exited = false;
        m_started = m_program->Start(ProgramPath(), L"");
        return m_started;
    }
    std::string Error() const { return m_program ? m_program->Error() : std::string(); }
    bool running() const { return m_started && !m_exited; }
    // The exit code, or WAIT_TIMEOUT (the program is then ended).
    DWORD Wait(DWORD timeoutMs)
    {
        const DWORD code = m_program->Wait(timeoutMs);
        m_exited = true;
        return code;
    }
    std::string Output() const { return m_program ? m_program->Output() : std::string(); }
    HANDLE process() const { return m_program ? m_program->process() : nullptr; }

    // A command through the tray client's pipe, as the control program sends it.
    Status Send(const std::string& command)
    {
        std::wstring pipeName;
        const Status nameStatus = qzdcom::Util::GetQyxPipeName(&pipeName);
        if (!nameStatus.IsSuccess())
            return nameStatus;
        Json::Value request;
        request["command"] = command;
        request["format"] = 1;
        Json::Value reply;
        qzdcom::JsonPipeClient client(pipeName);
        const Status status = client.SendAndReceiveJson(request, &reply);
        return status.IsSuccess() ? qzdcom::JsonUtil::JsonToStatus(reply["status"]) : status;
    }
    // The control program of this build with the arguments; its exit code and
    // output. (DWORD)-1, and a failure of the test saying why, when it could not be started.
    DWORD RunControlProgram(const std::wstring& arguments, std::string* output)
    {
        qzdcom::testing::ChildProgram control;
        if (!control.Start(m_bin + L"\\zov-desktop-ctrl.exe", arguments)) {
            ADD_FAILURE() << control.Error();
            return static_cast<DWORD>(-1);
        }
        const DWORD code = control.Wait(30000);
        if (output)
            *output = control.Output();
        return code;
    }

    // The newest log file of the log folder, read as the UTF-16 text it is;
    // empty when there is none. *path gets its name.
    std::wstring ReadNewestLog(std::wstring* path = nullptr) const
    {
        std::wstring folder;
        if (!qzdcom::Path::GetFolder(qzdcom::Path::FOLDER_LOCAL_APP_DATA, true, &folder).IsSuccess())
            return L"";
        std::vector<std::wstring> names;
        qzdcom::Path::ListDirectory(folder, L"*.log", true, &names);
        std::wstring newest;
        FILETIME newestTime = {};
        for (const std::wstring& name : names) {
            WIN32_FILE_ATTRIBUTE_DATA data;
            const std::wstring full = qzdcom::Path::Join(folder, name);
            if (GetFileAttributesExW(full.c_str(), GetFileExInfoStandard, &data)
                && CompareFileTime(&data.ftCreationTime, &newestTime) >= 0) {
                newestTime = data.ftCreationTime;
                newest = full;
            }
        }
        if (path)
            *path = newest;
        return newest.empty() ? L"" : qzdcom::testing::ReadUtf16File(newest);
    }

    static std::string ReadText(const std::wstring& path) { return qzdcom::testing::ReadFileBytes(path); }

    // Polls until the condition holds; false after timeoutMs.
    static bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs)
    {
        const ULONGLONG deadline = GetTickCount64() + timeoutMs;
        while (!condition()) {
            if (GetTickCount64() >= deadline)
                return false;
            Sleep(50);
        }
        return true;
    }

private:
    qzdcom::testing::ReferenceServer& m_server;
    qzdcom::testing::ProductKeySnapshot m_snapshot;
    qzdcom::testing::TrustedTestCa m_machineCa;
    qzdcom::testing::TrustedTestCa m_userCa;
    qzdcom::testing::TempDir m_dir;
    std::shared_ptr<qzdcom::Config> m_config = qzdcom::Config::Create();
    std::wstring m_bin;
    std::wstring m_serverUrl;
    std::unique_ptr<qzdcom::testing::ChildProgram> m_program;
    bool m_started = false;
    bool m_exited = false;
};

} // namespace clienttest
