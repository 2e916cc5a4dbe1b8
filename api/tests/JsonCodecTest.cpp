/*
 * Exercises the cJSON-based codec: parseJson gives an owning JsonPtr, the typed readers pull
 * members by fixed rules, and the record readers and writers turn resources, entitlements,
 * applications, devices and sessions to and from JSON. readEnvelope fills an HLVRESTResponse from
 * an answer body, and a body that is not JSON leaves it all zero. The second half compares
 * readEnvelope, which reads a resource list one element at a time, against a reference reading of
 * the whole tree. For every case, member values, each record written back, and refusal must all
 * agree.
 */
#include "api/Json.h"
#include "api/Records.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using razozev::JsonPtr;
using razozev::parseJson;

// Maps null to "(null)" so absent texts compare as strings.
std::string text(const char* value)
{
    return value ? value : "(null)";
}

// Prints without taking the tree; JsonPtr still frees it.
std::string printed(const JsonPtr& json)
{
    return razozev::printJson(json.get());
}

// 9007199254740993 is 2^53+1, which a double cannot hold exactly, so these checks show integers
// keep all 64 bits, nested ones included, up to INT64_MAX and INT64_MIN. A number written as text,
// "123", reads as 0.
TEST(JsonCodec, IntegersKeepAllSixtyFourBits)
{
    JsonPtr json = parseJson(
        R"({"millies":1702546262123,"big":9007199254740993,"max":9223372036854775807,"min":-9223372036854775808,)"
        R"("inText":"123","list":[{"deep":9007199254740995}]})");
    ASSERT_TRUE(json);
    EXPECT_EQ(1702546262123LL, razozev::jsonInteger(json.get(), "millies"));
    EXPECT_EQ(9007199254740993LL, razozev::jsonInteger(json.get(), "big"));
    EXPECT_EQ(INT64_MAX, razozev::jsonInteger(json.get(), "max"));
    EXPECT_EQ(INT64_MIN, razozev::jsonInteger(json.get(), "min"));
    EXPECT_EQ(0, razozev::jsonInteger(json.get(), "inText"));
    const cJSON* list = cJSON_GetObjectItem(json.get(), "list");
    EXPECT_EQ(9007199254740995LL, razozev::jsonInteger(list->child, "deep"));

    // Digits inside texts, escaped quotes included, are not numbers.
    JsonPtr texts = parseJson(R"({"s":"12\"34, 56","t":"\\","n":9007199254740993,"list":[1.5,-2e3,7]})");
    ASSERT_TRUE(texts);
    EXPECT_EQ(9007199254740993LL, razozev::jsonInteger(texts.get(), "n"));
    const cJSON* numbers = cJSON_GetObjectItem(texts.get(), "list");
    EXPECT_EQ(1, razozev::jsonNumberValue(numbers->child));
    EXPECT_EQ(-2000, razozev::jsonNumberValue(numbers->child->next));
    EXPECT_EQ(7, razozev::jsonNumberValue(numbers->child->next->next));

    // addInteger writes every digit of a value above 2^53.
    JsonPtr out(cJSON_CreateObject());
    razozev::addInteger(out.get(), "millies", 9007199254740993LL);
    EXPECT_EQ(R"({"millies":9007199254740993})", printed(out));
}

TEST(JsonCodec, MembersReadByTheirRules)
{
    // jsonText matches names without case, and the first in order wins ("FirstName" gives "a").
    // jsonBool is 1 only for JSON true, not for the text "true" or the number 1. jsonText gives
    // null for a bool. jsonInteger truncates 3600.9 and gives 0 for a text. jsonStringArray skips
    // non-text elements, ends with null and gives null for an empty array.
    JsonPtr json = parseJson(R"({"FirstName":"a","firstName":"b","admin":"true","readOnly":1,"ok":true,)"
                             R"("expires_in":3600.9,"refresh_token_expires_in":"3600","paths":["x",5,"y"],"none":[]})");
    ASSERT_TRUE(json);
    char* first = razozev::jsonText(json.get(), "firstname");
    EXPECT_EQ("a", text(first));
    std::free(first);
    EXPECT_EQ(0, razozev::jsonBool(json.get(), "admin"));
    EXPECT_EQ(0, razozev::jsonBool(json.get(), "readOnly"));
    EXPECT_EQ(1, razozev::jsonBool(json.get(), "ok"));
    EXPECT_EQ(nullptr, razozev::jsonText(json.get(), "ok"));
    EXPECT_EQ(3600, razozev::jsonInteger(json.get(), "expires_in"));
    EXPECT_EQ(0, razozev::jsonInteger(json.get(), "refresh_token_expires_in"));
    char** paths = razozev::jsonStringArray(json.get(), "paths");
    ASSERT_NE(nullptr, paths);
    EXPECT_EQ("x", text(paths[0]));
    EXPECT_EQ("y", text(paths[1]));
    EXPECT_EQ(nullptr, paths[2]);
    razozev::freeStringArray(paths);
    EXPECT_EQ(nullptr, razozev::jsonStringArray(json.get(), "none"));

    // readAccessToken stamps both received times with the same non-zero value.
    HLVOAuth2AccessToken token = {};
    razozev::readAccessToken(json.get(), &token);
    EXPECT_EQ(3600, token.expires_in);
    EXPECT_NE(0, token.accessReceivedAt);
    EXPECT_EQ(token.accessReceivedAt, token.refreshReceivedAt);
    razozev::HLVOAuth2AccessToken_clear(&token);
}

