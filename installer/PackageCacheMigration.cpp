#include "installer/Migrator.h"

#include "common/IniFile.h"
#include "common/Log.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "common/base/UniqueResource.h"
#include "common/Util.h"
#include "installer/CacheFolder.h"
#include "modvaride/AbstractModule.h"

#include <cstring>
#include <cwctype>
#include <vector>

// The package-cache half of the migration: the predecessor's cached package
// files carried into the package module's cache.

namespace qzdca {

namespace {

using qzdcom::Path;
using qzdcom::UniqueHandle;

constexpr wchar_t kTemporarySuffix[] = L".migrating";

bool IsSafeName(const std::wstring& name)
{
    return hlvmodvaride::AbstractModule::IsSafePathComponent(name);
}

// This run's temporaries lie in the cache folder itself, where no package
// file can be (those are one folder further down), and carry a new GUID in
// braces, so no earlier run, package or user has made one of the name.
std::wstring NewTemporaryName()
{
    const std::wstring guid = qzdcom::CreateGuidString(true);
    return guid.empty() ? std::wstring() : guid + kTemporarySuffix;
}

bool IsTemporaryName(const std::wstring& name)
{
    constexpr size_t kGuidLength = 38;
    if (name.size() != kGuidLength + wcslen(kTemporarySuffix) || name.compare(kGuidLength, std::wstring::npos,
            kTemporarySuffix) != 0 || name[0] != L'{' || name[kGuidLength - 1] != L'}')
        return false;
    for (size_t i = 1; i + 1 < kGuidLength; ++i) {
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? name[i] != L'-' : !iswxdigit(name[i]))
            return false;
    }
    return true;
}

bool Rewind(HANDLE file)
{
    LARGE_INTEGER start = {};
    return SetFilePointerEx(file, start, nullptr, FILE_BEGIN) != FALSE;
}

// Reads up to size bytes; fewer only at the end of the file.
bool ReadSome(HANDLE file, std::vector<char>* buffer, DWORD* read)
{
    return ReadFile(file, buffer->data(), static_cast<DWORD>(buffer->size()), read, nullptr) != FALSE;
}

DWORD CopyContent(HANDLE source, HANDLE target)
{
    if (!Rewind(source))
        return GetLastError();
    std::vector<char> buffer(1 << 20);
    for (;;) {
        DWORD read = 0;
        if (!ReadSome(source, &buffer, &read))
            return GetLastError();
        if (read == 0)
            break;
        DWORD written = 0;
        if (!WriteFile(target, buffer.data(), read, &written, nullptr))
            return GetLastError();
        if (written != read)
            return ERROR_WRITE_FAULT;
    }
    // The old copy kept its time of last change; so does the new one.
    FILETIME written = {};
    if (GetFileTime(source, nullptr, nullptr, &written))
        SetFileTime(target, nullptr, nullptr, &written);
    // The whole content on disk before the caller may delete the original.
    return FlushFileBuffers(target) ? ERROR_SUCCESS : GetLastError();
}

bool SameContent(HANDLE first, HANDLE second)
{
    LARGE_INTEGER firstSize = {};
    LARGE_INTEGER secondSize = {};
    if (!GetFileSizeEx(first, &firstSize) || !GetFileSizeEx(second, &secondSize)
        || firstSize.QuadPart != secondSize.QuadPart || !Rewind(first) || !Rewind(second))
        return false;
    std::vector<char> firstBytes(1 << 16);
    std::vector<char> secondBytes(firstBytes.size());
    for (;;) {
        DWORD firstRead = 0;
        DWORD secondRead = 0;
        if (!ReadSome(first, &firstBytes, &firstRead) || !ReadSome(second, &secondBytes, &secondRead)
            || firstRead != secondRead)
            return false;
        if (firstRead == 0)
            return true;
        if (memcmp(firstBytes.data(), secondBytes.data(), firstRead) != 0)
            return false;
    }
}

// A temporary a killed run left: checked like any file of the cache and
// deleted through the handle that was checked.
void RemoveLeftTemporary(const CacheFolder& cache, const std::wstring& path)
{
    std::wstring link;
    std::wstring why;
    if (!CacheFolder::IsLinkFree(path, &link))
        return;
    const UniqueHandle file = cache.OpenFile(path, DELETE | FILE_WRITE_ATTRIBUTES, &why);
    if (!file.valid())
        return;
    LogDebug("qzdca::Migrator::MigrateVaridePackageCache", L"Removing %ls, left by an earlier run\n", path.c_str());
    DeleteOpenFile(file.get());
}

// The package module finds a package's files in the folder named by its
// id: an id that reaches a folder of another name, by being its short (8.3)
// name or another package's id in other letter case, would put this
// package's files among that package's. Such a package is not migrated.
bool IsOwnFolder(const std::wstring& folder, const std::wstring& guid, const std::wstring& displayName)
{
    constexpr char kTag[] = "qzdca::Migrator::MigrateVaridePackageCache";
    std::wstring found;
    if (hlvmodvaride::AbstractModule::NamesItself(folder, &found))
        return true;
    if (found.empty()) {
        LogError(kTag, L"Package GUID %ls (%ls) refused: its folder %ls cannot be looked at: %ls\n", guid.c_str(),
            displayName.c_str(), folder.c_str(), qzdcom::Util::GetLastErrorText().c_str());
    } else {
        LogError(kTag, L"Package GUID %ls (%ls) refused: its folder %ls is the folder \"%ls\" of another package\n",
            guid.c_str(), displayName.c_str(), folder.c_str(), found.c_str());
    }
    return false;
}

void RemoveRunTemporaries(const CacheFolder& cache)
{
    std::wstring link;
    if (!CacheFolder::IsLinkFree(cache.path(), &link))
        return;
    std::vector<std::wstring> names;
    (void)Path::ListDirectory(cache.path(), std::wstring(L"*") + kTemporarySuffix, false, &names);
    for (const std::wstring& name : names) {
        if (IsTemporaryName(name))
            RemoveLeftTemporary(cache, Path::Join(cache.path(), name));
    }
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
    const CacheFolder oldFolder(oldCache);
    const CacheFolder newFolder(newCache);
    RemoveRunTemporaries(newFolder);
    for (const std::wstring& guid : guids)
        MigratePackage(list, guid, oldFolder, newFolder, moving);
    if (moving)
        DeleteOldFolder(L"Deleting old package cache root %ls\n", oldCache);
}

void Migrator::MigratePackage(const qzdcom::IniFile& list, const std::wstring& guid, const CacheFolder& oldCache,
    const CacheFolder& newCache, bool moving)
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
    // Each file has a key of its own in the section: a count beyond the keys
    // there comes from a damaged or crafted list, and would hold the
    // installer for as many reads.
    const size_t keys = list.GetKeys(guid).size();
    if (count < 0 || static_cast<unsigned long>(count) > keys) {
        LogError(kTag, L"Package GUID %ls (%ls) lists %ld files in a section of %u keys, skipped\n", guid.c_str(),
            displayName.c_str(), count, static_cast<unsigned>(keys));
        return;
    }
    // An unsafe id is refused file by file below.
    if (IsSafeName(serverId) && !IsOwnFolder(Path::Join(newCache.text(), serverId), guid, displayName))
        return;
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
        const std::wstring destination = Path::Join(newCache.text(), serverId, exeFile);
        if (destination == cachedPath) {
            LogDebug(kTag, L"Old cache location same as new cache location\n");
            continue;
        }
        if (!oldCache.Holds(cachedPath)) {
            LogError(kTag, L"Refusing %ls: not in the old cache %ls\n", cachedPath.c_str(), oldCache.text().c_str());
            continue;
        }
        if (!newCache.Holds(destination)) {
            LogError(kTag, L"Refusing %ls: not in the new cache %ls\n", destination.c_str(), newCache.text().c_str());
            continue;
        }
        MigrateFile(cachedPath, destination, oldCache, newCache, moving);
    }
    if (moving && IsSafeName(displayName))
        DeleteOldFolder(L"Deleting old package cache folder %ls\n", Path::Join(oldCache.text(), displayName));
}

