// The exported C interface: thin forwarders that keep every exception
// inside the library.
#include "api/razozev-api.h"

#include "api/AdminCalls.h"
#include "api/AdminRecords.h"
#include "api/Calls.h"
#include "api/Certificates.h"
#include "api/Library.h"
#include "api/Records.h"
#include "api/Request.h"
#include "common/base/GuardCore.h"

#include <utility>

namespace {

// What an int32_t or ROZResultCode export answers when its call threw: the
// value (ROZ_RESULT_INVALID) callers already take for a call that could not run.
constexpr int32_t kCallFailed = ROZ_RESULT_INVALID;

// Every line of the library goes to the caller's log callback, this one too.
void logEscaped(const char* exportName, const char* what)
{
    // Its address is handed to both guard helpers, so its parameter list is part of the type they
    // receive. The text comes out as export name, the words "failed:", the what text, then a
    // newline taken from the format string. Example: exportName "ROZLogin" with what "timeout"
    // logs "ROZLogin failed: timeout" on its own line.
    razozev::logMessage("%s failed: %s\n", exportName, what);
}

// Result is deduced from the failure argument alone, because Call is a separate template
// parameter. The type of the failure value therefore fixes what guard returns. That is why pointer
// exports spell their failure as static_cast<T*>(nullptr) and ROZGetMilliTime spells it as
// static_cast<int64_t>(0) rather than a bare literal.
template <typename Result, typename Call>
Result guard(const char* exportName, Result failure, Call&& call) noexcept
{
    // Because guard is noexcept, an exception that still got out of GuardValueWith would make the
    // language call std::terminate instead of unwinding into a C caller. std::forward passes the
    // lambda on with the value category it arrived with.
    return GuardValueWith(exportName, failure, &logEscaped, std::forward<Call>(call));
}

// This is the counterpart of guard for exports that return nothing. With no failure value to hand
// back, the caller cannot tell from the result that the call threw. The export name passed on is
// what lets logEscaped report which export it was.
template <typename Call>
void guardVoid(const char* exportName, Call&& call) noexcept
{
    // This function is noexcept for the same reason as guard: no exception may cross the extern
    // "C" boundary.
    GuardCallWith(exportName, &logEscaped, std::forward<Call>(call));
}

}

// __func__ is evaluated here, in the exported function, so the log names "HLVAPIInitialize".
// Written inside the lambda, it would name the lambda's call operator instead. Each export's
// lambda captures the export's parameters by reference, and those live only until the export
// returns. The lambda must therefore be run within this call and not kept.
extern "C" int32_t HLVAPIInitialize(void)
{
    return guard(__func__, kCallFailed, [&] { return razozev::HLVAPIInitialize(); });
}

// A throw during cleanup answers kCallFailed, the same value as every other int32_t export. A
// caller needs no separate case for this export.
extern "C" int32_t HLVAPICleanup(void)
{
    return guard(__func__, kCallFailed, [&] { return razozev::HLVAPICleanup(); });
}

// Both timeouts are passed through unchanged. Any range check or unit rule belongs to
// razozev::ROZSetTimeout, not to this wrapper.
extern "C" int32_t ROZSetTimeout(int32_t connectTimeout, int32_t totalTimeout)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZSetTimeout(connectTimeout, totalTimeout); });
}

// The level is forwarded as given. A throw while setting it is logged like any other and answers
// kCallFailed.
extern "C" int32_t ROZSetVerbose(int32_t level)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZSetVerbose(level); });
}

// A throw while installing the callback is reported through razozev::logMessage, so it goes to
// whatever callback that function is using at that moment.
extern "C" int32_t ROZSetLogCB(ROZLogCallback callback)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZSetLogCB(callback); });
}

// The callback and its userData travel together into the library call. This is a void export, so a
// throw shows up only in the log.
extern "C" void ROZSetSSLErrorCB(HLVSSLErrorCallback callback, void* userData)
{
    guardVoid(__func__, [&] { razozev::ROZSetSSLErrorCB(callback, userData); });
}

// The cast makes Result ROZProxyInfo* instead of std::nullptr_t. A throw hands the caller a null
// pointer of the export's own type.
extern "C" ROZProxyInfo* ROZSetProxyInfo(const ROZProxyInfo* proxy)
{
    return guard(__func__, static_cast<ROZProxyInfo*>(nullptr), [&] { return razozev::ROZSetProxyInfo(proxy); });
}

// The flag goes through unchanged. Being void, this export uses guardVoid and has no way to signal
// a throw in its result.
extern "C" void ROZValidateAPISignatures(ROZBool flag)
{
    guardVoid(__func__, [&] { razozev::ROZValidateAPISignatures(flag); });
}

// The URL pointer, null included, is passed straight on. What a null or empty URL means is decided
// by razozev::ROZSetDefaultURL.
extern "C" int32_t ROZSetDefaultURL(const char* url)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZSetDefaultURL(url); });
}

// The path is forwarded without any check here. A failure to read it inside the library call only
// reaches the caller if that call reports it or throws.
extern "C" int32_t ROZSetCACertFile(const char* path)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZSetCACertFile(path); });
}

// A throw yields null. Callers must check the pointer before handing it to the ROZSessionSettings
// setters below or to ROZUseSessionSettings.
extern "C" ROZSessionSettings* ROZSessionSettings_new(void)
{
    return guard(__func__, static_cast<ROZSessionSettings*>(nullptr),
        [&] { return razozev::ROZSessionSettings_new(); });
}

// Freeing goes through guardVoid, so an exception raised while releasing the settings is logged
// and swallowed rather than passed to the C caller.
extern "C" void ROZSessionSettings_free(ROZSessionSettings* settings)
{
    guardVoid(__func__, [&] { razozev::ROZSessionSettings_free(settings); });
}

// Each ROZSessionSettings setter returns int32_t and answers kCallFailed on a throw. The settings
// pointer is forwarded unchecked.
extern "C" int32_t ROZSessionSettings_setDefaultURL(ROZSessionSettings* settings, const char* url)
{
    return guard(__func__, kCallFailed,
        [&] { return razozev::ROZSessionSettings_setDefaultURL(settings, url); });
}

// The proxy record is passed by const pointer and forwarded as is. Whether it is copied is up to
// the library call.
extern "C" int32_t ROZSessionSettings_setProxyInfo(ROZSessionSettings* settings, const ROZProxyInfo* proxy)
{
    return guard(__func__, kCallFailed,
        [&] { return razozev::ROZSessionSettings_setProxyInfo(settings, proxy); });
}

// This setter takes the same callback and userData pair as ROZSetSSLErrorCB. Unlike that export,
// it returns an int32_t result, so a throw shows up as kCallFailed.
extern "C" int32_t ROZSessionSettings_setSSLErrorCB(ROZSessionSettings* settings, HLVSSLErrorCallback callback,
    void* userData)
{
    return guard(__func__, kCallFailed,
        [&] { return razozev::ROZSessionSettings_setSSLErrorCB(settings, callback, userData); });
}

// The return is a ROZSessionSettings pointer, null when the call threw, with the cast keeping
// Result at that exact pointer type.
extern "C" ROZSessionSettings* ROZUseSessionSettings(ROZSessionSettings* settings)
{
    return guard(__func__, static_cast<ROZSessionSettings*>(nullptr),
        [&] { return razozev::ROZUseSessionSettings(settings); });
}

// The cast keeps const in Result, so the failure value and the export's const char* return type
// match exactly.
extern "C" const char* ROZGetAPIVersion(void)
{
    return guard(__func__, static_cast<const char*>(nullptr), [&] { return razozev::ROZGetAPIVersion(); });
}

// ROZFree is routed through guardVoid like the record _clear exports. A throw while freeing is
// logged only.
extern "C" void ROZFree(void* p)
{
    guardVoid(__func__, [&] { razozev::ROZFree(p); });
}

// A throw here returns null, the same kind of value a caller already has to check for a copied
// string.
extern "C" char* ROZCopyString(const char* text)
{
    return guard(__func__, static_cast<char*>(nullptr), [&] { return razozev::ROZCopyString(text); });
}

// The session pointer is forwarded as given. A throw answers null instead of a message.
extern "C" char* ROZGetLastErrorMsg(ROZUserSession* session)
{
    return guard(__func__, static_cast<char*>(nullptr), [&] { return razozev::ROZGetLastErrorMsg(session); });
}

