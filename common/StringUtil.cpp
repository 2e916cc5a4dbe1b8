/*
 * Converts between UTF-16 and UTF-8 with the Windows conversion calls, and supplies ASCII-only
 * case folding, splitting, trimming, replacing, printf-style formatting into exact-size heap
 * buffers, command-line quoting and GUID text. Each conversion calls Windows twice: first with no
 * buffer to learn the length, then into a buffer of that length. All case-insensitive comparisons
 * go through ToLower, so only A to Z fold. No function keeps state between calls.
 */
#include "common/StringUtil.h"

#include <windows.h>
#include <objbase.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>

namespace qzdcom {

namespace {

wchar_t AsciiLower(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + (L'a' - L'A')) : c;
}

bool IsCSpace(wchar_t c)
{
    return (c >= 9 && c <= 13) || c == 32;
}

} // namespace

std::wstring StringUtil::Utf8ToWide(const char* text)
{
    if (!text || !*text)
        return L"";
    // Passing -1 makes the count include the terminating NUL, which is why the result is shrunk by
    // one afterwards; "abc" gives length 4 and a 3-character result.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (length <= 0)
        return L"";
    std::wstring result(static_cast<size_t>(length), L'\0');
    if (MultiByteToWideChar(CP_UTF8, 0, text, -1, result.data(), length) <= 0)
        return L"";
    result.resize(static_cast<size_t>(length) - 1);
    return result;
}

std::string StringUtil::WideToUtf8(const std::wstring& text)
{
    if (text.empty())
        return "";
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return "";
    std::string result(static_cast<size_t>(length), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, result.data(), length, nullptr, nullptr) <= 0)
        return "";
    result.resize(static_cast<size_t>(length) - 1);
    return result;
}

// With an explicit size the count has no terminator, so no trailing resize is needed; the INT_MAX
// check keeps the cast to int from wrapping.
std::wstring StringUtil::Utf8ToWideWhole(const std::string& text)
{
    if (text.empty() || text.size() > static_cast<size_t>(INT_MAX))
        return L"";
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (length <= 0)
        return L"";
    std::wstring result(static_cast<size_t>(length), L'\0');
    if (MultiByteToWideChar(CP_UTF8, 0, text.data(), size, result.data(), length) <= 0)
        return L"";
    return result;
}

std::string StringUtil::WideToUtf8Whole(const std::wstring& text)
{
    if (text.empty() || text.size() > static_cast<size_t>(INT_MAX))
        return "";
    const int size = static_cast<int>(text.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return "";
    std::string result(static_cast<size_t>(length), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, text.data(), size, result.data(), length, nullptr, nullptr) <= 0)
        return "";
    return result;
}

std::wstring StringUtil::ToLower(const std::wstring& text)
{
    std::wstring result(text);
    for (wchar_t& c : result)
        c = AsciiLower(c);
    return result;
}

bool StringUtil::EqualsIgnoreCase(const std::wstring& a, const std::wstring& b)
{
    // Both sides are copied and lowered, so "ABC" equals "abc", but non-ASCII capitals match only
    // in the same case.
    return ToLower(a) == ToLower(b);
}

