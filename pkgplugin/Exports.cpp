#include "pkgplugin/PluginModule.h"
#include "pkgplugin/RazozevPlugin.h"

#include <exception>

using razozevplugin::PluginModule;
using razozevplugin::RazozevPlugin;

// No exception may reach the package process: one that escapes the work is
// logged and refuses the start (the box is not shown, since showing it may be
// what failed).
extern "C" DWORD WINAPI OnModuleInit(ModuleInitInfo* info)
{
    try {
        PluginModule::EnsureLog();
        return RazozevPlugin::Instance().OnModuleInit(info);
    } catch (const std::exception& e) {
        PluginModule::LogEscaped("OnModuleInit", e.what());
    } catch (...) {
        PluginModule::LogEscaped("OnModuleInit", "unknown exception");
    }
    return ERROR_INTERNAL_ERROR;
}

extern "C" void WINAPI OnLastProcessExit2(const wchar_t* filePath)
{
    try {
        PluginModule::EnsureLog();
        RazozevPlugin::Instance().OnLastProcessExit2(filePath);
    } catch (const std::exception& e) {
        PluginModule::LogEscaped("OnLastProcessExit2", e.what());
    } catch (...) {
        PluginModule::LogEscaped("OnLastProcessExit2", "unknown exception");
    }
}
