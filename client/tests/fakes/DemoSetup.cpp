// Prepares a Wine prefix for the demo (tools/demo.sh): the product settings
// of a run against the reference server, a saved sign-in, and the server's
// test CA as a trusted root of the user and the machine. Test-only: it
// writes the given credentials as they are.
//   client-demo-setup SERVER_URL CA_PEM DATA_FOLDER CLIENT_ID CLIENT_SECRET ACCESS_TOKEN REFRESH_TOKEN
// Prints what it did; exit code 0 on success, 1 on a wrong command line, 2
// when the CA cannot be trusted.
#include "client/tests/RunSettings.h"
#include "common/Path.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

using qzdcom::StringUtil;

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
    if (!clienttest::TrustRootCa(argv[2])) {
        std::fprintf(stderr, "cannot trust the CA %ls\n", argv[2]);
        return 2;
    }
    std::printf("  trusted root: the reference server's test CA\n");
    return 0;
}
