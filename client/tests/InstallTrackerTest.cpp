/*
 * Tests InstallTracker on a ModuleWrapper built from the fake package DLL, with a Recorder
 * registered as its listener. Each test brackets actions between Begin(expected) and Complete;
 * Complete returns the expected, installed and change counts and passes them to the listeners. The
 * fake's installResults and uninstallResults maps force a failure code for a given id, and Calls()
 * records the order in which the tracker called the module.
 */
#include "client/InstallTracker.h"
#include "client/tests/FakeModules.h"
#include "common/Hooks.h"
#include "common/Path.h"
#include "common/testing/LogCapture.h"
#include "common/testing/StatusText.h"

#include <gtest/gtest.h>

using clienttest::FakeModuleHandle;
using clienttest::MakeItem;
using qzdclient::InstallChangeKind;
using qzdclient::InstallTracker;
using qzdclient::ModuleWrapper;
using qzdcom::DesktopItem;
using qzdcom::testing::LogCapture;

namespace {

// Stores every listener callback as plain values, so that whole sequences can be compared.
struct Recorder : qzdclient::InstallerListener {
    struct Change {
        InstallChangeKind kind;
        std::wstring id;
        StatusCode code;
    };
    void HandleInstallerResourceChange(InstallChangeKind kind, std::shared_ptr<DesktopItem> item,
        Status status) override
    {
        changes.push_back({kind, item->GetId(), status.code});
    }
    void HandleInstallerCompletion(uint64_t expected, uint64_t installed, uint64_t changeCount) override
    {
        completions.push_back({expected, installed, changeCount});
    }
    void HandleInstallerModuleError(std::shared_ptr<ModuleWrapper> module, Status status) override
    {
        moduleErrors.push_back(module->GetKey() + L":" + std::to_wstring(status.code));
    }
    std::vector<Change> changes;
    std::vector<std::vector<uint64_t>> completions;
    std::vector<std::wstring> moduleErrors;
};

// Every clock reading is 1999 ms after the previous one, so each action
// lasts just under two seconds.
DWORD WINAPI SlowClock()
{
    // The counter is static, so it keeps rising from one call to the next: each action measures
    // 1999 ms, which the log shows as "1 seconds" after truncation.
    static DWORD now = 0;
    now += 1999;
    return now;
}

class InstallTrackerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::wstring path;
        ASSERT_TRUE(qzdcom::Path::GetModulePath(nullptr, &path).IsSuccess());
        // Loads the DLL from the test executable's own folder. The key "pkg" is the name that
        // appears in module errors.
        m_module = ModuleWrapper::CreateFromDllPath(L"pkg",
            path.substr(0, path.find_last_of(L'\\')) + L"\\fakemodule_a.dll");
        ASSERT_TRUE(m_module);
        m_tracker.AddListener(&m_recorder);
    }
    std::vector<uint64_t> Complete()
    {
        const InstallTracker::Counts counts = m_tracker.Complete();
        return {counts.expected, counts.installed, counts.changes};
    }

    LogCapture m_log;
    FakeModuleHandle m_fake{L"fakemodule_a.dll"};
    std::shared_ptr<ModuleWrapper> m_module;
    InstallTracker m_tracker;
    Recorder m_recorder;
};

TEST_F(InstallTrackerTest, CountsAndNotifiesEachKindOfAction)
{
    qzdcom::ScopedHook<qzdcom::hooks::TickCountFn> clock(qzdcom::hooks::TickCount(), &SlowClock);
    m_fake->installResults[L"bad"] = SC_RESOURCE_UNPARSABLE;
    m_tracker.Begin(4);
    EXPECT_TRUE(m_tracker.TrackInstall(m_module, MakeItem(L"1"), 1, false).IsSuccess());
    EXPECT_EQ(m_tracker.TrackInstall(m_module, MakeItem(L"bad"), 1, false).code, SC_RESOURCE_UNPARSABLE);
    EXPECT_TRUE(m_tracker.TrackRepair(m_module, MakeItem(L"2"), 1, false).IsSuccess());
    // An unchanged item counts as installed but is neither notified nor logged.
    EXPECT_TRUE(m_tracker.TrackUnchanged(m_module, MakeItem(L"3")).IsSuccess());
    EXPECT_TRUE(m_tracker.TrackUninstall(m_module, MakeItem(L"old"), true).IsSuccess());
    // Begin(4) gives expected 4. Installed is 3 (items 1, 2 and 3; neither the failed install nor
    // the uninstall counts). Changes is 3 (the install, the repair and the uninstall).
    EXPECT_EQ(Complete(), (std::vector<uint64_t>{4, 3, 3}));

    ASSERT_EQ(m_recorder.changes.size(), 4u) << "an unchanged item is not notified";
    EXPECT_EQ(m_recorder.changes[0].kind, qzdclient::INSTALL_CHANGE_INSTALL);
    EXPECT_EQ(m_recorder.changes[1].kind, qzdclient::INSTALL_CHANGE_INSTALL);
    EXPECT_EQ(m_recorder.changes[1].code, SC_RESOURCE_UNPARSABLE);
    EXPECT_EQ(m_recorder.changes[2].kind, qzdclient::INSTALL_CHANGE_REPAIR);
    EXPECT_EQ(m_recorder.changes[3].kind, qzdclient::INSTALL_CHANGE_UNINSTALL);
    EXPECT_EQ(m_recorder.completions, (std::vector<std::vector<uint64_t>>{{4, 3, 3}}));

    EXPECT_TRUE(m_log.Contains(L"Installed \"App 1\" 1 in 1 seconds\n"));
    EXPECT_TRUE(m_log.Contains(L"Failed to install \"App bad\" bad: SC_RESOURCE_UNPARSABLE"));
    EXPECT_TRUE(m_log.Contains(L"Repaired \"App 2\" 2 in 1 seconds\n"));
    EXPECT_TRUE(m_log.Contains(L"Uninstalled \"App old\" old in 1 seconds\n"));
    EXPECT_FALSE(m_log.Contains(L"App 3"));
}

