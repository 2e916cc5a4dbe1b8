/*
 * Unit-tests the library's certificate helpers directly. These cover a deduplicating certificate
 * store and its transfer into an OpenSSL context, and reading trusted roots from the Windows user
 * ROOT store. They also cover mapping verification errors, describing a certificate for the
 * prompt, verifying content signatures, loading a signing key, and the hex and base64 codecs. The
 * OS store tests add a real root through UserRoot, whose destructor removes it again, then compare
 * what a fresh store read and a TLS context built from it hold.
 */
#include "api/Certificates.h"
#include "api/Records.h"
#include "api/tests/TestCertificates.h"

#include "common/testing/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

// After OpenSSL: wincrypt.h defines names OpenSSL uses.
#include "common/testing/TrustedTestCa.h"

namespace {

std::string text(const char* value)
{
    return value ? value : "(null)";
}

// Views the string's bytes as uint8_t for the store's byte-pointer interface; the pointer is valid
// only while the string lives.
const uint8_t* bytesOf(const std::string& text)
{
    return reinterpret_cast<const uint8_t*>(text.data());
}

class CertStoreTest : public ::testing::Test {
protected:
    // Each test gets a prepared store; the end of the first test shows that an unprepared, zeroed
    // store is refused.
    void SetUp() override { razozev::HLVX509CertStore_prepare(&m_store); }
    void TearDown() override { razozev::HLVX509CertStore_clear(&m_store); }
    HLVX509CertStore m_store = {};
};

TEST_F(CertStoreTest, KeepsOneCopyOfEachCertificate)
{
    testcerts::Key key = testcerts::rsaKey();
    testcerts::Cert first = testcerts::selfSigned(key.get(), "first.example");
    testcerts::Cert second = testcerts::selfSigned(key.get(), "second.example");
    const std::string pem = testcerts::pem(first.get());
    const std::string der = testcerts::der(first.get());
    EXPECT_EQ(0, razozev::ROZAddToCertStore(&m_store, bytesOf(pem), static_cast<int32_t>(pem.size())));
    // The same certificate given as PEM and then as DER still counts once, so duplicates are found
    // by content, not by the encoding given.
    EXPECT_EQ(0, razozev::ROZAddToCertStore(&m_store, bytesOf(der), static_cast<int32_t>(der.size())));
    EXPECT_EQ(1, m_store.count);
    const std::string other = testcerts::der(second.get());
    EXPECT_EQ(0, razozev::ROZAddToCertStore(&m_store, bytesOf(other), static_cast<int32_t>(other.size())));
    EXPECT_EQ(2, m_store.count);

    const std::string garbage = "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydA==\n-----END CERTIFICATE-----\n";
    // A PEM frame whose body is not a certificate is refused, as are zero length and null data;
    // none of them changes count.
    EXPECT_EQ(-1, razozev::ROZAddToCertStore(&m_store, bytesOf(garbage), static_cast<int32_t>(garbage.size())));
    EXPECT_EQ(-1, razozev::ROZAddToCertStore(&m_store, bytesOf(der), 0));
    EXPECT_EQ(-1, razozev::ROZAddToCertStore(&m_store, nullptr, 10));
    EXPECT_EQ(2, m_store.count);

    HLVX509CertStore unprepared = {};
    EXPECT_EQ(-1, razozev::ROZAddToCertStore(&unprepared, bytesOf(der), static_cast<int32_t>(der.size())));
}

TEST_F(CertStoreTest, GoesIntoATlsContext)
{
    testcerts::Key key = testcerts::rsaKey();
    testcerts::Cert certificate = testcerts::selfSigned(key.get(), "ctx.example");
    const std::string der = testcerts::der(certificate.get());
    ASSERT_EQ(0, razozev::ROZAddToCertStore(&m_store, bytesOf(der), static_cast<int32_t>(der.size())));
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(nullptr, context);
    EXPECT_EQ(0, razozev::ROZAddStoreToCTX(context, &m_store));
    // Adding the same store twice leaves one object in the context's store, so repeated transfers
    // are tolerated.
    EXPECT_EQ(0, razozev::ROZAddStoreToCTX(context, &m_store));
    EXPECT_EQ(1, sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(context))));
    EXPECT_EQ(-1, razozev::ROZAddStoreToCTX(nullptr, &m_store));
    SSL_CTX_free(context);
}

