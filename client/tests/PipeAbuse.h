#pragma once

#include "common/testing/PipeTestClient.h"
#include "ctrl/JsonPipeClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

// Hostile and busy traffic for the tray client's pipe, shared by the test of
// the handlers behind an in-process server and the test of the real program.
namespace clienttest {

// Every reply the handlers give is one of the two forms: a "status" object
// with an integer "code" (and maybe a string "detail"), or "status"
// "success"/"error" with a string "message".
inline ::testing::AssertionResult IsWellFormedReply(const std::string& text)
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

// Up to 40 pieces of the protocol's own words and JSON punctuation, with a
// random byte now and then: mostly broken JSON, sometimes a real command.
inline std::string RandomRequest(std::mt19937& random)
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
    // A random "quit" would end the program under test halfway.
    for (size_t at = text.find("\"quit\""); at != std::string::npos; at = text.find("\"quit\"", at))
        text.replace(at, 6, "\"qujt\"");
    return text;
}

// randomCount random requests, then the deeply nested, the longest that
// still fit one message, and the odd ones (an embedded NUL, nothing at all).
// None of them is a "quit".
inline std::vector<std::string> AbuseRequests(unsigned seed, int randomCount)
{
    std::mt19937 random(seed);
    std::vector<std::string> requests;
    for (int i = 0; i < randomCount; ++i)
        requests.push_back(RandomRequest(random));
    for (int depth : {10, 200, 500, 511})
        requests.push_back(std::string(depth, '[') + std::string(depth, ']'));
    requests.push_back(R"({"command": "launch", "type": "varide", "data": )" + std::string(480, '{')
        + std::string(480, '}') + "}");
    requests.push_back(R"({"command": "authorize", "format": 1, "data": )" + std::string(480, '[')
        + std::string(480, ']') + "}");
    requests.push_back(std::string(1024, 'x'));
    requests.push_back(R"({"command": "set", "InstallMode": ")" + std::string(987, 'a') + "\"}");
    requests.push_back(std::string("{\"command\": \"recheck\0\", \"format\": 1}", 36));
    requests.push_back("");
    return requests;
}

// Longer than one message: the server drops the client rather than answer half a request.
inline std::vector<std::string> OversizedRequests()
{
    return {std::string(1025, '{'), std::string(4096, '{'), std::string(65536, '[')};
}

// The raw reply to raw bytes; empty when the server dropped the client.
inline std::string ExchangeRaw(const std::wstring& pipeName, const std::string& request, DWORD waitMs)
{
    qzdcom::testing::PipeTestClient client;
    EXPECT_EQ(client.Open(pipeName, waitMs), 0u);
    if (client.Write(request, waitMs) != 0)
        return "";
    std::string reply;
    client.Read(&reply, waitMs);
    return reply;
}

// Sends every request and checks each reply's form. Returns the requests
// that went unanswered (the server dropped the client).
inline std::vector<std::string> SendAbuse(const std::wstring& pipeName, const std::vector<std::string>& requests,
    DWORD waitMs)
{
    std::vector<std::string> unanswered;
    for (const std::string& request : requests) {
        const std::string reply = ExchangeRaw(pipeName, request, waitMs);
        if (reply.empty())
            unanswered.push_back(request);
        else
            EXPECT_TRUE(IsWellFormedReply(reply)) << "request: " << request;
    }
    return unanswered;
}

// Clients that connect, say nothing and wait to be dropped, each on its own thread.
class SilentClients {
public:
    SilentClients(const std::wstring& pipeName, int count, DWORD openWaitMs, DWORD dropWaitMs)
    {
        for (int i = 0; i < count; ++i) {
            m_threads.emplace_back([this, pipeName, openWaitMs, dropWaitMs] {
                qzdcom::testing::PipeTestClient client;
                if (client.Open(pipeName, openWaitMs) != 0)
                    return;
                std::string reply;
                if (client.Read(&reply, dropWaitMs) != 0)
                    ++m_dropped;
            });
        }
    }
    SilentClients(const SilentClients&) = delete;
    SilentClients& operator=(const SilentClients&) = delete;
    ~SilentClients() { Join(); }

    // Waits for every client; returns how many the server dropped without a reply.
    int Join()
    {
        for (std::thread& thread : m_threads) {
            if (thread.joinable())
                thread.join();
        }
        return m_dropped.load();
    }

private:
    std::vector<std::thread> m_threads;
    std::atomic<int> m_dropped{0};
};

// Launches and authorisations (of a Varide package) from several threads at
// once with the real pipe client; counts the answered ones and expects each
// answer in the current form with the given code. A client may only be
// turned away as busy; with retries, it tries that many times more.
inline int RunTalkers(const std::wstring& pipeName, int threads, int each, int retries, int launchCode,
    int authorizeCode)
{
    std::vector<std::thread> talkers;
    std::atomic<int> good{0};
    for (int i = 0; i < threads; ++i) {
        talkers.emplace_back([&, i] {
            for (int j = 0; j < each; ++j) {
                const bool launch = (i + j) % 2 != 0;
                Json::Value request;
                request["command"] = launch ? "launch" : "authorize";
                request["format"] = 1;
                request["type"] = "varide";
                request["resourceType"] = "ROZ_VarideResource";
                request["data"]["id"] = "talker-" + std::to_string(i);
                qzdcom::JsonPipeClient client(pipeName);
                Json::Value reply;
                Status sent = client.SendAndReceiveJson(request, &reply);
                for (int retry = 0; retry < retries && sent.osError == ERROR_PIPE_BUSY; ++retry)
                    sent = client.SendAndReceiveJson(request, &reply);
                if (sent.IsSuccess())
                    EXPECT_EQ(reply["status"]["code"], launch ? launchCode : authorizeCode)
                        << qzdcom::JsonPipeClient::Serialize(reply);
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

} // namespace clienttest
