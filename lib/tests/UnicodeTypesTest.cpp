/*
 * Checks the encoding-name table in both directions: names to encoding numbers, through
 * Unicode_EncodingNameToEnum and UnicodeIANALookup, and numbers back to canonical names. It also
 * covers validity checks, resolution of the default encoding, name normalisation, and the start-up
 * step that turns wide arguments and environment strings into UTF-8. A HostHookCatcher is
 * installed wherever lookups may log, so the tests can read what was logged. The start-up tests
 * depend on their order in this file.
 */
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "HostHookCatcher.h"
#include "lib/unicode/unicodeTypes.h"

TEST(UnicodeTypes, LooksUpNamesByCodePageExactAliasAndNormalisedAlias)
{
    // Each row pairs a spelling with the number it must map to. Names with no row map to
    // STRING_ENCODING_UNKNOWN, both here and in the table.
    struct Case { const char* name; TextEncoding encoding; };
    // Upper- and lower-case spellings such as "windows-1252" and "Windows-1252" must reach the
    // same number 35. This shows that letter case never decides a match.
    const Case kCases[] = {
        {"UTF-8", 0},            {"utf8", 0},
        {"latin1", 8},           {"US-ASCII", 7},       {"windows-1252", 35},
        {"Windows-1252", 35},    {"windows-708", 13},
        {"ASMO-708", 13},        {"TIS-620", 323},      {"windows-949", 318},
        {"UTF-16LE", 1},         {"KS_C_5601-1987", 62},
        {"Windows-57011", 314},  {"EUC-JP", STRING_ENCODING_UNKNOWN},
        {"no-such-encoding", STRING_ENCODING_UNKNOWN},
    };
    HostHookCatcher catcher;
    for (const auto& c : kCases) {
        // Tags any failure with the name, so a bad row can be found inside the loop.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.encoding, Unicode_EncodingNameToEnum(c.name));
    }
}

// Lookups remember every name they answered, letter case aside, so each name
// here is spelt as no other test spells it: only the comparison of
// normalised names can answer it.
TEST(UnicodeTypes, NormalisedNameAnswersAFirstLookup)
{
    struct Case { const char* name; TextEncoding encoding; };
    const Case kCases[] = {
        {"Utf_8", 0},            {"WINDOWS-1250", 33},  {"CP-1251", 34},
        {"Ibm_850", 157},        {"WINDOWS-1253", 36},  {"iso_8859_1", 8},
    };
    HostHookCatcher catcher;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.encoding, Unicode_EncodingNameToEnum(c.name));
    }
    // Every name here has a match, and only unmatched names are logged, so the log must stay
    // empty.
    EXPECT_TRUE(HostHookCatcher::Logs().empty());
}

TEST(UnicodeTypes, FirstMatchingRowDecides)
{
    HostHookCatcher catcher;
    // Code page 708 belongs to the second row with number 13, while the name
    // ASMO-708 is an alias of the first; a lower-case "windows-" with letters
    // skips the code-page search.
    const int byCodePage = UnicodeIANALookup("windows-708");
    const int byName = UnicodeIANALookup("ASMO-708");
    // The alias hit is the row directly before the code-page hit. Both rows still give encoding 13
    // in the first test.
    EXPECT_EQ(byName + 1, byCodePage);
    EXPECT_STREQ("ISO-8859-6", Unicode_EncodingEnumToName(13));
    // Extra text after the code page still lands on the same row as the plain name.
    EXPECT_EQ(UnicodeIANALookup("windows-949-2000"), UnicodeIANALookup("windows-949"));
    // TIS-620 and MS874 sit in different rows, and TIS-620's row comes first.
    EXPECT_LT(UnicodeIANALookup("TIS-620"), UnicodeIANALookup("MS874"));
    EXPECT_STREQ("ASCII", Unicode_EncodingEnumToName(7));
    EXPECT_STREQ("UTF-8", Unicode_EncodingEnumToName(0));
}

TEST(UnicodeTypes, UnknownNameIsLoggedOnEveryLookup)
{
    HostHookCatcher catcher;
    // Misses are not remembered: the same unknown name is looked up and logged again on the second
    // call, so two log lines result.
    EXPECT_EQ(-1, UnicodeIANALookup("x-nothing-like-it"));
    EXPECT_EQ(-1, UnicodeIANALookup("x-nothing-like-it"));
    ASSERT_EQ(2u, HostHookCatcher::Logs().size());
    EXPECT_EQ("UnicodeIANALookup: Did not find an IANA match for encoding \"x-nothing-like-it\"\n",
              HostHookCatcher::Logs()[0]);
}

