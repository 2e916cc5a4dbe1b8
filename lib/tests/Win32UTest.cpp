/*
 * Tests the UTF-8 wrappers for general Windows calls by comparing them with the wide API: message
 * formatting, loading modules by path, temp path, environment and user-name queries, version and
 * drive queries, process creation, account lookups and debug output. Heap strings the wrappers
 * return are copied and freed by Take. Unsupported arguments are expected to panic; tests either
 * check the captured panic text for a NOT_IMPLEMENTED prefix or expect a LibPanic exception.
 */
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "HostHookCatcher.h"
#include "lib/misc/win32u.h"

namespace {

// Maps null to "(null)", so a failed call shows up as text in the assertion rather than as a
// std::string built from a null pointer.
std::string Take(char* s)
{
    std::string text = s == nullptr ? "(null)" : s;
    free(s);
    return text;
}

} // namespace

TEST(Win32U, FormatMessageGivesSystemTextAsUtf8)
{
    // The wrapper takes no allocate flag and returns a heap UTF-8 copy. The expected text comes
    // from the wide call with the same id and language, converted with WideCharToMultiByte.
    const std::string text = Take(Win32U_FormatMessage(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 2, 1033, nullptr));
    wchar_t* wide = nullptr;
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                       FORMAT_MESSAGE_ALLOCATE_BUFFER,
                   nullptr, 2, 1033, (wchar_t*)&wide, 0, nullptr);
    ASSERT_NE(nullptr, wide);
    char expected[512];
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, expected, sizeof expected, nullptr, nullptr);
    LocalFree(wide);
    EXPECT_EQ(expected, text);
    EXPECT_EQ('\n', text.back());  // trimming is the error texts' job
}

TEST(Win32U, FormatMessageRefusesWhatItDoesNotSupport)
{
    struct Case { DWORD flags; DWORD language; };
    // Each case changes one thing from the supported form: an allocate flag, a message taken from
    // a string, or a different language id.
    const Case kCases[] = {
        {FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, 1033},
        {FORMAT_MESSAGE_FROM_STRING, 1033},
        {FORMAT_MESSAGE_FROM_SYSTEM, 1031},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(0u, PanicText([&] { Win32U_FormatMessage(c.flags, nullptr, 2, c.language, nullptr); })
                          .find("NOT_IMPLEMENTED lib/misc/win32u.c:"));
    }
}

TEST(Win32U, LoadsLibraryByNonAsciiName)
{
    wchar_t exe[MAX_PATH];
    ASSERT_NE(0u, GetModuleFileNameW(nullptr, exe, MAX_PATH));
    std::wstring folder(exe);
    // Keeps the folder with its trailing backslash, so the DLL name can be appended directly.
    folder.resize(folder.rfind(L'\\') + 1);
    wchar_t temp[MAX_PATH];
    ASSERT_NE(0u, GetTempPathW(MAX_PATH, temp));
    // The copy gets a non-ASCII name, so loading it by UTF-8 path exercises conversion; the
    // process id keeps parallel runs from colliding.
    const std::wstring copy = std::wstring(temp) + L"caf\u00e9-" +
                              std::to_wstring(GetCurrentProcessId()) + L".dll";
    ASSERT_TRUE(CopyFileW((folder + L"libwinpthread-1.dll").c_str(), copy.c_str(), FALSE));

    char utf8[MAX_PATH * 3];
    WideCharToMultiByte(CP_UTF8, 0, copy.c_str(), -1, utf8, sizeof utf8, nullptr, nullptr);
    HMODULE module = Win32U_LoadLibrary(utf8);
    EXPECT_NE(nullptr, module);
    if (module != nullptr) {
        // The module's file name must come back as the same UTF-8 bytes that were used to load it.
        EXPECT_EQ(utf8, Take(Win32U_GetModuleFileName(module)));
        FreeLibrary(module);
    }
    DeleteFileW(copy.c_str());
}

