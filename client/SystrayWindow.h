#pragma once

#include "client/AboutDialog.h"
#include "client/CredentialsDialog.h"
#include "client/DazaroClientPipeHelper.h"
#include "client/EntitlementTask.h"
#include "client/Installer.h"
#include "client/InstallerListener.h"
#include "client/ServerDialog.h"
#include "client/SystrayClass.h"
#include "client/resource.h"
#include "client/update/Updater.h"
#include "common/Config.h"
#include "common/I18N.h"
#include "common/base/CriticalSection.h"
#include "session/RazozevClient.h"
#include "session/RazozevClientListener.h"

#include <windows.h>
#include <shellapi.h>

#include <memory>
#include <string>

namespace qzdclient {

constexpr UINT UM_SYSTRAY_NOTIFY = 0x40A;
// Posted by the session when a sign-in on another thread needs the sign-in
// window, which belongs to the main thread: the window signs in there.
constexpr UINT UM_LOGIN_REQUEST = WM_APP + 1;

// The tray client's face: a window that is never shown, with the icon in the
// notification area, the popup menu built afresh for the state of the moment,
// balloons for state changes, installs and updates, the three dialogs, and
// the updater's messages.
//
// Window messages, the menu, the commands and the dialogs run on the main
// thread; the listener operations on the thread that made the change, and
// ShowBalloon serialises their use of the icon with a lock of its own. The
// window takes itself off the session's listeners when it ends.
class SystrayWindow : public SystrayMessageHandler,
                      public qzdcom::RazozevClientListener,
                      public InstallerListener,
                      public qzdcom::I18N {
public:
    // The tray icon's identifier within its window: its resource id.
    static constexpr int kTrayIconId = IDI_TRAY;
    // The help page the Help command opens in the user's browser.
    static constexpr wchar_t kHelpUrl[] = L"https://help.dovuzor.example/desktop/";
    // How Help opens its page (Util::Open); tests put a recorder in place.
    using OpenFn = Status (*)(const std::wstring& fileOrUrl, const std::wstring& parameters, bool bringToFront);
    static OpenFn& OpenSlot();

    SystrayWindow(DazaroClientPipeHelper* owner, std::shared_ptr<qzdcom::Config> config,
        std::shared_ptr<SystrayClass> systrayClass, std::shared_ptr<qzdcom::RazozevClient> client,
        std::shared_ptr<Installer> installer, std::shared_ptr<EntitlementTask> entitlementTask, HWND window);
    SystrayWindow(const SystrayWindow&) = delete;
    SystrayWindow& operator=(const SystrayWindow&) = delete;
    // Leaves the session's listeners, removes the icon and destroys the
    // window unless it is gone already. Main thread.
    virtual ~SystrayWindow();

    bool HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

    void RazozevStateChanged(qzdcom::RazozevClient* client, qzdcom::ClientState oldState,
        qzdcom::ClientState newState) override;
    void HandleInstallerResourceChange(InstallChangeKind kind, std::shared_ptr<qzdcom::DesktopItem> item,
        Status status) override;
    void HandleInstallerCompletion(uint64_t expected, uint64_t installed, uint64_t changes) override;
    void HandleInstallerModuleError(std::shared_ptr<ModuleWrapper> module, Status status) override;

    // Offers a message to the open dialogs; false while none takes it.
    bool PreTranslateDialogMessage(MSG* message);

    // The updater the client object owns. The updater's messages are taken
    // as coming from it whatever their wParam says; main thread.
    void SetUpdater(std::weak_ptr<Updater> updater) { m_ownedUpdater = std::move(updater); }
    // The updater the window learnt of from its first updater message; empty before.
    std::shared_ptr<Updater> GetKnownUpdater() const { return m_updater.lock(); }

    HWND GetWindow() const { return m_window; }
    ServerDialog& GetServerDialog() const { return *m_serverDialog; }
    AboutDialog& GetAboutDialog() const { return *m_aboutDialog; }
    CredentialsDialog& GetCredentialsDialog() const { return *m_credentialsDialog; }

    // kind: 1 information, 2 warning, 3 error; nothing shown for an empty
    // title or text. The title is cut to 63 characters, the text to 255. Any thread.
    void ShowBalloon(int kind, const std::wstring& title, const std::wstring& text);
    // The balloon last handed to the shell (title, text, NIIF_ icon flags). Any thread.
    void GetLastBalloon(std::wstring* title, std::wstring* text, DWORD* iconFlags);

    // The tray menu for the state of this moment; the caller destroys it.
    // Null when the popup menu cannot be made. Main thread.
    HMENU BuildMenu();
    // "Next sync ..." for the seconds until the next check.
    static std::wstring FormatNextSyncText(int32_t seconds);
    // The menu's update section for an updater status state (0 adds nothing).
    static void AppendUpdateItems(HMENU menu, int32_t state);
    bool DoMenuCommand(HWND window, int command);

private:
    bool HandleNotifyIconEvent(HWND window, UINT event);
    void ShowMenu(HWND window, POINT point);
    void AddStatusItems(HMENU menu);
    void AddSessionItems(HMENU menu, qzdcom::ClientState state);
    void AddUpdateItems(HMENU menu);
    bool DoUpdaterStatusEvent();
    bool DoUpdaterAdminCredentialsEvent();
    void Unlink();
    // The host of the session's server; empty without one.
    std::wstring ServerHost() const;

    static void AppendMenuItem(HMENU menu, UINT id, const std::wstring& text, bool enabled);
    static void AppendMenuItemFromString(HMENU menu, UINT id, UINT stringId, bool enabled);
    static void AppendStatusItem(HMENU menu, const std::wstring& text);
    static void AppendMenuSeparator(HMENU menu);

    HWND m_window;
    NOTIFYICONDATAW m_iconData = {};
    CriticalSection m_iconLock;
    // The client's operations; the window only asks it to quit.
    DazaroClientPipeHelper* m_owner;
    std::shared_ptr<SystrayClass> m_class;
    std::shared_ptr<qzdcom::Config> m_config;
    std::shared_ptr<qzdcom::RazozevClient> m_client;
    std::shared_ptr<Installer> m_installer;
    std::shared_ptr<EntitlementTask> m_entitlementTask;
    std::shared_ptr<ServerDialog> m_serverDialog;
    std::shared_ptr<AboutDialog> m_aboutDialog;
    std::shared_ptr<CredentialsDialog> m_credentialsDialog;
    std::weak_ptr<Updater> m_ownedUpdater;
    std::weak_ptr<Updater> m_updater;
};

// The factory of the tray window.
class SystrayWindowPtr : public std::shared_ptr<SystrayWindow> {
public:
    SystrayWindowPtr() = default;
    explicit SystrayWindowPtr(std::shared_ptr<SystrayWindow> window) : std::shared_ptr<SystrayWindow>(std::move(window)) {}

    // Creates the window, adds the icon and registers the window with the
    // class, the session and the installer; empty (after an ERROR line)
    // when the window cannot be created. Main thread.
    static SystrayWindowPtr NewInstance(DazaroClientPipeHelper* owner, std::shared_ptr<qzdcom::Config> config,
        std::shared_ptr<SystrayClass> systrayClass, std::shared_ptr<qzdcom::RazozevClient> client,
        std::shared_ptr<Installer> installer, std::shared_ptr<EntitlementTask> entitlementTask);
};

} // namespace qzdclient
