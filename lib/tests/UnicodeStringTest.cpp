/*
 * Exercises the UTF-8 string library: code-point indexing and searching, ordering with simple case
 * folding, trimming, joining and replacing, and conversion between UTF-8, UTF-16, UTF-32 and
 * legacy encodings. Results that the library allocates are freed through Take or FreeDeleter.
 * Failure paths are checked for null returns, partial buffer writes, or panic and log text
 * captured with HostHookCatcher helpers.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "HostHookCatcher.h"
#include "lib/unicode/unicodeBase.h"

namespace {

// Results are allocated with malloc by the library, so they are released with free rather than
// delete.
struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};
using Owned = std::unique_ptr<char, FreeDeleter>;

// Frees the result and returns a copy, mapping null to "(null)" so a missing result shows up as a
// readable mismatch in EXPECT_EQ.
std::string Take(char* s)
{
    Owned owned(s);
    return s == nullptr ? std::string("(null)") : std::string(s);
}

} // namespace

TEST(UnicodeString, SubstrClampsInCodePoints)
{
    // Indexes and lengths are in code points, not bytes. A start past the end or a negative start
    // yields an empty string, a negative length means to the end, and a length past the end is cut
    // there.
    const char* text = "h\xC3\xA9llo"; // five code points, six bytes
    EXPECT_EQ("", Take(Unicode_Substr(text, 10, 2)));
    EXPECT_EQ("llo", Take(Unicode_Substr(text, 2, -1)));
    EXPECT_EQ("\xC3\xA9l", Take(Unicode_Substr(text, 1, 2)));
    EXPECT_EQ("llo", Take(Unicode_Substr(text, 2, 1000)));
    EXPECT_EQ("", Take(Unicode_Substr(text, -3, 2)));
    EXPECT_EQ(5, Unicode_CountCodePoints(text));
    // A lead byte with no continuation is a truncated sequence, so counting fails with -1.
    EXPECT_EQ(-1, Unicode_CountCodePoints("a\xC3"));
}

TEST(UnicodeString, FindsFirstAndLastAndRefusesOutOfRangeStarts)
{
    struct Case { UnicodeIndex start, length; const char* find; UnicodeIndex first, last; };
    const Case kCases[] = {
        {0, -1, "bc", 1, 4},
        {0, -1, "", 0, 0},
        {2, -1, "", 2, 2},
        {2, 3, "bc", -1, -1},   // the range abc starting at 2 is "cab"
        {2, 4, "bc", 4, 4},
        {0, 100, "bc", 1, 4},   // length past the end stops there
        {7, -1, "bc", -1, -1},  // start past the end
        {-1, -1, "bc", -1, -1},
        {0, -1, "abcabcx", -1, -1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.start) + "/" + std::to_string(c.length) + "/" + c.find);
        EXPECT_EQ(c.first, Unicode_FindSubstrInRange("abcabc", c.start, c.length, c.find, 0, -1));
        EXPECT_EQ(c.last, Unicode_FindLastSubstrInRange("abcabc", c.start, c.length, c.find, 0, -1));
    }
    EXPECT_EQ(-1, Unicode_FindSubstrInRange("abc", 0, -1, "bc", 5, -1));
}

TEST(UnicodeString, ComparesByCodePointWithOptionalFolding)
{
    struct Case { const char* a; const char* b; bool ignoreCase; int result; };
    // Ordering is by code point, so U+FF21 sorts before U+1F600 even though its UTF-16 unit is
    // higher than the surrogate's. With folding, "straße" vs "STRASSE" compares 'ß' (0xDF) against
    // 's' (0x73) at the fifth character, giving 1.
    const Case kCases[] = {
        {"ab", "abc", false, -1},
        {"abc", "ab", false, 1},
        {"a", "B", false, 1},
        {"a", "B", true, -1},
        {"\xEF\xBC\xA1", "\xF0\x9F\x98\x80", false, -1}, // U+FF21 < U+1F600
        {"\xCE\xA3", "\xCF\x83", true, 0},                 // capital and small sigma
        {"\xCF\x82", "\xCF\x83", true, 0},                 // final sigma folds too
        {"stra\xC3\x9F" "e", "STRASSE", true, 1},          // no full folding of sharp s
        {"", "", false, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(c.result, Unicode_CompareRange(c.a, 0, -1, c.b, 0, -1, c.ignoreCase));
    }
    EXPECT_TRUE(Unicode_HasSuffix("Error.TXT", ".txt", true));
    // EndsWith is case-sensitive, while HasSuffix with true folds case.
    EXPECT_FALSE(Unicode_EndsWith("Error.TXT", ".txt"));
    EXPECT_FALSE(Unicode_StartsWith("ab", "abc"));
}

TEST(UnicodeString, FoldsAndTrimsByTheTables)
{
    // Each capital sigma lowers to the plain small sigma, with no final form chosen at the end of
    // a word. U+0130 is left as it is, and the Kelvin sign becomes ASCII "k".
    EXPECT_EQ("\xCF\x83\xCE\xB1\xCF\x83", Take(Unicode_ToLower("\xCE\xA3\xCE\x91\xCE\xA3")));
    EXPECT_EQ("\xCE\xBC", Take(Unicode_ToLower("\xC2\xB5")));
    EXPECT_EQ("\xC4\xB0", Take(Unicode_ToLower("\xC4\xB0")));   // U+0130 unchanged
    EXPECT_EQ("k", Take(Unicode_ToLower("\xE2\x84\xAA")));      // Kelvin sign
    EXPECT_EQ("\xF0\x9F\x98\x80", Take(Unicode_ToLower("\xF0\x9F\x98\x80")));

    int changed = 0;
    // Walks every 16-bit unit, so the count pins down the whole folding table; any added or
    // dropped entry changes it.
    for (uint32_t unit = 0; unit <= 0xFFFF; unit++) {
        if (Unicode_FoldCaseUnit((uint16_t)unit) != unit) changed++;
    }
    EXPECT_EQ(894, changed);
    EXPECT_EQ(0x03C3, Unicode_FoldCaseUnit(0x03C2));
    EXPECT_EQ(0x00DF, Unicode_FoldCaseUnit(0x00DF));

    // Trimming removes tabs, spaces and U+3000, but the zero-width space U+200B is not treated as
    // white space.
    EXPECT_EQ("x y", Take(Unicode_Trim("\xE3\x80\x80\tx y\t\xE3\x80\x80")));
    EXPECT_EQ("x \t", Take(Unicode_TrimLeft(" \t x \t")));
    EXPECT_EQ(" \t x", Take(Unicode_TrimRight(" \t x \t")));
    EXPECT_EQ("\xE2\x80\x8B" "x", Take(Unicode_Trim("\xE2\x80\x8B" "x ")));  // U+200B stays
}

TEST(UnicodeString, JoinsAndReplacesRanges)
{
    // Concat takes a null-terminated argument list; a null first argument gives a null result.
    EXPECT_EQ("abc", Take(Unicode_Concat("a", "b", "c", (const char*)nullptr)));
    EXPECT_EQ(nullptr, Unicode_Concat(nullptr, "b", (const char*)nullptr));
    // The range is one code point at index 2, the first "l", so the two-byte é before it stays
    // intact.
    EXPECT_EQ("h\xC3\xA9XYlo", Take(Unicode_ReplaceRange("h\xC3\xA9llo", 2, 1, "XY", 0, -1)));
    EXPECT_EQ("abcdef", Take(Unicode_Append("abc", "def")));
    EXPECT_EQ("aZ", Take(Unicode_Replace("abc", 1, -1, "Z")));
    // A start past the end appends the replacement.
    EXPECT_EQ("abcZ", Take(Unicode_Replace("abc", 10, 5, "Z")));
    EXPECT_EQ("ab", Take(Unicode_Truncate("abc", 2)));
    // %S takes a wide string and is converted to UTF-8 alongside the narrow arguments.
    EXPECT_EQ("7-\xC3\xA9|w", Take(Unicode_Format("%d-%s|%S", 7, "\xC3\xA9", L"w")));
}

TEST(UnicodeString, RangeOperationsPanicOnInvalidUtf8)
{
    // An invalid byte in a range operation panics, and the message starts with the name of the
    // function that hit it.
    const std::string text = PanicText([] { Unicode_Substr("a\xFF", 0, 1); });
    EXPECT_EQ(0u, text.find("Unicode_Substr: invalid UTF8 string @ ")) << text;
}

TEST(UnicodeString, CopyBytesCutsOnCharacterBoundaries)
{
    struct Case {
        const char* text; TextEncoding encoding; size_t size;
        size_t written; bool whole; const char* bytes; size_t byteCount;
    };
    // size counts output bytes including the terminator, and copying stops at the last whole
    // character that still leaves room for it. "aé" needs 4 bytes, so with 3 only "a" and NUL are
    // written and the call reports false. In UTF-16 the emoji needs a 4-byte pair, so with 6 bytes
    // only 'a' and a 2-byte NUL fit. With size 0, or a target that can't encode the text, nothing
    // is written at all.
    const Case kCases[] = {
        {"a\xC3\xA9", STRING_ENCODING_UTF8, 3, 1, false, "a\0", 2},
        {"a\xC3\xA9", STRING_ENCODING_UTF8, 4, 3, true, "a\xC3\xA9\0", 4},
        {"abc", STRING_ENCODING_UTF8, 1, 0, false, "\0", 1},
        {"abc", STRING_ENCODING_UTF8, 0, 0, false, "", 0},
        {"a\xC3\xA9", STRING_ENCODING_US_ASCII, 10, 0, false, "", 0},
        {"a\xF0\x9F\x98\x80", STRING_ENCODING_UTF16_LE, 6, 2, false, "a\0\0\0", 4},
        {"a\xF0\x9F\x98\x80", STRING_ENCODING_UTF16_LE, 8, 6, true, "a\0\x3D\xD8\x00\xDE\0\0", 8},
        {"ab", STRING_ENCODING_UTF16_LE, 1, 0, false, "", 0},
        {"\xC3\xA9", STRING_ENCODING_ISO_8859_1, 4, 0, false, "", 0},  // no such route
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.text) + " size " + std::to_string(c.size));
        char buffer[16];
        // The '#' fill shows whether any byte past the expected output was touched.
        memset(buffer, '#', sizeof buffer);
        size_t written = 99;
        EXPECT_EQ(c.whole, Unicode_CopyBytes(buffer, c.text, c.size, &written, c.encoding));
        EXPECT_EQ(c.written, written);
        EXPECT_EQ(0, memcmp(c.bytes, buffer, c.byteCount));
        EXPECT_EQ('#', buffer[c.byteCount]) << "wrote past its output";
    }
}

TEST(UnicodeString, ConvertsBuffersBothWays)
{
    const wchar_t wide[] = L"caf\u00e9 \U0001F600";
    EXPECT_EQ("caf\xC3\xA9 \xF0\x9F\x98\x80", Take(Unicode_AllocFromUtf16(wide)));
    EXPECT_EQ("\xC3\xA9", Take(Unicode_Alloc("\xE9", STRING_ENCODING_ISO_8859_1)));
    EXPECT_EQ("\xE2\x82\xAC", Take(Unicode_Alloc("\x80", STRING_ENCODING_DEFAULT)));
    // Decoding a byte that US-ASCII lacks gives U+FFFD instead of failing, while encoding to ASCII
    // below fails and returns null.
    EXPECT_EQ("a\xEF\xBF\xBD", Take(Unicode_Alloc("a\xE9", STRING_ENCODING_US_ASCII)));
    EXPECT_EQ(nullptr, Unicode_Alloc(nullptr, STRING_ENCODING_UTF8));

    std::unique_ptr<wchar_t, FreeDeleter> back(Unicode_EncodeUtf16Alloc("caf\xC3\xA9"));
    EXPECT_STREQ(L"caf\u00e9", back.get());
    EXPECT_EQ(nullptr, Unicode_EncodeAlloc("\xC3\xA9", STRING_ENCODING_US_ASCII));
    size_t size = 0;
    Owned ansi((char*)Unicode_EncodeAllocSized("\xE2\x82\xAC", STRING_ENCODING_DEFAULT, -1, &size));
    ASSERT_NE(nullptr, ansi);
    EXPECT_EQ(1u, size);
    EXPECT_EQ('\x80', ansi.get()[0]);
    EXPECT_FALSE(Unicode_CanEncode("\xE4\xB8\xAD", STRING_ENCODING_DEFAULT));
    EXPECT_TRUE(Unicode_CanEncode(nullptr, STRING_ENCODING_US_ASCII));
    // The length is in bytes and excludes any terminator: three UTF-16 units are 6 bytes.
    EXPECT_EQ(6, Unicode_EncodedLength(L"abc", STRING_ENCODING_UTF16_LE));
}

TEST(UnicodeString, InvalidBufferIsLoggedEscapedAndPanics)
{
    // A lone high surrogate makes the UTF-16 buffer invalid. The log escapes its raw little-endian
    // bytes, so 0xD800 appears as \x00\xD8 and 'A' prints as itself.
    const uint16_t units[] = {0xD800, 0x0041, 0};
    std::string text;
    {
        HostHookCatcher catcher;
        try {
            Unicode_AllocWithLength(units, -1, STRING_ENCODING_UTF16_LE);
        } catch (const LibPanic& panic) {
            text = panic.what();
        }
        // Logs are read while the catcher is still in scope.
        ASSERT_EQ(1u, HostHookCatcher::Logs().size());
        EXPECT_EQ("Unicode_AllocWithLength: Couldn't convert invalid buffer [\\x00\\xD8A\\x00] "
                  "from UTF-16LE to Unicode.\n", HostHookCatcher::Logs()[0]);
    }
    EXPECT_EQ(0u, text.find("PANIC lib/unicode/unicodeSimpleBase.c:")) << text;
}

TEST(UnicodeString, DecodesEscapes)
{
    // The second argument turns decoding on; with false the text comes back unchanged. A backslash
    // before an unknown character keeps that character, a doubled backslash gives one, and a lone
    // trailing backslash is dropped.
    EXPECT_EQ("\xF0\x9F\x98\x80", Take(Unicode_DecodeEscapes("\\U0001F600", true)));
    EXPECT_EQ("\xC3\xA9x\\", Take(Unicode_DecodeEscapes("\\u00e9\\x\\\\\\", true)));
    EXPECT_EQ("\\u00e9", Take(Unicode_DecodeEscapes("\\u00e9", false)));
    // A bad hex digit, or a code point above U+10FFFF, ends in a NOT_IMPLEMENTED report instead of
    // a normal return.
    const std::string text = PanicText([] { Unicode_DecodeEscapes("\\u00g9", true); });
    EXPECT_EQ(0u, text.find("NOT_IMPLEMENTED lib/unicode/unicodeCommon.c:")) << text;
    EXPECT_EQ(0u, PanicText([] { Unicode_DecodeEscapes("\\U00110000", true); })
                      .find("NOT_IMPLEMENTED"));
}

TEST(UnicodeString, Utf32AndSizeHelpers)
{
    uint32_t* points = nullptr;
    ASSERT_TRUE(Unicode_Utf8ToUtf32("a\xF0\x9F\x98\x80", &points));
    EXPECT_EQ(0x61u, points[0]);
    EXPECT_EQ(0x1F600u, points[1]);
    EXPECT_EQ(0u, points[2]);
    char* utf8 = nullptr;
    ASSERT_TRUE(Unicode_Utf32ToUtf8(points, &utf8));
    EXPECT_EQ("a\xF0\x9F\x98\x80", Take(utf8));
    free(points);
    // The two-byte form of NUL is an overlong sequence and is rejected, as is a UTF-32 value above
    // U+10FFFF.
    EXPECT_FALSE(Unicode_Utf8ToUtf32("\xC0\x80", &points));
    const uint32_t tooBig[] = {0x110000, 0};
    EXPECT_FALSE(Unicode_Utf32ToUtf8(tooBig, &utf8));

    const uint8_t pair[] = {0x41, 0x00, 0x3D, 0xD8, 0x00, 0xDE};
    // Five bytes would split the surrogate pair at offsets 2 to 5, so the safe cut falls back to
    // 2, just after 'A'.
    EXPECT_EQ(2u, Unicode_Utf16SafeCut(pair, 5));
    EXPECT_EQ(6u, Unicode_Utf16SafeCut(pair, 6));
    EXPECT_EQ(4u + 20u, Unicode_BytesRequired("a\xF0\x9F\x98\x80", STRING_ENCODING_UTF16_LE) - 2u);
    EXPECT_EQ(6u, Unicode_BytesRequired("a\xC3\xA9\xE2\x82\xAC", STRING_ENCODING_UTF8) - 1u);
    EXPECT_EQ(13u, Unicode_BytesRequired("a\xC3\xA9\xE2\x82\xAC", STRING_ENCODING_WINDOWS_1252));
}

TEST(UnicodeString, ListsConvertAndFailWhole)
{
    // The -1 count reads the list up to its null entry. The result is null-terminated the same
    // way, and one element that can't be encoded makes the whole list fail with null.
    const char* narrow[] = {"a", "\xC3\xA9", nullptr};
    void** encoded = Unicode_EncodeList((char* const*)narrow, -1, STRING_ENCODING_UTF16_LE);
    ASSERT_NE(nullptr, encoded);
    EXPECT_STREQ(L"\u00e9", (const wchar_t*)encoded[1]);
    EXPECT_EQ(nullptr, encoded[2]);
    Unicode_FreeList(encoded, -1);
    EXPECT_EQ(nullptr, Unicode_EncodeList((char* const*)narrow, -1, STRING_ENCODING_US_ASCII));
}
