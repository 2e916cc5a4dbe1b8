/*
 * Tests the crash handler in two ways. Direct calls cover the dump path built from a folder and a
 * time, including refusal when that path would not fit the caller's buffer, and the filter's
 * answer for one exception code. Fixture tests run a separate crashprobe.exe, passing a mode and a
 * folder, then read and close its message box, check its exit code and inspect the dumps it
 * leaves. Each fixture loop deletes old dumps first, so a count of one shows a single write per
 * crash.
 */
#include "client/CrashHandler.h"
#include "client/resource.h"
#include "common/I18N.h"
#include "common/Module.h"
#include "common/base/ProductVersion.h"
#include "common/testing/ChildProgram.h"
#include "common/testing/TempDir.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

using qzdcom::testing::ChildProgram;
using qzdcom::testing::TempDir;

namespace {

// Generous limits, since writing a dump can take seconds.
constexpr DWORD kBoxWaitMs = 60000;
constexpr DWORD kEndWaitMs = 60000;
// The probe's exit code once the filter has returned EXCEPTION_CONTINUE_SEARCH.
constexpr DWORD kEndedByFilter = 99;
// "rev-evodize-rivudi_<major>-<minor>-<patch>-<build>_": the program, the version and the build number.
std::wstring DumpPrefix()
{
    return L"rev-evodize-rivudi_" + std::to_wstring(DOVUZOR_VERSION_MAJOR) + L"-"
        + std::to_wstring(DOVUZOR_VERSION_MINOR) + L"-" + std::to_wstring(DOVUZOR_VERSION_PATCH) + L"-"
        + std::to_wstring(DOVUZOR_BUILD_NUMBER) + L"_";
}

// The name expected for ExampleTime: the prefix followed by YYYYMMDD_HHMMSS, here 2014-03-02
// 08:15:02 giving 20140302_081502.
const std::wstring kName = DumpPrefix() + L"20140302_081502.dmp";

SYSTEMTIME ExampleTime()
{
    SYSTEMTIME time = {};
    time.wYear = 2014;
    time.wMonth = 3;
    time.wDay = 2;
    time.wHour = 8;
    time.wMinute = 15;
    time.wSecond = 2;
    return time;
}

TEST(CrashDumpPath, NamesTheDumpAndRefusesAFolderTooLongForTheBuffer)
{
    // A MAX_PATH-sized buffer, which the direct path tests size at 260 characters.
    wchar_t buffer[260];
    ASSERT_TRUE(qzdclient::FormatCrashDumpPath(L"C:\\Users\\u\\AppData\\Local", ExampleTime(), buffer, 260));
    EXPECT_EQ(std::wstring(buffer),
        std::wstring(L"C:\\Users\\u\\AppData\\Local\\Dariri\\Dovuzor Desktop\\") + kName);

    // The folder part that leaves exactly room for the terminator, and one more.
    const size_t tail = std::wstring(buffer).size() - wcslen(L"C:\\Users\\u\\AppData\\Local");
    struct Case {
        size_t folderLength;
        bool fits;
    };
    // With tail the characters added after the folder, 259 - tail gives a 259-character path plus
    // its terminator, exactly 260. One more character no longer fits, and an empty folder is
    // refused as well.
    const Case kCases[] = {{259 - tail, true}, {260 - tail, false}, {400, false}, {0, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.folderLength);
        // 300 slots of '#' while the function is told 260, so any write past the limit shows as a
        // changed guard character. A refusal must still leave an empty string at the start.
        std::vector<wchar_t> guarded(300, L'#');
        const std::wstring folder(c.folderLength, L'f');
        EXPECT_EQ(qzdclient::FormatCrashDumpPath(folder.c_str(), ExampleTime(), guarded.data(), 260), c.fits);
        if (c.fits)
            EXPECT_EQ(wcslen(guarded.data()), 259u);
        else
            EXPECT_EQ(guarded[0], L'\0');
        for (size_t i = 260; i < guarded.size(); ++i)
            ASSERT_EQ(guarded[i], L'#') << "written past the buffer at " << i;
    }
}

// Written dumps are checked through the probe below (a dump takes seconds under Wine).
TEST(CrashDumpPath, NoDumpWithoutItsFolder)
{
    TempDir dir;
    // The "missing" subfolder is never created, so the dump cannot be opened and the call reports
    // failure; the exception pointers are null.
    EXPECT_FALSE(qzdclient::WriteCrashDump(nullptr, (dir / L"missing\\probe.dmp").c_str()));
}

TEST(CrashFilter, LetsTheCompilersOwnThrowsGoOn)
{
    EXCEPTION_RECORD record = {};
    // The filter must answer this code with EXCEPTION_CONTINUE_EXECUTION and not treat it as a
    // crash.
    record.ExceptionCode = 0x20474343;
    CONTEXT context = {};
    EXCEPTION_POINTERS pointers = {&record, &context};
    EXPECT_EQ(qzdclient::TopLevelExceptionFilter(&pointers), EXCEPTION_CONTINUE_EXECUTION);
}

// A real crash of the probe program, with its real box.
class CrashProbeTest : public ::testing::Test {
protected:
    struct Outcome {
        bool boxShown = false;
        std::wstring caption;
        std::wstring text;
        std::string output;
    };

