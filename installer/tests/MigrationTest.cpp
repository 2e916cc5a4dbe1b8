/*
 * Drives the whole migration custom action, PerformZelquorMigration, over predecessor data laid
 * out in temporary folders, with a real installer session, and checks what reaches the new
 * settings and the new package cache and what stays behind. Machine lays out registry values, an
 * install list and cached files; PackageList and RunAction build smaller lists for the cache
 * cases. The cases cover COPY, MOVE and NONE, repeated runs, a run killed half-way in a child
 * process, directory links, names that collide, ids that reach another package's folder, counts a
 * section cannot hold, and temporaries left over from an earlier run.
 */
#include "common/Config.h"
#include "common/Module.h"
#include "common/Path.h"
#include "common/Registry.h"
#include "common/StringUtil.h"
#include "common/testing/ChildProgram.h"
#include "common/testing/FileLinkSupport.h"
#include "common/testing/LogCapture.h"
#include "installer/CustomActions.h"
#include "installer/Migrator.h"
#include "installer/tests/InstallerSession.h"
#include "installer/tests/Predecessor.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using installertest::InstallerSession;
using installertest::Predecessor;
using qzdcom::Registry;
using qzdcom::testing::ReadFileBytes;

// Traits for UniqueResource over a change-notification handle: both INVALID_HANDLE_VALUE and null
// count as no handle, and a held handle is closed with FindCloseChangeNotification.
struct ChangeNotificationTraits {
    using Type = HANDLE;
    static Type Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static bool IsValid(Type value) noexcept { return value != INVALID_HANDLE_VALUE && value != nullptr; }
    static void Close(Type value) noexcept { FindCloseChangeNotification(value); }
};

// Five packages, each meant for one outcome. {G1} has two cached files that migrate and a third,
// gone.exe, that is never written, so its entry is skipped as absent. {G2} runs from the share and
// is skipped. {G3} lists no files but has an old folder. {G4} has a server id that climbs out of
// the cache, so each of its files is refused. {G5} has a cached path that climbs out of the old
// cache. Machine replaces each %OLD% with the old cache path.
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

