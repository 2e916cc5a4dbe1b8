#include "api/tests/EngineSessionFixture.h"

#include "api/Calls.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using qzdcom::testing::Answer;

const char kPath[] = "/SAAS/API/1.0/REST/stress";
const char kHostilePath[] = "/SAAS/API/1.0/REST/stress/hostile";
const char kLandedPath[] = "/SAAS/API/1.0/REST/stress/landed";

// Bytes in use in every heap of the process: the C runtime's, the system's
// and any other. A leak anywhere in the library shows here.
size_t HeapBytesInUse()
{
    std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr) + 16);
    heaps.resize(GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data()));
    size_t used = 0;
    for (HANDLE heap : heaps) {
        if (!HeapLock(heap))
            continue;
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(heap, &entry)) {
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
                used += entry.cbData;
        }
        HeapUnlock(heap);
    }
    return used;
}

// The request engine against the reference server, with answers no real
// server should give.
class RequestStressTest : public EngineSessionFixture {
protected:
    void SetUp() override
    {
        EngineSessionFixture::SetUp();
        if (HasFatalFailure())
            return;
        m_url = Url(kPath);
        m_hostileUrl = Url(kHostilePath);
    }
    ROZResultCode Get(const char* url, char** body = nullptr, razozev::ResponseHeaders* headers = nullptr)
    {
        return razozev::processRequest(&m_session, url, nullptr, nullptr, razozev::RequestGet, body, headers);
    }

    char* m_url = nullptr;
    char* m_hostileUrl = nullptr;
};

// Every request after the first on a handle used to leak the cookie
// engine's setting (libcurl 7.88 forgets it on reset without freeing it).
TEST_F(RequestStressTest, HeapUseStaysFlatOverThousandsOfRequestsOnOneSession)
{
    ASSERT_TRUE(m_server.Script(Answer("GET", kPath).Times(0).Header("Set-Cookie", "keep=1; Path=/").Body("{}")));
    constexpr int kWarmUp = 200;
    constexpr int kRequests = 3000;
    for (int i = 0; i < kWarmUp; ++i)
        ASSERT_EQ(0, Get(m_url)) << i;
    const size_t before = HeapBytesInUse();
    for (int i = 0; i < kRequests; ++i)
        ASSERT_EQ(0, Get(m_url)) << i;
    const size_t after = HeapBytesInUse();
    const long long growth = static_cast<long long>(after) - static_cast<long long>(before);
    std::printf("[ figure   ] heap in use %zu before and %zu after %d requests (%lld bytes, %.2f a request)\n", before,
        after, kRequests, growth, static_cast<double>(growth) / kRequests);
    // The leak was 17 bytes a request, 51,000 here; allow for the heap's own noise.
    EXPECT_LT(growth, 12 * 1024);

    // The cookie engine still runs across the resets: the cookie comes back.
    const auto requests = m_server.RequestsTo(kPath);
    ASSERT_EQ(static_cast<size_t>(kWarmUp + kRequests), requests.size());
    EXPECT_EQ("1", requests.back().Cookie("keep"));
}

// Every new session, and every call that makes one of its own, used to keep
// 24 bytes whatever the answer: what the transfer handle or the session
// left behind when it was cleared.
TEST_F(RequestStressTest, HeapUseStaysFlatOverNewSessionsAndSessionlessCalls)
{
    HLVOAuth2AccessToken saved = {};
    saved.access_token = razozev::ROZCopyString("stale-access");
    saved.refresh_token = razozev::ROZCopyString("stale-refresh");
    saved.tenant = razozev::ROZCopyString("127");
    saved.expires_in = 3600;
    saved.accessReceivedAt = razozev::ROZGetMilliTime();
    ROZUserDevice device = {};
    device.machineName = razozev::ROZCopyString("bench");
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    const Case kCases[] = {
        {"service information",
            [] {
                ROZServiceInfo info = {};
                razozev::ROZGetServiceInfo("127", &info);
                razozev::ROZServiceInfo_clear(&info);
            }},
        {"token by code",
            [] {
                HLVOAuth2AccessToken token = {};
                razozev::ROZGetOAuth2AccessTokenByAuthorizationCode(&token, "127", "used-code", "client", "secret");
                razozev::HLVOAuth2AccessToken_clear(&token);
            }},
        {"token refresh",
            [&saved] {
                HLVOAuth2AccessToken token = {};
                token.refresh_token = razozev::ROZCopyString(saved.refresh_token);
                token.tenant = razozev::ROZCopyString("127");
                razozev::ROZRefreshOAuth2AccessToken(&token, "client", "secret");
                razozev::HLVOAuth2AccessToken_clear(&token);
            }},
        {"sign-in with a saved token",
            [&saved, &device] {
                ROZUserSession session = {};
                razozev::ROZLoginOAuth2AccessTokenDevice(&session, &saved, &device, "client");
                razozev::ROZUserSession_clear(&session);
            }},
        {"sign-in",
            [] {
                ROZUserSession session = {};
                razozev::ROZLoginUserDomain(&session, "127", nullptr, "client", nullptr, "corp.example");
                razozev::ROZUserSession_clear(&session);
            }},
    };
    constexpr int kWarmUp = 5;
    constexpr int kCalls = 40;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < kWarmUp; ++i)
            c.call();
        const size_t before = HeapBytesInUse();
        for (int i = 0; i < kCalls; ++i)
            c.call();
        const size_t after = HeapBytesInUse();
        const long long growth = static_cast<long long>(after) - static_cast<long long>(before);
        std::printf("[ figure   ] %s: heap in use grew by %lld bytes over %d calls\n", c.name, growth, kCalls);
        // The leak was 24 bytes a call, 960 here.
        EXPECT_LT(growth, 480);
    }
    razozev::HLVOAuth2AccessToken_clear(&saved);
    razozev::ROZUserDevice_clear(&device);
}

