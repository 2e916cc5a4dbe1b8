/*
 * Exercises the tray client object inside the test process. It covers a full Start that serves the
 * test user's pipe, runs the message loop and tears down on a quit request, and Start refusals
 * when the pipe name, the pipe or the window class is unavailable. It also covers resource
 * launches through a registry-listed fake module, and the main loop's handling of named events,
 * WM_QUIT and tray-window messages. The fixtures derive from the session test fixture, which
 * supplies m_config, m_server and a session client; ClientLifecycleTest adds a log capture, a
 * scoped test user whose pipe the client serves, and an update-service factory that records checks
 * in m_updates. Every fixture test drains the thread's message queue before and after, because a
 * leftover WM_QUIT would end the next loop at once.
 */
#include "client/DazaroClient.h"
#include "client/SystrayClass.h"
#include "client/SystrayWindow.h"
#include "client/resource.h"
#include "client/tests/FakeModules.h"
#include "client/tests/TrayTesting.h"
#include "common/PipeServer.h"
#include "common/ResourceNames.h"
#include "common/StringUtil.h"
#include "common/testing/LogCapture.h"
#include "common/testing/ScopedTestUser.h"
#include "common/testing/ScriptedPipeServer.h"
#include "common/testing/StatusText.h"
#include "common/testing/TempRegKey.h"
#include "ctrl/JsonPipeClient.h"
#include "session/tests/SessionFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

using qzdclient::DazaroClient;
using qzdcom::testing::LogCapture;

namespace {

// Upper bound in milliseconds shared by the Watchdog and by the log waits in helper threads.
constexpr DWORD kWaitMs = 20000;

using UpdateCalls = traytest::UpdateServiceLog;
using traytest::RecordingUpdateService;

// Takes everything off this thread's queue: windows destroyed by earlier
// tests leave their quit messages behind.
void DrainQueue()
{
    MSG message;
    // A null window with a 0..0 filter matches every message of the thread, WM_QUIT included.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
}

// Where the text's pieces appear, in this order; false when one is missing or out of order.
::testing::AssertionResult InOrder(const std::wstring& text, const std::vector<std::wstring>& pieces)
{
    // at moves past each match, so a piece that appears only before the end of the previous match
    // counts as out of order; e.g. pieces {"B", "A"} in "AB": B is found at 1, at becomes 2, A is
    // not found from 2, so the result is a failure.
    size_t at = 0;
    for (const std::wstring& piece : pieces) {
        const size_t found = text.find(piece, at);
        if (found == std::wstring::npos)
            return ::testing::AssertionFailure() << "missing or out of order: "
                                                 << qzdcom::StringUtil::WideToUtf8(piece);
        at = found + piece.size();
    }
    return ::testing::AssertionSuccess();
}

// Ends a main loop that a failing test started by mistake, so that the test
// fails instead of hanging.
class Watchdog {
public:
    // The thread waits on a manual-reset event that starts unsignalled; if the destructor does not
    // set it within kWaitMs, the test fails and Quit ends the loop so Start can return. m_done is
    // declared before m_thread, so the handle exists before the thread reads it.
    explicit Watchdog(DazaroClient* client)
        : m_done(CreateEventW(nullptr, TRUE, FALSE, nullptr)), m_thread([this, client] {
              if (WaitForSingleObject(m_done.get(), kWaitMs) == WAIT_TIMEOUT) {
                  ADD_FAILURE() << "the main loop ran";
                  client->Quit();
              }
          })
    {
    }
    // Setting the event wakes the thread at once, so join does not wait out kWaitMs; the tests
    // declare the watchdog after the client, so the client outlives the thread that may call Quit
    // on it.
    ~Watchdog()
    {
        SetEvent(m_done.get());
        m_thread.join();
    }

private:
    qzdcom::UniqueHandle m_done;
    std::thread m_thread;
};

class ClientLifecycleTest : public session::testing::SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        // Drained after the base set-up and before this test makes any window, so a WM_QUIT left
        // by an earlier test cannot end this test's loop.
        DrainQueue();
        // An entitlement check period of 300 and automatic updates on are the starting point of
        // every test; StartRefusesWhatItCannotRunWith turns updates off itself.
        m_config->SetDword(qzdcom::CONFIG_ENTITLEMENT_CHECK_PERIOD, 300);
        m_config->SetDword(qzdcom::CONFIG_AUTO_UPDATE_ENABLED, 1);
    }
    void TearDown() override
    {
        // Drained before the base tear-down so that quit messages posted by windows destroyed in
        // this test do not reach the next one.
        DrainQueue();
        SessionTest::TearDown();
    }

    std::unique_ptr<DazaroClient> NewProgramClient()
    {
        // This constructor creates the hidden window at once (the launch test finds it right after
        // construction); the factory ignores its settings and listener and returns a
        // RecordingUpdateService that writes into m_updates.
        auto client = std::make_unique<DazaroClient>(GetModuleHandleW(nullptr), m_config);
        client->SetUpdateServiceFactory([this](const qzdclient::UpdateServiceSettings&,
                                            qzdclient::UpdateServiceListener*) {
            return std::make_unique<RecordingUpdateService>(&m_updates);
        });
        return client;
    }

    // Sends one request to the pipe of this test's user, waiting for it to come up.
    int Send(const char* text)
    {
        Json::Value request;
        qzdcom::JsonPipeClient::Parse(text, &request);
        qzdcom::JsonPipeClient client(m_user.pipeName());
        Json::Value reply;
        // A failed exchange yields -1 instead of a status code, so a caller comparing against
        // SC_SUCCESS fails rather than reading an empty reply.
        if (!client.SendAndReceiveJson(request, &reply).IsSuccess())
            return -1;
        return reply["status"]["code"].asInt();
    }

    // m_log feeds InOrder, Contains and WaitFor; m_user supplies the pipe name that Send and the
    // client share; m_updates records update-service checks.
    LogCapture m_log;
    qzdcom::testing::ScopedTestUser m_user;
    UpdateCalls m_updates;
};

