#include "common/Log.h"
#include "modvaride/ModuleInstance.h"

#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        // Joins the log file the tray client published, so the module's
        // lines stand between the host's.
        (void)Log_InitExisting(instance, L"Dariri Dovuzor Desktop", L"modvaride", L"3.2.0", 7952055, false);
        hlvmodvaride::SetInstance(instance);
        break;
    case DLL_PROCESS_DETACH:
        Log_Close();
        break;
    default:
        break;
    }
    return TRUE;
}
