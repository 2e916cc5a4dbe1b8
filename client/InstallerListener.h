#pragma once

#include "common/DesktopItem.h"
#include "common/Status.h"

#include <cstdint>
#include <memory>

namespace qzdclient {

class ModuleWrapper;

enum InstallChangeKind : int32_t {
    INSTALL_CHANGE_INSTALL = 0,
    INSTALL_CHANGE_UPDATE = 1,
    INSTALL_CHANGE_UNINSTALL = 2,
    INSTALL_CHANGE_REPAIR = 3,
};

// Told about each action of an install pass, its end and a module that
// cannot be used. Called on the pass's thread (the entitlement task or the
// pipe server thread), so implementations must accept calls from a thread
// other than the one that made them. Arguments are the listener's own copies.
class InstallerListener {
public:
    virtual void HandleInstallerResourceChange(InstallChangeKind kind, std::shared_ptr<qzdcom::DesktopItem> item,
        Status status) = 0;
    virtual void HandleInstallerCompletion(uint64_t expected, uint64_t installed, uint64_t changes) = 0;
    virtual void HandleInstallerModuleError(std::shared_ptr<ModuleWrapper> module, Status status) = 0;

protected:
    ~InstallerListener() = default;
};

} // namespace qzdclient
