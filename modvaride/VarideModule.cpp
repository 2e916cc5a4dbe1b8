#include "modvaride/VarideModule.h"

#include "common/Crypto.h"
#include "common/Desktop.h"
#include "common/IniFile.h"
#include "common/Log.h"
#include "common/ObjLeak.h"
#include "common/Path.h"
#include "common/ResourceDesktopItem.h"
#include "common/StringUtil.h"
#include "common/base/UniqueResource.h"
#include "modvaride/Deroraruz.h"

#include <set>
#include <stdexcept>

namespace hlvmodvaride {

using qzdcom::Path;
using qzdcom::StringUtil;

namespace {

constexpr wchar_t kDownloadUrlTemplate[] =
    L"%{SERVER}/SAAS/API/1.0/REST/user/applications/download/%{ID}/%{EXEFILE_B64}";
constexpr wchar_t kNullMarker[] = L"(null)";

std::wstring Wide(const char* text)
{
    return StringUtil::Utf8ToWide(text);
}

std::wstring Base64Of(const char* text)
{
    return StringUtil::Utf8ToWide(qzdcom::Crypto::Base64Encode(text ? text : ""));
}

// The folders in a folder, links to folders included.
std::vector<std::wstring> SubfolderNames(const std::wstring& folder)
{
    std::vector<std::wstring> folders;
    WIN32_FIND_DATAW entry;
    qzdcom::UniqueFind search(FindFirstFileW(Path::Join(folder, L"*").c_str(), &entry));
    if (!search.valid())
        return folders;
    do {
        const std::wstring name = entry.cFileName;
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name != L"." && name != L"..")
            folders.push_back(name);
    } while (FindNextFileW(search.get(), &entry));
    return folders;
}

} // namespace

VarideModule::VarideModule(HINSTANCE instance) : AbstractModule(instance)
{
    ObjLeak::Created("VarideModule");
}

VarideModule::~VarideModule()
{
    ObjLeak::Deleted("VarideModule");
}

Status VarideModule::Initialize()
{
    constexpr char kTag[] = "hlvmodvaride::VarideModule::Initialize";
    const bool shared = m_config->GetDword(qzdcom::CONFIG_SHARED_CACHE) != 0;
    m_cacheFolder = Path::GetConfiguredFolder(m_config, qzdcom::CONFIG_PACKAGE_CACHE_DIR, shared, true, L"varide");
    LogDebug(kTag, L"Using Varide cache folder %ls\n", m_cacheFolder.c_str());
    const std::wstring databaseFolder =
        Path::GetConfiguredFolder(m_config, qzdcom::CONFIG_INSTALL_DB_DIR, false, true, L"varide");
    m_databasePath = Path::Join(databaseFolder, L"VoduriRe.ini");
    m_database.SetPath(m_databasePath);
    LogDebug(kTag, L"Using Varide INI file %ls\n", m_databasePath.c_str());
    if (!m_databasePath.empty())
        RecoverUnfinishedWork();
    return Status::Success();
}

