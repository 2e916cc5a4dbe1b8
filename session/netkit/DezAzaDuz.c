/* Contexts and lookups of the proxy discovery library. */

#include "session/netkit/DezAzaDuzInternal.h"

#include <winhttp.h>
#include <process.h>

#include <stdlib.h>
#include <string.h>

/* Starting value of each new context's timeoutMs. Each request copies the context's value when it
   is created, so DezAzaDuz_SetTimeout affects only later lookups. */
#define DEZAZADUZ_DEFAULT_TIMEOUT_MS 30000ul

/* inProgress names the single asynchronous lookup allowed at a time, and it is read and written
   only under lock. */
struct DezAzaDuzContext {
    char* userAgent;
    char* workFolder;
    DezAzaDuzScheduleCallback schedule;
    DezAzaDuzUnscheduleCallback unschedule;
    void* userData;
    DezAzaDuzRequest* inProgress;
    CRITICAL_SECTION lock;
    unsigned long timeoutMs;
};

/* A lookup owns copies of everything its worker reads, because a
 * synchronous caller that times out leaves the request (and possibly the
 * context) to the worker. The last of caller and worker to let go frees it. */
struct DezAzaDuzRequest {
    DezAzaDuzContext* context;
    volatile LONG references;
    /* Set by DezAzaDuz_CancelRequest. completion_step then skips the completion callback but still
       frees the request. */
    volatile LONG cancelled;
    volatile LONG done;
    /* May be set true with no result before answer_step; answer_step treats that as a direct
       connection and answers NONE. */
    bool success;
    bool synchronous;
    HANDLE doneEvent;
    char* url;
    char* host;
    char* userAgent;
    char* workFolder;
    DWORD timeoutMs;
    DezAzaDuzProxyInfo* result;
    DezAzaDuzCompletionCallback completion;
    void* completionData;
    /* Filled from the user's proxy settings; release_config frees its strings with GlobalFree. */
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config;
    char* scriptUrl;
};

/* The fields are zeroed after freeing, so the second call, which free_request makes after
   answer_step, finds nothing left to free. */
static void release_config(DezAzaDuzRequest* request)
{
    if (request->config.lpszAutoConfigUrl)
        GlobalFree(request->config.lpszAutoConfigUrl);
    if (request->config.lpszProxy)
        GlobalFree(request->config.lpszProxy);
    if (request->config.lpszProxyBypass)
        GlobalFree(request->config.lpszProxyBypass);
    memset(&request->config, 0, sizeof(request->config));
    free(request->scriptUrl);
    request->scriptUrl = NULL;
}

/* Frees regardless of the reference count. Callers use it directly only while no worker or
   scheduled step holds the request. */
static void free_request(DezAzaDuzRequest* request)
{
    release_config(request);
    if (request->doneEvent)
        CloseHandle(request->doneEvent);
    DezAzaDuz_ProxyInfo_Free(request->result);
    free(request->url);
    free(request->host);
    free(request->userAgent);
    free(request->workFolder);
    free(request);
}

/* Whichever of the waiting caller and the finishing side lets go second frees the request. */
static void release_request(DezAzaDuzRequest* request)
{
    if (InterlockedDecrement(&request->references) == 0)
        free_request(request);
}

/* host stays null here and is filled later by DezAzaDuz_ParseUrl. The event is manual-reset and
   starts unsignalled. Any failed copy or event frees the partial request and gives NULL. */
static DezAzaDuzRequest* new_request(DezAzaDuzContext* context, const char* url, bool synchronous)
{
    DezAzaDuzRequest* request = (DezAzaDuzRequest*)calloc(1, sizeof(*request));
    if (!request)
        return NULL;
    request->context = context;
    /* A synchronous request has two owners, the waiting caller and the side
     * that finishes it; an asynchronous one is freed by its completion step. */
    request->references = synchronous ? 2 : 1;
    request->synchronous = synchronous;
    request->timeoutMs = context->timeoutMs;
    request->url = dezazaduz_strdup(url);
    request->userAgent = dezazaduz_strdup(context->userAgent);
    request->workFolder = dezazaduz_strdup(context->workFolder);
    if (synchronous)
        request->doneEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (!request->url || !request->userAgent || !request->workFolder ||
        (synchronous && !request->doneEvent)) {
        free_request(request);
        return NULL;
    }
    return request;
}

