#include "common/IniFile.h"

#include "common/FileMutex.h"
#include "common/ObjLeak.h"
#include "common/Path.h"
#include "common/base/CriticalSection.h"
#include "common/base/ObjectNames.h"
#include "common/base/UniqueResource.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <unordered_map>

namespace qzdcom {

namespace {

constexpr DWORD kReadBufferChars = 16384;
// A list is grown up to this many characters before it is given up on.
constexpr DWORD kMaxListChars = 64 * 1024 * 1024;
// How long a rename waits for readers that hold the file open.
constexpr int kRenameAttempts = 400;
constexpr DWORD kRenamePauseMs = 5;

// How long a change waits for the writers of other processes.
constexpr DWORD kWriteLockWaitMs = 30000;

CriticalSection& ProcessWriteLock()
{
    static CriticalSection lock;
    return lock;
}

// Held by a change from its read of the file to its rename: two writers
// whose turns overlapped would each rename only their own edit into place,
// and the first one's would be lost. The writers may be threads of this
// process, other processes of the session or another copy of this library
// in the same process, so the lock is a mutex named after the file.
class FileWriteLock {
public:
    explicit FileWriteLock(const std::wstring& path)
        : m_process(&ProcessWriteLock()),
          m_mutex(CreateMutexW(nullptr, FALSE, FileMutexName(names::kIniFileMutexPrefix, path).c_str())),
          m_scope(m_mutex.get(), kWriteLockWaitMs)
    {
    }

    // False when the mutex could not be made, or another writer kept it
    // for the whole wait: the change is then refused rather than made
    // beside theirs.
    bool held() const { return m_scope.held(); }

private:
    CriticalSectionLock m_process;
    UniqueHandle m_mutex;
    MutexScope m_scope;
};

// What the profile functions drop at both ends of a line, of a section or
// key name and of a value: besides blanks and line ends, the vertical tab,
// the form feed and the end-of-file mark of old DOS files (Ctrl+Z).
bool IsProfileSpace(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\x1A';
}

// Narrows the range [*start, *end) of the text to leave out the spaces at
// both ends.
void TrimSpaces(const wchar_t* text, size_t* start, size_t* end)
{
    while (*start < *end && IsProfileSpace(text[*start]))
        ++*start;
    while (*end > *start && IsProfileSpace(text[*end - 1]))
        --*end;
}

bool SameName(const std::wstring& a, const wchar_t* b, size_t bLength)
{
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b, static_cast<int>(bLength), TRUE)
        == CSTR_EQUAL;
}

// Marks a value whose line breaks, NULs and backslashes are escaped: a
// control character that no stored text begins with, so every value written
// before reads as it did.
constexpr wchar_t kEscapedMark = L'\x1B';

// The profile functions take every name and value only up to a NUL.
bool HoldsNul(const std::wstring& text)
{
    return text.find(L'\0') != std::wstring::npos;
}

bool IsQuote(wchar_t c)
{
    return c == L'"' || c == L'\'';
}

// Appends the line text that the profile functions read back as exactly
// this value: they drop spaces (IsProfileSpace) at both ends and one pair
// of enclosing quotes, a line ends at a line break and a value at a NUL.
void AppendEncodedValue(std::wstring* line, const std::wstring& value)
{
    if (value.empty())
        return;
    if (value.find_first_of(L"\r\n") != std::wstring::npos || HoldsNul(value) || value.front() == kEscapedMark) {
        *line += L'"';
        *line += kEscapedMark;
        for (wchar_t c : value) {
            if (c == L'\\')
                *line += L"\\\\";
            else if (c == L'\r')
                *line += L"\\r";
            else if (c == L'\n')
                *line += L"\\n";
            else if (c == L'\0')
                *line += L"\\0";
            else
                *line += c;
        }
        *line += L'"';
        return;
    }
    const bool quoted = value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front();
    if (quoted || IsProfileSpace(value.front()) || IsProfileSpace(value.back())) {
        *line += L'"';
        *line += value;
        *line += L'"';
        return;
    }
    *line += value;
}

std::wstring EncodeValue(const std::wstring& value)
{
    std::wstring encoded;
    AppendEncodedValue(&encoded, value);
    return encoded;
}

std::wstring DecodeValue(const std::wstring& text)
{
    if (text.empty() || text.front() != kEscapedMark)
        return text;
    std::wstring value;
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] != L'\\' || i + 1 == text.size()) {
            value += text[i];
            continue;
        }
        const wchar_t next = text[++i];
        value += next == L'r' ? L'\r' : next == L'n' ? L'\n' : next == L'0' ? L'\0' : next;
    }
    return value;
}

