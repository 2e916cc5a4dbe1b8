#include "ctrl/PipeServerIdentity.h"

#include <gtest/gtest.h>

#include <sddl.h>

#include <memory>

namespace {

using pipelib::IsAcceptedServer;
using pipelib::ServerAccounts;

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
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.server ? c.server : L"(none)");
        const LocalSid server(c.server);
        EXPECT_EQ(c.forUser, IsAcceptedServer(client.sid, server.sid, c.administrator, ServerAccounts::User));
        EXPECT_EQ(c.forService,
            IsAcceptedServer(client.sid, server.sid, c.administrator, ServerAccounts::UserOrService));
    }
}

} // namespace
