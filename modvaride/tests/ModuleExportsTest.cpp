// The module as the tray client uses it: loaded with LoadLibraryW, its
// exports bound by name, packages installed, verified and uninstalled from a
// local folder standing in for the share, from the reference server, and with
// a stand-in registration tool that records how it was started.
#include "common/Crypto.h"
#include "common/Hooks.h"
#include "common/IniFile.h"
#include "common/base/ProductVersion.h"
#include "common/testing/FileIdentity.h"
#include "common/testing/FileLinkSupport.h"
#include "common/testing/ReferenceServer.h"
#include "common/testing/StatusText.h"
#include "common/testing/TrustedTestCa.h"
#include "modvaride/AbstractModule.h"
#include "modvaride/VaridePackage.h"
#include "modvaride/VarideModule.h"
#include "modvaride/tests/ModuleTestSupport.h"

#include <gmock/gmock.h>

#include <atomic>
#include <functional>
#include <iterator>
#include <thread>

namespace {

using namespace hlvmodvaride::testing;
using qzdcom::testing::ReferenceServer;
using ::testing::HasSubstr;

// Installed items read back from the database carry this fixed launch URL, not the one in the
// package record.
constexpr wchar_t kNotKept[] = L"razozev://NOT.KEPT.IN.INI.FILE";
// Arguments the fake tool logs for a registration; the quoted program path follows them.
constexpr wchar_t kRegister[] = L"/quiet /noarp /nodesktoprefresh /reregister ";
constexpr wchar_t kUnregister[] = L"/quiet /noarp /nodesktoprefresh /unregister ";

// An empty value deletes the variable, since a null value is passed, rather than setting it to an
// empty string.
void SetVariable(const wchar_t* name, const std::wstring& value)
{
    SetEnvironmentVariableW(name, value.empty() ? nullptr : value.c_str());
}

// Files and folders in a folder.
std::vector<std::wstring> Entries(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    // The "*" pattern lists every entry. A missing folder gives an invalid handle and so an empty
    // list. "." and ".." are skipped, and the order is whatever the file system returns.
    qzdcom::UniqueFind search(FindFirstFileW((folder + L"\\*").c_str(), &found));
    if (!search.valid())
        return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(search.get(), &found));
    return names;
}

std::string Base64(const std::string& bytes)
{
    return qzdcom::Crypto::Base64Encode(bytes);
}

// Two hex digits per byte, high nibble first; for example 'O' (0x4F) gives "4F" in upper case or
// "4f" in lower case.
std::string Hex(const std::string& text, bool upper)
{
    static const char kLower[] = "0123456789abcdef";
    static const char kUpper[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : text) {
        hex += (upper ? kUpper : kLower)[c >> 4];
        hex += (upper ? kUpper : kLower)[c & 15];
    }
    return hex;
}

// "<pid>-<tid>" of a thread whose process has ended, as a kill leaves it in
// the names of its copies.
std::wstring EndedThreadTag()
{
    // Starts cmd.exe, which exits at once, waits up to 30 seconds for it, and formats its process
    // and thread ids in hex as "pid-tid". Because the process has ended, no live thread carries
    // this tag. If the process cannot be started, the failure is recorded and a fixed tag is
    // returned.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    std::wstring command = L"cmd.exe /c exit 0";
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
            &started)) {
        ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
        return L"ffffff0-1";
    }
    qzdcom::UniqueHandle process(started.hProcess);
    qzdcom::UniqueHandle thread(started.hThread);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.get(), 30000));
    return StringUtil::Format(L"%lx-%lx", static_cast<unsigned long>(started.dwProcessId),
        static_cast<unsigned long>(started.dwThreadId));
}

void SetReadOnly(const std::wstring& path, bool readOnly)
{
    // FILE_ATTRIBUTE_NORMAL replaces every other attribute, not just the read-only one.
    SetFileAttributesW(path.c_str(), readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL);
}

bool IsReadOnly(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

// A link at `link` to the folder `target`, made as the host allows (a
// symbolic link under Wine).
bool MakeLink(const std::wstring& link, const std::wstring& target)
{
    return filelinktest::MakeDirectoryLink(StringUtil::WideToUtf8(link), StringUtil::WideToUtf8(target));
}

void RemoveLink(const std::wstring& link)
{
    filelinktest::RemoveDirectoryLink(StringUtil::WideToUtf8(link));
}

bool IsLink(const std::wstring& path)
{
    // True for a link made by MakeLink, which carries the reparse-point attribute.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Fixture around the module as loaded from its library. The temp folder holds the share, the cache
// and the db folder. The product settings point the module at them, and the fake registration tool
// logs each run to tool.log.
class ModuleExports : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_share = m_dir / L"share";
        m_cache = m_dir / L"cache";
        // The staging folder lives inside the cache, under a name in brackets.
        m_staging = m_cache + L"\\[staging]";
        m_toolLog = m_dir / L"tool.log";
        CreateDirectoryW(m_share.c_str(), nullptr);
        m_settings.SetLogLevel(5);
        // Set before the module starts: cache, database and install folders, a 60-second tool
        // limit, a cache that is not shared, and no automatic fallback to HTTP download.
        m_settings.SetString(qzdcom::CONFIG_PACKAGE_CACHE_DIR, m_cache, L"PackageCacheDir", true);
        m_settings.SetString(qzdcom::CONFIG_INSTALL_DB_DIR, m_dir / L"db", L"InstallDbDir", false);
        m_settings.SetString(qzdcom::CONFIG_INSTALL_DIR, ToolFolder(), L"InstallDir", true);
        m_settings.SetDword(qzdcom::CONFIG_DERORARUZ_TIMEOUT, 60000, L"DeroraruzTimeout", true);
        m_settings.SetDword(qzdcom::CONFIG_SHARED_CACHE, 0, L"SharedCache", true);
        m_settings.SetDword(qzdcom::CONFIG_AUTO_TRY_HTTP_DOWNLOAD, 0, L"AutoTryHttpDownload", true);
        // The fake tool reads these variables: where to log, the exit code to return, the file to
        // fail on, an event to hold on and an event to signal. All but the log are cleared, so
        // nothing carries over from another test.
        SetVariable(L"FAKE_DERORARUZ_LOG", m_toolLog);
        SetVariable(L"FAKE_DERORARUZ_EXIT", L"");
        SetVariable(L"FAKE_DERORARUZ_FAIL_ON", L"");
        SetVariable(L"FAKE_DERORARUZ_HOLD", L"");
        SetVariable(L"FAKE_DERORARUZ_SIGNAL", L"");
        m_tool = qzdcom::testing::ReadFileBytes(ToolPath());
        ASSERT_FALSE(m_tool.empty()) << "the stand-in registration tool is missing";
    }

    void TearDown() override
    {
        // The module library is unloaded before the log capture is dropped.
        m_module.reset();
        m_log.reset();
        SetVariable(L"FAKE_DERORARUZ_LOG", L"");
    }

    // Settings first: the module reads them when it starts.
    ModuleLibrary& Module()
    {
        // Both are created on first use. Resetting m_module and calling Module() again starts the
        // module afresh with the settings as they are now.
        if (!m_log)
            m_log = std::make_unique<LogFile>();
        if (!m_module)
            m_module = std::make_unique<ModuleLibrary>();
        return *m_module;
    }

    void UseServer(ReferenceServer& server, const std::string& url)
    {
        // Server URL and session token used by mode 2 downloads and by the HTTP fallback.
        m_settings.SetString(qzdcom::CONFIG_SERVER_URL, StringUtil::Utf8ToWide(url), L"ServerUrl", false);
        m_settings.SetSessionToken(StringUtil::Utf8ToWide(server.Default("session_token")));
    }

    // A package on the share: an entry point App.exe, a data file and a text.
    std::unique_ptr<PackageRecord> SharePackage(const std::string& id, const std::string& name = "Office")
    {
        // The key is "1.0.<id>" and the guid is built from the id. App.exe is a copy of the fake
        // tool, so it can be registered. data.dat is 100,000 'd' bytes followed by the id, so each
        // package's copy differs.
        auto record = std::make_unique<PackageRecord>(id, name, "1.0." + id, "{guid-" + id + "}");
        const std::wstring folder = m_share + L"\\" + StringUtil::Utf8ToWide(id);
        CreateDirectoryW(folder.c_str(), nullptr);
        WriteBytes(folder + L"\\App.exe", m_tool);
        WriteBytes(folder + L"\\data.dat", std::string(100000, 'd') + id);
        WriteBytes(folder + L"\\readme.txt", "read me " + id);
        // Only App.exe gets a launch URL, which makes it the package's entry point.
        record->AddFile(folder, "App.exe", "razozev://app/" + id).AddFile(folder, "data.dat").AddFile(folder,
            "readme.txt");
        return record;
    }

    std::vector<std::wstring> ToolCallsMatching(const std::wstring& text)
    {
        std::vector<std::wstring> chosen;
        // Keeps the lines of the tool log that contain `text`, for example the register or
        // unregister arguments followed by a quoted path.
        for (const auto& line : ToolCalls(m_toolLog)) {
            if (line.find(text) != std::wstring::npos)
                chosen.push_back(line);
        }
        return chosen;
    }

    std::vector<std::wstring> DatabaseSections()
    {
        return qzdcom::IniFile(m_dir / L"db\\VoduriRe.ini").GetSectionNames();
    }

    TempDir m_dir;
    ProductSettings m_settings;
    std::wstring m_share;
    std::wstring m_cache;
    std::wstring m_staging;
    std::wstring m_toolLog;
    std::string m_tool;
    std::unique_ptr<LogFile> m_log;
    std::unique_ptr<ModuleLibrary> m_module;
};

TEST_F(ModuleExports, NamesItselfAndAcceptsVaridePackagesOnly)
{
    ModuleLibrary& module = Module();
    ASSERT_TRUE(module.ready());
    std::wstring name;
    module.displayName(name);
    EXPECT_EQ(L"Varide Packages", name);
    // Only kind 0 is accepted; other kinds, negative and out-of-range ones included, are refused.
    for (int kind : {1, 2, 7, 8, -1, 100})
        EXPECT_FALSE(module.accepts(kind)) << kind;
    EXPECT_TRUE(module.accepts(0));
    // The load line must name the version text and the build number.
    EXPECT_TRUE(m_log->Contains(L"Dariri Dovuzor Desktop modvaride version " DOVUZOR_VERSION_WTEXT L" build " + std::to_wstring(DOVUZOR_BUILD_NUMBER)
        + L" loaded"))
        << m_log->Text();
}

// One full life of a package in each install mode through the exports.
TEST_F(ModuleExports, InstallVerifyUninstallInEveryMode)
{
    ReferenceServer server;
    ASSERT_TRUE(server.ready());
    UseServer(server, server.Url("plain"));
    // Mode 0 registers App.exe where it lies on the share. Modes 1 and 2 fill a cache folder named
    // after the id, copied from the share in mode 1 and downloaded in mode 2.
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        const std::string id = "pkg" + std::to_string(mode);
        const std::wstring wideId = StringUtil::Utf8ToWide(id);
        auto record = SharePackage(id);
        Json::Value downloads;
        // App.exe is served as Base64 bytes, so the download is a real program. data.dat is served
        // as a text unlike the share's, which tells a download from a copy.
        downloads[id + "/App.exe"]["base64"] = Base64(m_tool);
        downloads[id + "/data.dat"] = "downloaded data";
        Json::Value state;
        state["downloads"] = downloads;
        ASSERT_TRUE(server.SetState(state));
        DeleteFileW(m_toolLog.c_str());
        ModuleLibrary& module = Module();
        ASSERT_TRUE(module.ready());

        ASSERT_EQ(SC_SUCCESS, module.Install(record->Item(), mode).code) << m_log->Text();
        const std::wstring packageFolder = m_cache + L"\\" + wideId;
        // The path the tool must have been run on: the share's file in mode 0, the cached copy
        // otherwise.
        const std::wstring activeExe =
            mode == 0 ? m_share + L"\\" + wideId + L"\\App.exe" : packageFolder + L"\\App.exe";
        EXPECT_THAT(ToolCalls(m_toolLog), ::testing::ElementsAre(HasSubstr(kRegister + std::wstring(L"\"")
                                              + activeExe + L"\"")));
        EXPECT_EQ(mode != 0, Exists(packageFolder));
        // After a cache install the cache holds just the package folder with its three files; no
        // staging folder or temporary remains.
        const auto onlyThePackage = [&] {
            EXPECT_THAT(Entries(m_cache), ::testing::ElementsAre(wideId)) << "no folder of a copy stays";
            EXPECT_THAT(Entries(packageFolder),
                ::testing::UnorderedElementsAre(L"App.exe", L"data.dat", L"readme.txt"));
        };
        if (mode != 0)
            onlyThePackage();
        if (mode == 1) {
            EXPECT_EQ(qzdcom::testing::ReadFileBytes(m_share + L"\\" + wideId + L"\\data.dat"), qzdcom::testing::ReadFileBytes(packageFolder + L"\\data.dat"));
        }
        if (mode == 2) {
            EXPECT_EQ("downloaded data", qzdcom::testing::ReadFileBytes(packageFolder + L"\\data.dat"));
            // readme.txt has no entry in the server's downloads, so the server answers with its
            // default text naming the file and the package.
            EXPECT_EQ("Contents of readme.txt in resource " + id + "\n", qzdcom::testing::ReadFileBytes(packageFolder + L"\\readme.txt"));
            const auto requests = server.RequestsTo("/SAAS/API/1.0/REST/user/applications/download/" + id + "/"
                + Base64("data.dat"));
            ASSERT_EQ(1u, requests.size());
            EXPECT_EQ("ROZ " + server.Default("session_token"), requests[0].Header("authorization"));
            // Header names are recorded as they went out, so a lower-case match shows they were
            // sent in lower case.
            EXPECT_TRUE(std::any_of(requests[0].headers.begin(), requests[0].headers.end(),
                [](const auto& header) { return header.first == "authorization"; }))
                << "header names go out in lower case";
        }

        const auto items = module.Installed();
        ASSERT_EQ(1u, items.size());
        EXPECT_EQ(wideId, items[0]->GetId());
        EXPECT_EQ(L"Office", items[0]->GetName());
        EXPECT_EQ(L"1.0." + wideId, items[0]->GetKey());
        EXPECT_EQ(kNotKept, items[0]->GetLaunchUrl()->ToString());
        EXPECT_EQ(SC_SUCCESS, module.Verify(items[0]).code);

        if (mode != 0) {
            // A cached file gone: verification fails and an install alone repairs it.
            DeleteFileW((packageFolder + L"\\data.dat").c_str());
            EXPECT_EQ(SC_RESOURCE_FILE_NOT_INSTALLED, module.Verify(items[0]).code);
            EXPECT_EQ(SC_SUCCESS, module.Install(record->Item(), mode).code);
            EXPECT_EQ(SC_SUCCESS, module.Verify(items[0]).code);
            onlyThePackage();
            EXPECT_TRUE(m_log->Contains(L"already exists and is verified") || mode == 2);
        }

        ASSERT_EQ(SC_SUCCESS, module.Uninstall(record->Item()).code) << m_log->Text();
        // Uninstall unregisters the very path that was registered.
        EXPECT_EQ(1u, ToolCallsMatching(kUnregister + std::wstring(L"\"") + activeExe + L"\"").size());
        EXPECT_FALSE(Exists(packageFolder));
        EXPECT_TRUE(Exists(m_share + L"\\" + wideId + L"\\App.exe")) << "files on the share are never deleted";
        EXPECT_TRUE(module.Installed().empty());
        EXPECT_EQ(SC_RESOURCE_NOT_INSTALLED, module.Verify(record->Item()).code);
        // A second uninstall finds nothing to remove and reports the package as not installed.
        EXPECT_EQ(SC_RESOURCE_NOT_INSTALLED, module.Uninstall(record->Item()).code);
        // Only the Index section may remain in the database.
        for (const auto& section : DatabaseSections())
            EXPECT_EQ(L"Index", section) << "left in the database";
    }
}

