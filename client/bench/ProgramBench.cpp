/*
 * Measures the tray program's starts, its idle CPU time and its pipe latency, each beside a floor.
 * RunProgram runs the program once so its packages get installed, then times Wine starting two
 * small helpers from the same folder. For each measured start it resets the server, starts the
 * program and watches its log through WaitForFirstCheck. It then takes the requests the server
 * recorded and, after the program quits, replays them in-process with libcurl (ReplaySeconds) and
 * through client_bench_floor (WriteFloorRequests, then FloorSeconds). On round 0, unless
 * startsOnly is set, it also samples idle CPU beside client_bench_idle and runs PrintPipeFigures;
 * any failed start or floor stops the bench before the summary.
 */
#include "client/bench/BenchSupport.h"
#include "client/tests/TrayProgramRun.h"
#include "common/testing/TempDir.h"

#include <curl/curl.h>

namespace clientbench {

namespace {

using clienttest::TrayProgramRun;
using qzdcom::testing::RecordedRequest;

constexpr char kCheckDone[] = "Scheduled next entitlement check";

// The curl write callback accepts and drops the body; returning the full size keeps curl from
// treating the write as an error.
size_t Discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// The requests as the program sent them, once more with libcurl alone on
// one connection (as the program keeps one), back to back; the seconds all
// of them took, or a negative number when one failed.
double ReplaySeconds(const std::string& base, const std::vector<RecordedRequest>& requests, const std::string& ca)
{
    // One easy handle serves every request. curl_easy_reset clears the options but keeps the
    // handle's connection cache, so later requests can reuse the first connection.
    CURL* curl = curl_easy_init();
    double total = 0;
    for (const RecordedRequest& request : requests) {
        curl_easy_reset(curl);
        curl_slist* headers = nullptr;
        for (const auto& [name, value] : request.headers) {
            // Host and Content-Length are left for curl to set from the URL and the body.
            if (!qzdcom::testing::EqualsAsciiIgnoreCase(name, "Host")
                && !qzdcom::testing::EqualsAsciiIgnoreCase(name, "Content-Length"))
                headers = curl_slist_append(headers, (name + ": " + value).c_str());
        }
        const std::string url = base + request.target;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        // Without a body no POSTFIELDS is set, and the method comes only from CUSTOMREQUEST.
        if (!request.body.empty()) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
        }
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
        // Only curl_easy_perform is timed; building the header list and setting options fall
        // outside the span.
        const LARGE_INTEGER start = Now();
        const CURLcode result = curl_easy_perform(curl);
        total += Seconds(start);
        curl_slist_free_all(headers);
        // On the first failure the handle is cleaned up and the partial total is discarded.
        if (result != CURLE_OK) {
            curl_easy_cleanup(curl);
            return -1;
        }
    }
    curl_easy_cleanup(curl);
    return total;
}

// The requests for client_bench_floor, in the form its header comment gives.
bool WriteFloorRequests(const std::wstring& path, const std::string& base,
    const std::vector<RecordedRequest>& requests)
{
    FILE* file = _wfopen(path.c_str(), L"wb");
    if (!file)
        return false;
    // Each field is written as its byte count, a newline, the raw bytes and a newline, so "GET"
    // becomes "3\nGET\n". The length, not the content, delimits a field, so newlines inside a body
    // survive.
    auto field = [file](const std::string& text) {
        std::fprintf(file, "%zu\n", text.size());
        std::fwrite(text.data(), 1, text.size(), file);
        std::fputc('\n', file);
    };
    for (const RecordedRequest& request : requests) {
        std::vector<std::string> headers;
        for (const auto& [name, value] : request.headers) {
            if (!qzdcom::testing::EqualsAsciiIgnoreCase(name, "Host")
                && !qzdcom::testing::EqualsAsciiIgnoreCase(name, "Content-Length"))
                headers.push_back(name + ": " + value);
        }
        field(request.method);
        // The URL is written absolute: base followed by the recorded target.
        field(base + request.target);
        // The header count is itself a field, a decimal string; two headers give "1\n2\n".
        field(std::to_string(headers.size()));
        for (const std::string& header : headers)
            field(header);
        field(request.body);
    }
    // The result of fclose is returned, so a failure to flush buffered data counts as failure.
    return std::fclose(file) == 0;
}

// Seconds from CreateProcess to client_bench_floor's last answer, against
// the server as the tray program found it; negative when it failed.
double FloorSeconds(qzdcom::testing::ReferenceServer& server, TrayProgramRun& run, HANDLE done,
    const std::wstring& requestsFile)
{
    // These are the same two steps RunProgram takes before each start of the tray program.
    server.Reset();
    server.Catalogue(run.DemoCatalogue());
    // The floor executable sits in the tray program's folder, taken as the path up to its last
    // backslash.
    std::wstring bin = run.ProgramPath();
    bin = bin.substr(0, bin.rfind(L'\\'));
    const std::wstring arguments = L"\"" + requestsFile + L"\"";
    qzdcom::testing::ChildProgram floor;
    // The event is manual-reset, so it must be cleared before each floor; otherwise the previous
    // floor's SetEvent would end the wait at once.
    ResetEvent(done);
    const LARGE_INTEGER start = Now();
    // Timing stops at the event, not at process exit. The exit code is checked afterwards with its
    // own 30 s wait, and any code but 0 turns the result into -1.
    if (!floor.Start(bin + L"\\client_bench_floor.exe", arguments) || WaitForSingleObject(done, 30000) != WAIT_OBJECT_0)
        return -1;
    const double seconds = Seconds(start);
    return floor.Wait(30000) == 0 ? seconds : -1;
}

// "median (min-max)" of samples in seconds.
std::string Spread(const std::vector<double>& samples)
{
    // Empty samples give "none"; min_element and max_element would have nothing to point at.
    if (samples.empty())
        return "none";
    char text[64];
    std::snprintf(text, sizeof text, "%.3f s (%.3f-%.3f)", Median(samples),
        *std::min_element(samples.begin(), samples.end()), *std::max_element(samples.begin(), samples.end()));
    return text;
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
    // FILETIME counts 100 ns ticks in two 32-bit halves. Dividing by 10000 gives milliseconds; for
    // example, 150000 ticks give 15 ms.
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
    // Outputs start at -1, meaning "not seen", and stay -1 when nothing turns up before the
    // deadline.
    if (firstRequest)
        *firstRequest = -1;
    if (seen)
        seen->assign(std::size(kMarks), -1);
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        // Until the first request is seen, the server is asked on every pass, and the time is
        // taken since `start`.
        if (server && firstRequest && *firstRequest < 0 && server->WaitForRequests(1, 0))
            *firstRequest = Seconds(start);
        std::wstring path;
        const std::wstring log = run.ReadNewestLog(&path);
        // A newest log still at `before` belongs to an earlier run and is ignored, so its marks
        // cannot end the wait.
        if (path != before) {
            for (size_t i = 0; seen && i < std::size(kMarks); ++i) {
                if ((*seen)[i] < 0 && log.find(kMarks[i]) != std::wstring::npos)
                    (*seen)[i] = Seconds(start);
            }
            // The wait ends only when the newest log holds both "Getting entitlements" and
            // "Scheduled next entitlement check".
            if (log.find(L"Getting entitlements") != std::wstring::npos
                && log.find(L"Scheduled next entitlement check") != std::wstring::npos)
                return true;
        }
        if (GetTickCount64() >= deadline)
            return false;
        // The log is polled every 2 ms, so the seen times carry that granularity plus the cost of
        // reading the log.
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
    // The path of the newest log before any start, so the first wait needs a log the program
    // writes afresh.
    run.ReadNewestLog(&previous);
    if (!run.Start() || !WaitForFirstCheck(run, previous, 60000)) {
        std::printf("  the first run did not complete a check\n");
        return;
    }
    run.Send("quit");
    run.Wait(30000);

    // What Wine alone takes to start and end a small program of this build.
    std::vector<double> bare;
    // Five timed starts of zov-desktop-ctrl.exe with "statuscodes", each through to its exit. A
    // round whose start fails still records its elapsed time.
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
    // The event is auto-reset, and client_bench_idle sets it when given 0, so each successful wait
    // consumes the signal before the next round. A round whose wait fails records nothing but
    // still waits for the child to end.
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

    // There are 9 measured starts when only starts are measured, 5 otherwise.
    const int kStarts = startsOnly ? 9 : 5;
    // Each start of the tray program is followed by one of the floor with
    // the requests that start sent, so that both see the same load.
    const qzdcom::testing::TempDir floorDir;
    const std::wstring floorRequests = floorDir / L"requests.txt";
    // Manual-reset and initially clear; client_bench_floor sets it, and FloorSeconds clears it
    // before each floor.
    qzdcom::UniqueHandle floorDone(CreateEventW(nullptr, TRUE, FALSE, L"Local\\ClientBenchFloorDone"));
    std::vector<double> floors;
    std::vector<double> ratios;
    std::vector<double> firstRequests;
    std::vector<double> starts;
    std::vector<double> replays;
    std::vector<std::vector<double>> marks(std::size(kMarks));
    std::vector<double> idles;
    double idleFloor = -1;
    for (int round = 0; round < kStarts; ++round) {
        // Re-read before each start, so this round's wait needs a log newer than the previous
        // round's.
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
        for (size_t i = 0; i < seen.size(); ++i)
            marks[i].push_back(seen[i]);
        // The requests the server had recorded by the time the first check was seen; both floors
        // replay these.
        const auto requests = server.Requests();

        // Idle and pipe figures come from round 0 alone, and only when startsOnly is false.
        if (round == 0 && !startsOnly) {
            // Idle: the next check is 300 s away; let the start settle first.
            // Beside it, the floor: a program that only keeps a window and an icon.
            qzdcom::testing::ChildProgram floor;
            std::wstring bin = run.ProgramPath();
            bin = bin.substr(0, bin.rfind(L'\\'));
            // The argument 70 keeps the idle floor alive past the 3 s settle and the 60 s sample.
            const bool haveFloor = floor.Start(bin + L"\\client_bench_idle.exe", L"70");
            Sleep(3000);
            // Idle CPU is the difference of CpuMs taken 60 s apart, for the program and for its
            // floor; idleFloor stays -1 without a floor.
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
            // Authorize names the first resource in the server's state and the NotepadPlus.exe
            // under the cache folder's demo-101.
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
        // The replay runs after the program has quit, with the recorded requests and the server's
        // CA file.
        replays.push_back(ReplaySeconds(server.Url("main"), requests, server.File("ca")));
        const double floorSeconds = WriteFloorRequests(floorRequests, server.Url("main"), requests)
            ? FloorSeconds(server, run, floorDone.get(), floorRequests)
            : -1;
        // A floor that fails, or whose requests file cannot be written, ends the bench; `<= 0`
        // also rejects a zero time.
        if (floorSeconds <= 0) {
            std::printf("  the floor program failed after run %d\n", round);
            return;
        }
        floors.push_back(floorSeconds);
        // Each start is divided by the floor run right after it, which sees the same load.
        ratios.push_back(starts.back() / floorSeconds);
        if (round == 0) {
            std::printf("  requests of one start up to its first check:");
            for (const auto& request : requests)
                std::printf(" %s %s;", request.method.c_str(), request.path.c_str());
            std::printf("\n");
        }
    }
    std::printf("  the starts as their logs show them (median s after CreateProcess; the log's clock has whole "
                "seconds, the marks are when the bench saw them):");
    // The median of each mark over the starts; a mark never seen counts as -1 in its median.
    for (size_t i = 0; i < marks.size(); ++i)
        std::printf(" \"%ls\" %.3f;", kMarks[i], Median(marks[i]));
    std::printf("\n  start to first completed check: %s over %d starts\n", Spread(starts).c_str(), kStarts);
    std::printf("  the floor (a window, an icon and the same requests through libcurl with the same trust, "
                "started after each): %s\n", Spread(floors).c_str());
    // Any failed round has already returned, so ratios holds kStarts entries and min and max are
    // defined.
    std::printf("  ratio to the floor, start by start: median %.2f (%.2f-%.2f) (goal <= 2)\n", Median(ratios),
        *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    std::printf("  of which start to the first request: median %.3f s (Wine starting and ending a small "
                "program of this build: %.3f s)\n", Median(firstRequests), Median(bare));
    std::printf("  Wine starting a program up to a window and an icon: %s\n", Spread(windowed).c_str());
    std::printf("  the same server round trips by libcurl alone in a warm process: %s\n", Spread(replays).c_str());
    if (!startsOnly)
        std::printf("  idle CPU time over 60 s with no work due: %.1f ms (goal <= 10 ms); a window, an icon and a "
                "message loop alone: %.1f ms\n", idles.empty() ? -1 : idles[0], idleFloor);
}

} // namespace clientbench
