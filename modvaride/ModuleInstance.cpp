/*
 * Holds the DLL instance handle and the single VarideModule in file globals.
 */
#include "modvaride/ModuleInstance.h"

#include "common/I18N.h"
#include "modvaride/VarideModule.h"

#include <atomic>
#include <memory>

namespace hlvmodvaride {

namespace {

HINSTANCE g_instance = nullptr;
std::unique_ptr<VarideModule> g_module;

} // namespace

void SetInstance(HINSTANCE instance)
{
    g_instance = instance;
}

HINSTANCE Instance()
{
    return g_instance;
}

Status CreateModule()
{
    auto module = std::make_unique<VarideModule>(g_instance);
    module->Initialize();
    // The new module is initialised before it replaces the old one, so Module() keeps returning
    // the earlier object until Initialize returns.
    g_module = std::move(module);
    return Status::Success();
}

void DeleteModule()
{
    if (g_module)
        g_module->Cleanup();
    g_module.reset();
}

VarideModule* Module()
{
    return g_module.get();
}

std::wstring LoadModuleString(UINT id)
{
    return qzdcom::I18N::LoadModuleString(g_instance, id);
}

} // namespace hlvmodvaride
