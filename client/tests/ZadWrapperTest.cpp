/*
 * Tests the update wrapper, the update service's zad_* calls beneath it, and the updater above it,
 * all against a local reference HTTPS server whose state is a catalogue of offers per product.
 * Catalogue() and Offer() build that state, and each offer's "file" text is the package the server
 * serves, which the installer started by an install reads for its progress and exit code. The
 * environment variable DOVUZOR_UDX_INSTALLER_RECORD names a file in which those installer command
 * lines end up. ZadWrapperTest drives BeginCheck/BeginInstall and waits on RecordingListener,
 * which the wrapper calls on its poll thread. UpdateServiceCallsTest calls the service directly
 * and runs its handle callbacks on the test's own thread, and UpdaterOverZadTest drives the
 * updater and reads what it posts to a message-only window. Each fixture sets the record variable
 * in SetUp and clears it in TearDown only after its wrapper, clients or updater are gone.
 */
#include "client/update/Updater.h"
#include "client/update/ZadApi.h"
#include "client/update/ZadWrapper.h"
#include "common/Crypto.h"
#include "common/Module.h"
#include "common/StringUtil.h"
#include "common/base/CriticalSection.h"
#include "common/base/ProductVersion.h"
#include "common/base/UniqueResource.h"
#include "common/testing/LogCapture.h"
#include "common/testing/ReferenceServer.h"
#include "common/testing/TempDir.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <psapi.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using qzdclient::AdminCredentialsAnswer;
using qzdclient::UpdateResult;
using qzdcom::StringUtil;
using qzdcom::testing::Answer;
using qzdcom::testing::LogCapture;
using qzdcom::testing::ReferenceServer;
using qzdcom::testing::TempDir;

namespace {

// The longest any single wait in these tests blocks, 30 seconds; it bounds waits for results,
// events, log lines and window messages, so a hang fails a test instead of stalling the run.
constexpr DWORD kWaitMs = 30000;

// Reads the whole file in binary mode, so line endings stay as written; a file that cannot be
// opened yields an empty string, which tests use to show that no installer ran.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The program folder with a backslash appended, converted to UTF-8, in the form the wrapper and
// the service clients are given it.
std::string ProgramFolder()
{
    return StringUtil::WideToUtf8(qzdcom::ModuleFolder(nullptr) + L"\\");
}

// Where the update service keeps an update's checked package: in the
// temporary folder, named by a digest of the product and the update's id.
std::wstring DownloadPath(const std::string& id)
{
    wchar_t temp[MAX_PATH + 1];
    // GetTempPathW returns the length without the terminator, and the path it gives ends in a
    // backslash, so the file name is appended directly.
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    // The NUL byte keeps product "a" with id "bc" apart from product "ab" with id "c"; appending
    // it as a char keeps the zero in the string, where a string literal would end at it.
    const std::string key = std::string("ruduroviz") + '\0' + id;
    // The name is "udx-", the digest text, then ".pkg"; the same product and id always give the
    // same path, which tests use to check whether a package was kept or removed.
    return std::wstring(temp, length) + L"udx-" + qzdcom::Crypto::SHA256(std::vector<uint8_t>(key.begin(), key.end()))
        + L".pkg";
}

// One catalogue entry of the product.
Json::Value Offer(const std::string& id, int major, int minor, int patch, unsigned build,
    const std::string& package = "progress=40\nexit=0\n")
{
    // "version" is an array of three numbers, "build" is compared when versions are equal (see the
    // first test's cases), and "file" is the package text; the default package reports 40 percent,
    // exits with 0 and is 19 bytes long.
    Json::Value item;
    item["id"] = id;
    item["name"] = "Dovuzor Desktop " + id;
    item["text"] = "What is new";
    item["version"].append(major);
    item["version"].append(minor);
    item["version"].append(patch);
    item["build"] = build;
    item["file"] = package;
    return item;
}

// An offer of the version this build carries, with another build number.
Json::Value ThisVersion(const std::string& suffix, unsigned build)
{
    // The id is this build's version text plus a suffix, so several entries of the same version
    // stay distinct while only "build" differs in what the comparison sees.
    return Offer(std::string(DOVUZOR_VERSION_TEXT) + "-" + suffix, DOVUZOR_VERSION_MAJOR, DOVUZOR_VERSION_MINOR,
        DOVUZOR_VERSION_PATCH, build);
}

// Thread handles open in this process, whether their threads run or have
// ended (Wine's GetProcessHandleCount does not count them).
size_t OpenThreadHandles()
{
    // Probes every handle value from 4 up to 0x40000 in steps of 4, the spacing of kernel handle
    // values; a value counts when it is a valid handle and GetThreadId gives a nonzero id, which
    // happens only for thread handles. Values above the bound go uncounted, so the result serves
    // only to compare a before with an after.
    size_t count = 0;
    for (uintptr_t value = 4; value < 0x40000; value += 4) {
        const HANDLE handle = reinterpret_cast<HANDLE>(value);
        DWORD flags = 0;
        if (GetHandleInformation(handle, &flags) && GetThreadId(handle) != 0)
            ++count;
    }
    return count;
}

// The highest working set the process has reached, or 0 when the query fails; it never falls, so a
// peak taken after a transfer minus one taken before bounds all memory the transfer used.
SIZE_T PeakWorkingSet()
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters)) ? counters.PeakWorkingSetSize : 0;
}

// How many times the stand-in installer ran, by the lines it recorded.
size_t InstallerRuns(const std::string& recorded)
{
    // Each search starts one past the previous hit, so a record holding two command lines counts
    // 2.
    size_t runs = 0;
    for (size_t at = recorded.find("udx-installer.exe"); at != std::string::npos;
         at = recorded.find("udx-installer.exe", at + 1))
        ++runs;
    return runs;
}

// Named events that the stand-in installer's package lines reach: it sets
// "started" once it runs, holds until "release" is set (a minute at most),
// then sets "ended" and exits with 0. Going, the gate releases it.
class InstallerGate {
public:
    // Members are created in declaration order: started, release, ended. Each name carries the
    // process id, a counter and the tick count, so two gates never share events.
    InstallerGate() : m_started(Make("started")), m_release(Make("release")), m_ended(Make("ended")) {}
    InstallerGate(const InstallerGate&) = delete;
    InstallerGate& operator=(const InstallerGate&) = delete;
    // Releasing on destruction lets an installer still held by this gate go on and exit if a test
    // stops before releasing it.
    ~InstallerGate() { Release(); }

    std::string Package() const
    {
        // The package the installer reads: signal started, wait for release up to 60000 ms, signal
        // ended, exit with 0.
        return "signal=" + m_started.name + "\nwait=" + m_release.name + ",60000\nsignal=" + m_ended.name
            + "\nexit=0\n";
    }
    bool WaitStarted() const { return WaitForSingleObject(m_started.handle.get(), kWaitMs) == WAIT_OBJECT_0; }
    // A waitMs of 0 only polls, which tests use to show the installer is still being held.
    bool HasEnded(DWORD waitMs) const { return WaitForSingleObject(m_ended.handle.get(), waitMs) == WAIT_OBJECT_0; }
    // The event is manual-reset, so setting it twice, here and in the destructor, is harmless.
    void Release() const { SetEvent(m_release.handle.get()); }

private:
    struct Event {
        std::string name;
        qzdcom::UniqueHandle handle;
    };

    static Event Make(const char* role)
    {
        // Shared by all gates; the atomic increment keeps names distinct even if gates are made on
        // several threads at once.
        static std::atomic<unsigned> count{0};
        Event event;
        event.name = std::string("udx-test-") + role + "-" + std::to_string(GetCurrentProcessId()) + "-"
            + std::to_string(++count) + "-" + std::to_string(GetTickCount64());
        // Manual-reset and initially clear: once set, an event stays set, so a wait that begins
        // after the installer signalled still succeeds.
        event.handle.reset(CreateEventW(nullptr, TRUE, FALSE, StringUtil::Utf8ToWide(event.name).c_str()));
        return event;
    }

    Event m_started;
    Event m_release;
    Event m_ended;
};

