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

} // namespace
