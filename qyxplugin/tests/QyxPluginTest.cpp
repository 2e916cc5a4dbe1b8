/*
 * Drives QyxPlugin in-process with ModuleInitInfo blocks built by the fixture. Requests go to a
 * ScriptedPipeServer on a ScopedTestUser's pipe, while MessageBoxCatcher records warning boxes
 * instead of showing them. The tests follow OnModuleInit's paths: an entry process (generation 0,
 * entry path the running program) is authorised and then audited, later generations and helpers
 * send nothing at start, and invalid blocks or failed exchanges return a code with exactly one
 * box. They also check SamePath, ReadProcessPath for paths longer than MAX_PATH through the
 * hookable ModuleFileName, the refusal string in twelve languages, and that the C export turns a
 * thrown exception into SC_ERROR.
 */
#include "qyxplugin/QyxPlugin.h"

#include "common/Hooks.h"
#include "common/I18N.h"
#include "common/Module.h"
#include "common/testing/MessageBoxCatcher.h"
#include "common/testing/PipeTestClient.h"
#include "common/testing/RawPipeServer.h"
#include "common/testing/ScopedTestUser.h"
#include "common/testing/ScriptedPipeServer.h"
#include "common/testing/TempDir.h"
#include "qyxplugin/resource.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

namespace {

using qyxplugin::QyxPlugin;
using qzdcom::testing::MessageBoxCatcher;
using qzdcom::testing::RawPipeServer;
using qzdcom::testing::ScopedTestUser;
using qzdcom::testing::ScriptedPipeServer;

// Passed in every block; the invalid-block cases show the plug-in only needs these to be non-null.
constexpr wchar_t kAppId[] = L"{0D6E3B1C-5A4F-4C2B-9E8D-7F6A5B4C3D2E}";
constexpr wchar_t kContainer[] = L"C:\\ProgramData\\Packages\\container.dat";

// The test program's own path. Block puts it in both path fields so the plug-in treats the test as
// the entry process.
std::wstring OwnPath()
{
    return qzdcom::ModulePath(nullptr);
}

std::wstring OwnFileName()
{
    const std::wstring path = OwnPath();
    // When the path has no backslash, find_last_of gives npos and npos + 1 wraps to 0, so the
    // whole string is returned.
    return path.substr(path.find_last_of(L'\\') + 1);
}

// The exact text a refusal box must carry: the file name, then the status's message text.
std::wstring RefusalText(const std::wstring& fileName, const Status& status)
{
    return L"Unable to authorize " + fileName + L" with Dazaro: " + status.GetMessageText();
}

class QyxPluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test executable carries the plug-in's string table (see the strings test), so box
        // texts are loaded from it.
        m_plugin.SetModule(GetModuleHandleW(nullptr));
        m_entry = OwnPath();
    }

    // The default flags 0xF0F1 have bit 0 set, so a test can tell whether the plug-in cleared it
    // (0xF0F0) or left the block untouched. Both path fields point into m_entry, so m_entry must
    // outlive the returned block.
    ModuleInitInfo Block(DWORD generation, DWORD flags = 0xF0F1)
    {
        ModuleInitInfo info = {};
        info.cbSize = sizeof(info);
        info.dwFlags = flags;
        info.AppID = kAppId;
        info.wszPrimaryDataContainerPath = kContainer;
        info.wszEntryPointExePath = m_entry.c_str();
        info.wszProcessImagePath = m_entry.c_str();
        info.dwProcessGeneration = generation;
        return info;
    }

    // The exact JSON request the server must receive. "event" is omitted when null, as in an
    // authorize request.
    Json::Value Expected(const char* command, const char* event)
    {
        Json::Value data(Json::objectValue);
        data["guid"] = qzdcom::StringUtil::WideToUtf8(kAppId);
        data["path"] = qzdcom::StringUtil::WideToUtf8(OwnPath());
        Json::Value request(Json::objectValue);
        request["command"] = command;
        request["format"] = 1;
        request["resourceType"] = "ROZ_VarideResource";
        if (event)
            request["event"] = event;
        request["data"] = data;
        return request;
    }

    ScopedTestUser m_user;
    // m_user must be declared before m_server, because members are built in declaration order and
    // m_server's initialiser reads m_user's pipe name.
    ScriptedPipeServer m_server{m_user.pipeName()};
    MessageBoxCatcher m_boxes;
    QyxPlugin m_plugin;
    std::wstring m_entry;
};

