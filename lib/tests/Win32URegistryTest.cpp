/*
 * Tests the UTF-8 registry wrappers against the real registry under HKEY_CURRENT_USER. Each
 * fixture test gets a fresh key from SetUp and writes values through either the wrappers or the
 * raw wide API via SetWide, then reads them back through the other side. The tests check that
 * sizes are reported in UTF-8 bytes, that ill-formed UTF-16 or UTF-8 yields ERROR_INVALID_DATA,
 * and that typed getters check the stored type. TearDown closes the handle before deleting the
 * whole subtree.
 */
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "lib/misc/win32uRegistry.h"

namespace {

// A scratch key under HKCU, deleted with everything in it after each test.
class TempRegKey : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and tick count make the key name differ between concurrent runs and
        // between consecutive tests, so one test cannot read another's leftovers.
        m_path = "Software\\Dovuzor-tests\\lib-" + std::to_string(GetCurrentProcessId()) + "-" +
                 std::to_string(GetTickCount());
        ASSERT_EQ(ERROR_SUCCESS, Win32U_RegCreateKeyEx(HKEY_CURRENT_USER, m_path.c_str(), 0,
                                                       nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                                       &m_key, nullptr));
    }
    void TearDown() override
    {
        RegCloseKey(m_key);
        // The recursive delete also removes any subkeys a test created and did not delete.
        Win32U_RegDeleteKeyRecursive(HKEY_CURRENT_USER, m_path.c_str());
    }
    void SetWide(const wchar_t* name, DWORD type, const void* data, DWORD size)
    {
        // Bypasses the UTF-8 layer, so tests can store exact UTF-16 bytes, including odd sizes and
        // unpaired surrogates that the wrappers would refuse.
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(m_key, name, 0, type, (const BYTE*)data, size));
    }

    std::string m_path;
    HKEY m_key = nullptr;
};

} // namespace

