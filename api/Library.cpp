/*
 * Keeps the library's process-wide state in one LibraryState that is never destroyed: the
 * initialisation count, default URL, proxy, timeouts, trace level, callbacks and CA file. The
 * exported setters write that state under settingsLock. currentSettings copies it into a Settings
 * for each request, then overlays the per-caller overrides made with ROZSessionSettings_new,
 * either those a session's transport captured or those current on the calling thread. libcurl,
 * libxml2 and the OpenSSL strings are set up by the first HLVAPIInitialize or ensureGlobalState,
 * and torn down when HLVAPICleanup brings the count back to zero. Every log line passes through
 * maskTrace before it reaches the log callback.
 */
#include "api/Library.h"

#include "api/Records.h"
#include "api/SessionTransport.h"
#include "api/TraceMask.h"

#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/uri.h>
#include <openssl/ssl.h>

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace razozev {

const char* const kDefaultServiceDomain = "dovuzor.com";

namespace {

// Size of the buffer logMessage formats into; a line keeps at most one byte less than this, and
// the last byte holds the NUL.
constexpr size_t kLogLineBytes = 2056;

// Shared by all threads; the setters, readers and currentSettings hold settingsLock while they
// touch these fields, and libraryLock is a separate lock handed out by libraryLock().
struct LibraryState {
    std::mutex settingsLock;
    // Counts the load itself plus each HLVAPIInitialize; the globals are torn down when
    // HLVAPICleanup brings it back to zero.
    int32_t initCount = 0;
    bool globalsUp = false;
    // -1 is kept until ROZSetTimeout stores something else, and it reaches requests unchanged
    // through globalSettings.
    int32_t connectTimeout = -1;
    int32_t totalTimeout = -1;
    int32_t traceLevel = 0;
    ROZLogCallback logCallback = nullptr;
    HLVSSLErrorCallback sslErrorCallback = nullptr;
    void* sslErrorUserData = nullptr;
    std::string scheme;
    std::string domain;
    int32_t port = 0;
    // Tells an unset CA file apart from a set one; globalSettings hands requests an empty path
    // while it is false.
    bool hasCaFile = false;
    std::string caFile;
    // The library's own heap copy from ROZProxyInfoPtr_copy; NULL when no proxy is set.
    ROZProxyInfo* proxy = nullptr;
    // Replaced proxy copies: callers may still hold the pointer that
    // ROZSetProxyInfo returned, so they live until the library unloads.
    std::vector<ROZProxyInfo*> retiredProxies;
    // Copied into each session transport when it is made, so a later change reaches only sessions
    // made afterwards.
    bool validateDefault = true;
    // Requested once per process and kept across clean-up, because setUpGlobals only asks for an
    // index while this is negative.
    int sslIndex = -1;
    std::mutex libraryLock;
};

LibraryState& state()
{
    // Allocated once and never deleted, so no static destructor runs on it and calls made late in
    // process exit still find it.
    static LibraryState* s = new LibraryState;
    return *s;
}

void setUpGlobals(LibraryState& s)
{
    // Repeated calls do nothing until tearDownGlobals resets the flag.
    if (s.globalsUp)
        return;
    curl_global_init(CURL_GLOBAL_ALL);
    xmlInitParser();
    // OpenSSL 3 locks for itself; the library's own init only loads strings.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    if (s.sslIndex < 0)
        s.sslIndex = SSL_CTX_get_ex_new_index(0, const_cast<char*>("SSLErrorInfo"), nullptr, nullptr, nullptr);
    s.globalsUp = true;
}

void tearDownGlobals(LibraryState& s)
{
    // The default URL is dropped even when the globals were never set up, so the next
    // initialisation starts without one.
    s.scheme.clear();
    s.domain.clear();
    s.port = 0;
    if (!s.globalsUp)
        return;
    curl_global_cleanup();
    // The HTML parser is private to the library, so no one else's parser
    // state ends here; the next initialisation starts it again.
    xmlCleanupParser();
    // OpenSSL's final clean-up is never called: it cannot be initialised
    // again in the same process, and a caller may initialise us again.
    s.globalsUp = false;
}

// The caller holds settingsLock. The proxy record becomes owned strings here, so a request's copy
// stays valid after ROZSetProxyInfo retires that record.
Settings globalSettings(LibraryState& s)
{
    Settings out;
    out.connectTimeout = s.connectTimeout;
    out.totalTimeout = s.totalTimeout;
    out.traceLevel = s.traceLevel;
    out.caFile = s.hasCaFile ? s.caFile : std::string();
    static_cast<ProxySettings&>(out) = proxySettingsOf(s.proxy);
    out.scheme = s.scheme;
    out.domain = s.domain;
    out.port = s.port;
    out.sslErrorCallback = s.sslErrorCallback;
    out.sslErrorUserData = s.sslErrorUserData;
    return out;
}

// Whose settings the sessions made on this thread take; the caller keeps the
// record alive while it is current.
thread_local ROZSessionSettings* tCurrentSettings = nullptr;

// Each part replaces the process-wide one only when its has-flag is set; an override made with a
// NULL proxy, for example, sets hasProxyChoice with hasProxy false, so those sessions use no proxy
// even when a process-wide one exists.
void overlay(const SessionOverrides& overrides, Settings* out)
{
    if (overrides.hasUrl) {
        out->scheme = overrides.scheme;
        out->domain = overrides.domain;
        out->port = overrides.port;
    }
    if (overrides.hasProxyChoice)
        static_cast<ProxySettings&>(*out) = overrides.proxy;
    if (overrides.hasCallback) {
        out->sslErrorCallback = overrides.sslErrorCallback;
        out->sslErrorUserData = overrides.sslErrorUserData;
    }
}

// The URL as ROZSetDefaultURL reads it; false when it has no scheme or host.
bool parseDefaultUrl(const char* url, std::string* scheme, std::string* domain, int32_t* port)
{
    // For a URL with a scheme, a host and port 8443 this yields those three; with no port, or one
    // that is not positive, port becomes 0.
    std::unique_ptr<xmlURI, decltype(&xmlFreeURI)> uri(xmlParseURI(url), xmlFreeURI);
    // A relative URL, or one whose scheme or host is empty, is refused and nothing is written to
    // the outputs.
    if (!uri || !uri->scheme || !uri->server || !*uri->scheme || !*uri->server)
        return false;
    *scheme = uri->scheme;
    *domain = uri->server;
    *port = uri->port > 0 ? uri->port : 0;
    return true;
}

}

}