TEST_F(ClientLifecycleTest, StartServesThePipeRunsTheLoopAndStopsEverythingOnQuit)
{
    SaveValidToken();
    std::unique_ptr<DazaroClient> client = NewProgramClient();
    int recheck = -1;
    int quit = -1;
    // Start blocks in the main loop, so the requests come from another thread: a recheck, then a
    // quit, whose handling ends the loop and lets Start return true.
    std::thread requester([&] {
        recheck = Send(R"({"command": "recheck", "format": 1})");
        quit = Send(R"({"command": "quit", "format": 1})");
    });
    const bool started = client->Start();
    requester.join();
    EXPECT_TRUE(started);
    EXPECT_EQ(recheck, SC_SUCCESS);
    EXPECT_EQ(quit, SC_SUCCESS);
    // After Start returns, the updater and the tray window are still held and the window is still
    // a live HWND; the quit stops the pipe and the entitlement task only.
    ASSERT_NE(client->GetUpdater(), nullptr);
    ASSERT_NE(client->GetTrayWindow(), nullptr);
    EXPECT_TRUE(IsWindow(client->GetTrayWindow()->GetWindow())) << "the window lives until the end";
    const std::string server = m_server.Url("main");
    // Exactly one update check, against the scripted server's "main" URL plus /zad, is expected
    // after the saved-token login.
    EXPECT_EQ(m_updates.checks, std::vector<std::string>{server + "/zad"}) << "one check once signed in";
    // The order pins start-up (pipe, updater, login) before shutdown (quit event, entitlement
    // task, pipe server).
    EXPECT_TRUE(InOrder(m_log.text(), {L"Pipe server started OK\n", L"Autoupdates enabled; creating updater\n",
        L"Login via saved token succeeded\n", L"Detected quit event\n", L"Stopping entitlement task\n",
        L"Stopping pipe server\n"}));

    // The pipe is gone once Start returned.
    qzdcom::testing::ScriptedPipeServer next(m_user.pipeName());
    // A second server starting on the same name is taken as proof that the client's pipe is
    // closed.
    EXPECT_TRUE(next.Start()) << "the name is free again";
    // Reset explicitly so the client is destroyed before next; as locals they would go in the
    // opposite order.
    client.reset();
}