TEST_F(ModuleExports, InstallsDataFirstAndStopsAtTheFirstFailure)
{
    // Files are listed as a.exe, data.dat, b.txt, c.EXE. b.txt is never written to the share, so
    // it is the one that fails.
    auto record = std::make_unique<PackageRecord>("7", "Seven", "1", "{g7}");
    WriteBytes(m_share + L"\\a.exe", m_tool);
    WriteBytes(m_share + L"\\data.dat", "data");
    WriteBytes(m_share + L"\\c.EXE", m_tool);
    record->AddFile(m_share, "a.exe", "razozev://a").AddFile(m_share, "data.dat").AddFile(m_share, "b.txt").AddFile(
        m_share, "c.EXE", "razozev://c");
    ModuleLibrary& module = Module();

    // The log numbers data files first ([00] data.dat, [01] b.txt) and programs after them ([02]
    // a.exe, [03] c.EXE), whatever the case of the extension. The missing b.txt stops the install
    // there: data.dat is copied, neither program is copied or registered, and nothing is recorded.
    // The status is access denied, with ERROR_FILE_NOT_FOUND as the OS error.
    const Status status = module.Install(record->Item(), 1);
    EXPECT_EQ(SC_FILE_COPY_ACCESS_DENIED, status.code);
    EXPECT_EQ(static_cast<uint32_t>(ERROR_FILE_NOT_FOUND), status.osError);
    EXPECT_TRUE(m_log->Contains(L"[00] data.dat")) << m_log->Text();
    EXPECT_TRUE(m_log->Contains(L"[01] b.txt"));
    EXPECT_TRUE(m_log->Contains(L"[02] a.exe"));
    EXPECT_TRUE(m_log->Contains(L"[03] c.EXE"));
    EXPECT_TRUE(Exists(m_cache + L"\\7\\data.dat"));
    EXPECT_FALSE(Exists(m_cache + L"\\7\\a.exe"));
    EXPECT_TRUE(ToolCalls(m_toolLog).empty());
    EXPECT_TRUE(module.Installed().empty());
}

// A new package folder of many files is copied ahead with two threads; a
// file that cannot be copied still stops the install where it stands, or
// goes through the download, as one by one.
TEST_F(ModuleExports, ManyFilesCopiedAheadKeepTheOrderOfFailuresAndFallbacks)
{
    ReferenceServer server;
    ASSERT_TRUE(server.ready());
    UseServer(server, server.Url("plain"));
    // Forty data files, enough for the copy-ahead path, which logs "Copied 40 of 40 files ahead"
    // when nothing is missing.
    constexpr int kFiles = 40;
    struct Case {
        int missing; // the data file that is not on the share; -1: none
        bool download;
        bool readOnly; // the share's files, and so their copies
    };
    // Cases: nothing missing; part17, the first or the last file missing without the fallback;
    // part17 missing with the HTTP fallback; part17 missing with the share's files read-only;
    // nothing missing with the files read-only.
    const Case kCases[] = {{-1, false, false}, {17, false, false}, {0, false, false}, {kFiles - 1, false, false},
        {17, true, false}, {17, false, true}, {-1, false, true}};
    int n = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(n);
        const std::string id = "many" + std::to_string(n++);
        const std::wstring share = m_share + L"\\" + StringUtil::Utf8ToWide(id);
        CreateDirectoryW(share.c_str(), nullptr);
        PackageRecord record(id, "Many", "1", "{g" + id + "}");
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "part" + std::to_string(i) + ".dat";
            if (i != c.missing) {
                WriteBytes(share + L"\\" + StringUtil::Utf8ToWide(name), name + " of " + id);
                SetReadOnly(share + L"\\" + StringUtil::Utf8ToWide(name), c.readOnly);
            }
            record.AddFile(share, name);
        }
        WriteBytes(share + L"\\App.exe", m_tool);
        record.AddFile(share, "App.exe", "razozev://app");
        // Set in each round, because the settings carry over from the round before.
        m_settings.SetDword(qzdcom::CONFIG_AUTO_TRY_HTTP_DOWNLOAD, c.download ? 1 : 0, L"AutoTryHttpDownload", true);
        DeleteFileW(m_toolLog.c_str());
        ModuleLibrary& module = Module();

        const Status status = module.Install(record.Item(), 1);
        const std::wstring folder = m_cache + L"\\" + StringUtil::Utf8ToWide(id);
        // Success is expected when nothing is missing or the missing file came through the
        // fallback. A file that came that way holds the server's default text for its name.
        if (c.missing < 0 || c.download) {
            ASSERT_EQ(SC_SUCCESS, status.code) << m_log->Text();
            if (c.missing < 0) {
                EXPECT_TRUE(m_log->Contains(L"Copied 40 of 40 files ahead")) << m_log->Text();
            }
            for (int i = 0; i < kFiles; ++i) {
                const std::string name = "part" + std::to_string(i) + ".dat";
                EXPECT_EQ(i == c.missing ? "Contents of " + name + " in resource " + id + "\n" : name + " of " + id,
                    qzdcom::testing::ReadFileBytes(folder + L"\\" + StringUtil::Utf8ToWide(name)));
            }
            EXPECT_EQ(1u, ToolCalls(m_toolLog).size());
            EXPECT_THAT(Entries(m_cache), ::testing::Contains(StringUtil::Utf8ToWide(id)));
            EXPECT_EQ(static_cast<size_t>(kFiles + 1), Entries(folder).size());
            // The read-only attribute follows the share's file onto the copy.
            EXPECT_EQ(c.readOnly, IsReadOnly(folder + L"\\part1.dat")) << "copied as the share has it";
            EXPECT_EQ(SC_SUCCESS, module.Uninstall(record.Item()).code) << m_log->Text();
            EXPECT_FALSE(Exists(folder));
        } else {
            // Otherwise the install fails at the missing file in list order, even though copies
            // ran ahead on two threads.
            EXPECT_EQ(SC_FILE_COPY_ACCESS_DENIED, status.code);
            // The files before the missing one are in place, none after it.
            for (int i = 0; i < kFiles; ++i) {
                EXPECT_EQ(i < c.missing, Exists(folder + L"\\part" + std::to_wstring(i) + L".dat")) << i;
            }
            EXPECT_FALSE(Exists(folder + L"\\App.exe"));
            EXPECT_TRUE(ToolCalls(m_toolLog).empty());
            EXPECT_TRUE(module.Installed().empty());
        }
        // Whatever the outcome, only package folders stay in the cache.
        EXPECT_THAT(Entries(m_cache), ::testing::Each(::testing::StartsWith(std::wstring(L"many"))))
            << "no folder of a copy stays";
        // Clears read-only on the share's files and on the copies before the next round and the
        // temp folder's removal.
        for (const std::wstring& copied : {share, folder}) {
            for (const std::wstring& name : Entries(copied))
                SetReadOnly(copied + L"\\" + name, false);
        }
    }
}

TEST_F(ModuleExports, CopyFallsBackToDownloadWhenTheShareCannotBeRead)
{
    ReferenceServer server;
    ASSERT_TRUE(server.ready());
    UseServer(server, server.Url("plain"));
    m_settings.SetDword(qzdcom::CONFIG_AUTO_TRY_HTTP_DOWNLOAD, 1, L"AutoTryHttpDownload", true);
    PackageRecord record("8", "Eight", "1", "{g8}");
    // The share folder does not exist. With AutoTryHttpDownload on, mode 1 falls back to the
    // download, and the server answers with its default text.
    record.AddFile(m_dir / L"no-such-share", "data.dat");
    ModuleLibrary& module = Module();

    ASSERT_EQ(SC_SUCCESS, module.Install(record.Item(), 1).code) << m_log->Text();
    EXPECT_EQ("Contents of data.dat in resource 8\n", qzdcom::testing::ReadFileBytes(m_cache + L"\\8\\data.dat"));
    EXPECT_TRUE(m_log->Contains(L"-- trying HTTP")) << m_log->Text();
}

