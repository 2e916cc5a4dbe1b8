// Round trips of one request and its reply: qzdcom::JsonPipeClient against
// pipelib::PipeServer with the JSON layer, then a bare named-pipe echo of
// the same bytes (CreateFile/WriteFile/ReadFile against a plain server
// loop). Prints the median and the 95th percentile of each and their ratio.
//   pipeclient_bench [ROUNDS]
#include "common/JsonPipeServerHelper.h"
#include "common/PipeServer.h"
#include "common/StringUtil.h"
#include "common/UniqueResource.h"
#include "ctrl/JsonPipeClient.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using qzdcom::UniqueHandle;

// Answers every request with an object holding only a success status, whatever the request
// contains, so each round measures transport and JSON handling rather than any command's work.
class SuccessHelper : public qzdcom::JsonPipeServerHelper {
public:
    Json::Value HandleJsonMessage(const Json::Value&) override
    {
        Json::Value reply(Json::objectValue);
        reply["status"] = StatusToJson(Status::Success());
        return reply;
    }
};

// A request shaped like an authorize command; main serialises it once so the bare echo sends the
// same text the JSON client sends.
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

// Converts a performance-counter interval to microseconds; for example 2,500 ticks at a frequency
// of 10,000,000 ticks per second give 250 us.
double Microseconds(LARGE_INTEGER from, LARGE_INTEGER to, LARGE_INTEGER frequency)
{
    return static_cast<double>(to.QuadPart - from.QuadPart) * 1e6 / static_cast<double>(frequency.QuadPart);
}

struct Figures {
    double median;
    double p95;
};

// Takes the samples by value and sorts the copy; with 3000 samples the median is element 1500 and
// the 95th percentile element 2850. An empty vector would index out of range, so main checks for
// empty runs first.
Figures Summarise(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 95 / 100]};
}

// Shared with the echo thread by pointer; it lives on RunBareEcho's stack, which waits on the
// thread for up to ten seconds before returning.
struct EchoServer {
    std::wstring name;
    int rounds;
};

DWORD WINAPI ServeEcho(void* parameter)
{
    const auto* server = static_cast<EchoServer*>(parameter);
    // One instance with 1024-byte buffers, so clients are served one at a time and a client
    // arriving while it is taken sees ERROR_PIPE_BUSY.
    UniqueHandle pipe(CreateNamedPipeW(server->name.c_str(), PIPE_ACCESS_DUPLEX,
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 1024, 1024, 0, nullptr));
    if (!pipe.valid())
        return 1;
    char buffer[1024];
    for (int round = 0; round < server->rounds; ++round) {
        // ERROR_PIPE_CONNECTED means the client opened between the pipe becoming available and
        // this call, which still counts as connected.
        if (!ConnectNamedPipe(pipe.get(), nullptr) && GetLastError() != ERROR_PIPE_CONNECTED)
            return 2;
        DWORD bytes = 0;
        if (ReadFile(pipe.get(), buffer, sizeof(buffer), &bytes, nullptr)) {
            DWORD written = 0;
            WriteFile(pipe.get(), buffer, bytes, &written, nullptr);
            // Waits until the client has read the reply, so the disconnect below does not throw it
            // away.
            FlushFileBuffers(pipe.get());
        }
        DisconnectNamedPipe(pipe.get());
    }
    return 0;
}

std::vector<double> RunBareEcho(const std::wstring& name, const std::string& request, int rounds)
{
    EchoServer server{name, rounds};
    UniqueHandle thread(CreateThread(nullptr, 0, ServeEcho, &server, 0, nullptr));
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    std::vector<double> samples;
    char reply[1024];
    for (int round = 0; round < rounds; ++round) {
        LARGE_INTEGER start;
        LARGE_INTEGER end;
        QueryPerformanceCounter(&start);
        UniqueHandle pipe;
        // Retries while the pipe is busy or does not exist yet, which happens while the thread is
        // still creating it or disconnecting the previous round; any other error ends the run with
        // no samples.
        for (;;) {
            pipe.reset(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
            if (pipe.valid())
                break;
            if (GetLastError() != ERROR_PIPE_BUSY && GetLastError() != ERROR_FILE_NOT_FOUND)
                return {};
            WaitNamedPipeW(name.c_str(), 1000);
        }
        DWORD bytes = 0;
        // Sends size() + 1 bytes so the terminating NUL goes too, the same count main prints as
        // the request size.
        WriteFile(pipe.get(), request.c_str(), static_cast<DWORD>(request.size() + 1), &bytes, nullptr);
        ReadFile(pipe.get(), reply, sizeof(reply), &bytes, nullptr);
        // Closing falls inside the timed span, as does the open above, so each sample covers a
        // whole round trip.
        pipe.reset();
        QueryPerformanceCounter(&end);
        samples.push_back(Microseconds(start, end, frequency));
    }
    WaitForSingleObject(thread.get(), 10000);
    return samples;
}

std::vector<double> RunJson(const std::wstring& name, int rounds)
{
    SuccessHelper helper;
    pipelib::PipeServer server(name, &helper, nullptr);
    if (!server.Start())
        return {};
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const Json::Value request = SampleRequest();
    std::vector<double> samples;
    for (int round = 0; round < rounds; ++round) {
        LARGE_INTEGER start;
        LARGE_INTEGER end;
        QueryPerformanceCounter(&start);
        // A new client each round, so opening the pipe is timed just like the echo's CreateFileW.
        qzdcom::JsonPipeClient client(name);
        Json::Value reply;
        const Status status = client.SendAndReceiveJson(request, &reply);
        QueryPerformanceCounter(&end);
        // One failed exchange discards the whole run; main treats an empty result as failure.
        if (!status.IsSuccess())
            return {};
        samples.push_back(Microseconds(start, end, frequency));
    }
    server.Stop();
    return samples;
}

} // namespace

int main(int argc, char** argv)
{
    // Counts below 100 are raised to 100, and a non-numeric argument, which atoi reads as 0, also
    // gives 100.
    const int rounds = argc > 1 ? std::max(100, atoi(argv[1])) : 3000;
    // A fresh GUID in the base name keeps these pipes apart from any other run's, and each run
    // below adds its own suffix.
    const std::wstring base = L"\\\\.\\pipe\\dovuzor-bench-" + qzdcom::CreateGuidString(false);
    const std::string request = qzdcom::JsonPipeClient::Serialize(SampleRequest());

    // A short warm-up of each, so that neither pays for first use.
    RunJson(base + L"-warm-json", 50);
    RunBareEcho(base + L"-warm-echo", request, 50);
    const std::vector<double> json = RunJson(base + L"-json", rounds);
    const std::vector<double> echo = RunBareEcho(base + L"-echo", request, rounds);
    if (json.empty() || echo.empty()) {
        std::printf("a run failed\n");
        return 1;
    }
    const Figures jsonFigures = Summarise(json);
    const Figures echoFigures = Summarise(echo);
    std::printf("%d round trips, request %u bytes\n", rounds, static_cast<unsigned>(request.size() + 1));
    std::printf("JsonPipeClient -> PipeServer: median %.1f us, p95 %.1f us\n", jsonFigures.median, jsonFigures.p95);
    std::printf("bare pipe echo:               median %.1f us, p95 %.1f us\n", echoFigures.median, echoFigures.p95);
    // JSON figures are divided by echo figures, so 1.50x means the JSON path takes half again as
    // long as the bare echo.
    std::printf("ratio: median %.2fx, p95 %.2fx (goal <= 1.5x)\n", jsonFigures.median / echoFigures.median,
        jsonFigures.p95 / echoFigures.p95);
    return 0;
}
