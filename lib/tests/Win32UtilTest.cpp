/*
 * Unit tests for the win32util helpers: a circular list, command-line quoting and splitting,
 * string and pipe-name conversions, SIDs and tokens, directory ACL checks, long paths, timed
 * overlapped I/O, event-log registration and volume dismounting. Tests that log create a
 * HostHookCatcher first, and then look for a message with Logged or by reading the captured Logs
 * directly. The dismount tests replace the library's volume calls with fakes through
 * W32UtilSetVolumeOps. The fakes work on a fixture-owned vector, reached through file-scope
 * globals, so the effect of each lock, dismount and unlock can be counted per volume.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>
#include <aclapi.h>
#include <shellapi.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HostHookCatcher.h"
#include "lib/misc/win32util.h"

namespace {

std::string Take(char* text)
{
    std::string s = text != nullptr ? text : "<none>";
    std::free(text);
    return s;
}

// Forwards to the catcher's log search so that the tests can check for a message by substring.
bool Logged(const std::string& part)
{
    return HostHookCatcher::Logged(part);
}

// A fresh directory under the temp folder, removed with its contents afterwards.
class TempDir {
public:
    // The process id and tick count make the name unique per run. The directory is only named
    // here; each test creates it.
    TempDir()
    {
        char base[MAX_PATH];
        GetTempPathA(MAX_PATH, base);
        m_path = std::string(base) + "w32util-" + std::to_string(GetCurrentProcessId()) + "-" +
                 std::to_string(GetTickCount64());
    }
    ~TempDir()
    {
        // SHFileOperation takes a list that ends with two NULs. The explicit '\0' characters are
        // appended so the path ends with them inside the string buffer.
        std::string cmd = m_path + '\0' + '\0';
        SHFILEOPSTRUCTA op{};
        op.wFunc = FO_DELETE;
        op.pFrom = cmd.c_str();
        // FOF_NO_UI deletes the directory tree without prompts or progress windows, so cleanup
        // cannot block a test run.
        op.fFlags = FOF_NO_UI;
        SHFileOperationA(&op);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

}  // namespace

// Walks the list through empty, one, three and back to zero elements. A lone element links to
// itself, and CircList_Next returns null once the walk wraps back to the head.
TEST(Win32Util, CircularList)
{
    CircList a{}, b{}, c{};
    CircList* list = nullptr;
    EXPECT_EQ(0, CircList_Size(list));
    CircList_Queue(&a, &list);
    EXPECT_EQ(&a, list);
    EXPECT_EQ(&a, a.next);
    EXPECT_EQ(nullptr, CircList_Next(&a, list));
    CircList_Queue(&b, &list);
    CircList_Queue(&c, &list);
    EXPECT_EQ(3, CircList_Size(list));
    EXPECT_EQ(&c, list->prev);  // the head's previous element is the tail
    EXPECT_EQ(&b, CircList_Next(&a, list));
    EXPECT_EQ(nullptr, CircList_Next(&c, list));
    // A null current element gives null rather than the head.
    EXPECT_EQ(nullptr, CircList_Next(nullptr, list));
    // Removing the head moves the list pointer to the next element.
    CircList_Remove(&a, &list);
    EXPECT_EQ(&b, list);
    EXPECT_EQ(2, CircList_Size(list));
    CircList_Remove(&c, &list);
    CircList_Remove(&b, &list);
    // Removing the last element resets the head to null.
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(0, CircList_Size(list));
}

// Each argument is followed by one space, and an argument is quoted only if it is empty or holds a
// space or a quote. For example, x"y becomes "x\"y".
TEST(Win32Util, QuotesCommandLines)
{
    const char* four[] = {"a", "b c", "", "x\"y", nullptr};
    EXPECT_EQ("a \"b c\" \"\" \"x\\\"y\" ", Take(W32Util_QuoteCommandLine(four)));
    const char* slashes[] = {"C:\\dir with space\\", "a\\\\\"b", "plain\\", nullptr};
    EXPECT_EQ("\"C:\\dir with space\\\\\" \"a\\\\\\\\\\\"b\" plain\\ ",
              Take(W32Util_QuoteCommandLine(slashes)));
    // An empty argv gives an empty string, not null.
    const char* none[] = {nullptr};
    EXPECT_EQ("", Take(W32Util_QuoteCommandLine(none)));
}

TEST(Win32Util, SplitsCommandLines)
{
    // Covers a quoted span, a doubled space that is skipped, and an unclosed quote that runs to
    // the end of the line.
    char line[] = "one \"two three\" \"four\"  five \"six seven";
    int count = 0;
    // The line is passed as a writable array. The given name becomes argv[0], so five split words
    // give a count of 6.
    char** argv = W32Util_SplitCommandLine(line, 10, "prog", &count);
    ASSERT_EQ(6, count);
    EXPECT_STREQ("prog", argv[0]);
    EXPECT_STREQ("one", argv[1]);
    EXPECT_STREQ("two three", argv[2]);
    EXPECT_STREQ("four", argv[3]);
    EXPECT_STREQ("five", argv[4]);
    EXPECT_STREQ("six seven", argv[5]);
    EXPECT_EQ(nullptr, argv[6]);
    std::free(argv);

    // The cap includes argv[0]. With a cap of 3 only p, a and b are kept, and the array is still
    // null-terminated.
    char capped[] = "a b c d";
    argv = W32Util_SplitCommandLine(capped, 3, "p", &count);
    EXPECT_EQ(3, count);
    EXPECT_STREQ("b", argv[2]);
    EXPECT_EQ(nullptr, argv[3]);
    std::free(argv);
}

// Checks that the argv is quoted into a command line that the child accepts: exit 7 must come back
// as the exit code.
TEST(Win32Util, RunsAProcessWithQuotedArguments)
{
    // cmd echoes its own command line's tail, so the quoting reaches the child intact.
    char system[MAX_PATH];
    GetSystemDirectoryA(system, MAX_PATH);
    const std::string cmd = std::string(system) + "\\cmd.exe";
    const char* argv[] = {cmd.c_str(), "/c", "exit", "7", nullptr};
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CREATE_NO_WINDOW keeps the console child from opening a window during the run.
    ASSERT_TRUE(W32Util_CreateProcessArgv(cmd.c_str(), argv, nullptr, nullptr, FALSE,
                                          CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi));
    // The wait is bounded to 30 seconds, so a child that hangs fails the test instead of stalling
    // it.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pi.hProcess, 30000));
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(7u, code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

TEST(Win32Util, SmallConversions)
{
    // Leading backslashes are stripped before the pipe prefix is added. A name made only of
    // backslashes, or an empty name, gives null.
    EXPECT_EQ("\\\\.\\pipe\\name", Take(W32Util_PipeName("\\\\name")));
    EXPECT_EQ("\\\\.\\pipe\\a\\b", Take(W32Util_PipeName("a\\b")));
    EXPECT_EQ("<none>", Take(W32Util_PipeName("\\\\\\")));
    EXPECT_EQ("<none>", Take(W32Util_PipeName("")));

    // An id needs the full marker prefix followed by a closing parenthesis. An empty id is
    // allowed, while a missing ')' or a shorter prefix fails.
    EXPECT_TRUE(Msg_HasId("@&!*@*@(a.b)Hello"));
    EXPECT_TRUE(Msg_HasId("@&!*@*@()x"));
    EXPECT_FALSE(Msg_HasId("@&!*@*@(open"));
    EXPECT_FALSE(Msg_HasId("@&!*@*(a)b"));
    EXPECT_FALSE(Msg_HasId(nullptr));

    // Wide and UTF-8 conversions must round-trip. A code-page conversion to 1252 must give the
    // single byte expected there.
    wchar_t* wide = W32Util_Utf8ToWide("caf\xC3\xA9 \xE2\x82\xAC");
    ASSERT_NE(nullptr, wide);
    EXPECT_STREQ(L"caf\u00e9 \u20ac", wide);
    EXPECT_EQ("caf\xC3\xA9 \xE2\x82\xAC", Take(W32Util_WideToUtf8(wide)));
    std::free(wide);
    EXPECT_EQ("caf\xE9", Take(W32Util_WideToMultiByte(L"caf\u00e9", 1252)));
    EXPECT_EQ(nullptr, W32Util_WideToUtf8(nullptr));

    // An address inside the test executable maps to the main module, and a kernel32 export maps to
    // kernel32.
    HMODULE self = GetModuleHandleA(nullptr);
    EXPECT_EQ(self, W32Util_ModuleFromAddress(reinterpret_cast<const void*>(&Take)));
    EXPECT_EQ(GetModuleHandleA("kernel32.dll"),
              W32Util_ModuleFromAddress(reinterpret_cast<const void*>(&GetTickCount)));

    // The duplicate must be a real handle for the calling thread, which the caller closes.
    HANDLE thread = W32Util_DuplicateCurrentThread();
    ASSERT_NE(nullptr, thread);
    EXPECT_EQ(GetCurrentThreadId(), GetThreadId(thread));
    CloseHandle(thread);
}

// The helpers allocate SIDs that the caller frees with free. The results are checked against
// CreateWellKnownSid and against the token's own user SID.
TEST(Win32Util, Sids)
{
    HostHookCatcher catcher;
    PSID user = nullptr;
    PSID admins = nullptr;
    ASSERT_TRUE(W32Util_GetCurrentUserSid(&user));
    ASSERT_TRUE(W32Util_GetLocalAdminGroupSid(&admins));
    EXPECT_TRUE(IsValidSid(user));

    PSID wellKnown = nullptr;
    ASSERT_TRUE(W32Util_CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, &wellKnown));
    EXPECT_TRUE(EqualSid(admins, wellKnown));

    HANDLE token;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> info(size);
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, info.data(), size, &size));
    EXPECT_TRUE(EqualSid(user, reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid));
    CloseHandle(token);

    // The maker's group does not exist here: none, with the lookup's message.
    PSID group = reinterpret_cast<PSID>(1);
    EXPECT_FALSE(W32Util_GetDaririGroupSid(&group));
    EXPECT_EQ(reinterpret_cast<PSID>(1), group);
    EXPECT_TRUE(Logged("W32Util_GetDaririGroupSid: LookupAccountNameW: "));

    std::free(user);
    std::free(admins);
    std::free(wellKnown);
}

// Checks admin-group membership both ways of the boolean flag, linked-token lookup, and privilege
// queries on an explicit token and on a null token.
TEST(Win32Util, TokensAndPrivileges)
{
    HostHookCatcher catcher;
    HANDLE token;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &token));
    // Wine's user is an administrator.
    char* error = nullptr;
    bool member = false;
    ASSERT_TRUE(W32Util_CheckAdminOrDaririGroup(token, true, &error, &member)) << Take(error);
    EXPECT_TRUE(member);
    EXPECT_EQ(nullptr, error);
    member = false;
    EXPECT_TRUE(W32Util_CheckAdminOrDaririGroup(token, false, &error, &member));
    EXPECT_TRUE(member);

    // The sentinel shows whether the call writes the output. A null result is accepted, since a
    // token may have no linked token.
    HANDLE linked = reinterpret_cast<HANDLE>(1);
    EXPECT_TRUE(W32Util_GetLinkedToken(token, &linked));
    if (linked != nullptr) {
        CloseHandle(linked);
    }

    EXPECT_TRUE(W32Util_CheckForPrivilegeHeld(token, "SeShutdownPrivilege"));
    // A null token also reports the privilege as held.
    EXPECT_TRUE(W32Util_CheckForPrivilegeHeld(nullptr, "SeShutdownPrivilege"));
    // An unknown privilege name makes the lookup fail, and the name appears in the log.
    EXPECT_FALSE(W32Util_CheckForPrivilegeHeld(nullptr, "SeNoSuchPrivilege"));
    EXPECT_TRUE(Logged("LookupPrivilegeValue(\"SeNoSuchPrivilege\")"));
    CloseHandle(token);

    // A handle without the duplicate right cannot be checked: an error text, no answer.
    HANDLE queryOnly;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &queryOnly));
    error = nullptr;
    // Either result is accepted here. If the call fails, the error text must start with the
    // impersonation-token message.
    if (!W32Util_CheckAdminOrDaririGroup(queryOnly, true, &error, &member)) {
        EXPECT_EQ(0u, Take(error).rfind("Can't get impersonation token: ", 0));
    } else {
        std::free(error);  // Wine does not check the access right
    }
    CloseHandle(queryOnly);
}

// Checks that W32Util_MakeSafeDirectory stores the right owner and DACL. It then tests
// W32Util_IsDirectorySafe against a plain directory, a file, a missing path and a DACL with an
// added entry.
TEST(Win32Util, SafeDirectories)
{
    HostHookCatcher catcher;
    TempDir temp;
    ASSERT_TRUE(CreateDirectoryA(temp.Path().c_str(), nullptr));

    const std::string safe = temp.Path() + "\\safe";
    ASSERT_TRUE(W32Util_MakeSafeDirectory(safe.c_str()));
    // What was stored: owner the user, exactly Administrators and the user with full rights.
    bool keepsProtection = false;
    {
        PSID owner = nullptr;
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR sd = nullptr;
        ASSERT_EQ(ERROR_SUCCESS,
                  GetNamedSecurityInfoA(safe.c_str(), SE_FILE_OBJECT,
                                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                        &owner, nullptr, &dacl, nullptr, &sd));
        PSID user = nullptr;
        PSID admins = nullptr;
        ASSERT_TRUE(W32Util_GetCurrentUserSid(&user));
        ASSERT_TRUE(W32Util_GetLocalAdminGroupSid(&admins));
        EXPECT_TRUE(EqualSid(owner, user));
        ASSERT_NE(nullptr, dacl);
        // Exactly two entries are expected, both explicit allow entries with none inherited.
        ASSERT_EQ(2, dacl->AceCount);
        bool sawAdmins = false;
        bool sawUser = false;
        for (int i = 0; i < 2; i++) {
            ACCESS_ALLOWED_ACE* ace = nullptr;
            ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
            EXPECT_EQ(ACCESS_ALLOWED_ACE_TYPE, ace->Header.AceType);
            EXPECT_EQ(0, ace->Header.AceFlags & INHERITED_ACE);
            sawAdmins = sawAdmins || EqualSid(&ace->SidStart, admins);
            sawUser = sawUser || EqualSid(&ace->SidStart, user);
        }
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        GetSecurityDescriptorControl(sd, &control, &revision);
        // The result decides which outcome of the safety check the rest of the test expects.
        keepsProtection = (control & SE_DACL_PROTECTED) != 0;
        // Wine rebuilds a file's DACL from Unix permissions: the entries survive only on Windows.
        if (keepsProtection) {
            EXPECT_TRUE(sawAdmins);
            EXPECT_TRUE(sawUser);
        }
        LocalFree(sd);
        std::free(user);
        std::free(admins);
    }
    if (keepsProtection) {
        EXPECT_TRUE(W32Util_IsDirectorySafe(safe.c_str()));
    } else {
        // Wine does not keep the protected flag of a file's DACL: every check but that one passes.
        HostHookCatcher::Logs().clear();
        EXPECT_FALSE(W32Util_IsDirectorySafe(safe.c_str()));
        // The clear beforehand makes this count exact. Only the inherit check may fail, so there
        // must be exactly one log line.
        ASSERT_EQ(1u, HostHookCatcher::Logs().size());
        EXPECT_EQ("W32Util_IsDirectorySafe: Failed DACL inherit check, \"" + safe + "\"\n",
                  HostHookCatcher::Logs()[0]);
    }
    // Creation fails when the directory already exists. 183 is ERROR_ALREADY_EXISTS, taken from
    // CreateDirectoryW.
    EXPECT_FALSE(W32Util_MakeSafeDirectory(safe.c_str()));  // exists already
    EXPECT_TRUE(Logged("W32Util_MakeSafeDirectory: CreateDirectoryW failed: 183"));

    // A plain directory inherits its entries.
    const std::string plain = temp.Path() + "\\plain";
    ASSERT_TRUE(CreateDirectoryA(plain.c_str(), nullptr));
    // A directory made with default security inherits its parent's entries and is rejected.
    EXPECT_FALSE(W32Util_IsDirectorySafe(plain.c_str()));

    // A file, and a missing path, fail the attribute check.
    const std::string file = temp.Path() + "\\file";
    HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    CloseHandle(h);
    HostHookCatcher::Logs().clear();
    EXPECT_FALSE(W32Util_IsDirectorySafe(file.c_str()));
    EXPECT_TRUE(Logged("W32Util_IsDirectorySafe: Failed directory attributes check, \"" + file + "\""));
    // A missing path is rejected without any particular message being required.
    EXPECT_FALSE(W32Util_IsDirectorySafe((temp.Path() + "\\missing").c_str()));

    // A third entry makes it unsafe.
    PSID everyone = nullptr;
    ASSERT_TRUE(W32Util_CreateWellKnownSid(WinWorldSid, nullptr, &everyone));
    const std::string widened = temp.Path() + "\\widened";
    ASSERT_TRUE(W32Util_MakeSafeDirectory(widened.c_str()));
    {
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR sd = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, GetNamedSecurityInfoA(widened.c_str(), SE_FILE_OBJECT,
                                                       DACL_SECURITY_INFORMATION, nullptr,
                                                       nullptr, &dacl, nullptr, &sd));
        EXPLICIT_ACCESS_A ea{};
        ea.grfAccessPermissions = GENERIC_READ;
        ea.grfAccessMode = GRANT_ACCESS;
        ea.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        ea.Trustee.ptstrName = static_cast<LPSTR>(everyone);
        PACL grown = nullptr;
        // SetEntriesInAcl merges the new entry with the existing ones into a fresh LocalAlloc'ed
        // ACL, which is freed after it is applied.
        ASSERT_EQ(ERROR_SUCCESS, SetEntriesInAclA(1, &ea, dacl, &grown));
        ASSERT_EQ(ERROR_SUCCESS,
                  SetNamedSecurityInfoA(const_cast<char*>(widened.c_str()), SE_FILE_OBJECT,
                                        DACL_SECURITY_INFORMATION |
                                            PROTECTED_DACL_SECURITY_INFORMATION,
                                        nullptr, nullptr, grown, nullptr));
        LocalFree(grown);
        LocalFree(sd);
    }
    HostHookCatcher::Logs().clear();
    EXPECT_FALSE(W32Util_IsDirectorySafe(widened.c_str()));
    if (keepsProtection) {
        // The entry-count message is checked only where the protected flag survives, since
        // otherwise the inherit check can fail first.
        EXPECT_TRUE(Logged("Failed DACL num entries check"));
    }
    std::free(everyone);
}

// W32Util_RobustGetLongPath must restore the stored case of components that exist and keep a
// missing tail as given. The drive letter comes back uppercase.
TEST(Win32Util, LongPaths)
{
    HostHookCatcher catcher;
    TempDir temp;
    ASSERT_TRUE(CreateDirectoryA(temp.Path().c_str(), nullptr));
    const std::string mixed = temp.Path() + "\\MixedCase Folder";
    ASSERT_TRUE(CreateDirectoryA(mixed.c_str(), nullptr));
    // The temp path is first made long and canonical, so that the lowercased copy differs from the
    // stored names only in case.
    char* longTemp = W32Util_RobustGetLongPath(temp.Path().c_str());
    ASSERT_NE(nullptr, longTemp);
    std::string lower = Take(longTemp) + "\\mixedcase folder\\not here";
    for (auto& ch : lower) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    const std::string result = Take(W32Util_RobustGetLongPath(lower.c_str()));
    ASSERT_NE("<none>", result);
    // The drive letter is compared in uppercase, even though the input was lowercased.
    EXPECT_EQ(std::toupper(static_cast<unsigned char>(lower[0])), result[0]);
    EXPECT_NE(std::string::npos, result.find("\\MixedCase Folder\\not here")) << result;

    // A relative path is made absolute first.
    char cwd[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, cwd);
    // A relative name resolves against the current directory. The directory is restored right
    // after, before any assertion can return early.
    ASSERT_TRUE(SetCurrentDirectoryA(temp.Path().c_str()));
    const std::string relative = Take(W32Util_RobustGetLongPath("mixedcase folder"));
    SetCurrentDirectoryA(cwd);
    EXPECT_NE(std::string::npos, relative.find("\\MixedCase Folder")) << relative;
    // The second character being ':' shows that a drive-letter path was produced.
    EXPECT_EQ(':', relative[1]);
}

TEST(Win32Util, AppDataFolder)
{
    const std::string dir = Take(W32Util_GetMakerAppDataDir());
    ASSERT_NE("<none>", dir);
    // The folder must end with a seven-character component, backslash included, and must exist as
    // a directory after the call.
    EXPECT_EQ("\\Dariri", dir.substr(dir.size() - 7));
    DWORD attributes = GetFileAttributesA(dir.c_str());
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, attributes);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(Win32Util, OverlappedIoTimesOut)
{
    // The pipe name includes the process id, so parallel runs do not collide. Both ends are opened
    // overlapped, as the timed helpers require.
    const std::string name = "\\\\.\\pipe\\w32util-" + std::to_string(GetCurrentProcessId());
    HANDLE server = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                     PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, server);
    HANDLE client = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, client);

    char buffer[16];
    // got starts at 99 so that stale output is visible.
    DWORD got = 99;
    // No data has been written yet, so a 10 ms read must time out. The test expects it to report
    // WAIT_TIMEOUT through GetLastError.
    EXPECT_FALSE(W32Util_ReadWithTimeout(server, buffer, sizeof buffer, &got, 10));
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), GetLastError());

    DWORD put = 0;
    // After a five-byte write the same read completes within the longer timeout and returns
    // exactly those bytes.
    ASSERT_TRUE(W32Util_WriteWithTimeout(client, "hello", 5, &put, 1000));
    EXPECT_EQ(5u, put);
    ASSERT_TRUE(W32Util_ReadWithTimeout(server, buffer, sizeof buffer, &got, 1000));
    EXPECT_EQ("hello", std::string(buffer, got));
    CloseHandle(client);
    CloseHandle(server);
}

// Registration writes values under HKLM's Application event-log key, so this test needs rights to
// write there.
TEST(Win32Util, EventLogSources)
{
    HostHookCatcher catcher;
    const char* source = "DovuzorLibTestSource";
    // The first unregister clears leftovers from an earlier run. Its result is ignored.
    W32Util_UnregisterEventLog(source);
    HostHookCatcher::Logs().clear();
    EXPECT_FALSE(W32Util_UnregisterEventLog(source));
    // Error 2 is ERROR_FILE_NOT_FOUND from the key deletion once the source is gone.
    EXPECT_TRUE(Logged("W32Util_UnregisterEventLog: Could not delete registry key. Error 2."));

    // Arguments in order: 7 supported types, an expandable message-file path, no category file and
    // 3 categories.
    ASSERT_TRUE(W32Util_RegisterEventLog(source, false, 7, "%SystemRoot%\\x.dll", nullptr, 3,
                                         nullptr));
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                            "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\"
                            "DovuzorLibTestSource", 0, KEY_READ, &key));
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "TypesSupported", nullptr, &type,
                                              reinterpret_cast<BYTE*>(&value), &size));
    EXPECT_EQ(7u, value);
    size = sizeof value;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "CategoryCount", nullptr, &type,
                                              reinterpret_cast<BYTE*>(&value), &size));
    EXPECT_EQ(3u, value);
    char text[64];
    size = sizeof text;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "EventMessageFile", nullptr, &type,
                                              reinterpret_cast<BYTE*>(text), &size));
    // The message file is stored as REG_EXPAND_SZ, so the %SystemRoot% variable is kept
    // unexpanded.
    EXPECT_EQ(static_cast<DWORD>(REG_EXPAND_SZ), type);
    EXPECT_STREQ("%SystemRoot%\\x.dll", text);
    // With no category message file given, no such value is written.
    EXPECT_NE(ERROR_SUCCESS, RegQueryValueExA(key, "CategoryMessageFile", nullptr, nullptr,
                                              nullptr, nullptr));
    RegCloseKey(key);
    EXPECT_TRUE(W32Util_UnregisterEventLog(source));
}

// The volume dismounting, driven through fake volume calls (Wine has no volume locks).
namespace {

// One fake volume: a single extent on disk, from start for length bytes, plus counters for each
// lock, dismount and unlock call.
struct FakeVolume {
    std::wstring name;
    DWORD disk;
    uint64_t start;
    uint64_t length;
    // A nonzero extentsError makes the extents query fail with that code.
    DWORD extentsError;  // 0: answers
    bool lockFails;
    int locked = 0;
    int dismounted = 0;
    int unlocked = 0;
};

// The fake calls are plain function pointers with no context argument, so they reach the fixture's
// volumes through these globals. g_next is the enumeration cursor and g_open counts handles not
// yet closed.
std::vector<FakeVolume>* g_volumes;
size_t g_next;
int g_open;

HANDLE WINAPI FakeFindFirst(LPWSTR name, DWORD length)
{
    // A new enumeration restarts the cursor at the first volume.
    g_next = 0;
    if (g_volumes->empty()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return INVALID_HANDLE_VALUE;
    }
    // Names are returned with a trailing backslash, the form that volume enumeration returns.
    // FakeCreateFile matches names without it.
    wcsncpy(name, ((*g_volumes)[g_next++].name + L"\\").c_str(), length);
    return reinterpret_cast<HANDLE>(0x100);
}

BOOL WINAPI FakeFindNext(HANDLE, LPWSTR name, DWORD length)
{
    if (g_next >= g_volumes->size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    wcsncpy(name, ((*g_volumes)[g_next++].name + L"\\").c_str(), length);
    return TRUE;
}

BOOL WINAPI FakeFindClose(HANDLE) { return TRUE; }

// Opens succeed only for exact volume names. The handle is 0x1000 plus the index, so FakeIoctl can
// recover the volume by subtracting 0x1000.
HANDLE WINAPI FakeCreateFile(LPCWSTR name, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                             HANDLE)
{
    for (size_t i = 0; i < g_volumes->size(); i++) {
        if ((*g_volumes)[i].name == name) {
            g_open++;
            return reinterpret_cast<HANDLE>(0x1000 + i);
        }
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

BOOL WINAPI FakeIoctl(HANDLE device, DWORD code, LPVOID, DWORD, LPVOID out, DWORD outSize,
                      LPDWORD returned, LPOVERLAPPED)
{
    // A handle that is not from FakeCreateFile would index out of range. Only handles opened by
    // the fake reach this point.
    FakeVolume& v = (*g_volumes)[reinterpret_cast<uintptr_t>(device) - 0x1000];
    switch (code) {
    case IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS: {
        if (v.extentsError != 0) {
            SetLastError(v.extentsError);
            return FALSE;
        }
        auto* extents = static_cast<VOLUME_DISK_EXTENTS*>(out);
        // Always reports exactly one extent. returned is set to the full buffer size, whatever the
        // caller passed.
        extents->NumberOfDiskExtents = 1;
        extents->Extents[0].DiskNumber = v.disk;
        extents->Extents[0].StartingOffset.QuadPart = v.start;
        extents->Extents[0].ExtentLength.QuadPart = v.length;
        *returned = outSize;
        return TRUE;
    }
    case FSCTL_LOCK_VOLUME:
        if (v.lockFails) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        v.locked++;
        return TRUE;
    case FSCTL_DISMOUNT_VOLUME:
        v.dismounted++;
        return TRUE;
    case FSCTL_UNLOCK_VOLUME:
        v.unlocked++;
        return TRUE;
    default:
        return FALSE;
    }
}

// Each close balances one successful FakeCreateFile, so g_open returns to 0 when every handle has
// been released.
BOOL WINAPI FakeClose(HANDLE)
{
    g_open--;
    return TRUE;
}

class Dismount : public ::testing::Test {
protected:
    // The fakes are installed for each test and removed in TearDown by passing null, so tests in
    // other suites use the real volume calls.
    void SetUp() override
    {
        g_volumes = &m_volumes;
        g_open = 0;
        W32UtilVolumeOps ops{FakeFindFirst, FakeFindNext, FakeFindClose, FakeCreateFile,
                             FakeIoctl, FakeClose};
        W32UtilSetVolumeOps(&ops);
    }
    void TearDown() override { W32UtilSetVolumeOps(nullptr); }
    std::vector<FakeVolume> m_volumes;
    HostHookCatcher m_catcher;
};

}  // namespace

// On disk 1, volume a spans [0,1000) and c spans [1000,2000). Volume b is on disk 2, and the
// extents query on cd fails with ERROR_INVALID_FUNCTION. The test expects that volume to be
// skipped without failing the call.
TEST_F(Dismount, LocksTheVolumesOfTheDriveOrArea)
{
    m_volumes = {
        {L"\\\\?\\Volume{a}", 1, 0, 1000, 0, false},
        {L"\\\\?\\Volume{b}", 2, 0, 1000, 0, false},
        {L"\\\\?\\Volume{c}", 1, 1000, 1000, 0, false},
        {L"\\\\?\\Volume{cd}", 1, 0, 0, ERROR_INVALID_FUNCTION, false},
    };
    DismountHandle* handle = nullptr;
    // A zero length selects the whole of drive 1, so a and c are both locked and dismounted.
    ASSERT_TRUE(W32Util_DismountVolumes(1, 0, 0, &handle));
    EXPECT_EQ(2, CircList_Size(handle->volumes));
    EXPECT_EQ(1, m_volumes[0].locked);
    EXPECT_EQ(1, m_volumes[0].dismounted);
    EXPECT_EQ(0, m_volumes[1].locked);
    EXPECT_EQ(1, m_volumes[2].locked);
    EXPECT_EQ(2, g_open);  // the locked volumes stay open
    EXPECT_TRUE(Logged("W32Util_DismountVolumes: Successfully locked volume \\\\?\\Volume{a} on PhysicalDrive1."));
    ASSERT_TRUE(W32Util_CloseDismountHandle(handle));
    EXPECT_EQ(1, m_volumes[0].unlocked);
    EXPECT_EQ(1, m_volumes[2].unlocked);
    EXPECT_EQ(0, g_open);

    // An area that overlaps only the second extent of drive 1.
    ASSERT_TRUE(W32Util_DismountVolumes(1, 1500, 10, &handle));
    EXPECT_EQ(1, CircList_Size(handle->volumes));
    EXPECT_EQ(2, m_volumes[2].locked);
    EXPECT_EQ(1, m_volumes[0].locked);
    EXPECT_TRUE(W32Util_CloseDismountHandle(handle));
    // Touching edges do not overlap.
    ASSERT_TRUE(W32Util_DismountVolumes(1, 2000, 10, &handle));
    EXPECT_EQ(0, CircList_Size(handle->volumes));
    EXPECT_TRUE(W32Util_CloseDismountHandle(handle));
}

// A lock failure part-way must unlock the volumes already locked, close every handle and leave the
// output handle null.
TEST_F(Dismount, AFailureUnlocksWhatWasLocked)
{
    // b's lock fails. a was locked before it, and c comes after it and is never reached.
    m_volumes = {
        {L"\\\\?\\Volume{a}", 1, 0, 1000, 0, false},
        {L"\\\\?\\Volume{b}", 1, 1000, 1000, 0, true},
        {L"\\\\?\\Volume{c}", 1, 2000, 1000, 0, false},
    };
    DismountHandle* handle = nullptr;
    EXPECT_FALSE(W32Util_DismountVolumes(1, 0, 0, &handle));
    EXPECT_EQ(nullptr, handle);
    EXPECT_EQ(1, m_volumes[0].unlocked);
    EXPECT_EQ(0, m_volumes[1].unlocked);  // never locked
    EXPECT_EQ(0, m_volumes[2].locked);    // not reached
    EXPECT_EQ(0, g_open);
    EXPECT_TRUE(Logged("FSTCL_LOCK_VOLUME failed on volume \\\\?\\Volume{b}: 5"));

    // A failed extents query with any error other than the one skipped above fails the whole call,
    // and no handle is left open.
    m_volumes = {{L"\\\\?\\Volume{x}", 1, 0, 1000, ERROR_ACCESS_DENIED, false}};
    EXPECT_FALSE(W32Util_DismountVolumes(1, 0, 0, &handle));
    EXPECT_TRUE(Logged("IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS failed on volume \\\\?\\Volume{x}: 5"));
    EXPECT_EQ(0, g_open);
}
