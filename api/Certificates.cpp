/*
 * Builds the trusted-certificate store each TLS request uses, records the server certificate when
 * verification fails, and checks signed answers. libcurl calls onSslContext once per connection.
 * It fills an empty HLVX509CertStore from the user's Windows ROOT store through a process-wide
 * cache, copies that store into the SSL_CTX, and installs one of two verify callbacks, depending
 * on whether the request repeats after the user accepted a certificate. Each store is guarded by
 * its own Win32 mutex, and the root cache by a std::mutex taken while the store mutex is held. The
 * base64 and hexadecimal helpers return heap texts built with copyText, or fill byte buffers.
 */
#include "api/Certificates.h"

#include "api/Library.h"
#include "api/Records.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <windows.h>
#include <wincrypt.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <strings.h>
#include <utility>
#include <vector>

namespace razozev {
namespace {

// These deleters free OpenSSL objects on every early return below.
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;
struct X509Deleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// Holds a Win32 mutex for one scope; a NULL handle holds nothing.
class MutexHold {
public:
    // A NULL handle skips both the wait and the release, so ROZAddStoreToCTX, which does not check
    // store->lock, still works on a store that has no lock.
    explicit MutexHold(void* mutex) : m_mutex(static_cast<HANDLE>(mutex))
    {
        if (m_mutex)
            WaitForSingleObject(m_mutex, INFINITE);
    }
    ~MutexHold()
    {
        if (m_mutex)
            ReleaseMutex(m_mutex);
    }
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;

private:
    HANDLE m_mutex;
};

// Tries PEM first and, when that fails, reads the same bytes as DER. The error queue is cleared
// either way, so a failed PEM attempt leaves no stale error for later OpenSSL calls.
X509Ptr readCertificate(const uint8_t* bytes, size_t length)
{
    BioPtr bio(BIO_new_mem_buf(bytes, static_cast<int>(length)));
    if (!bio)
        return nullptr;
    X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!certificate) {
        // d2i_X509 advances the pointer it is given, so it gets a copy and `bytes` stays
        // unchanged.
        const unsigned char* der = bytes;
        certificate.reset(d2i_X509(nullptr, &der, static_cast<long>(length)));
    }
    ERR_clear_error();
    return certificate;
}

// Copies the contents of a memory BIO into a heap text. The BIO data need not end in NUL, so the
// length from BIO_get_mem_data is passed along with it.
char* bioText(BIO* bio)
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return length >= 0 ? copyText(data, static_cast<size_t>(length)) : nullptr;
}

// Returns the time in OpenSSL's printed text form, or NULL for a NULL time, a failed BIO or a
// failed print.
char* timeText(const ASN1_TIME* time)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || !time || ASN1_TIME_print(bio.get(), time) != 1)
        return nullptr;
    return bioText(bio.get());
}

// Returns the certificate's DER encoding as a std::string, or an empty string when encoding fails.
// The buffer that i2d_X509 allocates is freed after the copy.
std::string derOf(X509* certificate)
{
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    if (length <= 0)
        return std::string();
    std::string out(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    return out;
}

// Goes from the verify context to its SSL, then to the SSL_CTX, where setUpContext stored the
// TlsRequest under sslErrorInfoIndex(). Returns NULL when any link is missing.
TlsRequest* requestOf(X509_STORE_CTX* storeContext)
{
    auto ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(storeContext, SSL_get_ex_data_X509_STORE_CTX_idx()));
    SSL_CTX* context = ssl ? SSL_get_SSL_CTX(ssl) : nullptr;
    return context ? static_cast<TlsRequest*>(SSL_CTX_get_ex_data(context, sslErrorInfoIndex())) : nullptr;
}

// Records the server's own certificate with the error of whichever depth
// failed, so that what the user is shown, and may accept, is the
// certificate the repeat will meet.
void recordCertificate(X509_STORE_CTX* storeContext, HLVSSLErrorInfo* info)
{
    HLVSSLErrorInfo_clear(info);
    const int result = X509_STORE_CTX_get_error(storeContext);
    info->reason = ROZCopyString(X509_verify_cert_error_string(result));
    // A verify result of X509_V_OK maps to 0, which leaves info->error at 0, so a later failing
    // depth can still overwrite this record.
    info->error = mapX509Error(result);
    if (X509* leaf = X509_STORE_CTX_get0_cert(storeContext))
        describeCertificate(leaf, info);
}

