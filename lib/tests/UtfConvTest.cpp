/*
 * Tests the UtfConv converters between UTF-8, UTF-16 and UTF-32, and the UTF-8 legality checks.
 * Each converter takes pointers to a source cursor and end, a target cursor and end, and a strict
 * or lenient mode. The tests check the result code and also how far both cursors moved, since a
 * caller resumes from there. UTF-16 to UTF-8 is compared against ModelUtf16ToUtf8, a
 * character-at-a-time reference, on random input at every target size. The other directions use
 * fixed tables of edge cases.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "lib/string/utfConv.h"

namespace {

// One expected conversion: source units, mode, target room in bytes, result, the bytes written,
// and how many source units were consumed.
struct Utf16To8Case {
    std::vector<uint16_t> source;
    int mode;
    size_t targetRoom;
    UtfConvResult result;
    std::vector<uint8_t> written;
    size_t consumed;
};

// Has no mode field, because each row must give the same answer in both modes.
struct Utf8To16Case {
    std::vector<uint8_t> source;
    size_t targetRoom;
    UtfConvResult result;
    std::vector<uint16_t> written;
    size_t consumed;
};

// One character at a time, straight from the rules: the model the
// converter's faster paths must match unit for unit.
UtfConvResult ModelUtf16ToUtf8(const std::vector<uint16_t>& source, size_t room, int mode,
                               std::vector<uint8_t>& written, size_t& consumed)
{
    written.clear();
    consumed = 0;
    // Each pass converts one whole character, or stops with `consumed` at that character's start.
    while (consumed < source.size()) {
        uint32_t ch = source[consumed];
        size_t units = 1;
        if (ch >= 0xD800 && ch <= 0xDBFF) {
            // A high surrogate as the last unit may still be completed by more input. So it stops
            // with SOURCE_EXHAUSTED in both modes, before the surrogate.
            if (consumed + 1 == source.size()) {
                return UTFCONV_SOURCE_EXHAUSTED;
            }
            uint32_t low = source[consumed + 1];
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // For example, D83D DE00 gives (0x3D << 10) + 0x200 + 0x10000 = 0x1F600, taking
                // two units.
                ch = ((ch - 0xD800) << 10) + (low - 0xDC00) + 0x10000;
                units = 2;
            } else if (mode == UTFCONV_STRICT) {
                return UTFCONV_SOURCE_ILLEGAL;
            }
        } else if (ch >= 0xDC00 && ch <= 0xDFFF && mode == UTFCONV_STRICT) {
            return UTFCONV_SOURCE_ILLEGAL;
        }
        std::vector<uint8_t> bytes;
        // The byte count follows the value: below 0x80 one byte, below 0x800 two, below 0x10000
        // three, else four. For example, 0xE9 gives 0xC0|3 = C3 and 0x80|0x29 = A9.
        if (ch < 0x80) {
            bytes = {static_cast<uint8_t>(ch)};
        } else if (ch < 0x800) {
            bytes = {static_cast<uint8_t>(0xC0 | (ch >> 6)), static_cast<uint8_t>(0x80 | (ch & 0x3F))};
        } else if (ch < 0x10000) {
            bytes = {static_cast<uint8_t>(0xE0 | (ch >> 12)), static_cast<uint8_t>(0x80 | ((ch >> 6) & 0x3F)),
                     static_cast<uint8_t>(0x80 | (ch & 0x3F))};
        } else {
            bytes = {static_cast<uint8_t>(0xF0 | (ch >> 18)), static_cast<uint8_t>(0x80 | ((ch >> 12) & 0x3F)),
                     static_cast<uint8_t>(0x80 | ((ch >> 6) & 0x3F)), static_cast<uint8_t>(0x80 | (ch & 0x3F))};
        }
        // A character is written whole or not at all. `written` never exceeds `room`, so the
        // subtraction cannot wrap.
        if (room - written.size() < bytes.size()) {
            return UTFCONV_TARGET_EXHAUSTED;
        }
        written.insert(written.end(), bytes.begin(), bytes.end());
        consumed += units;
    }
    return UTFCONV_OK;
}

}  // namespace

TEST(UtfConv, Utf16ToUtf8MatchesTheModelAtEveryTargetSize)
{
    // Runs of ASCII of every length around the four-unit step, one- to
    // four-byte characters, pairs, lone and reversed surrogates, in random
    // orders, into every target size from empty to roomy: the fast path
    // must stop and hand over exactly where the model does.
    const std::vector<std::vector<uint16_t>> kFragments = {
        {0x41}, {0x41, 0x42, 0x43}, {0x61, 0x62, 0x63, 0x64}, {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36},
        {0x7F}, {0x80}, {0xE9}, {0x7FF}, {0x800}, {0x20AC}, {0xFFFF}, {0xD7FF}, {0xE000},
        {0xD83D, 0xDE00}, {0xDBFF, 0xDFFF}, {0xD800}, {0xDFFF}, {0xDC00, 0xD800}, {0x00},
    };
    // A fixed seed and a linear congruential step make every run see the same 1500 inputs, so a
    // failure repeats. Each draw is 0 to 32767.
    unsigned int seed = 2024;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    for (int iteration = 0; iteration < 1500; iteration++) {
        std::vector<uint16_t> source;
        // Each input joins 1 to 10 random fragments.
        size_t count = 1 + next() % 10;
        for (size_t i = 0; i < count; i++) {
            const auto& fragment = kFragments[next() % kFragments.size()];
            source.insert(source.end(), fragment.begin(), fragment.end());
        }
        for (int mode : {UTFCONV_STRICT, UTFCONV_LENIENT}) {
            // One UTF-16 unit yields at most three bytes, and a pair yields four for two units. So
            // the largest room always holds the whole source, and the loop also covers every point
            // where the target runs out.
            for (size_t room = 0; room <= source.size() * 3 + 2; room++) {
                std::vector<uint8_t> expected;
                size_t expectedConsumed;
                UtfConvResult expectedResult = ModelUtf16ToUtf8(source, room, mode, expected, expectedConsumed);

                // Eight extra 0xEE bytes past the room's end catch any write beyond it. The last
                // check requires them untouched.
                std::vector<uint8_t> target(room + 8, 0xEE);
                const uint16_t* from = source.data();
                uint8_t* to = target.data();
                UtfConvResult result = UtfConv_Utf16ToUtf8(&from, source.data() + source.size(), &to,
                                                           target.data() + room, mode);
                SCOPED_TRACE(testing::Message() << "iteration " << iteration << " mode " << mode << " room " << room);
                ASSERT_EQ(expectedResult, result);
                // Consumption is measured by how far the source cursor moved.
                ASSERT_EQ(expectedConsumed, static_cast<size_t>(from - source.data()));
                ASSERT_EQ(expected, std::vector<uint8_t>(target.data(), to));
                ASSERT_TRUE(std::all_of(target.begin() + room, target.end(), [](uint8_t b) { return b == 0xEE; }));
            }
        }
    }
}

TEST(UtfConv, Utf16ToUtf8StopsWhereTheRulesSay)
{
    // Rows to trace: {0x41, 0x20AC} with room 3 writes 'A', then lacks the three bytes for € and
    // stops at 1. The pair with room 3 needs four bytes and writes nothing. {0x41, 0xD800} stops
    // before the trailing high surrogate even in lenient mode.
    const Utf16To8Case kCases[] = {
        {{0xD83D, 0xDE00}, UTFCONV_STRICT, 8, UTFCONV_OK, {0xF0, 0x9F, 0x98, 0x80}, 2},
        {{0xDC00}, UTFCONV_STRICT, 8, UTFCONV_SOURCE_ILLEGAL, {}, 0},
        {{0xDC00}, UTFCONV_LENIENT, 8, UTFCONV_OK, {0xED, 0xB0, 0x80}, 1},
        {{0xD800, 0x41}, UTFCONV_STRICT, 8, UTFCONV_SOURCE_ILLEGAL, {}, 0},
        {{0xD800, 0x41}, UTFCONV_LENIENT, 8, UTFCONV_OK, {0xED, 0xA0, 0x80, 0x41}, 2},
        {{0x41, 0xD800}, UTFCONV_LENIENT, 8, UTFCONV_SOURCE_EXHAUSTED, {0x41}, 1},
        {{0x41, 0xE9, 0x20AC}, UTFCONV_STRICT, 8, UTFCONV_OK, {0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC}, 3},
        {{0x41, 0x20AC}, UTFCONV_STRICT, 3, UTFCONV_TARGET_EXHAUSTED, {0x41}, 1},
        {{0x41}, UTFCONV_STRICT, 0, UTFCONV_TARGET_EXHAUSTED, {}, 0},
        {{0xD83D, 0xDE00}, UTFCONV_STRICT, 3, UTFCONV_TARGET_EXHAUSTED, {}, 0},
        {{0xE9, 0xE9}, UTFCONV_STRICT, 3, UTFCONV_TARGET_EXHAUSTED, {0xC3, 0xA9}, 1},
        {{0x7FF, 0x800, 0xFFFF}, UTFCONV_STRICT, 8, UTFCONV_OK, {0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBF}, 3},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << "first unit " << std::hex << c.source[0] << " room " << c.targetRoom);
        // Nine bytes is one past the largest room, so target[written.size()] stays in range. It
        // checks the byte right after the output.
        std::vector<uint8_t> target(9, 0xEE);
        const uint16_t* from = c.source.data();
        uint8_t* to = target.data();
        EXPECT_EQ(c.result, UtfConv_Utf16ToUtf8(&from, c.source.data() + c.source.size(), &to,
                                                target.data() + c.targetRoom, c.mode));
        EXPECT_EQ(c.consumed, static_cast<size_t>(from - c.source.data()));
        EXPECT_EQ(c.written, std::vector<uint8_t>(target.data(), to));
        EXPECT_EQ(0xEE, target[c.written.size()]);
    }
}

TEST(UtfConv, Utf8ToUtf16StopsWhereTheRulesSay)
{
    // The early rows each break one rule: a cut three-byte sequence, an overlong C0 80, a
    // surrogate encoded as ED A0 80, a value beyond 10FFFF, a stray continuation byte, and a
    // five-byte lead. The later ones run out of target: a four-byte character needs two units, so
    // room 1 takes nothing. Five ASCII bytes, C3 A9 and "xy" fill 8 units from 9 bytes.
    const Utf8To16Case kCases[] = {
        {{0x61, 0xE2, 0x82}, 8, UTFCONV_SOURCE_EXHAUSTED, {0x61}, 1},
        {{0xC0, 0x80}, 8, UTFCONV_SOURCE_ILLEGAL, {}, 0},
        {{0xED, 0xA0, 0x80}, 8, UTFCONV_SOURCE_ILLEGAL, {}, 0},
        {{0xF4, 0x90, 0x80, 0x80}, 8, UTFCONV_SOURCE_ILLEGAL, {}, 0},
        {{0x80}, 8, UTFCONV_SOURCE_ILLEGAL, {}, 0},
        {{0xF8, 0x88, 0x80, 0x80, 0x80}, 8, UTFCONV_SOURCE_ILLEGAL, {}, 0},
        {{0xF0, 0x9F, 0x98, 0x80}, 1, UTFCONV_TARGET_EXHAUSTED, {}, 0},
        {{0xF0, 0x9F, 0x98, 0x80}, 2, UTFCONV_OK, {0xD83D, 0xDE00}, 4},
        {{0x41, 0xC3, 0xA9, 0xEF, 0xBF, 0xBF, 0xF4, 0x8F, 0xBF, 0xBF}, 8, UTFCONV_OK,
         {0x41, 0xE9, 0xFFFF, 0xDBFF, 0xDFFF}, 10},
        {{0x41, 0x42}, 1, UTFCONV_TARGET_EXHAUSTED, {0x41}, 1},
        {{0x41, 0xC3}, 8, UTFCONV_SOURCE_EXHAUSTED, {0x41}, 1},
        {{0xC3, 0x41}, 8, UTFCONV_SOURCE_ILLEGAL, {}, 0},
        {{0xE0, 0x80, 0x80}, 8, UTFCONV_SOURCE_ILLEGAL, {}, 0},
        {{0xE2, 0x82, 0x41}, 8, UTFCONV_SOURCE_ILLEGAL, {}, 0},
        {{0xC3, 0xA9, 0xC3, 0xA9}, 1, UTFCONV_TARGET_EXHAUSTED, {0xE9}, 2},
        {{0x61, 0x62, 0x63, 0x64, 0x65, 0xC3, 0xA9, 0x78, 0x79, 0x7A}, 8, UTFCONV_TARGET_EXHAUSTED,
         {0x61, 0x62, 0x63, 0x64, 0x65, 0xE9, 0x78, 0x79}, 9},
        {{0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0xC3, 0xA9}, 8, UTFCONV_TARGET_EXHAUSTED,
         {0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68}, 8},
    };
    for (int mode : {UTFCONV_STRICT, UTFCONV_LENIENT}) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " first byte " << std::hex << int(c.source[0]));
            // Eight units match the largest room, so the target end never points past the buffer.
            std::vector<uint16_t> target(8, 0xEEEE);
            const uint8_t* from = c.source.data();
            uint16_t* to = target.data();
            EXPECT_EQ(c.result, UtfConv_Utf8ToUtf16(&from, c.source.data() + c.source.size(), &to,
                                                    target.data() + c.targetRoom, mode));
            EXPECT_EQ(c.consumed, static_cast<size_t>(from - c.source.data()));
            EXPECT_EQ(c.written, std::vector<uint16_t>(target.data(), to));
        }
    }
}

TEST(UtfConv, Utf32WritersHandleSurrogatesAndOutOfRangeValues)
{
    {
        // 0x110000 is one past the highest code point, 0x10FFFF.
        const uint32_t source[] = {0x110000, 0x41, 0x1F600};
        uint16_t target[8];
        const uint32_t* from = source;
        uint16_t* to = target;
        // Strict mode skips the out-of-range value, converts the rest, and still reports
        // SOURCE_ILLEGAL with the cursor at the end.
        EXPECT_EQ(UTFCONV_SOURCE_ILLEGAL, UtfConv_Utf32ToUtf16(&from, source + 3, &to, target + 8, UTFCONV_STRICT));
        EXPECT_EQ(source + 3, from);
        EXPECT_EQ((std::vector<uint16_t>{0x41, 0xD83D, 0xDE00}), std::vector<uint16_t>(target, to));

        from = source;
        to = target;
        // Lenient mode puts FFFD in place of the out-of-range value and reports OK.
        EXPECT_EQ(UTFCONV_OK, UtfConv_Utf32ToUtf16(&from, source + 3, &to, target + 8, UTFCONV_LENIENT));
        EXPECT_EQ((std::vector<uint16_t>{0xFFFD, 0x41, 0xD83D, 0xDE00}), std::vector<uint16_t>(target, to));

        // Out of room after the skipped value: the target running out is what counts.
        from = source;
        to = target;
        // With two units of room, the skipped value writes nothing and 'A' takes one unit. The
        // pair then needs two with only one left, so the cursor stops at source + 2.
        EXPECT_EQ(UTFCONV_TARGET_EXHAUSTED, UtfConv_Utf32ToUtf16(&from, source + 3, &to, target + 2, UTFCONV_STRICT));
        EXPECT_EQ(source + 2, from);
    }
    {
        const uint32_t surrogate[] = {0x41, 0xD800};
        uint16_t target[4];
        const uint32_t* from = surrogate;
        uint16_t* to = target;
        // Unlike an out-of-range value, a surrogate value stops strict mode at itself, after 'A'.
        // Lenient mode again writes FFFD.
        EXPECT_EQ(UTFCONV_SOURCE_ILLEGAL, UtfConv_Utf32ToUtf16(&from, surrogate + 2, &to, target + 4, UTFCONV_STRICT));
        EXPECT_EQ(surrogate + 1, from);
        from = surrogate;
        to = target;
        EXPECT_EQ(UTFCONV_OK, UtfConv_Utf32ToUtf16(&from, surrogate + 2, &to, target + 4, UTFCONV_LENIENT));
        EXPECT_EQ((std::vector<uint16_t>{0x41, 0xFFFD}), std::vector<uint16_t>(target, to));
    }
    {
        const uint32_t source[] = {0xD800, 0x110000, 0x7FF};
        uint8_t target[16];
        for (int mode : {UTFCONV_STRICT, UTFCONV_LENIENT}) {
            const uint32_t* from = source + 1;
            uint8_t* to = target;
            // From 0x110000 on, both modes write EF BF BD for the bad value, then DF BF for 0x7FF,
            // and both report SOURCE_ILLEGAL.
            EXPECT_EQ(UTFCONV_SOURCE_ILLEGAL, UtfConv_Utf32ToUtf8(&from, source + 3, &to, target + 16, mode));
            EXPECT_EQ((std::vector<uint8_t>{0xEF, 0xBF, 0xBD, 0xDF, 0xBF}), std::vector<uint8_t>(target, to));
        }
        const uint32_t* from = source;
        uint8_t* to = target;
        // A lone surrogate value writes nothing in strict mode. Lenient mode encodes it as ED A0
        // 80 from the same starting point.
        EXPECT_EQ(UTFCONV_SOURCE_ILLEGAL, UtfConv_Utf32ToUtf8(&from, source + 1, &to, target + 16, UTFCONV_STRICT));
        EXPECT_EQ(target, to);
        from = source;
        EXPECT_EQ(UTFCONV_OK, UtfConv_Utf32ToUtf8(&from, source + 1, &to, target + 16, UTFCONV_LENIENT));
        EXPECT_EQ((std::vector<uint8_t>{0xED, 0xA0, 0x80}), std::vector<uint8_t>(target, to));
    }
}

TEST(UtfConv, Utf32ReadersAndWritersRoundTrip)
{
    // The values cover one- to four-byte UTF-8 lengths, ending at 0x10FFFF. That totals
    // 1+2+3+3+3+4+4 = 20 bytes.
    const std::vector<uint32_t> values = {0x24, 0xA2, 0x939, 0x20AC, 0xD55C, 0x10348, 0x10FFFF};
    std::vector<uint8_t> utf8(64);
    const uint32_t* from32 = values.data();
    uint8_t* to8 = utf8.data();
    ASSERT_EQ(UTFCONV_OK, UtfConv_Utf32ToUtf8(&from32, values.data() + values.size(), &to8, utf8.data() + utf8.size(), UTFCONV_STRICT));
    EXPECT_EQ((std::vector<uint8_t>{0x24, 0xC2, 0xA2, 0xE0, 0xA4, 0xB9, 0xE2, 0x82, 0xAC, 0xED, 0x95, 0x9C,
                                    0xF0, 0x90, 0x8D, 0x88, 0xF4, 0x8F, 0xBF, 0xBF}),
              std::vector<uint8_t>(utf8.data(), to8));

    std::vector<uint32_t> back(16);
    const uint8_t* from8 = utf8.data();
    uint32_t* to32 = back.data();
    // Reading stops at to8, the end of what was written, not at the end of the vector.
    ASSERT_EQ(UTFCONV_OK, UtfConv_Utf8ToUtf32(&from8, to8, &to32, back.data() + back.size(), UTFCONV_STRICT));
    EXPECT_EQ(values, std::vector<uint32_t>(back.data(), to32));

    std::vector<uint16_t> utf16(16);
    from8 = utf8.data();
    uint16_t* to16 = utf16.data();
    // In UTF-16 the two four-byte values become surrogate pairs, so 9 units of the 16 are used.
    ASSERT_EQ(UTFCONV_OK, UtfConv_Utf8ToUtf16(&from8, to8, &to16, utf16.data() + utf16.size(), UTFCONV_STRICT));
    std::vector<uint32_t> again(16);
    const uint16_t* from16 = utf16.data();
    to32 = again.data();
    ASSERT_EQ(UTFCONV_OK, UtfConv_Utf16ToUtf32(&from16, to16, &to32, again.data() + again.size(), UTFCONV_STRICT));
    EXPECT_EQ(values, std::vector<uint32_t>(again.data(), to32));

    const uint16_t lone[] = {0x41, 0xDC00};
    from16 = lone;
    to32 = again.data();
    // Strict mode stops at the lone low surrogate, after 'A'. Lenient mode passes it through as
    // the value 0xDC00.
    EXPECT_EQ(UTFCONV_SOURCE_ILLEGAL, UtfConv_Utf16ToUtf32(&from16, lone + 2, &to32, again.data() + 4, UTFCONV_STRICT));
    EXPECT_EQ(lone + 1, from16);
    from16 = lone;
    to32 = again.data();
    EXPECT_EQ(UTFCONV_OK, UtfConv_Utf16ToUtf32(&from16, lone + 2, &to32, again.data() + 4, UTFCONV_LENIENT));
    EXPECT_EQ(0xDC00u, again[1]);
}

TEST(UtfConv, LegalityFollowsTheWellFormedTable)
{
    struct Case { std::vector<uint8_t> bytes; bool legal; };
    // Each byte list is one sequence checked against the well-formed ranges. Rows that fail
    // include a second byte too low after E0 or F0, a surrogate after ED, and a value past F4 8F.
    // A lone C2 with length 1 is accepted, while empty input is not.
    const Case kCases[] = {
        {{0xE0, 0x9F, 0x80}, false}, {{0xE0, 0xA0, 0x80}, true},
        {{0xED, 0x9F, 0xBF}, true}, {{0xED, 0xA0, 0x80}, false},
        {{0xF0, 0x8F, 0xBF, 0xBF}, false}, {{0xF0, 0x90, 0x80, 0x80}, true},
        {{0xF4, 0x8F, 0xBF, 0xBF}, true}, {{0xF4, 0x90, 0x80, 0x80}, false},
        {{0xF5, 0x80, 0x80, 0x80}, false}, {{0xC1, 0xBF}, false}, {{0xC2, 0x80}, true},
        {{0xC2, 0x7F}, false}, {{0xC2}, true}, {{0x80}, false}, {{0x7F}, true},
        {{0xF8, 0x88, 0x80, 0x80, 0x80}, false}, {{}, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << "length " << c.bytes.size() << " first " << std::hex << (c.bytes.empty() ? 0 : int(c.bytes[0])));
        EXPECT_EQ(c.legal, UtfConv_IsLegalUtf8(c.bytes.data(), static_cast<int>(c.bytes.size())));
    }
    const uint8_t euro[] = {0xE2, 0x82, 0xAC};
    // The sequence form takes start and end pointers: the three-byte € is legal, and its first two
    // bytes alone are not.
    EXPECT_TRUE(UtfConv_IsLegalUtf8Sequence(euro, euro + 3));
    EXPECT_FALSE(UtfConv_IsLegalUtf8Sequence(euro, euro + 2));
}
