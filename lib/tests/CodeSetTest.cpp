/*
 * Tests the code set conversions on the Windows engine, where ICU is not enabled. A table covers
 * UTF-8 and UTF-16 in both byte orders, Windows and ISO code pages, the three error policies and
 * unknown names, with a local Convert that turns failure into the text "FAIL". Further tests
 * reject ill-formed UTF-8 and UTF-16, and require an empty conversion to still return a
 * zero-terminated block. Others append converted bytes to an existing buffer, report the current
 * code page's name, and expect panics from unhandled entry points and sizes. The last two keep the
 * Windows engine when CodeSet_Init finds no ICU data and get a path's short form in the current
 * encoding.
 */
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "HostHookCatcher.h"
#include "lib/misc/codeset.h"

namespace {

// Converts and returns the bytes, or "FAIL".
std::string Convert(const char* from, const std::string& in, const char* to, int policy)
{
    char* out = nullptr;
    size_t size = 0;
    if (!CodeSet_ConvertAlloc(from, in.data(), in.size(), to, policy, &out, &size)) {
        return "FAIL";
    }
    std::string result(out, size);
    free(out);
    return result;
}

const std::string kFail = "FAIL";

} // namespace

TEST(CodeSet, WindowsEngineRoutes)
{
    struct Case { const char* from; std::string in; const char* to; int policy; std::string out; };
    // The substitute that policy 1 uses depends on the target: US-ASCII to UTF-8 puts EF BF BD in
    // place of the bad byte, while UTF-8 to US-ASCII puts 0x1A. Even UTF-8 to UTF-8 validates, so
    // a lone C3 fails. UTF-16LE to ISO-8859-1 fails on this engine.
    const Case kCases[] = {
        {"UTF-8", "\xF0\x9F\x98\x80", "UTF-16LE", 0, std::string("\x3D\xD8\x00\xDE", 4)},
        {"UTF-16LE", std::string("\x3D\xD8\x00\xDE", 4), "UTF-8", 0, "\xF0\x9F\x98\x80"},
        {"UTF-16BE", std::string("\x00\xE9", 2), "UTF-8", 0, "\xC3\xA9"},
        {"UTF-16BE", std::string("\x20\xAC", 2), "windows-1252", 0, "\x80"},
        {"ISO-8859-1", "\xE9", "UTF-8", 0, "\xC3\xA9"},
        {"US-ASCII", "a\xE9" "b", "UTF-8", 0, kFail},
        {"US-ASCII", "a\xE9" "b", "UTF-8", 1, "a\xEF\xBF\xBD" "b"},
        {"US-ASCII", "a\xE9" "b", "UTF-8", 2, "ab"},
        {"UTF-8", "a\xC3\xA9", "US-ASCII", 0, kFail},
        {"UTF-8", "a\xC3\xA9", "US-ASCII", 1, "a\x1A"},
        {"UTF-8", "a\xC3\xA9\xFF", "US-ASCII", 2, "a"},
        {"windows-1252", "\x80", "UTF-8", 0, "\xE2\x82\xAC"},
        {"windows-1252", "\x80", "UTF-16LE", 0, std::string("\xAC\x20", 2)},
        {"UTF-8", "\xE2\x82\xAC", "windows-1252", 0, "\x80"},
        {"UTF-8", "\xE4\xB8\xAD", "windows-1252", 0, kFail},  // no "?" and no best fit
        {"UTF-8", "\xC4\x80", "windows-1252", 0, kFail},      // A with macron: no best-fit A
        {"UTF-16LE", std::string("\xE9\x00", 2), "ISO-8859-1", 0, kFail},
        {"UTF-8", "\xC3\xA9", "UTF-8", 0, "\xC3\xA9"},
        {"UTF-8", "\xC3", "UTF-8", 0, kFail},
        {"x-unknown-1", "abc", "x-unknown-2", 0, kFail},
        {"x-unknown-1", "abc", "UTF-8", 0, kFail},
        {"UTF-8", "", "UTF-16LE", 0, ""},
    };
    HostHookCatcher catcher;
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to + " policy " + std::to_string(c.policy));
        EXPECT_EQ(c.out, Convert(c.from, c.in, c.to, c.policy));
    }
}