TEST_F(TempRegKey, QueryValueExSizesBufferInUtf8Bytes)
{
    // 8 bytes are three UTF-16 units plus the terminator. On success the size comes back as 3, and
    // the '#'-filled buffer holds a terminated "abc".
    SetWide(L"abc", REG_SZ, L"abc", 8);
    char buffer[8];
    DWORD size = 4;
    DWORD type = 0;
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(ERROR_SUCCESS, Win32U_RegQueryValueEx(m_key, "abc", nullptr, &type, (BYTE*)buffer, &size));
    EXPECT_EQ(3u, size);
    EXPECT_EQ(REG_SZ, type);
    EXPECT_STREQ("abc", buffer);

    // With too small a buffer, or with no buffer, the reported need is 16, twice the 8 stored
    // UTF-16 bytes, rather than the exact converted length.
    size = 3;
    EXPECT_EQ(ERROR_MORE_DATA, Win32U_RegQueryValueEx(m_key, "abc", nullptr, nullptr, (BYTE*)buffer, &size));
    EXPECT_EQ(16u, size);
    size = 0;
    EXPECT_EQ(ERROR_SUCCESS, Win32U_RegQueryValueEx(m_key, "abc", nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(16u, size);

    // Binary data is not converted, so the needed size is exactly the 3 stored bytes.
    SetWide(L"bin", REG_BINARY, "\x01\x02\x03", 3);
    size = 2;
    EXPECT_EQ(ERROR_MORE_DATA, Win32U_RegQueryValueEx(m_key, "bin", nullptr, &type, (BYTE*)buffer, &size));
    EXPECT_EQ(3u, size);
}

TEST_F(TempRegKey, StringsRoundTripAsUtf8)
{
    // Both the name and the data are UTF-8. The direct wide read below shows the wrapper stored
    // proper UTF-16 under the converted name.
    ASSERT_EQ(ERROR_SUCCESS, Win32U_RegSetString(m_key, "caf\xC3\xA9", "\xE2\x82\xAC 5"));
    wchar_t wide[8];
    DWORD wideSize = sizeof wide;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(m_key, L"caf\u00e9", nullptr, nullptr, (BYTE*)wide, &wideSize));
    EXPECT_EQ(2u * 3 + 2, wideSize);  // the terminator is stored
    EXPECT_STREQ(L"\u20ac 5", wide);

    char text[16];
    DWORD size = sizeof text;
    ASSERT_EQ(ERROR_SUCCESS, Win32U_RegQueryString(m_key, "caf\xC3\xA9", text, &size));
    EXPECT_EQ(6u, size);  // three UTF-8 bytes, two ASCII and the terminator
    EXPECT_STREQ("\xE2\x82\xAC 5", text);
    // 5 is one byte short of the 6 needed, so the call fails and writes back the exact need.
    size = 5;
    EXPECT_EQ(ERROR_MORE_DATA, Win32U_RegQueryString(m_key, "caf\xC3\xA9", text, &size));
    EXPECT_EQ(6u, size);

    // 6 bytes: 'a' and its null, a two-byte UTF-8 character and its null, then the literal's own
    // null ending the list.
    ASSERT_EQ(ERROR_SUCCESS, Win32U_RegSetMultiString(m_key, "multi", "a\0\xC3\xA9\0", 6));
    size = sizeof text;
    ASSERT_EQ(ERROR_SUCCESS, Win32U_RegQueryMultiString(m_key, "multi", text, &size));
    EXPECT_EQ(0, memcmp("a\0\xC3\xA9\0", text, 6));
    // The plain string getter refuses a value stored as a multi-string.
    EXPECT_EQ(ERROR_INVALID_DATA, Win32U_RegQueryString(m_key, "multi", text, &size));
}

TEST_F(TempRegKey, TypedGettersCheckTheType)
{
    ASSERT_EQ(ERROR_SUCCESS, Win32U_RegSetDword(m_key, "n", 42));
    ASSERT_EQ(ERROR_SUCCESS, Win32U_RegSetString(m_key, "s", "x"));
    DWORD value = 0;
    EXPECT_EQ(ERROR_SUCCESS, Win32U_RegQueryDword(m_key, "n", &value));
    EXPECT_EQ(42u, value);
    value = 7;
    // A type mismatch leaves the output untouched, as the preset 7 shows.
    EXPECT_EQ(ERROR_INVALID_DATA, Win32U_RegQueryDword(m_key, "s", &value));
    EXPECT_EQ(7u, value);
    BYTE bytes[4];
    DWORD size = sizeof bytes;
    EXPECT_EQ(ERROR_INVALID_DATA, Win32U_RegQueryBinary(m_key, "n", bytes, &size));
    // A missing value gives the registry's own not-found status, not invalid data.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, Win32U_RegQueryDword(m_key, "missing", &value));
}

TEST_F(TempRegKey, InvalidTextGivesInvalidData)
{
    // 0xD800 is a high surrogate with no low surrogate after it, so this UTF-16 cannot be
    // converted.
    const wchar_t lone[] = {0xD800, 0x0041, 0};
    SetWide(L"lone", REG_SZ, lone, sizeof lone);
    char text[16];
    DWORD size = sizeof text;
    EXPECT_EQ(ERROR_INVALID_DATA, Win32U_RegQueryString(m_key, "lone", text, &size));
    size = sizeof text;
    EXPECT_EQ(ERROR_INVALID_DATA, Win32U_RegQueryValueEx(m_key, "lone", nullptr, nullptr, (BYTE*)text, &size));

    // Ill-formed UTF-8 in the data, in a value name or in a subkey path is refused. An overlong
    // encoding counts as ill-formed too, and the output handle stays null.
    EXPECT_EQ(ERROR_INVALID_DATA, Win32U_RegSetString(m_key, "bad", "a\xC3"));
    EXPECT_EQ(ERROR_INVALID_DATA, Win32U_RegSetString(m_key, "b\xFF", "a"));
    HKEY opened = nullptr;
    EXPECT_EQ(ERROR_INVALID_DATA, Win32U_RegOpenKeyEx(m_key, "\xC0\x80", 0, KEY_READ, &opened));
    EXPECT_EQ(nullptr, opened);

    // A value name ending in a lone low surrogate. The loop reads every index until
    // ERROR_NO_MORE_ITEMS and needs only one of them to report invalid data.
    SetWide(L"key\xDC00", REG_DWORD, "\0\0\0\0", 4);
    char name[64];
    DWORD nameSize = sizeof name;
    DWORD index = 0;
    LSTATUS status;
    bool sawInvalid = false;
    while ((status = Win32U_RegEnumValue(m_key, index++, name, &nameSize, nullptr, nullptr,
                                         nullptr, nullptr)) != ERROR_NO_MORE_ITEMS) {
        sawInvalid |= status == ERROR_INVALID_DATA;
        // The name size is in-out, so it is reset before each call.
        nameSize = sizeof name;
    }
    EXPECT_TRUE(sawInvalid);
}

TEST_F(TempRegKey, AllocReadsUpToTheValuesOwnTerminator)
{
    // "ab", its terminator, then an odd trailing byte that is not UTF-16.
    SetWide(L"junk", REG_SZ, "a\0b\0\0\0x", 7);
    void* data = nullptr;
    DWORD size = 0;
    DWORD type = 0;
    // The alloc form stops at the first UTF-16 terminator, giving "ab" and a null in 3 bytes, and
    // ignores the stray trailing byte.
    ASSERT_EQ(ERROR_SUCCESS, Win32U_RegQueryValueAlloc(m_key, "junk", nullptr, &type, &data, &size));
    EXPECT_EQ(REG_SZ, type);
    EXPECT_EQ(3u, size);
    EXPECT_EQ(0, memcmp("ab\0", data, 3));
    free(data);

    // Three bytes hold one full unit and half of another with no terminator, so the call fails and
    // leaves the pointer null.
    SetWide(L"unended", REG_SZ, "a\0b", 3);
    EXPECT_EQ(ERROR_INVALID_DATA, Win32U_RegQueryValueAlloc(m_key, "unended", nullptr, &type, &data, &size));
    EXPECT_EQ(nullptr, data);

    // A 1000-character value checks that the alloc form returns the whole string: 1001 bytes with
    // the terminator.
    std::string big(1000, 'x');
    ASSERT_EQ(ERROR_SUCCESS, Win32U_RegSetString(m_key, "big", big.c_str()));
    ASSERT_EQ(ERROR_SUCCESS, Win32U_RegQueryValueAlloc(m_key, "big", nullptr, &type, &data, &size));
    EXPECT_EQ(big.size() + 1, size);
    EXPECT_EQ(big, std::string((const char*)data));
    free(data);
}

TEST_F(TempRegKey, EnumeratesKeysAndDeletesTreesRecursively)
{
    HKEY child = nullptr;
    // A full path from HKEY_CURRENT_USER through the fixture key, creating the intermediate keys
    // along the way, one of them with a non-ASCII name.
    const std::string deep = m_path + "\\sub\\\xC3\xA9t\xC3\xA9\\leaf";
    ASSERT_EQ(ERROR_SUCCESS, Win32U_RegCreateKeyEx(HKEY_CURRENT_USER, deep.c_str(), 0, nullptr, 0,
                                                   KEY_ALL_ACCESS, nullptr, &child, nullptr));
    RegCloseKey(child);
    ASSERT_EQ(ERROR_SUCCESS, Win32U_RegCreateKeyEx(m_key, "sub\\other", 0, nullptr, 0,
                                                   KEY_ALL_ACCESS, nullptr, &child, nullptr));
    RegCloseKey(child);

    HKEY sub = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, Win32U_RegOpenKeyEx(m_key, "sub", 0, KEY_READ, &sub));
    char* name = nullptr;
    DWORD length = 0;
    ASSERT_EQ(ERROR_SUCCESS, Win32U_RegEnumKeyAlloc(sub, 0, &name, &length));
    EXPECT_STREQ("other", name);
    free(name);
    ASSERT_EQ(ERROR_SUCCESS, Win32U_RegEnumKeyAlloc(sub, 1, &name, &length));
    EXPECT_STREQ("\xC3\xA9t\xC3\xA9", name);
    // The length is in UTF-8 bytes without the terminator: two two-byte characters and one ASCII
    // byte make 5.
    EXPECT_EQ(5u, length);
    free(name);
    char small[3];
    DWORD smallSize = sizeof small;
    // A 3-byte buffer fails and gets back the same 5 that the alloc form reported.
    EXPECT_EQ(ERROR_MORE_DATA, Win32U_RegEnumKeyEx(sub, 1, small, &smallSize, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(5u, smallSize);
    RegCloseKey(sub);

    EXPECT_TRUE(Win32U_RegDeleteKeyRecursive(m_key, "sub"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, Win32U_RegOpenKeyEx(m_key, "sub", 0, KEY_READ, &sub));
    // Deleting a path that does not exist still reports success.
    EXPECT_TRUE(Win32U_RegDeleteKeyRecursive(m_key, "never\\there"));
}

TEST_F(TempRegKey, ClassNamesComeBackAsUtf8)
{
    HKEY child = nullptr;
    // The class is 6 UTF-8 bytes. The query reports 6 without the terminator, so a buffer of
    // exactly 6 then fails with ERROR_MORE_DATA.
    ASSERT_EQ(ERROR_SUCCESS, Win32U_RegCreateKeyEx(m_key, "classy", 0, "cl\xC3\xA4ss", 0,
                                                   KEY_ALL_ACCESS, nullptr, &child, nullptr));
    char className[16];
    DWORD size = sizeof className;
    EXPECT_EQ(ERROR_SUCCESS, Win32U_RegQueryInfoKey(child, className, &size, nullptr, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ("cl\xC3\xA4ss", className);
    EXPECT_EQ(6u, size);
    size = 6;
    EXPECT_EQ(ERROR_MORE_DATA, Win32U_RegQueryInfoKey(child, className, &size, nullptr, nullptr, nullptr,
                                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(6u, size);
    RegCloseKey(child);
}

TEST_F(TempRegKey, EnumerationFailuresPassThroughAsTheWideCallGaveThem)
{
    // A handle that names no key: the wide call fails without writing a name.
    const HKEY bogus = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x7FF0));
    wchar_t wideName[16];
    DWORD wideUnits = 16;
    // The wide call's own status is the expected result. The wrapper must return it unchanged,
    // whether or not value data is also requested.
    const LSTATUS expected = RegEnumValueW(bogus, 0, wideName, &wideUnits, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(ERROR_SUCCESS, expected);
    ASSERT_NE(ERROR_NO_MORE_ITEMS, expected);

    char name[8];
    DWORD nameSize = sizeof name;
    BYTE data[8];
    DWORD dataSize = sizeof data;
    EXPECT_EQ(expected, Win32U_RegEnumValue(bogus, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr));
    nameSize = sizeof name;
    EXPECT_EQ(expected, Win32U_RegEnumValue(bogus, 0, name, &nameSize, nullptr, nullptr, data, &dataSize));
}

TEST_F(TempRegKey, ClassThatIsNotTextGivesInvalidData)
{
    // A class containing an unpaired high surrogate. The wide query confirms it was stored intact
    // before the UTF-8 query is expected to refuse it.
    const wchar_t lone[] = {L'c', 0xD800, L'l', 0};
    HKEY child = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(m_key, L"lone", 0, const_cast<wchar_t*>(lone), 0, KEY_ALL_ACCESS,
                                             nullptr, &child, nullptr));
    wchar_t wideClass[8];
    DWORD wideUnits = 8;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(child, wideClass, &wideUnits, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_EQ(std::wstring(lone), std::wstring(wideClass, wideUnits));
    char className[16];
    DWORD size = sizeof className;
    EXPECT_EQ(ERROR_INVALID_DATA, Win32U_RegQueryInfoKey(child, className, &size, nullptr, nullptr, nullptr,
                                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    RegCloseKey(child);
}
