/* Evaluation of a local proxy configuration script through the system's
 * evaluator (jsproxy.dll), and the name-service callbacks it is given. */

#include "session/netkit/DezAzaDuzInternal.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <wininet.h>
#include <urlmon.h>

#include <stdlib.h>
#include <string.h>

/* Result codes handed back to the evaluator by the name-service callbacks; 0 means the address was
   written into the caller's buffer. */
#define DEZAZADUZ_NAME_RESOLVED 0
#define DEZAZADUZ_INTERNET_NAME_NOT_RESOLVED 12007
#define DEZAZADUZ_INTERNET_INTERNAL_ERROR 12004

static DWORD copy_address(const char* text, LPSTR out, LPDWORD size)
{
    const DWORD needed = (DWORD)strlen(text) + 1;
    if (!out || *size < needed) {
        *size = needed;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    memcpy(out, text, needed);
    return DEZAZADUZ_NAME_RESOLVED;
}

/* Keeps success and the memory and buffer results, which the caller can act on; any other failure,
   such as a getaddrinfo error code, is reported as a name that could not be resolved. */
static DWORD map_resolve_result(DWORD result)
{
    if (result == DEZAZADUZ_NAME_RESOLVED || result == ERROR_NOT_ENOUGH_MEMORY ||
        result == ERROR_INSUFFICIENT_BUFFER)
        return result;
    return DEZAZADUZ_INTERNET_NAME_NOT_RESOLVED;
}

/* Looks the name up for IPv4 only and writes the first IPv4 address found as dotted text. */
static DWORD resolve_by_name(LPSTR host, LPSTR address, LPDWORD size)
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    struct addrinfo* list = NULL;
    const int found = getaddrinfo(host, NULL, &hints, &list);
    if (found != 0)
        return (DWORD)found;
    DWORD result = DEZAZADUZ_INTERNET_NAME_NOT_RESOLVED;
    for (struct addrinfo* entry = list; entry; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET)
            continue;
        char text[NI_MAXHOST];
        if (getnameinfo(entry->ai_addr, (socklen_t)entry->ai_addrlen, text, sizeof(text), NULL, 0,
                        NI_NUMERICHOST) == 0)
            result = copy_address(text, address, size);
        /* Only the first IPv4 entry is tried: if getnameinfo fails on it, the result stays "not
           resolved" and later entries are not looked at. */
        break;
    }
    freeaddrinfo(list);
    return result;
}

/* A null host or size is reported as unresolved. A literal address, IPv4 or IPv6, is passed back
   unchanged without any lookup; only a text that is not a literal goes on to the name lookup, and
   other getaddrinfo errors are mapped at once. */
DWORD WINAPI dezazaduz_resolve_host_name(LPSTR host, LPSTR address, LPDWORD size)
{
    if (!host || !size)
        return DEZAZADUZ_INTERNET_NAME_NOT_RESOLVED;
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    struct addrinfo* numeric = NULL;
    const int found = getaddrinfo(host, NULL, &hints, &numeric);
    if (found == 0) {
        freeaddrinfo(numeric);
        return copy_address(host, address, size);
    }
    if (found != WSAHOST_NOT_FOUND && found != EAI_NONAME)
        return map_resolve_result((DWORD)found);
    return map_resolve_result(resolve_by_name(host, address, size));
}

/* The 255-byte buffer receives the address only to test success; an address that does not fit
   counts as not resolvable. */
BOOL WINAPI dezazaduz_is_resolvable(LPSTR host)
{
    char address[255];
    DWORD size = sizeof(address);
    return dezazaduz_resolve_host_name(host, address, &size) == DEZAZADUZ_NAME_RESOLVED;
}

/* Resolves this machine's own name, so the answer is whatever the lookup gives first: one IPv4
   address, unless the name is itself a literal. */
DWORD WINAPI dezazaduz_my_ip_address(LPSTR address, LPDWORD size)
{
    char name[255];
    if (gethostname(name, 254) != 0)
        return DEZAZADUZ_INTERNET_INTERNAL_ERROR;
    /* gethostname was given 254 bytes, so the last byte is set to guarantee termination even for a
       truncated name. */
    name[254] = '\0';
    return dezazaduz_resolve_host_name(name, address, size);
}

/* TRUE when address lies inside the network: the script's isInNet()
 * answers with this value. */
BOOL WINAPI dezazaduz_is_in_net(LPSTR address, LPSTR network, LPSTR mask)
{
    if (!address || !network || !mask)
        return FALSE;
    const unsigned long addressValue = inet_addr(address);
    const unsigned long networkValue = inet_addr(network);
    const unsigned long maskValue = inet_addr(mask);
    if (addressValue == INADDR_NONE && strcmp(address, "255.255.255.255") != 0)
        return FALSE;
    if (networkValue == INADDR_NONE && strcmp(network, "255.255.255.255") != 0)
        return FALSE;
    if (maskValue == INADDR_NONE && strcmp(mask, "255.255.255.255") != 0)
        return FALSE;
    return (addressValue & maskValue) == (networkValue & maskValue);
}

/* The order must follow the fields of AutoProxyHelperVtbl, since the evaluator reaches these
   callbacks by position. */
static const AutoProxyHelperVtbl g_helperVtbl = {
    dezazaduz_is_resolvable,
    dezazaduz_my_ip_address,
    dezazaduz_resolve_host_name,
    dezazaduz_is_in_net,
};

static AutoProxyHelperFunctions g_helpers = {&g_helperVtbl};

static INIT_ONCE g_evaluatorLockOnce = INIT_ONCE_STATIC_INIT;
static HANDLE g_evaluatorLock;

