#pragma once

#include "api/razozev-api-records.h"

// Numbers and texts of the enumerations the server's JSON and the request
// URLs carry. Name functions return static text or NULL; parse functions
// never fail and fall back to the type's default.
namespace razozev {

const char* resourceTypeName(int32_t type);
const char* applicationTypeName(int32_t type);
const char* applicationStateArgName(int32_t state);
const char* deviceStatusName(int32_t status);
const char* installedItemTypeName(int32_t type);
const char* eventTypeName(int32_t type);
const char* activationStateName(int32_t state);

int32_t parseResourceType(const char* text);
int32_t parseApplicationType(const char* text);
int32_t parseDeviceStatus(const char* text);
int32_t parseUserPrivilege(const char* text);
int32_t parseInstalledItemType(const char* text);

// The per-type lists name their members by a type text; the first of the
// types 0 to 6 whose text begins with the member name wins, -1 for none.
int32_t matchPerTypeMember(const char* memberName);

// libcurl's proxy type for a ROZProxyType; unknown numbers are plain HTTP.
long curlProxyType(int32_t type);

}
