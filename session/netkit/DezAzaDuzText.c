/* Text handling of the proxy discovery library: URLs, proxy texts, bypass
 * lists and the answer records. */

#include "session/netkit/DezAzaDuzInternal.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Returns a heap copy for free(), or null for null input or when memory runs out. */
char* dezazaduz_strdup(const char* text)
{
    if (!text)
        return NULL;
    const size_t length = strlen(text);
    char* copy = (char*)malloc(length + 1);
    if (copy)
        memcpy(copy, text, length + 1);
    return copy;
}

/* Copies the characters in [begin, end) into a new terminated text; an empty range gives an empty
   text. */
static char* copy_range(const char* begin, const char* end)
{
    const size_t length = (size_t)(end - begin);
    char* copy = (char*)malloc(length + 1);
    if (!copy)
        return NULL;
    memcpy(copy, begin, length);
    copy[length] = '\0';
    return copy;
}

char* dezazaduz_wide_to_utf8(const wchar_t* text)
{
    if (!text)
        return NULL;
    /* With length -1 the terminator is converted too, so size includes it and the second call
       fills the buffer completely. */
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    if (size <= 0)
        return NULL;
    char* result = (char*)malloc((size_t)size);
    if (result && WideCharToMultiByte(CP_UTF8, 0, text, -1, result, size, NULL, NULL) <= 0) {
        free(result);
        return NULL;
    }
    return result;
}

wchar_t* dezazaduz_utf8_to_wide(const char* text)
{
    if (!text)
        return NULL;
    /* As above, size counts the terminator, here in wide characters. */
    const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, NULL, 0);
    if (size <= 0)
        return NULL;
    wchar_t* result = (wchar_t*)malloc((size_t)size * sizeof(wchar_t));
    if (result && MultiByteToWideChar(CP_UTF8, 0, text, -1, result, size) <= 0) {
        free(result);
        return NULL;
    }
    return result;
}

