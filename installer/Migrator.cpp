/*
 * Carries the predecessor's settings into the new configuration: the constructor opens the three
 * old registry keys and reads the COPY, MOVE or NONE choice from CustomActionData, and Run records
 * the old database and cache locations, copies each row of kSettingRows, works out the new cache
 * folder and hands all three to the package-cache migration. A row is copied only when the new
 * value is absent; under MOVE the old value is deleted whether it was copied or discarded, while
 * one that cannot be read, or whose copy cannot be written, is kept.
 */
#include "installer/Migrator.h"

#include "common/Log.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "common/Util.h"
#include "common/base/ProductIdentity.h"

#include <algorithm>

namespace qzdca {

namespace {

using qzdcom::Config;
using qzdcom::ConfigKey;
using qzdcom::Path;
using qzdcom::Registry;

// Which old key a row reads: the old configuration key or the product key under HKEY_CURRENT_USER,
// or the product key under HKEY_LOCAL_MACHINE.
enum class OldKey {
    kConfig,
    kUser,
    kMachine,
};

enum class Kind {
    kString,
    kNumber,
};

struct SettingRow {
    OldKey oldKey;
    const wchar_t* oldName;
    ConfigKey newKey;
    Kind kind;
};

// In this order; the new key's store (user or machine) is the configuration's own.
constexpr SettingRow kSettingRows[] = {
    {OldKey::kConfig, L"RazozevUrl", qzdcom::CONFIG_SERVER_URL, Kind::kString},
    {OldKey::kConfig, L"RazozevSslCert", qzdcom::CONFIG_SERVER_PEM, Kind::kString},
    {OldKey::kConfig, L"RazozevUserDevice", qzdcom::CONFIG_DEVICE_ID, Kind::kString},
    {OldKey::kMachine, L"EntitlementCheckPeriod", qzdcom::CONFIG_ENTITLEMENT_CHECK_PERIOD, Kind::kNumber},
    {OldKey::kMachine, L"InstallMode", qzdcom::CONFIG_INSTALL_MODE, Kind::kString},
    {OldKey::kMachine, L"OfflineGracePeriod", qzdcom::CONFIG_OFFLINE_GRACE_PERIOD, Kind::kNumber},
    {OldKey::kMachine, L"DesktopRefresh", qzdcom::CONFIG_DESKTOP_REFRESH, Kind::kNumber},
    {OldKey::kMachine, L"DeroraruzOptions", qzdcom::CONFIG_DERORARUZ_OPTIONS, Kind::kString},
    {OldKey::kMachine, L"DeroraruzUnregOptions", qzdcom::CONFIG_DERORARUZ_UNREG_OPTIONS, Kind::kString},
    {OldKey::kMachine, L"DeroraruzTimeout", qzdcom::CONFIG_DERORARUZ_TIMEOUT, Kind::kNumber},
    {OldKey::kMachine, L"AutoTryHttpDownload", qzdcom::CONFIG_AUTO_TRY_HTTP_DOWNLOAD, Kind::kNumber},
    {OldKey::kMachine, L"SharedCache", qzdcom::CONFIG_SHARED_CACHE, Kind::kNumber},
    {OldKey::kMachine, L"AuthGuidMismatchAction", qzdcom::CONFIG_AUTH_GUID_MISMATCH_ACTION, Kind::kNumber},
    {OldKey::kUser, L"InstallDbDir", qzdcom::CONFIG_INSTALL_DB_DIR, Kind::kString},
    {OldKey::kUser, L"PackageCacheDir", qzdcom::CONFIG_PACKAGE_CACHE_DIR, Kind::kString},
};

// Only A to Z: the installer's text may hold anything, and no locale decides here.
std::wstring AsciiLower(const std::wstring& text)
{
    // "Action=MOVE" becomes "action=move"; letters outside A to Z are left as they are.
    std::wstring lower = text;
    for (wchar_t& c : lower) {
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return lower;
}

// kMove and any value outside the enumeration both give "MOVE".
const wchar_t* ActionName(MigrationAction action)
{
    switch (action) {
    case MigrationAction::kNone:
        return L"NONE";
    case MigrationAction::kCopy:
        return L"COPY";
    case MigrationAction::kMove:
        break;
    }
    return L"MOVE";
}

} // namespace

// Each path is built once, on the first call, and the same object is returned afterwards.
const std::wstring& OldProductFolderTail()
{
    static const std::wstring tail = Path::Join(qzdcom::product::kCompanyFolder, qzdcom::product::kPredecessorFolder);
    return tail;
}

const std::wstring& OldConfigKeyPath()
{
    static const std::wstring path = qzdcom::product::kPredecessorConfigKeyPath;
    return path;
}

const std::wstring& OldProductKeyPath()
{
    static const std::wstring path = qzdcom::product::kPredecessorKeyPath;
    return path;
}

// Until InitializeSettings runs, last, the action holds its default kMove.
Migrator::Migrator(InstallHandle install)
    : m_config(Config::Create()),
      m_oldConfigKey(std::make_shared<Registry>(HKEY_CURRENT_USER, OldConfigKeyPath())),
      m_oldUserKey(std::make_shared<Registry>(HKEY_CURRENT_USER, OldProductKeyPath())),
      m_oldMachineKey(std::make_shared<Registry>(HKEY_LOCAL_MACHINE, OldProductKeyPath()))
{
    InitializeSettings(install);
}

Migrator::~Migrator() = default;

void Migrator::InitializeSettings(InstallHandle install)
{
    constexpr char kTag[] = "qzdca::Migrator::InitializeSettings";
    std::wstring settings;
    const UINT result = ReadProperty(install, L"CustomActionData", &settings);
    if (result != ERROR_SUCCESS) {
        // The installer's wish is unknown: migrate, but delete nothing.
        LogError(kTag, L"MsiGetProperty failed: %ls\n", qzdcom::Util::GetErrorText(result).c_str());
        m_action = MigrationAction::kCopy;
        return;
    }
    LogDebug(kTag, L"Migration settings = %ls\n", settings.c_str());
    ApplySettings(settings);
}

void Migrator::ApplySettings(const std::wstring& settings)
{
    constexpr char kTag[] = "qzdca::Migrator::InitializeSettings";
    // Items apply in order, so a later valid item overrides an earlier one:
    // "action=copy;ACTION=none" ends with NONE, while an unknown value leaves the action as it
    // was.
    for (const std::wstring& item : qzdcom::StringUtil::Split(settings, L';')) {
        const std::vector<std::wstring> parts = qzdcom::StringUtil::Split(item, L'=');
        // Counting '=' in the item itself demands exactly one whatever Split makes of empty
        // pieces, so "action==move" and "action=move=x" are skipped without a warning.
        if (parts.size() != 2 || std::count(item.begin(), item.end(), L'=') != 1)
            continue;
        const std::wstring name = AsciiLower(parts[0]);
        const std::wstring value = AsciiLower(parts[1]);
        if (name != L"action") {
            LogWarning(kTag, L"Invalid migration setting \"%ls\"\n", parts[0].c_str());
            continue;
        }
        if (value == L"copy")
            m_action = MigrationAction::kCopy;
        else if (value == L"move")
            m_action = MigrationAction::kMove;
        else if (value == L"none")
            m_action = MigrationAction::kNone;
        else
            LogWarning(kTag, L"Invalid value \"%ls\" for migration setting \"%ls\"\n", parts[1].c_str(),
                parts[0].c_str());
    }
}

void Migrator::Run()
{
    // The old locations are read before the settings migration may delete them.
    const std::wstring oldDbPath = GetOldInstallDbPath();
    const std::wstring oldCache = GetOldPackageCachePath();
    MigrateSettings();
    // Read after MigrateSettings, so a migrated PackageCacheDir or SharedCache already decides the
    // new cache; with no folder configured, GetConfiguredFolder supplies one, told whether
    // CONFIG_SHARED_CACHE is nonzero.
    std::wstring newCache = m_config->GetString(qzdcom::CONFIG_PACKAGE_CACHE_DIR);
    if (newCache.empty()) {
        const bool shared = m_config->GetDword(qzdcom::CONFIG_SHARED_CACHE) != 0;
        newCache = Path::GetConfiguredFolder(m_config, qzdcom::CONFIG_PACKAGE_CACHE_DIR, shared, true, L"varide");
    }
    MigrateVaridePackageCache(oldDbPath, oldCache, newCache);
}

void Migrator::MigrateSettings()
{
    constexpr char kTag[] = "qzdca::Migrator::MigrateSettings";
    // NONE skips only the settings; Run still goes on to the package cache.
    if (m_action == MigrationAction::kNone) {
        LogDebug(kTag, L"Migration action = NONE: skipped\n");
        return;
    }
    LogDebug(kTag, L"Migration action = %ls\n", ActionName(m_action));
    const bool deleteOld = m_action == MigrationAction::kMove;
    // The Status each copy returns is not looked at, so a row that fails does not stop the rows
    // after it.
    for (const SettingRow& row : kSettingRows) {
        const std::shared_ptr<Registry>& oldKey = row.oldKey == OldKey::kConfig
            ? m_oldConfigKey
            : (row.oldKey == OldKey::kUser ? m_oldUserKey : m_oldMachineKey);
        if (row.kind == Kind::kString)
            CopyConfigString(oldKey, row.oldName, row.newKey, deleteOld);
        else
            CopyConfigLong(oldKey, row.oldName, row.newKey, deleteOld);
    }
}

// Only whether the new value is present matters, not its text; a new value that is set wins, and
// under MOVE the old one is still deleted.
Status Migrator::CopyConfigString(const std::shared_ptr<Registry>& oldKey, const std::wstring& oldName,
    ConfigKey newKey, bool deleteOld)
{
    constexpr char kTag[] = "qzdca::Migrator::CopyConfigString";
    LogDebug(kTag, L"Migrating %ls\n", oldName.c_str());
    bool absent = false;
    m_config->GetString(newKey, &absent);
    if (!absent) {
        LogDebug(kTag, L"New value already set; old value discarded\n");
        return FinishRow(oldKey, oldName, deleteOld);
    }
    std::wstring value;
    const Status read = oldKey->GetString(oldName, &value);
    if (!read.IsSuccess())
        return OldValueUnread(oldName, read);
    // A failed write returns before FinishRow, so even under MOVE the old value is kept.
    if (!m_config->SetString(newKey, value)) {
        LogError(kTag, L"Writing the new value of %ls failed\n", oldName.c_str());
        return Status(SC_REGISTRY_VALUE_WRITE_ERROR);
    }
    LogDebug(kTag, L"Copied value \"%ls\"\n", value.c_str());
    return FinishRow(oldKey, oldName, deleteOld);
}

// Same steps as CopyConfigString, with a DWORD read and written.
Status Migrator::CopyConfigLong(const std::shared_ptr<Registry>& oldKey, const std::wstring& oldName,
    ConfigKey newKey, bool deleteOld)
{
    constexpr char kTag[] = "qzdca::Migrator::CopyConfigLong";
    LogDebug(kTag, L"Migrating %ls\n", oldName.c_str());
    bool absent = false;
    m_config->GetDword(newKey, &absent);
    if (!absent) {
        LogDebug(kTag, L"New value already set; old value discarded\n");
        return FinishRow(oldKey, oldName, deleteOld);
    }
    uint32_t value = 0;
    const Status read = oldKey->GetDword(oldName, &value);
    if (!read.IsSuccess())
        return OldValueUnread(oldName, read);
    if (!m_config->SetDword(newKey, value)) {
        LogError(kTag, L"Writing the new value of %ls failed\n", oldName.c_str());
        return Status(SC_REGISTRY_VALUE_WRITE_ERROR);
    }
    LogDebug(kTag, L"Copied existing value %ld\n", static_cast<long>(value));
    return FinishRow(oldKey, oldName, deleteOld);
}

Status Migrator::OldValueUnread(const std::wstring& oldName, const Status& read)
{
    constexpr char kTag[] = "qzdca::Migrator::CopyConfig";
    // Nothing to carry over is no failure, and nothing to delete either.
    if (read.code == SC_REGISTRY_ITEM_NOT_FOUND) {
        LogDebug(kTag, L"Old value not found\n");
        return Status::Success();
    }
    // Any other read error is returned and, like a missing value, leaves the old value in place.
    LogError(kTag, L"Registry lookup for %ls failed: %ls\n", oldName.c_str(), read.ToString().c_str());
    return read;
}

// The deletion's outcome is only logged: the row reports success even when the old value stays.
Status Migrator::FinishRow(const std::shared_ptr<Registry>& oldKey, const std::wstring& oldName, bool deleteOld)
{
    if (deleteOld) {
        const Status deleted = oldKey->DeleteValue(oldName);
        LogDebug("qzdca::Migrator::CopyConfig", L"Deleted %ls (%ls)\n", oldName.c_str(), deleted.ToString().c_str());
    }
    return Status::Success();
}

// A missing value, a failed read and a stored empty text all give the same result; ReadOldLong
// likewise returns 0 for each.
std::wstring Migrator::ReadOldString(const std::shared_ptr<Registry>& oldKey, const std::wstring& name) const
{
    std::wstring value;
    return oldKey->GetString(name, &value).IsSuccess() ? value : std::wstring();
}

uint32_t Migrator::ReadOldLong(const std::shared_ptr<Registry>& oldKey, const std::wstring& name) const
{
    uint32_t value = 0;
    return oldKey->GetDword(name, &value).IsSuccess() ? value : 0;
}

} // namespace qzdca
