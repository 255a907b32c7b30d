#include "fs/ext/ext_volume.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

#include "core/block_range.h"
#include "core/format.h"
#include "disk/disk.h"
#include "disk/unreadable_reads.h"
#include "engine/mounter.h"
#include "fs/ext/ext_item.h"

namespace salvor {

namespace {

const VolumeClassRegistrar kRegistrar(TFileSystemType::EXT2_3, volumeFactoryOf<TEXT2Volume>());

}  // namespace

TEXT2Volume::TEXT2Volume(TDisk* disk, TScanParams* scanParams) : TVolume(disk, scanParams) {
    setKindCode(kKindEXT2);
}

TEXT2Volume::~TEXT2Volume() = default;

// --- mount ---

bool TEXT2Volume::mount(bool addRootItem) {
    TVolume::mount(addRootItem);
    bool result = false;
    try {
        const TDisk* disk = getDisk();
        if (disk && disk->getFileSystemOffset() != 0) {
            // A partition the scan found at a superblock copy says where that copy lies.
            fSuperblockOfs = static_cast<int64_t>(disk->getFileSystemOffset());
            log(TLogLevel::Info, "fileSystemOfsHint=%d", fSuperblockOfs);
        }
        log(TLogLevel::Info, "EXT2Volume::mount (superblockofs=%d)", fSuperblockOfs);
        if (!readSuperblock()) {
            log(TLogLevel::Info, "not an EXT2/3 volume!");
        } else {
            if (addRootItem && !getRootItem()) setRootItem(makeRootItem());
            if (TVolumeItem* root = getRootItem()) root->setFlag(TVolumeItem::IS_FS_ROOT, true);
            result = true;
        }
    } catch (const std::exception& e) {
        logCaught(e);
    }
    setFlag(flag_bsondisk, result);
    setFlag(flag_mountSuccess, result);
    return result;
}

std::unique_ptr<TVolumeItem> TEXT2Volume::makeRootItem() {
    std::unique_ptr<TVolumeItem> root(
        makeObject<TEXT2VolumeItem>("Root", ext::kRootInode, true, this, TEXT2VolumeItem::KindFrom::Caller));
    root->setFlag(TVolumeItem::IS_FS_ROOT, true);
    return root;
}

bool TEXT2Volume::readSuperblock() {
    fRefusal.clear();
    fDescriptors.clear();
    fDescriptorFits.clear();
    {
        std::scoped_lock lock(fBitmapLock);
        fBitmaps.clear();
    }
    {
        std::scoped_lock lock(fInodeLock);
        fInodeRuns.clear();
        fInodeBlockAt = UINT64_MAX;
        fInodeBlockBadAt = UINT64_MAX;
    }
    uint8_t raw[ext::kSuperblockSize];
    if (fSuperblockOfs < 0 || !read(raw, fSuperblockOfs)) {
        log(TLogLevel::Debug, "cannot read the superblock at %d", fSuperblockOfs);
        return false;
    }
    const ByteView view(raw, sizeof raw);
    fSuperblock = *ext::readSuperblock(view);
    if (fSuperblock.magic != ext::kMagic) {
        log(TLogLevel::Debug, "superblock magic: %04X", fSuperblock.magic);
        return false;
    }
    log(TLogLevel::Debug, "revision: %d.%d", fSuperblock.majorRevision, fSuperblock.minorRevision);
    std::string why;
    const auto g = ext::derive(fSuperblock, &why);
    if (!g) {
        fRefusal = why;
        log(TLogLevel::Warning, "superblock at volume byte %d (disk byte %d) refused: %s", fSuperblockOfs,
            getDiskOffset() + fSuperblockOfs, why);
        return false;
    }
    // The copy must lie where its group number puts it, else the volume start is not where we think.
    if (g->superblockOffset(g->groupNumber) != static_cast<uint64_t>(fSuperblockOfs)) {
        fRefusal = Format("the superblock copy of group %d belongs at volume byte %d, not %d", g->groupNumber,
                          g->superblockOffset(g->groupNumber), fSuperblockOfs);
        log(TLogLevel::Warning, "superblock refused: %s", fRefusal);
        return false;
    }
    fGeometry = *g;
    setAllocBlockSize(static_cast<int32_t>(fGeometry.blockSize));
    setFirstAllocBlockOfs(0);
    log(TLogLevel::Info,
        "blocksize: %d, blocks: %d, blocksPerGroup: %d, inodesPerGroup: %d, inodes: %d, groups: %d, "
        "blockgroupno: %d, firstDataBlock: %d, inode size: %d",
        fGeometry.blockSize, fGeometry.blockCount, fGeometry.blocksPerGroup, fGeometry.inodesPerGroup,
        fGeometry.inodesCount, fGeometry.groupCount, fGeometry.groupNumber, fGeometry.firstDataBlock,
        fGeometry.inodeSize);
    log(TLogLevel::Info, "Features required for reading: %d, for writing: %d", fSuperblock.incompat,
        fSuperblock.roCompat);
    if (fSuperblock.journalInode != 0)
        log(TLogLevel::Info, "journal inum: %d (not replayed), journal dev: %d, journal last orphan: %d",
            fSuperblock.journalInode, fSuperblock.journalDevice, fSuperblock.lastOrphan);
    if (!loadDescriptors()) return false;
    setName(fSuperblock.label);
    setLabel(fSuperblock.label);
    if (getName().empty()) setName(Format("%d - %s", getDiskOffset(), getDisk() ? getDisk()->getName() : ""));
    return true;
}

bool TEXT2Volume::loadDescriptors() {
    const uint64_t count = fGeometry.groupCount;
    // Tables past the disk's end cannot be read: such groups are left out like damaged ones, so that a
    // sweep over all inodes costs no more than the disk holds.
    ext::Geometry onDisk = fGeometry;
    if (const TDisk* disk = getDisk()) {
        const uint64_t start = static_cast<uint64_t>(std::max<int64_t>(getDiskOffset(), 0));
        const uint64_t size = disk->getSize();
        onDisk.blockCount =
            std::min<uint64_t>(onDisk.blockCount, size > start ? (size - start) / onDisk.blockSize : 0);
    }
    // A block count that claims more than the disk holds (an image cut short, a damaged count) would put
    // much of the descriptor table past the disk's end: only the groups that start on the disk are read,
    // the others hold nothing here.
    const uint64_t groupsOnDisk = onDisk.blockCount > onDisk.firstDataBlock
                                      ? std::min(count, ceilDiv(onDisk.blockCount - onDisk.firstDataBlock,
                                                                uint64_t{onDisk.blocksPerGroup}))
                                      : 0;
    std::vector<uint8_t> table(groupsOnDisk * ext::kDescriptorSize);
    if (table.empty() || !readBytes(table, fGeometry.descriptorTableOffset(fGeometry.groupNumber))) {
        fRefusal = Format("cannot read the group descriptors of group %d", fGeometry.groupNumber);
        log(TLogLevel::Warning, "%s", fRefusal);
        return false;
    }
    fDescriptors.assign(count, ext::GroupDescriptor{});
    fDescriptorFits.assign(count, false);
    uint64_t bad = 0;
    for (uint64_t n = 0; n < groupsOnDisk; ++n) {
        fDescriptors[n] =
            ext::readDescriptor(ByteView(table).sub(n * ext::kDescriptorSize, ext::kDescriptorSize));
        fDescriptorFits[n] = ext::descriptorFits(fDescriptors[n], onDisk);
        if (!fDescriptorFits[n]) ++bad;
    }
    dumpDescriptors();
    // Without group 0 there is no root folder: these are not this volume's descriptors.
    if (!fDescriptorFits[0]) {
        fRefusal = "the descriptor of group 0 names blocks outside the volume";
        log(TLogLevel::Warning, "%s", fRefusal);
        return false;
    }
    if (bad)
        log(TLogLevel::Warning,
            "%d of %d group descriptors name blocks outside the volume or the disk; their inodes are "
            "not read",
            bad, groupsOnDisk);
    if (groupsOnDisk < count)
        log(TLogLevel::Info, "%d of %d groups start past the disk's end; their inodes are not read",
            count - groupsOnDisk, count);
    return true;
}

void TEXT2Volume::dumpDescriptors() const {
    if (!Logger().wouldLog(TLogLevel::Debug)) return;
    log(TLogLevel::Debug, "--------- group descriptors of group %d ----------", fGeometry.groupNumber);
    log(TLogLevel::Debug,
        "group  block_bitmap  inode_bitmap  inode_table  free_blocks  free_inodes  used_dirs");
    const size_t rows = std::min<size_t>(fDescriptors.size(), 10);
    if (rows < fDescriptors.size()) log(TLogLevel::Debug, "limiting to %d", rows);
    for (size_t n = 0; n < rows; ++n) {
        const ext::GroupDescriptor& d = fDescriptors[n];
        log(TLogLevel::Debug, "%6d  %10d  %10d  %10d  %10d  %10d  %10d", n, d.blockBitmap, d.inodeBitmap,
            d.inodeTable, d.freeBlocks, d.freeInodes, d.usedDirs);
    }
}

bool TEXT2Volume::readBytes(std::span<uint8_t> dest, uint64_t offset) {
    uint8_t* out = dest.data();
    uint64_t count = dest.size();
    while (count > 0) {
        const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(count, kMaxReadBytes));
        if (offset > static_cast<uint64_t>(INT64_MAX) - piece) return false;
        if (!read({out, piece}, offset)) return false;
        out += piece;
        offset += piece;
        count -= piece;
    }
    return true;
}

