/*
 * Confines file work to one folder with two checks: by text, where FullPath and StartsBelow decide
 * whether a path lies strictly below the folder and IsLinkFree looks for reparse points along the
 * path, and by handle, where IsPlainFileBelow compares the final paths the system resolves for the
 * folder and the file. OpenFile and CreateNewFile open without following a link at the last
 * component and return an invalid handle when the handle check fails, CreateNewFile first marking
 * its own file for deletion. DeleteOpenFile and RenameOpenFileNoReplace then act on such handles.
 */
#include "installer/CacheFolder.h"

#include <cstring>
#include <vector>

namespace qzdca {

namespace {

// A zero result, or a length not below the size asked for first (the answer changed between the
// two calls), gives empty text, which the checks below treat as failure.
std::wstring FullPath(const std::wstring& path)
{
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return std::wstring();
    std::vector<wchar_t> buffer(needed);
    const DWORD length = GetFullPathNameW(path.c_str(), needed, buffer.data(), nullptr);
    return length > 0 && length < needed ? std::wstring(buffer.data(), length) : std::wstring();
}

// Trailing separators of folder are dropped, and path must then go on with a separator and at
// least one more character, compared case-insensitively: with folder "C:\a\", "C:\A\b" is below,
// but "C:\a\" and "C:\ab" are not.
bool StartsBelow(const std::wstring& folder, const std::wstring& path)
{
    std::wstring base = folder;
    while (!base.empty() && base.back() == L'\\')
        base.pop_back();
    if (base.empty() || path.size() <= base.size() + 1 || path[base.size()] != L'\\')
        return false;
    return CompareStringOrdinal(base.c_str(), static_cast<int>(base.size()), path.c_str(),
               static_cast<int>(base.size()), TRUE)
        == CSTR_EQUAL;
}

// The length of "C:\" or "\\server\share\"; 0 for forms that are not walked
// (device and "\\?\" paths).
size_t RootLength(const std::wstring& full)
{
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\')
        return 3;
    if (full.compare(0, 2, L"\\\\") != 0 || full.compare(0, 4, L"\\\\?\\") == 0
        || full.compare(0, 4, L"\\\\.\\") == 0)
        return 0;
    // "\\srv\sh\x" gives 8; "\\srv\sh" gives its full length 7, leaving nothing to walk; an empty
    // server name, as in "\\\x", gives 0.
    const size_t server = full.find(L'\\', 2);
    if (server == std::wstring::npos || server == 2)
        return 0;
    const size_t share = full.find(L'\\', server + 1);
    return share == std::wstring::npos ? full.size() : share + 1;
}

// What the system made of the path the handle was opened by, every link
// resolved, in the form "C:\..." or "\\server\share\...".
std::wstring FinalPath(HANDLE file)
{
    constexpr DWORD kFlags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    // The size query counts the terminator and a success does not, so a length above needed means
    // the name grew between the calls.
    const DWORD needed = GetFinalPathNameByHandleW(file, nullptr, 0, kFlags);
    if (needed == 0)
        return std::wstring();
    std::vector<wchar_t> buffer(needed + 1);
    const DWORD length = GetFinalPathNameByHandleW(file, buffer.data(), needed + 1, kFlags);
    if (length == 0 || length > needed)
        return std::wstring();
    std::wstring path(buffer.data(), length);
    // "\\?\UNC\srv\sh\f" becomes "\\srv\sh\f" and "\\?\C:\f" becomes "C:\f", so both sides of
    // StartsBelow have one form.
    if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0)
        return L"\\\\" + path.substr(8);
    if (path.compare(0, 4, L"\\\\?\\") == 0)
        return path.substr(4);
    return path;
}

std::wstring NativePath(const std::wstring& path)
{
    const std::wstring full = FullPath(path);
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\')
        return L"\\??\\" + full;
    if (RootLength(full) > 0)
        return L"\\??\\UNC\\" + full.substr(2);
    return std::wstring();
}

} // namespace

