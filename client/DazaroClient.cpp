/*
 * Core of the tray client. The main constructor builds the session, the module manager (with its
 * modules loaded), the installer, the tray class and a hidden window. Start opens a named pipe
 * restricted by a local-system access list and handles requests with this object. It then creates
 * the tray window, an optional updater and the entitlement task, and blocks in a loop. The loop
 * pumps messages and waits on the two sign-in events and the quit event. m_task is read and
 * written with atomic_load/atomic_store because it is also reached from request handlers. Before
 * the parts it uses go away, the task is stopped and joined.
 */
#include "client/DazaroClient.h"

#include "client/ServerCertificatePrompt.h"
#include "client/resource.h"
#include "common/Desktop.h"
#include "common/Log.h"
#include "common/ObjLeak.h"
#include "common/PipeSecurityAttrLocalSystem.h"
#include "common/PipeServer.h"
#include "common/ResourceNames.h"
#include "common/Util.h"
#include "common/base/ProductIdentity.h"

#include <vector>

using qzdcom::ResourceDataMap;
using qzdcom::ResourceType;

namespace qzdclient {

namespace {

// Name under which ObjLeak counts live instances.
constexpr char kClassName[] = "DazaroClient";
constexpr uint32_t kSecondsPerHour = 3600;
constexpr wchar_t kHiddenWindowTitle[] = L"DaririRazozevVaride";
// Every client of the pipe writes its request right after opening it and
// reads its reply at once. One that does neither holds up the server until
// it is dropped, while the launcher waits about 9.5 s for its turn:
// such a client may cost the others half a second, not five.
constexpr DWORD kPipeIoTimeoutMs = 500;

// The sign-in helper's two events, made once and open until the process
// ends; null when the name is taken by an object of another kind.
HANDLE OAuth2Event(const wchar_t* name)
{
    // Auto-reset and initially unset. A name already in use by an event opens that same event, so
    // another process can signal it.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, name);
    if (!event)
        LogError("qzdclient::DazaroClient::MainMessageLoop", L"CreateEvent(%ls) failed: %lu\n", name, GetLastError());
    return event;
}

HANDLE OAuth2SuccessEvent()
{
    // Function-local static: the event is created on first use and the same handle is returned
    // after that.
    static const HANDLE event = OAuth2Event(DazaroClient::kOAuth2SuccessEvent);
    return event;
}

HANDLE OAuth2FailureEvent()
{
    static const HANDLE event = OAuth2Event(DazaroClient::kOAuth2FailureEvent);
    return event;
}

} // namespace

// Order matters: the installer takes the module manager, and the modules are loaded before
// anything uses them.
DazaroClient::DazaroClient(HINSTANCE instance, std::shared_ptr<qzdcom::Config> config)
    : m_instance(instance), m_updateServiceFactory(DefaultUpdateServiceFactory()), m_config(std::move(config))
{
    ObjLeak::Created(kClassName);
    m_session = std::make_shared<qzdcom::RazozevClient>(m_config, IDD_LOGIN,
        FormatString(IDS_LOGIN_TITLE, qzdcom::product::kProductName), IDI_TRAY, IDH_LOGIN_ERROR,
        &RazozevSSLErrorCallback, m_config.get());
    m_moduleManager = std::make_shared<ModuleManager>(m_config);
    m_moduleManager->LoadModules();
    // Manual reset: once Quit sets it, it stays signalled.
    m_quitEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    m_installer = std::make_shared<Installer>(m_config, m_moduleManager);
    m_trayClass = SystrayClass::NewInstance(m_instance, IDI_DOVUZOR, IDI_TRAY, IDR_TRAY_CLASS_MENU);
    m_hiddenWindow = CreateHiddenWindow();
}

// Takes ready-made parts and creates no tray class or hidden window.
DazaroClient::DazaroClient(std::shared_ptr<qzdcom::Config> config, std::shared_ptr<qzdcom::RazozevClient> session,
    std::shared_ptr<ModuleManager> moduleManager, std::shared_ptr<Installer> installer)
    : m_updateServiceFactory(DefaultUpdateServiceFactory()), m_config(std::move(config)),
      m_quitEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)), m_installer(std::move(installer)),
      m_moduleManager(std::move(moduleManager)), m_session(std::move(session))
{
    ObjLeak::Created(kClassName);
}

DazaroClient::~DazaroClient()
{
    // Closing the quit event first means it cannot be signalled against a dying object.
    m_quitEvent.reset();
    // The task's thread uses the session, the installer and the modules:
    // it must have ended before any of them can go.
    if (auto task = std::atomic_load(&m_task)) {
        task->Stop();
        task->Join(INFINITE);
    }
    if (m_hiddenWindow) {
        DestroyWindow(m_hiddenWindow);
        // The class was registered only for this window, so it goes with it.
        UnregisterClassW(kHiddenWindowClass, m_instance);
    }
    ObjLeak::Deleted(kClassName);
    // The members go in reverse order: the updater (and its thread) first,
    // the modules only after everything that may hold their objects.
}

