// Walks over whole item trees: the visit with its loading rules, and trees far deeper and wider than
// any stack or quadratic algorithm would survive.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/recovery_params.h"
#include "engine/volume_item.h"
#include "support/fake_volume.h"

namespace salvor {
namespace {

using test::fakeFile;
using test::fakeFolder;
using test::FakeVolume;
using test::FakeVolumeItem;

// Exercises tree operations on in-memory items: visiting, loading, renaming duplicates, removing
// empty folders, sorting, adding up sizes and freeing. A tree comes either from a listing, which
// stays pending until loadChildren or a recursive visit turns it into children, or from direct
// addNewChild calls. In getChild and getChildCount, true addresses all children and false only the
// folders. Where a tree has a volume, the scan parameters and the volume are declared before the
// root, so they outlive the items that use them.
bool endsWith(const std::string& s, const std::string& tail) {
    // The length test must come first: for a name shorter than the tail the unsigned subtraction
    // would wrap, and compare would throw for a position past the end.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Only stores the listing. The root has no children until something loads it, which lets the tests
// observe when loading happens.
std::unique_ptr<FakeVolumeItem> fakeRoot(std::vector<test::FakeEntry> listing) {
    auto root = std::make_unique<FakeVolumeItem>("root", nullptr, true);
    root->listing = std::move(listing);
    return root;
}

TEST(VolumeItemVisit, SearchLeavesFoldersWholeOrUnlisted) {
    auto root = fakeRoot(
        {fakeFolder("docs", {fakeFile("a.txt"), fakeFile("b.jpg"), fakeFolder("sub", {fakeFile("c.jpg")})}),
         fakeFolder("pics", {fakeFile("d.png")}), fakeFolder("other", {fakeFile("e.txt")})});
    TDummyVolumeItem results("SearchResults", nullptr, true);
    // The results folder only points at items that docs and sub own. With ownership left on, each
    // hit would have two owners.
    results.setOwnsChildren(false);
    bool hit = false;
    const bool done = root->forEach(
        [&](TVolumeItem* child, bool&, bool& childHit) {
            if (endsWith(child->getName(), ".jpg")) {
                // Marks the path as well as the item: a hit on c.jpg keeps sub, and through it
                // docs, loaded after the visit.
                childHit = true;
                results.addReference(child);
            }
        },
        SkipMarked::Yes, Recursive::Yes, 0, hit);
    EXPECT_TRUE(done);
    EXPECT_TRUE(hit);
    ASSERT_EQ(results.getChildCount(true), 2);

    TVolumeItem* docs = root->getChild(0, true);
    ASSERT_EQ(docs->getName(), "docs");
    // The folders with a hit keep every child, not only the hits.
    EXPECT_EQ(docs->getChildCount(true), 3);
    EXPECT_EQ(docs->getChild(2, true)->getChildCount(true), 1);
    // addReference leaves the parent alone, so b.jpg still belongs to docs.
    EXPECT_EQ(results.getChild(0, true)->getParent(), docs);
    // The folders without a hit went back to unlisted and list everything when browsed.
    TVolumeItem* pics = root->getChild(1, true);
    // Counting does not load, so an unlisted folder reports 0 here even though its listing holds
    // d.png.
    EXPECT_EQ(pics->getChildCount(true), 0);
    EXPECT_FALSE(pics->childrenLoaded());
    EXPECT_TRUE(pics->loadChildren());
    EXPECT_EQ(pics->getChildCount(true), 1);

    // Forgetting the results frees nothing.
    results.clearChildren();
    EXPECT_EQ(docs->getChildCount(true), 3);
    // docs with its three children and c.jpg make 5, pics with d.png makes 7, and other makes 8.
    // e.txt is not counted because other is still unlisted.
    EXPECT_EQ(root->countDescendants(), 8);
}

TEST(VolumeItemVisit, ResultsFolderChangesNoItemOfOtherFolders) {
    TScanParams params(roAutoRemoveEmptyFolders);
    FakeVolume volume(nullptr, &params);
    auto root = std::make_unique<FakeVolumeItem>("root", &volume, true);
    root->listing = {fakeFolder("a", {fakeFile("x.txt"), fakeFolder("emptyA")}),
                     fakeFolder("b", {fakeFile("X.TXT")})};
    root->loadChildren();
    TVolumeItem* results = root->addNewChild<TDummyVolumeItem>("SearchResults", &volume, true);
    results->setOwnsChildren(false);
    // Covers a and b only; the results folder was added after them and sits at index 2.
    for (int i = 0; i < 2; ++i) {
        TVolumeItem* folder = root->getChild(i, true);
        folder->loadChildren();
        for (int32_t j = 0; j < folder->getChildCount(true); ++j)
            results->addReference(folder->getChild(j, true));
    }
    // The references are x.txt, emptyA and X.TXT, in that order. Side by side they hold a name
    // clash that ignores case and an empty folder, the two things the calls below act on in an
    // ordinary folder.
    ASSERT_EQ(results->getChildCount(true), 3);
    TVolumeItem* lower = results->getChild(0, true);
    TVolumeItem* upper = results->getChild(2, true);
    ASSERT_EQ(upper->getName(), "X.TXT");
    root->renameDuplicateChildren(Recursive::Yes, LoadChildren::No);
    results->removeEmptyFolders(Recursive::Yes, 0, LoadChildren::No);
    EXPECT_EQ(lower->getName(), "x.txt");
    EXPECT_EQ(upper->getName(), "X.TXT");
    EXPECT_EQ(results->getChildCount(true), 3);
    EXPECT_EQ(lower->getParent()->getChildCount(true), 2);
}

TEST(VolumeItemVisit, StopSkipAndDepthRules) {
    auto root =
        fakeRoot({fakeFolder("a", {fakeFile("x")}), fakeFolder("skipped", {fakeFile("y")}), fakeFile("z")});
    root->loadChildren();
    root->getChild(1, true)->setFlag(TVolumeItem::SKIPFOREACH, true);
    std::vector<std::string> seen;
    bool hit = false;
    auto record = [&](TVolumeItem* child, bool&, bool&) { seen.push_back(child->getName()); };
    EXPECT_TRUE(root->forEach(record, SkipMarked::Yes, Recursive::Yes, 0, hit));
    // A folder is reported before its contents. The mark on "skipped" hides its file y too.
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "x", "z"}));

