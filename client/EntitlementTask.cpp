/*
 * Fetches the user's entitled resources from the session and hands them to the installer. The
 * worker thread runs ThreadMain, which checks when the timer fires, when a check is asked for, or
 * when the session becomes ready. A check can also run on the caller's thread through
 * Recheck(true). PerformEntitlementCheck uses RunCheck to gate on the session state, claim the
 * running state, fetch and parse the records and replace the installer's items. EndCheck then
 * re-arms the timer and records the next check time. The atomic m_state lets at most one caller be
 * in the fetching part at a time; the timer period and the last check time go through the config.
 */
#include "client/EntitlementTask.h"

#include "common/Log.h"
#include "common/ObjLeak.h"
#include "common/ResourceNames.h"
#include "common/Util.h"

#include <set>
#include <string>

using qzdcom::ClientState;
using qzdcom::ResourceType;

namespace qzdclient {

namespace {

constexpr char kClassName[] = "EntitlementTask";
// Values of m_state: no check has ended yet, a check is fetching, or the last check has ended.
constexpr int32_t kNeverRun = 0;
constexpr int32_t kRunning = 1;
constexpr int32_t kIdle = 2;
constexpr int32_t kActivated = 1;
constexpr int32_t kMinPeriod = 5;
constexpr int32_t kMaxPeriod = 86400;

// The kinds asked of the server, before those without a loaded module are dropped.
const std::vector<int32_t>& RequestedKinds()
{
    static const std::vector<int32_t> kinds{0, 8, 1, 2, 7};
    return kinds;
}

// Stands in an empty text for null fields, so the %S trace lines never get a null pointer.
const char* Text(const char* text)
{
    return text ? text : "";
}

int32_t Now()
{
    return static_cast<int32_t>(qzdcom::Util::UnixTimeNow());
}

} // namespace

// The timer is auto-reset. Both events are manual-reset and start unsignalled, so they stay set
// until ResetEvent.
EntitlementTask::EntitlementTask(std::shared_ptr<qzdcom::Config> config,
    std::shared_ptr<qzdcom::RazozevClient> session, std::shared_ptr<Installer> installer,
    std::shared_ptr<ModuleManager> moduleManager)
    : m_config(std::move(config)), m_session(std::move(session)), m_installer(std::move(installer)),
      m_moduleManager(std::move(moduleManager)),
      m_timer(CreateWaitableTimerW(nullptr, FALSE, nullptr)),
      m_checkNow(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_stop(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
    ObjLeak::Created(kClassName);
    // Registered for state changes so a session that becomes ready starts a check; removed again
    // in the destructor.
    if (m_session)
        m_session->AddListener(this);
}

EntitlementTask::~EntitlementTask()
{
    if (m_session)
        m_session->RemoveListener(this);
    ObjLeak::Deleted(kClassName);
}

Status EntitlementTask::Recheck(bool now)
{
    // True runs the check on the calling thread and returns its status; false only signals the
    // worker thread and succeeds.
    if (now)
        return PerformEntitlementCheck();
    SetEvent(m_checkNow.get());
    return Status::Success();
}

void EntitlementTask::Stop()
{
    LogDebug("qzdclient::EntitlementTask::Stop", L"EntitlementTask stopping: setting mStopEvent\n");
    SetEvent(m_stop.get());
}

bool EntitlementTask::Join(DWORD timeoutMs)
{
    const HANDLE thread = GetThreadHandle();
    // True also when there is no thread to wait for.
    return !thread || WaitForSingleObject(thread, timeoutMs) == WAIT_OBJECT_0;
}

EntitlementSyncStatus EntitlementTask::GetSyncStatus()
{
    const int32_t next = m_nextCheckTime.load();
    // Recomputed only once a next time is known; it goes negative when the due time has passed.
    if (next > 0)
        m_secondsUntilNext = next - Now();
    return {m_state.load(), next, m_secondsUntilNext.load(), m_itemCount.load()};
}

void EntitlementTask::RazozevStateChanged(qzdcom::RazozevClient*, ClientState, ClientState newState)
{
    // Only a change into the ready state starts a check.
    if (newState != qzdcom::CLIENT_STATE_USER_SESSION_READY)
        return;
    LogDebug("qzdclient::EntitlementTask::RazozevStateChanged",
        L"User session is ready: kicking off an entitlement check\n");
    SetEvent(m_checkNow.get());
}

Status EntitlementTask::ThreadMain()
{
    constexpr char kTag[] = "qzdclient::EntitlementTask::ThreadMain";
    const HANDLE handles[] = {m_timer.get(), m_checkNow.get(), m_stop.get()};
    for (;;) {
        // When several handles are signalled the lowest index wins, so a pending timer or request
        // is served before the stop event is seen.
        const DWORD result = WaitForMultipleObjects(3, handles, FALSE, INFINITE);
        if (result == WAIT_OBJECT_0)
            LogDebug(kTag, L"Entitlement timer triggered\n");
        if (result == WAIT_OBJECT_0 || result == WAIT_OBJECT_0 + 1) {
            LogDebug(kTag, L"Performing entitlement check & update\n");
            PerformEntitlementCheck();
            // The event is manual-reset, so without this reset the wait would return at once on
            // every pass.
            ResetEvent(m_checkNow.get());
            continue;
        }
        if (result == WAIT_OBJECT_0 + 2) {
            LogDebug(kTag, L"Stop event signalled: ending thread\n");
            return Status::Success();
        }
        LogError(kTag, L"Unexpected wait result %d\n", static_cast<int>(result));
        return Status::Success();
    }
}

Status EntitlementTask::PerformEntitlementCheck()
{
    LogInfo("qzdclient::EntitlementTask::PerformEntitlementCheck", L"Getting entitlements for user\n");
    // A quick refusal while another caller is fetching; RunCheck claims the state again with
    // compare-exchange.
    if (m_state.load() == kRunning) {
        LogDebug("qzdclient::EntitlementTask::PerformEntitlementCheck", L"Check already in progress; skipped\n");
        return Status(SC_SESSION_IS_BUSY);
    }
    bool won = false;
    const Status status = RunCheck(&won);
    // Only the caller that lost the race leaves the timer and state alone. Every other outcome,
    // including unauthorized and not ready, goes through EndCheck.
    if (status.code == SC_SESSION_IS_BUSY && !won)
        return status;
    EndCheck(won);
    return status;
}

Status EntitlementTask::RunCheck(bool* won)
{
    constexpr char kTag[] = "qzdclient::EntitlementTask::PerformEntitlementCheck";
    ClientState state = m_session->GetState();
    if (state == qzdcom::CLIENT_STATE_NOT_AUTHORIZED) {
        LogInfo(kTag, L"Not authorized; skipped\n");
        return Status(SC_ROZ_UNAUTHORIZED);
    }
    if (state == qzdcom::CLIENT_STATE_SERVER_UNREACHABLE) {
        LogDebug(kTag, L"Server is unreachable -- retrying\n");
        // One retry of the session's initialization, then the state is read again.
        m_session->Initialize(true, true);
        state = m_session->GetState();
    }
    if (state != qzdcom::CLIENT_STATE_USER_SESSION_READY) {
        LogDebug(kTag, L"Razozev user session not ready; skipped\n");
        return Status(SC_SESSION_NOT_READY);
    }
    int32_t expected = m_state.load();
    // Compare-exchange from any non-running value; for example, two callers that both read kIdle
    // cannot both succeed, and the loser sees kRunning and returns busy.
    do {
        if (expected == kRunning) {
            LogDebug(kTag, L"Check already in progress; skipped\n");
            return Status(SC_SESSION_IS_BUSY);
        }
    } while (!m_state.compare_exchange_weak(expected, kRunning));
    *won = true;
    // No timer check can fire while this one runs; EndCheck arms the timer again.
    CancelWaitableTimer(m_timer.get());

    const std::vector<int32_t> kinds = m_moduleManager->FilterTypesWithModules(RequestedKinds());
    EntitledSet entitled;
    for (const int32_t kind : kinds)
        entitled[static_cast<ResourceType>(kind)];

    ROZResourceDetailsArrayContainer container;
    ROZResourceDetailsArrayContainer_init(&container);
    Status status = m_session->GetLauncherResources(kinds, &container);
    // On failure the item count, the last check time and the installer's items are left as they
    // were.
    if (!status.IsSuccess()) {
        LogError(kTag, L"Failed to get resources from server: %ls\n", status.ToString().c_str());
    } else {
        ParseResourceEntitlements(container, &entitled);
        if (!m_config->SetDword(qzdcom::CONFIG_LAST_ENTITLEMENT_CHECK, qzdcom::Util::UnixTimeNow()))
            LogWarning(kTag, L"Failed to set last entitlement check time!\n");
        size_t count = 0;
        for (const auto& [kind, items] : entitled)
            count += items.size();
        m_itemCount = static_cast<int32_t>(count);
        m_installer->ReplaceAll(entitled);
        status = Status::Success();
    }
    // The items point into the records: they go before the container does.
    entitled.clear();
    ROZResourceDetailsArrayContainer_clear(&container);
    return status;
}

void EntitlementTask::EndCheck(bool won)
{
    // Runs for both winners and early endings, so the timer is re-armed either way.
    const int32_t period = StartCheckTimer();
    m_nextCheckTime = Now() + period;
    if (won) {
        m_state = kIdle;
        return;
    }
    // A check that ended early leaves a running one's busy state alone.
    int32_t expected = m_state.load();
    while (expected != kRunning && !m_state.compare_exchange_weak(expected, kIdle)) {
    }
}

int32_t EntitlementTask::StartCheckTimer()
{
    constexpr char kTag[] = "qzdclient::EntitlementTask::StartCheckTimer";
    int32_t period = static_cast<int32_t>(m_config->GetDword(qzdcom::CONFIG_ENTITLEMENT_CHECK_PERIOD));
    // The config value is cast to signed first; for example, 0xFFFFFFFF becomes -1 and is raised
    // to 5 seconds, and 100000 is lowered to 86400.
    if (period < kMinPeriod)
        period = kMinPeriod;
    if (period > kMaxPeriod)
        period = kMaxPeriod;
    LARGE_INTEGER due;
    // A negative due time is relative, in 100-nanosecond units; for example, 3600 seconds gives
    // -36,000,000,000.
    due.QuadPart = -static_cast<LONGLONG>(period) * 10000000LL;
    if (SetWaitableTimer(m_timer.get(), &due, 0, nullptr, nullptr, FALSE))
        LogInfo(kTag, L"Scheduled next entitlement check %d seconds from now\n", period);
    else
        LogError(kTag, L"SetWaitableTimer failed, error %ls : entitlement timer disabled\n",
            qzdcom::Util::FormatLastError().c_str());
    return period;
}

bool EntitlementTask::ParseResourceEntitlements(const ROZResourceDetailsArrayContainer& container,
    EntitledSet* entitled)
{
    constexpr char kTag[] = "qzdclient::EntitlementTask::ParseResourceEntitlements";
    if (!container.items) {
        LogTrace(kTag, L"ROZResourceDetailsArrayContainer has NULL array\n");
        return true;
    }
    const bool legacyServer = m_session->IsLegacyServer();
    std::set<std::string> seenGuids;
    int records = 0;
    // The records form a null-terminated array of pointers. records counts every record, including
    // skipped ones, so the log numbers each by its position.
    for (ROZResourceDetails** record = container.items; *record; ++record, ++records) {
        const ROZResourceDetails& details = **record;
        DumpROZResourceDetails(details);
        if (details.activationState != kActivated) {
            LogDebug(kTag, L"Resource #%d not activated -- skipped\n", records);
            continue;
        }
        // Hidden resources are skipped only for a legacy server.
        if (legacyServer && details.resourceDetailsPref.resourceHidden) {
            LogDebug(kTag, L"Resource #%d hidden -- skipped\n", records);
            continue;
        }
        // A package without a GUID cannot be a duplicate of another.
        const char* guid = details.details.varide.guid;
        // Only Varide resources are checked for duplicates; the first record with a GUID is kept
        // and later ones are dropped.
        if (details.type == qzdcom::RESOURCE_TYPE_VARIDE && guid && !seenGuids.insert(guid).second) {
            LogDebug(kTag, L"Resource #%d: Varide GUID %S already seen - skipped\n", records, guid);
            continue;
        }
        (*entitled)[static_cast<ResourceType>(details.type)].push_back(
            std::make_shared<qzdcom::ResourceDesktopItem>(details));
    }
    size_t items = 0;
    for (const auto& [kind, list] : *entitled)
        items += list.size();
    LogInfo(kTag, L"Parsed %d resources into %d items:\n", records, static_cast<int>(items));
    for (const auto& [kind, list] : *entitled)
        LogTrace(kTag, L"%ls = %d items\n", qzdcom::ResourceTypeToString(kind), static_cast<int>(list.size()));
    return true;
}

void EntitlementTask::DumpROZResourceDetails(const ROZResourceDetails& details)
{
    constexpr char kTag[] = "qzdclient::EntitlementTask::DumpROZResourceDetails";
    LogTrace(kTag, L"ROZResourceDetails:\n");
    LogTrace(kTag, L"   GENERIC:\n");
    LogTrace(kTag, L"   type        = %ls\n", qzdcom::ResourceTypeToString(static_cast<ResourceType>(details.type)));
    LogTrace(kTag, L"   id          = %S\n", Text(details.id));
    LogTrace(kTag, L"   name        = %S\n", Text(details.name));
    LogTrace(kTag, L"   description = %S\n", Text(details.description));
    LogTrace(kTag, L"   iconUrl     = %S\n", Text(details.iconUrl));
    LogTrace(kTag, L"   launchUrl   = %S\n", Text(details.launchUrl));
    // Pool records get only a header line, and types other than Varide get no detail lines.
    if (details.type == qzdcom::RESOURCE_TYPE_RUDERO_POOL) {
        LogTrace(kTag, L"   RUDERO POOL DETAILS:\n");
        return;
    }
    if (details.type != qzdcom::RESOURCE_TYPE_VARIDE)
        return;
    const ROZVarideResourceDetailsPackage& package = details.details.varide;
    LogTrace(kTag, L"   VARIDE DETAILS:\n");
    LogTrace(kTag, L"   guid       = %S\n", Text(package.guid));
    LogTrace(kTag, L"   name       = %S\n", Text(package.name));
    LogTrace(kTag, L"   appVersion = %S\n", Text(package.appVersion));
    // Both lists are null-terminated arrays, and a null list prints nothing.
    for (int i = 0; package.appExePaths && package.appExePaths[i]; ++i)
        LogTrace(kTag, L"   appExePaths[%d] %S\n", i, package.appExePaths[i]);
    for (int i = 0; package.appFiles && package.appFiles[i]; ++i) {
        const ROZVarideResourceDetails& file = *package.appFiles[i];
        LogTrace(kTag, L"   appFiles[%d]:\n", i);
        LogTrace(kTag, L"      name       = %S\n", Text(file.name));
        LogTrace(kTag, L"      description= %S\n", Text(file.description));
        LogTrace(kTag, L"      guid       = %S\n", Text(file.guid));
        LogTrace(kTag, L"      appExePath = %S\n", Text(file.appExePath));
        LogTrace(kTag, L"      appFile    = %S\n", Text(file.appFile));
        LogTrace(kTag, L"      iconUrl    = %S\n", Text(file.iconUrl));
        LogTrace(kTag, L"      launchUrl  = %S\n", Text(file.launchUrl));
    }
}

} // namespace qzdclient
