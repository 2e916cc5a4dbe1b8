/*
 * Drives a named-pipe server from the client side through whole exchanges, checking replies,
 * timeouts, stops, restarts and name clashes. Each fixture gives its test a unique pipe name, a
 * log capture, a recording helper and a server wired to that helper, with the I/O timeout set
 * before any Start and a Stop in TearDown. Tests open clients, write a request and read the reply,
 * and then check the log and the requests the helper recorded. Timing-sensitive steps wait for a
 * log line, an event or a paused log rather than sleeping, so they hold under slow hosts.
 */
#include "common/PipeServer.h"

#include "common/Hooks.h"
#include "common/ObjLeak.h"
#include "common/base/UniqueResource.h"
#include "common/testing/LogCapture.h"
#include "common/testing/ObjLeakReader.h"
#include "common/testing/PipeTestClient.h"
#include "common/tests/PipeTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <stdexcept>
#include <vector>

namespace {

using qzdcom::testing::LogCapture;
using pipetest::RunInThread;
using qzdcom::UniqueHandle;
using qzdcom::testing::PipeTestClient;

// The server's per-step I/O timeout, set in SetUp; log texts checked below such as "within 1000
// ms" carry this number, so changing it means changing them too.
constexpr DWORD kIoTimeoutMs = 1000;
// Long enough for any step under Wine; only a hang reaches it.
constexpr DWORD kPatienceMs = 15000;

// Answers "re:" + request unless told otherwise before the server starts;
// can hold a request until released.
class RecordingHelper : public pipelib::PipeServerHelper {
public:
    // Records the request, then signals entered, then optionally waits for release, then
    // optionally throws, and finally answers from m_replies or with "re:" + request.
    void HandlePipeMessage(std::string* reply, const std::string& request) override
    {
        // Raised before the sleep and lowered after it, so any overlapping call pushes
        // m_mostInside above 1.
        const int inside = ++m_inside;
        {
            // m_requests and m_mostInside are written on the server thread and read on the test
            // thread through Requests and MostAtOnce, hence the lock.
            CriticalSectionLock lock(&m_lock);
            m_requests.push_back(request);
            m_mostInside = std::max(m_mostInside, inside);
        }
        // Long enough for a second thread to enter, were there one.
        Sleep(1);
        --m_inside;
        // Set after the request is recorded but before any hold, so a test that waits on entered()
        // knows the request is in hand; being auto-reset, each wait consumes one signal.
        SetEvent(m_entered.get());
        // m_release is manual-reset, so after one Release every later held call passes straight
        // through; without Release the wait ends after kPatienceMs.
        if (m_hold)
            WaitForSingleObject(m_release.get(), kPatienceMs);
        // Thrown after recording, so a failing request still appears in Requests.
        if (m_throw)
            throw std::runtime_error("handler failed");
        // A reply set with SetReplyFor wins even when empty; "quiet" mapped to "" yields an empty
        // reply.
        const auto special = m_replies.find(request);
        *reply = special != m_replies.end() ? special->second : "re:" + request;
    }

    // Returns a copy taken under the lock, so the caller can inspect it while the server keeps
    // appending.
    std::vector<std::string> Requests()
    {
        CriticalSectionLock lock(&m_lock);
        return m_requests;
    }

    // The most calls that were ever in the helper at once.
    int MostAtOnce()
    {
        CriticalSectionLock lock(&m_lock);
        return m_mostInside;
    }

