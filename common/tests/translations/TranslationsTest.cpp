/*
 * Checks the resources of the modules found beside the test program. Survey lists every string
 * block, dialog, menu and HTML page with the languages each exists in; Reader-based parsers then
 * decode string blocks and both forms of dialog and menu templates byte by byte, and ProblemsOf
 * holds each translation against its English original, returning problem texts. The tests expect
 * empty problem lists for the deliverables and exact lists for translation-faults.dll, whose
 * faults are put in on purpose. A second check matches the ids in the build's LoadedIds table
 * against what each module carries in each language it ships, and a last test reads the version
 * resources.
 */
#include "common/Module.h"
#include "common/StringUtil.h"
#include "common/base/ProductVersion.h"
#include "common/base/UniqueResource.h"
#include "common/testing/VersionResource.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using qzdcom::StringUtil;
using qzdcom::UniqueModule;
using qzdcom::testing::FixedVersion;
using qzdcom::testing::ReadVersionResource;
using qzdcom::testing::VersionText;

// One language the texts are checked in; tag is what traces and the "missing in" problems show,
// and what ShippedLanguages matches its file lists against.
struct Language {
    LANGID id;
    const char* tag;
};

// English is the reference every other language is held against. The
// LANGUAGE statements of the .rc files must give exactly these ids.
const LANGID kEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
// Twelve entries. Their order is the order of the per-language traces and of the tags in a
// "missing in" list, since ShippedLanguages walks this array rather than its own tag list.
const Language kLanguages[] = {
    {MAKELANGID(LANG_SPANISH, SUBLANG_NEUTRAL), "es"},
    {MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL), "zh-TW"},
    {MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), "de"},
    {kEnglish, "en-US"},
    {MAKELANGID(LANG_FRENCH, SUBLANG_FRENCH), "fr"},
    {MAKELANGID(LANG_ITALIAN, SUBLANG_ITALIAN), "it"},
    {MAKELANGID(LANG_JAPANESE, SUBLANG_JAPANESE_JAPAN), "ja"},
    {MAKELANGID(LANG_KOREAN, SUBLANG_KOREAN), "ko"},
    {MAKELANGID(LANG_DUTCH, SUBLANG_DUTCH), "nl"},
    {MAKELANGID(LANG_PORTUGUESE, SUBLANG_PORTUGUESE_BRAZILIAN), "pt-BR"},
    {MAKELANGID(LANG_RUSSIAN, SUBLANG_RUSSIAN_RUSSIA), "ru"},
    {MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED), "zh-CN"},
};

// The kinds of resource a user reads. Icons and version records are not
// translated.
const LPCWSTR kTextTypes[] = {RT_STRING, RT_DIALOG, RT_MENU, RT_HTML};

// Problem texts are std::string, so wide names and texts go into them as UTF-8.
std::string Narrow(const std::wstring& text)
{
    return StringUtil::WideToUtf8(text);
}

// "%1", "%2!d!", printf conversions such as "%d" or "%ls", FormatMessage's
// escapes ("%n", "%!") and the link tags of SysLink texts, sorted: a
// translation must carry the same ones. "%%" is a literal percent sign.
std::vector<std::wstring> Inserts(const std::wstring& text)
{
    // Alternatives are tried left to right at each position, so "%%" is taken whole before another
    // form can claim its second percent sign: "100%% %1" yields only "%1". The second form takes
    // positional inserts with an optional !format! part, the third printf conversions with flags,
    // width, precision and length ("%ls", "%.2f", "%n"), the fourth a percent before any other
    // non-alphanumeric character ("%!"), and the last an opening or closing link tag in either
    // case.
    static const std::wregex kInsert(L"%%"
                                     L"|%[1-9][0-9]?(?:![^!]*!)?"
                                     L"|%[-+ #0]*[0-9]*(?:\\.[0-9]+)?(?:hh|h|ll|l|L|I64|z)?[a-zA-Z]"
                                     L"|%[^a-zA-Z0-9]"
                                     L"|</?[aA](?:\\s[^>]*)?>");
    std::vector<std::wstring> inserts;
    for (std::wsregex_iterator it(text.begin(), text.end(), kInsert), end; it != end; ++it) {
        // Literal percent signs are matched only so that they are skipped; a translation may add
        // or drop them freely.
        if (it->str() != L"%%")
            inserts.push_back(it->str());
    }
    // Sorting lets a translation reorder its inserts ("%1 … %2" may become "%2 … %1"), but every
    // insert, repeats included, must be there. "</a>" sorts before "<a>" because '/' comes before
    // 'a'.
    std::sort(inserts.begin(), inserts.end());
    return inserts;
}

std::string Join(const std::vector<std::wstring>& parts)
{
    // Parts are joined by single spaces inside braces: {"%1", "%2!d!"} gives "{%1 %2!d!}" and an
    // empty list gives "{}", the forms the expected problem texts use.
    std::wstring joined;
    for (const auto& part : parts)
        joined += (joined.empty() ? L"" : L" ") + part;
    return "{" + Narrow(joined) + "}";
}

// The mnemonic letters of a menu or control text ("E&xit" gives 'x'; "&&"
// is a literal ampersand).
std::vector<wchar_t> Accelerators(const std::wstring& text)
{
    std::vector<wchar_t> letters;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != L'&')
            continue;
        // A doubled ampersand yields no letter, and in both cases the next character is consumed:
        // "a&&&b" gives only 'b'. A trailing lone "&" is never looked at. Letters are lowercased,
        // so "&X" and "&x" count as the same mnemonic.
        if (text[i + 1] != L'&')
            letters.push_back(static_cast<wchar_t>(std::towlower(text[i + 1])));
        ++i;
    }
    return letters;
}

