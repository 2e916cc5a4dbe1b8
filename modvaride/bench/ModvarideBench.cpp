// Throughput of the package module against the platform, printed, not
// judged: a copy-to-local install of a large package against CopyFileW of
// the same files, and an HTTP download install against libcurl fetching the
// same bytes from the same local server, with the process's peak working
// set. Needs a running reference server (DOVUZOR_REFERENCE_SERVER), like
// the tests. Run: tools/wine-run.sh build/x86_64 build/x86_64/bin/modvaride_bench.exe
// [calls] [copy] [large] [small] [authorise] (none: everything; copy: the
// copy-to-local figures of large and small files, without the downloads;
// calls: what each file-system call of a copy costs)
#include "api/razozev-api-records.h"
#include "common/Config.h"
#include "common/ConfigStoreRegistry.h"
#include "common/Crypto.h"
#include "common/Module.h"
#include "common/Registry.h"
#include "common/ResourceDesktopItem.h"
#include "common/ResourceModuleApi.h"
#include "common/StringUtil.h"
#include "common/base/UniqueResource.h"
#include "common/testing/TempDir.h"

#include "modvaride/bench/BenchSupport.h"

#include <curl/curl.h>
#include <json/json.h>
#include <psapi.h>
#include <windows.h>
#include <winhttp.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

namespace modvaridebench {

namespace {

using qzdcom::StringUtil;

// Two shapes of a 300 MB package: many small files and one large, and a
// few large ones; the per-file costs (temporary file, rename, package
// database record) weigh on the first.
struct Shape {
    // Printed at the head of each run and in the summary.
    const char* name;
    int smallFiles;
    // Size of each small file; largeBytes of 0 means the package has no large.dat.
    size_t smallBytes;
    size_t largeBytes;
    // A small package's run is short, so its figure moves with whatever else
    // the disk is doing; more runs give a steadier median.
    int runs = 5;
};
// Both shapes add up to 300 MB: 100 × 2 MB + 100 MB, and 10 × 30 MB.
const Shape kShapes[] = {
    {"100 files of 2 MB and one of 100 MB", 100, 2 * 1024 * 1024, 100 * 1024 * 1024},
    {"10 files of 30 MB", 10, 30 * 1024 * 1024, 0},
};
// Where the per-file costs are most of the work.
const Shape kSmallShapes[] = {
    {"1,000 files of 4 KB", 1000, 4 * 1024, 0, 11},
    {"100 files of 64 KB", 100, 64 * 1024, 0, 31},
    {"2,000 files of 16 KB", 2000, 16 * 1024, 0, 7},
    {"500 files of 256 KB", 500, 256 * 1024, 0, 11},
};

// Integer division rounds down to whole MB, so 1.9 MB reads as 1; the counters start at zero, so a
// failed query reports 0.
size_t PeakWorkingSetMb()
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return counters.PeakWorkingSetSize / (1024 * 1024);
}

// If the file cannot be opened, the result is an empty string, and the JSON parse in RunShape then
// fails; otherwise the file is read in 64 KB pieces.
std::string ReadText(const std::wstring& path)
{
    std::string text;
    qzdcom::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
        nullptr));
    char buffer[65536];
    DWORD read = 0;
    while (file.valid() && ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0)
        text.append(buffer, read);
    return text;
}

// libcurl write callback. libcurl always passes size 1, so fwrite's item count equals the bytes
// written, and any shortfall makes libcurl end the transfer.
size_t WriteToFile(char* data, size_t size, size_t count, void* stream)
{
    return fwrite(data, size, count, static_cast<FILE*>(stream));
}

// Throughput is megabytes / seconds, for example 300 MB in 2.5 s gives 120.0 MB/s.
void PrintRow(const char* what, double seconds, double megabytes)
{
    printf("  %-44s %8.3f s %9.1f MB/s\n", what, seconds, megabytes / seconds);
}

} // namespace

