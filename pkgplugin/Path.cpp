/*
 * Wraps Win32 and shell file-system calls, returning Status where an operation can fail and bool
 * for checks. Join normalises slashes and underlies the three-part Join, GetFolder and
 * ListDirectory. SameFile compares the results of Normalised, which drops any long-path prefix and
 * makes a path full and long. CreateDirectoryTree falls back to CheckIsDirectory when the name
 * already exists, and GetFolder relies on it so that the folder it returns exists.
 */
#include "pkgplugin/Path.h"

#include "common/base/ProductIdentity.h"
#include "common/base/UniqueResource.h"

#include <windows.h>
#include <shlobj.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace hlvqyxcom {

namespace {

std::wstring Slashed(const std::wstring& text)
{
    std::wstring result = text;
    std::replace(result.begin(), result.end(), L'/', L'\\');
    return result;
}

std::wstring WithoutLongPrefix(const std::wstring& path)
{
    // "\\?\UNC\srv\share" becomes "\\srv\share", and "\\?\C:\x" becomes "C:\x".
    if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0)
        return L"\\\\" + path.substr(8);
    if (path.compare(0, 4, L"\\\\?\\") == 0)
        return path.substr(4);
    return path;
}

// Full, with short (8.3) components made long; a part that fails stays as it was.
std::wstring Normalised(const std::wstring& path)
{
    std::wstring result = WithoutLongPrefix(path);
    // With no buffer the call returns the size needed including the terminator; the second call
    // returns the length without it, so length < needed confirms that the path fit.
    DWORD needed = GetFullPathNameW(result.c_str(), 0, nullptr, nullptr);
    if (needed > 0) {
        std::vector<wchar_t> full(needed);
        const DWORD length = GetFullPathNameW(result.c_str(), needed, full.data(), nullptr);
        if (length > 0 && length < needed)
            result.assign(full.data(), length);
    }
    // GetLongPathNameW fails on a path that does not exist, so such a path keeps any short
    // components it has.
    needed = GetLongPathNameW(result.c_str(), nullptr, 0);
    if (needed > 0) {
        std::vector<wchar_t> longer(needed);
        const DWORD length = GetLongPathNameW(result.c_str(), longer.data(), needed);
        if (length > 0 && length < needed)
            result.assign(longer.data(), length);
    }
    return WithoutLongPrefix(result);
}

} // namespace

bool Path::SameFile(const std::wstring& first, const std::wstring& second)
{
    const std::wstring a = Normalised(first);
    const std::wstring b = Normalised(second);
    // Ordinal comparison with case ignored, so no locale rules apply.
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE)
        == CSTR_EQUAL;
}

Status Path::GetFolder(int kind, bool appendProductFolders, std::wstring* path)
{
    // Any kind other than FOLDER_COMMON_APP_DATA selects local app data.
    const int folderId = kind == FOLDER_COMMON_APP_DATA ? CSIDL_COMMON_APPDATA : CSIDL_LOCAL_APPDATA;
    wchar_t buffer[MAX_PATH] = {};
    const HRESULT result = SHGetFolderPathW(nullptr, folderId, nullptr, SHGFP_TYPE_CURRENT, buffer);
    if (FAILED(result))
        return Status(SC_UTIL_INVALID_APPDATA_DIR, static_cast<DWORD>(result));
    std::wstring folder = buffer;
    if (appendProductFolders)
        folder = Join(folder, qzdcom::product::kCompanyFolder, qzdcom::product::kPredecessorFolder);
    const Status created = CreateDirectoryTree(folder);
    // The output is written only when the folder exists as a directory.
    if (created.IsSuccess())
        *path = folder;
    return created;
}

bool Path::Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool Path::IsExecutable(const std::wstring& path)
{
    DWORD type = 0;
    // GetBinaryTypeW succeeds only for files it recognises as executable images; the type it finds
    // is discarded.
    return Exists(path) && GetBinaryTypeW(path.c_str(), &type);
}

std::wstring Path::GetDirectory(const std::wstring& path)
{
    wchar_t folder[MAX_PATH] = {};
    // "C:\a\b\f.txt" gives "\a\b\"; a split error gives an empty string.
    if (_wsplitpath_s(path.c_str(), nullptr, 0, folder, MAX_PATH, nullptr, 0, nullptr, 0) != 0)
        return std::wstring();
    return folder;
}

