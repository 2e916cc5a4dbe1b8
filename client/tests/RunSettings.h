#pragma once

#include "common/Config.h"
#include "common/ConfigStoreRegistry.h"
#include "common/Registry.h"
#include "common/StringUtil.h"
#include "common/testing/TrustedTestCa.h"
#include "session/RazozevClient.h"
#include "session/tests/SavedSignIn.h"

#include <memory>
#include <string>
#include <vector>

namespace clienttest {

// The product settings of a whole run of the tray program: the package
// module, packages copied from a share into dataFolder\cache with the
// database in dataFolder\db, the stand-in registration tool of the build
// (bin\modvaride-tool), no self-update, and the given server. logLevel is
// the user's "LogLevel" (5 is TRACE); apiTrace adds the REST library's trace.
inline void WriteRunSettings(const std::shared_ptr<qzdcom::Config>& config, const std::wstring& bin,
    const std::wstring& dataFolder, const std::wstring& serverUrl, uint32_t logLevel, bool apiTrace)
{
    qzdcom::Registry modules(HKEY_LOCAL_MACHINE, std::wstring(qzdcom::kProductKeyPath) + L"\\Modules");
    modules.SetString(L"varide", L"zov-desktop-modvaride.dll");
    qzdcom::Registry user(HKEY_CURRENT_USER, qzdcom::kProductKeyPath);
    user.SetDword(L"LogLevel", logLevel);
    config->SetDword(qzdcom::CONFIG_RAZOZEV_CLIENT_API_LOGGING, apiTrace ? 1 : 0);
    config->SetString(qzdcom::CONFIG_SERVER_URL, serverUrl);
    config->SetInstallMode(qzdcom::INSTALL_MODE_COPY_TO_LOCAL);
    config->SetString(qzdcom::CONFIG_INSTALL_DIR, bin + L"\\modvaride-tool");
    config->SetString(qzdcom::CONFIG_INSTALL_DB_DIR, dataFolder + L"\\db");
    config->SetString(qzdcom::CONFIG_PACKAGE_CACHE_DIR, dataFolder + L"\\cache");
    config->SetDword(qzdcom::CONFIG_AUTO_UPDATE_ENABLED, 0);
    config->SetDword(qzdcom::CONFIG_DESKTOP_REFRESH, 0);
    config->SetDword(qzdcom::CONFIG_ENTITLEMENT_CHECK_PERIOD, 300);
}

using session::testing::SaveSignIn;

// Adds the PEM file's certificate to the user's and the machine's ROOT
// stores for good; false when the file cannot be read or a store refuses it.
inline bool TrustRootCa(const std::wstring& pemPath)
{
    std::vector<BYTE> der;
    return qzdcom::testing::TrustedTestCa::AddRoot(pemPath, CERT_SYSTEM_STORE_CURRENT_USER, &der)
        && qzdcom::testing::TrustedTestCa::AddRoot(pemPath, CERT_SYSTEM_STORE_LOCAL_MACHINE, &der);
}

} // namespace clienttest
