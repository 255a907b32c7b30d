/*
 * Mounts a FAT volume and turns cluster numbers into bytes on the disk. Both ways of mounting,
 * from the boot sector or from values set beforehand, end in one checked geometry, which fills the
 * layout fields before the table, the label and the root item are set up from them. After that,
 * reads check the first cluster, ask the table object for the cluster behind a file offset and
 * turn it into a volume offset with clusterOffset. Reads of files whose clusters are guessed may
 * also consult a map of clusters owned by live files, built on first need under a lock and then
 * left unchanged.
 */
#include "fs/fat/fat_volume.h"

#include <algorithm>
#include <span>
#include <vector>

#include "core/format.h"
#include "disk/disk.h"
#include "disk/unreadable_reads.h"
#include "engine/mounter.h"
#include "engine/recovery_params.h"
#include "fs/fat/fat_item.h"

namespace salvor {

using fat::classifyFATEntry;

namespace {

// Constructing this object at static initialisation registers the factory; nothing else here
// refers to it by name.
const VolumeClassRegistrar kRegistrar(TFileSystemType::FAT, volumeFactoryOf<TFATVolume>());

// A label of spaces is no label: "" rather than the sanitizer's "_".
std::string labelText(const uint8_t (&bytes)[11]) {
    if (std::all_of(std::begin(bytes), std::end(bytes), [](uint8_t b) { return b == ' ' || b == 0; }))
        return {};
    // shortNameToText takes a whole directory entry, so the 11 label bytes are placed at the front
    // of a zeroed one, where a short name would stand.
    uint8_t entry[fat::kDirEntrySize] = {};
    std::copy(std::begin(bytes), std::end(bytes), entry);
    return fat::shortNameToText(ByteView(entry, sizeof entry), false);
}

}  // namespace

TFATVolume::TFATVolume(TDisk* disk, TScanParams* scanParams) : TVolume(disk, scanParams) {
    setKindCode(kKindFAT);
    // A negative size from the base class becomes 0 before the cast; cast directly, -1 would turn
    // into a cluster size of almost 4 GiB. readFileAt and dataClusters treat 0 as nothing to read.
    fClusterSize = static_cast<uint32_t>(std::max(getAllocBlockSize(), 0));
}

TFATVolume::~TFATVolume() = default;

// --- mount ---

bool TFATVolume::mount(bool addRootItem) {
    TVolume::mount(addRootItem);
    return mountWith(addRootItem, fat::Repair::No, fat::MountFrom::BootSector);
}

std::optional<fat::GeometryInput> TFATVolume::geometryFromBootSector(fat::Repair repair,
                                                                     fat::BootSector& boot) {
    uint8_t raw[fat::kBootSectorSize];
    if (!read(raw, 0)) {
        log(TLogLevel::Error, "error reading bootblock");
        return std::nullopt;
    }
    boot = *fat::readBootSector(ByteView(raw, sizeof raw));
    log(TLogLevel::Debug, "FATVolume::mount sig: %02X, %02X, media: %02X", boot.signature0, boot.signature1,
        boot.media);
    // Either missing sign sends the mount to the backup. boot is replaced only when a backup
    // passes its checks; otherwise it still holds the first sector's values, which the next test
    // judges.
    if (!fat::looksLikeBootSector(ByteView(raw, sizeof raw)) || !boot.hasMediaByte()) {
        int64_t backupOfs = 0;
        if (readBackupBootSector(boot, backupOfs))
            log(TLogLevel::Warning, "boot sector at %d refused; its backup at volume byte %d is used",
                getDiskOffset(), backupOfs);
    }
    if (!boot.hasSignature() || !boot.hasMediaByte()) {
        log(TLogLevel::Debug, "$55AA bootblock signature is missing");
        // With Repair::Yes the mount goes on with whatever the sector held, and deriveGeometry
        // fills in defaults later.
        if (repair == fat::Repair::No) return std::nullopt;
    }
    log(TLogLevel::Info, "BPB_BytesPSec: %d, BPB_SecPerClus: %d", boot.bytesPerSector,
        boot.sectorsPerCluster);
    log(TLogLevel::Info, "BPB_RootEntCnt: %d, BPB_FATsz16: %d, BPB_FATsz32: %d", boot.rootEntries,
        boot.sectorsPerFat16, boot.sectorsPerFat32);
    log(TLogLevel::Info, "BPB_TotSec16: %d, BPB_TotSec32: %d, BPB_NumFATs: %d, BPB_RootClus: %d",
        boot.totalSectors16, boot.totalSectors32, boot.fatCount, boot.rootCluster);
    fat::GeometryInput in = fat::geometryInput(boot);
    // The disk's size is not in the boot sector, so it is added here for the geometry check.
    in.diskBlockCount = getDisk()->getBlockCount();
    return in;
}

// Tries sector 6 for sector sizes of 512, 1024, 2048 and 4096, that is byte offsets 3072, 6144,
// 12288 and 24576. boot and backupOfs are written only on success, so the caller's values survive
// a failed search.
bool TFATVolume::readBackupBootSector(fat::BootSector& boot, int64_t& backupOfs) {
    // FAT32 keeps a copy at sector 6. The sector size is not known yet: the copy must name itself (its
    // sector size times its backup field is where it was found), and a FAT32 table must begin where it
    // says, so that a stray copy of another volume is not taken for this one's.
    for (uint32_t bps = 512; bps <= 4096; bps *= 2) {
        uint8_t raw[fat::kBootSectorSize];
        const int64_t at = int64_t{kBackupBootSectorNo} * bps;
        // A failed read rules out this sector size only; the larger ones are still tried.
        if (!read(raw, at)) continue;
        const ByteView v(raw, sizeof raw);
        const auto b = fat::readBootSector(v);
        // Zero sectorsPerFat16 and zero rootEntries are what mark a FAT32 layout. The reserved
        // area must hold more than 6 sectors, or the copy at sector 6 would lie inside the table.
        if (!fat::looksLikeBootSector(v) || !b->hasMediaByte() || b->bytesPerSector != bps ||
            b->backupBootSector != kBackupBootSectorNo || b->sectorsPerFat16 != 0 || b->rootEntries != 0 ||
            b->reservedSectors <= kBackupBootSectorNo)
            continue;
        uint8_t table[16];
        // Only the table's first 16 bytes are needed. With 32 reserved sectors of 512 bytes they
        // are read at byte 16384.
        if (!read(table, int64_t{b->reservedSectors} * bps) ||
            !fat::isFATStart(ByteView(table, sizeof table), TFatType::FAT32))
            continue;
        boot = *b;
        backupOfs = at;
        return true;
    }
    return false;
}

// An exception from any mount step is logged and leaves result false, so callers see a failed
// mount instead of a throw. Both flags are set after the try block and therefore also after a
// failure.
bool TFATVolume::mountWith(bool addRootItem, fat::Repair repair, fat::MountFrom from) {
    const bool fromGeometry = from == fat::MountFrom::Geometry;
    bool result = false;
    try {
        result = mountSteps(addRootItem, repair, fromGeometry);
    } catch (const std::exception& e) {
        logCaught(e);
    }
    setFlag(flag_bsondisk, !fromGeometry);
    setFlag(flag_mountSuccess, result);
    return result;
}

// The order matters: the layout fields must be set before the label is read, because the folder
// parser takes its position from them, and the name must be final before applyRootItem copies it
// to the root. A geometry that is refused returns before any field of the volume is changed.
bool TFATVolume::mountSteps(bool addRootItem, fat::Repair repair, bool fromGeometry) {
    TDisk* disk = getDisk();
    if (!disk || disk->getBlockSize() == 0) {
        log(TLogLevel::Error, "mount: no disk");
        return false;
    }
    // Stays at its defaults when the geometry comes from the disk; applyGeometry then must not
    // take values from it.
    fat::BootSector boot;
    const auto in = fromGeometry ? std::optional(geometryFromDisk()) : geometryFromBootSector(repair, boot);
    const auto g = in ? deriveGeometry(*in, repair) : std::nullopt;
    if (!g) return false;
    applyGeometry(*g, boot, fromGeometry);
    setLabel({});
    if (fromGeometry)
        setName(Format("Block %d", VolDataOfs / g->bytesPerSector));
    else
        loadTableAndLabel(*g, boot);
    // Covers a volume without any label, so the root item never gets an empty name from this step.
    if (getName().empty()) setName(Format("%d - %s", getDiskOffset(), disk->getName()));
    dump();
    applyRootItem(addRootItem);
    return true;
}

// A volume rebuilt by the scan: the disk's blocks are its sectors, the analyser set the cluster size and
// the data offset, and the table it assigns has no size.
fat::GeometryInput TFATVolume::geometryFromDisk() {
    TDisk* disk = getDisk();
    // Used as a divisor below; mountSteps has already refused a disk whose block size is 0.
    const uint64_t diskBlockSize = disk->getBlockSize();
    fat::GeometryInput in;
    in.diskBlockCount = disk->getBlockCount();
    in.bytesPerSector = diskBlockSize;
    // An allocation block size of 4096 on a disk with 512-byte blocks gives 8. A size below one
    // disk block gives 0 and is left for the geometry check to judge.
    in.sectorsPerCluster = static_cast<uint64_t>(std::max(getAllocBlockSize(), 0)) / diskBlockSize;
    in.totalSectors = disk->getBlockCount();
    // Depends on the table handed over by setFAT before the mount. Without one the count is 0, as
    // for FAT32.
    in.rootEntries = fFAT && fFAT->getFatType() != TFatType::FAT32 ? 64 : 0;
    in.fatCount = 1;
    in.dataOfsGiven = true;
    in.dataOfs = static_cast<uint64_t>(std::max<int64_t>(VolDataOfs, 0));
    return in;
}

// Defaults are filled in only for Repair::Yes. An empty result ends the mount, and the reason that
// derive gives is logged here.
std::optional<fat::Geometry> TFATVolume::deriveGeometry(const fat::GeometryInput& in, fat::Repair repair) {
    std::string why;
    const auto g = fat::derive(repair == fat::Repair::Yes ? fat::withDefaults(in) : in, &why);
    if (!g) log(TLogLevel::Error, "%s", why);
    return g;
}

void TFATVolume::applyGeometry(const fat::Geometry& g, const fat::BootSector& boot, bool fromGeometry) {
    const int64_t diskBlockSize = static_cast<int64_t>(getDisk()->getBlockSize());
    fClusterSize = g.clusterSize;
    fBytesPerSector = g.bytesPerSector;
    setAllocBlockSize(static_cast<int32_t>(g.clusterSize));
    fBlockCount = g.blockCount;
    fRootDirSize = g.rootDirSize;
    VolDataOfs = static_cast<int64_t>(g.dataOfs);
    // Cluster numbers start at 2, so this origin lies two clusters before the data and number
    // times size can be added to it directly. With data at 1048576 and clusters of 4096 the origin
    // is 1040384, and cluster 5 falls at 1060864, the same place clusterOffset gives.
    // clusterOffset works from VolDataOfs, so the clamp to 0 does not affect it.
    setFirstAllocBlockOfs(std::max<int64_t>(0, VolDataOfs - 2 * int64_t{fClusterSize}));
    countOfClusters = g.countOfClusters;
    fFatType = g.type;
    log(TLogLevel::Info, "countOfClusters: %d", countOfClusters);

    // Boot sector locations are kept in disk blocks counted from the start of the disk, not in
    // volume sectors: a volume at byte 1048576 on 512-byte blocks gives 2048.
    FBootBLoc = getDiskOffset() / diskBlockSize;
    if (g.type == TFatType::FAT32) {
        // For a rebuilt volume boot holds no real values, so the root cluster and the copy's
        // location keep what they had.
        if (!fromGeometry) {
            FRootDirCluster = boot.rootCluster;
            if (boot.backupBootSector != 0)
                FBootBCopyLoc =
                    (getDiskOffset() + int64_t{boot.backupBootSector} * g.bytesPerSector) / diskBlockSize;
        }
        FRootDirOfs = 0;
    } else {
        FRootDirCluster = 0;
        // The FAT12/16 root folder follows the last table copy. One reserved sector of 512 bytes
        // and two tables of 51200 bytes put it at 102912.
        if (!fromGeometry) FRootDirOfs = static_cast<int64_t>(g.fatCount * g.fatSize + g.reservedBytes);
    }
    log(TLogLevel::Info, "FRootDirCluster=%d, FBootBCopyLoc=%d, FRootDirOfs=%d", FRootDirCluster,
        FBootBCopyLoc, FRootDirOfs);
}

void TFATVolume::loadTableAndLabel(const fat::Geometry& g, const fat::BootSector& boot) {
    // The table must exist before the root folder is parsed below: following a cluster chain needs
    // it, and lastCluster takes its size into account.
    fFAT = makeObject<TFAT>(this, g.type, static_cast<int64_t>(g.reservedBytes),
                            static_cast<int64_t>(g.fatSize), static_cast<int32_t>(g.fatCount));
    fFAT->dump();
    setName(labelText(g.type == TFatType::FAT32 ? boot.label32 : boot.label16));
    setLabel(getName());
    // The root's label entry is the volume's name as the user gave it last.
    const bool rootReadable = FRootDirCluster >= 2 || (FRootDirOfs > 0 && fRootDirSize > 0);
    // A root cluster of 2 or more means a chain; otherwise the root needs both a place and a size.
    // Without either, the boot sector's label stands.
    if (!rootReadable) return;
    // The last argument bounds a root folder of fixed size; 0 is passed when the root is a cluster
    // chain.
    TFATDirParser parser(this, fClusterSize, FRootDirCluster, FRootDirOfs, false, false,
                         FRootDirCluster >= 2 ? 0 : fRootDirSize);
    if (!parser.getVolumeLabel().empty()) {
        setName(parser.getVolumeLabel());
        setLabel(getName());
    }
}

// A root item that already exists is kept and only brought up to date, so mounting again gives it
// the new name and position instead of a second root.
void TFATVolume::applyRootItem(bool addRootItem) {
    if (addRootItem && !getRootItem()) setRootItem(makeRootItem());
    if (TVolumeItem* root = getRootItem()) setUpRoot(*root);
}

std::unique_ptr<TVolumeItem> TFATVolume::makeRootItem() {
    std::unique_ptr<TVolumeItem> root(makeObject<TFATVolumeItem>(getName(), this, true));
    setUpRoot(*root);
    return root;
}

void TFATVolume::setUpRoot(TVolumeItem& root) {
    root.setName(getName());
    root.setFlag(TVolumeItem::IS_FS_ROOT, true);
    if (auto* fatRoot = dynamic_cast<TFATVolumeItem*>(&root)) {
        // The two values exclude each other after a mount from the boot sector: FAT32 sets the
        // cluster and leaves the offset 0, FAT12/16 the reverse.
        fatRoot->setFirstCluster(FRootDirCluster);
        fatRoot->setDataOfs(FRootDirOfs);
    }
}

// --- geometry ---

uint32_t TFATVolume::lastCluster() const {
    uint64_t last = uint64_t{countOfClusters} + 1;
    last = std::min<uint64_t>(last, fat::maxClusterNumber(getFatType()));
    if (fFAT) last = std::min<uint64_t>(last, fFAT->lastEntryCluster());
    return static_cast<uint32_t>(std::max<uint64_t>(last, 1));
}

bool TFATVolume::clusterOffset(uint64_t cluster, int64_t& offset) const {
    if (!isValidCluster(cluster)) return false;
    // cluster < 2^28 and cluster size < 2^24: no overflow.
    offset = VolDataOfs + static_cast<int64_t>((cluster - 2) * fClusterSize);
    return true;
}

// --- allocation ---

bool TFATVolume::isAllocationBlockUsed(int64_t cluster) {
    // The negative test comes before the cast, which would turn -1 into a huge cluster number.
    // Without a table nothing is reported as used.
    if (!fFAT || cluster < 0 || !isValidCluster(static_cast<uint64_t>(cluster))) return false;
    const TFATEntryClass k =
        classifyFATEntry(fFAT->getFatType(), fFAT->getEntry(static_cast<uint32_t>(cluster)));
    return k == fecUsed || k == fecEOF;
}

int64_t TFATVolume::getTotalAllocBlocks() {
    return countOfClusters;
}

bool TFATVolume::getMetadataRanges(TRangeCollection& ranges) {
    if (!fFAT || !getDisk() || getDisk()->getBlockSize() == 0) return false;
    const int64_t blockSize = static_cast<int64_t>(getDisk()->getBlockSize());
    if (FBootBLoc != -1) ranges.add(this, FBootBLoc, FBootBLoc);
    if (FBootBCopyLoc != -1) ranges.add(this, FBootBCopyLoc, FBootBCopyLoc);
    // Every table copy and, on FAT12/16, the root folder area that follows them.
    const int64_t first = getDiskOffset() + fFAT->getFatOfs();
    const int64_t bytes =
        int64_t{fFAT->getFatCount()} * fFAT->getFatSize() + (FRootDirCluster ? 0 : fRootDirSize);
    // Ranges name their last block inclusively, hence the - 1. With first at 16384, 10240 bytes
    // and 512-byte blocks, the range is 32 to 51.
    if (bytes > 0) ranges.add(this, first / blockSize, (first + bytes - 1) / blockSize);
    // Everything in front of cluster 2 is the file system's own: the reserved sectors (the information
    // sector, the boot sector's copy) as well as the tables and the root area.
    if (VolDataOfs > 0)
        ranges.add(this, getDiskOffset() / blockSize, (getDiskOffset() + VolDataOfs - 1) / blockSize);
    return false;
}

// --- read ---

bool TFATVolume::readClusterRun(uint32_t cluster, uint64_t inCluster, uint64_t bytes, uint8_t* dest) {
    // Only the starting cluster is checked here. The caller must know that the bytes after it lie
    // side by side on the disk.
    int64_t at = 0;
    if (!clusterOffset(cluster, at)) return false;
    at += static_cast<int64_t>(inCluster);
    while (bytes > 0) {
        // Caps a single read at kMaxReadBytes, so a long run, or one cluster larger than the cap,
        // is read in several pieces.
        const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(bytes, kMaxReadBytes));
        if (!read({dest, piece}, at)) return false;
        dest += piece;
        at += piece;
        bytes -= piece;
    }
    return true;
}

