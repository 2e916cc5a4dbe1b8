#pragma once

#include "common/JsonUtil.h"
#include "common/Status.h"
#include "ctrl/PipeClient.h"

#include <json/value.h>

#include <string>

namespace qzdcom {

// JSON over the pipe client: one request value out, one reply value in. The
// same blocking rules as pipelib::PipeClient; 20 opens 500 ms apart, so a
// server that never comes up is given up after about 9.5 seconds.
class JsonPipeClient : public pipelib::PipeClient, public JsonUtil {
public:
    static constexpr int kMaxOpens = 20;
    static constexpr int kOpenDelayMs = 500;

    explicit JsonPipeClient(const std::wstring& pipeName);

    // SC_SUCCESS with *reply filled when a reply came and parsed as JSON;
    // SC_PIPE_SERVER_NOT_RUNNING when no instance of the pipe existed during
    // the whole retry period; SC_PIPE_IO_ERROR (with the Windows error) when
    // any other step failed, a refused server included, whose detail then
    // says why it was refused; SC_PIPE_RESPONSE_INVALID when the reply is not
    // JSON. *reply is untouched on failure.
    Status SendAndReceiveJson(const Json::Value& request, Json::Value* reply);

    // A request to a server that answers {"status": ...}: the status the
    // reply carries, or the exchange's failure as above, which is logged at
    // ERROR under the caller's tag with the caller's own text: failureFormat
    // takes the failure's status text as its one %ls. *answered (when given)
    // tells the two apart.
    Status SendForStatus(const Json::Value& request, const char* tag, const wchar_t* failureFormat,
        bool* answered = nullptr);

    // The request as it goes over the pipe: the styled form.
    static std::string Serialize(const Json::Value& request);
    // False when the text is not JSON; *value is untouched then.
    static bool Parse(const std::string& text, Json::Value* value);
};

} // namespace qzdcom
