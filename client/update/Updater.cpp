/*
 * Runs the client's self-update between the session, the update service and the tray window. The
 * constructor builds the service through a factory, with this object as its listener. A session
 * state change or CheckNow leads to BeginCheck, and the service answers later through
 * OnUpdateResult, which stores the status under m_lock and posts UM_ZAD_STATUS_CHANGE when the
 * state moved. A credentials request is parked in m_pendingAnswer and announced with
 * UM_ZAD_ADMIN_CREDENTIALS. The window's ProcessAdminCredentials or CancelAdminCredentials then
 * takes the request out under the same lock, so each request is answered at most once.
 */
#include "client/resource.h"
#include "client/update/Updater.h"

#include "client/update/ZadWrapper.h"
#include "common/I18N.h"
#include "common/Log.h"
#include "common/ObjLeak.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "session/RazozevClient.h"

#include <cwchar>

using qzdcom::StringUtil;

namespace qzdclient {

namespace {

constexpr char kClassName[] = "Updater";
// These are UpdaterStatus::state values; 0 remains the state before any check result.
constexpr int32_t kStateUpToDate = 1;
constexpr int32_t kStateNewerVersion = 2;
constexpr int32_t kStateFailed = 4;
// Compared with UpdateResult::status of an install result, where it marks a cancelled
// authorisation prompt.
constexpr int32_t kStatusUserCancelled = 12;

std::wstring VersionText(uint32_t major, uint32_t minor, uint32_t patch)
{
    // The build number is left out: 3, 1 and 7 give "3.1.7".
    return std::to_wstring(major) + L"." + std::to_wstring(minor) + L"." + std::to_wstring(patch);
}

const wchar_t* YesNo(bool value)
{
    return value ? L"true" : L"false";
}

// Credentials must not linger in freed memory.
void Wipe(std::string* text)
{
    // The buffer is zeroed before clear(), because clear() alone would leave the bytes in memory;
    // an empty string has no byte to take the address of.
    if (!text->empty())
        SecureZeroMemory(&(*text)[0], text->size());
    text->clear();
}

// The product's installer upgrade code, which the update service's fallback
// installer description names.
constexpr char kUpgradeCode[] = "{6B0E3D52-9A47-4C1F-8E2B-57D1A0C94F36}";
constexpr char kProductName[] = "Dariri Dovuzor Desktop";

void ReplaceAll(std::string* text, const std::string& from, const std::string& to)
{
    // The search resumes after the inserted text, so a replacement that contains from is never
    // scanned again. Each placeholder in FallbackXml occurs once, so each call replaces once and
    // then reaches npos.
    for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size()))
        text->replace(at, from.size(), to);
}

std::string FallbackXml()
{
    std::string xml = "   <fallbackList>      <fallback productId=\"${productid}\">         <installerList>"
                      "            <installer mimeType=\"application/msiexec\">"
                      "            <upgradeCode>${upgradecode}</upgradeCode>"
                      "            <productName>${productname}</productName>            </installer>"
                      "         </installerList>      </fallback>    </fallbackList>";
    // The placeholders are filled in after the template is built; the result becomes
    // settings.fallbackXml.
    ReplaceAll(&xml, "${productid}", Updater::kProductId);
    ReplaceAll(&xml, "${upgradecode}", kUpgradeCode);
    ReplaceAll(&xml, "${productname}", kProductName);
    return xml;
}

std::string ProgramFolder()
{
    std::wstring program;
    // If the module path cannot be read, the service gets an empty programFolder.
    if (!qzdcom::Path::GetModulePath(nullptr, &program).IsSuccess())
        return std::string();
    return StringUtil::WideToUtf8(qzdcom::Path::GetDirectory(program));
}

} // namespace

Updater::Updater(std::shared_ptr<qzdcom::Config> config, HWND window, const UpdateServiceFactory& factory)
    : m_config(std::move(config)), m_window(window)
{
    ObjLeak::Created(kClassName);
    UpdateServiceSettings settings;
    settings.productId = kProductId;
    settings.version = kVersion;
    settings.programFolder = ProgramFolder();
    settings.fallbackXml = FallbackXml();
    // The service keeps this as its listener, which is why the destructor stops the service before
    // the members end.
    m_service = factory(settings, this);
}

