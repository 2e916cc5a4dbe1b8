#include "session/netkit/DezAzaDuz.h"
#include "session/netkit/DezAzaDuzInternal.h"

#include "common/Module.h"
#include "common/StringUtil.h"
#include "common/base/UniqueResource.h"
#include "common/testing/ProxySettingsOverride.h"
#include "common/testing/TempDir.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <winsock2.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using qzdcom::testing::ProxySettings;
using qzdcom::testing::ProxySettingsOverride;
using qzdcom::StringUtil;

struct Answer {
    bool ok = false;
    DezAzaDuzProxyType type = DEZAZADUZ_PROXY_NONE;
    std::string host = "<null>";
    int port = 0;
};

Answer Take(bool ok, DezAzaDuzProxyInfo* info)
{
    Answer answer;
    answer.ok = ok;
    if (ok && info) {
        answer.type = info->type;
        answer.host = info->host ? info->host : "<null>";
        answer.port = info->port;
    }
    DezAzaDuz_ProxyInfo_Free(info);
    return answer;
}

// A lookup context over a scratch work folder; the user's proxy settings
// come from each test's ProxySettingsOverride.
class DezAzaDuzLookup : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_context = DezAzaDuz_InitializeW(L"netkit-tests", m_work.path().c_str(), nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, m_context);
        DezAzaDuz_SetTimeout(m_context, 20000);
    }
    void TearDown() override { EXPECT_TRUE(DezAzaDuz_Cleanup(m_context)); }

    Answer Lookup(const std::string& url)
    {
        DezAzaDuzProxyInfo* info = nullptr;
        const bool ok = DezAzaDuz_GetProxyInfoForURLSync(m_context, url.c_str(), &info);
        EXPECT_EQ(ok, info != nullptr);
        return Take(ok, info);
    }

    // A script file in the scratch folder and its file URL.
    std::string Script(const std::string& name, const std::string& body)
    {
        const std::wstring path = m_work / StringUtil::Utf8ToWide(name);
        std::ofstream(path.c_str(), std::ios::binary) << body;
        std::string url = "file://" + StringUtil::WideToUtf8(path);
        for (char& c : url)
            if (c == '\\')
                c = '/';
        return url;
    }

    qzdcom::testing::TempDir m_work;
    DezAzaDuzContext* m_context = nullptr;
};

const char kPatternScript[] = R"(
function FindProxyForURL(url, host) {
    if (shExpMatch(host, "*.internal.example")) return "DIRECT";
    if (isInNet(host, "10.0.0.0", "255.0.0.0")) return "PROXY net.proxy:3128";
    if (host == "loop.example" && dnsResolve("localhost") == "127.0.0.1") return "PROXY loop.proxy:8081; DIRECT";
    if (host == "socks.example") return "SOCKS socks.proxy:1080";
    if (host == "odd.example") return "WHATEVER";
    if (host == "throw.example") throw new Error("script failure");
    return "PROXY pattern.proxy:8080; DIRECT";
}
)";

TEST_F(DezAzaDuzLookup, ManualSettingsGiveTheirProxy)
{
    struct Case {
        const char* proxy;
        const char* bypass;
        const char* url;
        Answer expected;
    };
    const Case kCases[] = {
        {"", "", "https://s.example/", {true, DEZAZADUZ_PROXY_NONE, "<null>", 0}},
        {"proxy.example:8080", "", "https://s.example/", {true, DEZAZADUZ_PROXY_HTTP, "proxy.example", 8080}},
        {"proxy.example", "", "https://s.example/", {false}},
        {"http=h1:81;https=h2:82", "", "https://s.example/a", {true, DEZAZADUZ_PROXY_HTTP, "h2", 82}},
        {"http=h1:81;https=h2:82", "", "http://s.example/a", {true, DEZAZADUZ_PROXY_HTTP, "h1", 81}},
        {"socks=s:1080", "", "https://s.example/", {true, DEZAZADUZ_PROXY_SOCKS, "s", 1080}},
        {"ftp=f:21", "", "https://s.example/", {true, DEZAZADUZ_PROXY_NONE, "<null>", 0}},
        {"p:1", "*.corp.example;10.0.0.0/8", "https://a.corp.example/", {true, DEZAZADUZ_PROXY_NONE, "<null>", 0}},
        {"p:1", "*.corp.example;10.0.0.0/8", "https://10.1.2.3:444/", {true, DEZAZADUZ_PROXY_NONE, "<null>", 0}},
        {"p:1", "*.corp.example;10.1.0.0/8", "https://10.1.2.3/", {true, DEZAZADUZ_PROXY_HTTP, "p", 1}},
        {"p:1", "*.corp.example", "https://other.example/", {true, DEZAZADUZ_PROXY_HTTP, "p", 1}},
        {"p:1", "", "https://user@h.example:8443/", {true, DEZAZADUZ_PROXY_HTTP, "p", 1}},
        {"p:1", "", "not a url", {false}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.proxy) + " / " + c.bypass + " / " + c.url);
        ProxySettings settings;
        settings.proxy = c.proxy;
        settings.bypass = c.bypass;
        ProxySettingsOverride override(settings);
        ASSERT_TRUE(override.ok());
        const Answer answer = Lookup(c.url);
        ASSERT_EQ(c.expected.ok, answer.ok);
        EXPECT_EQ(c.expected.type, answer.type);
        EXPECT_EQ(c.expected.host, answer.host);
        EXPECT_EQ(c.expected.port, answer.port);
    }
}

