/*
 * Tests the string helpers: UTF-8 and wide conversion, ASCII-only case handling, prefix and suffix
 * tests, splitting, trimming, replacement, printf-style formatting and quoting for command lines.
 * It also tests GUID strings and system error texts. Table-driven tests trace each row, so a
 * failure names its input. Quoted arguments are checked by parsing them back with
 * CommandLineToArgvW. Error-text insert filling is checked against both literal texts and the
 * system's own message texts.
 */
#include "common/StringUtil.h"

#include "common/Util.h"
#include "common/base/UniqueResource.h"

#include <gtest/gtest.h>

#include <shellapi.h>

#include <cstdlib>
#include <cwchar>
#include <cwctype>

namespace {

using qzdcom::StringUtil;

TEST(StringUtil, ConvertsBetweenUtf8AndWide)
{
    // A null pointer converts to an empty string.
    EXPECT_EQ(L"", StringUtil::Utf8ToWide(static_cast<const char*>(nullptr)));
    EXPECT_EQ(L"", StringUtil::Utf8ToWide(""));
    const char withNul[] = {'a', 'b', 'c', '\0', 'd', '\0'};
    // The plain conversion stops at the first NUL, so 'd' is never reached.
    EXPECT_EQ(L"abc", StringUtil::Utf8ToWide(withNul));
    const std::wstring wide = L"Gr\u00fc\u00dfe \u65e5\u672c \U0001D11E";
    // The same text in UTF-8, including a four-byte sequence that becomes a surrogate pair in the
    // wide string.
    const std::string utf8 = "Gr\xc3\xbc\xc3\x9f" "e \xe6\x97\xa5\xe6\x9c\xac \xf0\x9d\x84\x9e";
    EXPECT_EQ(utf8, StringUtil::WideToUtf8(wide));
    EXPECT_EQ(wide, StringUtil::Utf8ToWide(utf8));
    EXPECT_EQ("", StringUtil::WideToUtf8(L""));
    // Broken UTF-8 does not fail the conversion.
    EXPECT_EQ(L"a\uFFFDb", StringUtil::Utf8ToWide("a\xff" "b"));
}

TEST(StringUtil, LowersAsciiCapitalsOnly)
{
    // Only A to Z are lowered. The non-ASCII capital stays as it is, and the case-insensitive
    // compare treats it as different from its small form.
    EXPECT_EQ(L"\u00c4bc-xy", StringUtil::ToLower(L"\u00c4BC-Xy"));
    EXPECT_TRUE(StringUtil::EqualsIgnoreCase(L"ROZ_VarideResource", L"roz_varideresource"));
    EXPECT_FALSE(StringUtil::EqualsIgnoreCase(L"\u00c4", L"\u00e4"));
}

TEST(StringUtil, PrefixAndSuffixTests)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* part;
        bool ignoreCase;
        bool startsWith;
        bool endsWith;
    };
    // An empty part always starts a text but never ends one, even an empty text. A part longer
    // than the text matches neither end.
    const Case kCases[] = {
        {L"abc", L"", false, true, false},
        {L"ab", L"abc", false, false, false},
        {L"Hello", L"he", true, true, false},
        {L"Hello", L"he", false, false, false},
        {L"Hello", L"LO", true, false, true},
        {L"Hello", L"LO", false, false, false},
        {L"abab", L"ab", false, true, true},
        {L"", L"", false, true, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << "text " << testing::PrintToString(std::wstring(c.text)) << " part "
                                        << testing::PrintToString(std::wstring(c.part)));
        EXPECT_EQ(c.startsWith, StringUtil::StartsWith(c.text, c.part, c.ignoreCase));
        EXPECT_EQ(c.endsWith, StringUtil::EndsWith(c.text, c.part, c.ignoreCase));
    }
}

TEST(StringUtil, SplitKeepsInnerEmptyPiecesOnly)
{
    using Pieces = std::vector<std::wstring>;
    // A trailing separator yields no final empty piece, while inner and leading ones do. Empty
    // input gives no pieces at all.
    EXPECT_EQ((Pieces{L"a", L"", L"b"}), StringUtil::Split(L"a,,b,", L','));
    EXPECT_EQ((Pieces{L"", L"a"}), StringUtil::Split(L",a", L','));
    EXPECT_EQ(Pieces{}, StringUtil::Split(L"", L','));
    EXPECT_EQ((Pieces{L"abc"}), StringUtil::Split(L"abc", L','));
}

