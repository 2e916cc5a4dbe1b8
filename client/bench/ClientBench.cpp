// What the tray client's own work costs against the bare platform, printed,
// not judged. Needs a running reference server (DOVUZOR_REFERENCE_SERVER).
//   client_bench [checks] [pipe] [program] [starts] [session] [roots] [memory]
//     [refusal-small | refusal-large | refusal-chunked]
//   (default: checks, pipe, program, session, roots)
// checks: one entitlement check of 10,000 and of 100,000 entitled packages
//   (most already installed, through a fake module) against a bare libcurl
//   fetch and cJSON parse of the same answer, with the peak working set.
// pipe: "launch" and "authorize" through the client object's pipe server
//   against a bare named-pipe echo of the same bytes.
// program: the tray program rev-evodize-rivudi.exe beside this one: start to
//   first completed check against the same server round trips by libcurl,
//   idle CPU time over a minute, and "launch" and "authorize" through its
//   pipe. It changes the product's settings of the Wine prefix for the time
//   of the run and puts them back.
// starts: the start figures of "program" alone, over more starts.
// memory: the peak working set of a check of 10,000 and of 100,000 entitled
//   packages above the idle client's, against the answer's size. Run it
//   alone: a process's freed heap makes later figures smaller.
// session: the session's connect and sign-in in this process.
// roots: walking the user's ROOT store against reading it into a session.
// refusal-small, refusal-large, refusal-chunked: an update check whose
//   package the catalogue declares as 19 bytes while the server sends 64
//   bytes, 256 MB, or 256 MB in chunks without a length: its time and peak
//   working set. One per run, as the peak only grows.
#include "client/DazaroClient.h"
#include "client/EntitlementTask.h"
#include "client/Installer.h"
#include "client/ModuleManager.h"
#include "client/bench/BenchSupport.h"
#include "client/resource.h"
#include "client/tests/FakeModules.h"
#include "common/PipeSecurityAttrLocalSystem.h"
#include "common/PipeServer.h"
#include "common/StringUtil.h"
#include "common/Util.h"
#include "common/testing/ReferenceServer.h"
#include "common/testing/TempRegKey.h"
#include "ctrl/JsonPipeClient.h"

#include <cjson/cJSON.h>
#include <curl/curl.h>
#include <psapi.h>
#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using clientbench::Median;
using clientbench::Now;
using clientbench::PeakWorkingSetMb;
using clientbench::Seconds;
using qzdcom::StringUtil;
using qzdcom::testing::ReferenceServer;

constexpr char kLauncherPath[] = "/SAAS/API/1.0/REST/user/resources/launcher";