// The server state listing one product's offers in the given order; with no offers the product
// still appears, holding an empty array.
Json::Value Catalogue(const std::vector<Json::Value>& offers)
{
    Json::Value state;
    state["updates"]["ruduroviz"] = Json::Value(Json::arrayValue);
    for (const Json::Value& offer : offers)
        state["updates"]["ruduroviz"].append(offer);
    return state;
}

// Records the wrapper's reports, which arrive on its poll thread.
class RecordingListener : public qzdclient::UpdateServiceListener {
public:
    struct Progress {
        std::string text;
        int percent;
    };

    // Runs on the wrapper's poll thread, so the list is guarded by the lock; the product id is not
    // kept.
    void OnUpdateProgress(const std::string& productId, const std::string& text, int percent) override
    {
        CriticalSectionLock hold(&m_lock);
        m_progress.push_back({text, percent});
    }
    // The result is stored before the auto-reset event is set, so a waiter woken by the event
    // finds it under the lock.
    void OnUpdateResult(bool isInstall, const UpdateResult& result) override
    {
        {
            CriticalSectionLock hold(&m_lock);
            m_results.push_back({isInstall, result});
        }
        SetEvent(m_resulted.get());
    }
    // Keeps only the latest answer callback, then wakes WaitForRequest; the attempt number is not
    // kept.
    void OnAdminCredentialsRequest(unsigned attempt, AdminCredentialsAnswer answer) override
    {
        {
            CriticalSectionLock hold(&m_lock);
            m_answer = std::move(answer);
            ++m_requests;
        }
        SetEvent(m_asked.get());
    }

    // The next result, or none within the wait.
    bool WaitForResult(bool* isInstall, UpdateResult* result)
    {
        // m_taken hands out results in arrival order, so each call returns the next unread one
        // even when several arrived before anyone waited. The event may still be set by a result
        // already taken; the loop then finds nothing and waits again, giving false only when
        // kWaitMs passes with no further signal.
        for (;;) {
            {
                CriticalSectionLock hold(&m_lock);
                if (m_taken < m_results.size()) {
                    *isInstall = m_results[m_taken].first;
                    *result = m_results[m_taken].second;
                    ++m_taken;
                    return true;
                }
            }
            if (WaitForSingleObject(m_resulted.get(), kWaitMs) != WAIT_OBJECT_0)
                return false;
        }
    }
    // The event is auto-reset, so each successful wait consumes one request's signal.
    bool WaitForRequest() { return WaitForSingleObject(m_asked.get(), kWaitMs) == WAIT_OBJECT_0; }
    // Returns a copy under the lock, so a test can call the answer outside it while the poll
    // thread may store a newer one.
    AdminCredentialsAnswer Answer()
    {
        CriticalSectionLock hold(&m_lock);
        return m_answer;
    }
    // A copy of every progress step received so far, in arrival order.
    std::vector<Progress> progress()
    {
        CriticalSectionLock hold(&m_lock);
        return m_progress;
    }
    size_t resultCount()
    {
        CriticalSectionLock hold(&m_lock);
        return m_results.size();
    }

private:
    CriticalSection m_lock;
    // Unnamed auto-reset events: each set wakes one wait and then clears.
    qzdcom::UniqueHandle m_resulted{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    qzdcom::UniqueHandle m_asked{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    std::vector<std::pair<bool, UpdateResult>> m_results;
    size_t m_taken = 0;
    std::vector<Progress> m_progress;
    AdminCredentialsAnswer m_answer;
    int m_requests = 0;
};

class ZadWrapperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reference server must be up; its CA certificate, read as PEM text, is what the
        // wrapper checks server certificates against.
        ASSERT_TRUE(m_server.ready());
        m_pem = ReadText(m_server.File("ca"));
        ASSERT_FALSE(m_pem.empty());
        // Installers started from this process inherit its environment, so they record to this
        // fixture's own file.
        SetEnvironmentVariableW(L"DOVUZOR_UDX_INSTALLER_RECORD", m_record.c_str());
        // The second argument is the fallback list whose upgrade code and product name come back
        // on the installer command line as UPGRADECODE={UP} and PRODUCTNAME="Prod Name".
        m_wrapper = std::make_unique<zad::ZadWrapper>(ProgramFolder(), "<fallbackList><upgradeCode>{UP}</upgradeCode>"
                                                                        "<productName>Prod Name</productName></fallbackList>",
            &m_listener);
        m_wrapper->SetServerPem(m_pem);
    }
    void TearDown() override
    {
        // The wrapper goes first, ending its poll thread, before the record variable is cleared.
        m_wrapper.reset();
        SetEnvironmentVariableW(L"DOVUZOR_UDX_INSTALLER_RECORD", nullptr);
    }

    // Starts a check and waits for its one result; isInstall starts as true so that callers
    // asserting false see a check that was reported as an install. The wrapper must be idle once
    // the result has been delivered.
    UpdateResult Check(const std::string& url, bool* isInstall = nullptr)
    {
        bool install = true;
        UpdateResult result;
        EXPECT_TRUE(m_wrapper->BeginCheck(url));
        EXPECT_TRUE(m_listener.WaitForResult(&install, &result));
        if (isInstall)
            *isInstall = install;
        EXPECT_FALSE(m_wrapper->IsBusy());
        return result;
    }
    // Sets the server's state, then checks against the main host's /zad base; the catalogue is
    // then fetched from /zad/catalogue and packages from /zad/files/<product>/<id>, the paths the
    // scripted answers below override.
    UpdateResult CheckCatalogue(const Json::Value& state, bool* isInstall = nullptr)
    {
        EXPECT_TRUE(m_server.SetState(state));
        return Check(m_server.Url("main", "/zad"), isInstall);
    }
    // Starts an install by key, either "product/id" or a bare id, and waits for its result, which
    // must be flagged as an install.
    UpdateResult Install(const std::string& key)
    {
        bool install = false;
        UpdateResult result;
        EXPECT_TRUE(m_wrapper->BeginInstall(key));
        EXPECT_TRUE(m_listener.WaitForResult(&install, &result));
        EXPECT_TRUE(install);
        EXPECT_FALSE(m_wrapper->IsBusy());
        return result;
    }
    std::string Recorded() { return ReadText(StringUtil::WideToUtf8(m_record)); }

    LogCapture m_log;
    ReferenceServer m_server;
    TempDir m_dir;
    // Uses m_dir, which is declared above it and so is built first; moving it above m_dir would
    // read an unbuilt folder.
    std::wstring m_record = m_dir / L"installer.txt";
    std::string m_pem;
    // Declared before m_wrapper, so the wrapper that reports to it is destroyed first.
    RecordingListener m_listener;
    std::unique_ptr<zad::ZadWrapper> m_wrapper;
};

TEST_F(ZadWrapperTest, ChecksCompareTheFirstOfferWithThisVersionAndBuild)
{
    struct Case {
        const char* name;
        std::vector<Json::Value> offers;
        bool available;
        const char* detail;
    };
    // The first case is newer (3.3.0, build 1). The middle ones compare builds at equal versions:
    // DOVUZOR_BUILD_NUMBER + 1 is available, equal or 100 is not. An older version is not
    // available even with build 9999999, so version decides before build.
    const Case cases[] = {
        {"newer version", {Offer("3.3.0-1", 3, 3, 0, 1)}, true, "Update available."},
        {"same version, higher build", {ThisVersion("b", DOVUZOR_BUILD_NUMBER + 1)}, true, "Update available."},
        {"same version and build", {ThisVersion("a", DOVUZOR_BUILD_NUMBER)}, false, "Up to date."},
        {"same version, lower build", {ThisVersion("0", 100)}, false, "Up to date."},
        {"older version, higher build", {Offer("3.1.9-9", 3, 1, 9, 9999999)}, false, "Up to date."},
        {"newest of several", {Offer("3.1.0-1", 3, 1, 0, 1), Offer("4.0.0-1", 4, 0, 0, 1)}, true, "Update available."},
        {"nothing offered", {}, false, "Could not find update on update server."},
    };
    // One wrapper serves every case; a check never reports as an install and succeeds even when
    // nothing is offered.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool isInstall = true;
        const UpdateResult result = CheckCatalogue(Catalogue(c.offers), &isInstall);
        EXPECT_FALSE(isInstall);
        EXPECT_TRUE(result.success);
        EXPECT_EQ(result.available, c.available);
        EXPECT_EQ(result.detail, c.detail);
        EXPECT_EQ(result.productId, "ruduroviz");
    }
    // The last case offered nothing, yet GetUpdate still returns the 4.0.0-1 offer found by an
    // earlier case, and it does so with "ignored" as its argument; the key joins product and id
    // with "/".
    qzdclient::UpdateDescription update;
    ASSERT_TRUE(m_wrapper->GetUpdate("ignored", &update));
    EXPECT_EQ(update.key, "ruduroviz/4.0.0-1");
    EXPECT_EQ(update.major, 4u);
    EXPECT_EQ(update.name, "Dovuzor Desktop 4.0.0-1");
}

