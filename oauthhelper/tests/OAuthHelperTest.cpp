/*
 * Tests the sign-in helper. Two table tests drive RedirectFromArguments and
 * RazozevSSLErrorCallback directly, the latter with captured log text. HelperProgramTest starts
 * the built helper executable against a reference server and observes it only from outside:
 * through its exit code, its new log files, the two named events the tray client waits on, and the
 * credentials left in the configuration. The cases cover command lines without the redirect,
 * redirects that cannot finish a sign-in, and activation codes that name a server other than the
 * configured one.
 */
#include "oauthhelper/OAuthHelper.h"

#include "common/Config.h"
#include "common/ConfigStoreRegistry.h"
#include "common/Path.h"
#include "common/Registry.h"
#include "common/StringUtil.h"
#include "common/base/UniqueResource.h"
#include "common/testing/ChildProgram.h"
#include "common/testing/LogCapture.h"
#include "common/testing/NewLogFiles.h"
#include "common/testing/ProductKeySnapshot.h"
#include "common/testing/ReferenceServer.h"
#include "common/testing/TrustedTestCa.h"
#include "session/RazozevClient.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

using qzdcom::StringUtil;
using qzdcom::UniqueHandle;

TEST(OAuthHelper, RedirectComesFromTheOneArgumentOfTheCommandLine)
{
    struct Case {
        const wchar_t* arguments;
        const wchar_t* redirect;
    };
    // In the third case the literal holds two backslashes before the closing quote, which the
    // parsing rules halve to one; the fourth keeps a space inside the quotes as part of the one
    // argument.
    const Case kCases[] = {
        {L"\"vorederaru://oauth2?code=a&state=b\"", L"vorederaru://oauth2?code=a&state=b"},
        {L"vorederaru://oauth2?code=a&state=b", L"vorederaru://oauth2?code=a&state=b"},
        {L"\"vorederaru://oauth2?state=ends\\\\\"", L"vorederaru://oauth2?state=ends\\"},
        {L"\"vorederaru://oauth2?code=a b&state=c\"", L"vorederaru://oauth2?code=a b&state=c"},
        // Not one argument: only one pair of enclosing quotes goes.
        {L"\"vorederaru://oauth2?code=a\" \"b\"", L"vorederaru://oauth2?code=a\" \"b"},
        {L"", L""},
    };
    for (const auto& c : kCases) {
        // Each case's arguments label any failure it produces.
        SCOPED_TRACE(StringUtil::WideToUtf8(c.arguments));
        EXPECT_EQ(c.redirect, oauthhelper::RedirectFromArguments(c.arguments));
    }
}

