// The download client against the reference server: redirects and what
// travels with them, status codes, bodies, receivers and certificates.
#include "common/Crypto.h"
#include "common/Hooks.h"
#include "common/testing/LogCapture.h"
#include "common/testing/ProxySettingsOverride.h"
#include "common/testing/ReferenceServer.h"
#include "common/testing/StatusText.h"
#include "common/testing/TrustedTestCa.h"
#include "modvaride/HttpClient.h"
#include "modvaride/HttpConnection.h"
#include "modvaride/tests/ModuleTestSupport.h"

#include <gtest/gtest.h>

#include <winhttp.h>

#include <map>
#include <sstream>

namespace {

using qzdcom::HttpClient;
using qzdcom::HttpConnection;
using qzdcom::HttpHeaders;
using qzdcom::StringUtil;
using qzdcom::URL;
using qzdcom::testing::Answer;
using qzdcom::testing::ReferenceServer;

// Outcome of one download as the test sees it: the client's result, the bytes the receiver
// accepted, and how many times Receive was called.
struct Fetched {
    qzdcom::HttpResult result;
    std::string body;
    int chunks = 0;
};

// Receiver that appends each chunk to a Fetched. When `refuse` is set it returns false on its
// first call, which must stop the download.
class CountingReceiver : public qzdcom::HttpDownloadReceiver {
public:
    explicit CountingReceiver(Fetched* fetched, bool refuse) : m_fetched(fetched), m_refuse(refuse) {}
    bool Receive(const void* data, size_t length) override
    {
        // Counted before the refusal check, so a refused download still shows how many chunks
        // reached the receiver.
        ++m_fetched->chunks;
        if (m_refuse)
            return false;
        m_fetched->body.append(static_cast<const char*>(data), length);
        return true;
    }

private:
    Fetched* m_fetched;
    bool m_refuse;
};

// Fixture: each test gets its own reference server and a new HttpClient, and SetUp stops the test
// early if either is missing.
class HttpDownload : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.ready());
        m_client = HttpClient::NewInstance();
        ASSERT_NE(nullptr, m_client);
    }

    // Builds an address on the server's "plain" listener. Passing another host, such as
    // "localhost", reaches the same server under a different origin.
    std::string Plain(const std::string& path, const std::string& host = "127.0.0.1")
    {
        return "http://" + host + ":" + std::to_string(m_server.Port("plain")) + path;
    }

    // Parses the URL, connects and downloads into a CountingReceiver. A URL that fails to parse
    // returns a default result. A failed connect copies its status into the result, so every
    // failing step still reports a status.
    Fetched Get(const std::string& url, const HttpHeaders& headers = HttpHeaders(), bool refuse = false)
    {
        Fetched fetched;
        const auto parsed = URL::NewInstance(StringUtil::Utf8ToWide(url));
        EXPECT_NE(nullptr, parsed) << url;
        if (!parsed)
            return fetched;
        Status status;
        const auto connection = m_client->Connect(parsed, &status);
        if (!connection) {
            fetched.result.status = status;
            return fetched;
        }
        CountingReceiver receiver(&fetched, refuse);
        // RequestPath takes only the path part of the parsed URL; the host and port were already
        // given to Connect.
        fetched.result = connection->Download(HttpConnection::RequestPath(*parsed), &receiver, headers, 0);
        return fetched;
    }

    // Headers that may travel only to the same origin: an authorization header and a cookie.
    static HttpHeaders Credentials()
    {
        HttpHeaders headers;
        headers.Set(L"Authorization", L"ROZ secret-token");
        headers.Set(L"Cookie", L"first=1");
        return headers;
    }

    ReferenceServer m_server;
    std::shared_ptr<HttpClient> m_client;
};