void Migrator::MigrateFile(const std::wstring& source, const std::wstring& destination, const CacheFolder& oldCache,
    const CacheFolder& newCache, bool moving)
{
    constexpr char kTag[] = "qzdca::Migrator::MigrateVaridePackageCache";
    std::wstring link;
    if (!CacheFolder::IsLinkFree(source, &link) || !CacheFolder::IsLinkFree(destination, &link)) {
        LogError(kTag, L"Refusing %ls: a link at %ls\n", source.c_str(), link.c_str());
        return;
    }
    std::wstring why;
    const UniqueHandle file = oldCache.OpenFile(source, GENERIC_READ | (moving ? DELETE : 0), &why);
    if (!file.valid()) {
        LogError(kTag, L"Refusing %ls: %ls\n", source.c_str(), why.c_str());
        return;
    }
    // A move ended between placing the copy and deleting the original left
    // both; the copy is whole when it holds the same bytes.
    if (moving && Path::Exists(destination)) {
        const UniqueHandle existing = newCache.OpenFile(destination, GENERIC_READ, &why);
        if (existing.valid() && SameContent(file.get(), existing.get())) {
            LogDebug(kTag, L"Destination path %ls already holds this file\n", destination.c_str());
            DeleteOpenFile(file.get());
            return;
        }
    }
    const Status copied = SafeCopyFile(file.get(), source, destination, newCache);
    LogDebug(kTag, L"Copy result: %ls\n", copied.ToString().c_str());
    if (copied.IsSuccess() && moving)
        DeleteOpenFile(file.get());
}

