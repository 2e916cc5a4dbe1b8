/*
 * Tests Config, which maps each ConfigKey to a value name, a machine or user store, a value type
 * and a default. The fixture builds it over two ConfigStoreRegistry instances on scratch keys. A
 * read falls back to the key's default only when the value is missing. The typed helpers for
 * install mode, URLs, the offline grace period and protected secrets are built on GetString,
 * GetDword and GetBytes. Using a key with the accessor of another type, or passing a key outside
 * the table, throws std::logic_error. One test instead uses Config::Create on the real product
 * key.
 */
#include "common/Config.h"

#include "common/ConfigStoreRegistry.h"
#include "common/testing/LogCapture.h"
#include "common/testing/TempRegKey.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using qzdcom::Config;
using qzdcom::ConfigKey;
using qzdcom::ConfigStoreRegistry;
using qzdcom::InstallMode;
using qzdcom::testing::TempRegKey;

// A configuration over two scratch registry keys standing in for HKLM and HKCU.
class ConfigTest : public testing::Test {
protected:
    // m_machine and m_user are declared before m_config, so they already exist when it is built.
    // The first store passed to Config takes the machine keys and the second takes the user keys.
    ConfigTest()
        : m_config(std::make_shared<Config>(std::make_shared<ConfigStoreRegistry>(m_machine.registry()),
            std::make_shared<ConfigStoreRegistry>(m_user.registry())))
    {
    }

    TempRegKey m_machine;
    TempRegKey m_user;
    std::shared_ptr<Config> m_config;
};

