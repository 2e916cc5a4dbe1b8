/*
 * Tests the sign-in dialog of the browser control, with a recording web browser put in place of
 * the system's control through the control's browser factory hook. Each test starts from a fresh
 * shared record of what the fake browser was asked. It opens the dialog on one fixed login URL,
 * drives window messages, accelerators or navigation errors, and reads the record back. Teardown
 * destroys the control before it compares created and destroyed browsers, so every test must leave
 * a dialog that can be closed. A last test runs a whole session with the real dialog to show that
 * closing the window cancels the sign-in.
 */
#include "session/BrowserControl.h"
#include "session/tests/RecordingWebBrowser.h"

#include "client/resource.h"
#include "common/Hooks.h"
#include "common/Path.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>

namespace session::testing {
namespace {

using qzdcom::BrowserControl;

// Callback owner that counts its events and keeps the last one. The close-box test shows that with
// answer left false, the window stays open.
class Owner : public qzdcom::BrowserControlCallback {
public:
    bool BrowserControlEvent(BrowserControl* control, int event) override
    {
        ++calls;
        lastEvent = event;
        lastControl = control;
        return answer;
    }
    int calls = 0;
    int lastEvent = -1;
    BrowserControl* lastControl = nullptr;
    bool answer = false;
};

// The sign-in window with the recording control in place of the system's.
class BrowserControlTest : public ::testing::Test {
protected:
    // The record is shared by every test, so it is replaced first; otherwise counts from an
    // earlier test would carry over. The apartment is entered before any control is made.
    void SetUp() override
    {
        RecordingWebBrowser::Log() = RecordingWebBrowser::Record();
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    }
    // The control is destroyed before the counts are compared because that destruction must
    // release any fake browser it still holds. CoUninitialize comes last, after every COM object
    // is gone.
    void TearDown() override
    {
        m_control.reset();
        EXPECT_EQ(RecordingWebBrowser::Log().created, RecordingWebBrowser::Log().destroyed);
        CoUninitialize();
    }
    // Returns the control's own result. The tests below show it is false when a dialog is already
    // open and when navigation fails.
    bool Open(qzdcom::BrowserControlCallback* callback)
    {
        return m_control->OpenBrowserDialogForURL(IDD_LOGIN, L"Dovuzor - Login", IDI_TRAY, IDH_LOGIN_ERROR,
            qzdcom::URL::NewInstance(L"https://acme.dovuzor.example/SAAS/auth/login?dest=x"), callback);
    }

    // Declared before m_control, so the factory slot already points at the recording browser when
    // the control is built. Members are destroyed in reverse order, so the control goes before the
    // hook.
    qzdcom::ScopedHook<BrowserControl::WebBrowserFactory> m_hook{BrowserControl::WebBrowserFactorySlot(),
        &RecordingWebBrowser::Create};
    std::unique_ptr<BrowserControl> m_control = std::make_unique<BrowserControl>();
};

TEST_F(BrowserControlTest, OpensTheControlInPlaceOnTheUrl)
{
    Owner owner;
    ASSERT_TRUE(Open(&owner)) << "visible windows need a display (DISPLAY, Xvfb)";
    HWND window = m_control->GetWindow();
    ASSERT_TRUE(IsWindow(window));
    EXPECT_TRUE(IsWindowVisible(window));
    // 64 wide characters is enough for the expected title; GetWindowTextW cuts off anything longer
    // and always ends it with a null.
    wchar_t title[64] = {};
    GetWindowTextW(window, title, 64);
    EXPECT_STREQ(L"Dovuzor - Login", title);
    const auto& log = RecordingWebBrowser::Log();
    EXPECT_NE(nullptr, log.site);
    // The control must be activated in place with the dialog as its window, and sized to the
    // dialog's whole client area.
    EXPECT_EQ(OLEIVERB_INPLACEACTIVATE, log.verb);
    EXPECT_EQ(window, log.verbWindow);
    RECT client;
    GetClientRect(window, &client);
    EXPECT_TRUE(EqualRect(&client, &log.position));
    EXPECT_EQ(L"https://acme.dovuzor.example/SAAS/auth/login?dest=x", log.navigated);
    // Each navigation carries exactly one extra header, a user-agent line ending in CRLF.
    EXPECT_EQ(L"user-agent: razozev-win\r\n", log.headers);
    EXPECT_NE(nullptr, log.sink);

    // The site answers for the dialog window.
    IOleInPlaceSite* inPlace = nullptr;
    // QueryInterface adds a reference, which the Release below gives back.
    ASSERT_EQ(S_OK, log.site->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&inPlace)));
    HWND siteWindow = nullptr;
    EXPECT_EQ(S_OK, inPlace->GetWindow(&siteWindow));
    EXPECT_EQ(window, siteWindow);
    EXPECT_EQ(S_OK, inPlace->CanInPlaceActivate());
    inPlace->Release();

