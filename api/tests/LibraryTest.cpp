/*
 * Exercises the library's exported C functions from the outside: the initialisation count, small
 * helpers, the refusals a request gives without a signed-in session, verbose tracing through a log
 * callback, and token lifetime arithmetic. The second group builds on ApiServerTest. It installs
 * settings with ROZUseSessionSettings on one thread and checks that requests and sessions made
 * there follow those settings, while other threads keep the process-wide ones. Each request is
 * attributed by which listener of the test server received it. TearDown uninstalls, clears and
 * frees the settings, so nothing from one test is current in the next.
 */
#include "api/razozev-api.h"
#include "api/tests/ApiServerFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

// Initialize and Cleanup return the count after the change. Starting from the one count taken at
// load, it goes 2 then 3 up, then 2 and 1 down, so the test leaves the count where it found it.
TEST(LibraryExports, InitialisationCountsFromTheLoad)
{
    // Loading the library counted once already.
    EXPECT_EQ(2, HLVAPIInitialize());
    EXPECT_EQ(3, HLVAPIInitialize());
    EXPECT_EQ(2, HLVAPICleanup());
    EXPECT_EQ(1, HLVAPICleanup());
}

TEST(LibraryExports, SmallExportsAnswerAsDocumented)
{
    const char* version = ROZGetAPIVersion();
    EXPECT_STREQ("1.0.0", version);
    // The version comes back as the same pointer on each call, unlike the messages below, which
    // the caller releases with ROZFree.
    EXPECT_EQ(version, ROZGetAPIVersion());

    // With no session, and with a fresh session holding no error, the message is an allocated
    // empty string rather than null.
    char* empty = ROZGetLastErrorMsg(nullptr);
    ASSERT_NE(nullptr, empty);
    EXPECT_STREQ("", empty);
    ROZFree(empty);
    ROZUserSession session;
    ROZUserSession_init(&session);
    char* none = ROZGetLastErrorMsg(&session);
    ASSERT_NE(nullptr, none);
    EXPECT_STREQ("", none);
    ROZFree(none);

    // Copying null gives null, and ROZFree accepts null as well.
    EXPECT_EQ(nullptr, ROZCopyString(nullptr));
    char* copy = ROZCopyString("abc");
    EXPECT_STREQ("abc", copy);
    ROZFree(copy);
    ROZFree(nullptr);

    // 2020-01-01 and 2100-01-01 in milliseconds.
    const int64_t now = ROZGetMilliTime();
    EXPECT_GT(now, 1577836800000LL);
    EXPECT_LT(now, 4102444800000LL);
}

TEST(LibraryExports, RequestsNeedASignedInSession)
{
    ROZUserSession session;
    ROZUserSession_init(&session);
    session.orgName = ROZCopyString("acme");
    const int32_t types[] = {ROZ_RESOURCE_VARIDE};
    ROZResourceDetailsArrayContainer container;
    ROZResourceDetailsArrayContainer_init(&container);
    // The session names an organisation but never signed in, so each request returns -1. A null
    // session is refused the same way, and the container's items stay null.
    EXPECT_EQ(-1, ROZGetLauncherResources(&session, 0, types, 1, nullptr, &container));
    EXPECT_EQ(-1, ROZLogEvent(&session, "app", ROZ_EVENT_APP_LAUNCHED, 0));
    EXPECT_EQ(-1, ROZValidateSessionAPISignatures(&session, 0));
    EXPECT_EQ(-1, ROZLogEvent(nullptr, "app", ROZ_EVENT_APP_LAUNCHED, 0));
    EXPECT_EQ(nullptr, container.items);
    ROZUserSession_clear(&session);
}

// Function-local store for the lines passed to the C log callback, which takes no user data; tests
// clear it before use.
std::vector<std::string>& Lines()
{
    static std::vector<std::string> lines;
    return lines;
}

void KeepLine(const char* line)
{
    Lines().push_back(line);
}

