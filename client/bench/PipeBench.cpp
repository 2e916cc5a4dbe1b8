/*
 * Times JSON requests through the tray client's pipe against two bare echo floors. JsonRounds
 * opens a fresh JsonPipeClient each round and times the open, the send and the reply in
 * microseconds. For each request, PrintPipeFigures starts two echo threads, one for default open
 * flags and one for anonymous open flags. It warms all three paths, then in each run interleaves
 * five blocks of the three, keeping one median per path per run. It prints ratios of the real
 * median to each floor, run by run; a failed round or block ends the output early.
 */
#include "client/bench/BenchSupport.h"
#include "common/testing/PipeEcho.h"

namespace clientbench {

namespace {

using qzdcom::testing::BareRounds;
using qzdcom::testing::EchoThread;
using qzdcom::testing::kAnonymousOpenFlags;
using qzdcom::testing::MedianOf;
using qzdcom::testing::PrintAcrossRuns;

// Elapsed time since `from`, as Seconds measures it, scaled to microseconds.
double Microseconds(LARGE_INTEGER from)
{
    return Seconds(from) * 1e6;
}

} // namespace

// The client is constructed inside the timed span, so each sample covers opening the pipe as well
// as the exchange. A reply counts only when "status" is an object whose "code" is 0. Any failure
// prints the reply and returns an empty vector, dropping the samples already taken; callers read
// empty as failure.
std::vector<double> JsonRounds(const std::wstring& pipeName, const Json::Value& request, int rounds)
{
    std::vector<double> samples;
    for (int round = 0; round < rounds; ++round) {
        const LARGE_INTEGER start = Now();
        qzdcom::JsonPipeClient client(pipeName);
        Json::Value reply;
        const Status status = client.SendAndReceiveJson(request, &reply);
        const double elapsed = Microseconds(start);
        if (!status.IsSuccess() || !reply["status"].isObject() || reply["status"]["code"].asInt() != 0) {
            std::printf("  request failed: %s\n", qzdcom::JsonPipeClient::Serialize(reply).c_str());
            return {};
        }
        samples.push_back(elapsed);
    }
    return samples;
}

void PrintPipeFigures(const std::wstring& pipeName, const std::vector<Json::Value>& requests, int rounds, int runs)
{
    constexpr int kBlocks = 5;
    // Rounds are spread over runs × 5 blocks, with at least 2 per block; for example, rounds 1000
    // and runs 3 give 1000 / 15 = 66, and rounds 50 give 3.
    const int perBlock = std::max(2, rounds / (runs * kBlocks));
    int serial = 0;
    for (const Json::Value& request : requests) {
        const std::string bytes = qzdcom::JsonPipeClient::Serialize(request);
        // The floors' echoes live as long as the client's server does, each
        // serving every block; warm every path first, then, in each run,
        // alternate blocks so that load changes fall on all alike.
        constexpr int kWarmRounds = 10;
        // Each echo must answer exactly the warm rounds plus every timed round; for example, 10 +
        // 3 × 5 × 66 = 1000.
        const int echoRounds = kWarmRounds + runs * kBlocks * perBlock;
        // The serial gives each request's echoes names distinct from those of earlier requests.
        const std::wstring echo = pipeName + L"-echo-" + std::to_wstring(serial++);
        const EchoThread echoDefault(echo, echoRounds);
        const EchoThread echoAnonymous(echo + L"-anonymous", echoRounds);
        JsonRounds(pipeName, request, kWarmRounds);
        BareRounds(echoDefault.name(), bytes, kWarmRounds, 0);
        BareRounds(echoAnonymous.name(), bytes, kWarmRounds, kAnonymousOpenFlags);
        std::vector<double> real;
        std::vector<double> floorDefault;
        std::vector<double> floorAnonymous;
        for (int run = 0; run < runs; ++run) {
            // [0] is the client's pipe, [1] the default-flag floor and [2] the anonymous-flag
            // floor, each pooled over this run's blocks before taking the median.
            std::vector<double> samples[3];
            for (int block = 0; block < kBlocks; ++block) {
                const std::vector<double> some = JsonRounds(pipeName, request, perBlock);
                const std::vector<double> bare = BareRounds(echoDefault.name(), bytes, perBlock, 0);
                const std::vector<double> bareAnonymous =
                    BareRounds(echoAnonymous.name(), bytes, perBlock, kAnonymousOpenFlags);
                // One failed block ends the whole report, including any requests not yet measured.
                if (some.empty() || bare.empty() || bareAnonymous.empty()) {
                    std::printf("  a block failed\n");
                    return;
                }
                samples[0].insert(samples[0].end(), some.begin(), some.end());
                samples[1].insert(samples[1].end(), bare.begin(), bare.end());
                samples[2].insert(samples[2].end(), bareAnonymous.begin(), bareAnonymous.end());
            }
            real.push_back(MedianOf(samples[0]));
            floorDefault.push_back(MedianOf(samples[1]));
            floorAnonymous.push_back(MedianOf(samples[2]));
        }
        std::vector<double> toDefault;
        std::vector<double> toAnonymous;
        for (int run = 0; run < runs; ++run) {
            // Ratios are taken run by run, so a run's load weighs on the numerator and the
            // denominator alike.
            toDefault.push_back(real[run] / floorDefault[run]);
            toAnonymous.push_back(real[run] / floorAnonymous[run]);
        }
        const std::string command = "\"" + request["command"].asString() + "\" through the client's pipe";
        std::printf("  %d runs of %d round trips each (median of each run's median, spread of the runs):\n", runs,
            perBlock * kBlocks);
        PrintAcrossRuns(command.c_str(), real, "us");
        PrintAcrossRuns("floor: bare client, default flags -> bare echo", floorDefault, "us");
        PrintAcrossRuns("floor: bare client, anonymous flags -> bare echo", floorAnonymous, "us");
        PrintAcrossRuns("ratio to the default-flag floor", toDefault, "x ");
        PrintAcrossRuns("ratio to the same-flag floor (goal <= 1.25)", toAnonymous, "x ");
    }
}

} // namespace clientbench
