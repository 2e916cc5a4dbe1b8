#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "lib/file/file.h"

namespace {

std::string Take(char* text)
{
    std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
    return text ? std::string(text) : std::string("<null>");
}

} // namespace

TEST(FilePath, SplitsVolumeDirectoryAndBase)
{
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
        EXPECT_EQ(c.volume, Take(volume));
        EXPECT_EQ(c.directory, Take(directory));
        EXPECT_EQ(c.base, Take(base));
    }
    char* onlyBase = nullptr;
    File_SplitPath("C:\\a\\b", nullptr, nullptr, &onlyBase);
    EXPECT_EQ("b", Take(onlyBase));
}

TEST(FilePath, SeparatorIndicesCountCodePoints)
{
    const char* path = "\xC3\xA9\xC3\xA9/a\\b";
    EXPECT_EQ(2, File_FirstSeparatorIndex(path, 0));
    EXPECT_EQ(4, File_FirstSeparatorIndex(path, 3));
    EXPECT_EQ(4, File_LastSeparatorIndex(path, 0));
    EXPECT_EQ(-1, File_FirstSeparatorIndex(path, 5));
    EXPECT_EQ(-1, File_LastSeparatorIndex("abc", 0));
}

TEST(FilePath, JoinsAndSplitsDirAndBase)
{
    EXPECT_EQ("C:\\dir\\a", Take(File_JoinPath("C:\\dir\\", "a")));
    EXPECT_EQ("C:\\dir\\a", Take(File_JoinPath("C:\\dir", "a")));
    EXPECT_EQ("C:/dir/\\a", Take(File_JoinPath("C:/dir/", "a")));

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
        EXPECT_EQ(c.dirPath, Take(dirPath));
        EXPECT_EQ(c.base, Take(base));
    }
}

TEST(FilePath, TrimsTrailingSeparatorsButKeepsTheRoot)
{
    EXPECT_EQ("C:\\dir", Take(File_TrimTrailingSeparators("C:\\dir\\\\")));
    EXPECT_EQ("C:\\", Take(File_TrimTrailingSeparators("C:\\")));
    EXPECT_EQ("C:\\dir\\file", Take(File_TrimTrailingSeparators("C:\\dir\\file")));
    EXPECT_EQ("dir", Take(File_TrimTrailingSeparators("dir//")));
    EXPECT_EQ("/", Take(File_TrimTrailingSeparators("//")));
}

TEST(FilePath, MapsTheFirstMatchingPrefixIgnoringCase)
{
    const char* oldPrefixes[] = {"C:\\Program Files\\", "c:\\data"};
    const char* newPrefixes[] = {"D:\\Apps", "E:\\store\\"};
    EXPECT_EQ("D:\\Apps\\x\\y", Take(File_MapPathPrefix("c:\\program files\\x\\y", oldPrefixes, newPrefixes, 2)));
    EXPECT_EQ("E:\\store", Take(File_MapPathPrefix("C:\\DATA", oldPrefixes, newPrefixes, 2)));
    EXPECT_EQ("<null>", Take(File_MapPathPrefix("C:\\database", oldPrefixes, newPrefixes, 2)))
        << "a prefix must end at a separator";
    EXPECT_EQ("<null>", Take(File_MapPathPrefix("C:\\dat", oldPrefixes, newPrefixes, 2)));
}

TEST(FilePath, PrependsAndRemovesOneEarlierOccurrence)
{
    EXPECT_EQ("b;a;c", Take(File_PrependToPath("a;b;c", "b")));
    EXPECT_EQ("b;a", Take(File_PrependToPath("a;b", "b")));
    EXPECT_EQ("b;a;c;b", Take(File_PrependToPath("a;b;c;b", "b")));
    EXPECT_EQ("b;a;bb", Take(File_PrependToPath("a;bb", "b")));
}

TEST(FilePath, ReplacesAndRemovesExtensions)
{
    EXPECT_EQ("C:\\x\\log.bak", Take(File_ReplaceExtension("C:\\x\\log.txt", ".bak", 1, ".txt")));
    EXPECT_EQ("C:\\x\\log.txt.bak", Take(File_ReplaceExtension("C:\\x\\log.txt", ".bak", 1, ".log")));
    EXPECT_EQ("C:\\x\\log.bak", Take(File_ReplaceExtension("C:\\x\\log.txt", ".bak", 2, ".log", ".txt")));
    EXPECT_EQ("C:\\x\\log.bak", Take(File_ReplaceExtension("C:\\x\\log.txt", ".bak", 0)));
    EXPECT_EQ("log.bak", Take(File_ReplaceExtension("log", ".bak", 0)));

    EXPECT_EQ("C:\\a.b\\file", Take(File_RemoveExtension("C:\\a.b\\file")))
        << "a dot in a folder name is no extension";
    EXPECT_EQ("C:\\a.b\\file", Take(File_RemoveExtension("C:\\a.b\\file.txt")));
    EXPECT_EQ("archive.tar", Take(File_RemoveExtension("archive.tar.gz")));
}
