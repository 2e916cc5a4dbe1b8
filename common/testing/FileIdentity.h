#pragma once

#include "common/base/UniqueResource.h"

#include <windows.h>

#include <cstdint>
#include <string>

namespace qzdcom::testing {

// The file's index on its volume: it changes when another file takes the
// path's place (a rename over it) and stays when the file is rewritten in
// place. 0 when the file cannot be opened.
inline uint64_t FileIdentity(const std::wstring& path)
{
    UniqueHandle handle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, 0, nullptr));
    BY_HANDLE_FILE_INFORMATION information = {};
    if (!handle.valid() || !GetFileInformationByHandle(handle.get(), &information))
        return 0;
    return (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
}

} // namespace qzdcom::testing