uint64_t TEXT2Volume::readBytesPastUnreadable(std::span<uint8_t> out, uint64_t offset) {
    const uint64_t blockSize = fGeometry.blockSize;
    if (out.size() > blockSize - offset % blockSize) {
        // A read of several blocks that failed, or gave up part way and filled the rest with zeros, says
        // little of where: it is read again block by block, and only those reads say which were zeros.
        bool clean = false;
        {
            const UnreadableReadsScope zeros(UnreadableReadsScope::Nesting::Isolated);
            clean = readBytes(out, offset) && !zeros.any();
        }
        if (clean) return out.size();
    }
    uint64_t done = 0;
    while (done < out.size()) {
        const uint64_t at = offset + done;
        const auto piece = static_cast<size_t>(std::min(blockSize - at % blockSize, out.size() - done));
        // A read that fails part way may leave its buffer as it was: zeros, never stale bytes.
        std::memset(out.data() + done, 0, piece);
        const UnreadableReadsScope zeros;  // shared: the caller's scopes note them too
        if (!readBytes(out.subspan(static_cast<size_t>(done), piece), at) && !zeros.any()) break;
        done += piece;
    }
    return done;
}

bool TEXT2Volume::liesPastDisk(uint64_t block) const {
    const TDisk* disk = getDisk();
    const uint64_t diskBytes = disk ? disk->getSize() : 0;
    const uint64_t start = static_cast<uint64_t>(std::max<int64_t>(0, getDiskOffset()));
    return diskBytes <= start || block >= (diskBytes - start) / fGeometry.blockSize;
}

