#pragma once

#include "common/Status.h"
#include "common/URL.h"
#include "modvaride/ModuleHandles.h"

#include <windows.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace qzdcom {

class HttpConnection;

// The package downloads' HTTP client over WinHTTP. All clients of the process
// share one WinHTTP session, opened by the first and closed by the last; the
// proxy the latest Connect found applies to every later request of the
// process. Made and destroyed with the module object; Connect may be called
// from any thread, but two connects at once race for the session's proxy
// setting, as every request shares it.
class HttpClient {
public:
    // None when the user's data folder, the proxy lookup or the session
    // cannot be had (each logged).
    static std::shared_ptr<HttpClient> NewInstance();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;
    virtual ~HttpClient();

    // Finds the proxy for the URL, sets it on the session and connects to the
    // URL's host and port. Empty with SC_HTTP_CONNECT_ERROR in *status on
    // failure; a failed proxy lookup only leaves the request direct.
    std::shared_ptr<HttpConnection> Connect(const std::shared_ptr<URL>& url, Status* status);

    // The process-wide WinHTTP session handle (an HINTERNET).
    static void* Session();

    // How long one proxy answer serves further connects to the same origin.
    static constexpr ULONGLONG kProxyAnswerMs = 60000;

    // What the proxy lookup found for one origin.
    struct ProxyAnswer {
        bool found = false;
        std::wstring proxy;  // "http=host:port", empty for a direct connection
        std::wstring userName;
        std::wstring password;
        ULONGLONG when = 0;
    };

    // Seams for tests, not to be swapped while a client connects: the proxy
    // discovery library fills in no credentials, and Wine's WinHTTP refuses
    // the proxy credential options on a session, so neither end of the
    // credentials can be seen otherwise. LookUpHook, when set, answers in
    // place of the library (false: the lookup failed); SessionTextHook, when
    // set, takes the session's text options in place of WinHttpSetOption.
    using LookUpFn = bool (*)(const std::wstring& url, ProxyAnswer* answer);
    using SessionTextFn = bool (*)(DWORD option, const std::wstring& text);
    static LookUpFn& LookUpHook();
    static SessionTextFn& SessionTextHook();

private:

    explicit HttpClient(hlvmodvaride::UniqueProxyContext proxyContext);
    ProxyAnswer LookUpProxy(const URL& url);

    hlvmodvaride::UniqueProxyContext m_proxyContext;
    std::mutex m_cacheLock;
    std::map<std::wstring, ProxyAnswer> m_proxyAnswers;
};

} // namespace qzdcom
