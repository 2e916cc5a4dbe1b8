/*
 * Checks the plain C records of the admin API without a server. It verifies that their byte layout
 * stays fixed for foreign callers and that the copy functions carry fields through the server's
 * form. It also checks that init, append and clear manage nested strings and lists. Every record
 * here follows one lifecycle: _init or zero-initialization, fields filled with ROZCopyString or
 * the PtrArray_append helpers, then _clear, with ROZFree for the heap records that the copy
 * functions return.
 */
#include "api/razozev-api.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

// Turns a null pointer into the visible text "(null)", so that EXPECT_EQ reports a missing field
// instead of building a std::string from null.
std::string Text(const char* value)
{
    return value ? value : "(null)";
}

// Callers in other languages lay these records out by hand.
TEST(AdminRecords, LayoutMatchesTheCallingInterface)
{
    // Each number is a byte offset or size that callers in other languages hard-code. Reordering
    // or retyping a field in the header moves these numbers and breaks those callers without any
    // compile error, which is why the test pins them.
    EXPECT_EQ(16u, offsetof(ROZEntitlement, negative));
    EXPECT_EQ(20u, offsetof(ROZEntitlement, activationPolicy));
    EXPECT_EQ(40u, sizeof(ROZEntitlement));
    EXPECT_EQ(16u, offsetof(ROZEntitlementContainer, version));
    EXPECT_EQ(32u, offsetof(ROZIdentityProvider, kind));
    EXPECT_EQ(40u, offsetof(ROZIdentityProvider, details));
    EXPECT_EQ(72u, sizeof(ROZIdentityProvider));
    EXPECT_EQ(24u, offsetof(ROZSyncGroup, members));
    EXPECT_EQ(24u, offsetof(ROZSyncAttributeDescription, required));
    EXPECT_EQ(32u, offsetof(ROZDirectoryConfig, timeout));
    EXPECT_EQ(16u, offsetof(ROZActivationInfo, identityProviderId));
    EXPECT_EQ(24u, offsetof(ROZActivationInfo, identityProviderName));
    EXPECT_EQ(8u, offsetof(ROZConnectorDiagnosticInfo, messages));
    EXPECT_EQ(12u, offsetof(ROZApplicationLicense, chargeModel));
    EXPECT_EQ(16u, offsetof(ROZApplicationLicense, cost));
    EXPECT_EQ(24u, offsetof(ROZApplicationLicense, count));
    EXPECT_EQ(32u, offsetof(ROZApplicationLicense, start));
    EXPECT_EQ(48u, sizeof(ROZApplicationLicense));
}

TEST(AdminRecords, CopiesCarryWhatTheServerFormCarries)
{
    // A user entitlement without its id has nothing to name it by.
    ROZEntitlement user = {};
    user.subjectType = ROZ_SUBJECT_USER;
    user.comment = ROZCopyString("no id");
    // The copy is expected to come back as a group entitlement: with no id, the user form is not
    // kept, while the comment still carries over.
    ROZEntitlement* copiedUser = copyROZEntitlement(&user);
    ASSERT_NE(nullptr, copiedUser);
    EXPECT_EQ(ROZ_SUBJECT_GROUP, copiedUser->subjectType);
    EXPECT_EQ("no id", Text(copiedUser->comment));
    // The copy and the original are each cleared, and the heap copy is also released with ROZFree,
    // so the test treats them as owning separate strings.
    ROZEntitlement_clear(copiedUser);
    ROZFree(copiedUser);
    ROZEntitlement_clear(&user);

    // The metadata address and the certificate stay in their own fields.
    ROZIdentityProvider saml;
    ROZIdentityProvider_init(&saml);
    saml.id = ROZCopyString("i");
    saml.name = ROZCopyString("n");
    saml.version = ROZCopyString("2");
    saml.profile = ROZCopyString("SAML20_POST");
    saml.kind = ROZ_IDP_SAML;
    saml.details.saml.cert = ROZCopyString("CERT");
    saml.details.saml.metaData = ROZCopyString("<md/>");
    saml.details.saml.metaDataUrl = ROZCopyString("https://idp/md");
    ROZAttributeMapping mapping;
    ROZAttributeMapping_init(&mapping);
    mapping.name = ROZCopyString("a");
    mapping.nameFormat = ROZCopyString("f");
    mapping.value = ROZCopyString("v");
    // Appending to nullptr starts a new array. The mapping is cleared right after, so the later
    // read of attributes[0] through the copy relies on the array holding its own entry.
    saml.details.saml.attributes = ROZAttributeMappingPtrArray_append(nullptr, &mapping);
    ROZAttributeMapping_clear(&mapping);
    // The SAML variant of the union must survive the copy field by field, including the nested
    // attribute list.
    ROZIdentityProvider* copied = copyROZIdentityProvider(&saml);
    ASSERT_NE(nullptr, copied);
    EXPECT_EQ(ROZ_IDP_SAML, copied->kind);
    EXPECT_EQ("https://idp/md", Text(copied->details.saml.metaDataUrl));
    EXPECT_EQ("CERT", Text(copied->details.saml.cert));
    EXPECT_EQ("<md/>", Text(copied->details.saml.metaData));
    ASSERT_NE(nullptr, copied->details.saml.attributes);
    EXPECT_EQ("f", Text(copied->details.saml.attributes[0]->nameFormat));
    ROZIdentityProvider_clear(copied);
    ROZFree(copied);
    ROZIdentityProvider_clear(&saml);
}

