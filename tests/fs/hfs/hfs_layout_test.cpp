// The HFS+ layout functions on hand-made nodes and headers: record tables (sound, damaged, index nodes
// with fixed key lengths), fork offsets at extent edges, volume header and B-tree header checks, the HFS
// wrapper's embedded offset and the scan's leaf-node test.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disk/unreadable_reads.h"
#include "fs/hfs/hfs_layout.h"

namespace salvor {
namespace {

using namespace hfs;

// HFS+ stores numbers with the high byte first, so 0x0102 becomes 01 02. Neither put16 nor put32
// checks that the bytes lie inside the vector.
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    // The shifts run 24, 16, 8, 0, from the highest byte to the lowest.
    for (int k = 0; k < 4; ++k) b[at + k] = uint8_t(v >> (24 - 8 * k));
}

// A node with its descriptor and record table, records given as raw bytes (key length field included).
std::vector<uint8_t> makeNode(size_t size, int8_t kind, uint8_t height,
                              const std::vector<std::vector<uint8_t>>& recs) {
    // Fields that are not set below stay zero. The caller must choose a size that holds the
    // descriptor, the records and the table, since nothing here checks it.
    std::vector<uint8_t> node(size, 0);
    node[8] = static_cast<uint8_t>(kind);
    node[9] = height;
    put16(node, 10, static_cast<uint16_t>(recs.size()));
    size_t at = kNodeDescriptorSize;
    for (size_t i = 0; i < recs.size(); ++i) {
        // The offset table grows backwards from the node's end: in a node of 512 bytes record 0
        // has its offset at 510, record 1 at 508.
        put16(node, size - 2 * (i + 1), static_cast<uint16_t>(at));
        std::memcpy(node.data() + at, recs[i].data(), recs[i].size());
        at += recs[i].size();
    }
    // One more entry than there are records gives the start of the free space, which is also where
    // the last record ends.
    put16(node, size - 2 * (recs.size() + 1), static_cast<uint16_t>(at));
    return node;
}

// A catalog key (parent, name of ASCII characters) with its length field, padded to an even length.
std::vector<uint8_t> catalogKey(uint32_t parent, const std::string& name) {
    std::vector<uint8_t> k(2 + 6 + 2 * name.size(), 0);
    // The length does not count its own two bytes: "abc" gives 6 + 6 = 12 in a key of 14 bytes.
    put16(k, 0, static_cast<uint16_t>(6 + 2 * name.size()));
    put32(k, 2, parent);
    put16(k, 6, static_cast<uint16_t>(name.size()));
    // Each ASCII character becomes a 16-bit unit with a zero high byte.
    for (size_t i = 0; i < name.size(); ++i) put16(k, 8 + 2 * i, static_cast<uint8_t>(name[i]));
    return k;
}

// A file's key holds its parent's id and its name; its own id stands at offset 8 of the data.
// Dates and forks stay zero, so both forks are empty.
std::vector<uint8_t> fileRecord(uint32_t parent, const std::string& name, uint32_t id) {
    std::vector<uint8_t> r = catalogKey(parent, name);
    std::vector<uint8_t> data(kFileRecordSize, 0);
    put16(data, 0, kFileRecord);
    put32(data, 8, id);
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

// A thread works the other way round from a file record: the key holds the object's own id with an
// empty name, and the data holds the parent and the name. With a name of one character it takes 8
// + 12 = 20 bytes.
std::vector<uint8_t> threadRecord(uint32_t id, uint32_t parent, const std::string& name) {
    std::vector<uint8_t> r = catalogKey(id, "");
    std::vector<uint8_t> data(10 + 2 * name.size(), 0);
    put16(data, 0, kFolderThreadRecord);
    put32(data, 4, parent);
    put16(data, 8, static_cast<uint16_t>(name.size()));
    for (size_t i = 0; i < name.size(); ++i) put16(data, 10 + 2 * i, static_cast<uint8_t>(name[i]));
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

// Sets only the fields that the record tests vary; the rest keep their defaults.
BTreeHeader headerOf(uint16_t nodeSize, uint16_t maxKey, uint32_t attributes) {
    BTreeHeader h;
    h.nodeSize = nodeSize;
    h.maxKeyLength = maxKey;
    h.attributes = attributes;
    return h;
}

TEST(HfsRecords, LeafRecordsSplitIntoKeyAndData) {
    // Records must be given in key order, as makeNode does not sort them: the thread of folder 20
    // has an empty name and so comes before the file "abc" in that folder.
    const auto node = makeNode(512, kLeafNode, 1, {threadRecord(20, 2, "Docs"), fileRecord(20, "abc", 33)});
    const auto records = readRecords(ByteView(node), headerOf(512, 516, 0), nullptr);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 2u);
    const auto key = readCatalogKey((*records)[1].key);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->parentId, 20u);
    EXPECT_EQ(key->name, "abc");
    const auto rec = readCatalogRecord((*records)[1].data);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->id, 33u);
    const auto thread = readThreadRecord((*records)[0].data);
    ASSERT_TRUE(thread);
    EXPECT_EQ(thread->parentId, 2u);
    EXPECT_EQ(thread->name, "Docs");
}

