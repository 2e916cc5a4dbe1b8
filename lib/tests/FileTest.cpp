/*
 * Tests the Windows file layer. It covers the mapping from Win32 error codes to errno values and
 * the retry helpers for deletion, directory creation and attribute queries. It also covers the
 * helpers for directories, permissions, renames, times, paths and volumes. Each FileTest case
 * works in its own directory under the temp path, named after the process and the test, which
 * TearDown empties and removes. Log and warning lines written by the library are caught so the
 * tests can assert on their text.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "HostHookCatcher.h"
#include "lib/file/file.h"

namespace {

std::string Take(char* text)
{
    std::string s = text != nullptr ? text : "<none>";
    std::free(text);
    return s;
}

class FileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char base[MAX_PATH];
        GetTempPathA(MAX_PATH, base);
        // The test name keeps each case's directory distinct within one process; the ASSERT stops
        // the test when the directory could not be made.
        m_dir = std::string(base) + "filetest-" + std::to_string(GetCurrentProcessId()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_TRUE(CreateDirectoryA(m_dir.c_str(), nullptr));
    }
    void TearDown() override
    {
        std::string from = m_dir + '\0' + '\0';
        WIN32_FIND_DATAA data;
        // Removes only the direct entries; RemoveDirectoryA fails on a directory that still has
        // files, so a test must empty any subdirectory it leaves behind.
        HANDLE find = FindFirstFileA((m_dir + "\\*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::string p = m_dir + "\\" + data.cFileName;
                // Clears the read-only flag first, since a file left at mode 0444 could not
                // otherwise be deleted.
                SetFileAttributesA(p.c_str(), FILE_ATTRIBUTE_NORMAL);
                if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    RemoveDirectoryA(p.c_str());
                } else {
                    DeleteFileA(p.c_str());
                }
            } while (FindNextFileA(find, &data));
            FindClose(find);
        }
        RemoveDirectoryA(m_dir.c_str());
    }
    // Creates or overwrites the named file with the given content and closes the handle before
    // returning, so later calls can open, rename or delete it.
    std::string Make(const std::string& name, const std::string& content = "data")
    {
        const std::string path = m_dir + "\\" + name;
        HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        EXPECT_NE(INVALID_HANDLE_VALUE, h);
        DWORD written;
        WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
        CloseHandle(h);
        return path;
    }
    std::string m_dir;
    HostHookCatcher m_catcher;
};

// Shorthand for the assertions below that match part of a logged line rather than the whole of it.
bool Logged(const std::string& part)
{
    return HostHookCatcher::Logged(part);
}

}  // namespace

TEST(FileErrors, MapsWindowsErrors)
{
    // Catches logs so that the unmapped-code case below can be checked as the only message.
    HostHookCatcher catcher;
    const struct { DWORD win; int c; } cases[] = {
        {0, 0}, {ERROR_FILE_NOT_FOUND, ENOENT}, {ERROR_DELETE_PENDING, ENOENT},
        {ERROR_SHARING_VIOLATION, EACCES}, {ERROR_CANNOT_MAKE, EACCES},
        {ERROR_INVALID_HANDLE, EBADF}, {ERROR_OUTOFMEMORY, ENOMEM}, {ERROR_PATH_BUSY, EBUSY},
        {ERROR_WRITE_PROTECT, EROFS}, {ERROR_GEN_FAILURE, EIO}, {ERROR_NOT_SUPPORTED, 40},
        {ERROR_ALREADY_EXISTS, EEXIST}, {ERROR_DISK_FULL, ENOSPC}, {ERROR_DIR_NOT_EMPTY, 41},
        {ERROR_FILENAME_EXCED_RANGE, 38}, {ERROR_DIRECTORY, ENOTDIR},
        {ERROR_INVALID_ADDRESS, EFAULT}, {ERROR_BAD_ARGUMENTS, EINVAL},
        {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    };
    // Each call must leave the thread's last error set to the Windows code passed in, not the
    // 12345 planted before it.
    for (const auto& c : cases) {
        SetLastError(12345);
        EXPECT_EQ(c.c, FileMapErrorToErrno("f", c.win)) << c.win;
        EXPECT_EQ(c.win, GetLastError());
    }
    // Known codes, including 0 mapping to 0, are mapped without logging.
    EXPECT_TRUE(HostHookCatcher::Logs().empty());
    // A code missing from the table falls back to EIO and logs one line naming the caller and the
    // code.
    EXPECT_EQ(EIO, FileMapErrorToErrno("someFunction", 999));
    ASSERT_EQ(1u, HostHookCatcher::Logs().size());
    EXPECT_EQ("FILE: someFunction unmapped error code 999\n", HostHookCatcher::Logs()[0]);
    EXPECT_EQ(999u, GetLastError());
}

TEST(FileErrors, SleeperStaysInItsRange)
{
    // With equal bounds the result is exactly that value; otherwise the draws lie in the half-open
    // range [min, max), so bounds 1 and 4 give 1, 2 or 3.
    EXPECT_EQ(3u, FileSleeper(3, 3));
    for (int i = 0; i < 20; i++) {
        const uint32_t slept = FileSleeper(1, 4);
        EXPECT_GE(slept, 1u);
        EXPECT_LT(slept, 4u);
    }
}

TEST_F(FileTest, RetriesOnlyTransientErrors)
{
    const std::string path = Make("held");
    HANDLE holder = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, holder);
    // The holder shares only read access, so deletion keeps failing with EACCES until the 300 ms
    // budget is spent; the 290 ms check allows for tick granularity, and expiry logs the last
    // Windows error.
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(EACCES, FileDeletionRetry(path.c_str(), false, 300));
    EXPECT_GE(GetTickCount64() - start, 290u);
    EXPECT_TRUE(Logged("FILE: FileDeletionRetry: retry time expired; last error 32"));
    CloseHandle(holder);

    HostHookCatcher::Logs().clear();
    EXPECT_EQ(ENOENT, FileDeletionRetry((m_dir + "\\missing").c_str(), false, 60000));
    EXPECT_TRUE(HostHookCatcher::Logs().empty());  // not retried: no expiry
    // Once the holder is closed, a zero budget still lets the deletion go through; a null path
    // yields EFAULT.
    EXPECT_EQ(0, FileDeletionRetry(path.c_str(), false, 0));
    EXPECT_EQ(EFAULT, FileDeletionRetry(nullptr, false, 0));
}

TEST_F(FileTest, DirectoriesAndAttributes)
{
    const std::string sub = m_dir + "\\sub";
    // A second create of an existing directory returns EEXIST; File_EnsureDirectory accepts it,
    // while File_CreateDirectory reports false.
    EXPECT_EQ(0, FileCreateDirectoryRetry(sub.c_str(), 0777, 0));
    EXPECT_EQ(EEXIST, FileCreateDirectoryRetry(sub.c_str(), 0777, 0));
    EXPECT_TRUE(File_EnsureDirectory(sub.c_str()));
    EXPECT_FALSE(File_CreateDirectory(sub.c_str()));
    // A 300-character component exceeds the path limit; the errno comes from the mapping table,
    // and the Win32 code stays as the last error.
    std::string tooLong = m_dir + "\\" + std::string(300, 'x');
    EXPECT_EQ(38, FileCreateDirectoryRetry(tooLong.c_str(), 0777, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE), GetLastError());

    FileData data{};
    // For the directory, type and mode come back as directory and 0777; for the 0444 file they are
    // regular and 0444, with the 5 bytes written and a FILETIME-scale modification time.
    ASSERT_EQ(0, FileAttributesRetry(sub.c_str(), 0, &data));
    EXPECT_EQ(FILE_TYPE_DIRECTORY, data.fileType);
    EXPECT_EQ(0777, data.fileMode);
    const std::string file = Make("ro", "12345");
    ASSERT_TRUE(File_SetFilePermissions(file.c_str(), 0444));
    ASSERT_EQ(0, FileAttributesRetry(file.c_str(), 0, &data));
    EXPECT_EQ(FILE_TYPE_REGULAR, data.fileType);
    EXPECT_EQ(0444, data.fileMode);
    EXPECT_EQ(5u, data.fileSize);
    EXPECT_GT(data.fileModificationTime, 116444736000000000ull);
    int mode = 0;
    ASSERT_TRUE(File_GetFilePermissions(file.c_str(), &mode));
    // Masking with 0666 compares only the read and write bits of the reported mode.
    EXPECT_EQ(0444, mode & 0666);
    EXPECT_EQ(-1, File_Unlink(file.c_str()));  // read-only
    // Deletion of the read-only file fails, so write permission is restored before it succeeds.
    ASSERT_TRUE(File_SetFilePermissions(file.c_str(), 0644));
    EXPECT_EQ(0, File_Unlink(file.c_str()));
    // File_UnlinkIfExists treats an already-missing file as success.
    EXPECT_EQ(0, File_UnlinkIfExists(file.c_str()));
    // A null FileData pointer is accepted when only the error is wanted.
    EXPECT_EQ(ENOENT, FileAttributesRetry(file.c_str(), 0, nullptr));

    EXPECT_TRUE(File_IsDirectory(sub.c_str()));
    EXPECT_FALSE(File_IsFile(sub.c_str()));
    EXPECT_TRUE(File_IsEmptyDirectory(sub.c_str()));
    EXPECT_TRUE(File_Exists(sub.c_str()));
    // With a null output list, File_ListDirectory only counts entries: 0 for the empty directory
    // and -1 when the directory does not exist.
    EXPECT_EQ(0, File_ListDirectory(sub.c_str(), nullptr));
    EXPECT_EQ(-1, File_ListDirectory((m_dir + "\\none").c_str(), nullptr));

    Make("sub\\a");
    Make("sub\\b");
    char** ids = nullptr;
    // The returned array is null-terminated, and each name and the array itself must be freed; the
    // order of names is not fixed, hence the sort.
    ASSERT_EQ(2, File_ListDirectory(sub.c_str(), &ids));
    std::vector<std::string> names = {Take(ids[0]), Take(ids[1])};
    EXPECT_EQ(nullptr, ids[2]);
    std::free(ids);
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), names);
    EXPECT_FALSE(File_IsEmptyDirectory(sub.c_str()));
    // File_DeleteEmptyDirectory refuses a directory with files and succeeds once both are
    // unlinked.
    EXPECT_FALSE(File_DeleteEmptyDirectory(sub.c_str()));
    File_Unlink((sub + "\\a").c_str());
    File_Unlink((sub + "\\b").c_str());
    EXPECT_TRUE(File_DeleteEmptyDirectory(sub.c_str()));
    EXPECT_FALSE(File_Exists(sub.c_str()));
}

TEST_F(FileTest, RenamesAndReplaces)
{
    const std::string a = Make("a", "first");
    const std::string b = Make("b", "second");
    // The rename replaces the existing target, so b now holds the 5 bytes of "first"; renaming the
    // vanished source then gives ENOENT.
    EXPECT_EQ(0, File_Rename(a.c_str(), b.c_str()));  // replaces
    EXPECT_FALSE(File_Exists(a.c_str()));
    EXPECT_EQ(5, File_GetSizeByFind(b.c_str()));
    EXPECT_EQ(ENOENT, File_Rename(a.c_str(), b.c_str()));

    const std::string c = Make("c", "third!");
    // File_Replace moves c's six bytes over b and removes c; a null argument fails with
    // ERROR_INVALID_PARAMETER as the last error.
    EXPECT_TRUE(File_Replace(b.c_str(), c.c_str()));
    EXPECT_EQ(6, File_GetSizeByFind(b.c_str()));
    EXPECT_FALSE(File_Exists(c.c_str()));
    EXPECT_FALSE(File_Replace(nullptr, c.c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    // File_GetSizeByFind returns -1 for a missing file.
    EXPECT_EQ(-1, File_GetSizeByFind(c.c_str()));
}

TEST_F(FileTest, TimesAndIdentity)
{
    const std::string file = Make("t");
    int64_t created, accessed, written, changed;
    ASSERT_TRUE(File_GetTimes(file.c_str(), &created, &accessed, &written, &changed));
    // The change time is not available here and comes back as -1.
    EXPECT_EQ(-1, changed);
    const int64_t past = 130000000000000000LL;  // 2012
    // Sets only the access time; the written time is compared afterwards against the value read
    // before.
    ASSERT_TRUE(File_SetTimes(file.c_str(), 0, past, 0, 0));
    int64_t c2, a2, w2, x2;
    ASSERT_TRUE(File_GetTimes(file.c_str(), &c2, &a2, &w2, &x2));
    EXPECT_EQ(past, a2);
    EXPECT_EQ(written, w2);  // 0 leaves it alone
    ASSERT_TRUE(File_SetTimes(m_dir.c_str(), 0, 0, past, 0));  // directories too
    EXPECT_FALSE(File_GetTimes((m_dir + "\\none").c_str(), &c2, &a2, &w2, &x2));
    EXPECT_TRUE(Logged("FILE: File_GetTimes: could not open \""));

    // File identity ignores case: the path with its last letter upper-cased is the same file,
    // another file or the directory is not, and "\\." resolves to the directory itself.
    EXPECT_TRUE(File_IsSameFile(file.c_str(), file.c_str()));
    std::string other = file;
    other.replace(other.size() - 1, 1, "T");
    EXPECT_TRUE(File_IsSameFile(file.c_str(), other.c_str()));
    const std::string second = Make("u");
    EXPECT_FALSE(File_IsSameFile(file.c_str(), second.c_str()));
    EXPECT_FALSE(File_IsSameFile(file.c_str(), m_dir.c_str()));
    EXPECT_TRUE(File_IsSameFile(m_dir.c_str(), (m_dir + "\\.").c_str()));
}

TEST_F(FileTest, PathsAndVolumes)
{
    // A path is full when it starts with a backslash or with a drive and a backslash; the
    // drive-relative "c:x" is not.
    EXPECT_TRUE(File_IsFullPath("\\x"));
    EXPECT_TRUE(File_IsFullPath("c:\\x"));
    EXPECT_FALSE(File_IsFullPath("c:x"));
    EXPECT_FALSE(File_IsFullPath("x"));
    // Drive numbers count from A as 1, so c is 3 and Z is 26; an empty or null path gives 0 and a
    // UNC path gives -1.
    EXPECT_EQ(0, FileDriveNumber(""));
    EXPECT_EQ(0, FileDriveNumber(nullptr));
    EXPECT_EQ(3, FileDriveNumber("c:\\"));
    EXPECT_EQ(26, FileDriveNumber("Z:"));
    EXPECT_EQ(-1, FileDriveNumber("\\\\srv"));

    char cwd[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, cwd);
    // A null path resolves to the current directory, and relative names are joined to it.
    EXPECT_EQ(cwd, Take(File_FullPath(nullptr)));
    EXPECT_EQ(std::string(cwd) + "\\rel", Take(File_FullPath("rel")));
    EXPECT_EQ(cwd, Take(File_Cwd(nullptr)));
    EXPECT_EQ(cwd, Take(File_Cwd("\\\\srv\\x")));  // not a drive: the process's directory
    // The fallback for a non-drive path is also reported as a warning.
    EXPECT_FALSE(HostHookCatcher::Warnings().empty());

    const std::string volume = Take(File_GetVolumePath(m_dir.c_str()));
    // The volume path is the drive root of the test directory, such as "C:\\" for a temp path on
    // drive C.
    EXPECT_EQ(std::string(1, m_dir[0]) + ":\\", volume);
    EXPECT_GT(File_GetCapacity(m_dir.c_str()), 0);
    EXPECT_GE(File_GetFreeBytes(m_dir.c_str()), 0);
    EXPECT_NE("<none>", Take(File_GetVolumeId(m_dir.c_str())));
    // A path on an absent drive reports -1 capacity; the ACL query on it returns false and logs
    // the failed volume lookup.
    EXPECT_EQ(-1, File_GetCapacity("Q:\\nothing\\here"));
    File_DoesVolumeSupportAcls(m_dir.c_str());  // whatever Wine reports, it answers
    EXPECT_FALSE(File_DoesVolumeSupportAcls("Q:\\x"));
    EXPECT_TRUE(Logged("FILE: File_DoesVolumeSupportAcls: GetVolumeInformation failed: "));

    // UNC server paths are remote, while device-namespace paths and local directories are not; NUL
    // counts as a character device.
    EXPECT_TRUE(File_IsRemote("\\\\server\\share\\file"));
    EXPECT_FALSE(File_IsRemote("\\\\.\\PhysicalDrive0"));
    EXPECT_FALSE(File_IsRemote(m_dir.c_str()));
    EXPECT_FALSE(File_IsCharDevice(m_dir.c_str()));
    EXPECT_TRUE(File_IsCharDevice("NUL"));
    EXPECT_TRUE(FileIsWritableDir(m_dir.c_str()));
    EXPECT_FALSE(FileIsWritableDir((m_dir + "\\none").c_str()));
    EXPECT_FALSE(File_SupportsMandatoryLock(m_dir.c_str()));
}

TEST(FileVolumes, SizeSupportByFileSystem)
{
    const uint32_t full = FILE_CASE_SENSITIVE_SEARCH | FILE_NAMED_STREAMS | FILE_PERSISTENT_ACLS;
    // FAT, whose name is matched case-insensitively, allows up to 0xFFFFFFFF bytes, exFAT allows
    // 2^40, and NTFS allows 0xFFFFFFF0000 but not one byte more. Over UNC, 0x80000000 bytes needs
    // the full flags, and ext4 stays below 0x80000000 even with them.
    const struct { const char* fs; uint32_t flags; bool unc; uint64_t size; bool ok; } cases[] = {
        {"FAT32", 0, false, 0xFFFFFFFFull, true},
        {"fat", 0, false, 0x100000000ull, false},
        {"exFAT", 0, false, 1ull << 40, true},
        {"NTFS", full, false, 0xFFFFFFF0000ull, true},
        {"ntfs", 0, false, 0xFFFFFFF0001ull, false},
        {"NTFS", 0, true, 0x80000000ull, false},
        {"NTFS", full, true, 0x80000000ull, true},
        {"ext4", full, false, 0x7FFFFFFFull, true},
        {"ext4", full, false, 0x80000000ull, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.ok, FileSupportsSizeOn(c.fs, c.flags, c.unc, c.size)) << c.fs << " " << c.size;
    }
    // When the volume cannot be queried, File_SupportsFileSize keeps to the same limit just below
    // 0x80000000.
    EXPECT_FALSE(File_SupportsFileSize("Q:\\nothing", 0x80000000ull));
    EXPECT_TRUE(File_SupportsFileSize("Q:\\nothing", 0x7FFFFFFFull));
}