// The table is the contract between every program that reads the settings:
// each key must land under its own name in its own store.
TEST_F(ConfigTest, EachKeyUsesItsNameStoreTypeAndDefault)
{
    enum class Kind { kText, kNumber, kBytes };
    struct Case {
        ConfigKey key;
        bool machine;
        Kind kind;
        const wchar_t* name;
        const wchar_t* defaultText;
        uint32_t defaultNumber;
    };
    // Each row gives whether the key lives in the machine store, its type, its value name, and the
    // default read before anything is written. A nullptr text or a 0 number marks the field that
    // does not apply to the row's type.
    const Case kCases[] = {
        {qzdcom::CONFIG_INSTALL_DIR, true, Kind::kText, L"InstallDir", L"", 0},
        {qzdcom::CONFIG_ENTITLEMENT_CHECK_PERIOD, true, Kind::kNumber, L"EntitlementCheckPeriod", nullptr, 300},
        {qzdcom::CONFIG_INSTALL_MODE, true, Kind::kText, L"InstallMode", L"COPY_TO_LOCAL", 0},
        {qzdcom::CONFIG_INSTALL_DB_DIR, false, Kind::kText, L"InstallDbDir", L"", 0},
        {qzdcom::CONFIG_PACKAGE_CACHE_DIR, true, Kind::kText, L"PackageCacheDir", L"", 0},
        {qzdcom::CONFIG_OFFLINE_GRACE_PERIOD, true, Kind::kNumber, L"OfflineGracePeriod", nullptr, 720},
        {qzdcom::CONFIG_LAST_ENTITLEMENT_CHECK, false, Kind::kNumber, L"LastEntitlementCheck", nullptr, 0},
        {qzdcom::CONFIG_CLIENT_START_TIME, false, Kind::kNumber, L"ClientStartTime", nullptr, 0},
        {qzdcom::CONFIG_DERORARUZ_OPTIONS, true, Kind::kText, L"DeroraruzOptions",
            L"/quiet /noarp /nodesktoprefresh /reregister", 0},
        {qzdcom::CONFIG_DERORARUZ_UNREG_OPTIONS, true, Kind::kText, L"DeroraruzUnregOptions",
            L"/quiet /noarp /nodesktoprefresh /unregister", 0},
        {qzdcom::CONFIG_DERORARUZ_TIMEOUT, true, Kind::kNumber, L"DeroraruzTimeout", nullptr, 10000},
        {qzdcom::CONFIG_DESKTOP_REFRESH, true, Kind::kNumber, L"DesktopRefresh", nullptr, 0},
        {qzdcom::CONFIG_SHARED_CACHE, true, Kind::kNumber, L"SharedCache", nullptr, 0},
        {qzdcom::CONFIG_AUTO_TRY_HTTP_DOWNLOAD, true, Kind::kNumber, L"AutoTryHttpDownload", nullptr, 1},
        {qzdcom::CONFIG_AUTH_GUID_MISMATCH_ACTION, true, Kind::kNumber, L"AuthGuidMismatchAction", nullptr, 1},
        {qzdcom::CONFIG_RAZOZEV_CLIENT_API_LOGGING, false, Kind::kNumber, L"RazozevClientApiLogging", nullptr, 0},
        {qzdcom::CONFIG_MACHINE_SERVER_URL, true, Kind::kText, L"ServerUrl", L"", 0},
        {qzdcom::CONFIG_SERVER_URL, false, Kind::kText, L"ServerUrl", L"", 0},
        {qzdcom::CONFIG_SERVER_PEM, false, Kind::kText, L"ServerPem", L"", 0},
        {qzdcom::CONFIG_DEVICE_ID, false, Kind::kText, L"DeviceId", L"", 0},
        {qzdcom::CONFIG_OAUTH2_CLIENT_ID, false, Kind::kText, L"OAuthClientId", L"", 0},
        {qzdcom::CONFIG_OAUTH2_CLIENT_SECRET, false, Kind::kBytes, L"OAuthClientSecret", nullptr, 0},
        {qzdcom::CONFIG_OAUTH2_ACCESS_TOKEN, false, Kind::kText, L"OAuthAccessToken", L"", 0},
        {qzdcom::CONFIG_OAUTH2_SESSION_TOKEN, false, Kind::kBytes, L"OAuthSessionToken", nullptr, 0},
        {qzdcom::CONFIG_OAUTH2_TOKEN, false, Kind::kBytes, L"OAuthTokenX", nullptr, 0},
        {qzdcom::CONFIG_OAUTH2_REFRESH_TOKEN, false, Kind::kBytes, L"OAuthRefreshTokenX", nullptr, 0},
        {qzdcom::CONFIG_APPV_AUDIT_ENABLED, true, Kind::kNumber, L"AppVAuditEnabled", nullptr, 1},
        {qzdcom::CONFIG_APPV_LAUNCH_FROM_PROGRAM_DATA, true, Kind::kNumber, L"AppVLaunchFromProgramData", nullptr, 0},
        {qzdcom::CONFIG_APPV_MOUNT_PACKAGES, true, Kind::kNumber, L"AppVMountPackages", nullptr, 0},
        {qzdcom::CONFIG_NETWORK_CHANGE_ACTION, true, Kind::kNumber, L"NetworkChangeAction", nullptr, 1},
        {qzdcom::CONFIG_AUTO_UPDATE_ENABLED, true, Kind::kNumber, L"AutoUpdateEnabled", nullptr, 1},
        {qzdcom::CONFIG_AUTO_UPDATE_URL, true, Kind::kText, L"AutoUpdateUrl", L"", 0},
    };
    // Keeps the row count at 32, which is also the value used as an out-of-range key in
    // MisuseIsAProgrammingError.
    ASSERT_EQ(32u, sizeof(kCases) / sizeof(kCases[0]));
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.key);
        // own is the scratch key the row assigns the value to. other must still lack the name
        // after the write.
        const TempRegKey& own = c.machine ? m_machine : m_user;
        const TempRegKey& other = c.machine ? m_user : m_machine;
        bool usedDefault = false;
        if (c.kind == Kind::kText) {
            // Nothing has been written yet, so each read must return the row's default and set
            // usedDefault.
            EXPECT_EQ(c.defaultText, m_config->GetString(c.key, &usedDefault));
            EXPECT_TRUE(usedDefault);
            ASSERT_TRUE(m_config->SetString(c.key, L"v"));
            std::wstring stored;
            EXPECT_TRUE(own.registry()->GetString(c.name, &stored).IsSuccess());
            EXPECT_EQ(L"v", stored);
        } else if (c.kind == Kind::kNumber) {
            EXPECT_EQ(c.defaultNumber, m_config->GetDword(c.key, &usedDefault));
            EXPECT_TRUE(usedDefault);
            ASSERT_TRUE(m_config->SetDword(c.key, 77));
            uint32_t stored = 0;
            EXPECT_TRUE(own.registry()->GetDword(c.name, &stored).IsSuccess());
            EXPECT_EQ(77u, stored);
        } else {
            // length starts at 5 so the read must reset it. An unset byte key gives a null buffer
            // and length 0.
            uint32_t length = 5;
            EXPECT_EQ(nullptr, m_config->GetBytes(c.key, &length, &usedDefault));
            EXPECT_EQ(0u, length);
            EXPECT_TRUE(usedDefault);
            const BYTE bytes[] = {9};
            ASSERT_TRUE(m_config->SetBytes(c.key, bytes, 1));
            // For byte keys only the presence of the value is checked here.
            // SecretsAreStoredProtected covers the content.
            EXPECT_TRUE(own.HasValue(c.name));
        }
        // The two "ServerUrl" keys share a name; the other store must not have been touched.
        if (c.key != qzdcom::CONFIG_MACHINE_SERVER_URL && c.key != qzdcom::CONFIG_SERVER_URL) {
            EXPECT_FALSE(other.HasValue(c.name));
        }
    }
}

