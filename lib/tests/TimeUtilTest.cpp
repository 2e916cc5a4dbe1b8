#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/misc/timeutil.h"

TEST(TimeUtil, DateValidity)
{
    EXPECT_TRUE(Date_IsValid(2000, 2, 29));
    EXPECT_TRUE(Date_IsValid(2024, 2, 29));
    EXPECT_FALSE(Date_IsValid(1900, 2, 29));
    EXPECT_FALSE(Date_IsValid(2023, 2, 29));
    EXPECT_FALSE(Date_IsValid(0, 1, 1));
    EXPECT_FALSE(Date_IsValid(2024, 13, 1));
    EXPECT_FALSE(Date_IsValid(2024, 4, 31));
    EXPECT_EQ(29u, Date_MonthLengths(0)[2]) << "year 0 counts as a leap year";
}

TEST(TimeUtil, ParsesCompactAndSeparatedDates)
{
    struct Case { const char* text; bool ok; uint32_t year, month, day; };
    const Case kCases[] = {
        {"20240517", true, 2024, 5, 17},
        {"2024-05-17", true, 2024, 5, 17},
        {"2024/05/17", true, 2024, 5, 17},
        {"2024x05y17", true, 2024, 5, 17},
        {"2024051", false, 0, 0, 0},
        {"20241317", false, 0, 0, 0},
        {"2024O517", false, 0, 0, 0},
        {"20230229", false, 0, 0, 0},
        {"00000101", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        DateParts date{1, 2, 3};
        EXPECT_EQ(c.ok, Date_FromString(c.text, &date));
        if (c.ok) {
            EXPECT_EQ(c.year, date.year);
            EXPECT_EQ(c.month, date.month);
            EXPECT_EQ(c.day, date.day);
        } else {
            EXPECT_EQ(1u, date.year) << "changed on failure";
        }
    }
    DateParts date{};
    EXPECT_FALSE(Date_ParseCompact("2024-05-17", &date));
}

TEST(TimeUtil, CalendarArithmetic)
{
    DateParts newYear{2023, 12, 31};
    Date_AddDays(&newYear, 1);
    EXPECT_EQ(2024u, newYear.year);
    EXPECT_EQ(1u, newYear.month);
    EXPECT_EQ(1u, newYear.day);
    DateParts leap{2024, 2, 28};
    Date_AddDays(&leap, 1);
    EXPECT_EQ(29u, leap.day);

    const DateParts march{2024, 3, 1};
    const DateParts february{2024, 2, 28};
    EXPECT_EQ(-2, Date_DaysBetween(&march, &february));
    EXPECT_EQ(2, Date_DaysBetween(&february, &march));
    EXPECT_EQ(0, Date_DaysBetween(&march, &march));
    const DateParts a{2000, 1, 1};
    const DateParts b{2024, 1, 1};
    EXPECT_EQ(8766, Date_DaysBetween(&a, &b));

    TimeParts now;
    Time_Now(true, &now);
    DateParts today{now.year, now.month, now.day};
    EXPECT_EQ(0u, Date_DaysUntil(&today));
    DateParts soon = today;
    Date_AddDays(&soon, 10);
    const uint32_t untilSoon = Date_DaysUntil(&soon);
    EXPECT_TRUE(untilSoon == 10 || untilSoon == 9) << untilSoon; // midnight may pass
    DateParts distant = today;
    Date_AddDays(&distant, 5000);
    EXPECT_EQ(4097u, Date_DaysUntil(&distant));
    DateParts past{2001, 1, 1};
    EXPECT_EQ(0u, Date_DaysUntil(&past));
}

TEST(TimeUtil, SubtractDaysKeepsTheTimeOfDay)
{
    // Checked by adding the days back: the original date must come out.
    struct Case { TimeParts from; uint32_t days; };
    const Case kCases[] = {
        {{2024, 3, 1, 10, 20, 30}, 1},
        {{2024, 3, 1, 10, 20, 30}, 0},
        {{2024, 1, 1, 0, 0, 0}, 366},
        {{2023, 5, 31, 23, 59, 59}, 31},
        {{2024, 12, 31, 12, 0, 0}, 3650},
        {{2023, 7, 31, 1, 2, 3}, 92},
        // The first estimate here is 31 April, a day the month lacks.
        {{2023, 5, 31, 8, 0, 0}, 27},
    };
    for (const auto& c : kCases) {
        TimeParts t = c.from;
        ASSERT_TRUE(TimeParts_SubtractDays(&t, c.days)) << c.days;
        DateParts back{t.year, t.month, t.day};
        ASSERT_TRUE(Date_IsValid(back.year, back.month, back.day)) << back.year << "-" << back.month << "-" << back.day;
        Date_AddDays(&back, c.days);
        EXPECT_EQ(c.from.year, back.year);
        EXPECT_EQ(c.from.month, back.month);
        EXPECT_EQ(c.from.day, back.day);
        EXPECT_EQ(c.from.hour, t.hour);
        EXPECT_EQ(c.from.second, t.second);
    }
    TimeParts t{2024, 3, 1, 10, 20, 30};
    ASSERT_TRUE(TimeParts_SubtractDays(&t, 1));
    EXPECT_EQ(2u, t.month);
    EXPECT_EQ(29u, t.day);
    TimeParts early{1, 1, 5, 0, 0, 0};
    EXPECT_FALSE(TimeParts_SubtractDays(&early, 30));
    EXPECT_EQ(5u, early.day) << "changed on failure";
}

TEST(TimeUtil, OrderingOfPartsAndOptionalDates)
{
    const TimeParts a{2024, 1, 1, 10, 0, 0};
    const TimeParts b{2024, 1, 1, 10, 0, 1};
    EXPECT_TRUE(TimeParts_IsEarlier(&a, &b));
    EXPECT_FALSE(TimeParts_IsEarlier(&b, &a));
    EXPECT_FALSE(TimeParts_IsEarlier(&a, &a));
    OptionalDate absent{0, 2000, 1, 1};
    OptionalDate present{1, 2030, 1, 1};
    OptionalDate earlier{1, 2020, 6, 1};
    EXPECT_FALSE(OptionalDate_IsEarlier(&absent, &present));
    EXPECT_TRUE(OptionalDate_IsEarlier(&present, &absent));
    EXPECT_TRUE(OptionalDate_IsEarlier(&earlier, &present));
    OptionalDate_SetAbsent(&earlier);
    EXPECT_FALSE(OptionalDate_IsEarlier(&earlier, &present));
    TimeParts cleared{1, 2, 3, 4, 5, 6};
    TimeParts_Clear(&cleared);
    EXPECT_EQ(0u, cleared.year + cleared.month + cleared.second);
}

TEST(TimeUtil, ClockConversions)
{
    UnixTimeSpec t{5, 5};
    EXPECT_EQ(0, Time_FileTimeToUnix(116444736000000000ULL, &t));
    EXPECT_EQ(0, t.seconds);
    EXPECT_EQ(0u, t.nanoseconds);
    t = {5, 5};
    EXPECT_EQ(-1, Time_FileTimeToUnix(116444736000000000ULL - 1, &t));
    EXPECT_EQ(0, t.seconds);
    for (const UnixTimeSpec& spec : {UnixTimeSpec{1, 100}, UnixTimeSpec{1715950000, 999999900}, UnixTimeSpec{0, 0}}) {
        UnixTimeSpec back{};
        ASSERT_EQ(0, Time_FileTimeToUnix(Time_UnixToFileTime(&spec), &back));
        EXPECT_EQ(spec.seconds, back.seconds);
        EXPECT_EQ(spec.nanoseconds, back.nanoseconds);
    }
    int32_t seconds = 0, micros = 0;
    Time_UnixNowTimeval(&seconds, &micros);
    EXPECT_GT(seconds, 1577836800);
    EXPECT_LT(micros, 1000000);

    SYSTEMTIME local{};
    EXPECT_FALSE(Time_UnixToLocalSystemTime(-1, &local));
    EXPECT_FALSE(Time_UnixToLocalSystemTime(32482080001ll, &local));
    ASSERT_TRUE(Time_UnixToLocalSystemTime(seconds, &local));
    EXPECT_EQ(0, local.wMilliseconds);
    const TimeParts parts{local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond};
    EXPECT_EQ(seconds, Time_MakeLocal(&parts));
}

TEST(TimeUtil, FormatsLocalDateAndTime)
{
    EXPECT_EQ(nullptr, Time_FormatLocal(1715950000, false, false));
    char* date = Time_FormatLocal(1715950000, true, false);
    char* time = Time_FormatLocal(1715950000, false, true);
    char* both = Time_FormatLocal(1715950000, true, true);
    ASSERT_TRUE(date && time && both);
    EXPECT_EQ(std::string(date) + " " + time, both);
    EXPECT_NE(nullptr, std::strstr(date, "2024")) << date;
    std::free(date);
    std::free(time);
    std::free(both);
    EXPECT_EQ(nullptr, Time_FormatLocal(-5, true, true));
}

TEST(TimeUtil, TimeZones)
{
    const char* name = nullptr;
    EXPECT_EQ(110, TimeZone_LookupByOffset(60, &name));
    EXPECT_STREQ("W. Europe Standard Time", name);
    EXPECT_EQ(193, TimeZone_LookupByOffset(345, &name));
    EXPECT_EQ(-1, TimeZone_LookupByOffset(17, &name));

    EXPECT_EQ(-1, TimeZone_IndexFromRegistry("No Such Standard Time"));
    char* local = nullptr;
    const int32_t index = TimeZone_GetLocal(&local);
    if (index >= 0) {
        ASSERT_NE(nullptr, local);
        EXPECT_GT(std::strlen(local), 0u);
        std::free(local);
    } else {
        EXPECT_EQ(nullptr, local);
    }
}
