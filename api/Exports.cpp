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

#include <exception>

namespace {

template <typename Result, typename Call>
Result guard(const char* exportName, Result failure, Call call) noexcept
{
    try {
        return call();
    } catch (const std::exception& error) {
        razozev::logMessage("%s failed: %s\n", exportName, error.what());
    } catch (...) {
        razozev::logMessage("%s failed\n", exportName);
    }
    return failure;
}

template <typename Call>
void guardVoid(const char* exportName, Call call) noexcept
{
    try {
        call();
    } catch (const std::exception& error) {
        razozev::logMessage("%s failed: %s\n", exportName, error.what());
    } catch (...) {
        razozev::logMessage("%s failed\n", exportName);
    }
}

}

extern "C" int32_t HLVAPIInitialize(void)
{
    return guard("HLVAPIInitialize", static_cast<int32_t>(-1), [&] { return razozev::HLVAPIInitialize(); });
}

extern "C" int32_t HLVAPICleanup(void)
{
    return guard("HLVAPICleanup", static_cast<int32_t>(-1), [&] { return razozev::HLVAPICleanup(); });
}

extern "C" int32_t ROZSetTimeout(int32_t connectTimeout, int32_t totalTimeout)
{
    return guard("ROZSetTimeout", static_cast<int32_t>(-1), [&] { return razozev::ROZSetTimeout(connectTimeout, totalTimeout); });
}

extern "C" int32_t ROZSetVerbose(int32_t level)
{
    return guard("ROZSetVerbose", static_cast<int32_t>(-1), [&] { return razozev::ROZSetVerbose(level); });
}

extern "C" int32_t ROZSetLogCB(ROZLogCallback callback)
{
    return guard("ROZSetLogCB", static_cast<int32_t>(-1), [&] { return razozev::ROZSetLogCB(callback); });
}

extern "C" void ROZSetSSLErrorCB(HLVSSLErrorCallback callback, void* userData)
{
    guardVoid("ROZSetSSLErrorCB", [&] { razozev::ROZSetSSLErrorCB(callback, userData); });
}

extern "C" ROZProxyInfo* ROZSetProxyInfo(const ROZProxyInfo* proxy)
{
    return guard("ROZSetProxyInfo", static_cast<ROZProxyInfo*>(nullptr), [&] { return razozev::ROZSetProxyInfo(proxy); });
}

extern "C" void ROZValidateAPISignatures(ROZBool flag)
{
    guardVoid("ROZValidateAPISignatures", [&] { razozev::ROZValidateAPISignatures(flag); });
}

extern "C" int32_t ROZSetDefaultURL(const char* url)
{
    return guard("ROZSetDefaultURL", static_cast<int32_t>(-1), [&] { return razozev::ROZSetDefaultURL(url); });
}

extern "C" int32_t ROZSetCACertFile(const char* path)
{
    return guard("ROZSetCACertFile", static_cast<int32_t>(-1), [&] { return razozev::ROZSetCACertFile(path); });
}

extern "C" ROZSessionSettings* ROZSessionSettings_new(void)
{
    return guard("ROZSessionSettings_new", static_cast<ROZSessionSettings*>(nullptr),
        [&] { return razozev::ROZSessionSettings_new(); });
}

extern "C" void ROZSessionSettings_free(ROZSessionSettings* settings)
{
    guardVoid("ROZSessionSettings_free", [&] { razozev::ROZSessionSettings_free(settings); });
}

extern "C" int32_t ROZSessionSettings_setDefaultURL(ROZSessionSettings* settings, const char* url)
{
    return guard("ROZSessionSettings_setDefaultURL", static_cast<int32_t>(-1),
        [&] { return razozev::ROZSessionSettings_setDefaultURL(settings, url); });
}

extern "C" int32_t ROZSessionSettings_setProxyInfo(ROZSessionSettings* settings, const ROZProxyInfo* proxy)
{
    return guard("ROZSessionSettings_setProxyInfo", static_cast<int32_t>(-1),
        [&] { return razozev::ROZSessionSettings_setProxyInfo(settings, proxy); });
}

extern "C" int32_t ROZSessionSettings_setSSLErrorCB(ROZSessionSettings* settings, HLVSSLErrorCallback callback,
    void* userData)
{
    return guard("ROZSessionSettings_setSSLErrorCB", static_cast<int32_t>(-1),
        [&] { return razozev::ROZSessionSettings_setSSLErrorCB(settings, callback, userData); });
}

extern "C" ROZSessionSettings* ROZUseSessionSettings(ROZSessionSettings* settings)
{
    return guard("ROZUseSessionSettings", static_cast<ROZSessionSettings*>(nullptr),
        [&] { return razozev::ROZUseSessionSettings(settings); });
}

extern "C" const char* ROZGetAPIVersion(void)
{
    return guard("ROZGetAPIVersion", static_cast<const char*>(nullptr), [&] { return razozev::ROZGetAPIVersion(); });
}

extern "C" void ROZFree(void* p)
{
    guardVoid("ROZFree", [&] { razozev::ROZFree(p); });
}

extern "C" char* ROZCopyString(const char* text)
{
    return guard("ROZCopyString", static_cast<char*>(nullptr), [&] { return razozev::ROZCopyString(text); });
}

extern "C" char* ROZGetLastErrorMsg(ROZUserSession* session)
{
    return guard("ROZGetLastErrorMsg", static_cast<char*>(nullptr), [&] { return razozev::ROZGetLastErrorMsg(session); });
}

extern "C" int64_t ROZGetMilliTime(void)
{
    return guard("ROZGetMilliTime", static_cast<int64_t>(0), [&] { return razozev::ROZGetMilliTime(); });
}

extern "C" void ROZUserSession_init(ROZUserSession* session)
{
    guardVoid("ROZUserSession_init", [&] { razozev::ROZUserSession_init(session); });
}

extern "C" void ROZUserSession_clear(ROZUserSession* session)
{
    guardVoid("ROZUserSession_clear", [&] { razozev::ROZUserSession_clear(session); });
}

extern "C" void HLVOAuth2AccessToken_init(HLVOAuth2AccessToken* token)
{
    guardVoid("HLVOAuth2AccessToken_init", [&] { razozev::HLVOAuth2AccessToken_init(token); });
}

extern "C" void HLVOAuth2AccessToken_clear(HLVOAuth2AccessToken* token)
{
    guardVoid("HLVOAuth2AccessToken_clear", [&] { razozev::HLVOAuth2AccessToken_clear(token); });
}

extern "C" void HLVOAuth2ClientActivationDetails_init(HLVOAuth2ClientActivationDetails* details)
{
    guardVoid("HLVOAuth2ClientActivationDetails_init", [&] { razozev::HLVOAuth2ClientActivationDetails_init(details); });
}

extern "C" void HLVOAuth2ClientActivationDetails_clear(HLVOAuth2ClientActivationDetails* details)
{
    guardVoid("HLVOAuth2ClientActivationDetails_clear", [&] { razozev::HLVOAuth2ClientActivationDetails_clear(details); });
}

extern "C" void ROZConnectorActivationToken_init(ROZConnectorActivationToken* token)
{
    guardVoid("ROZConnectorActivationToken_init", [&] { razozev::ROZConnectorActivationToken_init(token); });
}

extern "C" void ROZConnectorActivationToken_clear(ROZConnectorActivationToken* token)
{
    guardVoid("ROZConnectorActivationToken_clear", [&] { razozev::ROZConnectorActivationToken_clear(token); });
}

extern "C" void ROZUserInfo_init(ROZUserInfo* info)
{
    guardVoid("ROZUserInfo_init", [&] { razozev::ROZUserInfo_init(info); });
}

extern "C" void ROZUserInfo_clear(ROZUserInfo* info)
{
    guardVoid("ROZUserInfo_clear", [&] { razozev::ROZUserInfo_clear(info); });
}

extern "C" void ROZUserInfoRESTResponse_init(ROZUserInfoRESTResponse* info)
{
    guardVoid("ROZUserInfoRESTResponse_init", [&] { razozev::ROZUserInfoRESTResponse_init(info); });
}

extern "C" void ROZUserInfoRESTResponse_clear(ROZUserInfoRESTResponse* info)
{
    guardVoid("ROZUserInfoRESTResponse_clear", [&] { razozev::ROZUserInfoRESTResponse_clear(info); });
}

extern "C" void ROZUserDevice_init(ROZUserDevice* device)
{
    guardVoid("ROZUserDevice_init", [&] { razozev::ROZUserDevice_init(device); });
}

extern "C" void ROZUserDevice_clear(ROZUserDevice* device)
{
    guardVoid("ROZUserDevice_clear", [&] { razozev::ROZUserDevice_clear(device); });
}

