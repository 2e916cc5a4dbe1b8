/*
 * Drives the client library's administration calls against the fixture's recorded test server and
 * checks what goes over the wire and what comes back into the caller's records. The table-driven
 * test checks each call's method, escaped path, query, Authorization, If-None-Match and body. The
 * other tests cover: bad arguments sending nothing; adds reading the new record from the answer's
 * Location; entity tags giving 304 and 412; and round trips for sync users, groups, attributes,
 * applications, organisations and connector activation. Records built with ROZCopyString are
 * released with the matching _clear call at the end of each test.
 */
#include "api/tests/ApiServerFixture.h"

#include <functional>
#include <string>
#include <vector>

namespace {

using qzdcom::testing::Answer;
using qzdcom::testing::RecordedRequest;

// Expected paths are built by appending to kRest; kIdpsPath is kept as a char array because it is
// passed straight to Answer and also joined to std::string pieces.
const std::string kRest = "/SAAS/API/1.0/REST";
const char kIdpsPath[] = "/SAAS/API/1.0/REST/admin/federation/idps";

// Converts a C string that may be null into something EXPECT_EQ can compare without dereferencing
// null; a null shows as "(null)", so a test expecting "" fails visibly instead of passing.
std::string Text(const char* value)
{
    return value ? value : "(null)";
}

class AdminCallsTest : public ApiServerTest {
protected:
    // Runs once per test, so each test starts from a fresh m_session.
    void SetUp() override
    {
        // The base set-up runs before SignIn, because SignIn works on the fixture that the base
        // set-up prepares.
        ApiServerTest::SetUp();
        // SignIn leaves m_session holding the sessionToken that SessionAuthorization reads when it
        // builds the expected Authorization value.
        SignIn();
    }

    // Every administration path answers 200 with "{}", so that each call's
    // request can be checked on its own.
    void AnswerEverything()
    {
        // ASSERT_TRUE inside a void helper only leaves this helper, so a failed script marks the
        // test failed while the caller keeps running.
        ASSERT_TRUE(m_server.Script(Answer::ForPrefix("", kRest + "/admin/").Body("{}").Times(0)));
        ASSERT_TRUE(m_server.Script(Answer::ForPrefix("", kRest + "/system/org").Body("{}").Times(0)));
    }

    // Returns a default-constructed request when nothing was recorded, so callers never index an
    // empty vector.
    RecordedRequest LastRequest()
    {
        const auto requests = m_server.Requests();
        return requests.empty() ? RecordedRequest() : requests.back();
    }

    // For example, a token "t1" gives the expected header "ROZ t1".
    std::string SessionAuthorization() { return std::string("ROZ ") + m_session.sessionToken; }

