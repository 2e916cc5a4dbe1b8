/*
 * Counts creations and deletions per class name in one map guarded by an SRW lock; Report sums the
 * differences into a verdict.
 */
#include "pkgplugin/ObjLeak.h"

#include <windows.h>

#include <cstdio>
#include <map>
#include <string>

namespace hlvqyxcom {

namespace {

struct Counts {
    int created = 0;
    int deleted = 0;
};

SRWLOCK g_lock = SRWLOCK_INIT;

std::map<std::string, Counts>& Table()
{
    // A function-local static, so the map exists on first use whatever the order of static
    // initialisation.
    static std::map<std::string, Counts> table;
    return table;
}

} // namespace

void ObjLeak::Created(const char* className)
{
    AcquireSRWLockExclusive(&g_lock);
    // operator[] adds a zeroed entry for a new name; the name is copied, so the caller's string
    // need not outlive the call.
    ++Table()[className].created;
    ReleaseSRWLockExclusive(&g_lock);
}

void ObjLeak::Deleted(const char* className)
{
    AcquireSRWLockExclusive(&g_lock);
    ++Table()[className].deleted;
    ReleaseSRWLockExclusive(&g_lock);
}

std::string ObjLeak::Report(bool verbose)
{
    std::string lines;
    int leaked = 0;
    AcquireSRWLockShared(&g_lock);
    for (const auto& [name, counts] : Table()) {
        const int difference = counts.created - counts.deleted;
        lines += "\t" + name + " created=" + std::to_string(counts.created) + " deleted="
            + std::to_string(counts.deleted) + " leaked=" + std::to_string(difference) + "\n";
        leaked += difference;
    }
    ReleaseSRWLockShared(&g_lock);
    std::string report = leaked != 0 ? "objleak: FAIL:\n" : "objleak: no leaks.\n";
    // The total is summed across classes, so a negative total prints FAIL without the per-class
    // lines unless verbose is set.
    if (leaked > 0 || verbose)
        report += lines;
    fputs(report.c_str(), stdout);
    fflush(stdout);
    return report;
}

} // namespace hlvqyxcom
