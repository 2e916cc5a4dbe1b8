/*
 * Tests the sign-in and OAuth2 token calls of the library against a recording test server. Each
 * test makes a call, then checks the requests the server recorded (path, method, query, headers,
 * form fields, cookies) and the fields left in the session or token structure. Server behaviour is
 * switched before the call with SetState or Script, so every test follows the order configure,
 * call, inspect. SignInTest uses the fixture unchanged, while OAuth2Test adds a token structure
 * and client credentials read from the server's defaults, set up in SetUp and released in
 * TearDown.
 */
#include "api/tests/ApiServerFixture.h"

#include <string>

namespace {

using qzdcom::testing::Answer;
using qzdcom::testing::RecordedRequest;

// Paths checked by several tests; kLoginPage is also where the failing chain of the bad-landing
// test ends.
const char kLoginPage[] = "/SAAS/auth/login";
const char kLoginLanding[] = "/SAAS/API/1.0/REST/auth/login";
const char kTokenPath[] = "/SAAS/API/1.0/oauth2/token";

using SignInTest = ApiServerTest;

TEST_F(SignInTest, KerberosChainFollowsTheSelfSubmittingFormsWithItsCookies)
{
    SignIn();
    // The ternary keeps std::string from being built from a null pointer, which is undefined
    // behaviour, so a missing field fails the check instead of crashing.
    EXPECT_EQ("Tessa", std::string(m_session.firstName ? m_session.firstName : ""));
    EXPECT_EQ("4711", std::string(m_session.id ? m_session.id : ""));
    ASSERT_NE(nullptr, m_session.sessionToken);
    EXPECT_EQ(m_tenant, m_session.orgName);
    EXPECT_STREQ(kClientId, m_session.clientId);

    const auto requests = m_server.Requests();
    // ASSERT rather than EXPECT, so the test stops before requests[0] to requests[4] are indexed
    // when fewer requests were recorded.
    ASSERT_GE(requests.size(), 5u);
    // The signing certificate comes first, so the signed session answer can be checked.
    EXPECT_EQ("/SAAS/API/1.0/REST/auth/cert", requests[0].path);
    const RecordedRequest& page = requests[1];
    EXPECT_EQ(kLoginPage, page.path);
    EXPECT_EQ("GET", page.method);
    // The dest value is the landing path without its leading /SAAS segment.
    EXPECT_EQ("dest=/API/1.0/REST/auth/login", page.query);
    EXPECT_EQ("text/html", page.Header("Accept"));
    const RecordedRequest& idp = requests[2];
    EXPECT_EQ("POST", idp.method);
    ASSERT_FALSE(idp.Form().empty());
    // The client field must come first in the form, not merely be present, so index 0 is checked.
    EXPECT_EQ("client", idp.Form()[0].first);
    EXPECT_EQ(kClientId, idp.Form()[0].second);
    EXPECT_FALSE(idp.FormValue("SAMLRequest").empty());
    EXPECT_EQ("application/json", idp.Header("Accept"));
    const RecordedRequest& assertion = requests[3];
    EXPECT_EQ("POST", assertion.method);
    // Cookies set by earlier answers must come back on later requests: DZLOGIN on the assertion
    // post and DZSESSION on the landing.
    EXPECT_FALSE(assertion.Cookie("DZLOGIN").empty());
    const RecordedRequest& landing = requests[4];
    EXPECT_EQ(kLoginLanding, landing.path);
    EXPECT_FALSE(landing.Cookie("DZSESSION").empty());
    EXPECT_EQ(200, landing.answerStatus);

    // The session token goes with every later request.
    ROZUserInfo info;
    ROZUserInfo_init(&info);
    // Streaming LastError() adds the library's error text to the failure message.
    EXPECT_EQ(0, ROZGetUserInfo(&m_session, 0, &info)) << LastError();
    EXPECT_EQ("tessa", std::string(info.username ? info.username : ""));
    EXPECT_EQ(ROZ_PRIVILEGE_USER, info.privilege);
    ROZUserInfo_clear(&info);
    const auto infoRequests = m_server.RequestsTo("/SAAS/API/1.0/REST/user/info");
    // Exactly one request, so the header and query checks are about the call just made.
    ASSERT_EQ(1u, infoRequests.size());
    // The header is the scheme word "ROZ", one space, then the session token returned by sign-in.
    EXPECT_EQ(std::string("ROZ ") + m_session.sessionToken, infoRequests[0].Header("Authorization"));
    EXPECT_EQ("mask_status=false", infoRequests[0].query);
}

TEST_F(SignInTest, UserAndDomainAreEscapedIntoTheQuery)
{
    // Worked example: the user "a b" is escaped as a%20b (space as %20, not +) and the domain
    // "CORP/EU" as CORP%2FEU; both come after dest, user first.
    ASSERT_EQ(0, ROZLoginUserDomain(&m_session, m_tenant.c_str(), nullptr, kClientId, "a b", "CORP/EU")) << LastError();
    const auto pages = m_server.RequestsTo(kLoginPage);
    ASSERT_EQ(1u, pages.size());
    EXPECT_EQ("dest=/API/1.0/REST/auth/login&u=a%20b&domain=CORP%2FEU", pages[0].query);
}

TEST_F(SignInTest, IdentityStageOnAnotherHostStillSignsIn)
{
    Json::Value state;
    state["idp_listener"] = "alt";
    // With idp_listener set to "alt", the identity stage is served on another listener, and
    // sign-in must still follow it there.
    ASSERT_TRUE(m_server.SetState(state));
    SignIn();
    bool sawAlt = false;
    for (const auto& request : m_server.Requests())
        sawAlt = sawAlt || (request.listener == "alt" && request.path == "/SAAS/auth/idp/sso");
    EXPECT_TRUE(sawAlt);
}

TEST_F(SignInTest, NegotiateNotAvailableEndsWithTheStatus)
{
    Json::Value state;
    state["negotiate"] = "unavailable";
    ASSERT_TRUE(m_server.SetState(state));
    // The HTTP status 401 is passed back as the result code; the session gets no token, but the
    // client id given to the call is still stored.
    EXPECT_EQ(401, ROZLogin(&m_session, m_tenant.c_str(), nullptr, kClientId));
    EXPECT_EQ(nullptr, m_session.sessionToken);
    EXPECT_STREQ(kClientId, m_session.clientId);
    // Only a substring is checked, so the error text may carry more around it.
    EXPECT_NE(std::string::npos, LastError().find("Negotiate not available"));
}

TEST_F(SignInTest, AChainThatEndsOnAnotherPageIsABadLanding)
{
    Json::Value state;
    state["negotiate"] = "password-page";
    ASSERT_TRUE(m_server.SetState(state));
    EXPECT_EQ(ROZ_RESULT_BAD_LANDING, ROZLogin(&m_session, m_tenant.c_str(), nullptr, kClientId));
    EXPECT_EQ(nullptr, m_session.sessionToken);
    // The error text names both the expected landing path and the page the chain really ended on.
    EXPECT_EQ("Invalid landing.  Expected [/SAAS/API/1.0/REST/auth/login] but landed on [/SAAS/auth/login]", LastError());
}

TEST_F(SignInTest, SignatureFlagDecidesTheCertificateDownload)
{
    // With the global flag off, sign-in downloads no signing certificate.
    ROZValidateAPISignatures(0);
    SignIn();
    EXPECT_TRUE(m_server.RequestsTo("/SAAS/API/1.0/REST/auth/cert").empty());

    // A session keeps its own flag across the next sign-in's reset.
    ROZValidateAPISignatures(1);
    SignIn();
    EXPECT_TRUE(m_server.RequestsTo("/SAAS/API/1.0/REST/auth/cert").empty());
    // Only the per-session switch turns the download back on; a total of 1 across all three
    // sign-ins shows the first two made none.
    ASSERT_EQ(0, ROZValidateSessionAPISignatures(&m_session, 1));
    SignIn();
    EXPECT_EQ(1u, m_server.RequestsTo("/SAAS/API/1.0/REST/auth/cert").size());
}

TEST_F(SignInTest, DeviceSignInRegistersTheDeviceOnlyAfterSuccess)
{
    ROZDeviceAttribute attribute = {ROZCopyString("isRuderoDesktop"), ROZCopyString("false")};
    ROZUserDevice device;
    ROZUserDevice_init(&device);
    device.deviceId = ROZCopyString("HOST-1");
    device.machineName = ROZCopyString("HOST");
    device.osFamily = ROZCopyString("Windows");
    device.attributes = ROZDeviceAttributePtrArray_append(nullptr, &attribute);
    ROZDeviceAttribute_clear(&attribute);

    // Device sign-in sends one POST to the devices path with a JSON body whose
    // extendedAttributeMap carries the attribute; no version is set yet, so no If-None-Match goes
    // out.
    ASSERT_EQ(0, ROZLoginDevice(&m_session, &device, m_tenant.c_str(), nullptr, kClientId)) << LastError();
    const auto registrations = m_server.RequestsTo("/SAAS/API/1.0/REST/user/devices");
    ASSERT_EQ(1u, registrations.size());
    EXPECT_EQ("POST", registrations[0].method);
    EXPECT_EQ("application/json; charset=utf-8", registrations[0].Header("Content-Type"));
    EXPECT_EQ("false", registrations[0].BodyJson()["extendedAttributeMap"]["isRuderoDesktop"].asString());
    EXPECT_FALSE(registrations[0].HasHeader("If-None-Match"));

    // A known version goes out as If-None-Match and comes back as 304.
    device.version = ROZCopyString("\"v7\"");
    EXPECT_EQ(0, ROZRegisterDevice(&m_session, &device)) << LastError();
    // The first call with the version answers 0 and the repeat answers 304, so a 304 is passed
    // back as the result code.
    EXPECT_EQ(304, ROZRegisterDevice(&m_session, &device));
    EXPECT_EQ("\"v7\"", m_server.RequestsTo("/SAAS/API/1.0/REST/user/devices").back().Header("If-None-Match"));

    Json::Value state;
    state["negotiate"] = "unavailable";
    ASSERT_TRUE(m_server.SetState(state));
    const size_t before = m_server.RequestsTo("/SAAS/API/1.0/REST/user/devices").size();
    EXPECT_EQ(401, ROZLoginDevice(&m_session, &device, m_tenant.c_str(), nullptr, kClientId));
    // The count is unchanged after the 401, so no registration is sent when sign-in fails.
    EXPECT_EQ(before, m_server.RequestsTo("/SAAS/API/1.0/REST/user/devices").size());
    ROZUserDevice_clear(&device);
}

// Adds a token structure and the client id and secret the server expects, read from its defaults.
class OAuth2Test : public ApiServerTest {
protected:
    void SetUp() override
    {
        // The base SetUp runs first, because the server defaults are read from m_server
        // afterwards.
        ApiServerTest::SetUp();
        HLVOAuth2AccessToken_init(&m_token);
        m_clientId = m_server.Default("client_id");
        m_secret = m_server.Default("client_secret");
    }
    void TearDown() override
    {
        // The token is released before the base TearDown, the reverse of SetUp.
        HLVOAuth2AccessToken_clear(&m_token);
        ApiServerTest::TearDown();
    }
    void GetToken()
    {
        // An ASSERT inside a void helper only leaves the helper; the calling test goes on even
        // when no token was obtained.
        ASSERT_EQ(0, ROZGetOAuth2AccessTokenByAuthorizationCode(&m_token, m_tenant.c_str(),
                         m_server.Default("auth_code").c_str(), m_clientId.c_str(), m_secret.c_str()));
    }

