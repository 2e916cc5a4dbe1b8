#pragma once

#include "common/ResourceDataMap.h"
#include "common/Status.h"

#include <json/value.h>

#include <string>

namespace qzdcom {

// JSON helpers for both ends of the pipe. Stateless; any thread. None of
// them fails: a missing member, a member of another kind or a value that is
// not an object gives the default.
class JsonUtil {
public:
    // The member's text when it is a string; else defaultValue.
    static std::wstring GetString(const Json::Value& value, const char* name, const std::wstring& defaultValue);
    // The member's value when it is a boolean; else defaultValue.
    static bool GetBool(const Json::Value& value, const char* name, bool defaultValue);
    // True when the member is a non-empty string.
    static bool HasString(const Json::Value& value, const char* name);

    // Every member of an object as text: strings as they are, null as an
    // empty text, booleans as "true" or "false", numbers as written by the
    // JSON library. Arrays and objects have no text form and are left out.
    static ResourceDataMap GetStringMap(const Json::Value& value);

    // {"code": <code>} plus "detail" when the detail is not empty. The
    // arguments and the Windows error do not travel.
    static Json::Value StatusToJson(const Status& status);
    // The reverse, for a reply's "status" member: SC_PIPE_RESPONSE_INVALID
    // unless the value is an object whose "code" is a JSON integer.
    static Status JsonToStatus(const Json::Value& value);
};

} // namespace qzdcom
