/*
 * Converts between the library's integer codes and their wire texts. The name functions index
 * fixed tables and return NULL for codes outside them. The parse functions compare text
 * case-insensitively against a small Choice table and return a fallback code for unknown or NULL
 * text. A parse table may list extra spellings for one code, and may leave out the text whose code
 * its fallback already returns.
 */
#include "api/Enums.h"

#include <cstring>
#include <strings.h>

namespace razozev {
namespace {

// A name's position in the table is its code value. matchPerTypeMember relies on the same order.
const char* const kResourceTypes[] = {"VARIDE", "SAAS", "RUDERO", "VURAZARE", "DATA", "MOBILE",
    "REFERRED_MOBILE_APP", "XENAPP", "APPV"};
const char* const kApplicationTypes[] = {"Varide", "SaaS", "AppV"};
const char* const kDeviceStatuses[] = {"ACTIVE", "PENDING_DELETE", "DELETED"};
const char* const kItemTypes[] = {"group", "app"};
const char* const kEventTypes[] = {"appLaunched", "appClosed"};
const char* const kActivationStates[] = {"Deleted", "NotActivated", "Activated", "AwaitingActivation",
    "AwaitingDeactivation", "DeniedActivation", "DeniedDeactivation", "AwaitingDeletion"};

// Checks both ends, so negative or too-large codes give NULL instead of reading past the array.
template <size_t N>
const char* pick(const char* const (&names)[N], int32_t index)
{
    return index >= 0 && static_cast<size_t>(index) < N ? names[index] : nullptr;
}

// Matching lengths plus strcasecmp give whole-text equality that ignores case. NULL text never
// matches, which sends parse to its fallback.
bool sameText(const char* text, const char* candidate)
{
    return text && std::strlen(text) == std::strlen(candidate) && strcasecmp(text, candidate) == 0;
}

struct Choice {
    const char* text;
    int32_t value;
};

template <size_t N>
int32_t parse(const char* text, const Choice (&choices)[N], int32_t fallback)
{
    for (const auto& choice : choices) {
        if (sameText(text, choice.text))
            return choice.value;
    }
    return fallback;
}

}

const char* resourceTypeName(int32_t type) { return pick(kResourceTypes, type); }
const char* applicationTypeName(int32_t type) { return pick(kApplicationTypes, type); }
const char* deviceStatusName(int32_t status) { return pick(kDeviceStatuses, status); }
const char* installedItemTypeName(int32_t type) { return pick(kItemTypes, type); }
const char* eventTypeName(int32_t type) { return pick(kEventTypes, type); }
// The table starts one code lower: -1 reads "Deleted", 0 reads "NotActivated", and -2 gives NULL.
const char* activationStateName(int32_t state) { return pick(kActivationStates, state + 1); }

const char* applicationStateArgName(int32_t state)
{
    switch (state) {
    case ROZ_APPSTATE_ACTIVATED:
        return "Activated";
    case ROZ_APPSTATE_NOT_ACTIVATED:
        return "NotActivated";
    case ROZ_APPSTATE_DELETED:
        return "Deleted";
    default:
        return nullptr;
    }
}

int32_t parseResourceType(const char* text)
{
    // "RUDEROAPP" and "RuderoAppResourceDetails" are further spellings of code 2. Unknown text
    // gives ROZ_RESOURCE_SAAS.
    static const Choice kChoices[] = {{"VARIDE", 0}, {"SAAS", 1}, {"RUDERO", 2}, {"VURAZARE", 3}, {"DATA", 4},
        {"MOBILE", 5}, {"REFERRED_MOBILE_APP", 6}, {"XENAPP", 7}, {"APPV", 8}, {"RUDEROAPP", 2},
        {"RuderoAppResourceDetails", 2}};
    return parse(text, kChoices, ROZ_RESOURCE_SAAS);
}

int32_t parseApplicationType(const char* text)
{
    // "SaaS" is not listed. It, like any unknown text, gives the fallback ROZ_APPLICATION_SAAS.
    static const Choice kChoices[] = {{"Varide", 0}, {"AppV", 2}};
    return parse(text, kChoices, ROZ_APPLICATION_SAAS);
}

int32_t parseDeviceStatus(const char* text)
{
    // "ACTIVE" is not listed. It, and any unknown text, gives ROZ_DEVICE_ACTIVE.
    static const Choice kChoices[] = {{"PENDING_DELETE", 1}, {"DELETED", 2}};
    return parse(text, kChoices, ROZ_DEVICE_ACTIVE);
}

int32_t parseUserPrivilege(const char* text)
{
    static const Choice kChoices[] = {{"USER", 1}, {"OTHER", 2}, {"NOT_DETERMINED", 3}};
    return parse(text, kChoices, ROZ_PRIVILEGE_NONE);
}

int32_t parseInstalledItemType(const char* text)
{
    // "group" is not listed. It, and any unknown text, gives ROZ_ITEM_GROUP.
    static const Choice kChoices[] = {{"app", 1}};
    return parse(text, kChoices, ROZ_ITEM_GROUP);
}

// A case-sensitive prefix test: the member name is compared only over its own length. So "SA"
// matches "SAAS", and an empty name matches index 0. The loop stops at
// ROZ_RESOURCE_REFERRED_MOBILE_APP.
int32_t matchPerTypeMember(const char* memberName)
{
    if (!memberName)
        return -1;
    const size_t length = std::strlen(memberName);
    for (int32_t type = 0; type <= ROZ_RESOURCE_REFERRED_MOBILE_APP; ++type) {
        if (std::strncmp(kResourceTypes[type], memberName, length) == 0)
            return type;
    }
    return -1;
}

long curlProxyType(int32_t type)
{
    // CURLPROXY_HTTP, _HTTP_1_0, _SOCKS4, _SOCKS5, _SOCKS4A, _SOCKS5_HOSTNAME.
    static const long kCurlTypes[] = {0, 1, 4, 5, 6, 7};
    // A type outside 0–5 gives 0, the same value that type 0 gives.
    return type >= 0 && type < 6 ? kCurlTypes[type] : 0;
}

}
