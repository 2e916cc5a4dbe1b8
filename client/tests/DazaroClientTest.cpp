/*
 * Runs DazaroClient against a session fixture and a fake module DLL registered under a temporary
 * registry key. SetUp builds the session, module manager, installer, client and entitlement task
 * in that order, since each takes the ones before it. Tests cover installing before a launch, the
 * offline grace period for authorising launches and whole requests over a named pipe, including
 * audits posted to the fixture's server and the quit event.
 */
#include "client/DazaroClient.h"
#include "client/tests/FakeModules.h"
#include "common/PipeServer.h"
#include "common/Util.h"
#include "common/testing/LogCapture.h"
#include "common/testing/TempRegKey.h"
#include "ctrl/JsonPipeClient.h"
#include "session/tests/SessionFixture.h"

#include <gtest/gtest.h>

using clienttest::FakeModuleHandle;
using qzdclient::DazaroClient;
using qzdclient::EntitlementTask;
using qzdclient::Installer;
using qzdclient::ModuleManager;
using qzdcom::testing::LogCapture;

namespace {

// The server path that pipe audit requests are posted to.
constexpr char kAudit[] = "/SAAS/API/1.0/REST/user/applications/logging";

class DazaroClientTest : public session::testing::SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        m_packages->acceptedKinds = {0};
        m_list.registry()->SetString(L"a", L"fakemodule_a.dll");
        m_config->SetDword(qzdcom::CONFIG_ENTITLEMENT_CHECK_PERIOD, 300);
        m_config->SetDword(qzdcom::CONFIG_OFFLINE_GRACE_PERIOD, 720);
        SaveValidToken();
        m_session = NewClient();
        ASSERT_TRUE(m_session->Initialize(true, true));
        m_manager = std::make_shared<ModuleManager>(m_config, m_list.registry());
        m_manager->LoadModules();
        m_installer = std::make_shared<Installer>(m_config, m_manager);
        m_installer->SetShellRefresh([] {});
        m_client = std::make_unique<DazaroClient>(m_config, m_session, m_manager, m_installer);
        m_client->SetEntitlementTask(std::make_shared<EntitlementTask>(m_config, m_session, m_installer, m_manager));
    }
    void CheckedHoursAgo(uint32_t hours)
    {
        // The extra 60 seconds put the check past the whole hour, so 720 means 720 hours and one
        // minute ago.
        m_config->SetDword(qzdcom::CONFIG_LAST_ENTITLEMENT_CHECK, qzdcom::Util::UnixTimeNow() - hours * 3600 - 60);
    }

    LogCapture m_log;
    qzdcom::testing::TempRegKey m_list;
    FakeModuleHandle m_packages{L"fakemodule_a.dll"};
    std::shared_ptr<qzdcom::RazozevClient> m_session;
    std::shared_ptr<ModuleManager> m_manager;
    std::shared_ptr<Installer> m_installer;
    std::unique_ptr<DazaroClient> m_client;
};

TEST_F(DazaroClientTest, LaunchOfAMissingResourceInstallsItFirst)
{
    // No module is loaded for App-V, so its launch fails before any lookup.
    EXPECT_EQ(m_client->LaunchResource(qzdcom::RESOURCE_TYPE_APPV, L"", {}).code,
        SC_MODULE_NOT_LOADED_FOR_RESOURCE_TYPE);
    m_packages->calls.clear();
    const Status status = m_client->LaunchResource(qzdcom::RESOURCE_TYPE_VARIDE, L"42", {{L"id", L"42"}});
    EXPECT_TRUE(status.IsSuccess()) << qzdcom::StringUtil::WideToUtf8(status.ToString());
    // The missing resource is looked up, the list is fetched, the item is installed, looked up
    // again and then launched.
    EXPECT_EQ(m_packages->Calls(), (std::vector<std::wstring>{L"find:42", L"list", L"install:42", L"find:42",
                                       L"launch:42"}));
    EXPECT_TRUE(m_log.Contains(L"ROZ_VarideResource resource not installed, trying to install now\n"));

    // A resource the server does not entitle stays missing after the check.
    EXPECT_EQ(m_client->LaunchResource(qzdcom::RESOURCE_TYPE_VARIDE, L"", {{L"id", L"99"}}).code,
        SC_RESOURCE_NOT_INSTALLED);
}

