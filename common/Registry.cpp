/*
 * Implements each registry operation by opening the key afresh, working through a handle that
 * closes itself on every return, and mapping Windows results to statuses. Reads go through
 * OpenValue, which opens with query rights, checks that the value exists with the wanted type and
 * reports its size in bytes; the caller then reads into a buffer of that size through the same
 * handle. Writes go through SetValue, which creates any missing part of the path first. Each
 * object is counted in ObjLeak under the name "Registry" from construction to destruction.
 */
#include "common/Registry.h"

#include "common/Log.h"
#include "common/ObjLeak.h"
#include "common/Path.h"
#include "common/base/UniqueResource.h"

#include <algorithm>

namespace qzdcom {

namespace {

// Capacity in characters, terminator included, for one enumerated name; a longer name makes
// RegEnumValueW fail, which ends the listing.
constexpr DWORD kMaxValueNameChars = 256;

// Opens the key for a read and checks that the value exists with the expected
// type; the caller reads from the key it gets back.
Status OpenValue(HKEY root, const std::wstring& keyPath, const std::wstring& name, DWORD expectedType,
    UniqueRegKey* key, DWORD* size)
{
    const LSTATUS opened = RegOpenKeyExW(root, keyPath.c_str(), 0, KEY_QUERY_VALUE, key->receive());
    if (opened == ERROR_FILE_NOT_FOUND)
        return Status(SC_REGISTRY_ITEM_NOT_FOUND);
    if (opened != ERROR_SUCCESS)
        return Status(SC_REGISTRY_KEY_OPEN_ERROR, static_cast<uint32_t>(opened));
    DWORD type = REG_NONE;
    // Null data asks only for the type and the size in bytes; not-found here means the key exists
    // but the value does not, and gets the same status as a missing key.
    const LSTATUS queried = RegQueryValueExW(key->get(), name.c_str(), nullptr, &type, nullptr, size);
    if (queried == ERROR_FILE_NOT_FOUND)
        return Status(SC_REGISTRY_ITEM_NOT_FOUND);
    if (queried != ERROR_SUCCESS)
        return Status(SC_REGISTRY_VALUE_READ_ERROR);
    if (type != expectedType)
        return Status(SC_REGISTRY_TYPE_MISMATCH);
    return Status(SC_SUCCESS);
}

Status SetValue(HKEY root, const std::wstring& keyPath, const std::wstring& name, DWORD type, const BYTE* data,
    DWORD size)
{
    UniqueRegKey key;
    // Opens or creates every missing key along the path, which is why writes never report
    // SC_REGISTRY_ITEM_NOT_FOUND.
    const LSTATUS opened = RegCreateKeyExW(root, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
        KEY_SET_VALUE, nullptr, key.receive(), nullptr);
    if (opened != ERROR_SUCCESS)
        return Status(SC_REGISTRY_KEY_OPEN_ERROR, static_cast<uint32_t>(opened));
    const LSTATUS written = RegSetValueExW(key.get(), name.c_str(), 0, type, data, size);
    if (written != ERROR_SUCCESS)
        return Status(SC_REGISTRY_VALUE_WRITE_ERROR, static_cast<uint32_t>(written));
    return Status(SC_SUCCESS);
}

} // namespace

Registry::Registry(HKEY root, const std::wstring& keyPath) : m_root(root), m_keyPath(keyPath)
{
    ObjLeak::Created("Registry");
}

Registry::~Registry()
{
    ObjLeak::Deleted("Registry");
}

bool Registry::SubKeyExists(const std::wstring& subKey) const
{
    // Any failure to open, access denied included, counts as absent.
    UniqueRegKey key;
    return RegOpenKeyExW(m_root, Path::Join(m_keyPath, subKey).c_str(), 0, KEY_QUERY_VALUE, key.receive())
        == ERROR_SUCCESS;
}

std::vector<std::wstring> Registry::GetValueNames() const
{
    std::vector<std::wstring> names;
    UniqueRegKey key;
    if (RegOpenKeyExW(m_root, m_keyPath.c_str(), 0, KEY_QUERY_VALUE, key.receive()) != ERROR_SUCCESS)
        return names;
    // ERROR_NO_MORE_ITEMS ends the loop normally; any other error also ends it, keeping the names
    // found so far.
    for (DWORD index = 0;; ++index) {
        wchar_t name[kMaxValueNameChars];
        // In: capacity in characters with the terminator; out: the name's length without it, which
        // the constructor below uses.
        DWORD length = kMaxValueNameChars;
        if (RegEnumValueW(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, length);
    }
    return names;
}

Status Registry::GetString(const std::wstring& name, std::wstring* value) const
{
    UniqueRegKey key;
    DWORD size = 0;
    Status status = OpenValue(m_root, m_keyPath, name, REG_SZ, &key, &size);
    if (!status.IsSuccess())
        return status;
    // Room for an odd byte count and for a value stored without its terminator.
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 2, L'\0');
    // The read is capped at the size queried above; a value that grew in between fails with
    // ERROR_MORE_DATA and becomes a read error.
    DWORD read = size;
    const LSTATUS result
        = RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(buffer.data()), &read);
    if (result != ERROR_SUCCESS)
        return Status(SC_REGISTRY_VALUE_READ_ERROR, static_cast<uint32_t>(result));
    // Example: "abcd" stored as 10 bytes gives a buffer of 7, chars 5, and find stops at index 4,
    // giving "abcd"; an embedded NUL cuts the string there.
    const size_t chars = std::min<size_t>(read / sizeof(wchar_t), buffer.size());
    const auto end = std::find(buffer.begin(), buffer.begin() + chars, L'\0');
    *value = std::wstring(buffer.begin(), end);
    return status;
}