// --- allocation ---

std::shared_ptr<const std::vector<uint8_t>> TEXT2Volume::blockBitmap(uint32_t g) {
    {
        std::scoped_lock lock(fBitmapLock);
        if (const auto it = fBitmaps.find(g); it != fBitmaps.end()) return it->second;
    }
    if (g >= fDescriptors.size() || !fDescriptorFits[g]) return nullptr;
    auto bits = std::make_shared<std::vector<uint8_t>>(ceilDiv(fGeometry.blocksPerGroup, 8));
    if (!readBytes(*bits, uint64_t{fDescriptors[g].blockBitmap} * fGeometry.blockSize)) {
        log(TLogLevel::Warning, "cannot read the block bitmap of group %d", g);
        return nullptr;
    }
    std::scoped_lock lock(fBitmapLock);
    if (fBitmaps.size() >= kMaxCachedBitmaps) fBitmaps.clear();
    fBitmaps[g] = bits;
    return bits;
}

bool TEXT2Volume::isAllocationBlockUsed(int64_t block) {
    if (fDescriptors.empty() || block < 0 || static_cast<uint64_t>(block) >= fGeometry.blockCount)
        return false;
    // The boot block of a 1 KiB volume lies before the first group and is always taken.
    if (static_cast<uint64_t>(block) < fGeometry.firstDataBlock) return true;
    const uint64_t rel = static_cast<uint64_t>(block) - fGeometry.firstDataBlock;
    const auto bits = blockBitmap(static_cast<uint32_t>(rel / fGeometry.blocksPerGroup));
    if (!bits) return false;
    const uint64_t bit = rel % fGeometry.blocksPerGroup;
    return ((*bits)[bit / 8] >> (bit % 8) & 1) != 0;
}

