/*
 * Tests the JSON readers and writers for the admin records: each case parses text, reads it into a
 * zeroed record, writes that record back and compares the printed text exactly. The expected texts
 * pin the writer's fixed member order and show which members are left out, and the inputs show
 * that member names are matched regardless of case, the first of two duplicate names wins, and
 * values of the wrong JSON type are ignored. Copies are checked by writing both the copy and its
 * source, and list readers by the null-terminated arrays they return.
 */
#include "api/AdminJson.h"
#include "api/AdminRecords.h"
#include "api/Library.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using razozev::JsonPtr;

// One round trip: `written` is the exact printed text, so member order, whitespace and number
// digits must all match.
struct Case {
    const char* input;
    const char* written;
};

// Reads `input` into a fresh record, writes the record back and returns the
// text: member order, left-out members and number digits all show in it.
template <typename T>
std::string ReadAndWrite(const char* input, void (*read)(const cJSON*, T*), JsonPtr (*write)(const T*),
    void (*clear)(T*))
{
    // Zero-initialising matters because readers skip members they do not find, and the expected
    // texts assume those fields stay null or zero.
    T record = {};
    JsonPtr json = razozev::parseJson(input);
    read(json.get(), &record);
    // The text is taken before `clear` runs, so it shows the record as read; the written tree is a
    // temporary released at the end of this statement.
    const std::string out = razozev::printJson(write(&record).get());
    clear(&record);
    return out;
}

// EXPECT rather than ASSERT lets every case run, and SCOPED_TRACE labels each failure with the
// input that caused it.
template <typename T>
void ExpectRoundTrips(const Case* begin, const Case* end, void (*read)(const cJSON*, T*), JsonPtr (*write)(const T*),
    void (*clear)(T*))
{
    for (const Case* c = begin; c != end; ++c) {
        SCOPED_TRACE(c->input);
        EXPECT_EQ(c->written, ReadAndWrite(c->input, read, write, clear));
    }
}

// Deduces N from the array so callers pass a case table directly.
template <typename T, size_t N>
void ExpectRoundTrips(const Case (&cases)[N], void (*read)(const cJSON*, T*), JsonPtr (*write)(const T*),
    void (*clear)(T*))
{
    ExpectRoundTrips(cases, cases + N, read, write, clear);
}

// A copy must carry what the writer writes: written again, a copy
// gives the same text as its source.
template <typename T>
void ExpectCopyWritesAlike(const char* input, void (*read)(const cJSON*, T*), JsonPtr (*write)(const T*),
    void (*clear)(T*), T* (*copy)(const T*))
{
    SCOPED_TRACE(input);
    T record = {};
    JsonPtr json = razozev::parseJson(input);
    read(json.get(), &record);
    T* copied = copy(&record);
    ASSERT_NE(nullptr, copied);
    EXPECT_EQ(razozev::printJson(write(&record).get()), razozev::printJson(write(copied).get()));
    // `copy` returns a heap record, so its members are cleared and then the record itself is
    // freed; the stack record below only needs clearing.
    clear(copied);
    razozev::ROZFree(copied);
    clear(&record);
}

// Maps null to "(null)" so null can be compared as text; building a std::string from a null
// pointer is undefined.
std::string Text(const char* value)
{
    return value ? value : "(null)";
}

