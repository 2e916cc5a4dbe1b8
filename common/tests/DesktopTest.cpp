/*
 * Tests Desktop's shortcut writing, its shell association refresh and its foreground switching.
 * Shortcuts are read back through the shell's link object. The refresh is heard by a message-only
 * window registered for shell change notifications. Foreground switching is observed by swapping,
 * through ScopedHook, the Windows calls Desktop makes for recorders that append to the shared
 * Calls() list, which is cleared before each switch. The foreground tests share windows built once
 * per suite.
 */
#include "common/Desktop.h"

#include "common/ComPtr.h"
#include "common/Hooks.h"
#include "common/Module.h"
#include "common/Util.h"
#include "common/testing/LogCapture.h"
#include "common/testing/TempDir.h"

#include <gtest/gtest.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <optional>
#include <thread>
#include <vector>

namespace {

using qzdcom::ComInit;
using qzdcom::ComPtr;
using qzdcom::Desktop;
using qzdcom::ScopedHook;
namespace hooks = qzdcom::hooks;

// Upper bound, in milliseconds, for a whole PumpUntil wait.
constexpr DWORD kPatienceMs = 5000;

// Runs the window messages of this thread until done() holds or the time is up.
template <typename Done>
bool PumpUntil(Done done)
{
    // Unsigned subtraction keeps elapsed right across a GetTickCount wrap: from 0xFFFFFFF0 to 0x10
    // the difference is 0x20.
    const DWORD start = GetTickCount();
    while (!done()) {
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= kPatienceMs)
            return false;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        // Checked again after dispatching, so a condition met by a handled message does not wait.
        // The wait is limited to the time left.
        if (done())
            break;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, kPatienceMs - elapsed, QS_ALLINPUT);
    }
    return true;
}

struct ShortcutContents {
    std::wstring target;
    std::wstring arguments;
    std::wstring description;
    std::wstring iconLocation;
    int iconIndex = -1;
};

// Reads a shortcut file back the way Explorer does.
HRESULT ReadShortcut(const std::wstring& path, ShortcutContents* contents)
{
    ComPtr<IShellLinkW> link;
    HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(link.receive()));
    if (FAILED(result))
        return result;
    ComPtr<IPersistFile> file;
    result = link->QueryInterface(IID_PPV_ARGS(file.receive()));
    if (FAILED(result))
        return result;
    result = file->Load(path.c_str(), STGM_READ);
    if (FAILED(result))
        return result;
    // One buffer of INFOTIPSIZE serves every field. SLGP_RAWPATH returns the target without
    // expanding environment strings.
    wchar_t text[INFOTIPSIZE] = {};
    link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH);
    contents->target = text;
    link->GetArguments(text, INFOTIPSIZE);
    contents->arguments = text;
    link->GetDescription(text, INFOTIPSIZE);
    contents->description = text;
    link->GetIconLocation(text, MAX_PATH, &contents->iconIndex);
    contents->iconLocation = text;
    return S_OK;
}

TEST(DesktopShortcut, WritesALinkThatReadsBack)
{
    ComInit com;
    ASSERT_TRUE(SUCCEEDED(com.result()));
    qzdcom::testing::TempDir dir;
    qzdcom::testing::LogCapture log;
    const std::wstring target = qzdcom::ModulePath(nullptr);
    const std::wstring icon = dir / L"App Icon.ico";
    const std::wstring shortcut = dir / L"Office \u65E5\u672C.lnk";

    // Quotes and spaces in the arguments, and non-ASCII text in the description and file name,
    // must reach the file unchanged.
    const Status status = Desktop::CreateShortcut(target, L"/run \"a b\" --x=1", L"Spreadsheets for \u00C9quipe",
        shortcut, icon);
    ASSERT_TRUE(status.IsSuccess()) << status.ToString();

    ShortcutContents contents;
    ASSERT_EQ(S_OK, ReadShortcut(shortcut, &contents));
    // Paths are compared without regard to case.
    EXPECT_EQ(0, lstrcmpiW(target.c_str(), contents.target.c_str())) << contents.target;
    EXPECT_EQ(L"/run \"a b\" --x=1", contents.arguments);
    EXPECT_EQ(L"Spreadsheets for \u00C9quipe", contents.description);
    EXPECT_EQ(0, lstrcmpiW(icon.c_str(), contents.iconLocation.c_str())) << contents.iconLocation;
    EXPECT_EQ(0, contents.iconIndex);
    EXPECT_FALSE(log.Contains(L"failed")) << log.text();
}