TEST_F(ModuleExports, ASharingViolationOnTheShareIsACopyErrorWithoutDownload)
{
    m_settings.SetDword(qzdcom::CONFIG_AUTO_TRY_HTTP_DOWNLOAD, 1, L"AutoTryHttpDownload", true);
    WriteBytes(m_share + L"\\locked.dat", "locked");
    // Opened with share mode 0, so any other open of the file fails with a sharing violation.
    qzdcom::UniqueHandle lock(CreateFileW((m_share + L"\\locked.dat").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
        nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(lock.valid());
    PackageRecord record("9", "Nine", "1", "{g9}");
    record.AddFile(m_share, "locked.dat");

    // A sharing violation is a copy error naming the source file, and no HTTP fallback is tried
    // even though the fallback is on.
    const Status status = Module().Install(record.Item(), 1);
    EXPECT_EQ(SC_FILE_COPY_ERROR_X, status.code);
    EXPECT_EQ(static_cast<uint32_t>(ERROR_SHARING_VIOLATION), status.osError);
    EXPECT_EQ(m_share + L"\\locked.dat", status.argument1);
    EXPECT_FALSE(m_log->Contains(L"-- trying HTTP"));
}

// A failed install reports, in words, the file it could not copy, the
// address it could not download from, or the program that failed.
TEST_F(ModuleExports, FailedInstallsNameTheFileTheAddressOrTheProgram)
{
    // Port 1 on the loopback address: nothing listens there.
    m_settings.SetString(qzdcom::CONFIG_SERVER_URL, L"http://127.0.0.1:1", L"ServerUrl", false);
    // Held with share mode 0 for the whole test so the "locked" case fails to copy it.
    WriteBytes(m_share + L"\\locked.dat", "locked");
    qzdcom::UniqueHandle lock(CreateFileW((m_share + L"\\locked.dat").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
        nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(lock.valid());
    WriteBytes(m_share + L"\\text.exe", "not a program");
    struct Case {
        std::string id;
        std::wstring folder;
        std::string file;
        bool entryPoint;
        int mode;
        const wchar_t* toolExit;
        StatusCode expected;
        std::vector<std::wstring> names;
    };
    const std::wstring download = L"http://127.0.0.1:1/SAAS/API/1.0/REST/user/applications/download/";
    // Cases: a missing share folder; a locked file, whose message names the source and the cache
    // target; a mode-2 download from a port nobody listens on, named by the download address (id,
    // then Base64 name); the tool exiting with 3, naming the tool and its exit code; and a text
    // file given as an entry point.
    const Case kCases[] = {
        {"share-gone", m_dir / L"no-such-share", "data.dat", false, 1, L"", SC_FILE_COPY_ACCESS_DENIED,
            {m_dir / L"no-such-share\\data.dat"}},
        {"locked", m_share, "locked.dat", false, 1, L"", SC_FILE_COPY_ERROR_X,
            {m_share + L"\\locked.dat", m_cache + L"\\locked\\locked.dat"}},
        {"no-server", m_share, "data.dat", false, 2, L"", SC_HTTP_DATA_WRITE_ERROR,
            {download + L"no-server/" + StringUtil::Utf8ToWide(Base64("data.dat"))}},
        {"tool-fails", m_share, "App.exe", true, 0, L"3", SC_PROCESS_EXITED_WITH_ERROR,
            {ToolPath(), L"exit code 3"}},
        {"not-a-program", m_share, "text.exe", true, 0, L"", SC_PATH_IS_NOT_EXECUTABLE, {m_share + L"\\text.exe"}},
    };
    WriteBytes(m_share + L"\\App.exe", m_tool);
    ModuleLibrary& module = Module();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.id);
        // An empty string clears the variable for cases that do not need a tool failure.
        SetVariable(L"FAKE_DERORARUZ_EXIT", c.toolExit);
        PackageRecord record(c.id, c.id, "1", "{" + c.id + "}");
        record.AddFile(c.folder, c.file, c.entryPoint ? "razozev://x" : "");
        const Status status = module.Install(record.Item(), c.mode);
        EXPECT_EQ(c.expected, status.code) << m_log->Text();
        for (const std::wstring& name : c.names) {
            EXPECT_TRUE(qzdcom::testing::NamesWithoutBlanks(status, {name}));
        }
    }
    SetVariable(L"FAKE_DERORARUZ_EXIT", L"");
}

TEST_F(ModuleExports, ReportsTheRegistrationToolsOutcome)
{
    struct Case {
        const wchar_t* exitCode;
        bool hold;
        bool toolFound;
        bool executable;
        StatusCode expected;
    };
    // Cases: a normal exit; exit code 3; a tool held on the event past a 500 ms limit; an install
    // folder without the tool; and an entry point that is not a program.
    const Case kCases[] = {
        {L"", false, true, true, SC_SUCCESS},
        {L"3", false, true, true, SC_PROCESS_EXITED_WITH_ERROR},
        {L"", true, true, true, SC_PROCESS_STILL_RUNNING},
        {L"", false, false, true, SC_ERROR},
        {L"", false, true, false, SC_PATH_IS_NOT_EXECUTABLE},
    };
    // Manual-reset event the held tool waits on. It is set after each case and reset before the
    // next.
    qzdcom::UniqueHandle hold(CreateEventW(nullptr, TRUE, FALSE, L"modvaride-tests-hold"));
    int n = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(n);
        const std::string id = "tool" + std::to_string(n++);
        // Pointing InstallDir at the temp folder, which has no tool, makes the tool not found.
        m_settings.SetString(qzdcom::CONFIG_INSTALL_DIR, c.toolFound ? ToolFolder() : m_dir.path(), L"InstallDir",
            true);
        WriteBytes(m_share + L"\\" + StringUtil::Utf8ToWide(id) + L".exe", c.executable ? m_tool : "not a program");
        PackageRecord record(id, id, "1", "{" + id + "}");
        record.AddFile(m_share, id + ".exe", "razozev://x");
        // A new start first undoes the failed install of the case before; its
        // unregistration runs unheld, with the long limit, and ends before the count.
        SetVariable(L"FAKE_DERORARUZ_HOLD", L"");
        m_module.reset();
        Module();
        m_settings.SetDword(qzdcom::CONFIG_DERORARUZ_TIMEOUT, c.hold ? 500 : 60000, L"DeroraruzTimeout", true);
        SetVariable(L"FAKE_DERORARUZ_EXIT", c.exitCode);
        SetVariable(L"FAKE_DERORARUZ_HOLD", c.hold ? L"modvaride-tests-hold" : L"");
        DeleteFileW(m_toolLog.c_str());

        EXPECT_EQ(c.expected, Module().Install(record.Item(), 0).code) << m_log->Text();
        // Only a success leaves an installed record.
        EXPECT_EQ(c.expected == SC_SUCCESS, Module().Installed().size() == 1);
        // A held tool may not have written its line when the short limit ran out
        // on a busy machine; it writes it before it waits.
        for (int i = 0; c.hold && i < 300 && ToolCalls(m_toolLog).empty(); ++i)
            Sleep(100);
        // The tool runs only when it is found and the entry point is a program.
        EXPECT_EQ(c.toolFound && c.executable ? 1u : 0u, ToolCalls(m_toolLog).size());
        // Releases a held tool so it can end before the uninstall or the next case.
        SetEvent(hold.get());
        if (c.expected == SC_SUCCESS) {
            EXPECT_EQ(SC_SUCCESS, Module().Uninstall(record.Item()).code);
        }
        ResetEvent(hold.get());
    }
}

TEST_F(ModuleExports, RefusesNamesThatLeaveThePackageCache)
{
    struct Case {
        const char* id;
        const char* file;
    };
    // Ids and file names that climb out of the cache, name a drive, a UNC path or a stream, are
    // empty, or are reserved device names (NUL, CON, AUX, COM1, LPT9, with or without an
    // extension). Each must be refused in every mode.
    const Case kCases[] = {
        {"..", "a.dat"}, {"..\\up", "a.dat"}, {"a/b", "a.dat"}, {"C:", "a.dat"}, {"", "a.dat"},
        {"ok", "..\\a.dat"}, {"ok", "../a.dat"}, {"ok", "C:\\Windows\\a.dat"}, {"ok", "\\\\srv\\s\\a.dat"},
        {"ok", "a.dat:stream"}, {"ok", ""}, {"ok", "NUL"}, {"ok", "CON.txt"}, {"ok", "aux"}, {"ok", "Com1.dat"},
        {"ok", "lpt9 .dat"}, {"NUL", "a.dat"}, {"con.d", "a.dat"},
        // Ids the database could not hold as a section and an index key.
        {"a=b", "a.dat"}, {";c", "a.dat"}, {" e", "a.dat"}, {"[x", "a.dat"}, {"x]", "a.dat"}, {"Index", "a.dat"},
        {"pending", "a.dat"},
    };
    WriteBytes(m_share + L"\\a.dat", "a");
    ModuleLibrary& module = Module();
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.id) + " / " + c.file);
        PackageRecord record(c.id, "Bad", "1", "{bad}");
        record.AddFile(m_share, c.file);
        for (int mode : {0, 1, 2})
            EXPECT_EQ(SC_RESOURCE_UNPARSABLE, module.Install(record.Item(), mode).code);
    }
    // Nothing may have been made: no record, no registration, no new folder beside cache, db and
    // share, nothing in the cache, and the share keeps its one file.
    EXPECT_TRUE(module.Installed().empty());
    EXPECT_TRUE(ToolCalls(m_toolLog).empty());
    EXPECT_THAT(DatabaseSections(), ::testing::IsEmpty());
    EXPECT_THAT(Entries(m_dir.path()), ::testing::UnorderedElementsAre(L"cache", L"db", L"share"));
    EXPECT_THAT(Entries(m_cache), ::testing::IsEmpty());
    EXPECT_THAT(Entries(m_share), ::testing::ElementsAre(L"a.dat"));
}

TEST_F(ModuleExports, KeepsADownloadOfTheWrongTypeForInspection)
{
    ReferenceServer server;
    ASSERT_TRUE(server.ready());
    UseServer(server, server.Url("plain"));
    // A sign-in page served as HTML in place of the file.
    server.Script(qzdcom::testing::Answer("GET", "/SAAS/API/1.0/REST/user/applications/download/10/" + Base64("a.dat"))
                      .Body("<html>sign in</html>")
                      .Header("Content-Type", "text/html; charset=utf-8"));
    PackageRecord record("10", "Ten", "1", "{g10}");
    record.AddFile(m_share, "a.dat");

    // Mode 2 fails on the content type. The body is kept in the package folder under a name ending
    // in ".failed.html", and it is the only file there.
    EXPECT_EQ(SC_HTTP_WRONG_CONTENT_TYPE, Module().Install(record.Item(), 2).code);
    std::vector<std::wstring> kept;
    qzdcom::Path::ListDirectory(m_cache + L"\\10", L"*", false, &kept);
    ASSERT_EQ(1u, kept.size());
    EXPECT_TRUE(StringUtil::EndsWith(kept[0], L".failed.html", false)) << kept[0];
    EXPECT_EQ("<html>sign in</html>", qzdcom::testing::ReadFileBytes(m_cache + L"\\10\\" + kept[0]));
}

TEST_F(ModuleExports, DownloadsOverHttpsFromAServerTheMachineTrusts)
{
    ReferenceServer server;
    ASSERT_TRUE(server.ready());
    qzdcom::testing::TrustedTestCa trust(StringUtil::Utf8ToWide(server.File("ca")));
    ASSERT_TRUE(trust.trusted());
    UseServer(server, "https://localhost:" + std::to_string(server.Port("main")));
    PackageRecord good("11", "Eleven", "1", "{g11}");
    good.AddFile(m_share, "a.dat");
    // The download over https succeeds once the test CA is trusted.
    EXPECT_EQ(SC_SUCCESS, Module().Install(good.Item(), 2).code) << m_log->Text();
    EXPECT_EQ("Contents of a.dat in resource 11\n", qzdcom::testing::ReadFileBytes(m_cache + L"\\11\\a.dat"));

    // The same request to a certificate nobody vouches for fails, and so
    // does one to the trusted certificate under a name it does not carry.
    for (const char* listener : {"selfsigned", "wronghost"}) {
        SCOPED_TRACE(listener);
        // The module is started again so it reads the new server URL.
        m_module.reset();
        UseServer(server, "https://localhost:" + std::to_string(server.Port(listener)));
        PackageRecord bad("12", "Twelve", "1", "{g12}");
        bad.AddFile(m_share, "a.dat");
        const Status status = Module().Install(bad.Item(), 2);
        EXPECT_FALSE(status.IsSuccess());
        // A certificate failure leaves no file behind.
        EXPECT_FALSE(Exists(m_cache + L"\\12\\a.dat"));
    }
}

