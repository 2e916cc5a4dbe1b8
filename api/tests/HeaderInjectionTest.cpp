/*
 * Checks that control characters never reach a request's header lines. Tokens and entity tags a
 * server sends with such characters are refused rather than stored. Caller values holding them
 * fail with -1 before any request goes out. After each case, ExpectNothingInjected scans every
 * recorded request's header names and values for the injected name, and the reference server is
 * reset so the next suffix starts clean.
 */
#include "api/tests/ApiServerFixture.h"

#include <cstdio>
#include <string>

namespace {

using qzdcom::testing::Answer;

// Path of the launcher list, used to pick its requests out of those the server recorded.
const char kLauncherPath[] = "/SAAS/API/1.0/REST/user/resources/launcher";
// Header name each bad value tries to smuggle in; searched for in names and values alike.
const char kInjected[] = "X-Injected";

// What a hostile or broken server, or a careless caller, could try to add
// to the library's requests through a value that ends up in a header line.
const char* const kLineBreaks[] = {
    "\r\nX-Injected: yes",
    "\nX-Injected: yes",
    "\r\n X-Injected: yes",
    "\x01",
};

std::string JsonEscaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        char escaped[8];
        if (static_cast<unsigned char>(c) < 0x20) {
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

class HeaderInjectionTest : public ApiServerTest {
protected:
    // Nothing any request carried holds the injected line.
    void ExpectNothingInjected()
    {
        // Checks every request the server has recorded so far, not only those of the current case.
        for (const auto& request : m_server.Requests()) {
            SCOPED_TRACE(request.path);
            EXPECT_FALSE(request.HasHeader(kInjected));
            for (const auto& header : request.headers)
                EXPECT_EQ(std::string::npos, header.second.find(kInjected)) << header.first;
        }
    }
    // Stores a suffix in the server state for one token kind. Refresh token rotation is turned on
    // so a refresh answer carries a new refresh token.
    void SetTokenSuffix(const char* kind, const char* suffix)
    {
        Json::Value state;
        state["token_suffix"][kind] = suffix;
        state["rotate_refresh_tokens"] = true;
        ASSERT_TRUE(m_server.SetState(state));
    }
    // Asks for VARIDE resources only, sending the given entity tag.
    ROZResultCode Launcher(const char* etag, ROZResourceDetailsArrayContainer* resources)
    {
        const int32_t types[] = {ROZ_RESOURCE_VARIDE};
        return ROZGetLauncherResources(&m_session, 0, types, 1, etag, resources);
    }
};

TEST_F(HeaderInjectionTest, ASessionTokenWithControlCharactersFailsTheSignIn)
{
    for (const char* suffix : kLineBreaks) {
        SCOPED_TRACE(::testing::PrintToString(std::string(suffix)));
        SetTokenSuffix("session", suffix);
        // Sign-in fails, and neither a session token nor an id is stored.
        EXPECT_NE(0, ROZLogin(&m_session, m_tenant.c_str(), nullptr, kClientId));
        EXPECT_EQ(nullptr, m_session.sessionToken);
        EXPECT_EQ(nullptr, m_session.id);
        // The session goes on without a token; the server refuses it.
        ROZUserInfo info;
        ROZUserInfo_init(&info);
        // The 401 shows the call was still sent, without a token, and the server refused it.
        EXPECT_EQ(401, ROZGetUserInfo(&m_session, 0, &info));
        ROZUserInfo_clear(&info);
        ExpectNothingInjected();
        ASSERT_TRUE(m_server.Reset());
    }
}

TEST_F(HeaderInjectionTest, OAuth2TokensWithControlCharactersAreNotStored)
{
    const std::string clientId = m_server.Default("client_id");
    const std::string secret = m_server.Default("client_secret");
    for (const char* suffix : kLineBreaks) {
        SCOPED_TRACE(::testing::PrintToString(std::string(suffix)));
        HLVOAuth2AccessToken token;
        HLVOAuth2AccessToken_init(&token);
        SetTokenSuffix("access", suffix);
        // Client credentials fail, and the token record keeps no access token and no tenant.
        EXPECT_NE(0, ROZGetOAuth2AccessTokenByClientCredentials(&token, m_tenant.c_str(), clientId.c_str(), secret.c_str(), nullptr));
        EXPECT_EQ(nullptr, token.access_token);
        EXPECT_EQ(nullptr, token.tenant);

        // A refresh whose answer carries such a refresh token keeps the token it had.
        SetTokenSuffix("access", "");
        // A clean sign-in by authorization code gives a good pair to refresh.
        ASSERT_EQ(0, ROZGetOAuth2AccessTokenByAuthorizationCode(&token, m_tenant.c_str(),
                         m_server.Default("auth_code").c_str(), clientId.c_str(), secret.c_str()));
        const std::string access = token.access_token;
        const std::string refresh = token.refresh_token;
        SetTokenSuffix("refresh", suffix);
        // The refresh fails and both earlier tokens stay as they were.
        EXPECT_NE(0, ROZRefreshOAuth2AccessToken(&token, clientId.c_str(), secret.c_str()));
        EXPECT_EQ(access, token.access_token);
        EXPECT_EQ(refresh, token.refresh_token);
        HLVOAuth2AccessToken_clear(&token);
        ExpectNothingInjected();
        ASSERT_TRUE(m_server.Reset());
    }
}

TEST_F(HeaderInjectionTest, AnEntityTagWithControlCharactersFailsTheListAndIsNotSentBack)
{
    SignIn();
    // Tab alone and a CR LF tab continuation are refused too.
    for (const char* suffix : {"\x01", "\r\n\tX-Injected: yes", "\t"}) {
        SCOPED_TRACE(::testing::PrintToString(std::string(suffix)));
        Json::Value state;
        state["etag_suffix"] = suffix;
        ASSERT_TRUE(m_server.SetState(state));
        ROZResourceDetailsArrayContainer resources;
        ROZResourceDetailsArrayContainer_init(&resources);
        // The list fails, and no tag or items are kept from the bad answer.
        EXPECT_NE(0, Launcher(nullptr, &resources));
        EXPECT_EQ(nullptr, resources.etag);
        EXPECT_EQ(nullptr, resources.items);
        state["etag_suffix"] = "";
        ASSERT_TRUE(m_server.SetState(state));
        // resources.etag is still null here, so no If-None-Match is sent, showing the bad tag was
        // not kept.
        EXPECT_EQ(0, Launcher(resources.etag, &resources)) << LastError();
        EXPECT_FALSE(m_server.RequestsTo(kLauncherPath).back().HasHeader("If-None-Match"));
        ROZResourceDetailsArrayContainer_clear(&resources);
    }
    ExpectNothingInjected();
}

TEST_F(HeaderInjectionTest, CallerValuesWithControlCharactersFailBeforeAnyRequest)
{
    SignIn();
    // Every call below must fail locally, so the request count must not move.
    const size_t before = m_server.Requests().size();
    for (const char* suffix : kLineBreaks) {
        SCOPED_TRACE(::testing::PrintToString(std::string(suffix)));
        const std::string bad = std::string("v") + suffix;

        ROZResourceDetailsArrayContainer resources;
        ROZResourceDetailsArrayContainer_init(&resources);
        EXPECT_EQ(-1, Launcher(bad.c_str(), &resources));
        ROZResourceDetailsArrayContainer_clear(&resources);

        ROZUserDevice device;
        ROZUserDevice_init(&device);
        device.deviceId = ROZCopyString("d1");
        device.version = ROZCopyString(bad.c_str());
        EXPECT_EQ(-1, ROZRegisterDevice(&m_session, &device));
        ROZUserDevice_clear(&device);

        HLVOAuth2AccessToken token;
        HLVOAuth2AccessToken_init(&token);
        token.tenant = ROZCopyString(m_tenant.c_str());
        token.access_token = ROZCopyString(bad.c_str());
        char* config = nullptr;
        EXPECT_EQ(-1, ROZGetOAuth2Config(&token, &config));
        EXPECT_EQ(nullptr, config);
        HLVOAuth2AccessToken_clear(&token);

        ROZUserSession restored;
        ROZUserSession_init(&restored);
        // A saved session whose token holds the bad value is refused whole; no token is kept and
        // no transport is set.
        const std::string saved = "{\"orgName\":\"" + m_tenant + "\",\"sessionToken\":\"" + JsonEscaped(bad) + "\"}";
        EXPECT_EQ(-1, ROZDeserializeUserSession(saved.c_str(), &restored)) << saved;
        EXPECT_EQ(nullptr, restored.sessionToken);
        EXPECT_EQ(nullptr, restored.transport);
        ROZUserSession_clear(&restored);

        ROZServiceInfo info;
        ROZServiceInfo_init(&info);
        // The tenant name itself carries the suffix.
        EXPECT_EQ(-1, ROZGetServiceInfo((m_tenant + suffix).c_str(), &info));
        ROZServiceInfo_clear(&info);

        // The session's own token is swapped out and put back afterwards, so the fixture later
        // frees its own token and the bad copy is freed here.
        char* own = m_session.sessionToken;
        m_session.sessionToken = ROZCopyString(bad.c_str());
        ROZUserInfo user;
        ROZUserInfo_init(&user);
        EXPECT_EQ(-1, ROZGetUserInfo(&m_session, 0, &user));
        ROZUserInfo_clear(&user);
        ROZFree(m_session.sessionToken);
        m_session.sessionToken = own;
    }
    // No call in the loop reached the server.
    EXPECT_EQ(before, m_server.Requests().size());
}

}