// The structures that no file owns, as disk blocks of the volume's disk: what the volume's own blocks
// before the data hold, group by group, and the journal, which is an inode of its own.
bool TEXT2Volume::getMetadataRanges(TRangeCollection& ranges) {
    TDisk* disk = getDisk();
    if (fDescriptors.empty() || !disk || disk->getBlockSize() == 0) return false;
    const ext::Geometry& g = fGeometry;
    const uint64_t diskBlock = disk->getBlockSize();
    const uint64_t base = static_cast<uint64_t>(std::max<int64_t>(0, getDiskOffset()));
    TRangeBatch batch;
    // Volume blocks [first, first + count), cut at the volume's end; below 2^32 blocks of at most 64 KiB,
    // the byte offsets fit.
    auto add = [&](uint64_t first, uint64_t count) {
        if (count == 0 || first >= g.blockCount) return;
        count = std::min(count, g.blockCount - first);
        const uint64_t from = base + first * g.blockSize;
        const uint64_t to = base + (first + count) * g.blockSize;
        batch.add(static_cast<int64_t>(from / diskBlock), static_cast<int64_t>((to - 1) / diskBlock));
    };
    const uint64_t tableBlocks = ceilDiv(uint64_t{g.groupCount} * ext::kDescriptorSize, g.blockSize);
    // Revision 0 has no features: its feature fields are not read.
    const uint32_t compat = fSuperblock.majorRevision == 1 ? fSuperblock.compat : 0;
    const uint64_t reserved = (compat & ext::kCompatResizeInode) != 0 ? fSuperblock.reservedGdtBlocks : 0;
    const uint64_t inodeTableBlocks = ceilDiv(uint64_t{g.inodesPerGroup} * g.inodeSize, g.blockSize);
    // The boot block in front of the primary superblock belongs to the volume too.
    add(0, g.firstDataBlock);
    for (uint32_t n = 0; n < g.groupCount; ++n) {
        if (g.hasSuperblockCopy(n))
            add(g.firstDataBlock + uint64_t{n} * g.blocksPerGroup, 1 + tableBlocks + reserved);
        if (!fDescriptorFits[n]) continue;
        const ext::GroupDescriptor& d = fDescriptors[n];
        add(d.blockBitmap, 1);
        add(d.inodeBitmap, 1);
        add(d.inodeTable, inodeTableBlocks);
    }
    const bool journal = (compat & ext::kCompatHasJournal) != 0 && fSuperblock.journalInode != 0 &&
                         fSuperblock.journalDevice == 0;
    if (std::unique_ptr<TEXT2Inode> inode = journal ? getInode(fSuperblock.journalInode) : nullptr) {
        if (inode->inode().hasForeignData()) {
            log(TLogLevel::Warning, "the journal (inode %d) is not mapped by blocks",
                fSuperblock.journalInode);
        } else {
            const uint64_t blocks =
                std::min<uint64_t>(ceilDiv(inode->inode().size, g.blockSize), g.blockCount);
            inode->forEachMappedBlock(blocks, [&](uint32_t block) { add(block, 1); });
        }
    }
    batch.addTo(ranges, this);
    return true;
}

// --- inodes ---

std::unique_ptr<TEXT2Inode> TEXT2Volume::getInode(uint32_t n, InodeRead how) {
    if (n == 0 || n > fGeometry.inodesCount || fDescriptors.empty()) return nullptr;
    const uint32_t g = (n - 1) / fGeometry.inodesPerGroup;
    const uint32_t index = (n - 1) % fGeometry.inodesPerGroup;
    if (g >= fDescriptors.size() || !fDescriptorFits[g]) return nullptr;
    uint8_t raw[ext::kInodeBytes];
    if (!readInodeBytes(raw, g, index, how)) {
        log(TLogLevel::Debug, "cannot read inode %d", n);
        return nullptr;
    }
    const ByteView view(raw, sizeof raw);
    return makeObject<TEXT2Inode>(this, n, *ext::readInode(view, fGeometry.largeFiles), view);
}

