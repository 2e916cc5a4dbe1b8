#pragma once

#include "common/ConfigStore.h"
#include "common/Registry.h"
#include "common/base/ProductIdentity.h"

#include <memory>

namespace qzdcom {

// A store over one registry key. It holds no state of its own, so any thread
// may use it; statuses are the registry's, unchanged.
class ConfigStoreRegistry : public ConfigStore {
public:
    explicit ConfigStoreRegistry(std::shared_ptr<Registry> registry);
    ConfigStoreRegistry(const ConfigStoreRegistry&) = delete;
    ConfigStoreRegistry& operator=(const ConfigStoreRegistry&) = delete;
    ~ConfigStoreRegistry() override;

    // The product key under HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER.
    static std::shared_ptr<ConfigStoreRegistry> CreateMachineStore();
    static std::shared_ptr<ConfigStoreRegistry> CreateUserStore();

    Status GetString(const std::wstring& name, std::wstring* value) override;
    Status SetString(const std::wstring& name, const std::wstring& value) override;
    Status GetDword(const std::wstring& name, uint32_t* value) override;
    Status SetDword(const std::wstring& name, uint32_t value) override;
    Status GetBytes(const std::wstring& name, std::unique_ptr<BYTE[]>* bytes, uint32_t* length) override;
    Status SetBytes(const std::wstring& name, const BYTE* bytes, uint32_t length) override;

private:
    std::shared_ptr<Registry> m_registry;
};

// The registry key of all the product's settings, under HKLM and HKCU.
using product::kProductKeyPath;

} // namespace qzdcom