Updater::~Updater()
{
    // Leaving the session's list first stops further RazozevStateChanged calls into an object that
    // is being destroyed. A session that is already gone fails lock() and is skipped.
    if (const std::shared_ptr<qzdcom::RazozevClient> session = m_session.lock())
        session->RemoveListener(this);
    // A report in progress still finds the service.
    m_service->Stop();
    // The service is reset after Stop and before the member destructors run, so m_lock and
    // m_status still exist while it ends.
    m_service.reset();
    ObjLeak::Deleted(kClassName);
}

void Updater::RazozevStateChanged(qzdcom::RazozevClient* session, qzdcom::ClientState oldState,
    qzdcom::ClientState newState)
{
    constexpr char kTag[] = "qzdclient::Updater::RazozevStateChanged";
    LogDebug(kTag, L"Razozev client state change: %ls -> %ls\n", qzdcom::ClientStateName(oldState),
        qzdcom::ClientStateName(newState));
    // Only a step out of NOT_INITIALIZED into SESSION_READY or NO_USER_SESSION starts a check. For
    // example, NOT_INITIALIZED to SESSION_READY checks, but SESSION_READY to NO_USER_SESSION does
    // not.
    if (oldState != qzdcom::CLIENT_STATE_NOT_INITIALIZED
        || (newState != qzdcom::CLIENT_STATE_USER_SESSION_READY && newState != qzdcom::CLIENT_STATE_NO_USER_SESSION))
        return;
    const std::shared_ptr<qzdcom::URL> url = GetUpdateUrl(session);
    if (!url) {
        LogInfo(kTag, L"No update URL: update check skipped\n");
        return;
    }
    LogInfo(kTag, L"Checking for updates using URL %ls\n", url->ToString().c_str());
    BeginCheck(url);
}

void Updater::ListenTo(const std::shared_ptr<qzdcom::RazozevClient>& session)
{
    if (const std::shared_ptr<qzdcom::RazozevClient> previous = m_session.lock())
        previous->RemoveListener(this);
    m_session = session;
    if (session)
        session->AddListener(this);
}

UpdaterStatus Updater::GetStatus() const
{
    CriticalSectionLock hold(&m_lock);
    return m_status;
}

std::shared_ptr<qzdcom::URL> Updater::GetUpdateUrl(qzdcom::RazozevClient* session) const
{
    constexpr char kTag[] = "qzdclient::Updater::GetUpdateUrl";
    const std::wstring custom = m_config->GetString(qzdcom::CONFIG_AUTO_UPDATE_URL);
    // A configured custom URL takes precedence even when session is null.
    if (!custom.empty()) {
        LogDebug(kTag, L"Using custom update URL %ls\n", custom.c_str());
        return qzdcom::URL::NewInstance(custom);
    }
    const std::shared_ptr<qzdcom::URL> server = session ? session->GetServerURL() : nullptr;
    if (!server)
        return nullptr;
    const std::wstring serverText = server->ToString();
    if (serverText.empty())
        return nullptr;
    // A server text S gives S + "/zad". A missing server or an empty text gives no URL at all.
    const std::wstring text = serverText + L"/zad";
    LogDebug(kTag, L"Using default update URL %ls\n", text.c_str());
    return qzdcom::URL::NewInstance(text);
}

void Updater::CheckNow(qzdcom::RazozevClient* session)
{
    const std::shared_ptr<qzdcom::URL> url = GetUpdateUrl(session);
    if (!url) {
        LogInfo("qzdclient::Updater::CheckNow", L"No update URL: update check skipped\n");
        return;
    }
    BeginCheck(url);
}

void Updater::BeginCheck(const std::shared_ptr<qzdcom::URL>& url)
{
    constexpr char kTag[] = "qzdclient::Updater::BeginCheck";
    // Busy is tested before the URL, so while a check or install runs, every new request ends with
    // a log line.
    if (m_service->IsBusy()) {
        LogInfo(kTag, L"ZAD is busy: update check skipped\n");
        return;
    }
    if (!url) {
        LogInfo(kTag, L"No update URL: update check skipped\n");
        return;
    }
    // The PEM is read from the config again on every check, so a changed server certificate
    // applies to the next check.
    m_service->SetServerPem(StringUtil::WideToUtf8(m_config->GetString(qzdcom::CONFIG_SERVER_PEM)));
    // The outcome arrives later through OnUpdateResult, or before this returns when the service
    // answers at once.
    m_service->BeginCheck(StringUtil::WideToUtf8(url->ToString()));
}