// An empty request succeeds even for an invalid first cluster. On failure the bytes before the
// failed step are in dest and counted in bytesDone; the failed step is not counted, though it may
// have written part of dest.
bool TFATVolume::readFileAt(std::span<uint8_t> dest, uint64_t offset, bool useFAT, uint64_t firstCluster,
                            uint32_t ownerCreationTime, uint32_t itemFlags, uint64_t* bytesDone) {
    if (bytesDone) *bytesDone = 0;
    const uint64_t count = dest.size();
    if (count == 0) return true;
    if (fClusterSize == 0) return false;
    const TRangeCollection* reverse = reverseTableFor(useFAT, ownerCreationTime, itemFlags);
    if (!isValidCluster(firstCluster)) {
        log(TLogLevel::Debug, "readFileAt: first cluster %d lies outside the volume (2 to %u)", firstCluster,
            lastCluster());
        return false;
    }
    uint8_t* out = dest.data();
    uint64_t done = 0;
    bool ok = true;
    const uint64_t cs = fClusterSize;
    if (fFAT && useFAT) {
        // Only the first step can start inside a cluster. With clusters of 4096, offset 5000 and
        // 10000 bytes wanted, the steps are 3192 bytes from position 904, then one whole cluster
        // of 4096, then the remaining 2712.
        uint64_t inCluster = offset % cs;
        while (done < count) {
            uint32_t cluster = 0;
            if (!fFAT->getClusterAt(cluster, ownerCreationTime, firstCluster, offset + done, itemFlags,
                                    reverse)) {
                log(TLogLevel::Info, "readFileAt error: cannot get data offset: %d", offset + done);
                ok = false;
                break;
            }
            const uint64_t remaining = count - done;
            uint64_t bytes = 0;
            if (inCluster == 0 && remaining >= cs) {
                // Whole clusters are joined into one step up to kMaxReadBytes. The inner max keeps
                // at least one, or a cluster larger than the cap would make the step 0 bytes long
                // and the loop would never end.
                const uint64_t whole =
                    std::min<uint64_t>(remaining / cs, std::max<uint64_t>(kMaxReadBytes / cs, 1));
                uint64_t run = 1;
                if (whole > 1)
                    fFAT->getContiguousRun(run, ownerCreationTime, cluster, whole, itemFlags, reverse);
                // The clamp guarantees progress when no run was found and keeps the step within
                // dest when the reported run is longer than asked for.
                bytes = std::clamp<uint64_t>(run, 1, whole) * cs;
            } else {
                bytes = std::min(cs - inCluster, remaining);
            }
            if (!readClusterRun(cluster, inCluster, bytes, out + done)) {
                ok = false;
                break;
            }
            done += bytes;
            inCluster = 0;
        }
    } else {
        log(TLogLevel::Debug, "readFileAt warning: no FAT assigned!");
        int64_t base = 0;
        // Cannot fail, since firstCluster was checked above. From here the file is taken to lie in
        // one piece, so offset and done are simply added to base.
        clusterOffset(firstCluster, base);
        while (done < count) {
            const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(count - done, kMaxReadBytes));
            if (!read({out + done, piece}, base + static_cast<int64_t>(offset + done))) {
                ok = false;
                break;
            }
            done += piece;
        }
    }
    if (bytesDone) *bytesDone = done;
    return ok;
}

