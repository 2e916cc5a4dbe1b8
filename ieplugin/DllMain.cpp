#include "ieplugin/FinderModule.h"

#include <windows.h>

// Stores the class table, nothing more (docs/conventions.md): the registry
// and the type library are touched only from the exports.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void* reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(instance);
        return ieplugin::StartFinderModule(instance) ? TRUE : FALSE;
    }
    if (reason == DLL_PROCESS_DETACH && !reserved)
        ieplugin::StopFinderModule();
    return TRUE;
}
