#include "client/bench/BenchSupport.h"
#include "client/tests/TrayProgramRun.h"

#include <curl/curl.h>

namespace clientbench {

namespace {

using clienttest::TrayProgramRun;
using qzdcom::testing::RecordedRequest;

constexpr char kCheckDone[] = "Scheduled next entitlement check";

size_t Discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// The requests as the program sent them, once more with libcurl alone on
// one connection (as the program keeps one), back to back; the seconds all
// of them took, or a negative number when one failed.
double ReplaySeconds(const std::string& base, const std::vector<RecordedRequest>& requests, const std::string& ca)
{
    CURL* curl = curl_easy_init();
    double total = 0;
    for (const RecordedRequest& request : requests) {
        curl_easy_reset(curl);
        curl_slist* headers = nullptr;
        for (const auto& [name, value] : request.headers) {
            if (!qzdcom::testing::EqualsAsciiIgnoreCase(name, "Host")
                && !qzdcom::testing::EqualsAsciiIgnoreCase(name, "Content-Length"))
                headers = curl_slist_append(headers, (name + ": " + value).c_str());
        }
        const std::string url = base + request.target;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (!request.body.empty()) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
        }
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
        const LARGE_INTEGER start = Now();
        const CURLcode result = curl_easy_perform(curl);
        total += Seconds(start);
        curl_slist_free_all(headers);
        if (result != CURLE_OK) {
            curl_easy_cleanup(curl);
            return -1;
        }
    }
    curl_easy_cleanup(curl);
    return total;
}

// CPU time (kernel and user) the process has used, in milliseconds.
double CpuMs(HANDLE process)
{
    FILETIME created;
    FILETIME exited;
    FILETIME kernel;
    FILETIME user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
        return -1;
    auto ticks = [](const FILETIME& time) {
        return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 10000.0;
}

// Marks of a start in the INFO log, in the order they come.
const wchar_t* const kMarks[] = {L"client version", L"Pipe server started OK", L"Attempting to login",
    L"Login via saved token succeeded", L"Getting entitlements", L"Scheduled next entitlement check"};

// Waits for the first completed check of the run whose log is not `before`;
// seen[i] gets the seconds since `start` at which kMarks[i] was first seen.
bool WaitForFirstCheck(TrayProgramRun& run, const std::wstring& before, DWORD timeoutMs, LARGE_INTEGER start = {},
    std::vector<double>* seen = nullptr, qzdcom::testing::ReferenceServer* server = nullptr, double* firstRequest = nullptr)
{
    if (firstRequest)
        *firstRequest = -1;
    if (seen)
        seen->assign(std::size(kMarks), -1);
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        if (server && firstRequest && *firstRequest < 0 && server->WaitForRequests(1, 0))
            *firstRequest = Seconds(start);
        std::wstring path;
        const std::wstring log = run.ReadNewestLog(&path);
        if (path != before) {
            for (size_t i = 0; seen && i < std::size(kMarks); ++i) {
                if ((*seen)[i] < 0 && log.find(kMarks[i]) != std::wstring::npos)
                    (*seen)[i] = Seconds(start);
            }
            if (log.find(L"Getting entitlements") != std::wstring::npos
                && log.find(L"Scheduled next entitlement check") != std::wstring::npos)
                return true;
        }
        if (GetTickCount64() >= deadline)
            return false;
        Sleep(2);
    }
}

} // namespace