void Migrator::DeleteOldFolder(const wchar_t* message, const std::wstring& folder) const
{
    LogDebug("qzdca::Migrator::MigrateVaridePackageCache", message, folder.c_str());
    // Only an emptied folder goes; one still holding anything stays, and so
    // does a link, which is no folder the predecessor made.
    std::wstring link;
    if (!CacheFolder::IsLinkFree(folder, &link))
        return;
    (void)Path::DeleteDirectory(folder, false);
}

Status Migrator::SafeCopyFile(HANDLE source, const std::wstring& sourcePath, const std::wstring& destination,
    const CacheFolder& into)
{
    constexpr char kTag[] = "qzdca::Migrator::SafeCopyFile";
    if (Path::Exists(destination)) {
        LogError(kTag, L"Destination path %ls already exists\n", destination.c_str());
        return Status::WithArguments(SC_FILE_COPY_ERROR_X, sourcePath, destination);
    }
    std::wstring link;
    const std::wstring folder = Path::GetDirectory(destination);
    if (!CacheFolder::IsLinkFree(folder, &link)) {
        LogError(kTag, L"Refusing %ls: a link at %ls\n", destination.c_str(), link.c_str());
        return Status::WithArguments(SC_FILE_COPY_ERROR_X, sourcePath, destination, ERROR_ACCESS_DENIED);
    }
    const Status made = Path::CreateDirectoryTree(folder);
    if (!made.IsSuccess())
        return made;
    std::wstring why;
    const std::wstring temporary = Path::Join(into.path(), NewTemporaryName());
    UniqueHandle partial = into.CreateNewFile(temporary, &why);
    DWORD error = ERROR_SUCCESS;
    if (!partial.valid()) {
        error = GetLastError();
        LogError(kTag, L"Temporary file %ls %ls\n", temporary.c_str(), why.c_str());
    } else if ((error = CopyContent(source, partial.get())) == ERROR_SUCCESS) {
        // The folder is looked at again just before the rename: it may have
        // been swapped for a link since it was made.
        if (!CacheFolder::IsLinkFree(folder, &link))
            error = ERROR_ACCESS_DENIED;
        else if (!RenameOpenFileNoReplace(partial.get(), destination))
            error = GetLastError();
        else if (!into.HoldsOpenFile(partial.get()))
            error = ERROR_ACCESS_DENIED;
        // The rename on disk too before the caller deletes the original: a
        // temporary found by the next run is taken for an unfinished copy.
        else if (!FlushFileBuffers(partial.get()))
            error = GetLastError();
    }
    if (error == ERROR_SUCCESS && partial.valid())
        return Status::Success();
    if (error == ERROR_SUCCESS)
        error = ERROR_ACCESS_DENIED;
    // Only what this call created goes, wherever a rename took it.
    if (partial.valid())
        DeleteOpenFile(partial.get());
    LogError(kTag, L"Copy %ls to %ls failed: %ls\n", sourcePath.c_str(), destination.c_str(),
        qzdcom::Util::GetErrorText(error).c_str());
    return Status::WithArguments(SC_FILE_COPY_ERROR_X, sourcePath, destination, error);
}

} // namespace qzdca