TEST_F(QyxPluginTest, EntryProcessIsAuthorisedThenReportsItsStart)
{
    ASSERT_TRUE(m_server.Start());
    ModuleInitInfo info = Block(0);
    EXPECT_EQ(0u, m_plugin.OnModuleInit(&info));
    // Only bit 0 is cleared.
    EXPECT_EQ(0xF0F0u, info.dwFlags);
    EXPECT_TRUE(m_boxes.boxes().empty());
    ASSERT_EQ(2u, m_server.RequestCount());
    EXPECT_EQ(Expected("authorize", nullptr), m_server.Request(0));
    EXPECT_EQ(Expected("audit", "ROZ_AppLaunched"), m_server.Request(1));

    // The entry process's own exit report is ignored.
    m_plugin.OnLastProcessExit2(L"C:\\app.exe");
    EXPECT_EQ(2u, m_server.RequestCount());
}

TEST_F(QyxPluginTest, EveryFailedAuthorisationIsReturnedWithABox)
{
    // serve starts whichever server the case needs and returns whether it started; result and
    // message are the expected return value and the status message the box must begin with.
    struct Case {
        const char* label;
        std::function<bool(ScriptedPipeServer&, RawPipeServer&, const std::wstring&)> serve;
        DWORD result;
        std::wstring message;
    };
    // Adapts a script for the scripted server to the serve signature; these cases ignore the raw
    // server.
    const auto scripted = [](std::function<void(ScriptedPipeServer&)> script) {
        return [script](ScriptedPipeServer& server, RawPipeServer&, const std::wstring&) {
            script(server);
            return server.Start();
        };
    };
    // A refusal returns the server's code with its detail text. Replies that are not JSON, that
    // use the older form, or whose status detail is 1100 characters long all count as invalid
    // responses. A dropped pipe counts as an I/O error.
    const Case kCases[] = {
        {"refused", scripted([](auto& s) { s.ReplyStatus(52, "offline for 800 hours"); }), 52,
            Status::WithDetail(SC_LAUNCH_OFFLINE_GRACE_PERIOD_EXPIRED, L"offline for 800 hours").GetMessageText()},
        {"not JSON", scripted([](auto& s) { s.Reply("nope"); }), 66, Status(SC_PIPE_RESPONSE_INVALID).GetMessageText()},
        {"older form", scripted([](auto& s) { s.ReplyOlderForm(true, "ok"); }), 66,
            Status(SC_PIPE_RESPONSE_INVALID).GetMessageText()},
        {"oversized", scripted([](auto& s) { s.Reply(ScriptedPipeServer::StatusReply(0, std::string(1100, 'x'))); }),
            66, Status(SC_PIPE_RESPONSE_INVALID).GetMessageText()},
        {"closed without a reply", scripted([](auto& s) { s.Drop(); }), 63, Status(SC_PIPE_IO_ERROR).GetMessageText()},
        {"half a reply, then closed",
            [](ScriptedPipeServer&, RawPipeServer& raw, const std::wstring& name) {
                // The raw server sends a JSON text cut off before its end and then closes the
                // pipe, as the case label describes.
                return raw.Start(name, "{\"status\": {\"code\": 0", true);
            },
            66, Status(SC_PIPE_RESPONSE_INVALID).GetMessageText()},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        // Each case gets its own user, servers, box catcher and plug-in, so no state carries over
        // from one case to the next.
        ScopedTestUser user;
        ScriptedPipeServer server(user.pipeName());
        RawPipeServer raw;
        ASSERT_TRUE(c.serve(server, raw, user.pipeName()));
        MessageBoxCatcher boxes;
        QyxPlugin plugin;
        plugin.SetModule(GetModuleHandleW(nullptr));
        ModuleInitInfo info = Block(0);
        EXPECT_EQ(c.result, plugin.OnModuleInit(&info));
        // Cleared before asking, whatever the answer.
        EXPECT_EQ(0xF0F0u, info.dwFlags);
        ASSERT_EQ(1u, boxes.boxes().size());
        EXPECT_EQ(L"Dariri Dovuzor Desktop", boxes.boxes()[0].caption);
        EXPECT_EQ(static_cast<UINT>(MB_ICONWARNING), boxes.boxes()[0].style);
        // A pipe error adds the Windows error's text after the message.
        EXPECT_EQ(0u, boxes.boxes()[0].text.find(L"Unable to authorize " + OwnFileName() + L" with Dazaro: " + c.message))
            << boxes.boxes()[0].text;
        // A refused start sends no audit.
        EXPECT_LE(server.RequestCount(), 1u);
    }
}

