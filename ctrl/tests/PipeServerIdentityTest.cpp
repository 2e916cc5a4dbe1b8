/*
 * Tests the check a pipe client makes on who serves a pipe: IsAcceptedServer on account SIDs, and
 * CheckPipeServer on a real client handle. The first test feeds SIDs built from text. The second
 * replaces the lookups of the server's process id, the pipe's owner and the server's session, plus
 * the opening of the server process, with hooks that read globals, which each table row sets
 * before its check. Suspended child processes supply a live process id and an ended one whose id
 * its open handle keeps reserved. The last two tests run the check on real pipes of this process
 * with the real lookups.
 */
#include "ctrl/PipeServerIdentity.h"

#include "common/Hooks.h"
#include "common/PipeSecurityAttrLocalSystem.h"
#include "common/testing/SetupFailure.h"

#include <gtest/gtest.h>

#include <sddl.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using pipelib::IsAcceptedServer;
using pipelib::ServerAccounts;

// Holds a SID converted from text and frees it with LocalFree; a null text, or text that fails to
// convert, leaves sid null.
struct LocalSid {
    explicit LocalSid(const wchar_t* text)
    {
        if (text)
            ConvertStringSidToSidW(text, &sid);
    }
    ~LocalSid() { LocalFree(sid); }
    PSID sid = nullptr;
};

TEST(PipeServerIdentity, AcceptsOnlyTheAccountsAsked)
{
    struct Case {
        const wchar_t* server;
        bool administrator;
        bool forUser;
        bool forService;
    };
    const wchar_t* kClient = L"S-1-5-21-1000-2000-3000-1001";
    const Case kCases[] = {
        {L"S-1-5-21-1000-2000-3000-1001", false, true, true},   // the client's own user
        {L"S-1-5-21-1000-2000-3000-1001", true, true, true},    // the same user elevated
        {L"S-1-5-21-1000-2000-3000-1002", false, false, false}, // another user
        {L"S-1-5-21-1000-2000-3000-1002", true, false, true},   // another user, an administrator
        {L"S-1-5-18", false, false, true},                      // the local system account
        {L"S-1-5-19", false, false, false},                     // local service: neither
        {nullptr, true, false, false},                          // nobody known
    };
    const LocalSid client(kClient);
    ASSERT_TRUE(client.sid);
    // For User only the client's own SID passes, elevated or not; UserOrService also passes the
    // local system account and another user who is an administrator; a null server SID passes
    // neither.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.server ? c.server : L"(none)");
        const LocalSid server(c.server);
        EXPECT_EQ(c.forUser, IsAcceptedServer(client.sid, server.sid, c.administrator, ServerAccounts::User));
        EXPECT_EQ(c.forService,
            IsAcceptedServer(client.sid, server.sid, c.administrator, ServerAccounts::UserOrService));
    }
}

} // namespace

