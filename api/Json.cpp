/*
 * Converts between cJSON trees and the API's C records. Parsing keeps each number's source text on
 * its node, so integers too large for a double are still read exactly. Readers take members out of
 * objects into newly allocated strings, arrays and nested record lists, and a missing or mistyped
 * member gives null, zero or false. Writers build objects and leave out null texts. A
 * resource-list answer takes its own path: readEnvelope hands it to readResourceEnvelope, which
 * parses the outer object member by member and turns the "resources" array into records one
 * element at a time, so no tree of the whole list ever exists.
 */
#include "api/Json.h"

#include "api/Certificates.h"
#include "api/Enums.h"
#include "api/JsonLists.h"
#include "api/Library.h"
#include "api/Records.h"
#include "common/base/JsonMemberName.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace razozev {
namespace {

using json::addBool;
using json::addRecords;
using json::addStrings;
using json::member;
using json::readRecords;

// A span inside the caller's text, not NUL-terminated. It is valid only while that text lives,
// which is why number texts are copied onto the nodes before the text can go away.
struct NumberText {
    const char* start;
    size_t length;
};

// Collects the text of every number between `text` and `end` in document
// order, which is the order a depth-first walk of cJSON's tree meets them.
// The characters are those cJSON's own number scanner takes.
std::vector<NumberText> scanNumbers(const char* text, const char* end)
{
    // Example: `{"a1":[12,-3.5e2]}` gives the spans "12" and "-3.5e2". The "1" inside the key is
    // skipped because string contents are jumped over.
    std::vector<NumberText> numbers;
    const char* p = text;
    while (p < end) {
        if (*p == '"') {
            for (++p; p < end && *p != '"'; ++p) {
                // A backslash takes the next character with it, so an escaped quote does not end
                // the string.
                if (*p == '\\' && p + 1 < end)
                    ++p;
            }
            // Steps past the closing quote, or past `end` when the string is unterminated; the
            // loop condition then stops the scan.
            ++p;
            continue;
        }
        if (*p == '-' || (*p >= '0' && *p <= '9')) {
            const char* start = p;
            // The NUL check stops the scan at the text's terminator even when `end` lies further
            // on.
            while (p < end && *p && std::strchr("0123456789+-eE.", *p))
                ++p;
            numbers.push_back({start, static_cast<size_t>(p - start)});
            continue;
        }
        ++p;
    }
    return numbers;
}

// Walks siblings and then children, depth first. `next` is shared across the recursion, so the
// k-th number node met is paired with the k-th scanned span.
void attachNumberTexts(cJSON* node, const std::vector<NumberText>& numbers, size_t& next)
{
    for (; node; node = node->next) {
        // Nodes that already carry a text are passed over without using up a span. Once the spans
        // run out, the remaining number nodes get no text.
        if (cJSON_IsNumber(node) && next < numbers.size() && !node->valuestring) {
            const NumberText& number = numbers[next++];
            // cJSON_Delete frees a number's valuestring like any other.
            auto text = static_cast<char*>(cJSON_malloc(number.length + 1));
            // `next` has already advanced, so an allocation failure leaves only this node without
            // text and does not shift the later pairings. jsonNumberValue then falls back to
            // valuedouble for this node.
            if (text) {
                std::memcpy(text, number.start, number.length);
                text[number.length] = '\0';
                node->valuestring = text;
            }
        }
        attachNumberTexts(node->child, numbers, next);
    }
}

// True only for an optional minus followed by one or more digits. "-42" passes; "-", "", "1.0" and
// "1e3" fail. This guarantees strtoll reads the whole text.
bool isPlainInteger(const char* text)
{
    if (!text || !*text)
        return false;
    const char* p = text[0] == '-' ? text + 1 : text;
    if (!*p)
        return false;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
    }
    return true;
}

// An empty or null byte array, or a failed encoding, leaves the member out. cJSON_CreateString
// makes its own copy, so the encoded text is freed straight after.
void addBase64(cJSON* object, const char* name, const ROZByteArray& bytes)
{
    if (!bytes.data || bytes.length == 0)
        return;
    char* text = base64Encode(bytes.data, static_cast<size_t>(bytes.length));
    if (!text)
        return;
    cJSON_AddItemToObject(object, name, cJSON_CreateString(text));
    std::free(text);
}

// The element reader's parameter type fixes T, so each call returns a null-terminated list of that
// record type.
template <typename T>
T** readListMember(const cJSON* object, const char* name, void (*read)(const cJSON*, T*))
{
    return readRecords(member(object, name), read);
}

// A missing or non-numeric member gives 0; larger values are cut down to 32 bits by the cast.
int32_t leaseTimeOf(const cJSON* object)
{
    return static_cast<int32_t>(jsonInteger(object, "leaseTime"));
}

void readVarideFileList(const cJSON* object, ROZVarideResourceDetails*** files)
{
    *files = readListMember(object, "appFiles", &readVarideFile);
}

// Declared ahead because readVurAzareHost, above its definition, passes it as the element reader.
void readInstalledItemFresh(const cJSON* json, ROZInstalledVurAzareItem* item);