    // Launches crashprobe.exe from this module's folder with the mode and the quoted folder,
    // closes its box while capturing caption and text, and requires the exit code that shows the
    // filter handled the crash. The probe's output is kept for failure messages.
    Outcome Crash(const std::wstring& mode, const std::wstring& folder)
    {
        Outcome outcome;
        ChildProgram child;
        EXPECT_TRUE(child.Start(qzdcom::ModuleFolder(nullptr) + L"\\crashprobe.exe", mode + L" \"" + folder + L"\""))
            << child.Error();
        outcome.boxShown = child.CloseMessageBox(kBoxWaitMs, &outcome.caption, &outcome.text);
        EXPECT_EQ(child.Wait(kEndWaitMs), kEndedByFilter) << "the filter passed the crash on to the system";
        outcome.output = child.Output();
        return outcome;
    }

    // The dumps in the product folder under the stand-in application-data folder.
    std::vector<std::wstring> Dumps() const
    {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        // Lists only .dmp files directly in the product folder; an invalid search handle yields an
        // empty list.
        qzdcom::UniqueFind search(FindFirstFileW((m_productFolder + L"\\*.dmp").c_str(), &found));
        if (search.valid()) {
            do
                names.push_back(found.cFileName);
            while (FindNextFileW(search.get(), &found));
        }
        return names;
    }

    // Makes the parent first because CreateDirectoryW does not create intermediate folders; the
    // probe's dumps go into the inner one.
    void SetUp() override
    {
        CreateDirectoryW((m_appData / L"Dariri").c_str(), nullptr);
        CreateDirectoryW(m_productFolder.c_str(), nullptr);
    }