bool Updater::BeginInstall()
{
    constexpr char kTag[] = "qzdclient::Updater::BeginInstall";
    UpdateDescription update;
    // The description comes from the last check; without one, no install is attempted.
    if (!m_service->GetUpdate(kProductId, &update)) {
        LogError(kTag, L"Failed to fetch update description\n");
        return false;
    }
    LogDebug(kTag, L"Beginning install of %S (%S %ls)\n", update.key.c_str(), update.productId.c_str(),
        VersionText(update.major, update.minor, update.patch).c_str());
    // A busy service and a refused start both return false with the same log line.
    if (m_service->IsBusy() || !m_service->BeginInstall(update.key)) {
        LogError(kTag, L"Could not start an install: busy.\n");
        return false;
    }
    return true;
}

void Updater::ProcessAdminCredentials(const std::wstring& user, const std::wstring& password)
{
    constexpr char kTag[] = "qzdclient::Updater::ProcessAdminCredentials";
    AdminCredentialsAnswer answer;
    {
        CriticalSectionLock hold(&m_lock);
        // The swap under the lock empties m_pendingAnswer, so a second call, or a racing one,
        // finds no answer to use.
        answer.swap(m_pendingAnswer);
    }
    if (!answer) {
        LogError(kTag, L"ZadWrapper: ZadAuthResponseFunction not set to pass credentials.\n");
        // With nothing to answer, the running operation is ended as failed, and that result comes
        // back through OnUpdateResult.
        m_service->FailPendingOperation();
        return;
    }
    std::string user8 = StringUtil::WideToUtf8(user);
    std::string password8 = StringUtil::WideToUtf8(password);
    std::string error;
    const bool accepted = answer(user8, password8, &error);
    // Both UTF-8 copies are wiped right after the answer, whether it was accepted or not. Only the
    // service's error text is logged.
    Wipe(&password8);
    Wipe(&user8);
    if (accepted)
        return;
    LogInfo(kTag, L"ZadWrapper: ZadAuthResponseFunction failed to elevate to admin rights: %S\n", error.c_str());
    m_service->FailPendingOperation();
}

void Updater::CancelAdminCredentials()
{
    AdminCredentialsAnswer answer;
    {
        CriticalSectionLock hold(&m_lock);
        answer.swap(m_pendingAnswer);
    }
    // Unlike ProcessAdminCredentials, a missing request ends no operation here.
    if (!answer) {
        LogInfo("qzdclient::Updater::CancelAdminCredentials", L"No credentials request to cancel\n");
        return;
    }
    // With the base class's RefuseAdminCredentials, this becomes FailPendingOperation, a failed
    // result rather than a cancelled one.
    m_service->RefuseAdminCredentials();
}

void Updater::OnUpdateProgress(const std::string& productId, const std::string& text, int percent)
{
    LogInfo("qzdclient::Updater::UpdateProgressCallback", L"Updating '%ls', status: %ls, percent: %d\n",
        StringUtil::Utf8ToWide(productId).c_str(), StringUtil::Utf8ToWide(text).c_str(), percent);
}

void Updater::OnUpdateResult(bool isInstall, const UpdateResult& result)
{
    constexpr char kTag[] = "qzdclient::Updater::UpdateResultCallback";
    LogDebug(kTag, L"UPDATE CALLBACK:\n");
    LogDebug(kTag, L"isPerform = %ls\n", YesNo(isInstall));
    LogDebug(kTag, L"Result:\n");
    LogDebug(kTag, L"  prodId:    %S\n", result.productId.c_str());
    LogDebug(kTag, L"  available: %ls\n", YesNo(result.available));
    LogDebug(kTag, L"  detail:    %S\n", result.detail.c_str());
    LogDebug(kTag, L"  success:   %ls\n", YesNo(result.success));
    // Results for any other product are logged and dropped without touching the status.
    if (result.productId != kProductId) {
        LogError(kTag, L"Received an update result for %S, should be %S\n", result.productId.c_str(), kProductId);
        return;
    }
    if (isInstall)
        HandleUpdatePerformResult(result);
    else
        HandleUpdateCheckResult(result);
}

