/*
 * Checks the tray window against the session, the updater and the installer, driven through the
 * TrayTest fixture. The tests reach a session state, send menu commands or tray messages to the
 * window, and read back the built menu with Describe and the last balloon. Describe flattens a
 * menu into "id:text" entries joined by "|", with "-" for a separator, so whole menus compare as
 * one string. Some tests call static SystrayWindow helpers directly, and one replaces the window's
 * open function through a ScopedHook so that no real browser starts.
 */
#include "client/tests/FakeModules.h"
#include "client/tests/TrayTesting.h"
#include "common/Hooks.h"

#include <functional>
#include <memory>
#include <type_traits>

using session::testing::RecordingBrowser;
using traytest::Describe;
using traytest::TrayTest;

namespace {

// 36 characters repeated nine times makes 324 wide characters, longer than both balloon limits (63
// for a title, 255 for a text), so each cut can be checked as a prefix of this one string.
constexpr wchar_t kLongText[] =
    L"0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz"
    L"0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz"
    L"0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz";

// The end of the menu in every state that has no update section: the help, about and exit entries
// after the session lines. Each string begins with the "|" that joins it to those lines.
const char kTail[] = "|3008:Help|3007:About Dovuzor Desktop|-|3002:E&xit";

// What RecordOpen saw: the last URL it was given and how many times it ran.
struct Opened {
    std::wstring url;
    int calls = 0;
};
// A function-local static, so the record outlives each call of RecordOpen and persists across
// tests until a test resets it.
Opened& OpenedLog()
{
    static Opened opened;
    return opened;
}
// Stands in for the window's open function while the hook is in place. It records the URL and
// reports success without opening anything.
Status RecordOpen(const std::wstring& url, const std::wstring&, bool)
{
    OpenedLog().url = url;
    ++OpenedLog().calls;
    return Status::Success();
}

class TrayWindowTest : public TrayTest {
protected:
    // Reads the title, text and icon flags of the most recent balloon through the fixture's
    // Balloon.
    void LastBalloon(std::wstring* title, std::wstring* text, DWORD* flags) { Balloon(title, text, flags); }
    // Window strings are wide; converting them to UTF-8 lets them compare with the narrow literals
    // in the case tables.
    static std::string Utf8(const std::wstring& text) { return qzdcom::StringUtil::WideToUtf8(text); }
};

// Every session state: the menu read back from the shown menu, and the
// balloon its state change left.
TEST_F(TrayWindowTest, MenuAndBalloonFollowTheSessionState)
{
    // One session state: how to reach it from a fresh fixture, the state the session must then
    // report, the expected menu, and the expected balloon. An empty title and text with flags 0
    // mean no balloon was shown.
    struct Case {
        const char* name;
        std::function<void(TrayWindowTest*)> reach;
        qzdcom::ClientState state;
        std::string menu;
        const char* title;
        const char* text;
        DWORD flags;
    };
    const Case kCases[] = {
        {"not initialised", [](TrayWindowTest*) {}, qzdcom::CLIENT_STATE_NOT_INITIALIZED,
            std::string("~3009:Open my Dovuzor portal") + kTail, "", "", 0},
        {"no server", [](TrayWindowTest* t) { t->NoServer(); }, qzdcom::CLIENT_STATE_NO_SERVER,
            std::string("~3001:No Server|-|3003:Connect to server...|-|~3009:Open my Dovuzor portal") + kTail,
            "No Server", "Not connected to any server. Click to connect.", NIIF_INFO},
        {"connected", [](TrayWindowTest* t) { t->Connected(); }, qzdcom::CLIENT_STATE_NO_USER_SESSION,
            std::string("3004:Log in...|3006:Unlink from server|-|~3009:Open my Dovuzor portal") + kTail,
            "Connected To Server", "Connected to 127.0.0.1. Click to log in.", NIIF_INFO},
        {"sign-in window open",
            [](TrayWindowTest* t) {
                t->Connected();
                // Login only opens the sign-in window here, which leaves the session in the OAuth2
                // in-progress state.
                EXPECT_TRUE(t->m_session->Login().IsSuccess());
            },
            qzdcom::CLIENT_STATE_OAUTH2_IN_PROGRESS,
            std::string("~3001:Login in progress|-|~3009:Open my Dovuzor portal") + kTail, "Login In Progress",
            "Follow the prompts to log in to Dovuzor.", NIIF_INFO},
        {"signed in", [](TrayWindowTest* t) { t->SignedIn(); }, qzdcom::CLIENT_STATE_USER_SESSION_READY,
            std::string("~3001:Sync is disabled|-|3005:Log out|3006:Unlink from server|-|3009:Open my Dovuzor portal")
                + kTail,
            "Logged In", "Logged in to 127.0.0.1.", NIIF_INFO},
        {"token refused",
            [](TrayWindowTest* t) {
                // A stored token pair that the test server refuses, so the Login below ends in the
                // not-authorized state instead of a ready session.
                t->SaveToken("refused-access", "refused-refresh");
                t->Connected();
                t->m_session->Login();
            },
            qzdcom::CLIENT_STATE_NOT_AUTHORIZED,
            std::string("~3001:Your user account or desktop is not authorized to access this server|-|3005:Log out|"
                        "3006:Unlink from server|-|~3009:Open my Dovuzor portal")
                + kTail,
            "Unauthorized", "Your user account or desktop is not authorized to access this server", NIIF_ERROR},
        {"unreachable",
            [](TrayWindowTest* t) {
                // Port 9 on the local machine is expected to accept no connection, so initialising
                // against it reaches the unreachable state.
                t->m_config->SetString(qzdcom::CONFIG_SERVER_URL, L"https://127.0.0.1:9");
                t->m_session->Initialize(true, false);
            },
            qzdcom::CLIENT_STATE_SERVER_UNREACHABLE,
            std::string("~3001:The provided server is currently unreachable|-|3006:Unlink from server|-|"
                        "~3009:Open my Dovuzor portal")
                + kTail,
            "Server Unreachable", "The provided server is currently unreachable", NIIF_WARNING},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // TearDown then SetUp gives each case a new session, config and window, so no balloon or
        // menu from an earlier case remains. The framework still runs TearDown once more after the
        // test.
        TearDown();
        SetUp();
        c.reach(this);
        // ASSERT stops this case when the state was not reached, because the menu and balloon
        // checks below would then only report noise.
        ASSERT_EQ(m_session->GetState(), c.state);
        EXPECT_EQ(Describe(Menu()), c.menu);
        std::wstring title;
        std::wstring text;
        DWORD flags = 0;
        LastBalloon(&title, &text, &flags);
        EXPECT_EQ(Utf8(title), c.title);
        EXPECT_EQ(Utf8(text), c.text);
        EXPECT_EQ(flags, c.flags);
    }
}

TEST_F(TrayWindowTest, SyncLineFollowsTheEntitlementTask)
{
    SignedIn();
    // 23 is the length of "~3001:Sync is disabled|": 1 for the tilde, 4 for the id, 1 for the
    // colon, 16 for the text and 1 for the separator.
    EXPECT_EQ(Describe(Menu()).substr(0, 23), "~3001:Sync is disabled|");
    // Recheck(true) has the entitlement task schedule its next check, which turns the sync line
    // into a countdown.
    m_task->Recheck(true);
    const std::string menu = Describe(Menu());
    // Idle with about five minutes to go (the check period is 300 seconds).
    EXPECT_TRUE(menu.rfind("~3001:Next sync in about 4 minutes|", 0) == 0
        || menu.rfind("~3001:Next sync in about 5 minutes|", 0) == 0)
        << menu;

    struct Case {
        int32_t seconds;
        const char* text;
    };
    // The expected text changes unit at two points. Below 0 the time is unknown; 0 to 119 is shown
    // in seconds; 120 to 7199 in whole minutes rounded down (7199 / 60 = 119); 7200 and more in
    // whole hours (86400 / 3600 = 24).
    const Case kCases[] = {
        {-1, "Next sync is scheduled"},
        {0, "Next sync in 0 seconds"},
        {119, "Next sync in 119 seconds"},
        {120, "Next sync in about 2 minutes"},
        {7199, "Next sync in about 119 minutes"},
        {7200, "Next sync in about 2 hours"},
        {86400, "Next sync in about 24 hours"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(Utf8(qzdclient::SystrayWindow::FormatNextSyncText(c.seconds)), c.text);
    }
}

TEST_F(TrayWindowTest, UpdateSectionAndCommandsFollowTheUpdater)
{
    Connected();
    // The updater exists now, but the window has not yet received any message from it, so the menu
    // has no update section and check commands go nowhere.
    MakeUpdater();
    const std::string plain = "3004:Log in...|3006:Unlink from server|-|~3009:Open my Dovuzor portal";
    EXPECT_EQ(Describe(Menu()), plain + kTail) << "no section before the first updater message";
    Command(IDM_CHECK_UPDATE);
    EXPECT_TRUE(m_updates.checks.empty()) << "the window does not know the updater yet";

    // The first result the window receives: the update section appears between the about entry and
    // exit, and the check command now reaches the updater.
    ReportCheck(true, false);
    EXPECT_EQ(Describe(Menu()), plain
            + "|3008:Help|3007:About Dovuzor Desktop|-|~3001:Application is currently up-to-date|"
              "3010:Check for updates|-|3002:E&xit");
    Command(IDM_CHECK_UPDATE);
    ASSERT_EQ(m_updates.checks.size(), 1u);
    // With no custom update URL set, the check goes to the session's server URL followed by
    // "/zad".
    EXPECT_EQ(m_updates.checks[0], qzdcom::StringUtil::WideToUtf8(m_session->GetServerURL()->ToString()) + "/zad");
    EXPECT_TRUE(m_log.Contains(L"Checking for an update\n"));

    // An available update replaces the check line with an install entry and shows a balloon naming
    // the version from the result.
    ReportCheck(true, true);
    EXPECT_EQ(Describe(Menu()),
        plain + "|3008:Help|3007:About Dovuzor Desktop|-|3011:Install update now|-|3002:E&xit");
    std::wstring title;
    std::wstring text;
    DWORD flags = 0;
    LastBalloon(&title, &text, &flags);
    EXPECT_EQ(Utf8(title), "An application update is available");
    EXPECT_EQ(Utf8(text), "An application update to version 3.3.1 is available");
    EXPECT_EQ(flags, static_cast<DWORD>(NIIF_INFO));
    Command(IDM_INSTALL_UPDATE);
    ASSERT_EQ(m_updates.installs.size(), 1u);
    // Install passes on the key of the update the last check found.
    EXPECT_EQ(m_updates.installs[0], "ruduroviz/42");

    // A failed check leaves only a status line: the check command is not offered in this state.
    ReportCheck(false, false);
    EXPECT_EQ(Describe(Menu()), plain
            + "|3008:Help|3007:About Dovuzor Desktop|-|~3001:Application updates are not available|-|3002:E&xit");

    // Unlinked and without "AutoUpdateUrl" there is nothing to check against.
    ReportCheck(true, false);
    // Unlinking clears the server URL, so no update URL remains. The check below is logged as
    // skipped and the single earlier check is all that was recorded.
    Command(IDM_UNLINK);
    m_log.Clear();
    Command(IDM_CHECK_UPDATE);
    EXPECT_TRUE(m_log.Contains(L"No update URL: update check skipped\n"));
    EXPECT_EQ(m_updates.checks.size(), 1u);
}

// State 3 is never set by the updater itself, so the section is read for each
// state directly, after one line as in the whole menu.
TEST(TrayMenuUpdateSection, ShowsTheLinesOfEachUpdaterState)
{
    // The update states as bare numbers, each with the entries it must add after the about entry.
    // States 0 and 5 add nothing; 1 to 4 add a separator and then their lines.
    struct Case {
        int32_t state;
        const char* items;
    };
    const Case kCases[] = {
        {0, "3007:About"},
        {1, "3007:About|-|~3001:Application is currently up-to-date|3010:Check for updates"},
        {2, "3007:About|-|3011:Install update now"},
        {3, "3007:About|-|~3001:Application updates disabled"},
        {4, "3007:About|-|~3001:Application updates are not available"},
        {5, "3007:About"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.state);
        using UniqueMenu = std::unique_ptr<std::remove_pointer_t<HMENU>, decltype(&DestroyMenu)>;
        const UniqueMenu menu(CreatePopupMenu(), &DestroyMenu);
        ASSERT_NE(menu, nullptr);
        // One about entry first, so the result shows whether AppendUpdateItems adds a separator
        // after an existing entry.
        ASSERT_TRUE(AppendMenuW(menu.get(), MF_STRING, 3007, L"About"));
        qzdclient::SystrayWindow::AppendUpdateItems(menu.get(), c.state);
        EXPECT_EQ(Describe(traytest::ReadMenu(menu.get())), c.items);
    }
}

TEST_F(TrayWindowTest, CommandsDoWhatTheMenuSays)
{
    // For the lifetime of this object the window's open function is RecordOpen, so the help
    // command records a URL instead of launching one.
    const qzdcom::ScopedHook<qzdclient::SystrayWindow::OpenFn> open(qzdclient::SystrayWindow::OpenSlot(), &RecordOpen);
    // The record is static, so it is reset here to clear anything left by another test.
    OpenedLog() = Opened();

    Command(IDM_HELP);
    EXPECT_EQ(OpenedLog().calls, 1);
    EXPECT_EQ(OpenedLog().url, qzdclient::SystrayWindow::kHelpUrl);

    Command(IDM_CONNECT);
    const HWND server = m_tray->GetServerDialog().GetWindow();
    ASSERT_NE(server, nullptr);
    EXPECT_TRUE(IsWindowVisible(server));
    // A second connect command brings the dialog already open to the front again instead of
    // creating a second window; the handle stays the same.
    Command(IDM_CONNECT);
    EXPECT_EQ(m_tray->GetServerDialog().GetWindow(), server) << "the open dialog comes up again";
    Command(IDM_ABOUT);
    ASSERT_NE(m_tray->GetAboutDialog().GetWindow(), nullptr);
    EXPECT_TRUE(IsWindowVisible(m_tray->GetAboutDialog().GetWindow()));

    Connected();
    Command(IDM_LOGIN);
    EXPECT_EQ(RecordingBrowser::Log().opens, 1);
    EXPECT_EQ(m_session->GetState(), qzdcom::CLIENT_STATE_OAUTH2_IN_PROGRESS);
    // Cancelling ends the sign-in that the login command started, so the stored token below can be
    // used for a direct Login.
    m_session->CancelOAuth2Login();

    SaveValidToken();
    ASSERT_TRUE(m_session->Login().IsSuccess());
    Command(IDM_PORTAL);
    // The portal command asks the server for a one-time access resource; exactly one request to
    // that path shows it ran once.
    EXPECT_EQ(m_server.RequestsTo("/SAAS/API/1.0/REST/user/resources/ota").size(), 1u);
    Command(IDM_LOGOUT);
    EXPECT_EQ(m_session->GetState(), qzdcom::CLIENT_STATE_NO_USER_SESSION);
    EXPECT_TRUE(TokensCleared());

    SaveValidToken();
    ASSERT_TRUE(m_session->Login().IsSuccess());
    // Any non-empty pinned certificate will do: it is set so that the unlink below can be seen
    // clearing it along with the server URL.
    m_config->SetString(qzdcom::CONFIG_SERVER_PEM, L"-----BEGIN CERTIFICATE-----");
    Command(IDM_UNLINK);
    EXPECT_EQ(m_session->GetState(), qzdcom::CLIENT_STATE_NO_SERVER);
    EXPECT_FALSE(m_session->HasUserSession());
    EXPECT_TRUE(TokensCleared());
    EXPECT_EQ(m_config->GetString(qzdcom::CONFIG_SERVER_URL), L"");
    EXPECT_EQ(m_config->GetString(qzdcom::CONFIG_SERVER_PEM), L"");
}

TEST_F(TrayWindowTest, ABalloonClickActsOnTheStateOfTheMoment)
{
    // Sends the tray's notify message as the shell does when the user clicks the balloon, so the
    // window procedure handles it synchronously.
    const auto click = [this] {
        SendMessageW(window(), qzdclient::UM_SYSTRAY_NOTIFY, qzdclient::SystrayWindow::kTrayIconId,
            NIN_BALLOONUSERCLICK);
    };
    click();
    // The server dialog is the one effect a click could have in this state, so its absence shows
    // nothing happened.
    EXPECT_EQ(m_tray->GetServerDialog().GetWindow(), nullptr) << "not initialised: nothing";

    NoServer();
    click();
    EXPECT_NE(m_tray->GetServerDialog().GetWindow(), nullptr);
    // Closed, so the checks below can see whether a later click opens it again.
    m_tray->GetServerDialog().Close();

    m_config->SetString(qzdcom::CONFIG_SERVER_URL, qzdcom::StringUtil::Utf8ToWide(m_server.Url("main")));
    Connected();
    // Connected without a user session: the click starts sign-in, which opens the recording
    // browser once and no dialog.
    click();
    EXPECT_EQ(RecordingBrowser::Log().opens, 1);
    EXPECT_EQ(m_tray->GetServerDialog().GetWindow(), nullptr);

    // Signing in now: another click changes nothing.
    click();
    EXPECT_EQ(RecordingBrowser::Log().opens, 1);
    EXPECT_EQ(m_tray->GetServerDialog().GetWindow(), nullptr);
}

TEST_F(TrayWindowTest, InstallerBalloonsCarryTheItemAndTheReason)
{
    // One installer outcome: the kind of change, the status it ended with, and the balloon
    // expected. On failure the text is extended with the status message, as the loop below
    // computes.
    struct Case {
        qzdclient::InstallChangeKind kind;
        StatusCode code;
        const char* title;
        const char* text;
        DWORD flags;
    };
    // The message text of the failure status used in every failure case. It is appended after ": "
    // only when it is not empty, so the expectation holds either way.
    const std::string reason = Utf8(Status(SC_RESOURCE_IN_USE).GetMessageText());
    const Case kCases[] = {
        {qzdclient::INSTALL_CHANGE_INSTALL, SC_SUCCESS, "Package Installed", "Installed Office", NIIF_INFO},
        {qzdclient::INSTALL_CHANGE_UPDATE, SC_SUCCESS, "Package Updated", "Updated Office", NIIF_INFO},
        {qzdclient::INSTALL_CHANGE_UNINSTALL, SC_SUCCESS, "Package Uninstalled", "Uninstalled Office", NIIF_INFO},
        {qzdclient::INSTALL_CHANGE_REPAIR, SC_SUCCESS, "Package Repaired", "Package Office was successfully repaired.",
            NIIF_INFO},
        {qzdclient::INSTALL_CHANGE_INSTALL, SC_RESOURCE_IN_USE, "Package Error", "Failed to install Office",
            NIIF_ERROR},
        {qzdclient::INSTALL_CHANGE_UPDATE, SC_RESOURCE_IN_USE, "Package Error", "Failed to update Office", NIIF_ERROR},
        {qzdclient::INSTALL_CHANGE_UNINSTALL, SC_RESOURCE_IN_USE, "Package Error", "Failed to uninstall Office",
            NIIF_ERROR},
        {qzdclient::INSTALL_CHANGE_REPAIR, SC_RESOURCE_IN_USE, "Package Error", "Repair of Office failed.", NIIF_ERROR},
    };
    // The item whose display name "Office" each balloon must carry.
    const auto item = std::make_shared<qzdcom::DesktopItem>(L"7", qzdcom::RESOURCE_TYPE_VARIDE, L"Office", L"", L"1",
        nullptr);
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.title) + " " + c.text);
        m_tray->HandleInstallerResourceChange(c.kind, item, Status(c.code));
        std::wstring title;
        std::wstring text;
        DWORD flags = 0;
        LastBalloon(&title, &text, &flags);
        EXPECT_EQ(Utf8(title), c.title);
        // A failure names its reason when the status has one.
        EXPECT_EQ(Utf8(text), c.code == SC_SUCCESS || reason.empty() ? c.text : std::string(c.text) + ": " + reason);
        EXPECT_EQ(flags, c.flags);
    }

    // A known balloon, so the following calls can be checked by showing nothing: the title must
    // still be "before" afterwards.
    m_tray->ShowBalloon(1, L"before", L"before");
    // 9 is cast to the kind type only to be a value no case above uses.
    m_tray->HandleInstallerResourceChange(static_cast<qzdclient::InstallChangeKind>(9), item, Status::Success());
    // Five of five installed is a complete pass and an all-zero pass is empty; neither shows a
    // balloon.
    m_tray->HandleInstallerCompletion(5, 5, 2);
    m_tray->HandleInstallerCompletion(0, 0, 0);
    std::wstring title;
    std::wstring text;
    DWORD flags = 0;
    LastBalloon(&title, &text, &flags);
    EXPECT_EQ(title, L"before") << "an unknown kind, a complete pass and an empty one show nothing";

    // Counts wider than the inserts take are passed as 32-bit numbers.
    m_tray->HandleInstallerCompletion(uint64_t{5}, uint64_t{3}, uint64_t{4});
    LastBalloon(&title, &text, &flags);
    EXPECT_EQ(Utf8(title), "Installed 3 of 5 packages");
    EXPECT_EQ(Utf8(text), "Installed 3 of 5 packages. Check log for error messages.");
    EXPECT_EQ(flags, static_cast<DWORD>(NIIF_ERROR));
    // The counts are also written to the log in the order actual, expected, changes.
    EXPECT_TRUE(m_log.Contains(L"numActual = 3, numExpected = 5, numChanges = 4\n"));
}

