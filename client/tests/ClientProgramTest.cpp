/*
 * Runs the built tray program as child processes against the current user's real product registry
 * key, pipe name and log folder, then checks their exit codes and log files. SetUp overrides
 * registry values through SavedRegValue members, which put them back afterwards, removes both
 * server URLs, and records the log files already present so that NewLogs returns only those
 * written during the test. Tests start a program, wait for its pipe, send JSON commands and then
 * read the new logs.
 */
#include "client/tests/TrayProgramTesting.h"
#include "common/Config.h"
#include "common/Module.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "common/Util.h"
#include "common/testing/ChildProgram.h"
#include "common/testing/SavedRegValue.h"
#include "common/testing/ScriptedPipeServer.h"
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

// Registry path of the product settings, used under both HKCU and HKLM.
constexpr wchar_t kProductKey[] = L"SOFTWARE\\Dariri, Inc.\\Dovuzor Desktop";
// Wine's desktop may take a while to come up for the first windowed program.
constexpr DWORD kStartMs = 60000;
// Upper bound for a child program to exit after a quit or a refusal.
constexpr DWORD kEndMs = 60000;

// The tray program itself, in processes of its own, with the user's real
// product key, pipe and log folder.
class ClientProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(qzdcom::Util::GetQyxPipeName(&m_pipeName).IsSuccess());
        ASSERT_TRUE(qzdcom::Path::GetFolder(qzdcom::Path::FOLDER_LOCAL_APP_DATA, true, &m_logFolder).IsSuccess());
        // Everything logged, and no server to talk to.
        m_logLevel.SetDword(5);
        m_userServer.Delete();
        m_machineServer.Delete();
        m_startTime.SetDword(1);
        // Taken after the registry changes and before any program runs, so every log named later
        // was written by one of this test's programs.
        m_oldLogs = LogNames();
    }

    bool StartProgram(ChildProgram* child)
    {
        // /from-test shows up in the log's command-line line, which marks the log as this run's.
        return child->Start(qzdcom::ModuleFolder(nullptr) + L"\\rev-evodize-rivudi.exe", L"/from-test");
    }

    bool WaitForPipe(ChildProgram* child)
    {
        return clienttest::WaitForProgramPipe(m_pipeName, child->processId(), kStartMs);
    }

    // The answer's code; -1 when the exchange failed.
    int SendCommand(const char* command)
    {
        Status status;
        const Json::Value reply = clienttest::SendProgramCommand(m_pipeName, command, &status);
        // -1 on a failed exchange keeps that outcome apart from the program's own status codes.
        return status.IsSuccess() ? reply["status"]["code"].asInt() : -1;
    }

    std::set<std::wstring> LogNames() const
    {
        std::set<std::wstring> names;
        std::vector<std::wstring> found;
        qzdcom::Path::ListDirectory(m_logFolder, L"client-*.log", true, &found);
        names.insert(found.begin(), found.end());
        return names;
    }

    // The logs written since the test began, in name order, as text.
    std::vector<std::wstring> NewLogs() const
    {
        std::vector<std::wstring> logs;
        for (const std::wstring& name : LogNames()) {
            if (m_oldLogs.count(name))
                continue;
            logs.push_back(qzdcom::testing::ReadUtf16File(qzdcom::Path::Join(m_logFolder, name)));
        }
        return logs;
    }

    static std::wstring LastLine(const std::wstring& text)
    {
        // Trailing CR and LF are skipped first; e.g. "a\nbc\r\n": end = 3, start = 1, substr(2, 2)
        // = "bc". Empty or all-newline text gives an empty string.
        size_t end = text.find_last_not_of(L"\r\n");
        if (end == std::wstring::npos)
            return std::wstring();
        const size_t start = text.find_last_of(L"\n", end);
        return text.substr(start == std::wstring::npos ? 0 : start + 1, end - (start == std::wstring::npos ? 0 : start + 1) + 1);
    }

    std::wstring m_pipeName;
    std::wstring m_logFolder;
    std::set<std::wstring> m_oldLogs;
    // Each SavedRegValue puts its value back when the fixture ends.
    SavedRegValue m_logLevel{HKEY_CURRENT_USER, kProductKey, L"LogLevel"};
    SavedRegValue m_userServer{HKEY_CURRENT_USER, kProductKey, L"ServerUrl"};
    SavedRegValue m_startTime{HKEY_CURRENT_USER, kProductKey, L"ClientStartTime"};
    SavedRegValue m_machineServer{HKEY_LOCAL_MACHINE, kProductKey, L"ServerUrl"};
};

TEST_F(ClientProgramTest, ServesThePipeAndEndsWithZeroOnQuit)
{
    ChildProgram program;
    ASSERT_TRUE(StartProgram(&program)) << program.Error();
    ASSERT_TRUE(WaitForPipe(&program));
    EXPECT_EQ(SendCommand("recheck"), SC_SUCCESS);
    EXPECT_EQ(SendCommand("quit"), SC_SUCCESS);
    EXPECT_EQ(program.Wait(kEndMs), 0u);

    const std::vector<std::wstring> logs = NewLogs();
    ASSERT_EQ(logs.size(), 1u);
    const std::wstring& log = logs[0];
    EXPECT_NE(log.find(L"[wWinMain] Command line: /from-test"), std::wstring::npos);
    const wchar_t* const kInOrder[] = {L"Pipe server started OK", L"Detected quit event", L"Stopping entitlement task",
        L"Stopping pipe server"};
    // Each piece is searched from where the previous one was found, so the four must appear in
    // this order.
    size_t at = 0;
    for (const wchar_t* piece : kInOrder) {
        SCOPED_TRACE(qzdcom::StringUtil::WideToUtf8(piece));
        at = log.find(piece, at);
        ASSERT_NE(at, std::wstring::npos);
    }
    // A last line holding the cleanup entry shows the program ran to its end.
    EXPECT_NE(LastLine(log).find(L"[wWinMain] Cleaning up"), std::wstring::npos)
        << qzdcom::StringUtil::WideToUtf8(LastLine(log));
}