TEST(LibraryExports, TracingShowsStartsAndRefusedArguments)
{
    Lines().clear();
    ROZSetLogCB(&KeepLine);
    ROZServiceInfo info;
    ROZServiceInfo_init(&info);
    EXPECT_EQ(-1, ROZGetServiceInfo(nullptr, &info));
    // With verbosity off, the callback receives nothing even for a refused call.
    EXPECT_TRUE(Lines().empty());

    ROZSetVerbose(1);
    EXPECT_EQ(-1, ROZGetServiceInfo(nullptr, &info));
    EXPECT_EQ(-1, ROZLogin(nullptr, "acme", nullptr, "client"));
    EXPECT_EQ(-1, ROZLogEvent(nullptr, "app", ROZ_EVENT_APP_CLOSED, 0));
    ROZSetVerbose(0);
    ROZSetLogCB(nullptr);
    // Each traced call logs a start line and a refusal line; ROZLogEvent adds no line even while
    // verbose.
    const std::vector<std::string> kExpected = {"ROZGetServiceInfo: started", "ROZGetServiceInfo: invalid parameters.",
        "ROZLogin: started", "ROZLogin: invalid parameters."};
    EXPECT_EQ(kExpected, Lines());
}

TEST(LibraryExports, TokenLifetimesCountDownFromReceipt)
{
    HLVOAuth2AccessToken token;
    HLVOAuth2AccessToken_init(&token);
    // A null token and a freshly initialised token with no lifetime both give -1.
    EXPECT_EQ(-1, HLVOAuth2AccessTokenExpiresIn(nullptr));
    EXPECT_EQ(-1, HLVOAuth2AccessTokenExpiresIn(&token));
    token.expires_in = 3600;
    // Received 3601 s ago with a 3600 s lifetime: an expired token reports 0, not a negative
    // count.
    token.accessReceivedAt = ROZGetMilliTime() - 3601 * 1000LL;
    EXPECT_EQ(0, HLVOAuth2AccessTokenExpiresIn(&token));
    // 600.999 s have passed of 3600, leaving 2999 s after truncation. The 2998..3000 range absorbs
    // clock movement between the two ROZGetMilliTime calls.
    token.accessReceivedAt = ROZGetMilliTime() - 600 * 1000LL - 999;
    const int32_t left = HLVOAuth2AccessTokenExpiresIn(&token);
    EXPECT_GE(left, 2998);
    EXPECT_LE(left, 3000);
    token.expires_in = 0;
    // A zero lifetime gives -1 even though a receipt time is set.
    EXPECT_EQ(-1, HLVOAuth2AccessTokenExpiresIn(&token));
    token.refresh_token_expires_in = 10;
    // The refresh lifetime is set but refreshReceivedAt is still unset, which gives -1. Received
    // 11 s ago against a 10 s lifetime, it reports 0.
    EXPECT_EQ(-1, HLVOAuth2RefreshTokenExpiresIn(&token));
    token.refreshReceivedAt = ROZGetMilliTime() - 11000;
    EXPECT_EQ(0, HLVOAuth2RefreshTokenExpiresIn(&token));
}

}

namespace {

// Each caller's sessions keep the caller's own URL, proxy and certificate
// question; the process-wide ones stay for everyone else.
class SessionSettingsTest : public ApiServerTest {
protected:
    // Uninstall the thread's settings before freeing them, then clear the caller's own session, so
    // no current pointer refers to freed settings.
    void TearDown() override
    {
        ROZUseSessionSettings(nullptr);
        ROZUserSession_clear(&m_own);
        ROZSessionSettings_free(m_settings);
        ApiServerTest::TearDown();
    }
    std::string BaseOf(const std::string& listener)
    {
        const std::string host = m_server.Host(listener);
        return "https://" + host.substr(host.find('.') + 1) + ":" + std::to_string(m_server.Port(listener));
    }
    ROZResultCode ServiceInfo()
    {
        ROZServiceInfo info;
        ROZServiceInfo_init(&info);
        const ROZResultCode result = ROZGetServiceInfo("127", &info);
        ROZServiceInfo_clear(&info);
        return result;
    }
    // One listener name for each request to path, in the order RequestsTo returns them.
    std::vector<std::string> Listeners(const char* path)
    {
        std::vector<std::string> listeners;
        for (const auto& request : m_server.RequestsTo(path))
            listeners.push_back(request.listener);
        return listeners;
    }

