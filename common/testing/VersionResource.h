#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace qzdcom::testing {

// A file's version resource, read whole; empty when the file has none or
// cannot be read. Callers link version.lib.
inline std::vector<char> ReadVersionResource(const std::wstring& path)
{
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
    std::vector<char> block(size);
    if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, block.data()))
        block.clear();
    return block;
}

// One text of the resource's US English block; empty when it is absent.
inline std::wstring VersionText(const std::vector<char>& block, const wchar_t* name)
{
    void* value = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    if (block.empty() || !VerQueryValueW(block.data(), path.c_str(), &value, &length) || length == 0)
        return L"";
    return static_cast<const wchar_t*>(value);
}

// The resource's fixed part; nullptr when the block has none.
inline const VS_FIXEDFILEINFO* FixedVersion(const std::vector<char>& block)
{
    void* fixed = nullptr;
    UINT length = 0;
    if (block.empty() || !VerQueryValueW(block.data(), L"\\", &fixed, &length) || length < sizeof(VS_FIXEDFILEINFO))
        return nullptr;
    return static_cast<const VS_FIXEDFILEINFO*>(fixed);
}

} // namespace qzdcom::testing