TEST(Win32U, BufferFormsReportTheNeededSize)
{
    const std::string path = Take(Win32U_GetTempPathAlloc());
    ASSERT_FALSE(path.empty());
    // The size forms follow GetTempPath: with no buffer or too small a buffer the return counts
    // the terminator, and with a big enough buffer it does not.
    EXPECT_EQ(path.size() + 1, Win32U_GetTempPath(0, nullptr));
    char small[2];
    EXPECT_EQ(path.size() + 1, Win32U_GetTempPath(sizeof small, small));
    char buffer[MAX_PATH * 3];
    EXPECT_EQ(path.size(), Win32U_GetTempPath(sizeof buffer, buffer));
    EXPECT_EQ(path, buffer);

    ASSERT_TRUE(Win32U_SetEnvironmentVariable("DOVUZOR_LIB_TEST", "\xE2\x82\xAC"));
    EXPECT_EQ("\xE2\x82\xAC", Take(Win32U_GetEnvironmentVariableAlloc("DOVUZOR_LIB_TEST")));
    EXPECT_EQ("x\xE2\x82\xAC", Take(Win32U_ExpandEnvironmentStringsAlloc("x%DOVUZOR_LIB_TEST%")));
    EXPECT_EQ(nullptr, Win32U_GetEnvironmentVariableAlloc("DOVUZOR_LIB_TEST_MISSING"));
    // A 3000-byte value checks that the alloc form returns long values whole.
    const std::string big(3000, 'y');
    ASSERT_TRUE(Win32U_SetEnvironmentVariable("DOVUZOR_LIB_TEST", big.c_str()));
    EXPECT_EQ(big, Take(Win32U_GetEnvironmentVariableAlloc("DOVUZOR_LIB_TEST")));
    Win32U_SetEnvironmentVariable("DOVUZOR_LIB_TEST", nullptr);

    const std::string user = Take(Win32U_GetUserNameAlloc());
    DWORD size = 0;
    // With a null buffer the call fails with ERROR_INSUFFICIENT_BUFFER and sets the size to the
    // UTF-8 length plus the terminator.
    EXPECT_FALSE(Win32U_GetUserName(nullptr, &size));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    EXPECT_EQ(user.size() + 1, size);
}

TEST(Win32U, InvalidUtf8FailsTheCallWithInvalidData)
{
    // Clearing the last error first shows that each failure below sets ERROR_INVALID_DATA itself,
    // for three different ill-formed UTF-8 inputs.
    SetLastError(0);
    EXPECT_EQ(INVALID_HANDLE_VALUE, Win32U_CreateFile("a\xC3", GENERIC_READ, 0, nullptr,
                                                      OPEN_EXISTING, 0, nullptr));
    EXPECT_EQ(ERROR_INVALID_DATA, GetLastError());
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, Win32U_GetFileAttributes("\xED\xA0\x80"));
    EXPECT_EQ(ERROR_INVALID_DATA, GetLastError());
    EXPECT_EQ(nullptr, Win32U_LoadLibrary("\xFF.dll"));
    EXPECT_EQ(ERROR_INVALID_DATA, GetLastError());
}

TEST(Win32U, FindResourcePassesIntegerIdentifiers)
{
    // An integer name and type that no module carries must reach the system as
    // numbers and fail there, not be read as text.
    SetLastError(0);
    EXPECT_EQ(nullptr, Win32U_FindResource(GetModuleHandleW(nullptr), MAKEINTRESOURCEA(4711),
                                           MAKEINTRESOURCEA(23)));
    // Any error other than invalid data shows the identifiers reached the system as integers and
    // were not converted as strings.
    EXPECT_NE(ERROR_INVALID_DATA, GetLastError());
    // A real string name still goes through conversion and is refused when it is ill-formed.
    EXPECT_EQ(nullptr, Win32U_FindResource(GetModuleHandleW(nullptr), "NO\xC3", "RT"));
    EXPECT_EQ(ERROR_INVALID_DATA, GetLastError());
}

TEST(Win32U, RunTimeBoundFunctionsBindOnceAcrossThreads)
{
    const std::string path = "Software\\Dovuzor-tests\\w32u-" + std::to_string(GetCurrentProcessId());
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, (path + "\\src\\child").c_str(), 0,
                                             nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    RegCloseKey(key);
    HKEY source = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, (path + "\\src").c_str(), 0, KEY_READ, &source));
    HKEY targets[2] = {};
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, (path + "\\dst" + std::to_string(i)).c_str(),
                                                 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &targets[i], nullptr));
    }
    // Two threads make concurrent calls to Win32U_SHCopyKey, and each must copy the source's child
    // key into its own target.
    HRESULT results[2] = {E_FAIL, E_FAIL};
    std::thread first([&] { results[0] = Win32U_SHCopyKey(source, nullptr, targets[0], 0); });
    std::thread second([&] { results[1] = Win32U_SHCopyKey(source, nullptr, targets[1], 0); });
    first.join();
    second.join();
    EXPECT_EQ(S_OK, results[0]);
    EXPECT_EQ(S_OK, results[1]);
    for (HKEY target : targets) {
        HKEY copied = nullptr;
        EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExA(target, "child", 0, KEY_READ, &copied));
        RegCloseKey(copied);
        RegCloseKey(target);
    }
    RegCloseKey(source);
    // Removes the whole test tree, sources and targets together.
    EXPECT_EQ(S_OK, Win32U_SHDeleteKey(HKEY_CURRENT_USER, path.c_str()));
}

