#include "client/DazaroClient.h"

#include "common/Log.h"
#include "common/ObjLeak.h"
#include "common/ResourceNames.h"
#include "common/Util.h"

using qzdcom::ResourceDataMap;
using qzdcom::ResourceType;

namespace qzdclient {

namespace {
constexpr char kClassName[] = "DazaroClient";
constexpr uint32_t kSecondsPerHour = 3600;
} // namespace

DazaroClient::DazaroClient(std::shared_ptr<qzdcom::Config> config, std::shared_ptr<qzdcom::RazozevClient> session,
    std::shared_ptr<ModuleManager> moduleManager, std::shared_ptr<Installer> installer)
    : m_config(std::move(config)), m_quitEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_installer(std::move(installer)), m_moduleManager(std::move(moduleManager)), m_session(std::move(session))
{
    ObjLeak::Created(kClassName);
}

DazaroClient::~DazaroClient()
{
    // The task's thread uses the session, the installer and the modules:
    // it must have ended before any of them can go.
    if (auto task = std::atomic_load(&m_task)) {
        task->Stop();
        task->Join(INFINITE);
    }
    ObjLeak::Deleted(kClassName);
}

void DazaroClient::LogData(const ResourceDataMap& data)
{
    LogTrace("qzdclient::DazaroClient::LogData", L"Application-specific data:\n");
    for (const auto& [name, value] : data)
        LogTrace("qzdclient::DazaroClient::LogData", L"%ls = %ls\n", name.c_str(), value.c_str());
}

Status DazaroClient::LaunchResource(ResourceType type, const std::wstring& id, const ResourceDataMap& data)
{
    constexpr char kTag[] = "qzdclient::DazaroClient::LaunchResource";
    const wchar_t* typeName = qzdcom::ResourceTypeToString(type);
    LogTrace(kTag, L"Attempting launch of a %ls resource\n", typeName);
    LogData(data);
    const std::shared_ptr<ModuleWrapper> module = m_moduleManager->FindModuleForType(type);
    if (!module)
        return Status(SC_MODULE_NOT_LOADED_FOR_RESOURCE_TYPE);
    // TODO: bring the hidden window to the foreground first, once it exists,
    // so that the started application may take the foreground.
    std::shared_ptr<qzdcom::DesktopItem> item;
    Status status = module->FindResourceFromIdOrData(id, data, &item);
    if (status.code == SC_RESOURCE_NOT_INSTALLED) {
        LogWarning(kTag, L"%ls resource not installed, trying to install now\n", typeName);
        if (auto task = std::atomic_load(&m_task))
            task->Recheck(true);
        status = module->FindResourceFromIdOrData(id, data, &item);
    }
    if (!status.IsSuccess())
        return status;
    status = module->LaunchResource(item, data, m_session);
    LogTrace(kTag, L"Launch result from module is %ls\n", status.ToString().c_str());
    return status;
}

Status DazaroClient::AuthorizeLaunch(ResourceType type, const std::wstring& id, const ResourceDataMap& data)
{
    constexpr char kTag[] = "qzdclient::DazaroClient::AuthorizeLaunch";
    LogTrace(kTag, L"Attempting to authorize launch of %ls resource\n", qzdcom::ResourceTypeToString(type));
    LogData(data);
    if (IsOfflineGraceExpired())
        return Status(SC_LAUNCH_OFFLINE_GRACE_PERIOD_EXPIRED);
    const std::shared_ptr<ModuleWrapper> module = m_moduleManager->FindModuleForType(type);
    if (!module)
        return Status(SC_MODULE_NOT_LOADED_FOR_RESOURCE_TYPE);
    std::shared_ptr<qzdcom::DesktopItem> item;
    const Status found = module->FindResourceFromIdOrData(id, data, &item);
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
    const std::shared_ptr<ModuleWrapper> module = m_moduleManager->FindModuleForType(type);
    if (!module)
        return Status(SC_MODULE_NOT_LOADED_FOR_RESOURCE_TYPE);
    std::shared_ptr<qzdcom::DesktopItem> item;
    const Status found = module->FindResourceFromIdOrData(id, data, &item);
    if (!found.IsSuccess())
        return found;
    return m_session->LogAuditEvent(item->GetId(), event);
}

Status DazaroClient::SetInstallMode(qzdcom::InstallMode mode)
{
    return m_config->SetInstallMode(mode);
}

Status DazaroClient::Quit()
{
    SetEvent(m_quitEvent.get());
    return Status::Success();
}

Status DazaroClient::Recheck()
{
    if (auto task = std::atomic_load(&m_task))
        task->Recheck(false);
    return Status::Success();
}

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
    return hours == kNoCheck || hours > m_config->GetOfflineGracePeriod();
}

} // namespace qzdclient
