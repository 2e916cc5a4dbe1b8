// Round trips of one request and its reply: qzdcom::JsonPipeClient against
// pipelib::PipeServer with the JSON layer, each end alone, and the floor: a
// bare named-pipe echo of the same bytes (CreateFile/WriteFile/ReadFile
// against a plain server loop), opened with the default flags and with the
// anonymous flags the product's clients use. Several runs of alternating
// blocks; prints each figure's median over the runs and their spread, and
// the ratios to both floors.
//   ctrl_bench [ROUNDS [RUNS]]
#include "common/JsonPipeServerHelper.h"
#include "common/PipeServer.h"
#include "common/StringUtil.h"
#include "common/base/UniqueResource.h"
#include "common/testing/PipeEcho.h"
#include "ctrl/JsonPipeClient.h"
#include "ctrl/PipeServerIdentity.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using qzdcom::UniqueHandle;

// Answers every request with a success status whatever it contains, so the JSON server's side of a
// round trip costs only the pipe and the JSON layer.
class SuccessHelper : public qzdcom::JsonPipeServerHelper {
public:
    Json::Value HandleJsonMessage(const Json::Value&) override
    {
        Json::Value reply(Json::objectValue);
        reply["status"] = StatusToJson(Status::Success());
        return reply;
    }
};

// The one request every pairing carries: the JSON client sends this value, and the bare clients
// send its serialized text, so both ends move the same bytes.
Json::Value SampleRequest()
{
    Json::Value data(Json::objectValue);
    data["guid"] = "{6A2D1F40-9C7B-4E1A-B0C3-5D8E7F9A1B2C}";
    data["path"] = "C:\\Program Files\\Package\\app.exe";
    Json::Value request(Json::objectValue);
    request["command"] = "authorize";
    request["format"] = 1;
    request["resourceType"] = "ROZ_VarideResource";
    request["data"] = data;
    return request;
}

using qzdcom::testing::BareRounds;
using qzdcom::testing::kAnonymousOpenFlags;
using qzdcom::testing::MedianOf;
using qzdcom::testing::MicrosecondsSince;
using qzdcom::testing::PrintAcrossRuns;

// Each round builds a new client inside the timed span, so a sample covers opening the pipe as
// well as the send and the reply. The first failed round returns an empty vector, which the caller
// treats as a failed block.
std::vector<double> JsonClientRounds(const std::wstring& name, int rounds)
{
    const Json::Value request = SampleRequest();
    std::vector<double> samples;
    for (int round = 0; round < rounds; ++round) {
        LARGE_INTEGER start;
        QueryPerformanceCounter(&start);
        qzdcom::JsonPipeClient client(name);
        Json::Value reply;
        const Status status = client.SendAndReceiveJson(request, &reply);
        const double elapsed = MicrosecondsSince(start);
        if (!status.IsSuccess())
            return {};
        samples.push_back(elapsed);
    }
    return samples;
}

enum class Client { Json, BareDefault, BareAnonymous };
enum class Server { Json, Echo };

// The last return is reached only for a value outside the enum; its empty result ends the program
// as a failure.
std::vector<double> ClientRounds(const std::wstring& name, Client client, const std::string& request, int rounds)
{
    switch (client) {
    case Client::Json:
        return JsonClientRounds(name, rounds);
    case Client::BareDefault:
        return BareRounds(name, request, rounds, 0);
    case Client::BareAnonymous:
        return BareRounds(name, request, rounds, kAnonymousOpenFlags);
    }
    return {};
}

// One block of round trips with the given client against the given server.
std::vector<double> RunBlock(const std::wstring& name, Client client, Server server, const std::string& request,
    int rounds)
{
    // Each block starts its own server on its own name, so nothing carries over from one block to
    // the next.
    std::vector<double> samples;
    if (server == Server::Json) {
        SuccessHelper helper;
        pipelib::PipeServer pipeServer(name, &helper, nullptr);
        // A server that cannot start yields an empty result, which main reports as a failed run.
        if (!pipeServer.Start())
            return {};
        samples = ClientRounds(name, client, request, rounds);
        pipeServer.Stop();
        return samples;
    }
    // The echo server is told how many round trips to serve, so its thread ends after the block's
    // last reply.
    qzdcom::testing::EchoServer echo{name, rounds};
    UniqueHandle thread(CreateThread(nullptr, 0, qzdcom::testing::ServeEcho, &echo, 0, nullptr));
    samples = ClientRounds(name, client, request, rounds);
    // The wait on the echo thread is capped at 10 seconds, so a thread that never finishes cannot
    // stall the whole bench.
    WaitForSingleObject(thread.get(), 10000);
    return samples;
}

// runMedians gets one entry per run: the median of that run's samples for this pairing.
struct Pairing {
    const char* label;
    Client client;
    Server server;
    std::vector<double> runMedians;
};

} // namespace

