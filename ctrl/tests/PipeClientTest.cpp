/*
 * Tests pipelib::PipeClient, the raw request-and-reply exchange, against scripted and raw servers
 * on fresh pipe names. The constructor's second and third arguments are the number of opens and
 * the pause in milliseconds between them, which the timing tests measure against the tick count.
 * Tests that must watch a client still waiting run it through RunInThread, poll the thread with
 * short waits, then free the server and wait up to kPatienceMs for it to finish. Hooks replace the
 * lookup of the server's process to show a refusal before any byte is sent, and object counters
 * show each client is destroyed.
 */
#include "ctrl/PipeClient.h"

#include "common/Hooks.h"
#include "common/testing/ObjLeakReader.h"
#include "common/testing/PipeTestClient.h"
#include "common/testing/RawPipeServer.h"
#include "common/testing/ScriptedPipeServer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

using pipelib::PipeClient;
using qzdcom::UniqueHandle;
using qzdcom::testing::PipeTestClient;
using qzdcom::testing::RawPipeServer;
using qzdcom::testing::ScriptedPipeServer;
using qzdcom::testing::UniquePipeName;

// Long enough for any step under Wine; only a hang reaches it.
constexpr DWORD kPatienceMs = 20000;

// Takes ownership of the heap function it was handed and deletes it after running it on the new
// thread.
DWORD WINAPI RunWork(void* parameter)
{
    std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(parameter));
    (*work)();
    return 0;
}

// Ownership passes to the thread only when CreateThread succeeds; otherwise the unique_ptr frees
// the function here and the invalid handle goes back for the caller to check.
UniqueHandle RunInThread(std::function<void()> work)
{
    auto owned = std::make_unique<std::function<void()>>(std::move(work));
    UniqueHandle thread(CreateThread(nullptr, 0, RunWork, owned.get(), 0, nullptr));
    if (thread.valid())
        static_cast<void>(owned.release());
    return thread;
}

TEST(PipeClient, ExchangesRequestAndReplyAndCarriesSeveralExchanges)
{
    const std::wstring name = UniquePipeName();
    ScriptedPipeServer server(name);
    server.Reply("first reply");
    server.Reply("second reply");
    ASSERT_TRUE(server.Start());

    // Three opens 10 ms apart; the same client object then carries both exchanges in turn.
    PipeClient client(name, 3, 10);
    std::string reply;
    ASSERT_EQ(0u, client.SendAndReceive("first", &reply));
    EXPECT_EQ("first reply", reply);
    ASSERT_EQ(0u, client.SendAndReceive("second", &reply));
    EXPECT_EQ("second reply", reply);
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), server.Requests());
}

TEST(PipeClient, SendsTheTextUpToItsFirstNulWithExactlyOneNul)
{
    const std::wstring name = UniquePipeName();
    RawPipeServer server;
    ASSERT_TRUE(server.Start(name, std::string("ok\0", 3), true));
    PipeClient client(name, 3, 10);
    std::string reply;
    // Nine bytes with NULs inside; the server must see only the text before the first NUL plus a
    // single NUL, four bytes in all.
    ASSERT_EQ(0u, client.SendAndReceive(std::string("abc\0def\0\0", 9), &reply));
    ASSERT_TRUE(server.Wait(kPatienceMs));
    EXPECT_EQ(std::string("abc\0", 4), server.request());
    EXPECT_EQ("ok", reply);
}

TEST(PipeClient, TakesTheReplyAsTheLastByteSays)
{
    struct Case {
        const char* label;
        std::string sent;
        std::string expected;
    };
    const std::string oversized(1500, 'x');
    // Traced: the first reply ends in NUL, so it is cut at its first NUL to two bytes; the second
    // does not, so all five bytes are kept; a lone NUL gives an empty reply; 1500 bytes yield
    // their first 1024.
    const Case kCases[] = {
        {"ends in NUL: cut at the first NUL", std::string("ab\0cd\0", 6), "ab"},
        {"no NUL at the end: every byte", std::string("ab\0cd", 5), std::string("ab\0cd", 5)},
        {"only a NUL: empty", std::string("\0", 1), ""},
        {"over 1024 bytes: the first 1024", oversized, oversized.substr(0, 1024)},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        const std::wstring name = UniquePipeName();
        RawPipeServer server;
        ASSERT_TRUE(server.Start(name, c.sent, true));
        PipeClient client(name, 3, 10);
        // Preset so the lone-NUL case proves an empty reply overwrites the string rather than
        // leaving it.
        std::string reply = "untouched";
        ASSERT_EQ(0u, client.SendAndReceive("request", &reply));
        EXPECT_EQ(c.expected, reply);
        ASSERT_TRUE(server.Wait(kPatienceMs));
    }
}

