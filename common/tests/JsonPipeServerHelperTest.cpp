/*
 * Tests a JSON layer over a pipe server. A handler subclass records each parsed request and echoes
 * its command back as a success status. A small wrapper feeds raw request text through
 * HandlePipeMessage and returns the reply string it leaves behind. The unit cases check three
 * things: unreadable input gets a fixed code-65 reply without reaching the handler, only the first
 * JSON value is handed on, and a throwing handler becomes code 1. The last test drives the same
 * handler through a real pipe server, with clients started as separate processes.
 */
#include "common/JsonPipeServerHelper.h"

#include "common/Module.h"
#include "common/PipeServer.h"
#include "common/testing/LogCapture.h"
#include "common/testing/PipeTestClient.h"
#include "common/testing/TempDir.h"
#include "common/tests/PipeTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace {

using qzdcom::JsonUtil;
using qzdcom::UniqueHandle;

// The styled reply expected for every unreadable request; the three-space indentation and the
// trailing newline are part of the compared text.
const char kInvalidRequestReply[] = "{\n   \"status\" : {\n      \"code\" : 65\n   }\n}\n";

// Answers success with the request's command as the detail; "throw" throws.
class CommandEcho : public qzdcom::JsonPipeServerHelper {
public:
    // Records each request before acting on it, so tests can tell whether the helper reached the
    // handler at all; "throw" is recorded first, then exercises the helper's exception path.
    Json::Value HandleJsonMessage(const Json::Value& request) override
    {
        seen.push_back(request);
        // A missing or non-string command gives an empty string, and a success status built with
        // it is expected to carry no detail member.
        const std::wstring command = GetString(request, "command", L"");
        if (command == L"throw")
            throw std::runtime_error("handler failed");
        Json::Value reply(Json::objectValue);
        reply["status"] = StatusToJson(Status::WithDetail(SC_SUCCESS, command));
        return reply;
    }

    std::vector<Json::Value> seen;
};

std::string Handle(CommandEcho& helper, const std::string& request)
{
    // Pre-filled so that a reply the helper never wrote would show up; each expectation compares a
    // full reply, so the helper must overwrite this text.
    std::string reply = "untouched";
    helper.HandlePipeMessage(&reply, request);
    return reply;
}

TEST(JsonPipeServerHelper, UnreadableRequestsGetCode65WithoutReachingTheHandler)
{
    // Cases are a truncated object, empty text, a malformed value, 1000 and 1023 levels of
    // unclosed arrays, and a request starting with non-ASCII bytes.
    const std::string kRequests[] = {
        "{",
        "",
        "{\"command\": }",
        std::string(1000, '['),
        std::string(1023, '['),
        "\xff\xfe{",
    };
    for (const std::string& request : kRequests) {
        // Only the first 20 characters are traced, so the long bracket strings don't flood the
        // failure output.
        SCOPED_TRACE(request.substr(0, 20));
        // A fresh helper per case keeps seen from carrying calls over from the previous case.
        CommandEcho helper;
        EXPECT_EQ(kInvalidRequestReply, Handle(helper, request));
        EXPECT_TRUE(helper.seen.empty());
    }
}