const TRangeCollection* TFATVolume::reverseTableFor(bool useFAT, uint32_t ownerCreationTime,
                                                    uint32_t itemFlags) {
    // The map serves only guessed reads with a known creation time, so other reads never pay for
    // walking the tree.
    if (!fFAT || !useFAT || ownerCreationTime == 0 || !TFAT::readsByGuess(itemFlags)) return nullptr;
    CreateReverseLookupTable();
    // Building may have been declined, for example by the scan option; the read then goes on
    // without the map.
    return fReverseBuilt.load() ? &fReverseTable : nullptr;
}

uint64_t TFATVolume::readableClusters(uint64_t firstCluster, uint64_t maxCount, uint32_t itemFlags,
                                      ChainGuess* chainGuessed) {
    if (chainGuessed) *chainGuessed = ChainGuess{};
    if (!isValidCluster(firstCluster)) return 0;
    // The check above keeps this subtraction from wrapping. With lastCluster 101 and firstCluster
    // 90 at most 12 clusters remain, whatever maxCount asks for.
    const uint64_t toEnd = std::min<uint64_t>(maxCount, uint64_t{lastCluster()} - firstCluster + 1);
    if (!fFAT || fFAT->getUseFat() == 0 || TFAT::readsByGuess(itemFlags)) return toEnd;
    return fFAT->chainLength(firstCluster, toEnd, chainGuessed);
}

