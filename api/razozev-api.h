/* razozev-api: the C interface of the Dovuzor server's REST client library.
 *
 * Every call runs on its caller's thread. Who owns which record, text and
 * list is said once, at the top of razozev-api-records.h. */
#pragma once

#include "api/razozev-api-records.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef RAZOZEV_API_BUILD
/* Defining RAZOZEV_API_BUILD while the library itself is compiled exports every ROZ_API function;
   other code leaves it undefined and imports them. __declspec is the Microsoft compiler's form. */
#define ROZ_API __declspec(dllexport)
#else
#define ROZ_API __declspec(dllimport)
#endif

/* Library frame and settings. The load of the library counts as one
 * initialisation; HLVAPIInitialize and HLVAPICleanup move the count and
 * return its new value. Settings are read by each request as it begins. */
ROZ_API int32_t HLVAPIInitialize(void);
ROZ_API int32_t HLVAPICleanup(void);
ROZ_API int32_t ROZSetTimeout(int32_t connectTimeout, int32_t totalTimeout);
ROZ_API int32_t ROZSetVerbose(int32_t level);
ROZ_API int32_t ROZSetLogCB(ROZLogCallback callback);
/* userData is handed back to the callback unchanged, so it must stay valid for as long as the
   callback can be called. */
ROZ_API void ROZSetSSLErrorCB(HLVSSLErrorCallback callback, void* userData);
/* Keeps a copy of `proxy` for later requests and returns that copy, which
 * the library owns until it unloads; NULL, or a proxy without host, means
 * no proxy at all (the environment's included) and returns NULL. */
ROZ_API ROZProxyInfo* ROZSetProxyInfo(const ROZProxyInfo* proxy);
ROZ_API void ROZValidateAPISignatures(ROZBool flag);
ROZ_API int32_t ROZSetDefaultURL(const char* url);
/* -1 when the file cannot be opened; the previous file is dropped either way. */
ROZ_API int32_t ROZSetCACertFile(const char* path);
/* Settings of one caller's sessions, in place of the process-wide URL, proxy
 * and certificate callback above (each counts once set; the proxy and URL
 * calls read as ROZSetProxyInfo and ROZSetDefaultURL do). A session keeps the
 * settings that were its thread's current ones (ROZUseSessionSettings) when
 * it was made or signed in; calls without a session use the thread's current
 * ones. So two callers in one process never see each other's server. A
 * session holds its settings alive after _free; the certificate callback's
 * user data must outlive the sessions. */
ROZ_API ROZSessionSettings* ROZSessionSettings_new(void);
ROZ_API void ROZSessionSettings_free(ROZSessionSettings* settings);
ROZ_API int32_t ROZSessionSettings_setDefaultURL(ROZSessionSettings* settings, const char* url);
ROZ_API int32_t ROZSessionSettings_setProxyInfo(ROZSessionSettings* settings, const ROZProxyInfo* proxy);
ROZ_API int32_t ROZSessionSettings_setSSLErrorCB(ROZSessionSettings* settings, HLVSSLErrorCallback callback,
    void* userData);
/* Makes `settings` (NULL: none) the calling thread's current ones and returns
 * the previous, for the caller to put back. */
ROZ_API ROZSessionSettings* ROZUseSessionSettings(ROZSessionSettings* settings);
ROZ_API const char* ROZGetAPIVersion(void);
/* Frees library-heap memory handed to the caller, such as the token of
   ROZGenerateOneTimeAccessToken, the text of ROZGetApplicationSAML, and the texts of
   ROZSerializeUserSession and ROZGetLastErrorMsg. */
ROZ_API void ROZFree(void* p);
/* Use this for any text stored by hand into a record field, because that record's _clear frees the
   field with the library's allocator. */
ROZ_API char* ROZCopyString(const char* text);
/* A new copy, freed with ROZFree, of the session's last error text (the
 * server's answer body for an HTTP status, the transfer library's text for a
 * transfer failure); "" when there is none. Waits for the session's lock. */
ROZ_API char* ROZGetLastErrorMsg(ROZUserSession* session);
/* ROZLogEvent stamps an event with this value when its time argument is 0. */
ROZ_API int64_t ROZGetMilliTime(void);

/* Record functions. */
ROZ_API void ROZUserSession_init(ROZUserSession* session);
/* ROZLogout also calls this after its request, whatever the result, so a logged-out session is
   already cleared and must not be cleared by hand with stale assumptions about its fields. */
