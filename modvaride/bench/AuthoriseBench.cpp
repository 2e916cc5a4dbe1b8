// "authorize" as the tray client answers it from the package module over
// its pipe, against a bare pipe echo of the same request on the same kind of
// pipe: a database of 1,000 installed packages, the module loaded by its
// exports, one server thread answering each request as the client's handler
// does (parse, find the package, authorise, answer). Printed, not judged.
#include "api/razozev-api-records.h"
#include "common/Config.h"
#include "common/Module.h"
#include "common/ResourceDesktopItem.h"
#include "common/ResourceModuleApi.h"
#include "common/StringUtil.h"
#include "common/base/UniqueResource.h"
#include "modvaride/bench/BenchSupport.h"

#include <json/json.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace modvaridebench {

namespace {

using qzdcom::StringUtil;
namespace m = qzdcom::module;

constexpr int kPackages = 1000;
constexpr int kRounds = 1000;
constexpr int kRuns = 5;

struct ModuleExports {
    m::FindResourceFromIdOrDataFn find = nullptr;
    m::AuthorizeResourceFn authorize = nullptr;
};

// The answer of the module's server: what the client's handler does for an
// "authorize" request.
std::string Authorise(const ModuleExports& module, const std::string& request)
{
    Json::Value parsed;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream text(request);
    if (!Json::parseFromStream(builder, text, &parsed, &errors))
        return "{\"status\":-1}";
    qzdcom::ResourceDataMap data;
    for (const auto& name : parsed["data"].getMemberNames())
        data[StringUtil::Utf8ToWide(name)] = StringUtil::Utf8ToWide(parsed["data"][name].asString());
    m::DesktopItemPtr item;
    Status status;
    module.find(L"", data, item, status);
    if (status.IsSuccess())
        module.authorize(item, data, status);
    return "{\"status\":" + std::to_string(static_cast<int>(status.code)) + "}";
}

// Serves one request per connection until told to stop; echo answers with
// the request's own bytes.
void Serve(const std::wstring& name, const ModuleExports* module, std::atomic<bool>* stop, HANDLE ready)
{
    while (!stop->load()) {
        qzdcom::UniqueHandle pipe(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX,
            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0,
            nullptr));
        SetEvent(ready);
        if (!pipe.valid() || (!ConnectNamedPipe(pipe.get(), nullptr) && GetLastError() != ERROR_PIPE_CONNECTED))
            continue;
        char buffer[65536];
        DWORD read = 0;
        if (!ReadFile(pipe.get(), buffer, sizeof(buffer), &read, nullptr))
            continue;
        const std::string answer = module ? Authorise(*module, std::string(buffer, read)) : std::string(buffer, read);
        DWORD written = 0;
        WriteFile(pipe.get(), answer.data(), static_cast<DWORD>(answer.size()), &written, nullptr);
        FlushFileBuffers(pipe.get());
        DisconnectNamedPipe(pipe.get());
    }
}

// One request as a client sends it: open, write, read the answer, close.
bool RoundTrip(const std::wstring& name, const std::string& request, std::string* answer)
{
    qzdcom::UniqueHandle pipe;
    for (int attempt = 0; attempt < 1000 && !pipe.valid(); ++attempt) {
        pipe.reset(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
            SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (!pipe.valid() && GetLastError() == ERROR_PIPE_BUSY)
            WaitNamedPipeW(name.c_str(), 1000);
    }
    if (!pipe.valid())
        return false;
    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr);
    DWORD written = 0;
    if (!WriteFile(pipe.get(), request.data(), static_cast<DWORD>(request.size()), &written, nullptr))
        return false;
    char buffer[65536];
    DWORD read = 0;
    if (!ReadFile(pipe.get(), buffer, sizeof(buffer), &read, nullptr))
        return false;
    answer->assign(buffer, read);
    return true;
}

