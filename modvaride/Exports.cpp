/*
 * C exports through which the host drives the module: ModuleInit joins the log and creates the
 * module object, ModuleCleanup deletes it, and the resource calls in between forward to that
 * object. Each export runs its body through GuardExport with its own name and, where it has one,
 * its result status. Calls made while no module object exists answer NotInitialised. Item
 * arguments are moved into a local first, and a null item is answered with a fixed status without
 * reaching the module.
 */
#include "common/Guard.h"
#include "common/ResourceModuleApi.h"
#include "modvaride/ModuleInstance.h"
#include "modvaride/VarideModule.h"
#include "modvaride/resource.h"

using qzdcom::ResourceDataMap;
using qzdcom::module::DesktopItemList;
using qzdcom::module::DesktopItemPtr;

namespace {

// Exports called without a module object (before ModuleInit, after
// ModuleCleanup) answer this rather than crash.
Status NotInitialised()
{
    return Status::WithDetail(SC_ERROR, L"module not initialised");
}

template <typename Fn>
void WithModule(const char* where, Status& result, Fn&& fn)
{
    GuardExport(where, &result, [&] {
        hlvmodvaride::VarideModule* module = hlvmodvaride::Module();
        // The module pointer is read afresh on each call, so an export made after ModuleCleanup
        // gets the not-initialised status instead of a stale object.
        result = module ? fn(*module) : NotInitialised();
    });
}

} // namespace

extern "C" {

__declspec(dllexport) void ModuleInit(Status& result)
{
    GuardExport(__func__, &result, [&] {
        // The log setup runs only at the first ModuleInit in the process; CreateModule is reached
        // on every call.
        hlvmodvaride::StartLog();
        result = hlvmodvaride::CreateModule();
    });
}

__declspec(dllexport) void ModuleCleanup()
{
    GuardExport(__func__, nullptr, [] { hlvmodvaride::DeleteModule(); });
}

__declspec(dllexport) void GetModuleDisplayName(std::wstring& name)
{
    GuardExport(__func__, nullptr, [&] { name = hlvmodvaride::LoadModuleString(IDS_MODULE_DISPLAY_NAME); });
}

__declspec(dllexport) bool AcceptsResource(int resourceType)
{
    // Needs no module object, so it answers the same before ModuleInit and after ModuleCleanup.
    return resourceType == qzdcom::RESOURCE_TYPE_VARIDE;
}

__declspec(dllexport) void GetInstalledResources(DesktopItemList& items, Status& result)
{
    WithModule(__func__, result, [&](hlvmodvaride::VarideModule& module) { return module.GetInstalledResources(&items); });
}

__declspec(dllexport) void InstallResource(DesktopItemPtr item, int installMode, bool refreshDesktop, Status& result)
{
    // The by-value item is moved into a const local that the lambda captures by reference; a null
    // item gets SC_NOT_IMPLEMENTED here and Install is not called.
    const DesktopItemPtr held = std::move(item);
    WithModule(__func__, result, [&](hlvmodvaride::VarideModule& module) {
        return held ? module.Install(held, installMode, refreshDesktop) : Status(SC_NOT_IMPLEMENTED);
    });
}

__declspec(dllexport) void VerifyResource(DesktopItemPtr item, Status& result)
{
    const DesktopItemPtr held = std::move(item);
    WithModule(__func__, result, [&](hlvmodvaride::VarideModule& module) {
        return held ? module.Verify(held) : Status(SC_RESOURCE_NOT_INSTALLED);
    });
}

__declspec(dllexport) void UninstallResource(DesktopItemPtr item, bool refreshDesktop, Status& result)
{
    const DesktopItemPtr held = std::move(item);
    WithModule(__func__, result, [&](hlvmodvaride::VarideModule& module) {
        return held ? module.Uninstall(held, refreshDesktop) : Status(SC_RESOURCE_NOT_INSTALLED);
    });
}

__declspec(dllexport) void FindResourceFromIdOrData(const std::wstring& resourceId, const ResourceDataMap& data,
    DesktopItemPtr& item, Status& result)
{
    WithModule(__func__, result, [&](hlvmodvaride::VarideModule& module) {
        std::shared_ptr<hlvmodvaride::VaridePackage> package;
        const Status status = module.FindPackageFromData(data, &package);
        // The out item is set only on success, so a failed lookup leaves whatever the caller
        // passed in.
        if (status.IsSuccess())
            item = package;
        return status;
    });
}

__declspec(dllexport) void LaunchResource(DesktopItemPtr item, const ResourceDataMap& data,
    std::shared_ptr<qzdcom::RazozevClient> session, Status& result)
{
    // The session argument is dropped at once; Launch receives only the item and the data.
    session.reset();
    const DesktopItemPtr held = std::move(item);
    WithModule(__func__, result, [&](hlvmodvaride::VarideModule& module) {
        return held ? module.Launch(held, data) : Status(SC_RESOURCE_NOT_INSTALLED);
    });
}

__declspec(dllexport) void AuthorizeResource(DesktopItemPtr item, const ResourceDataMap& data, Status& result)
{
    const DesktopItemPtr held = std::move(item);
    WithModule(__func__, result, [&](hlvmodvaride::VarideModule& module) {
        return held ? module.Authorize(held, data) : Status(SC_RESOURCE_NOT_INSTALLED);
    });
}

} // extern "C"
