/*
 * Maps each configuration key to a store, a value name, a registry type and a default through a
 * fixed table, and turns typed reads and writes into calls on that store. The constructor builds
 * one ConfigEntry per table row, bound to the machine or the user store. Every accessor then looks
 * the key up through Entry, which throws when the key is absent or the operation's type differs
 * from the row's. Reads substitute the row's default only for the store's not-found status, and
 * string reads expand environment variables afterwards when the row asks. Protected strings, URLs,
 * the install mode and the grace period are built on the plain string, number and bytes accessors.
 */
#include "common/Config.h"

#include "common/ConfigStoreMemory.h"
#include "common/ConfigStoreRegistry.h"
#include "common/Crypto.h"
#include "common/Log.h"
#include "common/ObjLeak.h"
#include "common/StringUtil.h"
#include "common/Util.h"

#include <algorithm>
#include <stdexcept>

namespace qzdcom {

namespace {

// The cap on the offline grace period in hours, thirty days; it is also that key's table default,
// so an unset value reads exactly at the cap.
constexpr uint32_t kMaxOfflineGraceHours = 720;

// Selects which of the two stores handed to the constructor a row is bound to.
enum class Where { kMachine, kUser };

// One table row: type is the only operation kind Entry accepts for the key, defaultText serves
// REG_SZ rows and defaultNumber REG_DWORD rows, and expand asks GetString to expand environment
// variables, defaults included.
struct KeyRow {
    ConfigKey key;
    Where where;
    DWORD type;
    const wchar_t* name;
    const wchar_t* defaultText;
    uint32_t defaultNumber;
    bool expand;
};

// The session token is a live credential, so it is kept protected like the
// OAuth2 tokens rather than as plain text.
const KeyRow kTable[] = {
    {CONFIG_INSTALL_DIR, Where::kMachine, REG_SZ, L"InstallDir", L"", 0, true},
    {CONFIG_ENTITLEMENT_CHECK_PERIOD, Where::kMachine, REG_DWORD, L"EntitlementCheckPeriod", L"", 300, false},
    {CONFIG_INSTALL_MODE, Where::kMachine, REG_SZ, L"InstallMode", L"COPY_TO_LOCAL", 0, false},
    {CONFIG_INSTALL_DB_DIR, Where::kUser, REG_SZ, L"InstallDbDir", L"", 0, true},
    {CONFIG_PACKAGE_CACHE_DIR, Where::kMachine, REG_SZ, L"PackageCacheDir", L"", 0, true},
    {CONFIG_OFFLINE_GRACE_PERIOD, Where::kMachine, REG_DWORD, L"OfflineGracePeriod", L"", 720, false},
    {CONFIG_LAST_ENTITLEMENT_CHECK, Where::kUser, REG_DWORD, L"LastEntitlementCheck", L"", 0, false},
    {CONFIG_CLIENT_START_TIME, Where::kUser, REG_DWORD, L"ClientStartTime", L"", 0, false},
    {CONFIG_DERORARUZ_OPTIONS, Where::kMachine, REG_SZ, L"DeroraruzOptions", L"/quiet /noarp /nodesktoprefresh /reregister",
        0, true},
    {CONFIG_DERORARUZ_UNREG_OPTIONS, Where::kMachine, REG_SZ, L"DeroraruzUnregOptions",
        L"/quiet /noarp /nodesktoprefresh /unregister", 0, true},
    {CONFIG_DERORARUZ_TIMEOUT, Where::kMachine, REG_DWORD, L"DeroraruzTimeout", L"", 10000, false},
    {CONFIG_DESKTOP_REFRESH, Where::kMachine, REG_DWORD, L"DesktopRefresh", L"", 0, false},
    {CONFIG_SHARED_CACHE, Where::kMachine, REG_DWORD, L"SharedCache", L"", 0, false},
    {CONFIG_AUTO_TRY_HTTP_DOWNLOAD, Where::kMachine, REG_DWORD, L"AutoTryHttpDownload", L"", 1, false},
    {CONFIG_AUTH_GUID_MISMATCH_ACTION, Where::kMachine, REG_DWORD, L"AuthGuidMismatchAction", L"", 1, false},
    {CONFIG_RAZOZEV_CLIENT_API_LOGGING, Where::kUser, REG_DWORD, L"RazozevClientApiLogging", L"", 0, false},
    {CONFIG_MACHINE_SERVER_URL, Where::kMachine, REG_SZ, L"ServerUrl", L"", 0, false},
    {CONFIG_SERVER_URL, Where::kUser, REG_SZ, L"ServerUrl", L"", 0, false},
    {CONFIG_SERVER_PEM, Where::kUser, REG_SZ, L"ServerPem", L"", 0, false},
    {CONFIG_DEVICE_ID, Where::kUser, REG_SZ, L"DeviceId", L"", 0, false},
    {CONFIG_OAUTH2_CLIENT_ID, Where::kUser, REG_SZ, L"OAuthClientId", L"", 0, false},
    {CONFIG_OAUTH2_CLIENT_SECRET, Where::kUser, REG_BINARY, L"OAuthClientSecret", L"", 0, false},
    {CONFIG_OAUTH2_ACCESS_TOKEN, Where::kUser, REG_SZ, L"OAuthAccessToken", L"", 0, false},
    {CONFIG_OAUTH2_SESSION_TOKEN, Where::kUser, REG_BINARY, L"OAuthSessionToken", L"", 0, false},
    {CONFIG_OAUTH2_TOKEN, Where::kUser, REG_BINARY, L"OAuthTokenX", L"", 0, false},
    {CONFIG_OAUTH2_REFRESH_TOKEN, Where::kUser, REG_BINARY, L"OAuthRefreshTokenX", L"", 0, false},
    {CONFIG_APPV_AUDIT_ENABLED, Where::kMachine, REG_DWORD, L"AppVAuditEnabled", L"", 1, false},
    {CONFIG_APPV_LAUNCH_FROM_PROGRAM_DATA, Where::kMachine, REG_DWORD, L"AppVLaunchFromProgramData", L"", 0, false},
    {CONFIG_APPV_MOUNT_PACKAGES, Where::kMachine, REG_DWORD, L"AppVMountPackages", L"", 0, false},
    {CONFIG_NETWORK_CHANGE_ACTION, Where::kMachine, REG_DWORD, L"NetworkChangeAction", L"", 1, false},
    {CONFIG_AUTO_UPDATE_ENABLED, Where::kMachine, REG_DWORD, L"AutoUpdateEnabled", L"", 1, false},
    {CONFIG_AUTO_UPDATE_URL, Where::kMachine, REG_SZ, L"AutoUpdateUrl", L"", 0, true},
};

// Marked noreturn so Entry can end in its reference return without a dummy value after the failed
// check.
[[noreturn]] void ConfigFailure()
{
    throw std::logic_error("Config failure");
}

// Lets every getter take usedDefault as optional: a null flag is simply skipped.
void SetFlag(bool* flag, bool value)
{
    if (flag)
        *flag = value;
}

} // namespace

// These names are the text stored for CONFIG_INSTALL_MODE and what ParseInstallMode reads back; a
// number cast into InstallMode outside 0 to 2 matches no case and reaches the throw.
std::wstring InstallModeName(InstallMode mode)
{
    switch (mode) {
    case INSTALL_MODE_RUN_FROM_SHARE:
        return L"RUN_FROM_SHARE";
    case INSTALL_MODE_COPY_TO_LOCAL:
        return L"COPY_TO_LOCAL";
    case INSTALL_MODE_HTTP_DOWNLOAD:
        return L"HTTP_DOWNLOAD";
    }
    throw std::logic_error("Invalid InstallMode!");
}

// Drops every underscore before lowering, so "Copy_To_Local", "COPYTOLOCAL" and even
// "copy_to__local" all become "copytolocal"; an empty text matches nothing and throws.
InstallMode ParseInstallMode(const std::wstring& text)
{
    std::wstring word;
    for (const wchar_t c : text) {
        if (c != L'_')
            word += c;
    }
    word = StringUtil::ToLower(word);
    if (word == L"runfromshare")
        return INSTALL_MODE_RUN_FROM_SHARE;
    if (word == L"copytolocal")
        return INSTALL_MODE_COPY_TO_LOCAL;
    if (word == L"httpdownload")
        return INSTALL_MODE_HTTP_DOWNLOAD;
    throw std::invalid_argument("Invalid InstallMode string!");
}

ConfigEntry::ConfigEntry(std::shared_ptr<ConfigStore> store, DWORD type, const std::wstring& name, bool expand,
    const std::wstring& defaultText, uint32_t defaultNumber)
    : store(std::move(store)), type(type), name(name), expand(expand), defaultText(defaultText),
      defaultNumber(defaultNumber)
{
    ObjLeak::Created("ConfigEntry");
}

ConfigEntry::~ConfigEntry()
{
    ObjLeak::Deleted("ConfigEntry");
}

// Builds the entries once from the 32 rows of kTable, each key appearing once; only this
// constructor writes the map, which is what lets threads share the object.
// CONFIG_MACHINE_SERVER_URL and CONFIG_SERVER_URL both use the value name "ServerUrl" but stay
// apart because one row is bound to the machine store and the other to the user store.
Config::Config(std::shared_ptr<ConfigStore> machineStore, std::shared_ptr<ConfigStore> userStore)
{
    ObjLeak::Created("Config");
    for (const KeyRow& row : kTable) {
        m_entries[row.key] = std::make_unique<ConfigEntry>(row.where == Where::kMachine ? machineStore : userStore,
            row.type, row.name, row.expand, row.defaultText, row.defaultNumber);
    }
}

Config::~Config()
{
    ObjLeak::Deleted("Config");
}

// Binds the machine rows to HKEY_LOCAL_MACHINE and the user rows to HKEY_CURRENT_USER through the
// registry stores.
std::shared_ptr<Config> Config::Create()
{
    return std::make_shared<Config>(ConfigStoreRegistry::CreateMachineStore(), ConfigStoreRegistry::CreateUserStore());
}

// Two separate memory stores, so machine and user rows with the same value name still keep
// separate values.
std::shared_ptr<Config> Config::CreateInMemory()
{
    return std::make_shared<Config>(std::make_shared<ConfigStoreMemory>(), std::make_shared<ConfigStoreMemory>());
}

// Both an unknown key and a type mismatch throw: GetDword(CONFIG_INSTALL_DIR) fails because that
// row is REG_SZ. The reference stays valid as long as this Config lives.
const ConfigEntry& Config::Entry(ConfigKey key, DWORD type) const
{
    const auto found = m_entries.find(key);
    if (found == m_entries.end() || found->second->type != type)
        ConfigFailure();
    return *found->second;
}

std::wstring Config::GetString(ConfigKey key, bool* usedDefault) const
{
    const ConfigEntry& entry = Entry(key, REG_SZ);
    std::wstring value;
    const Status status = entry.store->GetString(entry.name, &value);
    // Only the not-found status selects the default; any other failure gives an empty text and
    // leaves *usedDefault false.
    const bool missing = status.code == SC_REGISTRY_ITEM_NOT_FOUND;
    SetFlag(usedDefault, missing);
    if (missing)
        value = entry.defaultText;
    else if (!status.IsSuccess())
        return L"";
    // Expansion runs on the default too, so an expandable row's default may carry environment
    // variables; an empty text is returned as is.
    if (entry.expand && !value.empty())
        value = Util::ExpandEnvironmentVariables(value);
    return value;
}

bool Config::SetString(ConfigKey key, const std::wstring& value) const
{
    const ConfigEntry& entry = Entry(key, REG_SZ);
    return entry.store->SetString(entry.name, value).IsSuccess();
}

uint32_t Config::GetDword(ConfigKey key, bool* usedDefault) const
{
    const ConfigEntry& entry = Entry(key, REG_DWORD);
    uint32_t value = 0;
    const Status status = entry.store->GetDword(entry.name, &value);
    const bool missing = status.code == SC_REGISTRY_ITEM_NOT_FOUND;
    SetFlag(usedDefault, missing);
    // A missing OfflineGracePeriod reads as its default 720 and EntitlementCheckPeriod as 300; a
    // failed read gives 0, not the default.
    if (missing)
        return entry.defaultNumber;
    return status.IsSuccess() ? value : 0;
}

bool Config::SetDword(ConfigKey key, uint32_t value) const
{
    const ConfigEntry& entry = Entry(key, REG_DWORD);
    return entry.store->SetDword(entry.name, value).IsSuccess();
}

std::unique_ptr<BYTE[]> Config::GetBytes(ConfigKey key, uint32_t* length, bool* usedDefault) const
{
    const ConfigEntry& entry = Entry(key, REG_BINARY);
    std::unique_ptr<BYTE[]> bytes;
    uint32_t size = 0;
    const Status status = entry.store->GetBytes(entry.name, &bytes, &size);
    const bool missing = status.code == SC_REGISTRY_ITEM_NOT_FOUND;
    SetFlag(usedDefault, missing);
    // Binary rows carry no default, so a missing value yields no bytes and a zero length; a failed
    // read returns before *length is written.
    if (missing) {
        *length = 0;
        return nullptr;
    }
    if (!status.IsSuccess())
        return nullptr;
    *length = size;
    return bytes;
}

bool Config::SetBytes(ConfigKey key, const BYTE* bytes, uint32_t length) const
{
    const ConfigEntry& entry = Entry(key, REG_BINARY);
    return entry.store->SetBytes(entry.name, bytes, length).IsSuccess();
}

std::wstring Config::GetProtectedString(ConfigKey key, bool* usedDefault) const
{
    uint32_t length = 0;
    // usedDefault passes straight through: it is set when the value is missing, which also reads
    // as empty.
    const auto bytes = GetBytes(key, &length, usedDefault);
    // An emptied secret is no failure: sign-out and a forgotten server leave it so.
    if (!bytes || length == 0)
        return L"";
    // Only a non-empty block reaches Crypto::Decrypt, whose result is returned unchanged.
    return Crypto::Decrypt(bytes.get(), length);
}

bool Config::SetProtectedString(ConfigKey key, const std::wstring& value) const
{
    // Called for its check alone, so a wrong key throws even for an empty value, before anything
    // is written.
    Entry(key, REG_BINARY);
    if (value.empty())
        return SetBytes(key, nullptr, 0);
    // The protected form keeps one byte per character; a wider one would come back changed.
    if (std::any_of(value.begin(), value.end(), [](wchar_t c) { return c > 0xFF; })) {
        LogError("qzdcom::Config::SetProtectedString", L"Secret for key %d holds characters above U+00FF\n",
            static_cast<int>(key));
        return false;
    }
    uint32_t length = 0;
    // Crypto::Encrypt reports the sealed block's size through length; a null result writes nothing
    // and gives false.
    const auto sealed = Crypto::Encrypt(value, &length);
    if (!sealed)
        return false;
    return SetBytes(key, sealed.get(), length);
}

std::shared_ptr<URL> Config::GetURL(ConfigKey key) const
{
    // Reads through GetString, so the row's default and expansion apply; an empty text gives none
    // without calling URL::NewInstance.
    const std::wstring text = GetString(key);
    if (text.empty())
        return nullptr;
    return URL::NewInstance(text);
}

bool Config::SetURL(ConfigKey key, const std::shared_ptr<URL>& url) const
{
    // A missing URL is refused before the store is touched.
    if (!url)
        return false;
    return SetString(key, url->ToString());
}

InstallMode Config::GetInstallMode() const
{
    // An empty text or a failed read also ends in the catch below and reads as COPY_TO_LOCAL.
    const std::wstring text = GetString(CONFIG_INSTALL_MODE);
    // Older installers stored the mode as its number.
    if (text == L"1") {
        // The rewrite's result is ignored: the mode is returned even when the write fails, and the
        // next read converts again.
        SetString(CONFIG_INSTALL_MODE, InstallModeName(INSTALL_MODE_COPY_TO_LOCAL));
        return INSTALL_MODE_COPY_TO_LOCAL;
    }
    if (text == L"0") {
        SetString(CONFIG_INSTALL_MODE, InstallModeName(INSTALL_MODE_RUN_FROM_SHARE));
        return INSTALL_MODE_RUN_FROM_SHARE;
    }
    // Only invalid_argument is caught, so an unknown text falls back to COPY_TO_LOCAL without
    // being rewritten.
    try {
        return ParseInstallMode(text);
    } catch (const std::invalid_argument&) {
        return INSTALL_MODE_COPY_TO_LOCAL;
    }
}

Status Config::SetInstallMode(InstallMode mode) const
{
    // Goes to the store directly instead of through SetString to hand back the store's full Status
    // rather than a bool.
    const ConfigEntry& entry = Entry(CONFIG_INSTALL_MODE, REG_SZ);
    return entry.store->SetString(entry.name, InstallModeName(mode));
}

uint32_t Config::GetOfflineGracePeriod() const
{
    // Clamps on read too, so a larger value written to the store by other means, say 1000, reads
    // as 720.
    return std::min(GetDword(CONFIG_OFFLINE_GRACE_PERIOD), kMaxOfflineGraceHours);
}

bool Config::SetOfflineGracePeriod(uint32_t hours) const
{
    // Stores the clamped value: asking for 1000 hours writes 720.
    return SetDword(CONFIG_OFFLINE_GRACE_PERIOD, std::min(hours, kMaxOfflineGraceHours));
}

uint32_t Config::GetDesktopRefresh() const
{
    // A plain number read with the row's default 0; no clamping is applied here.
    return GetDword(CONFIG_DESKTOP_REFRESH);
}

} // namespace qzdcom
