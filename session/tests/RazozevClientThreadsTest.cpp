/*
 * Checks that the session client stays usable from several threads: while a certificate question
 * is open, when a listener triggers a second change during delivery of the first, and when
 * accelerators arrive from a foreign thread. A last test checks proxy port validation.
 * OpenQuestion and AskWhileOthersUseTheSession share state through the callback's data pointer,
 * and OrderListener records deliveries under its own lock.
 */
#include "session/tests/SessionFixture.h"

#include "common/base/UniqueResource.h"
#include "common/testing/ProxySettingsOverride.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace session::testing {
namespace {

using Change = RecordingListener::Change;

// A certificate question that, while it is open, has another thread use the
// same session object as the tray's menu and the pipe's audits do.
struct OpenQuestion {
    // Set only after Initialize, so questions asked during start-up return 1 without starting a
    // thread.
    std::atomic<RazozevClient*> client{nullptr};
    // Zero until a question claims it; only the claiming question starts the other thread.
    std::atomic<DWORD> askingThread{0};
    std::atomic<bool> othersWent{false};
    std::atomic<int> asked{0};
    // Joined by the test, not by the callback.
    std::thread other;
};

int32_t AskWhileOthersUseTheSession(const HLVSSLErrorInfo*, void* data)
{
    auto* question = static_cast<OpenQuestion*>(data);
    ++question->asked;
    RazozevClient* client = question->client;
    DWORD nobody = 0;
    // Compare-exchange from 0 lets only the first question, once client is set, do the concurrent
    // work.
    if (!client || !question->askingThread.compare_exchange_strong(nobody, GetCurrentThreadId()))
        return 1;
    // Manual-reset and initially unsignalled; the other thread signals it after all three calls
    // return.
    qzdcom::UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HANDLE doneEvent = done.get();
    question->other = std::thread([client, doneEvent] {
        client->GetState();
        client->HasUserSession();
        client->LogAuditEvent(L"app-1", qzdcom::AUDIT_EVENT_APP_STARTED);
        SetEvent(doneEvent);
    });
    // True only if the other thread finished within 10 seconds while this question was still open.
    question->othersWent = WaitForSingleObject(doneEvent, 10000) == WAIT_OBJECT_0;
    return 1;
}

TEST_F(SessionTest, CertificateQuestionKeepsNoOneElseWaiting)
{
    m_config->SetString(qzdcom::CONFIG_SERVER_URL, StringUtil::Utf8ToWide(m_server.Url("selfsigned")));
    SaveValidToken();
    OpenQuestion question;
    auto client = NewClient(&AskWhileOthersUseTheSession, &question);
    ASSERT_TRUE(client->Initialize(true, true));
    ASSERT_EQ(qzdcom::CLIENT_STATE_USER_SESSION_READY, client->GetState());
    // Set only now, so the question that TestConnection raises is the one that starts the other
    // thread.
    question.client = client.get();
    EXPECT_TRUE(client->TestConnection().IsSuccess());
    if (question.other.joinable())
        question.other.join();
    // The self-signed server must have raised at least one question during TestConnection.
    EXPECT_NE(0u, question.askingThread.load()) << "no certificate question was asked";
    EXPECT_TRUE(question.othersWent) << "another thread waited for the open certificate question";
}

// Holds the first change's delivery until the second change is made on
// another thread, and records each change as its delivery ends.
class OrderListener : public qzdcom::RazozevClientListener {
public:
    // On the first change from ready to no session, it starts a thread that calls Login, then
    // waits up to 2 seconds. The wait ends early only if a change into ready is delivered
    // meanwhile, which would mean the second change overtook the first.
    void RazozevStateChanged(RazozevClient* client, ClientState oldState, ClientState newState) override
    {
        if (oldState == qzdcom::CLIENT_STATE_USER_SESSION_READY && newState == qzdcom::CLIENT_STATE_NO_USER_SESSION
            && !m_other.joinable()) {
            m_other = std::thread([client] { client->Login(); });
            // Told now if anyone could tell it before this change is told.
            WaitForSingleObject(m_secondTold.get(), 2000);
        }
        if (newState == qzdcom::CLIENT_STATE_USER_SESSION_READY)
            SetEvent(m_secondTold.get());
        // Deliveries can come from the Login thread, so appends happen under the lock.
        std::lock_guard<std::mutex> hold(m_lock);
        m_told.push_back({oldState, newState});
    }
    void Join()
    {
        if (m_other.joinable())
            m_other.join();
    }
    // Returns a copy taken under the lock, so callers never read m_told while it is being
    // appended.
    std::vector<Change> told()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_told;
    }

private:
    std::thread m_other;
    qzdcom::UniqueHandle m_secondTold{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::mutex m_lock;
    std::vector<Change> m_told;
};

TEST_F(SessionTest, ListenersHearChangesInTheOrderTheyWereMade)
{
    SaveValidToken();
    auto client = NewClient();
    ASSERT_TRUE(client->Initialize(true, true));
    ASSERT_EQ(qzdcom::CLIENT_STATE_USER_SESSION_READY, client->GetState());
    OrderListener listener;
    client->AddListener(&listener);
    // This logout is the first change; the Login started from the listener makes the second.
    client->Logout(false);
    listener.Join();
    EXPECT_EQ(qzdcom::CLIENT_STATE_USER_SESSION_READY, client->GetState());
    // The logout's change must be recorded before the Login's.
    EXPECT_EQ(std::vector<Change>({{4, 2}, {2, 4}}), listener.told()) << Describe(listener.told());
}

TEST_F(SessionTest, AcceleratorsOfOtherThreadsLeaveTheWindowAlone)
{
    auto client = NewClient();
    ASSERT_TRUE(client->Initialize(true, true));
    ASSERT_EQ(qzdcom::CLIENT_STATE_OAUTH2_IN_PROGRESS, client->GetState());
    MSG message = {};
    message.message = WM_KEYDOWN;
    message.wParam = VK_TAB;
    bool translated = true;
    // A translation from another thread must return false without reaching the browser. The same
    // message on this thread does reach it.
    std::thread other([&] { translated = client->TranslateBrowserAccelerator(&message); });
    other.join();
    EXPECT_FALSE(translated);
    EXPECT_EQ(0, RecordingBrowser::Log().translates);
    client->TranslateBrowserAccelerator(&message);
    EXPECT_EQ(1, RecordingBrowser::Log().translates);
}

TEST_F(SessionTest, ProxyPortOutsideItsRangeIsRefused)
{
    auto client = NewClient();
    ASSERT_TRUE(client->Initialize(false, false));
    const auto url = qzdcom::URL::NewInstance(StringUtil::Utf8ToWide(m_server.Url("main")));
    const struct {
        const char* proxy;
        bool taken;
    } kCases[] = {{"127.0.0.1:0", false}, {"127.0.0.1:8080", true}, {"127.0.0.1:65535", true}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.proxy);
        qzdcom::testing::ProxySettings settings;
        settings.proxy = c.proxy;
        qzdcom::testing::ProxySettingsOverride proxy(settings);
        ASSERT_TRUE(proxy.ok());
        EXPECT_EQ(c.taken, client->SetProxyServer(url));
    }
}

} // namespace
} // namespace session::testing
