/*
 * Checks what the tree view and the table view show for a tree of volume items, using a fake host,
 * fake icons and fake disks. Both models get their texts from the host; the tree model also asks
 * it for the root, while a table model is given its folder when it is made. Folders list their
 * children on demand, so merely asking a model for a count or a text may trigger a listing, and
 * several tests count those listings. Two tests run a second thread, one adding items while models
 * read and one stuck in a disk read, to pin down what the tree lock covers. The last test covers
 * the names and hints shown for volumes found on a disk.
 */
#include "engine/volume_models.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/time_stamp.h"
#include "disk/partition.h"
#include "engine/recovery_params.h"
#include "engine/volume_item.h"
#include "support/fake_disk.h"
#include "support/fake_volume.h"

namespace salvor {
namespace {

using test::fakeFile;
using test::fakeFolder;
using test::FakeVolumeItem;

// Both item pointers are borrowed: the test keeps the items alive as long as a model uses the
// host. Both may stay null.
class FakeHost : public VolumeModelHost {
public:
    TVolumeItem* rootItem() override { return root; }
    TVolumeItem* searchResultsFolder() override { return results; }
    // The brackets make the key itself visible in the result, so a test can tell a translated text
    // from a raw one.
    std::string translate(const std::string& key) override { return "<" + key + ">"; }
    // An unknown key comes back unchanged. That is how a missing text can be told from a present
    // one.
    std::string tr(const std::string& key) override {
        auto it = texts.find(key);
        return it == texts.end() ? key : it->second;
    }
    TVolumeItem* root = nullptr;
    TVolumeItem* results = nullptr;
    std::map<std::string, std::string> texts;
};

class FakeIcons : public IconIndexProvider {
public:
    bool loaded() const override { return isLoaded; }
    // A result of -1 stands for no icon. An index that is found is shifted by 50 in the row image:
    // RowImages expects 54 for a ".txt" file.
    int32_t GetIconIndex(const std::string& name) override { return name.ends_with(".txt") ? 4 : -1; }
    bool isLoaded = true;
};

// Nothing is loaded here; the five entries appear once something lists the root. The sizes 1, 1025
// and 0 bytes are picked for the rounding in the size column.
std::unique_ptr<FakeVolumeItem> folderWithFiveEntries() {
    auto root = std::make_unique<FakeVolumeItem>("root", nullptr, true);
    root->listing = {fakeFile("a.txt", "x"), fakeFolder("sub1", {fakeFile("inner")}),
                     fakeFile("b", std::string(1025, 'b')), fakeFolder("sub2"), fakeFile("c")};
    return root;
}

TEST(VolumeTreeModel, CountsAndTextsFollowTheTree) {
    auto root = folderWithFiveEntries();
    FakeHost host;
    host.root = root.get();
    TVolumeTreeModel model(&host);
    ASSERT_EQ(model.getRoot(), root.get());
    // The number in brackets counts files and folders, while getChildCount below gives 2, because
    // the tree shows folders only.
    EXPECT_EQ(model.getNodeText(root.get()), "root (5)");
    EXPECT_FALSE(model.isLeaf(root.get()));
    ASSERT_EQ(model.getChildCount(root.get()), 2);
    auto* sub1 = static_cast<TVolumeItem*>(model.getChild(root.get(), 0));
    auto* sub2 = static_cast<TVolumeItem*>(model.getChild(root.get(), 1));
    EXPECT_EQ(sub1->getName(), "sub1");
    EXPECT_EQ(sub2->getName(), "sub2");
    // Only two folders exist, so index 2 is past the end although the root has five children.
    EXPECT_EQ(model.getChild(root.get(), 2), nullptr);
    EXPECT_TRUE(model.isLeaf(sub1));  // a file inside, no folder
    EXPECT_EQ(model.getNodeText(sub1), "sub1 (1)");
    // The flag replaces the count with the translated word for skipping.
    sub2->setFlag(TVolumeItem::SKIPFOREACH, true);
    EXPECT_EQ(model.getNodeText(sub2), "sub2 (<skip>)");
    EXPECT_TRUE(model.isLeaf(nullptr));
    EXPECT_EQ(model.getNodeText(nullptr), "");
    EXPECT_EQ(model.getChildCount(nullptr), 0);
    EXPECT_EQ(model.getChild(nullptr, 0), nullptr);
}

TEST(VolumeTreeModel, ChildCountsMatchALazyTreeAndEmptyFoldersAreListedOnce) {
    // Three levels of folders listed on demand, some empty.
    std::vector<test::FakeEntry> level2 = {fakeFolder("e1"), fakeFolder("e2"), fakeFile("f")};
    std::vector<test::FakeEntry> level1 = {fakeFolder("x", level2), fakeFolder("y"), fakeFolder("z", level2),
                                           fakeFile("g")};
    auto root = std::make_unique<FakeVolumeItem>("root", nullptr, true);
    root->listing = level1;
    FakeHost host;
    host.root = root.get();
    TVolumeTreeModel model(&host);
    // The counter is static and shared with other tests, so only its growth is compared.
    const int callsBefore = FakeVolumeItem::totalAddChildrenCalls;
    // Three passes, because a folder that turned out empty could look unlisted and be read again
    // each time. A walk that relisted them would push the total over 8.
    for (int pass = 0; pass < 3; ++pass) {
        // Depth-first walk with its own stack. Nodes are the untyped pointers that the model hands
        // to a view, and each one is really a TVolumeItem.
        std::vector<void*> pending{model.getRoot()};
        int nodes = 0;
        while (!pending.empty()) {
            void* node = pending.back();
            pending.pop_back();
            ++nodes;
            // The results do not matter here. The calls are made because each of them needs to
            // know the children and so could start a listing of its own.
            model.isLeaf(node);
            model.getNodeText(node);
            const int32_t n = model.getChildCount(node);
            EXPECT_EQ(n, static_cast<TVolumeItem*>(node)->getChildCount(false));
            for (int32_t i = 0; i < n; ++i) pending.push_back(model.getChild(node, i));
        }
        // That is 1 + 3 + 4 nodes. Files such as f and g are not nodes of the tree.
        EXPECT_EQ(nodes, 8);  // root, x, y, z, and e1, e2 below x and z
    }
    // Every folder was listed once, the empty ones included, over three passes.
    EXPECT_EQ(FakeVolumeItem::totalAddChildrenCalls - callsBefore, 8);
}

TEST(VolumeTreeModel, ImageIndexes) {
    FakeHost host;
    TDummyVolumeItem results("SearchResults", nullptr, true);
    // The flag is set to show precedence: the host's results folder keeps image 15, selected or
    // not, where another deleted folder would get 7 or 8.
    results.setFlag(TVolumeItem::DELETED, true);
    host.results = &results;
    TVolumeTreeModel model(&host);
    EXPECT_EQ(model.getImageIndex(&results, false), 15);
    EXPECT_EQ(model.getImageIndex(&results, true), 15);
    // For a folder the image depends on its flag and on the selection. The one file in the list
    // gets 0 in the tree, deleted and selected though it is.
    struct Case {
        uint32_t flags;
        bool folder, selected;
        int expected;
    };
    const Case cases[] = {{TVolumeItem::DELETED, true, true, 7},
                          {TVolumeItem::DELETED, true, false, 8},
                          {TVolumeItem::LOST, true, true, 17},
                          {TVolumeItem::LOST, true, false, 18},
                          {0, true, true, 2},
                          {0, true, false, 1},
                          {TVolumeItem::DELETED, false, true, 0}};
    for (const Case& c : cases) {
        FakeVolumeItem item("i", nullptr, c.folder);
        item.setFlag(c.flags, true);
        EXPECT_EQ(model.getImageIndex(&item, c.selected), c.expected) << c.flags << c.folder << c.selected;
    }
    EXPECT_EQ(model.getImageIndex(nullptr, true), 0);
    EXPECT_EQ(model.getStateIndex(&results, true), 0);
}

TEST(VolumeTableModel, ColumnsOfAFolder) {
    auto root = folderWithFiveEntries();
    FakeHost host;
    host.texts["class_FakeVolumeItem"] = "Test item";
    FakeIcons icons;
    TVolumeTableModel model(&host, root.get(), &icons);
    ASSERT_EQ(model.getRowCount(), 5);
    ASSERT_EQ(model.getColumnCount(), 7);
    std::vector<std::string> captions;
    // Runs from -1 to 7 to cover both edges: columns 0 to 6 have captions, the ones outside give
    // an empty text.
    for (int c = -1; c <= 7; ++c) captions.push_back(model.getColumnCaption(c));
    EXPECT_EQ(captions, (std::vector<std::string>{"", "Marked", "Name", "Type", "Size", "Date Modified", "ID",
                                                  "Filesystem", ""}));
    // Sorted: folders first, then names.
    std::vector<std::string> names;
    for (int r = 0; r < 5; ++r) names.push_back(model.getCellText(r, 1));
    EXPECT_EQ(names, (std::vector<std::string>{"sub1", "sub2", "a.txt", "b", "c"}));

    EXPECT_EQ(model.getCellText(0, 0), "");
    EXPECT_EQ(model.getCellText(0, 2), "<Folder>");
    EXPECT_EQ(model.getCellText(0, 3), "");
    EXPECT_EQ(model.getCellText(2, 2), "<File>");
    // Sizes are rounded up to whole KB: 1 byte gives 1, 1025 bytes give 2, and an empty file stays
    // at 0.
    EXPECT_EQ(model.getCellText(2, 3), "1 KB");
    EXPECT_EQ(model.getCellText(3, 3), "2 KB");
    EXPECT_EQ(model.getCellText(4, 3), "0 KB");
    EXPECT_EQ(model.getCellText(2, 4), "<NotAvailable>");
    EXPECT_EQ(model.getCellText(2, 6), "Test item");
    EXPECT_EQ(model.getCellText(5, 1), "");
    EXPECT_EQ(model.getCellText(-1, 1), "");

    // The changes below are made on the item itself and show in the same model, so cell texts are
    // worked out when asked for and not kept.
    auto* c = static_cast<FakeVolumeItem*>(model.getRowItem(4));
    ASSERT_NE(c, nullptr);
    c->setMimeType("image/jpeg");
    c->dateModified = 86400;
    c->id = -42;
    EXPECT_EQ(model.getCellText(4, 2), "image/jpeg");
    // The expected text comes from the same conversion the model is meant to use, so the check
    // does not depend on the date format.
    EXPECT_EQ(model.getCellText(4, 4), UnixTimeToText(86400));
    EXPECT_EQ(model.getCellText(4, 5), "-42");
    // Skipping wins over the MIME type set above.
    c->setFlag(TVolumeItem::SKIPFOREACH, true);
    EXPECT_EQ(model.getCellText(4, 2), "<skip>");
    // The file c has no data, so the 1 KB can only come from the cached size.
    c->setCachedSize(1024);
    EXPECT_EQ(model.getCellText(4, 3), "1 KB");
    // The largest value is 2^63 - 1, which rounds up to 2^53 KB. Adding 1023 before dividing by
    // 1024 would overflow here, so the rounding must be done another way.
    c->setCachedSize(std::numeric_limits<int64_t>::max());
    EXPECT_EQ(model.getCellText(4, 3), "9007199254740992 KB");

    // A class without a text shows a neutral text, never its C++ name.
    FakeHost plain;
    // The host knows no text for the dummy item's class and would return the bare key. The model
    // has to notice that and use class_unknown instead.
    plain.texts["class_unknown"] = "Unknown";
    TVolumeItem* extra = root->addNewChild<TDummyVolumeItem>("zz", nullptr, false);
    // A new model is made after "zz" was added, and the name sorts it last, into row 5.
    TVolumeTableModel plainModel(&plain, root.get(), nullptr);
    EXPECT_EQ(plainModel.getCellText(5, 1), "zz");
    EXPECT_EQ(plainModel.getCellText(5, 6), "Unknown");
    EXPECT_EQ(plainModel.getRowItem(5), extra);

    // A table without a folder has no rows, and each query answers with an empty text, null or 0
    // instead of failing.
    TVolumeTableModel empty(&host, nullptr, nullptr);
    EXPECT_EQ(empty.getRowCount(), 0);
    EXPECT_EQ(empty.getCellText(0, 1), "");
    EXPECT_EQ(empty.getRowItem(0), nullptr);
    EXPECT_EQ(empty.getRowImageIndex(0), 0);
}

TEST(VolumeTableModel, RowImages) {
    auto root = std::make_unique<FakeVolumeItem>("root", nullptr, true);
    struct Case {
        const char* name;
        bool folder;
        uint32_t flags;
        int expected;
    };
    // Deleted and lost files have images of their own, 5 and 16, where folders get 8 and 18. The
    // icon list is consulted for a file without these flags, and 3 is used when it knows none.
    const Case cases[] = {{"a", true, TVolumeItem::DELETED, 8},
                          {"b", false, TVolumeItem::DELETED, 5},
                          {"c", true, TVolumeItem::LOST, 18},
                          {"d", false, TVolumeItem::LOST, 16},
                          {"e", true, 0, 1},
                          {"f.txt", false, 0, 54},
                          {"g.bin", false, 0, 3}};
    for (const Case& c : cases)
        root->addNewChild<FakeVolumeItem>(c.name, nullptr, c.folder)->setFlag(c.flags, true);
    FakeIcons icons;
    FakeHost host;
    TVolumeTableModel model(&host, root.get(), &icons);
    for (int r = 0; r < model.getRowCount(); ++r) {
        // Rows are sorted, so a row number says nothing about the case. The expected image is
        // looked up by name, which is why the names must differ.
        const std::string name = model.getCellText(r, 1);
        for (const Case& c : cases) {
            if (name != c.name) continue;
            EXPECT_EQ(model.getRowImageIndex(r), c.expected) << name;
        }
    }
    // An icon list that is not loaded and a missing one have to give the same general file image.
    icons.isLoaded = false;
    TVolumeTableModel noIcons(&host, root.get(), &icons);
    TVolumeTableModel noList(&host, root.get(), nullptr);
    for (int r = 0; r < noIcons.getRowCount(); ++r) {
        if (noIcons.getCellText(r, 1) == "f.txt") {
            EXPECT_EQ(noIcons.getRowImageIndex(r), 3);
            EXPECT_EQ(noList.getRowImageIndex(r), 3);
        }
    }
    EXPECT_EQ(model.getRowImageIndex(99), 0);
}

TEST(VolumeModels, ReadWhileAWorkerAdds) {
    auto root = std::make_unique<FakeVolumeItem>("root", nullptr, true);
    TVolumeItem* target = root->addNewChild<FakeVolumeItem>("target", nullptr, true);
    FakeHost host;
    host.root = root.get();
    constexpr int kItems = 5000;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // Each tenth item is a folder, starting with the first, so 5000 items contain 500 folders.
        for (int i = 0; i < kItems; ++i)
            target->addNewChild<FakeVolumeItem>(Format("f%d", i), nullptr, i % 10 == 0);
        done = true;
    });
    TVolumeTreeModel tree(&host);
    int reads = 0;
    // The second condition ensures at least one read even if the worker is done before the loop
    // starts.
    while (!done || reads == 0) {
        // The table is made anew each round while the folder grows. The row count and the last
        // cell must agree with each other, whatever was added in between.
        TVolumeTableModel table(&host, target, nullptr);
        const int rows = table.getRowCount();
        if (rows > 0) {
            EXPECT_FALSE(table.getCellText(rows - 1, 1).empty());
        }
        tree.getNodeText(target);
        // With no folder yet the index is -1, which the model must answer without touching a
        // child. Otherwise the list may have grown since the count was taken, but children are not
        // removed here, so the index stays valid.
        tree.getChild(target, tree.getChildCount(target) - 1);
        ++reads;
    }
    worker.join();
    // Only after the join are the numbers final. The text counts all children, the child count
    // only folders.
    EXPECT_EQ(tree.getNodeText(target), Format("target (%d)", kItems));
    EXPECT_EQ(tree.getChildCount(target), kItems / 10);
}