TEST(HfsRecords, DamagedTablesAreRefused) {
    struct Case {
        const char* what;
        void (*damage)(std::vector<uint8_t>&);
    };
    // Each case breaks one field of a sound node whose records start at 14 and 34 and whose free
    // space starts at 54. The table fills bytes 506 to 511, so a free space offset of 508 points
    // into it, and a key length of 400 exceeds the 20 bytes of record 0.
    const Case cases[] = {
        {"more records than the node holds", [](std::vector<uint8_t>& n) { put16(n, 10, 250); }},
        {"record 0 not behind the descriptor", [](std::vector<uint8_t>& n) { put16(n, 510, 16); }},
        {"offsets not increasing", [](std::vector<uint8_t>& n) { put16(n, 508, 14); }},
        {"free space inside the table", [](std::vector<uint8_t>& n) { put16(n, 506, 508); }},
        {"key longer than its record", [](std::vector<uint8_t>& n) { put16(n, 14, 400); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto node = makeNode(512, kLeafNode, 1, {threadRecord(20, 2, "a"), threadRecord(21, 2, "b")});
        c.damage(node);
        std::string why;
        EXPECT_FALSE(readRecords(ByteView(node), headerOf(512, 516, 0), &why));
        // A refusal must also give its reason.
        EXPECT_FALSE(why.empty());
    }
}

// A node read over sectors that failed: its bytes there are zeros, and the parser is told which. A node
// whose descriptor lies in them is refused; a record whose offset or key length does is lost (with the
// bytes it may lie in), never read from the zeros; the others say which of their key's and data's bytes
// are zeros, and a name is cut before them.
TEST(HfsRecords, BytesThatCouldNotBeReadAreNeverTakenForARecord) {
    const auto sound = makeNode(
        1024, kLeafNode, 1, {threadRecord(20, 2, "a"), fileRecord(20, "abc", 33), fileRecord(20, "def", 34)});
    const BTreeHeader header = headerOf(1024, 516, 0);
    const auto whole = readRecords(ByteView(sound), header, nullptr);
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->size(), 3u);
    // Positions come from the sound parse, so the spans below follow the real record sizes.
    const size_t rec1 = (*whole)[1].nodeOfs, rec2 = (*whole)[2].nodeOfs;
    // Zeros where the disk failed, as a read gives them.
    auto failed = [&](const std::vector<UnreadableBytes::Span>& spans) {
        // Works on a copy, so that each block below starts from the sound node.
        auto node = sound;
        for (const UnreadableBytes::Span& s : spans) std::fill_n(node.begin() + s.offset, s.bytes, 0);
        return node;
    };
    {
        SCOPED_TRACE("descriptor");
        const auto node = failed({{0, 12}});
        std::string why;
        EXPECT_FALSE(readRecords(ByteView(node), header, &why, UnreadableBytes::of({{0, 12}})));
        EXPECT_EQ(why, "its node descriptor could not be read");
    }
    {
        SCOPED_TRACE("the offset of record 1");
        // Record 1 has its offset at 1024 - 2 * 2 = 1020.
        const std::vector<UnreadableBytes::Span> spans{{1024 - 4, 2}};
        const auto node = failed(spans);
        const auto records = readRecords(ByteView(node), header, nullptr, UnreadableBytes::of(spans));
        ASSERT_TRUE(records);
        ASSERT_EQ(records->size(), 3u);
        // Record 0 is lost as well, because its end is the start of record 1.
        EXPECT_TRUE((*records)[0].lost);
        EXPECT_TRUE((*records)[1].lost);
        EXPECT_EQ((*records)[1].nodeOfs, 14u);
        // Without the offset, record 1 may lie anywhere from the descriptor's end at 14 up to the
        // start of record 2, so that whole range is reported.
        EXPECT_EQ((*records)[1].nodeBytes, rec2 - 14);
        EXPECT_FALSE((*records)[2].touchesUnread());
        EXPECT_EQ(readCatalogKey((*records)[2].key)->name, "def");
    }
    {
        SCOPED_TRACE("the key length of record 1");
        const std::vector<UnreadableBytes::Span> spans{{rec1, 2}};
        const auto node = failed(spans);
        const auto records = readRecords(ByteView(node), header, nullptr, UnreadableBytes::of(spans));
        ASSERT_TRUE(records);
        EXPECT_FALSE((*records)[0].touchesUnread());
        EXPECT_TRUE((*records)[1].lost);
        // Here the table is intact, so the lost record keeps its exact place and its neighbours
        // are not affected.
        EXPECT_EQ((*records)[1].nodeOfs, rec1);
        EXPECT_FALSE((*records)[2].touchesUnread());
    }
    {
        SCOPED_TRACE("the end of record 1's name and the start of its data");
        // Skips the length field, the parent and name length, and the first character, so the
        // failure starts at the "b" of "abc".
        const std::vector<UnreadableBytes::Span> spans{{rec1 + 2 + 6 + 2, 20}};
        const auto node = failed(spans);
        const auto records = readRecords(ByteView(node), header, nullptr, UnreadableBytes::of(spans));
        ASSERT_TRUE(records);
        const Record& r = (*records)[1];
        EXPECT_FALSE(r.lost);
        // Key spans are counted from behind the length field: of its 12 bytes the last 4 failed.
        // The other 16 of the 20 bytes fall at the start of the data.
        EXPECT_EQ(r.keyUnread.spans(), (std::vector<UnreadableBytes::Span>{{8, 4}}));
        EXPECT_EQ(r.dataUnread.spans(), (std::vector<UnreadableBytes::Span>{{0, 16}}));
        const auto key = readCatalogKey(r.key, r.keyUnread);
        ASSERT_TRUE(key);
        EXPECT_EQ(key->parentId, 20u);
        // The name length still says 3, but the name stops before the first character that failed.
        EXPECT_EQ(key->name, "a");
    }
    {
        SCOPED_TRACE("the whole table");
        // Three records and the free space make four entries of two bytes. The record count lies
        // in the descriptor and is still known.
        const std::vector<UnreadableBytes::Span> spans{{1024 - 8, 8}};
        const auto node = failed(spans);
        const auto records = readRecords(ByteView(node), header, nullptr, UnreadableBytes::of(spans));
        ASSERT_TRUE(records);
        ASSERT_EQ(records->size(), 3u);
        for (const Record& r : *records) EXPECT_TRUE(r.lost);
        EXPECT_EQ((*records)[0].nodeOfs, 14u) << "record 0 lies behind the descriptor";
        // The range ends where the table starts: 1016 - 14 = 1002 bytes.
        EXPECT_EQ((*records)[0].nodeBytes, 1024u - 8 - 14);
    }
}

// A file record some of whose data bytes are zeros by failure: without its type, id or data fork size
// nothing of it is known; a fork keeps the extents before the first one that could not be read; a
// resource fork whose size could not be read is left empty; anything else read in part is said so.
TEST(HfsCatalog, ARecordReadInPartKeepsOnlyWhatWasRead) {
    CatalogRecord file;
    file.type = kFileRecord;
    file.id = 40;
    file.dataFork.logicalSize = 5000;
    file.dataFork.extents[0] = {100, 1};
    file.dataFork.extents[1] = {200, 2};
    file.resourceFork.logicalSize = 10;
    file.resourceFork.extents[0] = {300, 1};
    struct Case {
        const char* what;
        std::vector<UnreadableBytes::Span> spans;
        RecordRead read;
        uint32_t dataExtents;  // extents kept in the data fork
        bool resourceKept;
    };
    // Spans are offsets into the record's data. An overlap is enough: {10, 4} hits only the last
    // two bytes of the id at 8 to 11. The data fork starts at 88 and its extents at 104, eight
    // bytes each, so 88 + 16 + 8 + 6 = 118 is the tail of the second extent.
    const Case cases[] = {
        {"read whole", {}, RecordRead::Whole, 2, true},
        {"its type", {{0, 2}}, RecordRead::Unread, 2, true},
        {"its id", {{10, 4}}, RecordRead::Unread, 2, true},
        {"its data fork size", {{88, 8}}, RecordRead::Unread, 2, true},
        {"its data fork's block count", {{100, 4}}, RecordRead::Unread, 2, true},
        {"its dates", {{12, 20}}, RecordRead::InPart, 2, true},
        {"its data fork's second extent", {{88 + 16 + 8 + 6, 2}}, RecordRead::InPart, 1, true},
        {"its data fork's first extent", {{88 + 16, 1}}, RecordRead::InPart, 0, true},
        {"its resource fork size", {{168, 8}}, RecordRead::InPart, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The judge trims the forks in place, so each case gets its own copy.
        CatalogRecord r = file;
        EXPECT_EQ(judgeCatalogRecord(r, UnreadableBytes::of(c.spans)), c.read);
        // Nothing of an unread record is used, so the last two columns have no meaning in those
        // rows.
        if (c.read == RecordRead::Unread) continue;
        EXPECT_EQ(firstExtents(r.dataFork).extents.size(), c.dataExtents);
        EXPECT_EQ(r.resourceFork.logicalSize != 0, c.resourceKept);
    }
}

// Index nodes of a tree without variable index keys take the header's maximum key length, whatever their
// own field says.
TEST(HfsRecords, IndexKeysWithoutOwnLength) {
    // Two bytes of length, a key of 10 bytes and the child's node number, which therefore starts
    // at offset 12.
    std::vector<uint8_t> rec(2 + 10 + 4, 0);
    put16(rec, 0, 3);  // ignored
    put32(rec, 12, 77);
    const auto node = makeNode(512, kIndexNode, 2, {rec});
    const auto fixed = readRecords(ByteView(node), headerOf(512, 10, 0), nullptr);
    ASSERT_TRUE(fixed);
    EXPECT_EQ(indexChild((*fixed)[0]), 77u);
    const auto own = readRecords(ByteView(node), headerOf(512, 10, kVariableIndexKeys), nullptr);
    ASSERT_TRUE(own);
    // With its own length of 3 the key ends after 5 bytes, so the child is looked for in the zeros
    // before offset 12.
    EXPECT_NE(indexChild((*own)[0]), 77u);
}

TEST(HfsForks, OffsetsMapAcrossExtentEdges) {
    // With blocks of 512 bytes the first extent covers fork bytes 0 to 1023 and the second 1024 to
    // 2559. The second lies earlier on the volume, so fork order and volume order differ.
    ExtentList list;
    list.add({100, 2});
    list.add({10, 3});
    struct Case {
        uint64_t forkOfs;
        std::optional<uint64_t> volumeOfs;
        uint64_t length;
    };
    // The length is what can be read in one piece up to the extent's end: offset 1500 is 476 bytes
    // into the second extent, which leaves 1536 - 476 = 1060. Offset 2560 is the first one past
    // the fork and maps to nothing.
    const Case cases[] = {
        {0, 100 * 512, 1024},         {1023, 100 * 512 + 1023, 1}, {1024, 10 * 512, 1536},
        {1500, 10 * 512 + 476, 1060}, {2560, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.forkOfs);
        const auto m = mapForkOffset(list, 512, c.forkOfs);
        ASSERT_EQ(m.has_value(), c.volumeOfs.has_value());
        if (!m) continue;
        EXPECT_EQ(m->volumeOfs, *c.volumeOfs);
        EXPECT_EQ(m->length, c.length);
    }
    // A block size of 0 gives no mapping instead of a division by zero.
    EXPECT_FALSE(mapForkOffset(list, 0, 0));
}

TEST(HfsVolumeHeader, GeometryChecks) {
    // Every case starts from a fresh sound header, so a refusal can only come from its one change.
    auto valid = [] {
        VolumeHeader h;
        h.signature = kSigHfsPlus;
        h.blockSize = 4096;
        h.totalBlocks = 1000;
        h.catalogFile.logicalSize = 8192;
        h.catalogFile.extents[0] = {10, 2};
        h.extentsFile.extents[0] = {5, 1};
        return h;
    };
    struct Case {
        const char* what;
        void (*change)(VolumeHeader&);
        bool accepted;
    };
    // Block sizes must be powers of two; 512 and 4096 pass, while 256 and 128 KiB fall outside the
    // accepted range.
    const Case cases[] = {
        {"sound", [](VolumeHeader&) {}, true},
        {"HFSX", [](VolumeHeader& h) { h.signature = kSigHfsX; }, true},
        {"blocks of 512", [](VolumeHeader& h) { h.blockSize = 512; }, true},
        {"blocks of 256", [](VolumeHeader& h) { h.blockSize = 256; }, false},
        {"blocks of 3000", [](VolumeHeader& h) { h.blockSize = 3000; }, false},
        {"blocks of 128 KiB", [](VolumeHeader& h) { h.blockSize = 131072; }, false},
        {"no blocks", [](VolumeHeader& h) { h.totalBlocks = 0; }, false},
        {"catalog past the end",
         [](VolumeHeader& h) {
             // The volume has blocks 0 to 999, so this extent's second block, 1000, is one too
             // far.
             h.catalogFile.extents[0] = {999, 2};
         },
         false},
        {"no catalog", [](VolumeHeader& h) { h.catalogFile = {}; }, false},
        {"extents file past the end",
         [](VolumeHeader& h) {
             // In 32 bits the end, 0xFFFFFFFF + 2, would wrap round to 1 and seem to lie inside
             // the volume.
             h.extentsFile.extents[0] = {0xFFFFFFFF, 2};
         },
         false},
        {"plain HFS", [](VolumeHeader& h) { h.signature = kSigHfs; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VolumeHeader h = valid();
        c.change(h);
        EXPECT_EQ(checkVolumeHeader(h, nullptr), c.accepted);
    }
}

TEST(HfsBTreeHeader, NodeSizeAndRootAreChecked) {
    // Builds only the first 512 bytes of the header node, which is enough for the check even when
    // the node size is 4096. The header record starts at 14, behind the descriptor, and the
    // offsets added to 14 count from there.
    auto node0 = [](uint16_t nodeSize, uint32_t root, uint32_t total, uint16_t depth) {
        std::vector<uint8_t> n(512, 0);
        n[8] = static_cast<uint8_t>(kHeaderNode);
        put16(n, 14, depth);
        put32(n, 16, root);
        put16(n, 14 + 18, nodeSize);
        put16(n, 14 + 20, 516);
        put32(n, 14 + 22, total);
        return n;
    };
    EXPECT_TRUE(readBTreeHeader(ByteView(node0(4096, 1, 10, 1)), nullptr));
    // Root 0 is accepted here together with depth 0.
    EXPECT_TRUE(readBTreeHeader(ByteView(node0(4096, 0, 1, 0)), nullptr));  // an empty tree
    // 3072 is not a power of two.
    EXPECT_FALSE(readBTreeHeader(ByteView(node0(3072, 1, 10, 1)), nullptr));
    // Ten nodes are numbered 0 to 9, so a root of 10 lies outside the tree.
    EXPECT_FALSE(readBTreeHeader(ByteView(node0(4096, 10, 10, 1)), nullptr));
    // A depth of 200 is refused as implausible for a tree of ten nodes.
    EXPECT_FALSE(readBTreeHeader(ByteView(node0(4096, 1, 10, 200)), nullptr));
    auto leaf = node0(4096, 1, 10, 1);
    leaf[8] = static_cast<uint8_t>(kLeafNode);
    EXPECT_FALSE(readBTreeHeader(ByteView(leaf), nullptr));
}

TEST(HfsWrapper, EmbeddedVolumeOffset) {
    MasterDirectoryBlock m;
    m.signature = kSigHfs;
    m.blockSize = 2048;
    m.firstBlockSector = 8;
    m.embedSignature = kSigHfsPlus;
    m.embedStart = 2;
    m.embedCount = 100;
    // The first block is given in sectors of 512 bytes and the embedded start in the wrapper's own
    // blocks: 4096 + 4096 = 8192.
    EXPECT_EQ(m.embeddedOffset(), 8u * 512 + 2u * 2048);
    MasterDirectoryBlock plain = m;
    plain.embedSignature = 0;
    EXPECT_FALSE(plain.embeddedOffset());
    MasterDirectoryBlock odd = m;
    // 1000 is not a multiple of 512, so no offset is given although the embedded signature is
    // there.
    odd.blockSize = 1000;
    EXPECT_FALSE(odd.embeddedOffset());
}

TEST(HfsScan, CatalogLeavesAreRecognisedByTheirRecords) {
    const std::vector<std::vector<uint8_t>> records = {
        threadRecord(20, 2, "Docs"), fileRecord(20, "a.txt", 30), fileRecord(20, "b.txt", 31)};
    for (const size_t size : {size_t{1024}, size_t{4096}}) {
        SCOPED_TRACE(size);
        auto window = makeNode(size, kLeafNode, 1, records);
        // The node is followed by filler up to 32 KiB, so the node size has to be found from the
        // content and not from the window's length.
        window.resize(32768, 0xAA);
        const auto leaf = findCatalogLeaf(ByteView(window));
        ASSERT_TRUE(leaf);
        EXPECT_EQ(leaf->nodeSize, size);
        EXPECT_EQ(leaf->records.size(), 3u);
    }
    struct Case {
        const char* what;
        void (*damage)(std::vector<uint8_t>&);
    };
    // Offsets are traced from the records: the "Docs" thread takes 26 bytes from 14, and the key
    // of "a.txt" 18 more, so the type of record 1 is at 58. A parent of 40 in record 0 is out of
    // order before the 20 of record 1.
    const Case cases[] = {
        {"index node", [](std::vector<uint8_t>& n) { n[8] = 0; }},
        {"no records", [](std::vector<uint8_t>& n) { put16(n, 10, 0); }},
        {"unknown record type",
         [](std::vector<uint8_t>& n) { put16(n, 14 + 2 + 6 + 8 + 10 + 2 + 6 + 10, 9); }},
        {"parent ids out of order", [](std::vector<uint8_t>& n) { put32(n, 14 + 2, 40); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto window = makeNode(1024, kLeafNode, 1, records);
        c.damage(window);
        EXPECT_FALSE(findCatalogLeaf(ByteView(window)));
    }
}

}  // namespace
}  // namespace salvor
