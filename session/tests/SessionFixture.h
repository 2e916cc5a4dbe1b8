/*
 * Shared scaffolding for session tests: a fake sign-in window, a listener that collects state
 * changes, and a fixture that wires both into a RazozevClient talking to the reference server. The
 * fixture swaps the browser factory, so clients it builds open RecordingBrowser instances, whose
 * calls land in one static Record that SetUp resets. Tests build clients with NewClient, seed
 * credentials with SaveToken or SaveValidToken, and read results through the logs, the listener
 * and TokensCleared. TearDown deletes the saved login-state value from the registry.
 */
#pragma once

#include "session/BrowserControl.h"
#include "session/RazozevClient.h"
#include "session/tests/SavedSignIn.h"

#include "api/razozev-api.h"
#include "client/resource.h"
#include "common/Config.h"
#include "common/Hooks.h"
#include "common/StringUtil.h"
#include "common/base/CriticalSection.h"
#include "common/testing/ReferenceServer.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace session::testing {

using qzdcom::ClientState;
using qzdcom::RazozevClient;
using qzdcom::StringUtil;

// Stands in for the sign-in window: records what the session asked of it.
class RecordingBrowser : public qzdcom::BrowserControl {
public:
    // Reset in SetUp. live follows the newest instance and is cleared by its destructor only while
    // it is still the newest.
    struct Record {
        int opens = 0;
        int closes = 0;
        int broughtToFront = 0;
        int translates = 0;
        int destroyed = 0;
        int created = 0;
        bool refuseOpen = false;
        std::wstring url;
        std::wstring title;
        int dialogId = 0;
        int errorPageId = 0;
        qzdcom::BrowserControlCallback* callback = nullptr;
        RecordingBrowser* live = nullptr;
        DWORD openThread = 0;
    };
    static Record& Log()
    {
        static Record record;
        return record;
    }
    // Installed as the factory by m_browserHook, so each client built by the fixture gets one of
    // these.
    static std::unique_ptr<qzdcom::BrowserControl> Make()
    {
        ++Log().created;
        auto browser = std::make_unique<RecordingBrowser>();
        Log().live = browser.get();
        return browser;
    }

    ~RecordingBrowser() override
    {
        ++Log().destroyed;
        if (Log().live == this)
            Log().live = nullptr;
    }
    // Records every argument except the icon, plus the calling thread, so a test can check which
    // thread opened the window. refuseOpen makes the call report failure after it has been
    // recorded.
    bool OpenBrowserDialogForURL(int dialogId, const std::wstring& title, int iconId, int errorPageId,
        const std::shared_ptr<qzdcom::URL>& url, qzdcom::BrowserControlCallback* callback) override
    {
        Record& log = Log();
        ++log.opens;
        // A null URL is recorded as an empty string.
        log.url = url ? url->ToString() : L"";
        log.title = title;
        log.dialogId = dialogId;
        log.errorPageId = errorPageId;
        log.callback = callback;
        log.openThread = GetCurrentThreadId();
        return !log.refuseOpen;
    }
    void CloseBrowserDialog() override { ++Log().closes; }
    bool TranslateAccelerator(MSG*) override
    {
        ++Log().translates;
        // Returning false leaves the message unhandled, so the caller goes on processing it.
        return false;
    }
    void BringToFront() override { ++Log().broughtToFront; }
};

// Every state change the session reported, in order.
class RecordingListener : public qzdcom::RazozevClientListener {
public:
    struct Change {
        int oldState;
        int newState;
        bool operator==(const Change& other) const { return oldState == other.oldState && newState == other.newState; }
    };
    void RazozevStateChanged(RazozevClient*, ClientState oldState, ClientState newState) override
    {
        // Every access holds m_lock, and changes() returns a copy, so a test can inspect it after
        // the lock is released.
        CriticalSectionLock hold(&m_lock);
        m_changes.push_back({oldState, newState});
    }
    std::vector<Change> changes()
    {
        CriticalSectionLock hold(&m_lock);
        return m_changes;
    }
    void clear()
    {
        CriticalSectionLock hold(&m_lock);
        m_changes.clear();
    }

private:
    CriticalSection m_lock;
    std::vector<Change> m_changes;
};

// Formats changes for assertion messages; for example, changes 0→1 then 1→2 give "(0,1)(1,2)".
inline std::string Describe(const std::vector<RecordingListener::Change>& changes)
{
    std::string text;
    for (const auto& change : changes)
        text += "(" + std::to_string(change.oldState) + "," + std::to_string(change.newState) + ")";
    return text;
}

// A session over an in-memory configuration whose server is the reference
// server's main listener, with a recording sign-in window.
class SessionTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // The reference server is built before SetUp runs; if it did not start, there is nothing
        // to test against.
        ASSERT_TRUE(m_server.ready());
        RecordingBrowser::Log() = RecordingBrowser::Record();
        // Hands the reference server's "ca" file to the API layer before any client connects; a
        // nonzero result stops the test.
        ASSERT_EQ(0, ROZSetCACertFile(m_server.File("ca").c_str()));
        ROZSetTimeout(5, 30);
        // The server address is the reference server's "main" listener, converted to wide text for
        // the config.
        m_config->SetString(qzdcom::CONFIG_SERVER_URL, StringUtil::Utf8ToWide(m_server.Url("main")));
    }

    void TearDown() override { ClearLoginState(); }

    std::unique_ptr<RazozevClient> NewClient(HLVSSLErrorCallback callback = nullptr, void* data = nullptr)
    {
        auto client = std::make_unique<RazozevClient>(
            m_config, IDD_LOGIN, L"Dovuzor - Login", IDI_TRAY, IDH_LOGIN_ERROR, callback, data);
        client->AddListener(&m_listener);
        return client;
    }

    // Saves a token the server accepts (or the given texts), as a browser
    // sign-in would have left it.
    void SaveToken(const std::string& access, const std::string& refresh)
    {
        SaveSignIn(m_config, m_server.Default("client_id"), m_server.Default("client_secret"), access, refresh);
    }
    // Uses the server's own default tokens, so the saved sign-in is one the server accepts.
    void SaveValidToken() { SaveToken(m_server.Default("access_token"), m_server.Default("refresh_token")); }

    // True only when all six sign-in entries, both plain and protected, are empty.
    bool TokensCleared()
    {
        return m_config->GetString(qzdcom::CONFIG_OAUTH2_ACCESS_TOKEN).empty()
            && m_config->GetString(qzdcom::CONFIG_OAUTH2_CLIENT_ID).empty()
            && m_config->GetProtectedString(qzdcom::CONFIG_OAUTH2_CLIENT_SECRET).empty()
            && m_config->GetProtectedString(qzdcom::CONFIG_OAUTH2_TOKEN).empty()
            && m_config->GetProtectedString(qzdcom::CONFIG_OAUTH2_REFRESH_TOKEN).empty()
            && m_config->GetProtectedString(qzdcom::CONFIG_OAUTH2_SESSION_TOKEN).empty();
    }

    static void ClearLoginState()
    {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, L"SOFTWARE\\Dariri, Inc.\\Dovuzor Desktop", L"OAuthLoginState");
    }

    qzdcom::testing::ReferenceServer m_server;
    std::shared_ptr<qzdcom::Config> m_config = qzdcom::Config::CreateInMemory();
    RecordingListener m_listener;
    // Swaps in RecordingBrowser::Make as the browser factory for as long as the fixture exists.
    qzdcom::ScopedHook<qzdcom::BrowserControl::Factory> m_browserHook{qzdcom::BrowserControl::FactorySlot(),
        &RecordingBrowser::Make};
};

} // namespace session::testing
