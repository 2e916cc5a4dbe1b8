/*
 * Checks the text conversions of the enumerations, each case by each case. The parsers match the
 * whole text in any letter case and fall back to a per-parser number for null, empty or unknown
 * text. The name functions give null outside their range. The per-type member matcher matches by
 * prefix with case. The proxy type maps onto libcurl's numbers.
 */
#include "api/Enums.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Turns null into "(null)" so results that may be null can be printed in traces and compared as
// strings.
std::string orNull(const char* text)
{
    return text ? text : "(null)";
}

TEST(Enums, ParseTextsWholeAndWithoutCase)
{
    // Each case names its parser, so one loop covers all five parsers.
    struct Case {
        int32_t (*parse)(const char*);
        const char* text;
        int32_t expected;
    };
    // Null, empty and unknown texts all get the parser's fallback: resource type gives 1 for
    // "PLANE" and also for "VARIDE2", so a text with extra characters is not matched by its
    // prefix. Application type likewise gives 1 for null.
    const Case kCases[] = {
        {razozev::parseResourceType, nullptr, 1},
        {razozev::parseResourceType, "", 1},
        {razozev::parseResourceType, "PLANE", 1},
        {razozev::parseResourceType, "saas", 1},
        {razozev::parseResourceType, "varide", 0},
        {razozev::parseResourceType, "VARIDE2", 1},
        {razozev::parseResourceType, "ruderoapp", 2},
        {razozev::parseResourceType, "RuderoAppResourceDetails", 2},
        {razozev::parseResourceType, "appv", 8},
        {razozev::parseResourceType, "XENAPP", 7},
        {razozev::parseResourceType, "referred_mobile_app", 6},
        {razozev::parseApplicationType, "APPV", 2},
        {razozev::parseApplicationType, "varide", 0},
        {razozev::parseApplicationType, "SAAS", 1},
        {razozev::parseApplicationType, nullptr, 1},
        {razozev::parseDeviceStatus, "deleted", 2},
        {razozev::parseDeviceStatus, "Pending_Delete", 1},
        {razozev::parseDeviceStatus, "ACTIVE", 0},
        {razozev::parseDeviceStatus, "gone", 0},
        {razozev::parseUserPrivilege, "user", 1},
        {razozev::parseUserPrivilege, "NOT_DETERMINED", 3},
        {razozev::parseUserPrivilege, "ADMIN", 0},
        {razozev::parseInstalledItemType, "APP", 1},
        {razozev::parseInstalledItemType, "application", 0},
    };
    for (const auto& c : kCases) {
        // Traces the input text so a failing row can be found among the cases.
        SCOPED_TRACE(orNull(c.text));
        EXPECT_EQ(c.expected, c.parse(c.text));
    }
}

// Resource type names cover 0 to 8 and activation state names -1 to 6; 9, -1 and 7 give null, as
// do 2 for the state argument and 2 for the event type.
TEST(Enums, NamesCoverTheirNumbersOnly)
{
    EXPECT_EQ("APPV", orNull(razozev::resourceTypeName(8)));
    EXPECT_EQ("VARIDE", orNull(razozev::resourceTypeName(0)));
    EXPECT_EQ(nullptr, razozev::resourceTypeName(9));
    EXPECT_EQ(nullptr, razozev::resourceTypeName(-1));
    // The state argument and the activation state number 0 and 1 the other way round.
    EXPECT_EQ("NotActivated", orNull(razozev::applicationStateArgName(1)));
    EXPECT_EQ("Activated", orNull(razozev::activationStateName(1)));
    EXPECT_EQ("Deleted", orNull(razozev::applicationStateArgName(-1)));
    EXPECT_EQ("Deleted", orNull(razozev::activationStateName(-1)));
    EXPECT_EQ("AwaitingDeletion", orNull(razozev::activationStateName(6)));
    EXPECT_EQ(nullptr, razozev::activationStateName(7));
    EXPECT_EQ(nullptr, razozev::applicationStateArgName(2));
    EXPECT_EQ("appClosed", orNull(razozev::eventTypeName(1)));
    EXPECT_EQ(nullptr, razozev::eventTypeName(2));
    EXPECT_EQ("PENDING_DELETE", orNull(razozev::deviceStatusName(1)));
    EXPECT_EQ("app", orNull(razozev::installedItemTypeName(1)));
    EXPECT_EQ("AppV", orNull(razozev::applicationTypeName(2)));
}

// "RUD" finds 2 by prefix, but "saas" finds nothing because case counts. The empty text matches
// the first member, 0. XENAPP and APPV lie past the six members searched and give -1, as does
// null.
TEST(Enums, PerTypeMembersMatchByPrefixWithCaseAndStopAtSix)
{
    struct Case {
        const char* member;
        int32_t expected;
    };
    const Case kCases[] = {
        {"SAAS", 1}, {"RUD", 2}, {"REFERRED_MOBILE_APP", 6}, {"XENAPP", -1}, {"APPV", -1}, {"saas", -1}, {"", 0},
        {nullptr, -1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(orNull(c.member));
        EXPECT_EQ(c.expected, razozev::matchPerTypeMember(c.member));
    }
}

TEST(Enums, ProxyTypesMapToLibcurlTypes)
{
    // Indexed by proxy type: types 0 to 5 map to these libcurl numbers, and 6 or -1 fall back to
    // 0.
    const long kExpected[] = {0, 1, 4, 5, 6, 7};
    for (int32_t type = 0; type < 6; ++type)
        EXPECT_EQ(kExpected[type], razozev::curlProxyType(type)) << type;
    EXPECT_EQ(0, razozev::curlProxyType(6));
    EXPECT_EQ(0, razozev::curlProxyType(-1));
}

}
