// Drives a running tray client from outside for tools/screenshots.sh, the
// way the shell and the user would, and prepares its settings. Test-only.
//   tray-remote settings SERVER_URL CA_PEM DATA_FOLDER   a new user's run settings, the CA trusted, self-update on
//   tray-remote sign-in CLIENT_ID CLIENT_SECRET ACCESS_TOKEN REFRESH_TOKEN
//   tray-remote command ID                              a menu command, as the menu sends it
//   tray-remote post MESSAGE [WPARAM [LPARAM]]          any message to the tray window
//   tray-remote close-dialogs                           the close box of every dialog shown
// Run inside the Wine desktop of the client (explorer /desktop=NAME tray-remote.exe ...):
// windows are found per desktop.
// Exit code 0 on success, 1 on a wrong command line, 2 when it failed.
#include "client/tests/RunSettings.h"
#include "common/Path.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

using qzdcom::StringUtil;

std::wstring ProgramFolder()
{
    std::wstring bin;
    qzdcom::Path::GetModulePath(nullptr, &bin);
    return bin.substr(0, bin.rfind(L'\\'));
}

int Settings(const wchar_t* serverUrl, const wchar_t* caPem, const wchar_t* data)
{
    CreateDirectoryW(data, nullptr);
    // A first start of the user: no saved sign-in, no server certificate, nothing of earlier runs.
    RegDeleteTreeW(HKEY_CURRENT_USER, qzdcom::kProductKeyPath);
    const auto config = qzdcom::Config::Create();
    clienttest::WriteRunSettings(config, ProgramFolder(), data, serverUrl, 4, false);
    // The updater's messages reach the window only when there is an updater.
    config->SetDword(qzdcom::CONFIG_AUTO_UPDATE_ENABLED, 1);
    return clienttest::TrustRootCa(caPem) ? 0 : 2;
}

int Post(UINT message, WPARAM wParam, LPARAM lParam)
{
    const HWND window = FindWindowW(L"HVPSYSTRAYWND", nullptr);
    if (!window) {
        std::fprintf(stderr, "no tray window\n");
        return 2;
    }
    return PostMessageW(window, message, wParam, lParam) ? 0 : 2;
}

BOOL CALLBACK CloseDialog(HWND window, LPARAM)
{
    wchar_t className[16] = {};
    GetClassNameW(window, className, 16);
    if (wcscmp(className, L"#32770") == 0 && IsWindowVisible(window))
        PostMessageW(window, WM_CLOSE, 0, 0);
    return TRUE;
}

unsigned long Number(const wchar_t* text)
{
    return std::wcstoul(text, nullptr, 0);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const std::wstring verb = argc > 1 ? argv[1] : L"";
    if (verb == L"settings" && argc == 5)
        return Settings(argv[2], argv[3], argv[4]);
    if (verb == L"sign-in" && argc == 6) {
        clienttest::SaveSignIn(qzdcom::Config::Create(), StringUtil::WideToUtf8(argv[2]),
            StringUtil::WideToUtf8(argv[3]), StringUtil::WideToUtf8(argv[4]), StringUtil::WideToUtf8(argv[5]));
        return 0;
    }
    if (verb == L"command" && argc == 3)
        return Post(WM_COMMAND, MAKEWPARAM(Number(argv[2]), 0), 0);
    if (verb == L"close-dialogs" && argc == 2)
        return EnumWindows(&CloseDialog, 0) ? 0 : 2;
    if (verb == L"post" && argc >= 3 && argc <= 5)
        return Post(Number(argv[2]), argc > 3 ? Number(argv[3]) : 0, argc > 4 ? Number(argv[4]) : 0);
    std::fprintf(stderr, "usage: tray-remote settings SERVER_URL CA_PEM DATA_FOLDER | sign-in CLIENT_ID "
                         "CLIENT_SECRET ACCESS_TOKEN REFRESH_TOKEN | command ID | post MESSAGE [WPARAM [LPARAM]] | "
                         "close-dialogs\n");
    return 1;
}