// Median milliseconds of one round trip over `rounds` requests.
double MedianRoundTripMs(const std::wstring& name, const std::string& request, int rounds, std::string* answer)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const LARGE_INTEGER start = Now();
        if (!RoundTrip(name, request, answer))
            return -1;
        times.push_back(Seconds(start) * 1000);
    }
    return BenchMedian(times);
}

void InstallPackages(m::InstallResourceFn install, const std::wstring& share)
{
    for (int i = 0; i < kPackages; ++i) {
        BenchPackage package;
        const std::string id = "auth" + std::to_string(i);
        FillPackage(&package, id, share, {L"app.exe", L"data" + std::to_wstring(i % 3) + L".dat"});
        Status status;
        install(std::make_shared<qzdcom::ResourceDesktopItem>(package.details), 0, false, status);
        if (!status.IsSuccess()) {
            printf("  install %s failed: %ls\n", id.c_str(), status.ToString().c_str());
            return;
        }
    }
}

} // namespace

int RunAuthorise()
{
    wchar_t tempBase[MAX_PATH];
    GetTempPathW(MAX_PATH, tempBase);
    const std::wstring root = MakeFolder(std::wstring(tempBase) + L"modvaride-bench-authorise");
    const std::wstring share = MakeFolder(root + L"\\share");
    // A real executable image, as authorisation checks for one.
    CopyFileW((qzdcom::ModuleFolder(nullptr) + L"\\modvaride-tool\\deroraruz.exe").c_str(),
        (share + L"\\app.exe").c_str(), FALSE);
    for (int i = 0; i < 3; ++i)
        WriteFileOfSize(share + L"\\data" + std::to_wstring(i) + L".dat", 16, i);

    ProductSettingsForBench settings(root);
    qzdcom::UniqueModule library(
        LoadLibraryW((qzdcom::ModuleFolder(nullptr) + L"\\zov-desktop-modvaride.dll").c_str()));
    const auto init = qzdcom::GetExport<m::ModuleInitFn>(library.get(), "ModuleInit");
    const auto cleanup = qzdcom::GetExport<m::ModuleCleanupFn>(library.get(), "ModuleCleanup");
    const auto install = qzdcom::GetExport<m::InstallResourceFn>(library.get(), "InstallResource");
    ModuleExports module;
    module.find = qzdcom::GetExport<m::FindResourceFromIdOrDataFn>(library.get(), "FindResourceFromIdOrData");
    module.authorize = qzdcom::GetExport<m::AuthorizeResourceFn>(library.get(), "AuthorizeResource");
    if (!init || !cleanup || !install || !module.find || !module.authorize) {
        fprintf(stderr, "cannot load the module\n");
        return 2;
    }
    Status status;
    init(status);
    LARGE_INTEGER start = Now();
    InstallPackages(install, share);
    printf("Authorise: %d packages installed (run from the share) in %.1f s\n", kPackages, Seconds(start));

    Json::Value request;
    request["command"] = "authorize";
    request["format"] = 1;
    request["resourceType"] = "ROZ_VarideResource";
    request["data"]["guid"] = "{bench-auth" + std::to_string(kPackages / 2) + "}";
    request["data"]["path"] = StringUtil::WideToUtf8(share + L"\\app.exe");
    const std::string requestText = Json::writeString(Json::StreamWriterBuilder(), request);

    // What the database costs in process: read anew (the file changed a
    // moment ago) and from the kept copy (unchanged for longer than the
    // file system's clock granularity).
    std::vector<double> fresh;
    for (int i = 0; i < 20; ++i) {
        HANDLE touched = CreateFileW((root + L"\\db\\VoduriRe.ini").c_str(), FILE_WRITE_ATTRIBUTES,
            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        SetFileTime(touched, nullptr, nullptr, &now);
        qzdcom::UniqueHandle held(touched);
        held.reset();
        start = Now();
        Authorise(module, requestText);
        fresh.push_back(Seconds(start) * 1000);
    }
    Sleep(2500);
    std::vector<double> kept;
    std::string answer;
    for (int i = 0; i < kRounds; ++i) {
        start = Now();
        answer = Authorise(module, requestText);
        kept.push_back(Seconds(start) * 1000);
    }
    printf("  in process, find and authorise: database read anew %.3f ms, kept copy %.4f ms (median); answer %s\n",
        BenchMedian(fresh), BenchMedian(kept), answer.c_str());
    // The two system calls every authorisation makes whatever is kept: the
    // database file's size and time, and the check that the path is a program.
    const std::wstring database = root + L"\\db\\VoduriRe.ini";
    const std::wstring program = share + L"\\app.exe";
    std::vector<double> stamps;
    std::vector<double> checks;
    std::vector<double> identities;
    for (int i = 0; i < kRounds; ++i) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        start = Now();
        GetFileAttributesExW(database.c_str(), GetFileExInfoStandard, &data);
        stamps.push_back(Seconds(start) * 1000);
        DWORD type = 0;
        start = Now();
        GetFileAttributesW(program.c_str());
        GetBinaryTypeW(program.c_str(), &type);
        checks.push_back(Seconds(start) * 1000);
        start = Now();
        GetFileAttributesExW(program.c_str(), GetFileExInfoStandard, &data);
        identities.push_back(Seconds(start) * 1000);
    }
    // Each request checks the stamp twice (find, then authorise) and the
    // program's identity once; its full check runs only when that changed.
    printf("    calls: the database's stamp %.4f ms (twice per request), the program's identity %.4f ms (once), "
           "its full executable check %.4f ms (only when the identity changed)\n",
        BenchMedian(stamps), BenchMedian(identities), BenchMedian(checks));
    printf("    so the lookup and the rest in process: %.4f ms\n",
        BenchMedian(kept) - 2 * BenchMedian(stamps) - BenchMedian(identities));

    std::vector<double> echoes;
    std::vector<double> authorisations;
    for (int run = 0; run < kRuns; ++run) {
        for (int kind = 0; kind < 2; ++kind) {
            // Alternate which goes first, as the machine warms up and cools down.
            const bool echo = (kind == 0) == (run % 2 == 0);
            const std::wstring name = L"\\\\.\\pipe\\modvaride-bench-" + std::to_wstring(GetCurrentProcessId())
                + (echo ? L"-echo" : L"-authorise");
            std::atomic<bool> stop{false};
            qzdcom::UniqueHandle ready(CreateEventW(nullptr, FALSE, FALSE, nullptr));
            std::thread server(Serve, name, echo ? nullptr : &module, &stop, ready.get());
            WaitForSingleObject(ready.get(), 5000);
            const double ms = MedianRoundTripMs(name, requestText, kRounds, &answer);
            stop = true;
            std::string ignored;
            RoundTrip(name, requestText, &ignored);
            server.join();
            (echo ? echoes : authorisations).push_back(ms);
        }
    }
    printf("  over the pipe, %d round trips per run, %d runs (median per run, ms):\n", kRounds, kRuns);
    printf("    bare echo:  ");
    for (double ms : echoes)
        printf(" %.3f", ms);
    printf("\n    authorise:  ");
    for (double ms : authorisations)
        printf(" %.3f", ms);
    std::vector<double> ratios;
    for (int run = 0; run < kRuns; ++run)
        ratios.push_back(authorisations[run] / echoes[run]);
    printf("\n    ratio authorise / echo: median %.2f, spread %.2f-%.2f (goal <= 1.5); last answer %s\n",
        BenchMedian(ratios), *std::min_element(ratios.begin(), ratios.end()),
        *std::max_element(ratios.begin(), ratios.end()), answer.c_str());
    printf("    the pipe: %.3f ms of the %.3f ms a request takes (median of the runs' medians)\n",
        BenchMedian(echoes), BenchMedian(authorisations));

    cleanup();
    library.reset();
    settings.Remove();
    qzdcom::testing::TempDir::RemoveTree(root);
    return 0;
}

} // namespace modvaridebench
