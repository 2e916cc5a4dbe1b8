/*
 * Adds JSON on top of the pipe client's byte exchange: a request value is serialized in styled
 * form and sent, and the reply text is parsed back into a value. Windows errors from the exchange
 * are mapped to status codes. SendForStatus builds on SendAndReceiveJson, logs exchange failures
 * under the caller's tag, and otherwise turns the reply's "status" member into a Status through
 * JsonToStatus.
 */
#include "ctrl/JsonPipeClient.h"

#include "common/Log.h"
#include "common/StringUtil.h"

#include <json/reader.h>
#include <json/writer.h>

#include <memory>

namespace qzdcom {

namespace {

constexpr char kTag[] = "qzdcom::JsonPipeClient::SendAndReceiveJson";

// A refused server is reported with the check's own reason: a server that
// has gone is not one of another user.
Status ExchangeFailure(DWORD error, const char* refusal)
{
    // Open returns ERROR_FILE_NOT_FOUND only once its retries have run out, so the server is
    // reported as not running.
    if (error == ERROR_FILE_NOT_FOUND)
        return Status(SC_PIPE_SERVER_NOT_RUNNING);
    // The refusal reason is cleared at the start of each exchange, so it is non-null only when
    // this exchange refused its server.
    if (error == ERROR_MUTUAL_AUTH_FAILED && refusal)
        return Status(SC_PIPE_IO_ERROR, L"the pipe's server was refused: " + StringUtil::Utf8ToWide(refusal), L"",
            L"", error);
    return Status(SC_PIPE_IO_ERROR, error);
}

} // namespace

JsonPipeClient::JsonPipeClient(const std::wstring& pipeName) : PipeClient(pipeName, kMaxOpens, kOpenDelayMs) {}

std::string JsonPipeClient::Serialize(const Json::Value& request)
{
    Json::StyledWriter writer;
    return writer.write(request);
}

bool JsonPipeClient::Parse(const std::string& text, Json::Value* value)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value parsed;
    // The reader throws on nesting deeper than its limit; such a reply is as
    // unreadable as a broken one.
    try {
        // Parse errors are not collected; any failure just makes the reply unreadable.
        if (!reader->parse(text.data(), text.data() + text.size(), &parsed, nullptr))
            return false;
    } catch (const std::exception&) {
        return false;
    }
    *value = std::move(parsed);
    return true;
}

Status JsonPipeClient::SendAndReceiveJson(const Json::Value& request, Json::Value* reply)
{
    const std::string text = Serialize(request);
    // In a wide format string, %S takes the narrow UTF-8 text.
    LogTrace(kTag, L"Sending pipe request:\n%S\n", text.c_str());
    std::string answer;
    if (const DWORD error = SendAndReceive(text, &answer))
        return ExchangeFailure(error, LastRefusal());
    LogTrace(kTag, L"Received pipe response:\n%S\n", answer.c_str());
    // A null reply pointer counts as an invalid response even after a successful exchange.
    if (!reply || !Parse(answer, reply))
        return Status(SC_PIPE_RESPONSE_INVALID);
    return Status(SC_SUCCESS);
}

Status JsonPipeClient::SendForStatus(const Json::Value& request, const char* tag, const wchar_t* failureFormat,
    bool* answered)
{
    Json::Value reply;
    const Status exchange = SendAndReceiveJson(request, &reply);
    if (answered)
        *answered = exchange.IsSuccess();
    if (!exchange.IsSuccess()) {
        LogError(tag, failureFormat, exchange.ToString().c_str());
        return exchange;
    }
    // A reply that is not an object passes a null value to JsonToStatus.
    return JsonToStatus(reply.isObject() ? reply["status"] : Json::Value());
}

} // namespace qzdcom
