#include "client/tests/RecordingClient.h"
#include "common/PipeServer.h"
#include "common/StringUtil.h"
#include "common/testing/PipeTestClient.h"
#include "ctrl/JsonPipeClient.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

using clienttest::RecordingClient;
using qzdcom::testing::PipeTestClient;

namespace {

constexpr DWORD kWaitMs = 10000;

// Every reply the handlers give is one of the two forms: a "status" object
// with an integer "code" (and maybe a string "detail"), or "status"
// "success"/"error" with a string "message".
::testing::AssertionResult IsWellFormedReply(const std::string& text)
{
    if (text.empty() || text.back() != '\0')
        return ::testing::AssertionFailure() << "reply without its NUL";
    Json::Value reply;
    if (!qzdcom::JsonPipeClient::Parse(text.substr(0, text.size() - 1), &reply) || !reply.isObject())
        return ::testing::AssertionFailure() << "not a JSON object: " << text;
    const Json::Value& status = reply["status"];
    if (status.isObject() && status["code"].isInt() && reply.size() == 1
        && (!status.isMember("detail") || status["detail"].isString()))
        return ::testing::AssertionSuccess();
    if (status.isString() && (status == "success" || status == "error") && reply["message"].isString()
        && reply.size() == 2)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "unexpected reply: " << text;
}

std::string RandomRequest(std::mt19937& random)
{
    static const char* const pieces[] = {"{", "}", "[", "]", "\"command\"", "\"launch\"", "\"authorize\"",
        "\"audit\"", "\"set\"", "\"quit\"", "\"format\"", ":", ",", "1", "-99999999999", "1e400", "null", "true",
        "\"data\"", "\"type\"", "\"varide\"", "\"resourceType\"", "\"InstallMode\"", "\"\\u0000\"", "\"\\ud800\"",
        "\xff\xfe", "\"", "\\"};
    std::string text;
    const int count = std::uniform_int_distribution<int>(0, 40)(random);
    for (int i = 0; i < count; ++i) {
        if (random() % 8 == 0)
            text.push_back(static_cast<char>(random() % 256));
        else
            text += pieces[random() % std::size(pieces)];
    }
    return text;
}

class PipeServingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_name = L"\\\\.\\pipe\\client-tests-" + qzdcom::CreateGuidString(false);
        m_server = std::make_unique<pipelib::PipeServer>(m_name, &m_client, nullptr);
        m_server->SetIoTimeout(100);
        ASSERT_TRUE(m_server->Start());
    }
    void TearDown() override { m_server->Stop(); }

    // The raw reply to raw bytes; empty when the server dropped the client.
    std::string Exchange(const std::string& request)
    {
        PipeTestClient client;
        EXPECT_EQ(client.Open(m_name, kWaitMs), 0u);
        if (client.Write(request, kWaitMs) != 0)
            return "";
        std::string reply;
        client.Read(&reply, kWaitMs);
        return reply;
    }

    Json::Value Send(const Json::Value& request)
    {
        qzdcom::JsonPipeClient client(m_name);
        Json::Value reply;
        EXPECT_TRUE(client.SendAndReceiveJson(request, &reply).IsSuccess());
        return reply;
    }

    std::wstring m_name;
    RecordingClient m_client;
    std::unique_ptr<pipelib::PipeServer> m_server;
};

TEST_F(PipeServingTest, RealPipeClientGetsBothReplyForms)
{
    Json::Value request;
    request["command"] = "recheck";
    Json::Value reply = Send(request);
    EXPECT_EQ(reply["status"], "success");
    request["format"] = 1;
    reply = Send(request);
    EXPECT_EQ(reply["status"]["code"], 0);

    Json::Value launch;
    launch["command"] = "launch";
    launch["format"] = 1;
    launch["type"] = "varide";
    launch["data"]["encpath"] = "Pkg/app.exe";
    m_client.answer = Status::WithDetail(SC_RESOURCE_NOT_INSTALLED, L"gone");
    reply = Send(launch);
    EXPECT_EQ(reply["status"]["code"], SC_RESOURCE_NOT_INSTALLED);
    EXPECT_EQ(reply["status"]["detail"], "gone");
    EXPECT_EQ(m_client.lastData.at(L"encpath"), L"Pkg/app.exe");
}

