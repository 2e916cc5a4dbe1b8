/*
 * Exercises the Path helpers against the real file system: joining and splitting strings, finding
 * directories and shell folders, and checking, creating, listing and deleting folders, making temp
 * files and locating binaries. Most tests work inside a TempDir, so each runs in its own fresh
 * folder. WriteFile makes a file there, and ShellFolder asks the shell for a known folder to
 * compare with. Failures are checked by status code and, where the status carries one, by OS
 * error. Many tests preset the output argument to show that a failing call leaves it unchanged.
 */
#include "common/Path.h"

#include "common/Module.h"
#include "common/base/UniqueResource.h"
#include "common/testing/StatusText.h"
#include "common/testing/TempDir.h"

#include <gtest/gtest.h>

#include <shlobj.h>

namespace {

using qzdcom::Path;
using qzdcom::UniqueHandle;
using qzdcom::testing::TempDir;

// Creates or truncates the file and writes the text into it; the handle closes when file leaves
// scope, before the caller looks at the file. A failed ASSERT here returns only from this helper,
// so the calling test goes on.
void WriteFile(const std::wstring& path, const char* text = "x")
{
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(file.valid());
    // The global qualifier on the next line reaches the system WriteFile, which this helper's own
    // name would otherwise hide.
    DWORD written = 0;
    ::WriteFile(file.get(), text, static_cast<DWORD>(strlen(text)), &written, nullptr);
}

std::wstring ShellFolder(int id)
{
    // The buffer starts zeroed, so if the shell writes nothing the function returns an empty
    // string.
    wchar_t buffer[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, id, nullptr, SHGFP_TYPE_CURRENT, buffer);
    return buffer;
}

// Join turns forward slashes into backslashes and folds the separators at the seam into one, e.g.
// "C:\a\" + "\b" gives "C:\a\b"; an empty side yields the other side unchanged, and two empties
// give empty.
TEST(Path, JoinsWithOneBackslash)
{
    struct Case {
        const wchar_t* first;
        const wchar_t* second;
        const wchar_t* joined;
    };
    const Case kCases[] = {
        {L"C:\\a\\", L"\\b", L"C:\\a\\b"},
        {L"C:/a", L"b/c", L"C:\\a\\b\\c"},
        {L"C:\\a", L"b", L"C:\\a\\b"},
        {L"C:\\a\\", L"b", L"C:\\a\\b"},
        {L"", L"b", L"b"},
        {L"a", L"", L"a"},
        {L"", L"", L""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.first << L" + " << c.second);
        EXPECT_EQ(c.joined, Path::Join(c.first, c.second));
    }
    // Join also takes three parts; the slashes around "/b/" merge into the separators next to
    // them.
    EXPECT_EQ(L"C:\\a\\b\\c", Path::Join(L"C:\\a", L"/b/", L"c"));
}

TEST(Path, SplitsIntoNonEmptyComponents)
{
    // Split breaks on either slash kind and drops empty pieces, so the leading double backslash of
    // a UNC path and the doubled and trailing separators yield no components, and "\\" alone gives
    // none.
    EXPECT_EQ((std::vector<std::wstring>{L"server", L"share", L"x"}), Path::Split(L"\\\\server\\share\\\\x\\"));
    EXPECT_EQ((std::vector<std::wstring>{L"C:", L"a", L"b.txt"}), Path::Split(L"C:/a\\b.txt"));
    EXPECT_TRUE(Path::Split(L"\\\\").empty());
    // GetFileName ignores a trailing backslash and returns the last component, so "C:\a\" gives
    // "a".
    EXPECT_EQ(L"b.txt", Path::GetFileName(L"C:\\a/b.txt"));
    EXPECT_EQ(L"a", Path::GetFileName(L"C:\\a\\"));
    EXPECT_EQ(L"", Path::GetFileName(L""));
}

// GetDirectory keeps everything up to and including the last backslash; a bare file name has no
// directory, and so does a path whose folder part runs 300 characters, beyond MAX_PATH.
TEST(Path, DirectoryKeepsItsTrailingBackslash)
{
    struct Case {
        std::wstring path;
        const wchar_t* directory;
    };
    const Case kCases[] = {
        {L"C:\\dir\\file.txt", L"C:\\dir\\"},
        {L"C:\\file.txt", L"C:\\"},
        {L"\\\\server\\share\\f", L"\\\\server\\share\\"},
        {L"file.txt", L""},
        {L"C:\\" + std::wstring(300, L'd') + L"\\f", L""},
    };
    for (const auto& c : kCases) {
        // Only the first 30 characters go to the trace, so the long case does not flood the
        // output.
        SCOPED_TRACE(testing::Message() << c.path.substr(0, 30));
        EXPECT_EQ(c.directory, Path::GetDirectory(c.path));
    }
}

// GetFolder accepts only its listed folder ids: 3 and -1 both give SC_PATH_SYSTEM_FOLDER_ERROR and
// leave the preset path. With true as the second argument the product subfolder is appended, as
// the local app data and desktop results show; common app data with false is the bare shell
// folder.
TEST(Path, KnownFolders)
{
    std::wstring path = L"preset";
    EXPECT_EQ(SC_PATH_SYSTEM_FOLDER_ERROR, Path::GetFolder(3, false, &path).code);
    EXPECT_EQ(SC_PATH_SYSTEM_FOLDER_ERROR, Path::GetFolder(-1, true, &path).code);
    EXPECT_EQ(L"preset", path);

    ASSERT_TRUE(Path::GetFolder(Path::FOLDER_LOCAL_APP_DATA, true, &path).IsSuccess());
    EXPECT_EQ(ShellFolder(CSIDL_LOCAL_APPDATA) + L"\\Dariri\\Dovuzor Desktop", path);
    ASSERT_TRUE(Path::GetFolder(Path::FOLDER_COMMON_APP_DATA, false, &path).IsSuccess());
    EXPECT_EQ(ShellFolder(CSIDL_COMMON_APPDATA), path);
    // Nothing makes product folders on the desktop, so their absence shows GetFolder made none.
    ASSERT_TRUE(Path::GetFolder(Path::FOLDER_DESKTOP, true, &path).IsSuccess());
    EXPECT_EQ(ShellFolder(CSIDL_DESKTOPDIRECTORY) + L"\\Dariri\\Dovuzor Desktop", path);
    EXPECT_TRUE(Path::Exists(ShellFolder(CSIDL_DESKTOPDIRECTORY)));
    EXPECT_FALSE(Path::Exists(ShellFolder(CSIDL_DESKTOPDIRECTORY) + L"\\Dariri"));
}

// CheckIsDirectory tells three cases apart by code: a folder succeeds, a file gives
// SC_PATH_IS_NOT_A_DIRECTORY and nothing gives SC_PATH_DOES_NOT_EXIST, while Exists is true for
// files as well.
TEST(Path, TellsFilesFromFolders)
{
    TempDir dir;
    WriteFile(dir / L"file.txt");
    EXPECT_TRUE(Path::CheckIsDirectory(dir.path()).IsSuccess());
    EXPECT_EQ(SC_PATH_IS_NOT_A_DIRECTORY, Path::CheckIsDirectory(dir / L"file.txt").code);
    EXPECT_EQ(SC_PATH_DOES_NOT_EXIST, Path::CheckIsDirectory(dir / L"missing").code);
    EXPECT_TRUE(Path::Exists(dir / L"file.txt"));
    EXPECT_FALSE(Path::Exists(dir / L"missing"));

    // The running test program serves as a known executable. IsExecutable is false for a text file
    // and for a missing file even with an .exe name, so the extension alone does not decide.
    std::wstring program;
    ASSERT_TRUE(Path::GetModulePath(nullptr, &program).IsSuccess());
    EXPECT_EQ(L"common_tests.exe", Path::GetFileName(program));
    EXPECT_TRUE(Path::IsExecutable(program));
    EXPECT_FALSE(Path::IsExecutable(dir / L"file.txt"));
    EXPECT_FALSE(Path::IsExecutable(dir / L"missing.exe"));
}

// CreateDirectoryTree makes every missing level in one call and succeeds again on a tree that
// already exists. A file at the target gives SC_PATH_IS_NOT_A_DIRECTORY; for a path under a file,
// only the failure is checked.
TEST(Path, CreatesDirectoryTrees)
{
    TempDir dir;
    EXPECT_TRUE(Path::CreateDirectoryTree(dir / L"a\\b\\c").IsSuccess());
    EXPECT_TRUE(Path::CheckIsDirectory(dir / L"a\\b\\c").IsSuccess());
    EXPECT_TRUE(Path::CreateDirectoryTree(dir / L"a\\b").IsSuccess());
    WriteFile(dir / L"file");
    EXPECT_EQ(SC_PATH_IS_NOT_A_DIRECTORY, Path::CreateDirectoryTree(dir / L"file").code);
    const Status under = Path::CreateDirectoryTree(dir / L"file\\sub");
    EXPECT_FALSE(under.IsSuccess());
}

// Without recursion, a folder with content gives SC_DIRECTORY_NOT_EMPTY and stays, and a missing
// folder gives SC_DIRECTORY_DELETE_ERROR with the OS error kept. Recursive delete removes the
// whole tree, and a second recursive delete of the same path fails because it is gone.
TEST(Path, DeletesOnlyEmptyFoldersUnlessRecursive)
{
    TempDir dir;
    ASSERT_TRUE(Path::CreateDirectoryTree(dir / L"full\\inner").IsSuccess());
    WriteFile(dir / L"full\\inner\\f.txt");
    EXPECT_EQ(SC_DIRECTORY_NOT_EMPTY, Path::DeleteDirectory(dir / L"full", false).code);
    EXPECT_TRUE(Path::Exists(dir / L"full\\inner\\f.txt"));
    const Status missing = Path::DeleteDirectory(dir / L"missing", false);
    EXPECT_EQ(SC_DIRECTORY_DELETE_ERROR, missing.code);
    EXPECT_NE(0u, missing.osError);

    EXPECT_TRUE(Path::DeleteDirectory(dir / L"full", true).IsSuccess());
    EXPECT_FALSE(Path::Exists(dir / L"full"));
    EXPECT_EQ(SC_DIRECTORY_DELETE_ERROR, Path::DeleteDirectory(dir / L"full", true).code);

    ASSERT_TRUE(Path::CreateDirectoryTree(dir / L"empty").IsSuccess());
    EXPECT_TRUE(Path::DeleteDirectory(dir / L"empty", false).IsSuccess());
    EXPECT_FALSE(Path::Exists(dir / L"empty"));
}

// A cut or wildcard path can name more than was meant: such paths are refused.
TEST(Path, RecursiveDeleteRefusesPathsThatCouldNameMore)
{
    TempDir dir;
    const std::wstring victim = dir / L"victim";
    ASSERT_TRUE(Path::CreateDirectoryTree(victim).IsSuccess());
    WriteFile(victim + L"\\keep.txt");
    // Wildcards would match keep.txt, and 300 backslashes or a 300-character name push the path
    // past MAX_PATH. keep.txt is checked after every case, so any case that deletes it shows at
    // once.
    const std::wstring kCases[] = {
        victim + L"\\*",
        victim + L"\\k??p.txt",
        victim + std::wstring(300, L'\\'),
        victim + L"\\" + std::wstring(300, L'x'),
        L"",
    };
    for (const auto& path : kCases) {
        SCOPED_TRACE(testing::Message() << path.substr(0, 80));
        EXPECT_EQ(SC_DIRECTORY_DELETE_ERROR, Path::DeleteDirectory(path, true).code);
        EXPECT_TRUE(Path::Exists(victim + L"\\keep.txt"));
    }
}

// Two calls in one folder give different, existing files whose names start with QVX and sit
// directly in that folder. A missing folder gives SC_FILE_TEMP_FILE_ERROR with an OS error and
// leaves the output path as it was.
TEST(Path, CreatesUniqueTempFiles)
{
    TempDir dir;
    std::wstring first;
    std::wstring second;
    ASSERT_TRUE(Path::CreateTempFile(dir.path(), &first).IsSuccess());
    ASSERT_TRUE(Path::CreateTempFile(dir.path(), &second).IsSuccess());
    EXPECT_NE(first, second);
    EXPECT_TRUE(Path::Exists(first));
    EXPECT_EQ(0u, Path::GetFileName(first).find(L"QVX"));
    // GetDirectory keeps the trailing backslash, hence the one appended here.
    EXPECT_EQ(dir.path() + L"\\", Path::GetDirectory(first));

    std::wstring path = L"preset";
    const Status status = Path::CreateTempFile(dir / L"missing", &path);
    EXPECT_EQ(SC_FILE_TEMP_FILE_ERROR, status.code);
    EXPECT_NE(0u, status.osError);
    EXPECT_EQ(L"preset", path);
}

// Each failure's text names the folder or file it is about.
TEST(Path, StatusTextsNameThePath)
{
    TempDir dir;
    WriteFile(dir / L"file.txt");
    ASSERT_TRUE(Path::CreateDirectoryTree(dir / L"full").IsSuccess());
    WriteFile(dir / L"full\\f.txt");
    const std::wstring missing = dir / L"missing";
    std::wstring tempFile;
    std::vector<std::wstring> names;
    struct Case {
        const char* label;
        Status status;
        StatusCode code;
        std::wstring path;
    };
    // Every status is made while the table is built, so all calls run in row order before any
    // check; NamesWithoutBlanks then looks in each status's text for the path given in the same
    // row.
    const Case kCases[] = {
        {"not there", Path::CheckIsDirectory(missing), SC_PATH_DOES_NOT_EXIST, missing},
        {"a file, not a folder", Path::CheckIsDirectory(dir / L"file.txt"), SC_PATH_IS_NOT_A_DIRECTORY,
            dir / L"file.txt"},
        {"a file in the way", Path::CreateDirectoryTree(dir / L"file.txt"), SC_PATH_IS_NOT_A_DIRECTORY,
            dir / L"file.txt"},
        {"not empty", Path::DeleteDirectory(dir / L"full", false), SC_DIRECTORY_NOT_EMPTY, dir / L"full"},
        {"delete what is not there", Path::DeleteDirectory(missing, false), SC_DIRECTORY_DELETE_ERROR, missing},
        {"delete a tree that is not there", Path::DeleteDirectory(missing, true), SC_DIRECTORY_DELETE_ERROR, missing},
        {"temporary file", Path::CreateTempFile(missing, &tempFile), SC_FILE_TEMP_FILE_ERROR, missing},
        {"listing", Path::ListDirectory(missing, L"*", false, &names), SC_DIRECTORY_LIST_ERROR, missing},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.code, c.status.code);
        EXPECT_TRUE(qzdcom::testing::NamesWithoutBlanks(c.status, {c.path}));
    }
}

