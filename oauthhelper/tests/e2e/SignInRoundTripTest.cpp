// The browser sign-in from end to end: the tray client starts signed out
// with a server and no saved token and opens its sign-in window; the
// window's browser engine is played by the test, which follows the
// reference server's sign-in pages to the "vorederaru://oauth2" redirect and
// hands it, through COM, to the protocol handler registered for the scheme;
// the handler starts the sign-in helper program, which redeems the code and
// signals the tray client, which signs in and checks the entitlements.
#include "client/DazaroClient.h"
#include "common/ComModule.h"
#include "common/ComPtr.h"
#include "common/Config.h"
#include "common/ConfigStoreRegistry.h"
#include "common/Hooks.h"
#include "common/Path.h"
#include "common/Registry.h"
#include "common/StringUtil.h"
#include "common/base/UniqueResource.h"
#include "common/testing/LogCapture.h"
#include "common/testing/NewLogFiles.h"
#include "common/testing/ProductKeySnapshot.h"
#include "common/testing/ReferenceServer.h"
#include "common/testing/TrustedTestCa.h"
#include "protocolhandler/ProtocolHandlerIds.h"
#include "session/BrowserControl.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <urlmon.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

using qzdcom::StringUtil;
using qzdcom::testing::Answer;

constexpr DWORD kWaitMs = 60000;
constexpr char kSessionPath[] = "/SAAS/API/1.0/REST/oauth2/session";
constexpr char kTokenPath[] = "/SAAS/API/1.0/oauth2/token";

std::wstring BinFolder()
{
    std::wstring path;
    qzdcom::Path::GetModulePath(nullptr, &path);
    return path.substr(0, path.rfind(L'\\'));
}

// Hands a URL of the scheme to its registered handler as a browser engine
// does: the class named under PROTOCOLS\Handler, created in process on this
// thread's apartment, its Start called with the URL. The HRESULT of Start,
// or of what failed before it.
HRESULT HandToProtocolHandler(const std::wstring& url)
{
    qzdcom::ComInit com;
    wchar_t text[64] = {};
    DWORD size = sizeof(text);
    const std::wstring key = std::wstring(L"PROTOCOLS\\Handler\\") + protocolhandler::kScheme;
    const LONG error = RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), L"CLSID", RRF_RT_REG_SZ, nullptr, text, &size);
    if (error != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(error);
    CLSID clsid;
    HRESULT result = CLSIDFromString(text, &clsid);
    if (FAILED(result))
        return result;
    qzdcom::ComPtr<IInternetProtocol> handler;
    result = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IInternetProtocol,
        reinterpret_cast<void**>(handler.receive()));
    if (FAILED(result))
        return result;
    return handler->Start(url.c_str(), nullptr, nullptr, 0, 0);
}

// The sign-in window with the user and the browser engine played by the
// test: on its own thread it follows the login page to the redirect, lets
// the test change that redirect, and hands it to the protocol handler.
class PlayingBrowser : public qzdcom::BrowserControl {
public:
    struct Play {
        std::function<std::wstring(const std::wstring&)> change;
        std::thread thread;
        std::mutex lock;
        std::wstring redirect;
        std::wstring handed;
        HRESULT startResult = E_PENDING;
        int opens = 0;
    };
    static Play& Current()
    {
        static Play play;
        return play;
    }
    static std::unique_ptr<qzdcom::BrowserControl> Make() { return std::make_unique<PlayingBrowser>(); }
    static void Join()
    {
        if (Current().thread.joinable())
            Current().thread.join();
    }

    bool OpenBrowserDialogForURL(int, const std::wstring&, int, int, const std::shared_ptr<qzdcom::URL>& url,
        qzdcom::BrowserControlCallback*) override
    {
        Play& play = Current();
        ++play.opens;
        Join();
        play.thread = std::thread(&PlayingBrowser::Follow, url->ToString());
        return true;
    }
    void CloseBrowserDialog() override {}
    bool TranslateAccelerator(MSG*) override { return false; }
    void BringToFront() override {}

private:
    static void Follow(std::wstring url)
    {
        Play& play = Current();
        // The user takes a while; by then the tray client waits on its events.
        for (int i = 0; i < 1500; ++i) {
            qzdcom::UniqueHandle probe(OpenEventW(SYNCHRONIZE, FALSE, qzdclient::DazaroClient::kOAuth2FailureEvent));
            if (probe.valid())
                break;
            Sleep(20);
        }
        qzdcom::testing::HttpOptions options;
        options.ignoreCertificateErrors = true;
        std::wstring redirect;
        for (int hop = 0; hop < 5 && redirect.empty(); ++hop) {
            const auto answer = qzdcom::testing::HttpRequest("GET", StringUtil::WideToUtf8(url), options);
            const size_t at = answer.rawHeaders.find("Location: ");
            if (at == std::string::npos)
                return;
            const size_t end = answer.rawHeaders.find("\r\n", at);
            url = StringUtil::Utf8ToWide(answer.rawHeaders.substr(at + 10, end - at - 10));
            if (url.rfind(std::wstring(protocolhandler::kScheme) + L":", 0) == 0)
                redirect = url;
        }
        std::wstring handed = play.change ? play.change(redirect) : redirect;
        const HRESULT result = HandToProtocolHandler(handed);
        std::lock_guard<std::mutex> hold(play.lock);
        play.redirect = redirect;
        play.handed = handed;
        play.startResult = result;
    }
};

