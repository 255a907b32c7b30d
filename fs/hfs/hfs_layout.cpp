/*
 * Decodes raw HFS+ bytes into plain structs and turns away numbers that cannot hold, keeping no
 * state between calls. A volume header goes through checkVolumeHeader, and its forks become extent
 * lists that mapForkOffset turns into volume offsets. A tree starts at readBTreeHeader, whose
 * result readRecords needs to split index nodes; the records then go to indexChild or to the key
 * and record readers. judgeCatalogRecord runs after readCatalogRecord on the same data and trims
 * what was not really read. findCatalogLeaf takes the same path without a tree header. Records are
 * views, so the node's bytes must outlive them.
 */
#include "fs/hfs/hfs_layout.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "core/engine_utils.h"
#include "core/format.h"

namespace salvor::hfs {

namespace {

// The constant false lets a bool check return the refusal directly; functions that give an
// optional call it for the text and return nullopt themselves. why may be null, as in
// findCatalogLeaf.
bool refuse(std::string* why, std::string text) {
    if (why) *why = std::move(text);
    return false;
}

// A zero-padded copy when the bytes are shorter than n, so that every field reads (as zero).
std::vector<uint8_t> padded(ByteView bytes, size_t n) {
    // Bytes beyond n are left out, so the copy is n bytes long for input of any length and fixed
    // field offsets below n stay inside it.
    std::vector<uint8_t> copy(n, 0);
    bytes.copyTo(0, copy.data(), std::min<size_t>(n, bytes.size()));
    return copy;
}

// The UTF-8 text of a length-prefixed big-endian UTF-16 name at ofs; nullopt when it leaves the bytes or
// holds more than 255 units.
std::optional<std::string> readName(ByteView bytes, size_t ofs) {
    if (!bytes.has(ofs, 2)) return std::nullopt;
    const uint16_t units = bytes.be16(ofs);
    // The count is in UTF-16 units, the check in bytes: 5 units need 12 bytes from ofs, 2 for the
    // count and 10 for the text.
    if (units > kMaxNameUnits || !bytes.has(ofs + 2, size_t{units} * 2)) return std::nullopt;
    return WideBufToStr(bytes.data() + ofs + 2, units, size_t{units} * 2, true, WideNul::kept);
}

}  // namespace

// --- extents and forks ---

uint64_t ForkData::mappedBlocks() const {
    // Summed in 64 bits, since eight 32-bit counts can exceed 32 bits. Counts 10, 5, 0, 7 give 15:
    // the 7 behind the empty extent is not counted, in step with firstExtents.
    uint64_t sum = 0;
    for (const Extent& e : extents) {
        if (e.count == 0) break;
        sum += e.count;
    }
    return sum;
}

ForkData readForkData(ByteView bytes) {
    const std::vector<uint8_t> raw = padded(bytes, 80);
    const ByteView v(raw);
    ForkData f;
    f.logicalSize = v.be64(0);
    f.clumpSize = v.be32(8);
    f.totalBlocks = v.be32(12);
    // Start and count pairs follow the 16 bytes of sizes; the last pair sits at 72 and 76 and ends
    // exactly at byte 80.
    for (size_t k = 0; k < 8; ++k) f.extents[k] = {v.be32(16 + 8 * k), v.be32(20 + 8 * k)};
    return f;
}

ExtentList firstExtents(const ForkData& fork) {
    ExtentList list;
    for (const Extent& e : fork.extents) {
        if (e.count == 0) break;
        list.add(e);
    }
    return list;
}

bool extentsFit(const ExtentList& list, uint64_t totalBlocks) {
    // The sum is widened to 64 bits so that a start near the 32-bit limit cannot wrap around and
    // pass. With 100 blocks, start 90 and count 10 fit, count 11 does not. An empty list fits.
    for (const Extent& e : list.extents)
        if (uint64_t{e.start} + e.count > totalBlocks) return false;
    return true;
}

std::optional<Mapped> mapForkOffset(const ExtentList& list, uint32_t blockSize, uint64_t forkOfs) {
    if (blockSize == 0) return std::nullopt;
    // With 4096-byte blocks and extents {100, 2} and {500, 3}, offset 10000 is block 2, rest 1808.
    // The first extent takes 2 blocks off, leaving block 0 of the second: volume offset 500 * 4096
    // + 1808 = 2049808, with 10480 bytes to its end.
    uint64_t block = forkOfs / blockSize;
    const uint64_t rest = forkOfs % blockSize;
    for (const Extent& e : list.extents) {
        if (block < e.count) {
            // The length ends with this extent even when the next one adjoins it, so a longer read
            // has to map again from where it stopped.
            return Mapped{(uint64_t{e.start} + block) * blockSize + rest,
                          (e.count - block) * blockSize - rest};
        }
        block -= e.count;
    }
    return std::nullopt;
}

// --- volume header ---

bool isHfsPlusSignature(uint16_t signature) {
    return signature == kSigHfsPlus || signature == kSigHfsX;
}

VolumeHeader readVolumeHeader(ByteView bytes) {
    const std::vector<uint8_t> raw = padded(bytes, kHeaderSize);
    const ByteView v(raw);
    VolumeHeader h;
    h.signature = v.be16(0);
    h.version = v.be16(2);
    h.attributes = v.be32(4);
    h.createDate = v.be32(16);
    h.modifyDate = v.be32(20);
    h.fileCount = v.be32(32);
    h.folderCount = v.be32(36);
    h.blockSize = v.be32(40);
    h.totalBlocks = v.be32(44);
    h.freeBlocks = v.be32(48);
    // The five forks lie back to back from 112 and the last ends at 512, the full header size.
    h.allocationFile = readForkData(v.sub(112, 80));
    h.extentsFile = readForkData(v.sub(192, 80));
    h.catalogFile = readForkData(v.sub(272, 80));
    h.attributesFile = readForkData(v.sub(352, 80));
    h.startupFile = readForkData(v.sub(432, 80));
    return h;
}

// Stops at the first failure, so why holds one reason. Signature and block size come first because
// they rule out most bytes that are no header at all.
bool checkVolumeHeader(const VolumeHeader& h, std::string* why) {
    if (!isHfsPlusSignature(h.signature)) return refuse(why, Format("signature %04X", h.signature));
    // A size in range must also be a power of two: 4096 passes, 6000 is refused.
    if (h.blockSize < kMinBlockSize || h.blockSize > kMaxBlockSize || !std::has_single_bit(h.blockSize))
        return refuse(why, Format("allocation block size %d", h.blockSize));
    if (h.totalBlocks == 0) return refuse(why, "no allocation blocks");
    // Only the extents held in the header are checked; those in the overflow file cannot be known
    // yet, as reading that file needs a valid header first.
    const ExtentList catalog = firstExtents(h.catalogFile);
    if (catalog.extents.empty() || h.catalogFile.logicalSize == 0) return refuse(why, "no catalog file");
    if (!extentsFit(catalog, h.totalBlocks)) return refuse(why, "the catalog file leaves the volume");
    // Unlike the catalog, this file and the allocation file may have no extents: an empty list
    // passes extentsFit.
    if (!extentsFit(firstExtents(h.extentsFile), h.totalBlocks))
        return refuse(why, "the extents overflow file leaves the volume");
    if (!extentsFit(firstExtents(h.allocationFile), h.totalBlocks))
        return refuse(why, "the allocation file leaves the volume");
    return true;
}

// --- HFS wrapper ---

MasterDirectoryBlock readMasterDirectoryBlock(ByteView bytes) {
    const std::vector<uint8_t> raw = padded(bytes, kHeaderSize);
    const ByteView v(raw);
    MasterDirectoryBlock m;
    m.signature = v.be16(0);
    m.bitmapStart = v.be16(14);
    m.allocBlocks = v.be16(18);
    m.blockSize = v.be32(20);
    m.firstBlockSector = v.be16(28);
    m.embedSignature = v.be16(124);
    m.embedStart = v.be16(126);
    m.embedCount = v.be16(128);
    return m;
}

std::optional<uint64_t> MasterDirectoryBlock::embeddedOffset() const {
    // A plain HFS volume carries the same outer signature; the embedded signature and a non-zero
    // count tell a wrapper from it.
    if (signature != kSigHfs || embedSignature != kSigHfsPlus || embedCount == 0) return std::nullopt;
    if (blockSize == 0 || blockSize % 512 != 0) return std::nullopt;
    // The first block is counted in 512-byte sectors, the embedded start in the wrapper's own
    // allocation blocks. Sector 24, block size 4096 and start 10 give 12288 + 40960 = 53248.
    return uint64_t{firstBlockSector} * 512 + uint64_t{embedStart} * blockSize;
}

// --- B-tree nodes ---

bool isValidNodeSize(uint32_t size) {
    return size >= kMinNodeSize && size <= kMaxNodeSize && std::has_single_bit(size);
}

NodeDescriptor readNodeDescriptor(ByteView node) {
    // The scan asks at every block: the padded copy lives on the stack.
    std::array<uint8_t, kNodeDescriptorSize> raw{};
    // An empty view may have a null pointer, which memcpy must not get even for zero bytes.
    // Missing bytes stay zero, which reads as an index node without records.
    if (!node.empty()) std::memcpy(raw.data(), node.data(), std::min<size_t>(node.size(), raw.size()));
    const ByteView v(raw.data(), raw.size());
    return {v.be32(0), v.be32(4), v.s8(8), v.u8(9), v.be16(10)};
}

std::optional<BTreeHeader> readBTreeHeader(ByteView node0, std::string* why) {
    if (!node0.has(0, kNodeDescriptorSize + 106)) {
        refuse(why, "node 0 is too short");
        return std::nullopt;
    }
    const NodeDescriptor d = readNodeDescriptor(node0);
    if (d.kind != kHeaderNode) {
        refuse(why, Format("node 0 is of kind %d, not a header node", d.kind));
        return std::nullopt;
    }
    const ByteView r = node0.sub(kNodeDescriptorSize, 106);
    BTreeHeader h;
    h.depth = r.be16(0);
    h.rootNode = r.be32(2);
    h.leafRecords = r.be32(6);
    h.firstLeaf = r.be32(10);
    h.lastLeaf = r.be32(14);
    h.nodeSize = r.be16(18);
    h.maxKeyLength = r.be16(20);
    h.totalNodes = r.be32(22);
    h.freeNodes = r.be32(26);
    h.keyCompareType = r.u8(37);
    h.attributes = r.be32(38);
    // Must come before the key length check below, whose subtraction would wrap for a node size
    // under 14.
    if (!isValidNodeSize(h.nodeSize)) {
        refuse(why, Format("node size %d", h.nodeSize));
        return std::nullopt;
    }
    // An empty tree has depth 0 and may give root 0. With any depth the root cannot be node 0,
    // which is this header node.
    if (h.totalNodes == 0 || h.depth > kMaxTreeDepth || h.rootNode >= h.totalNodes ||
        (h.depth > 0 && h.rootNode == 0)) {
        refuse(why, Format("tree of %d nodes, depth %d, root node %d", h.totalNodes, h.depth, h.rootNode));
        return std::nullopt;
    }
    // The 2 is the key length field in front of the key. A 512-byte node leaves 498 bytes, so a
    // maximum key length of 496 still passes.
    if (h.maxKeyLength + 2u > h.nodeSize - kNodeDescriptorSize) {
        refuse(why, Format("maximum key length %d", h.maxKeyLength));
        return std::nullopt;
    }
    return h;
}

std::optional<std::vector<Record>> readRecords(ByteView node, const BTreeHeader& header, std::string* why,
                                               const UnreadableBytes& unread) {
    const NodeDescriptor d = readNodeDescriptor(node);
    const size_t size = node.size();
    if (size < kMinNodeSize) {
        refuse(why, "node too short");
        return std::nullopt;
    }
    if (unread.touches(0, kNodeDescriptorSize)) {
        refuse(why, "its node descriptor could not be read");
        return std::nullopt;
    }
    // The table of count + 1 offsets (the last one says where free space begins) grows from the node's end.
    const size_t count = d.recordCount;
    // This bounds the count before the vectors are sized by it and keeps the table positions below
    // from wrapping. A 512-byte node holds at most 248 records by this test.
    if (kNodeDescriptorSize + 2 * (count + 1) > size) {
        refuse(why, Format("%d records do not fit a node of %d bytes", count, size));
        return std::nullopt;
    }
    const size_t tableStart = size - 2 * (count + 1);
    // An offset that could not be read is not known; record 0 always lies behind the descriptor.
    std::vector<size_t> offsets(count + 1);
    std::vector<bool> known(count + 1);
    // Entry i is read backwards from the end: in a 4096-byte node, record 0's offset is at 4094
    // and record 1's at 4092. Entry count is where the last record ends.
    for (size_t i = 0; i <= count; ++i) {
        known[i] = !unread.touches(size - 2 * (i + 1), 2);
        offsets[i] = known[i] ? node.be16(size - 2 * (i + 1)) : 0;
    }
    // Fixing this offset also gives the backward search for a lost record's start a place to stop.
    if (!known[0]) {
        known[0] = true;
        offsets[0] = kNodeDescriptorSize;
    }
    if (offsets[0] != kNodeDescriptorSize) {
        refuse(why, Format("record 0 at %d", offsets[0]));
        return std::nullopt;
    }
    // Each known offset is compared with the last known one before it, so gaps do not break the
    // order check. With 14, unknown, 60, the 60 is held against 14. Passing means every record
    // with both bounds known has at least one byte and ends before the table.
    for (size_t i = 0, last = 0; i < count; ++i) {
        if (known[i]) last = i;
        if (known[i + 1] && (offsets[i + 1] <= offsets[last] || offsets[i + 1] > tableStart)) {
            refuse(why, Format("record %d ends at %d", i, offsets[i + 1]));
            return std::nullopt;
        }
    }
    // Leaf records state their key length in any tree; index records do so only when the header
    // attribute says so. Otherwise the stored length is ignored, so it does not matter if it was
    // unread.
    const bool ownKeyLength = d.kind == kLeafNode || (header.attributes & kVariableIndexKeys) != 0;
    std::vector<Record> records;
    records.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        if (!known[i] || !known[i + 1] || (ownKeyLength && unread.touches(offsets[i], 2))) {
            // Where it begins or ends, or where its data begin, is not known: it may lie anywhere from the
            // last offset known to the next one.
            Record lost;
            lost.lost = true;
            // With offsets 14, unknown, 60, records 0 and 1 are both lost and both get bytes 14 to
            // 60, so the ranges of lost records may overlap. If only the key length was unread,
            // the range is the record's own.
            size_t from = i;
            while (!known[from]) --from;
            size_t to = i + 1;
            while (to < count && !known[to]) ++to;
            lost.nodeOfs = offsets[from];
            lost.nodeBytes = (known[to] ? offsets[to] : tableStart) - offsets[from];
            records.push_back(std::move(lost));
            continue;
        }
        const ByteView rec = node.sub(offsets[i], offsets[i + 1] - offsets[i]);
        if (rec.size() < 2) {
            refuse(why, Format("record %d has no key length", i));
            return std::nullopt;
        }
        const size_t keyLength = ownKeyLength ? rec.be16(0) : header.maxKeyLength;
        // Data begin at an even offset in the record: after the 2-byte length, a key of 6 bytes
        // puts them at 8 and one of 7 at 10, past a pad byte.
        const size_t dataStart = (2 + keyLength + 1) & ~size_t{1};
        if (dataStart > rec.size()) {
            refuse(why, Format("the key of record %d (%d bytes) leaves its record", i, keyLength));
            return std::nullopt;
        }
        Record r{rec.sub(2, keyLength), rec.from(dataStart), offsets[i], rec.size()};
        // Spans are given relative to the key and to the data, so the record readers can test them
        // with their own field offsets. They stay empty when the whole node was read.
        if (unread.any()) {
            r.keyUnread = unread.slice(offsets[i] + 2, keyLength);
            r.dataUnread = unread.slice(offsets[i] + dataStart, rec.size() - dataStart);
        }
        records.push_back(std::move(r));
    }
    return records;
}