// Thread entry that unpacks the plug-in and block pointers. The pair lives on the test's stack,
// and the test waits for the thread before it returns.
DWORD WINAPI RunModuleInit(void* parameter)
{
    auto* call = static_cast<std::pair<QyxPlugin*, ModuleInitInfo*>*>(parameter);
    return call->first->OnModuleInit(call->second);
}

TEST_F(QyxPluginTest, WaitsForASlowAuthorisation)
{
    // A manual-reset event created unset; the server holds back its reply until the event is set.
    qzdcom::UniqueHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    m_server.ReplyAfter(release.get(), ScriptedPipeServer::StatusReply(0));
    ASSERT_TRUE(m_server.Start());
    ModuleInitInfo info = Block(0);
    std::pair<QyxPlugin*, ModuleInitInfo*> call(&m_plugin, &info);
    qzdcom::UniqueHandle thread(CreateThread(nullptr, 0, RunModuleInit, &call, 0, nullptr));
    ASSERT_TRUE(m_server.WaitForRequests(1, 30000));
    // Once the request has arrived, the call must still be blocked half a second later, which
    // shows OnModuleInit waits for the reply instead of giving up.
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(thread.get(), 500));
    SetEvent(release.get());
    ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(thread.get(), 30000));
    // Starts at 1 so that a failed GetExitCodeThread cannot pass as a zero result.
    DWORD result = 1;
    GetExitCodeThread(thread.get(), &result);
    EXPECT_EQ(0u, result);
    // After the delayed authorisation succeeds, the launch audit still follows.
    EXPECT_TRUE(m_server.WaitForRequests(2, 30000));
}

TEST_F(QyxPluginTest, AFailedStartAuditStillLetsTheProcessRun)
{
    // The first exchange (authorize) gets a success reply, then the pipe is dropped for the audit.
    // The process must still start with no box, and both requests are counted.
    m_server.ReplyStatus(0);
    m_server.Drop();
    ASSERT_TRUE(m_server.Start());
    ModuleInitInfo info = Block(0);
    EXPECT_EQ(0u, m_plugin.OnModuleInit(&info));
    EXPECT_TRUE(m_boxes.boxes().empty());
    EXPECT_EQ(2u, m_server.RequestCount());
}