int main(int argc, char** argv)
{
    // A ROUNDS argument is raised to at least 100 and a RUNS argument to at least 1; text that
    // atoi cannot read gives 0, so it becomes 100 rounds or 1 run.
    const int rounds = argc > 1 ? std::max(100, atoi(argv[1])) : 2000;
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    // A fresh GUID in the base name keeps these pipes apart from any other run of the bench.
    const std::wstring base = L"\\\\.\\pipe\\dovuzor-bench-" + qzdcom::CreateGuidString(false);
    const std::string request = qzdcom::JsonPipeClient::Serialize(SampleRequest());

    Pairing pairings[] = {
        {"JsonPipeClient -> PipeServer + JSON", Client::Json, Server::Json, {}},
        {"floor: bare client, default flags -> bare echo", Client::BareDefault, Server::Echo, {}},
        {"floor: bare client, anonymous flags -> bare echo", Client::BareAnonymous, Server::Echo, {}},
        {"JsonPipeClient -> bare echo", Client::Json, Server::Echo, {}},
        {"bare client, anonymous flags -> PipeServer + JSON", Client::BareAnonymous, Server::Json, {}},
    };
    // Indices into pairings of the two bare echo floors, the default-flag one and the
    // anonymous-flag one; reordering pairings would make the ratios use the wrong denominators.
    constexpr size_t kDefaultFloor = 1;
    constexpr size_t kSameFlagsFloor = 2;
    // Each run: a warm-up of each pairing, then blocks of each in turn, so
    // that a change in the machine's load falls on all alike.
    constexpr int kBlocks = 10;
    // The serial counts every block across every run, so no two blocks ever share a pipe name.
    int serial = 0;
    for (int run = 0; run < runs; ++run) {
        std::vector<std::vector<double>> samples(std::size(pairings));
        // Block -1 is a warm-up of 20 rounds that is run but not kept. Each kept block runs rounds
        // / kBlocks round trips, truncated: 2000 gives 200 per block, while 105 gives 10 per block
        // and so 100 in all.
        for (int block = -1; block < kBlocks; ++block) {
            for (size_t which = 0; which < std::size(pairings); ++which) {
                const Pairing& pairing = pairings[which];
                const std::wstring name = base + L"-" + std::to_wstring(serial++);
                const std::vector<double> some =
                    RunBlock(name, pairing.client, pairing.server, request, block < 0 ? 20 : rounds / kBlocks);
                if (some.empty()) {
                    std::printf("a run failed: %s\n", pairing.label);
                    return 1;
                }
                if (block >= 0)
                    samples[which].insert(samples[which].end(), some.begin(), some.end());
            }
        }
        // Each run's samples are reduced to one median per pairing before the next run starts.
        for (size_t which = 0; which < std::size(pairings); ++which)
            pairings[which].runMedians.push_back(MedianOf(samples[which]));
    }

    std::printf("%d runs of %d round trips each, request %u bytes\n", runs, rounds,
        static_cast<unsigned>(request.size() + 1));
    std::printf("round trip (median of each run's median, spread of the runs):\n");
    for (const Pairing& pairing : pairings)
        PrintAcrossRuns(pairing.label, pairing.runMedians, "us");
    std::printf("ratio to the floor (per run, then the median and spread of the runs):\n");
    // Pairings 0, 3 and 4 are the ones that are not floors. Each is divided by a floor from the
    // same run, so both figures saw the same machine load; for example, 120 us over 100 us gives
    // 1.2x.
    for (size_t which : {size_t{0}, size_t{3}, size_t{4}}) {
        for (size_t floor : {kDefaultFloor, kSameFlagsFloor}) {
            std::vector<double> ratios;
            for (int run = 0; run < runs; ++run)
                ratios.push_back(pairings[which].runMedians[run] / pairings[floor].runMedians[run]);
            const std::string label = std::string(pairings[which].label)
                + (floor == kDefaultFloor ? " / default-flag floor" : " / same-flag floor");
            PrintAcrossRuns(label.c_str(), ratios, "x ");
        }
    }
    // The goal is only printed; nothing here checks it or changes the exit code.
    std::printf("goal: JsonPipeClient -> PipeServer + JSON at most 1.25x the same-flag floor\n");

    // The client's check of who serves the pipe, alone, on one open handle.
    SuccessHelper helper;
    // This separate server, on its own name, lets the check be timed on one handle that stays
    // open. ServerAccounts::User fits because the server runs in this process, under the same user
    // as the client.
    pipelib::PipeServer server(base + L"-check", &helper, nullptr);
    server.Start();
    UniqueHandle pipe(CreateFileW((base + L"-check").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
        OPEN_EXISTING, kAnonymousOpenFlags, nullptr));
    std::vector<double> checks;
    // Only the check itself is inside the timed span; the pipe was opened once, before the loop.
    for (int round = 0; round < rounds; ++round) {
        LARGE_INTEGER start;
        QueryPerformanceCounter(&start);
        const DWORD result = pipelib::CheckPipeServer(pipe.get(), pipelib::ServerAccounts::User);
        checks.push_back(MicrosecondsSince(start));
        if (result != 0)
            return 1;
    }
    // The client end is closed here, before the server goes away at the end of main.
    pipe.reset();

    // The JSON layer's own work: writing the request, reading a reply.
    std::vector<double> jsonWork;
    // A fixed reply in the success shape, so that parsing is timed without any pipe involved.
    const std::string replyText = "{\n   \"status\" : {\n      \"code\" : 0\n   }\n}\n";
    for (int round = 0; round < rounds; ++round) {
        LARGE_INTEGER start;
        QueryPerformanceCounter(&start);
        // Building SampleRequest is inside the timed span, so the figure includes making the
        // request value as well as writing it. The result of Parse is not checked.
        const std::string text = qzdcom::JsonPipeClient::Serialize(SampleRequest());
        Json::Value reply;
        qzdcom::JsonPipeClient::Parse(replyText, &reply);
        jsonWork.push_back(MicrosecondsSince(start));
    }
    std::printf("JSON writing and reading alone: median %.1f us\n", MedianOf(jsonWork));
    std::printf("server identity check alone:    median %.1f us\n", MedianOf(checks));
    return 0;
}