// One predecessor setting: where it lives (root and key path), its name, its value as text or,
// when text is null, as the number, and the new configuration key it should arrive under.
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
    // Everything is written before any action runs; a failed registry write is reported by its
    // name but does not stop the layout.
    Machine()
    {
        for (const OldValue& value : kOldValues) {
            const Registry key(value.root, value.keyPath());
            const Status status = value.text ? key.SetString(value.name, value.text) : key.SetDword(value.name, value.number);
            EXPECT_TRUE(status.IsSuccess()) << qzdcom::StringUtil::WideToUtf8(value.name);
        }
        // The user's own server stays; a number stored as text is not taken.
        OldConfig().SetString(L"RazozevUrl", L"https://old.example.com/");
        // The new configuration already holds its own server URL, and every action must leave it
        // in place.
        config->SetString(qzdcom::CONFIG_SERVER_URL, L"https://new.example.com/");
        // Stored as text under the machine key; the checks expect it neither carried into
        // CONFIG_DESKTOP_REFRESH nor deleted by a move.
        OldMachine().SetString(L"DesktopRefresh", L"1");
        // Where the new cache is to be comes from the predecessor too.
        OldUser().SetString(L"PackageCacheDir", predecessor.NewCache());

        // Each "%OLD%" is replaced by the old cache path; each search starts again from the
        // beginning, and 5 is the length of "%OLD%".
        std::wstring list = kList;
        for (size_t at = list.find(L"%OLD%"); at != std::wstring::npos; at = list.find(L"%OLD%"))
            list.replace(at, 5, predecessor.OldCache());
        predecessor.WriteList(list);
        // Only notepad.exe and notepad.dat of {G1} are written; gone.exe is not, so its entry
        // finds no file.
        Predecessor::WriteBytes(Old(L"Notepad Plus\\notepad.exe"), "notepad program");
        Predecessor::WriteBytes(Old(L"Notepad Plus\\notepad.dat"), "notepad data");
        Predecessor::WriteBytes(Old(L"Share App\\keep.txt"), "on the share");
        Predecessor::WriteBytes(Old(L"Unsafe\\evil.exe"), "evil");
        // This file lies beside the old cache, where the path of {G5} leads, and it must be left
        // alone.
        Predecessor::WriteBytes(predecessor.dir() / L"outside.txt", "not the cache's");
        // The folder of {G3}, which lists no files; only a move removes it, when that package's
        // old folder is deleted.
        CreateDirectoryW(Old(L"Empty App").c_str(), nullptr);
    }

    static Registry OldConfig() { return Registry(HKEY_CURRENT_USER, qzdca::OldConfigKeyPath()); }
    static Registry OldUser() { return Registry(HKEY_CURRENT_USER, qzdca::OldProductKeyPath()); }
    static Registry OldMachine() { return Registry(HKEY_LOCAL_MACHINE, qzdca::OldProductKeyPath()); }
    // Old and New join with a plain backslash and no normalising, so the names passed in must
    // already be relative.
    std::wstring Old(const std::wstring& name) const { return predecessor.OldCache() + L"\\" + name; }
    std::wstring New(const std::wstring& name) const { return predecessor.NewCache() + L"\\" + name; }

    // One call of the action in this process, with a real installer session.
    void Migrate(const wchar_t* settings) const
    {
        // Each call gets a new session over a package written in the predecessor's folder. When
        // settings is null, CustomActionData stays unset, so the action's default runs.
        InstallerSession session(predecessor.dir() / L"package.msi");
        ASSERT_TRUE(session.valid());
        if (settings) {
            ASSERT_TRUE(session.Set(L"CustomActionData", settings));
        }
        // The action reports success even when it refuses packages or does nothing, so outcomes
        // are checked on disk and in the registry.
        EXPECT_EQ(static_cast<UINT>(ERROR_SUCCESS), qzdca::PerformZelquorMigration(session.handle()));
    }

    static bool OldPresent(const OldValue& value)
    {
        DWORD type = 0;
        // RRF_RT_ANY with no data buffer asks only whether the value exists, whatever its type.
        return RegGetValueW(value.root, value.keyPath().c_str(), value.name, RRF_RT_ANY, &type, nullptr, nullptr)
            == ERROR_SUCCESS;
    }

    void ExpectNewValues(bool migrated) const
    {
        for (const OldValue& value : kOldValues) {
            SCOPED_TRACE(qzdcom::StringUtil::WideToUtf8(value.name));
            bool absent = false;
            if (value.text) {
                // The read sets absent. A migrated value must equal the old one, and absence must
                // be the exact opposite of migrated, so NONE leaves every new key unset.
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
    // Each row gives the settings text, whether values and files reach the new places, and whether
    // the old ones are removed; null settings behaves as MOVE.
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
        // The old server URL goes only when old settings are removed, yet the new URL set
        // beforehand is kept, so an existing new value is not overwritten.
        EXPECT_EQ(L"https://new.example.com/", m.config->GetString(qzdcom::CONFIG_SERVER_URL));
        std::wstring oldUrl;
        EXPECT_EQ(c.removesOld, Machine::OldConfig().GetString(L"RazozevUrl", &oldUrl).code == SC_REGISTRY_ITEM_NOT_FOUND);
        std::wstring refresh;
        EXPECT_TRUE(Machine::OldMachine().GetString(L"DesktopRefresh", &refresh).IsSuccess()) << "a mismatched type stays";
        bool absent = false;
        m.config->GetDword(qzdcom::CONFIG_DESKTOP_REFRESH, &absent);
        EXPECT_TRUE(absent);

        // With NONE nothing is copied, so reading the new files gives empty text.
        EXPECT_EQ(c.migrates ? "notepad program" : "", ReadFileBytes(m.New(L"101\\notepad.exe")));
        EXPECT_EQ(c.migrates ? "notepad data" : "", ReadFileBytes(m.New(L"101\\notepad.dat")));
        EXPECT_EQ(!c.removesOld, Predecessor::Exists(m.Old(L"Notepad Plus\\notepad.exe")));
        // A move empties "Notepad Plus", since gone.exe was never there, so the package's old
        // folder can be deleted.
        EXPECT_EQ(!c.removesOld, Predecessor::Exists(m.Old(L"Notepad Plus")));
        EXPECT_EQ(!c.removesOld, Predecessor::Exists(m.Old(L"Empty App")));
        // A package run from the share has nothing cached to move.
        EXPECT_EQ("on the share", ReadFileBytes(m.Old(L"Share App\\keep.txt")));
        // RUN_FROM_SHARE returns before any folder is made for 102.
        EXPECT_FALSE(Predecessor::Exists(m.New(L"102")));
        // Names from the list leave neither cache, and no file outside the old cache is taken.
        EXPECT_FALSE(Predecessor::Exists(m.predecessor.dir() / L"escape"));
        EXPECT_EQ("evil", ReadFileBytes(m.Old(L"Unsafe\\evil.exe")));
        EXPECT_FALSE(Predecessor::Exists(m.New(L"105")));
        EXPECT_EQ("not the cache's", ReadFileBytes(m.predecessor.dir() / L"outside.txt"));
        // Even after a move the old cache root stays, since keep.txt and evil.exe still lie under
        // it and DeleteOldFolder removes only an emptied folder.
        EXPECT_TRUE(Predecessor::Exists(m.predecessor.OldCache()));
        // Temporaries carry a GUID name in the cache root, so no file of this name appears beside
        // the package files.
        EXPECT_FALSE(Predecessor::Exists(m.New(L"101\\notepad.exe.migrating")));
    }
}

TEST(Migration, ASecondRunOverAMigratedMachineChangesNothing)
{
    qzdcom::testing::LogCapture log;
    const Machine m;
    m.Migrate(L"ACTION=COPY");
    // Between the two runs the old device id and one cached file change, so a second COPY that
    // overwrote anything would show it.
    Machine::OldConfig().SetString(L"RazozevUserDevice", L"device-2");
    Predecessor::WriteBytes(m.Old(L"Notepad Plus\\notepad.dat"), "newer notepad data");
    log.Clear();
    m.Migrate(L"ACTION=COPY");
    // A value already in the new configuration is not taken again.
    EXPECT_EQ(L"device-1", m.config->GetString(qzdcom::CONFIG_DEVICE_ID));
    EXPECT_EQ("notepad data", ReadFileBytes(m.New(L"101\\notepad.dat")));
    // Both files are already in place, so SafeCopyFile fails with "already exists" and leaves each
    // copy as it was.
    EXPECT_TRUE(log.Contains(L"Destination path " + m.New(L"101\\notepad.exe") + L" already exists\n"));
    EXPECT_TRUE(log.Contains(L"Destination path " + m.New(L"101\\notepad.dat") + L" already exists\n"));
    // The copy's failure names both ends.
    EXPECT_TRUE(log.Contains(Status::WithArguments(SC_FILE_COPY_ERROR_X, m.Old(L"Notepad Plus\\notepad.dat"),
        m.New(L"101\\notepad.dat")).GetMessageText())) << qzdcom::StringUtil::WideToUtf8(log.text());

    // A move after the copy: the values go, since the new ones are there;
    // the files whose copies already exist are not copied again, so they stay.
    m.Migrate(L"ACTION=MOVE");
    // The move removes every old value, including those whose new copies were already there.
    for (const OldValue& value : kOldValues)
        EXPECT_FALSE(Machine::OldPresent(value)) << qzdcom::StringUtil::WideToUtf8(value.name);
    // notepad.dat now differs from its copy, so the move neither replaces the copy nor deletes the
    // original; notepad.exe still matches its copy, so for that file the move only deletes the old
    // one.
    EXPECT_EQ("newer notepad data", ReadFileBytes(m.Old(L"Notepad Plus\\notepad.dat")));
    EXPECT_EQ("notepad data", ReadFileBytes(m.New(L"101\\notepad.dat")));
}

TEST(Migration, AMoveRunTwiceFindsNothingLeftTheSecondTime)
{
    qzdcom::testing::LogCapture log;
    const Machine m;
    m.Migrate(L"ACTION=MOVE");
    // The first move empties the package's old folder and removes it.
    ASSERT_FALSE(Predecessor::Exists(m.Old(L"Notepad Plus")));
    log.Clear();
    m.Migrate(L"ACTION=MOVE");
    // The second run finds every listed file gone and skips each one, so SafeCopyFile is never
    // reached and nothing logs "Copy result".
    EXPECT_FALSE(log.Contains(L"Copy result"));
    EXPECT_EQ("notepad program", ReadFileBytes(m.New(L"101\\notepad.exe")));
    m.ExpectNewValues(true);
}

TEST(Migration, AnUnknownInstallModeEndsTheMigrationWhereItStands)
{
    qzdcom::testing::LogCapture log;
    const Machine m;
    // {GX} is listed under [Packages] but has no section of its own, so its InstallMode reads as
    // empty text and cannot be parsed; it comes before {G1}.
    m.predecessor.WriteList(L"[Packages]\r\n{GX}=1\r\n{G1}=1\r\n"
                            L"[{G1}]\r\nDisplayName=Notepad Plus\r\nRazozevId=101\r\nInstallMode=COPY_TO_LOCAL\r\n"
                            L"FileCount=1\r\nFile0=F1a\r\n[F1a]\r\nExeFile=notepad.exe\r\nExeCachePath="
        + m.Old(L"Notepad Plus\\notepad.exe") + L"\r\n");
    m.Migrate(L"ACTION=MOVE");
    EXPECT_TRUE(log.Contains(L"Invalid InstallMode string!"));
    // The settings went before the list was read; the packages after the bad one are untouched.
    m.ExpectNewValues(true);
    // {G1}, listed after the bad package, is never reached: no new folder is made, and its old
    // file stays even under MOVE.
    EXPECT_FALSE(Predecessor::Exists(m.New(L"101")));
    EXPECT_EQ("notepad program", ReadFileBytes(m.Old(L"Notepad Plus\\notepad.exe")));
}

TEST(Migration, ACacheAlreadyInItsNewPlaceIsLeftWhereItIs)
{
    qzdcom::testing::LogCapture log;
    const Predecessor machine;
    // The predecessor's cache was already laid out by server id, where the new one is to be.
    Machine::OldUser().SetString(L"PackageCacheDir", machine.OldCache());
    // The old cache is also where the new cache is to be, so id 101 places the file exactly where
    // it already lies and the destination equals the cached path.
    const std::wstring file = machine.OldCache() + L"\\101\\notepad.exe";
    Predecessor::WriteBytes(file, "notepad program");
    // DisplayName is 101 as well, so the package's old folder is that same folder; it still holds
    // the file, so the move's folder deletion leaves it.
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
    // 24 files of 4 MiB each (4 << 20 bytes), each filled with a letter of its own, so the run
    // lasts long enough to be killed between files and a mixed-up or short file shows.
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
    // The new cache must exist before it can be watched.
    ASSERT_EQ(ERROR_SUCCESS, SHCreateDirectoryExW(nullptr, machine.NewCache().c_str(), nullptr));

    const std::wstring bin = qzdcom::ModuleFolder(nullptr);
    // The action runs in cahost.exe, a child process given the DLL, the entry point name and the
    // settings, so it can be killed mid-run without ending this process.
    const std::wstring arguments = L"\"" + bin + L"\\zov-desktop-ca.dll\" PerformZelquorMigration ACTION=MOVE";
    {
        // Watches the new cache and everything below it for a file name that appears or changes;
        // the first one ends the wait, and the folder made for package 200 does not count since it
        // is a directory name.
        qzdcom::UniqueResource<ChangeNotificationTraits> changes(
            FindFirstChangeNotificationW(machine.NewCache().c_str(), TRUE, FILE_NOTIFY_CHANGE_FILE_NAME));
        ASSERT_TRUE(changes.valid());
        qzdcom::testing::ChildProgram host;
        ASSERT_TRUE(host.Start(bin + L"\\cahost.exe", arguments)) << host.Error();
        // The first file has reached the new cache: end the run there.
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(changes.get(), 60000));
        // The host must still be running when it is killed; a run that had already finished would
        // not show an interrupted one.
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
        // After the kill each file is whole in at least one place, and under its real new name
        // only whole, since a copy is renamed into place only after all its bytes are written and
        // flushed.
        EXPECT_TRUE(before == contents[i] || after == contents[i]) << "lost";
        EXPECT_TRUE(after.empty() || after == contents[i]) << "a short copy under the real name";
        // moved counts the old files already deleted; a count below 24 shows the kill came before
        // the end.
        moved += before.empty() ? 1 : 0;
    }
    EXPECT_LT(moved, kFiles) << "the run was not ended half-way";

    qzdcom::testing::ChildProgram host;
    ASSERT_TRUE(host.Start(bin + L"\\cahost.exe", arguments)) << host.Error();
    // The second run removes the killed run's temporary, deletes the originals of files already
    // whole in place, and copies the rest; it must end with exit code 0.
    ASSERT_EQ(0u, host.Wait(120000)) << host.Output();
    for (int i = 0; i < kFiles; ++i) {
        const std::wstring name = L"part" + std::to_wstring(i) + L".bin";
        EXPECT_EQ(contents[i], ReadFileBytes(machine.NewCache() + L"\\200\\" + name));
    }
    // With every file moved, the package's old folder and then the old cache root are empty and
    // are deleted.
    EXPECT_FALSE(Predecessor::Exists(machine.OldCache())) << "the emptied old cache is removed";
    std::vector<std::wstring> left;
    qzdcom::Path::ListDirectory(machine.NewCache(), L"*", false, &left);
    EXPECT_TRUE(left.empty()) << "the killed run's temporary is removed";
}