// The failure is cast to int64_t so Result is int64_t. A bare 0 would make Result int, and a count
// such as 3,000,000,000 would not fit in its 2,147,483,647 range. A throw reads as 0 milliseconds.
extern "C" int64_t ROZGetMilliTime(void)
{
    return guard(__func__, static_cast<int64_t>(0), [&] { return razozev::ROZGetMilliTime(); });
}

// The _init and _clear exports for each record type hand the record pointer straight to the
// matching razozev function. They are all void, so they all go through guardVoid.
extern "C" void ROZUserSession_init(ROZUserSession* session)
{
    guardVoid(__func__, [&] { razozev::ROZUserSession_init(session); });
}

extern "C" void ROZUserSession_clear(ROZUserSession* session)
{
    guardVoid(__func__, [&] { razozev::ROZUserSession_clear(session); });
}

// The OAuth2 token record is managed by the same init/clear pairing as the session record above
// it.
extern "C" void HLVOAuth2AccessToken_init(HLVOAuth2AccessToken* token)
{
    guardVoid(__func__, [&] { razozev::HLVOAuth2AccessToken_init(token); });
}

extern "C" void HLVOAuth2AccessToken_clear(HLVOAuth2AccessToken* token)
{
    guardVoid(__func__, [&] { razozev::HLVOAuth2AccessToken_clear(token); });
}

// The activation-details record is filled by ROZActivateOAuth2Client further down. Its init and
// clear are guarded separately here.
extern "C" void HLVOAuth2ClientActivationDetails_init(HLVOAuth2ClientActivationDetails* details)
{
    guardVoid(__func__, [&] { razozev::HLVOAuth2ClientActivationDetails_init(details); });
}

extern "C" void HLVOAuth2ClientActivationDetails_clear(HLVOAuth2ClientActivationDetails* details)
{
    guardVoid(__func__, [&] { razozev::HLVOAuth2ClientActivationDetails_clear(details); });
}

extern "C" void ROZConnectorActivationToken_init(ROZConnectorActivationToken* token)
{
    guardVoid(__func__, [&] { razozev::ROZConnectorActivationToken_init(token); });
}

extern "C" void ROZConnectorActivationToken_clear(ROZConnectorActivationToken* token)
{
    guardVoid(__func__, [&] { razozev::ROZConnectorActivationToken_clear(token); });
}

extern "C" void ROZUserInfo_init(ROZUserInfo* info)
{
    guardVoid(__func__, [&] { razozev::ROZUserInfo_init(info); });
}

extern "C" void ROZUserInfo_clear(ROZUserInfo* info)
{
    guardVoid(__func__, [&] { razozev::ROZUserInfo_clear(info); });
}

extern "C" void ROZUserInfoRESTResponse_init(ROZUserInfoRESTResponse* info)
{
    guardVoid(__func__, [&] { razozev::ROZUserInfoRESTResponse_init(info); });
}

extern "C" void ROZUserInfoRESTResponse_clear(ROZUserInfoRESTResponse* info)
{
    guardVoid(__func__, [&] { razozev::ROZUserInfoRESTResponse_clear(info); });
}

// The device record set up here is what ROZRegisterDevice, ROZSerializeDevice and the device login
// exports take by const pointer.
extern "C" void ROZUserDevice_init(ROZUserDevice* device)
{
    guardVoid(__func__, [&] { razozev::ROZUserDevice_init(device); });
}

extern "C" void ROZUserDevice_clear(ROZUserDevice* device)
{
    guardVoid(__func__, [&] { razozev::ROZUserDevice_clear(device); });
}

extern "C" void ROZDeviceAttribute_init(ROZDeviceAttribute* attribute)
{
    guardVoid(__func__, [&] { razozev::ROZDeviceAttribute_init(attribute); });
}

extern "C" void ROZDeviceAttribute_clear(ROZDeviceAttribute* attribute)
{
    guardVoid(__func__, [&] { razozev::ROZDeviceAttribute_clear(attribute); });
}

// Each copy export returns a newly produced record pointer from the library, or null when the call
// threw. The cast fixes Result to that record pointer type.
extern "C" ROZDeviceAttribute* copyROZDeviceAttribute(const ROZDeviceAttribute* attribute)
{
    return guard(__func__, static_cast<ROZDeviceAttribute*>(nullptr), [&] { return razozev::copyROZDeviceAttribute(attribute); });
}

// Each _PtrArray_append export returns the array pointer the library call gives back, and null if
// it threw. The record to append is passed by const pointer.
extern "C" ROZDeviceAttribute** ROZDeviceAttributePtrArray_append(ROZDeviceAttribute** array, const ROZDeviceAttribute* attribute)
{
    return guard(__func__, static_cast<ROZDeviceAttribute**>(nullptr), [&] { return razozev::ROZDeviceAttributePtrArray_append(array, attribute); });
}

// Each _PtrArray_free export takes the array pointer and returns nothing. A throw during freeing
// is logged and goes no further.
extern "C" void ROZDeviceAttributePtrArray_free(ROZDeviceAttribute** array)
{
    guardVoid(__func__, [&] { razozev::ROZDeviceAttributePtrArray_free(array); });
}

extern "C" void ROZServiceInfo_init(ROZServiceInfo* info)
{
    guardVoid(__func__, [&] { razozev::ROZServiceInfo_init(info); });
}

extern "C" void ROZServiceInfo_clear(ROZServiceInfo* info)
{
    guardVoid(__func__, [&] { razozev::ROZServiceInfo_clear(info); });
}

// The proxy record initialised here is the one ROZSetProxyInfo and ROZSessionSettings_setProxyInfo
// take by const pointer.
extern "C" void ROZProxyInfo_init(ROZProxyInfo* proxy)
{
    guardVoid(__func__, [&] { razozev::ROZProxyInfo_init(proxy); });
}

extern "C" void ROZProxyInfo_clear(ROZProxyInfo* proxy)
{
    guardVoid(__func__, [&] { razozev::ROZProxyInfo_clear(proxy); });
}

// This copy export follows the copy pattern: a record pointer on success, and null of type
// ROZProxyInfo* when the call threw.
extern "C" ROZProxyInfo* ROZProxyInfoPtr_copy(const ROZProxyInfo* proxy)
{
    return guard(__func__, static_cast<ROZProxyInfo*>(nullptr), [&] { return razozev::ROZProxyInfoPtr_copy(proxy); });
}

// The SSL error info record is handled by the same init/clear pair as every other record. Nothing
// about the SSL callbacks changes how it is guarded.
extern "C" void HLVSSLErrorInfo_init(HLVSSLErrorInfo* info)
{
    guardVoid(__func__, [&] { razozev::HLVSSLErrorInfo_init(info); });
}

extern "C" void HLVSSLErrorInfo_clear(HLVSSLErrorInfo* info)
{
    guardVoid(__func__, [&] { razozev::HLVSSLErrorInfo_clear(info); });
}

extern "C" void HLVX509CertStore_init(HLVX509CertStore* store)
{
    guardVoid(__func__, [&] { razozev::HLVX509CertStore_init(store); });
}

extern "C" void HLVX509CertStore_clear(HLVX509CertStore* store)
{
    guardVoid(__func__, [&] { razozev::HLVX509CertStore_clear(store); });
}

// prepare is void like init and clear, so a throw while preparing the store cannot be seen in a
// result. ROZAddToCertStore and ROZAddStoreToCTX below do report one, as kCallFailed.
extern "C" void HLVX509CertStore_prepare(HLVX509CertStore* store)
{
    guardVoid(__func__, [&] { razozev::HLVX509CertStore_prepare(store); });
}

extern "C" void ROZByteArray_init(ROZByteArray* bytes)
{
    guardVoid(__func__, [&] { razozev::ROZByteArray_init(bytes); });
}

extern "C" void ROZByteArray_clear(ROZByteArray* bytes)
{
    guardVoid(__func__, [&] { razozev::ROZByteArray_clear(bytes); });
}

// The count arrives as uint32_t and is forwarded unchanged with the byte pointer. No size check is
// made against the buffer in this wrapper.
extern "C" void ROZByteArray_append(ROZByteArray* byteArray, const uint8_t* bytes, uint32_t count)
{
    guardVoid(__func__, [&] { razozev::ROZByteArray_append(byteArray, bytes, count); });
}

// Plain strings get their own append export returning char**. A throw answers null of that type.
extern "C" char** ROZStringPtrArray_append(char** array, const char* text)
{
    return guard(__func__, static_cast<char**>(nullptr), [&] { return razozev::ROZStringPtrArray_append(array, text); });
}

// The resource-details record and its container, package, pool, host and entry-point relatives
// below all use the same init/clear pair of void exports.
extern "C" void ROZResourceDetails_init(ROZResourceDetails* resource)
{
    guardVoid(__func__, [&] { razozev::ROZResourceDetails_init(resource); });
}

