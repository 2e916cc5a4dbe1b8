/*
 * Exercises the Windows file I/O layer through gtest cases, each working in its own scratch folder
 * from the FileIOTest fixture. Most cases open a FileIODescriptor with FileIO_Open, transfer or
 * query through it, and close it. They check that a close or a failed open leaves the descriptor
 * in the state AllZero tests for. Results are checked as FileIOResult codes together with
 * GetLastError, messages caught by the fixture's HostHookCatcher, and file contents read back with
 * the support helpers. Some cases use a second thread, a pipe or a lock-holding helper to produce
 * sharing violations, short transfers and held locks.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "FileLockTestSupport.h"
#include "HostHookCatcher.h"
#include "lib/file/fileIO.h"
#include "lib/file/fileLock.h"

using filelocktest::Exists;
using filelocktest::List;
using filelocktest::LockHolder;
using filelocktest::ReadAll;
using filelocktest::ScratchFolder;
using filelocktest::WriteAll;

namespace {

// Forwards to HostHookCatcher::Reported; the tests pass the message text they expect to have been
// reported.
bool Logged(const std::string& part)
{
    return HostHookCatcher::Reported(part);
}

// True when the four fields are null or zero; the tests expect this after FileIO_Close,
// FileIO_CloseAndUnlink, a consumed atomic temp file and every FileIO_Open that fails.
bool AllZero(const FileIODescriptor& fd)
{
    return fd.win32 == nullptr && fd.flags == 0 && fd.fileName == nullptr && fd.lockToken == nullptr;
}

// Gives each test a scratch folder named fileiotest and a catcher for reported messages; Path
// joins a bare name onto that folder.
class FileIOTest : public ::testing::Test {
protected:
    FileIOTest() : m_folder("fileiotest") {}

    std::string Path(const std::string& name) const { return m_folder / name; }

    ScratchFolder m_folder;
    HostHookCatcher m_catcher;
};

}  // namespace

TEST_F(FileIOTest, OpenMapsOutcomes)
{
    WriteAll(Path("present"), "x");
    struct Case {
        const char* name;
        uint32_t access;
        FileIOOpenAction action;
        FileIOResult result;
    };
    // The cases run in order and share files. The CREATE_NEW on present relies on the WriteAll
    // above, and made must not exist yet. The OPEN_TRUNCATE case comes last so the size check
    // after the loop sees its effect. nofolder\missing fails with NOT_FOUND even under
    // OPEN_OR_CREATE because its parent folder does not exist.
    const Case kCases[] = {
        {"present", FILEIO_ACCESS_READ, FILEIO_OPEN_EXISTING, FILEIO_SUCCESS},
        {"present", FILEIO_ACCESS_WRITE, FILEIO_CREATE_NEW, FILEIO_EXISTS},
        {"missing", FILEIO_ACCESS_READ, FILEIO_OPEN_EXISTING, FILEIO_NOT_FOUND},
        {"nofolder\\missing", FILEIO_ACCESS_WRITE, FILEIO_OPEN_OR_CREATE, FILEIO_NOT_FOUND},
        {"made", FILEIO_ACCESS_WRITE, FILEIO_CREATE_NEW, FILEIO_SUCCESS},
        {"present", FILEIO_ACCESS_WRITE, FILEIO_OPEN_TRUNCATE, FILEIO_SUCCESS},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        FileIODescriptor fd;
        EXPECT_EQ(c.result, FileIO_Open(&fd, Path(c.name).c_str(), c.access, c.action));
        // Only successful opens are inspected and closed; the stored name and flags must equal the
        // request, and FileIO_Close returns false on success.
        if (c.result == FILEIO_SUCCESS) {
            EXPECT_TRUE(FileIO_IsValid(&fd));
            EXPECT_EQ(Path(c.name), FileIO_GetFileName(&fd));
            EXPECT_EQ(c.access, FileIO_GetFlags(&fd));
            EXPECT_FALSE(FileIO_Close(&fd));
        }
        EXPECT_TRUE(AllZero(fd));
    }
    EXPECT_EQ(0u, ReadAll(Path("present")).size());  // truncated by the last case

    FileIODescriptor fd;
    // A null name is rejected as FILEIO_ERROR, with ERROR_INVALID_ADDRESS left as the last error.
    EXPECT_EQ(FILEIO_ERROR, FileIO_Open(&fd, nullptr, FILEIO_ACCESS_READ, FILEIO_OPEN_EXISTING));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_ADDRESS), GetLastError());
}

TEST_F(FileIOTest, LongPathsNeedThePrefix)
{
    // The extra one is the separator Path inserts, so the names below give totals of 259 and 260
    // characters. For example, a 40-character folder gets a 218-character name, and 40 + 1 + 218 =
    // 259. The bound keeps both names non-empty.
    const size_t folderLength = m_folder.path().size() + 1;
    ASSERT_LT(folderLength, 200u);
    const std::string fits = Path(std::string(259 - folderLength, 'a'));
    const std::string tooLong = Path(std::string(260 - folderLength, 'b'));
    ASSERT_EQ(259u, fits.size());

    FileIODescriptor fd;
    ASSERT_EQ(FILEIO_SUCCESS, FileIO_Open(&fd, fits.c_str(), FILEIO_ACCESS_WRITE, FILEIO_CREATE_NEW));
    FileIO_Close(&fd);
    // At 260 characters the path no longer fits MAX_PATH, which counts the terminator, so the open
    // fails up front with NAME_TOO_LONG and ERROR_INVALID_PARAMETER.
    EXPECT_EQ(FILEIO_NAME_TOO_LONG, FileIO_Open(&fd, tooLong.c_str(), FILEIO_ACCESS_WRITE, FILEIO_CREATE_NEW));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    EXPECT_TRUE(AllZero(fd));
    const std::string prefixed = "\\\\?\\" + tooLong;
    ASSERT_EQ(FILEIO_SUCCESS, FileIO_Open(&fd, prefixed.c_str(), FILEIO_ACCESS_WRITE, FILEIO_CREATE_NEW));
    FileIO_Close(&fd);
}

TEST_F(FileIOTest, ExclusiveOpenWaitsOutASharingViolation)
{
    const std::string path = Path("busy");
    WriteAll(path, "x");
    // Share mode 0 makes every other open of the file fail with ERROR_SHARING_VIOLATION until this
    // handle is closed.
    HANDLE holder = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, holder);

    // Without exclusive or locked access there is one attempt only.
    FileIODescriptor fd;
    EXPECT_EQ(FILEIO_CANCELLED, FileIO_Open(&fd, path.c_str(), FILEIO_ACCESS_READ, FILEIO_OPEN_EXISTING));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
    EXPECT_TRUE(Logged("FileIOCreateRetry: CreateFileW() returned ERROR_SHARING_VIOLATION, failing with FILEIO_CANCELLED"));

    // An exclusive open keeps trying and gets the file once the holder lets go.
    std::thread releaser([&] {
        Sleep(400);
        CloseHandle(holder);
    });
    const FileIOResult result =
        FileIO_Open(&fd, path.c_str(), FILEIO_ACCESS_READ | FILEIO_EXCLUSIVE_READ, FILEIO_OPEN_EXISTING);
    // Joined before the ASSERT, because leaving the test through a failed ASSERT with a joinable
    // std::thread would call std::terminate.
    releaser.join();
    ASSERT_EQ(FILEIO_SUCCESS, result);
    FileIO_Close(&fd);
}

TEST_F(FileIOTest, ExclusiveOpenGivesUpAfterItsBudget)
{
    const std::string path = Path("busy");
    WriteAll(path, "x");
    HANDLE holder = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, holder);
    // Taken just before the open so the elapsed time covers the whole retry loop.
    const ULONGLONG start = GetTickCount64();
    FileIODescriptor fd;
    EXPECT_EQ(FILEIO_CANCELLED,
        FileIO_Open(&fd, path.c_str(), FILEIO_ACCESS_READ | FILEIO_EXCLUSIVE_WRITE, FILEIO_OPEN_EXISTING));
    // It did retry: the 2 s budget was slept, not a single attempt made.
    EXPECT_GE(GetTickCount64() - start, 1900u);
    // The retried failure still leaves the descriptor zeroed; the holder is closed afterwards
    // since EXPECT failures do not leave the test.
    EXPECT_TRUE(AllZero(fd));
    CloseHandle(holder);
}

TEST_F(FileIOTest, ReadsAndWritesWholeRequests)
{
    FileIODescriptor fd;
    ASSERT_EQ(FILEIO_SUCCESS, FileIO_Open(&fd, Path("data").c_str(), FILEIO_ACCESS_READ | FILEIO_ACCESS_WRITE,
                                  FILEIO_CREATE_NEW));
    const std::string sixty(60, 'q');
    uint64_t actual = 0;
    EXPECT_EQ(FILEIO_SUCCESS, FileIO_Write(&fd, sixty.data(), sixty.size(), &actual));
    EXPECT_EQ(60u, actual);
    EXPECT_EQ(60, FileIO_GetSize(&fd));
    EXPECT_EQ(0, FileIO_Seek(&fd, 0, FILEIO_SEEK_BEGIN));

    char buffer[100] = {};
    // Asking for 100 bytes of a 60-byte file gives FILEIO_EOF rather than success, with the 60
    // bytes it got counted in actual.
    EXPECT_EQ(FILEIO_EOF, FileIO_Read(&fd, buffer, sizeof buffer, &actual));
    EXPECT_EQ(60u, actual);
    EXPECT_EQ(sixty, std::string(buffer, 60));

    EXPECT_EQ(10, FileIO_Seek(&fd, 10, FILEIO_SEEK_BEGIN));
    EXPECT_EQ(15, FileIO_Seek(&fd, 5, FILEIO_SEEK_CURRENT));
    // Each seek returns the new absolute position; from the end that is 60 - 2 = 58.
    EXPECT_EQ(58, FileIO_Seek(&fd, -2, FILEIO_SEEK_END));
    EXPECT_FALSE(FileIO_Close(&fd));
}

TEST_F(FileIOTest, VectoredTransfersCountAcrossEntries)
{
    FileIODescriptor fd;
    ASSERT_EQ(FILEIO_SUCCESS, FileIO_Open(&fd, Path("vec").c_str(), FILEIO_ACCESS_READ | FILEIO_ACCESS_WRITE,
                                  FILEIO_CREATE_NEW));
    char a[] = "abc";
    char b[] = "defgh";
    FileIOVector out[] = {{a, 3}, {b, 5}};
    uint64_t actual = 0;
    // The total argument, 3 + 5 = 8, matches the sum of the entry sizes.
    EXPECT_EQ(FILEIO_SUCCESS, FileIO_Writev(&fd, out, 2, 8, &actual));
    EXPECT_EQ(8u, actual);
    // Read by path while fd is still open, so the write must already be visible in the file.
    EXPECT_EQ("abcdefgh", ReadAll(Path("vec")));

    FileIO_Seek(&fd, 0, FILEIO_SEEK_BEGIN);
    char x[4] = {};
    char y[10] = {};
    FileIOVector in[] = {{x, 4}, {y, 10}};
    // The entries hold 4 + 10 = 14 bytes but the file has 8, so x gets abcd, y gets efgh and the
    // shortfall is reported as FILEIO_EOF.
    EXPECT_EQ(FILEIO_EOF, FileIO_Readv(&fd, in, 2, 14, &actual));
    EXPECT_EQ(8u, actual);  // the first entry whole, then the partial second one
    EXPECT_EQ("abcd", std::string(x, 4));
    EXPECT_EQ("efgh", std::string(y, 4));
    FileIO_Close(&fd);
}

TEST_F(FileIOTest, PositionalTransfersReportTheEnd)
{
    FileIODescriptor fd;
    ASSERT_EQ(FILEIO_SUCCESS, FileIO_Open(&fd, Path("pos").c_str(), FILEIO_ACCESS_READ | FILEIO_ACCESS_WRITE,
                                  FILEIO_CREATE_NEW));
    EXPECT_EQ(FILEIO_SUCCESS, FileIO_Pwrite(&fd, "0123456789", 10, 0));
    // Overwrites offsets 4 and 5, leaving 0123AB6789; six bytes from offset 2 are then 23AB67.
    EXPECT_EQ(FILEIO_SUCCESS, FileIO_Pwrite(&fd, "AB", 2, 4));
    char buffer[10] = {};
    EXPECT_EQ(FILEIO_SUCCESS, FileIO_Pread(&fd, buffer, 6, 2));
    EXPECT_EQ("23AB67", std::string(buffer, 6));

    // Reading past the end is no success: it says so, with the count.
    char tail[8] = {};
    FileIOVector entries[] = {{tail, 8}};
    uint64_t actual = 0;
    // From offset 6 only 4 of the 8 requested bytes remain, offsets 6 to 9.
    EXPECT_EQ(FILEIO_EOF, FileIO_PreadvActual(&fd, entries, 1, 6, 8, &actual));
    EXPECT_EQ(4u, actual);
    EXPECT_EQ("6789", std::string(tail, 4));
    // Offset 10 equals the size, so even a single byte lies past the end.
    EXPECT_EQ(FILEIO_EOF, FileIO_Pread(&fd, buffer, 1, 10));
    FileIO_Close(&fd);
}

// A pipe hands data over in pieces, as a network file can: the short pieces
// are carried on, and a writer that goes away is an error with the count.
TEST_F(FileIOTest, ShortTransfersAreRepeatedNotReportedAsSuccess)
{
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    // Wraps the pipe's read end for FileIO calls; the handle is closed with CloseHandle at the
    // end, not FileIO_Close.
    FileIODescriptor reader = FileIO_FromHandle(readEnd, GENERIC_READ, 0);
    std::thread writer([&] {
        DWORD written = 0;
        WriteFile(writeEnd, "0123456789", 10, &written, nullptr);
        Sleep(200);
        WriteFile(writeEnd, "abcdefghij", 10, &written, nullptr);
        Sleep(200);
        WriteFile(writeEnd, "xyz", 3, &written, nullptr);
        Sleep(200);
        CloseHandle(writeEnd);
    });
    char buffer[20] = {};
    uint64_t actual = 0;
    // The 15 bytes arrive as the first 10-byte write plus 5 bytes of the second, which comes 200
    // ms later, so the read has to continue after the first short piece.
    EXPECT_EQ(FILEIO_SUCCESS, FileIO_Read(&reader, buffer, 15, &actual));
    EXPECT_EQ(15u, actual);
    char more[10] = {};
    FileIOVector entries[] = {{more, 10}};
    // The remaining fghij and xyz make 8 bytes, and then the writer closes its end. The 10-byte
    // request therefore ends as FILEIO_ERROR with actual 8.
    EXPECT_EQ(FILEIO_ERROR, FileIO_PreadvActual(&reader, entries, 1, 0, 10, &actual));
    writer.join();
    EXPECT_EQ(8u, actual);
    EXPECT_EQ("fghijxyz", std::string(more, 8));
    CloseHandle(readEnd);
}

TEST_F(FileIOTest, TruncateKeepsThePosition)
{
    WriteAll(Path("t"), "0123456789");
    FileIODescriptor fd;
    ASSERT_EQ(FILEIO_SUCCESS, FileIO_Open(&fd, Path("t").c_str(), FILEIO_ACCESS_READ | FILEIO_ACCESS_WRITE,
                                  FILEIO_OPEN_EXISTING));
    FileIO_Seek(&fd, 7, FILEIO_SEEK_BEGIN);
    // Truncating below the position leaves the position at 7, beyond the new end at 4.
    EXPECT_TRUE(FileIO_Truncate(&fd, 4));
    EXPECT_EQ(7, FileIO_Seek(&fd, 0, FILEIO_SEEK_CURRENT));
    EXPECT_EQ(4, FileIO_GetSize(&fd));
    // FileIO_Sync reports success as 0.
    EXPECT_EQ(0, FileIO_Sync(&fd));
    FileIO_Close(&fd);
    EXPECT_EQ("0123", ReadAll(Path("t")));
}

TEST_F(FileIOTest, QueriesOfSizeTimeAndAccess)
{
    WriteAll(Path("q"), "12345");
    EXPECT_EQ(5, FileIO_GetSizeByPath(Path("q").c_str()));
    // A missing file gives -1 instead of a size.
    EXPECT_EQ(-1, FileIO_GetSizeByPath(Path("none").c_str()));
    int64_t size = 0;
    // Seeded with -1 so the check below shows that the call stored a value.
    int64_t allocated = -1;
    EXPECT_EQ(FILEIO_SUCCESS, FileIO_GetSizesByPath(Path("q").c_str(), &size, &allocated));
    EXPECT_EQ(5, size);
    EXPECT_GE(allocated, 0);

    FileIODescriptor fd;
    ASSERT_EQ(FILEIO_SUCCESS, FileIO_Open(&fd, Path("q").c_str(), FILEIO_ACCESS_READ | FILEIO_ACCESS_WRITE,
                                  FILEIO_OPEN_EXISTING));
    // 1970-01-01 00:00:10 UTC.
    const ULONGLONG ticks = (11644473600ULL + 10) * 10000000ULL;
    // FILETIME holds the low 32 bits first, then the high 32.
    FILETIME written = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    ASSERT_TRUE(SetFileTime(fd.win32, nullptr, nullptr, &written));
    EXPECT_EQ(10, FileIO_GetModTime(&fd));
    EXPECT_TRUE(FileIO_SupportsFileSize(&fd, 1000));
    uint32_t sector = 0;
    EXPECT_TRUE(FileIO_GetVolumeSectorSize(Path("q").c_str(), &sector));
    EXPECT_GT(sector, 0u);
    FileIO_Close(&fd);

    // With the read-only attribute set, the existence and exec checks pass but the write check
    // fails. The folder itself is not read-only, so its write check passes, and a missing path
    // fails even the existence check.
    SetFileAttributesA(Path("q").c_str(), FILE_ATTRIBUTE_READONLY);
    struct Case {
        std::string path;
        int mode;
        FileIOResult result;
    };
    const Case kCases[] = {
        {Path("q"), FILEIO_ACCESS_EXISTS, FILEIO_SUCCESS},
        {Path("q"), FILEIO_ACCESS_WRITE_CHECK, FILEIO_ERROR},
        {Path("q"), FILEIO_ACCESS_EXEC, FILEIO_SUCCESS},
        {m_folder.path(), FILEIO_ACCESS_WRITE_CHECK, FILEIO_SUCCESS},
        {Path("none"), FILEIO_ACCESS_EXISTS, FILEIO_ERROR},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.mode));
        EXPECT_EQ(c.result, FileIO_Access(c.path.c_str(), c.mode));
    }
    // Clears the attribute again, because Windows will not delete a read-only file.
    SetFileAttributesA(Path("q").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(FileIOTest, FromHandleRebuildsFlags)
{
    struct Case {
        DWORD access;
        DWORD flags;
        uint32_t expected;
    };
    // Each case pins how CreateFile rights and flags map to FILEIO flags. Write-through becomes
    // FILEIO_SYNC_WRITES, no-buffering becomes FILEIO_UNBUFFERED, and the hidden attribute adds
    // nothing.
    const Case kCases[] = {
        {GENERIC_READ, 0, FILEIO_ACCESS_READ},
        {GENERIC_READ | GENERIC_WRITE, FILE_FLAG_WRITE_THROUGH,
            FILEIO_ACCESS_READ | FILEIO_ACCESS_WRITE | FILEIO_SYNC_WRITES},
        {GENERIC_WRITE, FILE_FLAG_DELETE_ON_CLOSE, FILEIO_ACCESS_WRITE},
        {0, FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_NO_BUFFERING,
            FILEIO_DELETE_ON_CLOSE | FILEIO_UNBUFFERED},
    };
    for (const auto& c : kCases) {
        const FileIODescriptor fd = FileIO_FromHandle(reinterpret_cast<HANDLE>(0x40), c.access, c.flags);
        EXPECT_EQ(c.expected, fd.flags);
        // A bare handle brings no name or lock, so both fields stay null.
        EXPECT_EQ(nullptr, fd.fileName);
        EXPECT_EQ(nullptr, fd.lockToken);
    }
}

TEST_F(FileIOTest, MessageTexts)
{
    // No-space and quota-exceeded differ only in their key and share the same English text, which
    // the FileIO_MsgErrorText check also shows.
    EXPECT_STREQ("@&!*@*@(msg.fileio.eof)Tried to read beyond the end of the file", FileIO_MsgError(FILEIO_EOF));
    EXPECT_STREQ("@&!*@*@(msg.fileio.noSpc)There is no space left on the device", FileIO_MsgError(FILEIO_NO_SPACE));
    EXPECT_STREQ("@&!*@*@(msg.fileio.dQuot)There is no space left on the device",
        FileIO_MsgError(FILEIO_QUOTA_EXCEEDED));
    EXPECT_STREQ(FileIO_MsgErrorText(FILEIO_NO_SPACE), FileIO_MsgErrorText(FILEIO_QUOTA_EXCEEDED));
    EXPECT_STREQ("Success", FileIO_MsgErrorText(FILEIO_SUCCESS));
    // An unknown code falls back to the unknown-error message and is reported with its value.
    // FILEIO_ERROR_LAST itself panics with a NOT_IMPLEMENTED text naming the source file.
    EXPECT_STREQ("@&!*@*@(msg.fileio.unknown)Unknown error", FileIO_MsgError(static_cast<FileIOResult>(99)));
    EXPECT_TRUE(Logged("FileIO_MsgError: bad code 99"));
    EXPECT_EQ(0u, PanicText([] { FileIO_MsgError(FILEIO_ERROR_LAST); }).find("NOT_IMPLEMENTED lib/file/fileIO.c:"));
}

TEST_F(FileIOTest, HugeRequestsAreProgrammingErrors)
{
    // A 2^31-byte request must panic with text starting NOT_IMPLEMENTED, on both the read and the
    // positional write path; find returning 0 checks that prefix.
    FileIODescriptor fd = FileIO_FromHandle(nullptr, GENERIC_READ, 0);
    char byte;
    EXPECT_EQ(0u, PanicText([&] { FileIO_Read(&fd, &byte, 0x80000000ULL, nullptr); }).find("NOT_IMPLEMENTED"));
    EXPECT_EQ(0u, PanicText([&] { FileIO_Pwrite(&fd, &byte, 0x80000000ULL, 0); }).find("NOT_IMPLEMENTED"));
}

TEST_F(FileIOTest, DescriptorBecomesAStream)
{
    FileIODescriptor fd;
    ASSERT_EQ(FILEIO_SUCCESS, FileIO_Open(&fd, Path("s").c_str(), FILEIO_ACCESS_READ | FILEIO_ACCESS_WRITE,
                                  FILEIO_CREATE_NEW));
    // Writes through the stream reach the same file, so the size seen through fd is 5 once the
    // stream is closed.
    FILE* stream = FileIO_DescriptorToStream(&fd, false);
    ASSERT_NE(nullptr, stream);
    EXPECT_EQ(5u, std::fwrite("hello", 1, 5, stream));
    std::fclose(stream);
    // The descriptor's own handle is untouched by closing the stream.
    EXPECT_EQ(5, FileIO_GetSize(&fd));
    EXPECT_FALSE(FileIO_Close(&fd));
    EXPECT_EQ("hello", ReadAll(Path("s")));
}

TEST_F(FileIOTest, AtomicUpdateReplacesTheFileAndReopensIt)
{
    WriteAll(Path("dict"), "old contents");
    FileIODescriptor current;
    ASSERT_EQ(FILEIO_SUCCESS, FileIO_Open(&current, Path("dict").c_str(),
                                  FILEIO_ACCESS_READ | FILEIO_ACCESS_WRITE, FILEIO_OPEN_EXISTING));
    // A stale file under the temp name, the current name plus ~, is put in place first.
    WriteAll(Path("dict~"), "left over");
    FileIODescriptor temp;
    ASSERT_EQ(FILEIO_SUCCESS, FileIO_AtomicTempFile(&current, &temp));
    EXPECT_EQ(0u, ReadAll(Path("dict~")).size());  // the leftover was replaced
    EXPECT_EQ(FILEIO_SUCCESS, FileIO_Write(&temp, "new", 3, nullptr));

    // On success the temp descriptor is consumed and zeroed and the temp name is gone. Current is
    // left open on the new contents from the start, so an 8-byte read returns the 3 bytes new and
    // FILEIO_EOF.
    EXPECT_TRUE(FileIO_AtomicUpdate(&temp, &current));
    EXPECT_TRUE(AllZero(temp));
    EXPECT_FALSE(Exists(Path("dict~")));
    ASSERT_TRUE(FileIO_IsValid(&current));
    char buffer[8] = {};
    uint64_t actual = 0;
    EXPECT_EQ(FILEIO_EOF, FileIO_Read(&current, buffer, sizeof buffer, &actual));
    EXPECT_EQ("new", std::string(buffer, actual));
    FileIO_Close(&current);
}

TEST_F(FileIOTest, CloseAndUnlinkRemovesTheFile)
{
    FileIODescriptor fd;
    ASSERT_EQ(FILEIO_SUCCESS, FileIO_Open(&fd, Path("gone").c_str(), FILEIO_ACCESS_WRITE, FILEIO_CREATE_NEW));
    // Returns false on success, like FileIO_Close.
    EXPECT_FALSE(FileIO_CloseAndUnlink(&fd));
    EXPECT_FALSE(Exists(Path("gone")));
    EXPECT_TRUE(AllZero(fd));
}

TEST_F(FileIOTest, AdvisoryLockIsHeldWhileTheFileIsOpen)
{
    const std::string path = Path("locked");
    FileIODescriptor fd;
    // FILEIO_LOCK_BEST is resolved to advisory locking, and the stored flags show the resolved bit
    // rather than the request; the lock token stays on the descriptor while it is open.
    ASSERT_EQ(FILEIO_SUCCESS, FileIO_Open(&fd, path.c_str(), FILEIO_ACCESS_WRITE | FILEIO_LOCK_BEST,
                                  FILEIO_CREATE_NEW));
    EXPECT_EQ(static_cast<uint32_t>(FILEIO_ACCESS_WRITE | FILEIO_LOCK_ADVISORY), FileIO_GetFlags(&fd));
    ASSERT_NE(nullptr, fd.lockToken);
    EXPECT_TRUE(FileLock_IsLocked(path.c_str(), nullptr, nullptr));
    EXPECT_FALSE(FileIO_Close(&fd));
    // Closing releases the lock, and its .lck entry disappears with it.
    EXPECT_FALSE(Exists(path + ".lck"));

    // A mandatory lock is never available here.
    EXPECT_EQ(FILEIO_LOCK_FAILED,
        FileIO_Open(&fd, path.c_str(), FILEIO_ACCESS_READ | FILEIO_LOCK_MANDATORY_REQUEST, FILEIO_OPEN_EXISTING));
    EXPECT_TRUE(AllZero(fd));
}

TEST_F(FileIOTest, LockedOpenFailsWhileAnotherProcessHoldsTheLock)
{
    const std::string path = Path("shared-file");
    WriteAll(path, "x");
    // The holder takes the lock on path before this process tries to open it.
    LockHolder holder;
    ASSERT_TRUE(holder.Start("hold", path)) << holder.Error();
    FileIODescriptor fd;
    EXPECT_EQ(FILEIO_LOCK_FAILED,
        FileIO_Open(&fd, path.c_str(), FILEIO_ACCESS_READ | FILEIO_LOCK_ADVISORY, FILEIO_OPEN_EXISTING));
    // The advisory open waits, then fails with a reported timeout naming the path.
    EXPECT_TRUE(Logged("FileIO_Lock on '" + path + "' failed: Lock timed out"));
    EXPECT_TRUE(AllZero(fd));
    EXPECT_EQ(1u, List(path + ".lck").size());  // only the holder's member
    EXPECT_EQ(0u, holder.Release());

    // Once the holder has released, the same locked open succeeds.
    ASSERT_EQ(FILEIO_SUCCESS,
        FileIO_Open(&fd, path.c_str(), FILEIO_ACCESS_READ | FILEIO_LOCK_ADVISORY, FILEIO_OPEN_EXISTING));
    FileIO_Close(&fd);
}