extern "C" void ROZDeviceAttribute_init(ROZDeviceAttribute* attribute)
{
    guardVoid("ROZDeviceAttribute_init", [&] { razozev::ROZDeviceAttribute_init(attribute); });
}

extern "C" void ROZDeviceAttribute_clear(ROZDeviceAttribute* attribute)
{
    guardVoid("ROZDeviceAttribute_clear", [&] { razozev::ROZDeviceAttribute_clear(attribute); });
}

extern "C" ROZDeviceAttribute* copyROZDeviceAttribute(const ROZDeviceAttribute* attribute)
{
    return guard("copyROZDeviceAttribute", static_cast<ROZDeviceAttribute*>(nullptr), [&] { return razozev::copyROZDeviceAttribute(attribute); });
}

extern "C" ROZDeviceAttribute** ROZDeviceAttributePtrArray_append(ROZDeviceAttribute** array, const ROZDeviceAttribute* attribute)
{
    return guard("ROZDeviceAttributePtrArray_append", static_cast<ROZDeviceAttribute**>(nullptr), [&] { return razozev::ROZDeviceAttributePtrArray_append(array, attribute); });
}

extern "C" void ROZDeviceAttributePtrArray_free(ROZDeviceAttribute** array)
{
    guardVoid("ROZDeviceAttributePtrArray_free", [&] { razozev::ROZDeviceAttributePtrArray_free(array); });
}

extern "C" void ROZServiceInfo_init(ROZServiceInfo* info)
{
    guardVoid("ROZServiceInfo_init", [&] { razozev::ROZServiceInfo_init(info); });
}

extern "C" void ROZServiceInfo_clear(ROZServiceInfo* info)
{
    guardVoid("ROZServiceInfo_clear", [&] { razozev::ROZServiceInfo_clear(info); });
}

extern "C" void ROZProxyInfo_init(ROZProxyInfo* proxy)
{
    guardVoid("ROZProxyInfo_init", [&] { razozev::ROZProxyInfo_init(proxy); });
}

extern "C" void ROZProxyInfo_clear(ROZProxyInfo* proxy)
{
    guardVoid("ROZProxyInfo_clear", [&] { razozev::ROZProxyInfo_clear(proxy); });
}

extern "C" ROZProxyInfo* ROZProxyInfoPtr_copy(const ROZProxyInfo* proxy)
{
    return guard("ROZProxyInfoPtr_copy", static_cast<ROZProxyInfo*>(nullptr), [&] { return razozev::ROZProxyInfoPtr_copy(proxy); });
}

extern "C" void HLVSSLErrorInfo_init(HLVSSLErrorInfo* info)
{
    guardVoid("HLVSSLErrorInfo_init", [&] { razozev::HLVSSLErrorInfo_init(info); });
}

extern "C" void HLVSSLErrorInfo_clear(HLVSSLErrorInfo* info)
{
    guardVoid("HLVSSLErrorInfo_clear", [&] { razozev::HLVSSLErrorInfo_clear(info); });
}

extern "C" void HLVX509CertStore_init(HLVX509CertStore* store)
{
    guardVoid("HLVX509CertStore_init", [&] { razozev::HLVX509CertStore_init(store); });
}

extern "C" void HLVX509CertStore_clear(HLVX509CertStore* store)
{
    guardVoid("HLVX509CertStore_clear", [&] { razozev::HLVX509CertStore_clear(store); });
}

extern "C" void HLVX509CertStore_prepare(HLVX509CertStore* store)
{
    guardVoid("HLVX509CertStore_prepare", [&] { razozev::HLVX509CertStore_prepare(store); });
}

extern "C" void ROZByteArray_init(ROZByteArray* bytes)
{
    guardVoid("ROZByteArray_init", [&] { razozev::ROZByteArray_init(bytes); });
}

extern "C" void ROZByteArray_clear(ROZByteArray* bytes)
{
    guardVoid("ROZByteArray_clear", [&] { razozev::ROZByteArray_clear(bytes); });
}

extern "C" void ROZByteArray_append(ROZByteArray* byteArray, const uint8_t* bytes, uint32_t count)
{
    guardVoid("ROZByteArray_append", [&] { razozev::ROZByteArray_append(byteArray, bytes, count); });
}

extern "C" char** ROZStringPtrArray_append(char** array, const char* text)
{
    return guard("ROZStringPtrArray_append", static_cast<char**>(nullptr), [&] { return razozev::ROZStringPtrArray_append(array, text); });
}

extern "C" void ROZResourceDetails_init(ROZResourceDetails* resource)
{
    guardVoid("ROZResourceDetails_init", [&] { razozev::ROZResourceDetails_init(resource); });
}

extern "C" void ROZResourceDetails_clear(ROZResourceDetails* resource)
{
    guardVoid("ROZResourceDetails_clear", [&] { razozev::ROZResourceDetails_clear(resource); });
}

extern "C" ROZResourceDetails* copyROZResourceDetails(const ROZResourceDetails* resource)
{
    return guard("copyROZResourceDetails", static_cast<ROZResourceDetails*>(nullptr), [&] { return razozev::copyROZResourceDetails(resource); });
}

extern "C" ROZResourceDetails** ROZResourceDetailsPtrArray_append(ROZResourceDetails** array, const ROZResourceDetails* resource)
{
    return guard("ROZResourceDetailsPtrArray_append", static_cast<ROZResourceDetails**>(nullptr), [&] { return razozev::ROZResourceDetailsPtrArray_append(array, resource); });
}

extern "C" void ROZResourceDetailsPtrArray_free(ROZResourceDetails** array)
{
    guardVoid("ROZResourceDetailsPtrArray_free", [&] { razozev::ROZResourceDetailsPtrArray_free(array); });
}

extern "C" void ROZResourceDetailsArrayContainer_init(ROZResourceDetailsArrayContainer* container)
{
    guardVoid("ROZResourceDetailsArrayContainer_init", [&] { razozev::ROZResourceDetailsArrayContainer_init(container); });
}

extern "C" void ROZResourceDetailsArrayContainer_clear(ROZResourceDetailsArrayContainer* container)
{
    guardVoid("ROZResourceDetailsArrayContainer_clear", [&] { razozev::ROZResourceDetailsArrayContainer_clear(container); });
}

extern "C" void ROZVarideResourceDetailsPackage_init(ROZVarideResourceDetailsPackage* package)
{
    guardVoid("ROZVarideResourceDetailsPackage_init", [&] { razozev::ROZVarideResourceDetailsPackage_init(package); });
}

extern "C" void ROZVarideResourceDetailsPackage_clear(ROZVarideResourceDetailsPackage* package)
{
    guardVoid("ROZVarideResourceDetailsPackage_clear", [&] { razozev::ROZVarideResourceDetailsPackage_clear(package); });
}

extern "C" void ROZVarideResourceDetails_init(ROZVarideResourceDetails* file)
{
    guardVoid("ROZVarideResourceDetails_init", [&] { razozev::ROZVarideResourceDetails_init(file); });
}

extern "C" void ROZVarideResourceDetails_clear(ROZVarideResourceDetails* file)
{
    guardVoid("ROZVarideResourceDetails_clear", [&] { razozev::ROZVarideResourceDetails_clear(file); });
}

extern "C" ROZVarideResourceDetails* copyROZVarideResourceDetails(const ROZVarideResourceDetails* file)
{
    return guard("copyROZVarideResourceDetails", static_cast<ROZVarideResourceDetails*>(nullptr), [&] { return razozev::copyROZVarideResourceDetails(file); });
}

extern "C" ROZVarideResourceDetails** ROZVarideResourceDetailsPtrArray_append(ROZVarideResourceDetails** array, const ROZVarideResourceDetails* file)
{
    return guard("ROZVarideResourceDetailsPtrArray_append", static_cast<ROZVarideResourceDetails**>(nullptr), [&] { return razozev::ROZVarideResourceDetailsPtrArray_append(array, file); });
}

extern "C" void ROZVarideResourceDetailsPtrArray_free(ROZVarideResourceDetails** array)
{
    guardVoid("ROZVarideResourceDetailsPtrArray_free", [&] { razozev::ROZVarideResourceDetailsPtrArray_free(array); });
}

extern "C" void ROZRuderoPoolResourceDetails_init(ROZRuderoPoolResourceDetails* pool)
{
    guardVoid("ROZRuderoPoolResourceDetails_init", [&] { razozev::ROZRuderoPoolResourceDetails_init(pool); });
}

extern "C" void ROZRuderoPoolResourceDetails_clear(ROZRuderoPoolResourceDetails* pool)
{
    guardVoid("ROZRuderoPoolResourceDetails_clear", [&] { razozev::ROZRuderoPoolResourceDetails_clear(pool); });
}

