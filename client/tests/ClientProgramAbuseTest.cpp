#include "client/ModuleManager.h"
#include "client/tests/PipeAbuse.h"
#include "client/tests/TrayProgramTesting.h"
#include "common/Module.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "common/Util.h"
#include "common/testing/ChildProgram.h"
#include "common/testing/SavedRegValue.h"
#include "common/testing/TempDir.h"
#include "ctrl/JsonPipeClient.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <set>
#include <string>
#include <vector>

using qzdcom::testing::ChildProgram;
using qzdcom::testing::SavedRegValue;

namespace {

constexpr wchar_t kProductKey[] = L"SOFTWARE\\Dariri, Inc.\\Dovuzor Desktop";
// Wine's desktop may take a while to come up for the first windowed program.
constexpr DWORD kStartMs = 60000;
constexpr DWORD kEndMs = 60000;
constexpr DWORD kExchangeMs = 10000;
constexpr int kRandomRequests = 2000;
constexpr int kSilentClients = 50;

// The tray program in a process of its own, serving the user's real pipe,
// with a fake resource module listed for Varide packages and no server:
// launches and authorisations reach the module, which has nothing installed.
class ClientProgramAbuseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(qzdcom::Util::GetQyxPipeName(&m_pipeName).IsSuccess());
        ASSERT_TRUE(qzdcom::Path::GetFolder(qzdcom::Path::FOLDER_LOCAL_APP_DATA, true, &m_logFolder).IsSuccess());
        ASSERT_TRUE(m_logLevel.SetDword(4)) << "debug lines: the pipe's own and the clean end";
        ASSERT_TRUE(m_userServer.Delete());
        ASSERT_TRUE(m_machineServer.Delete());
        ASSERT_TRUE(m_startTime.SetDword(1));
        // A check just now: authorisations are not refused for the offline grace period.
        ASSERT_TRUE(m_lastCheck.SetDword(qzdcom::Util::UnixTimeNow()));
        ASSERT_TRUE(m_module.SetString(L"fakemodule_a.dll"));
        m_oldFiles = Files();

