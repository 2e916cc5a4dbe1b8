#pragma once

#include "api/razozev-api-records.h"

#include <cjson/cJSON.h>

#include <memory>
#include <string>

// The JSON forms of the records. Trees are cJSON's, parsed so that every
// integral number keeps all 64 bits: the parser keeps each number's own text
// beside cJSON's double, and integers are written from their digits.
namespace razozev {

struct JsonDeleter {
    void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

// NULL when the text is missing or does not parse.
JsonPtr parseJson(const char* text);
// Compact text; empty when the tree cannot be printed.
std::string printJson(const cJSON* json);
// A heap text for ROZFree, or NULL.
char* printJsonText(const cJSON* json);

// Member reading: the first member whose name matches without regard to
// case; a member of the wrong JSON type reads as absent.
char* jsonText(const cJSON* object, const char* name);
ROZBool jsonBool(const cJSON* object, const char* name);
int64_t jsonInteger(const cJSON* object, const char* name);
double jsonReal(const cJSON* object, const char* name);
char** jsonStringArray(const cJSON* object, const char* name);
void jsonBase64(const cJSON* object, const char* name, ROZByteArray* bytes);
// A number node's value cut to a 64-bit integer.
int64_t jsonNumberValue(const cJSON* number);

// Adds a 64-bit integer with all its digits.
void addInteger(cJSON* object, const char* name, int64_t value);
void addText(cJSON* object, const char* name, const char* text);

// Record readers release the record's old contents first, except where the
// record's comment says otherwise.
void readSignInAnswer(const cJSON* json, ROZUserSession* session);
void readSessionText(const cJSON* json, ROZUserSession* session);
JsonPtr writeSession(const ROZUserSession* session);
void readAccessToken(const cJSON* json, HLVOAuth2AccessToken* token);
void readActivationDetails(const cJSON* json, HLVOAuth2ClientActivationDetails* details);
void readActivationToken(const cJSON* json, ROZConnectorActivationToken* token);
void readUserInfo(const cJSON* json, ROZUserInfo* info);
void readServiceInfo(const cJSON* json, ROZServiceInfo* info);
JsonPtr writeDevice(const ROZUserDevice* device);
JsonPtr writeDeviceAttribute(const ROZDeviceAttribute* attribute);
void readDeviceAttribute(const cJSON* json, ROZDeviceAttribute* attribute);
JsonPtr writeResourceDetails(const ROZResourceDetails* resource);
void readResourceDetails(const cJSON* json, ROZResourceDetails* resource);
JsonPtr writeVarideFile(const ROZVarideResourceDetails* file);
void readVarideFile(const cJSON* json, ROZVarideResourceDetails* file);
// Installed items are always fresh elements: the reader clears nothing.
JsonPtr writeInstalledItem(const ROZInstalledVurAzareItem* item);
void readInstalledItem(const cJSON* json, ROZInstalledVurAzareItem* item);
JsonPtr writeVurAzareConfig(const ROZVurAzareResourceDetails* config);
void readAppVEntryPoint(const cJSON* json, ROZAppVEntryPoint* entryPoint);
JsonPtr writeApplication(const ROZApplication* application);
void readApplication(const cJSON* json, ROZApplication* application);
// The per-type readers take the object member named by the type.
JsonPtr writeEntitlementByType(const ROZEntitlementByType* entitlement);
void readEntitlementByType(const cJSON* member, ROZEntitlementByType* entitlement);
JsonPtr writeModuleAvailByType(const ROZModuleAvailByType* availability);
void readModuleAvailByType(const cJSON* member, ROZModuleAvailByType* availability);

// List readers: NULL for a missing node or one without children.
ROZResourceDetails** readResourceList(const cJSON* list);
ROZApplication** readApplicationList(const cJSON* list);
ROZEntitlementByType** readEntitlementList(const cJSON* list);
ROZModuleAvailByType** readModuleAvailList(const cJSON* list);

// Parses an answer envelope of the given kind; an answer that is not JSON
// leaves the envelope zeroed.
void readEnvelope(const char* text, HLVRESTResponseKind kind, HLVRESTResponse* response);

}
