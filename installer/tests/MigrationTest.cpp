#include "common/Config.h"
#include "common/Module.h"
#include "common/Registry.h"
#include "common/StringUtil.h"
#include "common/testing/ChildProgram.h"
#include "common/testing/LogCapture.h"
#include "installer/CustomActions.h"
#include "installer/Migrator.h"
#include "installer/tests/InstallerSession.h"
#include "installer/tests/Predecessor.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <string>
#include <vector>

namespace {

using installertest::InstallerSession;
using installertest::Predecessor;
using qzdcom::Registry;
using qzdcom::testing::ReadFileBytes;

struct ChangeNotificationTraits {
    using Type = HANDLE;
    static Type Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static bool IsValid(Type value) noexcept { return value != INVALID_HANDLE_VALUE && value != nullptr; }
    static void Close(Type value) noexcept { FindCloseChangeNotification(value); }
};

constexpr wchar_t kList[] =
    L"[Packages]\r\n{G1}=1\r\n{G2}=1\r\n{G3}=1\r\n{G4}=1\r\n{G5}=1\r\n"
    L"[{G1}]\r\nDisplayName=Notepad Plus\r\nRazozevId=101\r\nInstallMode=COPY_TO_LOCAL\r\nFileCount=3\r\n"
    L"File0=F1a\r\nFile1=F1b\r\nFile2=F1c\r\n"
    L"[F1a]\r\nExeFile=notepad.exe\r\nExeCachePath=%OLD%\\Notepad Plus\\notepad.exe\r\n"
    L"[F1b]\r\nExeFile=notepad.dat\r\nExeCachePath=%OLD%\\Notepad Plus\\notepad.dat\r\n"
    L"[F1c]\r\nExeFile=gone.exe\r\nExeCachePath=%OLD%\\Notepad Plus\\gone.exe\r\n"
    L"[{G2}]\r\nDisplayName=Share App\r\nRazozevId=102\r\nInstallMode=RUN_FROM_SHARE\r\nFileCount=1\r\nFile0=F2\r\n"
    L"[F2]\r\nExeFile=keep.txt\r\nExeCachePath=%OLD%\\Share App\\keep.txt\r\n"
    L"[{G3}]\r\nDisplayName=Empty App\r\nRazozevId=103\r\nInstallMode=http_download\r\nFileCount=0\r\n"
    L"[{G4}]\r\nDisplayName=Unsafe\r\nRazozevId=..\\..\\escape\r\nInstallMode=COPY_TO_LOCAL\r\nFileCount=1\r\n"
    L"File0=F4\r\n"
    L"[F4]\r\nExeFile=evil.exe\r\nExeCachePath=%OLD%\\Unsafe\\evil.exe\r\n"
    L"[{G5}]\r\nDisplayName=Outside\r\nRazozevId=105\r\nInstallMode=COPY_TO_LOCAL\r\nFileCount=1\r\nFile0=F5\r\n"
    L"[F5]\r\nExeFile=outside.txt\r\nExeCachePath=%OLD%\\..\\..\\outside.txt\r\n";

struct OldValue {
    HKEY root;
    const std::wstring& (*keyPath)();
    const wchar_t* name;
    const wchar_t* text;
    DWORD number;
    qzdcom::ConfigKey newKey;
};

const std::wstring& ConfigKeyPath()
{
    return qzdca::OldConfigKeyPath();
}

const std::wstring& ProductKeyPath()
{
    return qzdca::OldProductKeyPath();
}

// Every row of the settings table, with a value of the right type.
const OldValue kOldValues[] = {
    {HKEY_CURRENT_USER, ConfigKeyPath, L"RazozevSslCert", L"-----BEGIN CERTIFICATE-----", 0, qzdcom::CONFIG_SERVER_PEM},
    {HKEY_CURRENT_USER, ConfigKeyPath, L"RazozevUserDevice", L"device-1", 0, qzdcom::CONFIG_DEVICE_ID},
    {HKEY_LOCAL_MACHINE, ProductKeyPath, L"EntitlementCheckPeriod", nullptr, 30, qzdcom::CONFIG_ENTITLEMENT_CHECK_PERIOD},
    {HKEY_LOCAL_MACHINE, ProductKeyPath, L"InstallMode", L"HTTP_DOWNLOAD", 0, qzdcom::CONFIG_INSTALL_MODE},
    {HKEY_LOCAL_MACHINE, ProductKeyPath, L"OfflineGracePeriod", nullptr, 48, qzdcom::CONFIG_OFFLINE_GRACE_PERIOD},
    {HKEY_LOCAL_MACHINE, ProductKeyPath, L"DeroraruzOptions", L"/reregister", 0, qzdcom::CONFIG_DERORARUZ_OPTIONS},
    {HKEY_LOCAL_MACHINE, ProductKeyPath, L"DeroraruzUnregOptions", L"/unregister", 0,
        qzdcom::CONFIG_DERORARUZ_UNREG_OPTIONS},
    {HKEY_LOCAL_MACHINE, ProductKeyPath, L"DeroraruzTimeout", nullptr, 90, qzdcom::CONFIG_DERORARUZ_TIMEOUT},
    {HKEY_LOCAL_MACHINE, ProductKeyPath, L"AutoTryHttpDownload", nullptr, 1, qzdcom::CONFIG_AUTO_TRY_HTTP_DOWNLOAD},
    {HKEY_LOCAL_MACHINE, ProductKeyPath, L"SharedCache", nullptr, 0, qzdcom::CONFIG_SHARED_CACHE},
    {HKEY_LOCAL_MACHINE, ProductKeyPath, L"AuthGuidMismatchAction", nullptr, 2, qzdcom::CONFIG_AUTH_GUID_MISMATCH_ACTION},
    {HKEY_CURRENT_USER, ProductKeyPath, L"InstallDbDir", L"C:\\new\\db", 0, qzdcom::CONFIG_INSTALL_DB_DIR},
};

// The predecessor's settings, list and cache of the list above, laid out on
// a machine of their own, and the action run over them.
class Machine {
public:
    Machine()
    {
        for (const OldValue& value : kOldValues) {
            const Registry key(value.root, value.keyPath());
            const Status status = value.text ? key.SetString(value.name, value.text) : key.SetDword(value.name, value.number);
            EXPECT_TRUE(status.IsSuccess()) << qzdcom::StringUtil::WideToUtf8(value.name);
        }
        // The user's own server stays; a number stored as text is not taken.
        OldConfig().SetString(L"RazozevUrl", L"https://old.example.com/");
        config->SetString(qzdcom::CONFIG_SERVER_URL, L"https://new.example.com/");
        OldMachine().SetString(L"DesktopRefresh", L"1");
        // Where the new cache is to be comes from the predecessor too.
        OldUser().SetString(L"PackageCacheDir", predecessor.NewCache());

        std::wstring list = kList;
        for (size_t at = list.find(L"%OLD%"); at != std::wstring::npos; at = list.find(L"%OLD%"))
            list.replace(at, 5, predecessor.OldCache());
        predecessor.WriteList(list);
        Predecessor::WriteBytes(Old(L"Notepad Plus\\notepad.exe"), "notepad program");
        Predecessor::WriteBytes(Old(L"Notepad Plus\\notepad.dat"), "notepad data");
        Predecessor::WriteBytes(Old(L"Share App\\keep.txt"), "on the share");
        Predecessor::WriteBytes(Old(L"Unsafe\\evil.exe"), "evil");
        Predecessor::WriteBytes(predecessor.dir() / L"outside.txt", "not the cache's");
        CreateDirectoryW(Old(L"Empty App").c_str(), nullptr);
    }

