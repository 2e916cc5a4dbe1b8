/*
 * Checks the two-way mapping between resource-type and audit-event enumerators and their text
 * names. Each table-driven test starts the output at a sentinel value, then checks both the
 * returned flag and the output, so a failed read must leave the output as it was. Parsing ignores
 * case but accepts only the whole name. The writers must produce names that the readers accept
 * back as the same value.
 */
#include "common/ResourceNames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace qzdcom;

// Sentinel that no name maps to; a value still equal to it after a call shows the reader did not
// write the output.
constexpr ResourceType kUntouchedType = static_cast<ResourceType>(-7);
constexpr AuditEvent kUntouchedEvent = static_cast<AuditEvent>(-7);

TEST(ResourceNames, ResourceTypeNamesReadInAnyCaseButOnlyWhole)
{
    struct Case {
        const wchar_t* text;
        bool ok;
        ResourceType type;
    };
    // Each of these inputs fails without touching the output: whitespace on either side, a
    // shortened name, a misspelling, an empty string and a null pointer.
    const Case kCases[] = {
        {L"ROZ_VarideResource", true, RESOURCE_TYPE_VARIDE},
        {L"roz_varideresource", true, RESOURCE_TYPE_VARIDE},
        {L"ROZ_SAASRESOURCE", true, RESOURCE_TYPE_SAAS},
        {L"ROZ_RuderoPoolResource", true, RESOURCE_TYPE_RUDERO_POOL},
        {L"roz_xenappresource", true, RESOURCE_TYPE_XENAPP},
        {L"ROZ_AppVResource", true, RESOURCE_TYPE_APPV},
        {L"ROZ_VarideResource ", false, kUntouchedType},
        {L" ROZ_VarideResource", false, kUntouchedType},
        {L"ROZ_Varide", false, kUntouchedType},
        {L"ROZ_VurAzareResource", false, kUntouchedType},
        {L"varide", false, kUntouchedType},
        {L"UNKNOWN", false, kUntouchedType},
        {L"", false, kUntouchedType},
        {nullptr, false, kUntouchedType},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text ? c.text : L"(null)");
        ResourceType type = kUntouchedType;
        EXPECT_EQ(c.ok, ResourceTypeFromString(c.text, &type));
        EXPECT_EQ(c.type, type);
    }
}

TEST(ResourceNames, AuditEventsReadBothPlugInSpellingsInAnyCase)
{
    struct Case {
        const wchar_t* text;
        bool ok;
        AuditEvent event;
    };
    // Each event reads from both its ROZ_ spelling and its AUDIT_EVENT_ spelling;
    // AUDIT_EVENT_UNKNOWN is a spelling the reader rejects rather than maps.
    const Case kCases[] = {
        {L"ROZ_AppLaunched", true, AUDIT_EVENT_LAUNCHED},
        {L"roz_applaunched", true, AUDIT_EVENT_LAUNCHED},
        {L"AUDIT_EVENT_APP_START", true, AUDIT_EVENT_LAUNCHED},
        {L"ROZ_AppClosed", true, AUDIT_EVENT_CLOSED},
        {L"audit_event_app_stop", true, AUDIT_EVENT_CLOSED},
        {L"AUDIT_EVENT_UNKNOWN", false, kUntouchedEvent},
        {L"ROZ_AppLaunched\t", false, kUntouchedEvent},
        {L"appLaunched", false, kUntouchedEvent},
        {L"", false, kUntouchedEvent},
        {nullptr, false, kUntouchedEvent},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text ? c.text : L"(null)");
        AuditEvent event = kUntouchedEvent;
        EXPECT_EQ(c.ok, AuditEventFromString(c.text, &event));
        EXPECT_EQ(c.event, event);
    }
}

TEST(ResourceNames, WritersGiveTheCurrentNameOrUnknown)
{
    // Values 3 and 9 fall in or past the gaps of the numbering, and -1 lies below it, so each
    // writes UNKNOWN.
    const struct {
        int32_t value;
        const wchar_t* name;
    } kTypes[] = {
        {0, L"ROZ_VarideResource"},
        {1, L"ROZ_SaaSResource"},
        {2, L"ROZ_RuderoPoolResource"},
        {3, L"UNKNOWN"},
        {7, L"ROZ_XenAppResource"},
        {8, L"ROZ_AppVResource"},
        {9, L"UNKNOWN"},
        {-1, L"UNKNOWN"},
    };
    for (const auto& c : kTypes) {
        SCOPED_TRACE(c.value);
        const wchar_t* name = ResourceTypeToString(static_cast<ResourceType>(c.value));
        EXPECT_STREQ(c.name, name);
        // What is written reads back as the same type.
        const bool known = std::wstring(c.name) != L"UNKNOWN";
        ResourceType back = kUntouchedType;
        EXPECT_EQ(known, ResourceTypeFromString(name, &back));
        EXPECT_EQ(known ? c.value : int32_t(kUntouchedType), int32_t(back));
    }
    EXPECT_STREQ(L"ROZ_AppLaunched", AuditEventToString(AUDIT_EVENT_LAUNCHED));
    EXPECT_STREQ(L"ROZ_AppClosed", AuditEventToString(AUDIT_EVENT_CLOSED));
    // Casting 2 and -1 gives events outside the two named ones.
    EXPECT_STREQ(L"UNKNOWN", AuditEventToString(static_cast<AuditEvent>(2)));
    EXPECT_STREQ(L"UNKNOWN", AuditEventToString(static_cast<AuditEvent>(-1)));
}

} // namespace