TEST_F(InstallTrackerTest, UpdateStopsAtAFailedUninstallAndReportsTheLastCall)
{
    m_tracker.Begin(2);
    m_fake->uninstallResults[L"1"] = SC_RESOURCE_IN_USE;
    // Item 1's uninstall fails, so its install is never called. Item 2's uninstall succeeds and
    // its install fails; Calls() shows exactly this order.
    EXPECT_EQ(m_tracker.TrackUpdate(m_module, MakeItem(L"1", L"v1"), MakeItem(L"1", L"v2"), 1, false).code,
        SC_RESOURCE_IN_USE);
    m_fake->installResults[L"2"] = SC_RESOURCE_INSTALL_FAILED;
    EXPECT_EQ(m_tracker.TrackUpdate(m_module, MakeItem(L"2", L"v1"), MakeItem(L"2", L"v2"), 1, false).code,
        SC_RESOURCE_INSTALL_FAILED);
    EXPECT_EQ(m_fake->Calls(),
        (std::vector<std::wstring>{L"uninstall:1", L"uninstall:2", L"install:2"}));
    EXPECT_EQ(Complete(), (std::vector<uint64_t>{2, 0, 0}));
    ASSERT_EQ(m_recorder.changes.size(), 2u);
    EXPECT_EQ(m_recorder.changes[0].kind, qzdclient::INSTALL_CHANGE_UPDATE);
    EXPECT_EQ(m_recorder.changes[0].code, SC_RESOURCE_IN_USE);
    EXPECT_EQ(m_recorder.changes[1].code, SC_RESOURCE_INSTALL_FAILED);
    EXPECT_TRUE(m_log.Contains(L"Failed to update \"App 1\" 1: SC_RESOURCE_IN_USE"));

    // Begin resets the counts, so this pass reports only its own single update.
    m_tracker.Begin(1);
    EXPECT_TRUE(m_tracker.TrackUpdate(m_module, MakeItem(L"3", L"v1"), MakeItem(L"3", L"v2"), 1, false).IsSuccess());
    EXPECT_EQ(Complete(), (std::vector<uint64_t>{1, 1, 1}));
    EXPECT_EQ(m_fake->installed.back()->GetKey(), L"v2") << "the entitled item is the one installed";
}

// Until its ModuleInit has run, a module's error names the module.
TEST_F(InstallTrackerTest, AModuleNotStartedYetIsNamedInItsError)
{
    // The fixture never initialises the module, so its init status is still
    // SC_MODULE_NOT_INITIALIZED.
    const Status init = m_module->GetInitStatus();
    EXPECT_EQ(SC_MODULE_NOT_INITIALIZED, init.code);
    EXPECT_TRUE(qzdcom::testing::NamesWithoutBlanks(init, {L"pkg"}));
}

TEST_F(InstallTrackerTest, ModuleErrorIsReportedOncePerRunAndEmptyPassesStillComplete)
{
    Recorder second;
    m_tracker.AddListener(&second);
    for (int pass = 0; pass < 3; ++pass) {
        m_tracker.Begin(0);
        // The same module error is reported in all three passes. Listeners hear it only once, so
        // the suppression lasts across Begin and Complete.
        EXPECT_TRUE(m_tracker.ReportModuleError(m_module, Status(SC_MODULE_NOT_INITIALIZED), 5).IsSuccess());
        if (pass == 2) {
            EXPECT_TRUE(m_tracker.TrackUninstall(m_module, MakeItem(L"gone"), false).IsSuccess());
        }
        m_tracker.Complete();
    }
    EXPECT_EQ(m_recorder.moduleErrors, (std::vector<std::wstring>{L"pkg:55"}));
    EXPECT_EQ(second.moduleErrors, m_recorder.moduleErrors);
    // Complete still notifies on empty passes. Only the third pass counts a change: its uninstall,
    // which adds to changes but not to installed.
    EXPECT_EQ(m_recorder.completions, (std::vector<std::vector<uint64_t>>{{0, 0, 0}, {0, 0, 0}, {0, 0, 1}}));
}

} // namespace