// A window that is never shown and has only the default procedure; LaunchResource uses it to take
// the foreground. On failure the class is unregistered and null is returned.
HWND DazaroClient::CreateHiddenWindow()
{
    constexpr char kTag[] = "qzdclient::DazaroClient::CreateHiddenWindow";
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = m_instance;
    windowClass.lpszClassName = kHiddenWindowClass;
    if (!RegisterClassW(&windowClass)) {
        LogError(kTag, L"RegisterClass failed, err=%u\n", GetLastError());
        return nullptr;
    }
    const HWND window = CreateWindowW(kHiddenWindowClass, kHiddenWindowTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0,
        0, 0, nullptr, nullptr, m_instance, nullptr);
    if (!window) {
        LogError(kTag, L"CreateWindow failed, err=%u\n", GetLastError());
        UnregisterClassW(kHiddenWindowClass, m_instance);
    }
    return window;
}

bool DazaroClient::Start()
{
    std::wstring pipeName;
    const Status named = qzdcom::Util::GetQyxPipeName(&pipeName);
    if (!named.IsSuccess()) {
        LogError("qzdclient::DazaroClient::Start", L"Failed to construct pipe name: %ls\n", named.ToString().c_str());
        return false;
    }
    std::unique_ptr<pipelib::PipeSecurityAttrLocalSystem> security;
    std::unique_ptr<pipelib::PipeServer> pipeServer;
    // Both objects live here, so they outlive StartAndRun. security is declared first, so it is
    // destroyed after the pipe server that was given its attributes.
    const bool result = StartAndRun(pipeName, &security, &pipeServer);
    // Runs on every return from StartAndRun, whether after a failure or after the loop, and stops
    // the task before the pipe server.
    StopEntitlementTask();
    LogDebug("qzdclient::DazaroClient::Start", L"Stopping pipe server\n");
    if (pipeServer) {
        pipeServer->Stop();
        pipeServer.reset();
    }
    return result;
}

bool DazaroClient::StartAndRun(const std::wstring& pipeName,
    std::unique_ptr<pipelib::PipeSecurityAttrLocalSystem>* security, std::unique_ptr<pipelib::PipeServer>* pipeServer)
{
    constexpr char kTag[] = "qzdclient::DazaroClient::Start";
    // Without the access list the pipe would take the default security,
    // which may admit other users: no pipe then.
    *security = pipelib::PipeSecurityAttrLocalSystem::Create(GENERIC_ALL);
    if (*security) {
        *pipeServer = std::make_unique<pipelib::PipeServer>(pipeName, this, security->get());
        (*pipeServer)->SetIoTimeout(kPipeIoTimeoutMs);
    }
    // Covers both a missing access list and a server that fails to start.
    if (!*pipeServer || !(*pipeServer)->Start()) {
        LogError(kTag, L"Failed to start the pipe server\n");
        return false;
    }
    LogInfo(kTag, L"Pipe server started OK\n");
    if (!m_trayClass) {
        LogError(kTag, L"System tray window class is NULL\n");
        return false;
    }
    // The pipe server is already running, so requests may arrive before m_task is stored; the
    // handlers load it atomically and skip the task when it is null.
    const auto task = std::make_shared<EntitlementTask>(m_config, m_session, m_installer, m_moduleManager);
    std::atomic_store(&m_task, task);
    m_trayWindow = SystrayWindowPtr::NewInstance(this, m_config, m_trayClass, m_session, m_installer, task);
    if (!m_trayWindow) {
        LogError(kTag, L"Failed to create a system tray window\n");
        return false;
    }
    // The updater exists only when auto-update is enabled in the configuration, and it posts to
    // the tray window's handle.
    if (m_config->GetDword(qzdcom::CONFIG_AUTO_UPDATE_ENABLED) != 0) {
        LogDebug(kTag, L"Autoupdates enabled; creating updater\n");
        m_updater = std::make_shared<Updater>(m_config, m_trayWindow->GetWindow(), m_updateServiceFactory);
        m_trayWindow->SetUpdater(m_updater);
        m_updater->ListenTo(m_session);
    } else {
        LogDebug(kTag, L"Autoupdates disabled\n");
    }
    m_session->Initialize(true, true);
    task->Start();
    // Starts the task and asks for a first check before the loop blocks. The call returns true
    // however the loop ends.
    task->Recheck(false);
    MainMessageLoop();
    return true;
}

