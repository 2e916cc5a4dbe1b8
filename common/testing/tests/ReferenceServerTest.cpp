/*
 * Drives the reference server through real WinHTTP requests and checks what comes back. It covers
 * scripted answers and the requests the server records, the default token endpoint, signed default
 * answers, the certificate each listener presents and how to switch it, the signatures of the
 * server's certificate files, and a redirect between loopback hosts. Each test makes its own
 * ReferenceServer and asserts ready() before any request. The helpers in the anonymous namespace
 * parse raw headers, Base64-encode credentials, read PEM files into certificate contexts and check
 * signatures with CryptoAPI, so the server's output is judged by Windows' code and not by its own.
 */
#include "common/testing/ReferenceServer.h"

#include "common/UniqueCrypt.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using qzdcom::testing::Answer;
using qzdcom::testing::HttpOptions;
using qzdcom::testing::HttpRequest;
using qzdcom::testing::HttpResult;
using qzdcom::testing::ReferenceServer;

namespace {

using qzdcom::UniqueCertContext;
using qzdcom::UniqueCryptHash;
using qzdcom::UniqueCryptKey;
using qzdcom::UniqueCryptProvider;

// The test CA is in no Windows store, so WinHTTP is told to accept any certificate.
HttpResult Fetch(const std::string& method, const std::string& url, HttpOptions options = {})
{
    // The flag is set on the caller's copy of the options, so every other option it passes still
    // applies.
    options.ignoreCertificateErrors = true;
    return HttpRequest(method, url, options);
}

std::string HeaderOf(const HttpResult& result, const std::string& name)
{
    // Scans the raw header block one line at a time and returns the value of the first header
    // whose name matches in any letter case. Leading spaces and a trailing carriage return or
    // spaces are trimmed, so "ETag: \"7\"\r" gives "\"7\"". A missing header gives an empty
    // string.
    std::istringstream lines(result.rawHeaders);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(':');
        if (colon != std::string::npos && qzdcom::testing::EqualsAsciiIgnoreCase(line.substr(0, colon), name)) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            value.erase(value.find_last_not_of("\r ") + 1);
            return value;
        }
    }
    return std::string();
}

std::string Base64(const std::string& text)
{
    // The first call only reports the size the output needs; the second call fills the buffer.
    DWORD size = 0;
    const auto* bytes = reinterpret_cast<const BYTE*>(text.data());
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    CryptBinaryToStringA(bytes, static_cast<DWORD>(text.size()), flags, nullptr, &size);
    std::string encoded(size, '\0');
    CryptBinaryToStringA(bytes, static_cast<DWORD>(text.size()), flags, &encoded[0], &size);
    // The second call reports the length without the terminating null, so this resize drops the
    // null that the first call's size counted.
    encoded.resize(size);
    return encoded;
}

std::string ReadText(const std::string& path)
{
    // An unopenable file gives an invalid handle, so the loop never runs and the text comes back
    // empty.
    qzdcom::UniqueHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string text;
    char buffer[4096];
    DWORD read = 0;
    // Reads in 4096-byte chunks until ReadFile fails or reports zero bytes at end of file.
    while (file.valid() && ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0)
        text.append(buffer, read);
    return text;
}

UniqueCertContext CertificateFromPem(const std::string& pem)
{
    DWORD size = 0;
    // A length of 0 makes CryptStringToBinaryA read up to the string's terminating null. On
    // failure the empty UniqueCertContext reports valid() as false, which is what callers assert
    // on.
    if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
        return UniqueCertContext();
    std::vector<BYTE> der(size);
    CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr);
    // The context is built from the decoded DER bytes and owned by the returned object.
    return UniqueCertContext(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size));
}

