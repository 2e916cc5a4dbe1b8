/*
 * Tests the SHA-1 routines and the UUID helpers that use them: GUID and spaced text, the style
 * bytes, and the search of an SMBIOS table for the system UUID. It also covers the machine GUID
 * and host UUID, path-based UUIDs under several schemes, and random UUIDs. The anonymous-namespace
 * helpers build inputs. Sha1Hex hashes data fed in pieces. AddStructure, SystemInfo and Record
 * assemble an SMBIOS table in memory. Take turns a heap string result into a std::string and frees
 * it. Tests that reach the host install a HostHookCatcher so their warnings can be read.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HostHookCatcher.h"
#include "lib/uuid/sha1.h"
#include "lib/uuid/uuid.h"

namespace {

std::string Take(char* text)
{
    std::string s = text != nullptr ? text : "<none>";
    std::free(text);
    return s;
}

std::string Sha1Hex(const std::string& data, size_t piece)
{
    SHA1_CTX ctx;
    SHA1_Init(&ctx);
    // Feeding the data in pieces checks that partial blocks carry over between updates. The last
    // piece is shorter when the size is not a multiple of `piece`.
    for (size_t i = 0; i < data.size(); i += piece) {
        SHA1_Update(&ctx, data.data() + i, std::min(piece, data.size() - i));
    }
    uint8_t digest[20];
    SHA1_Final(digest, &ctx);
    // 40 hex digits plus NUL. Each snprintf writes two digits and a NUL that the next step
    // overwrites, and the last NUL ends the string.
    char hex[41];
    for (int i = 0; i < 20; i++) {
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    }
    return hex;
}

// One SMBIOS structure: header, formatted bytes, then its strings and the double NUL.
void AddStructure(std::vector<uint8_t>& table, uint8_t type, const std::vector<uint8_t>& formatted,
                  const std::vector<std::string>& strings)
{
    table.push_back(type);
    // The length byte counts the four-byte header plus the formatted bytes. The two handle bytes
    // are zero.
    table.push_back(static_cast<uint8_t>(formatted.size() + 4));
    table.push_back(0);
    table.push_back(0);
    table.insert(table.end(), formatted.begin(), formatted.end());
    for (const auto& s : strings) {
        table.insert(table.end(), s.begin(), s.end());
        table.push_back(0);
    }
    // A structure with no strings still needs two NULs: this one plus the one added below.
    if (strings.empty()) {
        table.push_back(0);
    }
    table.push_back(0);
}

std::vector<uint8_t> SystemInfo(uint8_t first, bool allSame = false)
{
    // 23 formatted bytes make a length of 27. The 16 UUID bytes start at f[4], which is offset 8
    // from the header. `allSame` fills them with one value, which the search treats as unset.
    std::vector<uint8_t> f(23, 0);  // formatted length 27 >= 24
    for (int i = 0; i < 16; i++) {
        f[4 + i] = allSame ? first : static_cast<uint8_t>(first + i);  // the UUID at offset 8
    }
    return f;
}

std::vector<uint8_t> Record(const std::vector<uint8_t>& table)
{
    // An eight-byte prefix, zero except for the table length as a native-order 32-bit value at
    // offset 4, then the table.
    std::vector<uint8_t> record(8, 0);
    const uint32_t length = static_cast<uint32_t>(table.size());
    std::memcpy(record.data() + 4, &length, 4);
    record.insert(record.end(), table.begin(), table.end());
    return record;
}

}  // namespace

TEST(Sha1, GivesTheStandardDigests)
{
    const struct { std::string data; const char* digest; } cases[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto& c : cases) {
        // The million-byte input skips pieces of 1 and 7 to keep the run short. Lengths 55, 56 and
        // 64 sit on either side of the point where padding needs a second block.
        for (size_t piece : {size_t(1), size_t(7), size_t(64), size_t(1000000)}) {
            if (c.data.size() > 1000 && piece < 64) {
                continue;
            }
            EXPECT_EQ(c.digest, Sha1Hex(c.data, piece)) << c.data.size() << "/" << piece;
        }
    }
}

TEST(Uuid, ParsesAndFormatsTexts)
{
    uint8_t bytes[16];
    ASSERT_TRUE(UUID_ParseGuidText(bytes, "00112233-4455-6677-8899-aabbccddeeff"));
    const std::string spaced = Take(UUID_FormatSpacedText(bytes));
    // GUID text stores its first three fields byte-reversed: 00112233 becomes 33 22 11 00. The
    // spaced text lists all 16 bytes in memory order.
    EXPECT_EQ("33 22 11 00 55 44 77 66-88 99 aa bb cc dd ee ff", spaced);
    char guid[40];
    // Converting spaced text to GUID text only regroups the bytes as listed, with no reversal. It
    // returns the caller's buffer.
    EXPECT_STREQ("33221100-5544-7766-8899-aabbccddeeff",
                 UUID_SpacedToGuidText(spaced.c_str(), guid, sizeof guid));
    uint8_t again[16];
    ASSERT_TRUE(UUID_ParseSpacedText(again, spaced.c_str()));
    EXPECT_EQ(0, std::memcmp(bytes, again, 16));

    // A missing digit, a non-hex character, a missing byte or a missing dash is rejected. The
    // converter returns null instead of the buffer.
    EXPECT_FALSE(UUID_ParseGuidText(bytes, "00112233-4455-6677-8899-aabbccddee"));
    EXPECT_FALSE(UUID_ParseGuidText(bytes, "0011223x-4455-6677-8899-aabbccddeeff"));
    EXPECT_FALSE(UUID_ParseSpacedText(bytes, "33 22 11 00 55 44 77 66-88 99 aa bb cc dd ee"));
    EXPECT_EQ(nullptr, UUID_SpacedToGuidText("33 22 11 00 55 44 77 66-88 99 aa bb cc dd ee",
                                              guid, sizeof guid));
    EXPECT_FALSE(UUID_ParseSpacedText(bytes, "33 22 11 00 55 44 77 66 88 99 aa bb cc dd ee ff"));
}

TEST(Uuid, Styles)
{
    // The style is read from the first bytes: 'R' with any second byte gives R, "TQ" gives TQ, and
    // "TX" gives none.
    uint8_t b[16] = {'R', 'x'};
    EXPECT_EQ(UUID_STYLE_R, UUID_GetStyle(b));
    b[0] = 'T';
    b[1] = 'Q';
    EXPECT_EQ(UUID_STYLE_TQ, UUID_GetStyle(b));
    b[1] = 'X';
    EXPECT_EQ(UUID_STYLE_NONE, UUID_GetStyle(b));
    UUID_SetStyle(b, UUID_STYLE_B, 7);
    EXPECT_EQ(UUID_STYLE_B, UUID_GetStyle(b));
    // The byte passed to SetStyle is what IsStyleWithByte matches. 8 fails until the style is set
    // again with 8.
    EXPECT_TRUE(UUID_IsStyleWithByte(b, 7));
    EXPECT_FALSE(UUID_IsStyleWithByte(b, 8));
    UUID_SetStyle(b, UUID_STYLE_P, 8);
    EXPECT_TRUE(UUID_IsStyleWithByte(b, 8));
    UUID_SetStyle(b, UUID_STYLE_TQ, 0);
    EXPECT_FALSE(UUID_IsStyleWithByte(b, 'Q'));
    // 9 is not a style, so SetStyle panics. rfind(..., 0) == 0 checks the text starts with the
    // NOT_REACHED marker.
    EXPECT_EQ(0u, PanicText([&] { UUID_SetStyle(b, 9, 0); }).rfind("NOT_REACHED lib/uuid/uuid.c", 0));
}

TEST(Uuid, FindsTheSmbiosSystemUuid)
{
    char out[48];
    std::vector<uint8_t> table;
    // A type-0 structure with strings comes first, so the search must skip its strings to reach
    // type 1. Type 127 ends the table. The answer lists bytes 10 to 1f in order.
    AddStructure(table, 0, std::vector<uint8_t>(20, 1), {"BIOS vendor", "1.0"});
    AddStructure(table, 1, SystemInfo(0x10), {"Maker", "Model"});
    AddStructure(table, 127, {}, {});
    auto record = Record(table);
    ASSERT_TRUE(UUIDFindSmbiosUuid(record.data(), record.size(), out));
    EXPECT_STREQ("10 11 12 13 14 15 16 17-18 19 1a 1b 1c 1d 1e 1f", out);

    // All-equal bytes (no UUID set) are skipped; a later structure replaces an earlier answer.
    table.clear();
    AddStructure(table, 1, SystemInfo(0xFF, true), {});
    auto onlyFF = Record(table);
    EXPECT_FALSE(UUIDFindSmbiosUuid(onlyFF.data(), onlyFF.size(), out));
    AddStructure(table, 1, SystemInfo(0x40), {"x"});
    // The later all-zero UUID is skipped like the all-FF one, so the answer from the 0x40
    // structure stands.
    AddStructure(table, 1, SystemInfo(0x00, true), {});
    auto later = Record(table);
    ASSERT_TRUE(UUIDFindSmbiosUuid(later.data(), later.size(), out));
    EXPECT_EQ(0, std::strncmp(out, "40 41", 5));

    // A short formatted part, a structure cut by the end, and nonsense lengths are not read.
    table.clear();
    // Ten formatted bytes give a length of 14. That is below the 24 needed to reach the end of the
    // UUID at offset 8 + 16.
    AddStructure(table, 1, std::vector<uint8_t>(10, 5), {});
    auto shortOne = Record(table);
    EXPECT_FALSE(UUIDFindSmbiosUuid(shortOne.data(), shortOne.size(), out));
    table.clear();
    AddStructure(table, 1, SystemInfo(0x20), {});
    // Only the first 20 bytes are kept, ending inside the UUID's 16 bytes, so nothing is read.
    auto cut = Record(std::vector<uint8_t>(table.begin(), table.begin() + 20));
    EXPECT_FALSE(UUIDFindSmbiosUuid(cut.data(), cut.size(), out));
    auto lying = Record(table);
    // The length field claims far more than is present. With the whole buffer the UUID is still
    // found, while a 4-byte buffer, shorter than the 8-byte prefix, fails.
    const uint32_t huge = 0xFFFFFF;
    std::memcpy(lying.data() + 4, &huge, 4);
    EXPECT_TRUE(UUIDFindSmbiosUuid(lying.data(), lying.size(), out));
    EXPECT_FALSE(UUIDFindSmbiosUuid(lying.data(), 4, out));
}

TEST(Uuid, HostUuidAndMachineGuid)
{
    HostHookCatcher catcher;
    const char* guid = UUID_GetMachineGuid();
    ASSERT_NE(nullptr, guid);
    EXPECT_EQ(36u, std::strlen(guid)) << guid;
    // The second call returns the same pointer, and the copy is a heap string with the same text.
    EXPECT_EQ(guid, UUID_GetMachineGuid());  // cached
    EXPECT_EQ(guid, Take(UUID_CopyMachineGuid()));

    const std::string host = UUID_GetHostUUID();
    uint8_t bytes[16];
    // Wine gives the firmware table or WMI's product UUID; either way spaced text.
    EXPECT_TRUE(UUID_ParseSpacedText(bytes, host.c_str())) << host;
    EXPECT_EQ(host, Take(UUID_CopyHostUUID()));

    // The boot cache was written where it is read: the 32-bit view.
    HKEY key;
    // KEY_WOW64_32KEY opens the 32-bit registry view, where the host UUID text is cached under
    // "UUIDHost".
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dariri, Inc.\\volatile",
                                           0, KEY_READ | KEY_WOW64_32KEY, &key));
    // Zero-filled, so a value stored without its NUL still reads as a terminated string if it
    // fits.
    char cached[64] = {};
    DWORD size = sizeof cached;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "UUIDHost", nullptr, nullptr,
                                              reinterpret_cast<BYTE*>(cached), &size));
    RegCloseKey(key);
    EXPECT_EQ(host, cached);
}

TEST(Uuid, LocationUuids)
{
    HostHookCatcher catcher;
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    // The process id makes the directory name unique, so concurrent runs do not collide.
    const std::string dir = std::string(base) + "UuidLocation" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
    // A lower-case copy of the path shows which schemes ignore letter case.
    std::string lower = dir;
    for (auto& ch : lower) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }

    // Scheme 0 hashes the machine GUID and the path as given.
    const std::string zero = Take(UUID_Create(dir.c_str(), 0));
    SHA1_CTX sha;
    SHA1_Init(&sha);
    SHA1_Update(&sha, UUID_GetMachineGuid(), std::strlen(UUID_GetMachineGuid()));
    SHA1_Update(&sha, dir.data(), dir.size());
    uint8_t digest[20];
    SHA1_Final(digest, &sha);
    // Scheme 0 keeps the first 16 digest bytes with the first two replaced by 'T' and 'Q', the TQ
    // style.
    digest[0] = 'T';
    digest[1] = 'Q';
    EXPECT_EQ(Take(UUID_FormatSpacedText(digest)), zero);
    // Scheme 0 hashes the path exactly as given, so the lower-case spelling gives a different
    // UUID.
    EXPECT_NE(zero, Take(UUID_Create(lower.c_str(), 0)));

    for (int scheme : {1, 2, 3}) {
        const std::string a = Take(UUID_Create(dir.c_str(), scheme));
        // Schemes 1 to 3 give the same UUID for either spelling of the path.
        EXPECT_EQ(a, Take(UUID_Create(lower.c_str(), scheme))) << scheme;
        EXPECT_EQ(0u, a.rfind("54 51 ", 0)) << a;  // "TQ"
    }
    EXPECT_EQ("<none>", Take(UUID_Create(dir.c_str(), 4)));
    ASSERT_FALSE(HostHookCatcher::Warnings().empty());
    EXPECT_EQ("UUID_Create unknown scheme control value 4\n", HostHookCatcher::Warnings().back());
    // Runs only if every ASSERT above passed. Otherwise the directory stays behind.
    RemoveDirectoryA(dir.c_str());
}

TEST(Uuid, RandomAndMachineIdUuids)
{
    uint8_t bytes[16];
    const std::string first = Take(UUID_CreateRandom());
    const std::string second = Take(UUID_CreateRandom());
    ASSERT_TRUE(UUID_ParseSpacedText(bytes, first.c_str())) << first;
    EXPECT_EQ(UUID_STYLE_R, UUID_GetStyle(bytes));
    ASSERT_TRUE(UUID_ParseSpacedText(bytes, second.c_str())) << second;
    // Two random UUIDs in a row must differ.
    EXPECT_NE(first, second);

    // The byte 0x5A is passed with style B, and the parsed result must carry style B.
    const std::string styled = Take(UUID_CreateRandomStyled(0x5A, UUID_STYLE_B));
    ASSERT_TRUE(UUID_ParseSpacedText(bytes, styled.c_str())) << styled;
    EXPECT_EQ(UUID_STYLE_B, UUID_GetStyle(bytes));

    // The machine's identity does not change between calls.
    const std::string machine = Take(UUID_FromMachineID());
    ASSERT_TRUE(UUID_ParseSpacedText(bytes, machine.c_str())) << machine;
    EXPECT_EQ(UUID_STYLE_R, UUID_GetStyle(bytes));
    EXPECT_EQ(machine, Take(UUID_FromMachineID()));
}