size_t Collect(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// The same request the client made, sent by libcurl alone, and its answer
// parsed by cJSON alone; the number of resource records found, -1 on failure.
long BareFetchAndParse(CURL* curl, const std::string& url, const std::string& authorization, const std::string& ca,
    size_t* bytes = nullptr)
{
    std::string body;
    curl_easy_reset(curl);
    curl_slist* headers = curl_slist_append(nullptr, ("Authorization: " + authorization).c_str());
    headers = curl_slist_append(headers, "Accept: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    const CURLcode result = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    if (result != CURLE_OK)
        return -1;
    if (bytes)
        *bytes = body.size();
    cJSON* root = cJSON_Parse(body.c_str());
    if (!root)
        return -1;
    long count = 0;
    const cJSON* resources = cJSON_GetObjectItemCaseSensitive(root, "resources");
    if (!resources) {
        const cJSON* data = cJSON_GetObjectItemCaseSensitive(root, "data");
        resources = data ? cJSON_GetObjectItemCaseSensitive(data, "resources") : nullptr;
    }
    count = resources ? cJSON_GetArraySize(resources) : 0;
    cJSON_Delete(root);
    return count;
}

// A signed-in client whose server lists `count` entitled packages, all but
// one in a hundred installed already (through a fake module) at the version
// the server lists: the state before a check.
struct CheckRig {
    CheckRig(ReferenceServer& server, int count) : signedIn(server), fake(L"fakemodule_a.dll")
    {
        Json::Value request;
        request["name"] = "bulk";
        request["count"] = count;
        if (!server.Catalogue(request) || !signedIn.session)
            return;
        list.registry()->SetString(L"a", L"fakemodule_a.dll");
        fake->acceptedKinds = {0};
        fake->installsAppend = true;
        for (int index = 0; index < count; ++index) {
            if (index % 100 == 99)
                continue;
            installed.push_back(
                clienttest::MakeItem(L"bulk-" + std::to_wstring(index), L"1." + std::to_wstring(index % 7)));
        }
        manager = std::make_shared<qzdclient::ModuleManager>(signedIn.config, list.registry());
        manager->LoadModules();
        installer = std::make_shared<qzdclient::Installer>(signedIn.config, manager);
        installer->SetShellRefresh([] {});
        task = std::make_shared<qzdclient::EntitlementTask>(signedIn.config, signedIn.session, installer, manager);
    }

    // The module's list as before the first check.
    void Reset()
    {
        std::lock_guard<std::mutex> hold(fake->lock);
        fake->installed = installed;
        fake->calls.clear();
    }

    clientbench::SignedInSession signedIn;
    qzdcom::testing::TempRegKey list;
    clienttest::FakeModuleHandle fake;
    qzdcom::module::DesktopItemList installed;
    std::shared_ptr<qzdclient::ModuleManager> manager;
    std::shared_ptr<qzdclient::Installer> installer;
    std::shared_ptr<qzdclient::EntitlementTask> task;
};

struct CheckFigures {
    double check;
    double bare;
    double peakMb;
    long records;
};

// One catalogue size: the median of `rounds` whole checks and of `rounds`
// bare fetches, alternated so that a change in load falls on both.
bool MeasureChecks(ReferenceServer& server, int count, int rounds, CheckFigures* figures)
{
    CheckRig rig(server, count);
    if (!rig.task)
        return false;
    auto& signedIn = rig.signedIn;
    auto& installer = rig.installer;
    auto& task = rig.task;

    CURL* curl = curl_easy_init();
    std::vector<double> checks;
    std::vector<double> bares;
    std::string url;
    std::string authorization;
    // The first round is a warm-up: the server encodes its answer once.
    for (int round = -1; round < rounds; ++round) {
        rig.Reset();
        const LARGE_INTEGER checkStart = Now();
        const Status status = task->PerformEntitlementCheck();
        const double checkSeconds = Seconds(checkStart);
        if (!status.IsSuccess()) {
            std::printf("  the check failed: %s\n", StringUtil::WideToUtf8(status.ToString()).c_str());
            curl_easy_cleanup(curl);
            return false;
        }
        if (url.empty()) {
            const auto requests = server.RequestsTo(kLauncherPath);
            if (requests.empty()) {
                curl_easy_cleanup(curl);
                return false;
            }
            url = server.Url("main") + requests.back().target;
            authorization = requests.back().Header("Authorization");
        }
        const LARGE_INTEGER bareStart = Now();
        figures->records = BareFetchAndParse(curl, url, authorization, server.File("ca"));
        const double bareSeconds = Seconds(bareStart);
        if (figures->records < 0) {
            curl_easy_cleanup(curl);
            return false;
        }
        if (round >= 0) {
            checks.push_back(checkSeconds);
            bares.push_back(bareSeconds);
        }
    }
    curl_easy_cleanup(curl);
    // Where one check's time goes: the fetch with the records, the items, the installer.
    rig.Reset();
    ROZResourceDetailsArrayContainer container;
    LARGE_INTEGER start = Now();
    signedIn.session->GetLauncherResources({0}, &container);
    const double fetch = Seconds(start);
    qzdclient::EntitledSet entitled;
    start = Now();
    task->ParseResourceEntitlements(container, &entitled);
    const double parse = Seconds(start);
    start = Now();
    installer->ReplaceAll(entitled);
    const double replace = Seconds(start);
    entitled.clear();
    start = Now();
    ROZResourceDetailsArrayContainer_clear(&container);
    const double release = Seconds(start);
    std::printf("  %d: fetch into records %.3f s, items %.3f s, installer %.3f s, release %.3f s\n", count, fetch,
        parse, replace, release);
    figures->check = Median(checks);
    figures->bare = Median(bares);
    figures->peakMb = PeakWorkingSetMb();
    return true;
}

void RunChecks(ReferenceServer& server)
{
    std::printf("(a) entitlement check against a bare libcurl fetch + cJSON parse of the same answer\n");
    CheckFigures small{};
    CheckFigures large{};
    if (!MeasureChecks(server, 10000, 5, &small) || !MeasureChecks(server, 100000, 3, &large)) {
        std::printf("  a run failed\n");
        return;
    }
    for (const auto* figures : {&small, &large}) {
        std::printf("  %7ld resources: check %8.3f s, bare fetch+parse %8.3f s, ratio %5.2f (goal <= 3), "
                    "peak working set %.0f MB\n",
            figures->records, figures->check, figures->bare, figures->check / figures->bare, figures->peakMb);
    }
    std::printf("  10x the resources: %.2fx the check time (goal <= 12)\n", large.check / small.check);
}

// The working set's largest size while it runs, sampled every millisecond
// on a thread of its own (the large buffers of a check live for many).
class WorkingSetSampler {
public:
    WorkingSetSampler() : m_start(WorkingSet()), m_peak(m_start)
    {
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                m_peak = std::max(m_peak.load(), WorkingSet());
                Sleep(1);
            }
        });
    }
    ~WorkingSetSampler() { Stop(); }

    // The largest size above the one at the start, in MB.
    double Stop()
    {
        if (m_thread.joinable()) {
            m_stop = true;
            m_thread.join();
            m_peak = std::max(m_peak.load(), WorkingSet());
        }
        return static_cast<double>(m_peak.load() - m_start) / (1024.0 * 1024.0);
    }

    static size_t WorkingSet()
    {
        PROCESS_MEMORY_COUNTERS counters = {};
        counters.cb = sizeof(counters);
        return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters)) ? counters.WorkingSetSize : 0;
    }

