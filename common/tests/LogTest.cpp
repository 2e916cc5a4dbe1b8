/*
 * Tests the logging module. It covers per-component file naming and pruning, the threshold read
 * from a LogLevel registry value, and lines written as UTF-16LE with a byte-order mark and CRLF.
 * It also covers debugger output and sharing one log with a probe DLL and logwriter.exe child
 * processes. Hooks replace the local-time and debug-output functions, so names and pieces are
 * predictable. The LogTest fixture supplies a temp folder and a scoped LogLevel, clears captured
 * output on SetUp and closes the log on TearDown. Concurrency tests write from threads, the DLL
 * and processes at once, then parse the file to check each line arrived whole and exactly once.
 */
#include "common/Log.h"

#include "common/Hooks.h"
#include "common/Module.h"
#include "common/base/UniqueResource.h"
#include "common/testing/LogCapture.h"
#include "common/testing/SetupFailure.h"
#include "common/testing/TempDir.h"
#include "common/tests/fakes/CommonProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using qzdcom::ScopedHook;
using qzdcom::UniqueHandle;
using qzdcom::testing::ScopedLogLevel;
using qzdcom::testing::ReadFileBytes;
using qzdcom::testing::TempDir;

// Plain file names only, with directories (including . and ..) skipped. The list is sorted so
// comparisons don't depend on enumeration order, and a missing folder gives an empty list.
std::vector<std::wstring> ListFiles(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    qzdcom::UniqueFind search(FindFirstFileW((folder + L"\\*").c_str(), &found));
    if (!search.valid())
        return names;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.emplace_back(found.cFileName);
    } while (FindNextFileW(search.get(), &found));
    std::sort(names.begin(), names.end());
    return names;
}

// The file's text after its byte-order mark; fails the test without one.
std::wstring ReadLogText(const std::wstring& path)
{
    const std::string bytes = ReadFileBytes(path);
    // Fewer than two bytes cannot hold the mark. The rest is read as 16-bit wchar_t, and an odd
    // trailing byte is dropped by the division.
    if (bytes.size() < 2 || bytes.compare(0, 2, "\xFF\xFE") != 0) {
        ADD_FAILURE() << "no UTF-16LE byte-order mark";
        return L"";
    }
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
}

void CreateEmptyFile(const std::wstring& path)
{
    // CREATE_NEW fails if the name already exists, so a duplicate name fails the test instead of
    // silently reusing the file.
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(file.valid());
}

// Every call yields the same fixed local time, so log names built from it are predictable, and
// repeated starts fall in the same second.
void WINAPI FixedTime(SYSTEMTIME* time)
{
    *time = SYSTEMTIME{2026, 12, 1, 14, 9, 5, 7, 0};
}

// A function-local static, so that the plain-function hook can reach it; SetUp clears it for each
// test.
std::vector<std::wstring>& CapturedDebugOutput()
{
    static std::vector<std::wstring> pieces;
    return pieces;
}

void WINAPI CaptureDebugOutput(const wchar_t* text)
{
    CapturedDebugOutput().emplace_back(text);
}

class LogTest : public testing::Test {
protected:
    void SetUp() override { CapturedDebugOutput().clear(); }

    // Closing here keeps a log opened by one test from receiving the next test's lines.
    void TearDown() override { Log_Close(); }

    void SetLogLevel(int value) { m_level.Set(value); }

    // Returns the file that sorts last in the folder. That is the new log only when no other file
    // sorts after it, so tests that use the path pass empty folders.
    std::wstring StartLog(const std::wstring& folder, const wchar_t* component = L"client")
    {
        EXPECT_TRUE(Log_CreateAndInit(folder, L"Dariri Dovuzor Desktop", component, L"9.8.7", 6543210, false)
                        .IsSuccess());
        const std::vector<std::wstring> files = ListFiles(folder);
        return files.empty() ? L"" : folder + L"\\" + files.back();
    }

    TempDir m_dir;
    // Starts at -1, the setting the threshold test uses for an absent LogLevel value.
    ScopedLogLevel m_level{-1};
};

