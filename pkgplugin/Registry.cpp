/*
 * Reads and writes named values under one registry key given by root and path, opening the key
 * anew on every call. The string and DWORD getters share one private Read that checks the value's
 * type and copies its bytes; the setters share one Write that creates the key when it is missing.
 * Failures map to Status codes carrying the registry's error, and the constructor and destructor
 * report to ObjLeak so that leaked objects can be counted.
 */
#include "pkgplugin/Registry.h"

#include "common/base/UniqueResource.h"
#include "pkgplugin/ObjLeak.h"

#include <cstring>
#include <vector>

namespace hlvqyxcom {

Registry::Registry(HKEY root, const std::wstring& keyPath) : m_root(root), m_keyPath(keyPath)
{
    ObjLeak::Created("Registry");
}

Registry::~Registry()
{
    ObjLeak::Deleted("Registry");
}

bool Registry::KeyExists(const std::wstring& subKey) const
{
    qzdcom::UniqueRegKey key;
    const std::wstring path = subKey.empty() ? m_keyPath : m_keyPath + L"\\" + subKey;
    // An empty subKey tests the object's own key. Any open failure, including missing access,
    // reads as false.
    return RegOpenKeyExW(m_root, path.c_str(), 0, KEY_READ, key.receive()) == ERROR_SUCCESS;
}

Status Registry::Read(const std::wstring& name, DWORD expectedType, std::vector<BYTE>* data) const
{
    qzdcom::UniqueRegKey key;
    LONG result = RegOpenKeyExW(m_root, m_keyPath.c_str(), 0, KEY_QUERY_VALUE, key.receive());
    // A missing key and a missing value both give SC_REGISTRY_ITEM_NOT_FOUND, so callers need not
    // tell them apart.
    if (result == ERROR_FILE_NOT_FOUND)
        return Status(SC_REGISTRY_ITEM_NOT_FOUND);
    if (result != ERROR_SUCCESS)
        return Status(SC_REGISTRY_KEY_OPEN_ERROR, static_cast<DWORD>(result));
    DWORD type = 0;
    DWORD size = 0;
    // The first query passes no buffer and learns only the type and byte size.
    result = RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &size);
    if (result == ERROR_FILE_NOT_FOUND)
        return Status(SC_REGISTRY_ITEM_NOT_FOUND);
    if (result != ERROR_SUCCESS)
        return Status(SC_REGISTRY_VALUE_READ_ERROR, static_cast<DWORD>(result));
    // The type is checked before any buffer is allocated, so a value of the wrong type costs no
    // second read.
    if (type != expectedType)
        return Status(SC_REGISTRY_TYPE_MISMATCH);
    std::vector<BYTE> bytes(size);
    result = RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, bytes.data(), &size);
    if (result != ERROR_SUCCESS)
        return Status(SC_REGISTRY_VALUE_READ_ERROR, static_cast<DWORD>(result));
    // Trims to the size the second read reported, which can be smaller than the first.
    bytes.resize(size);
    *data = std::move(bytes);
    return Status::Success();
}

Status Registry::GetString(const std::wstring& name, std::wstring* value) const
{
    std::vector<BYTE> data;
    const Status status = Read(name, REG_SZ, &data);
    if (!status.IsSuccess())
        return status;
    // The stored length may or may not count a NUL, and may hold more after it.
    const std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
    *value = text.substr(0, text.find(L'\0'));
    return status;
}

Status Registry::GetDword(const std::wstring& name, DWORD* value) const
{
    std::vector<BYTE> data;
    const Status status = Read(name, REG_DWORD, &data);
    if (!status.IsSuccess())
        return status;
    // A REG_DWORD stored with any byte count other than 4 is treated as a read error instead of
    // being copied in part.
    if (data.size() != sizeof(DWORD))
        return Status(SC_REGISTRY_VALUE_READ_ERROR);
    memcpy(value, data.data(), sizeof(DWORD));
    return status;
}

Status Registry::Write(const std::wstring& name, DWORD type, const void* data, DWORD size) const
{
    qzdcom::UniqueRegKey key;
    LONG result = RegOpenKeyExW(m_root, m_keyPath.c_str(), 0, KEY_SET_VALUE, key.receive());
    // Only a missing key is created; any other open error, such as denied access, is returned.
    if (result == ERROR_FILE_NOT_FOUND)
        result = RegCreateKeyW(m_root, m_keyPath.c_str(), key.receive());
    if (result != ERROR_SUCCESS)
        return Status(SC_REGISTRY_KEY_OPEN_ERROR, static_cast<DWORD>(result));
    result = RegSetValueExW(key.get(), name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
    if (result != ERROR_SUCCESS)
        return Status(SC_REGISTRY_VALUE_WRITE_ERROR, static_cast<DWORD>(result));
    return Status::Success();
}

Status Registry::SetString(const std::wstring& name, const std::wstring& value) const
{
    // The size counts the terminating NUL, so "ab" is written as 6 bytes.
    return Write(name, REG_SZ, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

Status Registry::SetDword(const std::wstring& name, DWORD value) const
{
    return Write(name, REG_DWORD, &value, sizeof(value));
}

} // namespace hlvqyxcom
