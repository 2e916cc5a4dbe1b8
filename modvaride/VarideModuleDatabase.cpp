#include "common/CriticalSection.h"
#include "common/Crypto.h"
#include "common/IniFile.h"
#include "common/Log.h"
#include "common/Path.h"
#include "modvaride/VarideModule.h"

namespace hlvmodvaride {

namespace {

constexpr wchar_t kIndex[] = L"Index";

// Whole-record writes of the package database, shared by every module
// object of this library; made when the library loads.
CriticalSection g_databaseLock;

} // namespace

std::wstring VarideModule::FileSectionName(const hlvmodlib::ResourceFile& file)
{
    return qzdcom::Crypto::SHA256(file.GetRemotePath());
}

std::wstring VarideModule::FileKeyName(size_t index)
{
    return L"File" + std::to_wstring(index);
}

// The whole record goes to the file in one rewrite: the profile functions
// rewrite the whole file for every call, which made recording a package of
// a hundred files cost more than copying them. The index entry comes last,
// so that even where the file must be written call by call a reader on the
// other host thread never finds a half-written record.
Status VarideModule::WritePackageToIniFile(const VaridePackage& package, int installMode)
{
    const qzdcom::IniFile database(m_databasePath);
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
    edits.push_back({kIndex, {{id, package.GetName()}}, false});
    CriticalSectionLock hold(&g_databaseLock);
    if (!database.Write(edits)) {
        LogError("hlvmodvaride::VarideModule::WritePackageToIniFile", L"Could not record package %ls in %ls\n",
            id.c_str(), m_databasePath.c_str());
        return Status(SC_FILE_WRITE_ERROR);
    }
    return Status::Success();
}

std::shared_ptr<VaridePackage> VarideModule::ReadPackageFromIniFile(const std::wstring& id)
{
    constexpr char kTag[] = "hlvmodvaride::VarideModule::ReadPackageFromIniFile";
    const qzdcom::IniFile database(m_databasePath);
    if (database.GetString(kIndex, id).empty() || !database.HasSection(id)) {
        LogWarning(kTag, L"Varide package %ls is not in the INI index\n", id.c_str());
        return nullptr;
    }
    const long format = database.GetInt(id, L"Format");
    if (format != kRecordFormat) {
        LogWarning(kTag, L"Package %ls format %ld != current format %ld: ignored\n", id.c_str(), format,
            kRecordFormat);
        return nullptr;
    }
    auto package = std::make_shared<VaridePackage>(id, database.GetString(id, L"DisplayName"),
        database.GetString(id, L"Description"), database.GetString(id, L"BuildVersion"),
        qzdcom::URL::NewInstance(kNotKeptUrl), database.GetString(id, L"Guid"));
    const long count = database.GetInt(id, L"FileCount");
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

std::shared_ptr<VaridePackage> VarideModule::FindPackageInIniFile(const std::wstring& keyName,
    const std::wstring& value)
{
    const qzdcom::IniFile database(m_databasePath);
    for (const std::wstring& id : database.GetKeys(kIndex)) {
        if (database.GetString(id, keyName) == value)
            return ReadPackageFromIniFile(id);
    }
    return nullptr;
}

Status VarideModule::RemovePackageFromIniFile(const std::wstring& id)
{
    const qzdcom::IniFile database(m_databasePath);
    CriticalSectionLock hold(&g_databaseLock);
    const long count = database.GetInt(id, L"FileCount");
    for (long i = 0; i < count; ++i)
        database.DeleteSection(database.GetString(id, FileKeyName(static_cast<size_t>(i))));
    database.DeleteSection(id);
    database.DeleteKey(kIndex, id);
    return Status::Success();
}

bool VarideModule::IsFileSectionListedElsewhere(const std::wstring& id, const std::wstring& section)
{
    const qzdcom::IniFile database(m_databasePath);
    for (const std::wstring& other : database.GetKeys(kIndex)) {
        if (other == id)
            continue;
        const long count = database.GetInt(other, L"FileCount");
        for (long i = 0; i < count; ++i) {
            if (database.GetString(other, FileKeyName(static_cast<size_t>(i))) == section)
                return true;
        }
    }
    return false;
}

} // namespace hlvmodvaride
