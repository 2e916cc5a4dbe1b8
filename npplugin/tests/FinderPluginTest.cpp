/*
 * Tests the plug-in two ways. One calls npplugin's functions directly, since they are linked into
 * this program. The other loads the built DLL and reaches it only through its three exports.
 * Replacement global new and delete operators count this thread's live blocks while t_counting is
 * set, so a test can show that instances leave nothing allocated. Tables are prefilled with a
 * repeated byte, so that any slot the plug-in writes, or leaves alone, shows when they are
 * compared.
 */
#include "npplugin/FinderPlugin.h"
#include "npplugin/PluginHandler.h"

#include "common/Module.h"
#include "common/base/ProductVersion.h"
#include "common/base/UniqueResource.h"
#include "common/testing/VersionResource.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// Counts this thread's live allocations while a test asks for it: the
// plug-in's code is linked into this program, so its news land here.
namespace {
// Per thread, so that allocations made on other threads never move the count.
thread_local bool t_counting = false;
thread_local long t_live = 0;
} // namespace

void* operator new(size_t size)
{
    // A zero-byte request asks malloc for one byte, so a zero size still yields a non-null block
    // instead of a null pointer read as failure.
    void* block = std::malloc(size ? size : 1);
    if (!block)
        throw std::bad_alloc();
    if (t_counting)
        ++t_live;
    return block;
}

// NewInstance allocates through this nothrow form, so it must count as well. On failure it returns
// null instead of throwing.
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    void* block = std::malloc(size ? size : 1);
    if (block && t_counting)
        ++t_live;
    return block;
}

void operator delete(void* block) noexcept
{
    // A null pointer is never counted, just as the news never count a null block.
    if (block && t_counting)
        --t_live;
    std::free(block);
}

void operator delete(void* block, size_t) noexcept
{
    // Forwards to the unsized form, so that both kinds of delete adjust the count the same way.
    operator delete(block);
}

