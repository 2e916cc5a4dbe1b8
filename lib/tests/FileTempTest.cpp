#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "HostHookCatcher.h"
#include "lib/file/fileTemp.h"

namespace {

std::string Take(char* text)
{
    std::string s = text != nullptr ? text : "<none>";
    std::free(text);
    return s;
}

// The search's view of the world: which directories count as safe, and the numbers drawn.
struct World {
    std::set<std::string> safe;
    std::vector<std::string> asked;
    std::vector<uint32_t> numbers;
    size_t next = 0;
    bool randomFails = false;
};
World* g_world;

bool FakeAcceptable(const char* dir, bool)
{
    g_world->asked.push_back(dir);
    return g_world->safe.count(dir) != 0;
}

bool FakeRandom(uint32_t* value)
{
    if (g_world->randomFails) {
        return false;
    }
    *value = g_world->numbers[g_world->next++ % g_world->numbers.size()];
    return true;
}

class SafeTmpSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        char base[MAX_PATH];
        GetTempPathA(MAX_PATH, base);
        m_base = std::string(base) + "safetmp-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(m_base.c_str(), nullptr);
        g_world = &m_world;
    }
    void TearDown() override
    {
        for (const auto& d : m_made) {
            RemoveDirectoryA(d.c_str());
        }
        RemoveDirectoryA(m_base.c_str());
    }
    std::string MakeDir(const std::string& name)
    {
        const std::string d = m_base + "\\" + name;
        CreateDirectoryA(d.c_str(), nullptr);
        m_made.push_back(d);
        return d;
    }
    std::string m_base;
    std::vector<std::string> m_made;
    World m_world;
    HostHookCatcher m_catcher;
    const FileSafeTmpDirOps m_ops{FakeAcceptable, FakeRandom};
};

}  // namespace

TEST_F(SafeTmpSearch, TakesThePlainNameFirst)
{
    m_world.safe.insert(m_base + "\\dariri-alice");
    EXPECT_EQ(m_base + "\\dariri-alice", Take(FileFindSafeTmpDir(m_base.c_str(), "alice", true, &m_ops)));
    EXPECT_EQ(1u, m_world.asked.size());
}

TEST_F(SafeTmpSearch, GoesOnToAnExistingNumberedDirectory)
{
    // The plain name is taken by an unsafe directory; one numbered directory is unsafe, one safe.
    MakeDir("dariri-bob");
    MakeDir("dariri-bob-11");
    const std::string good = MakeDir("dariri-bob-22");
    MakeDir("dariri-bobby-33");
    m_world.safe.insert(good);
    EXPECT_EQ(good, Take(FileFindSafeTmpDir(m_base.c_str(), "bob", true, &m_ops)));
    for (const auto& asked : m_world.asked) {
        EXPECT_EQ(std::string::npos, asked.find("bobby"));
    }
}

TEST_F(SafeTmpSearch, CreatesANewNumberedDirectory)
{
    MakeDir("dariri-carol");
    MakeDir("dariri-carol-5");
    m_world.numbers = {5, 77};
    m_world.safe.insert(m_base + "\\dariri-carol-77");
    EXPECT_EQ(m_base + "\\dariri-carol-77",
              Take(FileFindSafeTmpDir(m_base.c_str(), "carol", true, &m_ops)));
}

TEST_F(SafeTmpSearch, GivesUpAfter250Tries)
{
    m_world.numbers = {1, 2, 3};
    EXPECT_EQ("<none>", Take(FileFindSafeTmpDir(m_base.c_str(), "dave", true, &m_ops)));
    EXPECT_EQ(1u + 250u, m_world.asked.size());
    ASSERT_FALSE(HostHookCatcher::Warnings().empty());
    EXPECT_NE(std::string::npos,
              HostHookCatcher::Warnings().back().find("The maximum number of attempts was exceeded."));

    m_world.asked.clear();
    m_world.randomFails = true;
    EXPECT_EQ("<none>", Take(FileFindSafeTmpDir(m_base.c_str(), "dave", true, &m_ops)));
    EXPECT_EQ("FileCreateSafeTmpDir: Call to Random_Crypto failed.\n",
              HostHookCatcher::Warnings().back());
}

TEST_F(SafeTmpSearch, AcceptanceWithoutAcls)
{
    const std::string fresh = m_base + "\\noacl";
    m_made.push_back(fresh);
    EXPECT_TRUE(FileAcceptableSafeTmpDir(fresh.c_str(), false));   // created
    EXPECT_TRUE(FileAcceptableSafeTmpDir(fresh.c_str(), false));   // exists
    EXPECT_FALSE(FileAcceptableSafeTmpDir((m_base + "\\no\\such\\parent").c_str(), false));

    // With ACLs, a plain existing directory is not safe (its entries are inherited).
    EXPECT_FALSE(FileAcceptableSafeTmpDir(fresh.c_str(), true));

    EXPECT_EQ(m_base, Take(FileTryDir((m_base + "\\").c_str())));
    EXPECT_EQ("<none>", Take(FileTryDir((m_base + "\\missing").c_str())));
    EXPECT_EQ("<none>", Take(FileTryDir(nullptr)));
}

// The live directory: below the base temporary directory, named for this
// user, and made under the lock so that threads never see half of one.
// Windows keeps the protected DACL the check asks for, so the first
// directory is cached and shared; Wine drops that flag, so there each call
// rejects the cached one and makes a new numbered directory.
TEST(SafeTmpDir, IsMadeUnderTheLockForEveryThread)
{
    const std::string base = Take(FileGetTmpDir(false));
    ASSERT_NE("<none>", base);
    DWORD attributes = GetFileAttributesA(base.c_str());
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);

    std::vector<std::string> seen(6);
    std::vector<HANDLE> threads;
    for (size_t i = 0; i < seen.size(); i++) {
        threads.push_back(CreateThread(
            nullptr, 0,
            [](void* slot) -> DWORD {
                *static_cast<std::string*>(slot) = Take(File_GetSafeTmpDir(false));
                return 0;
            },
            &seen[i], 0, nullptr));
        ASSERT_NE(nullptr, threads.back());
    }
    ASSERT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(static_cast<DWORD>(threads.size()),
                                                    threads.data(), TRUE, 30000));
    for (HANDLE h : threads) {
        CloseHandle(h);
    }
    for (const auto& dir : seen) {
        ASSERT_NE("<none>", dir);
        EXPECT_EQ(0u, dir.rfind(base + "\\dariri-", 0)) << dir;
        attributes = GetFileAttributesA(dir.c_str());
        ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes) << dir;
        EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY) << dir;
    }

    HostHookCatcher catcher;  // the safety check logs why it refuses
    if (FileAcceptableSafeTmpDir(seen[0].c_str(), true)) {
        for (const auto& dir : seen) {
            EXPECT_EQ(seen[0], dir);
        }
        EXPECT_EQ(seen[0], Take(File_GetSafeTmpDir(false)));
    } else {
        // Each thread made its own directory in turn: no two share a name.
        std::set<std::string> distinct(seen.begin(), seen.end());
        EXPECT_EQ(seen.size(), distinct.size());
        for (const auto& dir : seen) {
            RemoveDirectoryA(dir.c_str());
        }
    }
}
