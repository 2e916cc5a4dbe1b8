/*
 * Tests Crypto: protecting text into byte blocks and back, SHA-256 digests as lower-case hex over
 * elements of several widths, and Base64 encoding. The Protect helper wraps Encrypt into a vector
 * that is empty on failure. Tests pass that vector to Decrypt whole, altered or cut short.
 */
#include "common/Crypto.h"

#include "common/testing/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using qzdcom::Crypto;

// An empty vector signals that Encrypt returned null.
std::vector<BYTE> Protect(const std::wstring& text)
{
    uint32_t length = 0;
    const auto block = Crypto::Encrypt(text, &length);
    if (!block)
        return {};
    return std::vector<BYTE>(block.get(), block.get() + length);
}

TEST(Crypto, ProtectedTextComesBackForTheSameUser)
{
    struct Case {
        std::wstring text;
        std::wstring back;
    };
    // A wide character keeps only its low byte through the round trip. U+00E9 survives, U+0100
    // becomes NUL, and U+4E2D becomes U+002D. The 4000-character text covers a long input.
    const Case kCases[] = {
        {L"abc", L"abc"},
        {L"\u00e9t\u00e9", L"\u00e9t\u00e9"},
        {L"\u0100", std::wstring(1, L'\0')},
        {L"\u4e2dA", L"\u002dA"},
        {std::wstring(4000, L'k'), std::wstring(4000, L'k')},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text.substr(0, 8));
        const std::vector<BYTE> block = Protect(c.text);
        ASSERT_FALSE(block.empty());
        EXPECT_EQ(c.back, Crypto::Decrypt(block.data(), static_cast<uint32_t>(block.size())));
    }
    const std::string narrow = "token";
    uint32_t length = 0;
    // The narrow overload gives a block that decrypts to the same text in wide form.
    const auto block = Crypto::Encrypt(narrow, &length);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(L"token", Crypto::Decrypt(block.get(), length));
}

TEST(Crypto, EachProtectionGivesAnotherBlockWithoutThePlainText)
{
    const std::vector<BYTE> first = Protect(L"refresh-token-value");
    const std::vector<BYTE> second = Protect(L"refresh-token-value");
    ASSERT_FALSE(first.empty());
    // Two protections of the same text must give different blocks.
    EXPECT_NE(first, second);
    const std::string raw(first.begin(), first.end());
    EXPECT_EQ(std::string::npos, raw.find("refresh-token"));
}

TEST(Crypto, EmptyInputIsRefusedAndLogged)
{
    qzdcom::testing::LogCapture log;
    uint32_t length = 77;
    // Both overloads refuse the empty text with null and leave length at 77. Decrypt with length 0
    // returns the empty text.
    EXPECT_EQ(nullptr, Crypto::Encrypt(std::wstring(), &length));
    EXPECT_EQ(nullptr, Crypto::Encrypt(std::string(), &length));
    EXPECT_EQ(77u, length);
    EXPECT_TRUE(log.Contains(L"Encryption text is empty")) << log.text();
    const BYTE any[] = {1};
    EXPECT_EQ(L"", Crypto::Decrypt(any, 0));
    EXPECT_TRUE(log.Contains(L"Decryption text is empty")) << log.text();
}

TEST(Crypto, DamagedBlockGivesAnEmptyText)
{
    std::vector<BYTE> block = Protect(L"abc");
    ASSERT_FALSE(block.empty());
    // The sealed data and its signature lie at the end; Wine does not check every header byte.
    for (const size_t at : {block.size() - 40, block.size() - 1}) {
        SCOPED_TRACE(at);
        qzdcom::testing::LogCapture log;
        std::vector<BYTE> damaged = block;
        damaged[at] ^= 0x5A;
        EXPECT_EQ(L"", Crypto::Decrypt(damaged.data(), static_cast<uint32_t>(damaged.size())));
        EXPECT_TRUE(log.Contains(L"CryptUnprotectData failed, error ")) << log.text();
    }
    // Half a block must also give the empty text.
    const std::vector<BYTE> truncated(block.begin(), block.begin() + block.size() / 2);
    EXPECT_EQ(L"", Crypto::Decrypt(truncated.data(), static_cast<uint32_t>(truncated.size())));
}

TEST(Crypto, Sha256OfEachForm)
{
    const std::wstring emptyDigest = L"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    // The 32-bit vector hashes the four bytes of 0x00636261, so its digest differs from that of
    // the three bytes of abc.
    EXPECT_EQ(L"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
        Crypto::SHA256(std::vector<uint8_t>{'a', 'b', 'c'}));
    // A wide text hashes its UTF-16LE code units: 61 00 62 00 63 00.
    EXPECT_EQ(L"13e228567e8249fce53337f25d7970de3bd68ab2653424c7b8f9fd05e33caedf", Crypto::SHA256(L"abc"));
    EXPECT_EQ(L"13e228567e8249fce53337f25d7970de3bd68ab2653424c7b8f9fd05e33caedf",
        Crypto::SHA256(std::vector<uint16_t>{0x61, 0x62, 0x63}));
    EXPECT_EQ(L"dc1114cd074914bd872cc1f9a23ec910ea2203bc79779ab2e17da25782a624fc",
        Crypto::SHA256(std::vector<uint32_t>{0x00636261}));
    // Empty input of either form hashes zero bytes.
    EXPECT_EQ(emptyDigest, Crypto::SHA256(std::wstring()));
    EXPECT_EQ(emptyDigest, Crypto::SHA256(std::vector<uint8_t>()));
}

TEST(Crypto, Base64Encode)
{
    struct Case {
        std::string bytes;
        const char* text;
    };
    // One, two and three input bytes give two, one and no '=' characters of padding. 0xFB 0xFF
    // 0x00 produces the + and / characters. 60 bytes give 80 characters with no line break.
    const Case kCases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xfb\xff\x00", 3), "+/8A"},
        {std::string(60, 'a'), "YWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFh"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.text, Crypto::Base64Encode(c.bytes));
    }
}

} // namespace