// A link (a junction, or under Wine a symbolic link), removed as a link when
// the object goes, before the temporary folder that holds both ends.
class DirectoryLink {
public:
    // The target folder is made first so the link points at an existing folder. made() reports
    // whether the link was created, and only a created link is removed. The path is kept in UTF-8
    // because the filelinktest helpers take it in that form.
    DirectoryLink(const std::wstring& link, const std::wstring& target)
        : m_link(qzdcom::StringUtil::WideToUtf8(link))
    {
        CreateDirectoryW(target.c_str(), nullptr);
        m_made = filelinktest::MakeDirectoryLink(m_link, qzdcom::StringUtil::WideToUtf8(target));
    }
    DirectoryLink(const DirectoryLink&) = delete;
    DirectoryLink& operator=(const DirectoryLink&) = delete;
    ~DirectoryLink()
    {
        if (m_made)
            filelinktest::RemoveDirectoryLink(m_link);
    }
    bool made() const { return m_made; }

private:
    std::string m_link;
    bool m_made = false;
};

struct ListedFile {
    std::wstring name;
    std::wstring cachedPath;
};

struct ListedPackage {
    std::wstring guid;
    std::wstring displayName;
    std::wstring serverId;
    std::wstring installMode;
    std::vector<ListedFile> files;
    // The "FileCount" text when it is not the number of files.
    std::wstring fileCount;
};

