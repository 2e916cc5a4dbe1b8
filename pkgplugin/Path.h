#pragma once

#include "pkgplugin/Status.h"

#include <string>
#include <vector>

namespace hlvqyxcom {

class Path {
public:
    enum FolderKind {
        FOLDER_LOCAL_APP_DATA = 0,
        FOLDER_COMMON_APP_DATA = 1,
    };

    // The known folder, with "Dariri\Razozev Varide" joined when asked, and
    // created with its parents.
    static Status GetFolder(int kind, bool appendProductFolders, std::wstring* path);
    static bool Exists(const std::wstring& path);
    static bool IsExecutable(const std::wstring& path);
    // The folder part without the drive, as the C runtime splits a path.
    static std::wstring GetDirectory(const std::wstring& path);
    // A new empty file "QVX....tmp" in the folder.
    static Status CreateTempFile(const std::wstring& folder, std::wstring* path);
    // Opening the existing file for writing without sharing meets a sharing violation.
    static bool IsFileInUse(const std::wstring& path);
    static Status CheckIsDirectory(const std::wstring& path);
    static Status CreateDirectoryTree(const std::wstring& path);
    static Status DeleteDirectory(const std::wstring& path, bool recursive);
    // Forward slashes become backslashes; one backslash at the seam.
    static std::wstring Join(const std::wstring& first, const std::wstring& second);
    static std::wstring Join(const std::wstring& first, const std::wstring& second, const std::wstring& third);
    // Whether two paths name the same file: both made full and long, any
    // "\\?\" prefix dropped, compared without regard to letter case.
    static bool SameFile(const std::wstring& first, const std::wstring& second);
    // Names of the files (not folders) matching the pattern; no match is success.
    static Status ListDirectory(const std::wstring& folder, const std::wstring& pattern, bool sort,
        std::vector<std::wstring>* names);
};

} // namespace hlvqyxcom
