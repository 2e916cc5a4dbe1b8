/*
 * Checks the registry wrapper against a throwaway key under the current user. TempRegKey supplies
 * that key, Registry objects for it or for paths below it, and SetRaw, which stores typed raw
 * bytes directly so reads can be fed data the wrapper would never write. Values written read back
 * unchanged, missing keys and values report not-found with outputs untouched, wrong types or sizes
 * are refused, and open and write failures carry the Windows error in osError.
 */
#include "common/Registry.h"

#include "common/testing/LogCapture.h"
#include "common/testing/TempRegKey.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using qzdcom::Registry;
using qzdcom::testing::TempRegKey;

// Not a key handle the system ever gave out: opening anything under it fails
// with something other than "not found".
const HKEY kBadRoot = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x5a5a5a50));

// Covers an empty text, backslashes, non-ASCII text, DWORD bounds and bytes with zeros inside and
// at the end.
TEST(Registry, ReadsBackWhatItWrote)
{
    TempRegKey temp;
    const auto registry = temp.registry();
    const std::wstring texts[] = {L"", L"plain", L"C:\\Program Files\\x", L"\u00e9\u4e2d"};
    for (const auto& text : texts) {
        ASSERT_TRUE(registry->SetString(L"text", text).IsSuccess());
        // Preset so a read that left the output alone would show.
        std::wstring read = L"preset";
        ASSERT_TRUE(registry->GetString(L"text", &read).IsSuccess());
        EXPECT_EQ(text, read);
    }
    for (const uint32_t number : {0u, 300u, 0xFFFFFFFFu}) {
        ASSERT_TRUE(registry->SetDword(L"number", number).IsSuccess());
        uint32_t read = 7;
        ASSERT_TRUE(registry->GetDword(L"number", &read).IsSuccess());
        EXPECT_EQ(number, read);
    }
    const BYTE bytes[] = {0, 1, 0, 0xFF, 0};
    ASSERT_TRUE(registry->SetBytes(L"bytes", bytes, sizeof(bytes)).IsSuccess());
    std::unique_ptr<BYTE[]> read;
    uint32_t length = 0;
    ASSERT_TRUE(registry->GetBytes(L"bytes", &read, &length).IsSuccess());
    ASSERT_EQ(sizeof(bytes), length);
    EXPECT_TRUE(std::equal(bytes, bytes + sizeof(bytes), read.get()));
}

// Writing a DWORD over a string value replaces its type, so the DWORD read succeeds.
TEST(Registry, WriteReplacesAValueOfAnotherType)
{
    TempRegKey temp;
    const auto registry = temp.registry();
    ASSERT_TRUE(registry->SetString(L"v", L"text").IsSuccess());
    ASSERT_TRUE(registry->SetDword(L"v", 5).IsSuccess());
    uint32_t number = 0;
    EXPECT_TRUE(registry->GetDword(L"v", &number).IsSuccess());
    EXPECT_EQ(5u, number);
}

// One write through a three-level path creates every key on it.
TEST(Registry, WriteCreatesEveryMissingKeyOnThePath)
{
    TempRegKey temp;
    const auto deep = temp.registry(L"a\\b\\c");
    ASSERT_TRUE(deep->SetString(L"v", L"x").IsSuccess());
    std::wstring read;
    EXPECT_TRUE(deep->GetString(L"v", &read).IsSuccess());
    EXPECT_EQ(L"x", read);
    // A forward slash in the subkey is accepted as a separator here.
    EXPECT_TRUE(temp.registry()->SubKeyExists(L"a/b"));
}