TEST_F(ClientLifecycleTest, StartRefusesWhatItCannotRunWith)
{
    // Updates stay off for all four cases; the third case relies on this to expect no updater and
    // the "Autoupdates disabled" line.
    m_config->SetDword(qzdcom::CONFIG_AUTO_UPDATE_ENABLED, 0);
    {
        SCOPED_TRACE("pipe taken");
        m_log.Clear();
        // Another server takes the pipe name first; Start must fail without making an entitlement
        // task or a tray window, yet still log its pipe-server stop.
        qzdcom::testing::ScriptedPipeServer squatter(m_user.pipeName());
        ASSERT_TRUE(squatter.Start());
        std::unique_ptr<DazaroClient> client = NewProgramClient();
        // If Start entered the loop anyway, the watchdog records a failure and quits it after
        // kWaitMs.
        Watchdog watchdog(client.get());
        EXPECT_FALSE(client->Start());
        EXPECT_TRUE(InOrder(m_log.text(), {L"Failed to start the pipe server\n", L"Stopping pipe server\n"}));
        EXPECT_FALSE(m_log.Contains(L"Stopping entitlement task")) << "no task was made";
        EXPECT_EQ(client->GetTrayWindow(), nullptr);
    }
    {
        SCOPED_TRACE("window class taken");
        m_log.Clear();
        // Holding the process's one SystrayClass instance makes the client's own class creation
        // fail; the log shows that failure before the pipe starts, then the null class, then the
        // pipe stopping.
        const std::shared_ptr<qzdclient::SystrayClass> other =
            qzdclient::SystrayClass::NewInstance(GetModuleHandleW(nullptr), IDI_DOVUZOR, IDI_TRAY, IDR_TRAY_CLASS_MENU);
        ASSERT_NE(other, nullptr);
        std::unique_ptr<DazaroClient> client = NewProgramClient();
        Watchdog watchdog(client.get());
        EXPECT_FALSE(client->Start());
        EXPECT_TRUE(InOrder(m_log.text(), {L"Failed to create window class: ", L"Pipe server started OK\n",
            L"System tray window class is NULL\n", L"Stopping pipe server\n"}));
    }
    {
        SCOPED_TRACE("automatic updates off");
        m_log.Clear();
        std::unique_ptr<DazaroClient> client = NewProgramClient();
        // With updates off, Start succeeds and runs the loop, so a thread sends the quit that ends
        // it.
        std::thread quitter([&] { Send(R"({"command": "quit", "format": 1})"); });
        EXPECT_TRUE(client->Start());
        quitter.join();
        EXPECT_TRUE(m_log.Contains(L"Autoupdates disabled\n"));
        EXPECT_EQ(client->GetUpdater(), nullptr);
    }
    {
        SCOPED_TRACE("no pipe name");
        m_log.Clear();
        // Last: the failing user replaces the name that m_user gave.
        qzdcom::testing::ScopedTestUser nameless(true);
        std::unique_ptr<DazaroClient> client = NewProgramClient();
        Watchdog watchdog(client.get());
        EXPECT_FALSE(client->Start());
        // Start fails at pipe-name construction and logs why.
        EXPECT_TRUE(m_log.Contains(L"Failed to construct pipe name: "));
    }
}

// The modules the program loads are those listed under the machine's Modules key.
class ListedModule {
public:
    // Each instance writes a REG_SZ value with a fresh GUID in its name under the machine Modules
    // key, so runs do not collide; the size counts the terminating null, e.g. fakemodule_a.dll is
    // 16 characters, so 17 × 2 = 34 bytes.
    explicit ListedModule(const wchar_t* fileName) : m_name(L"dovuzor-tests-" + qzdcom::CreateGuidString(false))
    {
        RegSetKeyValueW(HKEY_LOCAL_MACHINE, qzdclient::ModuleManager::kModulesKey, m_name.c_str(), REG_SZ, fileName,
            static_cast<DWORD>((wcslen(fileName) + 1) * sizeof(wchar_t)));
    }
    // Copies are deleted because each copy's destructor would delete the same registry value.
    ListedModule(const ListedModule&) = delete;
    ListedModule& operator=(const ListedModule&) = delete;
    ~ListedModule() { RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, qzdclient::ModuleManager::kModulesKey, m_name.c_str()); }

private:
    std::wstring m_name;
};

// A function-local static gives the capture-less hook below somewhere to record windows; the
// launch test clears it before use.
std::vector<HWND>& ForegroundCalls()
{
    static std::vector<HWND> calls;
    return calls;
}

