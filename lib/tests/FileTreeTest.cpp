/*
 * Tests the tree helpers: recursive creation and deletion, tree sizes, links met during deletion,
 * search-path lookup, log rotation and temporary names. Each case runs in a fresh directory named
 * after the process, the test and the tick count, and TearDown removes it with
 * File_DeleteDirectoryTree itself. Write and Read set up and check file contents by name relative
 * to that directory, and Read returns "<missing>" for a file it cannot open.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <io.h>
#include <string>
#include <vector>

#include "common/testing/FileLinkSupport.h"
#include "FileLockTestSupport.h"
#include "HostHookCatcher.h"
#include "lib/file/file.h"
#include "lib/file/fileTree.h"

namespace {

std::string Take(char* text)
{
    std::string s = text != nullptr ? text : "<none>";
    std::free(text);
    return s;
}

class FileTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        char base[MAX_PATH];
        GetTempPathA(MAX_PATH, base);
        // The tick count makes the name fresh even when an earlier run's directory survived a
        // failed teardown.
        m_dir = std::string(base) + "filetree-" + std::to_string(GetCurrentProcessId()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                std::to_string(GetTickCount64());
        ASSERT_TRUE(CreateDirectoryA(m_dir.c_str(), nullptr));
    }
    void TearDown() override { File_DeleteDirectoryTree(m_dir.c_str()); }
    std::string Write(const std::string& name, const std::string& content)
    {
        const std::string path = m_dir + "\\" + name;
        // Binary mode writes the content byte for byte, so the sizes asserted later match the
        // string lengths.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::string Read(const std::string& name)
    {
        std::ifstream in(m_dir + "\\" + name, std::ios::binary);
        if (!in) {
            return "<missing>";
        }
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string m_dir;
    HostHookCatcher m_catcher;
};

}  // namespace

TEST_F(FileTree, CreatesAndDeletesTrees)
{
    // The path mixes forward and back slashes, and several levels under the test directory do not
    // exist yet.
    const std::string deep = m_dir + "\\a\\b/c\\d";
    ASSERT_TRUE(File_CreateDirectoryHierarchy(deep.c_str()));
    EXPECT_TRUE(File_IsDirectory(deep.c_str()));
    EXPECT_TRUE(File_CreateDirectoryHierarchy(deep.c_str()));  // already there
    // An empty path and a bare drive both succeed, while a level that is a file blocks creation
    // below it.
    EXPECT_TRUE(File_CreateDirectoryHierarchy(""));
    EXPECT_TRUE(File_CreateDirectoryHierarchy("C:"));
    Write("a\\file", "x");
    EXPECT_FALSE(File_CreateDirectoryHierarchy((m_dir + "\\a\\file\\sub").c_str()));

    Write("a\\b\\one", "12345");
    Write("a\\b\\c\\two", "123");
    const std::string ro = Write("a\\b\\c\\d\\readonly", "1234567");
    ASSERT_TRUE(File_SetFilePermissions(ro.c_str(), 0444));
    // File_GetSizeEx sums every file below the directory, the read-only one included: 1 + 5 + 3 +
    // 7 = 16 bytes; one file gives its own size and a missing path gives -1.
    EXPECT_EQ(1 + 5 + 3 + 7, File_GetSizeEx((m_dir + "\\a").c_str()));
    EXPECT_EQ(5, File_GetSizeEx((m_dir + "\\a\\b\\one").c_str()));
    EXPECT_EQ(-1, File_GetSizeEx((m_dir + "\\none").c_str()));

    // Deletion succeeds although the deepest file is read-only, and deleting the absent tree again
    // also returns true.
    EXPECT_TRUE(File_DeleteDirectoryTree((m_dir + "\\a").c_str()));
    EXPECT_FALSE(File_Exists((m_dir + "\\a").c_str()));
    EXPECT_TRUE(File_DeleteDirectoryTree((m_dir + "\\a").c_str()));  // missing: already deleted
}

// A link inside the tree, or the tree itself being a link, goes as a link:
// what it leads to keeps every file. Windows removes the junction itself;
// Wine cannot remove a link to a folder, and there the link is all that
// may stay of the tree.
TEST_F(FileTree, DeletingATreeLeavesWhatItsLinksLeadTo)
{
    ASSERT_TRUE(File_CreateDirectoryHierarchy((m_dir + "\\outside\\inner").c_str()));
    Write("outside\\precious", "keep me");
    Write("outside\\inner\\deep", "and me");
    ASSERT_TRUE(File_CreateDirectoryHierarchy((m_dir + "\\tree\\sub").c_str()));
    Write("tree\\sub\\file", "x");
    const std::string link = m_dir + "\\tree\\link";
    ASSERT_TRUE(filelinktest::MakeDirectoryLink(link, m_dir + "\\outside"));
    ASSERT_TRUE(File_IsLink(link.c_str()));
    EXPECT_FALSE(File_IsLink((m_dir + "\\outside").c_str()));
    EXPECT_FALSE(File_IsLink((m_dir + "\\tree\\sub\\file").c_str()));

    const std::string topLink = m_dir + "\\toplink";
    ASSERT_TRUE(filelinktest::MakeDirectoryLink(topLink, m_dir + "\\outside"));
    // Whether the top link itself goes depends on the platform, so the result only has to agree
    // with what remains.
    const bool topGone = File_DeleteDirectoryTree(topLink.c_str());
    EXPECT_EQ(topGone, !File_Exists(topLink.c_str()));

    const bool gone = File_DeleteDirectoryTree((m_dir + "\\tree").c_str());
    EXPECT_EQ("keep me", Read("outside\\precious"));
    EXPECT_EQ("and me", Read("outside\\inner\\deep"));
    if (gone) {
        EXPECT_FALSE(File_Exists((m_dir + "\\tree").c_str()));
    } else {
        // When the tree is not fully deleted, the link must be its only entry; it is removed here
        // before TearDown deletes the test directory.
        EXPECT_EQ(std::vector<std::string>{"link"}, filelocktest::List(m_dir + "\\tree"));
        filelinktest::RemoveDirectoryLink(link);
    }
    if (!topGone)
        filelinktest::RemoveDirectoryLink(topLink);
}

TEST_F(FileTree, FindsFilesAlongASearchPath)
{
    ASSERT_TRUE(File_CreateDirectoryHierarchy((m_dir + "\\bin").c_str()));
    ASSERT_TRUE(File_CreateDirectoryHierarchy((m_dir + "\\abs").c_str()));
    Write("bin\\tool.exe", "");
    Write("abs\\other.exe", "");
    Write("here.txt", "");
    char* result = nullptr;
    // With no search list the name is looked up in the given directory; list entries are tried in
    // order, relative ones taken from that directory, so "nowhere" is skipped and bin matches.
    ASSERT_TRUE(File_FindFileInSearchPath("here.txt", nullptr, m_dir.c_str(), &result));
    EXPECT_EQ(m_dir + "\\here.txt", Take(result));
    ASSERT_TRUE(File_FindFileInSearchPath("tool.exe", "nowhere;bin", m_dir.c_str(), &result));
    EXPECT_EQ(m_dir + "\\bin\\tool.exe", Take(result));
    const std::string list = "x;" + m_dir + "\\abs;.";
    // A name with a directory part is found by its last component in the absolute entry, so
    // sub\\other.exe resolves to abs\\other.exe.
    ASSERT_TRUE(File_FindFileInSearchPath("sub\\other.exe", list.c_str(), m_dir.c_str(), &result));
    EXPECT_EQ(m_dir + "\\abs\\other.exe", Take(result));
    EXPECT_FALSE(File_FindFileInSearchPath("missing.exe", list.c_str(), m_dir.c_str(), &result));
    // On failure the result pointer is set to null.
    EXPECT_EQ(nullptr, result);
}

TEST_F(FileTree, RotatesByRenaming)
{
    const std::string log = Write("log.txt", "current");
    Write("log-0.txt", "zero");
    Write("log-1.txt", "one");
    Write("log-2.txt", "two");
    char* newName = nullptr;
    // With n = 3, each numbered backup moves up one slot, so log-2 is overwritten by log-1; the
    // current file becomes log-0, and that path is returned.
    File_Rotate(log.c_str(), 3, false, &newName);
    EXPECT_EQ(m_dir + "\\log-0.txt", Take(newName));
    EXPECT_EQ("<missing>", Read("log.txt"));
    EXPECT_EQ("current", Read("log-0.txt"));
    EXPECT_EQ("zero", Read("log-1.txt"));
    EXPECT_EQ("one", Read("log-2.txt"));
    EXPECT_TRUE(HostHookCatcher::Logs().empty());

    // Gaps are fine; with n = 0 the file is deleted.
    Write("log.txt", "again");
    File_Rotate(log.c_str(), 0, false, nullptr);
    // With n = 0 nothing is renamed, so log-0 keeps its earlier content.
    EXPECT_EQ("<missing>", Read("log.txt"));
    EXPECT_EQ("current", Read("log-0.txt"));
}

TEST_F(FileTree, RotatesByRenumbering)
{
    const std::string log = Write("log.txt", "current");
    Write("log-3.txt", "three");
    Write("log-7.txt", "seven");
    Write("log-x.txt", "not numbered");
    Write("log-9.txt.bak", "not matching");
    char* newName = nullptr;
    // The new file gets one past the highest number found (7, so log-8), and only n = 2 numbered
    // files stay, so log-3 is deleted. Names without digits between the stem and the exact
    // extension are left alone, and the path is joined with a forward slash.
    File_Rotate(log.c_str(), 2, true, &newName);
    EXPECT_EQ(m_dir + "/log-8.txt", Take(newName));
    EXPECT_EQ("current", Read("log-8.txt"));
    EXPECT_EQ("<missing>", Read("log-3.txt"));
    EXPECT_EQ("seven", Read("log-7.txt"));
    EXPECT_EQ("not numbered", Read("log-x.txt"));
    EXPECT_EQ("not matching", Read("log-9.txt.bak"));

    const std::string fresh = Write("new.log", "x");
    // With no numbered files yet, numbering starts at 1.
    File_Rotate(fresh.c_str(), 5, true, &newName);
    EXPECT_EQ(m_dir + "/new-1.log", Take(newName));
}

TEST_F(FileTree, MakesTemporaryNames)
{
    char* path = nullptr;
    const int fd = File_MakeTempEx(m_dir.c_str(), "tmp", &path);
    ASSERT_GE(fd, 0);
    _close(fd);
    const std::string file = Take(path);
    ASSERT_EQ(0u, file.rfind(m_dir + "\\tmp", 0));
    // The name is the prefix followed by a number; size + 4 skips the backslash and "tmp", and
    // file numbers come out odd.
    const unsigned long number = std::stoul(file.substr(m_dir.size() + 4));
    EXPECT_EQ(1u, number % 2);  // files are odd

    // Builds a malloc'd name "d" plus the number for each candidate, hence size + 2 when parsing;
    // directory numbers come out even.
    auto dirName = [](uint32_t num, void*) {
        char* s = static_cast<char*>(std::malloc(32));
        std::snprintf(s, 32, "d%u", num);
        return s;
    };
    ASSERT_EQ(0, File_MakeTempEx2(m_dir.c_str(), false, dirName, nullptr, &path));
    const std::string dir = Take(path);
    EXPECT_TRUE(File_IsDirectory(dir.c_str()));
    EXPECT_EQ(0u, std::stoul(dir.substr(m_dir.size() + 2)) % 2);  // directories are even

    errno = 0;
    // A null directory fails with errno EFAULT, and a missing directory fails and logs the failed
    // creation.
    EXPECT_EQ(-1, File_MakeTempEx2(nullptr, true, dirName, nullptr, &path));
    EXPECT_EQ(EFAULT, errno);
    EXPECT_EQ(-1, File_MakeTempEx((m_dir + "\\missing").c_str(), "t", &path));
    EXPECT_NE(std::string::npos, HostHookCatcher::Logs().back().find("FILE: Failed to create temporary file"));

    EXPECT_GT(File_GetModTime(file.c_str()), 0);
    EXPECT_NE("<none>", Take(File_GetModTimeString(file.c_str())));
    // File_GetModTime returns -1 for a missing file.
    EXPECT_EQ(-1, File_GetModTime((m_dir + "\\none").c_str()));
}
