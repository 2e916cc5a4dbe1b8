/*
 * Verifies conversion between clock rates by fixed-point arithmetic: out = ((x * mult) >> shift) +
 * add, the form the log line prints. RateConv_ComputeParams derives the three parameters from both
 * rates and bases, and fails on ratios it cannot represent, leaving the output untouched. The
 * Math_Log tests check fixed-point logarithms returned as a numerator over a denominator.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "lib/misc/rateconv.h"
#include "lib/tests/HostHookCatcher.h"

TEST(RateConv, TenMegahertzToNanosecondsIsExactlyAHundredPerTick)
{
    RateConvParams params;
    ASSERT_TRUE(RateConv_ComputeParams(10000000, 0, 1000000000, 0, &params));
    // The ratio 100 equals 0.78125 * 2^7. mult holds 0.78125 as a 32-bit fraction (3355443200),
    // and the shift is 32 - 7 = 25, so 3355443200 / 2^25 is exactly 100.
    EXPECT_EQ(25u, params.shift);
    EXPECT_EQ(static_cast<uint32_t>(0.78125 * 4294967296.0), params.mult);
    EXPECT_EQ(0, params.add);
    // For the largest inputs, x * mult exceeds 64 bits. Exact results therefore show the multiply
    // keeps the high bits.
    for (uint64_t x : {0ull, 1ull, 7ull, 123456789ull, 1ull << 40, 0xFFFFFFFFFFull})
        EXPECT_EQ(100 * x, RateConv_Unsigned(&params, x)) << x;
}

TEST(RateConv, InputBaseMapsExactlyToOutputBase)
{
    struct Case { uint64_t inHz, inBase, outHz, outBase; };
    const Case kCases[] = {
        {3579545, 987654321012ull, 1000000000, 0},
        {2400000000ull, 5, 1000000000, 77},
        {1000000000, 1ull << 50, 1000000, 1},
        {24000000, 0, 1000000000, 123456789},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.inHz);
        RateConvParams params;
        ASSERT_TRUE(RateConv_ComputeParams(c.inHz, c.inBase, c.outHz, c.outBase, &params));
        // add is chosen so that inBase maps exactly to outBase.
        EXPECT_EQ(c.outBase, RateConv_Unsigned(&params, c.inBase));
        // A second of input is a second of output, to within the multiplier's precision.
        const double second = static_cast<double>(RateConv_Unsigned(&params, c.inBase + c.inHz) - c.outBase);
        EXPECT_NEAR(static_cast<double>(c.outHz), second, c.outHz * 1e-9 + 1);
    }
}

TEST(RateConv, RatiosOutsideTheRepresentableRangeFail)
{
    // The parameters are pre-filled so the test can see whether a failed call wrote to them.
    RateConvParams params{1, 2, 3};
    EXPECT_FALSE(RateConv_ComputeParams(1, 0, 1ull << 40, 0, &params));
    EXPECT_EQ(1u, params.mult) << "params changed on failure";
    RateConvRatio ratio;
    EXPECT_FALSE(RateConv_ComputeRatio(1ull << 40, 1, &ratio));
    ASSERT_TRUE(RateConv_ComputeRatio(1ull << 31, 1, &ratio)); // exponent -30
    EXPECT_TRUE(RateConv_ComputeRatio(1, 1ull << 31, &ratio)); // exponent 32
    EXPECT_EQ(0u, ratio.shift);
}

TEST(RateConv, LogsTheConversion)
{
    HostHookCatcher catcher;
    RateConvParams params;
    ASSERT_TRUE(RateConv_ComputeParams(10000000, 0, 1000000000, 0, &params));
    RateConv_LogParams("HOSTINFO", 10000000, 0, 1000000000, 0, &params);
    ASSERT_EQ(2u, HostHookCatcher::Logs().size());
    EXPECT_EQ("HOSTINFO 0 @ 10000000Hz -> 0 @ 1000000000Hz\n", HostHookCatcher::Logs()[0]);
    EXPECT_EQ("HOSTINFO ((x * 3355443200) >> 25) + 0\n", HostHookCatcher::Logs()[1]);
}

TEST(MathLog, Log2FixedMatchesTheTableAndInterpolates)
{
    struct Case { uint64_t x; int64_t numerator; };
    // The denominator is 65536, and 0 maps to -1 by convention. For 3 the result is 1 +
    // 38336/65536 ≈ 1.585. For 257 it is 8 + 368/65536 ≈ 8.0056.
    const Case kCases[] = {
        {0, -65536},
        {1, 0},
        {2, 65536},
        {3, 65536 + 38336},
        {256, 524288},
        {257, 524288 + 368},
        {512, 9 * 65536},
    };
    for (const auto& c : kCases) {
        int64_t numerator = 0;
        uint32_t denominator = 0;
        Math_Log2Fixed(c.x, &numerator, &denominator);
        EXPECT_EQ(c.numerator, numerator) << c.x;
        EXPECT_EQ(65536u, denominator);
    }
    // Large values interpolate: within one table step of the true logarithm.
    for (uint64_t x : {1000ull, 123456789ull, 0xFFFFFFFFFFFFFFFFull, 3ull << 40}) {
        int64_t numerator;
        uint32_t denominator;
        Math_Log2Fixed(x, &numerator, &denominator);
        EXPECT_NEAR(std::log2(static_cast<double>(x)), static_cast<double>(numerator) / denominator, 0.006) << x;
    }
}

TEST(MathLog, Log10FixedUsesTheLog2NumeratorOverItsOwnDenominator)
{
    int64_t log2Numerator;
    uint32_t log2Denominator;
    Math_Log2Fixed(1000, &log2Numerator, &log2Denominator);
    int64_t numerator;
    uint32_t denominator;
    Math_Log10Fixed(1000, &numerator, &denominator);
    EXPECT_EQ(log2Numerator, numerator);
    // 217705 / 65536 ≈ 3.3219 ≈ log2(10). Dividing the log2 numerator by it gives log10: 1000
    // yields just above 3.
    EXPECT_EQ(217705u, denominator);
    const double value = static_cast<double>(numerator) / denominator;
    EXPECT_GT(value, 3.0);
    EXPECT_LT(value, 3.001);
}
