/*
 * HTTP access for the modules, over one WinHTTP session shared by every HttpClient in the process,
 * with a per-client proxy lookup through the DezAzaDuz library. NewInstance opens the session when
 * the first client is made, and the destructor closes it when the last one goes, both under the
 * shared lock. Connect looks up the proxy for the URL's origin, sets it and any proxy credentials
 * on the shared session, then opens a connection handle that HttpConnection takes over. Two hooks
 * let tests replace the proxy lookup and the setting of credential text.
 */
#include "modvaride/HttpClient.h"

#include "common/Log.h"
#include "common/ObjLeak.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "common/Timer.h"
#include "common/Util.h"
#include "modvaride/HttpConnection.h"
#include "session/netkit/DezAzaDuz.h"

#include <windows.h>
#include <winhttp.h>

#include <mutex>

namespace qzdcom {

namespace {

// The name under which Timer measures each proxy lookup; every Start on it is paired with a Stop
// on each branch below.
constexpr wchar_t kProxyTimer[] = L"GetProxyInfoForURLSyncW";

// count is the number of live HttpClient objects made by NewInstance; handle is open exactly while
// count is above zero, and both change only under lock.
struct SharedSession {
    std::mutex lock;
    hlvmodvaride::UniqueInternet handle;
    int count = 0;
};

SharedSession& Shared()
{
    static SharedSession session;
    return session;
}

// An empty text clears what an earlier connect set: the proxy credentials
// of one host must not go along to another host whose proxy has none.
void SetSessionText(DWORD option, const std::wstring& text, const wchar_t* failureFormat)
{
    // A one-character empty buffer stands in for empty text, so a valid pointer is passed while
    // the length given is zero.
    wchar_t none[1] = {L'\0'};
    wchar_t* value = text.empty() ? none : const_cast<wchar_t*>(text.c_str());
    const bool set = HttpClient::SessionTextHook()
        ? HttpClient::SessionTextHook()(option, text)
        : WinHttpSetOption(Shared().handle.get(), option, value, static_cast<DWORD>(text.size())) != FALSE;
    // A failure to clear a value is not logged; only a failure to set non-empty text is.
    if (!set && !text.empty())
        LogError("qzdcom::HttpClient::Connect", failureFormat, Util::GetLastErrorText().c_str());
}

} // namespace

HttpClient::LookUpFn& HttpClient::LookUpHook()
{
    static LookUpFn hook = nullptr;
    return hook;
}

HttpClient::SessionTextFn& HttpClient::SessionTextHook()
{
    static SessionTextFn hook = nullptr;
    return hook;
}

HttpClient::HttpClient(hlvmodvaride::UniqueProxyContext proxyContext) : m_proxyContext(std::move(proxyContext))
{
    ObjLeak::Created("HttpClient");
}

std::shared_ptr<HttpClient> HttpClient::NewInstance()
{
    constexpr char kTag[] = "qzdcom::HttpClient::NewInstance";
    std::wstring folder;
    // Local app data is handed to DezAzaDuz_InitializeW as its folder; without it no client is
    // made.
    if (!Path::GetFolder(Path::FOLDER_LOCAL_APP_DATA, true, &folder).IsSuccess()) {
        LogError(kTag, L"GetUserAppDataDir failed\n");
        return nullptr;
    }
    const std::wstring userAgent = Util::GetUserAgent();
    hlvmodvaride::UniqueProxyContext context(
        DezAzaDuz_InitializeW(userAgent.c_str(), folder.c_str(), nullptr, nullptr, nullptr));
    if (!context.valid()) {
        LogError(kTag, L"DezAzaDuz_InitializeW failed\n");
        return nullptr;
    }
    SharedSession& shared = Shared();
    std::lock_guard<std::mutex> hold(shared.lock);
    // Only the first client opens the session, with no proxy of its own; each Connect sets the
    // proxy on it later.
    if (shared.count == 0) {
        shared.handle.reset(WinHttpOpen(userAgent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
            WINHTTP_NO_PROXY_BYPASS, 0));
        if (!shared.handle.valid()) {
            LogError(kTag, L"WinHttpOpen failed, error %ls\n", Util::GetLastErrorText().c_str());
            // Returning here leaves count unchanged, and the new proxy context goes with
            // `context`, so a later NewInstance tries the open again.
            return nullptr;
        }
    }
    ++shared.count;
    // The client takes over the proxy context; the session reference counted above is given back
    // by the destructor.
    return std::shared_ptr<HttpClient>(new HttpClient(std::move(context)));
}

HttpClient::~HttpClient()
{
    SharedSession& shared = Shared();
    {
        std::lock_guard<std::mutex> hold(shared.lock);
        // The last client to go closes the shared session under the same lock NewInstance takes,
        // so a concurrent NewInstance either sees a count above zero or opens a fresh handle.
        if (--shared.count == 0)
            shared.handle.reset();
    }
    ObjLeak::Deleted("HttpClient");
}

void* HttpClient::Session()
{
    return Shared().handle.get();
}

// The lookup runs automatic detection each time when the user's settings ask
// for it, which costs tens of milliseconds under Wine for every file of a
// package; one answer per origin therefore serves for a minute. Another
// host, as after a redirect, gets a lookup of its own.
HttpClient::ProxyAnswer HttpClient::LookUpProxy(const URL& url)
{
    constexpr char kTag[] = "qzdcom::HttpClient::Connect";
    const std::wstring origin = url.GetScheme() + L"://" + StringUtil::ToLower(url.GetHost()) + L":"
        + std::to_wstring(url.GetPort());
    {
        std::lock_guard<std::mutex> hold(m_cacheLock);
        const auto cached = m_proxyAnswers.find(origin);
        // GetTickCount64 is monotonic, so the difference is the milliseconds since the answer was
        // stored; an answer kProxyAnswerMs or older is looked up again.
        if (cached != m_proxyAnswers.end() && GetTickCount64() - cached->second.when < kProxyAnswerMs) {
            LogDebug(kTag, L"Proxy for %ls known: \"%ls\"\n", origin.c_str(), cached->second.proxy.c_str());
            return cached->second;
        }
    }
    const std::wstring text = url.ToString();
    LogDebug(kTag, L"Looking up proxy server\n");
    Timer::Start(kProxyTimer);
    ProxyAnswer answer;
    DezAzaDuzProxyInfo* info = nullptr;
    if (LookUpHook()) {
        answer.found = LookUpHook()(text, &answer);
        Timer::Stop(kProxyTimer);
    } else if (DezAzaDuz_GetProxyInfoForURLSyncW(m_proxyContext.get(), text.c_str(), &info) && info) {
        answer.found = true;
        if (info->type != DEZAZADUZ_PROXY_NONE) {
            // Example: an HTTP proxy on host proxy1 and port 8080 gives "http=proxy1:8080", the
            // form WinHTTP takes for a named proxy; every other non-none type is written as socks,
            // and %S formats the narrow strings.
            answer.proxy = StringUtil::Format(L"%S=%S:%d", info->type == DEZAZADUZ_PROXY_HTTP ? "http" : "socks",
                info->host ? info->host : "", info->port);
            LogDebug(kTag, L"Proxy is \"%ls\"\n", answer.proxy.c_str());
            answer.userName = StringUtil::Utf8ToWide(info->userName);
            answer.password = StringUtil::Utf8ToWide(info->password);
        } else {
            LogDebug(kTag, L"No proxy needed\n");
        }
        DezAzaDuz_ProxyInfo_Free(info);
        LogDebug(kTag, L"Proxy found after %ldms\n", static_cast<long>(Timer::Stop(kProxyTimer)));
    } else {
        Timer::Stop(kProxyTimer);
        LogWarning(kTag, L"Failed to find proxy for \"%ls\", defaulting to none\n", text.c_str());
    }
    // A failed lookup is stored too, with no proxy, so the same origin is not asked again until
    // that answer ages out.
    answer.when = GetTickCount64();
    // The lock is not held during the lookup itself, so two threads may look up one origin at
    // once; the later store wins.
    std::lock_guard<std::mutex> hold(m_cacheLock);
    m_proxyAnswers[origin] = answer;
    return answer;
}

std::shared_ptr<HttpConnection> HttpClient::Connect(const std::shared_ptr<URL>& url, Status* status)
{
    constexpr char kTag[] = "qzdcom::HttpClient::Connect";
    LogDebug(kTag, L"Connecting to \"%ls\"\n", url->ToString().c_str());
    ProxyAnswer answer = LookUpProxy(*url);
    WINHTTP_PROXY_INFO proxy = {WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr};
    if (!answer.proxy.empty()) {
        proxy.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
        // lpszProxy points into answer.proxy, so answer must outlive the WinHttpSetOption call
        // below.
        proxy.lpszProxy = &answer.proxy[0];
    }
    const std::wstring& userName = answer.userName;
    std::wstring& password = answer.password;

    // Proxy and credentials go on the shared session handle; a failure is only logged and the
    // connect goes on.
    if (!WinHttpSetOption(Shared().handle.get(), WINHTTP_OPTION_PROXY, &proxy, sizeof(proxy)))
        LogError(kTag, L"WinHttpSetOption(PROXY) failed, error %ls\n", Util::GetLastErrorText().c_str());
    SetSessionText(WINHTTP_OPTION_PROXY_USERNAME, userName, L"WinHttpSetOption(USERNAME) failed, error %ls\n");
    SetSessionText(WINHTTP_OPTION_PROXY_PASSWORD, password, L"WinHttpSetOption(PASSWORD) failed, error %ls\n");
    // Once the text has been passed on, this call's password characters are overwritten; an empty
    // password makes this a zero-length write.
    SecureZeroMemory(&password[0], password.size() * sizeof(wchar_t));

    hlvmodvaride::UniqueInternet handle(WinHttpConnect(Shared().handle.get(), url->GetHost().c_str(),
        static_cast<INTERNET_PORT>(url->GetPort()), 0));
    // On failure the status carries the Win32 error and the address built from scheme, host and
    // port, and no connection is returned.
    if (!handle.valid()) {
        *status = Status::WithError(SC_HTTP_CONNECT_ERROR, GetLastError(),
            HttpConnection::Address(url->IsSecure(), url->GetHost(), url->GetPort(), L""));
        LogError(kTag, L"WinHttpConnect failed: %ls\n", status->ToString().c_str());
        return nullptr;
    }
    *status = Status::Success();
    // The connection is given a raw pointer to this client along with the connect handle, so the
    // client must outlive it.
    return std::make_shared<HttpConnection>(this, std::move(handle), url->GetHost(), url->GetPort(), url->IsSecure());
}

} // namespace qzdcom
