/*
 * Tests EntitlementTask against the session fixture's server with two fake module DLLs listed in a
 * temporary registry key. Build wires the pieces in a fixed order: token and session first, then
 * the ModuleManager that loads the listed DLLs, the Installer over it, and the task over all
 * three. Results are read back from the fakes' installed lists, the server's recorded requests,
 * the config store and the captured log. The concurrency tests keep one check parked in the
 * package module's list call on two manual-reset events, so that other checks meet a busy task.
 */
#include "client/EntitlementTask.h"
#include "client/tests/FakeModules.h"
#include "common/testing/LogCapture.h"
#include "common/testing/TempRegKey.h"
#include "session/tests/SessionFixture.h"

#include <gtest/gtest.h>

using clienttest::FakeModuleHandle;
using qzdclient::EntitlementTask;
using qzdclient::Installer;
using qzdclient::ModuleManager;
using qzdcom::testing::LogCapture;

namespace qzdclient {

// Calls EndCheck(false) from outside the task, so a test can end a check that never ran while
// another one is still held.
class EntitlementTaskTestAccess {
public:
    // What a check does that passed the busy test just before another one
    // won, and then found the session gone.
    static void EndEarly(EntitlementTask& task) { task.EndCheck(false); }
};

} // namespace qzdclient

namespace {

constexpr char kLauncher[] = "/SAAS/API/1.0/REST/user/resources/launcher";
// Bounds every wait on the held list call, the log, and the thread's Join.
constexpr DWORD kWaitMs = 20000;

class EntitlementTaskTest : public session::testing::SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        // The package fake takes kind 0 and the other fake takes kind 8; with these, the launcher
        // request asks for VARIDE and leaves out SAAS.
        m_packages->acceptedKinds = {0};
        m_appV->acceptedKinds = {8};
        // Memory stores have no defaults: give the shipped period.
        m_config->SetDword(qzdcom::CONFIG_ENTITLEMENT_CHECK_PERIOD, 300);
    }
    void TearDown() override
    {
        // The release event is set before Stop so that a check still held in the list call can
        // finish; otherwise Join would run for the full kWaitMs and fail.
        SetEvent(m_listRelease.get());
        if (m_task) {
            m_task->Stop();
            EXPECT_TRUE(m_task->Join(kWaitMs));
        }
        // The events close together with the fixture, so the DLL's state must stop pointing at
        // them before a later test loads the DLL again.
        m_packages->listHeld = nullptr;
        m_packages->listRelease = nullptr;
        SessionTest::TearDown();
    }
    void ListModules()
    {
        // LoadModules reads this key: each value names a module DLL, here one per fake.
        m_list.registry()->SetString(L"a", L"fakemodule_a.dll");
        m_list.registry()->SetString(L"b", L"fakemodule_b.dll");
    }
    void Build(bool signedIn)
    {
        // The token has to be saved before NewClient so that the new session finds it; an unsigned
        // session is left uninitialised, and Recheck then reports SC_SESSION_NOT_READY.
        if (signedIn)
            SaveValidToken();
        m_session = NewClient();
        if (signedIn) {
            ASSERT_TRUE(m_session->Initialize(true, true));
        }
        m_manager = std::make_shared<ModuleManager>(m_config, m_list.registry());
        m_manager->LoadModules();
        m_installer = std::make_shared<Installer>(m_config, m_manager);
        // Replaces the shell refresh with a no-op, so installs in a test refresh nothing outside
        // it.
        m_installer->SetShellRefresh([] {});
        m_task = std::make_shared<EntitlementTask>(m_config, m_session, m_installer, m_manager);
    }
    // The next check stops in the package module's list call until
    // ReleaseList; the held thread holds no lock of the host's or the log's.
    void HoldList()
    {
        m_packages->listHeld = m_listHeld.get();
        m_packages->listRelease = m_listRelease.get();
    }
    // Returns false if the module did not reach its list call within kWaitMs.
    bool WaitUntilListHeld() { return WaitForSingleObject(m_listHeld.get(), kWaitMs) == WAIT_OBJECT_0; }
    void ReleaseList() { SetEvent(m_listRelease.get()); }
    // Signed in, the task's thread running a check that is held in the list
    // call. Held in the module rather than in a log call: a thread stopped in
    // the log holds the log's lock, and the busy check logs first.
    void StartHeldCheck()
    {
        ListModules();
        ASSERT_NO_FATAL_FAILURE(Build(true));
        HoldList();
        ASSERT_TRUE(m_task->Start().IsSuccess());
        // Recheck(false) only asks the task's thread for a check; the wait below confirms the
        // thread is inside it, and at that point the state is 1 (busy).
        EXPECT_TRUE(m_task->Recheck(false).IsSuccess());
        ASSERT_TRUE(WaitUntilListHeld());
        EXPECT_EQ(m_task->GetSyncStatus().state, 1);
    }
    size_t Occurrences(const std::wstring& piece)
    {
        const std::wstring text = m_log.text();
        size_t count = 0;
        // The search resumes after each match, so matches never overlap: "aa" is counted once in
        // "aaa".
        for (size_t at = text.find(piece); at != std::wstring::npos; at = text.find(piece, at + piece.size()))
            ++count;
        return count;
    }
    // What the server saw, for the failure messages.
    std::string Recorded()
    {
        std::string text;
        for (const auto& request : m_server.Requests())
            text += std::to_string(request.seq) + " " + request.method + " " + request.target + " -> "
                + std::to_string(request.answerStatus) + "\n";
        return text;
    }
    std::vector<std::wstring> Ids(FakeModuleHandle& module)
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
    std::shared_ptr<qzdcom::RazozevClient> m_session;
    std::shared_ptr<ModuleManager> m_manager;
    std::shared_ptr<Installer> m_installer;
    std::shared_ptr<EntitlementTask> m_task;
    qzdcom::UniqueHandle m_listHeld{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    qzdcom::UniqueHandle m_listRelease{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

TEST_F(EntitlementTaskTest, CheckInstallsWhatTheServerEntitles)
{
    // Resource 0 is copied three times: 43 with the same GUID, 44 set to activationState 2, and 45
    // with a GUID of its own.
    Json::Value state = m_server.State();
    Json::Value resources = state["resources"];
    Json::Value duplicate = resources[0];
    duplicate["id"] = "43";
    Json::Value otherCase = resources[0];
    otherCase["id"] = "45";
    otherCase["guid"] = "{5c3b2a1d-0f4e-4b6a-9c8d-7e6f5a4b3c2d}";
    Json::Value inactive = resources[0];
    inactive["id"] = "44";
    inactive["guid"] = "{00000000-0000-0000-0000-000000000044}";
    inactive["activationState"] = 2;
    resources.append(duplicate);
    resources.append(inactive);
    resources.append(otherCase);
    Json::Value changes;
    changes["resources"] = resources;
    ASSERT_TRUE(m_server.SetState(changes));
    ListModules();
    // "gone" is installed but no longer entitled, so the check has to remove it. A last-check
    // value of 1 lets the test see that it moved.
    m_packages->installed = {clienttest::MakeItem(L"gone", L"1")};
    m_config->SetDword(qzdcom::CONFIG_LAST_ENTITLEMENT_CHECK, 1);
    ASSERT_NO_FATAL_FAILURE(Build(true));

    const Status status = m_task->Recheck(true);
    ASSERT_TRUE(status.IsSuccess()) << qzdcom::StringUtil::WideToUtf8(status.ToString());
    // Indices run 42, 91, 43, 44, 45: 43 is dropped as already seen and 44 is skipped, which
    // leaves three items; 42 and 45 go to the package fake and 91 to the other fake.
    EXPECT_EQ(Ids(m_packages), (std::vector<std::wstring>{L"42@7.9", L"45@7.9"}));
    EXPECT_EQ(Ids(m_appV).size(), 1u);
    EXPECT_EQ(Ids(m_appV)[0].substr(0, 3), L"91@");
    EXPECT_GT(m_config->GetDword(qzdcom::CONFIG_LAST_ENTITLEMENT_CHECK), 1u);
    const auto requests = m_server.RequestsTo(kLauncher);
    ASSERT_EQ(requests.size(), 1u);
    const std::string types = requests[0].Param("types");
    EXPECT_NE(types.find("VARIDE"), std::string::npos) << types;
    EXPECT_EQ(types.find("SAAS"), std::string::npos) << "no module takes SaaS: " << types;

    const qzdclient::EntitlementSyncStatus sync = m_task->GetSyncStatus();
    EXPECT_EQ(sync.state, 2);
    EXPECT_EQ(sync.itemCount, 3);
    // With the 300-second period, the next check is scheduled just under 300 seconds ahead.
    EXPECT_GT(sync.secondsUntilNext, 290);
    // The server leaves out the SaaS record: 42, 91, then the three added.
    EXPECT_TRUE(m_log.Contains(L"Resource #3 not activated -- skipped\n"));
    EXPECT_TRUE(m_log.Contains(L"Resource #2: Varide GUID {5C3B2A1D-0F4E-4B6A-9C8D-7E6F5A4B3C2D} already seen"));
    EXPECT_TRUE(m_log.Contains(L"Parsed 5 resources into 3 items:\n"));
}

TEST_F(EntitlementTaskTest, WithoutModulesNothingIsAskedAndTheCheckStillCounts)
{
    ASSERT_NO_FATAL_FAILURE(Build(true));
    // Before any check, the state is 0 and nextCheckTime is -1.
    EXPECT_EQ(m_task->GetSyncStatus().state, 0);
    EXPECT_EQ(m_task->GetSyncStatus().nextCheckTime, -1);
    EXPECT_TRUE(m_task->Recheck(true).IsSuccess());
    EXPECT_TRUE(m_server.RequestsTo(kLauncher).empty());
    // Even with no module to ask and no request sent, the check still stamps the last-check time.
    EXPECT_GT(m_config->GetDword(qzdcom::CONFIG_LAST_ENTITLEMENT_CHECK), 0u);
}

TEST_F(EntitlementTaskTest, SessionNotReadyIsRetriedAfterOnePeriod)
{
    ListModules();
    ASSERT_NO_FATAL_FAILURE(Build(false));
    EXPECT_EQ(m_task->Recheck(true).code, SC_SESSION_NOT_READY);
    EXPECT_EQ(m_task->GetSyncStatus().state, 2);
    EXPECT_TRUE(m_log.Contains(L"Scheduled next entitlement check 300 seconds from now\n"));
    // The failed check stamps nothing but still schedules a retry after one full period.
    EXPECT_EQ(m_config->GetDword(qzdcom::CONFIG_LAST_ENTITLEMENT_CHECK), 0u);
}

TEST_F(EntitlementTaskTest, PeriodIsKeptWithinBounds)
{
    ASSERT_NO_FATAL_FAILURE(Build(false));
    // Pairs of stored period and returned period: values below 5 come back as 5 and values above
    // 86400 as 86400. 0xFFFFFFFF also comes back as 5, not 86400.
    const std::pair<uint32_t, int32_t> cases[] = {{3, 5}, {100000, 86400}, {0xFFFFFFFF, 5}, {300, 300}, {5, 5}};
    for (const auto& [stored, period] : cases) {
        m_config->SetDword(qzdcom::CONFIG_ENTITLEMENT_CHECK_PERIOD, stored);
        EXPECT_EQ(m_task->StartCheckTimer(), period) << stored;
    }
}

TEST_F(EntitlementTaskTest, ThreadChecksOnRequestAndASecondCheckMeanwhileIsBusy)
{
    ASSERT_NO_FATAL_FAILURE(StartHeldCheck());
    // A synchronous Recheck(true) is refused while the thread's check is held, and it logs
    // "skipped" without touching the busy state.
    EXPECT_EQ(m_task->Recheck(true).code, SC_SESSION_IS_BUSY);
    // Only the check that made the state busy makes it idle again.
    EXPECT_EQ(m_task->GetSyncStatus().state, 1) << "a refused check reset the busy state";
    EXPECT_EQ(m_task->Recheck(true).code, SC_SESSION_IS_BUSY);
    // A request while the check runs is absorbed by it.
    EXPECT_TRUE(m_task->Recheck(false).IsSuccess());
    ReleaseList();
    // Waiting for the scheduling line makes sure the held check has finished before Stop.
    ASSERT_TRUE(m_log.WaitFor(L"Scheduled next entitlement check", kWaitMs));
    m_task->Stop();
    EXPECT_TRUE(m_task->Join(kWaitMs));
    EXPECT_EQ(m_task->GetSyncStatus().state, 2);
    EXPECT_EQ(m_server.RequestsTo(kLauncher).size(), 1u) << Recorded();
    EXPECT_EQ(Occurrences(L"Performing entitlement check & update\n"), 1u);
    EXPECT_EQ(Occurrences(L"Check already in progress; skipped\n"), 2u);
    EXPECT_TRUE(m_log.Contains(L"Stop event signalled: ending thread\n"));
}

TEST_F(EntitlementTaskTest, ACheckThatEndsEarlyLeavesTheRunningOneBusy)
{
    ASSERT_NO_FATAL_FAILURE(StartHeldCheck());
    // The early end must leave state 1, because only the check that set busy may clear it.
    qzdclient::EntitlementTaskTestAccess::EndEarly(*m_task);
    EXPECT_EQ(m_task->GetSyncStatus().state, 1) << "a check that did not run reset the busy state";
    EXPECT_EQ(m_task->Recheck(true).code, SC_SESSION_IS_BUSY);
    ReleaseList();
    m_task->Stop();
    EXPECT_TRUE(m_task->Join(kWaitMs));
    EXPECT_EQ(m_task->GetSyncStatus().state, 2);
    EXPECT_EQ(m_server.RequestsTo(kLauncher).size(), 1u) << Recorded();
}

} // namespace
