/*
 * Tests the updater between a fake update service and a message-only window. The fixture builds
 * the updater with a factory lambda that keeps the listener and settings the updater hands over
 * and returns a FakeUpdateService writing into a shared Record. Tests then call the listener as
 * the service would, or call the updater's own methods, and check its status, the calls the fake
 * recorded, the log, and the messages posted to the window. A second fixture runs the updater
 * against a real session to check the update URL and the check made once after start-up.
 */
#include "client/resource.h"
#include "client/update/Updater.h"
#include "common/I18N.h"
#include "common/base/ProductVersion.h"
#include "common/StringUtil.h"
#include "common/base/CriticalSection.h"
#include "common/testing/LogCapture.h"
#include "session/tests/SessionFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using qzdclient::UM_ZAD_ADMIN_CREDENTIALS;
using qzdclient::UM_ZAD_STATUS_CHANGE;
using qzdclient::UpdateDescription;
using qzdclient::Updater;
using qzdclient::UpdateResult;
using qzdclient::UpdateServiceListener;
using qzdcom::testing::LogCapture;

namespace {

// Stands in for the outside update service: records what the updater asks
// of it and lets the test report results and credential requests.
class FakeUpdateService : public qzdclient::UpdateService {
public:
    // Shared between the fixture and each fake: the fixture sets busy, hasUpdate and update to
    // steer the fake, and reads listener, settings and calls to see what the updater did.
    struct Record {
        UpdateServiceListener* listener = nullptr;
        qzdclient::UpdateServiceSettings settings;
        bool busy = false;
        bool hasUpdate = false;
        UpdateDescription update;
        std::vector<std::string> calls;
    };

    explicit FakeUpdateService(Record* record) : m_record(record) {}
    // Reports whatever the test set, so the updater's skip-while-busy paths can be reached on
    // demand.
    bool IsBusy() override { return m_record->busy; }
    // Every call the updater makes is logged as a "kind:argument" string, so a whole sequence can
    // be compared as one vector.
    void SetServerPem(const std::string& pem) override { m_record->calls.push_back("pem:" + pem); }
    bool BeginCheck(const std::string& url) override
    {
        m_record->calls.push_back("check:" + url);
        return true;
    }
    // Without hasUpdate the fake reports no description at all, which is how the tests reach the
    // missing-description paths.
    bool GetUpdate(const std::string&, UpdateDescription* update) override
    {
        if (!m_record->hasUpdate)
            return false;
        *update = m_record->update;
        return true;
    }
    bool BeginInstall(const std::string& key) override
    {
        m_record->calls.push_back("install:" + key);
        return true;
    }
    // Recorded as "fail", which is how the tests see the updater ending a pending operation as
    // failed.
    void FailPendingOperation() override { m_record->calls.push_back("fail"); }

private:
    Record* m_record;
};

// A result for the updater's own product, with version 3.3.1, so an available update is described
// with that version.
UpdateResult CheckResult(bool success, bool available, const std::string& detail = "")
{
    UpdateResult result;
    result.productId = Updater::kProductId;
    result.success = success;
    result.available = available;
    result.detail = detail;
    result.major = 3;
    result.minor = 3;
    result.patch = 1;
    return result;
}

class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // HWND_MESSAGE makes a message-only window: it is never shown but has a queue, so whatever
        // the updater posts to it can be read back with PeekMessage.
        m_window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        ASSERT_NE(m_window, nullptr);
        // Set before the updater is built so that each check sends this pinned certificate to the
        // service first, recorded as "pem:PEM".
        m_config->SetString(qzdcom::CONFIG_SERVER_PEM, L"PEM");
        m_updater = std::make_unique<Updater>(m_config, m_window,
            [this](const qzdclient::UpdateServiceSettings& settings, UpdateServiceListener* listener) {
                m_service.listener = listener;
                m_service.settings = settings;
                return std::make_unique<FakeUpdateService>(&m_service);
            });
    }
    void TearDown() override
    {
        // The updater is destroyed first, while the window it posts to still exists.
        m_updater.reset();
        DestroyWindow(m_window);
    }

    // The updater's messages waiting for the window, taken off the queue.
    std::vector<MSG> TakeMessages()
    {
        std::vector<MSG> messages;
        MSG message;
        // PM_REMOVE empties the queue, so each call returns only what was posted since the
        // previous call.
        while (PeekMessageW(&message, m_window, 0, 0, PM_REMOVE))
            messages.push_back(message);
        return messages;
    }

    LogCapture m_log;
    HWND m_window = nullptr;
    std::shared_ptr<qzdcom::Config> m_config = qzdcom::Config::CreateInMemory();
    FakeUpdateService::Record m_service;
    std::unique_ptr<Updater> m_updater;
};

