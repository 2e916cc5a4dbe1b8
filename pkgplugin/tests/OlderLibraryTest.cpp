// The older helper library alone: this program links nothing of the current
// common library, as the older plug-in does not.
#include "pkgplugin/Log.h"
#include "pkgplugin/ObjLeak.h"
#include "pkgplugin/Path.h"
#include "pkgplugin/Registry.h"
#include "pkgplugin/Status.h"
#include "pkgplugin/StringUtil.h"
#include "pkgplugin/Util.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <locale.h>
#include <shellapi.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace hlvqyxcom;

// A fresh folder under the temporary folder, removed with its content afterwards.
class Folder {
public:
    Folder()
    {
        // GetTempPathW's result ends in a backslash, so the name is appended directly. Process id
        // plus tick count keeps the folders of parallel runs and of successive cases apart.
        wchar_t base[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, base);
        m_path = std::wstring(base) + L"older-lib-" + std::to_wstring(GetCurrentProcessId()) + L"-"
            + std::to_wstring(GetTickCount64());
        CreateDirectoryW(m_path.c_str(), nullptr);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    // With true the content goes too; with false a non-empty folder gives SC_DIRECTORY_NOT_EMPTY,
    // as OlderPath checks.
    ~Folder() { Path::DeleteDirectory(m_path, true); }
    const std::wstring& path() const { return m_path; }
    std::wstring operator/(const std::wstring& name) const { return m_path + L"\\" + name; }

private:
    std::wstring m_path;
};

void Touch(const std::wstring& path)
{
    // The temporary stream is flushed and closed at the end of the statement, so the one-byte file
    // exists before the next step.
    std::ofstream(path.c_str()) << "x";
}

std::string ReadAll(const std::wstring& path)
{
    // Binary mode keeps the CR LF the log wrote, which the locale test looks for.
    std::ifstream file(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The predecessor's "LogLevel", set for a test and put back afterwards.
class ScopedLogLevel {
public:
    // Remembers whether a value existed, so the destructor either restores it or deletes the one
    // the test wrote.
    ScopedLogLevel() { m_had = m_key.GetDword(L"LogLevel", &m_old).IsSuccess(); }
    ScopedLogLevel(const ScopedLogLevel&) = delete;
    ScopedLogLevel& operator=(const ScopedLogLevel&) = delete;
    ~ScopedLogLevel()
    {
        if (m_had)
            m_key.SetDword(L"LogLevel", m_old);
        else
            RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"LogLevel");
    }
    void Set(int level) const
    {
        // A negative level deletes the value, which gives the case where no LogLevel is set.
        if (level < 0)
            RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"LogLevel");
        else
            m_key.SetDword(L"LogLevel", static_cast<DWORD>(level));
    }

private:
    static constexpr wchar_t kKey[] = L"SOFTWARE\\Dariri, Inc.\\Razozev Varide";
    Registry m_key{HKEY_CURRENT_USER, kKey};
    DWORD m_old = 0;
    bool m_had = false;
};

// One log started in its own folder; the text once it is closed.
std::string LogOnce(const Folder& folder, const std::function<void()>& write)
{
    EXPECT_TRUE(Log_Init(folder.path(), L"Probe").IsSuccess());
    write();
    Log_Close();
    std::vector<std::wstring> names;
    // Names are asked for sorted, and log names carry a year-first timestamp, so the last one is
    // the file this start created. The text is empty when no file was found.
    Path::ListDirectory(folder.path(), L"Probe*.log", true, &names);
    return names.empty() ? std::string() : ReadAll(folder / names.back());
}

TEST(OlderLog, StartKeepsTheNineNewestOlderFiles)
{
    Folder folder;
    // Twelve Probe files, days 10 to 21. Start prunes the three oldest, leaving nine plus its own
    // new file, ten in all; the Other file lies outside the prefix and stays.
    for (int i = 10; i < 22; ++i)
        Touch(folder / (L"Probe-2020-01-" + std::to_wstring(i) + L"-00-00-00.log"));
    Touch(folder / L"Other-2020-01-01-00-00-00.log");
    ASSERT_TRUE(Log_Init(folder.path(), L"Probe").IsSuccess());
    Log_Close();
    std::vector<std::wstring> names;
    ASSERT_TRUE(Path::ListDirectory(folder.path(), L"Probe*.log", true, &names).IsSuccess());
    ASSERT_EQ(10u, names.size());
    EXPECT_EQ(L"Probe-2020-01-13-00-00-00.log", names[0]) << "the three oldest are gone";
    EXPECT_TRUE(Path::Exists(folder / L"Other-2020-01-01-00-00-00.log"));
}

TEST(OlderLog, LogLevelSetsTheThreshold)
{
    struct Case {
        int setting;
        const char* kept;
        const char* dropped;
    };
    // The threshold falls between kept and dropped: 0 keeps fatal and drops error, 3 keeps info, 4
    // keeps debug, 5 keeps trace. Setting 7 is out of range and -1 has no value; both keep info
    // and drop debug, like 3.
    const Case cases[] = {
        {0, "fatal line", "error line"},
        {5, "trace line", nullptr},
        {7, "info line", "debug line"},
        {-1, "info line", "debug line"},
        {4, "debug line", "trace line"},
        {3, "info line", "debug line"},
    };
    ScopedLogLevel level;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        level.Set(c.setting);
        // Each case gets its own folder, so it reads only the log it produced.
        Folder folder;
        const std::string text = LogOnce(folder, [] {
            LogTrace("t", "trace line\n");
            LogDebug("t", "debug line\n");
            LogInfo("t", "info line\n");
            LogError("t", "error line\n");
            // LogFatal writes its line and then throws, so its text is found even at setting 0.
            EXPECT_THROW(LogFatal("t", "fatal line\n"), LogFatalError);
        });
        EXPECT_NE(std::string::npos, text.find(c.kept)) << text;
        if (c.dropped) {
            EXPECT_EQ(std::string::npos, text.find(c.dropped)) << text;
        }
    }
}

