/*
 * Stands in for the update-service library in installations that lack it: every check fails at
 * once through the listener, no update is ever found and no install starts. The results go to the
 * listener on the caller's thread, so OnUpdateResult runs before BeginCheck returns.
 */
#include "client/update/UpdateService.h"

namespace qzdclient {

namespace {

class UnavailableUpdateService : public UpdateService {
public:
    UnavailableUpdateService(const UpdateServiceSettings& settings, UpdateServiceListener* listener)
        : m_productId(settings.productId), m_listener(listener)
    {
    }

    bool IsBusy() override { return false; }
    void SetServerPem(const std::string&) override {}
    // Returns true because the check has already ended: the failed result has gone out as a check
    // result (isInstall false).
    bool BeginCheck(const std::string&) override
    {
        ReportFailure(kUpdateServiceMissing);
        return true;
    }
    bool GetUpdate(const std::string&, UpdateDescription*) override { return false; }
    bool BeginInstall(const std::string&) override { return false; }
    // Reports a failed check with an empty detail, whether or not anything was running.
    void FailPendingOperation() override { ReportFailure(""); }

private:
    void ReportFailure(const std::string& detail)
    {
        UpdateResult result;
        result.productId = m_productId;
        result.detail = detail;
        m_listener->OnUpdateResult(false, result);
    }

    std::string m_productId;
    UpdateServiceListener* m_listener;
};

} // namespace

std::unique_ptr<UpdateService> CreateUnavailableUpdateService(const UpdateServiceSettings& settings,
    UpdateServiceListener* listener)
{
    return std::make_unique<UnavailableUpdateService>(settings, listener);
}

} // namespace qzdclient