std::vector<uint32_t> TFATVolume::dataClusters(uint64_t firstCluster, uint64_t sizeBytes,
                                               uint32_t ownerCreationTime, uint32_t itemFlags) {
    std::vector<uint32_t> clusters;
    if (!fFAT || fClusterSize == 0 || !isValidCluster(firstCluster)) return clusters;
    const TRangeCollection* reverse = reverseTableFor(true, ownerCreationTime, itemFlags);
    // A size of 10000 bytes with clusters of 4096 needs 3. The cap at countOfClusters keeps a
    // nonsensical size from a damaged entry from driving the loop past the volume's own count.
    const uint64_t needed = std::min<uint64_t>(ceilDiv(sizeBytes, fClusterSize), countOfClusters);
    for (uint64_t i = 0; i < needed; ++i) {
        uint32_t cluster = 0;
        if (!fFAT->getClusterAt(cluster, ownerCreationTime, firstCluster, i * fClusterSize, itemFlags,
                                reverse))
            break;
        clusters.push_back(cluster);
    }
    return clusters;
}

// Works in whole disk blocks, in batches of up to 128. With 512-byte blocks, start 700 and length
// 1000, blocks 1 to 3 are rewritten; blocks 1 and 3 are read first because the range covers only
// part of them. Batches already written stay written when a later one fails or stop is set.
bool TFATVolume::overwrite(int64_t offset, uint64_t length, const uint8_t* fill, size_t fillSize,
                           const bool* stop) {
    TDisk* disk = getDisk();
    if (!disk || !fill || fillSize == 0 || offset < 0) return false;
    const uint64_t blockSize = disk->getBlockSize();
    if (blockSize == 0) return false;
    const uint64_t start = static_cast<uint64_t>(getDiskOffset()) + static_cast<uint64_t>(offset);
    const uint64_t end = start + length;
    if (length == 0) return true;
    // end < start catches a sum that wrapped around 64 bits. A length of 0 has already returned
    // true, wherever the offset points.
    if (end < start || end > disk->getSize()) return false;
    constexpr uint64_t kBatchBlocks = 128;
    std::vector<uint8_t> batch;
    uint64_t patternPos = 0;
    for (uint64_t block = start / blockSize; block * blockSize < end;) {
        // Looked at once per batch, so a batch in progress is finished first.
        if (stop && *stop) return false;
        const uint64_t count = std::min(kBatchBlocks, ceilDiv(end, blockSize) - block);
        batch.assign(count * blockSize, 0);
        const uint64_t batchStart = block * blockSize;
        const uint64_t from = std::max(start, batchStart);
        const uint64_t to = std::min(end, batchStart + count * blockSize);
        // Bytes of the edge blocks outside the range stay as they are.
        const std::span<uint8_t> bytes(batch);
        if (from > batchStart && !disk->readBlocks(bytes.first(blockSize), block)) return false;
        if (to < batchStart + count * blockSize &&
            !disk->readBlocks(bytes.last(blockSize), block + count - 1))
            return false;
        // patternPos is not reset between batches, so the pattern runs on without a seam whatever
        // its length.
        for (uint64_t at = from; at < to; ++at) batch[at - batchStart] = fill[patternPos++ % fillSize];
        if (!disk->writeBlocks(static_cast<uint32_t>(count), batch.data(), block)) return false;
        block += count;
    }
    return true;
}

