/*
 * Checks how the host-information code turns operating-system version facts into short and long
 * names, a type and a family. Most cases pass hand-built facts to HostinfoComputeOSNamesFrom, so
 * no particular system is needed. The last test queries the running machine and expects a 64-bit
 * native process on an NT system.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/misc/hostinfo.h"

namespace {

// Builds extended NT version facts; the service-pack text is copied into szCSDVersion, and the
// default empty text leads to the double space before "(Build" in the expected names.
HostinfoOSFacts Facts(DWORD major, DWORD minor, DWORD build, BYTE productType, WORD suite, int bitness,
    uint32_t product, const char* servicePack = "")
{
    HostinfoOSFacts facts{};
    facts.extended = true;
    facts.version.dwOSVersionInfoSize = sizeof facts.version;
    facts.version.dwMajorVersion = major;
    facts.version.dwMinorVersion = minor;
    facts.version.dwBuildNumber = build;
    facts.version.dwPlatformId = VER_PLATFORM_WIN32_NT;
    facts.version.wProductType = productType;
    facts.version.wSuiteMask = suite;
    std::strcpy(facts.version.szCSDVersion, servicePack);
    facts.bitness = bitness;
    facts.productType = product;
    return facts;
}

} // namespace

TEST(HostinfoOSNames, NamesFromVersionFacts)
{
    struct Case {
        const char* what;
        HostinfoOSFacts facts;
        const char* shortName;
        const char* longName;
        uint32_t type;
        uint32_t family;
    };
    // An unlisted product number still yields a Standard name, while unlisted versions 6.3 and 7.0
    // yield Unknown names; the 7.0 case also gives the unknown type and family.
    const Case kCases[] = {
        {"7 Pro SP1 x64", Facts(6, 1, 7601, VER_NT_WORKSTATION, 0, 64, 6, "Service Pack 1"), "windows7-64",
            "Windows 7 Professional, 64-bit Service Pack 1 (Build 7601)", 20, 9},
        {"2008 R2", Facts(6, 1, 7600, VER_NT_SERVER, 0, 64, 8), "windows7srv-64",
            "Windows Server 2008 R2 Datacenter Edition, 64-bit  (Build 7600)", 21, 9},
        {"Vista Business x64", Facts(6, 0, 6002, VER_NT_WORKSTATION, 0, 64, 6, "Service Pack 2"), "winVista-64",
            "Windows Vista x64 Edition Service Pack 2 (Build 6002)", 18, 8},
        {"2008 unknown product", Facts(6, 0, 6001, VER_NT_SERVER, 0, 32, 99), "winServer2008Standard-32",
            "Windows Server 2008 Standard Edition, 32-bit  (Build 6001)", 19, 8},
        {"6.3 workstation", Facts(6, 3, 9600, VER_NT_WORKSTATION, 0, 64, 48), "windowsUnknown-64",
            "Windows Unknown Version 6.3 , 64-bit  (Build 9600)", 22, 10},
        {"8 server", Facts(6, 2, 9200, VER_NT_SERVER, 0, 64, 7), "windows8srv-64",
            "Windows 8 Server, 64-bit  (Build 9200)", 23, 10},
        {"2003 Enterprise x64", Facts(5, 2, 3790, VER_NT_SERVER, 0x0002, 64, 0, "Service Pack 2"),
            "winNetEnterprise-64", "Windows Server 2003 Enterprise Edition (64 bit) Service Pack 2 (Build 3790)", 16, 7},
        {"XP Home", Facts(5, 1, 2600, VER_NT_WORKSTATION, 0x0200, 32, 0, "Service Pack 3"), "winXPHome",
            "Windows XP Home Edition Service Pack 3 (Build 2600)", 10, 6},
        {"2000 Advanced", Facts(5, 0, 2195, VER_NT_SERVER, 0x0002, 32, 0), "win2000AdvServ",
            "Windows 2000 Advanced Server  (Build 2195)", 8, 5},
        {"NT 7", Facts(7, 0, 100, VER_NT_WORKSTATION, 0, 32, 0), "windowsUnknown",
            "Windows Unknown Version 7.0 , 32-bit  (Build 100)", HOSTINFO_OS_UNKNOWN, HOSTINFO_OS_UNKNOWN},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        HostinfoOSNames names;
        ASSERT_TRUE(HostinfoComputeOSNamesFrom(&c.facts, &names));
        EXPECT_STREQ(c.shortName, names.shortName);
        EXPECT_STREQ(c.longName, names.longName);
        EXPECT_EQ(c.type, names.type);
        EXPECT_EQ(c.family, names.family);
    }
}

TEST(HostinfoOSNames, OlderSystemsAndTheProductOptionsFallback)
{
    HostinfoOSFacts nt4 = Facts(4, 0, 1381, VER_NT_WORKSTATION, 0, 32, 0, "Service Pack 6");
    // With this hotfix flag set, "Service Pack 6" is reported as "Service Pack 6a".
    nt4.hotfixQ246009 = true;
    HostinfoOSNames names;
    ASSERT_TRUE(HostinfoComputeOSNamesFrom(&nt4, &names));
    EXPECT_STREQ("Windows NT Workstation 4.0 Service Pack 6a (Build 1381)", names.longName);
    EXPECT_EQ(4u, names.type);

    // Without the extended facts, the product options text is the only source left, so the call
    // fails until that text is supplied.
    HostinfoOSFacts noExtended = Facts(5, 0, 2195, 0, 0, 32, 0);
    noExtended.extended = false;
    EXPECT_FALSE(HostinfoComputeOSNamesFrom(&noExtended, &names)) << "no product options to read";
    noExtended.productOptions = "LANMANNT";
    ASSERT_TRUE(HostinfoComputeOSNamesFrom(&noExtended, &names));
    EXPECT_STREQ("Windows 2000 Server  (Build 2195)", names.longName);

    // On the Windows 9x platform, version 4.10 with " A " as its service-pack text gives the 98 SE
    // names.
    HostinfoOSFacts win98{};
    win98.extended = true;
    win98.version.dwPlatformId = VER_PLATFORM_WIN32_WINDOWS;
    win98.version.dwMajorVersion = 4;
    win98.version.dwMinorVersion = 10;
    std::strcpy(win98.version.szCSDVersion, " A ");
    ASSERT_TRUE(HostinfoComputeOSNamesFrom(&win98, &names));
    EXPECT_STREQ("Windows 98 SE", names.longName);
    EXPECT_STREQ("win98", names.shortName);
    EXPECT_EQ(2u, names.family);
}

TEST(HostinfoOSNames, TheRunningSystemHasNamesAndVersionParts)
{
    // Part 4 reads back as 0; part 0 must be at least 5 on the running system.
    EXPECT_EQ(0u, Hostinfo_VersionPart(4));
    EXPECT_GE(Hostinfo_VersionPart(0), 5u);
    EXPECT_TRUE(Hostinfo_PlatformIsNT());
    EXPECT_EQ(64, Hostinfo_OSBitness());
    EXPECT_FALSE(Hostinfo_IsWow64());
    char* longName = Hostinfo_OSLongName();
    char* shortName = Hostinfo_OSShortName();
    ASSERT_NE(nullptr, longName);
    ASSERT_NE(nullptr, shortName);
    EXPECT_NE(nullptr, std::strstr(longName, "(Build ")) << longName;
    EXPECT_NE(HOSTINFO_OS_UNKNOWN, Hostinfo_OSFamily()) << longName;
    std::free(longName);
    std::free(shortName);
}