/* Runs through the caller's schedule callback. It clears inProgress under lock before reading
   cancelled, so a cancel that returned true is always seen. */
static void completion_step(DezAzaDuzRequest* request)
{
    DezAzaDuzContext* context = request->context;
    EnterCriticalSection(&context->lock);
    context->unschedule(context->userData, completion_step, request);
    if (context->inProgress == request)
        context->inProgress = NULL;
    LeaveCriticalSection(&context->lock);
    /* This is an atomic read of the flag. The answer passes to the completion and result is
       cleared, so free_request does not free what the callback now holds. */
    if (!InterlockedCompareExchange(&request->cancelled, 0, 0) && request->completion) {
        DezAzaDuzProxyInfo* answer = request->result;
        request->result = NULL;
        request->completion(request->success, answer, request->completionData);
    }
    free_request(request);
}

/* The request's last access by the finishing side: the waiting thread may
 * free it as soon as it sees the flag. */
static void finish_request(DezAzaDuzRequest* request)
{
    /* The finishing side drops its own reference only after signalling, so the request outlives
       SetEvent even if the caller has already given up. */
    if (request->synchronous) {
        const HANDLE doneEvent = request->doneEvent;
        InterlockedExchange(&request->done, 1);
        SetEvent(doneEvent);
        release_request(request);
        return;
    }
    DezAzaDuzContext* context = request->context;
    InterlockedExchange(&request->done, 1);
    /* After schedule, the request belongs to completion_step and is not touched here again. */
    context->schedule(context->userData, 1, completion_step, request);
}

/* On failure, result stays null. A success whose info cannot be allocated becomes a failure. */
static void set_answer(DezAzaDuzRequest* request, bool success, DezAzaDuzProxyType type,
                       const char* host, int port)
{
    request->success = success;
    if (!success)
        return;
    request->result = DezAzaDuz_ProxyInfo_New(type, host, port, NULL, NULL);
    if (!request->result)
        request->success = false;
}

/* A bypass list that gives null on conversion counts as no match, so the manual proxy is used. */
static bool host_bypasses_manual_proxy(const DezAzaDuzRequest* request)
{
    char* bypass = dezazaduz_wide_to_utf8(request->config.lpszProxyBypass);
    const bool bypassed = bypass && dezazaduz_bypass_list_matches(bypass, request->host);
    free(bypass);
    return bypassed;
}

/* With no proxy text, the answer is chosen in this order: a direct answer already found; failure
   when no manual proxy is set; direct when the host is in the bypass list; otherwise the manual
   proxy string. E.g. auto-detection finding nothing, with a manual proxy set and the host not
   bypassed, parses the manual proxy against the URL. */
static void answer_step(DezAzaDuzRequest* request, const char* proxyText)
{
    char* manualProxy = NULL;
    if (!proxyText) {
        if (request->success) {
            set_answer(request, true, DEZAZADUZ_PROXY_NONE, NULL, 0);
        } else if (!request->config.lpszProxy) {
            set_answer(request, false, DEZAZADUZ_PROXY_NONE, NULL, 0);
        } else if (host_bypasses_manual_proxy(request)) {
            set_answer(request, true, DEZAZADUZ_PROXY_NONE, NULL, 0);
        } else {
            manualProxy = dezazaduz_wide_to_utf8(request->config.lpszProxy);
            proxyText = manualProxy;
            if (!proxyText)
                set_answer(request, false, DEZAZADUZ_PROXY_NONE, NULL, 0);
        }
    }
    if (proxyText) {
        DezAzaDuzProxyType type = DEZAZADUZ_PROXY_NONE;
        char* host = NULL;
        int port = 0;
        const bool ok = dezazaduz_answer_from_proxy_text(request->url, proxyText, &type, &host, &port);
        set_answer(request, ok, type, host, port);
        free(host);
    }
    free(manualProxy);
    /* Config is freed before finishing because finish_request is the request's last use on this
       side. */
    release_config(request);
    finish_request(request);
}

