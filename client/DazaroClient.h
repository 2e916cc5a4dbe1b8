#pragma once

#include "client/DazaroClientPipeHelper.h"
#include "client/EntitlementTask.h"
#include "client/Installer.h"
#include "client/ModuleManager.h"
#include "client/SystrayClass.h"
#include "client/SystrayWindow.h"
#include "client/update/Updater.h"
#include "common/Config.h"
#include "common/I18N.h"
#include "common/PipeSecurityAttrLocalSystem.h"
#include "common/PipeServer.h"
#include "common/base/ObjectNames.h"
#include "common/base/UniqueResource.h"
#include "session/RazozevClient.h"

#include <atomic>
#include <memory>

namespace qzdclient {

// The tray program's central object: owns the session, the resource
// modules, the installer, the tray window, the entitlement task and the
// updater; serves the per-user pipe; runs the main loop on the main thread
// (the thread that constructs it, starts it and destroys it); and carries out
// the launch, authorisation and audit requests of the pipe through the
// resource modules and the session. The pipe operations run on the pipe
// server thread; the entitlement task may be absent (before start-up made
// it, after shutdown released it), and requests that need it then skip it.
class DazaroClient : public qzdcom::I18N, public DazaroClientPipeHelper {
public:
    static constexpr uint32_t kNoCheck = 0xFFFFFFFF;
    static constexpr wchar_t kHiddenWindowClass[] = L"DaririRazozevVarideHiddenWindow";
    static constexpr const wchar_t* kOAuth2SuccessEvent = qzdcom::names::kSignInSuccessEvent;
    static constexpr const wchar_t* kOAuth2FailureEvent = qzdcom::names::kSignInFailureEvent;

    // The program's client: makes the session, loads the resource modules
    // listed in the registry, and makes the installer, the tray window class
    // and the hidden window.
    DazaroClient(HINSTANCE instance, std::shared_ptr<qzdcom::Config> config);
    // From parts made by the caller (tests); no window class, no hidden window.
    DazaroClient(std::shared_ptr<qzdcom::Config> config, std::shared_ptr<qzdcom::RazozevClient> session,
        std::shared_ptr<ModuleManager> moduleManager, std::shared_ptr<Installer> installer);
    DazaroClient(const DazaroClient&) = delete;
    DazaroClient& operator=(const DazaroClient&) = delete;
    // Stops the task and waits for its thread before anything it uses goes.
    virtual ~DazaroClient();

    // Serves the pipe, starts the task, the tray window, the updater and
    // the sign-in, runs the main loop and stops again. False, at once and
    // after the cause is logged, when the pipe name, the pipe server, the
    // window class or the tray window cannot be had.
    bool Start();
    // Returns on the quit event, WM_QUIT or a failed wait.
    void MainMessageLoop();
    // Null, after an ERROR line, when the class or the window cannot be made.
    HWND CreateHiddenWindow();

    // The service the updater is made with (tests); call before Start.
    void SetUpdateServiceFactory(UpdateServiceFactory factory) { m_updateServiceFactory = std::move(factory); }
    std::shared_ptr<Updater> GetUpdater() const { return m_updater; }
    SystrayWindowPtr GetTrayWindow() const { return m_trayWindow; }

    // Main thread, while no request can reach the task being replaced.
    void SetEntitlementTask(std::shared_ptr<EntitlementTask> task) { std::atomic_store(&m_task, std::move(task)); }
    // Manual reset: once set it stays set.
    HANDLE GetQuitEvent() const { return m_quitEvent.get(); }

    Status LaunchResource(qzdcom::ResourceType type, const std::wstring& id,
        const qzdcom::ResourceDataMap& data) override;
    Status AuthorizeLaunch(qzdcom::ResourceType type, const std::wstring& id,
        const qzdcom::ResourceDataMap& data) override;
    Status UploadAuditEvent(qzdcom::ResourceType type, const std::wstring& id, const qzdcom::ResourceDataMap& data,
        qzdcom::AuditEvent event) override;
    Status SetInstallMode(qzdcom::InstallMode mode) override;
    Status Quit() override;
    Status Recheck() override;

    // Hours since the last successful entitlement check; kNoCheck when none.
    uint32_t HoursSinceLastCheck() const;
    bool IsOfflineGraceExpired() const;

private:
    static void LogData(const qzdcom::ResourceDataMap& data);
    // The module serving the type (null: none, SC_MODULE_NOT_LOADED_FOR_RESOURCE_TYPE),
    // then the item the request names in it; the status is that of the item's lookup.
    Status FindModuleItem(qzdcom::ResourceType type, const std::wstring& id, const qzdcom::ResourceDataMap& data,
        std::shared_ptr<ModuleWrapper>* module, std::shared_ptr<qzdcom::DesktopItem>* item) const;
    // Start's steps up to the end of the main loop; the pipe server and its
    // security stay with Start, which stops them.
    bool StartAndRun(const std::wstring& pipeName, std::unique_ptr<pipelib::PipeSecurityAttrLocalSystem>* security,
        std::unique_ptr<pipelib::PipeServer>* pipeServer);
    // False when the loop is to end (WM_QUIT).
    bool PumpMessages();
    void StopEntitlementTask();

    HINSTANCE m_instance = nullptr;
    UpdateServiceFactory m_updateServiceFactory;
    std::shared_ptr<qzdcom::Config> m_config;
    qzdcom::UniqueHandle m_quitEvent;
    std::shared_ptr<Installer> m_installer;
    HWND m_hiddenWindow = nullptr;
    std::shared_ptr<ModuleManager> m_moduleManager;
    std::shared_ptr<SystrayClass> m_trayClass;
    SystrayWindowPtr m_trayWindow;
    std::shared_ptr<qzdcom::RazozevClient> m_session;
    std::shared_ptr<EntitlementTask> m_task;
    std::shared_ptr<Updater> m_updater;
};

} // namespace qzdclient