TEST_F(ModuleExports, UninstallWaitsForFilesInUseAndKeepsTheRecordOfAFailedOne)
{
    PackageRecord record("20", "Twenty", "1", "{g20}");
    WriteBytes(m_share + L"\\data.dat", "data");
    WriteBytes(m_share + L"\\App.exe", m_tool);
    WriteBytes(m_share + L"\\z.txt", "z");
    record.AddFile(m_share, "data.dat").AddFile(m_share, "App.exe", "razozev://app").AddFile(m_share, "z.txt");
    ModuleLibrary& module = Module();
    ASSERT_EQ(SC_SUCCESS, module.Install(record.Item(), 1).code);
    {
        // Held open with share mode 0, which puts z.txt in use.
        qzdcom::UniqueHandle open(CreateFileW((m_cache + L"\\20\\z.txt").c_str(), GENERIC_WRITE, 0, nullptr,
            OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(open.valid());
        // Uninstall answers that the package is in use and changes nothing: data.dat stays and the
        // tool is not run.
        EXPECT_EQ(SC_RESOURCE_IN_USE, module.Uninstall(record.Item()).code);
        EXPECT_TRUE(Exists(m_cache + L"\\20\\data.dat"));
        EXPECT_TRUE(ToolCallsMatching(kUnregister).empty());
    }

    // With the tool exiting 4, the data file is deleted before unregistration fails. App.exe and
    // the record stay.
    SetVariable(L"FAKE_DERORARUZ_EXIT", L"4");
    EXPECT_EQ(SC_PROCESS_EXITED_WITH_ERROR, module.Uninstall(record.Item()).code);
    EXPECT_FALSE(Exists(m_cache + L"\\20\\data.dat"));
    EXPECT_TRUE(Exists(m_cache + L"\\20\\App.exe"));
    ASSERT_EQ(1u, module.Installed().size()) << "the record stays while files remain";

    SetVariable(L"FAKE_DERORARUZ_EXIT", L"");
    // Once the tool succeeds again, the retry removes the folder and the record.
    EXPECT_EQ(SC_SUCCESS, module.Uninstall(record.Item()).code) << m_log->Text();
    EXPECT_FALSE(Exists(m_cache + L"\\20"));
    EXPECT_TRUE(module.Installed().empty());
    for (const auto& section : DatabaseSections())
        EXPECT_EQ(L"Index", section);
}

TEST_F(ModuleExports, AFileTwoPackagesShareKeepsItsRecordUntilBothAreGone)
{
    WriteBytes(m_share + L"\\common.dat", "common");
    WriteBytes(m_share + L"\\one.dat", "one");
    WriteBytes(m_share + L"\\two.dat", "two");
    PackageRecord first("30", "First", "1", "{g30}");
    first.AddFile(m_share, "common.dat").AddFile(m_share, "one.dat");
    PackageRecord second("31", "Second", "1", "{g31}");
    second.AddFile(m_share, "common.dat").AddFile(m_share, "two.dat");
    ModuleLibrary& module = Module();
    ASSERT_EQ(SC_SUCCESS, module.Install(first.Item(), 1).code);
    ASSERT_EQ(SC_SUCCESS, module.Install(second.Item(), 1).code);
    // Section name of the shared file's record, as qzdcom::Crypto::SHA256 gives it for the share
    // path.
    const std::wstring shared = qzdcom::Crypto::SHA256(m_share + L"\\common.dat");
    const qzdcom::IniFile database(m_dir / L"db\\VoduriRe.ini");

    ASSERT_EQ(SC_SUCCESS, module.Uninstall(first.Item()).code);
    // After the first package is removed, the shared file's record stays because the second
    // package still lists it.
    EXPECT_TRUE(database.HasSection(shared));
    EXPECT_EQ(SC_SUCCESS, module.Verify(second.Item()).code);
    DeleteFileW((m_cache + L"\\31\\common.dat").c_str());
    // The second package's copy of the shared file is still checked after the first package has
    // gone.
    EXPECT_EQ(SC_RESOURCE_FILE_NOT_INSTALLED, module.Verify(second.Item()).code) << "still checked";
    ASSERT_EQ(SC_SUCCESS, module.Install(second.Item(), 1).code);

    ASSERT_EQ(SC_SUCCESS, module.Uninstall(second.Item()).code);
    // The shared record goes only when no package lists the file any more.
    EXPECT_FALSE(database.HasSection(shared));
}

TEST_F(ModuleExports, FindsLaunchesAndAuthorisesInstalledPackages)
{
    auto record = std::make_unique<PackageRecord>("42", "Office", "1", "{office}");
    WriteBytes(m_share + L"\\WINWORD.EXE", m_tool);
    WriteBytes(m_share + L"\\data.dat", "data");
    record->AddFile(m_share, "WINWORD.EXE", "razozev://word").AddFile(m_share, "data.dat");
    ModuleLibrary& module = Module();
    ASSERT_EQ(SC_SUCCESS, module.Install(record->Item(), 1).code);
    const std::wstring encpath = StringUtil::Utf8ToWide(Hex("Office/winword.exe", true));

    struct Case {
        qzdcom::ResourceDataMap data;
        StatusCode expected;
    };
    const Case kCases[] = {
        {{{L"guid", L"{office}"}}, SC_SUCCESS},
        {{{L"guid", L"{OFFICE}"}}, SC_RESOURCE_NOT_INSTALLED},
        {{{L"encpath", encpath}}, SC_SUCCESS},
        {{{L"encpath", StringUtil::Utf8ToWide(Hex("Office/winword.exe", false))}}, SC_SUCCESS},
        {{{L"encpath", StringUtil::Utf8ToWide(Hex("office/winword.exe", false))}}, SC_RESOURCE_NOT_INSTALLED},
        {{{L"encpath", StringUtil::Utf8ToWide(Hex("Office", false))}}, SC_RESOURCE_LOOKUP_DATA_INVALID},
        {{{L"encpath", StringUtil::Utf8ToWide(Hex("Office/a/b", false))}}, SC_RESOURCE_LOOKUP_DATA_INVALID},
        {{{L"encpath", StringUtil::Utf8ToWide(Hex("Office/", false))}}, SC_RESOURCE_LOOKUP_DATA_INVALID},
        {{{L"encpath", L"4f6"}}, SC_RESOURCE_LOOKUP_DATA_INVALID},
        {{{L"encpath", L"4g"}}, SC_RESOURCE_LOOKUP_DATA_INVALID},
        {{{L"encpath", L""}}, SC_RESOURCE_LOOKUP_DATA_INVALID},
        {{{L"path", L"C:\\x.exe"}}, SC_RESOURCE_LOOKUP_DATA_INVALID},
        {{{L"guid", L"{office}"}, {L"encpath", L"zz"}}, SC_SUCCESS},
    };
    int n = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(n++);
        std::shared_ptr<qzdcom::DesktopItem> item;
        EXPECT_EQ(c.expected, module.Find(c.data, &item).code);
        EXPECT_EQ(c.expected == SC_SUCCESS, item != nullptr);
        if (item) {
            EXPECT_EQ(L"42", item->GetId());
        }
    }

    std::shared_ptr<qzdcom::DesktopItem> item;
    ASSERT_EQ(SC_SUCCESS, module.Find({{L"encpath", encpath}}, &item).code);
    qzdcom::UniqueHandle started(CreateEventW(nullptr, TRUE, FALSE, L"modvaride-tests-launched"));
    SetVariable(L"FAKE_DERORARUZ_SIGNAL", L"modvaride-tests-launched");
    DeleteFileW(m_toolLog.c_str());
    Status status;
    // Launch with an encpath runs the cached WINWORD.EXE; the fake tool sets the named event when
    // it starts.
    module.launch(item, {{L"encpath", encpath}}, nullptr, status);
    ASSERT_EQ(SC_SUCCESS, status.code) << m_log->Text();
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(started.get(), 30000)) << "the package file did not start";
    EXPECT_THAT(ToolCalls(m_toolLog), ::testing::ElementsAre(HasSubstr(L"42\\WINWORD.EXE")));
    // Launch needs an encpath naming a file of the installed package: another file name is not
    // installed, and a guid alone is invalid.
    module.launch(item, {{L"encpath", StringUtil::Utf8ToWide(Hex("Office/other.exe", false))}}, nullptr, status);
    EXPECT_EQ(SC_RESOURCE_NOT_INSTALLED, status.code);
    module.launch(item, {{L"guid", L"{office}"}}, nullptr, status);
    EXPECT_EQ(SC_RESOURCE_LOOKUP_DATA_INVALID, status.code);

    const std::wstring other = m_dir / L"Other";
    CreateDirectoryW(other.c_str(), nullptr);
    WriteBytes(other + L"\\WinWord.exe", m_tool);
    WriteBytes(other + L"\\notes.exe", "not a program");
    struct Authorisation {
        qzdcom::ResourceDataMap data;
        StatusCode expected;
    };
    // Authorisation by path: a program anywhere passes, with the guid ignored. A folder or a
    // non-program is not executable. The fake tool's own path is answered as a file not installed.
    // Empty data is invalid.
    const Authorisation kAuthorisations[] = {
        {{{L"path", other + L"\\WinWord.exe"}, {L"guid", L"{another}"}}, SC_SUCCESS},
        {{{L"path", other}}, SC_PATH_IS_NOT_EXECUTABLE},
        {{{L"path", other + L"\\notes.exe"}}, SC_PATH_IS_NOT_EXECUTABLE},
        {{{L"path", ToolPath()}}, SC_RESOURCE_FILE_NOT_INSTALLED},
        {{}, SC_RESOURCE_LOOKUP_DATA_INVALID},
    };
    for (const Authorisation& c : kAuthorisations) {
        SCOPED_TRACE(n++);
        module.authorize(item, c.data, status);
        EXPECT_EQ(c.expected, status.code);
    }

    ASSERT_EQ(SC_SUCCESS, module.Uninstall(record->Item()).code);
    // Once the package is uninstalled, authorisation through its item answers not installed.
    module.authorize(item, {{L"path", other + L"\\WinWord.exe"}}, status);
    EXPECT_EQ(SC_RESOURCE_NOT_INSTALLED, status.code);
}

TEST_F(ModuleExports, ItemsNotFromTheServerAndPackagesWithoutFiles)
{
    ModuleLibrary& module = Module();
    auto plain = std::make_shared<qzdcom::DesktopItem>(L"1", qzdcom::RESOURCE_TYPE_VARIDE, L"n", L"d", L"k", nullptr);
    // Items built without the server's package details, a null item included, are not implemented
    // for install.
    EXPECT_EQ(SC_NOT_IMPLEMENTED, module.Install(plain, 1).code);
    EXPECT_EQ(SC_NOT_IMPLEMENTED, module.Install(nullptr, 1).code);
    PackageRecord empty("50", "Empty", "1", "{g50}");
    EXPECT_EQ(SC_SUCCESS, module.Install(empty.Item(), 1).code);
    // A package without files installs, with a FileCount of 0, and is listed.
    EXPECT_EQ(0, qzdcom::IniFile(m_dir / L"db\\VoduriRe.ini").GetInt(L"50", L"FileCount"));
    EXPECT_EQ(1u, module.Installed().size());
    PackageRecord other("51", "Other", "1", "{g51}");
    // Mode 7 is not an install mode.
    EXPECT_EQ(SC_INSTALL_MODE_INVALID, module.Install(SharePackage("51")->Item(), 7).code);
}

TEST_F(ModuleExports, ASharedCacheKeepsItsFilesForTheOtherUsers)
{
    // With the cache shared, uninstall unregisters the entry point but leaves the cached files for
    // other users.
    m_settings.SetDword(qzdcom::CONFIG_SHARED_CACHE, 1, L"SharedCache", true);
    auto record = SharePackage("70");
    ModuleLibrary& module = Module();
    ASSERT_EQ(SC_SUCCESS, module.Install(record->Item(), 1).code);
    ASSERT_EQ(SC_SUCCESS, module.Uninstall(record->Item()).code);
    EXPECT_EQ(1u, ToolCallsMatching(kUnregister).size());
    EXPECT_TRUE(Exists(m_cache + L"\\70\\App.exe"));
    EXPECT_TRUE(Exists(m_cache + L"\\70\\data.dat"));
    EXPECT_TRUE(module.Installed().empty());
}

TEST_F(ModuleExports, ADownloadWithoutAServerUrlHasNoUrl)
{
    PackageRecord record("71", "No server", "1", "{g71}");
    record.AddFile(m_share, "a.dat");
    // Without a server URL a mode 2 install has no address to download from, and the start logs
    // that downloads will not be possible.
    EXPECT_EQ(SC_HTTP_DOWNLOAD_URL_MISSING, Module().Install(record.Item(), 2).code);
    EXPECT_TRUE(m_log->Contains(L"Server URL is unknown, file download will not be possible"));
}

// A download that ends before its body is whole leaves no file behind and
// fails the install; the next install downloads it again.
TEST_F(ModuleExports, ACutShortDownloadIsAFailedInstallAndIsRetried)
{
    ReferenceServer server;
    ASSERT_TRUE(server.ready());
    UseServer(server, server.Url("plain"));
    const std::string body(100000, 'x');
    Json::Value state;
    state["downloads"]["90/a.dat"] = body;
    ASSERT_TRUE(server.SetState(state));
    const std::string path = "/SAAS/API/1.0/REST/user/applications/download/90/" + Base64("a.dat");
    PackageRecord record("90", "Ninety", "1", "{g90}");
    record.AddFile(m_share, "a.dat");
    ModuleLibrary& module = Module();
    // A cut after 1000 bytes and a cut right after the headers. Each fails the install, leaves the
    // package folder empty and the package not installed, and the next install downloads the file
    // whole.
    for (int cutAfter : {1000, 0}) {
        SCOPED_TRACE(cutAfter);
        ASSERT_TRUE(server.Script(qzdcom::testing::Answer("GET", path)
                                      .Body(body)
                                      .Header("Content-Type", "application/octet-stream")
                                      .CutAfter(cutAfter)));
        EXPECT_EQ(SC_HTTP_DATA_READ_ERROR, module.Install(record.Item(), 2).code);
        EXPECT_THAT(Entries(m_cache + L"\\90"), ::testing::IsEmpty()) << "no file, no temporary";
        EXPECT_EQ(SC_RESOURCE_NOT_INSTALLED, module.Verify(record.Item()).code);

        ASSERT_EQ(SC_SUCCESS, module.Install(record.Item(), 2).code) << m_log->Text();
        EXPECT_EQ(body, qzdcom::testing::ReadFileBytes(m_cache + L"\\90\\a.dat"));
        ASSERT_EQ(SC_SUCCESS, module.Uninstall(record.Item()).code);
    }
}

// Every change to the database replaces the file whole with one written
// aside (a new file where the old one was), never rewrites it in place: a
// kill at any moment leaves the old file or the new one.
TEST_F(ModuleExports, EveryChangeReplacesTheDatabaseWhole)
{
    auto first = SharePackage("40", "Первый");
    auto second = SharePackage("41", "Второй");
    ModuleLibrary& module = Module();
    ASSERT_EQ(SC_SUCCESS, module.Install(first->Item(), 1).code);
    const std::wstring path = m_dir / L"db\\VoduriRe.ini";
    // Identity of the file at `path`; a new file in its place gets a new identity, so an unchanged
    // one means the file was rewritten in place.
    const auto identity = [&] { return qzdcom::testing::FileIdentity(path); };
    const auto change = [&](const char* name, const std::function<void()>& action) {
        SCOPED_TRACE(name);
        const uint64_t before = identity();
        action();
        EXPECT_NE(before, identity()) << "rewritten in place";
    };
    change("install", [&] { EXPECT_EQ(SC_SUCCESS, module.Install(second->Item(), 1).code); });
    change("uninstall", [&] { EXPECT_EQ(SC_SUCCESS, module.Uninstall(second->Item()).code); });
    // A failing uninstall still changes the record, so it must replace the file too.
    SetVariable(L"FAKE_DERORARUZ_EXIT", L"4");
    change("failed uninstall", [&] { EXPECT_FALSE(module.Uninstall(first->Item()).IsSuccess()); });
    SetVariable(L"FAKE_DERORARUZ_EXIT", L"");
    // Each deletion of a file's record on the way is one such replacement too.
    change("uninstall of the rest", [&] { EXPECT_EQ(SC_SUCCESS, module.Uninstall(first->Item()).code); });
    const qzdcom::IniFile database(path);
    // Afterwards none of these sections remain.
    for (const wchar_t* section : {L"Index", L"Pending", L"40", L"41"})
        EXPECT_FALSE(database.HasSection(section)) << section;
}

