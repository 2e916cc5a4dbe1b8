#include "common/IniFile.h"
#include "common/Module.h"
#include "common/base/UniqueResource.h"
#include "common/testing/ChildProgram.h"
#include "common/testing/FileIdentity.h"
#include "common/testing/TempDir.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using qzdcom::IniFile;
using qzdcom::testing::ChildProgram;
using qzdcom::testing::TempDir;

void PutFileBytes(const std::wstring& path, const std::string& bytes)
{
    qzdcom::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::string Utf16(const std::wstring& text)
{
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

// Everything the profile functions read from the file, section by section.
std::vector<std::wstring> Contents(const IniFile& file)
{
    std::vector<std::wstring> lines;
    for (const auto& section : file.GetSectionNames()) {
        lines.push_back(L"[" + section + L"]");
        for (const auto& key : file.GetKeys(section))
            lines.push_back(key + L"=" + file.GetString(section, key));
    }
    return lines;
}

// What the class's own parser reads from the file now.
IniFile::Contents Parsed(const IniFile& file)
{
    IniFile::Contents contents;
    IniFile::Stamp stamp;
    EXPECT_TRUE(file.ReadAll(&contents, &stamp)) << "cannot parse the file";
    return contents;
}

// Both readers, the profile functions and the class's parser, list exactly
// these keys of the section and read these values.
void ExpectBothRead(const IniFile& file, const std::wstring& section, const IniFile::KeyList& keys)
{
    SCOPED_TRACE(::testing::PrintToString(section));
    const IniFile::Contents parsed = Parsed(file);
    std::vector<std::wstring> names;
    for (const auto& key : keys)
        names.push_back(key.first);
    EXPECT_EQ(names, file.GetKeys(section));
    EXPECT_EQ(names, parsed.GetKeys(section));
    for (const auto& [name, value] : keys) {
        EXPECT_EQ(value, file.GetString(section, name)) << ::testing::PrintToString(name);
        EXPECT_EQ(value, parsed.GetString(section, name)) << ::testing::PrintToString(name);
    }
}

TEST(IniFile, CreatesAMissingFileAsJustTheByteOrderMarkAndWritesUnicode)
{
    TempDir dir;
    const std::wstring path = dir / L"db.ini";
    {
        IniFile file(path);
        EXPECT_EQ(std::string("\xFF\xFE", 2), qzdcom::testing::ReadFileBytes(path));
        ASSERT_TRUE(file.SetString(L"Пакет", L"Name", L"Varide 套件"));
    }
    EXPECT_EQ(L"Varide 套件", IniFile(path).GetString(L"Пакет", L"Name"));
    EXPECT_EQ(std::string("\xFF\xFE", 2), qzdcom::testing::ReadFileBytes(path).substr(0, 2));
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

// Two threads set keys "k0".."k<count - 1>", one in each section, each key
// through an IniFile of its own; the number of writes that reported failure.
int WriteFromTwoThreads(const std::wstring& path, const wchar_t* first, const wchar_t* second, int count)
{
    std::atomic<int> failed{0};
    const auto write = [&](const wchar_t* section) {
        for (int i = 0; i < count; ++i) {
            if (!IniFile(path).SetInt(section, L"k" + std::to_wstring(i), i))
                ++failed;
        }
    };
    std::thread a(write, first);
    std::thread b(write, second);
    a.join();
    b.join();
    return failed.load();
}

// Two threads opening a missing file at once: neither loses its writes.
TEST(IniFile, ConcurrentFirstOpensKeepEveryWrite)
{
    for (int round = 0; round < 20; ++round) {
        TempDir dir;
        const std::wstring path = dir / L"db.ini";
        // A refused write is told apart from one another writer undid.
        EXPECT_EQ(0, WriteFromTwoThreads(path, L"A", L"B", 5)) << round;
        const IniFile file(path);
        ASSERT_EQ(5u, file.GetKeys(L"A").size()) << round;
        ASSERT_EQ(5u, file.GetKeys(L"B").size()) << round;
    }
}

// Writers in other processes, each opening the file first, start at once
// while two threads of this process write too. Every change reads the whole
// file, edits it and renames the result over it: two turns that overlap
// keep only one of their edits unless one lock spans every process.
TEST(IniFile, WritersInSeveralProcessesKeepEveryWrite)
{
    constexpr int kProcesses = 4;
    constexpr int kKeys = 25;
    const std::wstring writer = qzdcom::ModuleFolder(nullptr) + L"\\iniwriter.exe";
    for (int round = 0; round < 3; ++round) {
        TempDir dir;
        const std::wstring path = dir / L"db.ini";
        const std::wstring gateName = L"Local\\dovuzor-iniwriter-gate-" + std::to_wstring(GetCurrentProcessId())
            + L"-" + std::to_wstring(round);
        const qzdcom::UniqueHandle gate(CreateEventW(nullptr, TRUE, FALSE, gateName.c_str()));
        const qzdcom::UniqueHandle ready(CreateSemaphoreW(nullptr, 0, kProcesses, (gateName + L"-ready").c_str()));
        ASSERT_TRUE(gate.valid() && ready.valid());
        std::vector<std::unique_ptr<ChildProgram>> children;
        for (int i = 0; i < kProcesses; ++i) {
            children.push_back(std::make_unique<ChildProgram>());
            ASSERT_TRUE(children.back()->Start(writer,
                L"\"" + path + L"\" P" + std::to_wstring(i) + L" " + std::to_wstring(kKeys) + L" " + gateName))
                << children.back()->Error();
        }
        // The children wait at the gate with their programs loaded, so that
        // their writes overlap with each other's and with this process's.
        for (int i = 0; i < kProcesses; ++i)
            ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready.get(), 60000)) << round;
        SetEvent(gate.get());
        EXPECT_EQ(0, WriteFromTwoThreads(path, L"T0", L"T1", kKeys)) << round;
        for (auto& child : children)
            EXPECT_EQ(0u, child->Wait(120000)) << "failed writes in a child, round " << round;
        const IniFile file(path);
        for (const std::wstring section : {L"P0", L"P1", L"P2", L"P3", L"T0", L"T1"})
            EXPECT_EQ(static_cast<size_t>(kKeys), file.GetKeys(section).size()) << round;
    }
}

// A batch gives what the same edits give one profile call at a time, over
// a file the profile functions wrote and one edited by hand.
TEST(IniFile, WritesABatchAsTheProfileCallsWouldAndInOneGo)
{
    const std::vector<IniFile::SectionEdit> edits = {
        {L"Files", {{L"New", L"1"}, {L"Other", L""}}, true},
        {L"files2", {{L"a", L"b"}}, true},
        {L"Index", {{L"pkg", L"Пакет 套件"}, {L"OLD", L"again"}}, false},
        {L"Fresh", {{L"x", L"y = z"}}, true},
        {L"Tail", {{L"k2", L"v2"}}, false},
    };
    const std::vector<std::string> starts = {
        "",
        Utf16(L"\xFEFF[Files]\r\nStale=1\r\nGone=2\r\n[Index]\r\nold=0\r\n[Files2]\r\nz=9\r\n"),
        Utf16(L"\xFEFFtop=1\r\n[Index]\r\n  old = 0 \r\n; note\r\n\r\n[Keep]\r\nk=v\r\n[Tail]\r\nk1=v1"),
    };
    for (size_t i = 0; i < starts.size(); ++i) {
        TempDir dir;
        const std::wstring batchPath = dir / L"batch.ini";
        const std::wstring callsPath = dir / L"calls.ini";
        if (!starts[i].empty()) {
            PutFileBytes(batchPath, starts[i]);
            PutFileBytes(callsPath, starts[i]);
        }
        const IniFile batch(batchPath);
        const IniFile calls(callsPath);
        // Read first, so that a copy kept from before the batch would show.
        const auto before = Contents(batch);
        for (const auto& edit : edits) {
            if (edit.replace) {
                calls.SetSection(edit.section, edit.keys);
                continue;
            }
            for (const auto& key : edit.keys)
                calls.SetString(edit.section, key.first, key.second);
        }
        ASSERT_TRUE(batch.Write(edits)) << i;
        EXPECT_NE(before, Contents(batch)) << i;
        EXPECT_EQ(Contents(calls), Contents(batch)) << i;
        EXPECT_EQ(L"Пакет 套件", batch.GetString(L"Index", L"pkg")) << i;
        EXPECT_EQ(std::string("\xFF\xFE", 2), qzdcom::testing::ReadFileBytes(batchPath).substr(0, 2)) << i;
        if (i == 2) {
            EXPECT_NE(std::string::npos, qzdcom::testing::ReadFileBytes(batchPath).find(Utf16(L"\r\n\r\n[Keep]\r\nk=v\r\n")))
                << "the sections not edited keep their text, blank lines and all";
        }
        EXPECT_TRUE(batch.SetString(L"Later", L"k", L"v")) << "the profile calls still see the file whole";
        EXPECT_EQ(L"1", batch.GetString(L"Files", L"New")) << i;
        EXPECT_EQ(L"v", batch.GetString(L"Later", L"k")) << i;
    }
}

// Section and key names that differ in letter case only, within ASCII and
// beyond it, find the section and line that a comparison of every header
// and line would, also after sections before them were removed in the same
// batch.
TEST(IniFile, ABatchFindsSectionsByNameInAnyCase)
{
    using Edit = IniFile::SectionEdit;
    const std::string start = Utf16(L"\xFEFF[Index]\r\na=1\r\n[été]\r\nb=2\r\n[Straße]\r\nc=3\r\n[index]\r\n"
                                    L"d=4\r\n[Gone]\r\ne=5\r\n[Last]\r\nf=6\r\n");
    const std::vector<std::vector<Edit>> batches = {
        {{L"INDEX", {{L"x", L"1"}}, false}, {L"ÉTÉ", {{L"y", L"2"}}, false}, {L"STRASSE", {{L"z", L"3"}}, false}},
        {Edit::Remove(L"gone"), {L"last", {{L"x", L"1"}}, false}, {L"Ete", {{L"y", L"2"}}, false}},
        {Edit::Remove(L"INDEX"), {L"Index", {{L"x", L"1"}}, false}, Edit::RemoveKeys(L"été", {L"B"}),
            {L"ÉtÉ", {{L"y", L"2"}}, true}, {L"straße", {{L"z", L"3"}}, true}},
        // Keys in any case, and one given twice in an edit.
        {{L"index", {{L"A", L"9"}, {L"new", L"1"}, {L"NEW", L"2"}, {L"C", L"8"}}, false},
            {L"Last", {{L"f", L"7"}, {L"F", L"8"}}, true}},
    };
    for (size_t i = 0; i < batches.size(); ++i) {
        SCOPED_TRACE(i);
        TempDir dir;
        const std::wstring batchPath = dir / L"batch.ini";
        const std::wstring callsPath = dir / L"calls.ini";
        PutFileBytes(batchPath, start);
        PutFileBytes(callsPath, start);
        const IniFile calls(callsPath);
        for (const Edit& edit : batches[i]) {
            if (edit.removeSection)
                calls.DeleteSection(edit.section);
            else if (edit.replace)
                calls.SetSection(edit.section, edit.keys);
            for (const auto& key : edit.keys) {
                if (!edit.replace)
                    calls.SetString(edit.section, key.first, key.second);
            }
            for (const auto& key : edit.removeKeys)
                calls.DeleteKey(edit.section, key);
        }
        const IniFile batch(batchPath);
        ASSERT_TRUE(batch.Write(batches[i]));
        EXPECT_EQ(Contents(calls), Contents(batch));
    }
}

// A section rewritten with the keys it already has keeps its bytes; one given
// a key twice in any case, in a short or a long list, holds the name once
// with the last value; the file's last line gains its line end.
TEST(IniFile, ReplacingASectionWritesExactlyItsKeys)
{
    using Edit = IniFile::SectionEdit;
    const std::wstring start = L"\xFEFF[A]\r\nk=1\r\n[B]\r\nx=1";
    IniFile::KeyList many;
    for (int i = 0; i < 10; ++i)
        many.emplace_back(L"k" + std::to_wstring(i), std::to_wstring(i));
    many.emplace_back(L"K3", L"again");
    std::wstring manyText = L"[A]\r\n";
    for (int i = 0; i < 10; ++i)
        manyText += L"k" + std::to_wstring(i) + L"=" + (i == 3 ? L"again" : std::to_wstring(i)) + L"\r\n";
    const struct {
        Edit edit;
        std::wstring expected;
    } cases[] = {
        {{L"a", {{L"k", L"1"}}, true}, start},
        {{L"B", {{L"x", L"1"}}, true}, L"\xFEFF[A]\r\nk=1\r\n[B]\r\nx=1\r\n"},
        {{L"A", {{L"k", L"1"}, {L"K", L"2"}}, true}, L"\xFEFF[A]\r\nk=2\r\n[B]\r\nx=1"},
        {{L"A", many, true}, L"\xFEFF" + manyText + L"[B]\r\nx=1"},
        {{L"A", {{L"k", L" 1"}}, true}, L"\xFEFF[A]\r\nk=\" 1\"\r\n[B]\r\nx=1"},
        {{L"A", {{L"k", L"1\x1A"}}, true}, L"\xFEFF[A]\r\nk=\"1\x1A\"\r\n[B]\r\nx=1"},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        SCOPED_TRACE(i);
        TempDir dir;
        const std::wstring path = dir / L"replace.ini";
        PutFileBytes(path, Utf16(start));
        ASSERT_TRUE(IniFile(path).Write({cases[i].edit}));
        EXPECT_EQ(Utf16(cases[i].expected), qzdcom::testing::ReadFileBytes(path));
    }
}

// A file the profile functions keep in the ANSI code page, or one found
// empty, is written back as UTF-16 with its byte-order mark and keeps what
// it held; a name no line could hold is refused and changes nothing.
TEST(IniFile, WritesAnAnsiOrEmptyFileBackAsUnicodeAndRefusesUnstorableNames)
{
    TempDir dir;
    const std::string kStarts[] = {
        "[S]\r\nk=v\r\n", "", "[S]\rk=v\r", "\xEF\xBB\xBF[S]\r\nk=v\r\n", "\xEF\xBB\xBF",
    };
    for (const std::string& start : kStarts) {
        SCOPED_TRACE(::testing::PrintToString(start));
        const std::wstring path = dir / L"db.ini";
        PutFileBytes(path, start);
        const IniFile file(path);
        ASSERT_TRUE(file.Write({{L"T", {{L"x", L"Пакет"}}, true}, {L"S", {{L"k2", L"w"}}, false}}));
        EXPECT_EQ(std::string("\xFF\xFE", 2), qzdcom::testing::ReadFileBytes(path).substr(0, 2));
        IniFile::KeyList keys = {{L"k2", L"w"}};
        if (start.find("k=v") != std::string::npos)
            keys.insert(keys.begin(), {L"k", L"v"});
        ExpectBothRead(file, L"S", keys);
        EXPECT_EQ(L"Пакет", file.GetString(L"T", L"x"));
    }
    const IniFile file(dir / L"db.ini");
    const std::string before = qzdcom::testing::ReadFileBytes(dir / L"db.ini");
    for (const wchar_t* key : {L" padded", L"a=b", L";c", L"[d", L"e\r\nf", L"", L"k\x0B", L"\x0Ck", L"\x1A" L"k"})
        EXPECT_FALSE(file.SetString(L"S", key, L"1")) << ::testing::PrintToString(key);
    for (const wchar_t* section : {L"a]b", L" s", L"", L"x\ny", L"s\t", L"\x0Bs", L"s\x0C", L"s\x1A"})
        EXPECT_FALSE(file.SetString(section, L"k", L"1")) << ::testing::PrintToString(section);
    EXPECT_EQ(before, qzdcom::testing::ReadFileBytes(dir / L"db.ini"));
}

// A file a text editor saved as UTF-8 with its mark: its first section and
// the letters outside ASCII survive the first write, which leaves it in
// UTF-16 with its mark. Bytes that are no UTF-8 read as the profile
// functions read them, and a write that would lose them is refused.
TEST(IniFile, RewritesAUtf8FileWithItsMarkKeepingEveryKey)
{
    TempDir dir;
    const std::wstring path = dir / L"db.ini";
    PutFileBytes(path, "\xEF\xBB\xBF[Index]\r\npkgA=Caf\xC3\xA9\r\n");
    const IniFile file(path);
    ExpectBothRead(file, L"Index", {{L"pkgA", L"Café"}});
    ASSERT_TRUE(file.SetString(L"Index", L"pkgB", L"Tools"));
    ExpectBothRead(file, L"Index", {{L"pkgA", L"Café"}, {L"pkgB", L"Tools"}});
    EXPECT_EQ((std::vector<std::wstring>{L"Index"}), file.GetSectionNames());
    EXPECT_EQ(Utf16(L"\xFEFF[Index]\r\npkgA=Café\r\npkgB=Tools\r\n"), qzdcom::testing::ReadFileBytes(path));

    const std::wstring damagedPath = dir / L"damaged.ini";
    const std::string damaged = "\xEF\xBB\xBF[Index]\r\npkgA=Caf\xC3\r\n";
    PutFileBytes(damagedPath, damaged);
    const IniFile damagedFile(damagedPath);
    ExpectBothRead(damagedFile, L"Index", {{L"pkgA", L"Caf\xFFFD"}});
    EXPECT_FALSE(damagedFile.SetString(L"Index", L"pkgB", L"Tools"));
    EXPECT_EQ(damaged, qzdcom::testing::ReadFileBytes(damagedPath));
}

// A package id from the server that begins or ends with a space the
// profile functions drop, or that holds a NUL where they end it, would read
// as another name, and "\v[Evil" as the header of a section that swallows
// the keys after it: every edit naming it is refused, and the records before
// and after it read back whole.
TEST(IniFile, RefusesNamesThatBeginOrEndWithASpaceTheProfileFunctionsDrop)
{
    const auto record = [](const std::wstring& id) {
        return std::vector<IniFile::SectionEdit>{
            {id, {{L"Guid", L"{g}"}}, true},
            {L"Index", {{id, L"Tools [x86]"}}, false},
            {L"Pending", {{id, L"install 1a2c-3f0"}}, false},
        };
    };
    const std::wstring kNames[] = {L"\x0B[Evil", L"\x0C[Evil", L"\x1A[Evil", L"Evil\x0B", L"Evil\x0C", L"Evil\x1A",
        std::wstring(L"pkgA\0x", 6), std::wstring(L"Index\0", 6), std::wstring(L"\0pkgA", 5)};
    for (const std::wstring& bad : kNames) {
        SCOPED_TRACE(::testing::PrintToString(bad));
        TempDir dir;
        const std::wstring path = dir / L"db.ini";
        const IniFile file(path);
        ASSERT_TRUE(file.Write(record(L"pkgA")));
        const std::string before = qzdcom::testing::ReadFileBytes(path);
        EXPECT_FALSE(file.Write(record(bad)));
        for (const IniFile::SectionEdit& edit : record(bad))
            EXPECT_FALSE(file.Write({edit})) << ::testing::PrintToString(edit.section);
        EXPECT_EQ(before, qzdcom::testing::ReadFileBytes(path));
        ASSERT_TRUE(file.Write(record(L"pkgB")));
        ExpectBothRead(file, L"Index", {{L"pkgA", L"Tools [x86]"}, {L"pkgB", L"Tools [x86]"}});
        ExpectBothRead(file, L"Pending", {{L"pkgA", L"install 1a2c-3f0"}, {L"pkgB", L"install 1a2c-3f0"}});
        EXPECT_EQ((std::vector<std::wstring>{L"pkgA", L"Index", L"Pending", L"pkgB"}), file.GetSectionNames());
    }

    // Nor is a name holding a NUL read, removed or found as the name before it.
    TempDir dir;
    const std::wstring path = dir / L"db.ini";
    const IniFile file(path);
    ASSERT_TRUE(file.Write(record(L"pkgA")));
    const std::string before = qzdcom::testing::ReadFileBytes(path);
    const std::wstring section(L"pkgA\0x", 6);
    const std::wstring key(L"Guid\0x", 6);
    const IniFile::Contents parsed = Parsed(file);
    EXPECT_EQ(L"", file.GetString(L"Index", section));
    EXPECT_EQ(L"", parsed.GetString(L"Index", section));
    EXPECT_EQ(L"", file.GetString(section, L"Guid"));
    EXPECT_EQ(L"", parsed.GetString(section, L"Guid"));
    EXPECT_EQ(L"", file.GetString(L"pkgA", key));
    EXPECT_EQ(L"", parsed.GetString(L"pkgA", key));
    EXPECT_FALSE(file.HasSection(section));
    EXPECT_FALSE(parsed.HasSection(section));
    EXPECT_TRUE(file.GetKeys(section).empty());
    EXPECT_TRUE(parsed.GetKeys(section).empty());
    EXPECT_FALSE(file.DeleteKey(L"pkgA", key));
    EXPECT_FALSE(file.DeleteKey(section, L"Guid"));
    EXPECT_FALSE(file.DeleteSection(section));
    EXPECT_EQ(before, qzdcom::testing::ReadFileBytes(path));
}

// A file edited by hand, or by a build that wrote such names: the class's
// parser finds the sections and keys the profile functions find, spaces
// around headers, names and values dropped, and a write edits those rather
// than add a second section or key of the name.
TEST(IniFile, ReadsAndEditsAFileAsTheProfileFunctionsDo)
{
    TempDir dir;
    const std::wstring path = dir / L"db.ini";
    PutFileBytes(path, Utf16(L"\xFEFF[Index]\r\n"
                             L"pkgA=A\r\n"
                             L"\x0B[Evil=Tools [x86]\r\n"
                             L"pkgC=C\r\n"
                             L"[\x0CPending\x1A ]\r\n"
                             L"\x1Apkg\x0B=\x0Cinstall\x1A\r\n"));
    const IniFile file(path);
    EXPECT_EQ((std::vector<std::wstring>{L"Index", L"Evil=Tools [x86", L"Pending"}), file.GetSectionNames());
    ExpectBothRead(file, L"Index", {{L"pkgA", L"A"}});
    ExpectBothRead(file, L"Evil=Tools [x86", {{L"pkgC", L"C"}});
    ExpectBothRead(file, L"Pending", {{L"pkg", L"install"}});
    EXPECT_EQ(L"A", file.GetString(L"\x1AIndex ", L"\x0BpkgA\x0C"));
    EXPECT_EQ(L"A", Parsed(file).GetString(L"\x1AIndex ", L"\x0BpkgA\x0C"));

    ASSERT_TRUE(file.Write({{L"Index", {{L"pkgB", L"B"}}, false}, {L"Pending", {{L"PKG", L"uninstall"}}, false}}));
    EXPECT_EQ((std::vector<std::wstring>{L"Index", L"Evil=Tools [x86", L"Pending"}), file.GetSectionNames());
    ExpectBothRead(file, L"Index", {{L"pkgA", L"A"}, {L"pkgB", L"B"}});
    ExpectBothRead(file, L"Evil=Tools [x86", {{L"pkgC", L"C"}});
    ExpectBothRead(file, L"Pending", {{L"pkg", L"uninstall"}});
}

// Values read back exactly as written, whatever they hold, through the
// profile functions; values written before read as they always did.
TEST(IniFile, AnyTextReadsBackExactly)
{
    TempDir dir;
    const std::wstring path = dir / L"db.ini";
    PutFileBytes(path, Utf16(L"\xFEFF[Old]\r\nplain=a\\nb\r\nquoted=\"q\"\r\n"));
    const IniFile file(path);
    EXPECT_EQ(L"a\\nb", file.GetString(L"Old", L"plain"));
    EXPECT_EQ(L"q", file.GetString(L"Old", L"quoted"));
    const std::vector<std::wstring> kTexts = {
        L"two\r\nlines", L"\n[Index]\nx=1", L" padded ", L"\t", L"\"quoted\"", L"'single'", L"\"", L"back\\slash",
        L"\\n", L"\x1B" L"escape", L"ends\r", L"a=b;c", L"Пакет 套件", L"",
        // A NUL, where the profile functions end a value, and what its escape looks like.
        std::wstring(L"abc\0def", 7), std::wstring(1, L'\0'), std::wstring(L"\0 padded\0", 9),
        std::wstring(L"back\\\0slash", 11), std::wstring(L"\x1B\0", 2), L"\\0", L"\x1B\\0",
        // Spaces the profile functions drop besides blanks.
        L"x\x1A", L"\x0BName", L"Name\x0C", L"\x0C", L"\x1A\"q\"",
    };
    for (size_t i = 0; i < kTexts.size(); ++i)
        ASSERT_TRUE(file.SetString(L"New", L"k" + std::to_wstring(i), kTexts[i])) << i;
    const IniFile::Contents parsed = Parsed(file);
    for (size_t i = 0; i < kTexts.size(); ++i) {
        EXPECT_EQ(kTexts[i], IniFile(path).GetString(L"New", L"k" + std::to_wstring(i))) << i;
        EXPECT_EQ(kTexts[i], parsed.GetString(L"New", L"k" + std::to_wstring(i))) << i;
    }
    EXPECT_EQ((std::vector<std::wstring>{L"Old", L"New"}), file.GetSectionNames()) << "no section was opened";
    EXPECT_TRUE(IniFile::StorableValue(std::wstring(16000, L'x')));
    EXPECT_FALSE(IniFile::StorableValue(std::wstring(9000, L'\n')));
}

// Every change, single keys and deletions too, puts a new file in the old
// one's place rather than rewriting it in place, so that a process killed
// meanwhile leaves the old file or the new one, never a truncated one.
TEST(IniFile, EveryChangeReplacesTheFileWhole)
{
    TempDir dir;
    const std::wstring path = dir / L"db.ini";
    const IniFile file(path);
    ASSERT_TRUE(file.SetSection(L"A", {{L"k", L"v"}, {L"l", L"w"}}));
    ASSERT_TRUE(file.SetString(L"B", L"k", L"v"));
    const auto identity = [&] { return qzdcom::testing::FileIdentity(path); };
    const std::vector<std::pair<const char*, std::function<bool()>>> changes = {
        {"set", [&] { return file.SetString(L"A", L"k", L"changed"); }},
        {"number", [&] { return file.SetInt(L"A", L"n", 7); }},
        {"section", [&] { return file.SetSection(L"C", {{L"x", L"y"}}); }},
        {"delete key", [&] { return file.DeleteKey(L"A", L"l"); }},
        {"delete section", [&] { return file.DeleteSection(L"B"); }},
    };
    for (const auto& [name, change] : changes) {
        const uint64_t before = identity();
        EXPECT_TRUE(change()) << name;
        EXPECT_NE(before, identity()) << name << " rewrote the file in place";
    }
    EXPECT_EQ((std::vector<std::wstring>{L"[A]", L"k=changed", L"n=7", L"[C]", L"x=y"}), Contents(file));
}

// Whole records written in one go while another thread reads them and a
// third writes single keys: no record is ever seen in part, no single
// write is lost.
TEST(IniFile, ReadersNeverSeeHalfABatchAndNoWriteIsLost)
{
    TempDir dir;
    const std::wstring path = dir / L"db.ini";
    constexpr int kRecords = 30;
    constexpr int kFiles = 20;
    std::atomic<bool> done{false};
    std::atomic<int> recordsSeen{0};
    std::atomic<int> halfRecords{0};
    std::thread reader([&] {
        // One pass more once the writers are done, to see every record.
        for (bool last = false; !last;) {
            last = done;
            const IniFile file(path);
            for (const auto& id : file.GetKeys(L"Index")) {
                ++recordsSeen;
                const long count = file.GetInt(id, L"FileCount");
                if (count != kFiles)
                    ++halfRecords;
                for (long i = 0; i < count; ++i) {
                    if (file.GetString(id + L"-file" + std::to_wstring(i), L"Name").empty())
                        ++halfRecords;
                }
            }
        }
    });
    std::thread single([&] {
        for (int i = 0; i < kRecords; ++i)
            IniFile(path).SetInt(L"Single", L"k" + std::to_wstring(i), i);
    });
    for (int r = 0; r < kRecords; ++r) {
        const std::wstring id = L"pkg" + std::to_wstring(r);
        std::vector<IniFile::SectionEdit> edits;
        for (int i = 0; i < kFiles; ++i)
            edits.push_back({id + L"-file" + std::to_wstring(i), {{L"Name", L"f" + std::to_wstring(i)}}, true});
        edits.push_back({id, {{L"FileCount", std::to_wstring(kFiles)}}, true});
        edits.push_back({L"Index", {{id, L"P"}}, false});
        EXPECT_TRUE(IniFile(path).Write(edits)) << r;
    }
    single.join();
    done = true;
    reader.join();
    EXPECT_EQ(0, halfRecords.load());
    EXPECT_GT(recordsSeen.load(), 0) << "the reader never saw a record";
    const IniFile file(path);
    EXPECT_EQ(static_cast<size_t>(kRecords), file.GetKeys(L"Index").size());
    EXPECT_EQ(static_cast<size_t>(kRecords), file.GetKeys(L"Single").size());
    EXPECT_EQ(std::string("\xFF\xFE", 2), qzdcom::testing::ReadFileBytes(path).substr(0, 2));
}

} // namespace
