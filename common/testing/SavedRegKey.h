#pragma once

#include "common/base/UniqueResource.h"
#include "common/testing/TempRegKey.h"

#include <windows.h>

#include <string>

namespace qzdcom::testing {

// A whole registry key set aside while the object lives: its tree is copied
// to a temporary key and removed, so that the test starts from no key at
// all, and when the object goes whatever the test left is removed and the
// copy put back (or nothing, when the key did not exist). For a program's
// real settings in this Wine prefix, which a test must change.
class SavedRegKey {
public:
    SavedRegKey(HKEY root, std::wstring keyPath) : m_root(root), m_keyPath(std::move(keyPath))
    {
        UniqueRegKey key;
        m_existed = RegOpenKeyExW(m_root, m_keyPath.c_str(), 0, KEY_READ, key.receive()) == ERROR_SUCCESS;
        if (!m_existed)
            return;
        UniqueRegKey copy;
        RegCreateKeyExW(m_backup.root(), m_backup.path().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
            copy.receive(), nullptr);
        RegCopyTreeW(key.get(), nullptr, copy.get());
        key.reset();
        RegDeleteTreeW(m_root, m_keyPath.c_str());
    }
    SavedRegKey(const SavedRegKey&) = delete;
    SavedRegKey& operator=(const SavedRegKey&) = delete;
    ~SavedRegKey()
    {
        RegDeleteTreeW(m_root, m_keyPath.c_str());
        if (!m_existed)
            return;
        UniqueRegKey copy;
        UniqueRegKey key;
        if (RegOpenKeyExW(m_backup.root(), m_backup.path().c_str(), 0, KEY_READ, copy.receive()) == ERROR_SUCCESS
            && RegCreateKeyExW(m_root, m_keyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.receive(),
                   nullptr)
                == ERROR_SUCCESS)
            RegCopyTreeW(copy.get(), nullptr, key.get());
    }

private:
    HKEY m_root;
    std::wstring m_keyPath;
    TempRegKey m_backup;
    bool m_existed = false;
};

} // namespace qzdcom::testing