ROZ_API void ROZUserSession_clear(ROZUserSession* session);
ROZ_API void HLVOAuth2AccessToken_init(HLVOAuth2AccessToken* token);
ROZ_API void HLVOAuth2AccessToken_clear(HLVOAuth2AccessToken* token);
ROZ_API void HLVOAuth2ClientActivationDetails_init(HLVOAuth2ClientActivationDetails* details);
ROZ_API void HLVOAuth2ClientActivationDetails_clear(HLVOAuth2ClientActivationDetails* details);
ROZ_API void ROZConnectorActivationToken_init(ROZConnectorActivationToken* token);
ROZ_API void ROZConnectorActivationToken_clear(ROZConnectorActivationToken* token);
ROZ_API void ROZUserInfo_init(ROZUserInfo* info);
ROZ_API void ROZUserInfo_clear(ROZUserInfo* info);
ROZ_API void ROZUserInfoRESTResponse_init(ROZUserInfoRESTResponse* info);
ROZ_API void ROZUserInfoRESTResponse_clear(ROZUserInfoRESTResponse* info);
ROZ_API void ROZUserDevice_init(ROZUserDevice* device);
ROZ_API void ROZUserDevice_clear(ROZUserDevice* device);
ROZ_API void ROZDeviceAttribute_init(ROZDeviceAttribute* attribute);
ROZ_API void ROZDeviceAttribute_clear(ROZDeviceAttribute* attribute);
ROZ_API ROZDeviceAttribute* copyROZDeviceAttribute(const ROZDeviceAttribute* attribute);
ROZ_API ROZDeviceAttribute** ROZDeviceAttributePtrArray_append(ROZDeviceAttribute** array, const ROZDeviceAttribute* attribute);
ROZ_API void ROZDeviceAttributePtrArray_free(ROZDeviceAttribute** array);
ROZ_API void ROZServiceInfo_init(ROZServiceInfo* info);
ROZ_API void ROZServiceInfo_clear(ROZServiceInfo* info);
ROZ_API void ROZProxyInfo_init(ROZProxyInfo* proxy);
ROZ_API void ROZProxyInfo_clear(ROZProxyInfo* proxy);
ROZ_API ROZProxyInfo* ROZProxyInfoPtr_copy(const ROZProxyInfo* proxy);
ROZ_API void HLVSSLErrorInfo_init(HLVSSLErrorInfo* info);
ROZ_API void HLVSSLErrorInfo_clear(HLVSSLErrorInfo* info);
ROZ_API void HLVX509CertStore_init(HLVX509CertStore* store);
ROZ_API void HLVX509CertStore_clear(HLVX509CertStore* store);
ROZ_API void HLVX509CertStore_prepare(HLVX509CertStore* store);
ROZ_API void ROZByteArray_init(ROZByteArray* bytes);
/* ROZGetApplicationSAML decodes into a zeroed ROZByteArray and calls this once the bytes have been
   copied into the returned text. */
ROZ_API void ROZByteArray_clear(ROZByteArray* bytes);
/* count is 32-bit while the array's length is 64-bit, so one call appends at most 4294967295
   bytes; larger blocks take several calls. */
ROZ_API void ROZByteArray_append(ROZByteArray* byteArray, const uint8_t* bytes, uint32_t count);
/* A list of texts starts from NULL. The returned pointer replaces the one passed in, and the list
   stays NULL-terminated after each append. */
ROZ_API char** ROZStringPtrArray_append(char** array, const char* text);

ROZ_API void ROZResourceDetails_init(ROZResourceDetails* resource);
ROZ_API void ROZResourceDetails_clear(ROZResourceDetails* resource);
ROZ_API ROZResourceDetails* copyROZResourceDetails(const ROZResourceDetails* resource);
ROZ_API ROZResourceDetails** ROZResourceDetailsPtrArray_append(ROZResourceDetails** array, const ROZResourceDetails* resource);
/* ROZGetLauncherResources calls this on the container's old items before storing a new list, so a
   container's items must be a library-built list or NULL. */
