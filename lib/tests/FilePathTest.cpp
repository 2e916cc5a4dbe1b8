#include <gtest/gtest.h>

#include <cstdlib>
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

struct SplitCase {
    const char* path;
    const char* volume;
    const char* directory;
    const char* base;
};

}  // namespace

TEST(FilePath, SplitsVolumeDirectoryAndBase)
{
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
    EXPECT_EQ(2, File_FirstSeparatorIndex(path, 0));
    EXPECT_EQ(2, File_FirstSeparatorIndex(path, 2));
    EXPECT_EQ(4, File_FirstSeparatorIndex(path, 3));
    EXPECT_EQ(-1, File_FirstSeparatorIndex(path, 5));
    EXPECT_EQ(4, File_LastSeparatorIndex(path, 0));
    EXPECT_EQ(4, File_LastSeparatorIndex(path, 4));
    EXPECT_EQ(-1, File_LastSeparatorIndex(path, 5));
    EXPECT_EQ(-1, File_LastSeparatorIndex("abc", 0));
    EXPECT_EQ(-1, File_FirstSeparatorIndex("abc", 99));
}

TEST(FilePath, JoinsAndTrims)
{
    EXPECT_EQ(R"(C:\dir\a)", Take(File_JoinPath(R"(C:\dir\)", "a")));
    EXPECT_EQ(R"(C:\dir\a)", Take(File_JoinPath(R"(C:\dir)", "a")));
    EXPECT_EQ(R"(C:/dir/\a)", Take(File_JoinPath("C:/dir/", "a")));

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
    EXPECT_EQ("<none>", Take(File_MapPathPrefix(R"(C:\Data)", oldPrefixes, newPrefixes, 0)));
}

TEST(FilePath, PrependsToASearchList)
{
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
    EXPECT_EQ(R"(C:\x\log.bak)", Take(File_ReplaceExtension(R"(C:\x\log.txt)", ".bak", 1, ".txt")));
    EXPECT_EQ(R"(C:\x\log.txt.bak)", Take(File_ReplaceExtension(R"(C:\x\log.txt)", ".bak", 1, ".log")));
    EXPECT_EQ(R"(C:\x\log.bak)", Take(File_ReplaceExtension(R"(C:\x\log.txt)", ".bak", 2, ".log", ".txt")));
    EXPECT_EQ(R"(C:\x\log.TXT.bak)", Take(File_ReplaceExtension(R"(C:\x\log.TXT)", ".bak", 1, ".txt")));
    EXPECT_EQ(R"(C:/x\log.bak)", Take(File_ReplaceExtension("C:/x/log.txt", ".bak", 0)));
    EXPECT_EQ(R"(C:\a.b\file.new)", Take(File_ReplaceExtension(R"(C:\a.b\file)", ".new", 0)));
    EXPECT_EQ("log.bak", Take(File_ReplaceExtension("log", ".bak", 0)));

    EXPECT_EQ(R"(C:\a.b\file)", Take(File_RemoveExtension(R"(C:\a.b\file)")));
    EXPECT_EQ(R"(C:\a.b\file)", Take(File_RemoveExtension(R"(C:\a.b\file.txt)")));
    EXPECT_EQ("dir/archive.tar", Take(File_RemoveExtension("dir/archive.tar.gz")));
    EXPECT_EQ("", Take(File_RemoveExtension(".profile")));
    EXPECT_EQ("noext", Take(File_RemoveExtension("noext")));
}