// Checks an RSA PKCS #1 v1.5 SHA-256 signature given as hexadecimal text, the
// way the client checks a Content-Signature, but with Windows' own crypto.
bool VerifiesWithSha256(PCCERT_CONTEXT certificate, const std::string& body, const std::string& signatureHex)
{
    // Each pair of hex digits becomes one byte, so "0aff" gives 0x0a, 0xff. A trailing odd digit
    // is dropped by the i + 1 bound.
    std::vector<BYTE> signature;
    for (size_t i = 0; i + 1 < signatureHex.size(); i += 2)
        signature.push_back(static_cast<BYTE>(std::stoi(signatureHex.substr(i, 2), nullptr, 16)));
    // CryptoAPI takes the signature's bytes least significant first.
    std::reverse(signature.begin(), signature.end());
    // A verify-only context is enough here: only a public key is imported and no private key is
    // needed.
    UniqueCryptProvider provider;
    if (!CryptAcquireContextW(provider.receive(), nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
        return false;
    UniqueCryptKey key;
    if (!CryptImportPublicKeyInfo(provider.get(), X509_ASN_ENCODING, &certificate->pCertInfo->SubjectPublicKeyInfo,
            key.receive()))
        return false;
    UniqueCryptHash hash;
    if (!CryptCreateHash(provider.get(), CALG_SHA_256, 0, 0, hash.receive()))
        return false;
    // The digest covers the body's exact bytes, so appending one space (as the signing test does)
    // must make verification fail.
    CryptHashData(hash.get(), reinterpret_cast<const BYTE*>(body.data()), static_cast<DWORD>(body.size()), 0);
    return CryptVerifySignatureW(hash.get(), signature.data(), static_cast<DWORD>(signature.size()), key.get(),
               nullptr, 0)
        != FALSE;
}

// The certificate a listener presents to a new connection.
UniqueCertContext PresentedCertificate(const std::string& url)
{
    // The path does not matter: only the TLS handshake and the certificate it delivered are
    // inspected, whatever the status.
    HttpOptions options;
    options.ignoreCertificateErrors = true;
    qzdcom::testing::WinHttpRequest request;
    if (!request.Open("GET", url + "/certificate-probe", options) || !request.Send(options))
        return UniqueCertContext();
    PCCERT_CONTEXT certificate = nullptr;
    DWORD size = sizeof(certificate);
    // If the query fails, certificate stays nullptr and the returned context is invalid, which the
    // callers' valid() assertions catch.
    WinHttpQueryOption(request.handle(), WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size);
    return UniqueCertContext(certificate);
}

std::string NameOf(PCCERT_CONTEXT certificate, DWORD flags)
{
    // Zero-filled so a failed lookup returns an empty string. Flags 0 gives the subject's name and
    // CERT_NAME_ISSUER_FLAG gives the issuer's.
    char name[256] = {};
    CertGetNameStringA(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, name, sizeof(name));
    return name;
}

} // namespace

TEST(ReferenceServer, ServesAScriptedAnswerOnceAndRecordsTheRequest)
{
    // Covers a scripted answer being used once, and the request record, including how its query,
    // cookie and form values are decoded and how headers are looked up.
    ReferenceServer server;
    ASSERT_TRUE(server.ready());
    ASSERT_TRUE(server.Script(Answer("POST", "/probe").Status(201).Header("ETag", "\"7\"").Body("scripted")));

    HttpOptions options;
    options.headers = {{"Authorization", "ROZ token 1"}, {"Cookie", "DZ=a; other=b"},
        {"Content-Type", "application/x-www-form-urlencoded"}};
    options.body = "client=c%201&SAMLResponse=a%2Bb";
    const HttpResult first = Fetch("POST", server.Url("main", "/probe?x=1&y=a%20b"), options);
    ASSERT_TRUE(first.completed) << first.error;
    EXPECT_EQ(201, first.status);
    EXPECT_EQ("scripted", first.body);
    EXPECT_EQ("\"7\"", HeaderOf(first, "ETag"));

    // Used up: the same request now gets the server's own answer.
    const HttpResult second = Fetch("POST", server.Url("main", "/probe"), options);
    ASSERT_TRUE(second.completed) << second.error;
    EXPECT_EQ(404, second.status);

    // Both requests are recorded in arrival order: the scripted first one and the unscripted
    // second one.
    const auto requests = server.RequestsTo("/probe");
    ASSERT_EQ(2u, requests.size());
    const auto& request = requests[0];
    EXPECT_EQ("main", request.listener);
    EXPECT_EQ("https", request.scheme);
    EXPECT_EQ("POST", request.method);
    EXPECT_EQ("x=1&y=a%20b", request.query);
    // Param decodes the query, so "a%20b" comes back as "a b".
    EXPECT_EQ("a b", request.Param("y"));
    // The header is looked up with a lowercase name while the client sent "Authorization", so the
    // lookup ignores letter case.
    EXPECT_EQ("ROZ token 1", request.Header("authorization"));
    EXPECT_EQ("a", request.Cookie("DZ"));
    EXPECT_EQ("b", request.Cookie("other"));
    EXPECT_EQ("c 1", request.FormValue("client"));
    // Form values are decoded too: "%2B" becomes "+" and "%20" in "c%201" becomes a space.
    EXPECT_EQ("a+b", request.FormValue("SAMLResponse"));
    EXPECT_EQ(201, request.answerStatus);
    EXPECT_TRUE(request.scripted);
    EXPECT_FALSE(requests[1].scripted);

    // Reset also clears the recorded requests.
    ASSERT_TRUE(server.Reset());
    EXPECT_TRUE(server.Requests().empty());
}

TEST(ReferenceServer, DefaultTokenEndpointChecksTheClientCredentials)
{
    ReferenceServer server;
    ASSERT_TRUE(server.ready());
    struct Case {
        const char* secret;
        int status;
    };
    // The secret is kept in a named string because Case holds only its c_str pointer, which must
    // stay valid through the loop.
    const std::string goodSecret = server.Default("client_secret");
    const Case kCases[] = {{goodSecret.c_str(), 200}, {"wrong", 401}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.secret);
        HttpOptions options;
        // HTTP Basic credentials: Base64 of "client_id:secret" from the server's own defaults.
        // Only the secret varies between the cases.
        options.headers = {{"Authorization", "Basic " + Base64(server.Default("client_id") + ":" + c.secret)},
            {"Content-Type", "application/x-www-form-urlencoded"}};
        options.body = "grant_type=authorization_code&code=" + server.Default("auth_code")
            + "&redirect_uri=vorederaru%3A%2F%2Foauth2";
        const HttpResult result = Fetch("POST", server.Url("main", "/SAAS/API/1.0/oauth2/token"), options);
        ASSERT_TRUE(result.completed) << result.error;
        EXPECT_EQ(c.status, result.status) << result.body;
        if (c.status == 200) {
            Json::Value token;
            // The body is parsed as JSON and both tokens must be present and non-empty on success.
            std::istringstream(result.body) >> token;
            EXPECT_FALSE(token["access_token"].asString().empty());
            EXPECT_FALSE(token["refresh_token"].asString().empty());
        }
    }
}

