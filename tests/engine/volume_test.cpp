/*
 * Checks TVolume on a small fake disk: reading within its limits, the marker bitmap, the disk
 * offset, flags, the link to the root item and the paths built from the mount point. The fixture
 * opens the disk before each test and tears it down afterwards, and the volumes made in between
 * only point to it and to the parameters. Many refusals show as a log line rather than an
 * exception, so tests capture the log and count exact texts.
 */
#include "engine/volume.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/block_range.h"
#include "engine/recovery_params.h"
#include "engine/volume_item.h"
#include "support/fake_disk.h"
#include "support/fake_volume.h"

namespace salvor {
namespace {

using test::FakeDisk;
using test::FakeVolumeItem;

// Adds just the one override, so the tests see the base class's own behaviour. The class name
// matters, because the expected log lines begin with it.
class TPlainVolume : public TVolume {
public:
    SALVOR_CLASS_NAME(TPlainVolume)
    using TVolume::TVolume;
    bool isAllocationBlockUsed(int64_t) override { return false; }
};

// A 100-block disk of 512 bytes, open for reading.
class VolumeTest : public ::testing::Test {
protected:
    // The disk has 100 * 512 = 51200 bytes; the limits used in the tests follow from that number.
    VolumeTest() : disk(100, 512, "fake") { disk.open(false); }
    ~VolumeTest() override { disk.teardown(); }
    FakeDisk disk;
    TScanParams params;
};

TEST_F(VolumeTest, ReadsUpToTheDiskEndOnly) {
    test::CapturedLog log;
    TPlainVolume volume(&disk, &params);
    EXPECT_EQ(volume.getAllocBlockSize(), 512);
    // From here volume position p is disk byte p + 1024. The last full block therefore starts at
    // 51200 - 1024 - 512, and one byte further is refused.
    volume.setDiskOffset(1024);
    std::vector<uint8_t> buffer(512);
    ASSERT_TRUE(volume.read(buffer, 51200 - 1024 - 512));
    EXPECT_EQ(buffer[0], FakeDisk::patternByte(51200 - 512));
    EXPECT_EQ(buffer[511], FakeDisk::patternByte(51199));
    log.clear();
    const std::span<uint8_t> bytes(buffer);
    EXPECT_FALSE(volume.read(bytes, 51200 - 1024 - 511));
    // As an unsigned number -1025 wraps, and adding the offset gives the byte just before the
    // disk. In the next case the start becomes 2^64 - 101 and the end, 512 bytes on, wraps to 411,
    // so checking the end alone would let it through.
    EXPECT_FALSE(volume.read(bytes.first(1), static_cast<uint64_t>(-1025)));
    // An end that wraps past 2^64 lands inside the disk, and is refused as well.
    EXPECT_FALSE(volume.read(bytes, UINT64_MAX - 1024 - 100));
    EXPECT_TRUE(log.lines().empty());
    // Before the volume's start but on the disk: allowed.
    ASSERT_TRUE(volume.read(bytes.first(4), static_cast<uint64_t>(-1024)));
    EXPECT_EQ(buffer[0], FakeDisk::patternByte(0));

    TPlainVolume diskless(nullptr, &params);
    EXPECT_FALSE(diskless.read(bytes.first(1), 0));
    EXPECT_EQ(log.count("ERROR: TPlainVolume > read - error: no disk assigned!"), 1);
}

TEST_F(VolumeTest, MarksTheBlockAReadStartsAt) {
    TPlainVolume volume(&disk, &params);
    // One bit for each of the 100 blocks needs 13 bytes.
    volume.setMarkerBitmap(std::vector<uint8_t>(13));
    std::vector<uint8_t> buffer(1024);
    ASSERT_TRUE(volume.read(buffer, 9 * 512 + 100));
    EXPECT_EQ(volume.getMarkerBitmap()[1], 0);  // switched off
    volume.setUseMarkerBitmap(true);
    // The read touches blocks 9 to 11, but only the starting block 9 is marked: byte 1, bit 1,
    // which is 0x02. Block 99 is byte 12, bit 3, which is 0x08.
    ASSERT_TRUE(volume.read(buffer, 9 * 512 + 100));
    ASSERT_TRUE(volume.read({buffer.data(), 10}, 99 * 512));
    EXPECT_EQ(volume.getMarkerBitmap()[1], 0x02);
    EXPECT_EQ(volume.getMarkerBitmap()[12], 0x08);
    EXPECT_EQ(volume.getMarkerBitmap()[0], 0);
}

TEST_F(VolumeTest, DiskOffsetStaysOnTheDisk) {
    test::CapturedLog log;
    TPlainVolume volume(&disk, &params);
    volume.setDiskOffset(51199);
    EXPECT_EQ(volume.getDiskOffset(), 51199);
    // The disk's size is the first offset refused. A refused offset is logged and leaves the old
    // one in place.
    volume.setDiskOffset(51200);
    volume.setDiskOffset(-1);
    EXPECT_EQ(volume.getDiskOffset(), 51199);
    EXPECT_EQ(log.count("setDiskOffset - offset out of disk range! (51200)"), 1);
    EXPECT_EQ(log.count("setDiskOffset - offset out of disk range! (-1)"), 1);
    // With no disk there is no upper limit to check against.
    TPlainVolume diskless(nullptr, &params);
    diskless.setDiskOffset(-5);
    diskless.setDiskOffset(1LL << 40);
    EXPECT_EQ(diskless.getDiskOffset(), 1LL << 40);
}

TEST_F(VolumeTest, FlagTextAndBaseMount) {
    test::CapturedLog log;
    TPlainVolume volume(&disk, &params);
    EXPECT_EQ(volume.flagsToString(), "(8), flag_notyetmounted");
    volume.setFlag(TVolume::flag_notyetmounted, false);
    EXPECT_EQ(volume.flagsToString(), "(0)");
    // The number is the sum of the bits, 1024 + 2, followed by a name for each.
    volume.setFlag(TVolume::flag_mountSuccess | TVolume::flag_bsInvalid, true);
    EXPECT_EQ(volume.flagsToString(), "(1026), flag_mountSuccess, flag_bsInvalid");
    // The base class cannot mount anything. It fails and clears the success flag, which was set
    // beforehand to make that visible.
    EXPECT_FALSE(volume.mount(true));
    EXPECT_FALSE(volume.hasFlag(TVolume::flag_mountSuccess));
    EXPECT_EQ(log.count("INFO: TPlainVolume > TVolume::mount: addRootItem=1"), 1);
    TRangeCollection ranges;
    EXPECT_FALSE(volume.getMetadataRanges(ranges));
    EXPECT_EQ(ranges.count(), 0u);
}

TEST_F(VolumeTest, RootItemLinks) {
    test::CapturedLog log;
    auto volume = std::make_unique<TPlainVolume>(&disk, &params);
    TVolumeItem* first = volume->createRootItem("first");
    EXPECT_TRUE(first->hasFlag(TVolumeItem::IS_FS_ROOT));
    EXPECT_EQ(first->getVolume(), volume.get());
    EXPECT_EQ(log.count("INFO: TPlainVolume > createRootItem: first (TDummyVolumeItem, "), 1);
    // A second root replaces the link; the first stays alive, unlinked.
    TVolumeItem* second = volume->createRootItem("second");
    EXPECT_EQ(volume->getRootItem(), second);
    EXPECT_EQ(first->getVolume(), nullptr);
    EXPECT_FALSE(first->isVolumeRoot());
    EXPECT_EQ(first->getName(), "first");

    // Being created with the volume does not make an item its root, and a root already linked is
    // not replaced by setRootItem, unlike by createRootItem.
    FakeVolumeItem other("other", volume.get(), true);
    EXPECT_FALSE(volume->setRootItem(&other));
    EXPECT_EQ(log.count("rootitem is already assigned! (volume name: Unknown)"), 1);

    // Root freed first: the volume forgets it.
    std::unique_ptr<TVolumeItem> taken = volume->takeRootItem();
    ASSERT_EQ(taken.get(), second);
    // Ownership can be taken once. The link outlasts it until the item is freed, which is when the
    // volume is told.
    EXPECT_EQ(volume->takeRootItem(), nullptr);
    taken.reset();
    EXPECT_EQ(volume->getRootItem(), nullptr);
    EXPECT_EQ(log.count("Destroy rootitem (second, "), 1);

    // Volume freed first: the root it no longer holds lives on without a volume.
    EXPECT_TRUE(volume->setRootItem(&other));
    // The item lives on the stack, so the volume must only cut the link here and not free it.
    volume.reset();
    EXPECT_EQ(other.getVolume(), nullptr);
    EXPECT_FALSE(other.isVolumeRoot());
}

TEST_F(VolumeTest, FullPathStartsAtTheMountPoint) {
    TPlainVolume volume(&disk, &params);
    TVolumeItem* root = volume.createRootItem("root");
    TVolumeItem* a = root->addNewChild<FakeVolumeItem>("a", &volume, true);
    TVolumeItem* b = a->addNewChild<FakeVolumeItem>("b", &volume, false);
    struct Case {
        const char* mountPoint;
        const char* path;
    };
    // With or without a slash at its end, the mount point is joined by exactly one.
    for (const Case& c : {Case{"/mnt/x", "/mnt/x/a/b"}, Case{"/mnt/x/", "/mnt/x/a/b"}, Case{"/", "/a/b"}}) {
        disk.setMountPoint(c.mountPoint);
        EXPECT_EQ(b->getFullPath(), c.path);
        std::string osPath;
        EXPECT_TRUE(b->getOSPath(osPath));
        EXPECT_EQ(osPath, c.path);
    }
    // The last round left the mount point at "/", which is the root's own path.
    EXPECT_EQ(root->getFullPath(), "/");
    // A name read from a disk never leads out of the tree it stands for.
    for (const char* bad : {"..", ".", "", "x/../../etc"}) {
        a->setName(bad);
        // Filled beforehand to show that a refusal empties the output, so a caller cannot go on
        // with an old path.
        std::string osPath = "unchanged";
        EXPECT_FALSE(b->getOSPath(osPath)) << bad;
        EXPECT_EQ(osPath, "");
    }
    // The explicit length keeps the NUL and the x after it. As a C string the name would end at
    // "nul" and stand for a different file.
    a->setName(std::string("nul\0x", 5));
    std::string osPath;
    EXPECT_FALSE(b->getOSPath(osPath));
}

}  // namespace
}  // namespace salvor
