/*
 * Builds throwaway RSA keys and self-signed X.509 certificates with OpenSSL and renders them as
 * PEM text, DER bytes or hex-encoded signatures. Key and Cert own the OpenSSL objects through
 * unique_ptr deleters, while pem, der and signHex take raw pointers and leave ownership with the
 * caller.
 */
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

// Certificates made on the spot for tests that need no server.
namespace testcerts {

// Lets unique_ptr free keys with EVP_PKEY_free instead of delete.
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
struct CertDeleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using Cert = std::unique_ptr<X509, CertDeleter>;

inline Key rsaKey()
{
    // A 2048-bit RSA key; generation is slow enough that tests may want to reuse one key.
    return Key(EVP_RSA_gen(2048));
}

// A self-signed certificate whose subject holds only the common name.
inline Cert selfSigned(EVP_PKEY* key, const char* commonName, long validFromSeconds = -60, long validForSeconds = 3600)
{
    Cert certificate(X509_new());
    // Version field 2 means X.509 v3, since the field is zero-based.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 7);
    // With the defaults, validity runs from 60 seconds before now to 3600 seconds after now.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), validFromSeconds);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), validForSeconds);
    X509_set_pubkey(certificate.get(), key);
    auto* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // Issuer equal to subject, signed with the subject's own key, makes the certificate
    // self-signed.
    X509_set_issuer_name(certificate.get(), name);
    X509_sign(certificate.get(), key, EVP_sha256());
    return certificate;
}

inline std::string pem(X509* certificate)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(length));
    BIO_free(bio);
    return text;
}

inline std::string der(X509* certificate)
{
    unsigned char* bytes = nullptr;
    const int length = i2d_X509(certificate, &bytes);
    // The length constructor keeps DER's zero bytes, which a C-string constructor would cut off.
    std::string out(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
    OPENSSL_free(bytes);
    return out;
}

inline std::string signHex(EVP_PKEY* key, const EVP_MD* digest, const std::string& body)
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    size_t length = 0;
    EVP_DigestSignInit(context, nullptr, digest, nullptr, key);
    // The first call, given a null buffer, only reports the signature size; the second call writes
    // the signature and may lower length to the real size.
    EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(body.data()), body.size());
    std::string signature(length, '\0');
    EVP_DigestSign(context, reinterpret_cast<unsigned char*>(&signature[0]), &length,
        reinterpret_cast<const unsigned char*>(body.data()), body.size());
    EVP_MD_CTX_free(context);
    std::string hex;
    char pair[3];
    for (size_t i = 0; i < length; ++i) {
        // Each byte becomes two lowercase hex digits, for example 0x0a gives "0a".
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(signature[i]));
        hex += pair;
    }
    return hex;
}

}