namespace {

using pipelib::CheckPipeServer;

// Values the hooks below hand back; each table row sets them before its check.
ULONG g_serverProcessId = 0;
std::vector<BYTE> g_owner;
ULONG g_session = 0;
// Counts calls to the process-open hooks, so the test can show whether the server process was
// opened.
int g_opens = 0;

BOOL WINAPI ChosenServerProcess(HANDLE, ULONG* processId)
{
    *processId = g_serverProcessId;
    return TRUE;
}

bool ChosenOwner(HANDLE, std::vector<BYTE>* owner)
{
    *owner = g_owner;
    return true;
}

BOOL WINAPI ChosenSession(HANDLE, ULONG* session)
{
    *session = g_session;
    return TRUE;
}

// Stands for a server process this user may not open: it counts the attempt and fails with access
// denied.
HANDLE ServiceProcess(ULONG)
{
    ++g_opens;
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
}

HANDLE CountedOpen(ULONG processId)
{
    ++g_opens;
    return OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
}

// Copies the SID's bytes before LocalSid frees it; text that does not convert gives an empty
// vector.
std::vector<BYTE> SidBytes(const wchar_t* text)
{
    const LocalSid sid(text);
    const BYTE* bytes = static_cast<const BYTE*>(sid.sid);
    return sid.sid ? std::vector<BYTE>(bytes, bytes + GetLengthSid(sid.sid)) : std::vector<BYTE>();
}

// Reads this process's user SID through a 512-byte token buffer; an empty result means the token
// or its user could not be read.
std::vector<BYTE> OwnUser()
{
    HANDLE token = nullptr;
    std::vector<BYTE> sid;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return sid;
    BYTE buffer[512];
    DWORD size = sizeof buffer;
    if (GetTokenInformation(token, TokenUser, buffer, size, &size)) {
        PSID user = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
        sid.assign(static_cast<BYTE*>(user), static_cast<BYTE*>(user) + GetLengthSid(user));
    }
    CloseHandle(token);
    return sid;
}

// A process of this test's user that never runs (alive), or that has ended
// while its handle keeps its id from passing to another process. When it
// cannot be started, info stays empty and the test fails saying why.
struct OtherProcess {
    // Starts this test binary suspended, so it never runs; when ended is set it is terminated and
    // waited on for up to 30 s, with its handle kept open.
    explicit OtherProcess(bool ended)
    {
        wchar_t path[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring commandLine = L"\"" + std::wstring(path) + L"\" --gtest_list_tests";
        STARTUPINFOW startup = {sizeof startup};
        if (!CreateProcessW(path, commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                &startup, &info)) {
            const DWORD code = GetLastError();
            ADD_FAILURE() << qzdcom::testing::SetupFailure(L"CreateProcessW", path, code);
            return;
        }
        // Only the process handle is kept; the thread handle is closed at once.
        CloseHandle(info.hThread);
        if (ended) {
            TerminateProcess(info.hProcess, 7);
            WaitForSingleObject(info.hProcess, 30000);
        }
    }
    // Skipped when the process never started; otherwise the process is terminated and its handle
    // closed.
    ~OtherProcess()
    {
        if (!info.hProcess)
            return;
        TerminateProcess(info.hProcess, 7);
        CloseHandle(info.hProcess);
    }
    PROCESS_INFORMATION info = {};
};

// A client end of a fresh pipe of this process.
struct PipePair {
    // Creates a single-instance pipe named from the process id and the tick count, then opens its
    // client end at once, asking for the anonymous impersonation level.
    explicit PipePair(SECURITY_ATTRIBUTES* security = nullptr)
    {
        const std::wstring name = L"\\\\.\\pipe\\identity-" + std::to_wstring(GetCurrentProcessId()) + L"-"
            + std::to_wstring(GetTickCount64());
        server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 512,
            512, 0, security);
        client = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
            SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr);
    }
    ~PipePair()
    {
        // Either end may have failed to open, so each handle is closed only when valid.
        if (client != INVALID_HANDLE_VALUE)
            CloseHandle(client);
        if (server != INVALID_HANDLE_VALUE)
            CloseHandle(server);
    }
    HANDLE server = INVALID_HANDLE_VALUE;
    HANDLE client = INVALID_HANDLE_VALUE;
};