    // Builds an OpenID provider whose strings the returned record owns; the caller clears it
    // exactly once. The id is left as ROZIdentityProvider_init sets it, and the kind is set to
    // ROZ_IDP_OPENID so that details.openId is the branch that is read.
    ROZIdentityProvider OpenIdProvider(const char* name)
    {
        ROZIdentityProvider provider;
        ROZIdentityProvider_init(&provider);
        provider.name = ROZCopyString(name);
        provider.profile = ROZCopyString("OpenID");
        provider.version = ROZCopyString("client-version");
        provider.kind = ROZ_IDP_OPENID;
        provider.details.openId.discoveryUrl = ROZCopyString("https://op.invalid/.well-known");
        return provider;
    }
};

// One expected request per call. The call is a std::function that captures the test's locals by
// reference, so output records outlive each case and can be cleared at the end.
struct CallCase {
    const char* name;
    std::function<ROZResultCode()> call;
    const char* method;
    std::string path;  // as sent, still escaped
    // Compared as it stands, so "" means the request must carry no query string at all.
    const char* query;
    const char* ifNoneMatch;  // NULL: no such header
    const char* body;         // NULL: not checked; "": none
};

// Runs every administration call once against blanket "{}" answers and compares the one request
// each call makes with its table row.
TEST_F(AdminCallsTest, EveryCallSendsItsMethodPathAndQuery)
{
    // Every answer is "{}", so each read decodes an empty object and each call's request can be
    // judged on its own, whatever the previous call did.
    AnswerEverything();
    // The filter arguments are passed by pointer; the paged case passes nullptr for both and gets
    // no type or state in its query.
    ROZUserSession* s = &m_session;
    const ROZApplicationType saas = ROZ_APPLICATION_SAAS;
    const ROZApplicationStateArg activated = ROZ_APPSTATE_ACTIVATED;
    const ROZApplicationStateArg notActivated = ROZ_APPSTATE_NOT_ACTIVATED;

    // Input ids contain '/' and versions contain quotes, so the table can check that ids are
    // escaped in paths and versions are sent verbatim in headers and bodies.
    ROZApplication application = {};
    application.id = ROZCopyString("a/1");
    application.name = ROZCopyString("Mail");
    application.type = ROZ_APPLICATION_SAAS;
    application.version = ROZCopyString("\"app-v3\"");
    ROZEntitlementContainer entitlements = {};
    entitlements.version = ROZCopyString("\"ent-v2\"");
    ROZApplicationLicense license = {};
    // A millisecond timestamp beyond 32 bits; the modify-licence body expects it printed as the
    // integer 1700000000123.
    license.start = 1700000000123;
    license.version = ROZCopyString("\"lic-v1\"");
    ROZIdentityProvider provider = OpenIdProvider("Corp");
    provider.id = ROZCopyString("i/1");
    ROZFederationMap map = {};
    map.idIdentityProvider = ROZCopyString("i/1");
    ROZSyncUser user = {};
    user.externalId = ROZCopyString("e/1");
    user.version = ROZCopyString("\"user-v1\"");
    ROZSyncGroup group = {};
    group.externalId = ROZCopyString("g/1");
    group.version = ROZCopyString("\"group-v1\"");
    ROZSyncAttributeDescription attribute = {};
    attribute.name = ROZCopyString("mail");
    ROZDirectoryConfig directory = {};
    directory.version = ROZCopyString("\"ad-v4\"");
    directory.timeout = 30;
    ROZOrganization organization = {};
    organization.name = ROZCopyString("acme");
    ROZOrganizationOAuth2 oauth2Organization = {};
    oauth2Organization.name = ROZCopyString("acme2");

    // Output records start zeroed, so the _clear calls at the end free only what the calls filled
    // in.
    ROZApplicationArrayContainer applications = {};
    ROZApplication oneApplication = {};
    ROZEntitlementContainer readEntitlements = {};
    ROZApplicationLicense readLicense = {};
    ROZIdentityProviderArrayContainer providers = {};
    ROZIdentityProvider readProvider = {};
    ROZFederationMapArrayContainer maps = {};
    ROZFederationMap readMap = {};
    ROZSyncUserArrayContainer users = {};
    ROZSyncGroupArrayContainer groups = {};
    ROZSyncAttributeDescriptionArrayContainer attributes = {};
    ROZDirectoryConfig readDirectory = {};
    // Receives the id strings from the lookup calls.
    char* text = nullptr;
    // Each id-lookup case first frees the string from the previous one, so reusing one pointer
    // does not leak; freeText also resets it to null.
    auto freeText = [&] { ROZFree(text); text = nullptr; };

    const std::string admin = kRest + "/admin";
    // Ids are escaped in paths: "a/1" becomes "a%2F1" and "Team Mail" becomes "Team%20Mail". From
    // the first two rows, start 0 with size 0 gives "start=0", while start -1 with size 25 gives
    // "size=25". Subscribe and add-member send the form text "client=client-1". Rows with a null
    // body leave the body unchecked.
    const std::vector<CallCase> kCases = {
        {"org applications filtered", [&] { return ROZGetApplicationsForOrg(s, &saas, &activated, 0, 0, nullptr, &applications); },
            "GET", admin + "/applications", "type=SaaS&state=Activated&start=0", nullptr, ""},
        {"org applications paged", [&] { return ROZGetApplicationsForOrg(s, nullptr, nullptr, -1, 25, "\"l1\"", &applications); },
            "GET", admin + "/applications", "size=25", "\"l1\"", ""},
        {"user applications", [&] { return ROZGetApplicationsForUser(s, "u/1", nullptr, &notActivated, nullptr, &applications); },
            "GET", admin + "/applications/user/u%2F1", "state=NotActivated", nullptr, ""},
        {"application", [&] { return ROZGetApplication(s, "a/1", "\"e1\"", &oneApplication); },
            "GET", admin + "/applications/a%2F1", "", "\"e1\"", ""},
        {"application id with type", [&] { freeText(); return ROZGetApplicationIdWithAppType(s, "Team Mail", &text, "SaaS"); },
            "GET", admin + "/applications/find/Team%20Mail", "appType=SaaS", nullptr, ""},
        {"application id", [&] { freeText(); return ROZGetApplicationId(s, "Team Mail", &text); },
            "GET", admin + "/applications/find/Team%20Mail", "", nullptr, ""},
        {"add application", [&] { return ROZAddApplication(s, &application, nullptr); },
            "POST", admin + "/applications", "", nullptr,
            R"({"id":"a/1","version":"\"app-v3\"","type":"SaaS","activationState":0,"activationPolicy":0,"name":"Mail"})"},
        {"update application", [&] { return ROZUpdateApplication(s, &application); },
            "PUT", admin + "/applications/a%2F1", "", "\"app-v3\"", nullptr},
        {"subscribe", [&] { return ROZAddApplicationToOrg(s, "a/1"); },
            "POST", admin + "/applications/subscribe/a%2F1", "", nullptr, "client=client-1"},
        {"unsubscribe with override", [&] { return ROZDeleteApplicationFromOrg(s, "a/1", 1); },
            "DELETE", admin + "/applications/a%2F1", "override=true", nullptr, ""},
        {"unsubscribe", [&] { return ROZDeleteApplicationFromOrg(s, "a/1", 0); },
            "DELETE", admin + "/applications/a%2F1", "override=false", nullptr, ""},
        {"entitlements", [&] { return ROZGetEntitlements(s, "a/1", nullptr, &readEntitlements); },
            "GET", admin + "/entitlements/a%2F1", "", nullptr, ""},
        {"modify entitlements", [&] { return ROZModifyEntitlement(s, "a/1", &entitlements); },
            "PUT", admin + "/entitlements/a%2F1", "", "\"ent-v2\"",
            R"({"version":"\"ent-v2\"","groupEntitlements":[],"userEntitlements":[]})"},
        {"licence", [&] { return ROZGetApplicationLicense(s, "a/1", "\"lt\"", &readLicense); },
            "GET", admin + "/applications/license/a%2F1", "", "\"lt\"", ""},
        {"add licence", [&] { return ROZAddApplicationLicense(s, "a/1", &license, nullptr); },
            "POST", admin + "/applications/license/a%2F1", "", nullptr, nullptr},
        {"modify licence", [&] { return ROZModifyApplicationLicense(s, "a/1", &license); },
            "PUT", admin + "/applications/license/a%2F1", "", "\"lic-v1\"",
            R"({"start":1700000000123,"end":0,"chargeModel":0,"chargePeriod":0,"cost":0,"count":0,"version":"\"lic-v1\""})"},
        {"delete licence", [&] { return ROZDeleteApplicationLicense(s, "a/1"); },
            "DELETE", admin + "/applications/license/a%2F1", "", nullptr, ""},
        {"user id", [&] { freeText(); return ROZGetUserId(s, "tessa t", &text); },
            "GET", admin + "/users/find/tessa%20t", "", nullptr, ""},
        {"group id", [&] { freeText(); return ROZGetGroupId(s, "Staff/x", &text); },
            "GET", admin + "/groups/find/Staff%2Fx", "", nullptr, ""},
        {"providers", [&] { return ROZGetIdentityProviders(s, "\"p\"", &providers); },
            "GET", admin + "/federation/idps", "", "\"p\"", ""},
        {"provider", [&] { return ROZGetIdentityProvider(s, "i/1", nullptr, &readProvider); },
            "GET", admin + "/federation/idps/i%2F1", "", nullptr, ""},
        {"add provider", [&] { return ROZAddIdentityProvider(s, &provider, nullptr); },
            "POST", admin + "/federation/idps", "", nullptr,
            R"({"id":"i/1","name":"Corp","version":"client-version","profile":"OpenID","discoveryUrl":"https://op.invalid/.well-known"})"},
        {"update provider", [&] { return ROZUpdateIdentityProvider(s, &provider); },
            "PUT", admin + "/federation/idps/i%2F1", "", "client-version", nullptr},
        {"delete provider", [&] { return ROZDeleteIdentityProvider(s, "i/1"); },
            "DELETE", admin + "/federation/idps/i%2F1", "", nullptr, ""},
        {"maps", [&] { return ROZGetFederationMapping(s, nullptr, &maps); },
            "GET", admin + "/federation/mapping", "", nullptr, ""},
        {"map", [&] { return ROZGetFederationMap(s, "m 1", nullptr, &readMap); },
            "GET", admin + "/federation/mapping/m%201", "", nullptr, ""},
        {"add map", [&] { return ROZAddFederationMap(s, &map, nullptr); },
            "POST", admin + "/federation/mapping", "", nullptr, R"({"idIdentityProvider":"i/1"})"},
        {"delete map", [&] { return ROZDeleteFederationMap(s, "m/1"); },
            "DELETE", admin + "/federation/mapping/m%2F1", "", nullptr, ""},
        {"sync users", [&] { return ROZGetSyncUsers(s, nullptr, &users); },
            "GET", admin + "/sync/users", "", nullptr, ""},
        {"add user", [&] { return ROZAddUser(s, &user); },
            "POST", admin + "/sync/users", "", nullptr, R"({"externalId":"e/1","version":"\"user-v1\""})"},
        {"modify user", [&] { return ROZModifyUser(s, &user); },
            "PUT", admin + "/sync/users/e%2F1", "", "\"user-v1\"", nullptr},
        {"delete user", [&] { return ROZDeleteUser(s, "e/1"); },
            "DELETE", admin + "/sync/users/e%2F1", "", nullptr, ""},
        {"system role", [&] { return ROZSetSystemRole(s, "e/1", 1); },
            "PUT", admin + "/sync/users/role/e%2F1", "isAdmin=true", nullptr, ""},
        {"sync groups", [&] { return ROZGetSyncGroups(s, nullptr, &groups); },
            "GET", admin + "/sync/groups", "", nullptr, ""},
        {"add group", [&] { return ROZAddGroup(s, &group); },
            "POST", admin + "/sync/groups", "", nullptr, R"({"externalId":"g/1","version":"\"group-v1\""})"},
        {"modify group", [&] { return ROZModifyGroup(s, &group); },
            "PUT", admin + "/sync/groups/g%2F1", "", "\"group-v1\"", nullptr},
        {"delete group", [&] { return ROZDeleteGroup(s, "g/1"); },
            "DELETE", admin + "/sync/groups/g%2F1", "", nullptr, ""},
        {"add member", [&] { return ROZAddUserToGroup(s, "g/1", "u 1"); },
            "POST", admin + "/sync/groups/g%2F1/u%201", "", nullptr, "client=client-1"},
        {"remove member", [&] { return ROZDeleteUserFromGroup(s, "g/1", "u 1"); },
            "DELETE", admin + "/sync/groups/g%2F1/u%201", "", nullptr, ""},
        {"attributes", [&] { return ROZGetSyncAttributes(s, nullptr, &attributes); },
            "GET", admin + "/sync/attributes", "", nullptr, ""},
        {"add attribute", [&] { return ROZAddAttribute(s, &attribute, nullptr); },
            "POST", admin + "/sync/attributes", "", nullptr, R"({"name":"mail","required":false})"},
        {"delete attribute", [&] { return ROZDeleteAttribute(s, "mail/x"); },
            "DELETE", admin + "/sync/attributes/mail%2Fx", "", nullptr, ""},
        {"directory", [&] { return ROZGetDirectoryConfig(s, "\"ad\"", &readDirectory); },
            "GET", admin + "/federation/ad", "", "\"ad\"", ""},
        {"modify directory", [&] { return ROZModifyDirectoryConfig(s, &directory); },
            "PUT", admin + "/federation/ad", "", "\"ad-v4\"", R"({"version":"\"ad-v4\"","timeout":30})"},
        {"organisation", [&] { return ROZAddOrganization(s, &organization, nullptr); },
            "POST", kRest + "/system/org", "", nullptr, R"({"name":"acme"})"},
        {"OAuth2 organisation", [&] { return HLVOAuth2AddOrganization(s, &oauth2Organization, nullptr); },
            "POST", kRest + "/system/org/oauth2", "", nullptr, R"({"name":"acme2"})"},
    };
    // Each case must add exactly one request; the loop then compares it field by field.
    for (const CallCase& c : kCases) {
        // Puts the case name into every failure message raised inside this iteration.
        SCOPED_TRACE(c.name);
        // Counting before the call lets the next check prove that exactly one request was sent,
        // not zero and not a follow-up read.
        const size_t before = m_server.Requests().size();
        EXPECT_EQ(0, c.call()) << LastError();
        const auto requests = m_server.Requests();
        // ASSERT rather than EXPECT: with the wrong count, requests.back() would belong to another
        // call, and every later comparison would mislead.
        ASSERT_EQ(before + 1, requests.size());
        const RecordedRequest& request = requests.back();
        EXPECT_EQ(c.method, request.method);
        EXPECT_EQ(c.path, request.path);
        EXPECT_EQ(c.query, request.query);
        EXPECT_EQ(SessionAuthorization(), request.Header("Authorization"));
        // Presence must match both ways, so a call that sends an unexpected If-None-Match fails as
        // well.
        EXPECT_EQ(c.ifNoneMatch != nullptr, request.HasHeader("If-None-Match"));
        if (c.ifNoneMatch) {
            EXPECT_EQ(c.ifNoneMatch, request.Header("If-None-Match"));
        }
        if (c.body) {
            EXPECT_EQ(c.body, request.body);
        }
        // c.method is a const char*, so it is compared through std::string to compare text rather
        // than pointers. Only POST and PUT bodies that start with '{' count as JSON; form bodies
        // and unchecked bodies skip the Content-Type check.
        const bool json = (c.method == std::string("POST") || c.method == std::string("PUT")) && c.body
            && c.body[0] == '{';
        if (json) {
            EXPECT_EQ("application/json; charset=utf-8", request.Header("Content-Type"));
        }
    }
    // Frees the id string left by the last lookup case.
    freeText();
    // The bodies were JSON objects ("{}"): ids and the like come back as sent.
    EXPECT_EQ(nullptr, applications.items);

    // Inputs and outputs are cleared alike; zeroed records that were never filled are cleared too.
    ROZApplication_clear(&application);
    ROZEntitlementContainer_clear(&entitlements);
    ROZApplicationLicense_clear(&license);
    ROZIdentityProvider_clear(&provider);
    ROZFederationMap_clear(&map);
    ROZSyncUser_clear(&user);
    ROZSyncGroup_clear(&group);
    ROZSyncAttributeDescription_clear(&attribute);
    ROZDirectoryConfig_clear(&directory);
    ROZOrganization_clear(&organization);
    ROZOrganizationOAuth2_clear(&oauth2Organization);
    ROZApplicationArrayContainer_clear(&applications);
    ROZApplication_clear(&oneApplication);
    ROZEntitlementContainer_clear(&readEntitlements);
    ROZApplicationLicense_clear(&readLicense);
    ROZIdentityProviderArrayContainer_clear(&providers);
    ROZIdentityProvider_clear(&readProvider);
    ROZFederationMapArrayContainer_clear(&maps);
    ROZFederationMap_clear(&readMap);
    ROZSyncUserArrayContainer_clear(&users);
    ROZSyncGroupArrayContainer_clear(&groups);
    ROZSyncAttributeDescriptionArrayContainer_clear(&attributes);
    ROZDirectoryConfig_clear(&readDirectory);
}

