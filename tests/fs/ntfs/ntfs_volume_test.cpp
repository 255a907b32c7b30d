// The NTFS volume and its items on images made by mkntfs and ntfscp.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/block_range.h"
#include "disk/image_disk.h"
#include "engine/mounter.h"
#include "fs/ntfs/ntfs_fixtures.h"
#include "fs/ntfs/ntfs_item.h"
#include "fs/ntfs/ntfs_test_volume.h"
#include "fs/ntfs/ntfs_volume.h"

namespace salvor {
namespace {

TVolumeItem* childNamed(TVolumeItem& folder, const std::string& name) {
    folder.loadChildren();
    for (int32_t i = 0; i < folder.getChildCount(true); ++i)
        if (TVolumeItem* c = folder.getChild(i, true); c && c->getName() == name) return c;
    return nullptr;
}

std::vector<uint8_t> readItem(TVolumeItem& item) {
    std::vector<uint8_t> data(static_cast<size_t>(item.getFileSize()) + 100);
    size_t done = 0;
    for (size_t n; (n = item.readFileAt({data.data() + done, 4096}, done)) > 0;) done += n;
    data.resize(static_cast<size_t>(done));
    return data;
}

TEST(NtfsVolume, MountsThroughTheMounterAndListsTheRoot) {
    SALVOR_NTFS_IMAGE(image, "geom_c4096.img");
    TImageDisk disk(image);
    TRecoveryMounter mounter(nullptr);
    TFileSystemType type = TFileSystemType::None;
    std::unique_ptr<TVolume> volume;
    ASSERT_TRUE(mounter.automount(&disk, true, type, volume));
    ASSERT_EQ(type, TFileSystemType::NTFS);
    auto* ntfs = dynamic_cast<TNTFSVolume*>(volume.get());
    ASSERT_NE(ntfs, nullptr);
    EXPECT_EQ(ntfs->getName(), "c4096");
    EXPECT_EQ(ntfs->getAllocBlockSize(), 4096);
    EXPECT_EQ(ntfs->getTotalAllocBlocks(), static_cast<int64_t>(ntfs->params().CountOfClusters));
    EXPECT_TRUE(ntfs->isAllocationBlockUsed(0));  // the boot sector's cluster
    EXPECT_FALSE(ntfs->isAllocationBlockUsed(ntfs->getClusBitmapSize() * 8 + 8));

    TVolumeItem* root = ntfs->getRootItem();
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->hasFlag(TVolumeItem::IS_FS_ROOT));
    // A second mount reads nothing and keeps the one root.
    EXPECT_TRUE(ntfs->mount(true));
    EXPECT_EQ(ntfs->getRootItem(), root);

    TVolumeItem* small = childNamed(*root, "small.txt");
    TVolumeItem* big = childNamed(*root, "big.bin");
    ASSERT_NE(small, nullptr);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(readItem(*small), ntfstest::readFile(ntfstest::workFile("small.txt")));
    EXPECT_EQ(readItem(*big), ntfstest::readFile(ntfstest::workFile("big.bin")));
    EXPECT_NE(small->getDateModified(), 0u);
    EXPECT_EQ(childNamed(*root, "."), nullptr);

