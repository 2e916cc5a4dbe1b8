/*
 * Hands the COM module the finder's one class, its type library id and its application-identifier
 * registry when the DLL attaches, and stops the module when it detaches.
 */
#include "ieplugin/FinderModule.h"

#include "common/ComModule.h"
#include "ieplugin/RazozevFinder.h"

namespace ieplugin {
namespace {

const qzdcom::ComClassEntry kClasses[] = {
    {&kClsidRazozevFinder, &CRazozevFinder::Create, &FinderClassRegistry},
};

} // namespace

bool StartFinderModule(HINSTANCE instance) noexcept
{
    qzdcom::ComModuleInfo info;
    info.instance = instance;
    info.classes = kClasses;
    // Must match the length of kClasses.
    info.classCount = 1;
    info.typeLibId = &kLibidRazozevAppManagerFinderLib;
    info.moduleRegistry = &FinderAppIdRegistry;
    qzdcom::ComModule::Instance().Start(info);
    return true;
}

void StopFinderModule() noexcept
{
    qzdcom::ComModule::Instance().Stop();
}

} // namespace ieplugin
