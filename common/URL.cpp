#include "common/URL.h"

#include "common/ObjLeak.h"
#include "common/StringUtil.h"

#include <windows.h>

#include <cwchar>
#include <string>

namespace qzdcom {

namespace {

int HexValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

// Only letters and digits pass through unescaped, so even '-', '.', '_' and '~' are written as
// %xx.
bool IsUnreserved(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9');
}

// Escaped bytes that are not UTF-8 (an older peer's Latin-1) keep their byte values.
std::wstring DecodeBytes(const std::string& bytes)
{
    // MB_ERR_INVALID_CHARS makes an invalid sequence fail the length query instead of becoming
    // U+FFFD, which selects the byte-for-byte fallback; the lone byte E9 becomes U+00E9.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
        static_cast<int>(bytes.size()), nullptr, 0);
    if (length > 0) {
        std::wstring text(static_cast<size_t>(length), L'\0');
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
            text.data(), length);
        return text;
    }
    std::wstring text;
    for (const char byte : bytes)
        text += static_cast<wchar_t>(static_cast<unsigned char>(byte));
    return text;
}

} // namespace

URL::URL()
{
    ObjLeak::Created("URL");
}

URL::URL(const URL& other)
    : m_scheme(other.m_scheme), m_host(other.m_host), m_path(other.m_path), m_port(other.m_port),
      m_secure(other.m_secure), m_queryParameters(other.m_queryParameters)
{
    ObjLeak::Created("URL");
}

URL::~URL()
{
    ObjLeak::Deleted("URL");
}

// Used both to fill in a missing port and to decide whether ToString writes the port; unknown
// schemes give 0.
int32_t URL::GetDefaultPort(const std::wstring& scheme)
{
    const std::wstring lower = StringUtil::ToLower(scheme);
    if (lower == L"http")
        return 80;
    if (lower == L"https")
        return 443;
    return 0;
}

std::unique_ptr<URL> URL::Parse(const std::wstring& text)
{
    if (text.empty())
        return nullptr;
    const size_t schemeEnd = text.find(L"://");
    if (schemeEnd == std::wstring::npos)
        return nullptr;
    std::unique_ptr<URL> url(new URL());
    url->m_scheme = StringUtil::ToLower(text.substr(0, schemeEnd));
    const std::wstring rest = text.substr(schemeEnd + 3);

    const size_t slash = rest.find(L'/');
    const std::wstring authority = rest.substr(0, slash);
    // The path keeps its leading slash; without a slash, the path is empty and ToString writes
    // none.
    const std::wstring remainder = slash == std::wstring::npos ? L"" : rest.substr(slash);
    if (authority.empty())
        return nullptr;

    const size_t colon = authority.find(L':');
    if (colon == std::wstring::npos) {
        url->m_host = authority;
        url->m_port = GetDefaultPort(url->m_scheme);
    } else {
        if (colon + 1 == authority.size())
            return nullptr;
        url->m_host = authority.substr(0, colon);
        const wchar_t* const digits = authority.c_str() + colon + 1;
        wchar_t* end = nullptr;
        // wcstol must consume every remaining character: "host:8080" gives 8080, while ":80x" and
        // ":0" fail.
        const long port = wcstol(digits, &end, 10);
        // Text after the digits ("443@other:8443") would be dropped unseen.
        if (port < 1 || end != authority.c_str() + authority.size())
            return nullptr;
        url->m_port = static_cast<int32_t>(port);
    }

    const size_t question = remainder.find(L'?');
    url->m_path = remainder.substr(0, question);
    if (question != std::wstring::npos) {
        const std::wstring query = remainder.substr(question + 1);
        size_t start = 0;
        while (start < query.size()) {
            const size_t amp = query.find(L'&', start);
            // Tracing "a=1&&b" gives the keys "a" (value "1"), "" and "b", the last two with empty
            // values.
            const size_t pieceLength = amp == std::wstring::npos ? std::wstring::npos : amp - start;
            const std::wstring piece = query.substr(start, pieceLength);
            const size_t equals = piece.find(L'=');
            if (equals == std::wstring::npos)
                url->m_queryParameters[piece] = L"";
            else
                url->m_queryParameters[piece.substr(0, equals)] = Decode(piece.substr(equals + 1));
            if (amp == std::wstring::npos)
                break;
            start = amp + 1;
        }
    }
    // Set last, from the scheme alone; the port has no effect on it.
    url->m_secure = url->m_scheme == L"https";
    return url;
}

