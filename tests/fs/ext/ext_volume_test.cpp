// The EXT2/3 superblock check, the superblock copies, the block map and the directory entries, on images
// made by mke2fs and damaged one field at a time.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "disk/unreadable_reads.h"
#include "fs/ext/ext_fixtures.h"
#include "fs/ext/ext_item.h"
#include "fs/ext/ext_layout.h"
#include "fs/ext/ext_volume.h"
#include "support/fake_disk.h"

namespace salvor {
namespace {

std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::unique_ptr<test::FakeDisk> diskOf(const std::vector<uint8_t>& bytes) {
    auto disk = std::make_unique<test::FakeDisk>(bytes.size() / 512, 512, "image");
    disk->setBytes(0, bytes);
    disk->open(false);
    return disk;
}

void poke(std::vector<uint8_t>& b, uint64_t ofs, uint64_t value, int width) {
    for (int k = 0; k < width; ++k)
        b[ofs + static_cast<uint64_t>(k)] = static_cast<uint8_t>(value >> (8 * k));
}

// The children of a folder item by name.
std::map<std::string, TVolumeItem*> childrenOf(TVolumeItem* folder) {
    folder->loadChildren();
    std::map<std::string, TVolumeItem*> byName;
    for (int32_t i = 0; i < folder->getChildCount(true); ++i)
        byName[folder->getChild(i, true)->getName()] = folder->getChild(i, true);
    return byName;
}

TEST(ExtSuperblock, RefusesDamagedFields) {
    SALVOR_EXT_IMAGE(image, "ext2-1k.img");
    std::vector<uint8_t> good = fileBytes(image);
    good.resize(2048);
    const ByteView sb = ByteView(good).sub(1024, 1024);
    ASSERT_TRUE(ext::derive(*ext::readSuperblock(sb), nullptr));
    struct Case {
        const char* what;
        size_t ofs;
        uint32_t value;
        int width;
    };
    const Case cases[] = {{"blocks per group 0", 32, 0, 4},
                          {"blocks per group beyond one bitmap block", 32, 8 * 1024 + 8, 4},
                          {"inodes per group 0", 40, 0, 4},
                          {"block size field 7", 24, 7, 4},
                          {"free blocks above blocks", 12, 0xFFFFFFFF, 4},
                          {"free inodes above inodes", 16, 0xFFFFFFFF, 4},
                          {"inode size 100", 88, 100, 2},
                          {"inode size 384", 88, 384, 2},
                          {"first data block 0 with 1 KiB blocks", 20, 0, 4},
                          {"extents required", 96, 0x42, 4},
                          {"64-bit required", 96, 0x82, 4},
                          {"meta_bg required", 96, 0x12, 4},
                          {"inline data required", 96, 0x8002, 4},
                          {"copy of a group past the last", 90, 999, 2},
                          {"inodes beyond the groups", 0, 0x7FFFFFFF, 4},
                          {"revision 2", 76, 2, 4},
                          {"no blocks after the first", 4, 1, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bad = good;
        poke(bad, 1024 + c.ofs, c.value, c.width);
        std::string why;
        EXPECT_FALSE(ext::derive(*ext::readSuperblock(ByteView(bad).sub(1024, 1024)), &why));
        EXPECT_FALSE(why.empty());
        auto disk = diskOf(bad);
        TEXT2Volume volume(disk.get(), nullptr);
        EXPECT_FALSE(volume.mount(true));
    }
}

TEST(ExtSuperblock, NamesTheFeatureItDoesNotRead) {
    SALVOR_EXT_IMAGE(image, "ext4.img");
    auto disk = diskOf(fileBytes(image));
    TEXT2Volume volume(disk.get(), nullptr);
    EXPECT_FALSE(volume.mount(true));
    EXPECT_NE(volume.refusal().find("extents"), std::string::npos) << volume.refusal();
}

// Every copy of the superblock, with the descriptors after it, gives the same volume and the same root.
TEST(ExtSuperblock, EveryCopyMountsTheSameVolume) {
    for (const char* name : {"ext2-1k.img", "ext2-2k.img", "ext3-4k.img"}) {
        SCOPED_TRACE(name);
        SALVOR_EXT_IMAGE(image, name);
        auto disk = diskOf(fileBytes(image));
        TEXT2Volume primary(disk.get(), nullptr);
        ASSERT_TRUE(primary.mount(true));
        const ext::Geometry g = primary.geometry();
        const auto rootNames = childrenOf(primary.getRootItem());
        int copies = 0;
        for (uint32_t group = 1; group < g.groupCount; ++group) {
            if (!g.hasSuperblockCopy(group)) continue;
            ++copies;
            TEXT2Volume copy(disk.get(), nullptr);
            copy.setSuperblockOffset(static_cast<int64_t>(g.superblockOffset(group)));
            ASSERT_TRUE(copy.mount(true)) << "group " << group;
            EXPECT_EQ(copy.getBlockGroupNo(), group);
            EXPECT_EQ(copy.geometry().blockCount, g.blockCount);
            EXPECT_EQ(childrenOf(copy.getRootItem()).size(), rootNames.size());
        }
        EXPECT_GT(copies, 0);
    }
}

// thirteen.bin spans 53 blocks of 1 KiB: 12 direct, the rest through the single indirect block. A piece
// of it that lies nowhere it can be read (a direct pointer outside the volume, the indirect pointer outside
// it, a direct pointer inside the volume past the end of a disk cut short) costs its own bytes: they read
// as zeros, noted as unreadable ones are, the item is damaged, and the pieces after it are read.
TEST(ExtBlockMap, PointerThatLeadsNowhereCostsOnlyItsBlocks) {
    SALVOR_EXT_IMAGE(image, "ext2-1k.img");
    const std::vector<uint8_t> bytes = fileBytes(image);
    std::vector<uint8_t> whole;
    uint32_t n = 0;
    uint64_t inodeAt = 0, blockCount = 0;
    {
        auto disk = diskOf(bytes);
        TEXT2Volume volume(disk.get(), nullptr);
        ASSERT_TRUE(volume.mount(true));
        auto* file = dynamic_cast<TEXT2VolumeItem*>(childrenOf(volume.getRootItem()).at("thirteen.bin"));
        ASSERT_NE(file, nullptr);
        whole.resize(static_cast<size_t>(file->getFileSize()));
        ASSERT_EQ(file->readFileAt(whole, 0), whole.size());
        EXPECT_FALSE(file->isDamaged());
        const ext::Geometry& g = volume.geometry();
        n = file->getInodeNumber();
        const uint32_t group = (n - 1) / g.inodesPerGroup;
        const auto d = ext::readDescriptor(ByteView(bytes).sub(g.descriptorTableOffset(0) + group * 32, 32));
        inodeAt = uint64_t{d.inodeTable} * g.blockSize + uint64_t{(n - 1) % g.inodesPerGroup} * g.inodeSize;
        blockCount = g.blockCount;
    }
    struct Case {
        const char* what;
        uint32_t pointer;     // index in the inode's block array
        uint64_t value;       // what it is set to
        uint64_t diskBlocks;  // the disk's length in volume blocks
        uint64_t zerosFrom, zerosTo;
    };
    const Case cases[] = {
        {"direct pointer outside the volume", 2, blockCount + 5, blockCount, 2048, 3072},
        {"indirect pointer outside the volume", 12, blockCount + 5, blockCount, 12 * 1024, whole.size()},
        {"direct pointer past the disk's end", 2, blockCount - 10, blockCount - 1000, 2048, 3072},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> damaged = bytes;
        poke(damaged, inodeAt + 40 + c.pointer * 4, c.value, 4);
        damaged.resize(static_cast<size_t>(c.diskBlocks * 1024));
        auto disk = diskOf(damaged);
        TEXT2Volume volume(disk.get(), nullptr);
        ASSERT_TRUE(volume.mount(true));
        TEXT2VolumeItem item("thirteen.bin", n, false, &volume);
        std::vector<uint8_t> expected = whole;
        std::fill(expected.begin() + static_cast<int64_t>(c.zerosFrom),
                  expected.begin() + static_cast<int64_t>(c.zerosTo), 0);
        std::vector<uint8_t> read(whole.size(), 0xEE);
        const UnreadableReadsScope unreadable;
        EXPECT_EQ(item.readFileAt(read, 0), read.size());
        EXPECT_TRUE(read == expected);
        EXPECT_EQ(unreadable.bytes(), c.zerosTo - c.zerosFrom);
        EXPECT_TRUE(item.isDamaged());
    }
}

// Sectors among double.bin's twelve direct blocks (4 KiB, read at once) cannot be read: one sector of a
// block, a whole block and two sectors either side of a block boundary, more failures than the disk
// takes in one read of the twelve before it gives up. One read of the whole file gives all of it, the
// rest as it is and zeros exactly where the sectors are, and the reader's scope notes those bytes.
TEST(ExtBlockMap, UnreadableSectorsAreZerosAndTheReadGoesOn) {
    SALVOR_EXT_IMAGE(image, "ext3-4k.img");
    const std::vector<uint8_t> bytes = fileBytes(image);
    std::vector<uint8_t> whole;
    std::set<uint64_t> bad;
    std::vector<std::pair<uint64_t, uint64_t>> zeros;  // the file's bytes [from, to) on bad sectors
    uint32_t n = 0;
    {
        auto disk = diskOf(bytes);
        TEXT2Volume volume(disk.get(), nullptr);
        ASSERT_TRUE(volume.mount(true));
        auto* file = dynamic_cast<TEXT2VolumeItem*>(childrenOf(volume.getRootItem()).at("double.bin"));
        n = file->getInodeNumber();
        whole.resize(static_cast<size_t>(file->getFileSize()));
        ASSERT_EQ(file->readFileAt(whole, 0), whole.size());
        const auto node = volume.getInode(n);
        // Logical block, first sector in it, sectors.
        const std::array<std::array<uint64_t, 3>, 3> spots = {{{3, 2, 1}, {5, 0, 8}, {8, 6, 4}}};
        for (const auto& [logical, sector, count] : spots) {
            uint32_t block = 0, next = 0;
            ASSERT_EQ(node->blockAt(logical, block), TEXT2Inode::BlockAt::Data);
            ASSERT_EQ(node->blockAt(logical + 1, next), TEXT2Inode::BlockAt::Data);
            ASSERT_EQ(next, block + 1) << "the spot lies across blocks that follow each other";
            for (uint64_t s = 0; s < count; ++s) bad.insert(uint64_t{block} * 8 + sector + s);
            zeros.emplace_back(logical * 4096 + sector * 512, logical * 4096 + (sector + count) * 512);
        }
    }
    std::vector<uint8_t> expected = whole;
    uint64_t zeroBytes = 0;
    for (const auto& [from, to] : zeros) {
        std::fill(expected.begin() + static_cast<int64_t>(from), expected.begin() + static_cast<int64_t>(to),
                  0);
        zeroBytes += to - from;
    }
    auto disk = diskOf(bytes);
    disk->setUnreadable(bad);
    TEXT2Volume volume(disk.get(), nullptr);
    ASSERT_TRUE(volume.mount(true));
    TEXT2VolumeItem item("double.bin", n, false, &volume);
    std::vector<uint8_t> read(whole.size(), 0xEE);
    const UnreadableReadsScope unreadable;
    EXPECT_EQ(item.readFileAt(read, 0), read.size());
    EXPECT_TRUE(read == expected);
    EXPECT_EQ(unreadable.bytes(), zeroBytes);
}

// An entry that is no file gives no data, whatever its inode holds: the FIFO given the size and the block
// map of a.bin.
TEST(ExtBlockMap, EntryThatIsNoFileReadsNothing) {
    SALVOR_EXT_IMAGE(image, "ext2-1k.img");
    std::vector<uint8_t> bytes = fileBytes(image);
    uint32_t pipe = 0, file = 0;
    {
        auto disk = diskOf(bytes);
        TEXT2Volume volume(disk.get(), nullptr);
        ASSERT_TRUE(volume.mount(true));
        const auto children = childrenOf(volume.getRootItem());
        pipe = dynamic_cast<TEXT2VolumeItem*>(children.at("pipe"))->getInodeNumber();
        file = dynamic_cast<TEXT2VolumeItem*>(children.at("a.bin"))->getInodeNumber();
        ASSERT_FALSE(children.at("pipe")->getSpecialFileKind().empty());
    }
    const uint64_t blockSize = 1024ull << ByteView(bytes).le32(1024 + 24);
    const uint64_t perGroup = ByteView(bytes).le32(1024 + 40);
    const uint64_t inodeSize = ByteView(bytes).le16(1024 + 88);
    const uint64_t table = ByteView(bytes).le32(2 * blockSize + 8);  // group 0 (both inodes are in it)
    ASSERT_LT(std::max(pipe, file), perGroup);
    auto inodeAt = [&](uint32_t n) { return table * blockSize + (n - 1) * inodeSize; };
    poke(bytes, inodeAt(pipe) + 4, 5000, 4);
    std::copy_n(bytes.begin() + static_cast<int64_t>(inodeAt(file) + 40), 60,
                bytes.begin() + static_cast<int64_t>(inodeAt(pipe) + 40));
    auto disk = diskOf(bytes);
    TEXT2Volume volume(disk.get(), nullptr);
    ASSERT_TRUE(volume.mount(true));
    TVolumeItem* item = childrenOf(volume.getRootItem()).at("pipe");
    std::vector<uint8_t> buffer(8192);
    EXPECT_EQ(item->getFileSize(), 0);
    EXPECT_EQ(item->readFileAt(buffer, 0), 0u);
}

// The root read from the wrong place (a RAID set with a wrong stripe) or overwritten: a root inode that
// is no folder's or a first block without "." cannot be read, which is not an empty root; a root block
// with noise after its first records lists those records and says it is damaged.
TEST(ExtRoot, RootThatIsNoFolderIsNotAnEmptyFolder) {
    SALVOR_EXT_IMAGE(image, "ext2-1k.img");
    const std::vector<uint8_t> pristine = fileBytes(image);
    const ByteView view(pristine);
    const uint64_t blockSize = 1024ull << view.le32(1024 + 24);
    const uint64_t inodeSize = view.le16(1024 + 88);
    const uint64_t table = view.le32(2 * blockSize + 8);
    const uint64_t rootInode = table * blockSize + inodeSize;  // inode 2
    const uint64_t rootBlock = view.le32(rootInode + 40) * blockSize;
    uint64_t kept = rootBlock;  // past ".", "..", and two entries
    for (int k = 0; k < 4; ++k) kept += view.le16(kept + 4);
    ASSERT_LT(kept, rootBlock + blockSize);
    size_t all = 0;
    {
        auto disk = diskOf(pristine);
        TEXT2Volume volume(disk.get(), nullptr);
        ASSERT_TRUE(volume.mount(true));
        all = childrenOf(volume.getRootItem()).size();
        EXPECT_FALSE(volume.getRootItem()->listingDamaged());
    }
    ASSERT_GT(all, 2u);
    struct Case {
        const char* what;
        uint64_t from, count;
        uint8_t fill;
        size_t listed;
        bool failed, damaged;
    };
    const Case cases[] = {
        {"noise after two entries", kept, rootBlock + blockSize - kept, 0xFF, 2, false, true},
        {"a block of zeros", rootBlock, blockSize, 0x00, 0, true, false},
        {"the mode of a file", rootInode + 1, 1, 0x81, 0, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = pristine;
        std::fill_n(bytes.begin() + static_cast<int64_t>(c.from), c.count, c.fill);
        auto disk = diskOf(bytes);
        TEXT2Volume volume(disk.get(), nullptr);
        ASSERT_TRUE(volume.mount(true));
        TVolumeItem* root = volume.getRootItem();
        EXPECT_EQ(childrenOf(root).size(), c.listed);
        EXPECT_EQ(root->listingFailed(), c.failed);
        EXPECT_EQ(root->listingDamaged(), c.damaged);
    }
}

// sparse4g.bin holds 5,000 bytes 4 GiB + 1 MiB in: its size needs both halves and its blocks the
// double indirect map; everything before them is a hole and reads as zeros.
TEST(ExtBlockMap, ReadsPastFourGiB) {
    SALVOR_EXT_IMAGE(image, "ext3-big.img");
    auto disk = diskOf(fileBytes(image));
    TEXT2Volume volume(disk.get(), nullptr);
    ASSERT_TRUE(volume.mount(true));
    TVolumeItem* file = childrenOf(volume.getRootItem()).at("sparse4g.bin");
    const int64_t dataAt = int64_t{4097} << 20;
    ASSERT_EQ(file->getFileSize(), dataAt + 5000);
    std::string data(6000, '?');
    const std::span<uint8_t> bytes(reinterpret_cast<uint8_t*>(data.data()), data.size());
    ASSERT_EQ(file->readFileAt(bytes, dataAt - 1000), 6000u);
    EXPECT_EQ(data.substr(0, 1000), std::string(1000, '\0'));
    EXPECT_EQ(data.substr(1000, 24), "000000001 Q \n000000002 Q");
    EXPECT_EQ(file->readFileAt(bytes.first(100), dataAt + 5000), 0u);
}

// Lists every folder below folder.
void listAll(TVolumeItem* folder) {
    folder->loadChildren();
    for (int32_t i = 0; i < folder->getChildCount(true); ++i)
        if (TVolumeItem* child = folder->getChild(i, true); child->isContainer()) listAll(child);
}

// The volume byte where inode n lies, from the descriptors in the image's bytes.
uint64_t inodeOffset(const std::vector<uint8_t>& bytes, const ext::Geometry& g, uint32_t n) {
    const uint32_t group = (n - 1) / g.inodesPerGroup;
    const auto d = ext::readDescriptor(ByteView(bytes).sub(g.descriptorTableOffset(0) + group * 32, 32));
    return uint64_t{d.inodeTable} * g.blockSize + uint64_t{(n - 1) % g.inodesPerGroup} * g.inodeSize;
}

// The listing of a tree of 10,000 files reads the inode tables in long reads, each part about once: a
// run of a table for the entries of a folder that lie in it, a block alone for the folders scattered
// over the tables.
TEST(ExtInodeTable, ListingReadsTheTablesInLongRuns) {
    SALVOR_EXT_IMAGE(image, "ext3-4k.img");
    const std::vector<uint8_t> bytes = fileBytes(image);
    auto disk = diskOf(bytes);
    TEXT2Volume volume(disk.get(), nullptr);
    ASSERT_TRUE(volume.mount(true));
    const ext::Geometry& g = volume.geometry();
    disk->clearCalls();
    listAll(volume.getRootItem());
    ASSERT_EQ(childrenOf(volume.getRootItem()).at("Many")->getChildCount(true), 10000);

    // Sector -> reads of it, for the sectors of the tables.
    const uint64_t tableBytes = uint64_t{g.inodesPerGroup} * g.inodeSize;
    std::map<uint64_t, int> readsOf;
    uint64_t runs = 0;  // the runs the tables hold
    for (uint32_t group = 0; group < g.groupCount; ++group) {
        const auto d = ext::readDescriptor(ByteView(bytes).sub(g.descriptorTableOffset(0) + group * 32, 32));
        const uint64_t first = uint64_t{d.inodeTable} * g.blockSize / 512;
        for (uint64_t s = first; s < first + tableBytes / 512; ++s) readsOf[s] = 0;
        runs += (tableBytes + 256 * 1024 - 1) / (256 * 1024);
    }
    size_t tableReads = 0;
    for (const test::FakeDisk::Call& c : disk->reads()) {
        bool inTable = false;
        for (uint64_t s = c.firstBlock; s < c.firstBlock + c.count; ++s)
            if (const auto it = readsOf.find(s); it != readsOf.end()) {
                ++it->second;
                inTable = true;
            }
        tableReads += inTable ? 1 : 0;
    }
    size_t folders = 0;
    std::function<void(TVolumeItem*)> count = [&](TVolumeItem* f) {
        ++folders;
        for (int32_t i = 0; i < f->getChildCount(true); ++i)
            if (f->getChild(i, true)->isContainer()) count(f->getChild(i, true));
    };
    count(volume.getRootItem());
    // At most each run once and a block alone for each folder, in reads and in bytes (one table block
    // for 16 inodes, read one by one, takes more than 600 reads).
    EXPECT_LE(tableReads, runs + folders);
    uint64_t sectorsRead = 0;
    for (const auto& [sector, n] : readsOf) sectorsRead += static_cast<uint64_t>(n);
    EXPECT_LE(sectorsRead, readsOf.size() + folders * g.blockSize / 512);
}

// Unreadable sectors in the inode table of a folder's entries cost the inodes in them, not the run or the
// blocks around them: a sector the disk reads as zeros, and twenty blocks, too many for one read of the
// run, whose neighbours are then read block by block. Each entry whose inode came back as zeros says so
// (no empty file); the folder, whose own blocks were read, does not.
TEST(ExtInodeTable, UnreadableSectorsCostOnlyTheInodesInThem) {
    SALVOR_EXT_IMAGE(image, "ext3-4k.img");
    const std::vector<uint8_t> bytes = fileBytes(image);
    std::map<std::string, uint32_t> inodes;  // entry of Many -> its inode
    ext::Geometry g;
    {
        auto disk = diskOf(bytes);
        TEXT2Volume volume(disk.get(), nullptr);
        ASSERT_TRUE(volume.mount(true));
        g = volume.geometry();
        for (const auto& [name, item] : childrenOf(childrenOf(volume.getRootItem()).at("Many")))
            inodes[name] = dynamic_cast<TEXT2VolumeItem*>(item)->getInodeNumber();
    }
    ASSERT_EQ(inodes.size(), 10000u);
    // An entry's inode in the middle of the folder, and the start of its table's run.
    const uint32_t middle = inodes.at("entry number 05000.txt");
    const uint64_t inTable = uint64_t{(middle - 1) % g.inodesPerGroup} * g.inodeSize;
    const uint64_t runAt = inodeOffset(bytes, g, middle) - inTable % (256 * 1024);
    std::set<uint64_t> oneSector = {inodeOffset(bytes, g, middle) / 512};
    std::set<uint64_t> twentyBlocks;
    for (uint64_t s = runAt / 512 + 32; s < runAt / 512 + 32 + 20 * g.blockSize / 512; ++s)
        twentyBlocks.insert(s);

    for (const std::set<uint64_t>& bad : {oneSector, twentyBlocks}) {
        SCOPED_TRACE(bad.size());
        std::set<std::string> lost;
        for (const auto& [name, n] : inodes)
            if (bad.count(inodeOffset(bytes, g, n) / 512)) lost.insert(name);
        ASSERT_FALSE(lost.empty());
        auto disk = diskOf(bytes);
        disk->setUnreadable(bad);
        TEXT2Volume volume(disk.get(), nullptr);
        ASSERT_TRUE(volume.mount(true));
        std::set<std::string> noFile;
        std::set<std::string> entryUnreadable;
        TVolumeItem* folder = childrenOf(volume.getRootItem()).at("Many");
        const auto many = childrenOf(folder);
        for (const auto& [name, item] : many) {
            if ((dynamic_cast<TEXT2VolumeItem*>(item)->getMode() & ext::kModeTypeMask) != ext::kModeRegular)
                noFile.insert(name);
            if (item->isEntryUnreadable() && item->hasUnreadableData()) entryUnreadable.insert(name);
        }
        EXPECT_EQ(many.size(), 10000u);
        EXPECT_EQ(noFile, lost);
        EXPECT_EQ(entryUnreadable, lost);
        EXPECT_FALSE(folder->hasUnreadableData());
        EXPECT_FALSE(folder->listingDamaged());
    }
}

// A folder's blocks are read many at a time; unreadable sectors among them cost the entries whose records
// begin in them, never the entries after them, and mark the folder damaged: a sector the disk reads as
// zeros, and twenty blocks, too many for one read of the piece, whose blocks are then read again on their
// own. An entry whose name would run into them is listed by what was read of it, damaged (Many's records
// are 32 bytes each, so none does here).
TEST(ExtDirEntry, UnreadableFolderSectorsCostOnlyTheEntriesInThem) {
    SALVOR_EXT_IMAGE(image, "ext3-4k.img");
    const std::vector<uint8_t> bytes = fileBytes(image);
    constexpr uint64_t kBad = 40;  // of Many's 80 blocks, which lie side by side
    struct Case {
        const char* what;
        size_t firstSector;  // of block kBad
        size_t sectors;
    };
    const Case cases[] = {{"one sector", 3, 1}, {"twenty blocks", 0, 20 * 8}};
    std::vector<std::set<uint64_t>> bad;
    std::vector<std::set<std::string>> kept, cut;  // per case, the names listed sound and listed cut
    {
        auto disk = diskOf(bytes);
        TEXT2Volume volume(disk.get(), nullptr);
        ASSERT_TRUE(volume.mount(true));
        ASSERT_EQ(volume.geometry().blockSize, 4096u);
        const auto* many = dynamic_cast<TEXT2VolumeItem*>(childrenOf(volume.getRootItem()).at("Many"));
        const auto node = volume.getInode(many->getInodeNumber());
        uint32_t first = 0, block = 0;
        ASSERT_EQ(node->blockAt(0, first), TEXT2Inode::BlockAt::Data);
        ASSERT_EQ(node->blockAt(kBad, block), TEXT2Inode::BlockAt::Data);
        ASSERT_EQ(block, first + kBad + 1) << "the indirect block after the 12th";
        for (const Case& c : cases) {
            std::set<uint64_t> sectors;
            for (size_t s = 0; s < c.sectors; ++s) sectors.insert(uint64_t{block} * 8 + c.firstSector + s);
            std::set<std::string> sound, names;
            for (uint64_t k = 0; k * 4096 < node->inode().size; ++k) {
                uint32_t at = 0;
                ASSERT_EQ(node->blockAt(k, at), TEXT2Inode::BlockAt::Data);
                const ByteView view = ByteView(bytes).sub(uint64_t{at} * 4096, 4096);
                for (size_t ofs = 0; ofs < 4096;) {
                    const auto e = ext::readDirEntry(view, ofs);
                    ASSERT_TRUE(e.has_value());
                    const uint64_t byte = uint64_t{at} * 4096 + ofs;
                    ofs += e->recordLength;
                    if (e->inode == 0 || e->rawName == "." || e->rawName == "..") continue;
                    if (sectors.count(byte / 512) || sectors.count((byte + 7) / 512)) continue;
                    const uint64_t nameEnd = byte + 8 + e->nameLength;
                    if (!sectors.count((nameEnd - 1) / 512))
                        sound.insert(e->rawName);
                    else
                        names.insert(e->rawName.substr(0, (nameEnd - 1) / 512 * 512 - (byte + 8)));
                }
            }
            bad.push_back(sectors);
            kept.push_back(sound);
            cut.push_back(names);
        }
        // A sector holds 16 of Many's 10,000 records, a block 128.
        ASSERT_EQ(kept[0].size(), 10000u - 16);
        ASSERT_EQ(kept[1].size(), 10000u - 20 * 128);
    }
    for (size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].what);
        auto disk = diskOf(bytes);
        disk->setUnreadable(bad[k]);
        TEXT2Volume volume(disk.get(), nullptr);
        ASSERT_TRUE(volume.mount(true));
        TVolumeItem* many = childrenOf(volume.getRootItem()).at("Many");
        std::set<std::string> sound, damaged;
        for (const auto& [name, item] : childrenOf(many)) (item->isDamaged() ? damaged : sound).insert(name);
        EXPECT_EQ(sound, kept[k]);
        EXPECT_EQ(damaged, cut[k]);
        EXPECT_TRUE(many->listingDamaged());
        EXPECT_TRUE(many->hasUnreadableData());
    }
}

TEST(ExtDirEntry, RecordsMustStayInTheirBlock) {
    struct Case {
        const char* what;
        uint16_t recordLength;
        uint8_t nameLength;
        bool ok;
    };
    const Case cases[] = {{"whole block", 64, 4, true},
                          {"shorter than its header", 4, 0, false},
                          {"not a multiple of 4", 18, 4, false},
                          {"past the block", 68, 4, false},
                          {"name past the record", 12, 8, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> block(64, 'x');
        poke(block, 0, 12, 4);
        poke(block, 4, c.recordLength, 2);
        block[6] = c.nameLength;
        block[7] = 1;
        const auto e = ext::readDirEntry(ByteView(block), 0);
        EXPECT_EQ(e.has_value(), c.ok);
        if (e) {
            EXPECT_EQ(e->rawName, std::string(c.nameLength, 'x'));
        }
    }
}

TEST(ExtNames, InvalidUtf8BecomesReplacementCharacters) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain.txt", "plain.txt"},
        {"Gr\xC3\xB6\xC3\x9F"
         "e",
         "Gr\xC3\xB6\xC3\x9F"
         "e"},
        {"latin\xE9", "latin\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong "/"
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}};
    for (const auto& [raw, expected] : cases) EXPECT_EQ(ext::nameToUtf8(raw), expected) << raw;
}

}  // namespace
}  // namespace salvor