// Each call here gets a null or incomplete argument and must return -1 before any request is sent.
TEST_F(AdminCallsTest, MissingArgumentsSendNothing)
{
    ROZUserSession* s = &m_session;
    // Records with no external id or id, so the update calls have nothing to build a path from.
    ROZSyncUser anonymousUser = {};
    ROZSyncGroup anonymousGroup = {};
    ROZApplication anonymousApplication = {};
    ROZIdentityProvider anonymousProvider = {};
    ROZApplicationArrayContainer applications = {};
    ROZIdentityProvider provider = {};
    ROZActivationInfo info = {};
    // Values outside the named constants used in the other tests; the test expects -1 for both.
    const ROZApplicationType unknownType = 9;
    const ROZApplicationStateArg unknownState = 4;
    char* text = reinterpret_cast<char*>(1);
    const std::vector<std::pair<const char*, std::function<ROZResultCode()>>> kCalls = {
        {"user without external id", [&] { return ROZModifyUser(s, &anonymousUser); }},
        {"group without external id", [&] { return ROZModifyGroup(s, &anonymousGroup); }},
        {"application without id", [&] { return ROZUpdateApplication(s, &anonymousApplication); }},
        {"provider without id", [&] { return ROZUpdateIdentityProvider(s, &anonymousProvider); }},
        {"unknown type", [&] { return ROZGetApplicationsForOrg(s, &unknownType, nullptr, 0, 0, nullptr, &applications); }},
        {"unknown state", [&] { return ROZGetApplicationsForUser(s, "u", nullptr, &unknownState, nullptr, &applications); }},
        {"no container", [&] { return ROZGetIdentityProviders(s, nullptr, nullptr); }},
        {"no id", [&] { return ROZGetIdentityProvider(s, nullptr, nullptr, &provider); }},
        {"no session", [&] { return ROZGetIdentityProvider(nullptr, "i", nullptr, &provider); }},
        {"no text out", [&] { return ROZGetUserId(s, "tessa", nullptr); }},
        {"no name", [&] { return ROZGetApplicationId(s, nullptr, &text); }},
        {"one of two ids", [&] { return ROZAddUserToGroup(s, "g", nullptr); }},
        {"no record", [&] { return ROZAddIdentityProvider(s, nullptr, &provider); }},
        {"no application for entitlements", [&] { return ROZModifyEntitlement(s, nullptr, nullptr); }},
        {"no tenant", [&] { return ROZActivateConnector(&info, nullptr, "x"); }},
        {"no body", [&] { return ROZActivateConnector(&info, m_tenant.c_str(), nullptr); }},
        {"no record out", [&] { return ROZActivateConnector(nullptr, m_tenant.c_str(), "x"); }},
    };
    // Verbose logging is switched on so that the log lines checked below are written.
    ROZSetVerbose(1);
    const size_t before = m_server.Requests().size();
    for (const auto& call : kCalls) {
        SCOPED_TRACE(call.first);
        EXPECT_EQ(-1, call.second());
    }
    // The request count is unchanged, so none of the seventeen calls reached the server.
    EXPECT_EQ(before, m_server.Requests().size());
    EXPECT_EQ(reinterpret_cast<char*>(1), text);
    EXPECT_NE(std::string::npos, AllLogs().find("ROZModifyUser: invalid parameters."));
    // The activation calls log their start line even though the test expects all three of them to
    // be refused.
    EXPECT_NE(std::string::npos, AllLogs().find("ROZActivateConnector: started"));

    // A session that never signed in has no transport: -1 without a request.
    ROZUserSession fresh = {};
    // The fresh session is zeroed, and the request count stays the same as before.
    EXPECT_EQ(-1, ROZGetIdentityProvider(&fresh, "i", nullptr, &provider));
    EXPECT_EQ(before, m_server.Requests().size());
}

