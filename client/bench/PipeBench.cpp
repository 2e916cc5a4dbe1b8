#include "client/bench/BenchSupport.h"
#include "common/testing/PipeEcho.h"

namespace clientbench {

namespace {

using qzdcom::UniqueHandle;
using qzdcom::testing::EchoServer;
using qzdcom::testing::ServeEcho;

double Microseconds(LARGE_INTEGER from)
{
    return Seconds(from) * 1e6;
}

void PrintLine(const char* label, const std::vector<double>& samples)
{
    std::printf("  %-46s median %8.1f us, p95 %8.1f us\n", label, Median(samples), Percentile95(samples));
}

} // namespace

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

std::vector<double> BareRounds(const std::wstring& pipeName, const std::string& request, int rounds)
{
    std::vector<double> samples;
    char reply[1024];
    for (int round = 0; round < rounds; ++round) {
        const LARGE_INTEGER start = Now();
        UniqueHandle pipe;
        for (;;) {
            pipe.reset(CreateFileW(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
            if (pipe.valid())
                break;
            if (GetLastError() != ERROR_PIPE_BUSY && GetLastError() != ERROR_FILE_NOT_FOUND)
                return {};
            WaitNamedPipeW(pipeName.c_str(), 1000);
        }
        DWORD bytes = 0;
        WriteFile(pipe.get(), request.c_str(), static_cast<DWORD>(request.size() + 1), &bytes, nullptr);
        if (!ReadFile(pipe.get(), reply, sizeof(reply), &bytes, nullptr))
            return {};
        pipe.reset();
        samples.push_back(Microseconds(start));
    }
    return samples;
}

void PrintPipeFigures(const std::wstring& pipeName, const std::vector<Json::Value>& requests, int rounds)
{
    for (const Json::Value& request : requests) {
        const std::string bytes = qzdcom::JsonPipeClient::Serialize(request);
        // Warm both paths first, then alternate blocks so that load changes fall on both.
        JsonRounds(pipeName, request, 10);
        std::vector<double> real;
        std::vector<double> echo;
        constexpr int kBlocks = 5;
        for (int block = 0; block < kBlocks; ++block) {
            const std::vector<double> some = JsonRounds(pipeName, request, rounds / kBlocks);
            if (some.empty())
                return;
            real.insert(real.end(), some.begin(), some.end());
            EchoServer server{pipeName + L"-echo-" + std::to_wstring(block), rounds / kBlocks};
            UniqueHandle thread(CreateThread(nullptr, 0, ServeEcho, &server, 0, nullptr));
            const std::vector<double> bare = BareRounds(server.name, bytes, rounds / kBlocks);
            WaitForSingleObject(thread.get(), 10000);
            if (bare.empty())
                return;
            echo.insert(echo.end(), bare.begin(), bare.end());
        }
        const std::string command = request["command"].asString();
        PrintLine(("\"" + command + "\" through the client's pipe").c_str(), real);
        PrintLine("bare client -> bare echo of the same bytes", echo);
        std::printf("  ratio of medians %.2f\n", Median(real) / Median(echo));
    }
}

} // namespace clientbench
