/*
 * Sets up and tears down one client's REST library state, turns library result codes into
 * statuses, and bridges the library's certificate question to the owner's callback. The
 * constructor sets things up in order: library, then this object's settings, then the proxy
 * context. The destructor ends the session and the connection inside one operation, then releases
 * the proxy, the settings and the library. The certificate bridge and ReleaseSession share
 * m_openQuestions: while a question is open, a replaced session record waits in m_retiredSessions
 * instead of being freed.
 */
#include "session/RazozevClient.h"
#include "session/RazozevClientInternal.h"

#include "common/Guard.h"
#include "common/Log.h"
#include "common/ObjLeak.h"
#include "common/Path.h"
#include "common/Registry.h"
#include "common/ScopeExit.h"
#include "common/StringUtil.h"
#include "common/Util.h"
#include "common/base/ObjectNames.h"
#include "common/base/ProductIdentity.h"
#include "common/base/UniqueResource.h"

#include <cstring>

namespace qzdcom {

using namespace sessiondetail;

namespace {

// Installed as the library's log callback only when API logging is configured. A null line is
// ignored, and 0 is returned either way.
void ApiLogCallback(const char* line)
{
    GuardValue<int>("RazozevLog", 0, [&] {
        if (!line)
            return 0;
        const size_t length = std::strlen(line);
        // A line that already ends in a newline is traced as it is; otherwise the format adds one.
        // For example, "abc" is traced as "HLVAPI: abc\n".
        if (length > 0 && line[length - 1] == '\n')
            LogTrace("RazozevLog", L"HLVAPI: %S", line);
        else
            LogTrace("RazozevLog", L"HLVAPI: %S\n", line);
        return 0;
    });
}

} // namespace

const wchar_t RazozevClient::kClientId[] = L"Fhtxlv-GerhpmnQrugoicWtxap-3.7";
const wchar_t RazozevClient::kRedirectUri[] = L"vorederaru://oauth2";

const wchar_t* ClientStateName(int32_t state)
{
    // Indexed by the state's value, so 3 gives CLIENT_STATE_OAUTH2_IN_PROGRESS; anything outside
    // 0..6 gives an empty string.
    static const wchar_t* const kNames[] = {L"CLIENT_STATE_NOT_INITIALIZED", L"CLIENT_STATE_NO_SERVER",
        L"CLIENT_STATE_NO_USER_SESSION", L"CLIENT_STATE_OAUTH2_IN_PROGRESS", L"CLIENT_STATE_USER_SESSION_READY",
        L"CLIENT_STATE_NOT_AUTHORIZED", L"CLIENT_STATE_SERVER_UNREACHABLE"};
    return state >= 0 && state <= 6 ? kNames[state] : L"";
}

RazozevClient::RazozevClient(std::shared_ptr<Config> config, int dialogId, const std::wstring& dialogTitle,
    int iconId, int errorPageId, HLVSSLErrorCallback certificateCallback, void* certificateUserData)
    : m_config(std::move(config)), m_dialogId(dialogId), m_dialogTitle(dialogTitle), m_iconId(iconId),
      m_errorPageId(errorPageId), m_mainThreadId(GetCurrentThreadId()), m_certificateCallback(certificateCallback),
      m_certificateUserData(certificateUserData)
{
    ObjLeak::Created("RazozevClient");
    HLVAPIInitialize();
    m_apiSettings.reset(ROZSessionSettings_new());
    // The bridge is installed only when the owner gave a callback. This object is passed as the
    // user data, which is how AskAboutCertificate finds it again.
    ROZSessionSettings_setSSLErrorCB(m_apiSettings.get(), certificateCallback ? &RazozevClient::AskAboutCertificate : nullptr,
        this);
    std::wstring workFolder;
    Path::GetFolder(Path::FOLDER_LOCAL_APP_DATA, true, &workFolder);
    m_proxyContext.reset(DezAzaDuz_InitializeW(Util::GetUserAgent().c_str(), workFolder.c_str(), nullptr, nullptr,
        nullptr));
    if (m_config->GetDword(CONFIG_RAZOZEV_CLIENT_API_LOGGING) != 0) {
        ROZSetLogCB(&ApiLogCallback);
        ROZSetVerbose(2);
    }
}

RazozevClient::~RazozevClient()
{
    {
        // Notifications are held for the whole teardown and queued changes are dropped, so
        // listeners hear nothing of it. The window closed here goes only when this operation ends.
        Operation operation(this);
        m_holdNotifications = true;
        CloseBrowserWindow();
        if (m_session.valid())
            Logout(false);
        if (m_serverUrl)
            DisconnectFromServer(false);
        m_pendingNotifications.clear();
    }
    // The library's own set-up goes last, after everything made with it.
    m_proxyContext.reset();
    m_apiSettings.reset();
    HLVAPICleanup();
    m_device.reset();
    ObjLeak::Deleted("RazozevClient");
}

// -206 and -207 both mean the server is out of reach, and any unlisted code becomes SC_ERROR. With
// a session, the library's last message becomes the detail when it is not empty, so 401 with an
// empty message gives a plain SC_ROZ_UNAUTHORIZED.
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
    const UniqueRazozevString message(ROZGetLastErrorMsg(session));
    const std::wstring detail = Wide(message.get());
    return detail.empty() ? Status(code) : Status::WithDetail(code, detail);
}

Status RazozevClient::ApiStatus(ROZUserSession* session, ROZResultCode result) const
{
    const Status status = MapApiError(session, result);
    // Only an out-of-reach status, and only once a server is set, gets the server URL added; its
    // code, detail and OS error are kept.
    if (status.code != SC_RAZOZEV_SERVER_UNREACHABLE || !m_serverUrl)
        return status;
    return Status(status.code, status.detail, m_serverUrl->ToString(), L"", status.osError);
}

void RazozevClient::ReleaseSession()
{
    // A thread asking about a certificate has let go of the lock in the
    // middle of a request that may be on this record: it goes once no
    // question is open any more.
    if (m_openQuestions > 0 && m_session.valid())
        m_retiredSessions.push_back(std::move(m_session));
    // With no question open, the record is freed here; a retired one waits for
    // FreeRetiredSessions.
    m_session.reset();
}

void RazozevClient::FreeRetiredSessions()
{
    // A request suspended for a question may still use a retired record.
    if (m_openQuestions > 0)
        return;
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
        // If this thread does not hold the object's lock, nothing needs to be released. Otherwise
        // the lock is let go for the question, and the count makes ReleaseSession keep any session
        // record replaced meanwhile.
        if (client->m_lockOwner != GetCurrentThreadId()) {
            ask();
            return answer;
        }
        // The question may wait for the user: state queries, audits and
        // the menu on other threads must not wait with it.
        ++client->m_openQuestions;
        Operation::Suspended(client, ask);
        --client->m_openQuestions;
        return answer;
    });
}

} // namespace qzdcom
