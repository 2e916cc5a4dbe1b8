#include "session/RazozevClient.h"
#include "session/RazozevClientInternal.h"

#include "common/Crypto.h"
#include "common/Log.h"
#include "common/Registry.h"
#include "common/base/JsonMemberName.h"
#include "common/base/ObjectNames.h"
#include "common/base/UniqueResource.h"

#include <cjson/cJSON.h>

#include <bcrypt.h>
#include <wincrypt.h>

#include <memory>

namespace qzdcom {

using namespace sessiondetail;

namespace {

void SignalEvent(const wchar_t* name)
{
    UniqueHandle event(OpenEventW(EVENT_MODIFY_STATE, FALSE, name));
    if (event.valid())
        SetEvent(event.get());
}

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

// What the REST library adds to the activation code's "url" to activate the client.
constexpr char kActivatePath[] = "SAAS/API/1.0/REST/oauth2/activate";

// A name given twice, or in two letter cases, is read as one member by
// one JSON reader and as another by the next.
bool HasRepeatedMemberNames(const cJSON* item)
{
    for (const cJSON* child = item ? item->child : nullptr; child; child = child->next) {
        if (cJSON_IsObject(item)) {
            for (const cJSON* later = child->next; later; later = later->next) {
                if (child->string && later->string && qzdcom::SameJsonMemberName(child->string, later->string))
                    return true;
            }
        }
        if (HasRepeatedMemberNames(child))
            return true;
    }
    return false;
}

// The authority (between "://" and the first "/", "?" or "#") holds an "@":
// the request would go to the host after it.
bool HasUserInfo(const std::string& url)
{
    const size_t scheme = url.find("://");
    const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t end = url.find_first_of("/?#", start);
    return url.find('@', start) < end;
}

// The decoded activation code up to its first NUL, as the REST library
// reads it; empty when it is not base64.
std::string DecodeActivationCode(const std::wstring& activationCode)
{
    const std::string code = Utf8(activationCode);
    DWORD size = 0;
    if (code.empty()
        || !CryptStringToBinaryA(code.c_str(), static_cast<DWORD>(code.size()), CRYPT_STRING_BASE64, nullptr, &size,
            nullptr, nullptr))
        return std::string();
    std::string decoded(size, '\0');
    if (!CryptStringToBinaryA(code.c_str(), static_cast<DWORD>(code.size()), CRYPT_STRING_BASE64,
            reinterpret_cast<BYTE*>(&decoded[0]), &size, nullptr, nullptr))
        return std::string();
    decoded.resize(size);
    return std::string(decoded.c_str());
}

// The activation code (base64 of a JSON object) names the server the client
// is activated at. Only the server this session is connected to may get
// the codes: a redirect naming another one was not made by it. The code is
// read the way the REST library reads it for the request (cJSON, first
// member named "url" in any letter case), and what is compared is the very
// URL that request goes to. Logs why a code is refused.
bool ActivationNamesServer(const std::wstring& activationCode, const std::shared_ptr<URL>& server)
{
    const char* const tag = "qzdcom::RazozevClient::FinishLoginWithOAuth2";
    const std::string decoded = DecodeActivationCode(activationCode);
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> json(
        decoded.empty() ? nullptr : cJSON_ParseWithOpts(decoded.c_str(), nullptr, 0), &cJSON_Delete);
    const cJSON* url = cJSON_IsObject(json.get()) ? cJSON_GetObjectItem(json.get(), "url") : nullptr;
    if (!server || !cJSON_IsString(url) || !url->valuestring) {
        LogError(tag, L"The activation code names no server\n");
        return false;
    }
    if (HasRepeatedMemberNames(json.get())) {
        LogError(tag, L"The activation code gives a member name more than once\n");
        return false;
    }
    if (HasUserInfo(url->valuestring)) {
        LogError(tag, L"The activation code's server URL carries user information\n");
        return false;
    }
    const std::shared_ptr<URL> request = URL::NewInstance(Wide((std::string(url->valuestring) + kActivatePath).c_str()));
    if (request && _wcsicmp(request->GetScheme().c_str(), server->GetScheme().c_str()) == 0
        && _wcsicmp(request->GetHost().c_str(), server->GetHost().c_str()) == 0 && request->GetPort() == server->GetPort())
        return true;
    LogError(tag, L"The OAuth2 response names another server than the configured one\n");
    return false;
}

} // namespace

void RazozevClient::SetLoginRequestMessage(HWND window, UINT message)
{
    Operation operation(this);
    m_loginRequestWindow = window;
    m_loginRequestMessage = message;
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
    const UniqueRazozevString device(ROZSerializeDevice(m_device->GetRecord()));
    const std::wstring deviceJson = Wide(device.get());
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
        if (m_browser || m_windowOpening)
            return true;
        loginUrl = PrepareLoginWindow();
        if (!loginUrl)
            return false;
        if (!operation.Outermost()) {
            Operation::After(this, [this, loginUrl] { OpenBrowserWindow(loginUrl, false); });
            return true;
        }
    }
    return OpenBrowserWindow(loginUrl, false);
}

