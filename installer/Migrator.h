#pragma once

#include "common/Config.h"
#include "common/Registry.h"
#include "common/Status.h"
#include "installer/MsiProperty.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qzdcom {
class IniFile;
}

namespace qzdca {

class CacheFolder;

enum class MigrationAction {
    kNone,
    kMove,
    kCopy,
};

// One migration of the predecessor's settings and package cache, for the
// account the installer runs the action under. Lives for one action call on
// the installer's thread. A configuration misuse or an unparsable install
// mode in the predecessor's list is thrown (std::logic_error or
// std::invalid_argument) and ends the run where it happens; what was
// migrated until then stays migrated.
class Migrator {
public:
    // The action comes from "CustomActionData": MOVE unless it says
    // otherwise, COPY when it cannot be read (an unknown wish never deletes).
    explicit Migrator(InstallHandle install);
    Migrator(const Migrator&) = delete;
    Migrator& operator=(const Migrator&) = delete;
    virtual ~Migrator();

    void InitializeSettings(InstallHandle install);
    // Applies a "CustomActionData" text: ";"-separated "NAME=VALUE" items.
    void ApplySettings(const std::wstring& settings);
    MigrationAction GetAction() const { return m_action; }

    void Run();
    void MigrateSettings();
    Status CopyConfigString(const std::shared_ptr<qzdcom::Registry>& oldKey, const std::wstring& oldName,
        qzdcom::ConfigKey newKey, bool deleteOld);
    Status CopyConfigLong(const std::shared_ptr<qzdcom::Registry>& oldKey, const std::wstring& oldName,
        qzdcom::ConfigKey newKey, bool deleteOld);
    // Empty text or 0 on any failure.
    std::wstring ReadOldString(const std::shared_ptr<qzdcom::Registry>& oldKey, const std::wstring& name) const;
    uint32_t ReadOldLong(const std::shared_ptr<qzdcom::Registry>& oldKey, const std::wstring& name) const;

    std::wstring GetOldInstallDbPath() const;
    std::wstring GetOldPackageCachePath() const;
    void MigrateVaridePackageCache(const std::wstring& oldDbPath, const std::wstring& oldCache,
        const std::wstring& newCache);
    // Copies the open source file (sourcePath names it in the log) to
    // destination without ever overwriting: the content is written to a new
    // file of this run's own in the folder `into` and renamed onto the
    // destination only once whole and flushed, so an interrupted run leaves
    // no short file under that name. Nothing is written where a link leads.
    // On failure only the file this call created is removed.
    Status SafeCopyFile(HANDLE source, const std::wstring& sourcePath, const std::wstring& destination,
        const CacheFolder& into);

private:
    static Status OldValueUnread(const std::wstring& oldName, const Status& read);
    static Status FinishRow(const std::shared_ptr<qzdcom::Registry>& oldKey, const std::wstring& oldName,
        bool deleteOld);
    void MigratePackage(const qzdcom::IniFile& list, const std::wstring& guid, const CacheFolder& oldCache,
        const CacheFolder& newCache, bool moving);
    void MigrateFile(const std::wstring& source, const std::wstring& destination, const CacheFolder& oldCache,
        const CacheFolder& newCache, bool moving);
    void DeleteOldFolder(const wchar_t* message, const std::wstring& folder) const;

    std::shared_ptr<qzdcom::Config> m_config;
    std::shared_ptr<qzdcom::Registry> m_oldConfigKey;
    std::shared_ptr<qzdcom::Registry> m_oldUserKey;
    std::shared_ptr<qzdcom::Registry> m_oldMachineKey;
    MigrationAction m_action = MigrationAction::kMove;
};

// The predecessor's folder below the application-data folders, "Dariri\Razozev Varide".
const std::wstring& OldProductFolderTail();
// The predecessor's keys below HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE.
const std::wstring& OldConfigKeyPath();
const std::wstring& OldProductKeyPath();

} // namespace qzdca
