/*
 * Forwards this DLL's load and unload to PluginModule.
 */
#include "pkgplugin/PluginModule.h"

#include <windows.h>

// Keeps the module handle, nothing more (docs/conventions.md).
BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, void* reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(module);
        razozevplugin::PluginModule::Attach(module);
    } else if (reason == DLL_PROCESS_DETACH) {
        // A non-null reserved at detach means the process is terminating rather than the DLL being
        // freed.
        razozevplugin::PluginModule::Detach(reserved != nullptr);
    }
    return TRUE;
}