Status Registry::SetString(const std::wstring& name, const std::wstring& value) const
{
    // The length counts the terminating NUL: "ab" is written as 6 bytes.
    return SetValue(m_root, m_keyPath, name, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

Status Registry::GetDword(const std::wstring& name, uint32_t* value) const
{
    UniqueRegKey key;
    DWORD size = 0;
    Status status = OpenValue(m_root, m_keyPath, name, REG_DWORD, &key, &size);
    if (!status.IsSuccess())
        return status;
    // The system never writes a number of another size; one is unreadable, not guessed at.
    if (size != sizeof(DWORD))
        return Status(SC_REGISTRY_VALUE_READ_ERROR);
    DWORD number = 0;
    DWORD read = sizeof(number);
    const LSTATUS result
        = RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&number), &read);
    if (result != ERROR_SUCCESS)
        return Status(SC_REGISTRY_VALUE_READ_ERROR, static_cast<uint32_t>(result));
    *value = number;
    return status;
}

Status Registry::SetDword(const std::wstring& name, uint32_t value) const
{
    const DWORD number = value;
    return SetValue(m_root, m_keyPath, name, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number));
}

Status Registry::GetBytes(const std::wstring& name, std::unique_ptr<BYTE[]>* bytes, uint32_t* length) const
{
    UniqueRegKey key;
    DWORD size = 0;
    Status status = OpenValue(m_root, m_keyPath, name, REG_BINARY, &key, &size);
    if (!status.IsSuccess())
        return status;
    // A zero-byte value gives an empty array and success with *length 0.
    auto buffer = std::make_unique<BYTE[]>(size);
    DWORD read = size;
    const LSTATUS result = RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr, buffer.get(), &read);
    if (result != ERROR_SUCCESS) {
        status = Status(SC_REGISTRY_VALUE_READ_ERROR, static_cast<uint32_t>(result));
        LogError("qzdcom::Registry::GetBytes", L"RegQueryValueEx failed %ls\n", status.ToString().c_str());
        return status;
    }
    *bytes = std::move(buffer);
    *length = read;
    return status;
}

Status Registry::SetBytes(const std::wstring& name, const BYTE* bytes, uint32_t length) const
{
    const Status status = SetValue(m_root, m_keyPath, name, REG_BINARY, bytes, length);
    // Only a failed write is logged; a failure to open or create the key is returned silently.
    if (status.code == SC_REGISTRY_VALUE_WRITE_ERROR)
        LogError("qzdcom::Registry::SetBytes", L"RegSetValueEx failed %ls\n", status.ToString().c_str());
    return status;
}

Status Registry::DeleteValue(const std::wstring& name) const
{
    UniqueRegKey key;
    // Opens without creating, so a missing key is reported as not found rather than created.
    const LSTATUS opened = RegOpenKeyExW(m_root, m_keyPath.c_str(), 0, KEY_SET_VALUE, key.receive());
    if (opened == ERROR_FILE_NOT_FOUND)
        return Status(SC_REGISTRY_ITEM_NOT_FOUND);
    if (opened != ERROR_SUCCESS)
        return Status(SC_REGISTRY_KEY_OPEN_ERROR, static_cast<uint32_t>(opened));
    const LSTATUS deleted = RegDeleteValueW(key.get(), name.c_str());
    // Deleting a value that is already gone gives the same not-found status as a missing key.
    if (deleted == ERROR_FILE_NOT_FOUND)
        return Status(SC_REGISTRY_ITEM_NOT_FOUND);
    if (deleted != ERROR_SUCCESS)
        return Status(SC_REGISTRY_VALUE_DELETE_ERROR, static_cast<uint32_t>(deleted));
    return Status(SC_SUCCESS);
}

} // namespace qzdcom
