// The ISO reader on real images, damaged one field at a time: descriptors that are refused, directory
// records that are skipped, a folder that names its own parent, a supplementary descriptor that is not
// Joliet, a Joliet tree that cannot be read, and a file of more than 4 GiB in two extents.

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "disk/image_disk.h"
#include "fs/iso/iso_fixtures.h"
#include "fs/iso/iso_volume.h"

namespace salvor {
namespace {

constexpr uint64_t kPvd = 16 * 2048;

std::set<std::string> childNames(TVolumeItem* folder) {
    std::set<std::string> names;
    folder->loadChildren();
    for (int32_t i = 0; i < folder->getChildCount(true); ++i)
        names.insert(folder->getChild(i, true)->getName());
    return names;
}

TVolumeItem* child(TVolumeItem* folder, const std::string& name) {
    folder->loadChildren();
    for (int32_t i = 0; i < folder->getChildCount(true); ++i)
        if (folder->getChild(i, true)->getName() == name) return folder->getChild(i, true);
    return nullptr;
}

TEST(IsoVolume, RefusesDamagedDescriptors) {
    SALVOR_ISO_IMAGE(image, "plain1.iso");
    {
        auto disk = test::imageInMemory(image);
        TISOVolume volume(disk.get(), nullptr);
        ASSERT_TRUE(volume.mount(true));
        EXPECT_EQ(volume.getName(), "PLAIN_L1");
        EXPECT_FALSE(volume.isJoliet());
    }
    const test::BytePatch cases[] = {
        {"set terminator first", kPvd, 255, 1},
        {"no standard identifier", kPvd + 1, 0, 5},
        {"logical block size 0", kPvd + 128, 0, 2},
        {"no volume space", kPvd + 80, 0, 4},
        {"root extent differs from its big-endian copy", kPvd + 158, 24, 4},
        {"root data length differs from its big-endian copy", kPvd + 166, 4096, 4},
        {"root record without the directory flag", kPvd + 181, 0, 1},
        {"root past the volume (both copies)", kPvd + 158, 0x00FFFFFF'FFFFFF00ull, 8},
    };
    for (const test::BytePatch& c : cases) {
        SCOPED_TRACE(c.what);
        auto disk = test::imageInMemory(image);
        test::pokeLE(*disk, c.ofs, c.value, c.width);
        TISOVolume volume(disk.get(), nullptr);
        EXPECT_FALSE(volume.mount(true));
        EXPECT_FALSE(volume.hasFlag(TVolume::flag_mountSuccess));
    }
}

// The root's record in the primary descriptor gives the volume its root's extent and data length, which
// lie at their places whatever the record's length byte says (some writers put 68 there): the disc
// mounts and lists whole.
TEST(IsoVolume, RootRecordIsReadWhateverItsLengthByte) {
    SALVOR_ISO_IMAGE(image, "plain1.iso");
    std::set<std::string> whole;
    {
        auto disk = test::imageInMemory(image);
        TISOVolume volume(disk.get(), nullptr);
        ASSERT_TRUE(volume.mount(true));
        whole = childNames(volume.getRootItem());
    }
    for (const uint8_t length : {0, 20, 33, 68, 255}) {
        SCOPED_TRACE(int{length});
        auto disk = test::imageInMemory(image);
        test::pokeLE(*disk, kPvd + 156, length, 1);
        TISOVolume volume(disk.get(), nullptr);
        ASSERT_TRUE(volume.mount(true));
        EXPECT_EQ(childNames(volume.getRootItem()), whole);
        EXPECT_FALSE(volume.getRootItem()->listingDamaged());
    }
}

// Damaged records in the root directory of plain1.iso: the record is skipped with the rest of its sector,
// the records before it stay, and nothing is read outside the record or the volume.
TEST(IsoVolume, SkipsDamagedDirectoryRecords) {
    SALVOR_ISO_IMAGE(image, "plain1.iso");
    uint64_t rootOfs = 0, docsOfs = 0;
    std::set<std::string> all;
    {
        auto disk = test::imageInMemory(image);
        TISOVolume volume(disk.get(), nullptr);
        ASSERT_TRUE(volume.mount(true));
        rootOfs = uint64_t{volume.getRootExtent()} * 2048;
        all = childNames(volume.getRootItem());
        ASSERT_EQ(all, (std::set<std::string>{"DOCS", "EMPTY.TXT", "EMPTYDIR", "ONE.TXT", "README"}));
        // "." and ".." come first, then DOCS (records are sorted by name).
        docsOfs = rootOfs + 34 + 34;
    }
    struct Case {
        const char* what;
        uint64_t ofs;
        uint64_t value;
        int width;
        std::set<std::string> left;
    };
    const std::set<std::string> none;
    const Case cases[] = {
        {"extent copies differ", docsOfs + 2, 7, 1, none},
        {"length copies differ", docsOfs + 10, 7, 1, none},
        {"record shorter than its fixed part", docsOfs, 20, 1, none},
        {"identifier longer than the record", docsOfs + 32, 200, 1, none},
        {"length 0: the rest of the sector is padding", docsOfs, 0, 1, none},
        // The folder is listed; its own listing says it cannot be read.
        {"data past the volume", docsOfs + 2, 0x0FFFFFF0'F0FFFF0Full, 8, all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto disk = test::imageInMemory(image);
        test::pokeLE(*disk, c.ofs, c.value, c.width);
        TISOVolume volume(disk.get(), nullptr);
        ASSERT_TRUE(volume.mount(true));
        EXPECT_EQ(childNames(volume.getRootItem()), c.left);
    }
}

// A directory whose length claims far more sectors than it has: the sectors after it (other directories,
// file data) are not taken for its records.
TEST(IsoVolume, DirectoryLengthThatClaimsTooMuch) {
    SALVOR_ISO_IMAGE(image, "plain1.iso");
    auto disk = test::imageInMemory(image);
    uint32_t root = 0;
    {
        TISOVolume volume(disk.get(), nullptr);
        ASSERT_TRUE(volume.mount(true));
        root = volume.getRootExtent();
        ASSERT_EQ(childNames(child(volume.getRootItem(), "DOCS")), (std::set<std::string>{"BIG.BIN", "OLD"}));
    }
    const uint32_t claimed = 200 * 2048;
    const uint64_t docs = uint64_t{root} * 2048 + 68;
    test::pokeLE(*disk, docs + 10, claimed, 4);
    disk->setBytes(docs + 14,
                   {uint8_t(claimed >> 24), uint8_t(claimed >> 16), uint8_t(claimed >> 8), uint8_t(claimed)});
    TISOVolume volume(disk.get(), nullptr);
    ASSERT_TRUE(volume.mount(true));
    EXPECT_EQ(childNames(child(volume.getRootItem(), "DOCS")), (std::set<std::string>{"BIG.BIN", "OLD"}));
}

TEST(IsoVolume, FolderThatNamesItsParentIsNotListedAgain) {
    SALVOR_ISO_IMAGE(image, "plain1.iso");
    auto disk = test::imageInMemory(image);
    uint32_t root = 0;
    {
        TISOVolume volume(disk.get(), nullptr);
        ASSERT_TRUE(volume.mount(true));
        root = volume.getRootExtent();
    }
    // DOCS (the third record of the root) now names the root directory as its data.
    const uint64_t docs = uint64_t{root} * 2048 + 68;
    test::pokeLE(*disk, docs + 2, root, 4);
    std::vector<uint8_t> be = {uint8_t(root >> 24), uint8_t(root >> 16), uint8_t(root >> 8), uint8_t(root)};
    disk->setBytes(docs + 6, be);
    TISOVolume volume(disk.get(), nullptr);
    ASSERT_TRUE(volume.mount(true));
    TVolumeItem* top = volume.getRootItem();
    EXPECT_TRUE(top->addChildren(50));
    TVolumeItem* loop = child(top, "DOCS");
    ASSERT_NE(loop, nullptr);
    EXPECT_FALSE(loop->addChildren(0));
    EXPECT_EQ(loop->getChildCount(true), 0);
    // Damage, not an empty folder: it is said.
    EXPECT_TRUE(loop->listingDamaged());
}

// A supplementary descriptor without a Joliet escape sequence (an enhanced one, say) gives no tree: the
// 8-bit tree of the primary descriptor is read.
TEST(IsoVolume, NonJolietSupplementaryDescriptorIsPassedOver) {
    SALVOR_ISO_IMAGE(image, "joliet.iso");
    auto disk = test::imageInMemory(image);
    {
        TISOVolume volume(disk.get(), nullptr);
        ASSERT_TRUE(volume.mount(true));
        EXPECT_TRUE(volume.isJoliet());
        EXPECT_TRUE(childNames(volume.getRootItem()).count("many files"));
    }
    test::pokeLE(*disk, 17 * 2048 + 90, 0x99, 1);
    TISOVolume volume(disk.get(), nullptr);
    ASSERT_TRUE(volume.mount(true));
    EXPECT_FALSE(volume.isJoliet());
    EXPECT_EQ(volume.getRootExtent(), volume.getPrimaryRootExtent());
    const auto names = childNames(volume.getRootItem());
    EXPECT_TRUE(names.count("MANY_FIL"));
    EXPECT_FALSE(names.count("many files"));
}

// A Joliet descriptor whose root cannot be read, or whose own fields cannot (what it was is then not
// known), hides nothing: the volume mounts on the primary tree, which holds the same files under their
// short names, and says what it passed over. Sectors of the descriptor past its fields cost nothing.
TEST(IsoVolume, JolietTreeThatCannotBeReadLeavesThePrimaryTree) {
    SALVOR_ISO_IMAGE(image, "joliet.iso");
    constexpr uint64_t kSvd = 17 * 2048;
    uint32_t jolietRoot = 0, fileExtent = 0;
    {
        auto disk = test::imageInMemory(image);
        TISOVolume volume(disk.get(), nullptr);
        ASSERT_TRUE(volume.mount(true));
        ASSERT_TRUE(volume.isJoliet());
        EXPECT_TRUE(volume.getMountFaults().empty());
        jolietRoot = volume.getRootExtent();
        const auto* readme = dynamic_cast<TISOVolumeItem*>(child(volume.getRootItem(), "README"));
        ASSERT_NE(readme, nullptr);
        fileExtent = readme->getExtent();
    }
    const std::vector<uint8_t> fileExtentBE = {uint8_t(fileExtent >> 24), uint8_t(fileExtent >> 16),
                                               uint8_t(fileExtent >> 8), uint8_t(fileExtent)};
    struct Case {
        const char* what;
        std::function<void(test::FakeDisk&)> damage;
        const char* said;
    };
    const Case cases[] = {
        {"root past the volume (both copies)",
         [](test::FakeDisk& d) { test::pokeLE(d, kSvd + 158, 0x00FFFFFF'FFFFFF00ull, 8); },
         "lies outside the volume"},
        {"root extent differs from its big-endian copy",
         [](test::FakeDisk& d) { test::pokeLE(d, kSvd + 158, 24, 4); }, "differs from its big-endian copy"},
        {"root record without the directory flag",
         [](test::FakeDisk& d) { test::pokeLE(d, kSvd + 181, 0, 1); }, "no directory flag"},
        {"root at a file's data",
         [&](test::FakeDisk& d) {
             test::pokeLE(d, kSvd + 158, fileExtent, 4);
             d.setBytes(kSvd + 162, fileExtentBE);
         },
         "does not open with its own records"},
        {"block size other than the primary's",
         [](test::FakeDisk& d) { test::pokeLE(d, kSvd + 128, 1024, 2); }, "gives a block size of 1024"},
        {"root sectors unreadable",
         [&](test::FakeDisk& d) {
             d.setUnreadable({uint64_t{jolietRoot} * 4, uint64_t{jolietRoot} * 4 + 1,
                              uint64_t{jolietRoot} * 4 + 2, uint64_t{jolietRoot} * 4 + 3});
         },
         "are unreadable"},
        {"descriptor sectors unreadable",
         [](test::FakeDisk& d) {
             d.setUnreadable({68, 69, 70, 71});
         },
         "the volume descriptor at block 17, which may be its descriptor, cannot be read"},
        {"descriptor fields unreadable", [](test::FakeDisk& d) { d.setUnreadable({68}); },
         "the volume descriptor at block 17, which may be its descriptor, cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto disk = test::imageInMemory(image);
        c.damage(*disk);
        TISOVolume volume(disk.get(), nullptr);
        ASSERT_TRUE(volume.mount(true));
        EXPECT_FALSE(volume.isJoliet());
        EXPECT_EQ(volume.getRootExtent(), volume.getPrimaryRootExtent());
        const auto names = childNames(volume.getRootItem());
        EXPECT_TRUE(names.count("MANY_FIL"));
        EXPECT_TRUE(names.count("README"));
        EXPECT_FALSE(volume.getRootItem()->listingFailed());
        ASSERT_EQ(volume.getMountFaults().size(), 1u);
        const std::string& fault = volume.getMountFaults().front();
        EXPECT_EQ(fault.rfind("the Joliet tree cannot be read: ", 0), 0u) << fault;
        EXPECT_NE(fault.find(c.said), std::string::npos) << fault;
    }
    auto disk = test::imageInMemory(image);
    disk->setUnreadable({69, 70, 71});
    TISOVolume volume(disk.get(), nullptr);
    ASSERT_TRUE(volume.mount(true));
    EXPECT_TRUE(volume.isJoliet());
    EXPECT_TRUE(volume.getMountFaults().empty());
}

TEST(IsoVolume, FileOfMoreThan4GiBInTwoExtents) {
    SALVOR_ISO_IMAGE(image, "large.iso");
    TImageDisk disk(image);
    TISOVolume volume(&disk, nullptr);
    ASSERT_TRUE(volume.mount(true));
    EXPECT_EQ(childNames(volume.getRootItem()), (std::set<std::string>{"huge.bin", "small.txt"}));
    auto* huge = dynamic_cast<TISOVolumeItem*>(child(volume.getRootItem(), "huge.bin"));
    ASSERT_NE(huge, nullptr);
    const int64_t size = 4ll * 1024 * 1024 * 1024 + 5000;
    EXPECT_EQ(huge->getFileSize(), size);
    EXPECT_EQ(huge->extents().size(), 2u);
    struct Case {
        int64_t at;
        std::string text;
    };
    const int64_t firstPiece = huge->extents()[0].length;
    const Case cases[] = {{0, "start of the large file"},
                          {4ll * 1024 * 1024 * 1024 + 4000, "end of the large file"},
                          {firstPiece - 3, std::string(6, '\0')},
                          {size - 2, std::string(2, '\0')}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        std::string got(c.text.size(), 'x');
        EXPECT_EQ(huge->readFileAt({reinterpret_cast<uint8_t*>(got.data()), got.size()}, c.at),
                  c.text.size());
        EXPECT_EQ(got, c.text);
    }
}

}  // namespace
}  // namespace salvor