TEST_F(ConfigTest, MisuseIsAProgrammingError)
{
    // Each call must throw std::logic_error whose text is "Config failure". Returning normally is
    // reported as a failure.
    const auto expectFailure = [](const std::function<void()>& call) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ("Config failure", e.what());
        }
    };
    uint32_t length = 0;
    // 32 is one past the last key and -1 is below the first. The other calls pair a valid key with
    // an accessor of another type, or call SetProtectedString on a text key.
    expectFailure([&] { m_config->GetDword(static_cast<ConfigKey>(32)); });
    expectFailure([&] { m_config->GetString(static_cast<ConfigKey>(-1)); });
    expectFailure([&] { m_config->GetDword(qzdcom::CONFIG_INSTALL_DIR); });
    expectFailure([&] { m_config->GetString(qzdcom::CONFIG_ENTITLEMENT_CHECK_PERIOD); });
    expectFailure([&] { m_config->GetBytes(qzdcom::CONFIG_SERVER_URL, &length); });
    expectFailure([&] { m_config->SetString(qzdcom::CONFIG_OAUTH2_SESSION_TOKEN, L"plain"); });
    expectFailure([&] { m_config->SetProtectedString(qzdcom::CONFIG_SERVER_URL, L"x"); });
    // The refused SetString left no value behind in the user store.
    EXPECT_FALSE(m_user.HasValue(L"OAuthSessionToken"));
}

TEST_F(ConfigTest, ExpandsVariablesOnlyWhereTheKeySaysSo)
{
    // Both keys get the same text with an environment reference. CONFIG_INSTALL_DIR expands it on
    // read, giving D:\root followed by \bin, while CONFIG_SERVER_URL returns the text as stored.
    // The variable is removed at the end.
    ASSERT_TRUE(SetEnvironmentVariableW(L"DOVUZOR_TEST_ROOT", L"D:\\root"));
    m_config->SetString(qzdcom::CONFIG_INSTALL_DIR, L"%DOVUZOR_TEST_ROOT%\\bin");
    m_config->SetString(qzdcom::CONFIG_SERVER_URL, L"%DOVUZOR_TEST_ROOT%\\bin");
    EXPECT_EQ(L"D:\\root\\bin", m_config->GetString(qzdcom::CONFIG_INSTALL_DIR));
    EXPECT_EQ(L"%DOVUZOR_TEST_ROOT%\\bin", m_config->GetString(qzdcom::CONFIG_SERVER_URL));
    SetEnvironmentVariableW(L"DOVUZOR_TEST_ROOT", nullptr);
}

// Only a missing value gets the default; a broken one reads as nothing.
TEST_F(ConfigTest, ValueOfTheWrongTypeReadsAsNothingNotAsTheDefault)
{
    // Length 8 bytes is the three wide characters of "600" plus the terminator.
    ASSERT_TRUE(m_machine.SetRaw(L"EntitlementCheckPeriod", REG_SZ, L"600", 8));
    // A REG_DWORD of 1 placed under a name that Config reads as text.
    ASSERT_TRUE(m_machine.SetRaw(L"DeroraruzOptions", REG_DWORD, "\1\0\0\0", 4));
    bool usedDefault = true;
    // The mismatched values read as 0 and the empty text, not the defaults 300 and the option
    // string. usedDefault is cleared from its preset true.
    EXPECT_EQ(0u, m_config->GetDword(qzdcom::CONFIG_ENTITLEMENT_CHECK_PERIOD, &usedDefault));
    EXPECT_FALSE(usedDefault);
    EXPECT_EQ(L"", m_config->GetString(qzdcom::CONFIG_DERORARUZ_OPTIONS, &usedDefault));
    EXPECT_FALSE(usedDefault);
}