TEST(PipeClient, ServerClosingWithoutAReplyIsAFailure)
{
    const std::wstring name = UniquePipeName();
    RawPipeServer server;
    // Writing turned off: the server takes the connection and closes without sending anything.
    ASSERT_TRUE(server.Start(name, std::string(), false));
    PipeClient client(name, 3, 10);
    std::string reply = "untouched";
    const DWORD result = client.SendAndReceive("request", &reply);
    EXPECT_NE(0u, result);
    // The failure must not be mistaken for a missing server.
    EXPECT_NE(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), result);
    EXPECT_EQ("untouched", reply);
}

TEST(PipeClient, TransactHandsOverTheReplyBufferOnlyOnSuccess)
{
    const std::wstring name = UniquePipeName();
    {
        RawPipeServer server;
        ASSERT_TRUE(server.Start(name, std::string("reply\0", 6), true));
        PipeClient client(name, 3, 10);
        std::unique_ptr<char[]> reply;
        DWORD bytes = 0;
        // The handed-over buffer holds the raw reply bytes including the NUL, with their count in
        // bytes.
        ASSERT_EQ(0u, client.Transact("x", 1, &reply, &bytes));
        ASSERT_TRUE(reply);
        EXPECT_EQ(std::string("reply\0", 6), std::string(reply.get(), bytes));
    }
    RawPipeServer closing;
    ASSERT_TRUE(closing.Start(name, std::string(), false));
    PipeClient client(name, 3, 10);
    // A live buffer before the call; the failed exchange must leave it null rather than keep it.
    auto reply = std::make_unique<char[]>(4);
    DWORD bytes = 77;
    EXPECT_NE(0u, client.Transact("x", 1, &reply, &bytes));
    EXPECT_FALSE(reply);
}

TEST(PipeClient, MissingOutPointersAreRefusedBeforeAnyOpen)
{
    // 20 opens 500 ms apart would take 9.5 s; a refusal before opening returns at once.
    PipeClient client(UniquePipeName(), 20, 500);
    std::unique_ptr<char[]> reply;
    DWORD bytes = 0;
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), client.Transact("x", 1, nullptr, &bytes));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), client.Transact("x", 1, &reply, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), client.SendAndReceive("x", nullptr));
    EXPECT_LT(GetTickCount64() - start, 5000u);
}

TEST(PipeClient, WithoutAServerGivesUpAfterEveryOpenAndPause)
{
    PipeClient client(UniquePipeName(), 4, 60);
    std::string reply = "untouched";
    // The bound below is three pauses of 60 ms, 180 ms, less 20 ms of slack for the tick count.
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), client.SendAndReceive("x", &reply));
    // Three pauses between four opens.
    EXPECT_GE(GetTickCount64() - start, 3u * 60u - 20u);
    EXPECT_EQ("untouched", reply);
}

TEST(PipeClient, AnOpenErrorNotWorthRetryingEndsAtOnce)
{
    // A path outside the pipe device, so the open fails with an error the client does not retry;
    // twenty opens 500 ms apart would take over nine seconds.
    PipeClient client(L"\\\\.\\no-such-device\\pipe", 20, 500);
    std::string reply;
    const ULONGLONG start = GetTickCount64();
    const DWORD result = client.SendAndReceive("x", &reply);
    EXPECT_NE(0u, result);
    EXPECT_NE(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), result);
    EXPECT_NE(static_cast<DWORD>(ERROR_PIPE_BUSY), result);
    EXPECT_LT(GetTickCount64() - start, 5000u);
}

TEST(PipeClient, ReachesAServerThatComesUpWhileItRetries)
{
    const std::wstring name = UniquePipeName();
    DWORD result = 1;
    std::string reply;
    // 400 opens 25 ms apart give the client about ten seconds to find the server started below;
    // result starts at 1 so a zero can only come from the call.
    UniqueHandle thread = RunInThread([&] { result = PipeClient(name, 400, 25).SendAndReceive("hello", &reply); });
    ASSERT_TRUE(thread.valid());
    // Still trying: there is no server yet.
    ASSERT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(thread.get(), 300));
    ScriptedPipeServer server(name);
    server.Reply("late");
    ASSERT_TRUE(server.Start());
    ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(thread.get(), kPatienceMs));
    EXPECT_EQ(0u, result);
    EXPECT_EQ("late", reply);
}

// Clients that take every instance of the pipe and send nothing.
std::vector<std::unique_ptr<PipeTestClient>> HoldEveryInstance(const std::wstring& name)
{
    constexpr size_t kMostInstances = 16;
    std::vector<std::unique_ptr<PipeTestClient>> holders;
    // Opens with a zero wait until one fails or 16 holders exist; each holder keeps one server
    // instance connected.
    while (holders.size() < kMostInstances) {
        auto holder = std::make_unique<PipeTestClient>();
        if (holder->Open(name, 0) != 0)
            break;
        holders.push_back(std::move(holder));
    }
    return holders;
}