// An add answered with 201 and a Location is followed by a GET of that location, and the caller's
// record is filled from the read.
TEST_F(AdminCallsTest, AddsReadTheNewRecordFromItsLocation)
{
    ROZIdentityProvider provider = OpenIdProvider("Corp IdP");
    ROZIdentityProvider created = {};
    ASSERT_EQ(0, ROZAddIdentityProvider(&m_session, &provider, &created)) << LastError();
    const auto requests = m_server.Requests();
    // The add is the next-to-last request and the follow-up read is the last.
    ASSERT_LE(2u, requests.size());
    const RecordedRequest& add = requests[requests.size() - 2];
    const RecordedRequest& read = requests.back();
    EXPECT_EQ("POST", add.method);
    EXPECT_EQ(201, add.answerStatus);
    EXPECT_EQ("GET", read.method);
    // find returning 0 means the read's path starts with the idps path plus "/".
    EXPECT_EQ(0u, read.path.find(std::string(kIdpsPath) + "/"));
    EXPECT_EQ(SessionAuthorization(), read.Header("Authorization"));
    // The follow-up read sends no entity tag, so it always gets a full answer.
    EXPECT_FALSE(read.HasHeader("If-None-Match"));
    EXPECT_EQ("Corp IdP", Text(created.name));
    EXPECT_EQ(ROZ_IDP_OPENID, created.kind);
    EXPECT_EQ("https://op.invalid/.well-known", Text(created.details.openId.discoveryUrl));
    ASSERT_NE(nullptr, created.id);
    // The version is the read's entity tag, not what the body says.
    ASSERT_NE(nullptr, created.version);
    // The version starts with a quote, as entity tags do, and differs from the "client-version"
    // that was sent.
    EXPECT_EQ('"', created.version[0]);
    EXPECT_NE("client-version", Text(created.version));

    // A relative Location is taken from the URL the record was posted to.
    const std::string relative = std::string(kIdpsPath) + "/" + created.id;
    ASSERT_TRUE(m_server.Script(Answer("POST", kIdpsPath).Status(201).Header("Location", relative)));
    ROZIdentityProvider again = {};
    ASSERT_EQ(0, ROZAddIdentityProvider(&m_session, &provider, &again)) << LastError();
    // The relative Location was resolved on the server it was posted to, with the path unchanged.
    EXPECT_EQ(relative, m_server.Requests().back().path);
    // Both adds read the same stored record, so the two entity tags are equal.
    EXPECT_EQ(Text(created.version), Text(again.version));
    ROZIdentityProvider_clear(&again);

    // Without Location the record out stays as it was.
    ASSERT_TRUE(m_server.Script(Answer("POST", kIdpsPath).Status(201)));
    // Pre-filled so that the test can see the add leave it unchanged.
    ROZIdentityProvider untouched = OpenIdProvider("keep me");
    EXPECT_EQ(0, ROZAddIdentityProvider(&m_session, &provider, &untouched));
    // With no Location, the POST is the last request; no read followed.
    EXPECT_EQ("POST", m_server.Requests().back().method);
    EXPECT_EQ("keep me", Text(untouched.name));
    EXPECT_EQ("client-version", Text(untouched.version));

    // A Location that cannot be read gives that read's result; the record
    // was still made.
    ASSERT_TRUE(m_server.Script(Answer("POST", kIdpsPath).Status(201).Header("Location", relative + "-gone")));
    // The read of the missing location answers 404, and the add returns that code even though the
    // POST succeeded.
    EXPECT_EQ(404, ROZAddIdentityProvider(&m_session, &provider, &untouched));
    EXPECT_EQ("keep me", Text(untouched.name));

    ROZIdentityProvider_clear(&untouched);
    ROZIdentityProvider_clear(&created);
    ROZIdentityProvider_clear(&provider);
}

