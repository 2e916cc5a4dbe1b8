/*
 * Caches a parsed package database INI file. Current returns the kept copy while the file's stamp
 * still matches and otherwise rereads; a fresh read is kept only when the file was last modified
 * at least kSettledMs before the read began, so a file still being written is read again next
 * call. A kept database lets FindIndexed build one value-to-id table per key under its lock and
 * reuse it; an unkept one scans every listed id each call.
 */
#include "modvaride/PackageDatabaseCache.h"

#include "common/Log.h"

namespace hlvmodvaride {

namespace {

ULONGLONG NowAsFileTime()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // FILETIME counts 100 ns ticks, hence kFileTimeTicksPerMs of 10000.
    return (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

constexpr ULONGLONG kFileTimeTicksPerMs = 10000;

} // namespace

bool PackageDatabase::FindIndexed(const std::wstring& key, const std::wstring& value, std::wstring* id) const
{
    if (!m_kept) {
        for (const std::wstring& listed : GetKeys(kIndexSection)) {
            if (GetString(listed, key) == value) {
                *id = listed;
                return true;
            }
        }
        return false;
    }
    std::lock_guard<std::mutex> hold(m_tablesLock);
    auto table = m_tables.find(key);
    if (table == m_tables.end()) {
        ValueTable made;
        // emplace keeps the first: an earlier package of the same value wins.
        for (const std::wstring& listed : GetKeys(kIndexSection))
            made.emplace(GetString(listed, key), listed);
        table = m_tables.emplace(key, std::move(made)).first;
    }
    const auto found = table->second.find(value);
    if (found == table->second.end())
        return false;
    *id = found->second;
    return true;
}

void PackageDatabaseCache::SetPath(const std::wstring& path)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_path = path;
    m_kept.reset();
}

std::shared_ptr<const PackageDatabase> PackageDatabaseCache::Current()
{
    std::lock_guard<std::mutex> hold(m_lock);
    qzdcom::IniFile::Stamp now;
    // A failed stamp read also forces a reread.
    if (m_kept && qzdcom::IniFile::ReadStamp(m_path, &now) && now == m_keptStamp)
        return m_kept;
    m_kept.reset();
    auto contents = std::make_shared<PackageDatabase>();
    if (m_path.empty())
        return contents;
    const ULONGLONG readStart = NowAsFileTime();
    qzdcom::IniFile::Stamp stamp;
    if (!qzdcom::IniFile(m_path).ReadAll(contents.get(), &stamp)) {
        LogWarning("hlvmodvaride::PackageDatabaseCache::Current", L"Cannot read %ls: %lu\n", m_path.c_str(),
            static_cast<unsigned long>(GetLastError()));
        return contents;
    }
    // Modified at tick M and read started at tick R, the copy is kept only when M + kSettledMs ×
    // 10000 ≤ R.
    if (stamp.modified + kSettledMs * kFileTimeTicksPerMs <= readStart) {
        contents->m_kept = true;
        m_kept = contents;
        m_keptStamp = stamp;
    }
    return contents;
}

} // namespace hlvmodvaride