extern "C" void ROZResourceDetails_clear(ROZResourceDetails* resource)
{
    guardVoid(__func__, [&] { razozev::ROZResourceDetails_clear(resource); });
}

extern "C" ROZResourceDetails* copyROZResourceDetails(const ROZResourceDetails* resource)
{
    return guard(__func__, static_cast<ROZResourceDetails*>(nullptr), [&] { return razozev::copyROZResourceDetails(resource); });
}

// Appending a resource record returns the array pointer from the library, or null of type
// ROZResourceDetails** on a throw.
extern "C" ROZResourceDetails** ROZResourceDetailsPtrArray_append(ROZResourceDetails** array, const ROZResourceDetails* resource)
{
    return guard(__func__, static_cast<ROZResourceDetails**>(nullptr), [&] { return razozev::ROZResourceDetailsPtrArray_append(array, resource); });
}

extern "C" void ROZResourceDetailsPtrArray_free(ROZResourceDetails** array)
{
    guardVoid(__func__, [&] { razozev::ROZResourceDetailsPtrArray_free(array); });
}

// This container is what ROZGetLauncherResources fills further down. Its init and clear are
// separate exports so the caller can manage its lifetime.
extern "C" void ROZResourceDetailsArrayContainer_init(ROZResourceDetailsArrayContainer* container)
{
    guardVoid(__func__, [&] { razozev::ROZResourceDetailsArrayContainer_init(container); });
}

extern "C" void ROZResourceDetailsArrayContainer_clear(ROZResourceDetailsArrayContainer* container)
{
    guardVoid(__func__, [&] { razozev::ROZResourceDetailsArrayContainer_clear(container); });
}

extern "C" void ROZVarideResourceDetailsPackage_init(ROZVarideResourceDetailsPackage* package)
{
    guardVoid(__func__, [&] { razozev::ROZVarideResourceDetailsPackage_init(package); });
}

extern "C" void ROZVarideResourceDetailsPackage_clear(ROZVarideResourceDetailsPackage* package)
{
    guardVoid(__func__, [&] { razozev::ROZVarideResourceDetailsPackage_clear(package); });
}

extern "C" void ROZVarideResourceDetails_init(ROZVarideResourceDetails* file)
{
    guardVoid(__func__, [&] { razozev::ROZVarideResourceDetails_init(file); });
}

extern "C" void ROZVarideResourceDetails_clear(ROZVarideResourceDetails* file)
{
    guardVoid(__func__, [&] { razozev::ROZVarideResourceDetails_clear(file); });
}

extern "C" ROZVarideResourceDetails* copyROZVarideResourceDetails(const ROZVarideResourceDetails* file)
{
    return guard(__func__, static_cast<ROZVarideResourceDetails*>(nullptr), [&] { return razozev::copyROZVarideResourceDetails(file); });
}

extern "C" ROZVarideResourceDetails** ROZVarideResourceDetailsPtrArray_append(ROZVarideResourceDetails** array, const ROZVarideResourceDetails* file)
{
    return guard(__func__, static_cast<ROZVarideResourceDetails**>(nullptr), [&] { return razozev::ROZVarideResourceDetailsPtrArray_append(array, file); });
}

extern "C" void ROZVarideResourceDetailsPtrArray_free(ROZVarideResourceDetails** array)
{
    guardVoid(__func__, [&] { razozev::ROZVarideResourceDetailsPtrArray_free(array); });
}

extern "C" void ROZRuderoPoolResourceDetails_init(ROZRuderoPoolResourceDetails* pool)
{
    guardVoid(__func__, [&] { razozev::ROZRuderoPoolResourceDetails_init(pool); });
}

extern "C" void ROZRuderoPoolResourceDetails_clear(ROZRuderoPoolResourceDetails* pool)
{
    guardVoid(__func__, [&] { razozev::ROZRuderoPoolResourceDetails_clear(pool); });
}

extern "C" void ROZVurAzareResourceDetails_init(ROZVurAzareResourceDetails* host)
{
    guardVoid(__func__, [&] { razozev::ROZVurAzareResourceDetails_init(host); });
}

extern "C" void ROZVurAzareResourceDetails_clear(ROZVurAzareResourceDetails* host)
{
    guardVoid(__func__, [&] { razozev::ROZVurAzareResourceDetails_clear(host); });
}

extern "C" void ROZInstalledVurAzareItem_init(ROZInstalledVurAzareItem* item)
{
    guardVoid(__func__, [&] { razozev::ROZInstalledVurAzareItem_init(item); });
}

extern "C" void ROZInstalledVurAzareItem_clear(ROZInstalledVurAzareItem* item)
{
    guardVoid(__func__, [&] { razozev::ROZInstalledVurAzareItem_clear(item); });
}

// Installed items follow the copy, append and free pattern of the other listed records.
extern "C" ROZInstalledVurAzareItem* copyROZInstalledVurAzareItem(const ROZInstalledVurAzareItem* item)
{
    return guard(__func__, static_cast<ROZInstalledVurAzareItem*>(nullptr), [&] { return razozev::copyROZInstalledVurAzareItem(item); });
}

extern "C" ROZInstalledVurAzareItem** ROZInstalledVurAzareItemPtrArray_append(ROZInstalledVurAzareItem** array, const ROZInstalledVurAzareItem* item)
{
    return guard(__func__, static_cast<ROZInstalledVurAzareItem**>(nullptr), [&] { return razozev::ROZInstalledVurAzareItemPtrArray_append(array, item); });
}

extern "C" void ROZInstalledVurAzareItemPtrArray_free(ROZInstalledVurAzareItem** array)
{
    guardVoid(__func__, [&] { razozev::ROZInstalledVurAzareItemPtrArray_free(array); });
}

extern "C" void ROZAppVEntryPoint_init(ROZAppVEntryPoint* entryPoint)
{
    guardVoid(__func__, [&] { razozev::ROZAppVEntryPoint_init(entryPoint); });
}

extern "C" void ROZAppVEntryPoint_clear(ROZAppVEntryPoint* entryPoint)
{
    guardVoid(__func__, [&] { razozev::ROZAppVEntryPoint_clear(entryPoint); });
}

extern "C" void ROZXenAppResourceDetails_init(ROZXenAppResourceDetails* details)
{
    guardVoid(__func__, [&] { razozev::ROZXenAppResourceDetails_init(details); });
}

extern "C" void ROZXenAppResourceDetails_clear(ROZXenAppResourceDetails* details)
{
    guardVoid(__func__, [&] { razozev::ROZXenAppResourceDetails_clear(details); });
}

extern "C" void ROZResourceDetailsPref_init(ROZResourceDetailsPref* pref)
{
    guardVoid(__func__, [&] { razozev::ROZResourceDetailsPref_init(pref); });
}

extern "C" void ROZResourceDetailsPref_clear(ROZResourceDetailsPref* pref)
{
    guardVoid(__func__, [&] { razozev::ROZResourceDetailsPref_clear(pref); });
}

// Application records are read by ROZGetApplications and the admin application calls, and written
// by ROZAddApplication. They share this init/clear pair.
extern "C" void ROZApplication_init(ROZApplication* application)
{
    guardVoid(__func__, [&] { razozev::ROZApplication_init(application); });
}

extern "C" void ROZApplication_clear(ROZApplication* application)
{
    guardVoid(__func__, [&] { razozev::ROZApplication_clear(application); });
}

extern "C" ROZApplication* copyROZApplication(const ROZApplication* application)
{
    return guard(__func__, static_cast<ROZApplication*>(nullptr), [&] { return razozev::copyROZApplication(application); });
}

extern "C" ROZApplication** ROZApplicationPtrArray_append(ROZApplication** array, const ROZApplication* application)
{
    return guard(__func__, static_cast<ROZApplication**>(nullptr), [&] { return razozev::ROZApplicationPtrArray_append(array, application); });
}

extern "C" void ROZApplicationPtrArray_free(ROZApplication** array)
{
    guardVoid(__func__, [&] { razozev::ROZApplicationPtrArray_free(array); });
}

// This container is the one the ROZGetApplications, ROZGetApplicationsForOrg and
// ROZGetApplicationsForUser exports write into.
extern "C" void ROZApplicationArrayContainer_init(ROZApplicationArrayContainer* container)
{
    guardVoid(__func__, [&] { razozev::ROZApplicationArrayContainer_init(container); });
}

