#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace qzdcom::testing {

// A registry value as it was when the object was made, put back (or deleted,
// when it did not exist) when the object goes, so that a test may change the
// user's or the machine's real settings for a program it starts.
class SavedRegValue {
public:
    SavedRegValue(HKEY root, std::wstring keyPath, std::wstring name)
        : m_root(root), m_keyPath(std::move(keyPath)), m_name(std::move(name))
    {
        DWORD size = 0;
        m_existed = RegGetValueW(m_root, m_keyPath.c_str(), m_name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &m_type,
                        nullptr, &size)
            == ERROR_SUCCESS;
        if (m_existed) {
            m_data.resize(size);
            RegGetValueW(m_root, m_keyPath.c_str(), m_name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &m_type,
                m_data.empty() ? nullptr : m_data.data(), &size);
        }
    }
    SavedRegValue(const SavedRegValue&) = delete;
    SavedRegValue& operator=(const SavedRegValue&) = delete;
    ~SavedRegValue()
    {
        if (m_existed)
            RegSetKeyValueW(m_root, m_keyPath.c_str(), m_name.c_str(), m_type, m_data.data(),
                static_cast<DWORD>(m_data.size()));
        else
            RegDeleteKeyValueW(m_root, m_keyPath.c_str(), m_name.c_str());
    }

    // Each returns false when the value could not be written or deleted.
    bool SetString(const std::wstring& value) const
    {
        return RegSetKeyValueW(m_root, m_keyPath.c_str(), m_name.c_str(), REG_SZ, value.c_str(),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)))
            == ERROR_SUCCESS;
    }
    bool SetDword(DWORD value) const
    {
        return RegSetKeyValueW(m_root, m_keyPath.c_str(), m_name.c_str(), REG_DWORD, &value, sizeof(value))
            == ERROR_SUCCESS;
    }
    bool Delete() const
    {
        const LSTATUS result = RegDeleteKeyValueW(m_root, m_keyPath.c_str(), m_name.c_str());
        return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
    }

private:
    HKEY m_root;
    std::wstring m_keyPath;
    std::wstring m_name;
    bool m_existed = false;
    DWORD m_type = 0;
    std::vector<BYTE> m_data;
};

} // namespace qzdcom::testing
