#pragma once

#include "common/StringUtil.h"
#include "common/UniqueResource.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <windows.h>
#include <winhttp.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// Scripting of the local reference server (common/testing/server) from a test
// under Wine. The server runs as a CTest fixture; the test finds it through
// the endpoint file named by the environment variable DOVUZOR_REFERENCE_SERVER
// and talks to its plain-HTTP control port over WinHTTP. Test executables
// using this link qzdcom, dep::jsoncpp and winhttp.
namespace qzdcom::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct WinHttpTraits {
    using Type = HINTERNET;
    static Type Invalid() noexcept { return nullptr; }
    static bool IsValid(Type value) noexcept { return value != nullptr; }
    static void Close(Type value) noexcept { WinHttpCloseHandle(value); }
};
using UniqueInternet = UniqueResource<WinHttpTraits>;

inline bool EqualsAsciiIgnoreCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// Form and query decoding: "+" is a blank, "%xx" a byte.
inline std::string PercentDecode(const std::string& text)
{
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            result += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && isxdigit(static_cast<unsigned char>(text[i + 1]))
                   && isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            result += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            result += text[i];
        }
    }
    return result;
}

inline HeaderList ParseForm(const std::string& text)
{
    HeaderList fields;
    std::istringstream pieces(text);
    std::string piece;
    while (std::getline(pieces, piece, '&')) {
        if (piece.empty())
            continue;
        const size_t equals = piece.find('=');
        fields.emplace_back(PercentDecode(piece.substr(0, equals)),
            equals == std::string::npos ? std::string() : PercentDecode(piece.substr(equals + 1)));
    }
    return fields;
}

inline const std::string* FindValue(const HeaderList& list, const std::string& name, bool ignoreCase)
{
    for (const auto& entry : list) {
        if (ignoreCase ? EqualsAsciiIgnoreCase(entry.first, name) : entry.first == name)
            return &entry.second;
    }
    return nullptr;
}

// A Unix path as Wine shows it to Windows programs (drive Z: is the root);
// a path that is not a Unix one comes back unchanged.
inline std::string WinePath(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return path;
    std::string result = "Z:" + path;
    for (char& c : result) {
        if (c == '/')
            c = '\\';
    }
    return result;
}

// One request as the server recorded it. Names of headers compare without
// regard to case, names of query members and form fields exactly; a missing
// value reads as an empty text.
struct RecordedRequest {
    int seq = 0;
    std::string listener;
    std::string scheme;
    std::string method;
    std::string target;  // path and query as sent
    std::string path;
    std::string query;   // as sent, still encoded
    HeaderList params;   // decoded query members in order
    HeaderList headers;  // in order, names as sent
    std::string body;
    int answerStatus = 0;  // 0 when the server dropped the connection
    bool scripted = false;

    bool HasHeader(const std::string& name) const { return FindValue(headers, name, true) != nullptr; }
    std::string Header(const std::string& name) const
    {
        const std::string* value = FindValue(headers, name, true);
        return value ? *value : std::string();
    }
    bool HasParam(const std::string& name) const { return FindValue(params, name, false) != nullptr; }
    std::string Param(const std::string& name) const
    {
        const std::string* value = FindValue(params, name, false);
        return value ? *value : std::string();
    }
    // The body read as form fields (application/x-www-form-urlencoded).
    HeaderList Form() const { return ParseForm(body); }
    std::string FormValue(const std::string& name) const
    {
        const HeaderList fields = Form();
        const std::string* value = FindValue(fields, name, false);
        return value ? *value : std::string();
    }
    // A cookie the client sent, from all its Cookie headers.
    std::string Cookie(const std::string& name) const
    {
        for (const auto& header : headers) {
            if (!EqualsAsciiIgnoreCase(header.first, "Cookie"))
                continue;
            std::istringstream pieces(header.second);
            std::string piece;
            while (std::getline(pieces, piece, ';')) {
                const size_t start = piece.find_first_not_of(' ');
                const size_t equals = piece.find('=');
                if (start != std::string::npos && equals != std::string::npos
                    && piece.substr(start, equals - start) == name)
                    return piece.substr(equals + 1);
            }
        }
        return std::string();
    }
    Json::Value BodyJson() const
    {
        Json::Value value;
        std::string errors;
        const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        if (!reader->parse(body.data(), body.data() + body.size(), &value, &errors))
            return Json::Value();
        return value;
    }
};

