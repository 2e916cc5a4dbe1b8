#pragma once

#include "common/Status.h"

#include <string>

namespace qzdcom {

// Paths and folders.
class Path {
public:
    // Creates the folder with all missing parents. An existing folder is
    // success; an existing file of that name SC_PATH_IS_NOT_A_DIRECTORY; any
    // other failure SC_DIRECTORY_CREATE_ERROR with the Windows error.
    static Status CreateDirectoryTree(const std::wstring& path);
};

} // namespace qzdcom
