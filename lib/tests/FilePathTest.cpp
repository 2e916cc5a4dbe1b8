#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "lib/file/filePath.h"

namespace {

// Takes a library text, frees it and gives it back as a string ("<none>" for NULL).
std::string Take(char* text)
{
    std::string s = text != nullptr ? text : "<none>";
    std::free(text);
    return s;
}

// One row of the split table: the input, then the volume, directory and base File_SplitPath must
// return.
struct SplitCase {
    const char* path;
    const char* volume;
    const char* directory;
    const char* base;
};

}  // namespace

TEST(FilePath, SplitsVolumeDirectoryAndBase)
{
    // A UNC path keeps "\\server\share" as its volume, but a bare "\\server" has no share, so it
    // gets no volume and its name becomes the base. "C:file" expects an empty directory and an
    // empty base.
    const SplitCase cases[] = {
        {R"(\\server\share\dir\file.txt)", R"(\\server\share)", R"(\dir\)", "file.txt"},
        {"//server/share/x", "//server/share", "/", "x"},
        {R"(\\server\share)", R"(\\server\share)", "", ""},
        {R"(\\server)", "", R"(\\)", "server"},
        {R"(\/server\share\f)", "", R"(\/server\share\)", "f"},
        {"C:file", "C:", "", ""},
        {R"(C:\file)", "C:", R"(\)", "file"},
        {R"(C:\dir\sub\)", "C:", R"(\dir\sub\)", ""},
        {"dir/sub/name.ext", "", "dir/sub/", "name.ext"},
        {"name", "", "", "name"},
        {"", "", "", ""},
        {"\xC3\xA9:x\\y", "\xC3\xA9:", "x\\", "y"},  // a two-byte first code point before ':'
    };
    for (const auto& c : cases) {
        char* volume = nullptr;
        char* directory = nullptr;
        char* base = nullptr;
        // Each out string is allocated by the call, and Take frees it.
        File_SplitPath(c.path, &volume, &directory, &base);
        const std::string v = Take(volume), d = Take(directory), b = Take(base);
        EXPECT_EQ(c.volume, v) << c.path;
        EXPECT_EQ(c.directory, d) << c.path;
        EXPECT_EQ(c.base, b) << c.path;
    }
    // Out pointers are optional.
    char* base = nullptr;
    File_SplitPath(R"(a\b)", nullptr, nullptr, &base);
    EXPECT_EQ("b", Take(base));
}

TEST(FilePath, SeparatorIndicesCountCodePoints)
{
    const char* path = "\xC3\xA9\xE2\x82\xAC/a\\b";  // two non-ASCII code points first
    // Indices count code points: with two non-ASCII code points first, '/' is at index 2 and '\'
    // at 4, though their byte offsets are larger.
    EXPECT_EQ(2, File_FirstSeparatorIndex(path, 0));
    // The start index is inclusive: searching from 2 finds the '/' at 2 itself.
    EXPECT_EQ(2, File_FirstSeparatorIndex(path, 2));
    EXPECT_EQ(4, File_FirstSeparatorIndex(path, 3));
    EXPECT_EQ(-1, File_FirstSeparatorIndex(path, 5));
    // The last separator is searched from the start index to the end: from 0 or 4 it is the '\' at
    // 4; from 5 only 'b' is left, so -1.
    EXPECT_EQ(4, File_LastSeparatorIndex(path, 0));
    EXPECT_EQ(4, File_LastSeparatorIndex(path, 4));
    EXPECT_EQ(-1, File_LastSeparatorIndex(path, 5));
    EXPECT_EQ(-1, File_LastSeparatorIndex("abc", 0));
    // A start beyond the end gives -1.
    EXPECT_EQ(-1, File_FirstSeparatorIndex("abc", 99));
}

