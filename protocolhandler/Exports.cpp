#include "common/ComModule.h"
#include "common/Guard.h"
#include "protocolhandler/HttpHandler.h"
#include "protocolhandler/ProtocolHandlerIds.h"

#include <windows.h>

namespace {

// Registering the class writes nothing: the installer binds the class and
// the scheme.
const qzdcom::ComClassEntry kClasses[] = {
    {&protocolhandler::kClsidHttpHandler, &qzdcom::CreateComObject<protocolhandler::HttpHandler>, nullptr},
};

} // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*)
{
    return GuardValue("DllMain", TRUE, [&] {
        if (reason == DLL_PROCESS_ATTACH) {
            qzdcom::ComModuleInfo info;
            info.instance = instance;
            info.classes = kClasses;
            info.classCount = 1;
            info.typeLibId = &protocolhandler::kLibidProtocolHandler;
            qzdcom::ComModule::Instance().Start(info);
            DisableThreadLibraryCalls(instance);
        } else if (reason == DLL_PROCESS_DETACH) {
            qzdcom::ComModule::Instance().Stop();
        }
        return TRUE;
    });
}

extern "C" HRESULT WINAPI DllCanUnloadNow()
{
    return qzdcom::ComModule::Instance().CanUnloadNow();
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    return GuardValue("DllGetClassObject", E_UNEXPECTED,
        [&] { return qzdcom::ComModule::Instance().GetClassObject(clsid, iid, object); });
}

extern "C" HRESULT WINAPI DllRegisterServer()
{
    return GuardValue("DllRegisterServer", E_UNEXPECTED,
        [&] { return qzdcom::ComModule::Instance().RegisterServer(qzdcom::ComScope::Machine); });
}

extern "C" HRESULT WINAPI DllUnregisterServer()
{
    return GuardValue("DllUnregisterServer", E_UNEXPECTED,
        [&] { return qzdcom::ComModule::Instance().UnregisterServer(qzdcom::ComScope::Machine); });
}
