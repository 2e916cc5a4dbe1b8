/*
 * Wraps one resource module library. CreateFromDllPath loads it and binds its exports by name, and
 * only a library whose required exports are all bound becomes a ModuleWrapper, which then owns the
 * library handle. Each call method forwards to its bound export inside GuardStatus or GuardValue,
 * so an exception thrown by the module becomes a status or a fallback value and does not leave the
 * wrapper. An absent optional export gets a fixed answer without calling the module. The
 * destructor runs the module's cleanup before the library is released, and ObjLeak counts each
 * construction and destruction under one class name.
 */
#include "client/ModuleWrapper.h"

#include "common/Guard.h"
#include "common/Log.h"
#include "common/Module.h"
#include "common/ObjLeak.h"
#include "common/StringUtil.h"
#include "common/Util.h"

using qzdcom::DesktopItem;
using qzdcom::ResourceDataMap;
using qzdcom::module::DesktopItemPtr;

namespace qzdclient {

namespace {

// Name under which ObjLeak counts instances of this class.
constexpr char kClassName[] = "ModuleWrapper";

// Binds one export; a missing required one is logged and ends the binding,
// a missing optional one is logged and stays null.
template <typename Fn>
bool Bind(HMODULE module, const char* name, bool required, const std::wstring& path, Fn* entry)
{
    *entry = qzdcom::GetExport<Fn>(module, name);
    // A non-null pointer is all the binding needs.
    if (*entry)
        return true;
    // The export's name starts the log format, e.g. "ModuleInit() missing in %ls\n", with the
    // library path filled in as the argument.
    const std::wstring format = qzdcom::StringUtil::Utf8ToWide(name) + L"() missing in %ls\n";
    LogAtLevel("qzdclient::ModuleWrapper::CreateFromDllPath", required ? LOG_ERROR : LOG_INFO, format.c_str(),
        path.c_str());
    // A missing required export gives false, which stops the && chain in BindExports. A missing
    // optional one gives true, so binding goes on and this entry stays null.
    return !required;
}

} // namespace

// Starts as SC_MODULE_NOT_INITIALIZED with the key as argument, so GetInitStatus reports a module
// whose ModuleInit has not run.
ModuleWrapper::ModuleWrapper(const std::wstring& key, qzdcom::UniqueModule module, const Exports& exports)
    : m_initStatus(Status::WithArgument(SC_MODULE_NOT_INITIALIZED, key)), m_key(key), m_module(std::move(module)),
      m_exports(exports)
{
    ObjLeak::Created(kClassName);
}

ModuleWrapper::~ModuleWrapper()
{
    // An exception from the module's cleanup is caught here, so none leaves the destructor.
    GuardValue("qzdclient::ModuleWrapper::~ModuleWrapper", false, [&] {
        m_exports.moduleCleanup();
        return true;
    });
    // Released only after cleanup, because the export pointers point into the library and are
    // usable only while it stays loaded.
    m_module.reset();
    ObjLeak::Deleted(kClassName);
}

bool ModuleWrapper::BindExports(HMODULE module, const std::wstring& path, Exports* exports)
{
    // The first missing required export ends the chain. For example, with no ModuleInit the
    // exports after it are never looked up. A missing VerifyResource, LaunchResource or
    // AuthorizeResource only logs at INFO.
    return Bind(module, "GetModuleDisplayName", true, path, &exports->getModuleDisplayName)
        && Bind(module, "ModuleInit", true, path, &exports->moduleInit)
        && Bind(module, "ModuleCleanup", true, path, &exports->moduleCleanup)
        && Bind(module, "AcceptsResource", true, path, &exports->acceptsResource)
        && Bind(module, "GetInstalledResources", true, path, &exports->getInstalledResources)
        && Bind(module, "InstallResource", true, path, &exports->installResource)
        && Bind(module, "VerifyResource", false, path, &exports->verifyResource)
        && Bind(module, "UninstallResource", true, path, &exports->uninstallResource)
        && Bind(module, "FindResourceFromIdOrData", true, path, &exports->findResourceFromIdOrData)
        && Bind(module, "LaunchResource", false, path, &exports->launchResource)
        && Bind(module, "AuthorizeResource", false, path, &exports->authorizeResource);
}

std::shared_ptr<ModuleWrapper> ModuleWrapper::CreateFromDllPath(const std::wstring& key, const std::wstring& path)
{
    // The handle frees the library on each early return below, so a failed binding leaves nothing
    // loaded.
    qzdcom::UniqueModule module(LoadLibraryW(path.c_str()));
    if (!module.valid()) {
        LogError("qzdclient::ModuleWrapper::CreateFromDllPath", L"Failed to load %ls, error %ls\n", path.c_str(),
            qzdcom::Util::FormatLastError().c_str());
        return nullptr;
    }
    Exports exports;
    if (!BindExports(module.get(), path, &exports))
        return nullptr;
    // The constructor is private, so the object is made with new here rather than with
    // std::make_shared.
    return std::shared_ptr<ModuleWrapper>(new ModuleWrapper(key, std::move(module), exports));
}

Status ModuleWrapper::ModuleInit()
{
    m_initStatus = Status();
    // The outcome is kept so that GetInitStatus reports it later. A thrown exception is stored as
    // the failed status.
    m_initStatus = GuardStatus("qzdclient::ModuleWrapper::ModuleInit", [&] {
        Status result;
        m_exports.moduleInit(result);
        return result;
    });
    return m_initStatus;
}

std::wstring ModuleWrapper::GetModuleDisplayName() const
{
    // An exception yields an empty name.
    return GuardValue("qzdclient::ModuleWrapper::GetModuleDisplayName", std::wstring(), [&] {
        std::wstring name;
        m_exports.getModuleDisplayName(name);
        return name;
    });
}

bool ModuleWrapper::AcceptsResource(int32_t kind) const
{
    // An exception counts as not accepting the kind.
    return GuardValue("qzdclient::ModuleWrapper::AcceptsResource", false,
        [&] { return m_exports.acceptsResource(kind); });
}

Status ModuleWrapper::GetInstalledResources(std::vector<std::shared_ptr<DesktopItem>>* items) const
{
    return GuardStatus("qzdclient::ModuleWrapper::GetInstalledResources", [&] {
        Status result;
        // The module fills the caller's vector directly, so items must point to a vector.
        m_exports.getInstalledResources(*items, result);
        return result;
    });
}

Status ModuleWrapper::InstallResource(const std::shared_ptr<DesktopItem>& item, int32_t installMode,
    bool refreshDesktop) const
{
    return GuardStatus("qzdclient::ModuleWrapper::InstallResource", [&] {
        Status result;
        m_exports.installResource(DesktopItemPtr(item), installMode, refreshDesktop, result);
        return result;
    });
}

Status ModuleWrapper::VerifyResource(const std::shared_ptr<DesktopItem>& item) const
{
    // With no export, the item counts as intact and the module is not called.
    if (!m_exports.verifyResource)
        return Status::Success();
    return GuardStatus("qzdclient::ModuleWrapper::VerifyResource", [&] {
        // Preset to success, so the result stays success unless the module sets a failure.
        Status result = Status::Success();
        m_exports.verifyResource(DesktopItemPtr(item), result);
        return result;
    });
}

Status ModuleWrapper::UninstallResource(const std::shared_ptr<DesktopItem>& item, bool refreshDesktop) const
{
    return GuardStatus("qzdclient::ModuleWrapper::UninstallResource", [&] {
        Status result;
        m_exports.uninstallResource(DesktopItemPtr(item), refreshDesktop, result);
        return result;
    });
}

Status ModuleWrapper::FindResourceFromIdOrData(const std::wstring& id, const ResourceDataMap& data,
    std::shared_ptr<DesktopItem>* item) const
{
    return GuardStatus("qzdclient::ModuleWrapper::FindResourceFromIdOrData", [&] {
        Status result;
        DesktopItemPtr found;
        m_exports.findResourceFromIdOrData(id, data, found, result);
        // A module that claims success without an item has found nothing.
        if (result.IsSuccess() && !found)
            return Status(SC_RESOURCE_NOT_INSTALLED);
        // *item is written only on success. On any failure the caller's pointer keeps its old
        // value.
        if (result.IsSuccess())
            *item = std::move(found);
        return result;
    });
}

Status ModuleWrapper::AuthorizeResource(const std::shared_ptr<DesktopItem>& item, const ResourceDataMap& data) const
{
    // With no export, authorisation is granted after a debug log line.
    if (!m_exports.authorizeResource) {
        LogDebug("qzdclient::ModuleWrapper::AuthorizeResource", L"Module \"%ls\" does not implement AUTHFUNC\n",
            m_key.c_str());
        return Status::Success();
    }
    return GuardStatus("qzdclient::ModuleWrapper::AuthorizeResource", [&] {
        Status result = Status::Success();
        m_exports.authorizeResource(DesktopItemPtr(item), data, result);
        return result;
    });
}

Status ModuleWrapper::LaunchResource(const std::shared_ptr<DesktopItem>& item, const ResourceDataMap& data,
    const std::shared_ptr<qzdcom::RazozevClient>& session) const
{
    // With no export, the status carries the module's display name as its argument.
    if (!m_exports.launchResource)
        return Status::WithArgument(SC_MODULE_LAUNCH_UNSUPPORTED_X, GetModuleDisplayName());
    return GuardStatus("qzdclient::ModuleWrapper::LaunchResource", [&] {
        Status result = Status::Success();
        // The session goes to the module as a fresh shared_ptr copy, which holds a reference for
        // the duration of the call.
        m_exports.launchResource(DesktopItemPtr(item), data, std::shared_ptr<qzdcom::RazozevClient>(session),
            result);
        return result;
    });
}

} // namespace qzdclient
