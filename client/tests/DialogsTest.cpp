/*
 * Drives the tray's server, credentials and About dialogs through window messages, inside a tray
 * fixture with a scripted server and a fake update service. Helpers send clicks as commands, type
 * a server address and read back the status line, and pump queued messages the way the main loop
 * does so that dialog keys reach the dialog. Tests check that bad input is rejected without
 * contacting anyone, that a tested server is adopted and its accepted certificate pinned, that
 * credentials reach the updater once or are declined, the About texts and the lifetime of their
 * font, and link notifications.
 */
#include "client/AboutDialog.h"
#include "client/CredentialsDialog.h"
#include "client/ServerDialog.h"
#include "client/tests/TrayTesting.h"
#include "common/Hooks.h"
#include "common/base/ProductVersion.h"
#include "common/testing/MessageBoxCatcher.h"

#include <commctrl.h>

using traytest::TrayTest;

namespace {

// Stands in for the message box so every question, such as accepting a certificate, is answered
// Yes.
int WINAPI AnswerYes(HWND, const wchar_t*, const wchar_t*, UINT)
{
    return IDYES;
}

class DialogsTest : public TrayTest {
protected:
    qzdclient::ServerDialog& Server() { return m_tray->GetServerDialog(); }
    qzdclient::CredentialsDialog& Credentials() { return m_tray->GetCredentialsDialog(); }
    qzdclient::AboutDialog& About() { return m_tray->GetAboutDialog(); }

