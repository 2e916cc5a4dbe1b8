/*
 * Runs the two custom actions and keeps the log they share: the log starts through one-time
 * initialization on whichever action comes first, on whatever thread, and closes at unload. Each
 * action returns ERROR_SUCCESS on every path, reporting only through the log and, for a running
 * instance, an installer property.
 */
#include "installer/CustomActions.h"

#include "common/Log.h"
#include "common/Path.h"
#include "common/base/ProductIdentity.h"
#include "common/base/ProductVersion.h"
#include "common/StringUtil.h"
#include "common/base/UniqueResource.h"
#include "common/Util.h"
#include "installer/Migrator.h"

#include <exception>

namespace qzdca {

namespace {

INIT_ONCE g_logOnce = INIT_ONCE_STATIC_INIT;

// TRUE is returned whether or not the log started, so the start counts as done and later calls
// never retry a failed one.
BOOL CALLBACK StartLog(INIT_ONCE*, void*, void**)
{
    // Without a log the actions still do their work.
    try {
        std::wstring folder;
        (void)qzdcom::Path::GetFolder(qzdcom::Path::FOLDER_LOCAL_APP_DATA, true, &folder);
        Log_CreateAndInit(folder, qzdcom::product::kFullProductName, L"installer", DOVUZOR_VERSION_WTEXT, DOVUZOR_BUILD_NUMBER, false);
    } catch (...) {
    }
    return TRUE;
}

} // namespace

void EnsureLog()
{
    InitOnceExecuteOnce(&g_logOnce, StartLog, nullptr, nullptr);
}

void CloseLog()
{
    Log_Close();
}

UINT CheckForRunningInstance(InstallHandle install)
{
    constexpr char kTag[] = "CheckForRunningInstance";
    // Creating the tray client's event succeeds only while no tray client holds it.
    const qzdcom::UniqueHandle event(qzdcom::Util::CreateSingleInstanceEvent());
    if (event.valid()) {
        LogInfo(kTag, L"No running instance of ruduroviz was found\n");
        return ERROR_SUCCESS;
    }
    LogInfo(kTag, L"Running instance of ruduroviz found\n");
    // Set only when an instance is found; MsiSetPropertyString logs its own failure, and the
    // action succeeds regardless.
    MsiSetPropertyString(install, L"RUDUROVIZ_WAS_RUNNING", L"1");
    return ERROR_SUCCESS;
}

UINT PerformZelquorMigration(InstallHandle install)
{
    constexpr char kTag[] = "PerformZelquorMigration";
    LogInfo(kTag, L"Performing data migration\n");
    try {
        Migrator migrator(install);
        migrator.Run();
    } catch (const std::exception& e) {
        // What was migrated until here stays; the installation goes on.
        LogError(kTag, L"Migration stopped: %ls\n", qzdcom::StringUtil::Utf8ToWide(e.what()).c_str());
    }
    return ERROR_SUCCESS;
}

} // namespace qzdca