    seen.clear();
    EXPECT_TRUE(root->forEach(record, SkipMarked::No, Recursive::No, 0, hit));
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "skipped", "z"}));

    seen.clear();
    auto stopAtFirst = [&](TVolumeItem* child, bool& stop, bool&) {
        seen.push_back(child->getName());
        stop = true;
    };
    // Setting stop ends the visit before x, the content of the item just seen, and the false
    // result tells the caller that it was cut short.
    EXPECT_FALSE(root->forEach(stopAtFirst, SkipMarked::No, Recursive::Yes, 0, hit));
    EXPECT_EQ(seen, (std::vector<std::string>{"a"}));

    // Files give true at once; a level deeper than the limit stops the whole visit.
    FakeVolumeItem file("f", nullptr, false);
    EXPECT_TRUE(file.forEach(record, SkipMarked::No, Recursive::Yes, 0, hit));
    EXPECT_FALSE(
        root->forEach(record, SkipMarked::No, Recursive::Yes, TVolumeItem::kMaxForEachDepth + 1, hit));
    seen.clear();
    // The limit itself is still accepted; only a start one above it is refused.
    EXPECT_TRUE(root->forEach(record, SkipMarked::No, Recursive::No, TVolumeItem::kMaxForEachDepth, hit));
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "skipped", "z"}));
}

TEST(VolumeItemVisit, EmptyFolderIsListedOnce) {
    auto root = fakeRoot({});
    EXPECT_TRUE(root->loadChildren());
    // False means that nothing was loaded by this call. An empty folder has to remember that it
    // was listed, since its child count cannot tell.
    EXPECT_FALSE(root->loadChildren());
    bool hit = false;
    root->forEach([](TVolumeItem*, bool&, bool&) {}, SkipMarked::No, Recursive::Yes, 0, hit);
    EXPECT_EQ(root->addChildrenCalls, 1);
    // Clearing also drops the listed state, so the next load asks for the children again.
    root->clearChildren();
    EXPECT_TRUE(root->loadChildren());
    EXPECT_EQ(root->addChildrenCalls, 2);
}

