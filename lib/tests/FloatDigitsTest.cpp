/*
 * Checks FloatDigits_Get and FloatDigits_GetLong on chosen values. A wrapper copies the returned
 * heap text into strings, and table rows then compare the whole text, the part before the returned
 * end pointer, the decimal exponent and the sign flag. In the rows, mode 2 asks for n significant
 * digits: 1.5 with n 7 gives "1500000". Mode 3 asks for n digits after the point: 3.14159 with n 2
 * gives "314". Further tests cover very large values, infinity and NaN, and the largest n each
 * mode accepts before the generator returns null.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "lib/string/floatDigits.h"

namespace {

// Holds one call's result in comparable form. When the generator returns null, ok is false and
// both strings stay empty.
struct Digits {
    bool ok;
    // all is the whole returned text. significant stops at end, so padding zeros drop out:
    // "1500000" has the significant part "15".
    std::string all;
    std::string significant;
    // Position of the decimal point relative to the first digit: 12345.678 gives 5, 0.5 gives 0,
    // and 0.000123 in mode 3 gives -2.
    int exponent;
    // 1 for negative inputs, -0.0 included, otherwise 0.
    int sign;
};

// d{} starts every field at zero or empty. The generator writes exponent, sign and the end pointer
// through the pointers passed to it.
Digits Get(double value, int mode, int n)
{
    Digits d{};
    char* end = nullptr;
    char* text = FloatDigits_Get(value, mode, n, &d.exponent, &d.sign, &end);
    d.ok = text != nullptr;
    if (text != nullptr) {
        d.all = text;
        // Copies only the bytes before end, which points inside the returned text.
        d.significant.assign(text, end);
        // The generator's text is owned by the caller and released with std::free.
        std::free(text);
    }
    return d;
}

}  // namespace

TEST(FloatDigits, GivesDigitsExponentAndSign)
{
    struct Case { double value; int mode; int n; const char* all; const char* significant; int exponent; int sign; };
    const Case kCases[] = {
        {1.5, 2, 7, "1500000", "15", 1, 0},
        {12345.678, 2, 7, "1234568", "1234568", 5, 0},
        {-0.5, 2, 3, "500", "5", 0, 1},
        {1e100, 2, 3, "100", "1", 101, 0},
        {5.5, 2, 1, "6", "6", 1, 0},
        {-1.5, 3, 3, "1500", "15", 1, 1},
        {3.14159, 3, 2, "314", "314", 1, 0},
        {9.9999, 3, 2, "1000", "1", 2, 0},
        {0.000123, 3, 2, "", "", -2, 0},
        {0.0051, 3, 2, "1", "1", -1, 0},
        {0.0049, 3, 2, "", "", -2, 0},
        {0.5, 3, 0, "1", "1", 1, 0},
        {123.0, 3, 0, "123", "123", 3, 0},
        {0.09999, 3, 3, "100", "1", 0, 0},
        {999.9999999999999, 3, 2, "100000", "1", 4, 0},
        {1e-5, 3, 5, "1", "1", -4, 0},
        {1000.0, 3, 0, "1000", "1", 4, 0},
        {0.001, 3, 3, "1", "1", -2, 0},
        {0.0, 2, 4, "0000", "0", 1, 0},
        {-0.0, 3, 2, "000", "0", 1, 1},
        // Exactly halfway: away from zero, as the C runtime rounds.
        {2.5, 3, 0, "3", "3", 1, 0},
        {0.125, 3, 2, "13", "13", 0, 0},
        {-0.375, 3, 2, "38", "38", 0, 1},
        {9.5, 3, 0, "10", "1", 2, 0},
        {0.5, 2, 1, "5", "5", 0, 0},
        {125.0, 2, 2, "13", "13", 3, 0},
        {9.5, 2, 1, "1", "1", 2, 0},
        {99950.0, 2, 3, "100", "1", 6, 0},
        {0.0625, 3, 3, "63", "63", -1, 0},
        // Just below halfway stays down, and the nearest double to 2.675 is below it.
        {std::nextafter(2.5, 0.0), 3, 0, "2", "2", 1, 0},
        {2.675, 3, 2, "267", "267", 1, 0},
        {1e23, 2, 17, "99999999999999992", "99999999999999992", 23, 0},
        {5e-324, 2, 3, "494", "494", -323, 0},
        {5e-324, 3, 324, "5", "5", -323, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.value << " mode " << c.mode << " n " << c.n);
        Digits d = Get(c.value, c.mode, c.n);
        ASSERT_TRUE(d.ok);
        // Every row sets all, so the text checks always run here.
        if (c.all != nullptr) {
            EXPECT_EQ(c.all, d.all);
            EXPECT_EQ(c.significant, d.significant);
        }
        EXPECT_EQ(c.exponent, d.exponent);
        EXPECT_EQ(c.sign, d.sign);
    }
}

TEST(FloatDigits, LargeValuesKeepEveryIntegerDigit)
{
    // 1e300 is not exact in binary; its exact integer digits are what %f prints.
    Digits d = Get(1e300, 3, 2);
    ASSERT_TRUE(d.ok);
    // 1e300 has 301 integer digits plus the 2 requested fraction digits. All 301 are exact, not
    // zeros after the seventeenth.
    ASSERT_EQ(303u, d.all.size());
    EXPECT_EQ("1000000000000000052504760255204420248704", d.all.substr(0, 40));
    EXPECT_EQ(301, d.exponent);

    Digits e = Get(1e23, 3, 0);
    // With no fraction digits, the 23 exact integer digits of the double nearest 1e23 come out.
    EXPECT_EQ("99999999999999991611392", e.all);
    EXPECT_EQ(23, e.exponent);
}

TEST(FloatDigits, ReportsInfinityAndNanAndFailsBeyondItsBuffer)
{
    // Special values return their name as text with FLOATDIGITS_SPECIAL_EXPONENT, and the sign of
    // -inf is still reported.
    Digits inf = Get(-std::numeric_limits<double>::infinity(), 2, 7);
    EXPECT_EQ("inf", inf.all);
    EXPECT_EQ(FLOATDIGITS_SPECIAL_EXPONENT, inf.exponent);
    EXPECT_EQ(1, inf.sign);
    Digits nan = Get(std::nan(""), 3, 6);
    EXPECT_EQ("nan", nan.all);
    EXPECT_EQ(FLOATDIGITS_SPECIAL_EXPONENT, nan.exponent);

    // Mode 2 accepts up to 348 digits. In mode 3, 1.5 with 347 fraction digits also makes 348 in
    // all, and 348 fraction digits fails. 1e300 with 100 fraction digits would need 401 digits,
    // while 40 needs 341.
    EXPECT_FALSE(Get(1.5, 2, 400).ok);
    EXPECT_FALSE(Get(1.5, 2, 349).ok);
    const Digits most = Get(1.5, 2, 348);
    ASSERT_TRUE(most.ok);
    EXPECT_EQ("15" + std::string(346, '0'), most.all);
    const Digits fixed = Get(1.5, 3, 347);
    ASSERT_TRUE(fixed.ok);
    EXPECT_EQ(348u, fixed.all.size());
    EXPECT_FALSE(Get(1.5, 3, 348).ok);
    EXPECT_EQ(348u, Get(0.0, 2, 348).all.size());
    EXPECT_FALSE(Get(0.0, 2, 349).ok);
    EXPECT_FALSE(Get(1e300, 3, 100).ok);
    EXPECT_TRUE(Get(1e300, 3, 40).ok);

    double value = 2.25;
    int exponent = 0;
    int sign = 0;
    char* end = nullptr;
    // The long variant takes its value by pointer.
    char* text = FloatDigits_GetLong(&value, 2, 3, &exponent, &sign, &end);
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ("225", text);
    std::free(text);
}