// Returns 2 if it cannot read the endpoint, script the server or load the module. Otherwise it
// builds the share, runs shape.runs rounds, and tears everything down before returning 0.
int RunShape(const Shape& shape, bool copyOnly)
{
    const char* endpointPath = getenv("DOVUZOR_REFERENCE_SERVER");
    if (!endpointPath) {
        fprintf(stderr, "DOVUZOR_REFERENCE_SERVER is not set: start common/testing/server/reference_server.py\n");
        return 2;
    }
    Json::Value endpoint;
    {
        // Turns the Unix path into a path on Wine's Z: drive, which maps the Unix root by default:
        // /tmp/e.json becomes Z:\tmp\e.json.
        std::string path = std::string("Z:") + endpointPath;
        for (char& c : path)
            if (c == '/')
                c = '\\';
        std::istringstream text(ReadText(StringUtil::Utf8ToWide(path)));
        Json::CharReaderBuilder builder;
        std::string errors;
        if (!Json::parseFromStream(builder, text, &endpoint, &errors)) {
            fprintf(stderr, "cannot read %s\n", endpointPath);
            return 2;
        }
    }
    // A missing key comes back as an empty string rather than failing.
    const std::string server = endpoint["listeners"]["plain"]["url"].asString();
    const std::string token = endpoint["defaults"]["session_token"].asString();

    wchar_t tempBase[MAX_PATH];
    GetTempPathW(MAX_PATH, tempBase);
    const std::wstring root = MakeFolder(std::wstring(tempBase) + L"modvaride-bench");
    const std::wstring share = MakeFolder(root + L"\\share");
    std::vector<std::wstring> names;
    // The small files are part0.dat, part1.dat and so on, and large.dat comes last; the size is
    // chosen by name below.
    for (int i = 0; i < shape.smallFiles; ++i)
        names.push_back(L"part" + std::to_wstring(i) + L".dat");
    if (shape.largeBytes)
        names.push_back(L"large.dat");
    double megabytes = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        const size_t size = names[i] == L"large.dat" ? shape.largeBytes : shape.smallBytes;
        WriteFileOfSize(share + L"\\" + names[i], size, static_cast<unsigned>(i));
        // Counted in binary MB, so the first shape adds up to 100 × 2 + 100 = 300.
        megabytes += static_cast<double>(size) / (1024 * 1024);
    }
    printf("Package: %s, %.0f MB\n", shape.name, megabytes);

    // The server serves the same files from disk.
    Json::Value state;
    const std::string shareUnix = StringUtil::WideToUtf8(share);
    for (const auto& name : names) {
        // Three bytes per wchar_t leave room for the UTF-8 form of a MAX_PATH name.
        char unixPath[MAX_PATH * 3] = {};
        const std::string windowsPath = shareUnix + "\\" + StringUtil::WideToUtf8(name);
        // Wine maps drive letters to folders; ask it for the Unix name.
        typedef char* (*UnixFileNameFn)(const wchar_t*);
        // Static, so the export is looked up only once for the whole process.
        static const auto toUnix = reinterpret_cast<UnixFileNameFn>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
        if (!toUnix) {
            fprintf(stderr, "not running under Wine\n");
            return 2;
        }
        // The returned string comes from the process heap and is released there; a null result
        // leaves the path empty.
        char* mapped = toUnix(StringUtil::Utf8ToWide(windowsPath).c_str());
        snprintf(unixPath, sizeof(unixPath), "%s", mapped ? mapped : "");
        HeapFree(GetProcessHeap(), 0, mapped);
        state["downloads"]["dl/" + StringUtil::WideToUtf8(name)]["file"] = unixPath;
    }
    {
        Json::StreamWriterBuilder writer;
        const std::string body = Json::writeString(writer, state);
        CURL* curl = curl_easy_init();
        // Setting CURLOPT_POSTFIELDS makes this a POST of the JSON body to the server's control
        // endpoint.
        const std::string control = endpoint["control"].asString() + "/control/state";
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
        curl_easy_setopt(curl, CURLOPT_URL, control.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        const CURLcode result = curl_easy_perform(curl);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        if (result != CURLE_OK) {
            fprintf(stderr, "cannot script the server: %d\n", result);
            return 2;
        }
    }

    // The module's settings, as the tray client's machine would hold them.
    ProductSettingsForBench settings(root);
    const auto& config = settings.config();
    const std::wstring cache = root + L"\\cache";
    // The session token is stored through the protected-string setter, not as plain text.
    config->SetString(qzdcom::CONFIG_SERVER_URL, StringUtil::Utf8ToWide(server));
    config->SetProtectedString(qzdcom::CONFIG_OAUTH2_SESSION_TOKEN, StringUtil::Utf8ToWide(token));

    // The module DLL is loaded from the same folder as this program.
    qzdcom::UniqueModule library(LoadLibraryW((qzdcom::ModuleFolder(nullptr) + L"\\zov-desktop-modvaride.dll").c_str()));
    namespace m = qzdcom::module;
    const auto init = qzdcom::GetExport<m::ModuleInitFn>(library.get(), "ModuleInit");
    const auto cleanup = qzdcom::GetExport<m::ModuleCleanupFn>(library.get(), "ModuleCleanup");
    const auto install = qzdcom::GetExport<m::InstallResourceFn>(library.get(), "InstallResource");
    if (!init || !cleanup || !install) {
        fprintf(stderr, "cannot load the module\n");
        return 2;
    }
    Status status;
    // init reports through status, and the result is not checked before the runs.
    init(status);
    printf("Peak working set after start: %zu MB\n\n", PeakWorkingSetMb());

    // Both packages list the same share files and differ only in id; their strings live in deques
    // so the pointers stay valid while install reads them.
    BenchPackage copied;
    FillPackage(&copied, "copy", share, names);
    BenchPackage downloaded;
    FillPackage(&downloaded, "dl", share, names);

    std::vector<double> ratios;
    for (int run = 1; run <= shape.runs; ++run) {
        printf("Run %d\n", run);
        // Every run starts with an empty cache and database folder and without the previous run's
        // copies.
        qzdcom::testing::TempDir::RemoveTree(cache);
        // The module keeps the database's folder from its start.
        qzdcom::testing::TempDir::RemoveTree(root + L"\\db");
        MakeFolder(root + L"\\db");
        qzdcom::testing::TempDir::RemoveTree(root + L"\\plain");
        qzdcom::testing::TempDir::RemoveTree(root + L"\\curl");
        MakeFolder(cache);

        // Whichever goes first writes while the other's data is still being
        // flushed; alternate the order between runs.
        double installSeconds = 0;
        double copySeconds = 0;
        const std::wstring plain = MakeFolder(root + L"\\plain");
        for (int step = 0; step < 2; ++step) {
            LARGE_INTEGER start = Now();
            // Run 1 installs first and copies second; run 2 copies first; odd and even runs
            // alternate the same way after that.
            if ((step == 0) == (run % 2 == 1)) {
                install(std::make_shared<qzdcom::ResourceDesktopItem>(copied.details), 1, false, status);
                installSeconds = Seconds(start);
                if (!status.IsSuccess())
                    printf("  copy install failed: %ls\n", status.ToString().c_str());
            } else {
                for (const auto& name : names)
                    CopyFileW((share + L"\\" + name).c_str(), (plain + L"\\" + name).c_str(), FALSE);
                copySeconds = Seconds(start);
            }
        }
        LARGE_INTEGER start;
        PrintRow("copy-to-local install (module)", installSeconds, megabytes);
        PrintRow("CopyFileW of the same files", copySeconds, megabytes);
        // Both moved the same bytes, so the throughput ratio is copy time over install time: 2.0 s
        // against 2.5 s gives 0.80.
        printf("  install / CopyFileW throughput: %.2f\n", copySeconds / installSeconds);
        ratios.push_back(copySeconds / installSeconds);
        // Copy-only runs skip the download comparison.
        if (copyOnly)
            continue;

        start = Now();
        install(std::make_shared<qzdcom::ResourceDesktopItem>(downloaded.details), 2, false, status);
        const double downloadSeconds = Seconds(start);
        if (!status.IsSuccess())
            printf("  download install failed: %ls\n", status.ToString().c_str());
        // Read before libcurl runs, so the figure covers the module's download and everything
        // before it, but not libcurl.
        const size_t afterDownload = PeakWorkingSetMb();

        const std::wstring curlFolder = MakeFolder(root + L"\\curl");
        CURL* curl = curl_easy_init();
        const std::string authorization = "Authorization: ROZ " + token;
        curl_slist* headers = curl_slist_append(nullptr, authorization.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile);
        start = Now();
        for (const auto& name : names) {
            // Each file is requested by the Base64 of its UTF-8 name under the dl path.
            const std::string url = server + "/SAAS/API/1.0/REST/user/applications/download/dl/"
                + qzdcom::Crypto::Base64Encode(StringUtil::WideToUtf8(name));
            qzdcom::UniqueFile out(_wfopen((curlFolder + L"\\" + name).c_str(), L"wb"));
            curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, out.get());
            const CURLcode result = curl_easy_perform(curl);
            // Closes each file before the next request, so its bytes are written out within the
            // timed span.
            out.reset();
            if (result != CURLE_OK)
                printf("  curl failed for %ls: %d\n", name.c_str(), result);
        }
        const double curlSeconds = Seconds(start);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        PrintRow("HTTP download install (module, WinHTTP)", downloadSeconds, megabytes);
        PrintRow("libcurl fetching the same bytes", curlSeconds, megabytes);
        // Same form as the copy ratio: libcurl time over module time.
        printf("  WinHTTP / libcurl throughput: %.2f\n", curlSeconds / downloadSeconds);
        printf("  peak working set after the module's download: %zu MB\n\n", afterDownload);
    }

    // Summarises the per-run copy ratios: their median, then the lowest and highest.
    printf("%s: install / CopyFileW throughput median %.2f, spread %.2f-%.2f over %d runs (goal >= 0.9)\n\n",
        shape.name, BenchMedian(ratios), *std::min_element(ratios.begin(), ratios.end()),
        *std::max_element(ratios.begin(), ratios.end()), shape.runs);

    // Module cleanup runs while the DLL is still loaded; only then is it unloaded, the registry
    // values deleted and the temp tree removed.
    cleanup();
    library.reset();
    settings.Remove();
    qzdcom::testing::TempDir::RemoveTree(root);
    return 0;
}