static bool starts_with(const char* text, const char* prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

/* Reads a decimal port filling [begin, end) entirely; false otherwise. */
static bool parse_port(const char* begin, const char* end, int* port)
{
    /* The value is checked after each digit, so "65536" fails on its last digit and long digit
       runs cannot overflow; "8080" gives 8080 and an empty range fails. */
    if (begin == end)
        return false;
    long value = 0;
    for (const char* p = begin; p < end; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + (*p - '0');
        if (value > 65535)
            return false;
    }
    *port = (int)value;
    return true;
}

/* Owned parts of a split URL; null, and port 0, where a part is absent. */
typedef struct UrlParts {
    char* scheme;
    char* host;
    int port;
    char* path;
    char* userName;
    char* password;
} UrlParts;

static void free_url_parts(UrlParts* parts)
{
    free(parts->scheme);
    free(parts->host);
    free(parts->path);
    free(parts->userName);
    free(parts->password);
}

/* The user information and the port are looked for inside the authority
 * only (up to the first "/"), so that a ":" or "@" in a path or a user
 * name before a host with a port do not spoil the parse. */
static bool split_url(const char* url, UrlParts* parts)
{
    const char* separator = strstr(url, "://");
    if (!separator)
        return false;
    parts->scheme = copy_range(url, separator);
    const char* authority = separator + 3;
    const char* slash = strchr(authority, '/');
    const char* authorityEnd = slash ? slash : authority + strlen(authority);
    /* The path keeps its leading "/"; without a slash it stays null. */
    if (slash && !(parts->path = dezazaduz_strdup(slash)))
        return false;

    if (starts_with(url, "file://")) {
        parts->host = copy_range(authority, authorityEnd);
        return parts->scheme && parts->host;
    }

    /* The last "@" in the authority ends the user information, so a user name may itself contain
       "@"; the first ":" before it splits off the password. */
    const char* at = NULL;
    for (const char* p = authority; p < authorityEnd; ++p)
        if (*p == '@')
            at = p;
    if (at) {
        const char* colon = memchr(authority, ':', (size_t)(at - authority));
        parts->userName = copy_range(authority, colon ? colon : at);
        if (!parts->userName || (colon && !(parts->password = copy_range(colon + 1, at))))
            return false;
        authority = at + 1;
    }
    const char* colon = memchr(authority, ':', (size_t)(authorityEnd - authority));
    const char* hostEnd = colon ? colon : authorityEnd;
    if (hostEnd == authority)
        return false;
    if (colon && !parse_port(colon + 1, authorityEnd, &parts->port))
        return false;
    parts->host = copy_range(authority, hostEnd);
    return parts->scheme && parts->host;
}

/* Gives the part to the caller when asked for, else frees it, so no part leaks. */
static void hand_over(char* value, char** out)
{
    if (out)
        *out = value;
    else
        free(value);
}

bool DezAzaDuz_ParseUrl(const char* url, char** scheme, char** host, int* port, char** path,
                        char** userName, char** password)
{
    if (!url)
        return false;
    UrlParts parts;
    memset(&parts, 0, sizeof(parts));
    if (!split_url(url, &parts)) {
        free_url_parts(&parts);
        return false;
    }
    hand_over(parts.scheme, scheme);
    hand_over(parts.host, host);
    hand_over(parts.path, path);
    hand_over(parts.userName, userName);
    hand_over(parts.password, password);
    if (port)
        *port = parts.port;
    return true;
}

static bool parse_ipv4(const char* text, unsigned long* address)
{
    unsigned long value = 0;
    int parts = 0;
    const char* p = text;
    while (parts < 4) {
        if (*p < '0' || *p > '9')
            return false;
        unsigned long part = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            part = part * 10 + (unsigned long)(*p++ - '0');
            if (++digits > 3 || part > 255)
                return false;
        }
        value = (value << 8) | part;
        ++parts;
        if (parts < 4 && *p++ != '.')
            return false;
    }
    if (*p != '\0')
        return false;
    *address = value;
    return true;
}

/* Matches the whole text, remembering the last "*" seen: on a mismatch the star absorbs one more
   character and matching resumes after it. For "*.corp" against "a.b.corp" the star ends up taking
   "a.b". Trailing stars match the empty rest. */
