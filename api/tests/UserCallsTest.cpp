/*
 * Tests the library's signed-in user calls against the recording server: launcher, entitlement and
 * module lists with entity tags, audit events, small per-resource calls, and logout. SetUp signs
 * in before any test body runs and sets up m_resources, which TearDown releases. Each check
 * compares the library's result with the method, query, headers and body the server recorded.
 */
#include "api/tests/ApiServerFixture.h"

#include <string>

namespace {

using qzdcom::testing::Answer;

const char kLauncherPath[] = "/SAAS/API/1.0/REST/user/resources/launcher";

class UserCallsTest : public ApiServerTest {
protected:
    void SetUp() override
    {
        ApiServerTest::SetUp();
        SignIn();
        ROZResourceDetailsArrayContainer_init(&m_resources);
    }
    void TearDown() override
    {
        ROZResourceDetailsArrayContainer_clear(&m_resources);
        ApiServerTest::TearDown();
    }
    ROZResultCode Launcher(const std::vector<int32_t>& types, const char* etag = nullptr)
    {
        // For an empty vector, data() may be null while the count is 0; the call must then fail
        // without a request.
        return ROZGetLauncherResources(&m_session, 0, types.data(), static_cast<int32_t>(types.size()), etag, &m_resources);
    }

    ROZResourceDetailsArrayContainer m_resources = {};
};

// Counts entries up to the terminating null; a null array counts as 0.
size_t CountItems(ROZResourceDetails** items)
{
    size_t count = 0;
    while (items && items[count])
        ++count;
    return count;
}

TEST_F(UserCallsTest, LauncherResourcesAskForTheKnownTypes)
{
    ASSERT_EQ(0, Launcher({ROZ_RESOURCE_VARIDE, ROZ_RESOURCE_SAAS})) << LastError();
    EXPECT_EQ(2u, CountItems(m_resources.items));
    EXPECT_EQ(ROZ_RESOURCE_VARIDE, m_resources.items[0]->type);
    ASSERT_NE(nullptr, m_resources.etag);
    EXPECT_EQ('"', m_resources.etag[0]);
    auto requests = m_server.RequestsTo(kLauncherPath);
    ASSERT_EQ(1u, requests.size());
    // The known types are sent by name, joined with a comma escaped as %2C.
    EXPECT_EQ("mask_status=false&types=VARIDE%2CSAAS", requests[0].query);
    EXPECT_EQ("application/json", requests[0].Header("Accept"));

    ASSERT_EQ(0, Launcher({ROZ_RESOURCE_SAAS, 99}));
    // The unknown type 99 is dropped from the query, and only SAAS is sent.
    EXPECT_EQ("mask_status=false&types=SAAS", m_server.RequestsTo(kLauncherPath).back().query);
    EXPECT_EQ(1u, CountItems(m_resources.items));

    const size_t before = m_server.Requests().size();
    EXPECT_EQ(-1, Launcher({99}));
    EXPECT_EQ(-1, Launcher({}));
    // A list of only unknown types, or no types at all, fails with -1 before any request.
    EXPECT_EQ(before, m_server.Requests().size());
}

TEST_F(UserCallsTest, EntityTagsMakeUnchangedListsAnswer304)
{
    ASSERT_EQ(0, Launcher({ROZ_RESOURCE_VARIDE, ROZ_RESOURCE_SAAS, ROZ_RESOURCE_APPV}));
    const std::string etag = m_resources.etag;
    ROZResourceDetails** items = m_resources.items;
    EXPECT_EQ(304, Launcher({ROZ_RESOURCE_VARIDE, ROZ_RESOURCE_SAAS, ROZ_RESOURCE_APPV}, etag.c_str()));
    EXPECT_EQ(etag, m_server.RequestsTo(kLauncherPath).back().Header("If-None-Match"));
    // Pointer equality shows that the 304 left the existing array in place.
    EXPECT_EQ(items, m_resources.items);
    EXPECT_EQ(etag, m_resources.etag);
    // A 304 is no error, so no error text is set.
    EXPECT_EQ("", LastError());

    // An answer without ETag leaves the tag that was sent.
    Json::Value envelope;
    envelope["success"] = true;
    envelope["count"] = 0;
    ASSERT_TRUE(m_server.Script(Answer("GET", kLauncherPath).JsonBody(envelope)));
    ASSERT_EQ(0, Launcher({ROZ_RESOURCE_SAAS}, "\"old\""));
    EXPECT_STREQ("\"old\"", m_resources.etag);
    // The envelope has count 0 and no ETag, so the list comes back null while the tag that was
    // sent stays.
    EXPECT_EQ(nullptr, m_resources.items);
}

TEST_F(UserCallsTest, PerTypeListsSendTypesOnlyWhenKnown)
{
    ROZEntitlementByTypeArrayContainer entitlements;
    ROZEntitlementByTypeArrayContainer_init(&entitlements);
    // A mask flag of 1 gives mask_status=true; with no types, no types parameter is sent.
    ASSERT_EQ(0, ROZGetEntitlementsByType(&m_session, 1, nullptr, 0, nullptr, &entitlements));
    EXPECT_EQ("mask_status=true", m_server.RequestsTo("/SAAS/API/1.0/REST/user/resources/entitlement").back().query);
    ASSERT_NE(nullptr, entitlements.items);
    EXPECT_EQ(ROZ_RESOURCE_VARIDE, entitlements.items[0]->type);
    EXPECT_EQ(1, entitlements.items[0]->entitlement.moduleEntitled);
    ASSERT_NE(nullptr, entitlements.etag);
    ROZEntitlementByTypeArrayContainer_clear(&entitlements);

    ROZModuleAvailByTypeArrayContainer modules;
    ROZModuleAvailByTypeArrayContainer_init(&modules);
    const int32_t types[] = {ROZ_RESOURCE_SAAS};
    ASSERT_EQ(0, ROZGetModuleAvailByType(&m_session, 0, types, 1, nullptr, &modules));
    EXPECT_EQ("mask_status=false&types=SAAS", m_server.RequestsTo("/SAAS/API/1.0/REST/user/resources/module").back().query);
    ASSERT_NE(nullptr, modules.items);
    EXPECT_EQ(ROZ_RESOURCE_SAAS, modules.items[0]->type);
    EXPECT_EQ(1, modules.items[0]->available);
    // The array is null-terminated right after its one item.
    EXPECT_EQ(nullptr, modules.items[1]);
    ROZModuleAvailByTypeArrayContainer_clear(&modules);
}

TEST_F(UserCallsTest, AuditEventsCarryTheTimeWithAllItsDigits)
{
    const int64_t before = ROZGetMilliTime();
    // Given 0 as the time, the event carries the current time, which the check below brackets
    // between before and after.
    ASSERT_EQ(0, ROZLogEvent(&m_session, "app-1", ROZ_EVENT_APP_LAUNCHED, 0)) << LastError();
    const int64_t after = ROZGetMilliTime();
    ASSERT_EQ(0, ROZLogEvent(&m_session, "app-1", ROZ_EVENT_APP_CLOSED, 9007199254740993LL)) << LastError();
    const auto events = m_server.RequestsTo("/SAAS/API/1.0/REST/user/applications/logging");
    ASSERT_EQ(2u, events.size());
    // Key order is appId, then millies, then eventType.
    EXPECT_EQ(0u, events[0].body.find("{\"appId\":\"app-1\",\"millies\":"));
    const Json::Value first = events[0].BodyJson();
    EXPECT_EQ("appLaunched", first["eventType"].asString());
    EXPECT_GE(first["millies"].asInt64(), before);
    EXPECT_LE(first["millies"].asInt64(), after);
    // Adding 10 skips the text "millies": with its quotes and colon.
    const size_t digits = events[0].body.find("\"millies\":") + 10;
    // A current millisecond time has 13 digits, so it must be written in full, with no exponent or
    // fraction.
    EXPECT_EQ(13u, events[0].body.find(',', digits) - digits) << events[0].body;
    // The value is above what a double holds exactly, so the exact text shows it was written as an
    // integer.
    EXPECT_EQ("{\"appId\":\"app-1\",\"millies\":9007199254740993,\"eventType\":\"appClosed\"}", events[1].body);
    EXPECT_EQ("application/json; charset=utf-8", events[1].Header("Content-Type"));

    const size_t count = m_server.Requests().size();
    // Event type 2 is rejected with -1 before any request.
    EXPECT_EQ(-1, ROZLogEvent(&m_session, "app-1", 2, 0));
    EXPECT_EQ(count, m_server.Requests().size());
}

TEST_F(UserCallsTest, SmallUserCallsSendTheirArguments)
{
    char* token = nullptr;
    ASSERT_EQ(0, ROZGenerateOneTimeAccessToken(&m_session, "res 1", &token));
    // The space in "res 1" goes into the query as %20.
    EXPECT_EQ(0u, Take(token).find("ota-res 1"));
    EXPECT_EQ("resource=res%201", m_server.RequestsTo("/SAAS/API/1.0/REST/user/resources/ota").back().query);

    EXPECT_EQ(0, ROZChangeApplicationActivationState(&m_session, "app/1", ROZ_APPSTATE_DELETED));
    // "app/1" is escaped as a single path segment.
    const auto changes = m_server.RequestsTo("/SAAS/API/1.0/REST/user/applications/app%2F1");
    ASSERT_EQ(1u, changes.size());
    EXPECT_EQ("PUT", changes[0].method);
    EXPECT_EQ("state=Deleted", changes[0].query);
    // Activation state 5 is rejected with -1.
    EXPECT_EQ(-1, ROZChangeApplicationActivationState(&m_session, "app", 5));

    // A non-null starting value shows that the out-parameter is written even when it does not
    // start as null.
    char* saml = reinterpret_cast<char*>(1);
    ASSERT_EQ(0, ROZGetApplicationSAML(&m_session, "app-3", &saml));
    EXPECT_EQ("<saml:Assertion ID=\"app-3\"/>", Take(saml));

    ROZApplicationArrayContainer applications;
    ROZApplicationArrayContainer_init(&applications);
    const ROZApplicationType saasType = ROZ_APPLICATION_SAAS;
    const ROZApplicationStateArg activated = ROZ_APPSTATE_ACTIVATED;
    // Type and state are optional pointers, sent as the names SaaS and Activated; the null
    // argument adds nothing to the query.
    ASSERT_EQ(0, ROZGetApplications(&m_session, &saasType, &activated, nullptr, &applications));
    EXPECT_EQ("type=SaaS&state=Activated", m_server.RequestsTo("/SAAS/API/1.0/REST/user/applications").back().query);
    EXPECT_NE(nullptr, applications.etag);
    ROZApplicationArrayContainer_clear(&applications);
    const ROZApplicationType unknownType = 7;
    // Type 7 is rejected with -1.
    EXPECT_EQ(-1, ROZGetApplications(&m_session, &unknownType, nullptr, nullptr, &applications));

    ROZVurAzareResourceDetails config;
    ROZVurAzareResourceDetails_init(&config);
    config.host = ROZCopyString("rdsh.example");
    config.available = 1;
    EXPECT_EQ(0, ROZModifyVurAzareConfig(&m_session, &config, "u-1"));
    const auto configs = m_server.RequestsTo("/SAAS/API/1.0/REST/user/resources/vurazare/config");
    ASSERT_EQ(1u, configs.size());
    EXPECT_EQ("PUT", configs[0].method);
    EXPECT_EQ("uuid=u-1", configs[0].query);
    // The integer 1 in available is sent as JSON true.
    EXPECT_EQ("{\"host\":\"rdsh.example\",\"available\":true}", configs[0].body);
    ROZVurAzareResourceDetails_clear(&config);
}

TEST_F(UserCallsTest, LogoutClearsTheSessionWhateverTheAnswer)
{
    ASSERT_TRUE(m_server.Script(Answer("DELETE", "/SAAS/API/1.0/REST/auth/logout").Status(401).Body("gone")));
    // The server's 401 is passed back, yet the session token and transport are cleared.
    EXPECT_EQ(401, ROZLogout(&m_session));
    EXPECT_EQ(nullptr, m_session.sessionToken);
    EXPECT_EQ(nullptr, m_session.transport);
    // With no session left, logout fails with -1.
    EXPECT_EQ(-1, ROZLogout(&m_session));
    SignIn();
    EXPECT_EQ(0, ROZLogout(&m_session));
    // A successful logout also clears the organisation name.
    EXPECT_EQ(nullptr, m_session.orgName);
}

}