// A package marked as work in progress was being installed or uninstalled
// when the process ended (or its install failed part-way): its entry points
// may be registered and its files cached while the record is incomplete or
// not indexed. It is uninstalled as far as it got; the next entitlement check
// installs it again when it is still entitled. What cannot be undone now
// (a file in use) keeps the mark and is tried at the next start, and so does
// work whose thread still runs (another session's tray client of the same
// user). A shared cache keeps what is not recorded: another user's module
// may be writing there now, under a record of its own.
void VarideModule::RecoverUnfinishedWork()
{
    constexpr char kTag[] = "hlvmodvaride::VarideModule::RecoverUnfinishedWork";
    qzdcom::IniFile::RemoveLeftovers(m_databasePath);
    const bool shared = m_config->GetDword(qzdcom::CONFIG_SHARED_CACHE) != 0;
    for (const std::wstring& id : m_database.Current()->GetKeys(kPendingSectionName)) {
        // Read again for each package: undoing one removes file sections.
        const auto database = m_database.Current();
        // Marks of earlier builds name no thread.
        const std::wstring mark = database->GetString(kPendingSectionName, id);
        const size_t blank = mark.find(L' ');
        DWORD process = 0;
        DWORD thread = 0;
        if (blank != std::wstring::npos && ParseThreadTag(mark.substr(blank + 1), &process, &thread)
            && IsThreadWorking(process, thread)) {
            LogDebug(kTag, L"Package %ls is at work in %ls\n", id.c_str(), mark.c_str());
            continue;
        }
        LogInfo(kTag, L"Undoing the unfinished %ls of package %ls\n", mark.substr(0, blank).c_str(), id.c_str());
        Status status = Status::Success();
        if (const auto package = database->HasSection(id) ? ReadPackageRecord(*database, id) : nullptr) {
            for (const auto& file : package->GetFiles()) {
                status = UninstallFile(*package, *file);
                if (!status.IsSuccess())
                    break;
            }
        }
        if (status.IsSuccess())
            status = ForgetPackage(id);
        if (!status.IsSuccess())
            LogWarning(kTag, L"Package %ls stays marked: %ls\n", id.c_str(), status.ToString().c_str());
    }
    if (shared || m_cacheFolder.empty())
        return;
    PackageFolder::RemoveDeadStaging(m_cacheFolder);
    RemoveEmptyFoldersWithoutRecord();
}

