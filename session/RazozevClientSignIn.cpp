/*
 * Signs the user in and out. Login tries, in order, Kerberos with the user's DNS domain, then the
 * saved OAuth2 tokens, then a browser sign-in window that only the main thread opens. LoginLocked
 * makes these decisions under the lock, and Login opens the window after letting go of the lock,
 * or leaves that to an outer operation. LoadSavedAccessTokenAndLogin refreshes a refused token
 * once and, from the kind of failure, decides whether the saved tokens are kept or cleared.
 */
#include "session/RazozevClient.h"
#include "session/RazozevClientInternal.h"

#include "common/Log.h"
#include "common/Util.h"

namespace qzdcom {

using namespace sessiondetail;

namespace {

// A failure that asking again later may get past: the server could not be
// reached or failed itself. Any other failure is an answer about the
// credentials, which no retry changes.
bool IsTransient(ROZResultCode result)
{
    // For example, -201 and 503 count as transient, while -1, 400 and 401 do not.
    return result <= -200 || result >= 500;
}

} // namespace

void RazozevClient::Logout(bool clearTokens)
{
    Operation operation(this);
    // A live session is logged out on the server before it is dropped, and the state becomes
    // CLIENT_STATE_NO_USER_SESSION even when there was no session.
    if (m_session.valid()) {
        ROZLogout(m_session.get());
        ReleaseSession();
    }
    if (clearTokens)
        ClearTokens();
    SetState(CLIENT_STATE_NO_USER_SESSION);
}

Status RazozevClient::Login()
{
    std::shared_ptr<URL> loginUrl;
    {
        Operation operation(this);
        bool openWindow = false;
        const Status status = LoginLocked(&openWindow);
        // Every outcome except a new browser sign-in requested on the main thread returns here.
        if (!openWindow)
            return status;
        loginUrl = PrepareLoginWindow();
        // If the window cannot be prepared, the state becomes CLIENT_STATE_NO_USER_SESSION and the
        // method returns SC_ERROR without opening anything.
        if (!loginUrl) {
            LogError("qzdcom::RazozevClient::Login", L"Failed to login via Kerberos and OAuth2\n");
            SetState(CLIENT_STATE_NO_USER_SESSION);
            return Status(SC_ERROR);
        }
        if (!operation.Outermost()) {
            // An outer operation (the start-up's) holds the lock: the window
            // opens once it lets go, and the state tells of it already, so
            // that the outer operation reports one change.
            SetState(CLIENT_STATE_OAUTH2_IN_PROGRESS);
            if (m_holdNotifications)
                m_startUpChangeFollowsWindow = true;
            // The lambda holds loginUrl by value, so the URL lives on until the outer operation
            // runs the lambda.
            Operation::After(this, [this, loginUrl] { OpenBrowserWindow(loginUrl, true); });
            return Status::Success();
        }
    }
    // In the outermost operation the window opens here, after the block has released the lock; if
    // it cannot be opened, the result is SC_ERROR.
    return OpenBrowserWindow(loginUrl, true) ? Status::Success() : Status(SC_ERROR);
}

Status RazozevClient::LoginLocked(bool* openWindow)
{
    // A missing server or an already live session is refused without changing the state.
    if (!m_serverUrl)
        return Status(SC_RAZOZEV_NO_SERVER);
    if (m_session.valid())
        return Status(SC_RAZOZEV_ALREADY_LOGGED_IN);
    if (m_browser || m_windowOpening) {
        // The window of this sign-in is open already: show it again rather
        // than a second one. Only the main thread makes and drops it, so
        // there it is still the same window once the lock is let go.
        if (GetCurrentThreadId() == m_mainThreadId)
            Operation::After(this, [this] {
                if (m_browser)
                    m_browser->BringToFront();
            });
        return Status::Success();
    }
    LogInfo("qzdcom::RazozevClient::Login", L"Attempting to login to Dazaro using Kerberos\n");
    // Kerberos is tried first, and a failure there falls through to the saved tokens without
    // changing the state.
    if (UniqueRazozevSession session = LoginWithKerberos(); session.valid()) {
        m_session = std::move(session);
        LogInfo("qzdcom::RazozevClient::Login", L"Login via Kerberos succeeded\n");
        SetState(CLIENT_STATE_USER_SESSION_READY);
        return Status::Success();
    }
    LogInfo("qzdcom::RazozevClient::Login", L"Attempting to login using saved access token\n");
    UniqueRazozevSession session;
    bool transient = false;
    // A failed saved-token sign-in ends the attempt without a window: the state becomes
    // unreachable when the failure is transient and not authorized otherwise. Success with no
    // session means there were no usable saved tokens, and the sign-in goes on to the browser.
    const Status saved = LoadSavedAccessTokenAndLogin(&session, &transient);
    if (!saved.IsSuccess()) {
        SetState(transient ? CLIENT_STATE_SERVER_UNREACHABLE : CLIENT_STATE_NOT_AUTHORIZED);
        return saved;
    }
    if (session.valid()) {
        m_session = std::move(session);
        LogInfo("qzdcom::RazozevClient::Login", L"Login via saved token succeeded\n");
        SetState(CLIENT_STATE_USER_SESSION_READY);
        return Status::Success();
    }
    LogInfo("qzdcom::RazozevClient::Login", L"Initiating new OAuth2 login\n");
    // Off the main thread, the sign-in counts as success once the request message is posted; with
    // no window or a failed post it returns SC_ERROR. On the main thread, openWindow is set
    // instead, which tells Login to prepare and open the window.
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

UniqueRazozevSession RazozevClient::LoginWithKerberos()
{
    // Without a DNS domain, no Kerberos attempt is made and no session is created.
    const std::wstring domain = Util::GetUserDnsDomain();
    if (domain.empty()) {
        LogError("qzdcom::RazozevClient::LoginWithKerberos", L"Failed to get domain name; Kerberos login failed\n");
        return {};
    }
    UniqueRazozevSession session = NewRazozevSession();
    LogDebug("qzdcom::RazozevClient::LoginWithKerberos", L"Logging in using user/domain\n");
    const ROZResultCode result = ROZLoginUserDomain(session.get(), Utf8(m_org).c_str(), nullptr, Utf8(kClientId).c_str(),
        nullptr, Utf8(domain).c_str());
    if (result != 0) {
        LogWarning("qzdcom::RazozevClient::LoginWithKerberos",
            L"ROZLoginUserDomainW failed (%ls) - This is expected if Kerberos is disabled\n",
            ApiStatus(session.get(), result).ToString().c_str());
        return {};
    }
    // In read-only mode the device is not registered; otherwise a failed registration throws away
    // the signed-in session.
    if (m_readOnly) {
        LogInfo("qzdcom::RazozevClient::LoginWithKerberos", L"Server is in read-only mode, device registration skipped\n");
    } else {
        LogDebug("qzdcom::RazozevClient::LoginWithKerberos", L"Registering device\n");
        const ROZResultCode registered = ROZRegisterDevice(session.get(), m_device ? m_device->GetRecord() : nullptr);
        if (registered != 0) {
            LogWarning("qzdcom::RazozevClient::LoginWithKerberos", L"ROZRegisterDevice failed (%ls)\n",
                ApiStatus(session.get(), registered).ToString().c_str());
            return {};
        }
    }
    // After a Kerberos success the session token is stored protected, as the saved-token path also
    // does.
    m_config->SetProtectedString(CONFIG_OAUTH2_SESSION_TOKEN, Wide(session.get()->sessionToken));
    LogInfo("qzdcom::RazozevClient::LoginWithKerberos", L"Successful Kerberos login\n");
    return session;
}

Status RazozevClient::LoadSavedAccessTokenAndLogin(UniqueRazozevSession* sessionOut, bool* transientOut)
{
    // The output session is emptied first, so it holds a session only when the sign-in succeeds.
    sessionOut->reset();
    bool transientIgnored = false;
    bool& transient = transientOut ? *transientOut : transientIgnored;
    transient = false;
    // This is reset on every call, so only the latest failure decides whether Initialize retries.
    m_savedTokensKept = false;
    const std::wstring clientId = m_config->GetString(CONFIG_OAUTH2_CLIENT_ID);
    LogTrace("qzdcom::RazozevClient::LoadSavedAccessTokenAndLogin", L"Loading saved access token\n");
    const std::wstring encoded = m_config->GetString(CONFIG_OAUTH2_ACCESS_TOKEN);
    const std::wstring accessToken = m_config->GetProtectedString(CONFIG_OAUTH2_TOKEN);
    const std::wstring refreshToken = m_config->GetProtectedString(CONFIG_OAUTH2_REFRESH_TOKEN);
    // Missing tokens, or an encoding that cannot be decoded, return success with no session;
    // callers tell this case apart from a real sign-in by checking valid().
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
    UniqueRazozevSession session = NewRazozevSession();
    const std::string clientIdUtf8 = Utf8(clientId);
    ROZResultCode result =
        ROZLoginOAuth2AccessTokenDevice(session.get(), &token, m_device ? m_device->GetRecord() : nullptr, clientIdUtf8.c_str());
    Status status = ApiStatus(session.get(), result);
    // The session endpoint's 400 says nothing about the token; only the
    // token endpoint refuses a grant with it.
    bool sessionEndpointAnswered = true;
    // An expired or unauthorized answer leads to one refresh. After a successful refresh the new
    // token is saved before the second login, and the second login's result decides the outcome.
    if (status.code == SC_ROZ_ACCESS_TOKEN_EXPIRED || status.code == SC_ROZ_UNAUTHORIZED) {
        LogWarning("qzdcom::RazozevClient::LoadSavedAccessTokenAndLogin", L"OAuth2 login failed (%ls), trying to refresh token\n",
            status.ToString().c_str());
        ROZResultCode refreshResult = 0;
        const Status refreshed = RefreshAccessToken(session.get(), &token, &refreshResult);
        if (refreshed.IsSuccess()) {
            LogInfo("qzdcom::RazozevClient::LoadSavedAccessTokenAndLogin", L"OAuth2 token refresh succcessful\n");
            SaveToken(&token);
            result = ROZLoginOAuth2AccessTokenDevice(session.get(), &token, m_device ? m_device->GetRecord() : nullptr,
                clientIdUtf8.c_str());
            status = ApiStatus(session.get(), result);
        } else {
            LogError("qzdcom::RazozevClient::LoadSavedAccessTokenAndLogin", L"OAuth2 token refresh failed: %ls\n",
                refreshed.ToString().c_str());
            status = refreshed;
            result = refreshResult;
            // The refresh's own code replaces the login's, so a 400 from the refresh no longer
            // counts as the session endpoint's answer.
            sessionEndpointAnswered = false;
        }
    }
    HLVOAuth2AccessToken_clear(&token);
    if (status.IsSuccess()) {
        LogTrace("qzdcom::RazozevClient::LoadSavedAccessTokenAndLogin", L"Logged in to Dazaro using the access token\n");
        m_config->SetProtectedString(CONFIG_OAUTH2_SESSION_TOKEN, Wide(session.get()->sessionToken));
        *sessionOut = std::move(session);
        return status;
    }
    LogError("qzdcom::RazozevClient::LoadSavedAccessTokenAndLogin", L"OAuth2 login failed: %ls\n", status.ToString().c_str());
    // The network or a failing server may let the saved sign-in through next
    // time; any other failure is an answer the saved tokens will never get
    // past, and keeping them would only repeat it at every check.
    transient = IsTransient(result);
    // A login that answers 400 is not transient and comes from the session endpoint, so the tokens
    // are kept and m_savedTokensKept is set. A 401 followed by a refresh that answers 400 clears
    // the tokens. A refresh that fails with -250 is transient, so the tokens are kept but the flag
    // stays false. Initialize reads this flag to skip its clear-and-retry step.
    m_savedTokensKept = !transient && sessionEndpointAnswered && result == 400;
    if (!transient && !m_savedTokensKept)
        ClearTokens();
    return status;
}

Status RazozevClient::RefreshAccessToken(ROZUserSession* session, HLVOAuth2AccessToken* token, ROZResultCode* resultOut)
{
    const std::wstring clientId = m_config->GetString(CONFIG_OAUTH2_CLIENT_ID);
    // With no stored client secret, the refresh fails with code -1, which IsTransient treats as
    // final, so the caller clears the saved tokens.
    std::wstring secret = m_config->GetProtectedString(CONFIG_OAUTH2_CLIENT_SECRET);
    if (secret.empty()) {
        LogError("qzdcom::RazozevClient::RefreshAccessToken", L"No encrypted clientSecret is present\n");
        *resultOut = -1;
        return ApiStatus(session, -1);
    }
    std::string secretUtf8 = Utf8(secret);
    const ROZResultCode result = ROZRefreshOAuth2AccessToken(token, Utf8(clientId).c_str(), secretUtf8.c_str());
    *resultOut = result;
    // The secret's text, in both its wide and UTF-8 forms, is overwritten as soon as the refresh
    // call returns.
    SecureZeroMemory(&secretUtf8[0], secretUtf8.size());
    SecureZeroMemory(&secret[0], secret.size() * sizeof(wchar_t));
    const Status status = ApiStatus(session, result);
    if (!status.IsSuccess())
        LogError("qzdcom::RazozevClient::RefreshAccessToken", L"ROZRefreshOAuth2AccessTokenW failed: %ls\n",
            status.ToString().c_str());
    return status;
}

} // namespace qzdcom