TEST(StringUtil, SplitMultiStringStopsAtEmptyItem)
{
    using Pieces = std::vector<std::wstring>;
    // The empty item after "two" ends the list, so "three" is never read. A null pointer and a
    // lone NUL both give nothing.
    const wchar_t multi[] = L"one\0two\0\0three\0";
    EXPECT_EQ((Pieces{L"one", L"two"}), StringUtil::SplitMultiString(multi));
    EXPECT_EQ(Pieces{}, StringUtil::SplitMultiString(nullptr));
    EXPECT_EQ(Pieces{}, StringUtil::SplitMultiString(L"\0"));
}

TEST(StringUtil, TrimRemovesCWhiteSpaceOnly)
{
    EXPECT_EQ(L"x y", StringUtil::Trim(L"\t x y\r\n"));
    EXPECT_EQ(L"", StringUtil::Trim(L"    "));
    // Only C white space (space, tab, CR, LF, VT, FF) is removed; the no-break space on both sides
    // is kept.
    EXPECT_EQ(L"\u00a0x\u00a0", StringUtil::Trim(L" \u00a0x\u00a0\v\f"));
}

TEST(StringUtil, ReplaceAllNeverSearchesInsertedText)
{
    // Scanning resumes after each inserted replacement, so three a's become six rather than
    // looping forever. In the second case, the match at 0 is replaced and scanning resumes at
    // index 2, where the lone a no longer matches, giving aa. An empty search text leaves the
    // input unchanged.
    EXPECT_EQ(L"aaaaaa", StringUtil::ReplaceAll(L"aaa", L"a", L"aa"));
    EXPECT_EQ(L"aa", StringUtil::ReplaceAll(L"aaa", L"aa", L"a"));
    EXPECT_EQ(L"aaa", StringUtil::ReplaceAll(L"aaa", L"", L"b"));
    EXPECT_EQ(L"h-u", StringUtil::ReplaceAll(L"%h-%u", L"%", L""));
    EXPECT_EQ(L"run from share", StringUtil::ReplaceAll(L"run_from_share", L"_", L" "));
}

TEST(StringUtil, FormatUsesTheMicrosoftDialect)
{
    // In the Microsoft dialect, %S in a wide format takes a narrow string and %s takes a wide one.
    // The result is heap memory the caller frees with free.
    wchar_t* text = StringUtil::FormatAlloc(L"%S|%ls|%-5ls|%04d|%s", "nar", L"wid", L"INFO", 77, L"wide-s");
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ(L"nar|wid|INFO |0077|wide-s", text);
    free(text);
    // A null format gives an empty string.
    EXPECT_EQ(L"", StringUtil::Format(nullptr));
}

TEST(StringUtil, FormatAllocSizesExactlyForLongText)
{
    const std::wstring longText(100000, L'z');
    wchar_t* text = StringUtil::FormatAlloc(L"[%ls]", longText.c_str());
    ASSERT_NE(nullptr, text);
    // 100000 characters plus the two brackets give 100002, so the buffer must be sized from the
    // whole formatted length.
    EXPECT_EQ(longText.size() + 2, wcslen(text));
    free(text);
}

TEST(StringUtil, QuoteWrapsWithoutEscaping)
{
    EXPECT_EQ(L"\"\"", StringUtil::Quote(L""));
    // Inner quotes are kept as they are, not escaped.
    EXPECT_EQ(L"\"a \"b\"\"", StringUtil::Quote(L"a \"b\""));
}

