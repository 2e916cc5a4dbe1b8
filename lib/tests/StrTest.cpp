/*
 * Tests the string helpers. The bounded formatters cut output at whole UTF-8 characters, always
 * terminate it, and return -1 when they truncate or fail. The checked variants panic with a
 * "Buffer too small" message naming the file and line. Also covered are length and substring
 * search limited to n bytes, and allocating narrow and wide formatters that either return null,
 * leaving the length untouched, or panic in their Safe forms. PanicText captures a panic's text
 * for comparison.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/string/str.h"
#include "lib/tests/HostHookCatcher.h"

namespace {

// Passes the variadic arguments on to the va_list form, so that entry point is the one tested.
int Bounded(char* buf, size_t size, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int result = Str_BoundedFormatV(buf, size, fmt, args);
    va_end(args);
    return result;
}

wchar_t* WideAlloc(size_t* length, const wchar_t* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    wchar_t* result = Str_WideAllocFormatV(length, fmt, args);
    va_end(args);
    return result;
}

// A panic message starts with "lib/string/str.c:", contains " Buffer too small 0x" and ends with a
// newline.
bool IsBufferTooSmall(const std::string& panic)
{
    return panic.rfind("lib/string/str.c:", 0) == 0 &&
           panic.find(" Buffer too small 0x") != std::string::npos && panic.back() == '\n';
}

}  // namespace

TEST(Str, Utf8BoundaryKeepsOnlyWholeCharacters)
{
    struct Case { const char* bytes; size_t count; size_t expected; };
    // Each case gives the bytes, how many are considered, and the length of the prefix
    // Str_Utf8Boundary keeps. An unfinished trailing sequence is dropped, for example "A\xE2"
    // keeps 1. Lead bytes 0xF8 and above count as unfinished and are cut. The stray
    // continuation-byte cases record the function's current answers.
    const Case kCases[] = {
        {"abc", 3, 3},
        {"\xE2\x82", 2, 0},
        {"\xE2\x82\xAC", 3, 3},
        {"A\xE2", 2, 1},
        {"", 0, 0},
        {"\x82", 1, 1},
        {"\x82\x82", 2, 0},
        {"\xC3\xA9\x82", 3, 0},
        {"a\xF0\x9F\x98\x80", 5, 5},
        {"a\xF0\x9F\x98", 4, 1},
        {"\xE2\x82\xAC\xE2\x82\xAC", 6, 6},
        {"ab\xF8", 3, 2},
        {"ab\xFF", 3, 2},
        {"\xFE", 1, 0},
        {"a\xFC\x80\x80", 4, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << "case with " << c.count << " bytes, expected " << c.expected);
        EXPECT_EQ(c.expected, Str_Utf8Boundary(c.bytes, c.count));
    }
}

TEST(Str, BoundedFormatCutsAtCharacterBoundaries)
{
    char buffer[16];
    std::memset(buffer, 'X', sizeof buffer);
    // Twelve bytes whose ninth starts a three-byte character.
    EXPECT_EQ(-1, Bounded(buffer, 10, "%s", "abcdefgh\xE2\x82\xAC" "x"));
    EXPECT_STREQ("abcdefgh", buffer);

    EXPECT_EQ(9, Bounded(buffer, 10, "%s", "123456789"));
    EXPECT_STREQ("123456789", buffer);
    EXPECT_EQ(-1, Bounded(buffer, 10, "%s", "1234567890"));
    EXPECT_STREQ("123456789", buffer);

    std::memset(buffer, 'X', sizeof buffer);
    // Size 1 has room only for the terminator. Size 0, with or without a buffer, writes nothing.
    EXPECT_EQ(-1, Bounded(buffer, 1, "abc"));
    EXPECT_EQ('\0', buffer[0]);
    EXPECT_EQ('X', buffer[1]);
    std::memset(buffer, 'X', sizeof buffer);
    EXPECT_EQ(-1, Bounded(buffer, 0, "abc"));
    EXPECT_EQ('X', buffer[0]);
    EXPECT_EQ(-1, Bounded(nullptr, 0, "abc"));

    // An engine failure still leaves a terminated text of whole characters.
    std::memset(buffer, 'X', sizeof buffer);
    EXPECT_EQ(-1, Bounded(buffer, sizeof buffer, "%s%C", "\xC3\xA9", 0x20AC));
    EXPECT_STREQ("\xC3\xA9", buffer);

    // What the tray client's backtrace hook does with a long line.
    std::string longLine(600, 'b');
    char line[509];
    // 509 bytes hold 508 characters plus the terminator.
    int length = Bounded(line, sizeof line, "%s", longLine.c_str());
    EXPECT_EQ(-1, length);
    EXPECT_EQ(508u, std::strlen(line));
    EXPECT_EQ(10, Str_BoundedFormat(buffer, sizeof buffer, "%d-%s-%.1f", 42, "ab", 2.25e1));
    EXPECT_STREQ("42-ab-22.5", buffer);
}

TEST(Str, CheckedFunctionsPanicWhenTheResultDoesNotFit)
{
    char buffer[8];
    EXPECT_EQ(7, Str_CheckedFormat(buffer, sizeof buffer, "%s", "1234567"));
    EXPECT_TRUE(IsBufferTooSmall(PanicText([&] { Str_CheckedFormat(buffer, sizeof buffer, "%s", "12345678"); })));
    EXPECT_EQ(4, Str_CheckedFormatC(buffer, sizeof buffer, "%.2f", 1.5));
    EXPECT_STREQ("1.50", buffer);
    EXPECT_TRUE(IsBufferTooSmall(PanicText([&] { Str_CheckedFormatC(buffer, sizeof buffer, "%08d", 1); })));
    // The panic still leaves the truncated output: 7 zeros of the 8 requested.
    EXPECT_STREQ("0000000", buffer);

    EXPECT_STREQ("1234567", Str_CheckedCopy(buffer, "1234567", sizeof buffer));
    EXPECT_STREQ("abc", Str_CheckedCopyAlt(buffer, "abc", sizeof buffer));
    EXPECT_TRUE(IsBufferTooSmall(PanicText([&] { Str_CheckedCopy(buffer, "12345678", sizeof buffer); })));
    EXPECT_TRUE(IsBufferTooSmall(PanicText([&] { Str_CheckedCopyAlt(buffer, "12345678", sizeof buffer); })));

    Str_CheckedCopy(buffer, "abc", sizeof buffer);
    // "abc" + "defg" is exactly 7 characters, so the 8-byte buffer is full. Another character
    // panics.
    EXPECT_STREQ("abcdefg", Str_CheckedAppend(buffer, "defg", sizeof buffer));
    EXPECT_TRUE(IsBufferTooSmall(PanicText([&] { Str_CheckedAppend(buffer, "h", sizeof buffer); })));
    Str_CheckedCopy(buffer, "abc", sizeof buffer);
    EXPECT_TRUE(IsBufferTooSmall(PanicText([&] { Str_CheckedAppendAlt(buffer, "defgh", sizeof buffer); })));

    Str_CheckedCopy(buffer, "abc", sizeof buffer);
    // At most n source bytes are appended: 4 of "defghijk". SIZE_MAX means the whole source.
    EXPECT_STREQ("abcdefg", Str_CheckedAppendN(buffer, sizeof buffer, "defghijk", 4));
    Str_CheckedCopy(buffer, "abc", sizeof buffer);
    EXPECT_STREQ("abcde", Str_CheckedAppendN(buffer, sizeof buffer, "de", SIZE_MAX));
    // "abcde" + "fgh" needs 9 bytes with the terminator, so the call panics and the buffer still
    // holds "abcde".
    EXPECT_TRUE(IsBufferTooSmall(PanicText([&] { Str_CheckedAppendN(buffer, sizeof buffer, "fgh", SIZE_MAX); })));
    EXPECT_STREQ("abcde", buffer);

    // Each check names its own line.
    std::string copyPanic = PanicText([&] { Str_CheckedCopy(buffer, "12345678", sizeof buffer); });
    std::string appendPanic = PanicText([&] { Str_CheckedAppendN(buffer, 6, "fgh", 3); });
    // The text before the first space is "file:line". Different values show that the copy and
    // append checks report separate lines.
    EXPECT_NE(copyPanic.substr(0, copyPanic.find(' ')), appendPanic.substr(0, appendPanic.find(' ')));
}

TEST(Str, BoundedLengthAndFind)
{
    // Counting stops at the terminator or at n, whichever comes first, so the unterminated array
    // is read only up to 4 bytes.
    EXPECT_EQ(3u, Str_BoundedLength("abc", 10));
    EXPECT_EQ(2u, Str_BoundedLength("abc", 2));
    const char unterminated[4] = {'w', 'x', 'y', 'z'};
    EXPECT_EQ(4u, Str_BoundedLength(unterminated, 4));

    struct Case { const char* haystack; const char* needle; size_t n; int expected; };
    // A match must end within the first n bytes: "cd" in "abcd" needs n of 4. An embedded
    // terminator ends the search, and an empty needle matches at 0.
    const Case kCases[] = {
        {"abcd", "cd", 3, -1},
        {"abcd", "cd", 4, 2},
        {"abcd", "", 0, 0},
        {"abcabc", "bc", 100, 1},
        {"ab\0cd", "cd", 5, -1},
        {"aab", "ab", 3, 1},
        {"abc", "abcd", 10, -1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.haystack << " / " << c.needle << " / " << c.n);
        const char* found = Str_BoundedFind(c.haystack, c.needle, c.n);
        EXPECT_EQ(c.expected, found == nullptr ? -1 : static_cast<int>(found - c.haystack));
    }
    EXPECT_EQ(nullptr, Str_BoundedFind(unterminated, "za", 4));
    EXPECT_EQ(unterminated + 2, Str_BoundedFind(unterminated, "yz", 4));
}

TEST(Str, AllocatingFormatters)
{
    size_t length = 99;
    // On success, length receives the text length. On failure it keeps its old value (99), and the
    // Safe variant panics instead of returning null.
    char* text = Str_AllocFormat(&length, "%d-%s", 7, "x");
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ("7-x", text);
    EXPECT_EQ(3u, length);
    std::free(text);

    length = 99;
    EXPECT_EQ(nullptr, Str_AllocFormat(&length, "%C", 0x20AC));
    EXPECT_EQ(99u, length);
    std::string panic = PanicText([] { Str_SafeAllocFormat(nullptr, "%C", 0x20AC); });
    EXPECT_EQ(0u, panic.find("NOT_IMPLEMENTED lib/string/str.c:")) << panic;

    text = Str_SafeAllocFormat(nullptr, "%s", std::string(5000, 'z').c_str());
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(5000u, std::strlen(text));
    std::free(text);

    wchar_t* wide = WideAlloc(&length, L"");
    ASSERT_NE(nullptr, wide);
    EXPECT_EQ(std::wstring(), std::wstring(wide));
    EXPECT_EQ(0u, length);
    std::free(wide);

    // Here %s takes a narrow string. Padding 1 to a width of 5000 gives "k" + "=" + 5000
    // characters = 5002.
    wide = Str_WideAllocFormat(&length, L"%s=%5000d", "k", 1);
    ASSERT_NE(nullptr, wide);
    EXPECT_EQ(5002u, length);
    EXPECT_EQ(5002u, std::wcslen(wide));
    std::free(wide);

    length = 99;
    EXPECT_EQ(nullptr, Str_WideAllocFormat(&length, L"%.400e", 1.0));
    EXPECT_EQ(99u, length);
    panic = PanicText([] { Str_WideSafeAllocFormat(nullptr, L"%.400e", 1.0); });
    EXPECT_EQ(0u, panic.find("NOT_IMPLEMENTED lib/string/str.c:")) << panic;
}

TEST(Str, WideBoundedAndCheckedFunctions)
{
    wchar_t buffer[8];
    // Eight wide units hold 7 characters and the terminator. "abc12345" is one too many, so -1 is
    // returned with "abc1234" kept.
    EXPECT_EQ(7, Str_WideBoundedFormat(buffer, 8, L"%s%d", "abc", 1234));
    EXPECT_EQ(std::wstring(L"abc1234"), std::wstring(buffer));
    EXPECT_EQ(-1, Str_WideBoundedFormat(buffer, 8, L"%s%d", "abc", 12345));
    EXPECT_EQ(std::wstring(L"abc1234"), std::wstring(buffer));
    EXPECT_EQ(-1, Str_WideBoundedFormat(nullptr, 0, L"x"));

    EXPECT_EQ(3, Str_WideCheckedFormat(buffer, 8, L"%ls", L"abc"));
    // %8d needs 8 units plus the terminator, which is more than the buffer holds.
    EXPECT_TRUE(IsBufferTooSmall(PanicText([&] { Str_WideCheckedFormat(buffer, 8, L"%8d", 1); })));

    EXPECT_EQ(std::wstring(L"1234567"), std::wstring(Str_WideCheckedCopy(buffer, L"1234567", 8)));
    EXPECT_TRUE(IsBufferTooSmall(PanicText([&] { Str_WideCheckedCopy(buffer, L"12345678", 8); })));
    Str_WideCheckedCopy(buffer, L"ab", 8);
    EXPECT_EQ(std::wstring(L"abcd"), std::wstring(Str_WideCheckedAppend(buffer, L"cd", 8)));
    EXPECT_TRUE(IsBufferTooSmall(PanicText([&] { Str_WideCheckedAppend(buffer, L"efgh", 8); })));
    // Three units of "efghij" fill the buffer to 7. One more character panics.
    EXPECT_EQ(std::wstring(L"abcdefg"), std::wstring(Str_WideCheckedAppendN(buffer, 8, L"efghij", 3)));
    EXPECT_TRUE(IsBufferTooSmall(PanicText([&] { Str_WideCheckedAppendN(buffer, 8, L"h", SIZE_MAX); })));
}
