/*
 * Implements the administration calls and connector activation as thin wrappers over a few private
 * helpers. Each public call checks its pointers and answers invalidParameters on a null. Otherwise
 * it passes a REST path and its id segments to a helper that builds the tenant URL with
 * serviceUrl, serializes records with the write functions and sends everything through
 * processRequest. Reads go through getTagged, so the caller's entity tag travels with the request
 * and a fresh one lands in the record or container. Adds take one of two paths: addWithLocation
 * follows the Location header through readLocation, while addWithAnswer reads the created record
 * straight from the POST answer.
 */
#include "api/AdminCalls.h"

#include "api/AdminJson.h"
#include "api/AdminRecords.h"
#include "api/CallSupport.h"
#include "api/Enums.h"
#include "api/Json.h"

#include <libxml/uri.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <strings.h>
#include <vector>

namespace razozev {
namespace {

// Paths are relative to the tenant, and several calls share one path, telling themselves apart
// only by method and segments: kApplicationsPath alone serves the list, the single read, add,
// update and delete of applications.
const char kApplicationsPath[] = "/SAAS/API/1.0/REST/admin/applications";
// Takes the user id as its one segment.
const char kApplicationsForUserPath[] = "/SAAS/API/1.0/REST/admin/applications/user";
// The name goes out as a path segment, and the answer is kept as raw text (readText), not parsed
// as JSON.
const char kFindApplicationPath[] = "/SAAS/API/1.0/REST/admin/applications/find";
// Used with a POST form and no body; the application id is the only segment.
const char kSubscribePath[] = "/SAAS/API/1.0/REST/admin/applications/subscribe";
const char kLicensePath[] = "/SAAS/API/1.0/REST/admin/applications/license";
const char kEntitlementsPath[] = "/SAAS/API/1.0/REST/admin/entitlements";
const char kFindUserPath[] = "/SAAS/API/1.0/REST/admin/users/find";
const char kFindGroupPath[] = "/SAAS/API/1.0/REST/admin/groups/find";
const char kIdentityProvidersPath[] = "/SAAS/API/1.0/REST/admin/federation/idps";
const char kFederationMapsPath[] = "/SAAS/API/1.0/REST/admin/federation/mapping";
const char kDirectoryConfigPath[] = "/SAAS/API/1.0/REST/admin/federation/ad";
const char kSyncUsersPath[] = "/SAAS/API/1.0/REST/admin/sync/users";
// Nested under the sync users path, with the user id as segment and the role as a query field.
const char kSystemRolePath[] = "/SAAS/API/1.0/REST/admin/sync/users/role";
const char kSyncGroupsPath[] = "/SAAS/API/1.0/REST/admin/sync/groups";
const char kSyncAttributesPath[] = "/SAAS/API/1.0/REST/admin/sync/attributes";
const char kOrganizationPath[] = "/SAAS/API/1.0/REST/system/org";
const char kOAuth2OrganizationPath[] = "/SAAS/API/1.0/REST/system/org/oauth2";
// The only path here used without a signed-in session; ROZActivateConnector builds its URL from
// the tenant name.
const char kConnectorActivationPath[] = "/SAAS/API/1.0/REST/connector/activate";

// libcurl's "unsupported protocol", the result a redirect from https to
// http gets from the engine.
constexpr ROZResultCode kRefusedScheme = -(200 + 1);

// Lets a unique_ptr release an xmlURI from xmlParseURI with xmlFreeURI, so readLocation frees the
// parsed URI on every exit.
struct UriDeleter {
    void operator()(xmlURI* uri) const { xmlFreeURI(uri); }
};
using UriPtr = std::unique_ptr<xmlURI, UriDeleter>;

using Segments = std::initializer_list<const char*>;

// The tenant's URL of a REST path with its escaped id segments.
HeapText serviceUrl(const ROZUserSession* session, const char* path, Segments segments, const char* query = nullptr)
{
    // The segments are copied so a null terminator can be appended, because buildServiceUrl takes
    // a null-ended array: {"a", "b"} becomes ["a", "b", nullptr], and an empty list becomes
    // [nullptr], which adds no segment.
    std::vector<const char*> list(segments);
    list.push_back(nullptr);
    return HeapText(buildServiceUrl(session, session->orgName, path, list.data(), query));
}

// printJsonText's text is owned by the HeapText, and every caller returns -1 without sending
// anything when that text is empty.
HeapText textOf(const JsonPtr& json) { return HeapText(printJsonText(json.get())); }

// Two endpoints match only when scheme, host and port all match, with the host compared
// case-insensitively ("Tenant" equals "tenant"). An empty host on the request side never matches,
// so such a read goes out on a temporary session.
bool sameOrigin(const UrlEndpoint& a, const UrlEndpoint& b)
{
    return !a.host.empty() && a.scheme == b.scheme && strcasecmp(a.host.c_str(), b.host.c_str()) == 0
        && a.port == b.port;
}

std::string resolveLocation(const char* location, const char* requestUrl)
{
    xmlChar* resolved = xmlBuildURI(reinterpret_cast<const xmlChar*>(location), reinterpret_cast<const xmlChar*>(requestUrl));
    std::string out = resolved ? reinterpret_cast<const char*>(resolved) : location;
    xmlFree(resolved);
    return out;
}

// Reads the record a Location names, with the rules the engine applies to
// redirects: never from https to http, and the session's credential and
// cookies only for the host the add went to (elsewhere the read goes out
// on a session of its own, without them).
template <typename Record>
ROZResultCode readLocation(const char* exportName, ROZUserSession* session, const char* requestUrl,
    const char* location, Record* created, void (*read)(const cJSON*, Record*))
{
    // The scheme check runs on the resolved target, so even a relative Location is judged by the
    // scheme it ends up with, and a refusal returns before any request is made.
    const std::string target = resolveLocation(location, requestUrl);
    const UrlEndpoint from = endpointOf(requestUrl);
    const UrlEndpoint to = endpointOf(target);
    if (!schemeMayFollow(from, to)) {
        logMessage("%s: refused to read the new record over %s:\n", exportName, to.scheme.c_str());
        return kRefusedScheme;
    }
    // The target's path part is passed to processRequest where other calls pass their REST path.
    // It is empty when the target does not parse or has no path.
    UriPtr uri(xmlParseURI(target.c_str()));
    const std::string landing = uri && uri->path ? uri->path : "";
    // The optional holds the temporary session only for a cross-origin target, and `reader` points
    // into it. It has to outlive processRequest, so it lives until the function returns.
    std::optional<TemporarySession> stranger;
    ROZUserSession* reader = session;
    if (!sameOrigin(from, to)) {
        stranger.emplace(session->orgName);
        reader = stranger->get();
    }
    ScopedHeaders headers;
    char* body = nullptr;
    const ROZResultCode result =
        processRequest(reader, target.c_str(), nullptr, landing.c_str(), RequestGet, &body, headers.get());
    // The answer is owned at once, so it is freed on every path, including a failed request that
    // still returned text.
    HeapText owned(body);
    // The record is filled and its version replaced by the answer's entity tag only on success; on
    // failure `created` stays as the caller left it.
    if (result == 0) {
        JsonPtr json = parseJson(body);
        read(json.get(), created);
        takeEntityTag(&created->version, headers.get());
    }
    return result;
}

// The callback frees the container's previous items before storing the new array, so repeated
// reads into one container do not leak. When getTagged does not run the callback, the old items
// and etag stay.
template <typename Container, typename Item>
ROZResultCode readList(ROZUserSession* session, const char* path, Segments segments, const char* query,
    const char* etag, Container* container, Item** (*readItems)(const cJSON*), void (*freeItems)(Item**))
{
    HeapText url = serviceUrl(session, path, segments, query);
    return getTagged(session, url.get(), path, etag, &container->etag, [&](const char* body) {
        JsonPtr json = parseJson(body);
        freeItems(container->items);
        container->items = readItems(json.get());
    });
}

// `version` is the record's own version field; the reader empties it and
// the answer's entity tag (or the tag sent) takes its place.
template <typename Record>
ROZResultCode readOne(ROZUserSession* session, const char* path, Segments segments, const char* etag, Record* record,
    char** version, void (*read)(const cJSON*, Record*))
{
    // The record is filled in place by `read`, and `version` points into that same record, so
    // getTagged's tag handling and the parse act on one object.
    HeapText url = serviceUrl(session, path, segments);
    return getTagged(session, url.get(), path, etag, version, [&](const char* body) {
        JsonPtr json = parseJson(body);
        read(json.get(), record);
    });
}

// The output is cleared first, so a failure before any answer leaves null rather than the caller's
// old pointer. On success the caller owns the raw answer text, which the other helpers here free
// through HeapText.
ROZResultCode readText(ROZUserSession* session, const char* path, const char* segment, const char* query, char** text)
{
    *text = nullptr;
    HeapText url = serviceUrl(session, path, {segment}, query);
    return processRequest(session, url.get(), nullptr, path, RequestGet, text, nullptr);
}

// Posts the record as JSON, then, when asked, reads the new record from the address the server
// names in Location.
template <typename Record>
ROZResultCode addWithLocation(const char* exportName, ROZUserSession* session, const char* path, Segments segments,
    const JsonPtr& json, Record* created, void (*read)(const cJSON*, Record*))
{
    HeapText text = textOf(json);
    // A record that does not serialize sends nothing and returns -1.
    if (!text)
        return -1;
    HeapText url = serviceUrl(session, path, segments);
    ScopedHeaders headers;
    const ROZResultCode result =
        processRequest(session, url.get(), text.get(), path, RequestPostJson, nullptr, headers.get());
    // The POST's result stands, and `created` stays untouched, when the POST failed, the caller
    // passed no `created`, or the answer had no Location. In each of these cases no second request
    // is made.
    if (result != 0 || !created || !headers->location || !url)
        return result;
    return readLocation(exportName, session, url.get(), headers->location, created, read);
}

// Unlike addWithLocation, the created record comes from the POST answer's own body, so one request
// does both the add and the read.
template <typename Record>
ROZResultCode addWithAnswer(ROZUserSession* session, const char* path, const JsonPtr& json, Record* created,
    void (*read)(const cJSON*, Record*))
{
    HeapText text = textOf(json);
    if (!text)
        return -1;
    HeapText url = serviceUrl(session, path, {});
    ScopedHeaders headers;
    char* body = nullptr;
    // The answer body is requested only when the caller wants the created record.
    const ROZResultCode result = processRequest(
        session, url.get(), text.get(), path, RequestPostJson, created ? &body : nullptr, headers.get());
    HeapText owned(body);
    // An empty answer ("") leaves `created` untouched. The version is replaced only when the
    // answer carried an entity tag, whereas readLocation always hands the headers to
    // takeEntityTag.
    if (result == 0 && created && body && *body) {
        JsonPtr answer = parseJson(body);
        read(answer.get(), created);
        if (headers->etag)
            takeEntityTag(&created->version, headers.get());
    }
    return result;
}

// For adds that return nothing to the caller (users and groups); the answer body is not read.
ROZResultCode post(ROZUserSession* session, const char* path, Segments segments, const JsonPtr& json)
{
    HeapText text = textOf(json);
    if (!text)
        return -1;
    HeapText url = serviceUrl(session, path, segments);
    return processRequest(session, url.get(), text.get(), path, RequestPostJson, nullptr, nullptr);
}

// The version goes out as If-None-Match, which is how the server tells an
// update of the current record from one of an outdated copy.
ROZResultCode update(ROZUserSession* session, const char* path, Segments segments, const JsonPtr& json,
    const char* version)
{
    // A record that does not serialize returns -1 before any URL is built.
    HeapText text = textOf(json);
    if (!text)
        return -1;
    HeapText url = serviceUrl(session, path, segments);
    ScopedHeaders headers;
    // The headers get a copy of the version, so the caller's record is not changed by the request.
    headers->etag = ROZCopyString(version);
    return processRequest(session, url.get(), text.get(), path, RequestPutJson, nullptr, headers.get());
}

// `kind` picks the method (delete, PUT or form POST). No JSON is sent and no answer is kept, so
// only the result code reaches the caller.
ROZResultCode withoutBody(ROZUserSession* session, const char* path, Segments segments, uint32_t kind,
    const char* query = nullptr)
{
    HeapText url = serviceUrl(session, path, segments, query);
    return processRequest(session, url.get(), nullptr, path, kind, nullptr, nullptr);
}

// The filters of the application lists; false for a type or state that has
// no name, which would otherwise silently widen the list.
bool applicationFilters(const ROZApplicationType* type, const ROZApplicationStateArg* state, HeapText* query)
{
    // A null pointer means no filter. A given value whose name lookup returns null makes the whole
    // call fail: for example, a type with no name returns false, and the caller reports invalid
    // parameters without sending anything.
    const char* typeName = type ? applicationTypeName(*type) : nullptr;
    const char* stateName = state ? applicationStateArgName(*state) : nullptr;
    if ((type && !typeName) || (state && !stateName))
        return false;
    // The query starts from nothing, and the state field is appended to the text holding the type
    // field.
    char* text = appendFormField(nullptr, "type", typeName, true);
    text = appendFormField(text, "state", stateName, true);
    query->reset(text);
    return true;
}

}

// Paging is optional: start is sent only when it is 0 or more, and size only when above 0. start =
// 0, size = 0 sends only start=0, and start = -1, size = 20 sends only size=20.
ROZResultCode ROZGetApplicationsForOrg(ROZUserSession* session, const ROZApplicationType* type,
    const ROZApplicationStateArg* state, int32_t start, int32_t size, const char* etag,
    ROZApplicationArrayContainer* applications)
{
    static const char kName[] = "ROZGetApplicationsForOrg";
    traceStarted(kName);
    HeapText query;
    if (!session || !applications || !applicationFilters(type, state, &query))
        return invalidParameters(kName);
    // The text is taken out of `query` so the appends can work on it, then handed back so it is
    // freed when the call returns.
    char* text = query.release();
    if (start >= 0)
        text = appendFormField(text, "start", start);
    if (size > 0)
        text = appendFormField(text, "size", size);
    query.reset(text);
    return readList(session, kApplicationsPath, {}, query.get(), etag, applications, &readApplicationList,
        &razozev::ROZApplicationPtrArray_free);
}

// Same filters as the organization list, but with the user id as a segment and no paging fields.
ROZResultCode ROZGetApplicationsForUser(ROZUserSession* session, const char* userId, const ROZApplicationType* type,
    const ROZApplicationStateArg* state, const char* etag, ROZApplicationArrayContainer* applications)
{
    static const char kName[] = "ROZGetApplicationsForUser";
    traceStarted(kName);
    HeapText query;
    if (!session || !userId || !applications || !applicationFilters(type, state, &query))
        return invalidParameters(kName);
    return readList(session, kApplicationsForUserPath, {userId}, query.get(), etag, applications,
        &readApplicationList, &razozev::ROZApplicationPtrArray_free);
}

ROZResultCode ROZGetApplication(ROZUserSession* session, const char* applicationId, const char* etag,
    ROZApplication* application)
{
    static const char kName[] = "ROZGetApplication";
    traceStarted(kName);
    if (!session || !applicationId || !application)
        return invalidParameters(kName);
    return readOne(session, kApplicationsPath, {applicationId}, etag, application, &application->version,
        &readApplication);
}

// The name is the path segment and appType a query field. `applicationId` receives the raw answer
// text, which the caller then owns.
ROZResultCode ROZGetApplicationIdWithAppType(ROZUserSession* session, const char* name, char** applicationId,
    const char* appType)
{
    static const char kName[] = "ROZGetApplicationIdWithAppType";
    traceStarted(kName);
    if (!session || !name || !applicationId)
        return invalidParameters(kName);
    HeapText query(appendFormField(nullptr, "appType", appType, true));
    return readText(session, kFindApplicationPath, name, query.get(), applicationId);
}

ROZResultCode ROZGetApplicationId(ROZUserSession* session, const char* name, char** applicationId)
{
    static const char kName[] = "ROZGetApplicationId";
    traceStarted(kName);
    if (!session || !name || !applicationId)
        return invalidParameters(kName);
    return readText(session, kFindApplicationPath, name, nullptr, applicationId);
}

// `created` may be null; the add is then sent, but the Location is not read.
ROZResultCode ROZAddApplication(ROZUserSession* session, const ROZApplication* application, ROZApplication* created)
{
    static const char kName[] = "ROZAddApplication";
    traceStarted(kName);
    if (!session || !application)
        return invalidParameters(kName);
    return addWithLocation(kName, session, kApplicationsPath, {}, writeApplication(application), created,
        &readApplication);
}

// The id is required because it becomes the segment, and the record's version goes with the
// request to mark which copy is being updated.
ROZResultCode ROZUpdateApplication(ROZUserSession* session, const ROZApplication* application)
{
    static const char kName[] = "ROZUpdateApplication";
    traceStarted(kName);
    if (!session || !application || !application->id)
        return invalidParameters(kName);
    return update(session, kApplicationsPath, {application->id}, writeApplication(application), application->version);
}

// Subscribes by sending a bodiless form POST with the application id as segment.
ROZResultCode ROZAddApplicationToOrg(ROZUserSession* session, const char* applicationId)
{
    static const char kName[] = "ROZAddApplicationToOrg";
    traceStarted(kName);
    if (!session || !applicationId)
        return invalidParameters(kName);
    return withoutBody(session, kSubscribePath, {applicationId}, RequestPostForm);
}

// `override` goes out as a query field on the DELETE.
ROZResultCode ROZDeleteApplicationFromOrg(ROZUserSession* session, const char* applicationId, ROZBool override)
{
    static const char kName[] = "ROZDeleteApplicationFromOrg";
    traceStarted(kName);
    if (!session || !applicationId)
        return invalidParameters(kName);
    HeapText query(appendFormBool(nullptr, "override", override));
    return withoutBody(session, kApplicationsPath, {applicationId}, RequestDelete, query.get());
}

ROZResultCode ROZGetEntitlements(ROZUserSession* session, const char* applicationId, const char* etag,
    ROZEntitlementContainer* entitlements)
{
    static const char kName[] = "ROZGetEntitlements";
    traceStarted(kName);
    if (!session || !applicationId || !entitlements)
        return invalidParameters(kName);
    return readOne(session, kEntitlementsPath, {applicationId}, etag, entitlements, &entitlements->version,
        &readEntitlementContainer);
}

// The entitlements' own version goes with the request, like the record updates.
ROZResultCode ROZModifyEntitlement(ROZUserSession* session, const char* applicationId,
    const ROZEntitlementContainer* entitlements)
{
    static const char kName[] = "ROZModifyEntitlement";
    traceStarted(kName);
    if (!session || !applicationId || !entitlements)
        return invalidParameters(kName);
    return update(session, kEntitlementsPath, {applicationId}, writeEntitlementContainer(entitlements),
        entitlements->version);
}

ROZResultCode ROZGetApplicationLicense(ROZUserSession* session, const char* applicationId, const char* etag,
    ROZApplicationLicense* license)
{
    static const char kName[] = "ROZGetApplicationLicense";
    traceStarted(kName);
    if (!session || !applicationId || !license)
        return invalidParameters(kName);
    return readOne(session, kLicensePath, {applicationId}, etag, license, &license->version, &readApplicationLicense);
}

// The license is added under the application id segment, and `created` is read from the Location
// as with other adds.
ROZResultCode ROZAddApplicationLicense(ROZUserSession* session, const char* applicationId,
    const ROZApplicationLicense* license, ROZApplicationLicense* created)
{
    static const char kName[] = "ROZAddApplicationLicense";
    traceStarted(kName);
    if (!session || !applicationId || !license)
        return invalidParameters(kName);
    return addWithLocation(kName, session, kLicensePath, {applicationId}, writeApplicationLicense(license), created,
        &readApplicationLicense);
}

ROZResultCode ROZModifyApplicationLicense(ROZUserSession* session, const char* applicationId,
    const ROZApplicationLicense* license)
{
    static const char kName[] = "ROZModifyApplicationLicense";
    traceStarted(kName);
    if (!session || !applicationId || !license)
        return invalidParameters(kName);
    return update(session, kLicensePath, {applicationId}, writeApplicationLicense(license), license->version);
}

ROZResultCode ROZDeleteApplicationLicense(ROZUserSession* session, const char* applicationId)
{
    static const char kName[] = "ROZDeleteApplicationLicense";
    traceStarted(kName);
    if (!session || !applicationId)
        return invalidParameters(kName);
    return withoutBody(session, kLicensePath, {applicationId}, RequestDelete);
}

// The user name is the segment, and `userId` receives the answer as text, owned by the caller.
ROZResultCode ROZGetUserId(ROZUserSession* session, const char* userName, char** userId)
{
    static const char kName[] = "ROZGetUserId";
    traceStarted(kName);
    if (!session || !userName || !userId)
        return invalidParameters(kName);
    return readText(session, kFindUserPath, userName, nullptr, userId);
}

ROZResultCode ROZGetGroupId(ROZUserSession* session, const char* groupName, char** groupId)
{
    static const char kName[] = "ROZGetGroupId";
    traceStarted(kName);
    if (!session || !groupName || !groupId)
        return invalidParameters(kName);
    return readText(session, kFindGroupPath, groupName, nullptr, groupId);
}

ROZResultCode ROZGetIdentityProviders(ROZUserSession* session, const char* etag,
    ROZIdentityProviderArrayContainer* providers)
{
    static const char kName[] = "ROZGetIdentityProviders";
    traceStarted(kName);
    if (!session || !providers)
        return invalidParameters(kName);
    return readList(session, kIdentityProvidersPath, {}, nullptr, etag, providers, &readIdentityProviderList,
        &razozev::ROZIdentityProviderPtrArray_free);
}

ROZResultCode ROZGetIdentityProvider(ROZUserSession* session, const char* id, const char* etag,
    ROZIdentityProvider* provider)
{
    static const char kName[] = "ROZGetIdentityProvider";
    traceStarted(kName);
    if (!session || !id || !provider)
        return invalidParameters(kName);
    return readOne(session, kIdentityProvidersPath, {id}, etag, provider, &provider->version, &readIdentityProvider);
}

ROZResultCode ROZAddIdentityProvider(ROZUserSession* session, const ROZIdentityProvider* provider,
    ROZIdentityProvider* created)
{
    static const char kName[] = "ROZAddIdentityProvider";
    traceStarted(kName);
    if (!session || !provider)
        return invalidParameters(kName);
    return addWithLocation(kName, session, kIdentityProvidersPath, {}, writeIdentityProvider(provider), created,
        &readIdentityProvider);
}

ROZResultCode ROZUpdateIdentityProvider(ROZUserSession* session, const ROZIdentityProvider* provider)
{
    static const char kName[] = "ROZUpdateIdentityProvider";
    traceStarted(kName);
    if (!session || !provider || !provider->id)
        return invalidParameters(kName);
    return update(session, kIdentityProvidersPath, {provider->id}, writeIdentityProvider(provider), provider->version);
}

ROZResultCode ROZDeleteIdentityProvider(ROZUserSession* session, const char* id)
{
    static const char kName[] = "ROZDeleteIdentityProvider";
    traceStarted(kName);
    if (!session || !id)
        return invalidParameters(kName);
    return withoutBody(session, kIdentityProvidersPath, {id}, RequestDelete);
}

ROZResultCode ROZGetFederationMapping(ROZUserSession* session, const char* etag, ROZFederationMapArrayContainer* maps)
{
    static const char kName[] = "ROZGetFederationMapping";
    traceStarted(kName);
    if (!session || !maps)
        return invalidParameters(kName);
    return readList(session, kFederationMapsPath, {}, nullptr, etag, maps, &readFederationMapList,
        &razozev::ROZFederationMapPtrArray_free);
}

ROZResultCode ROZGetFederationMap(ROZUserSession* session, const char* id, const char* etag, ROZFederationMap* map)
{
    static const char kName[] = "ROZGetFederationMap";
    traceStarted(kName);
    if (!session || !id || !map)
        return invalidParameters(kName);
    return readOne(session, kFederationMapsPath, {id}, etag, map, &map->version, &readFederationMap);
}

ROZResultCode ROZAddFederationMap(ROZUserSession* session, const ROZFederationMap* map, ROZFederationMap* created)
{
    static const char kName[] = "ROZAddFederationMap";
    traceStarted(kName);
    if (!session || !map)
        return invalidParameters(kName);
    return addWithLocation(kName, session, kFederationMapsPath, {}, writeFederationMap(map), created,
        &readFederationMap);
}

ROZResultCode ROZDeleteFederationMap(ROZUserSession* session, const char* id)
{
    static const char kName[] = "ROZDeleteFederationMap";
    traceStarted(kName);
    if (!session || !id)
        return invalidParameters(kName);
    return withoutBody(session, kFederationMapsPath, {id}, RequestDelete);
}

ROZResultCode ROZGetSyncUsers(ROZUserSession* session, const char* etag, ROZSyncUserArrayContainer* users)
{
    static const char kName[] = "ROZGetSyncUsers";
    traceStarted(kName);
    if (!session || !users)
        return invalidParameters(kName);
    return readList(session, kSyncUsersPath, {}, nullptr, etag, users, &readSyncUserList,
        &razozev::ROZSyncUserPtrArray_free);
}

// Uses post, so no created record comes back.
ROZResultCode ROZAddUser(ROZUserSession* session, const ROZSyncUser* user)
{
    static const char kName[] = "ROZAddUser";
    traceStarted(kName);
    if (!session || !user)
        return invalidParameters(kName);
    return post(session, kSyncUsersPath, {}, writeSyncUser(user));
}

// The segment is the user's external id, not a lookup result, so it must be set before the call.
ROZResultCode ROZModifyUser(ROZUserSession* session, const ROZSyncUser* user)
{
    static const char kName[] = "ROZModifyUser";
    traceStarted(kName);
    if (!session || !user || !user->externalId)
        return invalidParameters(kName);
    return update(session, kSyncUsersPath, {user->externalId}, writeSyncUser(user), user->version);
}

ROZResultCode ROZDeleteUser(ROZUserSession* session, const char* id)
{
    static const char kName[] = "ROZDeleteUser";
    traceStarted(kName);
    if (!session || !id)
        return invalidParameters(kName);
    return withoutBody(session, kSyncUsersPath, {id}, RequestDelete);
}

// A bodiless PUT; the role travels only as the isAdmin query field.
ROZResultCode ROZSetSystemRole(ROZUserSession* session, const char* userId, ROZBool isAdmin)
{
    static const char kName[] = "ROZSetSystemRole";
    traceStarted(kName);
    if (!session || !userId)
        return invalidParameters(kName);
    HeapText query(appendFormBool(nullptr, "isAdmin", isAdmin));
    return withoutBody(session, kSystemRolePath, {userId}, RequestPut, query.get());
}

ROZResultCode ROZGetSyncGroups(ROZUserSession* session, const char* etag, ROZSyncGroupArrayContainer* groups)
{
    static const char kName[] = "ROZGetSyncGroups";
    traceStarted(kName);
    if (!session || !groups)
        return invalidParameters(kName);
    return readList(session, kSyncGroupsPath, {}, nullptr, etag, groups, &readSyncGroupList,
        &razozev::ROZSyncGroupPtrArray_free);
}

ROZResultCode ROZAddGroup(ROZUserSession* session, const ROZSyncGroup* group)
{
    static const char kName[] = "ROZAddGroup";
    traceStarted(kName);
    if (!session || !group)
        return invalidParameters(kName);
    return post(session, kSyncGroupsPath, {}, writeSyncGroup(group));
}

ROZResultCode ROZModifyGroup(ROZUserSession* session, const ROZSyncGroup* group)
{
    static const char kName[] = "ROZModifyGroup";
    traceStarted(kName);
    if (!session || !group || !group->externalId)
        return invalidParameters(kName);
    return update(session, kSyncGroupsPath, {group->externalId}, writeSyncGroup(group), group->version);
}

ROZResultCode ROZDeleteGroup(ROZUserSession* session, const char* id)
{
    static const char kName[] = "ROZDeleteGroup";
    traceStarted(kName);
    if (!session || !id)
        return invalidParameters(kName);
    return withoutBody(session, kSyncGroupsPath, {id}, RequestDelete);
}

// Membership uses two segments, group then user, on the sync groups path. A form POST adds a
// member, and the same URL with DELETE removes it.
ROZResultCode ROZAddUserToGroup(ROZUserSession* session, const char* groupId, const char* userId)
{
    static const char kName[] = "ROZAddUserToGroup";
    traceStarted(kName);
    if (!session || !groupId || !userId)
        return invalidParameters(kName);
    return withoutBody(session, kSyncGroupsPath, {groupId, userId}, RequestPostForm);
}

ROZResultCode ROZDeleteUserFromGroup(ROZUserSession* session, const char* groupId, const char* userId)
{
    static const char kName[] = "ROZDeleteUserFromGroup";
    traceStarted(kName);
    if (!session || !groupId || !userId)
        return invalidParameters(kName);
    return withoutBody(session, kSyncGroupsPath, {groupId, userId}, RequestDelete);
}

ROZResultCode ROZGetSyncAttributes(ROZUserSession* session, const char* etag,
    ROZSyncAttributeDescriptionArrayContainer* attributes)
{
    static const char kName[] = "ROZGetSyncAttributes";
    traceStarted(kName);
    if (!session || !attributes)
        return invalidParameters(kName);
    return readList(session, kSyncAttributesPath, {}, nullptr, etag, attributes, &readSyncAttributeDescriptionList,
        &razozev::ROZSyncAttributeDescriptionPtrArray_free);
}

// The created attribute comes from the POST answer, not from a Location.
ROZResultCode ROZAddAttribute(ROZUserSession* session, const ROZSyncAttributeDescription* attribute,
    ROZSyncAttributeDescription* created)
{
    static const char kName[] = "ROZAddAttribute";
    traceStarted(kName);
    if (!session || !attribute)
        return invalidParameters(kName);
    return addWithAnswer(session, kSyncAttributesPath, writeSyncAttributeDescription(attribute), created,
        &readSyncAttributeDescription);
}

ROZResultCode ROZDeleteAttribute(ROZUserSession* session, const char* name)
{
    static const char kName[] = "ROZDeleteAttribute";
    traceStarted(kName);
    if (!session || !name)
        return invalidParameters(kName);
    return withoutBody(session, kSyncAttributesPath, {name}, RequestDelete);
}

// No id segment; the call reads the single record at the path.
ROZResultCode ROZGetDirectoryConfig(ROZUserSession* session, const char* etag, ROZDirectoryConfig* config)
{
    static const char kName[] = "ROZGetDirectoryConfig";
    traceStarted(kName);
    if (!session || !config)
        return invalidParameters(kName);
    return readOne(session, kDirectoryConfigPath, {}, etag, config, &config->version, &readDirectoryConfig);
}

ROZResultCode ROZModifyDirectoryConfig(ROZUserSession* session, const ROZDirectoryConfig* config)
{
    static const char kName[] = "ROZModifyDirectoryConfig";
    traceStarted(kName);
    if (!session || !config)
        return invalidParameters(kName);
    return update(session, kDirectoryConfigPath, {}, writeDirectoryConfig(config), config->version);
}

// Organizations are created through addWithAnswer, so `created` is filled from the POST answer.
ROZResultCode ROZAddOrganization(ROZUserSession* session, const ROZOrganization* organization, ROZOrganization* created)
{
    static const char kName[] = "ROZAddOrganization";
    traceStarted(kName);
    if (!session || !organization)
        return invalidParameters(kName);
    return addWithAnswer(session, kOrganizationPath, writeOrganization(organization), created, &readOrganization);
}

ROZResultCode HLVOAuth2AddOrganization(ROZUserSession* session, const ROZOrganizationOAuth2* organization,
    ROZOrganizationOAuth2* created)
{
    static const char kName[] = "HLVOAuth2AddOrganization";
    traceStarted(kName);
    if (!session || !organization)
        return invalidParameters(kName);
    return addWithAnswer(session, kOAuth2OrganizationPath, writeOrganizationOAuth2(organization), created,
        &readOrganizationOAuth2);
}

// `info` is cleared before the request, so a failed activation leaves it empty rather than with
// old values.
ROZResultCode ROZActivateConnector(ROZActivationInfo* info, const char* tenant, const char* body)
{
    static const char kName[] = "ROZActivateConnector";
    traceStarted(kName);
    if (!info || !tenant || !body)
        return invalidParameters(kName);
    ROZActivationInfo_clear(info);
    // The temporary session for the tenant carries the request, since the caller has no signed-in
    // session.
    TemporarySession temporary(tenant);
    HeapText url(buildServiceUrl(tenant, kConnectorActivationPath, nullptr, nullptr));
    char* answer = nullptr;
    // The caller's `body` is sent as the form text, unchanged.
    const ROZResultCode result = processRequest(
        temporary.get(), url.get(), body, kConnectorActivationPath, RequestPostForm, &answer, nullptr);
    HeapText owned(answer);
    if (result == 0) {
        JsonPtr json = parseJson(answer);
        readActivationInfo(json.get(), info);
    }
    return result;
}

}