// A Location on another listener is read without the session's credentials, and a Location on
// plain http is not read at all.
TEST_F(AdminCallsTest, LocationsElsewhereGetNoCredential)
{
    ROZIdentityProvider provider = OpenIdProvider("Corp IdP");
    ROZIdentityProvider created = OpenIdProvider("keep me");
    // The cross-listener part runs only when the fixture provides an "alt" listener.
    if (m_server.HasListener("alt")) {
        const std::string elsewhere = m_server.Url("alt") + kIdpsPath + "/x";
        ASSERT_TRUE(m_server.Script(Answer("POST", kIdpsPath).Status(201).Header("Location", elsewhere)));
        // The read goes out with no credentials, so the other listener answers 401 and the add
        // returns it.
        EXPECT_EQ(401, ROZAddIdentityProvider(&m_session, &provider, &created));
        const RecordedRequest read = m_server.Requests().back();
        EXPECT_EQ("alt", read.listener);
        EXPECT_EQ("GET", read.method);
        EXPECT_FALSE(read.HasHeader("Authorization"));
        // An empty value means no DZSESSION cookie went to the other listener either.
        EXPECT_EQ("", read.Cookie("DZSESSION"));
        EXPECT_EQ("keep me", Text(created.name));
    }

    // Never from https down to http.
    const std::string plain = m_server.Url("plain") + kIdpsPath + "/x";
    ASSERT_TRUE(m_server.Script(Answer("POST", kIdpsPath).Status(201).Header("Location", plain)));
    const size_t before = m_server.Requests().size();
    // The add returns -201, and exactly one request is recorded: the POST, with no read to the
    // http location.
    EXPECT_EQ(-201, ROZAddIdentityProvider(&m_session, &provider, &created));
    EXPECT_EQ(before + 1, m_server.Requests().size());
    EXPECT_EQ("keep me", Text(created.name));

    ROZIdentityProvider_clear(&created);
    ROZIdentityProvider_clear(&provider);
}

