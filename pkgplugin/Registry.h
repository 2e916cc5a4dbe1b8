#pragma once

#include "pkgplugin/Status.h"

#include <windows.h>

#include <string>
#include <vector>

namespace hlvqyxcom {

// One registry key by root and path; every call opens and closes the key.
// Out-parameters are written only on success. Counted as "Registry" by ObjLeak.
class Registry {
public:
    Registry(HKEY root, const std::wstring& keyPath);
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;
    virtual ~Registry();

    // The key path joined with subKey opens for reading.
    bool KeyExists(const std::wstring& subKey) const;
    // REG_SZ only (REG_EXPAND_SZ is a type mismatch), up to the first NUL.
    Status GetString(const std::wstring& name, std::wstring* value) const;
    Status GetDword(const std::wstring& name, DWORD* value) const;
    // Create the key when it is missing.
    Status SetString(const std::wstring& name, const std::wstring& value) const;
    Status SetDword(const std::wstring& name, DWORD value) const;

private:
    Status Read(const std::wstring& name, DWORD expectedType, std::vector<BYTE>* data) const;
    Status Write(const std::wstring& name, DWORD type, const void* data, DWORD size) const;

    HKEY m_root;
    std::wstring m_keyPath;
};

} // namespace hlvqyxcom
