/*
 * Tests the command-line control program in two ways. First, in process: each run gets an
 * in-memory configuration and a hook that captures everything printed, and it talks to scripted or
 * raw pipe servers named for a scoped test user. Those tests check exit codes and printed text for
 * usage errors, replies, refusals, slow answers and the order in which set writes its keys.
 * Second, as a separate process: the built executable is started against the current user's real
 * pipe name, a fake App-V helper, and the machine's registry key.
 */
#include "ctrl/ControlProgram.h"

#include "common/Hooks.h"
#include "common/Module.h"
#include "common/Registry.h"
#include "common/StringUtil.h"
#include "common/Util.h"
#include "common/testing/ChildProgram.h"
#include "common/testing/PipeTestClient.h"
#include "common/testing/RawPipeServer.h"
#include "common/testing/ScopedTestUser.h"
#include "common/testing/ScriptedPipeServer.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using qzdcom::Config;
using qzdcom::StringUtil;
using qzdcom::testing::ChildProgram;
using qzdcom::testing::ScopedTestUser;
using qzdcom::testing::ScriptedPipeServer;
using qzdctrl::ControlProgram;

// Upper bound, 30 seconds, on every wait for a child process, a thread or a server's requests in
// these tests.
constexpr DWORD kPatienceMs = 30000;
constexpr wchar_t kAppVPipe[] = L"\\\\.\\pipe\\zov-appv-helper-service";

// Collects what the program prints.
class OutputCapture {
public:
    // The text lives in a function-local static because Collect is a plain function pointer with
    // no object to write into. The constructor clears it, so each fixture starts empty; the hook
    // redirects standard output only while this object lives.
    OutputCapture() : m_hook(qzdcom::hooks::StandardOutput(), &Collect) { Text().clear(); }
    const std::wstring& text() const { return Text(); }

private:
    static std::wstring& Text()
    {
        static std::wstring text;
        return text;
    }
    static void Collect(const wchar_t* piece) { Text() += piece; }
    qzdcom::ScopedHook<qzdcom::hooks::StandardOutputFn> m_hook;
};

// Builds the expected message the same way the program does, with a detail or without, so the
// tests never spell out the message wording.
std::wstring Message(StatusCode code, const std::wstring& detail = std::wstring())
{
    return (detail.empty() ? Status(code) : Status::WithDetail(code, detail)).GetMessageText();
}

class ControlProgramRun : public ::testing::Test {
protected:
    // Puts the program name in front as the first argument, as a real command line would have, and
    // runs a new ControlProgram that shares this fixture's configuration.
    int Run(std::vector<std::wstring> arguments)
    {
        arguments.insert(arguments.begin(), L"zov-desktop-ctrl.exe");
        return ControlProgram(m_config).Run(arguments);
    }

    // An in-memory configuration, so the set tests never touch the registry.
    std::shared_ptr<Config> m_config = Config::CreateInMemory();
    OutputCapture m_output;
};

// Every usage error exits with 1 before any connection is made: the server is running, yet it
// records no request. Options are matched case by case, so /APPV is refused.
TEST_F(ControlProgramRun, UsageErrorsEndBeforeAnyRequest)
{
    struct Case {
        std::vector<std::wstring> arguments;
        const wchar_t* output;
    };
    const Case kCases[] = {
        {{}, L"No commands specified\n"},
        {{L"/APPV", L"quit"}, L"Invalid option /APPV\n"},
        {{L"/other", L"quit"}, L"Invalid option /other\n"},
        {{L"quit", L"novalue"}, L"Invalid argument novalue\n"},
        {{L"quit", L"=value"}, L"Invalid argument =value\n"},
        {{L"quit", L"key="}, L"Invalid argument key=\n"},
    };
    ScopedTestUser user;
    ScriptedPipeServer server(user.pipeName());
    ASSERT_TRUE(server.Start());
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.output);
        // Output builds up across the cases, so only the text added by this run is compared.
        const size_t before = m_output.text().size();
        EXPECT_EQ(1, Run(c.arguments));
        EXPECT_EQ(c.output, m_output.text().substr(before));
    }
    EXPECT_EQ(0u, server.RequestCount());
}