    // Affects only calls that reach the check after it; holding cannot be undone, only released.
    void Hold() { m_hold = true; }
    void Release() { SetEvent(m_release.get()); }
    void Throw(bool enabled) { m_throw = enabled; }
    void SetReplyFor(const std::string& request, const std::string& reply) { m_replies[request] = reply; }
    HANDLE entered() const { return m_entered.get(); }

private:
    CriticalSection m_lock;
    std::vector<std::string> m_requests;
    // Auto-reset: a successful wait clears it.
    UniqueHandle m_entered{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    // Manual-reset: stays signalled once Release sets it.
    UniqueHandle m_release{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<int> m_inside{0};
    // Guarded by m_lock, unlike the atomic m_inside counter.
    int m_mostInside = 0;
    std::atomic<bool> m_hold{false};
    std::atomic<bool> m_throw{false};
    // Read by the handler without the lock, so filled only before Start.
    std::map<std::string, std::string> m_replies;
};

// Members are built in declaration order, so the log capture exists before the server, and the
// name and helper exist before m_server is built from them.
class PipeServerTest : public testing::Test {
protected:
    // Runs before each test's Start; tests needing a longer timeout set it again before their own
    // Start.
    void SetUp() override { m_server.SetIoTimeout(kIoTimeoutMs); }
    // Called even when the test already stopped the server or never started it.
    void TearDown() override { m_server.Stop(); }

    // One whole exchange; the reply as received, or the error in its place.
    std::string Exchange(const std::string& request)
    {
        PipeTestClient client;
        if (const DWORD error = client.Open(m_name, kPatienceMs))
            return "open failed " + std::to_string(error);
        if (const DWORD error = client.Write(request, kPatienceMs))
            return "write failed " + std::to_string(error);
        std::string reply;
        if (const DWORD error = client.Read(&reply, kPatienceMs))
            return "read failed " + std::to_string(error);
        return reply;
    }

    LogCapture m_log;
    const std::wstring m_name = qzdcom::testing::UniquePipeName();
    RecordingHelper m_helper;
    // The name and helper it uses are declared above it and so already built.
    pipelib::PipeServer m_server{m_name, &m_helper, nullptr};
};

// Any of these three counts as the server having let go of the client; the tests do not pin down
// which one arrives.
bool IsDisconnected(DWORD error)
{
    return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA;
}

// The helper sees the request cut at its first NUL and the client gets the helper's text plus one
// NUL. E.g. "ab\0cd" (5 bytes) reaches the helper as "ab" and comes back as "re:ab" plus NUL, 6
// bytes; 1024 bytes without a NUL are taken whole.
TEST_F(PipeServerTest, AnswersEachClientWithTheHelpersReplyAndOneNul)
{
    struct Case {
        const char* name;
        std::string sent;
        std::string seen;
        std::string received;
    };
    const Case kCases[] = {
        {"ten bytes with their NUL", std::string("ping-ping\0", 10), "ping-ping", std::string("re:ping-ping\0", 13)},
        {"1024 bytes without NUL", std::string(1024, 'a'), std::string(1024, 'a'), "re:" + std::string(1024, 'a') + '\0'},
        {"5 bytes after a longer request", "abcde", "abcde", std::string("re:abcde\0", 9)},
        {"text after an inner NUL", std::string("ab\0cd", 5), "ab", std::string("re:ab\0", 6)},
        {"only a NUL", std::string(1, '\0'), "", std::string("re:\0", 4)},
        {"empty reply", "quiet", "quiet", std::string(1, '\0')},
    };
    // Set before Start, as RecordingHelper requires; the "empty reply" case then receives just the
    // NUL.
    m_helper.SetReplyFor("quiet", "");
    ASSERT_TRUE(m_server.Start());
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.received, Exchange(c.sent));
        // Asserted first so back() never runs on an empty vector.
        ASSERT_FALSE(m_helper.Requests().empty());
        EXPECT_EQ(c.seen, m_helper.Requests().back());
    }
    // Exactly one recorded request per case: none lost or doubled.
    EXPECT_EQ(std::size(kCases), m_helper.Requests().size());
}

TEST_F(PipeServerTest, DisconnectsAClientThatKeepsThePipeAfterItsReply)
{
    ASSERT_TRUE(m_server.Start());
    PipeTestClient client;
    ASSERT_EQ(0u, client.Open(m_name, kPatienceMs));
    ASSERT_EQ(0u, client.Write(std::string("hello\0", 6), kPatienceMs));
    std::string reply;
    ASSERT_EQ(0u, client.Read(&reply, kPatienceMs));
    EXPECT_EQ(std::string("re:hello\0", 9), reply);

    // Neither another reply nor a hang: the server lets go of the client.
    const DWORD error = client.Read(&reply, kPatienceMs);
    EXPECT_TRUE(IsDisconnected(error)) << error;
    // The 1000 in the message is kIoTimeoutMs.
    EXPECT_TRUE(m_log.Contains(L"Client did not close the pipe within 1000 ms"));
    EXPECT_EQ(std::string("re:next\0", 8), Exchange("next"));
}

// Eight clients race from their own threads; each gets its own reply, and a MostAtOnce of 1 shows
// the helper was never entered by two at once.
TEST_F(PipeServerTest, ServesManyClientsFromOtherThreads)
{
    ASSERT_TRUE(m_server.Start());
    constexpr int kClients = 8;
    std::string replies[kClients];
    std::vector<UniqueHandle> threads;
    for (int i = 0; i < kClients; ++i)
        threads.push_back(RunInThread([this, i, &replies] { replies[i] = Exchange("client " + std::to_string(i)); }));
    for (auto& thread : threads)
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread.get(), 4 * kPatienceMs));
    for (int i = 0; i < kClients; ++i)
        EXPECT_EQ("re:client " + std::to_string(i) + '\0', replies[i]);
    EXPECT_EQ(static_cast<size_t>(kClients), m_helper.Requests().size());
    EXPECT_EQ(1, m_helper.MostAtOnce());
}