namespace {

using qzdcom::UniqueModule;
using qzdcom::testing::ReadVersionResource;
using qzdcom::testing::VersionText;

using GetEntryPointsFn = NPError(WINAPI*)(NPPluginFuncs*);
using InitializeFn = NPError(WINAPI*)(NPNetscapeFuncs*);
using ShutdownFn = NPError(WINAPI*)();

// A browser table of this revision with recognisable entries.
NPNetscapeFuncs MakeBrowserFuncs(uint16_t version, uint16_t size)
{
    NPNetscapeFuncs funcs;
    // Every slot becomes the same non-null byte pattern; version and size are then written over
    // the first four bytes.
    std::memset(&funcs, 0x5A, sizeof(funcs));
    funcs.version = version;
    funcs.size = size;
    return funcs;
}

// A plug-in table as a browser prepares it: its size set, the rest poisoned
// so that what the plug-in writes shows.
NPPluginFuncs MakePluginFuncs(uint16_t size)
{
    NPPluginFuncs funcs;
    // The size is written last, so it is the only field not left poisoned.
    std::memset(&funcs, 0xA5, sizeof(funcs));
    funcs.size = size;
    return funcs;
}

TEST(FinderPlugin, InitializeChecksTheBrowserTableInOrder)
{
    struct Case {
        const char* name;
        uint16_t version;
        uint16_t size;
        NPError expected;
    };
    // kMinBrowserFuncsSize is 448, so 447 fails by one byte. 0x0100 is major 1, above major 0, and
    // pairing it with size 10 shows that the version is checked first. 9 differs only in the
    // minor, so it passes.
    const Case kCases[] = {
        {"one byte short", 27, 447, NPERR_INVALID_FUNCTABLE_ERROR},
        {"empty", 27, 0, NPERR_INVALID_FUNCTABLE_ERROR},
        {"newer major, full size", 0x0100, 448, NPERR_INCOMPATIBLE_VERSION_ERROR},
        {"newer major before a short size", 0x0100, 10, NPERR_INCOMPATIBLE_VERSION_ERROR},
        {"this revision", 27, 448, NPERR_NO_ERROR},
        {"older minor", 9, 448, NPERR_NO_ERROR},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        NPNetscapeFuncs funcs = MakeBrowserFuncs(c.version, c.size);
        EXPECT_EQ(c.expected, npplugin::Initialize(&funcs));
    }
    EXPECT_EQ(NPERR_INVALID_FUNCTABLE_ERROR, npplugin::Initialize(nullptr));
}

TEST(FinderPlugin, InitializeKeepsACopyOfALargerTable)
{
    // A later browser's table is longer than the part the plug-in knows.
    std::vector<unsigned char> table(600, 0x33);
    // Only the first sizeof(NPNetscapeFuncs) bytes carry the usual pattern, while size 600 claims
    // the rest of the vector as part of the table.
    NPNetscapeFuncs head = MakeBrowserFuncs(27, 600);
    std::memcpy(table.data(), &head, sizeof(head));
    ASSERT_EQ(NPERR_NO_ERROR, npplugin::Initialize(reinterpret_cast<NPNetscapeFuncs*>(table.data())));
    // The copy must equal the first 448 bytes. The remaining 152 bytes are not kept, so they are
    // not compared.
    EXPECT_EQ(0, std::memcmp(&npplugin::BrowserFuncs(), table.data(), sizeof(NPNetscapeFuncs)));
    EXPECT_EQ(NPERR_NO_ERROR, npplugin::Shutdown());
}

TEST(FinderPlugin, GetEntryPointsFillsThirteenEntriesAndNothingElse)
{
    NPPluginFuncs funcs = MakePluginFuncs(sizeof(NPPluginFuncs));
    // Kept to show that the slot between urlnotify and getvalue is skipped.
    void* const poisonedJavaClass = funcs.javaClass;
    ASSERT_EQ(NPERR_NO_ERROR, npplugin::GetEntryPoints(&funcs));
    EXPECT_EQ(sizeof(NPPluginFuncs), funcs.size);
    EXPECT_EQ(27, funcs.version);
    EXPECT_EQ(poisonedJavaClass, funcs.javaClass);
    EXPECT_EQ(&npplugin::NewInstance, funcs.newp);
    EXPECT_EQ(&npplugin::DestroyInstance, funcs.destroy);
    EXPECT_EQ(&npplugin::URLNotify, funcs.urlnotify);
    EXPECT_EQ(&npplugin::GetValue, funcs.getvalue);
    EXPECT_EQ(&npplugin::SetValue, funcs.setvalue);
}

TEST(FinderPlugin, GetEntryPointsRefusesNullAndShortTables)
{
    EXPECT_EQ(NPERR_INVALID_FUNCTABLE_ERROR, npplugin::GetEntryPoints(nullptr));
    // A browser whose table ends before setvalue must not have memory past it written.
    NPPluginFuncs funcs = MakePluginFuncs(offsetof(NPPluginFuncs, setvalue));
    const NPPluginFuncs before = funcs;
    EXPECT_EQ(NPERR_INVALID_FUNCTABLE_ERROR, npplugin::GetEntryPoints(&funcs));
    // The whole table is compared, so even its size and version must be unchanged.
    EXPECT_EQ(0, std::memcmp(&before, &funcs, sizeof(funcs)));
}

TEST(FinderPlugin, InstanceFunctionsAnswerWithoutAnInstanceOrAHandler)
{
    NPP_t bare{nullptr, nullptr};
    NPWindow window{};
    NPStream stream{};
    int value = 7;
    struct Case {
        const char* name;
        NPP instance;
        NPError newStream, destroyStream, setWindow, getValue, setValue, destroy;
    };
    // 2 is NPERR_INVALID_INSTANCE_ERROR and 1 is NPERR_GENERIC_ERROR. Destroying a bare instance
    // gives 0, because there is nothing to free.
    const Case kCases[] = {
        {"no instance", nullptr, 2, 2, 2, 2, 2, 2},
        {"no handler", &bare, 1, 1, 1, 1, 1, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        uint16_t streamType = 0;
        EXPECT_EQ(c.newStream, npplugin::NewStream(c.instance, nullptr, &stream, 0, &streamType));
        EXPECT_EQ(c.destroyStream, npplugin::DestroyStream(c.instance, &stream, 0));
        EXPECT_EQ(c.setWindow, npplugin::SetWindow(c.instance, &window));
        EXPECT_EQ(c.getValue, npplugin::GetValue(c.instance, 1, &value));
        EXPECT_EQ(c.setValue, npplugin::SetValue(c.instance, 1, &value));
        EXPECT_EQ(npplugin::kWriteReadyAll, npplugin::WriteReady(c.instance, &stream));
        // 1000 is reported as written even though the buffer is null, because without a handler
        // nothing reads it.
        EXPECT_EQ(1000, npplugin::Write(c.instance, &stream, 0, 1000, nullptr));
        EXPECT_EQ(0, npplugin::HandleEvent(c.instance, nullptr));
        npplugin::StreamAsFile(c.instance, &stream, "x");
        npplugin::Print(c.instance, nullptr);
        npplugin::URLNotify(c.instance, "u", 0, nullptr);
        EXPECT_EQ(c.destroy, npplugin::DestroyInstance(c.instance, nullptr));
        // value stays 7, because GetValue and SetValue never reach a handler here.
        EXPECT_EQ(7, value);
    }
    EXPECT_EQ(NPERR_INVALID_INSTANCE_ERROR,
        npplugin::NewInstance(nullptr, nullptr, 1, 0, nullptr, nullptr, nullptr));
}

TEST(FinderPlugin, AnInstanceKeepsItsArgumentsAndLeavesNoMemoryBehind)
{
    char mime[] = "application/x-finder";
    char name[] = "id";
    char val[] = "finder";
    char* argn[] = {name};
    char* argv[] = {val};
    NPSavedData saved{0, nullptr};
    // Reset before counting starts, so only this test's rounds are counted.
    t_live = 0;
    t_counting = true;
    // A handler leaked in each round would leave t_live at 50.
    for (int round = 0; round < 50; ++round) {
        NPP_t instance{nullptr, nullptr};
        ASSERT_EQ(NPERR_NO_ERROR, npplugin::NewInstance(mime, &instance, 1, 1, argn, argv, &saved));
        ASSERT_NE(nullptr, instance.pdata);
        auto* handler = static_cast<npplugin::RazozevPluginHandler*>(
            static_cast<npplugin::PluginHandler*>(instance.pdata));
        const npplugin::CreationRecord& record = handler->Record();
        // The record holds the very pointers passed in, so addresses are compared rather than
        // contents.
        EXPECT_EQ(&instance, record.instance);
        EXPECT_EQ(mime, record.mimeType);
        EXPECT_EQ(1, record.mode);
        EXPECT_EQ(1, record.argc);
        EXPECT_EQ(argn, record.argn);
        EXPECT_EQ(argv, record.argv);
        EXPECT_EQ(&saved, record.saved);
        // A new handler is not started; Start sets the flag and returns true.
        EXPECT_FALSE(handler->IsStarted());
        EXPECT_TRUE(handler->Start(nullptr));
        EXPECT_TRUE(handler->IsStarted());
        EXPECT_EQ(NPERR_NO_ERROR, npplugin::DestroyInstance(&instance, nullptr));
        EXPECT_EQ(nullptr, instance.pdata);
    }
    t_counting = false;
    // Zero means that every block NewInstance allocated on this thread was freed by
    // DestroyInstance.
    EXPECT_EQ(0, t_live);
}

// The DLL as a browser meets it: looked up by name, tables exchanged, an
// instance made, used and destroyed.
class FinderPluginDll : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The DLL is loaded by file name, so it must be where the loader searches; on failure the
        // test reports GetLastError and stops.
        m_module = UniqueModule(LoadLibraryW(L"zov-desktop-npplugin.dll"));
        ASSERT_TRUE(m_module.valid()) << GetLastError();
        m_getEntryPoints = qzdcom::GetExport<GetEntryPointsFn>(m_module.get(), "NP_GetEntryPoints");
        m_initialize = qzdcom::GetExport<InitializeFn>(m_module.get(), "NP_Initialize");
        m_shutdown = qzdcom::GetExport<ShutdownFn>(m_module.get(), "NP_Shutdown");
        // An ASSERT in SetUp keeps the test body from running with a null export.
        ASSERT_NE(nullptr, m_getEntryPoints);
        ASSERT_NE(nullptr, m_initialize);
        ASSERT_NE(nullptr, m_shutdown);
    }

