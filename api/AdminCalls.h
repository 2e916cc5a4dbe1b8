/*
 * Declares the public administration and connector activation calls. A typical read passes the
 * last tag it received, and the call leaves the answer's entity tag in the container or record
 * version. Calls taking a `created` record let it be null when no read back is wanted. Lookups by
 * name hand back raw text that the caller then owns.
 */
#pragma once

#include "api/razozev-api-records.h"

// The administration calls and the connector activation. Each runs on the
// caller's thread on a signed-in session (ROZActivateConnector on a session
// of its own) and returns a ROZResultCode. Reads send the caller's entity
// tag as If-None-Match and leave the record as it was on 304; updates send
// the record's version the same way. Ids are sent as single path segments.
namespace razozev {

// Null type or state means no filter, and a value with no name makes the call fail. start below 0
// and size of 0 or less are left out of the query.
ROZResultCode ROZGetApplicationsForOrg(ROZUserSession* session, const ROZApplicationType* type, const ROZApplicationStateArg* state, int32_t start, int32_t size, const char* etag, ROZApplicationArrayContainer* applications);
ROZResultCode ROZGetApplicationsForUser(ROZUserSession* session, const char* userId, const ROZApplicationType* type, const ROZApplicationStateArg* state, const char* etag, ROZApplicationArrayContainer* applications);
ROZResultCode ROZGetApplication(ROZUserSession* session, const char* applicationId, const char* etag, ROZApplication* application);
// appType goes out as a query field; the id comes back as text owned by the caller.
ROZResultCode ROZGetApplicationIdWithAppType(ROZUserSession* session, const char* name, char** applicationId, const char* appType);
ROZResultCode ROZGetApplicationId(ROZUserSession* session, const char* name, char** applicationId);
// When `created` is set, it is read from the Location answer, but only when that address keeps the
// https scheme. The session's credentials go only to the same origin as the add.
ROZResultCode ROZAddApplication(ROZUserSession* session, const ROZApplication* application, ROZApplication* created);
// Requires application->id, which becomes the path segment.
ROZResultCode ROZUpdateApplication(ROZUserSession* session, const ROZApplication* application);
ROZResultCode ROZAddApplicationToOrg(ROZUserSession* session, const char* applicationId);
// override is sent as a query field on the delete.
ROZResultCode ROZDeleteApplicationFromOrg(ROZUserSession* session, const char* applicationId, ROZBool override);
ROZResultCode ROZGetEntitlements(ROZUserSession* session, const char* applicationId, const char* etag, ROZEntitlementContainer* entitlements);
ROZResultCode ROZModifyEntitlement(ROZUserSession* session, const char* applicationId, const ROZEntitlementContainer* entitlements);
ROZResultCode ROZGetApplicationLicense(ROZUserSession* session, const char* applicationId, const char* etag, ROZApplicationLicense* license);
ROZResultCode ROZAddApplicationLicense(ROZUserSession* session, const char* applicationId, const ROZApplicationLicense* license, ROZApplicationLicense* created);
ROZResultCode ROZModifyApplicationLicense(ROZUserSession* session, const char* applicationId, const ROZApplicationLicense* license);
ROZResultCode ROZDeleteApplicationLicense(ROZUserSession* session, const char* applicationId);
ROZResultCode ROZGetUserId(ROZUserSession* session, const char* userName, char** userId);
ROZResultCode ROZGetGroupId(ROZUserSession* session, const char* groupName, char** groupId);
ROZResultCode ROZGetIdentityProviders(ROZUserSession* session, const char* etag, ROZIdentityProviderArrayContainer* providers);
ROZResultCode ROZGetIdentityProvider(ROZUserSession* session, const char* id, const char* etag, ROZIdentityProvider* provider);
ROZResultCode ROZAddIdentityProvider(ROZUserSession* session, const ROZIdentityProvider* provider, ROZIdentityProvider* created);
ROZResultCode ROZUpdateIdentityProvider(ROZUserSession* session, const ROZIdentityProvider* provider);
ROZResultCode ROZDeleteIdentityProvider(ROZUserSession* session, const char* id);
ROZResultCode ROZGetFederationMapping(ROZUserSession* session, const char* etag, ROZFederationMapArrayContainer* maps);
ROZResultCode ROZGetFederationMap(ROZUserSession* session, const char* id, const char* etag, ROZFederationMap* map);
ROZResultCode ROZAddFederationMap(ROZUserSession* session, const ROZFederationMap* map, ROZFederationMap* created);
ROZResultCode ROZDeleteFederationMap(ROZUserSession* session, const char* id);
ROZResultCode ROZGetSyncUsers(ROZUserSession* session, const char* etag, ROZSyncUserArrayContainer* users);
ROZResultCode ROZAddUser(ROZUserSession* session, const ROZSyncUser* user);
// Requires user->externalId, which becomes the path segment.
ROZResultCode ROZModifyUser(ROZUserSession* session, const ROZSyncUser* user);
ROZResultCode ROZDeleteUser(ROZUserSession* session, const char* id);
// Sends isAdmin as a query field on a bodiless PUT.
ROZResultCode ROZSetSystemRole(ROZUserSession* session, const char* userId, ROZBool isAdmin);
ROZResultCode ROZGetSyncGroups(ROZUserSession* session, const char* etag, ROZSyncGroupArrayContainer* groups);
ROZResultCode ROZAddGroup(ROZUserSession* session, const ROZSyncGroup* group);
ROZResultCode ROZModifyGroup(ROZUserSession* session, const ROZSyncGroup* group);
ROZResultCode ROZDeleteGroup(ROZUserSession* session, const char* id);
// Group id and user id become two path segments, in that order.
ROZResultCode ROZAddUserToGroup(ROZUserSession* session, const char* groupId, const char* userId);
ROZResultCode ROZDeleteUserFromGroup(ROZUserSession* session, const char* groupId, const char* userId);
ROZResultCode ROZGetSyncAttributes(ROZUserSession* session, const char* etag, ROZSyncAttributeDescriptionArrayContainer* attributes);
// `created`, when set, is filled from the POST answer, with its version taken from an entity tag
// if one came.
ROZResultCode ROZAddAttribute(ROZUserSession* session, const ROZSyncAttributeDescription* attribute, ROZSyncAttributeDescription* created);
ROZResultCode ROZDeleteAttribute(ROZUserSession* session, const char* name);
ROZResultCode ROZGetDirectoryConfig(ROZUserSession* session, const char* etag, ROZDirectoryConfig* config);
ROZResultCode ROZModifyDirectoryConfig(ROZUserSession* session, const ROZDirectoryConfig* config);
ROZResultCode ROZAddOrganization(ROZUserSession* session, const ROZOrganization* organization, ROZOrganization* created);
ROZResultCode HLVOAuth2AddOrganization(ROZUserSession* session, const ROZOrganizationOAuth2* organization, ROZOrganizationOAuth2* created);
// Needs no session: it signs in nowhere and uses a temporary session for `tenant`. `info` is
// cleared first and filled only on success.
ROZResultCode ROZActivateConnector(ROZActivationInfo* info, const char* tenant, const char* body);

}