void DazaroClient::StopEntitlementTask()
{
    // Loaded once, so a concurrent store cannot change which task is stopped.
    const std::shared_ptr<EntitlementTask> task = std::atomic_load(&m_task);
    if (!task)
        return;
    LogDebug("qzdclient::DazaroClient::Start", L"Stopping entitlement task\n");
    task->Stop();
    // A check may be running on the task's thread; what it uses must outlive it.
    task->Join(INFINITE);
    // Once the task is cleared, Recheck and LaunchResource find no task and skip it.
    std::atomic_store(&m_task, std::shared_ptr<EntitlementTask>());
}

void DazaroClient::MainMessageLoop()
{
    constexpr char kTag[] = "qzdclient::DazaroClient::MainMessageLoop";
    enum class Source { kSuccess, kFailure, kQuit };
    std::vector<HANDLE> handles;
    std::vector<Source> sources;
    const std::pair<HANDLE, Source> candidates[] = {
        {OAuth2SuccessEvent(), Source::kSuccess},
        {OAuth2FailureEvent(), Source::kFailure},
        {m_quitEvent.get(), Source::kQuit},
    };
    // Events that could not be created are skipped. sources runs parallel to handles, so a wait
    // index maps back to its meaning.
    for (const auto& [handle, source] : candidates) {
        if (!handle)
            continue;
        handles.push_back(handle);
        sources.push_back(source);
    }
    // count covers only the handles; a result of WAIT_OBJECT_0 + count means queued input.
    const DWORD count = static_cast<DWORD>(handles.size());
    for (;;) {
        const DWORD result = MsgWaitForMultipleObjects(count, handles.data(), FALSE, INFINITE, QS_ALLINPUT);
        if (result < WAIT_OBJECT_0 + count) {
            switch (sources[result - WAIT_OBJECT_0]) {
            case Source::kSuccess:
                LogTrace(kTag, L"Detected OAUTH2_SUCCESS_EVENT event\n");
                m_session->CompleteOAuth2Login();
                break;
            case Source::kFailure:
                LogTrace(kTag, L"Detected OAUTH2_FAILURE_EVENT event\n");
                // A stale or replayed redirect fails in the helper too; it
                // must not end a session that is already signed in.
                if (m_session->GetState() == qzdcom::CLIENT_STATE_OAUTH2_IN_PROGRESS)
                    m_session->CancelOAuth2Login();
                else
                    LogInfo(kTag, L"No browser sign-in in progress; the failure changes nothing\n");
                break;
            case Source::kQuit:
                LogTrace(kTag, L"Detected quit event\n");
                return;
            }
        } else if (result == WAIT_OBJECT_0 + count) {
            // Returns when WM_QUIT is seen.
            if (!PumpMessages())
                return;
        } else if (result >= WAIT_ABANDONED_0 && result < WAIT_ABANDONED_0 + count) {
            LogError(kTag, L"Wait abandoned!\n");
            return;
        } else if (result == WAIT_TIMEOUT || result == WAIT_FAILED) {
            LogError(kTag, L"Wait timeout or failure\n");
            return;
        } else {
            LogError(kTag, L"Unexpected wait result\n");
            return;
        }
    }
}