// The file as lines, each with its own line end, grouped by section: the
// lines before the first header, then one group per header line.
// A group no edit touched stays a range of the text read, so that a rewrite
// of a file of thousands of sections does not copy each of its lines.
struct Group {
    std::wstring name;
    bool header = false;
    bool kept = true;  // while true, the group is text[start, start + length)
    size_t start = 0;
    size_t length = 0;
    std::vector<std::wstring> lines; // when not kept; the header line first when there is one
};

// The section a line opens, as the profile functions read it: the text up
// to the first "]" after a leading "[", without spaces at either end.
bool ParseHeader(const wchar_t* line, size_t length, std::wstring* name)
{
    size_t start = 0;
    while (start < length && IsProfileSpace(line[start]))
        ++start;
    if (start >= length || line[start] != L'[')
        return false;
    for (size_t end = start + 1; end < length; ++end) {
        if (line[end] == L']') {
            ++start;
            TrimSpaces(line, &start, &end);
            name->assign(line + start, end - start);
            return true;
        }
    }
    return false;
}

bool ParseHeader(const std::wstring& line, std::wstring* name)
{
    return ParseHeader(line.data(), line.size(), name);
}

// Where the key of a line inside a section lies, spaces around it removed:
// its length (0 for a blank line) and *start.
size_t LineKeyRange(const std::wstring& line, size_t* start)
{
    size_t end = line.find(L'=');
    if (end == std::wstring::npos)
        end = line.size();
    *start = 0;
    TrimSpaces(line.data(), start, &end);
    return end - *start;
}

// The key of a line inside a section; empty for a blank line.
std::wstring LineKey(const std::wstring& line)
{
    size_t start = 0;
    const size_t length = LineKeyRange(line, &start);
    return line.substr(start, length);
}

// Where the line that starts at `start` ends, its line end included: at
// CR LF, at a lone CR or at a lone LF, as for the profile functions.
size_t LineEnd(const std::wstring& text, size_t start)
{
    size_t end = text.find_first_of(L"\r\n", start);
    if (end == std::wstring::npos)
        return text.size();
    if (text[end] == L'\r' && end + 1 < text.size() && text[end + 1] == L'\n')
        return end + 2;
    return end + 1;
}

void SplitIntoGroups(const std::wstring& text, std::vector<Group>* groups)
{
    groups->assign(1, Group());
    size_t start = 0;
    std::wstring name;
    while (start < text.size()) {
        const size_t end = LineEnd(text, start);
        if (ParseHeader(text.data() + start, end - start, &name)) {
            Group group;
            group.name = name;
            group.header = true;
            group.start = start;
            groups->push_back(std::move(group));
        }
        groups->back().length = end - groups->back().start;
        start = end;
    }
}

// Turns a group kept as a range of the text into its lines, each with its
// own line end, for an edit.
void Unkeep(Group* group, const std::wstring& text)
{
    if (!group->kept)
        return;
    group->kept = false;
    const size_t stop = group->start + group->length;
    for (size_t start = group->start; start < stop;) {
        const size_t end = LineEnd(text, start);
        group->lines.emplace_back(text, start, end - start);
        start = end;
    }
}

bool EndsLine(const std::wstring& line)
{
    return !line.empty() && (line.back() == L'\n' || line.back() == L'\r');
}

bool EndsLine(const Group& group, const std::wstring& text)
{
    if (!group.kept)
        return !group.lines.empty() && EndsLine(group.lines.back());
    const wchar_t last = group.length ? text[group.start + group.length - 1] : L'\0';
    return last == L'\n' || last == L'\r';
}

