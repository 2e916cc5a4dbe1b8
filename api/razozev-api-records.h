/* razozev-api: the records, enumerations and callback types of the REST
 * client library's C interface (razozev-api.h declares its functions).
 *
 * Every call runs on its caller's thread.
 *
 * Ownership, for every record and text of this interface:
 * - The caller owns each record it passes (on its stack or heap). _init
 *   zeroes it; _clear frees everything it holds and zeroes it again, so a
 *   second _clear frees nothing. A call releases a record's old contents
 *   before it fills it, so a filled record may be passed again.
 * - Texts are NUL-terminated UTF-8 on the library's heap. A text the caller
 *   stores into a record must come from ROZCopyString, because _clear frees
 *   it; a text a call returns is freed with ROZFree.
 * - Lists are NULL-terminated arrays of pointers to records the library
 *   allocated; an empty list is a NULL pointer (a list of texts read from
 *   JSON may hold only the terminating NULL). A list grows only through
 *   its _PtrArray_append, which stores a copy (the caller keeps the record
 *   it gave), and goes as a whole with its _PtrArray_free.
 * - A copy function's result is a new record: release it with its _clear,
 *   then ROZFree.
 * - A session's transport is the library's own: ROZUserSession_clear (or
 *   ROZLogout) releases it. The record ROZSetProxyInfo returns stays the
 *   library's until it unloads. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int16_t ROZBool;
typedef int32_t ROZResultCode;

/* Enumerations: 32-bit signed fields holding these numbers. */
typedef int32_t ROZResourceType;
enum {
    ROZ_RESOURCE_VARIDE = 0,
    ROZ_RESOURCE_SAAS = 1,
    ROZ_RESOURCE_RUDERO = 2,
    ROZ_RESOURCE_VURAZARE = 3,
    ROZ_RESOURCE_DATA = 4,
    ROZ_RESOURCE_MOBILE = 5,
    ROZ_RESOURCE_REFERRED_MOBILE_APP = 6,
    ROZ_RESOURCE_XENAPP = 7,
    ROZ_RESOURCE_APPV = 8
};

typedef int32_t ROZApplicationType;
enum { ROZ_APPLICATION_VARIDE = 0, ROZ_APPLICATION_SAAS = 1, ROZ_APPLICATION_APPV = 2 };

typedef int32_t ROZActivationState;
enum {
    ROZ_ACTIVATION_DELETED = -1,
    ROZ_ACTIVATION_NOT_ACTIVATED = 0,
    ROZ_ACTIVATION_ACTIVATED = 1,
    ROZ_ACTIVATION_AWAITING_ACTIVATION = 2,
    ROZ_ACTIVATION_AWAITING_DEACTIVATION = 3,
    ROZ_ACTIVATION_DENIED_ACTIVATION = 4,
    ROZ_ACTIVATION_DENIED_DEACTIVATION = 5,
    ROZ_ACTIVATION_AWAITING_DELETION = 6
};

/* The state argument of the application calls; 0 and 1 are the other way
 * round from ROZActivationState. */
typedef int32_t ROZApplicationStateArg;
enum { ROZ_APPSTATE_ACTIVATED = 0, ROZ_APPSTATE_NOT_ACTIVATED = 1, ROZ_APPSTATE_DELETED = -1 };

typedef int32_t ROZDeviceStatus;
enum { ROZ_DEVICE_ACTIVE = 0, ROZ_DEVICE_PENDING_DELETE = 1, ROZ_DEVICE_DELETED = 2 };

typedef int32_t ROZUserPrivilege;
enum { ROZ_PRIVILEGE_NONE = 0, ROZ_PRIVILEGE_USER = 1, ROZ_PRIVILEGE_OTHER = 2, ROZ_PRIVILEGE_NOT_DETERMINED = 3 };

typedef int32_t ROZInstalledItemType;
enum { ROZ_ITEM_GROUP = 0, ROZ_ITEM_APP = 1 };

typedef int32_t HLVRESTResponseKind;
enum {
    HLV_RESPONSE_USERINFO = 0,
    HLV_RESPONSE_RESOURCES = 1,
    HLV_RESPONSE_ENTITLEMENT = 2,
    HLV_RESPONSE_MODULEAVAIL = 3,
    HLV_RESPONSE_DEVICESTATUS = 4,
    HLV_RESPONSE_HTTPRESP = 5
};

typedef int32_t ROZEventType;
enum { ROZ_EVENT_APP_LAUNCHED = 0, ROZ_EVENT_APP_CLOSED = 1 };

typedef int32_t ROZProxyType;
enum {
    ROZ_PROXY_HTTP = 0,
    ROZ_PROXY_HTTP_1_0 = 1,
    ROZ_PROXY_SOCKS4 = 2,
    ROZ_PROXY_SOCKS5 = 3,
    ROZ_PROXY_SOCKS4A = 4,
    ROZ_PROXY_SOCKS5_HOSTNAME = 5
};

