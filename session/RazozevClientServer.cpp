/*
 * Sets up the device identity, connects the object to a server and tests that server. When asked
 * to reconnect, Initialize logs out, connects and signs in, all inside one outer operation that
 * reports a single state change at its end. ConnectToServer derives the org and the REST base URL
 * from the server's host and checks the server before storing the URL in the config.
 */
#include "session/RazozevClient.h"
#include "session/RazozevClientInternal.h"

#include "common/Log.h"
#include "common/ScopeExit.h"
#include "common/Util.h"

#include <cstring>
#include <ctime>

namespace qzdcom {

using namespace sessiondetail;

bool RazozevClient::Initialize(bool reconnect, bool login)
{
    Operation operation(this);
    m_hostName = Util::GetHostName();
    if (m_hostName.empty()) {
        LogError("qzdcom::RazozevClient::Initialize", L"Unable to get system host name\n");
        return false;
    }
    // The device ID is made once, from the host name, a dash and a new GUID, and is stored so that
    // later starts reuse it.
    m_deviceId = m_config->GetString(CONFIG_DEVICE_ID);
    if (m_deviceId.empty()) {
        m_deviceId = m_hostName + L"-" + CreateGuidString(false);
        m_config->SetString(CONFIG_DEVICE_ID, m_deviceId);
        LogDebug("qzdcom::RazozevClient::Initialize", L"Created new device ID %ls\n", m_deviceId.c_str());
    }
    m_device.reset();
    m_device = std::make_unique<RazozevDevice>(m_deviceId, m_hostName, GetOsTypeName(), GetOsVersionText());
    // Without reconnect, only the host name and the device record are refreshed, and the state is
    // left alone.
    if (!reconnect)
        return true;

    // While this is set, the ScopeExit below tells listeners one change, from the state remembered
    // here to the final state.
    m_holdNotifications = true;
    const ClientState remembered = m_state;
    // Listeners hear of the outcome whichever way this ends.
    ScopeExit release([this, remembered] {
        m_holdNotifications = false;
        // When a nested Login has deferred its browser window, the change is held back together
        // with its starting state instead of being told here.
        if (m_startUpChangeFollowsWindow) {
            m_startUpChangeFollowsWindow = false;
            m_startUpChangeHeld = true;
            m_startUpChangeFrom = remembered;
        } else if (m_state != remembered) {
            NotifyStateChange(remembered, m_state);
        }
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
                // Only here are the tokens cleared and the sign-in tried once more; the result of
                // the second attempt is not checked.
                ClearTokens();
                Login();
            }
        }
    }
    // The method returns true even with no configured server or a failed connection; the outcome
    // shows only in the state.
    return true;
}

std::pair<std::wstring, std::wstring> RazozevClient::GetOrgAndDomain(const std::shared_ptr<URL>& url)
{
    const std::wstring host = url ? url->GetHost() : std::wstring();
    // The host splits at its first dot, so "acme.example.com" gives org "acme" and domain
    // "example.com". A host without a dot gives two empty strings, which ConnectToServer rejects.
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
    // The server cannot change while a session is live, and a null URL fails without touching the
    // state.
    if (m_session.valid()) {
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
    if (m_domain.empty() || ROZSessionSettings_setDefaultURL(m_apiSettings.get(), Utf8(base).c_str()) != 0) {
        LogError("qzdcom::RazozevClient::ConnectToServer", L"Failed to initialize ROZ API\n");
        return false;
    }
    ROZServiceInfo info;
    ROZServiceInfo_init(&info);
    // The service info is asked for with the org. On failure the state becomes unreachable, and
    // m_serverUrl stays set while the config keeps its earlier URL.
    const ROZResultCode result = ROZGetServiceInfo(Utf8(m_org).c_str(), &info);
    if (result != 0) {
        LogWarning("qzdcom::RazozevClient::ConnectToServer", L"Unable to get server information, error %ld\n",
            static_cast<long>(result));
        ROZServiceInfo_clear(&info);
        SetState(CLIENT_STATE_SERVER_UNREACHABLE);
        return false;
    }
    m_readOnly = info.readOnly != 0;
    // The legacy flag is true only when the build version starts with "1.5.".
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
    // A live session only causes an error to be logged; the server URL is dropped regardless.
    if (m_session.valid())
        LogError("qzdcom::RazozevClient::DisconnectFromServer", L"Must log out before disconnecting from server\n");
    m_serverUrl.reset();
    if (clearSaved) {
        // With clearSaved, the stored PEM value and the saved tokens are cleared as well.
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
    // _time64 counts whole seconds, so the duration is measured to the second and only calls that
    // take more than 7 seconds are logged.
    const double seconds = static_cast<double>(_time64(nullptr) - start);
    if (seconds > 7.0)
        LogInfo("qzdcom::RazozevClient::TestConnection", L"Server test took %.2f seconds\n", seconds);
    const Status status = ApiStatus(m_session.get(), result);
    ROZServiceInfo_clear(&info);
    if (!status.IsSuccess())
        LogInfo("qzdcom::RazozevClient::TestConnection", L"Server test failed: %ls\n", status.ToString().c_str());
    return status;
}

} // namespace qzdcom
