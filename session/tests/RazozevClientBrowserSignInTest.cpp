/*
 * Tests browser sign-in from end to end against the fixture's scripted server. The tray client
 * opens a recording browser on the login page. The test then follows the registration URL the way
 * a browser would to get the redirect, and a separate helper session finishes the sign-in with it.
 * The outcome reaches the tray client through two named auto-reset events and through the shared
 * configuration, which the tests read back. Other tests check that refused redirects leave earlier
 * saved sign-ins intact, that no secret reaches a trace log, and that the pending sign-in state in
 * the registry lasts only as long as its attempt.
 */
#include "session/tests/SessionFixture.h"

#include "client/resource.h"
#include "common/base/UniqueResource.h"
#include "common/testing/LogCapture.h"

#include <functional>
#include <sstream>
#include <vector>

#include <json/json.h>
#include <wincrypt.h>

namespace session::testing {
namespace {

using Change = RecordingListener::Change;
using qzdcom::testing::Answer;

// The tray client's two sign-in events, as its main loop makes them.
struct SignInEvents {
    // Auto-reset events opened by name, so the code under test sets these same objects. A
    // zero-timeout wait that succeeds also clears the event, so each Which call reports a signal
    // once. Success is looked at first.
    qzdcom::UniqueHandle success{CreateEventW(nullptr, FALSE, FALSE, L"Local\\VezZovDskOa2Success")};
    qzdcom::UniqueHandle fail{CreateEventW(nullptr, FALSE, FALSE, L"Local\\VezZovDskOa2Fail")};
    // 1 success, 0 failure, -1 neither was set.
    int Which()
    {
        if (WaitForSingleObject(success.get(), 0) == WAIT_OBJECT_0)
            return 1;
        if (WaitForSingleObject(fail.get(), 0) == WAIT_OBJECT_0)
            return 0;
        return -1;
    }
};

// The redirect with its activation code naming another server: the
// activation code is base64 of {"ota": ..., "url": ...}.
std::wstring WithActivationServer(const std::wstring& redirect, const std::string& server)
{
    const std::wstring name = L"activation_code=";
    // Points just past "activation_code=", at the start of the value. The value runs to the next
    // '&'.
    const size_t start = redirect.find(name) + name.size();
    const size_t end = redirect.find(L'&', start);
    const std::string code = StringUtil::WideToUtf8(qzdcom::URL::Decode(redirect.substr(start, end - start)));
    // The first call, with no buffer, only reports how many bytes the decoded data needs; the
    // second call fills the buffer.
    DWORD size = 0;
    CryptStringToBinaryA(code.c_str(), 0, CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr);
    std::string decoded(size, '\0');
    CryptStringToBinaryA(code.c_str(), 0, CRYPT_STRING_BASE64, reinterpret_cast<BYTE*>(&decoded[0]), &size, nullptr,
        nullptr);
    Json::Value activation;
    std::istringstream input(decoded);
    std::string errors;
    // The JSON is parsed, only its url field is replaced, and it is written back on one line with
    // no indentation.
    Json::parseFromStream(Json::CharReaderBuilder(), input, &activation, &errors);
    activation["url"] = server;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    const std::string changed = Json::writeString(writer, activation);
    DWORD length = 0;
    // NOCRLF keeps the base64 on one line so it can sit in a query value.
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    CryptBinaryToStringA(reinterpret_cast<const BYTE*>(changed.data()), static_cast<DWORD>(changed.size()), flags,
        nullptr, &length);
    // The sizing call counts the terminating null. The filling call sets length to the characters
    // written without it, so the resize drops the null.
    std::string encoded(length, '\0');
    CryptBinaryToStringA(reinterpret_cast<const BYTE*>(changed.data()), static_cast<DWORD>(changed.size()), flags,
        &encoded[0], &length);
    encoded.resize(length);
    // The new code is URL-encoded and put back between the untouched text before and after it.
    return redirect.substr(0, start) + qzdcom::URL::Encode(StringUtil::Utf8ToWide(encoded)) + redirect.substr(end);
}

class BrowserSignInTest : public SessionTest {
public:
    // Opens the window on the tray client's session and follows its login
    // page to the redirect the server answers with, as the browser would.
    std::wstring OpenWindowAndFollow(RazozevClient* client)
    {
        EXPECT_TRUE(client->Initialize(true, true));
        EXPECT_EQ(qzdcom::CLIENT_STATE_OAUTH2_IN_PROGRESS, client->GetState());
        // The recording browser keeps the URL the tray client asked it to open, which is the login
        // page.
        auto login = qzdcom::URL::NewInstance(RecordingBrowser::Log().url);
        EXPECT_TRUE(login);
        if (!login)
            return L"";
        EXPECT_EQ(L"/SAAS/auth/login", login->GetPath());
        // The dest parameter carries the registration URL, which the server answers with a
        // redirect.
        const std::wstring registration = login->GetQueryParameter(L"dest");
        qzdcom::testing::HttpOptions options;
        options.ignoreCertificateErrors = true;
        // Certificate errors are ignored for the test server's HTTPS listener.
        const auto answer = qzdcom::testing::HttpRequest("GET", StringUtil::WideToUtf8(registration), options);
        const size_t at = answer.rawHeaders.find("Location: ");
        EXPECT_NE(std::string::npos, at) << answer.rawHeaders;
        if (at == std::string::npos)
            return L"";
        const size_t end = answer.rawHeaders.find("\r\n", at);
        // 10 is the length of "Location: ". For example, with the header at offset 100, the value
        // starts at 110 and runs end - 110 characters up to the CRLF.
        return StringUtil::Utf8ToWide(answer.rawHeaders.substr(at + 10, end - at - 10));
    }

