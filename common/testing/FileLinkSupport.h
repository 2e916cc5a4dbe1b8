// Directory links for the tests of tree walks. Windows makes a junction;
// Wine cannot (it refuses to set reparse data and its symbolic-link call
// makes nothing), but it shows a symbolic link made on the host side as a
// reparse point, so there the link is made by the host's own ln.
#pragma once

#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/base/UniqueResource.h"

namespace filelinktest {

inline std::wstring Wide(const std::string& text)
{
    std::wstring wide(text.size() + 1, L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
    wide.resize(n > 0 ? n - 1 : 0);
    return wide;
}

inline bool IsReparsePoint(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

inline bool MakeJunction(const std::string& link, const std::string& target)
{
    if (!CreateDirectoryA(link.c_str(), nullptr))
        return false;
    const std::wstring substitute = L"\\??\\" + Wide(target);
    const std::wstring print = Wide(target);
    const USHORT substituteBytes = static_cast<USHORT>(substitute.size() * sizeof(wchar_t));
    const USHORT printBytes = static_cast<USHORT>(print.size() * sizeof(wchar_t));
    // Tag, data length, reserved; then the four offsets and lengths and the two names.
    std::vector<BYTE> data(8 + 8 + substituteBytes + 2 + printBytes + 2, 0);
    auto put16 = [&](size_t at, USHORT value) { std::memcpy(&data[at], &value, sizeof value); };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(&data[0], &tag, sizeof tag);
    put16(4, static_cast<USHORT>(data.size() - 8));
    put16(8, 0);
    put16(10, substituteBytes);
    put16(12, static_cast<USHORT>(substituteBytes + 2));
    put16(14, printBytes);
    std::memcpy(&data[16], substitute.data(), substituteBytes);
    std::memcpy(&data[16 + substituteBytes + 2], print.data(), printBytes);
    qzdcom::UniqueHandle handle(CreateFileW(Wide(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    DWORD ignored = 0;
    const bool ok = handle.valid() && DeviceIoControl(handle.get(), FSCTL_SET_REPARSE_POINT, data.data(),
                                          static_cast<DWORD>(data.size()), nullptr, 0, &ignored, nullptr);
    handle.reset();
    if (!ok)
        RemoveDirectoryA(link.c_str());
    return ok && IsReparsePoint(link);
}

// Runs a host program under Wine with Unix paths made from the Windows ones.
inline bool RunOnHost(const std::string& program, const std::string& options, const std::vector<std::string>& paths)
{
    using UnixName = char*(CDECL*)(const WCHAR*);
    auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (unixName == nullptr)
        return false;
    std::string command = "Z:\\bin\\" + program + " " + options;
    for (const auto& path : paths) {
        char* name = unixName(Wide(path).c_str());
        if (name == nullptr)
            return false;
        command += " \"" + std::string(name) + "\"";
        HeapFree(GetProcessHeap(), 0, name);
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    qzdcom::UniqueHandle processHandle(process.hProcess);
    qzdcom::UniqueHandle threadHandle(process.hThread);
    return true;
}

// Wine hands out no handle that a host program's end can be waited on with:
// its effect is watched for instead, for up to 10 s.
template <typename Done>
bool WatchFor(Done done)
{
    for (int i = 0; i < 1000 && !done(); i++)
        Sleep(10);
    return done();
}

// A link at link (which must not exist) leading to the folder target.
inline bool MakeDirectoryLink(const std::string& link, const std::string& target)
{
    if (MakeJunction(link, target))
        return true;
    return RunOnHost("ln", "-s", {target, link}) && WatchFor([&] { return IsReparsePoint(link); });
}

// Removes the link itself, also where Wine cannot.
inline void RemoveDirectoryLink(const std::string& link)
{
    if ((!RemoveDirectoryA(link.c_str()) || IsReparsePoint(link)) && RunOnHost("rm", "-f", {link}))
        WatchFor([&] { return GetFileAttributesA(link.c_str()) == INVALID_FILE_ATTRIBUTES; });
}

}  // namespace filelinktest