void Updater::HandleUpdateCheckResult(const UpdateResult& result)
{
    constexpr char kTag[] = "qzdclient::Updater::HandleUpdateCheckResult";
    const std::wstring detail = StringUtil::Utf8ToWide(result.detail);
    UpdaterStatus status;
    if (!result.success) {
        LogError(kTag, L"Failed to check for updates: %ls\n", detail.c_str());
        status.state = kStateFailed;
        status.statusText = qzdcom::I18N::GetString(IDS_UPDATES_NOT_AVAILABLE);
        status.detailText = detail;
    } else if (result.available) {
        LogInfo(kTag, L"Updates to this product are available!\n");
        UpdateDescription update;
        // available alone is not enough. The state becomes 2 only if the description can also be
        // fetched; otherwise the check counts as failed, with the result's detail.
        if (m_service->GetUpdate(kProductId, &update)) {
            status.state = kStateNewerVersion;
            status.statusText = qzdcom::I18N::GetString(IDS_UPDATE_AVAILABLE);
            // The version shown comes from the result's numbers, not from the description just
            // fetched.
            const std::wstring version = VersionText(result.major, result.minor, result.patch);
            status.detailText = qzdcom::I18N::FormatString(IDS_UPDATE_AVAILABLE_VERSION, version.c_str());
        } else {
            LogError(kTag, L"Failed to get update information: %ls\n", detail.c_str());
            status.state = kStateFailed;
            status.statusText = qzdcom::I18N::GetString(IDS_UPDATES_NOT_AVAILABLE);
            status.detailText = detail;
        }
    } else {
        LogInfo(kTag, L"No updates available - current version is up-to-date\n");
        status.state = kStateUpToDate;
        status.statusText = qzdcom::I18N::GetString(IDS_UP_TO_DATE);
    }
    // The status is built outside the lock; m_lock is held only for the swap below.
    int32_t oldState = 0;
    {
        CriticalSectionLock hold(&m_lock);
        oldState = m_status.state;
        m_status = status;
    }
    // Only a change of state is posted. Two failed checks in a row with different details replace
    // m_status but send no message, so the window sees the new detail on its next GetStatus.
    if (oldState == status.state)
        return;
    LogTrace(kTag, L"State change from %d to %d: Posting UM_ZAD_STATUS_CHANGE event\n", oldState, status.state);
    Post(UM_ZAD_STATUS_CHANGE);
}

void Updater::HandleUpdatePerformResult(const UpdateResult& result)
{
    constexpr char kTag[] = "qzdclient::Updater::HandleUpdatePerformResult";
    if (result.success)
        LogDebug(kTag, L"Installer exited with success - client restart needed?\n");
    else if (result.status == kStatusUserCancelled)
        LogInfo(kTag, L"User cancelled authorization prompt for the update\n");
    else
        LogError(kTag, L"Installer exited with error\n");
}

void Updater::OnAdminCredentialsRequest(unsigned attempt, AdminCredentialsAnswer answer)
{
    {
        CriticalSectionLock hold(&m_lock);
        // Replaces any earlier pending answer, so an older request still open is never answered
        // from here.
        m_pendingAnswer = std::move(answer);
    }
    LogTrace("qzdclient::Updater::AuthRequestCallback", L"Admin credentials needed: posting UM_ZAD_ADMIN_CREDENTIALS\n");
    Post(UM_ZAD_ADMIN_CREDENTIALS);
}

void Updater::Post(UINT message)
{
    // A failed post is only logged, so the stored status or pending answer waits until something
    // else reads it.
    if (!PostMessageW(m_window, message, reinterpret_cast<WPARAM>(this), 0))
        LogWarning("qzdclient::Updater::Post", L"PostMessage(0x%x) failed: %lu\n", message, GetLastError());
}

UpdateServiceFactory DefaultUpdateServiceFactory()
{
    // The wrapper's creation function has the factory's signature and converts to the function
    // object.
    return &zad::CreateZadUpdateService;
}

} // namespace qzdclient