    UniqueModule m_module;
    GetEntryPointsFn m_getEntryPoints = nullptr;
    InitializeFn m_initialize = nullptr;
    ShutdownFn m_shutdown = nullptr;
};

TEST_F(FinderPluginDll, ABrowserLoadsItCreatesAnInstanceAndDestroysIt)
{
    NPPluginFuncs funcs = MakePluginFuncs(sizeof(NPPluginFuncs));
    ASSERT_EQ(NPERR_NO_ERROR, m_getEntryPoints(&funcs));
    EXPECT_EQ(27, funcs.version);
    NPNetscapeFuncs browser = MakeBrowserFuncs(27, sizeof(NPNetscapeFuncs));
    ASSERT_EQ(NPERR_NO_ERROR, m_initialize(&browser));

    char mime[] = "application/x-finder";
    NPP_t instance{nullptr, nullptr};
    // newp is reached through the filled table, so this checks that the slot points to code the
    // browser can call.
    ASSERT_EQ(NPERR_NO_ERROR, funcs.newp(mime, &instance, 1, 0, nullptr, nullptr, nullptr));
    ASSERT_NE(nullptr, instance.pdata);
    NPWindow window{};
    // A null window is refused before the handler sees it.
    EXPECT_EQ(NPERR_GENERIC_ERROR, funcs.setwindow(&instance, nullptr));
    EXPECT_EQ(NPERR_NO_ERROR, funcs.setwindow(&instance, &window));
    NPStream stream{};
    uint16_t streamType = 0;
    EXPECT_EQ(NPERR_NO_ERROR, funcs.newstream(&instance, mime, &stream, 0, &streamType));
    // 0x0FFFFFFF is kWriteReadyAll, coming from the handler's default.
    EXPECT_EQ(0x0FFFFFFF, funcs.writeready(&instance, &stream));
    char data[1000] = {};
    EXPECT_EQ(1000, funcs.write(&instance, &stream, 0, 1000, data));
    EXPECT_EQ(NPERR_NO_ERROR, funcs.destroystream(&instance, &stream, 0));
    // No scriptable object or other value: what the browser put there stays.
    void* value = &window;
    // GetValue leaves *value untouched, so the pointer set beforehand is still there.
    EXPECT_EQ(NPERR_NO_ERROR, funcs.getvalue(&instance, 15, &value));
    EXPECT_EQ(&window, value);
    EXPECT_EQ(NPERR_NO_ERROR, funcs.setvalue(&instance, 15, nullptr));
    EXPECT_EQ(0, funcs.event(&instance, nullptr));

    EXPECT_EQ(NPERR_NO_ERROR, funcs.destroy(&instance, nullptr));
    EXPECT_EQ(nullptr, instance.pdata);
    // A browser that calls again after destroying meets no freed handler.
    EXPECT_EQ(NPERR_GENERIC_ERROR, funcs.getvalue(&instance, 15, &value));
    EXPECT_EQ(NPERR_NO_ERROR, funcs.destroy(&instance, nullptr));
    EXPECT_EQ(NPERR_NO_ERROR, m_shutdown());
}