// A package folder that an install had just made, or an uninstall had just
// emptied, when the process was killed. Under the database's writer lock:
// an install marks its package as work in progress before it makes the
// folder, so a folder that an install in another thread or process is
// filling is named by what is read here, and none can be begun meanwhile.
void VarideModule::RemoveEmptyFoldersWithoutRecord()
{
    const qzdcom::IniFile database(m_databasePath);
    const qzdcom::IniFile::WriterLock hold(m_databasePath);
    qzdcom::IniFile::Contents contents;
    qzdcom::IniFile::Stamp stamp;
    if (!hold.held() || !database.ReadAll(&contents, &stamp))
        return;
    std::set<std::wstring, PackageFolder::FoldedLess> named;
    for (const wchar_t* section : {PackageDatabase::kIndexSection, kPendingSectionName}) {
        for (const std::wstring& id : contents.GetKeys(section))
            named.insert(id);
    }
    for (const std::wstring& name : SubfolderNames(m_cacheFolder)) {
        const std::wstring folder = Path::Join(m_cacheFolder, name);
        const DWORD attributes = GetFileAttributesW(folder.c_str());
        if (named.count(name) != 0 || contents.HasSection(name) || name == PackageFolder::kStagingName
            || attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        // Refused unless empty.
        if (RemoveDirectoryW(folder.c_str()))
            LogDebug("hlvmodvaride::VarideModule::RecoverUnfinishedWork", L"Deleted empty folder %ls\n", name.c_str());
    }
}

bool VarideModule::IsStorableId(const std::wstring& id)
{
    return qzdcom::IniFile::StorableName(id, true) && qzdcom::IniFile::StorableName(id, false)
        && !StringUtil::EqualsIgnoreCase(id, L"Index") && !StringUtil::EqualsIgnoreCase(id, kPendingSectionName);
}

Status VarideModule::Cleanup()
{
    return Status::Success();
}

Status VarideModule::GetInstalledResources(std::vector<std::shared_ptr<qzdcom::DesktopItem>>* items)
{
    items->clear();
    const auto database = m_database.Current();
    for (const std::wstring& id : database->GetKeys(L"Index")) {
        if (auto package = ReadIndexedPackage(*database, id))
            items->push_back(package);
    }
    return Status::Success();
}

std::shared_ptr<VaridePackage> VarideModule::ParsePackage(const ROZResourceDetails& details)
{
    constexpr char kTag[] = "hlvmodvaride::VarideModule::ParsePackage";
    const ROZVarideResourceDetailsPackage& varide = details.details.varide;
    auto package = std::make_shared<VaridePackage>(Wide(details.id), Wide(varide.name ? varide.name : details.name),
        Wide(details.description), Wide(varide.appVersion), qzdcom::URL::NewInstance(Wide(details.launchUrl)),
        Wide(varide.guid));
    // Read once: each read of a setting goes to the registry.
    const std::shared_ptr<qzdcom::URL> serverUrl = m_config->GetURL(qzdcom::CONFIG_SERVER_URL);
    for (ROZVarideResourceDetails** record = varide.appFiles; record && *record; ++record) {
        const ROZVarideResourceDetails& fileRecord = **record;
        std::wstring remoteFolder = Wide(fileRecord.appExePath);
        if (remoteFolder.find(kNullMarker) != std::wstring::npos)
            remoteFolder.resize(remoteFolder.size() >= 6 ? remoteFolder.size() - 6 : 0);
        std::shared_ptr<qzdcom::URL> downloadUrl;
        if (!serverUrl)
            LogWarning(kTag, L"Server URL is unknown, file download will not be possible\n");
        else
            downloadUrl = qzdcom::URL::NewInstance(MakeDownloadUrl(*serverUrl, *package, fileRecord));
        std::shared_ptr<qzdcom::URL> launchUrl;
        const std::wstring launchText = Wide(fileRecord.launchUrl);
        if (!launchText.empty()) {
            launchUrl = qzdcom::URL::NewInstance(launchText);
            if (!launchUrl) {
                LogError(kTag, L"Invalid file launch URL \"%ls\" (skipped)\n", launchText.c_str());
                continue;
            }
        }
        package->AddFile(std::make_shared<VarideFile>(remoteFolder, Wide(fileRecord.appFile), downloadUrl, launchUrl));
    }
    LogDebug(kTag, L"Parsed Varide package %ls\n", package->GetDisplayText().c_str());
    return package;
}

std::wstring VarideModule::MakeDownloadUrl(const qzdcom::URL& serverUrl, const VaridePackage& package,
    const ROZVarideResourceDetails& fileRecord)
{
    std::wstring text = kDownloadUrlTemplate;
    // A server URL typed with a trailing "/" would give "//SAAS/...", which
    // the server does not know.
    std::wstring server = serverUrl.ToString();
    while (!server.empty() && server.back() == L'/')
        server.pop_back();
    text = StringUtil::ReplaceAll(text, L"%{SERVER}", server);
    text = StringUtil::ReplaceAll(text, L"%{ID}", package.GetId());
    text = StringUtil::ReplaceAll(text, L"%{GUID}", package.GetGuid());
    text = StringUtil::ReplaceAll(text, L"%{NAME_B64}", Base64Of(fileRecord.name));
    text = StringUtil::ReplaceAll(text, L"%{EXEFILE_B64}", Base64Of(fileRecord.appFile));
    return text;
}

Status VarideModule::Install(const std::shared_ptr<qzdcom::DesktopItem>& item, int installMode, bool refreshDesktop)
{
    constexpr char kTag[] = "hlvmodvaride::VarideModule::Install";
    const auto resource = std::dynamic_pointer_cast<qzdcom::ResourceDesktopItem>(item);
    if (!resource || !resource->GetResourceDetails())
        return Status(SC_NOT_IMPLEMENTED);
    const std::shared_ptr<VaridePackage> package = ParsePackage(*resource->GetResourceDetails());
    if (!package) {
        LogError(kTag, L"Failed to parse resource into Varide package\n");
        return Status(SC_RESOURCE_UNPARSABLE);
    }
    // The id names the package's cache folder and each file name a file in
    // it; a server that sends a path there must not reach outside the cache.
    bool safe = IsSafePathComponent(package->GetId());
    for (const auto& file : package->GetFiles())
        safe = safe && IsSafePathComponent(file->GetFileName());
    if (!safe || !IsStorableId(package->GetId())) {
        LogError(kTag, L"Package %ls names a file or folder outside its cache folder\n",
            package->GetDisplayText().c_str());
        return Status::WithDetail(SC_RESOURCE_UNPARSABLE, L"unsafe file or package name");
    }
    // Every text must read back from the database as the server sent it.
    bool storable = true;
    for (const std::wstring& text : {package->GetName(), package->GetDescription(), package->GetKey(),
             package->GetGuid()})
        storable = storable && qzdcom::IniFile::StorableValue(text);
    for (const auto& file : package->GetFiles()) {
        storable = storable && qzdcom::IniFile::StorableValue(file->GetRemoteFolder())
            && (!file->GetLaunchUrl() || qzdcom::IniFile::StorableValue(file->GetLaunchUrl()->ToString()));
    }
    if (!storable) {
        LogError(kTag, L"Package %ls has a text too long to record\n", package->GetId().c_str());
        return Status::WithDetail(SC_RESOURCE_UNPARSABLE, L"text too long to record");
    }

    const VarideFileList ordered = package->GetFilesInInstallOrder();
    LogTrace(kTag, L"File installation order:\n");
    for (size_t i = 0; i < ordered.size(); ++i)
        LogTrace(kTag, L"[%02d] %ls\n", static_cast<int>(i), ordered[i]->GetFileName().c_str());

    std::unique_ptr<PackageFolder> folder;
    if (installMode == qzdcom::INSTALL_MODE_COPY_TO_LOCAL || installMode == qzdcom::INSTALL_MODE_HTTP_DOWNLOAD) {
        folder = std::make_unique<PackageFolder>(Path::Join(m_cacheFolder, package->GetId()));
        // An id that is the short name of another package's folder, or its
        // name in other letter case, would copy over, register and, at the
        // undo, delete that package's files.
        const Status own = folder->CheckOwnName();
        if (!own.IsSuccess()) {
            LogError(kTag, L"Invalid package cache path \"%ls\"\n", folder->GetPath().c_str());
            return own;
        }
    }
    // Recorded as work in progress before anything is transferred or
    // registered; an unwritable database stops the install here.
    const std::vector<qzdcom::IniFile::SectionEdit> record = RecordEdits(*package, installMode);
    const Status marked = MarkInstallInProgress(*package, record);
    if (!marked.IsSuccess())
        return marked;
    if (folder) {
        const Status created = folder->Prepare(installMode == qzdcom::INSTALL_MODE_COPY_TO_LOCAL);
        if (!created.IsSuccess()) {
            LogError(kTag, L"Invalid package cache path \"%ls\"\n", folder->GetPath().c_str());
            return created;
        }
    }
    // The files before the first entry point, whose registration needs
    // them in place, may be copied ahead into a new package folder.
    size_t ahead = 0;
    if (installMode == qzdcom::INSTALL_MODE_COPY_TO_LOCAL) {
        std::vector<std::shared_ptr<ResourceFile>> data;
        for (const auto& file : ordered) {
            if (file->IsEntryPoint())
                break;
            data.push_back(file);
        }
        ahead = CopyAheadIntoStaging(data, folder.get());
    }
    const Status transferred = TransferFiles(package->GetId(), ordered, installMode, folder.get(), ahead);
    // What was copied whole stays, also after a failure: the work-in-progress
    // mark names it for the next start to remove.
    const Status committed = folder ? folder->Commit() : Status::Success();
    if (!transferred.IsSuccess())
        return transferred;
    if (!committed.IsSuccess()) {
        LogError(kTag, L"Cannot put the files of %ls in place: %ls\n", package->GetDisplayText().c_str(),
            committed.ToString().c_str());
        return committed;
    }
    const Status recorded = WriteRecord(*package, record);
    if (!recorded.IsSuccess())
        return recorded;
    if (refreshDesktop) {
        LogTrace(kTag, L"Refreshing desktop after Varide package install\n");
        qzdcom::Desktop::RefreshShellAssociations();
    }
    return Status::Success();
}

Status VarideModule::TransferFiles(const std::wstring& id, const VarideFileList& ordered, int installMode,
    PackageFolder* folder, size_t first)
{
    constexpr char kTag[] = "hlvmodvaride::VarideModule::Install";
    for (size_t i = first; i < ordered.size(); ++i) {
        const auto& file = ordered[i];
        std::wstring activePath;
        Status status = TransferFile(id, file, installMode, &activePath, folder);
        // The registration tool is given the file where it stays.
        if (status.IsSuccess() && file->IsEntryPoint() && folder)
            status = folder->Commit();
        if (status.IsSuccess() && file->IsEntryPoint()) {
            status = Deroraruz::Register(m_config, activePath);
            if (!status.IsSuccess())
                LogError(kTag, L"Deroraruz failed for %ls: %ls\n", activePath.c_str(), status.ToString().c_str());
        }
        if (!status.IsSuccess()) {
            LogError(kTag, L"Failed to install Varide file %ls: %ls\n", file->GetFileName().c_str(),
                status.ToString().c_str());
            return status;
        }
    }
    return Status::Success();
}

Status VarideModule::Verify(const std::shared_ptr<qzdcom::DesktopItem>& item)
{
    const auto database = m_database.Current();
    const std::shared_ptr<VaridePackage> package = ReadIndexedPackage(*database, item->GetId());
    if (!package)
        return Status(SC_RESOURCE_NOT_INSTALLED);
    for (const auto& file : package->GetFiles()) {
        bool local = false;
        const std::wstring path = ActiveFilePath(*database, *package, *file, &local);
        if (local && (path.empty() || !Path::Exists(path)))
            return Status(SC_RESOURCE_FILE_NOT_INSTALLED);
    }
    return Status::Success();
}

Status VarideModule::Uninstall(const std::shared_ptr<qzdcom::DesktopItem>& item, bool refreshDesktop)
{
    constexpr char kTag[] = "hlvmodvaride::VarideModule::Uninstall";
    const std::shared_ptr<VaridePackage> package = ReadPackageFromIniFile(item->GetId());
    if (!package) {
        LogError(kTag, L"Uninstall failed: Package \"%ls\" not in INI file\n", item->GetDisplayText().c_str());
        return Status(SC_RESOURCE_NOT_INSTALLED);
    }
    if (IsPackageInUse(*package)) {
        LogInfo(kTag, L"Package %ls is in use: cannot uninstall\n", package->GetDisplayText().c_str());
        return Status(SC_RESOURCE_IN_USE);
    }
    Status status = MarkUninstallInProgress(package->GetId());
    if (!status.IsSuccess())
        return status;
    for (const auto& file : package->GetFiles()) {
        status = UninstallFile(*package, *file);
        if (!status.IsSuccess())
            break;
    }
    // A file that could not be removed keeps the record (and its mark), so
    // a later uninstall, or the next start, finds the package and finishes;
    // the sections of the files already removed are gone and are skipped
    // then.
    if (status.IsSuccess()) {
        status = ForgetPackage(package->GetId());
    } else {
        LogWarning(kTag, L"Package %ls kept in the INI file until its files are removed\n",
            package->GetDisplayText().c_str());
    }
    if (refreshDesktop) {
        LogTrace(kTag, L"Refreshing desktop after Varide package uninstall\n");
        qzdcom::Desktop::RefreshShellAssociations();
    }
    return status;
}

Status VarideModule::UninstallFile(const VaridePackage& package, const VarideFile& file)
{
    constexpr char kTag[] = "hlvmodvaride::VarideModule::UninstallFile";
    bool local = false;
    const std::wstring path = ActiveFilePath(package, file, &local);
    LogDebug(kTag, L"Uninstalling %ls package file %ls\n", local ? L"local" : L"remote", path.c_str());
    if (path.empty() || !Path::Exists(path)) {
        LogWarning(kTag, L"Package file %ls does not exist\n", path.c_str());
        return Status::Success();
    }
    if (Path::CheckIsDirectory(path).IsSuccess())
        return Status::WithArgument(SC_PATH_IS_A_DIRECTORY, path);
    const std::wstring packageFolder = Path::Join(m_cacheFolder, package.GetId());
    std::wstring otherFolder;
    if (local && !NamesItself(packageFolder, &otherFolder) && !otherFolder.empty()) {
        // Recorded by a build that let an id reach another package's folder
        // by its short name or in other letter case: what lies there is the
        // other package's to unregister and delete.
        LogWarning(kTag, L"Not touching %ls: the package folder is the folder \"%ls\" of another package\n",
            path.c_str(), otherFolder.c_str());
        ForgetFileSection(package, file);
        return Status::Success();
    }
    if (file.IsEntryPoint()) {
        const Status unregistered = Deroraruz::Unregister(m_config, path);
        if (!unregistered.IsSuccess()) {
            LogError(kTag, L"Failed to unregister %ls: %ls\n", path.c_str(), unregistered.ToString().c_str());
            return unregistered;
        }
    }
    const std::wstring folder = Path::GetDirectory(path);
    // Without a trailing separator, which would look through a link.
    const DWORD folderAttributes = GetFileAttributesW(packageFolder.c_str());
    if (local && folderAttributes != INVALID_FILE_ATTRIBUTES && (folderAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // Someone else's link in place of the package folder: what it leads
        // to is not the module's to delete.
        LogWarning(kTag, L"Not deleting %ls: its folder is a link\n", path.c_str());
    } else if (local && m_config->GetDword(qzdcom::CONFIG_SHARED_CACHE) == 0) {
        LogDebug(kTag, L"Deleting file %ls\n", path.c_str());
        if (!DeleteOwnFile(path)) {
            LogError(kTag, L"Failed to delete %ls, error = %ld\n", path.c_str(), static_cast<long>(GetLastError()));
            return Status::WithArgument(SC_FILE_DELETE_ERROR_X, path);
        }
        if (Path::CheckIsDirectory(folder).IsSuccess()) {
            const Status removed = Path::DeleteDirectory(folder, false);
            if (!removed.IsSuccess() && removed.code != SC_DIRECTORY_NOT_EMPTY)
                LogWarning(kTag, L"Failed to delete directory %ls: %ls\n", folder.c_str(), removed.ToString().c_str());
        }
    }
    ForgetFileSection(package, file);
    return Status::Success();
}

// Two packages may list the same remote file; its section stays while
// another installed package still refers to it.
void VarideModule::ForgetFileSection(const VaridePackage& package, const VarideFile& file)
{
    const std::wstring section = FileSectionName(file);
    if (!IsFileSectionListedElsewhere(package.GetId(), section))
        qzdcom::IniFile(m_databasePath).DeleteSection(section);
}

bool VarideModule::IsPackageInUse(const VaridePackage& package)
{
    for (const auto& file : package.GetFiles()) {
        bool local = false;
        const std::wstring path = ActiveFilePath(package, *file, &local);
        if (!path.empty() && Path::IsFileInUse(path)) {
            LogDebug("hlvmodvaride::VarideModule::IsPackageInUse", L"File %ls in package %ls appears to be in use\n",
                file->GetFileName().c_str(), package.GetDisplayText().c_str());
            return true;
        }
    }
    return false;
}

std::wstring VarideModule::ActiveFilePath(const VaridePackage& package, const VarideFile& file, bool* local)
{
    return ActiveFilePath(*m_database.Current(), package, file, local);
}

std::wstring VarideModule::ActiveFilePath(const qzdcom::IniFile::Contents& database, const VaridePackage& package,
    const VarideFile& file, bool* local)
{
    constexpr char kTag[] = "hlvmodvaride::VarideModule::ActiveFilePath";
    const std::wstring modeText = database.GetString(FileSectionName(file), L"InstallMode");
    if (modeText.empty()) {
        LogDebug(kTag, L"install mode is coming empty most probabily because of the MD5 to SHA256 implementation "
                       L"changes");
        return L"";
    }
    qzdcom::InstallMode mode;
    try {
        mode = qzdcom::ParseInstallMode(modeText);
    } catch (const std::invalid_argument&) {
        *local = false;
        LogError(kTag, L"Unsupported install mode %ls\n", modeText.c_str());
        return L"";
    }
    if (mode == qzdcom::INSTALL_MODE_RUN_FROM_SHARE) {
        *local = false;
        return file.GetRemotePath();
    }
    *local = true;
    // A record edited by hand (or written by an older build) must not turn
    // an uninstall into a delete outside the cache.
    if (!IsSafePathComponent(package.GetId()) || !IsSafePathComponent(file.GetFileName()))
        return L"";
    return Path::Join(m_cacheFolder, package.GetId(), file.GetFileName());
}

} // namespace hlvmodvaride