    static Registry OldConfig() { return Registry(HKEY_CURRENT_USER, qzdca::OldConfigKeyPath()); }
    static Registry OldUser() { return Registry(HKEY_CURRENT_USER, qzdca::OldProductKeyPath()); }
    static Registry OldMachine() { return Registry(HKEY_LOCAL_MACHINE, qzdca::OldProductKeyPath()); }
    std::wstring Old(const std::wstring& name) const { return predecessor.OldCache() + L"\\" + name; }
    std::wstring New(const std::wstring& name) const { return predecessor.NewCache() + L"\\" + name; }

    // One call of the action in this process, with a real installer session.
    void Migrate(const wchar_t* settings) const
    {
        InstallerSession session(predecessor.dir() / L"package.msi");
        ASSERT_TRUE(session.valid());
        if (settings) {
            ASSERT_TRUE(session.Set(L"CustomActionData", settings));
        }
        EXPECT_EQ(static_cast<UINT>(ERROR_SUCCESS), qzdca::PerformZelquorMigration(session.handle()));
    }

    static bool OldPresent(const OldValue& value)
    {
        DWORD type = 0;
        return RegGetValueW(value.root, value.keyPath().c_str(), value.name, RRF_RT_ANY, &type, nullptr, nullptr)
            == ERROR_SUCCESS;
    }