// Reads store the answer's entity tag as the version, and a matching If-None-Match leaves the
// caller's record untouched on 304.
TEST_F(AdminCallsTest, ReadsTakeTheEntityTagAndKeepTheRecordOn304)
{
    ROZIdentityProvider provider = OpenIdProvider("Corp IdP");
    ROZIdentityProvider created = {};
    ASSERT_EQ(0, ROZAddIdentityProvider(&m_session, &provider, &created)) << LastError();
    // Copied into std::string so the expected values do not depend on the record's own strings.
    const std::string id = Text(created.id);
    const std::string tag = Text(created.version);

    ROZIdentityProvider read = {};
    ASSERT_EQ(0, ROZGetIdentityProvider(&m_session, id.c_str(), nullptr, &read)) << LastError();
    EXPECT_EQ(tag, Text(read.version));
    char* name = read.name;
    EXPECT_EQ(304, ROZGetIdentityProvider(&m_session, id.c_str(), tag.c_str(), &read));
    EXPECT_EQ(tag, m_server.Requests().back().Header("If-None-Match"));
    EXPECT_EQ(name, read.name);
    EXPECT_EQ("Corp IdP", Text(read.name));
    EXPECT_EQ(tag, Text(read.version));
    // A 304 leaves no error text behind.
    EXPECT_EQ("", LastError());

    ROZIdentityProviderArrayContainer list = {};
    ASSERT_EQ(0, ROZGetIdentityProviders(&m_session, nullptr, &list)) << LastError();
    ASSERT_NE(nullptr, list.items);
    ASSERT_NE(nullptr, list.etag);
    const std::string listTag = list.etag;
    // Same pointer check for lists: on 304 the items array is not reallocated.
    ROZIdentityProvider** items = list.items;
    EXPECT_EQ(304, ROZGetIdentityProviders(&m_session, listTag.c_str(), &list));
    EXPECT_EQ(items, list.items);
    EXPECT_EQ(listTag, Text(list.etag));

    // An answer without ETag leaves the tag that was sent.
    ASSERT_TRUE(m_server.Script(Answer("GET", kIdpsPath).JsonBody(Json::Value(Json::arrayValue))));
    ASSERT_EQ(0, ROZGetIdentityProviders(&m_session, "\"sent\"", &list));
    EXPECT_EQ("\"sent\"", Text(list.etag));
    // The empty array leaves items null.
    EXPECT_EQ(nullptr, list.items);

    // A licence with a start in milliseconds keeps every digit on the way.
    ROZApplicationLicense license = {};
    license.start = 1700000000123;
    // 9007199254740993 is 2^53 + 1, which a double cannot hold (it would become 9007199254740992),
    // so equality shows the value stays an integer throughout.
    license.end = 9007199254740993;
    license.cost = 19.99;
    license.count = 5;
    ROZApplicationLicense createdLicense = {};
    ASSERT_EQ(0, ROZAddApplicationLicense(&m_session, "42", &license, &createdLicense)) << LastError();
    EXPECT_EQ(1700000000123, createdLicense.start);
    EXPECT_EQ(9007199254740993, createdLicense.end);
    // Exact equality, so 19.99 must come back bit for bit.
    EXPECT_EQ(19.99, createdLicense.cost);
    EXPECT_EQ(5, createdLicense.count);
    ASSERT_NE(nullptr, createdLicense.version);
    ROZApplicationLicense readLicense = {};
    // The licence's own version as If-None-Match gives 304, and the zeroed readLicense keeps start
    // 0.
    EXPECT_EQ(304, ROZGetApplicationLicense(&m_session, "42", createdLicense.version, &readLicense));
    EXPECT_EQ(0, readLicense.start);
    ROZApplicationLicense_clear(&readLicense);
    ROZApplicationLicense_clear(&createdLicense);

    ROZIdentityProviderArrayContainer_clear(&list);
    ROZIdentityProvider_clear(&read);
    ROZIdentityProvider_clear(&created);
    ROZIdentityProvider_clear(&provider);
}

// An update carries the record's version; once that version is stale, the server answers 412 until
// the record is read again.
TEST_F(AdminCallsTest, UpdatesSendTheVersionTheServerChecks)
{
    ROZIdentityProvider provider = OpenIdProvider("Corp IdP");
    ROZIdentityProvider record = {};
    ASSERT_EQ(0, ROZAddIdentityProvider(&m_session, &provider, &record)) << LastError();
    // The old name is freed before it is replaced, because the record owns its strings.
    ROZFree(record.name);
    record.name = ROZCopyString("Renamed");
    // The update does not refresh record.version, as the 412 on the next line shows.
    ASSERT_EQ(0, ROZUpdateIdentityProvider(&m_session, &record)) << LastError();
    // The copy is stale now: the server tells by the version it carries.
    EXPECT_EQ(412, ROZUpdateIdentityProvider(&m_session, &record));
    // Reading into the same record with no tag refreshes its version, so the next update is
    // accepted.
    ASSERT_EQ(0, ROZGetIdentityProvider(&m_session, record.id, nullptr, &record)) << LastError();
    EXPECT_EQ("Renamed", Text(record.name));
    EXPECT_EQ(0, ROZUpdateIdentityProvider(&m_session, &record)) << LastError();

    ROZDirectoryConfig directory = {};
    ASSERT_EQ(0, ROZGetDirectoryConfig(&m_session, nullptr, &directory)) << LastError();
    // Domain and timeout come from the directory config the test server already holds.
    EXPECT_EQ("corp.invalid", Text(directory.domain));
    EXPECT_EQ(30, directory.timeout);
    directory.timeout = 45;
    ASSERT_EQ(0, ROZModifyDirectoryConfig(&m_session, &directory)) << LastError();
    EXPECT_EQ(412, ROZModifyDirectoryConfig(&m_session, &directory));
    // The tag sent is the pre-modify version, which no longer matches, so the read returns 0 with
    // the new timeout rather than 304.
    ASSERT_EQ(0, ROZGetDirectoryConfig(&m_session, directory.version, &directory)) << LastError();
    EXPECT_EQ(45, directory.timeout);
    ROZDirectoryConfig_clear(&directory);

    ROZEntitlementContainer entitlements = {};
    ASSERT_EQ(0, ROZGetEntitlements(&m_session, "42", nullptr, &entitlements)) << LastError();
    ASSERT_NE(nullptr, entitlements.userEntitlements);
    // The server already holds one user entitlement, for subject "4711", and no group
    // entitlements.
    EXPECT_EQ("4711", Text(entitlements.userEntitlements[0]->subjectId));
    EXPECT_EQ(nullptr, entitlements.groupEntitlements);
    ROZEntitlement staff = {};
    staff.subjectType = ROZ_SUBJECT_GROUP;
    staff.subjectId = ROZCopyString("group-1");
    staff.negative = 1;
    // Appending to nullptr starts a new array; staff is cleared right after, so the test relies on
    // the array holding its own copy.
    entitlements.groupEntitlements = ROZEntitlementPtrArray_append(nullptr, &staff);
    ROZEntitlement_clear(&staff);
    ASSERT_EQ(0, ROZModifyEntitlement(&m_session, "42", &entitlements)) << LastError();
    // The version from before the modify no longer matches, so the read refreshes the container.
    ASSERT_EQ(0, ROZGetEntitlements(&m_session, "42", entitlements.version, &entitlements)) << LastError();
    ASSERT_NE(nullptr, entitlements.groupEntitlements);
    EXPECT_EQ(ROZ_SUBJECT_GROUP, entitlements.groupEntitlements[0]->subjectType);
    EXPECT_EQ(1, entitlements.groupEntitlements[0]->negative);
    ROZEntitlementContainer_clear(&entitlements);

    ROZIdentityProvider_clear(&record);
    ROZIdentityProvider_clear(&provider);
}

