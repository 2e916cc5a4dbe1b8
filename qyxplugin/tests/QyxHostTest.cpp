/*
 * Runs the plug-in DLL inside the qyxhost.exe helper that sits beside the test binary, against a
 * scripted server on the real per-user pipe. Each test starts the server on m_pipeName before
 * RunHost launches the host and waits for it. The checks cover the host's exit code, the "result="
 * and "box:" lines it prints, and the JSON requests the server received. One test raises LogLevel
 * in the per-user product key and searches the new log files for the plug-in's wording of a failed
 * exchange.
 */
#include "common/Module.h"
#include "common/StringUtil.h"
#include "common/Util.h"
#include "common/base/ProductIdentity.h"
#include "common/testing/ChildProgram.h"
#include "common/testing/NewLogFiles.h"
#include "common/testing/SavedRegValue.h"
#include "common/testing/ScriptedPipeServer.h"

#include <gtest/gtest.h>

namespace {

using qzdcom::testing::ChildProgram;
using qzdcom::testing::ScriptedPipeServer;

// Upper bound, 30 seconds, on each wait for a host process to finish.
constexpr DWORD kPatienceMs = 30000;
// Passed to the host as APPID and expected back as data.guid in every request the server sees.
constexpr char kAppId[] = "{3C1B2A4D-6E5F-4A7B-8C9D-0E1F2A3B4C5D}";

// The real plug-in DLL in a host process that plays the virtualisation
// runtime, against the real per-user pipe.
class QyxHost : public ::testing::Test {
protected:
    // Every server in these tests listens on this name, so the test stops here if it cannot be
    // obtained.
    void SetUp() override { ASSERT_TRUE(qzdcom::Util::GetQyxPipeName(&m_pipeName).IsSuccess()); }

    // The host reads its arguments in the order DLL APPID ENTRYPATH GENERATION FLAGS. FLAGS is
    // always "5", which the host parses as hex, and more supplies the optional exit or exitnull
    // tail. Returns the host's exit code, or (DWORD)-1 after recording a failure when the host
    // cannot start.
    DWORD RunHost(const std::wstring& entry, int generation, const std::wstring& more, std::string* output)
    {
        const std::wstring folder = qzdcom::ModuleFolder(nullptr);
        ChildProgram host;
        const std::wstring arguments = L"\"" + folder + L"\\hlvqyxplugin.dll\" " + qzdcom::StringUtil::Utf8ToWide(kAppId)
            + L" \"" + entry + L"\" " + std::to_wstring(generation) + L" 5 " + more;
        if (!host.Start(folder + L"\\qyxhost.exe", arguments)) {
            ADD_FAILURE() << host.Error();
            return static_cast<DWORD>(-1);
        }
        const DWORD code = host.Wait(kPatienceMs);
        *output = host.Output();
        return code;
    }

    // With entry "self" the host puts its own path in both the entry and image fields, so this is
    // the path the plug-in must report as data.path.
    std::string HostPath() const { return qzdcom::StringUtil::WideToUtf8(qzdcom::ModuleFolder(nullptr) + L"\\qyxhost.exe"); }