// A save or a report that reaches a folder the browser's lister is reading waits for that listing
// instead of going on with a folder that looks empty.
TEST(VolumeItemVisit, ASecondCallerWaitsForTheListingUnderWay) {
    auto root = fakeRoot({fakeFile("a"), fakeFile("b"), fakeFile("c")});
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    // Holds the first thread inside its listing until the test releases it. The hook may run only
    // once, because setting a promise a second time throws.
    root->beforeListing = [&] {
        entered.set_value();
        released.wait();
    };
    std::thread first([&] { EXPECT_TRUE(root->loadChildren()); });
    // The second thread may start only once the first is inside the listing; otherwise it could
    // become the lister itself and get true.
    entered.get_future().wait();
    std::promise<int32_t> seen;
    std::thread second([&] {
        EXPECT_FALSE(root->loadChildren());
        seen.set_value(root->getChildCount(true));
    });
    std::future<int32_t> count = seen.get_future();
    EXPECT_EQ(count.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    release.set_value();
    first.join();
    second.join();
    // Seeing all three children shows that the second caller resumed after the listing was
    // complete.
    EXPECT_EQ(count.get(), 3);
    EXPECT_EQ(root->addChildrenCalls, 1);
}

// A chain far deeper than any call stack: every level holds the next folder and a file of the same
// name (a folder and a file are no duplicates); the deepest level holds two real duplicates.
TEST(VolumeItemTree, DeepChainWalksWithoutRecursion) {
    constexpr int kDepth = 100000;
    TScanParams params(roAutoRemoveEmptyFolders);
    FakeVolume volume(nullptr, &params);
    TVolumeItem* root = volume.createRootItem("root");
    auto owned = volume.takeRootItem();
    TVolumeItem* tip = root;
    for (int i = 0; i < kDepth; ++i) {
        tip->addNewChild<FakeVolumeItem>("d", &volume, false, "12");
        tip = tip->addNewChild<FakeVolumeItem>("d", &volume, true);
        ASSERT_NE(tip, nullptr);
    }
    tip->addNewChild<FakeVolumeItem>("same", &volume, false);
    TVolumeItem* last = tip->addNewChild<FakeVolumeItem>("SAME", &volume, false);
    EXPECT_EQ(root->countDescendants(), 2 * kDepth + 2);

    const std::string path = last->getFullPath();
    // Each level adds the two characters "/d" and the last file adds "/SAME", five more. The
    // root's own name is not part of the path.
    EXPECT_EQ(path.size(), 2u * kDepth + 5);
    EXPECT_EQ(path.substr(0, 4), "/d/d");

    // Adding an ancestor deep down is still refused.
    std::unique_ptr<TVolumeItem> rootOwner = std::move(owned);
    EXPECT_FALSE(tip->addChild(std::move(rootOwner)));
    ASSERT_TRUE(rootOwner);

    root->renameDuplicateChildren(Recursive::Yes, LoadChildren::No);
    // Names are compared without regard to case, so "same" and "SAME" clash.
    EXPECT_EQ(tip->getChild(0, true)->getName(), "same_0001");

    bool hit = false;
    int visited = 0;
    const auto count = [&](TVolumeItem*, bool&, bool&) { ++visited; };
    EXPECT_FALSE(root->forEach(count, SkipMarked::No, Recursive::Yes, 0, hit));
    // Each level from 0 to the limit reports its folder and descends before reaching the file
    // beside it. The refused level then ends everything, so no file is counted.
    EXPECT_EQ(visited, TVolumeItem::kMaxForEachDepth + 1);

    root->removeEmptyFolders(Recursive::Yes, 0, LoadChildren::No);
    // Nothing goes, since every folder in the chain holds at least a file.
    EXPECT_EQ(root->countDescendants(), 2 * kDepth + 2);

    TCalcOverAllSizeParams sizes;
    root->calcOverallSize(sizes);
    EXPECT_EQ(sizes.folderCount, kDepth);
    EXPECT_EQ(sizes.fileCount, kDepth + 2);
    EXPECT_EQ(sizes.overallSize, 2 * kDepth);

    // Cutting the chain in the middle frees the lower half, then the whole tree goes.
    TVolumeItem* middle = root;
    for (int i = 0; i < kDepth / 2; ++i) middle = middle->getChild(0, false);
    const int64_t freesBefore = TVolumeItem::volumeItemFrees();
    ASSERT_TRUE(middle->getParent()->removeChild(middle));
    // Below middle lie kDepth / 2 levels of two items each, kDepth in all, plus the two files at
    // the tip and middle itself: 100003 for a depth of 100000.
    EXPECT_EQ(TVolumeItem::volumeItemFrees() - freesBefore, kDepth + 3);
    rootOwner.reset();
    EXPECT_EQ(volume.getRootItem(), nullptr);
}

TEST(VolumeItemTree, RefusedDerivedChildStaysWithTheCaller) {
    FakeVolume volume(nullptr, nullptr);
    auto top = makeObject<FakeVolumeItem>("top", &volume, true);
    FakeVolumeItem* raw = top.get();
    TVolumeItem* inner = top->addNewChild<FakeVolumeItem>("inner", &volume, true);
    ASSERT_NE(inner, nullptr);
    EXPECT_FALSE(inner->addChild(std::move(top)));  // an ancestor: refused
    // Must stop the test on failure: if the refused call had taken ownership, raw would dangle in
    // the checks below.
    ASSERT_EQ(top.get(), raw);
    EXPECT_EQ(inner->getParent(), raw);
    EXPECT_EQ(raw->getChildCount(true), 1);
}

TEST(VolumeItemTree, WideFolderStaysLinear) {
    constexpr int kWidth = 100000;
    constexpr int kSame = 10001;
    TScanParams params(roAutoRemoveEmptyFolders);
    FakeVolume volume(nullptr, &params);
    auto root = std::make_unique<FakeVolumeItem>("root", &volume, true);
    // Added in descending name order, folders and files interleaved.
    for (int i = kWidth - 1; i >= 0; --i) {
        // Zero padding to six digits makes name order equal number order.
        const std::string name = Format("n%.6d", i);
        root->addNewChild<FakeVolumeItem>(name, &volume, i % 2 == 0, i % 2 ? "x" : "");
    }
    for (int i = 0; i < kSame; ++i) root->addNewChild<FakeVolumeItem>("same.txt", &volume, false);
    const int32_t total = kWidth + kSame;
    ASSERT_EQ(root->getChildCount(true), total);

    root->sortChildren();
    EXPECT_EQ(root->getChild(0, true)->getName(), "n000000");
    // The 50000 even numbers are folders and fill indexes 0 to 49999, so the first file, n000001,
    // comes at 50000.
    EXPECT_EQ(root->getChild(kWidth / 2, true)->getName(), "n000001");
    EXPECT_EQ(root->getChild(total - 1, true)->getName(), "same.txt");
    // Descending: folders still first, each group turned round.
    volume.setSortOrder(1);
    root->sortChildren();
    EXPECT_EQ(root->getChild(0, true)->getName(), Format("n%.6d", kWidth - 2));
    EXPECT_EQ(root->getChild(kWidth / 2, true)->getName(), "same.txt");
    EXPECT_EQ(root->getChild(total - 1, true)->getName(), "n000001");
    volume.setSortOrder(0);

    // Every folder child by index: the folder index is built once, not searched per call.
    ASSERT_EQ(root->getChildCount(false), kWidth / 2);
    int64_t folders = 0;
    for (int32_t i = 0; i < kWidth / 2; ++i) folders += root->getChild(i, false)->isContainer() ? 1 : 0;
    EXPECT_EQ(folders, kWidth / 2);

    root->renameDuplicateChildren(Recursive::No, LoadChildren::No);
    int renamed = 0;
    bool sawLast = false;
    bool sawPlain = false;
    for (int32_t i = 0; i < total; ++i) {
        const std::string& name = root->getChild(i, true)->getName();
        if (name.rfind("same_", 0) == 0) ++renamed;
        // With 10001 equal names one stays plain and 10000 are numbered, so the counter must grow
        // past four digits. It goes before the extension.
        sawLast = sawLast || name == "same_10000.txt";
        sawPlain = sawPlain || name == "same.txt";
    }
    EXPECT_EQ(renamed, kSame - 1);
    EXPECT_TRUE(sawLast);
    EXPECT_TRUE(sawPlain);

    bool hit = false;
    int visited = 0;
    const auto count = [&](TVolumeItem*, bool&, bool&) { ++visited; };
    EXPECT_TRUE(root->forEach(count, SkipMarked::No, Recursive::Yes, 0, hit));
    EXPECT_EQ(visited, total);

    TCalcOverAllSizeParams sizes;
    root->calcOverallSize(sizes);
    EXPECT_EQ(sizes.folderCount, kWidth / 2);
    // Only the 50000 odd-numbered files hold a byte; the same.txt files are empty.
    EXPECT_EQ(sizes.overallSize, kWidth / 2);

    root->removeEmptyFolders(Recursive::Yes, 0, LoadChildren::No);
    // The 50000 folders are all empty and go, leaving 60001 of the 110001 items.
    EXPECT_EQ(root->getChildCount(true), total - kWidth / 2);
    EXPECT_EQ(root->getChildCount(false), 0);
    root.reset();
}

}  // namespace
}  // namespace salvor