TEST_F(ConfigTest, OfflineGracePeriodIsCappedAt720Hours)
{
    // 1000 is above the cap and reads back as 720, while 24 passes through. SetOfflineGracePeriod
    // caps before storing, so the plain GetDword also shows 720.
    m_config->SetDword(qzdcom::CONFIG_OFFLINE_GRACE_PERIOD, 1000);
    EXPECT_EQ(720u, m_config->GetOfflineGracePeriod());
    m_config->SetDword(qzdcom::CONFIG_OFFLINE_GRACE_PERIOD, 24);
    EXPECT_EQ(24u, m_config->GetOfflineGracePeriod());
    EXPECT_TRUE(m_config->SetOfflineGracePeriod(1000));
    EXPECT_EQ(720u, m_config->GetDword(qzdcom::CONFIG_OFFLINE_GRACE_PERIOD));
}

TEST_F(ConfigTest, InstallModeReadsNamesAndRewritesDigits)
{
    struct Case {
        const wchar_t* stored;
        InstallMode mode;
        const wchar_t* storedAfter;
    };
    // The digits 1 and 0 are taken as modes, and the read rewrites them to the mode's name. A name
    // in another spelling is accepted and left as stored. The digit 2 and unknown text give
    // COPY_TO_LOCAL and are not rewritten.
    const Case kCases[] = {
        {L"1", qzdcom::INSTALL_MODE_COPY_TO_LOCAL, L"COPY_TO_LOCAL"},
        {L"0", qzdcom::INSTALL_MODE_RUN_FROM_SHARE, L"RUN_FROM_SHARE"},
        {L"http_download", qzdcom::INSTALL_MODE_HTTP_DOWNLOAD, L"http_download"},
        {L"RunFromShare", qzdcom::INSTALL_MODE_RUN_FROM_SHARE, L"RunFromShare"},
        {L"2", qzdcom::INSTALL_MODE_COPY_TO_LOCAL, L"2"},
        {L"nonsense", qzdcom::INSTALL_MODE_COPY_TO_LOCAL, L"nonsense"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.stored);
        m_config->SetString(qzdcom::CONFIG_INSTALL_MODE, c.stored);
        EXPECT_EQ(c.mode, m_config->GetInstallMode());
        EXPECT_EQ(c.storedAfter, m_config->GetString(qzdcom::CONFIG_INSTALL_MODE));
    }
    // With the value deleted, the default COPY_TO_LOCAL applies. SetInstallMode writes the
    // upper-case name.
    m_machine.registry()->DeleteValue(L"InstallMode");
    EXPECT_EQ(qzdcom::INSTALL_MODE_COPY_TO_LOCAL, m_config->GetInstallMode());
    EXPECT_TRUE(m_config->SetInstallMode(qzdcom::INSTALL_MODE_HTTP_DOWNLOAD).IsSuccess());
    EXPECT_EQ(L"HTTP_DOWNLOAD", m_config->GetString(qzdcom::CONFIG_INSTALL_MODE));
}

TEST(InstallMode, NamesAndParsing)
{
    struct Case {
        const wchar_t* text;
        int mode;
    };
    // Case and underscores are ignored, so copytolocal and HTTP__DOWNLOAD_ are accepted. A space,
    // the empty text and a digit throw std::invalid_argument, so the digit handling seen above
    // lives in GetInstallMode. The expected ints are 0 for run from share, 1 for copy to local and
    // 2 for HTTP download.
    const Case kCases[] = {
        {L"COPY_TO_LOCAL", 1}, {L"copytolocal", 1}, {L"CopyToLocal", 1}, {L"copy_to_local", 1},
        {L"RUN_FROM_SHARE", 0}, {L"HTTP__DOWNLOAD_", 2}, {L"copy to local", -1}, {L"", -1}, {L"1", -1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.text);
        if (c.mode < 0) {
            try {
                qzdcom::ParseInstallMode(c.text);
                ADD_FAILURE() << "no exception";
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ("Invalid InstallMode string!", e.what());
            }
        } else {
            EXPECT_EQ(c.mode, qzdcom::ParseInstallMode(c.text));
        }
    }
    EXPECT_EQ(L"RUN_FROM_SHARE", qzdcom::InstallModeName(qzdcom::INSTALL_MODE_RUN_FROM_SHARE));
    EXPECT_EQ(L"COPY_TO_LOCAL", qzdcom::InstallModeName(qzdcom::INSTALL_MODE_COPY_TO_LOCAL));
    EXPECT_EQ(L"HTTP_DOWNLOAD", qzdcom::InstallModeName(qzdcom::INSTALL_MODE_HTTP_DOWNLOAD));
    try {
        // 3 is past the last mode.
        qzdcom::InstallModeName(static_cast<InstallMode>(3));
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ("Invalid InstallMode!", e.what());
    }
}