// Replaces SetForeground: records the window and reports success without changing the real
// foreground.
BOOL WINAPI RecordForeground(HWND window)
{
    ForegroundCalls().push_back(window);
    return TRUE;
}

// Replaces input injection with SendInput's shape; returning 1 reports one event inserted while
// nothing reaches the desktop.
UINT WINAPI NoInput(UINT, INPUT*, int)
{
    return 1;
}

TEST_F(ClientLifecycleTest, LaunchesBringTheHiddenWindowForwardAndModulesGoLast)
{
    clienttest::FakeModuleHandle packages(L"fakemodule_a.dll");
    // The fake module accepts kind 0 and lists one installed item with id 42, which the second
    // launch finds and launches.
    packages->acceptedKinds = {0};
    packages->installed = {clienttest::MakeItem(L"42")};
    ListedModule listed(L"fakemodule_a.dll");
    // Hooks go in before the client exists so that every foreground or input call made during the
    // launches is captured.
    qzdcom::ScopedHook<qzdcom::hooks::SetForegroundFn> foreground(qzdcom::hooks::SetForeground(), &RecordForeground);
    qzdcom::ScopedHook<qzdcom::hooks::InjectInputFn> input(qzdcom::hooks::InjectInput(), &NoInput);
    ForegroundCalls().clear();
    {
        std::unique_ptr<DazaroClient> client = NewProgramClient();
        // The hidden window exists right after construction, without Start, and is not visible.
        const HWND hidden = FindWindowW(DazaroClient::kHiddenWindowClass, L"DaririRazozevVaride");
        ASSERT_NE(hidden, nullptr);
        EXPECT_FALSE(IsWindowVisible(hidden));

        // An APPV launch with no module for that type fails with
        // SC_MODULE_NOT_LOADED_FOR_RESOURCE_TYPE, names the type in the status, and never touches
        // the foreground.
        const Status noModule = client->LaunchResource(qzdcom::RESOURCE_TYPE_APPV, L"", {});
        EXPECT_EQ(noModule.code, SC_MODULE_NOT_LOADED_FOR_RESOURCE_TYPE);
        EXPECT_TRUE(qzdcom::testing::NamesWithoutBlanks(noModule,
            {qzdcom::ResourceTypeToString(qzdcom::RESOURCE_TYPE_APPV)}));
        EXPECT_TRUE(ForegroundCalls().empty()) << "no module, no foreground";

        // Calls are cleared so only this launch's find and launch are compared; the hidden window
        // is brought forward exactly once.
        packages->calls.clear();
        EXPECT_TRUE(client->LaunchResource(qzdcom::RESOURCE_TYPE_VARIDE, L"42", {{L"id", L"42"}}).IsSuccess());
        EXPECT_EQ(ForegroundCalls(), std::vector<HWND>{hidden});
        EXPECT_EQ(packages->Calls(), (std::vector<std::wstring>{L"find:42", L"launch:42"}));
        EXPECT_EQ(packages.cleanups(), 0);
        // After the test drops its handle the module stays loaded; cleanup and unload each happen
        // once, when the client is destroyed at the end of this block.
        packages.Release();
        EXPECT_EQ(packages.unloads(), 0) << "the client holds its module while it lives";
    }
    EXPECT_EQ(packages.cleanups(), 1) << "the module is cleaned up with the client object";
    EXPECT_EQ(packages.unloads(), 1) << "the module is unloaded with the client object";
    // After the client is gone, the DLL is no longer in the process and no window of the hidden
    // class remains.
    EXPECT_EQ(GetModuleHandleW(L"fakemodule_a.dll"), nullptr);
    EXPECT_EQ(FindWindowW(DazaroClient::kHiddenWindowClass, nullptr), nullptr);
}

// The loop of a client made from parts, without a tray window.
class MainLoopTest : public ClientLifecycleTest {
protected:
    // Built from parts: a session client, a module manager reading the fixture's temporary modules
    // key, and an installer sharing that manager; this constructor takes no module handle, and
    // MainMessageLoop is run directly.
    void SetUp() override
    {
        ClientLifecycleTest::SetUp();
        m_session = NewClient();
        m_manager = std::make_shared<qzdclient::ModuleManager>(m_config, m_modules.registry());
        m_installer = std::make_shared<qzdclient::Installer>(m_config, m_manager);
        m_client = std::make_unique<DazaroClient>(m_config, m_session, m_manager, m_installer);
    }

