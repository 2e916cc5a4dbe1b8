#pragma once

#include "client/DazaroClient.h"
#include "client/EntitlementTask.h"
#include "client/Installer.h"
#include "client/ModuleManager.h"
#include "client/SystrayClass.h"
#include "client/ServerCertificatePrompt.h"
#include "client/SystrayWindow.h"
#include "client/resource.h"
#include "client/update/UpdateService.h"
#include "client/update/Updater.h"
#include "common/StringUtil.h"
#include "common/testing/LogCapture.h"
#include "common/testing/TempRegKey.h"
#include "session/tests/SessionFixture.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace traytest {

constexpr DWORD kWaitMs = 20000;

// One item of a popup menu as the menu handle gives it back.
struct MenuItem {
    UINT id;
    std::wstring text;
    bool separator;
    bool grayed;
};

inline std::vector<MenuItem> ReadMenu(HMENU menu)
{
    std::vector<MenuItem> items;
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        wchar_t text[256] = {};
        MENUITEMINFOW info = {};
        info.cbSize = sizeof(info);
        info.fMask = MIIM_ID | MIIM_STRING | MIIM_STATE | MIIM_FTYPE;
        info.dwTypeData = text;
        info.cch = 255;
        if (!GetMenuItemInfoW(menu, i, TRUE, &info))
            continue;
        items.push_back({info.wID, text, (info.fType & MFT_SEPARATOR) != 0, (info.fState & MFS_GRAYED) != 0});
    }
    return items;
}

// "3001:No Server|-|3003:Connect to server...|..." with "~" before a greyed item.
inline std::string Describe(const std::vector<MenuItem>& items)
{
    std::string text;
    for (const MenuItem& item : items) {
        if (!text.empty())
            text += "|";
        if (item.separator) {
            text += "-";
            continue;
        }
        text += (item.grayed ? "~" : "") + std::to_string(item.id) + ":"
            + qzdcom::StringUtil::WideToUtf8(item.text);
    }
    return text;
}

// Opens the tray menu the way a click on the icon does and reads it through
// its handle while it is shown, then closes it again.
class MenuReader {
public:
    static std::vector<MenuItem> OpenAndRead(HWND trayWindow)
    {
        Items().clear();
        Seen() = false;
        const HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, &Hook, nullptr, GetCurrentThreadId());
        // Should the menu stay open, Escape closes it and the test fails on Seen.
        std::thread watchdog([trayWindow, thread = GetCurrentThreadId()] {
            Sleep(5000);
            PostThreadMessageW(thread, WM_CANCELMODE, 0, 0);
            PostMessageW(trayWindow, WM_KEYDOWN, VK_ESCAPE, 0);
        });
        SendMessageW(trayWindow, qzdclient::UM_SYSTRAY_NOTIFY, qzdclient::SystrayWindow::kTrayIconId, WM_RBUTTONUP);
        UnhookWindowsHookEx(hook);
        watchdog.detach();
        EXPECT_TRUE(Seen()) << "the menu was not shown";
        return Items();
    }

private:
    static std::vector<MenuItem>& Items()
    {
        static std::vector<MenuItem> items;
        return items;
    }
    static bool& Seen()
    {
        static bool seen = false;
        return seen;
    }
    static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam)
    {
        const auto* message = reinterpret_cast<const CWPSTRUCT*>(lParam);
        if (code == HC_ACTION && message->message == WM_INITMENUPOPUP && !Seen()) {
            Seen() = true;
            Items() = ReadMenu(reinterpret_cast<HMENU>(message->wParam));
            PostMessageW(message->hwnd, WM_KEYDOWN, VK_ESCAPE, 0);
            EndMenu();
        }
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }
};

// What the update service was asked, and a hand on its listener to report results.
struct UpdateServiceLog {
    std::vector<std::string> checks;
    std::vector<std::string> installs;
    int failedOperations = 0;
    bool hasUpdate = false;
    qzdclient::UpdateServiceListener* listener = nullptr;
};

class RecordingUpdateService : public qzdclient::UpdateService {
public:
    explicit RecordingUpdateService(UpdateServiceLog* log) : m_log(log) {}
    bool IsBusy() override { return false; }
    void SetServerPem(const std::string&) override {}
    bool BeginCheck(const std::string& url) override
    {
        m_log->checks.push_back(url);
        return true;
    }
    bool GetUpdate(const std::string& productId, qzdclient::UpdateDescription* update) override
    {
        if (!m_log->hasUpdate)
            return false;
        update->key = productId + "/42";
        update->productId = productId;
        update->major = 3;
        update->minor = 3;
        return true;
    }
    bool BeginInstall(const std::string& key) override
    {
        m_log->installs.push_back(key);
        return true;
    }
    void FailPendingOperation() override { ++m_log->failedOperations; }

private:
    UpdateServiceLog* m_log;
};