// The working folder is moved to a second temp folder holding 0.log, so a listing that read the
// working folder instead of the given one would show it. Only matching files come back, not the
// c.log folder; with true as the third argument the names come back as a.log then b.log, though
// b.log was written first.
TEST(Path, ListsMatchingFilesOfTheGivenFolderOnly)
{
    TempDir dir;
    TempDir elsewhere;
    WriteFile(dir / L"b.log");
    WriteFile(dir / L"a.log");
    WriteFile(dir / L"a.txt");
    ASSERT_TRUE(Path::CreateDirectoryTree(dir / L"c.log").IsSuccess());
    WriteFile(elsewhere / L"0.log");
    wchar_t saved[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, saved);
    ASSERT_TRUE(SetCurrentDirectoryW(elsewhere.path().c_str()));

    std::vector<std::wstring> names = {L"stale"};
    // The stale entry is gone afterwards, so the vector is replaced rather than appended to.
    EXPECT_TRUE(Path::ListDirectory(dir.path(), L"*.log", true, &names).IsSuccess());
    EXPECT_EQ((std::vector<std::wstring>{L"a.log", L"b.log"}), names);
    // A pattern that matches nothing still succeeds and empties the list.
    EXPECT_TRUE(Path::ListDirectory(dir.path(), L"*.none", true, &names).IsSuccess());
    EXPECT_TRUE(names.empty());
    SetCurrentDirectoryW(saved);

    names = {L"stale"};
    // A missing folder gives SC_DIRECTORY_LIST_ERROR with ERROR_PATH_NOT_FOUND and leaves the list
    // as it was.
    const Status missing = Path::ListDirectory(dir / L"missing", L"*.log", true, &names);
    EXPECT_EQ(SC_DIRECTORY_LIST_ERROR, missing.code);
    EXPECT_EQ(static_cast<uint32_t>(ERROR_PATH_NOT_FOUND), missing.osError);
    EXPECT_EQ(std::vector<std::wstring>{L"stale"}, names);
}