// The verify callback for a first attempt. It never changes the verdict; it only records.
int onVerifyCertificate(int preverifyOk, X509_STORE_CTX* storeContext)
{
    const int depth = X509_STORE_CTX_get_error_depth(storeContext);
    // Example: an intermediate at depth 1 that passes returns here. One that fails at depth 1, or
    // any result at depth 0, goes on to be recorded.
    if (preverifyOk && depth != 0)
        return preverifyOk;
    TlsRequest* request = requestOf(storeContext);
    if (!request || !request->errorInfo)
        return preverifyOk;
    HLVSSLErrorInfo* info = request->errorInfo;
    // Only the first failure is kept: once error is nonzero, later depths leave the record as it
    // is.
    if (info->error != 0)
        return preverifyOk;
    try {
        recordCertificate(storeContext, info);
    } catch (...) {
        // The verification result stands; only the record stays incomplete.
    }
    return preverifyOk;
}

// The repeat after the user accepted a certificate: exactly that
// certificate passes; any other is verified in full, host name included.
int onVerifyApproved(int preverifyOk, X509_STORE_CTX* storeContext)
{
    TlsRequest* request = requestOf(storeContext);
    X509* leaf = X509_STORE_CTX_get0_cert(storeContext);
    try {
        // The leaf's DER must equal the accepted bytes exactly. An empty approvedDer never
        // matches, so a repeat without an accepted certificate falls back to the normal verdict.
        if (request && leaf && !request->approvedDer.empty() && derOf(leaf) == request->approvedDer) {
            // Clearing the store error as well as returning 1 makes OpenSSL treat this depth as
            // verified.
            X509_STORE_CTX_set_error(storeContext, X509_V_OK);
            return 1;
        }
    } catch (...) {
        // An exception from derOf's copy fails verification instead of escaping into OpenSSL's C
        // code.
        return 0;
    }
    return preverifyOk;
}

// On the repeat path, sets the host that the certificate must name, taken from the handle's
// effective URL. Any step that fails leaves the verify parameters untouched.
void expectHost(CURL* handle, SSL_CTX* context)
{
    char* url = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || !url)
        return;
    CURLU* parts = curl_url();
    char* host = nullptr;
    if (parts && curl_url_set(parts, CURLUPART_URL, url, 0) == CURLUE_OK
        && curl_url_get(parts, CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
        std::string name = host;
        // IPv6 literals come back in brackets. For example, "[::1]" becomes "::1" so that
        // X509_VERIFY_PARAM_set1_ip_asc can parse it.
        if (name.size() > 2 && name.front() == '[' && name.back() == ']')
            name = name.substr(1, name.size() - 2);
        X509_VERIFY_PARAM* param = SSL_CTX_get0_param(context);
        // set1_ip_asc returns 1 only for valid IP text. Any other host is matched as a DNS name,
        // with partial wildcards refused.
        if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1) {
            X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            X509_VERIFY_PARAM_set1_host(param, name.c_str(), 0);
        }
        ERR_clear_error();
    }
    curl_free(host);
    curl_url_cleanup(parts);
}

// Compares a prefix of `algorithm`, as long as the table name and ignoring case. So
// "sha256withrsa" and "SHA256withRSA/PSS" both give SHA-256. Returns NULL for names that match no
// table entry.
const EVP_MD* digestOf(const char* algorithm)
{
    struct Name {
        const char* name;
        const EVP_MD* (*digest)();
    };
    static const Name kNames[] = {{"SHA1withRSA", &EVP_sha1}, {"SHA224withRSA", &EVP_sha224},
        {"SHA256withRSA", &EVP_sha256}, {"SHA256withECDSA", &EVP_sha256}, {"SHA384withRSA", &EVP_sha384},
        {"SHA384withECDSA", &EVP_sha384}, {"SHA512withRSA", &EVP_sha512}, {"SHA512withECDSA", &EVP_sha512}};
    for (const Name& name : kNames) {
        if (strncasecmp(algorithm, name.name, std::strlen(name.name)) == 0)
            return name.digest();
    }
    return nullptr;
}

