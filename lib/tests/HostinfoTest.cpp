/*
 * Exercises the host-information layer on the running Windows machine. It covers the monotonic
 * clock and its clamping rule, wall-clock and interrupt time, processor count and memory pages,
 * host, user and module names, CPUID records and process lookup. Name and signature strings are
 * heap copies freed with std::free. Hostinfo_CachedHostName is the exception: it keeps handing out
 * one pointer, which is never freed. Tests that provoke warnings install a HostHookCatcher first
 * so the warning text can be read back.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lib/misc/hostinfo.h"
#include "lib/tests/HostHookCatcher.h"

TEST(HostinfoClock, ReadingsNeverDecreaseAcrossThreadsAndAreNeverZero)
{
    const uint64_t first = Hostinfo_MonotonicNanos();
    EXPECT_GE(first, 1u);
    std::vector<std::thread> threads;
    std::vector<bool> ordered(4, true);
    for (size_t i = 0; i < ordered.size(); i++) {
        // Four threads each take 20000 back-to-back readings and clear only their own flag. A
        // decrease seen by any thread is then reported after the join.
        threads.emplace_back([&ordered, i] {
            uint64_t last = Hostinfo_MonotonicNanos();
            for (int n = 0; n < 20000; n++) {
                const uint64_t now = Hostinfo_MonotonicNanos();
                if (now < last)
                    ordered[i] = false;
                last = now;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    for (bool ok : ordered)
        EXPECT_TRUE(ok);
    EXPECT_GE(Hostinfo_MonotonicNanos(), first);
    uint64_t frequency = 0;
    ASSERT_TRUE(Hostinfo_PerfCounterFrequency(&frequency));
    EXPECT_GT(frequency, 0u);
}

TEST(HostinfoClock, ClampRepeatsSmallStepsBackAndRebasesLargeOnes)
{
    const uint64_t threshold = 1000;
    // Only the add field is checked here; it is the offset the clamp moves when it re-bases.
    RateConvParams params{1, 0, 0};
    int64_t last = 50000;

    // A step back within the threshold repeats the last value; no re-base.
    EXPECT_EQ(50000, HostinfoClampMonotonic(49500, &last, &params, threshold));
    EXPECT_EQ(0, params.add);
    EXPECT_EQ(50000, last);
    // Forward steps pass through.
    EXPECT_EQ(50100, HostinfoClampMonotonic(50100, &last, &params, threshold));
    // A big step back moves the offset so that later readings continue above.
    EXPECT_EQ(50100, HostinfoClampMonotonic(20000, &last, &params, threshold));
    // On a re-base, add becomes last minus the new reading, 50100 − 20000 = 30100. The raw 20000
    // therefore maps to 50100, and 20010 maps to 50110, which is above last.
    EXPECT_EQ(30100, params.add);
    EXPECT_EQ(20010 + params.add, static_cast<int64_t>(RateConv_Unsigned(&params, 20010)));
    EXPECT_GT(static_cast<int64_t>(RateConv_Unsigned(&params, 20010)), last);
    // While the last value is below the threshold every step back re-bases.
    RateConvParams early{1, 0, 0};
    int64_t small = 10;
    // Here last is 10, which is under the 1000 threshold, so even a step back of 1 re-bases: add =
    // 10 − 9 = 1, and 10 is returned.
    EXPECT_EQ(10, HostinfoClampMonotonic(9, &small, &early, threshold));
    EXPECT_EQ(1, early.add);
}

TEST(HostinfoClock, WallClockAndInterruptTimeAdvance)
{
    int64_t wall = 0;
    ASSERT_TRUE(Hostinfo_WallClockMicros(&wall));
    EXPECT_GT(wall, 1577836800000000ll); // after 2020
    const int64_t a = HostinfoGetInterruptTime();
    const int64_t b = HostinfoGetInterruptTime();
    EXPECT_GE(b, a);
    EXPECT_GT(a, 0);
}

TEST(Hostinfo, ProcessorsMemoryAndNames)
{
    EXPECT_GE(Hostinfo_CpuCount(), 1);
    uint32_t lower = 1, total = 0, available = 0;
    // lower starts at 1 so the test can see the call overwrite it with 0.
    ASSERT_TRUE(Hostinfo_MemoryInfoPages(&lower, &total, &available));
    EXPECT_EQ(0u, lower);
    EXPECT_GT(total, 0u);
    EXPECT_LE(available, total);

    char* host = Hostinfo_HostName();
    ASSERT_NE(nullptr, host);
    EXPECT_GT(std::strlen(host), 0u);
    EXPECT_STREQ(host, Hostinfo_CachedHostName());
    // The cached name is one stored pointer, so two calls compare equal as pointers.
    EXPECT_EQ(Hostinfo_CachedHostName(), Hostinfo_CachedHostName());
    std::free(host);

    char* user = Hostinfo_CurrentUserName();
    ASSERT_NE(nullptr, user);
    EXPECT_GT(std::strlen(user), 0u);
    std::free(user);

    char* path = Hostinfo_GetModulePath(0);
    ASSERT_NE(nullptr, path);
    EXPECT_NE(nullptr, std::strstr(path, "lib_tests.exe")) << path;
    // An address inside Hostinfo_CpuCount is expected to resolve to the same file as module index
    // 0, the test executable.
    char* viaAddress = Hostinfo_ModulePathOf(reinterpret_cast<const void*>(&Hostinfo_CpuCount));
    ASSERT_NE(nullptr, viaAddress);
    EXPECT_STREQ(path, viaAddress);
    std::free(path);
    std::free(viaAddress);
    // Index 2 names no module and yields null.
    EXPECT_EQ(nullptr, Hostinfo_GetModulePath(2));
    EXPECT_FALSE(Hostinfo_SupportsMandatoryLocks());
}

TEST(Hostinfo, CpuidRecords)
{
    CpuInfo info{};
    ASSERT_TRUE(Hostinfo_CpuInfo(&info));
    EXPECT_NE(0u, info.version);
    // The stepping is the low 4 bits of the version word; for example, 0x906EA gives stepping 0xA.
    EXPECT_EQ(info.version & 0xF, info.stepping);

    char* signature = Hostinfo_CpuidSignature();
    ASSERT_NE(nullptr, signature);
    const std::string text = signature;
    std::free(signature);
    // The signature starts with the leaf 0 record and joins later leaves with '-', with no dash
    // after the last one.
    EXPECT_EQ(0u, text.find("00000000:")) << text;
    EXPECT_NE('-', text.back());
    EXPECT_NE(std::string::npos, text.find("-00000001:")) << text;
}

TEST(Hostinfo, GetAllCpuidRefusesATooSmallRecordAndRestoresAffinity)
{
    DWORD_PTR processMask = 0, systemMask = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask));
    const unsigned processors = static_cast<unsigned>(__builtin_popcountll(processMask));

    // Makes room for the header plus one entry per processor in the process mask. numEntries tells
    // the call how many entries fit, and it is expected back unchanged when it is exactly enough.
    std::vector<unsigned char> room(sizeof(CpuidAllRecord) + processors * sizeof(CpuidAllEntry));
    auto* record = reinterpret_cast<CpuidAllRecord*>(room.data());
    record->leaf = 0;
    record->subleaf = 0;
    record->numEntries = processors;
    ASSERT_TRUE(Hostinfo_GetAllCpuid(record));
    EXPECT_EQ(processors, record->numEntries);

    if (processors < 2)
        GTEST_SKIP() << "one processor: no record can be too small";
    HostHookCatcher catcher;
    record->numEntries = processors - 1;
    EXPECT_FALSE(Hostinfo_GetAllCpuid(record));
    EXPECT_NE(HostHookCatcher::Warnings().end(),
        std::find(HostHookCatcher::Warnings().begin(), HostHookCatcher::Warnings().end(), "Output array is too small.\n"));
    // SetThreadAffinityMask returns the previous mask, so getting processMask back shows the
    // failed call left the thread's affinity as it found it.
    const DWORD_PTR now = SetThreadAffinityMask(GetCurrentThread(), processMask);
    EXPECT_EQ(processMask, now) << "affinity was not restored";
}

TEST(Hostinfo, ProcessExistence)
{
    EXPECT_EQ(1, Hostinfo_QueryProcessExistence(GetCurrentProcessId()));
    // No process ever gets an id that is not a multiple of four.
    EXPECT_EQ(0, Hostinfo_QueryProcessExistence(0x7FFFFFF3));
}
