/*
 * Answers IsExecutable from a per-path map keyed on the file's size, last-write time and change
 * time, read through ntdll without opening the file. The ntdll entry points are resolved once;
 * when any of them is missing, or the query fails, the map is bypassed and the full check runs
 * every time. A fresh verdict is stored only when the file had settled before the check began and
 * its identity, read again afterwards, still matches. At kMaxKept entries the map is emptied
 * whole.
 */
#include "modvaride/ExecutableCheck.h"

#include "common/Path.h"

#include <winternl.h>

namespace hlvmodvaride {

namespace {

ULONGLONG FileTimeValue(const FILETIME& time)
{
    // FILETIME counts 100-nanosecond ticks in two 32-bit halves; joining them gives one comparable
    // 64-bit value.
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// 10,000 ticks of 100 ns make one millisecond, so the default 2000 ms settle time is 20,000,000
// ticks.
constexpr ULONGLONG kFileTimeTicksPerMs = 10000;

// What the system tells of a file by its name without opening it, the
// change time included, which GetFileAttributesExW leaves out: under Wine an
// open costs more than the full check.
struct NetworkOpenInfo {
    LARGE_INTEGER creationTime;
    LARGE_INTEGER lastAccessTime;
    LARGE_INTEGER lastWriteTime;
    LARGE_INTEGER changeTime;
    LARGE_INTEGER allocationSize;
    LARGE_INTEGER endOfFile;
    ULONG fileAttributes;
};

struct NtCalls {
    using ToNtPathFn = BOOLEAN(NTAPI*)(PCWSTR, UNICODE_STRING*, PWSTR*, void*);
    using FreeStringFn = void(NTAPI*)(UNICODE_STRING*);
    using QueryAttributesFn = LONG(NTAPI*)(OBJECT_ATTRIBUTES*, NetworkOpenInfo*);
    ToNtPathFn toNtPath = nullptr;
    FreeStringFn freeString = nullptr;
    QueryAttributesFn queryAttributes = nullptr;
};

template <typename Fn>
Fn NtExport(const char* name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

const NtCalls& Nt()
{
    // The lambda runs once, under the static's thread-safe initialisation; an export that ntdll
    // lacks stays null, and ReadIdentity then always returns false.
    static const NtCalls calls = [] {
        NtCalls found;
        found.toNtPath = NtExport<NtCalls::ToNtPathFn>("RtlDosPathNameToNtPathName_U");
        found.freeString = NtExport<NtCalls::FreeStringFn>("RtlFreeUnicodeString");
        found.queryAttributes = NtExport<NtCalls::QueryAttributesFn>("NtQueryFullAttributesFile");
        return found;
    }();
    return calls;
}

} // namespace

bool ExecutableCheck::ReadIdentity(const std::wstring& path, Identity* identity)
{
    const NtCalls& nt = Nt();
    if (!nt.toNtPath || !nt.freeString || !nt.queryAttributes)
        return false;
    UNICODE_STRING ntPath = {};
    if (!nt.toNtPath(path.c_str(), &ntPath, nullptr, nullptr))
        return false;
    OBJECT_ATTRIBUTES attributes = {};
    attributes.Length = sizeof(attributes);
    attributes.ObjectName = &ntPath;
    // Names are matched without letter case, as the Win32 file calls do.
    attributes.Attributes = OBJ_CASE_INSENSITIVE;
    NetworkOpenInfo info = {};
    const LONG status = nt.queryAttributes(&attributes, &info);
    // The converted name was allocated by the conversion and is freed here on both outcomes of the
    // query, before the status is looked at.
    nt.freeString(&ntPath);
    // A negative status is a failure; a directory gets no identity either, so the caller falls
    // back to the uncached check.
    if (status < 0 || (info.fileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    identity->size = static_cast<ULONGLONG>(info.endOfFile.QuadPart);
    identity->modified = static_cast<ULONGLONG>(info.lastWriteTime.QuadPart);
    identity->changed = static_cast<ULONGLONG>(info.changeTime.QuadPart);
    return true;
}

bool ExecutableCheck::IsExecutable(const std::wstring& path)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // The clock is read before the identity, so a write made during the check makes the file look
    // too new to keep.
    const ULONGLONG checkStart = FileTimeValue(now);
    Identity identity;
    if (!ReadIdentity(path, &identity))
        return qzdcom::Path::IsExecutable(path);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        const auto kept = m_kept.find(path);
        // A hit needs size and both times equal; any differing value falls through to a fresh full
        // check.
        if (kept != m_kept.end() && kept->second.identity == identity)
            return kept->second.executable;
    }
    const bool executable = qzdcom::Path::IsExecutable(path);
    // A writer within the same tick of the file system's clock could leave
    // the time unchanged; and another file may have been put in its place
    // during the check.
    Identity after;
    // Example: modified at T and changed at T+5,000,000 ticks gives latest T+5,000,000, so with
    // 2000 ms the verdict is kept only when checkStart is at least T+25,000,000, 2.5 s after the
    // change.
    const ULONGLONG latest = identity.modified > identity.changed ? identity.modified : identity.changed;
    if (latest + m_settledMs * kFileTimeTicksPerMs <= checkStart && ReadIdentity(path, &after)
        && after == identity) {
        std::lock_guard<std::mutex> hold(m_lock);
        // The whole map is dropped at the limit, so it never holds more than kMaxKept entries;
        // later checks fill it again.
        if (m_kept.size() >= kMaxKept)
            m_kept.clear();
        m_kept[path] = Verdict{identity, executable};
    }
    return executable;
}

} // namespace hlvmodvaride
