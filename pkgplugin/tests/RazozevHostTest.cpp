/*
 * Runs the plug-in DLL inside the host program as a child process and checks four things: the
 * host's exit code, its printed output, the plug-in's newest log and what reached the per-user
 * pipe. A shown box appears in the output as box: followed by the caption, a bar and the text. The
 * pipe is played by HandlerStandIn, by a ScriptedPipeServer with canned JSON replies, by the real
 * tray program, or by nobody. The fixture sets the LogLevel value to 5 before each test, with
 * SavedRegValue holding the earlier value. The last test instead loads the DLL into this process
 * and calls OnModuleInit with no block, answering its box with a CBT hook.
 */
#include "common/ConfigStoreRegistry.h"
#include "common/Module.h"
#include "common/Path.h"
#include "common/Registry.h"
#include "common/StringUtil.h"
#include "common/base/UniqueResource.h"
#include "common/Util.h"
#include "common/testing/ChildProgram.h"
#include "common/testing/SavedRegKey.h"
#include "common/testing/SavedRegValue.h"
#include "common/testing/ScriptedPipeServer.h"
#include "common/testing/TempDir.h"
#include "common/testing/TrayProgram.h"
#include "pkgplugin/tests/HandlerStandIn.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pkgplugintest::HandlerStandIn;
using qzdcom::StringUtil;
using qzdcom::testing::ChildProgram;
using qzdcom::testing::SavedRegValue;
using qzdcom::testing::ScriptedPipeServer;
using ::testing::HasSubstr;
using ::testing::Not;

// Upper bound for the tray program's start and for each host run, 60 seconds.
constexpr DWORD kPatienceMs = 60000;
// Passed on every host command line and expected back as the guid in each recorded call and
// request.
constexpr wchar_t kAppId[] = L"{5A4B3C2D-1E0F-4A9B-8C7D-6E5F4A3B2C1D}";
constexpr char kOldKey[] = "SOFTWARE\\Dariri, Inc.\\Razozev Varide";

// The older plug-in DLL in the host process that plays the virtualisation
// runtime for the current plug-in's tests too, on the real per-user pipe,
// logging everything into its own log folder.
class RazozevHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(qzdcom::Util::GetQyxPipeName(&m_pipeName).IsSuccess());
        // Level 5 lets trace lines through, so every line the tests look for reaches the log.
        ASSERT_TRUE(m_logLevel.SetDword(5));
    }

    // The host's exit code (OnModuleInit's result); *output gets what it printed.
    // (DWORD)-1 when the host could not be started; the test then fails saying why.
    DWORD RunHost(const std::wstring& entry, int generation, const std::wstring& more, std::string* output)
    {
        const std::wstring folder = qzdcom::ModuleFolder(nullptr);
        ChildProgram host;
        // For entry self, generation 3 and more exit C:\pkg\app.exe, the arguments are the quoted
        // DLL path, the app id, "self" in quotes, 3, 5 and then exit C:\pkg\app.exe as given.
        const std::wstring arguments = L"\"" + folder + L"\\RazozevPlugin.dll\" " + kAppId + L" \"" + entry + L"\" "
            + std::to_wstring(generation) + L" 5 " + more;
        if (!host.Start(folder + L"\\qyxhost.exe", arguments)) {
            ADD_FAILURE() << host.Error();
            return static_cast<DWORD>(-1);
        }
        // Output is taken only after the wait has ended.
        const DWORD code = host.Wait(kPatienceMs);
        *output = host.Output();
        return code;
    }

    static std::wstring HostPath() { return qzdcom::ModuleFolder(nullptr) + L"\\qyxhost.exe"; }

    // The plug-in's newest log file as text.
    static std::string NewestLog()
    {
        std::wstring folder;
        // With no log folder the text is empty, and the log checks then fail.
        if (!qzdcom::Path::GetFolder(qzdcom::Path::FOLDER_LOCAL_APP_DATA, false, &folder).IsSuccess())
            return std::string();
        folder = qzdcom::Path::Join(folder, L"Dariri", L"Razozev Varide");
        std::vector<std::wstring> names;
        qzdcom::Path::ListDirectory(folder, L"RazozevPlugin-*.log", true, &names);
        // Names come sorted, so the last one is taken as the newest.
        return names.empty() ? std::string() : qzdcom::testing::ReadFileBytes(qzdcom::Path::Join(folder, names.back()));
    }

    std::wstring m_pipeName;
    SavedRegValue m_logLevel{HKEY_CURRENT_USER, StringUtil::Utf8ToWide(kOldKey), L"LogLevel"};
};