    HLVOAuth2AccessToken m_token = {};
    std::string m_clientId;
    std::string m_secret;
};

TEST_F(OAuth2Test, AuthorizationCodeGivesATokenOfTheTenant)
{
    GetToken();
    ASSERT_NE(nullptr, m_token.access_token);
    ASSERT_NE(nullptr, m_token.refresh_token);
    EXPECT_EQ(m_tenant, m_token.tenant);
    EXPECT_EQ(3600, m_token.expires_in);
    EXPECT_EQ(2592000, m_token.refresh_token_expires_in);
    EXPECT_NE(0, m_token.accessReceivedAt);
    // Worked example: with expires_in 3600, at least 3590 seconds must remain, allowing up to ten
    // seconds between receipt and this check.
    EXPECT_GE(HLVOAuth2AccessTokenExpiresIn(&m_token), 3590);

    const auto requests = m_server.RequestsTo(kTokenPath);
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("POST", requests[0].method);
    // The redirect URI is form-escaped: ":" becomes %3A and "/" becomes %2F.
    EXPECT_NE(std::string::npos, requests[0].body.find("redirect_uri=vorederaru%3A%2F%2Foauth2"));
    // Position 0 means the body starts with the grant type and then the code.
    EXPECT_EQ(0u, requests[0].body.find("grant_type=authorization_code&code="));
    // The client id and secret travel in a Basic Authorization header, not in the form body.
    EXPECT_EQ(0u, requests[0].Header("Authorization").find("Basic "));

    // An unknown code gets the server's status 400 back and leaves no access token in m_token.
    EXPECT_EQ(400, ROZGetOAuth2AccessTokenByAuthorizationCode(&m_token, m_tenant.c_str(), "no-such-code",
                       m_clientId.c_str(), m_secret.c_str()));
    EXPECT_EQ(nullptr, m_token.access_token);
    // A null code fails with -1, a result distinct from any HTTP status.
    EXPECT_EQ(-1, ROZGetOAuth2AccessTokenByAuthorizationCode(&m_token, m_tenant.c_str(), nullptr, m_clientId.c_str(),
                      m_secret.c_str()));
}

// A token answer must carry the access token that later requests present;
// without one it is a failure, whatever else it holds.
TEST_F(OAuth2Test, ATokenAnswerWithoutAnAccessTokenIsNoToken)
{
    // Three answers without a usable access token: the field is missing, empty, or null.
    const char* const kAnswers[] = {
        R"({"token_type":"Bearer","expires_in":3600,"refresh_token":"r-1"})",
        R"({"access_token":"","token_type":"Bearer","expires_in":3600,"refresh_token":"r-1"})",
        R"({"access_token":null,"refresh_token":"r-1"})",
    };
    // A real token first, so the refresh half of each pass has a valid refresh token to send.
    GetToken();
    for (const char* answer : kAnswers) {
        SCOPED_TRACE(answer);
        // Times(2) makes the scripted answer serve both the code exchange and the refresh of the
        // same pass.
        ASSERT_TRUE(m_server.Script(qzdcom::testing::Answer("POST", kTokenPath).Times(2).Body(answer)));
        // A fresh token in every pass, cleared at its end, so no pass sees what an earlier one
        // left.
        HLVOAuth2AccessToken token = {};
        EXPECT_EQ(-1, ROZGetOAuth2AccessTokenByAuthorizationCode(&token, m_tenant.c_str(),
                          m_server.Default("auth_code").c_str(), m_clientId.c_str(), m_secret.c_str()));
        EXPECT_EQ(nullptr, token.access_token);
        HLVOAuth2AccessToken_clear(&token);
        HLVOAuth2AccessToken refreshed = {};
        refreshed.refresh_token = ROZCopyString(m_token.refresh_token);
        // The refresh call takes no tenant argument, so the tenant has to be in the token.
        refreshed.tenant = ROZCopyString(m_tenant.c_str());
        EXPECT_EQ(-1, ROZRefreshOAuth2AccessToken(&refreshed, m_clientId.c_str(), m_secret.c_str()));
        EXPECT_EQ(nullptr, refreshed.access_token);
        HLVOAuth2AccessToken_clear(&refreshed);
    }
}

TEST_F(OAuth2Test, AccessTokenSignsInWithAndWithoutDevice)
{
    GetToken();
    ROZUserDevice device;
    ROZUserDevice_init(&device);
    device.deviceId = ROZCopyString("HOST-2");
    // The device form of the token sign-in posts the device id in a JSON body and shows the access
    // token as a Bearer credential.
    ASSERT_EQ(0, ROZLoginOAuth2AccessTokenDevice(&m_session, &m_token, &device, "helper")) << LastError();
    EXPECT_NE(nullptr, m_session.sessionToken);
    EXPECT_EQ(m_tenant, m_session.orgName);
    auto sessions = m_server.RequestsTo("/SAAS/API/1.0/REST/oauth2/session");
    ASSERT_EQ(1u, sessions.size());
    EXPECT_EQ("POST", sessions[0].method);
    EXPECT_EQ(std::string("Bearer ") + m_token.access_token, sessions[0].Header("Authorization"));
    EXPECT_EQ("HOST-2", sessions[0].BodyJson()["deviceId"].asString());
    ROZUserDevice_clear(&device);

    ASSERT_EQ(0, ROZLoginOAuth2AccessToken(&m_session, &m_token, "helper")) << LastError();
    sessions = m_server.RequestsTo("/SAAS/API/1.0/REST/oauth2/session");
    ASSERT_EQ(2u, sessions.size());
    // Without a device, the same session path is called with GET instead of POST.
    EXPECT_EQ("GET", sessions[1].method);
}

TEST_F(OAuth2Test, ExpiredTokensFailWithoutARequest)
{
    GetToken();
    const size_t before = m_server.Requests().size();
    // Receipt times are in milliseconds; with expires_in 3600, a receipt 3601 seconds ago leaves
    // the token one second overdue.
    m_token.accessReceivedAt = ROZGetMilliTime() - 3601 * 1000LL;
    EXPECT_EQ(ROZ_RESULT_ACCESS_TOKEN_EXPIRED, ROZLoginOAuth2AccessToken(&m_session, &m_token, "helper"));
    char* config = nullptr;
    EXPECT_EQ(ROZ_RESULT_ACCESS_TOKEN_EXPIRED, ROZGetOAuth2Config(&m_token, &config));
    // Likewise, the refresh token is set one second past its lifetime of 2592000 seconds.
    m_token.refreshReceivedAt = ROZGetMilliTime() - (2592000LL + 1) * 1000LL;
    EXPECT_EQ(ROZ_RESULT_REFRESH_TOKEN_EXPIRED, ROZRefreshOAuth2AccessToken(&m_token, m_clientId.c_str(), m_secret.c_str()));
    // None of the three calls reached the server, so both expiry cases are caught before sending.
    EXPECT_EQ(before, m_server.Requests().size());

    // Without a receipt time the lifetime is unknown, not expired.
    m_token.refreshReceivedAt = 0;
    EXPECT_EQ(0, ROZRefreshOAuth2AccessToken(&m_token, m_clientId.c_str(), m_secret.c_str())) << LastError();
    // Exactly one request: the refresh went out.
    EXPECT_EQ(before + 1, m_server.Requests().size());
}

TEST_F(OAuth2Test, RefreshKeepsTheRefreshTokenTheAnswerDoesNotReplace)
{
    GetToken();
    const std::string oldAccess = m_token.access_token;
    const std::string oldRefresh = m_token.refresh_token;
    // The receipt time is moved back 5000 ms, so resetting it to the current time would show as a
    // changed value.
    m_token.refreshReceivedAt -= 5000;
    const int64_t refreshReceived = m_token.refreshReceivedAt;
    Json::Value answer;
    answer["access_token"] = m_server.Default("access_token");
    answer["token_type"] = "Bearer";
    answer["expires_in"] = 600;
    answer["scope"] = "user";
    // The scripted answer has no refresh_token field, so the old refresh token, its lifetime and
    // its receipt time must stay.
    ASSERT_TRUE(m_server.Script(Answer("POST", kTokenPath).JsonBody(answer)));
    ASSERT_EQ(0, ROZRefreshOAuth2AccessToken(&m_token, m_clientId.c_str(), m_secret.c_str())) << LastError();
    EXPECT_EQ(m_server.Default("access_token"), m_token.access_token);
    EXPECT_EQ(600, m_token.expires_in);
    EXPECT_EQ(oldRefresh, m_token.refresh_token);
    EXPECT_EQ(2592000, m_token.refresh_token_expires_in);
    EXPECT_EQ(refreshReceived, m_token.refreshReceivedAt);
    EXPECT_EQ(m_tenant, m_token.tenant);
    const auto requests = m_server.RequestsTo(kTokenPath);
    // The refresh request sends grant type, old refresh token and scope as form fields.
    EXPECT_EQ("refresh_token", requests.back().FormValue("grant_type"));
    EXPECT_EQ(oldRefresh, requests.back().FormValue("refresh_token"));
    EXPECT_EQ("user", requests.back().FormValue("scope"));

    // A rotated refresh token replaces the old one with its own lifetime.
    Json::Value rotate;
    rotate["rotate_refresh_tokens"] = true;
    ASSERT_TRUE(m_server.SetState(rotate));
    // With rotation on, the answer brings a new refresh token, and its receipt time moves forward.
    ASSERT_EQ(0, ROZRefreshOAuth2AccessToken(&m_token, m_clientId.c_str(), m_secret.c_str())) << LastError();
    EXPECT_NE(oldRefresh, m_token.refresh_token);
    EXPECT_GT(m_token.refreshReceivedAt, refreshReceived);

    HLVOAuth2AccessToken credentials;
    HLVOAuth2AccessToken_init(&credentials);
    // The client-credentials grant returns no refresh token but keeps the requested scope "admin".
    ASSERT_EQ(0, ROZGetOAuth2AccessTokenByClientCredentials(&credentials, m_tenant.c_str(), m_clientId.c_str(),
                     m_secret.c_str(), "admin"));
    EXPECT_EQ(nullptr, credentials.refresh_token);
    EXPECT_EQ("admin", std::string(credentials.scope ? credentials.scope : ""));
    HLVOAuth2AccessToken_clear(&credentials);
}

TEST_F(OAuth2Test, BearerCallsPresentTheAccessToken)
{
    GetToken();
    char* config = nullptr;
    ASSERT_EQ(0, ROZGetOAuth2Config(&m_token, &config));
    EXPECT_NE(std::string::npos, Take(config).find("accessTokenTTL"));
    // An empty JSON object is a valid change; the recorded method shows it is sent as PUT.
    EXPECT_EQ(0, ROZModifyOAuth2Config(&m_token, "{}"));
    EXPECT_EQ("PUT", m_server.RequestsTo("/SAAS/API/1.0/REST/oauth2/config").back().method);
    EXPECT_EQ(0, ROZVerifyOAuth2LightweightToken(&m_token, "light/weight"));
    // The token given to the call is escaped as one path segment, "/" becoming %2F.
    EXPECT_EQ(1u, m_server.RequestsTo("/SAAS/API/1.0/REST/oauth2/validate/light%2Fweight").size());
    char* saml = nullptr;
    ASSERT_EQ(0, ROZGetSamlByOAuth2AccessToken(&m_token, "app-9", &saml));
    EXPECT_EQ("<saml:Assertion ID=\"app-9\"/>", Take(saml));

    ROZFree(m_token.access_token);
    m_token.access_token = ROZCopyString("not-a-token");
    // An access token the server does not know gets 401 passed back.
    EXPECT_EQ(401, ROZGetOAuth2Config(&m_token, &config));
}

TEST_F(OAuth2Test, ActivationCodeNamesTheServerToActivateAt)
{
    HLVOAuth2ClientActivationDetails details;
    HLVOAuth2ClientActivationDetails_init(&details);
    // The activation code taken from the server defaults yields the same client id and secret that
    // OAuth2Test reads from those defaults.
    ASSERT_EQ(0, ROZActivateOAuth2Client(m_server.Default("activation_code").c_str(), &details));
    EXPECT_EQ(m_clientId, details.client_id);
    EXPECT_EQ(m_secret, details.client_secret);
    const auto requests = m_server.RequestsTo("/SAAS/API/1.0/REST/oauth2/activate");
    ASSERT_EQ(1u, requests.size());
    // The code is sent as the raw request body.
    EXPECT_EQ(m_server.Default("activation_code"), requests[0].body);
    HLVOAuth2ClientActivationDetails_clear(&details);

    const size_t before = m_server.Requests().size();
    EXPECT_EQ(-1, ROZActivateOAuth2Client("bm90IGpzb24=", &details));
    EXPECT_EQ(-1, ROZActivateOAuth2Client("%%%", &details));
    // Neither malformed code produced a request, so activation codes are checked before anything
    // is sent.
    EXPECT_EQ(before, m_server.Requests().size());
}

// The signing certificate may come as PEM text or as DER bytes, which hold
// zero bytes; either way the signed answers of the session verify.
TEST_F(SignInTest, SigningCertificatesLoadInPemAndDerForm)
{
    // SetState in every pass switches the form in which the server delivers the signing
    // certificate before that pass's sign-in.
    for (const char* format : {"pem", "der"}) {
        SCOPED_TRACE(format);
        Json::Value state;
        state["signing_certificate_format"] = format;
        ASSERT_TRUE(m_server.SetState(state));
        SignIn();
        ROZUserInfo info;
        ROZUserInfo_init(&info);
        // A signed user-info answer that passes verification shows the certificate loaded in the
        // current form.
        EXPECT_EQ(0, ROZGetUserInfo(&m_session, 0, &info)) << LastError();
        EXPECT_STREQ("tessa", info.username);
        ROZUserInfo_clear(&info);
    }
}

// A landing answer without a session token is no sign-in, whatever its status.
TEST_F(SignInTest, ALandingAnswerWithoutSessionTokenFailsTheSignIn)
{
    struct Case {
        const char* name;
        const char* body;
    };
    // Landing bodies that each lack a usable token: not JSON, no token field, an empty token, a
    // token that is a number.
    const Case kCases[] = {
        {"not JSON", "<html><body>Welcome</body></html>"},
        {"JSON without token", "{\"id\":\"4711\",\"firstName\":\"Tessa\"}"},
        {"empty token", "{\"id\":\"4711\",\"sessionToken\":\"\"}"},
        {"token not a text", "{\"id\":\"4711\",\"sessionToken\":12}"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_server.Script(Answer("GET", kLoginLanding).Body(c.body)));
        // Each case fails with -1; token, id and first name stay null, while orgName and transport
        // set earlier in the sign-in remain.
        EXPECT_EQ(-1, ROZLogin(&m_session, m_tenant.c_str(), nullptr, kClientId));
        EXPECT_EQ(nullptr, m_session.sessionToken);
        EXPECT_EQ(nullptr, m_session.id);
        EXPECT_EQ(nullptr, m_session.firstName);
        EXPECT_EQ(m_tenant, m_session.orgName);
        EXPECT_NE(nullptr, m_session.transport);
        // A count of 1 in every pass relies on the Reset at the end of the loop starting the next
        // pass afresh.
        EXPECT_EQ(1u, m_server.RequestsTo(kLoginLanding).size());
        ASSERT_TRUE(m_server.Reset());
    }
}

TEST_F(SignInTest, ServiceInformationAndCertificateNeedNoSession)
{
    ROZServiceInfo info;
    ROZServiceInfo_init(&info);
    // Only a tenant is needed, with no session.
    ASSERT_EQ(0, ROZGetServiceInfo(m_tenant.c_str(), &info));
    EXPECT_STREQ("2.9.1.0", info.buildVersion);
    EXPECT_NE(nullptr, info.serverTime);
    EXPECT_EQ(0, info.readOnly);
    ROZServiceInfo_clear(&info);
    char* pem = nullptr;
    ASSERT_EQ(0, ROZGetCert(m_tenant.c_str(), &pem));
    // Position 0 means the certificate text starts with the PEM header.
    EXPECT_EQ(0u, Take(pem).find("-----BEGIN CERTIFICATE-----"));
    // A null tenant fails with -1.
    EXPECT_EQ(-1, ROZGetServiceInfo(nullptr, &info));
}

TEST_F(SignInTest, TheLibraryWorksAgainAfterItsFinalCleanup)
{
    SignIn();
    // The session is cleared before the library's final cleanup.
    ROZUserSession_clear(&m_session);
    ASSERT_EQ(0, HLVAPICleanup());
    // A second cleanup also answers 0.
    EXPECT_EQ(0, HLVAPICleanup());
    EXPECT_EQ(1, HLVAPIInitialize());
    // The defaults went with the cleanup.
    UseListener("main");
    SignIn();
    ROZServiceInfo info;
    ROZServiceInfo_init(&info);
    EXPECT_EQ(0, ROZGetServiceInfo(m_tenant.c_str(), &info));
    ROZServiceInfo_clear(&info);
}

TEST_F(SignInTest, SavedSessionsRestoreAndStillWork)
{
    SignIn();
    const std::string saved = Take(ROZSerializeUserSession(&m_session));
    EXPECT_NE(std::string::npos, saved.find("\"sessionToken\":\""));
    EXPECT_NE(std::string::npos, saved.find("\"clientId\":\"client-1\""));
    ROZUserSession restored;
    ROZUserSession_init(&restored);
    ASSERT_EQ(0, ROZDeserializeUserSession(saved.c_str(), &restored));
    EXPECT_STREQ(m_session.sessionToken, restored.sessionToken);
    EXPECT_STREQ(m_session.orgName, restored.orgName);
    // The certificate download of the restore already carries the session token.
    EXPECT_EQ(std::string("ROZ ") + restored.sessionToken,
        m_server.RequestsTo("/SAAS/API/1.0/REST/auth/cert").back().Header("Authorization"));
    // Starting at -7 ensures that a call leaving the status untouched cannot pass as active.
    int32_t status = -7;
    EXPECT_EQ(0, ROZGetDeviceStatus(&restored, &status));
    EXPECT_EQ(ROZ_DEVICE_ACTIVE, status);
    ROZUserSession_clear(&restored);
}

}