std::optional<uint32_t> indexChild(const Record& r) {
    if (!r.data.has(0, 4)) return std::nullopt;
    return r.data.be32(0);
}

// --- catalog ---

std::optional<CatalogKey> readCatalogKey(ByteView key, const UnreadableBytes& unread) {
    if (!key.has(0, 6)) return std::nullopt;
    CatalogKey k;
    k.parentId = key.be32(0);
    const auto name = readName(key, 4);
    if (!name) return std::nullopt;
    k.name = *name;
    // Taken from the stored unit count, not from the text: a name cut down to nothing below still
    // counts as a name, so its key is not mistaken for a thread's.
    k.hasName = key.be16(4) != 0;
    if (unread.touches(6, size_t{key.be16(4)} * 2)) {
        size_t cut = 6;
        // Relies on spans in ascending order: the first that reaches past byte 6 sets the cut. One
        // that begins before the name cuts at 6 and leaves the name empty.
        for (const UnreadableBytes::Span& s : unread.spans()) {
            if (s.offset + s.bytes <= 6) continue;
            cut = std::max<size_t>(s.offset, 6);
            break;
        }
        // Rounds down, dropping a half-read unit: a cut at byte 10 or 11 keeps 2 units.
        const size_t units = (cut - 6) / 2;
        k.name = WideBufToStr(key.data() + 6, units, units * 2, true);
    }
    return k;
}