// IsFileInUse is false for a missing file and for one no one holds. It is true only while this
// test keeps a handle opened with no sharing, and false again once the handle closes at the end of
// the block.
TEST(Path, FileIsInUseWhileHeldWithoutSharing)
{
    TempDir dir;
    const std::wstring path = dir / L"held.bin";
    WriteFile(path);
    EXPECT_FALSE(Path::IsFileInUse(dir / L"missing.bin"));
    EXPECT_FALSE(Path::IsFileInUse(path));
    {
        UniqueHandle held(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held.valid());
        EXPECT_TRUE(Path::IsFileInUse(path));
    }
    EXPECT_FALSE(Path::IsFileInUse(path));
}

// With no config, the binary is found beside the running program. With the install folder set in
// an in-memory config, a file written only to that folder is found there. A name found in neither
// place gives SC_ERROR and leaves the output unchanged.
TEST(Path, FindsBinariesBesideTheProgramThenInInstallDir)
{
    std::wstring found = L"preset";
    ASSERT_TRUE(Path::GetPathToBinary(nullptr, nullptr, L"exitprobe.exe", &found).IsSuccess());
    EXPECT_EQ(qzdcom::ModuleFolder(nullptr) + L"\\exitprobe.exe", found);

    TempDir installDir;
    WriteFile(installDir / L"deroraruz.exe");
    const auto config = qzdcom::Config::CreateInMemory();
    config->SetString(qzdcom::CONFIG_INSTALL_DIR, installDir.path());
    ASSERT_TRUE(Path::GetPathToBinary(config, qzdcom::CurrentModule(), L"deroraruz.exe", &found).IsSuccess());
    EXPECT_EQ(installDir / L"deroraruz.exe", found);

    found = L"preset";
    EXPECT_EQ(SC_ERROR, Path::GetPathToBinary(config, nullptr, L"absent.exe", &found).code);
    EXPECT_EQ(L"preset", found);
}