TEST_F(DezAzaDuzLookup, FileUrlsGoDirectWithoutSettings)
{
    ProxySettings settings;
    settings.proxy = "no port here";
    ProxySettingsOverride override(settings);
    const Answer answer = Lookup("file:///C:/anything");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(DEZAZADUZ_PROXY_NONE, answer.type);
}

TEST_F(DezAzaDuzLookup, LocalScriptDecidesByHost)
{
    const std::string script = Script("pattern.pac", kPatternScript);
    struct Case {
        const char* manualProxy;
        const char* url;
        Answer expected;
    };
    const Case kCases[] = {
        {"", "https://app.internal.example/x", {true, DEZAZADUZ_PROXY_NONE, "<null>", 0}},
        {"", "https://www.example/", {true, DEZAZADUZ_PROXY_HTTP, "pattern.proxy", 8080}},
        {"", "http://10.9.8.7/", {true, DEZAZADUZ_PROXY_HTTP, "net.proxy", 3128}},
        {"", "http://11.9.8.7/", {true, DEZAZADUZ_PROXY_HTTP, "pattern.proxy", 8080}},
        {"", "https://loop.example/", {true, DEZAZADUZ_PROXY_HTTP, "loop.proxy", 8081}},
        {"", "https://socks.example/", {true, DEZAZADUZ_PROXY_SOCKS, "socks.proxy", 1080}},
        {"", "https://odd.example/", {false}},
        {"manual.proxy:9", "https://odd.example/", {true, DEZAZADUZ_PROXY_HTTP, "manual.proxy", 9}},
        {"", "https://throw.example/", {false}},
        {"manual.proxy:9", "https://throw.example/", {true, DEZAZADUZ_PROXY_HTTP, "manual.proxy", 9}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.manualProxy) + " / " + c.url);
        ProxySettings settings;
        settings.scriptUrl = script;
        settings.proxy = c.manualProxy;
        ProxySettingsOverride override(settings);
        ASSERT_TRUE(override.ok());
        const Answer answer = Lookup(c.url);
        ASSERT_EQ(c.expected.ok, answer.ok);
        EXPECT_EQ(c.expected.type, answer.type);
        EXPECT_EQ(c.expected.host, answer.host);
        EXPECT_EQ(c.expected.port, answer.port);
    }
    // Every lookup removed its own copy of the script.
    WIN32_FIND_DATAW found;
    qzdcom::UniqueFind search(FindFirstFileW((m_work / L"wpz*").c_str(), &found));
    EXPECT_FALSE(search.valid());
}

TEST_F(DezAzaDuzLookup, MissingScriptFallsBackToTheManualProxy)
{
    ProxySettings settings;
    settings.scriptUrl = "file:///C:/no/such/folder/none.pac";
    ProxySettingsOverride noManual(settings);
    EXPECT_FALSE(Lookup("https://s.example/").ok);
    settings.proxy = "manual.proxy:9";
    ProxySettingsOverride withManual(settings);
    const Answer answer = Lookup("https://s.example/");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ("manual.proxy", answer.host);
}

