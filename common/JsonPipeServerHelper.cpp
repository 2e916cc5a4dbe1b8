/*
 * Turns each raw pipe request into reply text: the request is parsed with a lenient reader built
 * once per helper, a parsed request goes to HandleJsonMessage under a guard, and the resulting
 * value is written out with the styled writer. A request that does not parse, or a handler whose
 * guarded call does not complete, gets a reply holding only a status object.
 */
#include "common/JsonPipeServerHelper.h"

#include "common/Guard.h"
#include "common/Log.h"
#include "common/ObjLeak.h"

namespace qzdcom {

namespace {

std::unique_ptr<Json::CharReader> NewReader()
{
    // Comments are allowed, any value may be the root, and text after the first complete value is
    // ignored rather than failing the parse.
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    builder["collectComments"] = true;
    builder["strictRoot"] = false;
    builder["failIfExtra"] = false;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

Json::Value StatusReply(const Status& status)
{
    Json::Value reply(Json::objectValue);
    reply["status"] = JsonUtil::StatusToJson(status);
    return reply;
}

} // namespace

JsonPipeServerHelper::JsonPipeServerHelper() : m_reader(NewReader())
{
    ObjLeak::Created("qzdcom::JsonPipeServerHelper");
}

JsonPipeServerHelper::~JsonPipeServerHelper()
{
    ObjLeak::Deleted("qzdcom::JsonPipeServerHelper");
}

// The reader throws on nesting deeper than its limit, which a request of
// 1024 bytes can reach; such a request is as unreadable as a broken one.
bool JsonPipeServerHelper::Parse(const std::string& request, Json::Value* value)
{
    try {
        return m_reader->parse(request.data(), request.data() + request.size(), value, nullptr);
    } catch (const std::exception&) {
        return false;
    }
}

void JsonPipeServerHelper::HandlePipeMessage(std::string* reply, const std::string& request)
{
    LogDebug("qzdcom::JsonPipeServerHelper::HandlePipeMessage", L"Received pipe request:\n%S\n", request.c_str());
    Json::Value parsed;
    Json::Value answer;
    if (Parse(request, &parsed)) {
        const bool handled = GuardValue("qzdcom::JsonPipeServerHelper::HandleJsonMessage", false, [&] {
            answer = HandleJsonMessage(parsed);
            return true;
        });
        // The guard gives false when the handler did not return normally; whatever answer held is
        // then replaced by a bare SC_ERROR status.
        if (!handled)
            answer = StatusReply(Status(SC_ERROR));
    } else {
        LogError("qzdcom::JsonPipeServerHelper::HandlePipeMessage", L"Pipe request could not be parsed:\n%S\n",
            request.c_str());
        answer = StatusReply(Status(SC_PIPE_REQUEST_INVALID));
    }
    *reply = m_writer.write(answer);
    LogDebug("qzdcom::JsonPipeServerHelper::HandlePipeMessage", L"Sending pipe response:\n%S\n", reply->c_str());
}

} // namespace qzdcom
