/*
 * Keeps headers as an ordered vector of lower-case name and value pairs; every method lowercases
 * the name it is given, so lookups ignore case. AddResponseLine parses raw response lines into the
 * status code and text or into entries, merging repeated names through Set with ";", so a parsed
 * response holds one entry per name. LogAll prints everything with MaskedValue hiding credentials.
 */
#include "modvaride/HttpHeaders.h"

#include "common/Log.h"
#include "common/StringUtil.h"

#include <cwchar>

namespace qzdcom {

namespace {

constexpr char kLogTag[] = "qzdcom::HttpHeaders::LogAll";

// The session token travels in Authorization and the server's session in
// cookies; neither may reach a log file.
std::wstring MaskedValue(const std::wstring& name, const std::wstring& value)
{
    // Names are compared as given; LogAll passes the stored lower-case ones. "Bearer abc" logs as
    // "Bearer ********"; a value without a blank is masked whole.
    if (name == L"authorization" || name == L"proxy-authorization") {
        const size_t blank = value.find(L' ');
        return blank == std::wstring::npos ? L"********" : value.substr(0, blank) + L" ********";
    }
    if (name == L"cookie" || name == L"set-cookie")
        return L"********";
    return value;
}

} // namespace

HttpHeaders::HttpHeaders() = default;
HttpHeaders::HttpHeaders(const HttpHeaders& other) = default;
HttpHeaders& HttpHeaders::operator=(const HttpHeaders& other) = default;
HttpHeaders::~HttpHeaders() = default;

void HttpHeaders::Set(const std::wstring& name, const std::wstring& value, bool combine, wchar_t separator)
{
    const std::wstring key = StringUtil::ToLower(name);
    std::wstring combined = value;
    // With entries x=a and x=b, Set("X", "c", true) leaves one x="c;a;b" at the end; without
    // combine it leaves x="c". An unknown name is just appended.
    for (auto entry = m_entries.begin(); entry != m_entries.end();) {
        if (entry->first != key) {
            ++entry;
            continue;
        }
        if (combine)
            combined += separator + entry->second;
        entry = m_entries.erase(entry);
    }
    m_entries.emplace_back(key, combined);
}

std::wstring HttpHeaders::Get(const std::wstring& name, const std::wstring& separator) const
{
    const std::wstring key = StringUtil::ToLower(name);
    std::wstring joined;
    bool first = true;
    for (const Entry& entry : m_entries) {
        if (entry.first != key)
            continue;
        if (!first)
            joined += separator;
        joined += entry.second;
        first = false;
    }
    return joined;
}

bool HttpHeaders::Has(const std::wstring& name) const
{
    const std::wstring key = StringUtil::ToLower(name);
    for (const Entry& entry : m_entries) {
        if (entry.first == key)
            return true;
    }
    return false;
}

void HttpHeaders::Remove(const std::wstring& name)
{
    const std::wstring key = StringUtil::ToLower(name);
    // erase hands back the next entry, so adjacent matches are not skipped.
    for (auto entry = m_entries.begin(); entry != m_entries.end();)
        entry = entry->first == key ? m_entries.erase(entry) : entry + 1;
}

long long HttpHeaders::GetContentLength() const
{
    // wcstoll stops at the first non-digit; an absent or non-numeric value gives 0.
    return wcstoll(Get(L"content-length").c_str(), nullptr, 10);
}

void HttpHeaders::AddResponseLine(const std::wstring& line)
{
    // "HTTP/1.1 404 Not Found" gives 404 and "Not Found"; "HTTP/1.1 200" gives 200 and empty text;
    // a status line without a blank changes nothing.
    if (line.compare(0, 5, L"HTTP/") == 0) {
        const size_t codeStart = line.find(L' ');
        if (codeStart == std::wstring::npos)
            return;
        m_statusCode = static_cast<int>(wcstol(line.c_str() + codeStart + 1, nullptr, 10));
        const size_t textStart = line.find(L' ', codeStart + 1);
        m_statusText = textStart == std::wstring::npos ? L"" : line.substr(textStart + 1);
        return;
    }
    // A line without a colon becomes a name with an empty value; two set-cookie lines "a=1" then
    // "b=2" merge newest first into "b=2;a=1".
    const size_t colon = line.find(L':');
    const std::wstring name = colon == std::wstring::npos ? line : line.substr(0, colon);
    const std::wstring value = colon == std::wstring::npos ? L"" : StringUtil::Trim(line.substr(colon + 1));
    Set(name, value, true, L';');
}

void HttpHeaders::LogAll(int level) const
{
    // Nothing is written when level is below Log_GetLevel().
    if (level < Log_GetLevel())
        return;
    LogAtLevel(kLogTag, level, L"HttpHeaders: -----------------------------------------\n");
    LogAtLevel(kLogTag, level, L"\tStatus Code: %d\n", m_statusCode);
    LogAtLevel(kLogTag, level, L"\tStatus Text: %ls\n", m_statusText.c_str());
    for (const Entry& entry : m_entries) {
        LogAtLevel(kLogTag, level, L"\t%ls: %ls\n", entry.first.c_str(),
            MaskedValue(entry.first, entry.second).c_str());
    }
    LogAtLevel(kLogTag, level, L"------------------------------------------------------\n");
}

} // namespace qzdcom