// A database found empty (as a kill during an older build's rewrite left
// it) or kept in the ANSI code page is written back as UTF-16 with its
// byte-order mark, and names in any script read back.
TEST_F(ModuleExports, ADatabaseFoundEmptyOrAnsiIsWrittenBackAsUnicode)
{
    const std::wstring path = m_dir / L"db\\VoduriRe.ini";
    // An empty file first, then one in the ANSI code page that holds an Index entry.
    for (const std::string& start : {std::string(), std::string("[Index]\r\nold=Old\r\n")}) {
        SCOPED_TRACE(start.empty() ? "empty" : "ansi");
        m_module.reset();
        CreateDirectoryW((m_dir / L"db").c_str(), nullptr);
        WriteBytes(path, start);
        auto record = SharePackage("42", "Пакет 套件");
        ModuleLibrary& module = Module();
        ASSERT_EQ(SC_SUCCESS, module.Install(record->Item(), 0).code);
        // After the install the file must start with FF FE, the UTF-16 little-endian byte-order
        // mark.
        EXPECT_EQ(std::string("\xFF\xFE", 2), qzdcom::testing::ReadFileBytes(path).substr(0, 2));
        const auto items = module.Installed();
        ASSERT_EQ(1u, items.size());
        EXPECT_EQ(L"Пакет 套件", items[0]->GetName());
        if (!start.empty()) {
            EXPECT_EQ(L"Old", qzdcom::IniFile(path).GetString(L"Index", L"old")) << "what was there stays";
        }
        ASSERT_EQ(SC_SUCCESS, module.Uninstall(record->Item()).code);
    }
}

// Install's outcome is its record's: without a database to write to, nothing
// is transferred or registered and the install fails.
TEST_F(ModuleExports, AnInstallThatCannotBeRecordedFailsAndChangesNothing)
{
    CreateDirectoryW((m_dir / L"db").c_str(), nullptr);
    // A folder in place of VoduriRe.ini makes the database unwritable.
    CreateDirectoryW((m_dir / L"db\\VoduriRe.ini").c_str(), nullptr);
    auto record = SharePackage("43");
    ModuleLibrary& module = Module();
    // The install fails with a write error before anything is registered or left in the cache.
    const Status status = module.Install(record->Item(), 1);
    EXPECT_EQ(SC_FILE_WRITE_ERROR, status.code);
    EXPECT_TRUE(ToolCalls(m_toolLog).empty());
    EXPECT_FALSE(Exists(m_cache + L"\\43"));
    // Nor what was copied while the mark was being written.
    EXPECT_THAT(Entries(m_cache), ::testing::IsEmpty());
    EXPECT_TRUE(module.Installed().empty());

    // With the folder gone, the same install and its uninstall succeed.
    RemoveDirectoryW((m_dir / L"db\\VoduriRe.ini").c_str());
    EXPECT_EQ(SC_SUCCESS, module.Install(record->Item(), 1).code);
    EXPECT_EQ(SC_SUCCESS, module.Uninstall(record->Item()).code);
}

// Texts from the server read back exactly as they were sent, whatever they
// hold, and a package stays listed, found and removable.
TEST_F(ModuleExports, ServerTextsReadBackExactly)
{
    // Texts holding line breaks, a section header, padding, quotes, backslashes, an escape byte, a
    // trailing carriage return, and a leading '=' or ';'. These are characters INI syntax gives
    // meaning to. Each text is used as name, key and guid.
    const std::vector<std::string> kTexts = {
        "Two\r\nlines", "[Index]\nhidden=1", " padded ", "\"quoted\"", "'single'", "back\\slash\\n", "\x1B" "escape",
        "ends with\r", "\r\n", "=starts with equals", "; not a comment",
    };
    ModuleLibrary& module = Module();
    std::vector<std::unique_ptr<PackageRecord>> records;
    for (size_t i = 0; i < kTexts.size(); ++i) {
        const std::string id = "t" + std::to_string(i);
        WriteBytes(m_share + L"\\" + StringUtil::Utf8ToWide(id) + L".dat", id);
        records.push_back(std::make_unique<PackageRecord>(id, kTexts[i], kTexts[i], kTexts[i]));
        records.back()->AddFile(m_share, id + ".dat");
        ASSERT_EQ(SC_SUCCESS, module.Install(records.back()->Item(), 0).code) << i;
    }
    const auto items = module.Installed();
    ASSERT_EQ(kTexts.size(), items.size());
    for (size_t i = 0; i < kTexts.size(); ++i) {
        SCOPED_TRACE(i);
        const std::wstring text = StringUtil::Utf8ToWide(kTexts[i]);
        EXPECT_EQ(L"t" + std::to_wstring(i), items[i]->GetId());
        EXPECT_EQ(text, items[i]->GetName());
        EXPECT_EQ(text, items[i]->GetKey());
        // The record's description is expected to read back as "Description of " followed by the
        // text.
        EXPECT_EQ(L"Description of " + text, items[i]->GetDescription());
        std::shared_ptr<qzdcom::DesktopItem> found;
        // Each package must be found by a guid equal to its text.
        EXPECT_EQ(SC_SUCCESS, module.Find({{L"guid", text}}, &found).code);
        ASSERT_NE(nullptr, found);
        EXPECT_EQ(items[i]->GetId(), found->GetId());
    }
    for (const auto& record : records)
        EXPECT_EQ(SC_SUCCESS, module.Uninstall(record->Item()).code);
    EXPECT_TRUE(module.Installed().empty());
    EXPECT_THAT(DatabaseSections(), ::testing::IsEmpty());
}

// A damaged "FileCount" costs no more reads than the section has keys.
TEST_F(ModuleExports, ADamagedFileCountIsBoundedByTheSection)
{
    auto record = SharePackage("44");
    ModuleLibrary& module = Module();
    ASSERT_EQ(SC_SUCCESS, module.Install(record->Item(), 1).code);
    // The section holds three file entries, but FileCount now claims 80,000.
    ASSERT_TRUE(qzdcom::IniFile(m_dir / L"db\\VoduriRe.ini").SetInt(L"44", L"FileCount", 80000));
    const auto items = module.Installed();
    ASSERT_EQ(1u, items.size());
    // The package still reports its three files, and at most nine "has no INI section" warnings
    // are logged rather than one per claimed file.
    EXPECT_EQ(3u, std::static_pointer_cast<hlvmodvaride::VaridePackage>(items[0])->GetFileCount());
    const std::wstring log = m_log->Text();
    size_t warnings = 0;
    for (size_t at = log.find(L"has no INI section"); at != std::wstring::npos;
         at = log.find(L"has no INI section", at + 1))
        ++warnings;
    EXPECT_LE(warnings, 9u);
    EXPECT_EQ(SC_SUCCESS, module.Uninstall(record->Item()).code);
    EXPECT_FALSE(Exists(m_cache + L"\\44"));
}

// What an install or uninstall that ended part-way left (as a kill at that
// point leaves it) is undone at the next start: no registration, cached
// file or temporary without a complete record, and no record of missing
// files. The next install then starts afresh.
TEST_F(ModuleExports, TheNextStartUndoesWorkThatEndedPartWay)
{
    WriteBytes(m_share + L"\\one.exe", m_tool);
    WriteBytes(m_share + L"\\two.exe", m_tool);
    WriteBytes(m_share + L"\\data.dat", "data");
    PackageRecord installing("80", "Installing", "1", "{g80}");
    // Two entry points around a data file. The tool fails on two.exe after one.exe has been
    // registered.
    installing.AddFile(m_share, "one.exe", "razozev://one").AddFile(m_share, "data.dat").AddFile(m_share, "two.exe",
        "razozev://two");
    auto removing = SharePackage("81");
    auto kept = SharePackage("82");
    const std::wstring oneExe = m_cache + L"\\80\\one.exe";
    {
        ModuleLibrary& module = Module();
        ASSERT_EQ(SC_SUCCESS, module.Install(removing->Item(), 1).code);
        ASSERT_EQ(SC_SUCCESS, module.Install(kept->Item(), 1).code);
        // The install ends after the first entry point was registered.
        SetVariable(L"FAKE_DERORARUZ_EXIT", L"5");
        SetVariable(L"FAKE_DERORARUZ_FAIL_ON", L"two.exe");
        EXPECT_EQ(SC_PROCESS_EXITED_WITH_ERROR, module.Install(installing.Item(), 1).code);
        EXPECT_EQ(1u, ToolCallsMatching(kRegister + std::wstring(L"\"") + oneExe + L"\"").size());
        // The uninstall ends after its data file went.
        SetVariable(L"FAKE_DERORARUZ_FAIL_ON", L"81\\App.exe");
        EXPECT_EQ(SC_PROCESS_EXITED_WITH_ERROR, module.Uninstall(removing->Item()).code);
        EXPECT_TRUE(Exists(m_cache + L"\\81\\App.exe"));
        SetVariable(L"FAKE_DERORARUZ_EXIT", L"");
        SetVariable(L"FAKE_DERORARUZ_FAIL_ON", L"");
    }
    m_module.reset();
    // Temporaries of copies, downloads and database rewrites that a kill cut
    // off: a thread's copy and download, and a new package folder being
    // filled, in the staging folder; a download kept for inspection stays.
    const std::wstring ended = m_staging + L"\\" + EndedThreadTag();
    CreateDirectoryW(m_staging.c_str(), nullptr);
    CreateDirectoryW(ended.c_str(), nullptr);
    WriteBytes(ended + L"\\data.dat", "partial copy");
    WriteBytes(ended + L"\\QVX12AB.tmp", "partial download");
    CreateDirectoryW((ended + L".83").c_str(), nullptr);
    WriteBytes(ended + L".83\\data.dat", "whole copy of a package never put in place");
    WriteBytes(m_cache + L"\\82\\QVX12AC.tmp.failed.html", "kept for inspection");
    WriteBytes(m_dir / L"db\\VoduriRe.ini.99999.tmp", "partial database");
    DeleteFileW(m_toolLog.c_str());

    ModuleLibrary& module = Module();
    // The start unregisters one.exe of the unfinished install and App.exe of the unfinished
    // uninstall.
    EXPECT_EQ(1u, ToolCallsMatching(kUnregister + std::wstring(L"\"") + oneExe + L"\"").size());
    EXPECT_EQ(1u, ToolCallsMatching(kUnregister + std::wstring(L"\"") + m_cache + L"\\81\\App.exe\"").size());
    // Only 82 stays in the cache, the staging folder included in what goes. Its inspection file
    // stays, and only VoduriRe.ini stays in db.
    EXPECT_THAT(Entries(m_cache), ::testing::ElementsAre(L"82"));
    EXPECT_THAT(Entries(m_cache + L"\\82"),
        ::testing::UnorderedElementsAre(L"App.exe", L"data.dat", L"readme.txt", L"QVX12AC.tmp.failed.html"));
    EXPECT_THAT(Entries(m_dir / L"db"), ::testing::ElementsAre(L"VoduriRe.ini"));
    const auto items = module.Installed();
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ(L"82", items[0]->GetId());
    EXPECT_EQ(SC_SUCCESS, module.Verify(items[0]).code);
    EXPECT_FALSE(qzdcom::IniFile(m_dir / L"db\\VoduriRe.ini").HasSection(L"80"));

    // The next start finds nothing more to do; the next check installs afresh.
    m_module.reset();
    DeleteFileW(m_toolLog.c_str());
    // After another start the install of 80 begins afresh: both entry points are registered and
    // nothing is unregistered.
    ASSERT_EQ(SC_SUCCESS, Module().Install(installing.Item(), 1).code);
    EXPECT_EQ(2u, ToolCallsMatching(kRegister).size());
    EXPECT_TRUE(ToolCallsMatching(kUnregister).empty());
}