TEST_F(LogTest, KeepsTheNineNewestOlderFilesOfItsComponent)
{
    // Twelve client files with seconds 10 to 21. After the start, the three oldest (10, 11, 12)
    // must be gone, leaving nine plus the new one. The ctrl files belong to another component and
    // stay.
    for (int i = 10; i < 22; ++i)
        CreateEmptyFile(m_dir / (L"client-2020-01-01-00-00-" + std::to_wstring(i) + L".log"));
    CreateEmptyFile(m_dir / L"ctrl-2020-01-01-00-00-00.log");
    CreateEmptyFile(m_dir / L"ctrl-2020-01-01-00-00-01.log");
    ScopedHook<qzdcom::hooks::LocalTimeFn> time(qzdcom::hooks::LocalTime(), FixedTime);

    StartLog(m_dir.path());

    const std::vector<std::wstring> files = ListFiles(m_dir.path());
    const std::vector<std::wstring> expected = {
        L"client-2020-01-01-00-00-13.log", L"client-2020-01-01-00-00-14.log", L"client-2020-01-01-00-00-15.log",
        L"client-2020-01-01-00-00-16.log", L"client-2020-01-01-00-00-17.log", L"client-2020-01-01-00-00-18.log",
        L"client-2020-01-01-00-00-19.log", L"client-2020-01-01-00-00-20.log", L"client-2020-01-01-00-00-21.log",
        L"client-2026-12-14-09-05-07.log", L"ctrl-2020-01-01-00-00-00.log", L"ctrl-2020-01-01-00-00-01.log"};
    EXPECT_EQ(expected, files);
}

TEST_F(LogTest, StartsInTheSameSecondGetNumberedNames)
{
    ScopedHook<qzdcom::hooks::LocalTimeFn> time(qzdcom::hooks::LocalTime(), FixedTime);
    StartLog(m_dir.path());
    Log_Close();
    StartLog(m_dir.path());
    Log_Close();
    StartLog(m_dir.path());
    // Three starts in the same fixed second must give three files: the plain name plus #1 and #2.
    const std::vector<std::wstring> expected = {L"client-2026-12-14-09-05-07-#1.log",
        L"client-2026-12-14-09-05-07-#2.log", L"client-2026-12-14-09-05-07.log"};
    EXPECT_EQ(expected, ListFiles(m_dir.path()));
}

TEST_F(LogTest, FolderThatIsAFileStartsNoLog)
{
    CreateEmptyFile(m_dir / L"occupied");
    const Status status = Log_CreateAndInit(m_dir / L"occupied", L"P", L"client", L"9.8.7", 1, false);
    EXPECT_EQ(SC_PATH_IS_NOT_A_DIRECTORY, status.code);
    LogError("Tag", L"dropped\n");
    EXPECT_TRUE(CapturedDebugOutput().empty());
}

TEST_F(LogTest, CreatesMissingParentFolders)
{
    // Two missing folder levels, one with a space in its name.
    const std::wstring folder = m_dir / L"Dariri\\Dovuzor Desktop";
    const std::wstring path = StartLog(folder);
    LogError("Tag", L"hello\n");
    EXPECT_NE(std::wstring::npos, ReadLogText(path).find(L"hello"));
}

