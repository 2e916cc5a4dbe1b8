#include "client/update/udx/UpdateClient.h"

#include "client/update/udx/UdxLog.h"

#include <curl/curl.h>
#include <json/json.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>

namespace udx {

namespace {

constexpr char kInstallerName[] = "udx-installer.exe";
constexpr char kLatest[] = "latest";

std::wstring Wide(const std::string& text)
{
    if (text.empty())
        return std::wstring();
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

std::string JoinUrl(const std::string& base, const std::string& path)
{
    std::string joined = base;
    while (!joined.empty() && joined.back() == '/')
        joined.pop_back();
    return joined + "/" + path;
}

struct CurlEasyFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using UniqueCurl = std::unique_ptr<CURL, CurlEasyFree>;

struct CurlMultiFree {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using UniqueMulti = std::unique_ptr<CURLM, CurlMultiFree>;

struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using UniqueDigest = std::unique_ptr<EVP_MD_CTX, DigestFree>;

std::string Sha256Hex(EVP_MD_CTX* context)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_DigestFinal_ex(context, digest, &length))
        return std::string();
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

// The SHA-256 digest of bytes, or empty when it cannot be made.
std::string Sha256HexOf(const std::string& bytes)
{
    const UniqueDigest digest(EVP_MD_CTX_new());
    if (!digest || !EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr)
        || !EVP_DigestUpdate(digest.get(), bytes.data(), bytes.size()))
        return std::string();
    return Sha256Hex(digest.get());
}

// The file name of an update's package, or empty when none can be made. The
// file system folds letter case and ids may hold any character, so the name
// is a digest of the product and the id: no other update's package gets it,
// and its length does not grow with the id. The product id, a C string, ends
// at the first NUL, so no two pairs hash the same bytes.
std::string PackageFileName(const std::string& productId, const std::string& id)
{
    const std::string digest = Sha256HexOf(productId + '\0' + id);
    return digest.empty() ? std::string() : "udx-" + digest + ".pkg";
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

// The text of element name in the fallback description, or empty.
std::string ElementText(const std::string& xml, const std::string& name)
{
    const std::string open = "<" + name + ">";
    const size_t start = xml.find(open);
    if (start == std::string::npos)
        return std::string();
    const size_t end = xml.find("</" + name + ">", start);
    return end == std::string::npos ? std::string() : xml.substr(start + open.size(), end - start - open.size());
}

using BodySink = std::function<bool(const char* data, size_t size)>;

struct BodyTarget {
    const BodySink* sink;
    CURL* curl;
};

size_t TakeBody(char* data, size_t size, size_t count, void* target)
{
    auto* body = static_cast<BodyTarget*>(target);
    long status = 0;
    curl_easy_getinfo(body->curl, CURLINFO_RESPONSE_CODE, &status);
    // An error page is not what was asked for: the transfer ends, and the status says why.
    if (status != 200)
        return 0;
    try {
        return (*body->sink)(data, size * count) ? size * count : 0;
    } catch (...) {
        Log(3, "udx: storing a body ended with an exception");
        return 0;
    }
}

struct ProgressTarget {
    const std::function<void(int)>* onPercent;
    int last;
};

int ReportTransfer(void* target, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t)
{
    auto* progress = static_cast<ProgressTarget*>(target);
    if (total <= 0 || !*progress->onPercent)
        return 0;
    const int percent = static_cast<int>(now * 100 / total);
    if (percent != progress->last) {
        progress->last = percent;
        (*progress->onPercent)(percent);
    }
    return 0;
}

} // namespace

// A pending credentials request: answered once from any thread, waited for by the installing thread.
struct UpdateClient::Credentials {
    std::mutex lock;
    std::condition_variable answered;
    bool done = false;
    bool refused = false;
    // Turned down through the response function's result: nothing more is reported.
    bool silent = false;
};

namespace {

std::mutex g_requestsLock;
std::set<void*> g_openRequests;

int RespondToCredentials(const char* user, const char* password, int, void* responseContext);

} // namespace

static_assert(kMaxCatalogueBytes == 4 * 1024 * 1024, "the text of kErrorCatalogueTooLarge names the limit");

const char* ErrorText(int code)
{
    switch (code) {
    case kOk: return "no error";
    case kErrorInvalidArgument: return "invalid argument";
    case kErrorNotConnected: return "not connected to an update server";
    case kErrorConnect: return "the update server cannot be reached";
    case kErrorHttp: return "the update server answered with an error";
    case kErrorCatalogue: return "the update catalogue cannot be read";
    case kErrorNoSuchItem: return "no such update";
    case kErrorWrite: return "the download cannot be stored";
    case kErrorSizeMismatch: return "the downloaded file's size differs from the catalogue's";
    case kErrorDigestMismatch: return "the downloaded file's SHA-256 digest differs from the catalogue's";
    case kErrorNotDownloaded: return "the update has not been downloaded";
    case kErrorInstallerStart: return "the installer cannot be started";
    case kErrorInstallerFailed: return "the installer reported a failure";
    case kErrorCancelled: return "the authorisation was cancelled";
    case kErrorCredentials: return "no user name was given";
    case kErrorBusy: return "the update is already being downloaded or installed";
    case kErrorIncomplete: return "the update server ended the transfer before all of it arrived";
    case kErrorClosing: return "the update client is closing";
    case kErrorCatalogueTooLarge: return "the update catalogue is larger than 4 MB";
    default: return "unknown error";
    }
}

UpdateClient::UpdateClient(const char* productId, const char* version, const char* programFolder,
    const char* tmpFolder, const ZadPollInterface& poll, ZadProgressCallback progress, ZadAuthRequestCallback auth)
    : m_productId(productId ? productId : ""), m_version(version ? version : ""),
      m_programFolder(programFolder ? programFolder : ""), m_tmpFolder(tmpFolder ? tmpFolder : ""), m_poll(poll),
      m_progress(progress), m_auth(auth), m_wake(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_closed(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
    if (m_poll.addHandle && m_wake.valid())
        m_poll.addHandle(m_poll.context, reinterpret_cast<intptr_t>(m_wake.get()), 0, 0, &RunPosted, this);
}

UpdateClient::~UpdateClient()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_closing = true;
        // A transfer waiting on a stalled server ends now, not at its time-out.
        for (void* multi : m_transfers)
            curl_multi_wakeup(static_cast<CURLM*>(multi));
    }
    // An installer may run for long, or wait for this program to end: it is
    // left running, and only the wait for it ends.
    SetEvent(m_closed.get());
    m_changed.notify_all();
    {
        // Threads waiting for credentials give up.
        std::lock_guard<std::mutex> hold(g_requestsLock);
        for (void* request : g_openRequests) {
            auto* credentials = static_cast<Credentials*>(request);
            std::lock_guard<std::mutex> holdRequest(credentials->lock);
            credentials->done = true;
            credentials->refused = true;
            credentials->answered.notify_all();
        }
    }
    std::list<Worker> workers;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        workers.swap(m_workers);
    }
    for (Worker& worker : workers)
        worker.thread.join();
    if (m_poll.removeHandle && m_wake.valid())
        m_poll.removeHandle(m_poll.context, reinterpret_cast<intptr_t>(m_wake.get()), 0, 0, &RunPosted, this);
}

