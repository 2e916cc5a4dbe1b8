#pragma once

#include "common/Registry.h"
#include "common/StringUtil.h"
#include "common/base/UniqueResource.h"

#include <windows.h>

#include <memory>
#include <string>

namespace qzdcom::testing {

// A fresh key HKCU\Software\Dovuzor-tests\<random>, created at once and
// deleted with everything under it when the object goes.
class TempRegKey {
public:
    TempRegKey() : m_path(L"Software\\Dovuzor-tests\\" + CreateGuidString(false))
    {
        UniqueRegKey key;
        RegCreateKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.receive(),
            nullptr);
    }
    TempRegKey(const TempRegKey&) = delete;
    TempRegKey& operator=(const TempRegKey&) = delete;
    ~TempRegKey() { RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str()); }

    HKEY root() const { return HKEY_CURRENT_USER; }
    const std::wstring& path() const { return m_path; }
    std::wstring operator/(const std::wstring& subKey) const { return m_path + L"\\" + subKey; }

    // A Registry over this key, or over a subkey of it that need not exist.
    std::shared_ptr<Registry> registry(const std::wstring& subKey = L"") const
    {
        return std::make_shared<Registry>(HKEY_CURRENT_USER, subKey.empty() ? m_path : *this / subKey);
    }

    // Writes a value exactly as given, for types and shapes the code under
    // test never writes itself.
    bool SetRaw(const std::wstring& name, DWORD type, const void* data, DWORD size) const
    {
        UniqueRegKey key;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, KEY_SET_VALUE, key.receive()) != ERROR_SUCCESS)
            return false;
        return RegSetValueExW(key.get(), name.c_str(), 0, type, static_cast<const BYTE*>(data), size)
            == ERROR_SUCCESS;
    }

    bool HasValue(const std::wstring& name) const
    {
        return RegGetValueW(HKEY_CURRENT_USER, m_path.c_str(), name.c_str(), RRF_RT_ANY, nullptr, nullptr, nullptr)
            == ERROR_SUCCESS;
    }

private:
    std::wstring m_path;
};

} // namespace qzdcom::testing
