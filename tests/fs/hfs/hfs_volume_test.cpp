// The HFS+ volume on the volume of hfs.iso (xorriso, edited by the fixture script) damaged one structure
// at a time: B-tree leaves that link back, a missing or foreign extents overflow record, a catalog whose
// header is gone, a volume header pointing its catalog outside the volume. A volume whose catalog cannot
// be opened still mounts on its header and says why its root cannot be listed.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "disk/unreadable_reads.h"

#include "fs/hfs/hfs_fixtures.h"
#include "fs/hfs/hfs_item.h"
#include "fs/hfs/hfs_layout.h"
#include "fs/hfs/hfs_volume.h"
#include "support/fake_disk.h"

namespace salvor {
namespace {

// The bytes of the HFS+ partition of hfs.iso, and where its structures lie in them.
struct Volume {
    std::vector<uint8_t> bytes;
    uint32_t blockSize = 0;
    uint64_t catalog = 0;  // byte offset of the catalog file (one extent)
    uint32_t nodeSize = 0;
    uint64_t extentsLeaf = 0;  // byte offset of node 1 of the extents overflow file

    uint32_t be32(uint64_t at) const { return ByteView(bytes).be32(at); }
    void put32(uint64_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) bytes[at + k] = uint8_t(v >> (24 - 8 * k));
    }
    // Numbers of the catalog's leaf nodes in the order of their links.
    std::vector<uint32_t> leaves() const {
        const auto header = hfs::readBTreeHeader(ByteView(bytes).sub(catalog, nodeSize), nullptr);
        std::vector<uint32_t> list;
        for (uint32_t n = header->firstLeaf; n != 0 && list.size() < header->totalNodes;
             n = be32(catalog + uint64_t{n} * nodeSize))
            list.push_back(n);
        return list;
    }
};

Volume loadVolume(const std::string& image) {
    Volume v;
    const uint64_t start = test::hfsPartitionStart(image) * 512;
    std::ifstream in(image, std::ios::binary);
    std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), {});
    const hfs::VolumeHeader h = hfs::readVolumeHeader(ByteView(all).sub(start + 1024, 512));
    v.blockSize = h.blockSize;
    v.bytes.assign(all.begin() + static_cast<int64_t>(start),
                   all.begin() + static_cast<int64_t>(start + uint64_t{h.totalBlocks} * h.blockSize));
    v.catalog = uint64_t{h.catalogFile.extents[0].start} * h.blockSize;
    v.nodeSize = ByteView(v.bytes).be16(v.catalog + 14 + 18);
    v.extentsLeaf = uint64_t{h.extentsFile.extents[1].start} * h.blockSize;
    return v;
}

std::unique_ptr<THFSVolume> mounted(const Volume& v, std::unique_ptr<test::FakeDisk>& disk) {
    disk = std::make_unique<test::FakeDisk>(v.bytes.size() / 512, 512, "hfs");
    disk->setBytes(0, v.bytes);
    disk->open(false);
    auto volume = makeObject<THFSVolume>(disk.get(), nullptr);
    volume->mount(true);
    return volume;
}

TVolumeItem* child(TVolumeItem* folder, const std::string& name) {
    folder->loadChildren();
    for (int32_t i = 0; i < folder->getChildCount(true); ++i)
        if (folder->getChild(i, true)->getName() == name) return folder->getChild(i, true);
    return nullptr;
}

// What a damaged volume still shows: whether it mounts, how many entries Many lists, how many bytes of
// frag.bin read, whether its root could be listed and what the mount passed over.
struct Seen {
    bool mounts = false;
    int32_t many = -1;
    int64_t fragBytes = -1;
    bool rootListed = true;
    std::string fault;  // the mount's faults, joined
};

Seen look(const Volume& v) {
    std::unique_ptr<test::FakeDisk> disk;
    const auto volume = mounted(v, disk);
    Seen s;
    s.mounts = volume->hasFlag(TVolume::flag_mountSuccess);
    TVolumeItem* root = volume->getRootItem();
    for (const std::string& fault : volume->getMountFaults()) s.fault += fault;
    if (!s.mounts || !root) return s;
    root->loadChildren();
    s.rootListed = !root->listingFailed();
    if (TVolumeItem* many = child(root, "Many")) {
        many->loadChildren();
        s.many = many->getChildCount(true);
    }
    if (TVolumeItem* frag = child(root, "frag.bin")) {
        std::vector<uint8_t> buffer(65536);
        s.fragBytes = static_cast<int64_t>(frag->readFileAt(buffer, 0));
    }
    return s;
}

