#include "ieplugin/FinderModule.h"

#include <windows.h>

// Nothing but storing the class table happens under the loader lock; the
// registry and the type library are touched only from the exports.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*)
{
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(instance);
        return ieplugin::StartFinderModule(instance) ? TRUE : FALSE;
    }
    if (reason == DLL_PROCESS_DETACH)
        ieplugin::StopFinderModule();
    return TRUE;
}
