/*
 * Implements the user-level REST calls of the C interface. Each call checks its arguments, builds
 * a query from form fields, builds the service URL from the session's orgName and a fixed path,
 * and sends one request through processRequest or, for lists, through getTagged. The list calls
 * share getList, which sends an entity tag. On a 0 result, getList hands the body to a per-call
 * lambda that frees the container's old items and stores the newly read ones. typeNames and
 * maskAndTypes turn resource type numbers into the comma-separated types field. HeapText objects
 * own the queries, URLs and bodies for the length of each call, so they are released on every
 * return path.
 */
#include "api/Calls.h"

#include "api/CallSupport.h"
#include "api/Certificates.h"
#include "api/Enums.h"
#include "api/Json.h"

#include <string>

namespace razozev {
namespace {

// "VARIDE,SAAS" from the known types of the list, in the given order.
std::string typeNames(const int32_t* types, int32_t count)
{
    // Builds the types field. Each number is looked up with resourceTypeName, numbers without a
    // name are dropped, and a comma goes only between kept names. For {0, 99, 1}, where 99 has no
    // name, the result is two names and one comma. A null list, a count of 0 or below, or only
    // unknown numbers give an empty string.
    std::string names;
    for (int32_t i = 0; types && i < count; ++i) {
        const char* name = resourceTypeName(types[i]);
        if (!name)
            continue;
        // The test is on names rather than on i, so a dropped first entry cannot leave a leading
        // comma.
        if (!names.empty())
            names += ",";
        names += name;
    }
    return names;
}

// One GET of a list with its query and an entity tag. On 0 the body is
// handed to `read` and the answer's entity tag replaces the container's.
template <typename Read>
ROZResultCode getList(ROZUserSession* session, const char* path, const char* query, const char* etag,
    char** containerEtag, Read read)
{
    // The URL gets no extra path segments. path is also passed to getTagged next to the finished
    // URL. containerEtag points into the caller's container, so the tag can be replaced in place.
    HeapText url(buildServiceUrl(session, session->orgName, path, nullptr, query));
    return getTagged(session, url.get(), path, etag, containerEtag, read);
}

// The query of the per-type lists: mask_status, then the types when given.
HeapText maskAndTypes(ROZBool maskStatus, const std::string& types)
{
    // appendFormBool with nullptr starts a new query text, and each append returns the grown text,
    // so query must be reassigned. With no type names, no types field is added and only
    // mask_status is sent.
    char* query = appendFormBool(nullptr, "mask_status", maskStatus);
    if (!types.empty())
        query = appendFormField(query, "types", types.c_str(), true);
    return HeapText(query);
}

// Shared body of the entitlement and module-availability lists. It checks only session and
// container, so unlike ROZGetLauncherResources it accepts a null or empty types list and unknown
// type numbers; these simply leave the types field out. The container's etag field is handed on to
// be replaced, and read fills its items.
template <typename Container, typename Read>
ROZResultCode getPerTypeList(const char* exportName, const char* path, ROZUserSession* session, ROZBool maskStatus,
    const int32_t* types, int32_t count, const char* etag, Container* container, Read read)
{
    traceStarted(exportName);
    if (!session || !container)
        return invalidParameters(exportName);
    HeapText query = maskAndTypes(maskStatus, typeNames(types, count));
    return getList(session, path, query.get(), etag, &container->etag, read);
}

}

// Stricter than the per-type lists: types must be non-null, count nonzero, and a positive count
// must yield at least one known name. So {99} alone is refused, while {99, 1} sends one type. A
// negative count passes both checks, builds no names and sends only mask_status.
ROZResultCode ROZGetLauncherResources(ROZUserSession* session, ROZBool maskStatus, const int32_t* types, int32_t count,
    const char* etag, ROZResourceDetailsArrayContainer* resources)
{
    static const char kName[] = "ROZGetLauncherResources";
    traceStarted(kName);
    if (!session || !types || count == 0 || !resources)
        return invalidParameters(kName);
    const std::string names = typeNames(types, count);
    if (count > 0 && names.empty())
        return invalidParameters(kName);
    HeapText query = maskAndTypes(maskStatus, names);
    return getList(session, "/SAAS/API/1.0/REST/user/resources/launcher", query.get(), etag, &resources->etag,
        [resources](const char* body) {
            // The old items are freed before the new ones are stored, so a filled container can be
            // passed again. If the envelope is not a resources answer, the list becomes NULL, the
            // empty list.
            HLVRESTResponse response = {};
            readEnvelope(body, HLV_RESPONSE_RESOURCES, &response);
            ROZResourceDetailsPtrArray_free(resources->items);
            resources->items = response.kind == HLV_RESPONSE_RESOURCES ? response.payload.resources.resources : nullptr;
            // The payload pointer is cleared before HLVRESTResponse_clear, so the list now owned
            // by the container is not freed along with the response.
            response.payload.resources.resources = nullptr;
            HLVRESTResponse_clear(&response);
        });
}

ROZResultCode ROZGetEntitlementsByType(ROZUserSession* session, ROZBool maskStatus, const int32_t* types, int32_t count,
    const char* etag, ROZEntitlementByTypeArrayContainer* entitlements)
{
    return getPerTypeList("ROZGetEntitlementsByType", "/SAAS/API/1.0/REST/user/resources/entitlement", session,
        maskStatus, types, count, etag, entitlements, [entitlements](const char* body) {
            // Same pattern as the launcher reader, keyed to the entitlement envelope kind and its
            // entitlements payload.
            HLVRESTResponse response = {};
            readEnvelope(body, HLV_RESPONSE_ENTITLEMENT, &response);
            ROZEntitlementByTypePtrArray_free(entitlements->items);
            entitlements->items =
                response.kind == HLV_RESPONSE_ENTITLEMENT ? response.payload.entitlements.entitlements : nullptr;
            response.payload.entitlements.entitlements = nullptr;
            HLVRESTResponse_clear(&response);
        });
}

ROZResultCode ROZGetModuleAvailByType(ROZUserSession* session, ROZBool maskStatus, const int32_t* types, int32_t count,
    const char* etag, ROZModuleAvailByTypeArrayContainer* availabilities)
{
    return getPerTypeList("ROZGetModuleAvailByType", "/SAAS/API/1.0/REST/user/resources/module", session, maskStatus,
        types, count, etag, availabilities, [availabilities](const char* body) {
            // Same pattern again, keyed to the module-availability kind and its availabilities
            // payload.
            HLVRESTResponse response = {};
            readEnvelope(body, HLV_RESPONSE_MODULEAVAIL, &response);
            ROZModuleAvailByTypePtrArray_free(availabilities->items);
            availabilities->items =
                response.kind == HLV_RESPONSE_MODULEAVAIL ? response.payload.availabilities.availabilities : nullptr;
            response.payload.availabilities.availabilities = nullptr;
            HLVRESTResponse_clear(&response);
        });
}

// Sends no entity tag and answers directly into info. Only texts present in the answer replace the
// matching fields of info, so a field the answer lacks keeps its earlier value; privilege is
// always overwritten.
ROZResultCode ROZGetUserInfo(ROZUserSession* session, ROZBool maskStatus, ROZUserInfo* info)
{
    static const char kName[] = "ROZGetUserInfo";
    static const char kPath[] = "/SAAS/API/1.0/REST/user/info";
    traceStarted(kName);
    if (!session || !info)
        return invalidParameters(kName);
    HeapText query(appendFormBool(nullptr, "mask_status", maskStatus));
    HeapText url(buildServiceUrl(session, session->orgName, kPath, nullptr, query.get()));
    char* body = nullptr;
    const ROZResultCode result = processRequest(session, url.get(), nullptr, kPath, RequestGet, &body, nullptr);
    // Ownership is taken before the result test, so the body is released on error returns as well
    // as on success.
    HeapText owned(body);
    if (result != 0)
        return result;
    HLVRESTResponse response = {};
    readEnvelope(body, HLV_RESPONSE_USERINFO, &response);
    // answer is a reference into response, so every field must be copied out before
    // HLVRESTResponse_clear runs.
    const ROZUserInfo& answer = response.payload.userInfo;
    const std::pair<char**, const char*> fields[] = {{&info->firstName, answer.firstName},
        {&info->lastName, answer.lastName}, {&info->email, answer.email}, {&info->imageUrl, answer.imageUrl},
        {&info->username, answer.username}, {&info->uniqueId, answer.uniqueId}};
    for (const auto& field : fields) {
        if (field.second)
            replaceText(field.first, field.second);
    }
    info->privilege = answer.privilege;
    HLVRESTResponse_clear(&response);
    return 0;
}

// resourceId goes as the resource query field of a GET. On 0 the raw answer body becomes *token
// without a HeapText owner, so the caller frees it with ROZFree; on any other result *token is not
// written.
ROZResultCode ROZGenerateOneTimeAccessToken(ROZUserSession* session, const char* resourceId, char** token)
{
    static const char kName[] = "ROZGenerateOneTimeAccessToken";
    static const char kPath[] = "/SAAS/API/1.0/REST/user/resources/ota";
    traceStarted(kName);
    if (!session || !resourceId || !token)
        return invalidParameters(kName);
    HeapText query(appendFormField(nullptr, "resource", resourceId, true));
    HeapText url(buildServiceUrl(session, session->orgName, kPath, nullptr, query.get()));
    char* body = nullptr;
    const ROZResultCode result = processRequest(session, url.get(), nullptr, kPath, RequestGet, &body, nullptr);
    if (result == 0)
        *token = body;
    return result;
}

ROZResultCode ROZGetApplications(ROZUserSession* session, const ROZApplicationType* type,
    const ROZApplicationStateArg* state, const char* etag, ROZApplicationArrayContainer* applications)
{
    static const char kName[] = "ROZGetApplications";
    static const char kPath[] = "/SAAS/API/1.0/REST/user/applications";
    traceStarted(kName);
    // A null type or state means no filter: its name stays null and is passed as such to
    // appendFormField. A given value whose name lookup fails makes the call invalid.
    const char* typeName = type ? applicationTypeName(*type) : nullptr;
    const char* stateName = state ? applicationStateArgName(*state) : nullptr;
    if (!session || !applications || (type && !typeName) || (state && !stateName))
        return invalidParameters(kName);
    char* query = appendFormField(nullptr, "type", typeName, true);
    query = appendFormField(query, "state", stateName, true);
    // Ownership is taken only after the last append, because each append may hand back a different
    // pointer. query itself is still used below while ownedQuery holds it.
    HeapText ownedQuery(query);
    // Unlike the per-type lists, the answer is parsed as plain JSON and read with
    // readApplicationList, with no envelope kind to check.
    return getList(session, kPath, query, etag, &applications->etag, [applications](const char* body) {
        JsonPtr json = parseJson(body);
        ROZApplicationPtrArray_free(applications->items);
        applications->items = readApplicationList(json.get());
    });
}

ROZResultCode ROZChangeApplicationActivationState(ROZUserSession* session, const char* applicationId,
    ROZApplicationStateArg state)
{
    static const char kName[] = "ROZChangeApplicationActivationState";
    static const char kPath[] = "/SAAS/API/1.0/REST/user/applications";
    traceStarted(kName);
    const char* stateName = applicationStateArgName(state);
    if (!session || !applicationId || !stateName)
        return invalidParameters(kName);
    // A null-terminated segment list: the application id becomes one path segment after kPath. The
    // new state goes as the state query field of a PUT with no body.
    const char* segments[] = {applicationId, nullptr};
    HeapText query(appendFormField(nullptr, "state", stateName, true));
    HeapText url(buildServiceUrl(session, session->orgName, kPath, segments, query.get()));
    return processRequest(session, url.get(), nullptr, kPath, RequestPut, nullptr, nullptr);
}

ROZResultCode ROZGetApplicationSAML(ROZUserSession* session, const char* applicationId, char** saml)
{
    static const char kName[] = "ROZGetApplicationSAML";
    static const char kPath[] = "/SAAS/API/1.0/REST/user/applications/saml";
    traceStarted(kName);
    // Arguments are checked before *saml is touched. After that *saml stays NULL until a 0 answer
    // fills it, so every later failure leaves it NULL.
    if (!session || !applicationId || !saml)
        return invalidParameters(kName);
    *saml = nullptr;
    const char* segments[] = {applicationId, nullptr};
    HeapText url(buildServiceUrl(session, session->orgName, kPath, segments, nullptr));
    char* body = nullptr;
    const ROZResultCode result = processRequest(session, url.get(), nullptr, kPath, RequestGet, &body, nullptr);
    HeapText owned(body);
    // The answer body is base64 text. Its decoded bytes are copied into a new text of exactly
    // bytes.length bytes, and the scratch byte array is then cleared.
    if (result == 0) {
        ROZByteArray bytes = {};
        base64Decode(body, &bytes);
        *saml = copyText(reinterpret_cast<const char*>(bytes.data), static_cast<size_t>(bytes.length));
        ROZByteArray_clear(&bytes);
    }
    return result;
}

ROZResultCode ROZModifyVurAzareConfig(ROZUserSession* session, const ROZVurAzareResourceDetails* config, const char* uuid)
{
    static const char kName[] = "ROZModifyVurAzareConfig";
    static const char kPath[] = "/SAAS/API/1.0/REST/user/resources/vurazare/config";
    traceStarted(kName);
    if (!session || !config)
        return invalidParameters(kName);
    // config is serialised and printed before the URL is built, so a failed print returns -1
    // without sending anything.
    JsonPtr json = writeVurAzareConfig(config);
    HeapText text(printJsonText(json.get()));
    if (!text)
        return -1;
    // uuid is not checked above and goes to appendFormField as given.
    HeapText query(appendFormField(nullptr, "uuid", uuid, true));
    HeapText url(buildServiceUrl(session, session->orgName, kPath, nullptr, query.get()));
    return processRequest(session, url.get(), text.get(), kPath, RequestPutJson, nullptr, nullptr);
}

// Unlike the other calls, this one writes no trace and reports bad arguments, including an event
// type without a name, as plain -1 rather than through invalidParameters.
ROZResultCode ROZLogEvent(ROZUserSession* session, const char* applicationId, ROZEventType eventType, int64_t time)
{
    static const char kPath[] = "/SAAS/API/1.0/REST/user/applications/logging";
    const char* eventName = eventTypeName(eventType);
    if (!session || !applicationId || !eventName)
        return -1;
    JsonPtr json(cJSON_CreateObject());
    addText(json.get(), "appId", applicationId);
    // A time of 0 stands for now: the event is stamped with ROZGetMilliTime instead.
    addInteger(json.get(), "millies", time != 0 ? time : ROZGetMilliTime());
    addText(json.get(), "eventType", eventName);
    HeapText text(printJsonText(json.get()));
    if (!text)
        return -1;
    HeapText url(buildServiceUrl(session, session->orgName, kPath, nullptr, nullptr));
    return processRequest(session, url.get(), text.get(), kPath, RequestPostJson, nullptr, nullptr);
}

ROZResultCode ROZLogout(ROZUserSession* session)
{
    static const char kName[] = "ROZLogout";
    static const char kPath[] = "/SAAS/API/1.0/REST/auth/logout";
    traceStarted(kName);
    // A session without orgName is refused, since the logout URL is built from it.
    if (!session || !session->orgName)
        return invalidParameters(kName);
    HeapText url(buildServiceUrl(session, session->orgName, kPath, nullptr, nullptr));
    const ROZResultCode result = processRequest(session, url.get(), nullptr, kPath, RequestDelete, nullptr, nullptr);
    // The session is cleared after the request whatever its result, so the caller still gets the
    // server's answer but the session record is empty either way.
    ROZUserSession_clear(session);
    return result;
}

}
