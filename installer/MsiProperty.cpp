#include "installer/MsiProperty.h"

#include "common/Log.h"
#include "common/Util.h"

#include <vector>

namespace qzdca {

namespace {

using GetPropertyFn = UINT(WINAPI*)(InstallHandle, const wchar_t*, wchar_t*, DWORD*);
using SetPropertyFn = UINT(WINAPI*)(InstallHandle, const wchar_t*, const wchar_t*);

// The property calls are taken from the installer's own msi.dll by ordinal,
// as the installer's import table would name them; the custom-action server
// has it loaded already, so it is never freed here.
constexpr WORD kGetPropertyOrdinal = 74;
constexpr WORD kSetPropertyOrdinal = 145;

FARPROC InstallerFunction(WORD ordinal)
{
    HMODULE msi = GetModuleHandleW(L"msi.dll");
    if (!msi)
        msi = LoadLibraryW(L"msi.dll");
    return msi ? GetProcAddress(msi, MAKEINTRESOURCEA(ordinal)) : nullptr;
}

template <typename Fn>
Fn Resolve(WORD ordinal)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(InstallerFunction(ordinal)));
}

} // namespace

UINT MsiSetPropertyString(InstallHandle install, const std::wstring& name, const std::wstring& value)
{
    const auto setProperty = Resolve<SetPropertyFn>(kSetPropertyOrdinal);
    const UINT result = setProperty ? setProperty(install, name.c_str(), value.c_str()) : ERROR_PROC_NOT_FOUND;
    if (result != ERROR_SUCCESS)
        LogError("MsiSetPropertyString", L"MsiSetProperty failed: %ls\n", qzdcom::Util::GetErrorText(result).c_str());
    return result;
}

UINT ReadProperty(InstallHandle install, const std::wstring& name, std::wstring* value)
{
    const auto getProperty = Resolve<GetPropertyFn>(kGetPropertyOrdinal);
    if (!getProperty)
        return ERROR_PROC_NOT_FOUND;
    // Ask for the length first; another action may change the value between
    // the calls, so a value that has grown is asked for again.
    wchar_t empty[1] = {};
    DWORD length = 0;
    UINT result = getProperty(install, name.c_str(), empty, &length);
    for (int attempt = 0; attempt < 4 && result == ERROR_MORE_DATA; ++attempt) {
        std::vector<wchar_t> buffer(static_cast<size_t>(length) + 1);
        DWORD capacity = static_cast<DWORD>(buffer.size());
        result = getProperty(install, name.c_str(), buffer.data(), &capacity);
        if (result == ERROR_SUCCESS) {
            value->assign(buffer.data(), capacity < buffer.size() ? capacity : buffer.size() - 1);
            return result;
        }
        length = capacity;
    }
    if (result == ERROR_SUCCESS)
        value->clear();
    return result;
}

std::wstring MsiGetPropertyString(InstallHandle install, const std::wstring& name)
{
    std::wstring value;
    const UINT result = ReadProperty(install, name, &value);
    if (result != ERROR_SUCCESS) {
        LogError("MsiGetPropertyString", L"MsiGetProperty failed: %ls\n", qzdcom::Util::GetErrorText(result).c_str());
        return std::wstring();
    }
    return value;
}

} // namespace qzdca