static BOOL CALLBACK create_evaluator_lock(PINIT_ONCE once, PVOID parameter, PVOID* context)
{
    /* An unnamed mutex, not owned at creation; returning FALSE makes InitOnceExecuteOnce report
       failure. */
    g_evaluatorLock = CreateMutexW(NULL, FALSE, NULL);
    return g_evaluatorLock != NULL;
}

/* The evaluator keeps one script per process, so evaluations take turns. A
 * script that never ends keeps the lock; later evaluations then fail after
 * their wait instead of hanging as well. */
static bool take_evaluator_lock(DWORD waitMs)
{
    if (!InitOnceExecuteOnce(&g_evaluatorLockOnce, create_evaluator_lock, NULL, NULL))
        return false;
    const DWORD waited = WaitForSingleObject(g_evaluatorLock, waitMs);
    /* WAIT_ABANDONED means the previous owner thread ended while holding the mutex; ownership
       still passes to this caller, so the evaluation proceeds. A time-out or error returns false. */
    return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

/* Entry points of the evaluator module; all three must be found before it is used. */
typedef struct Evaluator {
    HMODULE module;
    pfnInternetInitializeAutoProxyDll initialize;
    pfnInternetDeInitializeAutoProxyDll deinitialize;
    pfnInternetGetProxyInfo getProxyInfo;
} Evaluator;

static bool load_evaluator(Evaluator* evaluator)
{
    /* Loaded afresh for each run and freed by dezazaduz_run_script, also when an entry point is
       missing. */
    evaluator->module = LoadLibraryA("jsproxy.dll");
    if (!evaluator->module)
        return false;
    evaluator->initialize = (pfnInternetInitializeAutoProxyDll)(void (*)(void))GetProcAddress(
        evaluator->module, "InternetInitializeAutoProxyDll");
    evaluator->deinitialize = (pfnInternetDeInitializeAutoProxyDll)(void (*)(void))GetProcAddress(
        evaluator->module, "InternetDeInitializeAutoProxyDll");
    evaluator->getProxyInfo = (pfnInternetGetProxyInfo)(void (*)(void))GetProcAddress(
        evaluator->module, "InternetGetProxyInfo");
    return evaluator->initialize && evaluator->deinitialize && evaluator->getProxyInfo;
}

/* Each lookup copies the script to a file of its own, so that lookups on
 * several threads or in several processes never read each other's copy. */
static bool copy_script(const char* scriptUrl, const char* workFolder, char* fileName)
{
    /* With a unique value of 0 the system picks a new name and creates the empty file, so fileName
       must hold MAX_PATH characters; the download then overwrites it, and a failed download
       deletes it. */
    if (!GetTempFileNameA(workFolder, "wpz", 0, fileName))
        return false;
    if (FAILED(URLDownloadToFileA(NULL, scriptUrl, fileName, 0, NULL))) {
        DeleteFileA(fileName);
        return false;
    }
    return true;
}

static bool evaluate(const Evaluator* evaluator, char* fileName, const char* url, const char* host,
                     char** proxyText)
{
    /* Loads the copied script; a successful initialize is always matched by the deinitialize at
       the end, whatever the lookup returns. */
    if (!evaluator->initialize(1, fileName, NULL, &g_helpers, NULL))
        return false;
    /* The host is copied because the evaluator takes a writable text. */
    char* hostCopy = dezazaduz_strdup(host);
    LPSTR answer = NULL;
    DWORD answerLength = 0;
    bool ok = hostCopy && evaluator->getProxyInfo(url, (DWORD)strlen(url), hostCopy,
                                                  (DWORD)strlen(hostCopy), &answer, &answerLength);
    free(hostCopy);
    if (ok && answer) {
        /* The answer comes with a length, so it is copied with a terminator added before it is
           parsed. */
        char* terminated = (char*)malloc(answerLength + 1);
        ok = terminated != NULL;
        if (ok) {
            memcpy(terminated, answer, answerLength);
            terminated[answerLength] = '\0';
            ok = dezazaduz_proxy_text_from_script_answer(terminated, proxyText);
            free(terminated);
        }
    } else {
        ok = false;
    }
    /* The evaluator's answer buffer is released with GlobalFree, also when parsing failed. */
    if (answer)
        GlobalFree(answer);
    evaluator->deinitialize(NULL, 0);
    return ok;
}

bool dezazaduz_run_script(const char* scriptUrl, const char* workFolder, const char* url,
                          const char* host, DWORD waitMs, char** proxyText)
{
    WSADATA wsaData;
    /* Winsock is started for the name-service callbacks and COM for the download; each is ended
       only when its start succeeded, keeping the counts balanced. */
    const bool sockets = WSAStartup(MAKEWORD(2, 2), &wsaData) == 0;
    const HRESULT com = CoInitializeEx(NULL, COINIT_MULTITHREADED);
    Evaluator evaluator;
    memset(&evaluator, 0, sizeof(evaluator));
    bool ok = false;
    /* The module is loaded before the lock is waited for; the script copy is made and deleted
       while the lock is held, and the lock is released only on the path that took it. */
    if (load_evaluator(&evaluator) && take_evaluator_lock(waitMs)) {
        char fileName[MAX_PATH];
        if (copy_script(scriptUrl, workFolder, fileName)) {
            ok = evaluate(&evaluator, fileName, url, host, proxyText);
            DeleteFileA(fileName);
        }
        ReleaseMutex(g_evaluatorLock);
    }
    if (evaluator.module)
        FreeLibrary(evaluator.module);
    if (SUCCEEDED(com))
        CoUninitialize();
    if (sockets)
        WSACleanup();
    return ok;
}
