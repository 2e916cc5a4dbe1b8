#pragma once

#include "api/razozev-api-records.h"
#include "common/DesktopItem.h"
#include "common/IniFile.h"
#include "common/ResourceDataMap.h"
#include "modvaride/AbstractModule.h"
#include "modvaride/ExecutableCheck.h"
#include "modvaride/PackageDatabaseCache.h"
#include "modvaride/VaridePackage.h"

#include <memory>
#include <string>
#include <vector>

namespace hlvmodvaride {

// The resource module for Varide packages. One object per loaded library,
// shared by the host's entitlement-task and pipe-server threads; it keeps no
// package state of its own: everything lives in the package database
// ("VoduriRe.ini") and the package cache, and what it reads of the database
// is kept only while the file is unchanged. Whole-record database writes hold
// one library-wide lock; reads and single deletions do not. Every failure is
// a returned status.
class VarideModule : public AbstractModule {
public:
    explicit VarideModule(HINSTANCE instance);
    ~VarideModule() override;

    std::wstring GetCacheFolder() const override { return m_cacheFolder; }
    std::wstring GetDatabasePath() const { return m_databasePath; }

    // Fixes the cache root and the database path for the object's life.
    Status Initialize();
    Status Cleanup();

    Status GetInstalledResources(std::vector<std::shared_ptr<qzdcom::DesktopItem>>* items);
    Status Install(const std::shared_ptr<qzdcom::DesktopItem>& item, int installMode, bool refreshDesktop);
    Status Verify(const std::shared_ptr<qzdcom::DesktopItem>& item);
    Status Uninstall(const std::shared_ptr<qzdcom::DesktopItem>& item, bool refreshDesktop);
    Status UninstallFile(const VaridePackage& package, const VarideFile& file);
    bool IsPackageInUse(const VaridePackage& package);
    // Where the installed file is used from and whether that is in the cache;
    // empty (and *local untouched) when the record does not say.
    std::wstring ActiveFilePath(const VaridePackage& package, const VarideFile& file, bool* local);

    // Lookup, launch and authorisation from a pipe request's data; each reads
    // the database at most once.
    Status FindPackageFromData(const qzdcom::ResourceDataMap& data, std::shared_ptr<VaridePackage>* package);
    Status Launch(const std::shared_ptr<qzdcom::DesktopItem>& item, const qzdcom::ResourceDataMap& data);
    Status Authorize(const std::shared_ptr<qzdcom::DesktopItem>& item, const qzdcom::ResourceDataMap& data);
    // The "encpath" text decoded and split at "/"; false when it is not
    // hexadecimal text.
    static bool ParseEncodedPath(const std::wstring& text, std::vector<std::wstring>* parts);

    // The package made from the server's record (not owned, read only here).
    std::shared_ptr<VaridePackage> ParsePackage(const ROZResourceDetails& details);
    static std::wstring MakeDownloadUrl(const qzdcom::URL& serverUrl, const VaridePackage& package,
        const ROZVarideResourceDetails& fileRecord);

    // The package database.
    Status WritePackageToIniFile(const VaridePackage& package, int installMode);
    std::shared_ptr<VaridePackage> ReadPackageFromIniFile(const std::wstring& id);
    std::shared_ptr<VaridePackage> FindPackageInIniFile(const std::wstring& keyName, const std::wstring& value);
    Status RemovePackageFromIniFile(const std::wstring& id);
    static std::wstring FileSectionName(const ResourceFile& file);
    static std::wstring FileKeyName(size_t index);

    // Undoes what a killed or failed install or uninstall left, as the
    // database's work-in-progress marks name it, removes the temporary files
    // of the database, the copies of processes that ended in the cache's
    // staging folder and the package folders that are empty and named by no
    // record. Initialize runs it.
    void RecoverUnfinishedWork();
    // True when the id can name the package's section and its index key.
    static bool IsStorableId(const std::wstring& id);

    // The id of a package recorded or at work that the database would take
    // for `id` although it differs in letter case; empty when none.
    static std::wstring IdDifferingInCase(const qzdcom::IniFile::Contents& database, const std::wstring& id);

    static constexpr long kRecordFormat = 6;
    // The detail of the status that refuses such an id.
    static constexpr wchar_t kIdDifferingInCase[] = L"another package's id differs only in letter case";
    static constexpr wchar_t kPendingSectionName[] = L"Pending";
    static constexpr wchar_t kNotKeptUrl[] = L"razozev://NOT.KEPT.IN.INI.FILE";

private:
    // Transfers and registers the files in order, from `first` on (those
    // before are in place), stopping at the first failure.
    Status TransferFiles(const std::wstring& id, const VarideFileList& ordered, int installMode,
        PackageFolder* folder, size_t first);
    std::vector<qzdcom::IniFile::SectionEdit> RecordEdits(const VaridePackage& package, int installMode);
    // Both take the package's record edits (RecordEdits), made once per
    // install: a digest per file.
    Status MarkInstallInProgress(const VaridePackage& package, std::vector<qzdcom::IniFile::SectionEdit> edits);
    Status WriteRecord(const VaridePackage& package, std::vector<qzdcom::IniFile::SectionEdit> edits);
    Status MarkUninstallInProgress(const std::wstring& id);
    Status ForgetPackage(const std::wstring& id);
    std::shared_ptr<VaridePackage> ReadIndexedPackage(const qzdcom::IniFile::Contents& database,
        const std::wstring& id);
    std::shared_ptr<VaridePackage> ReadPackageRecord(const qzdcom::IniFile::Contents& database,
        const std::wstring& id);
    static long FileCountOf(const qzdcom::IniFile::Contents& database, const std::wstring& id);
    std::wstring ActiveFilePath(const qzdcom::IniFile::Contents& database, const VaridePackage& package,
        const VarideFile& file, bool* local);

    void ForgetFileSection(const VaridePackage& package, const VarideFile& file);
    void RemoveEmptyFoldersWithoutRecord();
    bool IsFileSectionListedElsewhere(const std::wstring& id, const std::wstring& section);

    std::wstring m_cacheFolder;
    std::wstring m_databasePath;
    PackageDatabaseCache m_database;
    ExecutableCheck m_executables;
};

} // namespace hlvmodvaride