bool TFATVolume::isDirAtClus(uint32_t cluster, uint32_t& parentCluster) {
    if (!isValidCluster(cluster)) return false;
    // The dot entries are the first 64 bytes; one sector of the cluster is enough to see them.
    std::vector<uint8_t> buf(std::min<uint32_t>(fClusterSize, 512));
    // Creation time 0 and no item flags: the reverse table is not consulted, which also means this
    // check cannot start the walk that builds it.
    if (!readFileAt(buf, 0, true, cluster, 0, 0)) {
        log(TLogLevel::Error, "TFATVolume.isDirAtClus: error reading directory cluster %d", cluster);
        return false;
    }
    uint32_t dot = 0;
    uint32_t dotDot = 0;
    // The "." entry must name this very cluster. That rejects folder data that was copied or moved
    // here from elsewhere; parentCluster stays untouched then.
    if (!fat::getDotClusters(ByteView(buf), dot, dotDot) || dot != cluster) return false;
    parentCluster = dotDot;
    return true;
}

void TFATVolume::CreateReverseLookupTable() {
    // Spares the common case both locks. The test is repeated under the locks because another
    // thread may have finished the table while this one waited.
    if (fReverseBuilt.load()) return;
    // The walk below takes the tree lock; a reader may already hold it when it reads a deleted file, so
    // both are taken together, never this one first.
    std::scoped_lock lock(TVolumeItem::treeLock(), fReverseLock);
    if (fReverseBuilt.load() || fReverseBuilding || !fFAT || !getRootItem()) return;
    if (getScanParams() && getScanParams()->hasOption(roDisableFATReverseLookupTable)) return;
    fReverseBuilding = true;
    log(TLogLevel::Info, "CreateReverseLookupTable: processing tree of %s", getName());
    // The walk lists folders for the read of a deleted file: what it could not read is theirs (their
    // listing says so), never unreadable bytes of the file being read.
    const UnreadableReadsScope isolated(UnreadableReadsScope::Nesting::Isolated);
    TRangeCollection table;
    const TFatType type = fFAT->getFatType();
    auto visitor = [&](TVolumeItem* item, bool&, bool& hit) {
        // The map is meant to show which clusters live files own, so deleted and lost items must
        // not claim any.
        if (item->hasFlag(TVolumeItem::DELETED | TVolumeItem::LOST)) return;
        auto* fatItem = dynamic_cast<TFATVolumeItem*>(item);
        if (!fatItem) return;
        hit = true;  // a folder listed for this walk keeps its children
        log(TLogLevel::Debug, "Processing %s", item->getName());
        // The entry's own size: the walk below stops where the chain does anyway.
        const uint64_t size = static_cast<uint64_t>(std::max<int64_t>(fatItem->getEntrySize(), 0));
        uint32_t c = fatItem->getFirstCluster();
        if (size == 0 || !isValidCluster(c)) return;
        // A file never has more clusters than its size needs; a chain that loops or leaves the volume
        // ends its ranges where it breaks.
        const uint64_t needed = ceilDiv(size, fClusterSize);
        const TFATEntryClass firstClass = classifyFATEntry(type, fFAT->getEntry(c));
        // A first cluster that the table marks free or bad shows that the entry does not own its
        // chain, so it adds nothing.
        if (firstClass != fecUsed && firstClass != fecEOF) return;
        ClusterRunSet visited;
        visited.insert(c);
        uint32_t runStart = c;
        uint32_t runEnd = c;
        // Starts at 1 because the first cluster is already in the run. A chain 5, 6, 7, 10 of a
        // file that needs 4 clusters becomes the ranges 5 to 7 and 10 to 10. visited.insert
        // refuses a number seen before, which ends a looping chain.
        for (uint64_t n = 1; n < needed; ++n) {
            const uint32_t v = fFAT->getEntry(c);
            if (classifyFATEntry(type, v) != fecUsed || !isValidCluster(v) || !visited.insert(v)) break;
            if (v == runEnd + 1) {
                runEnd = v;
            } else {
                table.add(reverseTableData(fatItem->getDateCreated()), runStart, runEnd);
                runStart = runEnd = v;
            }
            c = v;
        }
        // The last run is still open when the loop ends, so it is added here; for a file of one
        // cluster this is its only range.
        table.add(reverseTableData(fatItem->getDateCreated()), runStart, runEnd);
    };
    bool hit = false;
    getRootItem()->forEach(visitor, SkipMarked::No, Recursive::Yes, 0, hit);
    // The finished table is copied in before fReverseBuilt is set. Readers test that flag without
    // the lock and then use the table, so setting it earlier would let them see a half-filled one.
    fReverseTable.copyItemsFrom(table);
    fReverseBuilding = false;
    fReverseBuilt.store(true);
    log(TLogLevel::Info, "CreateReverseLookupTable - done. %d items in table.", fReverseTable.count());
}

void TFATVolume::dump() {
    // Returns before any argument is gathered when debug messages are off.
    if (!Logger().wouldLog(TLogLevel::Debug)) return;
    log(TLogLevel::Debug, "--------TFATVolume.dump-- (%s on disk %s) ------", getName(),
        getDisk() ? getDisk()->getName() : std::string());
    log(TLogLevel::Debug, "diskOfs:        %d", getDiskOffset());
    log(TLogLevel::Debug, "allocBlockSize: %d", getAllocBlockSize());
    log(TLogLevel::Debug, "rootDirCluster: %d", FRootDirCluster);
    log(TLogLevel::Debug, "rootDirSize:    %d", fRootDirSize);
    log(TLogLevel::Debug, "rootDirOfs:     %d", FRootDirOfs);
    log(TLogLevel::Debug, "VolDataOfs:     %d", VolDataOfs);
    log(TLogLevel::Debug, "blockCount:     %d", fBlockCount);
    log(TLogLevel::Debug, "--------------------------------");
}

}  // namespace salvor
