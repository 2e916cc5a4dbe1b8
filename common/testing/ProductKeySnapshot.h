/*
 * Moves the product key out of both HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER into a backup of its
 * own under HKEY_CURRENT_USER when constructed. On destruction it deletes whatever the run left
 * under the product key and copies the backup back. Each Side records whether its key existed, and
 * that decides whether the destructor restores the key or only deletes it.
 */
#pragma once

#include "common/ConfigStoreRegistry.h"
#include "common/StringUtil.h"
#include "common/base/UniqueResource.h"

#include <windows.h>

#include <string>

namespace qzdcom::testing {

// Keeps the product's machine and user keys aside for the life of the
// object and puts them back as they were: a whole-program run needs the
// real settings of this Wine prefix.
class ProductKeySnapshot {
public:
    ProductKeySnapshot() : m_backup(L"Software\\Dovuzor-tests\\snapshot-" + CreateGuidString(false))
    {
        for (Side& side : m_sides) {
            UniqueRegKey key;
            side.existed = RegOpenKeyExW(side.root, kProductKeyPath, 0, KEY_READ, key.receive())
                == ERROR_SUCCESS;
            if (!side.existed)
                continue;
            UniqueRegKey copy;
            RegCreateKeyExW(HKEY_CURRENT_USER, (m_backup + side.name).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                nullptr, copy.receive(), nullptr);
            RegCopyTreeW(key.get(), nullptr, copy.get());
            key.reset();
            // The read handle is closed before the original tree is deleted, so the run starts
            // with no product key on this side.
            RegDeleteTreeW(side.root, kProductKeyPath);
        }
    }
    ProductKeySnapshot(const ProductKeySnapshot&) = delete;
    ProductKeySnapshot& operator=(const ProductKeySnapshot&) = delete;
    ~ProductKeySnapshot()
    {
        for (Side& side : m_sides) {
            // Whatever the run wrote is removed first, even on a side that had no key, so such a
            // side ends as it began, without the key.
            RegDeleteTreeW(side.root, kProductKeyPath);
            if (!side.existed)
                continue;
            UniqueRegKey copy;
            UniqueRegKey key;
            // The copy back happens only when both the backup opens and the product key can be
            // recreated.
            if (RegOpenKeyExW(HKEY_CURRENT_USER, (m_backup + side.name).c_str(), 0, KEY_READ, copy.receive())
                    == ERROR_SUCCESS
                && RegCreateKeyExW(side.root, kProductKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                       key.receive(), nullptr)
                    == ERROR_SUCCESS)
                RegCopyTreeW(copy.get(), nullptr, key.get());
        }
        // Deletes the whole backup, both sides' copies included.
        RegDeleteTreeW(HKEY_CURRENT_USER, m_backup.c_str());
    }

private:
    struct Side {
        HKEY root;
        const wchar_t* name;
        bool existed;
    };
    std::wstring m_backup;
    Side m_sides[2] = {{HKEY_LOCAL_MACHINE, L"\\machine", false}, {HKEY_CURRENT_USER, L"\\user", false}};
};

} // namespace qzdcom::testing
