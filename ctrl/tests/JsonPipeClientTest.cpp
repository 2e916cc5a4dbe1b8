/*
 * Drives qzdcom::JsonPipeClient against scripted and raw pipe servers and checks what a caller
 * finally sees. Each test starts its server on a fresh pipe name before building the client, so
 * the client's open finds it. The scripted server records each request for comparison, while the
 * raw server writes fixed bytes and may close without writing at all. ReplyPaths runs one table
 * twice per case: first through SendAndReceiveJson then JsonUtil::JsonToStatus, then through
 * SendForStatus, and both must agree. Hooks replace the lookup of the server's process to show a
 * refused server, and the last test times the retries when no server exists.
 */
#include "ctrl/JsonPipeClient.h"

#include "common/Hooks.h"
#include "common/StringUtil.h"
#include "common/testing/LogCapture.h"
#include "common/testing/PipeTestClient.h"
#include "common/testing/RawPipeServer.h"
#include "common/testing/ScriptedPipeServer.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using qzdcom::JsonPipeClient;
using qzdcom::JsonUtil;
using qzdcom::testing::RawPipeServer;
using qzdcom::testing::ScriptedPipeServer;
using qzdcom::testing::UniquePipeName;

constexpr DWORD kPatienceMs = 20000;

// A minimal request with two members; its styled form is the exact text the first test compares
// the recorded request against.
Json::Value QuitRequest()
{
    Json::Value request(Json::objectValue);
    request["format"] = 1;
    request["command"] = "quit";
    return request;
}

TEST(JsonPipeClient, SendsTheStyledFormAndParsesTheReply)
{
    const std::wstring name = UniquePipeName();
    ScriptedPipeServer server(name);
    server.ReplyStatus(0);
    ASSERT_TRUE(server.Start());
    JsonPipeClient client(name);
    Json::Value reply;
    ASSERT_TRUE(client.SendAndReceiveJson(QuitRequest(), &reply).IsSuccess());
    EXPECT_EQ(0, reply["status"]["code"].asInt());
    // Members in name order, three spaces of indentation, a line per member.
    ASSERT_EQ(1u, server.RequestCount());
    // Requests() holds the text without the NUL that the pipe layer adds, as the PipeClient tests
    // show, so the expected string ends at the newline.
    EXPECT_EQ("{\n   \"command\" : \"quit\",\n   \"format\" : 1\n}\n", server.Requests()[0]);
}

