/*
 * Helpers for wide and narrow strings. The UTF-8 conversions call the Windows API twice, once for
 * the size and once to convert, and give an empty string on any failure.
 */
#include "pkgplugin/StringUtil.h"

#include <windows.h>

#include <cwchar>

namespace hlvqyxcom {

std::wstring StringUtil::ToLower(const std::wstring& text)
{
    std::wstring result = text;
    for (wchar_t& c : result) {
        // Other characters, including accented letters, keep their case.
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return result;
}

std::vector<std::wstring> StringUtil::SplitMultiString(const wchar_t* multiString)
{
    std::vector<std::wstring> items;
    if (!multiString)
        return items;
    // Each step moves past the current string and its NUL. For "a\0b\0\0" the items are "a" and
    // "b", and the loop stops at the empty string.
    for (const wchar_t* item = multiString; *item; item += wcslen(item) + 1)
        items.emplace_back(item);
    return items;
}

std::wstring StringUtil::Utf8ToWide(const char* text)
{
    if (!text || !*text)
        return std::wstring();
    // A length of -1 makes the size count the NUL; with MB_ERR_INVALID_CHARS, invalid UTF-8 fails
    // the call and yields an empty result.
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (size <= 1)
        return std::wstring();
    std::wstring result(static_cast<size_t>(size), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, &result[0], size) != size)
        return std::wstring();
    // Drops the NUL that the converted length included.
    result.resize(static_cast<size_t>(size) - 1);
    return result;
}

std::string StringUtil::WideToUtf8(const wchar_t* text)
{
    if (!text || !*text)
        return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return std::string();
    std::string result(static_cast<size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, &result[0], size, nullptr, nullptr) != size)
        return std::string();
    result.resize(static_cast<size_t>(size) - 1);
    return result;
}

std::wstring StringUtil::ReplaceAll(const std::wstring& text, const std::wstring& what, const std::wstring& with)
{
    if (what.empty())
        return text;
    std::wstring result = text;
    // The next search starts after the inserted text. Replacing "a" with "aa" in "aa" gives "aaaa"
    // and terminates.
    for (size_t at = result.find(what); at != std::wstring::npos; at = result.find(what, at + with.size()))
        result.replace(at, what.size(), with);
    return result;
}

} // namespace hlvqyxcom