// Text that went through the resource compiler in the wrong code page:
// UTF-8 bytes read as Windows-1252 characters ("Ð¾" for "о").
bool LooksMisencoded(const std::wstring& text)
{
    BOOL lossy = FALSE;
    const int length = static_cast<int>(text.size());
    // Step one: the text must be exactly representable in Windows-1252. With WC_NO_BEST_FIT_CHARS
    // the lossy flag catches characters that would be replaced, such as real Cyrillic, so genuine
    // non-Latin texts never count as misencoded; an empty text gives size 0 and passes.
    const int size = WideCharToMultiByte(1252, WC_NO_BEST_FIT_CHARS, text.c_str(), length, nullptr, 0, nullptr, &lossy);
    if (size <= 0 || lossy)
        return false;
    std::string bytes(size, '\0');
    WideCharToMultiByte(1252, WC_NO_BEST_FIT_CHARS, text.c_str(), length, bytes.data(), size, nullptr, nullptr);
    // Step two: a pure-ASCII text reads the same in either code page and is never flagged.
    if (std::none_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return false;
    // Step three: the 1252 bytes must form valid UTF-8. "Ã©" maps back to bytes C3 A9, which
    // decode as UTF-8 to "é", so it is flagged; a genuine lone "é" maps to E9, which is not valid
    // UTF-8 by itself, so it passes.
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0) > 0;
}

// Holds one text of a translation against its English original; `where`
// names the text in the problems it adds.
void CompareText(const std::string& where, const std::wstring& english, const std::wstring& translated,
    std::vector<std::string>& problems)
{
    // Text on one side only ends the comparison with one problem. When both sides are empty, as
    // for ids absent from a whole string block, every later check sees equal empty results and
    // adds nothing.
    if (!english.empty() && translated.empty()) {
        problems.push_back(where + ": missing");
        return;
    }
    if (english.empty() && !translated.empty()) {
        problems.push_back(where + ": not in English");
        return;
    }
    // Compared as sorted lists, so a repeated insert must be repeated in the translation too.
    if (Inserts(english) != Inserts(translated))
        problems.push_back(where + ": inserts " + Join(Inserts(translated)) + " where English has "
            + Join(Inserts(english)));
    // Only the number of mnemonics must match; the letter itself may change with the language.
    if (Accelerators(english).size() != Accelerators(translated).size())
        problems.push_back(where + ": " + std::to_string(Accelerators(translated).size())
            + " accelerators where English has " + std::to_string(Accelerators(english).size()));
    // Checked on the translated side only; this is the one text check that still can fire when
    // English is compared with itself.
    if (LooksMisencoded(translated))
        problems.push_back(where + ": misencoded \"" + Narrow(translated) + "\"");
}

// The controls of one dialog, or the items of one menu level, must not
// share a mnemonic.
void CheckUniqueAccelerators(const std::string& where, const std::vector<std::wstring>& texts,
    std::vector<std::string>& problems)
{
    // The set spans all texts given, and each repeat adds its own problem: a letter used three
    // times yields two entries.
    std::set<wchar_t> seen;
    for (const auto& text : texts) {
        for (const wchar_t letter : Accelerators(text)) {
            if (!seen.insert(letter).second)
                problems.push_back(where + ": accelerator '" + Narrow(std::wstring(1, letter)) + "' used twice");
        }
    }
}

// A little-endian reader over one resource; a read past the end marks the
// resource unreadable instead of running off.
class Reader {
public:
    // Positions count from the start of the resource's data, which AlignDword relies on. The
    // reader only borrows the bytes, so a copy reads the same data with its own position, which
    // lets ParseDialog probe a copy without moving the original.
    Reader(const BYTE* data, size_t size) : m_data(data), m_size(size) {}

    bool ok() const { return m_ok; }
    // Also true after a failed read, since Advance clamps the position to the size.
    bool atEnd() const { return m_pos >= m_size; }

    WORD Word() { return static_cast<WORD>(Take(2)); }
    DWORD Dword() { return static_cast<DWORD>(Take(4)); }
    void Skip(size_t bytes) { Advance(bytes); }
    // Pads to the next multiple of four from the data's start: at position 6 it skips 2 bytes, at
    // 8 none.
    void AlignDword() { Advance((4 - m_pos % 4) % 4); }

    // Reads exactly length UTF-16 units with no terminator, stopping early once a read fails.
    std::wstring Counted(size_t length)
    {
        std::wstring text;
        for (size_t i = 0; i < length && m_ok; ++i)
            text.push_back(static_cast<wchar_t>(Word()));
        return text;
    }
    // Reads up to a zero unit, which is consumed but not kept; at the end of the data it returns
    // what it has so far.
    std::wstring String()
    {
        std::wstring text;
        for (WORD c = Word(); m_ok && c != 0; c = Word())
            text.push_back(static_cast<wchar_t>(c));
        return text;
    }
    // A template's "sz_Or_Ord": nothing, an ordinal ("#130") or a string.
    std::wstring NameOrOrdinal()
    {
        // A first unit of 0 means no name; 0xFFFF means the next unit is an ordinal (0xFFFF 0x0082
        // gives "#130"); any other unit is the first character of a zero-terminated string.
        const WORD first = Word();
        if (first == 0)
            return L"";
        if (first == 0xFFFF)
            return L"#" + std::to_wstring(Word());
        return std::wstring(1, static_cast<wchar_t>(first)) + String();
    }

private:
    // Assembles the bytes low byte first; bytes past the end count as zero and Advance then marks
    // the reader failed, so callers look at ok() rather than at the value.
    DWORD Take(size_t bytes)
    {
        DWORD value = 0;
        for (size_t i = 0; i < bytes && m_pos + i < m_size; ++i)
            value |= static_cast<DWORD>(m_data[m_pos + i]) << (8 * i);
        Advance(bytes);
        return value;
    }
    // The position never passes the size, so after one failed read every later read fails too.
    void Advance(size_t bytes)
    {
        if (m_pos + bytes > m_size)
            m_ok = false;
        m_pos = std::min(m_pos + bytes, m_size);
    }

