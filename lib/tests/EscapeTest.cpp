/*
 * Tests the escaping helpers: table-driven hex escaping and its inverse, shell quoting, regex
 * escaping, CRLF collapsing, comma-and-backslash escaping and stripping, finding an unescaped
 * character, and undoing C escapes in place. Each helper that returns a length gives back a
 * malloc'd text, and Take frees it and checks that length against strlen.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "lib/misc/escape.h"

namespace {

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

// Takes ownership of a library text and checks its reported length.
std::string Take(char* text, const size_t* lengthOut)
{
    // Owning the text at once frees it on every return path, the early null one included.
    std::unique_ptr<char, FreeDeleter> owned(text);
    EXPECT_NE(nullptr, text);
    if (text == nullptr) {
        return "<null>";
    }
    // The reported length must match strlen, so a result with an embedded NUL would fail here.
    EXPECT_EQ(std::strlen(text), *lengthOut);
    return std::string(text, *lengthOut);
}

}  // namespace

TEST(Escape, HexEscapingRoundTrips)
{
    int table[256] = {};
    table['%'] = 1;
    table[' '] = 1;
    table[0xFF] = 1;
    const std::string plain = "a b%c\xff";
    size_t length = 0;
    // Only bytes marked in the 256-entry table are escaped, as the escape character plus two
    // uppercase hex digits: space becomes %20 and 0xFF becomes %FF, while 'a', 'b' and 'c' stay.
    std::string escaped = Take(Escape_BytesAsHexChar('%', table, plain.data(), plain.size(), &length), &length);
    EXPECT_EQ("a%20b%25c%FF", escaped);
    EXPECT_EQ(plain, Take(Escape_UndoHex('%', escaped.data(), escaped.size(), &length), &length));
    // In the string form each marked byte is replaced by the given string: the space in "a 20"
    // becomes "<20>", and the digits, being unmarked, stay.
    EXPECT_EQ("a<20>2020", Take(Escape_BytesAsHex("<20>", table, "a 20", 4, &length), &length));

    struct Case { const char* input; const char* expected; };
    const Case kUndo[] = {
        {"%41%62", "Ab"}, {"%4", "%4"}, {"x%", "x%"}, {"%zz%4a", "%zzJ"}, {"%%41", "%A"},
    };
    for (const auto& c : kUndo) {
        SCOPED_TRACE(c.input);
        // Incomplete or non-hex sequences are copied as they are. In "%%41" the first % has no hex
        // digits after it and stays, and "%41" decodes to A.
        EXPECT_EQ(c.expected, Take(Escape_UndoHex('%', c.input, std::strlen(c.input), &length), &length));
    }
}

TEST(Escape, FixedEscapings)
{
    size_t length = 0;
    // The quote closes the single-quoted part, is emitted inside double quotes, and a new single
    // quote reopens the text.
    EXPECT_EQ("'it'\"'\"'s'", Take(Escape_ShellQuote("it's", 4, &length), &length));
    EXPECT_EQ("''", Take(Escape_ShellQuote("", 0, &length), &length));
    EXPECT_EQ("a\\.b\\*\\$\\^\\[x\\]\\\\", Take(Escape_RegexChars("a.b*$^[x]\\", 10, &length), &length));
    // Only the \r directly before each \n is dropped, so "a\r\r\n" keeps one \r.
    EXPECT_EQ("a\r\nb\n", Take(Escape_UndoCRLF("a\r\r\nb\r\n", 7, &length), &length));

    char* commas = Escape_CommaAndBackslash("a,b\\c");
    EXPECT_STREQ("a\\,b\\\\c", commas);
    std::free(commas);
    // A null input gives a null result rather than an empty text.
    EXPECT_EQ(nullptr, Escape_CommaAndBackslash(nullptr));

    // Each escaped character is kept once without its escape, and a lone escape at the end is
    // dropped.
    char* stripped = Escape_StripEscapes('\\', "a\\,b\\\\c\\");
    EXPECT_STREQ("a,b\\c", stripped);
    std::free(stripped);
}

TEST(Escape, FindsOnlyUnescapedCharacters)
{
    struct Case { const char* text; int expected; };
    const Case kCases[] = {
        {"a\\,b,c", 4}, {"\\\\,x", 2}, {"abc", -1}, {"\\,", -1}, {",", 0}, {"x\\", -1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        // An escape hides the character after it. In "\\\\," the two backslashes escape each
        // other, so the comma at 2 is found. In "\\," the comma is escaped and nothing is found.
        const char* found = Escape_FindUnescaped('\\', c.text, ',');
        EXPECT_EQ(c.expected, found == nullptr ? -1 : static_cast<int>(found - c.text));
    }
}

TEST(Escape, UndoesCEscapesInPlace)
{
    struct Case { const char* input; const char* expected; };
    const Case kCases[] = {
        {"a\\nb", "a\nb"},
        {"\\\\n", "\\n"},
        {"\\101\\1011", "AA1"},
        {"\\12x", "\\12x"},
        {"\\777", "\xff"},
        {"\\t\\", "\\t\\"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.input);
        char text[32];
        std::strcpy(text, c.input);
        // Up to three octal digits are taken and the value wraps to a byte, so \777 gives 0xFF and
        // "\\1011" gives "A1". The escape "\\12x" is left unchanged, as is "\\t\\".
        Escape_UndoCEscapesInPlace(text);
        EXPECT_STREQ(c.expected, text);
    }
}
