#pragma once

/*
 * Proxy discovery: which proxy, if any, the signed-in user's Internet
 * settings prescribe for a URL. A plain C interface: texts are UTF-8 (the
 * two "W" forms take UTF-16), results are heap records freed with the
 * library's own functions, failures are false results. Nothing is logged.
 */

#include <stdbool.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum DezAzaDuzProxyType {
    DEZAZADUZ_PROXY_NONE = 0,  /* direct connection */
    DEZAZADUZ_PROXY_HTTP = 1,
    DEZAZADUZ_PROXY_SOCKS = 2
} DezAzaDuzProxyType;

typedef struct DezAzaDuzProxyInfo {
    DezAzaDuzProxyType type;
    char* host;     /* null for a direct connection */
    int port;
    char* userName; /* never filled by a lookup */
    char* password; /* never filled by a lookup */
} DezAzaDuzProxyInfo;

typedef struct DezAzaDuzContext DezAzaDuzContext;
typedef struct DezAzaDuzRequest DezAzaDuzRequest;

/* The completion step of an asynchronous lookup; the host calls it once. */
typedef void (*DezAzaDuzCompletionStep)(DezAzaDuzRequest* request);
/* Hands the completion step to the host's own thread. kind is always 1 (run once, as soon as possible). */
typedef void (*DezAzaDuzScheduleCallback)(void* userData, int kind, DezAzaDuzCompletionStep step,
                                          DezAzaDuzRequest* request);
typedef void (*DezAzaDuzUnscheduleCallback)(void* userData, DezAzaDuzCompletionStep step,
                                            DezAzaDuzRequest* request);
/* The answer (null on failure) belongs to the callee. */
typedef void (*DezAzaDuzCompletionCallback)(bool success, DezAzaDuzProxyInfo* answer, void* data);

/* A new context, or null when a text is null or memory runs out. The work
 * folder receives the temporary copies of local configuration scripts. The
 * schedule callbacks may be null for synchronous use only. */
DezAzaDuzContext* DezAzaDuz_Initialize(const char* userAgent, const char* workFolder,
                                       DezAzaDuzScheduleCallback schedule,
                                       DezAzaDuzUnscheduleCallback unschedule, void* userData);
DezAzaDuzContext* DezAzaDuz_InitializeW(const wchar_t* userAgent, const wchar_t* workFolder,
                                        DezAzaDuzScheduleCallback schedule,
                                        DezAzaDuzUnscheduleCallback unschedule, void* userData);

/* Frees the context: false for null or while an asynchronous lookup is in
 * progress. A lookup that was abandoned after its time-out owns copies of
 * what it needs and may outlive the context. */
bool DezAzaDuz_Cleanup(DezAzaDuzContext* context);

/* How long a synchronous lookup waits for its worker (default 30 seconds);
 * after that it fails and the worker finishes and cleans up on its own. */
void DezAzaDuz_SetTimeout(DezAzaDuzContext* context, unsigned long timeoutMs);

/* Blocks until the answer or the time-out. On success *answer is a new
 * record for the caller; on failure it is left untouched. */
bool DezAzaDuz_GetProxyInfoForURLSync(DezAzaDuzContext* context, const char* url,
                                      DezAzaDuzProxyInfo** answer);
bool DezAzaDuz_GetProxyInfoForURLSyncW(DezAzaDuzContext* context, const wchar_t* url,
                                       DezAzaDuzProxyInfo** answer);

/* Starts a lookup whose answer arrives through the context's schedule
 * callback and then the completion callback. At most one per context.
 * True when started (or answered at once); *request may be passed to
 * DezAzaDuz_CancelRequest until the completion step has run. */
bool DezAzaDuz_GetProxyInfoForURL(DezAzaDuzContext* context, const char* url,
                                  DezAzaDuzCompletionCallback completion, void* completionData,
                                  DezAzaDuzRequest** request);

/* True when request is the context's lookup in progress; its completion
 * callback will then not be called (the completion step still runs). */
bool DezAzaDuz_CancelRequest(DezAzaDuzContext* context, DezAzaDuzRequest* request);

DezAzaDuzProxyInfo* DezAzaDuz_ProxyInfo_New(DezAzaDuzProxyType type, const char* host, int port,
                                            const char* userName, const char* password);
/* Replaces both texts with copies; false when the record is null or memory runs out (the record is then unchanged). */
bool DezAzaDuz_ProxyInfo_SetCredentials(DezAzaDuzProxyInfo* info, const char* userName,
                                        const char* password);
void DezAzaDuz_ProxyInfo_Free(DezAzaDuzProxyInfo* info);

/* Splits a URL. Each requested part is a new text freed with free();
 * absent parts come back null (and port 0). Out-parameters may be null and
 * are left untouched on failure. */
bool DezAzaDuz_ParseUrl(const char* url, char** scheme, char** host, int* port, char** path,
                        char** userName, char** password);

#ifdef __cplusplus
}
#endif
