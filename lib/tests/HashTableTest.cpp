/*
 * Tests the hash table's public functions against their observable results: the exact hash and
 * fold values, case folding, when stored values reach the free function, copied keys, whole-table
 * arrays and walks, and adding from several threads at once. Each test builds its table through
 * MakeTable, which clears the shared record of freed values, and the unique_ptr frees the table
 * when the test ends. Threads in the concurrency tests wait on one manual-reset event, so they all
 * start together and are more likely to collide.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "lib/misc/hashTable.h"
#include "lib/tests/HostHookCatcher.h"

namespace {

std::vector<void*>& FreedValues()
{
    // Function-local static shared by every test in the process; only MakeTable clears it, so it
    // holds the frees since the last table was made.
    static std::vector<void*> freed;
    return freed;
}

void RecordFree(void* value)
{
    FreedValues().push_back(value);
}

void* V(uintptr_t n)
{
    return reinterpret_cast<void*>(n);
}

struct TableDeleter {
    void operator()(HashTable* ht) const { HashTable_Free(ht); }
};
using Table = std::unique_ptr<HashTable, TableDeleter>;

// Clearing before allocating means each test sees only the frees its own table causes.
Table MakeTable(uint32_t buckets, int flags, HashTableFreeEntryFn freeFn = nullptr)
{
    FreedValues().clear();
    return Table(HashTable_Alloc(buckets, flags, freeFn));
}

// The multiplicative inverse of 48271 modulo 2^32, so that a test can choose
// an integer key whose hash before folding is any value it likes.
uint32_t KeyForHash(uint32_t hash)
{
    // Newton's step x = x(2 - ax) doubles the number of correct low bits each time. The seed 48271
    // is already correct to 3 bits, because any odd a squared is 1 mod 8, so five steps give 6,
    // 12, 24, 48 bits, which covers 32.
    uint32_t inverse = 48271;
    for (int i = 0; i < 5; i++) {
        inverse *= 2 - 48271 * inverse;
    }
    return hash * inverse;
}

}  // namespace

TEST(HashTable, RejectsBucketCountsThatAreNotPowersOfTwo)
{
    for (uint32_t count : {100u, 0u, 3u}) {
        SCOPED_TRACE(count);
        EXPECT_EQ("HashTable_Alloc only takes powers of 2 \n",
                  PanicText([&] { HashTable_Alloc(count, HASH_STRING_KEY, nullptr); }));
    }
}

TEST(HashTable, HashesAndFoldsAsTheLibraryAlwaysHas)
{
    Table ints = MakeTable(128, HASH_INT_KEY);
    // The pre-fold hash of this key is 1000; folded over 7 bits, (1000 >> 7) ^ (1000 & 127) = 7 ^
    // 104 = 111.
    EXPECT_EQ(111u, HashTableComputeHash(ints.get(), V(KeyForHash(1000))));
    // High and low halves are combined before the multiplication.
    uint32_t folded = (1u ^ 2u) * 48271u;
    // Repeats the 7-bit XOR fold until the value is below the 128-bucket count: 3 * 48271 = 144813
    // needs more than one pass.
    while (folded > 127) {
        folded = (folded >> 7) ^ (folded & 127);
    }
    EXPECT_EQ(folded, HashTableComputeHash(ints.get(), V((uint64_t{1} << 32) | 2)));

    // "a" is 0x61 rotated left by 5: 0xC20, folded over 7 bits.
    Table strings = MakeTable(128, HASH_STRING_KEY);
    // 0xC20 is 3104, so (3104 >> 7) ^ (3104 & 127) = 24 ^ 32 = 56.
    EXPECT_EQ((0xC20u >> 7) ^ (0xC20u & 127), HashTableComputeHash(strings.get(), "a"));

    // With one bucket every key hashes to 0, so x and y share it and Find must still tell them
    // apart by key.
    Table single = MakeTable(1, HASH_STRING_KEY);
    EXPECT_EQ(0u, HashTableComputeHash(single.get(), "anything"));
    EXPECT_TRUE(HashTable_Add(single.get(), "x", V(1)));
    EXPECT_TRUE(HashTable_Add(single.get(), "y", V(2)));
    void* value = nullptr;
    EXPECT_TRUE(HashTable_Find(single.get(), "x", &value));
    EXPECT_EQ(V(1), value);
}

TEST(HashTable, UnknownKeyTypeIsNotReached)
{
    // The flags value 5 selects no key type the table handles, so the first Add panics.
    Table table = MakeTable(8, 5);
    std::string text = PanicText([&] { HashTable_Add(table.get(), "k", V(1)); });
    // Position 0 means the panic text starts with the prefix; the line number after the colon is
    // not checked.
    EXPECT_EQ(0u, text.find("NOT_REACHED lib/misc/hashTable.c:")) << text;
}

TEST(HashTable, CaseOnlyMattersForStringKeys)
{
    Table exact = MakeTable(16, HASH_STRING_KEY);
    EXPECT_TRUE(HashTable_Add(exact.get(), "ABC", V(1)));
    EXPECT_TRUE(HashTable_Add(exact.get(), "abc", V(2)));
    EXPECT_EQ(2u, HashTable_GetCount(exact.get()));

    Table folded = MakeTable(16, HASH_ISTRING_KEY);
    EXPECT_TRUE(HashTable_Add(folded.get(), "ABC", V(1)));
    EXPECT_FALSE(HashTable_Add(folded.get(), "abc", V(2)));
    void* value = nullptr;
    EXPECT_TRUE(HashTable_Find(folded.get(), "aBc", &value));
    EXPECT_EQ(V(1), value);
    EXPECT_EQ(1u, HashTable_GetCount(folded.get()));
}

TEST(HashTable, ValuesGoToTheFreeFunctionOnlyWhenDiscarded)
{
    Table table = MakeTable(4, HASH_INT_KEY, RecordFree);
    ASSERT_TRUE(HashTable_Add(table.get(), V(1), V(100)));
    ASSERT_TRUE(HashTable_Add(table.get(), V(2), V(200)));
    ASSERT_TRUE(HashTable_Add(table.get(), V(3), V(300)));

    // FindOrAdd returns the stored value and drops the offered one without passing it to the free
    // function.
    EXPECT_EQ(V(100), HashTable_FindOrAdd(table.get(), V(1), V(999)));
    EXPECT_TRUE(FreedValues().empty());

    // Replacing key 1 frees the old value 100 and returns true; key 4 is absent, so it is added
    // and the call returns false.
    EXPECT_TRUE(HashTable_ReplaceOrAdd(table.get(), V(1), V(101)));
    EXPECT_FALSE(HashTable_ReplaceOrAdd(table.get(), V(4), V(400)));
    EXPECT_EQ(std::vector<void*>{V(100)}, FreedValues());

    // A wrong expected value or a missing key leaves the entry alone and frees nothing; only the
    // matching call frees 200.
    EXPECT_FALSE(HashTable_ReplaceIfEqual(table.get(), V(2), V(999), V(201)));
    EXPECT_TRUE(HashTable_ReplaceIfEqual(table.get(), V(2), V(200), V(201)));
    EXPECT_FALSE(HashTable_ReplaceIfEqual(table.get(), V(9), V(200), V(201)));
    EXPECT_EQ((std::vector<void*>{V(100), V(200)}), FreedValues());

    void* out = nullptr;
    // RemoveEx hands the value back to the caller instead of freeing it, so the freed count stays
    // at 2.
    EXPECT_TRUE(HashTable_RemoveEx(table.get(), V(3), &out));
    EXPECT_EQ(V(300), out);
    EXPECT_EQ(2u, FreedValues().size());
    EXPECT_TRUE(HashTable_Remove(table.get(), V(4)));
    EXPECT_EQ(V(400), FreedValues().back());
    EXPECT_FALSE(HashTable_Remove(table.get(), V(4)));
    EXPECT_EQ(2u, HashTable_GetCount(table.get()));

    // Clear frees the two values still stored, 101 and 201, bringing the total to 5.
    HashTable_Clear(table.get());
    EXPECT_EQ(0u, HashTable_GetCount(table.get()));
    EXPECT_EQ(5u, FreedValues().size());
    EXPECT_FALSE(HashTable_Find(table.get(), V(1), nullptr));
}

TEST(HashTable, CopiedKeysOutliveTheCallersText)
{
    // With COPYKEY the table keeps its own copy of the key text; the free function releases the
    // _strdup values, first "value" on replace and then "other" on remove.
    Table table = MakeTable(8, HASH_STRING_KEY | HASH_FLAG_COPYKEY, free);
    char key[8];
    std::strcpy(key, "name");
    ASSERT_TRUE(HashTable_Add(table.get(), key, _strdup("value")));
    std::strcpy(key, "XXXX");
    void* value = nullptr;
    ASSERT_TRUE(HashTable_Find(table.get(), "name", &value));
    EXPECT_STREQ("value", static_cast<char*>(value));
    EXPECT_TRUE(HashTable_ReplaceOrAdd(table.get(), "name", _strdup("other")));
    EXPECT_TRUE(HashTable_Remove(table.get(), "name"));
}

TEST(HashTable, ArraysAndForEachSeeEveryEntry)
{
    Table table = MakeTable(8, HASH_INT_KEY);
    // Non-null and nonzero starting values show that KeyArray really writes a null array and a
    // size of 0 for an empty table.
    const void** keys = reinterpret_cast<const void**>(1);
    size_t size = 99;
    HashTable_KeyArray(table.get(), &keys, &size);
    EXPECT_EQ(nullptr, keys);
    EXPECT_EQ(0u, size);

    for (uintptr_t k = 1; k <= 20; k++) {
        ASSERT_TRUE(HashTable_Add(table.get(), V(k), V(k * 10)));
    }
    HashTable_KeyArray(table.get(), &keys, &size);
    ASSERT_EQ(20u, size);
    std::set<uintptr_t> seen;
    for (size_t i = 0; i < size; i++) {
        seen.insert(reinterpret_cast<uintptr_t>(keys[i]));
    }
    // The arrays come back allocated for the caller, who releases them with free.
    std::free(keys);
    EXPECT_EQ(20u, seen.size());

    void** values = nullptr;
    HashTable_ValueArray(table.get(), &values, &size);
    ASSERT_EQ(20u, size);
    uintptr_t sum = 0;
    for (size_t i = 0; i < size; i++) {
        sum += reinterpret_cast<uintptr_t>(values[i]);
    }
    std::free(values);
    // The values are 10 through 200 in steps of 10: 10 * (1 + ... + 20) = 10 * 210 = 2100.
    EXPECT_EQ(2100u, sum);

    struct Walk { int calls = 0; };
    Walk walk;
    // ForEach stops at the first nonzero result and returns it; the visit order is not fixed, so
    // only an upper bound on the calls is checked.
    int result = HashTable_ForEach(table.get(), [](const void* key, void*, void* data) {
        auto* w = static_cast<Walk*>(data);
        w->calls++;
        return key == V(7) ? 77 : 0;
    }, &walk);
    EXPECT_EQ(77, result);
    EXPECT_LE(walk.calls, 20);
    walk.calls = 0;
    EXPECT_EQ(0, HashTable_ForEach(table.get(), [](const void*, void*, void* data) {
        static_cast<Walk*>(data)->calls++;
        return 0;
    }, &walk));
    EXPECT_EQ(20, walk.calls);
}

TEST(HashTable, CreateOnceGivesEveryThreadTheSameTable)
{
    // Repeated rounds give the race between first creators more chances to appear.
    for (int round = 0; round < 20; round++) {
        HashTable* slot = nullptr;
        HashTable* seen[4] = {};
        HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; t++) {
            threads.emplace_back([&, t] {
                WaitForSingleObject(start, INFINITE);
                seen[t] = HashTable_CreateOnce(&slot, 128, HASH_INT_KEY | HASH_FLAG_ATOMIC, nullptr);
            });
        }
        SetEvent(start);
        for (auto& thread : threads) {
            thread.join();
        }
        CloseHandle(start);
        ASSERT_NE(nullptr, slot);
        for (HashTable* ht : seen) {
            EXPECT_EQ(slot, ht);
        }
        // The table was made outside MakeTable, so each round frees it here.
        HashTable_Free(slot);
    }
}

TEST(HashTable, ConcurrentAddsOfOneKeyLeaveOneEntry)
{
    // Two buckets push all 2000 keys into very few buckets, which maximizes collisions between the
    // threads.
    Table table = MakeTable(2, HASH_STRING_KEY | HASH_FLAG_ATOMIC | HASH_FLAG_COPYKEY);
    const int kThreads = 4;
    const int kKeys = 2000;
    std::vector<int> wins(kThreads, 0);
    HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            WaitForSingleObject(start, INFINITE);
            for (int k = 0; k < kKeys; k++) {
                std::string key = "key" + std::to_string(k);
                if (HashTable_Add(table.get(), key.c_str(), V(t + 1))) {
                    wins[t]++;
                }
            }
        });
    }
    SetEvent(start);
    for (auto& thread : threads) {
        thread.join();
    }
    CloseHandle(start);
    int total = 0;
    for (int w : wins) {
        total += w;
    }
    // Each key must be won by exactly one thread, so the wins add up to the key count.
    EXPECT_EQ(kKeys, total);
    EXPECT_EQ(static_cast<size_t>(kKeys), HashTable_GetCount(table.get()));
    const void** keys = nullptr;
    size_t size = 0;
    HashTable_KeyArray(table.get(), &keys, &size);
    std::set<std::string> distinct;
    for (size_t i = 0; i < size; i++) {
        distinct.insert(static_cast<const char*>(keys[i]));
    }
    std::free(keys);
    EXPECT_EQ(static_cast<size_t>(kKeys), distinct.size());
}
