/*
 * Builds per-file mutex names and holds a mutex for a scope. A name is the prefix plus 16 hex
 * digits of a 64-bit multiply-and-xor hash of the upper-cased full path, so relative and
 * differently cased spellings meet on one mutex.
 */
#include "common/FileMutex.h"

#include <cstdint>

namespace qzdcom {

std::wstring FileMutexName(const wchar_t* prefix, const std::wstring& path)
{
    wchar_t full[MAX_PATH * 4] = {};
    const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH * 4, full, nullptr);
    // A path that cannot be resolved, or whose full form does not fit the buffer, is hashed as
    // given.
    std::wstring name = length > 0 && length < MAX_PATH * 4 ? std::wstring(full, length) : path;
    if (!name.empty())
        CharUpperBuffW(&name[0], static_cast<DWORD>(name.size()));
    uint64_t hash = 14695981039346656037ull;
    for (const wchar_t c : name) {
        hash ^= static_cast<uint16_t>(c);
        hash *= 1099511628211ull;
    }
    static const wchar_t kHexDigits[] = L"0123456789abcdef";
    std::wstring text = prefix;
    for (int shift = 60; shift >= 0; shift -= 4)
        text += kHexDigits[(hash >> shift) & 0xF];
    return text;
}

MutexScope::MutexScope(HANDLE mutex, DWORD timeoutMs) : m_mutex(mutex)
{
    const DWORD waited = m_mutex ? WaitForSingleObject(m_mutex, timeoutMs) : WAIT_FAILED;
    // A timeout or a failure leaves the mutex unheld, and the destructor releases only a held one.
    m_held = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

MutexScope::~MutexScope()
{
    if (m_held)
        ReleaseMutex(m_mutex);
}

} // namespace qzdcom