// The key ends at the first '=' and the value keeps any later ones. "=" has an empty key, so it is
// refused and the pair keeps its earlier contents.
TEST_F(ControlProgramRun, SplitsPairsAtTheFirstEquals)
{
    std::pair<std::wstring, std::wstring> pair;
    ASSERT_TRUE(ControlProgram::SplitKeyValue(L"a=b=c", &pair));
    EXPECT_EQ(L"a", pair.first);
    EXPECT_EQ(L"b=c", pair.second);
    pair = {L"kept", L"kept"};
    EXPECT_FALSE(ControlProgram::SplitKeyValue(L"=", &pair));
    EXPECT_EQ(L"kept", pair.first);
}

// For the launch request, a later type replaces the earlier one, command= replaces the command
// word, and appId keeps its second '='. Format 1 is added to each request, and the values travel
// as strings.
TEST_F(ControlProgramRun, SendsTheCommandWithItsPairsAndPrintsOk)
{
    ScopedTestUser user;
    ScriptedPipeServer server(user.pipeName());
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(0, Run({L"quit"}));
    EXPECT_EQ(0, Run({L"launch", L"type=varide", L"command=authorize", L"appId=x=y", L"type=saas"}));
    EXPECT_EQ(L"OK\nOK\n", m_output.text());

    ASSERT_EQ(2u, server.RequestCount());
    Json::Value quit(Json::objectValue);
    quit["command"] = "quit";
    quit["format"] = 1;
    EXPECT_EQ(quit, server.Request(0));
    Json::Value launch(Json::objectValue);
    launch["command"] = "authorize";
    launch["format"] = 1;
    launch["type"] = "saas";
    launch["appId"] = "x=y";
    EXPECT_EQ(launch, server.Request(1));
}

// Each case gets a new user and server, and its script queues the reply before Start. A reply's
// status code becomes the exit code (81 here); replies the program cannot use give 66; a broken
// exchange gives 63.
TEST_F(ControlProgramRun, ReportsEveryWayTheExchangeEnds)
{
    struct Case {
        const char* label;
        std::function<void(ScriptedPipeServer&)> script;
        std::vector<std::wstring> arguments;
        int exitCode;
        std::wstring output;
    };
    const Case kCases[] = {
        {"refusal with detail", [](auto& s) { s.ReplyStatus(81, "still running"); }, {L"recheck"}, 81,
            L"Error: " + Message(SC_RESOURCE_IN_USE, L"still running") + L"\n"},
        {"not JSON", [](auto& s) { s.Reply("garbage"); }, {L"recheck"}, 66,
            L"Error: " + Message(SC_PIPE_RESPONSE_INVALID) + L"\n"},
        {"format 0 brings the older form", [](auto& s) { s.ReplyOlderForm(true, "fine"); }, {L"quit", L"format=0"},
            66, L"Error: " + Message(SC_PIPE_RESPONSE_INVALID) + L"\n"},
        {"oversized reply", [](auto& s) { s.Reply(ScriptedPipeServer::StatusReply(0, std::string(1100, 'x'))); },
            {L"quit"}, 66, L"Error: " + Message(SC_PIPE_RESPONSE_INVALID) + L"\n"},
        {"closed without a reply", [](auto& s) { s.Drop(); }, {L"quit"}, 63, L""},
        {"request over 1024 bytes is dropped", [](auto&) {}, {L"quit", L"big=" + std::wstring(1100, L'b')}, 63,
            L""},
        {"option alone is the command word", [](auto& s) { s.ReplyStatus(65); }, {L"/appv"}, 65,
            L"Error: " + Message(SC_PIPE_REQUEST_INVALID) + L"\n"},
    };
    // Each case is traced by its label, so a failure says which way of ending went wrong.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        ScopedTestUser user;
        ScriptedPipeServer server(user.pipeName());
        c.script(server);
        ASSERT_TRUE(server.Start());
        const size_t before = m_output.text().size();
        EXPECT_EQ(c.exitCode, Run(c.arguments));
        const std::wstring printed = m_output.text().substr(before);
        // For I/O errors the detail varies, so the test only checks that the printed text starts
        // with the plain I/O error message.
        if (c.output.empty())
            EXPECT_EQ(0u, printed.find(L"Error: " + Message(SC_PIPE_IO_ERROR))) << printed;
        else
            EXPECT_EQ(c.output, printed);
    }
}

