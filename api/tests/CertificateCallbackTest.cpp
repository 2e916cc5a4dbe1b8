/*
 * Exercises the SSL error callback that asks whether to trust a certificate the library could not
 * verify. It uses reference-server listeners that present self-signed, expired, wrong-host or
 * privately issued certificates. Each callback receives the verification record and the user data
 * given to ROZSetSSLErrorCB, and returns an answer. The tests check how often it was asked, what
 * it was shown and whether the request reached the server. The last two tests run the callback
 * against the session's lock, reading the session's last error from inside it and from a second
 * thread.
 */
#include "api/tests/ApiServerFixture.h"
#include "common/base/UniqueResource.h"

#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

// State shared with AskUser through the callback's user data: how often it ran, what to answer, a
// copy of the last record shown, and an optional certificate profile to switch the listener to.
struct Prompt {
    int calls = 0;
    int32_t answer = 0;
    HLVSSLErrorInfo shown = {};
    qzdcom::testing::ReferenceServer* server = nullptr;
    std::string switchTo;
};

std::string Copy(const char* text)
{
    return text ? text : "";
}

int32_t AskUser(const HLVSSLErrorInfo* info, void* userData)
{
    auto prompt = static_cast<Prompt*>(userData);
    ++prompt->calls;
    // Clears the previous copy before taking deep copies, so the record can be read after the
    // request returns and a second call frees the first call's strings.
    HLVSSLErrorInfo_clear(&prompt->shown);
    prompt->shown.error = info->error;
    prompt->shown.pem = ROZCopyString(info->pem);
    prompt->shown.commonName = ROZCopyString(info->commonName);
    prompt->shown.fingerprint = ROZCopyString(info->fingerprint);
    prompt->shown.subject = ROZCopyString(info->subject);
    prompt->shown.reason = ROZCopyString(info->reason);
    // The server shows another certificate to the repeat.
    if (!prompt->switchTo.empty())
        prompt->server->UseCertificate("selfsigned", prompt->switchTo);
    return prompt->answer;
}

class CertificateCallbackTest : public ApiServerTest {
protected:
    void TearDown() override
    {
        HLVSSLErrorInfo_clear(&m_prompt.shown);
        ApiServerTest::TearDown();
    }
    ROZResultCode ServiceInfo()
    {
        ROZServiceInfo info;
        ROZServiceInfo_init(&info);
        const ROZResultCode result = ROZGetServiceInfo(m_tenant.c_str(), &info);
        ROZServiceInfo_clear(&info);
        return result;
    }
    void Ask(int32_t answer)
    {
        m_prompt.answer = answer;
        m_prompt.server = &m_server;
        ROZSetSSLErrorCB(&AskUser, &m_prompt);
    }

    Prompt m_prompt;
};

TEST_F(CertificateCallbackTest, ARefusedCertificateFailsTheRequest)
{
    UseListener("selfsigned");
    // Without a callback the request fails outright; with one answering 0, it fails the same way
    // after exactly one question.
    EXPECT_EQ(-260, ServiceInfo());
    Ask(0);
    EXPECT_EQ(-260, ServiceInfo());
    ASSERT_EQ(1, m_prompt.calls);
    EXPECT_EQ(17, m_prompt.shown.error);
    const std::string fingerprint = Copy(m_prompt.shown.fingerprint);
    // The fingerprint must be 40 lowercase hex digits and the PEM must start with its header. No
    // request reached the info endpoint, so the refusal happens before anything is sent.
    EXPECT_EQ(40u, fingerprint.size());
    EXPECT_EQ(std::string::npos, fingerprint.find_first_not_of("0123456789abcdef"));
    EXPECT_EQ(0u, Copy(m_prompt.shown.pem).find("-----BEGIN CERTIFICATE-----"));
    EXPECT_FALSE(Copy(m_prompt.shown.commonName).empty());
    EXPECT_TRUE(m_server.RequestsTo("/SAAS/API/1.0/REST/system/info").empty());
}

