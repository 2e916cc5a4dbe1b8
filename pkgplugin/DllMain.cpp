#include "pkgplugin/PluginModule.h"

#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, void*)
{
    try {
        if (reason == DLL_PROCESS_ATTACH)
            razozevplugin::PluginModule::Attach(module);
        else if (reason == DLL_PROCESS_DETACH)
            razozevplugin::PluginModule::Detach();
    } catch (...) {
    }
    return TRUE;
}
