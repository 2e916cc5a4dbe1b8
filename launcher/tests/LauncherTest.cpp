/*
 * Tests the launcher both in process and as its own program. The in-process tests call
 * Launcher::Run with a built command line. A ScopedTestUser supplies the per-user pipe name, a
 * scripted or raw pipe server plays the tray client, and MessageBoxCatcher records the boxes
 * ShowFailure shows. Each case checks the exit code, the box's caption, style and leading text,
 * and how many requests reached the server. The LauncherExe fixture starts the built program
 * against the real per-user pipe and closes its box from outside.
 */
#include "launcher/Launcher.h"

#include "common/I18N.h"
#include "common/Module.h"
#include "common/StringUtil.h"
#include "common/Util.h"
#include "common/base/ProductIdentity.h"
#include "common/testing/ChildProgram.h"
#include "common/testing/MessageBoxCatcher.h"
#include "common/testing/NewLogFiles.h"
#include "common/testing/PipeTestClient.h"
#include "common/testing/RawPipeServer.h"
#include "common/testing/SavedRegValue.h"
#include "common/testing/ScopedTestUser.h"
#include "common/testing/ScriptedPipeServer.h"
#include "launcher/resource.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using qzdcom::I18N;
using qzdcom::UniqueHandle;
using qzdcom::testing::ChildProgram;
using qzdcom::testing::MessageBoxCatcher;
using qzdcom::testing::RawPipeServer;
using qzdcom::testing::ScopedTestUser;
using qzdcom::testing::ScriptedPipeServer;
using qzdlauncher::Launcher;

// Upper bound for every wait on a server, thread or child program. A wait that reaches it fails
// the test instead of hanging.
constexpr DWORD kPatienceMs = 30000;

// The box text ShowFailure builds for a status that has a message: the fixed first line, a line
// break, then the status's message.
std::wstring BoxText(const Status& status)
{
    return I18N::GetString(IDS_FAILED_TO_LAUNCH) + L"\n" + status.GetMessageText();
}

// The box of a launch URI refused before anything is asked names the URI.
std::wstring InvalidUri(const std::wstring& named)
{
    return BoxText(Status::WithArgument(SC_HTTP_INVALID_URL, named));
}

int RunWith(const std::wstring& arguments)
{
    // Run expects exactly two split arguments, so the program name is put first.
    const std::wstring commandLine = L"\"zov-desktop-launcher.exe\" " + arguments;
    return Launcher::Run(commandLine.c_str());
}

TEST(Launcher, ShowsTheEnglishTexts)
{
    // Later tests compare whole box texts such as "Failed to launch application." literally, so
    // these ids must keep these English strings.
    EXPECT_EQ(L"Launch Failed", I18N::GetString(IDS_LAUNCH_FAILED_CAPTION));
    EXPECT_EQ(L"Failed to launch application.", I18N::GetString(IDS_FAILED_TO_LAUNCH));
    EXPECT_EQ(L"The Dazaro Desktop client does not appear to be running.",
        I18N::GetString(IDS_CLIENT_NOT_RUNNING));
}

TEST(Launcher, CarriesItsTextsInTwelveLanguages)
{
    // One MAKELANGID value plus eleven numeric ids make the twelve languages.
    const LANGID kLanguages[] = {MAKELANGID(LANG_SPANISH, SUBLANG_NEUTRAL), 0x0404, 0x0407, 0x0409, 0x040C, 0x0410,
        0x0411, 0x0412, 0x0413, 0x0416, 0x0419, 0x0804};
    // A string table is stored in blocks of sixteen, numbered from one; the
    // launcher's ids share one block.
    static_assert(IDS_LAUNCH_FAILED_CAPTION / 16 == IDS_UNKNOWN_PACKAGE / 16);
    for (const LANGID language : kLanguages) {
        SCOPED_TRACE(language);
        // The block is found by number: for id 100, 100 / 16 + 1 = 7, the block holding ids 96 to
        // 111.
        EXPECT_TRUE(FindResourceExW(GetModuleHandleW(nullptr), RT_STRING,
            MAKEINTRESOURCEW(IDS_LAUNCH_FAILED_CAPTION / 16 + 1), language));
    }
}