TEST_F(QyxPluginTest, InvalidBlocksAreRefusedWithoutARequest)
{
    ASSERT_TRUE(m_server.Start());
    // Copies a valid block with exactly one change applied.
    const auto without = [this](std::function<void(ModuleInitInfo&)> change) {
        ModuleInitInfo info = Block(0);
        change(info);
        return info;
    };
    struct Case {
        const char* label;
        bool noBlock;
        ModuleInitInfo info;
        const wchar_t* fileName;
    };
    const Case kCases[] = {
        {"no block", true, {}, L""},
        {"no AppID", false, without([](auto& i) { i.AppID = nullptr; }), L""},
        {"no container", false, without([](auto& i) { i.wszPrimaryDataContainerPath = nullptr; }), L""},
        {"no entry path", false, without([](auto& i) { i.wszEntryPointExePath = nullptr; }), L""},
        {"no image path", false, without([](auto& i) { i.wszProcessImagePath = nullptr; }), L""},
        {"entry path without folder", false, without([](auto& i) { i.wszEntryPointExePath = L"app.exe"; }),
            L"app.exe"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        QyxPlugin plugin;
        plugin.SetModule(GetModuleHandleW(nullptr));
        ModuleInitInfo info = c.info;
        const size_t before = m_boxes.boxes().size();
        // Every invalid block, including a null pointer, returns the same code without contacting
        // the server. The box names the entry file when there is one and otherwise has an empty
        // name.
        EXPECT_EQ(53u, plugin.OnModuleInit(c.noBlock ? nullptr : &info));
        ASSERT_EQ(before + 1, m_boxes.boxes().size());
        EXPECT_EQ(RefusalText(c.fileName, Status(SC_LAUNCH_REQUEST_INVALID)), m_boxes.boxes().back().text);
    }
    EXPECT_EQ(0u, m_server.RequestCount());
}

TEST_F(QyxPluginTest, LaterGenerationsRunAtOnceAndReportTheExit)
{
    ASSERT_TRUE(m_server.Start());
    // Generation 3 returns at once with the flags untouched and no request.
    ModuleInitInfo info = Block(3);
    EXPECT_EQ(0u, m_plugin.OnModuleInit(&info));
    EXPECT_EQ(0xF0F1u, info.dwFlags);
    EXPECT_EQ(0u, m_server.RequestCount());

    // A null exit path sends nothing; any other path sends the closing audit.
    m_plugin.OnLastProcessExit2(nullptr);
    EXPECT_EQ(0u, m_server.RequestCount());
    m_plugin.OnLastProcessExit2(L"C:\\elsewhere\\other.exe");
    ASSERT_EQ(1u, m_server.RequestCount());
    // The recorded values, not the path given.
    EXPECT_EQ(Expected("audit", "ROZ_AppClosed"), m_server.Request(0));
}

TEST_F(QyxPluginTest, HelperProcessesRunWithoutARequest)
{
    ASSERT_TRUE(m_server.Start());
    qzdcom::testing::TempDir dir;
    // An entry executable in another folder makes this a helper. The block is left as it is, and
    // neither start nor exit sends anything.
    m_entry = dir / L"entry.exe";
    ModuleInitInfo info = Block(0);
    EXPECT_EQ(0u, m_plugin.OnModuleInit(&info));
    EXPECT_EQ(0xF0F1u, info.dwFlags);
    m_plugin.OnLastProcessExit2(L"C:\\x.exe");
    EXPECT_EQ(0u, m_server.RequestCount());
    EXPECT_TRUE(m_boxes.boxes().empty());
}

// A different spelling of the entry executable must not pass it off as a helper.
TEST_F(QyxPluginTest, EntryPathSpelledDifferentlyIsStillAuthorised)
{
    const std::wstring own = OwnPath();
    wchar_t shortPath[MAX_PATH] = {};
    ASSERT_NE(0u, GetShortPathNameW(own.c_str(), shortPath, MAX_PATH));
    const size_t slash = own.find_last_of(L'\\');
    std::wstring upper = own;
    for (auto& c : upper)
        c = static_cast<wchar_t>(towupper(c));
    const std::wstring spellings[] = {
        upper,
        shortPath,
        L"\\\\?\\" + own,
        own.substr(0, slash) + L"\\.\\..\\" + own.substr(own.find_last_of(L'\\', slash - 1) + 1),
    };
    // The short-name spelling only tests something when it differs from the long path.
    ASSERT_NE(own, std::wstring(shortPath)) << "no short name to test with";
    for (const auto& spelling : spellings) {
        SCOPED_TRACE(spelling);
        ScopedTestUser user;
        ScriptedPipeServer server(user.pipeName());
        ASSERT_TRUE(server.Start());
        QyxPlugin plugin;
        // Block writes m_entry into both path fields, so here the entry and image paths differ
        // from the real program path only in spelling.
        m_entry = spelling;
        ModuleInitInfo info = Block(0);
        EXPECT_EQ(0u, plugin.OnModuleInit(&info));
        EXPECT_EQ(2u, server.RequestCount());
    }
}

TEST(QyxPluginSamePath, ComparesNormalisedPaths)
{
    struct Case {
        const wchar_t* first;
        const wchar_t* second;
        bool same;
    };
    const Case kCases[] = {
        {L"C:\\Apps\\Tool.exe", L"c:\\apps\\TOOL.EXE", true},
        {L"C:\\Apps\\Tool.exe", L"C:\\Apps\\Other\\..\\Tool.exe", true},
        {L"\\\\?\\C:\\Apps\\Tool.exe", L"C:\\Apps\\Tool.exe", true},
        {L"C:\\Apps\\Tool.exe", L"C:\\Apps\\Tool.exe.bak", false},
        {L"C:\\Apps\\Tool.exe", L"D:\\Apps\\Tool.exe", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.second);
        EXPECT_EQ(c.same, QyxPlugin::SamePath(c.first, c.second));
    }
}

TEST_F(QyxPluginTest, WithoutAUserNameTheStartIsRefused)
{
    // The failing user makes the pipe name lookup fail with ERROR_NONE_MAPPED, so the start is
    // refused before any pipe is opened.
    ScopedTestUser failing(true);
    ModuleInitInfo info = Block(0);
    EXPECT_EQ(64u, m_plugin.OnModuleInit(&info));
    ASSERT_EQ(1u, m_boxes.boxes().size());
    EXPECT_EQ(RefusalText(OwnFileName(), Status(SC_PIPE_NAME_ERROR, ERROR_NONE_MAPPED)), m_boxes.boxes()[0].text);
}

TEST_F(QyxPluginTest, WithoutTheTrayClientTheStartIsRefusedAfterTheRetries)
{
    ModuleInitInfo info = Block(0);
    // No server is started here, so every connection attempt fails and the plug-in returns the
    // "server not running" code.
    EXPECT_EQ(67u, m_plugin.OnModuleInit(&info));
    ASSERT_EQ(1u, m_boxes.boxes().size());
    EXPECT_EQ(RefusalText(OwnFileName(), Status(SC_PIPE_SERVER_NOT_RUNNING)), m_boxes.boxes()[0].text);
}

TEST(QyxPluginStrings, CarriesTheRefusalTextInTwelveLanguages)
{
    // A Spanish neutral entry and eleven further language ids; each must have the string block
    // that holds the refusal text.
    const LANGID kLanguages[] = {MAKELANGID(LANG_SPANISH, SUBLANG_NEUTRAL), 0x0404, 0x0407, 0x0409, 0x040C, 0x0410,
        0x0411, 0x0412, 0x0413, 0x0416, 0x0419, 0x0804};
    for (const LANGID language : kLanguages) {
        SCOPED_TRACE(language);
        // A string table is stored in blocks of sixteen, numbered from one.
        EXPECT_TRUE(FindResourceExW(GetModuleHandleW(nullptr), RT_STRING,
            MAKEINTRESOURCEW(IDS_AUTHORIZATION_REFUSED / 16 + 1), language));
    }
}

// GetModuleFileNameW as it behaves for a program at a path of the given length.
size_t& FakePathLength()
{
    // The path length the fake reports; each test case sets it before calling ReadProcessPath.
    static size_t length = 0;
    return length;
}

// Builds a path exactly length characters long. After "C:\", 9-character "long-dir\" parts are
// added while at least one 'x' plus ".exe" still fits, then 'x' fills the rest. For 200 that gives
// 21 parts (192 characters), 4 x's and ".exe", 200 in all.
std::wstring FakePath(size_t length)
{
    std::wstring path = L"C:\\";
    while (path.size() + 9 + 5 < length)
        path += L"long-dir\\";
    path += std::wstring(length - path.size() - 4, L'x') + L".exe";
    return path;
}

// When the path and its terminator fit, the fake copies the path and returns its length.
DWORD WINAPI LongModuleFileName(HMODULE, wchar_t* buffer, DWORD capacity)
{
    const std::wstring path = FakePath(FakePathLength());
    if (path.size() < capacity) {
        wcscpy(buffer, path.c_str());
        return static_cast<DWORD>(path.size());
    }
    // Cut to the buffer, terminated, as the system does.
    wmemcpy(buffer, path.c_str(), capacity - 1);
    buffer[capacity - 1] = L'\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return capacity;
}

TEST(QyxPluginProcessPath, ReadsPathsBeyondMaxPathWhole)
{
    // ModuleFileName is replaced for this test's scope. The lengths cover a short path, exactly
    // MAX_PATH, and sizes up to 32767, the longest extended-length path.
    qzdcom::ScopedHook<QyxPlugin::ModuleFileNameFn> hook(QyxPlugin::ModuleFileName(), &LongModuleFileName);
    for (const size_t length : {size_t(200), size_t(MAX_PATH), size_t(5000), size_t(16704), size_t(20000),
             size_t(32767)}) {
        SCOPED_TRACE(length);
        FakePathLength() = length;
        std::wstring path;
        // The whole path must come back, so ReadProcessPath has to keep growing its buffer while
        // the result is cut to the buffer size.
        ASSERT_TRUE(QyxPlugin::ReadProcessPath(&path).IsSuccess());
        EXPECT_EQ(FakePath(length), path);
    }
}

DWORD WINAPI ThrowingModuleFileName(HMODULE, wchar_t*, DWORD)
{
    throw std::runtime_error("thrown inside the plug-in");
}

} // namespace

// The plug-in's C export, called directly so the test passes through the same boundary the runtime
// uses.
extern "C" DWORD WINAPI OnModuleInit(ModuleInitInfo* info);

namespace {

// The runtime calls the plug-in from C: nothing thrown inside may leave it.
TEST_F(QyxPluginTest, AnExceptionInsideAnExportBecomesItsFailure)
{
    qzdcom::ScopedHook<QyxPlugin::ModuleFileNameFn> hook(QyxPlugin::ModuleFileName(), &ThrowingModuleFileName);
    ModuleInitInfo info = Block(0);
    // The thrown exception must not leave the export; it comes back as the SC_ERROR result
    // instead.
    EXPECT_EQ(static_cast<DWORD>(SC_ERROR), OnModuleInit(&info));
}

} // namespace
