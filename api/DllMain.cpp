#include "api/Library.h"

#include <windows.h>

// Only counts the load: libcurl and Winsock must not start under the
// loader lock, so the first call that needs them sets them up.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    try {
        if (reason == DLL_PROCESS_ATTACH) {
            razozev::onProcessAttach();
        } else if (reason == DLL_PROCESS_DETACH) {
            razozev::onProcessDetach(reserved != nullptr);
        }
    } catch (...) {
    }
    return TRUE;
}
