// The package model, the package database and the request-data decoding,
// on a module object made in the test process.
#include "common/Crypto.h"
#include "common/IniFile.h"
#include "modvaride/VarideModule.h"
#include "modvaride/tests/ModuleTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>

#include <thread>

namespace {

using hlvmodvaride::AbstractModule;
using hlvmodvaride::VarideFile;
using hlvmodvaride::VarideModule;
using hlvmodvaride::VaridePackage;
using namespace hlvmodvaride::testing;

// Makes a VarideFile with a null third argument, and with a launch URL only when launch is given;
// without one the file has no launch URL.
std::shared_ptr<VarideFile> File(const std::wstring& folder, const std::wstring& name, const wchar_t* launch = nullptr)
{
    return std::make_shared<VarideFile>(folder, name, nullptr, launch ? qzdcom::URL::NewInstance(launch) : nullptr);
}

// File names in the list's own order, so order checks compare whole sequences.
std::vector<std::wstring> Names(const hlvmodvaride::VarideFileList& files)
{
    std::vector<std::wstring> names;
    for (const auto& file : files)
        names.push_back(file->GetFileName());
    return names;
}

TEST(VaridePackage, InstallsDataFirstAndExecutablesLastKeepingServerOrder)
{
    VaridePackage package(L"1", L"n", L"d", L"k", nullptr, L"g");
    for (const wchar_t* name : {L"a.exe", L"data.dat", L"b.txt", L"c.EXE", L"more.DAT"})
        package.AddFile(File(L"\\\\srv\\s", name));
    // InstallOrderRank gives .dat files -1, other files 0 and .exe files 1, ignoring case, and
    // within one rank the stored order holds. Example: a.exe 1, data.dat -1, b.txt 0, c.EXE 1,
    // more.DAT -1 sort to data.dat, more.DAT, b.txt, a.exe, c.EXE.
    EXPECT_EQ((std::vector<std::wstring>{L"data.dat", L"more.DAT", L"b.txt", L"a.exe", L"c.EXE"}),
        Names(package.GetFilesInInstallOrder()));
    EXPECT_EQ(L"a.exe", package.GetFile(0)->GetFileName()) << "the stored order stays";
    EXPECT_EQ(1, VaridePackage::InstallOrderRank(L"SETUP.EXE"));
    EXPECT_EQ(-1, VaridePackage::InstallOrderRank(L"Data.DAT"));
    EXPECT_EQ(0, VaridePackage::InstallOrderRank(L"readme.txt"));
    // FindFile matches the whole name ignoring case, so C.exe finds c.EXE while the stem c finds
    // nothing.
    ASSERT_NE(nullptr, package.FindFile(L"C.exe"));
    EXPECT_EQ(L"c.EXE", package.FindFile(L"C.exe")->GetFileName());
    EXPECT_EQ(nullptr, package.FindFile(L"c"));
}

TEST(AbstractModule, JudgesNamesErrorsAndContentTypes)
{
    // Names that only resemble device names, such as CONSOLE.dat, com10, lpt or x.con, are
    // accepted. So are non-ASCII names and two leading dots followed by more text.
    for (const wchar_t* good : {L"App.exe", L"42", L"a b.dat", L"..x", L"名前.dat", L"CONSOLE.dat", L"nullable",
             L"com10", L"lpt", L"auxiliary.txt", L"x.con"})
        EXPECT_TRUE(AbstractModule::IsSafePathComponent(good)) << good;
    // Rejected: empty, . and .., any slash or backslash, a colon anywhere, a trailing dot or
    // blank, wildcards and control characters.
    for (const wchar_t* bad : {L"", L".", L"..", L"a\\b", L"a/b", L"C:", L"a:b", L"x.", L"x ", L"a*b", L"a\tb"})
        EXPECT_FALSE(AbstractModule::IsSafePathComponent(bad)) << bad;
    // Device names, with any extension, in any case, with blanks or dots after them.
    for (const wchar_t* device : {L"NUL", L"CON.txt", L"AUX", L"prn.tar.gz", L"Com1", L"LPT9.dat", L"nul .txt",
             L"CON..dat", L"conin$", L"CONOUT$.x", L"clock$", L"COM\u00B9", L"lpt0"})
        EXPECT_FALSE(AbstractModule::IsSafePathComponent(device)) << device;
    // Exactly the codes in the first list count as access errors here; the three in the second
    // list must not.
    for (DWORD error : {1326u, 2u, 3u, 5u, 51u, 53u, 65u, 67u})
        EXPECT_TRUE(AbstractModule::IsAccessError(error)) << error;
    for (DWORD error : {32u, 112u, 0u})
        EXPECT_FALSE(AbstractModule::IsAccessError(error)) << error;
    // The media type is matched ignoring case and anything after a semicolon; an unlisted type
    // still gets the bare .failed suffix.
    EXPECT_EQ(L".failed.html", AbstractModule::FailedFileSuffix(L"text/html; charset=utf-8"));
    EXPECT_EQ(L".failed.txt", AbstractModule::FailedFileSuffix(L"Text/Plain"));
    EXPECT_EQ(L".failed.json", AbstractModule::FailedFileSuffix(L"application/json"));
    EXPECT_EQ(L".failed", AbstractModule::FailedFileSuffix(L"image/png"));
}

// The last bytes of a download sit in the stream's buffer until it is
// closed: a close that cannot write them is a failed download.
TEST(AbstractModule, AStreamWhoseLastBytesCannotBeWrittenDoesNotCloseAsWritten)
{
    // A stream closed normally must report success and leave its buffered bytes in the file.
    TempDir dir;
    FILE* good = _wfopen((dir / L"good.bin").c_str(), L"wb");
    ASSERT_NE(nullptr, good);
    fwrite("whole", 1, 5, good);
    EXPECT_TRUE(AbstractModule::CloseWritten(good));
    EXPECT_EQ("whole", qzdcom::testing::ReadFileBytes(dir / L"good.bin"));

    FILE* cut = _wfopen((dir / L"cut.bin").c_str(), L"wb");
    ASSERT_NE(nullptr, cut);
    // These four bytes are still in the stream's buffer, unwritten, when the descriptor is swapped
    // below.
    fwrite("lost", 1, 4, cut);
    // The stream's descriptor now stands for a file open only for reading,
    // as a full disk would refuse the write.
    WriteBytes(dir / L"readonly.bin", "r");
    const int readOnly = _wopen((dir / L"readonly.bin").c_str(), _O_RDONLY | _O_BINARY);
    ASSERT_GE(readOnly, 0);
    // _dup2 makes the stream's descriptor refer to the read-only file, so the flush inside
    // CloseWritten fails. The spare descriptor is closed because the stream now holds its own
    // copy.
    ASSERT_EQ(0, _dup2(readOnly, _fileno(cut)));
    _close(readOnly);
    EXPECT_FALSE(AbstractModule::CloseWritten(cut));
}

// Each case pairs an encoded text with whether it decodes and the parts it must give. Upper and
// lower case digits give the same parts, an empty first part is kept, a trailing empty part is
// not, and empty text gives no parts. Non-ASCII text decodes, while an odd length or a non-hex
// digit fails.
TEST(VarideModule, DecodesEncodedPaths)
{
    struct Case {
        const wchar_t* text;
        bool decodes;
        std::vector<std::wstring> parts;
    };
    const Case kCases[] = {
        {L"4F66666963652F77696E776F72642E657865", true, {L"Office", L"winword.exe"}},
        {L"4f66666963652f77696e776f72642e657865", true, {L"Office", L"winword.exe"}},
        {L"2f61", true, {L"", L"a"}},
        {L"612f", true, {L"a"}},
        {L"", true, {}},
        {L"d09fd0b02f78", true, {L"Па", L"x"}},
        {L"4f6", false, {}},
        {L"4g", false, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(StringUtil::WideToUtf8(c.text));
        std::vector<std::wstring> parts;
        EXPECT_EQ(c.decodes, VarideModule::ParseEncodedPath(c.text, &parts));
        // Parts are compared only on success, because a failed parse has no expected content.
        if (c.decodes) {
            EXPECT_EQ(c.parts, parts);
        }
    }
}

// A module object over a database and cache of the test's own.
class PackageDatabase : public ::testing::Test {
protected:
    // The cache folder is a machine value and the database folder a user value, both inside the
    // test's own folder. The module is made and initialized only after they are set, so Initialize
    // reads them.
    void SetUp() override
    {
        m_settings.SetString(qzdcom::CONFIG_PACKAGE_CACHE_DIR, m_dir / L"cache", L"PackageCacheDir", true);
        m_settings.SetString(qzdcom::CONFIG_INSTALL_DB_DIR, m_dir / L"db", L"InstallDbDir", false);
        m_settings.SetString(qzdcom::CONFIG_SERVER_URL, L"https://server.example:8443/", L"ServerUrl", false);
        m_module = std::make_unique<VarideModule>(nullptr);
        m_module->Initialize();
    }

    // A new IniFile on each call, so every check reads the database file as it is now.
    qzdcom::IniFile Database() const { return qzdcom::IniFile(m_module->GetDatabasePath()); }

    // Declared in this order so destruction runs in reverse: the module goes first, then the
    // settings are deleted, then the temporary folder.
    TempDir m_dir;
    ProductSettings m_settings;
    std::unique_ptr<VarideModule> m_module;
};

TEST_F(PackageDatabase, MakesPackagesFromServerRecords)
{
    PackageRecord record("42", "Office", "2.1", "{office}");
    record.AddFile(L"\\\\srv\\pkgs(null)", "App.exe", "razozev://app")
        .AddFile(L"\\\\srv\\(null)\\pkgs", "data.dat", "")
        .AddFile(L"\\\\srv\\pkgs", "bad.exe", "not a url");
    // A copy of the details is edited here; its string pointers still point into record, which
    // outlives the parse.
    ROZResourceDetails details = record.details();
    details.details.varide.name = nullptr;
    details.name = const_cast<char*>("Resource name");
    // With the package's own name null, ParsePackage takes the resource name; the key comes from
    // appVersion and the guid from guid.
    const auto package = m_module->ParsePackage(details);
    EXPECT_EQ(L"Resource name", package->GetName());
    EXPECT_EQ(L"2.1", package->GetKey());
    EXPECT_EQ(L"{office}", package->GetGuid());
    // Of the three files, only the one with an unparsable launch URL is dropped; an empty launch
    // URL keeps the file but makes it no entry point.
    ASSERT_EQ(2u, package->GetFileCount()) << "the file with a bad launch URL is left out";
    EXPECT_EQ(L"\\\\srv\\pkgs", package->GetFile(0)->GetRemoteFolder());
    EXPECT_EQ(L"\\\\srv\\(null", package->GetFile(1)->GetRemoteFolder());
    EXPECT_TRUE(package->GetFile(0)->IsEntryPoint());
    EXPECT_FALSE(package->GetFile(1)->IsEntryPoint());
    ASSERT_NE(nullptr, package->GetFile(0)->GetDownloadUrl());
    // The download URL is the configured server URL followed by the REST download path, the
    // resource id 42 and a final encoded part.
    EXPECT_EQ(L"https://server.example:8443/SAAS/API/1.0/REST/user/applications/download/42/QXBwLmV4ZQ==",
        package->GetFile(0)->GetDownloadUrl()->ToString());

    // With the server URL empty, ParsePackage builds no download URL at all. ServerUrl was
    // remembered in SetUp, so teardown still deletes it.
    m_settings.config()->SetString(qzdcom::CONFIG_SERVER_URL, L"");
    EXPECT_EQ(nullptr, m_module->ParsePackage(record.details())->GetFile(0)->GetDownloadUrl());
}

TEST_F(PackageDatabase, WritesAndReadsBackAPackage)
{
    VaridePackage package(L"7", L"Seven", L"The seventh", L"1.2.3", nullptr, L"{seven}");
    package.AddFile(File(L"\\\\server\\share\\pkg", L"App.exe", L"razozev://app?x=1"));
    package.AddFile(File(L"//server/share/pkg", L"data.dat"));
    // Mode 1, which the database records as COPY_TO_LOCAL in the file's section.
    m_module->WritePackageToIniFile(package, 1);

    const auto read = m_module->ReadPackageFromIniFile(L"7");
    ASSERT_NE(nullptr, read);
    EXPECT_EQ(L"Seven", read->GetName());
    EXPECT_EQ(L"The seventh", read->GetDescription());
    EXPECT_EQ(L"1.2.3", read->GetKey());
    EXPECT_EQ(L"{seven}", read->GetGuid());
    // The package launch URL and each download URL are not written to the database, so reading
    // back gives kNotKeptUrl; a file's own launch URL is kept.
    EXPECT_EQ(VarideModule::kNotKeptUrl, read->GetLaunchUrl()->ToString());
    ASSERT_EQ(2u, read->GetFileCount());
    EXPECT_EQ((std::vector<std::wstring>{L"App.exe", L"data.dat"}), Names(read->GetFiles()));
    EXPECT_EQ(VarideModule::kNotKeptUrl, read->GetFile(1)->GetDownloadUrl()->ToString());
    EXPECT_EQ(L"razozev://app?x=1", read->GetFile(0)->GetLaunchUrl()->ToString());
    EXPECT_FALSE(read->GetFile(1)->IsEntryPoint());

    // The section name is the digest of the remote path, slashes or not.
    const std::wstring section = qzdcom::Crypto::SHA256(std::wstring(L"\\\\server\\share\\pkg\\App.exe"));
    // Forward slashes become backslashes before hashing, so both spellings of the folder share one
    // section.
    EXPECT_EQ(section, VarideModule::FileSectionName(*File(L"//server/share/pkg", L"App.exe")));
    EXPECT_EQ(section, Database().GetString(L"7", L"File0"));
    EXPECT_EQ(L"COPY_TO_LOCAL", Database().GetString(section, L"InstallMode"));
    bool local = false;
    EXPECT_EQ(m_dir / L"cache\\7\\App.exe", m_module->ActiveFilePath(*read, *read->GetFile(0), &local));
    EXPECT_TRUE(local);
}

TEST_F(PackageDatabase, IgnoresRecordsItCannotTrust)
{
    VaridePackage package(L"A", L"Alpha", L"", L"1", nullptr, L"{a}");
    package.AddFile(File(L"C:\\share", L"a.dat"));
    m_module->WritePackageToIniFile(package, 0);
    const qzdcom::IniFile database = Database();

    // Format 5 is refused and 6 accepted. A package also needs a non-empty entry in the Index
    // section before it is read.
    database.SetInt(L"A", L"Format", 5);
    EXPECT_EQ(nullptr, m_module->ReadPackageFromIniFile(L"A"));
    database.SetInt(L"A", L"Format", 6);
    database.SetString(L"Index", L"A", L"");
    EXPECT_EQ(nullptr, m_module->ReadPackageFromIniFile(L"A"));
    database.SetString(L"Index", L"A", L"Alpha");
    ASSERT_NE(nullptr, m_module->ReadPackageFromIniFile(L"A"));

    // Lookups by value compare exactly, so a name differing only in case is not found.
    EXPECT_NE(nullptr, m_module->FindPackageInIniFile(L"DisplayName", L"Alpha"));
    EXPECT_EQ(nullptr, m_module->FindPackageInIniFile(L"DisplayName", L"alpha"));
    EXPECT_NE(nullptr, m_module->FindPackageInIniFile(L"Guid", L"{a}"));

    // A file section lost: the package reads without that file.
    database.DeleteSection(VarideModule::FileSectionName(*package.GetFile(0)));
    const auto read = m_module->ReadPackageFromIniFile(L"A");
    ASSERT_NE(nullptr, read);
    EXPECT_EQ(0u, read->GetFileCount());

    // A cached file whose record names a path leaves no path to delete.
    VaridePackage bad(L"..", L"Bad", L"", L"1", nullptr, L"{bad}");
    bad.AddFile(File(L"C:\\share", L"b.dat"));
    m_module->WritePackageToIniFile(bad, 1);
    bool local = false;
    // The package id .. is written, but ActiveFilePath returns an empty path for its file.
    EXPECT_EQ(L"", m_module->ActiveFilePath(bad, *bad.GetFile(0), &local));

    // Removal still deletes both the package section and its file section.
    m_module->RemovePackageFromIniFile(L"..");
    EXPECT_FALSE(Database().HasSection(L".."));
    EXPECT_FALSE(Database().HasSection(VarideModule::FileSectionName(*bad.GetFile(0))));
}

TEST_F(PackageDatabase, ListsHundredsOfPackages)
{
    // 300 packages with long ids, so the listing reads a large index; every one must come back.
    for (int i = 0; i < 300; ++i) {
        VaridePackage package(L"package-with-a-long-resource-identifier-" + std::to_wstring(i), L"P", L"", L"1",
            nullptr, L"{g}");
        m_module->WritePackageToIniFile(package, 0);
    }
    std::vector<std::shared_ptr<qzdcom::DesktopItem>> items;
    EXPECT_EQ(SC_SUCCESS, m_module->GetInstalledResources(&items).code);
    EXPECT_EQ(300u, items.size());
}

// Two threads copying the same file into the cache at once: each copy
// appears whole under the destination name and nothing else stays behind.
TEST_F(PackageDatabase, ConcurrentCopiesOfOneFileLeaveItWholeAndNoTemporaryFile)
{
    const std::wstring source = m_dir / L"source.dat";
    // 3 MiB plus 17 bytes, so the size is not a whole number of blocks. Adding i / 4096 shifts the
    // pattern with each 4096-byte block, so a block written to the wrong place changes the
    // content. Example: byte 0 holds 0 and byte 4096 holds (28672 + 1) mod 256 = 1.
    std::string content(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 + i / 4096);
    WriteBytes(source, content);
    const std::wstring folder = m_dir / L"cache\\pkg";
    const std::wstring destination = folder + L"\\copy.dat";
    // Five rounds of two racing copies to one destination; after each round both must succeed and
    // the destination must match the source byte for byte.
    for (int round = 0; round < 5; ++round) {
        Status results[2];
        std::thread a([&] { results[0] = m_module->SafeCopy(source, destination); });
        std::thread b([&] { results[1] = m_module->SafeCopy(source, destination); });
        a.join();
        b.join();
        EXPECT_EQ(SC_SUCCESS, results[0].code) << round;
        EXPECT_EQ(SC_SUCCESS, results[1].code) << round;
        EXPECT_TRUE(qzdcom::testing::ReadFileBytes(destination) == content) << round;
    }
    // Lists plain files in the folder, skipping subfolders, so any temporary file a copy leaves
    // behind shows up next to copy.dat.
    const auto names = [&folder] {
        std::vector<std::wstring> found;
        WIN32_FIND_DATAW entry;
        qzdcom::UniqueFind search(FindFirstFileW((folder + L"\\*").c_str(), &entry));
        while (search.valid()) {
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                found.emplace_back(entry.cFileName);
            if (!FindNextFileW(search.get(), &entry))
                break;
        }
        return found;
    };
    EXPECT_EQ(std::vector<std::wstring>{L"copy.dat"}, names());

    // A source that cannot be read leaves nothing either.
    EXPECT_NE(SC_SUCCESS, m_module->SafeCopy(m_dir / L"missing.dat", folder + L"\\missing.dat").code);
    EXPECT_EQ(std::vector<std::wstring>{L"copy.dat"}, names());
}

} // namespace