/* The session itself uses no proxy. The configured script URL is tried first, and DHCP and DNS
   auto-detection only if that found nothing. A named proxy yields text and an explicit no-proxy
   sets success. Anything else leaves both unset, so answer_step falls back to the manual settings. */
static void ask_winhttp(DezAzaDuzRequest* request, char** proxyText)
{
    wchar_t* userAgent = dezazaduz_utf8_to_wide(request->userAgent);
    wchar_t* url = dezazaduz_utf8_to_wide(request->url);
    HINTERNET session = userAgent && url
        ? WinHttpOpen(userAgent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                      WINHTTP_NO_PROXY_BYPASS, 0)
        : NULL;
    if (session) {
        WINHTTP_AUTOPROXY_OPTIONS options;
        memset(&options, 0, sizeof(options));
        options.fAutoLogonIfChallenged = TRUE;
        WINHTTP_PROXY_INFO info;
        memset(&info, 0, sizeof(info));
        BOOL found = FALSE;
        if (request->config.lpszAutoConfigUrl) {
            options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
            options.lpszAutoConfigUrl = request->config.lpszAutoConfigUrl;
            found = WinHttpGetProxyForUrl(session, url, &options, &info);
        }
        if (!found && request->config.fAutoDetect) {
            options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
            options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
            options.lpszAutoConfigUrl = NULL;
            found = WinHttpGetProxyForUrl(session, url, &options, &info);
        }
        WinHttpCloseHandle(session);
        if (found && info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && info.lpszProxy)
            *proxyText = dezazaduz_wide_to_utf8(info.lpszProxy);
        else if (found && info.dwAccessType == WINHTTP_ACCESS_TYPE_NO_PROXY)
            request->success = true;
        /* WinHTTP hands out these strings to be freed with GlobalFree, which is still done after
           the session is closed. */
        if (info.lpszProxy)
            GlobalFree(info.lpszProxy);
        if (info.lpszProxyBypass)
            GlobalFree(info.lpszProxyBypass);
    }
    free(userAgent);
    free(url);
}

/* Runs on its own thread: it does the WinHTTP lookup, then answers and finishes the request. After
   that, only proxyText, its own copy, is freed. */
static unsigned __stdcall winhttp_worker(void* parameter)
{
    DezAzaDuzRequest* request = (DezAzaDuzRequest*)parameter;
    char* proxyText = NULL;
    ask_winhttp(request, &proxyText);
    answer_step(request, proxyText);
    free(proxyText);
    return 0;
}

static unsigned __stdcall script_worker(void* parameter)
{
    DezAzaDuzRequest* request = (DezAzaDuzRequest*)parameter;
    char* proxyText = NULL;
    /* A script run that succeeds without proxy text means a direct connection. A failed run leaves
       success false, so the manual proxy may still answer. */
    if (dezazaduz_run_script(request->scriptUrl, request->workFolder, request->url, request->host,
                             request->timeoutMs, &proxyText) &&
        !proxyText)
        request->success = true;
    answer_step(request, proxyText);
    free(proxyText);
    return 0;
}

static bool start_worker(DezAzaDuzRequest* request, unsigned(__stdcall* worker)(void*))
{
    /* The handle is closed at once; the thread runs on alone and holds the request through its
       parameter until it finishes it. */
    const uintptr_t thread = _beginthreadex(NULL, 0, worker, request, 0, NULL);
    if (!thread)
        return false;
    CloseHandle((HANDLE)thread);
    return true;
}

static bool begins_with(const wchar_t* text, const wchar_t* prefix)
{
    return text && wcsncmp(text, prefix, wcslen(prefix)) == 0;
}

/* Either finishes the request at once, hands it to a worker, or returns
 * false with the request untouched (not finished). */
