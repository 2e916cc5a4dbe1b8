/*
 * Checks the client's runtime hooks, which route a host library's report, config, preference,
 * question, backtrace, app-data and panic callbacks into the product's log and defaults.
 * InstalledHooks swaps them in for a single test and restores the previous set. LogCapture
 * collects the log text, and VerboseLog raises the threshold so INFO lines reach it. The panic
 * tests run in a death-test child that logs to a temporary folder named by an environment
 * variable, and the parent reads that folder back afterwards.
 */
#include <gtest/gtest.h>

#include "client/RuntimeHooks.h"
#include "common/Hooks.h"
#include "common/Log.h"
#include "common/base/ProductVersion.h"
#include "common/base/UniqueResource.h"
#include "common/testing/LogCapture.h"
#include "common/testing/TempDir.h"

#include "lib/misc/hostHooks.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

using qzdclient::RuntimeHooks;
using qzdcom::UniqueFind;
using qzdcom::UniqueHandle;
using qzdcom::testing::LogCapture;

namespace {

// Installs the client's hooks for one test and puts back what was there.
class InstalledHooks {
public:
    InstalledHooks()
    {
        // The set returned here is handed back to HostHooks_Install on destruction, so one test's
        // hooks do not stay installed for the next.
        m_previous = HostHooks_Install(nullptr);
        RuntimeHooks::Install();
    }
    ~InstalledHooks() { HostHooks_Install(&m_previous); }

private:
    HostHooks m_previous;
};

// INFO lines are kept; the threshold comes from a key of the test's own.
class VerboseLog : public qzdcom::testing::ScopedLogLevel {
public:
    // Level 5 lets INFO lines through, which the line checks below rely on.
    VerboseLog() : ScopedLogLevel(5) {}
};

// Concatenates every .log file in the folder, read as UTF-16, and returns an empty string when
// none matches. Files are opened with write sharing so that a log still held open elsewhere can be
// read. Any odd trailing byte is dropped by the division.
std::wstring ReadLogFolder(const std::wstring& folder)
{
    std::wstring all;
    WIN32_FIND_DATAW found;
    UniqueFind search(FindFirstFileW((folder + L"\\*.log").c_str(), &found));
    if (!search.valid())
        return all;
    do {
        UniqueHandle file(CreateFileW((folder + L"\\" + found.cFileName).c_str(), GENERIC_READ,
            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!file.valid())
            continue;
        // The buffer is sized from the file's length, and only the bytes actually read are
        // appended.
        std::string bytes(GetFileSize(file.get(), nullptr), '\0');
        DWORD read = 0;
        ReadFile(file.get(), &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr);
        all.append(reinterpret_cast<const wchar_t*>(bytes.data()), read / sizeof(wchar_t));
    } while (FindNextFileW(search.get(), &found));
    return all;
}

} // namespace

TEST(RuntimeHooks, RouteReportsIntoTheLogWithTheirLevelsAndLineEnds)
{
    VerboseLog verbose;
    LogCapture log;
    InstalledHooks hooks;

    Warning("disk %s is %d%% full", "C:", 93);
    // Log adds no line end of its own, so the next call's text, with its prefix, follows "7;" on
    // the same line; the third find checks exactly that.
    Log("no line end %u;", 7u);
    Log("second\n");
    // Non-ASCII text survives: the library's texts are UTF-8.
    Warning("caf\xC3\xA9 \xE2\x82\xAC");

    const std::wstring& text = log.text();
    EXPECT_NE(std::wstring::npos, text.find(L"[Warning] disk C: is 93% full\n")) << text;
    EXPECT_NE(std::wstring::npos, text.find(L"[Log] no line end 7;")) << text;
    EXPECT_NE(std::wstring::npos, text.find(L"no line end 7;client_tests.exe: [Log] second\n"))
        << "Log added a line end: " << text;
    EXPECT_NE(std::wstring::npos, text.find(L"[Warning] caf\u00e9 \u20ac\n")) << text;
}

TEST(RuntimeHooks, LongTextsAreCutAtACharacterBoundary)
{
    VerboseLog verbose;
    LogCapture log;
    InstalledHooks hooks;

    // 1022 ASCII bytes and then a two-byte character that does not fit.
    std::string longText(1022, 'x');
    // The é needs two bytes that no longer fit after the 1022 x's, so the cut must drop the whole
    // character and everything after it, including "tail".
    longText += "\xC3\xA9tail";
    Log("%s", longText.c_str());
    const std::wstring expected = L"[Log] " + std::wstring(1022, L'x');
    const size_t at = log.text().find(expected);
    ASSERT_NE(std::wstring::npos, at);
    const std::wstring after = log.text().substr(at + expected.size(), 8);
    EXPECT_EQ(std::wstring::npos, after.find(L'\u00e9')) << "the cut split or kept the character";
    EXPECT_EQ(std::wstring::npos, log.text().find(L"tail"));
}

TEST(RuntimeHooks, AnswerDefaultsWithoutAskingAnybody)
{
    InstalledHooks hooks;

    // Each config query returns the default it is given, whatever the key.
    EXPECT_TRUE(HostHook_ConfigGetBool(true, "coreDumpOnPanic"));
    EXPECT_FALSE(HostHook_ConfigGetBool(false, "panic.loopOnPanic"));
    EXPECT_EQ(0, HostHook_ConfigGetLong(0, "panic.breakOnPanic"));
    EXPECT_EQ(42, HostHook_ConfigGetInt(42, "anything"));
    EXPECT_EQ(nullptr, HostHook_PreferenceGetString(nullptr, "tmpDirectory"));

    // A non-null default comes back as a new heap copy, which the caller frees with free.
    const char* original = "C:\\tmp";
    char* copy = HostHook_PreferenceGetString(original, "tmpDirectory");
    ASSERT_NE(nullptr, copy);
    EXPECT_NE(original, copy);
    EXPECT_STREQ(original, copy);
    std::free(copy);

    const char* buttons[] = {"Yes", "No", nullptr};
    // The question returns 0 although 1 is passed, and it does so without showing anything.
    EXPECT_EQ(0u, HostHook_MsgQuestion(buttons, 1, "@&!*@*@(msg.id)Continue?"));
}

TEST(RuntimeHooks, BacktraceLinesAreCutTo508BytesAndEndWithALineFeed)
{
    VerboseLog verbose;
    LogCapture log;
    InstalledHooks hooks;

    // BacktraceLine takes a va_list, so a C-style variadic lambda builds one and lets each call be
    // written like printf.
    auto line = [](const char* format, ...) {
        va_list args;
        va_start(args, format);
        RuntimeHooks::BacktraceLine(nullptr, format, args);
        va_end(args);
    };
    // A 600-byte line is cut to 508 bytes plus a line feed; an empty line becomes a lone line
    // feed; a line that already ends in one gets no second.
    const std::string longLine(600, 'b');
    line("%s", longLine.c_str());
    line("%s", "");
    line("frame %d\n", 3);

    const std::wstring& text = log.text();
    const std::wstring cut = L"[Log] " + std::wstring(508, L'b') + L"\n";
    EXPECT_NE(std::wstring::npos, text.find(cut)) << "no 508-byte line";
    EXPECT_EQ(std::wstring::npos, text.find(std::wstring(509, L'b')));
    EXPECT_NE(std::wstring::npos, text.find(L"[Log] \n")) << "an empty line is a single line feed";
    EXPECT_NE(std::wstring::npos, text.find(L"[Log] frame 3\n"));
    EXPECT_EQ(std::wstring::npos, text.find(L"frame 3\n\n"));
}

TEST(RuntimeHooks, BacktraceLogsTheCallingThreadsFrames)
{
    VerboseLog verbose;
    LogCapture log;
    InstalledHooks hooks;

    // The calling thread's frames are logged as numbered backtrace lines, at most 32 of them.
    HostHook_Backtrace(0);
    const std::wstring& text = log.text();
    EXPECT_NE(std::wstring::npos, text.find(L"backtrace[00] frame 0x")) << text;
    size_t lines = 0;
    for (size_t at = text.find(L"backtrace["); at != std::wstring::npos; at = text.find(L"backtrace[", at + 1))
        lines++;
    EXPECT_LE(lines, 32u);
}

TEST(RuntimeHooks, AppDataPathJoinsTheProductFolderAndTheName)
{
    InstalledHooks hooks;
    // Each returned string is heap-allocated and freed with free below, and the folder must
    // already exist on disk.
    char* folder = HostHook_GetAppDataDir();
    ASSERT_NE(nullptr, folder);
    EXPECT_NE(nullptr, std::strstr(folder, "Dariri\\Dovuzor Desktop")) << folder;
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(folder));

