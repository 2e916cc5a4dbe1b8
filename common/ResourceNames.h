#pragma once

#include <cstdint>

namespace qzdcom {

// The kinds of resource the tray client knows, numbered as the server
// numbers them. Other numbers may arrive from the server and are carried as
// they are.
enum ResourceType : int32_t {
    RESOURCE_TYPE_VARIDE = 0,
    RESOURCE_TYPE_SAAS = 1,
    RESOURCE_TYPE_RUDERO_POOL = 2,
    RESOURCE_TYPE_XENAPP = 7,
    RESOURCE_TYPE_APPV = 8,
};

enum AuditEvent : int32_t {
    AUDIT_EVENT_LAUNCHED = 0,
    AUDIT_EVENT_CLOSED = 1,
};

// The names under which types and events travel in pipe requests and log
// lines. The writers give "UNKNOWN" for a number outside the table; the
// readers accept any letter case and give false for an unknown or null text
// (or a null out pointer), leaving the out value untouched. None of them
// logs; the tables are constant, so any thread may call them.
const wchar_t* ResourceTypeToString(ResourceType type);
bool ResourceTypeFromString(const wchar_t* text, ResourceType* type);
// Writes the current name; also reads the older package plug-in's names.
const wchar_t* AuditEventToString(AuditEvent event);
bool AuditEventFromString(const wchar_t* text, AuditEvent* event);

} // namespace qzdcom