private:
    size_t m_start;
    std::atomic<size_t> m_peak;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Memory of one check: the working set's peak during the check above the
// idle client's (signed in, the module's list loaded) against the size of
// the answer. The first check of a process is the one a tray client makes;
// later ones partly reuse heap the first one freed, so they are printed
// apart. Each phase of a separate check beside it: the fetch into records,
// the items, the installer.
void RunMemory(ReferenceServer& server, int count)
{
    CheckRig rig(server, count);
    if (!rig.task) {
        std::printf("  no client\n");
        return;
    }
    rig.Reset();
    std::vector<double> peaks;
    for (int round = 0; round < 3; ++round) {
        rig.Reset();
        WorkingSetSampler sampler;
        const Status status = rig.task->PerformEntitlementCheck();
        peaks.push_back(sampler.Stop());
        if (!status.IsSuccess()) {
            std::printf("  the check failed: %s\n", StringUtil::WideToUtf8(status.ToString()).c_str());
            return;
        }
    }
    rig.Reset();
    ROZResourceDetailsArrayContainer container;
    ROZResourceDetailsArrayContainer_init(&container);
    WorkingSetSampler fetchSampler;
    rig.signedIn.session->GetLauncherResources({0}, &container);
    const double fetch = fetchSampler.Stop();
    qzdclient::EntitledSet entitled;
    WorkingSetSampler itemSampler;
    rig.task->ParseResourceEntitlements(container, &entitled);
    const double items = itemSampler.Stop();
    WorkingSetSampler installerSampler;
    rig.installer->ReplaceAll(entitled);
    const double replace = installerSampler.Stop();
    entitled.clear();
    ROZResourceDetailsArrayContainer_clear(&container);

    const auto requests = server.RequestsTo(kLauncherPath);
    size_t bytes = 0;
    CURL* curl = curl_easy_init();
    if (requests.empty() || BareFetchAndParse(curl, server.Url("main") + requests.back().target,
                                requests.back().Header("Authorization"), server.File("ca"), &bytes) < 0) {
        curl_easy_cleanup(curl);
        std::printf("  no answer to measure\n");
        return;
    }
    curl_easy_cleanup(curl);
    const double answer = static_cast<double>(bytes) / (1024.0 * 1024.0);
    std::printf("  %6d resources, answer %.1f MB: first check %.1f MB above idle = %.2fx the answer (goal <= 4); "
                "later checks %.1f, %.1f MB\n",
        count, answer, peaks[0], peaks[0] / answer, peaks[1], peaks[2]);
    std::printf("          phases (peak above their start): fetch into records %.1f MB, items %.1f MB, installer "
                "%.1f MB\n",
        fetch, items, replace);
}

