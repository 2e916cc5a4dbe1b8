#pragma once

#include "api/razozev-api.h"
#include "client/Installer.h"
#include "client/ModuleManager.h"
#include "common/Config.h"
#include "common/ThreadTask.h"
#include "common/base/UniqueResource.h"
#include "session/RazozevClient.h"
#include "session/RazozevClientListener.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace qzdclient {

struct EntitlementSyncStatus {
    int32_t state;             // 0 never run, 1 a check is running, 2 idle
    int32_t nextCheckTime;     // Unix seconds; -1 before the first check
    int32_t secondsUntilNext;  // -1 before the first check
    int32_t itemCount;         // items of the last successful check
};

// Fetches the entitled resources on its own thread when its timer fires or a
// check is asked for, and hands them to the installer. Checks may also run
// on the pipe server thread (Recheck(true)); one atomic compare-and-set lets
// only one run at a time. The owner calls Stop, waits for the thread and only
// then destroys the task.
class EntitlementTask : public qzdcom::ThreadTask, public qzdcom::RazozevClientListener {
public:
    EntitlementTask(std::shared_ptr<qzdcom::Config> config, std::shared_ptr<qzdcom::RazozevClient> session,
        std::shared_ptr<Installer> installer, std::shared_ptr<ModuleManager> moduleManager);
    virtual ~EntitlementTask();

    // now: run a check on this thread and return its status; else ask the
    // task's thread for one and return success.
    Status Recheck(bool now);
    // Any thread; the thread ends after the check it may be running.
    void Stop();
    // Waits for the thread to end; false when it did not within timeoutMs.
    bool Join(DWORD timeoutMs);
    EntitlementSyncStatus GetSyncStatus();

    void RazozevStateChanged(qzdcom::RazozevClient* session, qzdcom::ClientState oldState,
        qzdcom::ClientState newState) override;

    Status PerformEntitlementCheck();
    int32_t StartCheckTimer();
    bool ParseResourceEntitlements(const ROZResourceDetailsArrayContainer& container, EntitledSet* entitled);
    static void DumpROZResourceDetails(const ROZResourceDetails& details);

protected:
    Status ThreadMain() override;

private:
    // Lets a test end a check early at the moment of its choosing: the race
    // it stands for is too narrow to make happen from outside.
    friend class EntitlementTaskTestAccess;

    Status RunCheck(bool* won);
    void EndCheck(bool won);

    std::shared_ptr<qzdcom::Config> m_config;
    std::shared_ptr<qzdcom::RazozevClient> m_session;
    std::shared_ptr<Installer> m_installer;
    std::shared_ptr<ModuleManager> m_moduleManager;
    qzdcom::UniqueHandle m_timer;
    qzdcom::UniqueHandle m_checkNow;
    qzdcom::UniqueHandle m_stop;
    std::atomic<int32_t> m_state{0};
    std::atomic<int32_t> m_nextCheckTime{-1};
    std::atomic<int32_t> m_secondsUntilNext{-1};
    std::atomic<int32_t> m_itemCount{0};
};

} // namespace qzdclient