std::optional<CatalogRecord> readCatalogRecord(ByteView data) {
    if (!data.has(0, 2)) return std::nullopt;
    CatalogRecord r;
    r.type = data.be16(0);
    if (r.type == kFolderRecord) {
        if (!data.has(0, kFolderRecordSize)) return std::nullopt;
    } else if (r.type == kFileRecord) {
        if (!data.has(0, kFileRecordSize)) return std::nullopt;
        // The two forks fill bytes 88 to 248, the end of a file record, so the size check above
        // covers both. A folder's forks stay empty.
        r.dataFork = readForkData(data.sub(88, 80));
        r.resourceFork = readForkData(data.sub(168, 80));
    } else {
        return std::nullopt;
    }
    // From here on the fields sit at the same offsets in folder and file records.
    r.flags = data.be16(2);
    r.id = data.be32(8);
    r.createDate = data.be32(12);
    r.contentModDate = data.be32(16);
    r.attributeModDate = data.be32(20);
    r.accessDate = data.be32(24);
    r.fileMode = data.be16(42);
    return r;
}

namespace {

// The fork's extents from the first one whose descriptor lies in unread (spans of the fork data at ofs)
// are dropped; true when one was.
bool cutForkAt(ForkData& fork, const UnreadableBytes& unread, size_t ofs) {
    // Extents map the fork in order, so once one has an unknown length, nothing behind it can be
    // placed. If extent 2 is hit, 0 and 1 stay and 2 to 7 are cleared, where firstExtents then
    // stops.
    for (size_t k = 0; k < 8; ++k) {
        if (!unread.touches(ofs + 16 + 8 * k, 8)) continue;
        for (size_t j = k; j < 8; ++j) fork.extents[j] = {};
        return true;
    }
    return false;
}

}  // namespace

