/*
 * Declares the lifecycle functions for the API's records in the razozev namespace. Each record
 * type has a paired init and clear, and the record types that travel in lists also have copy,
 * append and free functions. Byte and string-list helpers sit alongside them, together with two
 * helpers that tie a session to its private transport. Request.cpp relies on this header for
 * clearing certificate-error records and for reaching a session's transport.
 */
#pragma once

#include "api/razozev-api-records.h"

// The record functions: _init zeroes, _clear frees what the record owns and
// zeroes it again, copy writes the record to JSON and reads it back, and the
// pointer-array functions grow and free NULL-terminated lists of copies.
namespace razozev {

// Request.cpp reads a session's transport, sessionToken and clientId. A session whose transport is
// still null is refused with -1 by every request and gets an empty last-error text, so its
// transport has to exist before the first request is made.
void ROZUserSession_init(ROZUserSession* session);
void ROZUserSession_clear(ROZUserSession* session);
void HLVOAuth2AccessToken_init(HLVOAuth2AccessToken* token);
void HLVOAuth2AccessToken_clear(HLVOAuth2AccessToken* token);
void HLVOAuth2ClientActivationDetails_init(HLVOAuth2ClientActivationDetails* details);
void HLVOAuth2ClientActivationDetails_clear(HLVOAuth2ClientActivationDetails* details);
void ROZConnectorActivationToken_init(ROZConnectorActivationToken* token);
void ROZConnectorActivationToken_clear(ROZConnectorActivationToken* token);
void ROZUserInfo_init(ROZUserInfo* info);
void ROZUserInfo_clear(ROZUserInfo* info);
void ROZUserInfoRESTResponse_init(ROZUserInfoRESTResponse* info);
void ROZUserInfoRESTResponse_clear(ROZUserInfoRESTResponse* info);
void ROZUserDevice_init(ROZUserDevice* device);
void ROZUserDevice_clear(ROZUserDevice* device);
void ROZDeviceAttribute_init(ROZDeviceAttribute* attribute);
void ROZDeviceAttribute_clear(ROZDeviceAttribute* attribute);
ROZDeviceAttribute* copyROZDeviceAttribute(const ROZDeviceAttribute* attribute);
// The list goes in and the list to keep comes back. Growing a list may move it, so the pointer
// passed in is not to be used after the call; the same holds for every PtrArray_append declared
// here.
ROZDeviceAttribute** ROZDeviceAttributePtrArray_append(ROZDeviceAttribute** array, const ROZDeviceAttribute* attribute);
void ROZDeviceAttributePtrArray_free(ROZDeviceAttribute** array);
void ROZServiceInfo_init(ROZServiceInfo* info);
void ROZServiceInfo_clear(ROZServiceInfo* info);
void ROZProxyInfo_init(ROZProxyInfo* proxy);
void ROZProxyInfo_clear(ROZProxyInfo* proxy);
ROZProxyInfo* ROZProxyInfoPtr_copy(const ROZProxyInfo* proxy);
// An HLVSSLErrorInfo owns its texts, such as reason, commonName, fingerprint, subject and pem. A
// by-value copy of the struct shares those texts, so Request.cpp zeroes the source after handing a
// copy on, and clear then runs once per set of texts.
void HLVSSLErrorInfo_init(HLVSSLErrorInfo* info);
void HLVSSLErrorInfo_clear(HLVSSLErrorInfo* info);
void HLVX509CertStore_init(HLVX509CertStore* store);
void HLVX509CertStore_clear(HLVX509CertStore* store);
void HLVX509CertStore_prepare(HLVX509CertStore* store);
void ROZByteArray_init(ROZByteArray* bytes);
void ROZByteArray_clear(ROZByteArray* bytes);
// The count is a 32-bit value, so a single call appends at most 4294967295 bytes.
void ROZByteArray_append(ROZByteArray* byteArray, const uint8_t* bytes, uint32_t count);
// Like the record appends, this returns the list the caller keeps from then on.
char** ROZStringPtrArray_append(char** array, const char* text);
void ROZResourceDetails_init(ROZResourceDetails* resource);
void ROZResourceDetails_clear(ROZResourceDetails* resource);
ROZResourceDetails* copyROZResourceDetails(const ROZResourceDetails* resource);
ROZResourceDetails** ROZResourceDetailsPtrArray_append(ROZResourceDetails** array, const ROZResourceDetails* resource);
void ROZResourceDetailsPtrArray_free(ROZResourceDetails** array);
void ROZResourceDetailsArrayContainer_init(ROZResourceDetailsArrayContainer* container);
void ROZResourceDetailsArrayContainer_clear(ROZResourceDetailsArrayContainer* container);
void ROZVarideResourceDetailsPackage_init(ROZVarideResourceDetailsPackage* package);
void ROZVarideResourceDetailsPackage_clear(ROZVarideResourceDetailsPackage* package);
void ROZVarideResourceDetails_init(ROZVarideResourceDetails* file);
void ROZVarideResourceDetails_clear(ROZVarideResourceDetails* file);
ROZVarideResourceDetails* copyROZVarideResourceDetails(const ROZVarideResourceDetails* file);
ROZVarideResourceDetails** ROZVarideResourceDetailsPtrArray_append(ROZVarideResourceDetails** array, const ROZVarideResourceDetails* file);
void ROZVarideResourceDetailsPtrArray_free(ROZVarideResourceDetails** array);
void ROZRuderoPoolResourceDetails_init(ROZRuderoPoolResourceDetails* pool);
void ROZRuderoPoolResourceDetails_clear(ROZRuderoPoolResourceDetails* pool);
void ROZVurAzareResourceDetails_init(ROZVurAzareResourceDetails* host);
void ROZVurAzareResourceDetails_clear(ROZVurAzareResourceDetails* host);
void ROZInstalledVurAzareItem_init(ROZInstalledVurAzareItem* item);
void ROZInstalledVurAzareItem_clear(ROZInstalledVurAzareItem* item);
ROZInstalledVurAzareItem* copyROZInstalledVurAzareItem(const ROZInstalledVurAzareItem* item);
ROZInstalledVurAzareItem** ROZInstalledVurAzareItemPtrArray_append(ROZInstalledVurAzareItem** array, const ROZInstalledVurAzareItem* item);
void ROZInstalledVurAzareItemPtrArray_free(ROZInstalledVurAzareItem** array);
void ROZAppVEntryPoint_init(ROZAppVEntryPoint* entryPoint);
void ROZAppVEntryPoint_clear(ROZAppVEntryPoint* entryPoint);
void ROZXenAppResourceDetails_init(ROZXenAppResourceDetails* details);
void ROZXenAppResourceDetails_clear(ROZXenAppResourceDetails* details);
void ROZResourceDetailsPref_init(ROZResourceDetailsPref* pref);
void ROZResourceDetailsPref_clear(ROZResourceDetailsPref* pref);
void ROZApplication_init(ROZApplication* application);
void ROZApplication_clear(ROZApplication* application);
ROZApplication* copyROZApplication(const ROZApplication* application);
ROZApplication** ROZApplicationPtrArray_append(ROZApplication** array, const ROZApplication* application);
void ROZApplicationPtrArray_free(ROZApplication** array);
void ROZApplicationArrayContainer_init(ROZApplicationArrayContainer* container);
void ROZApplicationArrayContainer_clear(ROZApplicationArrayContainer* container);
void ROZVarideApplicationPackage_init(ROZVarideApplicationPackage* package);
void ROZVarideApplicationPackage_clear(ROZVarideApplicationPackage* package);
void ROZVarideApplication_init(ROZVarideApplication* file);
void ROZVarideApplication_clear(ROZVarideApplication* file);
ROZVarideApplication* copyROZVarideApplication(const ROZVarideApplication* file);
ROZVarideApplication** ROZVarideApplicationPtrArray_append(ROZVarideApplication** array, const ROZVarideApplication* file);
void ROZVarideApplicationPtrArray_free(ROZVarideApplication** array);
void ROZResourceDetailsEntitlement_init(ROZResourceDetailsEntitlement* entitlement);
void ROZResourceDetailsEntitlement_clear(ROZResourceDetailsEntitlement* entitlement);
void ROZEntitlementByType_init(ROZEntitlementByType* entitlement);
void ROZEntitlementByType_clear(ROZEntitlementByType* entitlement);
ROZEntitlementByType* copyROZEntitlementByType(const ROZEntitlementByType* entitlement);
ROZEntitlementByType** ROZEntitlementByTypePtrArray_append(ROZEntitlementByType** array, const ROZEntitlementByType* entitlement);
void ROZEntitlementByTypePtrArray_free(ROZEntitlementByType** array);
void ROZEntitlementByTypeArrayContainer_init(ROZEntitlementByTypeArrayContainer* container);
void ROZEntitlementByTypeArrayContainer_clear(ROZEntitlementByTypeArrayContainer* container);
void ROZModuleAvailByType_init(ROZModuleAvailByType* availability);
void ROZModuleAvailByType_clear(ROZModuleAvailByType* availability);
ROZModuleAvailByType* copyROZModuleAvailByType(const ROZModuleAvailByType* availability);
ROZModuleAvailByType** ROZModuleAvailByTypePtrArray_append(ROZModuleAvailByType** array, const ROZModuleAvailByType* availability);
void ROZModuleAvailByTypePtrArray_free(ROZModuleAvailByType** array);
void ROZModuleAvailByTypeArrayContainer_init(ROZModuleAvailByTypeArrayContainer* container);
void ROZModuleAvailByTypeArrayContainer_clear(ROZModuleAvailByTypeArrayContainer* container);
void ROZUserDeviceStatus_init(ROZUserDeviceStatus* status);
void ROZUserDeviceStatus_clear(ROZUserDeviceStatus* status);
void HLVRESTResponse_init(HLVRESTResponse* response);
void HLVRESTResponse_clear(HLVRESTResponse* response);
void ROZUserResourcesRESTResponse_init(ROZUserResourcesRESTResponse* response);
void ROZUserResourcesRESTResponse_clear(ROZUserResourcesRESTResponse* response);
void ROZUserEntitlementRESTResponse_init(ROZUserEntitlementRESTResponse* response);
void ROZUserEntitlementRESTResponse_clear(ROZUserEntitlementRESTResponse* response);
void ROZUserModuleAvailRESTResponse_init(ROZUserModuleAvailRESTResponse* response);
void ROZUserModuleAvailRESTResponse_clear(ROZUserModuleAvailRESTResponse* response);
void ROZUserDeviceStatusRESTResponse_init(ROZUserDeviceStatusRESTResponse* response);
void ROZUserDeviceStatusRESTResponse_clear(ROZUserDeviceStatusRESTResponse* response);

// Creates the session's private transport once, under the library lock.
void ensureSessionTransport(ROZUserSession* session);
// The transport's flag, or the library default for a session without one.
bool sessionValidatesSignatures(const ROZUserSession* session);
void freeStringArray(char** array);

}