TEST(StringUtil, QuoteArgumentReadsBackAsOneArgument)
{
    // The cases cover an empty argument, a trailing backslash that must not escape the closing
    // quote, runs of backslashes before quotes, and whitespace inside and at the end.
    const wchar_t* const kCases[] = {
        L"",
        L"vorederaru://oauth2?code=a&state=b",
        L"ends in a backslash\\",
        L"C:\\Program Files\\Dir\\",
        L"two\\\\ \\\"quoted\\\" words",
        L"\"\"",
        L"tab\tand  spaces ",
    };
    for (const wchar_t* text : kCases) {
        SCOPED_TRACE(StringUtil::WideToUtf8(text));
        const std::wstring commandLine = L"program.exe " + StringUtil::QuoteArgument(text);
        int count = 0;
        wchar_t** arguments = CommandLineToArgvW(commandLine.c_str(), &count);
        ASSERT_NE(nullptr, arguments);
        // Exactly two arguments must come back: the program name and the quoted text, unchanged.
        EXPECT_EQ(2, count);
        if (count == 2) {
            EXPECT_EQ(std::wstring(text), arguments[1]);
        }
        LocalFree(arguments);
    }
}

TEST(CreateGuidString, IsUpperCaseHexWithHyphens)
{
    const std::wstring plain = qzdcom::CreateGuidString(false);
    ASSERT_EQ(36u, plain.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        // Hyphens at 8, 13, 18 and 23 split 32 hex digits into groups of 8-4-4-4-12.
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(L'-', plain[i]);
        else
            EXPECT_TRUE(iswxdigit(plain[i]) && !iswlower(plain[i])) << i;
    }
    const std::wstring braced = qzdcom::CreateGuidString(true);
    ASSERT_EQ(38u, braced.size());
    EXPECT_EQ(L'{', braced.front());
    EXPECT_EQ(L'}', braced.back());
    // The braced form wraps 36 characters, and the two calls must produce different GUIDs.
    EXPECT_NE(plain, braced.substr(1, 36));
}

TEST(UtilErrorText, SystemTextWithoutLineEnd)
{
    const std::wstring text = qzdcom::Util::GetErrorText(ERROR_FILE_NOT_FOUND);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(std::wstring::npos, text.find_first_of(L"\r\n"));
    // ERROR_ACCESS_DENIED is 5, so FormatErrorCode gives the number followed by its own text in
    // parentheses.
    EXPECT_EQ(L"5 (" + qzdcom::Util::GetErrorText(ERROR_ACCESS_DENIED) + L")", qzdcom::Util::FormatErrorCode(5));
    // GetLastErrorText reads the thread's last error, set just before.
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(qzdcom::Util::GetErrorText(ERROR_ACCESS_DENIED), qzdcom::Util::GetLastErrorText());
}