extern "C" void ROZVurAzareResourceDetails_init(ROZVurAzareResourceDetails* host)
{
    guardVoid("ROZVurAzareResourceDetails_init", [&] { razozev::ROZVurAzareResourceDetails_init(host); });
}

extern "C" void ROZVurAzareResourceDetails_clear(ROZVurAzareResourceDetails* host)
{
    guardVoid("ROZVurAzareResourceDetails_clear", [&] { razozev::ROZVurAzareResourceDetails_clear(host); });
}

extern "C" void ROZInstalledVurAzareItem_init(ROZInstalledVurAzareItem* item)
{
    guardVoid("ROZInstalledVurAzareItem_init", [&] { razozev::ROZInstalledVurAzareItem_init(item); });
}

extern "C" void ROZInstalledVurAzareItem_clear(ROZInstalledVurAzareItem* item)
{
    guardVoid("ROZInstalledVurAzareItem_clear", [&] { razozev::ROZInstalledVurAzareItem_clear(item); });
}

extern "C" ROZInstalledVurAzareItem* copyROZInstalledVurAzareItem(const ROZInstalledVurAzareItem* item)
{
    return guard("copyROZInstalledVurAzareItem", static_cast<ROZInstalledVurAzareItem*>(nullptr), [&] { return razozev::copyROZInstalledVurAzareItem(item); });
}

extern "C" ROZInstalledVurAzareItem** ROZInstalledVurAzareItemPtrArray_append(ROZInstalledVurAzareItem** array, const ROZInstalledVurAzareItem* item)
{
    return guard("ROZInstalledVurAzareItemPtrArray_append", static_cast<ROZInstalledVurAzareItem**>(nullptr), [&] { return razozev::ROZInstalledVurAzareItemPtrArray_append(array, item); });
}

extern "C" void ROZInstalledVurAzareItemPtrArray_free(ROZInstalledVurAzareItem** array)
{
    guardVoid("ROZInstalledVurAzareItemPtrArray_free", [&] { razozev::ROZInstalledVurAzareItemPtrArray_free(array); });
}

extern "C" void ROZAppVEntryPoint_init(ROZAppVEntryPoint* entryPoint)
{
    guardVoid("ROZAppVEntryPoint_init", [&] { razozev::ROZAppVEntryPoint_init(entryPoint); });
}

extern "C" void ROZAppVEntryPoint_clear(ROZAppVEntryPoint* entryPoint)
{
    guardVoid("ROZAppVEntryPoint_clear", [&] { razozev::ROZAppVEntryPoint_clear(entryPoint); });
}

extern "C" void ROZXenAppResourceDetails_init(ROZXenAppResourceDetails* details)
{
    guardVoid("ROZXenAppResourceDetails_init", [&] { razozev::ROZXenAppResourceDetails_init(details); });
}

extern "C" void ROZXenAppResourceDetails_clear(ROZXenAppResourceDetails* details)
{
    guardVoid("ROZXenAppResourceDetails_clear", [&] { razozev::ROZXenAppResourceDetails_clear(details); });
}

extern "C" void ROZResourceDetailsPref_init(ROZResourceDetailsPref* pref)
{
    guardVoid("ROZResourceDetailsPref_init", [&] { razozev::ROZResourceDetailsPref_init(pref); });
}

extern "C" void ROZResourceDetailsPref_clear(ROZResourceDetailsPref* pref)
{
    guardVoid("ROZResourceDetailsPref_clear", [&] { razozev::ROZResourceDetailsPref_clear(pref); });
}

extern "C" void ROZApplication_init(ROZApplication* application)
{
    guardVoid("ROZApplication_init", [&] { razozev::ROZApplication_init(application); });
}

extern "C" void ROZApplication_clear(ROZApplication* application)
{
    guardVoid("ROZApplication_clear", [&] { razozev::ROZApplication_clear(application); });
}

extern "C" ROZApplication* copyROZApplication(const ROZApplication* application)
{
    return guard("copyROZApplication", static_cast<ROZApplication*>(nullptr), [&] { return razozev::copyROZApplication(application); });
}

extern "C" ROZApplication** ROZApplicationPtrArray_append(ROZApplication** array, const ROZApplication* application)
{
    return guard("ROZApplicationPtrArray_append", static_cast<ROZApplication**>(nullptr), [&] { return razozev::ROZApplicationPtrArray_append(array, application); });
}

extern "C" void ROZApplicationPtrArray_free(ROZApplication** array)
{
    guardVoid("ROZApplicationPtrArray_free", [&] { razozev::ROZApplicationPtrArray_free(array); });
}

extern "C" void ROZApplicationArrayContainer_init(ROZApplicationArrayContainer* container)
{
    guardVoid("ROZApplicationArrayContainer_init", [&] { razozev::ROZApplicationArrayContainer_init(container); });
}

extern "C" void ROZApplicationArrayContainer_clear(ROZApplicationArrayContainer* container)
{
    guardVoid("ROZApplicationArrayContainer_clear", [&] { razozev::ROZApplicationArrayContainer_clear(container); });
}

extern "C" void ROZVarideApplicationPackage_init(ROZVarideApplicationPackage* package)
{
    guardVoid("ROZVarideApplicationPackage_init", [&] { razozev::ROZVarideApplicationPackage_init(package); });
}

extern "C" void ROZVarideApplicationPackage_clear(ROZVarideApplicationPackage* package)
{
    guardVoid("ROZVarideApplicationPackage_clear", [&] { razozev::ROZVarideApplicationPackage_clear(package); });
}

extern "C" void ROZVarideApplication_init(ROZVarideApplication* file)
{
    guardVoid("ROZVarideApplication_init", [&] { razozev::ROZVarideApplication_init(file); });
}

extern "C" void ROZVarideApplication_clear(ROZVarideApplication* file)
{
    guardVoid("ROZVarideApplication_clear", [&] { razozev::ROZVarideApplication_clear(file); });
}

extern "C" ROZVarideApplication* copyROZVarideApplication(const ROZVarideApplication* file)
{
    return guard("copyROZVarideApplication", static_cast<ROZVarideApplication*>(nullptr), [&] { return razozev::copyROZVarideApplication(file); });
}

extern "C" ROZVarideApplication** ROZVarideApplicationPtrArray_append(ROZVarideApplication** array, const ROZVarideApplication* file)
{
    return guard("ROZVarideApplicationPtrArray_append", static_cast<ROZVarideApplication**>(nullptr), [&] { return razozev::ROZVarideApplicationPtrArray_append(array, file); });
}

extern "C" void ROZVarideApplicationPtrArray_free(ROZVarideApplication** array)
{
    guardVoid("ROZVarideApplicationPtrArray_free", [&] { razozev::ROZVarideApplicationPtrArray_free(array); });
}

extern "C" void ROZResourceDetailsEntitlement_init(ROZResourceDetailsEntitlement* entitlement)
{
    guardVoid("ROZResourceDetailsEntitlement_init", [&] { razozev::ROZResourceDetailsEntitlement_init(entitlement); });
}

extern "C" void ROZResourceDetailsEntitlement_clear(ROZResourceDetailsEntitlement* entitlement)
{
    guardVoid("ROZResourceDetailsEntitlement_clear", [&] { razozev::ROZResourceDetailsEntitlement_clear(entitlement); });
}

extern "C" void ROZEntitlementByType_init(ROZEntitlementByType* entitlement)
{
    guardVoid("ROZEntitlementByType_init", [&] { razozev::ROZEntitlementByType_init(entitlement); });
}

extern "C" void ROZEntitlementByType_clear(ROZEntitlementByType* entitlement)
{
    guardVoid("ROZEntitlementByType_clear", [&] { razozev::ROZEntitlementByType_clear(entitlement); });
}

extern "C" ROZEntitlementByType* copyROZEntitlementByType(const ROZEntitlementByType* entitlement)
{
    return guard("copyROZEntitlementByType", static_cast<ROZEntitlementByType*>(nullptr), [&] { return razozev::copyROZEntitlementByType(entitlement); });
}

extern "C" ROZEntitlementByType** ROZEntitlementByTypePtrArray_append(ROZEntitlementByType** array, const ROZEntitlementByType* entitlement)
{
    return guard("ROZEntitlementByTypePtrArray_append", static_cast<ROZEntitlementByType**>(nullptr), [&] { return razozev::ROZEntitlementByTypePtrArray_append(array, entitlement); });
}

extern "C" void ROZEntitlementByTypePtrArray_free(ROZEntitlementByType** array)
{
    guardVoid("ROZEntitlementByTypePtrArray_free", [&] { razozev::ROZEntitlementByTypePtrArray_free(array); });
}

