#include "common/Guard.h"
#include "qyxplugin/PluginModule.h"

#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, void*)
{
    return GuardValue("DllMain", TRUE, [&] {
        if (reason == DLL_PROCESS_ATTACH)
            qyxplugin::PluginModule::Attach(module);
        else if (reason == DLL_PROCESS_DETACH)
            qyxplugin::PluginModule::Detach();
        return TRUE;
    });
}
