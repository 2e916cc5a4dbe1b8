#include "installer/CustomActions.h"

#include <windows.h>

// Nothing under the loader lock (docs/conventions.md): the log starts with
// the first action, since finding the user's folders and creating files here
// can deadlock the installer's custom-action server.
BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, void* reserved)
{
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(module);
    else if (reason == DLL_PROCESS_DETACH && !reserved)
        qzdca::CloseLog();
    return TRUE;
}