// A root for the test's time, as an administrator adds one: the machine's
// ROOT store, which the user's takes in.
class UserRoot {
public:
    // m_folder is declared before m_root, so the temp folder exists when the body writes the PEM
    // and outlives the trusted root it backs.
    explicit UserRoot(X509* certificate) : m_der(testcerts::der(certificate))
    {
        const std::wstring path = m_folder / L"root.pem";
        std::ofstream(path.c_str(), std::ios::binary) << testcerts::pem(certificate);
        m_root = std::make_unique<qzdcom::testing::TrustedTestCa>(path);
    }
    ~UserRoot()
    {
        // The trusted root is released first, so its own removal runs before the registry cleanup
        // below.
        m_root.reset();
        // Wine may keep the entry behind the system store's view: remove it
        // from the registry store itself too, so runs leave nothing behind.
        HCERTSTORE registry = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0,
            CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
        if (!registry)
            return;
        PCCERT_CONTEXT found = CertCreateCertificateContext(X509_ASN_ENCODING,
            reinterpret_cast<const BYTE*>(m_der.data()), static_cast<DWORD>(m_der.size()));
        if (found) {
            // CERT_FIND_EXISTING matches by the certificate's content, so the decoded DER finds
            // the stored entry. CertDeleteCertificateFromStore also frees the found context.
            if (PCCERT_CONTEXT stored = CertFindCertificateInStore(registry, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING,
                    found, nullptr))
                CertDeleteCertificateFromStore(stored);
            CertFreeCertificateContext(found);
        }
        CertCloseStore(registry, 0);
    }
    bool added() const { return m_root->trusted(); }

private:
    std::string m_der;
    qzdcom::testing::TempDir m_folder;
    std::unique_ptr<qzdcom::testing::TrustedTestCa> m_root;
};

// What a new session's trust, read from the user's ROOT store, says of
// `certificate`: whether the store holds it, and whether a TLS context
// built from it trusts it.
struct Trust {
    bool held = false;
    bool inContext = false;
};

Trust newSessionTrust(X509* certificate)
{
    Trust trust;
    // A fresh store is read on each call, as a new session would read one.
    HLVX509CertStore store = {};
    razozev::HLVX509CertStore_prepare(&store);
    EXPECT_EQ(0, razozev::ROZGetOSCertStore(&store));
    for (int32_t i = 0; i < store.count; ++i)
        trust.held = trust.held || X509_cmp(store.certs[i], certificate) == 0;
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    EXPECT_EQ(0, razozev::ROZAddStoreToCTX(context, &store));
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(SSL_CTX_get_cert_store(context));
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        X509* held = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
        // The context's store can hold objects other than certificates, for which
        // X509_OBJECT_get0_X509 gives null; those are skipped.
        trust.inContext = trust.inContext || (held && X509_cmp(held, certificate) == 0);
    }
    SSL_CTX_free(context);
    razozev::HLVX509CertStore_clear(&store);
    return trust;
}

// Whether a plain walk of the user's ROOT store meets `certificate`.
bool inUsersRootStore(X509* certificate)
{
    const std::string der = testcerts::der(certificate);
    HCERTSTORE system = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
        CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, L"ROOT");
    bool found = false;
    for (PCCERT_CONTEXT entry = CertEnumCertificatesInStore(system, nullptr); entry;
         entry = CertEnumCertificatesInStore(system, entry)) {
        // Compares each entry's encoded bytes with the DER, so only an exact match counts.
        found = found
            || std::string(reinterpret_cast<const char*>(entry->pbCertEncoded), entry->cbCertEncoded) == der;
    }
    CertCloseStore(system, 0);
    return found;
}

// New sessions reuse the roots read before only while the user's store is
// unchanged: a root added after a read is trusted by the next session, and a
// root removed is refused by the next one. (Wine at times keeps listing a
// removed root to the process that removed it; the session must then agree
// with the store, as a fresh read would.)
TEST(OsRootStore, NewSessionsFollowTheUsersRoots)
{
    testcerts::Key key = testcerts::rsaKey();
    const char* const kNames[] = {"first-root.example", "second-root.example"};
    // The second name runs after roots have already been read once, so the reuse of earlier reads
    // is exercised against a store that changed in between.
    for (const char* name : kNames) {
        SCOPED_TRACE(name);
        testcerts::Cert root = testcerts::selfSigned(key.get(), name);
        Trust before = newSessionTrust(root.get());
        EXPECT_FALSE(before.held);
        EXPECT_FALSE(before.inContext);
        {
            UserRoot added(root.get());
            ASSERT_TRUE(added.added());
            Trust first = newSessionTrust(root.get());
            EXPECT_TRUE(first.held);
            EXPECT_TRUE(first.inContext);
            // A second read with the store unchanged must give the same answer as the first.
            Trust again = newSessionTrust(root.get());
            EXPECT_TRUE(again.held);
            EXPECT_TRUE(again.inContext);
        }
        const bool stillListed = inUsersRootStore(root.get());
        Trust removed = newSessionTrust(root.get());
        // After removal, the session must agree with a direct enumeration, whichever way that
        // goes.
        EXPECT_EQ(stillListed, removed.held);
        EXPECT_EQ(stillListed, removed.inContext);
    }
}

