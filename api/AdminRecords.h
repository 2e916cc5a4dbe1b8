/*
 * Declares the record functions that AdminRecords.cpp defines for the administration records, so
 * that API calls and AdminJson can initialise, clear, copy and collect them. A record is zeroed
 * with _init before first use and released with _clear. Pointer arrays grow through
 * _PtrArray_append and are released with _PtrArray_free, which clears every element. Array
 * containers are released through their own _clear. ROZSyncUser and ROZSyncGroup have no copy or
 * append declared here.
 */
#pragma once

#include "api/razozev-api-records.h"

// The record functions of the administration records, with the same
// behaviour as those of Records.h: _init zeroes, _clear frees what the
// record owns (for a provider only the variant of its current kind) and
// zeroes it again, copy goes through the record's JSON.
namespace razozev {

void ROZEntitlement_init(ROZEntitlement* entitlement);
// Does nothing for NULL, and afterwards the record is in the same state as after _init.
void ROZEntitlement_clear(ROZEntitlement* entitlement);
ROZEntitlement* copyROZEntitlement(const ROZEntitlement* entitlement);
// Returns the array to keep using. The argument is copied, so the caller still owns and clears its
// own record.
ROZEntitlement** ROZEntitlementPtrArray_append(ROZEntitlement** array, const ROZEntitlement* entitlement);
void ROZEntitlementPtrArray_free(ROZEntitlement** array);
void ROZEntitlementContainer_init(ROZEntitlementContainer* container);
void ROZEntitlementContainer_clear(ROZEntitlementContainer* container);
void ROZIdentityProvider_init(ROZIdentityProvider* provider);
// Frees the variant members by kind, so kind must not change between reading and clearing.
void ROZIdentityProvider_clear(ROZIdentityProvider* provider);
// Variant members survive only when profile and kind agree.
ROZIdentityProvider* copyROZIdentityProvider(const ROZIdentityProvider* provider);
ROZIdentityProvider** ROZIdentityProviderPtrArray_append(ROZIdentityProvider** array, const ROZIdentityProvider* provider);
void ROZIdentityProviderPtrArray_free(ROZIdentityProvider** array);
void ROZIdentityProviderArrayContainer_init(ROZIdentityProviderArrayContainer* container);
// Releases the providers array through ROZIdentityProviderPtrArray_free.
void ROZIdentityProviderArrayContainer_clear(ROZIdentityProviderArrayContainer* container);
void ROZAttributeMapping_init(ROZAttributeMapping* mapping);
void ROZAttributeMapping_clear(ROZAttributeMapping* mapping);
ROZAttributeMapping* copyROZAttributeMapping(const ROZAttributeMapping* mapping);
ROZAttributeMapping** ROZAttributeMappingPtrArray_append(ROZAttributeMapping** array, const ROZAttributeMapping* mapping);
void ROZAttributeMappingPtrArray_free(ROZAttributeMapping** array);
void ROZFederationMap_init(ROZFederationMap* map);
void ROZFederationMap_clear(ROZFederationMap* map);
ROZFederationMap* copyROZFederationMap(const ROZFederationMap* map);
ROZFederationMap** ROZFederationMapPtrArray_append(ROZFederationMap** array, const ROZFederationMap* map);
void ROZFederationMapPtrArray_free(ROZFederationMap** array);
void ROZFederationMapArrayContainer_init(ROZFederationMapArrayContainer* container);
void ROZFederationMapArrayContainer_clear(ROZFederationMapArrayContainer* container);
void ROZSyncUser_init(ROZSyncUser* user);
void ROZSyncUser_clear(ROZSyncUser* user);
// Clears each user, including its attributes array.
void ROZSyncUserPtrArray_free(ROZSyncUser** array);
void ROZSyncUserArrayContainer_init(ROZSyncUserArrayContainer* container);
void ROZSyncUserArrayContainer_clear(ROZSyncUserArrayContainer* container);
void ROZSyncGroup_init(ROZSyncGroup* group);
void ROZSyncGroup_clear(ROZSyncGroup* group);
// Clears each group, including its attributes and members.
void ROZSyncGroupPtrArray_free(ROZSyncGroup** array);
void ROZSyncGroupArrayContainer_init(ROZSyncGroupArrayContainer* container);
void ROZSyncGroupArrayContainer_clear(ROZSyncGroupArrayContainer* container);
void ROZSyncAttribute_init(ROZSyncAttribute* attribute);
void ROZSyncAttribute_clear(ROZSyncAttribute* attribute);
ROZSyncAttribute* copyROZSyncAttribute(const ROZSyncAttribute* attribute);
ROZSyncAttribute** ROZSyncAttributePtrArray_append(ROZSyncAttribute** array, const ROZSyncAttribute* attribute);
void ROZSyncAttributePtrArray_free(ROZSyncAttribute** array);
void ROZSyncAttributeDescription_init(ROZSyncAttributeDescription* description);
void ROZSyncAttributeDescription_clear(ROZSyncAttributeDescription* description);
ROZSyncAttributeDescription* copyROZSyncAttributeDescription(const ROZSyncAttributeDescription* description);
ROZSyncAttributeDescription** ROZSyncAttributeDescriptionPtrArray_append(ROZSyncAttributeDescription** array, const ROZSyncAttributeDescription* description);
void ROZSyncAttributeDescriptionPtrArray_free(ROZSyncAttributeDescription** array);
void ROZSyncAttributeDescriptionArrayContainer_init(ROZSyncAttributeDescriptionArrayContainer* container);
void ROZSyncAttributeDescriptionArrayContainer_clear(ROZSyncAttributeDescriptionArrayContainer* container);
void ROZOrganization_init(ROZOrganization* organization);
void ROZOrganization_clear(ROZOrganization* organization);
void ROZOrganizationOAuth2_init(ROZOrganizationOAuth2* organization);
void ROZOrganizationOAuth2_clear(ROZOrganizationOAuth2* organization);
void ROZDirectoryConfig_init(ROZDirectoryConfig* config);
void ROZDirectoryConfig_clear(ROZDirectoryConfig* config);
// Filled only by readActivationInfo; AdminJson has no writer for this record.
void ROZActivationInfo_init(ROZActivationInfo* info);
void ROZActivationInfo_clear(ROZActivationInfo* info);
void ROZConnectorDiagnosticInfo_init(ROZConnectorDiagnosticInfo* info);
void ROZConnectorDiagnosticInfo_clear(ROZConnectorDiagnosticInfo* info);
// readApplicationLicense leaves version empty, and _clear frees it like any other owned text.
void ROZApplicationLicense_init(ROZApplicationLicense* license);
void ROZApplicationLicense_clear(ROZApplicationLicense* license);

}