    // Borrowed: the bytes must stay alive while any copy of this reader is used.
    const BYTE* m_data;
    size_t m_size;
    size_t m_pos = 0;
    bool m_ok = true;
};

// The sixteen strings of one string block (ids (block - 1) * 16 to
// block * 16 - 1); absent strings are empty.
std::map<UINT, std::wstring> ParseStringBlock(Reader reader, UINT block)
{
    // Each entry is a length unit followed by that many UTF-16 units; an absent string has length
    // 0 and is left out of the map. Block 7 holds ids 96 to 111, so string 100 is its fifth entry.
    std::map<UINT, std::wstring> strings;
    // A short resource ends the loop early, leaving its remaining ids absent.
    for (UINT i = 0; i < 16 && !reader.atEnd(); ++i) {
        std::wstring text = reader.Counted(reader.Word());
        if (!text.empty())
            strings[(block - 1) * 16 + i] = text;
    }
    return strings;
}

// Only what is compared against English; position, size and extended styles are skipped while
// parsing.
struct Control {
    DWORD id = 0;
    std::wstring windowClass;
    DWORD style = 0;
    std::wstring text;
};

struct Dialog {
    DWORD style = 0;
    std::vector<Control> controls;
};

// Both template forms: DIALOG (DLGTEMPLATE) and DIALOGEX (DLGTEMPLATEEX).
bool ParseDialog(Reader reader, Dialog& dialog)
{
    // The extended form starts with a version of 1 and the signature 0xFFFF, while the classic
    // form starts with its style DWORD. The probe is a copy, so the real reader still stands at
    // byte 0.
    Reader probe = reader;
    const bool extended = probe.Word() == 1 && probe.Word() == 0xFFFF;
    if (extended) {
        // Skips version, signature, help id and extended style (2 + 2 + 4 + 4 bytes) to reach the
        // style; the classic form has the style first and its extended style after it.
        reader.Skip(2 + 2 + 4 + 4);
        dialog.style = reader.Dword();
    } else {
        dialog.style = reader.Dword();
        reader.Dword();
    }
    // Both forms continue with the item count, then x, y, cx and cy as four 16-bit values.
    const WORD count = reader.Word();
    reader.Skip(4 * 2);
    // Menu and window class, each a sz_Or_Ord, then the title; none of them is compared.
    reader.NameOrOrdinal();
    reader.NameOrOrdinal();
    reader.String();
    // The font block exists only when the style asks for one: a point size, in the extended form
    // also weight, italic and charset (2 + 1 + 1 bytes), then the face name.
    if (dialog.style & (DS_SETFONT | DS_SHELLFONT)) {
        reader.Word();
        if (extended)
            reader.Skip(2 + 1 + 1);
        reader.String();
    }
    // Stops at the first failed read; the ok() returned below reports it, so a truncated template
    // never passes as a short one.
    for (WORD i = 0; i < count && reader.ok(); ++i) {
        // Each item starts on a DWORD boundary counted from the template's start.
        reader.AlignDword();
        Control control;
        if (extended) {
            // Extended item: help id and extended style, style, four 16-bit coordinates and a
            // 32-bit id. Classic item: style, extended style, coordinates and a 16-bit id.
            reader.Skip(4 + 4);
            control.style = reader.Dword();
            reader.Skip(4 * 2);
            control.id = reader.Dword();
        } else {
            control.style = reader.Dword();
            reader.Skip(4 + 4 * 2);
            control.id = reader.Word();
        }
        control.windowClass = reader.NameOrOrdinal();
        control.text = reader.NameOrOrdinal();
        // The creation-data word gives how many bytes follow; they are skipped unread.
        reader.Skip(reader.Word());
        dialog.controls.push_back(control);
    }
    return reader.ok();
}

// Items are stored flat in template order, each popup before its own items; parent ties an item to
// the popup above it and stays -1 at the top level.
struct MenuItem {
    DWORD id = 0;
    bool popup = false;
    int parent = -1;  // index of the popup it belongs to
    std::wstring text;
};

bool ParseMenuLevel(Reader& reader, bool extended, int parent, std::vector<MenuItem>& items);

// Both template forms: MENU and MENUEX.
bool ParseMenu(Reader reader, std::vector<MenuItem>& items)
{
    // The header is a version and an offset: 0 for a classic MENU, 1 for a MENUEX; any higher
    // version is refused, which callers report as an unreadable template.
    const WORD version = reader.Word();
    const WORD offset = reader.Word();  // from here to the first item
    if (version > 1)
        return false;
    // Skips as many bytes as the offset gives before the first item; in a MENUEX those bytes hold
    // the menu's help id.
    reader.Skip(offset);
    return ParseMenuLevel(reader, version == 1, -1, items);
}