TEST(FilePath, JoinsAndTrims)
{
    // A backslash is added unless the directory already ends in one; a trailing '/' still gets a
    // backslash after it.
    EXPECT_EQ(R"(C:\dir\a)", Take(File_JoinPath(R"(C:\dir\)", "a")));
    EXPECT_EQ(R"(C:\dir\a)", Take(File_JoinPath(R"(C:\dir)", "a")));
    EXPECT_EQ(R"(C:/dir/\a)", Take(File_JoinPath("C:/dir/", "a")));

    // The directory part loses its trailing separators: "C:\file" gives "C:", a root-only "\file"
    // gives an empty one, and both backslashes after "sub" go.
    const struct { const char* path; const char* dirPath; const char* base; } dirBase[] = {
        {R"(C:\file)", "C:", "file"},
        {R"(\file)", "", "file"},
        {R"(dir\\sub\\)", R"(dir\\sub)", ""},
        {"name", "", "name"},
        {R"(\\srv\share\f)", R"(\\srv\share)", "f"},
    };
    for (const auto& c : dirBase) {
        char* dirPath = nullptr;
        char* base = nullptr;
        File_SplitDirAndBase(c.path, &dirPath, &base);
        EXPECT_EQ(c.dirPath, Take(dirPath)) << c.path;
        EXPECT_EQ(c.base, Take(base)) << c.path;
    }

    // Trailing separators go, but a root keeps one: "C:\" stays, and "\\" shrinks to "\".
    const struct { const char* path; const char* trimmed; } trims[] = {
        {R"(C:\dir\\)", R"(C:\dir)"},
        {R"(C:\)", R"(C:\)"},
        {R"(\\)", R"(\)"},
        {R"(dir/sub//)", "dir/sub"},
        {R"(C:\dir\file)", R"(C:\dir\file)"},
        {"", ""},
    };
    for (const auto& c : trims) {
        EXPECT_EQ(c.trimmed, Take(File_TrimTrailingSeparators(c.path))) << c.path;
    }
}