    // A second open leaves the first dialog alone.
    EXPECT_FALSE(Open(&owner));
    // The refused second open made no new browser and kept the first window.
    EXPECT_EQ(window, m_control->GetWindow());
    EXPECT_EQ(1, log.created);

    m_control->CloseBrowserDialog();
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(1, log.stops);
    EXPECT_EQ(1, log.quits);
    EXPECT_EQ(42u, log.unadvised);
    EXPECT_TRUE(log.siteCleared);
    EXPECT_EQ(1, log.destroyed);
    // Closing a dialog that is already closed must do nothing and must not fail.
    m_control->CloseBrowserDialog();
}

TEST_F(BrowserControlTest, CloseBoxAsksTheOwner)
{
    Owner owner;
    ASSERT_TRUE(Open(&owner));
    HWND window = m_control->GetWindow();
    // SendMessageW runs the close handling before it returns. With an owner, the close box becomes
    // event 0 to the owner, and the window is kept.
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(1, owner.calls);
    EXPECT_EQ(0, owner.lastEvent);
    EXPECT_EQ(m_control.get(), owner.lastControl);
    EXPECT_TRUE(IsWindow(window));

    m_control->CloseBrowserDialog();
    // Without an owner, the close box destroys the window itself and the control forgets it.
    ASSERT_TRUE(Open(nullptr));
    window = m_control->GetWindow();
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(nullptr, m_control->GetWindow());
}

TEST_F(BrowserControlTest, OnlyKeyDownsGoToTheControl)
{
    MSG message = {};
    message.message = WM_KEYDOWN;
    // With no dialog open, nothing is offered to any control.
    EXPECT_FALSE(m_control->TranslateAccelerator(&message));
    ASSERT_TRUE(Open(nullptr));
    message.hwnd = m_control->GetWindow();
    struct Case {
        UINT message;
        bool offered;
    };
    // Only key-down messages reach the control; this includes system key-downs, which come with
    // Alt. Each offer adds one to the record's key count, and the other messages leave it as it
    // was.
    const Case kCases[] = {{WM_KEYDOWN, true}, {WM_SYSKEYDOWN, true}, {WM_KEYUP, false}, {WM_CHAR, false},
        {WM_LBUTTONDOWN, false}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.message);
        const int before = RecordingWebBrowser::Log().keys;
        message.message = c.message;
        EXPECT_EQ(c.offered, m_control->TranslateAccelerator(&message));
        EXPECT_EQ(before + (c.offered ? 1 : 0), RecordingWebBrowser::Log().keys);
    }
}