TEST(HfsVolume, DamageIsContained) {
    SALVOR_NEED_TOOL("mmls");
    SALVOR_HFS_IMAGE(image, "hfs.iso");
    const Volume intact = loadVolume(image);
    ASSERT_GT(intact.leaves().size(), 3u);
    const Seen whole = look(intact);
    ASSERT_TRUE(whole.mounts);
    EXPECT_EQ(whole.many, 400);
    EXPECT_EQ(whole.fragBytes, 40960);
    const int64_t eightExtents = 8 * 2 * int64_t{intact.blockSize};
    struct Case {
        const char* what;
        void (*damage)(Volume&);
        Seen expected;
    };
    const Case cases[] = {
        // The last leaf links back to the first: the listing ends at the first leaf seen twice.
        {"leaves linked in a circle",
         [](Volume& v) {
             const auto leaves = v.leaves();
             v.put32(v.catalog + uint64_t{leaves.back()} * v.nodeSize, leaves.front());
         },
         {true, 400, 40960}},
        // A leaf links to itself.
        {"leaf linked to itself",
         [](Volume& v) {
             const uint32_t n = v.leaves()[1];
             v.put32(v.catalog + uint64_t{n} * v.nodeSize, n);
         },
         {true, -2, 40960}},
        // Without its overflow record frag.bin reads as far as its eight extents go.
        {"overflow leaf zeroed",
         [](Volume& v) { std::fill_n(v.bytes.begin() + v.extentsLeaf, 512, 0); },
         {true, 400, -3}},
        // The record names another file: it is not taken for frag.bin's.
        {"overflow record of another file",
         [](Volume& v) { v.put32(v.extentsLeaf + 14 + 4, 12345); },
         {true, 400, -3}},
        // The header is sound: the volume mounts, its root cannot be listed, and the catalog is named.
        {"catalog header node zeroed",
         [](Volume& v) { std::fill_n(v.bytes.begin() + v.catalog, v.nodeSize, 0); },
         {true, -1, -1, false, "the catalog file cannot be read (its header node is damaged"}},
        // A header that points its catalog outside the volume fails its own check: no volume.
        {"catalog beyond the volume",
         [](Volume& v) { v.put32(1024 + 272 + 16, 0x7FFFFFFF); },
         {false, -1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Volume v = intact;
        c.damage(v);
        const Seen s = look(v);
        EXPECT_EQ(s.mounts, c.expected.mounts);
        if (c.expected.many == -2) {
            EXPECT_LT(s.many, 400);  // cut at the loop, never hanging
        } else {
            EXPECT_EQ(s.many, c.expected.many);
        }
        EXPECT_EQ(s.fragBytes, c.expected.fragBytes == -3 ? eightExtents : c.expected.fragBytes);
        EXPECT_EQ(s.rootListed, c.expected.rootListed);
        if (c.expected.fault.empty()) {
            EXPECT_EQ(s.fault, "");
        } else {
            EXPECT_EQ(s.fault.rfind(c.expected.fault, 0), 0u) << s.fault;
        }
    }
}

// frag.bin lies in ten extents of two blocks, eight in its catalog record and two in an extents overflow
// record. One extent that leads nowhere (outside the volume, or inside it past the end of a disk cut
// short) costs its own bytes: they read as zeros, noted as unreadable ones are, the item is damaged, and
// the extents after it are read.
TEST(HfsVolume, ExtentThatLeadsNowhereCostsOnlyItsBlocks) {
    SALVOR_NEED_TOOL("mmls");
    SALVOR_HFS_IMAGE(image, "hfs.iso");
    const Volume intact = loadVolume(image);
    std::vector<uint8_t> whole(40960);
    {
        std::unique_ptr<test::FakeDisk> disk;
        const auto volume = mounted(intact, disk);
        TVolumeItem* frag = child(volume->getRootItem(), "frag.bin");
        ASSERT_NE(frag, nullptr);
        ASSERT_EQ(frag->readFileAt(whole, 0), whole.size());
        EXPECT_FALSE(frag->isDamaged());
    }
    // The catalog record's key: parent, name length and "frag.bin" in UTF-16; its data follows the key.
    const std::string name = std::string("\0\x08", 2) + std::string("\0f\0r\0a\0g\0.\0b\0i\0n", 16);
    const auto found = std::search(intact.bytes.begin() + static_cast<int64_t>(intact.catalog),
                                   intact.bytes.end(), name.begin(), name.end());
    ASSERT_NE(found, intact.bytes.end());
    const uint64_t key = static_cast<uint64_t>(found - intact.bytes.begin()) - 6;
    const uint64_t firstExtents = key + 24 + 88 + 16;
    ASSERT_EQ(ByteView(intact.bytes).be16(key + 24), hfs::kFileRecord);
    const uint64_t overflowExtents = intact.extentsLeaf + 14 + 12;
    const uint32_t totalBlocks = static_cast<uint32_t>(intact.bytes.size() / intact.blockSize);
    ASSERT_LT(intact.extentsLeaf, uint64_t{totalBlocks - 2} * intact.blockSize);
    struct Case {
        const char* what;
        uint64_t extentAt;    // the extent descriptor moved
        uint32_t start;       // its new start block
        uint64_t diskBlocks;  // the disk's length in volume blocks
        uint64_t zerosFrom;   // the file's bytes that read as zeros: 4096 from here
    };
    const Case cases[] = {
        {"catalog record's second extent outside the volume", firstExtents + 8, totalBlocks + 100,
         totalBlocks, 4096},
        {"overflow record's first extent outside the volume", overflowExtents, 0x7FFFFFF0, totalBlocks,
         8 * 4096},
        {"catalog record's third extent past the disk's end", firstExtents + 16, totalBlocks - 2,
         totalBlocks - 2, 2 * 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Volume v = intact;
        v.put32(c.extentAt, c.start);
        v.bytes.resize(static_cast<size_t>(c.diskBlocks * v.blockSize));
        std::unique_ptr<test::FakeDisk> disk;
        const auto volume = mounted(v, disk);
        TVolumeItem* frag = child(volume->getRootItem(), "frag.bin");
        ASSERT_NE(frag, nullptr);
        std::vector<uint8_t> expected = whole;
        std::fill_n(expected.begin() + static_cast<int64_t>(c.zerosFrom), 4096, 0);
        std::vector<uint8_t> read(whole.size(), 0xEE);
        const UnreadableReadsScope unreadable;
        EXPECT_EQ(frag->readFileAt(read, 0), read.size());
        EXPECT_TRUE(read == expected);
        EXPECT_EQ(unreadable.bytes(), 4096u);
        EXPECT_TRUE(frag->isDamaged());
        EXPECT_NE(frag->flagsToString().find("Damaged"), std::string::npos);
    }
}

}  // namespace
}  // namespace salvor