int UpdateClient::SetOption(int option, intptr_t value)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (option == ZAD_OPTION_TRUSTED_PEM)
        m_trustedPem = value ? reinterpret_cast<const char*>(value) : "";
    return kOk;
}

int UpdateClient::SetFallbackDescription(const char* text)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_fallback = text ? text : "";
    return kOk;
}

void UpdateClient::Start(std::function<void()> work, std::function<void()> failed)
{
    JoinFinishedWorkers();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard<std::mutex> hold(m_lock);
    m_workers.push_back({std::thread([work = std::move(work), failed = std::move(failed), done] {
        try {
            work();
        } catch (...) {
            Log(3, "udx: a worker thread ended with an exception");
            // The caller still learns that its operation ended.
            try {
                failed();
            } catch (...) {
                Log(3, "udx: reporting a failed worker ended with an exception");
            }
        }
        done->store(true);
    }),
        done});
}

// A thread's handle stays open until it is joined: those that have ended are
// joined whenever another starts, so they do not add up over many checks.
void UpdateClient::JoinFinishedWorkers()
{
    std::list<Worker> finished;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (auto worker = m_workers.begin(); worker != m_workers.end();) {
            const auto next = std::next(worker);
            if (worker->done->load())
                finished.splice(finished.end(), m_workers, worker);
            worker = next;
        }
    }
    for (Worker& worker : finished)
        worker.thread.join();
}