TEST_F(ZadWrapperTest, NoUpdateIsKnownBeforeAnyWasFound)
{
    qzdclient::UpdateDescription update;
    // A fresh wrapper, on which no check has run, has no update to give and logs the product it
    // was asked about.
    EXPECT_FALSE(m_wrapper->GetUpdate("ruduroviz", &update));
    EXPECT_TRUE(m_log.Contains(L"GetUpdate called but product 'ruduroviz' has no updates"));
}

TEST_F(ZadWrapperTest, FailingOrUnreachableServersFailTheCheck)
{
    // A 500 with a non-JSON body is reported as the server's error, not as an unreadable
    // catalogue.
    ASSERT_TRUE(m_server.Script(Answer("GET", "/zad/catalogue").Status(500).Body("broken")));
    // The same wrapper serves each failure below, so every failed check must leave it idle, as
    // Check asserts.
    UpdateResult result = Check(m_server.Url("main", "/zad"));
    EXPECT_FALSE(result.success);
    EXPECT_FALSE(result.available);
    EXPECT_EQ(result.detail, "Failed to connect to update server: the update server answered with an error");

    // A 200 answer whose body is not JSON fails as an unreadable catalogue.
    ASSERT_TRUE(m_server.Script(Answer("GET", "/zad/catalogue").Body("not json")));
    result = Check(m_server.Url("main", "/zad"));
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.detail, "Failed to connect to update server: the update catalogue cannot be read");

    // Nothing listens on the discard port of the loopback address.
    result = Check("https://127.0.0.1:9/zad");
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.detail, "Failed to connect to update server: the update server cannot be reached");

    // A server certificate that the trusted certificate did not issue.
    result = Check(m_server.Url("privateca", "/zad"));
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.detail, "Failed to connect to update server: the update server cannot be reached");
}

TEST_F(ZadWrapperTest, DownloadsThatDifferFromTheCatalogueFailAndAreRemoved)
{
    struct Case {
        const char* member;
        Json::Value value;
        const char* detail;
    };
    // Each case overrides one checked member: a digest of 64 '0' characters, or a size of 3 bytes
    // where the default package text is 19.
    const Case cases[] = {
        {"sha256", std::string(64, '0'),
            "Download failed: the downloaded file's SHA-256 digest differs from the catalogue's"},
        {"size", 3, "Download failed: the downloaded file's size differs from the catalogue's"},
    };
    // The check downloads and checks the package; a failed download fails the check itself, and no
    // file may stay at DownloadPath.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        // A distinct id per case, so each case has its own download path.
        Json::Value offer = Offer(std::string("3.4.0-") + c.member, 3, 4, 0, 1);
        offer[c.member] = c.value;
        const UpdateResult result = CheckCatalogue(Catalogue({offer}));
        EXPECT_FALSE(result.success);
        EXPECT_FALSE(result.available);
        EXPECT_EQ(result.detail, c.detail);
        EXPECT_EQ(GetFileAttributesW(DownloadPath(offer["id"].asString()).c_str()), INVALID_FILE_ATTRIBUTES);
    }
    // The package of the next entry answers 404.
    ASSERT_TRUE(m_server.Script(Answer("GET", "/zad/files/ruduroviz/3.5.0-1").Status(404)));
    UpdateResult result = CheckCatalogue(Catalogue({Offer("3.5.0-1", 3, 5, 0, 1)}));
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.detail, "Download failed: the update server answered with an error");

    // The server answered, then closed the connection part of the way through the body.
    ASSERT_TRUE(m_server.Script(Answer("GET", "/zad/files/ruduroviz/3.5.0-2").OverDefault().CutAfter(5)));
    // The package text is longer than the 5 bytes sent before the cut, so the transfer ends short.
    result = CheckCatalogue(Catalogue({Offer("3.5.0-2", 3, 5, 0, 2, "progress=40\nexit=0\n# more to come\n")}));
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.detail, "Download failed: the update server ended the transfer before all of it arrived");
    EXPECT_EQ(GetFileAttributesW(DownloadPath("3.5.0-2").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(ZadWrapperTest, ABodyLargerThanTheCatalogueSaysIsRefusedWithoutBeingHeld)
{
    // Declared with its length, and chunked, so that only the count of what arrived can stop it.
    struct Case {
        const char* id;
        bool chunked;
    };
    const Case cases[] = {{"3.6.0-1", false}, {"3.6.0-2", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Json::Value offer = Offer(c.id, 3, 6, 0, 1);
        // The server offers a 256 MB body (256 << 20 bytes) while the entry declares 19 bytes; the
        // digest is wrong too, yet the detail expected is the size one.
        offer["filler"] = Json::Int64(256) << 20;
        offer["size"] = 19;
        offer["sha256"] = std::string(64, '0');
        ASSERT_TRUE(m_server.SetState(Catalogue({offer})));
        if (c.chunked) {
            ASSERT_TRUE(m_server.Script(
                Answer("GET", std::string("/zad/files/ruduroviz/") + c.id).OverDefault().Chunked()));
        }
        // Peak working set just before the check; after it, the peak may have risen by less than
        // 64 MB, which holding the 256 MB body would exceed.
        const SIZE_T before = PeakWorkingSet();
        ASSERT_NE(before, 0u);
        const UpdateResult result = Check(m_server.Url("main", "/zad"));
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.detail, "Download failed: the downloaded file's size differs from the catalogue's");
        // A bounded buffer, far below the 256 MB the server offered.
        EXPECT_LT(PeakWorkingSet(), before + (SIZE_T(64) << 20));
        EXPECT_EQ(GetFileAttributesW(DownloadPath(c.id).c_str()), INVALID_FILE_ATTRIBUTES);
    }
}

// Declared with its length or sent in chunks, a catalogue beyond the limit
// fails the check with the reason and is never held; one of a few MB is read.
TEST_F(ZadWrapperTest, ACatalogueLargerThanTheLimitFailsTheCheckWithoutBeingHeld)
{
    const std::string url = m_server.Url("main", "/zad");
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "declared length");
        Json::Value state = Catalogue({Offer("3.8.0-1", 3, 8, 0, 1)});
        // Pads the catalogue body itself to 256 MB, far beyond the 4 MB the detail names.
        state["catalogue_filler"] = Json::Int64(256) << 20;
        ASSERT_TRUE(m_server.SetState(state));
        if (chunked) {
            ASSERT_TRUE(m_server.Script(Answer("GET", "/zad/catalogue").OverDefault().Chunked()));
        }
        const SIZE_T before = PeakWorkingSet();
        ASSERT_NE(before, 0u);
        const UpdateResult result = Check(url);
        EXPECT_FALSE(result.success);
        EXPECT_FALSE(result.available);
        EXPECT_EQ(result.detail, "Failed to connect to update server: the update catalogue is larger than 4 MB");
        // A bounded buffer, far below the 256 MB the server offered.
        EXPECT_LT(PeakWorkingSet(), before + (SIZE_T(64) << 20));
    }
    // A catalogue padded to 3 MB, under the 4 MB limit and sent chunked, is read whole and still
    // offers its update.
    Json::Value state = Catalogue({Offer("3.8.0-2", 3, 8, 0, 2)});
    // 3 << 20 is 3,145,728 bytes.
    state["catalogue_filler"] = 3 << 20;
    ASSERT_TRUE(m_server.SetState(state));
    ASSERT_TRUE(m_server.Script(Answer("GET", "/zad/catalogue").OverDefault().Chunked()));
    EXPECT_TRUE(Check(url).available);
}