extern "C" void ROZEntitlementByTypeArrayContainer_init(ROZEntitlementByTypeArrayContainer* container)
{
    guardVoid("ROZEntitlementByTypeArrayContainer_init", [&] { razozev::ROZEntitlementByTypeArrayContainer_init(container); });
}

extern "C" void ROZEntitlementByTypeArrayContainer_clear(ROZEntitlementByTypeArrayContainer* container)
{
    guardVoid("ROZEntitlementByTypeArrayContainer_clear", [&] { razozev::ROZEntitlementByTypeArrayContainer_clear(container); });
}

extern "C" void ROZModuleAvailByType_init(ROZModuleAvailByType* availability)
{
    guardVoid("ROZModuleAvailByType_init", [&] { razozev::ROZModuleAvailByType_init(availability); });
}

extern "C" void ROZModuleAvailByType_clear(ROZModuleAvailByType* availability)
{
    guardVoid("ROZModuleAvailByType_clear", [&] { razozev::ROZModuleAvailByType_clear(availability); });
}

extern "C" ROZModuleAvailByType* copyROZModuleAvailByType(const ROZModuleAvailByType* availability)
{
    return guard("copyROZModuleAvailByType", static_cast<ROZModuleAvailByType*>(nullptr), [&] { return razozev::copyROZModuleAvailByType(availability); });
}

extern "C" ROZModuleAvailByType** ROZModuleAvailByTypePtrArray_append(ROZModuleAvailByType** array, const ROZModuleAvailByType* availability)
{
    return guard("ROZModuleAvailByTypePtrArray_append", static_cast<ROZModuleAvailByType**>(nullptr), [&] { return razozev::ROZModuleAvailByTypePtrArray_append(array, availability); });
}

extern "C" void ROZModuleAvailByTypePtrArray_free(ROZModuleAvailByType** array)
{
    guardVoid("ROZModuleAvailByTypePtrArray_free", [&] { razozev::ROZModuleAvailByTypePtrArray_free(array); });
}

extern "C" void ROZModuleAvailByTypeArrayContainer_init(ROZModuleAvailByTypeArrayContainer* container)
{
    guardVoid("ROZModuleAvailByTypeArrayContainer_init", [&] { razozev::ROZModuleAvailByTypeArrayContainer_init(container); });
}

extern "C" void ROZModuleAvailByTypeArrayContainer_clear(ROZModuleAvailByTypeArrayContainer* container)
{
    guardVoid("ROZModuleAvailByTypeArrayContainer_clear", [&] { razozev::ROZModuleAvailByTypeArrayContainer_clear(container); });
}

extern "C" void ROZUserDeviceStatus_init(ROZUserDeviceStatus* status)
{
    guardVoid("ROZUserDeviceStatus_init", [&] { razozev::ROZUserDeviceStatus_init(status); });
}

extern "C" void ROZUserDeviceStatus_clear(ROZUserDeviceStatus* status)
{
    guardVoid("ROZUserDeviceStatus_clear", [&] { razozev::ROZUserDeviceStatus_clear(status); });
}

extern "C" void HLVRESTResponse_init(HLVRESTResponse* response)
{
    guardVoid("HLVRESTResponse_init", [&] { razozev::HLVRESTResponse_init(response); });
}

extern "C" void HLVRESTResponse_clear(HLVRESTResponse* response)
{
    guardVoid("HLVRESTResponse_clear", [&] { razozev::HLVRESTResponse_clear(response); });
}

extern "C" void ROZUserResourcesRESTResponse_init(ROZUserResourcesRESTResponse* response)
{
    guardVoid("ROZUserResourcesRESTResponse_init", [&] { razozev::ROZUserResourcesRESTResponse_init(response); });
}

extern "C" void ROZUserResourcesRESTResponse_clear(ROZUserResourcesRESTResponse* response)
{
    guardVoid("ROZUserResourcesRESTResponse_clear", [&] { razozev::ROZUserResourcesRESTResponse_clear(response); });
}

extern "C" void ROZUserEntitlementRESTResponse_init(ROZUserEntitlementRESTResponse* response)
{
    guardVoid("ROZUserEntitlementRESTResponse_init", [&] { razozev::ROZUserEntitlementRESTResponse_init(response); });
}

extern "C" void ROZUserEntitlementRESTResponse_clear(ROZUserEntitlementRESTResponse* response)
{
    guardVoid("ROZUserEntitlementRESTResponse_clear", [&] { razozev::ROZUserEntitlementRESTResponse_clear(response); });
}

extern "C" void ROZUserModuleAvailRESTResponse_init(ROZUserModuleAvailRESTResponse* response)
{
    guardVoid("ROZUserModuleAvailRESTResponse_init", [&] { razozev::ROZUserModuleAvailRESTResponse_init(response); });
}

extern "C" void ROZUserModuleAvailRESTResponse_clear(ROZUserModuleAvailRESTResponse* response)
{
    guardVoid("ROZUserModuleAvailRESTResponse_clear", [&] { razozev::ROZUserModuleAvailRESTResponse_clear(response); });
}

extern "C" void ROZUserDeviceStatusRESTResponse_init(ROZUserDeviceStatusRESTResponse* response)
{
    guardVoid("ROZUserDeviceStatusRESTResponse_init", [&] { razozev::ROZUserDeviceStatusRESTResponse_init(response); });
}

extern "C" void ROZUserDeviceStatusRESTResponse_clear(ROZUserDeviceStatusRESTResponse* response)
{
    guardVoid("ROZUserDeviceStatusRESTResponse_clear", [&] { razozev::ROZUserDeviceStatusRESTResponse_clear(response); });
}

extern "C" int32_t ROZAddToCertStore(HLVX509CertStore* store, const uint8_t* bytes, int32_t length)
{
    return guard("ROZAddToCertStore", static_cast<int32_t>(-1), [&] { return razozev::ROZAddToCertStore(store, bytes, length); });
}

extern "C" int32_t ROZAddStoreToCTX(struct ssl_ctx_st* context, HLVX509CertStore* store)
{
    return guard("ROZAddStoreToCTX", static_cast<int32_t>(-1), [&] { return razozev::ROZAddStoreToCTX(context, store); });
}

extern "C" int32_t ROZGetOSCertStore(HLVX509CertStore* store)
{
    return guard("ROZGetOSCertStore", static_cast<int32_t>(-1), [&] { return razozev::ROZGetOSCertStore(store); });
}

extern "C" ROZResultCode ROZLoginUserDomain(ROZUserSession* session, const char* tenant, void* reserved, const char* clientId, const char* user, const char* domain)
{
    return guard("ROZLoginUserDomain", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZLoginUserDomain(session, tenant, reserved, clientId, user, domain); });
}

extern "C" ROZResultCode ROZLogin(ROZUserSession* session, const char* tenant, void* reserved, const char* clientId)
{
    return guard("ROZLogin", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZLogin(session, tenant, reserved, clientId); });
}

extern "C" ROZResultCode ROZLoginUser(ROZUserSession* session, const char* tenant, void* reserved, const char* clientId, const char* user)
{
    return guard("ROZLoginUser", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZLoginUser(session, tenant, reserved, clientId, user); });
}

extern "C" ROZResultCode ROZLoginDomain(ROZUserSession* session, const char* tenant, void* reserved, const char* clientId, const char* domain)
{
    return guard("ROZLoginDomain", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZLoginDomain(session, tenant, reserved, clientId, domain); });
}

extern "C" ROZResultCode ROZLoginDevice(ROZUserSession* session, const ROZUserDevice* device, const char* tenant, void* reserved, const char* clientId)
{
    return guard("ROZLoginDevice", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZLoginDevice(session, device, tenant, reserved, clientId); });
}

extern "C" ROZResultCode ROZLoginDeviceUser(ROZUserSession* session, const ROZUserDevice* device, const char* tenant, void* reserved, const char* clientId, const char* user)
{
    return guard("ROZLoginDeviceUser", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZLoginDeviceUser(session, device, tenant, reserved, clientId, user); });
}

extern "C" ROZResultCode ROZLoginDeviceDomain(ROZUserSession* session, const ROZUserDevice* device, const char* tenant, void* reserved, const char* clientId, const char* domain)
{
    return guard("ROZLoginDeviceDomain", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZLoginDeviceDomain(session, device, tenant, reserved, clientId, domain); });
}

extern "C" ROZResultCode ROZLoginOAuth2AccessTokenDevice(ROZUserSession* session, const HLVOAuth2AccessToken* token, const ROZUserDevice* device, const char* clientId)
{
    return guard("ROZLoginOAuth2AccessTokenDevice", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZLoginOAuth2AccessTokenDevice(session, token, device, clientId); });
}