extern "C" void ROZApplicationArrayContainer_clear(ROZApplicationArrayContainer* container)
{
    guardVoid(__func__, [&] { razozev::ROZApplicationArrayContainer_clear(container); });
}

extern "C" void ROZVarideApplicationPackage_init(ROZVarideApplicationPackage* package)
{
    guardVoid(__func__, [&] { razozev::ROZVarideApplicationPackage_init(package); });
}

extern "C" void ROZVarideApplicationPackage_clear(ROZVarideApplicationPackage* package)
{
    guardVoid(__func__, [&] { razozev::ROZVarideApplicationPackage_clear(package); });
}

extern "C" void ROZVarideApplication_init(ROZVarideApplication* file)
{
    guardVoid(__func__, [&] { razozev::ROZVarideApplication_init(file); });
}

extern "C" void ROZVarideApplication_clear(ROZVarideApplication* file)
{
    guardVoid(__func__, [&] { razozev::ROZVarideApplication_clear(file); });
}

extern "C" ROZVarideApplication* copyROZVarideApplication(const ROZVarideApplication* file)
{
    return guard(__func__, static_cast<ROZVarideApplication*>(nullptr), [&] { return razozev::copyROZVarideApplication(file); });
}

extern "C" ROZVarideApplication** ROZVarideApplicationPtrArray_append(ROZVarideApplication** array, const ROZVarideApplication* file)
{
    return guard(__func__, static_cast<ROZVarideApplication**>(nullptr), [&] { return razozev::ROZVarideApplicationPtrArray_append(array, file); });
}

extern "C" void ROZVarideApplicationPtrArray_free(ROZVarideApplication** array)
{
    guardVoid(__func__, [&] { razozev::ROZVarideApplicationPtrArray_free(array); });
}

extern "C" void ROZResourceDetailsEntitlement_init(ROZResourceDetailsEntitlement* entitlement)
{
    guardVoid(__func__, [&] { razozev::ROZResourceDetailsEntitlement_init(entitlement); });
}

extern "C" void ROZResourceDetailsEntitlement_clear(ROZResourceDetailsEntitlement* entitlement)
{
    guardVoid(__func__, [&] { razozev::ROZResourceDetailsEntitlement_clear(entitlement); });
}

extern "C" void ROZEntitlementByType_init(ROZEntitlementByType* entitlement)
{
    guardVoid(__func__, [&] { razozev::ROZEntitlementByType_init(entitlement); });
}

extern "C" void ROZEntitlementByType_clear(ROZEntitlementByType* entitlement)
{
    guardVoid(__func__, [&] { razozev::ROZEntitlementByType_clear(entitlement); });
}

extern "C" ROZEntitlementByType* copyROZEntitlementByType(const ROZEntitlementByType* entitlement)
{
    return guard(__func__, static_cast<ROZEntitlementByType*>(nullptr), [&] { return razozev::copyROZEntitlementByType(entitlement); });
}

extern "C" ROZEntitlementByType** ROZEntitlementByTypePtrArray_append(ROZEntitlementByType** array, const ROZEntitlementByType* entitlement)
{
    return guard(__func__, static_cast<ROZEntitlementByType**>(nullptr), [&] { return razozev::ROZEntitlementByTypePtrArray_append(array, entitlement); });
}

extern "C" void ROZEntitlementByTypePtrArray_free(ROZEntitlementByType** array)
{
    guardVoid(__func__, [&] { razozev::ROZEntitlementByTypePtrArray_free(array); });
}

// This container receives the result of ROZGetEntitlementsByType. A throw in its init or clear is
// logged only.
extern "C" void ROZEntitlementByTypeArrayContainer_init(ROZEntitlementByTypeArrayContainer* container)
{
    guardVoid(__func__, [&] { razozev::ROZEntitlementByTypeArrayContainer_init(container); });
}

extern "C" void ROZEntitlementByTypeArrayContainer_clear(ROZEntitlementByTypeArrayContainer* container)
{
    guardVoid(__func__, [&] { razozev::ROZEntitlementByTypeArrayContainer_clear(container); });
}

extern "C" void ROZModuleAvailByType_init(ROZModuleAvailByType* availability)
{
    guardVoid(__func__, [&] { razozev::ROZModuleAvailByType_init(availability); });
}

extern "C" void ROZModuleAvailByType_clear(ROZModuleAvailByType* availability)
{
    guardVoid(__func__, [&] { razozev::ROZModuleAvailByType_clear(availability); });
}

extern "C" ROZModuleAvailByType* copyROZModuleAvailByType(const ROZModuleAvailByType* availability)
{
    return guard(__func__, static_cast<ROZModuleAvailByType*>(nullptr), [&] { return razozev::copyROZModuleAvailByType(availability); });
}

extern "C" ROZModuleAvailByType** ROZModuleAvailByTypePtrArray_append(ROZModuleAvailByType** array, const ROZModuleAvailByType* availability)
{
    return guard(__func__, static_cast<ROZModuleAvailByType**>(nullptr), [&] { return razozev::ROZModuleAvailByTypePtrArray_append(array, availability); });
}

extern "C" void ROZModuleAvailByTypePtrArray_free(ROZModuleAvailByType** array)
{
    guardVoid(__func__, [&] { razozev::ROZModuleAvailByTypePtrArray_free(array); });
}

// This container receives the result of ROZGetModuleAvailByType. It is managed like the
// entitlement container just above.
extern "C" void ROZModuleAvailByTypeArrayContainer_init(ROZModuleAvailByTypeArrayContainer* container)
{
    guardVoid(__func__, [&] { razozev::ROZModuleAvailByTypeArrayContainer_init(container); });
}

extern "C" void ROZModuleAvailByTypeArrayContainer_clear(ROZModuleAvailByTypeArrayContainer* container)
{
    guardVoid(__func__, [&] { razozev::ROZModuleAvailByTypeArrayContainer_clear(container); });
}

extern "C" void ROZUserDeviceStatus_init(ROZUserDeviceStatus* status)
{
    guardVoid(__func__, [&] { razozev::ROZUserDeviceStatus_init(status); });
}

extern "C" void ROZUserDeviceStatus_clear(ROZUserDeviceStatus* status)
{
    guardVoid(__func__, [&] { razozev::ROZUserDeviceStatus_clear(status); });
}

// The REST response records from here on are plain init/clear pairs with no copy or array exports.
extern "C" void HLVRESTResponse_init(HLVRESTResponse* response)
{
    guardVoid(__func__, [&] { razozev::HLVRESTResponse_init(response); });
}

extern "C" void HLVRESTResponse_clear(HLVRESTResponse* response)
{
    guardVoid(__func__, [&] { razozev::HLVRESTResponse_clear(response); });
}

extern "C" void ROZUserResourcesRESTResponse_init(ROZUserResourcesRESTResponse* response)
{
    guardVoid(__func__, [&] { razozev::ROZUserResourcesRESTResponse_init(response); });
}

extern "C" void ROZUserResourcesRESTResponse_clear(ROZUserResourcesRESTResponse* response)
{
    guardVoid(__func__, [&] { razozev::ROZUserResourcesRESTResponse_clear(response); });
}

extern "C" void ROZUserEntitlementRESTResponse_init(ROZUserEntitlementRESTResponse* response)
{
    guardVoid(__func__, [&] { razozev::ROZUserEntitlementRESTResponse_init(response); });
}

extern "C" void ROZUserEntitlementRESTResponse_clear(ROZUserEntitlementRESTResponse* response)
{
    guardVoid(__func__, [&] { razozev::ROZUserEntitlementRESTResponse_clear(response); });
}

extern "C" void ROZUserModuleAvailRESTResponse_init(ROZUserModuleAvailRESTResponse* response)
{
    guardVoid(__func__, [&] { razozev::ROZUserModuleAvailRESTResponse_init(response); });
}

extern "C" void ROZUserModuleAvailRESTResponse_clear(ROZUserModuleAvailRESTResponse* response)
{
    guardVoid(__func__, [&] { razozev::ROZUserModuleAvailRESTResponse_clear(response); });
}

extern "C" void ROZUserDeviceStatusRESTResponse_init(ROZUserDeviceStatusRESTResponse* response)
{
    guardVoid(__func__, [&] { razozev::ROZUserDeviceStatusRESTResponse_init(response); });
}

extern "C" void ROZUserDeviceStatusRESTResponse_clear(ROZUserDeviceStatusRESTResponse* response)
{
    guardVoid(__func__, [&] { razozev::ROZUserDeviceStatusRESTResponse_clear(response); });
}