bool IsEmpty(const Group& group)
{
    return group.kept ? group.length == 0 : group.lines.empty();
}

// A hash of NameBucket(name), made without building it.
unsigned long long BucketHash(const std::wstring& name)
{
    unsigned long long hash = 14695981039346656037ULL;
    for (wchar_t c : name) {
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
        if (c >= 0x80 || c == L'I' || c == L'S')
            c = 0xFFFF;
        hash = (hash ^ c) * 1099511628211ULL;
    }
    return hash;
}

// True when no two of a replacing edit's keys name the same key, so that
// the section becomes its header and one line per key.
bool DistinctKeys(const IniFile::KeyList& keys)
{
    const auto same = [&](size_t i, size_t j) {
        return SameName(keys[i].first, keys[j].first.data(), keys[j].first.size());
    };
    constexpr size_t kComparedKeys = 8;
    if (keys.size() <= kComparedKeys) {
        for (size_t i = 0; i < keys.size(); ++i) {
            for (size_t j = i + 1; j < keys.size(); ++j) {
                if (same(i, j))
                    return false;
            }
        }
        return true;
    }
    // Names that SameName takes as equal share a bucket and so a hash.
    std::vector<std::pair<unsigned long long, size_t>> hashes;
    hashes.reserve(keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        hashes.emplace_back(BucketHash(keys[i].first), i);
    std::sort(hashes.begin(), hashes.end());
    for (size_t run = 0; run < hashes.size();) {
        size_t end = run + 1;
        while (end < hashes.size() && hashes[end].first == hashes[run].first)
            ++end;
        for (size_t i = run; i < end; ++i) {
            for (size_t j = i + 1; j < end; ++j) {
                if (same(hashes[i].second, hashes[j].second))
                    return false;
            }
        }
        run = end;
    }
    return true;
}

// A name's bucket in the tables that spare an edit comparing a name with
// every header or key of a file of thousands: names that SameName may take
// as equal share one. ASCII letters are folded, and every unit outside
// ASCII, and I and S (which some letters outside ASCII upcase to), count as
// one.
std::wstring NameBucket(const std::wstring& name)
{
    std::wstring bucket = name;
    for (wchar_t& c : bucket) {
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
        if (c >= 0x80 || c == L'I' || c == L'S')
            c = 0xFFFF;
    }
    return bucket;
}

// The groups by section name.
class GroupFinder {
public:
    explicit GroupFinder(std::vector<Group>* groups) : m_groups(groups) {}

    // The first group with a header of the name, as a search in file order
    // finds it.
    Group* Find(const std::wstring& section)
    {
        if (!m_built)
            Build();
        Group* first = nullptr;
        const auto bucket = m_buckets.equal_range(BucketHash(section));
        for (auto entry = bucket.first; entry != bucket.second; ++entry) {
            Group& group = (*m_groups)[entry->second];
            if ((!first || &group < first) && SameName(section, group.name.data(), group.name.size()))
                first = &group;
        }
        return first;
    }
    // After a group was added at the end.
    void Appended()
    {
        if (m_built)
            Add(m_groups->size() - 1);
    }
    // After a group was removed: the positions after it moved.
    void Erased() { m_built = false; }

private:
    void Add(size_t index)
    {
        const Group& group = (*m_groups)[index];
        if (group.header)
            m_buckets.emplace(BucketHash(group.name), index);
    }
    void Build()
    {
        m_buckets.clear();
        m_buckets.reserve(m_groups->size());
        for (size_t i = 0; i < m_groups->size(); ++i)
            Add(i);
        m_built = true;
    }

    std::vector<Group>* m_groups;
    std::unordered_multimap<unsigned long long, size_t> m_buckets; // BucketHash of the name, position
    bool m_built = false;
};

std::wstring KeyLine(const std::wstring& name, const std::wstring& value)
{
    std::wstring line;
    line.reserve(name.size() + value.size() + 3);
    line += name;
    line += L'=';
    AppendEncodedValue(&line, value);
    line += L"\r\n";
    return line;
}

// The first line of the key's name, as SetKeys finds it; 0 when there is none.
size_t FindKeyLine(const Group& group, const std::wstring& key)
{
    for (size_t i = 1; i < group.lines.size(); ++i) {
        size_t start = 0;
        const size_t length = LineKeyRange(group.lines[i], &start);
        if (length > 0 && SameName(key, group.lines[i].data() + start, length))
            return i;
    }
    return 0;
}

// Each key replaces the value of the first line of its name, or is added
// after the section's last key, before any blank lines. The lines with a
// key are found through a table by name: a section of a thousand keys
// (a package of a thousand files) would otherwise compare every new key
// with every line.
void SetKeys(Group* group, const IniFile::KeyList& keys)
{
    if (keys.empty())
        return;
    // A file section of a few keys is searched line by line: a table of its
    // names would cost more to build than it saves.
    constexpr size_t kSearchedLines = 64;
    if (group->lines.size() * keys.size() <= kSearchedLines) {
        for (const auto& key : keys) {
            const size_t found = FindKeyLine(*group, key.first);
            if (found > 0) {
                // The key keeps the letter case it was written with.
                group->lines[found] = KeyLine(LineKey(group->lines[found]), key.second);
                continue;
            }
            size_t at = group->lines.size();
            size_t start = 0;
            while (at > 1 && LineKeyRange(group->lines[at - 1], &start) == 0)
                --at;
            group->lines.insert(group->lines.begin() + static_cast<std::ptrdiff_t>(at),
                KeyLine(key.first, key.second));
        }
        return;
    }
    std::unordered_map<std::wstring, std::vector<size_t>> keyed;
    for (size_t i = 1; i < group->lines.size(); ++i) {
        const std::wstring name = LineKey(group->lines[i]);
        if (!name.empty())
            keyed[NameBucket(name)].push_back(i);
    }
    for (const auto& key : keys) {
        std::vector<size_t>& bucket = keyed[NameBucket(key.first)];
        bool found = false;
        for (size_t i : bucket) {
            const std::wstring name = LineKey(group->lines[i]);
            if (SameName(key.first, name.data(), name.size())) {
                // The key keeps the letter case it was written with.
                group->lines[i] = KeyLine(name, key.second);
                found = true;
                break;
            }
        }
        if (found)
            continue;
        // Only lines without a key follow, so no line in the table moves.
        size_t at = group->lines.size();
        while (at > 1 && LineKey(group->lines[at - 1]).empty())
            --at;
        group->lines.insert(group->lines.begin() + static_cast<std::ptrdiff_t>(at), KeyLine(key.first, key.second));
        bucket.push_back(at);
    }
}

void ApplyEdit(std::vector<Group>* groups, GroupFinder* finder, const IniFile::SectionEdit& edit,
    const std::wstring& text, std::wstring* scratch)
{
    Group* group = finder->Find(edit.section);
    if (edit.removeSection) {
        if (group) {
            const auto at = groups->begin() + (group - groups->data());
            groups->erase(at);
            finder->Erased();
        }
        return;
    }
    if (!group) {
        if (edit.keys.empty())
            return;
        // The last line of the file may lack its line end.
        Group& tail = groups->back();
        if (!IsEmpty(tail) && !EndsLine(tail, text)) {
            Unkeep(&tail, text);
            tail.lines.back() += L"\r\n";
        }
        Group added;
        added.name = edit.section;
        added.header = true;
        added.kept = false;
        added.lines.push_back(L"[" + edit.section + L"]\r\n");
        groups->push_back(std::move(added));
        finder->Appended();
        group = &groups->back();
    } else if (edit.replace && edit.removeKeys.empty() && !edit.keys.empty() && DistinctKeys(edit.keys)) {
        // The usual rewrite of a record: the section's new text is made
        // whole, and when it is the text already there, nothing changes.
        if (group->kept)
            scratch->assign(text, group->start, LineEnd(text, group->start) - group->start);
        else
            scratch->assign(group->lines.front());
        if (!EndsLine(*scratch))
            *scratch += L"\r\n";
        const size_t headerLength = scratch->size();
        for (const auto& key : edit.keys) {
            *scratch += key.first;
            *scratch += L'=';
            AppendEncodedValue(scratch, key.second);
            *scratch += L"\r\n";
        }
        if (group->kept && scratch->compare(0, std::wstring::npos, text, group->start, group->length) == 0)
            return;
        group->kept = false;
        group->lines.assign(1, scratch->substr(0, headerLength));
        for (const auto& key : edit.keys)
            group->lines.push_back(KeyLine(key.first, key.second));
        return;
    } else {
        Unkeep(group, text);
        if (!EndsLine(group->lines.back()))
            group->lines.back() += L"\r\n";
    }
    if (edit.replace)
        group->lines.resize(1);
    SetKeys(group, edit.keys);
    if (edit.removeKeys.empty())
        return;
    for (const std::wstring& key : edit.removeKeys) {
        for (size_t i = 1; i < group->lines.size(); ++i) {
            const std::wstring name = LineKey(group->lines[i]);
            if (!name.empty() && name.front() != L';' && SameName(key, name.data(), name.size())) {
                group->lines.erase(group->lines.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
    }
    // A section whose last key went goes with it, rather than stay as a
    // header with nothing under it.
    for (size_t i = 1; i < group->lines.size(); ++i) {
        if (!LineKey(group->lines[i]).empty())
            return;
    }
    groups->erase(groups->begin() + (group - groups->data()));
    finder->Erased();
}

// What a read makes of bytes that are not UTF-8 in a file marked as UTF-8:
// the replacement character, as the profile functions read them, or a
// failure, where a rewrite would lose them.
enum class BadUtf8 { kReplace, kRefuse };

// The whole file as text; false when it exists but cannot be read. A
// missing or empty file reads as no text. A file that begins with the UTF-8
// mark, as a text editor saves it, is UTF-8: read in the ANSI code page, the
// mark would stick to the first header and hide that section. Any other file
// without a byte-order mark is in the ANSI code page, as the profile
// functions read it. *modified is its last-write time and *sizeRead, when
// asked for, its size in bytes.
bool ReadWholeFile(const std::wstring& path, BadUtf8 badUtf8, std::wstring* text, FILETIME* modified,
    unsigned long long* sizeRead = nullptr)
{
    text->clear();
    *modified = FILETIME{};
    if (sizeRead)
        *sizeRead = 0;
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart > kMaxListChars * 2LL)
        return false;
    // Read straight into units of text: a file in UTF-16 LE, the usual case,
    // then needs no second copy of its hundreds of kilobytes.
    const size_t byteCount = static_cast<size_t>(size.QuadPart);
    std::wstring units((byteCount + 1) / 2, L'\0');
    char* const bytes = reinterpret_cast<char*>(&units[0]);
    size_t done = 0;
    while (done < byteCount) {
        DWORD read = 0;
        if (!ReadFile(file.get(), bytes + done, static_cast<DWORD>(byteCount - done), &read, nullptr) || read == 0)
            return false;
        done += read;
    }
    GetFileTime(file.get(), nullptr, nullptr, modified);
    if (sizeRead)
        *sizeRead = byteCount;
    const bool little = byteCount >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE';
    if (little || (byteCount >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF')) {
        units.erase(0, 1);
        // An odd last byte is half a character cut off; it is dropped.
        units.resize((byteCount - 2) / 2);
        if (!little) {
            for (wchar_t& unit : units)
                unit = static_cast<wchar_t>((unit & 0xFF) << 8 | (unit >> 8 & 0xFF));
        }
        *text = std::move(units);
        return true;
    }
    const bool utf8 = byteCount >= 3 && bytes[0] == '\xEF' && bytes[1] == '\xBB' && bytes[2] == '\xBF';
    const size_t skipped = utf8 ? 3 : 0;
    if (byteCount == skipped)
        return true;
    const UINT codePage = utf8 ? CP_UTF8 : CP_ACP;
    const DWORD flags = utf8 && badUtf8 == BadUtf8::kRefuse ? MB_ERR_INVALID_CHARS : 0;
    const char* const encoded = bytes + skipped;
    const int encodedCount = static_cast<int>(byteCount - skipped);
    const int length = MultiByteToWideChar(codePage, flags, encoded, encodedCount, nullptr, 0);
    if (length <= 0)
        return false;
    text->resize(static_cast<size_t>(length));
    MultiByteToWideChar(codePage, flags, encoded, encodedCount, &(*text)[0], length);
    return true;
}

std::wstring TemporaryName(const std::wstring& path)
{
    return path + L"." + std::to_wstring(GetCurrentProcessId()) + L".tmp";
}

constexpr wchar_t kByteOrderMark = L'\xFEFF';

// Writes the text, which begins with its byte-order mark, under the
// temporary name and renames it over the file. modified: the file's
// last-write time before.
bool ReplaceFile(const std::wstring& path, const std::wstring& text, const FILETIME& modified)
{
    // UTF-16 LE, as x86 holds the units.
    const char* const bytes = reinterpret_cast<const char*>(text.data());
    const size_t byteCount = text.size() * sizeof(wchar_t);
    const std::wstring temporary = TemporaryName(path);
    FILETIME time = {};
    {
        UniqueHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
            FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        if (!file.valid())
            return false;
        if (!WriteFile(file.get(), bytes, static_cast<DWORD>(byteCount), &written, nullptr) || written != byteCount) {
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
        time = {stamp.LowPart, stamp.HighPart};
        SetFileTime(file.get(), nullptr, nullptr, &time);
        // No flush to disk: on a journalled file system it waits for every
        // file written before it (the package just copied). A process killed
        // at any point leaves the old file or the new one whole.
    }
    // A reader holding the file open may refuse the rename for a moment.
    bool renamed = false;
    for (int attempt = 0; attempt < kRenameAttempts && !renamed; ++attempt) {
        renamed = MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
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
    // A parsed copy the profile functions keep is read anew once the file's
    // last-write time differs from the one it was read with, which the time
    // set above guarantees where the file system keeps it exactly. Where it
    // does not (a coarser clock), this process's copy is dropped with the
    // documented flush, which parses the whole file once more.
    WIN32_FILE_ATTRIBUTE_DATA written = {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &written)
        || CompareFileTime(&written.ftLastWriteTime, &time) != 0)
        WritePrivateProfileStringW(nullptr, nullptr, nullptr, path.c_str());
    return true;
}

} // namespace

IniFile::IniFile(const std::wstring& path) : m_path(path)
{
    ObjLeak::Created("IniFile");
    if (Path::Exists(m_path))
        return;
    // The file appears at once with its byte-order mark, renamed into place
    // unless another writer was first: writing it in place would truncate
    // what another writer has written meanwhile.
    const FileWriteLock hold(m_path);
    if (hold.held() && !Path::Exists(m_path))
        ReplaceFile(m_path, std::wstring(1, kByteOrderMark), FILETIME{});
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
    if (section.empty() || HoldsNul(section))
        return false;
    wchar_t probe[4] = {};
    return GetPrivateProfileSectionW(section.c_str(), probe, ARRAYSIZE(probe), m_path.c_str()) > 0;
}

std::vector<std::wstring> IniFile::GetKeys(const std::wstring& section) const
{
    // Asked by its text up to the NUL, such a name would be another's.
    if (HoldsNul(section))
        return {};
    return ReadNameList(section.c_str());
}

std::wstring IniFile::GetString(const std::wstring& section, const std::wstring& key) const
{
    if (HoldsNul(section) || HoldsNul(key))
        return L"";
    std::vector<wchar_t> buffer(kReadBufferChars, L'\0');
    const DWORD length = GetPrivateProfileStringW(section.c_str(), key.c_str(), L"", buffer.data(),
        kReadBufferChars, m_path.c_str());
    if (length == 0 || length >= kReadBufferChars - 1)
        return L"";
    return DecodeValue(std::wstring(buffer.data(), length));
}

long IniFile::GetInt(const std::wstring& section, const std::wstring& key) const
{
    return wcstol(GetString(section, key).c_str(), nullptr, 10);
}

bool IniFile::SetString(const std::wstring& section, const std::wstring& key, const std::wstring& value) const
{
    return Write({{section, {{key, value}}, false}});
}

bool IniFile::SetInt(const std::wstring& section, const std::wstring& key, long value) const
{
    wchar_t text[32];
    swprintf(text, 32, L"%ld", value);
    return SetString(section, key, text);
}

bool IniFile::SetSection(const std::wstring& section, const KeyList& keys) const
{
    return Write({{section, keys, true}});
}

bool IniFile::DeleteKey(const std::wstring& section, const std::wstring& key) const
{
    return Write({SectionEdit::RemoveKeys(section, {key})});
}

bool IniFile::DeleteSection(const std::wstring& section) const
{
    return Write({SectionEdit::Remove(section)});
}

bool IniFile::StorableName(const std::wstring& name, bool section)
{
    if (name.empty() || IsProfileSpace(name.front()) || IsProfileSpace(name.back()) || name.front() == L'['
        || name.front() == L';' || HoldsNul(name))
        return false;
    return name.find_first_of(section ? L"]\r\n" : L"=\r\n") == std::wstring::npos;
}

bool IniFile::StorableValue(const std::wstring& value)
{
    return EncodeValue(value).size() < kReadBufferChars - 1;
}

bool IniFile::Write(const std::vector<SectionEdit>& edits) const
{
    for (const SectionEdit& edit : edits) {
        bool storable = StorableName(edit.section, true);
        for (const auto& key : edit.keys)
            storable = storable && StorableName(key.first, false);
        for (const std::wstring& key : edit.removeKeys)
            storable = storable && !HoldsNul(key);
        if (!storable)
            return false;
    }
    const FileWriteLock hold(m_path);
    if (!hold.held())
        return false;
    std::wstring text;
    FILETIME modified;
    if (!ReadWholeFile(m_path, BadUtf8::kRefuse, &text, &modified))
        return false;
    std::vector<Group> groups;
    SplitIntoGroups(text, &groups);
    GroupFinder finder(&groups);
    std::wstring scratch;
    for (const SectionEdit& edit : edits)
        ApplyEdit(&groups, &finder, edit, text, &scratch);
    size_t length = 0;
    for (const Group& group : groups) {
        length += group.kept ? group.length : 0;
        for (const std::wstring& line : group.lines)
            length += line.size();
    }
    std::wstring written;
    written.reserve(length + 1);
    written += kByteOrderMark;
    for (const Group& group : groups) {
        if (group.kept)
            written.append(text, group.start, group.length);
        for (const std::wstring& line : group.lines)
            written += line;
    }
    return ReplaceFile(m_path, written, modified);
}

class IniFile::WriterLock::Hold {
public:
    explicit Hold(const std::wstring& path) : lock(path) {}
    const FileWriteLock lock;
};

IniFile::WriterLock::WriterLock(const std::wstring& path) : m_hold(std::make_unique<Hold>(path)) {}

IniFile::WriterLock::~WriterLock() = default;

bool IniFile::WriterLock::held() const
{
    return m_hold->lock.held();
}

void IniFile::RemoveLeftovers(const std::wstring& path)
{
    const std::wstring folder = Path::GetDirectory(path);
    const std::wstring prefix = Path::GetFileName(path) + L".";
    std::vector<std::wstring> names;
    if (!Path::ListDirectory(folder, prefix + L"*.tmp", false, &names).IsSuccess())
        return;
    for (const std::wstring& name : names) {
        const std::wstring digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
        if (digits.empty() || digits.find_first_not_of(L"0123456789") != std::wstring::npos)
            continue;
        const DWORD owner = wcstoul(digits.c_str(), nullptr, 10);
        if (owner == GetCurrentProcessId())
            continue;
        // A writer that still runs may be about to rename its file.
        UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, owner));
        if (process.valid() && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT)
            continue;
        DeleteFileW(Path::Join(folder, name).c_str());
    }
}

namespace {

// The key of names in a Contents: spaces at either end dropped and ASCII
// letters in upper case, as Wine's profile functions find the names asked
// for (other letters must match exactly there). The package database's
// names (ids, digests, key names) are ASCII.
std::wstring FoldName(const std::wstring& asked)
{
    size_t start = 0;
    size_t end = asked.size();
    TrimSpaces(asked.data(), &start, &end);
    std::wstring name = asked.substr(start, end - start);
    for (wchar_t& c : name) {
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    return name;
}

// A key line's name and value, spaces around both removed; false for a
// blank line or a line without a name. *listed: the line is neither a
// comment nor without "=", so that the profile functions list its name.
bool ParseKeyLine(const std::wstring& line, std::wstring* name, std::wstring* value, bool* listed)
{
    size_t start = 0;
    size_t end = line.size();
    TrimSpaces(line.data(), &start, &end);
    if (start == end)
        return false;
    size_t nameEnd = line.find(L'=', start);
    if (nameEnd == std::wstring::npos || nameEnd > end)
        nameEnd = end;
    *listed = nameEnd < end && line[start] != L';';
    size_t valueStart = nameEnd < end ? nameEnd + 1 : end;
    while (nameEnd > start && IsProfileSpace(line[nameEnd - 1]))
        --nameEnd;
    while (valueStart < end && IsProfileSpace(line[valueStart]))
        ++valueStart;
    if (nameEnd == start)
        return false;
    *name = line.substr(start, nameEnd - start);
    *value = line.substr(valueStart, end - valueStart);
    return true;
}

ULONGLONG FileTimeValue(const FILETIME& time)
{
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

} // namespace

const IniFile::Contents::Section* IniFile::Contents::Find(const std::wstring& section) const
{
    // No name holding a NUL is written, and the profile functions would
    // take it for the name before the NUL.
    if (HoldsNul(section))
        return nullptr;
    const auto found = m_sections.find(FoldName(section));
    return found == m_sections.end() ? nullptr : &found->second;
}

bool IniFile::Contents::HasSection(const std::wstring& section) const
{
    const Section* found = section.empty() ? nullptr : Find(section);
    return found && !found->listed.empty();
}

std::vector<std::wstring> IniFile::Contents::GetKeys(const std::wstring& section) const
{
    const Section* found = Find(section);
    return found ? found->listed : std::vector<std::wstring>();
}

std::wstring IniFile::Contents::GetString(const std::wstring& section, const std::wstring& key) const
{
    const Section* found = Find(section);
    if (!found || HoldsNul(key))
        return L"";
    const auto entry = found->values.find(FoldName(key));
    if (entry == found->values.end())
        return L"";
    std::wstring value = entry->second;
    // One pair of enclosing quotes is not part of the value.
    if (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    if (value.size() >= kReadBufferChars - 1)
        return L"";
    return DecodeValue(value);
}

long IniFile::Contents::GetInt(const std::wstring& section, const std::wstring& key) const
{
    return wcstol(GetString(section, key).c_str(), nullptr, 10);
}

bool IniFile::ReadAll(Contents* contents, Stamp* stamp) const
{
    std::wstring text;
    FILETIME modified;
    unsigned long long size = 0;
    if (!ReadWholeFile(m_path, BadUtf8::kReplace, &text, &modified, &size))
        return false;
    Contents parsed;
    // The lines before the first header form a section without a name.
    Contents::Section* current = &parsed.m_sections[L""];
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of(L"\r\n", start);
        if (end == std::wstring::npos)
            end = text.size();
        const std::wstring line = text.substr(start, end - start);
        start = end + 1;
        std::wstring name;
        std::wstring value;
        if (ParseHeader(line, &name)) {
            // A second header of the same name is never looked at.
            const auto added = parsed.m_sections.emplace(FoldName(name), Contents::Section());
            current = added.second ? &added.first->second : nullptr;
            continue;
        }
        bool listed = false;
        if (!current || !ParseKeyLine(line, &name, &value, &listed))
            continue;
        // The first of two equal names is found; both are listed.
        current->values.emplace(FoldName(name), std::move(value));
        if (listed)
            current->listed.push_back(std::move(name));
    }
    *contents = std::move(parsed);
    stamp->size = size;
    stamp->modified = FileTimeValue(modified);
    return true;
}

bool IniFile::ReadStamp(const std::wstring& path, Stamp* stamp)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            return false;
        *stamp = Stamp();
        return true;
    }
    stamp->size = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    stamp->modified = FileTimeValue(data.ftLastWriteTime);
    return true;
}

} // namespace qzdcom