extern "C" ROZResultCode ROZLoginOAuth2AccessToken(ROZUserSession* session, const HLVOAuth2AccessToken* token, const char* clientId)
{
    return guard("ROZLoginOAuth2AccessToken", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZLoginOAuth2AccessToken(session, token, clientId); });
}

extern "C" ROZResultCode ROZGetOAuth2AccessTokenByAuthorizationCodeURI(HLVOAuth2AccessToken* token, const char* tenant, const char* code, const char* clientId, const char* clientSecret, const char* redirectUri)
{
    return guard("ROZGetOAuth2AccessTokenByAuthorizationCodeURI", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZGetOAuth2AccessTokenByAuthorizationCodeURI(token, tenant, code, clientId, clientSecret, redirectUri); });
}

extern "C" ROZResultCode ROZGetOAuth2AccessTokenByAuthorizationCode(HLVOAuth2AccessToken* token, const char* tenant, const char* code, const char* clientId, const char* clientSecret)
{
    return guard("ROZGetOAuth2AccessTokenByAuthorizationCode", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZGetOAuth2AccessTokenByAuthorizationCode(token, tenant, code, clientId, clientSecret); });
}

extern "C" ROZResultCode ROZGetOAuth2AccessTokenByClientCredentials(HLVOAuth2AccessToken* token, const char* tenant, const char* clientId, const char* clientSecret, const char* scope)
{
    return guard("ROZGetOAuth2AccessTokenByClientCredentials", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZGetOAuth2AccessTokenByClientCredentials(token, tenant, clientId, clientSecret, scope); });
}

extern "C" ROZResultCode ROZRefreshOAuth2AccessToken(HLVOAuth2AccessToken* token, const char* clientId, const char* clientSecret)
{
    return guard("ROZRefreshOAuth2AccessToken", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZRefreshOAuth2AccessToken(token, clientId, clientSecret); });
}

extern "C" int32_t HLVOAuth2AccessTokenExpiresIn(const HLVOAuth2AccessToken* token)
{
    return guard("HLVOAuth2AccessTokenExpiresIn", static_cast<int32_t>(-1), [&] { return razozev::HLVOAuth2AccessTokenExpiresIn(token); });
}

extern "C" int32_t HLVOAuth2RefreshTokenExpiresIn(const HLVOAuth2AccessToken* token)
{
    return guard("HLVOAuth2RefreshTokenExpiresIn", static_cast<int32_t>(-1), [&] { return razozev::HLVOAuth2RefreshTokenExpiresIn(token); });
}

extern "C" ROZResultCode ROZGetOAuth2Config(const HLVOAuth2AccessToken* token, char** config)
{
    return guard("ROZGetOAuth2Config", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZGetOAuth2Config(token, config); });
}

extern "C" ROZResultCode ROZModifyOAuth2Config(const HLVOAuth2AccessToken* token, const char* config)
{
    return guard("ROZModifyOAuth2Config", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZModifyOAuth2Config(token, config); });
}

extern "C" ROZResultCode ROZVerifyOAuth2LightweightToken(const HLVOAuth2AccessToken* token, const char* lightweightToken)
{
    return guard("ROZVerifyOAuth2LightweightToken", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZVerifyOAuth2LightweightToken(token, lightweightToken); });
}

extern "C" ROZResultCode ROZGetSamlByOAuth2AccessToken(const HLVOAuth2AccessToken* token, const char* applicationId, char** saml)
{
    return guard("ROZGetSamlByOAuth2AccessToken", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZGetSamlByOAuth2AccessToken(token, applicationId, saml); });
}

extern "C" ROZResultCode ROZActivateOAuth2Client(const char* activationCode, HLVOAuth2ClientActivationDetails* details)
{
    return guard("ROZActivateOAuth2Client", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZActivateOAuth2Client(activationCode, details); });
}

extern "C" ROZResultCode ROZGetCert(const char* tenant, char** pem)
{
    return guard("ROZGetCert", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZGetCert(tenant, pem); });
}

extern "C" ROZResultCode ROZGetServiceInfo(const char* tenant, ROZServiceInfo* info)
{
    return guard("ROZGetServiceInfo", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZGetServiceInfo(tenant, info); });
}

extern "C" ROZResultCode ROZRegisterDevice(ROZUserSession* session, const ROZUserDevice* device)
{
    return guard("ROZRegisterDevice", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZRegisterDevice(session, device); });
}

extern "C" ROZResultCode ROZGetDeviceStatus(ROZUserSession* session, int32_t* status)
{
    return guard("ROZGetDeviceStatus", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZGetDeviceStatus(session, status); });
}

extern "C" char* ROZSerializeDevice(const ROZUserDevice* device)
{
    return guard("ROZSerializeDevice", static_cast<char*>(nullptr), [&] { return razozev::ROZSerializeDevice(device); });
}

extern "C" char* ROZSerializeUserSession(const ROZUserSession* session)
{
    return guard("ROZSerializeUserSession", static_cast<char*>(nullptr), [&] { return razozev::ROZSerializeUserSession(session); });
}

extern "C" ROZResultCode ROZDeserializeUserSession(const char* json, ROZUserSession* session)
{
    return guard("ROZDeserializeUserSession", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZDeserializeUserSession(json, session); });
}

extern "C" ROZResultCode ROZValidateSessionAPISignatures(ROZUserSession* session, ROZBool flag)
{
    return guard("ROZValidateSessionAPISignatures", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZValidateSessionAPISignatures(session, flag); });
}

extern "C" ROZResultCode ROZGetLauncherResources(ROZUserSession* session, ROZBool maskStatus, const int32_t* types, int32_t count, const char* etag, ROZResourceDetailsArrayContainer* resources)
{
    return guard("ROZGetLauncherResources", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZGetLauncherResources(session, maskStatus, types, count, etag, resources); });
}

extern "C" ROZResultCode ROZGetEntitlementsByType(ROZUserSession* session, ROZBool maskStatus, const int32_t* types, int32_t count, const char* etag, ROZEntitlementByTypeArrayContainer* entitlements)
{
    return guard("ROZGetEntitlementsByType", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZGetEntitlementsByType(session, maskStatus, types, count, etag, entitlements); });
}

extern "C" ROZResultCode ROZGetModuleAvailByType(ROZUserSession* session, ROZBool maskStatus, const int32_t* types, int32_t count, const char* etag, ROZModuleAvailByTypeArrayContainer* availabilities)
{
    return guard("ROZGetModuleAvailByType", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZGetModuleAvailByType(session, maskStatus, types, count, etag, availabilities); });
}

extern "C" ROZResultCode ROZGetUserInfo(ROZUserSession* session, ROZBool maskStatus, ROZUserInfo* info)
{
    return guard("ROZGetUserInfo", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZGetUserInfo(session, maskStatus, info); });
}

extern "C" ROZResultCode ROZGenerateOneTimeAccessToken(ROZUserSession* session, const char* resourceId, char** token)
{
    return guard("ROZGenerateOneTimeAccessToken", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZGenerateOneTimeAccessToken(session, resourceId, token); });
}

extern "C" ROZResultCode ROZGetApplications(ROZUserSession* session, const ROZApplicationType* type, const ROZApplicationStateArg* state, const char* etag, ROZApplicationArrayContainer* applications)
{
    return guard("ROZGetApplications", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZGetApplications(session, type, state, etag, applications); });
}

extern "C" ROZResultCode ROZChangeApplicationActivationState(ROZUserSession* session, const char* applicationId, ROZApplicationStateArg state)
{
    return guard("ROZChangeApplicationActivationState", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZChangeApplicationActivationState(session, applicationId, state); });
}

extern "C" ROZResultCode ROZGetApplicationSAML(ROZUserSession* session, const char* applicationId, char** saml)
{
    return guard("ROZGetApplicationSAML", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZGetApplicationSAML(session, applicationId, saml); });
}

extern "C" ROZResultCode ROZModifyVurAzareConfig(ROZUserSession* session, const ROZVurAzareResourceDetails* config, const char* uuid)
{
    return guard("ROZModifyVurAzareConfig", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZModifyVurAzareConfig(session, config, uuid); });
}

extern "C" ROZResultCode ROZLogEvent(ROZUserSession* session, const char* applicationId, ROZEventType eventType, int64_t time)
{
    return guard("ROZLogEvent", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZLogEvent(session, applicationId, eventType, time); });
}

extern "C" ROZResultCode ROZLogout(ROZUserSession* session)
{
    return guard("ROZLogout", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZLogout(session); });
}