// Both subject members in the first case: the user id is written and the group id is not. A string
// "true" reads as false, a numeric userId or a null one is skipped, and unparseable text still
// writes negative and activationPolicy. In the fifth case 4294967298.9 truncates to 4294967298,
// which is 2^32 + 2, and keeping the low 32 bits gives the expected 2.
TEST(AdminJson, EntitlementsNameTheirSubjectByMember)
{
    const Case kCases[] = {
        {R"({"groupId":"g1","activationPolicy":2,"userId":"u1","version":"3","negative":true,"comment":"c"})",
            R"({"userId":"u1","comment":"c","version":"3","negative":true,"activationPolicy":2})"},
        {R"({"GROUPID":"g/1","Negative":"true","COMMENT":null})", R"({"groupId":"g/1","negative":false,"activationPolicy":0})"},
        {R"({"userId":null,"groupId":"g2"})", R"({"groupId":"g2","negative":false,"activationPolicy":0})"},
        {R"({"userId":7})", R"({"negative":false,"activationPolicy":0})"},
        {R"({"activationPolicy":4294967298.9,"negative":true})", R"({"negative":true,"activationPolicy":2})"},
        {R"({"comment":"first","Comment":"second"})", R"({"comment":"first","negative":false,"activationPolicy":0})"},
        {"not json", R"({"negative":false,"activationPolicy":0})"},
    };
    ExpectRoundTrips(kCases, &razozev::readEntitlement, &razozev::writeEntitlement, &razozev::ROZEntitlement_clear);

    // With neither subject member present the subject type is ROZ_SUBJECT_GROUP with no id, which
    // is why such records write no subject member at all.
    ROZEntitlement neither = {};
    JsonPtr empty = razozev::parseJson("{}");
    razozev::readEntitlement(empty.get(), &neither);
    EXPECT_EQ(ROZ_SUBJECT_GROUP, neither.subjectType);
    EXPECT_EQ(nullptr, neither.subjectId);

    // The first case carries every member, so the copy must carry all of them.
    ExpectCopyWritesAlike(kCases[0].input, &razozev::readEntitlement, &razozev::writeEntitlement,
        &razozev::ROZEntitlement_clear, &razozev::copyROZEntitlement);
}

// Both lists are written even when absent or null. Each element sits in the list it was read from
// and writes its own subject member, so a groupId element stays inside userEntitlements.
TEST(AdminJson, EntitlementContainersAlwaysWriteBothLists)
{
    const Case kCases[] = {
        {"{}", R"({"groupEntitlements":[],"userEntitlements":[]})"},
        {R"({"userEntitlements":[],"groupEntitlements":null,"version":"v1"})",
            R"({"version":"v1","groupEntitlements":[],"userEntitlements":[]})"},
        {R"({"USERENTITLEMENTS":[{"userId":"u"},{"groupId":"g"}],"GroupEntitlements":[{"groupId":"h","negative":true}],"Version":"7"})",
            R"({"version":"7","groupEntitlements":[{"groupId":"h","negative":true,"activationPolicy":0}],)"
            R"("userEntitlements":[{"userId":"u","negative":false,"activationPolicy":0},)"
            R"({"groupId":"g","negative":false,"activationPolicy":0}]})"},
    };
    ExpectRoundTrips(kCases, &razozev::readEntitlementContainer, &razozev::writeEntitlementContainer,
        &razozev::ROZEntitlementContainer_clear);
}

