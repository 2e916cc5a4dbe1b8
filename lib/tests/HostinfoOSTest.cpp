/*
 * Checks how Windows version facts become a short OS name, a long display name, and numeric type
 * and family codes. It first uses hand-built HostinfoOSFacts records and then checks the answers
 * against the running machine. The helpers Nt and Nine fill a facts record the way an NT-family
 * query or an older-platform query would, so each table row exercises one branch of
 * HostinfoComputeOSNamesFrom. The live test compares Hostinfo_VersionPart, the bitness calls and
 * the name calls with GetVersionExA. It frees every returned name, because each call hands out a
 * fresh heap string.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/misc/hostinfo.h"

namespace {

// Builds facts for an NT-family system reported through the extended query. productInfo goes into
// the separate productType field and suite goes into the version's suite mask, so an
// edition-dependent row can set either one and leave the other at zero.
HostinfoOSFacts Nt(uint32_t major, uint32_t minor, uint32_t build, const char* csd,
                   uint8_t productType, int bitness, uint32_t productInfo = 0,
                   uint16_t suite = 0)
{
    HostinfoOSFacts f{};
    f.extended = true;
    f.version.dwOSVersionInfoSize = sizeof f.version;
    f.version.dwPlatformId = VER_PLATFORM_WIN32_NT;
    f.version.dwMajorVersion = major;
    f.version.dwMinorVersion = minor;
    f.version.dwBuildNumber = build;
    // The CSD text is copied as is. An empty one leaves a double space before the build in the
    // long name, as in "Windows 7, 32-bit  (Build 7600)".
    std::strcpy(f.version.szCSDVersion, csd);
    f.version.wProductType = productType;
    f.version.wSuiteMask = suite;
    f.bitness = bitness;
    f.productType = productInfo;
    return f;
}

// Builds facts for the pre-NT platforms. extended stays false, the build number stays zero and
// bitness is fixed at 32, so only the platform, the version and the CSD letter differ between
// rows; for example, 4.0 with " C" is expected to give "Windows 95 OSR2".
HostinfoOSFacts Nine(uint32_t platform, uint32_t major, uint32_t minor, const char* csd)
{
    HostinfoOSFacts f{};
    f.version.dwOSVersionInfoSize = sizeof f.version;
    f.version.dwPlatformId = platform;
    f.version.dwMajorVersion = major;
    f.version.dwMinorVersion = minor;
    std::strcpy(f.version.szCSDVersion, csd);
    f.bitness = 32;
    return f;
}

// One table row holds the input facts and every output field expected for them. The what text is
// streamed into each failure message so a failing row can be identified.
struct NamesCase {
    const char* what;
    HostinfoOSFacts facts;
    const char* shortName;
    const char* longName;
    uint32_t type;
    uint32_t family;
};

}  // namespace

TEST(HostinfoOS, NamesWindowsVersions)
{
    HostinfoOSFacts win95 = Nine(VER_PLATFORM_WIN32_WINDOWS, 4, 0, " C");
    HostinfoOSFacts win98se = Nine(VER_PLATFORM_WIN32_WINDOWS, 4, 10, " A");
    HostinfoOSFacts win32s = Nine(VER_PLATFORM_WIN32s, 0, 0, "");
    HostinfoOSFacts nt4 = Nt(4, 0, 1381, "Service Pack 6", 1, 32);
    // The hotfix flag is what turns "Service Pack 6" into "Service Pack 6a" in the expected long
    // name.
    nt4.hotfixQ246009 = true;
    HostinfoOSFacts nt4NotExtended = Nt(4, 0, 1381, "Service Pack 5", 0, 32);
    // With extended off, the edition is taken from the productOptions text rather than
    // wProductType, which stays zero; this row expects "Windows NT Server".
    nt4NotExtended.extended = false;
    nt4NotExtended.productOptions = "LANMANNT";

    // Rows with HOSTINFO_OS_UNKNOWN expect no type or family code. The "10" row shows that only
    // the low 16 bits of the build number reach the text: 0x10004A61 & 0xFFFF = 0x4A61 = 19041.
    const NamesCase cases[] = {
        {"7 Pro SP1", Nt(6, 1, 7601, "Service Pack 1", 1, 64, 6), "windows7-64",
         "Windows 7 Professional, 64-bit Service Pack 1 (Build 7601)", 20, 9},
        {"7 no edition", Nt(6, 1, 7600, "", 1, 32, 0), "windows7",
         "Windows 7, 32-bit  (Build 7600)", 20, 9},
        {"2008 R2", Nt(6, 1, 7601, "Service Pack 1", 3, 64, 8), "windows7srv-64",
         "Windows Server 2008 R2 Datacenter Edition, 64-bit Service Pack 1 (Build 7601)", 21, 9},
        {"Vista Business x64", Nt(6, 0, 6002, "Service Pack 2", 1, 64, 6), "winVista-64",
         "Windows Vista x64 Edition Service Pack 2 (Build 6002)", 18, 8},
        {"Vista 32", Nt(6, 0, 6000, "", 1, 32, 0x99), "winVista",
         "Windows Vista  (Build 6000)", 18, 8},
        {"2008 unknown edition", Nt(6, 0, 6001, "Service Pack 1", 3, 32, 0x99),
         "winServer2008Standard-32",
         "Windows Server 2008 Standard Edition, 32-bit Service Pack 1 (Build 6001)", 19, 8},
        {"2008 Enterprise", Nt(6, 0, 6001, "", 3, 64, 38), "winServer2008Enterprise-64",
         "Windows Server 2008 Enterprise Edition, 64-bit  (Build 6001)", 19, 8},
        {"8", Nt(6, 2, 9200, "", 1, 64), "windows8-64", "Windows 8, 64-bit  (Build 9200)", 22,
         10},
        {"8 server", Nt(6, 2, 9200, "", 3, 32), "windows8srv-64",
         "Windows 8 Server, 32-bit  (Build 9200)", 23, 10},
        {"6.3", Nt(6, 3, 9600, "", 1, 64), "windowsUnknown-64",
         "Windows Unknown Version 6.3 , 64-bit  (Build 9600)", 22, 10},
        {"10", Nt(10, 0, 0x10004A61, "", 1, 32), "windowsUnknown",
         "Windows Unknown Version 10.0 , 32-bit  (Build 19041)", HOSTINFO_OS_UNKNOWN,
         HOSTINFO_OS_UNKNOWN},
        {"2003 Enterprise x64", Nt(5, 2, 3790, "Service Pack 2", 3, 64, 0, 0x0002),
         "winNetEnterprise-64",
         "Windows Server 2003 Enterprise Edition (64 bit) Service Pack 2 (Build 3790)", 16, 7},
        {"2003 Small Business", Nt(5, 2, 3790, "", 2, 32, 0, 0x0021), "winNetBusiness",
         "Windows Server 2003 Small Business  (Build 3790)", 15, 7},
        {"2003 restricted only", Nt(5, 2, 3790, "", 3, 32, 0, 0x0020), "winNetStandard",
         "Windows Server 2003 Standard Edition  (Build 3790)", 15, 7},
        {"XP Home", Nt(5, 1, 2600, "Service Pack 3", 1, 32, 0, 0x0200), "winXPHome",
         "Windows XP Home Edition Service Pack 3 (Build 2600)", 10, 6},
        {"XP Pro", Nt(5, 1, 2600, "", 1, 32), "winXPPro", "Windows XP Professional  (Build 2600)",
         11, 6},
        {"2000 Advanced Server", Nt(5, 0, 2195, "", 3, 32, 0, 0x0002), "win2000AdvServ",
         "Windows 2000 Advanced Server  (Build 2195)", 8, 5},
        {"XP on a server", Nt(5, 1, 2600, "", 3, 32), "winXP", "Windows XP  (Build 2600)", 9, 6},
        {"NT 5.3", Nt(5, 3, 1, "", 3, 32), "winNT", "Windows NT  (Build 1)", 13, 7},
        {"NT4 SP6a", nt4, "winNT", "Windows NT Workstation 4.0 Service Pack 6a (Build 1381)", 4, 4},
        {"NT4 from ProductOptions", nt4NotExtended, "winNT",
         "Windows NT Server Service Pack 5 (Build 1381)", 4, 4},
        {"95 OSR2", win95, "win95", "Windows 95 OSR2", 1, 1},
        {"98 SE", win98se, "win98", "Windows 98 SE", 2, 2},
        {"32s", win32s, "", "Windows 32s", HOSTINFO_OS_UNKNOWN, HOSTINFO_OS_UNKNOWN},
    };
    // The ASSERT ends the whole test at the first row whose facts are refused, since its names
    // would be unset. The EXPECTs go on checking the other fields of a row that fails one.
    for (const auto& c : cases) {
        HostinfoOSNames names;
        ASSERT_TRUE(HostinfoComputeOSNamesFrom(&c.facts, &names)) << c.what;
        EXPECT_STREQ(c.shortName, names.shortName) << c.what;
        EXPECT_STREQ(c.longName, names.longName) << c.what;
        EXPECT_EQ(c.type, names.type) << c.what;
        EXPECT_EQ(c.family, names.family) << c.what;
    }
}

TEST(HostinfoOS, FailsWithoutProductOptions)
{
    HostinfoOSNames names;

    // Not extended and no productOptions text leave nothing to take the edition from, so the
    // computation is expected to report failure.
    HostinfoOSFacts noOptions = Nt(5, 0, 2195, "", 0, 32);
    noOptions.extended = false;
    EXPECT_FALSE(HostinfoComputeOSNamesFrom(&noOptions, &names));
}

TEST(HostinfoOS, LiveAnswersAgreeWithTheVersion)
{
    OSVERSIONINFOEXA info{};
    info.dwOSVersionInfoSize = sizeof info;
    // The cast is needed because GetVersionExA takes the base struct but fills the larger EX
    // struct when the size field says so.
    ASSERT_TRUE(GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&info)));

    EXPECT_EQ(info.dwMajorVersion, Hostinfo_VersionPart(0));
    EXPECT_EQ(info.dwMinorVersion, Hostinfo_VersionPart(1));
    // Part 2 is compared with the low 16 bits of the build. Part 3 is the service pack major, and
    // parts above 3 or below 0 are expected to read as 0.
    EXPECT_EQ(info.dwBuildNumber & 0xFFFF, Hostinfo_VersionPart(2));
    EXPECT_EQ(info.wServicePackMajor, Hostinfo_VersionPart(3));
    EXPECT_EQ(0u, Hostinfo_VersionPart(4));
    EXPECT_EQ(0u, Hostinfo_VersionPart(-1));
    // These expectations hold only for a 64-bit build running directly on 64-bit Windows; a 32-bit
    // build under WOW64 would fail them.
    EXPECT_TRUE(Hostinfo_PlatformIsNT());
    EXPECT_EQ(64, Hostinfo_OSBitness());
    EXPECT_FALSE(Hostinfo_IsWow64());

    char* longName = Hostinfo_OSLongName();
    char* shortName = Hostinfo_OSShortName();
    ASSERT_NE(nullptr, longName);
    ASSERT_NE(nullptr, shortName);
    // Builds the expected tail of the long name; for example, build 19041 gives " (Build 19041)".
    const std::string build = " (Build " + std::to_string(info.dwBuildNumber & 0xFFFF) + ")";
    const std::string longText = longName;
    EXPECT_EQ(build, longText.substr(longText.size() - build.size()));
    EXPECT_NE(std::string::npos, longText.find(", 64-bit")) << longText;
    EXPECT_NE(std::string::npos, std::string(shortName).find("-64")) << shortName;
    // Each call hands out its own copy.
    char* again = Hostinfo_OSLongName();
    // Different pointers with equal text show that each call allocates, so each of the three
    // strings is freed on its own.
    EXPECT_NE(longName, again);
    EXPECT_STREQ(longName, again);
    std::free(again);
    std::free(longName);
    std::free(shortName);
}