    std::wstring m_pipeName;
};

TEST_F(QyxHost, EntryProcessIsAuthorisedAndReportsItsStart)
{
    ScriptedPipeServer server(m_pipeName);
    ASSERT_TRUE(server.Start());
    std::string output;
    // Generation 0 with the host's own path as entry makes this the entry process: it is
    // authorised and then audited as launched.
    EXPECT_EQ(0u, RunHost(L"self", 0, L"exit C:\\pkg\\app.exe", &output));
    // Bit 0 of the flags (5) is cleared in the caller's block.
    EXPECT_NE(std::string::npos, output.find("result=0 flags=0x4")) << output;
    ASSERT_EQ(2u, server.RequestCount());
    const Json::Value authorize = server.Request(0);
    EXPECT_EQ("authorize", authorize["command"].asString());
    EXPECT_EQ(kAppId, authorize["data"]["guid"].asString());
    // The path is compared without regard to case, since the host and the plug-in may spell it
    // differently.
    EXPECT_TRUE(qzdcom::StringUtil::EqualsIgnoreCase(qzdcom::StringUtil::Utf8ToWide(HostPath()),
        qzdcom::StringUtil::Utf8ToWide(authorize["data"]["path"].asString())));
    EXPECT_EQ("ROZ_AppLaunched", server.Request(1)["event"].asString());
}

TEST_F(QyxHost, LaterGenerationReportsOnlyItsExit)
{
    ScriptedPipeServer server(m_pipeName);
    ASSERT_TRUE(server.Start());
    std::string output;
    // A later generation sends nothing at start and leaves all flag bits set; only its exit is
    // reported.
    EXPECT_EQ(0u, RunHost(L"self", 2, L"exit C:\\pkg\\app.exe", &output));
    EXPECT_NE(std::string::npos, output.find("result=0 flags=0x5")) << output;
    ASSERT_EQ(1u, server.RequestCount());
    EXPECT_EQ("audit", server.Request(0)["command"].asString());
    EXPECT_EQ("ROZ_AppClosed", server.Request(0)["event"].asString());
    EXPECT_EQ(kAppId, server.Request(0)["data"]["guid"].asString());
}

TEST_F(QyxHost, RefusalIsReturnedAfterTheWarningBox)
{
    ScriptedPipeServer server(m_pipeName);
    // The refusal code becomes OnModuleInit's result and therefore the host's exit code, and the
    // detail text "gone" must appear in the box line.
    server.ReplyStatus(83, "gone");
    ASSERT_TRUE(server.Start());
    std::string output;
    EXPECT_EQ(83u, RunHost(L"self", 0, L"", &output));
    EXPECT_NE(std::string::npos, output.find("box: Dariri Dovuzor Desktop|Unable to authorize qyxhost.exe with Dazaro: "))
        << output;
    EXPECT_NE(std::string::npos, output.find("gone")) << output;
    // Only the authorize request arrives; a refused start sends no audit.
    EXPECT_EQ(1u, server.RequestCount());
}

TEST_F(QyxHost, HelperProcessAndAMissingExitPathSendNothing)
{
    ScriptedPipeServer server(m_pipeName);
    ASSERT_TRUE(server.Start());
    std::string output;
    // An entry path other than the host's own path makes the host a helper process, and a helper's
    // exit sends nothing. The second call adds exitnull, where a null exit path sends nothing
    // either.
    EXPECT_EQ(0u, RunHost(L"C:\\pkg\\entry.exe", 0, L"exit C:\\pkg\\entry.exe", &output));
    EXPECT_EQ(0u, RunHost(L"self", 4, L"exitnull", &output));
    EXPECT_EQ(0u, server.RequestCount());
}

// A failed exchange is logged in the plug-in's own words.
TEST_F(QyxHost, LogsAFailedExchangeInItsOwnWords)
{
    // LogLevel 1 under the product key is set for this test so that the failed exchange appears in
    // the plug-in's log.
    qzdcom::testing::SavedRegValue logLevel{HKEY_CURRENT_USER, qzdcom::product::kProductKeyPath, L"LogLevel"};
    ASSERT_TRUE(logLevel.SetDword(1));
    ScriptedPipeServer server(m_pipeName);
    // Drop makes the server close the pipe without replying, which the plug-in reports as
    // SC_PIPE_IO_ERROR.
    server.Drop();
    ASSERT_TRUE(server.Start());
    const qzdcom::testing::NewLogFiles logs(L"qyxplugin");
    std::string output;
    // The exit code carries the pipe error's code, and the log line names the method that failed.
    EXPECT_EQ(63u, RunHost(L"self", 0, L"", &output));
    const std::wstring logged = logs.Text();
    EXPECT_NE(std::wstring::npos,
        logged.find(L"[DoAuthorizationRequest] Failed to send or receive message: SC_PIPE_IO_ERROR: "))
        << qzdcom::StringUtil::WideToUtf8(logged);
}

} // namespace