// Expects the record decoded from the same data bytes and changes its forks in place; a result of
// Unread leaves them as they were.
RecordRead judgeCatalogRecord(CatalogRecord& record, const UnreadableBytes& dataUnread) {
    if (!dataUnread.any()) return RecordRead::Whole;
    // Its type and id, and a file's data fork size: without them nothing of it can be listed or read.
    constexpr size_t kDataFork = 88, kResourceFork = 168;
    if (dataUnread.touches(0, 2) || dataUnread.touches(8, 4)) return RecordRead::Unread;
    if (record.type != kFileRecord) return RecordRead::InPart;
    if (dataUnread.touches(kDataFork, 16)) return RecordRead::Unread;
    cutForkAt(record.dataFork, dataUnread, kDataFork);
    // Losing the resource fork's size does not make the record Unread, since the data fork can
    // still be read.
    if (dataUnread.touches(kResourceFork, 16))
        record.resourceFork = {};
    else
        cutForkAt(record.resourceFork, dataUnread, kResourceFork);
    return RecordRead::InPart;
}

std::string catalogFlagsText(uint16_t flags) {
    static const char* const kTexts[] = {"file is locked and cannot be written to",
                                         "a file thread record exists", "object has extended attributes",
                                         "object has security data (ACLs)"};
    std::string text;
    // Bits above 3 are passed over without text. Flags 5 sets bits 0 and 2 and gives the locked
    // and the extended attributes texts.
    for (size_t bit = 0; bit < 4; ++bit)
        if (flags & (1u << bit)) text += (text.empty() ? "" : ", ") + std::string(kTexts[bit]);
    return text;
}