// Returns -1 for any character that is not a hex digit, which hexDecode treats as failure.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Accepts the standard alphabet only. '=', '-' and '_' all give -1.
int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

}

// Parses one PEM or DER certificate and appends it while holding the store's mutex. A certificate
// that X509_cmp finds equal to one already held counts as success and is not added again. Bad
// arguments, unreadable bytes or a failed realloc return -1, and X509Ptr then frees the parsed
// certificate.
int32_t ROZAddToCertStore(HLVX509CertStore* store, const uint8_t* bytes, int32_t length)
{
    if (!store || !store->lock || !bytes || length <= 0)
        return -1;
    MutexHold hold(store->lock);
    X509Ptr certificate = readCertificate(bytes, static_cast<size_t>(length));
    if (!certificate)
        return -1;
    for (int32_t i = 0; i < store->count; ++i) {
        if (X509_cmp(store->certs[i], certificate.get()) == 0)
            return 0;
    }
    auto grown = static_cast<X509**>(std::realloc(store->certs, (store->count + 1) * sizeof(X509*)));
    if (!grown)
        return -1;
    store->certs = grown;
    // release() hands ownership to the store only after realloc has succeeded.
    store->certs[store->count++] = certificate.release();
    return 0;
}

// Copies every certificate in the store into the context's X509_STORE. The result of each add is
// not checked, and the error queue is cleared afterwards so failed adds leave no stale errors.
int32_t ROZAddStoreToCTX(SSL_CTX* context, HLVX509CertStore* store)
{
    if (!context || !store)
        return -1;
    MutexHold hold(store->lock);
    X509_STORE* trust = SSL_CTX_get_cert_store(context);
    if (!trust)
        return -1;
    for (int32_t i = 0; i < store->count; ++i)
        X509_STORE_add_cert(trust, store->certs[i]);
    ERR_clear_error();
    return 0;
}

namespace {

// The user's ROOT store as last read, kept for the process: reading it into
// OpenSSL costs far more than walking it, and every new session needs it.
// The walk still runs each time; its record (every entry's encoding, validity
// and bytes, in order) must match the kept one byte for byte before the kept
// certificates are used, so an added or removed root counts at the next read.
struct CachedRoot {
    X509* certificate; // NULL when the entry could not be read
    FILETIME notBefore;
    FILETIME notAfter;
};

// Shared by every caller and guarded by its own std::mutex. `filled` tells the first read apart
// from a cache whose record happens to be empty.
struct RootCache {
    std::mutex lock;
    bool filled = false;
    std::string record;
    std::vector<CachedRoot> roots;
};

RootCache& rootCache()
{
    // Never freed: the certificates may still sit in sessions at unload.
    static RootCache* cache = new RootCache;
    return *cache;
}

void appendRaw(std::string* record, const void* data, size_t length)
{
    record->append(static_cast<const char*>(data), length);
}

// Walks the user's ROOT store; false when it cannot be opened. `record`
// gets the record, `entries` each certificate's offset and length within it,
// `roots` each entry's validity (certificates not read yet).
bool walkRootStore(std::string* record, std::vector<std::pair<size_t, size_t>>* entries,
    std::vector<CachedRoot>* roots)
{
    HCERTSTORE system = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
        CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, L"ROOT");
    if (!system)
        return false;
    for (PCCERT_CONTEXT entry = CertEnumCertificatesInStore(system, nullptr); entry;
         entry = CertEnumCertificatesInStore(system, entry)) {
        // Entries that are not X.509 ASN.1, or that carry no parsed info, are left out of both the
        // record and `roots`, which keeps the indexes of `entries` and `roots` aligned.
        if (!(entry->dwCertEncodingType & X509_ASN_ENCODING) || !entry->pCertInfo)
            continue;
        const DWORD length = entry->cbCertEncoded;
        // The encoding type, the validity and the length go in before the bytes, so a change to
        // any of them changes the record.
        appendRaw(record, &entry->dwCertEncodingType, sizeof entry->dwCertEncodingType);
        appendRaw(record, &entry->pCertInfo->NotBefore, sizeof(FILETIME));
        appendRaw(record, &entry->pCertInfo->NotAfter, sizeof(FILETIME));
        appendRaw(record, &length, sizeof length);
        // The offset is taken after the length field and before the bytes, so it points at the
        // certificate's first byte.
        entries->emplace_back(record->size(), length);
        appendRaw(record, entry->pbCertEncoded, length);
        roots->push_back({nullptr, entry->pCertInfo->NotBefore, entry->pCertInfo->NotAfter});
    }
    CertCloseStore(system, 0);
    return true;
}

