/*
 * Runs the actions of an install pass through one path that times, logs and counts them, and
 * passes each outcome to the registered listeners. TrackInstall, TrackUpdate, TrackUninstall and
 * TrackRepair only wrap a module call in a lambda and choose which item is logged and which is
 * notified; Track does the rest. Begin resets the counts, the actions add to them, and Complete
 * reports and returns them, so a pass calls them in that order.
 */
#include "client/InstallTracker.h"

#include "common/Log.h"
#include "common/ObjLeak.h"
#include "common/Timer.h"

using qzdcom::DesktopItem;

namespace qzdclient {

namespace {

constexpr char kClassName[] = "InstallTracker";

struct ActionTexts {
    const wchar_t* success;
    const wchar_t* failure;
};

// Repair, and any value outside the four enumerators, falls through to the repair texts after the
// switch.
ActionTexts TextsFor(InstallChangeKind kind)
{
    switch (kind) {
    case INSTALL_CHANGE_INSTALL:
        return {L"Installed %ls in %d seconds\n", L"Failed to install %ls: %ls\n"};
    case INSTALL_CHANGE_UPDATE:
        return {L"Updated %ls in %d seconds\n", L"Failed to update %ls: %ls\n"};
    case INSTALL_CHANGE_UNINSTALL:
        return {L"Uninstalled %ls in %d seconds\n", L"Failed to uninstall %ls: %ls\n"};
    case INSTALL_CHANGE_REPAIR:
        break;
    }
    return {L"Repaired %ls in %d seconds\n", L"Failed to repair %ls: %ls\n"};
}

} // namespace

InstallTracker::InstallTracker()
{
    ObjLeak::Created(kClassName);
}

InstallTracker::~InstallTracker()
{
    ObjLeak::Deleted(kClassName);
}

void InstallTracker::AddListener(InstallerListener* listener)
{
    m_listeners.push_back(listener);
}

// Zeroes installed and changes for a new pass. The set of reported modules is not cleared, so a
// module's error is notified once per tracker, not once per pass.
void InstallTracker::Begin(uint64_t expected)
{
    m_counts = Counts{expected, 0, 0};
}

template <typename Action>
Status InstallTracker::Track(InstallChangeKind kind, const std::shared_ptr<DesktopItem>& logged,
    const std::shared_ptr<DesktopItem>& notified, Action&& action)
{
    const std::wstring timerName = logged->GetId();
    Timer::Start(timerName);
    const Status status = action();
    // The timer's value is divided by 1000 with truncation, so a value of 2999 is logged as 2
    // seconds.
    const int seconds = static_cast<int>(Timer::Stop(timerName) / 1000);

    const ActionTexts texts = TextsFor(kind);
    if (status.IsSuccess()) {
        LogDebug("qzdclient::InstallTracker::Track", texts.success, logged->GetDisplayText().c_str(), seconds);
        // An uninstall adds only to changes, so installed counts the items that stay in place
        // after their action.
        if (kind != INSTALL_CHANGE_UNINSTALL)
            ++m_counts.installed;
        ++m_counts.changes;
    } else {
        LogError("qzdclient::InstallTracker::Track", texts.failure, logged->GetDisplayText().c_str(),
            status.ToString().c_str());
    }
    // Listeners also hear of failures, and the status they receive says so.
    for (InstallerListener* listener : m_listeners)
        listener->HandleInstallerResourceChange(kind, notified, status);
    return status;
}

Status InstallTracker::TrackInstall(const std::shared_ptr<ModuleWrapper>& module,
    const std::shared_ptr<DesktopItem>& item, int32_t installMode, bool refreshDesktop)
{
    return Track(INSTALL_CHANGE_INSTALL, item, item,
        [&] { return module->InstallResource(item, installMode, refreshDesktop); });
}

Status InstallTracker::TrackUpdate(const std::shared_ptr<ModuleWrapper>& module,
    const std::shared_ptr<DesktopItem>& installedItem, const std::shared_ptr<DesktopItem>& entitledItem,
    int32_t installMode, bool refreshDesktop)
{
    // Logged under the old item's id and text, but listeners get the entitled item, which is the
    // one left installed on success.
    return Track(INSTALL_CHANGE_UPDATE, installedItem, entitledItem, [&] {
        const Status removed = module->UninstallResource(installedItem, refreshDesktop);
        if (!removed.IsSuccess())
            return removed;
        return module->InstallResource(entitledItem, installMode, refreshDesktop);
    });
}

Status InstallTracker::TrackUninstall(const std::shared_ptr<ModuleWrapper>& module,
    const std::shared_ptr<DesktopItem>& item, bool refreshDesktop)
{
    return Track(INSTALL_CHANGE_UNINSTALL, item, item,
        [&] { return module->UninstallResource(item, refreshDesktop); });
}

Status InstallTracker::TrackRepair(const std::shared_ptr<ModuleWrapper>& module,
    const std::shared_ptr<DesktopItem>& item, int32_t installMode, bool refreshDesktop)
{
    return Track(INSTALL_CHANGE_REPAIR, item, item,
        [&] { return module->InstallResource(item, installMode, refreshDesktop); });
}

// Counts toward installed but not toward changes, and tells no listener.
Status InstallTracker::TrackUnchanged(const std::shared_ptr<ModuleWrapper>&, const std::shared_ptr<DesktopItem>&)
{
    ++m_counts.installed;
    return Status::Success();
}

Status InstallTracker::ReportModuleError(const std::shared_ptr<ModuleWrapper>& module, const Status& status,
    uint64_t)
{
    // insert reports false for a key already in the set, which stops repeat notifications. The
    // count argument is not used.
    if (m_reportedModules.insert(module->GetKey()).second) {
        for (InstallerListener* listener : m_listeners)
            listener->HandleInstallerModuleError(module, status);
    }
    return Status::Success();
}

InstallTracker::Counts InstallTracker::Complete()
{
    for (InstallerListener* listener : m_listeners)
        listener->HandleInstallerCompletion(m_counts.expected, m_counts.installed, m_counts.changes);
    // The counts stay unchanged until the next Begin.
    return m_counts;
}

} // namespace qzdclient