uint64_t TEXT2Volume::inodeRunOf(uint32_t n) const {
    if (n == 0 || n > fGeometry.inodesCount || fDescriptors.empty()) return UINT64_MAX;
    const uint32_t g = (n - 1) / fGeometry.inodesPerGroup;
    if (g >= fDescriptors.size() || !fDescriptorFits[g]) return UINT64_MAX;
    const uint64_t inTable = uint64_t{(n - 1) % fGeometry.inodesPerGroup} * fGeometry.inodeSize;
    return uint64_t{fDescriptors[g].inodeTable} * fGeometry.blockSize + inTable - inTable % kInodeRunBytes;
}

bool TEXT2Volume::readInodeBytes(uint8_t* raw, uint32_t g, uint32_t index, InodeRead how) {
    const uint32_t blockSize = fGeometry.blockSize;
    // descriptorFits keeps the whole table inside the volume and the disk: no overflow below.
    const uint64_t table = uint64_t{fDescriptors[g].inodeTable} * blockSize;
    const uint64_t tableBytes =
        ceilDiv(uint64_t{fGeometry.inodesPerGroup} * fGeometry.inodeSize, blockSize) * blockSize;
    const uint64_t inTable = uint64_t{index} * fGeometry.inodeSize;
    const uint64_t at = table + inTable;
    // Runs start at multiples of their size inside the table, which are whole blocks.
    const uint64_t runStart = inTable - inTable % kInodeRunBytes;
    const uint64_t runAt = table + runStart;
    const size_t runBytes = static_cast<size_t>(std::min<uint64_t>(kInodeRunBytes, tableBytes - runStart));
    const size_t inRun = static_cast<size_t>(inTable - runStart);
    // Inodes smaller than what is read of them, the last at the end of its table: read on its own.
    if (inRun + ext::kInodeBytes > runBytes) return readBytes({raw, ext::kInodeBytes}, at);

    std::scoped_lock lock(fInodeLock);
    InodeRun* run = nullptr;
    for (InodeRun& r : fInodeRuns)
        if (r.at == runAt) run = &r;
    if (!run && how == InodeRead::InRun) {
        if (fInodeRuns.size() < kInodeRunsKept)
            run = &fInodeRuns.emplace_back();
        else
            run = &*std::min_element(
                fInodeRuns.begin(), fInodeRuns.end(),
                [](const InodeRun& a, const InodeRun& b) { return a.lastUse < b.lastUse; });
        run->at = UINT64_MAX;
        run->bytes.resize(runBytes);
        run->blockRead.clear();
        // The zeros of a bad sector are the inodes in it, not the caller's: noted here, they are read
        // again, into the scope of the caller of each of them.
        const UnreadableReadsScope zeros(UnreadableReadsScope::Nesting::Isolated);
        if (!readBytes(run->bytes, runAt) || zeros.any()) {
            // A bad sector: the blocks of the run are read one by one, once; those that come back with
            // zeros are not kept.
            run->blockRead.assign(runBytes / blockSize, false);
            for (size_t b = 0; b < run->blockRead.size(); ++b) {
                const UnreadableReadsScope blockZeros(UnreadableReadsScope::Nesting::Isolated);
                run->blockRead[b] =
                    readBytes({run->bytes.data() + b * blockSize, blockSize}, runAt + b * blockSize) &&
                    !blockZeros.any();
            }
        }
        run->at = runAt;
    }
    if (run) {
        run->lastUse = ++fInodeRunUses;
        if (!run->blockRead.empty() && !run->blockRead[inRun / blockSize])
            return readBytes({raw, ext::kInodeBytes}, at);
        std::memcpy(raw, run->bytes.data() + inRun, ext::kInodeBytes);
        return true;
    }

    // Alone: through the table block last read (the inodes of one file's reads, of a folder's parts).
    const uint64_t blockAt = at - at % blockSize;
    if (blockAt == fInodeBlockBadAt) return readBytes({raw, ext::kInodeBytes}, at);
    if (fInodeBlockAt != blockAt || fInodeBlock.size() != blockSize) {
        fInodeBlock.resize(blockSize);
        fInodeBlockAt = UINT64_MAX;
        bool whole = false;
        {
            // As for a run: zeros are the inodes', noted for each of them as it is read alone.
            const UnreadableReadsScope zeros(UnreadableReadsScope::Nesting::Isolated);
            whole = readBytes({fInodeBlock.data(), blockSize}, blockAt) && !zeros.any();
        }
        if (!whole) {
            fInodeBlockBadAt = blockAt;  // not tried whole again for each of its inodes
            return readBytes({raw, ext::kInodeBytes}, at);
        }
        fInodeBlockAt = blockAt;
    }
    std::memcpy(raw, fInodeBlock.data() + (at - blockAt), ext::kInodeBytes);
    return true;
}