    static void Signal(const wchar_t* name)
    {
        // Opens the existing named event with EVENT_MODIFY_STATE only, as another process would,
        // and fails the test with the error code if the loop has not created it.
        qzdcom::UniqueHandle event(OpenEventW(EVENT_MODIFY_STATE, FALSE, name));
        ASSERT_TRUE(event.valid()) << GetLastError();
        SetEvent(event.get());
    }

    qzdcom::testing::TempRegKey m_modules;
    std::shared_ptr<qzdcom::RazozevClient> m_session;
    std::shared_ptr<qzdclient::ModuleManager> m_manager;
    std::shared_ptr<qzdclient::Installer> m_installer;
    std::unique_ptr<DazaroClient> m_client;
};

TEST_F(MainLoopTest, SignInEventsAreHandledOnTheLoopUntilTheQuitEvent)
{
    std::thread helper([&] {
        // The loop creates the events; wait until they exist.
        for (int i = 0; i < 200; ++i) {
            // Polling stops after 200 tries of 10 ms, about 2 seconds; if the event never appears,
            // Signal below fails the test.
            qzdcom::UniqueHandle probe(OpenEventW(SYNCHRONIZE, FALSE, DazaroClient::kOAuth2FailureEvent));
            if (probe.valid())
                break;
            Sleep(10);
        }
        Signal(DazaroClient::kOAuth2SuccessEvent);
        // Each signal waits for its log line before the next, fixing the order of detections; Quit
        // is called from this thread while the loop runs on the test thread.
        EXPECT_TRUE(m_log.WaitFor(L"Detected OAUTH2_SUCCESS_EVENT event\n", kWaitMs));
        Signal(DazaroClient::kOAuth2FailureEvent);
        EXPECT_TRUE(m_log.WaitFor(L"Detected OAUTH2_FAILURE_EVENT event\n", kWaitMs));
        m_client->Quit();
    });
    m_client->MainMessageLoop();
    helper.join();
    EXPECT_TRUE(InOrder(m_log.text(), {L"Detected OAUTH2_SUCCESS_EVENT event\n",
        L"Detected OAUTH2_FAILURE_EVENT event\n", L"Detected quit event\n"}));
}

TEST_F(MainLoopTest, TwoSignalsBeforeTheLoopWakesAreOne)
{
    // Made by an earlier loop of this process, or now.
    qzdcom::UniqueHandle success(CreateEventW(nullptr, FALSE, FALSE, DazaroClient::kOAuth2SuccessEvent));
    // The event is auto-reset (second argument FALSE), so two sets before any wait leave one
    // signalled state and one detection.
    SetEvent(success.get());
    SetEvent(success.get());
    // Quit is requested before the loop runs; the test still expects the success detection, and
    // the quit detection as well.
    m_client->Quit();
    m_client->MainMessageLoop();
    const std::wstring text = m_log.text();
    const size_t first = text.find(L"Detected OAUTH2_SUCCESS_EVENT event\n");
    ASSERT_NE(first, std::wstring::npos);
    // Searching again from one past the first match finds a second line if there is one.
    EXPECT_EQ(text.find(L"Detected OAUTH2_SUCCESS_EVENT event\n", first + 1), std::wstring::npos);
    EXPECT_TRUE(m_log.Contains(L"Detected quit event\n"));
}

