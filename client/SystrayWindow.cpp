/*
 * The tray window that sits on SystrayClass. The constructor adds the notification icon, registers
 * this object for five messages with the class, joins the session's and installer's listeners and
 * makes the three dialogs; the destructor undoes these. A click on the icon builds a fresh popup
 * menu from the session state, the entitlement sync status and the updater status, and the chosen
 * item comes back as WM_COMMAND into DoMenuCommand. Listener callbacks and updater messages become
 * balloons through ShowBalloon, which, GetLastBalloon and the destructor share m_iconData under
 * m_iconLock. The updater is known only after an updater message copies m_ownedUpdater, set by
 * SetUpdater.
 */
#include "client/SystrayWindow.h"

#include "client/ModuleWrapper.h"
#include "client/resource.h"
#include "common/Log.h"
#include "common/ObjLeak.h"
#include "common/URL.h"
#include "common/Util.h"
#include "common/base/ProductIdentity.h"

#include <algorithm>
#include <cwchar>

namespace qzdclient {

namespace {

constexpr char kObjectName[] = "SystrayWindow";
using qzdcom::product::kProductName;
using qzdcom::product::kShortProductName;
constexpr const wchar_t* kTitle = qzdcom::product::kFullProductName;
// Each limit is one below the size of the icon record's field (128, 64 and 256 characters),
// leaving room for the terminator.
constexpr size_t kTipChars = 127;
constexpr size_t kBalloonTitleChars = 63;
constexpr size_t kBalloonTextChars = 255;
constexpr UINT kBalloonTimeoutMs = 10000;

// The kinds ShowBalloon takes; other values show a balloon without an icon.
constexpr int kBalloonInfo = 1;
constexpr int kBalloonWarning = 2;
constexpr int kBalloonError = 3;

// Compared with EntitlementSyncStatus.state; a state not listed adds no status line.
constexpr int32_t kSyncNeverRun = 0;
constexpr int32_t kSyncRunning = 1;
constexpr int32_t kSyncIdle = 2;

// Compared with UpdaterStatus.state; any other value, 0 included, adds no update section.
constexpr int32_t kUpdaterUpToDate = 1;
constexpr int32_t kUpdaterNewerVersion = 2;
constexpr int32_t kUpdaterDisabled = 3;
constexpr int32_t kUpdaterFailed = 4;

// Copies text into a fixed field of the icon record, cut to fit at a whole
// character: half of a surrogate pair would show as a box or not at all.
template <size_t N>
void CopyField(wchar_t (&field)[N], const std::wstring& text, size_t maxChars)
{
    // Example: a 300-character text into szInfo (N = 256, maxChars 255) gives 255; if character
    // 254 is a high surrogate the length drops to 254 and the pair goes whole. The surrogate check
    // runs only when the text was cut.
    size_t length = std::min(text.size(), std::min(maxChars, N - 1));
    if (length > 0 && length < text.size() && IS_HIGH_SURROGATE(text[length - 1]))
        --length;
    wmemcpy(field, text.c_str(), length);
    // The terminator always lands at or before the field's last slot.
    field[length] = L'\0';
}

// The message inserts "%1!d!" take a 32-bit int: wider counts are cut to it.
int ToInt(uint64_t value)
{
    // Example: 5,000,000,000 becomes 2,147,483,647; counts that fit pass unchanged.
    return static_cast<int>(std::min<uint64_t>(value, INT32_MAX));
}

} // namespace

SystrayWindow::OpenFn& SystrayWindow::OpenSlot()
{
    // A function-local static that tests can overwrite; it starts as Util::Open.
    static OpenFn open = &qzdcom::Util::Open;
    return open;
}

SystrayWindowPtr SystrayWindowPtr::NewInstance(DazaroClientPipeHelper* owner, std::shared_ptr<qzdcom::Config> config,
    std::shared_ptr<SystrayClass> systrayClass, std::shared_ptr<qzdcom::RazozevClient> client,
    std::shared_ptr<Installer> installer, std::shared_ptr<EntitlementTask> entitlementTask)
{
    // No class, no window: returns empty without logging.
    if (!systrayClass)
        return SystrayWindowPtr();
    // Messages sent while the window is being created find none of this window's handlers yet and
    // take the class's default route.
    const HWND window = CreateWindowExW(0, systrayClass->GetClassName(), kTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, systrayClass->GetInstance(), nullptr);
    if (!window) {
        LogError("qzdclient::SystrayWindowPtr::NewInstance", L"CreateWindow failed: %ls\n",
            qzdcom::Util::FormatLastError().c_str());
        return SystrayWindowPtr();
    }
    // The constructor, run here, adds the icon and makes all registrations.
    auto created = std::make_shared<SystrayWindow>(owner, std::move(config), std::move(systrayClass),
        std::move(client), std::move(installer), std::move(entitlementTask), window);
    return SystrayWindowPtr(std::move(created));
}

SystrayWindow::SystrayWindow(DazaroClientPipeHelper* owner, std::shared_ptr<qzdcom::Config> config,
    std::shared_ptr<SystrayClass> systrayClass, std::shared_ptr<qzdcom::RazozevClient> client,
    std::shared_ptr<Installer> installer, std::shared_ptr<EntitlementTask> entitlementTask, HWND window)
    : m_window(window), m_owner(owner), m_class(std::move(systrayClass)), m_config(std::move(config)),
      m_client(std::move(client)), m_installer(std::move(installer)), m_entitlementTask(std::move(entitlementTask))
{
    ObjLeak::Created(kObjectName);
    m_iconData.cbSize = sizeof(m_iconData);
    m_iconData.hWnd = m_window;
    m_iconData.uID = kTrayIconId;
    // NIF_INFO joins these flags with the first balloon and is never taken off again.
    m_iconData.uFlags = NIF_TIP | NIF_ICON | NIF_MESSAGE;
    m_iconData.hIcon = m_class->GetSmallIcon();
    // No NIM_SETVERSION is sent, so icon events arrive with the mouse or notify message in lParam;
    // HandleMessage takes its low word.
    m_iconData.uCallbackMessage = UM_SYSTRAY_NOTIFY;
    CopyField(m_iconData.szTip, kTitle, kTipChars);
    // Without a notification area (no shell) there is no icon; the client runs on.
    if (!Shell_NotifyIconW(NIM_ADD, &m_iconData))
        LogWarning("qzdclient::SystrayWindow::SystrayWindow", L"Shell_NotifyIcon(NIM_ADD) failed\n");
    // WM_COMMAND is cast because the list must hold one type; any earlier handler of these
    // messages is replaced.
    for (const UINT message : {static_cast<UINT>(WM_COMMAND), UM_SYSTRAY_NOTIFY, UM_ZAD_ADMIN_CREDENTIALS,
             UM_ZAD_STATUS_CHANGE, UM_LOGIN_REQUEST})
        m_class->RegisterMessageHandler(message, this);
    if (m_client) {
        m_client->AddListener(this);
        // From here the session may post UM_LOGIN_REQUEST to this window.
        m_client->SetLoginRequestMessage(m_window, UM_LOGIN_REQUEST);
    }
    if (m_installer)
        m_installer->AddListener(this);
    const HINSTANCE instance = m_class->GetInstance();
    m_serverDialog = std::make_shared<ServerDialog>(instance, m_config, m_client);
    m_aboutDialog = std::make_shared<AboutDialog>(instance, m_config, m_client);
    m_credentialsDialog = std::make_shared<CredentialsDialog>(instance);
}

SystrayWindow::~SystrayWindow()
{
    // Leaving the listeners first stops the session from calling into this object while the rest
    // is taken down.
    if (m_client) {
        m_client->RemoveListener(this);
        m_client->SetLoginRequestMessage(nullptr, 0);
    }
    {
        // A balloon on another thread may be writing the icon record at this moment.
        CriticalSectionLock hold(&m_iconLock);
        Shell_NotifyIconW(NIM_DELETE, &m_iconData);
    }
    // From here messages to the window take the class's default route.
    m_class->UnregisterMessageHandler(this);
    m_serverDialog.reset();
    m_aboutDialog.reset();
    m_credentialsDialog.reset();
    // Null once Exit destroyed it: the old handle may name another window by now.
    if (m_window && IsWindow(m_window))
        DestroyWindow(m_window);
    ObjLeak::Deleted(kObjectName);
}

bool SystrayWindow::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // True makes the class return 0; false passes the message on to the default procedure.
    switch (message) {
    case WM_COMMAND:
        return DoMenuCommand(window, LOWORD(wParam));
    case UM_SYSTRAY_NOTIFY:
        return HandleNotifyIconEvent(window, LOWORD(lParam));
    case UM_ZAD_ADMIN_CREDENTIALS:
        return DoUpdaterAdminCredentialsEvent();
    case UM_ZAD_STATUS_CHANGE:
        return DoUpdaterStatusEvent();
    case UM_LOGIN_REQUEST:
        // Its status shows in the session's state.
        m_client->Login();
        return true;
    default:
        return false;
    }
}