    // Allocated for each test and freed in TearDown; m_own is the session signed in on the caller
    // thread.
    ROZSessionSettings* m_settings = ROZSessionSettings_new();
    ROZUserSession m_own = {};
};

const char kInfoPath[] = "/SAAS/API/1.0/REST/system/info";
const char kUserInfoPath[] = "/SAAS/API/1.0/REST/user/info";

TEST_F(SessionSettingsTest, ACallersSessionsKeepItsServer)
{
    ROZValidateAPISignatures(0);
    ASSERT_EQ(0, ROZSessionSettings_setDefaultURL(m_settings, BaseOf("alt").c_str()));
    EXPECT_EQ(-1, ROZSessionSettings_setDefaultURL(m_settings, "no url"));
    EXPECT_EQ(-1, ROZSessionSettings_setDefaultURL(nullptr, BaseOf("alt").c_str()));
    SignIn();

    std::thread caller([&] {
        // Installing returns the settings that were current before, none here; service info and
        // login on this thread then go to the alt listener.
        EXPECT_EQ(nullptr, ROZUseSessionSettings(m_settings));
        EXPECT_EQ(0, ServiceInfo());
        EXPECT_EQ(0, ROZLogin(&m_own, "127", nullptr, kClientId));
        // Used on a thread with other settings current, the session stays with its own.
        EXPECT_EQ(m_settings, ROZUseSessionSettings(nullptr));
    });
    // Meanwhile, and after, the process-wide settings serve everyone else.
    EXPECT_EQ(0, ServiceInfo());
    caller.join();
    EXPECT_EQ(0, ServiceInfo());
    ROZUserInfo info;
    ROZUserInfo_init(&info);
    EXPECT_EQ(0, ROZGetUserInfo(&m_own, 0, &info));
    ROZUserInfo_clear(&info);
    ROZUserInfo_init(&info);
    EXPECT_EQ(0, ROZGetUserInfo(&m_session, 0, &info));
    ROZUserInfo_clear(&info);

    // Three info requests are expected: one from the caller thread to alt and two from the main
    // thread to main. They are sorted because thread timing decides their order.
    std::vector<std::string> info0 = Listeners(kInfoPath);
    std::sort(info0.begin(), info0.end());
    EXPECT_EQ((std::vector<std::string>{"alt", "main", "main"}), info0);
    const auto users = m_server.RequestsTo(kUserInfoPath);
    ASSERT_EQ(2u, users.size());
    // The Authorization header ties each user-info request to its session. m_own's request must
    // reach alt even though it ran on the main thread with no settings installed.
    for (const auto& request : users) {
        const bool own = request.Header("Authorization") == std::string("ROZ ") + m_own.sessionToken;
        EXPECT_EQ(own ? "alt" : "main", request.listener);
    }
}

// Certificate-error callback that counts each question in the int behind data and returns 1, which
// lets the request succeed here.
int32_t Accept(const HLVSSLErrorInfo*, void* data)
{
    ++*static_cast<int*>(data);
    return 1;
}

TEST_F(SessionSettingsTest, ACallersProxyAndQuestionAreItsOwn)
{
    ROZValidateAPISignatures(0);
    int ownAsked = 0;
    int processAsked = 0;
    // Separate counters show whether the process-wide callback or the caller's own callback
    // answered a handshake.
    ROZSetSSLErrorCB(&Accept, &processAsked);
    ASSERT_EQ(0, ROZSessionSettings_setDefaultURL(m_settings, BaseOf("selfsigned").c_str()));
    ASSERT_EQ(0, ROZSessionSettings_setSSLErrorCB(m_settings, &Accept, &ownAsked));
    EXPECT_EQ(nullptr, ROZUseSessionSettings(m_settings));
    EXPECT_EQ(0, ServiceInfo());
    // The selfsigned listener raises exactly one question, and the caller's callback answers it.
    EXPECT_EQ(1, ownAsked);

    // A proxy that takes no connection, for this caller only.
    ROZProxyInfo dead;
    ROZProxyInfo_init(&dead);
    dead.host = ROZCopyString("127.0.0.1");
    dead.port = 1;
    ASSERT_EQ(0, ROZSessionSettings_setProxyInfo(m_settings, &dead));
    ROZProxyInfo_clear(&dead);
    // The dead proxy makes the request fail with -207. Setting a null proxy removes it, and the
    // next request succeeds directly.
    EXPECT_EQ(-207, ServiceInfo());
    ASSERT_EQ(0, ROZSessionSettings_setProxyInfo(m_settings, nullptr));
    EXPECT_EQ(0, ServiceInfo());

    EXPECT_EQ(m_settings, ROZUseSessionSettings(nullptr));
    EXPECT_EQ(0, ServiceInfo());
    // After uninstalling, requests use the process-wide settings, and the process-wide callback
    // was never asked during the test.
    EXPECT_EQ(0, processAsked);
}

} // namespace