TEST_F(CertificateCallbackTest, AnAcceptedCertificateIsTrustedInOneRepeat)
{
    UseListener("selfsigned");
    Ask(0x10001);
    EXPECT_EQ(0, ServiceInfo()) << LastError();
    // One question and one request: the accepted certificate lets the repeated request through
    // without asking again.
    EXPECT_EQ(1, m_prompt.calls);
    EXPECT_EQ(1u, m_server.RequestsTo("/SAAS/API/1.0/REST/system/info").size());
}

TEST_F(CertificateCallbackTest, TheRepeatVerifiesAnyOtherCertificateInFullWithoutAsking)
{
    struct Case {
        const char* profile;
        ROZResultCode expected;
    };
    // "server" is issued for 127.0.0.1 by the trusted test CA; "wrong-host" too, but for another name.
    const Case kCases[] = {{"expired", -260}, {"wrong-host", -260}, {"server", 0}};
    UseListener("selfsigned");
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.profile);
        // Each round starts from the self-signed certificate, so the question is always asked. The
        // callback then switches the listener, and the repeat meets the case's certificate.
        ASSERT_TRUE(m_server.UseCertificate("selfsigned", "self-signed"));
        m_prompt = Prompt();
        Ask(1);
        m_prompt.switchTo = c.profile;
        EXPECT_EQ(c.expected, ServiceInfo()) << LastError();
        // The call count stays at 1 because the repeat verifies the new certificate itself rather
        // than asking a second time.
        EXPECT_EQ(1, m_prompt.calls);
        HLVSSLErrorInfo_clear(&m_prompt.shown);
    }
    // Only the "server" round gets a request through, so there is one request in total.
    EXPECT_EQ(1u, m_server.RequestsTo("/SAAS/API/1.0/REST/system/info").size());
}

TEST_F(CertificateCallbackTest, BehindAPrivateCaTheServersOwnCertificateIsShownAndAccepted)
{
    UseListener("privateca");
    Ask(1);
    EXPECT_EQ(0, ServiceInfo()) << LastError();
    ASSERT_EQ(1, m_prompt.calls);
    EXPECT_NE(0, m_prompt.shown.error);
    // The record is the listener's certificate, not the CA that issued it.
    std::ifstream file(m_server.CertificateFile("private-ca"));
    const std::string listenerPem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string shown = Copy(m_prompt.shown.pem);
    ASSERT_FALSE(shown.empty());
    // A find result of 0 means the shown PEM is the start of the listener's certificate file.
    EXPECT_EQ(0u, listenerPem.find(shown)) << Copy(m_prompt.shown.subject);
}

TEST_F(CertificateCallbackTest, ExpiredAndWrongHostCertificates)
{
    UseListener("expired");
    Ask(0);
    EXPECT_EQ(-260, ServiceInfo());
    ASSERT_EQ(1, m_prompt.calls);
    EXPECT_EQ(10, m_prompt.shown.error);

    // A valid chain for another name is not the user's to accept.
    UseListener("wronghost");
    // Ask does not reset calls, so a count that stays at 1 shows the callback was never asked for
    // the wrong-host listener.
    Ask(1);
    EXPECT_EQ(-260, ServiceInfo());
    EXPECT_EQ(1, m_prompt.calls);
}

// With tracing on, the certificate-error dump names the request URL, which
// for the token check carries the token in its path.
TEST_F(CertificateCallbackTest, TheCertificateErrorDumpMasksTheTokenInTheUrl)
{
    UseListener("selfsigned");
    ROZSetVerbose(1);
    HLVOAuth2AccessToken token;
    HLVOAuth2AccessToken_init(&token);
    token.tenant = ROZCopyString(m_tenant.c_str());
    // Both secrets are distinctive strings, so the searches below can show that neither reaches
    // any part of the dump.
    token.access_token = ROZCopyString("access-secret-77");
    EXPECT_EQ(-260, ROZVerifyOAuth2LightweightToken(&token, "lw-secret-77"));
    HLVOAuth2AccessToken_clear(&token);
    ROZSetVerbose(0);
    const std::string trace = AllLogs();
    EXPECT_NE(std::string::npos, trace.find("###### SSL ERROR DETECTED ######"));
    const size_t url = trace.find("          URL : ");
    ASSERT_NE(std::string::npos, url);
    // The masked path is searched only after the URL label, which ties the asterisks to that line.
    EXPECT_NE(std::string::npos, trace.find("/oauth2/validate/********", url));
    EXPECT_EQ(std::string::npos, trace.find("lw-secret-77"));
    EXPECT_EQ(std::string::npos, trace.find("access-secret-77"));
}