    // The boot sector and its copy, every block of $MFT's runs; the answer stays false. (Which blocks the
    // system files hold, block by block, is checked against ntfsinfo by the diagnostics scan's tests.)
    TRangeCollection ranges;
    EXPECT_FALSE(ntfs->getMetadataRanges(ranges));
    uint64_t distance = 0;
    EXPECT_GE(ranges.findRange(0, distance), 0);
    EXPECT_GE(ranges.findRange(static_cast<int64_t>(disk.getBlockCount()) - 1, distance), 0);
    const int64_t perCluster = ntfs->getAllocBlockSize() / 512;
    ASSERT_FALSE(ntfs->getMFT()->data()->runs().empty());
    for (const ntfs::Run& run : ntfs->getMFT()->data()->runs())
        for (int64_t b = run.lcn * perCluster; b < (run.lcn + static_cast<int64_t>(run.length)) * perCluster;
             ++b)
            ASSERT_GE(ranges.findRange(b, distance), 0) << b;
}

TEST(NtfsVolume, RecordInsideVolume) {
    SALVOR_NTFS_IMAGE(image, "geom_c512.img");
    TImageDisk disk(image);
    ASSERT_TRUE(disk.open(false));
    auto volume = makeObject<TNTFSVolume>(&disk, nullptr);
    ASSERT_TRUE(volume->mount(false));
    TFileRecord record(volume.get());
    record.Ofs = -1;
    EXPECT_TRUE(volume->containsRecord(record));
    record.Ofs = 0;  // the volume's own start is its boot sector, never a record
    EXPECT_FALSE(volume->containsRecord(record));
    record.Ofs = 1024;
    EXPECT_TRUE(volume->containsRecord(record));
    record.Ofs = static_cast<int64_t>(volume->params().TotalBytes) + 1;
    EXPECT_FALSE(volume->containsRecord(record));
    volume.reset();
    disk.close();
}

// Damage to the boot sector: the backup in the last sector mounts the volume; with both gone the mount
// fails without a root and can be tried again.
TEST(NtfsVolume, FallsBackToTheBackupBootSector) {
    SALVOR_NTFS_IMAGE(image, "geom_c1024.img");
    std::vector<uint8_t> bytes = ntfstest::readFile(image);
    ASSERT_GE(bytes.size(), 1024u);
    std::fill(bytes.begin(), bytes.begin() + 512, 0);
    {
        TMemoryDisk disk(bytes);
        auto volume = makeObject<TNTFSVolume>(&disk, nullptr);
        ASSERT_TRUE(volume->mount(true));
        ASSERT_NE(volume->getRootItem(), nullptr);
        EXPECT_NE(childNamed(*volume->getRootItem(), "big.bin"), nullptr);
        volume.reset();
        disk.teardown();
    }
    std::fill(bytes.end() - 512, bytes.end(), 0);
    TMemoryDisk disk(bytes);
    auto volume = makeObject<TNTFSVolume>(&disk, nullptr);
    EXPECT_FALSE(volume->mount(true));
    EXPECT_EQ(volume->getRootItem(), nullptr);
    EXPECT_FALSE(volume->hasFlag(TVolume::flag_mountSuccess));
    EXPECT_FALSE(volume->isAllocationBlockUsed(0));
    volume.reset();
    disk.teardown();
}

// A file record with a torn sector is still listed, and shown as damaged.
TEST(NtfsVolume, DamagedRecordShownAsDamaged) {
    SALVOR_NTFS_IMAGE(image, "geom_c4096.img");
    int64_t recordOfs = 0;
    {
        TImageDisk disk(image);
        ASSERT_TRUE(disk.open(false));
        auto volume = makeObject<TNTFSVolume>(&disk, nullptr);
        ASSERT_TRUE(volume->mount(true));
        TVolumeItem* small = childNamed(*volume->getRootItem(), "small.txt");
        ASSERT_NE(small, nullptr);
        recordOfs = small->getFSRefOffset();
        volume.reset();
        disk.close();
    }
    ASSERT_GT(recordOfs, 0);
    std::vector<uint8_t> bytes = ntfstest::readFile(image);
    bytes.at(static_cast<size_t>(recordOfs) + 1022) ^= 0xFF;  // the second sector's update sequence number
    TMemoryDisk disk(bytes);
    auto volume = makeObject<TNTFSVolume>(&disk, nullptr);
    ASSERT_TRUE(volume->mount(true));
    TVolumeItem* small = childNamed(*volume->getRootItem(), "small.txt");
    ASSERT_NE(small, nullptr);
    EXPECT_NE(small->flagsToString().find("Damaged"), std::string::npos) << small->flagsToString();
    TVolumeItem* big = childNamed(*volume->getRootItem(), "big.bin");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->flagsToString().find("Damaged"), std::string::npos);
    volume.reset();
    disk.teardown();
}

// A folder that ntfs-3g made and left empty has an index of no entries: it lists nothing and is sound, as
// the folder beside it that holds a file is, never a damaged folder.
TEST(NtfsVolume, AnEmptyFolderIsSound) {
    SALVOR_NTFS_IMAGE(image, "empty_folder.img");
    TImageDisk disk(image);
    ASSERT_TRUE(disk.open(false));
    auto volume = makeObject<TNTFSVolume>(&disk, nullptr);
    ASSERT_TRUE(volume->mount(true));
    TVolumeItem* root = volume->getRootItem();
    TVolumeItem* empty = childNamed(*root, "empty");
    TVolumeItem* kept = childNamed(*root, "kept");
    ASSERT_NE(empty, nullptr);
    ASSERT_NE(kept, nullptr);
    EXPECT_NE(childNamed(*kept, "one.txt"), nullptr);
    empty->loadChildren();
    EXPECT_EQ(empty->getChildCount(true), 0);
    for (TVolumeItem* folder : {root, empty, kept}) {
        EXPECT_FALSE(folder->listingFailed()) << folder->getName();
        EXPECT_FALSE(folder->listingDamaged()) << folder->getName();
    }
    volume.reset();
    disk.close();
}

}  // namespace
}  // namespace salvor