Status Path::CreateTempFile(const std::wstring& folder, std::wstring* path)
{
    wchar_t name[MAX_PATH] = {};
    // A unique number of 0 makes the system pick the name and create the empty file, so the file
    // exists on return.
    if (!GetTempFileNameW(folder.c_str(), L"QVX", 0, name))
        return Status(SC_FILE_TEMP_FILE_ERROR, GetLastError());
    *path = name;
    return Status::Success();
}

bool Path::IsFileInUse(const std::wstring& path)
{
    // Share mode 0 meets a sharing violation when anyone else holds the file open; a missing or
    // access-denied file gives false.
    const qzdcom::UniqueHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return !file.valid() && GetLastError() == ERROR_SHARING_VIOLATION;
}

Status Path::CheckIsDirectory(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return Status(SC_PATH_DOES_NOT_EXIST);
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? Status::Success() : Status(SC_PATH_IS_NOT_A_DIRECTORY);
}

Status Path::CreateDirectoryTree(const std::wstring& path)
{
    const int result = SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
    if (result == ERROR_SUCCESS)
        return Status::Success();
    // An existing name counts as success only if it is a directory; a file of that name gives
    // SC_PATH_IS_NOT_A_DIRECTORY.
    if (result == ERROR_FILE_EXISTS || result == ERROR_ALREADY_EXISTS)
        return CheckIsDirectory(path);
    return Status(SC_DIRECTORY_CREATE_ERROR, static_cast<DWORD>(result));
}

Status Path::DeleteDirectory(const std::wstring& path, bool recursive)
{
    if (recursive) {
        // The shell wants the list double-NUL-ended, and no wildcard may widen it.
        if (path.empty() || path.size() >= MAX_PATH || path.find_first_of(L"*?") != std::wstring::npos)
            return Status(SC_DIRECTORY_DELETE_ERROR);
        // The buffer is zero-filled and one longer than MAX_PATH because path.copy adds no
        // terminator; a path shorter than MAX_PATH always leaves at least two NULs after it.
        wchar_t from[MAX_PATH + 1] = {};
        path.copy(from, path.size());
        SHFILEOPSTRUCTW operation = {};
        operation.wFunc = FO_DELETE;
        operation.pFrom = from;
        // Without FOF_ALLOWUNDO the tree is deleted outright, and FOF_NO_UI suppresses
        // confirmation, progress and error dialogs.
        operation.fFlags = FOF_NO_UI;
        return SHFileOperationW(&operation) == 0 ? Status::Success() : Status(SC_DIRECTORY_DELETE_ERROR);
    }
    if (RemoveDirectoryW(path.c_str()))
        return Status::Success();
    const DWORD error = GetLastError();
    // A non-empty folder gets its own code so that callers can tell it apart from other failures.
    if (error == ERROR_DIR_NOT_EMPTY)
        return Status(SC_DIRECTORY_NOT_EMPTY);
    return Status(SC_DIRECTORY_DELETE_ERROR, error);
}

std::wstring Path::Join(const std::wstring& first, const std::wstring& second)
{
    const std::wstring a = Slashed(first);
    const std::wstring b = Slashed(second);
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    const bool aEnds = a.back() == L'\\';
    const bool bStarts = b.front() == L'\\';
    // "C:/a/" joined with "/b" gives "C:\a\b"; only one backslash on each side of the seam is
    // examined, so doubled ones stay.
    if (aEnds && bStarts)
        return a + b.substr(1);
    if (!aEnds && !bStarts)
        return a + L"\\" + b;
    return a + b;
}

std::wstring Path::Join(const std::wstring& first, const std::wstring& second, const std::wstring& third)
{
    return Join(Join(first, second), third);
}

Status Path::ListDirectory(const std::wstring& folder, const std::wstring& pattern, bool sort,
    std::vector<std::wstring>* names)
{
    names->clear();
    WIN32_FIND_DATAW found;
    // The search handle is closed by its owner when the function returns.
    const qzdcom::UniqueFind find(FindFirstFileW(Join(folder, pattern).c_str(), &found));
    if (!find.valid()) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
            return Status::Success();
        return Status(SC_DIRECTORY_LIST_ERROR, error);
    }
    do {
        // Folders, "." and ".." included, are skipped; each entry costs one more attribute query.
        if (CheckIsDirectory(Join(folder, found.cFileName)).IsSuccess())
            continue;
        names->push_back(found.cFileName);
    } while (FindNextFileW(find.get(), &found));
    if (sort)
        std::sort(names->begin(), names->end());
    return Status::Success();
}

} // namespace hlvqyxcom
