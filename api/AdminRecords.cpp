/*
 * Manages the lifetime of the administration records. Each type has an _init that zeroes it and a
 * _clear that frees the texts, string arrays and record arrays it owns and then zeroes it. Types
 * kept in lists also get a PtrArray_free, and most of them a copy function and a PtrArray_append.
 * The generic work is done by the records helpers, which each function here parametrises with the
 * record's own clear, copy, writer and reader. A copy runs the record through its AdminJson writer
 * and reader, so it holds exactly what the JSON form carries. Clearing nests: a container's clear
 * frees its arrays, and each array free clears every element.
 */
#include "api/AdminRecords.h"

#include "api/AdminJson.h"
#include "api/Library.h"
#include "api/RecordArrays.h"
#include "api/Records.h"

namespace razozev {

using records::appendCopy;
using records::clearContainer;
using records::copyThroughJson;
using records::freeArray;
using records::freeTexts;
using records::zero;

void ROZEntitlement_init(ROZEntitlement* entitlement) { zero(entitlement); }

void ROZEntitlement_clear(ROZEntitlement* entitlement)
{
    if (!entitlement)
        return;
    // Texts are freed before zero, since zeroing first would drop the only pointers to them. The
    // zero then leaves the record as _init would.
    freeTexts({&entitlement->subjectId, &entitlement->comment, &entitlement->version});
    zero(entitlement);
}

ROZEntitlement* copyROZEntitlement(const ROZEntitlement* entitlement)
{
    // The copy is the record written to JSON and read back. As a result, the subjectId of a
    // subject that is neither a user nor a group is not carried over.
    return copyThroughJson(entitlement, &writeEntitlement, &readEntitlement);
}

ROZEntitlement** ROZEntitlementPtrArray_append(ROZEntitlement** array, const ROZEntitlement* entitlement)
{
    // Appends a record made by copyROZEntitlement rather than the caller's pointer, so the caller
    // still owns and must clear its own argument.
    return appendCopy(array, entitlement, &razozev::copyROZEntitlement, &razozev::ROZEntitlement_clear);
}

void ROZEntitlementPtrArray_free(ROZEntitlement** array) { freeArray(array, &razozev::ROZEntitlement_clear); }

void ROZEntitlementContainer_init(ROZEntitlementContainer* container) { zero(container); }

void ROZEntitlementContainer_clear(ROZEntitlementContainer* container)
{
    if (!container)
        return;
    // Both arrays are released element by element through ROZEntitlement_clear before the zero
    // wipes the pointers.
    ROZEntitlementPtrArray_free(container->groupEntitlements);
    ROZEntitlementPtrArray_free(container->userEntitlements);
    freeText(&container->version);
    zero(container);
}

void ROZIdentityProvider_init(ROZIdentityProvider* provider) { zero(provider); }

void ROZIdentityProvider_clear(ROZIdentityProvider* provider)
{
    if (!provider)
        return;
    freeTexts({&provider->id, &provider->name, &provider->profile, &provider->version});
    // kind decides which details members are freed, so it must still hold the value
    // readIdentityProvider set together with those members. Changing kind by hand before clearing
    // would leave the members actually set unfreed.
    switch (provider->kind) {
    case ROZ_IDP_SAML:
        freeTexts({&provider->details.saml.cert, &provider->details.saml.metaDataUrl, &provider->details.saml.metaData});
        // The mappings go through ROZAttributeMappingPtrArray_free, which clears each one with
        // ROZAttributeMapping_clear.
        ROZAttributeMappingPtrArray_free(provider->details.saml.attributes);
        break;
    case ROZ_IDP_OPENID:
        freeTexts({&provider->details.openId.discoveryUrl, &provider->details.openId.opEndPoint});
        break;
    case ROZ_IDP_ORGANIZATION:
        freeText(&provider->details.organization.orgName);
        break;
    default:
        break;
    }
    zero(provider);
}

ROZIdentityProvider* copyROZIdentityProvider(const ROZIdentityProvider* provider)
{
    // The copy keeps the variant members only when profile starts with the prefix that
    // readIdentityProvider maps to the same kind.
    return copyThroughJson(provider, &writeIdentityProvider, &readIdentityProvider);
}

ROZIdentityProvider** ROZIdentityProviderPtrArray_append(ROZIdentityProvider** array, const ROZIdentityProvider* provider)
{
    return appendCopy(array, provider, &razozev::copyROZIdentityProvider, &razozev::ROZIdentityProvider_clear);
}

void ROZIdentityProviderPtrArray_free(ROZIdentityProvider** array)
{
    freeArray(array, &razozev::ROZIdentityProvider_clear);
}

void ROZIdentityProviderArrayContainer_init(ROZIdentityProviderArrayContainer* container) { zero(container); }

void ROZIdentityProviderArrayContainer_clear(ROZIdentityProviderArrayContainer* container)
{
    // clearContainer is given the array free function, so each provider in the container is
    // cleared through ROZIdentityProvider_clear.
    clearContainer(container, &razozev::ROZIdentityProviderPtrArray_free);
}

void ROZAttributeMapping_init(ROZAttributeMapping* mapping) { zero(mapping); }

void ROZAttributeMapping_clear(ROZAttributeMapping* mapping)
{
    if (!mapping)
        return;
    freeTexts({&mapping->name, &mapping->nameFormat, &mapping->value});
    zero(mapping);
}

ROZAttributeMapping* copyROZAttributeMapping(const ROZAttributeMapping* mapping)
{
    return copyThroughJson(mapping, &writeAttributeMapping, &readAttributeMapping);
}

ROZAttributeMapping** ROZAttributeMappingPtrArray_append(ROZAttributeMapping** array, const ROZAttributeMapping* mapping)
{
    return appendCopy(array, mapping, &razozev::copyROZAttributeMapping, &razozev::ROZAttributeMapping_clear);
}

void ROZAttributeMappingPtrArray_free(ROZAttributeMapping** array)
{
    freeArray(array, &razozev::ROZAttributeMapping_clear);
}

void ROZFederationMap_init(ROZFederationMap* map) { zero(map); }

void ROZFederationMap_clear(ROZFederationMap* map)
{
    if (!map)
        return;
    freeTexts({&map->id, &map->idIdentityProvider, &map->idServiceProvider, &map->version});
    zero(map);
}

ROZFederationMap* copyROZFederationMap(const ROZFederationMap* map)
{
    return copyThroughJson(map, &writeFederationMap, &readFederationMap);
}

ROZFederationMap** ROZFederationMapPtrArray_append(ROZFederationMap** array, const ROZFederationMap* map)
{
    return appendCopy(array, map, &razozev::copyROZFederationMap, &razozev::ROZFederationMap_clear);
}

void ROZFederationMapPtrArray_free(ROZFederationMap** array) { freeArray(array, &razozev::ROZFederationMap_clear); }

void ROZFederationMapArrayContainer_init(ROZFederationMapArrayContainer* container) { zero(container); }

void ROZFederationMapArrayContainer_clear(ROZFederationMapArrayContainer* container)
{
    clearContainer(container, &razozev::ROZFederationMapPtrArray_free);
}

void ROZSyncUser_init(ROZSyncUser* user) { zero(user); }

void ROZSyncUser_clear(ROZSyncUser* user)
{
    if (!user)
        return;
    freeTexts({&user->version, &user->externalId});
    // The attributes are freed element by element through ROZSyncAttribute_clear.
    ROZSyncAttributePtrArray_free(user->attributes);
    zero(user);
}

void ROZSyncUserPtrArray_free(ROZSyncUser** array) { freeArray(array, &razozev::ROZSyncUser_clear); }

void ROZSyncUserArrayContainer_init(ROZSyncUserArrayContainer* container) { zero(container); }

void ROZSyncUserArrayContainer_clear(ROZSyncUserArrayContainer* container)
{
    clearContainer(container, &razozev::ROZSyncUserPtrArray_free);
}

void ROZSyncGroup_init(ROZSyncGroup* group) { zero(group); }

void ROZSyncGroup_clear(ROZSyncGroup* group)
{
    if (!group)
        return;
    freeTexts({&group->version, &group->externalId});
    ROZSyncAttributePtrArray_free(group->attributes);
    // members is a plain string array, released with freeStringArray rather than freeArray.
    freeStringArray(group->members);
    zero(group);
}

void ROZSyncGroupPtrArray_free(ROZSyncGroup** array) { freeArray(array, &razozev::ROZSyncGroup_clear); }

void ROZSyncGroupArrayContainer_init(ROZSyncGroupArrayContainer* container) { zero(container); }

void ROZSyncGroupArrayContainer_clear(ROZSyncGroupArrayContainer* container)
{
    clearContainer(container, &razozev::ROZSyncGroupPtrArray_free);
}

void ROZSyncAttribute_init(ROZSyncAttribute* attribute) { zero(attribute); }

void ROZSyncAttribute_clear(ROZSyncAttribute* attribute)
{
    if (!attribute)
        return;
    freeText(&attribute->name);
    freeStringArray(attribute->values);
    zero(attribute);
}

ROZSyncAttribute* copyROZSyncAttribute(const ROZSyncAttribute* attribute)
{
    return copyThroughJson(attribute, &writeSyncAttribute, &readSyncAttribute);
}

ROZSyncAttribute** ROZSyncAttributePtrArray_append(ROZSyncAttribute** array, const ROZSyncAttribute* attribute)
{
    return appendCopy(array, attribute, &razozev::copyROZSyncAttribute, &razozev::ROZSyncAttribute_clear);
}

void ROZSyncAttributePtrArray_free(ROZSyncAttribute** array) { freeArray(array, &razozev::ROZSyncAttribute_clear); }

void ROZSyncAttributeDescription_init(ROZSyncAttributeDescription* description) { zero(description); }

void ROZSyncAttributeDescription_clear(ROZSyncAttributeDescription* description)
{
    if (!description)
        return;
    freeTexts({&description->version, &description->name, &description->label});
    zero(description);
}

ROZSyncAttributeDescription* copyROZSyncAttributeDescription(const ROZSyncAttributeDescription* description)
{
    return copyThroughJson(description, &writeSyncAttributeDescription, &readSyncAttributeDescription);
}

ROZSyncAttributeDescription** ROZSyncAttributeDescriptionPtrArray_append(ROZSyncAttributeDescription** array,
    const ROZSyncAttributeDescription* description)
{
    return appendCopy(array, description, &razozev::copyROZSyncAttributeDescription,
        &razozev::ROZSyncAttributeDescription_clear);
}

void ROZSyncAttributeDescriptionPtrArray_free(ROZSyncAttributeDescription** array)
{
    freeArray(array, &razozev::ROZSyncAttributeDescription_clear);
}

void ROZSyncAttributeDescriptionArrayContainer_init(ROZSyncAttributeDescriptionArrayContainer* container)
{
    zero(container);
}

void ROZSyncAttributeDescriptionArrayContainer_clear(ROZSyncAttributeDescriptionArrayContainer* container)
{
    clearContainer(container, &razozev::ROZSyncAttributeDescriptionPtrArray_free);
}

void ROZOrganization_init(ROZOrganization* organization) { zero(organization); }

void ROZOrganization_clear(ROZOrganization* organization)
{
    if (!organization)
        return;
    // All ten texts are freed, including adminPassword and apiToken. A field added to the record
    // must be added here and to the JSON pair, or its text stays allocated after clearing and is
    // never read.
    freeTexts({&organization->version, &organization->name, &organization->adminUserName,
        &organization->adminFirstName, &organization->adminLastName, &organization->adminEmail,
        &organization->referrerCode, &organization->promoCode, &organization->adminPassword, &organization->apiToken});
    zero(organization);
}

void ROZOrganizationOAuth2_init(ROZOrganizationOAuth2* organization) { zero(organization); }

void ROZOrganizationOAuth2_clear(ROZOrganizationOAuth2* organization)
{
    if (!organization)
        return;
    freeTexts({&organization->version, &organization->name, &organization->referrerCode, &organization->promoCode,
        &organization->oauth2ActivationToken});
    zero(organization);
}

void ROZDirectoryConfig_init(ROZDirectoryConfig* config) { zero(config); }

void ROZDirectoryConfig_clear(ROZDirectoryConfig* config)
{
    if (!config)
        return;
    freeTexts({&config->version, &config->certificates, &config->domain, &config->url});
    zero(config);
}

void ROZActivationInfo_init(ROZActivationInfo* info) { zero(info); }

void ROZActivationInfo_clear(ROZActivationInfo* info)
{
    if (!info)
        return;
    // identityProviderId is a number and needs no freeing.
    freeTexts({&info->oauth2ClientId, &info->oauth2ClientSecret, &info->identityProviderName});
    zero(info);
}

void ROZConnectorDiagnosticInfo_init(ROZConnectorDiagnosticInfo* info) { zero(info); }

void ROZConnectorDiagnosticInfo_clear(ROZConnectorDiagnosticInfo* info)
{
    if (!info)
        return;
    // messages is freed with freeStringArray before the zero.
    freeStringArray(info->messages);
    zero(info);
}

void ROZApplicationLicense_init(ROZApplicationLicense* license) { zero(license); }

void ROZApplicationLicense_clear(ROZApplicationLicense* license)
{
    if (!license)
        return;
    // version is the license's only owned text; the numbers and cost are reset by zero.
    freeText(&license->version);
    zero(license);
}

}