TEST_F(DezAzaDuzLookup, ConcurrentScriptLookupsEachGetTheirAnswer)
{
    ProxySettings settings;
    settings.scriptUrl = Script("pattern.pac", kPatternScript);
    ProxySettingsOverride override(settings);
    ASSERT_TRUE(override.ok());
    const std::string urls[] = {"https://a.internal.example/", "https://www.example/", "http://10.0.0.1/",
        "https://socks.example/"};
    const std::string hosts[] = {"<null>", "pattern.proxy", "net.proxy", "socks.proxy"};
    std::vector<Answer> answers(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < answers.size(); ++i) {
        threads.emplace_back([&, i] {
            DezAzaDuzProxyInfo* info = nullptr;
            const bool ok = DezAzaDuz_GetProxyInfoForURLSync(m_context, urls[i % 4].c_str(), &info);
            answers[i] = Take(ok, info);
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(urls[i % 4]);
        EXPECT_TRUE(answers[i].ok);
        EXPECT_EQ(hosts[i % 4], answers[i].host);
    }
}

std::wstring ProgramFolder()
{
    return qzdcom::ModuleFolder(nullptr);
}

// Runs the probe program and returns its exit code, or -1 when it did not
// end within the wait.
int RunProbe(const std::string& scriptUrl, const std::string& url, DWORD timeoutMs, const std::wstring& work)
{
    std::wstring command = L"\"" + ProgramFolder() + L"\\dezazaduzprobe.exe\" \"" +
        StringUtil::Utf8ToWide(scriptUrl) + L"\" \"" + StringUtil::Utf8ToWide(url) + L"\" " +
        std::to_wstring(timeoutMs) + L" \"" + work + L"\"";
    STARTUPINFOW startup = {sizeof(startup)};
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return -2;
    qzdcom::UniqueHandle processHandle(process.hProcess);
    qzdcom::UniqueHandle threadHandle(process.hThread);
    if (WaitForSingleObject(processHandle.get(), 120000) != WAIT_OBJECT_0) {
        TerminateProcess(processHandle.get(), 99);
        return -1;
    }
    DWORD code = 0;
    GetExitCodeProcess(processHandle.get(), &code);
    return static_cast<int>(code);
}

TEST_F(DezAzaDuzLookup, ScriptThatNeverEndsFailsAfterTheTimeOut)
{
    const std::string endless = Script("endless.pac", "function FindProxyForURL(url, host) { for (;;) {} }\n");
    const std::string direct = Script("direct.pac", "function FindProxyForURL(url, host) { return \"DIRECT\"; }\n");
    EXPECT_EQ(0, RunProbe(direct, "https://s.example/", 20000, m_work.path()));
    EXPECT_EQ(1, RunProbe(endless, "https://s.example/", 2000, m_work.path()));
}

// The host's side of an asynchronous lookup: the schedule callback parks
// the completion step until the test runs it.
struct Host {
    DezAzaDuzCompletionStep step = nullptr;
    DezAzaDuzRequest* request = nullptr;
    int unscheduled = 0;
    qzdcom::UniqueHandle scheduled{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    bool completed = false;
    bool success = false;
    Answer answer;

    static void Schedule(void* data, int kind, DezAzaDuzCompletionStep step, DezAzaDuzRequest* request)
    {
        auto* host = static_cast<Host*>(data);
        EXPECT_EQ(1, kind);
        host->step = step;
        host->request = request;
        SetEvent(host->scheduled.get());
    }
    static void Unschedule(void* data, DezAzaDuzCompletionStep step, DezAzaDuzRequest* request)
    {
        auto* host = static_cast<Host*>(data);
        EXPECT_EQ(host->step, step);
        EXPECT_EQ(host->request, request);
        ++host->unscheduled;
    }
    static void Completed(bool success, DezAzaDuzProxyInfo* info, void* data)
    {
        auto* host = static_cast<Host*>(data);
        host->completed = true;
        host->answer = Take(success, info);
    }
    void RunStep()
    {
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(scheduled.get(), 20000));
        step(request);
    }
};

TEST(DezAzaDuzAsync, CompletesOnTheHostsTurnAndBlocksCleanupMeanwhile)
{
    qzdcom::testing::TempDir work;
    Host host;
    DezAzaDuzContext* context =
        DezAzaDuz_InitializeW(L"netkit-tests", work.path().c_str(), &Host::Schedule, &Host::Unschedule, &host);
    ASSERT_NE(nullptr, context);
    ProxySettings settings;
    settings.proxy = "proxy.example:8080";
    ProxySettingsOverride override(settings);

    DezAzaDuzRequest* request = nullptr;
    ASSERT_TRUE(DezAzaDuz_GetProxyInfoForURL(context, "https://s.example/", &Host::Completed, &host, &request));
    EXPECT_NE(nullptr, request);
    EXPECT_FALSE(DezAzaDuz_Cleanup(context));
    DezAzaDuzRequest* second = nullptr;
    EXPECT_FALSE(DezAzaDuz_GetProxyInfoForURL(context, "https://t.example/", &Host::Completed, &host, &second));
    EXPECT_EQ(nullptr, second);
    DezAzaDuzProxyInfo* info = nullptr;
    EXPECT_FALSE(DezAzaDuz_GetProxyInfoForURLSync(context, "https://t.example/", &info));

    host.RunStep();
    EXPECT_EQ(1, host.unscheduled);
    ASSERT_TRUE(host.completed);
    EXPECT_TRUE(host.answer.ok);
    EXPECT_EQ("proxy.example", host.answer.host);
    EXPECT_EQ(8080, host.answer.port);
    EXPECT_FALSE(DezAzaDuz_CancelRequest(context, request));
    EXPECT_TRUE(DezAzaDuz_Cleanup(context));
}

TEST(DezAzaDuzAsync, CancelledRequestIsNotReported)
{
    qzdcom::testing::TempDir work;
    Host host;
    DezAzaDuzContext* context =
        DezAzaDuz_InitializeW(L"netkit-tests", work.path().c_str(), &Host::Schedule, &Host::Unschedule, &host);
    ASSERT_NE(nullptr, context);
    const std::wstring scriptPath = work / L"direct.pac";
    std::ofstream(scriptPath.c_str()) << "function FindProxyForURL(url, host) { return \"PROXY p:1\"; }\n";
    ProxySettings settings;
    settings.scriptUrl = "file://" + StringUtil::WideToUtf8(scriptPath);
    ProxySettingsOverride override(settings);

    DezAzaDuzRequest* request = nullptr;
    ASSERT_TRUE(DezAzaDuz_GetProxyInfoForURL(context, "https://s.example/", &Host::Completed, &host, &request));
    EXPECT_FALSE(DezAzaDuz_CancelRequest(context, nullptr));
    EXPECT_FALSE(DezAzaDuz_CancelRequest(nullptr, request));
    EXPECT_TRUE(DezAzaDuz_CancelRequest(context, request));
    host.RunStep();
    EXPECT_EQ(1, host.unscheduled);
    EXPECT_FALSE(host.completed);
    EXPECT_TRUE(DezAzaDuz_Cleanup(context));
}

TEST(DezAzaDuzContext, RefusesMissingArguments)
{
    EXPECT_EQ(nullptr, DezAzaDuz_Initialize(nullptr, "C:\\", nullptr, nullptr, nullptr));
    EXPECT_EQ(nullptr, DezAzaDuz_InitializeW(L"agent", nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(DezAzaDuz_Cleanup(nullptr));
    DezAzaDuzContext* context = DezAzaDuz_Initialize("agent", "C:\\", nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, context);
    DezAzaDuzProxyInfo* info = nullptr;
    EXPECT_FALSE(DezAzaDuz_GetProxyInfoForURLSync(context, nullptr, &info));
    EXPECT_FALSE(DezAzaDuz_GetProxyInfoForURLSync(context, "https://s.example/", nullptr));
    EXPECT_FALSE(DezAzaDuz_GetProxyInfoForURLSyncW(context, nullptr, &info));
    DezAzaDuzRequest* request = nullptr;
    // Without the host's schedule callbacks only synchronous lookups are possible.
    EXPECT_FALSE(DezAzaDuz_GetProxyInfoForURL(context, "https://s.example/", &Host::Completed, nullptr, &request));
    EXPECT_TRUE(DezAzaDuz_Cleanup(context));
}

TEST(DezAzaDuzCallbacks, ResolveNumericAndLoopbackNames)
{
    char address[64];
    DWORD size = sizeof(address);
    ASSERT_EQ(0u, dezazaduz_resolve_host_name(const_cast<char*>("10.1.2.3"), address, &size));
    EXPECT_STREQ("10.1.2.3", address);
    size = sizeof(address);
    ASSERT_EQ(0u, dezazaduz_resolve_host_name(const_cast<char*>("localhost"), address, &size));
    EXPECT_STREQ("127.0.0.1", address);

    size = 4;
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER),
        dezazaduz_resolve_host_name(const_cast<char*>("10.1.2.3"), address, &size));
    EXPECT_EQ(9u, size);
    size = sizeof(address);
    EXPECT_EQ(12007u, dezazaduz_resolve_host_name(const_cast<char*>("no-such-host.invalid"), address, &size));

    EXPECT_TRUE(dezazaduz_is_resolvable(const_cast<char*>("localhost")));
    EXPECT_FALSE(dezazaduz_is_resolvable(const_cast<char*>("no-such-host.invalid")));
    // The machine's own name resolves as any other name would; a fresh
    // root may have no hosts entry for it, and then neither does this.
    char host[255] = {};
    ASSERT_EQ(0, gethostname(host, 254));
    char expected[255] = {};
    DWORD expectedSize = sizeof(expected);
    const DWORD expectedResult = dezazaduz_resolve_host_name(host, expected, &expectedSize);
    size = sizeof(address);
    EXPECT_EQ(expectedResult, dezazaduz_my_ip_address(address, &size));
    if (expectedResult == 0) {
        EXPECT_NE(0u, std::strlen(address));
        EXPECT_STREQ(expected, address);
    }
}

TEST(DezAzaDuzCallbacks, IsInNetAnswersTrueInsideTheNetwork)
{
    struct Case {
        const char* address;
        const char* network;
        const char* mask;
        BOOL inside;
    };
    const Case kCases[] = {
        {"10.1.2.3", "10.0.0.0", "255.0.0.0", TRUE},
        {"11.1.2.3", "10.0.0.0", "255.0.0.0", FALSE},
        {"192.168.1.9", "192.168.1.0", "255.255.255.0", TRUE},
        {"192.168.2.9", "192.168.1.0", "255.255.255.0", FALSE},
        {"not an address", "10.0.0.0", "255.0.0.0", FALSE},
        {"10.1.2.3", "ten", "255.0.0.0", FALSE},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(c.inside, dezazaduz_is_in_net(const_cast<char*>(c.address), const_cast<char*>(c.network),
                                                const_cast<char*>(c.mask)));
    }
}

} // namespace

#include "common/testing/ReferenceServer.h"

namespace {

// A configuration script served over the web goes through WinHTTP's own
// evaluation; one that cannot be had falls back to the manual proxy.
TEST_F(DezAzaDuzLookup, WebServedScriptGoesThroughWinHttp)
{
    qzdcom::testing::ReferenceServer server;
    ASSERT_TRUE(server.ready());
    ASSERT_TRUE(server.Script(qzdcom::testing::Answer("GET", "/proxy.pac").OnListener("plain").Times(10)
        .Header("Content-Type", "application/x-ns-proxy-autoconfig").Body(kPatternScript)));
    struct Case {
        const char* path;
        const char* manualProxy;
        const char* url;
        Answer expected;
    };
    const Case kCases[] = {
        {"/proxy.pac", "", "https://www.example/", {true, DEZAZADUZ_PROXY_HTTP, "pattern.proxy", 8080}},
        {"/proxy.pac", "", "https://app.internal.example/", {true, DEZAZADUZ_PROXY_NONE, "<null>", 0}},
        {"/missing.pac", "manual.proxy:9", "https://www.example/", {true, DEZAZADUZ_PROXY_HTTP, "manual.proxy", 9}},
        {"/missing.pac", "", "https://www.example/", {false}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.path) + " / " + c.manualProxy + " / " + c.url);
        ProxySettings settings;
        settings.scriptUrl = server.Url("plain", c.path);
        settings.proxy = c.manualProxy;
        ProxySettingsOverride override(settings);
        ASSERT_TRUE(override.ok());
        const Answer answer = Lookup(c.url);
        ASSERT_EQ(c.expected.ok, answer.ok);
        EXPECT_EQ(c.expected.type, answer.type);
        EXPECT_EQ(c.expected.host, answer.host);
        EXPECT_EQ(c.expected.port, answer.port);
    }
}

} // namespace