bool SystrayWindow::HandleNotifyIconEvent(HWND window, UINT event)
{
    // The cursor is read at the event, since lParam carries only the event itself.
    POINT cursor = {};
    GetCursorPos(&cursor);
    switch (event) {
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
        ShowMenu(window, cursor);
        // False, so the default procedure also sees the click.
        return false;
    case NIN_BALLOONUSERCLICK: {
        // The state read now, not the one that raised the balloon, decides: no server opens the
        // server dialog, no user session starts a login, anything else does nothing.
        const qzdcom::ClientState state = m_client ? m_client->GetState() : qzdcom::CLIENT_STATE_NOT_INITIALIZED;
        if (state == qzdcom::CLIENT_STATE_NO_SERVER)
            return DoMenuCommand(window, IDM_CONNECT);
        if (state == qzdcom::CLIENT_STATE_NO_USER_SESSION)
            return DoMenuCommand(window, IDM_LOGIN);
        return false;
    }
    default:
        return false;
    }
}

void SystrayWindow::ShowMenu(HWND window, POINT point)
{
    const HMENU menu = BuildMenu();
    if (!menu)
        return;
    // Without the foreground the menu would not close when the user clicks elsewhere.
    SetForegroundWindow(window);
    // Without TPM_RETURNCMD the chosen item is posted as WM_COMMAND, which reaches DoMenuCommand
    // through HandleMessage.
    TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, point.x, point.y, 0, window, nullptr);
    // The empty message makes the window process one more message after the menu, so the next
    // click on the icon opens it again.
    PostMessageW(window, WM_NULL, 0, 0);
    // The command is already posted, so the menu can go now.
    DestroyMenu(menu);
}

