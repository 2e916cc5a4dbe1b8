/*
 * Checks that recording a client start copies the machine-wide server URL into the user's server
 * URL only when the stored start time is 0 and the machine value is not empty. A copied value is
 * lower-cased, path included, and gets https when it has no scheme. Every run stamps the current
 * Unix time.
 */
#include "client/ClientStartup.h"
#include "common/Util.h"

#include <gtest/gtest.h>

namespace {

TEST(RecordClientStart, CopiesTheMachineServerOnlyOnTheUsersFirstStart)
{
    struct Case {
        const wchar_t* machineUrl;
        uint32_t startTime;  // 0: the user's first start
        const wchar_t* userUrl;
    };
    const Case kCases[] = {
        {L"Server.Example.COM", 0, L"https://server.example.com"},
        {L"HTTPS://H.Example/SAAS", 0, L"https://h.example/saas"},
        {L"http://plain.example", 0, L"http://plain.example"},
        {L"", 0, L"kept"},
        {L"https://other.example", 1234, L"kept"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.machineUrl);
        const auto config = qzdcom::Config::CreateInMemory();
        config->SetString(qzdcom::CONFIG_MACHINE_SERVER_URL, c.machineUrl);
        config->SetString(qzdcom::CONFIG_SERVER_URL, L"kept");
        config->SetDword(qzdcom::CONFIG_CLIENT_START_TIME, c.startTime);
        // The recorded time must lie between readings taken before and after the call, so the
        // check does not depend on the exact second.
        const uint32_t before = qzdcom::Util::UnixTimeNow();
        qzdclient::RecordClientStart(*config);
        EXPECT_EQ(config->GetString(qzdcom::CONFIG_SERVER_URL), c.userUrl);
        const uint32_t recorded = config->GetDword(qzdcom::CONFIG_CLIENT_START_TIME);
        EXPECT_GE(recorded, before);
        EXPECT_LE(recorded, qzdcom::Util::UnixTimeNow());
    }
}

} // namespace
