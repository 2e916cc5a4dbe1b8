#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qzdcom {

// One profile (INI) file in the Windows private-profile format, written as
// UTF-16LE so that any text survives. One object per operation; nothing is
// cached, every call goes to the file. Section and key names compare without
// regard to case, as the profile functions do. Any thread, any process:
// each call is atomic by itself, and the writes of every process of the
// session are serialised, but a sequence of calls is not atomic.
class IniFile {
public:
    using KeyList = std::vector<std::pair<std::wstring, std::wstring>>;
    // One section's part of a Write: its whole content replaced by these keys
    // (as SetSection) or each of these keys set (as SetString); then the keys
    // named in removeKeys removed; or, with removeSection, the section gone.
    struct SectionEdit {
        std::wstring section;
        KeyList keys;
        bool replace = true;
        std::vector<std::wstring> removeKeys;
        bool removeSection = false;

        static SectionEdit RemoveKeys(const std::wstring& section, std::vector<std::wstring> keys)
        {
            return {section, {}, false, std::move(keys), false};
        }
        static SectionEdit Remove(const std::wstring& section) { return {section, {}, false, {}, true}; }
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
    // The section's key names in file order, however long the list; empty
    // for a name holding a NUL, which no section has.
    std::vector<std::wstring> GetKeys(const std::wstring& section) const;
    // The text as it was written; empty when the key is missing or the value
    // does not fit the read buffer, or when a name holds a NUL.
    std::wstring GetString(const std::wstring& section, const std::wstring& key) const;
    // The leading decimal digits of the value ("12abc" is 12); 0 when empty.
    long GetInt(const std::wstring& section, const std::wstring& key) const;
    bool SetString(const std::wstring& section, const std::wstring& key, const std::wstring& value) const;
    bool SetInt(const std::wstring& section, const std::wstring& key, long value) const;
    // Replaces the section's whole content with these keys in this order.
    bool SetSection(const std::wstring& section, const KeyList& keys) const;
    // Every change goes through here: the file is read once, edited in
    // memory, written under a temporary name and renamed over the old one,
    // so a reader (or a process killed meanwhile) sees all of the edits or
    // none. The text of every other section stays as it was; a file kept in
    // the ANSI code page or in UTF-8 with its mark, or found empty, is
    // written back as UTF-16 with its byte-order mark. Any text is stored so
    // that it reads back exactly (line breaks, NULs, spaces at either end
    // and enclosing quotes included). False, with the file unchanged, when it
    // cannot be read or written (a file marked as UTF-8 holding bytes that
    // are not UTF-8 included), when a section or key name could not be read
    // back from its line (StorableName) or a key to remove holds a NUL, or
    // when other writers kept the file for 30 seconds.
    bool Write(const std::vector<SectionEdit>& edits) const;
    bool DeleteKey(const std::wstring& section, const std::wstring& key) const;
    bool DeleteSection(const std::wstring& section) const;

    // True when the name reads back exactly as a section name (section) or
    // as a key name: not empty, none of the spaces the profile functions
    // drop at either end (blank, tab, vertical tab, form feed, Ctrl+Z), no
    // line break, no NUL (where the profile functions end it), no "]" in a
    // section name, no "=" in a key and no start that makes the line a
    // comment or a section header.
    static bool StorableName(const std::wstring& name, bool section);
    // True when the text, as stored, fits the read buffer and so reads back.
    static bool StorableValue(const std::wstring& value);
    // Removes the temporary files that writers of this file killed before
    // their rename left beside it.
    static void RemoveLeftovers(const std::wstring& path);

    // Keeps every writer of the file out, in any process of the session,
    // for the object's life (up to the wait a write takes): what is read
    // meanwhile stays true until it ends. Writes of the holding thread go
    // on. held() is false when the lock could not be had.
    class WriterLock {
    public:
        explicit WriterLock(const std::wstring& path);
        WriterLock(const WriterLock&) = delete;
        WriterLock& operator=(const WriterLock&) = delete;
        ~WriterLock();
        bool held() const;

    private:
        class Hold;
        std::unique_ptr<Hold> m_hold;
    };

    // The file's text at one moment, parsed once and read as the profile
    // functions read it: names without regard to the case of ASCII letters
    // or to spaces at their ends, the first of two equal names counts,
    // values come back as GetString gives them, comment lines and lines
    // without "=" are found but not listed. A value; any number of threads
    // may read one at once.
    class Contents {
    public:
        bool HasSection(const std::wstring& section) const;
        std::vector<std::wstring> GetKeys(const std::wstring& section) const;
        std::wstring GetString(const std::wstring& section, const std::wstring& key) const;
        long GetInt(const std::wstring& section, const std::wstring& key) const;

    private:
        friend class IniFile;
        struct Section {
            std::vector<std::wstring> listed;                      // in file order
            std::unordered_map<std::wstring, std::wstring> values; // by folded name
        };
        const Section* Find(const std::wstring& section) const;
        std::unordered_map<std::wstring, Section> m_sections; // by folded name
    };
    // One version of the file as its metadata tells it apart: size and
    // last-write time (zero for a missing file).
    struct Stamp {
        unsigned long long size = 0;
        unsigned long long modified = 0;
        bool operator==(const Stamp& other) const { return size == other.size && modified == other.modified; }
        bool operator!=(const Stamp& other) const { return !(*this == other); }
    };
    // Reads the whole file in one pass. *stamp is the size and last-write
    // time of the file that was read, taken from the same open handle. False,
    // with both untouched, when the file exists but cannot be read; a missing
    // file reads as empty.
    bool ReadAll(Contents* contents, Stamp* stamp) const;
    // The file's stamp now, without opening it; false when it cannot be had
    // (a missing file gives true and the zero stamp).
    static bool ReadStamp(const std::wstring& path, Stamp* stamp);

private:
    std::vector<std::wstring> ReadNameList(const wchar_t* section) const;

    std::wstring m_path;
};

} // namespace qzdcom