// --- inode block map ---

TEXT2Inode::TEXT2Inode(TEXT2Volume* volume, uint32_t number, const ext::Inode& inode, ByteView raw)
    : fVolume(volume), fNumber(number), fInode(inode) {
    raw.copyTo(0, fRaw, std::min<size_t>(raw.size(), sizeof fRaw));
}

const std::vector<uint32_t>* TEXT2Inode::pointers(int depth, uint32_t block) {
    PointerBlock& c = fCache[depth];
    if (c.block == block && !c.entries.empty()) return &c.entries;
    const uint32_t blockSize = fVolume->geometry().blockSize;
    std::vector<uint8_t> raw(blockSize);
    if (!fVolume->readBytes(raw, uint64_t{block} * blockSize)) {
        log(TLogLevel::Warning, "inode %d: cannot read its indirect block %d", fNumber, block);
        return nullptr;
    }
    c.entries.resize(blockSize / 4);
    const ByteView view(raw);
    for (size_t k = 0; k < c.entries.size(); ++k) c.entries[k] = view.le32(4 * k);
    c.block = block;
    return &c.entries;
}

TEXT2Inode::BlockAt TEXT2Inode::blockAt(uint64_t index, uint32_t& block) {
    const uint64_t perBlock = fVolume->geometry().blockSize / 4;
    uint32_t pointer = 0;
    int levels = 0;  // indirect blocks between the inode and the data
    if (index < ext::kDirectBlocks) {
        pointer = fInode.block[index];
    } else {
        index -= ext::kDirectBlocks;
        uint64_t span = perBlock;
        for (levels = 1; levels <= 3 && index >= span; ++levels) {
            index -= span;
            span *= perBlock;
        }
        if (levels > 3) return BlockAt::Broken;
        pointer = fInode.block[ext::kDirectBlocks - 1 + levels];
    }
    // Down the indirect blocks: each level picks one pointer of the block above.
    block = 0;
    for (int depth = 0; depth < levels; ++depth) {
        if (pointer == 0) return BlockAt::Hole;
        if (!fVolume->isValidBlock(pointer)) {
            block = pointer;
            return BlockAt::Broken;
        }
        const std::vector<uint32_t>* table = pointers(depth, pointer);
        if (!table) return BlockAt::Broken;
        uint64_t below = 1;
        for (int k = depth + 1; k < levels; ++k) below *= perBlock;
        pointer = (*table)[index / below];
        index %= below;
    }
    block = pointer;
    if (pointer == 0) return BlockAt::Hole;
    return fVolume->isValidBlock(pointer) ? BlockAt::Data : BlockAt::Broken;
}

bool TEXT2Inode::inodePointsOutside() {
    const uint32_t blockSize = fVolume->geometry().blockSize;
    if (fInode.isFastSymlink(blockSize) || fInode.hasForeignData()) return false;
    const uint64_t perBlock = blockSize / 4;
    uint64_t blocks = ceilDiv(sizeClaim().kept, blockSize);
    auto outside = [&](uint32_t pointer) { return pointer != 0 && !fVolume->isValidBlock(pointer); };
    for (uint32_t k = 0; k < ext::kDirectBlocks && k < blocks; ++k)
        if (outside(fInode.block[k])) return true;
    // The indirect blocks: each one needed where the blocks before it do not hold the size.
    blocks -= std::min<uint64_t>(blocks, ext::kDirectBlocks);
    uint64_t span = perBlock;
    for (uint32_t level = 0; level < 3 && blocks > 0; ++level, span *= perBlock) {
        if (outside(fInode.block[ext::kDirectBlocks + level])) return true;
        blocks -= std::min(blocks, span);
    }
    return false;
}

