/*
 * Exercises the directory-based file lock through FileLock_Lock, FileLock_Unlock and
 * FileLock_IsLocked, judging each call by what it leaves in the target's ".lck" directory. The
 * fixture gives every test a fresh scratch folder and a catcher for the lock code's log.
 * PlaceMember stages stale, foreign, malformed or moved entries by hand, and a child holder
 * process or extra threads act as competing lockers. Results are read from the returned token and
 * err, from the log phrases seen through Logged, and from the sorted listing of the lock directory
 * afterwards, which shows whether a locker took its own member back.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "FileLockTestSupport.h"
#include "HostHookCatcher.h"
#include "lib/file/fileLock.h"
#include "lib/misc/msgList.h"

using filelocktest::Exists;
using filelocktest::List;
using filelocktest::LockHolder;
using filelocktest::ReadAll;
using filelocktest::ScratchFolder;
using filelocktest::WriteAll;

namespace {

// Passes the phrase to HostHookCatcher::Reported; tests use it to check that the lock code's log
// mentioned a case, e.g. "invalid file name".
bool Logged(const std::string& part)
{
    return HostHookCatcher::Reported(part);
}

// Cuts text at each single space, so two spaces in a row give an empty field, a trailing space
// adds none, and empty text gives no fields. Example: "M 1-2 3" gives {"M", "1-2", "3"}. Callers
// pass c_str() of a member's bytes so the NUL padding ends the text first.
std::vector<std::string> Split(const std::string& text)
{
    std::vector<std::string> fields;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find(' ', start);
        fields.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return fields;
}

// A member file's 512 bytes: the text, then NULs.
std::string MemberBytes(const std::string& text)
{
    // resize also cuts text longer than 512 bytes, so a member built here is always exactly 512
    // bytes, the size the first test reads back from a real member.
    std::string bytes = text;
    bytes.resize(512, '\0');
    return bytes;
}

class FileLockTest : public ::testing::Test {
protected:
    // ScratchFolder adds the process id and tick count to the tag, so parallel runs do not share a
    // folder.
    FileLockTest() : m_folder("filelocktest") {}

    // Example: <temp>filelocktest-1234-5678\data.bin, whose lock directory LockDir gives as
    // data.bin.lck beside it.
    std::string Target() const { return m_folder / "data.bin"; }
    std::string LockDir() const { return Target() + ".lck"; }

    // The fields this process writes into its members.
    std::vector<std::string> OwnFields()
    {
        int err = -1;
        // An exclusive lock with no wait, taken only to read back the member this process writes;
        // it fails the calling test if anything holds the lock, so call it before placing members.
        FileLockToken* token = FileLock_Lock(Target().c_str(), false, 0, &err, nullptr);
        EXPECT_NE(nullptr, token);
        if (token == nullptr)
            return {};
        // c_str() drops the NUL padding so Split sees only the text fields.
        const std::string text = ReadAll(FileLockTokenMemberPath(token)).c_str();
        FileLock_Unlock(token, &err, nullptr);
        return Split(text);
    }

    void PlaceMember(const std::string& name, const std::string& bytes)
    {
        // CreateDirectoryA fails harmlessly when the directory already exists, so several members
        // can be placed in a row.
        CreateDirectoryA(LockDir().c_str(), nullptr);
        WriteAll(LockDir() + "\\" + name, bytes);
    }

    // Declared before m_catcher, so it is built first and removed last, after the catcher is gone.
    ScratchFolder m_folder;
    HostHookCatcher m_catcher;
};

}  // namespace

TEST_F(FileLockTest, MemberFileAnnouncesTheLockerAndGoesOnUnlock)
{
    int err = -1;
    // err is preset to -1 here and throughout, so a later check for 0 shows that the call wrote
    // it.
    FileLockToken* token = FileLock_Lock(Target().c_str(), false, 0, &err, nullptr);
    ASSERT_NE(nullptr, token);
    EXPECT_EQ(0, err);

    const std::string bytes = ReadAll(FileLockTokenMemberPath(token));
    // A member is a fixed 512-byte file: the text fields first, NULs after.
    ASSERT_EQ(512u, bytes.size());
    const std::vector<std::string> fields = Split(bytes.c_str());
    // Six space-separated fields: machine id, execution id, number, type, creation part and
    // directory checksum.
    ASSERT_EQ(6u, fields.size()) << bytes.c_str();
    // uuid=... or the base64 machine id; either way no '/' that a reader could trip on.
    EXPECT_EQ(std::string::npos, fields[0].find('/'));
    // The execution id reads "<pid>-<creation>(<program>)"; e.g. "1234-5678(lib_tests.exe)" has
    // the creation part "5678", which fields[4] must repeat.
    const std::string pid = std::to_string(GetCurrentProcessId()) + "-";
    EXPECT_EQ(0u, fields[1].find(pid)) << fields[1];
    EXPECT_NE(std::string::npos, fields[1].find("(lib_tests.exe)")) << fields[1];
    // Takes what lies between the "pid-" prefix and '(': in the example above, from offset 5 up to
    // the '(' at 9, giving "5678".
    const std::string creation = fields[1].substr(pid.size(), fields[1].find('(') - pid.size());
    EXPECT_EQ("1", fields[2]);  // the first locker of the directory
    EXPECT_EQ("X", fields[3]);
    EXPECT_EQ(creation, fields[4]);

    // The token's full path, freed with std::free; the checksum covers its lock directory path,
    // not Target() as given.
    char* full = FileLock_TokenPathName(token);
    const std::string lockDir = std::string(full) + ".lck";
    std::free(full);
    // A multiply-by-33 hash starting from 5381 over the lowercased path, each byte sign-extended
    // before it is added and the sum wrapping modulo 2^32. For "ab": 5381*33+97 = 177670, then
    // 177670*33+98 = 5863208. A byte of 0x80 or above adds a value near 2^32, which amounts to a
    // subtraction.
    uint32_t hash = 5381;
    for (char c : lockDir)
        hash = hash * 33 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(std::tolower(static_cast<unsigned char>(c)))));
    EXPECT_EQ("lc=" + std::to_string(hash), fields[5]);

    // The member alone makes the target count as locked; after unlock the last member and its
    // directory are gone and the answer flips.
    EXPECT_TRUE(FileLock_IsLocked(Target().c_str(), &err, nullptr));
    EXPECT_EQ(0, err);
    EXPECT_TRUE(FileLock_Unlock(token, &err, nullptr));
    EXPECT_EQ(0, err);
    EXPECT_FALSE(Exists(LockDir()));
    EXPECT_FALSE(FileLock_IsLocked(Target().c_str(), &err, nullptr));
    EXPECT_EQ(0, err);
}

TEST_F(FileLockTest, SharedLocksCoexistAndAnExclusiveOneTimesOutCleanly)
{
    int err = -1;
    // Two shared locks from one process, both with zero wait, each leave a member of their own.
    FileLockToken* first = FileLock_Lock(Target().c_str(), true, 0, &err, nullptr);
    FileLockToken* second = FileLock_Lock(Target().c_str(), true, 0, &err, nullptr);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    const std::vector<std::string> shared = List(LockDir());
    ASSERT_EQ(2u, shared.size());

    MsgList* msgs = nullptr;
    err = -1;
    // An exclusive lock waiting 500 ms gives up with nullptr. A time-out leaves err at 0 and is
    // told apart by ERROR_LOCK_VIOLATION as the thread's last error and by the message list.
    EXPECT_EQ(nullptr, FileLock_Lock(Target().c_str(), false, 500, &err, &msgs));
    EXPECT_EQ(0, err);
    EXPECT_EQ(static_cast<DWORD>(ERROR_LOCK_VIOLATION), GetLastError());
    ASSERT_NE(nullptr, msgs);
    EXPECT_STREQ("msg.fileLock.win32", MsgList_GetFirstAppendedId(msgs));
    MsgList_Free(msgs);
    EXPECT_TRUE(Logged("due to a local process"));
    // The waiter took its member away again.
    EXPECT_EQ(shared, List(LockDir()));

    // The directory stays while any member remains and goes with the last unlock.
    EXPECT_TRUE(FileLock_Unlock(first, &err, nullptr));
    EXPECT_TRUE(Exists(LockDir()));  // still has the second member
    EXPECT_TRUE(FileLock_Unlock(second, &err, nullptr));
    EXPECT_FALSE(Exists(LockDir()));
}

TEST_F(FileLockTest, HolderInAnotherProcessKeepsOthersOutUntilItLetsGo)
{
    LockHolder holder;
    // Start returns only once the child holds an exclusive lock, so the directory has exactly its
    // one member.
    ASSERT_TRUE(holder.Start("hold", Target())) << holder.Error();
    int err = -1;
    EXPECT_TRUE(FileLock_IsLocked(Target().c_str(), &err, nullptr));
    const std::vector<std::string> held = List(LockDir());
    ASSERT_EQ(1u, held.size());

    // A shared request also fails against an exclusive holder; the 300 ms wait ends with err 0,
    // and the listing shows the waiter's member gone again.
    EXPECT_EQ(nullptr, FileLock_Lock(Target().c_str(), true, 300, &err, nullptr));
    EXPECT_EQ(0, err);
    EXPECT_EQ(held, List(LockDir()));

    // A waiter without a time limit gets the lock once the holder unlocks.
    std::thread releaser([&] {
        // The delay lets the main thread be waiting already when the holder unlocks; Release
        // returns the holder's exit code, expected 0.
        Sleep(300);
        EXPECT_EQ(0u, holder.Release());
    });
    // FILELOCK_WAIT_FOREVER has no time limit, so this returns only after the holder's member has
    // gone; then the listing holds just this locker's member.
    FileLockToken* token = FileLock_Lock(Target().c_str(), false, FILELOCK_WAIT_FOREVER, &err, nullptr);
    // Joined before asserting, so a failing ASSERT cannot leave a joinable std::thread to be
    // destroyed, which would terminate the program.
    releaser.join();
    ASSERT_NE(nullptr, token);
    EXPECT_EQ(1u, List(LockDir()).size());
    EXPECT_TRUE(FileLock_Unlock(token, &err, nullptr));
}

TEST_F(FileLockTest, SharedHolderInAnotherProcessLetsSharedLockersIn)
{
    LockHolder holder;
    ASSERT_TRUE(holder.Start("shared", Target())) << holder.Error();
    int err = -1;
    // A shared lock beside the child's shared lock succeeds, yet an exclusive one still times out
    // with err 0.
    FileLockToken* token = FileLock_Lock(Target().c_str(), true, 0, &err, nullptr);
    ASSERT_NE(nullptr, token);
    EXPECT_EQ(nullptr, FileLock_Lock(Target().c_str(), false, 200, &err, nullptr));
    EXPECT_EQ(0, err);
    EXPECT_TRUE(FileLock_Unlock(token, &err, nullptr));
    // The directory disappears only after both this locker and the child have unlocked.
    EXPECT_EQ(0u, holder.Release());
    EXPECT_FALSE(Exists(LockDir()));
}

// The ended holder's process object stays open here, as it would under a
// debugger or a parent that has not closed its handle: dead all the same.
TEST_F(FileLockTest, DeadHoldersMemberIsClearedByTheNextLocker)
{
    LockHolder holder;
    ASSERT_TRUE(holder.Start("die", Target())) << holder.Error();
    // LockHolder keeps the handle to the ended child open, so the process object still exists
    // though the process is dead.
    ASSERT_NE(nullptr, holder.process());
    int err = -1;
    const std::vector<std::string> stale = List(LockDir());
    ASSERT_EQ(1u, stale.size());
    // IsLocked still answers yes: it goes by the member and does not check whether that member's
    // process lives.
    EXPECT_TRUE(FileLock_IsLocked(Target().c_str(), &err, nullptr));

    // Zero wait still succeeds because the locker judges the member's execution id invalid and
    // deletes the member before deciding.
    FileLockToken* token = FileLock_Lock(Target().c_str(), false, 0, &err, nullptr);
    ASSERT_NE(nullptr, token) << err;
    EXPECT_TRUE(Logged("invalid executionID"));
    EXPECT_FALSE(Exists(LockDir() + "\\" + stale[0]));
    EXPECT_TRUE(FileLock_Unlock(token, &err, nullptr));
    EXPECT_FALSE(Exists(LockDir()));
}

TEST_F(FileLockTest, AnotherMachinesMemberIsWaitedForAndKept)
{
    const std::string other = "uuid=00-11-22-other-machine";
    // A well-formed member whose first field is not this machine's id; its other fields are
    // arbitrary.
    PlaceMember("M00007.lck", MemberBytes(other + " 4242-1(x.exe) 7 X 1 lc=1"));
    int err = -1;
    // The wait times out with err 0 instead of removing the member, and the listing shows the
    // member untouched afterwards.
    EXPECT_EQ(nullptr, FileLock_Lock(Target().c_str(), false, 300, &err, nullptr));
    EXPECT_EQ(0, err);
    EXPECT_TRUE(Logged("due to another machine '" + other + "'"));
    EXPECT_EQ(std::vector<std::string>{"M00007.lck"}, List(LockDir()));
}

TEST_F(FileLockTest, ProblematicMembersAreRemoved)
{
    const std::string machine = "uuid=00-11-22-other-machine";
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Each case breaks one rule of a member: the 512-byte size, the field count, a known type
    // letter, a numeric number field, or extra fields that carry a value. All carry another
    // machine's id, yet unlike the well-formed member above they are deleted.
    const Case kCases[] = {
        {"short file", std::string(100, 'x')},
        {"too few fields", MemberBytes(machine + " 1-1 3")},
        {"bad type", MemberBytes(machine + " 1-1 3 Q 1 lc=1")},
        {"bad number", MemberBytes(machine + " 1-1 three X 1 lc=1")},
        {"extra field without a value", MemberBytes(machine + " 1-1 3 X 1 lc=1 flag")},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // Emptied before each case, so each case's log check starts from no warnings.
        HostHookCatcher::Warnings().clear();
        PlaceMember("M00003.lck", c.bytes);
        int err = -1;
        FileLockToken* token = FileLock_Lock(Target().c_str(), false, 0, &err, nullptr);
        ASSERT_NE(nullptr, token) << err;
        EXPECT_TRUE(Logged("removing problematic lock file"));
        EXPECT_FALSE(Exists(LockDir() + "\\M00003.lck"));
        // With no member left, the unlock removes the directory, and PlaceMember makes it again
        // for the next case.
        FileLock_Unlock(token, &err, nullptr);
    }
}

TEST_F(FileLockTest, OldFormMemberTakesItsPayloadAsCreationTime)
{
    // This process's own machine id is needed so the member is judged as local and its process
    // looked up.
    const std::vector<std::string> own = OwnFields();
    ASSERT_EQ(6u, own.size());
    const std::string machine = own[0];
    // Six fields and an execution id that is a bare process id (one that does not exist).
    PlaceMember("M00003.lck", MemberBytes(machine + " 99999996 3 X 777 lc=1"));
    int err = -1;
    FileLockToken* token = FileLock_Lock(Target().c_str(), false, 0, &err, nullptr);
    ASSERT_NE(nullptr, token) << err;
    // The log shows the fifth field, 777, appended to the bare pid as if it were a creation part:
    // 99999996-777.
    EXPECT_TRUE(Logged("invalid executionID 99999996-777."));
    EXPECT_FALSE(Exists(LockDir() + "\\M00003.lck"));
    FileLock_Unlock(token, &err, nullptr);
}

// A member of this very process whose checksum names another directory was
// copied or moved here with its folder; it holds nothing.
TEST_F(FileLockTest, MovedMemberOfThisProcessIsDiscarded)
{
    const std::vector<std::string> own = OwnFields();
    ASSERT_EQ(6u, own.size());
    // Same machine, execution id and creation part as this process, but the checksum lc=12345 does
    // not match this lock directory.
    PlaceMember("M00004.lck", MemberBytes(own[0] + " " + own[1] + " 4 X " + own[4] + " lc=12345"));
    int err = -1;
    FileLockToken* token = FileLock_Lock(Target().c_str(), false, 0, &err, nullptr);
    ASSERT_NE(nullptr, token) << err;
    EXPECT_TRUE(Logged("lock file has been moved."));
    EXPECT_FALSE(Exists(LockDir() + "\\M00004.lck"));
    FileLock_Unlock(token, &err, nullptr);

    // With this directory's own checksum it is a lock this process holds.
    PlaceMember("M00004.lck", MemberBytes(own[0] + " " + own[1] + " 4 X " + own[4] + " " + own[5]));
    // Now the member matches this process in every field, so it counts as held: the exclusive lock
    // fails with err 0 and the member stays, to go with the scratch folder.
    EXPECT_EQ(nullptr, FileLock_Lock(Target().c_str(), false, 0, &err, nullptr));
    EXPECT_EQ(0, err);
    EXPECT_TRUE(Exists(LockDir() + "\\M00004.lck"));
}

TEST_F(FileLockTest, ForeignNamesInTheLockDirectoryAreDiscarded)
{
    // An entry whose name does not fit the member pattern is deleted before the lock is taken,
    // even a plain text file.
    PlaceMember("notes.txt", "hello");
    int err = -1;
    FileLockToken* token = FileLock_Lock(Target().c_str(), false, 0, &err, nullptr);
    ASSERT_NE(nullptr, token);
    EXPECT_TRUE(Logged("invalid file name"));
    EXPECT_FALSE(Exists(LockDir() + "\\notes.txt"));
    FileLock_Unlock(token, &err, nullptr);
}

// A locker that died while choosing its number leaves an entry directory;
// it is cleared, with its files, once it has stood for about 8 s.
TEST_F(FileLockTest, AbandonedEntryDirectoryIsClearedAfterEightSeconds)
{
    // An E file and a D directory with the same number stand for a locker caught while choosing
    // its number.
    PlaceMember("E00042.lck", "partial");
    ASSERT_TRUE(CreateDirectoryA((LockDir() + "\\D00042.lck").c_str(), nullptr));
    int err = -1;
    // The 30 s budget leaves room for the roughly 8 s before the entry counts as abandoned, so
    // this call blocks about that long.
    FileLockToken* token = FileLock_Lock(Target().c_str(), false, 30000, &err, nullptr);
    ASSERT_NE(nullptr, token) << err;
    EXPECT_TRUE(Logged("discarding D00042.lck data"));
    // Only this locker's member remains: the D directory and its E file were both removed.
    EXPECT_EQ(1u, List(LockDir()).size());
    FileLock_Unlock(token, &err, nullptr);
    EXPECT_FALSE(Exists(LockDir()));
}

// A locker choosing its number holds every other locker back; a caller's
// wait budget holds there as well, also while that entry has not yet gone
// stale (which takes 8 s).
TEST_F(FileLockTest, ALockerChoosingItsNumberCostsNoMoreThanTheBudget)
{
    ASSERT_TRUE(CreateDirectoryA(LockDir().c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((LockDir() + "\\D00042.lck").c_str(), nullptr));
    // Runs once with no wait and once with 600 ms; both must give up with err 0 and
    // ERROR_LOCK_VIOLATION.
    for (uint32_t budget : {0u, 600u}) {
        SCOPED_TRACE(budget);
        int err = -1;
        // GetTickCount64 counts milliseconds, so took compares directly with the budget.
        const ULONGLONG start = GetTickCount64();
        EXPECT_EQ(nullptr, FileLock_Lock(Target().c_str(), false, budget, &err, nullptr));
        const ULONGLONG took = GetTickCount64() - start;
        EXPECT_EQ(0, err) << "a time-out";
        EXPECT_EQ(static_cast<DWORD>(ERROR_LOCK_VIOLATION), GetLastError());
        // Far below the 8 s after which the entry would be cleared.
        EXPECT_LT(took, budget + 4000u);
        // The waiter removed its own member; only the D directory, not yet stale, is left for the
        // second round.
        EXPECT_EQ(std::vector<std::string>{"D00042.lck"}, List(LockDir()));
    }
}

TEST_F(FileLockTest, FailuresLeaveNothingOfTheLockerBehind)
{
    // A regular file where the lock directory belongs: an old-style lock.
    WriteAll(LockDir(), "old");
    int err = -1;
    MsgList* msgs = nullptr;
    // A regular file named like the lock directory makes the lock fail with EBUSY and a message,
    // and the file's content stays as found.
    EXPECT_EQ(nullptr, FileLock_Lock(Target().c_str(), false, 0, &err, &msgs));
    EXPECT_EQ(EBUSY, err);
    EXPECT_NE(nullptr, msgs);
    MsgList_Free(msgs);
    EXPECT_EQ("old", ReadAll(LockDir()));
    // Deleted so the second case can create a real lock directory at that path.
    DeleteFileA(LockDir().c_str());

    // A member that cannot be read ends the number scan.
    ASSERT_TRUE(CreateDirectoryA(LockDir().c_str(), nullptr));
    // A directory with a member's name cannot be read as a member file, so the lock fails with a
    // nonzero err, and its own member is not left in the listing.
    ASSERT_TRUE(CreateDirectoryA((LockDir() + "\\M00009.lck").c_str(), nullptr));
    EXPECT_EQ(nullptr, FileLock_Lock(Target().c_str(), false, 0, &err, nullptr));
    EXPECT_NE(0, err);
    EXPECT_EQ(std::vector<std::string>{"M00009.lck"}, List(LockDir()));
}

// A member that turns unreadable while the locker waits ends the wait with
// an error; the locker's own member goes with it.
TEST_F(FileLockTest, ErrorWhileWaitingRemovesTheOwnMember)
{
    // A locker choosing its number holds every waiter back, re-scanning.
    ASSERT_TRUE(CreateDirectoryA(LockDir().c_str(), nullptr));
    // The D directory marks a number being chosen; it keeps the locker in its wait loop.
    ASSERT_TRUE(CreateDirectoryA((LockDir() + "\\D00005.lck").c_str(), nullptr));
    int err = -1;
    FileLockToken* token = nullptr;
    // The 30 s budget is far longer than the test needs, so the locker ends by the error, not by a
    // time-out.
    std::thread locker([&] { token = FileLock_Lock(Target().c_str(), false, 30000, &err, nullptr); });
    bool waiting = false;
    // Polls up to 200 times 25 ms, about 5 s, for the locker's own M member to appear, the sign
    // that it has reached its wait loop.
    for (int i = 0; i < 200 && !waiting; i++) {
        for (const auto& name : List(LockDir()))
            waiting = waiting || name[0] == 'M';
        if (!waiting)
            Sleep(25);
    }
    EXPECT_TRUE(waiting);
    // A directory named M00000.lck is an unreadable member; removing D00005 lets the waiter's next
    // scan reach it.
    CreateDirectoryA((LockDir() + "\\M00000.lck").c_str(), nullptr);
    RemoveDirectoryA((LockDir() + "\\D00005.lck").c_str());
    locker.join();
    EXPECT_EQ(nullptr, token);
    EXPECT_NE(0, err);
    EXPECT_EQ(std::vector<std::string>{"M00000.lck"}, List(LockDir()));
}

namespace {

// Hook for the lock's directory creation that refuses every call with EACCES and sets
// ERROR_ACCESS_DENIED, ignoring all its arguments.
int RefuseDirectories(const char*, int, uint32_t)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return EACCES;
}

}  // namespace

// Wine, run as root here, creates directories whatever their permissions
// say; a refusing volume is stood in for at the lock's directory creation.
TEST_F(FileLockTest, SharedLockWhereNoLockDirectoryMayBeMadeIsImplicit)
{
    // From here on every directory the lock code tries to create is refused.
    FileLockSetCreateDirectory(RefuseDirectories);
    int err = -1;
    FileLockToken* shared = FileLock_Lock(Target().c_str(), true, 0, &err, nullptr);
    MsgList* msgs = nullptr;
    FileLockToken* exclusive = FileLock_Lock(Target().c_str(), false, 0, &err, &msgs);
    // Saved because err is reused by the unlock further down.
    const int exclusiveErr = err;
    // Reset before any ASSERT, because a fatal failure returns from the test and would leave the
    // hook in place for later tests.
    FileLockSetCreateDirectory(nullptr);

    ASSERT_NE(nullptr, shared);
    // The shared lock holds no member file: it succeeded without any directory.
    EXPECT_EQ(nullptr, FileLockTokenMemberPath(shared));
    EXPECT_TRUE(Logged("implicit S lock succeeded"));
    EXPECT_EQ(nullptr, exclusive);
    // An exclusive lock gets no such fallback and fails with the hook's EACCES.
    EXPECT_EQ(EACCES, exclusiveErr);
    EXPECT_NE(nullptr, msgs);
    MsgList_Free(msgs);
    EXPECT_FALSE(Exists(LockDir()));
    EXPECT_TRUE(FileLock_Unlock(shared, &err, nullptr));
    EXPECT_EQ(0, err);
    // Nothing at all was created in the scratch folder.
    EXPECT_TRUE(List(m_folder.path()).empty());
}

TEST_F(FileLockTest, IsLockedAnswersFromMembersOnly)
{
    int err = -1;
    // With no lock directory at all the answer is no, with err 0.
    EXPECT_FALSE(FileLock_IsLocked(Target().c_str(), &err, nullptr));
    EXPECT_EQ(0, err);
    // An E entry is a locker still choosing its number and does not count as a lock.
    PlaceMember("E00001.lck", "choosing");
    EXPECT_FALSE(FileLock_IsLocked(Target().c_str(), &err, nullptr));
    // An M file counts although its content is no 512-byte member, so the answer goes by names
    // alone.
    PlaceMember("M00001.lck", "held");
    EXPECT_TRUE(FileLock_IsLocked(Target().c_str(), &err, nullptr));
    EXPECT_EQ(0, err);
}

TEST_F(FileLockTest, PhysicalDrivesAreLockedInTheSafeTemporaryFolder)
{
    int err = -1;
    // A raw device path is not locked beside itself: the token names a file ending in "\pd7",
    // keeping the drive's number.
    FileLockToken* token = FileLock_Lock("\\\\.\\PhysicalDrive7", false, 0, &err, nullptr);
    ASSERT_NE(nullptr, token) << err;
    char* path = FileLock_TokenPathName(token);
    const std::string name = path;
    std::free(path);
    EXPECT_EQ("\\pd7", name.substr(name.size() - 4));
    // That lock directory lies outside the scratch folder, so only the unlock below removes it.
    EXPECT_TRUE(Exists(name + ".lck"));
    EXPECT_TRUE(FileLock_Unlock(token, &err, nullptr));
    EXPECT_FALSE(Exists(name + ".lck"));
}

TEST_F(FileLockTest, ExclusiveLockersTakeTurns)
{
    // inside counts threads holding the lock at once; overlaps counts the times a thread found
    // another already inside.
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> failures{0};
    auto worker = [&] {
        for (int i = 0; i < 3; i++) {
            int err = -1;
            // Each attempt has a 60 s budget; any nullptr counts as a failure.
            FileLockToken* token = FileLock_Lock(Target().c_str(), false, 60000, &err, nullptr);
            if (token == nullptr) {
                failures++;
                continue;
            }
            // ++inside yields the new count, which is 1 only when no other thread is inside.
            if (++inside != 1)
                overlaps++;
            // Holding the lock for 20 ms gives an overlapping locker time to get in.
            Sleep(20);
            // Decremented before unlocking, so the next holder cannot see this one as still
            // inside.
            inside--;
            FileLock_Unlock(token, &err, nullptr);
        }
    };
    std::vector<std::thread> threads;
    // 3 threads of 3 rounds each make 9 exclusive locks, which must all succeed one at a time.
    for (int t = 0; t < 3; t++)
        threads.emplace_back(worker);
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0, overlaps.load());
    EXPECT_FALSE(Exists(LockDir()));
}