// The registration the installer makes: the handler's class, in process,
// and the scheme bound to it.
std::vector<qzdcom::ComRegistryEntry> InstallerRegistration()
{
    const std::wstring classKey = L"CLSID\\" + qzdcom::GuidToRegistryString(protocolhandler::kClsidHttpHandler);
    return {
        {classKey, L"", L"HttpHandler Class", qzdcom::ComRegistryEntry::Removal::kForceRemove},
        {classKey + L"\\InprocServer32", L"", BinFolder() + L"\\zov-desktop-protocolhandler.dll"},
        {classKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
        {std::wstring(L"PROTOCOLS\\Handler\\") + protocolhandler::kScheme, L"CLSID",
            qzdcom::GuidToRegistryString(protocolhandler::kClsidHttpHandler),
            qzdcom::ComRegistryEntry::Removal::kForceRemove},
    };
}

class SignInRoundTripTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.ready());
        ASSERT_TRUE(m_userCa.trusted());
        qzdcom::UniqueRegKey classes;
        ASSERT_EQ(ERROR_SUCCESS, qzdcom::OpenComClassesRoot(qzdcom::ComScope::kMachine, classes.receive()));
        ASSERT_EQ(S_OK, qzdcom::ApplyComRegistry(classes.get(), InstallerRegistration()));
        qzdcom::Registry(HKEY_LOCAL_MACHINE, qzdcom::kProductKeyPath)
            .SetString(L"OAuthHelperExePath", BinFolder() + L"\\zov-desktop-oauthhelper.exe");
        qzdcom::Registry(HKEY_CURRENT_USER, qzdcom::kProductKeyPath).SetDword(L"LogLevel", 5);
        m_config->SetString(qzdcom::CONFIG_SERVER_URL, StringUtil::Utf8ToWide(m_server.Url("main")));
        m_config->SetDword(qzdcom::CONFIG_RAZOZEV_CLIENT_API_LOGGING, 1);
        m_config->SetDword(qzdcom::CONFIG_AUTO_UPDATE_ENABLED, 0);
        m_config->SetDword(qzdcom::CONFIG_ENTITLEMENT_CHECK_PERIOD, 300);
        PlayingBrowser::Current().change = nullptr;
        PlayingBrowser::Current().opens = 0;
        PlayingBrowser::Current().startResult = E_PENDING;
    }
    void TearDown() override
    {
        PlayingBrowser::Join();
        qzdcom::UniqueRegKey classes;
        if (qzdcom::OpenComClassesRoot(qzdcom::ComScope::kMachine, classes.receive()) == ERROR_SUCCESS)
            qzdcom::RemoveComRegistry(classes.get(), InstallerRegistration());
    }

    // Runs the tray client until whileRunning, on another thread, returns;
    // then quits it. What the client logged meanwhile is in m_log.
    void RunTrayClient(const std::function<void()>& whileRunning)
    {
        // The tray window of an earlier run left its WM_QUIT in this thread's queue.
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        }
        auto client = std::make_unique<qzdclient::DazaroClient>(GetModuleHandleW(nullptr), m_config);
        std::thread watcher([&] {
            whileRunning();
            client->Quit();
        });
        EXPECT_TRUE(client->Start());
        watcher.join();
        PlayingBrowser::Join();
        client.reset();
    }

    bool TokensStored()
    {
        return !m_config->GetString(qzdcom::CONFIG_OAUTH2_ACCESS_TOKEN).empty()
            || !m_config->GetProtectedString(qzdcom::CONFIG_OAUTH2_TOKEN).empty()
            || !m_config->GetProtectedString(qzdcom::CONFIG_OAUTH2_REFRESH_TOKEN).empty();
    }
    static bool LoginStatePending()
    {
        return RegGetValueW(HKEY_CURRENT_USER, qzdcom::kProductKeyPath, L"OAuthLoginState", RRF_RT_ANY, nullptr,
                   nullptr, nullptr)
            == ERROR_SUCCESS;
    }

    // Every credential the server issued, and the values of the redirect.
    std::set<std::wstring> Secrets()
    {
        std::set<std::wstring> secrets;
        const Json::Value state = m_server.State();
        for (const char* list : {"access_tokens", "refresh_tokens", "session_tokens", "codes", "ota"}) {
            for (const Json::Value& value : state[list])
                secrets.insert(StringUtil::Utf8ToWide(value.asString()));
        }
        secrets.insert(StringUtil::Utf8ToWide(state["client"]["client_secret"].asString()));
        const std::wstring redirect = PlayingBrowser::Current().redirect;
        for (const wchar_t* name : {L"code=", L"activation_code=", L"state="}) {
            const size_t at = redirect.find(name);
            if (at == std::wstring::npos)
                continue;
            const size_t start = at + wcslen(name);
            secrets.insert(redirect.substr(start, redirect.find(L'&', start) - start));
        }
        secrets.erase(L"");
        return secrets;
    }
    void ExpectNoSecretIn(const std::wstring& text, const char* what)
    {
        SCOPED_TRACE(what);
        EXPECT_EQ(std::wstring::npos, text.find(L"oauth2?")) << "the redirect's query";
        for (const std::wstring& secret : Secrets()) {
            SCOPED_TRACE(StringUtil::WideToUtf8(secret));
            EXPECT_EQ(std::wstring::npos, text.find(secret));
        }
    }

    qzdcom::testing::ReferenceServer m_server;
    qzdcom::testing::ProductKeySnapshot m_snapshot;
    qzdcom::testing::TrustedTestCa m_machineCa{StringUtil::Utf8ToWide(m_server.File("ca")),
        CERT_SYSTEM_STORE_LOCAL_MACHINE};
    qzdcom::testing::TrustedTestCa m_userCa{StringUtil::Utf8ToWide(m_server.File("ca")),
        CERT_SYSTEM_STORE_CURRENT_USER};
    std::shared_ptr<qzdcom::Config> m_config = qzdcom::Config::Create();
    qzdcom::ScopedHook<qzdcom::BrowserControl::Factory> m_browser{qzdcom::BrowserControl::FactorySlot(),
        &PlayingBrowser::Make};
    qzdcom::testing::LogCapture m_log;
};

