#pragma once

#include <string>
#include <vector>

namespace hlvqyxcom {

class StringUtil {
public:
    // Letters A to Z only, as the C library's tolower does in the "C" locale
    // (the tray client names its pipe the same way).
    static std::wstring ToLower(const std::wstring& text);
    // A list of NUL-ended strings closed by an empty one; null gives none.
    static std::vector<std::wstring> SplitMultiString(const wchar_t* multiString);
    // Null, empty or unconvertible text gives an empty string.
    static std::wstring Utf8ToWide(const char* text);
    static std::wstring Utf8ToWide(const std::string& text) { return Utf8ToWide(text.c_str()); }
    static std::string WideToUtf8(const wchar_t* text);
    static std::string WideToUtf8(const std::wstring& text) { return WideToUtf8(text.c_str()); }
    // Replacements are never searched again; an empty "what" changes nothing.
    static std::wstring ReplaceAll(const std::wstring& text, const std::wstring& what, const std::wstring& with);
};

} // namespace hlvqyxcom
