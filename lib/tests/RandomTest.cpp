/*
 * Checks the library's random sources and machine identity helpers. The Park-Miller generator is
 * tested against fixed values. TT800 contexts must repeat for a given seed and vary between seeds.
 * The crypto fill and the atomic pointer helpers are tested directly. The machine ID must combine
 * a djb2 hash of the host name with a hardware value that stays the same across threads and
 * repeated calls.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <iphlpapi.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "lib/misc/hostinfo.h"
#include "lib/misc/random.h"
#include "lib/tests/HostHookCatcher.h"

TEST(Random, ParkMillerFollowsTheMinimalStandard)
{
    // The multiplier is 16807 and the modulus is 2^31 - 1, so seed 1 gives 16807.
    EXPECT_EQ(16807u, Random_ParkMiller(1));
    uint32_t value = 1;
    for (int i = 0; i < 10000; i++)
        value = Random_ParkMiller(value);
    EXPECT_EQ(1043618065u, value);
    // 2^31 - 2 is the largest seed; the result stays inside 1 .. 2^31 - 2.
    const uint32_t top = Random_ParkMiller(0x7FFFFFFE);
    EXPECT_EQ(static_cast<uint32_t>((16807ull * 0x7FFFFFFE) % 0x7FFFFFFF), top);
}

TEST(Random, TT800IsDeterministicPerSeed)
{
    // Contexts are released with std::free, so unique_ptr carries it as the deleter.
    std::unique_ptr<rqContext, decltype(&std::free)> a(Random_TT800Create(42), &std::free);
    std::unique_ptr<rqContext, decltype(&std::free)> b(Random_TT800Create(42), &std::free);
    std::unique_ptr<rqContext, decltype(&std::free)> c(Random_TT800Create(43), &std::free);
    ASSERT_TRUE(a && b && c);
    bool differs = false;
    std::set<uint32_t> seen;
    for (int i = 0; i < 1000; i++) {
        const uint32_t value = Random_TT800Next(a.get());
        EXPECT_EQ(value, Random_TT800Next(b.get()));
        differs |= value != Random_TT800Next(c.get());
        seen.insert(value);
    }
    EXPECT_TRUE(differs);
    // More than 990 distinct values in 1000 draws rules out short cycles.
    EXPECT_GT(seen.size(), 990u);
}

TEST(Random, TT800WithSeedZeroStartsFromTheReferenceTable)
{
    std::unique_ptr<rqContext, decltype(&std::free)> state(Random_TT800Create(0), &std::free);
    ASSERT_TRUE(state);
    // The state words follow the context's start; the first is the table's first.
    uint32_t first;
    // Copies the first state word from the start of the context.
    std::memcpy(&first, state.get(), sizeof first);
    EXPECT_EQ(0x95f24dabu, first);
}

TEST(Random, CryptoFillsTheBufferAndAcceptsZeroLength)
{
    uint8_t untouched[4] = {1, 2, 3, 4};
    // Zero length succeeds and leaves the buffer as it was.
    EXPECT_TRUE(Random_Crypto(0, untouched));
    EXPECT_EQ(1, untouched[0]);
    uint8_t a[64] = {};
    uint8_t b[64] = {};
    ASSERT_TRUE(Random_Crypto(sizeof a, a));
    ASSERT_TRUE(Random_Crypto(sizeof b, b));
    EXPECT_NE(0, std::memcmp(a, b, sizeof a));
}

TEST(Random, AtomicPointerHelpersSwapOnlyOnMatch)
{
    int x = 0;
    int y = 0;
    void* slot = &x;
    EXPECT_EQ(&x, Atomic_ReadPointer(&slot));
    // Arguments are slot, expected and new. The old value is returned. &y does not match, so the
    // slot keeps &x. The next call matches &x and stores &y.
    EXPECT_EQ(&x, Atomic_ReadIfEqualWritePointer(&slot, &y, nullptr));
    EXPECT_EQ(&x, slot);
    EXPECT_EQ(&x, Atomic_ReadIfEqualWritePointer(&slot, &x, &y));
    EXPECT_EQ(&y, slot);
}

TEST(MachineId, HashDjb2)
{
    // The hash starts at 5381 and takes hash * 33 + c for each byte: "a" gives 5381 * 33 + 97 =
    // 177670.
    EXPECT_EQ(5381u, HashDjb2(""));
    EXPECT_EQ(177670u, HashDjb2("a"));
    EXPECT_EQ(5381u * 33 * 33 + 'a' * 33 + 'b', HashDjb2("ab"));
}

TEST(MachineId, EthernetAdapterChoicePassesOverTheMakersVirtualAdapters)
{
    // Only the third adapter qualifies by default. The first has a 6-byte address but a
    // description containing the maker name passed in. The second's 8-byte address is not
    // Ethernet-sized. Passing true lets the maker's adapter be chosen.
    IP_ADAPTER_INFO adapters[3] = {};
    adapters[0].Next = &adapters[1];
    adapters[1].Next = &adapters[2];
    adapters[0].AddressLength = 6;
    std::strcpy(adapters[0].Description, "Dariri Virtual Ethernet Adapter");
    adapters[1].AddressLength = 8;
    std::strcpy(adapters[1].Description, "Tunnel");
    adapters[2].AddressLength = 6;
    std::strcpy(adapters[2].Description, "Intel(R) Ethernet");

    EXPECT_EQ(&adapters[2], FindEthernetAdapter(adapters, "Dariri", false));
    EXPECT_EQ(&adapters[0], FindEthernetAdapter(adapters, "Dariri", true));
    adapters[1].Next = nullptr;
    EXPECT_EQ(nullptr, FindEthernetAdapter(adapters, "Dariri", false));
    adapters[0].Description[0] = '\0';
    EXPECT_EQ(&adapters[0], FindEthernetAdapter(adapters, "Dariri", false)) << "an empty description counts";
}

TEST(MachineId, IsStableAcrossThreadsAndHashesTheHostName)
{
    uint32_t hash = 0;
    uint64_t hardware = 0;
    std::vector<std::thread> threads;
    std::vector<std::pair<uint32_t, uint64_t>> answers(8);
    for (size_t i = 0; i < answers.size(); i++)
        threads.emplace_back([&answers, i] { Hostinfo_MachineID(&answers[i].first, &answers[i].second); });
    for (auto& t : threads)
        t.join();
    Hostinfo_MachineID(&hash, &hardware);
    for (const auto& answer : answers) {
        EXPECT_EQ(hash, answer.first);
        EXPECT_EQ(hardware, answer.second);
    }
    char* name = Hostinfo_HostName();
    ASSERT_NE(nullptr, name);
    EXPECT_EQ(HashDjb2(name), hash);
    std::free(name);
    // The hardware value holds a 6-byte address in its low 48 bits.
    EXPECT_EQ(0u, hardware >> 48) << "bytes 6 and 7 are zero";
    uint64_t again = 1;
    EXPECT_EQ(0, ObtainHardwareID(&again));
    EXPECT_EQ(hardware, again);
}
