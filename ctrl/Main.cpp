/*
 * Entry point: opens the log under local app data when that folder resolves, runs the control
 * program over the whole argv with a newly created configuration, then closes the log and returns
 * the program's exit code.
 */
#include "common/Guard.h"
#include "common/Log.h"
#include "common/Path.h"
#include "common/base/ProductIdentity.h"
#include "common/base/ProductVersion.h"
#include "ctrl/ControlProgram.h"

#include <string>
#include <vector>

namespace {

int RunControlProgram(int argc, wchar_t** argv)
{
    std::wstring folder;
    // If the folder cannot be found, the program still runs, just without a log.
    if (qzdcom::Path::GetFolder(qzdcom::Path::FOLDER_LOCAL_APP_DATA, true, &folder).IsSuccess())
        Log_CreateAndInit(folder, qzdcom::product::kFullProductName, L"ctrl", DOVUZOR_VERSION_WTEXT, DOVUZOR_BUILD_NUMBER, false);
    const std::vector<std::wstring> arguments(argv, argv + argc);
    const int exitCode = qzdctrl::ControlProgram(qzdcom::Config::Create()).Run(arguments);
    Log_Close();
    return exitCode;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    // GuardValue runs the program under this function's name, with SC_ERROR as its fallback
    // result.
    return GuardValue(__func__, static_cast<int>(SC_ERROR), [&] { return RunControlProgram(argc, argv); });
}