std::optional<CatalogKey> readThreadRecord(ByteView data) {
    // Ten bytes reach through the parent id at 4 and the name's unit count at 8; readName checks
    // the text itself.
    if (!data.has(0, 10)) return std::nullopt;
    const uint16_t type = data.be16(0);
    if (type != kFolderThreadRecord && type != kFileThreadRecord) return std::nullopt;
    const auto name = readName(data, 8);
    if (!name) return std::nullopt;
    return CatalogKey{data.be32(4), *name, data.be16(8) != 0};
}

// --- extents overflow file ---

std::optional<ExtentKey> readExtentKey(ByteView key) {
    if (!key.has(0, 10)) return std::nullopt;
    return ExtentKey{key.u8(0), key.be32(2), key.be32(6)};
}

// --- scan ---

namespace {

// Every record is a catalog key in order of parent ids with a record of its type that fits.
bool catalogRecordsCheckOut(const std::vector<Record>& records) {
    // Equal parents are allowed, as the entries of one folder share its id: 20, 20, 23 passes, 20,
    // 19 does not. One bad record refuses the whole node, since the scan has no other proof that
    // the bytes are a catalog leaf.
    uint32_t lastParent = 0;
    for (const Record& r : records) {
        const auto key = readCatalogKey(r.key);
        if (!key || key->parentId < lastParent || key->parentId == 0) return false;
        lastParent = key->parentId;
        if (!r.data.has(0, 2)) return false;
        const uint16_t type = r.data.be16(0);
        if (type == kFolderRecord || type == kFileRecord) {
            const auto rec = readCatalogRecord(r.data);
            // Folder and file records are keyed by parent and name, thread records by their own id
            // without a name; the two must not be mixed.
            if (!rec || !key->hasName || rec->id == 0) return false;
        } else if (type == kFolderThreadRecord || type == kFileThreadRecord) {
            if (key->hasName || !readThreadRecord(r.data)) return false;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<FoundLeaf> findCatalogLeaf(ByteView window) {
    if (window.size() < kMinNodeSize) return std::nullopt;
    const NodeDescriptor d = readNodeDescriptor(window);
    // A cheap test before any size is tried, as most blocks of a scan fail here.
    if (d.kind != kLeafNode || d.height != 1 || d.recordCount == 0) return std::nullopt;
    // Only the node size is filled in: leaf records carry their own key lengths, so readRecords
    // needs nothing else from the header.
    BTreeHeader header;
    for (uint32_t size = kMinNodeSize; size <= kMaxNodeSize && size <= window.size(); size *= 2) {
        // The last two bytes of a node hold record 0's offset, which must be 14. This drops most
        // wrong sizes before the records are parsed; among sizes that pass everything, the
        // smallest wins.
        if (window.be16(size - 2) != kNodeDescriptorSize) continue;
        header.nodeSize = static_cast<uint16_t>(size);
        const ByteView node = window.sub(0, size);
        auto records = readRecords(node, header, nullptr);
        if (records && catalogRecordsCheckOut(*records)) return FoundLeaf{size, std::move(*records)};
    }
    return std::nullopt;
}

}  // namespace salvor::hfs
