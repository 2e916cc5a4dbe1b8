/*
 * Reads one class's created and deleted counts out of ObjLeak's text report. Read hooks the
 * debug-output function and has ObjLeak print its report, and Collect appends every piece of that
 * output to one static string. Read then scans that text line by line for the class name. The
 * buffer is shared by all calls and is cleared at the start of each one.
 */
#pragma once

#include "common/Hooks.h"
#include "common/ObjLeak.h"

#include <windows.h>

#include <cwchar>
#include <string>

namespace qzdcom::testing {

struct ObjLeakCounts {
    int created = 0;
    int deleted = 0;
};

// The counts ObjLeak holds for one class name, read from its report; zero
// for a name it has not seen.
class ObjLeakReader {
public:
    static ObjLeakCounts Read(const std::wstring& className)
    {
        // Cleared first, since the buffer is static and still holds the text of the previous read.
        Text().clear();
        {
            // The inner block ends the hook before parsing, so only output written during Report
            // is gathered.
            ScopedHook<hooks::DebugOutputFn> hook(hooks::DebugOutput(), &ObjLeakReader::Collect);
            ObjLeak::Report(true);
        }
        ObjLeakCounts counts;
        const std::wstring start = className + L" created=";
        const std::wstring& report = Text();
        size_t line = 0;
        while (line < report.size()) {
            // Only a line that begins with the name and " created=" matches: "Widget created=5
            // deleted=3" gives 5 and 3, while "MyWidget created=..." does not match "Widget".
            if (report.compare(line, start.size(), start) == 0) {
                // swscanf leaves the zero defaults in place for a field it cannot read.
                swscanf(report.c_str() + line + start.size(), L"%d deleted=%d", &counts.created, &counts.deleted);
                break;
            }
            // With no further newline the last line has been checked, and the counts stay zero.
            const size_t end = report.find(L'\n', line);
            if (end == std::wstring::npos)
                break;
            line = end + 1;
        }
        return counts;
    }

private:
    static std::wstring& Text()
    {
        static std::wstring text;
        return text;
    }
    static void WINAPI Collect(const wchar_t* piece) { Text() += piece; }
};

} // namespace qzdcom::testing
