#include "common/IniFile.h"
#include "common/testing/TempDir.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>

namespace {

using qzdcom::IniFile;
using qzdcom::testing::TempDir;

std::string FileBytes(const std::wstring& path)
{
    std::string bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0)
        bytes.append(buffer, read);
    CloseHandle(file);
    return bytes;
}

TEST(IniFile, CreatesAMissingFileAsJustTheByteOrderMarkAndWritesUnicode)
{
    TempDir dir;
    const std::wstring path = dir / L"db.ini";
    {
        IniFile file(path);
        EXPECT_EQ(std::string("\xFF\xFE", 2), FileBytes(path));
        ASSERT_TRUE(file.SetString(L"Пакет", L"Name", L"Varide 套件"));
    }
    EXPECT_EQ(L"Varide 套件", IniFile(path).GetString(L"Пакет", L"Name"));
    EXPECT_EQ(std::string("\xFF\xFE", 2), FileBytes(path).substr(0, 2));
}

TEST(IniFile, ReadsNumbersKeysAndSections)
{
    TempDir dir;
    const IniFile file(dir / L"db.ini");
    file.SetString(L"A", L"n", L"12abc");
    file.SetInt(L"A", L"m", -7);
    file.SetString(L"A", L"z", L"");
    file.SetString(L"B", L"k", L"v");
    EXPECT_EQ(12, file.GetInt(L"A", L"n"));
    EXPECT_EQ(-7, file.GetInt(L"A", L"m"));
    EXPECT_EQ(0, file.GetInt(L"A", L"missing"));
    EXPECT_EQ((std::vector<std::wstring>{L"n", L"m", L"z"}), file.GetKeys(L"A"));
    EXPECT_EQ((std::vector<std::wstring>{L"A", L"B"}), file.GetSectionNames());
    EXPECT_TRUE(file.HasSection(L"B"));
    EXPECT_FALSE(file.HasSection(L"C"));
    EXPECT_FALSE(file.HasSection(L""));
    EXPECT_TRUE(file.DeleteKey(L"B", L"k"));
    EXPECT_FALSE(file.HasSection(L"B")) << "a section without keys counts as absent";
    EXPECT_TRUE(file.DeleteSection(L"A"));
    EXPECT_TRUE(file.GetKeys(L"A").empty());
}

// Hundreds of packages: the name lists outgrow the first read buffer.
TEST(IniFile, ListsEveryNameHoweverLongTheList)
{
    TempDir dir;
    const IniFile file(dir / L"db.ini");
    const std::wstring prefix(60, L's');
    for (int i = 0; i < 400; ++i) {
        file.SetString(prefix + std::to_wstring(i), L"k", L"v");
        file.SetString(L"Index", prefix + std::to_wstring(i), L"v");
    }
    const auto sections = file.GetSectionNames();
    ASSERT_EQ(401u, sections.size());
    EXPECT_EQ(prefix + L"399", sections.back());
    EXPECT_EQ(400u, file.GetKeys(L"Index").size());
}

TEST(IniFile, AValueLongerThanTheReadBufferReadsAsEmpty)
{
    TempDir dir;
    const IniFile file(dir / L"db.ini");
    file.SetString(L"S", L"fits", std::wstring(16382, L'x'));
    file.SetString(L"S", L"long", std::wstring(16383, L'x'));
    EXPECT_EQ(16382u, file.GetString(L"S", L"fits").size());
    EXPECT_EQ(L"", file.GetString(L"S", L"long"));
}

// Two threads opening a missing file at once: neither loses its writes.
TEST(IniFile, ConcurrentFirstOpensKeepEveryWrite)
{
    for (int round = 0; round < 20; ++round) {
        TempDir dir;
        const std::wstring path = dir / L"db.ini";
        const auto write = [&](const wchar_t* section) {
            for (int i = 0; i < 5; ++i)
                IniFile(path).SetInt(section, L"k" + std::to_wstring(i), i);
        };
        std::thread a(write, L"A");
        std::thread b(write, L"B");
        a.join();
        b.join();
        const IniFile file(path);
        ASSERT_EQ(5u, file.GetKeys(L"A").size()) << round;
        ASSERT_EQ(5u, file.GetKeys(L"B").size()) << round;
    }
}

} // namespace