TEST_F(UpdaterTest, CheckResultsSetTheStatusAndPostOnlyOnAChange)
{
    EXPECT_EQ(m_service.settings.productId, "ruduroviz");
    EXPECT_EQ(m_service.settings.version, DOVUZOR_VERSION_TEXT);
    EXPECT_EQ(m_updater->GetStatus().state, 0);
    EXPECT_TRUE(m_updater->GetStatus().statusText.empty());

    struct Case {
        bool success;
        bool available;
        bool descriptionFound;
        int32_t state;
        UINT statusString;
        std::wstring detail;
    };
    // One result after another: the success and availability flags, whether the fake has a
    // description, and the state, status string and detail expected. A message is posted only when
    // the state differs from the one before, so the repeated up-to-date case must post nothing.
    const Case kCases[] = {
        {true, false, false, 1, IDS_UP_TO_DATE, L""},
        {true, false, false, 1, IDS_UP_TO_DATE, L""},  // the same outcome again: no message
        {true, true, true, 2, IDS_UPDATE_AVAILABLE, qzdcom::I18N::FormatString(IDS_UPDATE_AVAILABLE_VERSION, L"3.3.1")},
        {true, true, false, 4, IDS_UPDATES_NOT_AVAILABLE, L"found it"},  // an update whose description is missing
        {false, false, false, 4, IDS_UPDATES_NOT_AVAILABLE, L"no route"},
        {true, false, false, 1, IDS_UP_TO_DATE, L""},
    };
    int32_t previous = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(static_cast<int>(&c - kCases));
        m_service.hasUpdate = c.descriptionFound;
        // The detail sent with each result: empty on success with nothing available, "found it"
        // when available, "no route" on failure. Only states 2 and 4 keep it as the detail text;
        // state 2 replaces it with the formatted version text.
        const std::string detail = c.success ? (c.available ? "found it" : "") : "no route";
        m_service.listener->OnUpdateResult(false, CheckResult(c.success, c.available, detail));
        const qzdclient::UpdaterStatus status = m_updater->GetStatus();
        EXPECT_EQ(status.state, c.state);
        EXPECT_EQ(status.statusText, qzdcom::I18N::GetString(c.statusString));
        EXPECT_EQ(status.detailText, c.detail);
        const std::vector<MSG> messages = TakeMessages();
        // previous starts at 0, the updater's initial state, so the first case (state 1) must post
        // one message.
        ASSERT_EQ(messages.size(), c.state != previous ? 1u : 0u);
        if (!messages.empty()) {
            EXPECT_EQ(messages[0].message, UM_ZAD_STATUS_CHANGE);
            // wParam carries the updater itself, so the window can tell which updater posted it;
            // lParam is always 0 here.
            EXPECT_EQ(messages[0].wParam, reinterpret_cast<WPARAM>(m_updater.get()));
            EXPECT_EQ(messages[0].lParam, 0);
        }
        previous = c.state;
    }
    // Guards the expectation of the third case: the formatted string must really contain the
    // version, or that case would pass without checking it.
    EXPECT_NE(qzdcom::I18N::FormatString(IDS_UPDATE_AVAILABLE_VERSION, L"3.3.1").find(L"3.3.1"), std::wstring::npos);

    // A result of another product and an install result leave the status alone.
    UpdateResult other = CheckResult(false, false, "other");
    // The updater ignores this result because the product id differs, and logs the id it expected.
    other.productId = "someone-else";
    m_service.listener->OnUpdateResult(false, other);
    // The first argument true marks an install result: a failure is only logged and does not
    // change the check status.
    m_service.listener->OnUpdateResult(true, CheckResult(false, false, "install failed"));
    EXPECT_EQ(m_updater->GetStatus().state, 1);
    EXPECT_TRUE(TakeMessages().empty());
    EXPECT_TRUE(m_log.Contains(L"Received an update result for someone-else, should be ruduroviz\n"));
    EXPECT_TRUE(m_log.Contains(L"Installer exited with error\n"));
}

