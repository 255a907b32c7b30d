#include "fs/fat/fat_table.h"

#include <algorithm>
#include <iterator>

#include "core/block_range.h"
#include "disk/disk.h"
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
    fBuffer.resize(2 * size_t{fBlockSize});
}

TFAT::~TFAT() = default;

bool TFAT::readsByGuess(uint32_t itemFlags) {
    // Deleted and lost items have no chain left to follow, whatever else is flagged (checked for saving,
    // high cluster word rebuilt): preview and save must read the same bytes.
    return (itemFlags & (TVolumeItem::DELETED | TVolumeItem::LOST)) != 0;
}

void TFAT::setUseFat(int32_t copy) {
    std::scoped_lock lock(fLock);
    fUseFat = std::clamp(copy, 0, std::max(fFatCount, 1));
    fCachedBlock = -1;
    fFailedBlock = -1;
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

uint32_t TFAT::getEntry(uint32_t cluster) {
    std::scoped_lock lock(fLock);
    return entryLocked(cluster);
}

uint32_t TFAT::entryLocked(uint32_t cluster) {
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
    const uint64_t absolute = static_cast<uint64_t>(fFatOfs) +
                              static_cast<uint64_t>(fUseFat - 1) * static_cast<uint64_t>(fFatSize) + pos;
    const int64_t block = static_cast<int64_t>(absolute / fBlockSize);
    const uint64_t inWindow = absolute - static_cast<uint64_t>(block) * fBlockSize;
    if (block != fCachedBlock) {
        if (block == fFailedBlock) return 0;  // logged once; the table's other blocks may still read
        const int64_t at = block * static_cast<int64_t>(fBlockSize);
        // Two blocks, so that a FAT12 entry across a block border is whole; at the disk's end one may do.
        uint32_t got = 2 * fBlockSize;
        bool ok = fVolume->read({fBuffer.data(), got}, at);
        if (!ok && inWindow + width <= fBlockSize) {
            got = fBlockSize;
            ok = fVolume->read({fBuffer.data(), got}, at);
        }
        if (!ok) {
            log(TLogLevel::Error, "error reading FAT");
            fFailedBlock = block;
            fCachedBlock = -1;
            return 0;
        }
        fCachedBlock = block;
        fBufferBytes = got;
    }
    const ByteView window(fBuffer.data(), fBufferBytes);
    switch (fFatType) {
    case TFatType::FAT12: {
        const uint16_t w = window.le16(inWindow);
        return (cluster & 1) ? w >> 4 : w & 0xFFF;
    }
    case TFatType::FAT16: return window.le16(inWindow);
    default: return window.le32(inWindow) & 0x0FFFFFFF;
    }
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
    while (w.index < target)
        if (!stepWalk(w, last)) return false;
    cluster = w.cluster;
    return true;
}

uint64_t TFAT::chainLength(uint64_t firstCluster, uint64_t maxCount) {
    std::scoped_lock lock(fLock);
    const uint32_t last = fVolume->lastCluster();
    if (firstCluster < 2 || firstCluster > last || maxCount == 0) return 0;
    Walk w;
    beginWalk(w, firstCluster, 0, false, nullptr);
    uint64_t count = 1;
    while (count < maxCount) {
        // Off the chain the walk only counts up to the volume's last cluster.
        if (!w.chainMode) return std::min<uint64_t>(maxCount, count + (last - w.cluster));
        if (!stepWalk(w, last)) break;
        ++count;
    }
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
    w.visited.clear();
    w.visited.insert(w.first);
}

bool TFAT::stepWalk(Walk& w, uint32_t last) {
    const uint32_t c = w.cluster;
    const uint32_t v = entryLocked(c);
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
            // A live file's chain that runs into a free entry: the rest is taken as contiguous.
            w.chainMode = false;
        }
        // (a bad mark inside a chain is stepped over to the next cluster)
        if (w.chainMode && next <= last && !w.visited.insert(static_cast<uint32_t>(next))) {
            log(TLogLevel::Error, "chain from cluster %u loops back to cluster %d at cluster %u", w.first,
                next, c);
            return false;
        }
    }
    if (!w.chainMode) {
        // The guess walks forward only; clusters of older live files cannot hold this file's data.
        uint64_t lastInRange = 0;
        while (next <= last && w.reverseTable) {
            const TFATEntryClass nk = classifyFATEntry(fFatType, entryLocked(static_cast<uint32_t>(next)));
            if (!((nk == fecUsed || nk == fecEOF) &&
                  olderOwnerRange(w.reverseTable, static_cast<uint32_t>(next), w.ownerTime, lastInRange) &&
                  lastInRange >= next))
                break;
            next = lastInRange + 1;
        }
    }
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
