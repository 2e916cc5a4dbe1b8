#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace qzdcom {

// A parsed URL: scheme, host, port, path and query parameters. It knows no
// user information, fragment or IPv6 literal; such text stays inside the
// host, the path or the last query value. A value: not changed while other
// threads read it.
class URL {
public:
    URL(const URL& other);
    URL& operator=(const URL&) = delete;
    // Virtual so that a URL made in one module can be released in another.
    virtual ~URL();

    // A new URL, or null when the text is empty, has no "://", no host, a ":"
    // ending the authority, a port below 1 or text after the port's digits
    // (leading blanks and a sign are read as wcstol reads them). Logs nothing.
    static std::unique_ptr<URL> Parse(const std::wstring& text);
    // The same in a shared pointer; empty when the text is not a URL.
    static std::shared_ptr<URL> NewInstance(const std::wstring& text);
    // 80 for "http", 443 for "https", 0 for any other scheme.
    static int32_t GetDefaultPort(const std::wstring& scheme);

    std::shared_ptr<URL> Clone() const;

    std::wstring GetScheme() const { return m_scheme; }
    std::wstring GetHost() const { return m_host; }
    std::wstring GetPath() const { return m_path; }
    int32_t GetPort() const { return m_port; }
    bool IsSecure() const { return m_secure; }
    // Exact, case-sensitive name; empty when absent.
    std::wstring GetQueryParameter(const std::wstring& name) const;
    const std::map<std::wstring, std::wstring>& GetQueryParameters() const { return m_queryParameters; }

    void AddQueryParameter(const std::wstring& name, const std::wstring& value);
    void SetPath(const std::wstring& path);
    // Appends a path part with exactly one "/" at the seam.
    void AppendPath(const std::wstring& part);

    // The pairs in name order, values encoded, a bare name for an empty value.
    std::wstring GetQueryString() const;
    // The port is written only when it is not the scheme's default.
    std::wstring ToString() const;

    // Only ASCII letters and digits stay; every other character is written
    // as "%xx" escapes of its UTF-8 bytes.
    static std::wstring Encode(const std::wstring& text);
    // Runs of "%xx" escapes are read as UTF-8; a run that is not UTF-8 gives
    // one character per byte. A "%" without two hexadecimal digits stays as
    // written. "+" is kept.
    static std::wstring Decode(const std::wstring& text);

private:
    URL();

    std::wstring m_scheme;
    std::wstring m_host;
    std::wstring m_path;
    int32_t m_port = 0;
    bool m_secure = false;
    std::map<std::wstring, std::wstring> m_queryParameters;
};

} // namespace qzdcom