extern "C" void ROZEntitlement_init(ROZEntitlement* entitlement)
{
    guardVoid("ROZEntitlement_init", [&] { razozev::ROZEntitlement_init(entitlement); });
}

extern "C" void ROZEntitlement_clear(ROZEntitlement* entitlement)
{
    guardVoid("ROZEntitlement_clear", [&] { razozev::ROZEntitlement_clear(entitlement); });
}

extern "C" ROZEntitlement* copyROZEntitlement(const ROZEntitlement* entitlement)
{
    return guard("copyROZEntitlement", static_cast<ROZEntitlement*>(nullptr), [&] { return razozev::copyROZEntitlement(entitlement); });
}

extern "C" ROZEntitlement** ROZEntitlementPtrArray_append(ROZEntitlement** array, const ROZEntitlement* entitlement)
{
    return guard("ROZEntitlementPtrArray_append", static_cast<ROZEntitlement**>(nullptr), [&] { return razozev::ROZEntitlementPtrArray_append(array, entitlement); });
}

extern "C" void ROZEntitlementPtrArray_free(ROZEntitlement** array)
{
    guardVoid("ROZEntitlementPtrArray_free", [&] { razozev::ROZEntitlementPtrArray_free(array); });
}

extern "C" void ROZEntitlementContainer_init(ROZEntitlementContainer* container)
{
    guardVoid("ROZEntitlementContainer_init", [&] { razozev::ROZEntitlementContainer_init(container); });
}

extern "C" void ROZEntitlementContainer_clear(ROZEntitlementContainer* container)
{
    guardVoid("ROZEntitlementContainer_clear", [&] { razozev::ROZEntitlementContainer_clear(container); });
}

extern "C" void ROZIdentityProvider_init(ROZIdentityProvider* provider)
{
    guardVoid("ROZIdentityProvider_init", [&] { razozev::ROZIdentityProvider_init(provider); });
}

extern "C" void ROZIdentityProvider_clear(ROZIdentityProvider* provider)
{
    guardVoid("ROZIdentityProvider_clear", [&] { razozev::ROZIdentityProvider_clear(provider); });
}

extern "C" ROZIdentityProvider* copyROZIdentityProvider(const ROZIdentityProvider* provider)
{
    return guard("copyROZIdentityProvider", static_cast<ROZIdentityProvider*>(nullptr), [&] { return razozev::copyROZIdentityProvider(provider); });
}

extern "C" ROZIdentityProvider** ROZIdentityProviderPtrArray_append(ROZIdentityProvider** array, const ROZIdentityProvider* provider)
{
    return guard("ROZIdentityProviderPtrArray_append", static_cast<ROZIdentityProvider**>(nullptr), [&] { return razozev::ROZIdentityProviderPtrArray_append(array, provider); });
}

extern "C" void ROZIdentityProviderPtrArray_free(ROZIdentityProvider** array)
{
    guardVoid("ROZIdentityProviderPtrArray_free", [&] { razozev::ROZIdentityProviderPtrArray_free(array); });
}

extern "C" void ROZIdentityProviderArrayContainer_init(ROZIdentityProviderArrayContainer* container)
{
    guardVoid("ROZIdentityProviderArrayContainer_init", [&] { razozev::ROZIdentityProviderArrayContainer_init(container); });
}

extern "C" void ROZIdentityProviderArrayContainer_clear(ROZIdentityProviderArrayContainer* container)
{
    guardVoid("ROZIdentityProviderArrayContainer_clear", [&] { razozev::ROZIdentityProviderArrayContainer_clear(container); });
}

extern "C" void ROZAttributeMapping_init(ROZAttributeMapping* mapping)
{
    guardVoid("ROZAttributeMapping_init", [&] { razozev::ROZAttributeMapping_init(mapping); });
}

extern "C" void ROZAttributeMapping_clear(ROZAttributeMapping* mapping)
{
    guardVoid("ROZAttributeMapping_clear", [&] { razozev::ROZAttributeMapping_clear(mapping); });
}

extern "C" ROZAttributeMapping* copyROZAttributeMapping(const ROZAttributeMapping* mapping)
{
    return guard("copyROZAttributeMapping", static_cast<ROZAttributeMapping*>(nullptr), [&] { return razozev::copyROZAttributeMapping(mapping); });
}

extern "C" ROZAttributeMapping** ROZAttributeMappingPtrArray_append(ROZAttributeMapping** array, const ROZAttributeMapping* mapping)
{
    return guard("ROZAttributeMappingPtrArray_append", static_cast<ROZAttributeMapping**>(nullptr), [&] { return razozev::ROZAttributeMappingPtrArray_append(array, mapping); });
}

extern "C" void ROZAttributeMappingPtrArray_free(ROZAttributeMapping** array)
{
    guardVoid("ROZAttributeMappingPtrArray_free", [&] { razozev::ROZAttributeMappingPtrArray_free(array); });
}

extern "C" void ROZFederationMap_init(ROZFederationMap* map)
{
    guardVoid("ROZFederationMap_init", [&] { razozev::ROZFederationMap_init(map); });
}

extern "C" void ROZFederationMap_clear(ROZFederationMap* map)
{
    guardVoid("ROZFederationMap_clear", [&] { razozev::ROZFederationMap_clear(map); });
}

extern "C" ROZFederationMap* copyROZFederationMap(const ROZFederationMap* map)
{
    return guard("copyROZFederationMap", static_cast<ROZFederationMap*>(nullptr), [&] { return razozev::copyROZFederationMap(map); });
}

extern "C" ROZFederationMap** ROZFederationMapPtrArray_append(ROZFederationMap** array, const ROZFederationMap* map)
{
    return guard("ROZFederationMapPtrArray_append", static_cast<ROZFederationMap**>(nullptr), [&] { return razozev::ROZFederationMapPtrArray_append(array, map); });
}

extern "C" void ROZFederationMapPtrArray_free(ROZFederationMap** array)
{
    guardVoid("ROZFederationMapPtrArray_free", [&] { razozev::ROZFederationMapPtrArray_free(array); });
}

extern "C" void ROZFederationMapArrayContainer_init(ROZFederationMapArrayContainer* container)
{
    guardVoid("ROZFederationMapArrayContainer_init", [&] { razozev::ROZFederationMapArrayContainer_init(container); });
}

extern "C" void ROZFederationMapArrayContainer_clear(ROZFederationMapArrayContainer* container)
{
    guardVoid("ROZFederationMapArrayContainer_clear", [&] { razozev::ROZFederationMapArrayContainer_clear(container); });
}

extern "C" void ROZSyncUser_init(ROZSyncUser* user)
{
    guardVoid("ROZSyncUser_init", [&] { razozev::ROZSyncUser_init(user); });
}

extern "C" void ROZSyncUser_clear(ROZSyncUser* user)
{
    guardVoid("ROZSyncUser_clear", [&] { razozev::ROZSyncUser_clear(user); });
}

extern "C" void ROZSyncUserPtrArray_free(ROZSyncUser** array)
{
    guardVoid("ROZSyncUserPtrArray_free", [&] { razozev::ROZSyncUserPtrArray_free(array); });
}

extern "C" void ROZSyncUserArrayContainer_init(ROZSyncUserArrayContainer* container)
{
    guardVoid("ROZSyncUserArrayContainer_init", [&] { razozev::ROZSyncUserArrayContainer_init(container); });
}

extern "C" void ROZSyncUserArrayContainer_clear(ROZSyncUserArrayContainer* container)
{
    guardVoid("ROZSyncUserArrayContainer_clear", [&] { razozev::ROZSyncUserArrayContainer_clear(container); });
}

extern "C" void ROZSyncGroup_init(ROZSyncGroup* group)
{
    guardVoid("ROZSyncGroup_init", [&] { razozev::ROZSyncGroup_init(group); });
}

extern "C" void ROZSyncGroup_clear(ROZSyncGroup* group)
{
    guardVoid("ROZSyncGroup_clear", [&] { razozev::ROZSyncGroup_clear(group); });
}

extern "C" void ROZSyncGroupPtrArray_free(ROZSyncGroup** array)
{
    guardVoid("ROZSyncGroupPtrArray_free", [&] { razozev::ROZSyncGroupPtrArray_free(array); });
}

extern "C" void ROZSyncGroupArrayContainer_init(ROZSyncGroupArrayContainer* container)
{
    guardVoid("ROZSyncGroupArrayContainer_init", [&] { razozev::ROZSyncGroupArrayContainer_init(container); });
}

extern "C" void ROZSyncGroupArrayContainer_clear(ROZSyncGroupArrayContainer* container)
{
    guardVoid("ROZSyncGroupArrayContainer_clear", [&] { razozev::ROZSyncGroupArrayContainer_clear(container); });
}

