#pragma once

#include <cstdarg>
#include <string>
#include <vector>

namespace qzdcom {

// Text helpers. Wide text is UTF-16; narrow text here is UTF-8. Stateless;
// any thread. Lower-casing changes the ASCII capitals only.
class StringUtil {
public:
    // Null or empty input, or a failed conversion, gives an empty string;
    // invalid sequences become U+FFFD.
    static std::wstring Utf8ToWide(const char* text);
    static std::wstring Utf8ToWide(const std::string& text) { return Utf8ToWide(text.c_str()); }
    static std::string WideToUtf8(const std::wstring& text);
    // The same over the whole length, NULs included: for words and values
    // from outside (a JSON text may hold "\u0000"), which a cut at the first
    // NUL would turn into another word.
    static std::wstring Utf8ToWideWhole(const std::string& text);
    static std::string WideToUtf8Whole(const std::wstring& text);

    static std::wstring ToLower(const std::wstring& text);
    static bool EqualsIgnoreCase(const std::wstring& a, const std::wstring& b);
    static bool StartsWith(const std::wstring& text, const std::wstring& prefix, bool ignoreCase);
    static bool EndsWith(const std::wstring& text, const std::wstring& suffix, bool ignoreCase);

    // Empty pieces are kept, but a trailing delimiter gives no last empty piece.
    static std::vector<std::wstring> Split(const std::wstring& text, wchar_t delimiter);
    // Items of a registry multi-string up to its empty item; null gives none.
    static std::vector<std::wstring> SplitMultiString(const wchar_t* multiString);
    // Removes code units 9 to 13 and 32 from both ends.
    static std::wstring Trim(const std::wstring& text);
    // Inserted text is never searched again, so this ends for every input.
    static std::wstring ReplaceAll(const std::wstring& text, const std::wstring& search,
        const std::wstring& replacement);

    // Formats in the Microsoft C runtime's dialect ("%ls" wide, "%S" narrow)
    // into a buffer of exactly the needed size. The caller frees the result
    // with free(); null on any failure.
    static wchar_t* FormatAlloc(const wchar_t* format, ...);
    static wchar_t* FormatAllocV(const wchar_t* format, va_list args);
    // The same, owned by a string; empty on failure.
    static std::wstring Format(const wchar_t* format, ...);

    // The text between two double quotes; nothing inside is escaped.
    static std::wstring Quote(const std::wstring& text);
    // One argument of a command line, quoted so that the C runtime and
    // CommandLineToArgvW read back exactly text: in double quotes, with
    // backslashes doubled where a quote follows them and quotes escaped.
    static std::wstring QuoteArgument(const std::wstring& text);
};

// A new GUID as 36 upper-case characters, 38 with braces; empty on failure.
std::wstring CreateGuidString(bool withBraces);

} // namespace qzdcom
