/*
 * Counts creations and deletions per class name in one process-wide map behind one critical
 * section. Report turns every row into text under the lock and writes only after releasing it, so
 * slow debugger output never blocks counting threads.
 */
#include "common/ObjLeak.h"

#include "common/Hooks.h"
#include "common/StringUtil.h"
#include "common/base/CriticalSection.h"

#include <map>
#include <string>
#include <vector>

namespace {

struct Counts {
    int created = 0;
    int deleted = 0;
};

// Reached through functions so that objects counted during static
// construction find the table ready.
CriticalSection& TableLock()
{
    static CriticalSection lock;
    return lock;
}

std::map<std::string, Counts>& Table()
{
    static std::map<std::string, Counts> table;
    return table;
}

} // namespace

void ObjLeak::Created(const char* className)
{
    CriticalSectionLock lock(&TableLock());
    // A null name counts under the empty name; operator[] adds a zeroed row the first time a name
    // is seen.
    ++Table()[className ? className : ""].created;
}

void ObjLeak::Deleted(const char* className)
{
    CriticalSectionLock lock(&TableLock());
    ++Table()[className ? className : ""].deleted;
}

void ObjLeak::Report(bool verbose)
{
    std::vector<std::wstring> lines;
    int total = 0;
    {
        CriticalSectionLock lock(&TableLock());
        for (const auto& [name, counts] : Table()) {
            // Signed: one class's surplus deletes can cancel another class's leak in total.
            const int leaked = counts.created - counts.deleted;
            total += leaked;
            lines.push_back(qzdcom::StringUtil::Utf8ToWide(name) + L" created=" + std::to_wstring(counts.created)
                + L" deleted=" + std::to_wstring(counts.deleted) + L" leaked=" + std::to_wstring(leaked) + L"\n");
        }
    }
    auto output = qzdcom::hooks::DebugOutput();
    if (total > 0 || verbose) {
        for (const std::wstring& line : lines)
            output(line.c_str());
    }
    // Any nonzero total fails, negative included, though rows print only for a positive total or
    // when verbose.
    output(total != 0 ? L"objleak: FAIL:\n" : L"objleak: no leaks.\n");
}