bool StringUtil::StartsWith(const std::wstring& text, const std::wstring& prefix, bool ignoreCase)
{
    // An empty prefix always matches here, whereas EndsWith rejects an empty suffix.
    if (prefix.size() > text.size())
        return false;
    if (ignoreCase)
        return ToLower(text).compare(0, prefix.size(), ToLower(prefix)) == 0;
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool StringUtil::EndsWith(const std::wstring& text, const std::wstring& suffix, bool ignoreCase)
{
    if (suffix.empty() || suffix.size() > text.size())
        return false;
    const size_t start = text.size() - suffix.size();
    if (ignoreCase)
        return ToLower(text.substr(start)) == ToLower(suffix);
    return text.compare(start, suffix.size(), suffix) == 0;
}

std::vector<std::wstring> StringUtil::Split(const std::wstring& text, wchar_t delimiter)
{
    std::vector<std::wstring> pieces;
    size_t start = 0;
    // Tracing "a,,b," gives "a", "" and "b"; the loop stops at the end of the text, so no empty
    // last piece is pushed, and an empty text gives no pieces.
    while (start < text.size()) {
        const size_t end = text.find(delimiter, start);
        if (end == std::wstring::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::vector<std::wstring> StringUtil::SplitMultiString(const wchar_t* multiString)
{
    std::vector<std::wstring> items;
    if (!multiString)
        return items;
    // Each item ends with its own NUL; stepping one past it lands on the next item, and an item
    // that starts with NUL ends the list.
    for (const wchar_t* item = multiString; *item; item += wcslen(item) + 1)
        items.emplace_back(item);
    return items;
}

std::wstring StringUtil::Trim(const std::wstring& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsCSpace(text[begin]))
        ++begin;
    while (end > begin && IsCSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::wstring StringUtil::ReplaceAll(const std::wstring& text, const std::wstring& search,
    const std::wstring& replacement)
{
    if (search.empty())
        return text;
    std::wstring result(text);
    size_t position = 0;
    // The search resumes after the inserted text: replacing "a" with "aa" in "aa" gives "aaa" with
    // the position at 2, then "aaaa" with the position at 4, then no further match.
    while ((position = result.find(search, position)) != std::wstring::npos) {
        result.replace(position, search.size(), replacement);
        position += replacement.size();
    }
    return result;
}

wchar_t* StringUtil::FormatAlloc(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    wchar_t* text = FormatAllocV(format, args);
    va_end(args);
    return text;
}

// The underscore functions are the C runtime's own, so "%S" and "%ls" keep
// their Microsoft meaning whatever printf mingw's C++ headers select.
wchar_t* StringUtil::FormatAllocV(const wchar_t* format, va_list args)
{
    if (!format)
        return nullptr;
    va_list measure;
    // A separate copy is taken for each pass, because a va_list is used up by the first
    // vprintf-style call; the caller's list stays untouched for the caller to end.
    va_copy(measure, args);
    // The measured count excludes the terminator, so count + 1 units are allocated, and calloc
    // leaves them zeroed.
    const int count = _vscwprintf(format, measure);
    va_end(measure);
    if (count < 0)
        return nullptr;
    auto* buffer = static_cast<wchar_t*>(calloc(static_cast<size_t>(count) + 1, sizeof(wchar_t)));
    if (!buffer)
        return nullptr;
    va_list print;
    va_copy(print, args);
    const int written = _vsnwprintf(buffer, static_cast<size_t>(count) + 1, format, print);
    va_end(print);
    // A negative result, or more characters written than measured, counts as failure: the buffer
    // is released and null returned.
    if (written < 0 || written > count) {
        free(buffer);
        return nullptr;
    }
    return buffer;
}

std::wstring StringUtil::Format(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    // The unique_ptr hands the heap buffer back to free on every path, including a null result.
    std::unique_ptr<wchar_t, decltype(&free)> text(FormatAllocV(format, args), &free);
    va_end(args);
    return text ? std::wstring(text.get()) : std::wstring();
}

std::wstring StringUtil::Quote(const std::wstring& text)
{
    return L"\"" + text + L"\"";
}

std::wstring StringUtil::QuoteArgument(const std::wstring& text)
{
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    // Tracing a\"b: 'a' is copied, the backslash is only counted, and the quote then gets 1 * 2 +
    // 1 = 3 backslashes, giving "a\\\"b".
    for (wchar_t c : text) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only in front of a quote, the closing one included.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

std::wstring CreateGuidString(bool withBraces)
{
    GUID guid;
    if (FAILED(CoCreateGuid(&guid)))
        return L"";
    // The 40-unit buffer holds the 36 characters plus the terminator.
    wchar_t buffer[40];
    // Fields of 8, 4, 4, 4 and 12 hex digits with four hyphens make 36 characters; any other
    // length is treated as failure.
    const int length = _snwprintf(buffer, 40,
        L"%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", static_cast<unsigned long>(guid.Data1),
        guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
        guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    if (length != 36)
        return L"";
    const std::wstring text(buffer, 36);
    return withBraces ? L"{" + text + L"}" : text;
}

} // namespace qzdcom
