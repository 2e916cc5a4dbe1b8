/*
 * Drives the request engine end to end through the public ROZ calls against a scripted reference
 * server held by the ApiServerTest fixture. Each test signs in first, then queues canned answers
 * with m_server.Script and reads back what the server recorded with RequestsTo, checking both the
 * returned code and LastError(). A scripted answer is used up by the requests it covers, after
 * which the path answers normally again, as the calls that follow each failure show. Tests that
 * change timeouts, verbosity or the proxy set them back before returning, because those calls take
 * no session and so outlast the test.
 */
#include "api/tests/ApiServerFixture.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using qzdcom::testing::Answer;

// Paths reached by the two helpers below; RequestsTo filters the server's record by them.
const char kInfoPath[] = "/SAAS/API/1.0/REST/user/info";
const char kLauncherPath[] = "/SAAS/API/1.0/REST/user/resources/launcher";

// Wraps the two API calls the tests repeat so that each returns only its result code.
class RequestEngineTest : public ApiServerTest {
protected:
    // Fetches the signed-in user's info on the fixture's session and discards it; init before and
    // clear after keep the struct's owned fields from outliving the call.
    ROZResultCode UserInfo()
    {
        ROZUserInfo info;
        ROZUserInfo_init(&info);
        const ROZResultCode result = ROZGetUserInfo(&m_session, 0, &info);
        ROZUserInfo_clear(&info);
        return result;
    }
    // Asks for launcher resources of two types into the caller's container, which the caller must
    // clear after a successful call.
    ROZResultCode Launcher(ROZResourceDetailsArrayContainer* container)
    {
        // The count 2 passed below must match the length of this array.
        const int32_t types[] = {ROZ_RESOURCE_VARIDE, ROZ_RESOURCE_SAAS};
        return ROZGetLauncherResources(&m_session, 0, types, 2, nullptr, container);
    }
};

TEST_F(RequestEngineTest, ServerErrorsDropTheConnectionAndItsCookies)
{
    SignIn();
    ASSERT_EQ(0, UserInfo());
    // Proves a session cookie was sent before the failure, so its absence after the 503 comes from
    // the 503.
    EXPECT_FALSE(m_server.RequestsTo(kInfoPath).back().Cookie("DZSESSION").empty());
    ASSERT_TRUE(m_server.Script(Answer("GET", kInfoPath).Status(503).Body("busy")));
    // A 5xx answer comes back as its own status, with its body as the last error.
    EXPECT_EQ(503, UserInfo());
    EXPECT_EQ("busy", LastError());
    ASSERT_EQ(0, UserInfo());
    // The request after a 5xx carries no Cookie header at all, not merely no DZSESSION.
    EXPECT_FALSE(m_server.RequestsTo(kInfoPath).back().HasHeader("Cookie"));

    // A client error keeps the connection and its cookies.
    ASSERT_TRUE(m_server.Script(Answer("GET", kInfoPath).Status(404)));
    // Signing in again restores the cookie the 503 dropped, so the 404 case starts with one to
    // keep.
    SignIn();
    EXPECT_EQ(404, UserInfo());
    // The 404 was scripted without a body, so the last error is empty.
    EXPECT_EQ("", LastError());
    ASSERT_EQ(0, UserInfo());
    EXPECT_FALSE(m_server.RequestsTo(kInfoPath).back().Cookie("DZSESSION").empty());
}