TEST_F(PipeServingTest, AbuseLeavesTheServerAnswering)
{
    std::mt19937 random(20261214);
    std::vector<std::string> requests;
    for (int i = 0; i < 2000; ++i)
        requests.push_back(RandomRequest(random));
    for (int depth : {10, 200, 500, 511})
        requests.push_back(std::string(depth, '[') + std::string(depth, ']'));
    requests.push_back(R"({"command": "launch", "type": "varide", "data": )" + std::string(480, '{')
        + std::string(480, '}') + "}");
    requests.push_back(std::string(1024, 'x'));
    requests.push_back(R"({"command": "set", "InstallMode": ")" + std::string(990, 'a') + "\"}");
    requests.push_back(std::string("{\"command\": \"quit\0\", \"format\": 1}", 33));
    requests.push_back("");

    int answered = 0;
    for (const std::string& request : requests) {
        const std::string reply = Exchange(request);
        if (reply.empty())
            continue;
        ++answered;
        EXPECT_TRUE(IsWellFormedReply(reply)) << "request: " << request;
    }
    EXPECT_GT(answered, 1900) << "only requests that cannot be read go unanswered";

    // Longer than one message: the server drops the client rather than answer half a request.
    for (size_t size : {1025u, 4096u, 65536u}) {
        const std::string reply = Exchange(std::string(size, '{'));
        EXPECT_TRUE(reply.empty() || IsWellFormedReply(reply));
    }

    Json::Value request;
    request["command"] = "recheck";
    request["format"] = 1;
    EXPECT_EQ(Send(request)["status"]["code"], 0);
}

// Launches and authorisations from several threads at once; counts the
// answered ones. A client may only be turned away as busy.
// With retries, a busy server is tried again that many times.
int RunTalkers(const std::wstring& name, int threads, int each, int retries)
{
    std::vector<std::thread> talkers;
    std::atomic<int> good{0};
    for (int i = 0; i < threads; ++i) {
        talkers.emplace_back([&, i] {
            for (int j = 0; j < each; ++j) {
                Json::Value request;
                request["command"] = (i + j) % 2 ? "launch" : "authorize";
                request["format"] = 1;
                request["type"] = "varide";
                request["resourceType"] = "ROZ_VarideResource";
                qzdcom::JsonPipeClient client(name);
                Json::Value reply;
                Status sent = client.SendAndReceiveJson(request, &reply);
                for (int retry = 0; retry < retries && sent.osError == ERROR_PIPE_BUSY; ++retry)
                    sent = client.SendAndReceiveJson(request, &reply);
                if (sent.IsSuccess())
                    EXPECT_EQ(reply["status"]["code"], 0);
                else
                    EXPECT_EQ(sent.osError, static_cast<uint32_t>(ERROR_PIPE_BUSY)) << sent.code;
                good += sent.IsSuccess() ? 1 : 0;
            }
        });
    }
    for (std::thread& thread : talkers)
        thread.join();
    return good.load();
}

TEST_F(PipeServingTest, SilentClientsAreDroppedAndConcurrentClientsAllAnswered)
{
    // Fifty clients that connect and say nothing, all at once: each costs
    // the server one I/O time-out, then the next is served.
    std::atomic<int> dropped{0};
    std::vector<std::thread> silent;
    for (int i = 0; i < 50; ++i) {
        silent.emplace_back([this, &dropped] {
            PipeTestClient client;
            if (client.Open(m_name, 60000) != 0)
                return;
            std::string reply;
            if (client.Read(&reply, 5000) != 0)
                ++dropped;
        });
    }
    EXPECT_GT(RunTalkers(m_name, 4, 5, 0), 0);
    for (std::thread& thread : silent)
        thread.join();
    EXPECT_EQ(dropped.load(), 50);

    // The one-instance pipe can turn a client away as busy while it serves
    // another; tried again, every request is answered.
    EXPECT_EQ(RunTalkers(m_name, 8, 5, 10), 40);
    Json::Value request;
    request["command"] = "quit";
    EXPECT_EQ(Send(request)["status"], "success");
    EXPECT_EQ(m_client.calls.back(), L"quit");
}

} // namespace
