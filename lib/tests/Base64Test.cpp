/*
 * Checks the base64 helpers against the standard test vectors. Each plain text must encode to its
 * expected text in a buffer with one extra byte for a terminator. The same encode must fail and
 * report a length of zero when the buffer is one byte short. Decoding must give back the plain
 * text, but only when the output can hold every byte, and the allocating forms must round-trip
 * too. Two further tests pin how decoding treats blanks, padding and foreign characters, and show
 * that validity looks only at the characters within the given length.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/misc/base64.h"

namespace {

const uint8_t* Bytes(const char* text)
{
    return reinterpret_cast<const uint8_t*>(text);
}

// Decodes into a 64-byte stack array limited to outSize and returns only the bytes the decoder
// reported. ok receives the decoder's verdict, so a case can check a partial decode. Callers keep
// outSize at or below 64, the array's size.
std::string Decode(const char* text, size_t outSize, bool* ok)
{
    uint8_t out[64];
    size_t length = 0;
    *ok = Base64_DecodeText(text, out, outSize, &length);
    return std::string(reinterpret_cast<char*>(out), length);
}

}  // namespace

TEST(Base64, EncodesAndDecodesTheRfcVectors)
{
    struct Case { const char* plain; const char* encoded; };
    const Case kCases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.plain);
        size_t plainLength = std::strlen(c.plain);
        size_t needed = Base64_EncodedLength(Bytes(c.plain), plainLength);
        EXPECT_EQ(std::strlen(c.encoded) + 1, needed);

        char text[32];
        // Starts at 99 so the check below proves the encoder wrote the length rather than leaving
        // it untouched.
        size_t textLength = 99;
        ASSERT_TRUE(Base64_Encode(Bytes(c.plain), plainLength, text, needed, &textLength));
        EXPECT_STREQ(c.encoded, text);
        EXPECT_EQ(std::strlen(c.encoded), textLength);
        // Reset so the failing call must itself write the zero.
        textLength = 99;
        EXPECT_FALSE(Base64_Encode(Bytes(c.plain), plainLength, text, needed - 1, &textLength));
        EXPECT_EQ(0u, textLength);

        bool ok = false;
        EXPECT_EQ(c.plain, Decode(c.encoded, plainLength, &ok));
        EXPECT_TRUE(ok);
        // An empty input has no smaller output size to try.
        if (plainLength != 0) {
            Decode(c.encoded, plainLength - 1, &ok);
            EXPECT_FALSE(ok);
        }
        EXPECT_EQ(plainLength, Base64_DecodedLength(c.encoded, std::strlen(c.encoded)));

        char* allocated = nullptr;
        ASSERT_TRUE(Base64_EncodeAlloc(Bytes(c.plain), plainLength, &allocated));
        EXPECT_STREQ(c.encoded, allocated);
        std::free(allocated);

        uint8_t* decoded = nullptr;
        size_t decodedLength = 99;
        ASSERT_TRUE(Base64_DecodeAlloc(c.encoded, &decoded, &decodedLength));
        EXPECT_EQ(std::string(c.plain), std::string(reinterpret_cast<char*>(decoded), decodedLength));
        std::free(decoded);
    }
}

TEST(Base64, DecodingSkipsBlanksStopsAtPaddingAndRejectsStrangers)
{
    struct Case { const char* text; bool ok; const char* plain; };
    const Case kCases[] = {
        {"Zm9v\r\nYmFy", true, "foobar"},
        {" Zm 9v\tYm\vFy\f", true, "foobar"},
        {"Zg==Zm9v", true, "f"},
        {"Zm9v*mFy", false, "foo"},
        {"Zm8", true, "fo"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        // Seeded with the opposite of the expected verdict, so a decoder that never writes ok
        // fails the check.
        bool ok = !c.ok;
        EXPECT_EQ(c.plain, Decode(c.text, 64, &ok));
        EXPECT_EQ(c.ok, ok);
    }
    // Non-null and non-zero starting values show that a failed allocating decode clears both
    // outputs.
    uint8_t* decoded = reinterpret_cast<uint8_t*>(1);
    size_t length = 7;
    EXPECT_FALSE(Base64_DecodeAlloc("Zm9v*mFy", &decoded, &length));
    EXPECT_EQ(nullptr, decoded);
    EXPECT_EQ(0u, length);
}

TEST(Base64, ValidityLooksOnlyAtTheAlphabet)
{
    EXPECT_TRUE(Base64_IsValid("Zm9v+/==", 8));
    EXPECT_FALSE(Base64_IsValid("Zm9v YmFy", 9));
    EXPECT_FALSE(Base64_IsValid("Zm-_", 4));
    // A length of 2 covers only "Zm", so the '-' and '_' after it are never looked at.
    EXPECT_TRUE(Base64_IsValid("Zm-_", 2));
}