    TempDir m_appData;
    const std::wstring m_productFolder = m_appData / L"Dariri\\Dovuzor Desktop";
};

TEST_F(CrashProbeTest, EveryKindOfCrashWritesOneDumpAndNamesItInTheBox)
{
    // Each probe mode must produce exactly one dump and a box naming it.
    for (const wchar_t* mode : {L"av", L"throw", L"thread-throw"}) {
        SCOPED_TRACE(qzdcom::StringUtil::WideToUtf8(mode));
        for (const std::wstring& old : Dumps())
            DeleteFileW((m_productFolder + L"\\" + old).c_str());
        const Outcome outcome = Crash(mode, m_appData.path());
        ASSERT_TRUE(outcome.boxShown);
        EXPECT_EQ(outcome.caption, L"Dariri Dovuzor Desktop");
        const std::vector<std::wstring> dumps = Dumps();
        ASSERT_EQ(dumps.size(), 1u);
        const std::wstring& name = dumps[0];
        // <prefix>YYYYMMDD_HHMMSS.dmp
        EXPECT_EQ(name.size(), kName.size());
        // The name must begin with the prefix, and the character 8 past it, right after YYYYMMDD,
        // must be the underscore.
        EXPECT_EQ(name.rfind(DumpPrefix(), 0), 0u) << qzdcom::StringUtil::WideToUtf8(name);
        EXPECT_EQ(name[DumpPrefix().size() + 8], L'_');
        const std::wstring path = m_productFolder + L"\\" + name;
        EXPECT_EQ(outcome.text, qzdcom::I18N::FormatString(IDS_CRASH_DUMP_WRITTEN, path.c_str()));
        // A minidump file begins with the signature "MDMP".
        EXPECT_EQ(qzdcom::testing::ReadFileBytes(path).substr(0, 4), "MDMP");
    }
}

// The dump shares the runtime library's dbghelp lock with the walks of the
// backtrace hook: it waits for a walk that holds the lock, but only a
// bounded time, so a walk stuck on a lock of the crashed thread (here the
// process heap's) cannot keep the report from ending.
TEST_F(CrashProbeTest, TheDumpWaitsForAWalkThroughTheRuntimeLibraryOnlyABoundedTime)
{
    struct Case {
        const wchar_t* mode;
        const char* walkerSays;
    };
    const Case kCases[] = {
        {L"walker-overlap", "WALKER: the dump waited"},
        {L"walker-heap", nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(qzdcom::StringUtil::WideToUtf8(c.mode));
        for (const std::wstring& old : Dumps())
            DeleteFileW((m_productFolder + L"\\" + old).c_str());
        const Outcome outcome = Crash(c.mode, m_appData.path());
        ASSERT_TRUE(outcome.boxShown) << outcome.output;
        const std::vector<std::wstring> dumps = Dumps();
        ASSERT_EQ(dumps.size(), 1u);
        const std::wstring path = m_productFolder + L"\\" + dumps[0];
        EXPECT_EQ(outcome.text, qzdcom::I18N::FormatString(IDS_CRASH_DUMP_WRITTEN, path.c_str()));
        EXPECT_EQ(qzdcom::testing::ReadFileBytes(path).substr(0, 4), "MDMP");
        // Only the overlap mode has a walker line to look for; in the heap mode the check is that
        // the dump and the box still arrive.
        if (c.walkerSays) {
            EXPECT_NE(outcome.output.find(c.walkerSays), std::string::npos) << outcome.output;
        }
    }
}

TEST_F(CrashProbeTest, WithoutAPlaceForTheDumpTheBoxSaysNoneWasWritten)
{
    TempDir bare;  // no product folder: the filter does not make it
    const std::wstring longFolder = m_appData / std::wstring(200, L'l');
    CreateDirectoryW(longFolder.c_str(), nullptr);
    // Three folders with no usable place: one without the product subfolders, one whose
    // 200-character name plus the roughly 70 characters of subfolders and dump name exceeds 260,
    // and "-".
    for (const std::wstring& folder : {bare.path(), longFolder, std::wstring(L"-")}) {
        SCOPED_TRACE(qzdcom::StringUtil::WideToUtf8(folder));
        const Outcome outcome = Crash(L"av", folder);
        ASSERT_TRUE(outcome.boxShown);
        EXPECT_EQ(outcome.caption, L"Dariri Dovuzor Desktop");
        EXPECT_EQ(outcome.text, qzdcom::I18N::GetString(IDS_CRASH_NO_DUMP));
        EXPECT_EQ(outcome.text.find(L"has been created"), std::wstring::npos);
    }
    // None of the three runs may have written into the prepared product folder.
    EXPECT_TRUE(Dumps().empty());
}

// A fault inside the report of a crash ends the process with the crash's
// code instead of leaving it hung; a failed dump leaves no file behind.
TEST_F(CrashProbeTest, AFailingReportEndsTheProcessAndLeavesNoPartialDump)
{
    // The standard access-violation status code.
    constexpr DWORD kAccessViolation = 0xC0000005;
    constexpr DWORD kReentryWaitMs = 30000;
    struct Case {
        const wchar_t* mode;
        bool boxShown;
        DWORD exitCode;
    };
    // dump-fails still shows the no-dump box and ends through the filter; the two faulting modes
    // show no box and end with the access-violation code.
    const Case kCases[] = {
        {L"dump-fails", true, kEndedByFilter},
        {L"dump-faults", false, kAccessViolation},
        {L"box-faults", false, kAccessViolation},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(qzdcom::StringUtil::WideToUtf8(c.mode));
        for (const std::wstring& old : Dumps())
            DeleteFileW((m_productFolder + L"\\" + old).c_str());
        ChildProgram child;
        ASSERT_TRUE(child.Start(qzdcom::ModuleFolder(nullptr) + L"\\crashprobe.exe",
            std::wstring(c.mode) + L" \"" + m_appData.path() + L"\""))
            << child.Error();
        std::wstring caption, text;
        if (c.boxShown) {
            ASSERT_TRUE(child.CloseMessageBox(kBoxWaitMs, &caption, &text));
            EXPECT_EQ(text, qzdcom::I18N::GetString(IDS_CRASH_NO_DUMP));
        }
        EXPECT_EQ(child.Wait(kReentryWaitMs), c.exitCode);
        // Only the modes other than box-faults are held to leaving no dump file.
        if (std::wstring(c.mode) != L"box-faults") {
            EXPECT_TRUE(Dumps().empty());
        }
    }
}

} // namespace