// The length is an int32_t here, while ROZByteArray_append takes a uint32_t count. Each is
// forwarded without conversion to its own library call.
extern "C" int32_t ROZAddToCertStore(HLVX509CertStore* store, const uint8_t* bytes, int32_t length)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZAddToCertStore(store, bytes, length); });
}

// struct ssl_ctx_st is OpenSSL's SSL_CTX type. The context pointer and the store are passed
// straight through, and a throw answers kCallFailed.
extern "C" int32_t ROZAddStoreToCTX(struct ssl_ctx_st* context, HLVX509CertStore* store)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZAddStoreToCTX(context, store); });
}

// The store is filled by the library call. The wrapper only turns a throw into kCallFailed.
extern "C" int32_t ROZGetOSCertStore(HLVX509CertStore* store)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZGetOSCertStore(store); });
}

// The ROZResultCode exports use the same kCallFailed failure value as the int32_t ones. The
// reserved pointer is forwarded untouched, like every other argument.
extern "C" ROZResultCode ROZLoginUserDomain(ROZUserSession* session, const char* tenant, void* reserved, const char* clientId, const char* user, const char* domain)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZLoginUserDomain(session, tenant, reserved, clientId, user, domain); });
}

// This is the shortest login variant: session, tenant, reserved and client id, with no user or
// domain text.
extern "C" ROZResultCode ROZLogin(ROZUserSession* session, const char* tenant, void* reserved, const char* clientId)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZLogin(session, tenant, reserved, clientId); });
}

extern "C" ROZResultCode ROZLoginUser(ROZUserSession* session, const char* tenant, void* reserved, const char* clientId, const char* user)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZLoginUser(session, tenant, reserved, clientId, user); });
}

extern "C" ROZResultCode ROZLoginDomain(ROZUserSession* session, const char* tenant, void* reserved, const char* clientId, const char* domain)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZLoginDomain(session, tenant, reserved, clientId, domain); });
}

// The device login variants put the device record second, before the tenant. The plain login
// exports have no such argument.
extern "C" ROZResultCode ROZLoginDevice(ROZUserSession* session, const ROZUserDevice* device, const char* tenant, void* reserved, const char* clientId)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZLoginDevice(session, device, tenant, reserved, clientId); });
}

extern "C" ROZResultCode ROZLoginDeviceUser(ROZUserSession* session, const ROZUserDevice* device, const char* tenant, void* reserved, const char* clientId, const char* user)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZLoginDeviceUser(session, device, tenant, reserved, clientId, user); });
}

extern "C" ROZResultCode ROZLoginDeviceDomain(ROZUserSession* session, const ROZUserDevice* device, const char* tenant, void* reserved, const char* clientId, const char* domain)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZLoginDeviceDomain(session, device, tenant, reserved, clientId, domain); });
}

// The OAuth2 login variants take a token in place of tenant and reserved, with the device record
// before the client id when it is given.
extern "C" ROZResultCode ROZLoginOAuth2AccessTokenDevice(ROZUserSession* session, const HLVOAuth2AccessToken* token, const ROZUserDevice* device, const char* clientId)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZLoginOAuth2AccessTokenDevice(session, token, device, clientId); });
}

extern "C" ROZResultCode ROZLoginOAuth2AccessToken(ROZUserSession* session, const HLVOAuth2AccessToken* token, const char* clientId)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZLoginOAuth2AccessToken(session, token, clientId); });
}

// The token to fill comes first and the redirect URI last. This is the only token-by-code export
// that takes one.
extern "C" ROZResultCode ROZGetOAuth2AccessTokenByAuthorizationCodeURI(HLVOAuth2AccessToken* token, const char* tenant, const char* code, const char* clientId, const char* clientSecret, const char* redirectUri)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZGetOAuth2AccessTokenByAuthorizationCodeURI(token, tenant, code, clientId, clientSecret, redirectUri); });
}

extern "C" ROZResultCode ROZGetOAuth2AccessTokenByAuthorizationCode(HLVOAuth2AccessToken* token, const char* tenant, const char* code, const char* clientId, const char* clientSecret)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZGetOAuth2AccessTokenByAuthorizationCode(token, tenant, code, clientId, clientSecret); });
}

// All strings, including clientSecret and scope, are forwarded as given. None is checked or copied
// by the wrapper.
extern "C" ROZResultCode ROZGetOAuth2AccessTokenByClientCredentials(HLVOAuth2AccessToken* token, const char* tenant, const char* clientId, const char* clientSecret, const char* scope)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZGetOAuth2AccessTokenByClientCredentials(token, tenant, clientId, clientSecret, scope); });
}

extern "C" ROZResultCode ROZRefreshOAuth2AccessToken(HLVOAuth2AccessToken* token, const char* clientId, const char* clientSecret)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZRefreshOAuth2AccessToken(token, clientId, clientSecret); });
}

// The expiry is returned as an int32_t. A throw answers kCallFailed rather than a count.
extern "C" int32_t HLVOAuth2AccessTokenExpiresIn(const HLVOAuth2AccessToken* token)
{
    return guard(__func__, kCallFailed, [&] { return razozev::HLVOAuth2AccessTokenExpiresIn(token); });
}

// This is guarded like the access-token expiry above. A throw gives kCallFailed.
extern "C" int32_t HLVOAuth2RefreshTokenExpiresIn(const HLVOAuth2AccessToken* token)
{
    return guard(__func__, kCallFailed, [&] { return razozev::HLVOAuth2RefreshTokenExpiresIn(token); });
}

// config reaches the library only through the lambda. The wrapper writes no value of its own into
// it, even when the call throws.
extern "C" ROZResultCode ROZGetOAuth2Config(const HLVOAuth2AccessToken* token, char** config)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZGetOAuth2Config(token, config); });
}

extern "C" ROZResultCode ROZModifyOAuth2Config(const HLVOAuth2AccessToken* token, const char* config)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZModifyOAuth2Config(token, config); });
}

extern "C" ROZResultCode ROZVerifyOAuth2LightweightToken(const HLVOAuth2AccessToken* token, const char* lightweightToken)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZVerifyOAuth2LightweightToken(token, lightweightToken); });
}

// The saml out-pointer is handed on just like config above. Only the result code comes from the
// wrapper on a throw.
extern "C" ROZResultCode ROZGetSamlByOAuth2AccessToken(const HLVOAuth2AccessToken* token, const char* applicationId, char** saml)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZGetSamlByOAuth2AccessToken(token, applicationId, saml); });
}

extern "C" ROZResultCode ROZActivateOAuth2Client(const char* activationCode, HLVOAuth2ClientActivationDetails* details)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZActivateOAuth2Client(activationCode, details); });
}

// The tenant and the pem out-pointer go straight to the library call.
extern "C" ROZResultCode ROZGetCert(const char* tenant, char** pem)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZGetCert(tenant, pem); });
}

extern "C" ROZResultCode ROZGetServiceInfo(const char* tenant, ROZServiceInfo* info)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZGetServiceInfo(tenant, info); });
}

extern "C" ROZResultCode ROZRegisterDevice(ROZUserSession* session, const ROZUserDevice* device)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZRegisterDevice(session, device); });
}

// The status is written through the int32_t pointer by the library call. The wrapper supplies only
// the result code.
extern "C" ROZResultCode ROZGetDeviceStatus(ROZUserSession* session, int32_t* status)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZGetDeviceStatus(session, status); });
}

// The serialized text is returned as char*, or null of that type when serializing threw.
extern "C" char* ROZSerializeDevice(const ROZUserDevice* device)
{
    return guard(__func__, static_cast<char*>(nullptr), [&] { return razozev::ROZSerializeDevice(device); });
}

extern "C" char* ROZSerializeUserSession(const ROZUserSession* session)
{
    return guard(__func__, static_cast<char*>(nullptr), [&] { return razozev::ROZSerializeUserSession(session); });
}

// The JSON text comes first and the session to fill second, the reverse of the order
// ROZSerializeUserSession returns its text in.
extern "C" ROZResultCode ROZDeserializeUserSession(const char* json, ROZUserSession* session)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZDeserializeUserSession(json, session); });
}

extern "C" ROZResultCode ROZValidateSessionAPISignatures(ROZUserSession* session, ROZBool flag)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZValidateSessionAPISignatures(session, flag); });
}

// The types pointer and count are forwarded as a pair. The wrapper does not check the count
// against the array. The same holds for the by-type entitlement and module exports below.
extern "C" ROZResultCode ROZGetLauncherResources(ROZUserSession* session, ROZBool maskStatus, const int32_t* types, int32_t count, const char* etag, ROZResourceDetailsArrayContainer* resources)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZGetLauncherResources(session, maskStatus, types, count, etag, resources); });
}