static bool wildcard_matches(const char* pattern, const char* text)
{
    const char* star = NULL;
    const char* resume = NULL;
    while (*text) {
        if (*pattern == '*') {
            star = pattern++;
            resume = text;
        } else if ((*pattern == '?' && *text != '.') ||
                   (*pattern != '?' && *pattern != '\0' &&
                    tolower((unsigned char)*pattern) == tolower((unsigned char)*text))) {
            ++pattern;
            ++text;
        } else if (star) {
            pattern = star + 1;
            text = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

bool dezazaduz_bypass_matches(const char* entry, const char* host)
{
    unsigned long hostAddress = 0;
    const char* slash = strchr(entry, '/');
    /* The network form applies only when the entry has a "/" and the host is a dotted IPv4
       address; otherwise, even with a "/", the entry is matched as a wildcard. */
    if (slash && parse_ipv4(host, &hostAddress)) {
        char addressText[16];
        const size_t length = (size_t)(slash - entry);
        if (length >= sizeof(addressText))
            return false;
        memcpy(addressText, entry, length);
        addressText[length] = '\0';
        unsigned long entryAddress = 0;
        char* bitsEnd = NULL;
        const long bits = strtol(slash + 1, &bitsEnd, 10);
        if (!parse_ipv4(addressText, &entryAddress) || bitsEnd == slash + 1 || *bitsEnd != '\0' ||
            bits <= 0 || bits > 32)
            return false;
        const unsigned long mask = bits == 32 ? 0xFFFFFFFFul : ~(0xFFFFFFFFul >> bits) & 0xFFFFFFFFul;
        return (hostAddress & mask) == entryAddress;
    }
    return wildcard_matches(entry, host);
}

bool dezazaduz_bypass_list_matches(const char* list, const char* host)
{
    if (!list || !host)
        return false;
    const char* entry = list;
    while (*entry) {
        const char* end = strchr(entry, ';');
        if (!end)
            end = entry + strlen(entry);
        if (end > entry) {
            /* Each entry is copied so the matcher sees it terminated; a failed copy counts as no
               match. */
            char* copy = copy_range(entry, end);
            const bool matches = copy && dezazaduz_bypass_matches(copy, host);
            free(copy);
            if (matches)
                return true;
        }
        /* Moves past the ";" or stops at the end; "a;;b" thus tries "a" and "b" only. */
        entry = *end ? end + 1 : end;
    }
    return false;
}

/* Finds "name=" at the start of an entry of a ";"-separated list. */
static const char* find_list_entry(const char* text, const char* name)
{
    /* Leading spaces of each entry are skipped; the name is compared with case and must start the
       entry, and the result points just after it. */
    const size_t length = strlen(name);
    const char* entry = text;
    for (;;) {
        while (*entry == ' ')
            ++entry;
        if (strncmp(entry, name, length) == 0)
            return entry + length;
        const char* next = strchr(entry, ';');
        if (!next)
            return NULL;
        entry = next + 1;
    }
}

bool dezazaduz_answer_from_proxy_text(const char* url, const char* text, DezAzaDuzProxyType* type,
                                      char** host, int* port)
{
    DezAzaDuzProxyType kind = DEZAZADUZ_PROXY_HTTP;
    const char* value = text;
    if (strchr(text, '=')) {
        value = find_list_entry(text, starts_with(url, "https://") ? "https=" : "http=");
        if (!value) {
            value = find_list_entry(text, "socks=");
            kind = DEZAZADUZ_PROXY_SOCKS;
        }
        if (!value) {
            *type = DEZAZADUZ_PROXY_NONE;
            *host = NULL;
            *port = 0;
            return true;
        }
    }
    const char* valueEnd = strchr(value, ';');
    if (!valueEnd)
        valueEnd = value + strlen(value);
    while (value < valueEnd && *value == ' ')
        ++value;
    while (valueEnd > value && valueEnd[-1] == ' ')
        --valueEnd;
    /* An empty value, as in "http=;" or "http= ", means a direct connection rather than a failure. */
    if (value == valueEnd) {
        *type = DEZAZADUZ_PROXY_NONE;
        *host = NULL;
        *port = 0;
        return true;
    }
    for (const char* p = value; p + 3 <= valueEnd; ++p) {
        if (strncmp(p, "://", 3) == 0) {
            value = p + 3;
            break;
        }
    }
    const char* colon = memchr(value, ':', (size_t)(valueEnd - value));
    /* A value without a colon, or with nothing before it, names a proxy without a port and fails. */
    if (!colon || colon == value)
        return false;
    /* Example: "a:80/x" gives port 80, while "a:x" fails because no digits follow the colon. */
    const char* portEnd = colon + 1;
    while (portEnd < valueEnd && *portEnd >= '0' && *portEnd <= '9')
        ++portEnd;
    int portValue = 0;
    /* Read like atoi: what follows the digits does not matter. */
    if (!parse_port(colon + 1, portEnd, &portValue))
        return false;
    char* hostCopy = copy_range(value, colon);
    if (!hostCopy)
        return false;
    *type = kind;
    *host = hostCopy;
    *port = portValue;
    return true;
}

/* Returns the last space or tab in [begin, end), or null, so "PROXY   h:1" still yields "h:1". */
static const char* last_blank(const char* begin, const char* end)
{
    for (const char* p = end; p > begin; --p)
        if (p[-1] == ' ' || p[-1] == '\t')
            return p - 1;
    return NULL;
}

bool dezazaduz_proxy_text_from_script_answer(const char* answer, char** proxyText)
{
    /* Only the first entry before ";" is read; later fallbacks, such as a "DIRECT" after a proxy,
       are not used. The keywords are compared with case. */
    const char* begin = answer;
    const char* end = strchr(answer, ';');
    if (!end)
        end = answer + strlen(answer);
    while (begin < end && isspace((unsigned char)*begin))
        ++begin;
    while (end > begin && isspace((unsigned char)end[-1]))
        --end;
    const size_t length = (size_t)(end - begin);
    if (length == 6 && strncmp(begin, "DIRECT", 6) == 0) {
        *proxyText = NULL;
        return true;
    }
    /* Example: "PROXY h:8080; DIRECT" trims to "PROXY h:8080" and becomes
       "http=h:8080;https=h:8080", so both HTTP and HTTPS URLs find it in
       dezazaduz_answer_from_proxy_text. */
    const bool isProxy = length >= 5 && strncmp(begin, "PROXY", 5) == 0;
    const bool isSocks = length >= 5 && strncmp(begin, "SOCKS", 5) == 0;
    const char* blank = last_blank(begin, end);
    if ((!isProxy && !isSocks) || !blank)
        return false;
    const int valueLength = (int)(end - blank - 1);
    const char* value = blank + 1;
    /* The fixed parts add 12 characters and the terminator one, so twice the value plus 32 always
       fits. */
    const size_t size = (size_t)valueLength * 2 + 32;
    char* text = (char*)malloc(size);
    if (!text)
        return false;
    if (isProxy)
        snprintf(text, size, "http=%.*s;https=%.*s", valueLength, value, valueLength, value);
    else
        snprintf(text, size, "socks=%.*s", valueLength, value);
    *proxyText = text;
    return true;
}

DezAzaDuzProxyInfo* DezAzaDuz_ProxyInfo_New(DezAzaDuzProxyType type, const char* host, int port,
                                            const char* userName, const char* password)
{
    /* calloc leaves every text null, so a record freed after a partial failure frees only what was
       copied. */
    DezAzaDuzProxyInfo* info = (DezAzaDuzProxyInfo*)calloc(1, sizeof(*info));
    if (!info)
        return NULL;
    info->type = type;
    info->port = port;
    info->host = dezazaduz_strdup(host);
    info->userName = dezazaduz_strdup(userName);
    info->password = dezazaduz_strdup(password);
    /* A null input legitimately gives a null field; only a non-null text whose copy is null means
       memory ran out. */
    if ((host && !info->host) || (userName && !info->userName) || (password && !info->password)) {
        DezAzaDuz_ProxyInfo_Free(info);
        return NULL;
    }
    return info;
}

bool DezAzaDuz_ProxyInfo_SetCredentials(DezAzaDuzProxyInfo* info, const char* userName,
                                        const char* password)
{
    if (!info)
        return false;
    /* Both copies are made before anything is freed, so a failure leaves the old credentials in
       place. */
    char* userCopy = dezazaduz_strdup(userName);
    char* passwordCopy = dezazaduz_strdup(password);
    if ((userName && !userCopy) || (password && !passwordCopy)) {
        free(userCopy);
        free(passwordCopy);
        return false;
    }
    free(info->userName);
    /* The old password is overwritten with zeros before its memory is released. */
    if (info->password)
        SecureZeroMemory(info->password, strlen(info->password));
    free(info->password);
    info->userName = userCopy;
    info->password = passwordCopy;
    return true;
}

void DezAzaDuz_ProxyInfo_Free(DezAzaDuzProxyInfo* info)
{
    if (!info)
        return;
    free(info->host);
    free(info->userName);
    /* The password is zeroed before release, as in DezAzaDuz_ProxyInfo_SetCredentials; a null
       record is ignored above. */
    if (info->password)
        SecureZeroMemory(info->password, strlen(info->password));
    free(info->password);
    free(info);
}
