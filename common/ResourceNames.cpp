/*
 * Maps resource types and audit events to and from the names they carry in requests and logs,
 * using two constant tables searched from the top. Writing returns the first entry whose value
 * matches, so an event listed twice is always written with its earlier name. Reading compares the
 * text against each name without regard to case through lstrcmpiW and stops at the first match.
 */
#include "common/ResourceNames.h"

#include <windows.h>

namespace qzdcom {

namespace {

constexpr wchar_t kUnknownName[] = L"UNKNOWN";

template <typename Value>
struct NamedValue {
    Value value;
    const wchar_t* name;
};

constexpr NamedValue<ResourceType> kResourceTypeNames[] = {
    {RESOURCE_TYPE_VARIDE, L"ROZ_VarideResource"},
    {RESOURCE_TYPE_SAAS, L"ROZ_SaaSResource"},
    {RESOURCE_TYPE_RUDERO_POOL, L"ROZ_RuderoPoolResource"},
    {RESOURCE_TYPE_XENAPP, L"ROZ_XenAppResource"},
    {RESOURCE_TYPE_APPV, L"ROZ_AppVResource"},
};

// The first name of each event is the one written; the older package
// plug-in sends the second.
constexpr NamedValue<AuditEvent> kAuditEventNames[] = {
    {AUDIT_EVENT_LAUNCHED, L"ROZ_AppLaunched"},
    {AUDIT_EVENT_CLOSED, L"ROZ_AppClosed"},
    {AUDIT_EVENT_LAUNCHED, L"AUDIT_EVENT_APP_START"},
    {AUDIT_EVENT_CLOSED, L"AUDIT_EVENT_APP_STOP"},
};

template <typename Value, size_t Count>
const wchar_t* NameOf(const NamedValue<Value> (&table)[Count], Value value)
{
    // A linear scan in table order: AUDIT_EVENT_LAUNCHED matches entry 0 before entry 2, giving
    // ROZ_AppLaunched.
    for (const auto& entry : table) {
        if (entry.value == value)
            return entry.name;
    }
    return kUnknownName;
}

// Matching goes through the system comparison rather than StringUtil::ToLower, so case folding
// here is not limited to ASCII letters.
template <typename Value, size_t Count>
bool ValueOf(const NamedValue<Value> (&table)[Count], const wchar_t* text, Value* value)
{
    if (!text || !value)
        return false;
    for (const auto& entry : table) {
        // Both names of an event lead back to the same value, so "audit_event_app_stop" and
        // "ROZ_AppClosed" both read as AUDIT_EVENT_CLOSED.
        if (lstrcmpiW(text, entry.name) == 0) {
            *value = entry.value;
            return true;
        }
    }
    return false;
}

} // namespace

const wchar_t* ResourceTypeToString(ResourceType type)
{
    return NameOf(kResourceTypeNames, type);
}

bool ResourceTypeFromString(const wchar_t* text, ResourceType* type)
{
    return ValueOf(kResourceTypeNames, text, type);
}

const wchar_t* AuditEventToString(AuditEvent event)
{
    return NameOf(kAuditEventNames, event);
}

bool AuditEventFromString(const wchar_t* text, AuditEvent* event)
{
    return ValueOf(kAuditEventNames, text, event);
}

} // namespace qzdcom
