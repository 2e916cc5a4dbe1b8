#pragma once

#include "client/InstallTracker.h"
#include "client/ModuleManager.h"
#include "common/Config.h"
#include "common/ResourceDesktopItem.h"
#include "common/ResourceNames.h"

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace qzdclient {

using EntitledItems = std::vector<std::shared_ptr<qzdcom::ResourceDesktopItem>>;
// Every type some module accepts, in ascending type order; an empty vector
// means nothing of that type may stay installed.
using EntitledSet = std::map<qzdcom::ResourceType, EntitledItems>;

// Keeps the installed resources in step with the entitled ones: decides, for
// every item, on an install, update, repair, uninstall or nothing, and has
// the tracker carry it out. No lock: one pass at a time, on the thread that
// calls ReplaceAll (the entitlement task guarantees that).
class Installer {
public:
    Installer(std::shared_ptr<qzdcom::Config> config, std::shared_ptr<ModuleManager> moduleManager);
    Installer(const Installer&) = delete;
    Installer& operator=(const Installer&) = delete;
    virtual ~Installer();

    // Not owned; call before the first pass.
    void AddListener(InstallerListener* listener);

    // One full pass; always true. Failed actions are logged and reported by
    // the tracker and do not stop the pass.
    bool ReplaceAll(const EntitledSet& entitled);
    bool ReplaceAllInModule(const std::shared_ptr<ModuleWrapper>& module, qzdcom::InstallMode installMode,
        const EntitledItems& items, bool refreshDesktop);

    // Replaces the shell refresh that follows a pass with changes (tests).
    void SetShellRefresh(std::function<void()> refresh) { m_refreshShell = std::move(refresh); }

private:
    std::shared_ptr<qzdcom::Config> m_config;
    std::shared_ptr<ModuleManager> m_moduleManager;
    std::shared_ptr<InstallTracker> m_tracker;
    std::function<void()> m_refreshShell;
};

} // namespace qzdclient