// A reply cut off partway through its JSON, followed by the pipe closing, is reported as an
// invalid response with exit 66.
TEST_F(ControlProgramRun, HalfAReplyThenCloseFailsAtOnce)
{
    ScopedTestUser user;
    qzdcom::testing::RawPipeServer server;
    ASSERT_TRUE(server.Start(user.pipeName(), "{\n   \"status\" : {\n      \"code\" : 0", true));
    EXPECT_EQ(66, Run({L"quit"}));
    EXPECT_EQ(L"Error: " + Message(SC_PIPE_RESPONSE_INVALID) + L"\n", m_output.text());
}

// A thread entry point that runs recheck with its own configuration and stores the exit code
// through the pointer. Its output still reaches the fixture's capture, because that capture's text
// is static.
DWORD WINAPI RunRecheck(void* result)
{
    std::vector<std::wstring> arguments = {L"zov-desktop-ctrl.exe", L"recheck"};
    *static_cast<int*>(result) = ControlProgram(Config::CreateInMemory()).Run(arguments);
    return 0;
}

// The server holds its reply until release is set. The 500 ms wait must time out, which shows the
// client is still waiting for the answer; once released, the run ends with 0 and prints OK.
TEST_F(ControlProgramRun, WaitsForASlowAnswer)
{
    ScopedTestUser user;
    qzdcom::UniqueHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ScriptedPipeServer server(user.pipeName());
    server.ReplyAfter(release.get(), ScriptedPipeServer::StatusReply(0));
    ASSERT_TRUE(server.Start());
    int result = -1;
    qzdcom::UniqueHandle thread(CreateThread(nullptr, 0, RunRecheck, &result, 0, nullptr));
    ASSERT_TRUE(server.WaitForRequests(1, kPatienceMs));
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(thread.get(), 500));
    SetEvent(release.get());
    ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(thread.get(), kPatienceMs));
    EXPECT_EQ(0, result);
    EXPECT_EQ(L"OK\n", m_output.text());
}

// A format pair replaces the format field, and its value is sent as the text "0", not as a number.
TEST_F(ControlProgramRun, FormatZeroReplacesTheFormatWithText)
{
    ScopedTestUser user;
    ScriptedPipeServer server(user.pipeName());
    ASSERT_TRUE(server.Start());
    Run({L"quit", L"format=0"});
    ASSERT_EQ(1u, server.RequestCount());
    EXPECT_EQ(Json::Value("0"), server.Request(0)["format"]);
}

// The pipe's server as the identity check is told it is: a process that
// has ended (its handle kept, so that its id stays its own), or none.
DWORD g_refusedServerId = 0;

// A hook that names the ended process as the pipe's server.
BOOL WINAPI RefusedServerProcess(HANDLE, ULONG* processId)
{
    *processId = g_refusedServerId;
    return TRUE;
}

// A hook that fails, as if no process could be named.
BOOL WINAPI UnnamedServerProcess(HANDLE, ULONG*)
{
    return FALSE;
}