// Four threads share one session and make five calls each; none may fail and the server must see
// exactly 20 requests, so no call was lost or merged with another.
TEST_F(RequestEngineTest, ThreadsSharingASessionTakeTurns)
{
    SignIn();
    constexpr int kThreads = 4;
    constexpr int kRequests = 5;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // failures is atomic because all four threads increment it.
        threads.emplace_back([this, &failures] {
            for (int i = 0; i < kRequests; ++i) {
                if (UserInfo() != 0)
                    ++failures;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(static_cast<size_t>(kThreads * kRequests), m_server.RequestsTo(kInfoPath).size());
}

TEST_F(RequestEngineTest, ARedirectToTheSignInPageIsABadLanding)
{
    SignIn();
    Json::Value state;
    state["unauthorized"] = "redirect";
    state["session_tokens"] = Json::Value(Json::arrayValue);
    // With the server redirecting unauthorized requests and holding no session tokens, the
    // signed-in token no longer works and the launcher call lands on /SAAS/auth/login instead of
    // kLauncherPath.
    ASSERT_TRUE(m_server.SetState(state));
    ROZResourceDetailsArrayContainer container;
    ROZResourceDetailsArrayContainer_init(&container);
    EXPECT_EQ(ROZ_RESULT_BAD_LANDING, Launcher(&container));
    EXPECT_EQ(std::string("Invalid landing.  Expected [") + kLauncherPath + "] but landed on [/SAAS/auth/login]",
        LastError());
    // A failed call leaves items null, so there is nothing to clear.
    EXPECT_EQ(nullptr, container.items);
}

TEST_F(RequestEngineTest, TransferFailuresAreReportedAndAlwaysLogged)
{
    SignIn();
    // libcurl itself retries once when a reused connection turns out closed.
    ASSERT_TRUE(m_server.Script(Answer("GET", kInfoPath).DropConnection().Times(2)));
    // Both scripted drops go to this one call; the failure text is the last error and also appears
    // in the engine's log line under the same code.
    EXPECT_EQ(-252, UserInfo());
    const std::string error = LastError();
    EXPECT_FALSE(error.empty());
    EXPECT_NE(std::string::npos, AllLogs().find("processRequest_internal failed with error -252: " + error));
    // The drops are used up, so the next call succeeds.
    EXPECT_EQ(0, UserInfo());

    // Lowering the second value from 60 to 1 makes the 5000 ms delayed answer end in -228; the
    // value is put back so later tests are not cut short.
    ROZSetTimeout(10, 1);
    ASSERT_TRUE(m_server.Script(Answer("GET", kInfoPath).DelayMs(5000)));
    EXPECT_EQ(-228, UserInfo());
    ROZSetTimeout(10, 60);
}

TEST_F(RequestEngineTest, SignedAnswersMustVerify)
{
    SignIn();
    ROZResourceDetailsArrayContainer container;
    ROZResourceDetailsArrayContainer_init(&container);
    // A plain launcher answer succeeds first, so the failures below come from the signature alone.
    ASSERT_EQ(0, Launcher(&container)) << LastError();
    ASSERT_NE(nullptr, container.items);
    ROZResourceDetailsArrayContainer_clear(&container);

    Json::Value envelope;
    envelope["success"] = true;
    envelope["resources"][0]["id"] = "r1";
    // Signature("00ff") replaces the signature the server would compute with one that does not
    // match the body.
    ASSERT_TRUE(m_server.Script(Answer("GET", kLauncherPath).JsonBody(envelope).Signed().Signature("00ff")));
    EXPECT_EQ(ROZ_RESULT_BAD_SIGNATURE, Launcher(&container));
    EXPECT_EQ("Content signature verification failed.", LastError());
    EXPECT_EQ(nullptr, container.items);

    // Signed() alone attaches the server's own signature for the body, which verifies.
    ASSERT_TRUE(m_server.Script(Answer("GET", kLauncherPath).JsonBody(envelope).Signed()));
    EXPECT_EQ(0, Launcher(&container)) << LastError();
    ROZResourceDetailsArrayContainer_clear(&container);

    // The server need not sign every answer.
    ASSERT_TRUE(m_server.Script(Answer("GET", kLauncherPath).JsonBody(envelope)));
    EXPECT_EQ(0, Launcher(&container)) << LastError();
    ASSERT_NE(nullptr, container.items);
    // The envelope's single resource comes through as the first item.
    EXPECT_STREQ("r1", container.items[0]->id);
    ROZResourceDetailsArrayContainer_clear(&container);

    // Without validation a bad signature goes unnoticed.
    ASSERT_EQ(0, ROZValidateSessionAPISignatures(&m_session, 0));
    ASSERT_TRUE(m_server.Script(Answer("GET", kLauncherPath).JsonBody(envelope).Signed().Signature("00ff")));
    // The same mismatched signature that failed above now returns 0.
    EXPECT_EQ(0, Launcher(&container));
    ROZResourceDetailsArrayContainer_clear(&container);
}

TEST_F(RequestEngineTest, TheCredentialStaysWithItsHost)
{
    SignIn();
    const std::string altInfo = m_server.Url("alt", kInfoPath);
    // The main listener redirects to the same path on alt: the first request carries
    // Authorization, the followed one does not and names the original URL plus ?mask_status=false
    // as its Referer, and the call ends with 401.
    ASSERT_TRUE(m_server.Script(Answer("GET", kInfoPath).OnListener("main").RedirectTo(altInfo)));
    EXPECT_EQ(401, UserInfo());
    auto requests = m_server.RequestsTo(kInfoPath);
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("main", requests[0].listener);
    EXPECT_TRUE(requests[0].HasHeader("Authorization"));
    EXPECT_EQ("alt", requests[1].listener);
    EXPECT_FALSE(requests[1].HasHeader("Authorization"));
    EXPECT_EQ(m_server.Url("main", kInfoPath) + "?mask_status=false", requests[1].Header("Referer"));

    // A page that submits a form to alt on load is followed too; the sent body puts
    // client=client-1 ahead of the form's own field, again without Authorization.
    const std::string page = "<html><body onload=\"document.forms[0].submit()\"><form action=\"" + altInfo
        + "\"><input name=\"x\" value=\"1\"></form></body></html>";
    ASSERT_TRUE(m_server.Script(Answer("GET", kInfoPath).OnListener("main").Body(page)));
    EXPECT_EQ(401, UserInfo());
    requests = m_server.RequestsTo(kInfoPath);
    // Two more requests, the page from main and the form sent to alt, make four in all.
    ASSERT_EQ(4u, requests.size());
    EXPECT_EQ("alt", requests[3].listener);
    EXPECT_FALSE(requests[3].HasHeader("Authorization"));
    EXPECT_EQ("client=client-1&x=1", requests[3].body);

    // Back on the request's own host the credential is sent again.
    ASSERT_TRUE(m_server.Script(Answer("GET", kInfoPath).OnListener("main").RedirectTo(m_server.Url("main", kInfoPath))));
    EXPECT_EQ(0, UserInfo()) << LastError();
    requests = m_server.RequestsTo(kInfoPath);
    EXPECT_TRUE(requests.back().HasHeader("Authorization"));
}

TEST_F(RequestEngineTest, AChainThatBeganOnHttpsNeverGoesOnOverHttp)
{
    SignIn();
    // A redirect from main to the plain listener ends in -201 and a form aimed there in -1; the
    // loop then checks no request of the whole test reached plain.
    ASSERT_TRUE(m_server.Script(Answer("GET", kInfoPath).RedirectTo(m_server.Url("plain", kInfoPath))));
    EXPECT_EQ(-201, UserInfo());
    const std::string page = "<html><body onload=\"document.forms[0].submit()\"><form action=\""
        + m_server.Url("plain", kInfoPath) + "\"><input name=\"x\" value=\"1\"></form></body></html>";
    ASSERT_TRUE(m_server.Script(Answer("GET", kInfoPath).Body(page)));
    EXPECT_EQ(-1, UserInfo());
    for (const auto& request : m_server.Requests())
        EXPECT_NE("plain", request.listener) << request.path;
}

TEST_F(RequestEngineTest, EndlessRedirectsAndFormsEndInAFailure)
{
    SignIn();
    const std::string self = m_server.Url("main", kInfoPath);
    // A redirect to itself stops after 21 requests to the path, the first plus 20 followed.
    ASSERT_TRUE(m_server.Script(Answer("GET", kInfoPath).Times(0).RedirectTo(self)));
    EXPECT_EQ(-247, UserInfo());
    EXPECT_EQ(21u, m_server.RequestsTo(kInfoPath).size());

    // Reset empties the server's record so the next count covers only the form chain; signing in
    // follows it.
    ASSERT_TRUE(m_server.Reset());
    SignIn();
    const std::string page = "<html><body onload=\"document.forms[0].submit()\"><form action=\"" + self
        + "\"><input name=\"again\" value=\"1\"></form></body></html>";
    // An empty method matches both the first GET and every submission of the form, so the page
    // keeps posting itself until 11 requests, the first plus 10 forms, end the call.
    ASSERT_TRUE(m_server.Script(Answer("", kInfoPath).Times(0).Body(page)));
    EXPECT_EQ(-1, UserInfo());
    EXPECT_EQ("Too many sign-in forms", LastError());
    EXPECT_EQ(11u, m_server.RequestsTo(kInfoPath).size());
}

TEST_F(RequestEngineTest, ProxySettingsApplyToEveryRequest)
{
    SignIn();
    ROZProxyInfo proxy;
    ROZProxyInfo_init(&proxy);
    proxy.host = ROZCopyString("127.0.0.1");
    proxy.port = 9;
    // ROZSetProxyInfo returns non-null while a host is set; the proxy applies to the next call on
    // the already signed-in session.
    ASSERT_NE(nullptr, ROZSetProxyInfo(&proxy));
    EXPECT_EQ(-207, UserInfo());

    ROZFree(proxy.noProxy);
    // Listing the server's own address in noProxy bypasses the proxy at port 9, so the call
    // succeeds.
    proxy.noProxy = ROZCopyString("127.0.0.1");
    ASSERT_NE(nullptr, ROZSetProxyInfo(&proxy));
    EXPECT_EQ(0, UserInfo()) << LastError();

    ROZFree(proxy.noProxy);
    proxy.noProxy = nullptr;
    // An HTTP server as proxy refuses the tunnel; as a SOCKS proxy it never
    // answers the greeting.
    proxy.port = m_server.Port("plain");
    ASSERT_NE(nullptr, ROZSetProxyInfo(&proxy));
    const ROZResultCode asHttp = UserInfo();
    EXPECT_NE(0, asHttp);
    // The HTTP proxy's refusal must come back as some code other than -228, the one the unanswered
    // SOCKS greeting produces below.
    EXPECT_NE(-228, asHttp);
    proxy.type = ROZ_PROXY_SOCKS5;
    ASSERT_NE(nullptr, ROZSetProxyInfo(&proxy));
    // The first value drops from 10 to 2 for the SOCKS case only and is restored right after.
    ROZSetTimeout(2, 60);
    EXPECT_EQ(-228, UserInfo());
    ROZSetTimeout(10, 60);
    ROZProxyInfo_clear(&proxy);

    // A null proxy clears the setting and returns null, and requests go direct again.
    EXPECT_EQ(nullptr, ROZSetProxyInfo(nullptr));
    EXPECT_EQ(0, UserInfo()) << LastError();
}

TEST_F(RequestEngineTest, TransferTraceShowsNoSecret)
{
    // Verbose tracing starts before sign-in so the sign-in exchange is traced too.
    ROZSetVerbose(1);
    SignIn();
    ASSERT_EQ(0, UserInfo());
    HLVOAuth2AccessToken token;
    HLVOAuth2AccessToken_init(&token);
    ASSERT_EQ(0, ROZGetOAuth2AccessTokenByAuthorizationCode(&token, m_tenant.c_str(), m_server.Default("auth_code").c_str(),
                     m_server.Default("client_id").c_str(), m_server.Default("client_secret").c_str()));
    ASSERT_EQ(0, ROZVerifyOAuth2LightweightToken(&token, "lw-secret-42"));
    ROZSetVerbose(0);
    const std::string trace = AllLogs();
    // Shows the trace ran at all: info lines, a masked Authorization header and notes of body
    // length.
    EXPECT_NE(std::string::npos, trace.find("Curl Info: \n"));
    EXPECT_NE(std::string::npos, trace.find("Authorization: ********"));
    EXPECT_NE(std::string::npos, trace.find("bytes of body"));
    // Collects every secret the exchange used: the session token, both OAuth2 tokens, client
    // secret, code, the lightweight token, and each cookie and Authorization credential the server
    // received.
    std::vector<std::string> secrets = {m_session.sessionToken, token.access_token, token.refresh_token,
        m_server.Default("client_secret"), m_server.Default("auth_code"), "lw-secret-42"};
    for (const auto& request : m_server.Requests()) {
        for (const char* cookie : {"DZLOGIN", "DZSESSION"}) {
            if (!request.Cookie(cookie).empty())
                secrets.push_back(request.Cookie(cookie));
        }
        if (request.HasHeader("Authorization"))
            secrets.push_back(request.Header("Authorization").substr(request.Header("Authorization").find(' ') + 1));
    }
    for (const auto& secret : secrets) {
        // find on an empty string returns 0, so an empty secret would count as found; each must be
        // non-empty.
        ASSERT_FALSE(secret.empty());
        const size_t at = trace.find(secret);
        // On a hit, prints up to 80 characters either side of it.
        EXPECT_EQ(std::string::npos, at) << secret << " in: " << (at == std::string::npos ? "" : trace.substr(at > 80 ? at - 80 : 0, 160));
    }
    HLVOAuth2AccessToken_clear(&token);
}

}
