/*
 * Checks the plain C records of the calling interface: their byte layout, the init, clear and
 * append helpers that manage their heap parts, and the copy functions. Records are filled field by
 * field with ROZCopyString. The source is cleared before its copy or array is inspected, so the
 * results show the copies own their data. Clear functions must free every owned part, leave the
 * record all zero, and accept null and repeated calls. The copy tests also fix which fields a copy
 * drops or resets.
 */
#include "api/razozev-api.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace {

// kZero has static storage, so its padding bytes are zero too. A record passes only if every byte,
// padding included, is zero.
template <typename T>
bool isZero(const T& record)
{
    static const T kZero = {};
    return std::memcmp(&record, &kZero, sizeof(T)) == 0;
}

// Maps null to "(null)", so string comparisons report a missing field instead of dereferencing
// null.
std::string text(const char* value)
{
    return value ? value : "(null)";
}

// Callers in other languages lay these records out by hand.
TEST(Records, LayoutMatchesTheCallingInterface)
{
    // Changing any field's type or order shifts these numbers and breaks callers that hard-code
    // them.
    EXPECT_EQ(2u, sizeof(ROZBool));
    EXPECT_EQ(32u, offsetof(ROZUserSession, admin));
    EXPECT_EQ(40u, offsetof(ROZUserSession, orgName));
    EXPECT_EQ(56u, offsetof(ROZUserSession, transport));
    EXPECT_EQ(64u, sizeof(ROZUserSession));
    EXPECT_EQ(48u, offsetof(HLVOAuth2AccessToken, refresh_token_expires_in));
    EXPECT_EQ(64u, offsetof(HLVOAuth2AccessToken, accessReceivedAt));
    EXPECT_EQ(8u, offsetof(HLVSSLErrorInfo, pem));
    EXPECT_EQ(16u, offsetof(HLVX509CertStore, count));
    EXPECT_EQ(16u, sizeof(ROZByteArray));
    EXPECT_EQ(24u, offsetof(ROZResourceDetails, type));
    EXPECT_EQ(40u, offsetof(ROZResourceDetails, icon));
    EXPECT_EQ(80u, offsetof(ROZResourceDetails, resourceDetailsPref));
    EXPECT_EQ(88u, offsetof(ROZResourceDetails, isPerDevice));
    EXPECT_EQ(96u, offsetof(ROZResourceDetails, details));
    EXPECT_EQ(16u, offsetof(ROZVarideResourceDetailsPackage, appExePaths));
    EXPECT_EQ(24u, offsetof(ROZVarideResourceDetailsPackage, leaseTime));
    EXPECT_EQ(40u, offsetof(ROZVarideResourceDetailsPackage, appFiles));
    EXPECT_EQ(48u, offsetof(ROZVarideResourceDetails, icon));
    EXPECT_EQ(4u, offsetof(ROZEntitlementByType, entitlement));
    EXPECT_EQ(20u, offsetof(HLVRESTResponse, kind));
}

TEST(Records, AppendCopiesInOrderAndIgnoresNull)
{
    // Appending null to a null array gives null. Each append copies the record into a
    // null-terminated array, so clearing the local attribute afterwards leaves the copies intact.
    EXPECT_EQ(nullptr, ROZDeviceAttributePtrArray_append(nullptr, nullptr));
    ROZDeviceAttribute** array = nullptr;
    const char* const kNames[] = {"a", "b", "c"};
    for (const char* name : kNames) {
        ROZDeviceAttribute attribute;
        ROZDeviceAttribute_init(&attribute);
        attribute.name = ROZCopyString(name);
        attribute.value = ROZCopyString("v");
        array = ROZDeviceAttributePtrArray_append(array, &attribute);
        ROZDeviceAttribute_clear(&attribute);
    }
    // Appending null leaves the array as it is and returns the same pointer.
    EXPECT_EQ(array, ROZDeviceAttributePtrArray_append(array, nullptr));
    ASSERT_NE(nullptr, array);
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(nullptr, array[i]);
        EXPECT_EQ(kNames[i], text(array[i]->name));
        EXPECT_EQ("v", text(array[i]->value));
    }
    EXPECT_EQ(nullptr, array[3]);
    ROZDeviceAttributePtrArray_free(array);
    ROZDeviceAttributePtrArray_free(nullptr);

    // String arrays also start from null, skip null entries and copy the texts. Each text and the
    // array itself are freed with ROZFree.
    char** texts = ROZStringPtrArray_append(nullptr, "x");
    texts = ROZStringPtrArray_append(texts, nullptr);
    texts = ROZStringPtrArray_append(texts, "y");
    ASSERT_NE(nullptr, texts);
    EXPECT_EQ("x", text(texts[0]));
    EXPECT_EQ("y", text(texts[1]));
    EXPECT_EQ(nullptr, texts[2]);
    ROZFree(texts[0]);
    ROZFree(texts[1]);
    ROZFree(texts);
}

