/*
 * Stores an OAuth2 token in the configuration and reads it back. SaveToken writes the token's
 * metadata as one compact JSON text under a plain entry, built by EncodeOAuth2AccessToken. It
 * writes the access and refresh tokens as separate protected entries. DecodeOAuth2AccessToken
 * takes those three texts back, parses the JSON with jsoncpp and fills a token only when every
 * check passes. ClearTokens blanks all six entries.
 */
#include "session/RazozevClient.h"
#include "session/RazozevClientInternal.h"

#include "common/Log.h"
#include "common/StringUtil.h"

#include <json/json.h>

#include <cstdlib>
#include <sstream>

namespace qzdcom {

using namespace sessiondetail;

namespace {

// A missing or null member leaves text as it was and counts as success, so optional fields keep
// the caller's default. Only a present member that is not a string fails, e.g. "tokenType": 5.
bool ReadText(const Json::Value& root, const char* name, std::string* text)
{
    const Json::Value& member = root[name];
    if (member.isNull())
        return true;
    if (!member.isString())
        return false;
    *text = member.asString();
    return true;
}

// A missing member means the default, as in ReadText. A present member must be a whole number from
// 0 through 0xFFFFFFFF; negatives, fractions such as 2.5, strings and booleans give false.
bool ReadLifetime(const Json::Value& root, const char* name, int32_t* value)
{
    const Json::Value& member = root[name];
    if (member.isNull())
        return true;
    // isIntegral also holds for numbers beyond 64 bits signed, which the
    // reader's conversion refuses by throwing.
    if (!member.isInt64() || member.asInt64() < 0 || member.asInt64() > 0xFFFFFFFFll)
        return false;
    *value = static_cast<int32_t>(member.asLargestInt());
    return true;
}

// Turns a decimal text from ReadText into a number. Empty text, as from a missing member, leaves
// value unchanged. Any character left after the digits fails, so "12345" gives 12345 while
// "12345s" or "abc" gives false.
bool ReadTime(const std::string& text, int64_t* value)
{
    if (text.empty())
        return true;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0')
        return false;
    *value = parsed;
    return true;
}


} // namespace

void RazozevClient::ClearTokens()
{
    Operation operation(this);
    m_config->SetString(CONFIG_OAUTH2_ACCESS_TOKEN, L"");
    m_config->SetProtectedString(CONFIG_OAUTH2_SESSION_TOKEN, L"");
    m_config->SetString(CONFIG_OAUTH2_CLIENT_ID, L"");
    m_config->SetProtectedString(CONFIG_OAUTH2_CLIENT_SECRET, L"");
    m_config->SetProtectedString(CONFIG_OAUTH2_TOKEN, L"");
    m_config->SetProtectedString(CONFIG_OAUTH2_REFRESH_TOKEN, L"");
}

// The metadata is written first and is not rolled back. If a protected write fails, the JSON stays
// stored and the entries after it keep their old contents.
bool RazozevClient::SaveToken(const HLVOAuth2AccessToken* token)
{
    m_config->SetString(CONFIG_OAUTH2_ACCESS_TOKEN, EncodeOAuth2AccessToken(token));
    if (!m_config->SetProtectedString(CONFIG_OAUTH2_TOKEN, Wide(token->access_token))) {
        LogError("qzdcom::RazozevClient::SaveToken", L"tokenX is null\n");
        return false;
    }
    if (!m_config->SetProtectedString(CONFIG_OAUTH2_REFRESH_TOKEN, Wide(token->refresh_token))) {
        LogError("qzdcom::RazozevClient::SaveToken", L"refreshTokenX is null\n");
        return false;
    }
    LogDebug("qzdcom::RazozevClient::SaveToken", L"OAuth2 token saved\n");
    return true;
}

// Issue times are stored as decimal strings and lifetimes as JSON integers, which is what ReadTime
// and ReadLifetime accept on the way back. A null tenant, scope or type becomes an empty string.
// Empty indentation keeps the text on one line.
std::wstring RazozevClient::EncodeOAuth2AccessToken(const HLVOAuth2AccessToken* token)
{
    Json::Value value(Json::objectValue);
    value["expiresIn"] = Json::Int(token->expires_in);
    value["issuedS"] = std::to_string(token->accessReceivedAt);
    value["orgName"] = token->tenant ? token->tenant : "";
    value["refreshExpiresIn"] = Json::Int(token->refresh_token_expires_in);
    value["refreshIssuedS"] = std::to_string(token->refreshReceivedAt);
    value["tokenScope"] = token->scope ? token->scope : "";
    value["tokenType"] = token->token_type ? token->token_type : "";
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    std::string text = Json::writeString(writer, value);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return StringUtil::Utf8ToWide(text);
}


bool RazozevClient::DecodeOAuth2AccessToken(const std::wstring& encoded, const std::wstring& accessToken,
    const std::wstring& refreshToken, HLVOAuth2AccessToken* token)
{
    // Stored text is outside input: whatever it holds (deep nesting, numbers
    // the reader refuses), it is undecodable, never an exception.
    try {
        return DecodeOAuth2AccessTokenText(encoded, accessToken, refreshToken, token);
    } catch (...) {
        LogError("qzdcom::RazozevClient::DecodeOAuth2AccessToken", L"Encoded access token cannot be parsed\n");
        return false;
    }
}

// The checks run in a fixed order: empty input, JSON that is not an object, missing "issuedS" or
// "expiresIn", then empty token texts. Only those two members must exist; the rest fall back to
// empty text or zero. A present but null "issuedS" passes and yields an issue time of 0.
bool RazozevClient::DecodeOAuth2AccessTokenText(const std::wstring& encoded, const std::wstring& accessToken,
    const std::wstring& refreshToken, HLVOAuth2AccessToken* token)
{
    const char* const tag = "qzdcom::RazozevClient::DecodeOAuth2AccessToken";
    if (encoded.empty()) {
        LogWarning(tag, L"Encoded access token is empty\n");
        return false;
    }
    Json::Value root;
    Json::CharReaderBuilder reader;
    std::string errors;
    std::istringstream input(Utf8(encoded));
    if (!Json::parseFromStream(reader, input, &root, &errors) || !root.isObject()) {
        LogError(tag, L"Encoded access token cannot be parsed\n");
        return false;
    }
    if (!root.isMember("issuedS") || !root.isMember("expiresIn")) {
        LogError(tag, L"access token contains missing field\n");
        return false;
    }
    if (accessToken.empty()) {
        LogError(tag, L"Empty Encoded access token\n");
        return false;
    }
    if (refreshToken.empty()) {
        LogError(tag, L"Empty Encoded refresh token\n");
        return false;
    }
    std::string type, scope, issued, refreshIssued, org;
    int32_t expiresIn = 0, refreshExpiresIn = 0;
    int64_t accessAt = 0, refreshAt = 0;
    if (!ReadText(root, "tokenType", &type) || !ReadText(root, "tokenScope", &scope) || !ReadText(root, "issuedS", &issued)
        || !ReadText(root, "refreshIssuedS", &refreshIssued) || !ReadText(root, "orgName", &org)
        || !ReadLifetime(root, "expiresIn", &expiresIn) || !ReadLifetime(root, "refreshExpiresIn", &refreshExpiresIn)
        || !ReadTime(issued, &accessAt) || !ReadTime(refreshIssued, &refreshAt)) {
        LogError(tag, L"Encoded access token cannot be parsed\n");
        return false;
    }
    // The token is reset and filled only after all reads succeed, so every false return leaves it
    // as the caller passed it.
    HLVOAuth2AccessToken_init(token);
    token->token_type = ROZCopyString(type.c_str());
    token->scope = ROZCopyString(scope.c_str());
    token->access_token = ROZCopyString(Utf8(accessToken).c_str());
    token->refresh_token = ROZCopyString(Utf8(refreshToken).c_str());
    token->accessReceivedAt = accessAt;
    token->expires_in = expiresIn;
    token->refreshReceivedAt = refreshAt;
    token->refresh_token_expires_in = refreshExpiresIn;
    token->tenant = ROZCopyString(org.c_str());
    return true;
}

} // namespace qzdcom
