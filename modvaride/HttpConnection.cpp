/*
 * Sends synchronous WinHTTP requests over one connection handle and runs downloads, following
 * redirects by hand. Download calls CreateRequest to open, send and read the response headers; a
 * 301–399 code goes to FollowRedirect, any other non-2xx code becomes SC_HTTP_RESPONSE_CODE, and a
 * 2xx body is streamed by ReadBody into the caller's receiver. FollowRedirect checks the Location,
 * asks the owning HttpClient for a connection to the target and calls that connection's Download
 * with the count raised, trimming credential headers when the origin changes. Status texts name
 * the request through Address, which drops the query.
 */
#include "modvaride/HttpConnection.h"

#include "common/Log.h"
#include "common/ObjLeak.h"
#include "common/StringUtil.h"
#include "common/URL.h"
#include "common/Util.h"
#include "modvaride/HttpClient.h"

#include <stdexcept>
#include <vector>

namespace qzdcom {

namespace {

constexpr char kDownloadTag[] = "qzdcom::HttpConnection::Download";

// Both https, port 443, hosts "Files" and "files" match; the same host over http and https does
// not.
bool SameOrigin(const HttpConnection& from, const URL& to)
{
    return from.IsSecure() == to.IsSecure() && StringUtil::EqualsIgnoreCase(from.GetHost(), to.GetHost())
        && from.GetPort() == to.GetPort();
}

} // namespace

HttpConnection::HttpConnection(HttpClient* client, hlvmodvaride::UniqueInternet handle, const std::wstring& host,
    int port, bool secure)
    : m_client(client), m_handle(std::move(handle)), m_host(host), m_port(port), m_secure(secure)
{
    ObjLeak::Created("HttpConnection");
}

HttpConnection::~HttpConnection()
{
    ObjLeak::Deleted("HttpConnection");
}

// Path /a/b with query x=1 gives /a/b?x=1; an empty query adds no bare "?".
std::wstring HttpConnection::RequestPath(const URL& url)
{
    const std::wstring query = url.GetQueryString();
    return query.empty() ? url.GetPath() : url.GetPath() + L"?" + query;
}

// The port is appended only when it differs from URL::GetDefaultPort for the scheme. For path
// /f?sig=1 only /f is kept; without a "?", find gives npos and substr keeps the whole path.
std::wstring HttpConnection::Address(bool secure, const std::wstring& host, int port, const std::wstring& path)
{
    const wchar_t* scheme = secure ? L"https" : L"http";
    std::wstring text = std::wstring(scheme) + L"://" + host;
    if (port != URL::GetDefaultPort(scheme))
        text += L":" + std::to_wstring(port);
    // A query may carry a signature or a token; status texts reach balloons.
    return text + path.substr(0, path.find(L'?'));
}

Status HttpConnection::CreateRequest(const std::wstring& path, const HttpHeaders& requestHeaders, const void* body,
    DWORD length, hlvmodvaride::UniqueInternet* request, HttpHeaders* responseHeaders)
{
    constexpr char kTag[] = "qzdcom::HttpConnection::CreateRequest";
    // An invalid handle is a programming error, so it throws rather than returning a Status.
    if (!m_handle.valid())
        throw std::logic_error("Invalid HttpConnection!");
    // A non-null body alone selects POST.
    const wchar_t* verb = body ? L"POST" : L"GET";
    LogDebug(kTag, L"Creating %S %ls request for server=%ls, port=%d, path=%ls\n", m_secure ? "https" : "http", verb,
        m_host.c_str(), m_port, path.c_str());
    const wchar_t* acceptTypes[] = {L"*/*", nullptr};
    hlvmodvaride::UniqueInternet opened(WinHttpOpenRequest(m_handle.get(), verb, path.c_str(), nullptr,
        WINHTTP_NO_REFERER, acceptTypes, m_secure ? WINHTTP_FLAG_SECURE : 0));
    if (!opened.valid()) {
        const DWORD error = GetLastError();
        LogError(kTag, L"WinHttpOpenRequest failed, error %ld\n", static_cast<long>(error));
        // Only the two URL errors put the address in the status; any other open failure is
        // internal, with just the error code.
        if (error == ERROR_WINHTTP_INVALID_URL)
            return Status::WithError(SC_HTTP_INVALID_URL, error, AddressOf(path));
        if (error == ERROR_WINHTTP_UNRECOGNIZED_SCHEME)
            return Status::WithError(SC_HTTP_UNKNOWN_SCHEME, error, AddressOf(path));
        return Status(SC_HTTP_INTERNAL_ERROR, error);
    }
    LogDebug(kTag, L"Disabling automatic redirects in WinHTTP library\n");
    // WinHTTP's own cookie jar would also send the server's cookies to other
    // ports of the same host; the redirect code passes them on itself.
    DWORD disable = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
    // Redirects are off so that Download can check each hop's scheme and origin before any header
    // is sent again.
    WinHttpSetOption(opened.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof(disable));
    WinHttpSetOption(opened.get(), WINHTTP_OPTION_CLIENT_CERT_CONTEXT, WINHTTP_NO_CLIENT_CERT_CONTEXT, 0);
    AddRequestHeaders(opened.get(), requestHeaders);
    // The body is passed as both the optional data and the total length, so the whole request goes
    // out in this one call.
    if (!WinHttpSendRequest(opened.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, const_cast<void*>(body), length,
            length, 0)) {
        const DWORD error = GetLastError();
        LogError(kTag, L"WinHttpSendRequest failed, error %ld\n", static_cast<long>(error));
        return Status::WithError(SC_HTTP_DATA_WRITE_ERROR, error, AddressOf(path));
    }
    if (!WinHttpReceiveResponse(opened.get(), nullptr)) {
        const DWORD error = GetLastError();
        LogError(kTag, L"WinHttpReceiveResponse failed, error %ld\n", static_cast<long>(error));
        return Status::WithError(SC_HTTP_DATA_READ_ERROR, error, AddressOf(path));
    }
    // Headers are parsed into a local so *responseHeaders and *request change only on success; on
    // every failure return the holder closes the opened request.
    HttpHeaders received;
    if (!ReadHeadersFromResponse(opened.get(), &received)) {
        LogError(kTag, L"Failed to extract response headers\n");
        return Status(SC_HTTP_RESPONSE_HEADERS_ERROR);
    }
    *responseHeaders = received;
    *request = std::move(opened);
    return Status::Success();
}

bool HttpConnection::ReadHeadersFromResponse(HINTERNET request, HttpHeaders* headers)
{
    // This call passes no buffer, to learn the size in bytes; only ERROR_INSUFFICIENT_BUFFER is
    // the expected answer, and success or any other error returns false.
    DWORD size = 0;
    if (WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
            &size, WINHTTP_NO_HEADER_INDEX)
        || GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        LogError("qzdcom::HttpConnection::ReadHeadersFromResponse", L"WinHttpQueryHeaders failed, error %ls\n",
            Util::GetLastErrorText().c_str());
        return false;
    }
    // The size is in bytes; the buffer holds size/2 wide characters plus two zeroed ones, so the
    // block always ends in a terminator.
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 2, L'\0');
    if (WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS, WINHTTP_HEADER_NAME_BY_INDEX, buffer.data(), &size,
            WINHTTP_NO_HEADER_INDEX)) {
        // The raw block is NUL-separated lines; the walk stops at the reported end or at the first
        // empty line. A failing second query leaves *headers untouched and still returns true.
        const wchar_t* end = buffer.data() + size / sizeof(wchar_t);
        for (const wchar_t* line = buffer.data(); line < end && *line; line += wcslen(line) + 1)
            headers->AddResponseLine(line);
    }
    return true;
}

