#include "common/Path.h"

#include <windows.h>
#include <shlobj.h>

namespace qzdcom {

Status Path::CreateDirectoryTree(const std::wstring& path)
{
    const int result = SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
    if (result == ERROR_SUCCESS)
        return Status::Success();
    if (result == ERROR_ALREADY_EXISTS || result == ERROR_FILE_EXISTS) {
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return Status::Success();
        return Status::WithArgument(SC_PATH_IS_NOT_A_DIRECTORY, path);
    }
    return Status::WithArgument(SC_DIRECTORY_CREATE_ERROR, path, static_cast<uint32_t>(result));
}

} // namespace qzdcom