HMENU SystrayWindow::BuildMenu()
{
    const HMENU menu = CreatePopupMenu();
    if (!menu)
        return nullptr;
    // Order: status, separator, session items (each group followed by a separator), portal, help,
    // about, update section, separator, exit.
    const qzdcom::ClientState state = m_client ? m_client->GetState() : qzdcom::CLIENT_STATE_NOT_INITIALIZED;
    AddStatusItems(menu);
    AppendMenuSeparator(menu);
    AddSessionItems(menu, state);
    // The portal needs a user session; without a client the item is greyed.
    AppendMenuItem(menu, IDM_PORTAL, FormatString(IDS_MENU_PORTAL, kShortProductName),
        m_client && m_client->HasUserSession());
    AppendMenuItemFromString(menu, IDM_HELP, IDS_MENU_HELP, true);
    AppendMenuItem(menu, IDM_ABOUT, FormatString(IDS_MENU_ABOUT, kProductName), true);
    AddUpdateItems(menu);
    AppendMenuSeparator(menu);
    AppendMenuItemFromString(menu, IDM_EXIT, IDS_MENU_EXIT, true);
    return menu;
}

void SystrayWindow::AddStatusItems(HMENU menu)
{
    const qzdcom::ClientState state = m_client ? m_client->GetState() : qzdcom::CLIENT_STATE_NOT_INITIALIZED;
    switch (state) {
    case qzdcom::CLIENT_STATE_NO_SERVER:
        AppendStatusItem(menu, GetString(IDS_NO_SERVER));
        break;
    case qzdcom::CLIENT_STATE_USER_SESSION_READY: {
        if (!m_entitlementTask)
            break;
        const EntitlementSyncStatus sync = m_entitlementTask->GetSyncStatus();
        // Never run shows sync disabled; running with items shows their count; running with none
        // counted shows calculating; idle shows when the next sync comes.
        if (sync.state == kSyncNeverRun)
            AppendStatusItem(menu, GetString(IDS_SYNC_DISABLED));
        else if (sync.state == kSyncRunning && sync.itemCount > 0)
            AppendStatusItem(menu, FormatString(IDS_SYNCING_N, static_cast<int>(sync.itemCount)));
        else if (sync.state == kSyncRunning)
            AppendStatusItem(menu, GetString(IDS_SYNC_CALCULATING));
        else if (sync.state == kSyncIdle)
            AppendStatusItem(menu, FormatNextSyncText(sync.secondsUntilNext));
        break;
    }
    case qzdcom::CLIENT_STATE_NOT_AUTHORIZED:
        AppendStatusItem(menu, GetString(IDS_UNAUTHORIZED_TEXT));
        break;
    case qzdcom::CLIENT_STATE_SERVER_UNREACHABLE:
        // Without a server URL the host inserted is empty.
        AppendStatusItem(menu, FormatString(IDS_UNREACHABLE_TEXT, ServerHost().c_str()));
        break;
    default:
        break;
    }
}