// Does not clear the package itself. It reads from the same flat object as readResourceDetails,
// which has already cleared the whole resource.
void readVarideResource(const cJSON* json, ROZVarideResourceDetailsPackage* package)
{
    package->guid = jsonText(json, "guid");
    package->appVersion = jsonText(json, "appVersion");
    package->appExePaths = jsonStringArray(json, "appExePaths");
    package->leaseTime = leaseTimeOf(json);
    package->name = jsonText(json, "name");
    readVarideFileList(json, &package->appFiles);
}

// Pool members sit at the top level of the resource object, next to the common ones.
void readRuderoPool(const cJSON* json, ROZRuderoPoolResourceDetails* pool)
{
    pool->externalId = jsonText(json, "externalId");
    pool->poolname = jsonText(json, "poolname");
    pool->ruderoBroker = jsonText(json, "ruderoBroker");
    pool->poolType = jsonText(json, "poolType");
    pool->poolSource = jsonText(json, "poolSource");
    pool->protocolOverrideAllowed = jsonBool(json, "protocolOverrideAllowed");
    pool->resetAllowed = jsonBool(json, "resetAllowed");
    pool->protocolDefault = jsonText(json, "protocolDefault");
    pool->protocolLevels = jsonStringArray(json, "protocolLevels");
}

void readVurAzareHost(const cJSON* json, ROZVurAzareResourceDetails* host)
{
    host->host = jsonText(json, "host");
    host->os = jsonText(json, "os");
    host->port = jsonText(json, "port");
    host->protocol = jsonText(json, "protocol");
    host->available = jsonBool(json, "available");
    host->ruderoPoolDN = jsonText(json, "ruderoPoolDN");
    host->certThumbprint = jsonText(json, "certThumbprint");
    // Each installed item may hold nested items, which are read by the same reader.
    host->installedApps = readListMember(json, "installedApps", &readInstalledItemFresh);
}

void readAppV(const cJSON* json, ROZAppVResourceDetails* appV)
{
    appV->versionId = jsonText(json, "versionId");
    appV->packageId = jsonText(json, "packageId");
    appV->sharePath = jsonText(json, "sharePath");
    appV->entryPoints = readListMember(json, "entryPoints", &readAppVEntryPoint);
}

// Forwards to readInstalledItem, which fills the item without clearing it. It serves as the
// element reader for installedApps and for nested items.
void readInstalledItemFresh(const cJSON* json, ROZInstalledVurAzareItem* item)
{
    readInstalledItem(json, item);
}

// Shared by writeResourceDetails and writeVurAzareConfig, so both emit the same member set that
// readVurAzareHost reads back.
void writeVurAzareMembers(cJSON* json, const ROZVurAzareResourceDetails& host)
{
    addText(json, "host", host.host);
    addText(json, "os", host.os);
    addText(json, "port", host.port);
    addText(json, "protocol", host.protocol);
    addBool(json, "available", host.available);
    addText(json, "ruderoPoolDN", host.ruderoPoolDN);
    addText(json, "certThumbprint", host.certThumbprint);
    addRecords(json, "installedApps", host.installedApps, &writeInstalledItem);
}

void readVarideApplicationList(const cJSON* object, ROZVarideApplication*** files)
{
    *files = readListMember(object, "appFiles", &readVarideFile);
}

}

