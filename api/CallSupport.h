#pragma once

#include "api/Library.h"
#include "api/Records.h"
#include "api/Request.h"

#include <cstdlib>
#include <memory>

// Pieces every REST call shares: its trace lines, owned heap texts and
// response headers, and the temporary session of calls that need no
// signed-in session.
namespace razozev {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using HeapText = std::unique_ptr<char, FreeDeleter>;

inline void traceStarted(const char* exportName)
{
    if (traceLevel() > 0)
        logMessage("%s: %s", exportName, "started");
}

inline void traceLine(const char* exportName, const char* text)
{
    if (traceLevel() > 0)
        logMessage("%s: %s", exportName, text);
}

inline ROZResultCode invalidParameters(const char* exportName)
{
    traceLine(exportName, "invalid parameters.");
    return -1;
}

class ScopedHeaders {
public:
    ScopedHeaders() = default;
    ~ScopedHeaders() { clearResponseHeaders(&m_headers); }
    ScopedHeaders(const ScopedHeaders&) = delete;
    ScopedHeaders& operator=(const ScopedHeaders&) = delete;
    ResponseHeaders* get() { return &m_headers; }
    ResponseHeaders* operator->() { return &m_headers; }

private:
    ResponseHeaders m_headers = {};
};

// Moves the answer's entity tag, or the one that was sent when the answer
// carried none, into the record's own field.
inline void takeEntityTag(char** field, ResponseHeaders* headers)
{
    freeText(field);
    *field = headers->etag;
    headers->etag = nullptr;
}

// One GET that sends `etag` as If-None-Match. On 0 the body is handed to
// `read` and the answer's entity tag (or the one sent) goes into `tag`.
template <typename Read>
ROZResultCode getTagged(ROZUserSession* session, const char* url, const char* path, const char* etag, char** tag,
    Read read)
{
    ScopedHeaders headers;
    headers->etag = ROZCopyString(etag);
    // The answer as it came: a large list is read from it without a copy.
    std::string body;
    const ROZResultCode result =
        processRequestBytes(session, url, nullptr, path, RequestGet, &body, headers.get(), nullptr);
    if (result == 0) {
        read(body.c_str());
        takeEntityTag(tag, headers.get());
    }
    return result;
}

// A session of one call: its own transport and handle (so no cookies from
// earlier calls), no session token and no signing key.
class TemporarySession {
public:
    explicit TemporarySession(const char* tenant)
    {
        ensureSessionTransport(&m_session);
        m_session.orgName = ROZCopyString(tenant);
    }
    ~TemporarySession() { ROZUserSession_clear(&m_session); }
    TemporarySession(const TemporarySession&) = delete;
    TemporarySession& operator=(const TemporarySession&) = delete;
    ROZUserSession* get() { return &m_session; }

private:
    ROZUserSession m_session = {};
};

}
