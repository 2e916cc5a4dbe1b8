/*
 * Runs the session client through its sign-in paths against a scripted test server, using the
 * fixture's configuration, recording listener and recording browser. Each test arranges saved
 * tokens, scripted answers or hooks, builds a client with NewClient and calls Initialize. It then
 * checks the final state, the listener's recorded changes, the browser log counters, requests the
 * server received, and which configuration values survived. The table test resets the server,
 * configuration, listener and browser log itself before each case, because all its cases share one
 * fixture instance. Certificate callbacks count every question through the int their data pointer
 * refers to.
 */
#include "session/tests/SessionFixture.h"

#include "common/base/UniqueResource.h"
#include "common/testing/ProxySettingsOverride.h"

#include <functional>
#include <thread>

namespace session::testing {
namespace {

using Change = RecordingListener::Change;
using qzdcom::testing::Answer;

// Path that the Answer scripts below target to replace the server's reply to the session POST.
const char kOAuthSession[] = "/SAAS/API/1.0/REST/oauth2/session";

// Installed through ScopedHook as the user-name lookup, so it follows the size protocol. A null or
// short buffer gets the needed size (terminator included), ERROR_MORE_DATA and FALSE. On success
// it copies the name and reports the length without the terminator. For example, a 5-character
// name answers a size-0 call with 6, and a second call with 6 gets back 5.
BOOLEAN WINAPI DomainUser(EXTENDED_NAME_FORMAT format, wchar_t* name, ULONG* size)
{
    const wchar_t kName[] = L"CORP.EXAMPLE\\tessa";
    const ULONG needed = static_cast<ULONG>(wcslen(kName) + 1);
    if (!name || *size < needed) {
        *size = needed;
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    wcscpy(name, kName);
    *size = needed - 1;
    return TRUE;
}

// Counts the question in the int behind data and answers 1; the tests pair this answer with an
// accepted connection.
int32_t AcceptCertificate(const HLVSSLErrorInfo*, void* data)
{
    ++*static_cast<int*>(data);
    return 1;
}

// Counts like AcceptCertificate but answers 0; the refused case expects a different change than
// the accepted one.
int32_t RefuseCertificate(const HLVSSLErrorInfo*, void* data)
{
    ++*static_cast<int*>(data);
    return 0;
}

TEST_F(SessionTest, StartUpSignInReportsOneChangePerPath)
{
    // One start-up scenario: arrange edits the fresh configuration or server script, changes lists
    // every listener change expected, and windows is the number of browser opens.
    struct Case {
        const char* name;
        std::function<void(SessionTest*)> arrange;
        int finalState;
        std::vector<Change> changes;
        bool tokensKept;
        int windows;
    };
    // Every case expects exactly one reported change, starting from 0, so start-up never reports
    // intermediate states.
    const Case kCases[] = {
        {"no server configured", [](SessionTest* t) { t->m_config->SetString(qzdcom::CONFIG_SERVER_URL, L""); },
            1, {{0, 1}}, true, 0},
        {"nothing saved opens the window", [](SessionTest*) {}, 3, {{0, 3}}, true, 1},
        {"saved token", [](SessionTest* t) { t->SaveValidToken(); }, 4, {{0, 4}}, true, 0},
        {"expired access token is refreshed",
            [](SessionTest* t) {
                t->SaveToken("stale-access", t->m_server.Default("refresh_token"));
            },
            4, {{0, 4}}, true, 0},
        {"refused token and refresh: cleared, then the window",
            [](SessionTest* t) { t->SaveToken("stale-access", "stale-refresh"); }, 3, {{0, 3}}, false, 1},
        {"expired token without a client secret: cleared, then the window",
            [](SessionTest* t) {
                t->SaveToken("stale-access", t->m_server.Default("refresh_token"));
                t->m_config->SetProtectedString(qzdcom::CONFIG_OAUTH2_CLIENT_SECRET, L"");
            },
            3, {{0, 3}}, false, 1},
        {"forbidden token: cleared, then the window",
            [](SessionTest* t) {
                t->SaveValidToken();
                t->m_server.Script(Answer("POST", kOAuthSession).Status(403).Body("forbidden"));
            },
            3, {{0, 3}}, false, 1},
        {"the session endpoint's 400 keeps the tokens",
            [](SessionTest* t) {
                t->SaveValidToken();
                t->m_server.Script(Answer("POST", kOAuthSession).Status(400).Body("bad request"));
            },
            5, {{0, 5}}, true, 0},
        {"token text nested too deep for the reader: the window",
            [](SessionTest* t) {
                t->SaveValidToken();
                // 5000 opening brackets nest deeper than the reader accepts, so the saved
                // description cannot be decoded and sign-in falls back to the window. The tokens
                // are not cleared.
                t->m_config->SetString(qzdcom::CONFIG_OAUTH2_ACCESS_TOKEN, std::wstring(5000, L'[') + L"{");
            },
            3, {{0, 3}}, true, 1},
        {"token text with a number beyond 64 bits: the window",
            [](SessionTest* t) {
                t->SaveValidToken();
                // An expiresIn that the decoder refuses (see RazozevClientTokenText below) leads
                // to the same fallback as undecodable text.
                t->m_config->SetString(qzdcom::CONFIG_OAUTH2_ACCESS_TOKEN,
                    L"{\"expiresIn\":18446744073709551615,\"issuedS\":\"1\"}");
            },
            3, {{0, 3}}, true, 1},
        {"server error keeps the tokens",
            [](SessionTest* t) {
                t->SaveValidToken();
                t->m_server.Script(Answer("POST", kOAuthSession).Status(503).Body("busy"));
            },
            6, {{0, 6}}, true, 0},
        {"unreachable server",
            [](SessionTest* t) {
                t->SaveValidToken();
                // Nothing is expected to answer on loopback port 1; the failed connection ends
                // like the 503 case, with the tokens kept.
                t->m_config->SetString(qzdcom::CONFIG_SERVER_URL, L"https://127.0.0.1:1");
            },
            6, {{0, 6}}, true, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        m_server.Reset();
        // A fresh in-memory configuration keeps one case's tokens from leaking into the next. The
        // URL is set before arrange so that a case can blank or replace it.
        m_config = qzdcom::Config::CreateInMemory();
        m_config->SetString(qzdcom::CONFIG_SERVER_URL, StringUtil::Utf8ToWide(m_server.Url("main")));
        m_listener.clear();
        // The browser log is static and shared, so it is reset by assigning a default record.
        RecordingBrowser::Log() = RecordingBrowser::Record();
        c.arrange(this);
        // Read before Initialize so the kept-token check below applies only to cases that saved a
        // token.
        const std::wstring savedToken = m_config->GetProtectedString(qzdcom::CONFIG_OAUTH2_TOKEN);
        auto client = NewClient();
        ASSERT_TRUE(client->Initialize(true, true));
        EXPECT_EQ(c.finalState, client->GetState());
        EXPECT_EQ(c.changes, m_listener.changes()) << Describe(m_listener.changes());
        EXPECT_EQ(c.windows, RecordingBrowser::Log().opens);
        if (c.tokensKept && !savedToken.empty()) {
            EXPECT_FALSE(m_config->GetProtectedString(qzdcom::CONFIG_OAUTH2_TOKEN).empty());
        }
        if (!c.tokensKept) {
            EXPECT_TRUE(TokensCleared());
        }
        // A user session is expected exactly in the cases whose final state is 4.
        EXPECT_EQ(c.finalState == 4, client->HasUserSession());
    }
}

// The stale access token plus a refresh token the server knows makes start-up refresh. The test
// checks that the new access token and its description text are saved, and that only one request
// reached the token endpoint.
TEST_F(SessionTest, RefreshedTokenIsSavedWithItsTimes)
{
    SaveToken("stale-access", m_server.Default("refresh_token"));
    const std::wstring before = m_config->GetString(qzdcom::CONFIG_OAUTH2_ACCESS_TOKEN);
    auto client = NewClient();
    ASSERT_TRUE(client->Initialize(true, true));
    ASSERT_EQ(qzdcom::CLIENT_STATE_USER_SESSION_READY, client->GetState());
    const std::wstring access = m_config->GetProtectedString(qzdcom::CONFIG_OAUTH2_TOKEN);
    EXPECT_NE(L"stale-access", access);
    EXPECT_EQ(0u, access.find(L"access-"));
    EXPECT_FALSE(m_config->GetString(qzdcom::CONFIG_OAUTH2_ACCESS_TOKEN).empty());
    EXPECT_EQ(1u, m_server.RequestsTo("/SAAS/API/1.0/oauth2/token").size());
    // The session token of the sign-in is kept protected for the package module's downloads.
    EXPECT_EQ(0u, m_config->GetProtectedString(qzdcom::CONFIG_OAUTH2_SESSION_TOKEN).find(L"session-"));
}

// The hooked lookup stays installed for both passes. Each pass rewrites the server's service_info
// state, so only the readOnly flag differs. The device registration request is expected once on a
// normal server and never on a read-only one. No client id is saved on either.
TEST_F(SessionTest, KerberosSignInRegistersTheDeviceUnlessReadOnly)
{
    qzdcom::ScopedHook<qzdcom::hooks::UserNameExFn> domain(qzdcom::hooks::UserNameEx(), &DomainUser);
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only server" : "normal server");
        m_server.Reset();
        Json::Value info;
        info["buildVersion"] = "2.9.1.0";
        info["readOnly"] = readOnly;
        Json::Value state;
        state["service_info"] = info;
        ASSERT_TRUE(m_server.SetState(state));
        m_listener.clear();
        auto client = NewClient();
        ASSERT_TRUE(client->Initialize(true, true));
        EXPECT_EQ(qzdcom::CLIENT_STATE_USER_SESSION_READY, client->GetState());
        EXPECT_EQ(std::vector<Change>({{0, 4}}), m_listener.changes()) << Describe(m_listener.changes());
        EXPECT_EQ(readOnly ? 0u : 1u, m_server.RequestsTo("/SAAS/API/1.0/REST/user/devices").size());
        EXPECT_FALSE(m_config->GetProtectedString(qzdcom::CONFIG_OAUTH2_SESSION_TOKEN).empty());
        EXPECT_TRUE(m_config->GetString(qzdcom::CONFIG_OAUTH2_CLIENT_ID).empty());
    }
}

// The self-signed server makes the client ask at least once. Accepting and refusing end in
// different single changes.
TEST_F(SessionTest, CertificatePromptDecidesTheConnection)
{
    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "accepted" : "refused");
        m_listener.clear();
        m_config->SetString(qzdcom::CONFIG_SERVER_URL, StringUtil::Utf8ToWide(m_server.Url("selfsigned")));
        int asked = 0;
        auto client = NewClient(accept ? &AcceptCertificate : &RefuseCertificate, &asked);
        ASSERT_TRUE(client->Initialize(true, true));
        EXPECT_GE(asked, 1);
        const std::vector<Change> expected = accept ? std::vector<Change>{{0, 3}} : std::vector<Change>{{0, 6}};
        EXPECT_EQ(expected, m_listener.changes()) << Describe(m_listener.changes());
    }
}

// Initialize(false, false) leaves the client uninitialized, so Login fails with no server and
// nothing is reported. The later Initialize(true, true) with nothing saved opens the sign-in
// window.
TEST_F(SessionTest, LoginGuardsAndTheOpenWindow)
{
    auto client = NewClient();
    ASSERT_TRUE(client->Initialize(false, false));
    EXPECT_EQ(SC_RAZOZEV_NO_SERVER, client->Login().code);
    EXPECT_EQ(qzdcom::CLIENT_STATE_NOT_INITIALIZED, client->GetState());
    EXPECT_TRUE(m_listener.changes().empty());

    ASSERT_TRUE(client->Initialize(true, true));
    ASSERT_EQ(qzdcom::CLIENT_STATE_OAUTH2_IN_PROGRESS, client->GetState());
    // A second sign-in while the window is open shows that window again.
    EXPECT_TRUE(client->Login().IsSuccess());
    EXPECT_EQ(1, RecordingBrowser::Log().opens);
    EXPECT_EQ(1, RecordingBrowser::Log().broughtToFront);

    // The user closes the window: the sign-in is cancelled.
    ASSERT_NE(nullptr, RecordingBrowser::Log().callback);
    // Event code 0 on the live browser is handled (returns true) and cancels the sign-in. The
    // window is then closed and destroyed exactly once.
    EXPECT_TRUE(RecordingBrowser::Log().callback->BrowserControlEvent(RecordingBrowser::Log().live, 0));
    EXPECT_EQ(qzdcom::CLIENT_STATE_NO_USER_SESSION, client->GetState());
    EXPECT_EQ(1, RecordingBrowser::Log().closes);
    EXPECT_EQ(1, RecordingBrowser::Log().destroyed);
    // Once the window is gone, a further event with no browser is declined.
    EXPECT_FALSE(RecordingBrowser::Log().callback->BrowserControlEvent(nullptr, 7));

    SaveValidToken();
    // With a valid token saved, Login signs in. A second Login reports that the user is already
    // signed in, and switching server is refused while signed in.
    ASSERT_TRUE(client->Login().IsSuccess());
    EXPECT_EQ(SC_RAZOZEV_ALREADY_LOGGED_IN, client->Login().code);
    EXPECT_FALSE(client->ConnectToServer(qzdcom::URL::NewInstance(StringUtil::Utf8ToWide(m_server.Url("alt")))));
    // Only the prefix is compared because the stored server URL may carry more after the main URL.
    EXPECT_EQ(StringUtil::Utf8ToWide(m_server.Url("main")), client->GetServerURL()->ToString().substr(0, m_server.Url("main").size()));
}

// With the browser refusing to open, every created browser must still be destroyed, nothing stays
// live and the client ends with no session.
TEST_F(SessionTest, FailedWindowOpenIsReleasedAndEndsInNoSession)
{
    RecordingBrowser::Log().refuseOpen = true;
    auto client = NewClient();
    ASSERT_TRUE(client->Initialize(true, true));
    EXPECT_EQ(qzdcom::CLIENT_STATE_NO_USER_SESSION, client->GetState());
    EXPECT_EQ(RecordingBrowser::Log().created, RecordingBrowser::Log().destroyed);
    EXPECT_EQ(nullptr, RecordingBrowser::Log().live);
}

// A message-only window created on the test thread receives the login request.
TEST_F(SessionTest, SignInOffTheMainThreadAsksTheMainThread)
{
    auto client = NewClient();
    const UINT kLoginRequest = WM_APP + 17;
    HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, window);
    client->SetLoginRequestMessage(window, kLoginRequest);
    Status status(SC_ERROR);
    // Login on another thread succeeds without opening a window. Instead it posts kLoginRequest,
    // so the state is still no session afterwards.
    std::thread reconnect([&] {
        client->Initialize(true, true);
        status = client->Login();
    });
    reconnect.join();
    EXPECT_TRUE(status.IsSuccess());
    EXPECT_EQ(0, RecordingBrowser::Log().opens);
    EXPECT_EQ(qzdcom::CLIENT_STATE_NO_USER_SESSION, client->GetState());
    MSG message;
    // PM_REMOVE takes the posted request from this thread's queue, which owns the window.
    ASSERT_TRUE(PeekMessageW(&message, window, kLoginRequest, kLoginRequest, PM_REMOVE));
    // The main thread answers with the sign-in, which opens the window here.
    EXPECT_TRUE(client->Login().IsSuccess());
    EXPECT_EQ(1, RecordingBrowser::Log().opens);
    // The window must be opened on the thread that answered the request.
    EXPECT_EQ(GetCurrentThreadId(), RecordingBrowser::Log().openThread);
    EXPECT_EQ(qzdcom::CLIENT_STATE_OAUTH2_IN_PROGRESS, client->GetState());
    DestroyWindow(window);
}

