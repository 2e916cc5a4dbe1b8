#include "common/Guard.h"
#include "qyxplugin/ModuleInitInfo.h"
#include "qyxplugin/PluginModule.h"
#include "qyxplugin/QyxPlugin.h"

using qyxplugin::PluginModule;
using qyxplugin::QyxPlugin;

extern "C" DWORD WINAPI OnModuleInit(ModuleInitInfo* info)
{
    return GuardValue<DWORD>("OnModuleInit", SC_ERROR, [&] {
        PluginModule::EnsureLog();
        return QyxPlugin::Instance().OnModuleInit(info);
    });
}

extern "C" void WINAPI OnLastProcessExit2(const wchar_t* filePath)
{
    GuardValue("OnLastProcessExit2", 0, [&] {
        PluginModule::EnsureLog();
        QyxPlugin::Instance().OnLastProcessExit2(filePath);
        return 0;
    });
}
