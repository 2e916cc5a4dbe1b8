// Round trips of one request and its reply: qzdcom::JsonPipeClient against
// pipelib::PipeServer with the JSON layer, then a bare named-pipe echo of
// the same bytes (CreateFile/WriteFile/ReadFile against a plain server
// loop). Prints the median and the 95th percentile of each and their ratio.
//   ctrl_bench [ROUNDS]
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
using qzdcom::testing::EchoServer;
using qzdcom::testing::ServeEcho;

class SuccessHelper : public qzdcom::JsonPipeServerHelper {
public:
    Json::Value HandleJsonMessage(const Json::Value&) override
    {
        Json::Value reply(Json::objectValue);
        reply["status"] = StatusToJson(Status::Success());
        return reply;
    }
};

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

double Microseconds(LARGE_INTEGER from, LARGE_INTEGER to, LARGE_INTEGER frequency)
{
    return static_cast<double>(to.QuadPart - from.QuadPart) * 1e6 / static_cast<double>(frequency.QuadPart);
}

struct Figures {
    double median;
    double p95;
};

Figures Summarise(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 95 / 100]};
}

std::vector<double> BareClientRounds(const std::wstring& name, const std::string& request, int rounds)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    std::vector<double> samples;
    char reply[1024];
    for (int round = 0; round < rounds; ++round) {
        LARGE_INTEGER start;
        LARGE_INTEGER end;
        QueryPerformanceCounter(&start);
        UniqueHandle pipe;
        for (;;) {
            pipe.reset(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
            if (pipe.valid())
                break;
            if (GetLastError() != ERROR_PIPE_BUSY && GetLastError() != ERROR_FILE_NOT_FOUND)
                return {};
            WaitNamedPipeW(name.c_str(), 1000);
        }
        DWORD bytes = 0;
        WriteFile(pipe.get(), request.c_str(), static_cast<DWORD>(request.size() + 1), &bytes, nullptr);
        if (!ReadFile(pipe.get(), reply, sizeof(reply), &bytes, nullptr))
            return {};
        pipe.reset();
        QueryPerformanceCounter(&end);
        samples.push_back(Microseconds(start, end, frequency));
    }
    return samples;
}

std::vector<double> JsonClientRounds(const std::wstring& name, int rounds)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const Json::Value request = SampleRequest();
    std::vector<double> samples;
    for (int round = 0; round < rounds; ++round) {
        LARGE_INTEGER start;
        LARGE_INTEGER end;
        QueryPerformanceCounter(&start);
        qzdcom::JsonPipeClient client(name);
        Json::Value reply;
        const Status status = client.SendAndReceiveJson(request, &reply);
        QueryPerformanceCounter(&end);
        if (!status.IsSuccess())
            return {};
        samples.push_back(Microseconds(start, end, frequency));
    }
    return samples;
}

enum class Side { Bare, Json };

// One block of round trips with the given client against the given server.
std::vector<double> RunBlock(const std::wstring& name, Side clientSide, Side serverSide, const std::string& request,
    int rounds)
{
    std::vector<double> samples;
    if (serverSide == Side::Json) {
        SuccessHelper helper;
        pipelib::PipeServer server(name, &helper, nullptr);
        if (!server.Start())
            return {};
        samples = clientSide == Side::Json ? JsonClientRounds(name, rounds) : BareClientRounds(name, request, rounds);
        server.Stop();
        return samples;
    }
    EchoServer echo{name, rounds};
    UniqueHandle thread(CreateThread(nullptr, 0, ServeEcho, &echo, 0, nullptr));
    samples = clientSide == Side::Json ? JsonClientRounds(name, rounds) : BareClientRounds(name, request, rounds);
    WaitForSingleObject(thread.get(), 10000);
    return samples;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(100, atoi(argv[1])) : 3000;
    const std::wstring base = L"\\\\.\\pipe\\dovuzor-bench-" + qzdcom::CreateGuidString(false);
    const std::string request = qzdcom::JsonPipeClient::Serialize(SampleRequest());

    struct Pairing {
        const char* label;
        Side client;
        Side server;
        std::vector<double> samples;
    };
    Pairing pairings[] = {
        {"JsonPipeClient -> PipeServer + JSON", Side::Json, Side::Json, {}},
        {"bare client    -> bare echo        ", Side::Bare, Side::Bare, {}},
        {"JsonPipeClient -> bare echo        ", Side::Json, Side::Bare, {}},
        {"bare client    -> PipeServer + JSON", Side::Bare, Side::Json, {}},
    };
    // A warm-up of each, so that none pays for first use; then blocks of each
    // in turn, so that a change in the machine's load falls on all alike.
    constexpr int kBlocks = 10;
    for (int block = -1; block < kBlocks; ++block) {
        for (auto& pairing : pairings) {
            const std::wstring name = base + L"-" + std::to_wstring(block + 1) + L"-" + std::to_wstring(&pairing - pairings);
            const std::vector<double> samples =
                RunBlock(name, pairing.client, pairing.server, request, block < 0 ? 20 : rounds / kBlocks);
            if (samples.empty()) {
                std::printf("a run failed: %s\n", pairing.label);
                return 1;
            }
            if (block >= 0)
                pairing.samples.insert(pairing.samples.end(), samples.begin(), samples.end());
        }
    }
    std::printf("%d round trips each, request %u bytes\n", rounds, static_cast<unsigned>(request.size() + 1));
    const Figures bare = Summarise(pairings[1].samples);
    for (const auto& pairing : pairings) {
        const Figures figures = Summarise(pairing.samples);
        std::printf("%s median %8.1f us (%.2fx)   p95 %8.1f us (%.2fx)\n", pairing.label, figures.median,
            figures.median / bare.median, figures.p95, figures.p95 / bare.p95);
    }
    std::printf("goal: the first line at most 1.5x the second\n");

    // The client's check of who serves the pipe, alone, on one open handle.
    SuccessHelper helper;
    pipelib::PipeServer server(base + L"-check", &helper, nullptr);
    server.Start();
    UniqueHandle pipe(CreateFileW((base + L"-check").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
        OPEN_EXISTING, 0, nullptr));
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    std::vector<double> checks;
    for (int round = 0; round < rounds; ++round) {
        LARGE_INTEGER start;
        LARGE_INTEGER end;
        QueryPerformanceCounter(&start);
        const DWORD result = pipelib::CheckPipeServer(pipe.get(), pipelib::ServerAccounts::User);
        QueryPerformanceCounter(&end);
        if (result != 0)
            return 1;
        checks.push_back(Microseconds(start, end, frequency));
    }
    pipe.reset();
    const Figures check = Summarise(checks);

    // The JSON layer's own work: writing the request, reading a reply.
    std::vector<double> jsonWork;
    const std::string replyText = "{\n   \"status\" : {\n      \"code\" : 0\n   }\n}\n";
    for (int round = 0; round < rounds; ++round) {
        LARGE_INTEGER start;
        LARGE_INTEGER end;
        QueryPerformanceCounter(&start);
        const std::string text = qzdcom::JsonPipeClient::Serialize(SampleRequest());
        Json::Value reply;
        qzdcom::JsonPipeClient::Parse(replyText, &reply);
        QueryPerformanceCounter(&end);
        jsonWork.push_back(Microseconds(start, end, frequency));
    }
    const Figures work = Summarise(jsonWork);
    std::printf("JSON writing and reading alone:     median %8.1f us          p95 %8.1f us\n", work.median,
        work.p95);
    std::printf("server identity check alone:        median %8.1f us          p95 %8.1f us\n", check.median,
        check.p95);
    return 0;
}