TEST(AdminRecords, ClearFreesTheVariantAndNestedLists)
{
    // Clearing twice, or a record fresh from _init, must be harmless.
    ROZIdentityProvider provider;
    ROZIdentityProvider_init(&provider);
    provider.kind = ROZ_IDP_OPENID;
    provider.details.openId.discoveryUrl = ROZCopyString("https://d");
    provider.details.openId.opEndPoint = ROZCopyString("https://op");
    ROZIdentityProvider_clear(&provider);
    // The second clear must find only the nulls left by the first. The checks after it show that
    // clear also resets kind to 0 and the union's pointers to null.
    ROZIdentityProvider_clear(&provider);
    EXPECT_EQ(nullptr, provider.details.openId.discoveryUrl);
    EXPECT_EQ(0, provider.kind);

    ROZSyncGroup group;
    ROZSyncGroup_init(&group);
    group.members = ROZStringPtrArray_append(group.members, "u1");
    ROZSyncAttribute attribute = {};
    attribute.name = ROZCopyString("n");
    attribute.values = ROZStringPtrArray_append(nullptr, "v");
    group.attributes = ROZSyncAttributePtrArray_append(group.attributes, &attribute);
    // A null entry is kept as a null slot rather than skipped, as attributes[1] shows below.
    group.attributes = ROZSyncAttributePtrArray_append(group.attributes, nullptr);
    // Clearing the source before the reads below shows that the test expects append to store its
    // own copy, nested values included.
    ROZSyncAttribute_clear(&attribute);
    ASSERT_NE(nullptr, group.attributes[0]);
    EXPECT_EQ("v", Text(group.attributes[0]->values[0]));
    EXPECT_EQ(nullptr, group.attributes[1]);
    ROZSyncGroup_clear(&group);
    EXPECT_EQ(nullptr, group.members);

    ROZConnectorDiagnosticInfo diagnostics;
    ROZConnectorDiagnosticInfo_init(&diagnostics);
    // Clear resets even a plain number like reserved, not only the owned pointers.
    diagnostics.reserved = 7;
    diagnostics.messages = ROZStringPtrArray_append(nullptr, "m");
    ROZConnectorDiagnosticInfo_clear(&diagnostics);
    EXPECT_EQ(0u, diagnostics.reserved);
    EXPECT_EQ(nullptr, diagnostics.messages);

    // Zero-initialization serves here in place of _init, and clear must still zero timeout.
    ROZDirectoryConfig config = {};
    config.timeout = 30;
    config.url = ROZCopyString("ldaps://dc");
    ROZDirectoryConfig_clear(&config);
    EXPECT_EQ(0, config.timeout);
    // Clear, free and copy must all accept null, and copy returns null for it.
    ROZDirectoryConfig_clear(nullptr);
    ROZEntitlementPtrArray_free(nullptr);
    EXPECT_EQ(nullptr, copyROZFederationMap(nullptr));
}

}
