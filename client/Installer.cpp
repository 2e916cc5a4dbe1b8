/*
 * Brings each resource type's installed items in line with its entitled list. ReplaceAll picks a
 * usable module per type, and ReplaceAllInModule compares that module's installed items with the
 * entitled ones by id and key, handing each decision to the shared InstallTracker. The
 * desktop-refresh setting decides where the shell is refreshed: value 1 passes refreshDesktop to
 * every module call, value 0 refreshes once after a pass with changes, and any other value does
 * neither.
 */
#include "client/Installer.h"

#include "common/Desktop.h"
#include "common/Log.h"
#include "common/ObjLeak.h"

#include <unordered_map>

using qzdcom::DesktopItem;

namespace qzdclient {

namespace {

constexpr char kClassName[] = "Installer";
constexpr uint32_t kModulesRefresh = 1;
constexpr uint32_t kInstallerRefresh = 0;

} // namespace

Installer::Installer(std::shared_ptr<qzdcom::Config> config, std::shared_ptr<ModuleManager> moduleManager)
    : m_config(std::move(config)), m_moduleManager(std::move(moduleManager)),
      m_tracker(std::make_shared<InstallTracker>()), m_refreshShell(&qzdcom::Desktop::RefreshShellAssociations)
{
    ObjLeak::Created(kClassName);
}

Installer::~Installer()
{
    ObjLeak::Deleted(kClassName);
}

void Installer::AddListener(InstallerListener* listener)
{
    m_tracker->AddListener(listener);
}

bool Installer::ReplaceAll(const EntitledSet& entitled)
{
    constexpr char kTag[] = "qzdclient::Installer::ReplaceAll";
    const uint32_t desktopRefresh = m_config->GetDesktopRefresh();
    // Counts every entitled item, including those of types later skipped for lack of a working
    // module. With 3 and 2 items where the second type has no module, expected is 5 while
    // installed can reach at most 3.
    uint64_t expected = 0;
    for (const auto& [type, items] : entitled)
        expected += items.size();
    LogInfo(kTag, L"Checking %d entitled items with current install database\n", static_cast<int>(expected));
    const qzdcom::InstallMode installMode = m_config->GetInstallMode();
    LogInfo(kTag, L"Current install mode = %ls\n", qzdcom::InstallModeName(installMode).c_str());
    m_tracker->Begin(expected);

    // Only types present in the map are visited, so installed items of a type absent from it are
    // left untouched.
    for (const auto& [type, items] : entitled) {
        const wchar_t* typeName = qzdcom::ResourceTypeToString(type);
        const int count = static_cast<int>(items.size());
        const std::shared_ptr<ModuleWrapper> module = m_moduleManager->FindModuleForType(type);
        if (!module) {
            LogInfo(kTag, L"No module loaded for %ls: %d resources ignored\n", typeName, count);
            continue;
        }
        const Status init = module->GetInitStatus();
        if (!init.IsSuccess()) {
            LogInfo(kTag, L"Bad module loaded for %ls: %d resources skipped\n", typeName, count);
            // A loaded module whose init failed still reaches the listeners, once per module key,
            // and its items are neither installed nor removed.
            m_tracker->ReportModuleError(module, init, items.size());
            continue;
        }
        LogDebug(kTag, L"Applying %d %ls resources\n", count, typeName);
        ReplaceAllInModule(module, installMode, items, desktopRefresh == kModulesRefresh);
    }

    const InstallTracker::Counts counts = m_tracker->Complete();
    if (counts.changes > 0 && desktopRefresh == kInstallerRefresh) {
        LogDebug(kTag, L"Refreshing desktop after %d changes\n", static_cast<int>(counts.changes));
        // Runs only when at least one action succeeded, because changes counts only successes.
        m_refreshShell();
    }
    return true;
}

bool Installer::ReplaceAllInModule(const std::shared_ptr<ModuleWrapper>& module, qzdcom::InstallMode installMode,
    const EntitledItems& items, bool refreshDesktop)
{
    constexpr char kTag[] = "qzdclient::Installer::ReplaceAllInModule";
    std::vector<std::shared_ptr<DesktopItem>> installed;
    const Status listed = module->GetInstalledResources(&installed);
    // Without the module's list every entitled item would be installed
    // again over what is there; wait for the next pass instead.
    if (!listed.IsSuccess()) {
        LogError(kTag, L"Failed to list installed resources of \"%ls\": %ls\n", module->GetKey().c_str(),
            listed.ToString().c_str());
        return true;
    }

    // The installed items of each id in list order, so that matching stays
    // linear; an entitled item is matched with the first of them and takes
    // the first one still unmatched out of the uninstall list.
    struct SameId {
        std::vector<size_t> indices;
        size_t nextUnmatched = 0;
    };
    std::unordered_map<std::wstring, SameId> byId;
    for (size_t i = 0; i < installed.size(); ++i)
        byId[installed[i]->GetId()].indices.push_back(i);
    std::vector<bool> matched(installed.size(), false);

    // Example: installed [A key1, B, A key2] gives A → {0, 2}. An entitled A key3 is compared with
    // index 0, differs, so index 0 is updated and marked matched, and index 2 is left for the
    // uninstall loop below.
    for (const std::shared_ptr<qzdcom::ResourceDesktopItem>& entitledResource : items) {
        const std::shared_ptr<DesktopItem> entitled = entitledResource;
        const auto found = byId.find(entitled->GetId());
        if (found == byId.end()) {
            LogInfo(kTag, L"%ls not installed - installing\n", entitled->GetDisplayText().c_str());
            m_tracker->TrackInstall(module, entitled, installMode, refreshDesktop);
            continue;
        }
        SameId& sameId = found->second;
        // This is always the first installed item of the id, even when an earlier entitled item of
        // the same id has already taken it.
        const std::shared_ptr<DesktopItem>& current = installed[sameId.indices.front()];
        if (current->GetKey() != entitled->GetKey()) {
            LogInfo(kTag, L"%ls was build %ls, changing to %ls\n", entitled->GetDisplayText().c_str(),
                current->GetKey().c_str(), entitled->GetKey().c_str());
            m_tracker->TrackUpdate(module, current, entitled, installMode, refreshDesktop);
        } else if (!module->VerifyResource(current).IsSuccess()) {
            LogWarning(kTag, L"%ls is broken - fixing\n", current->GetDisplayText().c_str());
            // A repair reinstalls the entitled item, whose key here equals the installed one's.
            m_tracker->TrackRepair(module, entitled, installMode, refreshDesktop);
        } else {
            LogInfo(kTag, L"%ls already installed\n", entitled->GetDisplayText().c_str());
            m_tracker->TrackUnchanged(module, entitled);
        }
        // When there are more entitled items of one id than installed ones, the extra items mark
        // nothing further, so no index is matched twice.
        if (sameId.nextUnmatched < sameId.indices.size())
            matched[sameId.indices[sameId.nextUnmatched++]] = true;
    }

    // Uses the list taken before the pass, so updated items, already marked, are not uninstalled a
    // second time. With an empty entitled vector, every installed item ends up here.
    for (size_t i = 0; i < installed.size(); ++i) {
        if (matched[i])
            continue;
        LogInfo(kTag, L"Resource %ls no longer entitled - uninstalling\n", installed[i]->GetDisplayText().c_str());
        m_tracker->TrackUninstall(module, installed[i], refreshDesktop);
    }
    return true;
}

} // namespace qzdclient
