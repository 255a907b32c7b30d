#include "fs/fat/fat_table.h"

#include <algorithm>
#include <iterator>

#include "core/block_range.h"
#include "disk/disk.h"
#include "disk/unreadable_reads.h"
#include "engine/volume_item.h"
#include "fs/fat/fat_volume.h"

namespace salvor {

using fat::classifyFATEntry;

// --- ClusterRunSet ---

bool ClusterRunSet::insert(uint32_t cluster) {
    auto next = fRuns.upper_bound(cluster);
    if (next != fRuns.begin()) {
        auto prev = std::prev(next);
        if (cluster <= prev->second) return false;
        if (prev->second + 1 == cluster) {
            prev->second = cluster;
            if (next != fRuns.end() && next->first == cluster + 1) {
                prev->second = next->second;
                fRuns.erase(next);
            }
            return true;
        }
    }
    if (next != fRuns.end() && next->first == cluster + 1) {
        const uint32_t last = next->second;
        fRuns.erase(next);
        fRuns.emplace(cluster, last);
        return true;
    }
    fRuns.emplace(cluster, cluster);
    return true;
}

bool ClusterRunSet::contains(uint32_t cluster) const {
    auto next = fRuns.upper_bound(cluster);
    return next != fRuns.begin() && cluster <= std::prev(next)->second;
}

// --- TFAT ---

TFAT::TFAT(TFATVolume* volume, TFatType type, int64_t offset, int64_t size, int32_t count)
    : fVolume(volume), fFatType(type), fFatOfs(offset), fFatSize(size), fFatCount(count) {
    const uint64_t blockSize = volume && volume->getDisk() ? volume->getDisk()->getBlockSize() : 512;
    fBlockSize = static_cast<uint32_t>(std::clamp<uint64_t>(blockSize, 512, 0x10000));
    // Only a table of known size has copies to turn to; the geometry allows at most four.
    fWindows.resize(size > 0 ? static_cast<size_t>(std::clamp(count, 1, 4)) : 1);
}

TFAT::~TFAT() = default;

bool TFAT::readsByGuess(uint32_t itemFlags) {
    // Deleted and lost items have no chain left to follow, whatever else is flagged (checked for saving,
    // high cluster word rebuilt): preview and save must read the same bytes.
    return (itemFlags & (TVolumeItem::DELETED | TVolumeItem::LOST)) != 0;
}

void TFAT::setUseFat(int32_t copy) {
    std::scoped_lock lock(fLock);
    fUseFat = std::clamp(copy, 0, static_cast<int32_t>(fWindows.size()));
    for (Window& w : fWindows) w = Window{};
    fWalk.valid = false;
}

uint32_t TFAT::lastEntryCluster() const {
    if (fUseFat == 0 || fFatSize <= 0) return UINT32_MAX;
    const uint64_t size = static_cast<uint64_t>(fFatSize);
    switch (fFatType) {
    case TFatType::FAT12: {
        // Entry n occupies bytes n + n/2 and the one after.
        if (size < 2) return 0;
        uint64_t n = (2 * (size - 2)) / 3 + 1;
        while (n > 0 && n + n / 2 + 2 > size) --n;
        return static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX));
    }
    case TFatType::FAT16:
        return size < 2 ? 0 : static_cast<uint32_t>(std::min<uint64_t>(size / 2 - 1, UINT32_MAX));
    case TFatType::FAT32:
        return size < 4 ? 0 : static_cast<uint32_t>(std::min<uint64_t>(size / 4 - 1, UINT32_MAX));
    default: return 0;
    }
}

uint32_t TFAT::getEntry(uint32_t cluster, bool* unreadable) {
    std::scoped_lock lock(fLock);
    return entryLocked(cluster, unreadable);
}