// A refused server is reported with the identity check's own reason, not as
// one of another user.
TEST_F(ControlProgramRun, PrintsWhyThePipesServerWasRefused)
{
    // Starts a copy of this test program suspended, with an argument that would only list tests,
    // and ends it at once, so it never runs. Waiting for it to end ensures the id names a finished
    // process before the hook reports it.
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" --gtest_list_tests";
    STARTUPINFOW startup = {sizeof startup};
    PROCESS_INFORMATION ended = {};
    ASSERT_TRUE(CreateProcessW(self, commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
        &startup, &ended))
        << GetLastError();
    const qzdcom::UniqueHandle endedProcess(ended.hProcess);
    const qzdcom::UniqueHandle endedThread(ended.hThread);
    TerminateProcess(endedProcess.get(), 7);
    ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(endedProcess.get(), kPatienceMs));
    g_refusedServerId = ended.dwProcessId;

    struct Case {
        const char* label;
        qzdcom::hooks::PipeServerProcessIdFn serverProcess;
        const wchar_t* reason;
    };
    // Each case expects its own reason: an ended process could not be identified, while a missing
    // process id cannot be identified.
    const Case kCases[] = {
        {"the server has ended", &RefusedServerProcess, L"the pipe's server could not be identified"},
        {"the server cannot be named", &UnnamedServerProcess, L"its process cannot be identified"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        ScopedTestUser user;
        ScriptedPipeServer server(user.pipeName());
        ASSERT_TRUE(server.Start());
        const qzdcom::ScopedHook<qzdcom::hooks::PipeServerProcessIdFn> hook(
            qzdcom::hooks::PipeServerProcessId(), c.serverProcess);
        const size_t before = m_output.text().size();
        // A refused server gives exit 63, the reason after "the pipe's server was refused: ", and
        // no request at all, because the check happens before anything is sent.
        EXPECT_EQ(63, Run({L"recheck"}));
        EXPECT_EQ(L"Error: " + Message(SC_PIPE_IO_ERROR, std::wstring(L"the pipe's server was refused: ") + c.reason)
                + L"\n",
            m_output.text().substr(before));
        EXPECT_EQ(0u, server.RequestCount());
    }
}

TEST_F(ControlProgramRun, WithoutAUserNameOnlyTrayCommandsFail)
{
    // With this user, no pipe name can be built, so recheck exits with 64 and a name error. set
    // and statuscodes need no pipe, so they still succeed.
    ScopedTestUser user(true);
    EXPECT_EQ(64, Run({L"recheck"}));
    EXPECT_EQ(L"Error: " + Status(SC_PIPE_NAME_ERROR, ERROR_NONE_MAPPED).GetMessageText() + L"\n", m_output.text());
    EXPECT_EQ(0, Run({L"set", L"InstallMode=RUN_FROM_SHARE"}));
    EXPECT_EQ(0, Run({L"statuscodes"}));
}

// Expects 90 lines, one per code from 0 to 89, each filled in with placeholder arguments, then OK:
// 91 lines in all.
TEST_F(ControlProgramRun, StatusCodesListsEveryCodeWithPlaceholders)
{
    ScopedTestUser user(true);
    EXPECT_EQ(0, Run({L"statuscodes"}));
    const std::vector<std::wstring> lines = StringUtil::Split(m_output.text(), L'\n');
    ASSERT_EQ(91u, lines.size());
    for (int code = 0; code < 90; ++code)
        EXPECT_EQ(Status::WithArguments(static_cast<StatusCode>(code), L"ARGUMENT1", L"ARGUMENT2").ToString(),
            lines[code]);
    EXPECT_EQ(L"OK", lines[90]);
    EXPECT_NE(std::wstring::npos, m_output.text().find(L"SC_FILE_COPY_ERROR_X"));
    EXPECT_NE(std::wstring::npos, m_output.text().find(L"ARGUMENT1"));
}

