/*
 * Describes this machine to the session API as a ROZUserDevice record. The constructor copies the
 * id and operating system texts into UTF-8 strings, which the destructor frees. It points the
 * record at an attribute array built from the current user's "Volatile Environment" registry
 * values. GetRecord rereads those values on each call and rebuilds the array only when they
 * differ. Two free functions turn process OS information into type and version texts.
 */
#include "session/RazozevDevice.h"

#include "common/ObjLeak.h"
#include "common/Registry.h"
#include "common/StringUtil.h"
#include "common/Util.h"

#include <cwchar>
#include <utility>

namespace qzdcom {

namespace {

// The value that decides whether the session runs as a virtual desktop comes first.
const std::pair<const wchar_t*, const wchar_t*> kClientAttributes[] = {
    {L"RuderoClient_Machine_Name", L"ruderoClientMachineName"},
    {L"RuderoClient_Machine_Domain", L"ruderoClientMachineDomain"},
    {L"RuderoClient_MAC_Address", L"ruderoClientMACAddress"},
    {L"RuderoClient_IP_Address", L"ruderoClientIPAddress"},
    {L"RuderoClient_Type", L"ruderoClientType"},
};

char* CopyUtf8(const std::wstring& text)
{
    return ROZCopyString(StringUtil::WideToUtf8(text).c_str());
}

} // namespace

// m_attributes is declared before m_attributeArray, so the map is filled before the array is built
// from it. Swapping those members would hand the array a map not yet constructed.
RazozevDevice::RazozevDevice(const std::wstring& deviceId, const std::wstring& hostName, const std::wstring& osName,
    const std::wstring& osVersion)
    : m_attributes(ReadAttributeMap()), m_attributeArray(m_attributes)
{
    ObjLeak::Created("RazozevDevice");
    ROZUserDevice_init(&m_record);
    m_record.deviceId = CopyUtf8(deviceId);
    m_record.machineName = CopyUtf8(hostName);
    m_record.osFamily = CopyUtf8(L"Windows");
    m_record.osName = CopyUtf8(osName);
    m_record.osVersion = CopyUtf8(osVersion);
    m_record.attributes = m_attributeArray.Get();
}

RazozevDevice::~RazozevDevice()
{
    ROZFree(m_record.deviceId);
    ROZFree(m_record.machineName);
    ROZFree(m_record.osFamily);
    ROZFree(m_record.osName);
    ROZFree(m_record.osVersion);
    // The attributes pointer is not freed here: it belongs to m_attributeArray, whose destructor
    // runs after this body.
    ROZUserDevice_init(&m_record);
    ObjLeak::Deleted("RazozevDevice");
}

// A changed map frees the old array, so attribute pointers from an earlier record stop being
// valid. Reconnecting from another client with a new machine name is one case that triggers this.
const ROZUserDevice* RazozevDevice::GetRecord()
{
    AttributeMap current = ReadAttributeMap();
    if (current != m_attributes) {
        m_attributes = std::move(current);
        m_attributeArray.Rebuild(m_attributes);
        m_record.attributes = m_attributeArray.Get();
    }
    return &m_record;
}

RazozevDevice::AttributeMap RazozevDevice::ReadAttributeMap()
{
    AttributeMap attributes;
    AddRuderoClientAttributes(&attributes);
    return attributes;
}

// Only the first entry decides. Without it, the map holds just isRuderoDesktop "false". With it,
// each other entry is added only when present, so a missing domain leaves
// ruderoClientMachineDomain out.
void RazozevDevice::AddRuderoClientAttributes(AttributeMap* attributes)
{
    std::wstring value;
    if (!ReadVolatileEnvironmentValue(kClientAttributes[0].first, &value)) {
        (*attributes)[L"isRuderoDesktop"] = L"false";
        return;
    }
    (*attributes)[L"isRuderoDesktop"] = L"true";
    (*attributes)[kClientAttributes[0].second] = value;
    for (size_t i = 1; i < sizeof(kClientAttributes) / sizeof(kClientAttributes[0]); ++i) {
        if (ReadVolatileEnvironmentValue(kClientAttributes[i].first, &value))
            (*attributes)[kClientAttributes[i].second] = value;
    }
}

bool RazozevDevice::ReadVolatileEnvironmentValue(const std::wstring& name, std::wstring* value)
{
    value->clear();
    Registry key(HKEY_CURRENT_USER, L"Volatile Environment");
    return key.GetString(name, value).IsSuccess();
}

// A type of 2 gives "windows-7". Any type outside the table, negatives included, gives an empty
// text.
std::wstring GetOsTypeName()
{
    static const wchar_t* const kNames[] = {L"windows-8", L"windows-server-2012", L"windows-7", L"windows-vista",
        L"windows-server-2008", L"windows-server-2003", L"windows-home-server", L"windows-xp"};
    const int32_t type = ProcessOsTypeInfo().type;
    if (type < 0 || type >= static_cast<int32_t>(sizeof(kNames) / sizeof(kNames[0])))
        return L"";
    return kNames[type];
}

std::wstring GetOsVersionText()
{
    wchar_t text[256];
    std::swprintf(text, 256, L"%ld.%ld", static_cast<long>(ProcessOsTypeInfo().major),
        static_cast<long>(ProcessOsTypeInfo().minor));
    return text;
}

} // namespace qzdcom
