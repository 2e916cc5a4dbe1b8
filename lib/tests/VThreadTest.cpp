/*
 * Tests the per-thread identity layer: numeric ids and "vthread-N" default names are assigned when
 * a thread first asks, ids are reused once a thread ends, names are cut to 31 bytes, attaching a
 * second identity is refused and logged, and host threads are checked for liveness. Exact id
 * values depend on which thread asked first, so the test that checks them runs in a fresh
 * death-test child process.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "lib/misc/vthreadBase.h"
#include "lib/tests/HostHookCatcher.h"

TEST(VThreadDeathTest, TheFirstThreadToAskGetsIdZeroAndTheNextOne)
{
    // The threadsafe style re-executes the test binary for the child, so no thread there has asked
    // yet; the first and second ids must be 0 and 1, and exit code 7 carries that combined result
    // out of the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process, so that nothing asked before.
    EXPECT_EXIT(
        {
            const VThreadID first = VThread_CurrentId();
            VThreadID second = 99;
            std::thread([&] { second = VThread_CurrentId(); }).join();
            const bool ok = first == 0 && second == 1 && std::strcmp(VThread_CurrentName(), "vthread-0") == 0;
            std::exit(ok ? 7 : 8);
        },
        ::testing::ExitedWithCode(7), "");
}

TEST(VThread, IdsOfEndedThreadsAreReused)
{
    // Gives the main thread its id first, so the two short-lived threads below cannot get it and
    // the inequality check that follows means something.
    VThread_CurrentId();
    VThreadID firstId = 0;
    VThreadID secondId = 0;
    std::thread([&] { firstId = VThread_CurrentId(); }).join();
    std::thread([&] { secondId = VThread_CurrentId(); }).join();
    EXPECT_EQ(firstId, secondId);
    EXPECT_NE(VThread_CurrentId(), firstId);

    // Two threads alive at once never share an id.
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    VThreadID a = 0;
    VThreadID b = 0;
    std::thread ta([&] { a = VThread_CurrentId(); WaitForSingleObject(release, 10000); });
    std::thread tb([&] { b = VThread_CurrentId(); WaitForSingleObject(release, 10000); });
    // Spins until both threads have stored a nonzero id; both then wait on the event, so their ids
    // are held at the same time.
    while (a == 0 || b == 0)
        SwitchToThread();
    EXPECT_NE(a, b);
    SetEvent(release);
    ta.join();
    tb.join();
    CloseHandle(release);
}

TEST(VThread, NamesAreCutTo31Bytes)
{
    std::thread([] {
        char expected[32];
        std::snprintf(expected, sizeof expected, "vthread-%u", VThread_CurrentId());
        EXPECT_STREQ(expected, VThread_CurrentName());
        // Forty bytes go in and only the first 31 are kept, leaving room for the terminator in a
        // 32-byte name.
        VThreadBase_SetName("0123456789012345678901234567890123456789");
        EXPECT_STREQ("0123456789012345678901234567890", VThread_CurrentName());
        VThreadBase_Detach();
    }).join();
}

TEST(VThread, AttachingASecondIdentityIsRefusedAndLogged)
{
    HostHookCatcher catcher;
    std::thread([] {
        VThreadBaseData* mine = VThreadBase_GetBaseOrInit();
        VThreadBaseData other{};
        other.id = 4000;
        std::strcpy(other.name, "intruder");
        EXPECT_FALSE(VThreadBase_Attach(&other));
        EXPECT_EQ(mine, VThreadBase_GetBase());
        VThreadBase_Detach();
        EXPECT_EQ(nullptr, VThreadBase_GetBase());
    }).join();
    bool logged = false;
    for (const auto& line : HostHookCatcher::Logs())
        logged |= line.find("VThreadBase reinitialization, old: ") == 0 && line.find(", new: 4000 intruder.\n") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST(VThread, HostThreadLiveness)
{
    EXPECT_TRUE(VThreadBase_IsHostThreadAlive(GetCurrentThreadId()));
    DWORD ended = 0;
    std::thread([&] { ended = GetCurrentThreadId(); }).join();
    EXPECT_FALSE(VThreadBase_IsHostThreadAlive(ended));
}