extern "C" ROZResultCode ROZGetEntitlementsByType(ROZUserSession* session, ROZBool maskStatus, const int32_t* types, int32_t count, const char* etag, ROZEntitlementByTypeArrayContainer* entitlements)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZGetEntitlementsByType(session, maskStatus, types, count, etag, entitlements); });
}

extern "C" ROZResultCode ROZGetModuleAvailByType(ROZUserSession* session, ROZBool maskStatus, const int32_t* types, int32_t count, const char* etag, ROZModuleAvailByTypeArrayContainer* availabilities)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZGetModuleAvailByType(session, maskStatus, types, count, etag, availabilities); });
}

extern "C" ROZResultCode ROZGetUserInfo(ROZUserSession* session, ROZBool maskStatus, ROZUserInfo* info)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZGetUserInfo(session, maskStatus, info); });
}

extern "C" ROZResultCode ROZGenerateOneTimeAccessToken(ROZUserSession* session, const char* resourceId, char** token)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZGenerateOneTimeAccessToken(session, resourceId, token); });
}

// type and state arrive as pointers and are forwarded as pointers. Any meaning given to a null one
// is the library call's.
extern "C" ROZResultCode ROZGetApplications(ROZUserSession* session, const ROZApplicationType* type, const ROZApplicationStateArg* state, const char* etag, ROZApplicationArrayContainer* applications)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZGetApplications(session, type, state, etag, applications); });
}

// The state is passed by value here, unlike the pointer taken by ROZGetApplications.
extern "C" ROZResultCode ROZChangeApplicationActivationState(ROZUserSession* session, const char* applicationId, ROZApplicationStateArg state)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZChangeApplicationActivationState(session, applicationId, state); });
}

extern "C" ROZResultCode ROZGetApplicationSAML(ROZUserSession* session, const char* applicationId, char** saml)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZGetApplicationSAML(session, applicationId, saml); });
}

extern "C" ROZResultCode ROZModifyVurAzareConfig(ROZUserSession* session, const ROZVurAzareResourceDetails* config, const char* uuid)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZModifyVurAzareConfig(session, config, uuid); });
}

// The event type and the int64_t time are forwarded unchanged, alongside the application id.
extern "C" ROZResultCode ROZLogEvent(ROZUserSession* session, const char* applicationId, ROZEventType eventType, int64_t time)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZLogEvent(session, applicationId, eventType, time); });
}

// Logging out returns a result code like the other session calls. A throw answers kCallFailed.
extern "C" ROZResultCode ROZLogout(ROZUserSession* session)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZLogout(session); });
}

// The admin record types from here on use the same init, clear, copy, append and free exports as
// the records above, with the same guard choice for each.
extern "C" void ROZEntitlement_init(ROZEntitlement* entitlement)
{
    guardVoid(__func__, [&] { razozev::ROZEntitlement_init(entitlement); });
}

extern "C" void ROZEntitlement_clear(ROZEntitlement* entitlement)
{
    guardVoid(__func__, [&] { razozev::ROZEntitlement_clear(entitlement); });
}

extern "C" ROZEntitlement* copyROZEntitlement(const ROZEntitlement* entitlement)
{
    return guard(__func__, static_cast<ROZEntitlement*>(nullptr), [&] { return razozev::copyROZEntitlement(entitlement); });
}

extern "C" ROZEntitlement** ROZEntitlementPtrArray_append(ROZEntitlement** array, const ROZEntitlement* entitlement)
{
    return guard(__func__, static_cast<ROZEntitlement**>(nullptr), [&] { return razozev::ROZEntitlementPtrArray_append(array, entitlement); });
}

extern "C" void ROZEntitlementPtrArray_free(ROZEntitlement** array)
{
    guardVoid(__func__, [&] { razozev::ROZEntitlementPtrArray_free(array); });
}

extern "C" void ROZEntitlementContainer_init(ROZEntitlementContainer* container)
{
    guardVoid(__func__, [&] { razozev::ROZEntitlementContainer_init(container); });
}

extern "C" void ROZEntitlementContainer_clear(ROZEntitlementContainer* container)
{
    guardVoid(__func__, [&] { razozev::ROZEntitlementContainer_clear(container); });
}

extern "C" void ROZIdentityProvider_init(ROZIdentityProvider* provider)
{
    guardVoid(__func__, [&] { razozev::ROZIdentityProvider_init(provider); });
}

extern "C" void ROZIdentityProvider_clear(ROZIdentityProvider* provider)
{
    guardVoid(__func__, [&] { razozev::ROZIdentityProvider_clear(provider); });
}

extern "C" ROZIdentityProvider* copyROZIdentityProvider(const ROZIdentityProvider* provider)
{
    return guard(__func__, static_cast<ROZIdentityProvider*>(nullptr), [&] { return razozev::copyROZIdentityProvider(provider); });
}

extern "C" ROZIdentityProvider** ROZIdentityProviderPtrArray_append(ROZIdentityProvider** array, const ROZIdentityProvider* provider)
{
    return guard(__func__, static_cast<ROZIdentityProvider**>(nullptr), [&] { return razozev::ROZIdentityProviderPtrArray_append(array, provider); });
}

extern "C" void ROZIdentityProviderPtrArray_free(ROZIdentityProvider** array)
{
    guardVoid(__func__, [&] { razozev::ROZIdentityProviderPtrArray_free(array); });
}

extern "C" void ROZIdentityProviderArrayContainer_init(ROZIdentityProviderArrayContainer* container)
{
    guardVoid(__func__, [&] { razozev::ROZIdentityProviderArrayContainer_init(container); });
}

extern "C" void ROZIdentityProviderArrayContainer_clear(ROZIdentityProviderArrayContainer* container)
{
    guardVoid(__func__, [&] { razozev::ROZIdentityProviderArrayContainer_clear(container); });
}

extern "C" void ROZAttributeMapping_init(ROZAttributeMapping* mapping)
{
    guardVoid(__func__, [&] { razozev::ROZAttributeMapping_init(mapping); });
}

extern "C" void ROZAttributeMapping_clear(ROZAttributeMapping* mapping)
{
    guardVoid(__func__, [&] { razozev::ROZAttributeMapping_clear(mapping); });
}

extern "C" ROZAttributeMapping* copyROZAttributeMapping(const ROZAttributeMapping* mapping)
{
    return guard(__func__, static_cast<ROZAttributeMapping*>(nullptr), [&] { return razozev::copyROZAttributeMapping(mapping); });
}

extern "C" ROZAttributeMapping** ROZAttributeMappingPtrArray_append(ROZAttributeMapping** array, const ROZAttributeMapping* mapping)
{
    return guard(__func__, static_cast<ROZAttributeMapping**>(nullptr), [&] { return razozev::ROZAttributeMappingPtrArray_append(array, mapping); });
}

extern "C" void ROZAttributeMappingPtrArray_free(ROZAttributeMapping** array)
{
    guardVoid(__func__, [&] { razozev::ROZAttributeMappingPtrArray_free(array); });
}

extern "C" void ROZFederationMap_init(ROZFederationMap* map)
{
    guardVoid(__func__, [&] { razozev::ROZFederationMap_init(map); });
}

extern "C" void ROZFederationMap_clear(ROZFederationMap* map)
{
    guardVoid(__func__, [&] { razozev::ROZFederationMap_clear(map); });
}

extern "C" ROZFederationMap* copyROZFederationMap(const ROZFederationMap* map)
{
    return guard(__func__, static_cast<ROZFederationMap*>(nullptr), [&] { return razozev::copyROZFederationMap(map); });
}

extern "C" ROZFederationMap** ROZFederationMapPtrArray_append(ROZFederationMap** array, const ROZFederationMap* map)
{
    return guard(__func__, static_cast<ROZFederationMap**>(nullptr), [&] { return razozev::ROZFederationMapPtrArray_append(array, map); });
}

extern "C" void ROZFederationMapPtrArray_free(ROZFederationMap** array)
{
    guardVoid(__func__, [&] { razozev::ROZFederationMapPtrArray_free(array); });
}

extern "C" void ROZFederationMapArrayContainer_init(ROZFederationMapArrayContainer* container)
{
    guardVoid(__func__, [&] { razozev::ROZFederationMapArrayContainer_init(container); });
}

extern "C" void ROZFederationMapArrayContainer_clear(ROZFederationMapArrayContainer* container)
{
    guardVoid(__func__, [&] { razozev::ROZFederationMapArrayContainer_clear(container); });
}