// The listener is cleared inside the scope, so any change recorded afterwards came from
// destruction. Destruction must send one logout request and keep the saved token.
TEST_F(SessionTest, DestroyingSignsOutButKeepsTokensAndCallsNoListener)
{
    SaveValidToken();
    {
        auto client = NewClient();
        ASSERT_TRUE(client->Initialize(true, true));
        ASSERT_TRUE(client->HasUserSession());
        m_listener.clear();
    }
    EXPECT_TRUE(m_listener.changes().empty());
    EXPECT_EQ(1u, m_server.RequestsTo("/SAAS/API/1.0/REST/auth/logout").size());
    EXPECT_FALSE(m_config->GetProtectedString(qzdcom::CONFIG_OAUTH2_TOKEN).empty());
}

TEST_F(SessionTest, InitializeKeepsTheDeviceIdAndReportsNothingWithoutReconnect)
{
    auto client = NewClient();
    ASSERT_TRUE(client->Initialize(false, false));
    const std::wstring id = m_config->GetString(qzdcom::CONFIG_DEVICE_ID);
    // When id is shorter than 37 characters this subtraction wraps, but the assertion on the next
    // line stops the test before the index is used.
    const size_t hyphen = id.size() - 37;
    ASSERT_GT(id.size(), 37u);
    EXPECT_EQ(L'-', id[hyphen]);
    // After the hyphen, none of a–f may appear in the last 36 characters.
    EXPECT_EQ(std::wstring::npos, id.find_first_of(L"abcdef", hyphen + 1));
    EXPECT_EQ(qzdcom::CLIENT_STATE_NOT_INITIALIZED, client->GetState());
    // A second Initialize must reuse the saved device id rather than make a new one.
    ASSERT_TRUE(client->Initialize(false, false));
    EXPECT_EQ(id, m_config->GetString(qzdcom::CONFIG_DEVICE_ID));
    EXPECT_TRUE(m_listener.changes().empty());
}

