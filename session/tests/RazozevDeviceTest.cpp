/*
 * Tests the device record, the OS helpers and the token description text. VolatileEnvironment
 * redirects HKEY_CURRENT_USER to a temporary key, so the device test can set "Volatile
 * Environment" values and watch GetRecord rebuild its attributes. Attributes flattens the record's
 * attribute array into name/value pairs. SampleToken builds a token whose strings are allocated;
 * the test that uses it clears it.
 */
#include "session/RazozevDevice.h"
#include "session/RazozevClient.h"

#include "common/ObjLeak.h"
#include "common/StringUtil.h"
#include "common/base/UniqueResource.h"
#include "common/Util.h"
#include "common/testing/TempRegKey.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using qzdcom::RazozevDevice;
using qzdcom::RazozevClient;

// Stands a scratch key in for HKEY_CURRENT_USER in this process, so that the
// "Volatile Environment" values can be set without touching the prefix's own.
class VolatileEnvironment {
public:
    VolatileEnvironment()
    {
        qzdcom::UniqueRegKey root;
        // If the key cannot be opened or the override fails, ok() stays false and the test stops.
        RegOpenKeyExW(HKEY_CURRENT_USER, m_root.path().c_str(), 0, KEY_ALL_ACCESS, root.receive());
        m_ok = root.valid() && RegOverridePredefKey(HKEY_CURRENT_USER, root.get()) == ERROR_SUCCESS;
    }
    // Passing null ends the override and restores the real key.
    ~VolatileEnvironment() { RegOverridePredefKey(HKEY_CURRENT_USER, nullptr); }
    bool ok() const { return m_ok; }
    void Set(const wchar_t* name, const wchar_t* value)
    {
        // The byte size includes the terminating wide character.
        RegSetKeyValueW(HKEY_CURRENT_USER, L"Volatile Environment", name, REG_SZ, value,
            static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
    }

private:
    qzdcom::testing::TempRegKey m_root;
    bool m_ok = false;
};

std::vector<std::pair<std::string, std::string>> Attributes(const ROZUserDevice* record)
{
    std::vector<std::pair<std::string, std::string>> attributes;
    // The walk stops at a null array or at its first null entry.
    for (ROZDeviceAttribute** slot = record->attributes; slot && *slot; ++slot)
        attributes.emplace_back((*slot)->name, (*slot)->value);
    return attributes;
}

TEST(RazozevDevice, AttributesFollowTheVirtualDesktopClient)
{
    using Attribute = std::pair<std::string, std::string>;
    VolatileEnvironment environment;
    ASSERT_TRUE(environment.ok());
    RazozevDevice device(L"HOST-1", L"host", L"windows-7", L"6.1");
    const ROZUserDevice* record = device.GetRecord();
    EXPECT_STREQ("HOST-1", record->deviceId);
    EXPECT_STREQ("host", record->machineName);
    // The OS family is not one of the constructor's arguments; the record supplies it.
    EXPECT_STREQ("Windows", record->osFamily);
    EXPECT_STREQ("windows-7", record->osName);
    EXPECT_STREQ("6.1", record->osVersion);
    EXPECT_EQ(nullptr, record->version);
    EXPECT_EQ(std::vector<Attribute>({{"isRuderoDesktop", "false"}}), Attributes(record));

    // A client type alone does not make a virtual desktop.
    environment.Set(L"RuderoClient_Type", L"Windows");
    ROZDeviceAttribute** unchanged = record->attributes;
    record = device.GetRecord();
    // With only the client type set, GetRecord keeps the same attribute array and the flag stays
    // false.
    EXPECT_EQ(unchanged, record->attributes);
    EXPECT_EQ(std::vector<Attribute>({{"isRuderoDesktop", "false"}}), Attributes(record));

    environment.Set(L"RuderoClient_Machine_Name", L"laptop-7");
    environment.Set(L"RuderoClient_Machine_Domain", L"corp");
    environment.Set(L"RuderoClient_MAC_Address", L"00:11:22:33:44:55");
    environment.Set(L"RuderoClient_IP_Address", L"");
    record = device.GetRecord();
    // Attributes come in name order, and an empty IP address still yields an attribute with an
    // empty value.
    EXPECT_EQ(std::vector<Attribute>({{"isRuderoDesktop", "true"}, {"ruderoClientIPAddress", ""},
                  {"ruderoClientMACAddress", "00:11:22:33:44:55"}, {"ruderoClientMachineDomain", "corp"},
                  {"ruderoClientMachineName", "laptop-7"}, {"ruderoClientType", "Windows"}}),
        Attributes(record));

    // The user reconnects from another client: the next record says so.
    environment.Set(L"RuderoClient_Machine_Name", L"tablet-2");
    record = device.GetRecord();
    // In that name order, index 4 is the machine name.
    EXPECT_EQ(Attribute("ruderoClientMachineName", "tablet-2"), Attributes(record)[4]);
}

TEST(RazozevDevice, OsNameAndVersionComeFromTheProcessRecord)
{
    const qzdcom::OsTypeInfo& info = qzdcom::ProcessOsTypeInfo();
    // The version text is major.minor from the process's OS record.
    EXPECT_EQ(std::to_wstring(info.major) + L"." + std::to_wstring(info.minor), qzdcom::GetOsVersionText());
    if (info.type == qzdcom::OS_TYPE_WINDOWS_7) {
        EXPECT_EQ(L"windows-7", qzdcom::GetOsTypeName());
    }
    EXPECT_FALSE(qzdcom::GetOsTypeName().empty());
}

// The strings come from ROZCopyString; HLVOAuth2AccessToken_clear releases them. A null scope
// leaves the field null.
HLVOAuth2AccessToken SampleToken(const char* scope)
{
    HLVOAuth2AccessToken token;
    HLVOAuth2AccessToken_init(&token);
    token.token_type = ROZCopyString("Bearer");
    token.scope = scope ? ROZCopyString(scope) : nullptr;
    token.tenant = ROZCopyString("acme");
    token.expires_in = 3600;
    token.refresh_token_expires_in = 2592000;
    token.accessReceivedAt = 1765700000123;
    token.refreshReceivedAt = 1765700000456;
    token.access_token = ROZCopyString("access-secret");
    token.refresh_token = ROZCopyString("refresh-secret");
    return token;
}

TEST(RazozevClientTokenText, EncodesWithoutTokenValuesAndDecodesBack)
{
    HLVOAuth2AccessToken token = SampleToken(nullptr);
    // The text leaves out both token values. Keys appear in name order, the received times are
    // written as quoted strings, and a null scope becomes an empty string.
    const std::wstring encoded = RazozevClient::EncodeOAuth2AccessToken(&token);
    HLVOAuth2AccessToken_clear(&token);
    EXPECT_EQ(L"{\"expiresIn\":3600,\"issuedS\":\"1765700000123\",\"orgName\":\"acme\",\"refreshExpiresIn\":2592000,"
              L"\"refreshIssuedS\":\"1765700000456\",\"tokenScope\":\"\",\"tokenType\":\"Bearer\"}",
        encoded);

    HLVOAuth2AccessToken decoded;
    // The token values are passed separately, since the text lacks them. A null scope comes back
    // as an empty string.
    ASSERT_TRUE(RazozevClient::DecodeOAuth2AccessToken(encoded, L"access-secret", L"refresh-secret", &decoded));
    EXPECT_STREQ("access-secret", decoded.access_token);
    EXPECT_STREQ("refresh-secret", decoded.refresh_token);
    EXPECT_STREQ("", decoded.scope);
    EXPECT_STREQ("acme", decoded.tenant);
    EXPECT_EQ(1765700000123, decoded.accessReceivedAt);
    EXPECT_EQ(1765700000456, decoded.refreshReceivedAt);
    EXPECT_EQ(3600, decoded.expires_in);
    EXPECT_EQ(2592000, decoded.refresh_token_expires_in);
    HLVOAuth2AccessToken_clear(&decoded);
}

TEST(RazozevClientTokenText, RefusesWhatCannotBeATokenDescription)
{
    // Each text is refused: empty, not an object, a missing key, expiresIn as a string, negative
    // or too large, and issuedS not purely digits or not a string.
    const wchar_t* const kTexts[] = {
        L"",
        L"not json",
        L"[1,2]",
        L"{\"expiresIn\":3600}",
        L"{\"issuedS\":\"1\"}",
        L"{\"expiresIn\":\"3600\",\"issuedS\":\"1\"}",
        L"{\"expiresIn\":-1,\"issuedS\":\"1\"}",
        L"{\"expiresIn\":3600,\"issuedS\":\"12x\"}",
        L"{\"expiresIn\":3600,\"issuedS\":1}",
        L"{\"expiresIn\":18446744073709551615,\"issuedS\":\"1\"}",
        L"{\"expiresIn\":9223372036854775808,\"issuedS\":\"1\"}",
        L"{\"expiresIn\":1.5e19,\"issuedS\":\"1\"}",
        L"{\"expiresIn\":4294967296,\"issuedS\":\"1\"}",
    };
    for (const wchar_t* text : kTexts) {
        SCOPED_TRACE(qzdcom::StringUtil::WideToUtf8(text));
        HLVOAuth2AccessToken token;
        EXPECT_FALSE(RazozevClient::DecodeOAuth2AccessToken(text, L"a", L"r", &token));
    }
    // Nesting the reader refuses by throwing is undecodable like any other text.
    const std::wstring deep = L"{\"expiresIn\":3600,\"issuedS\":\"1\",\"x\":" + std::wstring(5000, L'[')
        + std::wstring(5000, L']') + L"}";
    HLVOAuth2AccessToken token;
    EXPECT_FALSE(RazozevClient::DecodeOAuth2AccessToken(deep, L"a", L"r", &token));
    // An empty access or refresh token is refused even when the text is valid.
    EXPECT_FALSE(RazozevClient::DecodeOAuth2AccessToken(L"{\"expiresIn\":1,\"issuedS\":\"1\"}", L"", L"r", &token));
    EXPECT_FALSE(RazozevClient::DecodeOAuth2AccessToken(L"{\"expiresIn\":1,\"issuedS\":\"1\"}", L"a", L"", &token));
}

} // namespace