/* Results of the request calls, besides 0 and HTTP statuses above 0;
 * a transfer failure n gives -(200 + n). */
enum {
    ROZ_RESULT_INVALID = -1,
    ROZ_RESULT_BAD_SIGNATURE = -25,
    ROZ_RESULT_BAD_LANDING = -100,
    ROZ_RESULT_ACCESS_TOKEN_EXPIRED = -102,
    ROZ_RESULT_REFRESH_TOKEN_EXPIRED = -103
};

struct x509_st;
struct ssl_ctx_st;
struct SessionTransport;

typedef struct ROZByteArray {
    uint8_t* data;
    uint64_t length;
} ROZByteArray;

typedef struct ROZUserSession {
    char* id;
    char* sessionToken;
    char* firstName;
    char* lastName;
    ROZBool admin;
    char* orgName;
    char* clientId;
    struct SessionTransport* transport;
} ROZUserSession;

typedef struct HLVOAuth2AccessToken {
    char* access_token;
    char* token_type;
    int32_t expires_in;
    char* scope;
    char* tenant;
    char* refresh_token;
    int32_t refresh_token_expires_in;
    int64_t refreshReceivedAt;
    int64_t accessReceivedAt;
} HLVOAuth2AccessToken;

typedef struct HLVOAuth2ClientActivationDetails {
    char* client_id;
    char* client_secret;
} HLVOAuth2ClientActivationDetails;

typedef struct ROZConnectorActivationToken {
    char* ota;
    char* url;
} ROZConnectorActivationToken;

typedef struct ROZUserInfo {
    char* firstName;
    char* lastName;
    char* email;
    char* imageUrl;
    char* username;
    char* uniqueId;
    ROZUserPrivilege privilege;
} ROZUserInfo;

typedef ROZUserInfo ROZUserInfoRESTResponse;

typedef struct ROZDeviceAttribute {
    char* name;
    char* value;
} ROZDeviceAttribute;

typedef struct ROZUserDevice {
    char* version;
    char* deviceId;
    char* machineName;
    char* osName;
    char* osVersion;
    char* osFamily;
    ROZDeviceAttribute** attributes;
} ROZUserDevice;

typedef struct ROZServiceInfo {
    char* buildVersion;
    char* serverTime;
    ROZBool readOnly;
} ROZServiceInfo;

typedef struct ROZProxyInfo {
    ROZProxyType type;
    char* host;
    int32_t port;
    char* username;
    char* password;
    char* noProxy;
} ROZProxyInfo;

typedef struct HLVSSLErrorInfo {
    int32_t error;
    char* pem;
    char* notBefore;
    char* notAfter;
    char* fingerprint;
    char* reason;
    char* subject;
    char* commonName;
} HLVSSLErrorInfo;

typedef struct HLVX509CertStore {
    void* lock;
    struct x509_st** certs;
    int32_t count;
} HLVX509CertStore;

typedef struct ROZResourceDetailsPref {
    ROZBool resourceHidden;
} ROZResourceDetailsPref;

typedef struct ROZVarideResourceDetails {
    char* name;
    char* description;
    char* guid;
    char* appExePath;
    char* appFile;
    char* launchUrl;
    ROZByteArray icon;
    char* iconUrl;
} ROZVarideResourceDetails;

typedef struct ROZVarideResourceDetailsPackage {
    char* guid;
    char* appVersion;
    char** appExePaths;
    int32_t leaseTime;
    char* name;
    ROZVarideResourceDetails** appFiles;
} ROZVarideResourceDetailsPackage;

typedef struct ROZRuderoPoolResourceDetails {
    char* externalId;
    char* poolname;
    char* ruderoBroker;
    char* poolType;
    char* poolSource;
    ROZBool resetAllowed;
    ROZBool protocolOverrideAllowed;
    char* protocolDefault;
    char** protocolLevels;
} ROZRuderoPoolResourceDetails;

typedef struct ROZInstalledVurAzareItem {
    char* displayName;
    char* filePath;
    ROZInstalledItemType itemType;
    char* linkTarget;
    struct ROZInstalledVurAzareItem** items;
} ROZInstalledVurAzareItem;

typedef struct ROZVurAzareResourceDetails {
    char* host;
    char* port;
    char* os;
    char* protocol;
    ROZBool available;
    char* ruderoPoolDN;
    char* certThumbprint;
    ROZInstalledVurAzareItem** installedApps;
} ROZVurAzareResourceDetails;

typedef struct ROZAppVEntryPoint {
    char* name;
    char* version;
    char* description;
} ROZAppVEntryPoint;