    void ExpectNewValues(bool migrated) const
    {
        for (const OldValue& value : kOldValues) {
            SCOPED_TRACE(qzdcom::StringUtil::WideToUtf8(value.name));
            bool absent = false;
            if (value.text) {
                const std::wstring text = config->GetString(value.newKey, &absent);
                if (migrated) {
                    EXPECT_EQ(value.text, text);
                }
            } else {
                const uint32_t number = config->GetDword(value.newKey, &absent);
                if (migrated) {
                    EXPECT_EQ(value.number, number);
                }
            }
            EXPECT_EQ(!migrated, absent);
        }
    }

    Predecessor predecessor;
    std::shared_ptr<qzdcom::Config> config = qzdcom::Config::Create();
};

TEST(Migration, CopyMoveAndNoneCarryValuesAndFilesOverAsEachPromises)
{
    struct Case {
        const wchar_t* settings;
        bool migrates;
        bool removesOld;
    };
    const Case cases[] = {
        {L"ACTION=COPY", true, false},
        {L"ACTION=NONE", false, false},
        {L"ACTION=MOVE", true, true},
        {nullptr, true, true},
    };
    qzdcom::testing::LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings ? qzdcom::StringUtil::WideToUtf8(c.settings) : "no CustomActionData");
        const Machine m;
        m.Migrate(c.settings);

        m.ExpectNewValues(c.migrates);
        for (const OldValue& value : kOldValues) {
            SCOPED_TRACE(qzdcom::StringUtil::WideToUtf8(value.name));
            EXPECT_EQ(!c.removesOld, Machine::OldPresent(value));
        }
        EXPECT_EQ(L"https://new.example.com/", m.config->GetString(qzdcom::CONFIG_SERVER_URL));
        std::wstring oldUrl;
        EXPECT_EQ(c.removesOld, Machine::OldConfig().GetString(L"RazozevUrl", &oldUrl).code == SC_REGISTRY_ITEM_NOT_FOUND);
        std::wstring refresh;
        EXPECT_TRUE(Machine::OldMachine().GetString(L"DesktopRefresh", &refresh).IsSuccess()) << "a mismatched type stays";
        bool absent = false;
        m.config->GetDword(qzdcom::CONFIG_DESKTOP_REFRESH, &absent);
        EXPECT_TRUE(absent);

        EXPECT_EQ(c.migrates ? "notepad program" : "", ReadFileBytes(m.New(L"101\\notepad.exe")));
        EXPECT_EQ(c.migrates ? "notepad data" : "", ReadFileBytes(m.New(L"101\\notepad.dat")));
        EXPECT_EQ(!c.removesOld, Predecessor::Exists(m.Old(L"Notepad Plus\\notepad.exe")));
        EXPECT_EQ(!c.removesOld, Predecessor::Exists(m.Old(L"Notepad Plus")));
        EXPECT_EQ(!c.removesOld, Predecessor::Exists(m.Old(L"Empty App")));
        // A package run from the share has nothing cached to move.
        EXPECT_EQ("on the share", ReadFileBytes(m.Old(L"Share App\\keep.txt")));
        EXPECT_FALSE(Predecessor::Exists(m.New(L"102")));
        // Names from the list leave neither cache, and no file outside the old cache is taken.
        EXPECT_FALSE(Predecessor::Exists(m.predecessor.dir() / L"escape"));
        EXPECT_EQ("evil", ReadFileBytes(m.Old(L"Unsafe\\evil.exe")));
        EXPECT_FALSE(Predecessor::Exists(m.New(L"105")));
        EXPECT_EQ("not the cache's", ReadFileBytes(m.predecessor.dir() / L"outside.txt"));
        EXPECT_TRUE(Predecessor::Exists(m.predecessor.OldCache()));
        EXPECT_FALSE(Predecessor::Exists(m.New(L"101\\notepad.exe.migrating")));
    }
}

