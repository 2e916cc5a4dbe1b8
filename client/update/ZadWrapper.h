#pragma once

#include "client/update/UpdateService.h"
#include "client/update/ZadApi.h"
#include "common/base/CriticalSection.h"
#include "common/base/ProductVersion.h"
#include "common/base/UniqueResource.h"

#include <windows.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace zad {

// The last update a check found.
struct ZadUpdateInfo {
    std::string key;  // product id, "/", update id
    std::string productId;
    std::string name;
    std::string text;
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;
    uint32_t build = 0;
    uint32_t reserved = 0;
};

// Drives the update-service library for the updater: one client for the
// product, its callbacks run on a poll thread of the wrapper's own, its
// connect, search, download and install steps turned into progress, result
// and credentials reports to the listener (on that poll thread). One check
// or install at a time. Only one wrapper may exist at a time: it starts and
// shuts down the process's poll loop. An operation that the library leaves
// without a report for longer than the silence limit ends as failed (the
// time spent waiting for the user's credentials does not count), and what
// the library reports for it afterwards is ignored.
class ZadWrapper : public qzdclient::UpdateService {
public:
    static constexpr char kProductId[] = "ruduroviz";
    static constexpr uint32_t kBuild = DOVUZOR_BUILD_NUMBER;

    ZadWrapper(const std::string& programFolder, const std::string& fallbackXml,
        qzdclient::UpdateServiceListener* listener);
    ZadWrapper(const ZadWrapper&) = delete;
    ZadWrapper& operator=(const ZadWrapper&) = delete;
    // Stops the poll thread (within one poll round) and frees the client,
    // which stops waiting for an installer it started and leaves it running.
    ~ZadWrapper() override;

    bool IsBusy() override;
    void SetServerPem(const std::string& pem) override;
    bool BeginCheck(const std::string& url) override;
    bool GetUpdate(const std::string& productId, qzdclient::UpdateDescription* update) override;
    bool BeginInstall(const std::string& key) override;
    void FailPendingOperation() override;
    void RefuseAdminCredentials() override;
    void Stop() override;

    // The poll thread's id, for tests that check it has ended; 0 without one.
    DWORD PollThreadId() const { return m_pollThreadId; }
    // The poll adapters the library is given.
    const ZadPollInterface& PollInterface() const { return m_pollInterface; }
    // The longest an operation may go without a report from the library;
    // kSilenceLimitMs unless set. Any thread.
    void SetSilenceLimit(DWORD milliseconds);

    // Long enough for a slow download, whose progress the library reports
    // with each percent, and for an installer at work.
    static constexpr DWORD kSilenceLimitMs = 10 * 60 * 1000;

private:
    // The context the library is given for one operation, so that a report
    // of an operation that timed out is known for what it is. Kept for the
    // wrapper's life: the library may still hold it.
    struct Operation {
        ZadWrapper* wrapper;
        unsigned id;
    };

    struct InstallJob {
        const ZadUpdateItem* item;
        std::string productId;
    };

    static DWORD WINAPI PollThread(void* self);
    static void StaticWatch(void* self);
    void Watch();
    void StartOperation();
    Operation* CurrentOperation();
    // Takes a report of the library: false when it belongs to an operation that has ended by time-out.
    bool TakeReport(const Operation* operation);
    void ConnectClients();
    void OnConnected(int status);
    void OnCheckList(ZadUpdateList* list);
    void OnInstallList(ZadUpdateList* list);
    void CbProgress(const ZadUpdateItem* item, int code, const ZadProgressStatus& status);
    void InstallOneBulletin(const ZadUpdateItem* item);
    void NextInstallJob();
    void ReportProgress(const char* text, int percent);
    void ReportFailure(bool success, const std::string& detail, int32_t status);
    void ReportCheck(bool success, const std::string& detail, const ZadUpdateItem* item);
    void FailByMode(const std::string& detail);
    int AuthRequest(ZadAuthResponseFunction respond, void* responseContext);
    bool ProcessAdminCredentials(const std::string* user, const std::string* password, std::string* error);

    static void StaticConnected(ZadClient* client, int status, void* context);
    static void StaticProgress(ZadClient* client, const ZadUpdateItem* item, int code,
        const ZadProgressStatus* status, void* context);
    static int StaticAuthRequest(ZadAuthResponseFunction respond, void* context, void* responseContext);
    static void LogSink(int level, void* unused, const char* format, va_list args);

    qzdclient::UpdateServiceListener* m_listener;
    std::string m_fallbackXml;
    std::string m_productId;
    ZadVersionTriple m_clientVersion = {DOVUZOR_VERSION_MAJOR, DOVUZOR_VERSION_MINOR, DOVUZOR_VERSION_PATCH};
    ZadPollInterface m_pollInterface = {};
    ZadClient* m_client = nullptr;
    qzdcom::UniqueHandle m_pollThread;
    DWORD m_pollThreadId = 0;
    volatile uint8_t m_stop = 0;

    CriticalSection m_lock;
    bool m_busy = false;
    bool m_installWanted = false;
    bool m_installing = false;
    bool m_hasUpdate = false;
    std::string m_updateUrl;
    std::string m_wantedId;
    ZadUpdateInfo m_update;
    qzdclient::UpdateResult m_result;
    std::deque<InstallJob> m_installQueue;
    ZadAuthResponseFunction m_authRespond = nullptr;
    void* m_authContext = nullptr;
    std::deque<std::unique_ptr<Operation>> m_operations;
    Operation* m_operation = nullptr;
    ULONGLONG m_lastReport = 0;
    DWORD m_silenceLimitMs = kSilenceLimitMs;
    bool m_watching = false;
};

// The update-service factory of the program: the wrapper over libudx.
std::unique_ptr<qzdclient::UpdateService> CreateZadUpdateService(const qzdclient::UpdateServiceSettings& settings,
    qzdclient::UpdateServiceListener* listener);

} // namespace zad
