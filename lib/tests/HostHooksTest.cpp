/*
 * Checks that Panic, Warning, Log and LogV reach whichever hook set was last installed, that
 * installing returns the previous full set, and that HostHooks_SourceFile trims a path to start at
 * its library folder.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "lib/misc/hostHooks.h"
#include "lib/tests/HostHookCatcher.h"

namespace {

int g_routing = 0;

// Keeps the routing value so the test can check that LogV passed it through unchanged.
void RecordLogV(int routing, const char* fmt, va_list args)
{
    g_routing = routing;
    char text[64];
    std::vsnprintf(text, sizeof text, fmt, args);
    HostHookCatcher::Logs().push_back(text);
}

void CallLogV(int routing, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    LogV(routing, fmt, args);
    va_end(args);
}

}  // namespace

TEST(HostHooks, ForwardsToTheInstalledFunctions)
{
    EXPECT_EQ("PANIC lib/x.c:3\n", PanicText([] { Panic("PANIC %s:%d\n", "lib/x.c", 3); }));

    HostHookCatcher catcher;
    Warning("disk %s is %d%% full\n", "C:", 93);
    Log("started\n");
    ASSERT_EQ(1u, HostHookCatcher::Warnings().size());
    EXPECT_EQ("disk C: is 93% full\n", HostHookCatcher::Warnings()[0]);
    ASSERT_EQ(1u, HostHookCatcher::Logs().size());
    EXPECT_EQ("started\n", HostHookCatcher::Logs()[0]);

    // Install replaces the whole set, so this set has no warning hook and the catcher's logV was
    // null.
    HostHooks withLogV{};
    withLogV.logV = RecordLogV;
    HostHooks previous = HostHooks_Install(&withLogV);
    EXPECT_EQ(nullptr, previous.logV);
    EXPECT_NE(nullptr, previous.warning);
    CallLogV(120, "frame %d\n", 4);
    EXPECT_EQ(120, g_routing);
    EXPECT_EQ("frame 4\n", HostHookCatcher::Logs().back());
    // Members left empty drop the text.
    Warning("dropped\n");
    EXPECT_EQ(1u, HostHookCatcher::Warnings().size());
    // Restores the catcher's hooks before its destructor puts back the ones it replaced.
    HostHooks_Install(&previous);
}

TEST(HostHooks, SourceFilesAreNamedFromTheLibraryFolder)
{
    struct Case { const char* path; const char* expected; };
    // Only a whole folder named lib counts, so library and libx do not; when lib appears twice,
    // the name starts at the later one, and a path without one comes back whole.
    const Case kCases[] = {
        {"/work/wt/lib/lib/string/str.c", "lib/string/str.c"},
        {"C:\\src\\lib\\misc\\hashTable.c", "lib\\misc\\hashTable.c"},
        {"lib/memory/mem.c", "lib/memory/mem.c"},
        {"/build/library/libx/other.c", "/build/library/libx/other.c"},
        {"str.c", "str.c"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path);
        EXPECT_STREQ(c.expected, HostHooks_SourceFile(c.path));
    }
    EXPECT_STREQ("", HostHooks_SourceFile(nullptr));
}