// Adds a user with a mail attribute and a group, links them, reads both lists back, and then
// removes each again, checking 404 on a second delete.
TEST_F(AdminCallsTest, DirectorySyncKeepsUsersGroupsAndAttributes)
{
    ROZSyncUser user = {};
    user.externalId = ROZCopyString("jdoe");
    ROZSyncAttribute mail = {};
    mail.name = ROZCopyString("mail");
    // The same copy-on-append pattern as for entitlements: mail is cleared once it is in the
    // user's array.
    mail.values = ROZStringPtrArray_append(nullptr, "jdoe@corp.invalid");
    user.attributes = ROZSyncAttributePtrArray_append(nullptr, &mail);
    ROZSyncAttribute_clear(&mail);
    ASSERT_EQ(0, ROZAddUser(&m_session, &user)) << LastError();
    // The server answered the user add with 201.
    EXPECT_EQ(201, m_server.Requests().back().answerStatus);
    ROZSyncGroup group = {};
    group.externalId = ROZCopyString("staff/all");
    ASSERT_EQ(0, ROZAddGroup(&m_session, &group)) << LastError();
    ASSERT_EQ(0, ROZAddUserToGroup(&m_session, "staff/all", "jdoe")) << LastError();

    ROZSyncUserArrayContainer users = {};
    ASSERT_EQ(0, ROZGetSyncUsers(&m_session, nullptr, &users)) << LastError();
    ASSERT_NE(nullptr, users.items);
    EXPECT_EQ("jdoe", Text(users.items[0]->externalId));
    ASSERT_NE(nullptr, users.items[0]->attributes);
    EXPECT_EQ("jdoe@corp.invalid", Text(users.items[0]->attributes[0]->values[0]));
    ROZSyncGroupArrayContainer groups = {};
    ASSERT_EQ(0, ROZGetSyncGroups(&m_session, nullptr, &groups)) << LastError();
    ASSERT_NE(nullptr, groups.items);
    EXPECT_EQ("staff/all", Text(groups.items[0]->externalId));
    ASSERT_NE(nullptr, groups.items[0]->members);
    EXPECT_EQ("jdoe", Text(groups.items[0]->members[0]));
    ASSERT_EQ(0, ROZDeleteUserFromGroup(&m_session, "staff/all", "jdoe")) << LastError();
    // Deleting the same membership twice gives 404 the second time.
    EXPECT_EQ(404, ROZDeleteUserFromGroup(&m_session, "staff/all", "jdoe"));
    ASSERT_EQ(0, ROZSetSystemRole(&m_session, "jdoe", 0)) << LastError();
    // Reads the test server's stored state directly: setting role 0 stores false for jdoe.
    EXPECT_FALSE(m_server.State()["admin"]["roles"]["jdoe"].asBool());
    ASSERT_EQ(0, ROZDeleteUser(&m_session, "jdoe")) << LastError();
    EXPECT_EQ(404, ROZDeleteUser(&m_session, "jdoe"));

    // The added attribute comes back from the answer with its entity tag.
    ROZSyncAttributeDescription attribute = {};
    attribute.name = ROZCopyString("costCenter");
    attribute.label = ROZCopyString("Cost centre");
    attribute.required = 1;
    ROZSyncAttributeDescription created = {};
    // Unlike the other adds, the attribute is filled from the add's own answer, with its entity
    // tag as the version.
    ASSERT_EQ(0, ROZAddAttribute(&m_session, &attribute, &created)) << LastError();
    EXPECT_EQ("Cost centre", Text(created.label));
    EXPECT_EQ(1, created.required);
    ASSERT_NE(nullptr, created.version);
    EXPECT_EQ('"', created.version[0]);
    ROZSyncAttributeDescriptionArrayContainer attributes = {};
    ASSERT_EQ(0, ROZGetSyncAttributes(&m_session, nullptr, &attributes)) << LastError();
    ASSERT_NE(nullptr, attributes.items);
    EXPECT_EQ("costCenter", Text(attributes.items[0]->name));

    ROZSyncAttributeDescriptionArrayContainer_clear(&attributes);
    ROZSyncAttributeDescription_clear(&created);
    ROZSyncAttributeDescription_clear(&attribute);
    ROZSyncGroupArrayContainer_clear(&groups);
    ROZSyncUserArrayContainer_clear(&users);
    ROZSyncGroup_clear(&group);
    ROZSyncUser_clear(&user);
}

