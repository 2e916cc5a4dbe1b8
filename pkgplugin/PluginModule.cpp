#include "pkgplugin/PluginModule.h"

#include "pkgplugin/Log.h"
#include "pkgplugin/Path.h"
#include "pkgplugin/RazozevPlugin.h"

namespace razozevplugin {

namespace {

INIT_ONCE g_startOnce = INIT_ONCE_STATIC_INIT;
HMODULE g_module = nullptr;

BOOL CALLBACK StartOnce(INIT_ONCE*, void*, void**)
{
    RazozevPlugin::Instance().SetModule(g_module);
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

void PluginModule::Attach(HMODULE module) noexcept
{
    g_module = module;
}

void PluginModule::Detach(bool processEnding) noexcept
{
    // At process exit the log's file is closed by the system; after
    // FreeLibrary the handle must not leak into the package process.
    if (!processEnding)
        hlvqyxcom::Log_Close();
}

void PluginModule::Start()
{
    InitOnceExecuteOnce(&g_startOnce, StartOnce, nullptr, nullptr);
}

void PluginModule::LogEscaped(const char* where, const char* what) noexcept
{
    try {
        hlvqyxcom::LogError(where, "Unhandled exception: %s\n", what);
    } catch (...) {
    }
}

} // namespace razozevplugin
