/*
 * Tests the growable byte buffer: the capacity it picks when an append outgrows its block, and
 * that appending nothing allocates nothing. It also checks that a refused growth leaves block,
 * size and contents untouched, while the panicking form reports the caller's file and line.
 * Further cases follow how trim, copy, detach and attach move the block, its size and its
 * allocation. A helper builds buffers with a chosen allocation and size by resizing, filling with
 * 'a' and then setting the size, so growth cases can check that old bytes survive a move.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/memory/byteBuffer.h"
#include "lib/tests/HostHookCatcher.h"

namespace {

// A buffer whose block is already allocated to the given size.
ByteBuffer BufferWithAllocation(uint64_t allocated, uint64_t used)
{
    ByteBuffer buf;
    ByteBuffer_Init(&buf);
    EXPECT_TRUE(ByteBuffer_Resize(&buf, allocated));
    // Filled so each growth case can check that the last old byte is still 'a' after the block
    // moves.
    std::memset(buf.data, 'a', static_cast<size_t>(allocated));
    ByteBuffer_SetSize(&buf, used);
    return buf;
}

}  // namespace

TEST(ByteBuffer, GrowsByTheGrowthRule)
{
    struct Case { uint64_t allocated; uint64_t used; uint64_t append; uint64_t expected; };
    // Rows read as allocated, used, appended, expected allocation. An empty buffer gets 1024 even
    // for 10 bytes. A full block doubles, from 1024 to 2048 and from 262144 to 524288, but a full
    // 524288 grows by half to 786432. When the rule gives less than needed, the exact size is
    // taken: 0 + 5000 gives 5000 and 300000 gives 300000. 1000 + 24 still fits in 1024, so nothing
    // moves.
    const Case kCases[] = {
        {0, 0, 10, 1024},
        {1024, 1024, 1, 2048},
        {131072, 131072, 1, 262144},
        {262144, 262144, 1, 524288},
        {524288, 524288, 1, 786432},
        {1024, 0, 5000, 5000},
        {0, 0, 300000, 300000},
        {1024, 1000, 24, 1024},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.allocated << "+" << c.append);
        ByteBuffer buf = BufferWithAllocation(c.allocated, c.used);
        std::vector<uint8_t> bytes(static_cast<size_t>(c.append), 'z');
        ASSERT_TRUE(ByteBuffer_Append(&buf, bytes.data(), c.append));
        EXPECT_EQ(c.expected, ByteBuffer_GetAllocated(&buf));
        EXPECT_EQ(c.used + c.append, ByteBuffer_GetSize(&buf));
        // The last appended byte lands at size - 1, right after the bytes already used.
        EXPECT_EQ('z', buf.data[buf.size - 1]);
        if (c.used != 0) {
            EXPECT_EQ('a', buf.data[c.used - 1]);
        }
        ByteBuffer_Destroy(&buf);
    }
}

TEST(ByteBuffer, AppendOfNothingTouchesNothing)
{
    ByteBuffer buf;
    ByteBuffer_Init(&buf);
    EXPECT_TRUE(ByteBuffer_Append(&buf, nullptr, 0));
    EXPECT_EQ(nullptr, ByteBuffer_GetData(&buf));
    EXPECT_EQ(0u, ByteBuffer_GetAllocated(&buf));
}

TEST(ByteBuffer, RefusedGrowthLeavesTheBufferAsItWas)
{
    ByteBuffer buf;
    ByteBuffer_Init(&buf);
    ASSERT_TRUE(ByteBuffer_Append(&buf, "abc", 3));
    uint8_t* before = buf.data;

    // Half of UINT64_MAX cannot be allocated. 3 + (UINT64_MAX - 1) wraps past UINT64_MAX. Both
    // must fail before the block is touched.
    EXPECT_FALSE(ByteBuffer_Enlarge(&buf, UINT64_MAX / 2));
    EXPECT_FALSE(ByteBuffer_Append(&buf, "x", UINT64_MAX - 1));
    EXPECT_EQ(before, buf.data);
    EXPECT_EQ(3u, buf.size);
    // 1024 is the minimum block the growth rule gave the first 3-byte append.
    EXPECT_EQ(1024u, buf.allocated);
    EXPECT_EQ(0, std::memcmp(buf.data, "abc", 3));

    // The panicking append's message carries the file and line passed in, not those of the test.
    EXPECT_EQ("Unrecoverable memory allocation failure at lib/y.c:9\n",
              PanicText([&] { ByteBuffer_AppendOrPanic(&buf, "x", UINT64_MAX - 1, "lib/y.c", 9); }));
    ByteBuffer_Destroy(&buf);
}

TEST(ByteBuffer, TrimDetachAndCopy)
{
    ByteBuffer buf;
    ByteBuffer_Init(&buf);
    // Six bytes include the terminating zero, so the block and its copies can be read as C
    // strings.
    ASSERT_TRUE(ByteBuffer_Append(&buf, "hello", 6));
    // Trim shrinks the allocation down to the size, 6.
    ASSERT_TRUE(ByteBuffer_Trim(&buf));
    EXPECT_EQ(6u, buf.allocated);

    ByteBuffer copy;
    ASSERT_TRUE(ByteBuffer_Copy(&buf, &copy));
    EXPECT_NE(buf.data, copy.data);
    EXPECT_EQ(6u, copy.size);
    EXPECT_EQ(6u, copy.allocated);
    EXPECT_STREQ("hello", reinterpret_cast<char*>(copy.data));
    ByteBuffer_Destroy(&copy);

    char* data = static_cast<char*>(ByteBuffer_CopyData(&buf));
    EXPECT_STREQ("hello", data);
    std::free(data);

    char* detached = static_cast<char*>(ByteBuffer_Detach(&buf));
    EXPECT_STREQ("hello", detached);
    EXPECT_EQ(nullptr, buf.data);
    EXPECT_EQ(0u, buf.size);
    EXPECT_EQ(0u, buf.allocated);

    // Attach takes the detached block back, setting size and allocation both to 6.
    ByteBuffer_Attach(&buf, detached, 6);
    EXPECT_EQ(6u, buf.size);
    EXPECT_EQ(6u, buf.allocated);
    ByteBuffer_SetSize(&buf, 0);
    // Trimming at size zero frees the block entirely instead of keeping an empty allocation.
    EXPECT_TRUE(ByteBuffer_Trim(&buf));
    EXPECT_EQ(0u, buf.allocated);
    EXPECT_EQ(nullptr, buf.data);
    ByteBuffer_Destroy(&buf);
}

TEST(ByteBuffer, SizeZeroKeepsNoBlock)
{
    // A buffer that never had a block, and one that had.
    ByteBuffer never;
    ByteBuffer_Init(&never);
    EXPECT_TRUE(ByteBuffer_Trim(&never));
    EXPECT_EQ(nullptr, never.data);
    // Resizing to zero a buffer that has no block still succeeds without allocating.
    EXPECT_TRUE(ByteBuffer_Resize(&never, 0));
    EXPECT_EQ(nullptr, never.data);
    EXPECT_EQ(0u, never.allocated);

    ByteBuffer had = BufferWithAllocation(16, 0);
    EXPECT_TRUE(ByteBuffer_Resize(&had, 0));
    EXPECT_EQ(nullptr, had.data);
    EXPECT_EQ(0u, had.allocated);
    ByteBuffer_Destroy(&had);
}

TEST(ByteBuffer, BuildsLongTextAcrossManyGrowths)
{
    ByteBuffer buf;
    ByteBuffer_Init(&buf);
    std::string expected;
    // 50000 appends force many regrowths. The final zero byte lets the whole buffer be compared as
    // one C string.
    for (int i = 0; i < 50000; i++) {
        std::string piece = std::to_string(i) + ",";
        ASSERT_TRUE(ByteBuffer_Append(&buf, piece.data(), piece.size()));
        expected += piece;
    }
    ASSERT_TRUE(ByteBuffer_Append(&buf, "", 1));
    EXPECT_EQ(expected, reinterpret_cast<char*>(buf.data));
    EXPECT_GE(buf.allocated, buf.size);
    ByteBuffer_Destroy(&buf);
}
