/*
 * The runtime's two C entry points. Each first starts the module once through PluginModule::Start,
 * then passes the call to the single QyxPlugin object inside a guard. OnModuleInit's guard falls
 * back to SC_ERROR.
 */
#include "common/Guard.h"
#include "qyxplugin/ModuleInitInfo.h"
#include "qyxplugin/PluginModule.h"
#include "qyxplugin/QyxPlugin.h"

using qyxplugin::PluginModule;
using qyxplugin::QyxPlugin;

extern "C" DWORD WINAPI OnModuleInit(ModuleInitInfo* info)
{
    return GuardValue<DWORD>(__func__, SC_ERROR, [&] {
        PluginModule::Start();
        return QyxPlugin::Instance().OnModuleInit(info);
    });
}

extern "C" void WINAPI OnLastProcessExit2(const wchar_t* filePath)
{
    GuardExport(__func__, nullptr, [&] {
        PluginModule::Start();
        QyxPlugin::Instance().OnLastProcessExit2(filePath);
    });
}