namespace {

// The first JSON value between `text` and `limit` (the text's NUL), with
// its number texts; *end after it. What follows the value is left alone.
JsonPtr parseJsonValue(const char* text, const char* limit, const char** end)
{
    *end = nullptr;
    // The length includes the NUL so cJSON sees a terminated buffer. Passing 0 for
    // require_null_terminated lets the parse stop after the first value and report where it ended.
    JsonPtr value(cJSON_ParseWithLengthOpts(text, static_cast<size_t>(limit - text) + 1, end, 0));
    if (!value)
        return nullptr;
    // If cJSON gives no end position, the value is taken to run to the limit.
    if (!*end)
        *end = limit;
    // Only the span the value took is scanned, so numbers after it cannot be paired with its
    // nodes.
    const std::vector<NumberText> numbers = scanNumbers(text, *end);
    size_t next = 0;
    attachNumberTexts(value.get(), numbers, next);
    return value;
}

// What cJSON skips between tokens.
const char* skipSpace(const char* p, const char* limit)
{
    // The unsigned cast keeps UTF-8 bytes above 127 from counting as space; every control byte and
    // the space itself are skipped.
    while (p < limit && static_cast<unsigned char>(*p) <= 32)
        ++p;
    return p;
}

// The three UTF-8 byte-order-mark bytes. Each value here is parsed as if it began a text, so a
// mark found between tokens is refused by the callers; a whole-text parse would fail on it.
bool isByteOrderMark(const char* p, const char* limit)
{
    return limit - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0;
}

// The records of a JSON array read one element at a time, each element's
// tree freed before the next is parsed. p is at the '['; *end after the ']'.
// False (with nothing kept) where parsing the whole text would fail.
bool readResourceArray(const char* p, const char* limit, const char** end, ROZResourceDetails*** records)
{
    // Records are owned here until handed over. `drop` frees each one and returns false, so every
    // failure path leaves nothing behind.
    std::vector<ROZResourceDetails*> items;
    auto drop = [&items] {
        for (ROZResourceDetails* item : items) {
            ROZResourceDetails_clear(item);
            std::free(item);
        }
        return false;
    };
    p = skipSpace(p + 1, limit);
    // `[]` yields a null list rather than an empty array.
    if (p < limit && *p == ']') {
        *end = p + 1;
        *records = nullptr;
        return true;
    }
    for (;;) {
        if (isByteOrderMark(p, limit))
            return drop();
        const char* after = nullptr;
        // The element's tree belongs to `element` and is freed at the end of each pass, so only
        // one element's tree is alive at a time.
        JsonPtr element = parseJsonValue(p, limit, &after);
        if (!element)
            return drop();
        auto item = static_cast<ROZResourceDetails*>(std::calloc(1, sizeof(ROZResourceDetails)));
        if (!item)
            return drop();
        items.push_back(item);
        // The record comes from calloc, so readResourceDetails starts from zeros.
        readResourceDetails(element.get(), item);
        p = skipSpace(after, limit);
        // A comma moves on to the next element. With `[{},]` the next parse starts at ']', fails,
        // and everything is dropped, just as a whole parse would fail.
        if (p < limit && *p == ',') {
            p = skipSpace(p + 1, limit);
            continue;
        }
        if (p < limit && *p == ']')
            break;
        return drop();
    }
    *end = p + 1;
    // One slot more than the count; calloc leaves that slot null to end the list.
    auto array = static_cast<ROZResourceDetails**>(std::calloc(items.size() + 1, sizeof(ROZResourceDetails*)));
    if (!array)
        return drop();
    std::copy(items.begin(), items.end(), array);
    *records = array;
    return true;
}

// The envelope of a resource list, read as parseJson and readResourceList
// would read it, without a tree of the whole list: the list is most of a
// large answer, and its tree is several times the text. The envelope's
// other members come back in *root. False where parsing would fail.
bool readResourceEnvelope(const char* text, JsonPtr* root, ROZResourceDetails*** records, bool* streamed)
{
    const char* limit = text + std::strlen(text);
    const char* p = text;
    *streamed = false;
    // A byte-order mark is skipped only at the very start of the text.
    if (isByteOrderMark(p, limit))
        p += 3;
    p = skipSpace(p, limit);
    // A text that is not an object goes through the ordinary whole parse. `*streamed` stays false
    // and `*records` is left untouched.
    if (p >= limit || *p != '{') {
        *root = parseJson(text);
        return *root != nullptr;
    }
    // An empty object that collects every member except the streamed list.
    root->reset(cJSON_CreateObject());
    if (!*root)
        return false;
    p = skipSpace(p + 1, limit);
    // For `{}`, success with nothing streamed, so the caller reads no resources.
    if (p < limit && *p == '}')
        return true;
    for (;;) {
        if (isByteOrderMark(p, limit))
            return false;
        const char* after = nullptr;
        // A member name is parsed as a JSON value and must turn out to be a string.
        JsonPtr name = parseJsonValue(p, limit, &after);
        if (!cJSON_IsString(name.get()))
            return false;
        p = skipSpace(after, limit);
        if (p >= limit || *p != ':')
            return false;
        p = skipSpace(p + 1, limit);
        if (isByteOrderMark(p, limit))
            return false;
        // Streams only the first "resources" member, and only when no member of that name is
        // already kept in root. A later duplicate is then kept in root as an ordinary member, and
        // an earlier non-array one prevents streaming.
        if (!*streamed && p < limit && *p == '[' && qzdcom::SameJsonMemberName(name->valuestring, "resources")
            && !member(root->get(), "resources")) {
            if (!readResourceArray(p, limit, &after, records))
                return false;
            *streamed = true;
        } else {
            JsonPtr value = parseJsonValue(p, limit, &after);
            if (!value)
                return false;
            // cJSON copies the key, so it does not matter that `name` is freed at the end of the
            // pass.
            cJSON_AddItemToObject(root->get(), name->valuestring, value.release());
        }
        p = skipSpace(after, limit);
        if (p < limit && *p == ',') {
            p = skipSpace(p + 1, limit);
            continue;
        }
        // The member after the last comma must be followed by '}'. Any text after the closing
        // brace is not examined.
        return p < limit && *p == '}';
    }
}

}

// Null text gives null. Anything after the first complete value is ignored.
JsonPtr parseJson(const char* text)
{
    if (!text)
        return nullptr;
    const char* end = nullptr;
    return parseJsonValue(text, text + std::strlen(text), &end);
}

// An empty string on null input or when printing fails.
std::string printJson(const cJSON* json)
{
    if (!json)
        return std::string();
    char* text = cJSON_PrintUnformatted(json);
    if (!text)
        return std::string();
    std::string out(text);
    cJSON_free(text);
    return out;
}