// Paged application lists, id lookups by name, single application read, subscription and
// unsubscription, and organisation adds.
TEST_F(AdminCallsTest, ApplicationsAndNamesOfTheTenant)
{
    ROZApplicationArrayContainer applications = {};
    ASSERT_EQ(0, ROZGetApplicationsForOrg(&m_session, nullptr, nullptr, 1, 1, nullptr, &applications)) << LastError();
    ASSERT_NE(nullptr, applications.items);
    EXPECT_EQ("77", Text(applications.items[0]->id));
    EXPECT_EQ(nullptr, applications.items[1]);
    // Reuses the container filled by the previous call.
    ASSERT_EQ(0, ROZGetApplicationsForUser(&m_session, "4711", nullptr, nullptr, nullptr, &applications));
    ASSERT_NE(nullptr, applications.items);
    EXPECT_EQ("42", Text(applications.items[0]->id));
    ROZApplicationArrayContainer_clear(&applications);

    char* id = nullptr;
    ASSERT_EQ(0, ROZGetApplicationId(&m_session, "Team Mail", &id)) << LastError();
    EXPECT_EQ("77", Take(id));
    // A non-null sentinel again; unlike the -1 case earlier, the 404 answer resets the output to
    // null.
    id = reinterpret_cast<char*>(1);
    EXPECT_EQ(404, ROZGetApplicationIdWithAppType(&m_session, "Team Mail", &id, "Varide"));
    EXPECT_EQ(nullptr, id);
    ASSERT_EQ(0, ROZGetUserId(&m_session, "tessa", &id)) << LastError();
    EXPECT_EQ("4711", Take(id));
    ASSERT_EQ(0, ROZGetGroupId(&m_session, "Staff", &id)) << LastError();
    EXPECT_EQ("group-1", Take(id));

    ROZApplication application = {};
    ASSERT_EQ(0, ROZGetApplication(&m_session, "77", nullptr, &application)) << LastError();
    EXPECT_EQ(ROZ_APPLICATION_SAAS, application.type);
    EXPECT_EQ("https://mail.invalid/", Text(application.details.saas.launchUrl));
    ASSERT_NE(nullptr, application.version);
    ASSERT_EQ(0, ROZAddApplicationToOrg(&m_session, "77")) << LastError();
    // The subscription is checked in the server's stored state rather than in any answer.
    EXPECT_EQ("77", m_server.State()["admin"]["subscriptions"][0].asString());
    ASSERT_EQ(0, ROZDeleteApplicationFromOrg(&m_session, "77", 1)) << LastError();
    // The override flag passed as 1 reaches the server as true.
    EXPECT_TRUE(m_server.State()["admin"]["deleted_applications"][0]["override"].asBool());
    // After the unsubscribe, the read answers 404 and the record keeps its earlier fields.
    EXPECT_EQ(404, ROZGetApplication(&m_session, "77", nullptr, &application));
    EXPECT_EQ("Team Mail", Text(application.name));
    ROZApplication_clear(&application);

    ROZOrganization organization = {};
    organization.name = ROZCopyString("acme");
    organization.adminPassword = ROZCopyString("s3cret");
    ROZOrganization created = {};
    ASSERT_EQ(0, ROZAddOrganization(&m_session, &organization, &created)) << LastError();
    EXPECT_EQ("acme", Text(created.name));
    // The admin password is sent but does not come back in the created record.
    EXPECT_EQ(nullptr, created.adminPassword);
    ASSERT_NE(nullptr, created.version);
    EXPECT_EQ('"', created.version[0]);
    ROZOrganization_clear(&created);
    ROZOrganization_clear(&organization);

    // Without an entity tag the answer's own version stays.
    Json::Value answer;
    answer["name"] = "acme2";
    answer["version"] = "body-v";
    // The scripted answer carries its version only in the body and has no ETag header.
    ASSERT_TRUE(m_server.Script(Answer("POST", kRest + "/system/org/oauth2").JsonBody(answer)));
    ROZOrganizationOAuth2 oauth2 = {};
    oauth2.name = ROZCopyString("acme2");
    oauth2.oauth2ActivationToken = ROZCopyString("activation");
    ROZOrganizationOAuth2 createdOAuth2 = {};
    ASSERT_EQ(0, HLVOAuth2AddOrganization(&m_session, &oauth2, &createdOAuth2)) << LastError();
    EXPECT_EQ("body-v", Text(createdOAuth2.version));
    EXPECT_EQ("acme2", Text(createdOAuth2.name));
    // The body holds exactly the two fields that were set, in this order.
    EXPECT_EQ("{\"name\":\"acme2\",\"oauth2ActivationToken\":\"activation\"}", m_server.Requests().back().body);
    ROZOrganizationOAuth2_clear(&createdOAuth2);
    ROZOrganizationOAuth2_clear(&oauth2);
}

// Connector activation posts the given text as its body, unencoded and with no Authorization, and
// fills the activation record from the answer.
TEST_F(AdminCallsTest, ConnectorActivationPostsItsTextAsItStands)
{
    ROZActivationInfo info = {};
    info.identityProviderName = ROZCopyString("old");
    // The record starts with a name of its own, which the answer must replace.
    ASSERT_EQ(0, ROZActivateConnector(&info, m_tenant.c_str(), "token=a b&x")) << LastError();
    const RecordedRequest request = m_server.Requests().back();
    EXPECT_EQ("POST", request.method);
    EXPECT_EQ(kRest + "/connector/activate", request.path);
    // The space and '&' arrive unchanged; the text is not form-encoded.
    EXPECT_EQ("token=a b&x", request.body);
    EXPECT_FALSE(request.HasHeader("Authorization"));
    // Only the prefixes are checked, because the rest of the client id and secret comes from the
    // test server.
    EXPECT_EQ(0u, Text(info.oauth2ClientId).find("connector-client-"));
    EXPECT_EQ(0u, Text(info.oauth2ClientSecret).find("connector-secret-"));
    EXPECT_EQ(7, info.identityProviderId);
    EXPECT_EQ("Connector IdP", Text(info.identityProviderName));

    // The record is emptied first, whatever the answer.
    EXPECT_EQ(400, ROZActivateConnector(&info, m_tenant.c_str(), ""));
    EXPECT_EQ(nullptr, info.oauth2ClientId);
    // Both the pointer and the integer fields were reset, although the call failed.
    EXPECT_EQ(0, info.identityProviderId);
    ROZActivationInfo_clear(&info);
}

}
