#pragma once

#include "common/testing/TempRegKey.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qzdcom::testing {

// The user's Internet proxy settings as WinHTTP reads them, written into a
// scratch key that stands in for HKEY_CURRENT_USER in this process only, so
// that other programs sharing the Wine prefix keep their own settings.
struct ProxySettings {
    bool autoDetect = false;
    std::string proxy;
    std::string bypass;
    std::string scriptUrl;
};

class ProxySettingsOverride {
public:
    explicit ProxySettingsOverride(const ProxySettings& settings)
    {
        const std::wstring connections = m_root / L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
        qzdcom::UniqueRegKey key;
        RegCreateKeyExW(HKEY_CURRENT_USER, connections.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
            key.receive(), nullptr);
        const std::vector<uint8_t> blob = Blob(settings);
        RegSetValueExW(key.get(), L"DefaultConnectionSettings", 0, REG_BINARY, blob.data(),
            static_cast<DWORD>(blob.size()));
        qzdcom::UniqueRegKey rootKey;
        RegOpenKeyExW(HKEY_CURRENT_USER, m_root.path().c_str(), 0, KEY_ALL_ACCESS, rootKey.receive());
        m_ok = rootKey.valid() && RegOverridePredefKey(HKEY_CURRENT_USER, rootKey.get()) == ERROR_SUCCESS;
    }
    ProxySettingsOverride(const ProxySettingsOverride&) = delete;
    ProxySettingsOverride& operator=(const ProxySettingsOverride&) = delete;
    ~ProxySettingsOverride() { RegOverridePredefKey(HKEY_CURRENT_USER, nullptr); }

    bool ok() const { return m_ok; }

    // The layout the browser settings dialog stores: a header (magic, a
    // counter, flags), then the proxy, bypass and script texts, each after
    // its length.
    static std::vector<uint8_t> Blob(const ProxySettings& settings)
    {
        enum : uint32_t { kDirect = 1, kProxy = 2, kScript = 4, kAutoDetect = 8 };
        uint32_t flags = kDirect;
        if (!settings.proxy.empty())
            flags |= kProxy;
        if (!settings.scriptUrl.empty())
            flags |= kScript;
        if (settings.autoDetect)
            flags |= kAutoDetect;
        std::vector<uint8_t> blob;
        auto put32 = [&blob](uint32_t value) {
            for (int i = 0; i < 4; ++i)
                blob.push_back(static_cast<uint8_t>(value >> (8 * i)));
        };
        auto putText = [&](const std::string& text) {
            put32(static_cast<uint32_t>(text.size()));
            blob.insert(blob.end(), text.begin(), text.end());
        };
        put32(0x46);
        put32(1);
        put32(flags);
        putText(settings.proxy);
        putText(settings.bypass);
        putText(settings.scriptUrl);
        for (int i = 0; i < 8; ++i)
            put32(0);
        return blob;
    }

private:
    qzdcom::testing::TempRegKey m_root;
    bool m_ok = false;
};

} // namespace qzdcom::testing