TEST(UnicodeTypes, UnknownNumberPanics)
{
    // Encoding 400 is past the last valid number, 323, so mapping it to a name panics. The text
    // must begin with the NOT_REACHED marker and the source path.
    const std::string text = PanicText([] { Unicode_EncodingEnumToName(400); });
    EXPECT_EQ(0u, text.find("NOT_REACHED lib/unicode/unicodeSimpleTypes.c:")) << text;
}

TEST(UnicodeTypes, ValidityAndCurrentEncoding)
{
    EXPECT_TRUE(Unicode_IsEncodingValid(0));
    // 323 is the highest valid encoding and 324 the first invalid one. A negative number is also
    // rejected.
    EXPECT_TRUE(Unicode_IsEncodingValid(323));
    EXPECT_FALSE(Unicode_IsEncodingValid(324));
    EXPECT_FALSE(Unicode_IsEncodingValid(-1));
    // Wine reports the ANSI code page 1252.
    EXPECT_EQ(35, Unicode_GetCurrentEncoding());
    // STRING_ENCODING_DEFAULT resolves to the current encoding, and an explicit encoding such as 8
    // passes through unchanged.
    EXPECT_EQ(35, Unicode_ResolveEncoding(STRING_ENCODING_DEFAULT));
    EXPECT_EQ(8, Unicode_ResolveEncoding(8));
}

TEST(UnicodeTypes, NormalisesToLowerCaseLettersAndDigits)
{
    // Normalising drops '_', '-' and ':' and lowercases letters, so "ISO_8859-1:1987" becomes
    // "iso885911987". The result is heap memory that the caller frees.
    char* name = Unicode_NormalizeEncodingName("ISO_8859-1:1987");
    EXPECT_STREQ("iso885911987", name);
    free(name);
}

namespace {

// Records the last panic seen by the test hook: its format string and the text of its single
// string argument.
struct PanicCall {
    std::string format;
    std::string text;
};

PanicCall& LastPanic()
{
    // A function-local static survives the exception thrown out of the hook, so the test can read
    // it afterwards.
    static PanicCall call;
    return call;
}

// Keeps the format apart from its argument, then ends the call like Panic.
void RecordPanic(const char* fmt, va_list args)
{
    LastPanic().format = fmt;
    // Only a "%s" format has a known argument type, so only then is the argument read as a C
    // string. Any other format leaves the text empty.
    LastPanic().text = std::strcmp(fmt, "%s") == 0 ? va_arg(args, const char*) : "";
    // The exception unwinds out of Unicode_Startup, and the EXPECT_THROW at the call site requires
    // exactly that.
    throw std::runtime_error("panic");
}

} // namespace

// Runs before the successful start-up below: once that has run, start-up does no work.
TEST(UnicodeTypes, StartupFailureTextIsNotTakenAsAFormat)
{
    // Value-initialised, so every hook member other than panic is left null.
    HostHooks hooks{};
    hooks.panic = &RecordPanic;
    // Keeps the hooks that were active before, so they can be put back once the failing start-up
    // has thrown.
    const HostHooks previous = HostHooks_Install(&hooks);
    char** noArguments = nullptr;
    EXPECT_THROW(Unicode_Startup(0, &noArguments, nullptr), std::runtime_error);
    HostHooks_Install(&previous);
    // The failure message must reach the panic hook as the argument of a "%s" format, never as the
    // format itself.
    EXPECT_EQ("%s", LastPanic().format);
    EXPECT_EQ("Unicode_AllocList2 failed.\n", LastPanic().text);
}

TEST(UnicodeTypes, StartupConvertsArgumentsOnce)
{
    HostHookCatcher catcher;
    wchar_t arg0[] = L"prog";
    wchar_t arg1[] = L"caf\u00e9";
    wchar_t* wargv[] = {arg0, arg1, nullptr};
    wchar_t env0[] = L"A=1";
    wchar_t* wenvp[] = {env0, nullptr};
    char** argv = nullptr;
    char** envp = nullptr;

    Unicode_StartupWide(2, wargv, wenvp, &argv, &envp);
    ASSERT_NE(nullptr, argv);
    ASSERT_NE(nullptr, envp);
    EXPECT_STREQ("prog", argv[0]);
    EXPECT_STREQ("caf\xC3\xA9", argv[1]);
    EXPECT_EQ(nullptr, argv[2]);
    EXPECT_STREQ("A=1", envp[0]);
    EXPECT_EQ(nullptr, envp[1]);

    char** again = nullptr;
    // A second start-up leaves the output pointer untouched, so no new copy is made.
    Unicode_StartupWide(2, wargv, nullptr, &again, nullptr);
    EXPECT_EQ(nullptr, again);
    // The caller owns every converted string and both arrays, and releases them with free.
    for (int i = 0; argv[i] != nullptr; i++) free(argv[i]);
    free(argv);
    free(envp[0]);
    free(envp);
}
