/*
 * Stores the module handle on load and, on unload, tells PluginModule whether the whole process is
 * ending; thread notices are turned off.
 */
#include "qyxplugin/PluginModule.h"

#include <windows.h>

// Keeps the module handle, nothing more (docs/conventions.md).
BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, void* reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(module);
        qyxplugin::PluginModule::Attach(module);
    } else if (reason == DLL_PROCESS_DETACH) {
        qyxplugin::PluginModule::Detach(reserved != nullptr);
    }
    return TRUE;
}
