#include "common/Log.h"
#include "common/base/ProductVersion.h"
#include "modvaride/ModuleInstance.h"

#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        // Joins the log file the tray client published, so the module's
        // lines stand between the host's.
        (void)Log_InitExisting(
            instance, L"Dariri Dovuzor Desktop", L"modvaride", DOVUZOR_VERSION_WTEXT, DOVUZOR_BUILD_NUMBER, false);
        modvaride::SetInstance(instance);
        break;
    case DLL_PROCESS_DETACH:
        Log_Close();
        break;
    default:
        break;
    }
    return TRUE;
}
