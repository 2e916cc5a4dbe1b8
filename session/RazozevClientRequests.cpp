/*
 * Makes the requests of a signed-in session: launcher resources, audit events, the user's name and
 * one-time access codes, and opening the user portal with such a code. Each public method holds
 * the object's lock through an Operation. GetPortalURLWithOTA nests GenerateOTACode inside its own
 * operation, and LaunchUserPortal lets go of the lock before it opens the browser.
 */
#include "session/RazozevClient.h"
#include "session/RazozevClientInternal.h"

#include "common/Log.h"
#include "common/Util.h"

namespace qzdcom {

using namespace sessiondetail;

Status RazozevClient::GetLauncherResources(const std::vector<int32_t>& types, ROZResourceDetailsArrayContainer* resources)
{
    Operation operation(this);
    const char* const tag = "qzdcom::RazozevClient::GetLauncherResources";
    // The container is initialized before anything else, so the caller can clear it after every
    // return, including a request with no types.
    ROZResourceDetailsArrayContainer_init(resources);
    if (types.empty())
        return Status::Success();
    // There are at most two tries. A first unauthorized answer renews the session from the saved
    // token and asks again, and a second one sets CLIENT_STATE_NOT_AUTHORIZED; an unauthorized
    // answer followed by success returns success after one renewal.
    for (int attempt = 0;; ++attempt) {
        const Status status = ApiStatus(m_session.get(), ROZGetLauncherResources(m_session.get(), 0, types.data(),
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
        UniqueRazozevSession renewed;
        bool transient = false;
        const Status renewal = LoadSavedAccessTokenAndLogin(&renewed, &transient);
        if (!renewal.IsSuccess() || !renewed.valid()) {
            // If the renewal fails because the server could not be asked, the state becomes
            // unreachable; any other failure, or a renewal that yields no session, means not
            // authorized. Either way the first request's status is returned.
            SetState(!renewal.IsSuccess() && transient ? CLIENT_STATE_SERVER_UNREACHABLE : CLIENT_STATE_NOT_AUTHORIZED);
            return status;
        }
        ReleaseSession();
        m_session = std::move(renewed);
        // The results of the failed attempt are dropped, so the retry fills an empty container.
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
    // FILETIME counts 100-nanosecond ticks since 1601, and the constant is the number of ticks up
    // to 1970. Dividing what remains by 10000 gives Unix milliseconds, so the offset plus 10000000
    // ticks gives 1000.
    const int64_t millis = (ticks - 116444736000000000LL) / 10000;
    return ApiStatus(m_session.get(), ROZLogEvent(m_session.get(), Utf8(applicationId).c_str(), event, millis));
}

std::wstring RazozevClient::GetUserName()
{
    Operation operation(this);
    if (!m_session.valid())
        return L"";
    ROZUserInfo info;
    ROZUserInfo_init(&info);
    std::wstring name;
    // The name stays empty when the request fails.
    if (ROZGetUserInfo(m_session.get(), 0, &info) == 0)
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
    if (!m_session.valid()) {
        code->clear();
        return Status(SC_RAZOZEV_NO_USER_SESSION);
    }
    UniqueRazozevString token;
    const Status status =
        ApiStatus(m_session.get(), ROZGenerateOneTimeAccessToken(m_session.get(), Utf8(url).c_str(), token.receive()));
    if (!status.IsSuccess()) {
        LogError("qzdcom::RazozevClient::GenerateOTACode", L"ROZGenerateOneTimeAccessToken failed: %ls\n",
            status.ToString().c_str());
        return status;
    }
    *code = Wide(token.get());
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
    // The one-time code is generated for the login URL itself and is then appended to it as the
    // "ota" query parameter.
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
        // The lock is held only inside this block, so Util::Open runs after the operation has let
        // go of it.
        Operation operation(this);
        if (!m_serverUrl) {
            LogError("qzdcom::RazozevClient::LaunchUserPortal", L"No server URL defined\n");
            return Status(SC_RAZOZEV_NO_SERVER);
        }
        // Without a one-time code, the portal falls back to the server's /web page.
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
