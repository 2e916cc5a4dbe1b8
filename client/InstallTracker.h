#pragma once

#include "client/InstallerListener.h"
#include "client/ModuleWrapper.h"
#include "common/I18N.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qzdclient {

// Performs the actions an install pass decides on, times and logs them, keeps
// the pass's counts and tells the listeners. No lock: every operation runs on
// the thread of the pass, one pass at a time; listeners are added before the
// first pass and are not owned.
class InstallTracker : public qzdcom::I18N {
public:
    struct Counts {
        uint64_t expected = 0;
        uint64_t installed = 0;
        uint64_t changes = 0;
    };

    InstallTracker();
    InstallTracker(const InstallTracker&) = delete;
    InstallTracker& operator=(const InstallTracker&) = delete;
    virtual ~InstallTracker();

    void AddListener(InstallerListener* listener);
    void Begin(uint64_t expected);

    // Each returns the status of the last module call made; a failure is
    // logged and notified, and leaves the counts alone.
    Status TrackInstall(const std::shared_ptr<ModuleWrapper>& module, const std::shared_ptr<qzdcom::DesktopItem>& item,
        int32_t installMode, bool refreshDesktop);
    // Uninstalls the installed item and, only when that worked, installs the
    // entitled one.
    Status TrackUpdate(const std::shared_ptr<ModuleWrapper>& module,
        const std::shared_ptr<qzdcom::DesktopItem>& installedItem,
        const std::shared_ptr<qzdcom::DesktopItem>& entitledItem, int32_t installMode, bool refreshDesktop);
    Status TrackUninstall(const std::shared_ptr<ModuleWrapper>& module,
        const std::shared_ptr<qzdcom::DesktopItem>& item, bool refreshDesktop);
    // A second install over the existing one.
    Status TrackRepair(const std::shared_ptr<ModuleWrapper>& module, const std::shared_ptr<qzdcom::DesktopItem>& item,
        int32_t installMode, bool refreshDesktop);
    Status TrackUnchanged(const std::shared_ptr<ModuleWrapper>& module,
        const std::shared_ptr<qzdcom::DesktopItem>& item);
    // Notifies the listeners the first time only for each module key.
    Status ReportModuleError(const std::shared_ptr<ModuleWrapper>& module, const Status& status, uint64_t count);
    // Notifies the listeners of the pass's end and gives its counts.
    Counts Complete();

private:
    template <typename Action>
    Status Track(InstallChangeKind kind, const std::shared_ptr<qzdcom::DesktopItem>& logged,
        const std::shared_ptr<qzdcom::DesktopItem>& notified, Action&& action);

    Counts m_counts;
    std::vector<InstallerListener*> m_listeners;
    std::set<std::wstring> m_reportedModules;
};

} // namespace qzdclient
