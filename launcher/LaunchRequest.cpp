#include "launcher/LaunchRequest.h"

#include "common/Log.h"
#include "common/StringUtil.h"

#include <map>
#include <string>

namespace qzdlauncher {

namespace {

using qzdcom::StringUtil;

constexpr char kTag[] = "ParseLaunchURL";

// Whole texts: a value with "%00" goes on with its NUL, never cut short
// into another value.
std::string Utf8(const std::wstring& text)
{
    return StringUtil::WideToUtf8Whole(text);
}

} // namespace

Json::Value ParseLaunchURL(const qzdcom::URL& url)
{
    LogDebug(kTag, L"Parsing launch URL: %ls\n", url.ToString().c_str());

    // Names that differ only in case collapse; the one sorting last by code wins.
    std::map<std::wstring, std::wstring> parameters;
    for (const auto& [name, value] : url.GetQueryParameters()) {
        LogTrace(kTag, L"URL parameter \"%ls\" = \"%ls\"\n", name.c_str(), value.c_str());
        parameters[StringUtil::ToLower(name)] = value;
    }

    std::wstring type = L"varide";
    if (const auto found = parameters.find(L"type"); found != parameters.end()) {
        type = StringUtil::ToLower(found->second);
        parameters.erase(found);
        LogTrace(kTag, L"Identified type to be %ls\n", type.c_str());
    } else {
        LogTrace(kTag, L"No type specified; assuming %ls\n", type.c_str());
    }

    std::wstring signature;
    if (const auto found = parameters.find(L"razozev_signature"); found != parameters.end()) {
        signature = found->second;
        parameters.erase(found);
        LogTrace(kTag, L"Identified signature to be %ls\n", signature.c_str());
    }

    Json::Value data(Json::nullValue);
    std::wstring appId;
    if (type == L"varide") {
        data["encpath"] = Utf8(url.GetHost());
    } else if (type == L"appv" || type == L"saas") {
        appId = url.GetHost();
    } else {
        LogWarning(kTag, L"Unknown resource type \"%ls\"\n", type.c_str());
    }

    if (parameters.empty())
        LogTrace(kTag, L"No parameters remaining in URL\n");
    for (const auto& [name, value] : parameters) {
        // The package is the one the host names; a query member must not
        // put another in its place.
        if (data.isMember("encpath") && name == L"encpath") {
            LogWarning(kTag, L"Ignoring \"encpath\" in the query\n");
            continue;
        }
        data[Utf8(name)] = Utf8(value);
        LogTrace(kTag, L"Data parameter \"%ls\" = \"%ls\"\n", name.c_str(), value.c_str());
    }

    Json::Value request(Json::objectValue);
    request["command"] = "launch";
    request["format"] = 1;
    request["type"] = Utf8(type);
    request["appId"] = Utf8(appId);
    request["signature"] = Utf8(signature);
    request["data"] = data;
    return request;
}

} // namespace qzdlauncher
