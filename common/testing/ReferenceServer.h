#pragma once

#include "common/StringUtil.h"
#include "common/base/UniqueInternet.h"
#include "common/base/UniqueResource.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <windows.h>
#include <winhttp.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

// Scripting of the local reference server (common/testing/server) from a test
// under Wine. The server runs as a CTest fixture; the test finds it through
// the endpoint file named by the environment variable DOVUZOR_REFERENCE_SERVER
// and talks to its plain-HTTP control port over WinHTTP. Compiled once into
// the dovuzor_testing library, which test programs link.
namespace qzdcom::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

bool EqualsAsciiIgnoreCase(const std::string& a, const std::string& b);

// Form and query decoding: "+" is a blank, "%xx" a byte.
std::string PercentDecode(const std::string& text);

HeaderList ParseForm(const std::string& text);

const std::string* FindValue(const HeaderList& list, const std::string& name, bool ignoreCase);

// A Unix path as Wine shows it to Windows programs (drive Z: is the root);
// a path that is not a Unix one comes back unchanged.
std::string WinePath(const std::string& path);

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
    std::string Cookie(const std::string& name) const;
    Json::Value BodyJson() const;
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
    // The first count matching requests get the default answer.
    Answer& Skip(int count) { return Set("skip", count); }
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
    // An interim answer (100 to 199) sent as soon as the request is read,
    // before the delay and the answer, or before the connection is dropped;
    // each call adds one, in order.
    Answer& Interim(int status)
    {
        m_value["interim"].append(status);
        return *this;
    }
    // The connection is closed without any answer.
    Answer& DropConnection() { return Set("close", true); }
    // The body in chunks (Transfer-Encoding: chunked).
    Answer& Chunked() { return Set("chunked", true); }
    // Only the first bytes of the body are sent, then the connection is
    // closed: short of its Content-Length, or a chunked stream without its end.
    Answer& CutAfter(int bytes) { return Set("cut_after", bytes); }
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
    bool Open(const std::string& method, const std::string& url, const HttpOptions& options);

    // Sends the options' headers and body and waits for the answer's headers.
    bool Send(const HttpOptions& options);

    // Status, headers and the whole body of the answer received by Send.
    HttpResult Read();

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
HttpResult HttpRequest(const std::string& method, const std::string& url, const HttpOptions& options = {});

// The server of this test run. Construction reads the endpoint file and
// resets the server (scripts, recorded requests and state), so each test
// that makes one starts from the default answers. Failures to reach the
// server are reported as test failures; the object is then not ready() and
// every call returns false or an empty value. Any thread; the calls block
// for one control exchange each.
class ReferenceServer {
public:
    static constexpr const char* kEndpointVariable = "DOVUZOR_REFERENCE_SERVER";

    ReferenceServer();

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
    Json::Value State();
    // Entitles a ready-made set of packages (server/catalogue.py):
    // {"name": "demo", "executable": WINDOWS_OR_UNIX_PATH} or {"name": "bulk", "count": N}.
    bool Catalogue(const Json::Value& request) { return Call("POST", "/control/catalogue", request, nullptr, 120000); }
    // New connections to the listener get the certificate of the given profile.
    bool UseCertificate(const std::string& listener, const std::string& profile);
    // TLS handshakes that failed, as objects with "listener" and "error".
    Json::Value FailedConnections();

    std::vector<RecordedRequest> Requests();
    std::vector<RecordedRequest> RequestsTo(const std::string& path);
    // Waits until at least `count` requests (to `path`, when given) were
    // recorded since the last reset; false on time-out.
    bool WaitForRequests(size_t count, DWORD timeoutMs, const std::string& path = std::string());

private:
    static bool ReadFileText(const std::string& path, std::string* text);
    static bool ParseJson(const std::string& text, Json::Value* value);
    static HeaderList ToPairs(const Json::Value& list);
    static RecordedRequest ToRequest(const Json::Value& item);
    bool Call(const char* method, const std::string& path, const Json::Value& body, Json::Value* answer,
        DWORD timeoutMs = 30000);

    Json::Value m_endpoint;
    bool m_ready = false;
};

} // namespace qzdcom::testing