TEST_F(TrayWindowTest, AModuleErrorNamesTheModule)
{
    clienttest::FakeModuleHandle fake(L"fakemodule_a.dll");
    fake->displayName = L"Varide Packages";
    ASSERT_TRUE(m_modules.registry()->SetString(L"pkg", L"fakemodule_a.dll").IsSuccess());
    qzdclient::ModuleManager manager(qzdcom::Config::CreateInMemory(), m_modules.registry());
    manager.LoadModules();
    const auto module = manager.FindModuleForType(0);
    ASSERT_TRUE(module);
    const Status status(SC_DIRECTORY_CREATE_ERROR);
    m_tray->HandleInstallerModuleError(module, status);
    std::wstring title;
    std::wstring text;
    DWORD flags = 0;
    LastBalloon(&title, &text, &flags);
    EXPECT_EQ(Utf8(title), "Varide Packages Not Supported");
    EXPECT_EQ(Utf8(text), "Varide Packages are not supported and will be ignored ("
            + Utf8(status.GetMessageText()) + ")");
    EXPECT_EQ(flags, static_cast<DWORD>(NIIF_ERROR));
}

TEST_F(TrayWindowTest, BalloonTextsAreCutAndEmptyOnesShowNothing)
{
    // The first argument selects the balloon icon; 2 comes back as the warning flag. Both strings
    // are cut to the limits below.
    m_tray->ShowBalloon(2, kLongText, kLongText);
    std::wstring title;
    std::wstring text;
    DWORD flags = 0;
    LastBalloon(&title, &text, &flags);
    EXPECT_EQ(title, std::wstring(kLongText, 63));
    EXPECT_EQ(text, std::wstring(kLongText, 255));
    EXPECT_EQ(flags, static_cast<DWORD>(NIIF_WARNING));

    // A balloon with an empty title or an empty text is not shown, so the title stays the one cut
    // from kLongText above.
    m_tray->ShowBalloon(3, L"", L"text");
    m_tray->ShowBalloon(3, L"title", L"");
    LastBalloon(&title, &text, &flags);
    EXPECT_EQ(title, std::wstring(kLongText, 63));
    // 7 is a value that maps to no icon: the flags come back as NIIF_NONE.
    m_tray->ShowBalloon(7, L"t", L"x");
    LastBalloon(&title, &text, &flags);
    EXPECT_EQ(flags, static_cast<DWORD>(NIIF_NONE));
}