TEST(Records, ClearFreesOnceAndLeavesZero)
{
    ROZUserInfo info;
    ROZUserInfo_init(&info);
    // Clearing an initialised record leaves it zero; a second clear and a clear of null are
    // accepted too.
    ROZUserInfo_clear(&info);
    EXPECT_TRUE(isZero(info));
    info.firstName = ROZCopyString("Ada");
    info.uniqueId = ROZCopyString("u1");
    info.privilege = ROZ_PRIVILEGE_USER;
    ROZUserInfo_clear(&info);
    EXPECT_TRUE(isZero(info));
    ROZUserInfo_clear(&info);
    EXPECT_TRUE(isZero(info));
    ROZUserInfo_clear(nullptr);

    // A session that never signed in has no transport: only its texts go.
    ROZUserSession session;
    // The session's two texts are freed by clear, and the record ends all zero.
    ROZUserSession_init(&session);
    session.orgName = ROZCopyString("org");
    session.sessionToken = ROZCopyString("token");
    ROZUserSession_clear(&session);
    EXPECT_TRUE(isZero(session));
    ROZUserSession_clear(nullptr);

    HLVX509CertStore store;
    // prepare allocates the lock. Clear releases it and zeroes the store, so a second clear finds
    // nothing to release.
    HLVX509CertStore_prepare(&store);
    EXPECT_NE(nullptr, store.lock);
    HLVX509CertStore_clear(&store);
    EXPECT_TRUE(isZero(store));
    HLVX509CertStore_clear(&store);
}

TEST(Records, ByteArrayAppendsInOrder)
{
    ROZByteArray bytes;
    ROZByteArray_init(&bytes);
    const uint8_t kFirst[] = {1, 2, 3};
    const uint8_t kSecond[] = {4, 5, 6, 7};
    // Zero length, null data and a null array each leave the byte array untouched.
    ROZByteArray_append(&bytes, kFirst, 0);
    ROZByteArray_append(&bytes, nullptr, 3);
    ROZByteArray_append(nullptr, kFirst, 3);
    EXPECT_TRUE(isZero(bytes));
    ROZByteArray_append(&bytes, kFirst, 3);
    ROZByteArray_append(&bytes, kSecond, 4);
    // 3 bytes then 4 bytes give length 7, holding 1..7 in append order.
    ASSERT_EQ(7u, bytes.length);
    for (uint8_t i = 0; i < 7; ++i)
        EXPECT_EQ(i + 1, bytes.data[i]);
    ROZByteArray_clear(&bytes);
    EXPECT_TRUE(isZero(bytes));
}

TEST(Records, ProxyCopyIsIndependentAndNeedsHost)
{
    ROZProxyInfo proxy;
    ROZProxyInfo_init(&proxy);
    proxy.port = 8080;
    // A proxy without a host gives a null copy even though its port is set; a null source gives
    // null too.
    EXPECT_EQ(nullptr, ROZProxyInfoPtr_copy(&proxy));
    EXPECT_EQ(nullptr, ROZProxyInfoPtr_copy(nullptr));
    proxy.host = ROZCopyString("proxy.example");
    proxy.username = ROZCopyString("me");
    proxy.type = ROZ_PROXY_SOCKS5;
    // The copy is taken before the source is cleared, so its strings are its own. The unset
    // password stays null.
    ROZProxyInfo* copy = ROZProxyInfoPtr_copy(&proxy);
    ROZProxyInfo_clear(&proxy);
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ("proxy.example", text(copy->host));
    EXPECT_EQ("me", text(copy->username));
    EXPECT_EQ(nullptr, copy->password);
    EXPECT_EQ(8080, copy->port);
    EXPECT_EQ(ROZ_PROXY_SOCKS5, copy->type);
    // A heap copy is cleared of its strings and then freed itself with ROZFree.
    ROZProxyInfo_clear(copy);
    ROZFree(copy);
}

