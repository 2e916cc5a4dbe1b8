// The tray program as a user meets it: started with a saved sign-in against
// the reference server's demo catalogue, with the real package module and
// the stand-in registration tool; the launcher's and the package plug-in's
// logic talk to it over its pipe, the control program ends it.
#include "client/tests/TrayProgramRun.h"
#include "common/Hooks.h"
#include "common/IniFile.h"
#include "common/testing/MessageBoxCatcher.h"
#include "launcher/Launcher.h"
#include "qyxplugin/QyxPlugin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace {

using clienttest::TrayProgramRun;
using qzdcom::StringUtil;
using qzdcom::testing::ReferenceServer;
using ::testing::HasSubstr;

constexpr DWORD kWaitMs = 60000;
constexpr char kLauncherPath[] = "/SAAS/API/1.0/REST/user/resources/launcher";

std::string Hex(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : text) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

std::vector<std::wstring> IndexedPackages(const std::wstring& database)
{
    return qzdcom::IniFile(database).GetKeys(L"Index");
}

bool Indexed(const std::wstring& database, const std::wstring& id)
{
    const auto ids = IndexedPackages(database);
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Every text the server issued or accepts as a credential: tokens of every
// kind, codes, one-time tokens and the client secret.
std::set<std::string> Secrets(ReferenceServer& server)
{
    std::set<std::string> secrets;
    for (const char* key : {"access_token", "refresh_token", "session_token", "client_secret", "auth_code",
             "activation_code"})
        secrets.insert(server.Default(key));
    const Json::Value state = server.State();
    for (const char* list : {"access_tokens", "refresh_tokens", "session_tokens", "codes", "ota"}) {
        for (const Json::Value& value : state[list]) {
            if (value.isString())
                secrets.insert(value.asString());
        }
    }
    secrets.insert(state["client"]["client_secret"].asString());
    secrets.erase("");
    return secrets;
}

TEST(EndToEnd, WholeLifeOfTheTrayProgram)
{
    ReferenceServer server;
    ASSERT_TRUE(server.ready());
    TrayProgramRun run(server);
    ASSERT_TRUE(qzdcom::Path::Exists(run.ProgramPath()))
        << "the tray program is not built: " << StringUtil::WideToUtf8(run.ProgramPath());
    ASSERT_TRUE(run.trusted());
    ASSERT_TRUE(server.Catalogue(run.DemoCatalogue()));
    run.SaveToken();
    run.config()->SetDword(qzdcom::CONFIG_LAST_ENTITLEMENT_CHECK, 0);

    ASSERT_TRUE(run.Start()) << run.Error();
    const std::wstring database = run.PackageDatabase();
    ASSERT_TRUE(TrayProgramRun::WaitUntil(
        [&] {
            return Indexed(database, L"demo-101") && Indexed(database, L"demo-102") && Indexed(database, L"demo-103");
        },
        kWaitMs))
        << "not installed; program output: " << run.Output() << "\nlog:\n"
        << StringUtil::WideToUtf8(run.ReadNewestLog());

    // Signed in with the saved token, device registered, entitlements fetched.
    const Json::Value state = server.State();
    EXPECT_FALSE(state["devices"].empty()) << "no device registered";
    EXPECT_FALSE(server.RequestsTo(kLauncherPath).empty());
    for (const auto& request : server.Requests())
        EXPECT_NE("/SAAS/auth/login", request.path) << "a saved token needs no sign-in page";
    EXPECT_NE(0u, run.config()->GetDword(qzdcom::CONFIG_LAST_ENTITLEMENT_CHECK));

    // Each entry point was downloaded and registered with the tool.
    const std::wstring notepad = run.CacheFolder() + L"\\demo-101\\NotepadPlus.exe";
    EXPECT_TRUE(qzdcom::Path::IsExecutable(notepad));
    EXPECT_EQ("Data of Notepad Plus 7.9\n", TrayProgramRun::ReadText(run.CacheFolder() + L"\\demo-101\\NotepadPlus.dat"));
    std::string tools = TrayProgramRun::ReadText(run.ToolLog());
    for (const char* exe : {"demo-101\\NotepadPlus.exe", "demo-102\\SketchBoard.exe", "demo-103\\OldReports.exe"})
        EXPECT_THAT(tools, HasSubstr("/reregister \"" + StringUtil::WideToUtf8(run.CacheFolder()) + "\\" + exe + "\""));

    // The launcher's logic starts an entry point through the tray program.
    {
        qzdcom::testing::MessageBoxCatcher boxes;
        const std::wstring uri = L"razozev://" + StringUtil::Utf8ToWide(Hex("Notepad Plus/NotepadPlus.exe"))
            + L"/?type=varide";
        const std::wstring commandLine = L"zov-desktop-launcher.exe \"" + uri + L"\"";
        EXPECT_EQ(0, qzdlauncher::Launcher::Run(commandLine.c_str()));
        EXPECT_TRUE(boxes.boxes().empty());
        // The started entry point (a copy of the tool) writes its command line.
        // Its command line is the program alone, quoted or not.
        EXPECT_TRUE(TrayProgramRun::WaitUntil(
            [&] {
                const std::string lines = TrayProgramRun::ReadText(run.ToolLog());
                return lines.find("NotepadPlus.exe\"\n") != std::string::npos
                    || lines.find("NotepadPlus.exe\n") != std::string::npos;
            },
            kWaitMs))
            << TrayProgramRun::ReadText(run.ToolLog());

        // A package the server never listed.
        const std::wstring unknown = L"zov-desktop-launcher.exe razozev://"
            + StringUtil::Utf8ToWide(Hex("Nothing/none.exe"));
        EXPECT_EQ(SC_RESOURCE_NOT_INSTALLED, qzdlauncher::Launcher::Run(unknown.c_str()));
        EXPECT_EQ(1u, boxes.boxes().size());
    }

    // The package plug-in's logic authorises the entry point and reports its start.
    {
        std::wstring pipeName;
        ASSERT_TRUE(qzdcom::Util::GetQyxPipeName(&pipeName).IsSuccess());
        const std::string guid = state["resources"][0]["guid"].asString();
        ASSERT_FALSE(guid.empty());
        qzdcom::JsonPipeClient client(pipeName);
        EXPECT_EQ(SC_SUCCESS,
            qyxplugin::QyxPlugin::DoAuthorizationRequest(client, StringUtil::Utf8ToWide(guid), notepad).code);
        EXPECT_EQ(SC_RESOURCE_FILE_NOT_INSTALLED,
            qyxplugin::QyxPlugin::DoAuthorizationRequest(client, StringUtil::Utf8ToWide(guid), run.ToolPath()).code)
            << "a program the package does not hold";
        EXPECT_EQ(SC_SUCCESS, qyxplugin::QyxPlugin::DoPackageAuditEvent(client, StringUtil::Utf8ToWide(guid), notepad,
                                  qzdcom::AUDIT_EVENT_APP_STARTED)
                                  .code);
        const Json::Value audit = server.State()["audit"];
        ASSERT_EQ(1u, audit.size());
        EXPECT_EQ("demo-101", audit[0]["appId"].asString());
    }

    // The server withdraws a package; the next check removes it.
    ASSERT_TRUE(server.Catalogue(run.DemoCatalogue({"demo-101", "demo-102"})));
    std::string output;
    EXPECT_EQ(0u, run.RunControlProgram(L"recheck", &output)) << output;
    EXPECT_TRUE(TrayProgramRun::WaitUntil([&] { return !Indexed(database, L"demo-103"); }, kWaitMs));
    EXPECT_TRUE(Indexed(database, L"demo-101"));
    EXPECT_TRUE(Indexed(database, L"demo-102"));
    EXPECT_FALSE(qzdcom::Path::Exists(run.CacheFolder() + L"\\demo-103\\OldReports.exe"));
    tools = TrayProgramRun::ReadText(run.ToolLog());
    EXPECT_THAT(tools, HasSubstr("/unregister \"" + StringUtil::WideToUtf8(run.CacheFolder())
                                 + "\\demo-103\\OldReports.exe\""));

    // The control program's "quit" ends it cleanly.
    EXPECT_EQ(0u, run.RunControlProgram(L"quit", &output)) << output;
    EXPECT_EQ(0u, run.Wait(kWaitMs)) << run.Output();

    // The whole run at TRACE: the log says what happened and holds no secret.
    std::wstring logPath;
    const std::wstring log = run.ReadNewestLog(&logPath);
    ASSERT_FALSE(log.empty()) << "no UTF-16 log found";
    EXPECT_NE(std::wstring::npos, log.find(L"[TRACE]")) << StringUtil::WideToUtf8(logPath);
    EXPECT_NE(std::wstring::npos, log.find(L"Detected quit event"));
    const std::string text = StringUtil::WideToUtf8(log);
    for (const std::string& secret : Secrets(server))
        EXPECT_EQ(std::string::npos, text.find(secret)) << "the log holds " << secret;
    // The REST library's trace names these headers with their values masked.
    for (const std::string header : {"Cookie: ", "Set-Cookie: ", "Authorization: "}) {
        for (size_t at = text.find(header); at != std::string::npos; at = text.find(header, at + 1))
            EXPECT_EQ('*', text[at + header.size()]) << text.substr(at, 80);
    }
    EXPECT_NE(std::string::npos, text.find("Authorization: ")) << "the REST trace is not in the log";
}

} // namespace