bool HttpConnection::AddRequestHeaders(HINTERNET request, const HttpHeaders& headers)
{
    for (size_t i = 0; i < headers.GetCount(); ++i) {
        const HttpHeaders::Entry entry = headers.GetEntry(i);
        // ADD|REPLACE replaces a header WinHTTP already holds under the lower-case name instead of
        // adding a second; the function always returns true.
        const std::wstring line = StringUtil::ToLower(entry.first) + L": " + entry.second;
        WinHttpAddRequestHeaders(request, line.c_str(), static_cast<DWORD>(line.size()),
            WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
    }
    return true;
}

HttpResult HttpConnection::Download(const std::wstring& path, HttpDownloadReceiver* receiver,
    const HttpHeaders& requestHeaders, int64_t expectedLength, int redirect)
{
    LogTrace(kDownloadTag, L"HTTP request (redirect #%d):\n", redirect);
    requestHeaders.LogAll(LOG_TRACE);
    HttpResult result{Status(SC_UNKNOWN_ERROR), L""};
    hlvmodvaride::UniqueInternet request;
    HttpHeaders responseHeaders;
    result.status = CreateRequest(path, requestHeaders, nullptr, 0, &request, &responseHeaders);
    if (!result.status.IsSuccess()) {
        LogError(kDownloadTag, L"CreateRequest failed, %ls\n", result.status.ToString().c_str());
        return result;
    }
    LogTrace(kDownloadTag, L"HTTP Response (redirect #%d):\n", redirect);
    responseHeaders.LogAll(LOG_TRACE);
    const int code = responseHeaders.GetStatusCode();
    // 302 redirects, 204 reads an empty body, while 300 and 1xx codes fall to the error branch
    // below.
    if (code >= 301 && code <= 399) {
        // Closing the request before recursing keeps a chain of redirects from holding every
        // earlier request open until the last finishes.
        request.reset();
        return FollowRedirect(requestHeaders, responseHeaders, receiver, expectedLength, redirect);
    }
    if (code < 200 || code > 299) {
        LogError(kDownloadTag, L"Invalid HTTP status code %d (%ls)\n", code, responseHeaders.GetStatusText().c_str());
        result.status = Status(SC_HTTP_RESPONSE_CODE, responseHeaders.GetStatusText(), std::to_wstring(code), L"", 0);
        return result;
    }
    result.status = ReadBody(request.get(), path, responseHeaders, receiver);
    if (result.status.IsSuccess())
        result.contentType = StringUtil::ToLower(responseHeaders.Get(L"content-type"));
    return result;
}

HttpResult HttpConnection::Download(const std::wstring& path, std::ostream* stream, const HttpHeaders& requestHeaders,
    int64_t expectedLength)
{
    StreamDownloadReceiver receiver(stream);
    return Download(path, &receiver, requestHeaders, expectedLength, 0);
}

Status HttpConnection::ReadBody(HINTERNET request, const std::wstring& path, const HttpHeaders& responseHeaders,
    HttpDownloadReceiver* receiver)
{
    std::vector<char> buffer(kChunkBytes);
    long long total = 0;
    long long sinceProgress = 0;
    Status status = Status::Success();
    for (;;) {
        // Asking for what is available first would cap each read at what
        // WinHTTP happens to hold (a few KB under Wine); a read of the whole
        // chunk waits for it, and a read of nothing is the end of the body.
        DWORD read = 0;
        if (!WinHttpReadData(request, buffer.data(), kChunkBytes, &read)) {
            const DWORD error = GetLastError();
            LogError(kDownloadTag, L"WinHttpReadData() failed: %ld\n", static_cast<long>(error));
            status = Status::WithError(SC_HTTP_DATA_READ_ERROR, error, AddressOf(path));
            break;
        }
        if (read == 0)
            break;
        // A refusal is reported as SC_FILE_WRITE_ERROR whichever receiver refused.
        if (!receiver->Receive(buffer.data(), read)) {
            status = Status(SC_FILE_WRITE_ERROR);
            break;
        }
        total += read;
        sinceProgress += read;
        // Reads of 51200 bytes log every time; reads of 8192 log at every seventh, at 57344 bytes.
        if (sinceProgress >= kChunkBytes) {
            LogTrace(kDownloadTag, L"Downloaded %ld Kb\n", static_cast<long>(total / 1024));
            sinceProgress = 0;
        }
    }
    LogTrace(kDownloadTag, L"Downloaded %ld Kb (done)\n", static_cast<long>(total / 1024));
    // A connection that closes early ends the body like its real end does;
    // only the length the server announced tells the two apart.
    if (status.IsSuccess() && responseHeaders.Has(L"content-length")
        && total != responseHeaders.GetContentLength()) {
        LogError(kDownloadTag, L"Body ended after %lld of %lld bytes\n", total, responseHeaders.GetContentLength());
        status = Status(SC_HTTP_DATA_READ_ERROR, L"body cut short", AddressOf(path), L"", 0);
    }
    return status;
}

HttpResult HttpConnection::FollowRedirect(const HttpHeaders& requestHeaders, const HttpHeaders& responseHeaders,
    HttpDownloadReceiver* receiver, int64_t expectedLength, int redirect)
{
    const std::wstring code = std::to_wstring(responseHeaders.GetStatusCode());
    // This default, the response code as argument, is what a missing or unparsable Location
    // returns.
    HttpResult result{Status::WithArgument(SC_HTTP_RESPONSE_CODE, code), L""};
    // The first call has redirect 0 and each hop adds one, so the call at 10 refuses: ten
    // redirects are followed and the eleventh fails as internal.
    if (redirect >= kMaxRedirects) {
        LogError(kDownloadTag, L"Redirect count exceeded the limit (%d)\n", kMaxRedirects);
        result.status = Status(SC_HTTP_INTERNAL_ERROR);
        return result;
    }
    const std::wstring location = responseHeaders.Get(L"location");
    if (location.empty()) {
        LogError(kDownloadTag, L"Redirect has no 'Location' header\n");
        return result;
    }
    const std::shared_ptr<URL> target = URL::NewInstance(location);
    if (!target) {
        LogError(kDownloadTag, L"Redirect has invalid 'Location' header %ls\n", location.c_str());
        return result;
    }
    // The status names the scheme and the location without its query.
    if (target->GetScheme() != L"http" && target->GetScheme() != L"https") {
        LogError(kDownloadTag, L"Redirect to unsupported scheme refused: %ls\n", location.c_str());
        result.status =
            Status(SC_HTTP_UNKNOWN_SCHEME, target->GetScheme(), location.substr(0, location.find(L'?')), L"", 0);
        return result;
    }
    // Dropping TLS in the middle of a chain would hand the file (and what
    // the server set) to anyone on the path.
    if (m_secure && !target->IsSecure()) {
        LogError(kDownloadTag, L"Redirect from https to http refused: %ls\n", location.c_str());
        result.status = Status(SC_HTTP_RESPONSE_CODE, L"Redirect from https to http refused", code, L"", 0);
        return result;
    }
    Status connected;
    // Each hop gets a new connection from the client even when the origin is unchanged; a failure
    // status is passed up as it is.
    const std::shared_ptr<HttpConnection> connection = m_client->Connect(target, &connected);
    if (!connection) {
        LogError(kDownloadTag, L"Redirect connection failed: %ls", connected.ToString().c_str());
        result.status = connected;
        return result;
    }
    HttpHeaders nextHeaders = requestHeaders;
    if (SameOrigin(*this, *target)) {
        const std::wstring xsrf = responseHeaders.Get(L"x-xsrf-token");
        if (!xsrf.empty())
            nextHeaders.Set(L"x-xsrf-token", xsrf);
        const std::wstring setCookie = responseHeaders.Get(L"set-cookie");
        // Only the text before the first ";", one name=value pair, goes in, ahead of cookies
        // already sent: "a=1" and set-cookie "b=2; Path=/" give cookie "b=2;a=1".
        if (!setCookie.empty())
            nextHeaders.Set(L"cookie", setCookie.substr(0, setCookie.find(L';')), true, L';');
    } else {
        // The session token and the session's cookies belong to the server
        // that was asked; another host (a storage front, a mirror) gets none.
        nextHeaders.Remove(L"authorization");
        nextHeaders.Remove(L"cookie");
        nextHeaders.Remove(L"x-xsrf-token");
    }
    LogDebug(kDownloadTag, L"Redirecting download to %ls\n", target->ToString().c_str());
    // The next connection's result, success or failure, comes back up the chain unchanged.
    return connection->Download(RequestPath(*target), receiver, nextHeaders, expectedLength, redirect + 1);
}

} // namespace qzdcom
