/*
 * Exercises the UTF-8 wrappers (Posix_*) and the Util_* helpers against the real Windows file
 * system, environment and streams. Tests that touch disk work in directories under the temporary
 * path, named with the process id so concurrent runs do not collide, and remove them before
 * finishing. Path-length cases build paths of exactly 259 and 260 UTF-16 units: the shorter
 * reaches the C runtime, while the longer must be refused by the wrapper itself with errno 38 and
 * ERROR_FILENAME_EXCED_RANGE. HostHookCatcher collects the library's warnings and log lines so
 * their text can be asserted. Strings the library returns are released with std::free, mostly
 * through Take.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <cctype>
#include <string>

#include "HostHookCatcher.h"
#include "lib/misc/posixInt.h"
#include "lib/misc/util_misc.h"

namespace {

std::string Take(char* text)
{
    std::string s = text != nullptr ? text : "<none>";
    std::free(text);
    return s;
}

std::string TempBase()
{
    char base[MAX_PATH];
    // The result ends in a backslash, so callers append a name directly. The return value is not
    // checked.
    GetTempPathA(MAX_PATH, base);
    return base;
}

// A path of exactly units UTF-16 units below a fresh directory (whose own name is short).
std::string PathOfLength(const std::string& dir, size_t units)
{
    // The length is counted in bytes, which equals UTF-16 units only while dir is ASCII. units
    // must exceed dir.size(), or the subtraction wraps. Example: dir "C:\x" with units 300 gives
    // "C:\x\" (5 bytes) followed by 295 'n'.
    std::string path = dir + "\\";
    path.append(units - path.size(), 'n');
    return path;
}

}  // namespace

TEST(Posix, RefusesLongPathsWithoutThePrefix)
{
    // Embedding the process id keeps the directory unique for each test process.
    const std::string dir = TempBase() + "px" + std::to_string(GetCurrentProcessId());
    ASSERT_EQ(0, Posix_Mkdir(dir.c_str(), 0700));
    const std::string fits = PathOfLength(dir, 259);
    const std::string tooLong = PathOfLength(dir, 260);

    // 259 units reach the C runtime: the file is made (or the file system refuses it by name).
    errno = 0;
    int fd = Posix_Open(fits.c_str(), _O_CREAT | _O_WRONLY, 0600);
    if (fd >= 0) {
        _close(fd);
        EXPECT_EQ(0, Posix_Unlink(fits.c_str()));
    } else {
        EXPECT_NE(38, errno);
    }

    // Every call runs while the array is built, in the order listed. The rename would move the
    // existing directory if it were not refused.
    struct { const char* what; int result; } calls[] = {
        {"open", Posix_Open(tooLong.c_str(), _O_RDONLY)},
        {"creat", Posix_Creat(tooLong.c_str(), 0600)},
        {"mkdir", Posix_Mkdir(tooLong.c_str(), 0700)},
        {"unlink", Posix_Unlink(tooLong.c_str())},
        {"access", Posix_Access(tooLong.c_str(), 0)},
        {"rename to", Posix_Rename(dir.c_str(), tooLong.c_str())},
    };
    for (const auto& c : calls) {
        EXPECT_EQ(-1, c.result) << c.what;
    }
    // Both error channels are cleared first, so the checks below can only pass on values that
    // Posix_Fopen sets itself.
    SetLastError(0);
    errno = 0;
    EXPECT_EQ(nullptr, Posix_Fopen(tooLong.c_str(), "r"));
    EXPECT_EQ(38, errno);
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE), GetLastError());
    // The directory survived the refused rename.
    EXPECT_EQ(0, Posix_Access(dir.c_str(), 0));
    EXPECT_EQ(0, Posix_Rmdir(dir.c_str()));
}

TEST(Posix, WrappersWorkOnUtf8Paths)
{
    // The non-ASCII UTF-8 bytes in the name force the wrappers through their UTF-8 to UTF-16
    // conversion.
    const std::string dir = TempBase() + "px\xC3\xA9\xE2\x82\xAC" + std::to_string(GetCurrentProcessId());
    ASSERT_EQ(0, Posix_Mkdir(dir.c_str(), 0700));
    const std::string file = dir + "\\f\xC3\xBC.txt";
    FILE* f = Posix_Fopen(file.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    std::fputs("hello", f);
    std::fclose(f);

    // _stat64i32 is the structure that Posix_Stat and Posix_Lstat fill.
    struct _stat64i32 st {};
    ASSERT_EQ(0, Posix_Stat(file.c_str(), &st));
    EXPECT_EQ(5, st.st_size);
    EXPECT_TRUE(st.st_mode & _S_IFREG);
    EXPECT_GT(st.st_mtime, 0);
    ASSERT_EQ(0, Posix_Lstat(dir.c_str(), &st));
    EXPECT_TRUE(st.st_mode & _S_IFDIR);

    const std::string moved = dir + "\\moved";
    ASSERT_EQ(0, Posix_Rename(file.c_str(), moved.c_str()));
    // The old name no longer exists after the rename, so access fails and leaves ENOENT in errno.
    EXPECT_EQ(-1, Posix_Access(file.c_str(), 0));
    EXPECT_EQ(ENOENT, errno);
    int fd = Posix_Open(moved.c_str(), _O_RDONLY | _O_BINARY);
    ASSERT_GE(fd, 0);
    char buffer[8] = {};
    EXPECT_EQ(5, _read(fd, buffer, sizeof buffer));
    _close(fd);
    EXPECT_STREQ("hello", buffer);
    // With read permission only, an access check in mode 2 (write) fails. Write permission is
    // restored before the unlink, because the C runtime refuses to delete a read-only file.
    EXPECT_EQ(0, Posix_Chmod(moved.c_str(), _S_IREAD));
    EXPECT_EQ(-1, Posix_Access(moved.c_str(), 2));
    EXPECT_EQ(0, Posix_Chmod(moved.c_str(), _S_IREAD | _S_IWRITE));
    EXPECT_EQ(0, Posix_Unlink(moved.c_str()));

    char cwd[MAX_PATH];
    // The current directory is saved so the chdir can be undone. Windows will not remove a
    // directory that is still the process's current directory.
    GetCurrentDirectoryA(MAX_PATH, cwd);
    EXPECT_EQ(0, Posix_Chdir(dir.c_str()));
    Posix_Chdir(cwd);
    EXPECT_EQ(0, Posix_Rmdir(dir.c_str()));

    // This call is reported as unsupported: it fails, and errno is set to ENOSYS.
    EXPECT_EQ(-1, Posix_EuidAccess("C:\\", 0));
    EXPECT_EQ(ENOSYS, errno);
    // A lone 0xC3 lead byte is incomplete UTF-8. Conversion fails with EINVAL before any open is
    // attempted.
    EXPECT_EQ(-1, Posix_Open("bad\xC3", _O_RDONLY));
    EXPECT_EQ(EINVAL, errno);

    const std::string made = Take(Posix_Mktemp((TempBase() + "pxXXXXXX").c_str()));
    EXPECT_NE("<none>", made);
    EXPECT_EQ(std::string::npos, made.find("XXXXXX"));
    EXPECT_EQ("<none>", Take(Posix_Mktemp("no-template")));
}

TEST(Posix, GetenvKeepsItsValues)
{
    // Starts from an unset variable, so the first value seen is the one put below.
    SetEnvironmentVariableA("PX_TEST_VAR", nullptr);
    _putenv("PX_TEST_VAR=first");
    // The returned pointer is not freed by the caller. The test requires it to stay readable after
    // the variable changes or is removed.
    const char* first = Posix_Getenv("PX_TEST_VAR");
    ASSERT_NE(nullptr, first);
    EXPECT_STREQ("first", first);
    EXPECT_EQ(first, Posix_Getenv("PX_TEST_VAR"));  // unchanged: the same pointer

    _putenv("PX_TEST_VAR=second");
    const char* second = Posix_Getenv("PX_TEST_VAR");
    EXPECT_STREQ("second", second);
    EXPECT_STREQ("first", first);  // still valid after one change
    // An empty value after '=' removes the variable for _putenv, so Posix_Getenv returns null
    // while earlier pointers remain valid.
    _putenv("PX_TEST_VAR=");
    EXPECT_EQ(nullptr, Posix_Getenv("PX_TEST_VAR"));
    EXPECT_STREQ("second", second);
    EXPECT_EQ(nullptr, Posix_Getenv("PX_TEST_NEVER_SET"));
}

TEST(Posix, ExecReportsFailures)
{
    errno = 0;
    // A missing program makes the exec return -1 with ENOENT instead of replacing the process.
    EXPECT_EQ(-1, Posix_Execl("C:\\no\\such\\program.exe", "program", "arg", nullptr));
    EXPECT_EQ(ENOENT, errno);
    char* argv[] = {const_cast<char*>("x"), nullptr};
    EXPECT_EQ(-1, Posix_Execv("C:\\no\\such\\program.exe", argv));
    // The 300-unit path fails the wrapper's length check before any search, so errno becomes 38.
    EXPECT_EQ(-1, Posix_Execvp(PathOfLength("C:\\x", 300).c_str(), argv));
    EXPECT_EQ(38, errno);
}

TEST(Posix, WritesToANonConsoleStream)
{
    FILE* f = std::tmpfile();
    ASSERT_NE(nullptr, f);
    // The return value counts UTF-16 units while the stream receives UTF-8. For "€-7" that is 3
    // units but 5 bytes, as the fgets below shows.
    EXPECT_EQ(3, Posix_Fprintf(f, "%s-%d", "\xE2\x82\xAC", 7));  // three UTF-16 units
    std::rewind(f);
    char buffer[16] = {};
    std::fgets(buffer, sizeof buffer, f);
    EXPECT_STREQ("\xE2\x82\xAC-7", buffer);
    std::fclose(f);
    EXPECT_EQ(0, Posix_Usleep(1));
}

TEST(UtilMisc, ExpandsStrings)
{
    // The catcher lives for the whole test. The assertion below expects exactly one warning, so
    // only the undefined-name case may warn.
    HostHookCatcher catcher;
    _putenv("PX_EXPAND=value");
    const std::string pid = std::to_string(GetCurrentProcessId());
    char user[100];
    DWORD size = sizeof user;
    ASSERT_TRUE(GetUserNameA(user, &size));

    // Names match case-insensitively ($pid, $px_expand). A name ends at the first character that
    // cannot belong to it ('/', '.', '$'). "~" is left alone. A '$' at the end, or one followed by
    // a non-name character, stays literal. An undefined name is kept as written and triggers a
    // warning.
    const struct { const char* in; std::string out; } cases[] = {
        {"plain\\path", "plain\\path"},
        {"~\\x", "~\\x"},
        {"$PID", pid},
        {"a-$pid-b", "a-" + pid + "-b"},
        {"$USER/x", std::string(user) + "/x"},
        {"$PX_EXPAND$PX_EXPAND", "valuevalue"},
        {"$px_expand.log", "value.log"},
        {"end$", "end$"},
        {"$/x", "$/x"},
        {"$PX_UNDEFINED_NAME/y", "$PX_UNDEFINED_NAME/y"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.out, Take(Util_ExpandString(c.in))) << c.in;
    }
    ASSERT_EQ(1u, HostHookCatcher::Warnings().size());
    EXPECT_EQ("Environment variable 'PX_UNDEFINED_NAME' not defined in '$PX_UNDEFINED_NAME/y'.\n",
              HostHookCatcher::Warnings()[0]);

    // A long undefined name reaches the result whole.
    const std::string longName = "$" + std::string(150, 'Q');
    EXPECT_EQ(longName, Take(Util_ExpandString(longName.c_str())));

    // Each "$PID/" yields two chunks, the value and the literal "/". Fifty repetitions give 100
    // chunks and succeed. One more "$PID" makes 101, which returns null and logs "has too many
    // chunks".
    std::string many;
    for (int i = 0; i < 50; i++) {
        many += "$PID/";
    }
    EXPECT_NE("<none>", Take(Util_ExpandString(many.c_str())));  // 100 chunks
    many += "$PID";
    EXPECT_EQ("<none>", Take(Util_ExpandString(many.c_str())));  // 101
    EXPECT_NE(std::string::npos, HostHookCatcher::Logs().back().find("has too many chunks"));
}

TEST(UtilMisc, SmallAnswers)
{
    // Util_GetPrime returns the smallest prime not below n, with 0 giving 2. 4294967291 is the
    // largest prime that fits in 32 bits, so it returns itself.
    const struct { uint32_t n, prime; } primes[] = {
        {0, 2}, {2, 2}, {3, 3}, {14, 17}, {17, 17}, {25, 29}, {65536, 65537}, {1000000, 1000003},
        {4294967291u, 4294967291u},
    };
    for (const auto& c : primes) {
        EXPECT_EQ(c.prime, Util_GetPrime(c.n)) << c.n;
    }
    // No 32-bit prime lies at or above 0xFFFFFFFC, so the call panics. Only the first 36
    // characters are compared, which leaves out the line number.
    EXPECT_EQ("NOT_IMPLEMENTED lib/misc/util_misc.c",
              PanicText([] { Util_GetPrime(0xFFFFFFFCu); }).substr(0, 36));

    // Only a drive with a backslash or a leading double backslash (UNC) counts as absolute. A
    // forward slash after the drive, or a lone backslash, does not.
    EXPECT_TRUE(Util_IsAbsolutePath("C:\\x"));
    EXPECT_TRUE(Util_IsAbsolutePath("\\\\srv\\share"));
    EXPECT_FALSE(Util_IsAbsolutePath("C:/x"));
    EXPECT_FALSE(Util_IsAbsolutePath("dir\\x"));
    EXPECT_FALSE(Util_IsAbsolutePath("\\"));
    EXPECT_TRUE(Util_EqualIgnoreCase("AbC", "aBc"));
    EXPECT_FALSE(Util_EqualIgnoreCase("abc", "abd"));
    EXPECT_TRUE(Util_IsAlnum('z'));
    EXPECT_FALSE(Util_IsAlnum('_'));
    EXPECT_EQ(GetCurrentThreadId(), Util_GetCurrentThreadId());
}

TEST(UtilMisc, CanonicalPaths)
{
    // Empty input yields null. A UNC path comes back unchanged, with its case kept.
    EXPECT_EQ("<none>", Take(Util_GetCanonicalPath("")));
    EXPECT_EQ("\\\\srv\\Share\\x", Take(Util_GetCanonicalPath("\\\\srv\\Share\\x")));
    const std::string dir = TempBase() + "CanonDir" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
    std::string lower = dir;
    for (auto& ch : lower) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    const std::string canonical = Take(Util_GetCanonicalPath(lower.c_str()));
    EXPECT_NE(std::string::npos, canonical.find("CanonDir")) << canonical;
    // The first three characters ("C:\") are skipped because the drive letter's case may differ
    // between the two forms.
    EXPECT_EQ(lower.substr(3), Take(Util_GetLowerCanonicalPath(dir.c_str())).substr(3));
    EXPECT_EQ(canonical, Take(Util_GetAnsiCanonicalPath(lower.c_str())));
    EXPECT_EQ(canonical, Take(Util_GetAnsiCanonicalPath2(lower.c_str())));
    RemoveDirectoryA(dir.c_str());
}

namespace {

// A fresh folder under the temporary folder, with a UTF-8 name.
struct TempFolder {
    std::string path;
    TempFolder()
    {
        char base[MAX_PATH];
        GetTempPathA(MAX_PATH, base);
        path = std::string(base) + "posix-\xC3\xA9-" + std::to_string(GetCurrentProcessId());
        Posix_Mkdir(path.c_str(), 0700);
    }
    ~TempFolder() { Posix_Rmdir(path.c_str()); }
};

} // namespace

TEST(PosixUtf8, PathWrappersTakeUtf8AndRefuseOverlongPaths)
{
    TempFolder folder;
    const std::string file = folder.path + "\\\xE2\x82\xAC.txt";
    int fd = Posix_Open(file.c_str(), _O_CREAT | _O_WRONLY | _O_BINARY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(3, _write(fd, "abc", 3));
    _close(fd);
    struct _stat64i32 info{};
    ASSERT_EQ(0, Posix_Stat(file.c_str(), &info));
    EXPECT_EQ(3, info.st_size);
    EXPECT_EQ(0, Posix_Access(file.c_str(), 0));
    const std::string renamed = folder.path + "\\r\xC3\xA9.txt";
    ASSERT_EQ(0, Posix_Rename(file.c_str(), renamed.c_str()));
    FILE* stream = Posix_Fopen(renamed.c_str(), "rb");
    ASSERT_NE(nullptr, stream);
    char text[4] = {};
    EXPECT_EQ(3u, std::fread(text, 1, 3, stream));
    std::fclose(stream);
    EXPECT_STREQ("abc", text);
    EXPECT_EQ(0, Posix_Unlink(renamed.c_str()));
    EXPECT_EQ(-1, Posix_Access(renamed.c_str(), 0));

    // 259 units reach the C runtime (which finds nothing); 260 are refused first.
    const std::string prefix = "C:\\";
    // "C:\" plus 256 'a' makes 259 units, and the second string makes 260. No such file exists, so
    // the 259-unit open fails inside the C runtime with an errno other than 38.
    const std::string fits = prefix + std::string(259 - prefix.size(), 'a');
    const std::string tooLong = prefix + std::string(260 - prefix.size(), 'a');
    errno = 0;
    EXPECT_EQ(-1, Posix_Open(fits.c_str(), _O_RDONLY));
    EXPECT_NE(38, errno);
    errno = 0;
    SetLastError(0);
    EXPECT_EQ(-1, Posix_Open(tooLong.c_str(), _O_RDONLY));
    EXPECT_EQ(38, errno);
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE), GetLastError());
    EXPECT_EQ(nullptr, Posix_Fopen(tooLong.c_str(), "r"));
    // The source path does not exist, yet errno is 38: the length check on the target runs before
    // anything else.
    EXPECT_EQ(-1, Posix_Rename(fits.c_str(), tooLong.c_str()));
    EXPECT_EQ(38, errno);
    errno = 0;
    EXPECT_EQ(-1, Posix_EuidAccess("C:\\", 0));
    EXPECT_EQ(40, errno);
}

TEST(PosixUtf8, GetenvKeepsOneCopyPerValue)
{
    // The value is set through both the Win32 environment and the C runtime's copy. The wide é
    // must come back as its UTF-8 bytes.
    SetEnvironmentVariableW(L"POSIX_TEST_VAR", L"first \u00e9");
    _wputenv(L"POSIX_TEST_VAR=first \u00e9");
    const char* a = Posix_Getenv("POSIX_TEST_VAR");
    const char* b = Posix_Getenv("POSIX_TEST_VAR");
    ASSERT_NE(nullptr, a);
    EXPECT_STREQ("first \xC3\xA9", a);
    EXPECT_EQ(a, b) << "an unchanged variable gives the same pointer";
    _wputenv(L"POSIX_TEST_VAR=second");
    const char* c = Posix_Getenv("POSIX_TEST_VAR");
    EXPECT_STREQ("second", c);
    EXPECT_STREQ("first \xC3\xA9", a) << "the previous value stays valid";
    _wputenv(L"POSIX_TEST_VAR=");
    EXPECT_EQ(nullptr, Posix_Getenv("POSIX_TEST_VAR"));
}

TEST(PosixUtf8, ExpandsVariablesPidAndUser)
{
    HostHookCatcher catcher;
    _wputenv(L"POSIX_EXPAND=C:\\base");
    struct Case { const char* input; std::string expected; };
    char user[100] = "unknown";
    DWORD size = sizeof user;
    GetUserNameA(user, &size);
    const Case kCases[] = {
        {"plain\\path", "plain\\path"},
        {"~\\home", "~\\home"},
        {"$POSIX_EXPAND\\x", "C:\\base\\x"},
        {"$posix_expand/$PID.log", "C:\\base/" + std::to_string(GetCurrentProcessId()) + ".log"},
        {"u-$user", std::string("u-") + user},
        {"cost$", "cost$"},
        {"$NO_SUCH_VARIABLE_X/y", "$NO_SUCH_VARIABLE_X/y"},
    };
    for (const auto& c : kCases) {
        char* expanded = Util_ExpandString(c.input);
        ASSERT_NE(nullptr, expanded) << c.input;
        EXPECT_EQ(c.expected, expanded) << c.input;
        std::free(expanded);
    }
    ASSERT_FALSE(HostHookCatcher::Warnings().empty());
    EXPECT_EQ("Environment variable 'NO_SUCH_VARIABLE_X' not defined in '$NO_SUCH_VARIABLE_X/y'.\n",
        HostHookCatcher::Warnings().back());

    std::string many;
    // 51 repetitions of "$A/" make 102 chunks, past the limit of 100, so the expansion returns
    // null.
    for (int i = 0; i < 51; i++)
        many += "$A/";
    EXPECT_EQ(nullptr, Util_ExpandString(many.c_str()));
    EXPECT_NE(std::string::npos, HostHookCatcher::Logs().back().find("has too many chunks"));
}

TEST(PosixUtf8, CanonicalPathsTakeTheStoredCase)
{
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    char longBase[MAX_PATH];
    // Expands any short 8.3 names in the temporary path, so the expected string matches the long
    // form the canonical path uses.
    ASSERT_GT(GetLongPathNameA(base, longBase, MAX_PATH), 0u);
    const std::string folder = std::string(longBase) + "MixedCase" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));

    std::string lower = folder + "\\Not-There.TXT";
    // Lower-cases everything except the last 13 characters, "Not-There.TXT". The stored case must
    // be recovered for the existing folder, while the missing final part keeps its case as given.
    for (size_t i = 0; i + 13 < lower.size(); i++)
        lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[i])));
    char* canonical = Util_GetCanonicalPath(lower.c_str());
    ASSERT_NE(nullptr, canonical);
    EXPECT_EQ(folder + "\\Not-There.TXT", canonical) << "stored case, upper-case drive, missing part as given";
    std::free(canonical);

    char* lowered = Util_GetLowerCanonicalPath(folder.c_str());
    ASSERT_NE(nullptr, lowered);
    std::string expected = folder;
    for (auto& c : expected)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(expected, lowered);
    std::free(lowered);

    char* ansi = Util_GetAnsiCanonicalPath(folder.c_str());
    ASSERT_NE(nullptr, ansi);
    EXPECT_EQ(folder, ansi);
    std::free(ansi);

    char* unc = Util_GetCanonicalPath("\\\\server\\share\\x");
    ASSERT_NE(nullptr, unc);
    EXPECT_STREQ("\\\\server\\share\\x", unc);
    std::free(unc);
    EXPECT_EQ(nullptr, Util_GetCanonicalPath(""));
    RemoveDirectoryA(folder.c_str());
}
