/*
 * Builds, splits and tests Windows paths, and finds or creates folders, reporting failures as
 * Status codes. Join, Split, GetDirectory and GetFileName are string work only, after turning
 * forward slashes into backslashes. The file-system helpers combine those strings with attribute
 * checks, shell calls and folder creation. GetConfiguredFolder prefers a configured folder and
 * falls back to a known folder plus a subfolder. FirstUsableFolder then creates whichever of those
 * comes first and can be made.
 */
#include "common/Path.h"

#include "common/Hooks.h"
#include "common/Log.h"
#include "common/Module.h"
#include "common/base/ProductIdentity.h"
#include "common/base/UniqueResource.h"

#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdlib>

namespace qzdcom {

namespace {

// GetTempFileNameW uses at most the first three characters of this prefix in the names it makes.
constexpr wchar_t kTempFilePrefix[] = L"QVX";

std::wstring WithBackslashes(std::wstring path)
{
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

} // namespace

Status Path::GetFolder(int kind, bool appendProductFolder, std::wstring* path)
{
    int folderId = 0;
    switch (kind) {
    case FOLDER_LOCAL_APP_DATA:
        folderId = CSIDL_LOCAL_APPDATA;
        break;
    case FOLDER_DESKTOP:
        folderId = CSIDL_DESKTOPDIRECTORY;
        break;
    case FOLDER_COMMON_APP_DATA:
        folderId = CSIDL_COMMON_APPDATA;
        break;
    // An unknown kind fails before any system call, and path stays unwritten.
    default:
        return Status(SC_PATH_SYSTEM_FOLDER_ERROR);
    }
    wchar_t buffer[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, folderId, nullptr, SHGFP_TYPE_CURRENT, buffer)))
        return Status(SC_PATH_SYSTEM_FOLDER_ERROR, GetLastError());
    // Creating the folder is attempted, but its failure is ignored and success still returned; the
    // product folders are joined as text only, never created here.
    const std::wstring folder = buffer;
    (void)CreateDirectoryTree(folder);
    *path = appendProductFolder ? Join(folder, product::kCompanyFolder, product::kProductFolder) : folder;
    return Status(SC_SUCCESS);
}

Status Path::GetModulePath(HMODULE module, std::wstring* path)
{
    const std::wstring modulePath = ModulePath(module);
    if (modulePath.empty())
        return Status(SC_ERROR);
    *path = modulePath;
    return Status(SC_SUCCESS);
}

Status Path::GetPathToBinary(const std::shared_ptr<Config>& config, HMODULE module, const std::wstring& fileName,
    std::wstring* path)
{
    constexpr char kTag[] = "qzdcom::Path::GetPathToBinary";
    LogTrace(kTag, L"Looking for binary \"%ls\"...\n", fileName.c_str());
    std::vector<std::wstring> candidates;
    std::wstring modulePath;
    // A null module skips this candidate, so the search starts beside the program.
    if (module && GetModulePath(module, &modulePath).IsSuccess())
        candidates.push_back(Join(GetDirectory(modulePath), fileName));
    const std::wstring programFolder = hooks::ProgramFolder()();
    if (!programFolder.empty())
        candidates.push_back(Join(programFolder, fileName));
    if (config) {
        const std::wstring installDir = config->GetString(CONFIG_INSTALL_DIR);
        if (!installDir.empty())
            candidates.push_back(Join(installDir, fileName));
    }
    for (const std::wstring& candidate : candidates) {
        // The first match wins, and Exists also accepts a folder of that name.
        if (Exists(candidate)) {
            LogTrace(kTag, L"Found binary as %ls\n", candidate.c_str());
            *path = candidate;
            return Status(SC_SUCCESS);
        }
    }
    LogTrace(kTag, L"Binary not found!\n");
    return Status(SC_ERROR);
}

std::wstring Path::Join(const std::wstring& first, const std::wstring& second)
{
    const std::wstring a = WithBackslashes(first);
    const std::wstring b = WithBackslashes(second);
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    const bool aEnds = a.back() == L'\\';
    const bool bStarts = b.front() == L'\\';
    // Only one separator is dropped at the seam: "C:/a/" and "\b" become "C:\a\" and "\b", which
    // join as "C:\a\b".
    if (aEnds && bStarts)
        return a + b.substr(1);
    if (aEnds || bStarts)
        return a + b;
    return a + L"\\" + b;
}

std::wstring Path::Join(const std::wstring& first, const std::wstring& second, const std::wstring& third)
{
    return Join(Join(first, second), third);
}

std::vector<std::wstring> Path::Split(const std::wstring& path)
{
    std::vector<std::wstring> parts;
    const std::wstring normal = WithBackslashes(path);
    size_t start = 0;
    // Running while start equals the size still reads the empty text after a trailing separator,
    // which is dropped. Empty parts between doubled separators drop too: "C:/a//b\" gives "C:",
    // "a", "b".
    while (start <= normal.size()) {
        const size_t end = normal.find(L'\\', start);
        const std::wstring part = normal.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (!part.empty())
            parts.push_back(part);
        if (end == std::wstring::npos)
            break;
        start = end + 1;
    }
    return parts;
}

std::wstring Path::GetDirectory(const std::wstring& path)
{
    wchar_t drive[3] = {};
    // _wsplitpath_s fails when a part does not fit its buffer, and the result is then empty.
    // "C:\dir\f.txt" gives "C:" and "\dir\", which join as "C:\dir\".
    wchar_t directory[MAX_PATH - 1] = {};
    if (_wsplitpath_s(path.c_str(), drive, 3, directory, MAX_PATH - 1, nullptr, 0, nullptr, 0) != 0)
        return L"";
    return Join(drive, directory);
}