// Returns a ROZCopyString copy, so the caller never holds the buffer that cJSON allocated.
char* printJsonText(const cJSON* json)
{
    if (!json)
        return nullptr;
    char* text = cJSON_PrintUnformatted(json);
    if (!text)
        return nullptr;
    char* copy = ROZCopyString(text);
    cJSON_free(text);
    return copy;
}

char* jsonText(const cJSON* object, const char* name)
{
    const cJSON* item = member(object, name);
    // Only string members count; a number, bool or null member gives null.
    return cJSON_IsString(item) && item->valuestring ? ROZCopyString(item->valuestring) : nullptr;
}

ROZBool jsonBool(const cJSON* object, const char* name)
{
    // Only the literal `true` gives 1; the string "true" and the number 1 give 0.
    return cJSON_IsTrue(member(object, name)) ? 1 : 0;
}

// Example: 9007199254740993 cannot be held exactly by a double, but its attached text is read
// exactly by strtoll.
int64_t jsonNumberValue(const cJSON* number)
{
    if (!cJSON_IsNumber(number))
        return 0;
    if (isPlainInteger(number->valuestring)) {
        // errno shows overflow. For "99999999999999999999", strtoll fails, the double path runs
        // and the result is clamped to INT64_MAX.
        errno = 0;
        const long long value = std::strtoll(number->valuestring, nullptr, 10);
        if (errno == 0)
            return value;
    }
    // Non-integers are truncated toward zero: 2.9 gives 2 and -2.9 gives -2. A NaN gives 0.
    const double value = std::trunc(number->valuedouble);
    if (std::isnan(value))
        return 0;
    // Out-of-range doubles are clamped because casting them to int64_t is undefined. The bound
    // 9223372036854775807.0 rounds to 2^63.
    if (value >= 9223372036854775807.0)
        return INT64_MAX;
    if (value <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(value);
}

int64_t jsonInteger(const cJSON* object, const char* name)
{
    return jsonNumberValue(member(object, name));
}

double jsonReal(const cJSON* object, const char* name)
{
    const cJSON* item = member(object, name);
    // Returns the double even for integers past 2^53, so large values may lose precision here.
    return cJSON_IsNumber(item) ? item->valuedouble : 0.0;
}

// Missing, non-array and empty arrays all give null. All children are counted, but only strings
// are copied. Example: ["a",1,"b"] gives {"a","b",NULL,NULL}, which still reads as a
// null-terminated list.
char** jsonStringArray(const cJSON* object, const char* name)
{
    const cJSON* list = member(object, name);
    if (!cJSON_IsArray(list) || !list->child)
        return nullptr;
    size_t count = 0;
    for (const cJSON* child = list->child; child; child = child->next)
        ++count;
    auto texts = static_cast<char**>(std::calloc(count + 1, sizeof(char*)));
    if (!texts)
        return nullptr;
    size_t index = 0;
    for (const cJSON* child = list->child; child; child = child->next) {
        if (cJSON_IsString(child) && child->valuestring)
            texts[index++] = ROZCopyString(child->valuestring);
    }
    return texts;
}

// `bytes` is cleared first, so a missing or non-string member leaves it empty.
void jsonBase64(const cJSON* object, const char* name, ROZByteArray* bytes)
{
    ROZByteArray_clear(bytes);
    const cJSON* item = member(object, name);
    if (!cJSON_IsString(item) || !item->valuestring)
        return;
    ROZByteArray decoded = {};
    base64Decode(item->valuestring, &decoded);
    // Appends in pieces of at most 128 bytes, so each length fits the uint32_t argument. 300 bytes
    // go in as 128, 128 and 44.
    for (uint64_t offset = 0; offset < decoded.length; offset += 128) {
        const uint64_t piece = decoded.length - offset < 128 ? decoded.length - offset : 128;
        ROZByteArray_append(bytes, decoded.data + offset, static_cast<uint32_t>(piece));
    }
    ROZByteArray_clear(&decoded);
}

void addInteger(cJSON* object, const char* name, int64_t value)
{
    // "-9223372036854775808" is 20 characters, so 24 bytes hold any int64_t with its NUL. The
    // value is added raw so it never passes through a double.
    char digits[24];
    std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(value));
    cJSON_AddRawToObject(object, name, digits);
}

void addText(cJSON* object, const char* name, const char* text)
{
    // Null texts are left out rather than written as JSON null.
    if (text)
        cJSON_AddItemToObject(object, name, cJSON_CreateString(text));
}

void readSignInAnswer(const cJSON* json, ROZUserSession* session)
{
    // Old texts are freed before new ones are read, so signing in again does not leak. clientId
    // and orgName are left as they were.
    freeText(&session->id);
    freeText(&session->sessionToken);
    freeText(&session->firstName);
    freeText(&session->lastName);
    session->admin = 0;
    session->id = jsonText(json, "id");
    session->firstName = jsonText(json, "firstName");
    session->lastName = jsonText(json, "lastName");
    session->sessionToken = jsonText(json, "sessionToken");
    session->admin = jsonBool(json, "admin");
}