    // The sign-in helper: its own session object, connected, not signed in.
    Status Finish(const std::wstring& redirect)
    {
        // Shares m_config with the tray client, so whatever the helper saves is what the test and
        // the tray client read.
        RazozevClient helper(m_config, 0, L"", 0, 0, nullptr, nullptr);
        EXPECT_TRUE(helper.Initialize(true, false));
        return helper.FinishLoginWithOAuth2(redirect);
    }
};

TEST_F(BrowserSignInTest, RegistrationPageListsItsMembersAndCarriesTheDevice)
{
    auto client = NewClient();
    ASSERT_TRUE(client->Initialize(true, true));
    auto login = qzdcom::URL::NewInstance(RecordingBrowser::Log().url);
    ASSERT_TRUE(login);
    // The login URL carries only dest; every other value lives in the registration URL inside it.
    EXPECT_EQ(1u, login->GetQueryParameters().size());
    auto registration = qzdcom::URL::NewInstance(login->GetQueryParameter(L"dest"));
    ASSERT_TRUE(registration);
    EXPECT_EQ(L"/SAAS/API/1.0/GET/user/devices/register", registration->GetPath());
    const std::wstring query = registration->GetQueryString();
    size_t last = 0;
    // The names must all be present and in this order. Each one is found at or after the previous
    // one.
    for (const wchar_t* name : {L"app_product_id=", L"device_name=", L"redirect_uri=", L"response_type=code", L"state=",
             L"user_device="}) {
        const size_t at = query.find(name);
        ASSERT_NE(std::wstring::npos, at) << StringUtil::WideToUtf8(name);
        EXPECT_LE(last, at);
        last = at;
    }
    EXPECT_EQ(RazozevClient::kClientId, registration->GetQueryParameter(L"app_product_id"));
    EXPECT_EQ(RazozevClient::kRedirectUri, registration->GetQueryParameter(L"redirect_uri"));
    // At least 128 random bits, new for every attempt.
    const std::wstring state = registration->GetQueryParameter(L"state");
    // 32 characters is 128 bits at 4 bits per hex digit.
    EXPECT_GE(state.size(), 32u);
    EXPECT_NE(std::wstring::npos, registration->GetQueryParameter(L"user_device").find(
        m_config->GetString(qzdcom::CONFIG_DEVICE_ID)));
    // The tray client asked for the login dialog and its error page by these resource ids.
    EXPECT_EQ(IDD_LOGIN, RecordingBrowser::Log().dialogId);
    EXPECT_EQ(IDH_LOGIN_ERROR, RecordingBrowser::Log().errorPageId);
    // Cancelling and logging in again starts a new attempt, which must get a new state value.
    client->CancelOAuth2Login();
    ASSERT_TRUE(client->Login().IsSuccess());
    auto second = qzdcom::URL::NewInstance(qzdcom::URL::NewInstance(RecordingBrowser::Log().url)->GetQueryParameter(L"dest"));
    EXPECT_NE(state, second->GetQueryParameter(L"state"));
}

TEST_F(BrowserSignInTest, HelperFinishesAndTheTrayClientSignsIn)
{
    SignInEvents events;
    auto client = NewClient();
    const std::wstring redirect = OpenWindowAndFollow(client.get());
    ASSERT_EQ(0u, redirect.find(L"vorederaru://oauth2?"));
    const Status status = Finish(redirect);
    EXPECT_TRUE(status.IsSuccess()) << StringUtil::WideToUtf8(status.ToString());
    // Success sets only the success event.
    EXPECT_EQ(1, events.Which());
    EXPECT_EQ(StringUtil::Utf8ToWide(m_server.Default("client_id")), m_config->GetString(qzdcom::CONFIG_OAUTH2_CLIENT_ID));
    EXPECT_EQ(StringUtil::Utf8ToWide(m_server.Default("client_secret")),
        m_config->GetProtectedString(qzdcom::CONFIG_OAUTH2_CLIENT_SECRET));
    // The helper saves the client's id, secret and token, but the session token stays empty until
    // the tray client completes the sign-in.
    EXPECT_FALSE(m_config->GetProtectedString(qzdcom::CONFIG_OAUTH2_TOKEN).empty());
    EXPECT_TRUE(m_config->GetProtectedString(qzdcom::CONFIG_OAUTH2_SESSION_TOKEN).empty());

    m_listener.clear();
    // Completing moves the tray client out of the in-progress state once, and closes its browser
    // window exactly once.
    EXPECT_TRUE(client->CompleteOAuth2Login());
    EXPECT_EQ(std::vector<Change>({{3, 4}}), m_listener.changes()) << Describe(m_listener.changes());
    EXPECT_EQ(1, RecordingBrowser::Log().closes);
    EXPECT_EQ(RecordingBrowser::Log().created, RecordingBrowser::Log().destroyed);

    // The redirect is good for one sign-in only.
    EXPECT_EQ(SC_RAZOZEV_OAUTH2_LOGIN_FAILURE, Finish(redirect).code);
    // The refused second use sets the failure event instead.
    EXPECT_EQ(0, events.Which());
}

TEST_F(BrowserSignInTest, RefusedRedirectsSetTheFailureEvent)
{
    struct Case {
        const char* name;
        std::function<std::wstring(BrowserSignInTest*, const std::wstring&)> redirect;
    };
    // Each case turns the good redirect into the one to finish with. Some cases instead change the
    // server's script or the pending state first and pass the good redirect on.
    const Case kCases[] = {
        {"error redirect",
            [](BrowserSignInTest*, const std::wstring&) {
                return std::wstring(L"vorederaru://oauth2?error=access_denied&error_description=The%20user%20cancelled");
            },
            },
        {"other state",
            [](BrowserSignInTest*, const std::wstring& good) {
                const size_t at = good.find(L"state=");
                // Everything from state= onward is replaced, so any parameter after it is dropped
                // too.
                return good.substr(0, at) + L"state=0123456789abcdef0123456789abcdef";
            },
            },
        {"no attempt pending",
            [](BrowserSignInTest*, const std::wstring& good) {
                // With the pending attempt cleared, even the correct redirect has nothing to
                // match.
                ClearLoginState();
                return good;
            },
            },
        {"not a URL", [](BrowserSignInTest*, const std::wstring&) { return std::wstring(L"vorederaru-oauth2"); }},
        // The server that issued the codes would activate the client: only
        // the configured one may.
        {"activation at another server",
            [](BrowserSignInTest* t, const std::wstring& good) {
                // Points the activation at the fixture's second listener while the code and state
                // stay valid.
                return WithActivationServer(good, t->m_server.Url("alt") + "/");
            }},
        {"token refused",
            [](BrowserSignInTest* t, const std::wstring& good) {
                t->m_server.Script(Answer("POST", "/SAAS/API/1.0/oauth2/token").Status(400).Body("{\"error\":\"invalid_grant\"}"));
                return good;
            }},
        {"token answer without an access token",
            [](BrowserSignInTest* t, const std::wstring& good) {
                t->m_server.Script(Answer("POST", "/SAAS/API/1.0/oauth2/token")
                                       .Body("{\"token_type\":\"Bearer\",\"expires_in\":3600,\"refresh_token\":\"r\"}"));
                return good;
            }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh server, configuration and browser record for each case keeps one case's scripts
        // and saved values out of the next.
        m_server.Reset();
        m_config = qzdcom::Config::CreateInMemory();
        m_config->SetString(qzdcom::CONFIG_SERVER_URL, StringUtil::Utf8ToWide(m_server.Url("main")));
        RecordingBrowser::Log() = RecordingBrowser::Record();
        SignInEvents events;
        auto client = NewClient();
        const std::wstring good = OpenWindowAndFollow(client.get());
        const std::wstring redirect = c.redirect(this, good);
        // An earlier sign-in's client and tokens outlive a failed one.
        SaveSignIn(m_config, "kept-client", "kept-secret", "kept-access", "kept-refresh");
        // The plain string under the access-token key must be unchanged as well as the protected
        // one.
        const std::wstring savedText = m_config->GetString(qzdcom::CONFIG_OAUTH2_ACCESS_TOKEN);
        const Status status = Finish(redirect);
        EXPECT_FALSE(status.IsSuccess());
        EXPECT_EQ(0, events.Which());
        EXPECT_EQ(L"kept-client", m_config->GetString(qzdcom::CONFIG_OAUTH2_CLIENT_ID));
        EXPECT_EQ(L"kept-secret", m_config->GetProtectedString(qzdcom::CONFIG_OAUTH2_CLIENT_SECRET));
        EXPECT_EQ(L"kept-access", m_config->GetProtectedString(qzdcom::CONFIG_OAUTH2_TOKEN));
        EXPECT_EQ(L"kept-refresh", m_config->GetProtectedString(qzdcom::CONFIG_OAUTH2_REFRESH_TOKEN));
        EXPECT_EQ(savedText, m_config->GetString(qzdcom::CONFIG_OAUTH2_ACCESS_TOKEN));
        // Only the error redirect has a known code. Its detail is the URL-decoded
        // error_description.
        if (std::string(c.name) == "error redirect") {
            EXPECT_EQ(SC_RAZOZEV_OAUTH2_LOGIN_FAILURE, status.code);
            EXPECT_EQ(L"The user cancelled", status.detail);
        }
        // The tray client hears of the failure and leaves the sign-in.
        client->CancelOAuth2Login();
        EXPECT_EQ(qzdcom::CLIENT_STATE_NO_USER_SESSION, client->GetState());
    }
}

TEST_F(BrowserSignInTest, NothingSecretReachesATraceLog)
{
    // The REST library's own lines go to the log too.
    m_config->SetDword(qzdcom::CONFIG_RAZOZEV_CLIENT_API_LOGGING, 1);
    // Setting LogLevel to 5 under the product key turns tracing on for the client made inside the
    // capture.
    const wchar_t kProduct[] = L"SOFTWARE\\Dariri, Inc.\\Dovuzor Desktop";
    DWORD trace = 5;
    RegSetKeyValueW(HKEY_CURRENT_USER, kProduct, L"LogLevel", REG_DWORD, &trace, sizeof(trace));
    std::wstring log;
    std::wstring redirect;
    {
        qzdcom::testing::LogCapture capture;
        ASSERT_EQ(0, Log_GetLevel());
        SignInEvents events;
        auto client = NewClient();
        redirect = OpenWindowAndFollow(client.get());
        ASSERT_TRUE(Finish(redirect).IsSuccess());
        ASSERT_TRUE(client->CompleteOAuth2Login());
        // A refused access token is refreshed with the client secret.
        m_server.Script(Answer("GET", "/SAAS/API/1.0/REST/user/resources/launcher").Status(401).Times(1));
        m_config->SetProtectedString(qzdcom::CONFIG_OAUTH2_TOKEN, L"stale-access");
        ROZResourceDetailsArrayContainer resources;
        EXPECT_TRUE(client->GetLauncherResources({0}, &resources).IsSuccess());
        ROZResourceDetailsArrayContainer_clear(&resources);
        log = capture.text();
    }
    // The registry value, the REST library's verbosity and its log callback are all put back, so
    // later tests do not trace.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kProduct, L"LogLevel");
    ROZSetVerbose(0);
    ROZSetLogCB(nullptr);
    ASSERT_NE(std::wstring::npos, log.find(L"Login via OAuth2 started"));
    ASSERT_NE(std::wstring::npos, log.find(L"HLVAPI: "));
    std::wstring withPath = redirect;
    // Puts a slash after oauth2, which gives the redirect a path before its query so it parses as
    // a URL with query parameters.
    withPath.replace(withPath.find(L"oauth2?"), 7, L"oauth2/?");
    auto url = qzdcom::URL::NewInstance(withPath);
    ASSERT_TRUE(url);
    const std::wstring secrets[] = {url->GetQueryParameter(L"code"), url->GetQueryParameter(L"activation_code"),
        url->GetQueryParameter(L"state"), StringUtil::Utf8ToWide(m_server.Default("client_secret")),
        m_config->GetProtectedString(qzdcom::CONFIG_OAUTH2_TOKEN),
        m_config->GetProtectedString(qzdcom::CONFIG_OAUTH2_REFRESH_TOKEN),
        m_config->GetProtectedString(qzdcom::CONFIG_OAUTH2_SESSION_TOKEN), L"stale-access"};
    for (const std::wstring& secret : secrets) {
        SCOPED_TRACE(StringUtil::WideToUtf8(secret));
        // An empty value would be found at offset 0 and would say nothing, so each secret must
        // have text.
        ASSERT_FALSE(secret.empty());
        EXPECT_EQ(std::wstring::npos, log.find(secret));
    }
}

} // namespace
} // namespace session::testing

namespace session::testing {
namespace {

// The pending sign-in state as stored; empty when there is none.
std::vector<BYTE> StoredLoginState()
{
    // Asks for the size first, then reads the value. The second call reports the size it actually
    // wrote, and the buffer is cut to that. A missing value or any error gives an empty vector.
    DWORD size = 0;
    const wchar_t kProduct[] = L"SOFTWARE\\Dariri, Inc.\\Dovuzor Desktop";
    if (RegGetValueW(HKEY_CURRENT_USER, kProduct, L"OAuthLoginState", RRF_RT_REG_BINARY, nullptr, nullptr, &size)
        != ERROR_SUCCESS)
        return {};
    std::vector<BYTE> bytes(size);
    if (RegGetValueW(HKEY_CURRENT_USER, kProduct, L"OAuthLoginState", RRF_RT_REG_BINARY, nullptr, bytes.data(), &size)
        != ERROR_SUCCESS)
        return {};
    bytes.resize(size);
    return bytes;
}

// The redirect of the open window must stay good while it is open, and no
// redirect is good once its attempt has ended.
TEST_F(SessionTest, SignInStateBelongsToTheOpenWindow)
{
    auto client = NewClient();
    ASSERT_TRUE(client->Initialize(true, true));
    ASSERT_EQ(qzdcom::CLIENT_STATE_OAUTH2_IN_PROGRESS, client->GetState());
    const std::vector<BYTE> pending = StoredLoginState();
    ASSERT_FALSE(pending.empty());

    // Starting again and logging in while the window is open reuse the same window and keep the
    // same stored state.
    EXPECT_TRUE(client->StartLoginWithOAuth2());
    EXPECT_TRUE(client->Login().IsSuccess());
    EXPECT_EQ(1, RecordingBrowser::Log().opens);
    EXPECT_EQ(pending, StoredLoginState());

    // Cancelling removes the stored state.
    client->CancelOAuth2Login();
    EXPECT_TRUE(StoredLoginState().empty());

    // A window that does not open leaves no attempt behind.
    RecordingBrowser::Log().refuseOpen = true;
    EXPECT_FALSE(client->Login().IsSuccess());
    EXPECT_TRUE(StoredLoginState().empty());
}

// However the state comes to "no session", the session record goes with it:
// a later sign-in must not be answered "already logged in".
TEST_F(SessionTest, NoSessionStateKeepsNoSessionRecord)
{
    // Each case signs in with a saved valid token and leaves in its own way. The second case is
    // the close-box event (event 0) with no control. Login must then build a new session.
    struct Case {
        const char* name;
        std::function<void(RazozevClient*)> signOut;
    };
    const Case kCases[] = {
        {"sign-in cancelled", [](RazozevClient* client) { client->CancelOAuth2Login(); }},
        {"a sign-in window closing", [](RazozevClient* client) { client->BrowserControlEvent(nullptr, 0); }},
        {"sign-out", [](RazozevClient* client) { client->Logout(false); }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        SaveValidToken();
        auto client = NewClient();
        ASSERT_TRUE(client->Initialize(true, true));
        ASSERT_EQ(qzdcom::CLIENT_STATE_USER_SESSION_READY, client->GetState());
        c.signOut(client.get());
        EXPECT_EQ(qzdcom::CLIENT_STATE_NO_USER_SESSION, client->GetState());
        EXPECT_FALSE(client->HasUserSession());
        const Status again = client->Login();
        EXPECT_TRUE(again.IsSuccess()) << StringUtil::WideToUtf8(again.ToString());
        EXPECT_EQ(qzdcom::CLIENT_STATE_USER_SESSION_READY, client->GetState());
    }
}

} // namespace
} // namespace session::testing