// Every exit the launcher can take once the tray client's pipe is there:
// the exit code, the box (or none) and what reached the server.
TEST(Launcher, ExitPaths)
{
    // serve starts whichever server the case needs and returns whether it started. box says
    // whether one box is expected, and an empty boxText means the text is derived from the exit
    // code.
    struct Case {
        const char* label;
        std::function<bool(ScriptedPipeServer&, RawPipeServer&, const std::wstring&)> serve;
        std::wstring arguments;
        int exitCode;
        bool box;
        std::wstring boxText;
    };
    // Turns a script for the scripted server into a serve function that ignores the raw server and
    // the pipe name.
    const auto scripted = [](std::function<void(ScriptedPipeServer&)> script) {
        return [script](ScriptedPipeServer& server, RawPipeServer&, const std::wstring&) {
            script(server);
            return server.Start();
        };
    };
    // Starts the scripted server with nothing scripted, for cases whose request never reaches it.
    const auto idle = scripted([](auto&) {});
    std::wstring manyPairs = L"razozev://pkg/?";
    // Sixty pairs make a URI of about 785 characters. As JSON members, plus the request's fixed
    // members, they push the request past 1024 bytes.
    for (int i = 0; i < 60; ++i)
        manyPairs += L"name" + std::to_wstring(i) + L"=value&";
    const Case kCases[] = {
        {"granted", scripted([](auto& s) { s.ReplyStatus(0); }), L"razozev://ENCODED/", 0, false, L""},
        {"scheme in capitals", scripted([](auto& s) { s.ReplyStatus(0); }), L"RAZOZEV://ENCODED/", 0, false, L""},
        {"refused", scripted([](auto& s) { s.ReplyStatus(83, "not here"); }), L"razozev://ENCODED/", 83, true,
            BoxText(Status::WithDetail(SC_RESOURCE_NOT_INSTALLED, L"not here"))},
        {"unknown type refused by the server", scripted([](auto& s) { s.ReplyStatus(65); }),
            L"razozev://thing/?type=xenapp", 65, true, BoxText(Status(SC_PIPE_REQUEST_INVALID))},
        {"refused with a code outside the table", scripted([](auto& s) { s.ReplyStatus(1000); }),
            L"razozev://ENCODED/", 1000, true, I18N::GetString(IDS_FAILED_TO_LAUNCH) + L"\n1000"},
        {"refused with a negative code", scripted([](auto& s) { s.ReplyStatus(-1, "gone"); }), L"razozev://ENCODED/",
            -1, true, I18N::GetString(IDS_FAILED_TO_LAUNCH) + L"\n-1: gone"},
        {"reply not JSON", scripted([](auto& s) { s.Reply("<html>"); }), L"razozev://ENCODED/", 66, false, L""},
        {"older form", scripted([](auto& s) { s.ReplyOlderForm(false, "failed"); }), L"razozev://ENCODED/", 66,
            false, L""},
        {"oversized reply", scripted([](auto& s) { s.Reply(ScriptedPipeServer::StatusReply(0, std::string(1100, 'x'))); }),
            L"razozev://ENCODED/", 66, false, L""},
        {"closed without a reply", scripted([](auto& s) { s.Drop(); }), L"razozev://ENCODED/", 63, true, L""},
        {"half a reply, then closed",
            [](ScriptedPipeServer&, RawPipeServer& raw, const std::wstring& name) {
                // The raw server writes a cut-off JSON text and closes. The launcher ends with 66
                // and no box, and the scripted server, never started, counts no request.
                return raw.Start(name, "{\"status\": {\"code\"", true);
            },
            L"razozev://ENCODED/", 66, false, L""},
        {"request over 1024 bytes", idle, manyPairs, 63, true, L""},
        {"no argument", idle, L"", 71, true, BoxText(Status(SC_PROCESS_INVALID_COMMAND_LINE))},
        {"two arguments", idle, L"razozev://a/ razozev://b/", 71, true, BoxText(Status(SC_PROCESS_INVALID_COMMAND_LINE))},
        // The box names the URI without its query, which may carry a signature.
        {"another scheme", idle, L"http://ENCODED/", 30, true, InvalidUri(L"http://ENCODED/")},
        {"port 0", idle, L"razozev://ENCODED:0/", 30, true, InvalidUri(L"razozev://ENCODED:0/")},
        {"empty port", idle, L"razozev://ENCODED:/", 30, true, InvalidUri(L"razozev://ENCODED:/")},
        {"empty host", idle, L"razozev:///?type=appv", 30, true, InvalidUri(L"razozev:///")},
        {"empty host with a port", idle, L"razozev://:5/?type=appv&razozev_signature=s1", 30, true,
            InvalidUri(L"razozev://:5/")},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        // Each case gets its own user, servers and box catcher, so no reply or box carries over
        // from an earlier case.
        ScopedTestUser user;
        ScriptedPipeServer server(user.pipeName());
        RawPipeServer raw;
        // A server that cannot start stops the whole loop.
        ASSERT_TRUE(c.serve(server, raw, user.pipeName()));
        MessageBoxCatcher boxes;
        EXPECT_EQ(c.exitCode, RunWith(c.arguments));
        ASSERT_EQ(c.box ? 1u : 0u, boxes.boxes().size());
        if (c.box) {
            EXPECT_EQ(L"Launch Failed", boxes.boxes()[0].caption);
            EXPECT_EQ(static_cast<UINT>(MB_ICONERROR), boxes.boxes()[0].style);
            // An empty boxText stands for the status's own message for the exit code, for example
            // 63. The find check then allows pipe-error text after it.
            const std::wstring expected =
                c.boxText.empty() ? BoxText(Status(static_cast<StatusCode>(c.exitCode))) : c.boxText;
            // A pipe error adds the Windows error's text after the message.
            EXPECT_EQ(0u, boxes.boxes()[0].text.find(expected)) << boxes.boxes()[0].text;
        }
        // A request reaches the server unless the command line or URI is refused (71 or 30), the
        // request is too long to send, or the raw server answered instead of the scripted one.
        const bool sent = c.exitCode != 71 && c.exitCode != 30 && std::string(c.label) != "request over 1024 bytes"
            && std::string(c.label) != "half a reply, then closed";
        EXPECT_EQ(sent ? 1u : 0u, server.RequestCount());
    }
}