ROZ_API void ROZResourceDetailsPtrArray_free(ROZResourceDetails** array);
ROZ_API void ROZResourceDetailsArrayContainer_init(ROZResourceDetailsArrayContainer* container);
ROZ_API void ROZResourceDetailsArrayContainer_clear(ROZResourceDetailsArrayContainer* container);
ROZ_API void ROZVarideResourceDetailsPackage_init(ROZVarideResourceDetailsPackage* package);
ROZ_API void ROZVarideResourceDetailsPackage_clear(ROZVarideResourceDetailsPackage* package);
ROZ_API void ROZVarideResourceDetails_init(ROZVarideResourceDetails* file);
ROZ_API void ROZVarideResourceDetails_clear(ROZVarideResourceDetails* file);
ROZ_API ROZVarideResourceDetails* copyROZVarideResourceDetails(const ROZVarideResourceDetails* file);
ROZ_API ROZVarideResourceDetails** ROZVarideResourceDetailsPtrArray_append(ROZVarideResourceDetails** array, const ROZVarideResourceDetails* file);
ROZ_API void ROZVarideResourceDetailsPtrArray_free(ROZVarideResourceDetails** array);
ROZ_API void ROZRuderoPoolResourceDetails_init(ROZRuderoPoolResourceDetails* pool);
ROZ_API void ROZRuderoPoolResourceDetails_clear(ROZRuderoPoolResourceDetails* pool);
ROZ_API void ROZVurAzareResourceDetails_init(ROZVurAzareResourceDetails* host);
ROZ_API void ROZVurAzareResourceDetails_clear(ROZVurAzareResourceDetails* host);
ROZ_API void ROZInstalledVurAzareItem_init(ROZInstalledVurAzareItem* item);
ROZ_API void ROZInstalledVurAzareItem_clear(ROZInstalledVurAzareItem* item);
ROZ_API ROZInstalledVurAzareItem* copyROZInstalledVurAzareItem(const ROZInstalledVurAzareItem* item);
ROZ_API ROZInstalledVurAzareItem** ROZInstalledVurAzareItemPtrArray_append(ROZInstalledVurAzareItem** array, const ROZInstalledVurAzareItem* item);
ROZ_API void ROZInstalledVurAzareItemPtrArray_free(ROZInstalledVurAzareItem** array);
ROZ_API void ROZAppVEntryPoint_init(ROZAppVEntryPoint* entryPoint);
ROZ_API void ROZAppVEntryPoint_clear(ROZAppVEntryPoint* entryPoint);
ROZ_API void ROZXenAppResourceDetails_init(ROZXenAppResourceDetails* details);
ROZ_API void ROZXenAppResourceDetails_clear(ROZXenAppResourceDetails* details);
ROZ_API void ROZResourceDetailsPref_init(ROZResourceDetailsPref* pref);
ROZ_API void ROZResourceDetailsPref_clear(ROZResourceDetailsPref* pref);
ROZ_API void ROZApplication_init(ROZApplication* application);
ROZ_API void ROZApplication_clear(ROZApplication* application);
ROZ_API ROZApplication* copyROZApplication(const ROZApplication* application);
ROZ_API ROZApplication** ROZApplicationPtrArray_append(ROZApplication** array, const ROZApplication* application);
/* ROZGetApplications frees the container's previous items with this before it reads the new list. */
ROZ_API void ROZApplicationPtrArray_free(ROZApplication** array);
ROZ_API void ROZApplicationArrayContainer_init(ROZApplicationArrayContainer* container);
ROZ_API void ROZApplicationArrayContainer_clear(ROZApplicationArrayContainer* container);
ROZ_API void ROZVarideApplicationPackage_init(ROZVarideApplicationPackage* package);
ROZ_API void ROZVarideApplicationPackage_clear(ROZVarideApplicationPackage* package);
ROZ_API void ROZVarideApplication_init(ROZVarideApplication* file);
ROZ_API void ROZVarideApplication_clear(ROZVarideApplication* file);
ROZ_API ROZVarideApplication* copyROZVarideApplication(const ROZVarideApplication* file);
ROZ_API ROZVarideApplication** ROZVarideApplicationPtrArray_append(ROZVarideApplication** array, const ROZVarideApplication* file);
ROZ_API void ROZVarideApplicationPtrArray_free(ROZVarideApplication** array);
ROZ_API void ROZResourceDetailsEntitlement_init(ROZResourceDetailsEntitlement* entitlement);
ROZ_API void ROZResourceDetailsEntitlement_clear(ROZResourceDetailsEntitlement* entitlement);
ROZ_API void ROZEntitlementByType_init(ROZEntitlementByType* entitlement);
ROZ_API void ROZEntitlementByType_clear(ROZEntitlementByType* entitlement);
ROZ_API ROZEntitlementByType* copyROZEntitlementByType(const ROZEntitlementByType* entitlement);
ROZ_API ROZEntitlementByType** ROZEntitlementByTypePtrArray_append(ROZEntitlementByType** array, const ROZEntitlementByType* entitlement);
/* The entitlement and module-availability calls free a container's old items with these two
   functions before storing the list read from the answer. */