TEST(OlderLog, LinesAreWholeAndTheHostsLocaleIsLeftAlone)
{
    ScopedLogLevel level;
    level.Set(5);
    // The host program runs in a locale of its own, with a decimal comma.
    const std::string before = setlocale(LC_ALL, "German");
    ASSERT_FALSE(before.empty());
    Folder folder;
    const std::string longText(3000, 'L');
    const std::string text = LogOnce(folder, [&] {
        LogInfo("tag", "%s|%.1f|%ls\n", longText.c_str(), 1.5, L"caf\u00e9");
        // A character the log's code page cannot hold must not grow the buffer for ever.
        LogInfo("tag", "path %ls\n", L"C:\\\u4e2d\u6587\\app.exe");
        LogInfo("tag", "after\n");
    });
    EXPECT_EQ(before, setlocale(LC_ALL, nullptr));
    EXPECT_NE(std::string::npos, text.find("[INFO] [") ) << text.substr(0, 200);
    // The file is written in text mode: lines end in CR LF.
    EXPECT_NE(std::string::npos, text.find("[tag] " + longText + "|1.5|caf\xE9\r\n"));
    // The unencodable argument leaves a marker plus the raw pattern instead of formatted text, and
    // the next line is written normally.
    EXPECT_NE(std::string::npos, text.find("(text not representable in the log) path %ls"));
    EXPECT_NE(std::string::npos, text.find("[tag] after\r\n"));
    // Puts the process back in the C locale so later tests do not inherit the decimal comma.
    setlocale(LC_ALL, "C");
}

TEST(OlderLog, FormatTellsAnEncodingFailureFromAShortBuffer)
{
    // Log_Format takes a va_list, so this wrapper builds one from its own arguments.
    auto format = [](std::string* text, const char* pattern, ...) {
        va_list args;
        va_start(args, pattern);
        const bool done = Log_Format(text, pattern, args);
        va_end(args);
        return done;
    };
    std::string text;
    EXPECT_TRUE(format(&text, "%s", std::string(1000, 'x').c_str()));
    EXPECT_EQ(1000u, text.size());
    // A 1000-character result succeeds, so a short buffer is grown. A character with no encoding
    // gives false, which the caller can tell apart from a size problem.
    EXPECT_FALSE(format(&text, "%ls", L"\u4e2d"));
}

