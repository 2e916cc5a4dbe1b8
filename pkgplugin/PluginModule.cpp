#include "pkgplugin/PluginModule.h"

#include "pkgplugin/Log.h"
#include "pkgplugin/Path.h"
#include "pkgplugin/RazozevPlugin.h"

namespace razozevplugin {

namespace {

INIT_ONCE g_logOnce = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK StartLog(INIT_ONCE*, void*, void**)
{
    // The log is a help, not a condition: a failure here must not stop the package.
    try {
        std::wstring folder;
        if (hlvqyxcom::Path::GetFolder(hlvqyxcom::Path::FOLDER_LOCAL_APP_DATA, true, &folder).IsSuccess())
            hlvqyxcom::Log_Init(folder, L"RazozevPlugin");
    } catch (...) {
    }
    return TRUE;
}

} // namespace

void PluginModule::Attach(HMODULE module)
{
    RazozevPlugin::Instance().SetModule(module);
}

void PluginModule::Detach()
{
    RazozevPlugin::Instance().SetModule(nullptr);
    hlvqyxcom::Log_Close();
}

void PluginModule::EnsureLog()
{
    InitOnceExecuteOnce(&g_logOnce, StartLog, nullptr, nullptr);
}

void PluginModule::LogEscaped(const char* where, const char* what) noexcept
{
    try {
        hlvqyxcom::LogError(where, "Unhandled exception: %s\n", what);
    } catch (...) {
    }
}

} // namespace razozevplugin
