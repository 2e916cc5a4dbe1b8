/*
 * Holds helpers for tests against an external reference HTTP server: small text utilities, a
 * synchronous WinHTTP client and a driver for the server's control API. HttpRequest runs
 * WinHttpRequest through Open, Send and Read in that order and stops at the first failure.
 * ReferenceServer reads the control URL from an endpoint JSON file named by an environment
 * variable and then calls Reset. Every control query goes through Call, which turns transport,
 * status and JSON failures into gtest failures and a false return.
 */
#include "common/testing/ReferenceServer.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

namespace qzdcom::testing {

bool EqualsAsciiIgnoreCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Only A to Z are folded, by adding 32 to reach a to z; other bytes, non-ASCII included,
        // compare as they are.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::string PercentDecode(const std::string& text)
{
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        // A '+' stands for a space, as in form encoding.
        if (text[i] == '+') {
            result += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && isxdigit(static_cast<unsigned char>(text[i + 1]))
                   && isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            // Two hex digits after '%' make one byte, so "a%2Fb" gives "a/b". A '%' without two
            // hex digits after it, as at the end of "100%", is copied as it is by the else branch.
            result += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            result += text[i];
        }
    }
    return result;
}

HeaderList ParseForm(const std::string& text)
{
    HeaderList fields;
    std::istringstream pieces(text);
    std::string piece;
    // Pieces are split on '&', and empty ones, as in "a=1&&b=2", are skipped.
    while (std::getline(pieces, piece, '&')) {
        if (piece.empty())
            continue;
        const size_t equals = piece.find('=');
        // A piece without '=' gives an empty value, and only the first '=' splits, so "k=a=b"
        // gives k and "a=b". Decoding happens after splitting, so an encoded "%26" does not split
        // a field.
        fields.emplace_back(PercentDecode(piece.substr(0, equals)),
            equals == std::string::npos ? std::string() : PercentDecode(piece.substr(equals + 1)));
    }
    return fields;
}

const std::string* FindValue(const HeaderList& list, const std::string& name, bool ignoreCase)
{
    // Returns a pointer into the list to the first match, or nullptr; the pointer is usable only
    // while the list is unchanged.
    for (const auto& entry : list) {
        if (ignoreCase ? EqualsAsciiIgnoreCase(entry.first, name) : entry.first == name)
            return &entry.second;
    }
    return nullptr;
}

std::string WinePath(const std::string& path)
{
    // Only absolute Unix paths are mapped; relative or already Windows-style paths come back
    // unchanged.
    if (path.empty() || path[0] != '/')
        return path;
    // Under Wine the Z: drive maps to the Unix root, so "/tmp/e.json" becomes "Z:\tmp\e.json".
    std::string result = "Z:" + path;
    for (char& c : result) {
        if (c == '/')
            c = '\\';
    }
    return result;
}

std::string RecordedRequest::Cookie(const std::string& name) const
{
    for (const auto& header : headers) {
        if (!EqualsAsciiIgnoreCase(header.first, "Cookie"))
            continue;
        std::istringstream pieces(header.second);
        std::string piece;
        // Each Cookie header is split on ';' and leading spaces are skipped. The first cookie with
        // exactly that name wins, and its value is everything after the first '='.
        while (std::getline(pieces, piece, ';')) {
            const size_t start = piece.find_first_not_of(' ');
            const size_t equals = piece.find('=');
            if (start != std::string::npos && equals != std::string::npos
                && piece.substr(start, equals - start) == name)
                return piece.substr(equals + 1);
        }
    }
    // An empty string comes back both when no cookie has the name and when its value is empty.
    return std::string();
}

Json::Value RecordedRequest::BodyJson() const
{
    Json::Value value;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    // A body that is not JSON gives a null value.
    if (!reader->parse(body.data(), body.data() + body.size(), &value, &errors))
        return Json::Value();
    return value;
}

