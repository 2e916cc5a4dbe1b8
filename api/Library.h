#pragma once

#include "api/razozev-api-records.h"
#include "common/base/CriticalSection.h"

#include <memory>
#include <mutex>
#include <string>

// Process-wide state of the library: the initialisation count, the settings
// every request reads, logging and the small text helpers.
struct SessionTransport;

namespace razozev {

// The proxy as a request uses it (no proxy at all without hasProxy).
struct ProxySettings {
    bool hasProxy = false;
    int32_t proxyType = 0;
    std::string proxyHost;
    int32_t proxyPort = 0;
    bool hasProxyUser = false;
    std::string proxyUser;
    std::string proxyPassword;
    bool hasNoProxy = false;
    std::string noProxy;
};
// The proxy record ROZSetProxyInfo takes, as a request uses it.
ProxySettings proxySettingsOf(const ROZProxyInfo* proxy);

// What one caller's sessions use in place of the process-wide URL, proxy and
// certificate callback; each part counts only once it was set.
struct SessionOverrides {
    // Not a C++ runtime mutex: one per caller, and those keep memory.
    CriticalSection lock;
    bool hasUrl = false;
    std::string scheme;
    std::string domain;
    int32_t port = 0;
    bool hasProxyChoice = false;
    ProxySettings proxy;
    bool hasCallback = false;
    HLVSSLErrorCallback sslErrorCallback = nullptr;
    void* sslErrorUserData = nullptr;
};

// The settings as one request sees them, copied when the request begins so
// that a settings call made meanwhile cannot free what the request reads.
struct Settings : ProxySettings {
    int32_t connectTimeout = -1;
    int32_t totalTimeout = -1;
    int32_t traceLevel = 0;
    std::string caFile;
    std::string scheme;
    std::string domain;
    int32_t port = 0;
    HLVSSLErrorCallback sslErrorCallback = nullptr;
    void* sslErrorUserData = nullptr;
};

// The settings of a request: the process-wide ones, overlaid with what the
// session's own settings set (a session made without any takes those current
// on its thread when it was made, or none).
Settings currentSettings(const SessionTransport* transport = nullptr);
// The thread's current session settings (NULL when none), shared with the
// transport of a session made now.
std::shared_ptr<SessionOverrides> threadSessionOverrides();
int32_t traceLevel();
bool validateSignaturesDefault();

int32_t HLVAPIInitialize();
int32_t HLVAPICleanup();
// Sets up libcurl and libxml2 the first time a caller needs them; the load
// entry point only counts, since network libraries must not start under
// the loader lock.
void ensureGlobalState();
// DllMain's process attach: the load counts as one initialisation.
void onProcessAttach() noexcept;

int32_t ROZSetTimeout(int32_t connectTimeout, int32_t totalTimeout);
int32_t ROZSetVerbose(int32_t level);
int32_t ROZSetLogCB(ROZLogCallback callback);
void ROZSetSSLErrorCB(HLVSSLErrorCallback callback, void* userData);
ROZProxyInfo* ROZSetProxyInfo(const ROZProxyInfo* proxy);
void ROZValidateAPISignatures(ROZBool flag);
int32_t ROZSetDefaultURL(const char* url);
int32_t ROZSetCACertFile(const char* path);
const char* ROZGetAPIVersion();
ROZSessionSettings* ROZSessionSettings_new();
void ROZSessionSettings_free(ROZSessionSettings* settings);
int32_t ROZSessionSettings_setDefaultURL(ROZSessionSettings* settings, const char* url);
int32_t ROZSessionSettings_setProxyInfo(ROZSessionSettings* settings, const ROZProxyInfo* proxy);
int32_t ROZSessionSettings_setSSLErrorCB(ROZSessionSettings* settings, HLVSSLErrorCallback callback, void* userData);
ROZSessionSettings* ROZUseSessionSettings(ROZSessionSettings* settings);
void ROZFree(void* p);
char* ROZCopyString(const char* text);
int64_t ROZGetMilliTime();

// The built-in service domain, used until a caller sets its own.
extern const char* const kDefaultServiceDomain;

// Guards the creation of session transports.
std::mutex& libraryLock();
// The OpenSSL ex-data index that carries a request's certificate record.
int sslErrorInfoIndex();

// Formats one line (cut at 2055 characters) and hands it to the log
// callback; without a callback the line is dropped.
void logMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Hands text as it stands to the log callback (transfer trace).
void logRaw(const char* text);

// A heap copy of `length` bytes with a terminating NUL, freed with ROZFree.
char* copyText(const char* text, size_t length);
char* copyText(const std::string& text);
// Replaces an owned text field with a copy of `text` (NULL allowed).
void replaceText(char** field, const char* text);
void freeText(char** field);

}