TEST_F(UpdaterTest, ChecksGiveTheServicePinnedCertificateAndSkipWhileBusy)
{
    m_updater->BeginCheck(qzdcom::URL::NewInstance(L"https://updates.example/zad"));
    // The certificate goes to the service before the check begins, in that order.
    EXPECT_EQ(m_service.calls, (std::vector<std::string>{"pem:PEM", "check:https://updates.example/zad"}));

    m_service.calls.clear();
    m_service.busy = true;
    m_updater->BeginCheck(qzdcom::URL::NewInstance(L"https://updates.example/zad"));
    EXPECT_TRUE(m_service.calls.empty());
    EXPECT_TRUE(m_log.Contains(L"ZAD is busy: update check skipped\n"));

    m_service.busy = false;
    // A null URL makes no service call at all, not even the certificate.
    m_updater->BeginCheck(nullptr);
    EXPECT_TRUE(m_service.calls.empty()) << "no URL, no check";
}

TEST_F(UpdaterTest, InstallsOnlyTheUpdateTheLastCheckFound)
{
    // Before any check found an update the fake has no description, so install fails without
    // reaching the service.
    EXPECT_FALSE(m_updater->BeginInstall());
    EXPECT_TRUE(m_log.Contains(L"Failed to fetch update description\n"));
    EXPECT_TRUE(m_service.calls.empty());

    m_service.hasUpdate = true;
    m_service.update.key = "ruduroviz/b-42";
    m_service.update.productId = "ruduroviz";
    m_service.update.major = 3;
    m_service.update.minor = 4;
    m_service.update.patch = 5;
    // The description is present now, but the service is busy: install is refused and logged.
    m_service.busy = true;
    EXPECT_FALSE(m_updater->BeginInstall());
    EXPECT_TRUE(m_log.Contains(L"Could not start an install: busy.\n"));
    EXPECT_TRUE(m_service.calls.empty());

    m_service.busy = false;
    EXPECT_TRUE(m_updater->BeginInstall());
    // The install uses the key from the description, and the log line shows the product id and the
    // version 3.4.5 built from its fields.
    EXPECT_EQ(m_service.calls, (std::vector<std::string>{"install:ruduroviz/b-42"}));
    EXPECT_TRUE(m_log.Contains(L"Beginning install of ruduroviz/b-42 (ruduroviz 3.4.5)\n"));
}

