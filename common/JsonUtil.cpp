/*
 * Reads typed members out of parsed JSON values and converts Status to and from its wire object.
 * FindMember is the shared lookup: it looks only inside objects, so any other kind of value acts
 * as one with no members and each getter falls back to its default. JsonToStatus accepts a code
 * only when IsIntegerCode shows it fits an int.
 */
#include "common/JsonUtil.h"

#include "common/StringUtil.h"

#include <climits>
#include <cstring>

namespace qzdcom {

namespace {

const Json::Value* FindMember(const Json::Value& value, const char* name)
{
    if (!value.isObject())
        return nullptr;
    return value.find(name, name + strlen(name));
}

// Only integers as written: isInt() would also accept 80.0 and 8e1.
bool IsIntegerCode(const Json::Value& code)
{
    // A code of 3000000000 fails the range check here and becomes SC_PIPE_RESPONSE_INVALID instead
    // of wrapping when cast to int.
    if (code.type() == Json::intValue)
        return code.asLargestInt() >= INT_MIN && code.asLargestInt() <= INT_MAX;
    if (code.type() == Json::uintValue)
        return code.asLargestUInt() <= static_cast<Json::LargestUInt>(INT_MAX);
    return false;
}

} // namespace

std::wstring JsonUtil::GetString(const Json::Value& value, const char* name, const std::wstring& defaultValue)
{
    const Json::Value* member = FindMember(value, name);
    if (!member || !member->isString())
        return defaultValue;
    // A "\u0000" inside stays in the text, so a word with one is no known word.
    return StringUtil::Utf8ToWideWhole(member->asString());
}

bool JsonUtil::GetBool(const Json::Value& value, const char* name, bool defaultValue)
{
    const Json::Value* member = FindMember(value, name);
    if (!member || !member->isBool())
        return defaultValue;
    return member->asBool();
}

bool JsonUtil::HasString(const Json::Value& value, const char* name)
{
    const Json::Value* member = FindMember(value, name);
    return member && member->isString() && !member->asString().empty();
}

ResourceDataMap JsonUtil::GetStringMap(const Json::Value& value)
{
    ResourceDataMap map;
    if (!value.isObject())
        return map;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const Json::Value& member = *it;
        if (member.isArray() || member.isObject())
            continue;
        // Booleans and numbers take their text from asString; null is mapped to empty text
        // explicitly.
        const std::string text = member.isNull() ? std::string() : member.asString();
        map[StringUtil::Utf8ToWide(it.name())] = StringUtil::Utf8ToWide(text);
    }
    return map;
}

Json::Value JsonUtil::StatusToJson(const Status& status)
{
    Json::Value json(Json::objectValue);
    json["code"] = static_cast<int>(status.code);
    // An empty detail is left out, so it reads back as a status built without one.
    if (!status.detail.empty())
        json["detail"] = StringUtil::WideToUtf8(status.detail);
    return json;
}

Status JsonUtil::JsonToStatus(const Json::Value& value)
{
    const Json::Value* code = FindMember(value, "code");
    if (!code || !IsIntegerCode(*code))
        return Status(SC_PIPE_RESPONSE_INVALID);
    const auto statusCode = static_cast<StatusCode>(code->asInt());
    const Json::Value* detail = FindMember(value, "detail");
    // A detail of any other kind is dropped, leaving just the code.
    if (detail && detail->isString())
        return Status::WithDetail(statusCode, StringUtil::Utf8ToWide(detail->asString()));
    return Status(statusCode);
}

} // namespace qzdcom
