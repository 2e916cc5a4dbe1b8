#pragma once

#include <windows.h>

#include <string>

namespace qzdcom {

// The name of the mutex that every process of the session shares for the
// file at path: the same for every spelling Windows takes as the same file.
// prefix says what the mutex guards, as "Local\\DovuzorLogFile-".
std::wstring FileMutexName(const wchar_t* prefix, const std::wstring& path);

// Holds a mutex for a scope, waiting at most timeoutMs for it. A mutex whose
// holder died is ours all the same: the holder's work is whole or undone by
// the time anyone can see it. A null mutex is never held.
class MutexScope {
public:
    MutexScope(HANDLE mutex, DWORD timeoutMs);
    MutexScope(const MutexScope&) = delete;
    MutexScope& operator=(const MutexScope&) = delete;
    ~MutexScope();

    bool held() const { return m_held; }

private:
    HANDLE m_mutex;
    bool m_held = false;
};

} // namespace qzdcom
