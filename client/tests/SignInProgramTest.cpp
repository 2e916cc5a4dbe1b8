#include "client/tests/TrayProgramRun.h"
#include "common/ScopeExit.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

constexpr DWORD kStartMs = 60000;
constexpr DWORD kEndMs = 60000;
constexpr wchar_t kWindowTitle[] = L"Dovuzor Desktop - Login";

// The tray program against the reference server with no saved sign-in (and,
// under Wine, no Kerberos): a new user's first start.
class SignInProgramTest : public ::testing::Test {
protected:
    // Starts the program, noting which log was the newest before it.
    bool Start()
    {
        m_run->ReadNewestLog(&m_oldLog);
        return m_run->Start();
    }
    // The log of this run; empty until the program made it.
    std::wstring Log()
    {
        std::wstring path;
        const std::wstring text = m_run->ReadNewestLog(&path);
        return path == m_oldLog ? std::wstring() : text;
    }
    bool Logged(const std::wstring& piece, DWORD timeoutMs = kStartMs)
    {
        return clienttest::TrayProgramRun::WaitUntil([&] { return Log().find(piece) != std::wstring::npos; },
            timeoutMs);
    }
    HWND SignInWindow() const { return FindWindowW(L"#32770", kWindowTitle); }
    void Quit()
    {
        EXPECT_TRUE(m_run->Send("quit").IsSuccess());
        EXPECT_EQ(m_run->Wait(kEndMs), 0u);
    }

    qzdcom::testing::ReferenceServer m_server;
    std::unique_ptr<clienttest::TrayProgramRun> m_run;
    std::wstring m_oldLog;
};

TEST_F(SignInProgramTest, WithoutASavedSignInTheProgramOpensItsSignInWindow)
{
    ASSERT_TRUE(m_server.ready());
    m_run = std::make_unique<clienttest::TrayProgramRun>(m_server);
    ASSERT_TRUE(m_run->trusted());
    ASSERT_TRUE(Start()) << m_run->Error();
    ASSERT_TRUE(Logged(L"Login via OAuth2 started")) << m_run->Output();
    const HWND window = SignInWindow();
    ASSERT_NE(window, nullptr) << "the window made from the program's dialog 4100";
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    EXPECT_EQ(owner, GetProcessId(m_run->process()));
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_NE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_APPWINDOW, 0) << "shown in the taskbar";
    const std::wstring log = Log();
    EXPECT_EQ(log.find(L"CreateDialogParamW"), std::wstring::npos);
    EXPECT_NE(log.find(L"-> CLIENT_STATE_OAUTH2_IN_PROGRESS"), std::wstring::npos);

    // Its close box gives up the sign-in; the menu then offers it again.
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(Logged(L"Login dialog browser control is closing"));
    EXPECT_TRUE(Logged(L"CLIENT_STATE_OAUTH2_IN_PROGRESS -> CLIENT_STATE_NO_USER_SESSION"));
    EXPECT_TRUE(clienttest::TrayProgramRun::WaitUntil([&] { return SignInWindow() == nullptr; }, kEndMs));
    Quit();
}

// Where no web browser control can be made, the sign-in fails with its
// reasons in the log and the user is left connected, with the balloon
// that asks for a sign-in, rather than waiting for a window that never comes.
TEST_F(SignInProgramTest, WithoutABrowserControlTheFailureIsLoggedAndTheUserIsAskedToSignIn)
{
    ASSERT_TRUE(m_server.ready());
    // Wine's web browser control lives in ieframe, which Wine leaves out of
    // a program whose overrides disable it.
    const wchar_t kOverrides[] = L"Software\\Wine\\AppDefaults\\rev-evodize-rivudi.exe\\DllOverrides";
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kOverrides, L"ieframe", REG_SZ, L"", sizeof(wchar_t)), ERROR_SUCCESS);
    const qzdcom::ScopeExit restore([&] {
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\rev-evodize-rivudi.exe");
    });
    m_run = std::make_unique<clienttest::TrayProgramRun>(m_server);
    ASSERT_TRUE(Start()) << m_run->Error();
    // The state the tray window reports with "Connected to ... Click to log in."
    ASSERT_TRUE(Logged(L"[qzdclient::SystrayWindow::RazozevStateChanged] Razozev client state change: "
                       L"CLIENT_STATE_NOT_INITIALIZED -> CLIENT_STATE_NO_USER_SESSION"))
        << m_run->Output();
    const std::wstring log = Log();
    EXPECT_NE(log.find(L"Failed to get interface(s) to open browser control"), std::wstring::npos);
    EXPECT_NE(log.find(L"Failed to open a browser control"), std::wstring::npos);
    EXPECT_NE(log.find(L"Failed to login via Kerberos and OAuth2"), std::wstring::npos);
    EXPECT_EQ(log.find(L"CLIENT_STATE_OAUTH2_IN_PROGRESS"), std::wstring::npos);
    EXPECT_EQ(SignInWindow(), nullptr);
    Quit();
}

} // namespace