TEST_F(LogTest, ThresholdComesFromLogLevel)
{
    struct Case {
        const char* name;
        int setting;
        const wchar_t* written;
    };
    // Settings of 0 and up are written as LogLevel. -1 stores the raw DWORD 0xFFFFFFFF, -2 stores
    // the text "5", and -3 leaves the value absent. From 0→F and 3→IWEF, level n writes the n+1
    // most severe of F,E,W,I,D,T, and every invalid case falls back to E and F.
    const Case kCases[] = {
        {"0 writes only FATAL", 0, L"F"},
        {"5 writes everything", 5, L"TDIWEF"},
        {"3 writes from INFO", 3, L"IWEF"},
        {"6 is out of range", 6, L"EF"},
        {"-1 is out of range", -1, L"EF"},
        {"a text is ignored", -2, L"EF"},
        {"absent", -3, L"EF"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Reset first so the previous case's value doesn't remain.
        SetLogLevel(-1);
        if (c.setting == -1)
            m_level.key().SetRaw(L"LogLevel", REG_DWORD, "\xFF\xFF\xFF\xFF", 4);
        if (c.setting >= 0)
            SetLogLevel(c.setting);
        if (c.setting == -2)
            m_level.key().SetRaw(L"LogLevel", REG_SZ, L"5", 4);
        const std::wstring path = StartLog(dir.path());
        LogTrace("Tag", L"<T>");
        LogDebug("Tag", L"<D>");
        LogInfo("Tag", L"<I>");
        LogWarning("Tag", L"<W>");
        LogError("Tag", L"<E>");
        // LogFatal is expected to throw LogFatalError, and the <F> check below shows whether it
        // wrote first.
        EXPECT_THROW(LogFatal("Tag", L"<F>"), LogFatalError);
        Log_Close();
        const std::wstring text = ReadLogText(path);
        std::wstring written;
        // Builds the letters whose markers appear, in the fixed order T to F, so they compare
        // directly with the expected string.
        for (const wchar_t* level = L"TDIWEF"; *level; ++level) {
            if (text.find(std::wstring(L"<") + *level + L">") != std::wstring::npos)
                written += *level;
        }
        EXPECT_EQ(c.written, written);
    }
}

TEST_F(LogTest, WritesFormattedLinesAsUtf16TextWithCrLf)
{
    SetLogLevel(5);
    const std::wstring path = StartLog(m_dir.path());
    LogInfo("qzdcom::Registry::GetBytes", L"value %ls is %d bytes\n", L"Name", 42);
    LogWarning("Tag", L"no line end");
    LogError("Tag", L"narrow %S\n", "text");
    Log_Close();

    const std::wstring text = ReadLogText(path);
    // The module name in a line is the executable's file name after the last backslash.
    const std::wstring module = qzdcom::ModulePath(nullptr).substr(qzdcom::ModulePath(nullptr).rfind(L'\\') + 1);
    const std::wstring stamp = L"\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} ";
    const std::wstring numbers = L"\\[\\d{4,}\\.\\d{4,}\\] \\[" + module + L"\\] ";
    // The first line is the INFO start banner, which level 5 lets through. INFO is padded with a
    // space to fill its brackets. Two numbers of at least four digits follow, then module and tag.
    // A trailing \n becomes CRLF, a message without one runs straight into the next line, and %S
    // formats narrow text.
    const std::wregex expected(
        stamp + L"\\[INFO \\] " + numbers + L"\\[Log_CreateAndInit\\] Dariri Dovuzor Desktop client version "
        L"9\\.8\\.7 build 6543210 started\r\n"
        + stamp + L"\\[INFO \\] " + numbers + L"\\[qzdcom::Registry::GetBytes\\] value Name is 42 bytes\r\n"
        + stamp + L"\\[WARNING\\] " + numbers + L"\\[Tag\\] no line end"
        + stamp + L"\\[ERROR\\] " + numbers + L"\\[Tag\\] narrow text\r\n");
    EXPECT_TRUE(std::regex_match(text, expected)) << testing::PrintToString(text);
}

// At the default threshold, the INFO banner and DEBUG lines are left out while ERROR is written.
TEST_F(LogTest, DefaultThresholdDropsBannerAndDebug)
{
    const std::wstring path = StartLog(m_dir.path());
    LogDebug("wWinMain", L"Cleaning up\n");
    LogError("Tag", L"an error\n");
    Log_Close();
    const std::wstring text = ReadLogText(path);
    EXPECT_EQ(std::wstring::npos, text.find(L"started"));
    EXPECT_EQ(std::wstring::npos, text.find(L"Cleaning up"));
    EXPECT_NE(std::wstring::npos, text.find(L"an error"));
}

TEST_F(LogTest, DebuggerOutputGetsFivePiecesWithoutDateOrLevel)
{
    ScopedHook<qzdcom::hooks::DebugOutputFn> output(qzdcom::hooks::DebugOutput(), CaptureDebugOutput);
    StartLog(m_dir.path());
    // Cleared after StartLog so pieces from the start-up don't count.
    CapturedDebugOutput().clear();
    LogError("Some::Function", L"text %d\n", 7);
    const std::wstring module = qzdcom::ModulePath(nullptr).substr(qzdcom::ModulePath(nullptr).rfind(L'\\') + 1);
    // The debugger gets five separate pieces with no date or level: module, ": [", tag, "] ", and
    // the formatted message.
    const std::vector<std::wstring> expected = {module, L": [", L"Some::Function", L"] ", L"text 7\n"};
    EXPECT_EQ(expected, CapturedDebugOutput());
}

// Loads commonprobe.dll by name; valid() is false if loading failed, and every test asserts it
// before looking up exports.
class ProbeModule {
public:
    ProbeModule() : m_module(LoadLibraryW(L"commonprobe.dll")) {}
    template <typename Fn>
    Fn Get(const char* name) const
    {
        return qzdcom::GetExport<Fn>(m_module.get(), name);
    }
    bool valid() const { return m_module.valid(); }

private:
    qzdcom::UniqueModule m_module;
};

TEST_F(LogTest, JoiningModuleWritesIntoThePublishedFile)
{
    ProbeModule probe;
    ASSERT_TRUE(probe.valid());
    const auto join = probe.Get<JoinLogAndWriteFn>("JoinLogAndWrite");
    const auto close = probe.Get<CloseLogFn>("CloseLog");
    ASSERT_TRUE(join && close);

    TempDir first;
    TempDir second;
    const std::wstring firstPath = StartLog(first.path());
    LogError("Tag", L"from the first program\n");
    // A later log of the same program takes over the path it published.
    const std::wstring secondPath = StartLog(second.path(), L"ctrl");
    join(L"joined line");
    close();
    LogError("Tag", L"after the module\n");
    Log_Close();

    const std::wstring firstText = ReadLogText(firstPath);
    const std::wstring secondText = ReadLogText(secondPath);
    EXPECT_EQ(std::wstring::npos, firstText.find(L"joined line"));
    // The joined line carries the DLL's own module name and the probe function as its tag, and it
    // must come before the main program's later line.
    EXPECT_NE(std::wstring::npos, secondText.find(L"[commonprobe.dll] [CommonProbe::JoinLogAndWrite] joined line\r\n"));
    EXPECT_LT(secondText.find(L"joined line"), secondText.find(L"after the module"));
}

TEST_F(LogTest, JoiningWithoutPublishedPathReachesOnlyTheDebugger)
{
    // Nothing holds the path object once the creating log is closed.
    StartLog(m_dir.path());
    Log_Close();
    ScopedHook<qzdcom::hooks::DebugOutputFn> output(qzdcom::hooks::DebugOutput(), CaptureDebugOutput);
    EXPECT_TRUE(Log_InitExisting(GetModuleHandleW(nullptr), L"P", L"modvaride", L"9.8.7", 1, false).IsSuccess());
    const auto before = ListFiles(m_dir.path());
    LogError("Tag", L"nowhere to write\n");
    EXPECT_EQ(before, ListFiles(m_dir.path()));
    ASSERT_FALSE(CapturedDebugOutput().empty());
    EXPECT_EQ(L"nowhere to write\n", CapturedDebugOutput().back());
}

TEST_F(LogTest, CloseIsSafeWithoutALog)
{
    // Closing twice, logging with no log, and even LogFatal must all pass without throwing.
    Log_Close();
    Log_Close();
    LogError("Tag", L"nothing happens\n");
    EXPECT_NO_THROW(LogFatal("Tag", L"nothing happens either\n"));
}

TEST_F(LogTest, PipeOutputBecomesOneDebugLine)
{
    // Level 5 is needed because the pipe library's lines arrive as DEBUG, tagged with its function
    // name.
    SetLogLevel(5);
    const std::wstring path = StartLog(m_dir.path());
    pipelib::PipeLogOutput("Connected client 3");
    Log_Close();
    const std::wstring text = ReadLogText(path);
    EXPECT_NE(std::wstring::npos, text.find(L"[DEBUG] "));
    EXPECT_NE(std::wstring::npos, text.find(L"[pipelib::PipeLogOutput] Connected client 3\r\n"));
}

// What one log line says after its date, level, ids, module and tag; lines
// that are not whole log lines are counted apart.
struct ParsedLog {
    // Counts per message text, so a doubled line shows up as a count above 1.
    std::map<std::wstring, int> messages;
    std::vector<std::wstring> broken;
};

// Splits on CRLF. A last piece without CRLF is still checked, and a text ending in CRLF moves
// start to exactly size, so no empty line is produced. Group 1 captures the message after the full
// prefix, and anything else is kept as broken.
ParsedLog ParseLog(const std::wstring& text)
{
    static const std::wregex kLine(
        L"\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} \\[[A-Z]+ *\\] \\[\\d{4,}\\.\\d{4,}\\] \\[[^\\]]+\\] "
        L"\\[[^\\]]+\\] (.*)");
    ParsedLog parsed;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(L"\r\n", start);
        if (end == std::wstring::npos)
            end = text.size();
        const std::wstring line = text.substr(start, end - start);
        std::wsmatch match;
        if (std::regex_match(line, match, kLine))
            ++parsed.messages[match[1].str()];
        else
            parsed.broken.push_back(line);
        start = end + 2;
    }
    return parsed;
}

