// The thumbnail cache and its collector thread with a fake producer: newest request first, least
// recently used out, failures remembered, a new cell count drops what was made for the old cells, and the
// thread ends cleanly even while the producer is busy.

#include "ui/controls/thumb_collector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "support/captured_log.h"

using namespace salvor;
using Cache = ThumbCache<std::string>;

namespace {

// Serves the newest request as the collector does, with a picture named after the cell.
int32_t serveOne(Cache& cache) {
    const std::optional<Cache::Request> r = cache.peek();
    if (!r) return -1;
    cache.store(*r, "cell " + std::to_string(r->index));
    cache.finish(*r);
    return r->index;
}

}  // namespace

TEST(ThumbCache, NewestRequestFirstAndLeastRecentlyUsedOut) {
    Cache cache(3);
    cache.setCount(100);
    for (int32_t i : {1, 2, 3, 1, 3}) cache.request(i);  // asked again: to the end, once
    EXPECT_EQ(cache.requests(), (std::vector<int32_t>{2, 1, 3}));
    EXPECT_EQ(serveOne(cache), 3);
    EXPECT_EQ(serveOne(cache), 1);
    EXPECT_EQ(serveOne(cache), 2);
    EXPECT_EQ(serveOne(cache), -1);

    // Full: touching 3 protects it, so 1 is the least recently used and goes for 4.
    EXPECT_EQ(cache.get(3, true).picture, "cell 3");
    EXPECT_TRUE(cache.requests().empty()) << "a cached cell is not asked for again";
    cache.request(4);
    EXPECT_EQ(serveOne(cache), 4);
    EXPECT_EQ(cache.cachedCount(), 3);
    EXPECT_EQ(cache.get(1, false).has, Cache::Has::Nothing);
    EXPECT_EQ(cache.get(3, false).has, Cache::Has::Made);
    cache.setCapacity(1);
    EXPECT_EQ(cache.cachedCount(), 1);
    EXPECT_EQ(cache.get(3, false).has, Cache::Has::Made) << "the most recently used stays";

    // Cells outside the count are never asked for.
    cache.request(100);
    cache.request(-1);
    EXPECT_TRUE(cache.requests().empty());
}

// A cell that gave no picture is remembered: painting it again asks for nothing.
TEST(ThumbCache, RemembersCellsWithoutPicture) {
    Cache cache(10);
    cache.setCount(5);
    EXPECT_EQ(cache.get(2, true).has, Cache::Has::Nothing);
    const std::optional<Cache::Request> r = cache.peek();
    ASSERT_TRUE(r);
    EXPECT_TRUE(cache.store(*r, std::nullopt));
    cache.finish(*r);
    for (int paint = 0; paint < 3; ++paint) EXPECT_EQ(cache.get(2, true).has, Cache::Has::NoPicture);
    EXPECT_TRUE(cache.requests().empty());

    // A damaged picture is remembered as such; a picture made is never damaged.
    cache.request(3);
    const std::optional<Cache::Request> broken = cache.peek();
    ASSERT_TRUE(broken);
    EXPECT_TRUE(cache.store(*broken, {std::nullopt, true}));
    cache.finish(*broken);
    EXPECT_EQ(cache.get(3, true).has, Cache::Has::Damaged);
    cache.request(4);
    const std::optional<Cache::Request> made = cache.peek();
    ASSERT_TRUE(made);
    EXPECT_TRUE(cache.store(*made, {std::string("cell 4"), true}));
    cache.finish(*made);
    EXPECT_EQ(cache.get(4, false).has, Cache::Has::Made);
}

TEST(ThumbCache, NewCountAndScrollingDropStaleWork) {
    test::CapturedLog log;
    Cache cache(10);
    cache.setCount(50);
    for (int32_t i = 0; i < 20; ++i) cache.request(i);
    const std::optional<Cache::Request> old = cache.peek();
    ASSERT_TRUE(old);
    EXPECT_EQ(old->index, 19);

    // The user scrolled: only cells 8..15 are painted or prefetched now.
    cache.setShown(8, 4, 15);
    EXPECT_EQ(cache.requests(), (std::vector<int32_t>{8, 9, 10, 11, 12, 13, 14, 15}));
    EXPECT_TRUE(cache.isVisible(11));
    EXPECT_FALSE(cache.isVisible(12));

    // Another folder: the picture made for the old cell 19 fits no cell of the new one.
    cache.setCount(30);
    EXPECT_TRUE(cache.requests().empty());
    EXPECT_FALSE(cache.store(*old, "stale"));
    EXPECT_EQ(cache.get(19, false).has, Cache::Has::Nothing);
    cache.request(5);
    const std::optional<Cache::Request> fresh = cache.peek();
    cache.setCount(3);  // fewer cells than the request's
    EXPECT_FALSE(cache.store(*fresh, "gone"));
    EXPECT_EQ(cache.cachedCount(), 0);
}

