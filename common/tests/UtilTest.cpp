#include "common/Util.h"

#include "common/Hooks.h"
#include "common/Module.h"
#include "common/base/UniqueResource.h"
#include "common/testing/LogCapture.h"
#include "common/testing/StatusText.h"
#include "common/testing/TempDir.h"

#include <gtest/gtest.h>

#include <ctime>
#include <stdexcept>

namespace {

using qzdcom::ScopedHook;
using qzdcom::UniqueHandle;
using qzdcom::Util;
namespace hooks = qzdcom::hooks;

std::wstring ProbePath()
{
    return qzdcom::ModuleFolder(nullptr) + L"\\exitprobe.exe";
}

TEST(UtilRun, WaitGivesTheOutcomeOfTheProgram)
{
    struct Case {
        const wchar_t* parameters;
        StatusCode code;
    };
    const Case kCases[] = {
        {L"0", SC_SUCCESS},
        {L"3", SC_PROCESS_EXITED_WITH_ERROR},
        {L"259", SC_PROCESS_STILL_RUNNING},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.parameters);
        qzdcom::testing::LogCapture log;
        EXPECT_EQ(c.code, Util::Run(ProbePath(), c.parameters, true, INFINITE, false).code);
        EXPECT_EQ(c.code == SC_PROCESS_EXITED_WITH_ERROR, log.Contains(L"exitprobe.exe failed, exit code = 3"))
            << log.text();
    }
}