TEST(Migration, ASecondRunOverAMigratedMachineChangesNothing)
{
    qzdcom::testing::LogCapture log;
    const Machine m;
    m.Migrate(L"ACTION=COPY");
    Machine::OldConfig().SetString(L"RazozevUserDevice", L"device-2");
    Predecessor::WriteBytes(m.Old(L"Notepad Plus\\notepad.dat"), "newer notepad data");
    log.Clear();
    m.Migrate(L"ACTION=COPY");
    EXPECT_EQ(L"device-1", m.config->GetString(qzdcom::CONFIG_DEVICE_ID));
    EXPECT_EQ("notepad data", ReadFileBytes(m.New(L"101\\notepad.dat")));
    EXPECT_TRUE(log.Contains(L"Destination path " + m.New(L"101\\notepad.exe") + L" already exists\n"));
    EXPECT_TRUE(log.Contains(L"Destination path " + m.New(L"101\\notepad.dat") + L" already exists\n"));

    // A move after the copy: the values go, since the new ones are there;
    // the files whose copies already exist are not copied again, so they stay.
    m.Migrate(L"ACTION=MOVE");
    for (const OldValue& value : kOldValues)
        EXPECT_FALSE(Machine::OldPresent(value)) << qzdcom::StringUtil::WideToUtf8(value.name);
    EXPECT_EQ("newer notepad data", ReadFileBytes(m.Old(L"Notepad Plus\\notepad.dat")));
    EXPECT_EQ("notepad data", ReadFileBytes(m.New(L"101\\notepad.dat")));
}

TEST(Migration, AMoveRunTwiceFindsNothingLeftTheSecondTime)
{
    qzdcom::testing::LogCapture log;
    const Machine m;
    m.Migrate(L"ACTION=MOVE");
    ASSERT_FALSE(Predecessor::Exists(m.Old(L"Notepad Plus")));
    log.Clear();
    m.Migrate(L"ACTION=MOVE");
    EXPECT_FALSE(log.Contains(L"Copy result"));
    EXPECT_EQ("notepad program", ReadFileBytes(m.New(L"101\\notepad.exe")));
    m.ExpectNewValues(true);
}

TEST(Migration, AnUnknownInstallModeEndsTheMigrationWhereItStands)
{
    qzdcom::testing::LogCapture log;
    const Machine m;
    m.predecessor.WriteList(L"[Packages]\r\n{GX}=1\r\n{G1}=1\r\n"
                            L"[{G1}]\r\nDisplayName=Notepad Plus\r\nRazozevId=101\r\nInstallMode=COPY_TO_LOCAL\r\n"
                            L"FileCount=1\r\nFile0=F1a\r\n[F1a]\r\nExeFile=notepad.exe\r\nExeCachePath="
        + m.Old(L"Notepad Plus\\notepad.exe") + L"\r\n");
    m.Migrate(L"ACTION=MOVE");
    EXPECT_TRUE(log.Contains(L"Invalid InstallMode string!"));
    // The settings went before the list was read; the packages after the bad one are untouched.
    m.ExpectNewValues(true);
    EXPECT_FALSE(Predecessor::Exists(m.New(L"101")));
    EXPECT_EQ("notepad program", ReadFileBytes(m.Old(L"Notepad Plus\\notepad.exe")));
}

TEST(Migration, ACacheAlreadyInItsNewPlaceIsLeftWhereItIs)
{
    qzdcom::testing::LogCapture log;
    const Predecessor machine;
    // The predecessor's cache was already laid out by server id, where the new one is to be.
    Machine::OldUser().SetString(L"PackageCacheDir", machine.OldCache());
    const std::wstring file = machine.OldCache() + L"\\101\\notepad.exe";
    Predecessor::WriteBytes(file, "notepad program");
    machine.WriteList(L"[Packages]\r\n{G1}=1\r\n[{G1}]\r\nDisplayName=101\r\nRazozevId=101\r\n"
                      L"InstallMode=COPY_TO_LOCAL\r\nFileCount=1\r\nFile0=F1\r\n[F1]\r\nExeFile=notepad.exe\r\n"
                      L"ExeCachePath="
        + file + L"\r\n");
    InstallerSession session(machine.dir() / L"package.msi");
    ASSERT_TRUE(session.valid());
    ASSERT_TRUE(session.Set(L"CustomActionData", L"ACTION=MOVE"));
    qzdca::PerformZelquorMigration(session.handle());
    EXPECT_TRUE(log.Contains(L"Old cache location same as new cache location\n"));
    EXPECT_FALSE(log.Contains(L"Copy result"));
    EXPECT_EQ("notepad program", ReadFileBytes(file));
}

