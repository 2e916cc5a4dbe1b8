#include "common/testing/ProxySettingsOverride.h"

#include "common/base/UniqueResource.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

namespace {

// WinHTTP's automatic proxy detection is off in the test prefix: the
// sessions under test find their server directly, without waiting for a
// network search that cannot succeed here. Settings a user put there stay.
class DirectConnectionSettings : public ::testing::Environment {
public:
    void SetUp() override
    {
        const wchar_t kConnections[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
        qzdcom::UniqueRegKey key;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.receive(),
                nullptr) != ERROR_SUCCESS)
            return;
        if (RegQueryValueExW(key.get(), L"DefaultConnectionSettings", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
            return;
        const std::vector<uint8_t> blob = qzdcom::testing::ProxySettingsOverride::Blob(qzdcom::testing::ProxySettings());
        RegSetValueExW(key.get(), L"DefaultConnectionSettings", 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size()));
    }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new DirectConnectionSettings);

} // namespace