void UpdateClient::Post(std::function<void()> callback)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // The poll thread that would run it is stopping or gone.
        if (m_closing)
            return;
        m_posted.push_back(std::move(callback));
    }
    SetEvent(m_wake.get());
}

void UpdateClient::RunPosted(void* clientData)
{
    auto* client = static_cast<UpdateClient*>(clientData);
    std::vector<std::function<void()>> posted;
    {
        std::lock_guard<std::mutex> hold(client->m_lock);
        posted.swap(client->m_posted);
    }
    for (const auto& callback : posted) {
        try {
            callback();
        } catch (...) {
            Log(3, "udx: a callback ended with an exception");
        }
    }
}

void UpdateClient::Progress(const Item* item, int code, int value, int status, void* context)
{
    Post([this, item, code, value, status, context] {
        const ZadProgressStatus progress = {value, status};
        if (m_progress)
            m_progress(reinterpret_cast<ZadClient*>(this), &item->record, code, &progress, context);
    });
}

int UpdateClient::Fetch(const std::string& url, const Sink& sink, uint64_t maxSize,
    const std::function<void(int)>& onPercent, std::string* problem)
{
    const UniqueCurl curl(curl_easy_init());
    if (!curl)
        return kErrorConnect;
    std::string pem;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        pem = m_trustedPem;
    }
    BodyTarget body = {&sink, curl.get()};
    ProgressTarget progress = {&onPercent, -1};
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &TakeBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, &ReportTransfer);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &progress);
    curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 300L);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "https,http");
    // A body declared larger than allowed is refused before any of it is read (0 would mean no limit).
    if (maxSize > 0 && maxSize <= static_cast<uint64_t>(std::numeric_limits<curl_off_t>::max()))
        curl_easy_setopt(curl.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxSize));
    if (!pem.empty()) {
        curl_blob blob = {const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_COPY};
        curl_easy_setopt(curl.get(), CURLOPT_CAINFO_BLOB, &blob);
    } else {
        curl_easy_setopt(curl.get(), CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    }
    int result = CURLE_OK;
    if (!Transfer(curl.get(), &result)) {
        *problem = ErrorText(kErrorClosing);
        return kErrorClosing;
    }
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status != 0 && status != 200) {
        *problem = "HTTP status " + std::to_string(status);
        return kErrorHttp;
    }
    if (result == CURLE_OK)
        return kOk;
    *problem = curl_easy_strerror(static_cast<CURLcode>(result));
    if (result == CURLE_FILESIZE_EXCEEDED)
        return kErrorSizeMismatch;
    if (result == CURLE_WRITE_ERROR)
        return kErrorWrite;
    // Once the server has answered, a failure cuts the body short; before, the server was not reached.
    return status == 200 ? kErrorIncomplete : kErrorConnect;
}

bool UpdateClient::Closing()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_closing;
}

// Runs the transfer through a multi handle of its own, which the destructor
// wakes from any wait: false, at once, when the client closes first.
bool UpdateClient::Transfer(void* easy, int* curlResult)
{
    CURL* curl = static_cast<CURL*>(easy);
    const UniqueMulti multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), curl) != CURLM_OK) {
        *curlResult = CURLE_OUT_OF_MEMORY;
        return true;
    }
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_closing)
            m_transfers.insert(multi.get());
    }
    CURLcode result = CURLE_OK;
    bool open = !Closing();
    while (open) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            result = CURLE_RECV_ERROR;
            break;
        }
        if (running == 0) {
            int left = 0;
            while (const CURLMsg* message = curl_multi_info_read(multi.get(), &left))
                if (message->msg == CURLMSG_DONE)
                    result = message->data.result;
            break;
        }
        curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
        open = !Closing();
    }
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_transfers.erase(multi.get());
    }
    curl_multi_remove_handle(multi.get(), curl);
    *curlResult = result;
    return open;
}