// A folder makes the writer another program with a log of its own there.
// An empty handle, and a failure of the test saying why, when it could not be started.
qzdcom::UniqueHandle StartLogWriter(const std::wstring& prefix, int count, const std::wstring& folder = L"")
{
    // logwriter.exe is taken from the test executable's folder, with the prefix and line count as
    // arguments.
    std::wstring commandLine =
        L"\"" + qzdcom::ModuleFolder(nullptr) + L"\\logwriter.exe\" " + prefix + L" " + std::to_wstring(count);
    if (!folder.empty())
        commandLine += L" \"" + folder + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        const DWORD code = GetLastError();
        ADD_FAILURE() << qzdcom::testing::SetupFailure(L"CreateProcessW", commandLine, code);
        return qzdcom::UniqueHandle();
    }
    // Only the process handle is returned; the thread handle closes when this wrapper goes out of
    // scope.
    qzdcom::UniqueHandle thread(process.hThread);
    return qzdcom::UniqueHandle(process.hProcess);
}

// Other programs of the session (the control program, the launcher, the
// plug-in in every package process) start logs of their own: the modules
// that join later still write into the log published first.
TEST_F(LogTest, AnotherProgramsLogLeavesThePublishedPathAlone)
{
    ProbeModule probe;
    ASSERT_TRUE(probe.valid());
    const auto join = probe.Get<JoinLogAndWriteFn>("JoinLogAndWrite");
    const auto close = probe.Get<CloseLogFn>("CloseLog");
    ASSERT_TRUE(join && close);
    const std::wstring path = StartLog(m_dir.path());
    TempDir other;
    const UniqueHandle child = StartLogWriter(L"other", 3, other.path());
    ASSERT_TRUE(child.valid());
    // The child must finish before the join, so its log is fully started and closed by then.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(child.get(), 60000));
    join(L"joined after the other program");
    close();
    Log_Close();
    EXPECT_NE(std::wstring::npos, ReadLogText(path).find(L"joined after the other program"));
    EXPECT_EQ(1u, ListFiles(other.path()).size()) << "the other program kept its own log";
}