void SystrayWindow::AddSessionItems(HMENU menu, qzdcom::ClientState state)
{
    switch (state) {
    case qzdcom::CLIENT_STATE_NO_SERVER:
        AppendMenuItemFromString(menu, IDM_CONNECT, IDS_MENU_CONNECT, true);
        break;
    case qzdcom::CLIENT_STATE_NO_USER_SESSION:
        AppendMenuItemFromString(menu, IDM_LOGIN, IDS_MENU_LOGIN, true);
        AppendMenuItemFromString(menu, IDM_UNLINK, IDS_MENU_UNLINK, true);
        break;
    case qzdcom::CLIENT_STATE_OAUTH2_IN_PROGRESS:
        AppendMenuItemFromString(menu, IDM_STATUS, IDS_MENU_LOGIN_IN_PROGRESS, false);
        break;
    case qzdcom::CLIENT_STATE_USER_SESSION_READY:
    case qzdcom::CLIENT_STATE_NOT_AUTHORIZED:
        AppendMenuItemFromString(menu, IDM_LOGOUT, IDS_MENU_LOGOUT, true);
        AppendMenuItemFromString(menu, IDM_UNLINK, IDS_MENU_UNLINK, true);
        break;
    case qzdcom::CLIENT_STATE_SERVER_UNREACHABLE:
        AppendMenuItemFromString(menu, IDM_UNLINK, IDS_MENU_UNLINK, true);
        break;
    default:
        // An unlisted state returns before the separator, so no empty section is framed.
        return;
    }
    AppendMenuSeparator(menu);
}

void SystrayWindow::AddUpdateItems(HMENU menu)
{
    // m_updater is empty until the first updater message, and until then the menu has no update
    // section.
    const std::shared_ptr<Updater> updater = m_updater.lock();
    if (updater)
        AppendUpdateItems(menu, updater->GetStatus().state);
}

void SystrayWindow::AppendUpdateItems(HMENU menu, int32_t state)
{
    switch (state) {
    case kUpdaterUpToDate:
        AppendMenuSeparator(menu);
        AppendStatusItem(menu, GetString(IDS_UP_TO_DATE));
        AppendMenuItemFromString(menu, IDM_CHECK_UPDATE, IDS_MENU_CHECK_UPDATE, true);
        break;
    case kUpdaterNewerVersion:
        AppendMenuSeparator(menu);
        AppendMenuItemFromString(menu, IDM_INSTALL_UPDATE, IDS_MENU_INSTALL_UPDATE, true);
        break;
    case kUpdaterDisabled:
        AppendMenuSeparator(menu);
        AppendStatusItem(menu, GetString(IDS_UPDATES_DISABLED));
        break;
    case kUpdaterFailed:
        AppendMenuSeparator(menu);
        AppendStatusItem(menu, GetString(IDS_UPDATES_NOT_AVAILABLE));
        break;
    default:
        break;
    }
}

std::wstring SystrayWindow::FormatNextSyncText(int32_t seconds)
{
    // Examples: -1 gives scheduled; 90 gives 90 seconds; 120 gives 2 minutes; 7199 gives 119
    // minutes; 7200 reaches 120 minutes and falls to 2 hours.
    if (seconds < 0)
        return GetString(IDS_NEXT_SYNC_SCHEDULED);
    if (seconds < 120)
        return FormatString(IDS_NEXT_SYNC_SECONDS, static_cast<int>(seconds));
    if (seconds / 60 < 120)
        return FormatString(IDS_NEXT_SYNC_MINUTES, static_cast<int>(seconds / 60));
    // Integer division rounds down: 10799 seconds shows 2 hours.
    return FormatString(IDS_NEXT_SYNC_HOURS, static_cast<int>(seconds / 3600));
}

