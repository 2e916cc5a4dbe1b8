#include "client/update/udx/UpdateClient.h"

#include "client/update/udx/UdxLog.h"

#include <curl/curl.h>
#include <json/json.h>
#include <openssl/evp.h>

#include <cstdio>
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

// Only letters, digits, "." and "-" of an id reach a file name.
std::string FileNamePart(const std::string& text)
{
    std::string part;
    for (const char c : text)
        part += (isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') ? c : '_';
    return part;
}

std::string Sha256Hex(const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr))
        return std::string();
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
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

size_t CollectBody(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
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
    default: return "unknown error";
    }
}

UpdateClient::UpdateClient(const char* productId, const char* version, const char* programFolder,
    const char* tmpFolder, const ZadPollInterface& poll, ZadProgressCallback progress, ZadAuthRequestCallback auth)
    : m_productId(productId ? productId : ""), m_version(version ? version : ""),
      m_programFolder(programFolder ? programFolder : ""), m_tmpFolder(tmpFolder ? tmpFolder : ""), m_poll(poll),
      m_progress(progress), m_auth(auth), m_wake(CreateEventW(nullptr, FALSE, FALSE, nullptr))
{
    if (m_poll.addHandle && m_wake.valid())
        m_poll.addHandle(m_poll.context, reinterpret_cast<intptr_t>(m_wake.get()), 0, 0, &RunPosted, this);
}

UpdateClient::~UpdateClient()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_closing = true;
    }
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
    for (std::thread& worker : m_workers)
        worker.join();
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

void UpdateClient::Start(std::function<void()> work)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_workers.emplace_back([work = std::move(work)] {
        try {
            work();
        } catch (...) {
            Log(3, "udx: a worker thread ended with an exception");
        }
    });
}

void UpdateClient::Post(std::function<void()> callback)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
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

int UpdateClient::Fetch(const std::string& url, std::string* body, const std::function<void(int)>& onPercent,
    std::string* problem)
{
    CURL* curl = curl_easy_init();
    if (!curl)
        return kErrorConnect;
    std::string pem;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        pem = m_trustedPem;
    }
    ProgressTarget progress = {&onPercent, -1};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, body);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &ReportTransfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &progress);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 300L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
    if (!pem.empty()) {
        curl_blob blob = {const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_COPY};
        curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    } else {
        curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    }
    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    if (result != CURLE_OK) {
        *problem = curl_easy_strerror(result);
        return kErrorConnect;
    }
    if (status != 200) {
        *problem = "HTTP status " + std::to_string(status);
        return kErrorHttp;
    }
    return kOk;
}