void readSessionText(const cJSON* json, ROZUserSession* session)
{
    // Unlike readSignInAnswer, this also replaces clientId and orgName.
    readSignInAnswer(json, session);
    freeText(&session->clientId);
    freeText(&session->orgName);
    session->clientId = jsonText(json, "clientId");
    session->orgName = jsonText(json, "orgName");
}

// Null fields are left out, so a partly filled session writes fewer members.
JsonPtr writeSession(const ROZUserSession* session)
{
    if (!session)
        return nullptr;
    JsonPtr json(cJSON_CreateObject());
    addText(json.get(), "clientId", session->clientId);
    addText(json.get(), "firstName", session->firstName);
    addText(json.get(), "lastName", session->lastName);
    addText(json.get(), "id", session->id);
    addText(json.get(), "orgName", session->orgName);
    addText(json.get(), "sessionToken", session->sessionToken);
    addBool(json.get(), "admin", session->admin);
    return json;
}

void readAccessToken(const cJSON* json, HLVOAuth2AccessToken* token)
{
    // Both receive times are set to the moment of reading, not the moment the token was issued.
    // Expiry values are cut to 32 bits.
    HLVOAuth2AccessToken_clear(token);
    token->access_token = jsonText(json, "access_token");
    token->token_type = jsonText(json, "token_type");
    token->expires_in = static_cast<int32_t>(jsonInteger(json, "expires_in"));
    token->scope = jsonText(json, "scope");
    token->refresh_token = jsonText(json, "refresh_token");
    token->refresh_token_expires_in = static_cast<int32_t>(jsonInteger(json, "refresh_token_expires_in"));
    token->refreshReceivedAt = token->accessReceivedAt = ROZGetMilliTime();
}

void readActivationDetails(const cJSON* json, HLVOAuth2ClientActivationDetails* details)
{
    HLVOAuth2ClientActivationDetails_clear(details);
    details->client_id = jsonText(json, "client_id");
    details->client_secret = jsonText(json, "client_secret");
}

void readActivationToken(const cJSON* json, ROZConnectorActivationToken* token)
{
    ROZConnectorActivationToken_clear(token);
    token->ota = jsonText(json, "ota");
    token->url = jsonText(json, "url");
}

void readUserInfo(const cJSON* json, ROZUserInfo* info)
{
    ROZUserInfo_clear(info);
    info->firstName = jsonText(json, "firstName");
    info->lastName = jsonText(json, "lastName");
    info->email = jsonText(json, "email");
    info->imageUrl = jsonText(json, "imageUrl");
    info->username = jsonText(json, "username");
    info->uniqueId = jsonText(json, "uniqueId");
    const cJSON* privilege = member(json, "privilege");
    // A missing or non-string privilege goes to parseUserPrivilege as null.
    info->privilege = parseUserPrivilege(cJSON_IsString(privilege) ? privilege->valuestring : nullptr);
}

void readServiceInfo(const cJSON* json, ROZServiceInfo* info)
{
    ROZServiceInfo_clear(info);
    info->buildVersion = jsonText(json, "buildVersion");
    info->serverTime = jsonText(json, "serverTime");
    info->readOnly = jsonBool(json, "readOnly");
}

// `attributes` is a null-terminated list. A pair missing its name or value is skipped, but the map
// is still added, possibly empty, whenever the list exists.
JsonPtr writeDevice(const ROZUserDevice* device)
{
    if (!device)
        return nullptr;
    JsonPtr json(cJSON_CreateObject());
    addText(json.get(), "deviceId", device->deviceId);
    addText(json.get(), "machineName", device->machineName);
    addText(json.get(), "osName", device->osName);
    addText(json.get(), "osVersion", device->osVersion);
    addText(json.get(), "osFamily", device->osFamily);
    if (device->attributes) {
        cJSON* map = cJSON_CreateObject();
        for (size_t i = 0; device->attributes[i]; ++i) {
            const ROZDeviceAttribute* attribute = device->attributes[i];
            if (attribute->name && attribute->value)
                addText(map, attribute->name, attribute->value);
        }
        cJSON_AddItemToObject(json.get(), "extendedAttributeMap", map);
    }
    addText(json.get(), "version", device->version);
    return json;
}

// A one-member object {name: value}; an empty object when either side is null.
JsonPtr writeDeviceAttribute(const ROZDeviceAttribute* attribute)
{
    if (!attribute)
        return nullptr;
    JsonPtr json(cJSON_CreateObject());
    if (attribute->name && attribute->value)
        addText(json.get(), attribute->name, attribute->value);
    return json;
}

// Reads only the first member of the object. Its name is kept even when a non-string value leaves
// `value` null.
void readDeviceAttribute(const cJSON* json, ROZDeviceAttribute* attribute)
{
    ROZDeviceAttribute_clear(attribute);
    const cJSON* first = cJSON_IsObject(json) ? json->child : nullptr;
    if (!first)
        return;
    attribute->name = ROZCopyString(first->string);
    attribute->value = cJSON_IsString(first) ? ROZCopyString(first->valuestring) : nullptr;
}

