#include "session/RazozevClient.h"

#include "common/Crypto.h"
#include "common/Guard.h"
#include "common/Log.h"
#include "common/ObjLeak.h"
#include "common/Path.h"
#include "common/Registry.h"
#include "common/ScopeExit.h"
#include "common/StringUtil.h"
#include "common/base/ObjectNames.h"
#include "common/base/ProductIdentity.h"
#include "common/base/UniqueResource.h"
#include "common/Util.h"

#include <json/json.h>

#include <bcrypt.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sstream>

namespace qzdcom {

const wchar_t RazozevClient::kClientId[] = L"Fhtxlv-GerhpmnQrugoicWtxap-3.7";
const wchar_t RazozevClient::kRedirectUri[] = L"vorederaru://oauth2";

namespace {

constexpr const wchar_t* kProductKey = product::kProductKeyPath;
// The pending browser sign-in's "state", protected for the user; the sign-in
// helper, another process, checks the redirect against it.
const wchar_t kLoginStateValue[] = L"OAuthLoginState";

std::string Utf8(const std::wstring& text)
{
    return StringUtil::WideToUtf8(text);
}

std::wstring Wide(const char* text)
{
    return text ? StringUtil::Utf8ToWide(text) : std::wstring();
}

void ForgetLoginState()
{
    Registry(HKEY_CURRENT_USER, kProductKey).DeleteValue(kLoginStateValue);
}

void SignalEvent(const wchar_t* name)
{
    UniqueHandle event(OpenEventW(EVENT_MODIFY_STATE, FALSE, name));
    if (event.valid())
        SetEvent(event.get());
}

void ApiLogCallback(const char* line)
{
    GuardValue<int>("RazozevLog", 0, [&] {
        if (!line)
            return 0;
        const size_t length = std::strlen(line);
        if (length > 0 && line[length - 1] == '\n')
            LogTrace("RazozevLog", L"HLVAPI: %S", line);
        else
            LogTrace("RazozevLog", L"HLVAPI: %S\n", line);
        return 0;
    });
}

void FreeSession(ROZUserSession* session)
{
    if (!session)
        return;
    ROZUserSession_clear(session);
    delete session;
}

// A failure that asking again later may get past: the server could not be
// reached or failed itself. Any other failure is an answer about the
// credentials, which no retry changes.
bool IsTransient(ROZResultCode result)
{
    return result <= -200 || result >= 500;
}

} // namespace

const wchar_t* ClientStateName(int32_t state)
{
    static const wchar_t* const kNames[] = {L"CLIENT_STATE_NOT_INITIALIZED", L"CLIENT_STATE_NO_SERVER",
        L"CLIENT_STATE_NO_USER_SESSION", L"CLIENT_STATE_OAUTH2_IN_PROGRESS", L"CLIENT_STATE_USER_SESSION_READY",
        L"CLIENT_STATE_NOT_AUTHORIZED", L"CLIENT_STATE_SERVER_UNREACHABLE"};
    return state >= 0 && state <= 6 ? kNames[state] : L"";
}

// Holds the object's lock for one public operation. The outermost operation
// delivers the state changes it collected once it has let go of the lock.
class RazozevClient::Operation {
public:
    explicit Operation(RazozevClient* client) : m_client(client)
    {
        m_client->m_lock.Enter();
        ++m_client->m_depth;
        m_client->m_lockOwner = GetCurrentThreadId();
        // The REST calls of this operation use this object's server, proxy
        // and certificate question, whatever other objects use.
        m_previousSettings = ROZUseSessionSettings(m_client->m_apiSettings);
    }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;
    ~Operation()
    {
        ROZUseSessionSettings(m_previousSettings);
        if (--m_client->m_depth > 0) {
            m_client->m_lock.Leave();
            return;
        }
        m_client->FreeRetiredSessions();
        m_client->m_lockOwner = 0;
        m_client->m_lock.Leave();
        m_client->DeliverNotifications();
    }