extern "C" void ROZSyncAttribute_init(ROZSyncAttribute* attribute)
{
    guardVoid("ROZSyncAttribute_init", [&] { razozev::ROZSyncAttribute_init(attribute); });
}

extern "C" void ROZSyncAttribute_clear(ROZSyncAttribute* attribute)
{
    guardVoid("ROZSyncAttribute_clear", [&] { razozev::ROZSyncAttribute_clear(attribute); });
}

extern "C" ROZSyncAttribute* copyROZSyncAttribute(const ROZSyncAttribute* attribute)
{
    return guard("copyROZSyncAttribute", static_cast<ROZSyncAttribute*>(nullptr), [&] { return razozev::copyROZSyncAttribute(attribute); });
}

extern "C" ROZSyncAttribute** ROZSyncAttributePtrArray_append(ROZSyncAttribute** array, const ROZSyncAttribute* attribute)
{
    return guard("ROZSyncAttributePtrArray_append", static_cast<ROZSyncAttribute**>(nullptr), [&] { return razozev::ROZSyncAttributePtrArray_append(array, attribute); });
}

extern "C" void ROZSyncAttributePtrArray_free(ROZSyncAttribute** array)
{
    guardVoid("ROZSyncAttributePtrArray_free", [&] { razozev::ROZSyncAttributePtrArray_free(array); });
}

extern "C" void ROZSyncAttributeDescription_init(ROZSyncAttributeDescription* description)
{
    guardVoid("ROZSyncAttributeDescription_init", [&] { razozev::ROZSyncAttributeDescription_init(description); });
}

extern "C" void ROZSyncAttributeDescription_clear(ROZSyncAttributeDescription* description)
{
    guardVoid("ROZSyncAttributeDescription_clear", [&] { razozev::ROZSyncAttributeDescription_clear(description); });
}

extern "C" ROZSyncAttributeDescription* copyROZSyncAttributeDescription(const ROZSyncAttributeDescription* description)
{
    return guard("copyROZSyncAttributeDescription", static_cast<ROZSyncAttributeDescription*>(nullptr), [&] { return razozev::copyROZSyncAttributeDescription(description); });
}

extern "C" ROZSyncAttributeDescription** ROZSyncAttributeDescriptionPtrArray_append(ROZSyncAttributeDescription** array, const ROZSyncAttributeDescription* description)
{
    return guard("ROZSyncAttributeDescriptionPtrArray_append", static_cast<ROZSyncAttributeDescription**>(nullptr), [&] { return razozev::ROZSyncAttributeDescriptionPtrArray_append(array, description); });
}

extern "C" void ROZSyncAttributeDescriptionPtrArray_free(ROZSyncAttributeDescription** array)
{
    guardVoid("ROZSyncAttributeDescriptionPtrArray_free", [&] { razozev::ROZSyncAttributeDescriptionPtrArray_free(array); });
}

extern "C" void ROZSyncAttributeDescriptionArrayContainer_init(ROZSyncAttributeDescriptionArrayContainer* container)
{
    guardVoid("ROZSyncAttributeDescriptionArrayContainer_init", [&] { razozev::ROZSyncAttributeDescriptionArrayContainer_init(container); });
}

extern "C" void ROZSyncAttributeDescriptionArrayContainer_clear(ROZSyncAttributeDescriptionArrayContainer* container)
{
    guardVoid("ROZSyncAttributeDescriptionArrayContainer_clear", [&] { razozev::ROZSyncAttributeDescriptionArrayContainer_clear(container); });
}

extern "C" void ROZOrganization_init(ROZOrganization* organization)
{
    guardVoid("ROZOrganization_init", [&] { razozev::ROZOrganization_init(organization); });
}

extern "C" void ROZOrganization_clear(ROZOrganization* organization)
{
    guardVoid("ROZOrganization_clear", [&] { razozev::ROZOrganization_clear(organization); });
}

extern "C" void ROZOrganizationOAuth2_init(ROZOrganizationOAuth2* organization)
{
    guardVoid("ROZOrganizationOAuth2_init", [&] { razozev::ROZOrganizationOAuth2_init(organization); });
}

extern "C" void ROZOrganizationOAuth2_clear(ROZOrganizationOAuth2* organization)
{
    guardVoid("ROZOrganizationOAuth2_clear", [&] { razozev::ROZOrganizationOAuth2_clear(organization); });
}

extern "C" void ROZDirectoryConfig_init(ROZDirectoryConfig* config)
{
    guardVoid("ROZDirectoryConfig_init", [&] { razozev::ROZDirectoryConfig_init(config); });
}

extern "C" void ROZDirectoryConfig_clear(ROZDirectoryConfig* config)
{
    guardVoid("ROZDirectoryConfig_clear", [&] { razozev::ROZDirectoryConfig_clear(config); });
}

extern "C" void ROZActivationInfo_init(ROZActivationInfo* info)
{
    guardVoid("ROZActivationInfo_init", [&] { razozev::ROZActivationInfo_init(info); });
}

extern "C" void ROZActivationInfo_clear(ROZActivationInfo* info)
{
    guardVoid("ROZActivationInfo_clear", [&] { razozev::ROZActivationInfo_clear(info); });
}

extern "C" void ROZConnectorDiagnosticInfo_init(ROZConnectorDiagnosticInfo* info)
{
    guardVoid("ROZConnectorDiagnosticInfo_init", [&] { razozev::ROZConnectorDiagnosticInfo_init(info); });
}

extern "C" void ROZConnectorDiagnosticInfo_clear(ROZConnectorDiagnosticInfo* info)
{
    guardVoid("ROZConnectorDiagnosticInfo_clear", [&] { razozev::ROZConnectorDiagnosticInfo_clear(info); });
}

extern "C" void ROZApplicationLicense_init(ROZApplicationLicense* license)
{
    guardVoid("ROZApplicationLicense_init", [&] { razozev::ROZApplicationLicense_init(license); });
}

extern "C" void ROZApplicationLicense_clear(ROZApplicationLicense* license)
{
    guardVoid("ROZApplicationLicense_clear", [&] { razozev::ROZApplicationLicense_clear(license); });
}

extern "C" ROZResultCode ROZGetApplicationsForOrg(ROZUserSession* session, const ROZApplicationType* type, const ROZApplicationStateArg* state, int32_t start, int32_t size, const char* etag, ROZApplicationArrayContainer* applications)
{
    return guard("ROZGetApplicationsForOrg", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZGetApplicationsForOrg(session, type, state, start, size, etag, applications); });
}

extern "C" ROZResultCode ROZGetApplicationsForUser(ROZUserSession* session, const char* userId, const ROZApplicationType* type, const ROZApplicationStateArg* state, const char* etag, ROZApplicationArrayContainer* applications)
{
    return guard("ROZGetApplicationsForUser", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZGetApplicationsForUser(session, userId, type, state, etag, applications); });
}

extern "C" ROZResultCode ROZGetApplication(ROZUserSession* session, const char* applicationId, const char* etag, ROZApplication* application)
{
    return guard("ROZGetApplication", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZGetApplication(session, applicationId, etag, application); });
}

extern "C" ROZResultCode ROZGetApplicationIdWithAppType(ROZUserSession* session, const char* name, char** applicationId, const char* appType)
{
    return guard("ROZGetApplicationIdWithAppType", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZGetApplicationIdWithAppType(session, name, applicationId, appType); });
}

extern "C" ROZResultCode ROZGetApplicationId(ROZUserSession* session, const char* name, char** applicationId)
{
    return guard("ROZGetApplicationId", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZGetApplicationId(session, name, applicationId); });
}

extern "C" ROZResultCode ROZAddApplication(ROZUserSession* session, const ROZApplication* application, ROZApplication* created)
{
    return guard("ROZAddApplication", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZAddApplication(session, application, created); });
}

extern "C" ROZResultCode ROZUpdateApplication(ROZUserSession* session, const ROZApplication* application)
{
    return guard("ROZUpdateApplication", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZUpdateApplication(session, application); });
}

extern "C" ROZResultCode ROZAddApplicationToOrg(ROZUserSession* session, const char* applicationId)
{
    return guard("ROZAddApplicationToOrg", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZAddApplicationToOrg(session, applicationId); });
}

extern "C" ROZResultCode ROZDeleteApplicationFromOrg(ROZUserSession* session, const char* applicationId, ROZBool override)
{
    return guard("ROZDeleteApplicationFromOrg", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZDeleteApplicationFromOrg(session, applicationId, override); });
}