bool ParseMenuLevel(Reader& reader, bool extended, int parent, std::vector<MenuItem>& items)
{
    // Reads until an item carries the end flag; a popup's items are read by the recursive call
    // before this level goes on, which keeps the flat list in template order.
    for (bool last = false; !last && reader.ok();) {
        MenuItem item;
        item.parent = parent;
        if (extended) {
            // MENUEX item: type, state, a 32-bit id, 16-bit flags and the text, padded to a DWORD.
            // Flag 0x80 marks the level's last item and 0x01 a popup, which also carries a help id
            // before its own items.
            reader.Dword();
            reader.Dword();
            item.id = reader.Dword();
            const WORD flags = reader.Word();
            item.text = reader.String();
            reader.AlignDword();
            last = (flags & 0x80) != 0;
            item.popup = (flags & 0x01) != 0;
            if (item.popup)
                reader.Dword();
        } else {
            // Classic item: flags come first and only a non-popup carries a 16-bit id, so popups
            // keep id 0.
            const WORD flags = reader.Word();
            last = (flags & MF_END) != 0;
            item.popup = (flags & MF_POPUP) != 0;
            if (!item.popup)
                item.id = reader.Word();
            item.text = reader.String();
        }
        items.push_back(item);
        // The popup's index in items becomes the parent of its children; a failed sub-level fails
        // the whole menu.
        if (item.popup && !ParseMenuLevel(reader, extended, static_cast<int>(items.size()) - 1, items))
            return false;
    }
    return reader.ok();
}

// A resource's name as the problems show it: "4000" or a string name.
std::wstring NameOf(LPCWSTR name)
{
    // Integer ids print in decimal, so string block 7 is named "7", the form that NameFor and
    // Carries turn back into an id.
    return IS_INTRESOURCE(name) ? std::to_wstring(reinterpret_cast<ULONG_PTR>(name)) : std::wstring(name);
}

LPCWSTR NameFor(const std::wstring& name)
{
    // An all-digit name becomes an integer id again; any other name is passed as the string
    // itself, which must outlive the use of the returned pointer.
    if (!name.empty() && std::all_of(name.begin(), name.end(), iswdigit))
        return MAKEINTRESOURCEW(std::stoul(name));
    return name.c_str();
}

std::string TypeName(LPCWSTR type)
{
    // Only the four kinds of kTextTypes reach here, so anything that is not a string block, dialog
    // or menu is an HTML page.
    if (type == RT_STRING)
        return "string block";
    if (type == RT_DIALOG)
        return "dialog";
    if (type == RT_MENU)
        return "menu";
    return "html";
}

// Every translatable resource of a module, with the languages it exists in.
struct Inventory {
    // Types compare by pointer value, and RT_MENU (4), RT_DIALOG (5), RT_STRING (6) and RT_HTML
    // (23) are integer ids, so walking the map yields menus, then dialogs, string blocks and
    // pages; names within a type sort as text, "100" before "7".
    std::map<std::pair<LPCWSTR, std::wstring>, std::set<LANGID>> resources;
};

BOOL CALLBACK AddLanguage(HMODULE, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR context)
{
    // Called once for each language of a resource; all of them gather in the one set under its
    // type and name.
    reinterpret_cast<Inventory*>(context)->resources[{type, NameOf(name)}].insert(language);
    return TRUE;
}

BOOL CALLBACK AddName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR context)
{
    // The language walk's result is ignored; returning TRUE keeps the name walk going.
    EnumResourceLanguagesW(module, type, name, AddLanguage, context);
    return TRUE;
}

Inventory Survey(HMODULE module)
{
    Inventory inventory;
    // A type the module lacks adds nothing.
    for (const LPCWSTR type : kTextTypes)
        EnumResourceNamesW(module, type, AddName, reinterpret_cast<LONG_PTR>(&inventory));
    return inventory;
}

// One resource's bytes in exactly the given language; empty when it is absent.
std::string Raw(HMODULE module, LPCWSTR type, const std::wstring& name, LANGID language)
{
    // Each failing step leaves a null, so an absent resource, one that cannot be loaded and one
    // that cannot be locked all give an empty string.
    const HRSRC info = FindResourceExW(module, type, NameFor(name), language);
    const HGLOBAL loaded = info ? LoadResource(module, info) : nullptr;
    const char* data = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    return data ? std::string(data, SizeofResource(module, info)) : std::string();
}

// Reads what Raw gave; the text must outlive the reader.
Reader Over(const std::string& bytes)
{
    return Reader(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size());
}

void CompareStrings(HMODULE module, const std::wstring& name, LANGID language, std::vector<std::string>& problems)
{
    // The name is the block number as NameOf wrote it; all sixteen ids of the block are compared,
    // whether either language has them or not.
    const UINT block = std::stoul(name);
    // The string Raw returns lives until the end of the full expression, which covers the whole
    // parse.
    const auto english = ParseStringBlock(Over(Raw(module, RT_STRING, name, kEnglish)), block);
    const auto translated = ParseStringBlock(Over(Raw(module, RT_STRING, name, language)), block);
    for (UINT id = (block - 1) * 16; id < block * 16; ++id) {
        const auto inEnglish = english.find(id);
        const auto inTranslation = translated.find(id);
        CompareText("string " + std::to_string(id), inEnglish == english.end() ? L"" : inEnglish->second,
            inTranslation == translated.end() ? L"" : inTranslation->second, problems);
    }
}

void CompareDialogs(HMODULE module, const std::wstring& name, LANGID language, std::vector<std::string>& problems)
{
    const std::string where = "dialog " + Narrow(name);
    Dialog english;
    Dialog translated;
    const std::string englishBytes = Raw(module, RT_DIALOG, name, kEnglish);
    const std::string translatedBytes = Raw(module, RT_DIALOG, name, language);
    // Either template failing to parse ends this dialog's check with one problem.
    if (!ParseDialog(Over(englishBytes), english) || !ParseDialog(Over(translatedBytes), translated)) {
        problems.push_back(where + ": template cannot be read");
        return;
    }
    // Compared as a whole DWORD, so a translation may not change any style flag, the font flag
    // included.
    if (english.style != translated.style)
        problems.push_back(where + ": style differs from English");
    // Controls are paired by position, so with unequal counts no pairing means anything and the
    // check stops.
    if (english.controls.size() != translated.controls.size()) {
        problems.push_back(where + ": " + std::to_string(translated.controls.size()) + " controls where English has "
            + std::to_string(english.controls.size()));
        return;
    }
    std::vector<std::wstring> texts;
    for (size_t i = 0; i < english.controls.size(); ++i) {
        const Control& original = english.controls[i];
        const Control& control = translated.controls[i];
        // Shown as a signed 16-bit value, so 0xFFFF and 0xFFFFFFFF both read as -1 whichever
        // template form holds them.
        const std::string at = where + " control " + std::to_string(static_cast<int>(static_cast<short>(original.id)));
        // A control whose identity differs is reported once and left out of the text and
        // uniqueness checks.
        if (original.id != control.id || original.windowClass != control.windowClass || original.style != control.style) {
            problems.push_back(at + ": id, class or style differs from English");
            continue;
        }
        CompareText(at, original.text, control.text, problems);
        // Uniqueness is checked on the translated texts; English duplicates show when English is
        // held against itself.
        texts.push_back(control.text);
    }
    CheckUniqueAccelerators(where, texts, problems);
}