TEST_F(RazozevHost, TheTrayClientsHandlersAuthoriseAndHearBothAuditEvents)
{
    HandlerStandIn tray(m_pipeName);
    ASSERT_TRUE(tray.Start());
    std::string output;
    // Generation 0 and generation 3 report flags 0x4 and 0x5. Together the two runs send exactly
    // one authorize, a launched audit and a closed audit, in that order.
    EXPECT_EQ(0u, RunHost(L"self", 0, L"exit C:\\pkg\\app.exe", &output)) << output;
    EXPECT_THAT(output, HasSubstr("result=0 flags=0x4"));
    EXPECT_EQ(0u, RunHost(L"self", 3, L"exit C:\\pkg\\app.exe", &output)) << output;
    EXPECT_THAT(output, HasSubstr("result=0 flags=0x5"));

    const std::vector<HandlerStandIn::Call> calls = tray.Calls();
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ(L"authorize", calls[0].operation);
    EXPECT_EQ(L"audit", calls[1].operation);
    EXPECT_EQ(qzdcom::AUDIT_EVENT_LAUNCHED, calls[1].event);
    EXPECT_EQ(L"audit", calls[2].operation);
    EXPECT_EQ(qzdcom::AUDIT_EVENT_CLOSED, calls[2].event);
    for (const auto& call : calls) {
        EXPECT_EQ(qzdcom::RESOURCE_TYPE_VARIDE, call.type);
        EXPECT_EQ(kAppId, call.data.at(L"guid"));
        // Each call names the host program, compared without regard to letter case.
        EXPECT_TRUE(StringUtil::EqualsIgnoreCase(HostPath(), call.data.at(L"path")));
    }
    const std::string log = NewestLog();
    EXPECT_THAT(log, HasSubstr("[OnLastProcessExit2] OnLastProcessExit2, build 1389137:"));
    EXPECT_THAT(log, HasSubstr("Audit event logged"));
}

TEST_F(RazozevHost, ARefusalByTheTrayClientsHandlersIsAccessDenied)
{
    HandlerStandIn tray(m_pipeName);
    tray.AnswerAuthorize(Status(SC_RESOURCE_FILE_NOT_INSTALLED));
    ASSERT_TRUE(tray.Start());
    std::string output;
    // The entry path differs in letter case only: still the entry process.
    std::wstring entry = HostPath();
    for (wchar_t& c : entry)
        c = static_cast<wchar_t>(towupper(c));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), RunHost(entry, 0, L"", &output));
    EXPECT_THAT(output, HasSubstr("box: Dariri Razozev Varide|QYXHOST.EXE is not authorized by Razozev"));
    ASSERT_EQ(1u, tray.Calls().size()) << "no audit after a refusal";
    EXPECT_THAT(NewestLog(), HasSubstr("Authorization denied: "));
}

TEST_F(RazozevHost, RepliesOfEveryKindGiveTheirResults)
{
    struct Case {
        const char* reply;
        DWORD result;
        const char* box;
        const char* logged;
    };
    // Only the text status success grants. Error, an object or a number as status all deny, the
    // last two logging an empty status and message. Text that is not JSON gives ERROR_BAD_FORMAT
    // and a different box.
    const Case cases[] = {
        {R"({"status": "success", "message": "ok"})", 0, nullptr, "Authorization granted"},
        {R"({"status": "error"})", ERROR_ACCESS_DENIED, "is not authorized by Razozev",
            "Authorization denied: \r\n"},
        {R"({"status": {"code": 0}})", ERROR_ACCESS_DENIED, "is not authorized by Razozev",
            "Response status=, message=\r\n"},
        {R"({"status": 1, "message": ["success"]})", ERROR_ACCESS_DENIED, "is not authorized by Razozev",
            "Response status=, message=\r\n"},
        {"success", ERROR_BAD_FORMAT, "Unable to authorize qyxhost.exe with Razozev",
            "Invalid pipe response (badly formatted JSON)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        // A fresh server per case holds two scripted replies; the second refuses the audit that
        // follows a grant.
        ScriptedPipeServer server(m_pipeName);
        server.Reply(c.reply);
        server.Reply(R"({"status": "error", "message": "audit refused"})");
        ASSERT_TRUE(server.Start());
        std::string output;
        EXPECT_EQ(c.result, RunHost(L"self", 0, L"", &output)) << output;
        if (c.box)
            EXPECT_THAT(output, HasSubstr(c.box));
        else
            EXPECT_THAT(output, Not(HasSubstr("box:")));
        EXPECT_THAT(NewestLog(), HasSubstr(c.logged));
        const Json::Value request = server.Request(0);
        EXPECT_EQ("authorize", request["command"].asString());
        // The authorize request carries command and guid but neither format nor resourceType.
        EXPECT_FALSE(request.isMember("format"));
        EXPECT_FALSE(request.isMember("resourceType"));
        EXPECT_EQ(StringUtil::WideToUtf8(kAppId), request["guid"].asString());
        if (c.result == 0) {
            // A failed start audit changes nothing.
            ASSERT_EQ(2u, server.RequestCount());
            EXPECT_EQ("AUDIT_EVENT_APP_START", server.Request(1)["event"].asString());
            EXPECT_FALSE(server.Request(1).isMember("format"));
            EXPECT_THAT(NewestLog(), HasSubstr("START audit event log failed for"));
        } else {
            // A denial or a bad reply ends the exchange after the one request.
            EXPECT_EQ(1u, server.RequestCount());
        }
    }
}

TEST_F(RazozevHost, WithoutATrayClientTheStartFailsWithFileNotFound)
{
    std::string output;
    // Nothing listens on the pipe, so the host exits with ERROR_FILE_NOT_FOUND and still shows the
    // unable-to-authorize box.
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), RunHost(L"self", 0, L"", &output));
    EXPECT_THAT(output, HasSubstr("box: Dariri Razozev Varide|Unable to authorize qyxhost.exe with Razozev"));
}

