/*
 * Keeps one process-wide map from name to a running flag, call count, start tick and total
 * milliseconds, guarded by a single critical section that every function takes. Start counts a
 * call and records the tick, and Stop adds the elapsed ticks to the total. Report stops any
 * running entry and prints all totals in name order through the output hook.
 */
#include "common/Timer.h"

#include "common/Hooks.h"
#include "common/base/CriticalSection.h"

#include <map>

namespace {

struct Entry {
    bool running = false;
    DWORD calls = 0;
    DWORD startTick = 0;
    DWORD totalMs = 0;
};

// Function-local statics are built on first use, so the lock and table exist before any call,
// whatever the order of static initialisation.
CriticalSection& TableLock()
{
    static CriticalSection lock;
    return lock;
}

std::map<std::wstring, Entry>& Table()
{
    static std::map<std::wstring, Entry> table;
    return table;
}

// Unsigned arithmetic keeps one measurement right across the tick count's wrap.
DWORD StopEntry(Entry& entry)
{
    // For example, a start tick of 0xFFFFFFF0 and a current tick of 0x10 give 0x20, which is 32
    // ms.
    const DWORD elapsed = qzdcom::hooks::TickCount()() - entry.startTick;
    entry.totalMs += elapsed;
    entry.running = false;
    return elapsed;
}

} // namespace

void Timer::Start(const std::wstring& name)
{
    CriticalSectionLock lock(&TableLock());
    // operator[] creates a zeroed entry for a new name. A second Start on a running entry restarts
    // its tick without adding the earlier span.
    Entry& entry = Table()[name];
    ++entry.calls;
    entry.startTick = qzdcom::hooks::TickCount()();
    entry.running = true;
}

DWORD Timer::Stop(const std::wstring& name)
{
    CriticalSectionLock lock(&TableLock());
    auto found = Table().find(name);
    if (found == Table().end() || !found->second.running)
        return 0;
    return StopEntry(found->second);
}

void Timer::Report()
{
    std::wstring text = L"timer:\n";
    {
        CriticalSectionLock lock(&TableLock());
        for (auto& [name, entry] : Table()) {
            if (entry.running)
                StopEntry(entry);
            text += L"\t" + name + L" : " + std::to_wstring(entry.totalMs) + L" ms (" + std::to_wstring(entry.calls)
                + L" calls)\n";
        }
    }
    // Printing happens after the lock is released, so output does not hold up other timers.
    qzdcom::hooks::StandardOutput()(text.c_str());
}