int UpdateClient::FetchCatalogue(const std::string& url)
{
    std::string body;
    std::string problem;
    const int fetched = Fetch(JoinUrl(url, "catalogue"), &body, nullptr, &problem);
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
    const Json::Value& offered = root["products"][m_productId];
    std::lock_guard<std::mutex> hold(m_lock);
    for (auto& known : m_items)
        known->offered = false;
    for (const Json::Value& entry : offered) {
        if (!entry.isObject() || !entry["id"].isString() || !entry["url"].isString())
            return kErrorCatalogue;
        // Items handed out earlier stay valid for the client's life.
        Item* item = nullptr;
        for (auto& known : m_items)
            if (known->id == entry["id"].asString())
                item = known.get();
        if (!item) {
            m_items.push_back(std::make_unique<Item>());
            item = m_items.back().get();
            item->id = entry["id"].asString();
        }
        item->offered = true;
        if (!item->localPath.empty())
            continue;
        item->name = entry["name"].asString();
        item->text = entry["text"].asString();
        item->url = entry["url"].asString();
        item->sha256 = Lower(entry["sha256"].asString());
        item->size = entry["size"].asUInt64();
        item->elevate = entry["elevate"].asBool();
        const Json::Value& version = entry["version"];
        item->triple = {version[0].asInt(), version[1].asInt(), version[2].asInt()};
        item->versionRecord.triple = &item->triple;
        item->versionRecord.build = entry["build"].asUInt();
        item->record.id = item->id.c_str();
        item->record.name = item->name.c_str();
        item->record.text = item->text.c_str();
        item->record.version = &item->versionRecord;
    }
    // Newest first, whatever order the server listed them in.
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
    Start([this, target, done, context] {
        const int status = FetchCatalogue(target);
        Post([this, status, done, context] { done(reinterpret_cast<ZadClient*>(this), status, context); });
    });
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

int UpdateClient::Download(const ZadUpdateItem* record, void* context)
{
    Item* item = Find(record);
    if (!item)
        return kErrorNoSuchItem;
    Start([this, item, context] { DownloadWork(item, context); });
    return kOk;
}

void UpdateClient::DownloadWork(Item* item, void* context)
{
    std::string url;
    std::string folder;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        url = JoinUrl(m_url, item->url);
        folder = m_tmpFolder;
    }
    std::string body;
    std::string problem;
    const std::function<void(int)> onPercent = [&](int percent) {
        Progress(item, ZAD_PROGRESS_DOWNLOADING, percent, 0, context);
    };
    int result = Fetch(url, &body, onPercent, &problem);
    const std::wstring file = Wide(folder) + (folder.empty() || folder.back() == '\\' ? L"" : L"\\") + L"udx-"
        + Wide(FileNamePart(m_productId) + "-" + FileNamePart(item->id)) + L".pkg";
    if (result == kOk) {
        FILE* out = _wfopen(file.c_str(), L"wb");
        if (!out || fwrite(body.data(), 1, body.size(), out) != body.size())
            result = kErrorWrite;
        if (out && fclose(out) != 0)
            result = kErrorWrite;
        // What the catalogue promised is checked on the stored file's contents.
        if (result == kOk && body.size() != item->size)
            result = kErrorSizeMismatch;
        else if (result == kOk && Sha256Hex(body) != item->sha256)
            result = kErrorDigestMismatch;
        if (result != kOk)
            DeleteFileW(file.c_str());
    } else {
        Log(2, "udx: downloading %s failed: %s", url.c_str(), problem.c_str());
    }
    if (result != kOk) {
        Progress(item, ZAD_PROGRESS_DOWNLOAD_FAILED, result, 0, context);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(m_lock);
        item->localPath = std::string();
        const int length = WideCharToMultiByte(CP_UTF8, 0, file.c_str(), -1, nullptr, 0, nullptr, nullptr);
        std::string local(static_cast<size_t>(length > 0 ? length - 1 : 0), '\0');
        if (length > 1)
            WideCharToMultiByte(CP_UTF8, 0, file.c_str(), -1, &local[0], length, nullptr, nullptr);
        item->localPath = local;
    }
    Progress(item, ZAD_PROGRESS_DOWNLOADED, 100, 0, context);
}

int UpdateClient::Install(const ZadUpdateItem* record, void* context)
{
    Item* item = Find(record);
    if (!item)
        return kErrorNoSuchItem;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (item->localPath.empty())
            return kErrorNotDownloaded;
    }
    Start([this, item, context] { InstallWork(item, context); });
    return kOk;
}

void UpdateClient::InstallWork(Item* item, void* context)
{
    if (item->elevate) {
        std::shared_ptr<Credentials> answer;
        if (!WaitForCredentials(context, &answer) || answer->silent)
            return;
        if (answer->refused) {
            Progress(item, ZAD_PROGRESS_INSTALL_FAILED, kErrorCancelled, ZAD_STATUS_USER_CANCELLED, context);
            return;
        }
    }
    const int result = RunInstaller(item, context);
    if (result == kOk)
        Progress(item, ZAD_PROGRESS_INSTALLED, 100, 0, context);
    else
        Progress(item, ZAD_PROGRESS_INSTALL_FAILED, result, 0, context);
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

// Runs the installer beside the program on the downloaded package and turns
// each "progress=N" line it prints into installation progress.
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
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE readRaw = nullptr;
    HANDLE writeRaw = nullptr;
    if (!CreatePipe(&readRaw, &writeRaw, &inherit, 0))
        return kErrorInstallerStart;
    qzdcom::UniqueHandle readEnd(readRaw);
    qzdcom::UniqueHandle writeEnd(writeRaw);
    SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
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
    qzdcom::UniqueHandle processHandle(process.hProcess);
    qzdcom::UniqueHandle threadHandle(process.hThread);
    writeEnd.reset();
    std::string pending;
    char buffer[256];
    DWORD got = 0;
    while (ReadFile(readEnd.get(), buffer, sizeof(buffer), &got, nullptr) && got > 0) {
        pending.append(buffer, got);
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line.rfind("progress=", 0) == 0)
                Progress(item, ZAD_PROGRESS_INSTALLING, atoi(line.c_str() + 9), 0, context);
        }
    }
    WaitForSingleObject(processHandle.get(), INFINITE);
    DWORD exitCode = 1;
    GetExitCodeProcess(processHandle.get(), &exitCode);
    Log(1, "udx: the installer ended with %lu", exitCode);
    return exitCode == 0 ? kOk : kErrorInstallerFailed;
}

} // namespace udx