    // Lets go of the lock entirely (also of outer operations on this
    // thread) while fn runs: for windows, which must never be shown under it.
    template <typename Fn>
    static void Unlocked(RazozevClient* client, Fn&& fn)
    {
        const int depth = client->m_depth;
        client->m_depth = 0;
        client->m_lockOwner = 0;
        for (int i = 0; i < depth; ++i)
            client->m_lock.Leave();
        fn();
        for (int i = 0; i < depth; ++i)
            client->m_lock.Enter();
        client->m_depth = depth;
        client->m_lockOwner = depth > 0 ? GetCurrentThreadId() : 0;
    }

private:
    RazozevClient* m_client;
    ROZSessionSettings* m_previousSettings = nullptr;
};

RazozevClient::RazozevClient(std::shared_ptr<Config> config, int dialogId, const std::wstring& dialogTitle,
    int iconId, int errorPageId, HLVSSLErrorCallback certificateCallback, void* certificateUserData)
    : m_config(std::move(config)), m_dialogId(dialogId), m_dialogTitle(dialogTitle), m_iconId(iconId),
      m_errorPageId(errorPageId), m_mainThreadId(GetCurrentThreadId()), m_certificateCallback(certificateCallback),
      m_certificateUserData(certificateUserData)
{
    ObjLeak::Created("RazozevClient");
    HLVAPIInitialize();
    m_apiSettings = ROZSessionSettings_new();
    ROZSessionSettings_setSSLErrorCB(m_apiSettings, certificateCallback ? &RazozevClient::AskAboutCertificate : nullptr,
        this);
    std::wstring workFolder;
    Path::GetFolder(Path::FOLDER_LOCAL_APP_DATA, true, &workFolder);
    m_proxyContext = DezAzaDuz_InitializeW(Util::GetUserAgent().c_str(), workFolder.c_str(), nullptr, nullptr,
        nullptr);
    if (m_config->GetDword(CONFIG_RAZOZEV_CLIENT_API_LOGGING) != 0) {
        ROZSetLogCB(&ApiLogCallback);
        ROZSetVerbose(2);
    }
}

RazozevClient::~RazozevClient()
{
    {
        Operation operation(this);
        m_holdNotifications = true;
        CloseBrowserWindow();
        if (m_session)
            Logout(false);
        if (m_serverUrl)
            DisconnectFromServer(false);
        m_pendingNotifications.clear();
    }
    if (m_proxyContext)
        DezAzaDuz_Cleanup(m_proxyContext);
    ROZSessionSettings_free(m_apiSettings);
    HLVAPICleanup();
    m_device.reset();
    ObjLeak::Deleted("RazozevClient");
}

void RazozevClient::AddListener(RazozevClientListener* listener)
{
    std::lock_guard<std::mutex> hold(m_listenerLock);
    m_listeners.push_back(listener);
}

void RazozevClient::RemoveListener(RazozevClientListener* listener)
{
    const DWORD thread = GetCurrentThreadId();
    std::unique_lock<std::mutex> hold(m_listenerLock);
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
    m_listenerCallEnded.wait(hold, [&] {
        return std::none_of(m_listenerCalls.begin(), m_listenerCalls.end(),
            [&](const auto& call) { return call.first == listener && call.second != thread; });
    });
}

void RazozevClient::SetState(ClientState state)
{
    if (state == m_state)
        return;
    const ClientState old = m_state;
    m_state = state;
    if (!m_holdNotifications)
        NotifyStateChange(old, state);
}

void RazozevClient::NotifyStateChange(ClientState oldState, ClientState newState)
{
    m_pendingNotifications.emplace_back(oldState, newState);
}

void RazozevClient::DeliverNotifications()
{
    // One deliverer at a time, taking the changes in the order they were
    // made: two threads that each took their own changes could otherwise
    // tell a listener of a later change before an earlier one.
    CriticalSectionLock delivering(&m_deliveryLock);
    // A listener that changed the state again: the loop below tells of that
    // change once the earlier ones are told.
    const DWORD thread = GetCurrentThreadId();
    if (m_deliveringThread == thread)
        return;
    m_deliveringThread = thread;
    ScopeExit done([this] { m_deliveringThread = 0; });
    for (;;) {
        std::vector<std::pair<ClientState, ClientState>> pending;
        {
            CriticalSectionLock hold(&m_lock);
            pending.swap(m_pendingNotifications);
        }
        if (pending.empty())
            return;
        for (const auto& [oldState, newState] : pending)
            NotifyListeners(oldState, newState, thread);
    }
}

void RazozevClient::NotifyListeners(ClientState oldState, ClientState newState, DWORD thread)
{
    std::vector<RazozevClientListener*> listeners;
    {
        std::lock_guard<std::mutex> hold(m_listenerLock);
        listeners = m_listeners;
    }
    for (RazozevClientListener* listener : listeners) {
        {
            // One removed since the copy was taken is not called any more.
            std::lock_guard<std::mutex> hold(m_listenerLock);
            if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
                continue;
            m_listenerCalls.emplace_back(listener, thread);
        }
        const ScopeExit ended([&] {
            std::lock_guard<std::mutex> hold(m_listenerLock);
            m_listenerCalls.erase(std::find(m_listenerCalls.begin(), m_listenerCalls.end(),
                std::make_pair(listener, thread)));
            m_listenerCallEnded.notify_all();
        });
        listener->RazozevStateChanged(this, oldState, newState);
    }
}

ClientState RazozevClient::GetState() const
{
    CriticalSectionLock hold(&m_lock);
    return m_state;
}

std::shared_ptr<URL> RazozevClient::GetServerURL() const
{
    CriticalSectionLock hold(&m_lock);
    return m_serverUrl;
}

bool RazozevClient::IsLegacyServer() const
{
    CriticalSectionLock hold(&m_lock);
    return m_legacy;
}

bool RazozevClient::HasUserSession() const
{
    CriticalSectionLock hold(&m_lock);
    return m_session != nullptr;
}

void RazozevClient::SetLoginRequestMessage(HWND window, UINT message)
{
    Operation operation(this);
    m_loginRequestWindow = window;
    m_loginRequestMessage = message;
}

bool RazozevClient::Initialize(bool reconnect, bool login)
{
    Operation operation(this);
    m_hostName = Util::GetHostName();
    if (m_hostName.empty()) {
        LogError("qzdcom::RazozevClient::Initialize", L"Unable to get system host name\n");
        return false;
    }
    m_deviceId = m_config->GetString(CONFIG_DEVICE_ID);
    if (m_deviceId.empty()) {
        m_deviceId = m_hostName + L"-" + CreateGuidString(false);
        m_config->SetString(CONFIG_DEVICE_ID, m_deviceId);
        LogDebug("qzdcom::RazozevClient::Initialize", L"Created new device ID %ls\n", m_deviceId.c_str());
    }
    m_device.reset();
    m_device = std::make_unique<RazozevDevice>(m_deviceId, m_hostName, GetOsTypeName(), GetOsVersionText());
    if (!reconnect)
        return true;

    m_holdNotifications = true;
    const ClientState remembered = m_state;
    // Listeners hear of the outcome whichever way this ends.
    ScopeExit release([this, remembered] {
        m_holdNotifications = false;
        if (m_state != remembered)
            NotifyStateChange(remembered, m_state);
    });
    std::shared_ptr<URL> url = m_config->GetURL(CONFIG_SERVER_URL);
    if (!url) {
        LogWarning("qzdcom::RazozevClient::Initialize", L"Reconnect & login failed -- no server URL\n");
        SetState(CLIENT_STATE_NO_SERVER);
    } else {
        LogDebug("qzdcom::RazozevClient::Initialize", L"Logging out of current session (if any)\n");
        Logout(false);
        if (!ConnectToServer(url)) {
            LogWarning("qzdcom::RazozevClient::Initialize", L"Reconnect & login failed -- failed to connect to server\n");
        } else if (login) {
            const Status status = Login();
            // A server that could not be asked leaves the saved sign-in
            // alone, and so does a refusal that did not judge the token.
            if (!status.IsSuccess() && m_state != CLIENT_STATE_SERVER_UNREACHABLE && !m_savedTokensKept) {
                LogDebug("qzdcom::RazozevClient::Initialize",
                    L"Login during initialization failed; clearing tokens and retrying\n");
                ClearTokens();
                Login();
            }
        }
    }
    return true;
}

std::pair<std::wstring, std::wstring> RazozevClient::GetOrgAndDomain(const std::shared_ptr<URL>& url)
{
    const std::wstring host = url ? url->GetHost() : std::wstring();
    const size_t dot = host.find(L'.');
    if (dot == std::wstring::npos) {
        LogError("qzdcom::RazozevClient::GetOrgAndDomain", L"Invalid host name %ls. Must have org and domain parts.\n",
            host.c_str());
        return {L"", L""};
    }
    std::pair<std::wstring, std::wstring> parts(host.substr(0, dot), host.substr(dot + 1));
    LogDebug("qzdcom::RazozevClient::GetOrgAndDomain", L"Parsed server host %ls into org %ls and domain %ls\n",
        host.c_str(), parts.first.c_str(), parts.second.c_str());
    return parts;
}

bool RazozevClient::ConnectToServer(const std::shared_ptr<URL>& url)
{
    Operation operation(this);
    if (m_session) {
        LogError("qzdcom::RazozevClient::ConnectToServer", L"Can't change server while logged in\n");
        return false;
    }
    if (!url)
        return false;
    m_serverUrl = url;
    SetProxyServer(url);
    std::tie(m_org, m_domain) = GetOrgAndDomain(url);
    // A server on another port than its scheme's own is reached on that port.
    std::wstring base = url->GetScheme() + L"://" + m_domain;
    if (!m_domain.empty() && url->GetPort() != URL::GetDefaultPort(url->GetScheme()))
        base += L":" + std::to_wstring(url->GetPort());
    if (m_domain.empty() || ROZSessionSettings_setDefaultURL(m_apiSettings, Utf8(base).c_str()) != 0) {
        LogError("qzdcom::RazozevClient::ConnectToServer", L"Failed to initialize ROZ API\n");
        return false;
    }
    ROZServiceInfo info;
    ROZServiceInfo_init(&info);
    const ROZResultCode result = ROZGetServiceInfo(Utf8(m_org).c_str(), &info);
    if (result != 0) {
        LogWarning("qzdcom::RazozevClient::ConnectToServer", L"Unable to get server information, error %ld\n",
            static_cast<long>(result));
        ROZServiceInfo_clear(&info);
        SetState(CLIENT_STATE_SERVER_UNREACHABLE);
        return false;
    }
    m_readOnly = info.readOnly != 0;
    m_legacy = info.buildVersion && std::strncmp(info.buildVersion, "1.5.", 4) == 0;
    LogDebug("qzdcom::RazozevClient::ConnectToServer",
        L"Server connection is ready: server version = %S, legacy = %ls, readonly = %ls\n",
        info.buildVersion ? info.buildVersion : "", m_legacy ? L"true" : L"false", m_readOnly ? L"true" : L"false");
    ROZServiceInfo_clear(&info);
    m_config->SetURL(CONFIG_SERVER_URL, url);
    SetState(CLIENT_STATE_NO_USER_SESSION);
    return true;
}

void RazozevClient::DisconnectFromServer(bool clearSaved)
{
    Operation operation(this);
    if (m_session)
        LogError("qzdcom::RazozevClient::DisconnectFromServer", L"Must log out before disconnecting from server\n");
    m_serverUrl.reset();
    if (clearSaved) {
        m_config->SetString(CONFIG_SERVER_PEM, L"");
        ClearTokens();
    }
    SetState(CLIENT_STATE_NO_SERVER);
}

Status RazozevClient::TestConnection()
{
    Operation operation(this);
    ROZServiceInfo info;
    ROZServiceInfo_init(&info);
    const __time64_t start = _time64(nullptr);
    const ROZResultCode result = ROZGetServiceInfo(Utf8(m_org).c_str(), &info);
    const double seconds = static_cast<double>(_time64(nullptr) - start);
    if (seconds > 7.0)
        LogInfo("qzdcom::RazozevClient::TestConnection", L"Server test took %.2f seconds\n", seconds);
    const Status status = MapApiError(m_session, result);
    ROZServiceInfo_clear(&info);
    if (!status.IsSuccess())
        LogInfo("qzdcom::RazozevClient::TestConnection", L"Server test failed: %ls\n", status.ToString().c_str());
    return status;
}

bool RazozevClient::SetProxyServer(const std::shared_ptr<URL>& url)
{
    Operation operation(this);
    if (!m_proxyContext) {
        LogWarning("qzdcom::RazozevClient::SetProxyServer", L"DezAzaDuz is not initialized\n");
        return false;
    }
    const std::wstring text = url ? url->ToString() : std::wstring();
    DezAzaDuzProxyInfo* answer = nullptr;
    if (!DezAzaDuz_GetProxyInfoForURLSyncW(m_proxyContext, text.c_str(), &answer)) {
        LogError("qzdcom::RazozevClient::SetProxyServer", L"DezAzaDuz_GetProxyInfoForURLSync failed for %ls\n",
            text.c_str());
        return false;
    }
    bool made = true;
    if (answer->type == DEZAZADUZ_PROXY_NONE || !answer->host) {
        LogDebug("qzdcom::RazozevClient::SetProxyServer", L"No proxy needed for %ls\n", text.c_str());
        ROZSessionSettings_setProxyInfo(m_apiSettings, nullptr);
    } else {
        LogInfo("qzdcom::RazozevClient::SetProxyServer", L"Proxy for %ls : type=%d, host=%S, port=%d\n", text.c_str(),
            static_cast<int>(answer->type), answer->host, answer->port);
        if (answer->port < 1 || answer->port > 65535) {
            LogError("qzdcom::RazozevClient::SetProxyServer", L"Unexpected proxy port: %d\n", answer->port);
            made = false;
        } else if (answer->type == DEZAZADUZ_PROXY_HTTP || answer->type == DEZAZADUZ_PROXY_SOCKS) {
            ROZProxyInfo proxy;
            ROZProxyInfo_init(&proxy);
            proxy.type = static_cast<ROZProxyType>(answer->type == DEZAZADUZ_PROXY_HTTP ? 0 : 2);
            proxy.host = ROZCopyString(answer->host);
            proxy.port = answer->port;
            ROZSessionSettings_setProxyInfo(m_apiSettings, &proxy);
            ROZProxyInfo_clear(&proxy);
        } else {
            LogError("qzdcom::RazozevClient::SetProxyServer", L"Unexpected proxy type: %d\n",
                static_cast<int>(answer->type));
            made = false;
        }
    }
    DezAzaDuz_ProxyInfo_Free(answer);
    return made;
}

Status RazozevClient::MapApiError(ROZUserSession* session, ROZResultCode result)
{
    StatusCode code = SC_ERROR;
    switch (result) {
    case 0: code = SC_SUCCESS; break;
    case -25: code = SC_ROZ_INVALID_SIGNATURE; break;
    case -100: code = SC_ROZ_BAD_LANDING; break;
    case -101: code = SC_ROZ_NO_TOKEN; break;
    case -102: code = SC_ROZ_ACCESS_TOKEN_EXPIRED; break;
    case -103: code = SC_ROZ_REFRESH_TOKEN_EXPIRED; break;
    case -206:
    case -207: code = SC_RAZOZEV_SERVER_UNREACHABLE; break;
    case 304: code = SC_ROZ_NOT_MODIFIED; break;
    case 400: code = SC_ROZ_BAD_REQUEST; break;
    case 401: code = SC_ROZ_UNAUTHORIZED; break;
    case 403: code = SC_ROZ_FORBIDDEN; break;
    case 404: code = SC_ROZ_NOT_FOUND; break;
    case 405: code = SC_ROZ_NOT_ALLOWED; break;
    case 406: code = SC_ROZ_NOT_ACCEPTABLE; break;
    case 409: code = SC_ROZ_CONFLICT; break;
    case 500: code = SC_ROZ_INTERNAL_SERVER_ERROR; break;
    default: code = SC_ERROR; break;
    }
    if (!session)
        return Status(code);
    char* message = ROZGetLastErrorMsg(session);
    const std::wstring detail = Wide(message);
    ROZFree(message);
    return detail.empty() ? Status(code) : Status::WithDetail(code, detail);
}

void RazozevClient::ReleaseSession()
{
    // A thread asking about a certificate has let go of the lock in the
    // middle of a request that may be on this record: it goes once no
    // question is open any more.
    if (m_openQuestions > 0 && m_session)
        m_retiredSessions.push_back(m_session);
    else
        FreeSession(m_session);
    m_session = nullptr;
}

void RazozevClient::FreeRetiredSessions()
{
    if (m_openQuestions > 0)
        return;
    for (ROZUserSession* session : m_retiredSessions)
        FreeSession(session);
    m_retiredSessions.clear();
}

int32_t RazozevClient::AskAboutCertificate(const HLVSSLErrorInfo* info, void* userData)
{
    return GuardValue<int32_t>("qzdcom::RazozevClient::AskAboutCertificate", 0, [&] {
        auto* client = static_cast<RazozevClient*>(userData);
        if (!client || !client->m_certificateCallback)
            return 0;
        int32_t answer = 0;
        auto ask = [&] { answer = client->m_certificateCallback(info, client->m_certificateUserData); };
        if (client->m_lockOwner != GetCurrentThreadId()) {
            ask();
            return answer;
        }
        // The question may wait for the user: state queries, audits and
        // the menu on other threads must not wait with it.
        ++client->m_openQuestions;
        Operation::Unlocked(client, ask);
        --client->m_openQuestions;
        return answer;
    });
}

void RazozevClient::Logout(bool clearTokens)
{
    Operation operation(this);
    if (m_session) {
        ROZLogout(m_session);
        ReleaseSession();
    }
    if (clearTokens)
        ClearTokens();
    SetState(CLIENT_STATE_NO_USER_SESSION);
}

void RazozevClient::ClearTokens()
{
    Operation operation(this);
    m_config->SetString(CONFIG_OAUTH2_ACCESS_TOKEN, L"");
    m_config->SetProtectedString(CONFIG_OAUTH2_SESSION_TOKEN, L"");
    m_config->SetString(CONFIG_OAUTH2_CLIENT_ID, L"");
    m_config->SetProtectedString(CONFIG_OAUTH2_CLIENT_SECRET, L"");
    m_config->SetProtectedString(CONFIG_OAUTH2_TOKEN, L"");
    m_config->SetProtectedString(CONFIG_OAUTH2_REFRESH_TOKEN, L"");
}

Status RazozevClient::Login()
{
    bool openWindow = false;
    Operation operation(this);
    const Status status = LoginLocked(&openWindow);
    if (!openWindow)
        return status;
    if (StartLoginWithOAuth2()) {
        LogInfo("qzdcom::RazozevClient::Login", L"Login via OAuth2 started\n");
        SetState(CLIENT_STATE_OAUTH2_IN_PROGRESS);
        return Status::Success();
    }
    LogError("qzdcom::RazozevClient::Login", L"Failed to login via Kerberos and OAuth2\n");
    SetState(CLIENT_STATE_NO_USER_SESSION);
    return Status(SC_ERROR);
}

Status RazozevClient::LoginLocked(bool* openWindow)
{
    if (!m_serverUrl)
        return Status(SC_RAZOZEV_NO_SERVER);
    if (m_session)
        return Status(SC_RAZOZEV_ALREADY_LOGGED_IN);
    if (m_browser) {
        // The window of this sign-in is open already: show it again rather than a second one.
        BrowserControl* browser = m_browser.get();
        if (GetCurrentThreadId() == m_mainThreadId)
            Operation::Unlocked(this, [browser] { browser->BringToFront(); });
        return Status::Success();
    }
    LogInfo("qzdcom::RazozevClient::Login", L"Attempting to login to Dazaro using Kerberos\n");
    if (ROZUserSession* session = LoginWithKerberos()) {
        m_session = session;
        LogInfo("qzdcom::RazozevClient::Login", L"Login via Kerberos succeeded\n");
        SetState(CLIENT_STATE_USER_SESSION_READY);
        return Status::Success();
    }
    LogInfo("qzdcom::RazozevClient::Login", L"Attempting to login using saved access token\n");
    ROZUserSession* session = nullptr;
    bool transient = false;
    const Status saved = LoadSavedAccessTokenAndLogin(&session, &transient);
    if (!saved.IsSuccess()) {
        SetState(transient ? CLIENT_STATE_SERVER_UNREACHABLE : CLIENT_STATE_NOT_AUTHORIZED);
        return saved;
    }
    if (session) {
        m_session = session;
        LogInfo("qzdcom::RazozevClient::Login", L"Login via saved token succeeded\n");
        SetState(CLIENT_STATE_USER_SESSION_READY);
        return Status::Success();
    }
    LogInfo("qzdcom::RazozevClient::Login", L"Initiating new OAuth2 login\n");
    if (GetCurrentThreadId() != m_mainThreadId) {
        // Windows belong to the main thread: ask it to run the sign-in.
        SetState(CLIENT_STATE_NO_USER_SESSION);
        if (m_loginRequestWindow && PostMessageW(m_loginRequestWindow, m_loginRequestMessage, 0, 0)) {
            LogInfo("qzdcom::RazozevClient::Login", L"Interactive login handed to the main thread\n");
            return Status::Success();
        }
        LogError("qzdcom::RazozevClient::Login", L"Failed to login via Kerberos and OAuth2\n");
        return Status(SC_ERROR);
    }
    *openWindow = true;
    return Status::Success();
}

ROZUserSession* RazozevClient::LoginWithKerberos()
{
    const std::wstring domain = Util::GetUserDnsDomain();
    if (domain.empty()) {
        LogError("qzdcom::RazozevClient::LoginWithKerberos", L"Failed to get domain name; Kerberos login failed\n");
        return nullptr;
    }
    auto* session = new ROZUserSession;
    ROZUserSession_init(session);
    LogDebug("qzdcom::RazozevClient::LoginWithKerberos", L"Logging in using user/domain\n");
    const ROZResultCode result = ROZLoginUserDomain(session, Utf8(m_org).c_str(), nullptr, Utf8(kClientId).c_str(),
        nullptr, Utf8(domain).c_str());
    if (result != 0) {
        LogWarning("qzdcom::RazozevClient::LoginWithKerberos",
            L"ROZLoginUserDomainW failed (%ls) - This is expected if Kerberos is disabled\n",
            MapApiError(session, result).ToString().c_str());
        FreeSession(session);
        return nullptr;
    }
    if (m_readOnly) {
        LogInfo("qzdcom::RazozevClient::LoginWithKerberos", L"Server is in read-only mode, device registration skipped\n");
    } else {
        LogDebug("qzdcom::RazozevClient::LoginWithKerberos", L"Registering device\n");
        const ROZResultCode registered = ROZRegisterDevice(session, m_device ? m_device->GetRecord() : nullptr);
        if (registered != 0) {
            LogWarning("qzdcom::RazozevClient::LoginWithKerberos", L"ROZRegisterDevice failed (%ls)\n",
                MapApiError(session, registered).ToString().c_str());
            FreeSession(session);
            return nullptr;
        }
    }
    m_config->SetProtectedString(CONFIG_OAUTH2_SESSION_TOKEN, Wide(session->sessionToken));
    LogInfo("qzdcom::RazozevClient::LoginWithKerberos", L"Successful Kerberos login\n");
    return session;
}

Status RazozevClient::LoadSavedAccessTokenAndLogin(ROZUserSession** sessionOut, bool* transientOut)
{
    *sessionOut = nullptr;
    bool transientIgnored = false;
    bool& transient = transientOut ? *transientOut : transientIgnored;
    transient = false;
    m_savedTokensKept = false;
    const std::wstring clientId = m_config->GetString(CONFIG_OAUTH2_CLIENT_ID);
    LogTrace("qzdcom::RazozevClient::LoadSavedAccessTokenAndLogin", L"Loading saved access token\n");
    const std::wstring encoded = m_config->GetString(CONFIG_OAUTH2_ACCESS_TOKEN);
    const std::wstring accessToken = m_config->GetProtectedString(CONFIG_OAUTH2_TOKEN);
    const std::wstring refreshToken = m_config->GetProtectedString(CONFIG_OAUTH2_REFRESH_TOKEN);
    if (encoded.empty() || accessToken.empty() || refreshToken.empty()) {
        LogError("qzdcom::RazozevClient::LoadSavedAccessTokenAndLogin", L"No saved CONFIG_OAUTH2_ACCESS_TOKEN value found\n");
        return Status::Success();
    }
    // The encoded text carries lifetimes, times, type, scope and org, never a token.
    LogTrace("qzdcom::RazozevClient::LoadSavedAccessTokenAndLogin", L"Encoded access token = \"%ls\"\n", encoded.c_str());
    HLVOAuth2AccessToken token;
    if (!DecodeOAuth2AccessToken(encoded, accessToken, refreshToken, &token)) {
        LogError("qzdcom::RazozevClient::LoadSavedAccessTokenAndLogin", L"Failed to decode encoded OAuth2 token \"%ls\"\n",
            encoded.c_str());
        return Status::Success();
    }
    LogTrace("qzdcom::RazozevClient::LoadSavedAccessTokenAndLogin", L"Successfully decoded the access token\n");
    LogInfo("qzdcom::RazozevClient::LoadSavedAccessTokenAndLogin",
        L"OAuth2 access token expires in %ld seconds; Refresh token expires in %ld seconds\n",
        static_cast<long>(HLVOAuth2AccessTokenExpiresIn(&token)), static_cast<long>(HLVOAuth2RefreshTokenExpiresIn(&token)));
    auto* session = new ROZUserSession;
    ROZUserSession_init(session);
    const std::string clientIdUtf8 = Utf8(clientId);
    ROZResultCode result =
        ROZLoginOAuth2AccessTokenDevice(session, &token, m_device ? m_device->GetRecord() : nullptr, clientIdUtf8.c_str());
    Status status = MapApiError(session, result);
    // The session endpoint's 400 says nothing about the token; only the
    // token endpoint refuses a grant with it.
    bool sessionEndpointAnswered = true;
    if (status.code == SC_ROZ_ACCESS_TOKEN_EXPIRED || status.code == SC_ROZ_UNAUTHORIZED) {
        LogWarning("qzdcom::RazozevClient::LoadSavedAccessTokenAndLogin", L"OAuth2 login failed (%ls), trying to refresh token\n",
            status.ToString().c_str());
        ROZResultCode refreshResult = 0;
        const Status refreshed = RefreshAccessToken(session, &token, &refreshResult);
        if (refreshed.IsSuccess()) {
            LogInfo("qzdcom::RazozevClient::LoadSavedAccessTokenAndLogin", L"OAuth2 token refresh succcessful\n");
            SaveToken(&token);
            result = ROZLoginOAuth2AccessTokenDevice(session, &token, m_device ? m_device->GetRecord() : nullptr,
                clientIdUtf8.c_str());
            status = MapApiError(session, result);
        } else {
            LogError("qzdcom::RazozevClient::LoadSavedAccessTokenAndLogin", L"OAuth2 token refresh failed: %ls\n",
                refreshed.ToString().c_str());
            status = refreshed;
            result = refreshResult;
            sessionEndpointAnswered = false;
        }
    }
    HLVOAuth2AccessToken_clear(&token);
    if (status.IsSuccess()) {
        LogTrace("qzdcom::RazozevClient::LoadSavedAccessTokenAndLogin", L"Logged in to Dazaro using the access token\n");
        m_config->SetProtectedString(CONFIG_OAUTH2_SESSION_TOKEN, Wide(session->sessionToken));
        *sessionOut = session;
        return status;
    }
    LogError("qzdcom::RazozevClient::LoadSavedAccessTokenAndLogin", L"OAuth2 login failed: %ls\n", status.ToString().c_str());
    // The network or a failing server may let the saved sign-in through next
    // time; any other failure is an answer the saved tokens will never get
    // past, and keeping them would only repeat it at every check.
    transient = IsTransient(result);
    m_savedTokensKept = !transient && sessionEndpointAnswered && result == 400;
    if (!transient && !m_savedTokensKept)
        ClearTokens();
    FreeSession(session);
    return status;
}

Status RazozevClient::RefreshAccessToken(ROZUserSession* session, HLVOAuth2AccessToken* token, ROZResultCode* resultOut)
{
    const std::wstring clientId = m_config->GetString(CONFIG_OAUTH2_CLIENT_ID);
    std::wstring secret = m_config->GetProtectedString(CONFIG_OAUTH2_CLIENT_SECRET);
    if (secret.empty()) {
        LogError("qzdcom::RazozevClient::RefreshAccessToken", L"No encrypted clientSecret is present\n");
        *resultOut = -1;
        return MapApiError(session, -1);
    }
    std::string secretUtf8 = Utf8(secret);
    const ROZResultCode result = ROZRefreshOAuth2AccessToken(token, Utf8(clientId).c_str(), secretUtf8.c_str());
    *resultOut = result;
    SecureZeroMemory(&secretUtf8[0], secretUtf8.size());
    SecureZeroMemory(&secret[0], secret.size() * sizeof(wchar_t));
    const Status status = MapApiError(session, result);
    if (!status.IsSuccess())
        LogError("qzdcom::RazozevClient::RefreshAccessToken", L"ROZRefreshOAuth2AccessTokenW failed: %ls\n",
            status.ToString().c_str());
    return status;
}

bool RazozevClient::SaveToken(const HLVOAuth2AccessToken* token)
{
    m_config->SetString(CONFIG_OAUTH2_ACCESS_TOKEN, EncodeOAuth2AccessToken(token));
    if (!m_config->SetProtectedString(CONFIG_OAUTH2_TOKEN, Wide(token->access_token))) {
        LogError("qzdcom::RazozevClient::SaveToken", L"tokenX is null\n");
        return false;
    }
    if (!m_config->SetProtectedString(CONFIG_OAUTH2_REFRESH_TOKEN, Wide(token->refresh_token))) {
        LogError("qzdcom::RazozevClient::SaveToken", L"refreshTokenX is null\n");
        return false;
    }
    LogDebug("qzdcom::RazozevClient::SaveToken", L"OAuth2 token saved\n");
    return true;
}

std::wstring RazozevClient::EncodeOAuth2AccessToken(const HLVOAuth2AccessToken* token)
{
    Json::Value value(Json::objectValue);
    value["expiresIn"] = Json::Int(token->expires_in);
    value["issuedS"] = std::to_string(token->accessReceivedAt);
    value["orgName"] = token->tenant ? token->tenant : "";
    value["refreshExpiresIn"] = Json::Int(token->refresh_token_expires_in);
    value["refreshIssuedS"] = std::to_string(token->refreshReceivedAt);
    value["tokenScope"] = token->scope ? token->scope : "";
    value["tokenType"] = token->token_type ? token->token_type : "";
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    std::string text = Json::writeString(writer, value);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return StringUtil::Utf8ToWide(text);
}

namespace {

bool ReadText(const Json::Value& root, const char* name, std::string* text)
{
    const Json::Value& member = root[name];
    if (member.isNull())
        return true;
    if (!member.isString())
        return false;
    *text = member.asString();
    return true;
}

bool ReadLifetime(const Json::Value& root, const char* name, int32_t* value)
{
    const Json::Value& member = root[name];
    if (member.isNull())
        return true;
    // isIntegral also holds for numbers beyond 64 bits signed, which the
    // reader's conversion refuses by throwing.
    if (!member.isInt64() || member.asInt64() < 0 || member.asInt64() > 0xFFFFFFFFll)
        return false;
    *value = static_cast<int32_t>(member.asLargestInt());
    return true;
}

bool ReadTime(const std::string& text, int64_t* value)
{
    if (text.empty())
        return true;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0')
        return false;
    *value = parsed;
    return true;
}

} // namespace

bool RazozevClient::DecodeOAuth2AccessToken(const std::wstring& encoded, const std::wstring& accessToken,
    const std::wstring& refreshToken, HLVOAuth2AccessToken* token)
{
    // Stored text is outside input: whatever it holds (deep nesting, numbers
    // the reader refuses), it is undecodable, never an exception.
    try {
        return DecodeOAuth2AccessTokenText(encoded, accessToken, refreshToken, token);
    } catch (...) {
        LogError("qzdcom::RazozevClient::DecodeOAuth2AccessToken", L"Encoded access token cannot be parsed\n");
        return false;
    }
}

bool RazozevClient::DecodeOAuth2AccessTokenText(const std::wstring& encoded, const std::wstring& accessToken,
    const std::wstring& refreshToken, HLVOAuth2AccessToken* token)
{
    const char* const tag = "qzdcom::RazozevClient::DecodeOAuth2AccessToken";
    if (encoded.empty()) {
        LogWarning(tag, L"Encoded access token is empty\n");
        return false;
    }
    Json::Value root;
    Json::CharReaderBuilder reader;
    std::string errors;
    std::istringstream input(Utf8(encoded));
    if (!Json::parseFromStream(reader, input, &root, &errors) || !root.isObject()) {
        LogError(tag, L"Encoded access token cannot be parsed\n");
        return false;
    }
    if (!root.isMember("issuedS") || !root.isMember("expiresIn")) {
        LogError(tag, L"access token contains missing field\n");
        return false;
    }
    if (accessToken.empty()) {
        LogError(tag, L"Empty Encoded access token\n");
        return false;
    }
    if (refreshToken.empty()) {
        LogError(tag, L"Empty Encoded refresh token\n");
        return false;
    }
    std::string type, scope, issued, refreshIssued, org;
    int32_t expiresIn = 0, refreshExpiresIn = 0;
    int64_t accessAt = 0, refreshAt = 0;
    if (!ReadText(root, "tokenType", &type) || !ReadText(root, "tokenScope", &scope) || !ReadText(root, "issuedS", &issued)
        || !ReadText(root, "refreshIssuedS", &refreshIssued) || !ReadText(root, "orgName", &org)
        || !ReadLifetime(root, "expiresIn", &expiresIn) || !ReadLifetime(root, "refreshExpiresIn", &refreshExpiresIn)
        || !ReadTime(issued, &accessAt) || !ReadTime(refreshIssued, &refreshAt)) {
        LogError(tag, L"Encoded access token cannot be parsed\n");
        return false;
    }
    HLVOAuth2AccessToken_init(token);
    token->token_type = ROZCopyString(type.c_str());
    token->scope = ROZCopyString(scope.c_str());
    token->access_token = ROZCopyString(Utf8(accessToken).c_str());
    token->refresh_token = ROZCopyString(Utf8(refreshToken).c_str());
    token->accessReceivedAt = accessAt;
    token->expires_in = expiresIn;
    token->refreshReceivedAt = refreshAt;
    token->refresh_token_expires_in = refreshExpiresIn;
    token->tenant = ROZCopyString(org.c_str());
    return true;
}

std::shared_ptr<URL> RazozevClient::BuildRegistrationURL()
{
    Operation operation(this);
    if (!m_serverUrl || !m_device) {
        LogError("qzdcom::RazozevClient::BuildRegistrationURL", L"Empty server URL\n");
        return nullptr;
    }
    // The window's sign-in is told by its state: no state, no window.
    const std::wstring state = NewLoginState();
    if (state.empty()) {
        LogError("qzdcom::RazozevClient::BuildRegistrationURL", L"Failed to make a sign-in state\n");
        return nullptr;
    }
    char* device = ROZSerializeDevice(m_device->GetRecord());
    const std::wstring deviceJson = Wide(device);
    ROZFree(device);
    std::shared_ptr<URL> url = m_serverUrl->Clone();
    url->SetPath(L"/SAAS/API/1.0/GET/user/devices/register");
    url->AddQueryParameter(L"user_device", deviceJson);
    url->AddQueryParameter(L"app_product_id", kClientId);
    url->AddQueryParameter(L"response_type", L"code");
    url->AddQueryParameter(L"redirect_uri", kRedirectUri);
    url->AddQueryParameter(L"state", state);
    url->AddQueryParameter(L"device_name", m_hostName);
    return url;
}

std::shared_ptr<URL> RazozevClient::BuildLoginURL(const std::shared_ptr<URL>& registrationUrl)
{
    Operation operation(this);
    if (!m_serverUrl || !registrationUrl) {
        LogError("qzdcom::RazozevClient::BuildLoginURL", L"Empty server URL\n");
        return nullptr;
    }
    std::shared_ptr<URL> url = m_serverUrl->Clone();
    url->SetPath(L"/SAAS/auth/login");
    url->AddQueryParameter(L"dest", registrationUrl->ToString());
    return url;
}

// A new random "state" for this sign-in attempt, kept protected for the
// user until the sign-in helper consumes it: a redirect that does not carry
// it was not started here.
std::wstring RazozevClient::NewLoginState()
{
    unsigned char random[24];
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, random, sizeof(random), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return L"";
    std::wstring state;
    static const wchar_t kHex[] = L"0123456789abcdef";
    for (unsigned char byte : random) {
        state += kHex[byte >> 4];
        state += kHex[byte & 15];
    }
    uint32_t length = 0;
    std::unique_ptr<BYTE[]> protectedState = Crypto::Encrypt(state, &length);
    if (!protectedState || !Registry(HKEY_CURRENT_USER, kProductKey).SetBytes(kLoginStateValue, protectedState.get(), length).IsSuccess())
        return L"";
    return state;
}

bool RazozevClient::StartLoginWithOAuth2()
{
    std::shared_ptr<URL> loginUrl;
    {
        Operation operation(this);
        // The open window's sign-in keeps its state; a new one would make
        // the redirect of that window fail.
        if (m_browser)
            return true;
        std::shared_ptr<URL> registration = BuildRegistrationURL();
        if (!registration) {
            LogError("qzdcom::RazozevClient::StartLoginWithOAuth2", L"Failed to build a registration URL\n");
            return false;
        }
        LogDebug("qzdcom::RazozevClient::StartLoginWithOAuth2", L"User device registration URL built\n");
        loginUrl = BuildLoginURL(registration);
        if (!loginUrl) {
            LogError("qzdcom::RazozevClient::StartLoginWithOAuth2", L"Failed to build a login URL\n");
            ForgetLoginState();
            return false;
        }
    }
    return OpenBrowserWindow(loginUrl);
}

bool RazozevClient::OpenBrowserWindow(const std::shared_ptr<URL>& loginUrl)
{
    std::unique_ptr<BrowserControl> browser = BrowserControl::Create();
    bool opened = false;
    Operation operation(this);
    Operation::Unlocked(this, [&] {
        opened = browser && browser->OpenBrowserDialogForURL(m_dialogId, m_dialogTitle, m_iconId, m_errorPageId,
            loginUrl, this);
    });
    if (!opened) {
        LogError("qzdcom::RazozevClient::StartLoginWithOAuth2", L"Failed to open a browser control to the login page\n");
        Operation::Unlocked(this, [&] { browser.reset(); });
        ForgetLoginState();
        return false;
    }
    m_browser = std::move(browser);
    return true;
}

void RazozevClient::CloseBrowserWindow()
{
    std::unique_ptr<BrowserControl> browser = std::move(m_browser);
    if (!browser)
        return;
    Operation::Unlocked(this, [&] {
        browser->CloseBrowserDialog();
        browser.reset();
    });
}

Status RazozevClient::RequestOAuth2AccessToken(const std::wstring& code, const std::wstring& clientId,
    const std::wstring& clientSecret, HLVOAuth2AccessToken* token)
{
    LogInfo("qzdcom::RazozevClient::RequestOAuth2AccessToken",
        L"Requesting an OAuth2 access token for the authorization code from org %ls\n", m_org.c_str());
    HLVOAuth2AccessToken_init(token);
    std::string secret = Utf8(clientSecret);
    const ROZResultCode result = ROZGetOAuth2AccessTokenByAuthorizationCode(token, Utf8(m_org).c_str(),
        Utf8(code).c_str(), Utf8(clientId).c_str(), secret.c_str());
    SecureZeroMemory(&secret[0], secret.size());
    const Status status = MapApiError(nullptr, result);
    if (status.IsSuccess())
        LogInfo("qzdcom::RazozevClient::RequestOAuth2AccessToken",
            L"OAuth2 access token expires in %ld seconds; Refresh token expires in %ld seconds\n",
            static_cast<long>(HLVOAuth2AccessTokenExpiresIn(token)), static_cast<long>(HLVOAuth2RefreshTokenExpiresIn(token)));
    else
        LogError("qzdcom::RazozevClient::RequestOAuth2AccessToken",
            L"ROZGetOAuth2AccessTokenByAuthorizationCode failed: %ls\n", status.ToString().c_str());
    return status;
}

namespace {

// The redirect has no path ("vorederaru://oauth2?code=..."); the URL reader
// ends the host only at a "/", so one goes in front of the query.
std::shared_ptr<URL> ParseRedirect(std::wstring text)
{
    const size_t scheme = text.find(L"://");
    if (scheme == std::wstring::npos)
        return nullptr;
    const size_t question = text.find(L'?', scheme + 3);
    const size_t slash = text.find(L'/', scheme + 3);
    if (question != std::wstring::npos && (slash == std::wstring::npos || slash > question))
        text.insert(question, L"/");
    return URL::NewInstance(text);
}

// True when state is the pending sign-in's; the pending state is then used up.
bool ConsumeLoginState(const std::wstring& state)
{
    Registry key(HKEY_CURRENT_USER, kProductKey);
    std::unique_ptr<BYTE[]> bytes;
    uint32_t length = 0;
    if (state.empty() || !key.GetBytes(kLoginStateValue, &bytes, &length).IsSuccess() || length == 0)
        return false;
    const std::wstring pending = Crypto::Decrypt(bytes.get(), length);
    if (pending.empty() || pending != state)
        return false;
    key.DeleteValue(kLoginStateValue);
    return true;
}

// The activation code (base64 of a JSON object) names the server the client
// is activated at. Only the server this session is connected to may get
// the codes: a redirect naming another one was not made by it.
bool ActivationNamesServer(const std::wstring& activationCode, const std::shared_ptr<URL>& server)
{
    const std::string code = Utf8(activationCode);
    DWORD size = 0;
    if (!server || code.empty()
        || !CryptStringToBinaryA(code.c_str(), static_cast<DWORD>(code.size()), CRYPT_STRING_BASE64, nullptr, &size,
            nullptr, nullptr))
        return false;
    std::string decoded(size, '\0');
    if (!CryptStringToBinaryA(code.c_str(), static_cast<DWORD>(code.size()), CRYPT_STRING_BASE64,
            reinterpret_cast<BYTE*>(&decoded[0]), &size, nullptr, nullptr))
        return false;
    decoded.resize(size);
    Json::Value json;
    std::istringstream input(decoded);
    Json::CharReaderBuilder reader;
    std::string errors;
    if (!Json::parseFromStream(reader, input, &json, &errors) || !json.isObject() || !json["url"].isString())
        return false;
    const std::shared_ptr<URL> named = URL::NewInstance(Wide(json["url"].asString().c_str()));
    return named && _wcsicmp(named->GetScheme().c_str(), server->GetScheme().c_str()) == 0
        && _wcsicmp(named->GetHost().c_str(), server->GetHost().c_str()) == 0 && named->GetPort() == server->GetPort();
}

} // namespace

Status RazozevClient::FinishLoginWithOAuth2(const std::wstring& redirectUrl)
{
    Operation operation(this);
    const char* const tag = "qzdcom::RazozevClient::FinishLoginWithOAuth2";
    LogDebug(tag, L"Handling the OAuth2 response\n");
    Status status = Status::Success();
    HLVOAuth2ClientActivationDetails details;
    HLVOAuth2ClientActivationDetails_init(&details);
    HLVOAuth2AccessToken token;
    HLVOAuth2AccessToken_init(&token);
    std::shared_ptr<URL> url = ParseRedirect(redirectUrl);
    const std::wstring code = url ? url->GetQueryParameter(L"code") : L"";
    const std::wstring activationCode = url ? url->GetQueryParameter(L"activation_code") : L"";
    const std::wstring state = url ? url->GetQueryParameter(L"state") : L"";
    const std::wstring description = url ? url->GetQueryParameter(L"error_description") : L"";
    if (!url || code.empty() || activationCode.empty() || !ConsumeLoginState(state)) {
        status = Status::WithDetail(SC_RAZOZEV_OAUTH2_LOGIN_FAILURE, description);
    } else if (!ActivationNamesServer(activationCode, m_serverUrl)) {
        LogError(tag, L"The OAuth2 response names another server than the configured one\n");
        status = Status::WithDetail(SC_RAZOZEV_OAUTH2_LOGIN_FAILURE, L"");
    } else {
        status = MapApiError(nullptr, ROZActivateOAuth2Client(Utf8(activationCode).c_str(), &details));
        if (status.IsSuccess()) {
            const std::wstring clientId = Wide(details.client_id);
            std::wstring clientSecret = Wide(details.client_secret);
            LogDebug(tag, L"OAuth2 client activated; clientID = %ls\n", clientId.c_str());
            status = RequestOAuth2AccessToken(code, clientId, clientSecret, &token);
            // A failed sign-in keeps the client and tokens saved before; only
            // a whole new set replaces them.
            if (status.IsSuccess() && (!token.access_token || !*token.access_token))
                status = Status::WithDetail(SC_RAZOZEV_OAUTH2_LOGIN_FAILURE, L"no access token in the answer");
            if (!status.IsSuccess()) {
                LogError(tag, L"Access token request failed: %ls\n", status.ToString().c_str());
            } else if (!m_config->SetString(CONFIG_OAUTH2_CLIENT_ID, clientId)
                || !m_config->SetProtectedString(CONFIG_OAUTH2_CLIENT_SECRET, clientSecret) || !SaveToken(&token)) {
                status = Status(SC_ERROR);
            } else {
                LogDebug(tag, L"OAuth2 login process completed successfully\n");
            }
            SecureZeroMemory(&clientSecret[0], clientSecret.size() * sizeof(wchar_t));
        }
    }
    SignalEvent(status.IsSuccess() ? names::kSignInSuccessEvent : names::kSignInFailureEvent);
    HLVOAuth2ClientActivationDetails_clear(&details);
    HLVOAuth2AccessToken_clear(&token);
    return status;
}

bool RazozevClient::CompleteOAuth2Login()
{
    Operation operation(this);
    CloseBrowserWindow();
    ROZUserSession* session = nullptr;
    const Status status = LoadSavedAccessTokenAndLogin(&session);
    if (status.IsSuccess() && session) {
        ReleaseSession();
        m_session = session;
        SetState(CLIENT_STATE_USER_SESSION_READY);
        return true;
    }
    CancelOAuth2Login();
    return false;
}

void RazozevClient::CancelOAuth2Login()
{
    Operation operation(this);
    CloseBrowserWindow();
    // A redirect of the cancelled attempt must not be taken any more.
    ForgetLoginState();
    SetState(CLIENT_STATE_NO_USER_SESSION);
}

bool RazozevClient::BrowserControlEvent(BrowserControl* control, int event)
{
    if (event != 0) {
        LogDebug("qzdcom::RazozevClient::BrowserControlEvent", L"Unknown event %d from login browser control\n", event);
        return false;
    }
    LogInfo("qzdcom::RazozevClient::BrowserControlEvent", L"Login dialog browser control is closing\n");
    CancelOAuth2Login();
    return true;
}

bool RazozevClient::TranslateBrowserAccelerator(MSG* message)
{
    // Every message of the main loop passes here, so it must not wait for a
    // request another thread holds the lock for. The window is made and
    // dropped on the main thread only, so there it is read without the lock.
    // Another thread's loop has no message of that window to translate,
    // and the window may go on the main thread the moment the lock is let go.
    if (GetCurrentThreadId() != m_mainThreadId)
        return false;
    BrowserControl* browser = m_browser.get();
    return browser && browser->TranslateAccelerator(message);
}

Status RazozevClient::GetLauncherResources(const std::vector<int32_t>& types, ROZResourceDetailsArrayContainer* resources)
{
    Operation operation(this);
    const char* const tag = "qzdcom::RazozevClient::GetLauncherResources";
    ROZResourceDetailsArrayContainer_init(resources);
    if (types.empty())
        return Status::Success();
    for (int attempt = 0;; ++attempt) {
        const Status status = MapApiError(m_session, ROZGetLauncherResources(m_session, 0, types.data(),
            static_cast<int32_t>(types.size()), nullptr, resources));
        if (status.IsSuccess())
            return status;
        LogError(tag, L"ROZGetLauncherResources failed: %ls\n", status.ToString().c_str());
        if (status.code == SC_RAZOZEV_SERVER_UNREACHABLE) {
            SetState(CLIENT_STATE_SERVER_UNREACHABLE);
            return status;
        }
        if (status.code != SC_ROZ_UNAUTHORIZED)
            return status;
        if (attempt > 0) {
            SetState(CLIENT_STATE_NOT_AUTHORIZED);
            return status;
        }
        ROZUserSession* renewed = nullptr;
        bool transient = false;
        const Status renewal = LoadSavedAccessTokenAndLogin(&renewed, &transient);
        if (!renewal.IsSuccess() || !renewed) {
            SetState(!renewal.IsSuccess() && transient ? CLIENT_STATE_SERVER_UNREACHABLE : CLIENT_STATE_NOT_AUTHORIZED);
            return status;
        }
        ReleaseSession();
        m_session = renewed;
        ROZResourceDetailsArrayContainer_clear(resources);
        ROZResourceDetailsArrayContainer_init(resources);
    }
}

Status RazozevClient::LogAuditEvent(const std::wstring& applicationId, AuditEvent event)
{
    Operation operation(this);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const int64_t ticks = (static_cast<int64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    const int64_t millis = (ticks - 116444736000000000LL) / 10000;
    return MapApiError(m_session, ROZLogEvent(m_session, Utf8(applicationId).c_str(), event, millis));
}

std::wstring RazozevClient::GetUserName()
{
    Operation operation(this);
    if (!m_session)
        return L"";
    ROZUserInfo info;
    ROZUserInfo_init(&info);
    std::wstring name;
    if (ROZGetUserInfo(m_session, 0, &info) == 0)
        name = Wide(info.username);
    ROZUserInfo_clear(&info);
    return name;
}

Status RazozevClient::GenerateOTACode(const std::wstring& url, std::wstring* code)
{
    Operation operation(this);
    if (!m_serverUrl) {
        code->clear();
        return Status(SC_RAZOZEV_NO_SERVER);
    }
    if (!m_session) {
        code->clear();
        return Status(SC_RAZOZEV_NO_USER_SESSION);
    }
    char* token = nullptr;
    const Status status = MapApiError(m_session, ROZGenerateOneTimeAccessToken(m_session, Utf8(url).c_str(), &token));
    if (!status.IsSuccess()) {
        LogError("qzdcom::RazozevClient::GenerateOTACode", L"ROZGenerateOneTimeAccessToken failed: %ls\n",
            status.ToString().c_str());
        ROZFree(token);
        return status;
    }
    *code = Wide(token);
    ROZFree(token);
    return Status::Success();
}

Status RazozevClient::GetPortalURLWithOTA(std::wstring* urlText)
{
    Operation operation(this);
    if (!m_serverUrl)
        return Status(SC_RAZOZEV_NO_SERVER);
    std::shared_ptr<URL> url = m_serverUrl->Clone();
    url->AppendPath(L"/SAAS/auth/login");
    std::wstring code;
    const Status status = GenerateOTACode(url->ToString(), &code);
    if (!status.IsSuccess())
        return status;
    url->AddQueryParameter(L"ota", code);
    *urlText = url->ToString();
    return Status::Success();
}

Status RazozevClient::LaunchUserPortal()
{
    std::wstring target;
    {
        Operation operation(this);
        if (!m_serverUrl) {
            LogError("qzdcom::RazozevClient::LaunchUserPortal", L"No server URL defined\n");
            return Status(SC_RAZOZEV_NO_SERVER);
        }
        if (!GetPortalURLWithOTA(&target).IsSuccess()) {
            LogWarning("qzdcom::RazozevClient::LaunchUserPortal",
                L"Failed to get OTA URL for portal page: opening for log in instead\n");
            std::shared_ptr<URL> url = m_serverUrl->Clone();
            url->AppendPath(L"/web");
            target = url->ToString();
        }
    }
    return Util::Open(target, L"", true);
}

} // namespace qzdcom