TEST(DesktopShortcut, FailureCarriesTheResultAndLogsOneLine)
{
    qzdcom::testing::TempDir dir;
    const std::wstring target = qzdcom::ModulePath(nullptr);
    struct Case {
        const char* name;
        bool initialiseCom;
        std::wstring shortcut;
        HRESULT result;
        const wchar_t* line;
    };
    // A missing folder fails at Save with ERROR_PATH_NOT_FOUND. A thread without COM fails at
    // CoCreateInstance with CO_E_NOTINITIALIZED. Either way the status is SC_ERROR, carries the
    // HRESULT as osError, and one tagged line is logged.
    const Case kCases[] = {
        {"folder missing", true, dir / L"missing\\App.lnk", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND),
            L"Save() failed: "},
        {"no COM on the thread", false, dir / L"App.lnk", CO_E_NOTINITIALIZED,
            L"CoCreateInstance(CLSID_ShellLink) failed: "},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        qzdcom::testing::LogCapture log;
        Status status;
        // A thread of its own, so that no apartment of the test's thread helps.
        std::thread worker([&] {
            std::optional<ComInit> com;
            if (c.initialiseCom)
                com.emplace();
            status = Desktop::CreateShortcut(target, L"", L"", c.shortcut, L"");
        });
        worker.join();
        EXPECT_EQ(SC_ERROR, status.code);
        EXPECT_EQ(static_cast<uint32_t>(c.result), status.osError);
        const std::wstring tag = L"[qzdcom::Desktop::CreateShortcut] ";
        EXPECT_TRUE(log.Contains(tag + c.line + qzdcom::Util::FormatErrorCode(static_cast<DWORD>(c.result))))
            << log.text();
        // The tag's first and last positions match only when it appears once.
        EXPECT_EQ(log.text().find(tag), log.text().rfind(tag)) << log.text();
        // No file may be left at the shortcut path.
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(c.shortcut.c_str()));
    }
}

// Hears the shell's change notifications on a message-only window.
class ShellChangeListener {
public:
    // Message number the shell posts its notifications with.
    static constexpr UINT kMessage = WM_APP + 17;

    ShellChangeListener()
    {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = &ShellChangeListener::WindowProc;
        windowClass.hInstance = qzdcom::CurrentModule();
        windowClass.lpszClassName = kClassName;
        // A later registration in the same process fails because the class already exists. The
        // window is then created from the earlier one.
        RegisterClassW(&windowClass);
        m_window = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
            qzdcom::CurrentModule(), nullptr);
        // A null item with recursion set covers the whole namespace.
        SHChangeNotifyEntry everything = {nullptr, TRUE};
        if (m_window) {
            // SHCNRF_NewDelivery makes wParam and lParam a handle and a process id that must be
            // locked, as WindowProc does.
            m_registration = SHChangeNotifyRegister(m_window,
                SHCNRF_ShellLevel | SHCNRF_InterruptLevel | SHCNRF_NewDelivery, SHCNE_ALLEVENTS, kMessage, 1,
                &everything);
        }
        // Events is static, so each new listener starts from an empty list.
        Events().clear();
    }
    ShellChangeListener(const ShellChangeListener&) = delete;
    ShellChangeListener& operator=(const ShellChangeListener&) = delete;
    ~ShellChangeListener()
    {
        if (m_registration)
            SHChangeNotifyDeregister(m_registration);
        if (m_window)
            DestroyWindow(m_window);
    }

    bool listening() const { return m_registration != 0; }
    // The events heard, each with whether it named an item.
    static std::vector<std::pair<LONG, bool>>& Events()
    {
        static std::vector<std::pair<LONG, bool>> events;
        return events;
    }

