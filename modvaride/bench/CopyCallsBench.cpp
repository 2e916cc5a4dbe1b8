// What each file-system call of a copy install costs under Wine, in a folder
// of few files and in one of a thousand: every call that names a file that
// does not exist makes Wine read the whole folder to rule out a name of
// another case, so those calls are what a package of many files pays for.
#include "common/FileMutex.h"
#include "common/IniFile.h"
#include "common/Path.h"
#include "common/base/ObjectNames.h"
#include "modvaride/AbstractModule.h"
#include "modvaride/VarideFile.h"
#include "modvaride/VarideModule.h"
#include "modvaride/bench/BenchSupport.h"

#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace modvaridebench {

namespace {

// The timed call count for each file-system figure; PrintCallsIn's cleanup loop and the
// MoveFileExW step rely on every copy step making exactly this many numbered files.
constexpr int kCallRounds = 200;
// The number of files in the crowded folder and in the benchmark's package record; every lookup of
// an absent name in that folder pays for a scan of these entries.
constexpr int kCrowd = 1000;
// A database write of a package of kCrowd files takes milliseconds.
constexpr int kDatabaseRounds = 31;

// Median and spread in microseconds of `call` made `rounds` times; `index`
// tells the call which round it is in, for names of its own. `prepare`, when
// given, runs untimed before each call.
void PrintCall(const char* what, const std::function<void(int index)>& call, int rounds = kCallRounds,
    const std::function<void()>& prepare = nullptr)
{
    // Each sample is in microseconds, so 0.000012 s from Seconds becomes 12.0.
    std::vector<double> samples;
    for (int i = 0; i < rounds; ++i) {
        // Preparation runs before the start stamp is taken, so its cost never enters the sample.
        if (prepare)
            prepare();
        const LARGE_INTEGER start = Now();
        // The round index lets each call build a fresh file name, so copy steps always target a
        // name that does not yet exist.
        call(i);
        samples.push_back(Seconds(start) * 1e6);
    }
    // The sort must come before the percentile picks below, which read positions in the ordered
    // list.
    std::sort(samples.begin(), samples.end());
    // The spread takes the samples at positions size/10 and size*9/10: with 200 rounds, entries 20
    // and 180; with 31 rounds, entries 3 and 27.
    printf("    %-66s %8.1f us (%.1f-%.1f)\n", what, BenchMedian(samples), samples[samples.size() / 10],
        samples[samples.size() * 9 / 10]);
}

// Runs the same sequence of calls in whichever folder it is given, so the few-file and crowded
// figures can be compared line by line; the steps share numbered names and depend on running in
// this order.
void PrintCallsIn(const std::wstring& folder, const std::wstring& source)
{
    const std::wstring present = folder + L"\\present.dat";
    // present.dat stays for the rest of the sequence and is only removed along with the whole
    // tree.
    WriteFileOfSize(present, 4096, 1);
    PrintCall("GetFileAttributesW, a name that exists", [&](int) { GetFileAttributesW(present.c_str()); });
    PrintCall("GetFileAttributesW, a name that does not", [&](int) {
        GetFileAttributesW((folder + L"\\absent.dat").c_str());
    });
    PrintCall("SHCreateDirectoryExW of the folder, which exists", [&](int) {
        qzdcom::Path::CreateDirectoryTree(folder);
    });
    // Leaves copy0..copy199 behind for the MoveFileExW step, which renames exactly these files.
    PrintCall("CopyFileW of 4 KB to a new name", [&](int i) {
        CopyFileW(source.c_str(), (folder + L"\\copy" + std::to_wstring(i) + L".dat").c_str(), FALSE);
    });
    PrintCall("CopyFileExW of 4 KB to a new name", [&](int i) {
        CopyFileExW(source.c_str(), (folder + L"\\copyex" + std::to_wstring(i) + L".dat").c_str(), nullptr, nullptr,
            nullptr, 0);
    });
    PrintCall("CreateFileW, ReadFile, WriteFile, SetFileTime of 4 KB to a new name", [&](int i) {
        // A hand-made copy: one ReadFile fills at most 64 KB, so a 4 KB source takes one read of
        // 4096 bytes and then one of 0 bytes, which ends the loop.
        qzdcom::UniqueHandle input(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
            FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        BY_HANDLE_FILE_INFORMATION info;
        GetFileInformationByHandle(input.get(), &info);
        qzdcom::UniqueHandle output(CreateFileW((folder + L"\\own" + std::to_wstring(i) + L".dat").c_str(),
            GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        char buffer[65536];
        DWORD read = 0;
        DWORD written = 0;
        while (ReadFile(input.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0)
            WriteFile(output.get(), buffer, read, &written, nullptr);
        // Carries over the source's last-write time, so the result matches what the copy APIs
        // produce.
        SetFileTime(output.get(), nullptr, nullptr, &info.ftLastWriteTime);
    });
    // Only works on names the CopyFileW step has already created; the moved files are then deleted
    // by the DeleteFileW step.
    PrintCall("MoveFileExW to a new name", [&](int i) {
        MoveFileExW((folder + L"\\copy" + std::to_wstring(i) + L".dat").c_str(),
            (folder + L"\\moved" + std::to_wstring(i) + L".dat").c_str(), MOVEFILE_REPLACE_EXISTING);
    });
    const std::wstring staging = MakeFolder(folder + L"\\staging");
    // The staging folder only ever holds file.dat, so the copy's lookup scans a near-empty folder,
    // and only the rename out touches the measured folder.
    PrintCall("CopyFileExW to a folder of its own, MoveFileExW out to a new name", [&](int i) {
        const std::wstring temporary = staging + L"\\file.dat";
        CopyFileExW(source.c_str(), temporary.c_str(), nullptr, nullptr, nullptr, 0);
        MoveFileExW(temporary.c_str(), (folder + L"\\staged" + std::to_wstring(i) + L".dat").c_str(),
            MOVEFILE_REPLACE_EXISTING);
    });
    PrintCall("CopyFileExW to a folder of its own, renamed out through a handle", [&](int i) {
        const std::wstring temporary = staging + L"\\file.dat";
        CopyFileExW(source.c_str(), temporary.c_str(), nullptr, nullptr, nullptr, 0);
        // The handle is opened with DELETE access, which Windows requires for renaming a file
        // through its handle.
        qzdcom::UniqueHandle file(CreateFileW(temporary.c_str(), DELETE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        hlvmodvaride::AbstractModule::RenameOpenFile(file.get(), folder + L"\\renamed" + std::to_wstring(i) + L".dat");
    });
    // RemoveDirectoryW only succeeds on an empty folder, so this relies on each round having moved
    // file.dat out again.
    RemoveDirectoryW(staging.c_str());
    PrintCall("DeleteFileW", [&](int i) { DeleteFileW((folder + L"\\moved" + std::to_wstring(i) + L".dat").c_str()); });
    PrintCall("FindFirstFileW/FindNextFileW of the whole folder", [&](int) {
        std::vector<std::wstring> names;
        qzdcom::Path::ListDirectory(folder, L"*", false, &names);
    });
    // Deletes the numbered files the other steps left behind, so the crowded folder is back to
    // kCrowd files plus present.dat before the database figures.
    for (int i = 0; i < kCallRounds; ++i)
    {
        DeleteFileW((folder + L"\\copyex" + std::to_wstring(i) + L".dat").c_str());
        DeleteFileW((folder + L"\\own" + std::to_wstring(i) + L".dat").c_str());
        DeleteFileW((folder + L"\\staged" + std::to_wstring(i) + L".dat").c_str());
        DeleteFileW((folder + L"\\renamed" + std::to_wstring(i) + L".dat").c_str());
    }
}

// The record of a package of kCrowd files as an install writes it, in its
// two writes: the work-in-progress mark, then the record with its index
// entry.
std::vector<qzdcom::IniFile::SectionEdit> RecordEdits(const std::wstring& id)
{
    using Edit = qzdcom::IniFile::SectionEdit;
    // The package's own keys; FileCount is kCrowd, so the record claims 1000 files.
    qzdcom::IniFile::KeyList record = {{L"Guid", L"{bench}"}, {L"DisplayName", L"Bench"}, {L"Description", L""},
        {L"BuildVersion", L"1"}, {L"FileCount", std::to_wstring(kCrowd)}, {L"Format", L"6"}};
    std::vector<Edit> edits;
    // Every file gets a section of its own and a key in the record that names that section, giving
    // kCrowd + 1 sections in total.
    for (int i = 0; i < kCrowd; ++i) {
        const std::wstring name = L"file" + std::to_wstring(i) + L".dat";
        const hlvmodvaride::VarideFile file(L"\\\\server\\share\\bench", name, nullptr, nullptr);
        const std::wstring section = hlvmodvaride::VarideModule::FileSectionName(file);
        edits.push_back({section,
            {{L"RemoteFolder", L"\\\\server\\share\\bench"}, {L"FileName", name}, {L"InstallMode", L"CopyToLocal"}},
            true});
        record.emplace_back(hlvmodvaride::VarideModule::FileKeyName(static_cast<size_t>(i)), section);
    }
    // The package's record section is added last, under the package id.
    edits.push_back({id, std::move(record), true});
    return edits;
}

// Where a package database write of a package of kCrowd files spends its
// time: the whole write, and each of the calls it is made of, measured alone.
void PrintDatabaseCalls(const std::wstring& folder)
{
    using Edit = qzdcom::IniFile::SectionEdit;
    const std::wstring path = folder + L"\\database.ini";
    printf("  the package database write of a package of %d files\n", kCrowd);
    PrintCall("building the record's edits (a SHA-256 per file)", [&](int) { RecordEdits(L"bench"); },
        kDatabaseRounds);
    // Built once, untimed: marked adds the Pending entry for the first write, and indexed adds the
    // Index entry and drops that Pending key, for the second write.
    const auto record = RecordEdits(L"bench");
    auto marked = record;
    marked.push_back({L"Pending", {{L"bench", L"install"}}, false});
    auto indexed = record;
    indexed.push_back({L"Index", {{L"bench", L"Bench"}}, false});
    indexed.push_back(Edit::RemoveKeys(L"Pending", {L"bench"}));
    const auto write = [&](const std::vector<Edit>& edits) {
        if (!qzdcom::IniFile(path).Write(edits))
            printf("    write failed\n");
    };
    // Before each round the file is deleted and an IniFile is constructed on the path, so every
    // timed mark write starts with no database.
    PrintCall("IniFile::Write of the mark into an empty database", [&](int) { write(marked); },
        kDatabaseRounds, [&] {
            DeleteFileW(path.c_str());
            qzdcom::IniFile create(path);
        });
    // Rewrites the mark untimed before each round, so each timed write replaces the mark with the
    // record, just as an install's second write does.
    PrintCall("IniFile::Write of the record over the mark", [&](int) { write(indexed); }, kDatabaseRounds,
        [&] { write(marked); });
    PrintCall("IniFile::Write of the record over itself", [&](int) { write(indexed); }, kDatabaseRounds);
    // The mutex name is built by FileMutexName from the IniFile prefix and the database path;
    // create, wait and release are timed together.
    PrintCall("the named mutex: create, wait, release", [&](int) {
        qzdcom::UniqueHandle mutex(CreateMutexW(nullptr, FALSE,
            qzdcom::FileMutexName(qzdcom::names::kIniFileMutexPrefix, path).c_str()));
        WaitForSingleObject(mutex.get(), INFINITE);
        ReleaseMutex(mutex.get());
    });
    // Kept outside the lambda so its size can be printed, and so the temporary-write step below
    // writes the same bytes.
    std::string bytes;
    PrintCall("CreateFileW and ReadFile of the whole file", [&](int) {
        qzdcom::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE
            | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr));
        LARGE_INTEGER size = {};
        GetFileSizeEx(file.get(), &size);
        bytes.resize(static_cast<size_t>(size.QuadPart));
        DWORD read = 0;
        ReadFile(file.get(), &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr);
    });
    printf("    (the file: %zu bytes)\n", bytes.size());
    const std::wstring temporary = path + L".bench.tmp";
    // Its own scope closes the handle, which was opened with no sharing, before MoveFileExW
    // replaces the database with the temporary file.
    PrintCall("WriteFile of it to a temporary name, SetFileTime, MoveFileExW", [&](int) {
        {
            qzdcom::UniqueHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                FILE_ATTRIBUTE_NORMAL, nullptr));
            DWORD written = 0;
            WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
            FILETIME now;
            GetSystemTimeAsFileTime(&now);
            SetFileTime(file.get(), nullptr, nullptr, &now);
        }
        MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
    });
    PrintCall("WritePrivateProfileStringW flush of the file", [&](int) {
        // Calling it with only the file name set asks Windows to flush its cached copy of that
        // profile file.
        WritePrivateProfileStringW(nullptr, nullptr, nullptr, path.c_str());
    }, kDatabaseRounds);
    PrintCall("IniFile::ReadAll (the kept copy read anew)", [&](int) {
        qzdcom::IniFile::Contents contents;
        qzdcom::IniFile::Stamp stamp;
        qzdcom::IniFile(path).ReadAll(&contents, &stamp);
    }, kDatabaseRounds);
    PrintCall("IniFile::ReadStamp", [&](int) {
        qzdcom::IniFile::Stamp stamp;
        qzdcom::IniFile::ReadStamp(path, &stamp);
    });
    DeleteFileW(path.c_str());
}

} // namespace

// Builds its folders under the temp path: a 4 KB source file, an empty few folder, and a crowded
// folder of kCrowd files of 16 bytes each; it always returns 0.
int RunCopyCalls()
{
    wchar_t tempBase[MAX_PATH];
    GetTempPathW(MAX_PATH, tempBase);
    const std::wstring root = MakeFolder(std::wstring(tempBase) + L"modvaride-bench-calls");
    const std::wstring source = root + L"\\source.dat";
    WriteFileOfSize(source, 4096, 0);
    const std::wstring few = MakeFolder(root + L"\\few");
    const std::wstring crowded = MakeFolder(root + L"\\crowded");
    for (int i = 0; i < kCrowd; ++i)
        WriteFileOfSize(crowded + L"\\file" + std::to_wstring(i) + L".dat", 16, i);
    printf("Copy calls, median (10th-90th percentile) of %d calls each\n", kCallRounds);
    printf("  in a folder of a few files\n");
    PrintCallsIn(few, source);
    printf("  in a folder of %d files\n", kCrowd);
    PrintCallsIn(crowded, source);
    // The database figures only run in the few-file folder.
    PrintDatabaseCalls(few);
    qzdcom::testing::TempDir::RemoveTree(root);
    return 0;
}

} // namespace modvaridebench
