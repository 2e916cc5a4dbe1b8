#pragma once

#include "client/EntitlementTask.h"
#include "client/Installer.h"
#include "client/InstallerListener.h"
#include "client/SystrayClass.h"
#include "client/update/Updater.h"
#include "common/Config.h"
#include "common/CriticalSection.h"
#include "common/I18N.h"
#include "session/RazozevClient.h"
#include "session/RazozevClientListener.h"

#include <windows.h>
#include <shellapi.h>

#include <memory>
#include <string>

namespace qzdclient {

class DazaroClient;

constexpr UINT UM_SYSTRAY_NOTIFY = 0x40A;
// Posted by the session when a sign-in on another thread needs the sign-in
// window, which belongs to the main thread: the window signs in there.
constexpr UINT UM_LOGIN_REQUEST = WM_APP + 1;

// The tray client's face: a window that is never shown, with the icon in the
// notification area, the updater's messages and the Exit command.
//
// TODO: the menu, the dialogs and the state and installer balloons are not
// built yet; until they are, a click on the icon does nothing, no dialog
// takes messages, and the updater's credential requests stay unanswered,
// which leaves an install waiting but harms nothing else.
//
// Window messages run on the main thread; the listener operations on the
// thread that made the change, and ShowBalloon serialises their use of the
// icon with a lock of its own.
class SystrayWindow : public SystrayMessageHandler,
                      public qzdcom::RazozevClientListener,
                      public InstallerListener,
                      public qzdcom::I18N {
public:
    static constexpr int kTrayIconId = 2001;

    SystrayWindow(DazaroClient* owner, std::shared_ptr<qzdcom::Config> config,
        std::shared_ptr<SystrayClass> systrayClass, std::shared_ptr<qzdcom::RazozevClient> client,
        std::shared_ptr<Installer> installer, std::shared_ptr<EntitlementTask> entitlementTask, HWND window);
    SystrayWindow(const SystrayWindow&) = delete;
    SystrayWindow& operator=(const SystrayWindow&) = delete;
    // Removes the icon and destroys the window. Main thread.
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

    // kind: 1 information, 2 warning, 3 error; nothing shown for an empty
    // title or text. Any thread.
    void ShowBalloon(int kind, const std::wstring& title, const std::wstring& text);

private:
    bool DoMenuCommand(HWND window, int command);
    bool DoUpdaterStatusEvent();
    bool DoUpdaterAdminCredentialsEvent();

    HWND m_window;
    NOTIFYICONDATAW m_iconData = {};
    CriticalSection m_iconLock;
    DazaroClient* m_owner;
    std::shared_ptr<SystrayClass> m_class;
    std::shared_ptr<qzdcom::Config> m_config;
    std::shared_ptr<qzdcom::RazozevClient> m_client;
    std::shared_ptr<Installer> m_installer;
    std::shared_ptr<EntitlementTask> m_entitlementTask;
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
    static SystrayWindowPtr NewInstance(DazaroClient* owner, std::shared_ptr<qzdcom::Config> config,
        std::shared_ptr<SystrayClass> systrayClass, std::shared_ptr<qzdcom::RazozevClient> client,
        std::shared_ptr<Installer> installer, std::shared_ptr<EntitlementTask> entitlementTask);
};

} // namespace qzdclient