TEST(JsonPipeServerHelper, HandsTheFirstValueToTheHandlerAndWritesItsReplyStyled)
{
    struct Case {
        const char* request;
        const char* command;
        const char* reply;
    };
    // Text after the first object is ignored ("quit"), comments are accepted ("set"), and a
    // top-level array reaches the handler even though GetString finds no command in it, so its
    // reply has no detail. A throwing handler yields code 1.
    const Case kCases[] = {
        {R"({"command": "recheck", "format": 1})", "recheck",
            "{\n   \"status\" : {\n      \"code\" : 0,\n      \"detail\" : \"recheck\"\n   }\n}\n"},
        {R"({"command": "quit"} and then some text)", "quit",
            "{\n   \"status\" : {\n      \"code\" : 0,\n      \"detail\" : \"quit\"\n   }\n}\n"},
        {"// why\n{\"command\": /* here */ \"set\"}", "set",
            "{\n   \"status\" : {\n      \"code\" : 0,\n      \"detail\" : \"set\"\n   }\n}\n"},
        {R"(["command", "launch"])", "", "{\n   \"status\" : {\n      \"code\" : 0\n   }\n}\n"},
        {R"({"command": "throw"})", "throw", "{\n   \"status\" : {\n      \"code\" : 1\n   }\n}\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.request);
        CommandEcho helper;
        EXPECT_EQ(c.reply, Handle(helper, c.request));
        // Exactly one handler call per request, even when more text follows the first value.
        ASSERT_EQ(1u, helper.seen.size());
        EXPECT_EQ(qzdcom::StringUtil::Utf8ToWide(c.command), JsonUtil::GetString(helper.seen[0], "command", L""));
    }
}

// Writes each byte as two lowercase hex digits, high nibble first. For example, "\x01\x02" becomes
// "0102", so arbitrary bytes, NUL included, can travel on a command line.
std::string Hex(const std::string& bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

std::string ReadWholeFile(const std::wstring& path)
{
    // Binary mode keeps embedded NUL and CR/LF bytes unchanged for the comparison; a file that was
    // never written reads as an empty string.
    std::ifstream file(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Clients in processes of their own, all started at once against one server.
TEST(JsonPipeServerHelper, ServesClientsInOtherProcessesWhateverTheySend)
{
    qzdcom::testing::LogCapture log;
    qzdcom::testing::TempDir dir;
    CommandEcho helper;
    const std::wstring name = qzdcom::testing::UniquePipeName();
    pipelib::PipeServer server(name, &helper, nullptr);
    server.SetIoTimeout(1000);
    ASSERT_TRUE(server.Start());

    struct Case {
        const char* what;
        const wchar_t* mode;
        std::string request;
        std::vector<DWORD> exitCodes;
        std::string reply;
    };
    // Exit codes a client may end with when the server drops its connection; either one is
    // accepted.
    const std::vector<DWORD> disconnected = {ERROR_BROKEN_PIPE, ERROR_PIPE_NOT_CONNECTED};
    // The recheck request is 32 characters plus a NUL (33 bytes), while the quit request is 18
    // bytes with no NUL. Successful replies come back ending in a NUL. The garbage reply includes
    // the NUL that sizeof counts. The oversized and silent clients expect a disconnect and an
    // empty reply file.
    const Case kCases[] = {
        {"request", L"exchange", std::string("{\"command\":\"recheck\",\"format\":1}\0", 33), {0},
            std::string("{\n   \"status\" : {\n      \"code\" : 0,\n      \"detail\" : \"recheck\"\n   }\n}\n") + '\0'},
        {"garbage", L"exchange", std::string("\x01\x02garbage\x7f", 10), {0},
            std::string(kInvalidRequestReply, sizeof(kInvalidRequestReply))},
        {"oversized", L"exchange", std::string(1500, '{'), disconnected, ""},
        {"silent", L"silent", "", disconnected, ""},
        {"second request", L"exchange", std::string("{\"command\":\"quit\"}", 18), {0},
            std::string("{\n   \"status\" : {\n      \"code\" : 0,\n      \"detail\" : \"quit\"\n   }\n}\n") + '\0'},
    };
    const std::wstring program = qzdcom::ModuleFolder(nullptr) + L"\\pipetestclient.exe";
    std::vector<UniqueHandle> processes;
    std::vector<std::wstring> replyFiles;
    for (const Case& c : kCases) {
        // One reply file per case, named after its what field, so results can be matched back by
        // index.
        replyFiles.push_back(dir / (qzdcom::StringUtil::Utf8ToWide(c.what) + L".bin"));
        std::wstring commandLine = L"\"" + program + L"\" " + name + L" " + c.mode + L" "
            + qzdcom::StringUtil::Utf8ToWide(Hex(c.request)) + L" \"" + replyFiles.back() + L"\"";
        // The silent client gets only the pipe name and mode: no request and no reply file.
        if (c.request.empty())
            commandLine = L"\"" + program + L"\" " + name + L" " + c.mode;
        // Every client is started before any is waited on, so all of them contend for the server
        // at once.
        STARTUPINFOW startup = {sizeof(startup)};
        PROCESS_INFORMATION process = {};
        ASSERT_TRUE(CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
            &startup, &process))
            << GetLastError();
        // The thread handle is wrapped only so that it gets closed; the process handle is kept for
        // the wait below.
        UniqueHandle thread(process.hThread);
        processes.emplace_back(process.hProcess);
    }
    for (size_t i = 0; i < std::size(kCases); ++i) {
        const Case& c = kCases[i];
        SCOPED_TRACE(c.what);
        // Waiting in case order is fine because all clients are already running; each gets up to
        // 60 seconds.
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(processes[i].get(), 60000));
        DWORD exitCode = 0;
        ASSERT_TRUE(GetExitCodeProcess(processes[i].get(), &exitCode));
        EXPECT_NE(c.exitCodes.end(), std::find(c.exitCodes.begin(), c.exitCodes.end(), exitCode)) << exitCode;
        EXPECT_EQ(c.reply, ReadWholeFile(replyFiles[i]));
    }
    // Stopping the server before reading seen means the count below is taken after the server has
    // finished.
    server.Stop();
    // The garbage, the oversized and the silent client never reach the handler.
    EXPECT_EQ(2u, helper.seen.size());
}

} // namespace
