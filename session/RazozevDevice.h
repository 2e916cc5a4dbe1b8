#pragma once

#include "session/ScopedROZDeviceAttributeArray.h"

#include "api/razozev-api.h"

#include <map>
#include <string>

namespace qzdcom {

// This machine as the server records it: id, host name, operating system and
// the virtual-desktop client attributes from the user's "Volatile
// Environment" key, read afresh at every GetRecord because a user can
// reconnect to the same desktop from another client. No lock: the session
// object serialises its calls.
class RazozevDevice {
public:
    using AttributeMap = std::map<std::wstring, std::wstring>;

    RazozevDevice(const std::wstring& deviceId, const std::wstring& hostName, const std::wstring& osName,
        const std::wstring& osVersion);
    RazozevDevice(const RazozevDevice&) = delete;
    RazozevDevice& operator=(const RazozevDevice&) = delete;
    virtual ~RazozevDevice();

    // The record, owned by this object, valid until the next call or the
    // object's end. The attribute array is rebuilt only when the attributes changed.
    const ROZUserDevice* GetRecord();

    static AttributeMap ReadAttributeMap();
    static void AddRuderoClientAttributes(AttributeMap* attributes);
    // Leaves value empty and gives false when the value is missing or not a string.
    static bool ReadVolatileEnvironmentValue(const std::wstring& name, std::wstring* value);

private:
    AttributeMap m_attributes;
    qzdrudero::ScopedROZDeviceAttributeArray m_attributeArray;
    ROZUserDevice m_record;
};

std::wstring GetOsTypeName();
std::wstring GetOsVersionText();

} // namespace qzdcom
