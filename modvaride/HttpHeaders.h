#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qzdcom {

// Request or response headers: name and value pairs with the names kept in
// lower case, plus the status line of a response. A value; copyable.
class HttpHeaders {
public:
    using Entry = std::pair<std::wstring, std::wstring>;

    HttpHeaders();
    HttpHeaders(const HttpHeaders& other);
    HttpHeaders& operator=(const HttpHeaders& other);
    virtual ~HttpHeaders();

    // Replaces every entry of the name by one at the end; with combine the
    // new value comes first, then the old ones, joined by the separator.
    void Set(const std::wstring& name, const std::wstring& value, bool combine = false, wchar_t separator = L';');
    // All values of the name joined by the separator; empty when none.
    std::wstring Get(const std::wstring& name, const std::wstring& separator = L";") const;
    bool Has(const std::wstring& name) const;
    void Remove(const std::wstring& name);
    size_t GetCount() const { return m_entries.size(); }
    Entry GetEntry(size_t index) const { return m_entries.at(index); }
    // "content-length" as a decimal number; 0 when absent.
    long long GetContentLength() const;
    // One line of a raw response header block: the status line (starting
    // "HTTP/") or a "name: value" line.
    void AddResponseLine(const std::wstring& line);
    int GetStatusCode() const { return m_statusCode; }
    std::wstring GetStatusText() const { return m_statusText; }

    // Writes the status and every entry at the level, with the values of
    // credentials and cookies masked.
    void LogAll(int level) const;

private:
    std::vector<Entry> m_entries;
    int m_statusCode = 0;
    std::wstring m_statusText;
};

} // namespace qzdcom