// The form walk used to take time that grew with the square of the number
// of fields, inside the call and after the transfer.
TEST_F(RequestStressTest, APageThatPostsThreeHundredThousandFieldsIsFollowedWhole)
{
    constexpr int kInputs = 300000;
    ASSERT_TRUE(m_server.Script(Answer("GET", kPath).SelfSubmittingForm(kInputs, m_server.Url("main", kLandedPath))));
    ASSERT_TRUE(m_server.Script(Answer("POST", kLandedPath).Body("{\"ok\":true}")));
    const auto started = std::chrono::steady_clock::now();
    char* body = nullptr;
    ASSERT_EQ(0, razozev::processRequest(&m_session, m_url, nullptr, kLandedPath, razozev::RequestPlain, &body, nullptr));
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("[ figure   ] a page of %d inputs fetched, walked and posted in %.2f s\n", kInputs, seconds);
    EXPECT_STREQ("{\"ok\":true}", body);
    std::free(body);
    const auto posted = m_server.RequestsTo(kLandedPath);
    ASSERT_EQ(1u, posted.size());
    const auto fields = posted[0].Form();
    ASSERT_EQ(static_cast<size_t>(kInputs), fields.size());
    EXPECT_EQ("f0", fields.front().first);
    EXPECT_EQ("v" + std::to_string(kInputs - 1), fields.back().second);
}

// Only pages are searched for forms to submit: a JSON answer, however much
// it looks like a page, is the answer itself, and is not parsed as HTML.
TEST_F(RequestStressTest, OnlyPagesAreSearchedForFormsToSubmit)
{
    const std::string page = "<html><body onload=\"document.forms[0].submit()\"><form method=\"post\" action=\""
        + m_server.Url("main", kLandedPath) + "\"><input type=\"hidden\" name=\"f0\" value=\"v0\"/></form></body></html>";
    ASSERT_TRUE(m_server.Script(Answer("POST", kLandedPath).Times(0).Body("{\"landed\":true}")));
    struct Case {
        const char* contentType;
        bool followed;
    };
    const Case cases[] = {{"text/html; charset=utf-8", true}, {"application/json", false},
        {"Application/JSON; charset=utf-8", false}, {"application/jsonp", true}, {"text/plain", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contentType);
        ASSERT_TRUE(m_server.Script(Answer("GET", kPath).Header("Content-Type", c.contentType).Body(page)));
        const size_t before = m_server.RequestsTo(kLandedPath).size();
        char* body = nullptr;
        const char* landing = c.followed ? kLandedPath : kPath;
        EXPECT_EQ(0, razozev::processRequest(&m_session, m_url, nullptr, landing, razozev::RequestPlain, &body, nullptr));
        EXPECT_EQ(c.followed ? std::string("{\"landed\":true}") : page, body ? body : "");
        std::free(body);
        EXPECT_EQ(before + (c.followed ? 1 : 0), m_server.RequestsTo(kLandedPath).size());
    }
}

