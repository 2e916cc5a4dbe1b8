#pragma once

#include "common/Status.h"
#include "common/URL.h"
#include "modvaride/HttpDownloadReceiver.h"
#include "modvaride/HttpHeaders.h"
#include "modvaride/ModuleHandles.h"

#include <windows.h>
#include <winhttp.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

namespace qzdcom {

class HttpClient;

// The result of a download: the status and, when the body was read, the
// response's content type in lower case.
struct HttpResult {
    Status status;
    std::wstring contentType;
};

// One WinHTTP connection to a host and port, made by HttpClient::Connect.
// Requests run synchronously on the calling thread; one request at a time.
class HttpConnection {
public:
    HttpConnection(HttpClient* client, hlvmodvaride::UniqueInternet handle, const std::wstring& host, int port,
        bool secure);
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;
    virtual ~HttpConnection();

    // Sends a GET (or a POST of the body) and reads the response headers.
    // On success *request holds the open request. WinHTTP follows no redirect by itself and checks
    // the server's certificate in the system's normal way.
    Status CreateRequest(const std::wstring& path, const HttpHeaders& requestHeaders, const void* body,
        DWORD length, hlvmodvaride::UniqueInternet* request, HttpHeaders* responseHeaders);

    // GETs the path and streams a 2xx body into the receiver in chunks of at
    // most kChunkBytes. Follows at most kMaxRedirects redirects itself: the
    // session token, cookies and the x-xsrf-token go only to the origin that
    // was asked, and an https download never continues over http.
    HttpResult Download(const std::wstring& path, HttpDownloadReceiver* receiver, const HttpHeaders& requestHeaders,
        int64_t expectedLength, int redirect = 0);
    HttpResult Download(const std::wstring& path, std::ostream* stream, const HttpHeaders& requestHeaders,
        int64_t expectedLength);

    // Reads the raw response headers of the request into *headers; false
    // when their size could not be learned.
    static bool ReadHeadersFromResponse(HINTERNET request, HttpHeaders* headers);
    static bool AddRequestHeaders(HINTERNET request, const HttpHeaders& headers);

    // The path and, when there is one, "?" and the query.
    static std::wstring RequestPath(const URL& url);
    // What a status names for a request: scheme, host, the port when it is
    // not the scheme's own, and the path without its query.
    static std::wstring Address(bool secure, const std::wstring& host, int port, const std::wstring& path);

    std::wstring GetHost() const { return m_host; }
    int GetPort() const { return m_port; }
    bool IsSecure() const { return m_secure; }

    static constexpr DWORD kChunkBytes = 51200;
    static constexpr int kMaxRedirects = 10;

private:
    HttpResult FollowRedirect(const HttpHeaders& requestHeaders, const HttpHeaders& responseHeaders,
        HttpDownloadReceiver* receiver, int64_t expectedLength, int redirect);
    std::wstring AddressOf(const std::wstring& path) const { return Address(m_secure, m_host, m_port, path); }
    Status ReadBody(HINTERNET request, const std::wstring& path, const HttpHeaders& responseHeaders,
        HttpDownloadReceiver* receiver);

    HttpClient* m_client;
    hlvmodvaride::UniqueInternet m_handle;
    std::wstring m_host;
    int m_port;
    bool m_secure;
};

} // namespace qzdcom