uint32_t TFAT::entryLocked(uint32_t cluster, bool* unreadable) {
    if (unreadable) *unreadable = false;
    if (fUseFat == 0) return cluster + 1;
    uint64_t pos = 0;
    if (!fat::fatEntryPosition(fFatType, cluster, pos)) return 0;
    const uint64_t width = fFatType == TFatType::FAT32 ? 4 : 2;
    if (fFatSize > 0 && pos + width > static_cast<uint64_t>(fFatSize)) {
        if (!fPastTableLogged) {
            fPastTableLogged = true;
            log(TLogLevel::Warning, "cluster %u lies past the FAT (%d bytes)", cluster, fFatSize);
        }
        return 0;
    }
    // The copy in use first, then the others: they hold the same entries.
    const auto copies = static_cast<int32_t>(fWindows.size());
    for (int32_t i = 0; i < copies; ++i) {
        const int32_t copy = (fUseFat - 1 + i) % copies + 1;
        uint32_t value = 0;
        if (readEntryFrom(copy, pos, cluster, value)) return value;
    }
    if (unreadable) *unreadable = true;
    const int64_t block = static_cast<int64_t>((static_cast<uint64_t>(fFatOfs) + pos) / fBlockSize);
    if (block != fLastUnreadableLogged) {
        fLastUnreadableLogged = block;
        log(TLogLevel::Error,
            "the FAT entry of cluster %u could not be read in any of the %d cop%s of the table", cluster,
            copies, copies == 1 ? "y" : "ies");
    }
    return 0;
}

bool TFAT::readEntryFrom(int32_t copy, uint64_t pos, uint32_t cluster, uint32_t& value) {
    Window& w = fWindows[static_cast<size_t>(copy - 1)];
    const uint64_t width = fFatType == TFatType::FAT32 ? 4 : 2;
    const uint64_t absolute = static_cast<uint64_t>(fFatOfs) +
                              static_cast<uint64_t>(copy - 1) * static_cast<uint64_t>(fFatSize) + pos;
    const int64_t block = static_cast<int64_t>(absolute / fBlockSize);
    const uint64_t inWindow = absolute - static_cast<uint64_t>(block) * fBlockSize;
    if (block != w.block) {
        if (block == w.failedBlock) return false;  // logged once; the table's other blocks may still read
        if (!loadWindow(w, copy, block, inWindow + width <= fBlockSize)) {
            log(TLogLevel::Error, "error reading FAT copy %d at volume byte %d", copy,
                block * static_cast<int64_t>(fBlockSize));
            w.failedBlock = block;
            return false;
        }
    }
    if (inWindow + width > w.bytes) return false;
    // Zeros in place of unreadable sectors would read as free entries: a chain's end where there is none.
    const uint32_t firstBit = static_cast<uint32_t>(inWindow / fBlockSize);
    const uint32_t lastBit = static_cast<uint32_t>((inWindow + width - 1) / fBlockSize);
    for (uint32_t bit = firstBit; bit <= lastBit; ++bit)
        if (w.zeroFilled & (1u << bit)) return false;
    const ByteView window(w.data.data(), w.bytes);
    switch (fFatType) {
    case TFatType::FAT12: {
        const uint16_t v = window.le16(inWindow);
        value = (cluster & 1) ? v >> 4 : v & 0xFFF;
        break;
    }
    case TFatType::FAT16: value = window.le16(inWindow); break;
    default: value = window.le32(inWindow) & 0x0FFFFFFF; break;
    }
    return true;
}

bool TFAT::loadWindow(Window& w, int32_t copy, int64_t block, bool oneBlockWillDo) {
    w.block = -1;
    w.bytes = 0;
    w.zeroFilled = 0;
    w.data.resize(2 * size_t{fBlockSize});
    const int64_t at = block * static_cast<int64_t>(fBlockSize);
    // The table's sectors are no file's data: zeros read in place of them are this table's to judge,
    // never unreadable bytes of the file or folder whose chain is followed.
    UnreadableReadsScope zeros(UnreadableReadsScope::Nesting::Isolated);
    uint32_t got = 2 * fBlockSize;
    bool ok = fVolume->read({w.data.data(), got}, static_cast<uint64_t>(at));
    if (!ok && oneBlockWillDo) {
        // At the disk's end one block may be all there is.
        zeros.clear();
        got = fBlockSize;
        ok = fVolume->read({w.data.data(), got}, static_cast<uint64_t>(at));
    }
    if (!ok) return false;
    const uint64_t start = static_cast<uint64_t>(fVolume->getDiskOffset()) + static_cast<uint64_t>(at);
    for (const UnreadableReadsScope::Range& r : zeros.ranges()) {
        const uint64_t from = std::max(r.offset, start);
        const uint64_t to = std::min(r.offset + r.bytes, start + got);
        if (from >= to) continue;
        for (uint64_t bit = (from - start) / fBlockSize; bit <= (to - 1 - start) / fBlockSize; ++bit)
            w.zeroFilled |= static_cast<uint8_t>(1u << bit);
    }
    if (w.zeroFilled != 0)
        log(TLogLevel::Warning, "FAT copy %d: the sectors at volume byte %d could not be read", copy, at);
    w.block = block;
    w.bytes = got;
    return true;
}

