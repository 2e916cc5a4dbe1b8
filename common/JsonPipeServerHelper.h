#pragma once

#include "common/JsonUtil.h"
#include "common/PipeServer.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <memory>
#include <string>

namespace qzdcom {

// The pipe server's helper for JSON requests: parses each request, asks
// HandleJsonMessage for the reply value and writes it in the styled form.
// Used on the pipe server thread only.
class JsonPipeServerHelper : public pipelib::PipeServerHelper, public JsonUtil {
public:
    JsonPipeServerHelper();
    JsonPipeServerHelper(const JsonPipeServerHelper&) = delete;
    JsonPipeServerHelper& operator=(const JsonPipeServerHelper&) = delete;
    virtual ~JsonPipeServerHelper();

    // A request that does not parse is answered {"status": {"code": 65}}
    // without reaching HandleJsonMessage; one whose handler throws is
    // answered with SC_ERROR.
    void HandlePipeMessage(std::string* reply, const std::string& request) override;

    // The program's command handling: the parsed request in, the reply out.
    virtual Json::Value HandleJsonMessage(const Json::Value& request) = 0;

private:
    bool Parse(const std::string& request, Json::Value* value);

    std::unique_ptr<Json::CharReader> m_reader;
    Json::StyledWriter m_writer;
};

} // namespace qzdcom
