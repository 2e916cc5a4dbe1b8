/*
 * Implements the init, clear, copy and array functions of the public C records. Each _init zeroes
 * its record. Each non-trivial _clear frees the record's owned texts, byte arrays and nested
 * record arrays, picks the union member to free by the record's type tag, and zeroes the record,
 * so a cleared record equals a fresh one and a second clear frees nothing again. Copies go through
 * the record's JSON writer and reader, and the _PtrArray_ functions keep NULL-terminated arrays of
 * heap elements, which _free clears and frees one by one. SessionTransport's constructor and
 * destructor prepare and clear its certificate store, and ensureSessionTransport attaches a
 * transport to a session on first need.
 */
#include "api/Records.h"

#include "api/Json.h"
#include "api/Library.h"
#include "api/RecordArrays.h"
#include "api/SessionTransport.h"

#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace razozev {

using records::appendCopy;
using records::appendElement;
using records::clearContainer;
using records::copyThroughJson;
using records::freeArray;
using records::freeTexts;
using records::JsonShape;
using records::zero;

namespace {

// Reached only from ROZResourceDetails_clear when the resource's type is ROZ_RESOURCE_APPV; the
// entry points are a NULL-terminated array of heap records.
void clearAppVDetails(ROZAppVResourceDetails* appV)
{
    freeTexts({&appV->sharePath, &appV->packageId, &appV->versionId});
    freeArray(appV->entryPoints, &razozev::ROZAppVEntryPoint_clear);
    zero(appV);
}

// ROZVarideResourceDetails_clear and ROZVarideApplication_clear both pass their records here, so
// the two take the same clearing; the icon bytes are freed along with the texts.
void clearVarideFile(ROZVarideResourceDetails* file)
{
    freeTexts({&file->name, &file->description, &file->guid, &file->appExePath, &file->appFile,
        &file->launchUrl, &file->iconUrl});
    ROZByteArray_clear(&file->icon);
    zero(file);
}

}

// Frees each string up to the NULL terminator, then the array itself; a NULL array is accepted.
void freeStringArray(char** array)
{
    if (!array)
        return;
    for (size_t i = 0; array[i]; ++i)
        std::free(array[i]);
    std::free(array);
}

}

// prepare zeroes the store and creates its Windows mutex; if creation fails the store's lock stays
// NULL, which ensureSessionTransport checks before it keeps the transport.
SessionTransport::SessionTransport()
{
    razozev::HLVX509CertStore_prepare(&certStore);
}

// Runs when ROZUserSession_clear deletes the transport, and frees the stored certificates while
// holding the store's mutex.
SessionTransport::~SessionTransport()
{
    razozev::HLVX509CertStore_clear(&certStore);
}