// Any process of the user can set the success event. While signed in it
// changes nothing; the server is ready to refuse a second session, which
// would sign the user out. Without a session it signs in as ever.
TEST_F(MainLoopTest, SuccessEventSignsInOnlyWithoutASession)
{
    const char kSessionPath[] = "/SAAS/API/1.0/REST/oauth2/session";
    struct Case {
        const char* name;
        bool signedIn;
        size_t newSessions;
    };
    // Signed in: the session path is scripted with a 503 expected zero times and no new request
    // may be made. Signed out: exactly one new session request.
    const Case kCases[] = {
        {"signed in", true, 0},
        {"signed out", false, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Server reset and token saved each round so both cases start from the same state.
        m_server.Reset();
        SaveValidToken();
        ASSERT_TRUE(m_session->Initialize(true, c.signedIn));
        ASSERT_EQ(c.signedIn, m_session->HasUserSession());
        if (c.signedIn)
            m_server.Script(qzdcom::testing::Answer("", kSessionPath).Status(503).Times(0));
        // Counted before the loop so only requests made while handling the event are compared.
        const size_t sessions = m_server.RequestsTo(kSessionPath).size();
        qzdcom::UniqueHandle success(CreateEventW(nullptr, FALSE, FALSE, DazaroClient::kOAuth2SuccessEvent));
        SetEvent(success.get());
        m_client->Quit();
        m_client->MainMessageLoop();
        EXPECT_TRUE(m_log.Contains(L"Detected OAUTH2_SUCCESS_EVENT event\n"));
        EXPECT_EQ(qzdcom::CLIENT_STATE_USER_SESSION_READY, m_session->GetState());
        EXPECT_TRUE(m_session->HasUserSession());
        EXPECT_EQ(sessions + c.newSessions, m_server.RequestsTo(kSessionPath).size());
        // Logout(false) ends the session so the next case starts signed out before its own
        // Initialize.
        m_session->Logout(false);
    }
}

LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Counts each message at or above WM_APP through the int pointer in the window's user data;
    // the user data is set before this procedure is swapped in.
    if (message >= WM_APP)
        ++*reinterpret_cast<int*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(MainLoopTest, WMQuitEndsTheLoopAtOnceAndLeavesTheRestQueued)
{
    int dispatched = 0;
    const HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&dispatched));
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CountingProc));
    // Queue order is WM_APP, WM_QUIT, WM_APP + 1: the loop dispatches the first, stops on WM_QUIT
    // and leaves the third queued for the Peek below.
    PostMessageW(window, WM_APP, 0, 0);
    PostThreadMessageW(GetCurrentThreadId(), WM_QUIT, 0, 0);
    PostMessageW(window, WM_APP + 1, 0, 0);
    m_client->MainMessageLoop();
    EXPECT_EQ(dispatched, 1);
    MSG left;
    EXPECT_TRUE(PeekMessageW(&left, window, WM_APP + 1, WM_APP + 1, PM_REMOVE));
    // Ending on WM_QUIT does not go through the quit event, so its detection line is absent.
    EXPECT_FALSE(m_log.Contains(L"Detected quit event"));
    DestroyWindow(window);
}