TEST(JsonCodec, ResourceTypesChooseTheirDetails)
{
    // A pool with protocol levels and a preference object, an unknown type, a VARIDE with mixed
    // exe paths, a host with groups nested two deep, and an AppV with two entry points.
    JsonPtr json = parseJson(R"([
        {"id":"p","type":"ruderoapp","poolname":"pool","protocolLevels":["RDP"],"resetAllowed":true,
         "resourceDetailsPref":{"resourceHidden":true}},
        {"id":"u","type":"SPACESHIP","poolname":"ignored","guid":"ignored"},
        {"id":"v","type":"VARIDE","name":"Pkg","appFiles":[],"appExePaths":["a",1,"b"],"guid":"{1}"},
        {"id":"h","type":"VURAZARE","host":"h1","port":"3389","installedApps":[
            {"displayName":"g1","itemType":"group","items":[
                {"displayName":"g2","itemType":"group","items":[
                    {"displayName":"leaf","itemType":"APP","linkTarget":"x.exe"}]}]}]},
        {"id":"a","type":"appv","sharePath":"\\\\s\\p","entryPoints":[{"name":"e1"},{"name":"e2"}]}
    ])");
    ASSERT_TRUE(json);
    ROZResourceDetails** resources = razozev::readResourceList(json.get());
    ASSERT_NE(nullptr, resources);

    const ROZResourceDetails& pool = *resources[0];
    EXPECT_EQ(ROZ_RESOURCE_RUDERO, pool.type);
    EXPECT_EQ("pool", text(pool.details.ruderoPool.poolname));
    EXPECT_EQ(1, pool.details.ruderoPool.resetAllowed);
    EXPECT_EQ("RDP", text(pool.details.ruderoPool.protocolLevels[0]));
    EXPECT_EQ(1, pool.resourceDetailsPref.resourceHidden);

    const ROZResourceDetails& unknown = *resources[1];
    // The unknown type reads as SAAS, and its poolname and guid are not read into either union
    // member.
    EXPECT_EQ(ROZ_RESOURCE_SAAS, unknown.type);
    EXPECT_EQ(nullptr, unknown.details.ruderoPool.poolname);
    EXPECT_EQ(nullptr, unknown.details.varide.guid);

    const ROZResourceDetails& varide = *resources[2];
    EXPECT_EQ(ROZ_RESOURCE_VARIDE, varide.type);
    EXPECT_EQ("Pkg", text(varide.details.varide.name));
    // An empty appFiles array gives null, and the non-text 1 in appExePaths is skipped, so "b"
    // moves to index 1.
    EXPECT_EQ(nullptr, varide.details.varide.appFiles);
    ASSERT_NE(nullptr, varide.details.varide.appExePaths);
    EXPECT_EQ("b", text(varide.details.varide.appExePaths[1]));
    EXPECT_EQ(nullptr, varide.details.varide.appExePaths[2]);

    const ROZVurAzareResourceDetails& host = resources[3]->details.vurAzare;
    EXPECT_EQ("3389", text(host.port));
    ASSERT_NE(nullptr, host.installedApps);
    const ROZInstalledVurAzareItem* g2 = host.installedApps[0]->items[0];
    ASSERT_NE(nullptr, g2);
    ASSERT_NE(nullptr, g2->items);
    EXPECT_EQ(ROZ_ITEM_APP, g2->items[0]->itemType);
    EXPECT_EQ("x.exe", text(g2->items[0]->linkTarget));

    const ROZAppVResourceDetails& appV = resources[4]->details.appV;
    EXPECT_EQ("\\\\s\\p", text(appV.sharePath));
    ASSERT_NE(nullptr, appV.entryPoints);
    EXPECT_EQ("e2", text(appV.entryPoints[1]->name));
    EXPECT_EQ(nullptr, appV.entryPoints[2]);
    // The list ends with a null after the five records.
    EXPECT_EQ(nullptr, resources[5]);
    razozev::ROZResourceDetailsPtrArray_free(resources);

    // An empty array gives a null list, not an empty one.
    EXPECT_EQ(nullptr, razozev::readResourceList(parseJson("[]").get()));
}