// Roots outside their validity stay out, also when the store is unchanged
// since the last read.
TEST(OsRootStore, LeavesOutRootsOutsideTheirValidity)
{
    testcerts::Key key = testcerts::rsaKey();
    struct Case {
        const char* name;
        long validFrom;
        long validFor;
        bool held;
    } const kCases[] = {
        {"valid.example", -60, 3600, true},
        {"expired.example", -7200, -3600, false},
        {"future.example", 3600, 7200, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        testcerts::Cert root = testcerts::selfSigned(key.get(), c.name, c.validFrom, c.validFor);
        UserRoot added(root.get());
        ASSERT_TRUE(added.added());
        // Read twice: the second read finds the store unchanged and must still leave out the roots
        // outside their validity.
        EXPECT_EQ(c.held, newSessionTrust(root.get()).held);
        EXPECT_EQ(c.held, newSessionTrust(root.get()).held);
    }
}

TEST(Certificates, VerificationErrorsMapToCompactCodes)
{
    // Distinct inputs can share an output: 1, 17, 29, 42, 46, 50, 53 and 62 all give 38. Meanwhile
    // 0 stays 0, and values such as 2, 10 and 16 map to themselves.
    const std::pair<long, int32_t> kCases[] = {{0, 0}, {1, 38}, {2, 2}, {10, 10}, {16, 16}, {17, 38}, {18, 17},
        {19, 18}, {20, 19}, {28, 27}, {29, 38}, {41, 28}, {42, 38}, {43, 29}, {45, 31}, {46, 38}, {47, 32},
        {49, 34}, {50, 38}, {51, 35}, {52, 36}, {53, 38}, {54, 37}, {62, 38}};
    for (const auto& c : kCases)
        EXPECT_EQ(c.second, razozev::mapX509Error(c.first)) << c.first;
}

TEST(Certificates, DescribesTheCertificateForTheUser)
{
    testcerts::Key key = testcerts::rsaKey();
    testcerts::Cert certificate = testcerts::selfSigned(key.get(), "only.example");
    HLVSSLErrorInfo info = {};
    razozev::describeCertificate(certificate.get(), &info);
    EXPECT_EQ("only.example", text(info.commonName));
    // The subject is in the one-line form with a leading slash per component, and the PEM must
    // match the certificate's own encoding exactly.
    EXPECT_EQ("/CN=only.example", text(info.subject));
    ASSERT_NE(nullptr, info.fingerprint);
    const std::string fingerprint = info.fingerprint;
    EXPECT_EQ(40u, fingerprint.size());
    EXPECT_EQ(std::string::npos, fingerprint.find_first_not_of("0123456789abcdef"));
    EXPECT_EQ(testcerts::pem(certificate.get()), text(info.pem));
    // Only the time-zone label of notAfter is checked, not its exact format.
    EXPECT_NE(std::string::npos, text(info.notAfter).find("GMT"));
    razozev::HLVSSLErrorInfo_clear(&info);
}

TEST(Certificates, ContentSignaturesVerifyByAlgorithmName)
{
    testcerts::Key key = testcerts::rsaKey();
    testcerts::Cert certificate = testcerts::selfSigned(key.get(), "signer.example");
    const std::string pem = testcerts::pem(certificate.get());
    razozev::KeyPtr signingKey(razozev::loadSigningKey(pem.c_str(), pem.size()));
    ASSERT_TRUE(signingKey);
    const std::string body = R"({"resources":[]})";
    const std::string sha256 = testcerts::signHex(key.get(), EVP_sha256(), body);
    const std::string sha1 = testcerts::signHex(key.get(), EVP_sha1(), body);
    const std::string sha512 = testcerts::signHex(key.get(), EVP_sha512(), body);
    struct Case {
        const std::string* signature;
        const char* algorithm;
        const char* body;
        int expected;
    };
    // The algorithm name matches regardless of case and tolerates a trailing ';'. A SHA-256
    // signature passes under the ECDSA name but not under DSA, and fails under SHA1withRSA, so the
    // digest named must be the one used. A changed body fails.
    const Case kCases[] = {
        {&sha256, "SHA256withRSA", body.c_str(), 0},
        {&sha256, "sha256withrsa", body.c_str(), 0},
        {&sha256, "SHA256withRSA;", body.c_str(), 0},
        {&sha256, "SHA256withECDSA", body.c_str(), 0},
        {&sha256, "SHA256withDSA", body.c_str(), -1},
        {&sha256, "SHA1withRSA", body.c_str(), -1},
        {&sha1, "SHA1withRSA", body.c_str(), 0},
        {&sha512, "SHA512withRSA", body.c_str(), 0},
        {&sha256, "SHA256withRSA", R"({"resources":[1]})", -1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.algorithm);
        EXPECT_EQ(c.expected, razozev::verifyContentSignature(signingKey.get(), c.body, c.signature->c_str(), c.algorithm));
    }
    EXPECT_EQ(-1, razozev::verifyContentSignature(nullptr, body.c_str(), sha256.c_str(), "SHA256withRSA"));
    // A null key and a signature that is not hex are both refused with -1.
    EXPECT_EQ(-1, razozev::verifyContentSignature(signingKey.get(), body.c_str(), "zz", "SHA256withRSA"));
}

TEST(Certificates, SigningKeyLoadsWhateverTheLineEndings)
{
    testcerts::Key key = testcerts::rsaKey();
    testcerts::Cert certificate = testcerts::selfSigned(key.get(), "signer.example");
    const std::string pem = testcerts::pem(certificate.get());
    std::string windows;
    for (char c : pem) {
        // Each newline becomes "\r\n\r\n", which adds a carriage return and a blank line per line;
        // the loaded key must equal the one from the plain PEM.
        if (c == '\n')
            windows += "\r\n\r\n";
        else
            windows += c;
    }
    razozev::KeyPtr plain(razozev::loadSigningKey(pem.c_str(), pem.size()));
    razozev::KeyPtr crlf(razozev::loadSigningKey(windows.c_str(), windows.size()));
    ASSERT_TRUE(plain);
    ASSERT_TRUE(crlf);
    EXPECT_EQ(1, EVP_PKEY_eq(plain.get(), crlf.get()));
    const std::string der = testcerts::der(certificate.get());
    // DER input loads too, while plain text does not.
    EXPECT_TRUE(razozev::KeyPtr(razozev::loadSigningKey(der.data(), der.size())));
    EXPECT_FALSE(razozev::KeyPtr(razozev::loadSigningKey("not a certificate", 17)));

    testcerts::Key ecKey(EVP_EC_gen("P-256"));
    testcerts::Cert ecCertificate = testcerts::selfSigned(ecKey.get(), "ec.example");
    const std::string ecPem = testcerts::pem(ecCertificate.get());
    // A P-256 certificate yields no key here, while the RSA ones above do.
    EXPECT_FALSE(razozev::KeyPtr(razozev::loadSigningKey(ecPem.c_str(), ecPem.size())));
}

TEST(Certificates, HexAndBase64RoundTrip)
{
    std::string bytes;
    // An odd-length input is read as if padded with a leading zero, so "abc" decodes as 0a bc, 2
    // bytes. Case does not matter, and a non-hex digit gives 0.
    EXPECT_EQ(2u, razozev::hexDecode("abc", &bytes));
    EXPECT_EQ(std::string("\x0a\xbc", 2), bytes);
    EXPECT_EQ(2u, razozev::hexDecode("0A1b", &bytes));
    EXPECT_EQ(std::string("\x0a\x1b", 2), bytes);
    EXPECT_EQ(0u, razozev::hexDecode("0g", &bytes));
    // The encoder writes lowercase and returns memory that is released with std::free.
    char* hex = razozev::hexEncode(reinterpret_cast<const uint8_t*>("\x00\xff\x10"), 3);
    EXPECT_EQ("00ff10", text(hex));
    std::free(hex);

    const char* const kTexts[] = {"", "a", "ab", "abc", "client:secret with blanks"};
    for (const char* input : kTexts) {
        SCOPED_TRACE(input);
        char* encoded = razozev::base64Encode(reinterpret_cast<const uint8_t*>(input), std::strlen(input));
        ASSERT_NE(nullptr, encoded);
        // The encoding is a single line with no line breaks, and the empty string round-trips to
        // length 0.
        EXPECT_EQ(std::string::npos, std::string(encoded).find('\n'));
        ROZByteArray decoded = {};
        EXPECT_EQ(std::strlen(input), razozev::base64Decode(encoded, &decoded));
        EXPECT_EQ(input, std::string(reinterpret_cast<const char*>(decoded.data), static_cast<size_t>(decoded.length)));
        razozev::ROZByteArray_clear(&decoded);
        std::free(encoded);
    }
    char* known = razozev::base64Encode(reinterpret_cast<const uint8_t*>("ab"), 2);
    EXPECT_EQ("YWI=", text(known));
    std::free(known);
    ROZByteArray none = {};
    // Invalid input returns 0 and leaves the array empty.
    EXPECT_EQ(0u, razozev::base64Decode("not base64!", &none));
    EXPECT_EQ(0u, none.length);
}

}
