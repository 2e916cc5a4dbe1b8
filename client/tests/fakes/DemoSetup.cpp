// Prepares a Wine prefix for the demo (tools/demo.sh): the product settings
// of a run against the reference server, a saved sign-in, and the server's
// test CA as a trusted root of the user and the machine. Test-only: it
// writes the given credentials as they are.
//   client-demo-setup SERVER_URL CA_PEM DATA_FOLDER CLIENT_ID CLIENT_SECRET ACCESS_TOKEN REFRESH_TOKEN
// Prints what it did; exit code 0 on success, 1 on a wrong command line, 2
// when the CA cannot be trusted.
#include "client/tests/RunSettings.h"
#include "common/Path.h"
#include "common/UniqueResource.h"

#include <wincrypt.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using qzdcom::StringUtil;

bool TrustCa(const std::wstring& pemPath)
{
    qzdcom::UniqueHandle file(
        CreateFileW(pemPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    std::string pem;
    char buffer[4096];
    DWORD read = 0;
    while (file.valid() && ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0)
        pem.append(buffer, read);
    DWORD size = 0;
    if (pem.empty()
        || !CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr,
            &size, nullptr, nullptr))
        return false;
    std::vector<BYTE> der(size);
    CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(), &size,
        nullptr, nullptr);
    for (DWORD location : {CERT_SYSTEM_STORE_CURRENT_USER, CERT_SYSTEM_STORE_LOCAL_MACHINE}) {
        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location, L"Root");
        if (!store)
            return false;
        const BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
            CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
        CertCloseStore(store, 0);
        if (!added)
            return false;
    }
    return true;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 8) {
        std::fprintf(stderr, "usage: client-demo-setup SERVER_URL CA_PEM DATA_FOLDER CLIENT_ID CLIENT_SECRET "
                             "ACCESS_TOKEN REFRESH_TOKEN\n");
        return 1;
    }
    std::wstring bin;
    qzdcom::Path::GetModulePath(nullptr, &bin);
    bin = bin.substr(0, bin.rfind(L'\\'));
    const std::wstring data = argv[3];
    CreateDirectoryW(data.c_str(), nullptr);
    const auto config = qzdcom::Config::Create();
    clienttest::WriteRunSettings(config, bin, data, argv[1], 4, false);
    std::printf("  settings: server %ls, package module zov-desktop-modvaride.dll, packages copied to %ls\\cache\n",
        argv[1], data.c_str());
    clienttest::SaveSignIn(config, StringUtil::WideToUtf8(argv[4]), StringUtil::WideToUtf8(argv[5]),
        StringUtil::WideToUtf8(argv[6]), StringUtil::WideToUtf8(argv[7]));
    std::printf("  saved sign-in: client %ls with an access and a refresh token (protected for this user)\n", argv[4]);
    if (!TrustCa(argv[2])) {
        std::fprintf(stderr, "cannot trust the CA %ls\n", argv[2]);
        return 2;
    }
    std::printf("  trusted root: the reference server's test CA\n");
    return 0;
}