TEST(JsonCodec, PerTypeListsMatchTheirMembers)
{
    // XENAPP lies past the per-type members, so its entry keeps a slot but stays zeroed: type 0
    // and not enabled.
    JsonPtr json = parseJson(R"({"SAAS":{"moduleEnabled":true,"moduleEntitled":false},"XENAPP":{"moduleEnabled":true}})");
    ROZEntitlementByType** entitlements = razozev::readEntitlementList(json.get());
    ASSERT_NE(nullptr, entitlements);
    EXPECT_EQ(ROZ_RESOURCE_SAAS, entitlements[0]->type);
    EXPECT_EQ(1, entitlements[0]->entitlement.moduleEnabled);
    EXPECT_EQ(0, entitlements[0]->entitlement.moduleEntitled);
    EXPECT_EQ(0, entitlements[1]->type);
    EXPECT_EQ(0, entitlements[1]->entitlement.moduleEnabled);
    EXPECT_EQ(nullptr, entitlements[2]);
    razozev::ROZEntitlementByTypePtrArray_free(entitlements);

    // APPV is past the members too, so its slot reads as not available.
    JsonPtr modules = parseJson(R"({"VARIDE":true,"RUDERO":false,"APPV":true})");
    ROZModuleAvailByType** availability = razozev::readModuleAvailList(modules.get());
    ASSERT_NE(nullptr, availability);
    EXPECT_EQ(ROZ_RESOURCE_VARIDE, availability[0]->type);
    EXPECT_EQ(1, availability[0]->available);
    EXPECT_EQ(ROZ_RESOURCE_RUDERO, availability[1]->type);
    EXPECT_EQ(0, availability[1]->available);
    EXPECT_EQ(0, availability[2]->available);
    razozev::ROZModuleAvailByTypePtrArray_free(availability);
}

TEST(JsonCodec, ApplicationsReadTheirKindOnly)
{
    // Only AppV members are read: version, guid and launch URL stay null, and an activation state
    // of -1 is kept.
    JsonPtr json = parseJson(R"({"id":"a","type":"AppV","launchUrl":"https://x","guid":"g","version":"3",)"
                             R"("activationState":-1})");
    ROZApplication application = {};
    razozev::readApplication(json.get(), &application);
    EXPECT_EQ(ROZ_APPLICATION_APPV, application.type);
    EXPECT_EQ(-1, application.activationState);
    EXPECT_EQ(nullptr, application.version);
    EXPECT_EQ(nullptr, application.details.varide.guid);
    EXPECT_EQ(nullptr, application.details.saas.launchUrl);
    razozev::ROZApplication_clear(&application);
}