TEST_F(SignInRoundTripTest, BrowserSignInEndsWithTheTrayClientSignedInAndCheckingEntitlements)
{
    qzdcom::testing::NewLogFiles handlerLogs(L"protocolhandler");
    qzdcom::testing::NewLogFiles helperLogs(L"oauthhelper");
    std::wstring tokenAfterSignIn;
    RunTrayClient([&] {
        ASSERT_TRUE(m_log.WaitFor(L"User session is ready: kicking off an entitlement check\n", kWaitMs))
            << StringUtil::WideToUtf8(m_log.text());
        // Without a resource module the check asks the server for no kind
        // of resource; it ends in the installer's comparison.
        EXPECT_TRUE(m_log.WaitFor(L"entitled items with current install database\n", kWaitMs));
        tokenAfterSignIn = m_config->GetProtectedString(qzdcom::CONFIG_OAUTH2_TOKEN);
        // The same redirect once more, as a replaying page would: refused,
        // and nothing the sign-in stored changes.
        const size_t tokenRequests = m_server.RequestsTo(kTokenPath).size();
        EXPECT_EQ(S_OK, HandToProtocolHandler(PlayingBrowser::Current().redirect));
        EXPECT_TRUE(m_log.WaitFor(L"Detected OAUTH2_FAILURE_EVENT event\n", kWaitMs));
        EXPECT_EQ(tokenRequests, m_server.RequestsTo(kTokenPath).size());
        EXPECT_TRUE(m_log.WaitFor(L"No browser sign-in in progress; the failure changes nothing\n", kWaitMs));
    });

    EXPECT_EQ(1, PlayingBrowser::Current().opens);
    EXPECT_EQ(S_OK, PlayingBrowser::Current().startResult);
    EXPECT_EQ(0u, PlayingBrowser::Current().redirect.find(L"vorederaru://oauth2?code="));
    const std::wstring log = m_log.text();
    const size_t waiting = log.find(L"-> CLIENT_STATE_OAUTH2_IN_PROGRESS\n");
    const size_t ready = log.find(L"CLIENT_STATE_OAUTH2_IN_PROGRESS -> CLIENT_STATE_USER_SESSION_READY\n");
    const size_t checked = log.rfind(L"Getting entitlements for user\n");
    EXPECT_NE(std::wstring::npos, waiting);
    EXPECT_NE(std::wstring::npos, ready);
    EXPECT_TRUE(waiting < ready && ready < checked) << "signed in, then checked";
    // The tray client's session was made from the helper's access token.
    const auto sessions = m_server.RequestsTo(kSessionPath);
    ASSERT_FALSE(sessions.empty());
    EXPECT_NE(std::string::npos, sessions.back().Header("Authorization").find(
        StringUtil::WideToUtf8(tokenAfterSignIn)));
    EXPECT_EQ(StringUtil::Utf8ToWide(m_server.Default("client_id")), m_config->GetString(qzdcom::CONFIG_OAUTH2_CLIENT_ID));
    EXPECT_FALSE(tokenAfterSignIn.empty());
    EXPECT_EQ(tokenAfterSignIn, m_config->GetProtectedString(qzdcom::CONFIG_OAUTH2_TOKEN));
    EXPECT_FALSE(LoginStatePending()) << "the attempt's state is used up";
    EXPECT_EQ(std::wstring::npos, log.find(L"CLIENT_STATE_USER_SESSION_READY -> ")) << "still signed in after the replay";

    // The helper ran in a process of its own, twice, each with its log, as did the handler.
    const auto helperTexts = helperLogs.Texts();
    ASSERT_EQ(2u, helperTexts.size());
    EXPECT_NE(std::wstring::npos, helperTexts[0].find(L"Finishing OAuth2 login in new helper process"));
    EXPECT_EQ(2u, handlerLogs.Texts().size());
    ExpectNoSecretIn(log, "tray client");
    ExpectNoSecretIn(handlerLogs.Text(), "protocol handler");
    ExpectNoSecretIn(helperLogs.Text(), "sign-in helper");
    if (HasFailure())
        std::printf("The tray client's log:\n%s\n", StringUtil::WideToUtf8(log).c_str());
}