std::shared_ptr<URL> RazozevClient::PrepareLoginWindow()
{
    std::shared_ptr<URL> registration = BuildRegistrationURL();
    if (!registration) {
        LogError("qzdcom::RazozevClient::StartLoginWithOAuth2", L"Failed to build a registration URL\n");
        return nullptr;
    }
    LogDebug("qzdcom::RazozevClient::StartLoginWithOAuth2", L"User device registration URL built\n");
    std::shared_ptr<URL> loginUrl = BuildLoginURL(registration);
    if (!loginUrl) {
        LogError("qzdcom::RazozevClient::StartLoginWithOAuth2", L"Failed to build a login URL\n");
        ForgetLoginState();
        return nullptr;
    }
    m_windowOpening = true;
    return loginUrl;
}

bool RazozevClient::OpenBrowserWindow(const std::shared_ptr<URL>& loginUrl, bool signingIn)
{
    std::unique_ptr<BrowserControl> browser = BrowserControl::Create();
    const bool opened = browser
        && browser->OpenBrowserDialogForURL(m_dialogId, m_dialogTitle, m_iconId, m_errorPageId, loginUrl, this);
    if (!opened)
        browser.reset();
    Operation operation(this);
    m_windowOpening = false;
    // Start-up's held change is told once, with this window's outcome.
    const bool held = signingIn && m_startUpChangeHeld;
    ScopeExit tell([this, held] {
        if (!held)
            return;
        m_startUpChangeHeld = false;
        m_holdNotifications = false;
        if (m_state != m_startUpChangeFrom)
            NotifyStateChange(m_startUpChangeFrom, m_state);
    });
    if (held)
        m_holdNotifications = true;
    if (!opened) {
        LogError("qzdcom::RazozevClient::StartLoginWithOAuth2", L"Failed to open a browser control to the login page\n");
        ForgetLoginState();
        if (signingIn) {
            LogError("qzdcom::RazozevClient::Login", L"Failed to login via Kerberos and OAuth2\n");
            SetState(CLIENT_STATE_NO_USER_SESSION);
        }
        return false;
    }
    m_browser = std::move(browser);
    if (signingIn) {
        LogInfo("qzdcom::RazozevClient::Login", L"Login via OAuth2 started\n");
        SetState(CLIENT_STATE_OAUTH2_IN_PROGRESS);
    }
    return true;
}

void RazozevClient::CloseBrowserWindow()
{
    if (!m_browser)
        return;
    // Closing the window may dispatch its messages, which must not find the
    // lock held; std::function needs a copyable owner.
    std::shared_ptr<BrowserControl> browser(std::move(m_browser));
    Operation::After(this, [browser] { browser->CloseBrowserDialog(); });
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
    const Status status = ApiStatus(nullptr, result);
    if (status.IsSuccess())
        LogInfo("qzdcom::RazozevClient::RequestOAuth2AccessToken",
            L"OAuth2 access token expires in %ld seconds; Refresh token expires in %ld seconds\n",
            static_cast<long>(HLVOAuth2AccessTokenExpiresIn(token)), static_cast<long>(HLVOAuth2RefreshTokenExpiresIn(token)));
    else
        LogError("qzdcom::RazozevClient::RequestOAuth2AccessToken",
            L"ROZGetOAuth2AccessTokenByAuthorizationCode failed: %ls\n", status.ToString().c_str());
    return status;
}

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
        status = Status::WithDetail(SC_RAZOZEV_OAUTH2_LOGIN_FAILURE, L"");
    } else {
        status = ApiStatus(nullptr, ROZActivateOAuth2Client(Utf8(activationCode).c_str(), &details));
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
    // Any process of the user can set the success event: while signed in it
    // would open a second session in place of this one, or sign the user out
    // when that fails.
    if (m_session.valid()) {
        LogInfo("qzdcom::RazozevClient::CompleteOAuth2Login", L"Already signed in; the sign-in event changes nothing\n");
        return true;
    }
    CloseBrowserWindow();
    UniqueRazozevSession session;
    const Status status = LoadSavedAccessTokenAndLogin(&session);
    if (status.IsSuccess() && session.valid()) {
        ReleaseSession();
        m_session = std::move(session);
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

} // namespace qzdcom