        ASSERT_TRUE(m_program.Start(qzdcom::ModuleFolder(nullptr) + L"\\rev-evodize-rivudi.exe", L"/abuse-test"))
            << m_program.Error();
        ASSERT_TRUE(WaitForPipe());
    }

    bool WaitForPipe() { return clienttest::WaitForProgramPipe(m_pipeName, m_program.processId(), kStartMs); }

    bool StillRunning()
    {
        qzdcom::UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, m_program.processId()));
        return process.valid() && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
    }

    Json::Value Send(const char* command)
    {
        Status status;
        const Json::Value reply = clienttest::SendProgramCommand(m_pipeName, command, &status);
        EXPECT_TRUE(status.IsSuccess()) << command;
        return reply;
    }

    // The program still answers, ends with 0 on "quit", wrote its log to the
    // clean end with no crash in it, and left no crash dump.
    void ExpectAnsweringAndCleanEnd()
    {
        ASSERT_TRUE(StillRunning());
        EXPECT_EQ(Send("recheck")["status"]["code"], SC_SUCCESS);
        EXPECT_EQ(Send("quit")["status"]["code"], SC_SUCCESS);
        EXPECT_EQ(m_program.Wait(kEndMs), 0u);

        std::vector<std::wstring> logs;
        std::vector<std::wstring> dumps;
        for (const std::wstring& file : Files()) {
            if (m_oldFiles.count(file))
                continue;
            if (file.find(L".dmp") != std::wstring::npos)
                dumps.push_back(file);
            else
                logs.push_back(qzdcom::testing::ReadUtf16File(file));
        }
        EXPECT_TRUE(dumps.empty()) << qzdcom::StringUtil::WideToUtf8(dumps.front());
        ASSERT_EQ(logs.size(), 1u);
        const std::wstring& log = logs[0];
        EXPECT_NE(log.find(L"Command line: /abuse-test"), std::wstring::npos);
        for (const wchar_t* crash : {L"PANIC", L"Unhandled exception"}) {
            const size_t at = log.find(crash);
            EXPECT_EQ(at, std::wstring::npos) << qzdcom::StringUtil::WideToUtf8(log.substr(at, 300));
        }
        const size_t end = log.find_last_not_of(L"\r\n");
        const size_t lastLine = log.find_last_of(L'\n', end);
        EXPECT_NE(log.find(L"[wWinMain] Cleaning up", lastLine == std::wstring::npos ? 0 : lastLine),
            std::wstring::npos);
    }

    // The program's logs and crash dumps (its crash handler writes them to the log folder), by path.
    std::set<std::wstring> Files() const
    {
        std::set<std::wstring> files;
        for (const wchar_t* pattern : {L"client-*.log", L"rev-evodize-rivudi_*.dmp"}) {
            std::vector<std::wstring> found;
            qzdcom::Path::ListDirectory(m_logFolder, pattern, true, &found);
            for (const std::wstring& name : found)
                files.insert(qzdcom::Path::Join(m_logFolder, name));
        }
        return files;
    }

    std::wstring m_pipeName;
    std::wstring m_logFolder;
    std::set<std::wstring> m_oldFiles;
    SavedRegValue m_logLevel{HKEY_CURRENT_USER, kProductKey, L"LogLevel"};
    SavedRegValue m_userServer{HKEY_CURRENT_USER, kProductKey, L"ServerUrl"};
    SavedRegValue m_startTime{HKEY_CURRENT_USER, kProductKey, L"ClientStartTime"};
    SavedRegValue m_lastCheck{HKEY_CURRENT_USER, kProductKey, L"LastEntitlementCheck"};
    SavedRegValue m_machineServer{HKEY_LOCAL_MACHINE, kProductKey, L"ServerUrl"};
    SavedRegValue m_module{HKEY_LOCAL_MACHINE, qzdclient::ModuleManager::kModulesKey, L"AbuseTestModule"};
    // Declared last: the program ends before the settings are put back.
    ChildProgram m_program;
};

TEST_F(ClientProgramAbuseTest, MalformedOversizedAndNestedRequestsAreAnsweredInFormOrDropped)
{
    const std::vector<std::string> requests = clienttest::AbuseRequests(20261215, kRandomRequests);
    const std::vector<std::string> unanswered = clienttest::SendAbuse(m_pipeName, requests, kExchangeMs);
    for (const std::string& request : unanswered)
        ADD_FAILURE() << "unanswered (" << request.size() << " bytes): " << request;
    // More than one message cannot be read whole: dropped without a reply, never half answered.
    for (const std::string& request : clienttest::OversizedRequests())
        EXPECT_EQ(clienttest::ExchangeRaw(m_pipeName, request, kExchangeMs), "") << request.size() << " bytes";
    ExpectAnsweringAndCleanEnd();
}

TEST_F(ClientProgramAbuseTest, SilentClientsAndConcurrentLaunchesLeaveItAnswering)
{
    // The module has nothing installed: both commands reach it and it says so.
    constexpr int kCode = SC_RESOURCE_NOT_INSTALLED;
    {
        // Each silent client holds up the server until the program drops it;
        // callers meanwhile are answered or, at worst, turned away as busy.
        clienttest::SilentClients silent(m_pipeName, kSilentClients, 600000, 60000);
        EXPECT_GT(clienttest::RunTalkers(m_pipeName, 4, 5, 0, kCode, kCode), 0);
        EXPECT_EQ(silent.Join(), kSilentClients);
    }
    // Every caller waits its turn and is answered.
    EXPECT_EQ(clienttest::RunTalkers(m_pipeName, 8, 5, 0, kCode, kCode), 40);
    ExpectAnsweringAndCleanEnd();
}

} // namespace