typedef struct ROZAppVResourceDetails {
    char* sharePath;
    char* packageId;
    char* versionId;
    ROZAppVEntryPoint** entryPoints;
} ROZAppVResourceDetails;

typedef struct ROZXenAppResourceDetails {
    uint64_t reserved;
} ROZXenAppResourceDetails;

typedef struct ROZResourceDetails {
    char* id;
    char* name;
    char* description;
    ROZResourceType type;
    int32_t activationState;
    int32_t approvalPolicy;
    ROZByteArray icon;
    char* iconUrl;
    char* version;
    char* launchUrl;
    ROZResourceDetailsPref resourceDetailsPref;
    ROZBool error;
    ROZBool needSetup;
    ROZBool inProgress;
    ROZBool isPerDevice;
    union {
        ROZVarideResourceDetailsPackage varide;
        ROZRuderoPoolResourceDetails ruderoPool;
        ROZVurAzareResourceDetails vurAzare;
        ROZAppVResourceDetails appV;
    } details;
} ROZResourceDetails;

typedef struct ROZResourceDetailsArrayContainer {
    char* etag;
    ROZResourceDetails** items;
} ROZResourceDetailsArrayContainer;

typedef ROZVarideResourceDetails ROZVarideApplication;

typedef struct ROZVarideApplicationPackage {
    char* guid;
    char* appVersion;
    char** appExePaths;
    char* launchUrl;
    int32_t leaseTime;
    char* name;
    ROZVarideApplication** appFiles;
} ROZVarideApplicationPackage;

typedef struct ROZSaaSApplication {
    char* launchUrl;
} ROZSaaSApplication;

typedef struct ROZApplication {
    char* id;
    char* name;
    char* description;
    ROZApplicationType type;
    int32_t activationState;
    int32_t activationPolicy;
    ROZByteArray icon;
    char* iconUrl;
    char* version;
    union {
        ROZVarideApplicationPackage varide;
        ROZSaaSApplication saas;
    } details;
} ROZApplication;

typedef struct ROZApplicationArrayContainer {
    char* etag;
    ROZApplication** items;
} ROZApplicationArrayContainer;

typedef struct ROZResourceDetailsEntitlement {
    ROZBool moduleEnabled;
    ROZBool moduleEntitled;
} ROZResourceDetailsEntitlement;

typedef struct ROZEntitlementByType {
    ROZResourceType type;
    ROZResourceDetailsEntitlement entitlement;
} ROZEntitlementByType;

typedef struct ROZEntitlementByTypeArrayContainer {
    char* etag;
    ROZEntitlementByType** items;
} ROZEntitlementByTypeArrayContainer;

typedef struct ROZModuleAvailByType {
    ROZResourceType type;
    ROZBool available;
} ROZModuleAvailByType;

typedef struct ROZModuleAvailByTypeArrayContainer {
    char* etag;
    ROZModuleAvailByType** items;
} ROZModuleAvailByTypeArrayContainer;

typedef struct ROZUserDeviceStatus {
    ROZDeviceStatus status;
} ROZUserDeviceStatus;

typedef struct ROZUserResourcesRESTResponse {
    char* etag;
    ROZResourceDetails** resources;
    int32_t count;
} ROZUserResourcesRESTResponse;

typedef struct ROZUserEntitlementRESTResponse {
    char* etag;
    ROZEntitlementByType** entitlements;
} ROZUserEntitlementRESTResponse;

typedef struct ROZUserModuleAvailRESTResponse {
    char* etag;
    ROZModuleAvailByType** availabilities;
} ROZUserModuleAvailRESTResponse;

typedef struct ROZUserDeviceStatusRESTResponse {
    ROZDeviceStatus status;
} ROZUserDeviceStatusRESTResponse;

typedef struct HLVRESTResponse {
    ROZBool success;
    int32_t status;
    char* message;
    int32_t code;
    HLVRESTResponseKind kind;
    union {
        ROZUserInfoRESTResponse userInfo;
        ROZUserResourcesRESTResponse resources;
        ROZUserEntitlementRESTResponse entitlements;
        ROZUserModuleAvailRESTResponse availabilities;
        ROZUserDeviceStatusRESTResponse deviceStatus;
    } payload;
} HLVRESTResponse;

/* Administration records. */
typedef int32_t ROZEntitlementSubjectType;
enum { ROZ_SUBJECT_USER = 0, ROZ_SUBJECT_GROUP = 1 };

/* Chosen by the provider's profile text. */
typedef int32_t ROZIdentityProviderKind;
enum { ROZ_IDP_SAML = 0, ROZ_IDP_OPENID = 1, ROZ_IDP_ORGANIZATION = 2 };

typedef struct ROZEntitlement {
    ROZEntitlementSubjectType subjectType;
    char* subjectId;
    ROZBool negative;
    int32_t activationPolicy;
    char* comment;
    char* version;
} ROZEntitlement;