TEST_F(SignInRoundTripTest, FailedSignInsStoreNothing)
{
    struct Case {
        const char* name;
        std::function<void(SignInRoundTripTest*)> arrange;
        std::function<std::wstring(const std::wstring&)> change;
        // False: the handler refuses the URL and no process starts.
        bool helperRuns;
    };
    const Case kCases[] = {
        {"error redirect", nullptr,
            [](const std::wstring&) {
                return std::wstring(L"vorederaru://oauth2?error=access_denied&error_description=The%20user%20cancelled");
            },
            true},
        {"state of another attempt", nullptr,
            [](const std::wstring& redirect) {
                return redirect.substr(0, redirect.find(L"state=")) + L"state=0123456789abcdef0123456789abcdef";
            },
            true},
        {"no attempt pending", nullptr,
            [](const std::wstring& redirect) {
                RegDeleteKeyValueW(HKEY_CURRENT_USER, qzdcom::kProductKeyPath, L"OAuthLoginState");
                return redirect;
            },
            true},
        {"code refused by the server",
            [](SignInRoundTripTest* test) {
                test->m_server.Script(Answer("POST", kTokenPath).Status(400).Body("{\"error\":\"invalid_grant\"}"));
            },
            nullptr, true},
        {"double quote in the URL", nullptr,
            [](const std::wstring& redirect) { return redirect + L"\" \"--more"; }, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        m_server.Reset();
        m_log.Clear();
        SetUp();
        if (c.arrange)
            c.arrange(this);
        PlayingBrowser::Current().change = c.change;
        qzdcom::testing::NewLogFiles handlerLogs(L"protocolhandler");
        qzdcom::testing::NewLogFiles helperLogs(L"oauthhelper");
        RunTrayClient([&] {
            if (c.helperRuns) {
                EXPECT_TRUE(m_log.WaitFor(L"Detected OAUTH2_FAILURE_EVENT event\n", kWaitMs))
                    << StringUtil::WideToUtf8(m_log.text());
            } else {
                PlayingBrowser::Join();
            }
        });
        EXPECT_EQ(S_OK, PlayingBrowser::Current().startResult);
        EXPECT_FALSE(TokensStored());
        EXPECT_EQ(std::wstring::npos, m_log.text().find(L"CLIENT_STATE_USER_SESSION_READY"));
        EXPECT_EQ(c.helperRuns ? 1u : 0u, helperLogs.Texts().size());
        if (!c.helperRuns) {
            EXPECT_NE(std::wstring::npos, handlerLogs.Text().find(L"Refusing a redirect URL that holds a double quote"));
        }
        ExpectNoSecretIn(m_log.text(), "tray client");
        ExpectNoSecretIn(handlerLogs.Text(), "protocol handler");
        ExpectNoSecretIn(helperLogs.Text(), "sign-in helper");
    }
}

} // namespace
