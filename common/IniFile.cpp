#include "common/IniFile.h"

#include "common/ObjLeak.h"
#include "common/Path.h"
#include "common/UniqueResource.h"

#include <windows.h>

#include <cwchar>

namespace qzdcom {

namespace {

constexpr DWORD kReadBufferChars = 16384;
// A list is grown up to this many characters before it is given up on.
constexpr DWORD kMaxListChars = 64 * 1024 * 1024;

} // namespace

IniFile::IniFile(const std::wstring& path) : m_path(path)
{
    ObjLeak::Created("IniFile");
    if (Path::Exists(m_path))
        return;
    // The file appears at once with its byte-order mark: written under a
    // temporary name and renamed into place unless someone else was first.
    // Writing it in place would either truncate what another thread has
    // written meanwhile or, holding it open, make that thread's profile
    // calls fail with a sharing violation.
    std::wstring temporary;
    if (!Path::CreateTempFile(Path::GetDirectory(m_path), &temporary).IsSuccess())
        return;
    {
        UniqueHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
            FILE_ATTRIBUTE_NORMAL, nullptr));
        static const BYTE kByteOrderMark[] = {0xFF, 0xFE};
        DWORD written = 0;
        if (!file.valid() || !WriteFile(file.get(), kByteOrderMark, sizeof(kByteOrderMark), &written, nullptr)) {
            file.reset();
            DeleteFileW(temporary.c_str());
            return;
        }
        FlushFileBuffers(file.get());
    }
    if (!MoveFileExW(temporary.c_str(), m_path.c_str(), MOVEFILE_WRITE_THROUGH))
        DeleteFileW(temporary.c_str());
}

IniFile::~IniFile()
{
    ObjLeak::Deleted("IniFile");
}

// The profile functions cut a list that does not fit and report the size
// minus two; such a list is read again into a buffer twice as large, so a
// database with hundreds of packages still lists every one.
std::vector<std::wstring> IniFile::ReadNameList(const wchar_t* section) const
{
    std::vector<std::wstring> names;
    for (DWORD size = kReadBufferChars; size <= kMaxListChars; size *= 2) {
        std::vector<wchar_t> buffer(size, L'\0');
        const DWORD length = section
            ? GetPrivateProfileStringW(section, nullptr, L"", buffer.data(), size, m_path.c_str())
            : GetPrivateProfileSectionNamesW(buffer.data(), size, m_path.c_str());
        if (length == 0)
            return names;
        if (length >= size - 2)
            continue;
        for (const wchar_t* name = buffer.data(); *name; name += wcslen(name) + 1)
            names.emplace_back(name);
        return names;
    }
    return names;
}

std::vector<std::wstring> IniFile::GetSectionNames() const
{
    return ReadNameList(nullptr);
}

bool IniFile::HasSection(const std::wstring& section) const
{
    // Asked of the section itself rather than looked up in the list of all
    // names, which costs a read of the whole file per package. A section
    // without any key reads as absent; every section written here has keys.
    if (section.empty())
        return false;
    wchar_t probe[4] = {};
    return GetPrivateProfileSectionW(section.c_str(), probe, ARRAYSIZE(probe), m_path.c_str()) > 0;
}

std::vector<std::wstring> IniFile::GetKeys(const std::wstring& section) const
{
    return ReadNameList(section.c_str());
}

std::wstring IniFile::GetString(const std::wstring& section, const std::wstring& key) const
{
    std::vector<wchar_t> buffer(kReadBufferChars, L'\0');
    const DWORD length = GetPrivateProfileStringW(section.c_str(), key.c_str(), L"", buffer.data(),
        kReadBufferChars, m_path.c_str());
    if (length == 0 || length >= kReadBufferChars - 1)
        return L"";
    return std::wstring(buffer.data(), length);
}

long IniFile::GetInt(const std::wstring& section, const std::wstring& key) const
{
    return wcstol(GetString(section, key).c_str(), nullptr, 10);
}

bool IniFile::SetString(const std::wstring& section, const std::wstring& key, const std::wstring& value) const
{
    return WritePrivateProfileStringW(section.c_str(), key.c_str(), value.c_str(), m_path.c_str()) != FALSE;
}

bool IniFile::SetInt(const std::wstring& section, const std::wstring& key, long value) const
{
    wchar_t text[32];
    swprintf(text, 32, L"%ld", value);
    return SetString(section, key, text);
}

bool IniFile::SetSection(const std::wstring& section,
    const std::vector<std::pair<std::wstring, std::wstring>>& keys) const
{
    std::wstring block;
    for (const auto& key : keys) {
        block += key.first + L"=" + key.second;
        block += L'\0';
    }
    block += L'\0';
    return WritePrivateProfileSectionW(section.c_str(), block.c_str(), m_path.c_str()) != FALSE;
}

bool IniFile::DeleteKey(const std::wstring& section, const std::wstring& key) const
{
    return WritePrivateProfileStringW(section.c_str(), key.c_str(), nullptr, m_path.c_str()) != FALSE;
}

bool IniFile::DeleteSection(const std::wstring& section) const
{
    return WritePrivateProfileStringW(section.c_str(), nullptr, nullptr, m_path.c_str()) != FALSE;
}

} // namespace qzdcom