// A missing key is reported like a missing value, so callers can apply defaults.
TEST(Registry, MissingKeyOrValueIsNotFoundAndLeavesOutputsAlone)
{
    TempRegKey temp;
    // One registry at an existing key, one two levels below a key that was never made.
    const std::shared_ptr<Registry> registries[] = {temp.registry(), temp.registry(L"missing\\below")};
    for (const auto& registry : registries) {
        SCOPED_TRACE(registry->GetKeyPath());
        std::wstring text = L"preset";
        EXPECT_EQ(SC_REGISTRY_ITEM_NOT_FOUND, registry->GetString(L"absent", &text).code);
        EXPECT_EQ(L"preset", text);
        uint32_t number = 0xFFFFFFFF;
        EXPECT_EQ(SC_REGISTRY_ITEM_NOT_FOUND, registry->GetDword(L"absent", &number).code);
        EXPECT_EQ(0xFFFFFFFFu, number);
        std::unique_ptr<BYTE[]> bytes;
        uint32_t length = 42;
        EXPECT_EQ(SC_REGISTRY_ITEM_NOT_FOUND, registry->GetBytes(L"absent", &bytes, &length).code);
        // On not-found, the byte buffer stays null and the length keeps its preset 42.
        EXPECT_EQ(nullptr, bytes);
        EXPECT_EQ(42u, length);
        EXPECT_EQ(SC_REGISTRY_ITEM_NOT_FOUND, registry->DeleteValue(L"absent").code);
    }
}

TEST(Registry, KeyThatCannotBeOpenedIsAnOpenErrorWithTheWindowsError)
{
    // Built on kBadRoot, so every open under it fails.
    const Registry registry(kBadRoot, L"Software\\x");
    std::wstring text = L"preset";
    const Status read = registry.GetString(L"v", &text);
    EXPECT_EQ(SC_REGISTRY_KEY_OPEN_ERROR, read.code);
    EXPECT_NE(0u, read.osError);
    EXPECT_EQ(L"preset", text);
    const Status written = registry.SetDword(L"v", 1);
    EXPECT_EQ(SC_REGISTRY_KEY_OPEN_ERROR, written.code);
    EXPECT_NE(0u, written.osError);
    EXPECT_EQ(SC_REGISTRY_KEY_OPEN_ERROR, registry.DeleteValue(L"v").code);
    // Calls without a Status report the failure as an empty list or false.
    EXPECT_TRUE(registry.GetValueNames().empty());
    EXPECT_FALSE(registry.SubKeyExists(L"y"));
}

TEST(Registry, ValueOfAnotherTypeIsAMismatch)
{
    TempRegKey temp;
    const DWORD number = 1;
    const wchar_t expandable[] = L"%TEMP%";
    const BYTE bytes[] = {1, 2};
    ASSERT_TRUE(temp.SetRaw(L"dword", REG_DWORD, &number, sizeof(number)));
    // REG_EXPAND_SZ is refused by GetString although it holds text.
    ASSERT_TRUE(temp.SetRaw(L"expand", REG_EXPAND_SZ, expandable, sizeof(expandable)));
    // Four bytes: "1" and its terminator in UTF-16.
    ASSERT_TRUE(temp.SetRaw(L"text", REG_SZ, L"1", 4));
    ASSERT_TRUE(temp.SetRaw(L"binary", REG_BINARY, bytes, sizeof(bytes)));
    const auto registry = temp.registry();

    for (const wchar_t* name : {L"dword", L"expand", L"binary"}) {
        SCOPED_TRACE(testing::Message() << "GetString " << name);
        std::wstring text = L"preset";
        EXPECT_EQ(SC_REGISTRY_TYPE_MISMATCH, registry->GetString(name, &text).code);
        EXPECT_EQ(L"preset", text);
    }
    for (const wchar_t* name : {L"text", L"binary"}) {
        SCOPED_TRACE(testing::Message() << "GetDword " << name);
        uint32_t value = 99;
        EXPECT_EQ(SC_REGISTRY_TYPE_MISMATCH, registry->GetDword(name, &value).code);
        EXPECT_EQ(99u, value);
    }
    std::unique_ptr<BYTE[]> read;
    uint32_t length = 5;
    // The length keeps its preset 5 on mismatch.
    EXPECT_EQ(SC_REGISTRY_TYPE_MISMATCH, registry->GetBytes(L"text", &read, &length).code);
    EXPECT_EQ(5u, length);
}