void SystrayWindow::AppendMenuItem(HMENU menu, UINT id, const std::wstring& text, bool enabled)
{
    MENUITEMINFOW item = {};
    item.cbSize = sizeof(item);
    item.fMask = MIIM_ID | MIIM_STRING | MIIM_STATE | MIIM_FTYPE;
    item.fType = MFT_STRING;
    item.fState = enabled ? MFS_ENABLED : MFS_GRAYED;
    item.wID = id;
    // The menu keeps its own copy of the text, so the cast and the temporary string do no harm.
    item.dwTypeData = const_cast<wchar_t*>(text.c_str());
    // Inserting by position at the item count appends at the end.
    InsertMenuItemW(menu, GetMenuItemCount(menu), TRUE, &item);
}

void SystrayWindow::AppendMenuItemFromString(HMENU menu, UINT id, UINT stringId, bool enabled)
{
    AppendMenuItem(menu, id, GetString(stringId), enabled);
}

void SystrayWindow::AppendStatusItem(HMENU menu, const std::wstring& text)
{
    AppendMenuItem(menu, IDM_STATUS, text, false);
}

void SystrayWindow::AppendMenuSeparator(HMENU menu)
{
    const int count = GetMenuItemCount(menu);
    // An empty menu gets no separator, so a menu with no status line does not open with one.
    if (count <= 0)
        return;
    MENUITEMINFOW item = {};
    item.cbSize = sizeof(item);
    item.fMask = MIIM_ID | MIIM_FTYPE;
    item.fType = MFT_SEPARATOR;
    // Separators share IDM_STATUS with the status lines, an id DoMenuCommand ignores.
    item.wID = IDM_STATUS;
    InsertMenuItemW(menu, count, TRUE, &item);
}

bool SystrayWindow::DoMenuCommand(HWND window, int command)
{
    constexpr char kTag[] = "qzdclient::SystrayWindow::DoMenuCommand";
    switch (command) {
    case IDM_EXIT:
        // The owner is told to quit first; destroying the window then raises WM_DESTROY, for which
        // no handler registered, so the class posts the quit message.
        m_owner->Quit();
        DestroyWindow(window);
        // Nulled so the destructor does not destroy the window a second time.
        if (window == m_window)
            m_window = nullptr;
        return true;
    case IDM_CONNECT:
        m_serverDialog->Open(window);
        return true;
    case IDM_LOGIN:
        m_client->Login();
        return true;
    case IDM_LOGOUT:
        m_client->Logout(true);
        return true;
    case IDM_UNLINK:
        Unlink();
        return true;
    case IDM_ABOUT:
        m_aboutDialog->Open(window);
        return true;
    case IDM_HELP:
        // The result of opening the page is not checked.
        OpenSlot()(kHelpUrl, L"", true);
        return true;
    case IDM_PORTAL:
        m_client->LaunchUserPortal();
        return true;
    case IDM_CHECK_UPDATE:
        if (auto updater = m_updater.lock()) {
            LogDebug(kTag, L"Checking for an update\n");
            updater->CheckNow(m_client.get());
        }
        // False after the update commands, so the default procedure still sees the message.
        return false;
    case IDM_INSTALL_UPDATE:
        if (auto updater = m_updater.lock()) {
            LogDebug(kTag, L"Installing an update\n");
            updater->BeginInstall();
        }
        return false;
    default:
        return false;
    }
}

void SystrayWindow::Unlink()
{
    // Logs out only when a session exists, then disconnects and clears the stored server URL.
    if (m_client->HasUserSession())
        m_client->Logout(true);
    m_client->DisconnectFromServer(true);
    m_config->SetString(qzdcom::CONFIG_SERVER_URL, L"");
}

