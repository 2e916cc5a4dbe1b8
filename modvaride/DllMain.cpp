#include "common/Log.h"
#include "common/base/ProductIdentity.h"
#include "common/base/ProductVersion.h"
#include "modvaride/ModuleInstance.h"

#include <windows.h>

namespace hlvmodvaride {

namespace {

INIT_ONCE g_logOnce = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK JoinHostLog(INIT_ONCE*, void*, void**)
{
    // The log is a help, not a condition: a failure here must not stop the module.
    try {
        (void)Log_InitExisting(Instance(), qzdcom::product::kFullProductName, L"modvaride", DOVUZOR_VERSION_WTEXT,
            DOVUZOR_BUILD_NUMBER, false);
    } catch (...) {
    }
    return TRUE;
}

} // namespace

void StartLog()
{
    InitOnceExecuteOnce(&g_logOnce, JoinHostLog, nullptr, nullptr);
}

} // namespace hlvmodvaride

// Keeps the instance handle, nothing more (docs/conventions.md): the log is
// joined by the first ModuleInit.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(instance);
        hlvmodvaride::SetInstance(instance);
    } else if (reason == DLL_PROCESS_DETACH && !reserved) {
        Log_Close();
    }
    return TRUE;
}