// Takes everything off this thread's queue, dispatching it.
inline void Pump()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT)
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// A tray window over a real session (reference server, recorded sign-in
// window), a client object made from parts, and an entitlement task that
// never runs by itself.
class TrayTest : public session::testing::SessionTest {
public:
    void SetUp() override
    {
        SessionTest::SetUp();
        Pump();
        m_config->SetDword(qzdcom::CONFIG_ENTITLEMENT_CHECK_PERIOD, 300);
        // As the program makes it: certificate questions are answered with the real settings.
        m_session = NewClient(&qzdclient::RazozevSSLErrorCallback, m_config.get());
        m_manager = std::make_shared<qzdclient::ModuleManager>(m_config, m_modules.registry());
        m_installer = std::make_shared<qzdclient::Installer>(m_config, m_manager);
        m_client = std::make_unique<qzdclient::DazaroClient>(m_config, m_session, m_manager, m_installer);
        m_task = std::make_shared<qzdclient::EntitlementTask>(m_config, m_session, m_installer, m_manager);
        m_class = qzdclient::SystrayClass::NewInstance(GetModuleHandleW(nullptr), IDI_DOVUZOR, IDI_TRAY,
            IDR_TRAY_CLASS_MENU);
        ASSERT_NE(m_class, nullptr);
        m_tray = qzdclient::SystrayWindowPtr::NewInstance(m_client.get(), m_config, m_class, m_session, m_installer,
            m_task);
        ASSERT_NE(m_tray, nullptr);
    }
    void TearDown() override
    {
        m_tray = qzdclient::SystrayWindowPtr();
        m_updater.reset();
        m_class.reset();
        Pump();
        SessionTest::TearDown();
    }

    void NoServer()
    {
        m_config->SetString(qzdcom::CONFIG_SERVER_URL, L"");
        ASSERT_TRUE(m_session->Initialize(true, false));
    }
    void Connected() { ASSERT_TRUE(m_session->Initialize(true, false)); }
    void SignedIn()
    {
        SaveValidToken();
        ASSERT_TRUE(m_session->Initialize(true, true));
    }

    HWND window() const { return m_tray->GetWindow(); }
    std::vector<MenuItem> Menu() { return MenuReader::OpenAndRead(window()); }
    void Command(int id) { SendMessageW(window(), WM_COMMAND, MAKEWPARAM(id, 0), 0); }

    // An updater whose service this test drives; the window learns of it
    // from its first message, as in the program.
    void MakeUpdater()
    {
        m_updater = std::make_shared<qzdclient::Updater>(m_config, window(),
            [this](const qzdclient::UpdateServiceSettings&, qzdclient::UpdateServiceListener* listener) {
                m_updates.listener = listener;
                return std::make_unique<RecordingUpdateService>(&m_updates);
            });
        m_tray->SetUpdater(m_updater);
    }
    // A check result as the service reports it; its message reaches the window.
    void ReportCheck(bool success, bool available)
    {
        qzdclient::UpdateResult result;
        result.productId = qzdclient::Updater::kProductId;
        result.success = success;
        result.available = available;
        result.major = 3;
        result.minor = 3;
        result.patch = 1;
        m_updates.hasUpdate = available;
        m_updates.listener->OnUpdateResult(false, result);
        Pump();
    }

    void Balloon(std::wstring* title, std::wstring* text, DWORD* flags) { m_tray->GetLastBalloon(title, text, flags); }

    qzdcom::testing::LogCapture m_log;
    qzdcom::testing::TempRegKey m_modules;
    std::shared_ptr<qzdcom::RazozevClient> m_session;
    std::shared_ptr<qzdclient::ModuleManager> m_manager;
    std::shared_ptr<qzdclient::Installer> m_installer;
    std::unique_ptr<qzdclient::DazaroClient> m_client;
    std::shared_ptr<qzdclient::EntitlementTask> m_task;
    std::shared_ptr<qzdclient::SystrayClass> m_class;
    qzdclient::SystrayWindowPtr m_tray;
    UpdateServiceLog m_updates;
    std::shared_ptr<qzdclient::Updater> m_updater;
};

} // namespace traytest