// The next client need not wait for the last one to close its end: a
// second instance takes it meanwhile.
TEST_F(PipeServerTest, ServesTheNextClientWhileTheLastHasNotClosed)
{
    // 150000 ms, so the close-timeout message could only come from a real wait; the exchanges
    // below finish long before it.
    m_server.SetIoTimeout(10 * kPatienceMs);
    ASSERT_TRUE(m_server.Start());
    PipeTestClient lingering;
    ASSERT_EQ(0u, lingering.Open(m_name, kPatienceMs));
    ASSERT_EQ(0u, lingering.Write("first", kPatienceMs));
    std::string reply;
    ASSERT_EQ(0u, lingering.Read(&reply, kPatienceMs));
    EXPECT_EQ(std::string("re:first\0", 9), reply);

    // Served while lingering still holds its end, so another instance took this client.
    EXPECT_EQ(std::string("re:second\0", 10), Exchange("second"));
    EXPECT_EQ(std::string("re:third\0", 9), Exchange("third"));
    EXPECT_FALSE(m_log.Contains(L"Client did not close the pipe"));
}

// A stop while one client has its reply but has not read it and another
// says nothing: the silent one is let go at once, the reply still arrives.
TEST_F(PipeServerTest, StopWithBothInstancesTakenKeepsTheReplyInFlight)
{
    m_server.SetIoTimeout(10 * kPatienceMs);
    ASSERT_TRUE(m_server.Start());
    PipeTestClient answered;
    ASSERT_EQ(0u, answered.Open(m_name, kPatienceMs));
    ASSERT_EQ(0u, answered.Write("last", kPatienceMs));
    // Proves the first reply is already written before the second client connects.
    ASSERT_TRUE(m_log.WaitFor(L"PipeServer: Wrote response of", kPatienceMs));
    // Cleared so the next WaitFor cannot match the first client's connect line.
    m_log.Clear();
    PipeTestClient silent;
    ASSERT_EQ(0u, silent.Open(m_name, kPatienceMs));
    // Both instances are now taken: one holds a written, unread reply, the other waits for a
    // request.
    ASSERT_TRUE(m_log.WaitFor(L"PipeServer: Client connected, reading data", kPatienceMs));

    // Stop runs on its own thread because it does not return until the answered client closes
    // further down.
    UniqueHandle stopper = RunInThread([this] { m_server.Stop(); });
    ASSERT_TRUE(m_log.WaitFor(L"PipeServer: Exiting thread due to stop event!", kPatienceMs));
    std::string reply;
    // Dropped at once, not after the 150000 ms timeout.
    EXPECT_TRUE(IsDisconnected(silent.Read(&reply, kPatienceMs)));
    ASSERT_EQ(0u, answered.Read(&reply, kPatienceMs));
    EXPECT_EQ(std::string("re:last\0", 8), reply);
    // Closing frees the last instance and lets Stop finish.
    answered.Close();
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(stopper.get(), kPatienceMs));
    EXPECT_FALSE(m_log.Contains(L"Client did not close the pipe"));
    // The silent client never reached the helper.
    EXPECT_EQ(std::vector<std::string>{"last"}, m_helper.Requests());
}

