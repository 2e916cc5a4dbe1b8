/*
 * Drives Installer::ReplaceAll against two fake modules listed in a temporary registry key. It
 * checks what each pass installs, verifies, reinstalls or uninstalls, using the fakes' call logs,
 * the captured log and a listener. Each test shapes the fakes' installed lists and canned results
 * first, then calls Start, which loads the modules and builds the installer. Records makes the
 * server-side items, and CompletionRecorder keeps each pass's completion counts and the module
 * errors it is told about.
 */
#include "client/Installer.h"
#include "client/tests/FakeModules.h"
#include "common/testing/LogCapture.h"
#include "common/testing/TempRegKey.h"

#include <gtest/gtest.h>

#include <deque>

using clienttest::FakeModuleHandle;
using clienttest::MakeItem;
using qzdclient::EntitledSet;
using qzdclient::Installer;
using qzdclient::ModuleManager;
using qzdcom::ResourceDesktopItem;
using qzdcom::testing::LogCapture;

namespace {

// Server records for entitled items; the strings live as long as the test.
class Records {
public:
    // Each call appends a new record and its strings, so items made earlier keep their data; the
    // name is "App " plus the id, as in the logged "App old".
    std::shared_ptr<ResourceDesktopItem> Item(const std::string& id, const std::string& version,
        qzdcom::ResourceType type = qzdcom::RESOURCE_TYPE_VARIDE)
    {
        ROZResourceDetails& details = m_details.emplace_back();
        details = ROZResourceDetails{};
        details.id = Keep(id);
        details.name = Keep("App " + id);
        details.type = static_cast<ROZResourceType>(type);
        if (type == qzdcom::RESOURCE_TYPE_VARIDE)
            details.details.varide.appVersion = Keep(version);
        return std::make_shared<ResourceDesktopItem>(details);
    }

private:
    // A deque never moves its elements on emplace_back, so the pointer stays valid as long as
    // Records lives.
    char* Keep(const std::string& text) { return m_texts.emplace_back(text).data(); }
    std::deque<std::string> m_texts;
    std::deque<ROZResourceDetails> m_details;
};

// Ignores per-item changes; keeps each completion as {expected, installed, changes} and each
// module error by the module's key.
struct CompletionRecorder : qzdclient::InstallerListener {
    void HandleInstallerResourceChange(qzdclient::InstallChangeKind, std::shared_ptr<qzdcom::DesktopItem>,
        Status) override
    {
    }
    void HandleInstallerCompletion(uint64_t expected, uint64_t installed, uint64_t changes) override
    {
        completions.push_back({expected, installed, changes});
    }
    void HandleInstallerModuleError(std::shared_ptr<qzdclient::ModuleWrapper> module, Status) override
    {
        moduleErrors.push_back(module->GetKey());
    }
    std::vector<std::vector<uint64_t>> completions;
    std::vector<std::wstring> moduleErrors;
};

class InstallerTest : public ::testing::Test {
protected:
    // Module a (key "a") takes kind 0 and module b (key "b") takes kind 8; a refresh setting of 2
    // gives no shell refresh even when a pass changes things.
    void SetUp() override
    {
        m_packages->acceptedKinds = {0};
        m_appV->acceptedKinds = {8};
        ASSERT_TRUE(m_list.registry()->SetString(L"a", L"fakemodule_a.dll").IsSuccess());
        ASSERT_TRUE(m_list.registry()->SetString(L"b", L"fakemodule_b.dll").IsSuccess());
        SetRefresh(2);
        m_config->SetInstallMode(qzdcom::INSTALL_MODE_HTTP_DOWNLOAD);
    }
    void Start()
    {
        m_manager = std::make_shared<ModuleManager>(m_config, m_list.registry());
        m_manager->LoadModules();
        m_installer = std::make_unique<Installer>(m_config, m_manager);
        m_installer->SetShellRefresh([this] { ++m_refreshes; });
        m_installer->AddListener(&m_recorder);
    }
    void SetRefresh(uint32_t value) { m_config->SetDword(qzdcom::CONFIG_DESKTOP_REFRESH, value); }
    std::vector<std::wstring> InstalledIds(FakeModuleHandle& module)
    {
        std::vector<std::wstring> ids;
        for (const auto& item : module->installed)
            ids.push_back(item->GetId() + L"@" + item->GetKey());
        return ids;
    }

