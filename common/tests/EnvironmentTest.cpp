#include <windows.h>

#include <gtest/gtest.h>

namespace {

// Text tests assume the English locale the test prefix is pinned to; a host
// locale leaking through would change every narrow conversion.
TEST(TestEnvironment, AnsiCodePageIsPinnedTo1252)
{
    EXPECT_EQ(1252u, GetACP());
}

} // namespace