bool SystrayWindow::DoUpdaterStatusEvent()
{
    LogTrace("qzdclient::SystrayWindow::DoUpdaterStatusEvent", L"Handling a UM_ZAD_STATUS_CHANGE window message\n");
    // The owned updater becomes the known one at each updater message, whatever the message
    // carries.
    m_updater = m_ownedUpdater;
    const std::shared_ptr<Updater> updater = m_updater.lock();
    if (!updater)
        return true;
    const UpdaterStatus status = updater->GetStatus();
    if (status.state == kUpdaterNewerVersion) {
        LogTrace("qzdclient::SystrayWindow::DoUpdaterStatusEvent", L"Updater state = NEWER_VERSION_AVAILABLE\n");
        // Only a newer version raises a balloon; other states show in the menu when it is next
        // built.
        ShowBalloon(kBalloonInfo, status.statusText, status.detailText);
    }
    return true;
}

bool SystrayWindow::DoUpdaterAdminCredentialsEvent()
{
    LogTrace("qzdclient::SystrayWindow::DoUpdaterAdminCredentialsEvent",
        L"Handling a UM_ZAD_ADMIN_CREDENTIALS window message\n");
    m_updater = m_ownedUpdater;
    // The dialog gets the weak pointer, not a strong one, and only while the updater still exists.
    if (m_updater.lock())
        m_credentialsDialog->OpenForUpdater(m_window, m_updater);
    return true;
}

std::wstring SystrayWindow::ServerHost() const
{
    const std::shared_ptr<qzdcom::URL> url = m_client ? m_client->GetServerURL() : nullptr;
    return url ? url->GetHost() : std::wstring();
}

// Runs on the thread that changed the state; ShowBalloon's lock guards the icon record, and
// unlisted states show no balloon.
void SystrayWindow::RazozevStateChanged(qzdcom::RazozevClient*, qzdcom::ClientState oldState,
    qzdcom::ClientState newState)
{
    LogDebug("qzdclient::SystrayWindow::RazozevStateChanged", L"Razozev client state change: %ls -> %ls\n",
        qzdcom::ClientStateName(oldState), qzdcom::ClientStateName(newState));
    switch (newState) {
    case qzdcom::CLIENT_STATE_NO_SERVER:
        ShowBalloon(kBalloonInfo, GetString(IDS_NO_SERVER), GetString(IDS_NO_SERVER_TEXT));
        break;
    case qzdcom::CLIENT_STATE_NO_USER_SESSION:
        ShowBalloon(kBalloonInfo, GetString(IDS_CONNECTED), FormatString(IDS_CONNECTED_TEXT, ServerHost().c_str()));
        break;
    case qzdcom::CLIENT_STATE_OAUTH2_IN_PROGRESS:
        ShowBalloon(kBalloonInfo, GetString(IDS_LOGIN_IN_PROGRESS),
            FormatString(IDS_LOGIN_IN_PROGRESS_TEXT, kShortProductName));
        break;
    case qzdcom::CLIENT_STATE_USER_SESSION_READY:
        ShowBalloon(kBalloonInfo, GetString(IDS_LOGGED_IN), FormatString(IDS_LOGGED_IN_TEXT, ServerHost().c_str()));
        break;
    case qzdcom::CLIENT_STATE_NOT_AUTHORIZED:
        ShowBalloon(kBalloonError, GetString(IDS_UNAUTHORIZED), GetString(IDS_UNAUTHORIZED_TEXT));
        break;
    case qzdcom::CLIENT_STATE_SERVER_UNREACHABLE:
        ShowBalloon(kBalloonWarning, GetString(IDS_UNREACHABLE),
            FormatString(IDS_UNREACHABLE_TEXT, ServerHost().c_str()));
        break;
    default:
        break;
    }
}

