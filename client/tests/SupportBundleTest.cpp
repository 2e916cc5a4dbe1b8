/*
 * Tests SupportBundle, which runs a support.vbs script under the system script host with four
 * arguments and takes the bundle path that the script writes into a product registry value. The
 * fixture points both the program-folder hook and the install folder at a temporary folder and
 * saves that registry value. Its scripts begin with kRecordArguments, so each run leaves its
 * arguments in args.txt. The cases cover a good run, failures with a stale earlier answer present,
 * a missing script, a hung script ended at its time limit, the real script against a planted log,
 * and the About dialog's button.
 */
#include "client/SupportBundle.h"
#include "client/tests/TrayTesting.h"
#include "common/ConfigStoreRegistry.h"
#include "common/Hooks.h"
#include "common/Registry.h"
#include "common/testing/MessageBoxCatcher.h"
#include "common/testing/SavedRegValue.h"
#include "common/testing/TempDir.h"

#include <tlhelp32.h>

#include <fstream>

using qzdclient::SupportBundle;
using qzdcom::StringUtil;

namespace {

// The start of every test script: the script host's four arguments, one a
// line, into args.txt beside it (the first is the script itself, the other
// three are the script's), and the folder the test made for it to name.
constexpr char kRecordArguments[] =
    "Set fso = CreateObject(\"Scripting.FileSystemObject\")\r\n"
    "Set shell = CreateObject(\"WScript.Shell\")\r\n"
    "here = fso.GetParentFolderName(WScript.ScriptFullName)\r\n"
    "Set out = fso.CreateTextFile(here & \"\\args.txt\", True)\r\n"
    "out.WriteLine WScript.ScriptFullName\r\n"
    "For i = 0 To WScript.Arguments.Count - 1\r\n"
    "    out.WriteLine WScript.Arguments(i)\r\n"
    "Next\r\n"
    "out.Close\r\n"
    "resultValue = \"HKCU\\\" & WScript.Arguments(2)\r\n"
    "bundle = here & \"\\bundle folder\"\r\n";

// Stands a test's folder in for the program's, where the script is looked
// for first: the build puts the product's script beside the test programs.
class ProgramFolderStandIn {
public:
    // Hooks the program-folder lookup for this object's lifetime and makes it return folder. The
    // folder lives in a function-local static because the hook takes a plain function.
    explicit ProgramFolderStandIn(const std::wstring& folder) : m_hook(qzdcom::hooks::ProgramFolder(), &Read)
    {
        Folder() = folder;
    }

private:
    static std::wstring& Folder()
    {
        static std::wstring folder;
        return folder;
    }
    static std::wstring Read() { return Folder(); }

    qzdcom::ScopedHook<qzdcom::hooks::ProgramFolderFn> m_hook;
};

// An environment variable of this process, and so of the programs it
// starts, set for the object's life.
class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(std::wstring name, const std::wstring& value) : m_name(std::move(name))
    {
        // 32768 characters is the largest size an environment value can have, so any value fits. A
        // length of 0, meaning unset or empty, counts as absent, and such a variable is removed on
        // restore.
        wchar_t saved[32768];
        const DWORD length = GetEnvironmentVariableW(m_name.c_str(), saved, 32768);
        m_existed = length > 0 && length < 32768;
        if (m_existed)
            m_saved.assign(saved, length);
        SetEnvironmentVariableW(m_name.c_str(), value.c_str());
    }
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;
    // Puts back the saved value, or removes the variable when nothing was saved.
    ~ScopedEnvironmentVariable() { SetEnvironmentVariableW(m_name.c_str(), m_existed ? m_saved.c_str() : nullptr); }

private:
    std::wstring m_name;
    std::wstring m_saved;
    bool m_existed = false;
};

class SupportBundleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The desktop folder's name holds a blank, which tests that the arguments are passed
        // quoted.
        CreateDirectoryW(Desktop().c_str(), nullptr);
        CreateDirectoryW((m_dir / L"bundle folder").c_str(), nullptr);
        m_config->SetString(qzdcom::CONFIG_INSTALL_DIR, m_dir.path());
    }

    std::wstring Desktop() const { return m_dir / L"Desk top"; }
    std::wstring Bundle() const { return m_dir / L"bundle folder"; }

    void WriteScript(const std::string& body)
    {
        // Binary mode keeps the script's CRLF line ends exactly as written.
        std::ofstream script(StringUtil::WideToUtf8(m_dir / L"support.vbs"), std::ios::binary);
        script << kRecordArguments << body;
    }
    std::vector<std::string> Arguments()
    {
        std::vector<std::string> lines;
        std::ifstream file(StringUtil::WideToUtf8(m_dir / L"args.txt"));
        // Any CR left at a line's end is removed, so lines compare equal to plain strings.
        for (std::string line; std::getline(file, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }
    // PumpingWait is the wait used while the script runs; the default limit is the product's own.
    Status Collect(std::wstring* path, DWORD timeLimitMs = SupportBundle::kTimeLimitMs)
    {
        return SupportBundle::CollectAndBundleAsZip(m_config, Desktop(), path, &SupportBundle::PumpingWait,
            timeLimitMs);
    }
    std::wstring Result() const
    {
        std::wstring value;
        // Reads the registry value the script answers in, which is empty if the value is absent.
        qzdcom::Registry(HKEY_CURRENT_USER, qzdcom::kProductKeyPath).GetString(SupportBundle::kResultValue, &value);
        return value;
    }

    // Counts cscript.exe processes by name, ignoring case, to show that no script host was left
    // running.
    static int RunningScriptHosts()
    {
        qzdcom::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        PROCESSENTRY32W entry = {};
        entry.dwSize = sizeof(entry);
        int count = 0;
        for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry))
            count += _wcsicmp(entry.szExeFile, L"cscript.exe") == 0 ? 1 : 0;
        return count;
    }

    qzdcom::testing::LogCapture m_log;
    qzdcom::testing::TempDir m_dir;
    // Declared after m_dir because members are built in declaration order, so the temporary folder
    // already exists when its path is taken.
    ProgramFolderStandIn m_programFolder{m_dir.path()};
    qzdcom::testing::SavedRegValue m_result{HKEY_CURRENT_USER, qzdcom::kProductKeyPath, SupportBundle::kResultValue};
    std::shared_ptr<qzdcom::Config> m_config = qzdcom::Config::CreateInMemory();
};

TEST_F(SupportBundleTest, TheScriptHostGetsFourQuotedArgumentsAndItsAnswerIsTheBundle)
{
    WriteScript("shell.RegWrite resultValue, bundle, \"REG_SZ\"\r\nWScript.Quit 0\r\n");
    std::wstring path;
    const Status status = Collect(&path);
    ASSERT_TRUE(status.IsSuccess()) << StringUtil::WideToUtf8(status.ToString());
    EXPECT_EQ(path, Bundle());
    const std::vector<std::string> expected = {StringUtil::WideToUtf8(m_dir / L"support.vbs"), "Dovuzor Desktop",
        StringUtil::WideToUtf8(Desktop()), "SOFTWARE\\Dariri, Inc.\\Dovuzor Desktop\\DiagnosticBundlePath"};
    EXPECT_EQ(Arguments(), expected) << "each argument whole, blanks and commas included";
    EXPECT_TRUE(m_log.Contains(L"Collecting diagnostic information\n"));
}