namespace {

// One entry of the catalogue as read, before it reaches the item list.
struct Offer {
    std::string id;
    std::string name;
    std::string text;
    std::string url;
    std::string sha256;
    uint64_t size = 0;
    bool elevate = false;
    ZadVersionTriple triple = {};
    uint32_t build = 0;
};

bool OptionalText(const Json::Value& value, std::string* text)
{
    if (value.isNull())
        return true;
    if (!value.isString())
        return false;
    *text = value.asString();
    return true;
}

// Every member must be of the type it is read as, and a version part may not
// be negative: reading it otherwise throws or turns it into another number.
// Returns what is wrong with the entry, or nothing.
std::string ReadOffer(const Json::Value& entry, Offer* offer)
{
    if (!entry.isObject())
        return "it is not an object";
    const Json::Value& id = entry["id"];
    if (!id.isString() || id.asString().empty())
        return "\"id\" is not a text";
    offer->id = id.asString();
    const Json::Value& url = entry["url"];
    if (!url.isString() || url.asString().empty())
        return "\"url\" is not a text";
    offer->url = url.asString();
    if (!OptionalText(entry["name"], &offer->name))
        return "\"name\" is not a text";
    if (!OptionalText(entry["text"], &offer->text))
        return "\"text\" is not a text";
    const Json::Value& sha256 = entry["sha256"];
    if (!sha256.isString())
        return "\"sha256\" is not a text";
    offer->sha256 = Lower(sha256.asString());
    const Json::Value& size = entry["size"];
    if (!size.isUInt64())
        return "\"size\" is not a whole number of bytes";
    offer->size = size.asUInt64();
    const Json::Value& elevate = entry["elevate"];
    if (!elevate.isNull() && !elevate.isBool())
        return "\"elevate\" is not true or false";
    offer->elevate = elevate.isBool() && elevate.asBool();
    const Json::Value& version = entry["version"];
    if (!version.isArray() || version.size() != 3)
        return "\"version\" is not a list of three numbers";
    int32_t parts[3] = {};
    for (Json::ArrayIndex i = 0; i < 3; ++i) {
        if (!version[i].isInt() || version[i].asInt() < 0)
            return "\"version\" holds a part that is not a number from 0 to 2147483647";
        parts[i] = version[i].asInt();
    }
    offer->triple = {parts[0], parts[1], parts[2]};
    const Json::Value& build = entry["build"];
    if (!build.isUInt())
        return "\"build\" is not a number from 0 to 4294967295";
    offer->build = build.asUInt();
    return std::string();
}

} // namespace

int UpdateClient::FetchCatalogue(const std::string& url)
{
    std::string body;
    std::string problem;
    bool tooLarge = false;
    const Sink collect = [&](const char* data, size_t size) {
        if (size > kMaxCatalogueBytes - body.size()) {
            tooLarge = true;
            return false;
        }
        body.append(data, size);
        return true;
    };
    const int fetched = Fetch(JoinUrl(url, "catalogue"), collect, kMaxCatalogueBytes, nullptr, &problem);
    // Declared larger, the body is refused before any of it is read; sent
    // without a length, it is cut off at the limit.
    if (fetched != kErrorClosing && (tooLarge || fetched == kErrorSizeMismatch)) {
        Log(2, "udx: the catalogue at %s is larger than %llu bytes", url.c_str(),
            static_cast<unsigned long long>(kMaxCatalogueBytes));
        return kErrorCatalogueTooLarge;
    }
    if (fetched != kOk) {
        Log(2, "udx: fetching the catalogue from %s failed: %s", url.c_str(), problem.c_str());
        return fetched;
    }
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(body.data(), body.data() + body.size(), &root, &errors) || !root.isObject()
        || !root["products"].isObject())
        return kErrorCatalogue;
    const Json::Value& listed = root["products"][m_productId];
    if (!listed.isNull() && !listed.isArray()) {
        Log(3, "udx: the catalogue's offers of %s are not a list", m_productId.c_str());
        return kErrorCatalogue;
    }
    // One unreadable entry fails the whole catalogue: skipping it could pass
    // over the newest build and report the client up to date.
    std::vector<Offer> offers(listed.size());
    for (Json::ArrayIndex i = 0; i < listed.size(); ++i) {
        const std::string wrong = ReadOffer(listed[i], &offers[i]);
        if (!wrong.empty()) {
            Log(3, "udx: entry %u of the catalogue's offers of %s cannot be read: %s", i, m_productId.c_str(),
                wrong.c_str());
            return kErrorCatalogue;
        }
    }
    std::lock_guard<std::mutex> hold(m_lock);
    for (auto& known : m_items)
        known->offered = false;
    for (const Offer& offer : offers) {
        // Items handed out earlier stay valid for the client's life.
        Item* item = nullptr;
        for (auto& known : m_items)
            if (known->id == offer.id)
                item = known.get();
        if (!item) {
            m_items.push_back(std::make_unique<Item>());
            item = m_items.back().get();
            item->id = offer.id;
        }
        item->offered = true;
        // What a download or an install in progress, or a package kept, was made from stays.
        if (!item->localPath.empty() || item->busy)
            continue;
        item->name = offer.name;
        item->text = offer.text;
        item->url = offer.url;
        item->sha256 = offer.sha256;
        item->size = offer.size;
        item->elevate = offer.elevate;
        item->triple = offer.triple;
        item->versionRecord.triple = &item->triple;
        item->versionRecord.build = offer.build;
        item->record.id = item->id.c_str();
        item->record.name = item->name.c_str();
        item->record.text = item->text.c_str();
        item->record.version = &item->versionRecord;
    }
    m_connected = true;
    return kOk;
}