// A disk whose reads wait until the test lets them go; it says when a read has begun.
class GatedDisk : public test::FakeDisk {
public:
    GatedDisk() : FakeDisk(16) {}
    // The wait tests a stored flag, so a read that began before this call is noticed too.
    void waitForRead() {
        std::unique_lock l(fGate);
        fChanged.wait(l, [this] { return fReading; });
    }
    // The gate stays open once released, so later reads pass without waiting. It has to be called
    // before joining a thread that is reading, or the join never returns.
    void release() {
        std::scoped_lock l(fGate);
        fOpen = true;
        fChanged.notify_all();
    }

protected:
    // Announces the read first and blocks afterwards; the other way round waitForRead would never
    // wake. The mutex is given up before the real read.
    bool readBlocksImpl(std::span<uint8_t> out, uint64_t firstBlock) override {
        std::unique_lock l(fGate);
        fReading = true;
        fChanged.notify_all();
        fChanged.wait(l, [this] { return fOpen; });
        l.unlock();
        return FakeDisk::readBlocksImpl(out, firstBlock);
    }

private:
    std::mutex fGate;
    std::condition_variable fChanged;
    bool fReading = false;
    bool fOpen = false;
};

// A folder listed from its disk as a reader lists one: read, build the children, attach them.
class DiskFolder : public TVolumeItem {
public:
    SALVOR_CLASS_NAME(DiskFolder)
    DiskFolder(std::string name, TDisk* disk) : TVolumeItem(std::move(name), nullptr, true), fDisk(disk) {}
    int64_t getFileSize() override { return 0; }
    size_t readFileAt(std::span<uint8_t>, uint64_t) override { return 0; }
    // The children are built detached while the disk is read and joined to the tree in one step at
    // the end. A viewer therefore sees none or all three, and a failed read adds nothing.
    bool addChildren(int32_t) override {
        uint8_t block[512];
        if (!fDisk->readBlocks(block, 3)) return false;
        std::vector<std::unique_ptr<FakeVolumeItem>> children;
        // Three names are made from the first bytes of block 3, and only the first child is a
        // folder.
        for (int i = 0; i < 3; ++i)
            children.push_back(std::make_unique<FakeVolumeItem>(Format("f%02X", block[i]), nullptr, i == 0));
        attachChildren(std::move(children));
        return true;
    }

private:
    TDisk* fDisk;
};