// Clears the record, then reads both the common members and the type's own members from the same
// flat object.
void readResourceDetails(const cJSON* json, ROZResourceDetails* resource)
{
    ROZResourceDetails_clear(resource);
    resource->id = jsonText(json, "id");
    resource->name = jsonText(json, "name");
    resource->description = jsonText(json, "description");
    const cJSON* type = member(json, "type");
    resource->type = parseResourceType(cJSON_IsString(type) ? type->valuestring : nullptr);
    resource->iconUrl = jsonText(json, "iconUrl");
    resource->version = jsonText(json, "version");
    resource->activationState = static_cast<int32_t>(jsonInteger(json, "activationState"));
    resource->approvalPolicy = static_cast<int32_t>(jsonInteger(json, "approvalPolicy"));
    jsonBase64(json, "icon", &resource->icon);
    resource->launchUrl = jsonText(json, "launchUrl");
    resource->error = jsonBool(json, "error");
    resource->needSetup = jsonBool(json, "needSetup");
    resource->inProgress = jsonBool(json, "inProgress");
    resource->isPerDevice = jsonBool(json, "isPerDevice");
    // The hidden flag is read only when resourceDetailsPref is present; jsonBool gives 1 only for
    // a literal true.
    if (const cJSON* pref = member(json, "resourceDetailsPref"))
        resource->resourceDetailsPref.resourceHidden = jsonBool(pref, "resourceHidden");
    // Types without a case keep the details that were zeroed by the clear.
    switch (resource->type) {
    case ROZ_RESOURCE_VARIDE:
        readVarideResource(json, &resource->details.varide);
        break;
    case ROZ_RESOURCE_RUDERO:
        readRuderoPool(json, &resource->details.ruderoPool);
        break;
    case ROZ_RESOURCE_VURAZARE:
        readVurAzareHost(json, &resource->details.vurAzare);
        break;
    case ROZ_RESOURCE_APPV:
        readAppV(json, &resource->details.appV);
        break;
    default:
        break;
    }
}

JsonPtr writeResourceDetails(const ROZResourceDetails* resource)
{
    if (!resource)
        return nullptr;
    JsonPtr json(cJSON_CreateObject());
    cJSON* out = json.get();
    addText(out, "id", resource->id);
    addText(out, "version", resource->version);
    addText(out, "type", resourceTypeName(resource->type));
    addInteger(out, "activationState", resource->activationState);
    addInteger(out, "approvalPolicy", resource->approvalPolicy);
    addText(out, "name", resource->name);
    addText(out, "description", resource->description);
    addText(out, "iconUrl", resource->iconUrl);
    addText(out, "launchUrl", resource->launchUrl);
    addBase64(out, "icon", resource->icon);
    {
        JsonPtr pref(cJSON_CreateObject());
        addBool(pref.get(), "resourceHidden", resource->resourceDetailsPref.resourceHidden);
        // The preference object is printed to text and stored as a string member, not as a nested
        // object.
        addText(out, "resourceDetailsPref", printJson(pref.get()).c_str());
    }
    addBool(out, "error", resource->error);
    addBool(out, "needSetup", resource->needSetup);
    addBool(out, "inProgress", resource->inProgress);
    addBool(out, "isPerDevice", resource->isPerDevice);
    if (resource->type == ROZ_RESOURCE_VARIDE) {
        const ROZVarideResourceDetailsPackage& package = resource->details.varide;
        addText(out, "appVersion", package.appVersion);
        addText(out, "guid", package.guid);
        addRecords(out, "appFiles", package.appFiles, &writeVarideFile);
        addStrings(out, "appExePaths", package.appExePaths);
        // A negative lease time is left out of the output.
        if (package.leaseTime >= 0)
            addInteger(out, "leaseTime", package.leaseTime);
        addText(out, "name", package.name);
    } else if (resource->type == ROZ_RESOURCE_RUDERO) {
        const ROZRuderoPoolResourceDetails& pool = resource->details.ruderoPool;
        addText(out, "externalId", pool.externalId);
        addText(out, "poolname", pool.poolname);
        addText(out, "ruderoBroker", pool.ruderoBroker);
        addText(out, "poolSource", pool.poolSource);
        addText(out, "poolType", pool.poolType);
        addText(out, "protocolDefault", pool.protocolDefault);
        addStrings(out, "protocolLevels", pool.protocolLevels);
        addBool(out, "protocolOverrideAllowed", pool.protocolOverrideAllowed);
        addBool(out, "resetAllowed", pool.resetAllowed);
    } else if (resource->type == ROZ_RESOURCE_VURAZARE) {
        // Other types, AppV among them, write only the common members.
        writeVurAzareMembers(out, resource->details.vurAzare);
    }
    return json;
}

void readVarideFile(const cJSON* json, ROZVarideResourceDetails* file)
{
    ROZVarideResourceDetails_clear(file);
    file->name = jsonText(json, "name");
    file->description = jsonText(json, "description");
    file->guid = jsonText(json, "guid");
    file->appExePath = jsonText(json, "appExePath");
    file->appFile = jsonText(json, "appFile");
    file->launchUrl = jsonText(json, "launchUrl");
    file->iconUrl = jsonText(json, "iconUrl");
    jsonBase64(json, "icon", &file->icon);
}