int UpdateClient::Connect(const char* url, ZadConnectCallback done, void* context)
{
    if (!url || !*url || !done)
        return kErrorInvalidArgument;
    const std::string target = url;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_url = target;
    }
    Log(1, "udx: connecting to %s", url);
    const auto report = [this, done, context](int status) {
        Post([this, status, done, context] { done(reinterpret_cast<ZadClient*>(this), status, context); });
    };
    Start([this, target, report] { report(FetchCatalogue(target)); }, [report] { report(kErrorCatalogue); });
    return kOk;
}

int UpdateClient::Search(const ZadSearchQuery* query, ZadUpdateList** list)
{
    if (!query || !list || !query->productId)
        return kErrorInvalidArgument;
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_connected)
        return kErrorNotConnected;
    auto found = std::make_unique<ItemList>();
    if (query->productId == m_productId) {
        for (const auto& item : m_items)
            if (item->offered)
                found->items.push_back(item.get());
        std::stable_sort(found->items.begin(), found->items.end(), [](const Item* a, const Item* b) {
            const int order = zad_version_compare(&a->triple, &b->triple, 255);
            return order != 0 ? order > 0 : a->versionRecord.build > b->versionRecord.build;
        });
        if (query->version && std::string(query->version) == kLatest && found->items.size() > 1)
            found->items.resize(1);
    }
    *list = reinterpret_cast<ZadUpdateList*>(found.release());
    return kOk;
}

Item* UpdateClient::Find(const ZadUpdateItem* record)
{
    std::lock_guard<std::mutex> hold(m_lock);
    for (auto& item : m_items)
        if (&item->record == record)
            return item.get();
    return nullptr;
}

int UpdateClient::Claim(Item* item, bool needsPackage)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (item->busy)
        return kErrorBusy;
    if (needsPackage && item->localPath.empty())
        return kErrorNotDownloaded;
    item->busy = true;
    return kOk;
}

// Called before the operation's last report, so that the caller may start
// the next one from that report.
void UpdateClient::Release(Item* item)
{
    std::lock_guard<std::mutex> hold(m_lock);
    item->busy = false;
}

int UpdateClient::StartClaimed(Item* item, bool needsPackage, std::function<void()> work, int failedCode,
    int failedError, void* context)
{
    const int claimed = Claim(item, needsPackage);
    if (claimed != kOk)
        return claimed;
    try {
        Start(std::move(work), [this, item, failedCode, failedError, context] {
            Release(item);
            Progress(item, failedCode, failedError, 0, context);
        });
    } catch (...) {
        Release(item);
        throw;
    }
    return kOk;
}