TEST_F(ClientProgramTest, ASecondInstanceEndsWithFiveWhileTheFirstRuns)
{
    ChildProgram first;
    ASSERT_TRUE(StartProgram(&first)) << first.Error();
    ASSERT_TRUE(WaitForPipe(&first));
    ChildProgram second;
    ASSERT_TRUE(StartProgram(&second)) << second.Error();
    // Started while the first holds the pipe, the second instance exits with 5 on its own.
    EXPECT_EQ(second.Wait(kEndMs), 5u);
    EXPECT_EQ(SendCommand("quit"), SC_SUCCESS) << "the first still serves";
    EXPECT_EQ(first.Wait(kEndMs), 0u);

    int refused = 0;
    // Only the refused instance's log has the lock message; it must have no pipe-server line and
    // still end with cleanup.
    for (const std::wstring& log : NewLogs()) {
        if (log.find(L"Unable to obtain ruduroviz lock: instance must already be running") == std::wstring::npos)
            continue;
        ++refused;
        EXPECT_EQ(log.find(L"Pipe server"), std::wstring::npos) << "the second starts nothing";
        EXPECT_NE(LastLine(log).find(L"Cleaning up"), std::wstring::npos);
    }
    EXPECT_EQ(refused, 1);
}

TEST_F(ClientProgramTest, AStartThatFailsEndsWithFour)
{
    // Another server holds the pipe's name.
    qzdcom::testing::ScriptedPipeServer squatter(m_pipeName);
    ASSERT_TRUE(squatter.Start());
    ChildProgram program;
    ASSERT_TRUE(StartProgram(&program)) << program.Error();
    // Code 4 goes with the "Client failed to start, exiting" line after the pipe failure; the
    // squatter receives no request.
    EXPECT_EQ(program.Wait(kEndMs), 4u);
    EXPECT_EQ(squatter.RequestCount(), 0u);

    const std::vector<std::wstring> logs = NewLogs();
    ASSERT_EQ(logs.size(), 1u);
    const size_t cause = logs[0].find(L"Failed to start the pipe server");
    ASSERT_NE(cause, std::wstring::npos);
    EXPECT_NE(logs[0].find(L"[wWinMain] Client failed to start, exiting", cause), std::wstring::npos);
    EXPECT_NE(LastLine(logs[0]).find(L"Cleaning up"), std::wstring::npos);
}

TEST_F(ClientProgramTest, AStartBesideAPipeOfManyInstancesEndsWithFour)
{
    // A process of the user made the name first, allowing any number of instances.
    qzdcom::UniqueHandle squatter(CreateNamedPipeW(m_pipeName.c_str(), PIPE_ACCESS_DUPLEX,
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 1024, 1024, 0, nullptr));
    // The test expects the start to fail even though this pipe admits more instances, with no
    // "started OK" line.
    ASSERT_TRUE(squatter.valid()) << GetLastError();
    ChildProgram program;
    ASSERT_TRUE(StartProgram(&program)) << program.Error();
    EXPECT_EQ(program.Wait(kEndMs), 4u);
    const std::vector<std::wstring> logs = NewLogs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(logs[0].find(L"Failed to start the pipe server"), std::wstring::npos);
    EXPECT_EQ(logs[0].find(L"Pipe server started OK"), std::wstring::npos);
}

TEST_F(ClientProgramTest, TheFirstStartCopiesTheMachineServerOnce)
{
    // A port nothing listens on: the session finds the server unreachable at once.
    m_machineServer.SetString(L"HTTPS://127.0.0.1:9");
    // Deleting ClientStartTime makes run 0 a first start.
    m_startTime.Delete();
    const auto config = qzdcom::Config::Create();
    // Run 0 copies the machine URL, lower-cased as the expected value shows; before run 1 the
    // machine URL moves to port 10, yet the user's copy must stay at port 9.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const uint32_t before = qzdcom::Util::UnixTimeNow();
        ChildProgram program;
        ASSERT_TRUE(StartProgram(&program)) << program.Error();
        ASSERT_TRUE(WaitForPipe(&program));
        EXPECT_EQ(SendCommand("quit"), SC_SUCCESS);
        EXPECT_EQ(program.Wait(kEndMs), 0u);
        EXPECT_EQ(config->GetString(qzdcom::CONFIG_SERVER_URL), L"https://127.0.0.1:9");
        // The start time is written on each run and is no earlier than the time taken just before
        // that run.
        EXPECT_GE(config->GetDword(qzdcom::CONFIG_CLIENT_START_TIME), before);
        // Only the first start of the user copies it.
        m_machineServer.SetString(L"https://127.0.0.1:10");
    }
}

} // namespace