static bool start_lookup(DezAzaDuzRequest* request)
{
    /* ERROR_FILE_NOT_FOUND is handled like empty settings; any other error fails before anything
       is started. */
    if (!WinHttpGetIEProxyConfigForCurrentUser(&request->config)) {
        memset(&request->config, 0, sizeof(request->config));
        if (GetLastError() != ERROR_FILE_NOT_FOUND)
            return false;
    }
    const WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* config = &request->config;
    if (!config->fAutoDetect && !config->lpszAutoConfigUrl && !config->lpszProxy) {
        request->success = true;
        answer_step(request, NULL);
        return true;
    }
    if (begins_with(config->lpszAutoConfigUrl, L"file://")) {
        request->scriptUrl = dezazaduz_wide_to_utf8(config->lpszAutoConfigUrl);
        return request->scriptUrl && start_worker(request, script_worker);
    }
    if (config->fAutoDetect || config->lpszAutoConfigUrl)
        return start_worker(request, winhttp_worker);
    answer_step(request, NULL);
    return true;
}

DezAzaDuzContext* DezAzaDuz_Initialize(const char* userAgent, const char* workFolder,
                                       DezAzaDuzScheduleCallback schedule,
                                       DezAzaDuzUnscheduleCallback unschedule, void* userData)
{
    /* Both texts are required. The scheduling callbacks may be null, which rules out asynchronous
       lookups only. */
    if (!userAgent || !workFolder)
        return NULL;
    DezAzaDuzContext* context = (DezAzaDuzContext*)calloc(1, sizeof(*context));
    if (!context)
        return NULL;
    context->userAgent = dezazaduz_strdup(userAgent);
    context->workFolder = dezazaduz_strdup(workFolder);
    if (!context->userAgent || !context->workFolder) {
        free(context->userAgent);
        free(context->workFolder);
        free(context);
        return NULL;
    }
    context->schedule = schedule;
    context->unschedule = unschedule;
    context->userData = userData;
    context->timeoutMs = DEZAZADUZ_DEFAULT_TIMEOUT_MS;
    InitializeCriticalSection(&context->lock);
    return context;
}

DezAzaDuzContext* DezAzaDuz_InitializeW(const wchar_t* userAgent, const wchar_t* workFolder,
                                        DezAzaDuzScheduleCallback schedule,
                                        DezAzaDuzUnscheduleCallback unschedule, void* userData)
{
    char* agent = dezazaduz_wide_to_utf8(userAgent);
    char* folder = dezazaduz_wide_to_utf8(workFolder);
    DezAzaDuzContext* context = DezAzaDuz_Initialize(agent, folder, schedule, unschedule, userData);
    free(agent);
    free(folder);
    return context;
}

bool DezAzaDuz_Cleanup(DezAzaDuzContext* context)
{
    if (!context)
        return false;
    /* Refuses while an asynchronous lookup is registered and leaves the context as it was, so the
       caller can try again after the completion. */
    EnterCriticalSection(&context->lock);
    const bool busy = context->inProgress != NULL;
    LeaveCriticalSection(&context->lock);
    if (busy)
        return false;
    DeleteCriticalSection(&context->lock);
    free(context->userAgent);
    free(context->workFolder);
    free(context);
    return true;
}

void DezAzaDuz_SetTimeout(DezAzaDuzContext* context, unsigned long timeoutMs)
{
    if (context)
        context->timeoutMs = timeoutMs;
}

static bool async_in_progress(DezAzaDuzContext* context)
{
    EnterCriticalSection(&context->lock);
    const bool busy = context->inProgress != NULL;
    LeaveCriticalSection(&context->lock);
    return busy;
}

