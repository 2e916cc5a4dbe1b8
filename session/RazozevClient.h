#pragma once

#include "session/BrowserControl.h"
#include "session/RazozevClientListener.h"
#include "session/RazozevDevice.h"
#include "session/netkit/DezAzaDuz.h"
#include "session/netkit/UniqueDezAzaDuz.h"

#include "api/UniqueRazozev.h"
#include "api/razozev-api.h"
#include "common/Config.h"
#include "common/ResourceNames.h"
#include "common/Status.h"
#include "common/URL.h"
#include "common/base/CriticalSection.h"

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qzdcom {

// The pipe layer's audit events (common/ResourceNames.h) under the names the
// session's callers use, so that both headers can meet in one program.
constexpr AuditEvent AUDIT_EVENT_APP_STARTED = AUDIT_EVENT_LAUNCHED;
constexpr AuditEvent AUDIT_EVENT_APP_STOPPED = AUDIT_EVENT_CLOSED;

// The client side of one session with one server: the REST library's set-up
// for this object, the proxy, the device record, the sign-in and the user
// session record, the session's requests and its state.
//
// Threads: the tray client uses one object from its main thread, its
// entitlement task and its pipe thread. Every public operation holds the
// object's own lock, so that no operation replaces or releases the session
// record, the server URL or the device record while another uses them. The
// lock is never held while the sign-in window is opened, the certificate
// question is asked or listeners are called: listeners hear of changes after
// the operation let go of the lock, in the order they were made. The sign-in window belongs to the
// thread that constructed the object ("the main thread"); a sign-in on
// another thread that needs the window posts the login request message to
// the main thread instead (SetLoginRequestMessage).
class RazozevClient : public BrowserControlCallback {
public:
    RazozevClient(std::shared_ptr<Config> config, int dialogId, const std::wstring& dialogTitle, int iconId,
        int errorPageId, HLVSSLErrorCallback certificateCallback, void* certificateUserData);
    RazozevClient(const RazozevClient&) = delete;
    RazozevClient& operator=(const RazozevClient&) = delete;
    virtual ~RazozevClient();

    bool BrowserControlEvent(BrowserControl* control, int event) override;

    void AddListener(RazozevClientListener* listener);
    // Takes the listener off the list. A call to it that another thread has
    // begun ends before this returns; one on this thread (a listener that
    // removes itself from its own callback) is left to finish. Any thread.
    void RemoveListener(RazozevClientListener* listener);

    // False only when the host name cannot be read.
    bool Initialize(bool reconnect, bool login);
    bool ConnectToServer(const std::shared_ptr<URL>& url);
    void DisconnectFromServer(bool clearSaved);
    Status TestConnection();

    ClientState GetState() const;
    std::shared_ptr<URL> GetServerURL() const;
    bool IsLegacyServer() const;
    bool HasUserSession() const;
    static std::pair<std::wstring, std::wstring> GetOrgAndDomain(const std::shared_ptr<URL>& url);

    Status Login();
    void Logout(bool clearTokens);
    void ClearTokens();

    // Opens the sign-in window (main thread only).
    bool StartLoginWithOAuth2();
    std::shared_ptr<URL> BuildRegistrationURL();
    std::shared_ptr<URL> BuildLoginURL(const std::shared_ptr<URL>& registrationUrl);
    // The sign-in helper's step: activates the client, redeems the code,
    // saves client and token, and sets the success or failure event.
    Status FinishLoginWithOAuth2(const std::wstring& redirectUrl);
    // On the success event: signs in from the saved token; false (and the
    // sign-in cancelled) when that fails. While a session exists it changes
    // nothing and gives true.
    bool CompleteOAuth2Login();
    // Closes the sign-in window; the state becomes "no session".
    void CancelOAuth2Login();
    bool TranslateBrowserAccelerator(MSG* message);
    // Where a sign-in on another thread asks the main thread to open the
    // window: message is posted to window with no arguments, and the main
    // thread is to answer it by calling Login.
    void SetLoginRequestMessage(HWND window, UINT message);

    Status GetLauncherResources(const std::vector<int32_t>& types, ROZResourceDetailsArrayContainer* resources);
    Status LogAuditEvent(const std::wstring& applicationId, AuditEvent event);
    std::wstring GetUserName();
    Status LaunchUserPortal();
    Status GetPortalURLWithOTA(std::wstring* url);
    Status GenerateOTACode(const std::wstring& url, std::wstring* code);
    bool SetProxyServer(const std::shared_ptr<URL>& url);

    static Status MapApiError(ROZUserSession* session, ROZResultCode result);

    // The saved-token forms, public for the sign-in helper and the tests.
    static std::wstring EncodeOAuth2AccessToken(const HLVOAuth2AccessToken* token);
    static bool DecodeOAuth2AccessToken(const std::wstring& encoded, const std::wstring& accessToken,
        const std::wstring& refreshToken, HLVOAuth2AccessToken* token);

    static const wchar_t kClientId[];
    static const wchar_t kRedirectUri[];

private:
    class Operation;

    void SetState(ClientState state);
    void NotifyStateChange(ClientState oldState, ClientState newState);
    void DeliverNotifications();
    // Tells each listener still registered of one change; DeliverNotifications' part.
    void NotifyListeners(ClientState oldState, ClientState newState, DWORD thread);

    Status LoginLocked(bool* openWindow);
    UniqueRazozevSession LoginWithKerberos();
    // transient (when given) tells whether a failure may pass another time.
    Status LoadSavedAccessTokenAndLogin(UniqueRazozevSession* session, bool* transient = nullptr);
    Status RefreshAccessToken(ROZUserSession* session, HLVOAuth2AccessToken* token, ROZResultCode* result);
    bool SaveToken(const HLVOAuth2AccessToken* token);
    Status RequestOAuth2AccessToken(const std::wstring& code, const std::wstring& clientId,
        const std::wstring& clientSecret, HLVOAuth2AccessToken* token);
    // Under the lock: the URLs and the pending state of a new sign-in window,
    // which counts as open from here on; null (logged) on failure.
    std::shared_ptr<URL> PrepareLoginWindow();
    // Never under the lock: opens the prepared window and keeps it, or
    // forgets its sign-in state. For a sign-in, the state follows the outcome.
    bool OpenBrowserWindow(const std::shared_ptr<URL>& loginUrl, bool signingIn);
    // Under the lock: the window goes once this thread lets go of it.
    void CloseBrowserWindow();
    // MapApiError, naming this object's server in a status that finds it
    // out of reach. Under the object's lock.
    Status ApiStatus(ROZUserSession* session, ROZResultCode result) const;
    void ReleaseSession();
    void FreeRetiredSessions();
    static int32_t AskAboutCertificate(const HLVSSLErrorInfo* info, void* userData);
    std::wstring NewLoginState();
    static bool DecodeOAuth2AccessTokenText(const std::wstring& encoded, const std::wstring& accessToken,
        const std::wstring& refreshToken, HLVOAuth2AccessToken* token);

    std::shared_ptr<Config> m_config;
    int m_dialogId;
    std::wstring m_dialogTitle;
    int m_iconId;
    int m_errorPageId;
    std::wstring m_deviceId;
    std::wstring m_hostName;
    std::unique_ptr<RazozevDevice> m_device;
    std::shared_ptr<URL> m_serverUrl;
    std::wstring m_org;
    std::wstring m_domain;
    ClientState m_state = CLIENT_STATE_NOT_INITIALIZED;
    UniqueRazozevSession m_session;
    // The listeners and the calls being made to them (listener, thread):
    // guarded by m_listenerLock, apart from the object's lock, so that a
    // listener can be removed while an operation runs.
    std::mutex m_listenerLock;
    std::condition_variable m_listenerCallEnded;
    std::vector<RazozevClientListener*> m_listeners;
    std::vector<std::pair<RazozevClientListener*, DWORD>> m_listenerCalls;
    std::unique_ptr<BrowserControl> m_browser;
    bool m_legacy = false;
    bool m_holdNotifications = false;
    bool m_readOnly = false;
    // The last sign-in with the saved tokens was refused without judging them.
    bool m_savedTokensKept = false;
    UniqueDezAzaDuzContext m_proxyContext;

    mutable CriticalSection m_lock;
    CriticalSection m_deliveryLock;
    DWORD m_deliveringThread = 0;
    // Operations this thread has begun while holding m_lock; the lock itself
    // is held once, whatever the depth.
    int m_depth = 0;
    // What the operations of the thread holding m_lock decided to do once
    // it lets go of it (windows, which never open or close under the lock).
    std::vector<std::function<void()>> m_afterOperation;
    // A sign-in window has been prepared and is being opened.
    bool m_windowOpening = false;
    // Start-up's change of state, held back until the sign-in window it
    // decided on has opened or failed: listeners hear one change, from the
    // state before start-up to the sign-in's outcome.
    bool m_startUpChangeFollowsWindow = false;
    bool m_startUpChangeHeld = false;
    ClientState m_startUpChangeFrom = CLIENT_STATE_NOT_INITIALIZED;
    std::vector<std::pair<ClientState, ClientState>> m_pendingNotifications;
    DWORD m_mainThreadId;
    HWND m_loginRequestWindow = nullptr;
    UINT m_loginRequestMessage = 0;
    // This object's server URL, proxy and certificate question for the
    // REST library, apart from every other object's.
    UniqueRazozevSettings m_apiSettings;
    HLVSSLErrorCallback m_certificateCallback;
    void* m_certificateUserData;
    // The thread that holds m_lock, 0 while no operation does.
    DWORD m_lockOwner = 0;
    int m_openQuestions = 0;
    std::vector<UniqueRazozevSession> m_retiredSessions;
};

} // namespace qzdcom