// The cases follow the callback's checks in their order, and each expects both the return value
// and the log line of the check that decided it.
TEST(OAuthHelper, CertificateErrorsAreAcceptedOnlyForTheSavedCertificate)
{
    qzdcom::testing::LogCapture log;
    auto config = qzdcom::Config::CreateInMemory();
    char pem[] = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    HLVSSLErrorInfo info = {};
    info.pem = pem;
    // Zero-initialized, so its pem is null and it fails the same check as a null info.
    HLVSSLErrorInfo noPem = {};
    struct Case {
        const char* name;
        const HLVSSLErrorInfo* info;
        bool withConfig;
        const wchar_t* saved;
        int accepted;
        const wchar_t* logged;
    };
    const Case kCases[] = {
        {"no configuration", &info, false, L"", 0, L"No config for SSL error handling\n"},
        {"no error information", nullptr, true, L"", 0, L"No error info for SSL error handling\n"},
        {"no certificate", &noPem, true, L"", 0, L"No error info for SSL error handling\n"},
        {"nothing saved", &info, true, L"", 0, L"No saved PEM for this server\n"},
        {"another certificate saved", &info, true, L"-----BEGIN CERTIFICATE-----\nMIIC\n-----END CERTIFICATE-----\n", 0,
            L"PEM for this server does not matched saved PEM\n"},
        {"this certificate saved", &info, true, L"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n", 1,
            L"PEM for this server matches saved PEM\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // One configuration is shared by all cases, so each case sets the saved PEM itself; an
        // empty value gives the "nothing saved" path.
        config->SetString(qzdcom::CONFIG_SERVER_PEM, c.saved);
        // Cleared so the search below sees only this case's log lines.
        log.Clear();
        EXPECT_EQ(c.accepted, oauthhelper::RazozevSSLErrorCallback(c.info, c.withConfig ? config.get() : nullptr));
        // find rather than equality, since the callback may log more than the one expected line,
        // such as the trace output of a mismatch.
        EXPECT_NE(std::wstring::npos, log.text().find(c.logged)) << StringUtil::WideToUtf8(log.text());
    }
}

// The helper program itself against the reference server, with the
// product's real settings of the prefix put aside.
class HelperProgramTest : public ::testing::Test {
protected:
    // The helper creates its own configuration; these tests rely on it reading the server URL set
    // here and on m_config seeing what it stores.
    void SetUp() override
    {
        ASSERT_TRUE(m_server.ready());
        ASSERT_TRUE(m_ca.trusted());
        m_config->SetString(qzdcom::CONFIG_SERVER_URL, StringUtil::Utf8ToWide(m_server.Url("main")));
        qzdcom::Registry(HKEY_CURRENT_USER, qzdcom::kProductKeyPath).SetDword(L"LogLevel", 5);
        m_config->SetDword(qzdcom::CONFIG_RAZOZEV_CLIENT_API_LOGGING, 1);
    }

    // Runs the helper with the arguments; its exit code.
    DWORD RunHelper(const std::wstring& arguments)
    {
        std::wstring bin;
        qzdcom::Path::GetModulePath(nullptr, &bin);
        // The helper executable is sought beside the test binary: the module path cut at its last
        // backslash.
        bin = bin.substr(0, bin.rfind(L'\\'));
        qzdcom::testing::ChildProgram helper;
        if (!helper.Start(bin + L"\\zov-desktop-oauthhelper.exe", arguments)) {
            ADD_FAILURE() << helper.Error();
            // Cast to DWORD, -1 matches neither exit code, so a failed start also fails the
            // caller's expectation.
            return static_cast<DWORD>(-1);
        }
        // Waits up to 60000 ms for the helper to exit.
        return helper.Wait(60000);
    }

    // 1 success, 0 failure, -1 neither was set.
    int Signalled()
    {
        // A zero timeout only polls. Both events are auto-reset, so a successful wait consumes the
        // signal, and a second call after the same run returns -1.
        if (WaitForSingleObject(m_success.get(), 0) == WAIT_OBJECT_0)
            return 1;
        if (WaitForSingleObject(m_failure.get(), 0) == WAIT_OBJECT_0)
            return 0;
        return -1;
    }

    bool NothingStored()
    {
        // Checks both the plain and the protected values, since the sign-in stores credentials in
        // both.
        return m_config->GetString(qzdcom::CONFIG_OAUTH2_CLIENT_ID).empty()
            && m_config->GetString(qzdcom::CONFIG_OAUTH2_ACCESS_TOKEN).empty()
            && m_config->GetProtectedString(qzdcom::CONFIG_OAUTH2_CLIENT_SECRET).empty()
            && m_config->GetProtectedString(qzdcom::CONFIG_OAUTH2_TOKEN).empty()
            && m_config->GetProtectedString(qzdcom::CONFIG_OAUTH2_REFRESH_TOKEN).empty();
    }

    // A sign-in started as the tray client starts one, its state pending for
    // the user, and followed through the registration page to the redirect
    // the server answers with; empty when a step failed, and `why` then
    // says which, with what the client logged.
    std::wstring PendingRedirect(std::string* why)
    {
        qzdcom::testing::LogCapture log;
        // No certificate callback here, so the request depends on m_ca having made the server's
        // certificate trusted for the current user.
        qzdcom::RazozevClient client(m_config, 0, L"", 0, 0, nullptr, nullptr);
        client.Initialize(true, false);
        const std::shared_ptr<qzdcom::URL> registration = client.BuildRegistrationURL();
        if (!registration) {
            *why = "no registration URL; the client logged:\n" + StringUtil::WideToUtf8(log.text());
            return L"";
        }
        qzdcom::testing::HttpOptions options;
        options.ignoreCertificateErrors = true;
        const std::string url = StringUtil::WideToUtf8(registration->ToString());
        const auto answer = qzdcom::testing::HttpRequest("GET", url, options);
        const size_t at = answer.rawHeaders.find("Location: ");
        if (at == std::string::npos) {
            *why = "the registration page answered " + std::to_string(answer.status) + " (WinHTTP error "
                + std::to_string(answer.error) + ", failed handshakes " + m_server.FailedConnections().toStyledString()
                + "):\n" + answer.rawHeaders + answer.body;
            return L"";
        }
        const size_t end = answer.rawHeaders.find("\r\n", at);
        return StringUtil::Utf8ToWide(answer.rawHeaders.substr(at + 10, end - at - 10));
    }

    // Members are built in declaration order, so m_server exists before m_ca reads its "ca" file.
    qzdcom::testing::ReferenceServer m_server;
    qzdcom::testing::ProductKeySnapshot m_snapshot;
    qzdcom::testing::TrustedTestCa m_ca{StringUtil::Utf8ToWide(m_server.File("ca")), CERT_SYSTEM_STORE_CURRENT_USER};
    std::shared_ptr<qzdcom::Config> m_config = qzdcom::Config::Create();
    // As the tray client's main loop makes them.
    UniqueHandle m_success{CreateEventW(nullptr, FALSE, FALSE, L"Local\\VezZovDskOa2Success")};
    UniqueHandle m_failure{CreateEventW(nullptr, FALSE, FALSE, L"Local\\VezZovDskOa2Fail")};
};

TEST_F(HelperProgramTest, CommandLinesWithoutTheRedirectEndWithExitCodeOne)
{
    // None of these holds the scheme text, so each must exit with 1 before any session exists.
    for (const wchar_t* arguments : {L"", L"garbage --and more", L"\"https://127.0.0.1/?code=x&state=y\""}) {
        SCOPED_TRACE(StringUtil::WideToUtf8(arguments));
        qzdcom::testing::NewLogFiles logs(L"oauthhelper");
        EXPECT_EQ(static_cast<DWORD>(oauthhelper::kExitInvalidCommandLine), RunHelper(arguments));
        EXPECT_NE(std::wstring::npos, logs.Text().find(L"Invalid command line"));
        // -1 means the helper set neither event.
        EXPECT_EQ(-1, Signalled());
        EXPECT_TRUE(NothingStored());
    }
}

TEST_F(HelperProgramTest, RedirectsThatFinishNothingSetTheFailureEvent)
{
    // The server would redeem this code: what stops the sign-in is the
    // redirect, not the server.
    const std::string code = m_server.Default("auth_code");
    const std::string activation = m_server.Default("activation_code");
    struct Case {
        const char* name;
        std::wstring redirect;
    };
    const Case kCases[] = {
        {"an error redirect", L"vorederaru://oauth2?error=access_denied&error_description=The%20user%20cancelled"},
        {"no sign-in pending",
            StringUtil::Utf8ToWide("vorederaru://oauth2?code=" + code + "&activation_code=" + activation
                + "&state=0123456789abcdef0123456789abcdef")},
        {"no query", L"vorederaru://oauth2"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        qzdcom::testing::NewLogFiles logs(L"oauthhelper");
        // QuoteArgument makes the redirect one argument. The exit code is kExitDone even though
        // the sign-in fails, and the outcome shows only in the failure event.
        EXPECT_EQ(static_cast<DWORD>(oauthhelper::kExitDone), RunHelper(StringUtil::QuoteArgument(c.redirect)));
        EXPECT_EQ(0, Signalled());
        EXPECT_TRUE(NothingStored());
        const std::wstring text = logs.Text();
        // The log shows the quoted command line cut before its query.
        EXPECT_NE(std::wstring::npos, text.find(L"Command line: \"vorederaru://oauth2")) << StringUtil::WideToUtf8(text);
        EXPECT_NE(std::wstring::npos, text.find(L"Finishing OAuth2 login in new helper process"));
        // Neither the code, the activation code nor the state may reach the helper's log.
        for (const std::string& secret : {code, activation, std::string("0123456789abcdef0123456789abcdef")}) {
            SCOPED_TRACE(secret);
            EXPECT_EQ(std::wstring::npos, text.find(StringUtil::Utf8ToWide(secret)));
        }
    }
}

// The activation code names the server the client is activated at, and
// the helper takes only codes naming the configured one. Each code below
// comes with a genuine code and pending state, and the other server would
// take its one-time token: only the helper's reading of the code stands in
// the way.
TEST_F(HelperProgramTest, ActivationCodesNamingAnotherServerReachNoServer)
{
    const std::string main = m_server.Url("main");
    const std::string alt = m_server.Url("alt");
    const std::string altAuthority = alt.substr(alt.find("://") + 3);
    struct Case {
        const char* name;
        std::string activation;
        bool signsIn;
    };
    const Case kCases[] = {
        {"another server", "{\"ota\":\"{ota}\",\"url\":\"" + alt + "/\"}", false},
        {"the configured server's host and port as user information",
            "{\"ota\":\"{ota}\",\"url\":\"" + main + "@" + altAuthority + "/\"}", false},
        {"url given twice", "{\"ota\":\"{ota}\",\"url\":\"" + alt + "/\",\"url\":\"" + main + "/\"}", false},
        {"url given in two letter cases",
            "{\"ota\":\"{ota}\",\"URL\":\"" + alt + "/\",\"url\":\"" + main + "/\"}", false},
        {"another member given twice",
            "{\"ota\":\"{ota}\",\"url\":\"" + main + "/\",\"Ota\":\"{ota}\"}", false},
        {"the configured server", "{\"ota\":\"{ota}\",\"url\":\"" + main + "/\"}", true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh server state that carries its own activation text.
        m_server.Reset();
        Json::Value state;
        state["activation_text"] = c.activation;
        ASSERT_TRUE(m_server.SetState(state));
        std::string why;
        // Started as the tray client starts a sign-in, so the redirect's state is pending when the
        // helper runs.
        const std::wstring redirect = PendingRedirect(&why);
        // Position 0 means the redirect begins with the scheme and a code; anything else stops
        // this case.
        ASSERT_EQ(0u, redirect.find(L"vorederaru://oauth2?code=")) << StringUtil::WideToUtf8(redirect) << why;
        EXPECT_EQ(static_cast<DWORD>(oauthhelper::kExitDone), RunHelper(StringUtil::QuoteArgument(redirect)));
        EXPECT_EQ(c.signsIn ? 1 : 0, Signalled());
        EXPECT_EQ(!c.signsIn, NothingStored());
        size_t toAlt = 0;
        for (const auto& request : m_server.Requests())
            toAlt += request.listener == "alt" ? 1 : 0;
        EXPECT_EQ(0u, toAlt);
        // The activate endpoint is reached once when the sign-in goes through, and never
        // otherwise.
        EXPECT_EQ(c.signsIn ? 1u : 0u, m_server.RequestsTo("/SAAS/API/1.0/REST/oauth2/activate").size());
        // Clearing what a successful case stored keeps NothingStored meaningful for the next case.
        for (const auto key : {qzdcom::CONFIG_OAUTH2_CLIENT_ID, qzdcom::CONFIG_OAUTH2_ACCESS_TOKEN})
            m_config->SetString(key, L"");
        for (const auto key : {qzdcom::CONFIG_OAUTH2_CLIENT_SECRET, qzdcom::CONFIG_OAUTH2_TOKEN,
                 qzdcom::CONFIG_OAUTH2_REFRESH_TOKEN})
            m_config->SetProtectedString(key, L"");
    }
}

} // namespace
