#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HostHookCatcher.h"
#include "lib/wmi/wmi.h"

namespace {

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
    EXPECT_TRUE(WMIParseUnsigned(L"4294967296", UINT64_MAX, &value, "t", L"x"));
    EXPECT_EQ(4294967296ull, value);
    EXPECT_FALSE(WMIParseUnsigned(L"4294967296", UINT32_MAX, &value, "t", L"x"));
    EXPECT_NE(std::string::npos, HostHookCatcher::Logs().back().find("over/underflow occurred"));
    EXPECT_TRUE(WMIParseUnsigned(L"4294967295", UINT32_MAX, &value, "t", L"x"));
    EXPECT_FALSE(WMIParseUnsigned(L"18446744073709551616", UINT64_MAX, &value, "t", L"x"));
    EXPECT_NE(std::string::npos, HostHookCatcher::Logs().back().find("over/underflow occurred"));
    EXPECT_FALSE(WMIParseUnsigned(L"12ab", UINT64_MAX, &value, "t", L"x"));
    EXPECT_NE(std::string::npos, HostHookCatcher::Logs().back().find("parse error in '12ab'"));
    EXPECT_NE(std::string::npos, HostHookCatcher::Logs().back().find("position 2"));
    EXPECT_FALSE(WMIParseUnsigned(L"", UINT64_MAX, &value, "t", L"x"));
    EXPECT_FALSE(WMIParseUnsigned(L"-1", UINT64_MAX, &value, "t", L"x"));
}

TEST(Wmi, EnumeratesProcessors)
{
    ComScope com;
    HostHookCatcher catcher;
    std::vector<std::pair<uint32_t, std::string>> cpus;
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
    ASSERT_TRUE(WMI_GetSystemProductInfo(&name, &uuid, &vendor));
    ASSERT_NE(nullptr, uuid);
    EXPECT_EQ(36u, std::strlen(uuid)) << uuid;
    EXPECT_NE(nullptr, name);
    EXPECT_NE(nullptr, vendor);
    std::free(name);
    std::free(vendor);
    std::free(uuid);
    uuid = nullptr;
    ASSERT_TRUE(WMI_GetSystemProductInfo(nullptr, &uuid, nullptr));
    EXPECT_NE(nullptr, uuid);
    std::free(uuid);

    IWbemServices* services = nullptr;
    EXPECT_FALSE(WMI_ConnectToWMI(L"root\\nosuchnamespace", &services));
    EXPECT_EQ(nullptr, services);
    EXPECT_FALSE(WMI_ConnectToWMI(nullptr, &services));
    EXPECT_NE(std::string::npos, HostHookCatcher::Logs().back().find("'nameSpace' failed"));
}
