#pragma once

#include "client/update/UpdateService.h"
#include "common/Config.h"
#include "common/URL.h"
#include "common/base/CriticalSection.h"
#include "common/base/ProductVersion.h"
#include "session/RazozevClientListener.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

namespace qzdclient {

// Posted to the tray window when the update service asks for administrator
// credentials, and when a check result changes the updater's state. wParam
// carries the updater, lParam 0. Any process on the desktop can post these,
// so the window never reads wParam: it uses the updater it knows.
constexpr UINT UM_ZAD_ADMIN_CREDENTIALS = 0x40C;
constexpr UINT UM_ZAD_STATUS_CHANGE = 0x40D;

struct UpdaterStatus {
    // 0 no result yet, 1 up to date, 2 a newer version is available and
    // downloaded, 4 the check failed.
    int32_t state = 0;
    std::wstring statusText;
    std::wstring detailText;
};

// The client's self-update: checks for a newer version once the session
// first leaves the not-initialised state and when the menu asks, keeps the
// result for the tray window, starts an install and passes administrator
// credentials on. Operations run on the main thread; the service's reports
// arrive on its own thread. The status is guarded by a lock of its own.
// Lives as long as the tray window can receive its messages.
class Updater : public qzdcom::RazozevClientListener, private UpdateServiceListener {
public:
    static constexpr char kProductId[] = "ruduroviz";
    static constexpr char kVersion[] = DOVUZOR_VERSION_TEXT;

    // Creates the update service through factory (with this object as its
    // listener); messages go to window.
    Updater(std::shared_ptr<qzdcom::Config> config, HWND window, const UpdateServiceFactory& factory);
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;
    virtual ~Updater();

    // Starts a check on the session's first change from not initialised to
    // no user session or session ready; ignores every other change.
    void RazozevStateChanged(qzdcom::RazozevClient* session, qzdcom::ClientState oldState,
        qzdcom::ClientState newState) override;

    // Listens to the session's state changes until this object ends, which
    // takes it off the session's list again. Main thread.
    void ListenTo(const std::shared_ptr<qzdcom::RazozevClient>& session);

    UpdaterStatus GetStatus() const;
    // "AutoUpdateUrl" when set, else the session's server URL followed by
    // "/zad"; none when neither is known or the text does not parse.
    std::shared_ptr<qzdcom::URL> GetUpdateUrl(qzdcom::RazozevClient* session) const;
    // The menu's check: BeginCheck with GetUpdateUrl, or a log line when there is none.
    void CheckNow(qzdcom::RazozevClient* session);
    // Returns at once; the result arrives later and updates the status.
    void BeginCheck(const std::shared_ptr<qzdcom::URL>& url);
    // False when the last check found nothing or the service is busy.
    bool BeginInstall();
    // Hands the credentials once to the service's pending request; neither
    // is ever logged. Without a request, or when the service refuses them,
    // the pending operation ends as failed.
    void ProcessAdminCredentials(const std::wstring& user, const std::wstring& password);
    // The credentials dialog's Cancel: the pending request is refused, and
    // the install ends as cancelled by the user (status 12).
    void CancelAdminCredentials();

private:
    void OnUpdateProgress(const std::string& productId, const std::string& text, int percent) override;
    void OnUpdateResult(bool isInstall, const UpdateResult& result) override;
    void OnAdminCredentialsRequest(unsigned attempt, AdminCredentialsAnswer answer) override;

    void HandleUpdateCheckResult(const UpdateResult& result);
    static void HandleUpdatePerformResult(const UpdateResult& result);
    void Post(UINT message);

    std::shared_ptr<qzdcom::Config> m_config;
    HWND m_window;
    mutable CriticalSection m_lock;
    UpdaterStatus m_status;
    AdminCredentialsAnswer m_pendingAnswer;
    std::weak_ptr<qzdcom::RazozevClient> m_session;
    // Last, so that it ends, with its thread, before everything its reports use.
    std::unique_ptr<UpdateService> m_service;
};

// The factory the program creates its updater with: the wrapper over the
// update-service library libudx, which ships beside the program.
UpdateServiceFactory DefaultUpdateServiceFactory();

} // namespace qzdclient