TEST_F(LogTest, ModulesThreadsAndProcessesAppendEveryLineWhole)
{
    ProbeModule probe;
    ASSERT_TRUE(probe.valid());
    const auto join = probe.Get<JoinLogAndWriteFn>("JoinLogAndWrite");
    const auto writeLines = probe.Get<WriteLogLinesFn>("WriteLogLines");
    const auto close = probe.Get<CloseLogFn>("CloseLog");
    ASSERT_TRUE(join && writeLines && close);
    const std::wstring path = StartLog(m_dir.path());
    join(L"probe joined");

    constexpr int kThreads = 3;
    constexpr int kLines = 300;
    // Manual-reset, so one SetEvent releases every waiting thread; the child processes are not
    // gated and start writing at once.
    const UniqueHandle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // The 10-second timeout keeps a missed signal from hanging the thread forever.
            WaitForSingleObject(go.get(), 10000);
            for (int i = 0; i < kLines; ++i)
                LogError("LogTest", L"exe-%d %d\n", t, i);
        });
        threads.emplace_back([&, t] {
            WaitForSingleObject(go.get(), 10000);
            writeLines((L"dll-" + std::to_wstring(t)).c_str(), kLines);
        });
    }
    std::vector<UniqueHandle> processes;
    for (int p = 0; p < 2; ++p) {
        processes.push_back(StartLogWriter(L"process-" + std::to_wstring(p), kLines));
        EXPECT_TRUE(processes.back().valid());
    }
    SetEvent(go.get());
    for (auto& thread : threads)
        thread.join();
    for (const auto& process : processes)
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.get(), 60000));
    close();
    Log_Close();

    const ParsedLog parsed = ParseLog(ReadLogText(path));
    // gtest evaluates the streamed message only on failure, so front() is read only when broken
    // lines exist.
    EXPECT_TRUE(parsed.broken.empty()) << parsed.broken.size() << " broken lines, the first: "
                                       << testing::PrintToString(parsed.broken.front());
    std::vector<std::wstring> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.push_back(L"exe-" + std::to_wstring(t));
        writers.push_back(L"dll-" + std::to_wstring(t));
    }
    writers.push_back(L"process-0");
    writers.push_back(L"process-1");
    // Counts each writer-index pair that is missing or appears more than once, out of 8 × 300 =
    // 2400.
    int wrong = 0;
    for (const auto& writer : writers) {
        for (int i = 0; i < kLines; ++i) {
            const auto found = parsed.messages.find(writer + L" " + std::to_wstring(i));
            if (found == parsed.messages.end() || found->second != 1)
                ++wrong;
        }
    }
    EXPECT_EQ(0, wrong) << "lines missing or doubled, of " << writers.size() * kLines;
    EXPECT_EQ(1u, parsed.messages.count(L"probe joined"));
}