TEST_F(RazozevHost, TheRealTrayProgramRefusesAPackageItDoesNotKnow)
{
    const qzdcom::testing::SavedRegKey user(HKEY_CURRENT_USER, qzdcom::kProductKeyPath);
    const qzdcom::testing::SavedRegKey machine(HKEY_LOCAL_MACHINE, qzdcom::kProductKeyPath);
    // Both product keys are held by SavedRegKey for the test's scope while this value is written
    // and the tray program runs.
    qzdcom::Registry(HKEY_CURRENT_USER, qzdcom::kProductKeyPath).SetDword(L"ClientStartTime", 1);
    qzdcom::testing::TrayProgram tray;
    ASSERT_TRUE(tray.Start(kPatienceMs)) << tray.Error() << "\n" << tray.Output();
    std::string output;
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), RunHost(L"self", 0, L"", &output)) << output;
    EXPECT_THAT(output, HasSubstr("is not authorized by Razozev"));
    // The older reply form: a text status and the status's message.
    EXPECT_THAT(NewestLog(), HasSubstr("Response status=error, message="));
}

TEST_F(RazozevHost, ABadBlockIsRefusedWithoutAnyRequest)
{
    ScriptedPipeServer server(m_pipeName);
    ASSERT_TRUE(server.Start());
    std::string output;
    // A relative entry path is rejected before any request: ERROR_BAD_ARGUMENTS, a box naming
    // entry.exe, and the reason in the log.
    EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_ARGUMENTS), RunHost(L"entry.exe", 0, L"exitnull", &output));
    EXPECT_THAT(output, HasSubstr("box: Dariri Razozev Varide|Unable to authorize entry.exe with Razozev"));
    EXPECT_THAT(NewestLog(), HasSubstr("Exe path \"entry.exe\" is not a full path"));
    EXPECT_THAT(NewestLog(), HasSubstr("Unable to identify the ExeName."));
    // A helper process of the package sends nothing and runs.
    EXPECT_EQ(0u, RunHost(L"C:\\pkg\\entry.exe", 0, L"exit C:\\pkg\\entry.exe", &output));
    EXPECT_THAT(NewestLog(), HasSubstr("Helper process - skipped"));
    // Neither run reached the pipe.
    EXPECT_EQ(0u, server.RequestCount());
}

// The runtime passing no block at all: the plug-in in this process, its box
// answered by a hook on this thread.
class BoxCloser {
public:
    // The CBT hook covers this thread only, which is enough because the test calls OnModuleInit on
    // this same thread.
    BoxCloser() { s_hook = SetWindowsHookExW(WH_CBT, Watch, nullptr, GetCurrentThreadId()); }
    BoxCloser(const BoxCloser&) = delete;
    BoxCloser& operator=(const BoxCloser&) = delete;
    ~BoxCloser()
    {
        if (s_hook)
            UnhookWindowsHookEx(s_hook);
    }
    static std::wstring& Text()
    {
        static std::wstring text;
        return text;
    }

private:
    static LRESULT CALLBACK Watch(int code, WPARAM wParam, LPARAM lParam)
    {
        // When any window on the thread activates, the text of its item 0xFFFF is collected and an
        // OK click is posted. The modal box then closes and the call returns.
        if (code == HCBT_ACTIVATE) {
            const HWND window = reinterpret_cast<HWND>(wParam);
            wchar_t text[1024] = {};
            GetDlgItemTextW(window, 0xFFFF, text, 1024);
            Text() += text;
            PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        }
        return CallNextHookEx(s_hook, code, wParam, lParam);
    }
    // Static because the hook procedure receives no pointer to this object.
    static inline HHOOK s_hook = nullptr;
};

TEST(RazozevPluginInProcess, NoParameterBlockIsABadArgumentNotACrash)
{
    qzdcom::UniqueModule plugin(LoadLibraryW((qzdcom::ModuleFolder(nullptr) + L"\\RazozevPlugin.dll").c_str()));
    ASSERT_TRUE(plugin.valid());
    using OnModuleInitFn = DWORD(WINAPI*)(void*);
    const auto onModuleInit =
        reinterpret_cast<OnModuleInitFn>(reinterpret_cast<void*>(GetProcAddress(plugin.get(), "OnModuleInit")));
    ASSERT_NE(nullptr, onModuleInit);
    BoxCloser boxes;
    EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_ARGUMENTS), onModuleInit(nullptr));
    // With no block there is no exe name, hence the double space where the name would be.
    EXPECT_EQ(L"Unable to authorize  with Razozev", BoxCloser::Text());
}

} // namespace
