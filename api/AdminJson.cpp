/*
 * Converts each administration record to and from a cJSON tree, with one write/read pair per
 * record type and list readers for the types fetched in bulk. A writer builds a new object owned
 * by the returned JsonPtr. Nested record arrays go through addRecords with the element writer, so
 * writeEntitlementContainer calls writeEntitlement for each element. A reader first calls the
 * record's _clear and then fills each field from its member, and readRecords builds element arrays
 * through the element reader. The AdminRecords copy functions chain a writer and its reader, so a
 * field that either side skips does not survive a copy.
 */
#include "api/AdminJson.h"

#include "api/AdminRecords.h"
#include "api/JsonLists.h"
#include "api/Library.h"

#include <cstring>

namespace razozev {
namespace {

using json::addBool;
using json::addRecords;
using json::addReal;
using json::addStrings;
using json::member;
using json::readRecords;

// Narrows jsonInteger's result to the int32_t fields of the records. The static_cast does not
// clamp, so a number outside int32_t's range does not arrive as that range's limit.
int32_t int32Of(const cJSON* object, const char* name)
{
    return static_cast<int32_t>(jsonInteger(object, name));
}

// Profiles are compared with letter case and only over the prefix's length,
// so "SAML20_POST_V2" is SAML while "saml20_post" is not.
bool profileStartsWith(const char* profile, const char* prefix)
{
    // profile must not be NULL; readIdentityProvider returns before any call when the record has
    // no profile. An empty prefix would match every profile, because strncmp then compares zero
    // characters.
    return std::strncmp(profile, prefix, std::strlen(prefix)) == 0;
}

}

JsonPtr writeEntitlement(const ROZEntitlement* entitlement)
{
    if (!entitlement)
        return nullptr;
    JsonPtr json(cJSON_CreateObject());
    cJSON* out = json.get();
    // The id goes under userId or groupId according to subjectType, so readEntitlement can recover
    // the type from which member is present. A subject of any other type, or a NULL id, writes
    // neither member.
    if (entitlement->subjectId) {
        if (entitlement->subjectType == ROZ_SUBJECT_USER)
            addText(out, "userId", entitlement->subjectId);
        else if (entitlement->subjectType == ROZ_SUBJECT_GROUP)
            addText(out, "groupId", entitlement->subjectId);
    }
    addText(out, "comment", entitlement->comment);
    addText(out, "version", entitlement->version);
    addBool(out, "negative", entitlement->negative);
    addInteger(out, "activationPolicy", entitlement->activationPolicy);
    return json;
}

void readEntitlement(const cJSON* json, ROZEntitlement* entitlement)
{
    ROZEntitlement_clear(entitlement);
    const cJSON* user = member(json, "userId");
    // userId wins whenever it is a string, so an object carrying both members becomes a user
    // entitlement and its groupId is ignored. Every other case falls back to a group, including a
    // missing userId or one that is a number. An object with neither member therefore still comes
    // back typed as a group.
    if (cJSON_IsString(user) && user->valuestring) {
        entitlement->subjectType = ROZ_SUBJECT_USER;
        // The text is copied because valuestring belongs to the cJSON node, and the tree may be
        // deleted after reading.
        entitlement->subjectId = ROZCopyString(user->valuestring);
    } else {
        entitlement->subjectType = ROZ_SUBJECT_GROUP;
        entitlement->subjectId = jsonText(json, "groupId");
    }
    entitlement->comment = jsonText(json, "comment");
    entitlement->version = jsonText(json, "version");
    entitlement->negative = jsonBool(json, "negative");
    entitlement->activationPolicy = int32Of(json, "activationPolicy");
}

JsonPtr writeEntitlementContainer(const ROZEntitlementContainer* container)
{
    if (!container)
        return nullptr;
    JsonPtr json(cJSON_CreateObject());
    addText(json.get(), "version", container->version);
    // The group list is written before the user list; the reader takes both by name, so this order
    // only shapes the text.
    addRecords(json.get(), "groupEntitlements", container->groupEntitlements, &writeEntitlement, true);
    addRecords(json.get(), "userEntitlements", container->userEntitlements, &writeEntitlement, true);
    return json;
}

void readEntitlementContainer(const cJSON* json, ROZEntitlementContainer* container)
{
    ROZEntitlementContainer_clear(container);
    container->version = jsonText(json, "version");
    container->userEntitlements = readRecords(member(json, "userEntitlements"), &readEntitlement);
    container->groupEntitlements = readRecords(member(json, "groupEntitlements"), &readEntitlement);
}

JsonPtr writeIdentityProvider(const ROZIdentityProvider* provider)
{
    if (!provider)
        return nullptr;
    JsonPtr json(cJSON_CreateObject());
    cJSON* out = json.get();
    addText(out, "id", provider->id);
    addText(out, "name", provider->name);
    addText(out, "version", provider->version);
    addText(out, "profile", provider->profile);
    // The variant members written come from kind, and only those of that one kind are written. An
    // unknown kind writes only the four common texts above.
    switch (provider->kind) {
    case ROZ_IDP_SAML: {
        const ROZSAMLIdentityProvider& saml = provider->details.saml;
        addText(out, "cert", saml.cert);
        addText(out, "metaData", saml.metaData);
        addText(out, "metaDataUrl", saml.metaDataUrl);
        addRecords(out, "attributes", saml.attributes, &writeAttributeMapping);
        break;
    }
    case ROZ_IDP_OPENID:
        addText(out, "discoveryUrl", provider->details.openId.discoveryUrl);
        addText(out, "opEndPoint", provider->details.openId.opEndPoint);
        break;
    case ROZ_IDP_ORGANIZATION:
        addText(out, "orgName", provider->details.organization.orgName);
        break;
    default:
        break;
    }
    return json;
}

void readIdentityProvider(const cJSON* json, ROZIdentityProvider* provider)
{
    ROZIdentityProvider_clear(provider);
    provider->id = jsonText(json, "id");
    provider->name = jsonText(json, "name");
    provider->version = jsonText(json, "version");
    provider->profile = jsonText(json, "profile");
    // profile points at the record's own copy made just above, so the prefix checks run on the
    // record's text rather than on the cJSON node.
    const char* profile = provider->profile;
    // Without a profile the record keeps the zeroed kind from _clear and gets no variant members,
    // even when the JSON carries cert or orgName.
    if (!profile)
        return;
    // The variant is chosen from profile, not from any kind member, and the tests stop at the
    // first match in this order. For example, "SAML20_POST_SIMPLE" matches the second SAML prefix,
    // while a profile that matches none leaves kind zeroed. Copies therefore keep the variant
    // members only when profile starts with the prefix that matches kind. A record of kind
    // ROZ_IDP_OPENID with profile "SAML20_POST" comes back as SAML, and its discoveryUrl is lost.
    if (profileStartsWith(profile, "SAML11_POST") || profileStartsWith(profile, "SAML20_POST")) {
        ROZSAMLIdentityProvider& saml = provider->details.saml;
        provider->kind = ROZ_IDP_SAML;
        saml.cert = jsonText(json, "cert");
        saml.metaData = jsonText(json, "metaData");
        saml.metaDataUrl = jsonText(json, "metaDataUrl");
        saml.attributes = readRecords(member(json, "attributes"), &readAttributeMapping);
    } else if (profileStartsWith(profile, "Razozev")) {
        provider->kind = ROZ_IDP_ORGANIZATION;
        provider->details.organization.orgName = jsonText(json, "orgName");
    } else if (profileStartsWith(profile, "OpenID")) {
        provider->kind = ROZ_IDP_OPENID;
        provider->details.openId.discoveryUrl = jsonText(json, "discoveryUrl");
        provider->details.openId.opEndPoint = jsonText(json, "opEndPoint");
    }
}

// Writes one element of a SAML provider's attributes list.
JsonPtr writeAttributeMapping(const ROZAttributeMapping* mapping)
{
    if (!mapping)
        return nullptr;
    JsonPtr json(cJSON_CreateObject());
    addText(json.get(), "name", mapping->name);
    addText(json.get(), "nameFormat", mapping->nameFormat);
    addText(json.get(), "value", mapping->value);
    return json;
}

void readAttributeMapping(const cJSON* json, ROZAttributeMapping* mapping)
{
    ROZAttributeMapping_clear(mapping);
    mapping->name = jsonText(json, "name");
    mapping->nameFormat = jsonText(json, "nameFormat");
    mapping->value = jsonText(json, "value");
}

JsonPtr writeFederationMap(const ROZFederationMap* map)
{
    if (!map)
        return nullptr;
    JsonPtr json(cJSON_CreateObject());
    addText(json.get(), "id", map->id);
    addText(json.get(), "version", map->version);
    addText(json.get(), "idIdentityProvider", map->idIdentityProvider);
    addText(json.get(), "idServiceProvider", map->idServiceProvider);
    return json;
}

void readFederationMap(const cJSON* json, ROZFederationMap* map)
{
    ROZFederationMap_clear(map);
    map->id = jsonText(json, "id");
    map->version = jsonText(json, "version");
    map->idIdentityProvider = jsonText(json, "idIdentityProvider");
    map->idServiceProvider = jsonText(json, "idServiceProvider");
}

JsonPtr writeSyncUser(const ROZSyncUser* user)
{
    if (!user)
        return nullptr;
    JsonPtr json(cJSON_CreateObject());
    addText(json.get(), "externalId", user->externalId);
    addText(json.get(), "version", user->version);
    addRecords(json.get(), "attributes", user->attributes, &writeSyncAttribute);
    return json;
}

void readSyncUser(const cJSON* json, ROZSyncUser* user)
{
    ROZSyncUser_clear(user);
    user->externalId = jsonText(json, "externalId");
    user->version = jsonText(json, "version");
    user->attributes = readRecords(member(json, "attributes"), &readSyncAttribute);
}

JsonPtr writeSyncGroup(const ROZSyncGroup* group)
{
    if (!group)
        return nullptr;
    JsonPtr json(cJSON_CreateObject());
    addText(json.get(), "externalId", group->externalId);
    addText(json.get(), "version", group->version);
    addRecords(json.get(), "attributes", group->attributes, &writeSyncAttribute);
    addStrings(json.get(), "members", group->members);
    return json;
}

void readSyncGroup(const cJSON* json, ROZSyncGroup* group)
{
    ROZSyncGroup_clear(group);
    group->version = jsonText(json, "version");
    group->externalId = jsonText(json, "externalId");
    // members is a plain string array rather than a record list, so it is read with
    // jsonStringArray and released with freeStringArray instead of readRecords and freeArray.
    group->members = jsonStringArray(json, "members");
    group->attributes = readRecords(member(json, "attributes"), &readSyncAttribute);
}

JsonPtr writeSyncAttribute(const ROZSyncAttribute* attribute)
{
    if (!attribute)
        return nullptr;
    JsonPtr json(cJSON_CreateObject());
    addText(json.get(), "name", attribute->name);
    addStrings(json.get(), "values", attribute->values);
    return json;
}

void readSyncAttribute(const cJSON* json, ROZSyncAttribute* attribute)
{
    ROZSyncAttribute_clear(attribute);
    attribute->name = jsonText(json, "name");
    attribute->values = jsonStringArray(json, "values");
}

JsonPtr writeSyncAttributeDescription(const ROZSyncAttributeDescription* description)
{
    if (!description)
        return nullptr;
    JsonPtr json(cJSON_CreateObject());
    addText(json.get(), "version", description->version);
    addText(json.get(), "name", description->name);
    addText(json.get(), "label", description->label);
    addBool(json.get(), "required", description->required);
    return json;
}

void readSyncAttributeDescription(const cJSON* json, ROZSyncAttributeDescription* description)
{
    ROZSyncAttributeDescription_clear(description);
    description->version = jsonText(json, "version");
    description->name = jsonText(json, "name");
    description->label = jsonText(json, "label");
    description->required = jsonBool(json, "required");
}

JsonPtr writeOrganization(const ROZOrganization* organization)
{
    if (!organization)
        return nullptr;
    JsonPtr json(cJSON_CreateObject());
    cJSON* out = json.get();
    addText(out, "name", organization->name);
    addText(out, "version", organization->version);
    addText(out, "adminUserName", organization->adminUserName);
    addText(out, "adminFirstName", organization->adminFirstName);
    addText(out, "adminLastName", organization->adminLastName);
    addText(out, "adminEmail", organization->adminEmail);
    addText(out, "referrerCode", organization->referrerCode);
    addText(out, "promoCode", organization->promoCode);
    addText(out, "adminPassword", organization->adminPassword);
    addText(out, "apiToken", organization->apiToken);
    return json;
}

void readOrganization(const cJSON* json, ROZOrganization* organization)
{
    ROZOrganization_clear(organization);
    organization->name = jsonText(json, "name");
    organization->version = jsonText(json, "version");
    organization->adminUserName = jsonText(json, "adminUserName");
    organization->adminFirstName = jsonText(json, "adminFirstName");
    organization->adminLastName = jsonText(json, "adminLastName");
    organization->adminEmail = jsonText(json, "adminEmail");
    organization->referrerCode = jsonText(json, "referrerCode");
    organization->promoCode = jsonText(json, "promoCode");
    organization->adminPassword = jsonText(json, "adminPassword");
    organization->apiToken = jsonText(json, "apiToken");
}

JsonPtr writeOrganizationOAuth2(const ROZOrganizationOAuth2* organization)
{
    if (!organization)
        return nullptr;
    JsonPtr json(cJSON_CreateObject());
    addText(json.get(), "name", organization->name);
    addText(json.get(), "version", organization->version);
    addText(json.get(), "oauth2ActivationToken", organization->oauth2ActivationToken);
    addText(json.get(), "referrerCode", organization->referrerCode);
    addText(json.get(), "promoCode", organization->promoCode);
    return json;
}

void readOrganizationOAuth2(const cJSON* json, ROZOrganizationOAuth2* organization)
{
    ROZOrganizationOAuth2_clear(organization);
    organization->name = jsonText(json, "name");
    organization->version = jsonText(json, "version");
    organization->oauth2ActivationToken = jsonText(json, "oauth2ActivationToken");
    organization->referrerCode = jsonText(json, "referrerCode");
    organization->promoCode = jsonText(json, "promoCode");
}

JsonPtr writeDirectoryConfig(const ROZDirectoryConfig* config)
{
    if (!config)
        return nullptr;
    JsonPtr json(cJSON_CreateObject());
    addText(json.get(), "certificates", config->certificates);
    addText(json.get(), "version", config->version);
    addText(json.get(), "domain", config->domain);
    addText(json.get(), "url", config->url);
    addInteger(json.get(), "timeout", config->timeout);
    return json;
}

void readDirectoryConfig(const cJSON* json, ROZDirectoryConfig* config)
{
    ROZDirectoryConfig_clear(config);
    config->version = jsonText(json, "version");
    config->certificates = jsonText(json, "certificates");
    config->domain = jsonText(json, "domain");
    config->url = jsonText(json, "url");
    config->timeout = int32Of(json, "timeout");
}

// This record has only a reader here. identityProviderId arrives as a JSON number narrowed to
// int32_t.
void readActivationInfo(const cJSON* json, ROZActivationInfo* info)
{
    ROZActivationInfo_clear(info);
    info->oauth2ClientId = jsonText(json, "oauth2ClientId");
    info->oauth2ClientSecret = jsonText(json, "oauth2ClientSecret");
    info->identityProviderId = int32Of(json, "identityProviderId");
    info->identityProviderName = jsonText(json, "identityProviderName");
}

JsonPtr writeApplicationLicense(const ROZApplicationLicense* license)
{
    if (!license)
        return nullptr;
    JsonPtr json(cJSON_CreateObject());
    cJSON* out = json.get();
    addInteger(out, "start", license->start);
    addInteger(out, "end", license->end);
    addInteger(out, "chargeModel", license->chargeModel);
    addInteger(out, "chargePeriod", license->chargePeriod);
    // cost is the one real-valued member. It is written with addReal and read with jsonReal so
    // that a fractional amount such as 9.99 survives.
    addReal(out, "cost", license->cost);
    addInteger(out, "count", license->count);
    addText(out, "version", license->version);
    return json;
}

void readApplicationLicense(const cJSON* json, ROZApplicationLicense* license)
{
    ROZApplicationLicense_clear(license);
    license->chargePeriod = int32Of(json, "chargePeriod");
    license->chargeModel = int32Of(json, "chargeModel");
    license->cost = jsonReal(json, "cost");
    license->count = int32Of(json, "count");
    // start and end skip int32Of and keep jsonInteger's full result, unlike the other counters of
    // this record, which are narrowed.
    license->start = jsonInteger(json, "start");
    license->end = jsonInteger(json, "end");
}

// Each list reader hands its node to readRecords together with the matching element reader, which
// gives each element the same clear-then-fill treatment as a single read.
ROZIdentityProvider** readIdentityProviderList(const cJSON* list) { return readRecords(list, &readIdentityProvider); }
ROZFederationMap** readFederationMapList(const cJSON* list) { return readRecords(list, &readFederationMap); }
ROZSyncUser** readSyncUserList(const cJSON* list) { return readRecords(list, &readSyncUser); }
ROZSyncGroup** readSyncGroupList(const cJSON* list) { return readRecords(list, &readSyncGroup); }
ROZSyncAttributeDescription** readSyncAttributeDescriptionList(const cJSON* list)
{
    return readRecords(list, &readSyncAttributeDescription);
}

}
