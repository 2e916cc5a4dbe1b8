// The executable check that authorisation makes: kept for a program that
// stays the same file, never for one that changed.
#include "common/Path.h"
#include "modvaride/ExecutableCheck.h"
#include "modvaride/tests/ModuleTestSupport.h"

#include <gtest/gtest.h>

namespace {

using hlvmodvaride::ExecutableCheck;
using namespace hlvmodvaride::testing;

// FILETIME counts 100-nanosecond ticks, so one hour is 3600 seconds times 10,000,000 ticks, which
// is 36,000,000,000.
constexpr ULONGLONG kTicksPerHour = 36000000000ULL;

// Returns the current system time moved back by whole hours. The two DWORD halves are joined into
// one 64-bit tick count before subtracting. For example, HoursAgo(2) takes 72,000,000,000 ticks
// off the current value.
FILETIME HoursAgo(ULONGLONG hours)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const ULONGLONG value = ((static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime)
        - hours * kTicksPerHour;
    // Splits the tick count back into low and high DWORDs, in the order FILETIME declares its
    // fields.
    return {static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

// Opens the file with FILE_WRITE_ATTRIBUTES only, which is all SetFileTime needs. A null `created`
// leaves the creation time as it was, and the last-access time is never passed.
void SetTimes(const std::wstring& path, const FILETIME* created, const FILETIME& modified)
{
    qzdcom::UniqueHandle file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(SetFileTime(file.get(), created, nullptr, &modified));
}

// Every answer of the cached check must match qzdcom::Path::IsExecutable. The names cover a real
// program, a non-program of the same size, a folder with an .exe name and a name that does not
// exist. Each is asked twice, so both the first answer and the kept one are compared.
TEST(ExecutableCheck, AnswersAsTheFullCheck)
{
    TempDir dir;
    const std::string program = qzdcom::testing::ReadFileBytes(ToolPath());
    ASSERT_FALSE(program.empty());
    WriteBytes(dir / L"app.exe", program);
    // Same size as the program but filled with 'x', so the file's size alone cannot make it pass.
    WriteBytes(dir / L"data.exe", std::string(program.size(), 'x'));
    CreateDirectoryW((dir / L"folder.exe").c_str(), nullptr);
    ExecutableCheck check;
    for (const wchar_t* name : {L"app.exe", L"data.exe", L"folder.exe", L"missing.exe"}) {
        SCOPED_TRACE(qzdcom::StringUtil::WideToUtf8(name));
        const std::wstring path = dir / name;
        const bool expected = qzdcom::Path::IsExecutable(path);
        EXPECT_EQ(expected, check.IsExecutable(path));
        EXPECT_EQ(expected, check.IsExecutable(path)) << "asked again";
    }
    // Guards against the loop passing with every answer false.
    EXPECT_TRUE(check.IsExecutable(dir / L"app.exe")) << "the table must hold a program";
}

// In each case the file gives two positive answers and is then changed; the next answer must be
// false. A kept result must not outlive a new size, a new last-write time or a different file
// under the same name.
TEST(ExecutableCheck, ChecksAgainWhenTheFileChanged)
{
    struct Case {
        const char* name;
        bool sameSize;
        bool sameModified;
        bool renamed; // another file put in its place
    };
    const Case kCases[] = {
        {"rewritten, another size", false, false, false},
        {"rewritten, the same size, written now", true, false, false},
        {"another file of the same size and last-write time in its place", true, true, true},
    };
    const std::string program = qzdcom::testing::ReadFileBytes(ToolPath());
    ASSERT_FALSE(program.empty());
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::wstring path = dir / L"app.exe";
        WriteBytes(path, program);
        // The file is back-dated to look old: last write two hours ago, creation three hours ago.
        const FILETIME old = HoursAgo(2);
        const FILETIME older = HoursAgo(3);
        SetTimes(path, &older, old);
        // Kept however recent the file: its change time cannot be set back.
        ExecutableCheck check(0);
        ASSERT_TRUE(check.IsExecutable(path));
        ASSERT_TRUE(check.IsExecutable(path));

        // Half the program's size when the case needs the size to differ.
        const std::string data(c.sameSize ? program.size() : program.size() / 2, 'x');
        if (c.renamed) {
            const std::wstring other = dir / L"other.exe";
            WriteBytes(other, data);
            // The replacement gets the original's last-write time, so size and last-write time
            // both match and only the file itself differs.
            SetTimes(other, nullptr, old);
            // MOVEFILE_REPLACE_EXISTING lets other.exe take the place of app.exe under the same
            // path.
            ASSERT_TRUE(MoveFileExW(other.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
        } else {
            WriteBytes(path, data);
            if (c.sameModified)
                SetTimes(path, nullptr, old);
        }
        EXPECT_FALSE(check.IsExecutable(path));
    }
}

} // namespace
