#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qzdcom {

// One profile (INI) file in the Windows private-profile format, written as
// UTF-16LE so that any text survives. One object per operation; nothing is
// cached, every call goes to the file. Section and key names compare without
// regard to case, as the profile functions do. Any thread: each call is
// atomic by itself, and the writes of this process are serialised, but a
// sequence of calls is not atomic.
class IniFile {
public:
    using KeyList = std::vector<std::pair<std::wstring, std::wstring>>;
    // One section's part of a Write: either its whole content replaced by
    // these keys (as SetSection), or each of these keys set (as SetString).
    struct SectionEdit {
        std::wstring section;
        KeyList keys;
        bool replace = true;
    };

    // Creates the file holding only the byte-order mark when none exists, so
    // that the profile functions write Unicode; a failure to create is ignored
    // (every later read is then empty and every write fails).
    explicit IniFile(const std::wstring& path);
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;
    virtual ~IniFile();

    const std::wstring& GetPath() const { return m_path; }

    // Every section name in file order, however long the list; empty when
    // there are none or the file cannot be read.
    std::vector<std::wstring> GetSectionNames() const;
    // True when the section exists and holds at least one key (letter case
    // ignored, as everywhere in the profile functions).
    bool HasSection(const std::wstring& section) const;
    // The section's key names in file order, however long the list.
    std::vector<std::wstring> GetKeys(const std::wstring& section) const;
    // Empty when the key is missing or the value does not fit the read buffer.
    std::wstring GetString(const std::wstring& section, const std::wstring& key) const;
    // The leading decimal digits of the value ("12abc" is 12); 0 when empty.
    long GetInt(const std::wstring& section, const std::wstring& key) const;
    bool SetString(const std::wstring& section, const std::wstring& key, const std::wstring& value) const;
    bool SetInt(const std::wstring& section, const std::wstring& key, long value) const;
    // Replaces the section's whole content with these keys in this order, in
    // one write of the file (each single-key write rewrites the whole file).
    bool SetSection(const std::wstring& section, const KeyList& keys) const;
    // Applies the edits in order in one rewrite of the file: it is read once,
    // edited in memory and replaced through a temporary file and a rename,
    // so another reader sees all of the edits or none. The text of every
    // other section stays as it was. Falls back to one profile call per edit
    // (in order) when the file is not Unicode with a byte-order mark or a
    // name or value could not be written as a plain line.
    bool Write(const std::vector<SectionEdit>& edits) const;
    bool DeleteKey(const std::wstring& section, const std::wstring& key) const;
    bool DeleteSection(const std::wstring& section) const;

private:
    std::vector<std::wstring> ReadNameList(const wchar_t* section) const;
    bool WriteByProfileCalls(const std::vector<SectionEdit>& edits) const;
    bool WriteInOneGo(const std::vector<SectionEdit>& edits) const;

    std::wstring m_path;
};

} // namespace qzdcom
