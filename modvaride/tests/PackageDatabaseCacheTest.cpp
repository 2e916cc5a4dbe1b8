// What the module keeps of its package database: never an answer from a
// file that another writer has changed since.
#include "common/IniFile.h"
#include "modvaride/PackageDatabaseCache.h"
#include "modvaride/VarideModule.h"
#include "modvaride/tests/ModuleTestSupport.h"

#include <gtest/gtest.h>

namespace {

using hlvmodvaride::PackageDatabaseCache;
using hlvmodvaride::VarideModule;
using hlvmodvaride::VaridePackage;
using namespace hlvmodvaride::testing;

constexpr ULONGLONG kTicksPerSecond = 10000000;

ULONGLONG Now()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

void SetModified(const std::wstring& path, ULONGLONG time)
{
    qzdcom::UniqueHandle file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, OPEN_EXISTING, 0, nullptr));
    const FILETIME stamp = {static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
    ASSERT_TRUE(SetFileTime(file.get(), nullptr, nullptr, &stamp));
}

ULONGLONG Modified(const std::wstring& path)
{
    qzdcom::IniFile::Stamp stamp;
    EXPECT_TRUE(qzdcom::IniFile::ReadStamp(path, &stamp));
    return stamp.modified;
}

// Another writer's database in place, UTF-16 as the module writes it.
void WriteDatabase(const std::wstring& path, const std::wstring& value)
{
    const std::wstring text = L"\xFEFF[Index]\r\n42=" + value + L"\r\n";
    WriteBytes(path, std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t)));
}

TEST(PackageDatabaseCache, SeesEveryChangeOfAnotherWriter)
{
    struct Case {
        const char* name;
        bool settled;        // the first version's time lies well before the first read
        LONGLONG laterTicks; // the second version's time, after the first's
        bool kept;           // the first version serves a second read
    };
    const Case kCases[] = {
        {"settled, one tick later", true, 1, true},
        {"settled, a second later", true, kTicksPerSecond, true},
        {"written just now, one tick later", false, 1, false},
        // A file system whose clock ticks coarsely gives both versions one time.
        {"written just now, the same time", false, 0, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::wstring path = dir / L"VoduriRe.ini";
        WriteDatabase(path, L"one");
        if (c.settled)
            SetModified(path, Now() - 3600 * kTicksPerSecond);
        const ULONGLONG first = Modified(path);
        PackageDatabaseCache cache;
        cache.SetPath(path);
        const auto before = cache.Current();
        EXPECT_EQ(L"one", before->GetString(L"Index", L"42"));
        EXPECT_EQ(c.kept, cache.Current() == before);

        WriteDatabase(path, L"two");
        SetModified(path, first + c.laterTicks);
        EXPECT_EQ(L"two", cache.Current()->GetString(L"Index", L"42"));
    }
}

// Texts the profile functions read in their own way, read from the parsed
// copy exactly as they read them.
TEST(PackageDatabaseCache, ReadsAsTheProfileFunctionsDo)
{
    TempDir dir;
    const std::wstring path = dir / L"odd.ini";
    const std::wstring text = L"\xFEFF"
                              L"before=outside\r\n"
                              L"[Plain]\r\n"
                              L"Key=value\r\n"
                              L"  Spaced  =  padded value  \r\n"
                              L"Quoted=\"in quotes\"\r\n"
                              L"Single='single'\r\n"
                              L"Half=\"half\r\n"
                              L"Mixed=\"mixed'\r\n"
                              L"Empty=\r\n"
                              L"NoValue\r\n"
                              L";Comment=hidden\r\n"
                              L"key=second of the same name\r\n"
                              L"Equals=a=b\r\n"
                              L"\r\n"
                              L"[plain]\r\n"
                              L"Later=in a second section of the name\r\n"
                              L"  [Blank] trailing\n"
                              L"Lf=line feed\rCr=carriage return\n"
                              L"[Escaped]\r\n"
                              L"Lines=\"\x1B" L"one\\ntwo\\\\three\"\r\n"
                              L"[Empty]\r\n"
                              L";only a comment\r\n";
    WriteBytes(path, std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t)));
    const qzdcom::IniFile file(path);
    PackageDatabaseCache cache;
    cache.SetPath(path);
    const auto contents = cache.Current();

    const std::vector<std::wstring> sections = {L"Plain", L"PLAIN", L"Blank", L"Escaped", L"Empty", L"Missing", L""};
    const std::vector<std::wstring> keys = {L"Key", L"KEY", L"Spaced", L"Quoted", L"Single", L"Half", L"Mixed",
        L"Empty", L"NoValue", L";Comment", L"Equals", L"Later", L"before", L"Lf", L"Cr", L"Lines", L"Missing"};
    for (const std::wstring& section : sections) {
        SCOPED_TRACE(section);
        EXPECT_EQ(file.HasSection(section), contents->HasSection(section));
        EXPECT_EQ(file.GetKeys(section), contents->GetKeys(section));
        for (const std::wstring& key : keys) {
            SCOPED_TRACE(key);
            EXPECT_EQ(file.GetString(section, key), contents->GetString(section, key));
        }
    }
    // The table must hold values worth comparing.
    EXPECT_EQ(L"padded value", contents->GetString(L"Plain", L"Spaced"));
    EXPECT_EQ(L"in quotes", contents->GetString(L"Plain", L"Quoted"));
    EXPECT_EQ(L"one\ntwo\\three", contents->GetString(L"Escaped", L"Lines"));
}