    static void Click(qzdclient::Dialog& dialog, int id)
    {
        // Sends the same WM_COMMAND with BN_CLICKED that a real button press produces.
        SendMessageW(dialog.GetWindow(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
    }
    // Types a server address and presses OK; the status line afterwards
    // (empty once the dialog closed).
    std::wstring TryServer(const std::wstring& typed)
    {
        // Opens the server dialog through the tray command, since it may be closed.
        Command(IDM_CONNECT);
        Server().SetItemText(IDC_SERVER_URL, typed);
        Click(Server(), IDOK);
        return Server().GetItemText(IDC_SERVER_STATUS);
    }
    // Offers the queued messages to the tray's dialogs first, as the main loop does.
    void PumpLikeTheMainLoop()
    {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            // The dialog gets the first look so keys such as Escape are handled as dialog
            // navigation instead of being dispatched to the edit control.
            if (m_tray->PreTranslateDialogMessage(&message))
                continue;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }

    // The update service's request for credentials, as the updater gets it.
    struct Answers {
        int calls = 0;
        std::string user;
        std::string password;
    };
    void RequestCredentials(Answers* answers)
    {
        // The callback counts calls, keeps the last user and password and reports success.
        m_updates.listener->OnAdminCredentialsRequest(1, [answers](const std::string& user,
                                                             const std::string& password, std::string*) {
            ++answers->calls;
            answers->user = user;
            answers->password = password;
            return true;
        });
        // Lets the request reach the tray and open the credentials dialog before the test inspects
        // it.
        traytest::Pump();
    }
};

TEST_F(DialogsTest, ServerDialogRejectsWhatItCannotUse)
{
    struct Case {
        const wchar_t* typed;
        const wchar_t* status;
    };
    const std::wstring unreachable = L"The provided server is currently unreachable";
    // Empty text, a colon without a port, port 0 and a bare path are rejected as names; a
    // well-formed address that does not answer is reported as unreachable.
    const Case kCases[] = {
        {L"", L"Invalid server name"},
        {L"Dovuzor.Example:", L"Invalid server name"},
        {L"dovuzor.example:0", L"Invalid server name"},
        {L"/saas", L"Invalid server name"},
        {L"127.0.0.1:9", unreachable.c_str()},
    };
    Connected();
    for (const Case& c : kCases) {
        SCOPED_TRACE(qzdcom::StringUtil::WideToUtf8(c.typed));
        const size_t before = m_server.Requests().size();
        EXPECT_EQ(TryServer(c.typed), c.status);
        EXPECT_TRUE(Server().IsOpen()) << "it stays open for another try";
        EXPECT_EQ(Server().GetItemText(IDC_SERVER_URL), c.typed) << "with the text as typed";
        // For a rejected name the scripted server must see no new request.
        if (std::wstring(c.status) != unreachable) {
            EXPECT_EQ(m_server.Requests().size(), before) << "nobody is contacted";
        }
    }
    // Failed tries leave the signed-in state and the configured server as they were.
    EXPECT_EQ(m_session->GetState(), qzdcom::CLIENT_STATE_NO_USER_SESSION) << "the real session is not touched";
    EXPECT_EQ(m_session->GetServerURL()->ToString(), qzdcom::StringUtil::Utf8ToWide(m_server.Url("main")));

    // Reachable, but its test call fails.
    m_server.Script(qzdcom::testing::Answer("GET", "/SAAS/API/1.0/REST/system/info").Skip(1).Status(500));
    EXPECT_EQ(TryServer(qzdcom::StringUtil::Utf8ToWide(m_server.Url("main")).substr(8)), L"Invalid server");

    // After Cancel the next opening starts from the resource's texts.
    Click(Server(), IDCANCEL);
    EXPECT_FALSE(Server().IsOpen());
    Command(IDM_CONNECT);
    EXPECT_EQ(Server().GetItemText(IDC_SERVER_URL), L"");
    EXPECT_EQ(Server().GetItemText(IDC_SERVER_PROMPT), L"Enter your Dariri Dovuzor server:");
    EXPECT_EQ(Server().GetItemText(IDC_SERVER_STATUS), L"For example: dovuzor.example.com");
    wchar_t title[128] = {};
    GetWindowTextW(Server().GetWindow(), title, 128);
    EXPECT_STREQ(title, L"Dovuzor Desktop - Connect To Server");
}

TEST_F(DialogsTest, ServerDialogAdoptsATestedServer)
{
    NoServer();
    // Typed in capitals, without a scheme.
    std::wstring typed = qzdcom::StringUtil::Utf8ToWide(m_server.Url("main")).substr(8);
    // Capitals show that the adopted address is stored in lower case with https added.
    for (wchar_t& c : typed)
        c = towupper(c);
    EXPECT_EQ(TryServer(typed), L"");
    EXPECT_FALSE(Server().IsOpen());
    EXPECT_EQ(m_session->GetState(), qzdcom::CLIENT_STATE_NO_USER_SESSION);
    EXPECT_EQ(m_config->GetString(qzdcom::CONFIG_SERVER_URL), qzdcom::StringUtil::Utf8ToWide(m_server.Url("main")));
    EXPECT_EQ(m_config->GetString(qzdcom::CONFIG_SERVER_PEM), L"") << "a trusted certificate needs no pin";
}

// A certificate the user accepts while a server is tested is pinned only
// when that server is then adopted.
TEST_F(DialogsTest, AnAcceptedCertificateIsPinnedOnlyWithItsServer)
{
    // The hook stays in place for the whole test, so the certificate prompt is accepted on each
    // try.
    const qzdcom::ScopedHook<qzdcom::hooks::ShowMessageBoxFn> yes(qzdcom::hooks::ShowMessageBox(), &AnswerYes);
    NoServer();
    const std::wstring selfSigned = qzdcom::StringUtil::Utf8ToWide(m_server.Url("selfsigned")).substr(8);
    m_server.Script(qzdcom::testing::Answer("GET", "/SAAS/API/1.0/REST/system/info").Skip(1).Status(500));
    // While the test call fails, the accepted certificate is not stored and the state still shows
    // no server.
    EXPECT_EQ(TryServer(selfSigned), L"Invalid server");
    EXPECT_EQ(m_config->GetString(qzdcom::CONFIG_SERVER_PEM), L"");
    EXPECT_EQ(m_session->GetState(), qzdcom::CLIENT_STATE_NO_SERVER);

    EXPECT_EQ(TryServer(selfSigned), L"");
    EXPECT_FALSE(Server().IsOpen());
    EXPECT_EQ(m_session->GetState(), qzdcom::CLIENT_STATE_NO_USER_SESSION);
    // The certificate is stored in PEM form only once its server is adopted.
    EXPECT_NE(m_config->GetString(qzdcom::CONFIG_SERVER_PEM).find(L"BEGIN CERTIFICATE"), std::wstring::npos);
}

TEST_F(DialogsTest, CredentialsGoToTheUpdaterOnceOrAreDeclined)
{
    MakeUpdater();
    Answers answers;
    RequestCredentials(&answers);
    ASSERT_TRUE(Credentials().IsOpen());
    wchar_t title[128] = {};
    GetWindowTextW(Credentials().GetWindow(), title, 128);
    EXPECT_STREQ(title, L"Dovuzor Desktop - Administrator Credentials Needed");
    EXPECT_EQ(Credentials().GetItemText(IDC_CREDENTIALS_PROMPT),
        L"Please provide Windows Administrator account credentials to begin update.");
    // The password field hides what is typed.
    EXPECT_NE(GetWindowLongW(GetDlgItem(Credentials().GetWindow(), IDC_CREDENTIALS_PASSWORD), GWL_STYLE) & ES_PASSWORD,
        0);
    Credentials().SetItemText(IDC_CREDENTIALS_USER, L"Administrator");
    Credentials().SetItemText(IDC_CREDENTIALS_PASSWORD, L"s3cret pass");
    Click(Credentials(), IDOK);
    EXPECT_FALSE(Credentials().IsOpen());
    EXPECT_EQ(answers.calls, 1);
    EXPECT_EQ(answers.user, "Administrator");
    EXPECT_EQ(answers.password, "s3cret pass");
    EXPECT_FALSE(m_log.Contains(L"s3cret")) << "the password is never logged";
    EXPECT_EQ(m_updates.failedOperations, 0);

    // Empty fields are passed as they are.
    RequestCredentials(&answers);
    Click(Credentials(), IDOK);
    EXPECT_EQ(answers.calls, 2);
    EXPECT_EQ(answers.user, "");
    EXPECT_EQ(answers.password, "");

    // Cancel, the close box and Escape answer with a refusal and send nothing.
    const std::function<void()> kDeclines[] = {
        [this] { Click(Credentials(), IDCANCEL); },
        [this] { SendMessageW(Credentials().GetWindow(), WM_CLOSE, 0, 0); },
        [this] {
            const HWND edit = GetDlgItem(Credentials().GetWindow(), IDC_CREDENTIALS_USER);
            PostMessageW(edit, WM_KEYDOWN, VK_ESCAPE, 0);
            PumpLikeTheMainLoop();
        },
    };
    // Each decline counts as one failed update operation and leaves the callback count at 2.
    int declined = 0;
    for (const auto& decline : kDeclines) {
        SCOPED_TRACE(declined);
        RequestCredentials(&answers);
        ASSERT_TRUE(Credentials().IsOpen());
        decline();
        EXPECT_FALSE(Credentials().IsOpen());
        EXPECT_EQ(answers.calls, 2);
        EXPECT_EQ(m_updates.failedOperations, ++declined);
    }
}

TEST_F(DialogsTest, AboutShowsVersionUserAndServerAndFreesItsFont)
{
    Command(IDM_ABOUT);
    ASSERT_TRUE(About().IsOpen());
    wchar_t title[128] = {};
    GetWindowTextW(About().GetWindow(), title, 128);
    EXPECT_STREQ(title, L"About Dovuzor Desktop");
    EXPECT_EQ(About().GetItemText(IDC_ABOUT_VERSION), DOVUZOR_VERSION_BUILD_WTEXT);
    EXPECT_EQ(About().GetItemText(IDC_ABOUT_USER), L"") << "no session";
    EXPECT_EQ(About().GetItemText(IDC_ABOUT_SERVER), L"") << "no server";
    EXPECT_NE(About().GetItemText(IDC_ABOUT_LEGAL).find(L"Dariri, Inc."), std::wstring::npos);
    // The legal text's font, whose lifetime is checked once the dialog closes.
    const auto font = reinterpret_cast<HFONT>(SendDlgItemMessageW(About().GetWindow(), IDC_ABOUT_LEGAL, WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(GetObjectType(font), static_cast<DWORD>(OBJ_FONT));

    // Escape is not the About dialog's: it stays; Enter closes it.
    Click(About(), IDCANCEL);
    EXPECT_TRUE(About().IsOpen());
    Click(About(), IDOK);
    EXPECT_FALSE(About().IsOpen());
    // GetObjectType returns 0 once the font handle has been deleted.
    EXPECT_EQ(GetObjectType(font), 0u) << "the font went with the window";

    SignedIn();
    Command(IDM_ABOUT);
    EXPECT_EQ(About().GetItemText(IDC_ABOUT_USER), L"tessa");
    EXPECT_EQ(About().GetItemText(IDC_ABOUT_SERVER), L"127.0.0.1") << "the host alone";
    SendMessageW(About().GetWindow(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(About().IsOpen());
}

// A click on a link control arrives as a command of its id.
TEST_F(DialogsTest, LinkClicksReachTheDialogAsCommands)
{
    // A dialog on the About template that records every command id it receives.
    struct Probe : qzdclient::Dialog {
        explicit Probe(HINSTANCE instance) : Dialog(L"probe", IDD_ABOUT, IDI_TRAY, instance) {}
        bool OnCommand(int id) override
        {
            ids.push_back(id);
            return true;
        }
        std::vector<int> ids;
    } probe(GetModuleHandleW(nullptr));
    probe.Open(window());
    ASSERT_TRUE(probe.IsOpen());
    // A click notification from the privacy link must become a command with the link's id.
    NMHDR click = {GetDlgItem(probe.GetWindow(), IDC_ABOUT_PRIVACY), IDC_ABOUT_PRIVACY, static_cast<UINT>(NM_CLICK)};
    SendMessageW(probe.GetWindow(), WM_NOTIFY, IDC_ABOUT_PRIVACY, reinterpret_cast<LPARAM>(&click));
    // Other notifications from the same control must not become commands, so exactly one id is
    // recorded.
    NMHDR other = {click.hwndFrom, IDC_ABOUT_PRIVACY, static_cast<UINT>(NM_SETFOCUS)};
    SendMessageW(probe.GetWindow(), WM_NOTIFY, IDC_ABOUT_PRIVACY, reinterpret_cast<LPARAM>(&other));
    ASSERT_EQ(probe.ids.size(), 1u);
    EXPECT_EQ(probe.ids[0], IDC_ABOUT_PRIVACY);
}

} // namespace