void CompareMenus(HMODULE module, const std::wstring& name, LANGID language, std::vector<std::string>& problems)
{
    const std::string where = "menu " + Narrow(name);
    std::vector<MenuItem> english;
    std::vector<MenuItem> translated;
    const std::string englishBytes = Raw(module, RT_MENU, name, kEnglish);
    const std::string translatedBytes = Raw(module, RT_MENU, name, language);
    if (!ParseMenu(Over(englishBytes), english) || !ParseMenu(Over(translatedBytes), translated)) {
        problems.push_back(where + ": template cannot be read");
        return;
    }
    // Items are paired by their place in the flat list, as dialog controls are.
    if (english.size() != translated.size()) {
        problems.push_back(where + ": " + std::to_string(translated.size()) + " items where English has "
            + std::to_string(english.size()));
        return;
    }
    std::map<int, std::vector<std::wstring>> levels;
    for (size_t i = 0; i < english.size(); ++i) {
        // Items are named by their index in the flat list, counting from 0 with popups included,
        // since popups carry id 0.
        const std::string at = where + " item " + std::to_string(i) + " (id " + std::to_string(english[i].id) + ")";
        // The parent is compared too, so an item moved into another popup differs in position even
        // with the same id.
        if (english[i].id != translated[i].id || english[i].popup != translated[i].popup
            || english[i].parent != translated[i].parent) {
            problems.push_back(at + ": id or position differs from English");
            continue;
        }
        CompareText(at, english[i].text, translated[i].text, problems);
        // Texts are grouped by parent index, -1 for the top level, so mnemonics need only differ
        // among the items of one popup.
        levels[translated[i].parent].push_back(translated[i].text);
    }
    for (const auto& level : levels)
        CheckUniqueAccelerators(where, level.second, problems);
}

// A page is shown by a browser that learns its encoding from the page.
void CheckPage(HMODULE module, const std::wstring& name, LANGID language, std::vector<std::string>& problems)
{
    const std::string where = "html " + Narrow(name);
    // Only the translated page is read: pages are not compared with English, and ProblemsOf has
    // already settled that both languages have one.
    const std::string page = Raw(module, RT_HTML, name, language);
    if (page.empty()) {
        problems.push_back(where + ": empty");
        return;
    }
    // With MB_ERR_INVALID_CHARS any invalid UTF-8 sequence makes the conversion fail.
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, page.data(), static_cast<int>(page.size()), nullptr, 0) <= 0)
        problems.push_back(where + ": not UTF-8");
    // Matches declarations such as charset="UTF-8" or charset=utf-8 in any case. A page of ASCII
    // bytes only needs no declaration.
    static const std::regex kUtf8Charset("charset\\s*=\\s*[\"']?utf-8", std::regex::icase);
    const bool ascii = std::all_of(page.begin(), page.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii && !std::regex_search(page, kUtf8Charset))
        problems.push_back(where + ": does not declare its UTF-8 charset");
}

// Every problem of one language's resources in a module: missing or extra
// resources and texts, inserts or accelerators that differ from English,
// mnemonics used twice, misencoded texts. For English itself only the
// checks that need no original apply.
std::vector<std::string> ProblemsOf(HMODULE module, const Inventory& inventory, LANGID language)
{
    // "Missing" and "not in English" end a resource's check, so no content comparison runs for it.
    // When the language is English itself, a resource found only in other languages shows as
    // missing, and each English text is compared with itself.
    std::vector<std::string> problems;
    for (const auto& [key, languages] : inventory.resources) {
        const auto& [type, name] = key;
        const std::string where = TypeName(type) + " " + Narrow(name);
        const bool inEnglish = languages.count(kEnglish) != 0;
        const bool inLanguage = languages.count(language) != 0;
        if (!inLanguage) {
            problems.push_back(where + ": missing");
            continue;
        }
        if (!inEnglish) {
            problems.push_back(where + ": not in English");
            continue;
        }
        // Any type past the first three is an HTML page, since Survey lists only kTextTypes.
        if (type == RT_STRING)
            CompareStrings(module, name, language, problems);
        else if (type == RT_DIALOG)
            CompareDialogs(module, name, language, problems);
        else if (type == RT_MENU)
            CompareMenus(module, name, language, problems);
        else
            CheckPage(module, name, language, problems);
    }
    return problems;
}

std::string Hex(LANGID language)
{
    char text[8];
    // Four lower-case hex digits: kEnglish, sublanguage 0x01 shifted left by ten bits over primary
    // language 0x09, prints as "0409".
    snprintf(text, sizeof text, "%04x", language);
    return text;
}

