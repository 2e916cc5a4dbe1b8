/*
 * Unit tests of the request module's helpers, called directly in the razozev namespace without a
 * server: service URL building, form encoding, response header parsing, trace masking, log line
 * capping and settings storage. Tests that change process-wide state such as the default URL, log
 * callback, verbosity or proxy leave it unset at the end.
 */
#include "api/Library.h"
#include "api/Request.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Turns a malloc'd result into a string and frees it; a null result becomes "(null)" so it fails
// any comparison with an expected URL.
std::string take(char* value)
{
    std::string out = value ? value : "(null)";
    std::free(value);
    return out;
}

TEST(ServiceUrl, JoinsTenantDefaultsSegmentsAndQuery)
{
    // A null default restores the built-in domain, so the tenant becomes the first label of
    // kDefaultServiceDomain.
    ASSERT_EQ(0, razozev::ROZSetDefaultURL(nullptr));
    EXPECT_EQ(std::string("https://acme.") + razozev::kDefaultServiceDomain + "/SAAS/API/1.0/REST/x",
        take(razozev::buildServiceUrl("acme", "/SAAS/API/1.0/REST/x", nullptr, nullptr)));
    // Only scheme, host and port of the default are kept. Each segment is percent-encoded, so "a/b
    // c" becomes a%2Fb%20c, joined after the path with slashes, and the query follows a ?.
    ASSERT_EQ(0, razozev::ROZSetDefaultURL("https://dovuzor.example:8443/ignored/path?q=1"));
    const char* const kSegments[] = {"a/b c", "d", nullptr};
    EXPECT_EQ("https://acme.dovuzor.example:8443/SAAS/p/a%2Fb%20c/d?x=1",
        take(razozev::buildServiceUrl("acme", "/SAAS/p", kSegments, "x=1")));
    // A URL with no scheme, or nothing after it, is refused with -1 and the earlier default stays,
    // as the next line shows.
    EXPECT_EQ(-1, razozev::ROZSetDefaultURL("dovuzor.example"));
    EXPECT_EQ(-1, razozev::ROZSetDefaultURL("https://"));
    EXPECT_EQ("https://acme.dovuzor.example:8443/p", take(razozev::buildServiceUrl("acme", "/p", nullptr, nullptr)));
    // The tenant and a dot are put before the host, so tenant 127 and host 0.0.1 give 127.0.0.1.
    ASSERT_EQ(0, razozev::ROZSetDefaultURL("http://0.0.1"));
    EXPECT_EQ("http://127.0.0.1/p", take(razozev::buildServiceUrl("127", "/p", nullptr, nullptr)));
    // A null tenant or a null path gives no URL.
    EXPECT_EQ(nullptr, razozev::buildServiceUrl(nullptr, "/p", nullptr, nullptr));
    EXPECT_EQ(nullptr, razozev::buildServiceUrl("acme", nullptr, nullptr, nullptr));
    razozev::ROZSetDefaultURL(nullptr);
}

TEST(ServiceUrl, FormFieldsJoinWithAmpersands)
{
    // Each call takes the form built so far, null to start, and returns it with one more field;
    // the bool chooses escaping, so dest keeps its slashes while the space in u becomes %20, a
    // null value adds nothing, ints print in decimal and 1 becomes true.
    char* form = razozev::appendFormField(nullptr, "dest", "/API/1.0/REST/auth/login", false);
    form = razozev::appendFormField(form, "u", "a b", true);
    form = razozev::appendFormField(form, "skipped", nullptr, true);
    form = razozev::appendFormField(form, "count", static_cast<int32_t>(-12));
    form = razozev::appendFormBool(form, "mask_status", 1);
    EXPECT_EQ("dest=/API/1.0/REST/auth/login&u=a%20b&count=-12&mask_status=true", take(form));
}

TEST(ResponseHeaders, ContentSignatureParametersInEitherOrder)
{
    // The same parameters in both orders, with a lower-case header name and extra spaces after the
    // colon, must parse alike.
    const char* const kLines[] = {
        "Content-Signature: signature=0a1b algorithm=SHA256withRSA\r\n",
        "content-signature:   algorithm=SHA256withRSA signature=0a1b\r\n",
    };
    for (const char* line : kLines) {
        SCOPED_TRACE(line);
        // Zeroed first, since the parser only fills fields and clearResponseHeaders frees what is
        // set.
        razozev::ResponseHeaders headers = {};
        razozev::readResponseHeader(line, std::strlen(line), &headers);
        EXPECT_EQ("0a1b", std::string(headers.signature ? headers.signature : ""));
        EXPECT_EQ("SHA256withRSA", std::string(headers.algorithm ? headers.algorithm : ""));
        razozev::clearResponseHeaders(&headers);
    }
}

TEST(ResponseHeaders, LocationAndEtagKeepTheirValueAsSent)
{
    razozev::ResponseHeaders headers = {};
    // Values keep their quotes; an empty ETag or a Location of only spaces leaves the earlier
    // value, and X-ETag is not taken for ETag.
    const char* const kLines[] = {"ETag: \"v1\"\r\n", "Location: https://h/next?a=1\r\n", "ETag:\r\n",
        "X-ETag: nope\r\n", "Location:    \r\n"};
    for (const char* line : kLines)
        razozev::readResponseHeader(line, std::strlen(line), &headers);
    EXPECT_EQ("\"v1\"", std::string(headers.etag ? headers.etag : ""));
    EXPECT_EQ("https://h/next?a=1", std::string(headers.location ? headers.location : ""));
    razozev::clearResponseHeaders(&headers);
}