TEST_F(SupportBundleTest, EveryFailureIsAnErrorAndAnOldAnswerNeverCounts)
{
    struct Case {
        const char* name;
        std::string script;
        StatusCode code;
        const wchar_t* logged;
    };
    // Each case starts with an earlier run's answer in place. A script that writes nothing, one
    // that names a file that does not exist, and one that exits with 3 must each fail, leave path
    // untouched and ignore the stale value.
    const Case kCases[] = {
        {"writes nothing", "WScript.Quit 0\r\n", SC_ERROR, L"Script failed to write a result\n"},
        {"names no file", "shell.RegWrite resultValue, bundle & \"\\missing.zip\", \"REG_SZ\"\r\nWScript.Quit 0\r\n",
            SC_ERROR, L"Script failed to write a result\n"},
        {"exits with 3", "shell.RegWrite resultValue, bundle, \"REG_SZ\"\r\nWScript.Quit 3\r\n",
            SC_PROCESS_EXITED_WITH_ERROR, L"Failed to run support script: SC_PROCESS_EXITED_WITH_ERROR"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        m_log.Clear();
        // The answer of an earlier run, still naming a folder that exists.
        qzdcom::Registry(HKEY_CURRENT_USER, qzdcom::kProductKeyPath).SetString(SupportBundle::kResultValue, Bundle());
        WriteScript(c.script);
        std::wstring path = L"untouched";
        const Status status = Collect(&path);
        EXPECT_EQ(status.code, c.code) << StringUtil::WideToUtf8(status.ToString());
        EXPECT_EQ(path, L"untouched");
        EXPECT_TRUE(m_log.Contains(c.logged)) << StringUtil::WideToUtf8(m_log.text());
        // Four lines in args.txt show that the script did run, so the failure came from its result
        // and not from starting it.
        EXPECT_EQ(Arguments().size(), 4u) << "the script ran";
    }
}

TEST_F(SupportBundleTest, WithoutTheScriptNothingIsStarted)
{
    qzdcom::Registry(HKEY_CURRENT_USER, qzdcom::kProductKeyPath).SetString(SupportBundle::kResultValue, Bundle());
    std::wstring path = L"untouched";
    EXPECT_FALSE(Collect(&path).IsSuccess());
    EXPECT_EQ(path, L"untouched");
    // With no support.vbs in either folder, the lookup fails before anything is started.
    EXPECT_TRUE(m_log.Contains(L"Failed to locate path to support.vbs\n"));
    EXPECT_FALSE(m_log.Contains(L"Collecting diagnostic information"));
    EXPECT_EQ(Result(), Bundle()) << "nothing was started, so nothing was reset";
}

// A script that hangs is ended when its time is up, and the thread that
// waited kept its messages flowing meanwhile.
TEST_F(SupportBundleTest, AHungScriptIsEndedAtItsTimeLimitWhileMessagesFlow)
{
    // Wine's script host has no WScript.Sleep: the script spins.
    WriteScript("Do\r\nLoop\r\n");
    // A message-only window gives the timer a target; its ticks count up only if the wait
    // dispatches messages.
    const HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    // Static, because the timer callback is a capture-less lambda turned into a function pointer
    // and cannot reach locals.
    static int s_timerTicks;
    s_timerTicks = 0;
    SetTimer(window, 1, 50, [](HWND, UINT, UINT_PTR, DWORD) { ++s_timerTicks; });
    std::wstring path;
    // A 3000 ms limit instead of the product's, so the spinning script is cut off quickly and its
    // host ended.
    const Status status = Collect(&path, 3000);
    KillTimer(window, 1);
    DestroyWindow(window);
    EXPECT_EQ(status.code, SC_PROCESS_STILL_RUNNING);
    EXPECT_TRUE(m_log.Contains(L"Ending the support script, which did not finish\n"));
    EXPECT_GT(s_timerTicks, 0) << "messages were dispatched during the wait";
    EXPECT_EQ(RunningScriptHosts(), 0);
}

// The script the build puts beside the program, found there by the
// program's own lookup without an installation folder (as when the program
// runs by hand from the build tree) and run by the system's script host: it
// collects the logs of the user's log folder into a folder on the desktop,
// and without a log it makes nothing and fails.
TEST(SupportBundleScript, CollectsTheLogsBesideItOrFailsWithoutOne)
{
    const std::string kPlanted = "planted log line\r\n";
    for (const bool planted : {true, false}) {
        SCOPED_TRACE(planted ? "a log planted" : "no log");
        qzdcom::testing::TempDir dir;
        const std::wstring desktop = dir / L"Desk top";
        const std::wstring appData = dir / L"App Data";
        const std::wstring logFolder = appData + L"\\Dariri\\Dovuzor Desktop";
        for (const std::wstring& folder : {desktop, appData, appData + L"\\Dariri", logFolder})
            ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << GetLastError();
        // The log's name is fixed so its copy can be found by that name inside the bundle.
        if (planted)
            std::ofstream(StringUtil::WideToUtf8(logFolder + L"\\client-2026-12-15-10-00-00.log"), std::ios::binary)
                << kPlanted;
        // LOCALAPPDATA points at the temporary tree, so the script, which inherits it, reads its
        // logs from logFolder.
        const ScopedEnvironmentVariable localAppData(L"LOCALAPPDATA", appData);
        qzdcom::testing::SavedRegValue result{HKEY_CURRENT_USER, qzdcom::kProductKeyPath, SupportBundle::kResultValue};
        qzdcom::testing::LogCapture log;
        std::wstring path;
        // A fresh config has no install folder, so the script is found beside the program.
        const Status status = SupportBundle::CollectAndBundleAsZip(qzdcom::Config::CreateInMemory(), desktop, &path,
            &SupportBundle::PumpingWait);
        if (!planted) {
            EXPECT_EQ(status.code, SC_PROCESS_EXITED_WITH_ERROR) << StringUtil::WideToUtf8(status.ToString());
            EXPECT_TRUE(log.Contains(L"Failed to run support script: SC_PROCESS_EXITED_WITH_ERROR"));
            // RemoveDirectory succeeds only on an empty folder, so this checks that the script
            // left the desktop empty.
            EXPECT_TRUE(RemoveDirectoryW(desktop.c_str())) << "nothing is made without a log";
            continue;
        }
        ASSERT_TRUE(status.IsSuccess()) << StringUtil::WideToUtf8(status.ToString());
        // rfind from position 0 tests for a prefix: the bundle must be a folder on the desktop
        // whose name starts with that text.
        EXPECT_EQ(path.rfind(desktop + L"\\Dovuzor Desktop Diagnostics ", 0), 0u) << StringUtil::WideToUtf8(path);
        EXPECT_EQ(qzdcom::testing::ReadFileBytes(path + L"\\client-2026-12-15-10-00-00.log"), kPlanted);
        const std::string info = qzdcom::testing::ReadFileBytes(path + L"\\computer.txt");
        EXPECT_NE(info.find("Log folder: " + StringUtil::WideToUtf8(logFolder) + "\r\n"), std::string::npos) << info;
        EXPECT_NE(info.find("Files copied: 1\r\n"), std::string::npos) << info;
        EXPECT_EQ(info.find('\0'), std::string::npos) << "no NUL of an expanded value";
        qzdcom::testing::TempDir::RemoveTree(path);
    }
}

// Uses the tray fixture, whose m_config and m_tray drive the real About dialog.
class AboutBundleTest : public traytest::TrayTest {
};

TEST_F(AboutBundleTest, TheButtonTellsWhereTheBundleIsOrThatItFailed)
{
    qzdcom::testing::TempDir dir;
    const ProgramFolderStandIn programFolder(dir.path());
    qzdcom::testing::SavedRegValue result{HKEY_CURRENT_USER, qzdcom::kProductKeyPath, SupportBundle::kResultValue};
    m_config->SetString(qzdcom::CONFIG_INSTALL_DIR, dir.path());
    const std::wstring bundle = dir / L"bundle.zip";
    {
        // The bundle file exists, and the one-line script writes its path into the registry value
        // named by the third script argument.
        std::ofstream(StringUtil::WideToUtf8(bundle)) << "zip";
        std::ofstream script(StringUtil::WideToUtf8(dir / L"support.vbs"), std::ios::binary);
        script << "CreateObject(\"WScript.Shell\").RegWrite \"HKCU\\\" & WScript.Arguments(2), \""
               << StringUtil::WideToUtf8(bundle) << "\", \"REG_SZ\"\r\n";
    }
    qzdcom::testing::MessageBoxCatcher boxes;
    Command(IDM_ABOUT);
    // SendMessage runs the click synchronously, so the message box has been recorded by the time
    // it returns.
    SendMessageW(m_tray->GetAboutDialog().GetWindow(), WM_COMMAND, MAKEWPARAM(IDC_ABOUT_COLLECT, BN_CLICKED), 0);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].caption, L"Diagnostic Information Ready");
    EXPECT_EQ(boxes.boxes()[0].text, L"Diagnostic information has been collected and saved to " + bundle
            + L". Please send this file to your service administrator.");
    EXPECT_EQ(boxes.boxes()[0].style, static_cast<UINT>(MB_OK | MB_ICONINFORMATION | MB_TOPMOST));
    // The button is left enabled after a collection, so it can be pressed again below.
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(m_tray->GetAboutDialog().GetWindow(), IDC_ABOUT_COLLECT)));

    // With the script deleted, the same click ends in the error box.
    DeleteFileW((dir / L"support.vbs").c_str());
    SendMessageW(m_tray->GetAboutDialog().GetWindow(), WM_COMMAND, MAKEWPARAM(IDC_ABOUT_COLLECT, BN_CLICKED), 0);
    ASSERT_EQ(boxes.boxes().size(), 2u);
    EXPECT_EQ(boxes.boxes()[1].caption, L"Diagnostic Information Error");
    EXPECT_EQ(boxes.boxes()[1].text,
        L"There was an error collecting or saving the diagnostic information. If the application was in use, please "
        L"try again, or check the logs for errors.");
    EXPECT_EQ(boxes.boxes()[1].style, static_cast<UINT>(MB_OK | MB_ICONERROR | MB_TOPMOST));
}

} // namespace