TEST(ReferenceServer, SignsDefaultAnswersWithTheCertificateItServes)
{
    ReferenceServer server;
    ASSERT_TRUE(server.ready());
    const HttpResult pem = Fetch("GET", server.Url("main", "/SAAS/API/1.0/REST/auth/cert"));
    ASSERT_TRUE(pem.completed) << pem.error;
    ASSERT_EQ(200, pem.status);
    // The served PEM must match the server's signing certificate file byte for byte.
    EXPECT_EQ(ReadText(server.File("signing_cert")), pem.body);
    const UniqueCertContext signingCertificate = CertificateFromPem(pem.body);
    ASSERT_TRUE(signingCertificate.valid());

    HttpOptions options;
    options.headers = {{"Authorization", "ROZ " + server.Default("session_token")}};
    const HttpResult info = Fetch("GET", server.Url("main", "/SAAS/API/1.0/REST/user/info"), options);
    ASSERT_TRUE(info.completed) << info.error;
    ASSERT_EQ(200, info.status) << info.body;
    const std::string header = HeaderOf(info, "Content-Signature");
    // find returning 0 means the header starts with this exact algorithm prefix.
    ASSERT_EQ(0u, header.find("algorithm=SHA256withRSA; signature=")) << header;
    // 10 is the length of "signature=", so the rest of the header is the hexadecimal signature.
    const std::string signature = header.substr(header.find("signature=") + 10);
    EXPECT_TRUE(VerifiesWithSha256(signingCertificate.get(), info.body, signature));
    EXPECT_FALSE(VerifiesWithSha256(signingCertificate.get(), info.body + " ", signature));
}

