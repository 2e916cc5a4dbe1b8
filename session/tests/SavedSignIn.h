/*
 * Writes a saved sign-in into a configuration, so tests start already signed in.
 */
#pragma once

#include "api/razozev-api.h"
#include "common/Config.h"
#include "common/StringUtil.h"
#include "session/RazozevClient.h"

#include <memory>
#include <string>

namespace session::testing {

// A sign-in saved as the browser sign-in leaves it: a fresh access token
// record for tenant "127" and the protected client secret and tokens.
inline void SaveSignIn(const std::shared_ptr<qzdcom::Config>& config, const std::string& clientId,
    const std::string& clientSecret, const std::string& accessToken, const std::string& refreshToken)
{
    using qzdcom::StringUtil;
    // Both received times are stamped as now, so together with the expiry fields the token reads
    // as fresh. The record is encoded into the plain access-token entry and then cleared to free
    // its copied strings.
    HLVOAuth2AccessToken token;
    HLVOAuth2AccessToken_init(&token);
    token.token_type = ROZCopyString("Bearer");
    token.scope = ROZCopyString("user");
    token.tenant = ROZCopyString("127");
    token.expires_in = 3600;
    token.refresh_token_expires_in = 2592000;
    token.accessReceivedAt = ROZGetMilliTime();
    token.refreshReceivedAt = ROZGetMilliTime();
    config->SetString(qzdcom::CONFIG_OAUTH2_ACCESS_TOKEN, qzdcom::RazozevClient::EncodeOAuth2AccessToken(&token));
    HLVOAuth2AccessToken_clear(&token);
    // The client id is stored as plain text, while the secret and both tokens go through the
    // protected store.
    config->SetString(qzdcom::CONFIG_OAUTH2_CLIENT_ID, StringUtil::Utf8ToWide(clientId));
    config->SetProtectedString(qzdcom::CONFIG_OAUTH2_CLIENT_SECRET, StringUtil::Utf8ToWide(clientSecret));
    config->SetProtectedString(qzdcom::CONFIG_OAUTH2_TOKEN, StringUtil::Utf8ToWide(accessToken));
    config->SetProtectedString(qzdcom::CONFIG_OAUTH2_REFRESH_TOKEN, StringUtil::Utf8ToWide(refreshToken));
}

} // namespace session::testing
