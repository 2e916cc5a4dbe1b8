#pragma once

#include "client/DazaroClientPipeHelper.h"
#include "client/EntitlementTask.h"
#include "client/Installer.h"
#include "client/ModuleManager.h"
#include "common/Config.h"
#include "common/I18N.h"
#include "common/UniqueResource.h"
#include "session/RazozevClient.h"

#include <atomic>
#include <memory>

namespace qzdclient {

// The tray program's central object: carries out the launch, authorisation
// and audit requests of the per-user pipe through the resource modules and
// the session. The pipe operations run on the pipe server thread; the
// entitlement task may be absent (before start-up made it, after shutdown
// released it), and requests that need it then skip it.
//
// TODO: the program's start-up, main loop, hidden window and tray window are
// not built yet; until they are, the owner wires the parts in and watches
// the quit event itself.
class DazaroClient : public qzdcom::I18N, public DazaroClientPipeHelper {
public:
    static constexpr uint32_t kNoCheck = 0xFFFFFFFF;

    DazaroClient(std::shared_ptr<qzdcom::Config> config, std::shared_ptr<qzdcom::RazozevClient> session,
        std::shared_ptr<ModuleManager> moduleManager, std::shared_ptr<Installer> installer);
    DazaroClient(const DazaroClient&) = delete;
    DazaroClient& operator=(const DazaroClient&) = delete;
    virtual ~DazaroClient();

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

    std::shared_ptr<qzdcom::Config> m_config;
    qzdcom::UniqueHandle m_quitEvent;
    std::shared_ptr<Installer> m_installer;
    std::shared_ptr<ModuleManager> m_moduleManager;
    std::shared_ptr<qzdcom::RazozevClient> m_session;
    std::shared_ptr<EntitlementTask> m_task;
};

} // namespace qzdclient
