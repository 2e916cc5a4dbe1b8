#include "common/ComModule.h"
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

// Stores the class table, nothing more (docs/conventions.md): the registry
// and the type library are touched only from the exports.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void* reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(instance);
        qzdcom::ComModuleInfo info;
        info.instance = instance;
        info.classes = kClasses;
        info.classCount = 1;
        info.typeLibId = &protocolhandler::kLibidProtocolHandler;
        qzdcom::ComModule::Instance().Start(info);
    } else if (reason == DLL_PROCESS_DETACH && !reserved) {
        qzdcom::ComModule::Instance().Stop();
    }
    return TRUE;
}
