/*
 * Runs a real named-pipe server over a RecordingClient and talks to it as an outside program
 * would. Each test gets a pipe name made unique by a fresh GUID, so runs do not collide, and
 * TearDown stops the server that SetUp started. Send opens a new JsonPipeClient for every request,
 * so each exchange is its own connection. The tests check the two reply shapes, survival after
 * malformed and oversized input, and that silent clients are dropped while concurrent talkers are
 * all served in turn.
 */
#include "client/tests/PipeAbuse.h"
#include "client/tests/RecordingClient.h"
#include "common/PipeServer.h"
#include "common/StringUtil.h"
#include "ctrl/JsonPipeClient.h"

#include <gtest/gtest.h>

using clienttest::RecordingClient;
using clienttest::RunTalkers;

namespace {

// Wait limit, ten seconds, for each raw exchange in the abuse test.
constexpr DWORD kWaitMs = 10000;

class PipeServingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_name = L"\\\\.\\pipe\\client-tests-" + qzdcom::CreateGuidString(false);
        m_server = std::make_unique<pipelib::PipeServer>(m_name, &m_client, nullptr);
        // With a 100 ms I/O time-out, each silent client in the concurrency test costs the server
        // only that long before the next connection is taken.
        m_server->SetIoTimeout(100);
        ASSERT_TRUE(m_server->Start());
    }
    void TearDown() override { m_server->Stop(); }

    Json::Value Send(const Json::Value& request)
    {
        qzdcom::JsonPipeClient client(m_name);
        Json::Value reply;
        // ASSERT_* cannot be used in a function that returns a value, so a failed exchange is
        // recorded here and the empty reply goes back to the caller's checks.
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
    // Without a format field the reply's status is the plain string "success"; adding format 1
    // turns status into an object whose code 0 means success.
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
    // The recording client's chosen answer travels back through the server: a failing status with
    // detail comes out as status.code and status.detail, and the data map reaches LaunchResource
    // with its key as wide text.
    m_client.answer = Status::WithDetail(SC_RESOURCE_NOT_INSTALLED, L"gone");
    reply = Send(launch);
    EXPECT_EQ(reply["status"]["code"], SC_RESOURCE_NOT_INSTALLED);
    EXPECT_EQ(reply["status"]["detail"], "gone");
    EXPECT_EQ(m_client.lastData.at(L"encpath"), L"Pkg/app.exe");
}

TEST_F(PipeServingTest, AbuseLeavesTheServerAnswering)
{
    // 2000 generated requests from a fixed seed, so any failure repeats; the helper returns those
    // that got no reply.
    const std::vector<std::string> unanswered =
        clienttest::SendAbuse(m_name, clienttest::AbuseRequests(20261214, 2000), kWaitMs);
    EXPECT_LT(unanswered.size(), 100u) << "only requests that cannot be read go unanswered";
    for (const std::string& request : clienttest::OversizedRequests()) {
        const std::string reply = clienttest::ExchangeRaw(m_name, request, kWaitMs);
        // An oversized request may be dropped without a reply, but any reply that is given must be
        // well formed.
        EXPECT_TRUE(reply.empty() || clienttest::IsWellFormedReply(reply));
    }

    // An ordinary request at the end shows the server still answers after the abuse.
    Json::Value request;
    request["command"] = "recheck";
    request["format"] = 1;
    EXPECT_EQ(Send(request)["status"]["code"], 0);
}

TEST_F(PipeServingTest, SilentClientsAreDroppedAndConcurrentClientsAllAnswered)
{
    // Fifty clients that connect and say nothing, all at once: each costs
    // the server one I/O time-out, then the next is served.
    clienttest::SilentClients silent(m_name, 50, 60000, 5000);
    // While the silent clients still hold instances, only some answers are required. Once they
    // have been joined, 8 talkers times 5 requests must give all 40 answers.
    EXPECT_GT(RunTalkers(m_name, 4, 5, 0, 0, 0), 0);
    // Join's count must match all 50 silent clients that were started.
    EXPECT_EQ(silent.Join(), 50);

    // With both of its instances taken the pipe turns a client away as
    // busy; the pipe client waits its turn, so every request is answered.
    EXPECT_EQ(RunTalkers(m_name, 8, 5, 0, 0, 0), 40);
    Json::Value request;
    request["command"] = "quit";
    // quit is answered with the plain success string and is the last call recorded by the client.
    EXPECT_EQ(Send(request)["status"], "success");
    EXPECT_EQ(m_client.calls.back(), L"quit");
}

} // namespace