// The overrides sit behind a shared pointer because ensureSessionTransport copies it into each
// transport made while these settings are current; those sessions keep the overrides alive after
// ROZSessionSettings_free deletes this record, and later setter calls still reach them.
struct ROZSessionSettings {
    std::shared_ptr<razozev::SessionOverrides> overrides = std::make_shared<razozev::SessionOverrides>();
};

namespace razozev {

ProxySettings proxySettingsOf(const ROZProxyInfo* proxy)
{
    ProxySettings out;
    if (!proxy || !proxy->host)
        return out;
    out.hasProxy = true;
    out.proxyType = proxy->type;
    out.proxyHost = proxy->host;
    out.proxyPort = proxy->port;
    out.hasProxyUser = proxy->username != nullptr;
    out.proxyUser = proxy->username ? proxy->username : "";
    out.proxyPassword = proxy->password ? proxy->password : "";
    out.hasNoProxy = proxy->noProxy != nullptr;
    out.noProxy = proxy->noProxy ? proxy->noProxy : "";
    return out;
}

std::shared_ptr<SessionOverrides> threadSessionOverrides()
{
    // NULL when the calling thread has no current settings; a returned pointer shares ownership
    // with the record.
    return tCurrentSettings ? tCurrentSettings->overrides : nullptr;
}

ROZSessionSettings* ROZSessionSettings_new()
{
    return new ROZSessionSettings;
}

void ROZSessionSettings_free(ROZSessionSettings* settings)
{
    // Only the calling thread's current pointer is reset; sessions that already captured the
    // overrides keep them through their shared pointer.
    if (tCurrentSettings == settings)
        tCurrentSettings = nullptr;
    delete settings;
}

int32_t ROZSessionSettings_setDefaultURL(ROZSessionSettings* settings, const char* url)
{
    if (!settings)
        return -1;
    std::string scheme, domain;
    int32_t port = 0;
    // A NULL url passes this test and still sets hasUrl with an empty scheme and domain, so
    // overlay replaces the process-wide URL with empty parts rather than keeping it. An unparsable
    // url returns -1 and changes nothing.
    if (url && !parseDefaultUrl(url, &scheme, &domain, &port))
        return -1;
    SessionOverrides& o = *settings->overrides;
    CriticalSectionLock hold(&o.lock);
    o.hasUrl = true;
    o.scheme = scheme;
    o.domain = domain;
    o.port = port;
    return 0;
}

int32_t ROZSessionSettings_setProxyInfo(ROZSessionSettings* settings, const ROZProxyInfo* proxy)
{
    if (!settings)
        return -1;
    // A NULL proxy, or one without a host, still counts as a choice: hasProxy stays false, so
    // these sessions run without a proxy whatever the process-wide one is.
    ProxySettings chosen = proxySettingsOf(proxy);
    SessionOverrides& o = *settings->overrides;
    CriticalSectionLock hold(&o.lock);
    o.hasProxyChoice = true;
    o.proxy = std::move(chosen);
    return 0;
}

int32_t ROZSessionSettings_setSSLErrorCB(ROZSessionSettings* settings, HLVSSLErrorCallback callback, void* userData)
{
    if (!settings)
        return -1;
    SessionOverrides& o = *settings->overrides;
    CriticalSectionLock hold(&o.lock);
    o.hasCallback = true;
    o.sslErrorCallback = callback;
    o.sslErrorUserData = userData;
    return 0;
}

ROZSessionSettings* ROZUseSessionSettings(ROZSessionSettings* settings)
{
    // Returns the settings that were current before, so the caller can restore them; passing NULL
    // makes none current.
    ROZSessionSettings* previous = tCurrentSettings;
    tCurrentSettings = settings;
    return previous;
}

Settings currentSettings(const SessionTransport* transport)
{
    Settings out;
    {
        auto& s = state();
        std::lock_guard<std::mutex> hold(s.settingsLock);
        // The process-wide lock is released before the overrides' own lock is taken, so the two
        // are never held together.
        out = globalSettings(s);
    }
    // A transport's overrides were captured when its session got the transport; without a
    // transport, the thread's current settings apply.
    std::shared_ptr<SessionOverrides> overrides =
        transport ? transport->overrides : threadSessionOverrides();
    if (overrides) {
        CriticalSectionLock hold(&overrides->lock);
        overlay(*overrides, &out);
    }
    return out;
}

int32_t traceLevel()
{
    auto& s = state();
    std::lock_guard<std::mutex> hold(s.settingsLock);
    return s.traceLevel;
}

bool validateSignaturesDefault()
{
    auto& s = state();
    std::lock_guard<std::mutex> hold(s.settingsLock);
    return s.validateDefault;
}

int32_t HLVAPIInitialize()
{
    auto& s = state();
    std::lock_guard<std::mutex> hold(s.settingsLock);
    // The first call after load returns 2, since onProcessAttach already counted the load as one.
    ++s.initCount;
    setUpGlobals(s);
    return s.initCount;
}

int32_t HLVAPICleanup()
{
    auto& s = state();
    std::lock_guard<std::mutex> hold(s.settingsLock);
    // Calls past zero change nothing and return the count as it is.
    if (s.initCount <= 0)
        return s.initCount;
    // For example: load (1), Initialize (2), Cleanup (1), then Cleanup (0) tears down libcurl and
    // libxml2 and drops the default URL.
    if (--s.initCount == 0)
        tearDownGlobals(s);
    return s.initCount;
}

void ensureGlobalState()
{
    auto& s = state();
    std::lock_guard<std::mutex> hold(s.settingsLock);
    // Sets up without raising the count; globals set up this way are still torn down when
    // HLVAPICleanup brings the count to zero.
    setUpGlobals(s);
}

void onProcessAttach() noexcept
{
    // No lock: no other thread can be in the library before its load ends,
    // and one waiting here for a thread that waits for the loader would hang.
    ++state().initCount;
}

int32_t ROZSetTimeout(int32_t connectTimeout, int32_t totalTimeout)
{
    auto& s = state();
    std::lock_guard<std::mutex> hold(s.settingsLock);
    // Both values are stored as given, with no range check; requests read them through
    // currentSettings.
    s.connectTimeout = connectTimeout;
    s.totalTimeout = totalTimeout;
    return 0;
}

int32_t ROZSetVerbose(int32_t level)
{
    auto& s = state();
    std::lock_guard<std::mutex> hold(s.settingsLock);
    // Any level of 1 or more stores 2 and anything lower stores 0, so level 1 and level 5 give the
    // same tracing.
    s.traceLevel = level >= 1 ? 2 : 0;
    return 0;
}

int32_t ROZSetLogCB(ROZLogCallback callback)
{
    auto& s = state();
    std::lock_guard<std::mutex> hold(s.settingsLock);
    s.logCallback = callback;
    return 0;
}

void ROZSetSSLErrorCB(HLVSSLErrorCallback callback, void* userData)
{
    auto& s = state();
    std::lock_guard<std::mutex> hold(s.settingsLock);
    s.sslErrorCallback = callback;
    s.sslErrorUserData = userData;
}

ROZProxyInfo* ROZSetProxyInfo(const ROZProxyInfo* proxy)
{
    // Copied before the lock is taken. A NULL proxy, or one without a host, gives a NULL copy,
    // which clears the process-wide proxy.
    ROZProxyInfo* copy = razozev::ROZProxyInfoPtr_copy(proxy);
    auto& s = state();
    std::lock_guard<std::mutex> hold(s.settingsLock);
    if (s.proxy)
        s.retiredProxies.push_back(s.proxy);
    s.proxy = copy;
    // The returned pointer is the library's own copy, not the caller's record.
    return copy;
}

void ROZValidateAPISignatures(ROZBool flag)
{
    auto& s = state();
    std::lock_guard<std::mutex> hold(s.settingsLock);
    s.validateDefault = flag != 0;
}

int32_t ROZSetDefaultURL(const char* url)
{
    auto& s = state();
    // NULL drops the URL set here, and the lock is held only for the reset.
    if (!url) {
        std::lock_guard<std::mutex> hold(s.settingsLock);
        s.scheme.clear();
        s.domain.clear();
        s.port = 0;
        return 0;
    }
    std::string scheme, domain;
    int32_t port = 0;
    // Parsed outside the lock; a URL that fails to parse returns -1 and leaves the previous
    // default in place.
    if (!parseDefaultUrl(url, &scheme, &domain, &port))
        return -1;
    std::lock_guard<std::mutex> hold(s.settingsLock);
    s.scheme = scheme;
    s.domain = domain;
    s.port = port;
    return 0;
}

int32_t ROZSetCACertFile(const char* path)
{
    auto& s = state();
    {
        std::lock_guard<std::mutex> hold(s.settingsLock);
        // The old path is dropped first, so a path that cannot be opened leaves no CA file set at
        // all, not the previous one.
        s.hasCaFile = false;
        s.caFile.clear();
    }
    if (!path)
        return 0;
    // The file is opened only to check that it can be read; requests receive the path through
    // globalSettings, not its contents.
    FILE* file = std::fopen(path, "rb");
    if (!file)
        return -1;
    std::fclose(file);
    std::lock_guard<std::mutex> hold(s.settingsLock);
    s.hasCaFile = true;
    s.caFile = path;
    return 0;
}

const char* ROZGetAPIVersion()
{
    static const char kVersion[] = "1.0.0";
    return kVersion;
}

void ROZFree(void* p)
{
    std::free(p);
}

char* ROZCopyString(const char* text)
{
    // NULL gives NULL; any other text is copied, with its NUL, into memory released by ROZFree.
    return text ? copyText(text, std::strlen(text)) : nullptr;
}

int64_t ROZGetMilliTime()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks;
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    // 100 ns ticks since 1601 to whole milliseconds since 1970.
    return static_cast<int64_t>((ticks.QuadPart - 116444736000000000ULL) / 10000ULL);
}