TEST(ConfigInMemory, NothingIsEverMissingSoNoDefaultApplies)
{
    // Memory stores report every unknown name as present and empty. usedDefault therefore stays
    // false, and reads give 0 or the empty text instead of the table defaults. The empty install
    // mode still yields COPY_TO_LOCAL.
    const auto config = Config::CreateInMemory();
    bool usedDefault = true;
    EXPECT_EQ(0u, config->GetDword(qzdcom::CONFIG_ENTITLEMENT_CHECK_PERIOD, &usedDefault));
    EXPECT_FALSE(usedDefault);
    EXPECT_EQ(L"", config->GetString(qzdcom::CONFIG_DERORARUZ_OPTIONS, &usedDefault));
    EXPECT_FALSE(usedDefault);
    EXPECT_EQ(qzdcom::INSTALL_MODE_COPY_TO_LOCAL, config->GetInstallMode());
    // Machine and user keys of one name stay apart.
    config->SetString(qzdcom::CONFIG_SERVER_URL, L"https://user.example");
    EXPECT_EQ(L"", config->GetString(qzdcom::CONFIG_MACHINE_SERVER_URL));
    EXPECT_EQ(L"https://user.example", config->GetString(qzdcom::CONFIG_SERVER_URL));
}

TEST_F(ConfigTest, UrlsAreStoredAsTextAndParsedOnRead)
{
    // GetURL returns null both for an unset key and for text that does not parse.
    EXPECT_EQ(nullptr, m_config->GetURL(qzdcom::CONFIG_SERVER_URL));
    m_config->SetString(qzdcom::CONFIG_SERVER_URL, L"not a url");
    EXPECT_EQ(nullptr, m_config->GetURL(qzdcom::CONFIG_SERVER_URL));
    const auto url = qzdcom::URL::NewInstance(L"HTTPS://Server.example:443/SAAS");
    ASSERT_TRUE(m_config->SetURL(qzdcom::CONFIG_SERVER_URL, url));
    // The stored text is the normalised URL: the scheme is lower-cased and the default port 443 is
    // dropped, while the host and path keep their case.
    EXPECT_EQ(L"https://Server.example/SAAS", m_config->GetString(qzdcom::CONFIG_SERVER_URL));
    const auto read = m_config->GetURL(qzdcom::CONFIG_SERVER_URL);
    ASSERT_NE(nullptr, read);
    EXPECT_EQ(L"Server.example", read->GetHost());
    // A null URL is refused and the stored text stays.
    EXPECT_FALSE(m_config->SetURL(qzdcom::CONFIG_SERVER_URL, nullptr));
    EXPECT_EQ(L"https://Server.example/SAAS", m_config->GetString(qzdcom::CONFIG_SERVER_URL));
}

