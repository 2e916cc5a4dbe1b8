/*
 * Tests JsonUtil's conversions between Status and JSON, and its typed getters. Every input is
 * parsed with jsoncpp's default CharReaderBuilder settings. JsonToStatus must accept only an
 * object with an in-range integer code and fall back to SC_PIPE_RESPONSE_INVALID otherwise.
 * StatusToJson must write detail only when present and round-trip code and detail. The getters
 * return their default for a member of another kind or a non-object root. GetStringMap renders
 * scalar members as text and leaves out arrays and objects.
 */
#include "common/JsonUtil.h"

#include <gtest/gtest.h>

#include <json/reader.h>

#include <memory>

namespace {

using qzdcom::JsonUtil;
using qzdcom::ResourceDataMap;

Json::Value ParseJson(const std::string& text)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    // A parse failure fails the current test, but a value is still returned so the caller carries
    // on.
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, nullptr)) << text;
    return value;
}

TEST(JsonUtil, JsonToStatusAcceptsOnlyIntegerCodes)
{
    struct Case {
        const char* json;
        StatusCode code;
        const wchar_t* detail;
    };
    const Case kCases[] = {
        {R"({"code": 0})", SC_SUCCESS, L""},
        {R"({"code": 80, "detail": "gone"})", static_cast<StatusCode>(80), L"gone"},
        {R"({"code": 80, "detail": 7})", static_cast<StatusCode>(80), L""},
        {R"({"code": 57, "detail": "caf\u00e9 \u6f22"})", SC_MODULE_NOT_LOADED_FOR_RESOURCE_TYPE,
            L"caf\u00e9 \u6f22"},
        {R"({"code": "0"})", SC_PIPE_RESPONSE_INVALID, L""},
        {R"({"code": 80.0})", SC_PIPE_RESPONSE_INVALID, L""},
        {R"({"code": 8e1})", SC_PIPE_RESPONSE_INVALID, L""},
        {R"({"code": true})", SC_PIPE_RESPONSE_INVALID, L""},
        {R"({"code": 4294967296})", SC_PIPE_RESPONSE_INVALID, L""},
        {R"({"detail": "no code"})", SC_PIPE_RESPONSE_INVALID, L""},
        {R"([0])", SC_PIPE_RESPONSE_INVALID, L""},
        {R"("success")", SC_PIPE_RESPONSE_INVALID, L""},
        {R"(null)", SC_PIPE_RESPONSE_INVALID, L""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.json);
        const Status status = JsonUtil::JsonToStatus(ParseJson(c.json));
        EXPECT_EQ(c.code, status.code);
        EXPECT_EQ(std::wstring(c.detail), status.detail);
        // Only code and detail come from JSON; the argument and OS-error fields stay at their
        // defaults.
        EXPECT_TRUE(status.argument1.empty());
        EXPECT_EQ(0u, status.osError);
    }
}

TEST(JsonUtil, StatusToJsonCarriesCodeAndOnlyAPresentDetail)
{
    // A status without detail must produce an object whose only member is an integer code.
    const Json::Value bare = JsonUtil::StatusToJson(Status(SC_SUCCESS));
    EXPECT_EQ(std::vector<std::string>{"code"}, bare.getMemberNames());
    EXPECT_TRUE(bare["code"].isInt());
    EXPECT_EQ(0, bare["code"].asInt());

    // The arguments and OS error 5 are not serialized. Detail is written as UTF-8, so each
    // accented character becomes two bytes, and code 63 is what SC_PIPE_IO_ERROR is expected to
    // give.
    const Status full(SC_PIPE_IO_ERROR, L"\u00e9t\u00e9", L"arg1", L"arg2", 5);
    const Json::Value json = JsonUtil::StatusToJson(full);
    EXPECT_EQ((std::vector<std::string>{"code", "detail"}), json.getMemberNames());
    EXPECT_EQ(63, json["code"].asInt());
    EXPECT_EQ("\xc3\xa9t\xc3\xa9", json["detail"].asString());

    const Status back = JsonUtil::JsonToStatus(json);
    EXPECT_EQ(full.code, back.code);
    EXPECT_EQ(full.detail, back.detail);
}

TEST(JsonUtil, GettersGiveTheDefaultForAnythingButTheirKind)
{
    // The empty string counts as a string for GetString, yet HasString reports it as absent. A
    // number is not a bool, so GetBool returns the default true, and the text "true" is not a bool
    // either.
    const Json::Value request =
        ParseJson(R"({"command": "launch", "empty": "", "flag": true, "number": 1, "text": "true"})");
    EXPECT_EQ(L"launch", JsonUtil::GetString(request, "command", L"none"));
    EXPECT_EQ(L"", JsonUtil::GetString(request, "empty", L"none"));
    EXPECT_EQ(L"none", JsonUtil::GetString(request, "number", L"none"));
    EXPECT_EQ(L"none", JsonUtil::GetString(request, "missing", L"none"));
    EXPECT_EQ(L"none", JsonUtil::GetString(ParseJson(R"(["command"])"), "command", L"none"));
    EXPECT_EQ(L"none", JsonUtil::GetString(Json::Value(), "command", L"none"));

    EXPECT_TRUE(JsonUtil::GetBool(request, "flag", false));
    EXPECT_FALSE(JsonUtil::GetBool(request, "text", false));
    EXPECT_TRUE(JsonUtil::GetBool(request, "number", true));
    EXPECT_FALSE(JsonUtil::GetBool(ParseJson("[true]"), "flag", false));

    EXPECT_TRUE(JsonUtil::HasString(request, "command"));
    EXPECT_FALSE(JsonUtil::HasString(request, "empty"));
    EXPECT_FALSE(JsonUtil::HasString(request, "flag"));
    EXPECT_FALSE(JsonUtil::HasString(request, "missing"));
    EXPECT_FALSE(JsonUtil::HasString(ParseJson(R"("command")"), "command"));
}

TEST(JsonUtil, GetStringMapTurnsScalarMembersIntoText)
{
    // Expected: null becomes empty text, bools become "true"/"false", and 42 becomes "42". The
    // one-element list and the nested object are absent from the result.
    const Json::Value data = ParseJson(R"({"guid": "{AB-12}", "path": "C:\\Pkg\\\u00e9.exe", "none": null,
        "yes": true, "no": false, "count": 42, "list": [1], "nested": {"a": "b"}})");
    const ResourceDataMap expected = {
        {L"count", L"42"},
        {L"guid", L"{AB-12}"},
        {L"no", L"false"},
        {L"none", L""},
        {L"path", L"C:\\Pkg\\\u00e9.exe"},
        {L"yes", L"true"},
    };
    EXPECT_EQ(expected, JsonUtil::GetStringMap(data));
    // Roots that are arrays, strings or null give an empty map.
    EXPECT_TRUE(JsonUtil::GetStringMap(ParseJson(R"(["a", "b"])")).empty());
    EXPECT_TRUE(JsonUtil::GetStringMap(ParseJson(R"("text")")).empty());
    EXPECT_TRUE(JsonUtil::GetStringMap(Json::Value()).empty());
}

} // namespace