TEST(OlderPath, JoinPutsOneBackslashAtTheSeam)
{
    struct Case {
        const wchar_t* first;
        const wchar_t* second;
        const wchar_t* joined;
    };
    // Duplicate separators at the seam collapse and forward slashes become backslashes. An empty
    // first part gives the second alone, and an empty second part adds no trailing backslash.
    const Case cases[] = {
        {L"C:\\a\\", L"\\b", L"C:\\a\\b"},
        {L"C:\\a", L"b", L"C:\\a\\b"},
        {L"C:/a/", L"b/c", L"C:\\a\\b\\c"},
        {L"", L"b/c", L"b\\c"},
        {L"C:\\a", L"", L"C:\\a"},
        {L"C:\\a\\", L"b", L"C:\\a\\b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.joined, Path::Join(c.first, c.second)) << c.first << L" + " << c.second;
    EXPECT_EQ(L"a\\b\\c", Path::Join(L"a", L"b", L"c"));
}

TEST(OlderPath, ListingLeavesFoldersOutAndNoMatchIsSuccess)
{
    Folder folder;
    Touch(folder / L"b.log");
    Touch(folder / L"a.log");
    CreateDirectoryW((folder / L"c.log").c_str(), nullptr);
    // The list is preset with a stale entry to show that it is replaced, not appended. The folder
    // named c.log is left out, and the names come back sorted.
    std::vector<std::wstring> names = {L"stale"};
    ASSERT_TRUE(Path::ListDirectory(folder.path(), L"*.log", true, &names).IsSuccess());
    EXPECT_EQ((std::vector<std::wstring>{L"a.log", L"b.log"}), names);
    ASSERT_TRUE(Path::ListDirectory(folder.path(), L"*.none", true, &names).IsSuccess());
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(SC_DIRECTORY_NOT_EMPTY, Path::DeleteDirectory(folder.path(), false).code);
    // Paths are compared after resolving .. and ignoring case, even through a folder x that does
    // not exist.
    EXPECT_TRUE(Path::SameFile(folder / L"a.log", folder / L"x\\..\\A.LOG"));
}

TEST(OlderStatus, OnlyCodeOneIsSuccess)
{
    EXPECT_FALSE(Status(SC_FIRST).IsSuccess());
    EXPECT_TRUE(Status::Success().IsSuccess());
    EXPECT_EQ(SC_ERROR, Status::Error().code);
    const Status failed(SC_PIPE_NAME_ERROR, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), failed.osError);
    // ToString starts with the code's name followed by the detail in parentheses; success has an
    // empty detail.
    EXPECT_EQ(0u, failed.ToString().find(L"SC_PIPE_NAME_ERROR ("));
    EXPECT_EQ(L"SC_SUCCESS ()", Status::Success().ToString());
}

TEST(OlderUtil, ProcessesAreWaitedForAsAsked)
{
    // A quick command still counts as running with waits of 0 and 10 but completes with 100 and
    // 100. Exit code 3 becomes SC_PROCESS_EXITED_WITH_ERROR, with the program and the code in
    // detail.
    EXPECT_EQ(SC_PROCESS_STILL_RUNNING, Util::RunAndWait(L"cmd.exe /c exit 0", 0, 10).code);
    EXPECT_TRUE(Util::RunAndWait(L"cmd.exe /c exit 0", 100, 100).IsSuccess());
    const Status failed = Util::RunAndWait(L"cmd.exe /c exit 3", 100, 100);
    EXPECT_EQ(SC_PROCESS_EXITED_WITH_ERROR, failed.code);
    EXPECT_EQ(L"cmd.exe failed, exit code = 3\n", failed.detail);
}

TEST(OlderStrings, ReplaceLowerAndConvert)
{
    // Inserted text is not searched again, so aXa gives aaXaa rather than an endless loop. An
    // empty pattern leaves the input as it is.
    EXPECT_EQ(L"aaXaa", StringUtil::ReplaceAll(L"aXa", L"a", L"aa"));
    EXPECT_EQ(L"abc", StringUtil::ReplaceAll(L"abc", L"", L"z"));
    // Only A to Z, whatever the locale: the tray client names its pipe the same way.
    EXPECT_EQ(L"roz-qyx-host-\u00c9ve", StringUtil::ToLower(L"ROZ-qyx-HOST-\u00c9ve"));
    EXPECT_EQ("caf\xC3\xA9", StringUtil::WideToUtf8(L"caf\u00e9"));
    // A lone lead byte of a two-byte UTF-8 sequence yields an empty string, not partial text.
    EXPECT_EQ(L"", StringUtil::Utf8ToWide("\xC3"));
    // The literal ends in an explicit and an implicit terminator, the double null that ends the
    // list.
    EXPECT_EQ((std::vector<std::wstring>{L"a", L"bc"}), StringUtil::SplitMultiString(L"a\0bc\0"));
    // hi is 16 bits; the groups 011010, 000110 and 100100 give a, G and k, and one = pads the
    // missing byte.
    EXPECT_EQ("aGk=", Util::Base64Encode("hi"));
}

TEST(OlderObjLeak, CountsRegistryObjects)
{
    {
        const Registry key(HKEY_CURRENT_USER, L"SOFTWARE");
        // While key is alive a Registry object is still counted, so the report says FAIL; after
        // the scope the counts balance.
        EXPECT_NE(std::string::npos, ObjLeak::Report(false).find("objleak: FAIL:"));
    }
    const std::string report = ObjLeak::Report(true);
    EXPECT_NE(std::string::npos, report.find("objleak: no leaks.\n"));
    EXPECT_NE(std::string::npos, report.find("\tRegistry created="));
}

} // namespace