extern "C" void ROZSyncUser_init(ROZSyncUser* user)
{
    guardVoid(__func__, [&] { razozev::ROZSyncUser_init(user); });
}

extern "C" void ROZSyncUser_clear(ROZSyncUser* user)
{
    guardVoid(__func__, [&] { razozev::ROZSyncUser_clear(user); });
}

// Sync user arrays are released through this void export. A throw during release is logged only.
extern "C" void ROZSyncUserPtrArray_free(ROZSyncUser** array)
{
    guardVoid(__func__, [&] { razozev::ROZSyncUserPtrArray_free(array); });
}

extern "C" void ROZSyncUserArrayContainer_init(ROZSyncUserArrayContainer* container)
{
    guardVoid(__func__, [&] { razozev::ROZSyncUserArrayContainer_init(container); });
}

extern "C" void ROZSyncUserArrayContainer_clear(ROZSyncUserArrayContainer* container)
{
    guardVoid(__func__, [&] { razozev::ROZSyncUserArrayContainer_clear(container); });
}

extern "C" void ROZSyncGroup_init(ROZSyncGroup* group)
{
    guardVoid(__func__, [&] { razozev::ROZSyncGroup_init(group); });
}

extern "C" void ROZSyncGroup_clear(ROZSyncGroup* group)
{
    guardVoid(__func__, [&] { razozev::ROZSyncGroup_clear(group); });
}

extern "C" void ROZSyncGroupPtrArray_free(ROZSyncGroup** array)
{
    guardVoid(__func__, [&] { razozev::ROZSyncGroupPtrArray_free(array); });
}

extern "C" void ROZSyncGroupArrayContainer_init(ROZSyncGroupArrayContainer* container)
{
    guardVoid(__func__, [&] { razozev::ROZSyncGroupArrayContainer_init(container); });
}

extern "C" void ROZSyncGroupArrayContainer_clear(ROZSyncGroupArrayContainer* container)
{
    guardVoid(__func__, [&] { razozev::ROZSyncGroupArrayContainer_clear(container); });
}

extern "C" void ROZSyncAttribute_init(ROZSyncAttribute* attribute)
{
    guardVoid(__func__, [&] { razozev::ROZSyncAttribute_init(attribute); });
}

extern "C" void ROZSyncAttribute_clear(ROZSyncAttribute* attribute)
{
    guardVoid(__func__, [&] { razozev::ROZSyncAttribute_clear(attribute); });
}

extern "C" ROZSyncAttribute* copyROZSyncAttribute(const ROZSyncAttribute* attribute)
{
    return guard(__func__, static_cast<ROZSyncAttribute*>(nullptr), [&] { return razozev::copyROZSyncAttribute(attribute); });
}

extern "C" ROZSyncAttribute** ROZSyncAttributePtrArray_append(ROZSyncAttribute** array, const ROZSyncAttribute* attribute)
{
    return guard(__func__, static_cast<ROZSyncAttribute**>(nullptr), [&] { return razozev::ROZSyncAttributePtrArray_append(array, attribute); });
}

extern "C" void ROZSyncAttributePtrArray_free(ROZSyncAttribute** array)
{
    guardVoid(__func__, [&] { razozev::ROZSyncAttributePtrArray_free(array); });
}

extern "C" void ROZSyncAttributeDescription_init(ROZSyncAttributeDescription* description)
{
    guardVoid(__func__, [&] { razozev::ROZSyncAttributeDescription_init(description); });
}

extern "C" void ROZSyncAttributeDescription_clear(ROZSyncAttributeDescription* description)
{
    guardVoid(__func__, [&] { razozev::ROZSyncAttributeDescription_clear(description); });
}

extern "C" ROZSyncAttributeDescription* copyROZSyncAttributeDescription(const ROZSyncAttributeDescription* description)
{
    return guard(__func__, static_cast<ROZSyncAttributeDescription*>(nullptr), [&] { return razozev::copyROZSyncAttributeDescription(description); });
}

extern "C" ROZSyncAttributeDescription** ROZSyncAttributeDescriptionPtrArray_append(ROZSyncAttributeDescription** array, const ROZSyncAttributeDescription* description)
{
    return guard(__func__, static_cast<ROZSyncAttributeDescription**>(nullptr), [&] { return razozev::ROZSyncAttributeDescriptionPtrArray_append(array, description); });
}

extern "C" void ROZSyncAttributeDescriptionPtrArray_free(ROZSyncAttributeDescription** array)
{
    guardVoid(__func__, [&] { razozev::ROZSyncAttributeDescriptionPtrArray_free(array); });
}

// This container receives ROZGetSyncAttributes results and is managed like the other array
// containers.
extern "C" void ROZSyncAttributeDescriptionArrayContainer_init(ROZSyncAttributeDescriptionArrayContainer* container)
{
    guardVoid(__func__, [&] { razozev::ROZSyncAttributeDescriptionArrayContainer_init(container); });
}

extern "C" void ROZSyncAttributeDescriptionArrayContainer_clear(ROZSyncAttributeDescriptionArrayContainer* container)
{
    guardVoid(__func__, [&] { razozev::ROZSyncAttributeDescriptionArrayContainer_clear(container); });
}

extern "C" void ROZOrganization_init(ROZOrganization* organization)
{
    guardVoid(__func__, [&] { razozev::ROZOrganization_init(organization); });
}

extern "C" void ROZOrganization_clear(ROZOrganization* organization)
{
    guardVoid(__func__, [&] { razozev::ROZOrganization_clear(organization); });
}

extern "C" void ROZOrganizationOAuth2_init(ROZOrganizationOAuth2* organization)
{
    guardVoid(__func__, [&] { razozev::ROZOrganizationOAuth2_init(organization); });
}

extern "C" void ROZOrganizationOAuth2_clear(ROZOrganizationOAuth2* organization)
{
    guardVoid(__func__, [&] { razozev::ROZOrganizationOAuth2_clear(organization); });
}

extern "C" void ROZDirectoryConfig_init(ROZDirectoryConfig* config)
{
    guardVoid(__func__, [&] { razozev::ROZDirectoryConfig_init(config); });
}

extern "C" void ROZDirectoryConfig_clear(ROZDirectoryConfig* config)
{
    guardVoid(__func__, [&] { razozev::ROZDirectoryConfig_clear(config); });
}

extern "C" void ROZActivationInfo_init(ROZActivationInfo* info)
{
    guardVoid(__func__, [&] { razozev::ROZActivationInfo_init(info); });
}

extern "C" void ROZActivationInfo_clear(ROZActivationInfo* info)
{
    guardVoid(__func__, [&] { razozev::ROZActivationInfo_clear(info); });
}

extern "C" void ROZConnectorDiagnosticInfo_init(ROZConnectorDiagnosticInfo* info)
{
    guardVoid(__func__, [&] { razozev::ROZConnectorDiagnosticInfo_init(info); });
}

extern "C" void ROZConnectorDiagnosticInfo_clear(ROZConnectorDiagnosticInfo* info)
{
    guardVoid(__func__, [&] { razozev::ROZConnectorDiagnosticInfo_clear(info); });
}

extern "C" void ROZApplicationLicense_init(ROZApplicationLicense* license)
{
    guardVoid(__func__, [&] { razozev::ROZApplicationLicense_init(license); });
}

extern "C" void ROZApplicationLicense_clear(ROZApplicationLicense* license)
{
    guardVoid(__func__, [&] { razozev::ROZApplicationLicense_clear(license); });
}

// start and size are forwarded as given, alongside the optional-looking type and state pointers
// and the etag.
extern "C" ROZResultCode ROZGetApplicationsForOrg(ROZUserSession* session, const ROZApplicationType* type, const ROZApplicationStateArg* state, int32_t start, int32_t size, const char* etag, ROZApplicationArrayContainer* applications)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZGetApplicationsForOrg(session, type, state, start, size, etag, applications); });
}

extern "C" ROZResultCode ROZGetApplicationsForUser(ROZUserSession* session, const char* userId, const ROZApplicationType* type, const ROZApplicationStateArg* state, const char* etag, ROZApplicationArrayContainer* applications)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZGetApplicationsForUser(session, userId, type, state, etag, applications); });
}

extern "C" ROZResultCode ROZGetApplication(ROZUserSession* session, const char* applicationId, const char* etag, ROZApplication* application)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZGetApplication(session, applicationId, etag, application); });
}

