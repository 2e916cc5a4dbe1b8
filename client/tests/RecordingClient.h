/*
 * A test double for the client's pipe helper. Each overridden resource handler appends its name to
 * calls, keeps its arguments in the public last* fields and returns answer. Quit and Recheck only
 * record their names and return success. Handle parses JSON text and passes it to the inherited
 * HandleJsonMessage, so a test can drive the real request dispatch without a pipe and then read
 * back which handler ran and with what.
 */
#pragma once

#include "client/DazaroClientPipeHelper.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <memory>
#include <string>
#include <vector>

namespace clienttest {

using qzdcom::AuditEvent;
using qzdcom::ResourceDataMap;
using qzdcom::ResourceType;

// Records what the handlers asked of the client and answers with a chosen status.
class RecordingClient : public qzdclient::DazaroClientPipeHelper {
public:
    Status LaunchResource(ResourceType type, const std::wstring& id, const ResourceDataMap& data) override
    {
        return Record(L"launch", type, id, data);
    }
    Status AuthorizeLaunch(ResourceType type, const std::wstring& id, const ResourceDataMap& data) override
    {
        return Record(L"authorize", type, id, data);
    }
    Status UploadAuditEvent(ResourceType type, const std::wstring& id, const ResourceDataMap& data,
        AuditEvent event) override
    {
        lastEvent = event;
        return Record(L"audit", type, id, data);
    }
    // SetInstallMode returns answer rather than success, so a test can make it fail.
    Status SetInstallMode(qzdcom::InstallMode mode) override
    {
        modes.push_back(mode);
        calls.push_back(L"set");
        return answer;
    }
    Status Quit() override
    {
        calls.push_back(L"quit");
        return Status::Success();
    }
    Status Recheck() override
    {
        calls.push_back(L"recheck");
        return Status::Success();
    }

    Json::Value Handle(const std::string& text)
    {
        Json::Value request;
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        // A parse failure is reported together with the text, but dispatch still goes ahead with
        // whatever was parsed.
        EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &request, &errors)) << text;
        return HandleJsonMessage(request);
    }

    std::vector<std::wstring> calls;
    std::vector<qzdcom::InstallMode> modes;
    // Initial markers a test can compare against to see that no resource handler has run.
    ResourceType lastType = static_cast<ResourceType>(-1);
    std::wstring lastId = L"<none>";
    ResourceDataMap lastData;
    AuditEvent lastEvent = static_cast<AuditEvent>(-1);
    // Returned by the three resource handlers and SetInstallMode; set it before a request to
    // choose the status the server passes back.
    Status answer = Status::Success();

private:
    // Shared by launch, authorize and audit; lastData is a copy, so it outlives the request.
    Status Record(const wchar_t* call, ResourceType type, const std::wstring& id, const ResourceDataMap& data)
    {
        calls.push_back(call);
        lastType = type;
        lastId = id;
        lastData = data;
        return answer;
    }
};

} // namespace clienttest
