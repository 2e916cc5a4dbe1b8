// The tray program killed at seeded moments while it installs, updates and
// uninstalls packages against the reference server, then started again:
// after each kill the package database is whole and UTF-16, and the restart
// converges to exactly the entitled set, with no registration, cache folder
// or temporary file that no record names. DOVUZOR_KILL_ROUNDS and
// DOVUZOR_KILL_SEED make a longer run; it prints its figures.
#include "client/tests/TrayProgramRun.h"
#include "common/IniFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>

namespace {

using clienttest::TrayProgramRun;
using qzdcom::StringUtil;
using qzdcom::testing::ReferenceServer;

constexpr DWORD kConvergeMs = 90000;
// How long a kill waits for the moment it aims at.
constexpr DWORD kAimMs = 8000;
const char* const kDemoIds[] = {"demo-101", "demo-102", "demo-103"};

int Setting(const char* name, int fallback)
{
    const char* text = getenv(name);
    return text && *text ? atoi(text) : fallback;
}

// The package database as a reader finds it: every indexed record whole.
struct DatabaseState {
    bool unicode = false;
    bool whole = true;
    std::map<std::wstring, std::wstring> keys; // id: build version
    std::set<std::wstring> entryPoints;        // cached paths of registered files
    std::set<std::wstring> pending;
};

DatabaseState ReadDatabase(const std::wstring& path, const std::wstring& cache)
{
    DatabaseState state;
    // Not there yet: nothing recorded, and nothing to read (an IniFile here
    // would make the file).
    if (!qzdcom::Path::Exists(path)) {
        state.unicode = true;
        return state;
    }
    const std::string bytes = qzdcom::testing::ReadFileBytes(path);
    state.unicode = bytes.size() >= 2 && bytes.compare(0, 2, "\xFF\xFE", 2) == 0;
    const qzdcom::IniFile database(path);
    for (const std::wstring& id : database.GetKeys(L"Pending"))
        state.pending.insert(id);
    for (const std::wstring& id : database.GetKeys(L"Index")) {
        state.keys[id] = database.GetString(id, L"BuildVersion");
        // A package marked as work in progress loses its files' records one
        // by one while it is uninstalled; the next start finishes that.
        if (state.pending.count(id))
            continue;
        const long count = database.GetInt(id, L"FileCount");
        if (database.GetInt(id, L"Format") != 6 || count <= 0)
            state.whole = false;
        for (long i = 0; i < count; ++i) {
            const std::wstring section = database.GetString(id, L"File" + std::to_wstring(i));
            if (!database.HasSection(section)) {
                state.whole = false;
                continue;
            }
            if (!database.GetString(section, L"LaunchUrl").empty())
                state.entryPoints.insert(cache + L"\\" + id + L"\\" + database.GetString(section, L"FileName"));
        }
    }
    return state;
}

// The paths the stand-in tool registered last and did not unregister since.
std::set<std::wstring> Registered(const std::wstring& toolLog)
{
    std::set<std::wstring> registered;
    const std::wstring text = StringUtil::Utf8ToWide(TrayProgramRun::ReadText(toolLog));
    for (const std::wstring& line : StringUtil::Split(text, L'\n')) {
        for (const auto& [option, add] : {std::pair<std::wstring, bool>{L"/reregister \"", true},
                 std::pair<std::wstring, bool>{L"/unregister \"", false}}) {
            const size_t at = line.find(option);
            if (at == std::wstring::npos)
                continue;
            const size_t start = at + option.size();
            const std::wstring path = line.substr(start, line.find(L'"', start) - start);
            if (add)
                registered.insert(path);
            else
                registered.erase(path);
        }
    }
    return registered;
}

// Folders of the cache and files in them that are not a package's file.
void ListCache(const std::wstring& cache, std::set<std::wstring>* folders, std::vector<std::wstring>* temporaries)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    qzdcom::UniqueFind search(FindFirstFileW((cache + L"\\*").c_str(), &entry));
    if (search.valid()) {
        do {
            const std::wstring name = entry.cFileName;
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name != L"." && name != L"..")
                names.push_back(name);
        } while (FindNextFileW(search.get(), &entry));
    }
    for (const std::wstring& name : names) {
        folders->insert(name);
        std::vector<std::wstring> files;
        qzdcom::Path::ListDirectory(cache + L"\\" + name, L"*", false, &files);
        for (const std::wstring& file : files) {
            if (StringUtil::EndsWith(file, L".tmp", true) || StringUtil::EndsWith(file, L".part", true))
                temporaries->push_back(name + L"\\" + file);
        }
    }
}