TEST(ReferenceServer, ListenersPresentTheirCertificatesAndCanSwitch)
{
    ReferenceServer server;
    ASSERT_TRUE(server.ready());
    struct Case {
        const char* listener;
        const char* subject;
        const char* issuer;
    };
    // The self-signed listener is its own issuer. Only the "expired" listener is expected to have
    // a certificate ending in 2020 or earlier.
    const Case kCases[] = {
        {"main", "127.0.0.1", "Dovuzor Test Root CA"},
        {"alt", "127.0.0.1", "Dovuzor Test Root CA"},
        {"wronghost", "wrong-host.invalid", "Dovuzor Test Root CA"},
        {"selfsigned", "127.0.0.1", "127.0.0.1"},
        {"privateca", "127.0.0.1", "Dovuzor Test Private CA"},
        {"expired", "127.0.0.1", "Dovuzor Test Root CA"},
        {"standard", "127.0.0.1", "Dovuzor Test Root CA"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.listener);
        const UniqueCertContext certificate = PresentedCertificate(server.Url(c.listener));
        ASSERT_TRUE(certificate.valid());
        EXPECT_EQ(c.subject, NameOf(certificate.get(), 0));
        EXPECT_EQ(c.issuer, NameOf(certificate.get(), CERT_NAME_ISSUER_FLAG));
        SYSTEMTIME notAfter;
        FileTimeToSystemTime(&certificate.get()->pCertInfo->NotAfter, &notAfter);
        // Both sides are booleans: true only for "expired". Every other listener's certificate
        // must end after 2020.
        EXPECT_EQ(std::string(c.listener) == "expired", notAfter.wYear <= 2020) << notAfter.wYear;
    }

    // The self-signed certificate is recognised by its issuer name equalling its subject,
    // 127.0.0.1.
    ASSERT_TRUE(server.UseCertificate("main", "self-signed"));
    const UniqueCertContext switched = PresentedCertificate(server.Url("main"));
    ASSERT_TRUE(switched.valid());
    EXPECT_EQ("127.0.0.1", NameOf(switched.get(), CERT_NAME_ISSUER_FLAG));

    // A reset gives every listener its own certificate back.
    ASSERT_TRUE(server.Reset());
    const UniqueCertContext restored = PresentedCertificate(server.Url("main"));
    ASSERT_TRUE(restored.valid());
    EXPECT_EQ("Dovuzor Test Root CA", NameOf(restored.get(), CERT_NAME_ISSUER_FLAG));
}

// Wine checks an ECDSA signature only when both of its numbers take their
// full 32 bytes; a run whose chain held another would fail every WinHTTP
// handshake with it. Each certificate of the run verifies with its issuer.
TEST(ReferenceServer, EveryCertificateVerifiesWithItsIssuerUnderWine)
{
    ReferenceServer server;
    ASSERT_TRUE(server.ready());
    struct Case {
        std::string subject;
        std::string issuer;
    };
    // Self-signed certificates, including the CAs and the signing certificate, are listed as their
    // own issuer.
    const Case kCases[] = {
        {server.File("ca"), server.File("ca")},
        {server.File("private_ca"), server.File("private_ca")},
        {server.CertificateFile("server"), server.File("ca")},
        {server.CertificateFile("wrong-host"), server.File("ca")},
        {server.CertificateFile("expired"), server.File("ca")},
        {server.CertificateFile("private-ca"), server.File("private_ca")},
        {server.CertificateFile("self-signed"), server.CertificateFile("self-signed")},
        {server.File("signing_cert"), server.File("signing_cert")},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.subject);
        const UniqueCertContext subject = CertificateFromPem(ReadText(c.subject));
        const UniqueCertContext issuer = CertificateFromPem(ReadText(c.issuer));
        ASSERT_TRUE(subject.valid() && issuer.valid());
        // On failure the system error code is printed to show why verification failed.
        EXPECT_TRUE(CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT,
            const_cast<CERT_CONTEXT*>(subject.get()), CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
            const_cast<CERT_CONTEXT*>(issuer.get()), 0, nullptr))
            << GetLastError();
    }
}

TEST(ReferenceServer, RedirectsToAnotherLoopbackHostAndWaitsForLateRequests)
{
    ReferenceServer server;
    ASSERT_TRUE(server.ready());
    ASSERT_TRUE(server.Script(Answer("GET", "/hop").RedirectTo(server.Url("alt", "/landing"))));
    ASSERT_TRUE(server.Script(Answer("GET", "/landing").OnListener("alt").Body("landed")));

    HttpResult result;
    // The fetch runs on its own thread because WaitForRequests blocks on this one while the
    // redirected request is in flight. result is read only after join, so the thread's write to it
    // is complete.
    std::thread client([&] {
        HttpOptions options;
        options.followRedirects = true;
        result = Fetch("GET", server.Url("main", "/hop"), options);
    });
    // Waits up to 20 seconds for one request to "/landing" to be recorded.
    const bool arrived = server.WaitForRequests(1, 20000, "/landing");
    client.join();
    ASSERT_TRUE(arrived);
    ASSERT_TRUE(result.completed) << result.error;
    EXPECT_EQ(200, result.status);
    EXPECT_EQ("landed", result.body);

    const auto landing = server.RequestsTo("/landing");
    ASSERT_EQ(1u, landing.size());
    EXPECT_EQ("alt", landing[0].listener);
    EXPECT_EQ("127.0.0.2:" + std::to_string(server.Port("alt")), landing[0].Header("Host"));
    // Within 300 ms no second request to "/landing" arrives, so the redirect was followed once.
    EXPECT_FALSE(server.WaitForRequests(2, 300, "/landing"));
}
