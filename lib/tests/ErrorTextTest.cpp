/*
 * Tests the error-text cache. ErrorText_FromCode hands back one stored, trimmed string per code,
 * and ErrorText_ToCode recognises only those exact pointers. A lookup leaves the thread's last
 * error as it was, and an unknown code gets a generated text. Suffix stripping, formatting into a
 * caller's buffer and concurrent first lookups of the same code are checked too.
 */
#include <windows.h>

#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "HostHookCatcher.h"
#include "lib/misc/errorText.h"

TEST(ErrorText, SameCodeSameTrimmedPointer)
{
    const char* first = ErrorText_FromCode(2);
    const char* second = ErrorText_FromCode(2);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, second);
    const std::string text = first;
    ASSERT_FALSE(text.empty());
    const char last = text.back();
    EXPECT_TRUE(last != '\n' && last != '\r' && last != '.') << text;

    EXPECT_EQ(2, ErrorText_ToCode(first));
    const std::string copy = first;
    // A copy with the same characters is a different pointer, so ToCode returns -1: it matches
    // texts by address, not by content.
    EXPECT_EQ(-1, ErrorText_ToCode(copy.c_str()));
}

TEST(ErrorText, KeepsTheCallersLastError)
{
    SetLastError(1234);
    ErrorText_FromCode(5);
    // Looking up a text must not disturb the caller's last error, even when a new text has to be
    // built for the code.
    EXPECT_EQ(1234u, GetLastError());
    SetLastError(3);
    EXPECT_EQ(ErrorText_FromCode(3), ErrorText_LastError());
    EXPECT_EQ(3u, GetLastError());
}

TEST(ErrorText, UnknownCodesGetSignedDecimalAndHex)
{
    const char* text = ErrorText_FromCode(0xDEAD0001u);
    // The generated text shows the code twice: as a signed 32-bit decimal and as lowercase hex.
    EXPECT_STREQ("Unknown error -559087615 (0xdead0001)", text);
    EXPECT_EQ(text, ErrorText_FromCode(0xDEAD0001u));
    EXPECT_EQ((int64_t)0xDEAD0001u, ErrorText_ToCode(text));
}

TEST(ErrorText, StripsEverySuffixInTurn)
{
    struct Case { const char* text; size_t suffix; const char* stripped; };
    const Case kCases[] = {
        {"Done.\r\n", 1, "Done"},
        {"\xE5\xAE\x8C\xE4\xBA\x86\xE3\x80\x82", 3, "\xE5\xAE\x8C\xE4\xBA\x86"},
        {".", 1, ""},
        {"\n", 1, ""},
        {"plain", 0, "plain"},
        {"", 0, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        // SuffixLength reports only the last suffix, while StripCopy removes suffixes in turn. For
        // "Done.\r\n" the length is 1 (the "\n"), but stripping removes "\n", then "\r", then "."
        // to leave "Done".
        EXPECT_EQ(c.suffix, ErrorText_SuffixLength(c.text));
        char* stripped = ErrorText_StripCopy(c.text);
        EXPECT_STREQ(c.stripped, stripped);
        // StripCopy returns a malloc'd copy that the caller frees.
        free(stripped);
    }
}

TEST(ErrorText, FormatCutsSystemTextsAndRefusesSmallBuffersForTheFallback)
{
    char buffer[8];
    ErrorText_Format(2, buffer, sizeof buffer);
    // An 8-byte buffer receives the first 7 characters of a system text plus its terminator.
    EXPECT_EQ(std::string(ErrorText_FromCode(2)).substr(0, 7), buffer);
    // The generated fallback text is refused rather than cut: the library panics, and PanicText
    // captures the panic message.
    const std::string panic = PanicText([&] { ErrorText_Format(0xDEAD0002u, buffer, sizeof buffer); });
    EXPECT_NE(std::string::npos, panic.find("Buffer too small")) << panic;
    char full[256];
    // With room enough, Format returns the caller's buffer, holding the same text as FromCode.
    EXPECT_STREQ(ErrorText_FromCode(2), ErrorText_Format(2, full, sizeof full));
}

TEST(ErrorText, RacingThreadsShareOneText)
{
    const char* seen[4] = {};
    std::thread threads[4];
    for (int i = 0; i < 4; i++) {
        // Four threads ask at once for the same code that no earlier test used. All must get one
        // pointer, so only one text is ever kept for it.
        threads[i] = std::thread([&seen, i] { seen[i] = ErrorText_FromCode(0xDEAD0100u); });
    }
    for (auto& thread : threads) thread.join();
    for (const char* text : seen) EXPECT_EQ(seen[0], text);
}