ROZ_API void ROZEntitlementByTypePtrArray_free(ROZEntitlementByType** array);
ROZ_API void ROZEntitlementByTypeArrayContainer_init(ROZEntitlementByTypeArrayContainer* container);
ROZ_API void ROZEntitlementByTypeArrayContainer_clear(ROZEntitlementByTypeArrayContainer* container);
ROZ_API void ROZModuleAvailByType_init(ROZModuleAvailByType* availability);
ROZ_API void ROZModuleAvailByType_clear(ROZModuleAvailByType* availability);
ROZ_API ROZModuleAvailByType* copyROZModuleAvailByType(const ROZModuleAvailByType* availability);
ROZ_API ROZModuleAvailByType** ROZModuleAvailByTypePtrArray_append(ROZModuleAvailByType** array, const ROZModuleAvailByType* availability);
ROZ_API void ROZModuleAvailByTypePtrArray_free(ROZModuleAvailByType** array);
ROZ_API void ROZModuleAvailByTypeArrayContainer_init(ROZModuleAvailByTypeArrayContainer* container);
ROZ_API void ROZModuleAvailByTypeArrayContainer_clear(ROZModuleAvailByTypeArrayContainer* container);
ROZ_API void ROZUserDeviceStatus_init(ROZUserDeviceStatus* status);
ROZ_API void ROZUserDeviceStatus_clear(ROZUserDeviceStatus* status);
ROZ_API void HLVRESTResponse_init(HLVRESTResponse* response);
/* The user calls that move a payload list into a container set the payload pointer to NULL before
   calling this, so the moved list is not freed with the response. */
ROZ_API void HLVRESTResponse_clear(HLVRESTResponse* response);
ROZ_API void ROZUserResourcesRESTResponse_init(ROZUserResourcesRESTResponse* response);
ROZ_API void ROZUserResourcesRESTResponse_clear(ROZUserResourcesRESTResponse* response);
ROZ_API void ROZUserEntitlementRESTResponse_init(ROZUserEntitlementRESTResponse* response);
ROZ_API void ROZUserEntitlementRESTResponse_clear(ROZUserEntitlementRESTResponse* response);
ROZ_API void ROZUserModuleAvailRESTResponse_init(ROZUserModuleAvailRESTResponse* response);
ROZ_API void ROZUserModuleAvailRESTResponse_clear(ROZUserModuleAvailRESTResponse* response);
ROZ_API void ROZUserDeviceStatusRESTResponse_init(ROZUserDeviceStatusRESTResponse* response);
ROZ_API void ROZUserDeviceStatusRESTResponse_clear(ROZUserDeviceStatusRESTResponse* response);

/* Certificates. The store functions hold the store's lock while they work. */
ROZ_API int32_t ROZAddToCertStore(HLVX509CertStore* store, const uint8_t* bytes, int32_t length);
/* context is an OpenSSL SSL_CTX, declared here only by its struct tag, so this header needs no
   OpenSSL include. */
ROZ_API int32_t ROZAddStoreToCTX(struct ssl_ctx_st* context, HLVX509CertStore* store);
ROZ_API int32_t ROZGetOSCertStore(HLVX509CertStore* store);

/* Sign-in, OAuth2, session and device calls. Every request call blocks its
 * caller's thread and returns 0, an HTTP status above 0 (304: not modified),
 * or a negative ROZ_RESULT_ value (-(200 + n) for transfer error n). Calls on
 * one session run one after another; a sign-in resets the session, so no
 * other thread may use the session while it runs. The pointer after the
 * tenant of the ROZLogin family is accepted and ignored. */