void SystrayWindow::HandleInstallerResourceChange(InstallChangeKind kind, std::shared_ptr<qzdcom::DesktopItem> item,
    Status status)
{
    struct Texts {
        UINT title;
        UINT text;
        UINT failure;
    };
    // Each kind picks its title, success text and failure text; an unknown kind returns without a
    // balloon.
    Texts texts;
    switch (kind) {
    case INSTALL_CHANGE_INSTALL:
        texts = {IDS_PACKAGE_INSTALLED, IDS_INSTALLED_X, IDS_INSTALL_FAILED_X};
        break;
    case INSTALL_CHANGE_UPDATE:
        texts = {IDS_PACKAGE_UPDATED, IDS_UPDATED_X, IDS_UPDATE_FAILED_X};
        break;
    case INSTALL_CHANGE_UNINSTALL:
        texts = {IDS_PACKAGE_UNINSTALLED, IDS_UNINSTALLED_X, IDS_UNINSTALL_FAILED_X};
        break;
    case INSTALL_CHANGE_REPAIR:
        texts = {IDS_PACKAGE_REPAIRED, IDS_REPAIRED_X, IDS_REPAIR_FAILED_X};
        break;
    default:
        return;
    }
    const std::wstring name = item ? item->GetName() : std::wstring();
    if (status.IsSuccess()) {
        ShowBalloon(kBalloonInfo, GetString(texts.title), FormatString(texts.text, name.c_str()));
        return;
    }
    std::wstring text = FormatString(texts.failure, name.c_str());
    const std::wstring reason = status.GetMessageText();
    // A failure with a reason reads as the failure text, a colon, then the reason; without one the
    // text stands alone.
    if (!reason.empty())
        text += L": " + reason;
    ShowBalloon(kBalloonError, GetString(IDS_PACKAGE_ERROR), text);
}

void SystrayWindow::HandleInstallerCompletion(uint64_t expected, uint64_t installed, uint64_t changes)
{
    LogDebug("qzdclient::SystrayWindow::HandleInstallerCompletion", L"numActual = %d, numExpected = %d, numChanges = %d\n",
        ToInt(installed), ToInt(expected), ToInt(changes));
    // Nothing is shown when no items were expected or all arrived; expected 5 and installed 3
    // gives an error balloon for 3 of 5.
    if (expected == 0 || installed == expected)
        return;
    ShowBalloon(kBalloonError, FormatString(IDS_INSTALLED_N_OF_M_TITLE, ToInt(installed), ToInt(expected)),
        FormatString(IDS_INSTALLED_N_OF_M, ToInt(installed), ToInt(expected)));
}

void SystrayWindow::HandleInstallerModuleError(std::shared_ptr<ModuleWrapper> module, Status status)
{
    const std::wstring name = module ? module->GetModuleDisplayName() : std::wstring();
    const std::wstring reason = status.GetMessageText();
    ShowBalloon(kBalloonError, FormatString(IDS_MODULE_UNSUPPORTED_TITLE, name.c_str()),
        FormatString(IDS_MODULE_UNSUPPORTED, name.c_str(), reason.c_str()));
}

bool SystrayWindow::PreTranslateDialogMessage(MSG* message)
{
    // Offered in this order; the first dialog that takes the message ends the search.
    for (Dialog* dialog : {static_cast<Dialog*>(m_serverDialog.get()), static_cast<Dialog*>(m_aboutDialog.get()),
             static_cast<Dialog*>(m_credentialsDialog.get())}) {
        if (dialog && dialog->PreTranslateMessage(message))
            return true;
    }
    return false;
}

void SystrayWindow::ShowBalloon(int kind, const std::wstring& title, const std::wstring& text)
{
    // Returns before taking the lock, leaving the last balloon unchanged.
    if (title.empty() || text.empty())
        return;
    CriticalSectionLock hold(&m_iconLock);
    CopyField(m_iconData.szInfoTitle, title, kBalloonTitleChars);
    CopyField(m_iconData.szInfo, text, kBalloonTextChars);
    switch (kind) {
    case kBalloonInfo:
        m_iconData.dwInfoFlags = NIIF_INFO;
        break;
    case kBalloonWarning:
        m_iconData.dwInfoFlags = NIIF_WARNING;
        break;
    case kBalloonError:
        m_iconData.dwInfoFlags = NIIF_ERROR;
        break;
    default:
        m_iconData.dwInfoFlags = NIIF_NONE;
        break;
    }
    // NIF_INFO makes this modify carry the balloon fields.
    m_iconData.uFlags |= NIF_INFO;
    m_iconData.uTimeout = kBalloonTimeoutMs;
    Shell_NotifyIconW(NIM_MODIFY, &m_iconData);
}

void SystrayWindow::GetLastBalloon(std::wstring* title, std::wstring* text, DWORD* iconFlags)
{
    // The fields are always terminated by CopyField, or still zero when no balloon was shown, so
    // they read as whole strings.
    CriticalSectionLock hold(&m_iconLock);
    *title = m_iconData.szInfoTitle;
    *text = m_iconData.szInfo;
    *iconFlags = m_iconData.dwInfoFlags;
}

} // namespace qzdclient
