/*
 * Entry point of the launcher. It starts the log in the local application data folder when that
 * folder is found, runs the launcher on the process command line, closes the log, and exits with
 * the launcher's code.
 */
#include "common/Guard.h"
#include "common/Log.h"
#include "common/Path.h"
#include "common/base/ProductIdentity.h"
#include "common/base/ProductVersion.h"
#include "launcher/Launcher.h"

#include <windows.h>

namespace {

int RunLauncher()
{
    std::wstring folder;
    if (qzdcom::Path::GetFolder(qzdcom::Path::FOLDER_LOCAL_APP_DATA, true, &folder).IsSuccess())
        Log_CreateAndInit(folder, qzdcom::product::kFullProductName, L"launcher", DOVUZOR_VERSION_WTEXT, DOVUZOR_BUILD_NUMBER, false);
    const int exitCode = qzdlauncher::Launcher::Run(GetCommandLineW());
    Log_Close();
    return exitCode;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int)
{
    return GuardValue(__func__, static_cast<int>(SC_ERROR), [] { return RunLauncher(); });
}