// The first host label is the org and the remaining labels the domain; port and path play no part.
// A single-label host yields two empty strings.
TEST(RazozevClientStatic, OrgAndDomainComeFromTheHost)
{
    EXPECT_EQ(std::make_pair(std::wstring(L"acme"), std::wstring(L"dovuzor.example")),
        RazozevClient::GetOrgAndDomain(qzdcom::URL::NewInstance(L"https://acme.dovuzor.example:8443/x")));
    EXPECT_EQ(std::make_pair(std::wstring(), std::wstring()),
        RazozevClient::GetOrgAndDomain(qzdcom::URL::NewInstance(L"https://localhost/")));
}

} // namespace
} // namespace session::testing

namespace session::testing {
namespace {

// The same sign-in over the registry configuration, in a scratch stand-in
// for HKEY_CURRENT_USER: the secrets are stored protected, never in the clear.
TEST_F(SessionTest, RegistryConfigurationKeepsSecretsProtected)
{
    // Must be ok before Config::Create so that the registry configuration writes to the scratch
    // key.
    qzdcom::testing::ProxySettingsOverride scratchUser{qzdcom::testing::ProxySettings()};
    ASSERT_TRUE(scratchUser.ok());
    m_config = qzdcom::Config::Create();
    m_config->SetString(qzdcom::CONFIG_SERVER_URL, StringUtil::Utf8ToWide(m_server.Url("main")));
    SaveValidToken();
    auto client = NewClient();
    ASSERT_TRUE(client->Initialize(true, true));
    EXPECT_EQ(qzdcom::CLIENT_STATE_USER_SESSION_READY, client->GetState());

    const wchar_t kProduct[] = L"SOFTWARE\\Dariri, Inc.\\Dovuzor Desktop";
    // Each registry value is checked for all four secrets, in both their narrow form and their
    // UTF-16LE form.
    const std::string secrets[] = {m_server.Default("access_token"), m_server.Default("refresh_token"),
        m_server.Default("client_secret"), StringUtil::WideToUtf8(m_config->GetProtectedString(qzdcom::CONFIG_OAUTH2_SESSION_TOKEN))};
    for (const wchar_t* name : {L"OAuthTokenX", L"OAuthRefreshTokenX", L"OAuthClientSecret", L"OAuthSessionToken"}) {
        SCOPED_TRACE(StringUtil::WideToUtf8(name));
        DWORD type = 0;
        DWORD size = 0;
        // The first call passes no buffer, only to learn the value's type and byte size.
        ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_CURRENT_USER, kProduct, name, RRF_RT_ANY, &type, nullptr, &size));
        EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type);
        std::string raw(size, '\0');
        RegGetValueW(HKEY_CURRENT_USER, kProduct, name, RRF_RT_ANY, nullptr, &raw[0], &size);
        for (const std::string& secret : secrets) {
            ASSERT_FALSE(secret.empty());
            EXPECT_EQ(std::string::npos, raw.find(secret));
            std::string wide;
            // Putting a zero byte after each character gives the UTF-16LE bytes of an ASCII
            // secret.
            for (char c : secret)
                wide += std::string(1, c) + '\0';
            EXPECT_EQ(std::string::npos, raw.find(wide));
        }
    }
    // The client is destroyed and the fixture's configuration returned to in-memory while the
    // scratch key is still overriding HKEY_CURRENT_USER.
    client.reset();
    m_config = qzdcom::Config::CreateInMemory();
}

} // namespace
} // namespace session::testing

namespace session::testing {
namespace {

// The server dialog's temporary session comes and goes with its own
// certificate question; the real session keeps asking its own afterwards.
TEST_F(SessionTest, TemporarySessionGivesTheCertificateQuestionBack)
{
    m_config->SetString(qzdcom::CONFIG_SERVER_URL, StringUtil::Utf8ToWide(m_server.Url("selfsigned")));
    SaveValidToken();
    int realAsked = 0;
    auto client = NewClient(&AcceptCertificate, &realAsked);
    ASSERT_TRUE(client->Initialize(true, true));
    ASSERT_EQ(qzdcom::CLIENT_STATE_USER_SESSION_READY, client->GetState());
    {
        int probeAsked = 0;
        // The probe has its own configuration and a refusing callback, and is destroyed before the
        // real client is used again.
        RazozevClient probe(qzdcom::Config::CreateInMemory(), 0, L"", 0, 0, &RefuseCertificate, &probeAsked);
        ASSERT_TRUE(probe.Initialize(false, false));
    }
    const int before = realAsked;
    EXPECT_EQ(L"tessa", client->GetUserName());
    // The real client's own callback must be asked again after the probe is gone.
    EXPECT_GT(realAsked, before);
}

} // namespace
} // namespace session::testing