// The system's texts keep their inserts when looked up; what a user reads
// has %1 filled with the program or file the error is about, and no insert
// of any kind.
TEST(UtilErrorText, FillsTheFirstInsertWithTheSubjectAndLeavesOutTheOthers)
{
    using qzdcom::Util;
    struct Case {
        const wchar_t* text;
        const wchar_t* subject;
        const wchar_t* filled;
    };
    // A missing subject drops the insert and one neighbouring space, as in "for." and "is not".
    // Other numbered inserts and their !s! specs are dropped too. %10 is its own insert, not %1
    // followed by 0, and text inside the subject is not scanned again. The escapes %%, %. and %!
    // give their character, %n and %0 end the text, and a lone trailing % stays.
    const Case kCases[] = {
        {L"Bad EXE format for %1.", L"C:\\bad.exe", L"Bad EXE format for C:\\bad.exe."},
        {L"Bad EXE format for %1.", L"", L"Bad EXE format for."},
        {L"%1 is not a valid application.", L"a.exe", L"a.exe is not a valid application."},
        {L"%1 is not a valid application.", L"", L"is not a valid application."},
        {L"Insert %2 (Volume Serial Number: %3) into drive %1.", L"D:", L"Insert (Volume Serial Number:) into drive D:."},
        {L"Copy %1!s! to %2!s! now", L"x", L"Copy x to now"},
        {L"%10 and %1", L"s", L"and s"},
        {L"Bad %1.", L"C:\\100%2\\%1.exe", L"Bad C:\\100%2\\%1.exe."},
        {L"100%% sure%. Really%! Yes% x%q", L"", L"100% sure. Really! Yes xq"},
        {L"one line%nanother", L"s", L"one line"},
        {L"ends here%0 not here", L"s", L"ends here"},
        {L"ends with %", L"s", L"ends with %"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(qzdcom::StringUtil::WideToUtf8(c.text) + " / " + qzdcom::StringUtil::WideToUtf8(c.subject));
        EXPECT_EQ(c.filled, Util::FillErrorInserts(c.text, c.subject));
    }

    // Codes whose system text has an insert, a file that is no program among them.
    const DWORD kCodes[] = {ERROR_BAD_EXE_FORMAT, ERROR_INVALID_ORDINAL, ERROR_INVALID_EXE_SIGNATURE,
        ERROR_EXE_MARKED_INVALID, ERROR_INVALID_MODULETYPE, ERROR_RELOC_CHAIN_XEEDS_SEGLIM};
    const std::wstring program = L"C:\\Program Files\\App\\bad.exe";
    for (const DWORD code : kCodes) {
        SCOPED_TRACE(code);
        wchar_t* raw = nullptr;
        // Reads the raw system text with inserts ignored, to confirm that each code's text really
        // carries %1.
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
            nullptr, code, 0, reinterpret_cast<LPWSTR>(&raw), 0, nullptr);
        // Owns the allocated buffer for the rest of the loop body.
        const qzdcom::UniqueLocal owner(raw);
        ASSERT_NE(nullptr, raw);
        ASSERT_NE(nullptr, wcsstr(raw, L"%1")) << "the system text has no insert";
        const std::wstring left = Util::GetErrorText(code);
        const std::wstring filled = Util::GetErrorText(code, program);
        EXPECT_EQ(std::wstring::npos, left.find(L'%')) << qzdcom::StringUtil::WideToUtf8(left);
        // The text without a subject must have no raw insert, no double space, and no leading
        // space where the insert was removed.
        EXPECT_EQ(std::wstring::npos, left.find(L"  "));
        EXPECT_NE(L' ', left.front());
        EXPECT_EQ(std::wstring::npos, filled.find(L'%')) << qzdcom::StringUtil::WideToUtf8(filled);
        EXPECT_NE(std::wstring::npos, filled.find(program)) << qzdcom::StringUtil::WideToUtf8(filled);
        EXPECT_EQ(std::wstring::npos, filled.find_first_of(L"\r\n"));
    }
}

// Wine's WinHTTP carries no message table, so only the unloaded case shows here.
TEST(UtilErrorText, WinHttpIsNotLoadedForATextAndUnknownCodesAreEmpty)
{
    // The test needs winhttp.dll unloaded at the start. Looking up 12002 must leave it unloaded
    // and give an empty text.
    ASSERT_EQ(nullptr, GetModuleHandleW(L"winhttp.dll"));
    EXPECT_EQ(L"", qzdcom::Util::GetErrorText(12002));
    EXPECT_EQ(nullptr, GetModuleHandleW(L"winhttp.dll"));
    // A number the test expects to have no system text gives an empty string.
    EXPECT_EQ(L"", qzdcom::Util::GetErrorText(0x2FFFFFFF));
}

} // namespace

namespace {

// Words and values from outside keep an embedded NUL, so that a text with
// one never reads as the shorter text before it.
TEST(StringUtilWhole, ConvertsOverTheWholeLength)
{
    using qzdcom::StringUtil;
    // Six characters with a NUL at index 4.
    const std::string narrow("quit\0x", 6);
    const std::wstring wide(L"quit\0x", 6);
    EXPECT_EQ(wide, StringUtil::Utf8ToWideWhole(narrow));
    EXPECT_EQ(narrow, StringUtil::WideToUtf8Whole(wide));
    // The plain conversion still stops at the NUL, giving quit.
    EXPECT_EQ(L"quit", StringUtil::Utf8ToWide(narrow));
    EXPECT_EQ(L"", StringUtil::Utf8ToWideWhole(""));
    EXPECT_EQ("", StringUtil::WideToUtf8Whole(L""));
    // Multibyte characters on both sides of an embedded NUL convert, giving three wide characters.
    EXPECT_EQ(std::wstring(L"\u00e9\0\u20ac", 3), StringUtil::Utf8ToWideWhole(std::string("\xc3\xa9\0\xe2\x82\xac", 6)));
}

} // namespace