// Mode values are matched without regard to case and stored in upper case. An unknown mode exits
// with 50; a key in the wrong case exits with 1. Pairs are handled in key order, not in the order
// typed, as the two mixed cases show.
TEST_F(ControlProgramRun, SetWritesInstallModesInKeyOrder)
{
    struct Case {
        std::vector<std::wstring> arguments;
        int exitCode;
        const wchar_t* stored;
    };
    const Case kCases[] = {
        {{L"set", L"InstallMode=copy_to_local"}, 0, L"COPY_TO_LOCAL"},
        {{L"set", L"InstallMode=Http_Download"}, 0, L"HTTP_DOWNLOAD"},
        {{L"set", L"InstallMode=runfromshare"}, 0, L"RUN_FROM_SHARE"},
        {{L"set", L"InstallMode=sideways"}, 50, L"UNTOUCHED"},
        {{L"set", L"installmode=copy_to_local"}, 1, L"UNTOUCHED"},
        // "Zzz" sorts after "InstallMode": the mode is written, then the unknown key fails.
        {{L"set", L"Zzz=1", L"InstallMode=http_download"}, 1, L"HTTP_DOWNLOAD"},
        // "Aaa" sorts before it: nothing is written.
        {{L"set", L"InstallMode=http_download", L"Aaa=1"}, 1, L"UNTOUCHED"},
        {{L"set"}, 0, L"UNTOUCHED"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.arguments.back());
        // The value is reset before each case, so UNTOUCHED shows that this case wrote nothing.
        ASSERT_TRUE(m_config->SetString(qzdcom::CONFIG_INSTALL_MODE, L"UNTOUCHED"));
        EXPECT_EQ(c.exitCode, Run(c.arguments));
        EXPECT_EQ(c.stored, m_config->GetString(qzdcom::CONFIG_INSTALL_MODE));
    }
    // The refusal names the mode that was typed.
    const std::wstring refusal =
        L"Error: " + Status::WithArgument(SC_INSTALL_MODE_INVALID, L"sideways").GetMessageText() + L"\n";
    EXPECT_NE(std::wstring::npos, m_output.text().find(refusal)) << StringUtil::WideToUtf8(m_output.text());
}

// The program itself, in a process of its own, against the real per-user
// pipe and the App-V helper's pipe.
class ControlProgramExe : public ::testing::Test {
protected:
    // These tests use the current user's real tray pipe name, as the built program does.
    void SetUp() override { ASSERT_TRUE(qzdcom::Util::GetQyxPipeName(&m_pipeName).IsSuccess()); }

    // A child that cannot start counts as a test failure and returns (DWORD)-1, which matches no
    // expected exit code.
    DWORD RunProgram(const std::wstring& arguments, std::string* output)
    {
        ChildProgram child;
        if (!child.Start(qzdcom::ModuleFolder(nullptr) + L"\\zov-desktop-ctrl.exe", arguments)) {
            ADD_FAILURE() << child.Error();
            return static_cast<DWORD>(-1);
        }
        const DWORD code = child.Wait(kPatienceMs);
        *output = child.Output();
        return code;
    }

    std::wstring m_pipeName;
};

TEST_F(ControlProgramExe, ExitsWithTheReplysCodeAndPrintsTheOutcome)
{
    // The three replies are used in order, one per run of the program below.
    ScriptedPipeServer server(m_pipeName);
    server.ReplyStatus(0);
    server.ReplyStatus(57, "no module");
    server.Reply("not json");
    ASSERT_TRUE(server.Start());
    std::string output;
    // The child's output is read as bytes, so the text-mode line ending shows up as CRLF.
    EXPECT_EQ(0u, RunProgram(L"quit", &output));
    // Standard output is in text mode.
    EXPECT_EQ("OK\r\n", output);
    EXPECT_EQ(57u, RunProgram(L"launch type=varide", &output));
    EXPECT_NE(std::string::npos, output.find("Error: ")) << output;
    EXPECT_NE(std::string::npos, output.find("no module")) << output;
    // The third reply is not JSON, so recheck exits with 66.
    EXPECT_EQ(66u, RunProgram(L"recheck", &output));
    ASSERT_EQ(3u, server.RequestCount());
    EXPECT_EQ("launch", server.Request(1)["command"].asString());
    EXPECT_EQ("varide", server.Request(1)["type"].asString());
}

TEST_F(ControlProgramExe, UsageErrorAndStatusCodesNeedNoServer)
{
    std::string output;
    EXPECT_EQ(1u, RunProgram(L"", &output));
    EXPECT_NE(std::string::npos, output.find("No commands specified")) << output;
    EXPECT_EQ(0u, RunProgram(L"statuscodes", &output));
    EXPECT_NE(std::string::npos, output.find("SC_PIPE_SERVER_NOT_RUNNING")) << output;
}

