#pragma once

#include "common/Status.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qzdcom {

// One registry key, named by a root and a path below it. Every operation
// opens the key, works and closes it again, so an object may be kept for the
// life of the program, sees others' changes at once and may be used from
// several threads. Out-parameters are written only on success.
//
// Statuses: SC_REGISTRY_ITEM_NOT_FOUND for a missing key or value (reads and
// deletes; writes create what is missing), SC_REGISTRY_KEY_OPEN_ERROR,
// SC_REGISTRY_TYPE_MISMATCH, SC_REGISTRY_VALUE_READ_ERROR,
// SC_REGISTRY_VALUE_WRITE_ERROR and SC_REGISTRY_VALUE_DELETE_ERROR. The
// open, write and delete errors carry the Windows error, and so does a read
// error from reading the value's data; a read error because the value's size
// could not be queried, or a number is not four bytes, carries none. The
// byte operations also log their read and write errors.
class Registry {
public:
    Registry(HKEY root, const std::wstring& keyPath);
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;
    virtual ~Registry();

    // True when keyPath\subKey can be opened for reading values.
    bool SubKeyExists(const std::wstring& subKey) const;
    // The key's value names in the registry's order; empty when the key is
    // missing. A name of 256 characters or more ends the listing there.
    std::vector<std::wstring> GetValueNames() const;

    // REG_SZ only; a REG_EXPAND_SZ value is a type mismatch.
    Status GetString(const std::wstring& name, std::wstring* value) const;
    Status SetString(const std::wstring& name, const std::wstring& value) const;
    Status GetDword(const std::wstring& name, uint32_t* value) const;
    Status SetDword(const std::wstring& name, uint32_t value) const;
    // REG_BINARY. On success *bytes is a new array of exactly *length bytes.
    Status GetBytes(const std::wstring& name, std::unique_ptr<BYTE[]>* bytes, uint32_t* length) const;
    Status SetBytes(const std::wstring& name, const BYTE* bytes, uint32_t length) const;
    // The key itself stays, also when its last value goes.
    Status DeleteValue(const std::wstring& name) const;

    HKEY GetRoot() const { return m_root; }
    const std::wstring& GetKeyPath() const { return m_keyPath; }

private:
    HKEY m_root;
    std::wstring m_keyPath;
};

} // namespace qzdcom