CacheFolder::CacheFolder(const std::wstring& path) : m_text(path), m_path(FullPath(path))
{
    while (m_path.size() > 3 && m_path.back() == L'\\')
        m_path.pop_back();
}

bool CacheFolder::Holds(const std::wstring& path) const
{
    return !m_path.empty() && StartsBelow(m_path, FullPath(path));
}

// Checks each existing prefix after the root in turn, "C:\a" then "C:\a\b" for "C:\a\b"; empty
// pieces between adjacent separators are skipped.
bool CacheFolder::IsLinkFree(const std::wstring& path, std::wstring* link)
{
    const std::wstring full = FullPath(path);
    const size_t rootLength = RootLength(full);
    if (rootLength == 0) {
        *link = path;
        return false;
    }
    for (size_t at = rootLength; at < full.size();) {
        size_t end = full.find(L'\\', at);
        if (end == std::wstring::npos)
            end = full.size();
        if (end > at) {
            const std::wstring component = full.substr(0, end);
            const DWORD attributes = GetFileAttributesW(component.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES) {
                const DWORD error = GetLastError();
                // The first missing component ends the walk with true, since nothing below it
                // exists yet; any other error is reported like a link, at that component.
                if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
                    return true;
                *link = component;
                return false;
            }
            if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                *link = component;
                return false;
            }
        }
        at = end + 1;
    }
    return true;
}

qzdcom::UniqueHandle CacheFolder::OpenFile(const std::wstring& path, DWORD access, std::wstring* why) const
{
    // FILE_READ_ATTRIBUTES lets the handle checks run whatever access is asked for; sharing only
    // reading keeps others from writing, renaming or deleting the file while it is open;
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, so it is refused as one.
    qzdcom::UniqueHandle file(CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) {
        *why = L"cannot be opened, error " + std::to_wstring(GetLastError());
        return file;
    }
    if (!IsPlainFileBelow(file.get(), why))
        file.reset();
    return file;
}

qzdcom::UniqueHandle CacheFolder::CreateNewFile(const std::wstring& path, std::wstring* why) const
{
    // CREATE_NEW fails when the name already exists, as a link too, so nothing is overwritten;
    // DELETE access is what lets DeleteOpenFile mark the file.
    qzdcom::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
        CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) {
        *why = L"cannot be created, error " + std::to_wstring(GetLastError());
        return file;
    }
    if (!IsPlainFileBelow(file.get(), why)) {
        // Made by this call, wherever it landed: it goes again.
        DeleteOpenFile(file.get());
        file.reset();
    }
    return file;
}

bool CacheFolder::IsPlainFileBelow(HANDLE file, std::wstring* why) const
{
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(file, &info)) {
        *why = L"cannot be read, error " + std::to_wstring(GetLastError());
        return false;
    }
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
        *why = L"is not a plain file";
        return false;
    }
    if (!HoldsOpenFile(file)) {
        *why = L"resolves outside " + m_path;
        return false;
    }
    return true;
}

bool CacheFolder::HoldsOpenFile(HANDLE file) const
{
    // Backup semantics let CreateFileW open a directory; folder and file are then both resolved by
    // the system, so their final paths compare in one form.
    const qzdcom::UniqueHandle folder(CreateFileW(m_path.c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
        nullptr));
    if (!folder.valid())
        return false;
    const std::wstring base = FinalPath(folder.get());
    const std::wstring path = FinalPath(file);
    return !base.empty() && !path.empty() && StartsBelow(base, path);
}

bool DeleteOpenFile(HANDLE file)
{
    FILE_DISPOSITION_INFO info = {};
    info.DeleteFile = TRUE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &info, sizeof info) != FALSE;
}

bool RenameOpenFileNoReplace(HANDLE file, const std::wstring& destination)
{
    const std::wstring target = NativePath(destination);
    if (target.empty())
        return false;
    // sizeof(FILE_RENAME_INFO) already holds one character of FileName and the vector starts
    // zeroed, so the copied name is followed by a zero character.
    std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, target.data(), info->FileNameLength);
    return SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size())) != FALSE;
}

} // namespace qzdca