// 1025 bytes is one over the 1024 the first test accepts; the server fails the read, logs it and
// closes without calling the helper.
TEST_F(PipeServerTest, DropsAnOversizedRequestWithoutReplyAndServesTheNextClient)
{
    ASSERT_TRUE(m_server.Start());
    PipeTestClient client;
    ASSERT_EQ(0u, client.Open(m_name, kPatienceMs));
    // The write may end either way once the server drops the connection.
    static_cast<void>(client.Write(std::string(1025, 'x'), kPatienceMs));
    std::string reply;
    const DWORD error = client.Read(&reply, kPatienceMs);
    EXPECT_TRUE(IsDisconnected(error)) << error << " reply " << reply.size() << " bytes";
    client.Close();

    EXPECT_EQ(std::string("re:small\0", 9), Exchange("small"));
    // Only the later request reached the helper.
    EXPECT_EQ(std::vector<std::string>{"small"}, m_helper.Requests());
    EXPECT_TRUE(m_log.Contains(L"PipeServer: Failed to read from pipe, error 234"));
}

// While the silent client holds an instance, "after" is answered only once the read timeout drops
// the silent one.
TEST_F(PipeServerTest, DropsASilentClientAfterTheTimeoutAndServesTheNext)
{
    ASSERT_TRUE(m_server.Start());
    PipeTestClient silent;
    ASSERT_EQ(0u, silent.Open(m_name, kPatienceMs));

    // The server reads one request at a time: this reply waits until the silent client is dropped.
    EXPECT_EQ(std::string("re:after\0", 9), Exchange("after"));
    EXPECT_TRUE(m_log.Contains(L"No request from client within 1000 ms"));
    std::string reply;
    const DWORD error = silent.Read(&reply, kPatienceMs);
    EXPECT_TRUE(IsDisconnected(error)) << error;
    EXPECT_EQ(std::vector<std::string>{"after"}, m_helper.Requests());
}

// mute sends and never reads; its request is still handled, the next client is served, and mute is
// later logged for not closing, hence WaitFor rather than Contains.
TEST_F(PipeServerTest, DropsAClientThatSendsButNeverReads)
{
    ASSERT_TRUE(m_server.Start());
    PipeTestClient mute;
    ASSERT_EQ(0u, mute.Open(m_name, kPatienceMs));
    ASSERT_EQ(0u, mute.Write("first", kPatienceMs));

    EXPECT_EQ(std::string("re:second\0", 10), Exchange("second"));
    EXPECT_TRUE(m_log.WaitFor(L"Client did not close the pipe within 1000 ms", kPatienceMs));
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), m_helper.Requests());
}

TEST_F(PipeServerTest, ReplyLargerThanThePipeBufferWaitsForItsReaderButNotForever)
{
    // Wine takes a reply of a few kilobytes at once whatever the buffer size; this much waits.
    const std::string large(200000, 'r');
    // Set before Start, as RecordingHelper requires.
    m_helper.SetReplyFor("big", large);
    ASSERT_TRUE(m_server.Start());

    PipeTestClient reader;
    ASSERT_EQ(0u, reader.Open(m_name, kPatienceMs));
    ASSERT_EQ(0u, reader.Write("big", kPatienceMs));
    std::string reply;
    // A read may return only part of the reply, so pieces are joined until 200000 + 1 bytes, the
    // reply plus its NUL, have arrived.
    while (reply.size() < large.size() + 1) {
        std::string piece;
        ASSERT_EQ(0u, reader.Read(&piece, kPatienceMs));
        reply += piece;
    }
    EXPECT_EQ(large + '\0', reply);
    reader.Close();
    // 200001 is the reply plus its NUL; "(waited)" marks a write that had to wait for its reader.
    EXPECT_TRUE(m_log.WaitFor(L"PipeServer: Wrote response of 200001 bytes (waited)", kPatienceMs));

    PipeTestClient idle;
    ASSERT_EQ(0u, idle.Open(m_name, kPatienceMs));
    ASSERT_EQ(0u, idle.Write("big", kPatienceMs));
    // idle asks for the big reply and never reads; this exchange succeeds once the server gives up
    // on idle after kIoTimeoutMs.
    EXPECT_EQ(std::string("re:small\0", 9), Exchange("small"));
    EXPECT_TRUE(m_log.Contains(L"Client did not take its reply within 1000 ms"));
}

TEST_F(PipeServerTest, HelperThatThrowsCostsOnlyThatReply)
{
    ASSERT_TRUE(m_server.Start());
    m_helper.Throw(true);
    const std::string failed = Exchange("boom");
    // rfind at position 0 checks that the result starts with "read failed": the client got a
    // broken connection, not a reply.
    EXPECT_EQ(0u, failed.rfind("read failed", 0)) << failed;
    m_helper.Throw(false);
    EXPECT_EQ(std::string("re:calm\0", 8), Exchange("calm"));
}