TEST_F(ConfigTest, SecretsAreStoredProtected)
{
    const std::wstring token = L"SessionToken-4f2a9c";
    const ConfigKey keys[] = {qzdcom::CONFIG_OAUTH2_CLIENT_SECRET, qzdcom::CONFIG_OAUTH2_SESSION_TOKEN,
        qzdcom::CONFIG_OAUTH2_TOKEN, qzdcom::CONFIG_OAUTH2_REFRESH_TOKEN};
    // For each secret key, the stored bytes must not contain the plain text, and
    // GetProtectedString must return the original.
    for (const ConfigKey key : keys) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(m_config->SetProtectedString(key, token));
        uint32_t length = 0;
        const auto stored = m_config->GetBytes(key, &length);
        ASSERT_NE(nullptr, stored);
        const std::string raw(reinterpret_cast<const char*>(stored.get()), length);
        EXPECT_EQ(std::string::npos, raw.find("SessionToken"));
        EXPECT_EQ(token, m_config->GetProtectedString(key));
    }
    // U+00E9 is below U+0100 and comes back unchanged.
    EXPECT_TRUE(m_config->SetProtectedString(qzdcom::CONFIG_OAUTH2_TOKEN, L"caf\u00e9"));
    EXPECT_EQ(L"caf\u00e9", m_config->GetProtectedString(qzdcom::CONFIG_OAUTH2_TOKEN));
    // Would come back as another text, so it is not stored at all.
    EXPECT_FALSE(m_config->SetProtectedString(qzdcom::CONFIG_OAUTH2_TOKEN, L"\u0100"));
    EXPECT_EQ(L"caf\u00e9", m_config->GetProtectedString(qzdcom::CONFIG_OAUTH2_TOKEN));
}

TEST_F(ConfigTest, EmptiedOrDamagedSecretReadsAsEmpty)
{
    qzdcom::testing::LogCapture log;
    bool usedDefault = true;
    // An unset secret reads as the empty text and counts as the default.
    EXPECT_EQ(L"", m_config->GetProtectedString(qzdcom::CONFIG_OAUTH2_SESSION_TOKEN, &usedDefault));
    EXPECT_TRUE(usedDefault);

    ASSERT_TRUE(m_config->SetProtectedString(qzdcom::CONFIG_OAUTH2_SESSION_TOKEN, L"t"));
    // Storing the empty text leaves a zero-length value instead of removing it. GetBytes reports
    // length 0, the read is not a default, and nothing is logged about emptiness.
    ASSERT_TRUE(m_config->SetProtectedString(qzdcom::CONFIG_OAUTH2_SESSION_TOKEN, L""));
    uint32_t length = 5;
    m_config->GetBytes(qzdcom::CONFIG_OAUTH2_SESSION_TOKEN, &length);
    EXPECT_EQ(0u, length);
    EXPECT_EQ(L"", m_config->GetProtectedString(qzdcom::CONFIG_OAUTH2_SESSION_TOKEN, &usedDefault));
    EXPECT_FALSE(usedDefault);
    EXPECT_FALSE(log.Contains(L"empty")) << log.text();

    const BYTE garbage[] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Eight bytes that are not a protected block make decryption fail. The read gives the empty
    // text and logs the failure.
    m_config->SetBytes(qzdcom::CONFIG_OAUTH2_SESSION_TOKEN, garbage, sizeof(garbage));
    EXPECT_EQ(L"", m_config->GetProtectedString(qzdcom::CONFIG_OAUTH2_SESSION_TOKEN));
    EXPECT_TRUE(log.Contains(L"CryptUnprotectData failed")) << log.text();
}

// The one test on the real product key: it checks which root each store uses.
TEST(ConfigCreate, UserAndMachineKeysLiveUnderTheirRoots)
{
    // Unlike the fixture, this writes the product key under HKEY_LOCAL_MACHINE and
    // HKEY_CURRENT_USER, so it needs write access to both. The two ServerUrl values are deleted at
    // the end.
    qzdcom::Registry machine(HKEY_LOCAL_MACHINE, qzdcom::kProductKeyPath);
    qzdcom::Registry user(HKEY_CURRENT_USER, qzdcom::kProductKeyPath);
    const auto config = Config::Create();
    ASSERT_TRUE(config->SetString(qzdcom::CONFIG_SERVER_URL, L"https://user.example"));
    ASSERT_TRUE(config->SetString(qzdcom::CONFIG_MACHINE_SERVER_URL, L"https://machine.example"));
    std::wstring text;
    EXPECT_TRUE(user.GetString(L"ServerUrl", &text).IsSuccess());
    EXPECT_EQ(L"https://user.example", text);
    EXPECT_TRUE(machine.GetString(L"ServerUrl", &text).IsSuccess());
    EXPECT_EQ(L"https://machine.example", text);
    user.DeleteValue(L"ServerUrl");
    machine.DeleteValue(L"ServerUrl");
}

} // namespace