TEST(TransferTrace, MasksCredentialsAndCookies)
{
    // Values of Authorization, cookie in lower case and Proxy-Authorization are hidden, while the
    // request line and Accept stay.
    const std::string block = "GET /SAAS/x HTTP/1.1\r\nHost: h\r\nAuthorization: ROZ secret-token\r\n"
                              "cookie: JSESSIONID=abc\r\nProxy-Authorization: Basic cHc=\r\nAccept: */*\r\n\r\n";
    const std::string masked = razozev::maskTrace(block.data(), block.size());
    EXPECT_EQ(std::string::npos, masked.find("secret-token"));
    EXPECT_EQ(std::string::npos, masked.find("JSESSIONID"));
    EXPECT_EQ(std::string::npos, masked.find("cHc="));
    EXPECT_NE(std::string::npos, masked.find("GET /SAAS/x HTTP/1.1"));
    EXPECT_NE(std::string::npos, masked.find("Accept: */*"));
    const std::string answer = "HTTP/1.1 200 OK\r\nSet-Cookie: sid=xyz; Path=/\r\n";
    EXPECT_EQ(std::string::npos, razozev::maskTrace(answer.data(), answer.size()).find("xyz"));
    // Also covers a cookie value in a libcurl "Added cookie" info line, keeping the rest of that
    // line.
    const std::string added = "Added cookie DZSESSION=\"sid-1-abc\" for domain 127.0.0.1, path /SAAS, expire 0\n";
    const std::string maskedText = razozev::maskTrace(added.data(), added.size());
    EXPECT_EQ(std::string::npos, maskedText.find("sid-1-abc"));
    EXPECT_NE(std::string::npos, maskedText.find("for domain 127.0.0.1"));
    // A token carried in the validate path is hidden too, leaving the protocol and Host line
    // intact.
    const std::string validate = "GET /SAAS/API/1.0/REST/oauth2/validate/lw-token-1 HTTP/1.1\r\nHost: h\r\n";
    const std::string maskedValidate = razozev::maskTrace(validate.data(), validate.size());
    EXPECT_EQ(std::string::npos, maskedValidate.find("lw-token-1"));
    EXPECT_NE(std::string::npos, maskedValidate.find(" HTTP/1.1\r\nHost: h"));
    const std::string plain = "Connected to 127.0.0.1\n";
    // Text with nothing to hide comes back unchanged.
    EXPECT_EQ(plain, razozev::maskTrace(plain.data(), plain.size()));
}

// Holds the last line the log callback received.
std::string g_lastLine;
void keepLine(const char* line)
{
    g_lastLine = line;
}

TEST(Library, LogLinesAreCutAt2055Characters)
{
    razozev::ROZSetLogCB(&keepLine);
    const std::string longText(3000, 'x');
    razozev::logMessage("%s", longText.c_str());
    // A longer line is cut to its first 2055 characters rather than dropped.
    EXPECT_EQ(longText.substr(0, 2055), g_lastLine);
    // A null format delivers nothing, so the earlier 2055-character line stays; with no callback
    // set, "dropped" likewise reaches nothing.
    razozev::logMessage(nullptr);
    EXPECT_EQ(2055u, g_lastLine.size());
    razozev::ROZSetLogCB(nullptr);
    razozev::logMessage("dropped");
    EXPECT_EQ(2055u, g_lastLine.size());
}

TEST(Library, SettingsKeepWhatTheCallerGave)
{
    // For these inputs any positive level gives trace level 2 and zero or below gives 0.
    const std::pair<int32_t, int32_t> kLevels[] = {{1, 2}, {7, 2}, {0, 0}, {-3, 0}};
    for (const auto& level : kLevels) {
        razozev::ROZSetVerbose(level.first);
        EXPECT_EQ(level.second, razozev::traceLevel()) << level.first;
    }
    EXPECT_EQ(0, razozev::ROZSetCACertFile(nullptr));
    // A bundle file that does not exist is refused with -1 and leaves caFile empty.
    EXPECT_EQ(-1, razozev::ROZSetCACertFile("Z:\\no\\such\\bundle.pem"));
    EXPECT_EQ("", razozev::currentSettings().caFile);

    ROZProxyInfo proxy = {};
    proxy.host = const_cast<char*>("proxy.example");
    proxy.port = 3128;
    proxy.type = ROZ_PROXY_HTTP_1_0;
    ROZProxyInfo* stored = razozev::ROZSetProxyInfo(&proxy);
    ASSERT_NE(nullptr, stored);
    // The stored proxy holds its own host pointer, not the caller's.
    EXPECT_NE(proxy.host, stored->host);
    razozev::Settings settings = razozev::currentSettings();
    EXPECT_TRUE(settings.hasProxy);
    EXPECT_EQ("proxy.example", settings.proxyHost);
    EXPECT_EQ(3128, settings.proxyPort);
    EXPECT_FALSE(settings.hasProxyUser);
    // A proxy with no host clears the proxy and returns null.
    proxy.host = nullptr;
    EXPECT_EQ(nullptr, razozev::ROZSetProxyInfo(&proxy));
    EXPECT_FALSE(razozev::currentSettings().hasProxy);
}

}
