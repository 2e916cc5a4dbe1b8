#pragma once

#include "common/Config.h"
#include "common/JsonPipeServerHelper.h"
#include "common/ResourceDataMap.h"
#include "common/ResourceNames.h"
#include "common/Status.h"

#include <json/value.h>

#include <string>

namespace qzdclient {

// The per-user pipe's commands: reads each request, calls the client's
// operation and answers in the form the request asked for. Runs on the pipe
// server thread, one request at a time; never throws out of a request (the
// layer below answers SC_ERROR if anything escapes).
class DazaroClientPipeHelper : public qzdcom::JsonPipeServerHelper {
public:
    DazaroClientPipeHelper();
    DazaroClientPipeHelper(const DazaroClientPipeHelper&) = delete;
    DazaroClientPipeHelper& operator=(const DazaroClientPipeHelper&) = delete;
    virtual ~DazaroClientPipeHelper();

    Json::Value HandleJsonMessage(const Json::Value& request) override;

    // The client's operations, called on the pipe server thread.
    virtual Status LaunchResource(qzdcom::ResourceType type, const std::wstring& id,
        const qzdcom::ResourceDataMap& data) = 0;
    virtual Status AuthorizeLaunch(qzdcom::ResourceType type, const std::wstring& id,
        const qzdcom::ResourceDataMap& data) = 0;
    virtual Status UploadAuditEvent(qzdcom::ResourceType type, const std::wstring& id,
        const qzdcom::ResourceDataMap& data, qzdcom::AuditEvent event) = 0;
    virtual Status SetInstallMode(qzdcom::InstallMode mode) = 0;
    virtual Status Quit() = 0;
    virtual Status Recheck() = 0;

    Status DoLaunchCommand(const Json::Value& request);
    Status DoAuthorizeCommand(const Json::Value& request);
    Status DoAuditCommand(const Json::Value& request);
    Status DoQuitCommand(const Json::Value& request);
    Status DoRecheckCommand(const Json::Value& request);
    // Every string member is a setting; the first failing one decides the answer.
    Status DoSetCommand(const Json::Value& request);

private:
    // The type and data of an authorize or audit request, from its current
    // or older form; false (logged) for an unknown type name.
    static bool ReadAuthorizeRequest(const Json::Value& request, const wchar_t* legacyWarning,
        qzdcom::ResourceType* type, qzdcom::ResourceDataMap* data);
    static Status SetOne(DazaroClientPipeHelper* client, const std::string& name, const Json::Value& value);
    static Json::Value BuildReply(const Status& status, int format);
};

} // namespace qzdclient