ROZ_API ROZResultCode ROZLoginUserDomain(ROZUserSession* session, const char* tenant, void* reserved, const char* clientId, const char* user, const char* domain);
ROZ_API ROZResultCode ROZLogin(ROZUserSession* session, const char* tenant, void* reserved, const char* clientId);
ROZ_API ROZResultCode ROZLoginUser(ROZUserSession* session, const char* tenant, void* reserved, const char* clientId, const char* user);
ROZ_API ROZResultCode ROZLoginDomain(ROZUserSession* session, const char* tenant, void* reserved, const char* clientId, const char* domain);
ROZ_API ROZResultCode ROZLoginDevice(ROZUserSession* session, const ROZUserDevice* device, const char* tenant, void* reserved, const char* clientId);
ROZ_API ROZResultCode ROZLoginDeviceUser(ROZUserSession* session, const ROZUserDevice* device, const char* tenant, void* reserved, const char* clientId, const char* user);
ROZ_API ROZResultCode ROZLoginDeviceDomain(ROZUserSession* session, const ROZUserDevice* device, const char* tenant, void* reserved, const char* clientId, const char* domain);
ROZ_API ROZResultCode ROZLoginOAuth2AccessTokenDevice(ROZUserSession* session, const HLVOAuth2AccessToken* token, const ROZUserDevice* device, const char* clientId);
ROZ_API ROZResultCode ROZLoginOAuth2AccessToken(ROZUserSession* session, const HLVOAuth2AccessToken* token, const char* clientId);
ROZ_API ROZResultCode ROZGetOAuth2AccessTokenByAuthorizationCodeURI(HLVOAuth2AccessToken* token, const char* tenant, const char* code, const char* clientId, const char* clientSecret, const char* redirectUri);
ROZ_API ROZResultCode ROZGetOAuth2AccessTokenByAuthorizationCode(HLVOAuth2AccessToken* token, const char* tenant, const char* code, const char* clientId, const char* clientSecret);
ROZ_API ROZResultCode ROZGetOAuth2AccessTokenByClientCredentials(HLVOAuth2AccessToken* token, const char* tenant, const char* clientId, const char* clientSecret, const char* scope);
ROZ_API ROZResultCode ROZRefreshOAuth2AccessToken(HLVOAuth2AccessToken* token, const char* clientId, const char* clientSecret);
ROZ_API int32_t HLVOAuth2AccessTokenExpiresIn(const HLVOAuth2AccessToken* token);
ROZ_API int32_t HLVOAuth2RefreshTokenExpiresIn(const HLVOAuth2AccessToken* token);
/* *config is a text returned through an out-parameter; free it with ROZFree. */
ROZ_API ROZResultCode ROZGetOAuth2Config(const HLVOAuth2AccessToken* token, char** config);
ROZ_API ROZResultCode ROZModifyOAuth2Config(const HLVOAuth2AccessToken* token, const char* config);
ROZ_API ROZResultCode ROZVerifyOAuth2LightweightToken(const HLVOAuth2AccessToken* token, const char* lightweightToken);
ROZ_API ROZResultCode ROZGetSamlByOAuth2AccessToken(const HLVOAuth2AccessToken* token, const char* applicationId, char** saml);
ROZ_API ROZResultCode ROZActivateOAuth2Client(const char* activationCode, HLVOAuth2ClientActivationDetails* details);
/* *pem is a text returned through an out-parameter; free it with ROZFree. */
ROZ_API ROZResultCode ROZGetCert(const char* tenant, char** pem);
ROZ_API ROZResultCode ROZGetServiceInfo(const char* tenant, ROZServiceInfo* info);
ROZ_API ROZResultCode ROZRegisterDevice(ROZUserSession* session, const ROZUserDevice* device);
ROZ_API ROZResultCode ROZGetDeviceStatus(ROZUserSession* session, int32_t* status);
ROZ_API char* ROZSerializeDevice(const ROZUserDevice* device);
/* The returned text belongs to the caller, who frees it with ROZFree. */
ROZ_API char* ROZSerializeUserSession(const ROZUserSession* session);
/* As with every call that fills a record, the session's old contents are released first, so a used
   session may be passed. */
ROZ_API ROZResultCode ROZDeserializeUserSession(const char* json, ROZUserSession* session);
ROZ_API ROZResultCode ROZValidateSessionAPISignatures(ROZUserSession* session, ROZBool flag);

/* User calls. */
ROZ_API ROZResultCode ROZGetLauncherResources(ROZUserSession* session, ROZBool maskStatus, const int32_t* types, int32_t count, const char* etag, ROZResourceDetailsArrayContainer* resources);
/* Unlike the launcher call, types may be NULL or empty, and unknown numbers are tolerated; with
   none known, no types field is sent. Items become NULL when the answer is not an entitlement
   envelope. */
ROZ_API ROZResultCode ROZGetEntitlementsByType(ROZUserSession* session, ROZBool maskStatus, const int32_t* types, int32_t count, const char* etag, ROZEntitlementByTypeArrayContainer* entitlements);
/* Same argument rules as ROZGetEntitlementsByType, reading the module-availability envelope
   instead. */
ROZ_API ROZResultCode ROZGetModuleAvailByType(ROZUserSession* session, ROZBool maskStatus, const int32_t* types, int32_t count, const char* etag, ROZModuleAvailByTypeArrayContainer* availabilities);
/* Sends no entity tag. Each text present in the answer replaces the matching field of info, an
   absent one keeps its old value, and privilege is always overwritten. */
ROZ_API ROZResultCode ROZGetUserInfo(ROZUserSession* session, ROZBool maskStatus, ROZUserInfo* info);
/* On 0, *token is the whole answer body, freed with ROZFree; on any other result it is not
   written. */
ROZ_API ROZResultCode ROZGenerateOneTimeAccessToken(ROZUserSession* session, const char* resourceId, char** token);
/* type and state are optional filters: NULL leaves one out, and a value without a known name makes
   the call invalid. On 0, items are read as plain JSON rather than from an envelope. */
ROZ_API ROZResultCode ROZGetApplications(ROZUserSession* session, const ROZApplicationType* type, const ROZApplicationStateArg* state, const char* etag, ROZApplicationArrayContainer* applications);
/* state uses the ROZ_APPSTATE_ numbers, where 0 means activated, unlike ROZActivationState. It
   goes as the state query field of a PUT to the application's own path segment. */
ROZ_API ROZResultCode ROZChangeApplicationActivationState(ROZUserSession* session, const char* applicationId, ROZApplicationStateArg state);
/* *saml is NULL after any failure past the argument check. On 0 it holds the base64-decoded answer
   as a text freed with ROZFree. */
