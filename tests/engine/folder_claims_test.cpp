// Which entry walks a folder that a tree leads to from several entries: the one its folder's listing
// attached first, whichever of them is opened first and however often their folders are listed anew; a
// live entry before a deleted one; an entry that leads to one of its own parents. Over a small reader
// whose folders carry the key a file system would give them (an inode, a first cluster).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/recovery_params.h"
#include "support/fake_volume.h"

namespace salvor::test {
namespace {

struct Node {
    std::string name;
    uint64_t key = 0;  // 0: a file
    bool deleted = false;
    std::vector<Node> children;
};

class KeyedItem : public TVolumeItem {
public:
    SALVOR_CLASS_NAME(KeyedItem)
    KeyedItem(const Node& node, TVolume* volume)
        : TVolumeItem(node.name, volume, node.key != 0), fNode(node) {
        setFlag(DELETED, node.deleted);
    }
    uint64_t folderKey() const override { return fNode.key; }
    int64_t getFileSize() override { return 0; }
    size_t readFileAt(std::span<uint8_t>, uint64_t) override { return 0; }
    bool addChildren(int32_t depth) override {
        ++listings;
        if (listedElsewhere()) return false;
        std::vector<std::unique_ptr<KeyedItem>> children;
        for (const Node& child : fNode.children)
            children.push_back(std::make_unique<KeyedItem>(child, getVolume()));
        return adoptChildren(std::move(children), depth);
    }
    int listings = 0;

private:
    Node fNode;
};

KeyedItem* childNamed(TVolumeItem& folder, const std::string& name) {
    for (int32_t i = 0; i < folder.getChildCount(true); ++i)
        if (folder.getChild(i, true)->getName() == name)
            return static_cast<KeyedItem*>(folder.getChild(i, true));
    return nullptr;
}

struct Tree {
    explicit Tree(std::vector<Node> top) : volume(nullptr, &params) {
        root = std::make_unique<KeyedItem>(Node{"root", 1, false, std::move(top)}, &volume);
        root->setFlag(TVolumeItem::IS_FS_ROOT, true);
        root->loadChildren();
    }
    KeyedItem& at(const std::string& name) {
        KeyedItem* item = childNamed(*root, name);
        EXPECT_NE(item, nullptr) << name;
        return *item;
    }
    TScanParams params;
    FakeVolume volume;
    std::unique_ptr<KeyedItem> root;
};

const Node kFile{"f.txt"};

TEST(FolderClaims, TheEntryListedFirstWalksTheFolderWhicheverIsOpenedFirst) {
    Tree t({{"docs", 5, false, {kFile}},
            {"copy", 5, false, {kFile}},
            {"zz", 6, false, {{"again", 5, false, {kFile}}}}});
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first listing" : "listed anew");
        // The second entries are opened before the first.
        KeyedItem& zz = t.at("zz");
        zz.loadChildren();
        KeyedItem& again = *childNamed(zz, "again");
        for (KeyedItem* second : {&t.at("copy"), &again}) {
            SCOPED_TRACE(second->getName());
            EXPECT_TRUE(second->reachedBefore());
            second->loadChildren();
            EXPECT_EQ(second->getChildCount(true), 0);
            EXPECT_TRUE(second->listingDamaged());
            EXPECT_FALSE(second->listingFailed());
            EXPECT_FALSE(second->foundInsideItself());
            EXPECT_EQ(second->alsoReachedFrom(), "docs");
        }
        EXPECT_EQ(again.alsoReachedFrom("root/zz/again"), "root/docs");
        KeyedItem& docs = t.at("docs");
        EXPECT_FALSE(docs.reachedBefore());
        docs.loadChildren();
        EXPECT_EQ(docs.getChildCount(true), 1);
        EXPECT_FALSE(docs.listingDamaged());
        // A walk that listed the root for nothing frees its listing; the next one makes new items.
        t.root->clearChildren();
        t.root->loadChildren();
    }
}

TEST(FolderClaims, ALiveEntryWalksTheFolderBeforeADeletedOne) {
    for (const bool deletedFirst : {true, false}) {
        SCOPED_TRACE(deletedFirst ? "deleted entry first" : "live entry first");
        const Node old{"old", 5, true, {kFile}}, live{"live", 5, false, {kFile}};
        Tree t(deletedFirst ? std::vector<Node>{old, live} : std::vector<Node>{live, old});
        KeyedItem& remnant = t.at("old");
        remnant.loadChildren();
        EXPECT_EQ(remnant.getChildCount(true), 0);
        EXPECT_TRUE(remnant.reachedBefore());
        // A deleted entry is no damage of the volume, nor a failed listing.
        EXPECT_FALSE(remnant.listingDamaged());
        EXPECT_FALSE(remnant.listingFailed());
        EXPECT_EQ(remnant.alsoReachedFrom(), "live");
        t.at("live").loadChildren();
        EXPECT_EQ(t.at("live").getChildCount(true), 1);
        EXPECT_FALSE(t.at("live").reachedBefore());
    }
}

TEST(FolderClaims, AnEntryOfItsOwnParentIsNotWalked) {
    Tree t({{"a", 7, false, {{"b", 8, false, {{"loop", 7, false, {kFile}}, {"self", 8, false, {}}}}}}});
    KeyedItem& a = t.at("a");
    a.loadChildren();
    KeyedItem& b = *childNamed(a, "b");
    b.loadChildren();
    for (const char* name : {"loop", "self"}) {
        SCOPED_TRACE(name);
        KeyedItem& entry = *childNamed(b, name);
        entry.loadChildren();
        EXPECT_EQ(entry.getChildCount(true), 0);
        EXPECT_TRUE(entry.foundInsideItself());
        EXPECT_TRUE(entry.listingDamaged());
        EXPECT_FALSE(entry.listingFailed());
    }
}

}  // namespace
}  // namespace salvor::test
