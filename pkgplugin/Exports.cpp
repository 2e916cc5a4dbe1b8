#include "common/base/GuardCore.h"
#include "pkgplugin/PluginModule.h"
#include "pkgplugin/RazozevPlugin.h"

using razozevplugin::PluginModule;
using razozevplugin::RazozevPlugin;

// No exception may reach the package process: one that escapes the work is
// logged and refuses the start (the box is not shown, since showing it may be
// what failed).
extern "C" DWORD WINAPI OnModuleInit(ModuleInitInfo* info)
{
    return GuardValueWith<DWORD>(__func__, ERROR_INTERNAL_ERROR, &PluginModule::LogEscaped, [&] {
        PluginModule::Start();
        return RazozevPlugin::Instance().OnModuleInit(info);
    });
}

extern "C" void WINAPI OnLastProcessExit2(const wchar_t* filePath)
{
    GuardCallWith(__func__, &PluginModule::LogEscaped, [&] {
        PluginModule::Start();
        RazozevPlugin::Instance().OnLastProcessExit2(filePath);
    });
}
