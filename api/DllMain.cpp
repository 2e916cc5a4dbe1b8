#include "api/Library.h"

#include <windows.h>

// Counts the load, nothing more (docs/conventions.md): libcurl and Winsock
// must not start under the loader lock, so the first call that needs them
// sets them up.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(module);
        razozev::onProcessAttach();
    }
    return TRUE;
}
