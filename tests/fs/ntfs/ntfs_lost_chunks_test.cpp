// What the lost-file scan keeps, in chunks: nothing moves once kept (the scan hands out pointers to it),
// the entries of one index block lie next to each other, and the chunks' room stays near what is kept,
// however the runs come.

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fs/ntfs/ntfs_lost_chunks.h"

namespace salvor::ntfslost {
namespace {

TEST(NtfsLostChunks, KeptItemsStayWhereTheyAreInTheOrderAdded) {
    NtfsChunks<std::string> store(16);
    std::vector<const std::string*> where;
    for (int n = 0; n < 1000; ++n) where.push_back(&store.add("item " + std::to_string(n)));
    ASSERT_EQ(store.size(), 1000u);
    for (int n = 0; n < 1000; ++n) {
        EXPECT_EQ(*where[n], "item " + std::to_string(n));
        EXPECT_EQ(&store.at(static_cast<size_t>(n)), where[n]);
    }
    size_t seen = 0;
    store.forEach([&](const std::string& s) { EXPECT_EQ(&s, where[seen++]); });
    EXPECT_EQ(seen, 1000u);
    store.clear();
    EXPECT_EQ(store.size(), 0u);
    EXPECT_EQ(store.capacityBytes(), 0u);
}

TEST(NtfsLostChunks, RunsLieTogetherAndTheRoomStaysNearWhatIsKept) {
    // Small runs and runs too large to share a chunk, mixed: each run is contiguous and keeps its
    // values wherever later runs go; the room taken is what is kept plus at most one chunk and an
    // eighth of a chunk per chunk (the tail a run did not fit into).
    constexpr size_t kPerChunk = 256;
    NtfsChunks<uint32_t> store(kPerChunk);
    struct Kept {
        std::span<uint32_t> run;
        uint32_t first;
    };
    std::vector<Kept> kept;
    uint32_t next = 0;
    size_t total = 0;
    for (size_t n = 0; n < 400; ++n) {
        const size_t length = n % 7 == 0 ? 200 + n % 300 : n % 33;  // 0 to 32, or 200 to 499
        std::vector<uint32_t> run;
        for (size_t k = 0; k < length; ++k) run.push_back(next + static_cast<uint32_t>(k));
        const std::span<uint32_t> at = store.addRun(run);
        ASSERT_EQ(at.size(), length);
        kept.push_back({at, next});
        next += static_cast<uint32_t>(length);
        total += length;
    }
    for (const Kept& k : kept)
        for (size_t i = 0; i < k.run.size(); ++i) ASSERT_EQ(k.run[i], k.first + i);
    EXPECT_EQ(store.size(), total);
    const size_t keptBytes = total * sizeof(uint32_t);
    const size_t chunks = total / kPerChunk + 1;
    EXPECT_LE(store.capacityBytes(), keptBytes + (kPerChunk + chunks * kPerChunk / 8) * sizeof(uint32_t));
    // In runs, at(k) still walks the items in the order the chunks keep them.
    size_t seen = 0;
    store.forEach([&](uint32_t& v) { EXPECT_EQ(&v, &store.at(seen++)); });
    EXPECT_EQ(seen, total);
}

}  // namespace
}  // namespace salvor::ntfslost