// Thread body that runs a SaaS launch and stores its exit code through the pointer, for the test
// to read once the thread has ended.
DWORD WINAPI RunSaasLaunch(void* exitCode)
{
    *static_cast<int*>(exitCode) = RunWith(L"\"razozev://app-7/?type=saas&razozev_signature=s1\"");
    return 0;
}

TEST(Launcher, SendsTheRequestAndWaitsForASlowAnswer)
{
    ScopedTestUser user;
    // A manual-reset event, created unset, that holds back the server's reply until the test sets
    // it.
    UniqueHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ScriptedPipeServer server(user.pipeName());
    // A launch may install the package before the tray client answers.
    server.ReplyAfter(release.get(), ScriptedPipeServer::StatusReply(0));
    ASSERT_TRUE(server.Start());
    MessageBoxCatcher boxes;
    int exitCode = -1;
    UniqueHandle thread(CreateThread(nullptr, 0, RunSaasLaunch, &exitCode, 0, nullptr));
    ASSERT_TRUE(thread.valid());
    ASSERT_TRUE(server.WaitForRequests(1, kPatienceMs));
    // Once the request has arrived, the launcher must still be blocked: its thread must not end
    // within 500 ms while the reply is held back.
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(thread.get(), 500));
    SetEvent(release.get());
    ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(thread.get(), kPatienceMs));
    EXPECT_EQ(0, exitCode);
    EXPECT_TRUE(boxes.boxes().empty());
    const Json::Value request = server.Request(0);
    EXPECT_EQ("launch", request["command"].asString());
    EXPECT_EQ("saas", request["type"].asString());
    EXPECT_EQ("app-7", request["appId"].asString());
    EXPECT_EQ("s1", request["signature"].asString());
    // For type saas the host becomes appId and no query members remain, so data stays null.
    EXPECT_TRUE(request["data"].isNull());
}

TEST(Launcher, WithoutAUserNameEndsWith64)
{
    // With true the pipe name cannot be resolved, as the expected SC_PIPE_NAME_ERROR shows, so the
    // launcher ends with 64 before it looks at the URI.
    ScopedTestUser user(true);
    MessageBoxCatcher boxes;
    EXPECT_EQ(64, RunWith(L"razozev://ENCODED/"));
    ASSERT_EQ(1u, boxes.boxes().size());
    EXPECT_EQ(BoxText(Status(SC_PIPE_NAME_ERROR, ERROR_NONE_MAPPED)), boxes.boxes()[0].text);
}

TEST(Launcher, WithoutTheTrayClientEndsWith67AfterTheRetries)
{
    // No server is started, so no pipe is found. The box shows the client-not-running text instead
    // of the status's own message.
    ScopedTestUser user;
    MessageBoxCatcher boxes;
    EXPECT_EQ(67, RunWith(L"razozev://ENCODED/"));
    ASSERT_EQ(1u, boxes.boxes().size());
    EXPECT_EQ(L"Failed to launch application.\nThe Dazaro Desktop client does not appear to be running.",
        boxes.boxes()[0].text);
}