// A lookup by a record's value finds what a search of the records in index
// order would: the first package listed, exact values only, indexed ones
// only; and the table follows the file when another writer changes it.
TEST(PackageDatabaseCache, FindsByValueAsASearchInIndexOrder)
{
    TempDir dir;
    const std::wstring path = dir / L"VoduriRe.ini";
    const auto write = [&](const std::wstring& secondGuid, bool settled) {
        const std::wstring text = L"\xFEFF[Index]\r\nb=B\r\na=A\r\nc=C\r\n"
                                  L"[a]\r\nGuid={same}\r\nDisplayName=Name\r\n"
                                  L"[b]\r\nGuid=" + secondGuid + L"\r\nDisplayName=name\r\n"
                                  L"[c]\r\nGuid={c}\r\n"
                                  L"[unlisted]\r\nGuid={unlisted}\r\n";
        WriteBytes(path, std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t)));
        if (settled)
            SetModified(path, Now() - 3600 * kTicksPerSecond);
    };
    PackageDatabaseCache cache;
    cache.SetPath(path);
    struct Case {
        const wchar_t* key;
        const wchar_t* value;
        const wchar_t* id; // nullptr: none
    };
    const Case kCases[] = {
        {L"Guid", L"{same}", L"b"},
        {L"Guid", L"{SAME}", nullptr},
        {L"Guid", L"{c}", L"c"},
        {L"Guid", L"{unlisted}", nullptr},
        {L"DisplayName", L"Name", L"a"},
        {L"DisplayName", L"name", L"b"},
        {L"DisplayName", L"", L"c"},
        {L"Missing", L"", L"b"},
    };
    // Read anew for each request (written just now) and kept.
    for (bool settled : {false, true}) {
        write(L"{same}", settled);
        ASSERT_EQ(settled, cache.Current() == cache.Current());
        for (const Case& c : kCases) {
            SCOPED_TRACE(qzdcom::StringUtil::WideToUtf8(std::wstring(c.key) + L"=" + c.value));
            std::wstring id = L"untouched";
            EXPECT_EQ(c.id != nullptr, cache.Current()->FindIndexed(c.key, c.value, &id));
            EXPECT_EQ(c.id ? c.id : L"untouched", id);
        }
    }
    const auto kept = cache.Current();
    write(L"{other}", true);
    std::wstring id;
    ASSERT_TRUE(cache.Current()->FindIndexed(L"Guid", L"{same}", &id));
    EXPECT_EQ(L"a", id);
    EXPECT_TRUE(kept->FindIndexed(L"Guid", L"{same}", &id) && id == L"b") << "a version already handed out stays";
}

// The module's lookups over a database that another module object (another
// user of a shared database, or the next start) changes.
TEST(PackageDatabaseCache, ModuleSeesAnotherWritersChange)
{
    TempDir dir;
    ProductSettings settings;
    settings.SetString(qzdcom::CONFIG_PACKAGE_CACHE_DIR, dir / L"cache", L"PackageCacheDir", true);
    settings.SetString(qzdcom::CONFIG_INSTALL_DB_DIR, dir / L"db", L"InstallDbDir", false);
    VarideModule reader(nullptr);
    reader.Initialize();
    VarideModule writer(nullptr);
    writer.Initialize();

    VaridePackage package(L"7", L"Seven", L"", L"1", nullptr, L"{seven}");
    package.AddFile(std::make_shared<hlvmodvaride::VarideFile>(L"\\\\srv\\pkg", L"App.exe", nullptr, nullptr));
    ASSERT_EQ(SC_SUCCESS, writer.WritePackageToIniFile(package, 1).code);
    const std::wstring path = reader.GetDatabasePath();
    SetModified(path, Now() - 3600 * kTicksPerSecond);
    ASSERT_NE(nullptr, reader.FindPackageInIniFile(L"Guid", L"{seven}"));
    ASSERT_NE(nullptr, reader.ReadPackageFromIniFile(L"7"));

    ASSERT_EQ(SC_SUCCESS, writer.RemovePackageFromIniFile(L"7").code);
    EXPECT_EQ(nullptr, reader.FindPackageInIniFile(L"Guid", L"{seven}"));
    EXPECT_EQ(nullptr, reader.ReadPackageFromIniFile(L"7"));
}

} // namespace
