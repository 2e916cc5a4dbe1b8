/*
 * Turns each JSON request of the per-user pipe into one call of the client's operations and
 * answers it. HandleJsonMessage works on a copy of the request: it strips "command" and an
 * accepted "format", hands the rest to the matching Do*Command, and has BuildReply shape the
 * answer. The Do*Command methods check their fields, log what is wrong, and return
 * SC_PIPE_REQUEST_INVALID for a bad request before any operation is called. Authorize and audit
 * requests are also read in an older form that has no "resourceType".
 */
#include "client/DazaroClientPipeHelper.h"

#include "common/Log.h"
#include "common/ObjLeak.h"
#include "common/StringUtil.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

using qzdcom::AuditEvent;
using qzdcom::ResourceDataMap;
using qzdcom::ResourceType;
using qzdcom::StringUtil;

namespace qzdclient {

namespace {

constexpr char kClassName[] = "DazaroClientPipeHelper";

// Only a JSON integer within the signed 32-bit range chooses the reply
// form; a real number, even a whole one, does not.
bool TakeFormat(Json::Value* request, int* format)
{
    // A missing "format" leaves the caller's value, 0, so the reply takes the older text form.
    if (!request->isObject() || !request->isMember("format"))
        return false;
    const Json::Value& value = (*request)["format"];
    // For example, 2.0 is a real value and is refused, and 3000000000 is an unsigned integer that
    // fails isInt and is refused too.
    const bool integer = value.type() == Json::intValue || value.type() == Json::uintValue;
    if (!integer || !value.isInt())
        return false;
    *format = value.asInt();
    // Removed so a "set" request does not meet it among its settings; a refused format stays in
    // the request.
    request->removeMember("format");
    return true;
}

// A request that is not an object has no data and gives an empty map.
ResourceDataMap DataOf(const Json::Value& request)
{
    if (!request.isObject())
        return {};
    return qzdcom::JsonUtil::GetStringMap(request["data"]);
}

// The name tables compare up to the first NUL; a word with one is none of theirs.
bool HasNul(const std::wstring& word)
{
    return word.find(L'\0') != std::wstring::npos;
}

// Exact, case-sensitive match of three words; on false the type is left unset.
bool LaunchTypeFromWord(const std::wstring& word, ResourceType* type)
{
    if (word == L"varide")
        *type = qzdcom::RESOURCE_TYPE_VARIDE;
    else if (word == L"appv")
        *type = qzdcom::RESOURCE_TYPE_APPV;
    else if (word == L"saas")
        *type = qzdcom::RESOURCE_TYPE_SAAS;
    else
        return false;
    return true;
}

} // namespace

DazaroClientPipeHelper::DazaroClientPipeHelper()
{
    ObjLeak::Created(kClassName);
}

DazaroClientPipeHelper::~DazaroClientPipeHelper()
{
    ObjLeak::Deleted(kClassName);
}

Json::Value DazaroClientPipeHelper::HandleJsonMessage(const Json::Value& original)
{
    constexpr char kTag[] = "qzdclient::DazaroClientPipeHelper::HandleJsonMessage";
    // A copy, because the members taken out here must not change the caller's request.
    Json::Value request = original;
    const std::wstring command = GetString(request, "command", L"");
    int format = 0;
    // Starts as invalid, so an empty or unknown command is answered SC_PIPE_REQUEST_INVALID.
    Status status(SC_PIPE_REQUEST_INVALID);
    if (command.empty()) {
        LogError(kTag, L"Pipe request missing \"command\" field\n");
    } else {
        // Removed so DoSetCommand sees only setting names among the members.
        request.removeMember("command");
        // The result is not needed: without an accepted format, format stays 0.
        TakeFormat(&request, &format);
        LogDebug(kTag, L"Request format = %d\n", format);
        if (command == L"launch")
            status = DoLaunchCommand(request);
        else if (command == L"quit")
            status = DoQuitCommand(request);
        else if (command == L"recheck")
            status = DoRecheckCommand(request);
        else if (command == L"set")
            status = DoSetCommand(request);
        else if (command == L"authorize")
            status = DoAuthorizeCommand(request);
        else if (command == L"audit")
            status = DoAuditCommand(request);
        else
            LogError(kTag, L"Pipe request command \"%ls\" unknown\n", command.c_str());
    }
    // Every failure gets one summary line here, besides any line the command itself logged.
    if (!status.IsSuccess())
        LogError(kTag, L"%ls\n", status.ToString().c_str());
    return BuildReply(status, format);
}

// Format 0 gives {"status":"success"|"error","message":text}; any other integer, negative ones
// included, gives {"status":StatusToJson(status)}.
Json::Value DazaroClientPipeHelper::BuildReply(const Status& status, int format)
{
    Json::Value reply(Json::objectValue);
    if (format != 0) {
        reply["status"] = StatusToJson(status);
        return reply;
    }
    reply["status"] = status.IsSuccess() ? "success" : "error";
    reply["message"] = StringUtil::WideToUtf8(status.GetMessageText());
    return reply;
}

Status DazaroClientPipeHelper::DoLaunchCommand(const Json::Value& request)
{
    constexpr char kTag[] = "qzdclient::DazaroClientPipeHelper::DoLaunchCommand";
    const std::wstring word = GetString(request, "type", L"");
    // A missing type and an empty one are both read as empty here.
    if (word.empty()) {
        LogError(kTag, L"Launch command missing \"type\" parameter\n");
        return Status(SC_PIPE_REQUEST_INVALID);
    }
    ResourceType type;
    if (!LaunchTypeFromWord(word, &type)) {
        LogError(kTag, L"Unknown resource type %ls\n", word.c_str());
        return Status(SC_PIPE_REQUEST_INVALID);
    }
    // A missing appId is passed on as an empty id.
    const std::wstring id = GetString(request, "appId", L"");
    GetString(request, "signature", L"");
    return LaunchResource(type, id, DataOf(request));
}

bool DazaroClientPipeHelper::ReadAuthorizeRequest(const Json::Value& request, const wchar_t* legacyWarning,
    ResourceType* type, ResourceDataMap* data)
{
    const std::wstring name = GetString(request, "resourceType", L"");
    // Older form: the type is Varide, and the data holds the top-level "guid" and "path", each
    // empty when absent.
    if (name.empty()) {
        LogWarning("qzdclient::DazaroClientPipeHelper::ReadAuthorizeRequest", legacyWarning);
        *type = qzdcom::RESOURCE_TYPE_VARIDE;
        *data = {{L"guid", GetString(request, "guid", L"")}, {L"path", GetString(request, "path", L"")}};
        return true;
    }
    // Without this check, c_str would end the name at its NUL, so a known name followed by a NUL
    // and more text could pass as that name.
    if (HasNul(name) || !qzdcom::ResourceTypeFromString(name.c_str(), type)) {
        LogError("qzdclient::DazaroClientPipeHelper::ReadAuthorizeRequest", L"Unknown resource type %ls\n",
            name.c_str());
        return false;
    }
    *data = DataOf(request);
    return true;
}

Status DazaroClientPipeHelper::DoAuthorizeCommand(const Json::Value& request)
{
    ResourceType type;
    ResourceDataMap data;
    if (!ReadAuthorizeRequest(request, L"Authorization request from legacy Varide plugin\n", &type, &data))
        return Status(SC_PIPE_REQUEST_INVALID);
    // The id is empty: the item is named only by the data.
    return AuthorizeLaunch(type, L"", data);
}

Status DazaroClientPipeHelper::DoAuditCommand(const Json::Value& request)
{
    ResourceType type;
    ResourceDataMap data;
    if (!ReadAuthorizeRequest(request, L"Audit request from legacy Varide plugin\n", &type, &data))
        return Status(SC_PIPE_REQUEST_INVALID);
    // The event is read only after the type, so a bad type is reported first.
    const std::wstring eventName = GetString(request, "event", L"");
    AuditEvent event;
    if (eventName.empty() || HasNul(eventName) || !qzdcom::AuditEventFromString(eventName.c_str(), &event)) {
        LogError("qzdclient::DazaroClientPipeHelper::DoAuditCommand", L"Unknown event type %ls\n",
            eventName.c_str());
        return Status(SC_PIPE_REQUEST_INVALID);
    }
    return UploadAuditEvent(type, L"", data, event);
}

Status DazaroClientPipeHelper::DoQuitCommand(const Json::Value&)
{
    // The operation's status is dropped; the reply is success whatever it returns.
    Quit();
    return Status::Success();
}

Status DazaroClientPipeHelper::DoRecheckCommand(const Json::Value&)
{
    Recheck();
    return Status::Success();
}

Status DazaroClientPipeHelper::DoSetCommand(const Json::Value& request)
{
    Status result = Status::Success();
    // A request that is not an object has nothing to set and succeeds.
    if (!request.isObject())
        return result;
    std::vector<std::string> names = request.getMemberNames();
    // Sorted so the settings are applied in name order, and the failure that is reported does not
    // depend on member order.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const Status status = SetOne(this, name, request[name]);
        // An earlier failure must not be hidden by a later success.
        if (result.IsSuccess())
            result = status;
    }
    return result;
}