bool TFAT::olderOwnerRange(const TRangeCollection* reverseTable, uint32_t cluster, uint32_t ownerTime,
                           uint64_t& lastInRange) const {
    if (!reverseTable) return false;
    uint64_t distance = 0;
    const int64_t index = reverseTable->findRange(cluster, distance);
    if (index < 0) return false;
    const TRange& range = reverseTable->item(static_cast<size_t>(index));
    if (!(reverseTableTime(range.data) < ownerTime)) return false;
    lastInRange = static_cast<uint64_t>(range.lastBlock);
    return true;
}

bool TFAT::getClusterAt(uint32_t& cluster, uint32_t ownerTime, uint64_t firstCluster, uint64_t position,
                        uint32_t itemFlags, const TRangeCollection* reverseTable) {
    std::scoped_lock lock(fLock);
    const uint32_t last = fVolume->lastCluster();
    const uint64_t clusterSize = fVolume->clusterSize();
    if (firstCluster < 2 || firstCluster > last || clusterSize == 0) {
        log(TLogLevel::Warning, "first cluster %d lies outside the volume (2 to %u)", firstCluster, last);
        return false;
    }
    const uint64_t target = position / clusterSize;
    const bool guess = readsByGuess(itemFlags);
    Walk& w = fWalk;
    // Reads of one file go forward: go on from where the last call stopped instead of from the start.
    const bool resume = w.valid && w.first == firstCluster && w.ownerTime == ownerTime &&
                        w.guessFlags == guess && w.reverseTable == reverseTable && w.index <= target;
    if (!resume) beginWalk(w, firstCluster, ownerTime, guess, reverseTable);
    if (!w.valid) return false;  // older files fill the volume from the first cluster on
    while (w.index < target)
        if (!stepWalk(w, last)) return false;
    cluster = w.cluster;
    return true;
}

uint64_t TFAT::chainLength(uint64_t firstCluster, uint64_t maxCount, ChainGuess* guessed) {
    std::scoped_lock lock(fLock);
    if (guessed) *guessed = ChainGuess{};
    const uint32_t last = fVolume->lastCluster();
    if (firstCluster < 2 || firstCluster > last || maxCount == 0) return 0;
    Walk w;
    beginWalk(w, firstCluster, 0, false, nullptr);
    uint64_t count = 1;
    while (count < maxCount) {
        // Off the chain the walk only counts up to the volume's last cluster.
        if (!w.chainMode) {
            count = std::min<uint64_t>(maxCount, count + (last - w.cluster));
            break;
        }
        if (!stepWalk(w, last)) break;
        ++count;
    }
    if (guessed) *guessed = w.guessed;
    return count;
}

void TFAT::beginWalk(Walk& w, uint64_t firstCluster, uint32_t ownerTime, bool guess,
                     const TRangeCollection* reverseTable) {
    w.valid = true;
    w.first = static_cast<uint32_t>(firstCluster);
    w.ownerTime = ownerTime;
    w.guessFlags = guess;
    w.reverseTable = reverseTable;
    const TFATEntryClass k = classifyFATEntry(fFatType, firstCluster);
    w.chainMode = !guess && (k == fecUsed || k == fecEOF);
    w.index = 0;
    w.cluster = w.first;
    w.guessed = ChainGuess{};
    w.visited.clear();
    w.visited.insert(w.first);
    // The guess judges the first cluster as every other: one that an older live file holds is passed over
    // with that file's clusters, and the data is taken to begin after them.
    if (!w.chainMode) {
        const uint64_t start = passOlderFiles(w, w.first, fVolume->lastCluster());
        if (start > fVolume->lastCluster()) {
            w.valid = false;
            return;
        }
        w.cluster = static_cast<uint32_t>(start);
    }
}

uint64_t TFAT::passOlderFiles(const Walk& w, uint64_t cluster, uint32_t last) {
    uint64_t lastInRange = 0;
    while (cluster <= last && w.reverseTable) {
        const TFATEntryClass k = classifyFATEntry(fFatType, entryLocked(static_cast<uint32_t>(cluster)));
        if (!((k == fecUsed || k == fecEOF) &&
              olderOwnerRange(w.reverseTable, static_cast<uint32_t>(cluster), w.ownerTime, lastInRange) &&
              lastInRange >= cluster))
            break;
        cluster = lastInRange + 1;
    }
    return cluster;
}