// A redirect on the same origin. The second request must carry the caller's Authorization header.
// Its cookie header must hold the redirect's cookie joined before the caller's
// ("sid=abc;first=1"). It must also carry the X-XSRF-TOKEN the redirect sent.
TEST_F(HttpDownload, ASameOriginRedirectCarriesTheSessionAndWhatTheServerSet)
{
    m_server.Script(Answer("GET", "/a").RedirectTo(Plain("/b")).Header("Set-Cookie", "sid=abc; Path=/").Header(
        "X-XSRF-TOKEN", "xsrf-1"));
    m_server.Script(Answer("GET", "/b").Body("payload").Header("Content-Type", "application/octet-stream"));
    const Fetched fetched = Get(Plain("/a"), Credentials());
    ASSERT_EQ(SC_SUCCESS, fetched.result.status.code);
    EXPECT_EQ("payload", fetched.body);
    const auto second = m_server.RequestsTo("/b");
    ASSERT_EQ(1u, second.size());
    EXPECT_EQ("ROZ secret-token", second[0].Header("authorization"));
    EXPECT_EQ("sid=abc;first=1", second[0].Header("cookie"));
    EXPECT_EQ("xsrf-1", second[0].Header("x-xsrf-token"));
}

TEST_F(HttpDownload, ARedirectToAnotherOriginCarriesNoCredentials)
{
    m_server.Script(Answer("GET", "/a").RedirectTo(Plain("/b", "localhost")).Header("Set-Cookie", "sid=abc").Header(
        "X-XSRF-TOKEN", "xsrf-1"));
    m_server.Script(Answer("GET", "/b").Body("payload").Header("Content-Type", "application/octet-stream"));
    HttpHeaders headers = Credentials();
    headers.Set(L"x-xsrf-token", L"old");
    const Fetched fetched = Get(Plain("/a"), headers);
    ASSERT_EQ(SC_SUCCESS, fetched.result.status.code);
    const auto second = m_server.RequestsTo("/b");
    ASSERT_EQ(1u, second.size());
    EXPECT_FALSE(second[0].HasHeader("authorization"));
    EXPECT_FALSE(second[0].HasHeader("cookie"));
    EXPECT_FALSE(second[0].HasHeader("x-xsrf-token"));
}

// Times(0) lets the looping answer repeat without limit. Eleven requests are the first one plus
// ten followed redirects, after which the client stops with an internal error.
TEST_F(HttpDownload, FollowsTenRedirectsAndNoMore)
{
    m_server.Script(Answer("GET", "/loop").RedirectTo(Plain("/loop")).Times(0));
    const Fetched fetched = Get(Plain("/loop"));
    EXPECT_EQ(SC_HTTP_INTERNAL_ERROR, fetched.result.status.code);
    EXPECT_EQ(11u, m_server.RequestsTo("/loop").size());
}