// While a folder is listed through a disk that does not answer, the tree lock is free: another view
// reads the tree and finishes. Once the disk answers, the listing arrives whole.
TEST(VolumeModels, ListingAFolderHoldsNoLockWhileTheDiskReads) {
    GatedDisk disk;
    ASSERT_TRUE(disk.open(false));
    auto root = std::make_unique<FakeVolumeItem>("root", nullptr, true);
    root->addNewChild<FakeVolumeItem>("other", nullptr, true);
    auto* slow = root->addNewChild<DiskFolder>("slow", &disk);
    ASSERT_NE(slow, nullptr);
    FakeHost host;
    host.root = root.get();
    TVolumeTreeModel tree(&host);
    int32_t listed = -1;
    // The count makes the model list the folder, so this thread is the one that gets stuck in the
    // read.
    std::thread viewer([&] { listed = tree.getChildCount(slow); });
    disk.waitForRead();
    {
        // Tried without waiting, because waiting for a lock held by the viewer would hang the
        // test. The inner scope gives the lock back at once.
        std::unique_lock lock(TVolumeItem::treeLock(), std::try_to_lock);
        EXPECT_TRUE(lock.owns_lock()) << "the tree lock is held while the disk is read";
    }
    // If the lock was held, the model calls below could wait for the viewer, which waits for the
    // disk that only this thread releases. They are skipped after a failure so that release and
    // join are still reached.
    if (!HasFailure()) {
        EXPECT_EQ(tree.getNodeText(root.get()), "root (2)");
        EXPECT_EQ(tree.getChildCount(slow), 0);  // being listed: nothing yet, and no second listing
        TVolumeTableModel table(&host, root.get(), nullptr);
        EXPECT_EQ(table.getCellText(1, 1), "slow");
    }
    disk.release();
    viewer.join();
    // The viewer's call returns only once its listing is done: three children, one of them a
    // folder.
    EXPECT_EQ(listed, 1);
    // Block 3 starts at byte 3 * 512 = 1536, so the first child is named after the pattern byte
    // there.
    const std::string first = Format("f%02X", test::FakeDisk::patternByte(3 * 512));
    EXPECT_EQ(tree.getNodeText(slow), "slow (3)");
    ASSERT_EQ(slow->getChildCount(true), 3);
    EXPECT_EQ(slow->getChild(0, false)->getName(), first);
    // One read in total proves that neither the query during the listing nor those after it listed
    // the folder again.
    EXPECT_EQ(disk.reads().size(), 1u);
}

