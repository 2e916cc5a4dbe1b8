#pragma once

#include "common/ConfigStore.h"
#include "common/Status.h"
#include "common/URL.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace qzdcom {

// The configuration keys by number. The numbers, value names, stores and
// types are shared by every program that reads the product's settings.
enum ConfigKey : int32_t {
    CONFIG_INSTALL_DIR = 0,
    CONFIG_ENTITLEMENT_CHECK_PERIOD = 1,
    CONFIG_INSTALL_MODE = 2,
    CONFIG_INSTALL_DB_DIR = 3,
    CONFIG_PACKAGE_CACHE_DIR = 4,
    CONFIG_OFFLINE_GRACE_PERIOD = 5,
    CONFIG_LAST_ENTITLEMENT_CHECK = 6,
    CONFIG_CLIENT_START_TIME = 7,
    CONFIG_DERORARUZ_OPTIONS = 8,
    CONFIG_DERORARUZ_UNREG_OPTIONS = 9,
    CONFIG_DERORARUZ_TIMEOUT = 10,
    CONFIG_DESKTOP_REFRESH = 11,
    CONFIG_SHARED_CACHE = 12,
    CONFIG_AUTO_TRY_HTTP_DOWNLOAD = 13,
    CONFIG_AUTH_GUID_MISMATCH_ACTION = 14,
    CONFIG_RAZOZEV_CLIENT_API_LOGGING = 15,
    CONFIG_MACHINE_SERVER_URL = 16,
    CONFIG_SERVER_URL = 17,
    CONFIG_SERVER_PEM = 18,
    CONFIG_DEVICE_ID = 19,
    CONFIG_OAUTH2_CLIENT_ID = 20,
    CONFIG_OAUTH2_CLIENT_SECRET = 21,
    CONFIG_OAUTH2_ACCESS_TOKEN = 22,
    CONFIG_OAUTH2_SESSION_TOKEN = 23,
    CONFIG_OAUTH2_TOKEN = 24,
    CONFIG_OAUTH2_REFRESH_TOKEN = 25,
    CONFIG_APPV_AUDIT_ENABLED = 26,
    CONFIG_APPV_LAUNCH_FROM_PROGRAM_DATA = 27,
    CONFIG_APPV_MOUNT_PACKAGES = 28,
    CONFIG_NETWORK_CHANGE_ACTION = 29,
    CONFIG_AUTO_UPDATE_ENABLED = 30,
    CONFIG_AUTO_UPDATE_URL = 31,
};

enum InstallMode : int32_t {
    INSTALL_MODE_RUN_FROM_SHARE = 0,
    INSTALL_MODE_COPY_TO_LOCAL = 1,
    INSTALL_MODE_HTTP_DOWNLOAD = 2,
};

// The stored name of a mode; throws std::logic_error("Invalid InstallMode!")
// for a number that names none.
std::wstring InstallModeName(InstallMode mode);
// Ignores underscores and the case of ASCII letters; throws
// std::invalid_argument("Invalid InstallMode string!") for any other text.
InstallMode ParseInstallMode(const std::wstring& text);

// One key of the table.
struct ConfigEntry {
    ConfigEntry(std::shared_ptr<ConfigStore> store, DWORD type, const std::wstring& name, bool expand,
        const std::wstring& defaultText, uint32_t defaultNumber);
    ConfigEntry(const ConfigEntry&) = delete;
    ConfigEntry& operator=(const ConfigEntry&) = delete;
    ~ConfigEntry();

    std::shared_ptr<ConfigStore> store;
    DWORD type;
    std::wstring name;
    bool expand;
    std::wstring defaultText;
    uint32_t defaultNumber;
};

// All settings of the product, each a key of a fixed table bound to the
// machine or the user store. Values are not cached: every read goes to the
// store. Shared by all threads of a process without a lock (the table never
// changes and the registry stores hold no state). A key outside the table,
// or an operation of another type than the key's, is a programming error
// and throws std::logic_error("Config failure").
class Config {
public:
    Config(std::shared_ptr<ConfigStore> machineStore, std::shared_ptr<ConfigStore> userStore);
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;
    virtual ~Config();

    // Over the product key in HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER.
    static std::shared_ptr<Config> Create();
    // Over two memory stores, where nothing is ever missing: defaults never apply.
    static std::shared_ptr<Config> CreateInMemory();

    // A value missing from its store gives the key's default and sets
    // *usedDefault; any other failure an empty text (0, no bytes) and no report.
    std::wstring GetString(ConfigKey key, bool* usedDefault = nullptr) const;
    bool SetString(ConfigKey key, const std::wstring& value) const;
    uint32_t GetDword(ConfigKey key, bool* usedDefault = nullptr) const;
    bool SetDword(ConfigKey key, uint32_t value) const;
    // The caller owns the bytes. A missing value gives none and *length 0; a
    // failed read gives none and leaves *length untouched.
    std::unique_ptr<BYTE[]> GetBytes(ConfigKey key, uint32_t* length, bool* usedDefault = nullptr) const;
    bool SetBytes(ConfigKey key, const BYTE* bytes, uint32_t length) const;

    // A secret of a bytes key (the OAuth2 client secret, the tokens, the
    // session token), kept protected for the signed-in Windows user. The
    // secrets are ASCII: a text with a character above U+00FF is refused
    // (false, nothing stored). An empty text stores an empty value; a value
    // that cannot be unprotected reads as empty.
    std::wstring GetProtectedString(ConfigKey key, bool* usedDefault = nullptr) const;
    bool SetProtectedString(ConfigKey key, const std::wstring& value) const;

    // None when the text is empty or not a URL. SetURL of none stores nothing
    // and gives false.
    std::shared_ptr<URL> GetURL(ConfigKey key) const;
    bool SetURL(ConfigKey key, const std::shared_ptr<URL>& url) const;

    // A stored "0" or "1" is rewritten as its name; an unknown text reads as
    // COPY_TO_LOCAL and is left alone.
    InstallMode GetInstallMode() const;
    Status SetInstallMode(InstallMode mode) const;
    // Hours, at most 720.
    uint32_t GetOfflineGracePeriod() const;
    bool SetOfflineGracePeriod(uint32_t hours) const;
    uint32_t GetDesktopRefresh() const;

private:
    const ConfigEntry& Entry(ConfigKey key, DWORD type) const;

    std::map<int32_t, std::unique_ptr<ConfigEntry>> m_entries;
};

} // namespace qzdcom
