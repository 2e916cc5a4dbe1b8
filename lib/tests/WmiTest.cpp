/*
 * Tests for the WMI helpers: parsing unsigned numbers from text, building escaped WQL queries,
 * reading processor and system-product data, reading object properties, and checking argument
 * rules. Tests that touch COM first open a multithreaded apartment through ComScope, which must
 * outlive every interface the test releases. Log and warning text is read through HostHookCatcher,
 * often the last entry, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HostHookCatcher.h"
#include <oleauto.h>
#include <wbemidl.h>

#include "lib/wmi/wmi.h"

namespace {

// Scoped COM initialisation. CoUninitialize runs only if the matching CoInitializeEx succeeded, so
// an apartment left in another mode is not unbalanced.
struct ComScope {
    ComScope() : hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComScope()
    {
        if (SUCCEEDED(hr)) {
            CoUninitialize();
        }
    }
    HRESULT hr;
};

}  // namespace

TEST(Wmi, ParsesNumberTexts)
{
    HostHookCatcher catcher;
    uint64_t value = 0;
    // 4294967296 is one above UINT32_MAX. It fits a 64-bit limit but fails a 32-bit one, while
    // 4294967295 equals the 32-bit limit and is accepted.
    EXPECT_TRUE(WMIParseUnsigned(L"4294967296", UINT64_MAX, &value, "t", L"x"));
    EXPECT_EQ(4294967296ull, value);
    EXPECT_FALSE(WMIParseUnsigned(L"4294967296", UINT32_MAX, &value, "t", L"x"));
    EXPECT_NE(std::string::npos, HostHookCatcher::Logs().back().find("over/underflow occurred"));
    EXPECT_TRUE(WMIParseUnsigned(L"4294967295", UINT32_MAX, &value, "t", L"x"));
    // One above UINT64_MAX must also report an overflow rather than wrap.
    EXPECT_FALSE(WMIParseUnsigned(L"18446744073709551616", UINT64_MAX, &value, "t", L"x"));
    EXPECT_NE(std::string::npos, HostHookCatcher::Logs().back().find("over/underflow occurred"));
    EXPECT_FALSE(WMIParseUnsigned(L"12ab", UINT64_MAX, &value, "t", L"x"));
    EXPECT_NE(std::string::npos, HostHookCatcher::Logs().back().find("parse error in '12ab'"));
    // The position is the zero-based index of the first bad character, 'a' in "12ab".
    EXPECT_NE(std::string::npos, HostHookCatcher::Logs().back().find("position 2"));
    // Empty text and a sign are both rejected.
    EXPECT_FALSE(WMIParseUnsigned(L"", UINT64_MAX, &value, "t", L"x"));
    EXPECT_FALSE(WMIParseUnsigned(L"-1", UINT64_MAX, &value, "t", L"x"));
}

TEST(Wmi, EnumeratesProcessors)
{
    ComScope com;
    HostHookCatcher catcher;
    std::vector<std::pair<uint32_t, std::string>> cpus;
    // The callback receives the caller's data pointer for each processor. Every name must be
    // non-empty and must not start with a space.
    ASSERT_TRUE(WMI_EnumerateCPUs(
        [](void* data, const WMICpuInfo* cpu) {
            static_cast<std::vector<std::pair<uint32_t, std::string>>*>(data)->emplace_back(
                cpu->maxClockMhz, cpu->name);
            return true;
        },
        &cpus));
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    EXPECT_GE(cpus.size(), 1u);
    for (const auto& cpu : cpus) {
        EXPECT_FALSE(cpu.second.empty());
        EXPECT_NE(' ', cpu.second[0]);
    }
    // A refusing callback makes the answer false but the walk still ends normally.
    EXPECT_FALSE(WMI_EnumerateCPUs([](void*, const WMICpuInfo*) { return false; }, nullptr));
}

TEST(Wmi, ReadsTheSystemProduct)
{
    ComScope com;
    HostHookCatcher catcher;
    char* name = nullptr;
    char* uuid = nullptr;
    char* vendor = nullptr;
    // The UUID must be 36 characters. Every output is malloc'ed and freed by the caller.
    ASSERT_TRUE(WMI_GetSystemProductInfo(&name, &uuid, &vendor));
    ASSERT_NE(nullptr, uuid);
    EXPECT_EQ(36u, std::strlen(uuid)) << uuid;
    EXPECT_NE(nullptr, name);
    EXPECT_NE(nullptr, vendor);
    std::free(name);
    std::free(vendor);
    std::free(uuid);
    uuid = nullptr;
    // Outputs passed as null are skipped, so a single field can be asked for.
    ASSERT_TRUE(WMI_GetSystemProductInfo(nullptr, &uuid, nullptr));
    EXPECT_NE(nullptr, uuid);
    std::free(uuid);

    IWbemServices* services = nullptr;
    // A failed connect leaves the services pointer null. A null namespace is rejected with a
    // message naming the argument.
    EXPECT_FALSE(WMI_ConnectToWMI(L"root\\nosuchnamespace", &services));
    EXPECT_EQ(nullptr, services);
    EXPECT_FALSE(WMI_ConnectToWMI(nullptr, &services));
    EXPECT_NE(std::string::npos, HostHookCatcher::Logs().back().find("'nameSpace' failed"));
}

TEST(Wmi, BuildsEscapedQueries)
{
    // The capacity passed is the array length in wide characters.
    wchar_t query[1022];
    ASSERT_TRUE(WMIBuildQuery(query, 1022, L"Win32_Thing", L"Name", L"a \"quoted\" \\ b", nullptr,
                              nullptr, nullptr, nullptr));
    // Quotes and backslashes in values get a backslash before them, and the value is wrapped in
    // double quotes.
    EXPECT_STREQ(L"SELECT * FROM Win32_Thing WHERE Name = \"a \\\"quoted\\\" \\\\ b\"", query);
    // Up to three name/value pairs are joined with AND, in the order given.
    ASSERT_TRUE(WMIBuildQuery(query, 1022, L"C", L"A", L"1", L"B", L"2", L"D", L"3"));
    EXPECT_STREQ(L"SELECT * FROM C WHERE A = \"1\" AND B = \"2\" AND D = \"3\"", query);
    // The fixed text plus 1000 characters and the quotes comes to more than 1022, so building
    // fails.
    const std::wstring big(1000, L'x');
    EXPECT_FALSE(WMIBuildQuery(query, 1022, L"C", L"A", big.c_str(), nullptr, nullptr, nullptr,
                               nullptr));
}

TEST(Wmi, QueriesAndObjects)
{
    ComScope com;
    HostHookCatcher catcher;
    IWbemServices* services = nullptr;
    ASSERT_TRUE(WMI_ConnectToWMI(L"root\\cimv2", &services));

    IWbemClassObject* cpu = nullptr;
    ASSERT_TRUE(WMI_CreateWMIObjectInstance(services, L"Win32_Processor", &cpu));
    char* deviceId = nullptr;
    ASSERT_TRUE(WMI_GetWMIObjectAttributeAsString(cpu, L"DeviceID", &deviceId));
    uint64_t speed64 = 0;
    uint32_t speed32 = 0;
    // The same property is read at both widths, and the two values must agree.
    EXPECT_TRUE(WMI_GetWMIObjectAttributeAsUint64(cpu, L"MaxClockSpeed", &speed64));
    EXPECT_TRUE(WMI_GetWMIObjectAttributeAsUint32(cpu, L"MaxClockSpeed", &speed32));
    EXPECT_EQ(speed64, speed32);
    // The array pointer starts at a non-null sentinel, so the test can show that the failed read
    // resets it to null.
    wchar_t** array = reinterpret_cast<wchar_t**>(1);
    EXPECT_FALSE(WMI_GetWMIObjectAttributeAsStringArray(cpu, L"DeviceID", &array));  // not an array
    EXPECT_EQ(nullptr, array);
    char* missing = nullptr;
    EXPECT_FALSE(WMI_GetWMIObjectAttributeAsString(cpu, L"NoSuchProperty", &missing));
    EXPECT_EQ(nullptr, missing);
    cpu->Release();

    // The same processor found through a query on its id, quotes and all.
    std::wstring id(deviceId, deviceId + std::strlen(deviceId));
    IWbemClassObject* found = nullptr;
    // The id found earlier is widened byte by byte, which assumes ASCII. The query must escape it
    // and find the same processor.
    ASSERT_TRUE(WMI_QueryWMIObjectInstance(services, L"Win32_Processor", L"DeviceID", id.c_str(),
                                           nullptr, nullptr, nullptr, nullptr, &found));
    char* foundId = nullptr;
    ASSERT_TRUE(WMI_GetWMIObjectAttributeAsString(found, L"DeviceID", &foundId));
    EXPECT_STREQ(deviceId, foundId);
    std::free(foundId);
    found->Release();
    EXPECT_FALSE(WMI_QueryWMIObjectInstance(services, L"Win32_Processor", L"DeviceID",
                                            L"no \"such\" cpu", nullptr, nullptr, nullptr,
                                            nullptr, &found));
    // A third pair without a second counts as invalid criteria.
    EXPECT_FALSE(WMI_QueryWMIObjectInstance(services, L"Win32_Processor", L"A", L"1", nullptr,
                                            nullptr, L"C", L"3", &found));
    EXPECT_NE(std::string::npos, HostHookCatcher::Logs().back().find("invalid query criteria"));
    std::free(deviceId);

    VARIANT v;
    // The VARIANT must hold a BSTR safe array with one element. VariantClear frees the array.
    ASSERT_TRUE(CreateOneElementBstrArray(L"only", &v));
    EXPECT_EQ(VT_ARRAY | VT_BSTR, V_VT(&v));
    LONG index = 0;
    BSTR element = nullptr;
    ASSERT_EQ(S_OK, SafeArrayGetElement(V_ARRAY(&v), &index, &element));
    EXPECT_STREQ(L"only", element);
    SysFreeString(element);
    VariantClear(&v);

    // A wrong argument kind is a programming error.
    EXPECT_EQ(0u, PanicText([] { WMI_PutCallArgument(nullptr, L"x", L"y", 0x1234); })
                      .rfind("NOT_IMPLEMENTED lib/wmi/wmi.c", 0));
    IWbemClassObject* result = nullptr;
    // A value given without a name fails the pairing check. The dummy object pointer is expected
    // never to be used because that check runs first.
    EXPECT_FALSE(WMI_CallWMIObject(services, reinterpret_cast<IWbemClassObject*>(1), L"M", nullptr,
                                   L"v", WMI_ARG_STRING, nullptr, nullptr, WMI_ARG_NONE, &result));
    EXPECT_NE(std::string::npos,
              HostHookCatcher::Logs().back().find("(argName1 == NULL) == (argValue1 == NULL)"));
    services->Release();
}

TEST(Wmi, EnumeratesPorts)
{
    ComScope com;
    HostHookCatcher catcher;
    int calls = 0;
    // The callback counts its calls and refuses an empty or null id.
    const bool ok = WMI_EnumerateSerialPorts(
        [](void* data, const char* id) {
            ++*static_cast<int*>(data);
            return id != nullptr && id[0] != '\0';
        },
        &calls);
    // Wine may not know the class: then the enumerator's failure is the answer.
    if (!ok) {
        ASSERT_FALSE(HostHookCatcher::Warnings().empty());
        EXPECT_EQ("Failed to get enumerator for Win32_SerialPort\n",
                  HostHookCatcher::Warnings().back());
    }
}
