#pragma once

#include "common/DesktopItem.h"
#include "common/I18N.h"
#include "common/ResourceDataMap.h"
#include "common/ResourceModuleApi.h"
#include "common/Status.h"
#include "common/base/UniqueResource.h"

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace qzdcom {
class RazozevClient;
}

namespace qzdclient {

// One loaded resource module, its exports bound by name. The call wrappers
// take no lock: they are called from the entitlement task and pipe server
// threads at once, and modules accept that. Every wrapper turns the call
// into a Status; an exception escaping a module becomes SC_ERROR.
class ModuleWrapper : public qzdcom::I18N {
public:
    // Loads the library and binds its exports; null (library freed, error
    // logged) when it does not load or lacks a required export.
    static std::shared_ptr<ModuleWrapper> CreateFromDllPath(const std::wstring& key, const std::wstring& path);

    ModuleWrapper(const ModuleWrapper&) = delete;
    ModuleWrapper& operator=(const ModuleWrapper&) = delete;
    // Calls ModuleCleanup once, then frees the library.
    virtual ~ModuleWrapper();

    const std::wstring& GetKey() const { return m_key; }
    // SC_MODULE_NOT_INITIALIZED until ModuleInit ran.
    Status GetInitStatus() const { return m_initStatus; }

    Status ModuleInit();
    std::wstring GetModuleDisplayName() const;
    bool AcceptsResource(int32_t kind) const;
    Status GetInstalledResources(std::vector<std::shared_ptr<qzdcom::DesktopItem>>* items) const;
    Status InstallResource(const std::shared_ptr<qzdcom::DesktopItem>& item, int32_t installMode,
        bool refreshDesktop) const;
    // Absent export: every installation counts as intact.
    Status VerifyResource(const std::shared_ptr<qzdcom::DesktopItem>& item) const;
    Status UninstallResource(const std::shared_ptr<qzdcom::DesktopItem>& item, bool refreshDesktop) const;
    // *item is set only on success.
    Status FindResourceFromIdOrData(const std::wstring& id, const qzdcom::ResourceDataMap& data,
        std::shared_ptr<qzdcom::DesktopItem>* item) const;
    // Absent export: granted.
    Status AuthorizeResource(const std::shared_ptr<qzdcom::DesktopItem>& item,
        const qzdcom::ResourceDataMap& data) const;
    // Absent export: SC_MODULE_LAUNCH_UNSUPPORTED_X.
    Status LaunchResource(const std::shared_ptr<qzdcom::DesktopItem>& item, const qzdcom::ResourceDataMap& data,
        const std::shared_ptr<qzdcom::RazozevClient>& session) const;

private:
    struct Exports {
        qzdcom::module::ModuleInitFn moduleInit = nullptr;
        qzdcom::module::ModuleCleanupFn moduleCleanup = nullptr;
        qzdcom::module::GetModuleDisplayNameFn getModuleDisplayName = nullptr;
        qzdcom::module::AcceptsResourceFn acceptsResource = nullptr;
        qzdcom::module::GetInstalledResourcesFn getInstalledResources = nullptr;
        qzdcom::module::InstallResourceFn installResource = nullptr;
        qzdcom::module::VerifyResourceFn verifyResource = nullptr;
        qzdcom::module::UninstallResourceFn uninstallResource = nullptr;
        qzdcom::module::FindResourceFromIdOrDataFn findResourceFromIdOrData = nullptr;
        qzdcom::module::LaunchResourceFn launchResource = nullptr;
        qzdcom::module::AuthorizeResourceFn authorizeResource = nullptr;
    };

    ModuleWrapper(const std::wstring& key, qzdcom::UniqueModule module, const Exports& exports);
    static bool BindExports(HMODULE module, const std::wstring& path, Exports* exports);

    Status m_initStatus;
    std::wstring m_key;
    qzdcom::UniqueModule m_module;
    Exports m_exports;
};

} // namespace qzdclient
