#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qzdclient {

// What the update service reports at the end of a check or an install.
struct UpdateResult {
    std::string productId;
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t patch = 0;
    uint32_t build = 0;
    std::string detail;
    bool success = false;
    bool available = false;
    // 12: the user cancelled the authorisation prompt of an install.
    int32_t status = 0;
};

// The update that the last check found.
struct UpdateDescription {
    std::string key;  // product id, "/", update id
    std::string productId;
    std::string name;
    std::string text;
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t patch = 0;
    uint32_t build = 0;
};

// Hands administrator credentials (UTF-8) to the service's pending request.
// False, with the service's reason in *error, when it refuses them.
using AdminCredentialsAnswer =
    std::function<bool(const std::string& user, const std::string& password, std::string* error)>;

// The service's reports. They arrive on the service's own thread (the update
// poll thread), or on the caller's thread when the service answers at once.
class UpdateServiceListener {
public:
    virtual void OnUpdateProgress(const std::string& productId, const std::string& text, int percent) = 0;
    // isInstall: the result ends an install, else a check.
    virtual void OnUpdateResult(bool isInstall, const UpdateResult& result) = 0;
    // The answer stays valid until it is called or the next request comes.
    virtual void OnAdminCredentialsRequest(unsigned attempt, AdminCredentialsAnswer answer) = 0;

protected:
    ~UpdateServiceListener() = default;
};

// The outside update-service library as the updater drives it: one check or
// install at a time, results reported to the listener. Operations are
// called on the main thread; the destructor stops the service's thread
// before it returns, so no report arrives afterwards.
class UpdateService {
public:
    virtual ~UpdateService() = default;

    // A check or an install is running.
    virtual bool IsBusy() = 0;
    // The one server certificate (PEM) to trust besides the system's; empty for none.
    virtual void SetServerPem(const std::string& pem) = 0;
    // Connects to the update URL (UTF-8), looks for a newer build and
    // downloads it; false while busy.
    virtual bool BeginCheck(const std::string& url) = 0;
    // The update the last check found; false when none was ever found.
    virtual bool GetUpdate(const std::string& productId, UpdateDescription* update) = 0;
    // Downloads and installs the update of that key; false while busy.
    virtual bool BeginInstall(const std::string& key) = 0;
    // Ends the running operation with a failed result (empty detail,
    // status 0), reported like any other result.
    virtual void FailPendingOperation() = 0;
    // Answers the pending administrator-credentials request as refused (the
    // user cancelled the dialog); the install then ends as cancelled. A
    // service that cannot refuse ends the operation as failed instead.
    virtual void RefuseAdminCredentials() { FailPendingOperation(); }
    // Stops the service's thread: once it returns, no report arrives. The
    // owner calls it while the reports can still reach everything they use.
    virtual void Stop() {}
};

struct UpdateServiceSettings {
    std::string productId;      // "ruduroviz"
    std::string version;        // the product's, DOVUZOR_VERSION_TEXT
    std::string programFolder;  // UTF-8, with the trailing backslash
    std::string fallbackXml;    // UTF-8: the installer description the service falls back on
};

using UpdateServiceFactory =
    std::function<std::unique_ptr<UpdateService>(const UpdateServiceSettings& settings, UpdateServiceListener* listener)>;

// The detail of every check while the program has no update service.
constexpr char kUpdateServiceMissing[] = "The update service is not available in this installation";

// Stands in for the update-service library until the program links it: never
// busy, finds nothing, and ends every check at once (on the caller's thread)
// with a failed result whose detail is kUpdateServiceMissing.
std::unique_ptr<UpdateService> CreateUnavailableUpdateService(const UpdateServiceSettings& settings,
    UpdateServiceListener* listener);

} // namespace qzdclient
