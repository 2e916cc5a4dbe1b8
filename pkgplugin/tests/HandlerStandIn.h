/*
 * Plays the tray client's side of the per-user pipe in tests. The PipeServer built on the given
 * name dispatches each request to the overridden handlers. Those handlers append launch, authorize
 * and audit requests to a list under the lock and return a preset status instead of acting. Set
 * the authorize answer, call Start, let the exchange finish, then read Calls. The destructor stops
 * the server before any member is destroyed.
 */
#pragma once

#include "client/DazaroClientPipeHelper.h"
#include "common/PipeServer.h"
#include "common/base/CriticalSection.h"

#include <string>
#include <vector>

namespace pkgplugintest {

// The tray client's own request handlers on the per-user pipe, with the
// client's operations recorded and answered with a chosen status rather than
// carried out. The handlers run on the server thread; read the record once
// the exchange is over.
class HandlerStandIn : public qzdclient::DazaroClientPipeHelper {
public:
    struct Call {
        std::wstring operation;
        qzdcom::ResourceType type;
        qzdcom::ResourceDataMap data;
        qzdcom::AuditEvent event;
    };

    // m_server is the last member, so the lock, the list and the default answer already exist when
    // the server is handed this.
    explicit HandlerStandIn(const std::wstring& pipeName) : m_server(pipeName, this, nullptr) {}
    ~HandlerStandIn() override { m_server.Stop(); }

    bool Start() { return m_server.Start(); }
    void AnswerAuthorize(const Status& status) { m_authorizeAnswer = status; }

    // Returns a copy taken under the lock, so the caller never iterates the list that the server
    // thread appends to.
    std::vector<Call> Calls()
    {
        CriticalSectionLock lock(&m_lock);
        return m_calls;
    }

    Status LaunchResource(qzdcom::ResourceType type, const std::wstring&, const qzdcom::ResourceDataMap& data) override
    {
        return Record(L"launch", type, data, qzdcom::AuditEvent(), Status::Success());
    }
    Status AuthorizeLaunch(qzdcom::ResourceType type, const std::wstring&, const qzdcom::ResourceDataMap& data) override
    {
        return Record(L"authorize", type, data, qzdcom::AuditEvent(), m_authorizeAnswer);
    }
    Status UploadAuditEvent(qzdcom::ResourceType type, const std::wstring&, const qzdcom::ResourceDataMap& data,
        qzdcom::AuditEvent event) override
    {
        return Record(L"audit", type, data, event, Status::Success());
    }
    // Install mode, quit and recheck succeed without a record, so Calls holds only the three
    // recorded kinds.
    Status SetInstallMode(qzdcom::InstallMode) override { return Status::Success(); }
    Status Quit() override { return Status::Success(); }
    Status Recheck() override { return Status::Success(); }

private:
    Status Record(const wchar_t* operation, qzdcom::ResourceType type, const qzdcom::ResourceDataMap& data,
        qzdcom::AuditEvent event, const Status& answer)
    {
        CriticalSectionLock lock(&m_lock);
        m_calls.push_back({operation, type, data, event});
        return answer;
    }

    CriticalSection m_lock;
    std::vector<Call> m_calls;
    Status m_authorizeAnswer = Status::Success();
    pipelib::PipeServer m_server;
};

} // namespace pkgplugintest