// A page that posts a form of one 4 MB value by itself: the call ends with
// the final answer's status, never with an interim one, whether that answer
// comes slowly, after interim answers, or not at all.
TEST_F(RequestStressTest, AFourMegabyteFormEndsWithTheFinalStatusNeverAnInterimOne)
{
    const std::string value(4 * 1024 * 1024, 'x');
    const char kLanded[] = "{\"landed\":true}";
    struct Case {
        const char* name;
        std::function<Answer(Answer)> landing;
        ROZResultCode result;
        const char* lastError;
    };
    const Case kCases[] = {
        {"answered slowly", [&](Answer a) { return a.DelayMs(1500).Body(kLanded); }, 0, ""},
        {"answered after interim answers", [&](Answer a) { return a.Interim(100).Interim(102).DelayMs(500).Body(kLanded); },
            0, ""},
        {"dropped after an interim answer", [](Answer a) { return a.Interim(100).DropConnection(); }, -1,
            "Failed to get response code from HTTP response"},
    };
    int index = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A landing of its own per case, so that each reads back only its own post.
        const std::string landed = std::string(kLandedPath) + "/" + std::to_string(++index);
        const std::string page = "<html><body onload=\"document.forms[0].submit()\"><form method=\"post\" action=\""
            + m_server.Url("main", landed) + "\"><input type=\"hidden\" name=\"big\" value=\"" + value
            + "\"/></form></body></html>";
        ASSERT_TRUE(m_server.Script(Answer("GET", kPath).Header("Content-Type", "text/html").Body(page)));
        ASSERT_TRUE(m_server.Script(c.landing(Answer("POST", landed))));
        char* body = nullptr;
        EXPECT_EQ(c.result,
            razozev::processRequest(&m_session, m_url, nullptr, kLandedPath, razozev::RequestPlain, &body, nullptr));
        EXPECT_EQ(c.result == 0 ? kLanded : "", std::string(body ? body : ""));
        std::free(body);
        char* error = razozev::ROZGetLastErrorMsg(&m_session);
        EXPECT_STREQ(c.lastError, error);
        std::free(error);
        const auto posted = m_server.RequestsTo(landed);
        ASSERT_EQ(1u, posted.size());
        EXPECT_EQ("big=" + value, posted[0].body);
        EXPECT_FALSE(posted[0].HasHeader("Expect")) << "the body goes at once, without waiting for an interim answer";
    }
}

// Values an answer hands to later requests (cookies, entity tags) must not
// carry control characters: the call that receives one fails and keeps
// nothing, and nothing of it goes out.
TEST_F(RequestStressTest, AnswersWithControlCharactersInKeptHeadersFailAndLeaveNothing)
{
    struct Case {
        const char* name;
        const char* header;
        const char* value;
    };
    const Case kCases[] = {
        {"tab in a cookie", "Set-Cookie", "trap=a\tb; Path=/"},
        {"control byte in a cookie", "Set-Cookie", "trap=a\x01" "b; Path=/"},
        {"folded cookie", "Set-Cookie", "trap=a; Path=/\r\n X-Injected: yes"},
        {"control byte in an entity tag", "ETag", "\"t\x01\""},
        {"folded entity tag", "ETag", "\"t\"\r\n\tX-Injected: yes"},
        {"delete byte in an entity tag", "ETag", "\"t\x7f\""},
    };
    ASSERT_TRUE(m_server.Script(Answer("GET", kPath).Times(0).Body("{}")));
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_server.Script(Answer("GET", kHostilePath).Header(c.header, c.value).Body("{\"a\":1}")));
        char* body = reinterpret_cast<char*>(1);
        razozev::ResponseHeaders headers = {};
        const ROZResultCode result = Get(m_hostileUrl, &body, &headers);
        EXPECT_NE(0, result);
        EXPECT_EQ(nullptr, body);
        EXPECT_EQ(nullptr, headers.etag);
        char* error = razozev::ROZGetLastErrorMsg(&m_session);
        EXPECT_STRNE("", error);
        std::free(error);
        razozev::clearResponseHeaders(&headers);

        ASSERT_EQ(0, Get(m_url));
        const auto sent = m_server.RequestsTo(kPath).back();
        EXPECT_TRUE(sent.Cookie("trap").empty());
        EXPECT_FALSE(sent.HasHeader("X-Injected"));
        for (const auto& header : sent.headers)
            EXPECT_EQ(std::string::npos, header.second.find("X-Injected"));
    }
}

// Values a caller gives that would go into a header line fail before any
// request.
TEST_F(RequestStressTest, CallerValuesWithControlCharactersFailBeforeAnyRequest)
{
    const char* const kBad[] = {"tok\r\nX-Injected: yes", "tok\nX-Injected: yes", "tok\r\n X-Injected: yes", "tok\x01",
        "tok\t"};
    for (const char* bad : kBad) {
        SCOPED_TRACE(::testing::PrintToString(std::string(bad)));
        razozev::replaceText(&m_session.sessionToken, bad);
        EXPECT_EQ(-1, Get(m_url));
        razozev::freeText(&m_session.sessionToken);
        for (int field = 0; field < 3; ++field) {
            razozev::ResponseHeaders headers = {};
            headers.credential = razozev::ROZCopyString(field == 0 ? bad : "c");
            headers.authScheme = razozev::ROZCopyString(field == 1 ? bad : "Bearer");
            headers.etag = razozev::ROZCopyString(field == 2 ? bad : "\"t\"");
            EXPECT_EQ(-1, Get(m_url, nullptr, &headers)) << field;
            razozev::clearResponseHeaders(&headers);
        }
    }
    EXPECT_EQ(-1, Get("https://127.0.0.1/\r\nX-Injected: yes"));
    EXPECT_EQ(nullptr, razozev::buildServiceUrl("127\r\nX-Injected: yes", kPath, nullptr, nullptr));
    EXPECT_TRUE(m_server.RequestsTo(kPath).empty());
}

}