ROZ_API ROZResultCode ROZGetApplicationSAML(ROZUserSession* session, const char* applicationId, char** saml);
/* config is sent as a JSON body with a PUT, and uuid as a query field; -1 means the JSON could not
   be printed and nothing was sent. */
ROZ_API ROZResultCode ROZModifyVurAzareConfig(ROZUserSession* session, const ROZVurAzareResourceDetails* config, const char* uuid);
/* A time of 0 stands for the value of ROZGetMilliTime at the call. Bad arguments, including an
   event type without a name, give -1 and no trace line. */
ROZ_API ROZResultCode ROZLogEvent(ROZUserSession* session, const char* applicationId, ROZEventType eventType, int64_t time);
/* Ends the session on the server and clears it whatever the answer. */
ROZ_API ROZResultCode ROZLogout(ROZUserSession* session);

/* Administration records. */
ROZ_API void ROZEntitlement_init(ROZEntitlement* entitlement);
ROZ_API void ROZEntitlement_clear(ROZEntitlement* entitlement);
ROZ_API ROZEntitlement* copyROZEntitlement(const ROZEntitlement* entitlement);
ROZ_API ROZEntitlement** ROZEntitlementPtrArray_append(ROZEntitlement** array, const ROZEntitlement* entitlement);
ROZ_API void ROZEntitlementPtrArray_free(ROZEntitlement** array);
ROZ_API void ROZEntitlementContainer_init(ROZEntitlementContainer* container);
ROZ_API void ROZEntitlementContainer_clear(ROZEntitlementContainer* container);
ROZ_API void ROZIdentityProvider_init(ROZIdentityProvider* provider);
ROZ_API void ROZIdentityProvider_clear(ROZIdentityProvider* provider);
ROZ_API ROZIdentityProvider* copyROZIdentityProvider(const ROZIdentityProvider* provider);
ROZ_API ROZIdentityProvider** ROZIdentityProviderPtrArray_append(ROZIdentityProvider** array, const ROZIdentityProvider* provider);
ROZ_API void ROZIdentityProviderPtrArray_free(ROZIdentityProvider** array);
ROZ_API void ROZIdentityProviderArrayContainer_init(ROZIdentityProviderArrayContainer* container);
ROZ_API void ROZIdentityProviderArrayContainer_clear(ROZIdentityProviderArrayContainer* container);
ROZ_API void ROZAttributeMapping_init(ROZAttributeMapping* mapping);
ROZ_API void ROZAttributeMapping_clear(ROZAttributeMapping* mapping);
ROZ_API ROZAttributeMapping* copyROZAttributeMapping(const ROZAttributeMapping* mapping);
ROZ_API ROZAttributeMapping** ROZAttributeMappingPtrArray_append(ROZAttributeMapping** array, const ROZAttributeMapping* mapping);
ROZ_API void ROZAttributeMappingPtrArray_free(ROZAttributeMapping** array);
ROZ_API void ROZFederationMap_init(ROZFederationMap* map);
ROZ_API void ROZFederationMap_clear(ROZFederationMap* map);
ROZ_API ROZFederationMap* copyROZFederationMap(const ROZFederationMap* map);
ROZ_API ROZFederationMap** ROZFederationMapPtrArray_append(ROZFederationMap** array, const ROZFederationMap* map);
ROZ_API void ROZFederationMapPtrArray_free(ROZFederationMap** array);
ROZ_API void ROZFederationMapArrayContainer_init(ROZFederationMapArrayContainer* container);
ROZ_API void ROZFederationMapArrayContainer_clear(ROZFederationMapArrayContainer* container);
ROZ_API void ROZSyncUser_init(ROZSyncUser* user);
ROZ_API void ROZSyncUser_clear(ROZSyncUser* user);
/* No append or copy function is declared for ROZSyncUser or ROZSyncGroup, so the lists these free
   are ones the library built. */