extern "C" ROZResultCode ROZGetEntitlements(ROZUserSession* session, const char* applicationId, const char* etag, ROZEntitlementContainer* entitlements)
{
    return guard("ROZGetEntitlements", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZGetEntitlements(session, applicationId, etag, entitlements); });
}

extern "C" ROZResultCode ROZModifyEntitlement(ROZUserSession* session, const char* applicationId, const ROZEntitlementContainer* entitlements)
{
    return guard("ROZModifyEntitlement", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZModifyEntitlement(session, applicationId, entitlements); });
}

extern "C" ROZResultCode ROZGetApplicationLicense(ROZUserSession* session, const char* applicationId, const char* etag, ROZApplicationLicense* license)
{
    return guard("ROZGetApplicationLicense", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZGetApplicationLicense(session, applicationId, etag, license); });
}

extern "C" ROZResultCode ROZAddApplicationLicense(ROZUserSession* session, const char* applicationId, const ROZApplicationLicense* license, ROZApplicationLicense* created)
{
    return guard("ROZAddApplicationLicense", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZAddApplicationLicense(session, applicationId, license, created); });
}

extern "C" ROZResultCode ROZModifyApplicationLicense(ROZUserSession* session, const char* applicationId, const ROZApplicationLicense* license)
{
    return guard("ROZModifyApplicationLicense", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZModifyApplicationLicense(session, applicationId, license); });
}

extern "C" ROZResultCode ROZDeleteApplicationLicense(ROZUserSession* session, const char* applicationId)
{
    return guard("ROZDeleteApplicationLicense", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZDeleteApplicationLicense(session, applicationId); });
}

extern "C" ROZResultCode ROZGetUserId(ROZUserSession* session, const char* userName, char** userId)
{
    return guard("ROZGetUserId", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZGetUserId(session, userName, userId); });
}

extern "C" ROZResultCode ROZGetGroupId(ROZUserSession* session, const char* groupName, char** groupId)
{
    return guard("ROZGetGroupId", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZGetGroupId(session, groupName, groupId); });
}

extern "C" ROZResultCode ROZGetIdentityProviders(ROZUserSession* session, const char* etag, ROZIdentityProviderArrayContainer* providers)
{
    return guard("ROZGetIdentityProviders", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZGetIdentityProviders(session, etag, providers); });
}

extern "C" ROZResultCode ROZGetIdentityProvider(ROZUserSession* session, const char* id, const char* etag, ROZIdentityProvider* provider)
{
    return guard("ROZGetIdentityProvider", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZGetIdentityProvider(session, id, etag, provider); });
}

extern "C" ROZResultCode ROZAddIdentityProvider(ROZUserSession* session, const ROZIdentityProvider* provider, ROZIdentityProvider* created)
{
    return guard("ROZAddIdentityProvider", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZAddIdentityProvider(session, provider, created); });
}

extern "C" ROZResultCode ROZUpdateIdentityProvider(ROZUserSession* session, const ROZIdentityProvider* provider)
{
    return guard("ROZUpdateIdentityProvider", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZUpdateIdentityProvider(session, provider); });
}

extern "C" ROZResultCode ROZDeleteIdentityProvider(ROZUserSession* session, const char* id)
{
    return guard("ROZDeleteIdentityProvider", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZDeleteIdentityProvider(session, id); });
}

extern "C" ROZResultCode ROZGetFederationMapping(ROZUserSession* session, const char* etag, ROZFederationMapArrayContainer* maps)
{
    return guard("ROZGetFederationMapping", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZGetFederationMapping(session, etag, maps); });
}

extern "C" ROZResultCode ROZGetFederationMap(ROZUserSession* session, const char* id, const char* etag, ROZFederationMap* map)
{
    return guard("ROZGetFederationMap", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZGetFederationMap(session, id, etag, map); });
}

extern "C" ROZResultCode ROZAddFederationMap(ROZUserSession* session, const ROZFederationMap* map, ROZFederationMap* created)
{
    return guard("ROZAddFederationMap", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZAddFederationMap(session, map, created); });
}

extern "C" ROZResultCode ROZDeleteFederationMap(ROZUserSession* session, const char* id)
{
    return guard("ROZDeleteFederationMap", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZDeleteFederationMap(session, id); });
}

extern "C" ROZResultCode ROZGetSyncUsers(ROZUserSession* session, const char* etag, ROZSyncUserArrayContainer* users)
{
    return guard("ROZGetSyncUsers", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZGetSyncUsers(session, etag, users); });
}

extern "C" ROZResultCode ROZAddUser(ROZUserSession* session, const ROZSyncUser* user)
{
    return guard("ROZAddUser", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZAddUser(session, user); });
}

extern "C" ROZResultCode ROZModifyUser(ROZUserSession* session, const ROZSyncUser* user)
{
    return guard("ROZModifyUser", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZModifyUser(session, user); });
}

extern "C" ROZResultCode ROZDeleteUser(ROZUserSession* session, const char* id)
{
    return guard("ROZDeleteUser", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZDeleteUser(session, id); });
}

extern "C" ROZResultCode ROZSetSystemRole(ROZUserSession* session, const char* userId, ROZBool isAdmin)
{
    return guard("ROZSetSystemRole", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZSetSystemRole(session, userId, isAdmin); });
}

extern "C" ROZResultCode ROZGetSyncGroups(ROZUserSession* session, const char* etag, ROZSyncGroupArrayContainer* groups)
{
    return guard("ROZGetSyncGroups", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZGetSyncGroups(session, etag, groups); });
}

extern "C" ROZResultCode ROZAddGroup(ROZUserSession* session, const ROZSyncGroup* group)
{
    return guard("ROZAddGroup", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZAddGroup(session, group); });
}

extern "C" ROZResultCode ROZModifyGroup(ROZUserSession* session, const ROZSyncGroup* group)
{
    return guard("ROZModifyGroup", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZModifyGroup(session, group); });
}

extern "C" ROZResultCode ROZDeleteGroup(ROZUserSession* session, const char* id)
{
    return guard("ROZDeleteGroup", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZDeleteGroup(session, id); });
}

extern "C" ROZResultCode ROZAddUserToGroup(ROZUserSession* session, const char* groupId, const char* userId)
{
    return guard("ROZAddUserToGroup", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZAddUserToGroup(session, groupId, userId); });
}

extern "C" ROZResultCode ROZDeleteUserFromGroup(ROZUserSession* session, const char* groupId, const char* userId)
{
    return guard("ROZDeleteUserFromGroup", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZDeleteUserFromGroup(session, groupId, userId); });
}

extern "C" ROZResultCode ROZGetSyncAttributes(ROZUserSession* session, const char* etag, ROZSyncAttributeDescriptionArrayContainer* attributes)
{
    return guard("ROZGetSyncAttributes", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZGetSyncAttributes(session, etag, attributes); });
}

extern "C" ROZResultCode ROZAddAttribute(ROZUserSession* session, const ROZSyncAttributeDescription* attribute, ROZSyncAttributeDescription* created)
{
    return guard("ROZAddAttribute", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZAddAttribute(session, attribute, created); });
}

extern "C" ROZResultCode ROZDeleteAttribute(ROZUserSession* session, const char* name)
{
    return guard("ROZDeleteAttribute", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZDeleteAttribute(session, name); });
}

extern "C" ROZResultCode ROZGetDirectoryConfig(ROZUserSession* session, const char* etag, ROZDirectoryConfig* config)
{
    return guard("ROZGetDirectoryConfig", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZGetDirectoryConfig(session, etag, config); });
}

extern "C" ROZResultCode ROZModifyDirectoryConfig(ROZUserSession* session, const ROZDirectoryConfig* config)
{
    return guard("ROZModifyDirectoryConfig", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZModifyDirectoryConfig(session, config); });
}

extern "C" ROZResultCode ROZAddOrganization(ROZUserSession* session, const ROZOrganization* organization, ROZOrganization* created)
{
    return guard("ROZAddOrganization", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZAddOrganization(session, organization, created); });
}

extern "C" ROZResultCode HLVOAuth2AddOrganization(ROZUserSession* session, const ROZOrganizationOAuth2* organization, ROZOrganizationOAuth2* created)
{
    return guard("HLVOAuth2AddOrganization", static_cast<ROZResultCode>(-1), [&] { return razozev::HLVOAuth2AddOrganization(session, organization, created); });
}

extern "C" ROZResultCode ROZActivateConnector(ROZActivationInfo* info, const char* tenant, const char* body)
{
    return guard("ROZActivateConnector", static_cast<ROZResultCode>(-1), [&] { return razozev::ROZActivateConnector(info, tenant, body); });
}