// The kill takes the program and the registration tool it may be running.
class KilledRun {
public:
    explicit KilledRun(TrayProgramRun& run) : m_run(run), m_job(CreateJobObjectW(nullptr, nullptr)) {}

    bool Start()
    {
        if (!m_run.Start())
            return false;
        m_inJob = m_job.valid() && AssignProcessToJobObject(m_job.get(), m_run.process());
        return true;
    }
    void Kill()
    {
        if (!m_inJob || !TerminateJobObject(m_job.get(), 9))
            TerminateProcess(m_run.process(), 9);
        m_run.Wait(30000);
        // A new job for the next run: a terminated job takes no more processes.
        m_job.reset(CreateJobObjectW(nullptr, nullptr));
    }

private:
    TrayProgramRun& m_run;
    qzdcom::UniqueHandle m_job;
    bool m_inJob = false;
};

struct Figures {
    int downloadRounds = 0;
    int kills = 0;
    int killsDuringWork = 0;
    int killsDuringDatabaseRewrite = 0;
    int databaseUnicodeAndWhole = 0;
    int converged = 0;
    int registrationsWithoutRecord = 0;
    int foldersWithoutRecord = 0;
    int temporariesLeft = 0;
    int recordsWithMissingFiles = 0;
};

TEST(KillRecovery, TheRestartAfterAKillConvergesToTheEntitledSet)
{
    const int rounds = Setting("DOVUZOR_KILL_ROUNDS", 4);
    const bool downloads = Setting("DOVUZOR_KILL_DOWNLOADS", 1) != 0;
    std::mt19937 random(static_cast<unsigned>(Setting("DOVUZOR_KILL_SEED", 24)));
    ReferenceServer server;
    ASSERT_TRUE(server.ready());
    TrayProgramRun run(server, 3, false);
    ASSERT_TRUE(qzdcom::Path::Exists(run.ProgramPath()))
        << "the tray program is not built: " << StringUtil::WideToUtf8(run.ProgramPath());
    ASSERT_TRUE(run.trusted());
    run.SaveToken();
    const std::wstring database = run.PackageDatabase();
    const std::wstring cache = run.CacheFolder();
    KilledRun killed(run);
    const std::wstring localhost = StringUtil::Utf8ToWide(server.Url("plain"));
    Figures figures;
    int version = 0;

    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The entitled set of this round: some of the packages, and now and
        // then a new version of them.
        std::vector<std::string> entitled;
        for (const char* id : kDemoIds) {
            if (random() % 3 != 0)
                entitled.push_back(id);
        }
        if (entitled.empty())
            entitled.push_back(kDemoIds[random() % 3]);
        ASSERT_TRUE(server.Catalogue(run.DemoCatalogue(entitled)));
        if (random() % 2 == 0)
            ++version;
        Json::Value state = server.State();
        for (Json::Value& resource : state["resources"]) {
            resource["appVersion"] = "7." + std::to_string(version);
            resource["version"] = "7." + std::to_string(version);
        }
        Json::Value changes;
        changes["resources"] = state["resources"];
        ASSERT_TRUE(server.SetState(changes));
        std::set<std::wstring> expected;
        for (const std::string& id : entitled)
            expected.insert(StringUtil::Utf8ToWide(id));

        // Copied from the share, or downloaded from the server under the
        // name its certificate carries.
        const bool download = downloads && round % 2 == 1;
        run.config()->SetInstallMode(download ? qzdcom::INSTALL_MODE_HTTP_DOWNLOAD : qzdcom::INSTALL_MODE_COPY_TO_LOCAL);
        run.config()->SetString(qzdcom::CONFIG_SERVER_URL, download ? localhost : run.serverUrl());
        figures.downloadRounds += download ? 1 : 0;

        // Killed at a seeded moment: after a delay, at the next registration,
        // or at the next rewrite of the database.
        run.config()->SetDword(qzdcom::CONFIG_LAST_ENTITLEMENT_CHECK, 0);
        const std::string toolBefore = TrayProgramRun::ReadText(run.ToolLog());
        const std::string databaseBefore = TrayProgramRun::ReadText(database);
        const int kind = static_cast<int>(random() % 3);
        const DWORD delayMs = static_cast<DWORD>(random() % 4000);
        ASSERT_TRUE(killed.Start()) << run.Error();
        bool rewriting = false;
        if (kind == 2) {
            // The rewrite lasts a moment: watched without pause.
            const std::wstring rewrite = database + L"." + std::to_wstring(GetProcessId(run.process())) + L".tmp";
            const ULONGLONG until = GetTickCount64() + kAimMs;
            while (!rewriting && GetTickCount64() < until)
                rewriting = GetFileAttributesW(rewrite.c_str()) != INVALID_FILE_ATTRIBUTES;
        } else {
            TrayProgramRun::WaitUntil(
                [&] { return kind == 1 && TrayProgramRun::ReadText(run.ToolLog()).size() > toolBefore.size(); },
                kind == 0 ? delayMs : kAimMs);
        }
        killed.Kill();
        ++figures.kills;
        figures.killsDuringDatabaseRewrite += rewriting ? 1 : 0;
        if (TrayProgramRun::ReadText(run.ToolLog()) != toolBefore || TrayProgramRun::ReadText(database) != databaseBefore)
            ++figures.killsDuringWork;
        const DatabaseState afterKill = ReadDatabase(database, cache);
        const bool readable = afterKill.unicode && afterKill.whole;
        EXPECT_TRUE(readable) << "the database after the kill: unicode " << afterKill.unicode << ", whole "
                              << afterKill.whole;
        figures.databaseUnicodeAndWhole += readable ? 1 : 0;

        // The restart converges to the entitled set.
        run.config()->SetDword(qzdcom::CONFIG_LAST_ENTITLEMENT_CHECK, 0);
        ASSERT_TRUE(killed.Start()) << run.Error();
        DatabaseState converged;
        const bool done = TrayProgramRun::WaitUntil(
            [&] {
                converged = ReadDatabase(database, cache);
                std::set<std::wstring> ids;
                for (const auto& [id, key] : converged.keys) {
                    if (key != L"7." + std::to_wstring(version))
                        return false;
                    ids.insert(id);
                }
                return ids == expected && converged.pending.empty();
            },
            kConvergeMs);
        EXPECT_TRUE(done) << "not converged; log:\n" << StringUtil::WideToUtf8(run.ReadNewestLog());
        EXPECT_EQ(SC_SUCCESS, run.Send("quit").code);
        run.Wait(30000);
        figures.converged += done ? 1 : 0;

        converged = ReadDatabase(database, cache);
        EXPECT_TRUE(converged.unicode && converged.whole);
        const std::set<std::wstring> registered = Registered(run.ToolLog());
        for (const std::wstring& path : registered) {
            if (!converged.entryPoints.count(path)) {
                ++figures.registrationsWithoutRecord;
                ADD_FAILURE() << "registered without a record: " << StringUtil::WideToUtf8(path);
            }
        }
        for (const std::wstring& path : converged.entryPoints) {
            EXPECT_TRUE(registered.count(path)) << "not registered: " << StringUtil::WideToUtf8(path);
            if (!qzdcom::Path::Exists(path)) {
                ++figures.recordsWithMissingFiles;
                ADD_FAILURE() << "recorded but missing: " << StringUtil::WideToUtf8(path);
            }
        }
        std::set<std::wstring> folders;
        std::vector<std::wstring> temporaries;
        ListCache(cache, &folders, &temporaries);
        for (const std::wstring& folder : folders) {
            if (!expected.count(folder)) {
                ++figures.foldersWithoutRecord;
                ADD_FAILURE() << "cache folder without a record: " << StringUtil::WideToUtf8(folder);
            }
        }
        figures.temporariesLeft += static_cast<int>(temporaries.size());
        EXPECT_TRUE(temporaries.empty()) << StringUtil::WideToUtf8(temporaries.empty() ? L"" : temporaries[0]);
        if (HasFatalFailure())
            return;
    }
    int downloaded = 0;
    for (const auto& request : server.Requests())
        downloaded += request.path.find("/applications/download/") != std::string::npos ? 1 : 0;
    EXPECT_TRUE(!downloads || rounds < 2 || downloaded > 0) << "no file was downloaded";
    printf("kill figures: rounds=%d download-rounds=%d files-downloaded=%d kills=%d during-work=%d during-database-rewrite=%d database-unicode-and-whole=%d "
           "converged=%d registrations-without-record=%d folders-without-record=%d temporaries-left=%d "
           "records-with-missing-files=%d\n",
        rounds, figures.downloadRounds, downloaded, figures.kills, figures.killsDuringWork, figures.killsDuringDatabaseRewrite, figures.databaseUnicodeAndWhole,
        figures.converged, figures.registrationsWithoutRecord, figures.foldersWithoutRecord, figures.temporariesLeft,
        figures.recordsWithMissingFiles);
}

} // namespace