// Each entry of a type the catalogue must not have: the check fails with the
// reason, the wrapper is free again, and a sound catalogue is then read.
TEST_F(ZadWrapperTest, CatalogueEntriesOfTheWrongTypeFailTheCheck)
{
    const auto list = [](std::initializer_list<Json::Value> items) {
        Json::Value value(Json::arrayValue);
        for (const Json::Value& item : items)
            value.append(item);
        return value;
    };
    // Larger than 4294967295, so it fits in no 32-bit field.
    const Json::Int64 huge = 99999999999;
    // Versions that are not three non-negative numbers, builds and sizes out of range or negative,
    // and members of the wrong JSON type; each pair is placed under the second offer's "listed_as"
    // object.
    const std::vector<std::pair<const char*, Json::Value>> hostile = {
        {"version", "3.2"},
        {"version", "3.2.0.0.1"},
        {"version", list({"a", "b", "c"})},
        {"version", list({huge, 0, 0})},
        {"version", list({3, -5, 0})},
        {"version", list({3, 3})},
        {"build", huge},
        {"build", -1},
        {"size", 1e30},
        {"size", -1},
        {"id", 7},
        {"url", Json::Value()},
        {"elevate", "yes"},
        {"name", Json::Value(Json::arrayValue)},
    };
    const std::string url = m_server.Url("main", "/zad");
    for (const auto& [member, value] : hostile) {
        SCOPED_TRACE(std::string(member) + " " + value.toStyledString());
        Json::Value offer = Offer("3.7.0-1", 3, 7, 0, 1);
        offer["listed_as"][member] = value;
        // A sound offer stands first, so the check must fail on the bad entry rather than skip it
        // and report the sound one.
        ASSERT_TRUE(m_server.SetState(Catalogue({Offer("3.1.0-1", 3, 1, 0, 1), offer})));
        bool isInstall = true;
        UpdateResult result;
        // Called directly rather than through Check, so that ASSERTs stop the loop at the first
        // case that misbehaves.
        ASSERT_TRUE(m_wrapper->BeginCheck(url));
        ASSERT_TRUE(m_listener.WaitForResult(&isInstall, &result));
        EXPECT_FALSE(result.success);
        EXPECT_FALSE(result.available);
        EXPECT_EQ(result.detail, "Failed to connect to update server: the update catalogue cannot be read");
        ASSERT_FALSE(m_wrapper->IsBusy());

        // A sound catalogue must then be read and offer 3.7.0-2, showing the failed check left
        // nothing behind.
        ASSERT_TRUE(m_server.SetState(Catalogue({Offer("3.7.0-2", 3, 7, 0, 2)})));
        ASSERT_TRUE(m_wrapper->BeginCheck(url));
        ASSERT_TRUE(m_listener.WaitForResult(&isInstall, &result));
        EXPECT_TRUE(result.available);
    }
    // The log carries the specific reason; the wording is checked for the case with letters in
    // "version".
    EXPECT_TRUE(m_log.Contains(L"cannot be read: \"version\" holds a part that is not a number"));
}

TEST_F(ZadWrapperTest, AnOperationTheServiceNeverReportsOnEndsAsFailed)
{
    const std::string url = m_server.Url("main", "/zad");
    ASSERT_TRUE(m_server.SetState(Catalogue({Offer("3.3.0-1", 3, 3, 0, 1)})));
    // The catalogue answer is held 5 s while the silence limit is 1 s, so the wrapper gives up on
    // the check first.
    ASSERT_TRUE(m_server.Script(Answer("GET", "/zad/catalogue").OverDefault().DelayMs(5000)));
    m_wrapper->SetSilenceLimit(1000);
    bool isInstall = true;
    UpdateResult result;
    ASSERT_TRUE(m_wrapper->BeginCheck(url));
    ASSERT_TRUE(m_listener.WaitForResult(&isInstall, &result));
    EXPECT_FALSE(isInstall);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.detail, "The update service did not report in time.");
    EXPECT_FALSE(m_wrapper->IsBusy());
    EXPECT_TRUE(m_log.Contains(L"The update service has not reported for"));

    // The late answer to the abandoned check is not taken for a result.
    EXPECT_TRUE(m_log.WaitFor(L"Ignoring a report of operation 1, which has ended", kWaitMs));
    EXPECT_EQ(m_listener.resultCount(), 1u);
    // With the default limit back, a check completes again, so the wrapper takes new operations
    // after an abandoned one.
    m_wrapper->SetSilenceLimit(zad::ZadWrapper::kSilenceLimitMs);
    EXPECT_TRUE(Check(url).available);
}

TEST_F(ZadWrapperTest, TheSilenceLimitSparesTheWaitForTheUsersCredentials)
{
    Json::Value offer = Offer("3.3.0-6", 3, 3, 0, 6);
    offer["elevate"] = true;
    ASSERT_TRUE(CheckCatalogue(Catalogue({offer})).available);
    // Set after the check, so only the install that follows runs under the 1 s limit.
    m_wrapper->SetSilenceLimit(1000);
    ASSERT_TRUE(m_wrapper->BeginInstall("ruduroviz/3.3.0-6"));
    // The install stops at the credentials request; the log must then show no silence message for
    // 3 s, three times the limit.
    ASSERT_TRUE(m_listener.WaitForRequest());
    // Well past the limit, with the dialog still open.
    EXPECT_FALSE(m_log.WaitFor(L"The update service has not reported for", 3000));
    EXPECT_TRUE(m_wrapper->IsBusy());
    std::string error;
    // Answering resumes the install, which then succeeds.
    ASSERT_TRUE(m_listener.Answer()("administrator", "pw", &error));
    bool isInstall = false;
    UpdateResult result;
    ASSERT_TRUE(m_listener.WaitForResult(&isInstall, &result));
    EXPECT_TRUE(isInstall);
    EXPECT_TRUE(result.success);
}