JsonPtr writeVarideFile(const ROZVarideResourceDetails* file)
{
    if (!file)
        return nullptr;
    JsonPtr json(cJSON_CreateObject());
    addText(json.get(), "name", file->name);
    addText(json.get(), "description", file->description);
    addText(json.get(), "guid", file->guid);
    addText(json.get(), "iconUrl", file->iconUrl);
    addText(json.get(), "launchUrl", file->launchUrl);
    addText(json.get(), "appExePath", file->appExePath);
    addText(json.get(), "appFile", file->appFile);
    addBase64(json.get(), "icon", file->icon);
    return json;
}

void readInstalledItem(const cJSON* json, ROZInstalledVurAzareItem* item)
{
    item->displayName = jsonText(json, "displayName");
    item->filePath = jsonText(json, "filePath");
    const cJSON* type = member(json, "itemType");
    item->itemType = parseInstalledItemType(cJSON_IsString(type) ? type->valuestring : nullptr);
    // An APP item reads linkTarget; any other type reads nested items. The writer, by contrast,
    // writes items only for GROUP.
    if (item->itemType == ROZ_ITEM_APP)
        item->linkTarget = jsonText(json, "linkTarget");
    else
        item->items = readListMember(json, "items", &readInstalledItemFresh);
}

JsonPtr writeInstalledItem(const ROZInstalledVurAzareItem* item)
{
    if (!item)
        return nullptr;
    JsonPtr json(cJSON_CreateObject());
    addText(json.get(), "displayName", item->displayName);
    addText(json.get(), "filePath", item->filePath);
    addText(json.get(), "itemType", installedItemTypeName(item->itemType));
    if (item->itemType == ROZ_ITEM_GROUP)
        addRecords(json.get(), "items", item->items, &writeInstalledItem);
    else if (item->itemType == ROZ_ITEM_APP)
        addText(json.get(), "linkTarget", item->linkTarget);
    return json;
}

JsonPtr writeVurAzareConfig(const ROZVurAzareResourceDetails* config)
{
    if (!config)
        return nullptr;
    JsonPtr json(cJSON_CreateObject());
    writeVurAzareMembers(json.get(), *config);
    return json;
}

void readAppVEntryPoint(const cJSON* json, ROZAppVEntryPoint* entryPoint)
{
    ROZAppVEntryPoint_clear(entryPoint);
    entryPoint->name = jsonText(json, "name");
    entryPoint->version = jsonText(json, "version");
    entryPoint->description = jsonText(json, "description");
}

// Clears the record first. VARIDE package members sit flat beside the common ones, and SAAS reads
// only launchUrl.
void readApplication(const cJSON* json, ROZApplication* application)
{
    ROZApplication_clear(application);
    application->id = jsonText(json, "id");
    application->name = jsonText(json, "name");
    application->description = jsonText(json, "description");
    const cJSON* type = member(json, "type");
    application->type = parseApplicationType(cJSON_IsString(type) ? type->valuestring : nullptr);
    application->iconUrl = jsonText(json, "iconUrl");
    application->activationState = static_cast<int32_t>(jsonInteger(json, "activationState"));
    application->activationPolicy = static_cast<int32_t>(jsonInteger(json, "activationPolicy"));
    jsonBase64(json, "icon", &application->icon);
    if (application->type == ROZ_APPLICATION_VARIDE) {
        ROZVarideApplicationPackage& package = application->details.varide;
        package.guid = jsonText(json, "guid");
        package.appVersion = jsonText(json, "appVersion");
        package.appExePaths = jsonStringArray(json, "appExePaths");
        package.launchUrl = jsonText(json, "launchUrl");
        package.leaseTime = leaseTimeOf(json);
        package.name = jsonText(json, "name");
        readVarideApplicationList(json, &package.appFiles);
    } else if (application->type == ROZ_APPLICATION_SAAS) {
        application->details.saas.launchUrl = jsonText(json, "launchUrl");
    }
}

JsonPtr writeApplication(const ROZApplication* application)
{
    if (!application)
        return nullptr;
    JsonPtr json(cJSON_CreateObject());
    cJSON* out = json.get();
    addText(out, "id", application->id);
    addText(out, "version", application->version);
    addText(out, "type", applicationTypeName(application->type));
    addInteger(out, "activationState", application->activationState);
    addInteger(out, "activationPolicy", application->activationPolicy);
    addText(out, "name", application->name);
    addText(out, "description", application->description);
    addText(out, "iconUrl", application->iconUrl);
    addBase64(out, "icon", application->icon);
    if (application->type == ROZ_APPLICATION_SAAS) {
        addText(out, "launchUrl", application->details.saas.launchUrl);
    } else if (application->type == ROZ_APPLICATION_VARIDE) {
        const ROZVarideApplicationPackage& package = application->details.varide;
        addText(out, "appVersion", package.appVersion);
        addText(out, "guid", package.guid);
        addText(out, "launchUrl", package.launchUrl);
        addText(out, "name", package.name);
        addRecords(out, "appFiles", package.appFiles, &writeVarideFile);
        addStrings(out, "appExePaths", package.appExePaths);
        if (package.leaseTime >= 0)
            addInteger(out, "leaseTime", package.leaseTime);
    }
    return json;
}