TEST(ThumbCache, CapacityIsTwoScreensAtLeast) {
    EXPECT_EQ(thumbCacheCapacity(200, 336), 672);  // 80-pixel cells on a large screen
    EXPECT_EQ(thumbCacheCapacity(200, 40), 200);
    EXPECT_EQ(thumbCacheCapacity(0, 10), 20);
    EXPECT_EQ(thumbCacheCapacity(-5, 0), 2);
    EXPECT_EQ(thumbCacheCapacity(int64_t{1} << 40, 1), 1'000'000);
}

namespace {

// A producer the test opens and closes; it records the cells it was asked for.
struct Gate {
    std::mutex lock;
    std::condition_variable_any changed;
    bool open = false;
    std::vector<int32_t> produced;
    int32_t waiting = -1;  // the cell the producer waits with
    int stored = 0;
    bool sawStop = false;

    std::optional<std::string> produce(int32_t index, std::stop_token stop) {
        std::unique_lock l(lock);
        waiting = index;
        changed.notify_all();
        changed.wait(l, stop, [&] { return open; });
        if (stop.stop_requested()) sawStop = true;
        waiting = -1;
        produced.push_back(index);
        changed.notify_all();
        return "cell " + std::to_string(index);
    }
    template <class Pred> bool waitFor(Pred pred) {
        std::unique_lock l(lock);
        return changed.wait_for(l, std::chrono::seconds(30), pred);
    }
    void setOpen() {
        std::scoped_lock l(lock);
        open = true;
        changed.notify_all();
    }
    void noteStored() {
        std::scoped_lock l(lock);
        ++stored;
        changed.notify_all();
    }
};

}  // namespace

TEST(ThumbCollector, ServesNewestFirstOnItsThread) {
    Gate gate;
    std::vector<bool> busy;
    std::mutex busyLock;
    ThumbCollector<std::string> collector(
        [&](int32_t i, std::stop_token stop) { return gate.produce(i, stop); },
        [&](int32_t) { gate.noteStored(); },
        [&](bool b) {
            std::scoped_lock l(busyLock);
            busy.push_back(b);
        });
    auto& cache = collector.cache();
    cache.setCount(10);
    cache.setShown(0, 10, 9);
    cache.request(0);
    ASSERT_TRUE(gate.waitFor([&] { return gate.waiting == 0; }));
    for (int32_t i = 1; i <= 4; ++i) cache.request(i);
    gate.setOpen();
    ASSERT_TRUE(gate.waitFor([&] { return gate.stored == 5; }));
    EXPECT_EQ(gate.produced, (std::vector<int32_t>{0, 4, 3, 2, 1}));
    for (int32_t i = 0; i <= 4; ++i) EXPECT_EQ(cache.get(i, false).picture, "cell " + std::to_string(i));
    collector.stop();
    std::scoped_lock l(busyLock);
    ASSERT_FALSE(busy.empty());
    EXPECT_TRUE(busy.front());
}

TEST(ThumbCollector, NewCountWhileProducingAndStopWhileBlocked) {
    test::CapturedLog log;
    Gate gate;
    auto collector = std::make_unique<ThumbCollector<std::string>>(
        [&](int32_t i, std::stop_token stop) { return gate.produce(i, stop); },
        [&](int32_t) { gate.noteStored(); }, nullptr);
    auto& cache = collector->cache();
    cache.setCount(10);
    cache.request(7);
    ASSERT_TRUE(gate.waitFor([&] { return gate.waiting == 7; }));
    cache.setCount(5);  // the folder changed while cell 7 was being made
    cache.request(2);
    gate.setOpen();
    ASSERT_TRUE(gate.waitFor([&] { return gate.produced.size() == 2; }));
    collector->stop();
    EXPECT_EQ(cache.get(7, false).has, Cache::Has::Nothing);
    EXPECT_EQ(cache.get(2, false).picture, "cell 2");
    EXPECT_EQ(log.count("***freeing unused bitmap***"), 1) << log.all();

    // Going while the producer waits: it is told to stop, returns, and the thread ends.
    Gate blocked;
    collector = std::make_unique<ThumbCollector<std::string>>(
        [&](int32_t i, std::stop_token stop) { return blocked.produce(i, stop); }, nullptr, nullptr);
    collector->cache().setCount(3);
    collector->cache().request(1);
    ASSERT_TRUE(blocked.waitFor([&] { return blocked.waiting == 1; }));
    collector.reset();
    EXPECT_TRUE(blocked.sawStop);
    EXPECT_EQ(log.count("TThumbCollector finished"), 2);
}