// A client may open the new pipe and close it again before the server first
// listens; the server must not take that for a broken pipe and quit.
TEST_F(PipeServerTest, OutlivesAClientThatLeftBeforeTheServerListened)
{
    // Holds the server thread at this log line before it listens, leaving the gap in which the
    // early client opens and leaves.
    m_log.PauseAt(L"PipeServer: Waiting for a client");
    ASSERT_TRUE(m_server.Start());
    ASSERT_TRUE(m_log.WaitUntilPaused(kPatienceMs));
    PipeTestClient early;
    // Zero wait: the instance already exists, so the open needs none.
    const DWORD opened = early.Open(m_name, 0);
    early.Close();
    m_log.Resume();
    // Checked only after Resume, so a failure cannot leave the server thread paused.
    ASSERT_EQ(0u, opened);

    EXPECT_EQ(std::string("re:later\0", 9), Exchange("later"));
    EXPECT_FALSE(m_log.Contains(L"Could not connect pipe"));
}

TEST_F(PipeServerTest, StopEndsPromptlyWhileAClientSendsNothing)
{
    // Only the stop can end the server's wait in time here.
    m_server.SetIoTimeout(10 * kPatienceMs);
    ASSERT_TRUE(m_server.Start());
    PipeTestClient silent;
    ASSERT_EQ(0u, silent.Open(m_name, kPatienceMs));
    ASSERT_TRUE(m_log.WaitFor(L"PipeServer: Client connected, reading data", kPatienceMs));

    UniqueHandle stopper = RunInThread([this] { m_server.Stop(); });
    // Returning well inside the 150000 ms timeout shows the stop ends the wait for a request.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(stopper.get(), kPatienceMs));
    std::string reply;
    EXPECT_TRUE(IsDisconnected(silent.Read(&reply, kPatienceMs)));
    EXPECT_TRUE(m_helper.Requests().empty());
}

TEST_F(PipeServerTest, StopLetsTheRequestInHandFinishAndReachItsClient)
{
    m_helper.Hold();
    ASSERT_TRUE(m_server.Start());
    PipeTestClient client;
    ASSERT_EQ(0u, client.Open(m_name, kPatienceMs));
    ASSERT_EQ(0u, client.Write("quit", kPatienceMs));
    // The stop below therefore arrives while the request is in the helper's hands.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m_helper.entered(), kPatienceMs));

    UniqueHandle stopper = RunInThread([this] { m_server.Stop(); });
    // Released only once the server has seen the stop, so the reply is made with the stop pending.
    ASSERT_TRUE(m_log.WaitFor(L"PipeServer: Stop requested", kPatienceMs));
    m_helper.Release();
    // Read only once the server waits for this client with the stop already set.
    ASSERT_TRUE(m_log.WaitFor(L"PipeServer: Wrote response of", kPatienceMs));
    std::string reply;
    ASSERT_EQ(0u, client.Read(&reply, kPatienceMs));
    EXPECT_EQ(std::string("re:quit\0", 8), reply);
    client.Close();
    // Stop could finish only after the client closed.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(stopper.get(), kPatienceMs));
}

TEST_F(PipeServerTest, StartsOnceAndRestartsAfterStop)
{
    // Stop on a server that never started does nothing harmful; Start still succeeds.
    m_server.Stop();
    ASSERT_TRUE(m_server.Start());
    EXPECT_FALSE(m_server.Start());
    EXPECT_TRUE(m_log.Contains(L"PipeServer: Start called but server is already running!"));
    EXPECT_EQ(std::string("re:one\0", 7), Exchange("one"));

    m_server.Stop();
    PipeTestClient client;
    // After Stop the name is gone, so an open finds no pipe.
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), client.Open(m_name, 0));

    ASSERT_TRUE(m_server.Start());
    EXPECT_EQ(std::string("re:two\0", 7), Exchange("two"));
}

