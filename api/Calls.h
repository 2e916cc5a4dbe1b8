/*
 * Declares the library's REST entry points in namespace razozev, grouped by what each call starts
 * from: a ROZUserSession to fill or use, an HLVOAuth2AccessToken, or only a tenant or activation
 * code. Most return a ROZResultCode. The two ExpiresIn functions return an int32_t, and the two
 * Serialize functions return a char* text. Results come back through pointer parameters: char**
 * for texts, and record or ArrayContainer types for structured answers and lists.
 */
#pragma once

#include "api/razozev-api-records.h"

// The REST calls: sign-in, OAuth2, session and device calls, and the calls
// a signed-in user's client makes. Each runs on the caller's thread and
// returns a ROZResultCode.
namespace razozev {

// The sign-in variants share session, tenant, reserved and clientId. This one takes both user and
// domain, and the next three drop one or both of those two arguments.
ROZResultCode ROZLoginUserDomain(ROZUserSession* session, const char* tenant, void* reserved, const char* clientId, const char* user, const char* domain);
ROZResultCode ROZLogin(ROZUserSession* session, const char* tenant, void* reserved, const char* clientId);
ROZResultCode ROZLoginUser(ROZUserSession* session, const char* tenant, void* reserved, const char* clientId, const char* user);
ROZResultCode ROZLoginDomain(ROZUserSession* session, const char* tenant, void* reserved, const char* clientId, const char* domain);
// Device sign-ins put a const ROZUserDevice before the tenant, then repeat the same split by user
// and domain as the plain sign-ins above.
ROZResultCode ROZLoginDevice(ROZUserSession* session, const ROZUserDevice* device, const char* tenant, void* reserved, const char* clientId);
ROZResultCode ROZLoginDeviceUser(ROZUserSession* session, const ROZUserDevice* device, const char* tenant, void* reserved, const char* clientId, const char* user);
ROZResultCode ROZLoginDeviceDomain(ROZUserSession* session, const ROZUserDevice* device, const char* tenant, void* reserved, const char* clientId, const char* domain);
// These sign in from an access token the caller already holds rather than from a tenant. The
// Device form also passes the device.
ROZResultCode ROZLoginOAuth2AccessTokenDevice(ROZUserSession* session, const HLVOAuth2AccessToken* token, const ROZUserDevice* device, const char* clientId);
ROZResultCode ROZLoginOAuth2AccessToken(ROZUserSession* session, const HLVOAuth2AccessToken* token, const char* clientId);
// These fill a caller's HLVOAuth2AccessToken from a tenant and client credentials. The URI form
// also takes the redirectUri that the shorter authorization-code form leaves out.
ROZResultCode ROZGetOAuth2AccessTokenByAuthorizationCodeURI(HLVOAuth2AccessToken* token, const char* tenant, const char* code, const char* clientId, const char* clientSecret, const char* redirectUri);
ROZResultCode ROZGetOAuth2AccessTokenByAuthorizationCode(HLVOAuth2AccessToken* token, const char* tenant, const char* code, const char* clientId, const char* clientSecret);
ROZResultCode ROZGetOAuth2AccessTokenByClientCredentials(HLVOAuth2AccessToken* token, const char* tenant, const char* clientId, const char* clientSecret, const char* scope);
// Unlike the token calls above, refresh takes no tenant argument, only the token and the client
// credentials.
ROZResultCode ROZRefreshOAuth2AccessToken(HLVOAuth2AccessToken* token, const char* clientId, const char* clientSecret);
// These read the token without changing it and return an int32_t rather than a ROZResultCode.
int32_t HLVOAuth2AccessTokenExpiresIn(const HLVOAuth2AccessToken* token);
int32_t HLVOAuth2RefreshTokenExpiresIn(const HLVOAuth2AccessToken* token);
ROZResultCode ROZGetOAuth2Config(const HLVOAuth2AccessToken* token, char** config);
ROZResultCode ROZModifyOAuth2Config(const HLVOAuth2AccessToken* token, const char* config);
ROZResultCode ROZVerifyOAuth2LightweightToken(const HLVOAuth2AccessToken* token, const char* lightweightToken);
ROZResultCode ROZGetSamlByOAuth2AccessToken(const HLVOAuth2AccessToken* token, const char* applicationId, char** saml);
ROZResultCode ROZActivateOAuth2Client(const char* activationCode, HLVOAuth2ClientActivationDetails* details);
// These calls take a tenant but no session or token.
ROZResultCode ROZGetCert(const char* tenant, char** pem);
ROZResultCode ROZGetServiceInfo(const char* tenant, ROZServiceInfo* info);
ROZResultCode ROZRegisterDevice(ROZUserSession* session, const ROZUserDevice* device);
ROZResultCode ROZGetDeviceStatus(ROZUserSession* session, int32_t* status);
// Both serializers return their text directly instead of writing an out parameter.
// ROZDeserializeUserSession takes a JSON text and fills a session.
char* ROZSerializeDevice(const ROZUserDevice* device);
char* ROZSerializeUserSession(const ROZUserSession* session);
ROZResultCode ROZDeserializeUserSession(const char* json, ROZUserSession* session);
ROZResultCode ROZValidateSessionAPISignatures(ROZUserSession* session, ROZBool flag);
// These list calls take a maskStatus flag, an array of `count` type codes and an etag, and fill a
// typed ArrayContainer.
ROZResultCode ROZGetLauncherResources(ROZUserSession* session, ROZBool maskStatus, const int32_t* types, int32_t count, const char* etag, ROZResourceDetailsArrayContainer* resources);
ROZResultCode ROZGetEntitlementsByType(ROZUserSession* session, ROZBool maskStatus, const int32_t* types, int32_t count, const char* etag, ROZEntitlementByTypeArrayContainer* entitlements);
ROZResultCode ROZGetModuleAvailByType(ROZUserSession* session, ROZBool maskStatus, const int32_t* types, int32_t count, const char* etag, ROZModuleAvailByTypeArrayContainer* availabilities);
ROZResultCode ROZGetUserInfo(ROZUserSession* session, ROZBool maskStatus, ROZUserInfo* info);
ROZResultCode ROZGenerateOneTimeAccessToken(ROZUserSession* session, const char* resourceId, char** token);
// Unlike the list calls above, this one filters by a single ROZApplicationType and a single
// ROZApplicationStateArg, each passed by const pointer.
ROZResultCode ROZGetApplications(ROZUserSession* session, const ROZApplicationType* type, const ROZApplicationStateArg* state, const char* etag, ROZApplicationArrayContainer* applications);
ROZResultCode ROZChangeApplicationActivationState(ROZUserSession* session, const char* applicationId, ROZApplicationStateArg state);
ROZResultCode ROZGetApplicationSAML(ROZUserSession* session, const char* applicationId, char** saml);
ROZResultCode ROZModifyVurAzareConfig(ROZUserSession* session, const ROZVurAzareResourceDetails* config, const char* uuid);
ROZResultCode ROZLogEvent(ROZUserSession* session, const char* applicationId, ROZEventType eventType, int64_t time);
ROZResultCode ROZLogout(ROZUserSession* session);

// The Accept line of the sign-in pages.
const char* loginAcceptHeader(const char* url, uint32_t kind);

}