// Adds a certificate already read, unless the store has it.
int32_t addParsed(HLVX509CertStore* store, X509* certificate)
{
    for (int32_t i = 0; i < store->count; ++i) {
        if (X509_cmp(store->certs[i], certificate) == 0)
            return 0;
    }
    auto grown = static_cast<X509**>(std::realloc(store->certs, (store->count + 1) * sizeof(X509*)));
    if (!grown)
        return -1;
    store->certs = grown;
    X509_up_ref(certificate);
    store->certs[store->count++] = certificate;
    return 0;
}

}

// Adds every root that is valid now to `store`, and parses certificates only when the walked
// record differs from the cached one. The store mutex and then the cache mutex are held for the
// whole call. Returns -1 when the ROOT store cannot be opened, when a valid entry could not be
// read, or when growing the store fails; certificates added before that point stay in the store.
int32_t ROZGetOSCertStore(HLVX509CertStore* store)
{
    if (!store || !store->lock)
        return -1;
    MutexHold hold(store->lock);
    RootCache& cache = rootCache();
    std::lock_guard<std::mutex> cacheHold(cache.lock);
    std::string record;
    std::vector<std::pair<size_t, size_t>> entries;
    std::vector<CachedRoot> roots;
    if (!walkRootStore(&record, &entries, &roots))
        return -1;
    if (!cache.filled || record != cache.record) {
        // The offsets in `entries` point into `record`, so every certificate is read before
        // `record` is moved into the cache.
        for (size_t i = 0; i < roots.size(); ++i)
            roots[i].certificate = readCertificate(reinterpret_cast<const uint8_t*>(record.data()) + entries[i].first,
                entries[i].second).release();
        // Stores filled earlier hold their own references from X509_up_ref, so freeing the old
        // cache entries does not take certificates away from them.
        for (CachedRoot& old : cache.roots)
            X509_free(old.certificate);
        cache.roots = std::move(roots);
        cache.record = std::move(record);
        cache.filled = true;
    }
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    for (const CachedRoot& root : cache.roots) {
        // Both bounds are strict: a root is kept only when notBefore < now < notAfter. A notAfter
        // one tick in the past skips the root.
        if (CompareFileTime(&root.notBefore, &now) >= 0 || CompareFileTime(&root.notAfter, &now) <= 0)
            continue;
        // An unreadable entry fails the call only when it is inside its validity window, because
        // expired entries were skipped just above.
        if (!root.certificate || addParsed(store, root.certificate) != 0)
            return -1;
    }
    return 0;
}

// Packs OpenSSL verify results into a dense range. 0 stays 0, 2–16 keep their value, 18–28 move
// down by one, the ten listed codes map to 28–37, and every other code, including 1 and 17,
// becomes 38. Example: 20 gives 19, and 41 gives 28.
int32_t mapX509Error(long result)
{
    if (result == 0)
        return 0;
    if (result >= 2 && result <= 16)
        return static_cast<int32_t>(result);
    if (result >= 18 && result <= 28)
        return static_cast<int32_t>(result - 1);
    switch (result) {
    case 41:
        return 28;
    case 43:
        return 29;
    case 44:
        return 30;
    case 45:
        return 31;
    case 47:
        return 32;
    case 48:
        return 33;
    case 49:
        return 34;
    case 51:
        return 35;
    case 52:
        return 36;
    case 54:
        return 37;
    default:
        return 38;
    }
}

