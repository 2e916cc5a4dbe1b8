#pragma once

#include "api/razozev-api-records.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

// Trusted certificates, the record of a certificate that failed
// verification, signed answers, and the base64 and hexadecimal helpers.
namespace razozev {

int32_t ROZAddToCertStore(HLVX509CertStore* store, const uint8_t* bytes, int32_t length);
int32_t ROZAddStoreToCTX(SSL_CTX* context, HLVX509CertStore* store);
int32_t ROZGetOSCertStore(HLVX509CertStore* store);

// The compact error code of an OpenSSL verification result.
int32_t mapX509Error(long result);
// Fills `info` from a certificate: PEM, validity, SHA-1 fingerprint,
// subject and first common name.
void describeCertificate(X509* certificate, HLVSSLErrorInfo* info);

// What the TLS set-up of one request needs: the session's store, the
// request's certificate record, and for the repeat after the user accepted
// a certificate, that certificate's DER bytes.
struct TlsRequest {
    HLVX509CertStore* store = nullptr;
    HLVSSLErrorInfo* errorInfo = nullptr;
    std::string approvedDer;
    bool repeat = false;
};
// libcurl's TLS-context callback; `data` is a TlsRequest.
CURLcode onSslContext(CURL* handle, void* sslContext, void* data);

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// 0 when `signatureHex` signs `body` with `algorithm`, else -1.
int verifyContentSignature(EVP_PKEY* signingKey, const char* body, const char* signatureHex, const char* algorithm);
// The RSA public key of a PEM or DER certificate, or NULL.
EVP_PKEY* loadSigningKey(const char* pemText, size_t length);
// DER bytes of a PEM certificate text; empty when it cannot be read.
std::string pemToDer(const char* pem);

char* base64Encode(const uint8_t* bytes, size_t length);
size_t base64Decode(const char* text, ROZByteArray* bytes);
char* hexEncode(const uint8_t* bytes, size_t length);
size_t hexDecode(const char* text, std::string* bytes);

}
