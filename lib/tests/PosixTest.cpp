#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <cctype>
#include <string>

#include "lib/misc/posix.h"
#include "lib/tests/HostHookCatcher.h"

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

TEST(Posix, PathWrappersTakeUtf8AndRefuseOverlongPaths)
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
    EXPECT_EQ(-1, Posix_Rename(fits.c_str(), tooLong.c_str()));
    EXPECT_EQ(38, errno);
    errno = 0;
    EXPECT_EQ(-1, Posix_EuidAccess("C:\\", 0));
    EXPECT_EQ(40, errno);
}

TEST(Posix, GetenvKeepsOneCopyPerValue)
{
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

TEST(Posix, ExpandsVariablesPidAndUser)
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
    for (int i = 0; i < 51; i++)
        many += "$A/";
    EXPECT_EQ(nullptr, Util_ExpandString(many.c_str()));
    EXPECT_NE(std::string::npos, HostHookCatcher::Logs().back().find("has too many chunks"));
}

TEST(Posix, SmallUtilities)
{
    EXPECT_EQ(17u, Util_GetPrime(14));
    EXPECT_EQ(17u, Util_GetPrime(17));
    EXPECT_EQ(2u, Util_GetPrime(0));
    EXPECT_EQ(3u, Util_GetPrime(3));
    EXPECT_EQ(65537u, Util_GetPrime(65536));
    EXPECT_EQ("NOT_IMPLEMENTED lib/misc/utilMisc.c:", PanicText([] { Util_GetPrime(0xFFFFFFFC); }).substr(0, 36));

    EXPECT_TRUE(Util_IsAbsolutePath("C:\\x"));
    EXPECT_TRUE(Util_IsAbsolutePath("\\\\server\\share"));
    EXPECT_FALSE(Util_IsAbsolutePath("dir\\x"));
    EXPECT_FALSE(Util_IsAbsolutePath("C:/x"));
    EXPECT_FALSE(Util_IsAbsolutePath("\\"));
    EXPECT_TRUE(Util_EqualIgnoreCase("Hello", "hELLO"));
    EXPECT_TRUE(Util_IsAlnum('z'));
    EXPECT_FALSE(Util_IsAlnum('_'));
    EXPECT_EQ(GetCurrentThreadId(), Util_GetCurrentThreadId());
}

TEST(Posix, CanonicalPathsTakeTheStoredCase)
{
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    char longBase[MAX_PATH];
    ASSERT_GT(GetLongPathNameA(base, longBase, MAX_PATH), 0u);
    const std::string folder = std::string(longBase) + "MixedCase" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));

    std::string lower = folder + "\\Not-There.TXT";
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