int UpdateClient::Download(const ZadUpdateItem* record, void* context)
{
    Item* item = Find(record);
    if (!item)
        return kErrorNoSuchItem;
    return StartClaimed(item, false, [this, item, context] { DownloadWork(item, context); },
        ZAD_PROGRESS_DOWNLOAD_FAILED, kErrorWrite, context);
}

void UpdateClient::DownloadWork(Item* item, void* context)
{
    std::string url;
    std::string folder;
    std::string sha256;
    uint64_t size = 0;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        url = JoinUrl(m_url, item->url);
        folder = m_tmpFolder;
        sha256 = item->sha256;
        size = item->size;
    }
    const std::string name = PackageFileName(m_productId, item->id);
    if (name.empty()) {
        Release(item);
        Log(3, "udx: no file name can be made for the package of %s", item->id.c_str());
        Progress(item, ZAD_PROGRESS_DOWNLOAD_FAILED, kErrorWrite, 0, context);
        return;
    }
    const std::string fileText = folder + (folder.empty() || folder.back() == '\\' ? "" : "\\") + name;
    const std::wstring file = Wide(fileText);
    // The package takes its name only once it is checked: no installer ever
    // finds unchecked bytes under it.
    const std::wstring part = file + L".part";
    const std::function<void(int)> onPercent = [&](int percent) {
        Progress(item, ZAD_PROGRESS_DOWNLOADING, percent, 0, context);
    };
    Log(1, "udx: downloading %s to %s", url.c_str(), fileText.c_str());
    std::string problem;
    int result = StoreChecked(url, part, size, sha256, onPercent, &problem);
    if (result == kOk && !MoveFileExW(part.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        problem = "the checked download cannot take the package's name: " + std::to_string(GetLastError());
        result = kErrorWrite;
    }
    if (result != kOk) {
        DeleteFileW(part.c_str());
        Release(item);
        if (result == kErrorClosing)
            return;
        Log(2, "udx: downloading %s failed: %s", url.c_str(), problem.empty() ? ErrorText(result) : problem.c_str());
        Progress(item, ZAD_PROGRESS_DOWNLOAD_FAILED, result, 0, context);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(m_lock);
        item->localPath = fileText;
        item->busy = false;
    }
    Progress(item, ZAD_PROGRESS_DOWNLOADED, 100, 0, context);
}

// Fetches url into the file part, taking not one byte beyond size, and checks
// what was stored against size and sha256.
int UpdateClient::StoreChecked(const std::string& url, const std::wstring& part, uint64_t size,
    const std::string& sha256, const std::function<void(int)>& onPercent, std::string* problem)
{
    qzdcom::UniqueFile out(_wfopen(part.c_str(), L"wb"));
    const UniqueDigest digest(EVP_MD_CTX_new());
    if (!out.valid() || !digest || !EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr))
        return kErrorWrite;
    // The body goes to the file as it comes, whatever the server declared.
    uint64_t received = 0;
    bool tooLarge = false;
    bool writeFailed = false;
    const Sink store = [&](const char* data, size_t length) {
        if (length > size - received) {
            tooLarge = true;
            return false;
        }
        if (fwrite(data, 1, length, out.get()) != length) {
            writeFailed = true;
            return false;
        }
        EVP_DigestUpdate(digest.get(), data, length);
        received += length;
        return true;
    };
    int result = Fetch(url, store, size, onPercent, problem);
    if (result != kErrorClosing && tooLarge)
        result = kErrorSizeMismatch;
    else if (result != kErrorClosing && writeFailed)
        result = kErrorWrite;
    if (fclose(out.release()) != 0 && result == kOk)
        result = kErrorWrite;
    // What the catalogue promised is checked on what was stored.
    if (result == kOk && received != size)
        return kErrorSizeMismatch;
    if (result == kOk && Sha256Hex(digest.get()) != sha256)
        return kErrorDigestMismatch;
    return result;
}

int UpdateClient::Install(const ZadUpdateItem* record, void* context)
{
    Item* item = Find(record);
    if (!item)
        return kErrorNoSuchItem;
    return StartClaimed(item, true, [this, item, context] { InstallWork(item, context); },
        ZAD_PROGRESS_INSTALL_FAILED, kErrorInstallerFailed, context);
}