// One scripted answer. A request takes the first unused answer whose method
// and path (and listener and query members, when given) match; an answer
// serves once unless Times says otherwise. Unscripted requests get the
// server's default answers, the whole happy path of a sign-in.
class Answer {
public:
    // An empty method matches every method.
    Answer(const std::string& method, const std::string& path)
    {
        if (!method.empty())
            m_value["method"] = method;
        m_value["path"] = path;
    }
    static Answer ForPrefix(const std::string& method, const std::string& prefix)
    {
        Answer answer(method, std::string());
        answer.m_value.removeMember("path");
        answer.m_value["path_prefix"] = prefix;
        return answer;
    }

    Answer& OnListener(const std::string& listener) { return Set("listener", listener); }
    Answer& WithQuery(const std::string& name, const std::string& value)
    {
        m_value["query"][name] = value;
        return *this;
    }
    // 0 serves every matching request from now on.
    Answer& Times(int count) { return Set("times", count); }
    Answer& Status(int status) { return Set("status", status); }
    Answer& Body(const std::string& body) { return Set("body", body); }
    Answer& JsonBody(const Json::Value& body) { return Set("json", body); }
    Answer& Header(const std::string& name, const std::string& value)
    {
        Json::Value pair(Json::arrayValue);
        pair.append(name);
        pair.append(value);
        m_value["headers"].append(pair);
        return *this;
    }
    // A Location header, status 302 unless Status is given too.
    Answer& RedirectTo(const std::string& location) { return Set("redirect", location); }
    // Starts from what the server would have answered; the other settings override it.
    Answer& OverDefault() { return Set("default", true); }
    Answer& DelayMs(int milliseconds) { return Set("delay_ms", milliseconds); }
    // The connection is closed without any answer.
    Answer& DropConnection() { return Set("close", true); }
    // A Content-Signature over the body, made with the server's signing key.
    Answer& Signed(bool sign = true) { return Set("sign", sign); }
    Answer& SignatureAlgorithm(const std::string& algorithm) { return Set("algorithm", algorithm); }
    // Sent in place of the real signature (hexadecimal).
    Answer& Signature(const std::string& hex) { return Set("signature", hex); }
    // The whole Content-Signature value as given.
    Answer& SignatureHeader(const std::string& value) { return Set("signature_header", value); }
    // A page that submits a form of `inputs` fields (f0=v0&f1=v1...) to `action` by itself.
    Answer& SelfSubmittingForm(int inputs, const std::string& action)
    {
        Set("form_inputs", inputs);
        return Set("form_action", action);
    }

    const Json::Value& value() const { return m_value; }

private:
    Answer& Set(const char* name, const Json::Value& value)
    {
        m_value[name] = value;
        return *this;
    }

    Json::Value m_value{Json::objectValue};
};

struct HttpResult {
    bool completed = false;  // an answer came; else error holds the WinHTTP error
    DWORD error = 0;
    int status = 0;
    std::string rawHeaders;  // the answer's header block as WinHTTP gives it
    std::string body;
};

struct HttpOptions {
    HeaderList headers;
    std::string body;
    bool followRedirects = false;
    // Accepts any server certificate; the test CA is not in Wine's store.
    bool ignoreCertificateErrors = false;
    DWORD timeoutMs = 30000;
};