void RunProgram(qzdcom::testing::ReferenceServer& server, bool startsOnly)
{
    std::printf("(b, c, d) the tray program against the demo catalogue (log at INFO)\n");
    TrayProgramRun run(server, 3, false);
    if (!run.trusted() || !server.Catalogue(run.DemoCatalogue())) {
        std::printf("  cannot prepare the run\n");
        return;
    }
    run.SaveToken();
    // A first run installs the packages; the measured runs find them installed.
    std::wstring previous;
    run.ReadNewestLog(&previous);
    if (!run.Start() || !WaitForFirstCheck(run, previous, 60000)) {
        std::printf("  the first run did not complete a check\n");
        return;
    }
    run.Send("quit");
    run.Wait(30000);

    // What Wine alone takes to start and end a small program of this build.
    std::vector<double> bare;
    for (int round = 0; round < 5; ++round) {
        qzdcom::testing::ChildProgram probe;
        const LARGE_INTEGER start = Now();
        std::wstring bin = run.ProgramPath();
        bin = bin.substr(0, bin.rfind(L'\\'));
        if (probe.Start(bin + L"\\zov-desktop-ctrl.exe", L"statuscodes"))
            probe.Wait(30000);
        bare.push_back(Seconds(start));
    }

    // Wine starting a program up to a hidden window and a notification icon,
    // as the tray program makes them: not ours either.
    std::vector<double> windowed;
    HANDLE ready = CreateEventW(nullptr, FALSE, FALSE, L"Local\\ClientBenchFloorReady");
    for (int round = 0; ready && round < 5; ++round) {
        qzdcom::testing::ChildProgram probe;
        const LARGE_INTEGER start = Now();
        std::wstring bin = run.ProgramPath();
        bin = bin.substr(0, bin.rfind(L'\\'));
        if (probe.Start(bin + L"\\client_bench_idle.exe", L"0") && WaitForSingleObject(ready, 30000) == WAIT_OBJECT_0)
            windowed.push_back(Seconds(start));
        probe.Wait(30000);
    }
    if (ready)
        CloseHandle(ready);

    const int kStarts = startsOnly ? 9 : 5;
    std::vector<double> firstRequests;
    std::vector<double> starts;
    std::vector<double> replays;
    std::vector<double> idles;
    double idleFloor = -1;
    for (int round = 0; round < kStarts; ++round) {
        run.ReadNewestLog(&previous);
        server.Reset();
        server.Catalogue(run.DemoCatalogue());
        const LARGE_INTEGER start = Now();
        std::vector<double> seen;
        double firstRequest = -1;
        if (!run.Start() || !WaitForFirstCheck(run, previous, 60000, start, &seen, &server, &firstRequest)) {
            std::printf("  run %d did not complete a check\n", round);
            return;
        }
        starts.push_back(Seconds(start));
        firstRequests.push_back(firstRequest);
        const auto requests = server.Requests();

        if (round == 0 && !startsOnly) {
            // Idle: the next check is 300 s away; let the start settle first.
            // Beside it, the floor: a program that only keeps a window and an icon.
            qzdcom::testing::ChildProgram floor;
            std::wstring bin = run.ProgramPath();
            bin = bin.substr(0, bin.rfind(L'\\'));
            const bool haveFloor = floor.Start(bin + L"\\client_bench_idle.exe", L"70");
            Sleep(3000);
            const double before = CpuMs(run.process());
            const double floorBefore = haveFloor ? CpuMs(floor.process()) : 0;
            Sleep(60000);
            idles.push_back(CpuMs(run.process()) - before);
            if (haveFloor)
                idleFloor = CpuMs(floor.process()) - floorBefore;

            std::printf("  pipe requests against the running program:\n");
            Json::Value authorize;
            authorize["command"] = "authorize";
            authorize["format"] = 1;
            authorize["resourceType"] = "ROZ_VarideResource";
            authorize["data"]["guid"] = server.State()["resources"][0]["guid"];
            authorize["data"]["path"] = qzdcom::StringUtil::WideToUtf8(run.CacheFolder() + L"\\demo-101\\NotepadPlus.exe");
            Json::Value launch;
            launch["command"] = "launch";
            launch["format"] = 1;
            launch["type"] = "varide";
            launch["data"]["encpath"] = "4E6F746570616420506C75732F4E6F7465706164506C75732E657865";
            std::wstring pipeName;
            qzdcom::Util::GetQyxPipeName(&pipeName);
            PrintPipeFigures(pipeName, {authorize}, 1000);
            // Each launch starts the package's program: fewer rounds.
            PrintPipeFigures(pipeName, {launch}, 50);
        }
        run.Send("quit");
        run.Wait(30000);
        replays.push_back(ReplaySeconds(server.Url("main"), requests, server.File("ca")));
        if (round == 0) {
            std::printf("  one start as its log shows it (s after CreateProcess, within a few ms):");
            for (size_t i = 0; i < seen.size(); ++i)
                std::printf(" \"%ls\" %.3f;", kMarks[i], seen[i]);
            std::printf("\n  requests of one start up to its first check:");
            for (const auto& request : requests)
                std::printf(" %s %s;", request.method.c_str(), request.path.c_str());
            std::printf("\n");
        }
    }
    std::printf("  start to first completed check: median %.3f s over %d starts\n", Median(starts), kStarts);
    std::printf("  of which start to the first request: median %.3f s (Wine starting and ending a small "
                "program of this build: %.3f s)\n", Median(firstRequests), Median(bare));
    std::printf("  Wine starting a program up to a window and an icon: median %.3f s; start to first "
                "check less that: %.3f s\n", Median(windowed), Median(starts) - Median(windowed));
    std::printf("  the same server round trips by libcurl alone: median %.3f s\n", Median(replays));
    std::printf("  ratio %.2f (goal <= 2); less Wine's window-and-icon program: %.2f\n",
        Median(starts) / Median(replays), (Median(starts) - Median(windowed)) / Median(replays));
    if (!startsOnly)
        std::printf("  idle CPU time over 60 s with no work due: %.1f ms (goal <= 10 ms); a window, an icon and a "
                "message loop alone: %.1f ms\n", idles.empty() ? -1 : idles[0], idleFloor);
}

} // namespace clientbench