namespace razozev {

void ROZUserSession_init(ROZUserSession* session) { zero(session); }

void ROZUserSession_clear(ROZUserSession* session)
{
    if (!session)
        return;
    freeTexts({&session->id, &session->sessionToken, &session->firstName, &session->lastName,
        &session->orgName, &session->clientId});
    // Deleting the transport clears its certificate store and drops its share of the session
    // overrides; deleting NULL does nothing.
    delete session->transport;
    zero(session);
}

void ensureSessionTransport(ROZUserSession* session)
{
    if (!session)
        return;
    // libraryLock makes the check and the attach one step, so two threads cannot both attach a
    // transport to the same session.
    std::lock_guard<std::mutex> hold(libraryLock());
    // A session keeps the transport it got first; later calls change neither its signature setting
    // nor its overrides.
    if (session->transport)
        return;
    auto transport = new (std::nothrow) SessionTransport;
    // On allocation failure the session stays without a transport, and sessionValidatesSignatures
    // falls back to the process-wide default.
    if (!transport)
        return;
    // Without its lock the certificate store would go unguarded.
    if (!transport->certStore.lock) {
        delete transport;
        return;
    }
    // The process-wide validation default is copied now, so a later ROZValidateAPISignatures call
    // does not change this session.
    transport->validateSignatures = validateSignaturesDefault() ? 1 : 0;
    // Captures the calling thread's current session settings, if any. Later changes made through
    // those settings still reach this session, but making other settings current does not.
    transport->overrides = threadSessionOverrides();
    session->transport = transport;
}

bool sessionValidatesSignatures(const ROZUserSession* session)
{
    if (session && session->transport)
        return session->transport->validateSignatures != 0;
    return validateSignaturesDefault();
}

void HLVOAuth2AccessToken_init(HLVOAuth2AccessToken* token) { zero(token); }

void HLVOAuth2AccessToken_clear(HLVOAuth2AccessToken* token)
{
    if (!token)
        return;
    freeTexts({&token->access_token, &token->token_type, &token->scope, &token->tenant, &token->refresh_token});
    zero(token);
}

void HLVOAuth2ClientActivationDetails_init(HLVOAuth2ClientActivationDetails* details) { zero(details); }

void HLVOAuth2ClientActivationDetails_clear(HLVOAuth2ClientActivationDetails* details)
{
    if (!details)
        return;
    freeTexts({&details->client_id, &details->client_secret});
    zero(details);
}

void ROZConnectorActivationToken_init(ROZConnectorActivationToken* token) { zero(token); }

void ROZConnectorActivationToken_clear(ROZConnectorActivationToken* token)
{
    if (!token)
        return;
    freeTexts({&token->ota, &token->url});
    zero(token);
}

void ROZUserInfo_init(ROZUserInfo* info) { zero(info); }

void ROZUserInfo_clear(ROZUserInfo* info)
{
    if (!info)
        return;
    freeTexts({&info->firstName, &info->lastName, &info->email, &info->imageUrl, &info->username, &info->uniqueId});
    zero(info);
}

void ROZUserInfoRESTResponse_init(ROZUserInfoRESTResponse* info) { zero(info); }
// Passes straight to ROZUserInfo_clear, which frees the user-info texts and zeroes the record.
void ROZUserInfoRESTResponse_clear(ROZUserInfoRESTResponse* info) { ROZUserInfo_clear(info); }

void ROZUserDevice_init(ROZUserDevice* device) { zero(device); }

void ROZUserDevice_clear(ROZUserDevice* device)
{
    if (!device)
        return;
    freeTexts({&device->version, &device->deviceId, &device->machineName, &device->osName, &device->osVersion,
        &device->osFamily});
    // The attributes are a NULL-terminated array of heap records, each cleared and freed before
    // the array.
    ROZDeviceAttributePtrArray_free(device->attributes);
    zero(device);
}

void ROZDeviceAttribute_init(ROZDeviceAttribute* attribute) { zero(attribute); }

void ROZDeviceAttribute_clear(ROZDeviceAttribute* attribute)
{
    if (!attribute)
        return;
    freeTexts({&attribute->name, &attribute->value});
    zero(attribute);
}

ROZDeviceAttribute* copyROZDeviceAttribute(const ROZDeviceAttribute* attribute)
{
    // The copy is a fresh heap record, filled by writing the attribute as JSON, printing and
    // parsing it, and reading it back; a NULL attribute gives NULL.
    return copyThroughJson(attribute, &writeDeviceAttribute, &readDeviceAttribute);
}

ROZDeviceAttribute** ROZDeviceAttributePtrArray_append(ROZDeviceAttribute** array, const ROZDeviceAttribute* attribute)
{
    // A NULL attribute leaves the array as it is. When the array cannot grow, the copy is cleared
    // and freed and the old array is returned. The caller must keep the returned pointer, because
    // growing may move the array.
    return appendCopy(array, attribute, &razozev::copyROZDeviceAttribute, &razozev::ROZDeviceAttribute_clear);
}

void ROZDeviceAttributePtrArray_free(ROZDeviceAttribute** array)
{
    freeArray(array, &razozev::ROZDeviceAttribute_clear);
}

void ROZServiceInfo_init(ROZServiceInfo* info) { zero(info); }

void ROZServiceInfo_clear(ROZServiceInfo* info)
{
    if (!info)
        return;
    freeTexts({&info->buildVersion, &info->serverTime});
    zero(info);
}

void ROZProxyInfo_init(ROZProxyInfo* proxy) { zero(proxy); }

void ROZProxyInfo_clear(ROZProxyInfo* proxy)
{
    if (!proxy)
        return;
    freeTexts({&proxy->host, &proxy->username, &proxy->password, &proxy->noProxy});
    zero(proxy);
}

ROZProxyInfo* ROZProxyInfoPtr_copy(const ROZProxyInfo* proxy)
{
    // Copied field by field, not through JSON; a record without a host gives NULL, the same case
    // proxySettingsOf treats as no proxy.
    if (!proxy || !proxy->host)
        return nullptr;
    auto copy = static_cast<ROZProxyInfo*>(std::calloc(1, sizeof(ROZProxyInfo)));
    if (!copy)
        return nullptr;
    copy->type = proxy->type;
    copy->port = proxy->port;
    // A NULL username, password or no-proxy list stays NULL in the copy, since ROZCopyString
    // returns NULL for NULL.
    copy->host = ROZCopyString(proxy->host);
    copy->username = ROZCopyString(proxy->username);
    copy->password = ROZCopyString(proxy->password);
    copy->noProxy = ROZCopyString(proxy->noProxy);
    return copy;
}

void HLVSSLErrorInfo_init(HLVSSLErrorInfo* info) { zero(info); }

void HLVSSLErrorInfo_clear(HLVSSLErrorInfo* info)
{
    if (!info)
        return;
    freeTexts({&info->pem, &info->notBefore, &info->notAfter, &info->fingerprint, &info->reason, &info->subject,
        &info->commonName});
    zero(info);
}

void HLVX509CertStore_init(HLVX509CertStore* store) { zero(store); }

void HLVX509CertStore_prepare(HLVX509CertStore* store)
{
    if (!store)
        return;
    zero(store);
    // A failed CreateMutexW leaves lock NULL, and ensureSessionTransport then deletes the
    // transport instead of attaching it.
    store->lock = CreateMutexW(nullptr, FALSE, nullptr);
}

void HLVX509CertStore_clear(HLVX509CertStore* store)
{
    if (!store)
        return;
    // Waiting for the mutex lets a thread that is using the store finish before its certificates
    // are freed.
    if (store->lock)
        WaitForSingleObject(store->lock, INFINITE);
    // Frees `count` certificates; when certs is NULL the loop does not run.
    for (int32_t i = 0; store->certs && i < store->count; ++i)
        X509_free(store->certs[i]);
    std::free(store->certs);
    if (store->lock) {
        ReleaseMutex(store->lock);
        // The mutex is released before its handle is closed; the zeroing below then leaves lock
        // NULL.
        CloseHandle(store->lock);
    }
    zero(store);
}

void ROZByteArray_init(ROZByteArray* bytes) { zero(bytes); }

void ROZByteArray_clear(ROZByteArray* bytes)
{
    if (!bytes)
        return;
    std::free(bytes->data);
    zero(bytes);
}

void ROZByteArray_append(ROZByteArray* byteArray, const uint8_t* bytes, uint32_t count)
{
    if (!byteArray || !bytes || count == 0)
        return;
    // An array whose length is 0 drops whatever buffer it still holds, so the new bytes start in a
    // fresh allocation.
    if (byteArray->length == 0) {
        std::free(byteArray->data);
        byteArray->data = nullptr;
    }
    // For example, length 3 and count 2 grow the buffer to 5 bytes and copy the new bytes to
    // offsets 3 and 4; if realloc fails, the array is left as it was.
    auto grown = static_cast<uint8_t*>(std::realloc(byteArray->data, byteArray->length + count));
    if (!grown)
        return;
    std::memcpy(grown + byteArray->length, bytes, count);
    byteArray->data = grown;
    byteArray->length += count;
}

char** ROZStringPtrArray_append(char** array, const char* text)
{
    if (!text)
        return array;
    char* copy = ROZCopyString(text);
    // A NULL text leaves the array unchanged; when the array cannot grow, the copy is freed and
    // the old array is returned.
    if (copy && !appendElement(array, copy))
        std::free(copy);
    return array;
}

void ROZResourceDetails_init(ROZResourceDetails* resource) { zero(resource); }

void ROZResourceDetails_clear(ROZResourceDetails* resource)
{
    if (!resource)
        return;
    freeTexts({&resource->id, &resource->name, &resource->description, &resource->iconUrl, &resource->version,
        &resource->launchUrl});
    ROZByteArray_clear(&resource->icon);
    // The type tag decides which member of details owns memory, so it must be read before the
    // record is zeroed; an unknown type frees nothing in details.
    switch (resource->type) {
    case ROZ_RESOURCE_VARIDE:
        ROZVarideResourceDetailsPackage_clear(&resource->details.varide);
        break;
    case ROZ_RESOURCE_RUDERO:
        ROZRuderoPoolResourceDetails_clear(&resource->details.ruderoPool);
        break;
    case ROZ_RESOURCE_VURAZARE:
        ROZVurAzareResourceDetails_clear(&resource->details.vurAzare);
        break;
    case ROZ_RESOURCE_APPV:
        clearAppVDetails(&resource->details.appV);
        break;
    default:
        break;
    }
    zero(resource);
}

ROZResourceDetails* copyROZResourceDetails(const ROZResourceDetails* resource)
{
    // The copy carries what writeResourceDetails writes and readResourceDetails reads back,
    // including the type-specific details those two handle.
    return copyThroughJson(resource, &writeResourceDetails, &readResourceDetails);
}

ROZResourceDetails** ROZResourceDetailsPtrArray_append(ROZResourceDetails** array, const ROZResourceDetails* resource)
{
    return appendCopy(array, resource, &razozev::copyROZResourceDetails, &razozev::ROZResourceDetails_clear);
}

void ROZResourceDetailsPtrArray_free(ROZResourceDetails** array)
{
    freeArray(array, &razozev::ROZResourceDetails_clear);
}

void ROZResourceDetailsArrayContainer_init(ROZResourceDetailsArrayContainer* container) { zero(container); }

void ROZResourceDetailsArrayContainer_clear(ROZResourceDetailsArrayContainer* container)
{
    clearContainer(container, &razozev::ROZResourceDetailsPtrArray_free);
}

void ROZVarideResourceDetailsPackage_init(ROZVarideResourceDetailsPackage* package) { zero(package); }

void ROZVarideResourceDetailsPackage_clear(ROZVarideResourceDetailsPackage* package)
{
    if (!package)
        return;
    freeTexts({&package->guid, &package->appVersion, &package->name});
    freeStringArray(package->appExePaths);
    // The package owns its exe path strings and its file records; both arrays are freed element by
    // element.
    ROZVarideResourceDetailsPtrArray_free(package->appFiles);
    zero(package);
}

void ROZVarideResourceDetails_init(ROZVarideResourceDetails* file) { zero(file); }
void ROZVarideResourceDetails_clear(ROZVarideResourceDetails* file)
{
    if (file)
        clearVarideFile(file);
}

ROZVarideResourceDetails* copyROZVarideResourceDetails(const ROZVarideResourceDetails* file)
{
    return copyThroughJson(file, &writeVarideFile, &readVarideFile);
}

ROZVarideResourceDetails** ROZVarideResourceDetailsPtrArray_append(ROZVarideResourceDetails** array,
    const ROZVarideResourceDetails* file)
{
    return appendCopy(array, file, &razozev::copyROZVarideResourceDetails, &razozev::ROZVarideResourceDetails_clear);
}

void ROZVarideResourceDetailsPtrArray_free(ROZVarideResourceDetails** array)
{
    freeArray(array, &razozev::ROZVarideResourceDetails_clear);
}

void ROZRuderoPoolResourceDetails_init(ROZRuderoPoolResourceDetails* pool) { zero(pool); }

void ROZRuderoPoolResourceDetails_clear(ROZRuderoPoolResourceDetails* pool)
{
    if (!pool)
        return;
    freeTexts({&pool->externalId, &pool->poolname, &pool->ruderoBroker, &pool->poolType, &pool->poolSource,
        &pool->protocolDefault});
    freeStringArray(pool->protocolLevels);
    zero(pool);
}

void ROZVurAzareResourceDetails_init(ROZVurAzareResourceDetails* host) { zero(host); }

void ROZVurAzareResourceDetails_clear(ROZVurAzareResourceDetails* host)
{
    if (!host)
        return;
    freeTexts({&host->host, &host->port, &host->os, &host->protocol, &host->ruderoPoolDN, &host->certThumbprint});
    // Each installed item's clear may free nested groups in turn, so the whole tree under this
    // host is released.
    ROZInstalledVurAzareItemPtrArray_free(host->installedApps);
    zero(host);
}

void ROZInstalledVurAzareItem_init(ROZInstalledVurAzareItem* item) { zero(item); }

void ROZInstalledVurAzareItem_clear(ROZInstalledVurAzareItem* item)
{
    if (!item)
        return;
    freeTexts({&item->displayName, &item->filePath});
    // Only a group frees nested items and only an app frees a link target; other item types free
    // just the two texts.
    if (item->itemType == ROZ_ITEM_GROUP)
        ROZInstalledVurAzareItemPtrArray_free(item->items);
    else if (item->itemType == ROZ_ITEM_APP)
        freeText(&item->linkTarget);
    zero(item);
}

ROZInstalledVurAzareItem* copyROZInstalledVurAzareItem(const ROZInstalledVurAzareItem* item)
{
    return copyThroughJson(item, &writeInstalledItem, &readInstalledItem);
}

ROZInstalledVurAzareItem** ROZInstalledVurAzareItemPtrArray_append(ROZInstalledVurAzareItem** array,
    const ROZInstalledVurAzareItem* item)
{
    return appendCopy(array, item, &razozev::copyROZInstalledVurAzareItem, &razozev::ROZInstalledVurAzareItem_clear);
}

void ROZInstalledVurAzareItemPtrArray_free(ROZInstalledVurAzareItem** array)
{
    freeArray(array, &razozev::ROZInstalledVurAzareItem_clear);
}

void ROZAppVEntryPoint_init(ROZAppVEntryPoint* entryPoint) { zero(entryPoint); }

void ROZAppVEntryPoint_clear(ROZAppVEntryPoint* entryPoint)
{
    if (!entryPoint)
        return;
    freeTexts({&entryPoint->name, &entryPoint->version, &entryPoint->description});
    zero(entryPoint);
}

void ROZXenAppResourceDetails_init(ROZXenAppResourceDetails* details) { zero(details); }
// These records are only zeroed; no member is freed here.
void ROZXenAppResourceDetails_clear(ROZXenAppResourceDetails* details) { zero(details); }
void ROZResourceDetailsPref_init(ROZResourceDetailsPref* pref) { zero(pref); }
void ROZResourceDetailsPref_clear(ROZResourceDetailsPref* pref) { zero(pref); }

void ROZApplication_init(ROZApplication* application) { zero(application); }

void ROZApplication_clear(ROZApplication* application)
{
    if (!application)
        return;
    freeTexts({&application->id, &application->name, &application->description, &application->iconUrl,
        &application->version});
    ROZByteArray_clear(&application->icon);
    // Only a Varide application frees a package and only a SaaS one a launch URL; other types free
    // nothing in details.
    if (application->type == ROZ_APPLICATION_VARIDE)
        ROZVarideApplicationPackage_clear(&application->details.varide);
    else if (application->type == ROZ_APPLICATION_SAAS)
        freeText(&application->details.saas.launchUrl);
    zero(application);
}

ROZApplication* copyROZApplication(const ROZApplication* application)
{
    return copyThroughJson(application, &writeApplication, &readApplication);
}

ROZApplication** ROZApplicationPtrArray_append(ROZApplication** array, const ROZApplication* application)
{
    return appendCopy(array, application, &razozev::copyROZApplication, &razozev::ROZApplication_clear);
}

void ROZApplicationPtrArray_free(ROZApplication** array)
{
    freeArray(array, &razozev::ROZApplication_clear);
}

void ROZApplicationArrayContainer_init(ROZApplicationArrayContainer* container) { zero(container); }

void ROZApplicationArrayContainer_clear(ROZApplicationArrayContainer* container)
{
    clearContainer(container, &razozev::ROZApplicationPtrArray_free);
}

void ROZVarideApplicationPackage_init(ROZVarideApplicationPackage* package) { zero(package); }

void ROZVarideApplicationPackage_clear(ROZVarideApplicationPackage* package)
{
    if (!package)
        return;
    freeTexts({&package->guid, &package->appVersion, &package->launchUrl, &package->name});
    freeStringArray(package->appExePaths);
    ROZVarideApplicationPtrArray_free(package->appFiles);
    zero(package);
}

void ROZVarideApplication_init(ROZVarideApplication* file) { zero(file); }
void ROZVarideApplication_clear(ROZVarideApplication* file)
{
    if (file)
        clearVarideFile(file);
}

ROZVarideApplication* copyROZVarideApplication(const ROZVarideApplication* file)
{
    // Varide application files are copied with the same JSON writer and reader as Varide resource
    // files.
    return copyThroughJson(file, &writeVarideFile, &readVarideFile);
}

ROZVarideApplication** ROZVarideApplicationPtrArray_append(ROZVarideApplication** array, const ROZVarideApplication* file)
{
    return appendCopy(array, file, &razozev::copyROZVarideApplication, &razozev::ROZVarideApplication_clear);
}

void ROZVarideApplicationPtrArray_free(ROZVarideApplication** array)
{
    freeArray(array, &razozev::ROZVarideApplication_clear);
}

void ROZResourceDetailsEntitlement_init(ROZResourceDetailsEntitlement* entitlement) { zero(entitlement); }
// Entitlement records are only zeroed; no member is freed here.
void ROZResourceDetailsEntitlement_clear(ROZResourceDetailsEntitlement* entitlement) { zero(entitlement); }
void ROZEntitlementByType_init(ROZEntitlementByType* entitlement) { zero(entitlement); }
void ROZEntitlementByType_clear(ROZEntitlementByType* entitlement) { zero(entitlement); }

ROZEntitlementByType* copyROZEntitlementByType(const ROZEntitlementByType* entitlement)
{
    // The keyed shape hands readEntitlementByType the one member under the type's key, not the
    // outer object.
    return copyThroughJson(entitlement, &writeEntitlementByType, &readEntitlementByType, JsonShape::kKeyedByType);
}

ROZEntitlementByType** ROZEntitlementByTypePtrArray_append(ROZEntitlementByType** array,
    const ROZEntitlementByType* entitlement)
{
    return appendCopy(array, entitlement, &razozev::copyROZEntitlementByType, &razozev::ROZEntitlementByType_clear);
}

void ROZEntitlementByTypePtrArray_free(ROZEntitlementByType** array)
{
    freeArray(array, &razozev::ROZEntitlementByType_clear);
}

void ROZEntitlementByTypeArrayContainer_init(ROZEntitlementByTypeArrayContainer* container) { zero(container); }

void ROZEntitlementByTypeArrayContainer_clear(ROZEntitlementByTypeArrayContainer* container)
{
    clearContainer(container, &razozev::ROZEntitlementByTypePtrArray_free);
}

void ROZModuleAvailByType_init(ROZModuleAvailByType* availability) { zero(availability); }
void ROZModuleAvailByType_clear(ROZModuleAvailByType* availability) { zero(availability); }

ROZModuleAvailByType* copyROZModuleAvailByType(const ROZModuleAvailByType* availability)
{
    // As with entitlements, the reader gets the member under the type's key.
    return copyThroughJson(availability, &writeModuleAvailByType, &readModuleAvailByType, JsonShape::kKeyedByType);
}

ROZModuleAvailByType** ROZModuleAvailByTypePtrArray_append(ROZModuleAvailByType** array,
    const ROZModuleAvailByType* availability)
{
    return appendCopy(array, availability, &razozev::copyROZModuleAvailByType, &razozev::ROZModuleAvailByType_clear);
}

void ROZModuleAvailByTypePtrArray_free(ROZModuleAvailByType** array)
{
    freeArray(array, &razozev::ROZModuleAvailByType_clear);
}

void ROZModuleAvailByTypeArrayContainer_init(ROZModuleAvailByTypeArrayContainer* container) { zero(container); }

void ROZModuleAvailByTypeArrayContainer_clear(ROZModuleAvailByTypeArrayContainer* container)
{
    clearContainer(container, &razozev::ROZModuleAvailByTypePtrArray_free);
}

void ROZUserDeviceStatus_init(ROZUserDeviceStatus* status) { zero(status); }
void ROZUserDeviceStatus_clear(ROZUserDeviceStatus* status) { zero(status); }

void ROZUserResourcesRESTResponse_init(ROZUserResourcesRESTResponse* response) { zero(response); }

void ROZUserResourcesRESTResponse_clear(ROZUserResourcesRESTResponse* response)
{
    if (!response)
        return;
    // The resources array and the entity tag are the parts freed here; the rest of the response is
    // then zeroed.
    ROZResourceDetailsPtrArray_free(response->resources);
    freeText(&response->etag);
    zero(response);
}

void ROZUserEntitlementRESTResponse_init(ROZUserEntitlementRESTResponse* response) { zero(response); }

void ROZUserEntitlementRESTResponse_clear(ROZUserEntitlementRESTResponse* response)
{
    if (!response)
        return;
    ROZEntitlementByTypePtrArray_free(response->entitlements);
    freeText(&response->etag);
    zero(response);
}

void ROZUserModuleAvailRESTResponse_init(ROZUserModuleAvailRESTResponse* response) { zero(response); }

void ROZUserModuleAvailRESTResponse_clear(ROZUserModuleAvailRESTResponse* response)
{
    if (!response)
        return;
    ROZModuleAvailByTypePtrArray_free(response->availabilities);
    freeText(&response->etag);
    zero(response);
}

void ROZUserDeviceStatusRESTResponse_init(ROZUserDeviceStatusRESTResponse* response) { zero(response); }
void ROZUserDeviceStatusRESTResponse_clear(ROZUserDeviceStatusRESTResponse* response) { zero(response); }

void HLVRESTResponse_init(HLVRESTResponse* response) { zero(response); }

void HLVRESTResponse_clear(HLVRESTResponse* response)
{
    if (!response)
        return;
    // The message is freed for every kind. The kind then selects the payload member to clear, so
    // it is read before zeroing, and kinds not listed free nothing in the payload.
    freeText(&response->message);
    switch (response->kind) {
    case HLV_RESPONSE_USERINFO:
        ROZUserInfo_clear(&response->payload.userInfo);
        break;
    case HLV_RESPONSE_RESOURCES:
        ROZUserResourcesRESTResponse_clear(&response->payload.resources);
        break;
    case HLV_RESPONSE_ENTITLEMENT:
        ROZUserEntitlementRESTResponse_clear(&response->payload.entitlements);
        break;
    case HLV_RESPONSE_MODULEAVAIL:
        ROZUserModuleAvailRESTResponse_clear(&response->payload.availabilities);
        break;
    default:
        break;
    }
    zero(response);
}

}