// The silence limit ends an install whose installer still runs; installing
// the same update again meanwhile neither rewrites the package that
// installer reads nor starts a second installer, whether the server then
// serves the same bytes or others.
TEST_F(ZadWrapperTest, AnInstallWhileTheInstallerOfAnEndedOneRunsIsRefusedAsBusy)
{
    struct Case {
        const char* id;
        bool sameBytes;
    };
    const Case cases[] = {{"3.3.0-31", true}, {"3.3.0-32", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // A new gate per case, so the events of the first case's installer do not affect the
        // second.
        const InstallerGate gate;
        const std::string package = gate.Package();
        // The installer of this offer holds until the gate is released; both cases share build 31.
        ASSERT_TRUE(CheckCatalogue(Catalogue({Offer(c.id, 3, 3, 0, 31, package)})).available);
        // Runs recorded so far, so the count below sees only this case's installer.
        const size_t runsBefore = InstallerRuns(Recorded());
        ASSERT_TRUE(m_wrapper->BeginInstall(std::string("ruduroviz/") + c.id));
        ASSERT_TRUE(gate.WaitStarted());
        // Set once the installer runs, so that only its silence runs out.
        m_wrapper->SetSilenceLimit(1000);
        bool isInstall = false;
        UpdateResult result;
        ASSERT_TRUE(m_listener.WaitForResult(&isInstall, &result));
        // The silence limit ended the install while its installer still runs, and the wrapper is
        // idle again.
        EXPECT_EQ(result.detail, "The update service did not report in time.");
        ASSERT_FALSE(m_wrapper->IsBusy());

        // In the second case the catalogue lists different package text under the same id.
        if (!c.sameBytes) {
            ASSERT_TRUE(m_server.SetState(Catalogue({Offer(c.id, 3, 3, 0, 31, "progress=99\nexit=0\n")})));
        }
        // The repeated install is refused, and the package on disk still holds the first
        // installer's bytes.
        result = Install(std::string("ruduroviz/") + c.id);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.detail, "Failed to begin download: the update is already being downloaded or installed");
        EXPECT_EQ(ReadText(StringUtil::WideToUtf8(DownloadPath(c.id))), package);

        // The first installer's late outcome is ignored; its package is then removed.
        m_log.Clear();
        // After release the installer signals ended and exits; its late result is ignored, its
        // package is removed, and exactly one installer ran for the case.
        gate.Release();
        EXPECT_TRUE(gate.HasEnded(kWaitMs));
        EXPECT_TRUE(m_log.WaitFor(L"Ignoring a report of operation", kWaitMs));
        EXPECT_EQ(GetFileAttributesW(DownloadPath(c.id).c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(InstallerRuns(Recorded()), runsBefore + 1);
        // Restores the default limit before the next case.
        m_wrapper->SetSilenceLimit(zad::ZadWrapper::kSilenceLimitMs);
    }
}

TEST_F(ZadWrapperTest, FinishedWorkerThreadsAreNotKeptOpen)
{
    const std::string url = m_server.Url("main", "/zad");
    ASSERT_TRUE(m_server.SetState(Catalogue({ThisVersion("a", DOVUZOR_BUILD_NUMBER)})));
    // The first check opens what stays open for the process's life.
    ASSERT_TRUE(Check(url).success);
    // Thread handles after the first check; 20 more checks must add fewer than 10, so the handle
    // of each finished worker is closed rather than kept.
    const size_t before = OpenThreadHandles();
    ASSERT_GT(before, 0u);
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(Check(url).success);
    EXPECT_LT(OpenThreadHandles(), before + 10);
}

// The poll loop's timers take 32 bits of microseconds.
TEST_F(ZadWrapperTest, LongPollTimerDelaysAreClampedNotWrapped)
{
    struct Case {
        const char* name;
        int64_t delayUs;
        bool fires;
    };
    // 2^32 us plus 20 ms is 4,294,987,296 us, whose low 32 bits give 20000, which would fire after
    // 20 ms if wrapped; clamped, it cannot fire within the 1.5 s wait. 3,000,000,000 us is 50
    // minutes, and a negative delay must still fire.
    const Case cases[] = {
        {"20 ms", 20000, true},
        {"2^32 us and 20 ms", (int64_t(1) << 32) + 20000, false},
        {"50 minutes", int64_t(3000) * 1000000, false},
        {"negative", -1, true},
    };
    const ZadPollInterface& poll = m_wrapper->PollInterface();
    // The callback sets the case's event, which this thread waits on.
    const ZadPollFunction signal = [](void* event) { SetEvent(static_cast<HANDLE>(event)); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qzdcom::UniqueHandle fired(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        // A timer is identified by id 0, the callback and the event; one that did not fire is
        // removed by the same triple, so it cannot fire later on an event closed at the end of the
        // iteration.
        ASSERT_TRUE(poll.addTimer(poll.context, c.delayUs, 0, signal, fired.get()));
        EXPECT_EQ(WaitForSingleObject(fired.get(), 1500) == WAIT_OBJECT_0, c.fires);
        if (!c.fires)
            poll.removeTimer(poll.context, 0, signal, fired.get());
    }
}

TEST_F(ZadWrapperTest, InstallRunsTheInstallerWithProgress)
{
    // The build 8100000 reappears on the installer command line as BUILD=8100000.
    ASSERT_TRUE(CheckCatalogue(Catalogue({Offer("3.3.0-8100000", 3, 3, 0, 8100000)})).available);
    const UpdateResult result = Install("ruduroviz/3.3.0-8100000");
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.detail, "Succeeded");
    EXPECT_EQ(result.status, 0);

    // The package prints progress 40; the install's last two steps are 50 and 70, and no download
    // step goes above 50.
    const std::vector<RecordingListener::Progress> progress = m_listener.progress();
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress[progress.size() - 2].text, "Installing update...");
    EXPECT_EQ(progress[progress.size() - 2].percent, 50);
    EXPECT_EQ(progress.back().text, "Installing update...");
    EXPECT_EQ(progress.back().percent, 70);
    for (const auto& step : progress) {
        EXPECT_LE(step.percent, 100);
        if (step.text == "Downloading update...") {
            EXPECT_LE(step.percent, 50);
        }
    }
    const std::string recorded = Recorded();
    const std::string package = StringUtil::WideToUtf8(DownloadPath("3.3.0-8100000"));
    // The recorded command line: /i with the downloaded package's quoted path, /qn, then the
    // fallback list's upgrade code and product name and the offer's build.
    EXPECT_NE(recorded.find("udx-installer.exe\" /i \"" + package + "\" /qn UPGRADECODE={UP} "
                            "PRODUCTNAME=\"Prod Name\" BUILD=8100000"),
        std::string::npos)
        << recorded;
    // The installer has run on it: the package is gone.
    EXPECT_EQ(GetFileAttributesW(DownloadPath("3.3.0-8100000").c_str()), INVALID_FILE_ATTRIBUTES);
    // Logged just after the outcome is reported, on the installer's thread.
    EXPECT_TRUE(m_log.WaitFor(L"Installed 'Dovuzor Desktop 3.3.0-8100000' successfully!", kWaitMs));
    EXPECT_TRUE(m_log.WaitFor(L"ZadWrapper: No more queued installs to perform", kWaitMs));
}

TEST_F(ZadWrapperTest, AFailingInstallerFailsTheInstall)
{
    // exit=1603 makes the installer report a failure.
    ASSERT_TRUE(CheckCatalogue(Catalogue({Offer("3.3.0-9", 3, 3, 0, 9, "progress=10\nexit=1603\n")})).available);
    const UpdateResult result = Install("ruduroviz/3.3.0-9");
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.detail, "Installation failed: the installer reported a failure");
    EXPECT_EQ(result.status, 0);
    // The installer did run, as its recorded "/i" shows, and its package was still removed.
    EXPECT_NE(Recorded().find("/i"), std::string::npos);
    EXPECT_EQ(GetFileAttributesW(DownloadPath("3.3.0-9").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(ZadWrapperTest, InstallRequestsThatNameNoUpdateFailAndEndTheBusyState)
{
    ASSERT_TRUE(CheckCatalogue(Catalogue({Offer("3.3.0-1", 3, 3, 0, 1)})).available);
    struct Case {
        const char* key;
        const char* detail;
    };
    // An empty id after the slash, an unknown id under the product, and an unknown bare id; each
    // fails with its own detail and leaves the wrapper idle.
    const Case cases[] = {
        {"ruduroviz/", "No update to install."},
        {"ruduroviz/9.9.9-0", "Failed to locate update ID: 9.9.9-0"},
        {"9.9.9-1", "Failed to locate update ID: 9.9.9-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const UpdateResult result = Install(c.key);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.detail, c.detail);
    }
    EXPECT_TRUE(m_log.Contains(L"Wanted BID is empty!"));
    // A key without "/" is the update id itself.
    EXPECT_TRUE(Install("3.3.0-1").success);
}

TEST_F(ZadWrapperTest, ASecondOperationWhileOneRunsIsRefused)
{
    ASSERT_TRUE(m_server.SetState(Catalogue({Offer("3.3.0-1", 3, 3, 0, 1)})));
    // A 1.5 s delay keeps the first check running while a second check and an install are tried.
    ASSERT_TRUE(m_server.Script(Answer("GET", "/zad/catalogue").OverDefault().DelayMs(1500)));
    ASSERT_TRUE(m_wrapper->BeginCheck(m_server.Url("main", "/zad")));
    EXPECT_TRUE(m_wrapper->IsBusy());
    EXPECT_FALSE(m_wrapper->BeginCheck(m_server.Url("main", "/zad")));
    EXPECT_FALSE(m_wrapper->BeginInstall("ruduroviz/3.3.0-1"));
    EXPECT_TRUE(m_log.Contains(L"Could not start an update check because one is running."));
    EXPECT_TRUE(m_log.Contains(L"Could not start an install: busy."));
    bool isInstall = true;
    UpdateResult result;
    ASSERT_TRUE(m_listener.WaitForResult(&isInstall, &result));
    EXPECT_TRUE(result.available);
    // Only the first check reported; the refused calls add no results.
    EXPECT_EQ(m_listener.resultCount(), 1u);
}

TEST_F(ZadWrapperTest, CredentialsAreAnsweredOnceAndNeverLogged)
{
    Json::Value offer = Offer("3.3.0-7", 3, 3, 0, 7);
    offer["elevate"] = true;
    ASSERT_TRUE(CheckCatalogue(Catalogue({offer})).available);
    ASSERT_TRUE(m_wrapper->BeginInstall("ruduroviz/3.3.0-7"));
    ASSERT_TRUE(m_listener.WaitForRequest());
    const AdminCredentialsAnswer answer = m_listener.Answer();
    std::string error;
    // The answer callback accepts once; a second call with the same credentials returns false.
    EXPECT_TRUE(answer("administrator", "S3cret-Pass", &error));
    EXPECT_FALSE(answer("administrator", "S3cret-Pass", &error));
    bool isInstall = false;
    UpdateResult result;
    ASSERT_TRUE(m_listener.WaitForResult(&isInstall, &result));
    EXPECT_TRUE(isInstall);
    EXPECT_TRUE(result.success);
    EXPECT_TRUE(m_log.Contains(L"Received request to obtain admin credentials, attempt #"));
    // Neither the log nor the recorded installer command line holds the password.
    EXPECT_FALSE(m_log.Contains(L"S3cret-Pass"));
    EXPECT_EQ(Recorded().find("S3cret-Pass"), std::string::npos);
}

TEST_F(ZadWrapperTest, RefusedOrUnusableCredentialsEndTheInstall)
{
    Json::Value offer = Offer("3.3.0-8", 3, 3, 0, 8);
    offer["elevate"] = true;
    ASSERT_TRUE(CheckCatalogue(Catalogue({offer})).available);

    ASSERT_TRUE(m_wrapper->BeginInstall("ruduroviz/3.3.0-8"));
    ASSERT_TRUE(m_listener.WaitForRequest());
    // Refusing ends the install with status 12 and the cancelled detail, and leaves the wrapper
    // idle.
    m_wrapper->RefuseAdminCredentials();
    bool isInstall = false;
    UpdateResult result;
    ASSERT_TRUE(m_listener.WaitForResult(&isInstall, &result));
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.status, 12);
    EXPECT_EQ(result.detail, "Installation authorization was cancelled by user: the authorisation was cancelled");
    EXPECT_FALSE(m_wrapper->IsBusy());

    ASSERT_TRUE(m_wrapper->BeginInstall("ruduroviz/3.3.0-8"));
    ASSERT_TRUE(m_listener.WaitForRequest());
    std::string error;
    // An empty user name is refused by the answer itself, with the reason in error, and the record
    // file shows no installer ran.
    EXPECT_FALSE(m_listener.Answer()("", "pw", &error));
    EXPECT_EQ(error, "no user name was given");
    EXPECT_TRUE(Recorded().empty());
}

TEST_F(ZadWrapperTest, DestroyingTheWrapperEndsItsPollThread)
{
    // Opened for SYNCHRONIZE only, to wait on: a 0 ms wait times out while the thread runs and
    // succeeds once it has ended.
    qzdcom::UniqueHandle thread(OpenThread(SYNCHRONIZE, FALSE, m_wrapper->PollThreadId()));
    ASSERT_TRUE(thread.valid());
    EXPECT_EQ(WaitForSingleObject(thread.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // The reset returns only after the poll thread has ended, as the next 0 ms wait shows.
    m_wrapper.reset();
    EXPECT_EQ(WaitForSingleObject(thread.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(m_log.Contains(L"Poll loop finished"));
}

// The update service's own calls, made as the wrapper makes them, with its
// callbacks run on the test's thread and a fresh temporary folder of its own.
class UpdateServiceCallsTest : public ::testing::Test {
protected:
    // One progress report: the item it concerns, its code, and the status value.
    struct Report {
        const ZadUpdateItem* item;
        int code;
        int value;
    };

    void SetUp() override
    {
        ASSERT_TRUE(m_server.ready());
        m_pem = ReadText(m_server.File("ca"));
        ASSERT_FALSE(m_pem.empty());
        SetEnvironmentVariableW(L"DOVUZOR_UDX_INSTALLER_RECORD", (m_dir / L"installer.txt").c_str());
        // zad_init comes before any client is made; TearDown frees the clients before
        // zad_shutdown.
        zad_init();
    }
    void TearDown() override
    {
        FreeClients();
        zad_shutdown();
        SetEnvironmentVariableW(L"DOVUZOR_UDX_INSTALLER_RECORD", nullptr);
    }

    // Frees every client and forgets it, so the next Offered makes and connects fresh ones; used
    // between cases.
    void FreeClients()
    {
        for (const auto& [product, client] : m_clients)
            zad_client_free(client);
        m_clients.clear();
    }

    // The item of id that the server offers for product, through a client of
    // that product connected once; null when it is not offered.
    const ZadUpdateItem* Offered(const std::string& product, const std::string& id)
    {
        // A reference into the map: a new product gets a null entry, which the new client then
        // fills.
        ZadClient*& client = m_clients[product];
        if (!client) {
            client = zad_client_new(product.c_str(), DOVUZOR_VERSION_TEXT, ProgramFolder().c_str(),
                StringUtil::WideToUtf8(m_packages.path()).c_str(), &m_poll, &Progressed, nullptr);
            if (!client)
                return nullptr;
            // The trusted PEM is passed as a pointer cast to intptr_t.
            zad_client_set_option(client, ZAD_OPTION_TRUSTED_PEM, reinterpret_cast<intptr_t>(m_pem.c_str()));
            // -1 means no answer yet; Connected stores the status, and only 0 lets the search go
            // on.
            m_connected = -1;
            // Connecting completes through callbacks, so RunUntil dispatches the service's handle
            // callbacks on this thread until Connected has reported.
            if (zad_client_connect(client, m_server.Url("main", "/zad").c_str(), &Connected, this) != 0
                || !RunUntil([&] { return m_connected != -1; }) || m_connected != 0)
                return nullptr;
        }
        // A zeroed query with only the product id set.
        ZadSearchQuery query = {};
        query.productId = product.c_str();
        ZadUpdateList* list = nullptr;
        if (zad_client_search(client, 0, &query, &list) != 0)
            return nullptr;
        const ZadUpdateItem* found = nullptr;
        // Scans every item; if several share the id, the last one wins.
        for (unsigned i = 0; i < zad_update_list_size(list); ++i) {
            const ZadUpdateItem* item = zad_update_list_get(list, i);
            if (strcmp(item->id, id.c_str()) == 0)
                found = item;
        }
        zad_update_list_free(list);
        // Remembers the client that found the item, so Download and Install use the same one.
        m_clientOf[found] = client;
        return found;
    }
    // Runs a download of item to its end: the code of its last report.
    int Download(const ZadUpdateItem* item)
    {
        // -1 when the download does not start; otherwise the last success or failure code reported
        // for the item.
        if (zad_client_download(m_clientOf[item], item, 0, this) != 0)
            return -1;
        return LastReport(item, ZAD_PROGRESS_DOWNLOADED, ZAD_PROGRESS_DOWNLOAD_FAILED);
    }
    // Runs an install of item to its end: the code of its last report, and
    // the progress its installer printed.
    int Install(const ZadUpdateItem* item, std::vector<int>* printed)
    {
        // Reports before this point are skipped when the installer's printed progress is
        // collected.
        const size_t from = m_reports.size();
        if (zad_client_install(m_clientOf[item], item, 2, 0, 0, this) != 0)
            return -1;
        const int last = LastReport(item, ZAD_PROGRESS_INSTALLED, ZAD_PROGRESS_INSTALL_FAILED);
        // Installing reports carry the value the installer printed, so a package with progress=11
        // yields {11}.
        for (size_t i = from; i < m_reports.size(); ++i)
            if (m_reports[i].item == item && m_reports[i].code == ZAD_PROGRESS_INSTALLING)
                printed->push_back(m_reports[i].value);
        return last;
    }
    // The names of the files in the service's temporary folder.
    std::vector<std::wstring> PackageFolderFiles() const
    {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        // A search that fails yields no names; directories, . and .. among them, are skipped.
        const qzdcom::UniqueFind search(FindFirstFileW((m_packages / L"*").c_str(), &found));
        if (!search.valid())
            return names;
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                names.push_back(found.cFileName);
        } while (FindNextFileW(search.get(), &found));
        return names;
    }

    std::string m_pem;
    ReferenceServer m_server;
    TempDir m_dir;
    TempDir m_packages;

private:
    struct Watched {
        HANDLE handle;
        ZadPollFunction function;
        void* clientData;
    };

    // Runs the callbacks of the service as their handles are set, until done
    // holds; false when the wait runs out first.
    bool RunUntil(const std::function<bool()>& done)
    {
        // Waits on every registered handle at once, runs the callback of the one that was set,
        // then checks done again. It gives up at the deadline, when no handles are registered and
        // nothing could wake it, or when the wait fails.
        const ULONGLONG deadline = GetTickCount64() + kWaitMs;
        while (!done()) {
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline || m_watched.empty())
                return false;
            std::vector<HANDLE> handles;
            for (const Watched& watched : m_watched)
                handles.push_back(watched.handle);
            const DWORD woken = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                static_cast<DWORD>(deadline - now));
            // A timeout, a failure or any index past the last handle ends the run.
            if (woken >= WAIT_OBJECT_0 + handles.size())
                return false;
            // Copied before the call, because the callback may add or remove handles and so change
            // m_watched.
            const Watched watched = m_watched[woken - WAIT_OBJECT_0];
            watched.function(watched.clientData);
        }
        return true;
    }
    // Considers only reports that arrive after the call and keeps the last success or failure code
    // for item; -1 when none arrives within kWaitMs.
    int LastReport(const ZadUpdateItem* item, int succeeded, int failed)
    {
        const size_t from = m_reports.size();
        int last = -1;
        RunUntil([&] {
            for (size_t i = from; i < m_reports.size(); ++i)
                if (m_reports[i].item == item && (m_reports[i].code == succeeded || m_reports[i].code == failed))
                    last = m_reports[i].code;
            return last != -1;
        });
        return last;
    }

    static UpdateServiceCallsTest* Of(void* context) { return static_cast<UpdateServiceCallsTest*>(context); }
    // The service's descriptor is stored as a Windows handle, together with the callback and data
    // to run when it is set.
    static int AddHandle(void* context, intptr_t descriptor, int, int, ZadPollFunction function, void* clientData)
    {
        Of(context)->m_watched.push_back({reinterpret_cast<HANDLE>(descriptor), function, clientData});
        return 1;
    }
    // Removes the first entry matching handle, callback and client data; 0 when none matches.
    static int RemoveHandle(void* context, intptr_t descriptor, int, int, ZadPollFunction function, void* clientData)
    {
        auto& watched = Of(context)->m_watched;
        for (auto at = watched.begin(); at != watched.end(); ++at) {
            if (at->handle == reinterpret_cast<HANDLE>(descriptor) && at->function == function
                && at->clientData == clientData) {
                watched.erase(at);
                return 1;
            }
        }
        return 0;
    }
    // Timers are never stored or run, so everything here advances on handles alone.
    static int AddTimer(void*, int64_t, int, ZadPollFunction, void*) { return 0; }
    static int RemoveTimer(void*, int, ZadPollFunction, void*) { return 0; }
    static void Connected(ZadClient*, int status, void* context) { Of(context)->m_connected = status; }
    static void Progressed(ZadClient*, const ZadUpdateItem* item, int code, const ZadProgressStatus* status,
        void* context)
    {
        // Appended on the test's own thread, since the service's callbacks run from RunUntil.
        Of(context)->m_reports.push_back({item, code, status->value});
    }

    // Every poll callback gets this fixture as its context, which Of casts back.
    const ZadPollInterface m_poll = {this, &AddHandle, &RemoveHandle, &AddTimer, &RemoveTimer};
    std::vector<Watched> m_watched;
    // One connected client per product, shared by every item found for it.
    std::map<std::string, ZadClient*> m_clients;
    std::map<const ZadUpdateItem*, ZadClient*> m_clientOf;
    std::vector<Report> m_reports;
    int m_connected = -1;
};

// Updates whose ids a file name cannot tell apart (letter case, which the
// file system folds; characters a name cannot hold; ids too long for a
// name), or whose product and id run together, each keep their checked
// package: downloaded one after the other, each installs from its own bytes.
TEST_F(UpdateServiceCallsTest, EachUpdateInstallsFromItsOwnCheckedPackage)
{
    struct Side {
        std::string product;
        std::string id;
    };
    struct Case {
        const char* name;
        Side first;
        Side second;
    };
    // 250 x's: with a final letter that differs only in case, two ids too long to serve as file
    // names.
    const std::string longId(250, 'x');
    // The last case: "udx-test-a-b" with "c" and "udx-test-a" with "b-c" both read
    // "udx-test-a-b-c" once joined with a dash.
    const Case cases[] = {
        {"letter case", {"ruduroviz", "Beta"}, {"ruduroviz", "beta"}},
        {"a character a name cannot hold", {"ruduroviz", "a/b"}, {"ruduroviz", "a_b"}},
        {"long ids", {"ruduroviz", longId + "Q"}, {"ruduroviz", longId + "q"}},
        {"where the product ends", {"udx-test-a-b", "c"}, {"udx-test-a", "b-c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh clients per case, so each connects anew to the state set below.
        FreeClients();
        Json::Value state;
        // The two packages print 11 and 22, which tells which package each installer ran from.
        state["updates"][c.first.product].append(Offer(c.first.id, 3, 3, 0, 1, "progress=11\nexit=0\n"));
        state["updates"][c.second.product].append(Offer(c.second.id, 3, 3, 0, 2, "progress=22\nexit=0\n"));
        ASSERT_TRUE(m_server.SetState(state));
        const ZadUpdateItem* first = Offered(c.first.product, c.first.id);
        const ZadUpdateItem* second = Offered(c.second.product, c.second.id);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);

        const int downloadedFirst = Download(first);
        const int downloadedSecond = Download(second);
        EXPECT_EQ(downloadedFirst, ZAD_PROGRESS_DOWNLOADED);
        EXPECT_EQ(downloadedSecond, ZAD_PROGRESS_DOWNLOADED);
        // Without both packages there is nothing to install, so the next case runs.
        if (downloadedFirst != ZAD_PROGRESS_DOWNLOADED || downloadedSecond != ZAD_PROGRESS_DOWNLOADED)
            continue;
        // Two packages kept, both ending in ".pkg" and no longer than 80 characters, however long
        // the id.
        const std::vector<std::wstring> kept = PackageFolderFiles();
        EXPECT_EQ(kept.size(), 2u);
        for (const std::wstring& name : kept) {
            EXPECT_EQ(name.rfind(L".pkg"), name.size() - 4) << StringUtil::WideToUtf8(name);
            EXPECT_LE(name.size(), 80u) << StringUtil::WideToUtf8(name);
        }

        std::vector<int> printed;
        EXPECT_EQ(Install(first, &printed), ZAD_PROGRESS_INSTALLED);
        EXPECT_EQ(printed, std::vector<int>({11}));
        // The first installer took its own package along, and only that.
        EXPECT_EQ(PackageFolderFiles().size(), 1u);
        printed.clear();
        EXPECT_EQ(Install(second, &printed), ZAD_PROGRESS_INSTALLED);
        EXPECT_EQ(printed, std::vector<int>({22}));
        EXPECT_TRUE(PackageFolderFiles().empty());
    }
}

// The updater over the real wrapper and the stand-in service.
class UpdaterOverZadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.ready());
        // A message-only window (parent HWND_MESSAGE) of the STATIC class receives the updater's
        // posted messages and is never shown.
        m_window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        ASSERT_NE(m_window, nullptr);
        // The updater reads its server certificate and catalogue URL from this in-memory config.
        m_config->SetString(qzdcom::CONFIG_SERVER_PEM, StringUtil::Utf8ToWide(ReadText(m_server.File("ca"))));
        m_config->SetString(qzdcom::CONFIG_AUTO_UPDATE_URL, StringUtil::Utf8ToWide(m_server.Url("main", "/zad")));
        SetEnvironmentVariableW(L"DOVUZOR_UDX_INSTALLER_RECORD", (m_dir / L"installer.txt").c_str());
        m_updater = std::make_unique<qzdclient::Updater>(m_config, m_window, qzdclient::DefaultUpdateServiceFactory());
    }
    void TearDown() override
    {
        // The updater goes before the window it posts to is destroyed.
        m_updater.reset();
        SetEnvironmentVariableW(L"DOVUZOR_UDX_INSTALLER_RECORD", nullptr);
        DestroyWindow(m_window);
    }

    // Waits for the next message of the updater to the window.
    bool WaitForMessage(UINT message)
    {
        // Drains the window's queue, dropping other messages, until the wanted one appears;
        // between passes it sleeps up to 100 ms or until a message is posted.
        const ULONGLONG deadline = GetTickCount64() + kWaitMs;
        while (GetTickCount64() < deadline) {
            MSG taken;
            while (PeekMessageW(&taken, m_window, 0, 0, PM_REMOVE))
                if (taken.message == message)
                    return true;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_POSTMESSAGE);
        }
        return false;
    }
    // Counts and removes the messages already queued, without waiting.
    int CountMessages(UINT message)
    {
        int count = 0;
        MSG taken;
        while (PeekMessageW(&taken, m_window, 0, 0, PM_REMOVE))
            count += taken.message == message;
        return count;
    }
    void CheckAndWait(const std::wstring& logged)
    {
        // Cleared first so the wait below sees only what this check logs; CheckNow returns before
        // the check ends, so the log line marks its end.
        m_log.Clear();
        m_updater->CheckNow(nullptr);
        ASSERT_TRUE(m_log.WaitFor(logged, kWaitMs));
    }

    LogCapture m_log;
    ReferenceServer m_server;
    TempDir m_dir;
    HWND m_window = nullptr;
    // Made before m_updater, which takes it as a shared pointer.
    std::shared_ptr<qzdcom::Config> m_config = qzdcom::Config::CreateInMemory();
    std::unique_ptr<qzdclient::Updater> m_updater;
};

TEST_F(UpdaterOverZadTest, StatusMessagesArePostedOnlyWhenTheStateChanges)
{
    ASSERT_TRUE(m_server.SetState(Catalogue({ThisVersion("a", DOVUZOR_BUILD_NUMBER)})));
    CheckAndWait(L"No updates available - current version is up-to-date");
    // The first check changes the status and posts a message.
    EXPECT_TRUE(WaitForMessage(qzdclient::UM_ZAD_STATUS_CHANGE));
    EXPECT_EQ(m_updater->GetStatus().state, 1);
    // A second identical check leaves the status unchanged, so no status message is queued.
    CheckAndWait(L"No updates available - current version is up-to-date");
    EXPECT_EQ(CountMessages(qzdclient::UM_ZAD_STATUS_CHANGE), 0);

    ASSERT_TRUE(m_server.SetState(Catalogue({Offer("3.3.1-5", 3, 3, 1, 5)})));
    CheckAndWait(L"Updates to this product are available!");
    EXPECT_TRUE(WaitForMessage(qzdclient::UM_ZAD_STATUS_CHANGE));
    const qzdclient::UpdaterStatus status = m_updater->GetStatus();
    EXPECT_EQ(status.state, 2);
    // The detail text names the offered version.
    EXPECT_NE(status.detailText.find(L"3.3.1"), std::wstring::npos);

    // A 503 fails the check and changes the status again.
    ASSERT_TRUE(m_server.Script(Answer("GET", "/zad/catalogue").Status(503)));
    CheckAndWait(L"Failed to check for updates");
    EXPECT_TRUE(WaitForMessage(qzdclient::UM_ZAD_STATUS_CHANGE));
    EXPECT_EQ(m_updater->GetStatus().state, 4);
}

TEST_F(UpdaterOverZadTest, DestroyingTheUpdaterEndsAStalledTransferAtOnce)
{
    struct Case {
        const char* name;
        const char* path;
    };
    const Case cases[] = {
        {"catalogue", "/zad/catalogue"},
        {"package", "/zad/files/ruduroviz/3.3.0-21"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case destroyed its updater; a new one is made for this case.
        if (!m_updater)
            m_updater =
                std::make_unique<qzdclient::Updater>(m_config, m_window, qzdclient::DefaultUpdateServiceFactory());
        ASSERT_TRUE(m_server.SetState(Catalogue({Offer("3.3.0-21", 3, 3, 0, 21)})));
        // The answer at the case's path is held for a minute: the catalogue case stalls the check,
        // the package case stalls the download that follows a found update.
        ASSERT_TRUE(m_server.Script(Answer("GET", c.path).OverDefault().DelayMs(60000)));
        // Counting earlier requests to the path lets the wait below know the stalled request has
        // arrived.
        const size_t asked = m_server.RequestsTo(c.path).size();
        m_updater->CheckNow(nullptr);
        ASSERT_TRUE(m_server.WaitForRequests(asked + 1, kWaitMs, c.path));
        // Destruction must return well within the minute the server holds the answer.
        const ULONGLONG start = GetTickCount64();
        m_updater.reset();
        // Generous, only to tell cancelling from waiting out the server's minute.
        EXPECT_LT(GetTickCount64() - start, 5000u);
    }
}

// An installer may run for long, or wait for the client to end: the updater's
// end stops waiting for it and leaves it running.
TEST_F(UpdaterOverZadTest, DestroyingTheUpdaterLeavesARunningInstallerWithoutWaiting)
{
    const InstallerGate gate;
    ASSERT_TRUE(m_server.SetState(Catalogue({Offer("3.3.0-41", 3, 3, 0, 41, gate.Package())})));
    CheckAndWait(L"Updates to this product are available!");
    // Starts installing the update found by the check; the gate holds its installer.
    ASSERT_TRUE(m_updater->BeginInstall());
    ASSERT_TRUE(gate.WaitStarted());
    // On a thread of its own, so that a destructor waiting for the installer
    // shows as a wait that runs out before the installer is released.
    const qzdcom::UniqueHandle destroyed(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread destroying([&] {
        m_updater.reset();
        SetEvent(destroyed.get());
    });
    // Destruction completes within the wait while the installer is still held, so it did not wait
    // for the installer.
    EXPECT_EQ(WaitForSingleObject(destroyed.get(), kWaitMs), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_FALSE(gate.HasEnded(0));
    // Released only after the updater is gone, then the destroying thread is joined.
    gate.Release();
    destroying.join();
    // Left running, it ends by itself.
    EXPECT_TRUE(gate.HasEnded(kWaitMs));
}

TEST_F(UpdaterOverZadTest, CredentialsFromTheDialogReachTheInstallOnce)
{
    Json::Value offer = Offer("3.3.0-11", 3, 3, 0, 11);
    offer["elevate"] = true;
    ASSERT_TRUE(m_server.SetState(Catalogue({offer})));
    CheckAndWait(L"Updates to this product are available!");
    ASSERT_TRUE(m_updater->BeginInstall());
    // The install posts the credentials message to the window, and ProcessAdminCredentials passes
    // the dialog's answer on.
    ASSERT_TRUE(WaitForMessage(qzdclient::UM_ZAD_ADMIN_CREDENTIALS));
    m_updater->ProcessAdminCredentials(L"admin", L"Very-Secret-1");
    ASSERT_TRUE(m_log.WaitFor(L"Installer exited with success", kWaitMs));
    // A second answer after the install has ended finds no callback to take it and is only logged.
    m_updater->ProcessAdminCredentials(L"admin", L"Very-Secret-1");
    EXPECT_TRUE(m_log.Contains(L"ZadWrapper: ZadAuthResponseFunction not set to pass credentials."));
    EXPECT_FALSE(m_log.Contains(L"Very-Secret-1"));
    // The status holds the same value the first updater test sees after an update was found.
    EXPECT_EQ(m_updater->GetStatus().state, 2);
}

TEST_F(UpdaterOverZadTest, ACancelledDialogEndsTheInstallAsCancelled)
{
    Json::Value offer = Offer("3.3.0-12", 3, 3, 0, 12);
    offer["elevate"] = true;
    ASSERT_TRUE(m_server.SetState(Catalogue({offer})));
    CheckAndWait(L"Updates to this product are available!");
    ASSERT_TRUE(m_updater->BeginInstall());
    ASSERT_TRUE(WaitForMessage(qzdclient::UM_ZAD_ADMIN_CREDENTIALS));
    // Cancelling ends the install as cancelled, and the record file shows no installer ran.
    m_updater->CancelAdminCredentials();
    ASSERT_TRUE(m_log.WaitFor(L"User cancelled authorization prompt for the update", kWaitMs));
    EXPECT_TRUE(ReadText(StringUtil::WideToUtf8(m_dir / L"installer.txt")).empty());
    // Idle again: the next check runs.
    CheckAndWait(L"Updates to this product are available!");
}

} // namespace