TEST(Win32U, RefusesWhatTheLibraryDoesNotSupport)
{
    OSVERSIONINFOA tooSmall = {};
    // A size of 20 is below sizeof(OSVERSIONINFOA).
    tooSmall.dwOSVersionInfoSize = 20;
    SYSTEMTIME now;
    GetLocalTime(&now);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    char environment[] = "A=1\0";

    // Each lambda passes one argument form the library does not support; the process case, for
    // example, gives a narrow environment block. Each must panic with the NOT_IMPLEMENTED prefix,
    // and the text is printed with any failure.
    const std::string texts[] = {
        PanicText([&] { Win32U_GetVersionEx(&tooSmall); }),
        PanicText([&] { Win32U_GetTimeFormatAlloc(1033, 0, &now, nullptr); }),
        PanicText([&] { Win32U_GetDateFormatAlloc(LOCALE_USER_DEFAULT, 0x40000000, &now, nullptr); }),
        PanicText([&] { Win32U_DragQueryFile(nullptr, 0xFFFFFFFF); }),
        PanicText([&] {
            Win32U_CreateProcess(nullptr, "cmd", nullptr, nullptr, FALSE, 0, environment, nullptr,
                                 &startup, &process);
        }),
        PanicText([] { char buffer[4]; Win32U_LoadString(nullptr, 1, buffer, 0); }),
    };
    for (const auto& text : texts) {
        EXPECT_EQ(0u, text.find("NOT_IMPLEMENTED lib/misc/win32u.c:")) << text;
    }
}

TEST(Win32U, VersionAndSystemQueriesMatchTheWideCalls)
{
    OSVERSIONINFOEXA info = {};
    info.dwOSVersionInfoSize = sizeof info;
    // OSVERSIONINFOEXA is passed with its full size, so the extended fields, such as the service
    // pack number, must be filled too.
    ASSERT_TRUE(Win32U_GetVersionEx((OSVERSIONINFOA*)&info));
    OSVERSIONINFOEXW wide = {};
    wide.dwOSVersionInfoSize = sizeof wide;
    ASSERT_TRUE(GetVersionExW((OSVERSIONINFOW*)&wide));
    EXPECT_EQ(wide.dwMajorVersion, info.dwMajorVersion);
    EXPECT_EQ(wide.dwBuildNumber, info.dwBuildNumber);
    EXPECT_EQ(wide.wServicePackMajor, info.wServicePackMajor);
    char servicePack[256];
    // The service pack text is compared after converting the wide form to UTF-8.
    WideCharToMultiByte(CP_UTF8, 0, wide.szCSDVersion, -1, servicePack, sizeof servicePack, nullptr, nullptr);
    EXPECT_STREQ(servicePack, info.szCSDVersion);

    char** drives = nullptr;
    // The result is a null-ended array of heap strings; each string is freed, then the array.
    const int count = Win32U_GetLogicalDriveStrings(&drives);
    ASSERT_GT(count, 0);
    EXPECT_STREQ("C:\\", drives[0]);
    EXPECT_EQ(nullptr, drives[count]);
    for (int i = 0; i < count; i++) free(drives[i]);
    free(drives);

    char volume[MAX_PATH];
    ASSERT_TRUE(Win32U_GetVolumePathName("C:\\windows\\system32", volume, sizeof volume));
    EXPECT_STREQ("C:\\", volume);
    char small[2];
    // A 2-byte buffer cannot hold the volume path, so the call fails.
    EXPECT_FALSE(Win32U_GetVolumePathName("C:\\windows", small, sizeof small));
}

namespace {

// Runs "cmd.exe /c exit 7" through Win32U_CreateProcess; the exit code, or
// -1 when the process did not start or end.
long RunExitSeven(STARTUPINFOA* startup)
{
    PROCESS_INFORMATION process = {};
    char commandLine[] = "cmd.exe /c exit 7";
    if (!Win32U_CreateProcess(nullptr, commandLine, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                              nullptr, startup, &process)) {
        return -1;
    }
    DWORD code = 0;
    // On timeout the exit code is ignored and -1 is returned, but both handles are still closed.
    const bool ended = WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return ended ? static_cast<long>(code) : -1;
}

}  // namespace