// A list of these packages, each with its files in the order given.
std::wstring PackageList(const std::vector<ListedPackage>& packages)
{
    std::wstring list = L"[Packages]\r\n";
    for (const ListedPackage& package : packages)
        list += package.guid + L"=1\r\n";
    std::wstring sections;
    for (size_t p = 0; p < packages.size(); ++p) {
        const ListedPackage& package = packages[p];
        // An empty fileCount writes the real number of files; any other text is written as given,
        // so a count can disagree with the File keys.
        list += L"[" + package.guid + L"]\r\nDisplayName=" + package.displayName + L"\r\nRazozevId="
            + package.serverId + L"\r\nInstallMode=" + package.installMode + L"\r\nFileCount="
            + (package.fileCount.empty() ? std::to_wstring(package.files.size()) : package.fileCount) + L"\r\n";
        for (size_t i = 0; i < package.files.size(); ++i) {
            const std::wstring section = L"S" + std::to_wstring(p) + L"-" + std::to_wstring(i);
            list += L"File" + std::to_wstring(i) + L"=" + section + L"\r\n";
            sections += L"[" + section + L"]\r\nExeFile=" + package.files[i].name + L"\r\nExeCachePath="
                + package.files[i].cachedPath + L"\r\n";
        }
    }
    return list + sections;
}

// A list of one copied package with its files in the order given.
std::wstring OnePackageList(const std::wstring& serverId, const std::vector<ListedFile>& files)
{
    // One package, {GP} named App and copied to local, with the given server id.
    return PackageList({{L"{GP}", L"App", serverId, L"COPY_TO_LOCAL", files, L""}});
}

// The action once over the machine, the new cache where the predecessor's
// settings put it.
void RunAction(const Predecessor& machine, const wchar_t* settings)
{
    // Points the new cache at this machine's folder before each run, then runs the action once
    // with the given settings.
    Machine::OldUser().SetString(L"PackageCacheDir", machine.NewCache());
    InstallerSession session(machine.dir() / L"package.msi");
    ASSERT_TRUE(session.valid());
    ASSERT_TRUE(session.Set(L"CustomActionData", settings));
    EXPECT_EQ(static_cast<UINT>(ERROR_SUCCESS), qzdca::PerformZelquorMigration(session.handle()));
}