// Returns a one-element null-terminated array holding a copy of a file record. The local record is
// cleared because append copied it.
ROZVarideResourceDetails** oneFile(const char* name)
{
    ROZVarideResourceDetails file;
    ROZVarideResourceDetails_init(&file);
    file.name = ROZCopyString(name);
    file.appExePath = ROZCopyString("bin\\app.exe");
    const uint8_t kIcon[] = {0x89, 'P', 'N', 'G'};
    ROZByteArray_append(&file.icon, kIcon, sizeof kIcon);
    ROZVarideResourceDetails** files = ROZVarideResourceDetailsPtrArray_append(nullptr, &file);
    ROZVarideResourceDetails_clear(&file);
    return files;
}

TEST(Records, CopiedVarideResourceKeepsAllButPreferenceAndPackageName)
{
    ROZResourceDetails source;
    ROZResourceDetails_init(&source);
    source.id = ROZCopyString("r1");
    source.name = ROZCopyString("Editor");
    source.type = ROZ_RESOURCE_VARIDE;
    source.activationState = ROZ_ACTIVATION_ACTIVATED;
    source.approvalPolicy = 3;
    source.version = ROZCopyString("7");
    source.launchUrl = ROZCopyString("https://launch");
    source.resourceDetailsPref.resourceHidden = 1;
    source.error = 1;
    source.isPerDevice = 1;
    source.details.varide.guid = ROZCopyString("{G}");
    source.details.varide.appVersion = ROZCopyString("1.2");
    source.details.varide.name = ROZCopyString("package");
    source.details.varide.leaseTime = 42;
    source.details.varide.appExePaths = ROZStringPtrArray_append(nullptr, "a.exe");
    source.details.varide.appFiles = oneFile("file1");

    // The copy keeps identity, state, version, URL, the error and per-device flags, and the
    // package contents. It resets resourceHidden to 0 and takes the package name from the resource
    // name, so "package" becomes "Editor". needSetup comes out 0.
    ROZResourceDetails* copy = copyROZResourceDetails(&source);
    ROZResourceDetails_clear(&source);
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ("r1", text(copy->id));
    EXPECT_EQ("Editor", text(copy->name));
    EXPECT_EQ(ROZ_RESOURCE_VARIDE, copy->type);
    EXPECT_EQ(ROZ_ACTIVATION_ACTIVATED, copy->activationState);
    EXPECT_EQ(3, copy->approvalPolicy);
    EXPECT_EQ("7", text(copy->version));
    EXPECT_EQ("https://launch", text(copy->launchUrl));
    EXPECT_EQ(0, copy->resourceDetailsPref.resourceHidden);
    EXPECT_EQ(1, copy->error);
    EXPECT_EQ(1, copy->isPerDevice);
    EXPECT_EQ(0, copy->needSetup);
    EXPECT_EQ("{G}", text(copy->details.varide.guid));
    EXPECT_EQ("1.2", text(copy->details.varide.appVersion));
    EXPECT_EQ("Editor", text(copy->details.varide.name));
    EXPECT_EQ(42, copy->details.varide.leaseTime);
    // The nested arrays are deep copies: the source was already cleared, yet the exe path, the
    // file record and its icon bytes are still readable.
    ASSERT_NE(nullptr, copy->details.varide.appExePaths);
    EXPECT_EQ("a.exe", text(copy->details.varide.appExePaths[0]));
    ASSERT_NE(nullptr, copy->details.varide.appFiles);
    ASSERT_NE(nullptr, copy->details.varide.appFiles[0]);
    EXPECT_EQ("file1", text(copy->details.varide.appFiles[0]->name));
    EXPECT_EQ("bin\\app.exe", text(copy->details.varide.appFiles[0]->appExePath));
    ASSERT_EQ(4u, copy->details.varide.appFiles[0]->icon.length);
    EXPECT_EQ(0x89, copy->details.varide.appFiles[0]->icon.data[0]);
    EXPECT_EQ(nullptr, copy->details.varide.appFiles[1]);
    ROZResourceDetails_clear(copy);
    ROZFree(copy);
    EXPECT_EQ(nullptr, copyROZResourceDetails(nullptr));
}