TEST(Registry, TextIsReadUpToItsFirstZeroOrTheEndOfItsData)
{
    TempRegKey temp;
    struct Case {
        const char* name;
        std::wstring data;
        DWORD bytes;
        const wchar_t* expected;
    };
    // "odd byte count": 7 bytes hold three whole characters and half a fourth, which is dropped,
    // giving "abc"; "embedded zero": 12 bytes are stored but the read stops at the zero after
    // "ab".
    const Case kCases[] = {
        {"no terminator", L"abc", 6, L"abc"},
        {"odd byte count", L"abcd", 7, L"abc"},
        {"embedded zero", std::wstring(L"ab\0cd", 5), 12, L"ab"},
        {"zero length", L"", 0, L""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // SetRaw stores exactly c.bytes bytes, with no terminator added.
        ASSERT_TRUE(temp.SetRaw(L"v", REG_SZ, c.data.data(), c.bytes));
        std::wstring read = L"preset";
        ASSERT_TRUE(temp.registry()->GetString(L"v", &read).IsSuccess());
        EXPECT_EQ(c.expected, read);
    }
}

// Nothing of the system writes such numbers; they must not overrun the output.
TEST(Registry, NumberOfAnotherSizeIsUnreadable)
{
    TempRegKey temp;
    const BYTE data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // 2 and 8 bytes, below and above a DWORD's 4, both fail and leave the output at 99.
    for (const DWORD size : {2u, 8u}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(temp.SetRaw(L"n", REG_DWORD, data, size));
        uint32_t value = 99;
        EXPECT_EQ(SC_REGISTRY_VALUE_READ_ERROR, temp.registry()->GetDword(L"n", &value).code);
        EXPECT_EQ(99u, value);
    }
}

TEST(Registry, DeleteRemovesTheValueAndKeepsTheKey)
{
    TempRegKey temp;
    const auto registry = temp.registry(L"sub");
    ASSERT_TRUE(registry->SetString(L"v", L"x").IsSuccess());
    EXPECT_TRUE(registry->DeleteValue(L"v").IsSuccess());
    // A second delete of the same value is not-found.
    EXPECT_EQ(SC_REGISTRY_ITEM_NOT_FOUND, registry->DeleteValue(L"v").code);
    EXPECT_TRUE(temp.registry()->SubKeyExists(L"sub"));
}

TEST(Registry, ListsValueNames)
{
    TempRegKey temp;
    EXPECT_TRUE(temp.registry()->GetValueNames().empty());
    // A missing key gives an empty list.
    EXPECT_TRUE(temp.registry(L"missing")->GetValueNames().empty());
    const auto registry = temp.registry();
    ASSERT_TRUE(registry->SetString(L"zov-desktop-modvaride.dll", L"").IsSuccess());
    ASSERT_TRUE(registry->SetDword(L"second", 1).IsSuccess());
    std::vector<std::wstring> names = registry->GetValueNames();
    // Sorted because the order of names read back is not relied on.
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::wstring>{L"second", L"zov-desktop-modvaride.dll"}), names);
}

TEST(Registry, SubKeyIsJoinedWithOneBackslash)
{
    TempRegKey temp;
    ASSERT_TRUE(temp.registry(L"Modules\\inner")->SetDword(L"v", 1).IsSuccess());
    struct Case {
        std::wstring keyPath;
        const wchar_t* subKey;
        bool exists;
    };
    // A trailing backslash on the key path and a leading one on the subkey are both tolerated;
    // "Other" was never created.
    const Case kCases[] = {
        {temp.path(), L"Modules", true},
        {temp.path() + L"\\", L"Modules", true},
        {temp.path(), L"\\Modules", true},
        {temp.path() + L"\\", L"\\Modules", true},
        {temp.path(), L"Modules/inner", true},
        {temp.path(), L"Other", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.subKey);
        EXPECT_EQ(c.exists, Registry(HKEY_CURRENT_USER, c.keyPath).SubKeyExists(c.subKey));
    }
}

TEST(Registry, FailedByteWriteIsLogged)
{
    qzdcom::testing::LogCapture log;
    TempRegKey temp;
    // Value names are limited to 16383 characters.
    const std::wstring tooLong(20000, L'n');
    const BYTE bytes[] = {1};
    // The name exceeds the limit, so the write fails with a Windows error.
    const Status status = temp.registry()->SetBytes(tooLong, bytes, sizeof(bytes));
    EXPECT_EQ(SC_REGISTRY_VALUE_WRITE_ERROR, status.code);
    EXPECT_NE(0u, status.osError);
    EXPECT_TRUE(log.Contains(L"RegSetValueEx failed SC_REGISTRY_VALUE_WRITE_ERROR")) << log.text();
}

} // namespace