TEST(Migration, NoLinkInEitherCacheLetsAFileBeReadWrittenOrDeletedElsewhere)
{
    enum class LinkAt { kOldPackageFolder, kNewPackageFolder, kOldCache, kNewCache };
    struct Case {
        const char* name;
        LinkAt at;
        const wchar_t* settings;
    };
    const Case cases[] = {
        {"old package folder, move", LinkAt::kOldPackageFolder, L"ACTION=MOVE"},
        {"old package folder, copy", LinkAt::kOldPackageFolder, L"ACTION=COPY"},
        {"new package folder, move", LinkAt::kNewPackageFolder, L"ACTION=MOVE"},
        {"new package folder, copy", LinkAt::kNewPackageFolder, L"ACTION=COPY"},
        {"old cache itself, move", LinkAt::kOldCache, L"ACTION=MOVE"},
        {"new cache itself, move", LinkAt::kNewCache, L"ACTION=MOVE"},
    };
    qzdcom::testing::LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Predecessor machine;
        const std::wstring outside = machine.dir() / L"outside";
        // On the old side the link lies where the action reads from; on the new side, where it
        // would write.
        const bool oldSide = c.at == LinkAt::kOldPackageFolder || c.at == LinkAt::kOldCache;
        std::wstring oldCache = machine.OldCache();
        std::unique_ptr<DirectoryLink> link;
        switch (c.at) {
        case LinkAt::kOldPackageFolder:
            link = std::make_unique<DirectoryLink>(oldCache + L"\\Linked", outside);
            break;
        case LinkAt::kNewPackageFolder:
            CreateDirectoryW((machine.dir() / L"new").c_str(), nullptr);
            CreateDirectoryW(machine.NewCache().c_str(), nullptr);
            link = std::make_unique<DirectoryLink>(machine.NewCache() + L"\\301", outside);
            break;
        case LinkAt::kOldCache:
            // The old cache itself becomes a link, named through the machine key's PackageCacheDir
            // so the action takes its old cache from there.
            oldCache = machine.dir() / L"linked-cache";
            Machine::OldMachine().SetString(L"PackageCacheDir", oldCache);
            link = std::make_unique<DirectoryLink>(oldCache, outside);
            break;
        case LinkAt::kNewCache:
            CreateDirectoryW((machine.dir() / L"new").c_str(), nullptr);
            link = std::make_unique<DirectoryLink>(machine.NewCache(), outside);
            break;
        }
        // Without the link the case would show nothing, so a failure to make one stops the test
        // here.
        ASSERT_TRUE(link->made());
        // Old side: the link reaches a file outside under a name from the
        // list. New side: a genuine old file whose copy would land outside.
        const std::wstring linkedFile = oldCache + (c.at == LinkAt::kOldPackageFolder ? L"\\Linked" : L"\\App")
            + L"\\secret.txt";
        // Under a linked old cache, the package folder App lies inside the link's target, hence
        // the extra App level there.
        const std::wstring outsideFile = outside + (c.at == LinkAt::kOldCache ? L"\\App" : L"") + L"\\secret.txt";
        if (oldSide)
            Predecessor::WriteBytes(outsideFile, "outside");
        else
            Predecessor::WriteBytes(linkedFile, "old copy");
        Predecessor::WriteBytes(oldCache + L"\\App\\plain.txt", "plain");
        machine.WriteList(OnePackageList(L"301", {{L"plain.txt", oldCache + L"\\App\\plain.txt"},
                                                     {L"secret.txt", linkedFile}}));
        log.Clear();
        RunAction(machine, c.settings);

        // Each case must log at least one refusal.
        EXPECT_TRUE(log.Contains(L"Refusing")) << qzdcom::StringUtil::WideToUtf8(log.text());
        if (oldSide) {
            // The outside file stays as it was, and its bytes never reach the new cache.
            EXPECT_EQ("outside", ReadFileBytes(outsideFile));
            EXPECT_EQ("", ReadFileBytes(machine.NewCache() + L"\\301\\secret.txt"));
        } else {
            // Nothing is written outside through the link, and the old file stays even under MOVE,
            // since no copy was made.
            EXPECT_FALSE(Predecessor::Exists(outside + L"\\secret.txt"));
            EXPECT_FALSE(Predecessor::Exists(outside + L"\\plain.txt"));
            EXPECT_EQ("old copy", ReadFileBytes(linkedFile));
        }
        // Only a link in a package folder leaves the rest of the cache to migrate.
        const bool migrates = c.at == LinkAt::kOldPackageFolder;
        // A link in the old package folder refuses only the file reached through it; a link at a
        // cache root or at the package's new folder lies on every file's path, so plain.txt is
        // refused too.
        EXPECT_EQ(migrates ? "plain" : "", ReadFileBytes(machine.NewCache() + L"\\301\\plain.txt"));
        EXPECT_TRUE(Predecessor::Exists(outside)) << "a link is never removed through";
    }
}