TEST(Records, CopiesCarryWhatTheirJsonCarries)
{
    ROZResourceDetails negativeLease;
    ROZResourceDetails_init(&negativeLease);
    negativeLease.type = ROZ_RESOURCE_VARIDE;
    negativeLease.details.varide.leaseTime = -1;
    // A negative lease time comes back as 0 in the copy.
    ROZResourceDetails* leaseCopy = copyROZResourceDetails(&negativeLease);
    ASSERT_NE(nullptr, leaseCopy);
    EXPECT_EQ(0, leaseCopy->details.varide.leaseTime);
    ROZResourceDetails_clear(leaseCopy);
    ROZFree(leaseCopy);

    ROZApplication application;
    ROZApplication_init(&application);
    application.id = ROZCopyString("a1");
    application.version = ROZCopyString("9");
    application.type = ROZ_APPLICATION_SAAS;
    application.details.saas.launchUrl = ROZCopyString("https://app");
    // The application's version is not carried: the copy has null, while id, type and launch URL
    // survive.
    ROZApplication* applicationCopy = copyROZApplication(&application);
    ROZApplication_clear(&application);
    ASSERT_NE(nullptr, applicationCopy);
    EXPECT_EQ("a1", text(applicationCopy->id));
    EXPECT_EQ(nullptr, applicationCopy->version);
    EXPECT_EQ(ROZ_APPLICATION_SAAS, applicationCopy->type);
    EXPECT_EQ("https://app", text(applicationCopy->details.saas.launchUrl));
    ROZApplication_clear(applicationCopy);
    ROZFree(applicationCopy);

    ROZEntitlementByType entitlement = {ROZ_RESOURCE_RUDERO, {1, 1}};
    // Entitlement flags both set to 1 come back as 0, while the availability copy below keeps its
    // flag.
    ROZEntitlementByType* entitlementCopy = copyROZEntitlementByType(&entitlement);
    ASSERT_NE(nullptr, entitlementCopy);
    EXPECT_EQ(ROZ_RESOURCE_RUDERO, entitlementCopy->type);
    EXPECT_EQ(0, entitlementCopy->entitlement.moduleEnabled);
    EXPECT_EQ(0, entitlementCopy->entitlement.moduleEntitled);
    ROZFree(entitlementCopy);

    ROZModuleAvailByType availability = {ROZ_RESOURCE_MOBILE, 1};
    ROZModuleAvailByType* availabilityCopy = copyROZModuleAvailByType(&availability);
    ASSERT_NE(nullptr, availabilityCopy);
    EXPECT_EQ(ROZ_RESOURCE_MOBILE, availabilityCopy->type);
    EXPECT_EQ(1, availabilityCopy->available);
    ROZFree(availabilityCopy);

    ROZDeviceAttribute attribute = {nullptr, nullptr};
    // A record with only null strings copies to an all-zero record, not to empty strings.
    ROZDeviceAttribute* attributeCopy = copyROZDeviceAttribute(&attribute);
    ASSERT_NE(nullptr, attributeCopy);
    EXPECT_TRUE(isZero(*attributeCopy));
    ROZFree(attributeCopy);
}

TEST(Records, CopiedItemTreeKeepsEveryLevel)
{
    ROZInstalledVurAzareItem app;
    ROZInstalledVurAzareItem_init(&app);
    app.displayName = ROZCopyString("Calc");
    app.itemType = ROZ_ITEM_APP;
    app.linkTarget = ROZCopyString("calc.exe");
    ROZInstalledVurAzareItem inner;
    ROZInstalledVurAzareItem_init(&inner);
    inner.displayName = ROZCopyString("Tools");
    inner.items = ROZInstalledVurAzareItemPtrArray_append(nullptr, &app);
    ROZInstalledVurAzareItem outer;
    ROZInstalledVurAzareItem_init(&outer);
    outer.displayName = ROZCopyString("Start");
    outer.items = ROZInstalledVurAzareItemPtrArray_append(nullptr, &inner);
    // Copies a three-level tree. The sources are cleared afterwards, so the leaf found under the
    // copy is its own.
    ROZInstalledVurAzareItem* copy = copyROZInstalledVurAzareItem(&outer);
    ROZInstalledVurAzareItem_clear(&app);
    ROZInstalledVurAzareItem_clear(&inner);
    ROZInstalledVurAzareItem_clear(&outer);
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ("Start", text(copy->displayName));
    ASSERT_NE(nullptr, copy->items);
    ASSERT_NE(nullptr, copy->items[0]);
    // The inner item's type was left as init set it, and its copy reports ROZ_ITEM_GROUP.
    EXPECT_EQ(ROZ_ITEM_GROUP, copy->items[0]->itemType);
    ASSERT_NE(nullptr, copy->items[0]->items);
    const ROZInstalledVurAzareItem* leaf = copy->items[0]->items[0];
    ASSERT_NE(nullptr, leaf);
    EXPECT_EQ(ROZ_ITEM_APP, leaf->itemType);
    EXPECT_EQ("calc.exe", text(leaf->linkTarget));
    // Clearing the copy frees the whole tree below it and zeroes the top record, which is then
    // freed with ROZFree.
    ROZInstalledVurAzareItem_clear(copy);
    EXPECT_TRUE(isZero(*copy));
    ROZFree(copy);
}

}
