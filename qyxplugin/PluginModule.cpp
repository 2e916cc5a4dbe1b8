#include "qyxplugin/PluginModule.h"

#include "common/Log.h"
#include "common/Path.h"
#include "common/base/ProductIdentity.h"
#include "common/base/ProductVersion.h"
#include "qyxplugin/QyxPlugin.h"

namespace qyxplugin {

namespace {

INIT_ONCE g_startOnce = INIT_ONCE_STATIC_INIT;
HMODULE g_module = nullptr;

BOOL CALLBACK StartOnce(INIT_ONCE*, void*, void**)
{
    QyxPlugin::Instance().SetModule(g_module);
    // The log is a help, not a condition: a failure here must not stop the package.
    try {
        std::wstring folder;
        if (qzdcom::Path::GetFolder(qzdcom::Path::FOLDER_LOCAL_APP_DATA, true, &folder).IsSuccess())
            Log_CreateAndInit(folder, qzdcom::product::kFullProductName, L"qyxplugin", DOVUZOR_VERSION_WTEXT, DOVUZOR_BUILD_NUMBER, false);
    } catch (...) {
    }
    return TRUE;
}

} // namespace

void PluginModule::Attach(HMODULE module) noexcept
{
    g_module = module;
}

void PluginModule::Detach(bool processEnding) noexcept
{
    // At process exit the log's file is closed by the system; after
    // FreeLibrary the handle must not leak into the package process.
    if (!processEnding)
        Log_Close();
}

void PluginModule::Start()
{
    InitOnceExecuteOnce(&g_startOnce, StartOnce, nullptr, nullptr);
}

} // namespace qyxplugin