std::optional<uint64_t> TEXT2Inode::mappedBlocks() {
    const uint64_t perBlock = fVolume->geometry().blockSize / 4;
    // Indirect blocks read before giving up: a map that is mostly holes is not walked whole.
    int budget = 64;
    // The end (in logical blocks) of the last data below pointer, whose subtree spans `span` blocks from
    // `first`; 0 when it holds none. Walked from the end, so the first data found is the last.
    std::function<std::optional<uint64_t>(uint32_t, int, uint64_t, uint64_t)> last =
        [&](uint32_t pointer, int levels, uint64_t first, uint64_t span) -> std::optional<uint64_t> {
        if (!fVolume->isValidBlock(pointer)) return 0;
        if (levels == 0) return first + 1;
        if (--budget < 0) return std::nullopt;
        const uint32_t blockSize = fVolume->geometry().blockSize;
        std::vector<uint8_t> raw(blockSize);
        if (!fVolume->readBytes(raw, uint64_t{pointer} * blockSize)) return 0;
        const ByteView view(raw);
        const uint64_t below = span / perBlock;
        for (uint64_t k = perBlock; k-- > 0;) {
            const uint32_t p = view.le32(4 * k);
            if (p == 0) continue;
            const std::optional<uint64_t> end = last(p, levels - 1, first + k * below, below);
            if (!end || *end > 0) return end;
        }
        return 0;
    };
    uint64_t first = ext::kDirectBlocks + perBlock + perBlock * perBlock;
    uint64_t span = perBlock * perBlock * perBlock;
    for (int levels = 3; levels >= 1; --levels) {
        const std::optional<uint64_t> end =
            last(fInode.block[ext::kDirectBlocks - 1 + levels], levels, first, span);
        if (!end || *end > 0) return end;
        span /= perBlock;
        first -= span;
    }
    for (uint32_t k = ext::kDirectBlocks; k-- > 0;)
        if (fVolume->isValidBlock(fInode.block[k])) return k + 1;
    return 0;
}

void TEXT2Inode::forEachMappedBlock(uint64_t dataBlocks, const std::function<void(uint32_t block)>& each) {
    const uint32_t blockSize = fVolume->geometry().blockSize;
    const uint64_t perBlock = blockSize / 4;
    uint64_t left = dataBlocks;  // logical blocks still to map
    for (uint32_t k = 0; k < ext::kDirectBlocks && left > 0; ++k, --left)
        if (fVolume->isValidBlock(fInode.block[k])) each(fInode.block[k]);
    // Depth at most 3, one buffer a level.
    std::vector<uint8_t> raw[3];
    std::function<void(uint32_t, int, uint64_t)> walk = [&](uint32_t pointer, int levels, uint64_t span) {
        if (left == 0) return;
        if (pointer == 0 || !fVolume->isValidBlock(pointer)) {
            left -= std::min(left, span);
            return;
        }
        each(pointer);
        std::vector<uint8_t>& bytes = raw[levels - 1];
        bytes.resize(blockSize);
        if (!fVolume->readBytes(bytes, uint64_t{pointer} * blockSize)) {
            log(TLogLevel::Warning, "inode %d: cannot read its indirect block %d", fNumber, pointer);
            left -= std::min(left, span);
            return;
        }
        const ByteView view(bytes);
        for (uint64_t k = 0; k < perBlock && left > 0; ++k) {
            const uint32_t p = view.le32(4 * k);
            if (levels > 1) {
                walk(p, levels - 1, span / perBlock);
                continue;
            }
            --left;
            if (fVolume->isValidBlock(p)) each(p);
        }
    };
    uint64_t span = perBlock;
    for (int levels = 1; levels <= 3; ++levels, span *= perBlock)
        walk(fInode.block[ext::kDirectBlocks - 1 + levels], levels, span);
}

const SizeClaim& TEXT2Inode::sizeClaim() {
    if (fClaim) return *fClaim;
    const ext::Geometry& g = fVolume->geometry();
    uint64_t volumeBound = g.volumeBytes();
    // Only a sparse file can be larger than its volume, and only as far as its data is mapped (a map
    // too costly to walk counts as reaching the volume's end).
    if (fInode.size > volumeBound && !fInode.isFastSymlink(g.blockSize) && !fInode.hasForeignData()) {
        const std::optional<uint64_t> mapped = mappedBlocks();
        if (mapped) volumeBound = std::max(volumeBound, boundBytes(*mapped, g.blockSize));
    }
    fClaim = claimedSize(fInode.size, {{g.blockMapBytes(), "block map"}, {volumeBound, "volume size"}});
    return *fClaim;
}

