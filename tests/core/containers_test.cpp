/*
 * Checks the growable vectors, the map and the set: their order, their index checks, and who owns
 * a stored object. Index checks for get and set go by capacity, so slots above the count can still
 * be read and written, while remove, pop and the other removing calls go by the count. The owning
 * vector is tested with objects that count their live instances, which exposes leaks and early
 * frees. Sorting, the map and removal are also compared with standard containers or with the
 * original positions of the items.
 */
#include "core/containers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace salvor {
namespace {

// The caller names E and the compiler deduces Fn. An exception that is not an E passes through
// uncaught and fails the calling test; one derived from E is accepted if its message matches.
template <class E, class Fn> void expectThrowWith(Fn&& fn, const std::string& message) {
    try {
        fn();
        ADD_FAILURE() << "nothing raised, expected " << message;
    } catch (const E& e) {
        EXPECT_EQ(e.message(), message);
    }
}

TEST(TVector, GrowsByDoublingAndChecksIndexes) {
    TVector<int32_t> v(16);
    for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(v.add(i * 10), static_cast<uint32_t>(i));
    EXPECT_EQ(v.capacity(), 16u);
    // The 17th item finds 16 slots full, and doubling gives 32. The count is then 17, so slots 17
    // to 31 exist but hold no item.
    EXPECT_EQ(v.add(160), 16u);
    EXPECT_EQ(v.capacity(), 32u);
    EXPECT_EQ(v.count(), 17u);

    // Slots between the count and the capacity exist; the capacity itself does not.
    EXPECT_EQ(v.get(17), 0);
    v.set(31, 7);
    EXPECT_EQ(v.get(31), 7);
    expectThrowWith<EBadIndex>([&] { v.get(32); }, "Bad index passed to vector get!");
    expectThrowWith<EBadIndex>([&] { v.set(32, 1); }, "Bad index passed to vector set!");
    expectThrowWith<EBadIndex>([&] { v.get(UINT32_MAX); }, "Bad index passed to vector get!");
    // remove tests the count, with the set message.
    expectThrowWith<EBadIndex>([&] { v.remove(17); }, "Bad index passed to vector set!");
    EXPECT_EQ(v.count(), 17u);

    // Removing the last item leaves it readable in its old slot.
    EXPECT_EQ(v.remove(16), 160);
    EXPECT_EQ(v.count(), 16u);
    EXPECT_EQ(v.get(16), 160);

    // Removing from the middle moves the later items down.
    v.remove(3);
    EXPECT_EQ(v.count(), 15u);
    EXPECT_EQ(v.get(3), 40);
    EXPECT_EQ(v.get(14), 150);

    uint32_t pos = 99;
    EXPECT_TRUE(v.indexOf(150, pos));
    EXPECT_EQ(pos, 14u);
    EXPECT_FALSE(v.indexOf(30, pos));  // removed
    // A failed search sets pos to 0, which is also a valid index, so the return value has to be
    // checked first.
    EXPECT_EQ(pos, 0u);
    EXPECT_FALSE(v.indexOf(160, pos));  // above the count

    v.clear();
    EXPECT_TRUE(v.isEmpty());
    EXPECT_EQ(v.capacity(), 32u);
    expectThrowWith<EInvalidOperation>([&] { v.pop(); }, "vector is empty!");
    // The failed pop must leave the count at 0; lowering an unsigned 0 would wrap to the largest
    // value.
    EXPECT_EQ(v.count(), 0u);
}

TEST(TVector, ZeroInitialCapacityStillGrows) {
    // Doubling 0 gives 0, so growth from an empty start needs a step of its own.
    TVector<uint64_t> v(0);
    for (uint64_t i = 0; i < 100; ++i) v.add(i);
    ASSERT_EQ(v.count(), 100u);
    for (uint32_t i = 0; i < 100; ++i) EXPECT_EQ(v.get(i), i);
    EXPECT_EQ(v.pop(), 99u);
    EXPECT_EQ(v.count(), 99u);

    TManagedVector<int> m(0);
    for (int i = 0; i < 10; ++i) m.add(std::make_unique<int>(i));
    EXPECT_EQ(*m.get(9), 9);
}

// Carries its starting position, so that a sort can be checked for keeping equal keys in their
// first order.
struct Keyed {
    int key;
    int order;  // position before sorting
};

TEST(TVector, SortEndsOnEqualAndSortedInputsAndKeepsEqualItemsInPlace) {
    // Large enough to expose a sort that turns quadratic on equal or sorted input: comparing each
    // pair would take about 2 * 10^10 comparisons.
    constexpr int kN = 200000;
    // True means the item may stand at or after the pivot. It also returns true for equal keys, so
    // a partition loop that moves on for as long as it holds has nothing to stop it among equal
    // items.
    const auto ascending = [](const Keyed& item, const Keyed& pivot) { return item.key >= pivot.key; };
    struct Case {
        const char* what;
        std::function<int(int)> key;
    };
    // The largest product in the last case, 199999 * 7919, is about 1.58 * 10^9 and still fits in
    // an int.
    const Case cases[] = {{"all equal", [](int) { return 7; }},
                          {"already sorted", [](int i) { return i; }},
                          {"reversed", [](int i) { return kN - i; }},
                          {"few distinct", [](int i) { return (i * 7919) % 5; }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TRecordVector<Keyed> v(16);
        for (int i = 0; i < kN; ++i) v.add(Keyed{c.key(i), i});
        v.sort(ascending);
        ASSERT_EQ(v.count(), static_cast<uint32_t>(kN));
        for (uint32_t i = 1; i < v.count(); ++i) {
            const Keyed& a = v.get(i - 1);
            const Keyed& b = v.get(i);
            ASSERT_TRUE(a.key < b.key || (a.key == b.key && a.order < b.order)) << "at " << i;
        }
    }
}

TEST(TVector, SortAgreesWithTheStandardSortBothWays) {
    std::mt19937_64 rng(42);
    TVector<uint64_t> v(4);
    std::vector<uint64_t> model;
    for (int i = 0; i < 5000; ++i) {
        const uint64_t x = rng() % 1000;
        v.add(x);
        model.push_back(x);
    }
    v.add(12345);  // above the count after the pop: must stay out of the sort
    v.pop();
    v.sort([](uint64_t item, uint64_t pivot) { return item <= pivot; });  // descending
    std::sort(model.begin(), model.end(), std::greater<>());
    EXPECT_TRUE(std::equal(model.begin(), model.end(), v.begin(), v.end()));
    // The popped value is still in the slot just above the count, which shows that the sort stayed
    // within the counted items.
    EXPECT_EQ(v.get(v.count()), 12345u);
}

TEST(TRecordVector, CopiesRecordsInAndOut) {
    struct Extent {
        uint64_t startBlock;
        uint32_t blockCount;
    };
    // Starting with one slot, the second add forces growth to two, so the first record must
    // survive the move. Index 2 is then the first that does not exist.
    TRecordVector<Extent> v(1);
    Extent e{1ull << 40, 8};
    v.add(e);
    e.blockCount = 9;  // the vector holds its own copy
    v.add(Extent{5, 6});
    Extent out{};
    v.get(0, out);
    EXPECT_EQ(out.startBlock, 1ull << 40);
    EXPECT_EQ(out.blockCount, 8u);
    expectThrowWith<EBadIndex>([&] { v.get(2, out); }, "Bad index passed to vector get!");
}

TEST(TIDVector, KeepsIdsWithTheirItemsThroughGrowthAndRemoval) {
    TIDVector<int> v(2);
    // The ids differ in their upper 32 bits alone, so cutting them to 32 bits would turn each one
    // into 1.
    for (int i = 0; i < 40; ++i) v.add(i, 0x100000000ull * i + 1);
    // Doubling from 2 passes 4, 8, 16 and 32 before 40 items fit.
    EXPECT_EQ(v.capacity(), 64u);
    EXPECT_EQ(v.getID(39), 0x100000000ull * 39 + 1);
    v.remove(0);
    EXPECT_EQ(v.get(0), 1);
    EXPECT_EQ(v.getID(0), 0x100000000ull + 1);
    EXPECT_EQ(v.getID(38), 0x100000000ull * 39 + 1);
    EXPECT_EQ(v.getID(63), 0u);  // below the capacity
    expectThrowWith<EBadIndex>([&] { v.getID(64); }, "Bad index passed to vector get!");
    expectThrowWith<EBadIndex>([&] { v.set(64, 1, 1); }, "Bad index passed to vector set!");
    v.setCapacity(200);
    EXPECT_EQ(v.getID(199), 0u);
    EXPECT_EQ(v.getID(38), 0x100000000ull * 39 + 1);

    // Orders by remainder, which leaves many ties. Since each id can be worked out from its item,
    // the loop below notices an id that did not move along.
    v.sort([](int item, int pivot) { return item % 3 >= pivot % 3; });
    for (uint32_t i = 0; i < v.count(); ++i) {
        ASSERT_EQ(v.getID(i), 0x100000000ull * v.get(i) + 1) << "id parted from its item at " << i;
        if (i > 0) {
            ASSERT_LE(v.get(i - 1) % 3, v.get(i) % 3);
        }
    }
}

// An object that counts its instances and can look at its owner while it is destroyed.
struct Tracked {
    static inline int sLive = 0;
    explicit Tracked(int id) : id(id) { ++sLive; }
    ~Tracked() {
        // The count drops before the callback runs, so a callback already sees this object as
        // gone.
        --sLive;
        if (onDestroy) onDestroy(this);
    }
    int id;
    std::function<void(Tracked*)> onDestroy;
};

// Vectors local to a test body are destroyed before TearDown runs, so an object still counted
// there has leaked or was never handed back.
class TManagedVectorTest : public ::testing::Test {
protected:
    void SetUp() override { Tracked::sLive = 0; }
    void TearDown() override { EXPECT_EQ(Tracked::sLive, 0) << "objects leaked"; }

    static void fill(TManagedVector<Tracked>& v, std::initializer_list<int> ids) {
        for (int id : ids) v.add(std::make_unique<Tracked>(id));
    }
    static std::vector<int> ids(const TManagedVector<Tracked>& v) {
        std::vector<int> out;
        // An empty slot shows up as -1, which lets gaps be compared as part of the list.
        for (uint32_t i = 0; i < v.count(); ++i) out.push_back(v.get(i) ? v.get(i)->id : -1);
        return out;
    }
};

TEST_F(TManagedVectorTest, FreesWhatLeavesAndHandsOutWhatIsTaken) {
    TManagedVector<Tracked> v(2);
    fill(v, {0, 1, 2, 3, 4});
    EXPECT_EQ(Tracked::sLive, 5);

    v.set(1, std::make_unique<Tracked>(10));  // frees 1
    EXPECT_EQ(Tracked::sLive, 5);
    EXPECT_EQ(ids(v), (std::vector<int>{0, 10, 2, 3, 4}));

    v.freeandshift(0);  // frees 0
    EXPECT_EQ(Tracked::sLive, 4);
    EXPECT_EQ(ids(v), (std::vector<int>{10, 2, 3, 4}));
    EXPECT_EQ(v.get(4), nullptr);  // the vacated slot names nothing
    expectThrowWith<EBadIndex>([&] { v.freeandshift(4); }, "Bad index passed to vector freeandshift!");
    expectThrowWith<EBadIndex>([&] { v.remove(4); }, "Bad index passed to vector set!");
    expectThrowWith<EBadIndex>([&] { v.get(8); }, "Bad index passed to vector get!");
    // Five adds grew the capacity from 2 to 8, so index 8 is refused. The rejected object must
    // still be freed, which the count of 4 below confirms.
    expectThrowWith<EBadIndex>([&] { v.set(8, std::make_unique<Tracked>(99)); },
                               "Bad index passed to vector set!");
    EXPECT_EQ(Tracked::sLive, 4);

    // Taking an object out hands over ownership without freeing it. The live count therefore
    // includes taken and last until the test ends.
    std::unique_ptr<Tracked> taken = v.remove(1);  // the caller now owns 2
    EXPECT_EQ(taken->id, 2);
    EXPECT_EQ(ids(v), (std::vector<int>{10, 3, 4}));
    std::unique_ptr<Tracked> last = v.pop();
    EXPECT_EQ(last->id, 4);
    EXPECT_EQ(v.get(2), nullptr);
    // Writing into the slot the popped object left must not free it.
    v.set(2, std::make_unique<Tracked>(20));
    EXPECT_EQ(last->id, 4);
    EXPECT_EQ(Tracked::sLive, 5);

    v.deleteLast();  // frees 3; the 20 stored above the count is not counted
    EXPECT_EQ(ids(v), (std::vector<int>{10}));
    v.deleteLast();
    expectThrowWith<EInvalidOperation>([&] { v.deleteLast(); }, "vector is empty!");
    expectThrowWith<EInvalidOperation>([&] { v.pop(); }, "vector is empty!");
    // TearDown checks that the 20 left above the count dies with the vector.
}

TEST_F(TManagedVectorTest, ClearAndDestroyFreeEverything) {
    {
        TManagedVector<Tracked> v(16);
        fill(v, {1, 2, 3});
        // Frees the objects but keeps the 16 slots; the refill then leaves two objects for the
        // destructor to free.
        v.clear();
        EXPECT_EQ(Tracked::sLive, 0);
        EXPECT_EQ(v.capacity(), 16u);
        fill(v, {4, 5});
    }
    EXPECT_EQ(Tracked::sLive, 0);
}

TEST_F(TManagedVectorTest, FreeItemEmptiesTheSlotBeforeTheObjectDies) {
    TManagedVector<Tracked> v(4);
    fill(v, {1, 2});
    bool sawEmptySlot = false;
    // Runs inside the object's destructor and looks at the slot. Clearing the slot after the
    // deletion would let this callback see a pointer to a dying object.
    v.get(1)->onDestroy = [&](Tracked*) { sawEmptySlot = v.get(1) == nullptr; };
    v.freeItem(1);
    EXPECT_TRUE(sawEmptySlot);
    EXPECT_EQ(v.count(), 2u);  // the slot stays counted until pack
}

TEST_F(TManagedVectorTest, PackClosesGapsInOrderWithoutTouchingModified) {
    TManagedVector<Tracked> v(16);
    fill(v, {1, 2, 3, 4, 5});  // X nil nil Y Z
    v.freeItem(1);
    v.freeItem(2);
    // freeItem has just set the flag, so it is cleared here to show that pack does not set it
    // again.
    v.setModified(false);
    v.pack();
    EXPECT_FALSE(v.modified());
    EXPECT_EQ(ids(v), (std::vector<int>{1, 4, 5}));
    EXPECT_EQ(v.get(3), nullptr);
    EXPECT_EQ(v.get(4), nullptr);
    EXPECT_EQ(Tracked::sLive, 3);

    // With no items, a pack that started from count - 1 would wrap to a huge index.
    TManagedVector<Tracked> empty(4);
    empty.pack();
    EXPECT_EQ(empty.count(), 0u);
}

TEST_F(TManagedVectorTest, EveryChangeSetsModified) {
    TManagedVector<Tracked> v(4);
    EXPECT_TRUE(v.modified());
    fill(v, {1, 2, 3});
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    // The cases share one vector and depend on their order. freeItem empties slot 0 and
    // freeandshift then removes that slot, so the sort, whose comparison reads both objects, meets
    // no null. By the time clear runs the vector is already empty, and it must set the flag even
    // so.
    const Case cases[] = {
        {"add", [&] { v.add(std::make_unique<Tracked>(4)); }},
        {"set", [&] { v.set(0, std::make_unique<Tracked>(5)); }},
        {"freeItem", [&] { v.freeItem(0); }},
        {"freeandshift", [&] { v.freeandshift(0); }},
        {"pop", [&] { v.pop(); }},
        {"remove", [&] { v.remove(0); }},
        {"sort", [&] { v.sort([](Tracked* a, Tracked* b) { return a->id >= b->id; }); }},
        {"deleteLast", [&] { v.deleteLast(); }},
        {"clear", [&] { v.clear(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        v.setModified(false);
        c.change();
        EXPECT_TRUE(v.modified());
    }
}

TEST_F(TManagedVectorTest, SortOrdersObjects) {
    TManagedVector<Tracked> v(4);
    fill(v, {5, 3, 9, 3, 1});
    v.sort([](Tracked* item, Tracked* pivot) { return item->id >= pivot->id; });
    EXPECT_EQ(ids(v), (std::vector<int>{1, 3, 3, 5, 9}));
    // Sorting moves pointers about; it must neither free nor duplicate an object.
    EXPECT_EQ(Tracked::sLive, 5);
}

TEST(TMap, OrdersKeysAndKeepsCounts) {
    TMap<uint64_t, int> m;
    // The keys are picked to upset a wrong comparison: 2^63 is negative when read as signed, and
    // 2^32 becomes 0 when cut to 32 bits.
    m.put(1ull << 63, 3);
    m.put(1ull << 32, 2);
    m.put((1ull << 32) - 1, 1);
    m.put(0, 0);
    std::vector<uint64_t> keys;
    m.forEach([&](int& value, uint64_t key) {
        keys.push_back(key);
        value *= 10;  // by reference
    });
    EXPECT_EQ(keys, (std::vector<uint64_t>{0, (1ull << 32) - 1, 1ull << 32, 1ull << 63}));
    EXPECT_EQ(m.get(1ull << 63), 30);

    // Putting a key that is present replaces its value and leaves the count at 4. Removing an
    // absent key is likewise no error.
    m.put(1ull << 32, 7);
    EXPECT_EQ(m.count(), 4u);
    EXPECT_EQ(m.get(1ull << 32), 7);
    m.remove(12345);
    EXPECT_EQ(m.count(), 4u);
    m.remove(0);
    EXPECT_EQ(m.count(), 3u);
    EXPECT_FALSE(m.contains(0));
    expectThrowWith<EBadIndex>([&] { m.get(0); }, "Index not found!");
    m.clear();
    EXPECT_EQ(m.count(), 0u);
    int calls = 0;
    m.forEach([&](int&, uint64_t) { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(TMap, TextKeysCompareAsBytes) {
    TMap<std::string, std::string> m;
    // Byte order puts B (0x42) before a (0x61), and 0xC3 after both. Compared as signed chars,
    // 0xC3 would be negative and come before the letters.
    for (const char* k : {"b", "\xC3\xA4", "B", "a", ""}) m.put(k, k);
    std::string order;
    m.forEach([&](std::string&, const std::string& key) { order += "[" + key + "]"; });
    EXPECT_EQ(order, "[][B][a][b][\xC3\xA4]");
}

TEST(TMap, AgreesWithStdMapUnderRandomOperations) {
    std::mt19937_64 rng(7);
    TMap<uint32_t, uint64_t> m;
    std::map<uint32_t, uint64_t> model;
    for (int step = 0; step < 50000; ++step) {
        // The largest key is 1999 * 0x200000, just below 2^32, so keys do not wrap onto each other
        // but do pass 2^31. With 2000 keys over 50000 steps, replacing and removing present keys
        // happens often.
        const uint32_t key = static_cast<uint32_t>(rng() % 2000) * 0x200000u;  // high bits in use
        switch (rng() % 3) {
        case 0:
            m.put(key, step);
            model[key] = step;
            break;
        case 1:
            m.remove(key);
            model.erase(key);
            break;
        default:
            ASSERT_EQ(m.contains(key), model.count(key) == 1);
            // get throws for an absent key, so values are compared for keys the model holds.
            if (model.count(key)) {
                ASSERT_EQ(m.get(key), model[key]);
            }
        }
        ASSERT_EQ(m.count(), model.size());
    }
    std::vector<std::pair<uint32_t, uint64_t>> seen;
    m.forEach([&](uint64_t& v, uint32_t k) { seen.emplace_back(k, v); });
    // The model iterates in ascending key order, so this compares the order of forEach as well as
    // the contents.
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint64_t>>(model.begin(), model.end())));
}

TEST(TSet, AddsOnceAndAnswersMembership) {
    TSet<uint64_t> s;
    // The smallest and largest values must be ordinary members, so neither can serve as a mark for
    // an empty place.
    s.add(UINT64_MAX);
    s.add(0);
    s.add(UINT64_MAX);
    EXPECT_EQ(s.count(), 2u);
    EXPECT_TRUE(s.contains(UINT64_MAX));
    EXPECT_TRUE(s.contains(0));
    EXPECT_FALSE(s.contains(1));
}

}  // namespace
}  // namespace salvor
