/*
 * Exercises the MXUser exclusive and recursive locks and their condition variables on Windows
 * threads. It covers recursive holding by the owner, exclusion of other threads, default names,
 * one-time creation under a race, and reference counting of recursive locks. It also covers
 * binding to an external lock through caller-supplied functions, and the panics raised on misuse.
 * Holding checks and try-acquire answer for the calling thread, so other-thread views come from
 * OnOtherThread. Every condition-variable test runs twice through CondVarForms, once with the
 * kernel form and once with the forced fallback, and TearDown puts the kernel form back for later
 * tests.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lib/misc/hostinfo.h"
#include "lib/misc/ulInt.h"
#include "lib/misc/userlock.h"
#include "lib/string/str.h"
#include "lib/tests/HostHookCatcher.h"

namespace {

// Runs f on another thread and returns its result.
template <typename F>
auto OnOtherThread(F f) -> decltype(f())
{
    // The result is value-initialised, and the thread is joined before returning. That makes the
    // lambda's write visible and keeps the captured reference valid for the whole run.
    decltype(f()) result{};
    // The spawned thread is a different owner, so the lock calls inside f answer as a non-holder
    // would.
    std::thread([&] { result = f(); }).join();
    return result;
}

// Creates a lock named "test" with rank 1 and destroys it at scope end. Each test must release it
// by then, because destroying a held exclusive lock panics.
struct ExclLock {
    MXUserExclLock* lock = MXUser_CreateExclLock("test", 1);
    ~ExclLock() { MXUser_DestroyExclLock(lock); }
};

// The recursive counterpart of ExclLock, with the same name, rank and scope-end destroy.
struct RecLock {
    MXUserRecLock* lock = MXUser_CreateRecLock("test", 1);
    ~RecLock() { MXUser_DestroyRecLock(lock); }
};

// Both condition-variable forms: the kernel's and the event-based stand-in.
class CondVarForms : public ::testing::TestWithParam<bool> {
protected:
    // A parameter of true forces the event-based fallback for every condition variable created in
    // the test.
    void SetUp() override { MXUser_ForceCondVarFallback(GetParam()); }
    void TearDown() override { MXUser_ForceCondVarFallback(false); }
};

} // namespace

TEST(MXUserExclLock, IsRecursiveForItsHolderAndExclusiveForOthers)
{
    ExclLock excl;
    ASSERT_NE(nullptr, excl.lock);
    MXUser_AcquireExclLock(excl.lock);
    // A second acquire by the holding thread succeeds instead of deadlocking, and the lock is now
    // held twice.
    MXUser_AcquireExclLock(excl.lock);
    EXPECT_TRUE(MXUser_IsCurThreadHoldingExclLock(excl.lock));
    EXPECT_FALSE(OnOtherThread([&] { return MXUser_TryAcquireExclLock(excl.lock); }));
    EXPECT_FALSE(OnOtherThread([&] { return MXUser_IsCurThreadHoldingExclLock(excl.lock); }));
    MXUser_ReleaseExclLock(excl.lock);
    // After one of two releases this thread still holds the lock, so another thread's try-acquire
    // must still fail.
    EXPECT_FALSE(OnOtherThread([&] { return MXUser_TryAcquireExclLock(excl.lock); })) << "free after one release";
    MXUser_ReleaseExclLock(excl.lock);
    EXPECT_FALSE(MXUser_IsCurThreadHoldingExclLock(excl.lock));
    // Once fully released, another thread can take the lock. It releases it again, so the destroy
    // at scope end finds the lock free.
    EXPECT_TRUE(OnOtherThread([&] {
        const bool got = MXUser_TryAcquireExclLock(excl.lock);
        if (got)
            MXUser_ReleaseExclLock(excl.lock);
        return got;
    }));
}

TEST(MXUserExclLock, SerialisesThreads)
{
    ExclLock excl;
    // Plain int64_t with no atomics: the lock is its only protection. Any lost increment from
    // overlapping threads would leave the total short.
    int64_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; i++) {
                MXUser_AcquireExclLock(excl.lock);
                counter++;
                MXUser_ReleaseExclLock(excl.lock);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    // 4 threads × 20000 increments = 80000.
    EXPECT_EQ(80000, counter);
}

TEST(MXUserExclLock, UnnamedLocksAreNamedAfterTheirCreator)
{
    // A null name makes the lock name itself. The exclusive name starts "X-", the recursive one
    // "R-", and text must follow the prefix.
    MXUserExclLock* excl = MXUser_CreateExclLock(nullptr, 0);
    MXUserRecLock* rec = MXUser_CreateRecLock(nullptr, 0);
    EXPECT_EQ(0u, std::string(MXUser_GetExclLockName(excl)).find("X-"));
    EXPECT_EQ(0u, std::string(MXUser_GetRecLockName(rec)).find("R-"));
    EXPECT_GT(std::strlen(MXUser_GetExclLockName(excl)), 2u);
    MXUser_DestroyExclLock(excl);
    MXUser_DestroyRecLock(rec);
}

TEST(MXUserExclLock, CreateOnceRaceLeavesExactlyOneLock)
{
    for (int round = 0; round < 20; round++) {
        MXUserExclLock* slot = nullptr;
        // Counts live locks before each round, so the check is independent of locks made by other
        // tests.
        const uint32_t before = MXUserListLength();
        std::vector<MXUserExclLock*> got(8);
        std::vector<std::thread> threads;
        // A manual-reset event: one SetEvent releases all eight waiting threads together, so their
        // CreateExclLockOnce calls overlap as closely as possible.
        HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        for (size_t i = 0; i < got.size(); i++) {
            threads.emplace_back([&, i] {
                WaitForSingleObject(start, INFINITE);
                got[i] = MXUser_CreateExclLockOnce(&slot, "once", 1);
            });
        }
        SetEvent(start);
        for (auto& t : threads)
            t.join();
        CloseHandle(start);
        for (auto* lock : got)
            EXPECT_EQ(slot, lock);
        // Exactly one lock joined the list, so no losing thread leaked a second lock.
        EXPECT_EQ(before + 1, MXUserListLength());
        MXUser_DestroyExclLock(slot);
        EXPECT_EQ(before, MXUserListLength());
    }
}

TEST(MXUserExclLock, DestroyingAHeldLockPanicsAfterItsDump)
{
    // Rank 0x42 must appear in the dump as "\trank 0x42\n".
    MXUserExclLock* lock = MXUser_CreateExclLock("held", 0x42);
    MXUser_AcquireExclLock(lock);
    // Destroying the held lock first dumps the lock as warnings and then panics. Warnings 0, 2, 3
    // and 5 are the header, name, rank and a count of 1 from the single acquire.
    const std::string text = PanicText([&] { MXUser_DestroyExclLock(lock); });
    EXPECT_EQ("MXUser_DestroyExclLock: Destroy of an acquired exclusive lock\n", text);
    const auto& warnings = HostHookCatcher::Warnings();
    ASSERT_GE(warnings.size(), 7u);
    EXPECT_EQ(0u, warnings[0].find("MXUserDumpExclLock: Exclusive lock @ "));
    EXPECT_EQ("\tname held\n", warnings[2]);
    EXPECT_EQ("\trank 0x42\n", warnings[3]);
    EXPECT_EQ("\tcount 1\n", warnings[5]);
    // The panic left the lock alive and held, so it is released and destroyed properly.
    MXUser_ReleaseExclLock(lock);
    MXUser_DestroyExclLock(lock);
}

TEST(MXUserRecLock, ReferencesKeepTheLockAliveUntilTheLast)
{
    MXUserRecLock* lock = MXUser_CreateRecLock("shared", 7);
    const uint32_t before = MXUserListLength();
    // The extra reference brings the count to two. The destroy below drops one, and the lock stays
    // listed and usable.
    MXUser_IncRefRecLock(lock);
    MXUser_DestroyRecLock(lock);
    EXPECT_EQ(before, MXUserListLength()) << "destroyed while referenced";
    EXPECT_EQ(7u, MXUser_GetRecLockRank(lock));
    MXUser_AcquireRecLock(lock);
    MXUser_AcquireRecLock(lock);
    EXPECT_TRUE(MXUser_IsCurThreadHoldingRecLock(lock));
    EXPECT_FALSE(OnOtherThread([&] { return MXUser_TryAcquireRecLock(lock); }));
    MXUser_ReleaseRecLock(lock);
    MXUser_ReleaseRecLock(lock);
    EXPECT_TRUE(OnOtherThread([&] {
        const bool got = MXUser_TryAcquireRecLock(lock);
        if (got)
            MXUser_ReleaseRecLock(lock);
        return got;
    }));
    // This destroy takes the last reference and removes the lock from the list. Hence one fewer
    // than `before`, which counted it.
    MXUser_DestroyRecLock(lock);
    EXPECT_EQ(before - 1, MXUserListLength());
}

namespace {

// Stands in for an external lock. It counts acquires and tracks whether it is held, for any
// thread.
struct FakeExternal {
    int acquired = 0;
    bool held = false;
};
void ExternalAcquire(void* lock) { static_cast<FakeExternal*>(lock)->acquired++; static_cast<FakeExternal*>(lock)->held = true; }
void ExternalRelease(void* lock) { static_cast<FakeExternal*>(lock)->held = false; }
// Try succeeds only while the lock is free, even for the thread that holds it.
bool ExternalTry(void* lock) { return !static_cast<FakeExternal*>(lock)->held; }
bool ExternalHeld(void* lock) { return static_cast<FakeExternal*>(lock)->held; }

} // namespace

TEST(MXUserRecLock, BoundLocksForwardToTheExternalLock)
{
    FakeExternal external;
    // The first two arguments are left null. The last four are the acquire, release, try and held
    // functions that bound locks call.
    MXUser_SetExternalLockFuncs(nullptr, nullptr, ExternalAcquire, ExternalRelease, ExternalTry, ExternalHeld);
    MXUserRecLock* lock = MXUser_BindExternalRecLock(&external, 3);
    ASSERT_NE(nullptr, lock);
    EXPECT_EQ(&external, MXUser_GetRecLockExternal(lock));
    // A bound lock gets a name starting "MX_".
    EXPECT_EQ(0u, std::string(MXUser_GetRecLockName(lock)).find("MX_"));
    MXUser_AcquireRecLock(lock);
    MXUser_IncRefRecLock(lock); // the release drops a reference like a destroy
    EXPECT_EQ(1, external.acquired);
    EXPECT_TRUE(MXUser_IsCurThreadHoldingRecLock(lock));
    // Forwarded to ExternalTry, which refuses while the fake is held, even for the holder.
    EXPECT_FALSE(MXUser_TryAcquireRecLock(lock));
    MXUser_ReleaseRecLock(lock);
    // The release reached ExternalRelease and cleared the held flag.
    EXPECT_FALSE(external.held);
    MXUser_DestroyRecLock(lock);
}

TEST(MXUserRecLock, AnOperationThatFindsItsReferenceTheLastPanics)
{
    MXUserRecLock* lock = MXUser_CreateRecLock("dying", 0);
    // Drop the creator's reference behind the lock's back: the acquire's own
    // reference is then the last.
    MXUser_IncRefRecLock(lock);
    // After IncRef and two destroys, the count is back at zero with the lock never removed. The
    // try-acquire below then finds no reference left when it exits, and panics with its own name
    // in the text.
    MXUser_DestroyRecLock(lock);
    MXUser_DestroyRecLock(lock);
    EXPECT_EQ("MXUser_TryAcquireRecLock: Zero reference count upon exit\n",
        PanicText([&] { MXUser_TryAcquireRecLock(lock); }));
}

TEST_P(CondVarForms, TimedWaitReturnsWithTheRecursionCountRestored)
{
    ExclLock excl;
    MXUserCondVar* condVar = MXUser_CreateCondVarExclLock(excl.lock);
    ASSERT_NE(nullptr, condVar);
    // Held three times before the wait, so the wait must give up and restore all three holds.
    MXUser_AcquireExclLock(excl.lock);
    MXUser_AcquireExclLock(excl.lock);
    MXUser_AcquireExclLock(excl.lock);
    const uint64_t start = Hostinfo_MonotonicNanos();
    // No thread signals, so the 50 ms wait can only time out.
    MXUser_TimedWaitCondVarExclLock(excl.lock, condVar, 50);
    // 40000000 ns is 40 ms, leaving 10 ms of slack below the requested 50 ms for timer
    // granularity.
    EXPECT_GE(Hostinfo_MonotonicNanos() - start, 40000000u);
    EXPECT_TRUE(MXUser_IsCurThreadHoldingExclLock(excl.lock));
    // Three releases free it for another thread, two do not.
    MXUser_ReleaseExclLock(excl.lock);
    MXUser_ReleaseExclLock(excl.lock);
    EXPECT_FALSE(OnOtherThread([&] { return MXUser_TryAcquireExclLock(excl.lock); }));
    MXUser_ReleaseExclLock(excl.lock);
    EXPECT_FALSE(MXUser_IsCurThreadHoldingExclLock(excl.lock));
    MXUser_DestroyCondVar(condVar);
}

TEST_P(CondVarForms, WaitReleasesARecursiveLockCompletelyAndSignalWakesTheWaiter)
{
    RecLock rec;
    MXUserCondVar* condVar = MXUser_CreateCondVarRecLock(rec.lock);
    ASSERT_NE(nullptr, condVar);
    // The waiter loops on `ready`, so a timeout or a spurious wake simply waits again. The 10000
    // ms bound keeps a lost signal from hanging the test.
    std::atomic<bool> ready{false};
    std::atomic<int> woken{0};
    // A manual-reset event that tells the main thread the waiter holds the lock twice.
    HANDLE waiting = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    std::thread waiter([&] {
        MXUser_AcquireRecLock(rec.lock);
        MXUser_AcquireRecLock(rec.lock);
        SetEvent(waiting);
        while (!ready)
            MXUser_TimedWaitCondVarRecLock(rec.lock, condVar, 10000);
        woken++;
        // Held twice again: one release keeps it.
        MXUser_ReleaseRecLock(rec.lock);
        const bool stillHeld = MXUser_IsCurThreadHoldingRecLock(rec.lock);
        MXUser_ReleaseRecLock(rec.lock);
        // If one release already freed the lock, the wait restored fewer than two holds. The +100
        // then pushes `woken` off the expected 1.
        if (!stillHeld)
            woken += 100;
    });
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(waiting, 10000));
    // The waiter holds the lock twice until it waits; acquiring proves it let go.
    MXUser_AcquireRecLock(rec.lock);
    // `ready` is set and the signal sent while holding the lock. The waiter therefore cannot check
    // `ready` and start waiting between the two steps.
    ready = true;
    MXUser_SignalCondVar(condVar);
    MXUser_ReleaseRecLock(rec.lock);
    waiter.join();
    EXPECT_EQ(1, woken.load());
    CloseHandle(waiting);
    MXUser_DestroyCondVar(condVar);
}

TEST_P(CondVarForms, BroadcastWakesEveryWaiter)
{
    ExclLock excl;
    MXUserCondVar* condVar = MXUser_CreateCondVarExclLock(excl.lock);
    // Plain variables guarded by the lock: every read and write happens while it is held.
    bool go = false;
    int waiting = 0;
    int done = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 5; i++) {
        threads.emplace_back([&] {
            MXUser_AcquireExclLock(excl.lock);
            // The increment and the wait happen within one hold. When the main thread sees
            // `waiting == 5`, every thread is therefore already inside its wait.
            waiting++;
            while (!go)
                MXUser_WaitCondVarExclLock(excl.lock, condVar);
            done++;
            MXUser_ReleaseExclLock(excl.lock);
        });
    }
    for (;;) {
        MXUser_AcquireExclLock(excl.lock);
        const bool all = waiting == 5;
        if (all) {
            go = true;
            MXUser_BroadcastCondVar(condVar);
        }
        MXUser_ReleaseExclLock(excl.lock);
        if (all)
            break;
        // Yields between polls so the waiting threads can reach their waits.
        SwitchToThread();
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(5, done);
    MXUser_DestroyCondVar(condVar);
}

TEST_P(CondVarForms, WaitingWithTheWrongLockPanics)
{
    ExclLock owner;
    ExclLock other;
    MXUserCondVar* condVar = MXUser_CreateCondVarExclLock(owner.lock);
    MXUser_AcquireExclLock(other.lock);
    // The condition variable belongs to `owner`, so waiting on it with `other` panics. The text
    // names the lock "test" and the condition variable's address.
    const std::string text = PanicText([&] { MXUser_TimedWaitCondVarExclLock(other.lock, condVar, 1); });
    EXPECT_EQ(0u, text.find("MXUserWaitCondVar: invalid use of lock test with condVar (0x")) << text;
    MXUser_ReleaseExclLock(other.lock);
    MXUser_DestroyCondVar(condVar);
}

// Instantiates every CondVarForms test twice: false keeps the kernel form, true forces the
// fallback.
INSTANTIATE_TEST_SUITE_P(KernelAndFallback, CondVarForms, ::testing::Values(false, true));