// FirstUsableFolder skips the empty candidate and the one under a file, returns the first it can
// make and creates it; when none works it returns empty.
TEST(Path, ChoosesTheFirstUsableFolder)
{
    TempDir dir;
    WriteFile(dir / L"file");
    const std::wstring blocked = dir / L"file\\sub";
    EXPECT_EQ(dir / L"new", Path::FirstUsableFolder(L"", blocked, dir / L"new"));
    EXPECT_TRUE(Path::CheckIsDirectory(dir / L"new").IsSuccess());
    EXPECT_EQ(L"", Path::FirstUsableFolder(L"", blocked, L""));

    const auto config = qzdcom::Config::CreateInMemory();
    config->SetString(qzdcom::CONFIG_PACKAGE_CACHE_DIR, dir / L"cache");
    EXPECT_EQ(dir / L"cache",
        Path::GetConfiguredFolder(config, qzdcom::CONFIG_PACKAGE_CACHE_DIR, false, true, L"varide"));

    // A fresh GUID subfolder keeps this run apart from others sharing common app data. A file
    // blocks the configured folder, so GetConfiguredFolder falls back to the product folder under
    // common app data plus the subfolder, and creates it.
    const std::wstring subfolder = L"test-" + qzdcom::CreateGuidString(false);
    config->SetString(qzdcom::CONFIG_PACKAGE_CACHE_DIR, blocked);
    const std::wstring fallback = Path::GetConfiguredFolder(config, qzdcom::CONFIG_PACKAGE_CACHE_DIR, true, true,
        subfolder);
    EXPECT_EQ(ShellFolder(CSIDL_COMMON_APPDATA) + L"\\Dariri\\Dovuzor Desktop\\" + subfolder, fallback);
    EXPECT_TRUE(Path::CheckIsDirectory(fallback).IsSuccess());
    // Only the created leaf folder is removed; the product folders above it stay.
    RemoveDirectoryW(fallback.c_str());
}

} // namespace
