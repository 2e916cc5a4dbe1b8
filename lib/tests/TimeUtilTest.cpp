/*
 * Exercises the calendar, clock and time-zone helpers of timeutil through their public functions.
 * These include date validation and parsing, day arithmetic, ordering, FILETIME and Unix
 * conversions, local formatting and time-zone index lookup. Most cases are table driven, with each
 * row traced through one call. Tests that read the live clock or the machine's zone accept a small
 * range of answers or branch on what the system reports. The TimeZoneTree fixture builds a
 * throwaway registry tree under the current user, so the registry search can be checked against
 * known keys.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/misc/timeutil.h"

namespace {

// Builds a DateParts in year, month, day order so table rows stay short.
DateParts D(uint32_t y, uint32_t m, uint32_t d) { return DateParts{y, m, d}; }

// Compares only the three date fields, since DateParts is compared field by field here rather than
// with an operator.
bool SameDate(const DateParts& a, const DateParts& b)
{
    return a.year == b.year && a.month == b.month && a.day == b.day;
}

// A registry tree of the current user's that the time-zone search is pointed at.
class TimeZoneTree : public ::testing::Test {
protected:
    static constexpr const char* kRoot = "Software\\DovuzorTests\\TimeZones";
    // Clears any tree left by an earlier aborted run, so each test starts from an empty root.
    void SetUp() override { RegDeleteTreeA(HKEY_CURRENT_USER, kRoot); }
    void TearDown() override { RegDeleteTreeA(HKEY_CURRENT_USER, kRoot); }
    // Creates one zone subkey holding a "Std" string and, when index is non-null, an "Index"
    // DWORD. A zone with a null index lets a test check a name that is found but has no index.
    void AddZone(const char* key, const char* std, DWORD* index)
    {
        HKEY zone;
        const std::string path = std::string(kRoot) + "\\" + key;
        // ASSERT_EQ inside a void helper only returns from AddZone; the calling test keeps
        // running, though the failure is still recorded.
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &zone, nullptr));
        // The byte count includes the terminating NUL, as REG_SZ data expects.
        RegSetValueExA(zone, "Std", 0, REG_SZ, reinterpret_cast<const BYTE*>(std),
                       static_cast<DWORD>(strlen(std) + 1));
        if (index != nullptr) {
            RegSetValueExA(zone, "Index", 0, REG_DWORD, reinterpret_cast<const BYTE*>(index),
                           sizeof *index);
        }
        RegCloseKey(zone);
    }
};

}  // namespace

TEST(TimeUtil, ValidatesDates)
{
    // The leap cases cover the century rule: 2000 is divisible by 400, so it leaps; 1900 is
    // divisible by 100 but not 400, so it does not. Year 0, month 0, month 13, day 0 and 31 April
    // must be rejected, while year 1 is the smallest accepted year.
    const struct { uint32_t y, m, d; bool valid; } cases[] = {
        {2000, 2, 29, true}, {2024, 2, 29, true}, {1900, 2, 29, false}, {2023, 2, 29, false},
        {0, 1, 1, false}, {2024, 0, 1, false}, {2024, 13, 1, false}, {2024, 4, 31, false},
        {2024, 12, 31, true}, {2024, 1, 0, false}, {1, 1, 1, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.valid, Date_IsValid(c.y, c.m, c.d)) << c.y << "-" << c.m << "-" << c.d;
    }
    EXPECT_EQ(29u, Date_MonthLengths(0)[2]);  // year 0 counts as a leap year
    // 2100 is a century year not divisible by 400, so its February has 28 days.
    EXPECT_EQ(28u, Date_MonthLengths(2100)[2]);
}

TEST(TimeUtil, ParsesDates)
{
    // Only the exact eight-digit form and the ten-character form with any single separator at
    // positions 4 and 7 are accepted. Short fields such as "2024-5-17", wrong lengths, non-digits
    // and impossible dates all fail.
    const struct { const char* text; bool ok; DateParts date; } cases[] = {
        {"20240517", true, D(2024, 5, 17)},
        {"2024-05-17", true, D(2024, 5, 17)},
        {"2024x05y17", true, D(2024, 5, 17)},
        {"2024517", false, {}},
        {"20241317", false, {}},
        {"2024a517", false, {}},
        {"20230229", false, {}},
        {"00000101", false, {}},
        {"2024-5-17", false, {}},
        {"2024-05-1x", false, {}},
        {"-2024051", false, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        // The output is preset to a sentinel so a failing parse can be shown to leave it
        // unchanged.
        DateParts out{7, 7, 7};
        EXPECT_EQ(c.ok, Date_FromString(c.text, &out)) << c.text;
        if (c.ok) {
            EXPECT_TRUE(SameDate(c.date, out)) << c.text;
        } else {
            EXPECT_TRUE(SameDate(D(7, 7, 7), out)) << c.text;  // untouched on failure
        }
    }
    DateParts out{};
    // The compact parser alone does not accept separators; only Date_FromString does.
    EXPECT_FALSE(Date_ParseCompact("2024-05-17", &out));
    EXPECT_FALSE(Date_FromString(nullptr, &out));
}

TEST(TimeUtil, CountsDays)
{
    DateParts d = D(2023, 12, 31);
    Date_AddDays(&d, 1);
    EXPECT_TRUE(SameDate(D(2024, 1, 1), d));
    d = D(2024, 2, 28);
    Date_AddDays(&d, 1);
    EXPECT_TRUE(SameDate(D(2024, 2, 29), d));
    // 2024 is a leap year of 366 days, so adding 366 to 1 January lands exactly on the next 1
    // January.
    d = D(2024, 1, 1);
    Date_AddDays(&d, 366);
    EXPECT_TRUE(SameDate(D(2025, 1, 1), d));

    // Date_DaysBetween is signed: b minus a. 2024-02-28 to 2024-03-01 is 2 because 29 February
    // exists, but the same span in 2023 is 1. 2000 to 2024 is 24 × 365 = 8760 plus six leap days
    // (2000, 2004 ... 2020), giving 8766.
    const struct { DateParts a, b; int64_t days; } between[] = {
        {D(2024, 3, 1), D(2024, 2, 28), -2},
        {D(2024, 2, 28), D(2024, 3, 1), 2},
        {D(2023, 2, 28), D(2023, 3, 1), 1},
        {D(2024, 5, 5), D(2024, 5, 5), 0},
        {D(2000, 1, 1), D(2024, 1, 1), 8766},
        {D(2024, 2, 1), D(2024, 2, 30), 29},  // a date that does not exist still ends
    };
    for (const auto& c : between) {
        EXPECT_EQ(c.days, Date_DaysBetween(&c.a, &c.b));
    }

    const DateParts today = D(2024, 5, 17);
    // Past targets and today both give 0, and counts stop growing at 4097. 2035-08-04 is 4096 and
    // 2035-08-05 is 4097, so the 2038 target is clamped to the same 4097.
    const struct { DateParts target; uint32_t days; } until[] = {
        {D(2024, 5, 16), 0}, {D(2024, 5, 17), 0}, {D(2024, 5, 18), 1}, {D(2025, 5, 17), 365},
        {D(2035, 8, 4), 4096}, {D(2035, 8, 5), 4097}, {D(2038, 1, 24), 4097},
    };
    for (const auto& c : until) {
        EXPECT_EQ(c.days, DateDaysUntilFrom(&today, &c.target))
            << c.target.year << "-" << c.target.month << "-" << c.target.day;
    }

    // The live form counts from today's local date.
    TimeParts now;
    Time_Now(true, &now);
    // A date about a year back is in the past, so the live count is 0 regardless of the current
    // day.
    DateParts yesterdayish = D(now.year - 1, now.month, 1);
    EXPECT_EQ(0u, Date_DaysUntil(&yesterdayish));
    // Fourteen years ahead is more than 5000 days, well past the 4097 ceiling, so it is clamped.
    DateParts farAhead = D(now.year + 14, 1, 1);
    EXPECT_EQ(4097u, Date_DaysUntil(&farAhead));
    DateParts tomorrow = D(now.year, now.month, now.day);
    Date_AddDays(&tomorrow, 1);
    EXPECT_EQ(1u, Date_DaysUntil(&tomorrow));
}

TEST(TimeUtil, SubtractsDaysExactly)
{
    // Subtracting one day from 1 March 2024 must cross into a leap February and leave the
    // time-of-day fields untouched.
    TimeParts t{2024, 3, 1, 10, 20, 30};
    ASSERT_TRUE(TimeParts_SubtractDays(&t, 1));
    EXPECT_EQ((TimeParts{2024, 2, 29, 10, 20, 30}).day, t.day);
    EXPECT_EQ(2u, t.month);
    EXPECT_EQ(10u, t.hour);
    EXPECT_EQ(30u, t.second);

    t = TimeParts{2024, 3, 1, 10, 20, 30};
    ASSERT_TRUE(TimeParts_SubtractDays(&t, 0));
    EXPECT_EQ(2024u, t.year);
    EXPECT_EQ(3u, t.month);
    EXPECT_EQ(1u, t.day);

    // Against counting: going back n days and forward n days again is the identity.
    // 2024-07-31 minus 87 makes the first estimate the 31st of April, a day that
    // does not exist; stepping forward from it must still land on a real date.
    const DateParts starts[] = {D(2024, 5, 31), D(2023, 3, 31), D(2000, 1, 1), D(2024, 12, 31),
                                D(2021, 7, 15), D(2024, 7, 31)};
    // The counts straddle month lengths (27 to 31), one and two months, one leap and non-leap
    // year, and spans of decades. Every start is paired with every count, and each result is
    // checked both for validity and by counting the days back to the start.
    const uint32_t counts[] = {1, 27, 30, 31, 59, 60, 87, 365, 366, 1000, 3652, 20000};
    for (const auto& s : starts) {
        for (uint32_t n : counts) {
            TimeParts parts{s.year, s.month, s.day, 1, 2, 3};
            ASSERT_TRUE(TimeParts_SubtractDays(&parts, n)) << n;
            DateParts back{parts.year, parts.month, parts.day};
            EXPECT_TRUE(Date_IsValid(back.year, back.month, back.day));
            EXPECT_EQ(static_cast<int64_t>(n), Date_DaysBetween(&back, &s))
                << s.year << "-" << s.month << "-" << s.day << " minus " << n;
        }
    }
    // Year 2 minus 800 days would fall before year 1, the earliest valid year, so the call fails
    // and leaves the input year as it was.
    TimeParts early{2, 1, 1, 0, 0, 0};
    EXPECT_FALSE(TimeParts_SubtractDays(&early, 800));
    EXPECT_EQ(2u, early.year);
}

TEST(TimeUtil, ComparesParts)
{
    const TimeParts a{2024, 1, 1, 0, 0, 0};
    const TimeParts b{2024, 1, 1, 0, 0, 1};
    EXPECT_TRUE(TimeParts_IsEarlier(&a, &b));
    EXPECT_FALSE(TimeParts_IsEarlier(&b, &a));
    // IsEarlier is strict, so equal values are not earlier than each other.
    EXPECT_FALSE(TimeParts_IsEarlier(&a, &a));
    TimeParts c = b;
    TimeParts_Clear(&c);
    // Summing the fields is zero only if every field was cleared, since all are unsigned.
    EXPECT_EQ(0u, c.year + c.month + c.day + c.hour + c.minute + c.second);

    // The first field marks presence; an absent date sorts after any present one. After SetAbsent,
    // y no longer counts as earlier than x, even though its stored date was later anyway.
    OptionalDate x{1, 2024, 1, 2};
    OptionalDate y{1, 2024, 1, 3};
    OptionalDate absent{0, 1, 1, 1};
    EXPECT_TRUE(OptionalDate_IsEarlier(&x, &y));
    EXPECT_FALSE(OptionalDate_IsEarlier(&y, &x));
    EXPECT_TRUE(OptionalDate_IsEarlier(&x, &absent));
    EXPECT_FALSE(OptionalDate_IsEarlier(&absent, &x));
    OptionalDate_SetAbsent(&y);
    EXPECT_FALSE(OptionalDate_IsEarlier(&y, &x));
}

TEST(TimeUtil, ConvertsClocks)
{
    UnixTimeSpec ts{5, 5};
    // The epoch constant converts to exactly zero seconds and nanoseconds.
    EXPECT_EQ(0, Time_FileTimeToUnix(TIME_UNIX_EPOCH_FILETIME, &ts));
    EXPECT_EQ(0, ts.seconds);
    EXPECT_EQ(0, ts.nanoseconds);
    ts = UnixTimeSpec{5, 5};
    // One tick before the epoch is rejected with -1, and the output is zeroed rather than left at
    // its preset 5,5.
    EXPECT_EQ(-1, Time_FileTimeToUnix(TIME_UNIX_EPOCH_FILETIME - 1, &ts));
    EXPECT_EQ(0, ts.seconds);
    EXPECT_EQ(0, ts.nanoseconds);

    // The round trip must keep nanoseconds. 999999900 is a multiple of 100, so it survives
    // 100-nanosecond FILETIME ticks. The last entry checks that a large value survives too.
    const UnixTimeSpec times[] = {{0, 0}, {1, 100}, {1715947200, 999999900}, {32503680000LL, 0}};
    for (const auto& t : times) {
        UnixTimeSpec back{};
        ASSERT_EQ(0, Time_FileTimeToUnix(Time_UnixToFileTime(&t), &back));
        EXPECT_EQ(t.seconds, back.seconds);
        EXPECT_EQ(t.nanoseconds, back.nanoseconds);
    }

    FILETIME before;
    // The system time is read before the call under test, so the returned seconds can be no
    // earlier. The upper bound allows five seconds of scheduling delay.
    GetSystemTimeAsFileTime(&before);
    int32_t seconds = 0;
    int32_t micros = -1;
    Time_UnixNowTimeval(&seconds, &micros);
    UnixTimeSpec expected{};
    Time_FileTimeToUnix((uint64_t(before.dwHighDateTime) << 32) | before.dwLowDateTime, &expected);
    EXPECT_LE(expected.seconds, seconds);
    EXPECT_GE(expected.seconds + 5, seconds);
    EXPECT_GE(micros, 0);
    EXPECT_LT(micros, 1000000);
}

TEST(TimeUtil, LocalTimes)
{
    SYSTEMTIME st{};
    // A negative time and a time past the upper limit both fail the conversion.
    EXPECT_FALSE(Time_UnixToLocalSystemTime(-1, &st));
    EXPECT_FALSE(Time_UnixToLocalSystemTime(32482080001LL, &st));
    // Asking for neither date nor time yields no string, as does a negative time with both
    // requested.
    EXPECT_EQ(nullptr, Time_FormatLocal(0, false, false));
    EXPECT_EQ(nullptr, Time_FormatLocal(-5, true, true));

    // A round trip through the C library's local time.
    TimeParts parts{2024, 5, 17, 13, 45, 10};
    // Time_MakeLocal reads the parts as local time, so converting the result back to local
    // SYSTEMTIME must give the same fields with no zone offset to account for.
    const int64_t seconds = Time_MakeLocal(&parts);
    ASSERT_GT(seconds, 0);
    ASSERT_TRUE(Time_UnixToLocalSystemTime(seconds, &st));
    EXPECT_EQ(2024, st.wYear);
    EXPECT_EQ(5, st.wMonth);
    EXPECT_EQ(17, st.wDay);
    EXPECT_EQ(5, st.wDayOfWeek);  // a Friday
    EXPECT_EQ(13, st.wHour);
    EXPECT_EQ(45, st.wMinute);
    EXPECT_EQ(10, st.wSecond);
    EXPECT_EQ(0, st.wMilliseconds);

    char date[100];
    char time[100];
    // Expected strings come from the user's own locale formats, so the comparison holds whatever
    // the machine's regional settings are.
    ASSERT_GT(GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, date, 100), 0);
    ASSERT_GT(GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &st, nullptr, time, 100), 0);
    auto take = [](char* text) {
        std::string s = text != nullptr ? text : "<none>";
        std::free(text);
        return s;
    };
    // With both parts requested, the result is the date, one space, then the time.
    EXPECT_EQ(std::string(date) + " " + time, take(Time_FormatLocal(seconds, true, true)));
    EXPECT_EQ(date, take(Time_FormatLocal(seconds, true, false)));
    EXPECT_EQ(time, take(Time_FormatLocal(seconds, false, true)));
}

TEST(TimeUtil, LooksUpZonesByOffset)
{
    const char* name = nullptr;
    // The offset is in minutes east of UTC, as the later test passes -Bias. An offset with no
    // table entry, such as 61, returns -1.
    EXPECT_EQ(110, TimeZone_LookupByOffset(60, &name));
    EXPECT_STREQ("W. Europe Standard Time", name);
    EXPECT_EQ(0, TimeZone_LookupByOffset(-720, &name));
    EXPECT_STREQ("Dateline Standard Time", name);
    EXPECT_EQ(300, TimeZone_LookupByOffset(780, &name));
    EXPECT_EQ(193, TimeZone_LookupByOffset(345, &name));
    EXPECT_EQ(-1, TimeZone_LookupByOffset(61, &name));
}

TEST_F(TimeZoneTree, FindsTheIndexOfTheStandardName)
{
    DWORD five = 5;
    DWORD ninety = 90;
    AddZone("Alpha", "Alpha Standard Time", &five);
    AddZone("Beta", "Greenwich Standard Time", &ninety);
    AddZone("Gamma", "No Index Time", nullptr);
    // The match is on the whole "Std" value: the partial "Greenwich" finds nothing, a zone with no
    // Index value gives -1, and a root that does not exist also gives -1.
    EXPECT_EQ(90, TimeZoneIndexFromKey(HKEY_CURRENT_USER, kRoot, "Greenwich Standard Time"));
    EXPECT_EQ(5, TimeZoneIndexFromKey(HKEY_CURRENT_USER, kRoot, "Alpha Standard Time"));
    EXPECT_EQ(-1, TimeZoneIndexFromKey(HKEY_CURRENT_USER, kRoot, "No Index Time"));
    EXPECT_EQ(-1, TimeZoneIndexFromKey(HKEY_CURRENT_USER, kRoot, "Greenwich"));
    EXPECT_EQ(-1, TimeZoneIndexFromKey(HKEY_CURRENT_USER, "Software\\DovuzorTests\\None", "x"));
}

TEST(TimeUtil, LocalZoneHasAnIndexOrNone)
{
    char* name = nullptr;
    TIME_ZONE_INFORMATION info;
    // Bias is UTC minus local time in minutes, so -Bias is the local offset east of UTC that the
    // offset table is keyed by.
    ASSERT_NE(TIME_ZONE_ID_INVALID, GetTimeZoneInformation(&info));
    const int32_t index = TimeZone_GetLocal(&name);
    const char* tableName = nullptr;
    const int32_t byOffset = TimeZone_LookupByOffset(-info.Bias, &tableName);
    // With no index, no name is returned, and the offset table must have had no entry either,
    // since it is the fallback.
    if (index < 0) {
        EXPECT_EQ(nullptr, name);
        EXPECT_EQ(-1, byOffset);
    } else {
        ASSERT_NE(nullptr, name);
        // Either the registry knew the zone, or the table answered by offset.
        if (TimeZone_IndexFromRegistry(name) < 0) {
            EXPECT_EQ(byOffset, index);
            EXPECT_STREQ(tableName, name);
        }
        // The local zone name is allocated and owned by the caller.
        std::free(name);
    }
}

TEST(TimeUtilTables, DateValidity)
{
    EXPECT_TRUE(Date_IsValid(2000, 2, 29));
    EXPECT_TRUE(Date_IsValid(2024, 2, 29));
    EXPECT_FALSE(Date_IsValid(1900, 2, 29));
    EXPECT_FALSE(Date_IsValid(2023, 2, 29));
    EXPECT_FALSE(Date_IsValid(0, 1, 1));
    EXPECT_FALSE(Date_IsValid(2024, 13, 1));
    EXPECT_FALSE(Date_IsValid(2024, 4, 31));
    // Year 0 is rejected as a date yet its month table has a 29-day February, so the leap rule
    // alone treats 0 like any year divisible by 400.
    EXPECT_EQ(29u, Date_MonthLengths(0)[2]) << "year 0 counts as a leap year";
}

TEST(TimeUtilTables, ParsesCompactAndSeparatedDates)
{
    struct Case { const char* text; bool ok; uint32_t year, month, day; };
    // "2024O517" uses a letter O in place of a digit zero, which must be rejected. "2024/05/17"
    // shows that the slash works like any other separator.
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
            // Only the year is checked for the untouched-on-failure rule, against its preset value
            // of 1.
            EXPECT_EQ(1u, date.year) << "changed on failure";
        }
    }
    DateParts date{};
    EXPECT_FALSE(Date_ParseCompact("2024-05-17", &date));
}

TEST(TimeUtilTables, CalendarArithmetic)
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
    // 5000 days is past the 4097 ceiling, so the result is clamped even though the date is
    // well-formed.
    Date_AddDays(&distant, 5000);
    EXPECT_EQ(4097u, Date_DaysUntil(&distant));
    DateParts past{2001, 1, 1};
    EXPECT_EQ(0u, Date_DaysUntil(&past));
}

TEST(TimeUtilTables, SubtractDaysKeepsTheTimeOfDay)
{
    // Checked by adding the days back: the original date must come out.
    struct Case { TimeParts from; uint32_t days; };
    // Each row subtracts and then adds the same count back, so the test doesn't depend on any
    // hand-computed target date.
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
    // 5 January of year 1 minus 30 days would fall before the first valid date, so the call fails
    // and the day stays 5.
    TimeParts early{1, 1, 5, 0, 0, 0};
    EXPECT_FALSE(TimeParts_SubtractDays(&early, 30));
    EXPECT_EQ(5u, early.day) << "changed on failure";
}

TEST(TimeUtilTables, OrderingOfPartsAndOptionalDates)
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

TEST(TimeUtilTables, ClockConversions)
{
    UnixTimeSpec t{5, 5};
    // This is the same epoch tick count used above, written out in full. It yields zero seconds,
    // and one tick less is rejected.
    EXPECT_EQ(0, Time_FileTimeToUnix(116444736000000000ULL, &t));
    EXPECT_EQ(0, t.seconds);
    EXPECT_EQ(0u, t.nanoseconds);
    t = {5, 5};
    EXPECT_EQ(-1, Time_FileTimeToUnix(116444736000000000ULL - 1, &t));
    EXPECT_EQ(0, t.seconds);
    for (const UnixTimeSpec& when : {UnixTimeSpec{1, 100}, UnixTimeSpec{1715950000, 999999900}, UnixTimeSpec{0, 0}}) {
        UnixTimeSpec back{};
        ASSERT_EQ(0, Time_FileTimeToUnix(Time_UnixToFileTime(&when), &back));
        EXPECT_EQ(when.seconds, back.seconds);
        EXPECT_EQ(when.nanoseconds, back.nanoseconds);
    }
    int32_t seconds = 0, micros = 0;
    Time_UnixNowTimeval(&seconds, &micros);
    // A live clock reading must be later than this fixed point in the past, so a zeroed or unset
    // result fails.
    EXPECT_GT(seconds, 1577836800);
    EXPECT_LT(micros, 1000000);

    SYSTEMTIME local{};
    EXPECT_FALSE(Time_UnixToLocalSystemTime(-1, &local));
    EXPECT_FALSE(Time_UnixToLocalSystemTime(32482080001ll, &local));
    ASSERT_TRUE(Time_UnixToLocalSystemTime(seconds, &local));
    EXPECT_EQ(0, local.wMilliseconds);
    // Feeding the local SYSTEMTIME fields back through Time_MakeLocal must reproduce the original
    // seconds exactly, since milliseconds are zero.
    const TimeParts parts{local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond};
    EXPECT_EQ(seconds, Time_MakeLocal(&parts));
}

TEST(TimeUtilTables, FormatsLocalDateAndTime)
{
    // All four calls use one fixed instant. Date alone and time alone must join, with one space,
    // into the combined form, and the date text must show the year 2024.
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

TEST(TimeUtilTables, TimeZones)
{
    const char* name = nullptr;
    EXPECT_EQ(110, TimeZone_LookupByOffset(60, &name));
    EXPECT_STREQ("W. Europe Standard Time", name);
    EXPECT_EQ(193, TimeZone_LookupByOffset(345, &name));
    EXPECT_EQ(-1, TimeZone_LookupByOffset(17, &name));

    // A standard name with no registry entry gives -1; the live zone may or may not resolve, so
    // both outcomes are accepted.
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
