/*
 * Calls razozev::processRequest directly on an EngineSessionFixture session against one scripted
 * path that answers {"ok":true} to any method, then checks what the server recorded for each
 * request kind and for caller-supplied headers. The client id "a b" makes the percent-encoding of
 * the client field visible in sent bodies.
 */
#include "api/tests/EngineSessionFixture.h"

#include <cstdlib>
#include <string>

namespace {

using qzdcom::testing::Answer;

const char kPath[] = "/SAAS/API/1.0/REST/kinds";

// The request engine itself, on a session whose client identifier needs
// escaping, against a scripted path of the reference server.
class RequestKindsTest : public EngineSessionFixture {
protected:
    void SetUp() override
    {
        EngineSessionFixture::SetUp();
        // Stops here if the base setup already failed, so nothing below runs on a broken session.
        if (HasFatalFailure())
            return;
        m_session.clientId = razozev::ROZCopyString("a b");
        m_url = Url(kPath);
        // An empty method with Times(0) answers every request to kPath the same way, as the
        // repeated calls in each test rely on.
        ASSERT_TRUE(m_server.Script(Answer("", kPath).Times(0).Body("{\"ok\":true}")));
    }

    char* m_url = nullptr;
};

TEST_F(RequestKindsTest, KindsChooseMethodBodyAndContentType)
{
    struct Case {
        uint32_t kind;
        const char* body;
        const char* method;
        const char* sentBody;
        const char* contentType;
    };
    // Plain posts only when given a body; PostForm appends client=a%20b after any body; PostJson
    // with no body sends that client form yet under a JSON content type; the unknown kind 99 falls
    // back to GET. No case sends Authorization, as the session has no token.
    const Case kCases[] = {
        {razozev::RequestPlain, nullptr, "GET", "", ""},
        {razozev::RequestPlain, "x=1", "POST", "x=1", "application/x-www-form-urlencoded"},
        {razozev::RequestPostForm, "x=1", "POST", "x=1&client=a%20b", "application/x-www-form-urlencoded"},
        {razozev::RequestPostForm, nullptr, "POST", "client=a%20b", "application/x-www-form-urlencoded"},
        {razozev::RequestPostJson, nullptr, "POST", "client=a%20b", "application/json; charset=utf-8"},
        {razozev::RequestPostJson, "{}", "POST", "{}", "application/json; charset=utf-8"},
        {razozev::RequestGet, nullptr, "GET", "", ""},
        {razozev::RequestPut, nullptr, "PUT", "", ""},
        {razozev::RequestPutJson, "{\"a\":1}", "PUT", "{\"a\":1}", "application/json; charset=utf-8"},
        {razozev::RequestDelete, nullptr, "DELETE", "", ""},
        {99, nullptr, "GET", "", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + (c.body ? c.body : "(none)"));
        char* body = nullptr;
        // kPath is also passed as the expected landing, matching where each request ends.
        ASSERT_EQ(0, razozev::processRequest(&m_session, m_url, c.body, kPath, c.kind, &body, nullptr));
        EXPECT_STREQ("{\"ok\":true}", body);
        std::free(body);
        const auto requests = m_server.RequestsTo(kPath);
        ASSERT_FALSE(requests.empty());
        const auto& sent = requests.back();
        EXPECT_EQ(c.method, sent.method);
        EXPECT_EQ(c.sentBody, sent.body);
        EXPECT_EQ(c.contentType, sent.Header("Content-Type"));
        EXPECT_EQ("application/json", sent.Header("Accept"));
        EXPECT_FALSE(sent.HasHeader("Authorization"));
    }
}

TEST_F(RequestKindsTest, CallerHeadersCarryCredentialAndEntityTag)
{
    razozev::ResponseHeaders headers = {};
    headers.credential = razozev::ROZCopyString("dXNlcjpwdw==");
    headers.authScheme = razozev::ROZCopyString("Basic");
    headers.etag = razozev::ROZCopyString("\"t1\"");
    // Caller credential and scheme are joined into Authorization, and the entity tag goes out as
    // If-None-Match.
    ASSERT_EQ(0, razozev::processRequest(&m_session, m_url, nullptr, kPath, razozev::RequestGet, nullptr, &headers));
    const auto sent = m_server.RequestsTo(kPath).back();
    EXPECT_EQ("Basic dXNlcjpwdw==", sent.Header("Authorization"));
    EXPECT_EQ("\"t1\"", sent.Header("If-None-Match"));
    razozev::clearResponseHeaders(&headers);

    // A session token wins over a caller's credential.
    m_session.sessionToken = razozev::ROZCopyString("tok");
    headers.credential = razozev::ROZCopyString("other");
    headers.authScheme = razozev::ROZCopyString("Bearer");
    ASSERT_EQ(0, razozev::processRequest(&m_session, m_url, nullptr, kPath, razozev::RequestGet, nullptr, &headers));
    EXPECT_EQ("ROZ tok", m_server.RequestsTo(kPath).back().Header("Authorization"));
    razozev::clearResponseHeaders(&headers);
}

TEST_F(RequestKindsTest, MissingSessionOrUrlFailsWithoutRequest)
{
    // body starts non-null to show that a failing call sets it to null.
    char* body = reinterpret_cast<char*>(1);
    // A zeroed session fails like a null one, with -1 and no request.
    ROZUserSession bare = {};
    EXPECT_EQ(-1, razozev::processRequest(&bare, m_url, nullptr, kPath, 0, &body, nullptr));
    EXPECT_EQ(nullptr, body);
    // Empty and null URLs are both refused.
    EXPECT_EQ(-1, razozev::processRequest(&m_session, "", nullptr, kPath, 0, nullptr, nullptr));
    EXPECT_EQ(-1, razozev::processRequest(&m_session, nullptr, nullptr, kPath, 0, nullptr, nullptr));
    EXPECT_EQ(-1, razozev::processRequest(nullptr, m_url, nullptr, kPath, 0, nullptr, nullptr));
    // None of the refused calls reached the server.
    EXPECT_TRUE(m_server.RequestsTo(kPath).empty());
}

}