// The client object's pipe with a fake module that finds, launches and
// authorises at once, so that only the request's own path is measured.
void RunPipe(ReferenceServer& server, int rounds)
{
    std::printf("(d) requests through the client's pipe against a bare pipe echo (%d rounds each)\n", rounds);
    clientbench::SignedInSession signedIn(server);
    if (!signedIn.session) {
        std::printf("  no session\n");
        return;
    }
    qzdcom::testing::TempRegKey list;
    list.registry()->SetString(L"a", L"fakemodule_a.dll");
    clienttest::FakeModuleHandle fake(L"fakemodule_a.dll");
    fake->acceptedKinds = {0};
    fake->installed = {clienttest::MakeItem(L"42")};
    signedIn.config->SetDword(qzdcom::CONFIG_LAST_ENTITLEMENT_CHECK, qzdcom::Util::UnixTimeNow());
    auto manager = std::make_shared<qzdclient::ModuleManager>(signedIn.config, list.registry());
    manager->LoadModules();
    auto installer = std::make_shared<qzdclient::Installer>(signedIn.config, manager);
    qzdclient::DazaroClient client(signedIn.config, signedIn.session, manager, installer);
    const std::wstring name = L"\\\\.\\pipe\\client-bench-" + qzdcom::CreateGuidString(false);
    // The program's own pipe security: the client's identity check reads its owner.
    const auto security = pipelib::PipeSecurityAttrLocalSystem::Create(GENERIC_ALL);
    if (!security) {
        std::printf("  no pipe security\n");
        return;
    }
    pipelib::PipeServer pipeServer(name, &client, security.get());
    if (!pipeServer.Start()) {
        std::printf("  the pipe server did not start\n");
        return;
    }
    Json::Value launch;
    launch["command"] = "launch";
    launch["format"] = 1;
    launch["type"] = "varide";
    launch["data"]["id"] = "42";
    Json::Value authorize;
    authorize["command"] = "authorize";
    authorize["format"] = 1;
    authorize["resourceType"] = "ROZ_VarideResource";
    authorize["data"]["id"] = "42";
    authorize["data"]["path"] = "C:\\Program Files\\Package\\app.exe";
    clientbench::PrintPipeFigures(name, {launch, authorize}, rounds);
    pipeServer.Stop();
}

// The session's share of a start, in this process: construction, the proxy
// look-up for the server, and the whole connect and sign-in with a saved token.
void RunSessionStart(ReferenceServer& server)
{
    std::printf("(b) the session's part of a start, in process (median of 5)\n");
    std::vector<double> constructs;
    std::vector<double> proxies;
    std::vector<double> initializes;
    std::vector<double> devices;
    std::vector<double> connects;
    std::vector<double> logins;
    for (int round = 0; round < 5; ++round) {
        clientbench::SignedInSession prepared(server);
        if (!prepared.session)
            return;
        prepared.session.reset();
        LARGE_INTEGER start = Now();
        auto session = std::make_shared<qzdcom::RazozevClient>(
            prepared.config, IDD_LOGIN, L"Dovuzor - Login", IDI_TRAY, IDH_LOGIN_ERROR, nullptr, nullptr);
        constructs.push_back(Seconds(start));
        start = Now();
        session->SetProxyServer(prepared.config->GetURL(qzdcom::CONFIG_SERVER_URL));
        proxies.push_back(Seconds(start));
        start = Now();
        session->Initialize(true, true);
        initializes.push_back(Seconds(start));
        session->Logout(false);
        session->DisconnectFromServer(false);
        start = Now();
        session->Initialize(false, false);
        devices.push_back(Seconds(start));
        start = Now();
        session->ConnectToServer(prepared.config->GetURL(qzdcom::CONFIG_SERVER_URL));
        connects.push_back(Seconds(start));
        start = Now();
        session->Login();
        logins.push_back(Seconds(start));
    }
    std::printf("  construct %.3f s, proxy look-up %.3f s, connect and sign in (proxy look-up included) %.3f s\n",
        Median(constructs), Median(proxies), Median(initializes));
    std::printf("  of which: host name and device record %.3f s, connect (service info) %.3f s, sign in %.3f s\n",
        Median(devices), Median(connects), Median(logins));
    std::vector<double> roots;
    int32_t count = 0;
    for (int round = 0; round < 5; ++round) {
        HLVX509CertStore store;
        HLVX509CertStore_init(&store);
        HLVX509CertStore_prepare(&store);
        const LARGE_INTEGER start = Now();
        ROZGetOSCertStore(&store);
        roots.push_back(Seconds(start));
        count = store.count;
        HLVX509CertStore_clear(&store);
    }
    std::printf("  reading the user's ROOT store into a new session's trust (%d certificates): %.3f s\n", count,
        Median(roots));
}