std::mutex& libraryLock()
{
    return state().libraryLock;
}

int sslErrorInfoIndex()
{
    // Makes sure the index has been requested even when no HLVAPIInitialize has run yet.
    ensureGlobalState();
    return state().sslIndex;
}

void logMessage(const char* format, ...)
{
    if (!format)
        return;
    ROZLogCallback callback;
    {
        auto& s = state();
        std::lock_guard<std::mutex> hold(s.settingsLock);
        // The callback is copied under the lock and called after the lock is released, so a
        // callback that calls ROZSetLogCB or another setter does not block on settingsLock.
        callback = s.logCallback;
    }
    if (!callback)
        return;
    char line[kLogLineBytes] = {};
    va_list args;
    va_start(args, format);
    // vsnprintf cuts longer output to 2055 characters plus the NUL.
    std::vsnprintf(line, kLogLineBytes, format, args);
    va_end(args);
    // A line that cannot be masked is dropped, never shown as it stands;
    // this also runs inside the exports' exception guards, so it throws nothing.
    try {
        std::string masked = maskTrace(line, std::strlen(line));
        // Masking can lengthen the line, so it is cut again to the same limit.
        if (masked.size() > kLogLineBytes - 1)
            masked.resize(kLogLineBytes - 1);
        callback(masked.c_str());
    } catch (...) {
    }
}

void logRaw(const char* text)
{
    ROZLogCallback callback;
    {
        auto& s = state();
        std::lock_guard<std::mutex> hold(s.settingsLock);
        callback = s.logCallback;
    }
    if (!callback || !text)
        return;
    try {
        // Unlike logMessage, the text is masked but not cut to any length, and a NULL text is
        // dropped.
        callback(maskTrace(text, std::strlen(text)).c_str());
    } catch (...) {
    }
}

char* copyText(const char* text, size_t length)
{
    // calloc zero-fills, so the byte after the copy is already the NUL. A length of 0 gives an
    // empty string, and NULL comes back only when allocation fails.
    char* copy = static_cast<char*>(std::calloc(length + 1, 1));
    if (copy && length)
        std::memcpy(copy, text, length);
    return copy;
}

char* copyText(const std::string& text)
{
    return copyText(text.data(), text.size());
}

void replaceText(char** field, const char* text)
{
    // The copy is made before the old text is freed, so passing the field's own text as `text`
    // still works.
    char* copy = ROZCopyString(text);
    std::free(*field);
    *field = copy;
}

void freeText(char** field)
{
    // The field is set to NULL, so a second free or clear of it does nothing.
    std::free(*field);
    *field = nullptr;
}

}
