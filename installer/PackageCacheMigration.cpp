#include "installer/Migrator.h"

#include "common/IniFile.h"
#include "common/Log.h"
#include "common/Path.h"
#include "common/base/UniqueResource.h"
#include "common/Util.h"
#include "modvaride/AbstractModule.h"

#include <vector>

// The package-cache half of the migration: the predecessor's cached package
// files carried into the package module's cache.

namespace qzdca {

namespace {

using qzdcom::Path;

std::wstring FullPath(const std::wstring& path)
{
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return std::wstring();
    std::vector<wchar_t> buffer(needed);
    const DWORD length = GetFullPathNameW(path.c_str(), needed, buffer.data(), nullptr);
    return length > 0 && length < needed ? std::wstring(buffer.data(), length) : std::wstring();
}

// The package list is a file the user can write, and the action may run with
// more rights than the user: a path is used only when, with its "..", "."
// and doubled separators resolved, it lies below the folder.
bool IsBelow(const std::wstring& folder, const std::wstring& path)
{
    std::wstring base = FullPath(folder);
    const std::wstring full = FullPath(path);
    while (!base.empty() && base.back() == L'\\')
        base.pop_back();
    if (base.empty() || full.size() <= base.size() + 1 || full[base.size()] != L'\\')
        return false;
    return CompareStringOrdinal(base.c_str(), static_cast<int>(base.size()), full.c_str(),
               static_cast<int>(base.size()), TRUE)
        == CSTR_EQUAL;
}

bool IsSafeName(const std::wstring& name)
{
    return hlvmodvaride::AbstractModule::IsSafePathComponent(name);
}

// The whole content on disk before the caller may delete the original.
DWORD FlushFile(const std::wstring& path)
{
    qzdcom::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return GetLastError();
    return FlushFileBuffers(file.get()) ? ERROR_SUCCESS : GetLastError();
}

} // namespace

std::wstring Migrator::GetOldInstallDbPath() const
{
    std::wstring folder = ReadOldString(m_oldMachineKey, L"InstallDbDir");
    if (folder.empty())
        (void)Path::GetFolder(Path::FOLDER_LOCAL_APP_DATA, false, &folder);
    return Path::Join(Path::Join(folder, OldProductFolderTail()), L"InstallDb.ini");
}

std::wstring Migrator::GetOldPackageCachePath() const
{
    const std::wstring configured = ReadOldString(m_oldMachineKey, L"PackageCacheDir");
    if (!configured.empty())
        return configured;
    const bool shared = ReadOldLong(m_oldMachineKey, L"SharedCache") != 0;
    std::wstring folder;
    (void)Path::GetFolder(shared ? Path::FOLDER_COMMON_APP_DATA : Path::FOLDER_LOCAL_APP_DATA, false, &folder);
    return Path::Join(folder, OldProductFolderTail(), L"PackageCache");
}

void Migrator::MigrateVaridePackageCache(const std::wstring& oldDbPath, const std::wstring& oldCache,
    const std::wstring& newCache)
{
    constexpr char kTag[] = "qzdca::Migrator::MigrateVaridePackageCache";
    if (m_action == MigrationAction::kNone) {
        LogDebug(kTag, L"Migration action = NONE: skipped\n");
        return;
    }
    const bool moving = m_action == MigrationAction::kMove;
    LogDebug(kTag, moving ? L"Migration action = MOVE\n" : L"Migration action = COPY\n");
    LogDebug(kTag, L"Migrating old data\n");
    LogDebug(kTag, L"Old INI path = %ls\n", oldDbPath.c_str());
    LogDebug(kTag, L"Old cache path = %ls\n", oldCache.c_str());
    LogDebug(kTag, L"New cache path = %ls\n", newCache.c_str());

    const qzdcom::IniFile list(oldDbPath);
    const std::vector<std::wstring> guids = list.GetKeys(L"Packages");
    LogDebug(kTag, L"Found %d packages in the old INI file\n", static_cast<int>(guids.size()));
    for (const std::wstring& guid : guids)
        MigratePackage(list, guid, oldCache, newCache, moving);
    if (moving)
        DeleteOldFolder(L"Deleting old package cache root %ls\n", oldCache);
}

void Migrator::MigratePackage(const qzdcom::IniFile& list, const std::wstring& guid, const std::wstring& oldCache,
    const std::wstring& newCache, bool moving)
{
    constexpr char kTag[] = "qzdca::Migrator::MigrateVaridePackageCache";
    const std::wstring displayName = list.GetString(guid, L"DisplayName");
    const std::wstring serverId = list.GetString(guid, L"RazozevId");
    const std::wstring modeText = list.GetString(guid, L"InstallMode");
    if (qzdcom::ParseInstallMode(modeText) == qzdcom::INSTALL_MODE_RUN_FROM_SHARE) {
        LogDebug(kTag, L"Package GUID %ls (%ls) is %ls, skipped\n", guid.c_str(), displayName.c_str(),
            modeText.c_str());
        return;
    }
    const long count = list.GetInt(guid, L"FileCount");
    LogDebug(kTag, L"Package GUID %ls (%ls) has %d files\n", guid.c_str(), displayName.c_str(),
        static_cast<int>(count));
    for (long i = 0; i < count; ++i) {
        const std::wstring fileSection = list.GetString(guid, L"File" + std::to_wstring(i));
        const std::wstring exeFile = list.GetString(fileSection, L"ExeFile");
        const std::wstring cachedPath = list.GetString(fileSection, L"ExeCachePath");
        LogDebug(kTag, L"File %d of %d is %ls, cached as %ls\n", static_cast<int>(i + 1), static_cast<int>(count),
            fileSection.c_str(), cachedPath.c_str());
        if (cachedPath.empty() || !Path::Exists(cachedPath)) {
            LogDebug(kTag, L"File does not exist - skipped\n");
            continue;
        }
        if (!IsSafeName(serverId) || !IsSafeName(exeFile)) {
            LogError(kTag, L"Refusing unsafe name \"%ls\" / \"%ls\"\n", serverId.c_str(), exeFile.c_str());
            continue;
        }
        const std::wstring destination = Path::Join(newCache, serverId, exeFile);
        if (destination == cachedPath) {
            LogDebug(kTag, L"Old cache location same as new cache location\n");
            continue;
        }
        if (!IsBelow(oldCache, cachedPath)) {
            LogError(kTag, L"Refusing %ls: not in the old cache %ls\n", cachedPath.c_str(), oldCache.c_str());
            continue;
        }
        if (!IsBelow(newCache, destination)) {
            LogError(kTag, L"Refusing %ls: not in the new cache %ls\n", destination.c_str(), newCache.c_str());
            continue;
        }
        const Status copied = SafeCopyFile(cachedPath, destination);
        LogDebug(kTag, L"Copy result: %ls\n", copied.ToString().c_str());
        if (moving && copied.IsSuccess())
            DeleteFileW(cachedPath.c_str());
    }
    if (moving && IsSafeName(displayName))
        DeleteOldFolder(L"Deleting old package cache folder %ls\n", Path::Join(oldCache, displayName));
}

void Migrator::DeleteOldFolder(const wchar_t* message, const std::wstring& folder) const
{
    LogDebug("qzdca::Migrator::MigrateVaridePackageCache", message, folder.c_str());
    // Only an emptied folder goes; one still holding anything stays.
    (void)Path::DeleteDirectory(folder, false);
}

Status Migrator::SafeCopyFile(const std::wstring& source, const std::wstring& destination)
{
    constexpr char kTag[] = "qzdca::Migrator::SafeCopyFile";
    if (Path::Exists(destination)) {
        LogError(kTag, L"Destination path %ls already exists\n", destination.c_str());
        return Status::WithArgument(SC_FILE_COPY_ERROR_X, source);
    }
    const Status folder = Path::CreateDirectoryTree(Path::GetDirectory(destination));
    if (!folder.IsSuccess())
        return folder;
    // Written under a name of its own first: a run ended half-way must not
    // leave a short file under the real name, which every later run would
    // take for an existing destination.
    const std::wstring partial = destination + L".migrating";
    DeleteFileW(partial.c_str());
    DWORD error = ERROR_SUCCESS;
    if (!CopyFileW(source.c_str(), partial.c_str(), TRUE))
        error = GetLastError();
    else if ((error = FlushFile(partial)) == ERROR_SUCCESS
        && !MoveFileExW(partial.c_str(), destination.c_str(), MOVEFILE_WRITE_THROUGH))
        error = GetLastError();
    if (error == ERROR_SUCCESS)
        return Status::Success();
    DeleteFileW(partial.c_str());
    LogError(kTag, L"Copy %ls to %ls failed: %ls\n", source.c_str(), destination.c_str(),
        qzdcom::Util::GetErrorText(error).c_str());
    return Status::WithArgument(SC_FILE_COPY_ERROR_X, source, error);
}

} // namespace qzdca