TEST_F(ControlProgramExe, WithoutTheTrayClientExitsWith67AfterTheRetries)
{
    std::string output;
    // With nothing serving the pipe, the program exits with 67.
    EXPECT_EQ(67u, RunProgram(L"recheck", &output));
    EXPECT_NE(std::string::npos, output.find("Error: ")) << output;
}

TEST_F(ControlProgramExe, AppVOptionTalksToTheHelperServiceInAnotherProcess)
{
    // The fake helper is given a ready event, the exit code 73 and a file in which to record the
    // request it receives. The test waits for the event, so the program only starts once the
    // helper's pipe exists.
    const std::wstring ready = L"Local\\dovuzor-appv-ready-" + qzdcom::CreateGuidString(false);
    qzdcom::UniqueHandle readyEvent(CreateEventW(nullptr, TRUE, FALSE, ready.c_str()));
    qzdcom::testing::TempDir dir;
    const std::wstring record = dir / L"request.json";
    ChildProgram helper;
    ASSERT_TRUE(helper.Start(qzdcom::ModuleFolder(nullptr) + L"\\fakeappvhelper.exe",
        ready + L" 73 \"" + record + L"\""))
        << helper.Error();
    ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(readyEvent.get(), kPatienceMs));

    // The tray client's pipe is served too; the request must not go there.
    ScriptedPipeServer tray(m_pipeName);
    ASSERT_TRUE(tray.Start());
    std::string output;
    // With /appv the exit code must be the helper's 73, and the tray server, though it is running,
    // must receive nothing.
    EXPECT_EQ(73u, RunProgram(L"/appv recheck mount=yes", &output));
    EXPECT_EQ(0u, helper.Wait(kPatienceMs));
    EXPECT_EQ(0u, tray.RequestCount());

    qzdcom::UniqueHandle file(
        CreateFileW(record.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file.valid());
    // One byte of the buffer is left out of the read.
    char buffer[2048] = {};
    DWORD read = 0;
    ReadFile(file.get(), buffer, sizeof(buffer) - 1, &read, nullptr);
    Json::Value request;
    std::unique_ptr<Json::CharReader> parser(Json::CharReaderBuilder().newCharReader());
    ASSERT_TRUE(parser->parse(buffer, buffer + read, &request, nullptr));
    EXPECT_EQ("recheck", request["command"].asString());
    EXPECT_EQ("yes", request["mount"].asString());
}

TEST_F(ControlProgramExe, SetWritesTheMachineKey)
{
    // Writes the real machine key, so this test needs the rights to write HKEY_LOCAL_MACHINE. The
    // previous value is saved and put back at the end; the checks before that are EXPECTs, which
    // do not stop the test, so the restore still runs when they fail.
    const wchar_t* kKey = L"SOFTWARE\\Dariri, Inc.\\Dovuzor Desktop";
    qzdcom::Registry registry(HKEY_LOCAL_MACHINE, kKey);
    std::wstring saved;
    const bool hadValue = registry.GetString(L"InstallMode", &saved).IsSuccess();
    std::string output;
    EXPECT_EQ(0u, RunProgram(L"set InstallMode=Http_Download", &output));
    std::wstring stored;
    EXPECT_TRUE(registry.GetString(L"InstallMode", &stored).IsSuccess());
    EXPECT_EQ(L"HTTP_DOWNLOAD", stored);
    // A refused mode exits with 50 and leaves the stored value as it was.
    EXPECT_EQ(50u, RunProgram(L"set InstallMode=sideways", &output));
    EXPECT_TRUE(registry.GetString(L"InstallMode", &stored).IsSuccess());
    EXPECT_EQ(L"HTTP_DOWNLOAD", stored);
    if (hadValue)
        registry.SetString(L"InstallMode", saved);
    else
        registry.DeleteValue(L"InstallMode");
}

} // namespace
