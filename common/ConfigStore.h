#pragma once

#include "common/Status.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

namespace qzdcom {

// Where the configuration keeps its values: the registry for real settings,
// memory for trying settings out. Each operation is named after the registry
// operation it stands for; out-parameters are written only on success.
class ConfigStore {
public:
    virtual Status GetString(const std::wstring& name, std::wstring* value) = 0;
    virtual Status SetString(const std::wstring& name, const std::wstring& value) = 0;
    virtual Status GetDword(const std::wstring& name, uint32_t* value) = 0;
    virtual Status SetDword(const std::wstring& name, uint32_t value) = 0;
    // On success the caller owns *bytes (null when the store holds no block).
    virtual Status GetBytes(const std::wstring& name, std::unique_ptr<BYTE[]>* bytes, uint32_t* length) = 0;
    virtual Status SetBytes(const std::wstring& name, const BYTE* bytes, uint32_t length) = 0;
    virtual ~ConfigStore() = default;
};

} // namespace qzdcom
