// Plays the installer's custom-action server: opens a minimal installer
// package, sets "CustomActionData" when given, loads the custom-action DLL
// and calls one action with the session's handle.
//   cahost DLL ACTION [CUSTOMACTIONDATA]
// Prints "RUDUROVIZ_WAS_RUNNING=VALUE" afterwards (UTF-8). The exit code is
// the action's result, or 200 and up when the host itself failed.
#include "common/base/UniqueResource.h"
#include "installer/tests/InstallerSession.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

using ActionFn = UINT(WINAPI*)(MSIHANDLE install);

std::wstring PackagePath()
{
    wchar_t folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + L"cahost-" + std::to_wstring(GetCurrentProcessId()) + L".msi";
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3)
        return 200;
    installertest::InstallerSession session(PackagePath());
    if (!session.valid())
        return 201;
    if (argc >= 4 && !session.Set(L"CustomActionData", argv[3]))
        return 202;
    qzdcom::UniqueModule module(LoadLibraryW(argv[1]));
    if (!module.valid())
        return 203;
    const std::wstring name(argv[2]);
    const std::string narrow(name.begin(), name.end());
    const auto action = reinterpret_cast<ActionFn>(reinterpret_cast<void*>(GetProcAddress(module.get(), narrow.c_str())));
    if (!action)
        return 204;
    const UINT result = action(session.handle());
    const std::wstring running = session.Get(L"RUDUROVIZ_WAS_RUNNING");
    printf("RUDUROVIZ_WAS_RUNNING=%ls\n", running.c_str());
    fflush(stdout);
    return static_cast<int>(result);
}
