#include "common/Log.h"

#include "common/Hooks.h"
#include "common/Module.h"
#include "common/UniqueResource.h"
#include "common/testing/TempDir.h"
#include "common/tests/fakes/CommonProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <vector>

namespace {

using qzdcom::ScopedHook;
using qzdcom::UniqueHandle;
using qzdcom::UniqueRegKey;
using qzdcom::testing::TempDir;

constexpr wchar_t kProductKey[] = L"SOFTWARE\\Dariri, Inc.\\Dovuzor Desktop";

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

std::string ReadBytes(const std::wstring& path)
{
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, 0, nullptr));
    std::string bytes;
    if (!file.valid())
        return bytes;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0)
        bytes.append(buffer, read);
    return bytes;
}

// The file's text after its byte-order mark; fails the test without one.
std::wstring ReadLogText(const std::wstring& path)
{
    const std::string bytes = ReadBytes(path);
    if (bytes.size() < 2 || bytes.compare(0, 2, "\xFF\xFE") != 0) {
        ADD_FAILURE() << "no UTF-16LE byte-order mark";
        return L"";
    }
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
}

void CreateEmptyFile(const std::wstring& path)
{
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(file.valid());
}

void WINAPI FixedTime(SYSTEMTIME* time)
{
    *time = SYSTEMTIME{2026, 12, 1, 14, 9, 5, 7, 0};
}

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
    void SetUp() override
    {
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                     nullptr, m_key.receive(), nullptr));
        RegDeleteValueW(m_key.get(), L"LogLevel");
        CapturedDebugOutput().clear();
    }

    void TearDown() override
    {
        Log_Close();
        RegDeleteValueW(m_key.get(), L"LogLevel");
    }

    void SetLogLevel(DWORD value)
    {
        RegSetValueExW(m_key.get(), L"LogLevel", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    }

    std::wstring StartLog(const std::wstring& folder, const wchar_t* component = L"client")
    {
        EXPECT_TRUE(Log_CreateAndInit(folder, L"Dariri Dovuzor Desktop", component, L"3.2.0", 7952055, false)
                        .IsSuccess());
        const std::vector<std::wstring> files = ListFiles(folder);
        return files.empty() ? L"" : folder + L"\\" + files.back();
    }

    TempDir m_dir;
    UniqueRegKey m_key;
};

TEST_F(LogTest, KeepsTheNineNewestOlderFilesOfItsComponent)
{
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
    const std::vector<std::wstring> expected = {L"client-2026-12-14-09-05-07-#1.log",
        L"client-2026-12-14-09-05-07-#2.log", L"client-2026-12-14-09-05-07.log"};
    EXPECT_EQ(expected, ListFiles(m_dir.path()));
}

TEST_F(LogTest, FolderThatIsAFileStartsNoLog)
{
    CreateEmptyFile(m_dir / L"occupied");
    const Status status = Log_CreateAndInit(m_dir / L"occupied", L"P", L"client", L"3.2.0", 1, false);
    EXPECT_EQ(SC_PATH_IS_NOT_A_DIRECTORY, status.code);
    LogError("Tag", L"dropped\n");
    EXPECT_TRUE(CapturedDebugOutput().empty());
}