TEST_F(BrowserControlTest, NavigationErrorShowsTheProgramsErrorPage)
{
    ASSERT_TRUE(Open(nullptr));
    EXPECT_EQ(S_OK, RecordingWebBrowser::FireNavigateError(404));
    std::wstring program;
    ASSERT_TRUE(qzdcom::Path::GetModulePath(nullptr, &program).IsSuccess());
    // The error page is a res: URL made of the program's module path and the error resource id as
    // the fragment. The first navigation was the login page, so this one is the second.
    const std::wstring errorPage = L"res://" + program + L"/#" + std::to_wstring(IDH_LOGIN_ERROR);
    EXPECT_EQ(errorPage, RecordingWebBrowser::Log().navigated);
    EXPECT_EQ(2, RecordingWebBrowser::Log().navigations);

    // A control that cannot show the error page either is not sent there again.
    EXPECT_EQ(S_OK, RecordingWebBrowser::FireNavigateError(-2147221020, errorPage.c_str()));
    EXPECT_EQ(2, RecordingWebBrowser::Log().navigations);
    // An error on any other URL still sends the control to the error page, which makes three
    // navigations.
    EXPECT_EQ(S_OK, RecordingWebBrowser::FireNavigateError(503, L"https://127.0.0.1/SAAS/auth/login"));
    EXPECT_EQ(3, RecordingWebBrowser::Log().navigations);
}

TEST_F(BrowserControlTest, FailedOpenTakesItsWindowDown)
{
    // Makes the fake refuse to navigate, so Open fails after the window and browser were already
    // made.
    RecordingWebBrowser::Log().refuseNavigate = true;
    EXPECT_FALSE(Open(nullptr));
    EXPECT_EQ(nullptr, m_control->GetWindow());
    EXPECT_EQ(RecordingWebBrowser::Log().created, RecordingWebBrowser::Log().destroyed);
    // And it can be opened again afterwards.
    RecordingWebBrowser::Log().refuseNavigate = false;
    EXPECT_TRUE(Open(nullptr));
}

} // namespace
} // namespace session::testing

#include "session/tests/SessionFixture.h"

namespace session::testing {
namespace {

// The user closes the real sign-in window: the session cancels the sign-in
// and deletes the window from inside the window's own close handling.
TEST_F(SessionTest, ClosingTheSignInWindowCancelsTheSignIn)
{
    // Makes the session build a real BrowserControl whose browser is the recording one, so the
    // whole dialog runs inside the client.
    qzdcom::ScopedHook<BrowserControl::Factory> realWindow(BrowserControl::FactorySlot(),
        []() -> std::unique_ptr<BrowserControl> { return std::make_unique<BrowserControl>(); });
    qzdcom::ScopedHook<BrowserControl::WebBrowserFactory> control(BrowserControl::WebBrowserFactorySlot(),
        &RecordingWebBrowser::Create);
    RecordingWebBrowser::Log() = RecordingWebBrowser::Record();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    {
        auto client = NewClient();
        ASSERT_TRUE(client->Initialize(true, true));
        ASSERT_EQ(qzdcom::CLIENT_STATE_OAUTH2_IN_PROGRESS, client->GetState()) << "visible windows need a display";
        // The window the control was activated in is the dialog's window.
        HWND window = RecordingWebBrowser::Log().verbWindow;
        ASSERT_TRUE(IsWindow(window));
        EXPECT_NE(std::wstring::npos, RecordingWebBrowser::Log().navigated.find(L"/SAAS/auth/login?dest="));
        // Fields in order: window, message, wParam (the Tab key) and lParam.
        MSG key = {window, WM_KEYDOWN, VK_TAB, 0};
        EXPECT_TRUE(client->TranslateBrowserAccelerator(&key));

        SendMessageW(window, WM_CLOSE, 0, 0);
        EXPECT_FALSE(IsWindow(window));
        EXPECT_EQ(qzdcom::CLIENT_STATE_NO_USER_SESSION, client->GetState());
        EXPECT_FALSE(client->TranslateBrowserAccelerator(&key));
        // Changes are recorded as (from, to) state pairs. The state checks above show 3 is the
        // in-progress state and 2 is no session.
        EXPECT_EQ(std::vector<RecordingListener::Change>({{0, 3}, {3, 2}}), m_listener.changes())
            << Describe(m_listener.changes());
    }
    EXPECT_EQ(RecordingWebBrowser::Log().created, RecordingWebBrowser::Log().destroyed);
    CoUninitialize();
}

} // namespace
} // namespace session::testing