// The next start removes exactly what copies that a kill cut off left:
// nothing of packages whose ids end as the temporaries of earlier builds
// did, nothing of the user's, nothing behind a link, and a read-only copy
// too.
TEST_F(ModuleExports, TheNextStartRemovesTheLeftoversOfCopiesAndNothingElse)
{
    std::vector<std::unique_ptr<PackageRecord>> records;
    // Real packages whose ids end in ".part" or ".PART", or start "QVX" and end ".tmp".
    for (const char* id : {"tools.part", "Viewer.PART", "QVXpkg.tmp", "42"}) {
        records.push_back(SharePackage(id));
        ASSERT_EQ(SC_SUCCESS, Module().Install(records.back()->Item(), 1).code) << id << m_log->Text();
        EXPECT_EQ(SC_SUCCESS, Module().Verify(records.back()->Item()).code) << id;
    }
    m_module.reset();
    // The user's folders in the cache and in a package folder, named like old temporaries.
    CreateDirectoryW((m_cache + L"\\Backup.part").c_str(), nullptr);
    WriteBytes(m_cache + L"\\Backup.part\\thesis.doc", "the user's");
    CreateDirectoryW((m_cache + L"\\42\\notes.part").c_str(), nullptr);
    WriteBytes(m_cache + L"\\42\\notes.part\\mine.txt", "the user's");
    // A folder elsewhere, linked from the cache and from the staging folder.
    const std::wstring outside = m_dir / L"outside";
    CreateDirectoryW(outside.c_str(), nullptr);
    CreateDirectoryW((outside + L"\\sub.part").c_str(), nullptr);
    WriteBytes(outside + L"\\sub.part\\a.txt", "elsewhere");
    WriteBytes(outside + L"\\x.part", "elsewhere");
    WriteBytes(outside + L"\\QVX1.tmp", "elsewhere");
    const std::wstring ended = m_staging + L"\\" + EndedThreadTag();
    CreateDirectoryW(m_staging.c_str(), nullptr);
    ASSERT_TRUE(MakeLink(m_cache + L"\\linked", outside));
    // Links into `outside`: one from the cache, one in the staging folder under an ended thread's
    // tag with ".43".
    ASSERT_TRUE(MakeLink(ended + L".43", outside));
    // A new package folder a kill left, its copy read-only as on the share.
    CreateDirectoryW((ended + L".44").c_str(), nullptr);
    WriteBytes(ended + L".44\\data.dat", "whole copy");
    // A package folder left under the ended tag, its copy read-only.
    SetReadOnly(ended + L".44\\data.dat", true);

    ModuleLibrary& module = Module();
    for (const auto& record : records)
        EXPECT_EQ(SC_SUCCESS, module.Verify(record->Item()).code) << StringUtil::WideToUtf8(record->Item()->GetId());
    EXPECT_EQ(4u, module.Installed().size());
    EXPECT_EQ("the user's", qzdcom::testing::ReadFileBytes(m_cache + L"\\Backup.part\\thesis.doc"));
    EXPECT_TRUE(Exists(m_cache + L"\\42\\notes.part\\mine.txt"));
    // The cache's link stays, and nothing is removed through either link.
    EXPECT_TRUE(IsLink(m_cache + L"\\linked")) << "not the module's link";
    EXPECT_THAT(Entries(outside), ::testing::UnorderedElementsAre(L"sub.part", L"x.part", L"QVX1.tmp"));
    EXPECT_TRUE(Exists(outside + L"\\sub.part\\a.txt"));
    // The ".44" folder is removed although its file is read-only.
    EXPECT_FALSE(Exists(ended + L".44")) << "a read-only copy is removed too";
    EXPECT_THAT(Entries(m_cache), ::testing::IsSupersetOf({L"tools.part", L"Viewer.PART", L"QVXpkg.tmp", L"42",
                                      L"Backup.part", L"linked"}));
    // Windows removes the link in the staging folder as a link; Wine cannot,
    // and there it stays, with the staging folder.
    if (IsLink(ended + L".43"))
        RemoveLink(ended + L".43");
    RemoveLink(m_cache + L"\\linked");
}

// The undo of an install that failed at registration removes what the
// package's record names and nothing by its name alone: not an installed
// package whose id reads as a copy of the failed package's, nor folders and
// files of the user's named as copies and downloads were named before the
// staging folder. Under this build's work-in-progress mark and under an
// earlier build's, which names no thread.
TEST_F(ModuleExports, TheUndoOfAFailedInstallRemovesNothingByItsNameAlone)
{
    struct Case {
        const char* id;
        bool earlierMark;
    };
    // "app" keeps this build's mark; "old" is rewritten to the earlier bare "install" mark, which
    // names no thread.
    const Case kCases[] = {{"app", false}, {"old", true}};
    const qzdcom::IniFile database(m_dir / L"db\\VoduriRe.ini");
    std::vector<std::unique_ptr<PackageRecord>> lookalikes;
    std::vector<std::unique_ptr<PackageRecord>> failed;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.id);
        const std::wstring id = StringUtil::Utf8ToWide(c.id);
        // A real package whose id reads like a copy of the failed package's folder.
        lookalikes.push_back(SharePackage(std::string(c.id) + ".1a-2b.part"));
        ASSERT_EQ(SC_SUCCESS, Module().Install(lookalikes.back()->Item(), 1).code) << m_log->Text();
        EXPECT_EQ(SC_SUCCESS, Module().Verify(lookalikes.back()->Item()).code);
        failed.push_back(SharePackage(c.id));
        SetVariable(L"FAKE_DERORARUZ_EXIT", L"5");
        SetVariable(L"FAKE_DERORARUZ_FAIL_ON", id + L"\\App.exe");
        EXPECT_EQ(SC_PROCESS_EXITED_WITH_ERROR, Module().Install(failed.back()->Item(), 1).code);
        SetVariable(L"FAKE_DERORARUZ_EXIT", L"");
        SetVariable(L"FAKE_DERORARUZ_FAIL_ON", L"");
        // The failed install leaves its Pending mark, starting with "install ".
        ASSERT_THAT(database.GetString(L"Pending", id), HasSubstr(L"install ")) << "the failed install's mark stays";
        if (c.earlierMark) {
            ASSERT_TRUE(database.SetString(L"Pending", id, L"install"));
        }
        // The user's folder and files, named as copies and downloads once were, in the cache and
        // in the failed package's folder.
        const std::wstring user = m_cache + L"\\" + id + L".2019-2020.part";
        CreateDirectoryW(user.c_str(), nullptr);
        WriteBytes(user + L"\\thesis.doc", "the user's thesis");
        const std::wstring folder = m_cache + L"\\" + id;
        WriteBytes(folder + L"\\letter.doc.1f-2e.part", "the user's");
        WriteBytes(folder + L"\\QVX12AB.tmp", "the user's");
        CreateDirectoryW((folder + L"\\1f-2e.part").c_str(), nullptr);
        WriteBytes(folder + L"\\1f-2e.part\\mine.txt", "the user's");
    }
    m_module.reset();

    ModuleLibrary& module = Module();
    // After the start no Pending mark remains and both lookalikes are still installed.
    EXPECT_TRUE(database.GetKeys(L"Pending").empty()) << m_log->Text();
    EXPECT_EQ(2u, module.Installed().size());
    for (size_t i = 0; i < std::size(kCases); ++i) {
        SCOPED_TRACE(kCases[i].id);
        const std::wstring id = StringUtil::Utf8ToWide(kCases[i].id);
        EXPECT_EQ(SC_SUCCESS, module.Verify(lookalikes[i]->Item()).code);
        EXPECT_THAT(Entries(m_cache + L"\\" + id + L".1a-2b.part"),
            ::testing::UnorderedElementsAre(L"App.exe", L"data.dat", L"readme.txt"));
        EXPECT_EQ("the user's thesis",
            qzdcom::testing::ReadFileBytes(m_cache + L"\\" + id + L".2019-2020.part\\thesis.doc"));
        EXPECT_THAT(Entries(m_cache + L"\\" + id),
            ::testing::UnorderedElementsAre(L"letter.doc.1f-2e.part", L"QVX12AB.tmp", L"1f-2e.part"));
        EXPECT_TRUE(Exists(m_cache + L"\\" + id + L"\\1f-2e.part\\mine.txt"));
        EXPECT_EQ(SC_RESOURCE_NOT_INSTALLED, module.Verify(failed[i]->Item()).code);
    }
}

// A package folder someone replaced by a link to a folder elsewhere: neither
// an uninstall nor the next start's undo of a failed install deletes what
// the link leads to.
TEST_F(ModuleExports, NothingIsDeletedThroughALinkInPlaceOfAPackageFolder)
{
    for (const bool undoneAtStart : {false, true}) {
        SCOPED_TRACE(undoneAtStart);
        const std::string id = undoneAtStart ? "46" : "45";
        const std::wstring wideId = StringUtil::Utf8ToWide(id);
        auto record = SharePackage(id);
        SetVariable(L"FAKE_DERORARUZ_EXIT", undoneAtStart ? L"5" : L"");
        SetVariable(L"FAKE_DERORARUZ_FAIL_ON", undoneAtStart ? wideId + L"\\App.exe" : L"");
        const Status installed = Module().Install(record->Item(), 1);
        EXPECT_EQ(undoneAtStart ? SC_PROCESS_EXITED_WITH_ERROR : SC_SUCCESS, installed.code) << m_log->Text();
        SetVariable(L"FAKE_DERORARUZ_EXIT", L"");
        SetVariable(L"FAKE_DERORARUZ_FAIL_ON", L"");
        const std::wstring elsewhere = m_dir / (L"elsewhere" + wideId);
        // The package folder is moved elsewhere and a link put in its place.
        ASSERT_TRUE(MoveFileW((m_cache + L"\\" + wideId).c_str(), elsewhere.c_str()));
        ASSERT_TRUE(MakeLink(m_cache + L"\\" + wideId, elsewhere));
        if (undoneAtStart) {
            m_module.reset();
            Module();
        } else {
            EXPECT_EQ(SC_SUCCESS, Module().Uninstall(record->Item()).code) << m_log->Text();
        }
        // Either way the record is gone, the files behind the link all stay, and the link itself
        // remains.
        EXPECT_TRUE(Module().Installed().empty());
        EXPECT_THAT(Entries(elsewhere), ::testing::UnorderedElementsAre(L"App.exe", L"data.dat", L"readme.txt"));
        EXPECT_TRUE(IsLink(m_cache + L"\\" + wideId));
        RemoveLink(m_cache + L"\\" + wideId);
    }
}