TEST_F(UpdaterTest, AdminCredentialsGoOnceToThePendingRequestAndAreNeverLogged)
{
    // Each of the user name and password contains a short marker ("Zq" and "Wqk") that the end of
    // the test searches the whole log for.
    const std::wstring user = L"Zq\u00efUser";
    const std::wstring password = L"p\u00e4ss-Wqk-secret";
    ASSERT_GE(Log_GetLevel(), 0);

    // No request pending: the running operation ends as failed.
    m_updater->ProcessAdminCredentials(user, password);
    EXPECT_TRUE(m_log.Contains(L"ZadWrapper: ZadAuthResponseFunction not set to pass credentials."));
    EXPECT_EQ(m_service.calls, (std::vector<std::string>{"fail"}));

    std::vector<std::pair<std::string, std::string>> answered;
    bool accept = true;
    // Stands in for the service's answer function: it keeps what it was given and always fills in
    // an error. The error text reaches the log only when accept is false.
    auto answer = [&](const std::string& u, const std::string& p, std::string* error) {
        answered.emplace_back(u, p);
        *error = "access denied";
        return accept;
    };
    m_service.calls.clear();
    // A request from the service posts one message to the window, so the window can ask the user
    // on its own thread.
    m_service.listener->OnAdminCredentialsRequest(1, answer);
    std::vector<MSG> messages = TakeMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message, UM_ZAD_ADMIN_CREDENTIALS);
    EXPECT_EQ(messages[0].wParam, reinterpret_cast<WPARAM>(m_updater.get()));

    m_updater->ProcessAdminCredentials(user, password);
    ASSERT_EQ(answered.size(), 1u);
    // The answer receives the credentials converted to UTF-8.
    EXPECT_EQ(answered[0].first, qzdcom::StringUtil::WideToUtf8(user));
    EXPECT_EQ(answered[0].second, qzdcom::StringUtil::WideToUtf8(password));
    EXPECT_TRUE(m_service.calls.empty()) << "accepted: nothing fails";

    // Answered once: a second call finds nothing pending.
    m_updater->ProcessAdminCredentials(user, password);
    EXPECT_EQ(answered.size(), 1u);
    EXPECT_EQ(m_service.calls, (std::vector<std::string>{"fail"}));

    // Refused: logged with the service's reason, the operation fails.
    m_service.calls.clear();
    accept = false;
    m_service.listener->OnAdminCredentialsRequest(2, answer);
    // A second request before any answer replaces the first: one answer is given and one message
    // per request was posted.
    m_service.listener->OnAdminCredentialsRequest(3, answer);  // replaces the earlier request
    EXPECT_EQ(TakeMessages().size(), 2u);
    // The answer returns false, so the updater logs the error it filled in and ends the operation
    // as failed.
    m_updater->ProcessAdminCredentials(user, password);
    EXPECT_EQ(answered.size(), 2u);
    EXPECT_EQ(m_service.calls, (std::vector<std::string>{"fail"}));
    EXPECT_TRUE(m_log.Contains(
        L"ZadWrapper: ZadAuthResponseFunction failed to elevate to admin rights: access denied\n"));

    const std::wstring logged = m_log.text();
    EXPECT_EQ(logged.find(L"Zq"), std::wstring::npos) << "user name logged";
    EXPECT_EQ(logged.find(L"Wqk"), std::wstring::npos) << "password logged";
}

TEST_F(UpdaterTest, WithoutTheServiceACheckFailsWithAClearDetail)
{
    // CreateUnavailableUpdateService stands for a service that cannot be reached; this updater is
    // separate from the fixture's and posts to the same window.
    Updater updater(m_config, m_window, &qzdclient::CreateUnavailableUpdateService);
    updater.BeginCheck(qzdcom::URL::NewInstance(L"https://updates.example/zad"));
    const qzdclient::UpdaterStatus status = updater.GetStatus();
    // The check does not reach any service: the status goes straight to state 4 with the
    // missing-service detail, which is a change from 0 and posts one message.
    EXPECT_EQ(status.state, 4);
    EXPECT_EQ(status.statusText, qzdcom::I18N::GetString(IDS_UPDATES_NOT_AVAILABLE));
    EXPECT_EQ(status.detailText, qzdcom::StringUtil::Utf8ToWide(qzdclient::kUpdateServiceMissing));
    const std::vector<MSG> messages = TakeMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message, UM_ZAD_STATUS_CHANGE);
    EXPECT_FALSE(updater.BeginInstall());
    // With no service, credentials have nothing to answer and the state stays 4.
    updater.ProcessAdminCredentials(L"u", L"p");
    EXPECT_EQ(updater.GetStatus().state, 4);
    EXPECT_TRUE(TakeMessages().empty()) << "the state did not change";
}

TEST_F(UpdaterTest, TheServiceGetsTheFallbackInstallerDescription)
{
    // The settings carry a fixed fallback installer description in XML for the updater's product;
    // it is compared here as an exact string.
    EXPECT_EQ(m_service.settings.fallbackXml,
        "   <fallbackList>      <fallback productId=\"ruduroviz\">         <installerList>"
        "            <installer mimeType=\"application/msiexec\">"
        "            <upgradeCode>{6B0E3D52-9A47-4C1F-8E2B-57D1A0C94F36}</upgradeCode>"
        "            <productName>Dariri Dovuzor Desktop</productName>            </installer>"
        "         </installerList>      </fallback>    </fallbackList>");
    // The program folder is handed over with a trailing backslash.
    EXPECT_EQ(m_service.settings.programFolder.back(), '\\');
}