// `memberNode` is one member of a per-type map, and its name picks the type. An unknown name
// leaves the record cleared.
void readEntitlementByType(const cJSON* memberNode, ROZEntitlementByType* entitlement)
{
    ROZEntitlementByType_clear(entitlement);
    const int32_t type = matchPerTypeMember(memberNode ? memberNode->string : nullptr);
    if (type < 0)
        return;
    entitlement->type = type;
    entitlement->entitlement.moduleEnabled = jsonBool(memberNode, "moduleEnabled");
    entitlement->entitlement.moduleEntitled = jsonBool(memberNode, "moduleEntitled");
}

// Unknown types give null. Otherwise the result is {typeName: text}, where the text is the printed
// object of both flags.
JsonPtr writeEntitlementByType(const ROZEntitlementByType* entitlement)
{
    if (!entitlement)
        return nullptr;
    const char* name = resourceTypeName(entitlement->type);
    if (!name)
        return nullptr;
    JsonPtr flags(cJSON_CreateObject());
    addBool(flags.get(), "moduleEnabled", entitlement->entitlement.moduleEnabled);
    addBool(flags.get(), "moduleEntitled", entitlement->entitlement.moduleEntitled);
    JsonPtr json(cJSON_CreateObject());
    addText(json.get(), name, printJson(flags.get()).c_str());
    return json;
}

// Here the member's own value is the boolean, with no inner object.
void readModuleAvailByType(const cJSON* memberNode, ROZModuleAvailByType* availability)
{
    ROZModuleAvailByType_clear(availability);
    const int32_t type = matchPerTypeMember(memberNode ? memberNode->string : nullptr);
    if (type < 0)
        return;
    availability->type = type;
    availability->available = cJSON_IsTrue(memberNode) ? 1 : 0;
}

JsonPtr writeModuleAvailByType(const ROZModuleAvailByType* availability)
{
    if (!availability)
        return nullptr;
    const char* name = resourceTypeName(availability->type);
    if (!name)
        return nullptr;
    JsonPtr json(cJSON_CreateObject());
    addBool(json.get(), name, availability->available);
    return json;
}

// Each reader applies its element reader to every item of the list.
ROZResourceDetails** readResourceList(const cJSON* list) { return readRecords(list, &readResourceDetails); }
ROZApplication** readApplicationList(const cJSON* list) { return readRecords(list, &readApplication); }
ROZEntitlementByType** readEntitlementList(const cJSON* list) { return readRecords(list, &readEntitlementByType); }
ROZModuleAvailByType** readModuleAvailList(const cJSON* list) { return readRecords(list, &readModuleAvailByType); }

// The response is cleared first, so any parse failure returns it empty. Resource answers use the
// streaming envelope; all other kinds are parsed whole.
void readEnvelope(const char* text, HLVRESTResponseKind kind, HLVRESTResponse* response)
{
    HLVRESTResponse_clear(response);
    JsonPtr json;
    ROZResourceDetails** resources = nullptr;
    bool streamed = false;
    if (kind == HLV_RESPONSE_RESOURCES) {
        if (!text || !readResourceEnvelope(text, &json, &resources, &streamed))
            return;
    } else {
        json = parseJson(text);
    }
    if (!json)
        return;
    const cJSON* root = json.get();
    response->code = static_cast<int32_t>(jsonInteger(root, "code"));
    response->status = static_cast<int32_t>(jsonInteger(root, "status"));
    response->message = jsonText(root, "message");
    response->success = jsonBool(root, "success");
    response->kind = kind;
    switch (kind) {
    case HLV_RESPONSE_USERINFO:
        readUserInfo(root, &response->payload.userInfo);
        break;
    case HLV_RESPONSE_RESOURCES:
        // count comes from its own member and is not checked against the length of the list.
        response->payload.resources.count = static_cast<int32_t>(jsonInteger(root, "count"));
        // When the array was streamed, the records come from readResourceEnvelope. Otherwise they
        // are read from the resources member kept in root.
        response->payload.resources.resources = streamed ? resources : readResourceList(member(root, "resources"));
        break;
    case HLV_RESPONSE_ENTITLEMENT:
        response->payload.entitlements.entitlements = readEntitlementList(member(root, "entitlements"));
        break;
    case HLV_RESPONSE_MODULEAVAIL:
        response->payload.availabilities.availabilities = readModuleAvailList(member(root, "availabilities"));
        break;
    case HLV_RESPONSE_DEVICESTATUS: {
        const cJSON* status = member(root, "deviceStatus");
        response->payload.deviceStatus.status = parseDeviceStatus(cJSON_IsString(status) ? status->valuestring : nullptr);
        break;
    }
    default:
        break;
    }
}

}