// The last component of the short (8.3) form of an existing path; empty
// when the system gives none.
std::wstring ShortName(const std::wstring& path)
{
    wchar_t shortPath[MAX_PATH];
    // GetShortPathNameW returns 0 on failure, or the needed size when MAX_PATH is too small; both
    // give "".
    const DWORD length = GetShortPathNameW(path.c_str(), shortPath, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return L"";
    const std::wstring full(shortPath, length);
    // With no backslash, find_last_of returns npos, and npos + 1 wraps to 0, so the whole path is
    // returned.
    return full.substr(full.find_last_of(L'\\') + 1);
}

// A package whose id is the short name of another package's cache folder
// reaches that folder through it: it is refused before anything is marked,
// copied or registered, and neither the failure nor the next start's undo
// reads, writes, registers or deletes anything of the other package.
TEST_F(ModuleExports, AnIdThatIsTheShortNameOfAnotherPackagesFolderIsRefused)
{
    for (const bool entryPoint : {false, true}) {
        SCOPED_TRACE(entryPoint ? "with an entry point" : "data only");
        // Ten-digit ids are longer than eight characters, so the folder gets a short name unlike
        // its id.
        const std::string id = entryPoint ? "1234567891" : "1234567890";
        const std::wstring first = m_share + L"\\" + StringUtil::Utf8ToWide(id);
        CreateDirectoryW(first.c_str(), nullptr);
        WriteBytes(first + L"\\data.dat", "the first package's data");
        WriteBytes(first + L"\\notes.txt", "the first package's notes");
        PackageRecord installed(id, "First", "1", "{first-" + id + "}");
        installed.AddFile(first, "data.dat").AddFile(first, "notes.txt");
        if (entryPoint) {
            WriteBytes(first + L"\\App.exe", m_tool);
            installed.AddFile(first, "App.exe", "razozev://first");
        }
        ASSERT_EQ(SC_SUCCESS, Module().Install(installed.Item(), 1).code) << m_log->Text();
        const std::wstring folder = m_cache + L"\\" + StringUtil::Utf8ToWide(id);
        const std::vector<std::wstring> files = Entries(folder);
        const std::wstring shortName = ShortName(folder);
        ASSERT_FALSE(shortName.empty());
        ASSERT_NE(StringUtil::Utf8ToWide(id), shortName) << "the folder needs a short name of its own";

        // The second package: a file the first one has, one it has not, an
        // entry point the first one has, and a file missing from the share.
        const std::wstring second = m_share + L"\\second-" + StringUtil::Utf8ToWide(id);
        CreateDirectoryW(second.c_str(), nullptr);
        WriteBytes(second + L"\\data.dat", "the second package's data");
        WriteBytes(second + L"\\extra.dat", "the second package's extra");
        // The second package's id is the first one's short name, so its cache folder path leads
        // into the first one's folder.
        PackageRecord reaching(StringUtil::WideToUtf8(shortName), "Second", "1", "{second}");
        reaching.AddFile(second, "data.dat").AddFile(second, "extra.dat");
        if (entryPoint) {
            WriteBytes(second + L"\\App.exe", m_tool);
            reaching.AddFile(second, "App.exe", "razozev://second");
        }
        // missing.exe is not on the share, so any transfer would fail; the refusal must come
        // before any file is touched.
        reaching.AddFile(second, "missing.exe");
        DeleteFileW(m_toolLog.c_str());
        const Status refused = Module().Install(reaching.Item(), 1);
        EXPECT_EQ(SC_RESOURCE_UNPARSABLE, refused.code) << m_log->Text();
        EXPECT_EQ(hlvmodvaride::PackageFolder::kAnotherPackagesFolder, refused.detail);
        EXPECT_TRUE(m_log->Contains(L"Package folder " + m_cache + L"\\" + shortName + L" is the folder \""
            + StringUtil::Utf8ToWide(id) + L"\" of another package"));
        EXPECT_FALSE(m_log->Contains(L"second-" + StringUtil::Utf8ToWide(id) + L"\\data.dat, mode"))
            << "nothing of it is transferred";
        EXPECT_FALSE(qzdcom::IniFile(m_dir / L"db\\VoduriRe.ini").HasSection(shortName)) << "nor marked";

        // The next start undoes whatever the failed install left.
        m_module.reset();
        ModuleLibrary& module = Module();
        EXPECT_TRUE(ToolCalls(m_toolLog).empty()) << "neither registered nor unregistered";
        EXPECT_EQ(SC_SUCCESS, module.Verify(installed.Item()).code);
        EXPECT_EQ(SC_RESOURCE_NOT_INSTALLED, module.Verify(reaching.Item()).code);
        // The first package's folder holds exactly what it held, with the same contents.
        EXPECT_EQ(files, Entries(folder));
        EXPECT_EQ("the first package's data", qzdcom::testing::ReadFileBytes(folder + L"\\data.dat"));
        EXPECT_EQ("the first package's notes", qzdcom::testing::ReadFileBytes(folder + L"\\notes.txt"));
        if (entryPoint) {
            EXPECT_EQ(m_tool, qzdcom::testing::ReadFileBytes(folder + L"\\App.exe"));
        }
        EXPECT_TRUE(qzdcom::IniFile(m_dir / L"db\\VoduriRe.ini").GetKeys(L"Pending").empty());
        ASSERT_EQ(SC_SUCCESS, module.Uninstall(installed.Item()).code);
        m_module.reset();
    }
}

// A record that an earlier build let through, of a package whose id is the
// short name of another package's folder: neither its uninstall nor the
// undo of its unfinished install unregisters or deletes the other
// package's files, and the record goes.
TEST_F(ModuleExports, ARecordReachingAnotherPackagesFolderNeverTouchesIt)
{
    for (const bool undoneAtStart : {false, true}) {
        SCOPED_TRACE(undoneAtStart ? "undone at the next start" : "uninstalled");
        const std::string id = undoneAtStart ? "9876543210" : "9876543211";
        auto installed = SharePackage(id);
        ASSERT_EQ(SC_SUCCESS, Module().Install(installed->Item(), 1).code) << m_log->Text();
        const std::wstring folder = m_cache + L"\\" + StringUtil::Utf8ToWide(id);
        const std::wstring shortName = ShortName(folder);
        ASSERT_NE(StringUtil::Utf8ToWide(id), shortName) << "the folder needs a short name of its own";
        PackageRecord reaching(StringUtil::WideToUtf8(shortName), "Second", "1", "{second}");
        reaching.AddFile(m_share, "App.exe", "razozev://second").AddFile(m_share, "data.dat");
        {
            // A VarideModule in this process writes the second package's record straight into the
            // database without an install, as an earlier build could have.
            hlvmodvaride::VarideModule earlier(nullptr);
            earlier.Initialize();
            ASSERT_EQ(SC_SUCCESS, earlier.WritePackageToIniFile(*earlier.ParsePackage(reaching.details()), 1).code);
        }
        const qzdcom::IniFile database(m_dir / L"db\\VoduriRe.ini");
        m_module.reset();
        DeleteFileW(m_toolLog.c_str());
        if (undoneAtStart) {
            // A bare "install" mark makes the next start undo the record as an unfinished install.
            ASSERT_TRUE(database.SetString(L"Pending", shortName, L"install"));
        }
        ModuleLibrary& module = Module();
        if (!undoneAtStart) {
            EXPECT_EQ(SC_SUCCESS, module.Uninstall(reaching.Item()).code) << m_log->Text();
        }
        EXPECT_TRUE(ToolCalls(m_toolLog).empty()) << "neither unregistered";
        // The module logs that it leaves the other package's App.exe alone, and the tool is not
        // run.
        EXPECT_TRUE(m_log->Contains(L"Not touching " + m_cache + L"\\" + shortName + L"\\App.exe: the package folder is "
            L"the folder \"" + StringUtil::Utf8ToWide(id) + L"\" of another package")) << m_log->Text();
        EXPECT_THAT(Entries(folder), ::testing::UnorderedElementsAre(L"App.exe", L"data.dat", L"readme.txt"));
        EXPECT_EQ(m_tool, qzdcom::testing::ReadFileBytes(folder + L"\\App.exe"));
        EXPECT_EQ(SC_SUCCESS, module.Verify(installed->Item()).code);
        EXPECT_EQ(SC_RESOURCE_NOT_INSTALLED, module.Verify(reaching.Item()).code);
        // The record of the second package goes and no mark remains.
        EXPECT_THAT(database.GetKeys(L"Pending"), ::testing::IsEmpty());
        ASSERT_EQ(SC_SUCCESS, module.Uninstall(installed->Item()).code);
        m_module.reset();
    }
}

// Runs an action once, on the installing thread, just before the step of an
// install that reaches the package folder `path` by its name, while it lives.
class StepTrigger {
public:
    using Step = hlvmodvaride::PackageFolder::Step;

    // The trigger registers itself as the single current one; the destructor clears it, so only
    // one may live at a time.
    StepTrigger(Step step, std::wstring path, std::function<void()> action)
        : m_step(step), m_path(std::move(path)), m_action(std::move(action))
    {
        Current() = this;
    }
    StepTrigger(const StepTrigger&) = delete;
    StepTrigger& operator=(const StepTrigger&) = delete;
    ~StepTrigger() { Current() = nullptr; }

    int fired() const { return m_fired; }

private:
    static StepTrigger*& Current()
    {
        static StepTrigger* current = nullptr;
        return current;
    }
    static void AtStep(Step step, const std::wstring& path)
    {
        StepTrigger* trigger = Current();
        // The first call matching step and path runs the action, and every later match is still
        // counted, so fired() tells how many matches there were.
        if (trigger && trigger->m_step == step && trigger->m_path == path && trigger->m_fired++ == 0)
            trigger->m_action();
    }

    const Step m_step;
    const std::wstring m_path;
    const std::function<void()> m_action;
    int m_fired = 0;
    // The hook is in place only while the trigger lives. AtStep is static because the hook takes a
    // plain function.
    qzdcom::ScopedHook<hlvmodvaride::PackageFolder::StepFn> m_hook{hlvmodvaride::PackageFolder::StepHook(), &AtStep};
};

// Two installs at once, of an id and of the short name of its folder: the
// first check of the second one passes while the first one's folder is not
// there yet. Whenever that folder comes before a later step reaches the
// second one's folder by its name (Prepare looking at it, a download making
// it while the other files are staged, Commit renaming the staged files into
// place), the second install is refused there: nothing of it lands in the
// first one's folder or is registered, and the next start leaves no record
// of it. The install runs in this process, where the step hook is; the first
// one runs through the module library on a thread of its own.
TEST_F(ModuleExports, AnotherPackagesFolderThatComesAfterTheFirstCheckIsRefusedAtTheNextStep)
{
    using Step = hlvmodvaride::PackageFolder::Step;
    ReferenceServer server;
    ASSERT_TRUE(server.ready());
    UseServer(server, server.Url("plain"));
    m_settings.SetDword(qzdcom::CONFIG_AUTO_TRY_HTTP_DOWNLOAD, 1, L"AutoTryHttpDownload", true);
    struct Case {
        const char* name;
        Step step;
        int mode;
        bool entryPoint;
        bool dataOnShare; // else a copy fetches it through the download
    };
    const Case kCases[] = {
        {"before Prepare, copy", Step::kPrepare, 1, true, true},
        {"before Prepare, download", Step::kPrepare, 2, true, true},
        {"before the Commit at the end", Step::kCommit, 1, false, true},
        {"before the Commit ahead of the registration", Step::kCommit, 1, true, true},
        {"before a download into the folder staged whole", Step::kDownload, 1, true, false},
    };
    int row = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ModuleLibrary& module = Module();
        // Ten-digit ids, one per row, so each gets a short name unlike itself.
        const std::wstring id = L"135792468" + std::to_wstring(row);
        const std::wstring folder = m_cache + L"\\" + id;
        // Under Wine a short name comes from the long name alone; Windows
        // gives the first such folder "~1" either way.
        CreateDirectoryW(folder.c_str(), nullptr);
        // The short name is found by making the folder and removing it again, so the second
        // install starts before the first one's folder exists.
        const std::wstring shortName = ShortName(folder);
        RemoveDirectoryW(folder.c_str());
        ASSERT_FALSE(shortName.empty());
        ASSERT_NE(id, shortName) << "the folder needs a short name of its own";

        const std::wstring firstShare = m_share + L"\\" + id;
        CreateDirectoryW(firstShare.c_str(), nullptr);
        WriteBytes(firstShare + L"\\App.exe", m_tool);
        WriteBytes(firstShare + L"\\data.dat", "the first package's data");
        WriteBytes(firstShare + L"\\notes.txt", "the first package's notes");
        PackageRecord first(StringUtil::WideToUtf8(id), "First", "1", "{first-" + std::to_string(row) + "}");
        first.AddFile(firstShare, "App.exe", "razozev://first").AddFile(firstShare, "data.dat").AddFile(firstShare,
            "notes.txt");

        // The second package has a file the first one has, one it has not
        // and, in most rows, an entry point of the same name as the first
        // one's.
        const std::wstring secondShare = m_share + L"\\second-" + std::to_wstring(row);
        CreateDirectoryW(secondShare.c_str(), nullptr);
        if (c.dataOnShare)
            WriteBytes(secondShare + L"\\data.dat", "the second package's data");
        WriteBytes(secondShare + L"\\extra.dat", "the second package's extra");
        // The second package's id is that short name.
        PackageRecord second(StringUtil::WideToUtf8(shortName), "Second", "1", "{second-" + std::to_string(row) + "}");
        second.AddFile(secondShare, "data.dat").AddFile(secondShare, "extra.dat");
        if (c.entryPoint) {
            WriteBytes(secondShare + L"\\App.exe", m_tool);
            second.AddFile(secondShare, "App.exe", "razozev://second");
        }
        // The server's downloads are keyed by the second package's id.
        const std::string served = StringUtil::WideToUtf8(shortName) + "/";
        Json::Value downloads;
        downloads[served + "data.dat"] = "the second package's downloaded data";
        downloads[served + "extra.dat"] = "the second package's downloaded extra";
        downloads[served + "App.exe"]["base64"] = Base64(m_tool);
        Json::Value state;
        state["downloads"] = downloads;
        ASSERT_TRUE(server.SetState(state));
        DeleteFileW(m_toolLog.c_str());

        Status firstInstalled;
        Status refused;
        {
            // Before the chosen step reaches the short-name path, the first package is installed
            // on another thread to completion, so its folder now answers to that short name.
            StepTrigger trigger(c.step, m_cache + L"\\" + shortName, [&] {
                std::thread other([&] { firstInstalled = module.Install(first.Item(), 1); });
                other.join();
                EXPECT_EQ(shortName, ShortName(folder)) << "the second id reaches the first one's folder";
            });
            // Runs in this process so the step hook sees its steps.
            hlvmodvaride::VarideModule installing(nullptr);
            ASSERT_EQ(SC_SUCCESS, installing.Initialize().code);
            refused = installing.Install(second.Item(), c.mode, false);
            // Exactly one step must have reached the short-name path.
            EXPECT_EQ(1, trigger.fired());
        }
        EXPECT_EQ(SC_SUCCESS, firstInstalled.code) << m_log->Text();
        EXPECT_EQ(SC_RESOURCE_UNPARSABLE, refused.code) << m_log->Text();
        EXPECT_EQ(hlvmodvaride::PackageFolder::kAnotherPackagesFolder, refused.detail);
        EXPECT_TRUE(m_log->Contains(L"Package folder " + m_cache + L"\\" + shortName + L" is the folder \"" + id
            + L"\" of another package"));

        // The next start undoes whatever the refused install left.
        m_module.reset();
        ModuleLibrary& restarted = Module();
        // Only the first package's registration appears in the tool log.
        EXPECT_THAT(ToolCalls(m_toolLog), ::testing::ElementsAre(HasSubstr(kRegister + std::wstring(L"\"") + folder
                                              + L"\\App.exe\"")))
            << "the first package's registration alone";
        EXPECT_EQ(SC_SUCCESS, restarted.Verify(first.Item()).code);
        EXPECT_THAT(Entries(folder), ::testing::UnorderedElementsAre(L"App.exe", L"data.dat", L"notes.txt"));
        EXPECT_EQ(m_tool, qzdcom::testing::ReadFileBytes(folder + L"\\App.exe"));
        EXPECT_EQ("the first package's data", qzdcom::testing::ReadFileBytes(folder + L"\\data.dat"));
        EXPECT_EQ("the first package's notes", qzdcom::testing::ReadFileBytes(folder + L"\\notes.txt"));
        EXPECT_THAT(Entries(m_cache), ::testing::Not(::testing::Contains(shortName)));
        // The staging folder is gone after the start.
        EXPECT_FALSE(Exists(m_staging)) << "nothing staged stays";
        EXPECT_EQ(SC_RESOURCE_NOT_INSTALLED, restarted.Verify(second.Item()).code);
        const qzdcom::IniFile database(m_dir / L"db\\VoduriRe.ini");
        EXPECT_FALSE(database.HasSection(shortName));
        EXPECT_THAT(database.GetKeys(L"Pending"), ::testing::IsEmpty());
        EXPECT_THAT(database.GetKeys(L"Index"), ::testing::Not(::testing::Contains(shortName)));
        ASSERT_EQ(SC_SUCCESS, restarted.Uninstall(first.Item()).code);
        ++row;
    }
}