Status DazaroClientPipeHelper::SetOne(DazaroClientPipeHelper* client, const std::string& name,
    const Json::Value& value)
{
    constexpr char kTag[] = "qzdclient::DazaroClientPipeHelper::DoSetCommand";
    // A value that is not a string is skipped with a warning and does not fail the request.
    if (!value.isString()) {
        LogWarning(kTag, L"Ignoring \"%S\": not a string value\n", name.c_str());
        return Status::Success();
    }
    const std::string text = value.asString();
    LogDebug(kTag, L"Set \"%S\" to \"%S\"\n", name.c_str(), text.c_str());
    // InstallMode is the only known setting.
    if (name != "InstallMode") {
        LogError(kTag, L"Unknown \"set\" parameter \"%S\"\n", name.c_str());
        return Status(SC_PIPE_REQUEST_INVALID);
    }
    // A throw from converting or parsing the text ends as an invalid request, so no exception
    // leaves the pipe request.
    try {
        return client->SetInstallMode(qzdcom::ParseInstallMode(StringUtil::Utf8ToWideWhole(text)));
    } catch (const std::exception&) {
        LogError(kTag, L"Invalid value for InstallMode: '%S'\n", text.c_str());
        return Status(SC_PIPE_REQUEST_INVALID);
    }
}

} // namespace qzdclient
