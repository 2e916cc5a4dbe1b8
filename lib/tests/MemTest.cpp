/*
 * Checks the panicking allocation wrappers. Zero-size requests must succeed, and refused requests
 * must panic with the expected text, adding the file, line and bug number when they are given. It
 * also checks that the strndup and aligned-copy helpers copy exactly the requested bytes.
 * PanicText is used to capture the panic message that each callable produces.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/memory/mem.h"
#include "lib/tests/HostHookCatcher.h"

TEST(Mem, ZeroSizedRequestsNeverPanic)
{
    HostHookCatcher catcher;
    EXPECT_NO_THROW(std::free(Mem_AllocOrPanic(0)));
    EXPECT_NO_THROW(std::free(Mem_CallocOrPanic(0, 16)));
    // Calloc with either factor zero counts as a zero-size request.
    EXPECT_NO_THROW(std::free(Mem_CallocOrPanic(16, 0)));
    EXPECT_NO_THROW(std::free(Mem_ReallocOrPanic(nullptr, 0)));
}

TEST(Mem, RefusedRequestsPanicWithTheirText)
{
    // This size is too large to be granted. Halved and multiplied by 4 it also exceeds SIZE_MAX,
    // so the calloc product overflows.
    const size_t kHuge = SIZE_MAX - 64;
    EXPECT_EQ("Unrecoverable memory allocation failure\n",
              PanicText([&] { Mem_AllocOrPanic(kHuge); }));
    EXPECT_EQ("Unrecoverable memory allocation failure\n",
              PanicText([&] { Mem_CallocOrPanic(kHuge / 2, 4); }));
    EXPECT_EQ("Unrecoverable memory allocation failure at lib/x.c:12\n",
              PanicText([&] { Mem_AllocOrPanicAt(kHuge, -1, "lib/x.c", 12); }));
    // A bug number other than -1 adds ".  Bug number: 42" after the location.
    EXPECT_EQ("Unrecoverable memory allocation failure at lib/x.c:12.  Bug number: 42\n",
              PanicText([&] { Mem_ReallocOrPanicAt(nullptr, kHuge, 42, "lib/x.c", 12); }));
    EXPECT_EQ("Unrecoverable memory allocation failure at f.c:7\n",
              PanicText([] { Mem_AllocFailureAt(-1, "f.c", 7); }));
    EXPECT_EQ("Unrecoverable memory allocation failure\n", PanicText([] { Mem_AllocFailure(); }));
}

TEST(Mem, StrndupStopsAtNulOrLimit)
{
    struct Case { const char* input; size_t n; const char* expected; };
    const Case kCases[] = {
        {"abcdef", 3, "abc"},
        {"ab", 10, "ab"},
        {"abc", 0, ""},
        {"abc", 3, "abc"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.input);
        char* copy = Mem_StrndupOrPanic(c.input, c.n);
        ASSERT_NE(nullptr, copy);
        EXPECT_STREQ(c.expected, copy);
        std::free(copy);
    }
    // A null source returns null instead of panicking.
    EXPECT_EQ(nullptr, Mem_StrndupOrPanic(nullptr, 5));
    EXPECT_EQ(nullptr, Mem_StrdupOrPanic(nullptr));

    // The limit lets it read bytes that are not NUL-terminated.
    const char unterminated[4] = {'w', 'x', 'y', 'z'};
    char* copy = Mem_StrndupOrPanicAt(unterminated, 4, -1, __FILE__, __LINE__);
    EXPECT_STREQ("wxyz", copy);
    std::free(copy);
}

TEST(Mem, CopyAlignedCopiesEveryByteWhateverTheAlignment)
{
    alignas(8) unsigned char source[64];
    for (size_t i = 0; i < sizeof source; i++) {
        source[i] = static_cast<unsigned char>(i * 7 + 1);
    }
    struct Case { size_t dstOffset; size_t srcOffset; size_t length; };
    // The rows mix matching, mismatched and zero offsets and lengths; for example, 1/3/13 starts
    // the two pointers off an 8-byte boundary by different amounts.
    const Case kCases[] = {{0, 0, 48}, {4, 4, 20}, {1, 3, 13}, {0, 0, 13}, {8, 8, 0}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.dstOffset << "/" << c.srcOffset << "/" << c.length);
        alignas(8) unsigned char target[64];
        std::memset(target, 0xEE, sizeof target);
        EXPECT_EQ(target + c.dstOffset,
                  Mem_CopyAligned(target + c.dstOffset, source + c.srcOffset, c.length));
        EXPECT_EQ(0, std::memcmp(target + c.dstOffset, source + c.srcOffset, c.length));
        // The 0xEE byte right after the copied range shows nothing past the length was written.
        EXPECT_EQ(0xEE, target[c.dstOffset + c.length]);
    }
}