TEST_F(PipeServerTest, SecondServerOnTheSameNameGivesUpAtOnce)
{
    ASSERT_TRUE(m_server.Start());
    RecordingHelper otherHelper;
    pipelib::PipeServer other(m_name, &otherHelper, nullptr);
    EXPECT_FALSE(other.Start());
    EXPECT_TRUE(m_log.Contains(L"PipeServer: Failed to create pipe, err = "));
    // No retry: the first failure to create the pipe ends Start.
    EXPECT_FALSE(m_log.Contains(L"try again"));
    EXPECT_TRUE(m_log.Contains(L"PipeServer: Failed to create the pipe!"));
    // The running server is unaffected by the failed one.
    EXPECT_EQ(std::string("re:still\0", 9), Exchange("still"));
}

// Someone of the same user made the name first and allows more instances
// than one: serving beside it would hand some clients to it.
TEST_F(PipeServerTest, RefusesToServeBesideAnotherServersInstances)
{
    // Tried with unlimited and with two instances; the squatter's handle closes at the end of each
    // pass, freeing the name for the final Start.
    for (const DWORD maxInstances : {DWORD{PIPE_UNLIMITED_INSTANCES}, DWORD{2}}) {
        SCOPED_TRACE(maxInstances);
        qzdcom::UniqueHandle squatter(CreateNamedPipeW(m_name.c_str(), PIPE_ACCESS_DUPLEX,
            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, maxInstances, 512, 512, 0, nullptr));
        ASSERT_TRUE(squatter.valid()) << GetLastError();
        EXPECT_FALSE(m_server.Start());
        EXPECT_TRUE(m_log.Contains(L"PipeServer: Failed to create the pipe!"));
        EXPECT_FALSE(m_log.Contains(L"waiting for clients"));
        PipeTestClient client;
        // The server neither closed nor took over the squatter's instance.
        EXPECT_EQ(0u, client.Open(m_name, 0)) << "the squatter's own instance is left alone";
    }
    // Once the name is free again, the server starts.
    EXPECT_TRUE(m_server.Start());
    EXPECT_EQ(std::string("re:mine\0", 8), Exchange("mine"));
}

// The server's instances are all the pipe may have: no one adds another
// beside them, whatever number of instances they ask for.
TEST_F(PipeServerTest, NoInstanceCanBeAddedBesideTheServers)
{
    ASSERT_TRUE(m_server.Start());
    for (const DWORD maxInstances : {DWORD{PIPE_UNLIMITED_INSTANCES}, DWORD{2}, DWORD{3}}) {
        SCOPED_TRACE(maxInstances);
        qzdcom::UniqueHandle intruder(CreateNamedPipeW(m_name.c_str(), PIPE_ACCESS_DUPLEX,
            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, maxInstances, 512, 512, 0, nullptr));
        // Every count is refused while the server runs.
        EXPECT_FALSE(intruder.valid());
    }
    EXPECT_EQ(std::string("re:still\0", 9), Exchange("still"));
}

TEST_F(PipeServerTest, DestroyingARunningServerStopsIt)
{
    {
        RecordingHelper helper;
        pipelib::PipeServer server(m_name, &helper, nullptr);
        ASSERT_TRUE(server.Start());
        PipeTestClient connected;
        ASSERT_EQ(0u, connected.Open(m_name, kPatienceMs));
    }
    // The destructor stopped the thread even with a client still connected, and the name is free
    // afterwards.
    EXPECT_TRUE(m_log.Contains(L"PipeServer: Exiting thread due to stop event!"));
    PipeTestClient client;
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), client.Open(m_name, 0));
    ASSERT_TRUE(m_server.Start());
    EXPECT_EQ(std::string("re:again\0", 9), Exchange("again"));
}

TEST(PipeServerObjLeak, CountsEveryServer)
{
    using qzdcom::testing::ObjLeakReader;
    const auto before = ObjLeakReader::Read(L"pipelib::PipeServer");
    {
        RecordingHelper helper;
        pipelib::PipeServer first(qzdcom::testing::UniquePipeName(), &helper, nullptr);
        pipelib::PipeServer second(qzdcom::testing::UniquePipeName(), &helper, nullptr);
        const auto during = ObjLeakReader::Read(L"pipelib::PipeServer");
        // Both servers are counted at construction, and neither is deleted yet.
        EXPECT_EQ(before.created + 2, during.created);
        EXPECT_EQ(before.deleted, during.deleted);
    }
    const auto after = ObjLeakReader::Read(L"pipelib::PipeServer");
    // Every server created so far has been deleted.
    EXPECT_EQ(after.created, after.deleted);
}

} // namespace
