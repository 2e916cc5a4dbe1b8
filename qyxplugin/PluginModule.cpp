#include "qyxplugin/PluginModule.h"

#include "common/Log.h"
#include "common/Path.h"
#include "common/base/ProductVersion.h"
#include "qyxplugin/QyxPlugin.h"

namespace qyxplugin {

namespace {

INIT_ONCE g_logOnce = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK StartLog(INIT_ONCE*, void*, void**)
{
    // The log is a help, not a condition: a failure here must not stop the package.
    try {
        std::wstring folder;
        if (qzdcom::Path::GetFolder(qzdcom::Path::FOLDER_LOCAL_APP_DATA, true, &folder).IsSuccess())
            Log_CreateAndInit(folder, L"Dariri Dovuzor Desktop", L"qyxplugin", DOVUZOR_VERSION_WTEXT, DOVUZOR_BUILD_NUMBER, false);
    } catch (...) {
    }
    return TRUE;
}

} // namespace

void PluginModule::Attach(HMODULE module)
{
    QyxPlugin::Instance().SetModule(module);
}

void PluginModule::Detach()
{
    QyxPlugin::Instance().SetModule(nullptr);
    Log_Close();
}

void PluginModule::EnsureLog()
{
    InitOnceExecuteOnce(&g_logOnce, StartLog, nullptr, nullptr);
}

} // namespace qyxplugin
