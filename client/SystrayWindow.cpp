#include "client/SystrayWindow.h"

#include "client/DazaroClient.h"
#include "common/Log.h"
#include "common/ObjLeak.h"
#include "common/Util.h"

#include <algorithm>
#include <cwchar>

namespace qzdclient {

namespace {

constexpr char kObjectName[] = "SystrayWindow";
constexpr wchar_t kTitle[] = L"Dariri Dovuzor Desktop";
constexpr int kCommandExit = 3002;
constexpr int kCommandCheckForUpdates = 3010;
constexpr int kCommandInstallUpdate = 3011;
constexpr int32_t kUpdaterNewerVersion = 2;
constexpr UINT kBalloonTimeoutMs = 10000;

// Copies text into a fixed field of the icon record, cut to fit.
template <size_t N>
void CopyField(wchar_t (&field)[N], const std::wstring& text, size_t maxChars)
{
    const size_t length = std::min(text.size(), std::min(maxChars, N - 1));
    wmemcpy(field, text.c_str(), length);
    field[length] = L'\0';
}

} // namespace

SystrayWindowPtr SystrayWindowPtr::NewInstance(DazaroClient* owner, std::shared_ptr<qzdcom::Config> config,
    std::shared_ptr<SystrayClass> systrayClass, std::shared_ptr<qzdcom::RazozevClient> client,
    std::shared_ptr<Installer> installer, std::shared_ptr<EntitlementTask> entitlementTask)
{
    if (!systrayClass)
        return SystrayWindowPtr();
    const HWND window = CreateWindowExW(0, systrayClass->GetClassName(), kTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, systrayClass->GetInstance(), nullptr);
    if (!window) {
        LogError("qzdclient::SystrayWindowPtr::NewInstance", L"CreateWindow failed: %ls\n",
            qzdcom::Util::FormatLastError().c_str());
        return SystrayWindowPtr();
    }
    auto created = std::make_shared<SystrayWindow>(owner, std::move(config), std::move(systrayClass),
        std::move(client), std::move(installer), std::move(entitlementTask), window);
    return SystrayWindowPtr(std::move(created));
}

SystrayWindow::SystrayWindow(DazaroClient* owner, std::shared_ptr<qzdcom::Config> config,
    std::shared_ptr<SystrayClass> systrayClass, std::shared_ptr<qzdcom::RazozevClient> client,
    std::shared_ptr<Installer> installer, std::shared_ptr<EntitlementTask> entitlementTask, HWND window)
    : m_window(window), m_owner(owner), m_class(std::move(systrayClass)), m_config(std::move(config)),
      m_client(std::move(client)), m_installer(std::move(installer)), m_entitlementTask(std::move(entitlementTask))
{
    ObjLeak::Created(kObjectName);
    m_iconData.cbSize = sizeof(m_iconData);
    m_iconData.hWnd = m_window;
    m_iconData.uID = kTrayIconId;
    m_iconData.uFlags = NIF_TIP | NIF_ICON | NIF_MESSAGE;
    m_iconData.hIcon = m_class->GetSmallIcon();
    m_iconData.uCallbackMessage = UM_SYSTRAY_NOTIFY;
    CopyField(m_iconData.szTip, kTitle, 127);
    // Without a notification area (no shell) there is no icon; the client runs on.
    if (!Shell_NotifyIconW(NIM_ADD, &m_iconData))
        LogWarning("qzdclient::SystrayWindow::SystrayWindow", L"Shell_NotifyIcon(NIM_ADD) failed\n");
    for (const UINT message : {static_cast<UINT>(WM_COMMAND), UM_SYSTRAY_NOTIFY, UM_ZAD_ADMIN_CREDENTIALS,
             UM_ZAD_STATUS_CHANGE, UM_LOGIN_REQUEST})
        m_class->RegisterMessageHandler(message, this);
    if (m_client) {
        m_client->AddListener(this);
        m_client->SetLoginRequestMessage(m_window, UM_LOGIN_REQUEST);
    }
    if (m_installer)
        m_installer->AddListener(this);
}

SystrayWindow::~SystrayWindow()
{
    {
        CriticalSectionLock hold(&m_iconLock);
        Shell_NotifyIconW(NIM_DELETE, &m_iconData);
    }
    m_class->UnregisterMessageHandler(this);
    if (m_client)
        m_client->SetLoginRequestMessage(nullptr, 0);
    if (IsWindow(m_window))
        DestroyWindow(m_window);
    ObjLeak::Deleted(kObjectName);
}

bool SystrayWindow::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        return DoMenuCommand(window, LOWORD(wParam));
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

bool SystrayWindow::DoMenuCommand(HWND window, int command)
{
    constexpr char kTag[] = "qzdclient::SystrayWindow::DoMenuCommand";
    switch (command) {
    case kCommandExit:
        m_owner->Quit();
        DestroyWindow(window);
        return true;
    case kCommandCheckForUpdates:
        if (auto updater = m_updater.lock()) {
            LogDebug(kTag, L"Checking for an update\n");
            updater->CheckNow(m_client.get());
        }
        return false;
    case kCommandInstallUpdate:
        if (auto updater = m_updater.lock()) {
            LogDebug(kTag, L"Installing an update\n");
            updater->BeginInstall();
        }
        return false;
    default:
        return false;
    }
}

bool SystrayWindow::DoUpdaterStatusEvent()
{
    LogTrace("qzdclient::SystrayWindow::DoUpdaterStatusEvent", L"Handling a UM_ZAD_STATUS_CHANGE window message\n");
    m_updater = m_ownedUpdater;
    const std::shared_ptr<Updater> updater = m_updater.lock();
    if (!updater)
        return true;
    const UpdaterStatus status = updater->GetStatus();
    if (status.state == kUpdaterNewerVersion) {
        LogTrace("qzdclient::SystrayWindow::DoUpdaterStatusEvent", L"Updater state = NEWER_VERSION_AVAILABLE\n");
        ShowBalloon(1, status.statusText, status.detailText);
    }
    return true;
}

bool SystrayWindow::DoUpdaterAdminCredentialsEvent()
{
    LogTrace("qzdclient::SystrayWindow::DoUpdaterAdminCredentialsEvent",
        L"Handling a UM_ZAD_ADMIN_CREDENTIALS window message\n");
    m_updater = m_ownedUpdater;
    // TODO: open the credentials dialog for the updater once it exists; the
    // request stays pending until then.
    return true;
}

void SystrayWindow::RazozevStateChanged(qzdcom::RazozevClient*, qzdcom::ClientState oldState,
    qzdcom::ClientState newState)
{
    LogDebug("qzdclient::SystrayWindow::RazozevStateChanged", L"Razozev client state change: %ls -> %ls\n",
        qzdcom::ClientStateName(oldState), qzdcom::ClientStateName(newState));
}

void SystrayWindow::HandleInstallerResourceChange(InstallChangeKind, std::shared_ptr<qzdcom::DesktopItem>, Status)
{
}

void SystrayWindow::HandleInstallerCompletion(uint64_t expected, uint64_t installed, uint64_t changes)
{
    LogDebug("qzdclient::SystrayWindow::HandleInstallerCompletion", L"numActual = %d, numExpected = %d, numChanges = %d\n",
        static_cast<int>(installed), static_cast<int>(expected), static_cast<int>(changes));
}

void SystrayWindow::HandleInstallerModuleError(std::shared_ptr<ModuleWrapper>, Status)
{
}

bool SystrayWindow::PreTranslateDialogMessage(MSG*)
{
    return false;
}

void SystrayWindow::ShowBalloon(int kind, const std::wstring& title, const std::wstring& text)
{
    if (title.empty() || text.empty())
        return;
    CriticalSectionLock hold(&m_iconLock);
    CopyField(m_iconData.szInfoTitle, title, 63);
    CopyField(m_iconData.szInfo, text, 255);
    switch (kind) {
    case 1:
        m_iconData.dwInfoFlags = NIIF_INFO;
        break;
    case 2:
        m_iconData.dwInfoFlags = NIIF_WARNING;
        break;
    case 3:
        m_iconData.dwInfoFlags = NIIF_ERROR;
        break;
    default:
        m_iconData.dwInfoFlags = NIIF_NONE;
        break;
    }
    m_iconData.uFlags |= NIF_INFO;
    m_iconData.uTimeout = kBalloonTimeoutMs;
    Shell_NotifyIconW(NIM_MODIFY, &m_iconData);
}

} // namespace qzdclient
