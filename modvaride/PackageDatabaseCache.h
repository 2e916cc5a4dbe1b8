#pragma once

#include "common/IniFile.h"

#include <windows.h>

#include <memory>
#include <mutex>
#include <string>

namespace hlvmodvaride {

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
    std::shared_ptr<const qzdcom::IniFile::Contents> Current();

    // Long enough for the coarsest file-time granularity in use (FAT's two
    // seconds).
    static constexpr ULONGLONG kSettledMs = 2000;

private:
    std::mutex m_lock;
    std::wstring m_path;
    std::shared_ptr<const qzdcom::IniFile::Contents> m_kept;
    qzdcom::IniFile::Stamp m_keptStamp;
};

} // namespace hlvmodvaride
