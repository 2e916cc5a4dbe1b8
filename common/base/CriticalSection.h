#pragma once

#include <windows.h>

// The common library's lock: a Win32 critical section, re-entrant for the
// thread that holds it. Nobody may hold or wait for it when it is destroyed.
class CriticalSection {
public:
    CriticalSection() { InitializeCriticalSection(&m_section); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    ~CriticalSection() { DeleteCriticalSection(&m_section); }

    void Enter() { EnterCriticalSection(&m_section); }
    void Leave() { LeaveCriticalSection(&m_section); }

private:
    CRITICAL_SECTION m_section;
};

// Holds a CriticalSection for its scope.
class CriticalSectionLock {
public:
    explicit CriticalSectionLock(CriticalSection* section) : m_section(section) { m_section->Enter(); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;
    ~CriticalSectionLock() { m_section->Leave(); }

private:
    CriticalSection* m_section;
};