ROZ_API void ROZSyncUserPtrArray_free(ROZSyncUser** array);
ROZ_API void ROZSyncUserArrayContainer_init(ROZSyncUserArrayContainer* container);
ROZ_API void ROZSyncUserArrayContainer_clear(ROZSyncUserArrayContainer* container);
ROZ_API void ROZSyncGroup_init(ROZSyncGroup* group);
ROZ_API void ROZSyncGroup_clear(ROZSyncGroup* group);
ROZ_API void ROZSyncGroupPtrArray_free(ROZSyncGroup** array);
ROZ_API void ROZSyncGroupArrayContainer_init(ROZSyncGroupArrayContainer* container);
ROZ_API void ROZSyncGroupArrayContainer_clear(ROZSyncGroupArrayContainer* container);
ROZ_API void ROZSyncAttribute_init(ROZSyncAttribute* attribute);
ROZ_API void ROZSyncAttribute_clear(ROZSyncAttribute* attribute);
ROZ_API ROZSyncAttribute* copyROZSyncAttribute(const ROZSyncAttribute* attribute);
ROZ_API ROZSyncAttribute** ROZSyncAttributePtrArray_append(ROZSyncAttribute** array, const ROZSyncAttribute* attribute);
ROZ_API void ROZSyncAttributePtrArray_free(ROZSyncAttribute** array);
ROZ_API void ROZSyncAttributeDescription_init(ROZSyncAttributeDescription* description);
ROZ_API void ROZSyncAttributeDescription_clear(ROZSyncAttributeDescription* description);
ROZ_API ROZSyncAttributeDescription* copyROZSyncAttributeDescription(const ROZSyncAttributeDescription* description);
ROZ_API ROZSyncAttributeDescription** ROZSyncAttributeDescriptionPtrArray_append(ROZSyncAttributeDescription** array, const ROZSyncAttributeDescription* description);
ROZ_API void ROZSyncAttributeDescriptionPtrArray_free(ROZSyncAttributeDescription** array);
ROZ_API void ROZSyncAttributeDescriptionArrayContainer_init(ROZSyncAttributeDescriptionArrayContainer* container);
ROZ_API void ROZSyncAttributeDescriptionArrayContainer_clear(ROZSyncAttributeDescriptionArrayContainer* container);
ROZ_API void ROZOrganization_init(ROZOrganization* organization);
ROZ_API void ROZOrganization_clear(ROZOrganization* organization);
ROZ_API void ROZOrganizationOAuth2_init(ROZOrganizationOAuth2* organization);
ROZ_API void ROZOrganizationOAuth2_clear(ROZOrganizationOAuth2* organization);
ROZ_API void ROZDirectoryConfig_init(ROZDirectoryConfig* config);
ROZ_API void ROZDirectoryConfig_clear(ROZDirectoryConfig* config);
ROZ_API void ROZActivationInfo_init(ROZActivationInfo* info);
ROZ_API void ROZActivationInfo_clear(ROZActivationInfo* info);
ROZ_API void ROZConnectorDiagnosticInfo_init(ROZConnectorDiagnosticInfo* info);
ROZ_API void ROZConnectorDiagnosticInfo_clear(ROZConnectorDiagnosticInfo* info);
ROZ_API void ROZApplicationLicense_init(ROZApplicationLicense* license);
ROZ_API void ROZApplicationLicense_clear(ROZApplicationLicense* license);

/* Administration calls, on a signed-in session whose user has the rights
 * the server asks for. Reads send `etag` as If-None-Match and leave the
 * record as it was on 304; on success a record's version (a list's etag)
 * becomes the answer's entity tag, or stays the tag sent when the answer
 * has none. Updates send the record's version as If-None-Match. Ids are
 * sent as single escaped path segments. An add that returns a Location
 * reads the new record from it into `created` (when given). Texts returned
 * through an out-parameter are freed with ROZFree. ROZActivateConnector
 * needs no session; it posts `body` as it stands. */
