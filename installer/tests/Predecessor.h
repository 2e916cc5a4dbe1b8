#pragma once

#include "common/ConfigStoreRegistry.h"
#include "common/Registry.h"
#include "common/testing/SavedRegKey.h"
#include "common/testing/TempDir.h"
#include "installer/Migrator.h"

#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

namespace installertest {

using qzdcom::testing::SavedRegKey;

// The machine as the predecessor left it, for one test: its three keys and
// this product's two keys set aside (and put back afterwards), a temporary
// folder for its package list and cache, and writers for both.
class Predecessor {
public:
    Predecessor()
    {
        CreateDirectoryW((m_dir / L"old").c_str(), nullptr);
        CreateDirectoryW(OldCache().c_str(), nullptr);
        qzdcom::Registry machine(HKEY_LOCAL_MACHINE, qzdca::OldProductKeyPath());
        machine.SetString(L"InstallDbDir", m_dir / L"old\\db");
        machine.SetString(L"PackageCacheDir", OldCache());
    }

    const qzdcom::testing::TempDir& dir() const { return m_dir; }
    std::wstring OldCache() const { return m_dir / L"old\\cache"; }
    std::wstring NewCache() const { return m_dir / L"new\\cache"; }
    std::wstring ListPath() const { return m_dir / L"old\\db\\Dariri\\Razozev Varide\\InstallDb.ini"; }

    // The package list as the predecessor wrote it: UTF-16 with a byte-order mark.
    void WriteList(const std::wstring& text) const
    {
        SHCreateDirectoryExW(nullptr, (m_dir / L"old\\db\\Dariri\\Razozev Varide").c_str(), nullptr);
        const std::wstring content = L"\xFEFF" + text;
        WriteBytes(ListPath(), std::string(reinterpret_cast<const char*>(content.data()),
            content.size() * sizeof(wchar_t)));
    }

    // A file with its folders.
    static void WriteBytes(const std::wstring& path, const std::string& bytes)
    {
        SHCreateDirectoryExW(nullptr, path.substr(0, path.find_last_of(L'\\')).c_str(), nullptr);
        qzdcom::UniqueHandle file(
            CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }

    static bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

private:
    SavedRegKey m_oldConfig{HKEY_CURRENT_USER, qzdca::OldConfigKeyPath()};
    SavedRegKey m_oldUser{HKEY_CURRENT_USER, qzdca::OldProductKeyPath()};
    SavedRegKey m_oldMachine{HKEY_LOCAL_MACHINE, qzdca::OldProductKeyPath()};
    SavedRegKey m_user{HKEY_CURRENT_USER, qzdcom::kProductKeyPath};
    SavedRegKey m_machine{HKEY_LOCAL_MACHINE, qzdcom::kProductKeyPath};
    qzdcom::testing::TempDir m_dir;
};

} // namespace installertest
