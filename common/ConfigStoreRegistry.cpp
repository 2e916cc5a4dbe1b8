/*
 * Adapts a Registry opened on the product key to the ConfigStore interface: each operation
 * forwards to the same-named Registry call and returns its Status unchanged, so Config's test for
 * the not-found code sees the registry's own report.
 */
#include "common/ConfigStoreRegistry.h"

#include "common/ObjLeak.h"

namespace qzdcom {

// Shares ownership of the Registry, which must be non-null since every operation dereferences it.
ConfigStoreRegistry::ConfigStoreRegistry(std::shared_ptr<Registry> registry) : m_registry(std::move(registry))
{
    ObjLeak::Created("ConfigStoreRegistry");
}

ConfigStoreRegistry::~ConfigStoreRegistry()
{
    ObjLeak::Deleted("ConfigStoreRegistry");
}

// Both factories open kProductKeyPath, under HKEY_LOCAL_MACHINE here and HKEY_CURRENT_USER below;
// Config binds its machine and user rows to them.
std::shared_ptr<ConfigStoreRegistry> ConfigStoreRegistry::CreateMachineStore()
{
    return std::make_shared<ConfigStoreRegistry>(std::make_shared<Registry>(HKEY_LOCAL_MACHINE, kProductKeyPath));
}

std::shared_ptr<ConfigStoreRegistry> ConfigStoreRegistry::CreateUserStore()
{
    return std::make_shared<ConfigStoreRegistry>(std::make_shared<Registry>(HKEY_CURRENT_USER, kProductKeyPath));
}

Status ConfigStoreRegistry::GetString(const std::wstring& name, std::wstring* value)
{
    return m_registry->GetString(name, value);
}

Status ConfigStoreRegistry::SetString(const std::wstring& name, const std::wstring& value)
{
    return m_registry->SetString(name, value);
}

Status ConfigStoreRegistry::GetDword(const std::wstring& name, uint32_t* value)
{
    return m_registry->GetDword(name, value);
}

Status ConfigStoreRegistry::SetDword(const std::wstring& name, uint32_t value)
{
    return m_registry->SetDword(name, value);
}

Status ConfigStoreRegistry::GetBytes(const std::wstring& name, std::unique_ptr<BYTE[]>* bytes, uint32_t* length)
{
    return m_registry->GetBytes(name, bytes, length);
}

Status ConfigStoreRegistry::SetBytes(const std::wstring& name, const BYTE* bytes, uint32_t length)
{
    return m_registry->SetBytes(name, bytes, length);
}

} // namespace qzdcom