ROZ_API ROZResultCode ROZGetApplicationsForOrg(ROZUserSession* session, const ROZApplicationType* type, const ROZApplicationStateArg* state, int32_t start, int32_t size, const char* etag, ROZApplicationArrayContainer* applications);
ROZ_API ROZResultCode ROZGetApplicationsForUser(ROZUserSession* session, const char* userId, const ROZApplicationType* type, const ROZApplicationStateArg* state, const char* etag, ROZApplicationArrayContainer* applications);
ROZ_API ROZResultCode ROZGetApplication(ROZUserSession* session, const char* applicationId, const char* etag, ROZApplication* application);
ROZ_API ROZResultCode ROZGetApplicationIdWithAppType(ROZUserSession* session, const char* name, char** applicationId, const char* appType);
ROZ_API ROZResultCode ROZGetApplicationId(ROZUserSession* session, const char* name, char** applicationId);
ROZ_API ROZResultCode ROZAddApplication(ROZUserSession* session, const ROZApplication* application, ROZApplication* created);
ROZ_API ROZResultCode ROZUpdateApplication(ROZUserSession* session, const ROZApplication* application);
ROZ_API ROZResultCode ROZAddApplicationToOrg(ROZUserSession* session, const char* applicationId);
ROZ_API ROZResultCode ROZDeleteApplicationFromOrg(ROZUserSession* session, const char* applicationId, ROZBool override);
ROZ_API ROZResultCode ROZGetEntitlements(ROZUserSession* session, const char* applicationId, const char* etag, ROZEntitlementContainer* entitlements);
ROZ_API ROZResultCode ROZModifyEntitlement(ROZUserSession* session, const char* applicationId, const ROZEntitlementContainer* entitlements);
ROZ_API ROZResultCode ROZGetApplicationLicense(ROZUserSession* session, const char* applicationId, const char* etag, ROZApplicationLicense* license);
ROZ_API ROZResultCode ROZAddApplicationLicense(ROZUserSession* session, const char* applicationId, const ROZApplicationLicense* license, ROZApplicationLicense* created);
ROZ_API ROZResultCode ROZModifyApplicationLicense(ROZUserSession* session, const char* applicationId, const ROZApplicationLicense* license);
ROZ_API ROZResultCode ROZDeleteApplicationLicense(ROZUserSession* session, const char* applicationId);
ROZ_API ROZResultCode ROZGetUserId(ROZUserSession* session, const char* userName, char** userId);
ROZ_API ROZResultCode ROZGetGroupId(ROZUserSession* session, const char* groupName, char** groupId);
ROZ_API ROZResultCode ROZGetIdentityProviders(ROZUserSession* session, const char* etag, ROZIdentityProviderArrayContainer* providers);
ROZ_API ROZResultCode ROZGetIdentityProvider(ROZUserSession* session, const char* id, const char* etag, ROZIdentityProvider* provider);
ROZ_API ROZResultCode ROZAddIdentityProvider(ROZUserSession* session, const ROZIdentityProvider* provider, ROZIdentityProvider* created);
ROZ_API ROZResultCode ROZUpdateIdentityProvider(ROZUserSession* session, const ROZIdentityProvider* provider);
ROZ_API ROZResultCode ROZDeleteIdentityProvider(ROZUserSession* session, const char* id);
ROZ_API ROZResultCode ROZGetFederationMapping(ROZUserSession* session, const char* etag, ROZFederationMapArrayContainer* maps);
ROZ_API ROZResultCode ROZGetFederationMap(ROZUserSession* session, const char* id, const char* etag, ROZFederationMap* map);
ROZ_API ROZResultCode ROZAddFederationMap(ROZUserSession* session, const ROZFederationMap* map, ROZFederationMap* created);
ROZ_API ROZResultCode ROZDeleteFederationMap(ROZUserSession* session, const char* id);
ROZ_API ROZResultCode ROZGetSyncUsers(ROZUserSession* session, const char* etag, ROZSyncUserArrayContainer* users);
ROZ_API ROZResultCode ROZAddUser(ROZUserSession* session, const ROZSyncUser* user);
ROZ_API ROZResultCode ROZModifyUser(ROZUserSession* session, const ROZSyncUser* user);
ROZ_API ROZResultCode ROZDeleteUser(ROZUserSession* session, const char* id);
ROZ_API ROZResultCode ROZSetSystemRole(ROZUserSession* session, const char* userId, ROZBool isAdmin);
ROZ_API ROZResultCode ROZGetSyncGroups(ROZUserSession* session, const char* etag, ROZSyncGroupArrayContainer* groups);
ROZ_API ROZResultCode ROZAddGroup(ROZUserSession* session, const ROZSyncGroup* group);
ROZ_API ROZResultCode ROZModifyGroup(ROZUserSession* session, const ROZSyncGroup* group);
ROZ_API ROZResultCode ROZDeleteGroup(ROZUserSession* session, const char* id);
ROZ_API ROZResultCode ROZAddUserToGroup(ROZUserSession* session, const char* groupId, const char* userId);
ROZ_API ROZResultCode ROZDeleteUserFromGroup(ROZUserSession* session, const char* groupId, const char* userId);
ROZ_API ROZResultCode ROZGetSyncAttributes(ROZUserSession* session, const char* etag, ROZSyncAttributeDescriptionArrayContainer* attributes);
ROZ_API ROZResultCode ROZAddAttribute(ROZUserSession* session, const ROZSyncAttributeDescription* attribute, ROZSyncAttributeDescription* created);
ROZ_API ROZResultCode ROZDeleteAttribute(ROZUserSession* session, const char* name);
ROZ_API ROZResultCode ROZGetDirectoryConfig(ROZUserSession* session, const char* etag, ROZDirectoryConfig* config);
ROZ_API ROZResultCode ROZModifyDirectoryConfig(ROZUserSession* session, const ROZDirectoryConfig* config);
ROZ_API ROZResultCode ROZAddOrganization(ROZUserSession* session, const ROZOrganization* organization, ROZOrganization* created);
ROZ_API ROZResultCode HLVOAuth2AddOrganization(ROZUserSession* session, const ROZOrganizationOAuth2* organization, ROZOrganizationOAuth2* created);
ROZ_API ROZResultCode ROZActivateConnector(ROZActivationInfo* info, const char* tenant, const char* body);

#ifdef __cplusplus
}
#endif
