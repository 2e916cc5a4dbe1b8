#pragma once

#include "api/razozev-api.h"
#include "client/resource.h"
#include "common/Config.h"
#include "common/StringUtil.h"
#include "common/base/UniqueResource.h"
#include "common/testing/BenchTiming.h"
#include "common/testing/ReferenceServer.h"
#include "ctrl/JsonPipeClient.h"
#include "session/RazozevClient.h"
#include "session/tests/SavedSignIn.h"

#include <json/json.h>
#include <psapi.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// Helpers of the client's benchmark programs; one thread unless said otherwise.
namespace clientbench {

inline constexpr auto Now = &qzdcom::testing::BenchNow;
inline constexpr auto Seconds = &qzdcom::testing::BenchSeconds;

inline double Median(std::vector<double> samples)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

inline double Percentile95(std::vector<double> samples)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() * 95 / 100];
}

inline double PeakWorkingSetMb(HANDLE process = GetCurrentProcess())
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    if (!GetProcessMemoryInfo(process, &counters, sizeof(counters)))
        return 0;
    return static_cast<double>(counters.PeakWorkingSetSize) / (1024.0 * 1024.0);
}

// A session over an in-memory configuration, signed in to the reference
// server's main listener with a saved token, as the tray client starts.
// `session` is empty when the sign-in failed.
struct SignedInSession {
    explicit SignedInSession(qzdcom::testing::ReferenceServer& server)
    {
        using qzdcom::StringUtil;
        ROZSetCACertFile(server.File("ca").c_str());
        config->SetString(qzdcom::CONFIG_SERVER_URL, StringUtil::Utf8ToWide(server.Url("main")));
        session::testing::SaveSignIn(config, server.Default("client_id"), server.Default("client_secret"),
            server.Default("access_token"), server.Default("refresh_token"));
        auto client = std::make_shared<qzdcom::RazozevClient>(
            config, IDD_LOGIN, L"Dovuzor - Login", IDI_TRAY, IDH_LOGIN_ERROR, nullptr, nullptr);
        if (client->Initialize(true, true) && client->GetState() == qzdcom::CLIENT_STATE_USER_SESSION_READY)
            session = client;
        else
            std::printf("  the session did not sign in (state %d)\n", static_cast<int>(client->GetState()));
    }

    std::shared_ptr<qzdcom::Config> config = qzdcom::Config::CreateInMemory();
    std::shared_ptr<qzdcom::RazozevClient> session;
};

// Round-trip times in microseconds of `rounds` requests, each on a new
// connection; empty when one failed.
std::vector<double> JsonRounds(const std::wstring& pipeName, const Json::Value& request, int rounds);

// Each request through the pipe against a bare client and a bare echo of
// the same bytes, opened with the default flags and with the product's
// anonymous ones; each echo serves all of a request's blocks, as long-lived
// as the server measured. `rounds` in all, over `runs` runs of alternating blocks;
// prints the median of the runs' medians and their spread, and the ratios.
void PrintPipeFigures(const std::wstring& pipeName, const std::vector<Json::Value>& requests, int rounds,
    int runs = 5);

// The tray program's figures: start to first check, idle CPU time, and the
// pipe requests against the running program.
// Changes the product's settings of this Wine prefix for the run and puts them back.
// startsOnly: the start figures alone, over more starts, without the idle
// minute and the pipe requests.
void RunProgram(qzdcom::testing::ReferenceServer& server, bool startsOnly = false);
// One update check whose package the server sends far beyond (oversized) or
// just beyond the 19 bytes its catalogue declares, with its length or in
// chunks: time and peak working set.
void RunDownloadRefusal(qzdcom::testing::ReferenceServer& server, bool oversized, bool chunked = false);

} // namespace clientbench