bool WinHttpRequest::Open(const std::string& method, const std::string& url, const HttpOptions& options)
{
    const std::wstring wideUrl = StringUtil::Utf8ToWide(url);
    URL_COMPONENTS parts = {};
    parts.dwStructSize = sizeof(parts);
    // A URL whose host, path or query does not fit these fixed buffers makes WinHttpCrackUrl fail,
    // and Open fails with it.
    wchar_t host[256] = {};
    wchar_t path[2048] = {};
    wchar_t extra[2048] = {};
    parts.lpszHostName = host;
    parts.dwHostNameLength = ARRAYSIZE(host);
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = ARRAYSIZE(path);
    parts.lpszExtraInfo = extra;
    parts.dwExtraInfoLength = ARRAYSIZE(extra);
    if (!WinHttpCrackUrl(wideUrl.c_str(), 0, 0, &parts))
        return Failed();
    // No proxy is used, so requests go straight to the server whatever the prefix's proxy
    // settings.
    m_session.reset(WinHttpOpen(L"dovuzor-tests", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
        WINHTTP_NO_PROXY_BYPASS, 0));
    if (!m_session.valid())
        return Failed();
    const int timeout = static_cast<int>(options.timeoutMs);
    // One timeout covers name resolution, connect, send and receive alike.
    WinHttpSetTimeouts(m_session.get(), timeout, timeout, timeout, timeout);
    m_connection.reset(WinHttpConnect(m_session.get(), host, parts.nPort, 0));
    if (!m_connection.valid())
        return Failed();
    // Path and query are joined back into the request target, so "/a/b" and "?x=1" give
    // "/a/b?x=1".
    const std::wstring target = std::wstring(path) + extra;
    const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    m_request.reset(WinHttpOpenRequest(m_connection.get(), StringUtil::Utf8ToWide(method).c_str(), target.c_str(),
        nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
    if (!m_request.valid())
        return Failed();
    // Without this WinHTTP follows redirects itself, and the test would see only the final
    // response.
    if (!options.followRedirects) {
        DWORD disable = WINHTTP_DISABLE_REDIRECTS;
        WinHttpSetOption(m_request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof(disable));
    }
    // Certificate errors are ignored only when asked and only for HTTPS: unknown CA, invalid date,
    // name mismatch and wrong usage.
    if (secure && options.ignoreCertificateErrors) {
        DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID
            | SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
        WinHttpSetOption(m_request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof(flags));
    }
    return true;
}

bool WinHttpRequest::Send(const HttpOptions& options)
{
    std::wstring headerBlock;
    for (const auto& header : options.headers)
        headerBlock += StringUtil::Utf8ToWide(header.first + ": " + header.second + "\r\n");
    const DWORD bodySize = static_cast<DWORD>(options.body.size());
    // A length of -1 marks the header block as NUL-terminated. The whole body goes in this one
    // call, its size given both as the optional data length and as the total length.
    if (!WinHttpSendRequest(m_request.get(),
            headerBlock.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headerBlock.c_str(),
            headerBlock.empty() ? 0 : static_cast<DWORD>(-1),
            bodySize ? const_cast<char*>(options.body.data()) : WINHTTP_NO_REQUEST_DATA, bodySize, bodySize, 0)
        || !WinHttpReceiveResponse(m_request.get(), nullptr))
        return Failed();
    return true;
}

HttpResult WinHttpRequest::Read()
{
    HttpResult result;
    DWORD status = 0;
    DWORD size = sizeof(status);
    // The status is asked for as a number, so it lands directly in the DWORD; a failed query
    // leaves 0.
    WinHttpQueryHeaders(m_request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    result.status = static_cast<int>(status);
    size = 0;
    // This first query, given no buffer, only learns the byte size of the raw headers, and the
    // second one fills the buffer.
    WinHttpQueryHeaders(m_request.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
        WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
    std::wstring raw(size / sizeof(wchar_t), L'\0');
    if (size > 0 && WinHttpQueryHeaders(m_request.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF,
                        WINHTTP_HEADER_NAME_BY_INDEX, &raw[0], &size, WINHTTP_NO_HEADER_INDEX)) {
        // On success size holds the bytes written without the terminating NUL, so the string is
        // trimmed to that.
        raw.resize(size / sizeof(wchar_t));
        result.rawHeaders = StringUtil::WideToUtf8(raw);
    }
    for (;;) {
        char buffer[8192];
        DWORD read = 0;
        // A read error returns what was read so far, with completed still false.
        if (!WinHttpReadData(m_request.get(), buffer, sizeof(buffer), &read)) {
            result.error = GetLastError();
            return result;
        }
        // A zero-byte read marks the end of the body.
        if (read == 0)
            break;
        result.body.append(buffer, read);
    }
    result.completed = true;
    return result;
}

HttpResult HttpRequest(const std::string& method, const std::string& url, const HttpOptions& options)
{
    WinHttpRequest request;
    // When Open or Send fails, the result carries only the WinHTTP error, with completed false and
    // no status.
    if (!request.Open(method, url, options) || !request.Send(options)) {
        HttpResult result;
        result.error = request.error();
        return result;
    }
    return request.Read();
}

ReferenceServer::ReferenceServer()
{
    const char* endpointPath = std::getenv(kEndpointVariable);
    // Without an endpoint the object stays not ready, and every control call then returns false
    // without sending anything.
    if (!endpointPath || !*endpointPath) {
        ADD_FAILURE() << kEndpointVariable << " is not set; run the test through CTest or start "
                      << "common/testing/server/reference_server.py and point it at endpoint.json";
        return;
    }
    std::string text;
    // The variable may hold a Unix path, so it is mapped to the Z: drive first.
    if (!ReadFileText(WinePath(endpointPath), &text)) {
        ADD_FAILURE() << "cannot read the reference server's endpoint file " << endpointPath;
        return;
    }
    if (!ParseJson(text, &m_endpoint) || !m_endpoint.isObject()) {
        ADD_FAILURE() << "the endpoint file " << endpointPath << " is not JSON";
        return;
    }
    // Call refuses every request while m_ready is false, so the flag is set before Reset runs, and
    // readiness then ends up as Reset's result.
    m_ready = true;
    m_ready = Reset();
}

Json::Value ReferenceServer::State()
{
    Json::Value state;
    // When the call fails, the state stays a null value.
    Call("GET", "/control/state", Json::Value(), &state);
    return state;
}

bool ReferenceServer::UseCertificate(const std::string& listener, const std::string& profile)
{
    Json::Value request;
    request["listener"] = listener;
    request["profile"] = profile;
    return Call("POST", "/control/certificate", request, nullptr);
}

Json::Value ReferenceServer::FailedConnections()
{
    Json::Value answer;
    Call("GET", "/control/connections", Json::Value(), &answer);
    // Null when the call failed or the answer has no "connections" member.
    return answer["connections"];
}

std::vector<RecordedRequest> ReferenceServer::Requests()
{
    std::vector<RecordedRequest> requests;
    Json::Value answer;
    if (!Call("GET", "/control/requests", Json::Value(), &answer))
        return requests;
    for (const auto& item : answer["requests"])
        requests.push_back(ToRequest(item));
    return requests;
}

std::vector<RecordedRequest> ReferenceServer::RequestsTo(const std::string& path)
{
    std::vector<RecordedRequest> chosen;
    for (auto& request : Requests()) {
        // Matching is by exact, case-sensitive comparison with the recorded path.
        if (request.path == path)
            chosen.push_back(std::move(request));
    }
    return chosen;
}

bool ReferenceServer::WaitForRequests(size_t count, DWORD timeoutMs, const std::string& path)
{
    Json::Value request;
    request["count"] = static_cast<Json::UInt64>(count);
    request["timeout_ms"] = static_cast<Json::UInt>(timeoutMs);
    if (!path.empty())
        request["path"] = path;
    Json::Value answer;
    // The HTTP timeout is the wait's own plus 10 seconds, so the server can report that its wait
    // ran out before the client gives up; a 5000 ms wait allows 15000 ms. True only when the call
    // succeeded and the answer's "ok" is true.
    return Call("POST", "/control/wait", request, &answer, timeoutMs + 10000) && answer["ok"].asBool();
}

bool ReferenceServer::ReadFileText(const std::string& path, std::string* text)
{
    UniqueHandle file(CreateFileW(StringUtil::Utf8ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return false;
    char buffer[4096];
    DWORD read = 0;
    // Reads until end of file or a failed read, and returns true either way once the file opened.
    // The text is appended to, not replaced.
    while (ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0)
        text->append(buffer, read);
    return true;
}

bool ReferenceServer::ParseJson(const std::string& text, Json::Value* value)
{
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    return reader->parse(text.data(), text.data() + text.size(), value, &errors);
}

HeaderList ReferenceServer::ToPairs(const Json::Value& list)
{
    HeaderList pairs;
    for (const auto& pair : list)
        pairs.emplace_back(pair[0].asString(), pair[1].asString());
    return pairs;
}

RecordedRequest ReferenceServer::ToRequest(const Json::Value& item)
{
    RecordedRequest request;
    request.seq = item["seq"].asInt();
    request.listener = item["listener"].asString();
    request.scheme = item["scheme"].asString();
    request.method = item["method"].asString();
    request.target = item["target"].asString();
    request.path = item["path"].asString();
    request.query = item["query"].asString();
    request.params = ToPairs(item["params"]);
    request.headers = ToPairs(item["headers"]);
    request.body = item["body"].asString();
    // A missing or non-integer status gives 0.
    request.answerStatus = item["answer"]["status"].isInt() ? item["answer"]["status"].asInt() : 0;
    request.scripted = item["answer"]["scripted"].asBool();
    return request;
}

bool ReferenceServer::Call(const char* method, const std::string& path, const Json::Value& body, Json::Value* answer,
    DWORD timeoutMs)
{
    if (!m_ready)
        return false;
    HttpOptions options;
    options.timeoutMs = timeoutMs;
    // A null body means the request has no body and no Content-Type.
    if (!body.isNull()) {
        Json::StreamWriterBuilder writer;
        // An empty indentation writes compact JSON.
        writer["indentation"] = "";
        options.body = Json::writeString(writer, body);
        options.headers.emplace_back("Content-Type", "application/json");
    }
    // The endpoint's "control" member is the base URL, and the path is appended to it.
    const HttpResult result = HttpRequest(method, m_endpoint["control"].asString() + path, options);
    // Each failure is reported here as a test failure, so callers only need the boolean.
    if (!result.completed) {
        ADD_FAILURE() << "reference server control " << path << " failed: WinHTTP error " << result.error;
        return false;
    }
    if (result.status != 200) {
        ADD_FAILURE() << "reference server control " << path << " answered " << result.status << ": "
                      << result.body;
        return false;
    }
    if (answer && !ParseJson(result.body, answer)) {
        ADD_FAILURE() << "reference server control " << path << " answered no JSON: " << result.body;
        return false;
    }
    return true;
}

} // namespace qzdcom::testing