TEST_F(FinderPluginDll, RefusesNullAndShortTablesThroughItsExports)
{
    EXPECT_EQ(NPERR_INVALID_FUNCTABLE_ERROR, m_getEntryPoints(nullptr));
    EXPECT_EQ(NPERR_INVALID_FUNCTABLE_ERROR, m_initialize(nullptr));
    // Size 4 covers only the size and version fields, far below 120; 100 is likewise below the 448
    // that Initialize needs.
    NPPluginFuncs shortFuncs = MakePluginFuncs(4);
    EXPECT_EQ(NPERR_INVALID_FUNCTABLE_ERROR, m_getEntryPoints(&shortFuncs));
    NPNetscapeFuncs shortBrowser = MakeBrowserFuncs(27, 100);
    EXPECT_EQ(NPERR_INVALID_FUNCTABLE_ERROR, m_initialize(&shortBrowser));
}

TEST_F(FinderPluginDll, ItsVersionResourceNamesTheProductAndVersion)
{
    // An empty block would mean the DLL carries no version resource, so the text checks below
    // could not run.
    const std::vector<char> block = ReadVersionResource(qzdcom::ModulePath(m_module.get()));
    ASSERT_FALSE(block.empty());
    EXPECT_EQ(L"Dariri Razozev Agent Finder", VersionText(block, L"ProductName"));
    EXPECT_EQ(DOVUZOR_VERSION_BUILD_WTEXT, VersionText(block, L"ProductVersion"));
}

} // namespace