TEST(Win32U, CreatesProcessesWithWideEnvironmentOnly)
{
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    // A non-ASCII title must be converted along with the rest of the startup info for the child to
    // start and exit with 7.
    startup.lpTitle = const_cast<char*>("t\xC3\xADtulo");
    EXPECT_EQ(7, RunExitSeven(&startup));
}

TEST(Win32U, CreateProcessTakesEveryStartupInfoSizeUpToTheExtendedForm)
{
    HostHookCatcher catcher;
    // Sizes from the plain structure up to the extended one are accepted; one byte past the
    // extended form must surface as LibPanic.
    for (const DWORD size : {DWORD(sizeof(STARTUPINFOA)), DWORD(sizeof(STARTUPINFOA) + 1),
                             DWORD(sizeof(STARTUPINFOEXA))}) {
        SCOPED_TRACE(size);
        STARTUPINFOEXA startup = {};
        startup.StartupInfo.cb = size;
        EXPECT_EQ(7, RunExitSeven(&startup.StartupInfo));
    }
    // The trailing bytes keep any read of the oversized cb inside this object.
    struct {
        STARTUPINFOEXA startup;
        char more[8];
    } tooLarge = {};
    tooLarge.startup.StartupInfo.cb = sizeof(STARTUPINFOEXA) + 1;
    EXPECT_THROW(RunExitSeven(&tooLarge.startup.StartupInfo), LibPanic);
}

TEST(Win32U, AccountLookupsRoundTrip)
{
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    BYTE buffer[256];
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size));
    CloseHandle(token);
    // The token's user SID is the account to look up; the assert above fails if 256 bytes cannot
    // hold it.
    PSID sid = ((TOKEN_USER*)buffer)->User.Sid;

    char* name = nullptr;
    char* domain = nullptr;
    SID_NAME_USE use;
    ASSERT_TRUE(Win32U_LookupAccountSidAlloc(nullptr, sid, &name, &domain, &use));
    char small[2];
    DWORD nameSize = sizeof small;
    DWORD domainSize = sizeof small;
    // With 2-byte buffers the call fails, and the name and domain sizes each come back as their
    // UTF-8 length plus the terminator.
    EXPECT_FALSE(Win32U_LookupAccountSid(nullptr, sid, small, &nameSize, small, &domainSize, &use));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    EXPECT_EQ(strlen(name) + 1, nameSize);
    EXPECT_EQ(strlen(domain) + 1, domainSize);

    // Looking the name up again must give a SID equal to the token's; the result is heap memory
    // released with free.
    PSID found = Win32U_LookupAccountName(name);
    ASSERT_NE(nullptr, found);
    EXPECT_TRUE(EqualSid(sid, found));
    free(found);
    free(name);
    free(domain);
}

namespace {

// Holds the last debug text the handler saw. It is reset to "(nothing)" before each call, so a
// call that outputs nothing is visible.
std::string g_debugText;

// Without a debugger, OutputDebugStringA raises DBG_PRINTEXCEPTION_C, which a
// vectored handler sees first.
LONG CALLBACK CatchDebugString(EXCEPTION_POINTERS* info)
{
    if (info->ExceptionRecord->ExceptionCode == DBG_PRINTEXCEPTION_C) {
        // ExceptionInformation[0] is the length including the terminator and [1] the address of
        // the narrow text, so one is subtracted to drop the null.
        g_debugText.assign((const char*)info->ExceptionRecord->ExceptionInformation[1],
                           (size_t)info->ExceptionRecord->ExceptionInformation[0] - 1);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

std::string DebugOutputOf(const char* text)
{
    g_debugText = "(nothing)";
    // A nonzero first argument puts the handler at the front of the list; it is removed right
    // after, so other tests do not see it.
    void* handler = AddVectoredExceptionHandler(1, CatchDebugString);
    Win32U_OutputDebugString(text);
    RemoveVectoredExceptionHandler(handler);
    return g_debugText;
}

} // namespace

TEST(Win32U, DebugOutputEscapesAnythingButAscii)
{
    EXPECT_EQ("plain text\n", DebugOutputOf("plain text\n"));
    // Non-ASCII bytes come out as \x escapes after a fixed prefix, while pure ASCII text passes
    // through unchanged.
    EXPECT_EQ("Win32U_OutputDebugString: String with invalid encoding: caf\\xC3\\xA9",
              DebugOutputOf("caf\xC3\xA9"));
}