private:
    static constexpr wchar_t kClassName[] = L"DovuzorTestShellChangeListener";

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message != kMessage)
            return DefWindowProcW(window, message, wParam, lParam);
        PIDLIST_ABSOLUTE* items = nullptr;
        LONG event = 0;
        // The lock yields the event and its item list and must be released after use.
        HANDLE lock = SHChangeNotification_Lock(reinterpret_cast<HANDLE>(wParam), static_cast<DWORD>(lParam),
            &items, &event);
        if (lock) {
            Events().emplace_back(event, items && items[0]);
            SHChangeNotification_Unlock(lock);
        }
        return 0;
    }

    HWND m_window = nullptr;
    ULONG m_registration = 0;
};

TEST(DesktopRefresh, TellsTheShellThatAssociationsChanged)
{
    ShellChangeListener listener;
    ASSERT_TRUE(listener.listening());
    Desktop::RefreshShellAssociations();
    // The notification comes as a message, so this thread must pump. Exactly one event is
    // expected: SHCNE_ASSOCCHANGED with no item.
    ASSERT_TRUE(PumpUntil([] { return !ShellChangeListener::Events().empty(); }));
    ASSERT_EQ(1u, ShellChangeListener::Events().size());
    EXPECT_EQ(SHCNE_ASSOCCHANGED, ShellChangeListener::Events()[0].first);
    EXPECT_FALSE(ShellChangeListener::Events()[0].second);
}

// What the foreground switch asked of Windows, in order.
struct Call {
    // Kind(-1) is recorded for any input other than the empty mouse move.
    enum class Kind { kInput, kForeground, kInstallHook, kRemoveHook } kind;
    HWND window;
    HHOOK hook;
};

std::vector<Call>& Calls()
{
    static std::vector<Call> calls;
    return calls;
}

struct RecordedHook {
    int kind = 0;
    HOOKPROC procedure = nullptr;
    HINSTANCE module = nullptr;
    // threadId starts at 1, so the check for a global hook (thread 0) fails if no hook was
    // recorded.
    DWORD threadId = 1;
};

RecordedHook& LastHook()
{
    static RecordedHook hook;
    return hook;
}

UINT WINAPI RecordInput(UINT count, INPUT* inputs, int size)
{
    // Only a mouse move of nothing, which the user cannot notice.
    const bool harmless = count == 1 && size == sizeof(INPUT) && inputs[0].type == INPUT_MOUSE
        && inputs[0].mi.dwFlags == MOUSEEVENTF_MOVE && inputs[0].mi.dx == 0 && inputs[0].mi.dy == 0;
    // Returning count reports every input as sent.
    Calls().push_back({harmless ? Call::Kind::kInput : Call::Kind(-1), nullptr, nullptr});
    return count;
}

BOOL WINAPI RecordForeground(HWND window)
{
    Calls().push_back({Call::Kind::kForeground, window, nullptr});
    return TRUE;
}

// Installs the hook for real, so that Windows judges its arguments.
HHOOK WINAPI RecordInstallHook(int kind, HOOKPROC procedure, HINSTANCE module, DWORD threadId)
{
    LastHook() = {kind, procedure, module, threadId};
    // A wrong kind, module or thread makes Windows return null, which the test reports.
    const HHOOK hook = SetWindowsHookExW(kind, procedure, module, threadId);
    Calls().push_back({Call::Kind::kInstallHook, nullptr, hook});
    return hook;
}

// Stands in for a refused hook: it records the attempt and returns null.
HHOOK WINAPI RefuseInstallHook(int, HOOKPROC, HINSTANCE, DWORD)
{
    Calls().push_back({Call::Kind::kInstallHook, nullptr, nullptr});
    return nullptr;
}

