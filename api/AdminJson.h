#pragma once

#include "api/Json.h"

// The JSON forms of the administration records. Readers release the
// record's old contents first and read the members in any order; writers
// write their members in a fixed order, leave out NULL texts and always
// write booleans and numbers. Writers return NULL without a record.
namespace razozev {

JsonPtr writeEntitlement(const ROZEntitlement* entitlement);
void readEntitlement(const cJSON* json, ROZEntitlement* entitlement);
JsonPtr writeEntitlementContainer(const ROZEntitlementContainer* container);
void readEntitlementContainer(const cJSON* json, ROZEntitlementContainer* container);
JsonPtr writeIdentityProvider(const ROZIdentityProvider* provider);
void readIdentityProvider(const cJSON* json, ROZIdentityProvider* provider);
JsonPtr writeAttributeMapping(const ROZAttributeMapping* mapping);
void readAttributeMapping(const cJSON* json, ROZAttributeMapping* mapping);
JsonPtr writeFederationMap(const ROZFederationMap* map);
void readFederationMap(const cJSON* json, ROZFederationMap* map);
JsonPtr writeSyncUser(const ROZSyncUser* user);
void readSyncUser(const cJSON* json, ROZSyncUser* user);
JsonPtr writeSyncGroup(const ROZSyncGroup* group);
void readSyncGroup(const cJSON* json, ROZSyncGroup* group);
JsonPtr writeSyncAttribute(const ROZSyncAttribute* attribute);
void readSyncAttribute(const cJSON* json, ROZSyncAttribute* attribute);
JsonPtr writeSyncAttributeDescription(const ROZSyncAttributeDescription* description);
void readSyncAttributeDescription(const cJSON* json, ROZSyncAttributeDescription* description);
JsonPtr writeOrganization(const ROZOrganization* organization);
void readOrganization(const cJSON* json, ROZOrganization* organization);
JsonPtr writeOrganizationOAuth2(const ROZOrganizationOAuth2* organization);
void readOrganizationOAuth2(const cJSON* json, ROZOrganizationOAuth2* organization);
JsonPtr writeDirectoryConfig(const ROZDirectoryConfig* config);
void readDirectoryConfig(const cJSON* json, ROZDirectoryConfig* config);
void readActivationInfo(const cJSON* json, ROZActivationInfo* info);
// The reader leaves `version` empty: the calls take it from the entity tag.
JsonPtr writeApplicationLicense(const ROZApplicationLicense* license);
void readApplicationLicense(const cJSON* json, ROZApplicationLicense* license);

// List readers: NULL for a missing node or one without children.
ROZIdentityProvider** readIdentityProviderList(const cJSON* list);
ROZFederationMap** readFederationMapList(const cJSON* list);
ROZSyncUser** readSyncUserList(const cJSON* list);
ROZSyncGroup** readSyncGroupList(const cJSON* list);
ROZSyncAttributeDescription** readSyncAttributeDescriptionList(const cJSON* list);

}