TEST(Migration, APackageHoldingXAndXMigratingKeepsBothInEitherOrder)
{
    struct Case {
        bool temporaryNameFirst;
        const wchar_t* settings;
    };
    // Both orders run under MOVE and under COPY, so whichever file is copied first, neither can be
    // taken for the other's temporary.
    const Case cases[] = {{true, L"ACTION=MOVE"}, {false, L"ACTION=MOVE"}, {true, L"ACTION=COPY"},
        {false, L"ACTION=COPY"}};
    qzdcom::testing::LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.temporaryNameFirst ? "tool.exe.migrating first, " : "tool.exe first, ")
            + qzdcom::StringUtil::WideToUtf8(c.settings));
        const Predecessor machine;
        const std::wstring tool = machine.OldCache() + L"\\App\\tool.exe";
        Predecessor::WriteBytes(tool, "the tool");
        Predecessor::WriteBytes(tool + L".migrating", "the tool's own data");
        std::vector<ListedFile> files = {{L"tool.exe", tool}, {L"tool.exe.migrating", tool + L".migrating"}};
        if (c.temporaryNameFirst)
            std::swap(files[0], files[1]);
        machine.WriteList(OnePackageList(L"302", files));
        RunAction(machine, c.settings);

        // The action's temporaries have GUID names in the cache root, so a listed file whose name
        // ends in ".migrating" is an ordinary file here and arrives like any other.
        EXPECT_EQ("the tool", ReadFileBytes(machine.NewCache() + L"\\302\\tool.exe"));
        EXPECT_EQ("the tool's own data", ReadFileBytes(machine.NewCache() + L"\\302\\tool.exe.migrating"));
        const bool moving = std::wstring(c.settings) == L"ACTION=MOVE";
        EXPECT_EQ(!moving, Predecessor::Exists(tool));
        EXPECT_EQ(!moving, Predecessor::Exists(tool + L".migrating"));
    }
}

// The file system folds the case of every letter, not of ASCII alone: a
// package's "X.migrating" and another file "x" of the same folder are two
// files the list names, and both arrive.
TEST(Migration, FilesWhoseNamesDifferOnlyInTheCaseOfAnyLetterAllArrive)
{
    const std::wstring lowerApp = L"\u00e4pp";
    const std::wstring upperApp = L"\u00c4pp";
    struct Case {
        const char* name;
        bool twoPackages;
        const wchar_t* settings;
    };
    const Case cases[] = {
        {"one package, move", false, L"ACTION=MOVE"},
        {"one package, copy", false, L"ACTION=COPY"},
        {"two packages, one folder, move", true, L"ACTION=MOVE"},
        {"two packages, one folder, copy", true, L"ACTION=COPY"},
    };
    qzdcom::testing::LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Predecessor machine;
        // One package: "äpp.exe.migrating" then "Äpp.exe" in package 306. Two
        // packages of the one server id "äpp": "tool.exe.migrating" in the
        // first, "tool.exe" in the second. (Ids that differ in case go to no
        // folder of the other's: see the test below.)
        const std::wstring firstName = c.twoPackages ? L"tool.exe.migrating" : lowerApp + L".exe.migrating";
        const std::wstring secondName = c.twoPackages ? L"tool.exe" : upperApp + L".exe";
        const std::wstring first = machine.OldCache() + L"\\First\\" + firstName;
        const std::wstring second = machine.OldCache() + (c.twoPackages ? L"\\Second\\" : L"\\First\\") + secondName;
        Predecessor::WriteBytes(first, "first");
        Predecessor::WriteBytes(second, "second");
        if (c.twoPackages) {
            machine.WriteList(PackageList({{L"{GA}", L"First", lowerApp, L"COPY_TO_LOCAL", {{firstName, first}}, L""},
                {L"{GB}", L"Second", lowerApp, L"COPY_TO_LOCAL", {{secondName, second}}, L""}}));
        } else {
            machine.WriteList(PackageList({{L"{GA}", L"First", L"306", L"COPY_TO_LOCAL",
                {{firstName, first}, {secondName, second}}, L""}}));
        }
        log.Clear();
        RunAction(machine, c.settings);

        // The single package goes to folder 306; the two packages share the folder named by their
        // common id "äpp".
        const std::wstring newFolder = machine.NewCache() + L"\\" + (c.twoPackages ? lowerApp : L"306");
        EXPECT_EQ("first", ReadFileBytes(newFolder + L"\\" + firstName)) << qzdcom::StringUtil::WideToUtf8(log.text());
        EXPECT_EQ("second", ReadFileBytes(newFolder + L"\\" + secondName));
        // Neither file is taken for a temporary left by an earlier run.
        EXPECT_FALSE(log.Contains(L"left by an earlier run"));
        // A move deletes each old file once its copy is in place.
        const bool moving = std::wstring(c.settings) == L"ACTION=MOVE";
        EXPECT_EQ(!moving, Predecessor::Exists(first));
        EXPECT_EQ(!moving, Predecessor::Exists(second));
    }
}