bool DezAzaDuz_GetProxyInfoForURLSync(DezAzaDuzContext* context, const char* url,
                                      DezAzaDuzProxyInfo** answer)
{
    if (!context || !url || !answer || async_in_progress(context))
        return false;
    if (strncmp(url, "file://", 7) == 0) {
        DezAzaDuzProxyInfo* direct = DezAzaDuz_ProxyInfo_New(DEZAZADUZ_PROXY_NONE, NULL, 0, NULL, NULL);
        if (direct)
            *answer = direct;
        return direct != NULL;
    }
    DezAzaDuzRequest* request = new_request(context, url, true);
    if (!request)
        return false;
    /* free_request is used directly here because no worker has been given the request. */
    if (!DezAzaDuz_ParseUrl(url, NULL, &request->host, NULL, NULL, NULL, NULL) ||
        !start_lookup(request)) {
        free_request(request);
        return false;
    }
    bool success = false;
    /* Success needs the event, the done flag and a result. With a timeout of 30000 ms and a worker
       needing 45 s, this returns false at 30 s, and the worker frees the request when it finishes. */
    if (WaitForSingleObject(request->doneEvent, request->timeoutMs) == WAIT_OBJECT_0 &&
        InterlockedCompareExchange(&request->done, 1, 1) == 1) {
        success = request->success && request->result;
        if (success) {
            *answer = request->result;
            request->result = NULL;
        }
    }
    release_request(request);
    return success;
}

bool DezAzaDuz_GetProxyInfoForURLSyncW(DezAzaDuzContext* context, const wchar_t* url,
                                       DezAzaDuzProxyInfo** answer)
{
    if (!url)
        return false;
    char* narrow = dezazaduz_wide_to_utf8(url);
    const bool found = narrow && DezAzaDuz_GetProxyInfoForURLSync(context, narrow, answer);
    free(narrow);
    return found;
}

static void unregister(DezAzaDuzContext* context, DezAzaDuzRequest* request)
{
    EnterCriticalSection(&context->lock);
    if (context->inProgress == request)
        context->inProgress = NULL;
    LeaveCriticalSection(&context->lock);
}

bool DezAzaDuz_GetProxyInfoForURL(DezAzaDuzContext* context, const char* url,
                                  DezAzaDuzCompletionCallback completion, void* completionData,
                                  DezAzaDuzRequest** requestOut)
{
    /* The inProgress slot is taken under lock before any work, so a second call while one runs
       gets false. */
    if (!context || !url || !context->schedule || !context->unschedule)
        return false;
    DezAzaDuzRequest* request = new_request(context, url, false);
    if (!request)
        return false;
    request->completion = completion;
    request->completionData = completionData;
    EnterCriticalSection(&context->lock);
    const bool busy = context->inProgress != NULL;
    if (!busy)
        context->inProgress = request;
    LeaveCriticalSection(&context->lock);
    if (busy) {
        free_request(request);
        return false;
    }
    /* The address is handed out before answer_step, because the scheduled completion step may free
       the request afterwards. */
    if (strncmp(url, "file://", 7) == 0) {
        if (requestOut)
            *requestOut = request;
        request->success = true;
        answer_step(request, NULL);
        return true;
    }
    /* A failure before any worker or scheduled step frees the slot and the request; the completion
       is never called. */
    if (!DezAzaDuz_ParseUrl(url, NULL, &request->host, NULL, NULL, NULL, NULL)) {
        unregister(context, request);
        free_request(request);
        return false;
    }
    if (!start_lookup(request)) {
        unregister(context, request);
        free_request(request);
        return false;
    }
    /* The completion step may already have freed the request: only its
     * address is handed out, for DezAzaDuz_CancelRequest to compare. */
    if (requestOut)
        *requestOut = request;
    return true;
}

/* Only the registered request matches, compared by address. The flag is set under the same lock
   that completion_step takes before it reads the flag, so a true result means the callback will
   not run. */
bool DezAzaDuz_CancelRequest(DezAzaDuzContext* context, DezAzaDuzRequest* request)
{
    if (!context || !request)
        return false;
    EnterCriticalSection(&context->lock);
    const bool ours = context->inProgress == request;
    if (ours)
        InterlockedExchange(&request->cancelled, 1);
    LeaveCriticalSection(&context->lock);
    return ours;
}