TEST_F(LogTest, CreatesMissingParentFolders)
{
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
        RegDeleteValueW(m_key.get(), L"LogLevel");
        if (c.setting >= -1)
            SetLogLevel(static_cast<DWORD>(c.setting));
        if (c.setting == -2)
            RegSetValueExW(m_key.get(), L"LogLevel", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"5"), 4);
        const std::wstring path = StartLog(dir.path());
        LogTrace("Tag", L"<T>");
        LogDebug("Tag", L"<D>");
        LogInfo("Tag", L"<I>");
        LogWarning("Tag", L"<W>");
        LogError("Tag", L"<E>");
        EXPECT_THROW(LogFatal("Tag", L"<F>"), LogFatalError);
        Log_Close();
        const std::wstring text = ReadLogText(path);
        std::wstring written;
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
    const std::wstring module = qzdcom::ModulePath(nullptr).substr(qzdcom::ModulePath(nullptr).rfind(L'\\') + 1);
    const std::wstring stamp = L"\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} ";
    const std::wstring numbers = L"\\[\\d{4,}\\.\\d{4,}\\] \\[" + module + L"\\] ";
    const std::wregex expected(
        stamp + L"\\[INFO \\] " + numbers + L"\\[Log_CreateAndInit\\] Dariri Dovuzor Desktop client version "
        L"3\\.2\\.0 build 7952055 started\r\n"
        + stamp + L"\\[INFO \\] " + numbers + L"\\[qzdcom::Registry::GetBytes\\] value Name is 42 bytes\r\n"
        + stamp + L"\\[WARNING\\] " + numbers + L"\\[Tag\\] no line end"
        + stamp + L"\\[ERROR\\] " + numbers + L"\\[Tag\\] narrow text\r\n");
    EXPECT_TRUE(std::regex_match(text, expected)) << testing::PrintToString(text);
}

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
    CapturedDebugOutput().clear();
    LogError("Some::Function", L"text %d\n", 7);
    const std::wstring module = qzdcom::ModulePath(nullptr).substr(qzdcom::ModulePath(nullptr).rfind(L'\\') + 1);
    const std::vector<std::wstring> expected = {module, L": [", L"Some::Function", L"] ", L"text 7\n"};
    EXPECT_EQ(expected, CapturedDebugOutput());
}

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
    // A second program starting its log in the session takes over the published path.
    const std::wstring secondPath = StartLog(second.path(), L"ctrl");
    join(L"joined line");
    close();
    LogError("Tag", L"after the module\n");
    Log_Close();

    const std::wstring firstText = ReadLogText(firstPath);
    const std::wstring secondText = ReadLogText(secondPath);
    EXPECT_EQ(std::wstring::npos, firstText.find(L"joined line"));
    EXPECT_NE(std::wstring::npos, secondText.find(L"[commonprobe.dll] [CommonProbe::JoinLogAndWrite] joined line\r\n"));
    EXPECT_LT(secondText.find(L"joined line"), secondText.find(L"after the module"));
}

TEST_F(LogTest, JoiningWithoutPublishedPathReachesOnlyTheDebugger)
{
    // Nothing holds the path object once the creating log is closed.
    StartLog(m_dir.path());
    Log_Close();
    ScopedHook<qzdcom::hooks::DebugOutputFn> output(qzdcom::hooks::DebugOutput(), CaptureDebugOutput);
    EXPECT_TRUE(Log_InitExisting(GetModuleHandleW(nullptr), L"P", L"modvaride", L"3.2.0", 1, false).IsSuccess());
    const auto before = ListFiles(m_dir.path());
    LogError("Tag", L"nowhere to write\n");
    EXPECT_EQ(before, ListFiles(m_dir.path()));
    ASSERT_FALSE(CapturedDebugOutput().empty());
    EXPECT_EQ(L"nowhere to write\n", CapturedDebugOutput().back());
}

TEST_F(LogTest, CloseIsSafeWithoutALog)
{
    Log_Close();
    Log_Close();
    LogError("Tag", L"nothing happens\n");
    EXPECT_NO_THROW(LogFatal("Tag", L"nothing happens either\n"));
}

TEST_F(LogTest, PipeOutputBecomesOneDebugLine)
{
    SetLogLevel(5);
    const std::wstring path = StartLog(m_dir.path());
    pipelib::PipeLogOutput("Connected client 3");
    Log_Close();
    const std::wstring text = ReadLogText(path);
    EXPECT_NE(std::wstring::npos, text.find(L"[DEBUG] "));
    EXPECT_NE(std::wstring::npos, text.find(L"[pipelib::PipeLogOutput] Connected client 3\r\n"));
}

} // namespace