// A package is placed in the folder named by its server id, as the package
// module finds it: an id that reaches a folder of another name, the short
// (8.3) name of an installed package's folder or another package's id in
// other letter case, fails that package alone, before any of its files is
// copied or deleted.
TEST(Migration, AnIdThatReachesAnotherPackagesFolderFailsThatPackageAlone)
{
    struct Case {
        const char* name;
        const wchar_t* installed; // a package folder in the new cache beforehand
        const wchar_t* first;     // the server id of the package listed first
        const wchar_t* refused;   // that of the second; null: the installed folder's short name
    };
    const Case cases[] = {
        {"the short name of an installed package's folder", L"1234567890", L"404", nullptr},
        {"an installed package's id in other letter case", L"PKG-B", L"404", L"pkg-b"},
        {"a package listed before in other letter case", nullptr, L"pkg-a", L"PKG-A"},
        {"one listed before, in other case beyond ASCII", nullptr, L"pkg-\u00e4", L"PKG-\u00c4"},
    };
    qzdcom::testing::LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Predecessor machine;
        // taken is the folder of another package: the one installed beforehand or, when there is
        // none, the folder of the package listed first.
        std::wstring taken = machine.NewCache() + L"\\" + (c.installed ? c.installed : c.first);
        std::wstring refused = c.refused ? c.refused : L"";
        if (c.installed) {
            Predecessor::WriteBytes(taken + L"\\data.dat", "installed");
            if (!c.refused) {
                // The short name is read from the file system. "1234567890" has ten characters,
                // more than a short name allows, but on a volume that keeps no short names the
                // long name comes back and the assertion below stops the case.
                wchar_t shortPath[MAX_PATH];
                const DWORD length = GetShortPathNameW(taken.c_str(), shortPath, MAX_PATH);
                ASSERT_TRUE(length > 0 && length < MAX_PATH);
                refused = qzdcom::Path::GetFileName(std::wstring(shortPath, length));
                ASSERT_NE(std::wstring(c.installed), refused) << "the folder needs a short name of its own";
            }
        }
        const std::wstring first = machine.OldCache() + L"\\First\\first.exe";
        const std::wstring data = machine.OldCache() + L"\\Refused\\data.dat";
        const std::wstring extra = machine.OldCache() + L"\\Refused\\extra.dat";
        const std::wstring last = machine.OldCache() + L"\\Last\\last.exe";
        Predecessor::WriteBytes(first, "first");
        Predecessor::WriteBytes(data, "refused data");
        Predecessor::WriteBytes(extra, "refused extra");
        Predecessor::WriteBytes(last, "last");
        // The refused package, set to HTTP_DOWNLOAD, sits between two packages that are migrated,
        // which shows that refusing it does not stop the others.
        machine.WriteList(PackageList({
            {L"{GF}", L"First", c.first, L"COPY_TO_LOCAL", {{L"first.exe", first}}, L""},
            {L"{GR}", L"Refused", refused, L"HTTP_DOWNLOAD", {{L"data.dat", data}, {L"extra.dat", extra}}, L""},
            {L"{GL}", L"Last", L"406", L"COPY_TO_LOCAL", {{L"last.exe", last}}, L""},
        }));
        log.Clear();
        RunAction(machine, L"ACTION=MOVE");

        const std::wstring refusedFolder = machine.NewCache() + L"\\" + refused;
        const std::wstring takenName = qzdcom::Path::GetFileName(taken);
        EXPECT_TRUE(log.Contains(L"Package GUID {GR} (Refused) refused: its folder " + refusedFolder
            + L" is the folder \"" + takenName + L"\" of another package\n"))
            << qzdcom::StringUtil::WideToUtf8(log.text());
        std::vector<std::wstring> names;
        // The taken folder must hold nothing of the refused package afterwards.
        qzdcom::Path::ListDirectory(taken, L"*", true, &names);
        if (c.installed) {
            EXPECT_EQ(std::vector<std::wstring>{L"data.dat"}, names);
            EXPECT_EQ("installed", ReadFileBytes(taken + L"\\data.dat"));
        } else {
            EXPECT_EQ(std::vector<std::wstring>{L"first.exe"}, names);
        }
        EXPECT_EQ("refused data", ReadFileBytes(data)) << "its old files stay";
        EXPECT_EQ("refused extra", ReadFileBytes(extra));
        EXPECT_EQ("first", ReadFileBytes(machine.NewCache() + L"\\" + c.first + L"\\first.exe"));
        EXPECT_EQ("last", ReadFileBytes(machine.NewCache() + L"\\406\\last.exe"));
        // The packages before and after the refused one are moved, so their old files are gone.
        EXPECT_FALSE(Predecessor::Exists(first));
        EXPECT_FALSE(Predecessor::Exists(last));
    }
}

// File names are read only for packages that are migrated, and no more of
// them than the package's section holds: a count no section can hold fails
// that package alone, at once.
TEST(Migration, AFileCountBeyondItsSectionFailsThatPackageAloneAtOnce)
{
    qzdcom::testing::LogCapture log;
    const Predecessor machine;
    const std::wstring shared = machine.OldCache() + L"\\Shared\\shared.exe";
    const std::wstring crafted = machine.OldCache() + L"\\Crafted\\crafted.exe";
    const std::wstring negative = machine.OldCache() + L"\\Negative\\negative.exe";
    const std::wstring sound = machine.OldCache() + L"\\Sound\\sound.exe";
    for (const std::wstring& file : {shared, crafted, negative, sound})
        Predecessor::WriteBytes(file, "bytes");
    // Shared lists a huge count but runs from the share, so it is skipped before its count is
    // checked. Crafted lists 2147483647 files against a section of five keys (DisplayName,
    // RazozevId, InstallMode, FileCount, File0), and Negative lists -1; both are refused before
    // any file name is read. Sound's empty fileCount writes its real count of 1.
    machine.WriteList(PackageList({
        {L"{GS}", L"Shared", L"401", L"RUN_FROM_SHARE", {{L"shared.exe", shared}}, L"2147483647"},
        {L"{GC}", L"Crafted", L"402", L"COPY_TO_LOCAL", {{L"crafted.exe", crafted}}, L"2147483647"},
        {L"{GN}", L"Negative", L"403", L"HTTP_DOWNLOAD", {{L"negative.exe", negative}}, L"-1"},
        {L"{GP}", L"Sound", L"404", L"COPY_TO_LOCAL", {{L"sound.exe", sound}}, L""},
    }));
    RunAction(machine, L"ACTION=MOVE");

    EXPECT_EQ("bytes", ReadFileBytes(machine.NewCache() + L"\\404\\sound.exe"));
    EXPECT_FALSE(Predecessor::Exists(sound));
    EXPECT_TRUE(log.Contains(L"Package GUID {GS} (Shared) is RUN_FROM_SHARE, skipped\n"));
    EXPECT_TRUE(log.Contains(L"Package GUID {GC} (Crafted) lists 2147483647 files in a section of 5 keys, skipped\n"))
        << qzdcom::StringUtil::WideToUtf8(log.text());
    EXPECT_TRUE(log.Contains(L"Package GUID {GN} (Negative) lists -1 files in a section of 5 keys, skipped\n"));
    for (const std::wstring& file : {shared, crafted, negative}) {
        SCOPED_TRACE(qzdcom::StringUtil::WideToUtf8(file));
        EXPECT_EQ("bytes", ReadFileBytes(file));
    }
    // None of the skipped or refused packages gets a folder in the new cache.
    EXPECT_FALSE(Predecessor::Exists(machine.NewCache() + L"\\401"));
    EXPECT_FALSE(Predecessor::Exists(machine.NewCache() + L"\\402"));
    EXPECT_FALSE(Predecessor::Exists(machine.NewCache() + L"\\403"));
}

