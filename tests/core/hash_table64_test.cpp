/*
 * Checks THashTable64, which maps non-negative 64-bit keys to non-zero values and lets a key occur
 * more than once. Lookups, walks and removeCurrent share one cursor inside the table, so many
 * tests are about what moves it and what it points at afterwards. The fixed cases cover hashing,
 * growth, duplicates, deleted slots and cursor edges. The last test runs random operations on the
 * table and on a standard multimap and compares the two after each step.
 */
#include "core/hash_table64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

namespace salvor {
namespace {

// ADD_FAILURE records the failure without throwing, so a call that raises nothing simply returns
// to the test. Exceptions of another type pass through to the caller.
template <class Fn> void expectHashTableError(Fn&& fn, const std::string& message) {
    try {
        fn();
        ADD_FAILURE() << "nothing raised, expected " << message;
    } catch (const EHashTableError& e) {
        EXPECT_EQ(e.message(), message);
        EXPECT_STREQ(e.className(), "EHashTableError");
    }
}

TEST(THashTable64, HashesWithExtendedPrecision) {
    // Slots worked out with exact rational arithmetic rounded to a 64-bit significand.
    struct Case {
        int64_t key;
        uint32_t capacity;
        uint64_t slot;
    };
    // The slots fit the fraction of key times about 0.618, scaled by the capacity: key 2 gives
    // 1.236, and 0.236 * 256 is 60.4, slot 60. Large keys leave few fraction bits in a 64-bit
    // significand. Near 2^62 the whole part takes 62 bits and only quarters remain, hence 192 of
    // 256; INT64_MAX leaves only halves, hence 512 of 1024.
    const Case cases[] = {{0, 256, 0},
                          {1, 256, 158},
                          {2, 256, 60},
                          {3, 256, 218},
                          {1000, 256, 8},
                          {123456789, 512, 380},
                          {(int64_t{1} << 40) + 3, 4096, 594},
                          {(int64_t{1} << 62) + 12345, 256, 192},
                          {INT64_MAX, 1024, 512}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        THashTable64 t;
        t.setCapacity(c.capacity);
        EXPECT_EQ(t.hash(c.key), c.slot);
    }
    THashTable64 t;
    expectHashTableError([&] { t.hash(-1); }, "Keys must be positive");
    expectHashTableError([&] { t.remove(-1); }, "Keys must be positive");
    // Only hash and remove raise for a negative key. find reports 0, insert returns null and put
    // leaves the table unchanged.
    EXPECT_EQ(t.find(-1), 0u);
    EXPECT_EQ(t.insert(5, -1), nullptr);
    t.put(5, -1);
    EXPECT_EQ(t.count(), 0u);
    t.insert(77, 0);  // 0 is a key like any other
    EXPECT_EQ(t.find(0), 77u);
}

TEST(THashTable64, GrowsAtFourFifthsAndRefusesBadCapacities) {
    THashTable64 t;
    EXPECT_EQ(t.capacity(), 256u);
    // Four fifths of 256 is 204.8, so 204 entries still fit and the 205th doubles the table.
    // Values are k + 1 because 0 is what find returns for a missing key.
    for (int64_t k = 0; k < 204; ++k) t.insert(k + 1, k);
    EXPECT_EQ(t.capacity(), 256u);
    t.insert(205, 204);
    EXPECT_EQ(t.capacity(), 512u);
    for (int64_t k = 0; k < 205; ++k) ASSERT_EQ(t.find(k), static_cast<uint64_t>(k + 1));

    THashTable64 small;
    for (int64_t k = 0; k < 110; ++k) small.insert(1, k);
    expectHashTableError([&] { small.setCapacity(128); }, "Invalid capacity");  // 110 >= 102
    expectHashTableError([&] { small.setCapacity(300); }, "Invalid capacity");  // not a power of two
    expectHashTableError([&] { small.setCapacity(0); }, "Invalid capacity");
    // A power of two with ample room for 110 entries, so it is the size itself that is refused.
    expectHashTableError([&] { small.setCapacity(1u << 27); }, "Invalid capacity");
    // A refused capacity leaves both the size and the entries as they were.
    EXPECT_EQ(small.capacity(), 256u);
    EXPECT_EQ(small.count(), 110u);
    small.setCapacity(1024);
    EXPECT_EQ(small.snapshot().size(), 110u);
}

TEST(THashTable64, WalksDuplicatesOfAKeyInProbeOrder) {
    THashTable64 t;
    // Looks for a key with the same home slot as 42, so that both share one chain. The match holds
    // only for the present capacity.
    int64_t other = 43;
    while (t.hash(other) != t.hash(42)) ++other;
    t.insert(100, 42);
    t.insert(1, other);  // another key between them on the chain does not end the walk
    t.insert(200, 42);
    t.insert(300, 42);
    EXPECT_EQ(t.findFirst(42), 100u);
    // findNext goes on from where the previous call left the cursor, so these calls depend on
    // their order.
    EXPECT_EQ(t.findNext(42), 200u);
    EXPECT_EQ(t.findNext(42), 300u);
    EXPECT_EQ(t.findNext(42), 0u);
    EXPECT_EQ(t.findAll(42), (std::vector<uint64_t>{100, 200, 300}));

    t.put(111, 42);  // replaces the first
    EXPECT_EQ(t.findAll(42), (std::vector<uint64_t>{111, 200, 300}));
    // 43 is absent: neighbouring keys land about 0.618 of the table apart, so the search above
    // went past it.
    EXPECT_EQ(t.findFirst(43), 0u);
    EXPECT_EQ(t.findNext(43), 0u);
}

TEST(THashTable64, TombstonesKeepChainsAndAreReused) {
    THashTable64 t;
    // Keys that share a home slot: the second one sits behind the first on the chain.
    const uint64_t home = t.hash(1);
    int64_t other = 2;
    while (t.hash(other) != home) ++other;
    // The slot's address is kept for the comparison below, which is meaningful only because no
    // growth happens in between.
    uint64_t* firstSlot = t.insert(10, 1);
    t.insert(20, other);
    EXPECT_EQ(t.remove(1), 10u);
    EXPECT_EQ(t.count(), 1u);
    EXPECT_EQ(t.find(1), 0u);
    // The lookup has to step over the deleted slot. If it stopped there, this entry would be lost.
    EXPECT_EQ(t.find(other), 20u);
    EXPECT_EQ(t.remove(1), 0u);
    EXPECT_EQ(t.insert(30, other), firstSlot);  // the deleted slot is taken again
    // The later entry comes first, because the reused slot lies earlier on the chain. Probe order
    // is therefore not always insertion order.
    EXPECT_EQ(t.findAll(other), (std::vector<uint64_t>{30, 20}));
}

TEST(THashTable64, CursorEdges) {
    THashTable64 t;
    EXPECT_EQ(t.first(), 0u);
    EXPECT_EQ(t.next(), 0u);
    t.insert(5, 9);
    t.clear();
    // clear also takes the cursor off the entry, so nothing stale can be read or removed through
    // it.
    EXPECT_EQ(t.current(), 0u);
    EXPECT_EQ(t.next(), 0u);
    EXPECT_EQ(t.removeCurrent(), 0u);

    for (int64_t k = 0; k < 150; ++k) t.insert(k + 1, k);
    // find leaves the cursor on the entry it found, and removeCurrent acts on that one: key 7,
    // value 8.
    EXPECT_NE(t.find(7), 0u);
    EXPECT_EQ(t.removeCurrent(), 8u);
    // A second removal at the same place must not make the count drift from the entries.
    EXPECT_EQ(t.removeCurrent(), 0u);
    EXPECT_EQ(t.count(), 149u);
    for (int64_t k = 150; k < 1000; ++k) t.insert(k + 1, k);  // rehashes several times
    EXPECT_EQ(t.count(), 999u);
    EXPECT_EQ(t.snapshot().size(), 999u);
    for (int64_t k = 0; k < 1000; ++k) ASSERT_EQ(t.find(k), k == 7 ? 0u : static_cast<uint64_t>(k + 1));
}

TEST(THashTable64, NestedWalkRestoresTheCursor) {
    THashTable64 t;
    // 300 entries over 50 keys make six per key. Value v was stored as k + 1 under k % 50, so (v -
    // 1) % 50 gives its key back.
    for (int64_t k = 0; k < 300; ++k) t.insert(k + 1, k % 50);
    uint64_t visited = 0;
    for (uint64_t v = t.first(); v != 0; v = t.next()) {
        ++visited;
        // The inner walk moves the same cursor that next() uses. Without saving and restoring it
        // the outer walk would go on from the wrong place.
        const THashTable64::Position saved = t.position();
        const auto key = static_cast<int64_t>((v - 1) % 50);
        uint64_t sameKey = 0;
        for (uint64_t w = t.findFirst(key); w != 0; w = t.findNext(key)) ++sameKey;
        EXPECT_EQ(sameKey, 6u);
        t.setPosition(saved);
    }
    EXPECT_EQ(visited, 300u);
}

// Random operations against std::unordered_multimap. Every stored value is unique, so a value names
// its entry in the model.
TEST(THashTable64, AgreesWithUnorderedMultimap) {
    // The fixed seed makes a failure repeatable.
    std::mt19937_64 rng(20240601);
    THashTable64 t;
    std::unordered_multimap<int64_t, uint64_t> model;
    uint64_t nextValue = 1;
    auto randomKey = [&]() -> int64_t {
        switch (rng() % 4) {
        case 0: return static_cast<int64_t>(rng() % 64);  // many duplicates
        case 1: return static_cast<int64_t>(rng() % 20000);
        case 2: return (int64_t{1} << 62) + static_cast<int64_t>(rng() % 64);  // coarse hashes, long chains
        // The shift clears the top bit, so the key is never negative.
        default: return static_cast<int64_t>(rng() >> 1);
        }
    };
    // Sorted, since the multimap's order among equal keys need not match the table's probe order.
    auto modelValues = [&](int64_t key) {
        std::vector<uint64_t> out;
        auto [b, e] = model.equal_range(key);
        for (auto it = b; it != e; ++it) out.push_back(it->second);
        std::sort(out.begin(), out.end());
        return out;
    };
    auto eraseFromModel = [&](int64_t key, uint64_t value) {
        auto [b, e] = model.equal_range(key);
        for (auto it = b; it != e; ++it) {
            if (it->second == value) {
                // erase invalidates the iterator, so the function must return at once.
                model.erase(it);
                return true;
            }
        }
        return false;
    };

    for (int step = 0; step < 60000; ++step) {
        const int64_t key = randomKey();
        const unsigned op = rng() % 10;
        if (op < 5) {
            t.insert(nextValue, key);
            model.emplace(key, nextValue++);
        } else if (op == 5) {  // put replaces the first entry of the key, else inserts
            // Read before put, because the model has to drop exactly the entry that put replaces.
            const uint64_t old = t.find(key);
            t.put(nextValue, key);
            if (old != 0) {
                ASSERT_TRUE(eraseFromModel(key, old));
            }
            model.emplace(key, nextValue++);
        } else if (op == 6) {
            // With duplicates the table chooses which entry goes. The returned value tells the
            // model which one to erase.
            const uint64_t removed = t.remove(key);
            ASSERT_EQ(removed != 0, model.count(key) != 0);
            if (removed != 0) {
                ASSERT_TRUE(eraseFromModel(key, removed));
            }
        } else if (op == 7) {  // walk a key and drop every other entry on the way
            // Taken before the walk, which erases from the model as it goes.
            const std::vector<uint64_t> before = modelValues(key);
            std::vector<uint64_t> walked;
            bool drop = false;
            for (uint64_t v = t.findFirst(key); v != 0; v = t.findNext(key)) {
                walked.push_back(v);
                // Drops the first, third, fifth and so on, which shows that findNext still finds
                // the rest after a removal at the cursor.
                drop = !drop;
                if (drop) {
                    ASSERT_EQ(t.removeCurrent(), v);
                    ASSERT_TRUE(eraseFromModel(key, v));
                }
            }
            std::sort(walked.begin(), walked.end());
            ASSERT_EQ(walked, before) << "key " << key;
        } else {
            std::vector<uint64_t> found = t.findAll(key);
            if (!found.empty()) {
                ASSERT_EQ(t.find(key), found.front());
            }
            std::sort(found.begin(), found.end());
            ASSERT_EQ(found, modelValues(key)) << "key " << key;
        }
        ASSERT_EQ(t.count(), model.size());
    }
    EXPECT_GE(t.capacity(), 256u << 6);  // grew through several doublings

    std::vector<std::pair<int64_t, uint64_t>> walked, expected(model.begin(), model.end());
    // The walk yields values only. The keys are filled in from the snapshot at the same index, so
    // both must list the entries in the same order.
    for (uint64_t v = t.first(); v != 0; v = t.next()) walked.emplace_back(0, v);
    const auto snap = t.snapshot();
    ASSERT_EQ(walked.size(), snap.size());
    for (size_t i = 0; i < snap.size(); ++i) {
        ASSERT_EQ(walked[i].second, snap[i].value);
        walked[i].first = snap[i].key;
    }
    std::sort(walked.begin(), walked.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(walked, expected);
}

}  // namespace
}  // namespace salvor
