#include "common/IniFile.h"

#include "common/CriticalSection.h"
#include "common/ObjLeak.h"
#include "common/Path.h"
#include "common/UniqueResource.h"

#include <windows.h>

#include <cstring>
#include <cwchar>

namespace qzdcom {

namespace {

constexpr DWORD kReadBufferChars = 16384;
// A list is grown up to this many characters before it is given up on.
constexpr DWORD kMaxListChars = 64 * 1024 * 1024;
// How long a rename waits for readers that hold the file open.
constexpr int kRenameAttempts = 100;
constexpr DWORD kRenamePauseMs = 5;

// The writes of this process, so that a rewrite of the whole file never
// drops what a profile call wrote meanwhile.
CriticalSection& WriteLock()
{
    static CriticalSection lock;
    return lock;
}

bool IsBlank(wchar_t c)
{
    return c == L' ' || c == L'\t';
}

bool SameName(const std::wstring& a, const wchar_t* b, size_t bLength)
{
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b, static_cast<int>(bLength), TRUE)
        == CSTR_EQUAL;
}

// A name that the profile functions read back exactly from "name=" or
// "[name]" on a line of its own.
bool IsPlainName(const std::wstring& name, bool section)
{
    if (name.empty() || IsBlank(name.front()) || IsBlank(name.back()) || name.front() == L'[')
        return false;
    return name.find_first_of(section ? L"]\r\n" : L"=\r\n") == std::wstring::npos;
}

// The file as lines, each with its own line end, grouped by section: the
// lines before the first header, then one group per header line.
struct Group {
    std::wstring name;
    bool header = false;
    std::vector<std::wstring> lines; // the header line first when there is one
};

// The section a line opens, as the profile functions read it: the text up
// to the first "]" after a leading "[".
bool ParseHeader(const std::wstring& line, std::wstring* name)
{
    size_t start = 0;
    while (start < line.size() && IsBlank(line[start]))
        ++start;
    if (start >= line.size() || line[start] != L'[')
        return false;
    const size_t end = line.find(L']', start + 1);
    if (end == std::wstring::npos)
        return false;
    *name = line.substr(start + 1, end - start - 1);
    return true;
}

// The key of a line inside a section, blanks around it removed; empty for a
// blank line.
std::wstring LineKey(const std::wstring& line)
{
    size_t end = line.find(L'=');
    if (end == std::wstring::npos)
        end = line.size();
    while (end > 0 && (IsBlank(line[end - 1]) || line[end - 1] == L'\r' || line[end - 1] == L'\n'))
        --end;
    size_t start = 0;
    while (start < end && IsBlank(line[start]))
        ++start;
    return line.substr(start, end - start);
}

bool SplitIntoGroups(const std::wstring& text, std::vector<Group>* groups)
{
    groups->assign(1, Group());
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(L'\n', start);
        end = end == std::wstring::npos ? text.size() : end + 1;
        std::wstring line = text.substr(start, end - start);
        start = end;
        // A lone carriage return also ends a line for the profile functions;
        // such a file is left to them.
        const size_t cr = line.find(L'\r');
        if (cr != std::wstring::npos && cr + 1 != line.size() && !(cr + 2 == line.size() && line[cr + 1] == L'\n'))
            return false;
        std::wstring name;
        if (ParseHeader(line, &name)) {
            Group group;
            group.name = name;
            group.header = true;
            groups->push_back(std::move(group));
        }
        groups->back().lines.push_back(std::move(line));
    }
    return true;
}

Group* FindGroup(std::vector<Group>* groups, const std::wstring& section)
{
    for (Group& group : *groups) {
        if (group.header && SameName(section, group.name.data(), group.name.size()))
            return &group;
    }
    return nullptr;
}

std::wstring KeyLine(const std::pair<std::wstring, std::wstring>& key)
{
    return key.first + L"=" + key.second + L"\r\n";
}

void ApplyEdit(std::vector<Group>* groups, const IniFile::SectionEdit& edit)
{
    Group* group = FindGroup(groups, edit.section);
    if (!group) {
        // The last line of the file may lack its line end.
        Group& tail = groups->back();
        if (!tail.lines.empty() && tail.lines.back().back() != L'\n')
            tail.lines.back() += L"\r\n";
        Group added;
        added.name = edit.section;
        added.header = true;
        added.lines.push_back(L"[" + edit.section + L"]\r\n");
        groups->push_back(std::move(added));
        group = &groups->back();
    } else if (group->lines.back().back() != L'\n') {
        group->lines.back() += L"\r\n";
    }
    if (edit.replace)
        group->lines.resize(1);
    for (const auto& key : edit.keys) {
        bool found = false;
        for (size_t i = 1; i < group->lines.size() && !found; ++i) {
            const std::wstring name = LineKey(group->lines[i]);
            if (!name.empty() && SameName(key.first, name.data(), name.size())) {
                // The key keeps the letter case it was written with.
                group->lines[i] = KeyLine({name, key.second});
                found = true;
            }
        }
        if (found)
            continue;
        // New keys go after the section's last key, before any blank lines.
        size_t at = group->lines.size();
        while (at > 1 && LineKey(group->lines[at - 1]).empty())
            --at;
        group->lines.insert(group->lines.begin() + static_cast<std::ptrdiff_t>(at), KeyLine(key));
    }
}