typedef struct ROZEntitlementContainer {
    ROZEntitlement** groupEntitlements;
    ROZEntitlement** userEntitlements;
    char* version;
} ROZEntitlementContainer;

typedef struct ROZAttributeMapping {
    char* name;
    char* nameFormat;
    char* value;
} ROZAttributeMapping;

typedef struct ROZSAMLIdentityProvider {
    char* cert;
    char* metaDataUrl;
    char* metaData;
    ROZAttributeMapping** attributes;
} ROZSAMLIdentityProvider;

typedef struct ROZOpenIDIdentityProvider {
    char* discoveryUrl;
    char* opEndPoint;
} ROZOpenIDIdentityProvider;

typedef struct ROZOrganizationIdentityProvider {
    char* orgName;
} ROZOrganizationIdentityProvider;

typedef struct ROZIdentityProvider {
    char* id;
    char* name;
    char* profile;
    char* version;
    ROZIdentityProviderKind kind;
    union {
        ROZSAMLIdentityProvider saml;
        ROZOpenIDIdentityProvider openId;
        ROZOrganizationIdentityProvider organization;
    } details;
} ROZIdentityProvider;

typedef struct ROZIdentityProviderArrayContainer {
    char* etag;
    ROZIdentityProvider** items;
} ROZIdentityProviderArrayContainer;

typedef struct ROZFederationMap {
    char* id;
    char* idIdentityProvider;
    char* idServiceProvider;
    char* version;
} ROZFederationMap;

typedef struct ROZFederationMapArrayContainer {
    char* etag;
    ROZFederationMap** items;
} ROZFederationMapArrayContainer;

typedef struct ROZSyncAttribute {
    char* name;
    char** values;
} ROZSyncAttribute;

typedef struct ROZSyncUser {
    char* version;
    char* externalId;
    ROZSyncAttribute** attributes;
} ROZSyncUser;

typedef struct ROZSyncUserArrayContainer {
    char* etag;
    ROZSyncUser** items;
} ROZSyncUserArrayContainer;

typedef struct ROZSyncGroup {
    char* version;
    char* externalId;
    ROZSyncAttribute** attributes;
    char** members;
} ROZSyncGroup;

typedef struct ROZSyncGroupArrayContainer {
    char* etag;
    ROZSyncGroup** items;
} ROZSyncGroupArrayContainer;

typedef struct ROZSyncAttributeDescription {
    char* version;
    char* name;
    char* label;
    ROZBool required;
} ROZSyncAttributeDescription;

typedef struct ROZSyncAttributeDescriptionArrayContainer {
    char* etag;
    ROZSyncAttributeDescription** items;
} ROZSyncAttributeDescriptionArrayContainer;

typedef struct ROZOrganization {
    char* version;
    char* name;
    char* adminUserName;
    char* adminFirstName;
    char* adminLastName;
    char* adminEmail;
    char* referrerCode;
    char* promoCode;
    char* adminPassword;
    char* apiToken;
} ROZOrganization;

typedef struct ROZOrganizationOAuth2 {
    char* version;
    char* name;
    char* referrerCode;
    char* promoCode;
    char* oauth2ActivationToken;
} ROZOrganizationOAuth2;

typedef struct ROZDirectoryConfig {
    char* version;
    char* certificates;
    char* domain;
    char* url;
    int32_t timeout;
} ROZDirectoryConfig;

typedef struct ROZActivationInfo {
    char* oauth2ClientId;
    char* oauth2ClientSecret;
    int32_t identityProviderId;
    char* identityProviderName;
} ROZActivationInfo;

/* No call of the library fills it. */
typedef struct ROZConnectorDiagnosticInfo {
    uint64_t reserved;
    char** messages;
} ROZConnectorDiagnosticInfo;

/* `start` and `end` as the server sends them (64-bit). */
typedef struct ROZApplicationLicense {
    char* version;
    int32_t chargePeriod;
    int32_t chargeModel;
    double cost;
    int32_t count;
    int64_t start;
    int64_t end;
} ROZApplicationLicense;

/* Receives one log line or one piece of transfer trace, on the thread that
 * called the library. */
typedef void (*ROZLogCallback)(const char* line);

/* Asked about a server certificate that failed verification, on the thread
 * of the request and while that session's lock is held. A low word of 1
 * accepts the certificate: the request is then made once more, trusting
 * exactly that certificate. */
typedef int32_t (*HLVSSLErrorCallback)(const HLVSSLErrorInfo* info, void* userData);

/* A caller's own server URL, proxy and certificate callback (opaque). */
typedef struct ROZSessionSettings ROZSessionSettings;

#ifdef __cplusplus
}
#endif