// The update URL and the first check against a session of the reference server.
class UpdaterSessionTest : public session::testing::SessionTest {
protected:
    std::unique_ptr<Updater> NewUpdater()
    {
        // A null window: these tests read the fake's calls and the log, not posted messages.
        return std::make_unique<Updater>(m_config, nullptr,
            [this](const qzdclient::UpdateServiceSettings&, UpdateServiceListener* listener) {
                m_service.listener = listener;
                return std::make_unique<FakeUpdateService>(&m_service);
            });
    }

    LogCapture m_log;
    FakeUpdateService::Record m_service;
};

TEST_F(UpdaterSessionTest, UpdateUrlAndTheOneCheckAfterStartUp)
{
    const std::unique_ptr<qzdcom::RazozevClient> session = NewClient();
    const std::unique_ptr<Updater> updater = NewUpdater();
    // Before initialisation the session knows no server, so no URL can be derived.
    EXPECT_EQ(updater->GetUpdateUrl(session.get()), nullptr) << "no server known yet";
    ASSERT_TRUE(session->Initialize(true, false));
    const std::wstring server = session->GetServerURL()->ToString();
    const std::shared_ptr<qzdcom::URL> url = updater->GetUpdateUrl(session.get());
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(url->ToString(), server + L"/zad");

    struct Case {
        qzdcom::ClientState from;
        qzdcom::ClientState to;
        bool checks;
    };
    // Only the first change out of the not-initialised state into a state that has a server makes
    // a check; starting into no server, or a later change into a ready session, makes none.
    const Case kCases[] = {
        {qzdcom::CLIENT_STATE_NOT_INITIALIZED, qzdcom::CLIENT_STATE_USER_SESSION_READY, true},
        {qzdcom::CLIENT_STATE_NOT_INITIALIZED, qzdcom::CLIENT_STATE_NO_USER_SESSION, true},
        {qzdcom::CLIENT_STATE_NOT_INITIALIZED, qzdcom::CLIENT_STATE_NO_SERVER, false},
        {qzdcom::CLIENT_STATE_NO_SERVER, qzdcom::CLIENT_STATE_USER_SESSION_READY, false},
        {qzdcom::CLIENT_STATE_NO_USER_SESSION, qzdcom::CLIENT_STATE_USER_SESSION_READY, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(static_cast<int>(&c - kCases));
        m_service.calls.clear();
        updater->RazozevStateChanged(session.get(), c.from, c.to);
        // A check records two calls, the certificate and then the URL, so the URL is the second
        // entry.
        EXPECT_EQ(m_service.calls.size(), c.checks ? 2u : 0u);
        if (c.checks) {
            EXPECT_EQ(m_service.calls[1], "check:" + qzdcom::StringUtil::WideToUtf8(server + L"/zad"));
        }
    }

    // A configured auto-update URL takes precedence over the server URL and is logged when used.
    m_config->SetString(qzdcom::CONFIG_AUTO_UPDATE_URL, L"https://custom.example/u");
    EXPECT_EQ(updater->GetUpdateUrl(session.get())->ToString(), L"https://custom.example/u");
    EXPECT_TRUE(m_log.Contains(L"Using custom update URL https://custom.example/u\n"));
    // A value that does not parse as a URL gives no update URL, so CheckNow below skips and logs
    // instead of falling back to the server URL.
    m_config->SetString(qzdcom::CONFIG_AUTO_UPDATE_URL, L"not a url");
    EXPECT_EQ(updater->GetUpdateUrl(session.get()), nullptr);
    m_service.calls.clear();
    updater->CheckNow(session.get());
    EXPECT_TRUE(m_service.calls.empty());
    EXPECT_TRUE(m_log.Contains(L"No update URL: update check skipped\n"));
}

} // namespace
