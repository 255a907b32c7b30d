/*
 * Decodes the structures of an EXT2/3 volume from bytes the caller has already read, and decides
 * whether they can be relied on. Raw superblock fields come out of readSuperblock unchecked;
 * derive then tests them and yields the Geometry that the offset helpers and descriptorFits
 * compute with. Inodes and directory entries are decoded one at a time from a view, and refused
 * with nullopt when the bytes cannot hold them. No state is kept between calls, so the one order
 * that matters is superblock, then geometry, then whatever depends on block size or group counts.
 */
#include "fs/ext/ext_layout.h"

#include <algorithm>
#include <bit>

#include "core/format.h"
#include "core/size_claim.h"
#include "core/utf8.h"

namespace salvor::ext {

// Strips the understood bits, then reports one of the rest. The table ascends, so the lowest named
// bit wins: 0x42 loses the understood 0x2 and gives "extents". A named bit also wins over a lower
// unnamed one.
std::string unknownFeatureName(uint32_t incompat) {
    struct Named {
        uint32_t bit;
        const char* name;
    };
    static constexpr Named kNames[] = {{kIncompatCompression, "compression"},
                                       {kIncompatJournalDev, "journal device"},
                                       {kIncompatMetaBg, "meta_bg"},
                                       {kIncompatExtents, "extents"},
                                       {kIncompat64Bit, "64bit"},
                                       {0x100, "mmp"},
                                       {0x400, "ea_inode"},
                                       {0x1000, "dirdata"},
                                       {0x2000, "metadata_csum_seed"},
                                       {0x4000, "large_dir"},
                                       {kIncompatInlineData, "inline_data"},
                                       {0x10000, "encrypt"},
                                       {0x20000, "casefold"}};
    const uint32_t unknown = incompat & ~kIncompatUnderstood;
    for (const Named& n : kNames)
        if (unknown & n.bit) return n.name;
    // Adding 1 to the complement negates the value, and the AND keeps its lowest set bit: 0x1800 &
    // -0x1800 is 0x800.
    return Format("bit 0x%x", unknown & (~unknown + 1));
}

// --- superblock ---

std::optional<Superblock> readSuperblock(ByteView b) {
    // This one check covers every fixed offset below, the last of which ends at byte 236. Offsets
    // count from the start of the superblock, not of the volume.
    if (!b.has(0, kSuperblockSize)) return std::nullopt;
    Superblock s;
    s.inodesCount = b.le32(0);
    s.blocksCount = b.le32(4);
    s.freeBlocksCount = b.le32(12);
    s.freeInodesCount = b.le32(16);
    s.firstDataBlock = b.le32(20);
    s.logBlockSize = b.le32(24);
    s.blocksPerGroup = b.le32(32);
    s.inodesPerGroup = b.le32(40);
    s.mountTime = b.le32(44);
    s.writeTime = b.le32(48);
    s.magic = b.le16(56);
    s.minorRevision = b.le16(62);
    s.majorRevision = b.le32(76);
    s.firstInode = b.le32(84);
    s.inodeSize = b.le16(88);
    s.groupNumber = b.le16(90);
    s.compat = b.le32(92);
    s.incompat = b.le32(96);
    s.roCompat = b.le32(100);
    const std::string_view label = b.text(120, 16);
    // A label filling all 16 bytes has no NUL: find then gives npos and substr keeps the whole
    // field.
    s.label = nameToUtf8(label.substr(0, label.find('\0')));
    s.reservedGdtBlocks = b.le16(206);
    s.journalInode = b.le32(224);
    s.journalDevice = b.le32(228);
    s.lastOrphan = b.le32(232);
    return s;
}

// Having bytes 76 to 79 implies having the magic at 56, so 80 bytes are enough. A revision 0
// superblock does not match here, though derive accepts one.
bool looksLikeSuperblock(ByteView b) {
    return b.has(76, 4) && b.le16(56) == kMagic && b.le32(76) == 1;
}

uint64_t Geometry::blockMapBytes() const {
    // Block pointers are 4 bytes, so a 1 KiB block holds 256 and the map reaches 12 + 256 + 65,536
    // + 16,777,216 = 16,843,020 blocks.
    const uint64_t perBlock = blockSize / 4;
    // Below 2^48 blocks for the largest block size: no overflow.
    const uint64_t blocks = kDirectBlocks + perBlock + perBlock * perBlock + perBlock * perBlock * perBlock;
    return boundBytes(blocks, blockSize);
}

uint64_t Geometry::superblockOffset(uint32_t g) const {
    // The general formula would give 0 for group 0 with blocks above 1 KiB, where the primary copy
    // sits inside block 0.
    if (g == 0) return kSuperblockOffset;
    // Widened before multiplying, so large volumes do not wrap in 32 bits. With 1 KiB blocks and
    // 8192 per group, group 1 gives (1 + 8192) * 1024 = 8,389,632.
    return (uint64_t{firstDataBlock} + uint64_t{g} * blocksPerGroup) * blockSize;
}

uint64_t Geometry::descriptorTableOffset(uint32_t g) const {
    // The table starts one block after the block holding the copy. This works for group 0 too:
    // byte 2048 with 1 KiB blocks, 4096 with 4 KiB blocks.
    return (uint64_t{firstDataBlock} + uint64_t{g} * blocksPerGroup + 1) * blockSize;
}

// With sparse copies, only groups 0, 1 and the powers of 3, 5 and 7 keep one. Group 49 matches as
// 7 * 7; group 6 is passed over by 9, 25 and 7.
bool Geometry::hasSuperblockCopy(uint32_t g) const {
    if (g <= 1 || !sparseSuper) return true;
    for (uint32_t base : {3u, 5u, 7u}) {
        // 64 bits, because the power that passes g may exceed 32 bits.
        uint64_t p = base;
        while (p < g) p *= base;
        if (p == g) return true;
    }
    return false;
}

// The checks are ordered so that each value is proven before a shift, subtraction or division uses
// it; keep that order when adding one. A null why drops the reason but refuses all the same.
std::optional<Geometry> derive(const Superblock& s, std::string* why) {
    auto refuse = [&](std::string text) -> std::optional<Geometry> {
        if (why) *why = std::move(text);
        return std::nullopt;
    };
    if (s.magic != kMagic) return refuse(Format("magic %04X is not an EXT2/3 superblock's", s.magic));
    if (s.majorRevision > 1) return refuse(Format("major revision %d not supported", s.majorRevision));
    // Bounds the shift below: 6 gives the largest block size, 64 KiB.
    if (s.logBlockSize > 6) return refuse(Format("block size field %d out of range", s.logBlockSize));
    Geometry g;
    g.blockSize = 1024u << s.logBlockSize;
    // Revision 0 has no inode size field and no features: its inodes are 128 bytes.
    const bool rev1 = s.majorRevision == 1;
    g.inodeSize = rev1 ? s.inodeSize : 128;
    const uint32_t incompat = rev1 ? s.incompat : 0;
    if (incompat & ~kIncompatUnderstood)
        return refuse(Format("the volume needs the feature %s, which this reader does not read",
                             unknownFeatureName(incompat)));
    // The bitmap of a group is one block: a group holds at most 8 blocks per byte of it.
    const uint64_t bitsPerBlock = uint64_t{g.blockSize} * 8;
    if (s.blocksPerGroup < 8 || s.blocksPerGroup > bitsPerBlock || s.blocksPerGroup % 8 != 0)
        return refuse(Format("blocks per group %d out of range", s.blocksPerGroup));
    if (s.inodesPerGroup == 0 || s.inodesPerGroup > bitsPerBlock)
        return refuse(Format("inodes per group %d out of range", s.inodesPerGroup));
    // The primary superblock is block 1 with 1 KiB blocks and inside block 0 otherwise.
    if (s.firstDataBlock != (g.blockSize == 1024 ? 1u : 0u))
        return refuse(
            Format("first data block %d does not fit block size %d", s.firstDataBlock, g.blockSize));
    // Keeps the subtraction in the group count from wrapping and guarantees at least one group.
    if (s.blocksCount <= s.firstDataBlock) return refuse(Format("block count %d too small", s.blocksCount));
    if (s.freeInodesCount > s.inodesCount)
        return refuse(Format("free inodes %d exceed the inodes count %d", s.freeInodesCount, s.inodesCount));
    if (s.freeBlocksCount > s.blocksCount)
        return refuse(Format("free blocks %d exceed the block count %d", s.freeBlocksCount, s.blocksCount));
    // A power of 2 no larger than the block means inodes fill each block exactly and none
    // straddles two.
    if (g.inodeSize < kInodeBytes || !std::has_single_bit(g.inodeSize) || g.inodeSize > g.blockSize)
        return refuse(Format("inode size %d is not a power of 2 from 128 to the block size", g.inodeSize));
    g.blockCount = s.blocksCount;
    g.firstDataBlock = s.firstDataBlock;
    g.blocksPerGroup = s.blocksPerGroup;
    g.inodesPerGroup = s.inodesPerGroup;
    // Rounded up because the last group may be short: 20,000 blocks of 1 KiB in groups of 8192
    // make ceil(19,999 / 8192) = 3.
    const uint64_t groups = ceilDiv(g.blockCount - g.firstDataBlock, g.blocksPerGroup);
    // Blocks per group may be as low as 8, so the count can reach hundreds of millions; it is
    // capped before the narrowing cast.
    if (groups > kMaxGroups) return refuse(Format("%d block groups are too many", groups));
    g.groupCount = static_cast<uint32_t>(groups);
    if (s.inodesCount == 0 || uint64_t{s.inodesCount} > groups * s.inodesPerGroup)
        return refuse(
            Format("inodes count %d does not fit %d groups of %d", s.inodesCount, groups, s.inodesPerGroup));
    g.inodesCount = s.inodesCount;
    g.groupNumber = rev1 ? s.groupNumber : 0;
    if (g.groupNumber >= g.groupCount)
        return refuse(Format("copy of group %d on a volume of %d groups", g.groupNumber, g.groupCount));
    g.sparseSuper = rev1 && (s.roCompat & kRoCompatSparseSuper) != 0;
    g.largeFiles = rev1 && (s.roCompat & kRoCompatLargeFile) != 0;
    // Must follow the setting of sparseSuper, which hasSuperblockCopy reads.
    if (!g.hasSuperblockCopy(g.groupNumber))
        return refuse(Format("group %d keeps no superblock copy", g.groupNumber));
    // The descriptor table after the copy lies inside the volume.
    const uint64_t tableEnd = g.descriptorTableOffset(g.groupNumber) + groups * kDescriptorSize;
    if (tableEnd > g.volumeBytes()) return refuse("the group descriptors lie past the volume's end");
    return g;
}

// --- group descriptor ---

GroupDescriptor readDescriptor(ByteView b) {
    // No length check here, unlike the superblock and inode readers: the caller supplies at least
    // the 18 bytes read.
    GroupDescriptor d;
    d.blockBitmap = b.le32(0);
    d.inodeBitmap = b.le32(4);
    d.inodeTable = b.le32(8);
    d.freeBlocks = b.le16(12);
    d.freeInodes = b.le16(14);
    d.usedDirs = b.le16(16);
    return d;
}

bool descriptorFits(const GroupDescriptor& d, const Geometry& g) {
    // A partly filled last block counts whole: 1832 inodes of 128 bytes take 229 blocks of 1 KiB.
    // The table may end exactly at the volume's end.
    const uint64_t tableBlocks = ceilDiv(uint64_t{g.inodesPerGroup} * g.inodeSize, g.blockSize);
    return d.blockBitmap < g.blockCount && d.inodeBitmap < g.blockCount && d.inodeTable != 0 &&
           uint64_t{d.inodeTable} + tableBlocks <= g.blockCount;
}

// --- inode ---

std::optional<Inode> readInode(ByteView b, bool largeFiles) {
    if (!b.has(0, kInodeBytes)) return std::nullopt;
    Inode n;
    n.mode = b.le16(0);
    n.uid = b.le16(2);
    n.size = b.le32(4);
    n.accessTime = b.le32(8);
    n.changeTime = b.le32(12);
    n.modifyTime = b.le32(16);
    n.deleteTime = b.le32(20);
    n.gid = b.le16(24);
    n.linkCount = b.le16(26);
    n.sectors = b.le32(28);
    n.flags = b.le32(32);
    for (size_t k = 0; k < 15; ++k) n.block[k] = b.le32(40 + 4 * k);
    n.fileAcl = b.le32(104);
    // Comes after the mode is read, since isRegular depends on it. A high word of 1 adds 4 GiB.
    if (largeFiles && n.isRegular()) n.size |= uint64_t{b.le32(108)} << 32;
    return n;
}

bool Inode::isFastSymlink(uint32_t blockSize) const {
    if (!isSymlink() || size >= sizeof block) return false;
    // The attribute block is counted in the inode's sectors too. With 4 KiB blocks it accounts for
    // 8, so a link holding exactly 8 has no data block and its target must be in the map.
    const uint32_t aclSectors = fileAcl != 0 ? blockSize / 512 : 0;
    return sectors == aclSectors;
}

// --- directory entry ---

std::optional<DirEntry> readDirEntry(ByteView block, size_t ofs) {
    if (!block.has(ofs, 8)) return std::nullopt;
    DirEntry e;
    e.inode = block.le32(ofs);
    e.recordLength = block.le16(ofs + 4);
    // 64 KiB blocks write a whole-block record as 0 or 65535.
    if (block.size() == 65536 && (e.recordLength == 0 || e.recordLength == 65535)) e.recordLength = 65536;
    e.nameLength = block.u8(ofs + 6);
    e.fileType = block.u8(ofs + 7);
    // The minimum of 8 guarantees that a walk stepping by recordLength moves on, and the bounds
    // test must precede the copying of the name. A 5-byte name needs 13 bytes, hence a record of
    // at least 16. Inode 0 is not refused; callers sort those entries out.
    if (e.recordLength < 8 || e.recordLength % 4 != 0 || !block.has(ofs, e.recordLength) ||
        uint32_t{e.nameLength} + 8 > e.recordLength)
        return std::nullopt;
    e.rawName = std::string(block.text(ofs + 8, e.nameLength));
    return e;
}

std::string nameToUtf8(std::string_view raw) {
    // Most names are ASCII: those are taken whole.
    if (std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string(raw);
    std::string out;
    out.reserve(raw.size());
    const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
    const size_t n = raw.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        // The lead byte's high bits give the sequence length; 0 marks a stray continuation byte or
        // an impossible lead.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // Also rejects a sequence cut off by the end of the name, so the loop below stays inside
        // the bytes.
        bool valid = len != 0 && i + len <= n;
        uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        for (size_t k = 1; valid && k < len; ++k) {
            valid = (p[i + k] & 0xC0) == 0x80;
            cp = cp << 6 | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are no UTF-8 either.
        static constexpr uint32_t kMinOfLength[] = {0, 0, 0x80, 0x800, 0x10000};
        // The minimum for the length catches overlong forms: C0 AF decodes to 0x2F, below 0x80.
        if (valid && (cp < kMinOfLength[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            valid = false;
        if (!valid) {
            appendUtf8(out, 0xFFFD);
            // Only one byte is skipped, so valid text after a bad lead survives: E9 74 becomes
            // U+FFFD followed by "t".
            ++i;
            continue;
        }
        out.append(raw.substr(i, len));
        i += len;
    }
    return out;
}

}  // namespace salvor::ext