bool DazaroClient::PumpMessages()
{
    MSG message;
    // A message goes first to the browser's accelerators, then to the tray's dialogs, and only if
    // neither takes it is it translated and dispatched.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT)
            return false;
        if (m_session && m_session->TranslateBrowserAccelerator(&message))
            continue;
        if (m_trayWindow && m_trayWindow->PreTranslateDialogMessage(&message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return true;
}

void DazaroClient::LogData(const ResourceDataMap& data)
{
    LogTrace("qzdclient::DazaroClient::LogData", L"Application-specific data:\n");
    for (const auto& [name, value] : data)
        LogTrace("qzdclient::DazaroClient::LogData", L"%ls = %ls\n", name.c_str(), value.c_str());
}

// module is always set, possibly to null; item is set only through the module's lookup. A missing
// module yields a status naming the resource type.
Status DazaroClient::FindModuleItem(ResourceType type, const std::wstring& id, const ResourceDataMap& data,
    std::shared_ptr<ModuleWrapper>* module, std::shared_ptr<qzdcom::DesktopItem>* item) const
{
    *module = m_moduleManager->FindModuleForType(type);
    if (!*module)
        return Status::WithArgument(SC_MODULE_NOT_LOADED_FOR_RESOURCE_TYPE, qzdcom::ResourceTypeToString(type));
    return (*module)->FindResourceFromIdOrData(id, data, item);
}

Status DazaroClient::LaunchResource(ResourceType type, const std::wstring& id, const ResourceDataMap& data)
{
    constexpr char kTag[] = "qzdclient::DazaroClient::LaunchResource";
    const wchar_t* typeName = qzdcom::ResourceTypeToString(type);
    LogTrace(kTag, L"Attempting launch of a %ls resource\n", typeName);
    LogData(data);
    std::shared_ptr<ModuleWrapper> module;
    std::shared_ptr<qzdcom::DesktopItem> item;
    Status status = FindModuleItem(type, id, data, &module, &item);
    // Only a missing module ends the launch here; other failures such as "not installed" are
    // handled below.
    if (!module)
        return status;
    // The process that has the foreground may hand it to the application it starts.
    if (IsWindow(m_hiddenWindow))
        qzdcom::Desktop::BringWindowToForeground(m_hiddenWindow, true);
    // A resource that is not installed triggers Recheck(true) on the task, if there is one, and
    // then a second lookup.
    if (status.code == SC_RESOURCE_NOT_INSTALLED) {
        LogWarning(kTag, L"%ls resource not installed, trying to install now\n", typeName);
        if (auto task = std::atomic_load(&m_task))
            task->Recheck(true);
        status = module->FindResourceFromIdOrData(id, data, &item);
    }
    if (!status.IsSuccess())
        return status;
    // Launches with the item from the latest lookup and passes the session along.
    status = module->LaunchResource(item, data, m_session);
    LogTrace(kTag, L"Launch result from module is %ls\n", status.ToString().c_str());
    return status;
}

Status DazaroClient::AuthorizeLaunch(ResourceType type, const std::wstring& id, const ResourceDataMap& data)
{
    constexpr char kTag[] = "qzdclient::DazaroClient::AuthorizeLaunch";
    LogTrace(kTag, L"Attempting to authorize launch of %ls resource\n", qzdcom::ResourceTypeToString(type));
    LogData(data);
    // The offline check comes before any module lookup, so an expired grace refuses every type.
    if (IsOfflineGraceExpired())
        return Status(SC_LAUNCH_OFFLINE_GRACE_PERIOD_EXPIRED);
    std::shared_ptr<ModuleWrapper> module;
    std::shared_ptr<qzdcom::DesktopItem> item;
    const Status found = FindModuleItem(type, id, data, &module, &item);
    if (!found.IsSuccess())
        return found;
    const Status status = module->AuthorizeResource(item, data);
    LogTrace(kTag, L"Authorization result from module is %ls\n", status.ToString().c_str());
    return status;
}

Status DazaroClient::UploadAuditEvent(ResourceType type, const std::wstring& id, const ResourceDataMap& data,
    qzdcom::AuditEvent event)
{
    LogTrace("qzdclient::DazaroClient::UploadAuditEvent", L"Attempting to upload %ls event for %ls resource\n",
        qzdcom::AuditEventToString(event), qzdcom::ResourceTypeToString(type));
    LogData(data);
    std::shared_ptr<ModuleWrapper> module;
    std::shared_ptr<qzdcom::DesktopItem> item;
    const Status found = FindModuleItem(type, id, data, &module, &item);
    if (!found.IsSuccess())
        return found;
    // The event is logged against the found item's id, not against the id in the request.
    return m_session->LogAuditEvent(item->GetId(), event);
}

Status DazaroClient::SetInstallMode(qzdcom::InstallMode mode)
{
    return m_config->SetInstallMode(mode);
}

Status DazaroClient::Quit()
{
    // The main loop sees this manual-reset event and returns, which ends Start.
    SetEvent(m_quitEvent.get());
    return Status::Success();
}

Status DazaroClient::Recheck()
{
    if (auto task = std::atomic_load(&m_task))
        task->Recheck(false);
    return Status::Success();
}

// Whole hours since the recorded check, rounded down, or kNoCheck if none was recorded. For
// example, last = 1000 and now = 8200 give 7200 / 3600 = 2.
uint32_t DazaroClient::HoursSinceLastCheck() const
{
    const uint32_t last = m_config->GetDword(qzdcom::CONFIG_LAST_ENTITLEMENT_CHECK);
    if (last == 0)
        return kNoCheck;
    const uint32_t hours = (qzdcom::Util::UnixTimeNow() - last) / kSecondsPerHour;
    LogDebug("qzdclient::DazaroClient::HoursSinceLastCheck", L"Last entitlement check %ld hours ago\n",
        static_cast<long>(hours));
    return hours;
}

bool DazaroClient::IsOfflineGraceExpired() const
{
    const uint32_t hours = HoursSinceLastCheck();
    // Expired when no check was ever recorded or the hours exceed the grace period. With a 72-hour
    // grace, 72 hours (up to 72 h 59 min after rounding down) still passes and 73 fails.
    return hours == kNoCheck || hours > m_config->GetOfflineGracePeriod();
}

} // namespace qzdclient