TEST(Migration, AMoveFinishesAFileAlreadyInPlaceOnlyWhenItsBytesMatch)
{
    struct Case {
        const char* name;
        const char* inPlace;
        bool finished;
    };
    // Only an exact byte match counts as a finished move. The sizes differ for "shorter" (6 bytes
    // against 8) and "empty" (0 against 8); "same size, other bytes" is 8 against 8 but differs in
    // its last byte.
    const Case cases[] = {
        {"same bytes", "the tool", true},
        {"same size, other bytes", "the toot", false},
        {"shorter", "the to", false},
        {"empty", "", false},
    };
    qzdcom::testing::LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Predecessor machine;
        const std::wstring tool = machine.OldCache() + L"\\App\\tool.exe";
        const std::wstring placed = machine.NewCache() + L"\\303\\tool.exe";
        Predecessor::WriteBytes(tool, "the tool");
        Predecessor::WriteBytes(placed, c.inPlace);
        machine.WriteList(OnePackageList(L"303", {{L"tool.exe", tool}}));
        log.Clear();
        RunAction(machine, L"ACTION=MOVE");

        // The file already in place is never overwritten; on a mismatch the copy fails with
        // "already exists" and the old file stays.
        EXPECT_EQ(c.inPlace, ReadFileBytes(placed));
        EXPECT_EQ(c.finished ? "" : "the tool", ReadFileBytes(tool));
        EXPECT_EQ(!c.finished, log.Contains(L"Destination path " + placed + L" already exists\n"));
        // The emptied old folders go with the last file.
        EXPECT_EQ(!c.finished, Predecessor::Exists(machine.OldCache()));
    }
}

TEST(Migration, TemporariesAKilledRunLeftGoAndNoOtherFileDoes)
{
    qzdcom::testing::LogCapture log;
    const Predecessor machine;
    const std::wstring tool = machine.OldCache() + L"\\App\\tool.exe";
    Predecessor::WriteBytes(tool, "the tool");
    machine.WriteList(OnePackageList(L"304", {{L"tool.exe", tool}}));
    struct Left {
        const wchar_t* path;
        bool goes;
    };
    // Only names in the cache root that are a braced 38-character GUID followed by ".migrating",
    // with hex digits in either case and dashes where a GUID has them, are this code's
    // temporaries, and those go. The same names one folder down, other lengths, extra endings, and
    // names of the right length without the GUID form all stay.
    const Left left[] = {
        // This build's temporaries, in the cache folder itself.
        {L"{0D1C2B3A-4F5E-6A7B-8C9D-0E1F2A3B4C5D}.migrating", true},
        {L"{0d1c2b3a-4f5e-6a7b-8c9d-0e1f2a3b4c5e}.migrating", true},
        // Names alike that no run of this build made; beside a package file,
        // one may be a file of another package in the same folder.
        {L"304\\tool.exe.migrating", false},
        {L"notes.migrating", false},
        {L"{0D1C2B3A-4F5E-6A7B-8C9D-0E1F2A3B4C5D}.migrating.txt", false},
        {L"{not-a-guid-at-all-but-the-right-size}.migrating", false},
        {L"304\\{0D1C2B3A-4F5E-6A7B-8C9D-0E1F2A3B4C5D}.migrating", false},
        {L"304\\notes.txt.migrating", false},
        {L"305\\tool.exe.migrating", false},
    };
    for (const Left& l : left)
        Predecessor::WriteBytes(machine.NewCache() + L"\\" + l.path, "left");
    // This run makes a temporary of its own for tool.exe and renames it into place; the listing at
    // the end checks that nothing of that form is left behind.
    RunAction(machine, L"ACTION=MOVE");

    EXPECT_EQ("the tool", ReadFileBytes(machine.NewCache() + L"\\304\\tool.exe"));
    for (const Left& l : left) {
        SCOPED_TRACE(qzdcom::StringUtil::WideToUtf8(l.path));
        EXPECT_EQ(!l.goes, Predecessor::Exists(machine.NewCache() + L"\\" + l.path));
    }
    std::vector<std::wstring> names;
    // Lists *.migrating in the cache root, so exactly the two names without the GUID form placed
    // there should remain.
    qzdcom::Path::ListDirectory(machine.NewCache(), L"*.migrating", true, &names);
    EXPECT_EQ((std::vector<std::wstring>{L"notes.migrating", L"{not-a-guid-at-all-but-the-right-size}.migrating"}),
        names)
        << "no temporary of this run stays";
}

} // namespace