// The appType string comes after the out-pointer here. ROZGetApplicationId below takes the same
// first three arguments without it.
extern "C" ROZResultCode ROZGetApplicationIdWithAppType(ROZUserSession* session, const char* name, char** applicationId, const char* appType)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZGetApplicationIdWithAppType(session, name, applicationId, appType); });
}

extern "C" ROZResultCode ROZGetApplicationId(ROZUserSession* session, const char* name, char** applicationId)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZGetApplicationId(session, name, applicationId); });
}

extern "C" ROZResultCode ROZAddApplication(ROZUserSession* session, const ROZApplication* application, ROZApplication* created)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZAddApplication(session, application, created); });
}

extern "C" ROZResultCode ROZUpdateApplication(ROZUserSession* session, const ROZApplication* application)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZUpdateApplication(session, application); });
}

extern "C" ROZResultCode ROZAddApplicationToOrg(ROZUserSession* session, const char* applicationId)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZAddApplicationToOrg(session, applicationId); });
}

// The override flag is passed through as a ROZBool without change.
extern "C" ROZResultCode ROZDeleteApplicationFromOrg(ROZUserSession* session, const char* applicationId, ROZBool override)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZDeleteApplicationFromOrg(session, applicationId, override); });
}

extern "C" ROZResultCode ROZGetEntitlements(ROZUserSession* session, const char* applicationId, const char* etag, ROZEntitlementContainer* entitlements)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZGetEntitlements(session, applicationId, etag, entitlements); });
}

extern "C" ROZResultCode ROZModifyEntitlement(ROZUserSession* session, const char* applicationId, const ROZEntitlementContainer* entitlements)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZModifyEntitlement(session, applicationId, entitlements); });
}

extern "C" ROZResultCode ROZGetApplicationLicense(ROZUserSession* session, const char* applicationId, const char* etag, ROZApplicationLicense* license)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZGetApplicationLicense(session, applicationId, etag, license); });
}

// created receives the record the library call produces. The wrapper passes it only through the
// lambda.
extern "C" ROZResultCode ROZAddApplicationLicense(ROZUserSession* session, const char* applicationId, const ROZApplicationLicense* license, ROZApplicationLicense* created)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZAddApplicationLicense(session, applicationId, license, created); });
}

extern "C" ROZResultCode ROZModifyApplicationLicense(ROZUserSession* session, const char* applicationId, const ROZApplicationLicense* license)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZModifyApplicationLicense(session, applicationId, license); });
}

extern "C" ROZResultCode ROZDeleteApplicationLicense(ROZUserSession* session, const char* applicationId)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZDeleteApplicationLicense(session, applicationId); });
}

extern "C" ROZResultCode ROZGetUserId(ROZUserSession* session, const char* userName, char** userId)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZGetUserId(session, userName, userId); });
}

extern "C" ROZResultCode ROZGetGroupId(ROZUserSession* session, const char* groupName, char** groupId)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZGetGroupId(session, groupName, groupId); });
}

extern "C" ROZResultCode ROZGetIdentityProviders(ROZUserSession* session, const char* etag, ROZIdentityProviderArrayContainer* providers)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZGetIdentityProviders(session, etag, providers); });
}

extern "C" ROZResultCode ROZGetIdentityProvider(ROZUserSession* session, const char* id, const char* etag, ROZIdentityProvider* provider)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZGetIdentityProvider(session, id, etag, provider); });
}

extern "C" ROZResultCode ROZAddIdentityProvider(ROZUserSession* session, const ROZIdentityProvider* provider, ROZIdentityProvider* created)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZAddIdentityProvider(session, provider, created); });
}

extern "C" ROZResultCode ROZUpdateIdentityProvider(ROZUserSession* session, const ROZIdentityProvider* provider)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZUpdateIdentityProvider(session, provider); });
}

extern "C" ROZResultCode ROZDeleteIdentityProvider(ROZUserSession* session, const char* id)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZDeleteIdentityProvider(session, id); });
}

extern "C" ROZResultCode ROZGetFederationMapping(ROZUserSession* session, const char* etag, ROZFederationMapArrayContainer* maps)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZGetFederationMapping(session, etag, maps); });
}

extern "C" ROZResultCode ROZGetFederationMap(ROZUserSession* session, const char* id, const char* etag, ROZFederationMap* map)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZGetFederationMap(session, id, etag, map); });
}

extern "C" ROZResultCode ROZAddFederationMap(ROZUserSession* session, const ROZFederationMap* map, ROZFederationMap* created)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZAddFederationMap(session, map, created); });
}

extern "C" ROZResultCode ROZDeleteFederationMap(ROZUserSession* session, const char* id)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZDeleteFederationMap(session, id); });
}

extern "C" ROZResultCode ROZGetSyncUsers(ROZUserSession* session, const char* etag, ROZSyncUserArrayContainer* users)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZGetSyncUsers(session, etag, users); });
}

extern "C" ROZResultCode ROZAddUser(ROZUserSession* session, const ROZSyncUser* user)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZAddUser(session, user); });
}

extern "C" ROZResultCode ROZModifyUser(ROZUserSession* session, const ROZSyncUser* user)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZModifyUser(session, user); });
}

extern "C" ROZResultCode ROZDeleteUser(ROZUserSession* session, const char* id)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZDeleteUser(session, id); });
}

// isAdmin is a ROZBool forwarded unchanged with the user id.
extern "C" ROZResultCode ROZSetSystemRole(ROZUserSession* session, const char* userId, ROZBool isAdmin)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZSetSystemRole(session, userId, isAdmin); });
}

extern "C" ROZResultCode ROZGetSyncGroups(ROZUserSession* session, const char* etag, ROZSyncGroupArrayContainer* groups)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZGetSyncGroups(session, etag, groups); });
}

extern "C" ROZResultCode ROZAddGroup(ROZUserSession* session, const ROZSyncGroup* group)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZAddGroup(session, group); });
}

extern "C" ROZResultCode ROZModifyGroup(ROZUserSession* session, const ROZSyncGroup* group)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZModifyGroup(session, group); });
}

extern "C" ROZResultCode ROZDeleteGroup(ROZUserSession* session, const char* id)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZDeleteGroup(session, id); });
}

// The group id comes before the user id, the same order as ROZDeleteUserFromGroup below.
extern "C" ROZResultCode ROZAddUserToGroup(ROZUserSession* session, const char* groupId, const char* userId)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZAddUserToGroup(session, groupId, userId); });
}

extern "C" ROZResultCode ROZDeleteUserFromGroup(ROZUserSession* session, const char* groupId, const char* userId)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZDeleteUserFromGroup(session, groupId, userId); });
}

extern "C" ROZResultCode ROZGetSyncAttributes(ROZUserSession* session, const char* etag, ROZSyncAttributeDescriptionArrayContainer* attributes)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZGetSyncAttributes(session, etag, attributes); });
}

extern "C" ROZResultCode ROZAddAttribute(ROZUserSession* session, const ROZSyncAttributeDescription* attribute, ROZSyncAttributeDescription* created)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZAddAttribute(session, attribute, created); });
}

extern "C" ROZResultCode ROZDeleteAttribute(ROZUserSession* session, const char* name)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZDeleteAttribute(session, name); });
}

extern "C" ROZResultCode ROZGetDirectoryConfig(ROZUserSession* session, const char* etag, ROZDirectoryConfig* config)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZGetDirectoryConfig(session, etag, config); });
}

extern "C" ROZResultCode ROZModifyDirectoryConfig(ROZUserSession* session, const ROZDirectoryConfig* config)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZModifyDirectoryConfig(session, config); });
}

extern "C" ROZResultCode ROZAddOrganization(ROZUserSession* session, const ROZOrganization* organization, ROZOrganization* created)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZAddOrganization(session, organization, created); });
}

// This OAuth2 organisation export keeps the HLV prefix but is guarded exactly like
// ROZAddOrganization above it.
extern "C" ROZResultCode HLVOAuth2AddOrganization(ROZUserSession* session, const ROZOrganizationOAuth2* organization, ROZOrganizationOAuth2* created)
{
    return guard(__func__, kCallFailed, [&] { return razozev::HLVOAuth2AddOrganization(session, organization, created); });
}

// The info record comes first here, before tenant and body. A throw answers kCallFailed like every
// other ROZResultCode export.
extern "C" ROZResultCode ROZActivateConnector(ROZActivationInfo* info, const char* tenant, const char* body)
{
    return guard(__func__, kCallFailed, [&] { return razozev::ROZActivateConnector(info, tenant, body); });
}