// The database takes ids that differ only in letter case, of any letter,
// for one: a second package whose id differs so from a recorded one is
// refused, and the first keeps its record, its registration and its files.
TEST_F(ModuleExports, AnIdDifferingFromARecordedOneOnlyInLetterCaseIsRefused)
{
    struct Case {
        const wchar_t* recorded;
        const wchar_t* second;
        int mode;
        const wchar_t* detail;
    };
    // Lower and upper ASCII, and ä against Ä, refused in mode 0 by the database check. In mode 1
    // the refusal's detail is the folder one.
    const Case kCases[] = {
        {L"pkg-a", L"PKG-A", 0, hlvmodvaride::VarideModule::kIdDifferingInCase},
        {L"pkg-\u00e4", L"pkg-\u00c4", 0, hlvmodvaride::VarideModule::kIdDifferingInCase},
        {L"pkg-b", L"Pkg-B", 1, hlvmodvaride::PackageFolder::kAnotherPackagesFolder},
    };
    int row = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(StringUtil::WideToUtf8(c.second));
        // Each package's files in a share folder of its own.
        std::vector<std::unique_ptr<PackageRecord>> records;
        std::vector<std::wstring> programs;
        for (const wchar_t* id : {c.recorded, c.second}) {
            const std::wstring folder = m_share + L"\\" + std::to_wstring(row++);
            CreateDirectoryW(folder.c_str(), nullptr);
            WriteBytes(folder + L"\\App.exe", m_tool);
            WriteBytes(folder + L"\\data.dat", StringUtil::WideToUtf8(id));
            records.push_back(std::make_unique<PackageRecord>(StringUtil::WideToUtf8(id), "Package", "1",
                "{" + StringUtil::WideToUtf8(id) + "}"));
            records.back()->AddFile(folder, "App.exe", "razozev://app").AddFile(folder, "data.dat");
            // The program registered: on the share in mode 0, in the cache in mode 1.
            programs.push_back(c.mode == 0 ? folder + L"\\App.exe" : m_cache + L"\\" + id + L"\\App.exe");
        }
        ModuleLibrary& module = Module();
        DeleteFileW(m_toolLog.c_str());
        ASSERT_EQ(SC_SUCCESS, module.Install(records[0]->Item(), c.mode).code) << m_log->Text();
        const Status refused = module.Install(records[1]->Item(), c.mode);
        EXPECT_EQ(SC_RESOURCE_UNPARSABLE, refused.code) << m_log->Text();
        EXPECT_EQ(c.detail, refused.detail);
        if (c.mode == 0) {
            EXPECT_TRUE(m_log->Contains(L"Package " + std::wstring(c.second) + L" refused: the database holds package "
                + c.recorded + L", whose id differs only in letter case"));
        }
        const auto items = module.Installed();
        ASSERT_EQ(1u, items.size());
        EXPECT_EQ(c.recorded, items[0]->GetId());
        EXPECT_EQ(SC_SUCCESS, module.Verify(records[0]->Item()).code);
        EXPECT_THAT(ToolCalls(m_toolLog), ::testing::ElementsAre(HasSubstr(L"\"" + programs[0] + L"\"")));

        // Once the first is gone, the second installs and stays on its own.
        ASSERT_EQ(SC_SUCCESS, module.Uninstall(records[0]->Item()).code);
        // The second package was never registered while the first existed.
        EXPECT_TRUE(ToolCallsMatching(L"\"" + programs[1] + L"\"").empty()) << "never registered";
        EXPECT_TRUE(module.Installed().empty());
        ASSERT_EQ(SC_SUCCESS, module.Install(records[1]->Item(), c.mode).code) << m_log->Text();
        EXPECT_EQ(SC_SUCCESS, module.Verify(records[1]->Item()).code);
        ASSERT_EQ(1u, module.Installed().size());
        EXPECT_EQ(c.second, module.Installed()[0]->GetId());
        ASSERT_EQ(SC_SUCCESS, module.Uninstall(records[1]->Item()).code);
    }
}

// Copies keep the read-only attribute of the share's files; the module
// removes them all the same: at uninstall, and when the next start undoes a
// failed install.
TEST_F(ModuleExports, ReadOnlyCopiesAreRemovedLikeAnyOther)
{
    auto removed = SharePackage("50");
    auto failed = SharePackage("51");
    // Every file on both shares is read-only, so the copies are read-only too.
    for (const wchar_t* id : {L"50", L"51"}) {
        for (const wchar_t* name : {L"App.exe", L"data.dat", L"readme.txt"})
            SetReadOnly(m_share + L"\\" + id + L"\\" + name, true);
    }
    {
        ModuleLibrary& module = Module();
        ASSERT_EQ(SC_SUCCESS, module.Install(removed->Item(), 1).code) << m_log->Text();
        EXPECT_TRUE(IsReadOnly(m_cache + L"\\50\\data.dat")) << "copied as the share has it";
        EXPECT_EQ(SC_SUCCESS, module.Uninstall(removed->Item()).code) << m_log->Text();
        EXPECT_FALSE(Exists(m_cache + L"\\50"));
        SetVariable(L"FAKE_DERORARUZ_EXIT", L"5");
        SetVariable(L"FAKE_DERORARUZ_FAIL_ON", L"51\\App.exe");
        EXPECT_EQ(SC_PROCESS_EXITED_WITH_ERROR, module.Install(failed->Item(), 1).code);
        SetVariable(L"FAKE_DERORARUZ_EXIT", L"");
        SetVariable(L"FAKE_DERORARUZ_FAIL_ON", L"");
        EXPECT_TRUE(IsReadOnly(m_cache + L"\\51\\data.dat"));
    }
    m_module.reset();
    Module();
    // The next start removes 51's read-only copy and does not log it as staying marked.
    EXPECT_FALSE(Exists(m_cache + L"\\51")) << m_log->Text();
    EXPECT_FALSE(m_log->Contains(L"stays marked"));
    EXPECT_TRUE(qzdcom::IniFile(m_dir / L"db\\VoduriRe.ini").GetKeys(L"Pending").empty());
    // Clears read-only so the temp folder can be removed.
    for (const std::wstring& folder : {m_share + L"\\50", m_share + L"\\51", m_cache + L"\\51"}) {
        for (const std::wstring& name : Entries(folder))
            SetReadOnly(folder + L"\\" + name, false);
    }
}

// A kill right after an install made its package folder, or after an
// uninstall removed its last file, leaves an empty folder: the next start
// removes an empty folder that no record names, and only that.
TEST_F(ModuleExports, TheNextStartRemovesEmptyFoldersNoRecordNames)
{
    auto installed = SharePackage("71");
    // Installed in mode 0, so its record exists but the package has no cache folder.
    ASSERT_EQ(SC_SUCCESS, Module().Install(installed->Item(), 0).code);
    m_module.reset();
    // A thread that runs, as one installing in another module would.
    qzdcom::UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::atomic<DWORD> workerId{0};
    std::thread worker([&] {
        workerId = GetCurrentThreadId();
        WaitForSingleObject(stop.get(), 60000);
    });
    // Waits until the worker has published its thread id.
    while (workerId == 0)
        Sleep(1);
    const std::wstring working = StringUtil::Format(L"%lx-%lx", static_cast<unsigned long>(GetCurrentProcessId()),
        static_cast<unsigned long>(workerId.load()));
    const qzdcom::IniFile database(m_dir / L"db\\VoduriRe.ini");
    struct Case {
        const wchar_t* name;
        const wchar_t* pending; // the work-in-progress mark, or none
        bool empty;
        bool kept;
    };
    const std::wstring ended = L"install " + EndedThreadTag();
    const std::wstring atWork = L"install " + working;
    // An empty folder with no record is removed, whatever its name. It is also removed when its
    // mark names an ended thread or is an earlier bare "uninstall". A folder stays when a record
    // names it, when a live thread's mark names it, or when it holds a file.
    const Case kCases[] = {
        {L"70", nullptr, true, false},               // made, then killed before the record
        {L"71", nullptr, true, true},                // an installed package's (run from the share)
        {L"72", atWork.c_str(), true, true},         // being filled by a thread that runs
        {L"73", ended.c_str(), true, false},         // its uninstall killed before the folder went
        {L"74", L"uninstall", true, false},          // marked by an earlier build
        {L"75", nullptr, false, true},               // holds something
        {L"Empty.part", nullptr, true, false},
    };
    for (const Case& c : kCases) {
        const std::wstring folder = m_cache + L"\\" + c.name;
        CreateDirectoryW(folder.c_str(), nullptr);
        if (!c.empty)
            WriteBytes(folder + L"\\mine.txt", "the user's");
        if (c.pending) {
            ASSERT_TRUE(database.SetString(L"Pending", c.name, c.pending));
        }
    }
    const std::wstring emptyOutside = m_dir / L"empty";
    CreateDirectoryW(emptyOutside.c_str(), nullptr);
    // An empty linked folder is neither removed nor emptied through the link.
    ASSERT_TRUE(MakeLink(m_cache + L"\\emptylink", emptyOutside));

    Module();
    for (const Case& c : kCases)
        EXPECT_EQ(c.kept, Exists(m_cache + L"\\" + c.name)) << StringUtil::WideToUtf8(c.name);
    EXPECT_TRUE(IsLink(m_cache + L"\\emptylink"));
    EXPECT_TRUE(Exists(emptyOutside));
    // Only the mark of the live thread stays.
    EXPECT_THAT(database.GetKeys(L"Pending"), ::testing::ElementsAre(L"72"));
    SetEvent(stop.get());
    worker.join();
    RemoveLink(m_cache + L"\\emptylink");
}

// The start-up clean-up of one module object while another installs in
// another thread: the package folder it fills, still empty while the
// download is on its way, its copy in the staging folder and its mark stay.
TEST_F(ModuleExports, TheStartUpCleanUpLeavesAnInstallAtWorkAlone)
{
    ReferenceServer server;
    ASSERT_TRUE(server.ready());
    UseServer(server, server.Url("plain"));
    const std::string path = "/SAAS/API/1.0/REST/user/applications/download/92/" + Base64("a.dat");
    // Holds the response three seconds, so the install is mid-download while another module
    // starts.
    server.Script(qzdcom::testing::Answer("GET", path)
                      .Body("downloaded")
                      .Header("Content-Type", "application/octet-stream")
                      .DelayMs(3000));
    PackageRecord record("92", "Ninety-two", "1", "{g92}");
    record.AddFile(m_share, "a.dat");
    ModuleLibrary& module = Module();
    Status installed;
    std::thread installing([&] { installed = module.Install(record.Item(), 2); });
    // Waits up to about ten seconds for the request to reach the server.
    for (int i = 0; i < 1000 && server.RequestsTo(path).empty(); ++i)
        Sleep(10);
    EXPECT_FALSE(server.RequestsTo(path).empty());
    EXPECT_TRUE(Entries(m_cache + L"\\92").empty()) << "the download is on its way";
    {
        // A second module's Initialize runs its start-up clean-up while the download is under way.
        hlvmodvaride::VarideModule starting(nullptr);
        starting.Initialize();
    }
    // The empty package folder and the download's staging folder stay.
    EXPECT_TRUE(Exists(m_cache + L"\\92"));
    EXPECT_EQ(1u, Entries(m_staging).size()) << "the download's folder";
    installing.join();
    EXPECT_EQ(SC_SUCCESS, installed.code) << m_log->Text();
    EXPECT_EQ(SC_SUCCESS, module.Verify(record.Item()).code);
    EXPECT_EQ("downloaded", qzdcom::testing::ReadFileBytes(m_cache + L"\\92\\a.dat"));
    EXPECT_THAT(Entries(m_cache), ::testing::ElementsAre(L"92"));
}

// The entitlement thread and the pipe thread call at the same time.
TEST_F(ModuleExports, TwoThreadsWorkOnPackagesAtOnce)
{
    auto first = SharePackage("60", "First");
    auto second = SharePackage("61", "Second");
    ModuleLibrary& module = Module();
    std::atomic<int> failures{0};
    // Each round installs, verifies, finds by encpath and uninstalls, and a final install follows.
    // Any step that fails is counted.
    const auto churn = [&](PackageRecord* record, int mode, const std::string& name) {
        const std::wstring encpath = StringUtil::Utf8ToWide(Hex(name + "/App.exe", false));
        for (int round = 0; round < 5; ++round) {
            std::shared_ptr<qzdcom::DesktopItem> found;
            if (!module.Install(record->Item(), mode).IsSuccess() || !module.Verify(record->Item()).IsSuccess()
                || !module.Find({{L"encpath", encpath}}, &found).IsSuccess()
                || !module.Uninstall(record->Item()).IsSuccess())
                ++failures;
        }
        if (!module.Install(record->Item(), mode).IsSuccess())
            ++failures;
    };
    std::thread a(churn, first.get(), 1, "First");
    std::thread b(churn, second.get(), 0, "Second");
    a.join();
    b.join();
    EXPECT_EQ(0, failures.load()) << m_log->Text();
    const auto items = module.Installed();
    ASSERT_EQ(2u, items.size());
    EXPECT_EQ(SC_SUCCESS, module.Verify(items[0]).code);
    EXPECT_EQ(SC_SUCCESS, module.Verify(items[1]).code);
    // Twelve registrations are two threads times five rounds plus one final install each. Ten
    // unregistrations are two threads times five rounds.
    EXPECT_EQ(12u, ToolCallsMatching(kRegister).size());
    EXPECT_EQ(10u, ToolCallsMatching(kUnregister).size());
}

} // namespace
