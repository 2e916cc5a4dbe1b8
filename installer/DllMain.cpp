#include "common/Guard.h"
#include "installer/CustomActions.h"

#include <windows.h>

// The log starts with the first action rather than here: finding the user's
// folders and creating files under the loader lock can deadlock the
// installer's custom-action server.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void*)
{
    return GuardValue("DllMain", TRUE, [&] {
        if (reason == DLL_PROCESS_DETACH)
            qzdca::CloseLog();
        return TRUE;
    });
}
