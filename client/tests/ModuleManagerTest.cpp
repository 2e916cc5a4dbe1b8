/*
 * Checks how ModuleManager turns a registry list of key-to-library entries into loaded modules. It
 * covers which entries are refused, which module serves a kind, how calls and results pass to and
 * from a module, and the defaults for optional exports a library lacks. Each test writes the list
 * with List, then Load builds a manager with an in-memory config and loads the modules. Destroying
 * the manager cleans up every library it initialised, once each.
 */
#include "client/ModuleManager.h"
#include "client/tests/FakeModules.h"
#include "common/testing/LogCapture.h"
#include "common/testing/TempRegKey.h"

#include <gtest/gtest.h>

using clienttest::FakeModuleHandle;
using clienttest::MakeItem;
using qzdclient::ModuleManager;
using qzdclient::ModuleWrapper;
using qzdcom::testing::LogCapture;
using qzdcom::testing::TempRegKey;

namespace {

class ModuleManagerTest : public ::testing::Test {
protected:
    // One registry value per module: the key as its name, the library file as its data.
    void List(const std::wstring& key, const std::wstring& fileName)
    {
        ASSERT_TRUE(m_list.registry()->SetString(key, fileName).IsSuccess());
    }
    std::unique_ptr<ModuleManager> Load()
    {
        auto manager = std::make_unique<ModuleManager>(qzdcom::Config::CreateInMemory(), m_list.registry());
        manager->LoadModules();
        return manager;
    }