// The whole file; false when it exists but cannot be read. A missing file
// reads as just the byte-order mark. *modified is its last-write time.
bool ReadWholeFile(const std::wstring& path, std::string* bytes, FILETIME* modified)
{
    bytes->assign("\xFF\xFE", 2);
    *modified = FILETIME{};
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart > kMaxListChars * 2LL)
        return false;
    bytes->resize(static_cast<size_t>(size.QuadPart));
    size_t done = 0;
    while (done < bytes->size()) {
        DWORD read = 0;
        if (!ReadFile(file.get(), &(*bytes)[done], static_cast<DWORD>(bytes->size() - done), &read, nullptr)
            || read == 0)
            return false;
        done += read;
    }
    GetFileTime(file.get(), nullptr, nullptr, modified);
    return true;
}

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
    CriticalSectionLock hold(&WriteLock());
    return WritePrivateProfileStringW(section.c_str(), key.c_str(), value.c_str(), m_path.c_str()) != FALSE;
}

bool IniFile::SetInt(const std::wstring& section, const std::wstring& key, long value) const
{
    wchar_t text[32];
    swprintf(text, 32, L"%ld", value);
    return SetString(section, key, text);
}

bool IniFile::SetSection(const std::wstring& section, const KeyList& keys) const
{
    CriticalSectionLock hold(&WriteLock());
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
    CriticalSectionLock hold(&WriteLock());
    return WritePrivateProfileStringW(section.c_str(), key.c_str(), nullptr, m_path.c_str()) != FALSE;
}

bool IniFile::DeleteSection(const std::wstring& section) const
{
    CriticalSectionLock hold(&WriteLock());
    return WritePrivateProfileStringW(section.c_str(), nullptr, nullptr, m_path.c_str()) != FALSE;
}

bool IniFile::Write(const std::vector<SectionEdit>& edits) const
{
    CriticalSectionLock hold(&WriteLock());
    bool plain = true;
    for (const SectionEdit& edit : edits) {
        plain = plain && IsPlainName(edit.section, true);
        for (const auto& key : edit.keys) {
            plain = plain && IsPlainName(key.first, false)
                && key.second.find_first_of(L"\r\n") == std::wstring::npos;
        }
    }
    if (plain && WriteInOneGo(edits))
        return true;
    return WriteByProfileCalls(edits);
}

bool IniFile::WriteByProfileCalls(const std::vector<SectionEdit>& edits) const
{
    bool written = true;
    for (const SectionEdit& edit : edits) {
        if (edit.replace) {
            written = SetSection(edit.section, edit.keys) && written;
            continue;
        }
        for (const auto& key : edit.keys)
            written = SetString(edit.section, key.first, key.second) && written;
    }
    return written;
}

bool IniFile::WriteInOneGo(const std::vector<SectionEdit>& edits) const
{
    std::string bytes;
    FILETIME modified;
    if (!ReadWholeFile(m_path, &bytes, &modified) || bytes.size() % 2 != 0 || bytes.compare(0, 2, "\xFF\xFE", 2) != 0)
        return false;
    std::wstring text((bytes.size() - 2) / 2, L'\0');
    memcpy(&text[0], bytes.data() + 2, bytes.size() - 2);
    std::vector<Group> groups;
    if (!SplitIntoGroups(text, &groups))
        return false;
    for (const SectionEdit& edit : edits)
        ApplyEdit(&groups, edit);
    text.clear();
    for (const Group& group : groups) {
        for (const std::wstring& line : group.lines)
            text += line;
    }
    bytes.assign("\xFF\xFE", 2);
    bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));

    const std::wstring temporary = m_path + L"." + std::to_wstring(GetCurrentProcessId()) + L".tmp";
    {
        UniqueHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
            FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        if (!file.valid())
            return false;
        if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)
            || written != bytes.size()) {
            file.reset();
            DeleteFileW(temporary.c_str());
            return false;
        }
        // Profile readers keep a parsed copy while the file's last-write
        // time is unchanged; within one clock tick of the last write it
        // would be, so it is moved past that.
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        ULARGE_INTEGER stamp = {};
        stamp.LowPart = now.dwLowDateTime;
        stamp.HighPart = now.dwHighDateTime;
        ULARGE_INTEGER previous = {};
        previous.LowPart = modified.dwLowDateTime;
        previous.HighPart = modified.dwHighDateTime;
        if (stamp.QuadPart <= previous.QuadPart)
            stamp.QuadPart = previous.QuadPart + 1;
        FILETIME time = {stamp.LowPart, stamp.HighPart};
        SetFileTime(file.get(), nullptr, nullptr, &time);
        // No flush to disk: on a journalled file system it waits for every
        // file written before it (the package just copied), and the profile
        // functions, which rewrite the file in place, do not flush either.
    }
    // A reader holding the file open may refuse the rename for a moment.
    bool renamed = false;
    for (int attempt = 0; attempt < kRenameAttempts && !renamed; ++attempt) {
        renamed = MoveFileExW(temporary.c_str(), m_path.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
        if (!renamed) {
            const DWORD error = GetLastError();
            if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)
                break;
            Sleep(kRenamePauseMs);
        }
    }
    if (!renamed) {
        DeleteFileW(temporary.c_str());
        return false;
    }
    // Drops this process's cached copy of the file, documented as the
    // profile functions' flush.
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, m_path.c_str());
    return true;
}

} // namespace qzdcom
