/*
 * Builds small trees of fake items in memory and checks what TVolumeItem and TVolumeItemList do
 * with them, from flags and ownership to sorting, pruning, paths and size sums. The helpers
 * addFile and addFolder hand the parent's volume on to the child, so a volume given to the root
 * reaches each item added below it. That volume carries the sort key, the sort order and a pointer
 * to the scan parameters, which is why tests can change behaviour after the tree exists. Tests
 * declare parameters first, then the volume, then the tree, so that the objects pointed to outlive
 * their users.
 */
#include "engine/volume_item.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/recovery_params.h"
#include "engine/volume_item_list.h"
#include "support/fake_volume.h"

namespace salvor {
namespace {

using test::fakeFile;
using test::fakeFolder;
using test::FakeVolume;
using test::FakeVolumeItem;

// The caller owns the returned root, and through it everything added below. The volume is only
// pointed to and has to outlive the tree.
std::unique_ptr<FakeVolumeItem> folder(const std::string& name, TVolume* volume = nullptr) {
    return std::make_unique<FakeVolumeItem>(name, volume, true);
}

// The parent owns the new item; the returned pointer dies with it. The length of data is the file
// size that the sort and sum tests work with.
FakeVolumeItem* addFile(TVolumeItem& parent, const std::string& name, std::string data = {}) {
    return parent.addNewChild<FakeVolumeItem>(name, parent.getVolume(), false, std::move(data));
}

FakeVolumeItem* addFolder(TVolumeItem& parent, const std::string& name) {
    return parent.addNewChild<FakeVolumeItem>(name, parent.getVolume(), true);
}

// Passing true takes files and folders alike, in their current order; false would count and index
// folders only.
std::vector<std::string> childNames(TVolumeItem& item) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < item.getChildCount(true); ++i) names.push_back(item.getChild(i, true)->getName());
    return names;
}

TEST(VolumeItem, FlagNamesInBitOrder) {
    FakeVolumeItem item("a", nullptr, false);
    EXPECT_EQ(item.flagsToString(), "");
    item.setChecked(true);
    item.setContainer(true);
    EXPECT_EQ(item.flagsToString(), "CONTAINER, CHECKED");
    // Sets the low 15 bits at once, one for each of the 15 names expected. CHECKED was set before
    // CONTAINER above and still printed after it, so the order comes from the bits and not from
    // the calls.
    item.setFlag(0x7FFF, true);
    EXPECT_EQ(
        item.flagsToString(),
        "DELETED, LOST, KEEPENCRYPTED, ISENCRYPTED, CONTAINER, ADDEDTOGUI, PROCESSED, NOADDCHILDREN, "
        "SKIPFOREACH, WIPED, IS_FS_ROOT, CHECKED, CHECKEDMIXED, FAT_HIGHCLUSRECONSTRUCTED, EXFAT_CONTIGUOUS");
}

TEST(VolumeItem, AddChildRefusesNullSelfAndAncestors) {
    auto root = folder("root");
    TVolumeItem* a = addFolder(*root, "a");
    TVolumeItem* b = addFolder(*a, "b");
    EXPECT_FALSE(b->addChild(nullptr));
    // An ancestor handed in by its owner: refused, and the owner keeps it.
    std::unique_ptr<TVolumeItem> owner = std::move(root);
    // The refusal has to leave the pointer in owner. If addChild took it over and then failed, the
    // whole tree, b included, would be freed during the call.
    EXPECT_FALSE(b->addChild(std::move(owner)));
    ASSERT_TRUE(owner);
    EXPECT_EQ(b->getChildCount(true), 0);
    EXPECT_EQ(a->getParent(), owner.get());
    // The refused adds must not disturb the numbering: b is still 0 in its parent, and the next
    // child gets 1.
    EXPECT_EQ(b->getIndexInParent(), 0);
    EXPECT_EQ(addFile(*a, "c")->getIndexInParent(), 1);
}

TEST(VolumeItem, FindOrAddFolderMatchesNamesExactly) {
    auto root = folder("root");
    FakeVolumeItem* docsFile = addFile(*root, "Docs");
    // An existing child with the exact name is returned even when it is a file, so callers can get
    // back an item that is not a container.
    EXPECT_EQ(root->findOrAddFolder("Docs"), docsFile);
    auto other = folder("other");
    addFolder(*other, "docs");
    // "docs" differs from "Docs" in case, so it is no match and a second folder is made, of the
    // dummy kind and not of the parent's class.
    TVolumeItem* made = other->findOrAddFolder("Docs");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->getName(), "Docs");
    EXPECT_EQ(made->getKindCode(), kKindDummy);
    EXPECT_TRUE(made->isContainer());
    EXPECT_EQ(other->getChildCount(true), 2);
}