std::wstring Path::GetFileName(const std::wstring& path)
{
    const std::vector<std::wstring> parts = Split(path);
    // Split drops a trailing separator, so "C:\dir\" gives "dir".
    return parts.empty() ? L"" : parts.back();
}

bool Path::Exists(const std::wstring& path)
{
    // Any failure to read attributes counts as absent, not only a missing path.
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool Path::IsExecutable(const std::wstring& path)
{
    DWORD binaryType = 0;
    return Exists(path) && GetBinaryTypeW(path.c_str(), &binaryType);
}

Status Path::CheckIsDirectory(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return Status::WithArgument(SC_PATH_DOES_NOT_EXIST, path);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return Status(SC_SUCCESS);
    return Status::WithArgument(SC_PATH_IS_NOT_A_DIRECTORY, path);
}

Status Path::CreateDirectoryTree(const std::wstring& path)
{
    const int result = SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
    if (result == ERROR_SUCCESS)
        return Status::Success();
    // The name already exists: CheckIsDirectory tells a folder, which is success, from a file,
    // which is not.
    if (result == ERROR_ALREADY_EXISTS || result == ERROR_FILE_EXISTS)
        return CheckIsDirectory(path);
    return Status::WithArgument(SC_DIRECTORY_CREATE_ERROR, path, static_cast<uint32_t>(result));
}

Status Path::DeleteDirectory(const std::wstring& path, bool recursive)
{
    if (!recursive) {
        if (RemoveDirectoryW(path.c_str()))
            return Status(SC_SUCCESS);
        const DWORD error = GetLastError();
        if (error == ERROR_DIR_NOT_EMPTY)
            return Status::WithArgument(SC_DIRECTORY_NOT_EMPTY, path);
        return Status::WithError(SC_DIRECTORY_DELETE_ERROR, error, path);
    }
    // The shell deletes whatever the text names: a cut path could name a
    // parent folder and wildcards many, so such paths are refused outright.
    if (path.empty() || path.size() >= MAX_PATH || path.find_first_of(L"*?") != std::wstring::npos) {
        LogError("qzdcom::Path::DeleteDirectory", L"Refusing to delete \"%ls\"\n", path.c_str());
        return Status::WithArgument(SC_DIRECTORY_DELETE_ERROR, path);
    }
    // pFrom is a list of NUL-terminated names ended by one more NUL, so the single path needs two
    // terminators.
    std::vector<wchar_t> from(path.begin(), path.end());
    from.push_back(L'\0');
    from.push_back(L'\0');
    SHFILEOPSTRUCTW operation = {};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.data();
    // FOF_NO_UI suppresses confirmation, progress and error dialogs, so the delete never waits on
    // a user.
    operation.fFlags = FOF_NO_UI;
    if (SHFileOperationW(&operation) != 0)
        return Status::WithArgument(SC_DIRECTORY_DELETE_ERROR, path);
    return Status(SC_SUCCESS);
}

Status Path::CreateTempFile(const std::wstring& folder, std::wstring* path)
{
    wchar_t buffer[MAX_PATH] = {};
    // With a unique number of 0 the call picks a free name and creates the file itself.
    if (GetTempFileNameW(folder.c_str(), kTempFilePrefix, 0, buffer) == 0)
        return Status::WithError(SC_FILE_TEMP_FILE_ERROR, GetLastError(), folder);
    *path = buffer;
    return Status(SC_SUCCESS);
}

Status Path::ListDirectory(const std::wstring& folder, const std::wstring& pattern, bool sort,
    std::vector<std::wstring>* names)
{
    std::vector<std::wstring> found;
    WIN32_FIND_DATAW entry;
    UniqueFind search(FindFirstFileW(Join(folder, pattern).c_str(), &entry));
    if (!search.valid()) {
        const DWORD error = GetLastError();
        // ERROR_FILE_NOT_FOUND means nothing matched: success with an empty list. Any other error
        // is reported with the folder.
        if (error != ERROR_FILE_NOT_FOUND)
            return Status::WithError(SC_DIRECTORY_LIST_ERROR, error, folder);
        names->clear();
        return Status(SC_SUCCESS);
    }
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            found.emplace_back(entry.cFileName);
    } while (FindNextFileW(search.get(), &entry));
    if (sort)
        std::sort(found.begin(), found.end());
    *names = std::move(found);
    return Status(SC_SUCCESS);
}

bool Path::IsFileInUse(const std::wstring& path)
{
    // Share mode 0 asks for exclusive access. A missing file or denied access also gives false,
    // and UniqueHandle closes a handle that did open.
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    return !file.valid() && GetLastError() == ERROR_SHARING_VIOLATION;
}

std::wstring Path::FirstUsableFolder(const std::wstring& first, const std::wstring& second,
    const std::wstring& third)
{
    // Each candidate tried is created if missing, so a later one is reached only when an earlier
    // one cannot be made.
    for (const std::wstring* candidate : {&first, &second, &third}) {
        if (!candidate->empty() && CreateDirectoryTree(*candidate).IsSuccess())
            return *candidate;
    }
    return L"";
}

std::wstring Path::GetConfiguredFolder(const std::shared_ptr<Config>& config, ConfigKey key, bool common,
    bool appendProductFolder, const std::wstring& subfolder)
{
    const std::wstring configured = config ? config->GetString(key) : L"";
    std::wstring known;
    (void)GetFolder(common ? FOLDER_COMMON_APP_DATA : FOLDER_LOCAL_APP_DATA, appendProductFolder, &known);
    return FirstUsableFolder(configured, Join(known, subfolder), L"");
}

} // namespace qzdcom