// Resources in a language outside the twelve: a LANGUAGE statement missing
// (the compiler's default) or naming the wrong sublanguage.
std::vector<std::string> StrayLanguages(const Inventory& inventory)
{
    std::vector<std::string> problems;
    for (const auto& [key, languages] : inventory.resources) {
        for (const LANGID language : languages) {
            // Known only by the exact LANGID, so the right primary language with another
            // sublanguage is stray too.
            const bool known = std::any_of(std::begin(kLanguages), std::end(kLanguages),
                [&](const Language& known) { return known.id == language; });
            if (!known)
                problems.push_back(TypeName(key.first) + " " + Narrow(key.second) + ": in language " + Hex(language));
        }
    }
    return problems;
}

std::set<std::string> EnglishResources(const Inventory& inventory)
{
    std::set<std::string> names;
    for (const auto& [key, languages] : inventory.resources) {
        // Names take the "string block 7" form of Deliverable::resources, so the test can look
        // those up directly.
        if (languages.count(kEnglish))
            names.insert(TypeName(key.first) + " " + Narrow(key.second));
    }
    return names;
}

UniqueModule LoadBesideTests(const wchar_t* file)
{
    // LOAD_LIBRARY_AS_DATAFILE maps the file for its resources without running its code, which
    // also lets executables be loaded.
    const std::wstring path = qzdcom::ModuleFolder(nullptr) + L"\\" + file;
    return UniqueModule(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
}

std::wstring StringIn(HMODULE module, UINT id, LANGID language)
{
    // String id n lives in block n / 16 + 1: id 100 is in block 7, id 1000 in block 63 and id 1200
    // in block 76.
    const std::wstring block = std::to_wstring(id / 16 + 1);
    const auto strings = ParseStringBlock(Over(Raw(module, RT_STRING, block, language)), id / 16 + 1);
    const auto it = strings.find(id);
    return it == strings.end() ? L"" : it->second;
}

struct Deliverable {
    const wchar_t* file;
    std::vector<std::string> resources;  // at least these exist in English
};

const std::vector<Deliverable>& Deliverables()
{
    static const std::vector<Deliverable> kDeliverables = {
        {L"zov-desktop-launcher.exe", {"string block 7"}},
        {L"hlvqyxplugin.dll", {"string block 7"}},
#ifdef _WIN64
        // The tray client and the package module are built for x86_64 only.
        {L"zov-desktop-modvaride.dll", {"string block 63"}},
        {L"rev-evodize-rivudi.exe",
            {"string block 70", "string block 73", "string block 76", "string block 78", "string block 79",
                "string block 81", "string block 82", "string block 85", "string block 270", "dialog 4000",
                "dialog 4100", "dialog 4200", "dialog 4300", "html 1320", "html 1321", "html 1322"}},
#endif
    };
    return kDeliverables;
}

TEST(Translations, EveryDeliverableCarriesEveryTextInEveryLanguage)
{
    // For each module: the listed resources exist in English, no resource is in a language outside
    // kLanguages, and every language, English included, yields no problems.
    for (const auto& deliverable : Deliverables()) {
        SCOPED_TRACE(Narrow(deliverable.file));
        const UniqueModule module = LoadBesideTests(deliverable.file);
        // ASSERT returns from the test body, so a module that cannot be loaded skips all modules
        // after it.
        ASSERT_TRUE(module.valid()) << "LoadLibraryExW failed: " << GetLastError();
        const Inventory inventory = Survey(module.get());
        const std::set<std::string> english = EnglishResources(inventory);
        for (const auto& resource : deliverable.resources)
            EXPECT_TRUE(english.count(resource)) << resource;
        EXPECT_EQ(std::vector<std::string>{}, StrayLanguages(inventory));
        for (const Language& language : kLanguages) {
            SCOPED_TRACE(language.tag);
            EXPECT_EQ(std::vector<std::string>{}, ProblemsOf(module.get(), inventory, language.id));
        }
    }
}

// The compiler read the UTF-8 sources as UTF-8: a few texts in their own
// scripts come back exactly.
TEST(Translations, TextsComeBackInTheirOwnScripts)
{
    struct Case {
        const wchar_t* file;
        LANGID language;
        UINT id;
        const wchar_t* text;
    };
    // Each case reads one string in exactly one language, so English text cannot pass for a
    // translation.
    const Case kCases[] = {
        {L"zov-desktop-launcher.exe", MAKELANGID(LANG_JAPANESE, SUBLANG_JAPANESE_JAPAN), 100, L"起動に失敗しました"},
        {L"zov-desktop-launcher.exe", MAKELANGID(LANG_RUSSIAN, SUBLANG_RUSSIAN_RUSSIA), 100, L"Ошибка запуска"},
        {L"zov-desktop-launcher.exe", MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL), 100, L"啟動失敗"},
        {L"zov-desktop-launcher.exe", MAKELANGID(LANG_FRENCH, SUBLANG_FRENCH), 100, L"Échec du lancement"},
        {L"hlvqyxplugin.dll", MAKELANGID(LANG_KOREAN, SUBLANG_KOREAN), 100,
            L"Dazaro에서 %1에 대한 권한을 부여할 수 없습니다: %2"},
#ifdef _WIN64
        {L"zov-desktop-modvaride.dll", MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED), 1000, L"Varide 包"},
        {L"zov-desktop-modvaride.dll", MAKELANGID(LANG_RUSSIAN, SUBLANG_RUSSIAN_RUSSIA), 1000, L"Пакеты Varide"},
        {L"rev-evodize-rivudi.exe", MAKELANGID(LANG_JAPANESE, SUBLANG_JAPANESE_JAPAN), 1200, L"終了(&X)"},
        {L"rev-evodize-rivudi.exe", MAKELANGID(LANG_KOREAN, SUBLANG_KOREAN), 1150, L"서버 없음"},
        {L"rev-evodize-rivudi.exe", MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), 1251, L"Ungültiger Servername"},