void describeCertificate(X509* certificate, HLVSSLErrorInfo* info)
{
    // wincrypt.h defines X509_NAME as a constant, so the struct is named here.
    struct X509_name_st* subject = X509_get_subject_name(certificate);
    if (subject) {
        char* line = X509_NAME_oneline(subject, nullptr, 0);
        info->subject = ROZCopyString(line);
        OPENSSL_free(line);
        // Only the first commonName entry is copied. Its length comes from the ASN1 string, not
        // from a NUL search.
        const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
        if (index >= 0) {
            ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
            if (value)
                info->commonName = copyText(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                    static_cast<size_t>(ASN1_STRING_length(value)));
        }
    }
    // Each field stays unset when its part cannot be produced. The function returns nothing, so a
    // missing field is the only sign that a step failed.
    info->notAfter = timeText(X509_get0_notAfter(certificate));
    info->notBefore = timeText(X509_get0_notBefore(certificate));
    BioPtr pem(BIO_new(BIO_s_mem()));
    if (pem && PEM_write_bio_X509(pem.get(), certificate) == 1)
        info->pem = bioText(pem.get());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // The fingerprint is lowercase hex from hexEncode: 40 characters for the 20-byte SHA-1 digest.
    if (X509_digest(certificate, EVP_sha1(), digest, &digestLength) == 1)
        info->fingerprint = hexEncode(digest, digestLength);
    ERR_clear_error();
}

namespace {

CURLcode setUpContext(CURL* handle, void* sslContext, void* data)
{
    auto request = static_cast<TlsRequest*>(data);
    auto context = static_cast<SSL_CTX*>(sslContext);
    // A request without a store leaves libcurl's default verification untouched.
    if (!request || !request->store)
        return CURLE_OK;
    // An empty store is filled from the OS roots on first use. The result is not checked, so a
    // partial fill only narrows the trust set.
    if (request->store->count == 0)
        ROZGetOSCertStore(request->store);
    if (ROZAddStoreToCTX(context, request->store) != 0)
        return CURLE_SSL_CONNECT_ERROR;
    SSL_CTX_set_ex_data(context, sslErrorInfoIndex(), request);
    // Only the repeat sets the expected host here and uses onVerifyApproved. A first attempt
    // records failures through onVerifyCertificate.
    if (request->repeat) {
        expectHost(handle, context);
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, &onVerifyApproved);
    } else {
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, &onVerifyCertificate);
    }
    return CURLE_OK;
}

}

// Catches every C++ exception so that none crosses libcurl's C callback. An exception fails the
// connection with CURLE_SSL_CONNECT_ERROR.
CURLcode onSslContext(CURL* handle, void* sslContext, void* data)
{
    try {
        return setUpContext(handle, sslContext, data);
    } catch (...) {
        return CURLE_SSL_CONNECT_ERROR;
    }
}

// Decodes the hex signature, picks the digest from the algorithm name, and verifies the
// NUL-terminated body.
int verifyContentSignature(EVP_PKEY* signingKey, const char* body, const char* signatureHex, const char* algorithm)
{
    if (!signingKey || !body || !signatureHex || !algorithm)
        return -1;
    std::string signature;
    // hexDecode returns 0 both for bad hex and for an empty signature text, so both are refused
    // here.
    if (hexDecode(signatureHex, &signature) == 0)
        return -1;
    const EVP_MD* digest = digestOf(algorithm);
    if (!digest)
        return -1;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    int verified = 0;
    if (context && EVP_DigestVerifyInit(context.get(), nullptr, digest, nullptr, signingKey) == 1) {
        verified = EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
            signature.size(), reinterpret_cast<const unsigned char*>(body), std::strlen(body));
    }
    ERR_clear_error();
    // EVP_DigestVerify returns 1 only on a match. Both 0 and negative error values become -1.
    return verified == 1 ? 0 : -1;
}