// The user's ROOT store alone: opening and walking it (what any check for a
// change must pay) against reading it into a session's trust (the walk plus
// parsing every certificate). The first walk of a process is shown apart:
// Wine fills its own root store then.
void RunRoots()
{
    std::printf("(r) the user's ROOT store (median of 5 after the first)\n");
    auto walk = [](size_t* bytes) {
        int count = 0;
        *bytes = 0;
        HCERTSTORE system = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
            CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, L"ROOT");
        if (!system)
            return -1;
        for (PCCERT_CONTEXT entry = CertEnumCertificatesInStore(system, nullptr); entry;
             entry = CertEnumCertificatesInStore(system, entry)) {
            ++count;
            *bytes += entry->cbCertEncoded;
        }
        CertCloseStore(system, 0);
        return count;
    };
    size_t bytes = 0;
    LARGE_INTEGER start = Now();
    int count = walk(&bytes);
    std::printf("  first open and walk of the process: %.3f s (%d certificates, %zu bytes)\n", Seconds(start), count,
        bytes);
    std::vector<double> walks;
    for (int round = 0; round < 5; ++round) {
        start = Now();
        walk(&bytes);
        walks.push_back(Seconds(start));
    }
    std::printf("  open and walk: %.3f s\n", Median(walks));
    std::vector<double> roots;
    for (int round = 0; round < 6; ++round) {
        HLVX509CertStore store;
        HLVX509CertStore_init(&store);
        HLVX509CertStore_prepare(&store);
        start = Now();
        ROZGetOSCertStore(&store);
        const double seconds = Seconds(start);
        if (round == 0)
            std::printf("  first read into a session's trust: %.3f s (%d certificates)\n", seconds, store.count);
        else
            roots.push_back(seconds);
        HLVX509CertStore_clear(&store);
    }
    std::printf("  later reads into a new session's trust: %.3f s\n", Median(roots));
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> parts(argv + 1, argv + argc);
    const bool all = parts.empty();
    auto wanted = [&](const char* part) { return all || std::find(parts.begin(), parts.end(), part) != parts.end(); };
    setvbuf(stdout, nullptr, _IONBF, 0);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    ReferenceServer server;
    if (!server.ready()) {
        std::printf("no reference server: set %s\n", ReferenceServer::kEndpointVariable);
        return 1;
    }
    if (wanted("roots"))
        RunRoots();
    if (wanted("session"))
        RunSessionStart(server);
    if (wanted("checks"))
        RunChecks(server);
    if (std::find(parts.begin(), parts.end(), "memory") != parts.end()) {
        std::printf("(a) memory of an entitlement check\n");
        RunMemory(server, 10000);
        RunMemory(server, 100000);
    }
    if (wanted("pipe"))
        RunPipe(server, 2000);
    if (wanted("program"))
        clientbench::RunProgram(server);
    if (std::find(parts.begin(), parts.end(), "starts") != parts.end())
        clientbench::RunProgram(server, true);
    if (std::find(parts.begin(), parts.end(), "refusal-small") != parts.end())
        clientbench::RunDownloadRefusal(server, false);
    if (std::find(parts.begin(), parts.end(), "refusal-large") != parts.end())
        clientbench::RunDownloadRefusal(server, true);
    if (std::find(parts.begin(), parts.end(), "refusal-chunked") != parts.end())
        clientbench::RunDownloadRefusal(server, true, true);
    curl_global_cleanup();
    return 0;
}