TEST(CodeSet, RejectsInvalidUtf)
{
    // Overlong forms of zero in two, three and four bytes, a lead byte past F4, an encoded
    // surrogate, and a sequence cut short; each must fail and leave out null.
    const std::string kBadUtf8[] = {"\xC0\x80", "\xE0\x80\x80", "\xF0\x80\x80\x80",
                                    "\xF5\x80\x80\x80", "\xED\xA0\x80", "\xE2\x82"};
    for (const auto& bad : kBadUtf8) {
        char* out = nullptr;
        EXPECT_FALSE(CodeSet_Utf8ToUtf16le(bad.data(), bad.size(), &out, nullptr));
        EXPECT_EQ(nullptr, out);
    }
    // In little-endian order: an odd byte count, a lone high surrogate, a lone low surrogate, and
    // a high surrogate followed by a plain character.
    const std::string kBadUtf16[] = {std::string("\x41", 1), std::string("\x00\xD8", 2),
                                     std::string("\x00\xDC", 2),
                                     std::string("\x00\xD8\x41\x00", 4)};
    for (const auto& bad : kBadUtf16) {
        char* out = nullptr;
        EXPECT_FALSE(CodeSet_Utf16leToUtf8(bad.data(), bad.size(), &out, nullptr));
        EXPECT_FALSE(CodeSet_IsBufferValid(bad.data(), bad.size(), "UTF-16LE"));
    }
}

TEST(CodeSet, EmptyInputGivesTerminatedEmptyBlock)
{
    char* out = nullptr;
    size_t size = 99;
    // Even with nothing to convert, the result is a block whose first two bytes are zero, enough
    // for a UTF-16 terminator.
    ASSERT_TRUE(CodeSet_Utf8ToUtf16le("", 0, &out, &size));
    EXPECT_EQ(0u, size);
    EXPECT_EQ(0, out[0]);
    EXPECT_EQ(0, out[1]);
    free(out);
    EXPECT_TRUE(CodeSet_IsBufferValid("", 0, "UTF-8"));
}

TEST(CodeSet, BufferFormsAppend)
{
    ByteBuffer buffer;
    ByteBuffer_Init(&buffer);
    ASSERT_TRUE(ByteBuffer_Append(&buffer, "x", 1));
    ASSERT_TRUE(CodeSet_Utf16leToUtf8IntoBuffer("\xE9\x00", 2, &buffer));
    ASSERT_TRUE(CodeSet_ConvertIntoBuffer("ISO-8859-1", "\xE9", 1, "UTF-8", 0, &buffer));
    EXPECT_EQ("x\xC3\xA9\xC3\xA9", std::string((const char*)buffer.data, buffer.size));
    ByteBuffer_Destroy(&buffer);
}

TEST(CodeSet, CurrentEncodingAndSupport)
{
    char expected[32];
    // The name is built from the ANSI code page number, so code page 1252 gives "windows-1252".
    snprintf(expected, sizeof expected, "windows-%u", GetACP());
    EXPECT_STREQ(expected, CodeSet_GetCurrentEncodingName());
    HostHookCatcher catcher;
    // An alias such as latin1 is accepted, while EUC-JP is not supported on this engine.
    EXPECT_TRUE(CodeSet_IsEncodingSupported("latin1"));
    EXPECT_FALSE(CodeSet_IsEncodingSupported("EUC-JP"));
    EXPECT_TRUE(CodeSet_IsBufferValid("\xC3\xA9", 2, "UTF-8"));
    EXPECT_FALSE(CodeSet_IsBufferValid("\xC3", 1, "UTF-8"));
}

TEST(CodeSet, UnsupportedEntryPointsAndHugeValidationPanic)
{
    char* out = nullptr;
    EXPECT_EQ(0u, PanicText([&] { CodeSet_Utf8FormDToUtf8FormC("a", 1, &out, nullptr); })
                      .find("NOT_IMPLEMENTED lib/misc/codeset.c:"));
    // A length of 2^31 ends in a panic instead of a false result.
    EXPECT_EQ(0u, PanicText([] { CodeSet_IsBufferValid("a", (size_t)1 << 31, "UTF-8"); })
                      .find("NOT_IMPLEMENTED lib/misc/codeset.c:"));
}

TEST(CodeSet, InitWithoutDataKeepsWindowsEngine)
{
    wchar_t folder[MAX_PATH];
    ASSERT_NE(0u, GetTempPathW(MAX_PATH, folder));
    char narrow[MAX_PATH * 3];
    WideCharToMultiByte(CP_UTF8, 0, folder, -1, narrow, sizeof narrow, nullptr, nullptr);
    // A folder without the ICU data file still initialises successfully, with ICU left off.
    EXPECT_TRUE(CodeSet_Init(narrow));
    EXPECT_FALSE(CodeSet_IsIcuEnabled());
    EXPECT_EQ("FAIL", Convert("UTF-16LE", std::string("\xE9\x00", 2), "ISO-8859-1", 0));
}

TEST(CodeSet, ShortPathInTheCurrentEncoding)
{
    char* path = CodeSet_GetShortPathInCurrent(L"C:\\windows");
    ASSERT_NE(nullptr, path);
    // A path that is already short comes back unchanged, and a path that does not exist gives
    // null.
    EXPECT_STREQ("C:\\windows", path);
    free(path);
    EXPECT_EQ(nullptr, CodeSet_GetShortPathInCurrent(L"C:\\no\\such\\folder"));
}