TEST_F(DazaroClientTest, AuthorisationKeepsToTheOfflineGracePeriod)
{
    m_packages->installed = {clienttest::MakeItem(L"42")};
    struct Case {
        int64_t hoursAgo;  // negative: no check ever
        uint32_t grace;
        StatusCode code;
    };
    // A check time of 0 always expires. At grace 720, 720 hours passes and 721 does not. A grace
    // of 1000 still expires at 721 hours, and grace 0 allows only a check made within the current
    // hour.
    const Case cases[] = {{-1, 720, SC_LAUNCH_OFFLINE_GRACE_PERIOD_EXPIRED}, {720, 720, SC_SUCCESS},
        {721, 720, SC_LAUNCH_OFFLINE_GRACE_PERIOD_EXPIRED}, {721, 1000, SC_LAUNCH_OFFLINE_GRACE_PERIOD_EXPIRED},
        {0, 0, SC_SUCCESS}, {1, 0, SC_LAUNCH_OFFLINE_GRACE_PERIOD_EXPIRED}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hoursAgo);
        m_config->SetDword(qzdcom::CONFIG_OFFLINE_GRACE_PERIOD, c.grace);
        if (c.hoursAgo < 0)
            m_config->SetDword(qzdcom::CONFIG_LAST_ENTITLEMENT_CHECK, 0);
        else
            CheckedHoursAgo(static_cast<uint32_t>(c.hoursAgo));
        m_packages->calls.clear();
        EXPECT_EQ(m_client->AuthorizeLaunch(qzdcom::RESOURCE_TYPE_VARIDE, L"", {{L"id", L"42"}}).code, c.code);
        EXPECT_EQ(m_packages->Calls().empty(), c.code != SC_SUCCESS) << "an expired grace asks no module";
    }
}

TEST_F(DazaroClientTest, RequestsThroughThePipe)
{
    m_packages->installed = {clienttest::MakeItem(L"42")};
    CheckedHoursAgo(0);
    // A GUID makes the pipe name unique to this run.
    const std::wstring name = L"\\\\.\\pipe\\client-tests-" + qzdcom::CreateGuidString(false);
    pipelib::PipeServer server(name, m_client.get(), nullptr);
    ASSERT_TRUE(server.Start());
    // Each request parses the text, opens a new pipe connection and returns the numeric code of
    // the current reply form.
    auto send = [&](const char* text) {
        Json::Value request;
        EXPECT_TRUE(qzdcom::JsonPipeClient::Parse(text, &request));
        qzdcom::JsonPipeClient client(name);
        Json::Value reply;
        EXPECT_TRUE(client.SendAndReceiveJson(request, &reply).IsSuccess());
        return reply["status"]["code"].asInt();
    };
    EXPECT_EQ(send(R"({"command": "launch", "format": 1, "type": "varide", "data": {"id": "42"}})"), SC_SUCCESS);
    EXPECT_EQ(send(R"({"command": "authorize", "format": 1, "resourceType": "ROZ_VarideResource",
        "data": {"id": "42", "path": "C:\\app.exe"}})"), SC_SUCCESS);
    EXPECT_EQ(m_packages->lastData.at(L"path"), L"C:\\app.exe");

    // Id 7 is not installed, so the audit fails and nothing is posted.
    EXPECT_EQ(send(R"({"command": "audit", "format": 1, "resourceType": "ROZ_VarideResource",
        "event": "ROZ_AppLaunched", "data": {"id": "7"}})"), SC_RESOURCE_NOT_INSTALLED);
    EXPECT_TRUE(m_server.RequestsTo(kAudit).empty()) << "nothing is sent for a resource not found";
    EXPECT_EQ(send(R"({"command": "audit", "format": 1, "resourceType": "ROZ_VarideResource",
        "event": "ROZ_AppClosed", "data": {"id": "42"}})"), SC_SUCCESS);
    const auto audits = m_server.RequestsTo(kAudit);
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_NE(audits[0].body.find("\"42\""), std::string::npos) << audits[0].body;

    // The quit event stays unsignalled until the quit command arrives.
    EXPECT_NE(WaitForSingleObject(m_client->GetQuitEvent(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(send(R"({"command": "quit", "format": 1})"), SC_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(m_client->GetQuitEvent(), 0), WAIT_OBJECT_0);
    server.Stop();
}

} // namespace