TEST(Migration, ARunEndedHalfWayLosesNoFileAndTheNextRunFinishes)
{
    constexpr int kFiles = 24;
    const Predecessor machine;
    Machine::OldUser().SetString(L"PackageCacheDir", machine.NewCache());
    std::wstring list = L"[Packages]\r\n{GB}=1\r\n[{GB}]\r\nDisplayName=Big\r\nRazozevId=200\r\n"
                        L"InstallMode=COPY_TO_LOCAL\r\nFileCount="
        + std::to_wstring(kFiles) + L"\r\n";
    std::wstring sections;
    std::vector<std::string> contents;
    for (int i = 0; i < kFiles; ++i) {
        const std::wstring name = L"part" + std::to_wstring(i) + L".bin";
        list += L"File" + std::to_wstring(i) + L"=S" + std::to_wstring(i) + L"\r\n";
        sections += L"[S" + std::to_wstring(i) + L"]\r\nExeFile=" + name + L"\r\nExeCachePath=" + machine.OldCache()
            + L"\\Big\\" + name + L"\r\n";
        contents.push_back(std::string(4 << 20, static_cast<char>('a' + i)));
        Predecessor::WriteBytes(machine.OldCache() + L"\\Big\\" + name, contents.back());
    }
    machine.WriteList(list + sections);
    ASSERT_EQ(ERROR_SUCCESS, SHCreateDirectoryExW(nullptr, machine.NewCache().c_str(), nullptr));

    const std::wstring bin = qzdcom::ModuleFolder(nullptr);
    const std::wstring arguments = L"\"" + bin + L"\\zov-desktop-ca.dll\" PerformZelquorMigration ACTION=MOVE";
    {
        qzdcom::UniqueResource<ChangeNotificationTraits> changes(
            FindFirstChangeNotificationW(machine.NewCache().c_str(), TRUE, FILE_NOTIFY_CHANGE_FILE_NAME));
        ASSERT_TRUE(changes.valid());
        qzdcom::testing::ChildProgram host;
        ASSERT_TRUE(host.Start(bin + L"\\cahost.exe", arguments));
        // The first file has reached the new cache: end the run there.
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(changes.get(), 60000));
        ASSERT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(host.process(), 0)) << "ended too soon";
        TerminateProcess(host.process(), 9);
        host.Wait(10000);
    }
    int moved = 0;
    for (int i = 0; i < kFiles; ++i) {
        const std::wstring name = L"part" + std::to_wstring(i) + L".bin";
        SCOPED_TRACE(qzdcom::StringUtil::WideToUtf8(name));
        const std::string before = ReadFileBytes(machine.OldCache() + L"\\Big\\" + name);
        const std::string after = ReadFileBytes(machine.NewCache() + L"\\200\\" + name);
        EXPECT_TRUE(before == contents[i] || after == contents[i]) << "lost";
        EXPECT_TRUE(after.empty() || after == contents[i]) << "a short copy under the real name";
        moved += before.empty() ? 1 : 0;
    }
    EXPECT_LT(moved, kFiles) << "the run was not ended half-way";

    qzdcom::testing::ChildProgram host;
    ASSERT_TRUE(host.Start(bin + L"\\cahost.exe", arguments));
    ASSERT_EQ(0u, host.Wait(120000)) << host.Output();
    for (int i = 0; i < kFiles; ++i) {
        const std::wstring name = L"part" + std::to_wstring(i) + L".bin";
        EXPECT_EQ(contents[i], ReadFileBytes(machine.NewCache() + L"\\200\\" + name));
    }
    EXPECT_FALSE(Predecessor::Exists(machine.OldCache())) << "the emptied old cache is removed";
}

} // namespace