// Letters outside the BMP take two units each: a cut at 63 or 255 units
// that falls between the two halves of one drops that letter whole.
TEST_F(TrayWindowTest, BalloonTextsAreCutAtAWholeCharacter)
{
    // Each U+1D400 is one surrogate pair, so 200 of them are 400 UTF-16 units, enough to go past
    // both limits.
    std::wstring letters;
    for (int i = 0; i < 200; ++i)
        letters += L"\U0001D400";
    struct Case {
        const char* label;
        std::wstring title;
        std::wstring text;
        std::wstring shownTitle;
        std::wstring shownText;
    };
    // Worked cuts. With pairs from unit 0, unit 62 starts a pair, so the title keeps 62 units (31
    // letters) and the text 254. With one "x" first, the pairs end exactly at 63 and 255, so
    // nothing is dropped. A lone high half at unit 62 or 254 is dropped as well.
    const Case kCases[] = {
        {"pairs from the start", letters, letters, letters.substr(0, 62), letters.substr(0, 254)},
        {"one unit before them", L"x" + letters, L"x" + letters, L"x" + letters.substr(0, 62),
            L"x" + letters.substr(0, 254)},
        {"a lone high half at the cut", std::wstring(62, L'x') + L"\xD835x", std::wstring(254, L'x') + L"\xD835x",
            std::wstring(62, L'x'), std::wstring(254, L'x')},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        m_tray->ShowBalloon(3, c.title, c.text);
        std::wstring title;
        std::wstring text;
        DWORD flags = 0;
        LastBalloon(&title, &text, &flags);
        EXPECT_EQ(title, c.shownTitle);
        EXPECT_EQ(text, c.shownText);
    }

    // A failure balloon naming a path of such letters: with one path or the
    // other, a pair straddles the cut.
    const auto item = std::make_shared<qzdcom::DesktopItem>(L"7", qzdcom::RESOURCE_TYPE_VARIDE, L"Office", L"", L"1",
        nullptr);
    // Records whether at least one of the two paths put a high surrogate at unit 254, so the loop
    // really exercised a cut inside a pair.
    bool straddled = false;
    // The two folders differ by one unit, which shifts every pair after them by one, so in one of
    // the two messages a pair sits across the 255-unit cut.
    for (const std::wstring& folder : {std::wstring(L"C:\\"), std::wstring(L"C:\\x")}) {
        // 300 units of surrogate pairs make the status message long enough for the full text to
        // pass 255 units, as the ASSERT below requires.
        const Status status = Status::WithArgument(SC_PROCESS_CREATE_ERROR, folder + letters.substr(0, 300));
        const std::wstring full = L"Failed to install Office: " + status.GetMessageText();
        ASSERT_GT(full.size(), 255u);
        straddled = straddled || IS_HIGH_SURROGATE(full[254]);
        m_tray->HandleInstallerResourceChange(qzdclient::INSTALL_CHANGE_INSTALL, item, status);
        std::wstring title;
        std::wstring text;
        DWORD flags = 0;
        LastBalloon(&title, &text, &flags);
        // The expected text follows the same rule as the window: cut at 255 units, or at 254 when
        // unit 254 is the high half of a pair.
        EXPECT_EQ(text, full.substr(0, IS_HIGH_SURROGATE(full[254]) ? 254 : 255)) << Utf8(folder);
    }
    EXPECT_TRUE(straddled);
}

// The window leaves the session's listeners when it ends: a later state
// change reaches only those still there.
TEST_F(TrayWindowTest, TheWindowStopsListeningWhenItEnds)
{
    // Assigning an empty pointer ends the window before the session changes state.
    m_tray = qzdclient::SystrayWindowPtr();
    m_log.Clear();
    Connected();
    // The window's handler writes its name into the log when it runs; its absence shows the ended
    // window was no longer a listener.
    EXPECT_FALSE(m_log.Contains(L"[qzdclient::SystrayWindow::RazozevStateChanged]"));
    EXPECT_FALSE(m_listener.changes().empty()) << "the test's own listener still hears it";
}

} // namespace