#endif
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(Narrow(c.file) + " " + Hex(c.language) + " " + std::to_string(c.id));
        const UniqueModule module = LoadBesideTests(c.file);
        ASSERT_TRUE(module.valid());
        EXPECT_EQ(c.text, StringIn(module.get(), c.id, c.language));
    }
}

// One id a deliverable's code loads, from the header its code and resource
// scripts share; the build writes the table from those headers.
struct LoadedId {
    const wchar_t* file;
    const char* name;
    char kind;  // 'S' string, 'D' dialog, 'H' HTML page, 'I' icon
    UINT id;
};

// One table for all files; MissingLoadedIds keeps the rows of one file, in table order, which is
// the order of its problems.
const LoadedId kLoadedIds[] = {
#include "LoadedIds.inc"
};

// The languages a deliverable ships its texts in: the older package plug-in
// has five, the finder object English only, the rest all twelve.
std::vector<Language> ShippedLanguages(const std::wstring& file)
{
    std::vector<std::string> tags;
    if (file == L"RazozevPlugin.dll")
        tags = {"de", "en-US", "fr", "ja", "zh-CN"};
    else if (file == L"zov-desktop-ieplugin.dll")
        tags = {"en-US"};
    else if (file == L"translation-faults.dll")
        tags = {"en-US", "de"};
    std::vector<Language> languages;
    for (const Language& language : kLanguages) {
        // An empty tag list means all twelve. The result follows kLanguages' order, not the tags':
        // for the test library "en-US", "de" gives de then en-US, as in "missing in de en-US".
        if (tags.empty() || std::find(tags.begin(), tags.end(), language.tag) != tags.end())
            languages.push_back(language);
    }
    return languages;
}

bool Carries(HMODULE module, const Inventory& inventory, const LoadedId& loaded, LANGID language)
{
    // Kinds other than 'S' and 'D' are looked up as HTML pages; icons are handled before any call
    // here.
    const LPCWSTR type = loaded.kind == 'S' ? RT_STRING : loaded.kind == 'D' ? RT_DIALOG : RT_HTML;
    // A string is looked up by its block, id / 16 + 1, under the decimal name NameOf gives it.
    const UINT name = loaded.kind == 'S' ? loaded.id / 16 + 1 : loaded.id;
    const auto found = inventory.resources.find({type, std::to_wstring(name)});
    if (found == inventory.resources.end() || !found->second.count(language))
        return false;
    // For a string the block's presence is not enough: the string itself must be non-empty in that
    // language. IDS_FAULT_PLANTED (105) falls in block 7 yet has no text anywhere, so it is
    // missing in every shipped language.
    return loaded.kind != 'S' || !StringIn(module, loaded.id, language).empty();
}

// Every id of the file's table that the module lacks in one of the
// languages; icons serve every language and only need to be there.
std::vector<std::string> MissingLoadedIds(HMODULE module, const std::wstring& file)
{
    const Inventory inventory = Survey(module);
    std::vector<std::string> problems;
    for (const LoadedId& loaded : kLoadedIds) {
        if (file != loaded.file)
            continue;
        const std::string where = std::string(loaded.name) + " (" + std::to_string(loaded.id) + ")";
        if (loaded.kind == 'I') {
            // Icons are looked up in any language, so their problem names no languages.
            if (!FindResourceW(module, MAKEINTRESOURCEW(loaded.id), RT_GROUP_ICON))
                problems.push_back(where + ": missing");
            continue;
        }
        std::string missing;
        // Each shipped language lacking the id adds its tag, so one problem lists every gap of
        // that id.
        for (const Language& language : ShippedLanguages(file)) {
            if (!Carries(module, inventory, loaded, language.id))
                missing += std::string(" ") + language.tag;
        }
        if (!missing.empty())
            problems.push_back(where + ": missing in" + missing);
    }
    return problems;
}

size_t LoadedIdCount(const std::wstring& file)
{
    return std::count_if(std::begin(kLoadedIds), std::end(kLoadedIds),
        [&](const LoadedId& loaded) { return file == loaded.file; });
}

TEST(Translations, EveryIdTheCodeLoadsExistsInEveryLanguageShipped)
{
    const wchar_t* const kFiles[] = {
        L"zov-desktop-launcher.exe",
        L"hlvqyxplugin.dll",
        L"zov-desktop-ieplugin.dll",
#ifdef _WIN64
        L"rev-evodize-rivudi.exe",
        L"zov-desktop-modvaride.dll",
        L"RazozevPlugin.dll",
#endif
    };
    for (const wchar_t* file : kFiles) {
        SCOPED_TRACE(Narrow(file));
        // An empty table would let the check below pass with nothing checked.
        ASSERT_NE(0u, LoadedIdCount(file)) << "no ids in the table the build writes";
        const UniqueModule module = LoadBesideTests(file);
        ASSERT_TRUE(module.valid()) << "LoadLibraryExW failed: " << GetLastError();
        EXPECT_EQ(std::vector<std::string>{}, MissingLoadedIds(module.get(), file));
    }
}

// The same check on a library that lacks some of its header's ids.
TEST(Translations, CheckNamesEachLoadedIdMissingInALanguage)
{
    const UniqueModule module = LoadBesideTests(L"translation-faults.dll");
    ASSERT_TRUE(module.valid());
    // IDS_FAULT_OPEN and IDD_FAULT_FORM exist in both shipped languages and so do not appear.
    const std::vector<std::string> kExpected = {
        "IDS_FAULT_PLAIN (102): missing in de",
        "IDS_FAULT_PLANTED (105): missing in de en-US",
        "IDH_FAULT_PAGE (401): missing in de",
        "IDI_FAULT_ICON (500): missing",
    };
    EXPECT_EQ(kExpected, MissingLoadedIds(module.get(), L"translation-faults.dll"));
}