BOOL WINAPI RecordRemoveHook(HHOOK hook)
{
    Calls().push_back({Call::Kind::kRemoveHook, nullptr, hook});
    return UnhookWindowsHookEx(hook);
}

// Major version 6 takes the path with injected input. 5 takes the journal-hook path.
int32_t Vista()
{
    return 6;
}

int32_t WindowsXp()
{
    return 5;
}

// A visible dialog with a button, a hidden popup it owns, a hidden window, a
// disabled one and another visible one. Windows that can be seen need a
// display: under Wine, an X server such as Xvfb. Made once for all the
// tests, since Wine takes seconds to destroy a visible window when no
// window manager runs.
class DesktopForeground : public testing::Test {
protected:
    struct Windows {
        HWND dialog = nullptr;
        HWND button = nullptr;
        HWND popup = nullptr;
        HWND hidden = nullptr;
        HWND disabled = nullptr;
        HWND other = nullptr;
    };

    static void SetUpTestSuite()
    {
        Windows& w = s_windows;
        // #32770 is the dialog window class.
        w.dialog = TopLevel(L"#32770", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        w.button = CreateWindowExW(0, L"BUTTON", L"OK", WS_CHILD | WS_VISIBLE, 5, 5, 50, 20, w.dialog, nullptr,
            nullptr, nullptr);
        w.popup = CreateWindowExW(0, L"STATIC", L"Popup", WS_POPUP, 0, 0, 50, 50, w.dialog, nullptr, nullptr,
            nullptr);
        w.hidden = TopLevel(L"STATIC", WS_OVERLAPPEDWINDOW);
        w.disabled = TopLevel(L"STATIC", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_DISABLED);
        w.other = TopLevel(L"STATIC", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    }

    static void TearDownTestSuite()
    {
        // The owned popup goes before its owner dialog. The button is a child of the dialog and is
        // destroyed with it.
        for (HWND window : {s_windows.other, s_windows.disabled, s_windows.hidden, s_windows.popup,
                 s_windows.dialog}) {
            if (window)
                DestroyWindow(window);
        }
        // Cleared so that a later SetUp finds null handles.
        s_windows = Windows();
    }

    void SetUp() override
    {
        const Windows& w = s_windows;
        ASSERT_NE(nullptr, w.dialog) << "visible windows need a display (DISPLAY, Xvfb)";
        ASSERT_TRUE(w.button && w.popup && w.hidden && w.disabled && w.other);
        Calls().clear();
    }

    static HWND TopLevel(const wchar_t* windowClass, DWORD style)
    {
        return CreateWindowExW(0, windowClass, L"", style, 10, 10, 200, 150, nullptr, nullptr, nullptr, nullptr);
    }

    static Windows s_windows;
};

DesktopForeground::Windows DesktopForeground::s_windows;

TEST_F(DesktopForeground, ChoosesTheFirstVisibleEnabledWindowUpTheChain)
{
    ScopedHook<hooks::WindowsMajorVersionFn> version(hooks::WindowsMajorVersion(), Vista);
    ScopedHook<hooks::InjectInputFn> input(hooks::InjectInput(), RecordInput);
    ScopedHook<hooks::SetForegroundFn> foreground(hooks::SetForeground(), RecordForeground);
    struct Case {
        const char* name;
        HWND window;
        bool force;
        HWND chosen;
    };
    // Without force, the switch walks from the window to its parent or owner until it finds one
    // that is visible and enabled. The button and the hidden popup lead to the dialog. A hidden
    // ownerless window, a disabled window, the desktop window and null find nothing. With force, a
    // non-null window is used as given.
    const Case kCases[] = {
        {"button of the dialog", s_windows.button, false, s_windows.dialog},
        {"dialog itself", s_windows.dialog, false, s_windows.dialog},
        {"hidden popup owned by the dialog", s_windows.popup, false, s_windows.dialog},
        {"hidden window without owner", s_windows.hidden, false, nullptr},
        {"disabled window", s_windows.disabled, false, nullptr},
        {"desktop window", GetDesktopWindow(), false, nullptr},
        {"no window", nullptr, false, nullptr},
        {"hidden window, forced", s_windows.hidden, true, s_windows.hidden},
        {"button, forced", s_windows.button, true, s_windows.button},
        {"no window, forced", nullptr, true, nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Calls().clear();
        Desktop::BringWindowToForeground(c.window, c.force);
        if (!c.chosen) {
            EXPECT_TRUE(Calls().empty());
            continue;
        }
        // A switch is one empty mouse move followed by SetForeground of the chosen window, in that
        // order.
        ASSERT_EQ(2u, Calls().size());
        EXPECT_EQ(Call::Kind::kInput, Calls()[0].kind);
        EXPECT_EQ(Call::Kind::kForeground, Calls()[1].kind);
        EXPECT_EQ(c.chosen, Calls()[1].window);
    }
}

TEST_F(DesktopForeground, OlderWindowsSwitchesUnderAJournalHookOnly)
{
    ScopedHook<hooks::WindowsMajorVersionFn> version(hooks::WindowsMajorVersion(), WindowsXp);
    ScopedHook<hooks::InjectInputFn> input(hooks::InjectInput(), RecordInput);
    ScopedHook<hooks::SetForegroundFn> foreground(hooks::SetForeground(), RecordForeground);
    ScopedHook<hooks::RemoveWindowsHookFn> remove(hooks::RemoveWindowsHook(), RecordRemoveHook);
    {
        ScopedHook<hooks::InstallWindowsHookFn> install(hooks::InstallWindowsHook(), RecordInstallHook);
        Desktop::BringWindowToForeground(s_windows.button, false);
    }
    // With version 5 there is no injected input. The switch installs a global WH_JOURNALRECORD
    // hook from this module, sets the foreground and removes that same hook.
    ASSERT_EQ(3u, Calls().size());
    EXPECT_EQ(Call::Kind::kInstallHook, Calls()[0].kind);
    EXPECT_EQ(WH_JOURNALRECORD, LastHook().kind);
    EXPECT_EQ(0u, LastHook().threadId);
    EXPECT_EQ(qzdcom::CurrentModule(), LastHook().module);
    ASSERT_NE(nullptr, LastHook().procedure);
    EXPECT_NE(nullptr, Calls()[0].hook) << "Windows refused the hook: " << GetLastError();
    EXPECT_EQ(Call::Kind::kForeground, Calls()[1].kind);
    EXPECT_EQ(s_windows.dialog, Calls()[1].window);
    EXPECT_EQ(Call::Kind::kRemoveHook, Calls()[2].kind);
    EXPECT_EQ(Calls()[0].hook, Calls()[2].hook);

    // A refused hook is not removed, and the switch is still tried.
    Calls().clear();
    {
        ScopedHook<hooks::InstallWindowsHookFn> install(hooks::InstallWindowsHook(), RefuseInstallHook);
        Desktop::BringWindowToForeground(s_windows.button, false);
    }
    ASSERT_EQ(2u, Calls().size());
    EXPECT_EQ(Call::Kind::kInstallHook, Calls()[0].kind);
    EXPECT_EQ(Call::Kind::kForeground, Calls()[1].kind);
}

TEST_F(DesktopForeground, ButtonOfAVisibleDialogBringsTheDialogToTheFront)
{
    const HWND other = s_windows.other;
    // Another window is brought to the front first, so the dialog's arrival shows the real Windows
    // calls switched it.
    SetForegroundWindow(other);
    ASSERT_TRUE(PumpUntil([other] { return GetForegroundWindow() == other; }));

    Desktop::BringWindowToForeground(s_windows.button, false);
    EXPECT_TRUE(PumpUntil([] { return GetForegroundWindow() == s_windows.dialog; }))
        << "foreground is " << GetForegroundWindow();
}

} // namespace