void UpdateClient::InstallWork(Item* item, void* context)
{
    if (item->elevate) {
        std::shared_ptr<Credentials> answer;
        if (!WaitForCredentials(context, &answer) || answer->silent) {
            Release(item);
            return;
        }
        if (answer->refused) {
            Release(item);
            Progress(item, ZAD_PROGRESS_INSTALL_FAILED, kErrorCancelled, ZAD_STATUS_USER_CANCELLED, context);
            return;
        }
    }
    const int result = RunInstaller(item, context);
    // The installer still runs and reads the package: both are left to it.
    if (result == kErrorClosing)
        return;
    if (result != kErrorInstallerStart)
        RemovePackage(item);
    Release(item);
    if (result == kOk)
        Progress(item, ZAD_PROGRESS_INSTALLED, 100, 0, context);
    else
        Progress(item, ZAD_PROGRESS_INSTALL_FAILED, result, 0, context);
}

// Once the installer has run on it, the package has served its purpose; the
// next install downloads and checks it again.
void UpdateClient::RemovePackage(Item* item)
{
    std::string path;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        path.swap(item->localPath);
    }
    if (!path.empty() && !DeleteFileW(Wide(path).c_str()))
        Log(2, "udx: the package %s cannot be removed: %lu", path.c_str(), GetLastError());
}

// False when the client closes or the credentials were turned down (the
// caller then already knows from the response function's result).
bool UpdateClient::WaitForCredentials(void* context, std::shared_ptr<Credentials>* answer)
{
    auto credentials = std::make_shared<Credentials>();
    {
        std::lock_guard<std::mutex> hold(g_requestsLock);
        g_openRequests.insert(credentials.get());
    }
    // The destructor refuses the requests open when it closes; one opened
    // after that sees the client closing here.
    if (Closing()) {
        std::lock_guard<std::mutex> hold(g_requestsLock);
        g_openRequests.erase(credentials.get());
        return false;
    }
    Post([this, credentials, context] {
        if (!m_auth || m_auth(&RespondToCredentials, context, credentials.get()) != 1) {
            std::lock_guard<std::mutex> hold(credentials->lock);
            credentials->done = true;
            credentials->refused = true;
            credentials->answered.notify_all();
        }
    });
    {
        std::unique_lock<std::mutex> hold(credentials->lock);
        credentials->answered.wait(hold, [&] { return credentials->done; });
    }
    {
        std::lock_guard<std::mutex> hold(g_requestsLock);
        g_openRequests.erase(credentials.get());
    }
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_closing)
        return false;
    *answer = credentials;
    return true;
}

namespace {

int RespondToCredentials(const char* user, const char* password, int, void* responseContext)
{
    std::lock_guard<std::mutex> hold(g_requestsLock);
    if (!g_openRequests.count(responseContext))
        return kErrorInvalidArgument;
    auto* credentials = static_cast<UpdateClient::Credentials*>(responseContext);
    const bool refused = !user || !password;
    std::lock_guard<std::mutex> holdRequest(credentials->lock);
    if (credentials->done)
        return kErrorInvalidArgument;
    // Without a user name the installation cannot run: it ends, and the
    // caller learns why from the result alone.
    const bool unusable = !refused && !*user;
    credentials->done = true;
    credentials->refused = refused || unusable;
    credentials->silent = unusable;
    credentials->answered.notify_all();
    return unusable ? kErrorCredentials : kOk;
}

} // namespace

std::string UpdateClient::InstallerArguments(const Item* item) const
{
    std::string arguments = "/i \"" + item->localPath + "\" /qn";
    const std::string upgradeCode = ElementText(m_fallback, "upgradeCode");
    const std::string productName = ElementText(m_fallback, "productName");
    if (!upgradeCode.empty())
        arguments += " UPGRADECODE=" + upgradeCode;
    if (!productName.empty())
        arguments += " PRODUCTNAME=\"" + productName + "\"";
    arguments += " BUILD=" + std::to_string(item->versionRecord.build);
    return arguments;
}