bool TFAT::stepWalk(Walk& w, uint32_t last) {
    const uint32_t c = w.cluster;
    bool unreadable = false;
    const uint32_t v = entryLocked(c, &unreadable);
    const TFATEntryClass k = classifyFATEntry(fFatType, v);
    uint64_t next = uint64_t{c} + 1;
    if (w.chainMode) {
        if (k == fecEOF) return false;  // the position lies past the chain's end
        if (k == fecUsed) {
            if (v < 2 || v > last) {
                log(TLogLevel::Warning, "chain from cluster %u leaves the volume at cluster %u (entry %u)",
                    w.first, c, v);
                return false;
            }
            next = v;
        } else if (k == fecFree) {
            // A live file's chain that runs into a free entry, or into one no copy of the table could
            // give: the rest is taken as contiguous. A free entry of the first cluster is no chain that
            // broke: the table holds none for the file (one written after it, as a format writes), and
            // the file is read as a deleted one is.
            w.chainMode = false;
            if (!w.guessed && unreadable)
                w.guessed = {ChainGuess::Why::unreadableEntry, c};
            else if (!w.guessed && w.index > 0)
                w.guessed = {ChainGuess::Why::brokenLink, c};
        } else if (!w.guessed) {
            // A bad mark inside a chain is stepped over to the next cluster: a guess as well.
            w.guessed = {ChainGuess::Why::brokenLink, c};
        }
        if (w.chainMode && next <= last && !w.visited.insert(static_cast<uint32_t>(next))) {
            log(TLogLevel::Error, "chain from cluster %u loops back to cluster %d at cluster %u", w.first,
                next, c);
            return false;
        }
    }
    // The guess walks forward only; clusters of older live files cannot hold this file's data.
    if (!w.chainMode) next = passOlderFiles(w, next, last);
    if (next > last) return false;  // past the volume's last cluster
    w.cluster = static_cast<uint32_t>(next);
    ++w.index;
    return true;
}

uint32_t TFAT::getContiguousRun(uint64_t& count, uint32_t ownerTime, uint64_t firstCluster, uint64_t maxCount,
                                uint32_t itemFlags, const TRangeCollection* reverseTable) {
    std::scoped_lock lock(fLock);
    count = 0;
    const uint32_t last = fVolume->lastCluster();
    if (firstCluster < 2 || firstCluster > last) return 0;
    uint32_t c = static_cast<uint32_t>(firstCluster);
    uint32_t v = entryLocked(c);
    TFATEntryClass k = classifyFATEntry(fFatType, v);
    bool chainMode = !readsByGuess(itemFlags) && (k == fecUsed || k == fecEOF);
    count = 1;
    if (maxCount <= 1) return v;
    for (;;) {
        v = entryLocked(c);
        k = classifyFATEntry(fFatType, v);
        uint64_t next = uint64_t{c} + 1;
        if (chainMode) {
            if (k == fecEOF) return v;
            if (k == fecUsed)
                next = v;
            else if (k == fecFree)
                chainMode = false;
        }
        if (!chainMode) {
            uint64_t lastInRange = 0;
            if (next <= last) {
                const TFATEntryClass nk =
                    classifyFATEntry(fFatType, entryLocked(static_cast<uint32_t>(next)));
                if ((nk == fecUsed || nk == fecEOF) &&
                    olderOwnerRange(reverseTable, static_cast<uint32_t>(next), ownerTime, lastInRange))
                    return static_cast<uint32_t>(std::min<uint64_t>(lastInRange + 1, UINT32_MAX));
            }
        }
        if (next != uint64_t{c} + 1 || next > last) return v;
        ++count;
        if (count >= maxCount) return v;
        c = static_cast<uint32_t>(next);
    }
}

void TFAT::dump() {
    log(TLogLevel::Debug, "--------TFAT.dump--------");
    log(TLogLevel::Debug, "fatType:  %s", FatTypeName(fFatType));
    log(TLogLevel::Debug, "fatOfs:   %d", fFatOfs);
    log(TLogLevel::Debug, "fatSize:  %d", fFatSize);
    log(TLogLevel::Debug, "fatCount: %d", fFatCount);
    log(TLogLevel::Debug, "useFat:   %d", fUseFat.load());
    if (!Logger().wouldLog(TLogLevel::Info)) return;
    for (uint32_t c = 0; c < 20; ++c) {
        const uint32_t v = getEntry(c);
        log(TLogLevel::Info, "cluster %d: %08X (%s)", c, v, FATEntryClassName(classifyFATEntry(fFatType, v)));
    }
}

}  // namespace salvor