TEST(FilePath, MapsTheFirstMatchingPrefix)
{
    const char* oldPrefixes[] = {R"(C:\Data\)", R"(c:\temp)", "D:"};
    const char* newPrefixes[] = {R"(\\srv\data)", R"(E:\t\)", "F:"};
    // Matching ignores case and the prefix's trailing separator, so "C:\data" maps to
    // "\\srv\data". A new prefix's trailing backslash is not doubled: "C:\Temp/f" becomes
    // "E:\t/f", keeping the '/'. "C:" matches none of the prefixes.
    const struct { const char* path; const char* mapped; } cases[] = {
        {R"(C:\DATA\x\y)", R"(\\srv\data\x\y)"},
        {R"(C:\data)", R"(\\srv\data)"},
        {R"(C:\database\x)", "<none>"},  // a prefix must end at a separator
        {R"(C:\Temp/f)", "E:\\t/f"},
        {R"(d:\f)", R"(F:\f)"},
        {"C:", "<none>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.mapped, Take(File_MapPathPrefix(c.path, oldPrefixes, newPrefixes, 3))) << c.path;
    }
    // A count of 0 tries no prefixes, so even a matching path gives no result.
    EXPECT_EQ("<none>", Take(File_MapPathPrefix(R"(C:\Data)", oldPrefixes, newPrefixes, 0)));
}

TEST(FilePath, PrependsToASearchList)
{
    // The element moves to the front and one later equal element is dropped. Whole elements are
    // compared, so "bb" does not match "b", and an empty list still gets the ';' after the new
    // element.
    const struct { const char* list; const char* element; const char* result; } cases[] = {
        {"a;b;c", "b", "b;a;c"},
        {"a;b", "b", "b;a"},
        {"a;c", "b", "b;a;c"},
        {"b;a;b", "b", "b;a;b"},  // only the first later occurrence goes
        {"bb;b", "b", "b;bb"},
        {"", "b", "b;"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, Take(File_PrependToPath(c.list, c.element))) << c.list;
    }
}

TEST(FilePath, ReplacesAndRemovesExtensions)
{
    // The third argument counts the old extensions that follow. The extension is replaced only if
    // it is among them, compared with case; otherwise the new one is appended, as happens for
    // "log.TXT".
    EXPECT_EQ(R"(C:\x\log.bak)", Take(File_ReplaceExtension(R"(C:\x\log.txt)", ".bak", 1, ".txt")));
    EXPECT_EQ(R"(C:\x\log.txt.bak)", Take(File_ReplaceExtension(R"(C:\x\log.txt)", ".bak", 1, ".log")));
    EXPECT_EQ(R"(C:\x\log.bak)", Take(File_ReplaceExtension(R"(C:\x\log.txt)", ".bak", 2, ".log", ".txt")));
    EXPECT_EQ(R"(C:\x\log.TXT.bak)", Take(File_ReplaceExtension(R"(C:\x\log.TXT)", ".bak", 1, ".txt")));
    // With a count of 0 any extension is replaced, and the '/' before the base comes back as '\'.
    EXPECT_EQ(R"(C:/x\log.bak)", Take(File_ReplaceExtension("C:/x/log.txt", ".bak", 0)));
    // A dot in a folder name is no extension, so "file" just gets ".new" appended.
    EXPECT_EQ(R"(C:\a.b\file.new)", Take(File_ReplaceExtension(R"(C:\a.b\file)", ".new", 0)));
    EXPECT_EQ("log.bak", Take(File_ReplaceExtension("log", ".bak", 0)));

    EXPECT_EQ(R"(C:\a.b\file)", Take(File_RemoveExtension(R"(C:\a.b\file)")));
    EXPECT_EQ(R"(C:\a.b\file)", Take(File_RemoveExtension(R"(C:\a.b\file.txt)")));
    // Only the last extension goes, and a leading dot also starts one, so ".profile" becomes
    // empty.
    EXPECT_EQ("dir/archive.tar", Take(File_RemoveExtension("dir/archive.tar.gz")));
    EXPECT_EQ("", Take(File_RemoveExtension(".profile")));
    EXPECT_EQ("noext", Take(File_RemoveExtension("noext")));
}

namespace {

std::string TakeOrNull(char* text)
{
    // unique_ptr frees the text even if building the string throws; a null text gives "<null>".
    std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
    return text ? std::string(text) : std::string("<null>");
}

} // namespace

TEST(FilePath, SplitsUncDriveAndRelativePaths)
{
    // Same split rules with other separators, e.g. "C:/dir/" keeps "/dir/" as its directory with
    // an empty base.
    struct Case { const char* path; const char* volume; const char* directory; const char* base; };
    const Case kCases[] = {
        {"\\\\server\\share\\dir\\file.txt", "\\\\server\\share", "\\dir\\", "file.txt"},
        {"//server/share", "//server/share", "", ""},
        {"\\\\server", "", "\\\\", "server"},
        {"C:file", "C:", "", ""},
        {"C:\\dir\\file", "C:", "\\dir\\", "file"},
        {"C:/dir/", "C:", "/dir/", ""},
        {"file", "", "", "file"},
        {"\\file", "", "\\", "file"},
        {"", "", "", ""},
        {"d\xC3\xA9j\xC3\xA0\\\xE2\x82\xAC.txt", "", "d\xC3\xA9j\xC3\xA0\\", "\xE2\x82\xAC.txt"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path);
        char* volume = nullptr;
        char* directory = nullptr;
        char* base = nullptr;
        File_SplitPath(c.path, &volume, &directory, &base);
        EXPECT_EQ(c.volume, TakeOrNull(volume));
        EXPECT_EQ(c.directory, TakeOrNull(directory));
        EXPECT_EQ(c.base, TakeOrNull(base));
    }
    char* onlyBase = nullptr;
    // Only the base is asked for; null out pointers are skipped.
    File_SplitPath("C:\\a\\b", nullptr, nullptr, &onlyBase);
    EXPECT_EQ("b", TakeOrNull(onlyBase));
}

TEST(FilePath, SeparatorIndicesFromAStart)
{
    const char* path = "\xC3\xA9\xC3\xA9/a\\b";
    EXPECT_EQ(2, File_FirstSeparatorIndex(path, 0));
    // From index 3 the first separator is the '\' at 4, with each non-ASCII code point counted
    // once.
    EXPECT_EQ(4, File_FirstSeparatorIndex(path, 3));
    EXPECT_EQ(4, File_LastSeparatorIndex(path, 0));
    EXPECT_EQ(-1, File_FirstSeparatorIndex(path, 5));
    EXPECT_EQ(-1, File_LastSeparatorIndex("abc", 0));
}

TEST(FilePath, JoinsAndSplitsDirAndBase)
{
    EXPECT_EQ("C:\\dir\\a", TakeOrNull(File_JoinPath("C:\\dir\\", "a")));
    EXPECT_EQ("C:\\dir\\a", TakeOrNull(File_JoinPath("C:\\dir", "a")));
    EXPECT_EQ("C:/dir/\\a", TakeOrNull(File_JoinPath("C:/dir/", "a")));

    struct Case { const char* path; const char* dirPath; const char* base; };
    const Case kCases[] = {
        {"C:\\file", "C:", "file"},
        {"\\file", "", "file"},
        {"dir\\\\sub\\\\", "dir\\\\sub", ""},
        {"\\\\server\\share\\x", "\\\\server\\share", "x"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path);
        char* dirPath = nullptr;
        char* base = nullptr;
        File_SplitDirAndBase(c.path, &dirPath, &base);
        EXPECT_EQ(c.dirPath, TakeOrNull(dirPath));
        EXPECT_EQ(c.base, TakeOrNull(base));
    }
}

TEST(FilePath, TrimsTrailingSeparatorsButKeepsTheRoot)
{
    EXPECT_EQ("C:\\dir", TakeOrNull(File_TrimTrailingSeparators("C:\\dir\\\\")));
    EXPECT_EQ("C:\\", TakeOrNull(File_TrimTrailingSeparators("C:\\")));
    EXPECT_EQ("C:\\dir\\file", TakeOrNull(File_TrimTrailingSeparators("C:\\dir\\file")));
    EXPECT_EQ("dir", TakeOrNull(File_TrimTrailingSeparators("dir//")));
    // A root of two separators trims to one.
    EXPECT_EQ("/", TakeOrNull(File_TrimTrailingSeparators("//")));
}

TEST(FilePath, MapsTheFirstMatchingPrefixIgnoringCase)
{
    // At the joint one separator is kept: "D:\Apps" gains the '\' before "x", and "E:\store\"
    // loses its trailing one when nothing follows.
    const char* oldPrefixes[] = {"C:\\Program Files\\", "c:\\data"};
    const char* newPrefixes[] = {"D:\\Apps", "E:\\store\\"};
    EXPECT_EQ("D:\\Apps\\x\\y", TakeOrNull(File_MapPathPrefix("c:\\program files\\x\\y", oldPrefixes, newPrefixes, 2)));
    EXPECT_EQ("E:\\store", TakeOrNull(File_MapPathPrefix("C:\\DATA", oldPrefixes, newPrefixes, 2)));
    EXPECT_EQ("<null>", TakeOrNull(File_MapPathPrefix("C:\\database", oldPrefixes, newPrefixes, 2)))
        << "a prefix must end at a separator";
    // A path shorter than the prefix does not match.
    EXPECT_EQ("<null>", TakeOrNull(File_MapPathPrefix("C:\\dat", oldPrefixes, newPrefixes, 2)));
}

TEST(FilePath, PrependsAndRemovesOneEarlierOccurrence)
{
    EXPECT_EQ("b;a;c", TakeOrNull(File_PrependToPath("a;b;c", "b")));
    EXPECT_EQ("b;a", TakeOrNull(File_PrependToPath("a;b", "b")));
    // Only one later occurrence is removed, so the trailing "b" stays.
    EXPECT_EQ("b;a;c;b", TakeOrNull(File_PrependToPath("a;b;c;b", "b")));
    EXPECT_EQ("b;a;bb", TakeOrNull(File_PrependToPath("a;bb", "b")));
}

TEST(FilePath, ExtensionsOnlyInTheLastComponent)
{
    EXPECT_EQ("C:\\x\\log.bak", TakeOrNull(File_ReplaceExtension("C:\\x\\log.txt", ".bak", 1, ".txt")));
    EXPECT_EQ("C:\\x\\log.txt.bak", TakeOrNull(File_ReplaceExtension("C:\\x\\log.txt", ".bak", 1, ".log")));
    EXPECT_EQ("C:\\x\\log.bak", TakeOrNull(File_ReplaceExtension("C:\\x\\log.txt", ".bak", 2, ".log", ".txt")));
    // A count of 0 replaces whatever extension is there.
    EXPECT_EQ("C:\\x\\log.bak", TakeOrNull(File_ReplaceExtension("C:\\x\\log.txt", ".bak", 0)));
    EXPECT_EQ("log.bak", TakeOrNull(File_ReplaceExtension("log", ".bak", 0)));

    EXPECT_EQ("C:\\a.b\\file", TakeOrNull(File_RemoveExtension("C:\\a.b\\file")))
        << "a dot in a folder name is no extension";
    EXPECT_EQ("C:\\a.b\\file", TakeOrNull(File_RemoveExtension("C:\\a.b\\file.txt")));
    EXPECT_EQ("archive.tar", TakeOrNull(File_RemoveExtension("archive.tar.gz")));
}