// Holds the thread named in PausedThread in its next log call until released.
struct WritePause {
    // Zero means no thread is to be paused.
    std::atomic<DWORD> thread{0};
    UniqueHandle paused{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    UniqueHandle resume{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

WritePause& PausedWrite()
{
    static WritePause pause;
    return pause;
}

void WINAPI PausingLocalTime(SYSTEMTIME* time)
{
    // The chosen thread clears the id first, so its later calls pass straight through. It then
    // signals paused, waits up to 10 seconds for resume and reads the real time.
    WritePause& pause = PausedWrite();
    if (pause.thread.load() == GetCurrentThreadId()) {
        pause.thread = 0;
        SetEvent(pause.paused.get());
        WaitForSingleObject(pause.resume.get(), 10000);
    }
    GetLocalTime(time);
}

TEST_F(LogTest, WriteUnderWayFinishesIntoItsFileWhenTheLogIsClosedAndStartedAgain)
{
    TempDir first;
    TempDir second;
    const std::wstring firstPath = StartLog(first.path());
    ScopedHook<qzdcom::hooks::LocalTimeFn> time(qzdcom::hooks::LocalTime(), PausingLocalTime);
    // The events live in a static, so they are reset in case an earlier run left them signalled.
    ResetEvent(PausedWrite().paused.get());
    ResetEvent(PausedWrite().resume.get());
    // The writer blocks inside its LogError at the time lookup. Meanwhile the log is closed and
    // restarted in a second folder, and once resumed the pending line must land in the first file.
    std::thread writer([] {
        PausedWrite().thread = GetCurrentThreadId();
        LogError("Tag", L"written while the log closed\n");
    });
    const bool paused = WaitForSingleObject(PausedWrite().paused.get(), 10000) == WAIT_OBJECT_0;
    Log_Close();
    const std::wstring secondPath = StartLog(second.path());
    LogError("Tag", L"after the restart\n");
    SetEvent(PausedWrite().resume.get());
    writer.join();
    Log_Close();
    // Asserted only after the thread is joined and the log closed, so a failed pause leaves
    // nothing running.
    ASSERT_TRUE(paused);

    EXPECT_NE(std::wstring::npos, ReadLogText(firstPath).find(L"] written while the log closed\r\n"));
    const std::wstring secondText = ReadLogText(secondPath);
    EXPECT_EQ(std::wstring::npos, secondText.find(L"written while the log closed"));
    EXPECT_NE(std::wstring::npos, secondText.find(L"] after the restart\r\n"));
}

TEST_F(LogTest, WritersRunWhileTheLogClosesAndStartsAgain)
{
    constexpr int kThreads = 4;
    constexpr int kRestarts = 8;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Writers loop through all eight restarts. Lines written while no log is open need not
        // appear anywhere, so only the restart markers must appear exactly once.
        threads.emplace_back([&, t] {
            for (int i = 0; !stop.load(); ++i)
                LogError("LogTest", L"writer-%d %d\n", t, i);
        });
    }
    std::vector<std::wstring> paths;
    for (int r = 0; r < kRestarts; ++r) {
        Log_Close();
        paths.push_back(StartLog(m_dir / (L"run" + std::to_wstring(r))));
        LogError("LogTest", L"restart %d\n", r);
    }
    stop = true;
    for (auto& thread : threads)
        thread.join();
    Log_Close();

    std::map<std::wstring, int> messages;
    for (const auto& path : paths) {
        const ParsedLog parsed = ParseLog(ReadLogText(path));
        EXPECT_TRUE(parsed.broken.empty()) << testing::PrintToString(path);
        // Counts are merged across all run folders, so a line written into two files counts as
        // doubled.
        for (const auto& [message, count] : parsed.messages)
            messages[message] += count;
    }
    for (int r = 0; r < kRestarts; ++r)
        EXPECT_EQ(1, messages[L"restart " + std::to_wstring(r)]);
    int doubled = 0;
    for (const auto& [message, count] : messages)
        doubled += count > 1 ? 1 : 0;
    EXPECT_EQ(0, doubled);
    // More distinct messages than restart markers shows that at least one writer line reached a
    // file.
    EXPECT_GT(messages.size(), static_cast<size_t>(kRestarts));
}

} // namespace
