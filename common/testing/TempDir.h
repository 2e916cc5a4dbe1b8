#pragma once

#include "common/StringUtil.h"
#include "common/base/UniqueResource.h"

#include <windows.h>

#include <string>

namespace qzdcom::testing {

// A fresh folder under the user's temporary folder, removed with its
// contents when the object goes.
class TempDir {
public:
    TempDir()
    {
        wchar_t base[MAX_PATH + 1];
        const DWORD length = GetTempPathW(MAX_PATH + 1, base);
        m_path = std::wstring(base, length) + L"dovuzor-test-" + CreateGuidString(false);
        CreateDirectoryW(m_path.c_str(), nullptr);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() { RemoveTree(m_path); }

    const std::wstring& path() const { return m_path; }
    std::wstring operator/(const std::wstring& name) const { return m_path + L"\\" + name; }

    static void RemoveTree(const std::wstring& folder)
    {
        WIN32_FIND_DATAW found;
        {
            UniqueFind search(FindFirstFileW((folder + L"\\*").c_str(), &found));
            if (search.valid()) {
                do {
                    const std::wstring name = found.cFileName;
                    if (name == L"." || name == L"..")
                        continue;
                    const std::wstring child = folder + L"\\" + name;
                    // A link a test planted goes as a link: its target may be outside the folder.
                    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                        if (!RemoveDirectoryW(child.c_str()))
                            DeleteFileW(child.c_str());
                    } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                        RemoveTree(child);
                    } else {
                        if (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
                            SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                        DeleteFileW(child.c_str());
                    }
                } while (FindNextFileW(search.get(), &found));
            }
        }
        RemoveDirectoryW(folder.c_str());
    }

private:
    std::wstring m_path;
};

// The whole content of a file, or nothing when it cannot be opened. Others
// may have it open for writing (a log, a database being written).
inline std::string ReadFileBytes(const std::wstring& path)
{
    std::string bytes;
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, 0, nullptr));
    if (!file.valid())
        return bytes;
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0)
        bytes.append(buffer, read);
    return bytes;
}

// A UTF-16LE text file as the product's logs are written: the text after its
// byte-order mark; empty when the file is missing or has no mark.
inline std::wstring ReadUtf16File(const std::wstring& path)
{
    const std::string bytes = ReadFileBytes(path);
    if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0xFF
        || static_cast<unsigned char>(bytes[1]) != 0xFE)
        return std::wstring();
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / sizeof(wchar_t));
}

} // namespace qzdcom::testing