    LogCapture m_log;
    TempRegKey m_list;
};

TEST_F(ModuleManagerTest, BadEntriesAreSkippedAndTheSmallerKeyServesASharedKind)
{
    FakeModuleHandle a(L"fakemodule_a.dll");
    FakeModuleHandle b(L"fakemodule_b.dll");
    FakeModuleHandle noFind(L"fakemodule_nofind.dll");
    a->displayName = L"Module A";
    b->displayName = L"Module B";
    // a and b both serve kind 0 and only b serves 8, so kind 0 needs a rule to choose between
    // them.
    b->acceptedKinds = {0, 8};
    List(L"zeta", L"fakemodule_a.dll");
    List(L"Alpha", L"fakemodule_b.dll");
    List(L"folder", L"sub\\fakemodule_a.dll");
    List(L"slash", L"sub/fakemodule_a.dll");
    List(L"nowhere", L"no-such-module.dll");
    List(L"nofind", L"fakemodule_nofind.dll");
    // A value that is not a string is skipped with a logged error.
    ASSERT_TRUE(m_list.SetRaw(L"number", REG_DWORD, "\1\0\0\0", 4));

    {
        auto manager = Load();
        // Ordinal order: capitals sort before lower case.
        auto kind0 = manager->FindModuleForType(0);
        ASSERT_TRUE(kind0);
        EXPECT_EQ(kind0->GetKey(), L"Alpha");
        EXPECT_EQ(manager->FindModuleForType(8)->GetKey(), L"Alpha");
        EXPECT_FALSE(manager->FindModuleForType(1));
        // Keeps the caller's order and drops kinds no module serves: 8 and 0 stay, 1 and 7 go.
        EXPECT_EQ(manager->FilterTypesWithModules({8, 1, 0, 7}), (std::vector<int32_t>{8, 0}));

        EXPECT_TRUE(m_log.Contains(L"Error reading value for number -- skipped"));
        EXPECT_TRUE(m_log.Contains(L"Invalid DLL name sub\\fakemodule_a.dll -- skipped"));
        EXPECT_TRUE(m_log.Contains(L"Invalid DLL name sub/fakemodule_a.dll -- skipped"));
        EXPECT_TRUE(m_log.Contains(L"Failed to location path to no-such-module.dll -- skipped"));
        // The library lacking this export is refused outright, so it is never initialised, never
        // cleaned up and logs no call.
        EXPECT_TRUE(m_log.Contains(L"FindResourceFromIdOrData() missing in "));
        EXPECT_TRUE(m_log.Contains(L"Failed to create nofind module from DLL "));
        EXPECT_TRUE(m_log.Contains(L"Loaded a module for \"Module A\""));
        EXPECT_TRUE(m_log.Contains(L"Loaded a module for \"Module B\""));
        EXPECT_EQ(noFind.cleanups(), 0) << "a refused library is never initialised or cleaned up";
        EXPECT_EQ(noFind->Calls().size(), 0u);
    }
    // Leaving the scope destroys the manager, which cleans up each loaded module once.
    EXPECT_EQ(a.cleanups(), 1);
    EXPECT_EQ(b.cleanups(), 1);
}

TEST_F(ModuleManagerTest, NoListMeansNoModules)
{
    // The list key does not exist, so no module keys are found and no kind has a module.
    ModuleManager manager(qzdcom::Config::CreateInMemory(), m_list.registry(L"missing"));
    manager.LoadModules();
    EXPECT_FALSE(manager.FindModuleForType(0));
    EXPECT_TRUE(manager.FilterTypesWithModules({0, 1, 8}).empty());
    EXPECT_TRUE(m_log.Contains(L"Found 0 module keys under "));
}

TEST_F(ModuleManagerTest, FailedInitKeepsTheModuleAndStillCleansUp)
{
    FakeModuleHandle a(L"fakemodule_a.dll");
    a->initCode = SC_DIRECTORY_CREATE_ERROR;
    a->displayName = L"Broken";
    List(L"pkg", L"fakemodule_a.dll");
    {
        auto manager = Load();
        auto module = manager->FindModuleForType(0);
        ASSERT_TRUE(module);
        // A failed start-up is kept in the init status instead of dropping the module, which still
        // serves kind 0.
        EXPECT_EQ(module->GetInitStatus().code, SC_DIRECTORY_CREATE_ERROR);
        EXPECT_TRUE(m_log.Contains(L"Failed to initialize \"Broken\" module ("));
        EXPECT_TRUE(m_log.Contains(L"SC_DIRECTORY_CREATE_ERROR"));
        // Launches still reach a module whose start-up failed.
        EXPECT_TRUE(module->LaunchResource(MakeItem(L"1"), {}, nullptr).IsSuccess());
    }
    // Cleanup still runs for a module whose init failed, as its last call.
    EXPECT_EQ(a.cleanups(), 1);
    EXPECT_EQ(a->Calls().back(), L"cleanup");
}

TEST_F(ModuleManagerTest, MissingOptionalExportsGiveTheirDefaults)
{
    FakeModuleHandle minimal(L"fakemodule_minimal.dll");
    minimal->displayName = L"Minimal";
    List(L"min", L"fakemodule_minimal.dll");
    // This manager lives to the end of the test, so no cleanup call shows up in the final check.
    auto manager = Load();
    EXPECT_TRUE(m_log.Contains(L"VerifyResource() missing in "));
    EXPECT_TRUE(m_log.Contains(L"LaunchResource() missing in "));
    EXPECT_TRUE(m_log.Contains(L"AuthorizeResource() missing in "));
    auto module = manager->FindModuleForType(0);
    ASSERT_TRUE(module);
    EXPECT_TRUE(module->GetInitStatus().IsSuccess());

    // With no launch export the wrapper answers itself and puts the display name in argument1. A
    // missing authorize succeeds with a logged notice, and a missing verify succeeds.
    const Status launch = module->LaunchResource(MakeItem(L"1"), {}, nullptr);
    EXPECT_EQ(launch.code, SC_MODULE_LAUNCH_UNSUPPORTED_X);
    EXPECT_EQ(launch.argument1, L"Minimal");
    EXPECT_TRUE(module->AuthorizeResource(MakeItem(L"1"), {}).IsSuccess());
    EXPECT_TRUE(m_log.Contains(L"Module \"min\" does not implement AUTHFUNC"));
    EXPECT_TRUE(module->VerifyResource(MakeItem(L"1")).IsSuccess());
    EXPECT_EQ(minimal->Calls(), (std::vector<std::wstring>{L"init"}));
}

TEST_F(ModuleManagerTest, CallsReachTheModuleAndCarryItsResults)
{
    FakeModuleHandle a(L"fakemodule_a.dll");
    List(L"pkg", L"fakemodule_a.dll");
    auto manager = Load();
    auto module = manager->FindModuleForType(0);
    ASSERT_TRUE(module);

    auto item = MakeItem(L"7");
    a->verifyResults[L"7"] = SC_RESOURCE_FILE_NOT_INSTALLED;
    EXPECT_EQ(module->VerifyResource(item).code, SC_RESOURCE_FILE_NOT_INSTALLED);
    // Install mode 2 reaches the module unchanged, and the fake then lists the item as installed.
    EXPECT_TRUE(module->InstallResource(item, 2, false).IsSuccess());
    EXPECT_EQ(a->lastInstallMode, 2);

    std::vector<std::shared_ptr<qzdcom::DesktopItem>> installed;
    EXPECT_TRUE(module->GetInstalledResources(&installed).IsSuccess());
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ(installed[0]->GetId(), L"7");

    std::shared_ptr<qzdcom::DesktopItem> found;
    EXPECT_TRUE(module->FindResourceFromIdOrData(L"x", {{L"id", L"7"}}, &found).IsSuccess());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->GetId(), L"7");
    // Cleared first, so the next check shows that a miss leaves the pointer empty.
    found.reset();
    EXPECT_EQ(module->FindResourceFromIdOrData(L"x", {{L"id", L"8"}}, &found).code, SC_RESOURCE_NOT_INSTALLED);
    EXPECT_FALSE(found);

    a->authorizeCode = SC_PATH_IS_NOT_EXECUTABLE;
    EXPECT_EQ(module->AuthorizeResource(item, {{L"path", L"x.txt"}}).code, SC_PATH_IS_NOT_EXECUTABLE);
    EXPECT_EQ(a->lastData.at(L"path"), L"x.txt");
    a->uninstallResults[L"7"] = SC_RESOURCE_IN_USE;
    EXPECT_EQ(module->UninstallResource(item, true).code, SC_RESOURCE_IN_USE);
    // Once the module and the caller's lists let go, the host keeps no
    // reference of its own to the item it handed over.
    installed.clear();
    a->installed.clear();
    // A use count of 1 means only this test's local still holds the item.
    EXPECT_EQ(item.use_count(), 1);
}

} // namespace