TEST(PipeClient, ServerBusyWithAnotherClientIsRetriedThenGivenUp)
{
    const std::wstring name = UniquePipeName();
    ScriptedPipeServer server(name);
    ASSERT_TRUE(server.Start());
    const auto holders = HoldEveryInstance(name);
    // At least one instance must have been taken, or the busy case would never be reached.
    ASSERT_FALSE(holders.empty());
    std::string reply;
    // Three opens 10 ms apart all find every instance held.
    EXPECT_EQ(static_cast<DWORD>(ERROR_PIPE_BUSY), PipeClient(name, 3, 10).SendAndReceive("x", &reply));
}

TEST(PipeClient, ABusyServerIsReachedAsSoonAsItIsFree)
{
    const std::wstring name = UniquePipeName();
    ScriptedPipeServer server(name);
    server.Reply("your turn");
    ASSERT_TRUE(server.Start());
    auto holders = HoldEveryInstance(name);
    ASSERT_FALSE(holders.empty());
    DWORD result = 1;
    std::string reply;
    // A pause of a whole minute would outlast the test's patience.
    UniqueHandle thread = RunInThread([&] { result = PipeClient(name, 2, 60000).SendAndReceive("next", &reply); });
    ASSERT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(thread.get(), 300));
    // Closing the holders frees an instance while the client sits in its first pause.
    holders.clear();
    // Finishing within kPatienceMs, well short of the 60-second pause, shows the freed instance
    // woke the client instead of it sleeping out its pause.
    ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(thread.get(), kPatienceMs));
    EXPECT_EQ(0u, result);
    EXPECT_EQ("your turn", reply);
}

TEST(PipeClient, WaitsForASlowAnswer)
{
    const std::wstring name = UniquePipeName();
    // A manual-reset event, left unsignalled until the test lets the server answer.
    UniqueHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ScriptedPipeServer server(name);
    server.ReplyAfter(release.get(), "at last");
    ASSERT_TRUE(server.Start());
    DWORD result = 1;
    std::string reply;
    UniqueHandle thread = RunInThread([&] { result = PipeClient(name, 3, 10).SendAndReceive("launch", &reply); });
    // The request has reached the server before the test checks that the client is still waiting.
    ASSERT_TRUE(server.WaitForRequests(1, kPatienceMs));
    // The server holds its answer; the client keeps waiting for it.
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(thread.get(), 500));
    SetEvent(release.get());
    ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(thread.get(), kPatienceMs));
    EXPECT_EQ(0u, result);
    EXPECT_EQ("at last", reply);
}

BOOL WINAPI UnknownServerProcess(HANDLE, ULONG*)
{
    // Fails with an error set, so the client has no process id to check.
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}

BOOL WINAPI VanishedServerProcess(HANDLE, ULONG* processId)
{
    // Process ids are multiples of 4; this one never names a process.
    *processId = 0xFFFFFFF1u;
    return TRUE;
}

TEST(PipeClient, RefusesAServerWhoseAccountItCannotCheckBeforeSending)
{
    // One hook fails outright and the other gives an id no process has; both must be refused in
    // the same way.
    const qzdcom::hooks::PipeServerProcessIdFn kHooks[] = {UnknownServerProcess, VanishedServerProcess};
    for (const auto hook : kHooks) {
        qzdcom::ScopedHook<qzdcom::hooks::PipeServerProcessIdFn> scoped(qzdcom::hooks::PipeServerProcessId(), hook);
        const std::wstring name = UniquePipeName();
        RawPipeServer server;
        ASSERT_TRUE(server.Start(name, std::string("{}\0", 3), true));
        std::string reply = "untouched";
        // The refusal comes before sending: the reply stays as it was and the server records no
        // request at all.
        EXPECT_EQ(static_cast<DWORD>(ERROR_MUTUAL_AUTH_FAILED), PipeClient(name, 3, 10).SendAndReceive("secret", &reply));
        EXPECT_EQ("untouched", reply);
        ASSERT_TRUE(server.Wait(kPatienceMs));
        EXPECT_EQ("", server.request());
    }
}

TEST(PipeClient, CountsItsObjects)
{
    // Reads the created and deleted counters kept under the class's name; the scope below makes
    // exactly one client and destroys it.
    const auto before = qzdcom::testing::ObjLeakReader::Read(L"pipelib::PipeClient");
    { PipeClient client(UniquePipeName(), 1, 0); }
    const auto after = qzdcom::testing::ObjLeakReader::Read(L"pipelib::PipeClient");
    EXPECT_EQ(before.created + 1, after.created);
    EXPECT_EQ(before.deleted + 1, after.deleted);
}

} // namespace
