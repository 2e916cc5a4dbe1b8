#include "launcher/LaunchRequest.h"

#include <json/reader.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

Json::Value ParseJson(const char* text)
{
    Json::Value value;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    std::string errors;
    EXPECT_TRUE(reader->parse(text, text + strlen(text), &value, &errors)) << errors;
    return value;
}

TEST(ParseLaunchURL, BuildsTheLaunchRequest)
{
    struct Case {
        const wchar_t* uri;
        const char* request;
    };
    const Case kCases[] = {
        {L"razozev://ENCODED/",
            R"({"command":"launch","format":1,"type":"varide","appId":"","signature":"","data":{"encpath":"ENCODED"}})"},
        {L"razozev://ENCODED/?type=AppV&Extra=1",
            R"({"command":"launch","format":1,"type":"appv","appId":"ENCODED","signature":"","data":{"extra":"1"}})"},
        // Without the slash the query is part of the host.
        {L"razozev://ENCODED?type=saas",
            R"({"command":"launch","format":1,"type":"varide","appId":"","signature":"","data":{"encpath":"ENCODED?type=saas"}})"},
        {L"razozev://app-42/?TYPE=SaaS",
            R"({"command":"launch","format":1,"type":"saas","appId":"app-42","signature":"","data":null})"},
        // The host goes on as written; values are decoded, names only lower-cased.
        {L"razozev://a%2Fb/?A%20B=c%20d+e&flag",
            R"({"command":"launch","format":1,"type":"varide","appId":"","signature":"","data":{"encpath":"a%2Fb","a%20b":"c d+e","flag":""}})"},
        // The signature is carried, never a data member, whatever its case.
        {L"razozev://app/?type=appv&RAZOZEV_Signature=c2lnbmVk",
            R"({"command":"launch","format":1,"type":"appv","appId":"app","signature":"c2lnbmVk","data":null})"},
        // Names that differ in case collapse; the one sorting last ("key" after "Key") wins.
        {L"razozev://pkg/?key=lower&Key=upper",
            R"({"command":"launch","format":1,"type":"varide","appId":"","signature":"","data":{"encpath":"pkg","key":"lower"}})"},
        // An unknown type is sent as it is.
        {L"razozev://thing/?type=XenApp",
            R"({"command":"launch","format":1,"type":"xenapp","appId":"","signature":"","data":null})"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.uri);
        const auto url = qzdcom::URL::NewInstance(c.uri);
        ASSERT_TRUE(url);
        EXPECT_EQ(ParseJson(c.request), qzdlauncher::ParseLaunchURL(*url));
    }
}

// Hostile URIs: every value goes on whole, as the text it decodes to, and
// the package stays the one the host names.
TEST(ParseLaunchURL, CarriesHostileValuesWhole)
{
    struct Case {
        const char* label;
        std::wstring uri;
        std::string member;
        std::string value;
    };
    const Case kCases[] = {
        {"escaped NUL", L"razozev://pkg/?x=quit%00x", "x", std::string("quit\0x", 6)},
        {"NUL in the type", L"razozev://pkg/?type=appv%00x", "", ""},
        {"CR and LF", L"razozev://pkg/?x=a%0D%0Ab", "x", "a\r\nb"},
        {"quotes", L"razozev://pkg/?x=%22q%22%27", "x", "\"q\"'"},
        {"lone surrogate", std::wstring(L"razozev://pkg/?x=a") + wchar_t(0xD800), "x", "a\xEF\xBF\xBD"},
        {"encpath in the query", L"razozev://pkg/?encpath=other", "encpath", "pkg"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        const auto url = qzdcom::URL::NewInstance(c.uri);
        ASSERT_TRUE(url);
        const Json::Value request = qzdlauncher::ParseLaunchURL(*url);
        if (c.member.empty()) {
            // Not cut into a known word: the tray client refuses it as it stands.
            EXPECT_EQ(std::string("appv\0x", 6), request["type"].asString());
            continue;
        }
        EXPECT_EQ(c.value, request["data"][c.member].asString());
        EXPECT_EQ("pkg", request["data"]["encpath"].asString());
    }
}

} // namespace
