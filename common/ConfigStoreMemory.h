#pragma once

#include "common/ConfigStore.h"

#include <map>
#include <memory>
#include <vector>

namespace qzdcom {

// A store that lives in memory and forgets everything when it goes. It never
// fails and never reports a value as missing: an unknown name reads as an
// empty text or 0. Reads change it too (they enter the name), so it belongs
// to one thread.
class ConfigStoreMemory : public ConfigStore {
public:
    ConfigStoreMemory();
    ConfigStoreMemory(const ConfigStoreMemory&) = delete;
    ConfigStoreMemory& operator=(const ConfigStoreMemory&) = delete;
    ~ConfigStoreMemory() override;

    Status GetString(const std::wstring& name, std::wstring* value) override;
    Status SetString(const std::wstring& name, const std::wstring& value) override;
    // Numbers are kept as their signed decimal text, as the registry editor shows them.
    Status GetDword(const std::wstring& name, uint32_t* value) override;
    Status SetDword(const std::wstring& name, uint32_t value) override;
    // A name without a block gives no buffer and length 0.
    Status GetBytes(const std::wstring& name, std::unique_ptr<BYTE[]>* bytes, uint32_t* length) override;
    Status SetBytes(const std::wstring& name, const BYTE* bytes, uint32_t length) override;

private:
    std::map<std::wstring, std::wstring> m_texts;
    std::map<std::wstring, std::vector<BYTE>> m_bytes;
};

} // namespace qzdcom