// Stops at the first shape that returns nonzero and passes that code on.
int RunCopyShapes(bool copyOnly)
{
    for (const Shape& shape : kShapes) {
        const int result = RunShape(shape, copyOnly);
        if (result != 0)
            return result;
    }
    return 0;
}

int RunSmallFiles()
{
    for (const Shape& shape : kSmallShapes) {
        // Small shapes always skip the downloads.
        const int result = RunShape(shape, true);
        if (result != 0)
            return result;
    }
    return 0;
}

} // namespace modvaridebench

// With no arguments, asked is true for every name; any argument turns the large shapes into
// copy-only runs.
int wmain(int argc, wchar_t** argv)
{
    std::vector<std::wstring> parts(argv + 1, argv + argc);
    const auto asked = [&](const wchar_t* part) {
        return parts.empty() || std::find(parts.begin(), parts.end(), part) != parts.end();
    };
    int result = 0;
    if (asked(L"calls"))
        result = modvaridebench::RunCopyCalls();
    // Each later step runs only while every earlier one has returned 0.
    if (result == 0 && (asked(L"copy") || asked(L"large")))
        result = modvaridebench::RunCopyShapes(!parts.empty());
    if (result == 0 && (asked(L"copy") || asked(L"small")))
        result = modvaridebench::RunSmallFiles();
    if (result == 0 && asked(L"authorise"))
        result = modvaridebench::RunAuthorise();
    // Printed even after a failed step, covering the peak of the whole process.
    printf("Peak working set of the whole run: %zu MB\n", modvaridebench::PeakWorkingSetMb());
    return result;
}
