/*
 * Tests the narrow and wide printf engines. Each helper formats twice: once into a bounded buffer,
 * and once in allocating mode, with size 0 and a null pointer. Both runs must return the same
 * count, and the texts must match when a buffer was allocated. Table tests, whose Check compares
 * text and returned length, cover integer, grouping, character and string, positional, %n and
 * floating conversions. Other tests pin truncation, allocated sizes, failures returning -1, the
 * digit and exponent helpers, random formats, string reads near an unreadable page, formats with
 * more than sixteen directives, the locale engine, and agreement with the C runtime through
 * floatcompare.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <malloc.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "lib/string/fmtEngine.h"
#include "lib/tests/FloatFormatCompare.h"

// Every expected text here is worked out by hand from the engines' rules, not
// taken from a C runtime's printf, which differs between runtimes and Wine.

namespace {

// Keeps the format for failure traces, the bounded buffer's text up to its first NUL, and the
// bounded call's return value.
struct Out {
    std::string format;
    std::string text;
    int result;
};

struct WideOut {
    std::wstring text;
    int result;
};

// Grouping rules passed to every CallNarrow, null for none. G sets them around a single N call
// only. The separator stays ',' throughout.
const char* g_grouping = nullptr;
char g_separator = ',';

// Forwards its variadic arguments as a va_list and always passes "." as the decimal point. buf is
// the caller's pointer: it holds the bounded buffer, or with size 0 and a null value it receives
// the engine's allocated text.
int CallNarrow(char** buf, size_t size, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int result = FmtEngine_Narrow(buf, g_grouping, g_separator, ".", size, fmt, args);
    va_end(args);
    return result;
}

// The wide engine takes no grouping, separator or decimal point arguments.
int CallWide(wchar_t** buf, size_t size, const wchar_t* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int result = FmtEngine_Wide(buf, size, fmt, args);
    va_end(args);
    return result;
}

// Formats in bounded mode into a large buffer and in allocating mode, and
// checks that both agree.
template <typename... Args>
Out N(const char* fmt, Args... args)
{
    char buffer[2048];
    // Pre-filling with 'X' makes any byte the engine did not write stand out in the text.
    std::memset(buffer, 'X', sizeof buffer);
    char* bounded = buffer;
    int result = CallNarrow(&bounded, sizeof buffer, fmt, args...);
    char* allocated = nullptr;
    // Allocating mode must return exactly what bounded mode returned, -1 included.
    int again = CallNarrow(&allocated, 0, fmt, args...);
    EXPECT_EQ(result, again) << fmt;
    // A failing call leaves allocated null, so the texts are compared only after success.
    if (allocated != nullptr) {
        EXPECT_STREQ(buffer, allocated) << fmt;
        std::free(allocated);
    }
    return Out{fmt, buffer, result};
}

// The same with the grouping rules of a locale that groups.
template <typename... Args>
Out G(const char* rules, const char* fmt, Args... args)
{
    // Reset to null right after, so the rules never leak into later cases.
    g_grouping = rules;
    Out out = N(fmt, args...);
    g_grouping = nullptr;
    return out;
}

template <typename... Args>
WideOut W(const wchar_t* fmt, Args... args)
{
    wchar_t buffer[1024];
    // Same scheme as N, with 1024 units and no grouping.
    wmemset(buffer, L'X', 1024);
    wchar_t* bounded = buffer;
    int result = CallWide(&bounded, 1024, fmt, args...);
    wchar_t* allocated = nullptr;
    int again = CallWide(&allocated, 0, fmt, args...);
    EXPECT_EQ(result, again);
    if (allocated != nullptr) {
        EXPECT_EQ(std::wstring(buffer), std::wstring(allocated));
        std::free(allocated);
    }
    return WideOut{buffer, result};
}

// Each Out is computed while the array is built, before Check looks at it.
struct Case {
    const char* expected;
    Out out;
};

struct WideCase {
    const wchar_t* expected;
    WideOut out;
};

// Requiring the count to equal strlen(expected) also catches a truncated or failed case whose text
// happens to match.
void Check(const Case* cases, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        const Case& c = cases[i];
        SCOPED_TRACE(testing::Message() << "case " << i << " format \"" << c.out.format << "\"");
        EXPECT_EQ(c.expected, c.out.text);
        EXPECT_EQ(static_cast<int>(std::strlen(c.expected)), c.out.result);
    }
}

void CheckWide(const WideCase* cases, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        const WideCase& c = cases[i];
        // The format is wide, so the trace names only the case index.
        SCOPED_TRACE(testing::Message() << "case " << i);
        EXPECT_EQ(std::wstring(c.expected), c.out.text);
        EXPECT_EQ(static_cast<int>(std::wcslen(c.expected)), c.out.result);
    }
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST(FmtEngine, IntegerConversions)
{
    // Some rows, traced: "%.0d" of 0 prints nothing, and with width 5 only spaces. "%hhd" of 255
    // wraps to -1. "%ld" reads a 32-bit long, so only the 5 of 0x100000005 shows, and %d still
    // gets 7. %D, %O and %U act as d, o and u. %p prints uppercase hex with no prefix and no
    // padding to pointer width.
    const Case kCases[] = {
        {"42", N("%d", 42)},
        {"-42", N("%i", -42)},
        {"   42|42   |", N("%5d|%-5d|", 42, 42)},
        {"-0042", N("%05d", -42)},
        {"+5  5 +5", N("%+d % d %+ d", 5, 5, 5)},
        {"-5", N("% d", -5)},
        {"007", N("%.3d", 7)},
        {"", N("%.0d", 0)},
        {"     ", N("%5.0d", 0)},
        {"  007", N("%05.3d", 7)},
        {"-2147483648", N("%d", INT_MIN)},
        {"010 0 0 12", N("%#o %#o %#.0o %o", 8, 0, 0, 10)},
        {"0 0xff 0XFF", N("%#x %#x %#X", 0, 255, 255)},
        {"0x0000ff", N("%#08x", 255)},
        {"     0ff", N("%08.3x", 255)},
        {"ffffffff 4294967295", N("%x %u", -1, -1)},
        {"-1 255", N("%hhd %hhu", 255, 511)},
        {"-1 1", N("%hd %hu", 65535, 65537)},
        {"5 7", N("%ld %d", 0x100000005LL, 7)},
        {"-9223372036854775808", N("%lld", LLONG_MIN)},
        {"-9223372036854775808", N("%I64d", LLONG_MIN)},
        {"18446744073709551615", N("%I64u", ULLONG_MAX)},
        {"1777777777777777777777", N("%llo", ULLONG_MAX)},
        {"ffffffffffffffff", N("%qx", ULLONG_MAX)},
        {"-1", N("%I32d", -1)},
        {"18446744073709551615 18446744073709551615", N("%Iu %zu", SIZE_MAX, SIZE_MAX)},
        {"-3 -4 100000000", N("%jd %td %Zx", static_cast<intmax_t>(-3), static_cast<ptrdiff_t>(-4), 0x100000000ULL)},
        {"-3 10 4294967295", N("%D %O %U", -3, 8, -1)},
        {"ABC", N("%p", reinterpret_cast<void*>(0xABC))},
        {"ABC", N("%#p", reinterpret_cast<void*>(0xABC))},
        {"     ABC|00ABC", N("%8p|%.5p", reinterpret_cast<void*>(0xABC), reinterpret_cast<void*>(0xABC))},
        {"FFFFFFFFFFFFFFFF", N("%p", reinterpret_cast<void*>(UINTPTR_MAX))},
    };
    Check(kCases, sizeof kCases / sizeof kCases[0]);
}

TEST(FmtEngine, ThousandsGroupingFollowsTheRules)
{
    // "\3\2" takes three digits, then groups of two: 1,23,45,678. With "\3\x7f" only the lowest
    // three split off, giving 1234,567. Empty rules, %x, and a %g that prints an exponent never
    // group. The zero-padded width 10 counts the separators.
    const Case kCases[] = {
        {"1234567", N("%'d", 1234567)},
        {"1,234,567", G("\3", "%'d", 1234567)},
        {"-1,234,567", G("\3", "%'d", -1234567)},
        {"123", G("\3", "%'d", 123)},
        {"1,23,45,678", G("\3\2", "%'d", 12345678)},
        {"1234,567", G("\3\x7f", "%'d", 1234567)},
        {"4,294,967,295", G("\3", "%'u", UINT_MAX)},
        {"9,223,372,036,854,775,807", G("\3", "%'lld", LLONG_MAX)},
        {"123456", G("\3", "%'x", 0x123456)},
        {"1234567", G("", "%'d", 1234567)},
        {"01,234,567", G("\3", "%'010d", 1234567)},
        {"1,234,567.89 1234567.89", G("\3", "%'.2f %.2f", 1234567.891, 1234567.891)},
        {"1,23,45,678.9", G("\3\2", "%'.1f", 12345678.94)},
        {"1,234,567", G("\3", "%'.10g", 1234567.0)},
        {"1.23457e+06", G("\3", "%'g", 1234567.0)},
        {"000", G("\3", "%'.3d", 0)},
    };
    Check(kCases, sizeof kCases / sizeof kCases[0]);
}

TEST(FmtEngine, CharactersStringsAndLiterals)
{
    // Rows traced: %c of 0x141 prints its low byte 'A'. Precision on %s backs off to a whole UTF-8
    // character: "abc" plus a two-byte character cut at 4 gives "abc". A null string prints
    // "(null)", and precision cuts that too. %S converts to UTF-8. A high surrogate is written
    // alone before 'x' but dropped at the end of the string. %y prints its letter. %a prints 'a'
    // yet consumes the double, since %d then reads 5. A lone "%" or "%-5" at the end prints
    // nothing.
    const Case kCases[] = {
        {"A|  A|A  |", N("%c|%3c|%-3c|", 'A', 'A', 'A')},
        {"A", N("%c", 0x141)},
        {"Az", N("%C%lc", L'A', L'z')},
        {"abc|  abc|abc  |ab", N("%s|%5s|%-5s|%.2s", "abc", "abc", "abc", "abc")},
        {"abc", N("%.4s", "abc\xC3\xA9")},
        {"abc\xC3\xA9", N("%.5s", "abc\xC3\xA9")},
        {"ab", N("%.4s", "ab\xE2\x82\xAC")},
        {"(null) (nu (null)", N("%s %.3s %S", static_cast<char*>(nullptr), static_cast<char*>(nullptr), static_cast<wchar_t*>(nullptr))},
        {"wide \xC3\xA9\xE2\x82\xAC", N("%S %ls", L"wide", L"\u00e9\u20ac")},
        {"\xC3\xA9", N("%.4S", L"\u00e9\u20ac")},
        {"\xF0\x9F\x98\x80!", N("%S", L"\U0001F600!")},
        {"\xED\xA0\x80x", N("%S", L"\xD800x")},
        {"a", N("%S", L"a\xD800")},
        {"y5", N("%y%d", 5)},
        {"    %|%  |0000%|%", N("%5%|%-3%|%05%|%%")},
        {"a 5", N("%a %d", 1.0, 5)},
        {"abc", N("abc%")},
        {"abc", N("abc%-5")},
        {"", N("%l")},
        {"", N("")},
    };
    Check(kCases, sizeof kCases / sizeof kCases[0]);

    // Three bytes per unit: more than the first guess of two bytes per unit.
    std::wstring wide(100, L'\u4e2d');
    // 100 units of three UTF-8 bytes each give 300 bytes.
    std::string utf8;
    for (int i = 0; i < 100; i++) {
        utf8 += "\xE4\xB8\xAD";
    }
    EXPECT_EQ(utf8, N("%S", wide.c_str()).text);
    // A precision of 299 bytes holds 99 whole characters, which is 297 bytes.
    EXPECT_EQ(utf8.substr(0, 297), N("%.299S", wide.c_str()).text);
}

TEST(FmtEngine, PositionalAndStarArguments)
{
    // "%3$d %d" prints 3 then 4, so an unnumbered directive takes the argument after the last
    // positional one. A negative star width left-justifies, and a negative star precision counts
    // as none.
    const Case kCases[] = {
        {"B A", N("%2$s %1$s", "A", "B")},
        {"3 4", N("%3$d %d", 1, 2, 3, 4)},
        {"7 7", N("%1$d %1$d", 7)},
        {"   42", N("%2$*1$d", 5, 42)},
        {"   42|7   |7   |", N("%*d|%-*d|%*d|", 5, 42, 4, 7, -4, 7)},
        {"007 7", N("%.*d %.*d", 3, 7, -1, 7)},
        {"007", N("%1$.*2$d", 7, 3)},
        {"9 8 1 2", N("%9$d %8$d %1$d %d", 1, 2, 3, 4, 5, 6, 7, 8, 9)},
        {"b c", N("%2$s %s", "a", "b", "c")},
        {"x 2.5 y", N("%1$s %3$.1f %2$s", "x", "y", 2.5)},
        {"1 2.5 x 3", N("%d %.1f %s %lld", 1, 2.5, "x", 3LL)},
    };
    Check(kCases, sizeof kCases / sizeof kCases[0]);
}

TEST(FmtEngine, StoresTheCountSoFar)
{
    int count = -1;
    signed char small = -1;
    long long big = -1;
    // %n prints nothing. It stores 2 after "ab", 4 into the signed char and 6 into the long long.
    EXPECT_EQ("abcdef", N("ab%ncd%hhnef%lln", &count, &small, &big).text);
    EXPECT_EQ(2, count);
    EXPECT_EQ(4, small);
    EXPECT_EQ(6, big);
}

TEST(FmtEngine, FloatingConversions)
{
    // Traced: 5.5 at "%.0e" rounds to 6. 999.9999999999999 at "%.2f" carries to 1000.00. For
    // infinity the zero flag pads with spaces, and a negative NaN keeps its minus sign in %g. %L
    // and the I64 and ll prefixes still read a plain double. "%-05d" left-justifies with spaces,
    // ignoring the zero flag.
    const Case kCases[] = {
        {"1.234568e+04", N("%e", 12345.678)},
        {"5.000000E-01", N("%E", 0.5)},
        {"1.000000e+100", N("%e", 1e100)},
        {"1.000000e-300", N("%e", 1e-300)},
        {"4.940656e-324", N("%e", 4.9406564584124654e-324)},
        {"6e+00 6.e+00", N("%.0e %#.0e", 5.5, 5.5)},
        {"0.00 -1.500", N("%.2f %.3f", 0.000123, -1.5)},
        {"0.000000 0.000000e+00 0 -0.000000", N("%f %e %g %f", 0.0, 0.0, 0.0, -0.0)},
        {"100000 1e+06 0.0001 1e-05", N("%g %g %g %g", 100000.0, 1000000.0, 0.0001, 0.00001)},
        {"1.5 1.50000", N("%g %#g", 1.5, 1.5)},
        {"1.23457e+08 3.14 8", N("%g %.3g %.0g", 123456789.0, 3.14159, 7.7)},
        {"1E-10 1e+100", N("%G %g", 1e-10, 1e100)},
        {"100000. 1.00000e+06 1.00", N("%#g %#g %#.3g", 100000.0, 1000000.0, 1.0)},
        {"      3.14|3.14      |", N("%10.2f|%-10.2f|", 3.14159, 3.14159)},
        {"0000003.14 -000003.14", N("%010.2f %010.2f", 3.14159, -3.14159)},
        {"+2.3  2.3", N("%+.1f % .1f", 2.26, 2.26)},
        {"1 3. 0.0 0.1  10.0", N("%.0f %#.0f %.1f %.1f %5.1f", 0.6, 3.0, 0.04, 0.06, 9.96)},
        {"0.100000000000000005551115123126", N("%.30f", 0.1)},
        {"1000.00 0.100 99.99", N("%.2f %.3f %.2f", 999.9999999999999, 0.09999, 99.99)},
        {"1.500000 1.500000", N("%Lf %f", 1.5, 1.5)},
        {"1.5 2.5", N("%I64.1f %ll.1f", 1.5, 2.5)},
        {"       inf|inf   |-inf|+inf|INF", N("%010f|%-6f|%f|%+f|%F", kInf, kInf, -kInf, kInf, kInf)},
        {"nan NAN", N("%e %F", kNan, kNan)},
        {"-nan -NAN", N("%g %G", -kNan, -kNan)},
        {"  -inf", N("%06.2e", -kInf)},
        {"7    |", N("%-05d|", 7)},
    };
    Check(kCases, sizeof kCases / sizeof kCases[0]);

    Out big = N("%f", 1e300);
    // 301 integer digits, the point and six fraction digits make 308.
    ASSERT_EQ(308, big.result);
    EXPECT_EQ("1000000000000000052504760255204420248704", big.text.substr(0, 40));
    EXPECT_EQ(".000000", big.text.substr(301));
}

TEST(FmtEngine, WideEngineConversions)
{
    // The wide engine differs from the narrow one in these rows. It writes three exponent digits
    // ("e+004") and lowercase %p. It prints "nan" for a negative NaN under %+f and does not group
    // under %'d. %s converts UTF-8 and stops at the invalid byte 0xFF. Precision counts UTF-16
    // units and keeps only whole surrogate pairs for %s, while %.2S keeps a lone high surrogate.
    const WideCase kCases[] = {
        {L"42 -0042 0xff ABC", W(L"%d %05d %#x %X", 42, -42, 255, 0xABC)},
        {L"abc", W(L"%p", reinterpret_cast<void*>(0xABC))},
        {L"1.234568e+004 5.000000E-001 1.000000e+100", W(L"%e %E %e", 12345.678, 0.5, 1e100)},
        {L"1.000000e+005 1e+006 1e-005", W(L"%e %g %g", 1e5, 1e6, 1e-5)},
        {L"0.0001 1.5 0.00", W(L"%g %g %.2f", 0.0001, 1.5, 0.000123)},
        {L"       inf|-INF|+inf", W(L"%010f|%F|%+f", kInf, -kInf, kInf)},
        {L"nan NAN nan", W(L"%f %F %+f", kNan, kNan, -kNan)},
        {L"UTF-8 \u00e9|\xD83D\xDE00|", W(L"%s|%.2s|%.1s", "UTF-8 \xC3\xA9", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80")},
        {L"a", W(L"%s", "a\xFF" "b")},
        {L"x\xD83D|wide", W(L"%.2S|%ls", L"x\U0001F600", L"wide")},
        {L"(null) (null)", W(L"%s %S", static_cast<char*>(nullptr), static_cast<wchar_t*>(nullptr))},
        {L"A\u00e9\u20ac", W(L"%c%c%C", 'A', 0xE9, 0x20AC)},
        {L"B A", W(L"%2$s %1$s", "A", "B")},
        {L"1234567", W(L"%'d", 1234567)},
        {L"    %y", W(L"%5%%y")},
        {L"", W(L"")},
        {L"+5  5 007 -1 255 010 0", W(L"%+d % d %.3d %hhd %hhu %#o %#x", 5, 5, 7, 255, 511, 8, 0)},
        {L"-9223372036854775808 ffffffffffffffff", W(L"%I64d %llx", LLONG_MIN, ULLONG_MAX)},
        {L"7    |   ab|ab   |", W(L"%-05d|%5s|%-5s|", 7, "ab", "ab")},
        {L"6e+000 6.e+000 1e-005", W(L"%.0e %#.0e %g", 5.5, 5.5, 0.00001)},
        {L"1.50000 100000 0.000000 0", W(L"%#g %g %f %g", 1.5, 100000.0, 0.0, 0.0)},
        {L"-000003.14 1234567.89", W(L"%010.2f %'.2f", -3.14159, 1234567.891)},
        {L"3 4 007", W(L"%3$d %d %1$.*2$d", 7, 3, 3, 4)},
        {L"a 5", W(L"%a %d", 1.0, 5)},
    };
    CheckWide(kCases, sizeof kCases / sizeof kCases[0]);
}

TEST(FmtEngine, BoundedModeCountsWhatItDrops)
{
    char buffer[8];
    std::memset(buffer, 'X', sizeof buffer);
    char* p = buffer;
    // Returns the full length 10 but keeps size - 1 characters plus the terminator, and writes
    // nothing past them.
    EXPECT_EQ(10, CallNarrow(&p, 4, "%s", "0123456789"));
    EXPECT_STREQ("012", buffer);
    EXPECT_EQ('X', buffer[4]);

    std::memset(buffer, 'X', sizeof buffer);
    // Size 0 with a non-null pointer writes nothing at all, yet still returns the count.
    EXPECT_EQ(10, CallNarrow(&p, 0, "0123456789"));
    EXPECT_EQ('X', buffer[0]);

    // Size 1 leaves room for the terminator only.
    EXPECT_EQ(3, CallNarrow(&p, 1, "%d", 123));
    EXPECT_STREQ("", buffer);

    wchar_t wide[8];
    wmemset(wide, L'X', 8);
    wchar_t* w = wide;
    // 10 characters from %s plus 2 from %d give 12.
    EXPECT_EQ(12, CallWide(&w, 4, L"%s%d", "abcdefghij", 12));
    EXPECT_EQ(std::wstring(L"abc"), std::wstring(wide));
}

TEST(FmtEngine, AllocatingModeSizesItsBuffer)
{
    char* buf = nullptr;
    std::string format70(69, 'a');
    format70 += "%";
    // Turns the last 'a' into '%', making the format 68 letters followed by "%%", which prints 69
    // characters.
    format70[68] = '%';
    format70[69] = '%';
    ASSERT_EQ(70u, format70.size());
    EXPECT_EQ(69, CallNarrow(&buf, 0, format70.c_str()));
    ASSERT_NE(nullptr, buf);
    // _msize reports the allocation size: 70 bytes with the terminator come back as a 128-byte
    // buffer.
    EXPECT_EQ(128u, _msize(buf));
    std::free(buf);

    buf = nullptr;
    EXPECT_EQ(0, CallNarrow(&buf, 0, ""));
    ASSERT_NE(nullptr, buf);
    EXPECT_STREQ("", buf);
    // An empty result still gets exactly one byte for its terminator.
    EXPECT_EQ(1u, _msize(buf));
    std::free(buf);

    buf = nullptr;
    std::string longText(100000, 'q');
    EXPECT_EQ(100004, CallNarrow(&buf, 0, "%s%4d", longText.c_str(), 7));
    ASSERT_NE(nullptr, buf);
    EXPECT_EQ(longText + "   7", std::string(buf));
    std::free(buf);

    wchar_t* wide = nullptr;
    EXPECT_EQ(5000, CallWide(&wide, 0, L"%5000d", 1));
    ASSERT_NE(nullptr, wide);
    // Width 5000 pads the single digit with 4999 spaces.
    EXPECT_EQ(4999u, std::wcsspn(wide, L" "));
    EXPECT_EQ(L'1', wide[4999]);
    std::free(wide);
}

TEST(FmtEngine, FailuresReturnMinusOneAndLeaveATerminatedBuffer)
{
    struct Case { const char* name; int (*run)(char** buf, size_t size); const char* stored; };
    // Each case fails partway. The bounded buffer keeps only what earlier directives stored, so
    // "ab1" lacks the 'x' before the width that overflows. A position read both as text and as a
    // number fails before anything is stored. A star width of INT_MIN counts as past INT_MAX. 401
    // digits for %.400e, or 401 for 1e300 at %.100f, exceed the generator's 348.
    const Case kCases[] = {
        {"wcrtomb refuses", [](char** b, size_t s) { return CallNarrow(b, s, "%d%C", 12, 0x20AC); }, "12"},
        {"width past INT_MAX", [](char** b, size_t s) { return CallNarrow(b, s, "ab%dx%2147483647d", 1, 2); }, "ab1"},
        {"star width past INT_MAX", [](char** b, size_t s) { return CallNarrow(b, s, "%d%*d", 5, INT_MIN, 1); }, "5"},
        {"width number too large", [](char** b, size_t s) { return CallNarrow(b, s, "%99999999999d", 1); }, ""},
        {"position number too large", [](char** b, size_t s) { return CallNarrow(b, s, "%99999999999$d", 1); }, ""},
        {"digits beyond the generator", [](char** b, size_t s) { return CallNarrow(b, s, "%d%.400e", 3, 1.5); }, "3"},
        {"fixed digits beyond the generator", [](char** b, size_t s) { return CallNarrow(b, s, "%.100f", 1e300); }, ""},
        {"one position as text and number", [](char** b, size_t s) { return CallNarrow(b, s, "%1$s %1$d", 5); }, ""},
        {"one position as number and text", [](char** b, size_t s) { return CallNarrow(b, s, "%1$d %1$s", 5); }, ""},
        {"one position as width and text", [](char** b, size_t s) { return CallNarrow(b, s, "x%1$*1$s", 5); }, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        char buffer[64];
        std::memset(buffer, 'X', sizeof buffer);
        char* p = buffer;
        EXPECT_EQ(-1, c.run(&p, sizeof buffer));
        EXPECT_STREQ(c.stored, buffer);

        char* allocated = nullptr;
        EXPECT_EQ(-1, c.run(&allocated, 0));
        // Allocating mode hands back no buffer on failure.
        EXPECT_EQ(nullptr, allocated);
    }

    wchar_t wide[16];
    wmemset(wide, L'X', 16);
    wchar_t* w = wide;
    // The wide engine keeps the "4" before its failing %.400f, and its type conflict on position 1
    // stores nothing.
    EXPECT_EQ(-1, CallWide(&w, 16, L"%d|%.400f", 4, 1.0));
    EXPECT_EQ(std::wstring(L"4"), std::wstring(wide));
    EXPECT_EQ(-1, CallWide(&w, 16, L"%1$d %1$ls", 4));
    EXPECT_EQ(std::wstring(L""), std::wstring(wide));

    // A position read the same way twice, or as a character and a number, is fine.
    char same[32];
    char* p = same;
    // A position reused as d, x and c counts as one integer type: 65 prints as 65, 41 and A.
    EXPECT_EQ(7, CallNarrow(&p, sizeof same, "%1$d %1$x %1$c", 65));
    EXPECT_STREQ("65 41 A", same);
}

TEST(FmtEngine, HelpersWriteDigitsAndExponents)
{
    char scratch[FMTENGINE_SCRATCH];
    char* end = scratch + FMTENGINE_SCRATCH;
    // The converter writes backwards so that the digits end at end, and returns where they start.
    // Here grouping on with '.' and "\3" gives 1.234.567.
    EXPECT_EQ("1.234.567", std::string(FmtEngine_U32ToText(1234567, end, 10, false, "0123456789abcdef", true, '.', "\3"), end));
    // The true flag adds the octal leading zero.
    EXPECT_EQ("0777", std::string(FmtEngine_U64ToText(0777, end, 8, true, "0123456789abcdef", false, 0, nullptr), end));
    EXPECT_EQ("DEADBEEF00", std::string(FmtEngine_U64ToText(0xDEADBEEF00ULL, end, 16, false, "0123456789ABCDEF", false, 0, nullptr), end));

    char exponent[8];
    // The narrow exponent has at least two digits and the wide one at least three. Each helper
    // returns the characters written, with no terminator.
    EXPECT_EQ(4, FmtEngine_Exponent(exponent, 5, 'e'));
    EXPECT_EQ("e+05", std::string(exponent, 4));
    EXPECT_EQ(5, FmtEngine_Exponent(exponent, -300, 'E'));
    EXPECT_EQ("E-300", std::string(exponent, 5));
    wchar_t wideExponent[8];
    EXPECT_EQ(5, FmtEngine_WideExponent(wideExponent, 5, 'e'));
    EXPECT_EQ(L"e+005", std::wstring(wideExponent, 5));
    EXPECT_EQ(5, FmtEngine_WideExponent(wideExponent, -42, 'e'));
    EXPECT_EQ(L"e-042", std::wstring(wideExponent, 5));

    char* utf8 = FmtEngine_WideToUtf8(L"\u00e9\u20ac\U0001F600", 6);
    EXPECT_STREQ("\xC3\xA9\xE2\x82\xAC", utf8);
    std::free(utf8);
    // A count of -1 reads to the NUL. The incomplete trailing sequence \xE2\x82 yields nothing,
    // leaving "a" and one character.
    wchar_t* utf16 = FmtEngine_Utf8ToWide("a\xC3\xA9\xE2\x82", -1);
    EXPECT_EQ(std::wstring(L"a\u00e9"), std::wstring(utf16));
    std::free(utf16);
}

TEST(FmtEngine, ArbitraryFormatsNeitherCrashNorDisagree)
{
    // Random specifications over the whole grammar (no string or %n
    // conversions, positions limited to the arguments given). Bounded and
    // allocating mode must give the same result, and the bounded text must
    // stay terminated within its buffer.
    const char kAlphabet[] = "%%%%%0123456789$*.-+ #'hlLqjztZI36dioxXucCeEfFgGyaAp";
    unsigned int seed = 12345;
    // A fixed linear congruential generator makes every run use the same 20000 formats.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    for (int iteration = 0; iteration < 20000; iteration++) {
        char format[40];
        int length = static_cast<int>(next() % 30);
        int digitRun = 0;
        for (int i = 0; i < length; i++) {
            format[i] = kAlphabet[next() % (sizeof kAlphabet - 1)];
            bool digit = format[i] >= '0' && format[i] <= '9';
            digitRun = digit ? digitRun + 1 : 0;
            // Numbers never exceed three digits, so widths and precisions stay far below the
            // overflow failures.
            if (digitRun > 3) {
                format[i] = 'd';
                digitRun = 0;
            }
            // The digit before a '$' becomes 1 to 9 and any earlier digits '#', so each position
            // names one of the ten arguments passed.
            if (format[i] == '$') {
                for (int j = i - 1; j >= 0 && format[j] >= '0' && format[j] <= '9'; j--) {
                    format[j] = j == i - 1 ? static_cast<char>('1' + next() % 9) : '#';
                }
            }
        }
        format[length] = '\0';
        SCOPED_TRACE(format);

        char buffer[64];
        char* bounded = buffer;
        char* allocated = nullptr;
        // Ten long long arguments fill every slot that any integer directive, star or position can
        // read.
        int result = CallNarrow(&bounded, sizeof buffer, format, 1LL, 2LL, 3LL, 4LL, 5LL, 6LL, 7LL, 8LL, 9LL, 10LL);
        int again = CallNarrow(&allocated, 0, format, 1LL, 2LL, 3LL, 4LL, 5LL, 6LL, 7LL, 8LL, 9LL, 10LL);
        ASSERT_EQ(result, again);
        // Even when output is cut, a terminator must lie inside the 64 bytes.
        ASSERT_NE(nullptr, std::memchr(buffer, '\0', sizeof buffer));
        // Texts are compared only when the output fit. memcmp includes the terminator.
        if (result >= 0 && result < static_cast<int>(sizeof buffer)) {
            ASSERT_EQ(0, std::memcmp(buffer, allocated, static_cast<size_t>(result) + 1));
        }
        std::free(allocated);

        wchar_t wideFormat[40];
        // Copies the terminator too, since i runs through length.
        for (int i = 0; i <= length; i++) {
            wideFormat[i] = static_cast<unsigned char>(format[i]);
        }
        wchar_t wideBuffer[64];
        wchar_t* wideBounded = wideBuffer;
        wchar_t* wideAllocated = nullptr;
        int wideResult = CallWide(&wideBounded, 64, wideFormat, 1LL, 2LL, 3LL, 4LL, 5LL, 6LL, 7LL, 8LL, 9LL, 10LL);
        ASSERT_EQ(wideResult, CallWide(&wideAllocated, 0, wideFormat, 1LL, 2LL, 3LL, 4LL, 5LL, 6LL, 7LL, 8LL, 9LL, 10LL));
        ASSERT_NE(nullptr, std::wmemchr(wideBuffer, L'\0', 64));
        std::free(wideAllocated);
    }
}

TEST(FmtEngine, StringLengthsAtEveryAlignmentAndPrecision)
{
    // Bytes near the word-at-a-time zero test's edges (0x01, 0x7F, 0x80, 0xFF).
    const char kPattern[] = "a\x01z\x7F" "b\x80\xFF" "cdefghijklmnopqrstu";
    alignas(8) char source[64];
    for (size_t offset = 0; offset < 8; offset++) {
        for (size_t length = 0; length <= 20; length++) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << " length " << length);
            // Filling with 'Q' puts non-zero bytes right after the terminator, so a length scan
            // that overshoots gives a wrong count.
            std::memset(source, 'Q', sizeof source);
            char* s = source + offset;
            std::memcpy(s, kPattern, length);
            s[length] = '\0';
            std::string text(s, length);
            Out whole = N("%s|", s);
            EXPECT_EQ(text + "|", whole.text);
            EXPECT_EQ(static_cast<int>(length) + 1, whole.result);
            // Width length + 4 always leaves exactly four spaces of padding.
            EXPECT_EQ("    " + text, N("%*s", static_cast<int>(length) + 4, s).text);
        }
    }

    // Precisions: plain ASCII, so the cut never needs to back off a character.
    const char kAscii[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (size_t offset = 0; offset < 8; offset++) {
        std::memset(source, 'Q', sizeof source);
        std::memcpy(source + offset, kAscii, 20);
        source[offset + 20] = '\0';
        for (int prec = 0; prec <= 22; prec++) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << " precision " << prec);
            Out cut = N("%.*s|", prec, source + offset);
            EXPECT_EQ(std::string(kAscii, std::min(prec, 20)) + "|", cut.text);
        }
    }

    const char kEmbedded[] = "ab\0cdefghijklmnop";
    // The embedded NUL ends the string even when the precision of 12 reaches past it.
    EXPECT_EQ("ab|ab|ab", N("%s|%.2s|%.12s", kEmbedded, kEmbedded, kEmbedded).text);
}

TEST(FmtEngine, PrecisionCutsWholeUtf8CharactersAtEveryLength)
{
    const char* kChars[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
    std::string text;
    std::vector<size_t> ends;  // byte length after each whole character
    // Twelve characters cycle through one to four bytes. ends records each character boundary.
    for (int i = 0; i < 12; i++) {
        text += kChars[i % 4];
        ends.push_back(text.size());
    }
    for (size_t offset = 0; offset < 8; offset++) {
        alignas(8) char source[64];
        std::memcpy(source + offset, text.c_str(), text.size() + 1);
        for (size_t prec = 0; prec <= text.size() + 1; prec++) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << " precision " << prec);
            size_t whole = 0;
            // whole becomes the longest character boundary not past prec. With prec 2 that is 1,
            // since the second character ends at byte 3.
            for (size_t end : ends) {
                if (end <= prec) {
                    whole = end;
                }
            }
            EXPECT_EQ(text.substr(0, whole), N("%.*s", static_cast<int>(prec), source + offset).text);
        }
    }
}

TEST(FmtEngine, StringsEndingAtAnUnreadablePageAreReadNoFurther)
{
    // A precision lets the caller pass an array without a NUL; the engine
    // must not read past it even when the next page cannot be read.
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const size_t page = info.dwPageSize;
    // Two committed pages. The second becomes unreadable, so any read past the first faults.
    char* base = static_cast<char*>(VirtualAlloc(nullptr, page * 2, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(nullptr, base);
    DWORD old;
    ASSERT_TRUE(VirtualProtect(base + page, page, PAGE_NOACCESS, &old));
    char* pageEnd = base + page;
    for (size_t length = 1; length <= 24; length++) {
        SCOPED_TRACE(testing::Message() << "length " << length);
        // s ends exactly at the page boundary, with no NUL after it.
        char* s = pageEnd - length;
        std::memset(s, 'k', length);
        // The precision equals the bytes available, so the engine must stop at the page end.
        EXPECT_EQ(std::string(length, 'k'), N("%.*s", static_cast<int>(length), s).text);
        EXPECT_EQ(std::string(length - 1, 'k'), N("%.*s", static_cast<int>(length - 1), s).text);
        // The terminator takes the last readable byte, so %s alone must stop there.
        s[length - 1] = '\0';
        EXPECT_EQ(std::string(length - 1, 'k'), N("%s", s).text);
    }
    VirtualFree(base, 0, MEM_RELEASE);
}

TEST(FmtEngine, PiecesOfEveryShortLengthAtEveryBufferSize)
{
    // Literal text and a string of every length around the copy's size
    // classes, into buffers from empty to exactly full and one more.
    const std::string kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    for (size_t literal = 0; literal <= 40; literal++) {
        for (size_t length = 0; length <= 40; length++) {
            std::string format = kLetters.substr(0, literal) + "%s|";
            std::string arg = kLetters.substr(10, length);
            std::string expected = kLetters.substr(0, literal) + arg + "|";
            for (size_t size = 0; size <= expected.size() + 1; size++) {
                SCOPED_TRACE(testing::Message() << "literal " << literal << " string " << length << " size " << size);
                char buffer[128];
                std::memset(buffer, 'X', sizeof buffer);
                char* p = buffer;
                ASSERT_EQ(static_cast<int>(expected.size()), CallNarrow(&p, size, format.c_str(), arg.c_str()));
                // Bounded mode keeps size - 1 characters, or none for size 0.
                size_t kept = size == 0 ? 0 : std::min(size - 1, expected.size());
                ASSERT_EQ(0, std::memcmp(buffer, expected.data(), kept));
                if (size != 0) {
                    ASSERT_EQ('\0', buffer[kept]);
                }
                // The byte after the terminator stays 'X', and with size 0 the first byte stays
                // 'X'.
                ASSERT_EQ('X', buffer[size == 0 ? 0 : kept + 1]);
            }
        }
    }

    const std::wstring kWide = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    for (size_t literal = 0; literal <= 20; literal++) {
        for (size_t length = 0; length <= 20; length++) {
            std::wstring format = kWide.substr(0, literal) + L"%ls|";
            std::wstring arg = kWide.substr(5, length);
            std::wstring expected = kWide.substr(0, literal) + arg + L"|";
            // Wide sizes start at 1, so a terminator is always written.
            for (size_t size = 1; size <= expected.size() + 1; size++) {
                SCOPED_TRACE(testing::Message() << "wide literal " << literal << " string " << length << " size " << size);
                wchar_t buffer[64];
                wmemset(buffer, L'X', 64);
                wchar_t* p = buffer;
                ASSERT_EQ(static_cast<int>(expected.size()), CallWide(&p, size, format.c_str(), arg.c_str()));
                size_t kept = std::min(size - 1, expected.size());
                ASSERT_EQ(expected.substr(0, kept), std::wstring(buffer));
                ASSERT_EQ(L'X', buffer[kept + 1]);
            }
        }
    }
}

TEST(FmtEngine, FormatsWithMoreDirectivesThanTheParsedList)
{
    // Past the first sixteen directives the engine parses as it goes; the
    // positions, types and text after them must come out the same.
    std::string format;
    std::string expected;
    for (int i = 1; i <= 20; i++) {
        format += "%d,";
        expected += std::to_string(i) + ",";
    }
    EXPECT_EQ(expected + "end", N((format + "end").c_str(), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                  17, 18, 19, 20).text);

    std::string reversed;
    expected.clear();
    for (int i = 20; i >= 1; i--) {
        reversed += "%" + std::to_string(i) + "$d ";
        expected += std::to_string(i) + " ";
    }
    // Twenty positions in reverse must each find their argument past the sixteenth.
    EXPECT_EQ(expected, N(reversed.c_str(), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20).text);

    std::string sixteen;
    for (int i = 0; i < 16; i++) {
        sixteen += "%c";
    }
    // Rows go on after the sixteenth directive with %s, %.1f, a star width and a trailing bare "%"
    // or "%-5", which print nothing.
    const Case kCases[] = {
        {"abcdefghijklmnop tail", N((sixteen + " tail").c_str(), 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j',
                                    'k', 'l', 'm', 'n', 'o', 'p')},
        {"abcdefghijklmnop|x|2.5|  7", N((sixteen + "|%s|%.1f|%*d").c_str(), 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h',
                                         'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', "x", 2.5, 3, 7)},
        {"abcdefghijklmnopq", N((sixteen + "%c%").c_str(), 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k',
                                'l', 'm', 'n', 'o', 'p', 'q')},
        {"abcdefghijklmnop", N((sixteen + "%-5").c_str(), 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k',
                               'l', 'm', 'n', 'o', 'p')},
    };
    Check(kCases, sizeof kCases / sizeof kCases[0]);

    char buffer[64];
    char* p = buffer;
    // Position 1 was a char and is now read as a string. The conflict beyond the sixteenth still
    // fails before anything is stored.
    EXPECT_EQ(-1, CallNarrow(&p, sizeof buffer, (sixteen + "%1$s").c_str(), 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h',
                             'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p'));
    EXPECT_STREQ("", buffer);
}

TEST(FmtEngine, LocaleEngineReadsTheNumericsOfTheCurrentLocale)
{
    auto locale = [](const char* fmt, ...) {
        va_list args;
        va_start(args, fmt);
        char* buf = nullptr;
        int result = FmtEngine_NarrowLocale(&buf, 0, fmt, args);
        va_end(args);
        std::string text = result >= 0 ? buf : "<failed>";
        std::free(buf);
        return text;
    };
    // In the C locale %' adds no separators and the point stays '.'.
    EXPECT_EQ("1234567 2.50 x", locale("%'d %.2f %s", 1234567, 2.5, "x"));
    if (std::setlocale(LC_NUMERIC, "German_Germany.1252") == nullptr) {
        GTEST_SKIP() << "no German locale here";
    }
    const struct lconv* lc = std::localeconv();
    std::string point(1, lc->decimal_point[0]);
    std::string sep(1, lc->thousands_sep[0]);
    // The expected grouping comes from lconv, not from assumed German rules.
    std::string grouped = lc->grouping[0] == 3 ? "1" + sep + "234" + sep + "567" : "1234567";
    EXPECT_EQ("7 x", locale("%d %s", 7, "x"));
    EXPECT_EQ(grouped + " 2" + point + "50", locale("%'d %.2f", 1234567, 2.5));
    EXPECT_EQ("2" + point + "5 " + grouped, locale("%.1f %'d", 2.5, 1234567));
    // Restores the C numerics so later tests see '.' again.
    std::setlocale(LC_NUMERIC, "C");
}

// Every edge value and a sample of random doubles give the C runtime's
// output, in every conversion, flag and width the formats carry (the
// benchmark program checks a million: lib_bench --identity 1000000).
TEST(FmtEngine, FloatConversionsMatchTheCRuntime)
{
    floatcompare::Result result;
    for (double value : floatcompare::EdgeValues()) {
        // Each edge value runs both positive and negated through every narrow and wide format.
        floatcompare::CompareValue(value, &result);
        floatcompare::CompareValue(-value, &result);
    }
    // A fixed seed keeps the random sample the same on every run.
    std::mt19937_64 random(30);
    for (int i = 0; i < 5000; i++)
        floatcompare::CompareValue(floatcompare::RandomValue(random), &result);
    // Note keeps only the first ten mismatch lines. The count below covers them all.
    for (const std::string& line : result.firstMismatches)
        ADD_FAILURE() << line;
    EXPECT_EQ(0, result.mismatches) << "of " << result.compared;
    // The generator's limit is reached, and only there.
    EXPECT_GT(result.beyondGenerator, 0);
}