EVP_PKEY* loadSigningKey(const char* pemText, size_t length)
{
    if (!pemText || length == 0)
        return nullptr;
    std::string text;
    text.reserve(length);
    // Turns each run of CR and LF into one LF. For example, "A\r\n\r\nB" becomes "A\nB", and a
    // leading line break becomes a single "\n".
    for (size_t i = 0; i < length; ++i) {
        const char c = pemText[i];
        if (c == '\r' || c == '\n') {
            if (text.empty() || text.back() != '\n')
                text.push_back('\n');
            continue;
        }
        text.push_back(c);
    }
    X509Ptr certificate = readCertificate(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    // Line endings matter only to PEM; a DER answer is read as it came.
    if (!certificate)
        certificate = readCertificate(reinterpret_cast<const uint8_t*>(pemText), length);
    if (!certificate)
        return nullptr;
    EVP_PKEY* key = X509_get_pubkey(certificate.get());
    // Only RSA keys are returned. A key of any other type is freed and NULL is returned.
    if (key && EVP_PKEY_base_id(key) != EVP_PKEY_RSA) {
        EVP_PKEY_free(key);
        key = nullptr;
    }
    ERR_clear_error();
    return key;
}

std::string pemToDer(const char* pem)
{
    if (!pem)
        return std::string();
    // The length comes from strlen, so `pem` must be NUL-terminated.
    X509Ptr certificate = readCertificate(reinterpret_cast<const uint8_t*>(pem), std::strlen(pem));
    return certificate ? derOf(certificate.get()) : std::string();
}

// Turns every three input bytes into four characters, with '=' in place of missing bytes. Example:
// 0x4D 0x61 gives the chunk 0x4D6100 and the text "TWE=". An empty input gives an empty text.
char* base64Encode(const uint8_t* bytes, size_t length)
{
    if (!bytes)
        return nullptr;
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    for (size_t i = 0; i < length; i += 3) {
        const uint32_t chunk = (uint32_t(bytes[i]) << 16) | (i + 1 < length ? uint32_t(bytes[i + 1]) << 8 : 0)
            | (i + 2 < length ? uint32_t(bytes[i + 2]) : 0);
        out.push_back(kAlphabet[(chunk >> 18) & 63]);
        out.push_back(kAlphabet[(chunk >> 12) & 63]);
        out.push_back(i + 1 < length ? kAlphabet[(chunk >> 6) & 63] : '=');
        out.push_back(i + 2 < length ? kAlphabet[chunk & 63] : '=');
    }
    return copyText(out);
}

// Strips trailing '=' and refuses more than two of them. Then it shifts six bits per character
// into `buffer` and emits a byte whenever eight bits are ready. Example: "TWE=" strips to three
// characters, or 18 bits, which give two bytes and two leftover bits that are dropped.
size_t base64Decode(const char* text, ROZByteArray* bytes)
{
    if (!text || !bytes)
        return 0;
    size_t length = std::strlen(text);
    while (length > 0 && text[length - 1] == '=')
        --length;
    // A length of 4n+1 cannot come from whole bytes. For example, five data characters are
    // refused.
    if (std::strlen(text) - length > 2 || length % 4 == 1)
        return 0;
    std::string out;
    uint32_t buffer = 0;
    int bits = 0;
    for (size_t i = 0; i < length; ++i) {
        const int value = base64Value(text[i]);
        if (value < 0)
            return 0;
        // Older bits shift out of the 32-bit buffer, and only the eight bits above `bits` are
        // read, so long inputs cannot overflow what is read.
        buffer = (buffer << 6) | static_cast<uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xff));
        }
    }
    // Appends rather than replaces, so earlier contents of `bytes` stay in front. Invalid input
    // returns 0 without touching `bytes`, and so does an empty input.
    ROZByteArray_append(bytes, reinterpret_cast<const uint8_t*>(out.data()), static_cast<uint32_t>(out.size()));
    return out.size();
}

// Writes two lowercase digits per byte. For example, {0x0A, 0xFF} gives "0aff".
char* hexEncode(const uint8_t* bytes, size_t length)
{
    if (!bytes)
        return nullptr;
    std::string out;
    char pair[3];
    for (size_t i = 0; i < length; ++i) {
        // The three-byte buffer fits two digits and the NUL.
        std::snprintf(pair, sizeof pair, "%.2x", bytes[i]);
        out += pair;
    }
    return copyText(out);
}

size_t hexDecode(const char* text, std::string* bytes)
{
    if (!text || !bytes)
        return 0;
    std::string digits = text;
    // An odd count gets a leading '0', so "abc" is read as 0x0A 0xBC.
    if (digits.size() % 2)
        digits.insert(digits.begin(), '0');
    std::string out;
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int high = hexValue(digits[i]);
        const int low = hexValue(digits[i + 1]);
        if (high < 0 || low < 0)
            return 0;
        out.push_back(static_cast<char>(high * 16 + low));
    }
    *bytes = out;
    return out.size();
}

}