TEST(JsonCodec, WritersKeepTheirOrderAndLeaveOutAbsentMembers)
{
    // A valueless attribute is left out of the map. The map stays, even when empty. A null version
    // is left out. Members keep a fixed order. A null device gives an empty pointer.
    ROZDeviceAttribute named = {const_cast<char*>("isRuderoDesktop"), const_cast<char*>("false")};
    ROZDeviceAttribute valueless = {const_cast<char*>("clientName"), nullptr};
    ROZDeviceAttribute* attributes[] = {&named, &valueless, nullptr};
    ROZUserDevice device = {};
    device.deviceId = const_cast<char*>("HOST-1");
    device.machineName = const_cast<char*>("HOST");
    device.osFamily = const_cast<char*>("Windows");
    device.version = const_cast<char*>("v2");
    device.attributes = attributes;
    EXPECT_EQ(R"({"deviceId":"HOST-1","machineName":"HOST","osFamily":"Windows",)"
              R"("extendedAttributeMap":{"isRuderoDesktop":"false"},"version":"v2"})",
        printed(razozev::writeDevice(&device)));
    ROZDeviceAttribute* onlyValueless[] = {&valueless, nullptr};
    device.attributes = onlyValueless;
    device.version = nullptr;
    EXPECT_EQ(R"({"deviceId":"HOST-1","machineName":"HOST","osFamily":"Windows","extendedAttributeMap":{}})",
        printed(razozev::writeDevice(&device)));
    EXPECT_FALSE(razozev::writeDevice(nullptr));

    // admin 1 is written as JSON true.
    ROZUserSession session = {};
    session.id = const_cast<char*>("s1");
    session.orgName = const_cast<char*>("org");
    session.sessionToken = const_cast<char*>("tok");
    session.admin = 1;
    EXPECT_EQ(R"({"id":"s1","orgName":"org","sessionToken":"tok","admin":true})",
        printed(razozev::writeSession(&session)));

    // A lease time of -1 is left out, and the preference is written as a text holding JSON, not as
    // a nested object.
    ROZResourceDetails resource = {};
    resource.type = ROZ_RESOURCE_VARIDE;
    resource.details.varide.leaseTime = -1;
    const std::string written = printed(razozev::writeResourceDetails(&resource));
    EXPECT_EQ(std::string::npos, written.find("leaseTime")) << written;
    EXPECT_NE(std::string::npos, written.find(R"("resourceDetailsPref":"{\"resourceHidden\":false}")")) << written;
}

TEST(JsonCodec, EnvelopeOfAnAnswerThatIsNotJsonStaysZeroed)
{
    // A body that is not JSON leaves every byte of the response zero, checked against a
    // zero-initialised copy.
    HLVRESTResponse response = {};
    razozev::readEnvelope("<html>busy</html>", HLV_RESPONSE_RESOURCES, &response);
    const HLVRESTResponse kZero = {};
    EXPECT_EQ(0, std::memcmp(&kZero, &response, sizeof response));

    // The device status text is matched without case, and clearing returns the response to all
    // zero.
    razozev::readEnvelope(R"({"success":true,"code":7,"message":"m","deviceStatus":"pending_delete"})",
        HLV_RESPONSE_DEVICESTATUS, &response);
    EXPECT_EQ(1, response.success);
    EXPECT_EQ(7, response.code);
    EXPECT_EQ("m", text(response.message));
    EXPECT_EQ(ROZ_DEVICE_PENDING_DELETE, response.payload.deviceStatus.status);
    razozev::HLVRESTResponse_clear(&response);
    EXPECT_EQ(0, std::memcmp(&kZero, &response, sizeof response));
}

}

namespace {

// What a resource envelope reads as: its members and each record written back.
struct ReadEnvelope {
    // Stays true until a body parses, so it stands for "refused".
    bool zeroed = true;
    int32_t kind = 0;
    int32_t code = 0;
    int32_t status = 0;
    int32_t success = 0;
    int32_t count = 0;
    std::string message;
    std::vector<std::string> records;
    bool hasList = false;

    bool operator==(const ReadEnvelope& other) const
    {
        return zeroed == other.zeroed && kind == other.kind && code == other.code && status == other.status
            && success == other.success && count == other.count && message == other.message
            && records == other.records && hasList == other.hasList;
    }
};

// hasList tells a null list from an empty one. Each record is written back to JSON so the
// comparison covers every member the writer knows.
void describeRecords(ROZResourceDetails** resources, ReadEnvelope* read)
{
    read->hasList = resources != nullptr;
    for (ROZResourceDetails** record = resources; record && *record; ++record)
        read->records.push_back(printed(razozev::writeResourceDetails(*record)));
}

// The whole answer as one tree, then its resource member as a list.
ReadEnvelope readByTree(const char* body)
{
    ReadEnvelope read;
    read.message = text(nullptr);
    JsonPtr json = parseJson(body);
    if (!json)
        return read;
    read.zeroed = false;
    read.kind = HLV_RESPONSE_RESOURCES;
    read.code = static_cast<int32_t>(razozev::jsonInteger(json.get(), "code"));
    read.status = static_cast<int32_t>(razozev::jsonInteger(json.get(), "status"));
    read.success = razozev::jsonBool(json.get(), "success");
    read.count = static_cast<int32_t>(razozev::jsonInteger(json.get(), "count"));
    char* message = razozev::jsonText(json.get(), "message");
    read.message = text(message);
    std::free(message);
    const cJSON* list = cJSON_IsObject(json.get()) ? cJSON_GetObjectItem(json.get(), "resources") : nullptr;
    ROZResourceDetails** resources = razozev::readResourceList(list);
    describeRecords(resources, &read);
    razozev::ROZResourceDetailsPtrArray_free(resources);
    return read;
}

// zeroed is true only if readEnvelope left every byte of the response zero.
ReadEnvelope readByEnvelope(const char* body)
{
    ReadEnvelope read;
    HLVRESTResponse response = {};
    razozev::readEnvelope(body, HLV_RESPONSE_RESOURCES, &response);
    const HLVRESTResponse kZero = {};
    read.zeroed = std::memcmp(&kZero, &response, sizeof response) == 0;
    read.kind = response.kind;
    read.code = response.code;
    read.status = response.status;
    read.success = response.success;
    read.count = response.payload.resources.count;
    read.message = text(response.message);
    describeRecords(response.payload.resources.resources, &read);
    razozev::HLVRESTResponse_clear(&response);
    return read;
}

}

// A resource list is read one element at a time, never as one tree; what
// it reads must be what the tree gives, member for member, and an answer
// the tree refuses must be refused whole.
TEST(JsonCodec, ResourceEnvelopeReadsAsTheWholeTreeDoes)
{
    struct Case {
        const char* name;
        const char* body;
        bool refused;
    };
    // A list or member name in any letter case is matched, and the first such member wins even
    // when it is not an array. A leading byte order mark and text after the root are accepted; one
    // inside, a trailing comma or an unclosed bracket refuse the whole answer.
    const Case kCases[] = {
        {"members around the list",
            R"({"code":200,"status":1,"message":"ok","success":true,"resources":[{"id":"a","type":"VARIDE","guid":"{1}","appVersion":"1.2","appExePaths":["x"]},{"id":"b","type":"ruderoapp","poolname":"p"}],"count":2})",
            false},
        {"space everywhere, 64-bit numbers",
            "\r\n {\t\"resources\" : [ {\"id\":\"x\",\"leaseTime\":9007199254740993} ,\n{\"id\":\"y\"} ] , "
            "\"count\" : 3 }  ",
            false},
        {"the first list in any letter case wins", R"({"Resources":[{"id":"c"}],"resources":[{"id":"d"}]})", false},
        {"a first member that is no array wins",
            R"({"resources":{"one":{"id":"e"}},"RESOURCES":[{"id":"f"}]})", false},
        {"an escaped name", R"({"re\u0073ources":[{"id":"h"}]})", false},
        {"brackets and quotes inside texts", R"({"resources":[{"id":"[,]\"}","name":"{\\"}]})", false},
        {"empty list", R"({"resources":[],"count":0})", false},
        {"no list", R"({"message":"none"})", false},
        {"null list", R"({"resources":null})", false},
        {"empty object", "{}", false},
        {"a list as the root", R"([{"id":"a"}])", false},
        {"byte order mark first", "\xEF\xBB\xBF{\"resources\":[{\"id\":\"g\"}]}", false},
        {"text after the root", R"({"resources":[{"id":"a"}]} trailing)", false},
        {"a broken element", R"({"resources":[{"id":"a"},{"id":}]})", true},
        {"a comma after the last element", R"({"resources":[{"id":"a"},]})", true},
        {"a comma after the last member", R"({"resources":[{"id":"a"}],})", true},
        {"no colon", R"({"resources" [{"id":"a"}]})", true},
        {"an unclosed list", R"({"resources":[{"id":"a"})", true},
        {"an unclosed root", R"({"resources":[{"id":"a"}])", true},
        {"a broken member after the list", R"({"resources":[{"id":"a"}],"code":})", true},
        {"a name that is no text", R"({"resources":[{"id":"a"}],7:1})", true},
        {"byte order mark inside", "{\"resources\":[\xEF\xBB\xBF{\"id\":\"g\"}]}", true},
        {"empty", "", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const ReadEnvelope expected = readByTree(c.body);
        // Refusal is decided by the tree reading, and the flags in the table must agree with it.
        EXPECT_EQ(c.refused, expected.zeroed);
        const ReadEnvelope actual = readByEnvelope(c.body);
        // Every member and written-back record must match the tree reading, refused cases
        // included, where both stay zeroed.
        EXPECT_TRUE(expected == actual) << "records " << actual.records.size() << " of "
                                        << expected.records.size() << ", count " << actual.count;
    }
    // Records really are read: the first case's two, with their details.
    const ReadEnvelope first = readByEnvelope(kCases[0].body);
    ASSERT_EQ(2u, first.records.size());
    EXPECT_NE(std::string::npos, first.records[0].find(R"("guid":"{1}")")) << first.records[0];
    EXPECT_EQ(2, first.count);
    EXPECT_EQ(200, first.code);
}
