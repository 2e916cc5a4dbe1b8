#pragma once

#include "api/TraceMask.h"
#include "api/razozev-api-records.h"

#include <string>

// The request engine: one HTTPS exchange with the server on a session's
// transfer handle, with its redirects and self-submitting sign-in forms,
// turned into a ROZResultCode and an optional response body.
namespace razozev {

enum RequestKind : uint32_t {
    RequestPlain = 0,
    RequestPostForm = 1,
    RequestPostJson = 2,
    RequestGet = 3,
    RequestPut = 4,
    RequestPutJson = 5,
    RequestHead = 6,
    RequestDelete = 7,
};

// Owned texts, each NULL or on the library's heap. `etag` goes out as
// If-None-Match; `credential` and `authScheme` make the Authorization line
// of a session without a session token.
struct ResponseHeaders {
    char* signature;
    char* algorithm;
    char* location;
    char* etag;
    char* credential;
    char* authScheme;
};
void clearResponseHeaders(ResponseHeaders* headers);

// Bounds of one request, so that a page that submits itself forever, or a
// redirect loop, cannot hold the session lock for good.
constexpr int kMaxRedirects = 20;
constexpr int kMaxFollowedForms = 10;

// A URL's scheme (in lower case), host and port (the scheme's own when the
// URL names none); all empty when the URL does not parse.
struct UrlEndpoint {
    std::string scheme;
    std::string host;
    int port = 0;
};
UrlEndpoint endpointOf(const std::string& url);
// Where a request may be carried on (a redirect, a sign-in form, the
// location of an added record): https, or http when it did not start on
// https.
bool schemeMayFollow(const UrlEndpoint& from, const UrlEndpoint& to);

// NULL without tenant or path, or when either holds a control character.
// Segments are escaped; the query is appended as it stands.
// The host comes from the session's settings (the thread's or process-wide
// ones without a session).
char* buildServiceUrl(const char* tenant, const char* path, const char* const* segments, const char* query);
char* buildServiceUrl(const ROZUserSession* session, const char* tenant, const char* path, const char* const* segments,
    const char* query);
// Appends name=value with "&" between fields; the returned text replaces
// `form`. A NULL name or value leaves the form as it is.
char* appendFormField(char* form, const char* name, const char* value, bool escape);
char* appendFormField(char* form, const char* name, int32_t value);
char* appendFormBool(char* form, const char* name, ROZBool value);

// Runs on the caller's thread and holds the session lock for the whole
// exchange. `outBody` gets the response body on success only.
ROZResultCode processRequest(ROZUserSession* session, const char* url, const char* body, const char* landingPath,
    uint32_t kind, char** outBody, ResponseHeaders* headers);
ROZResultCode processRequest_internal(ROZUserSession* session, const char* url, const char* body,
    const char* landingPath, uint32_t kind, char** outBody, ResponseHeaders* headers, const char* approvedCertificate);
// The same with the body as bytes, for answers that are not text (a DER
// certificate holds zero bytes). `outBody` is emptied at the start and
// filled on success only.
ROZResultCode processRequestBytes(ROZUserSession* session, const char* url, const char* body, const char* landingPath,
    uint32_t kind, std::string* outBody, ResponseHeaders* headers, const char* approvedCertificate = nullptr);

// False when `value` holds a control character, which in a header line
// could end the line and add lines of the sender's choosing. NULL is safe.
bool isHeaderSafe(const char* value);
// True when an answer's header line would put a control character into a
// value that later requests send (a cookie, an entity tag), or folds such a
// line onto the next. `lastHeader` carries the previous line's name.
bool headerLineInjects(const char* line, size_t length, std::string* lastHeader);

// A new copy of the session's last error text, "" when there is none.
char* ROZGetLastErrorMsg(ROZUserSession* session);

// Parses one response header line into `headers` (Content-Signature,
// Location, ETag).
void readResponseHeader(const char* line, size_t length, ResponseHeaders* headers);

}