// Member names match regardless of case, but the profile value picks the variant by its exact
// text: "saml20_post", "SAML20_POS" and "openid" write only the profile, and members of other
// variants (cert for OpenID, metaData for the tenant) are dropped. Without a profile only common
// members such as id are written, and a numeric profile writes nothing.
TEST(AdminJson, IdentityProvidersReadTheVariantTheirProfileNames)
{
    const Case kCases[] = {
        {R"({"attributes":[{"value":"v","name":"a","nameFormat":"f"}],"metaData":"<md/>","metaDataUrl":"https://idp/md",)"
         R"("cert":"CERT","version":"2","profile":"SAML20_POST","name":"n","id":"i"})",
            R"({"id":"i","name":"n","version":"2","profile":"SAML20_POST","cert":"CERT","metaData":"<md/>",)"
            R"("metaDataUrl":"https://idp/md","attributes":[{"name":"a","nameFormat":"f","value":"v"}]})"},
        {R"({"profile":"SAML11_POST_SIGNED","cert":"C","attributes":[]})", R"({"profile":"SAML11_POST_SIGNED","cert":"C"})"},
        {R"({"profile":"saml20_post","cert":"C","orgName":"o"})", R"({"profile":"saml20_post"})"},
        {R"({"profile":"SAML20_POS","cert":"C"})", R"({"profile":"SAML20_POS"})"},
        {R"({"profile":"OpenID Connect","discoveryUrl":"https://d","opEndPoint":"https://op","cert":"C"})",
            R"({"profile":"OpenID Connect","discoveryUrl":"https://d","opEndPoint":"https://op"})"},
        {R"({"profile":"openid","discoveryUrl":"https://d"})", R"({"profile":"openid"})"},
        {R"({"PROFILE":"RazozevTenant","ORGNAME":"acme","metaData":"x"})", R"({"profile":"RazozevTenant","orgName":"acme"})"},
        {R"({"id":"i","cert":"C","metaDataUrl":"https://m"})", R"({"id":"i"})"},
        {R"({"profile":5,"cert":"C"})", "{}"},
    };
    ExpectRoundTrips(kCases, &razozev::readIdentityProvider, &razozev::writeIdentityProvider,
        &razozev::ROZIdentityProvider_clear);

    // The OpenID and tenant variants are both copied, so each branch of the copy is checked.
    for (const Case& c : {kCases[4], kCases[6]})
        ExpectCopyWritesAlike(c.input, &razozev::readIdentityProvider, &razozev::writeIdentityProvider,
            &razozev::ROZIdentityProvider_clear, &razozev::copyROZIdentityProvider);

    // A list that is there but empty is written as [].
    ROZIdentityProvider empty = {};
    // A list holding only its null terminator counts as present but empty; the reader never builds
    // one, since the SAML11 case with [] writes no attributes.
    empty.profile = razozev::ROZCopyString("SAML20_POST");
    empty.details.saml.attributes = static_cast<ROZAttributeMapping**>(std::calloc(1, sizeof(ROZAttributeMapping*)));
    EXPECT_EQ(R"({"profile":"SAML20_POST","attributes":[]})", razozev::printJson(razozev::writeIdentityProvider(&empty).get()));
    razozev::ROZIdentityProvider_clear(&empty);
}

// Records with no variants write members in a fixed order that does not follow the input order.
TEST(AdminJson, SmallRecordsKeepTheirMemberOrder)
{
    const Case kMappings[] = {
        {R"({"VALUE":"v","NameFormat":"urn:f","name":"n"})", R"({"name":"n","nameFormat":"urn:f","value":"v"})"},
        {R"({"name":1})", "{}"},
    };
    ExpectRoundTrips(kMappings, &razozev::readAttributeMapping, &razozev::writeAttributeMapping,
        &razozev::ROZAttributeMapping_clear);
    ExpectCopyWritesAlike(kMappings[0].input, &razozev::readAttributeMapping, &razozev::writeAttributeMapping,
        &razozev::ROZAttributeMapping_clear, &razozev::copyROZAttributeMapping);

    // An array is not an object, so it reads as nothing and writes {}.
    const Case kMaps[] = {
        {R"({"idServiceProvider":"sp","IdIdentityProvider":"idp","version":"v","id":"m/1"})",
            R"({"id":"m/1","version":"v","idIdentityProvider":"idp","idServiceProvider":"sp"})"},
        {"[]", "{}"},
    };
    ExpectRoundTrips(kMaps, &razozev::readFederationMap, &razozev::writeFederationMap, &razozev::ROZFederationMap_clear);
    ExpectCopyWritesAlike(kMaps[0].input, &razozev::readFederationMap, &razozev::writeFederationMap,
        &razozev::ROZFederationMap_clear, &razozev::copyROZFederationMap);

    // required is always written; the string "true" reads as false.
    const Case kDescriptions[] = {
        {R"({"required":"true","label":"Mail","name":"mail","version":"v"})",
            R"({"version":"v","name":"mail","label":"Mail","required":false})"},
        {R"({"REQUIRED":true})", R"({"required":true})"},
    };
    ExpectRoundTrips(kDescriptions, &razozev::readSyncAttributeDescription, &razozev::writeSyncAttributeDescription,
        &razozev::ROZSyncAttributeDescription_clear);
    // The second case is copied so that a true flag must survive the copy.
    ExpectCopyWritesAlike(kDescriptions[1].input, &razozev::readSyncAttributeDescription,
        &razozev::writeSyncAttributeDescription, &razozev::ROZSyncAttributeDescription_clear, &razozev::copyROZSyncAttributeDescription);

    const Case kOrganizations[] = {
        {R"({"apiToken":"t","adminPassword":"p","promoCode":"pc","referrerCode":"rc","adminEmail":"e",)"
         R"("adminLastName":"l","adminFirstName":"f","adminUserName":"u","version":"v","name":"acme"})",
            R"({"name":"acme","version":"v","adminUserName":"u","adminFirstName":"f","adminLastName":"l",)"
            R"("adminEmail":"e","referrerCode":"rc","promoCode":"pc","adminPassword":"p","apiToken":"t"})"},
        {R"({"NAME":"acme"})", R"({"name":"acme"})"},
    };
    ExpectRoundTrips(kOrganizations, &razozev::readOrganization, &razozev::writeOrganization, &razozev::ROZOrganization_clear);

    const Case kOAuth2Organizations[] = {
        {R"({"promoCode":"pc","referrerCode":"rc","oauth2ActivationToken":"tok","version":"v","name":"acme"})",
            R"({"name":"acme","version":"v","oauth2ActivationToken":"tok","referrerCode":"rc","promoCode":"pc"})"},
    };
    ExpectRoundTrips(kOAuth2Organizations, &razozev::readOrganizationOAuth2, &razozev::writeOrganizationOAuth2,
        &razozev::ROZOrganizationOAuth2_clear);

    // timeout is always written, and the string "30" reads as 0.
    const Case kDirectories[] = {
        {R"({"timeout":30,"url":"ldaps://dc","domain":"corp","version":"v","certificates":"PEM"})",
            R"({"certificates":"PEM","version":"v","domain":"corp","url":"ldaps://dc","timeout":30})"},
        {R"({"timeout":"30"})", R"({"timeout":0})"},
    };
    ExpectRoundTrips(kDirectories, &razozev::readDirectoryConfig, &razozev::writeDirectoryConfig,
        &razozev::ROZDirectoryConfig_clear);
}

// Non-string list entries are dropped, and a list left empty after reading is not written, so
// [1,2] and [true] vanish like [].
TEST(AdminJson, SyncRecordsLeaveEmptyListsOut)
{
    const Case kUsers[] = {
        {R"({"attributes":[{"values":["a@x",5,"b@x"],"name":"mail"}],"version":"1","externalId":"e"})",
            R"({"externalId":"e","version":"1","attributes":[{"name":"mail","values":["a@x","b@x"]}]})"},
        {R"({"externalId":"e","attributes":[]})", R"({"externalId":"e"})"},
        {R"({"externalId":"e","attributes":[{"name":"n","values":[]},{"name":"m","values":[1,2]}]})",
            R"({"externalId":"e","attributes":[{"name":"n"},{"name":"m"}]})"},
    };
    ExpectRoundTrips(kUsers, &razozev::readSyncUser, &razozev::writeSyncUser, &razozev::ROZSyncUser_clear);

    const Case kGroups[] = {
        {R"({"members":["u1","u2"],"attributes":[{"name":"n","values":["v"]}],"externalId":"g","version":"2"})",
            R"({"externalId":"g","version":"2","attributes":[{"name":"n","values":["v"]}],"members":["u1","u2"]})"},
        {R"({"externalId":"g","members":[]})", R"({"externalId":"g"})"},
        {R"({"externalId":"g","members":[true]})", R"({"externalId":"g"})"},
    };
    ExpectRoundTrips(kGroups, &razozev::readSyncGroup, &razozev::writeSyncGroup, &razozev::ROZSyncGroup_clear);

    // A values member that is not an array is ignored.
    const Case kAttributes[] = {
        {R"({"Values":["x","y"],"NAME":"n"})", R"({"name":"n","values":["x","y"]})"},
        {R"({"name":"n","values":"x"})", R"({"name":"n"})"},
    };
    ExpectRoundTrips(kAttributes, &razozev::readSyncAttribute, &razozev::writeSyncAttribute, &razozev::ROZSyncAttribute_clear);
    ExpectCopyWritesAlike(kAttributes[0].input, &razozev::readSyncAttribute, &razozev::writeSyncAttribute,
        &razozev::ROZSyncAttribute_clear, &razozev::copyROZSyncAttribute);

    // A list that is there but empty is still written, as [].
    ROZSyncUser user = {};
    user.externalId = razozev::ROZCopyString("e");
    user.attributes = static_cast<ROZSyncAttribute**>(std::calloc(1, sizeof(ROZSyncAttribute*)));
    EXPECT_EQ(R"({"externalId":"e","attributes":[]})", razozev::printJson(razozev::writeSyncUser(&user).get()));
    razozev::ROZSyncUser_clear(&user);
}

// 9007199254740993 is 2^53 + 1, which a double cannot hold, so these cases fail if start or end
// pass through a double; the int64 extremes check the same for the full range. Numbers given as
// strings read as 0, and every number member is always written.
TEST(AdminJson, LicencesKeepEveryDigit)
{
    const Case kCases[] = {
        {R"({"version":"v","count":5,"cost":19.99,"chargePeriod":12,"chargeModel":2,"end":9007199254740993,"start":1700000000123})",
            R"({"start":1700000000123,"end":9007199254740993,"chargeModel":2,"chargePeriod":12,"cost":19.99,"count":5})"},
        {R"({"start":-9223372036854775808,"end":9223372036854775807,"cost":0.1})",
            R"({"start":-9223372036854775808,"end":9223372036854775807,"chargeModel":0,"chargePeriod":0,"cost":0.1,"count":0})"},
        {R"({"START":"1700000000123","cost":"1.5"})",
            R"({"start":0,"end":0,"chargeModel":0,"chargePeriod":0,"cost":0,"count":0})"},
    };
    ExpectRoundTrips(kCases, &razozev::readApplicationLicense, &razozev::writeApplicationLicense,
        &razozev::ROZApplicationLicense_clear);

    // The writer adds version last when it is set, escaping its quotes.
    ROZApplicationLicense license = {};
    license.version = razozev::ROZCopyString("\"v7\"");
    license.start = 1700000000123;
    license.cost = 2.5;
    EXPECT_EQ(R"({"start":1700000000123,"end":0,"chargeModel":0,"chargePeriod":0,"cost":2.5,"count":0,"version":"\"v7\""})",
        razozev::printJson(razozev::writeApplicationLicense(&license).get()));
    // The reader leaves the version to the entity tag of the answer.
    JsonPtr json = razozev::parseJson(R"({"version":"body","start":1})");
    // The record already holds values: the reader sets version to null although the body has one,
    // and overwrites start.
    razozev::readApplicationLicense(json.get(), &license);
    EXPECT_EQ(nullptr, license.version);
    EXPECT_EQ(1, license.start);
    razozev::ROZApplicationLicense_clear(&license);
}

// Each row gives the expected text of the strings (via Text) and the provider id after reading.
TEST(AdminJson, ActivationAnswersFillTheirRecord)
{
    struct ReadCase {
        const char* input;
        const char* clientId;
        const char* secret;
        int32_t providerId;
        const char* providerName;
    };
    const ReadCase kCases[] = {
        {R"({"identityProviderName":"IdP","identityProviderId":7,"oauth2ClientSecret":"s","OAUTH2CLIENTID":"c"})", "c",
            "s", 7, "IdP"},
        {R"({"identityProviderId":"7","oauth2ClientId":null})", "(null)", "(null)", 0, "(null)"},
        {"", "(null)", "(null)", 0, "(null)"},
    };
    for (const ReadCase& c : kCases) {
        SCOPED_TRACE(c.input);
        ROZActivationInfo info = {};
        // A stale client id is set first to show the reader replaces it, with null when the member
        // is null, missing or the text is empty.
        info.oauth2ClientId = razozev::ROZCopyString("old");
        JsonPtr json = razozev::parseJson(c.input);
        razozev::readActivationInfo(json.get(), &info);
        EXPECT_EQ(c.clientId, Text(info.oauth2ClientId));
        EXPECT_EQ(c.secret, Text(info.oauth2ClientSecret));
        EXPECT_EQ(c.providerId, info.identityProviderId);
        EXPECT_EQ(c.providerName, Text(info.identityProviderName));
        razozev::ROZActivationInfo_clear(&info);
    }
}

// Lists are null-terminated arrays of pointers, one element per child, each read like a single
// record.
TEST(AdminJson, ListReadersMakeOneElementPerChild)
{
    JsonPtr json = razozev::parseJson(R"([{"id":"a","profile":"OpenID"},{"id":"b"}])");
    ROZIdentityProviderArrayContainer providers = {};
    providers.items = razozev::readIdentityProviderList(json.get());
    ASSERT_NE(nullptr, providers.items);
    EXPECT_EQ(ROZ_IDP_OPENID, providers.items[0]->kind);
    EXPECT_EQ("b", Text(providers.items[1]->id));
    // The slot after the last element holds the terminator.
    EXPECT_EQ(nullptr, providers.items[2]);
    razozev::ROZIdentityProviderArrayContainer_clear(&providers);
    // Clearing frees the list and leaves items null.
    EXPECT_EQ(nullptr, providers.items);

    JsonPtr empty = razozev::parseJson("[]");
    // An empty array gives a null list rather than one holding only a terminator, and a null tree
    // does too.
    EXPECT_EQ(nullptr, razozev::readSyncUserList(empty.get()));
    EXPECT_EQ(nullptr, razozev::readSyncGroupList(nullptr));
}

}
