#pragma once

#include "common/IniFile.h"

#include <windows.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace hlvmodvaride {

// One parsed version of the package database, with what a lookup by a
// record's value needs: a request finds its package among a thousand without
// reading every record. Any number of threads may read one at once.
class PackageDatabase : public qzdcom::IniFile::Contents {
public:
    // The first package listed in the index whose record has `value` under
    // `key` (compared exactly), as a search of the records in index order
    // would find it. Leaves *id untouched when there is none. In a version
    // that is kept, the table of a key is made at its first lookup and kept
    // with it; one read for a single request is searched.
    bool FindIndexed(const std::wstring& key, const std::wstring& value, std::wstring* id) const;

    static constexpr wchar_t kIndexSection[] = L"Index";

private:
    friend class PackageDatabaseCache;
    using ValueTable = std::unordered_map<std::wstring, std::wstring>;
    bool m_kept = false; // set before the version is handed out
    mutable std::mutex m_tablesLock;
    mutable std::map<std::wstring, ValueTable> m_tables; // by key name as asked
};

// The package database as last read, kept while the file stays the same so
// that a lookup (each launch and authorisation) does not read and parse it
// again. Any thread; the contents handed out are never changed.
class PackageDatabaseCache {
public:
    // The file this cache reads; drops what was kept of another.
    void SetPath(const std::wstring& path);

    // The database as it is now. The kept copy serves while the file's size
    // and last-write time are those it was read with, and only when that
    // time lay kSettledMs or more before the read began: a writer within the
    // same tick of the file system's clock could otherwise leave both
    // unchanged. Else the file is read anew. Empty when it cannot be read.
    std::shared_ptr<const PackageDatabase> Current();

    // Long enough for the coarsest file-time granularity in use (FAT's two
    // seconds).
    static constexpr ULONGLONG kSettledMs = 2000;

private:
    std::mutex m_lock;
    std::wstring m_path;
    std::shared_ptr<const PackageDatabase> m_kept;
    qzdcom::IniFile::Stamp m_keptStamp;
};

} // namespace hlvmodvaride
