#pragma once

#include "api/razozev-api.h"

#include <map>
#include <string>

namespace qzdrudero {

// Owns a NULL-terminated array of device attributes, every attribute in it
// and their texts (made with ROZCopyString). Not thread-safe.
class ScopedROZDeviceAttributeArray {
public:
    explicit ScopedROZDeviceAttributeArray(const std::map<std::wstring, std::wstring>& attributes);
    ScopedROZDeviceAttributeArray(const ScopedROZDeviceAttributeArray&) = delete;
    ScopedROZDeviceAttributeArray& operator=(const ScopedROZDeviceAttributeArray&) = delete;
    virtual ~ScopedROZDeviceAttributeArray();

    // Builds the array from the map, in map order. False when memory ran
    // out; the array is then null.
    bool Fill(const std::map<std::wstring, std::wstring>& attributes);
    bool Rebuild(const std::map<std::wstring, std::wstring>& attributes);
    void Reset();
    // The array, or null; valid until the next Fill, Rebuild or Reset.
    ROZDeviceAttribute** Get() const { return m_array; }

private:
    ROZDeviceAttribute** m_array = nullptr;
};

} // namespace qzdrudero
