#pragma once

#include "common/StringUtil.h"
#include "common/base/UniqueResource.h"

#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

namespace qzdcom::testing {

// Makes the reference server's test CA a trusted root of this Wine prefix the
// way an administrator would on Windows: an entry in the machine's ROOT
// store, removed again when the object goes. WinHTTP then checks the
// server's certificate in full, as in the product. Wine does not match a
// host given as an IP address against the certificate's IP entries, so
// clients must reach the server by the name "localhost". The REST library
// seeds its trust from the user's ROOT store: its clients take the user's.
class TrustedTestCa {
public:
    // pemPath: the CA's certificate in PEM form, as a Windows path; location:
    // CERT_SYSTEM_STORE_LOCAL_MACHINE or CERT_SYSTEM_STORE_CURRENT_USER.
    explicit TrustedTestCa(const std::wstring& pemPath, DWORD location = CERT_SYSTEM_STORE_LOCAL_MACHINE)
        : m_location(location)
    {
        m_added = AddRoot(pemPath, location, &m_der);
    }
    // Adds the PEM file's certificate to the ROOT store at location for good;
    // false when the file cannot be read or the store refuses it. *der gets
    // the certificate as it was added.
    static bool AddRoot(const std::wstring& pemPath, DWORD location, std::vector<BYTE>* der)
    {
        std::string pem;
        {
            UniqueHandle file(CreateFileW(pemPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                nullptr));
            char buffer[4096];
            DWORD read = 0;
            while (file.valid() && ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0)
                pem.append(buffer, read);
        }
        DWORD size = 0;
        if (pem.empty()
            || !CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                &size, nullptr, nullptr))
            return false;
        der->resize(size);
        CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der->data(),
            &size, nullptr, nullptr);
        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location, L"Root");
        if (!store)
            return false;
        const bool added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der->data(), size,
                               CERT_STORE_ADD_REPLACE_EXISTING, nullptr)
            != FALSE;
        CertCloseStore(store, 0);
        return added;
    }
    TrustedTestCa(const TrustedTestCa&) = delete;
    TrustedTestCa& operator=(const TrustedTestCa&) = delete;
    ~TrustedTestCa()
    {
        if (!m_added)
            return;
        HCERTSTORE store = OpenRoot();
        if (!store)
            return;
        PCCERT_CONTEXT found = CertCreateCertificateContext(X509_ASN_ENCODING, m_der.data(),
            static_cast<DWORD>(m_der.size()));
        if (found) {
            PCCERT_CONTEXT stored = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, found,
                nullptr);
            if (stored)
                CertDeleteCertificateFromStore(stored);
            CertFreeCertificateContext(found);
        }
        CertCloseStore(store, 0);
    }

    bool trusted() const { return m_added; }

private:
    HCERTSTORE OpenRoot() const { return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, m_location, L"Root"); }

    DWORD m_location;
    std::vector<BYTE> m_der;
    bool m_added = false;
};

} // namespace qzdcom::testing
