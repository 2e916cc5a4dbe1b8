#include "modvaride/PackageDatabaseCache.h"

#include "common/Log.h"

namespace hlvmodvaride {

namespace {

ULONGLONG NowAsFileTime()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

constexpr ULONGLONG kFileTimeTicksPerMs = 10000;

} // namespace

void PackageDatabaseCache::SetPath(const std::wstring& path)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_path = path;
    m_kept.reset();
}

std::shared_ptr<const qzdcom::IniFile::Contents> PackageDatabaseCache::Current()
{
    std::lock_guard<std::mutex> hold(m_lock);
    qzdcom::IniFile::Stamp now;
    if (m_kept && qzdcom::IniFile::ReadStamp(m_path, &now) && now == m_keptStamp)
        return m_kept;
    m_kept.reset();
    auto contents = std::make_shared<qzdcom::IniFile::Contents>();
    if (m_path.empty())
        return contents;
    const ULONGLONG readStart = NowAsFileTime();
    qzdcom::IniFile::Stamp stamp;
    if (!qzdcom::IniFile(m_path).ReadAll(contents.get(), &stamp)) {
        LogWarning("hlvmodvaride::PackageDatabaseCache::Current", L"Cannot read %ls: %lu\n", m_path.c_str(),
            static_cast<unsigned long>(GetLastError()));
        return contents;
    }
    if (stamp.modified + kSettledMs * kFileTimeTicksPerMs <= readStart) {
        m_kept = contents;
        m_keptStamp = stamp;
    }
    return contents;
}

} // namespace hlvmodvaride
