/*
 * Sends one HTTP request for a session through libcurl and turns the outcome into a result code.
 * processRequest and processRequest_internal hand off to processRequestBytes, which refuses
 * header-unsafe inputs and then calls runExchange under the transport's lock. Within runExchange,
 * prepareExchange builds the Accept, Authorization and If-None-Match lines and the body;
 * performChain sends them and follows redirects itself; followForms submits the self-posting
 * sign-in forms of HTML answers; and judgeStatus maps the final status and landing path to a
 * result. The header and body callbacks fill an Exchange that lives for one call, while the
 * transport keeps the curl handle, its cookies and the last error text between calls. When a
 * certificate error was described and an SSL-error callback is set, the callback is asked after
 * the lock is released, and an approved certificate leads to one repeat of the whole exchange.
 */
#include "api/Request.h"

#include "api/Certificates.h"
#include "api/Enums.h"
#include "api/Forms.h"
#include "api/Library.h"
#include "api/Records.h"
#include "api/SessionTransport.h"
#include "api/TraceMask.h"

#include <libxml/HTMLparser.h>
#include <libxml/uri.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>

namespace razozev {
namespace {

// The Accept line used whenever the accept chooser is absent or returns null, both for the first
// request and for form submissions.
const char kJsonAccept[] = "Accept: application/json";
const char kJsonContentType[] = "Content-Type: application/json; charset=utf-8";
// Becomes lastError when a kept header value held a control character; it takes the place of
// libcurl's own write-error text.
const char kHostileAnswer[] = "The server's answer holds a control character in a header value";

// These deleters let unique_ptr release libxml2 URIs and documents and libcurl header lists on
// every return path.
struct UriDeleter {
    void operator()(xmlURI* uri) const { xmlFreeURI(uri); }
};
using UriPtr = std::unique_ptr<xmlURI, UriDeleter>;
struct DocDeleter {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocDeleter>;
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

bool sameHost(const UrlEndpoint& a, const UrlEndpoint& b)
{
    return !a.host.empty() && strcasecmp(a.host.c_str(), b.host.c_str()) == 0 && a.port == b.port;
}

// kCustom sends exchange.methodWord as the request verb, and kHead asks for the headers only.
enum class Method { kGet, kPost, kCustom, kHead };

// A certificate the SSL-error callback is to be asked about.
struct CertificateQuestion {
    // Receives the texts moved out of Exchange::errorInfo. Copying is deleted so that the
    // destructor's clear runs exactly once for them.
    HLVSSLErrorInfo info = {};
    HLVSSLErrorCallback callback = nullptr;
    void* userData = nullptr;
    CertificateQuestion() = default;
    CertificateQuestion(const CertificateQuestion&) = delete;
    CertificateQuestion& operator=(const CertificateQuestion&) = delete;
    ~CertificateQuestion() { HLVSSLErrorInfo_clear(&info); }
};

// One request with its redirects and follow-ups.
struct Exchange {
    ROZUserSession* session = nullptr;
    SessionTransport* transport = nullptr;
    // A snapshot of the transport's settings taken once per exchange, so that every redirect and
    // form submission uses the same proxy, timeouts, CA file and trace level.
    Settings settings;
    // Points either to the caller's ResponseHeaders or to a local set in runExchange;
    // onResponseHeader writes into whichever it is.
    ResponseHeaders* headers = nullptr;
    // The request kind, clamped in runExchange to RequestPlain when it is above RequestDelete. It
    // indexes kMethodWords and decides the Content-Type line.
    uint32_t kind = 0;
    std::string firstUrl;
    // The endpoint of firstUrl. It decides which hosts get authLine and which schemes redirects
    // and form submissions may move to.
    UrlEndpoint origin;
    std::string acceptLine;
    std::string authLine;
    std::string ifNoneMatch;
    // Set for kinds that map to an explicit verb. While it is set, form submissions also go out
    // with that verb.
    const char* methodWord = nullptr;
    // Holds only the body of the latest transfer, because performChain clears it before each
    // transfer of a chain.
    std::string body;
    // Set after every transfer, failed ones included. It is the base for resolving form actions
    // and the path that judgeStatus checks.
    std::string lastUrl;
    // Never reset between chains, so redirects met during form submissions add to the same count.
    int redirects = 0;
    // Set when a form submission's transfer failed. The status is still judged afterwards, but the
    // handle is dropped.
    bool followUpFailed = false;
    std::string failure;
    // A header value of an answer held a control character; the transfer
    // was stopped at that header.
    bool hostileAnswer = false;
    // Holds "Set-Cookie:" or "ETag:" while the latest header line was one of those, and is empty
    // otherwise; headerLineInjects uses it to judge continuation lines.
    std::string lastHeader;
    TlsRequest tls;
    // Filled through tls.errorInfo during certificate verification. runExchange clears it at the
    // end unless reportTransportFailure has moved its texts into the question.
    HLVSSLErrorInfo errorInfo = {};
};

size_t onResponseBody(char* data, size_t size, size_t count, void* user)
{
    auto body = static_cast<std::string*>(user);
    try {
        // Returning the full byte count even when append threw is what keeps libcurl going, since
        // any smaller value makes libcurl abort the transfer.
        body->append(data, size * count);
    } catch (...) {
        // Keep the transfer going; the body is judged as far as it came.
    }
    return size * count;
}

// Room for the whole body as the answer announces it (up to a bound a
// hostile length cannot push past): a large answer grown piece by piece
// would be copied at every doubling, briefly holding it twice.
void reserveForBody(const char* line, size_t length, std::string* body)
{
    // The name matches without letter case, and at least one character must follow it, so
    // "Content-Length: 1048576" reserves 1 MiB.
    constexpr char kName[] = "content-length:";
    constexpr size_t kNameLength = sizeof kName - 1;
    constexpr unsigned long long kMostReserved = 512ull * 1024 * 1024;
    if (length <= kNameLength || _strnicmp(line, kName, kNameLength) != 0)
        return;
    unsigned long long announced = 0;
    size_t i = kNameLength;
    while (i < length && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    // Digits are read only while the value is still at most 512 MiB. A longer number stops at the
    // first step past the bound, which stays near 5.4 billion, so no overflow occurs. The test
    // below then ignores that value.
    for (; i < length && line[i] >= '0' && line[i] <= '9' && announced <= kMostReserved; ++i)
        announced = announced * 10 + static_cast<unsigned>(line[i] - '0');
    // The reserve only ever grows: a capacity that is already at least the announced size is kept.
    if (announced > body->capacity() && announced <= kMostReserved)
        body->reserve(static_cast<size_t>(announced));
}

size_t onResponseHeader(char* line, size_t size, size_t count, void* user)
{
    auto exchange = static_cast<Exchange*>(user);
    try {
        // The check runs before readResponseHeader, so an ETag value with a control character is
        // never stored. Returning 0 makes libcurl end the transfer with a write error, and
        // runExchange then sees hostileAnswer.
        if (headerLineInjects(line, size * count, &exchange->lastHeader)) {
            // Stopping here keeps the value out of every later request of
            // the exchange; the handle, and any cookie it took, is dropped.
            exchange->hostileAnswer = true;
            return 0;
        }
        readResponseHeader(line, size * count, exchange->headers);
        reserveForBody(line, size * count, &exchange->body);
    } catch (...) {
        // A header that could not be checked must not be kept by the
        // transfer library either: the transfer stops as failed.
        return 0;
    }
    return size * count;
}

// Header and info text reaches the log as it is, while bodies show only their size. Exceptions are
// swallowed because none may cross into libcurl, and 0 is the return libcurl expects from a debug
// callback.
int onCurlDebug(CURL*, curl_infotype type, char* data, size_t size, void*)
{
    try {
        switch (type) {
        case CURLINFO_TEXT:
        case CURLINFO_HEADER_IN:
        case CURLINFO_HEADER_OUT:
            logRaw(std::string(data, size).c_str());
            break;
        case CURLINFO_DATA_IN:
        case CURLINFO_DATA_OUT: {
            // Bodies carry session tokens, OAuth2 tokens and client secrets.
            char line[64];
            std::snprintf(line, sizeof line, "[%zu bytes of body %s]\n", size, type == CURLINFO_DATA_IN ? "received" : "sent");
            logRaw(line);
            break;
        }
        default:
            break;
        }
    } catch (...) {
    }
    return 0;
}

// Logs the libcurl build's version, host and TLS library, and whether GSS-Negotiate, SPNEGO and
// SSPI are built in. runExchange calls it once per exchange when tracing is on.
void logCurlInfo()
{
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    logMessage("Curl Info: \n");
    logMessage("  version: %s\n", info->version);
    logMessage("     host: %s\n", info->host);
    logMessage("      SSL: %s\n", info->ssl_version ? info->ssl_version : "disabled");
    logMessage("      GSS: %s\n", (info->features & CURL_VERSION_GSSNEGOTIATE) ? "enabled" : "disabled");
    logMessage("   SPENGO: %s\n", (info->features & CURL_VERSION_SPNEGO) ? "enabled" : "disabled");
    logMessage("     SSPI: %s\n\n", (info->features & CURL_VERSION_SSPI) ? "enabled" : "disabled");
}

void setProxy(CURL* handle, const Settings& settings)
{
    if (!settings.hasProxy) {
        // The empty text switches off every proxy, the environment's included.
        curl_easy_setopt(handle, CURLOPT_PROXY, "");
        return;
    }
    // The handle is reset before each transfer, so every proxy option is set anew each time. A
    // port of 0 or below is left to the host text or to libcurl.
    curl_easy_setopt(handle, CURLOPT_PROXY, settings.proxyHost.c_str());
    if (settings.proxyPort > 0)
        curl_easy_setopt(handle, CURLOPT_PROXYPORT, static_cast<long>(settings.proxyPort));
    if (settings.hasProxyUser) {
        curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, settings.proxyUser.c_str());
        curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, settings.proxyPassword.c_str());
    }
    if (settings.hasNoProxy)
        curl_easy_setopt(handle, CURLOPT_NOPROXY, settings.noProxy.c_str());
    curl_easy_setopt(handle, CURLOPT_PROXYTYPE, curlProxyType(settings.proxyType));
}

// The list is built per transfer because the credential's presence depends on the URL. After a
// redirect to another host, the Authorization line is left out, while Accept, the JSON
// Content-Type and If-None-Match stay.
HeaderList headerListFor(const Exchange& exchange, const std::string& url)
{
    curl_slist* list = curl_slist_append(nullptr, exchange.acceptLine.c_str());
    if (exchange.kind == RequestPostJson || exchange.kind == RequestPutJson)
        list = curl_slist_append(list, kJsonContentType);
    // The credential goes only to the host the request was made for.
    if (!exchange.authLine.empty() && sameHost(endpointOf(url), exchange.origin))
        list = curl_slist_append(list, exchange.authLine.c_str());
    if (!exchange.ifNoneMatch.empty())
        list = curl_slist_append(list, exchange.ifNoneMatch.c_str());
    // libcurl holds a large body back until the server answers "100 Continue"
    // (or a second has passed); the name alone keeps that expectation off,
    // and the body goes at once.
    list = curl_slist_append(list, "Expect:");
    return HeaderList(list);
}

// Sets every option of one transfer; the handle was reset before, which
// keeps its connections, Negotiate state and cookies.
void configure(Exchange& exchange, CURL* handle, const std::string& url, Method method, const std::string* body,
    curl_slist* headerList, const std::string& referer)
{
    const Settings& settings = exchange.settings;
    // The protocol list keeps libcurl from speaking anything but HTTP and HTTPS, on the first URL
    // as on every redirect target.
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    switch (method) {
    case Method::kGet:
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
        break;
    case Method::kHead:
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
        break;
    case Method::kPost:
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        break;
    case Method::kCustom:
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, exchange.methodWord);
        break;
    }
    // A body goes only with POST or a custom verb. A POST without a body sends an explicit empty
    // one; otherwise libcurl would try to read the body through its read callback.
    if (body && method != Method::kGet && method != Method::kHead) {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body->c_str());
    } else if (method == Method::kPost) {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, 0L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "");
    }
    if (!referer.empty())
        curl_easy_setopt(handle, CURLOPT_REFERER, referer.c_str());
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    // In the repeat the approved certificate may carry any name; the verify
    // callback then checks the name of every other certificate itself.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, exchange.tls.repeat ? 0L : 2L);
    // An empty caFile passes null, which leaves libcurl's default CA bundle in use. CAPATH is
    // always null, and a cache timeout of 0 makes each transfer load the bundle again.
    curl_easy_setopt(handle, CURLOPT_CAINFO, settings.caFile.empty() ? nullptr : settings.caFile.c_str());
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(handle, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &onSslContext);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &exchange.tls);
    curl_easy_setopt(handle, CURLOPT_PRIVATE, &exchange.errorInfo);
    // Keeps libcurl from using signals for timeouts. This matters because the handle is used from
    // whichever thread holds the session lock.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // A negative value leaves libcurl's default in place: 300 seconds to connect, and no limit for
    // the whole transfer.
    if (settings.connectTimeout >= 0)
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings.connectTimeout));
    if (settings.totalTimeout >= 0)
        curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(settings.totalTimeout));
    if (settings.traceLevel > 1) {
        curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, &onCurlDebug);
    }
    setProxy(handle, settings);
    // Redirects are followed here, not by libcurl, so that the credential
    // line stays with its host while Negotiate answers on every host.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    // Negotiate with the empty ":" user lets libcurl take the credentials from the running user's
    // Kerberos or SSPI context.
    curl_easy_setopt(handle, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_NEGOTIATE));
    curl_easy_setopt(handle, CURLOPT_USERPWD, ":");
    // The list belongs to the caller and must outlive curl_easy_perform.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &onResponseBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange.body);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &onResponseHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
}

