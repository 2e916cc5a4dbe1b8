/*
 * Tests the two ConfigStore implementations, one over a scratch registry key and one held in
 * memory. A parameterised fixture runs one round trip of text, number and byte values against each
 * store through the shared ConfigStore interface. The remaining tests fix where the two differ:
 * the memory store answers unknown names with empty values and keeps numbers as signed decimal
 * text, while the registry store reports missing values and type mismatches as error codes and
 * leaves the output untouched.
 */
#include "common/ConfigStoreMemory.h"
#include "common/ConfigStoreRegistry.h"

#include "common/testing/TempRegKey.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using qzdcom::ConfigStore;
using qzdcom::ConfigStoreMemory;
using qzdcom::ConfigStoreRegistry;
using qzdcom::testing::TempRegKey;

// What both stores must do alike: hand back what was stored.
class ConfigStoreRoundTrip : public testing::TestWithParam<bool> {
protected:
    // A parameter of true picks the registry store over m_key, and false picks the memory store.
    // The suite-name lambda below reads the same flag.
    void SetUp() override
    {
        if (GetParam())
            m_store = std::make_shared<ConfigStoreRegistry>(m_key.registry());
        else
            m_store = std::make_shared<ConfigStoreMemory>();
    }

    // Declared before m_store, so the scratch key is destroyed after the store that was built on
    // its registry.
    TempRegKey m_key;
    std::shared_ptr<ConfigStore> m_store;
};

TEST_P(ConfigStoreRoundTrip, TextsNumbersAndBytesComeBackAsStored)
{
    // The empty text and a text that starts with digits must come back verbatim. read is preset,
    // so an untouched output fails.
    for (const std::wstring text : {L"", L"https://h.example", L"-12 and more"}) {
        ASSERT_TRUE(m_store->SetString(L"t", text).IsSuccess());
        std::wstring read = L"preset";
        ASSERT_TRUE(m_store->GetString(L"t", &read).IsSuccess());
        EXPECT_EQ(text, read);
    }
    // 2147483647 and 2147483648 sit either side of the signed 32-bit limit, and 4294967295 is the
    // top value.
    for (const uint32_t number : {0u, 1u, 2147483647u, 2147483648u, 4294967295u}) {
        SCOPED_TRACE(number);
        ASSERT_TRUE(m_store->SetDword(L"n", number).IsSuccess());
        uint32_t read = 7;
        ASSERT_TRUE(m_store->GetDword(L"n", &read).IsSuccess());
        EXPECT_EQ(number, read);
    }
    {
        // Bytes 0, 0x80 and 0xFF cover the zero byte, the high bit and the largest value.
        auto bytes = std::make_unique<BYTE[]>(3);
        bytes[0] = 0;
        bytes[1] = 0x80;
        bytes[2] = 0xFF;
        ASSERT_TRUE(m_store->SetBytes(L"b", bytes.get(), 3).IsSuccess());
        // The store keeps its own copy.
        std::fill(bytes.get(), bytes.get() + 3, BYTE{0x11});
    }
    std::unique_ptr<BYTE[]> read;
    uint32_t length = 0;
    ASSERT_TRUE(m_store->GetBytes(L"b", &read, &length).IsSuccess());
    ASSERT_EQ(3u, length);
    EXPECT_EQ(0, read[0]);
    EXPECT_EQ(0x80, read[1]);
    EXPECT_EQ(0xFF, read[2]);
}

INSTANTIATE_TEST_SUITE_P(Stores, ConfigStoreRoundTrip, testing::Values(true, false),
    [](const testing::TestParamInfo<bool>& info) { return info.param ? "Registry" : "Memory"; });

TEST(ConfigStoreMemory, UnknownNamesReadAsEmptyOrZeroAndAreEntered)
{
    ConfigStoreMemory store;
    uint32_t number = 7;
    // The memory store reports success for a name never set. It overwrites every preset with 0,
    // the empty text, or a null buffer of length 0.
    EXPECT_TRUE(store.GetDword(L"never", &number).IsSuccess());
    EXPECT_EQ(0u, number);
    std::wstring text = L"preset";
    EXPECT_TRUE(store.GetString(L"never", &text).IsSuccess());
    EXPECT_EQ(L"", text);
    std::unique_ptr<BYTE[]> bytes(new BYTE[1]);
    uint32_t length = 9;
    EXPECT_TRUE(store.GetBytes(L"never", &bytes, &length).IsSuccess());
    EXPECT_EQ(nullptr, bytes);
    EXPECT_EQ(0u, length);
}

TEST(ConfigStoreMemory, NumbersAreKeptAsSignedDecimalText)
{
    ConfigStoreMemory store;
    // 4294967295 taken as signed 32-bit is -1, which is the text the memory store keeps.
    ASSERT_TRUE(store.SetDword(L"n", 4294967295u).IsSuccess());
    std::wstring text;
    store.GetString(L"n", &text);
    EXPECT_EQ(L"-1", text);

    struct Case {
        const wchar_t* text;
        uint32_t number;
    };
    // Leading spaces are skipped and parsing stops at the first non-digit: "300seconds" gives 300
    // and text without digits gives 0. "-2" wraps to 4294967294.
    const Case kCases[] = {{L"300seconds", 300}, {L"  42", 42}, {L"abc", 0}, {L"", 0}, {L"-2", 4294967294u}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.text);
        store.SetString(L"n", c.text);
        uint32_t number = 7;
        EXPECT_TRUE(store.GetDword(L"n", &number).IsSuccess());
        EXPECT_EQ(c.number, number);
    }
}

TEST(ConfigStoreRegistry, MissingValueOrKeyIsNotFound)
{
    TempRegKey temp;
    ConfigStoreRegistry existing(temp.registry());
    ConfigStoreRegistry missing(temp.registry(L"absent"));
    for (ConfigStore* store : {static_cast<ConfigStore*>(&existing), static_cast<ConfigStore*>(&missing)}) {
        std::wstring text = L"preset";
        EXPECT_EQ(SC_REGISTRY_ITEM_NOT_FOUND, store->GetString(L"ServerUrl", &text).code);
        EXPECT_EQ(L"preset", text);
    }
}

TEST(ConfigStoreRegistry, PassesTypeMismatchThrough)
{
    TempRegKey temp;
    ConfigStoreRegistry store(temp.registry());
    ASSERT_TRUE(store.SetString(L"EntitlementCheckPeriod", L"300").IsSuccess());
    uint32_t number = 7;
    // Text is not converted on a DWORD read, so number keeps its preset 7.
    EXPECT_EQ(SC_REGISTRY_TYPE_MISMATCH, store.GetDword(L"EntitlementCheckPeriod", &number).code);
    EXPECT_EQ(7u, number);
}

} // namespace