// Single-response cases. A relative Location, a redirect without a Location and a 404 all fail
// with SC_HTTP_RESPONSE_CODE, and an ftp Location is an unknown scheme. An empty body and a
// padded, mixed-case content type both succeed, and the type is reported trimmed and in lower
// case.
TEST_F(HttpDownload, AnswersEachKindOfResponse)
{
    struct Case {
        const char* name;
        Answer answer;
        StatusCode expected;
        const char* body;
        const wchar_t* contentType;
    };
    const Case kCases[] = {
        {"relative location", Answer("GET", "/t").RedirectTo("/elsewhere"), SC_HTTP_RESPONSE_CODE, "", L""},
        {"no location", Answer("GET", "/t").Status(302), SC_HTTP_RESPONSE_CODE, "", L""},
        {"other scheme", Answer("GET", "/t").RedirectTo("ftp://127.0.0.1/x"), SC_HTTP_UNKNOWN_SCHEME, "", L""},
        {"not found", Answer("GET", "/t").Status(404).Body("missing"), SC_HTTP_RESPONSE_CODE, "", L""},
        {"empty", Answer("GET", "/t").Header("Content-Type", "application/octet-stream"), SC_SUCCESS, "",
            L"application/octet-stream"},
        {"spaced type", Answer("GET", "/t").Body("x").Header("Content-Type", "  Application/Octet-Stream  "),
            SC_SUCCESS, "x", L"application/octet-stream"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        m_server.Reset();
        m_server.Script(c.answer);
        const Fetched fetched = Get(Plain("/t"));
        EXPECT_EQ(c.expected, fetched.result.status.code) << StringUtil::WideToUtf8(fetched.result.status.ToString());
        EXPECT_EQ(c.body, fetched.body);
        EXPECT_EQ(c.contentType, fetched.result.contentType);
        // For the 404, the status detail carries the server's reason phrase, and no chunk of the
        // error body reached the receiver.
        if (std::string(c.name) == "not found") {
            EXPECT_EQ(L"Not Found", fetched.result.status.detail);
            EXPECT_EQ(0, fetched.chunks);
        }
    }
}

// A connection that closes before the body has its announced length is a
// failed transfer; the same bodies sent whole succeed.
TEST_F(HttpDownload, ABodyCutShortIsAFailedTransfer)
{
    // 100,000 bytes, so a cut after 1000 bytes, or right after the headers, falls far short of the
    // announced length.
    const std::string body(100000, 'c');
    struct Case {
        const char* name;
        Answer answer;
        StatusCode expected;
    };
    const Case kCases[] = {
        {"whole", Answer("GET", "/t").Body(body), SC_SUCCESS},
        {"cut short of its length", Answer("GET", "/t").Body(body).CutAfter(1000), SC_HTTP_DATA_READ_ERROR},
        {"cut after its headers", Answer("GET", "/t").Body(body).CutAfter(0), SC_HTTP_DATA_READ_ERROR},
        {"chunked whole", Answer("GET", "/t").Body(body).Chunked(), SC_SUCCESS},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        m_server.Reset();
        // The header is added to a copy, since the table entries are const.
        Answer answer = c.answer;
        m_server.Script(answer.Header("Content-Type", "application/octet-stream"));
        const Fetched fetched = Get(Plain("/t"));
        EXPECT_EQ(c.expected, fetched.result.status.code) << StringUtil::WideToUtf8(fetched.result.status.ToString());
        // Only whole transfers compare bodies; a cut transfer may already have passed part of the
        // body to the receiver.
        if (c.expected == SC_SUCCESS) {
            EXPECT_EQ(body, fetched.body);
        }
    }
}

// 3 * 1024 * 1024 + 7 = 3,145,735 bytes, served from the server's download state. That route needs
// the session token as an "ROZ" Authorization header.
TEST_F(HttpDownload, StreamsLargeBodiesInChunksAndStopsWhenTheReceiverRefuses)
{
    const std::string big(3 * 1024 * 1024 + 7, 'b');
    Json::Value state;
    state["downloads"]["1/big.dat"] = big;
    m_server.SetState(state);
    // The path carries the package id and then the file name in Base64.
    const std::string path = "/SAAS/API/1.0/REST/user/applications/download/1/" + qzdcom::Crypto::Base64Encode("big.dat");
    HttpHeaders headers;
    headers.Set(L"Authorization", StringUtil::Utf8ToWide("ROZ " + m_server.Default("session_token")));
    const Fetched fetched = Get(Plain(path), headers);
    ASSERT_EQ(SC_SUCCESS, fetched.result.status.code);
    EXPECT_EQ(big.size(), fetched.body.size());
    // Expects at least size / kChunkBytes receiver calls, so no call delivers more than about one
    // chunk's worth of bytes.
    EXPECT_GE(fetched.chunks, static_cast<int>(big.size() / HttpConnection::kChunkBytes));

    const Fetched refused = Get(Plain(path), headers, true);
    // A receiver that returns false ends the download after its first call, and this is reported
    // as a file write error.
    EXPECT_EQ(SC_FILE_WRITE_ERROR, refused.result.status.code);
    EXPECT_EQ(1, refused.chunks);

    // Download also writes to a std::ostream. Here the path comes from url->GetPath(), and the
    // stream must get the whole body.
    std::ostringstream stream;
    const auto url = URL::NewInstance(StringUtil::Utf8ToWide(Plain(path)));
    Status status;
    const auto connection = m_client->Connect(url, &status);
    ASSERT_NE(nullptr, connection);
    EXPECT_EQ(SC_SUCCESS, connection->Download(url->GetPath(), &stream, headers, 0).status.code);
    EXPECT_EQ(big, stream.str());
}

// The test CA is trusted only while `trust` lives. The "main" listener serves https under the name
// localhost.
TEST_F(HttpDownload, ChecksCertificatesAndNeverLeavesHttps)
{
    qzdcom::testing::TrustedTestCa trust(StringUtil::Utf8ToWide(m_server.File("ca")));
    ASSERT_TRUE(trust.trusted());
    const std::string secure = "https://localhost:" + std::to_string(m_server.Port("main"));
    m_server.Script(Answer("GET", "/s").Body("secret").Header("Content-Type", "application/octet-stream"));
    EXPECT_EQ(SC_SUCCESS, Get(secure + "/s").result.status.code);

    // An https address that redirects to plain http must be refused. The single recorded request
    // to "/s" is the earlier https one.
    m_server.Script(Answer("GET", "/down").RedirectTo(Plain("/s")));
    const Fetched downgraded = Get(secure + "/down", Credentials());
    EXPECT_EQ(SC_HTTP_RESPONSE_CODE, downgraded.result.status.code);
    EXPECT_TRUE(m_server.RequestsTo("/s").size() == 1) << "nothing was asked over http";

    // Listeners with a self-signed certificate, one for another host, an expired one and one from
    // a private CA must each fail before any body byte reaches the receiver.
    for (const char* listener : {"selfsigned", "wronghost", "expired", "privateca"}) {
        SCOPED_TRACE(listener);
        const Fetched refused = Get("https://localhost:" + std::to_string(m_server.Port(listener)) + "/s");
        EXPECT_FALSE(refused.result.status.IsSuccess());
        EXPECT_EQ(0, refused.chunks);
    }
}

TEST_F(HttpDownload, AServerThatIsNotThereFailsTheRequest)
{
    // Port 1 on the loopback address: nothing listens there.
    const Fetched fetched = Get("http://127.0.0.1:1/nothing");
    // A refused connection surfaces as SC_HTTP_DATA_WRITE_ERROR; the status-text test below
    // expects the same code.
    EXPECT_EQ(SC_HTTP_DATA_WRITE_ERROR, fetched.result.status.code);
}

// What a failed download reports names the address it was for (without a
// query, which may carry a signature) or the server's status code.
TEST_F(HttpDownload, StatusTextsNameTheAddressOrTheServersCode)
{
    // Body for the cut case: 1000 bytes of which only 10 are sent.
    const std::string cut(1000, 'c');
    struct Case {
        const char* label;
        std::vector<Answer> answers;
        std::string url;
        StatusCode expected;
        std::wstring name;
    };
    // Each case gives the name its message must hold. This is either the address without its
    // query, including for the ftp target of a redirect, or the status code the server returned,
    // as in "404" and "302".
    const Case kCases[] = {
        {"nobody listening", {}, "http://127.0.0.1:1/nothing?sig=secret", SC_HTTP_DATA_WRITE_ERROR,
            L"http://127.0.0.1:1/nothing"},
        {"body cut short", {Answer("GET", "/t").Body(cut).CutAfter(10)}, Plain("/t?sig=secret"),
            SC_HTTP_DATA_READ_ERROR, StringUtil::Utf8ToWide(Plain("/t"))},
        {"not found", {Answer("GET", "/t").Status(404)}, Plain("/t"), SC_HTTP_RESPONSE_CODE, L"404"},
        {"redirect without a location", {Answer("GET", "/t").Status(302)}, Plain("/t"), SC_HTTP_RESPONSE_CODE,
            L"302"},
        {"redirect to another scheme", {Answer("GET", "/t").RedirectTo("ftp://127.0.0.1/x?sig=secret")}, Plain("/t"),
            SC_HTTP_UNKNOWN_SCHEME, L"ftp://127.0.0.1/x"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        m_server.Reset();
        for (const Answer& answer : c.answers)
            m_server.Script(answer);
        const Status status = Get(c.url).result.status;
        EXPECT_EQ(c.expected, status.code);
        EXPECT_TRUE(qzdcom::testing::NamesWithoutBlanks(status, {c.name}));
        // The query "sig=secret" must not appear anywhere in the message text.
        EXPECT_EQ(std::wstring::npos, status.GetMessageText().find(L"secret"));
    }
}

// The user's manual proxy, found through the proxy discovery library, is
// what the client sets for the request. (Wine 8's WinHTTP ignores the proxy
// option, so the request itself cannot be seen going through it here.)
TEST_F(HttpDownload, TakesTheProxyTheUsersSettingsName)
{
    // Log level 5 makes the client write its proxy lines so LogCapture can see them.
    hlvmodvaride::testing::ProductSettings product;
    product.SetLogLevel(5);
    qzdcom::testing::LogCapture log;
    qzdcom::testing::ProxySettings settings;
    settings.proxy = "proxy.invalid:3128";
    settings.bypass = "*.example";
    // Replaces the user's proxy settings while `proxy` lives: a manual proxy, with hosts matching
    // "*.example" bypassing it.
    qzdcom::testing::ProxySettingsOverride proxy(settings);
    ASSERT_TRUE(proxy.ok());
    Status status;
    EXPECT_NE(nullptr, m_client->Connect(URL::NewInstance(L"http://download.invalid/x"), &status));
    // The proxy is logged in WinHTTP's "http=host:port" form. files.example matches the bypass
    // pattern and logs that no proxy is needed.
    EXPECT_TRUE(log.Contains(L"Proxy is \"http=proxy.invalid:3128\"")) << log.text();
    log.Clear();
    EXPECT_NE(nullptr, m_client->Connect(URL::NewInstance(L"http://files.example/x"), &status));
    EXPECT_TRUE(log.Contains(L"No proxy needed")) << log.text();
}

// A function-local static, because the hook below is a plain function with no captures; the test
// clears it before use.
std::map<DWORD, std::wstring>& SessionTexts()
{
    static std::map<DWORD, std::wstring> texts;
    return texts;
}

// One host's proxy asks for credentials, every other host's proxy for none.
bool ProxyWithCredentialsForOneHost(const std::wstring& url, HttpClient::ProxyAnswer* answer)
{
    // Only URLs on first.invalid get a user name and password. Every other host gets a different
    // proxy with empty credentials.
    const bool first = url.find(L"//first.invalid/") != std::wstring::npos;
    answer->proxy = first ? L"http=proxy-a.invalid:3128" : L"http=proxy-b.invalid:3128";
    answer->userName = first ? L"alice" : L"";
    answer->password = first ? L"secret" : L"";
    return true;
}

// Records the last text the client sets for each session option, keyed by the WinHTTP option
// number.
bool RecordSessionText(DWORD option, const std::wstring& text)
{
    SessionTexts()[option] = text;
    return true;
}

// A connect to another host, as a redirect makes, takes that host's proxy
// answer whole: credentials meant for the first host's proxy must not go to
// a proxy that asks for none.
TEST_F(HttpDownload, ProxyCredentialsStayWithTheHostTheyWereFoundFor)
{
    SessionTexts().clear();
    // Both hooks are replaced only while these ScopedHook objects live.
    const qzdcom::ScopedHook<HttpClient::LookUpFn> lookUp(HttpClient::LookUpHook(), ProxyWithCredentialsForOneHost);
    const qzdcom::ScopedHook<HttpClient::SessionTextFn> record(HttpClient::SessionTextHook(), RecordSessionText);
    Status status;
    ASSERT_NE(nullptr, m_client->Connect(URL::NewInstance(L"http://first.invalid/a"), &status));
    EXPECT_EQ(L"alice", SessionTexts()[WINHTTP_OPTION_PROXY_USERNAME]);
    EXPECT_EQ(L"secret", SessionTexts()[WINHTTP_OPTION_PROXY_PASSWORD]);
    // The connect to second.invalid must set the proxy user name and password to empty strings
    // rather than keep alice's.
    ASSERT_NE(nullptr, m_client->Connect(URL::NewInstance(L"http://second.invalid/b"), &status));
    EXPECT_EQ(L"", SessionTexts()[WINHTTP_OPTION_PROXY_USERNAME]);
    EXPECT_EQ(L"", SessionTexts()[WINHTTP_OPTION_PROXY_PASSWORD]);
    // Back to the first host: its answer is kept for a minute, credentials and all.
    ASSERT_NE(nullptr, m_client->Connect(URL::NewInstance(L"http://first.invalid/c"), &status));
    EXPECT_EQ(L"alice", SessionTexts()[WINHTTP_OPTION_PROXY_USERNAME]);
}

// A status line gives the code and the reason text. Repeated names, matched regardless of case,
// are joined with ';' with the later value first ("b;a"). A line without a colon still makes a
// header. The name is everything before the colon, blank included, while the value is trimmed.
TEST(HttpHeaders, ReadsResponseLinesAndCombinesRepeatedNames)
{
    HttpHeaders headers;
    headers.AddResponseLine(L"HTTP/1.1 404 Not Found Here");
    headers.AddResponseLine(L"Content-Type :  text/html ");
    headers.AddResponseLine(L"Set-Cookie: a");
    headers.AddResponseLine(L"set-cookie: b");
    headers.AddResponseLine(L"Content-Length: 1234");
    headers.AddResponseLine(L"Bare");
    EXPECT_EQ(404, headers.GetStatusCode());
    EXPECT_EQ(L"Not Found Here", headers.GetStatusText());
    EXPECT_EQ(L"b;a", headers.Get(L"SET-COOKIE"));
    EXPECT_EQ(1234, headers.GetContentLength());
    EXPECT_TRUE(headers.Has(L"bare"));
    EXPECT_EQ(L"", headers.Get(L"missing"));
    EXPECT_FALSE(headers.Has(L"content-type")) << "the name is the text before the colon, blank included";
    EXPECT_EQ(L"text/html", headers.Get(L"content-type "));
}

} // namespace

namespace {

// LogAll masks secrets. Authorization keeps its scheme followed by asterisks. Neither the proxy
// authorization value nor cookie or set-cookie values may appear in the log. An ordinary header
// such as Accept is logged as it is.
TEST(HttpHeaders, LogsNoCredentialsOrCookies)
{
    qzdcom::testing::LogCapture log;
    HttpHeaders headers;
    headers.Set(L"Authorization", L"ROZ secret-session-token");
    headers.Set(L"Proxy-Authorization", L"Basic c2VjcmV0");
    headers.Set(L"Cookie", L"sid=secret-cookie");
    headers.AddResponseLine(L"Set-Cookie: other=secret-set-cookie; Path=/");
    headers.Set(L"Accept", L"*/*");
    headers.LogAll(LOG_ERROR);
    EXPECT_TRUE(log.Contains(L"\tauthorization: ROZ ********")) << log.text();
    EXPECT_TRUE(log.Contains(L"\taccept: */*")) << log.text();
    EXPECT_EQ(std::wstring::npos, log.text().find(L"secret")) << log.text();
    EXPECT_EQ(std::wstring::npos, log.text().find(L"c2VjcmV0")) << log.text();
}

} // namespace
