// The folder lister: folders are read on its own thread while it holds the tree, and reported through the
// engine's queue; folders queued for a tree that goes are never read, and a report about a tree that went
// while it was read is dropped.

#include "engine/folder_lister.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <new>
#include <thread>
#include <vector>

#include "core/event_queue.h"
#include "support/fake_volume.h"

using namespace salvor;
using salvor::test::fakeFile;
using salvor::test::fakeFolder;
using salvor::test::FakeVolumeItem;

namespace {

struct Rig {
    EventQueue queue;  // drained by the test's own thread
    std::atomic<uint64_t> generation{1};
    std::atomic<int> holds{0};
    std::atomic<int> maxHolds{0};
    TFolderLister lister{queue,
                         {[this](bool hold) {
                              holds += hold ? 1 : -1;
                              if (holds > maxHolds) maxHolds = holds.load();
                              queue.notify();
                          },
                          [this] { return generation.load(); }}};
    std::vector<TVolumeItem*> reported;

    void request(TVolumeItem* folder) {
        lister.request(folder, [this](TVolumeItem* listed) { reported.push_back(listed); });
    }
};

std::unique_ptr<FakeVolumeItem> folderWith(const std::string& name, std::vector<test::FakeEntry> entries) {
    auto folder = std::make_unique<FakeVolumeItem>(name, nullptr, true);
    folder->listing = std::move(entries);
    return folder;
}

}  // namespace

TEST(FolderLister, ReadsOnItsThreadHoldingTheTreeAndReportsThroughTheQueue) {
    Rig rig;
    auto docs = folderWith("docs", {fakeFile("b.txt"), fakeFile("a.txt"), fakeFolder("sub")});
    auto empty = folderWith("empty", {});
    rig.request(docs.get());
    rig.request(empty.get());
    rig.queue.waitUntil([&] { return rig.reported.size() == 2; });
    EXPECT_EQ(rig.reported, (std::vector<TVolumeItem*>{docs.get(), empty.get()}));
    // Listed and sorted (folders first) before the report; an empty folder is reported too.
    ASSERT_EQ(docs->getChildCount(true), 3);
    EXPECT_EQ(docs->getChild(0, true)->getName(), "sub");
    EXPECT_EQ(docs->getChild(1, true)->getName(), "a.txt");
    EXPECT_EQ(empty->addChildrenCalls, 1);
    EXPECT_EQ(rig.maxHolds, 1);
    rig.queue.waitUntil([&] { return rig.holds == 0; });
}

TEST(FolderLister, FoldersOfATreeThatGoesAreNotReadAndTheirReportIsDropped) {
    Rig rig;
    auto slow = folderWith("slow", {fakeFile("x")});
    auto queued1 = folderWith("queued1", {fakeFile("y")});
    auto queued2 = folderWith("queued2", {fakeFile("z")});
    std::promise<void> diskAnswers;
    std::shared_future<void> answer = diskAnswers.get_future().share();
    std::atomic<bool> reading{false};
    slow->beforeListing = [&] {
        reading = true;
        rig.queue.notify();
        answer.wait();
    };
    rig.request(slow.get());
    rig.request(queued1.get());
    rig.request(queued2.get());
    rig.queue.waitUntil([&] { return reading.load(); });
    // The engine frees the tree: the queued folders are forgotten, the one being read holds the tree
    // until it is done, and the new tree has a new generation.
    EXPECT_EQ(rig.holds, 1);
    rig.lister.forgetQueued();
    EXPECT_EQ(rig.lister.queuedCount(), 0U);
    rig.generation = 2;
    diskAnswers.set_value();
    rig.queue.waitUntil([&] { return rig.holds == 0; });
    rig.queue.drain();
    EXPECT_TRUE(rig.reported.empty());
    EXPECT_EQ(queued1->addChildrenCalls, 0);
    EXPECT_EQ(queued2->addChildrenCalls, 0);

    // A folder queued for the new tree is read as usual.
    rig.request(queued1.get());
    rig.queue.waitUntil([&] { return rig.reported.size() == 1; });
    EXPECT_EQ(queued1->getChildCount(true), 1);
}

// Taking the tree and posting the report run on the lister's thread too: when one of them throws (no
// memory), that folder goes unreported, the tree is let go, and the thread lists the next folder.
TEST(FolderLister, AnExceptionOnTheWayCostsOneReportNotTheThread) {
    for (const bool failHold : {true, false}) {
        SCOPED_TRACE(failHold ? "taking the tree" : "after the listing");
        EventQueue queue;
        std::atomic<int> holds{0};
        std::atomic<bool> thrown{false};
        const std::thread::id testThread = std::this_thread::get_id();
        TFolderLister lister{queue,
                             {[&](bool hold) {
                                  if (hold && failHold && !thrown.exchange(true)) throw std::bad_alloc();
                                  holds += hold ? 1 : -1;
                                  queue.notify();
                              },
                              [&]() -> uint64_t {
                                  // The lister's own check, not the request's nor the report's.
                                  if (!failHold && std::this_thread::get_id() != testThread &&
                                      !thrown.exchange(true))
                                      throw std::bad_alloc();
                                  return 1;
                              }}};
        std::vector<TVolumeItem*> reported;
        auto first = folderWith("first", {fakeFile("a")});
        auto second = folderWith("second", {fakeFile("b")});
        lister.request(first.get(), [&](TVolumeItem* f) { reported.push_back(f); });
        lister.request(second.get(), [&](TVolumeItem* f) { reported.push_back(f); });
        queue.waitUntil([&] { return reported.size() == 1 && holds == 0; });
        EXPECT_TRUE(thrown);
        EXPECT_EQ(reported, std::vector<TVolumeItem*>{second.get()});
        EXPECT_EQ(holds, 0);
    }
}
