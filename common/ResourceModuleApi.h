#pragma once

#include "common/DesktopItem.h"
#include "common/ResourceDataMap.h"
#include "common/Status.h"

#include <memory>
#include <string>
#include <vector>

namespace qzdcom {
class RazozevClient;
}

// The exports of a resource module as the tray client binds them by name.
// Objects of the common and standard libraries cross the boundary, so host
// and module share one compiler, runtime and common library. Items passed by
// value belong to the module for the call; items a module hands out are
// released by the host before it calls ModuleCleanup. Results travel in the
// caller's Status. Calls come from the host's entitlement-task and
// pipe-server threads, possibly at once.
namespace qzdcom::module {

using DesktopItemPtr = std::shared_ptr<DesktopItem>;
using DesktopItemList = std::vector<DesktopItemPtr>;

using ModuleInitFn = void (*)(Status& result);
using ModuleCleanupFn = void (*)();
using GetModuleDisplayNameFn = void (*)(std::wstring& name);
using AcceptsResourceFn = bool (*)(int resourceType);
using GetInstalledResourcesFn = void (*)(DesktopItemList& items, Status& result);
using InstallResourceFn = void (*)(DesktopItemPtr item, int installMode, bool refreshDesktop, Status& result);
using VerifyResourceFn = void (*)(DesktopItemPtr item, Status& result);
using UninstallResourceFn = void (*)(DesktopItemPtr item, bool refreshDesktop, Status& result);
using FindResourceFromIdOrDataFn = void (*)(const std::wstring& resourceId, const ResourceDataMap& data,
    DesktopItemPtr& item, Status& result);
using LaunchResourceFn = void (*)(DesktopItemPtr item, const ResourceDataMap& data,
    std::shared_ptr<RazozevClient> session, Status& result);
using AuthorizeResourceFn = void (*)(DesktopItemPtr item, const ResourceDataMap& data, Status& result);

} // namespace qzdcom::module