// The tray window as the loop and the updater reach it.
TEST_F(MainLoopTest, TrayWindowTrustsOnlyItsOwnUpdaterAndExitEndsTheLoop)
{
    const std::shared_ptr<qzdclient::SystrayClass> trayClass =
        qzdclient::SystrayClass::NewInstance(GetModuleHandleW(nullptr), IDI_DOVUZOR, IDI_TRAY, IDR_TRAY_CLASS_MENU);
    ASSERT_NE(trayClass, nullptr);
    qzdclient::SystrayWindowPtr tray =
        qzdclient::SystrayWindowPtr::NewInstance(m_client.get(), m_config, trayClass, m_session, m_installer, nullptr);
    ASSERT_NE(tray, nullptr);
    const HWND window = tray->GetWindow();
    // A null message is reported as not handled.
    EXPECT_FALSE(tray->PreTranslateDialogMessage(nullptr));

    // No updater yet: the messages are taken and nothing happens.
    SendMessageW(window, qzdclient::UM_ZAD_STATUS_CHANGE, 0xDEADBEEF, 0);
    // A status change before any updater is set leaves the known updater null.
    EXPECT_EQ(tray->GetKnownUpdater(), nullptr);

    auto updater = std::make_shared<qzdclient::Updater>(m_config, window,
        [this](const qzdclient::UpdateServiceSettings&, qzdclient::UpdateServiceListener*) {
            return std::make_unique<RecordingUpdateService>(&m_updates);
        });
    tray->SetUpdater(updater);
    EXPECT_EQ(tray->GetKnownUpdater(), nullptr) << "the menu learns of it from its first message";
    // Anyone may post these; the pointer they carry is never followed.
    EXPECT_EQ(SendMessageW(window, qzdclient::UM_ZAD_ADMIN_CREDENTIALS, 0xDEADBEEF, 0), 0);
    // The wParam is ignored: handling the admin-credentials message makes the set updater known
    // and opens the credentials dialog.
    EXPECT_EQ(tray->GetKnownUpdater(), updater);
    EXPECT_TRUE(m_log.Contains(L"Handling a UM_ZAD_ADMIN_CREDENTIALS window message\n"));
    EXPECT_TRUE(tray->GetCredentialsDialog().IsOpen()) << "the request is answered through the dialog";
    tray->GetCredentialsDialog().Close();
    EXPECT_EQ(SendMessageW(window, qzdclient::UM_ZAD_STATUS_CHANGE, 0x1234, 0), 0);
    EXPECT_TRUE(m_log.Contains(L"Handling a UM_ZAD_STATUS_CHANGE window message\n"));
    updater.reset();
    EXPECT_EQ(tray->GetKnownUpdater(), nullptr) << "the window does not keep the updater alive";
    SendMessageW(window, qzdclient::UM_ZAD_STATUS_CHANGE, 0, 0);

    // A sign-in that another thread could not open the window for runs here.
    ASSERT_TRUE(m_session->Initialize(true, false));
    EXPECT_EQ(session::testing::RecordingBrowser::Log().opens, 0);
    // With no session, UM_LOGIN_REQUEST makes the window open the sign-in browser on the thread
    // that handles the message, here the test thread.
    SendMessageW(window, qzdclient::UM_LOGIN_REQUEST, 0, 0);
    EXPECT_EQ(session::testing::RecordingBrowser::Log().opens, 1);
    EXPECT_EQ(session::testing::RecordingBrowser::Log().openThread, GetCurrentThreadId());

    // Exit: the quit event and the window's end, whose WM_DESTROY posts WM_QUIT.
    DrainQueue();
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDM_EXIT, 0), 0);
    EXPECT_FALSE(IsWindow(window));
    MSG quit;
    // PM_NOREMOVE leaves WM_QUIT in the queue, so the loop below ends without blocking.
    EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
    m_client->MainMessageLoop();
    EXPECT_TRUE(m_log.Contains(L"Detected quit event\n")) << "the quit event is first in the wait list";
    // Releases the tray before the fixture's client, installer and session go away.
    tray = qzdclient::SystrayWindowPtr();
}

TEST(SystrayClass, UnhandledCloseAndDestroyPostQuitHandledOnesDoNot)
{
    DrainQueue();
    const std::shared_ptr<qzdclient::SystrayClass> trayClass =
        qzdclient::SystrayClass::NewInstance(GetModuleHandleW(nullptr), IDI_DOVUZOR, IDI_TRAY, IDR_TRAY_CLASS_MENU);
    ASSERT_NE(trayClass, nullptr);
    EXPECT_EQ(
        qzdclient::SystrayClass::NewInstance(GetModuleHandleW(nullptr), IDI_DOVUZOR, IDI_TRAY, IDR_TRAY_CLASS_MENU),
        nullptr)
        << "one per process";
    EXPECT_EQ(qzdclient::SystrayClass::NewInstance(GetModuleHandleW(nullptr), 7, 7, IDR_TRAY_CLASS_MENU), nullptr);
    const HWND window = CreateWindowExW(0, trayClass->GetClassName(), L"", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10,
        nullptr, nullptr, trayClass->GetInstance(), nullptr);
    ASSERT_NE(window, nullptr);
    MSG message;
    // With no handler, the class's window procedure posts WM_QUIT on WM_CLOSE but keeps the
    // window.
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_TRUE(IsWindow(window)) << "WM_CLOSE alone does not destroy it";

    // A handler that takes every message it is given and counts the calls.
    struct Taker : qzdclient::SystrayMessageHandler {
        bool HandleMessage(HWND, UINT, WPARAM, LPARAM) override
        {
            ++calls;
            return true;
        }
        int calls = 0;
    } taker;
    trayClass->RegisterMessageHandler(WM_CLOSE, &taker);
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(taker.calls, 1);
    // A handler returning true takes the message, so no WM_QUIT is posted.
    EXPECT_FALSE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    trayClass->UnregisterMessageHandler(&taker);
    DestroyWindow(window);
    // Once the handler is unregistered, the unhandled WM_DESTROY posts WM_QUIT again.
    EXPECT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

} // namespace