    LogCapture m_log;
    qzdcom::testing::TempRegKey m_list;
    FakeModuleHandle m_packages{L"fakemodule_a.dll"};
    FakeModuleHandle m_appV{L"fakemodule_b.dll"};
    std::shared_ptr<qzdcom::Config> m_config = qzdcom::Config::CreateInMemory();
    std::shared_ptr<ModuleManager> m_manager;
    std::unique_ptr<Installer> m_installer;
    CompletionRecorder m_recorder;
    Records m_records;
    int m_refreshes = 0;
};

TEST_F(InstallerTest, DecidesEachItemAndUninstallsWhatIsNoLongerEntitled)
{
    m_packages->installed = {MakeItem(L"same", L"1.0"), MakeItem(L"old", L"1.0"), MakeItem(L"broken", L"2"),
        MakeItem(L"gone", L"1"), MakeItem(L"case", L"A")};
    m_packages->verifyResults[L"broken"] = SC_RESOURCE_FILE_NOT_INSTALLED;
    m_packages->installResults[L"fails"] = SC_RESOURCE_UNPARSABLE;
    Start();
    // Drops the calls made while loading, so the expected sequence starts at the pass's "list".
    m_packages->calls.clear();

    EntitledSet entitled;
    entitled[qzdcom::RESOURCE_TYPE_VARIDE] = {m_records.Item("new", "1"), m_records.Item("same", "1.0"),
        m_records.Item("old", "1.1"), m_records.Item("broken", "2"), m_records.Item("fails", "1"),
        m_records.Item("case", "a")};
    // Traced: new is absent, so it is installed. same matches 1.0, so it is only verified. old
    // goes from 1.0 to 1.1, so it is uninstalled and installed. broken matches but fails its
    // verify, so it is installed. fails gets an install error. case differs only by "A" against
    // "a" and is still reinstalled. gone is not entitled and is uninstalled last.
    EXPECT_TRUE(m_installer->ReplaceAll(entitled));

    EXPECT_EQ(m_packages->Calls(),
        (std::vector<std::wstring>{L"list", L"install:new", L"verify:same", L"uninstall:old", L"install:old",
            L"verify:broken", L"install:broken", L"install:fails", L"uninstall:case", L"install:case",
            L"uninstall:gone"}));
    EXPECT_EQ(m_packages->lastInstallMode, qzdcom::INSTALL_MODE_HTTP_DOWNLOAD);
    // 6 entitled; all but the failed install are in place; new, old, broken, case and gone changed.
    EXPECT_EQ(m_recorder.completions, (std::vector<std::vector<uint64_t>>{{6, 5, 5}}));
    EXPECT_TRUE(m_log.Contains(L"Checking 6 entitled items with current install database\n"));
    EXPECT_TRUE(m_log.Contains(L"\"App old\" old was build 1.0, changing to 1.1\n"));
    EXPECT_TRUE(m_log.Contains(L"is broken - fixing\n"));
    EXPECT_TRUE(m_log.Contains(L"\"App same\" same already installed\n"));
    EXPECT_TRUE(m_log.Contains(L"no longer entitled - uninstalling\n"));

    // The second pass finds everything in place but the item that would not install.
    m_packages->calls.clear();
    // Now broken verifies; fails still gets its install error, so it stays the one missing item
    // and the pass changes nothing.
    m_packages->verifyResults.clear();
    m_installer->ReplaceAll(entitled);
    EXPECT_EQ(m_recorder.completions.back(), (std::vector<uint64_t>{6, 5, 0}));
}

TEST_F(InstallerTest, DuplicateEntitledIdsMatchOneInstalledItem)
{
    m_packages->installed = {MakeItem(L"dup", L"1"), MakeItem(L"twice", L"1"), MakeItem(L"twice", L"1")};
    Start();
    EntitledSet entitled;
    // Both "dup" entries count towards expected 3 and both match the one installed dup; the single
    // change is removing the extra installed "twice".
    entitled[qzdcom::RESOURCE_TYPE_VARIDE] = {m_records.Item("dup", "1"), m_records.Item("dup", "1"),
        m_records.Item("twice", "1")};
    m_installer->ReplaceAll(entitled);
    // The second copy of "twice" is not entitled and goes.
    EXPECT_EQ(m_packages->Calls().back(), L"uninstall:twice");
    EXPECT_EQ(m_recorder.completions.back(), (std::vector<uint64_t>{3, 3, 1}));
}

TEST_F(InstallerTest, UnsupportedAndBrokenTypesAreLeftAlone)
{
    // Module b's start-up fails, so its kind is left alone. Its v stays although the AppV list is
    // empty, and key "b" is reported once although ReplaceAll runs twice.
    m_appV->initCode = SC_DIRECTORY_CREATE_ERROR;
    m_appV->installed = {MakeItem(L"v", L"1", qzdcom::RESOURCE_TYPE_APPV)};
    m_packages->installed = {MakeItem(L"p", L"1")};
    Start();
    EntitledSet entitled;
    entitled[qzdcom::RESOURCE_TYPE_SAAS] = {m_records.Item("s", "0", qzdcom::RESOURCE_TYPE_SAAS)};
    entitled[qzdcom::RESOURCE_TYPE_APPV] = {};
    // An empty Varide list still reaches module a and uninstalls its p.
    entitled[qzdcom::RESOURCE_TYPE_VARIDE] = {};
    m_installer->ReplaceAll(entitled);
    m_installer->ReplaceAll(entitled);

    EXPECT_EQ(InstalledIds(m_appV), (std::vector<std::wstring>{L"v@1"}));
    EXPECT_TRUE(m_packages->installed.empty()) << "an empty list uninstalls all the module has";
    EXPECT_EQ(m_recorder.moduleErrors, (std::vector<std::wstring>{L"b"}));
    EXPECT_TRUE(m_log.Contains(L"No module loaded for ROZ_SaaSResource: 1 resources ignored\n"));
    EXPECT_TRUE(m_log.Contains(L"Bad module loaded for ROZ_AppVResource: 0 resources skipped\n"));
}

TEST_F(InstallerTest, AFailedListSkipsTheModuleForThePass)
{
    m_packages->installed = {MakeItem(L"p", L"1")};
    // The listing fails, so the pass neither keeps checking p nor installs q.
    m_packages->listCode = SC_FILE_READ_ERROR;
    Start();
    EntitledSet entitled;
    entitled[qzdcom::RESOURCE_TYPE_VARIDE] = {m_records.Item("p", "1"), m_records.Item("q", "1")};
    m_installer->ReplaceAll(entitled);
    EXPECT_EQ(m_packages->Calls().back(), L"list");
    EXPECT_TRUE(m_log.Contains(L"SC_FILE_READ_ERROR"));
}

TEST_F(InstallerTest, ShellRefreshFollowsTheSetting)
{
    struct Case {
        uint32_t setting;
        bool withChanges;
        int refreshes;
    };
    // Each case gives the setting, whether the pass changes anything and the expected refreshes.
    // Only setting 0 with changes refreshes, and then once for a pass of four installs.
    for (const Case& c : {Case{0, true, 1}, Case{0, false, 0}, Case{1, true, 0}, Case{2, true, 0}}) {
        SCOPED_TRACE(c.setting);
        SetRefresh(c.setting);
        m_packages->installed.clear();
        // A new manager and installer per case; the counter is reset after Start.
        Start();
        m_refreshes = 0;
        EntitledSet entitled;
        if (c.withChanges)
            entitled[qzdcom::RESOURCE_TYPE_VARIDE] = {m_records.Item("1", "1"), m_records.Item("2", "1"),
                m_records.Item("3", "1")};
        entitled[qzdcom::RESOURCE_TYPE_APPV] = {m_records.Item("v", "1", qzdcom::RESOURCE_TYPE_APPV)};
        if (!c.withChanges)
            m_appV->installed = {entitled[qzdcom::RESOURCE_TYPE_APPV].front()};
        else
            m_appV->installed.clear();
        m_installer->ReplaceAll(entitled);
        EXPECT_EQ(m_refreshes, c.refreshes);
    }
}

} // namespace