// The handles of one WinHTTP request, without proxy, on the calling thread.
// After a failed step `error` holds the WinHTTP error.
class WinHttpRequest {
public:
    // Opens the session, connection and request for the URL and applies the options.
    bool Open(const std::string& method, const std::string& url, const HttpOptions& options)
    {
        const std::wstring wideUrl = StringUtil::Utf8ToWide(url);
        URL_COMPONENTS parts = {};
        parts.dwStructSize = sizeof(parts);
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
        m_session.reset(WinHttpOpen(L"dovuzor-tests", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
            WINHTTP_NO_PROXY_BYPASS, 0));
        if (!m_session.valid())
            return Failed();
        const int timeout = static_cast<int>(options.timeoutMs);
        WinHttpSetTimeouts(m_session.get(), timeout, timeout, timeout, timeout);
        m_connection.reset(WinHttpConnect(m_session.get(), host, parts.nPort, 0));
        if (!m_connection.valid())
            return Failed();
        const std::wstring target = std::wstring(path) + extra;
        const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
        m_request.reset(WinHttpOpenRequest(m_connection.get(), StringUtil::Utf8ToWide(method).c_str(), target.c_str(),
            nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
        if (!m_request.valid())
            return Failed();
        if (!options.followRedirects) {
            DWORD disable = WINHTTP_DISABLE_REDIRECTS;
            WinHttpSetOption(m_request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof(disable));
        }
        if (secure && options.ignoreCertificateErrors) {
            DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID
                | SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
            WinHttpSetOption(m_request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof(flags));
        }
        return true;
    }

    // Sends the options' headers and body and waits for the answer's headers.
    bool Send(const HttpOptions& options)
    {
        std::wstring headerBlock;
        for (const auto& header : options.headers)
            headerBlock += StringUtil::Utf8ToWide(header.first + ": " + header.second + "\r\n");
        const DWORD bodySize = static_cast<DWORD>(options.body.size());
        if (!WinHttpSendRequest(m_request.get(),
                headerBlock.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headerBlock.c_str(),
                headerBlock.empty() ? 0 : static_cast<DWORD>(-1),
                bodySize ? const_cast<char*>(options.body.data()) : WINHTTP_NO_REQUEST_DATA, bodySize, bodySize, 0)
            || !WinHttpReceiveResponse(m_request.get(), nullptr))
            return Failed();
        return true;
    }

    // Status, headers and the whole body of the answer received by Send.
    HttpResult Read()
    {
        HttpResult result;
        DWORD status = 0;
        DWORD size = sizeof(status);
        WinHttpQueryHeaders(m_request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
        result.status = static_cast<int>(status);
        size = 0;
        WinHttpQueryHeaders(m_request.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
            WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
        std::wstring raw(size / sizeof(wchar_t), L'\0');
        if (size > 0 && WinHttpQueryHeaders(m_request.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF,
                            WINHTTP_HEADER_NAME_BY_INDEX, &raw[0], &size, WINHTTP_NO_HEADER_INDEX)) {
            raw.resize(size / sizeof(wchar_t));
            result.rawHeaders = StringUtil::WideToUtf8(raw);
        }
        for (;;) {
            char buffer[8192];
            DWORD read = 0;
            if (!WinHttpReadData(m_request.get(), buffer, sizeof(buffer), &read)) {
                result.error = GetLastError();
                return result;
            }
            if (read == 0)
                break;
            result.body.append(buffer, read);
        }
        result.completed = true;
        return result;
    }

    HINTERNET handle() const { return m_request.get(); }
    DWORD error() const { return m_error; }

private:
    bool Failed()
    {
        m_error = GetLastError();
        return false;
    }

    UniqueInternet m_session;
    UniqueInternet m_connection;
    UniqueInternet m_request;
    DWORD m_error = 0;
};

// One whole exchange; `completed` is false when no answer came.
inline HttpResult HttpRequest(const std::string& method, const std::string& url, const HttpOptions& options = {})
{
    WinHttpRequest request;
    if (!request.Open(method, url, options) || !request.Send(options)) {
        HttpResult result;
        result.error = request.error();
        return result;
    }
    return request.Read();
}

// The server of this test run. Construction reads the endpoint file and
// resets the server (scripts, recorded requests and state), so each test
// that makes one starts from the default answers. Failures to reach the
// server are reported as test failures; the object is then not ready() and
// every call returns false or an empty value. Any thread; the calls block
// for one control exchange each.
class ReferenceServer {
public:
    static constexpr const char* kEndpointVariable = "DOVUZOR_REFERENCE_SERVER";

    ReferenceServer()
    {
        const char* endpointPath = std::getenv(kEndpointVariable);
        if (!endpointPath || !*endpointPath) {
            ADD_FAILURE() << kEndpointVariable << " is not set; run the test through CTest or start "
                          << "common/testing/server/reference_server.py and point it at endpoint.json";
            return;
        }
        std::string text;
        if (!ReadFileText(WinePath(endpointPath), &text)) {
            ADD_FAILURE() << "cannot read the reference server's endpoint file " << endpointPath;
            return;
        }
        if (!ParseJson(text, &m_endpoint) || !m_endpoint.isObject()) {
            ADD_FAILURE() << "the endpoint file " << endpointPath << " is not JSON";
            return;
        }
        m_ready = true;
        m_ready = Reset();
    }

    bool ready() const { return m_ready; }

    // "https://127.0.0.1:49152" for a listener: main, alt (127.0.0.2), ipv6
    // (absent without IPv6), plain (http), wronghost, selfsigned, privateca,
    // expired, and standard ("https://127.x.y.z" on port 443, for clients that
    // drop the port of a server URL; absent when the port cannot be bound).
    std::string Url(const std::string& listener = "main") const
    {
        return m_endpoint["listeners"][listener]["url"].asString();
    }
    std::string Url(const std::string& listener, const std::string& path) const { return Url(listener) + path; }
    bool HasListener(const std::string& listener) const { return m_endpoint["listeners"].isMember(listener); }
    std::string Host(const std::string& listener = "main") const
    {
        return m_endpoint["listeners"][listener]["host"].asString();
    }
    int Port(const std::string& listener = "main") const { return m_endpoint["listeners"][listener]["port"].asInt(); }
    // Windows paths of the files: "ca" (trusted by the main listeners'
    // certificate), "private_ca", "signing_cert" (what auth/cert answers).
    std::string File(const std::string& key) const { return WinePath(m_endpoint["files"][key].asString()); }
    // Windows path of a listener certificate: server, wrong-host, self-signed, private-ca, expired.
    std::string CertificateFile(const std::string& profile) const
    {
        return WinePath(m_endpoint["files"]["certificates"][profile].asString());
    }
    // The credentials the server accepts from the start: client_id,
    // client_secret, auth_code, activation_code, access_token, refresh_token, session_token.
    std::string Default(const std::string& key) const { return m_endpoint["defaults"][key].asString(); }

    bool Reset() { return Call("POST", "/control/reset", Json::Value(Json::objectValue), nullptr); }
    bool Script(const Answer& answer) { return Call("POST", "/control/answers", answer.value(), nullptr); }
    // Replaces the named members of the server's state (see reference_server.py and service.py).
    bool SetState(const Json::Value& changes) { return Call("POST", "/control/state", changes, nullptr); }
    Json::Value State()
    {
        Json::Value state;
        Call("GET", "/control/state", Json::Value(), &state);
        return state;
    }
    // New connections to the listener get the certificate of the given profile.
    bool UseCertificate(const std::string& listener, const std::string& profile)
    {
        Json::Value request;
        request["listener"] = listener;
        request["profile"] = profile;
        return Call("POST", "/control/certificate", request, nullptr);
    }
    // TLS handshakes that failed, as objects with "listener" and "error".
    Json::Value FailedConnections()
    {
        Json::Value answer;
        Call("GET", "/control/connections", Json::Value(), &answer);
        return answer["connections"];
    }

    std::vector<RecordedRequest> Requests()
    {
        std::vector<RecordedRequest> requests;
        Json::Value answer;
        if (!Call("GET", "/control/requests", Json::Value(), &answer))
            return requests;
        for (const auto& item : answer["requests"])
            requests.push_back(ToRequest(item));
        return requests;
    }
    std::vector<RecordedRequest> RequestsTo(const std::string& path)
    {
        std::vector<RecordedRequest> chosen;
        for (auto& request : Requests()) {
            if (request.path == path)
                chosen.push_back(std::move(request));
        }
        return chosen;
    }
    // Waits until at least `count` requests (to `path`, when given) were
    // recorded since the last reset; false on time-out.
    bool WaitForRequests(size_t count, DWORD timeoutMs, const std::string& path = std::string())
    {
        Json::Value request;
        request["count"] = static_cast<Json::UInt64>(count);
        request["timeout_ms"] = static_cast<Json::UInt>(timeoutMs);
        if (!path.empty())
            request["path"] = path;
        Json::Value answer;
        return Call("POST", "/control/wait", request, &answer, timeoutMs + 10000) && answer["ok"].asBool();
    }

private:
    static bool ReadFileText(const std::string& path, std::string* text)
    {
        UniqueHandle file(CreateFileW(StringUtil::Utf8ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid())
            return false;
        char buffer[4096];
        DWORD read = 0;
        while (ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0)
            text->append(buffer, read);
        return true;
    }

    static bool ParseJson(const std::string& text, Json::Value* value)
    {
        std::string errors;
        const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        return reader->parse(text.data(), text.data() + text.size(), value, &errors);
    }

    static HeaderList ToPairs(const Json::Value& list)
    {
        HeaderList pairs;
        for (const auto& pair : list)
            pairs.emplace_back(pair[0].asString(), pair[1].asString());
        return pairs;
    }

    static RecordedRequest ToRequest(const Json::Value& item)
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
        request.answerStatus = item["answer"]["status"].isInt() ? item["answer"]["status"].asInt() : 0;
        request.scripted = item["answer"]["scripted"].asBool();
        return request;
    }

    bool Call(const char* method, const std::string& path, const Json::Value& body, Json::Value* answer,
        DWORD timeoutMs = 30000)
    {
        if (!m_ready)
            return false;
        HttpOptions options;
        options.timeoutMs = timeoutMs;
        if (!body.isNull()) {
            Json::StreamWriterBuilder writer;
            writer["indentation"] = "";
            options.body = Json::writeString(writer, body);
            options.headers.emplace_back("Content-Type", "application/json");
        }
        const HttpResult result = HttpRequest(method, m_endpoint["control"].asString() + path, options);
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

    Json::Value m_endpoint;
    bool m_ready = false;
};

} // namespace qzdcom::testing
