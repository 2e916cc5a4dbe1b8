/*
 * Exports the DLL's COM entry points by forwarding each to the ComModule singleton. All but
 * DllCanUnloadNow run inside GuardValue with E_UNEXPECTED as the fallback result, and registration
 * and unregistration use machine scope.
 */
#include "common/ComModule.h"
#include "common/Guard.h"

#include <windows.h>

extern "C" HRESULT WINAPI DllCanUnloadNow()
{
    return qzdcom::ComModule::Instance().CanUnloadNow();
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    return GuardValue(__func__, E_UNEXPECTED,
        [&] { return qzdcom::ComModule::Instance().GetClassObject(clsid, iid, object); });
}

extern "C" HRESULT WINAPI DllRegisterServer()
{
    return GuardValue(__func__, E_UNEXPECTED,
        [&] { return qzdcom::ComModule::Instance().RegisterServer(qzdcom::ComScope::kMachine); });
}

extern "C" HRESULT WINAPI DllUnregisterServer()
{
    return GuardValue(__func__, E_UNEXPECTED,
        [&] { return qzdcom::ComModule::Instance().UnregisterServer(qzdcom::ComScope::kMachine); });
}