// The program itself, against the real per-user pipe; its boxes are closed
// from outside. Needs a display.
class LauncherExe : public ::testing::Test {
protected:
    // Every test in this fixture fails early when the current user's pipe name cannot be resolved.
    void SetUp() override { ASSERT_TRUE(qzdcom::Util::GetQyxPipeName(&m_pipeName).IsSuccess()); }
    // The launcher program is looked for in the folder ModuleFolder returns for the test program.
    std::wstring Program() const { return qzdcom::ModuleFolder(nullptr) + L"\\zov-desktop-launcher.exe"; }
    std::wstring m_pipeName;
};

TEST_F(LauncherExe, ExitsWithZeroWhenTheLaunchIsGranted)
{
    ScriptedPipeServer server(m_pipeName);
    // With nothing scripted, the server's reply counts as granted, as the expected exit code 0
    // shows.
    ASSERT_TRUE(server.Start());
    ChildProgram launcher;
    ASSERT_TRUE(launcher.Start(Program(), L"razozev://ENCODED/?type=appv")) << launcher.Error();
    EXPECT_EQ(0u, launcher.Wait(kPatienceMs));
    ASSERT_EQ(1u, server.RequestCount());
    EXPECT_EQ("ENCODED", server.Request(0)["appId"].asString());
}

TEST_F(LauncherExe, ShowsOneBoxAndExitsWithTheRefusalsCode)
{
    ScriptedPipeServer server(m_pipeName);
    server.ReplyStatus(52, "offline too long");
    ASSERT_TRUE(server.Start());
    ChildProgram launcher;
    ASSERT_TRUE(launcher.Start(Program(), L"razozev://ENCODED/")) << launcher.Error();
    std::wstring caption;
    std::wstring text;
    // The child waits on its box, so the box is closed from outside before its exit code is
    // awaited.
    ASSERT_TRUE(launcher.CloseMessageBox(kPatienceMs, &caption, &text));
    EXPECT_EQ(L"Launch Failed", caption);
    // Code 52 is SC_LAUNCH_OFFLINE_GRACE_PERIOD_EXPIRED, so the box shows that status's message
    // followed by the server's detail.
    EXPECT_EQ(BoxText(Status::WithDetail(SC_LAUNCH_OFFLINE_GRACE_PERIOD_EXPIRED, L"offline too long")), text);
    EXPECT_EQ(52u, launcher.Wait(kPatienceMs));
}

TEST_F(LauncherExe, ABadCommandLineEndsWith71WithoutARequest)
{
    ScriptedPipeServer server(m_pipeName);
    ASSERT_TRUE(server.Start());
    ChildProgram launcher;
    ASSERT_TRUE(launcher.Start(Program(), L"")) << launcher.Error();
    std::wstring caption;
    std::wstring text;
    ASSERT_TRUE(launcher.CloseMessageBox(kPatienceMs, &caption, &text));
    EXPECT_EQ(71u, launcher.Wait(kPatienceMs));
    // An empty argument list is refused before the pipe is used, so the running server receives
    // nothing.
    EXPECT_EQ(0u, server.RequestCount());
}

// A failed exchange is logged in the launcher's own words.
TEST_F(LauncherExe, LogsAFailedExchangeInItsOwnWords)
{
    qzdcom::testing::SavedRegValue logLevel{HKEY_CURRENT_USER, qzdcom::product::kProductKeyPath, L"LogLevel"};
    // SavedRegValue sets LogLevel to 1 for the child and puts the old value back when the test
    // ends.
    ASSERT_TRUE(logLevel.SetDword(1));
    ScriptedPipeServer server(m_pipeName);
    server.Drop();
    ASSERT_TRUE(server.Start());
    const qzdcom::testing::NewLogFiles logs(L"launcher");
    ChildProgram launcher;
    ASSERT_TRUE(launcher.Start(Program(), L"razozev://ENCODED/")) << launcher.Error();
    std::wstring caption;
    std::wstring text;
    ASSERT_TRUE(launcher.CloseMessageBox(kPatienceMs, &caption, &text));
    EXPECT_EQ(63u, launcher.Wait(kPatienceMs));
    const std::wstring logged = logs.Text();
    // This text is the prefix Launch passes to SendForStatus, under the kTag "wWinMain", followed
    // by the pipe error's name.
    EXPECT_NE(std::wstring::npos, logged.find(L"[wWinMain] JSON send/receive error: SC_PIPE_IO_ERROR: "))
        << qzdcom::StringUtil::WideToUtf8(logged);
}

} // namespace
