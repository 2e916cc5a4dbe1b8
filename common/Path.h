#pragma once

#include "common/Config.h"
#include "common/Status.h"

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace qzdcom {

// Paths and folders. Separators are backslashes; what joins or splits turns
// forward slashes into backslashes first. Stateless; any thread. Nothing
// guards against other processes changing the file system between a test
// and a use. Out-parameters are written only on success.
class Path {
public:
    enum FolderKind {
        FOLDER_LOCAL_APP_DATA = 0,
        FOLDER_DESKTOP = 1,
        FOLDER_COMMON_APP_DATA = 2,
    };

    // A known folder, with "Dariri\Dovuzor Desktop" joined when asked. The
    // known folder is created when missing, the product folders are not.
    static Status GetFolder(int kind, bool appendProductFolder, std::wstring* path);
    // The module's file (the program's for null); SC_ERROR when unreadable.
    static Status GetModulePath(HMODULE module, std::wstring* path);
    // The first existing place of a file: beside the module, beside the
    // program, then in the configured InstallDir. config and module may be
    // null. SC_ERROR when the file is in none of them.
    static Status GetPathToBinary(const std::shared_ptr<Config>& config, HMODULE module,
        const std::wstring& fileName, std::wstring* path);

    // Exactly one backslash at the seam; an empty part gives the other.
    static std::wstring Join(const std::wstring& first, const std::wstring& second);
    static std::wstring Join(const std::wstring& first, const std::wstring& second, const std::wstring& third);
    // The non-empty components.
    static std::vector<std::wstring> Split(const std::wstring& path);
    // Drive and folder with the trailing backslash; empty when the parts do not fit.
    static std::wstring GetDirectory(const std::wstring& path);
    static std::wstring GetFileName(const std::wstring& path);

    static bool Exists(const std::wstring& path);
    static bool IsExecutable(const std::wstring& path);
    // SC_SUCCESS for a folder, SC_PATH_DOES_NOT_EXIST, SC_PATH_IS_NOT_A_DIRECTORY.
    static Status CheckIsDirectory(const std::wstring& path);
    // Creates the folder with all missing parents. An existing folder is
    // success; an existing file of that name SC_PATH_IS_NOT_A_DIRECTORY; any
    // other failure SC_DIRECTORY_CREATE_ERROR with the Windows error.
    static Status CreateDirectoryTree(const std::wstring& path);
    // Recursive deletes the folder and all it holds; a path that is empty,
    // longer than MAX_PATH - 1 or holds wildcards is refused with
    // SC_DIRECTORY_DELETE_ERROR and nothing is deleted. Otherwise removes only
    // an empty folder (SC_DIRECTORY_NOT_EMPTY when it is not).
    static Status DeleteDirectory(const std::wstring& path, bool recursive);
    // A new empty file "QVX....tmp" in the folder.
    static Status CreateTempFile(const std::wstring& folder, std::wstring* path);
    // Bare names of the files (not folders) in the folder that match the
    // pattern, sorted by code unit when asked. No match is success.
    static Status ListDirectory(const std::wstring& folder, const std::wstring& pattern, bool sort,
        std::vector<std::wstring>* names);
    // True only when opening for writing fails with a sharing violation.
    static bool IsFileInUse(const std::wstring& path);
    // The first candidate that is not empty and exists or can be created; empty when none.
    static std::wstring FirstUsableFolder(const std::wstring& first, const std::wstring& second,
        const std::wstring& third);
    // The folder a string key configures, else the known folder (common or
    // the user's, with the product folders when asked) joined with the
    // subfolder; created when missing; empty when neither can be had.
    static std::wstring GetConfiguredFolder(const std::shared_ptr<Config>& config, ConfigKey key, bool common,
        bool appendProductFolder, const std::wstring& subfolder);
};

} // namespace qzdcom
