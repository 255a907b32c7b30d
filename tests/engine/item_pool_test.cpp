// The pools items take their memory from: which pool a listed item lands in, every way an item leaves a
// tree giving its slot back, and items that outlive their volume. The sanitizer build stops on a slot
// freed twice or used after it went back.

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/format.h"
#include "engine/item_pool.h"
#include "engine/recovery_params.h"
#include "engine/volume_item.h"
#include "support/fake_volume.h"

namespace salvor {
namespace {

using test::FakeEntry;
using test::fakeFile;
using test::fakeFolder;
using test::FakeVolume;
using test::FakeVolumeItem;

// A folder of `files` files, every fourth name long enough to need memory of its own.
FakeEntry folderOf(const std::string& name, int files) {
    std::vector<FakeEntry> children;
    for (int i = 0; i < files; ++i)
        children.push_back(
            fakeFile(Format(i % 4 ? "f%d" : "a file name longer than any short string %d", i)));
    return fakeFolder(name, std::move(children));
}

TEST(ItemPool, ListedItemsLiveInTheirVolumesPool) {
    FakeVolume volume(nullptr, nullptr);
    FakeVolume other(nullptr, nullptr);
    auto* root = static_cast<FakeVolumeItem*>(
        volume.setRootItem(makeObject<FakeVolumeItem>("root", &volume, true)) ? volume.getRootItem()
                                                                              : nullptr);
    ASSERT_NE(root, nullptr);
    root->listing = {folderOf("a", 300), folderOf("b", 5), fakeFile("c")};
    ASSERT_TRUE(root->loadChildren());
    ItemPool& pool = volume.itemPool();
    TVolumeItem* a = root->getChild(0, true);
    ASSERT_TRUE(a->loadChildren());
    EXPECT_EQ(pool.liveItems(), 303u);
    for (int i = 0; i < a->getChildCount(true); ++i) EXPECT_EQ(ItemPool::poolOf(a->getChild(i, true)), &pool);
    // A child folder reserves its slots at once: no doubling past what it lists.
    EXPECT_EQ(a->getChildCount(true), 300);
    // Another volume's listing goes to that volume's pool; items made outside a listing to the shared one.
    auto loose = makeObject<FakeVolumeItem>("loose", &other, true);
    loose->listing = {fakeFile("x"), fakeFile("y")};
    ASSERT_TRUE(loose->loadChildren());
    EXPECT_EQ(ItemPool::poolOf(loose.get()), &ItemPool::shared());
    EXPECT_EQ(ItemPool::poolOf(loose->getChild(0, true)), &other.itemPool());
    EXPECT_EQ(other.itemPool().liveItems(), 2u);
    EXPECT_EQ(pool.liveItems(), 303u);
}

TEST(ItemPool, EveryWayOutOfTheTreeGivesTheSlotBack) {
    TScanParams params(roAutoRemoveEmptyFolders);
    FakeVolume volume(nullptr, &params);
    auto root = makeObject<FakeVolumeItem>("root", &volume, true);
    root->listing = {folderOf("full", 200), fakeFolder("empty1"),  fakeFolder("empty2"),
                     folderOf("gone", 50),  folderOf("taken", 10), fakeFile("file")};
    ASSERT_TRUE(root->loadChildren());
    ItemPool& pool = volume.itemPool();
    for (int i = 0; i < root->getChildCount(true); ++i) root->getChild(i, true)->loadChildren();
    EXPECT_EQ(pool.liveItems(), 6u + 200 + 50 + 10);
    const size_t blocks = pool.blockCount();

    // Pruning the empty folders.
    root->removeEmptyFolders(Recursive::No, 0, LoadChildren::No);
    EXPECT_EQ(root->getChildCount(true), 4);
    EXPECT_EQ(pool.liveItems(), 4u + 200 + 50 + 10);
    // Removing a folder with its children.
    ASSERT_TRUE(root->removeChild(root->getChild(1, true)));
    EXPECT_EQ(pool.liveItems(), 3u + 200 + 10);
    // Taking a folder out: its items stay valid with the new owner, then go back when it frees them.
    std::unique_ptr<TVolumeItem> taken = root->releaseChild(root->getChild(1, true));
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->getChild(9, true)->getName(), "f9");
    EXPECT_EQ(pool.liveItems(), 3u + 200 + 10);
    taken.reset();
    EXPECT_EQ(pool.liveItems(), 2u + 200);
    // Listing a folder again: the slots of the first listing are used for the second.
    TVolumeItem* full = root->getChild(0, true);
    std::set<const TVolumeItem*> first;
    for (int i = 0; i < full->getChildCount(true); ++i) first.insert(full->getChild(i, true));
    full->clearChildren();
    EXPECT_EQ(pool.liveItems(), 2u);
    ASSERT_TRUE(full->loadChildren());
    EXPECT_EQ(full->getChildCount(true), 200);
    EXPECT_EQ(full->getChild(0, true)->getName(), "a file name longer than any short string 0");
    for (int i = 0; i < full->getChildCount(true); ++i) EXPECT_TRUE(first.count(full->getChild(i, true)));
    EXPECT_EQ(pool.blockCount(), blocks);
    EXPECT_EQ(pool.liveItems(), 202u);
    // The whole tree.
    root.reset();
    EXPECT_EQ(pool.liveItems(), 0u);
}

TEST(ItemPool, ItemsOutliveTheirVolumeAndGoWithTheLast) {
    constexpr int kDepth = 50000;
    auto volume = std::make_unique<FakeVolume>(nullptr, nullptr);
    TVolumeItem* root = volume->createRootItem("root");
    std::unique_ptr<TVolumeItem> tree = volume->takeRootItem();
    {
        ItemPoolScope scope(&volume->itemPool());
        TVolumeItem* tip = root;
        for (int i = 0; i < kDepth; ++i)
            tip = tip->addNewChild<FakeVolumeItem>(Format("level %d of the chain", i), volume.get(), true);
    }
    EXPECT_EQ(volume->itemPool().liveItems(), static_cast<size_t>(kDepth));
    EXPECT_GT(volume->itemPool().blockCount(), 1u);
    // The volume goes first: its items stay whole until their owner frees them (the sanitizer's leak
    // check sees the pool go with the last one).
    volume->unlinkRootItem();
    volume.reset();
    TVolumeItem* deep = tree.get();
    for (int i = 0; i < kDepth; ++i) deep = deep->getChild(0, true);
    EXPECT_EQ(deep->getName(), Format("level %d of the chain", kDepth - 1));
    tree.reset();

    // The tree goes with the volume that holds its root.
    auto holder = std::make_unique<FakeVolume>(nullptr, nullptr);
    TVolumeItem* top = holder->createRootItem("root");
    {
        ItemPoolScope scope(&holder->itemPool());
        for (int i = 0; i < 1000; ++i) top = top->addNewChild<FakeVolumeItem>("d", holder.get(), true);
    }
    EXPECT_EQ(holder->itemPool().liveItems(), 1000u);
    holder.reset();
}

TEST(ItemPool, EmptiedPoolKeepsOneBlockAndThreadsShareIt) {
    FakeVolume volume(nullptr, nullptr);
    ItemPool& pool = volume.itemPool();
    constexpr int kThreads = 4;
    constexpr int kItems = 20000;
    std::vector<std::unique_ptr<TVolumeItem>> roots(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ItemPoolScope scope(&pool);
            roots[t] = makeObject<FakeVolumeItem>("root", &volume, true);
            for (int i = 0; i < kItems; ++i) roots[t]->addNewChild<FakeVolumeItem>("f", &volume, false);
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(pool.liveItems(), static_cast<size_t>(kThreads) * (kItems + 1));
    EXPECT_GT(pool.blockCount(), 1u);
    for (auto& root : roots) root.reset();
    EXPECT_EQ(pool.liveItems(), 0u);
    EXPECT_EQ(pool.blockCount(), 1u);
    // The kept block serves again.
    ItemPoolScope scope(&pool);
    auto again = makeObject<FakeVolumeItem>("again", &volume, false);
    EXPECT_EQ(pool.liveItems(), 1u);
    EXPECT_EQ(pool.blockCount(), 1u);
}

// A block that cannot be had for a new slot size fails that item alone: once the pool has emptied and
// started over, items of that size and of the others get slots in blocks of the pool again.
TEST(ItemPool, ABlockRefusedForANewSizeLeavesThePoolWhole) {
    FakeVolume volume(nullptr, nullptr);
    ItemPool& pool = volume.itemPool();
    ItemPoolScope scope(&pool);
    void* kept = ItemPool::allocate(40);
    ItemPool::setBlockAllocator([](size_t, size_t) -> void* { return nullptr; });
    EXPECT_THROW(ItemPool::allocate(200), std::bad_alloc);
    ItemPool::setBlockAllocator(nullptr);
    ItemPool::release(kept);  // the pool empties and starts over
    EXPECT_EQ(pool.liveItems(), 0u);
    for (const size_t bytes : {size_t{200}, size_t{40}}) {
        SCOPED_TRACE(bytes);
        void* p = ItemPool::allocate(bytes);
        // Checked before it is touched: a slot near address 0 is no slot of a block.
        ASSERT_GE(reinterpret_cast<uintptr_t>(p), ItemPool::kBlockBytes);
        EXPECT_EQ(ItemPool::poolOf(p), &pool);
        std::memset(p, 0xA5, bytes);
        ItemPool::release(p);
    }
    EXPECT_EQ(pool.blockCount(), 2u);
}

}  // namespace
}  // namespace salvor