    char* same = HostHook_GetAppDataPath(nullptr);
    ASSERT_NE(nullptr, same);
    EXPECT_STREQ(folder, same);
    // A null name gives back the folder itself, while a name is appended after a backslash.
    char* path = HostHook_GetAppDataPath("state.dat");
    ASSERT_NE(nullptr, path);
    EXPECT_EQ(std::string(folder) + "\\state.dat", path);
    std::free(folder);
    std::free(same);
    std::free(path);
}

// The death-test child runs the test body again up to the statement, so it
// takes its log folder from the environment the parent set.
std::wstring PanicInChild(const std::wstring& folder)
{
    // In the parent this reads the variable before it is set. In the child, which re-enters this
    // function, it reads the folder the parent set, so the child's log goes there.
    wchar_t inherited[MAX_PATH] = L"";
    GetEnvironmentVariableW(L"DOVUZOR_PANIC_LOG", inherited, MAX_PATH);
    SetEnvironmentVariableW(L"DOVUZOR_PANIC_LOG", folder.c_str());
    EXPECT_EXIT(
        {
            Log_CreateAndInit(inherited, L"Dariri Dovuzor Desktop", L"client", DOVUZOR_VERSION_WTEXT, 1, false);
            RuntimeHooks::Install();
            Panic("MEM_ALLOC %s:%d\n", "lib/memory/mem.c", 40);
        },
        ::testing::ExitedWithCode(-1), "");
    // Clearing the variable keeps the children of later tests from inheriting it.
    SetEnvironmentVariableW(L"DOVUZOR_PANIC_LOG", nullptr);
    return ReadLogFolder(folder);
}

TEST(RuntimeHooksDeathTest, PanicLogsItsLineThenEndsTheProcessWithMinusOne)
{
    // The threadsafe style starts a fresh process that reruns the test up to the death statement,
    // which is why PanicInChild passes the folder through the environment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    qzdcom::testing::TempDir dir;
    const std::wstring text = PanicInChild(dir.path());
    EXPECT_NE(std::wstring::npos, text.find(L"[ERROR] [")) << text;
    // In the log file the panic line is written with CRLF line ends, followed by an empty CRLF
    // line.
    EXPECT_NE(std::wstring::npos, text.find(L"[Panic] PANIC: MEM_ALLOC lib/memory/mem.c:40\r\n\r\n")) << text;
}

TEST(RuntimeHooksDeathTest, PanicEndsTheProcessAlsoWhenTheThresholdDropsItsLine)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Threshold 0 keeps the panic's line out of the log, yet the child must still exit with -1.
    qzdcom::testing::ScopedLogLevel fatalOnly(0);
    qzdcom::testing::TempDir dir;
    const std::wstring text = PanicInChild(dir.path());
    EXPECT_EQ(std::wstring::npos, text.find(L"PANIC:")) << text;
}