namespace {

// A line of the installer's output longer than this is dropped unread.
constexpr size_t kMaxInstallerLine = 4096;

std::atomic<unsigned> g_outputPipes{0};

// The installer's output reaches us through a pipe whose reading end is
// overlapped, so that waiting for it can end when the client closes (an
// anonymous pipe is read only by a read that nothing can end). The writing
// end is inheritable, for the installer.
bool CreateOutputPipe(qzdcom::UniqueHandle* readEnd, qzdcom::UniqueHandle* writeEnd)
{
    const std::wstring name = L"\\\\.\\pipe\\udx-installer-" + std::to_wstring(GetCurrentProcessId()) + L"-"
        + std::to_wstring(++g_outputPipes) + L"-" + std::to_wstring(GetTickCount64());
    readEnd->reset(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0, 4096, 0, nullptr));
    if (!readEnd->valid())
        return false;
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    writeEnd->reset(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return writeEnd->valid();
}

} // namespace

// Runs the installer beside the program on the downloaded package and follows
// it to its end. kErrorClosing when the client closes first: the installer
// is then left running.
int UpdateClient::RunInstaller(Item* item, void* context)
{
    std::string commandLine;
    std::string installer;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        installer = m_programFolder + (m_programFolder.empty() || m_programFolder.back() == '\\' ? "" : "\\")
            + kInstallerName;
        commandLine = "\"" + installer + "\" " + InstallerArguments(item);
    }
    qzdcom::UniqueHandle readEnd;
    qzdcom::UniqueHandle writeEnd;
    const qzdcom::UniqueHandle readDone(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!m_closed.valid() || !readDone.valid() || !CreateOutputPipe(&readEnd, &writeEnd)) {
        Log(3, "udx: the pipe for the installer's output cannot be made: %lu", GetLastError());
        return kErrorInstallerStart;
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd.get();
    startup.hStdError = writeEnd.get();
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process = {};
    std::wstring command = Wide(commandLine);
    const std::wstring application = Wide(installer);
    Log(1, "udx: running %s", commandLine.c_str());
    if (!CreateProcessW(application.c_str(), &command[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
            nullptr, &startup, &process)) {
        Log(3, "udx: the installer %s cannot be started: %lu", installer.c_str(), GetLastError());
        return kErrorInstallerStart;
    }
    const qzdcom::UniqueHandle processHandle(process.hProcess);
    const qzdcom::UniqueHandle threadHandle(process.hThread);
    writeEnd.reset();
    if (FollowInstaller(readEnd.get(), readDone.get(), processHandle.get(), item, context) != kOk) {
        Log(1, "udx: the client closes while the installer runs: it is left running");
        return kErrorClosing;
    }
    DWORD exitCode = 1;
    GetExitCodeProcess(processHandle.get(), &exitCode);
    Log(1, "udx: the installer ended with %lu", exitCode);
    return exitCode == 0 ? kOk : kErrorInstallerFailed;
}

// Turns each "progress=N" line of the installer's output into installation
// progress until the output ends and the installer has ended: kOk, or
// kErrorClosing as soon as the client closes. readDone: a manual-reset event
// for the reads.
int UpdateClient::FollowInstaller(HANDLE output, HANDLE readDone, HANDLE process, Item* item, void* context)
{
    std::string pending;
    bool overlong = false;
    char buffer[256];
    for (;;) {
        OVERLAPPED overlapped = {};
        overlapped.hEvent = readDone;
        DWORD got = 0;
        if (!ReadFile(output, buffer, sizeof(buffer), &got, &overlapped)) {
            // Any other failure is the end of the output: the installer closed it.
            if (GetLastError() != ERROR_IO_PENDING)
                break;
            const HANDLE waits[] = {readDone, m_closed.get()};
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                CancelIo(output);
                GetOverlappedResult(output, &overlapped, &got, TRUE);
                return kErrorClosing;
            }
            if (!GetOverlappedResult(output, &overlapped, &got, FALSE))
                break;
        }
        pending.append(buffer, got);
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!overlong && line.rfind("progress=", 0) == 0)
                Progress(item, ZAD_PROGRESS_INSTALLING, atoi(line.c_str() + 9), 0, context);
            overlong = false;
        }
        if (pending.size() > kMaxInstallerLine) {
            pending.clear();
            overlong = true;
        }
    }
    const HANDLE waits[] = {process, m_closed.get()};
    return WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 ? kOk : kErrorClosing;
}

} // namespace udx