// Every way a reply can come back, as the caller finally sees it: the
// exchange's status, then the reply's "status" member read as a status.
TEST(JsonPipeClient, ReplyPaths)
{
    // One row per kind of reply: how to serve it, the status of the exchange itself, the status
    // read from the reply's "status" member, and that final status's detail.
    struct Case {
        const char* label;
        std::function<bool(ScriptedPipeServer&, RawPipeServer&, const std::wstring&)> serve;
        StatusCode exchange;
        StatusCode final;
        const wchar_t* detail;
    };
    // Wraps a script for the scripted server into a serve function that ignores the raw server and
    // the name, then starts the scripted server.
    const auto scripted = [](std::function<void(ScriptedPipeServer&)> script) {
        return [script](ScriptedPipeServer& server, RawPipeServer&, const std::wstring&) {
            script(server);
            return server.Start();
        };
    };
    // Builds a serve function that starts the raw server on the given name with fixed bytes; write
    // false makes it close without writing anything.
    const auto raw = [](std::string bytes, bool write) {
        return [bytes, write](ScriptedPipeServer&, RawPipeServer& server, const std::wstring& name) {
            return server.Start(name, bytes, write);
        };
    };
    // A success reply padded with a 1500-character detail, longer than the 1024 bytes PipeClient
    // keeps of a reply; the test expects it to be rejected as invalid.
    std::string oversized = ScriptedPipeServer::StatusReply(0, std::string(1500, 'd'));
    const Case kCases[] = {
        {"success", scripted([](auto& s) { s.ReplyStatus(0); }), SC_SUCCESS, SC_SUCCESS, L""},
        {"refusal with detail", scripted([](auto& s) { s.ReplyStatus(52, "grace period over"); }), SC_SUCCESS,
            SC_LAUNCH_OFFLINE_GRACE_PERIOD_EXPIRED, L"grace period over"},
        {"not JSON", scripted([](auto& s) { s.Reply("this is no JSON"); }), SC_PIPE_RESPONSE_INVALID,
            SC_PIPE_RESPONSE_INVALID, L""},
        {"empty reply", scripted([](auto& s) { s.Reply(""); }), SC_PIPE_RESPONSE_INVALID, SC_PIPE_RESPONSE_INVALID,
            L""},
        {"older form", scripted([](auto& s) { s.ReplyOlderForm(true, "The operation completed successfully"); }),
            SC_SUCCESS, SC_PIPE_RESPONSE_INVALID, L""},
        {"bare code without status", scripted([](auto& s) { s.Reply("{\"code\": 65}"); }), SC_SUCCESS,
            SC_PIPE_RESPONSE_INVALID, L""},
        {"oversized", scripted([oversized](auto& s) { s.Reply(oversized); }), SC_PIPE_RESPONSE_INVALID,
            SC_PIPE_RESPONSE_INVALID, L""},
        {"closed without a reply", scripted([](auto& s) { s.Drop(); }), SC_PIPE_IO_ERROR, SC_PIPE_IO_ERROR, L""},
        {"closed before writing", raw(std::string(), false), SC_PIPE_IO_ERROR, SC_PIPE_IO_ERROR, L""},
        {"half a reply, then closed", raw("{\n   \"status\" : {\n      \"co", true), SC_PIPE_RESPONSE_INVALID,
            SC_PIPE_RESPONSE_INVALID, L""},
        {"whole reply without its NUL", raw("{\"status\": {\"code\": 81}}", true), SC_SUCCESS, SC_RESOURCE_IN_USE,
            L""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        {
            // A fresh name per case, so no case meets the server left by the one before.
            const std::wstring name = UniquePipeName();
            ScriptedPipeServer scriptedServer(name);
            RawPipeServer rawServer;
            ASSERT_TRUE(c.serve(scriptedServer, rawServer, name));
            JsonPipeClient client(name);
            // Seeded with a marker so a failed exchange can be shown to leave the caller's value
            // as it was.
            Json::Value reply(Json::objectValue);
            reply["untouched"] = true;
            const Status exchange = client.SendAndReceiveJson(QuitRequest(), &reply);
            EXPECT_EQ(c.exchange, exchange.code);
            if (!exchange.IsSuccess()) {
                EXPECT_TRUE(reply["untouched"].asBool());
            } else {
                // Only a successful exchange has a reply worth reading; the older form and a bare
                // code still pass the exchange but lack a usable "status" member and read as
                // invalid.
                const Status final = JsonUtil::JsonToStatus(reply["status"]);
                EXPECT_EQ(c.final, final.code);
                EXPECT_EQ(c.detail, final.detail);
            }
        }
        // The one call the programs use takes both steps, and logs a failed
        // exchange in the caller's own words.
        const std::wstring name = UniquePipeName();
        ScriptedPipeServer scriptedServer(name);
        RawPipeServer rawServer;
        ASSERT_TRUE(c.serve(scriptedServer, rawServer, name));
        // Starts at the opposite of the expected value, so the check below proves SendForStatus
        // wrote it instead of leaving it as it was.
        bool answered = !(c.exchange == SC_SUCCESS);
        qzdcom::testing::LogCapture log;
        const Status final =
            JsonPipeClient(name).SendForStatus(QuitRequest(), "CallerTag", L"The caller's words: %ls\n", &answered);
        EXPECT_EQ(c.final, final.code);
        EXPECT_EQ(c.exchange == SC_SUCCESS, answered);
        if (answered) {
            EXPECT_EQ(c.detail, final.detail);
        }
        // Exactly the failed exchanges are logged, with the tag in brackets and the caller's
        // format filled with the final status's text; on a mismatch the captured log is printed.
        EXPECT_EQ(!answered, log.Contains(L"[CallerTag] The caller's words: " + final.ToString() + L"\n"))
            << qzdcom::StringUtil::WideToUtf8(log.text());
    }
}

// Stands in for the lookup of the pipe server's process and always fails, so the client cannot
// identify who serves the pipe.
BOOL WINAPI UnknownServerProcess(HANDLE, ULONG*)
{
    return FALSE;
}

TEST(JsonPipeClient, ARefusedServerIsAPipeErrorThatSaysWhy)
{
    const std::wstring name = UniquePipeName();
    RawPipeServer server;
    // The raw server would answer with a valid empty object and its NUL; the refusal has to come
    // before that reply is used.
    ASSERT_TRUE(server.Start(name, std::string("{}\0", 3), true));
    qzdcom::ScopedHook<qzdcom::hooks::PipeServerProcessIdFn> hook(qzdcom::hooks::PipeServerProcessId(), UnknownServerProcess);
    Json::Value reply;
    const Status status = JsonPipeClient(name).SendAndReceiveJson(QuitRequest(), &reply);
    EXPECT_EQ(SC_PIPE_IO_ERROR, status.code);
    EXPECT_EQ(static_cast<uint32_t>(ERROR_MUTUAL_AUTH_FAILED), status.osError);
    EXPECT_EQ(L"the pipe's server was refused: its process cannot be identified", status.detail);
}

// No server is ever started on the fresh name, so every open fails and the client runs through all
// its retries.
TEST(JsonPipeClient, WithoutAServerReportsItNotRunningAfterTheRetries)
{
    Json::Value reply;
    const ULONGLONG start = GetTickCount64();
    const Status status = JsonPipeClient(UniquePipeName()).SendAndReceiveJson(QuitRequest(), &reply);
    EXPECT_EQ(SC_PIPE_SERVER_NOT_RUNNING, status.code);
    // 19 pauses of 500 ms between 20 opens.
    EXPECT_GE(GetTickCount64() - start, 19u * 500u - 100u);
}

} // namespace