TEST(VolumeItem, SortsByVolumeKeyAndOrder) {
    TScanParams params;
    FakeVolume volume(nullptr, &params);
    // Key 2 compares sizes: c with 5 bytes precedes a with 10 at order 0 and follows it at order
    // 1. The folder b leads in both orders, so reversing applies only among the files. The result
    // b, a, c is also the order of insertion, so the rows with order 1 are the ones that prove
    // keys 1, 3 and 4 really sort.
    struct Case {
        int32_t key, order;
        std::vector<std::string> expected;
    };
    // b is a folder; a has 10 bytes, c 5; dates a 1, c 0x80000000 (after a when unsigned); ids a -1, c 7.
    const Case cases[] = {
        {2, 0, {"b", "c", "a"}}, {2, 1, {"b", "a", "c"}}, {1, 0, {"b", "a", "c"}}, {3, 0, {"b", "a", "c"}},
        {4, 0, {"b", "a", "c"}}, {4, 1, {"b", "c", "a"}}, {9, 0, {"b", "a", "c"}}, {1, 7, {"b", "a", "c"}},
        {1, 1, {"b", "c", "a"}}, {3, 1, {"b", "c", "a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key << " order " << c.order);
        // A new tree for each case restores the insertion order b, a, c. The volume is shared, so
        // key and order must be set before each sort.
        auto root = folder("root", &volume);
        addFolder(*root, "b");
        FakeVolumeItem* a = addFile(*root, "a", std::string(10, 'x'));
        FakeVolumeItem* cItem = addFile(*root, "c", std::string(5, 'x'));
        a->dateModified = 1;
        cItem->dateModified = 0x80000000u;
        a->id = -1;
        cItem->id = 7;
        if (c.order > 1) {  // other orders keep the children as they are
            volume.setSortKey(c.key);
            volume.setSortOrder(c.order);
            root->sortChildren();
            EXPECT_EQ(childNames(*root), (std::vector<std::string>{"b", "a", "c"}));
            continue;
        }
        volume.setSortKey(c.key);
        volume.setSortOrder(c.order);
        root->sortChildren();
        EXPECT_EQ(childNames(*root), c.expected);
    }
}

TEST(VolumeItem, NamesFoldOnlyAsciiLetters) {
    TScanParams params;
    FakeVolume volume(nullptr, &params);
    auto root = folder("root", &volume);
    // The expected order needs folding to upper case: Z is 0x5A and stays below "_" at 0x5F, while
    // a lower-case a, 0x61, would land after it. "A" and "a" then count as equal and come out in
    // the order they were added.
    for (const char* name : {"b", "\xC3\xA4", "A", "_", "ab", "Z", "a"}) addFile(*root, name);
    root->sortChildren();
    // "_" (0x5F) sorts after the folded letters; UTF-8 bytes after everything ASCII; "a" before "ab".
    EXPECT_EQ(childNames(*root), (std::vector<std::string>{"A", "a", "ab", "b", "Z", "_", "\xC3\xA4"}));
    // Equal names apart from case compare as 0, but a file still follows a folder of the same
    // name.
    FakeVolumeItem x("x.jpg", &volume, false), y("X.JPG", &volume, false), d("x.jpg", &volume, true);
    EXPECT_EQ(x.compareItems(&y), 0);
    EXPECT_EQ(x.compareItems(&d), 1);
    EXPECT_EQ(x.compareItems(nullptr), 0);
}

TEST(VolumeItem, RenamesDuplicatesBeforeTheLastDot) {
    TScanParams params;
    FakeVolume volume(nullptr, &params);
    auto root = folder("root", &volume);
    addFile(*root, "report.tar.gz");
    addFile(*root, "REPORT.TAR.GZ");
    addFile(*root, "README");
    addFile(*root, "readme");
    addFile(*root, "Readme");
    addFile(*root, "photo");
    addFolder(*root, "photo");
    volume.setSortKey(2);
    // Renaming sorts by name first, which brings equal names next to each other and leaves the
    // volume's sort key at 1 instead of 2.
    root->renameDuplicateChildren(Recursive::No, LoadChildren::No);
    EXPECT_EQ(volume.getSortKey(), 1);
    // In a run of equal names the last one keeps its name and those before it are numbered from 1:
    // README becomes README_0001, readme becomes readme_0002, Readme stays. Numbering starts again
    // for the report files. The file and the folder "photo" do not clash. The list is not sorted
    // again afterwards, or "Readme" would precede "README_0001".
    std::vector<std::string> names = childNames(*root);
    EXPECT_EQ(names, (std::vector<std::string>{"photo", "photo", "README_0001", "readme_0002", "Readme",
                                               "report.tar_0001.gz", "REPORT.TAR.GZ"}));
}

TEST(VolumeItem, RemoveChildFreesOnlyItsOwnChildren) {
    auto root = folder("root");
    TVolumeItem* a = addFolder(*root, "a");
    addFile(*a, "x");
    // The counter is shared by all items of the process, so only the difference says anything
    // about this test.
    const int64_t before = TVolumeItem::volumeItemFrees();
    // It lives on the stack, so a removal that freed it without checking the parent would destroy
    // it twice.
    FakeVolumeItem stranger("s", nullptr, false);
    EXPECT_FALSE(root->removeChild(&stranger));
    EXPECT_TRUE(root->removeChild(a));
    // Two frees: the folder a and the file x inside it.
    EXPECT_EQ(TVolumeItem::volumeItemFrees() - before, 2);
    EXPECT_EQ(root->getChildCount(true), 0);
}

TEST(VolumeItem, FolderCountsFollowChanges) {
    auto root = folder("root");
    addFile(*root, "f");
    TVolumeItem* d = addFolder(*root, "d");
    EXPECT_EQ(root->getChildCount(false), 1);
    // With false the index counts folders only, so d is 0 although the file f comes before it.
    EXPECT_EQ(root->getChild(0, false), d);
    EXPECT_EQ(root->getChild(1, false), nullptr);
    EXPECT_EQ(root->getChild(-1, true), nullptr);
    TVolumeItem* e = addFolder(*root, "e");
    EXPECT_EQ(root->getChildCount(false), 2);
    // Changing the flag on an attached child has to reach the parent's folder count, which drops
    // from 2 to 1 while the total stays 3.
    e->setContainer(false);
    EXPECT_EQ(root->getChildCount(false), 1);
    EXPECT_EQ(root->getChildCount(true), 3);
}

TEST(VolumeItem, PrunesEmptyFoldersByOptionAndDepth) {
    // Each tree has four descendants: empty, full, x and emptyInside.
    auto build = [](TVolume* volume) {
        auto root = folder("root", volume);
        addFolder(*root, "empty");
        TVolumeItem* full = addFolder(*root, "full");
        addFile(*full, "x");
        addFolder(*full, "emptyInside");
        return root;
    };
    TScanParams params;  // roAutoRemoveEmptyFolders off
    FakeVolume volume(nullptr, &params);
    auto kept = build(&volume);
    kept->removeEmptyFolders(Recursive::Yes, 0, LoadChildren::No);
    EXPECT_EQ(kept->countDescendants(), 4);

    // The volume points to params, so the changed option counts without making a new volume.
    params.options = roAutoRemoveEmptyFolders;
    auto pruned = build(&volume);
    pruned->removeEmptyFolders(Recursive::Yes, 0, LoadChildren::No);
    EXPECT_EQ(childNames(*pruned), (std::vector<std::string>{"full"}));
    // Both empty folders are gone, which leaves full and x.
    EXPECT_EQ(pruned->countDescendants(), 2);

    auto noVolume = build(nullptr);  // no scan parameters: always prunes
    noVolume->removeEmptyFolders(Recursive::No, 0, LoadChildren::No);
    EXPECT_EQ(childNames(*noVolume), (std::vector<std::string>{"full"}));
    // Without recursion only the root's own children are looked at, so emptyInside stays.
    EXPECT_EQ(noVolume->countDescendants(), 3);

    // Cancel before the first child: nothing goes.
    params.OnCheckCancel = [](TVolumeItem*, TGeneralParams&) { return true; };
    auto cancelled = build(&volume);
    cancelled->removeEmptyFolders(Recursive::Yes, 0, LoadChildren::No);
    EXPECT_EQ(cancelled->countDescendants(), 4);
}

TEST(VolumeItem, PruneWithLoadingListsFoldersFirst) {
    auto root = folder("root");
    // Folder c holds nothing but the empty d, so it goes only if its children are pruned before it
    // is judged. Folder a has to be listed first, or it would look empty and be lost with its
    // file.
    root->listing = {fakeFolder("a", {fakeFile("x")}), fakeFolder("b"), fakeFolder("c", {fakeFolder("d")})};
    root->loadChildren();
    root->removeEmptyFolders(Recursive::Yes, 0, LoadChildren::Yes);
    EXPECT_EQ(childNames(*root), (std::vector<std::string>{"a"}));
}

TEST(VolumeItem, FullPathJoinsNamesBelowTheRoot) {
    TScanParams params;
    FakeVolume volume(nullptr, &params);
    TVolumeItem* root = volume.createRootItem("root");
    TVolumeItem* a = addFolder(*root, "a");
    TVolumeItem* b = addFile(*a, "b");
    // No disk, so no mount point: the names follow a leading "/".
    EXPECT_EQ(b->getFullPath(), "/a/b");
    std::string path;
    // Without a mount point there is no path for the operating system, although getFullPath still
    // gives one for display.
    EXPECT_FALSE(b->getOSPath(path));
    EXPECT_EQ(path, "");
    // A parentless item is its own name; an IS_FS_ROOT item stops the path.
    FakeVolumeItem lone("lone", nullptr, false);
    EXPECT_EQ(lone.getFullPath(), "lone");
    a->setFlag(TVolumeItem::IS_FS_ROOT, true);
    EXPECT_EQ(b->getFullPath(), "a/b");
    // Ownership passes to taken, which is declared after the volume and therefore frees the tree
    // before the volume goes.
    auto taken = volume.takeRootItem();
    EXPECT_EQ(taken.get(), root);
}

TEST(VolumeItemList, FSRootAndSizes) {
    TVolumeItemList empty(4);
    EXPECT_THROW(empty.getFSRootItem(), EBadIndex);

    auto root = folder("root");
    TVolumeItem* docs = addFolder(*root, "docs");
    addFile(*docs, "a", std::string(100, 'a'));
    TVolumeItem* sub = addFolder(*docs, "sub");
    addFile(*sub, "b", std::string(20, 'b'));
    TVolumeItem* c = addFile(*root, "c", std::string(3, 'c'));
    TVolumeItemList list(2);
    list.add(docs);
    list.add(c);
    // No item is flagged yet, so the way up from docs ends at the topmost parent. Once docs
    // carries the flag, the search stops there.
    EXPECT_EQ(list.getFSRootItem(), root.get());
    docs->setFlag(TVolumeItem::IS_FS_ROOT, true);
    EXPECT_EQ(list.getFSRootItem(), docs);

    TCalcOverAllSizeParams params;
    // The sum is 100 + 20 + 3. Going into docs counts its subfolder but not docs itself, hence one
    // folder; without recursion below, docs is the one counted.
    list.calcOverallSize(params);
    EXPECT_EQ(params.overallSize, 123);
    EXPECT_EQ(params.fileCount, 3);
    EXPECT_EQ(params.folderCount, 1);

    TCalcOverAllSizeParams flat;
    flat.recursive = false;
    list.calcOverallSize(flat);
    EXPECT_EQ(flat.overallSize, 3);
    EXPECT_EQ(flat.fileCount, 1);
    EXPECT_EQ(flat.folderCount, 1);

    // A cancel after the first child stops the sum and the list.
    TCalcOverAllSizeParams cancelled;
    cancelled.OnCheckCancel = [](TVolumeItem*, TGeneralParams&) { return true; };
    list.calcOverallSize(cancelled);
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_EQ(cancelled.fileCount, 1);
    EXPECT_EQ(cancelled.overallSize, 100);
}

TEST(VolumeItemList, SumLoadsFoldersOnDemand) {
    auto root = folder("root");
    root->listing = {fakeFolder("a", {fakeFile("x", "12345"), fakeFolder("b", {fakeFile("y", "67")})}),
                     fakeFile("z", "8")};
    TCalcOverAllSizeParams params;
    int begins = 0;
    params.OnItemBegin = [&](TVolumeItem*, TGeneralParams&) { ++begins; };
    // Nothing was listed beforehand, so the sum itself has to load each level: 5 + 2 + 1 bytes.
    // The five begin calls are for x, y, z, a and b; the root gets none and is not in the folder
    // count.
    root->calcOverallSize(params);
    EXPECT_EQ(params.overallSize, 8);
    EXPECT_EQ(params.fileCount, 3);
    EXPECT_EQ(params.folderCount, 2);
    EXPECT_EQ(begins, 5);
}

}  // namespace
}  // namespace salvor
