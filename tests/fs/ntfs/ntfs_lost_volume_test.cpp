// The lost-volume scan of NTFS: a volume whose partition entry is gone comes back as one lost
// partition at its place, found by its boot sector or, when that is destroyed too, by its backup in the
// volume's last sector; the backup never makes a second partition.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "disk/partition.h"
#include "engine/mounter.h"
#include "fs/ntfs/ntfs_scan_support.h"
#include "fs/ntfs/ntfs_volume.h"

namespace salvor {
namespace {

constexpr uint64_t kStartLba = 2048;

// The volume image at kStartLba of a disk with an MBR, tailBlocks zero blocks after it; with entry
// the MBR describes it, without it the table is empty.
std::vector<uint8_t> mbrDisk(const std::vector<uint8_t>& volume, bool entry, uint64_t tailBlocks) {
    std::vector<uint8_t> disk(kStartLba * 512 + volume.size() + tailBlocks * 512, 0);
    std::copy(volume.begin(), volume.end(), disk.begin() + kStartLba * 512);
    if (entry) {
        disk[446 + 4] = 0x07;
        ntfstest::pokeLE(disk, 446 + 8, kStartLba, 4);
        ntfstest::pokeLE(disk, 446 + 12, volume.size() / 512, 4);
    }
    disk[510] = 0x55;
    disk[511] = 0xAA;
    return disk;
}

// Names of the root folder's entries (system files left out).
std::set<std::string> rootNames(TVolume& volume) {
    std::set<std::string> names;
    TVolumeItem* root = volume.getRootItem();
    if (!root) return names;
    root->loadChildren();
    for (int32_t i = 0; i < root->getChildCount(true); ++i)
        if (TVolumeItem* c = root->getChild(i, true); c && c->getName().rfind('$', 0) != 0)
            names.insert(c->getName());
    return names;
}

TEST(NtfsLostVolumeScan, AVolumeWithoutPartitionEntryComesBackOnce) {
    SALVOR_NTFS_IMAGE(image, "geom_c4096.img");
    const std::vector<uint8_t> volume = ntfstest::fileBytes(image);
    ASSERT_FALSE(volume.empty());
    std::set<std::string> expectedNames;
    {
        TImageDisk disk(image);
        TRecoveryMounter mounter(nullptr);
        TFileSystemType type = TFileSystemType::None;
        std::unique_ptr<TVolume> mounted;
        ASSERT_TRUE(mounter.automount(&disk, true, type, mounted));
        expectedNames = rootNames(*mounted);
        mounted.reset();
        disk.teardown();
    }
    ASSERT_TRUE(expectedNames.count("big.bin"));

    struct Case {
        const char* what;
        bool entry;           // the MBR still lists the partition
        bool primaryZeroed;   // the boot sector is destroyed: only the backup is left
        uint64_t tailBlocks;  // blocks after the volume (0: the backup is the disk's last sector)
        size_t lost;
    };
    const Case cases[] = {
        {"entry zeroed", false, false, 2048, 1},
        {"entry zeroed, volume at the disk's end", false, false, 0, 1},
        {"entry and boot sector zeroed", false, true, 2048, 1},
        {"entry and boot sector zeroed, volume at the disk's end", false, true, 0, 1},
        {"partition listed", true, false, 2048, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = mbrDisk(volume, c.entry, c.tailBlocks);
        if (c.primaryZeroed) std::fill_n(bytes.begin() + kStartLba * 512, 512, 0);
        test::TempFolder folder;
        const std::string path = folder / "disk.img";
        ntfstest::writeBytes(path, bytes);

        ntfstest::ImageScan scan(path, true);
        ASSERT_TRUE(scan.run(TScanType::scanLostVolumes));
        std::vector<TPartition*> lost;
        for (uint32_t i = 0; i < scan.disk().getPartitionCount(); ++i) {
            auto* p = dynamic_cast<TPartition*>(scan.disk().getPartition(i));
            if (p && p->isLost()) lost.push_back(p);
        }
        ASSERT_EQ(lost.size(), c.lost);
        if (c.lost == 0) continue;
        TPartition& found = *lost[0];
        EXPECT_EQ(found.firstBlock(), kStartLba);
        EXPECT_EQ(found.getBlockCount(), volume.size() / 512);
        EXPECT_EQ(found.getName(), "c4096");
        EXPECT_EQ(found.getPartType(), TPartitionType::NTFS);

        // The partition mounts and lists as the intact volume does.
        TRecoveryMounter mounter(nullptr);
        std::unique_ptr<TVolume> mounted;
        ASSERT_TRUE(mounter.mountAs(&found, true, TFileSystemType::NTFS, mounted));
        EXPECT_EQ(rootNames(*mounted), expectedNames);
        auto* ntfs = dynamic_cast<TNTFSVolume*>(mounted.get());
        ASSERT_NE(ntfs, nullptr);
        TVolumeItem* big = ntfstest::childNamed(ntfs->getRootItem(), "big.bin");
        ASSERT_NE(big, nullptr);
        EXPECT_EQ(ntfstest::readAll(*big), ntfstest::readFile(ntfstest::workFile("big.bin")));
    }
}

TEST(NtfsLostVolumeScan, TwoVolumesTheSecondWithoutItsBootSector) {
    SALVOR_NTFS_IMAGE(first, "geom_c4096.img");
    SALVOR_NTFS_IMAGE(second, "geom_c1024.img");
    const std::vector<uint8_t> a = ntfstest::fileBytes(first);
    const std::vector<uint8_t> b = ntfstest::fileBytes(second);
    // MBR, the first volume at kStartLba, the second right after it, 1 MiB free at the end.
    std::vector<uint8_t> bytes = mbrDisk(a, false, 0);
    const uint64_t secondLba = bytes.size() / 512;
    bytes.insert(bytes.end(), b.begin(), b.end());
    std::fill_n(bytes.begin() + static_cast<int64_t>(secondLba * 512), 512, 0);
    bytes.resize(bytes.size() + (1 << 20), 0);
    test::TempFolder folder;
    const std::string path = folder / "two.img";
    ntfstest::writeBytes(path, bytes);

    ntfstest::ImageScan scan(path);
    ASSERT_TRUE(scan.run(TScanType::scanLostVolumes));
    std::vector<std::pair<uint64_t, uint64_t>> found;
    std::vector<std::string> names;
    for (uint32_t i = 0; i < scan.disk().getPartitionCount(); ++i) {
        auto* p = dynamic_cast<TPartition*>(scan.disk().getPartition(i));
        ASSERT_NE(p, nullptr);
        found.emplace_back(p->firstBlock(), p->getBlockCount());
        names.push_back(p->getName());
    }
    EXPECT_EQ(found, (std::vector<std::pair<uint64_t, uint64_t>>{{kStartLba, a.size() / 512},
                                                                 {secondLba, b.size() / 512}}));
    EXPECT_EQ(names, (std::vector<std::string>{"c4096", "c1024"}));
}

}  // namespace
}  // namespace salvor
