/*
 * Loads the module libraries listed under a registry key, keeps one wrapper per value name, and
 * answers which loaded module handles a resource type. LoadModules rebuilds the whole set, so
 * FindModuleForType and FilterTypesWithModules see only what the last load found.
 */
#include "client/ModuleManager.h"

#include "common/Log.h"
#include "common/ObjLeak.h"
#include "common/Path.h"

namespace qzdclient {

namespace {
constexpr char kClassName[] = "ModuleManager";
}

// The default list is the kModulesKey key under HKEY_LOCAL_MACHINE. The other constructor accepts
// any Registry object.
ModuleManager::ModuleManager(std::shared_ptr<qzdcom::Config> config)
    : ModuleManager(std::move(config), std::make_shared<qzdcom::Registry>(HKEY_LOCAL_MACHINE, kModulesKey))
{
}

ModuleManager::ModuleManager(std::shared_ptr<qzdcom::Config> config, std::shared_ptr<qzdcom::Registry> moduleList)
    : m_config(std::move(config)), m_moduleList(std::move(moduleList))
{
    ObjLeak::Created(kClassName);
}

ModuleManager::~ModuleManager()
{
    // Releases the wrappers before the manager's deletion is recorded.
    m_modules.clear();
    ObjLeak::Deleted(kClassName);
}

void ModuleManager::LoadModules()
{
    // Clearing first means a key no longer in the list loses its module on reload.
    m_modules.clear();
    const std::vector<std::wstring> keys = m_moduleList->GetValueNames();
    LogTrace("qzdclient::ModuleManager::LoadModules", L"Found %d module keys under %ls\n",
        static_cast<int>(keys.size()), m_moduleList->GetKeyPath().c_str());
    for (const std::wstring& key : keys)
        LoadModule(key);
}

void ModuleManager::LoadModule(const std::wstring& key)
{
    constexpr char kTag[] = "qzdclient::ModuleManager::LoadModules";
    std::wstring fileName;
    // Each value's string data is the library's file name. Any step below that fails skips only
    // this key.
    if (!m_moduleList->GetString(key, &fileName).IsSuccess()) {
        LogError(kTag, L"Error reading value for %ls -- skipped\n", key.c_str());
        return;
    }
    // Only a bare file name: a list entry must not point the client at a
    // library anywhere else on the machine.
    if (fileName.find_first_of(L"\\/") != std::wstring::npos) {
        LogError(kTag, L"Invalid DLL name %ls -- skipped\n", fileName.c_str());
        return;
    }
    std::wstring path;
    if (!LocateModulePath(m_config, fileName, &path).IsSuccess()) {
        LogError(kTag, L"Failed to location path to %ls -- skipped\n", fileName.c_str());
        return;
    }
    LogTrace(kTag, L"Loading module %ls -> %ls\n", key.c_str(), path.c_str());
    std::shared_ptr<ModuleWrapper> module = ModuleWrapper::CreateFromDllPath(key, path);
    if (!module) {
        LogError(kTag, L"Failed to create %ls module from DLL %ls -- skipped\n", key.c_str(), path.c_str());
        return;
    }
    const Status init = module->ModuleInit();
    if (init.IsSuccess())
        LogDebug(kTag, L"Loaded a module for \"%ls\"\n", module->GetModuleDisplayName().c_str());
    else
        LogWarning(kTag, L"Failed to initialize \"%ls\" module (%ls): %ls\n",
            module->GetModuleDisplayName().c_str(), path.c_str(), init.ToString().c_str());
    // Stored even when ModuleInit failed, so the installer can find the module and report its init
    // status instead of treating the type as unsupported.
    m_modules[key] = std::move(module);
}

std::shared_ptr<ModuleWrapper> ModuleManager::FindModuleForType(int32_t kind) const
{
    // The first module in the container's iteration order that accepts the kind wins, whether or
    // not its init succeeded.
    for (const auto& [key, module] : m_modules) {
        if (module->AcceptsResource(kind))
            return module;
    }
    return nullptr;
}

std::vector<int32_t> ModuleManager::FilterTypesWithModules(const std::vector<int32_t>& kinds) const
{
    std::vector<int32_t> supported;
    // Keeps the input order and any duplicates.
    for (const int32_t kind : kinds) {
        if (FindModuleForType(kind))
            supported.push_back(kind);
    }
    return supported;
}

Status ModuleManager::LocateModulePath(const std::shared_ptr<qzdcom::Config>& config, const std::wstring& fileName,
    std::wstring* path)
{
    // Resolution is delegated with a null second argument. The file name has already been checked
    // to contain no path separator.
    return qzdcom::Path::GetPathToBinary(config, nullptr, fileName, path);
}

} // namespace qzdclient