bool TEXT2Inode::getBlockByOfs(uint32_t& block, uint64_t offset) {
    return blockAt(offset / fVolume->geometry().blockSize, block) == BlockAt::Data;
}

uint64_t TEXT2Inode::readData(std::span<uint8_t> dest, uint64_t offset, Gap gap) {
    const uint64_t size = sizeClaim().kept;
    if (!dest.data() || offset >= size) return 0;
    const uint64_t count = std::min<uint64_t>(dest.size(), size - offset);
    uint8_t* out = dest.data();
    const uint32_t blockSize = fVolume->geometry().blockSize;
    if (fInode.isFastSymlink(blockSize)) {
        std::memcpy(out, fRaw + 40 + offset, count);  // size < 60 was checked
        return count;
    }
    if (fInode.hasForeignData()) {
        log(TLogLevel::Warning, "inode %d keeps its data in extents or inline: not read", fNumber);
        return 0;
    }
    // A piece of the file that lies nowhere it can be read costs its own bytes: zeros, noted as the
    // zeros of unreadable sectors are (of no disk: nothing was read), so that a save names them.
    auto zerosFor = [&](uint64_t done, uint64_t bytes, uint64_t wouldBeAt) {
        std::memset(out + done, 0, bytes);
        UnreadableReadsScope::note(wouldBeAt, bytes);
        fMetGap = true;
    };
    uint64_t done = 0;
    while (done < count) {
        const uint64_t pos = offset + done;
        const uint64_t inBlock = pos % blockSize;
        uint32_t block = 0;
        const BlockAt at = blockAt(pos / blockSize, block);
        uint64_t bytes = std::min<uint64_t>(blockSize - inBlock, count - done);
        if (at == BlockAt::Broken) {
            if (gap == Gap::Stop) {
                log(TLogLevel::Warning, "inode %d: its block map breaks at byte %d", fNumber, pos);
                break;
            }
            log(TLogLevel::Warning, "inode %d: its block map breaks at byte %d (%s): bytes %d-%d are zeros",
                fNumber, pos,
                block != 0 ? Format("pointer %u outside the volume's %d blocks", block,
                                    fVolume->geometry().blockCount)
                           : std::string("an indirect block cannot be read"),
                pos, pos + bytes - 1);
            zerosFor(done, bytes, uint64_t{block} * blockSize + inBlock);
            done += bytes;
            continue;
        }
        if (at == BlockAt::Hole) {
            std::memset(out + done, 0, bytes);
            done += bytes;
            continue;
        }
        // Blocks that follow each other on the disk are read at once.
        uint32_t next = 0;
        while (done + bytes < count && bytes + blockSize <= kMaxReadBytes &&
               blockAt((pos + bytes) / blockSize, next) == BlockAt::Data &&
               next == block + (inBlock + bytes) / blockSize)
            bytes += std::min<uint64_t>(blockSize, count - done - bytes);
        // Blocks the disk hands back as zeros are read past, as the disk does; the caller's scope says
        // where they are.
        const uint64_t got = fVolume->readBytesPastUnreadable({out + done, static_cast<size_t>(bytes)},
                                                              uint64_t{block} * blockSize + inBlock);
        done += got;
        if (got < bytes) {
            const uint64_t failed = block + (inBlock + got) / blockSize;
            if (gap == Gap::Stop || !fVolume->liesPastDisk(failed)) {
                log(TLogLevel::Warning, "inode %d: cannot read block %d", fNumber, failed);
                break;
            }
            // The run's blocks follow each other: the rest of it lies past the disk's end as well.
            log(TLogLevel::Warning, "inode %d: block %d lies past the disk's end: bytes %d-%d are zeros",
                fNumber, failed, offset + done, offset + done + (bytes - got) - 1);
            zerosFor(done, bytes - got, failed * blockSize);
            done += bytes - got;
        }
    }
    return done;
}

}  // namespace salvor