TEST(UtilRun, ProgramStillRunningAfterTheWaitIsLeftRunning)
{
    const std::wstring eventName = L"Local\\dovuzor-test-" + qzdcom::CreateGuidString(false);
    UniqueHandle release(CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
    ASSERT_TRUE(release.valid());
    EXPECT_EQ(SC_PROCESS_STILL_RUNNING, Util::Run(ProbePath(), L"0 " + eventName, true, 100, false).code);
    EXPECT_EQ(SC_SUCCESS, Util::Run(ProbePath(), L"0 " + eventName, false, 0, false).code);
    SetEvent(release.get());
}

TEST(UtilRun, ExpandsVariablesInTheFileName)
{
    ASSERT_TRUE(SetEnvironmentVariableW(L"DOVUZOR_PROBE_DIR", qzdcom::ModuleFolder(nullptr).c_str()));
    EXPECT_EQ(SC_SUCCESS, Util::Run(L"%DOVUZOR_PROBE_DIR%\\exitprobe.exe", L"0", true, INFINITE, false).code);
    SetEnvironmentVariableW(L"DOVUZOR_PROBE_DIR", nullptr);
}

TEST(UtilRun, MissingProgramIsACreateErrorWithTheWindowsError)
{
    qzdcom::testing::TempDir dir;
    const Status status = Util::Run(dir / L"missing.exe", L"", true, INFINITE, false);
    EXPECT_EQ(SC_PROCESS_CREATE_ERROR, status.code);
    EXPECT_NE(0u, status.osError);
    EXPECT_EQ(SC_PROCESS_CREATE_ERROR, Util::Open(dir / L"missing.exe", L"", false).code);
}

// The texts of a failed run name the program, and the exit code it ended
// with; the system's text for a file that is no program names it too,
// rather than show its insert.
TEST(UtilRun, StatusTextsNameTheProgram)
{
    qzdcom::testing::TempDir dir;
    FILE* notProgram = _wfopen((dir / L"bad.exe").c_str(), L"wb");
    ASSERT_NE(nullptr, notProgram);
    fputs("not a program\r\n", notProgram);
    fclose(notProgram);
    struct Case {
        const char* label;
        std::wstring program;
        const wchar_t* parameters;
        StatusCode code;
        std::wstring exitText;
    };
    const Case kCases[] = {
        {"exit code 3", ProbePath(), L"3", SC_PROCESS_EXITED_WITH_ERROR, L"exit code 3"},
        {"exit code 259", ProbePath(), L"259", SC_PROCESS_STILL_RUNNING, L""},
        {"no such program", dir / L"missing.exe", L"", SC_PROCESS_CREATE_ERROR, L""},
        {"not a program", dir / L"bad.exe", L"", SC_PROCESS_CREATE_ERROR, L""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        const Status status = Util::Run(c.program, c.parameters, true, INFINITE, false);
        EXPECT_EQ(c.code, status.code);
        EXPECT_TRUE(qzdcom::testing::NamesWithoutBlanks(status, {c.program}));
        if (!c.exitText.empty()) {
            EXPECT_TRUE(qzdcom::testing::NamesWithoutBlanks(status, {c.exitText}));
        }
    }
}

TEST(Util, WriteBufferReportsAShortWrite)
{
    qzdcom::testing::TempDir dir;
    const std::wstring path = dir / L"data.bin";
    FILE* stream = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(nullptr, stream);
    EXPECT_TRUE(Util::WriteBuffer(stream, "abc", 3).IsSuccess());
    fclose(stream);

    qzdcom::testing::LogCapture log;
    stream = _wfopen(path.c_str(), L"rb");
    ASSERT_NE(nullptr, stream);
    EXPECT_TRUE(Util::WriteBuffer(stream, "xyz", 0).IsSuccess());
    EXPECT_EQ(SC_FILE_WRITE_ERROR, Util::WriteBuffer(stream, "xyz", 3).code);
    EXPECT_EQ(SC_FILE_WRITE_ERROR, Util::WriteBuffer(stream, nullptr, 3).code);
    fclose(stream);
    EXPECT_EQ(SC_FILE_WRITE_ERROR, Util::WriteBuffer(nullptr, "xyz", 3).code);
    EXPECT_TRUE(log.Contains(L"Failed to write 3 bytes to buffer ")) << log.text();
}

TEST(Util, UnixTimeNowIsTheCRuntimesTime)
{
    const time_t before = time(nullptr);
    const uint32_t now = Util::UnixTimeNow();
    const time_t after = time(nullptr);
    EXPECT_GE(now, static_cast<uint32_t>(before));
    EXPECT_LE(now, static_cast<uint32_t>(after));
}

struct FakeUser {
    const wchar_t* samName = nullptr;
    const wchar_t* dnsName = nullptr;
    DWORD error = ERROR_NONE_MAPPED;
};

FakeUser& Fake()
{
    static FakeUser fake;
    return fake;
}

BOOLEAN WINAPI FakeUserNameEx(EXTENDED_NAME_FORMAT format, wchar_t* name, ULONG* size)
{
    const wchar_t* text = format == NameSamCompatible ? Fake().samName : Fake().dnsName;
    if (!text) {
        SetLastError(Fake().error);
        return FALSE;
    }
    const ULONG needed = static_cast<ULONG>(wcslen(text) + 1);
    if (!name || *size < needed) {
        *size = needed;
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    wcscpy(name, text);
    *size = needed - 1;
    return TRUE;
}

TEST(Util, PipeNameIsTheLowerCasedDomainUser)
{
    ScopedHook<hooks::UserNameExFn> hook(hooks::UserNameEx(), FakeUserNameEx);
    struct Case {
        const wchar_t* user;
        const wchar_t* pipe;
    };
    const Case kCases[] = {
        {L"CORP\\JSmith", L"\\\\.\\pipe\\roz-qyx-corp-jsmith"},
        {L"HOST\\\u00c4rger Z", L"\\\\.\\pipe\\roz-qyx-host-\u00c4rger z"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.user);
        Fake().samName = c.user;
        std::wstring name;
        EXPECT_TRUE(Util::GetQyxPipeName(&name).IsSuccess());
        EXPECT_EQ(c.pipe, name);
    }
    const std::wstring tooLong = L"D\\" + std::wstring(300, L'u');
    const struct {
        const wchar_t* user;
        DWORD error;
    } kFailures[] = {{nullptr, ERROR_NONE_MAPPED}, {tooLong.c_str(), ERROR_MORE_DATA}};
    for (const auto& f : kFailures) {
        Fake().samName = f.user;
        Fake().error = ERROR_NONE_MAPPED;
        std::wstring name = L"preset";
        const Status status = Util::GetQyxPipeName(&name);
        EXPECT_EQ(SC_PIPE_NAME_ERROR, status.code);
        EXPECT_EQ(f.error, status.osError);
        EXPECT_EQ(L"preset", name);
    }
}

TEST(Util, PipeNameOfTheRealUser)
{
    std::wstring name;
    ASSERT_TRUE(Util::GetQyxPipeName(&name).IsSuccess());
    const std::wstring prefix = L"\\\\.\\pipe\\roz-qyx-";
    ASSERT_EQ(prefix, name.substr(0, prefix.size()));
    const std::wstring user = name.substr(prefix.size());
    EXPECT_NE(std::wstring::npos, user.find(L'-'));
    EXPECT_EQ(std::wstring::npos, user.find(L'\\'));
    EXPECT_EQ(qzdcom::StringUtil::ToLower(user), user);

    std::wstring appv;
    EXPECT_TRUE(Util::GetAppVHelperPipeName(&appv).IsSuccess());
    EXPECT_EQ(L"\\\\.\\pipe\\zov-appv-helper-service", appv);
}

TEST(Util, UserDnsDomainIsTheDomainPartOfTwo)
{
    ScopedHook<hooks::UserNameExFn> hook(hooks::UserNameEx(), FakeUserNameEx);
    struct Case {
        const wchar_t* dnsName;
        const wchar_t* domain;
    };
    const Case kCases[] = {
        {L"Corp.Example.COM\\jsmith", L"Corp.Example.COM"},
        {L"a\\b\\c", L""},
        {L"nobackslash", L""},
        {L"corp\\", L""},
        {nullptr, L""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << (c.dnsName ? c.dnsName : L"(fails)"));
        Fake().dnsName = c.dnsName;
        EXPECT_EQ(c.domain, Util::GetUserDnsDomain());
    }
}

// The test prefix's user belongs to no domain.
TEST(Util, UserDnsDomainOutsideADomainIsEmpty)
{
    EXPECT_EQ(L"", Util::GetUserDnsDomain());
    EXPECT_FALSE(Util::GetHostName().empty());
}

TEST(Util, ExpandsEnvironmentVariables)
{
    const std::wstring longValue(3000, L'x');
    ASSERT_TRUE(SetEnvironmentVariableW(L"DOVUZOR_SHORT", L"C:\\short"));
    ASSERT_TRUE(SetEnvironmentVariableW(L"DOVUZOR_LONG", longValue.c_str()));
    EXPECT_EQ(L"C:\\short\\bin", Util::ExpandEnvironmentVariables(L"%DOVUZOR_SHORT%\\bin"));
    EXPECT_EQ(L"%DOVUZOR_UNSET_VARIABLE%", Util::ExpandEnvironmentVariables(L"%DOVUZOR_UNSET_VARIABLE%"));
    EXPECT_EQ(L"", Util::ExpandEnvironmentVariables(L""));
    EXPECT_EQ(longValue + L"\\a", Util::ExpandEnvironmentVariables(L"%DOVUZOR_LONG%\\a"));
    SetEnvironmentVariableW(L"DOVUZOR_SHORT", nullptr);
    SetEnvironmentVariableW(L"DOVUZOR_LONG", nullptr);
}

TEST(Util, HexDecodeReadsPairsOrThrows)
{
    struct Case {
        const wchar_t* text;
        std::vector<uint8_t> bytes;
        const char* error;
    };
    const Case kCases[] = {
        {L"0aFF", {0x0A, 0xFF}, nullptr},
        {L"", {}, nullptr},
        {L"7e00", {0x7E, 0x00}, nullptr},
        {L"abc", {}, "Expected even length for encoded string"},
        {L"0g", {}, "Invalid hex character"},
        {L"\u00e90", {}, "Invalid hex character"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.text);
        try {
            EXPECT_EQ(c.bytes, Util::HexDecode(c.text));
            EXPECT_EQ(nullptr, c.error);
        } catch (const std::runtime_error& e) {
            ASSERT_NE(nullptr, c.error) << e.what();
            EXPECT_STREQ(c.error, e.what());
        }
    }
    EXPECT_EQ(std::string("a\0b", 3), Util::BytesToString({'a', 0, 'b'}));
}

TEST(Util, SingleInstanceEventHasOneHolder)
{
    UniqueHandle first(Util::CreateSingleInstanceEvent());
    ASSERT_TRUE(first.valid());
    UniqueHandle second(Util::CreateSingleInstanceEvent());
    EXPECT_FALSE(second.valid());
    first.reset();
    UniqueHandle third(Util::CreateSingleInstanceEvent());
    EXPECT_TRUE(third.valid());
}

TEST(Util, NormalizeServerUrl)
{
    struct Case {
        const wchar_t* typed;
        const wchar_t* normal;
    };
    const Case kCases[] = {
        {L"", L""},
        {L"DOVUZOR.Example.com", L"https://dovuzor.example.com"},
        {L"HTTP://Host/Path?Q=1", L"http://host/path?q=1"},
        {L"HTTPS://host", L"https://host"},
        {L"ftp://host", L"https://ftp://host"},
        {L" host/ ", L"https:// host/ "},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.typed);
        EXPECT_EQ(c.normal, Util::NormalizeServerUrl(c.typed));
    }
    EXPECT_EQ(L"vazezev/agent/3.2", Util::GetUserAgent());
}

struct FakeWindows {
    DWORD major, minor;
    BYTE productType;
    WORD suite;
    WORD architecture;
    int serverR2;
};

FakeWindows& FakeVersion()
{
    static FakeWindows fake;
    return fake;
}

BOOL WINAPI FakeVersionEx(OSVERSIONINFOEXW* version)
{
    version->dwMajorVersion = FakeVersion().major;
    version->dwMinorVersion = FakeVersion().minor;
    version->wProductType = FakeVersion().productType;
    version->wSuiteMask = FakeVersion().suite;
    return TRUE;
}

void WINAPI FakeSystemInfo(SYSTEM_INFO* info)
{
    info->wProcessorArchitecture = FakeVersion().architecture;
}

int WINAPI FakeSystemMetrics(int index)
{
    return index == SM_SERVERR2 ? FakeVersion().serverR2 : 0;
}

TEST(OsTypeFromVersion, ClassifiesByTheFirstMatchingRule)
{
    ScopedHook<hooks::VersionExFn> version(hooks::VersionEx(), FakeVersionEx);
    ScopedHook<hooks::SystemInfoFn> system(hooks::SystemInfo(), FakeSystemInfo);
    ScopedHook<hooks::SystemMetricsFn> metrics(hooks::SystemMetrics(), FakeSystemMetrics);
    constexpr BYTE kWorkstation = VER_NT_WORKSTATION;
    constexpr BYTE kServer = VER_NT_SERVER;
    constexpr WORD kAmd64 = PROCESSOR_ARCHITECTURE_AMD64;
    constexpr WORD kX86 = PROCESSOR_ARCHITECTURE_INTEL;
    struct Case {
        const char* name;
        FakeWindows windows;
        int32_t type;
    };
    const Case kCases[] = {
        {"XP", {5, 1, kWorkstation, 0, kX86, 0}, 7},
        {"XP x64", {5, 2, kWorkstation, 0, kAmd64, 0}, 7},
        {"Server 2003", {5, 2, kServer, 0, kX86, 0}, 5},
        {"Server 2003 R2", {5, 2, kServer, 0, kX86, 1}, 5},
        {"Home Server", {5, 2, kServer, VER_SUITE_WH_SERVER, kX86, 1}, 6},
        {"Home Server without R2 flag", {5, 2, kServer, VER_SUITE_WH_SERVER, kX86, 0}, 5},
        {"Vista", {6, 0, kWorkstation, 0, kAmd64, 0}, 3},
        {"Server 2008", {6, 0, kServer, 0, kAmd64, 0}, 4},
        {"Server 2008 R2", {6, 1, kServer, 0, kAmd64, 0}, 4},
        {"7", {6, 1, kWorkstation, 0, kAmd64, 0}, 2},
        {"Server 2012", {6, 2, kServer, 0, kAmd64, 0}, 1},
        {"8", {6, 2, kWorkstation, 0, kAmd64, 0}, 0},
        {"2000 keeps the type", {5, 0, kWorkstation, 0, kX86, 0}, 99},
        {"10 keeps the type", {10, 0, kWorkstation, 0, kAmd64, 0}, 99},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeVersion() = c.windows;
        qzdcom::OsTypeInfo info = {99, 0, 0};
        qzdcom::OsTypeFromVersion(&info);
        EXPECT_EQ(c.type, info.type);
        EXPECT_EQ(static_cast<int32_t>(c.windows.major), info.major);
        EXPECT_EQ(static_cast<int32_t>(c.windows.minor), info.minor);
    }
}

TEST(OsTypeFromVersion, ProcessRecordHoldsTheRunningVersion)
{
    OSVERSIONINFOEXW version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    ASSERT_TRUE(GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version)));
    const qzdcom::OsTypeInfo& info = qzdcom::ProcessOsTypeInfo();
    EXPECT_EQ(static_cast<int32_t>(version.dwMajorVersion), info.major);
    EXPECT_EQ(static_cast<int32_t>(version.dwMinorVersion), info.minor);
}

} // namespace
