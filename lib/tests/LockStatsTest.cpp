/*
 * Tests the lock statistics code: log-scale histograms with their owner slots, the contention
 * ratio, acquisition and held-time sampling, and the text lines that MXUserStatsAction,
 * MXUserHistoDump and MXUser_DumpLockStats emit. Output goes through the stats function that
 * StatsOutput installs, which gathers every formatted line into the shared Lines vector. Its
 * destructor removes the function and resets the contention threshold, so later tests start with
 * no output and no hot locks. Headers come from FakeHeader, so only the dump test needs a real
 * lock.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "HostHookCatcher.h"
#include "lib/misc/ulInt.h"
#include "lib/misc/userlock.h"

namespace {

std::vector<std::string>& Lines()
{
    static std::vector<std::string> lines;
    return lines;
}

// The stats function receives the context given to MXUser_SetStatsFunc and always the format "%s"
// with the finished line as its argument. Each call appends one line, cut to at most 4095
// characters.
void Collect(void* context, const char* fmt, va_list args)
{
    EXPECT_EQ(&Lines(), context);
    EXPECT_STREQ("%s", fmt);
    char text[4096];
    std::vsnprintf(text, sizeof text, fmt, args);
    Lines().push_back(text);
}

// Installs the collecting output with a line buffer of the given size for a
// test, and takes it away again.
class StatsOutput {
public:
    explicit StatsOutput(uint32_t lineSize = 512)
    {
        Lines().clear();
        // lineSize bounds each line the stats code builds; the truncation test shrinks it.
        MXUser_SetStatsFunc(&Lines(), lineSize, false, Collect);
    }
    ~StatsOutput()
    {
        MXUser_SetStatsFunc(nullptr, 0, false, nullptr);
        MXUser_SetContentionThreshold(0.0, 0);
    }
};

// Only name and serialNumber are set, and the serial number appears as l= in every emitted line.
MXUserHeader FakeHeader(const char* name, uint32_t serial)
{
    MXUserHeader header = {};
    header.name = const_cast<char*>(name);
    header.serialNumber = serial;
    return header;
}

}  // namespace

TEST(LockStats, HistogramBinsByDecade)
{
    MXUserHisto* histo = MXUserHistoSetUp("a", 1000, 7);
    // Setting up with 1000 and 7 gives 100 bins per decade over 7 decades, which is 700 bins, and
    // a maximum of 1000 × 10^7.
    EXPECT_EQ(700u, histo->numBins);
    EXPECT_EQ(10000000000ULL, histo->maxValue);
    struct Case {
        uint64_t value;
        uint32_t bin;
    };
    // Values at or below 1000 go to bin 0. 100000 is two decades up, so it lands in bin 200.
    // Anything at or above the maximum goes to the last bin, 699.
    const Case kCases[] = {
        {0, 0}, {999, 0}, {1000, 0}, {1999, 0}, {100000, 200}, {10000000000ULL, 699}, {UINT64_MAX, 699},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.bin, MXUserHistoBin(histo, c.value));
    }
    // 2 is 0.301 decades: bin 30.
    EXPECT_EQ(30u, MXUserHistoBin(histo, 2000));
    // Sampling 999 and the maximum puts one count in each end bin.
    MXUserHistoSample(histo, 999, nullptr);
    MXUserHistoSample(histo, 10000000000ULL, nullptr);
    EXPECT_EQ(2u, histo->totalSamples);
    EXPECT_EQ(1u, histo->binData[0]);
    EXPECT_EQ(1u, histo->binData[699]);
    MXUserHistoTearDown(histo);
}

TEST(LockStats, OwnerSlotsKeepTheLargestValues)
{
    MXUserHisto* histo = MXUserHistoSetUp("h", 1000, 1);
    int owners[12];
    for (int i = 0; i < 10; i++)
        MXUserHistoSample(histo, 100 + 10 * i, &owners[i]);  // owner 0 has the smallest, 100
    MXUserHistoSample(histo, 50, &owners[10]);                // smaller than all: no slot
    for (const auto& slot : histo->ownerArray)
        EXPECT_NE(&owners[10], slot.owner);
    MXUserHistoSample(histo, 150, &owners[11]);               // replaces the smallest
    EXPECT_EQ(&owners[11], histo->ownerArray[0].owner);
    EXPECT_EQ(150u, histo->ownerArray[0].value);
    // An owner that already holds a slot keeps its larger value. Owner 5 holds 150, so 120 changes
    // nothing, while 500 later replaces it.
    MXUserHistoSample(histo, 120, &owners[5]);                // its own slot, 150 stays larger
    EXPECT_EQ(150u, histo->ownerArray[5].value);
    MXUserHistoSample(histo, 500, &owners[5]);
    EXPECT_EQ(500u, histo->ownerArray[5].value);
    MXUserHistoTearDown(histo);
}

TEST(LockStats, ContentionRatio)
{
    struct Case {
        uint64_t attempts, successes, contended;
        double ratio;
    };
    // The expected ratios equal the larger of the failed share, (attempts − successes) / attempts,
    // and the contended share of successes. For example, 10, 5, 1 gives max(0.5, 0.2) = 0.5, and
    // 10, 8, 4 gives max(0.2, 0.5) = 0.5.
    const Case kCases[] = {
        {0, 0, 0, 0.0},
        {10, 8, 4, 0.5},
        {10, 10, 1, 0.1},
        {10, 5, 1, 0.5},
        {4, 0, 0, 1.0},  // no success at all: not a division of nothing by nothing
    };
    for (const auto& c : kCases) {
        MXUserAcquisitionStats stats;
        MXUserAcquisitionStatsSetUp(&stats);
        stats.numAttempts = c.attempts;
        stats.numSuccesses = c.successes;
        stats.numSuccessesContended = c.contended;
        EXPECT_DOUBLE_EQ(c.ratio, MXUserContentionRatio(&stats));
        MXUserAcquisitionStatsTearDown(&stats);
    }
}

TEST(LockStats, AcquisitionSamplesSplitByOutcome)
{
    MXUserAcquisitionStats stats;
    MXUserAcquisitionStatsSetUp(&stats);
    // The arguments are success, contended and time. Every time counts towards totalContentionTime
    // (7 + 5 + 0 = 12), but only contended successes count towards successContentionTime. Only
    // successes become samples, which gives min 0 and max 5.
    MXUserAcquisitionSample(&stats, false, true, 7);
    MXUserAcquisitionSample(&stats, true, true, 5);
    MXUserAcquisitionSample(&stats, true, false, 0);
    EXPECT_EQ(3u, stats.numAttempts);
    EXPECT_EQ(2u, stats.numSuccesses);
    EXPECT_EQ(1u, stats.numSuccessesContended);
    EXPECT_EQ(5u, stats.successContentionTime);
    EXPECT_EQ(12u, stats.totalContentionTime);
    EXPECT_EQ(2u, stats.basicStats.numSamples);
    EXPECT_EQ(0u, stats.basicStats.minTime);
    EXPECT_EQ(5u, stats.basicStats.maxTime);
    MXUserAcquisitionStatsTearDown(&stats);
}

TEST(LockStats, ReportsLines)
{
    StatsOutput output;
    MXUserHeader header = FakeHeader("probe", 42);
    MXUserHeldStats held;
    MXUserHeldStatsSetUp(&held);
    for (uint64_t value : {2, 4, 4, 4, 5, 5, 7, 9})
        MXUserBasicStatsSample(&held.basicStats, value);
    MXUserAcquisitionStats acquired;
    MXUserAcquisitionStatsSetUp(&acquired);
    MXUserAcquisitionSample(&acquired, true, true, 3000);
    MXUserAcquisitionSample(&acquired, false, false, 10);

    // One call writes the held line (t=h), the acquisition line (t=a) and the ce counters, with
    // mean and deviation printed as whole numbers.
    MXUserStatsAction(&header, &acquired, &held);
    // sct counts only the contended success, 3000, while t also adds the failed attempt's 10.
    const std::vector<std::string> expected = {
        // mean 5, sample deviation sqrt(32 / 7) = 2.14
        "MXUser: e l=42 t=h c=8 min=2 max=9 mean=5 sd=2\n",
        "MXUser: e l=42 t=a c=1 min=3000 max=3000 mean=3000 sd=0\n",
        "MXUser: ce l=42 a=2 s=1 sc=1 sct=3000 t=3010\n",
    };
    EXPECT_EQ(expected, Lines());
    MXUserHeldStatsTearDown(&held);
    MXUserAcquisitionStatsTearDown(&acquired);
}

TEST(LockStats, HotLocksGetHistogramsAndAreLogged)
{
    HostHookCatcher catcher;
    StatsOutput output;
    MXUserHeader header = FakeHeader("hotprobe", 7);
    MXUserHeldStats held;
    MXUserHeldStatsSetUp(&held);
    MXUserAcquisitionStats acquired;
    MXUserAcquisitionStatsSetUp(&acquired);
    acquired.numAttempts = 10;
    acquired.numSuccesses = 8;
    acquired.numSuccessesContended = 4;

    // The counts 10, 8, 4 give a ratio of 0.5, which is below 0.6, so no histograms are made and
    // nothing is logged.
    MXUser_SetContentionThreshold(0.6, 1);
    MXUserStatsAction(&header, &acquired, &held);
    EXPECT_EQ(nullptr, acquired.histo);
    EXPECT_TRUE(HostHookCatcher::Logs().empty());

    // At a threshold equal to the ratio the lock counts as hot. Both stats get histograms, the
    // acquisition one with the 700-bin layout, and one HOT LOCK line is logged.
    MXUser_SetContentionThreshold(0.5, 1);
    MXUserStatsAction(&header, &acquired, &held);
    ASSERT_NE(nullptr, acquired.histo);
    ASSERT_NE(nullptr, held.histo);
    EXPECT_EQ(700u, acquired.histo->numBins);
    EXPECT_STREQ("h", held.histo->typeName);
    ASSERT_EQ(1u, HostHookCatcher::Logs().size());
    EXPECT_EQ("HOT LOCK (hotprobe); contention ratio 0.500000\n", HostHookCatcher::Logs()[0]);

    // Always hot: histograms, no log line.
    MXUserHisto* first = acquired.histo;
    MXUser_SetContentionThreshold(0.9, UINT64_MAX);
    MXUserStatsAction(&header, &acquired, &held);
    // The same histogram pointer shows histograms are made only when absent.
    EXPECT_EQ(first, acquired.histo);  // created once
    EXPECT_EQ(1u, HostHookCatcher::Logs().size());
    MXUserHeldStatsTearDown(&held);
    MXUserAcquisitionStatsTearDown(&acquired);
}

TEST(LockStats, HistogramLinesKeepWhatFitsTheBuffer)
{
    MXUserHeader header = FakeHeader("histo", 3);
    MXUserHisto* histo = MXUserHistoSetUp("a", 1000, 7);
    // 1000 falls in bin 0 and both 100000 samples fall in bin 200, which the h line prints as
    // bin-count pairs: 0-1 200-2.
    MXUserHistoSample(histo, 1000, reinterpret_cast<void*>(0x10));
    MXUserHistoSample(histo, 100000, reinterpret_cast<void*>(0x20));
    MXUserHistoSample(histo, 100000, reinterpret_cast<void*>(0x20));
    {
        StatsOutput output;
        MXUserHistoDump(histo, &header);
        ASSERT_EQ(2u, Lines().size());
        EXPECT_EQ("MXUser: h l=3 t=a min=1000 max=10000000000 0-1 200-2\n", Lines()[0]);
        EXPECT_EQ(0u, Lines()[1].find("MXUser: ht l=3 t=a "));
        EXPECT_EQ('\n', Lines()[1].back());
    }
    {
        // Room for the head and one bin only.
        const std::string head = "MXUser: h l=3 t=a min=1000 max=10000000000 0-1\n";
        // The buffer holds only the head and its terminating NUL, so the pair 200-2 has no room
        // and is left off the line.
        StatsOutput output(static_cast<uint32_t>(head.size() + 1));
        MXUserHistoDump(histo, &header);
        ASSERT_FALSE(Lines().empty());
        EXPECT_EQ(head, Lines()[0]);
    }
    MXUserHistoTearDown(histo);
}

TEST(LockStats, DumpNamesEachLockOnce)
{
    StatsOutput output;
    // Each lock's n line is written only once, so after this first dump a second dump is empty.
    MXUser_DumpLockStats();  // names whatever earlier tests left
    Lines().clear();
    MXUser_DumpLockStats();
    EXPECT_TRUE(Lines().empty());

    MXUserExclLock* lock = MXUser_CreateExclLock("statsprobe", 0x42);
    MXUser_DumpLockStats();
    ASSERT_EQ(1u, Lines().size());
    // The n line carries the lock's name and ends with its rank, here 0x42.
    EXPECT_EQ(0u, Lines()[0].find("MXUser: n n=statsprobe l="));
    EXPECT_NE(std::string::npos, Lines()[0].find(" r=0x42\n"));
    Lines().clear();
    MXUser_DumpLockStats();
    EXPECT_TRUE(Lines().empty());
    MXUser_DestroyExclLock(lock);
}

TEST(LockStats, DumpWithoutOutputDoesNothing)
{
    // With no stats function installed, a dump emits nothing.
    MXUser_SetStatsFunc(nullptr, 0, false, nullptr);
    Lines().clear();
    MXUser_DumpLockStats();
    EXPECT_TRUE(Lines().empty());
}
