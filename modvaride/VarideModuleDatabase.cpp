#include "common/Crypto.h"
#include "common/IniFile.h"
#include "common/Log.h"
#include "common/Path.h"
#include "common/base/CriticalSection.h"
#include "modvaride/VarideModule.h"

namespace hlvmodvaride {

namespace {

constexpr const wchar_t* kIndex = PackageDatabase::kIndexSection;
// Packages whose install or uninstall has begun and not ended, each with the
// work and the thread at it ("install 1a2c-3f0"): the next start of the
// module removes what such work left (RecoverUnfinishedWork) once that
// thread no longer runs.
constexpr const wchar_t* kPendingSection = VarideModule::kPendingSectionName;

// Whole-record writes of the package database, shared by every module
// object of this library; made when the library loads.
CriticalSection g_databaseLock;

} // namespace

std::wstring VarideModule::FileSectionName(const ResourceFile& file)
{
    return qzdcom::Crypto::SHA256(file.GetRemotePath());
}

std::wstring VarideModule::FileKeyName(size_t index)
{
    return L"File" + std::to_wstring(index);
}

std::vector<qzdcom::IniFile::SectionEdit> VarideModule::RecordEdits(const VaridePackage& package, int installMode)
{
    const std::wstring id = package.GetId();
    const std::wstring modeName = installMode >= qzdcom::INSTALL_MODE_RUN_FROM_SHARE
            && installMode <= qzdcom::INSTALL_MODE_HTTP_DOWNLOAD
        ? qzdcom::InstallModeName(static_cast<qzdcom::InstallMode>(installMode))
        : L"";
    qzdcom::IniFile::KeyList record = {
        {L"Guid", package.GetGuid()},
        {L"DisplayName", package.GetName()},
        {L"Description", package.GetDescription()},
        {L"BuildVersion", package.GetKey()},
        {L"FileCount", std::to_wstring(package.GetFileCount())},
        {L"Format", std::to_wstring(kRecordFormat)},
    };
    std::vector<qzdcom::IniFile::SectionEdit> edits;
    for (size_t i = 0; i < package.GetFileCount(); ++i) {
        const auto file = package.GetFile(i);
        const std::wstring section = FileSectionName(*file);
        qzdcom::IniFile::KeyList keys = {
            {L"RemoteFolder", file->GetRemoteFolder()},
            {L"FileName", file->GetFileName()},
            {L"InstallMode", modeName},
        };
        if (file->GetLaunchUrl())
            keys.emplace_back(L"LaunchUrl", file->GetLaunchUrl()->ToString());
        edits.push_back({section, std::move(keys), true});
        record.emplace_back(FileKeyName(i), section);
    }
    edits.push_back({id, std::move(record), true});
    return edits;
}

// The whole record goes to the file in one atomic rewrite, together with its
// index entry and the end of its work-in-progress mark: a reader on the
// other host thread, or the next start after a kill, never finds half a
// record.
Status VarideModule::WritePackageToIniFile(const VaridePackage& package, int installMode)
{
    return WriteRecord(package, RecordEdits(package, installMode));
}

Status VarideModule::WriteRecord(const VaridePackage& package, std::vector<qzdcom::IniFile::SectionEdit> edits)
{
    const qzdcom::IniFile database(m_databasePath);
    const std::wstring id = package.GetId();
    edits.push_back({kIndex, {{id, package.GetName()}}, false});
    edits.push_back(qzdcom::IniFile::SectionEdit::RemoveKeys(kPendingSection, {id}));
    CriticalSectionLock hold(&g_databaseLock);
    if (!database.Write(edits)) {
        LogError("hlvmodvaride::VarideModule::WritePackageToIniFile", L"Could not record package %ls in %ls\n",
            id.c_str(), m_databasePath.c_str());
        return Status::WithArgument(SC_FILE_WRITE_ERROR, m_databasePath);
    }
    return Status::Success();
}

// The record of an install about to start, without its index entry, and the
// mark that names it as work in progress: from here on a kill leaves a
// record of everything the install may have transferred or registered.
Status VarideModule::MarkInstallInProgress(const VaridePackage& package,
    std::vector<qzdcom::IniFile::SectionEdit> edits)
{
    constexpr char kTag[] = "hlvmodvaride::VarideModule::MarkInstallInProgress";
    const qzdcom::IniFile database(m_databasePath);
    const std::wstring id = package.GetId();
    edits.push_back({kPendingSection, {{id, L"install " + ThreadTag()}}, false});
    CriticalSectionLock hold(&g_databaseLock);
    // Looked at and marked in one turn of the writers, so that two installs
    // of such ids at once do not both pass.
    const qzdcom::IniFile::WriterLock writers(m_databasePath);
    const auto contents = writers.held() ? m_database.Current() : nullptr;
    const std::wstring other = contents ? IdDifferingInCase(*contents, id) : L"";
    if (!other.empty()) {
        LogError(kTag, L"Package %ls refused: the database holds package %ls, whose id differs only in letter case\n",
            id.c_str(), other.c_str());
        return Status::WithDetail(SC_RESOURCE_UNPARSABLE, kIdDifferingInCase);
    }
    if (!contents || !database.Write(edits)) {
        LogError(kTag, L"Could not record package %ls in %ls\n", id.c_str(), m_databasePath.c_str());
        return Status::WithArgument(SC_FILE_WRITE_ERROR, m_databasePath);
    }
    return Status::Success();
}

// The section and key names of the database compare without regard to case
// (beyond ASCII when written), so a second package whose id differs from a
// recorded one only in case would take over that one's record.
std::wstring VarideModule::IdDifferingInCase(const qzdcom::IniFile::Contents& database, const std::wstring& id)
{
    for (const wchar_t* section : {kIndex, kPendingSection}) {
        for (const std::wstring& other : database.GetKeys(section)) {
            if (other != id && CompareStringOrdinal(other.c_str(), static_cast<int>(other.size()), id.c_str(),
                                   static_cast<int>(id.size()), TRUE) == CSTR_EQUAL)
                return other;
        }
    }
    return L"";
}

Status VarideModule::MarkUninstallInProgress(const std::wstring& id)
{
    if (!qzdcom::IniFile(m_databasePath).SetString(kPendingSection, id, L"uninstall " + ThreadTag())) {
        LogError("hlvmodvaride::VarideModule::MarkUninstallInProgress", L"Could not record package %ls in %ls\n",
            id.c_str(), m_databasePath.c_str());
        return Status::WithArgument(SC_FILE_WRITE_ERROR, m_databasePath);
    }
    return Status::Success();
}

// The package record, its index entry and its work-in-progress mark go in one
// rewrite.
Status VarideModule::ForgetPackage(const std::wstring& id)
{
    const qzdcom::IniFile database(m_databasePath);
    CriticalSectionLock hold(&g_databaseLock);
    if (!database.Write({qzdcom::IniFile::SectionEdit::Remove(id),
            qzdcom::IniFile::SectionEdit::RemoveKeys(kIndex, {id}),
            qzdcom::IniFile::SectionEdit::RemoveKeys(kPendingSection, {id})})) {
        LogError("hlvmodvaride::VarideModule::ForgetPackage", L"Could not remove package %ls from %ls\n", id.c_str(),
            m_databasePath.c_str());
        return Status::WithArgument(SC_FILE_WRITE_ERROR, m_databasePath);
    }
    return Status::Success();
}

std::shared_ptr<VaridePackage> VarideModule::ReadPackageFromIniFile(const std::wstring& id)
{
    return ReadIndexedPackage(*m_database.Current(), id);
}

std::shared_ptr<VaridePackage> VarideModule::ReadIndexedPackage(const qzdcom::IniFile::Contents& database,
    const std::wstring& id)
{
    constexpr char kTag[] = "hlvmodvaride::VarideModule::ReadPackageFromIniFile";
    if (database.GetString(kIndex, id).empty() || !database.HasSection(id)) {
        LogWarning(kTag, L"Varide package %ls is not in the INI index\n", id.c_str());
        return nullptr;
    }
    return ReadPackageRecord(database, id);
}

std::shared_ptr<VaridePackage> VarideModule::ReadPackageRecord(const qzdcom::IniFile::Contents& database,
    const std::wstring& id)
{
    constexpr char kTag[] = "hlvmodvaride::VarideModule::ReadPackageFromIniFile";
    const long format = database.GetInt(id, L"Format");
    if (format != kRecordFormat) {
        LogWarning(kTag, L"Package %ls format %ld != current format %ld: ignored\n", id.c_str(), format,
            kRecordFormat);
        return nullptr;
    }
    auto package = std::make_shared<VaridePackage>(id, database.GetString(id, L"DisplayName"),
        database.GetString(id, L"Description"), database.GetString(id, L"BuildVersion"),
        qzdcom::URL::NewInstance(kNotKeptUrl), database.GetString(id, L"Guid"));
    const long count = FileCountOf(database, id);
    for (long i = 0; i < count; ++i) {
        const std::wstring section = database.GetString(id, FileKeyName(static_cast<size_t>(i)));
        if (!database.HasSection(section)) {
            LogWarning(kTag, L"Varide package %ls file %ls has no INI section, skipped\n", id.c_str(),
                section.c_str());
            continue;
        }
        const std::wstring launchText = database.GetString(section, L"LaunchUrl");
        package->AddFile(std::make_shared<VarideFile>(database.GetString(section, L"RemoteFolder"),
            database.GetString(section, L"FileName"), qzdcom::URL::NewInstance(kNotKeptUrl),
            launchText.empty() ? nullptr : qzdcom::URL::NewInstance(launchText)));
    }
    return package;
}

// "FileCount" as stored, but never more than the section has keys: a damaged
// count of tens of thousands would otherwise cost one read per number.
long VarideModule::FileCountOf(const qzdcom::IniFile::Contents& database, const std::wstring& id)
{
    const long count = database.GetInt(id, L"FileCount");
    if (count <= 0)
        return 0;
    const long keys = static_cast<long>(database.GetKeys(id).size());
    return count < keys ? count : keys;
}

std::shared_ptr<VaridePackage> VarideModule::FindPackageInIniFile(const std::wstring& keyName,
    const std::wstring& value)
{
    const auto database = m_database.Current();
    std::wstring id;
    return database->FindIndexed(keyName, value, &id) ? ReadIndexedPackage(*database, id) : nullptr;
}

Status VarideModule::RemovePackageFromIniFile(const std::wstring& id)
{
    const qzdcom::IniFile database(m_databasePath);
    CriticalSectionLock hold(&g_databaseLock);
    const auto contents = m_database.Current();
    std::vector<qzdcom::IniFile::SectionEdit> edits;
    const long count = FileCountOf(*contents, id);
    for (long i = 0; i < count; ++i) {
        const std::wstring section = contents->GetString(id, FileKeyName(static_cast<size_t>(i)));
        if (!section.empty())
            edits.push_back(qzdcom::IniFile::SectionEdit::Remove(section));
    }
    edits.push_back(qzdcom::IniFile::SectionEdit::Remove(id));
    edits.push_back(qzdcom::IniFile::SectionEdit::RemoveKeys(kIndex, {id}));
    if (!database.Write(edits))
        return Status::WithArgument(SC_FILE_WRITE_ERROR, m_databasePath);
    return Status::Success();
}

bool VarideModule::IsFileSectionListedElsewhere(const std::wstring& id, const std::wstring& section)
{
    const auto database = m_database.Current();
    for (const std::wstring& other : database->GetKeys(kIndex)) {
        if (other == id)
            continue;
        const long count = FileCountOf(*database, other);
        for (long i = 0; i < count; ++i) {
            if (database->GetString(other, FileKeyName(static_cast<size_t>(i))) == section)
                return true;
        }
    }
    return false;
}

} // namespace hlvmodvaride
