/*
 * Adapts the update library's C client to the updater's UpdateService. The constructor initialises
 * the library and the process poll loop, and gives the client poll adapters over that loop. It
 * then starts a thread that runs the loop until Stop sets m_stop. A check or install begins on the
 * caller's thread: it marks the wrapper busy, opens a new Operation and connects. Connect,
 * progress and credentials callbacks come back with that Operation as context, and each passes
 * through TakeReport, so reports of an ended operation are dropped. Every outcome ends in
 * ReportFailure or ReportCheck, which clear m_busy and tell the listener after m_lock is released.
 */
#include "client/update/ZadWrapper.h"

#include "common/ComPtr.h"
#include "common/Log.h"
#include "common/ObjLeak.h"
#include "common/base/ProductVersion.h"
#include "common/StringUtil.h"

extern "C" {
#include "lib/misc/poll.h"
}

#include <glib.h>
#include <objbase.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <limits>

namespace zad {

namespace {

// ObjLeak counts live instances under this name; the constructor and destructor must pass the same
// text so their counts pair up.
constexpr char kClassName[] = "ZadWrapper";
constexpr char kLogTag[] = "ZadWrapper";
// A check searches for this version to get the newest update; an install search passes no version,
// so the wanted id can be matched among all listed updates.
constexpr char kLatest[] = "latest";

// Counted for the whole process, as the service numbers its requests.
std::atomic<unsigned> g_authAttempts{0};

// Direction 0 and 1 each pick their own flag set and any other value picks a third; kind 2 adds
// POLL_CB_SOCKET. Add and remove both derive their flags here, so a removal matches the
// registration it undoes.
int PollFlags(int direction, int kind)
{
    int flags = direction == 0 ? 0x107 : direction == 1 ? 0x10B : 0x103;
    if (kind == 2)
        flags |= POLL_CB_SOCKET;
    return flags;
}

// For kind 1 the descriptor is a C runtime file descriptor, turned into its OS handle by
// _get_osfhandle; other kinds pass the value unchanged.
intptr_t PollHandle(intptr_t descriptor, int kind)
{
    return kind == 1 ? _get_osfhandle(static_cast<int>(descriptor)) : descriptor;
}

// Turns Poll_AddCallback's zero-on-success into 1 for success and 0 for failure.
int ZadPollAddHandle(void*, intptr_t descriptor, int direction, int kind, ZadPollFunction f, void* clientData)
{
    return Poll_AddCallback(PollClassMask_Single(0), PollFlags(direction, kind), f, clientData, POLL_DEVICE,
               PollHandle(descriptor, kind), nullptr)
        == 0;
}

// The removal is matched on class, flags, function, data and POLL_DEVICE, so the descriptor is not
// needed.
int ZadPollRemoveHandle(void*, intptr_t, int direction, int kind, ZadPollFunction f, void* clientData)
{
    return Poll_RemoveCallback(PollClassMask_Single(0), PollFlags(direction, kind), f, clientData, POLL_DEVICE);
}

// The poll loop takes 32 bits of microseconds (about 35 minutes): a longer
// delay is cut to that rather than wrapped round to a short or negative one.
int ZadPollAddTimer(void*, int64_t delayUs, int periodic, ZadPollFunction f, void* clientData)
{
    // Example: 3,000,000,000 us becomes 2,147,483,647 (about 35.8 minutes), and a negative delay
    // such as -5 becomes 0.
    const int64_t clamped = std::min<int64_t>(std::max<int64_t>(delayUs, 0), std::numeric_limits<int32_t>::max());
    return Poll_AddTimer(f, clientData, static_cast<int32_t>(clamped), periodic != 0, nullptr) == 0;
}

int ZadPollRemoveTimer(void*, int periodic, ZadPollFunction f, void* clientData)
{
    // The periodic value is passed as a bool, just as ZadPollAddTimer registered it.
    return Poll_RemoveTimer(f, clientData, periodic != 0);
}

// Maps the program's log threshold onto the library's levels: 0 stays 0, 1 and 2 become 1, 3
// becomes 2, and 4 and 5 become 3. Any other value gives -1, and the constructor then leaves the
// library's level unchanged.
int ZadLogLevel(int threshold)
{
    switch (threshold) {
    case 0: return 0;
    case 1:
    case 2: return 1;
    case 3: return 2;
    case 4:
    case 5: return 3;
    default: return -1;
    }
}

std::string ErrorText(int code)
{
    // zad_strerror may give null; an empty string is used then, so the text can always be appended
    // to a message.
    const char* text = zad_strerror(code);
    return text ? text : "";
}

uint32_t BuildOf(const ZadUpdateItem* item)
{
    // Gives 0 when the item or its version is missing; ReportCheck also stores that 0 as the
    // build.
    return item && item->version ? item->version->build : 0;
}

const char* NameOf(const ZadUpdateItem* item)
{
    // Gives an empty text for a missing item or name, so the %S log formats and string assignments
    // never receive null.
    return item && item->name ? item->name : "";
}

} // namespace

ZadWrapper::ZadWrapper(const std::string& programFolder, const std::string& fallbackXml,
    qzdclient::UpdateServiceListener* listener)
    : m_listener(listener), m_fallbackXml(fallbackXml)
{
    // The steps run in a fixed order: library and log sink first, then the default poll loop, then
    // the client, the watch timer, and last the thread that runs the loop.
    ObjLeak::Created(kClassName);
    zad_init();
    zad_set_log_handler(&LogSink, nullptr);
    const int level = ZadLogLevel(Log_GetLevel());
    if (level >= 0)
        zad_set_log_level(level);
    Poll_StartDefault();
    // Set before zad_client_new, which receives its c_str().
    m_productId = kProductId;
    // The first member is this; every adapter ignores its first argument.
    m_pollInterface = {this, &ZadPollAddHandle, &ZadPollRemoveHandle, &ZadPollAddTimer, &ZadPollRemoveTimer};
    m_client = zad_client_new(m_productId.c_str(), DOVUZOR_VERSION_TEXT, programFolder.c_str(), g_get_tmp_dir(),
        &m_pollInterface, &StaticProgress, &StaticAuthRequest);
    // A failed client is only logged; SetServerPem and ConnectClients check m_client before use.
    if (m_client) {
        zad_client_set_string(m_client, m_fallbackXml.c_str());
        zad_client_set_option(m_client, ZAD_OPTION_QUIET, 1);
        zad_client_set_option(m_client, ZAD_OPTION_VERIFY_PEER, 1);
        // The trusted PEM starts unset (0) until SetServerPem supplies one.
        zad_client_set_option(m_client, ZAD_OPTION_TRUSTED_PEM, 0);
    } else {
        LogError(kLogTag, L"zad_client_new failed\n");
    }
    // Once a second on the poll thread: an operation the library stopped reporting on ends there.
    m_watching = Poll_AddTimer(&StaticWatch, this, 1000000, true, nullptr) == 0;
    if (!m_watching)
        LogError(kLogTag, L"Poll_AddTimer failed\n");
    // The thread runs Poll_Run until m_stop becomes nonzero; without it no watch tick or library
    // callback registered through the adapters would run.
    m_pollThread.reset(CreateThread(nullptr, 0, &PollThread, this, 0, &m_pollThreadId));
    if (!m_pollThread.valid())
        LogError(kLogTag, L"CreateThread failed: %lu\n", GetLastError());
}

ZadWrapper::~ZadWrapper()
{
    // Stop runs first, so the poll thread has ended before the watch timer is removed and the
    // client freed; only then are the poll loop and the library shut down.
    Stop();
    if (m_watching)
        Poll_RemoveTimer(&StaticWatch, this, true);
    if (m_client)
        zad_client_free(m_client);
    Poll_Shutdown();
    zad_shutdown();
    ObjLeak::Deleted(kClassName);
}

void ZadWrapper::Stop()
{
    // After the first call m_pollThread is reset, so later calls, the destructor's among them,
    // return at once. It must not be called on the poll thread, which would then wait on itself
    // forever.
    if (!m_pollThread.valid())
        return;
    // Poll_Run was given this flag's address; setting it ends the loop.
    m_stop = 1;
    WaitForSingleObject(m_pollThread.get(), INFINITE);
    m_pollThread.reset();
}

DWORD WINAPI ZadWrapper::PollThread(void* self)
{
    auto* wrapper = static_cast<ZadWrapper*>(self);
    try {
        // ComInit keeps COM initialised for as long as the loop runs; an exception from the loop
        // is logged and ends only this thread.
        const qzdcom::ComInit com;
        LogTrace("zad::ZadWrapper::PollThread", L"Starting poll loop\n");
        Poll_Run(true, &wrapper->m_stop, 0);
        LogTrace("zad::ZadWrapper::PollThread", L"Poll loop finished\n");
    } catch (...) {
        LogError("zad::ZadWrapper::PollThread", L"The poll loop ended with an exception\n");
    }
    return 1;
}

void ZadWrapper::StaticWatch(void* self)
{
    // Runs on the poll loop as a timer callback, so an exception is logged here instead of
    // reaching the loop.
    try {
        static_cast<ZadWrapper*>(self)->Watch();
    } catch (...) {
        LogError(kLogTag, L"Watch ended with an exception\n");
    }
}

void ZadWrapper::Watch()
{
    // Example with the default limit of 600,000 ms: m_lastReport 1,000,000 and now 1,600,001 give
    // silent 600,001, which is not below the limit, so the operation is ended.
    ULONGLONG silent = 0;
    {
        CriticalSectionLock hold(&m_lock);
        // The user may take their time over the credentials dialog.
        if (!m_busy || m_authRespond)
            return;
        silent = GetTickCount64() - m_lastReport;
        if (silent < m_silenceLimitMs)
            return;
        // Clearing m_operation makes TakeReport refuse every later report of this operation; any
        // queued installs are dropped with it.
        m_operation = nullptr;
        m_installing = false;
        m_installQueue.clear();
    }
    LogError("zad::ZadWrapper::Watch", L"The update service has not reported for %u seconds: ending the operation\n",
        static_cast<unsigned>(silent / 1000));
    // Reported after the lock is released, because the listener is called from there.
    FailByMode("The update service did not report in time.");
}

void ZadWrapper::SetSilenceLimit(DWORD milliseconds)
{
    CriticalSectionLock hold(&m_lock);
    // Takes effect at the next watch tick, which reads it under the same lock.
    m_silenceLimitMs = milliseconds;
}

// Under m_lock.
void ZadWrapper::StartOperation()
{
    // Ids count from 1 in creation order, so 0 never names an operation. The deque only grows,
    // which keeps each Operation's address valid while the library may hold it. Setting
    // m_lastReport restarts the silence clock for the new operation.
    const auto id = static_cast<unsigned>(m_operations.size() + 1);
    m_operations.push_back(std::make_unique<Operation>(Operation{this, id}));
    m_operation = m_operations.back().get();
    m_lastReport = GetTickCount64();
}

bool ZadWrapper::TakeReport(const Operation* operation)
{
    {
        CriticalSectionLock hold(&m_lock);
        // A report counts only when it names the current operation, and counting it restarts the
        // silence clock. Once Watch has cleared m_operation, every report is refused.
        if (operation && operation == m_operation) {
            m_lastReport = GetTickCount64();
            return true;
        }
    }
    LogInfo("zad::ZadWrapper::TakeReport", L"Ignoring a report of operation %u, which has ended\n",
        operation ? operation->id : 0u);
    return false;
}

bool ZadWrapper::IsBusy()
{
    CriticalSectionLock hold(&m_lock);
    return m_busy;
}

void ZadWrapper::SetServerPem(const std::string& pem)
{
    // An empty text clears the trusted PEM by passing 0; otherwise the text's address is passed as
    // the option value.
    if (m_client)
        zad_client_set_option(m_client, ZAD_OPTION_TRUSTED_PEM, pem.empty() ? 0 : reinterpret_cast<intptr_t>(pem.c_str()));
}

bool ZadWrapper::BeginCheck(const std::string& url)
{
    {
        // The busy flag is tested and set under one lock, so two callers cannot both start.
        // m_installWanted false puts every later callback of this operation in check mode.
        CriticalSectionLock hold(&m_lock);
        if (m_busy) {
            LogError("zad::ZadWrapper::BeginCheck", L"Could not start an update check because one is running.\n");
            return false;
        }
        m_busy = true;
        m_installWanted = false;
        m_result = qzdclient::UpdateResult();
        m_updateUrl = url;
        StartOperation();
    }
    // The connection is made outside the lock.
    ConnectClients();
    return true;
}

bool ZadWrapper::GetUpdate(const std::string&, qzdclient::UpdateDescription* update)
{
    // Copies the update that ReportCheck last stored; the int32 version parts are cast to
    // unsigned.
    CriticalSectionLock hold(&m_lock);
    if (!m_hasUpdate) {
        LogError("zad::ZadWrapper::GetUpdate", L"GetUpdate called but product '%S' has no updates\n",
            m_productId.c_str());
        return false;
    }
    update->key = m_update.key;
    update->productId = m_update.productId;
    update->name = m_update.name;
    update->text = m_update.text;
    update->major = static_cast<uint32_t>(m_update.major);
    update->minor = static_cast<uint32_t>(m_update.minor);
    update->patch = static_cast<uint32_t>(m_update.patch);
    update->build = m_update.build;
    return true;
}

bool ZadWrapper::BeginInstall(const std::string& key)
{
    {
        CriticalSectionLock hold(&m_lock);
        if (m_busy) {
            LogError("zad::ZadWrapper::BeginInstall", L"Could not start an install: busy.\n");
            return false;
        }
        m_busy = true;
        m_result = qzdclient::UpdateResult();
        m_wantedId.clear();
        m_installWanted = true;
        StartOperation();
        // The key is expected as product id, "/", update id, as ReportCheck builds it, and only
        // the part after the first slash is kept. Example: "p/42" gives "42", a key without a
        // slash is used whole, and "p/" gives an empty id, which ConnectClients reports as nothing
        // to install.
        const size_t slash = key.find('/');
        const std::string wanted = slash == std::string::npos ? key : key.substr(slash + 1);
        if (wanted.empty())
            LogError("zad::ZadWrapper::BeginInstall", L"Wanted BID is empty!\n");
        m_wantedId = wanted;
    }
    ConnectClients();
    return true;
}

void ZadWrapper::FailPendingOperation()
{
    // Ends the pending operation as a failure with no detail, which clears m_busy.
    ReportFailure(false, std::string(), 0);
}

void ZadWrapper::ConnectClients()
{
    std::string url;
    bool nothingWanted = false;
    Operation* operation = nullptr;
    {
        // What the connection needs is copied under the lock, and the connection itself is made
        // outside it.
        CriticalSectionLock hold(&m_lock);
        url = m_updateUrl;
        nothingWanted = m_installWanted && m_wantedId.empty();
        operation = m_operation;
    }
    if (nothingWanted) {
        LogInfo("zad::ZadWrapper::ConnectClients", L"Not starting client for '%S' because no update desired.\n",
            m_productId.c_str());
        // Reported, so that the busy state ends and later checks run.
        ReportFailure(false, "No update to install.", 0);
        return;
    }
    // The Operation becomes the connect callback's context. Without a client a nonzero status is
    // used, so the failure path reports it.
    const int status = m_client ? zad_client_connect(m_client, url.c_str(), &StaticConnected, operation) : 1;
    if (status != 0)
        ReportFailure(false, "Failed to connect to update server: " + ErrorText(status), 0);
}

void ZadWrapper::StaticConnected(ZadClient*, int status, void* context)
{
    try {
        const auto* operation = static_cast<const Operation*>(context);
        // Recovers the wrapper from the Operation context; reports of an ended operation never
        // reach OnConnected.
        if (operation && operation->wrapper->TakeReport(operation))
            operation->wrapper->OnConnected(status);
    } catch (...) {
        LogError(kLogTag, L"OnConnected ended with an exception\n");
    }
}

void ZadWrapper::OnConnected(int status)
{
    if (status != 0) {
        FailByMode("Failed to connect to update server: " + ErrorText(status));
        return;
    }
    bool install = false;
    {
        CriticalSectionLock hold(&m_lock);
        install = m_installWanted;
    }
    ZadSearchQuery query = {};
    gchar* productId = g_strdup(m_productId.c_str());
    query.productId = productId;
    // A check asks for the latest version only; an install lists every update, so OnInstallList
    // can find the wanted id.
    query.version = install ? nullptr : kLatest;
    ZadUpdateList* list = nullptr;
    const int searched = zad_client_search(m_client, 0, &query, &list);
    g_free(productId);
    if (searched != 0) {
        FailByMode("Could not search for updates: " + ErrorText(searched));
        return;
    }
    // The list filled by the search is handled and freed before this returns.
    if (install)
        OnInstallList(list);
    else
        OnCheckList(list);
    if (list)
        zad_update_list_free(list);
}

void ZadWrapper::OnInstallList(ZadUpdateList* list)
{
    std::string wanted;
    {
        CriticalSectionLock hold(&m_lock);
        wanted = m_wantedId;
    }
    const unsigned count = list ? zad_update_list_size(list) : 0;
    // Scans for the first item whose id equals the wanted id, downloads it and returns, whether or
    // not the download began. A null or empty list, or no match, ends in a failure that names the
    // id.
    for (unsigned i = 0; i < count; ++i) {
        const ZadUpdateItem* item = zad_update_list_get(list, i);
        if (!item || !item->id || wanted != item->id)
            continue;
        const int status = zad_client_download(m_client, item, 0, CurrentOperation());
        if (status != 0)
            ReportFailure(false, "Failed to begin download: " + ErrorText(status), 0);
        return;
    }
    ReportFailure(false, "Failed to locate update ID: " + wanted, 0);
}

void ZadWrapper::OnCheckList(ZadUpdateList* list)
{
    if (!list || zad_update_list_size(list) == 0) {
        ReportCheck(true, "Could not find update on update server.", nullptr);
        return;
    }
    // Only the first listed item is considered.
    const ZadUpdateItem* item = zad_update_list_get(list, 0);
    bool newer = false;
    if (item && item->version && item->version->triple) {
        const int order = zad_version_compare(item->version->triple, &m_clientVersion, 255);
        // Newer means a greater version triple, or an equal triple with a larger build. Example:
        // with client 2.1.0 build 500, an item 2.1.0 build 501 gives order 0 and a larger build,
        // so it is downloaded, while 2.0.9 gives -1 and counts as up to date. An item without a
        // version triple is never newer.
        newer = order > 0 || (order == 0 && item->version->build > kBuild);
    }
    if (!newer) {
        ReportCheck(true, "Up to date.", nullptr);
        return;
    }
    // The check downloads a newer update; "Update available" is reported only when CbProgress sees
    // the download finish.
    const int status = zad_client_download(m_client, item, 0, CurrentOperation());
    if (status != 0)
        ReportCheck(false, "Updatable, but failed to begin download: " + ErrorText(status), nullptr);
}

void ZadWrapper::StaticProgress(ZadClient*, const ZadUpdateItem* item, int code, const ZadProgressStatus* status,
    void* context)
{
    try {
        // A null status is replaced by a zeroed one, so CbProgress can always read value and
        // status.
        const ZadProgressStatus none = {0, 0};
        const auto* operation = static_cast<const Operation*>(context);
        if (operation && operation->wrapper->TakeReport(operation))
            operation->wrapper->CbProgress(item, code, status ? *status : none);
    } catch (...) {
        LogError(kLogTag, L"CbProgress ended with an exception\n");
    }
}

void ZadWrapper::CbProgress(const ZadUpdateItem* item, int code, const ZadProgressStatus& status)
{
    constexpr char kTag[] = "zad::ZadWrapper::CbProgress";
    bool install = false;
    {
        CriticalSectionLock hold(&m_lock);
        install = m_installWanted;
    }
    // Installs map onto one 0-100 bar: downloading fills 0-50 (value / 2) and installing fills
    // 50-100 ((100 + value) / 2). Example: a download at 40 shows 20, and an install at 40 shows
    // 70. A check shows no download progress.
    switch (code) {
    case ZAD_PROGRESS_DOWNLOADING:
        if (install)
            ReportProgress("Downloading update...", static_cast<int>(status.value / 2.0));
        break;
    case ZAD_PROGRESS_DOWNLOADED: {
        if (install)
            ReportProgress("Installing update...", 50);
        LogInfo(kTag, L"Downloaded '%S' successfully!\n", NameOf(item));
        if (!install) {
            ReportCheck(true, "Update available.", item);
            break;
        }
        bool queue = false;
        {
            CriticalSectionLock hold(&m_lock);
            queue = m_installing;
            // While an install is running, a further downloaded item is queued; NextInstallJob
            // installs it after the running one ends.
            if (queue)
                m_installQueue.push_back({item, m_productId});
        }
        if (queue)
            LogInfo(kTag, L"ZadWrapper: Queueing bulletin install for product '%S'\n", m_productId.c_str());
        else
            InstallOneBulletin(item);
        break;
    }
    case ZAD_PROGRESS_DOWNLOAD_FAILED: {
        const std::string text = ErrorText(status.value);
        LogError(kTag, L"Failed to download '%S': %S\n", NameOf(item), text.c_str());
        FailByMode("Download failed: " + text);
        break;
    }
    case ZAD_PROGRESS_INSTALLING:
        ReportProgress("Installing update...", static_cast<int>((100.0 + status.value) / 2.0));
        break;
    case ZAD_PROGRESS_INSTALLED:
        // Success is reported, which clears m_busy, before any queued job is taken.
        ReportFailure(true, "Succeeded", 0);
        LogInfo(kTag, L"Installed '%S' successfully!\n", NameOf(item));
        NextInstallJob();
        break;
    case ZAD_PROGRESS_INSTALL_FAILED: {
        const std::string text = ErrorText(status.value);
        // A user cancel keeps the library's status in the result, so the listener can tell it
        // apart from other install failures.
        if (status.status == ZAD_STATUS_USER_CANCELLED) {
            LogInfo(kTag, L"Installation authorization was cancelled by user for '%S': %S\n", NameOf(item),
                text.c_str());
            ReportFailure(false, "Installation authorization was cancelled by user: " + text, status.status);
        } else {
            LogError(kTag, L"Failed to install '%S': %S\n", NameOf(item), text.c_str());
            ReportFailure(false, "Installation failed: " + text, status.status);
        }
        NextInstallJob();
        break;
    }
    default:
        break;
    }
}

void ZadWrapper::InstallOneBulletin(const ZadUpdateItem* item)
{
    LogInfo("zad::ZadWrapper::InstallOneBulletin", L"Installing build %u\n", BuildOf(item));
    {
        CriticalSectionLock hold(&m_lock);
        // Set before the install call, so a download that finishes in the meantime is queued.
        m_installing = true;
    }
    const int status = zad_client_install(m_client, item, 2, 0, 0, CurrentOperation());
    if (status == 0)
        return;
    const std::string text = ErrorText(status);
    ReportFailure(false, "Failed to begin installation: " + text, 0);
    LogInfo("zad::ZadWrapper::InstallOneBulletin", L"ZadWrapper: Failed to begin installing build %u; '%S': %S\n",
        BuildOf(item), NameOf(item), text.c_str());
    // Moving on also clears m_installing when the queue is empty.
    NextInstallJob();
}

ZadWrapper::Operation* ZadWrapper::CurrentOperation()
{
    CriticalSectionLock hold(&m_lock);
    // May be null after Watch has ended the operation; the library then gets null as context, and
    // StaticProgress drops those reports.
    return m_operation;
}

void ZadWrapper::NextInstallJob()
{
    // A default job has a null item, which after the lock is released signals that the queue was
    // empty.
    InstallJob job = {};
    size_t left = 0;
    {
        CriticalSectionLock hold(&m_lock);
        if (m_installQueue.empty()) {
            m_installing = false;
        } else {
            job = m_installQueue.front();
            m_installQueue.pop_front();
            left = m_installQueue.size();
        }
    }
    if (!job.item) {
        LogInfo("zad::ZadWrapper::NextInstallJob", L"ZadWrapper: No more queued installs to perform\n");
        return;
    }
    LogInfo("zad::ZadWrapper::NextInstallJob", L"ZadWrapper: Performing queued install for '%S' (%d left)\n",
        job.productId.c_str(), static_cast<int>(left));
    InstallOneBulletin(job.item);
}

void ZadWrapper::ReportProgress(const char* text, int percent)
{
    m_listener->OnUpdateProgress(m_productId, text, percent);
}

void ZadWrapper::ReportFailure(bool success, const std::string& detail, int32_t status)
{
    qzdclient::UpdateResult result;
    bool install = false;
    {
        CriticalSectionLock hold(&m_lock);
        // Builds a fresh result each time, and available is always false here; success true
        // reports a finished install.
        m_result = qzdclient::UpdateResult();
        m_result.productId = m_productId;
        m_result.success = success;
        m_result.detail = detail;
        m_result.available = false;
        m_result.status = status;
        m_busy = false;
        result = m_result;
        install = m_installWanted;
    }
    m_listener->OnUpdateResult(install, result);
}

void ZadWrapper::ReportCheck(bool success, const std::string& detail, const ZadUpdateItem* item)
{
    qzdclient::UpdateResult result;
    bool install = false;
    {
        CriticalSectionLock hold(&m_lock);
        m_result = qzdclient::UpdateResult();
        m_result.productId = m_productId;
        m_result.detail = detail;
        m_result.success = success;
        m_result.available = item != nullptr;
        // With an item, it is stored as the update GetUpdate returns, under the key product id,
        // "/", item id. Without one, the stored update is left as it was.
        if (item) {
            m_update = ZadUpdateInfo();
            m_update.key = m_productId + "/" + (item->id ? item->id : "");
            m_update.productId = m_productId;
            m_update.name = NameOf(item);
            m_update.text = item->text ? item->text : "";
            if (item->version && item->version->triple) {
                m_update.major = item->version->triple->major;
                m_update.minor = item->version->triple->minor;
                m_update.patch = item->version->triple->patch;
            }
            m_update.build = BuildOf(item);
            m_hasUpdate = true;
            m_result.major = static_cast<uint32_t>(m_update.major);
            m_result.minor = static_cast<uint32_t>(m_update.minor);
            m_result.patch = static_cast<uint32_t>(m_update.patch);
            m_result.build = m_update.build;
        }
        m_busy = false;
        result = m_result;
        install = m_installWanted;
    }
    m_listener->OnUpdateResult(install, result);
}

void ZadWrapper::FailByMode(const std::string& detail)
{
    bool install = false;
    {
        CriticalSectionLock hold(&m_lock);
        install = m_installWanted;
    }
    // Install failures go through ReportFailure, check failures through ReportCheck with no item.
    if (install)
        ReportFailure(false, detail, 0);
    else
        ReportCheck(false, detail, nullptr);
}

int ZadWrapper::StaticAuthRequest(ZadAuthResponseFunction respond, void* context, void* responseContext)
{
    try {
        const auto* operation = static_cast<const Operation*>(context);
        // Gives 1 once the request has been passed to the listener, and 0 when it was dropped or
        // threw.
        return operation && operation->wrapper->TakeReport(operation)
            ? operation->wrapper->AuthRequest(respond, responseContext)
            : 0;
    } catch (...) {
        LogError(kLogTag, L"CbAuthRequestFunc ended with an exception\n");
        return 0;
    }
}

int ZadWrapper::AuthRequest(ZadAuthResponseFunction respond, void* responseContext)
{
    {
        CriticalSectionLock hold(&m_lock);
        // While a responder is stored, Watch does not end the operation.
        m_authRespond = respond;
        m_authContext = responseContext;
    }
    // Attempts are numbered across every wrapper and operation in the process, the first being 1.
    const unsigned attempt = ++g_authAttempts;
    LogInfo("zad::ZadWrapper::CbAuthRequestFunc", L"Received request to obtain admin credentials, attempt # %u\n",
        attempt);
    // The callback captures this, so it must not be called after the wrapper is destroyed.
    m_listener->OnAdminCredentialsRequest(attempt,
        [this](const std::string& user, const std::string& password, std::string* error) {
            return ProcessAdminCredentials(&user, &password, error);
        });
    return 1;
}

// Takes the pending request out (so that it is answered once) and answers
// it; null texts refuse it. The texts are never logged.
bool ZadWrapper::ProcessAdminCredentials(const std::string* user, const std::string* password, std::string* error)
{
    ZadAuthResponseFunction respond = nullptr;
    void* context = nullptr;
    {
        CriticalSectionLock hold(&m_lock);
        respond = m_authRespond;
        context = m_authContext;
        m_authRespond = nullptr;
        m_authContext = nullptr;
        // The silence of the library counts again from the user's answer.
        m_lastReport = GetTickCount64();
    }
    // A second answer, or an answer with no request pending, finds no responder and fails without
    // calling the library.
    if (!respond) {
        if (error)
            *error = "no credentials request is pending";
        return false;
    }
    const int answer = respond(user ? user->c_str() : nullptr, password ? password->c_str() : nullptr, 0, context);
    if (answer != 0 && error)
        *error = ErrorText(answer);
    return answer == 0;
}

void ZadWrapper::RefuseAdminCredentials()
{
    // Refuses with null user and password; does nothing when no request is pending.
    ProcessAdminCredentials(nullptr, nullptr, nullptr);
}

void ZadWrapper::LogSink(int level, void*, const char* format, va_list args)
{
    // Every message is logged at info level whatever its level; the library applies its own level
    // filter before calling this sink.
    gchar* text = g_strdup_vprintf(format, args);
    LogInfo("ZadLog", L"ZAD: %S\n", text ? text : "");
    g_free(text);
}

std::unique_ptr<qzdclient::UpdateService> CreateZadUpdateService(const qzdclient::UpdateServiceSettings& settings,
    qzdclient::UpdateServiceListener* listener)
{
    // Only programFolder and fallbackXml are taken from the settings.
    return std::make_unique<ZadWrapper>(settings.programFolder, settings.fallbackXml, listener);
}

} // namespace zad
