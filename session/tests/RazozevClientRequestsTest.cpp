/*
 * Tests the signed-in session's requests against the scripted server: launcher resources with a
 * single renewal after a 401, an unreachable server, audit events, the user name and portal token,
 * and the mapping of API results to status codes. It also covers behaviour when two threads make
 * requests at once and when a temporary session talks to another server. SignedInClient saves a
 * valid token, signs in and then clears the listener, so each test sees only the state changes it
 * causes.
 */
#include "session/tests/SessionFixture.h"

#include "common/testing/ProxySettingsOverride.h"
#include "common/testing/StatusText.h"

#include <atomic>
#include <functional>
#include <thread>

namespace session::testing {
namespace {

using Change = RecordingListener::Change;
using qzdcom::testing::Answer;

const char kLauncher[] = "/SAAS/API/1.0/REST/user/resources/launcher";

// The items array ends with a null entry; a null array counts as 0.
size_t Count(const ROZResourceDetailsArrayContainer& container)
{
    size_t count = 0;
    for (ROZResourceDetails** item = container.items; item && *item; ++item)
        ++count;
    return count;
}

class SessionRequestsTest : public SessionTest {
public:
    std::unique_ptr<RazozevClient> SignedInClient()
    {
        SaveValidToken();
        auto client = NewClient();
        EXPECT_TRUE(client->Initialize(true, true));
        EXPECT_EQ(qzdcom::CLIENT_STATE_USER_SESSION_READY, client->GetState());
        m_listener.clear();
        return client;
    }
};

TEST_F(SessionRequestsTest, LauncherResourcesRenewARefusedSessionOnce)
{
    struct Case {
        const char* name;
        std::function<void(SessionTest*)> arrange;
        int code;
        std::vector<Change> changes;
        size_t requests;
        size_t resources;
    };
    // For each case: the set-up, the expected code, the state changes, how many launcher requests
    // the server saw, and how many resources came back. After one 401 the launcher request is
    // renewed and tried once more, so refusals make at most two requests.
    const Case kCases[] = {
        {"answered", [](SessionTest*) {}, SC_SUCCESS, {}, 1, 2},
        {"refused once, renewed with the saved token",
            [](SessionTest* t) { t->m_server.Script(Answer("GET", kLauncher).Status(401).Times(1)); }, SC_SUCCESS, {}, 2, 2},
        {"refused twice", [](SessionTest* t) { t->m_server.Script(Answer("GET", kLauncher).Status(401).Times(2)); },
            SC_ROZ_UNAUTHORIZED, {{4, 5}}, 2, 0},
        {"refused with nothing saved to renew",
            [](SessionTest* t) {
                t->m_server.Script(Answer("GET", kLauncher).Status(401).Times(1));
                // With no saved token there is nothing to renew, so the first 401 is final and the
                // state changes once.
                t->m_config->SetProtectedString(qzdcom::CONFIG_OAUTH2_TOKEN, L"");
            },
            SC_ROZ_UNAUTHORIZED, {{4, 5}}, 1, 0},
        {"server error", [](SessionTest* t) { t->m_server.Script(Answer("GET", kLauncher).Status(503).Body("busy")); },
            SC_ERROR, {}, 1, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh server and configuration for each case keep earlier scripts and tokens out.
        m_server.Reset();
        m_config = qzdcom::Config::CreateInMemory();
        m_config->SetString(qzdcom::CONFIG_SERVER_URL, StringUtil::Utf8ToWide(m_server.Url("main")));
        auto client = SignedInClient();
        c.arrange(this);
        ROZResourceDetailsArrayContainer resources;
        const Status status = client->GetLauncherResources({0, 1}, &resources);
        EXPECT_EQ(c.code, status.code) << StringUtil::WideToUtf8(status.ToString());
        EXPECT_EQ(c.changes, m_listener.changes()) << Describe(m_listener.changes());
        EXPECT_EQ(c.requests, m_server.RequestsTo(kLauncher).size());
        EXPECT_EQ(c.resources, Count(resources));
        // For the server error, the answer's body text becomes the status detail.
        if (c.code == SC_ERROR) {
            EXPECT_EQ(L"busy", status.detail);
        }
        ROZResourceDetailsArrayContainer_clear(&resources);
        // A refused session record stays until a renewal replaces it.
        EXPECT_TRUE(client->HasUserSession());
    }
}

TEST_F(SessionRequestsTest, UnreachableServerMovesToStateSixWithoutRenewal)
{
    auto client = SignedInClient();
    ROZResourceDetailsArrayContainer resources;
    // Counted first so the test can show that the unreachable server caused no session renewal.
    const size_t tokenRequests = m_server.RequestsTo("/SAAS/API/1.0/REST/oauth2/session").size();
    {
        // A proxy that takes no connection: this session's server is out of reach.
        qzdcom::testing::ProxySettings dead;
        dead.proxy = "127.0.0.1:1";
        qzdcom::testing::ProxySettingsOverride proxy(dead);
        ASSERT_TRUE(proxy.ok());
        // The proxy for the server URL is set while the override is in force.
        ASSERT_TRUE(client->SetProxyServer(client->GetServerURL()));
    }
    const Status unreachable = client->GetLauncherResources({0}, &resources);
    ROZResourceDetailsArrayContainer_clear(&resources);
    EXPECT_EQ(SC_RAZOZEV_SERVER_UNREACHABLE, unreachable.code);
    // The status text must name the server's URL.
    EXPECT_TRUE(qzdcom::testing::NamesWithoutBlanks(unreachable, {client->GetServerURL()->ToString()}));
    EXPECT_EQ(qzdcom::CLIENT_STATE_SERVER_UNREACHABLE, client->GetState());
    EXPECT_EQ(tokenRequests, m_server.RequestsTo("/SAAS/API/1.0/REST/oauth2/session").size());

    // The entitlement task's way back: reconnect and sign in again.
    ASSERT_TRUE(client->Initialize(true, true));
    EXPECT_EQ(qzdcom::CLIENT_STATE_USER_SESSION_READY, client->GetState());
    EXPECT_EQ(std::vector<Change>({{4, 6}, {6, 4}}), m_listener.changes()) << Describe(m_listener.changes());
}

TEST_F(SessionRequestsTest, EmptyTypeListAsksNothing)
{
    auto client = SignedInClient();
    ROZResourceDetailsArrayContainer resources;
    // An empty type list succeeds with no request at all.
    EXPECT_TRUE(client->GetLauncherResources({}, &resources).IsSuccess());
    EXPECT_EQ(0u, Count(resources));
    EXPECT_TRUE(m_server.RequestsTo(kLauncher).empty());
}

TEST_F(SessionRequestsTest, AuditUserNameAndPortalToken)
{
    auto client = SignedInClient();
    // The event's time in milliseconds must fall between this reading and one taken after the
    // post.
    const int64_t before = ROZGetMilliTime();
    ASSERT_TRUE(client->LogAuditEvent(L"app-1", qzdcom::AUDIT_EVENT_APP_STARTED).IsSuccess());
    const auto posted = m_server.RequestsTo("/SAAS/API/1.0/REST/user/applications/logging");
    ASSERT_EQ(1u, posted.size());
    const Json::Value event = posted[0].BodyJson();
    EXPECT_EQ("app-1", event["appId"].asString());
    EXPECT_EQ("appLaunched", event["eventType"].asString());
    EXPECT_GE(event["millies"].asInt64(), before);
    EXPECT_LE(event["millies"].asInt64(), ROZGetMilliTime());

    EXPECT_EQ(L"tessa", client->GetUserName());
    std::wstring url;
    ASSERT_TRUE(client->GetPortalURLWithOTA(&url).IsSuccess());
    EXPECT_NE(std::wstring::npos, url.find(L"/SAAS/auth/login?ota=")) << StringUtil::WideToUtf8(url);

    // After sign-out the user name is empty, and requests that need a session fail.
    // GenerateOTACode also empties its output instead of leaving it untouched.
    client->Logout(false);
    EXPECT_EQ(L"", client->GetUserName());
    EXPECT_EQ(SC_ERROR, client->LogAuditEvent(L"app-1", qzdcom::AUDIT_EVENT_APP_STOPPED).code);
    std::wstring code = L"untouched";
    EXPECT_EQ(SC_RAZOZEV_NO_USER_SESSION, client->GenerateOTACode(L"https://x/", &code).code);
    EXPECT_EQ(L"", code);
}

TEST(RazozevClientMapApiError, MapsEveryResult)
{
    // Negative results and HTTP statuses both map to codes. Two different results map to server
    // unreachable, while 502, 503 and 402 fall through to SC_ERROR.
    const std::pair<int32_t, int> kCases[] = {{0, SC_SUCCESS}, {-1, SC_ERROR}, {-25, SC_ROZ_INVALID_SIGNATURE},
        {-100, SC_ROZ_BAD_LANDING}, {-101, SC_ROZ_NO_TOKEN}, {-102, SC_ROZ_ACCESS_TOKEN_EXPIRED},
        {-103, SC_ROZ_REFRESH_TOKEN_EXPIRED}, {-206, SC_RAZOZEV_SERVER_UNREACHABLE},
        {-207, SC_RAZOZEV_SERVER_UNREACHABLE}, {-228, SC_ERROR}, {304, SC_ROZ_NOT_MODIFIED}, {400, SC_ROZ_BAD_REQUEST},
        {401, SC_ROZ_UNAUTHORIZED}, {403, SC_ROZ_FORBIDDEN}, {404, SC_ROZ_NOT_FOUND}, {405, SC_ROZ_NOT_ALLOWED},
        {406, SC_ROZ_NOT_ACCEPTABLE}, {409, SC_ROZ_CONFLICT}, {500, SC_ROZ_INTERNAL_SERVER_ERROR}, {502, SC_ERROR},
        {503, SC_ERROR}, {402, SC_ERROR}};
    for (const auto& [result, code] : kCases) {
        SCOPED_TRACE(result);
        EXPECT_EQ(code, RazozevClient::MapApiError(nullptr, result).code);
    }
}

// Renewals on the entitlement thread and requests on the pipe thread at
// once: the session record one of them replaces must never be in use by the other.
TEST_F(SessionRequestsTest, RenewalAndRequestsOnTwoThreads)
{
    auto client = SignedInClient();
    std::atomic<int> launcherFailures{0};
    std::atomic<int> auditFailures{0};
    // This thread's renewals replace the session record while the pipe thread keeps using it.
    std::thread entitlement([&] {
        for (int i = 0; i < 20; ++i) {
            // Every request is refused once, so every one renews the session.
            m_server.Script(Answer("GET", kLauncher).Status(401).Times(1));
            ROZResourceDetailsArrayContainer resources;
            if (!client->GetLauncherResources({0, 1}, &resources).IsSuccess())
                ++launcherFailures;
            ROZResourceDetailsArrayContainer_clear(&resources);
        }
    });
    std::thread pipe([&] {
        for (int i = 0; i < 20; ++i) {
            if (!client->LogAuditEvent(L"app-2", qzdcom::AUDIT_EVENT_APP_STARTED).IsSuccess())
                ++auditFailures;
            client->GetUserName();
        }
    });
    entitlement.join();
    pipe.join();
    EXPECT_EQ(0, auditFailures.load());
    // Every refusal was followed by a renewal that succeeded.
    EXPECT_EQ(0, launcherFailures.load());
    EXPECT_EQ(qzdcom::CLIENT_STATE_USER_SESSION_READY, client->GetState());
    // Every one of the 20 audit events reached the server.
    EXPECT_EQ(20u, m_server.RequestsTo("/SAAS/API/1.0/REST/user/applications/logging").size());
}

// The main loop offers every message to the sign-in window: a slow request
// on another thread must not hold it up.
TEST_F(SessionRequestsTest, MainLoopIsNotHeldUpByARequestUnderWay)
{
    auto client = SignedInClient();
    // The launcher answer is held back for 3 seconds, so the request stays under way.
    ASSERT_TRUE(m_server.Script(Answer("GET", kLauncher).DelayMs(3000).Times(1)));
    std::atomic<bool> done{false};
    std::thread entitlement([&] {
        ROZResourceDetailsArrayContainer resources;
        client->GetLauncherResources({0}, &resources);
        ROZResourceDetailsArrayContainer_clear(&resources);
        done = true;
    });
    // Waits up to 200 × 10 ms for the request to reach the server, so the accelerator call below
    // happens while it is still pending.
    for (int i = 0; i < 200 && m_server.RequestsTo(kLauncher).empty(); ++i)
        Sleep(10);
    MSG message = {};
    message.message = WM_KEYDOWN;
    message.wParam = VK_TAB;
    // With no sign-in window open nothing is offered. It must also return long before the 3-second
    // answer, which done still being false shows.
    EXPECT_FALSE(client->TranslateBrowserAccelerator(&message));
    EXPECT_FALSE(done.load()) << "the main loop waited for the request";
    entitlement.join();
}

// The server dialog's connection test must not point the real session
// elsewhere, neither while it lives nor after.
TEST_F(SessionRequestsTest, TemporarySessionLeavesTheRealOneOnItsServer)
{
    auto client = SignedInClient();
    const std::string realToken = StringUtil::WideToUtf8(m_config->GetProtectedString(qzdcom::CONFIG_OAUTH2_SESSION_TOKEN));
    ASSERT_FALSE(realToken.empty());
    auto realRequests = [&] {
        ROZResourceDetailsArrayContainer resources;
        EXPECT_TRUE(client->GetLauncherResources({0}, &resources).IsSuccess());
        ROZResourceDetailsArrayContainer_clear(&resources);
        EXPECT_EQ(L"tessa", client->GetUserName());
    };
    {
        // A temporary session with its own in-memory configuration, connected to the second
        // listener and never signed in.
        RazozevClient probe(qzdcom::Config::CreateInMemory(), 0, L"", 0, 0, nullptr, nullptr);
        ASSERT_TRUE(probe.Initialize(false, false));
        ASSERT_TRUE(probe.ConnectToServer(qzdcom::URL::NewInstance(StringUtil::Utf8ToWide(m_server.Url("alt")))));
        realRequests();
        EXPECT_TRUE(probe.TestConnection().IsSuccess());
        std::thread other(realRequests);
        other.join();
    }
    realRequests();
    size_t probeRequests = 0;
    // The alt listener must have seen only system info requests, and any request carrying the real
    // session token must have gone to main.
    for (const auto& request : m_server.Requests()) {
        SCOPED_TRACE(request.method + " " + request.path + " on " + request.listener);
        if (request.listener == "alt") {
            ++probeRequests;
            EXPECT_EQ("/SAAS/API/1.0/REST/system/info", request.path);
        }
        if (request.Header("Authorization").find(realToken) != std::string::npos) {
            EXPECT_EQ("main", request.listener);
        }
    }
    // The probe did reach its own server more than once.
    EXPECT_GE(probeRequests, 2u);
}
} // namespace
} // namespace session::testing

namespace session::testing {
namespace {

TEST_F(SessionRequestsTest, ConnectionTestLeavesTheStateAlone)
{
    auto client = SignedInClient();
    EXPECT_TRUE(client->TestConnection().IsSuccess());
    // After one good test, a 503 makes the connection test fail; the signed-in state and listener
    // must still show no change.
    ASSERT_TRUE(m_server.Script(Answer("GET", "/SAAS/API/1.0/REST/system/info").Status(503).Body("busy")));
    EXPECT_FALSE(client->TestConnection().IsSuccess());
    EXPECT_EQ(qzdcom::CLIENT_STATE_USER_SESSION_READY, client->GetState());
    EXPECT_TRUE(m_listener.changes().empty());
}

} // namespace
} // namespace session::testing