std::shared_ptr<URL> URL::NewInstance(const std::wstring& text)
{
    // An unparseable text gives an empty shared_ptr, which ResourceDesktopItem passes on as its
    // launch URL.
    return std::shared_ptr<URL>(Parse(text));
}

std::shared_ptr<URL> URL::Clone() const
{
    // Goes through the copy constructor, so the copy is also counted by the leak tracker.
    return std::make_shared<URL>(*this);
}

std::wstring URL::GetQueryParameter(const std::wstring& name) const
{
    const auto found = m_queryParameters.find(name);
    return found == m_queryParameters.end() ? L"" : found->second;
}

void URL::AddQueryParameter(const std::wstring& name, const std::wstring& value)
{
    m_queryParameters[name] = value;
}

void URL::SetPath(const std::wstring& path)
{
    m_path = path;
}

void URL::AppendPath(const std::wstring& part)
{
    // A single slash always joins the two parts: "/a/" plus "/b" gives "/a/b", and "/a" plus "b"
    // gives "/a/b".
    const bool pathEnds = !m_path.empty() && m_path.back() == L'/';
    const bool partStarts = !part.empty() && part.front() == L'/';
    if (pathEnds && partStarts)
        m_path += part.substr(1);
    else if (pathEnds || partStarts)
        m_path += part;
    else
        m_path += L"/" + part;
}

std::wstring URL::GetQueryString() const
{
    std::wstring query;
    bool first = true;
    for (const auto& [name, value] : m_queryParameters) {
        if (!first)
            query += L"&";
        first = false;
        query += name;
        // A parameter with an empty value is written as its bare name, the same form Parse reads
        // as an empty value.
        if (!value.empty())
            query += L"=" + Encode(value);
    }
    return query;
}

std::wstring URL::ToString() const
{
    std::wstring text = m_scheme + L"://" + m_host;
    // The port is left out when it equals the scheme's default, as with https on 443.
    if (m_port != GetDefaultPort(m_scheme))
        text += L":" + std::to_wstring(m_port);
    text += m_path;
    const std::wstring query = GetQueryString();
    if (!query.empty())
        text += L"?" + query;
    return text;
}

std::wstring URL::Encode(const std::wstring& text)
{
    static const wchar_t kDigits[] = L"0123456789abcdef";
    std::wstring encoded;
    // Each UTF-8 byte is escaped separately in lower-case hex: "é" becomes "%c3%a9".
    for (const unsigned char byte : StringUtil::WideToUtf8(text)) {
        if (IsUnreserved(static_cast<wchar_t>(byte))) {
            encoded += static_cast<wchar_t>(byte);
            continue;
        }
        encoded += L'%';
        encoded += kDigits[byte >> 4];
        encoded += kDigits[byte & 0x0F];
    }
    return encoded;
}

std::wstring URL::Decode(const std::wstring& text)
{
    std::wstring decoded;
    std::string run;
    size_t i = 0;
    while (i < text.size()) {
        // Consecutive escapes are gathered into one byte run so that a multi-byte UTF-8 sequence
        // decodes as a whole: %C3%A9 becomes é.
        if (text[i] == L'%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            run += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 3;
            continue;
        }
        // The run is flushed before each plain character and once more after the loop.
        if (!run.empty()) {
            decoded += DecodeBytes(run);
            run.clear();
        }
        decoded += text[i];
        ++i;
    }
    if (!run.empty())
        decoded += DecodeBytes(run);
    return decoded;
}

} // namespace qzdcom