// The folders of the volumes found on a disk are named alike: by the volume's label, else by the
// partition-table entry the volume fills and its kind, else by its kind and first block (a volume found
// where no entry is, or on a lost partition); the tool tip says where it starts. Other folders, and
// volume roots deeper down, keep their names.
TEST(VolumeModels, FoundVolumesAreNamedByLabelOrPlace) {
    test::FakeDisk disk(1000);
    auto entry = std::make_unique<TPartition>("Part01 (NTFS)", &disk, 100, 199);
    // The disk takes over the entry, and this plain pointer stays usable as long as the disk
    // lives. It also serves as the disk of one case, since a volume can be opened on the partition
    // itself.
    TPartition* part = entry.get();
    ASSERT_TRUE(disk.addPartition(std::move(entry)));
    auto lostEntry = std::make_unique<TPartition>("NTFS BS at block 500", &disk, 500, 599);
    // A lost partition does not lend its name: a volume filling it is named by kind and block, as
    // if no entry were there.
    lostEntry->setLost(true);
    ASSERT_TRUE(disk.addPartition(std::move(lostEntry)));

    TScanParams params;
    // The offset is in bytes and relative to the given disk, so 0 on the partition and 100 * 512
    // on the whole disk are the same place. With dummyRoot the folder is a plain engine item, and
    // the kind comes from the volume's class instead.
    struct Case {
        const char* what;
        TDisk* disk;
        int64_t offset;
        const char* label;
        bool dummyRoot;
        const char* name;
        const char* hint;
    };
    // An entry's name is used only when the volume starts where the entry does. Block 100 gives
    // "Part01", without the bracketed part of the entry's name, and the text in new brackets tells
    // two volumes at one place apart. Offset 8 * 512 on the partition is block 100 + 8 = 108,
    // inside the entry, so kind and block are shown.
    const Case cases[] = {
        {"labelled", &disk, 100 * 512, "DATA", false, "DATA", "Starts at block 100"},
        // Two volumes found at one partition, read alike: each adds its reader's name for it.
        {"in a table's entry", &disk, 100 * 512, "", false, "Part01 (Fake FS, in a table's entry)",
         "Starts at block 100"},
        {"on the entry's own disk", part, 0, "", false, "Part01 (Fake FS, on the entry's own disk)",
         "Starts at block 100"},
        {"inside an entry", part, 8 * 512, "", false, "Fake FS at block 108", "Starts at block 108"},
        {"where no entry is", &disk, 300 * 512, "", false, "Fake FS at block 300", "Starts at block 300"},
        {"on a lost partition", &disk, 500 * 512, "", false, "Fake FS at block 500", "Starts at block 500"},
        {"made by the engine", &disk, 300 * 512, "", true, "Fake volume at block 300", "Starts at block 300"},
    };
    FakeHost host;
    host.texts = {{"class_FakeVolumeItem", "Fake FS"},
                  {"class_FakeVolume", "Fake volume"},
                  {"other_volumeatblock", "at block"},
                  {"other_volumefirstblock", "Starts at block"}};
    // Declared before the root so that the volumes are destroyed after the items that point to
    // them.
    std::vector<std::unique_ptr<test::FakeVolume>> volumes;
    auto root = std::make_unique<FakeVolumeItem>("Deleted", nullptr, true);
    host.root = root.get();
    for (const Case& c : cases) {
        volumes.push_back(std::make_unique<test::FakeVolume>(c.disk, &params));
        volumes.back()->setDiskOffset(c.offset);
        volumes.back()->setLabel(c.label);
        // Volume and folder both carry the case's text as their stored name, which is what appears
        // in brackets for the unlabelled volumes at the partition.
        volumes.back()->setName(c.what);
        TVolumeItem* folder =
            c.dummyRoot ? static_cast<TVolumeItem*>(
                              root->addNewChild<TDummyVolumeItem>(c.what, volumes.back().get(), true))
                        : root->addNewChild<FakeVolumeItem>(c.what, volumes.back().get(), true);
        ASSERT_NE(folder, nullptr);
        folder->setFlag(TVolumeItem::IS_FS_ROOT, true);
    }
    // Not a volume's folder: a folder of the scan, and a volume root below another folder.
    root->addNewChild<TDummyVolumeItem>("Pictures", volumes.front().get(), true);
    // This folder is a volume root as well, but two levels down, so it has to keep its stored name
    // and get no hint.
    TVolumeItem* deeper = root->addNewChild<FakeVolumeItem>("zz deeper", nullptr, true)
                              ->addNewChild<FakeVolumeItem>("inner", volumes.front().get(), true);
    deeper->setFlag(TVolumeItem::IS_FS_ROOT, true);
    // The flag alone must not rename the root, which has no volume.
    root->setFlag(TVolumeItem::IS_FS_ROOT, true);

    TVolumeTreeModel tree(&host);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TVolumeItem* folder = nullptr;
        // The search goes by getName, so it also shows that the stored name is left alone and only
        // the shown one differs.
        for (int32_t i = 0; i < root->getChildCount(true) && !folder; ++i)
            if (root->getChild(i, true)->getName() == c.what) folder = root->getChild(i, true);
        ASSERT_NE(folder, nullptr);
        EXPECT_EQ(tree.getShownName(folder), c.name);
        EXPECT_EQ(tree.getNodeText(folder), std::string(c.name) + " (0)");
        EXPECT_EQ(tree.getNodeHint(folder), c.hint);
        TVolumeTableModel table(&host, root.get(), nullptr);
        // If the folder were missing, row would end one past the last and give an empty text,
        // which fails the comparison.
        int row = 0;
        while (row < table.getRowCount() && table.getRowItem(row) != folder) ++row;
        EXPECT_EQ(table.getCellText(row, 1), c.name);
    }
    EXPECT_EQ(tree.getShownName(root.get()), "Deleted");
    EXPECT_EQ(tree.getShownName(deeper), "inner");
    EXPECT_EQ(tree.getNodeHint(deeper), "");
    TVolumeTableModel table(&host, root.get(), nullptr);
    std::vector<std::string> names;
    for (int r = 0; r < table.getRowCount(); ++r) names.push_back(table.getCellText(r, 1));
    EXPECT_NE(std::find(names.begin(), names.end(), "Pictures"), names.end());
    // A kind the language does not know leaves the engine's name.
    host.texts.erase("class_FakeVolume");
    // Counts the matches, because a loop that found no such folder would otherwise pass without
    // checking anything.
    int checked = 0;
    for (int32_t i = 0; i < root->getChildCount(true); ++i) {
        TVolumeItem* folder = root->getChild(i, true);
        if (folder->getName() != "made by the engine") continue;
        EXPECT_EQ(tree.getShownName(folder), "made by the engine");
        ++checked;
    }
    EXPECT_EQ(checked, 1);
}

}  // namespace
}  // namespace salvor
