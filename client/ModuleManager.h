#pragma once

#include "client/ModuleWrapper.h"
#include "common/Config.h"
#include "common/Registry.h"
#include "common/base/ProductIdentity.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qzdclient {

// The resource modules listed in the registry, loaded once on the main
// thread and kept until the manager ends. The map does not change after
// LoadModules, so lookups from any thread need no lock.
class ModuleManager {
public:
    static constexpr const wchar_t* kModulesKey = qzdcom::product::kModulesKeyPath;

    // Reads the module list from HKEY_LOCAL_MACHINE.
    explicit ModuleManager(std::shared_ptr<qzdcom::Config> config);
    // Reads the module list from the given key (tests use a key of their own).
    ModuleManager(std::shared_ptr<qzdcom::Config> config, std::shared_ptr<qzdcom::Registry> moduleList);
    ModuleManager(const ModuleManager&) = delete;
    ModuleManager& operator=(const ModuleManager&) = delete;
    virtual ~ModuleManager();

    // Loads and initialises every listed module; failures are logged and
    // skip that module only. Main thread, once.
    void LoadModules();

    // The first module, in key order, that accepts the kind; modules whose
    // initialisation failed are asked too. Empty when none.
    std::shared_ptr<ModuleWrapper> FindModuleForType(int32_t kind) const;
    // The kinds, in their order, that some module accepts.
    std::vector<int32_t> FilterTypesWithModules(const std::vector<int32_t>& kinds) const;

    // The file next to the program, else in the "InstallDir" folder.
    static Status LocateModulePath(const std::shared_ptr<qzdcom::Config>& config, const std::wstring& fileName,
        std::wstring* path);

private:
    void LoadModule(const std::wstring& key);

    std::shared_ptr<qzdcom::Config> m_config;
    std::shared_ptr<qzdcom::Registry> m_moduleList;
    std::map<std::wstring, std::shared_ptr<ModuleWrapper>> m_modules;
};

} // namespace qzdclient