TEST(PipeServerIdentity, OwnerEndedServersServiceFallbackAndTheAcceptedServer)
{
    const std::vector<BYTE> self = OwnUser();
    ASSERT_FALSE(self.empty());
    const std::vector<BYTE> system = SidBytes(L"S-1-5-18");
    const std::vector<BYTE> stranger = SidBytes(L"S-1-5-21-1000-2000-3000-1002");
    OtherProcess alive(false);
    OtherProcess ended(true);
    ASSERT_NE(nullptr, alive.info.hProcess);
    ASSERT_NE(nullptr, ended.info.hProcess);
    using OpenFn = pipelib::identityhooks::OpenServerProcessFn;
    struct Case {
        const char* label;
        ULONG processId;
        std::vector<BYTE> owner;
        ULONG session;
        OpenFn open;
        ServerAccounts accounts;
        bool accepted;
    };
    // Rows using the live id plus 4 name an id other than the child's, and ServiceProcess makes
    // opening it fail; of those, only a system-owned pipe in session 0 checked for UserOrService
    // is accepted.
    const Case kCases[] = {
        {"the user's own live process and pipe", alive.info.dwProcessId, self, 1, &CountedOpen, ServerAccounts::User,
            true},
        {"the user's process, another user's pipe", alive.info.dwProcessId, stranger, 1, &CountedOpen,
            ServerAccounts::User, false},
        {"a pipe whose maker has ended", ended.info.dwProcessId, self, 1, &CountedOpen, ServerAccounts::User, false},
        {"a service's pipe in session 0", alive.info.dwProcessId + 4, system, 0, &ServiceProcess,
            ServerAccounts::UserOrService, true},
        {"a service's pipe in a user's session", alive.info.dwProcessId + 4, system, 1, &ServiceProcess,
            ServerAccounts::UserOrService, false},
        {"an unreadable account, a user's pipe", alive.info.dwProcessId + 4, stranger, 0, &ServiceProcess,
            ServerAccounts::UserOrService, false},
        {"an unreadable account for the user", alive.info.dwProcessId + 4, system, 0, &ServiceProcess,
            ServerAccounts::User, false},
    };
    // The three hooks stay in place for the whole table; only the open hook changes from row to
    // row.
    qzdcom::ScopedHook<qzdcom::hooks::PipeServerProcessIdFn> processId(
        qzdcom::hooks::PipeServerProcessId(), &ChosenServerProcess);
    qzdcom::ScopedHook<pipelib::identityhooks::PipeOwnerFn> owner(pipelib::identityhooks::PipeOwner(), &ChosenOwner);
    qzdcom::ScopedHook<pipelib::identityhooks::ServerSessionIdFn> session(
        pipelib::identityhooks::ServerSessionId(), &ChosenSession);
    PipePair pipe;
    ASSERT_NE(INVALID_HANDLE_VALUE, pipe.client);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        g_serverProcessId = c.processId;
        g_owner = c.owner;
        g_session = c.session;
        qzdcom::ScopedHook<OpenFn> open(pipelib::identityhooks::OpenServerProcess(), c.open);
        EXPECT_EQ(c.accepted ? 0u : static_cast<DWORD>(ERROR_MUTUAL_AUTH_FAILED),
            CheckPipeServer(pipe.client, c.accounts));
    }

    // The first case left its server accepted: it is not looked up again,
    // but the pipe's owner is still asked every time.
    g_serverProcessId = alive.info.dwProcessId;
    // Reset so that any open during the two checks below would show in the count.
    g_opens = 0;
    qzdcom::ScopedHook<OpenFn> open(pipelib::identityhooks::OpenServerProcess(), &CountedOpen);
    g_owner = self;
    EXPECT_EQ(0u, CheckPipeServer(pipe.client, ServerAccounts::User));
    EXPECT_EQ(0u, CheckPipeServer(pipe.client, ServerAccounts::UserOrService));
    EXPECT_EQ(0, g_opens);
    // Changing only the owner turns the same server into a refusal.
    g_owner = stranger;
    EXPECT_EQ(static_cast<DWORD>(ERROR_MUTUAL_AUTH_FAILED), CheckPipeServer(pipe.client, ServerAccounts::User));
}

// The real pipe of this process, whose owner is this user (Windows) or
// absent (Wine), as the check reads it.
TEST(PipeServerIdentity, AcceptsThisUsersOwnPipe)
{
    PipePair pipe;
    ASSERT_NE(INVALID_HANDLE_VALUE, pipe.client);
    // Real lookups throughout: none of the process-id, owner or session hooks are replaced here.
    EXPECT_EQ(0u, CheckPipeServer(pipe.client, ServerAccounts::User));
    std::vector<BYTE> ownerSid;
    EXPECT_TRUE(pipelib::identityhooks::PipeOwner()(pipe.client, &ownerSid));
}

// The tray client's pipe carries a security descriptor, so even Wine gives
// it an owner: this user's or the owner of this process's new objects, which
// the check reads and accepts, the same on every exchange.
TEST(PipeServerIdentity, AcceptsThisUsersPipeMadeWithTheProgramsSecurity)
{
    // Security attributes from PipeSecurityAttrLocalSystem granting GENERIC_ALL, so the pipe is
    // created with a security descriptor.
    const auto security = pipelib::PipeSecurityAttrLocalSystem::Create(GENERIC_ALL);
    ASSERT_TRUE(security);
    PipePair pipe(security->GetSecurityAttributes());
    ASSERT_NE(INVALID_HANDLE_VALUE, pipe.client);
    std::vector<BYTE> ownerSid;
    ASSERT_TRUE(pipelib::identityhooks::PipeOwner()(pipe.client, &ownerSid));
    ASSERT_FALSE(ownerSid.empty());
    EXPECT_TRUE(IsValidSid(ownerSid.data()));
    // Three checks in a row must all pass, each reading the pipe's owner again.
    for (int exchange = 0; exchange < 3; ++exchange)
        EXPECT_EQ(0u, CheckPipeServer(pipe.client, ServerAccounts::User)) << exchange;
}

} // namespace