// Explorer, the installer's log and browsers show what the version resource
// says; it comes from the build's version and number, not from each binary.
TEST(VersionResources, EveryDeliverableCarriesTheBuildsVersion)
{
    struct Case {
        const wchar_t* file;
        DWORD fileType;
        const wchar_t* productName;
    };
    const Case kCases[] = {
        {L"zov-desktop-launcher.exe", VFT_APP, L"Dariri Dovuzor Desktop"},
        {L"hlvqyxplugin.dll", VFT_DLL, L"Dariri Dovuzor Desktop"},
        {L"zov-desktop-ieplugin.dll", VFT_DLL, L"Dariri Dovuzor Desktop"},
#ifdef _WIN64
        {L"rev-evodize-rivudi.exe", VFT_APP, L"Dariri Dovuzor Desktop"},
        {L"zov-desktop-ctrl.exe", VFT_APP, L"Dariri Dovuzor Desktop"},
        {L"zov-desktop-oauthhelper.exe", VFT_APP, L"Dariri Dovuzor Desktop"},
        {L"zov-desktop-modvaride.dll", VFT_DLL, L"Dariri Dovuzor Desktop"},
        {L"zov-desktop-protocolhandler.dll", VFT_DLL, L"Dariri Dovuzor Desktop"},
        {L"zov-desktop-ca.dll", VFT_DLL, L"Dariri Dovuzor Desktop"},
        {L"razozev-api.dll", VFT_DLL, L"Dariri Dovuzor Desktop"},
        {L"RazozevPlugin.dll", VFT_DLL, L"Dariri Dovuzor Desktop"},
        {L"zov-desktop-npplugin.dll", VFT_DLL, L"Dariri Razozev Agent Finder"},
#endif
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(Narrow(c.file));
        // A null fixed record means no version resource; the ASSERT then ends the test.
        const std::vector<char> block = ReadVersionResource(qzdcom::ModuleFolder(nullptr) + L"\\" + c.file);
        const VS_FIXEDFILEINFO* fixed = FixedVersion(block);
        ASSERT_NE(nullptr, fixed) << "no version resource";
        // MAKELONG puts its second argument in the high word: version 3.2.1 expects 0x00030002
        // here and 0x00010000 below, the fourth field always 0.
        EXPECT_EQ(static_cast<DWORD>(MAKELONG(DOVUZOR_VERSION_MINOR, DOVUZOR_VERSION_MAJOR)), fixed->dwFileVersionMS);
        EXPECT_EQ(static_cast<DWORD>(MAKELONG(0, DOVUZOR_VERSION_PATCH)), fixed->dwFileVersionLS);
        // Product and file versions must hold the same numbers.
        EXPECT_EQ(fixed->dwFileVersionMS, fixed->dwProductVersionMS);
        EXPECT_EQ(fixed->dwFileVersionLS, fixed->dwProductVersionLS);
        EXPECT_EQ(c.fileType, fixed->dwFileType);

        // The text fields hold the build's version text instead, and OriginalFilename must be the
        // file's own name.
        EXPECT_EQ(DOVUZOR_VERSION_BUILD_WTEXT, VersionText(block, L"FileVersion"));
        EXPECT_EQ(DOVUZOR_VERSION_BUILD_WTEXT, VersionText(block, L"ProductVersion"));
        EXPECT_EQ(c.productName, VersionText(block, L"ProductName"));
        EXPECT_EQ(c.file, VersionText(block, L"OriginalFilename"));
        EXPECT_NE(L"", VersionText(block, L"FileDescription"));
    }
}

// The check itself, on a library with one fault of each kind in German
// (in both template forms of dialogs and menus) and a French table
// compiled in the wrong code page.
TEST(Translations, CheckFindsEachKindOfFault)
{
    const UniqueModule module = LoadBesideTests(L"translation-faults.dll");
    ASSERT_TRUE(module.valid());
    const Inventory inventory = Survey(module.get());
    // Listed in Inventory order: menus 300 and 310, dialogs 200 and 210, string block 7, then
    // pages 400 and 401. Within a dialog the control problems come first and its accelerator clash
    // after them.
    const std::vector<std::string> kGerman = {
        "menu 300 item 1 (id 301): inserts {%2} where English has {%1}",
        "menu 310 item 2 (id 312): 0 accelerators where English has 1",
        "dialog 200 control 204: inserts {} where English has {</a> <a>}",
        "dialog 200: accelerator 'n' used twice",
        "dialog 210 control 211: id, class or style differs from English",
        "string 100: inserts {%1} where English has {%1 %2!d!}",
        "string 101: 0 accelerators where English has 1",
        "string 102: missing",
        "string 103: not in English",
        "html 400: does not declare its UTF-8 charset",
        "html 401: missing",
    };
    EXPECT_EQ(kGerman, ProblemsOf(module.get(), inventory, MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN)));
    // Searched for rather than compared whole, so this entry is the only one required of the
    // French problems.
    const std::vector<std::string> french = ProblemsOf(module.get(), inventory, MAKELANGID(LANG_FRENCH, SUBLANG_FRENCH));
    EXPECT_NE(french.end(), std::find(french.begin(), french.end(),
        "string 100: misencoded \"Ouvrir %1 avec %2!d! Ã©lÃ©ments\""));
    // The one resource in a language outside kLanguages, shown by its LANGID in hex.
    EXPECT_EQ(std::vector<std::string>{"string block 7: in language 0809"}, StrayLanguages(inventory));
    // English against itself must yield nothing, so each fault found above lies in German or
    // French.
    EXPECT_EQ(std::vector<std::string>{}, ProblemsOf(module.get(), inventory, kEnglish));
}

} // namespace