bool isRedirect(long status)
{
    // 300 and 304 are not followed. A 304 answer to If-None-Match comes back to judgeStatus and is
    // returned as the status itself.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Performs one transfer and follows its redirects. Returns the libcurl
// result; a refused or endless redirect chain is reported as a failure.
CURLcode performChain(Exchange& exchange, std::string url, Method method, const std::string* body)
{
    CURL* handle = exchange.transport->handle.get();
    std::string referer;
    // CURLOPT_POSTFIELDS points into this string without copying it, so the body is kept here for
    // every transfer of the chain.
    std::string kept = body ? *body : std::string();
    bool hasBody = body != nullptr;
    for (;;) {
        exchange.body.clear();
        exchange.lastHeader.clear();
        // The reset drops the previous transfer's options, such as a custom verb or NOBODY, before
        // configure sets them again.
        curl_easy_reset(handle);
        HeaderList headerList = headerListFor(exchange, url);
        configure(exchange, handle, url, method, hasBody ? &kept : nullptr, headerList.get(), referer);
        const CURLcode code = curl_easy_perform(handle);
        exchange.lastUrl = url;
        if (code != CURLE_OK)
            return code;
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        char* next = nullptr;
        // A redirect status without a Location that libcurl could resolve ends the chain as an
        // answer with that status.
        if (!isRedirect(status) || curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || !next)
            return CURLE_OK;
        if (++exchange.redirects > kMaxRedirects) {
            exchange.failure = "Too many redirects";
            return CURLE_TOO_MANY_REDIRECTS;
        }
        const UrlEndpoint target = endpointOf(next);
        // A refusal names the target's scheme in failure, for example "Refused to follow a
        // redirect to http:".
        if (!schemeMayFollow(exchange.origin, target)) {
            exchange.failure = std::string("Refused to follow a redirect to ") + target.scheme + ":";
            return CURLE_UNSUPPORTED_PROTOCOL;
        }
        referer = url;
        url = next;
        // A 303 always turns into GET without a body, while 301 and 302 do so only after POST. 307
        // and 308 repeat the method with its body, and a custom verb such as PUT keeps its body on
        // 301 or 302 too.
        if (status == 303 || ((status == 301 || status == 302) && method == Method::kPost)) {
            method = Method::kGet;
            hasBody = false;
        }
    }
}

// Whether the last response declared a JSON body (application/json, any
// parameters, letter case ignored).
bool isJsonAnswer(Exchange& exchange)
{
    char* type = nullptr;
    if (curl_easy_getinfo(exchange.transport->handle.get(), CURLINFO_CONTENT_TYPE, &type) != CURLE_OK || !type)
        return false;
    static const char kJson[] = "application/json";
    // Compares the 16 letters of application/json against the header. A shorter header fails at
    // its terminator, so "Application/JSON; charset=utf-8" passes and "application/jsonp" fails at
    // the "p".
    for (size_t i = 0; i + 1 < sizeof(kJson); ++i) {
        if (std::tolower(static_cast<unsigned char>(type[i])) != kJson[i])
            return false;
    }
    const char next = type[sizeof(kJson) - 1];
    return next == '\0' || next == ';' || next == ' ' || next == '\t';
}

DocPtr parsePage(const std::string& body, const std::string& url)
{
    if (body.empty())
        return nullptr;
    // NONET keeps the parser from fetching anything, and errors and warnings are silenced so that
    // malformed sign-in pages still give a tree.
    return DocPtr(htmlReadMemory(body.data(), static_cast<int>(body.size()), url.c_str(), "UTF-8",
        HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NOBLANKS | HTML_PARSE_NONET));
}

std::string resolveAction(const char* action, const std::string& base)
{
    xmlChar* resolved = xmlBuildURI(reinterpret_cast<const xmlChar*>(action), reinterpret_cast<const xmlChar*>(base.c_str()));
    std::string out = resolved ? reinterpret_cast<const char*>(resolved) : action;
    xmlFree(resolved);
    return out;
}

// Submits the forms that sign-in pages post by themselves, page after page.
// Returns false when the chain has to end in a failure.
bool followForms(Exchange& exchange, AcceptChooser chooser)
{
    AutoSubmitForms forms = {};
    forms.session = exchange.session;
    // followed counts the submissions made. The limit is checked only once a form is found, so a
    // final page without a form still ends the loop with true.
    for (int followed = 0;; ++followed) {
        // A JSON answer is no page; parsing it as HTML would only walk the
        // whole body, many megabytes for a large resource list.
        if (isJsonAnswer(exchange))
            return true;
        DocPtr doc = parsePage(exchange.body, exchange.lastUrl);
        xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
        if (!root)
            return true;
        collectAutoSubmitForms(root, &forms, nullptr);
        const SubmitForm* form = chooseForm(&forms);
        if (!form) {
            releaseForms(&forms);
            return true;
        }
        if (followed >= kMaxFollowedForms) {
            releaseForms(&forms);
            exchange.failure = "Too many sign-in forms";
            return false;
        }
        // form points into forms, so its action and fields are copied out before releaseForms
        // runs.
        const std::string url = resolveAction(form->action, exchange.lastUrl);
        const std::string fields = form->fields ? form->fields : "";
        releaseForms(&forms);
        const UrlEndpoint target = endpointOf(url);
        if (!schemeMayFollow(exchange.origin, target)) {
            exchange.failure = "Refused to submit a sign-in form to " + target.scheme + ":";
            return false;
        }
        // Drops the header values read so far, so that only those of the submission's answers
        // reach the caller.
        clearResponseHeaders(exchange.headers);
        // The chooser is asked with the first URL and RequestPostForm, whatever the URL of the
        // submission.
        const char* accept = chooser ? chooser(exchange.firstUrl.c_str(), RequestPostForm) : nullptr;
        exchange.acceptLine = accept ? accept : kJsonAccept;
        // A custom verb stays in force for submissions. A plain request whose form has no fields
        // is submitted as GET; every other case posts the fields, empty or not.
        Method method = exchange.methodWord ? Method::kCustom : Method::kPost;
        if (fields.empty() && exchange.kind == RequestPlain)
            method = Method::kGet;
        // A failed follow-up ends the loop; the last response is judged, and
        // the connection it may have broken is not kept.
        if (performChain(exchange, url, method, &fields) != CURLE_OK) {
            // With the body emptied, the next pass finds no page and returns true, so judgeStatus
            // sees the status of the failed transfer, or returns -1 when it ended before a final
            // status.
            exchange.body.clear();
            exchange.followUpFailed = true;
            if (exchange.hostileAnswer)
                return false;
        }
    }
}

// Maps the final transfer to a result: -1 when there is no final status, the status itself outside
// 2xx, and ROZ_RESULT_BAD_LANDING when the last URL's path does not start with landingPath.
// Otherwise the result is 0.
ROZResultCode judgeStatus(Exchange& exchange, const char* landingPath, std::string* lastError)
{
    long status = 0;
    if (curl_easy_getinfo(exchange.transport->handle.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
        *lastError = "Failed to get valid response code from HTTP response";
        return -1;
    }
    // An interim answer (1xx) is all a transfer holds when it ended before
    // the final one, such as a follow-up that failed after "100 Continue":
    // there is no final status then either.
    if (status < 200) {
        *lastError = "Failed to get response code from HTTP response";
        return -1;
    }
    if (status < 200 || status > 299)
        return static_cast<ROZResultCode>(status);
    if (!landingPath)
        return 0;
    UriPtr uri(xmlParseURI(exchange.lastUrl.c_str()));
    const std::string reached = uri && uri->path ? uri->path : "";
    // A prefix test: landing path "/home" accepts "/home", "/home/x" and "/homepage" and rejects
    // "/ho". A last URL that libxml2 cannot parse gives an empty path.
    if (reached.compare(0, std::strlen(landingPath), landingPath) != 0 || reached.size() < std::strlen(landingPath)) {
        char text[2056];
        std::snprintf(text, sizeof text, "Invalid landing.  Expected [%s] but landed on [%s]", landingPath, reached.c_str());
        *lastError = text;
        return ROZ_RESULT_BAD_LANDING;
    }
    return 0;
}

// Logs the captured certificate details with the libcurl verify result; texts that are null show
// as "null".
void logCertificateError(const Exchange& exchange, long verifyResult)
{
    const HLVSSLErrorInfo& info = exchange.errorInfo;
    auto shown = [](const char* text) { return text ? text : "null"; };
    logMessage("###### SSL ERROR DETECTED ######\n");
    logMessage("  sslVerifyRc : %ld\n", verifyResult);
    logMessage("        error : %d\n", info.error);
    logMessage("       reason : %s\n", shown(info.reason));
    logMessage("   commonName : %s\n", shown(info.commonName));
    logMessage("  fingerprint : %s\n", shown(info.fingerprint));
    logMessage("    notBefore : %s\n", shown(info.notBefore));
    logMessage("     notAfter : %s\n", shown(info.notAfter));
    logMessage("      subject : %s\n", shown(info.subject));
    logMessage("          URL : %s\n", exchange.firstUrl.c_str());
    logMessage("################################\n");
}

// Adds the session's clientId, escaped, as a "client" field. A form body gets "&client=" and the
// value appended, and a form or JSON post without a body gets "client=" and the value as its whole
// body. A JSON body given by the caller is sent unchanged, and hasBody tells whether anything is
// to be sent.
std::string requestBody(const ROZUserSession* session, const char* body, uint32_t kind, bool* hasBody)
{
    const bool addsClient = (kind == RequestPostForm || kind == RequestPostJson) && session->clientId;
    *hasBody = body != nullptr;
    if (kind == RequestPostForm && body && session->clientId) {
        return std::string(body) + "&client=" + escapeUri(session->clientId);
    }
    if (!body && addsClient) {
        *hasBody = true;
        return "client=" + escapeUri(session->clientId);
    }
    return body ? std::string(body) : std::string();
}

// A new transfer handle with its cookie engine running. libcurl 7.88's reset
// forgets a pending cookie-file name without freeing it, so the engine is
// started once here, without a file (a cookie line that holds no cookie
// starts it); every later reset keeps the engine and its cookies.
CurlHandle newTransferHandle()
{
    CurlHandle handle(curl_easy_init());
    // A handle whose cookie engine cannot start is dropped, so runExchange sees an invalid handle
    // and returns -1.
    if (handle.valid() && curl_easy_setopt(handle.get(), CURLOPT_COOKIELIST, "Set-Cookie:") != CURLE_OK)
        handle.reset();
    return handle;
}

// Fills the request's lines, method and body from its arguments.
Method prepareExchange(Exchange& exchange, const char* url, const char* body, std::string* sentBody, bool* hasBody)
{
    ROZUserSession* session = exchange.session;
    SessionTransport* transport = exchange.transport;
    const char* accept = transport->acceptChooser ? transport->acceptChooser(url, exchange.kind) : nullptr;
    exchange.acceptLine = accept ? accept : kJsonAccept;
    // A session token takes precedence over a caller's credential. The credential line needs both
    // the credential and the scheme, giving for example "Authorization: Bearer abc".
    if (session->sessionToken)
        exchange.authLine = std::string("Authorization: ROZ ") + session->sessionToken;
    else if (exchange.headers->credential && exchange.headers->authScheme)
        exchange.authLine = std::string("Authorization: ") + exchange.headers->authScheme + " " + exchange.headers->credential;
    if (exchange.headers->etag)
        exchange.ifNoneMatch = std::string("If-None-Match: ") + exchange.headers->etag;
    // Kinds with a word use it as a custom verb. For the others the method follows from the kind
    // and from whether a body exists, so a plain kind with a body becomes POST.
    static const char* const kMethodWords[] = {nullptr, nullptr, nullptr, "GET", "PUT", "PUT", nullptr, "DELETE"};
    exchange.methodWord = kMethodWords[exchange.kind];
    *sentBody = requestBody(session, body, exchange.kind, hasBody);
    if (exchange.methodWord)
        return Method::kCustom;
    if (exchange.kind == RequestHead)
        return Method::kHead;
    if (exchange.kind == RequestPostForm || exchange.kind == RequestPostJson || *hasBody)
        return Method::kPost;
    return Method::kGet;
}

// After a transport failure: the certificate error, when there was one, is
// logged and kept for the SSL-error callback.
void reportTransportFailure(Exchange& exchange, CURLcode code, const char* approvedCertificate,
    CertificateQuestion* question)
{
    SessionTransport* transport = exchange.transport;
    // The exchange's own failure text, such as a refused redirect or the redirect limit, takes
    // precedence over libcurl's generic message.
    transport->lastError = exchange.failure.empty() ? curl_easy_strerror(code) : exchange.failure;
    long verifyResult = 0;
    if (curl_easy_getinfo(transport->handle.get(), CURLINFO_SSL_VERIFYRESULT, &verifyResult) != CURLE_OK) {
        transport->lastError = "Failed to get SSL verify result";
        return;
    }
    // Only a failed verification that the TLS code described in errorInfo goes further; every
    // other failure keeps just lastError.
    if (verifyResult == 0 || exchange.errorInfo.error == 0)
        return;
    if (exchange.settings.traceLevel > 0)
        logCertificateError(exchange, verifyResult);
    // In the repeat with an approved certificate no new question is raised, so the callback is
    // asked at most once per processRequestBytes call.
    if (exchange.settings.sslErrorCallback && !approvedCertificate) {
        // Asked once the session's lock is released: the question may wait
        // for a user while other threads go on using the session.
        question->info = exchange.errorInfo;
        // Zeroing after the struct copy leaves the question as the only owner of the texts, so the
        // clear in runExchange frees none of them twice.
        exchange.errorInfo = HLVSSLErrorInfo{};
        question->callback = exchange.settings.sslErrorCallback;
        question->userData = exchange.settings.sslErrorUserData;
    }
}

// One exchange under the session lock; `question` gets the certificate
// error that the SSL-error callback is to be asked about.
ROZResultCode runExchange(ROZUserSession* session, const char* url, const char* body, const char* landingPath,
    uint32_t kind, std::string* outBody, ResponseHeaders* callerHeaders, const char* approvedCertificate,
    CertificateQuestion* question)
{
    SessionTransport* transport = session->transport;
    // The lock covers the whole exchange, every redirect and form submission included, so requests
    // on one session run one after another.
    CriticalSectionLock hold(&transport->lock);
    if (!transport->handle.valid())
        transport->handle = newTransferHandle();
    transport->lastError.clear();
    if (!transport->handle.valid()) {
        logMessage("processRequest_internal failed with error %d\n", -1);
        return -1;
    }
    Exchange exchange;
    exchange.session = session;
    exchange.transport = transport;
    exchange.settings = currentSettings(transport);
    ResponseHeaders ownHeaders = {};
    // Without caller headers, a local set collects the response headers and is freed at the end.
    exchange.headers = callerHeaders ? callerHeaders : &ownHeaders;
    exchange.kind = kind <= RequestDelete ? kind : RequestPlain;
    exchange.firstUrl = url;
    exchange.origin = endpointOf(url);
    exchange.tls.store = &transport->certStore;
    exchange.tls.errorInfo = &exchange.errorInfo;
    // In the repeat, the approved PEM certificate goes to the TLS setup as DER, and configure
    // switches off libcurl's host-name check.
    if (approvedCertificate) {
        exchange.tls.repeat = true;
        exchange.tls.approvedDer = pemToDer(approvedCertificate);
    }
    bool hasBody = false;
    std::string sentBody;
    const Method method = prepareExchange(exchange, url, body, &sentBody, &hasBody);
    if (exchange.settings.traceLevel > 0)
        logCurlInfo();

    ROZResultCode result = 0;
    bool dropHandle = false;
    const CURLcode code = performChain(exchange, url, method, hasBody ? &sentBody : nullptr);
    if (exchange.hostileAnswer) {
        transport->lastError = kHostileAnswer;
        result = -1;
        dropHandle = true;
    } else if (code != CURLE_OK) {
        // A transport failure becomes -(200 + CURLcode): CURLE_COULDNT_CONNECT, which is 7, gives
        // -207, and CURLE_OPERATION_TIMEDOUT, which is 28, gives -228.
        result = -(200 + static_cast<ROZResultCode>(code));
        dropHandle = true;
        reportTransportFailure(exchange, code, approvedCertificate, question);
    } else if (!followForms(exchange, transport->acceptChooser)) {
        transport->lastError = exchange.hostileAnswer ? kHostileAnswer : exchange.failure;
        result = -1;
        // A refused redirect, a refused form target or the form limit keeps the handle; only a
        // hostile answer drops it.
        dropHandle = exchange.hostileAnswer;
    } else {
        result = judgeStatus(exchange, landingPath, &transport->lastError);
        long status = 0;
        curl_easy_getinfo(transport->handle.get(), CURLINFO_RESPONSE_CODE, &status);
        // A 5xx answer or a failed follow-up drops the handle, so neither its connection nor its
        // state is used again.
        dropHandle = status >= 500 || exchange.followUpFailed;
    }

    // For an HTTP error status, the server's body becomes the last error text.
    if (result > 0 && !exchange.body.empty())
        transport->lastError = exchange.body.c_str();
    // Signatures are checked only on a 0 result with a body and a Content-Signature header, and
    // only when the transport asks for it. A failed check turns the result into
    // ROZ_RESULT_BAD_SIGNATURE, which also keeps the body from the caller.
    if (result == 0 && !exchange.body.empty() && exchange.headers->signature && transport->validateSignatures) {
        if (verifyContentSignature(transport->signingKey.get(), exchange.body.c_str(), exchange.headers->signature,
                exchange.headers->algorithm) != 0) {
            transport->lastError = "Content signature verification failed.";
            result = ROZ_RESULT_BAD_SIGNATURE;
        }
    }
    if (result == 0 && outBody)
        *outBody = std::move(exchange.body);
    if (exchange.hostileAnswer)
        freeText(&exchange.headers->etag);

    clearResponseHeaders(&ownHeaders);
    // Frees the certificate texts unless reportTransportFailure moved them into the question.
    HLVSSLErrorInfo_clear(&exchange.errorInfo);
    if (dropHandle)
        transport->handle.reset();
    if (result != 0) {
        if (!transport->lastError.empty())
            logMessage("processRequest_internal failed with error %d: %s\n", result, transport->lastError.c_str());
        else
            logMessage("processRequest_internal failed with error %d\n", result);
    }
    return result;
}

}

void clearResponseHeaders(ResponseHeaders* headers)
{
    // Called between form submissions and on the local header set; a null pointer is ignored.
    if (!headers)
        return;
    freeText(&headers->signature);
    freeText(&headers->algorithm);
    freeText(&headers->location);
    freeText(&headers->etag);
    freeText(&headers->credential);
    freeText(&headers->authScheme);
}

UrlEndpoint endpointOf(const std::string& url)
{
    UrlEndpoint endpoint;
    UriPtr uri(xmlParseURI(url.c_str()));
    if (!uri)
        return endpoint;
    endpoint.scheme = uri->scheme ? uri->scheme : "";
    for (char& c : endpoint.scheme)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    endpoint.host = uri->server ? uri->server : "";
    endpoint.port = uri->port > 0 ? uri->port : (endpoint.scheme == "http" ? 80 : 443);
    return endpoint;
}

bool schemeMayFollow(const UrlEndpoint& from, const UrlEndpoint& to)
{
    // An https origin may move only to https, while an http origin may move to http or https. Any
    // other target scheme is refused.
    return to.scheme == "https" || (to.scheme == "http" && from.scheme != "https");
}

char* buildServiceUrl(const char* tenant, const char* path, const char* const* segments, const char* query)
{
    return buildServiceUrl(nullptr, tenant, path, segments, query);
}

char* buildServiceUrl(const ROZUserSession* session, const char* tenant, const char* path, const char* const* segments,
    const char* query)
{
    // The tenant becomes the Host line of the request.
    if (!tenant || !path || !isHeaderSafe(tenant) || !isHeaderSafe(path))
        return nullptr;
    // Without a session, currentSettings is given null.
    const Settings settings = currentSettings(session ? session->transport : nullptr);
    const std::string scheme = settings.scheme.empty() ? "https" : settings.scheme;
    const std::string host = std::string(tenant) + "." + (settings.domain.empty() ? kDefaultServiceDomain : settings.domain);
    xmlURI* uri = xmlCreateURI();
    if (!uri)
        return nullptr;
    uri->scheme = reinterpret_cast<char*>(xmlStrdup(reinterpret_cast<const xmlChar*>(scheme.c_str())));
    uri->server = reinterpret_cast<char*>(xmlStrdup(reinterpret_cast<const xmlChar*>(host.c_str())));
    uri->port = settings.port > 0 ? settings.port : 0;
    uri->path = reinterpret_cast<char*>(xmlStrdup(reinterpret_cast<const xmlChar*>(path)));
    xmlChar* written = xmlSaveUri(uri);
    xmlFreeURI(uri);
    if (!written)
        return nullptr;
    std::string out = reinterpret_cast<const char*>(written);
    xmlFree(written);
    // Each segment is escaped and added after a "/", and the query is added after "?" as given.
    // Unsafe input or a libxml2 failure returns null; otherwise the caller gets a new text from
    // copyText.
    for (size_t i = 0; segments && segments[i]; ++i)
        out += "/" + escapeUri(segments[i]);
    if (query)
        out += std::string("?") + query;
    return copyText(out);
}

char* appendFormField(char* form, const char* name, const char* value, bool escape)
{
    if (!name || !value)
        return form;
    // Appends "name=value", preceded by "&" when the form already holds text. With escaping off,
    // "a=1" plus b and 2 gives "a=1&b=2", and a null form starts a new buffer. A null name or
    // value, or a failed realloc, returns form unchanged; otherwise the returned buffer replaces
    // form.
    std::string field = (form && *form) ? "&" : "";
    field += std::string(name) + "=" + (escape ? escapeUri(value) : std::string(value));
    const size_t old = form ? std::strlen(form) : 0;
    auto grown = static_cast<char*>(std::realloc(form, old + field.size() + 1));
    if (!grown)
        return form;
    std::memcpy(grown + old, field.c_str(), field.size() + 1);
    return grown;
}

char* appendFormField(char* form, const char* name, int32_t value)
{
    // Any int32_t fits: the longest, "-2147483648", takes 12 bytes with its terminator.
    char digits[16];
    std::snprintf(digits, sizeof digits, "%ld", static_cast<long>(value));
    return appendFormField(form, name, digits, true);
}

char* appendFormBool(char* form, const char* name, ROZBool value)
{
    return appendFormField(form, name, value ? "true" : "false", true);
}

ROZResultCode processRequest(ROZUserSession* session, const char* url, const char* body, const char* landingPath,
    uint32_t kind, char** outBody, ResponseHeaders* headers)
{
    return processRequest_internal(session, url, body, landingPath, kind, outBody, headers, nullptr);
}

ROZResultCode processRequest_internal(ROZUserSession* session, const char* url, const char* body,
    const char* landingPath, uint32_t kind, char** outBody, ResponseHeaders* headers, const char* approvedCertificate)
{
    // *outBody stays null on every failure; on success it is a new text from copyText.
    if (outBody)
        *outBody = nullptr;
    std::string answer;
    const ROZResultCode result = processRequestBytes(session, url, body, landingPath, kind, outBody ? &answer : nullptr,
        headers, approvedCertificate);
    if (result == 0 && outBody)
        *outBody = copyText(answer);
    return result;
}

ROZResultCode processRequestBytes(ROZUserSession* session, const char* url, const char* body, const char* landingPath,
    uint32_t kind, std::string* outBody, ResponseHeaders* headers, const char* approvedCertificate)
{
    if (outBody)
        outBody->clear();
    if (!session || !url || !*url || !session->transport)
        return -1;
    // Nothing that could end a header line or start another goes out.
    if (!isHeaderSafe(url) || !isHeaderSafe(session->sessionToken)
        || (headers && (!isHeaderSafe(headers->credential) || !isHeaderSafe(headers->authScheme)
                           || !isHeaderSafe(headers->etag)))) {
        if (traceLevel() > 0)
            logMessage("processRequest_internal: %s\n", "a header value holds a control character.");
        return -1;
    }
    ensureGlobalState();
    CertificateQuestion question;
    const ROZResultCode result =
        runExchange(session, url, body, landingPath, kind, outBody, headers, approvedCertificate, &question);
    if (!question.callback || approvedCertificate)
        return result;
    const int32_t answer = question.callback(&question.info, question.userData);
    // The callback runs with no lock held. An answer whose low 16 bits equal 1, together with a
    // certificate that has PEM text, leads to one repeat trusting that certificate: 0x10001
    // approves, 2 does not.
    if ((answer & 0xffff) != 1 || !question.info.pem)
        return result;
    const std::string approved = question.info.pem;
    // The repeat gets a fresh question, which stays empty because the approved certificate is set.
    CertificateQuestion none;
    return runExchange(session, url, body, landingPath, kind, outBody, headers, approved.c_str(), &none);
}

bool isHeaderSafe(const char* value)
{
    // A null value counts as safe. Tab is refused like every byte below 0x20, and so is DEL, while
    // bytes from 0x80 up pass.
    for (const char* p = value; p && *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

bool headerLineInjects(const char* line, size_t length, std::string* lastHeader)
{
    std::string text(line, length);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    // Only the values kept for later requests matter: cookies the engine
    // forwards and the entity tag a caller sends back.
    static const char* const kKept[] = {"Set-Cookie:", "ETag:"};
    // A line starting with a blank continues the previous header, so it is refused whenever it
    // follows a kept header. Every other line, the empty one ending the headers included, resets
    // lastHeader.
    if (!text.empty() && (text[0] == ' ' || text[0] == '\t'))
        return !lastHeader->empty();
    lastHeader->clear();
    for (const char* name : kKept) {
        const size_t nameLength = std::strlen(name);
        if (strncasecmp(text.c_str(), name, nameLength) != 0)
            continue;
        *lastHeader = name;
        // The value as it would be kept: from its first non-blank on.
        const size_t first = text.find_first_not_of(" \t", nameLength);
        return first != std::string::npos && !isHeaderSafe(text.c_str() + first);
    }
    return false;
}

void readResponseHeader(const char* line, size_t length, ResponseHeaders* headers)
{
    if (!line || !headers)
        return;
    const std::string text(line, length);
    // Matches the name without letter case, needs at least one character after it, and returns the
    // value from its first non-blank up to CR or LF.
    auto valueAfter = [&text](const char* name) -> std::string {
        const size_t nameLength = std::strlen(name);
        if (text.size() <= nameLength || strncasecmp(text.c_str(), name, nameLength) != 0)
            return std::string();
        size_t start = nameLength;
        while (start < text.size() && (text[start] == ' ' || text[start] == '\t'))
            ++start;
        const size_t end = text.find_first_of("\r\n", start);
        return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    };
    auto parameter = [](const std::string& value, const char* name) -> std::string {
        const size_t at = value.find(name);
        if (at == std::string::npos)
            return std::string();
        const size_t equals = value.find('=', at + std::strlen(name));
        if (equals == std::string::npos)
            return std::string();
        const size_t end = value.find_first_of(" \r\n", equals + 1);
        return value.substr(equals + 1, end == std::string::npos ? std::string::npos : end - equals - 1);
    };
    // Each line sets at most one field, and a later line of the same name replaces the earlier
    // value. Content-Signature takes its parameters up to a blank or line end, so "signature=abc
    // algorithm=x" yields "abc" and "x".
    std::string value = valueAfter("Content-Signature:");
    if (!value.empty()) {
        const std::string signature = parameter(value, "signature");
        if (!signature.empty())
            replaceText(&headers->signature, signature.c_str());
        const std::string algorithm = parameter(value, "algorithm");
        if (!algorithm.empty())
            replaceText(&headers->algorithm, algorithm.c_str());
        return;
    }
    value = valueAfter("Location:");
    if (!value.empty()) {
        replaceText(&headers->location, value.c_str());
        return;
    }
    value = valueAfter("ETag:");
    if (!value.empty())
        replaceText(&headers->etag, value.c_str());
}

char* ROZGetLastErrorMsg(ROZUserSession* session)
{
    if (!session || !session->transport)
        return ROZCopyString("");
    // The copy is taken under the lock so that another request cannot change the text during it; a
    // session without a transport gives an empty copy.
    CriticalSectionLock hold(&session->transport->lock);
    return ROZCopyString(session->transport->lastError.c_str());
}

}
