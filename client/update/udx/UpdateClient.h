#pragma once

#include "client/update/ZadApi.h"
#include "common/base/UniqueResource.h"

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace udx {

// Error codes of the stand-in update service (zad_strerror gives their texts).
enum Error : int {
    kOk = 0,
    kErrorInvalidArgument = 1,
    kErrorNotConnected = 2,
    kErrorConnect = 3,
    kErrorHttp = 4,
    kErrorCatalogue = 5,
    kErrorNoSuchItem = 6,
    kErrorWrite = 7,
    kErrorSizeMismatch = 8,
    kErrorDigestMismatch = 9,
    kErrorNotDownloaded = 10,
    kErrorInstallerStart = 11,
    kErrorInstallerFailed = 12,
    kErrorCancelled = 13,
    kErrorCredentials = 14,
    kErrorBusy = 15,
    kErrorIncomplete = 16,
    kErrorClosing = 17,
    kErrorCatalogueTooLarge = 18,
};

// The most of a catalogue that is read: a server that sends more, or a body
// without end, fails the connection rather than filling the memory.
constexpr uint64_t kMaxCatalogueBytes = 4 * 1024 * 1024;

const char* ErrorText(int code);

// One offered build. The public record comes first: the caller gets a
// pointer to it and the library finds the rest behind it.
struct Item {
    ZadUpdateItem record = {};
    ZadVersionRecord versionRecord = {};
    ZadVersionTriple triple = {};
    std::string id;
    std::string name;
    std::string text;
    std::string url;  // relative to the update URL
    std::string sha256;
    uint64_t size = 0;
    bool elevate = false;
    std::string localPath;  // set once downloaded and checked
    bool offered = false;   // listed by the last catalogue fetched
    bool busy = false;      // a download or an install of it runs
};

struct ItemList {
    std::vector<const Item*> items;
};

// A client of the update service: fetches the catalogue from the update URL,
// downloads a build and checks it against the catalogue's size and SHA-256,
// and installs it by running the installer beside the program. Network and
// installer work runs on threads of its own; every callback is run on the
// caller's poll thread, through an event registered with its poll interface.
// Every operation that started ends in a callback, unless the client is
// freed first: freeing it cancels the transfers in flight at once and stops
// waiting for a running installer, which is left to finish on its own.
// An item is downloaded or installed by one operation at a time; another
// one asked for meanwhile is refused with kErrorBusy, so that its package
// is never rewritten while an installer reads it. Each item's package has a
// file of its own in the temporary folder, whatever its id.
class UpdateClient {
public:
    UpdateClient(const char* productId, const char* version, const char* programFolder, const char* tmpFolder,
        const ZadPollInterface& poll, ZadProgressCallback progress, ZadAuthRequestCallback auth);
    ~UpdateClient();
    UpdateClient(const UpdateClient&) = delete;
    UpdateClient& operator=(const UpdateClient&) = delete;

    int SetOption(int option, intptr_t value);
    int SetFallbackDescription(const char* text);
    int Connect(const char* url, ZadConnectCallback done, void* context);
    int Search(const ZadSearchQuery* query, ZadUpdateList** list);
    int Download(const ZadUpdateItem* item, void* context);
    int Install(const ZadUpdateItem* item, void* context);

    // A pending credentials request; public for the response function.
    struct Credentials;

private:
    // Takes each piece of a body as it arrives; false stops the transfer.
    using Sink = std::function<bool(const char* data, size_t size)>;

    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    // Runs work on a thread of its own; when it throws, failed runs instead.
    void Start(std::function<void()> work, std::function<void()> failed);
    void JoinFinishedWorkers();
    void Post(std::function<void()> callback);
    static void RunPosted(void* clientData);
    void Progress(const Item* item, int code, int value, int status, void* context);
    Item* Find(const ZadUpdateItem* item);
    // Marks the item busy for one download or install: kErrorBusy when it
    // already is, kErrorNotDownloaded when a package is needed and missing.
    int Claim(Item* item, bool needsPackage);
    void Release(Item* item);
    // Claims the item and runs work for it; when work throws, the item is
    // released and failedCode with failedError ends the operation.
    int StartClaimed(Item* item, bool needsPackage, std::function<void()> work, int failedCode, int failedError,
        void* context);
    int Fetch(const std::string& url, const Sink& sink, uint64_t maxSize, const std::function<void(int)>& onPercent,
        std::string* problem);
    bool Transfer(void* easy, int* curlResult);
    bool Closing();
    int FetchCatalogue(const std::string& url);
    void DownloadWork(Item* item, void* context);
    int StoreChecked(const std::string& url, const std::wstring& part, uint64_t size, const std::string& sha256,
        const std::function<void(int)>& onPercent, std::string* problem);
    void InstallWork(Item* item, void* context);
    void RemovePackage(Item* item);
    bool WaitForCredentials(void* context, std::shared_ptr<Credentials>* answer);
    int RunInstaller(Item* item, void* context);
    int FollowInstaller(HANDLE output, HANDLE readDone, HANDLE process, Item* item, void* context);
    std::string InstallerArguments(const Item* item) const;

    std::string m_productId;
    std::string m_version;
    std::string m_programFolder;
    std::string m_tmpFolder;
    ZadPollInterface m_poll;
    ZadProgressCallback m_progress;
    ZadAuthRequestCallback m_auth;
    qzdcom::UniqueHandle m_wake;
    // Set once the client closes: ends the waits for a running installer.
    qzdcom::UniqueHandle m_closed;

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::string m_trustedPem;
    std::string m_fallback;
    std::string m_url;
    bool m_connected = false;
    bool m_closing = false;
    std::vector<std::unique_ptr<Item>> m_items;
    std::vector<std::function<void()>> m_posted;
    std::list<Worker> m_workers;
    // The multi handles of the transfers in flight, woken when the client closes.
    std::set<void*> m_transfers;
};

} // namespace udx