struct SessionReader {
    ROZUserSession* session = nullptr;
    int calls = 0;
    std::string lastError;
};

// Refuses every certificate after reading the session's last error, so the read happens while the
// sign-in is still running.
int32_t ReadSessionError(const HLVSSLErrorInfo*, void* userData)
{
    auto reader = static_cast<SessionReader*>(userData);
    ++reader->calls;
    char* text = ROZGetLastErrorMsg(reader->session);
    reader->lastError = text ? text : "(null)";
    ROZFree(text);
    return 0;
}

// The callback runs while the request holds the session's lock; reading the
// session's last error from it must not wait for that lock.
TEST_F(CertificateCallbackTest, TheCallbackMayReadTheSessionsLastError)
{
    UseListener("selfsigned");
    SessionReader reader;
    reader.session = &m_session;
    ROZSetSSLErrorCB(&ReadSessionError, &reader);
    // The sign-in runs on its own thread and signals this event. A lock wait inside the callback
    // then fails the test after 60 seconds instead of hanging it.
    qzdcom::UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(done.valid());
    ROZResultCode result = 0;
    std::thread signIn([&] {
        result = ROZLogin(&m_session, m_tenant.c_str(), nullptr, kClientId);
        SetEvent(done.get());
    });
    const DWORD waited = WaitForSingleObject(done.get(), 60000);
    if (waited != WAIT_OBJECT_0) {
        // Joining a thread that never returns would hang, so the thread is detached before
        // failing.
        signIn.detach();
        FAIL() << "the sign-in never returned";
    }
    signIn.join();
    EXPECT_EQ(-260, result);
    EXPECT_EQ(1, reader.calls);
    // A message, not null, must have come back from inside the callback.
    EXPECT_NE("(null)", reader.lastError);
}

// The question may wait for a user: meanwhile another thread's use of the
// same session must not wait for it.
struct OpenQuestion {
    ROZUserSession* session = nullptr;
    int calls = 0;
    bool otherWent = false;
    std::thread other;
};

int32_t UseTheSessionMeanwhile(const HLVSSLErrorInfo*, void* userData)
{
    auto* question = static_cast<OpenQuestion*>(userData);
    // Only the first call starts the other thread; any repeat just refuses.
    if (question->calls++ > 0)
        return 0;
    qzdcom::UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HANDLE doneEvent = done.get();
    ROZUserSession* session = question->session;
    // The other thread only reads the session's last error and signals. If the session stayed
    // locked during the question, the 10-second wait below runs out and otherWent stays false.
    question->other = std::thread([session, doneEvent] {
        ROZFree(ROZGetLastErrorMsg(session));
        SetEvent(doneEvent);
    });
    question->otherWent = WaitForSingleObject(doneEvent, 10000) == WAIT_OBJECT_0;
    return 0;
}

TEST_F(CertificateCallbackTest, TheQuestionIsAskedWithTheSessionFree)
{
    UseListener("selfsigned");
    OpenQuestion question;
    question.session = &m_session;
    ROZSetSSLErrorCB(&UseTheSessionMeanwhile, &question);
    EXPECT_EQ(-260, ROZLogin(&m_session, m_tenant.c_str(), nullptr, kClientId));
    // The thread lives in question so it can be joined after the sign-in returns.
    if (question.other.joinable())
        question.other.join();
    EXPECT_EQ(1, question.calls);
    EXPECT_TRUE(question.otherWent) << "another thread waited for the open question";
}

}
