/*
 * Reads, writes and describes a disk, which may be a filter that passes its calls to the disk
 * beneath. Byte reads become block reads; doReadBlocks splits them around failures, readPiece
 * translates block sizes, and readBlocksImplCaller calls the device. What could not be read is
 * zero-filled and recorded in ReadStatus, and the outermost read of a thread then tries to recover
 * single sectors. Reads need a prior open(), while writes open the disk themselves. Device calls
 * hold fDeviceLock shared; open and close hold it exclusively.
 */
#include "disk/disk.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/byte_view.h"
#include "core/engine_utils.h"
#include "core/thread_page_buffer.h"
#include "disk/bad_block_man.h"
#include "disk/fd_transfer.h"
#include "disk/partition_scan.h"
#include "disk/unreadable_reads.h"

namespace salvor {

namespace {

// Process-wide switches that affect the device reads of whatever disk is read. While either is on,
// writeBlocks, writeTail and PerformTestWrite refuse to run, so that altered data cannot be
// written back to a disk.
std::atomic<bool> gSimulateReadErrors{false};
std::atomic<bool> gSimulateCorruptDisk{false};
// One counter for the whole process: the corrupt-disk simulation steps it, both simulations reset it.
std::atomic<uint64_t> gSimulationCounter{0};

// Tag of the calling thread's translation buffer (threadPageBuffer): two threads translating reads
// never share one.
struct TranslationBuffer;

}  // namespace

// A value beyond the table, such as one cast from a raw number, gets the name at index 0 instead
// of an access past the array's end.
const char* DiskTypeName(TDiskType type) noexcept {
    const auto index = static_cast<size_t>(type);
    return index < kDiskTypeNames.size() ? kDiskTypeNames[index] : kDiskTypeNames[0];
}

const char* PartitionTypeName(TPartitionType type) noexcept {
    const auto index = static_cast<size_t>(type);
    return index < kPartitionTypeNames.size() ? kPartitionTypeNames[index] : kPartitionTypeNames[0];
}

// --- read status ---

void ReadStatus::addZeroFilled(uint64_t firstBlock, uint64_t count) {
    // An empty span has no last block: with firstBlock 0 the subtraction below would wrap to the
    // largest 64-bit number.
    if (count == 0) return;
    zeroFilledBlocks += count;
    const uint64_t lastBlock = firstBlock + count - 1;
    // Only the newest span is compared, so callers have to report blocks in ascending order. After
    // blocks 10 to 12, a report of 13 to 14 extends the span to 10 to 14, while one that starts at
    // 15 opens a new span.
    if (!zeroFilled.empty() && zeroFilled.back().last + 1 >= firstBlock) {
        zeroFilled.back().last = std::max(zeroFilled.back().last, lastBlock);
        return;
    }
    zeroFilled.push_back({firstBlock, lastBlock});
}

// Adds the parts of spans that lie in [firstBlock, end), where end is exclusive although a span's
// last is inclusive. Span 5 to 9 cut to firstBlock 7 and end 9 adds blocks 7 and 8.
void ReadStatus::addZeroFilledWithin(const std::vector<BlockSpan>& spans, uint64_t firstBlock, uint64_t end) {
    for (const BlockSpan& s : spans) {
        const uint64_t from = std::max(s.first, firstBlock);
        const uint64_t to = std::min(s.last + 1, end);
        if (from < to) addZeroFilled(from, to - from);
    }
}

void ReadStatus::clear() {
    zeroFilled.clear();
    zeroFilledBlocks = 0;
    gaveUp = false;
    runFailed = false;
    runFailedAt = false;
    runDoneBlocks = 0;
}

// --- life ---

TDisk::TDisk() : fBadBlockMan(std::make_unique<TBadBlockMan>(this)) {}

// Partitions are freed with the list; whatever they still hold open on this disk goes with it. No
// virtual call: teardown() did the counted closing.
TDisk::~TDisk() {
    // The list is emptied under the lock but its disks are destroyed after the lock is released,
    // so their destructors do not run while fPartitionsLock is held. They also go before the owned
    // filtered disk, which is freed last.
    std::vector<std::unique_ptr<TDisk>> partitions;
    {
        std::scoped_lock lock(fPartitionsLock);
        partitions.swap(fPartitions);
    }
    partitions.clear();
    fFilteredDisk = nullptr;
    fOwnedFilteredDisk.reset();
}

// The borrowing form: the caller keeps disk alive for as long as this object uses it, and
// teardown() leaves it alone. The disk owned so far is freed first, so it must not be the one
// passed in. Null ends the filtering.
void TDisk::setFilteredDisk(TDisk* disk) {
    fOwnedFilteredDisk.reset();
    fFilteredDisk = disk;
    fIsFilteredDisk = false;
}

// The owning form: fIsFilteredDisk records the ownership, which is what lets teardown() go on into
// the disk beneath.
void TDisk::setFilteredDisk(std::unique_ptr<TDisk> disk) {
    fOwnedFilteredDisk = std::move(disk);
    fFilteredDisk = fOwnedFilteredDisk.get();
    fIsFilteredDisk = fFilteredDisk != nullptr;
}

// Closes everything, however many openers are left, and has to run before destruction because the
// destructor closes nothing by count. A filter has no partitions or openings of its own, since
// those calls are passed on, so it stops after its owned disk.
void TDisk::teardown() {
    if (fFilteredDisk) {
        if (fIsFilteredDisk) fFilteredDisk->teardown();
        return;
    }
    // Partitions go before fDeviceLock is taken: a partition that closes this disk does so through
    // close(), which wants the same lock exclusively and would block this thread.
    clearPartitionList();
    std::unique_lock lock(fDeviceLock);
    while (fLockCount > 0) closeUnlocked();
}

// --- identity and geometry ---

std::string TDisk::getID() const {
    // The ID is built afresh on each call from path, name and geometry, so renaming or resizing a
    // disk changes it. addPartition and findPartitionByID compare these strings to tell partitions
    // apart.
    if (fFilteredDisk) return fFilteredDisk->getID();
    return Format("Disk_%s_%s_%d_%d_%d", getDevicePath(), getName(), getBlockCount(), getBlockSize(),
                  fPhysicalBlockSize);
}

uint64_t TDisk::getBlockSize() const {
    return fFilteredDisk ? fFilteredDisk->getBlockSize() : fBlockSize;
}

uint64_t TDisk::getBlockCount() const {
    return fFilteredDisk ? fFilteredDisk->getBlockCount() : fBlockCount.load(std::memory_order_relaxed);
}

uint64_t TDisk::getSize() const {
    // Counts whole blocks only; the bytes reported by getTailBytes() are not included and are
    // reached through readTail and writeTail.
    return getBlockSize() * getBlockCount();
}

uint64_t TDisk::getTailBytes() const {
    return fFilteredDisk ? fFilteredDisk->getTailBytes() : fTailBytes.load(std::memory_order_relaxed);
}

// Sets the physical size and derives the logical one from it, resetting the offset. 512 gives
// blocks of 512 with log 9 and mask 511; 2352 gives blocks of 2048 at offset 16 with log 11 and
// mask 2047. The log and mask describe the size exactly only when the logical size is a power of
// two.
void TDisk::setBlockSize(uint32_t physicalSize) {
    if (physicalSize == 0) {
        log(TLogLevel::Error, "setBlockSize: block size 0 refused");
        return;
    }
    fPhysicalBlockSize = physicalSize;
    fPhysicalBlockOfs = 0;
    fBlockSize = physicalSize;
    if (physicalSize == 2352) {
        // A raw CD sector: the user data of a mode-1 sector follows its 16-byte header.
        fPhysicalBlockOfs = 16;
        fBlockSize = 2048;
    }
    fBlockSizeLog2 = static_cast<uint32_t>(std::lround(std::log2(static_cast<double>(fBlockSize))));
    fBlockSizeMask = static_cast<uint32_t>(fBlockSize - 1);
}

void TDisk::setBlockCount(uint64_t count) {
    if (fFilteredDisk) return fFilteredDisk->setBlockCount(count);
    fBlockCount.store(count, std::memory_order_relaxed);
}

// The offset has to fall inside a physical block, but the logical block may run past that block's
// end: with 2352 and 2048 bytes an offset of 400 is accepted, and translatedRead fetches one more
// physical block for it. A refused offset leaves the old one in force.
bool TDisk::setPhysicalBlockOfs(uint32_t ofs) {
    const uint64_t physical = fPhysicalBlockSize ? fPhysicalBlockSize : fBlockSize;
    if (ofs >= physical || fBlockSize > physical) {
        log(TLogLevel::Error, "setPhysicalBlockOfs: offset %d does not fit a physical block of %d bytes", ofs,
            physical);
        return false;
    }
    fPhysicalBlockOfs.store(ofs, std::memory_order_relaxed);
    return true;
}

// An offset alone is enough to need translation, even when both sizes are equal, because the
// logical blocks then straddle physical ones. A physical size of 0 counts as equal to the logical
// size.
bool TDisk::needsTranslation() const {
    return getPhysicalBlockOfs() != 0 || (fPhysicalBlockSize != 0 && fPhysicalBlockSize != fBlockSize);
}

// --- open and close ---

bool TDisk::open(bool writable) {
    if (fFilteredDisk) return fFilteredDisk->open(writable);
    // The exclusive lock waits for running device calls to end, so the device is never reopened
    // under a read or write that is still in progress.
    std::unique_lock lock(fDeviceLock);
    return openUnlocked(writable);
}

// The caller holds fDeviceLock exclusively. An opening that already allows what is asked for just
// gains one more holder; what remains is a first opening or a step from read-only to writable, for
// which the device is closed completely and opened again.
bool TDisk::openUnlocked(bool writable) {
    log(TLogLevel::Info, "TDisk.open (%s) - FLockCount %d", getName(), fLockCount);
    const int32_t n = fLockCount;
    if (n > 0 && (fWritable == writable || (fWritable && !writable))) {
        ++fLockCount;
        return true;
    }
    while (fLockCount > 0) closeUnlocked();
    auto tryOpen = [&](bool mode) {
        fWritable = mode;  // the kind lowers it when it opened read-only after all
        bool ok = false;
        try {
            ok = openImpl(mode);
        } catch (const std::exception& e) {
            logCaught(e);
        }
        if (!ok) fWritable = false;
        return ok;
    };
    // With two read-only holders, a successful open(true) ends with a count of 3. If it fails, the
    // read-only retry below brings the count back to 2 and the call still returns false; if that
    // retry fails as well, the count stays 0 and the earlier holders have lost their opening.
    if (tryOpen(writable)) {
        fLockCount = n + 1;
        return true;
    }
    // The earlier openers keep their read-only opening.
    if (n > 0 && tryOpen(false)) fLockCount = n;
    return false;
}

void TDisk::close() {
    if (fFilteredDisk) return fFilteredDisk->close();
    std::unique_lock lock(fDeviceLock);
    closeUnlocked();
}

// The caller holds fDeviceLock exclusively. The device itself is closed only when the last holder
// leaves, and a surplus close does nothing. An exception from closeImpl is logged and the disk
// still counts as closed, so the loops that close down to 0 come to an end.
void TDisk::closeUnlocked() {
    log(TLogLevel::Info, "TDisk.close (%s) - FLockCount %d", getName(), fLockCount);
    if (fLockCount <= 0) return;
    if (--fLockCount == 0) {
        try {
            closeImpl();
        } catch (const std::exception& e) {
            logCaught(e);
        }
        fWritable = false;
    }
}

int32_t TDisk::getLockCount() const {
    if (fFilteredDisk) return fFilteredDisk->getLockCount();
    std::shared_lock lock(fDeviceLock);
    return fLockCount;
}

bool TDisk::isWritable() const {
    if (fFilteredDisk) return fFilteredDisk->isWritable();
    std::shared_lock lock(fDeviceLock);
    return fLockCount > 0 && fWritable;
}

// --- device calls ---

bool TDisk::readBlocksImplCaller(std::span<uint8_t> out, uint64_t firstBlock) {
    // Here blocks are device blocks, so count comes from deviceBlockBytes(). The range is tested
    // by subtraction because firstBlock + count could wrap: on a disk of 100 blocks, 3 blocks from
    // 98 are refused as 3 is more than 100 - 98.
    const uint64_t blockCount = getBlockCount();
    const uint64_t count = out.size() / deviceBlockBytes();
    if (firstBlock > blockCount || count > blockCount - firstBlock) return false;
    bool ok;
    {
        // Shared, so several reads can run at once while open() and close() wait for them.
        std::shared_lock lock(fDeviceLock);
        // The reads a device makes of other disks while it reads are its own, not part of the caller's
        // try or whole run: a RAID set's member reads as always, so its bad blocks are listed even where
        // parity gives their data back.
        const RunTryScope::Pause notTried;
        const RunReadScope::Pause notWhole;
        ok = readBlocksImpl(out, firstBlock);
    }
    if (gSimulateCorruptDisk.load(std::memory_order_relaxed)) {
        // A read that starts at block 0 is left unaltered and restarts the counter, which makes a
        // simulated run repeatable.
        if (firstBlock == 0) {
            log(TLogLevel::Warning, "disk implementation will simulate a corrupt disk!");
            gSimulationCounter.store(0);
        }
        if (ok && count > 0 && firstBlock > 0 && fPhysicalBlockSize > 0) {
            // Overwrites 100 bytes, 33 apart and wrapping at the end of the data. From counter 0 a
            // 4096-byte read is hit at 0, 33, 66 and so on up to 3267, and the next read carries
            // on from counter 100.
            const uint64_t bytes = count * fPhysicalBlockSize;
            for (int k = 0; k < 100; ++k) out[(gSimulationCounter.fetch_add(1) * 33) % bytes] = 0xFF;
        }
    }
    if (gSimulateReadErrors.load(std::memory_order_relaxed)) {
        if (firstBlock == 0) {
            log(TLogLevel::Warning, "disk implementation will simulate read errors!");
            gSimulationCounter.store(0);
        }
        // The device did read the data, but the read is reported as failed and counted like a real
        // error, so doReadBlocks treats these blocks as it would failing ones.
        if (ok && count > 0 && firstBlock > 0 && fPhysicalBlockSize > 0 &&
            gSimulationCounter.load() % 2 == 0) {
            incErrorCounter(1);
            ok = false;
        }
    }
    return ok;
}

// Runs under the shared lock and does not open anything: doWriteBlocks has made the disk writable
// before and catches what writeBlocksImpl throws.
bool TDisk::writeBlocksImplCaller(uint32_t count, const void* buffer, uint64_t firstBlock) {
    const uint64_t blockCount = getBlockCount();
    if (firstBlock > blockCount || count > blockCount - firstBlock) return false;
    std::shared_lock lock(fDeviceLock);
    return writeBlocksImpl(count, buffer, firstBlock);
}

// --- reading ---

namespace {

// A read of a disk reads the disk below it (a cache, a partition) through the same calls: only the
// outermost read of a thread notes its zeros, in bytes of the disk it was asked of.
thread_local int tReadDepth = 0;

// Counts how deep the thread is in nested reads. The member initializer tests the depth before
// raising it, so only the first object alive on a thread is outermost: in read(), which calls
// readBlocks() through doRead, the inner call is not. The destructor lowers the count on early
// returns and exceptions too.
struct ReadDepth {
    const bool outermost = tReadDepth++ == 0;
    ReadDepth() = default;
    ~ReadDepth() { --tReadDepth; }
    ReadDepth(const ReadDepth&) = delete;
    ReadDepth& operator=(const ReadDepth&) = delete;
};

// Notes the zero-filled blocks of a read of bytes at offset of disk, cut to the bytes asked for.
void noteZeroFilled(const TDisk* disk, const ReadStatus& status, uint64_t blockSize, uint64_t offset,
                    uint64_t bytes) {
    if (!status.skipped() || blockSize == 0 || !UnreadableReadsScope::active()) return;
    // Spans are in blocks and the request is in bytes. With 4096-byte blocks, zero-filled block 2
    // covers bytes 8192 to 12287; a request for 100 bytes at 10000 therefore notes just bytes
    // 10000 to 10099.
    const uint64_t end = offset + bytes;
    for (const BlockSpan& s : status.zeroFilled) {
        const uint64_t from = std::max(s.first * blockSize, offset);
        const uint64_t to = std::min((s.last + 1) * blockSize, end);
        if (from < to) UnreadableReadsScope::note(from, to - from, disk);
    }
}

// The zero-filled blocks of an outermost read of disk, whose bytes from dataOfs on are in data: where
// the device reads sectors smaller than a block, each such block is read again sector by sector, the
// sectors that read are copied into data and only those that fail stay zeros. What stays zeros is noted
// for the bytes [offset, offset + bytes) asked for. A read that gave up is left as it is: the blocks
// after its last failure were never tried, and trying them sector by sector is what giving up spares.
void settleZeroFilled(TDisk* disk, const ReadStatus& status, std::span<uint8_t> data, uint64_t dataOfs,
                      uint64_t offset, uint64_t bytes) {
    const uint64_t blockSize = disk->getBlockSize();
    if (!status.skipped() || blockSize == 0) return;
    // Sector reads do not pass through the simulations in readBlocksImplCaller, so with a switch
    // on they would bring back the very data the simulation had withheld.
    const uint64_t sector = status.gaveUp || DiskSimulationActive() ? 0 : disk->getSectorBytes();
    if (sector == 0) return noteZeroFilled(disk, status, blockSize, offset, bytes);
    const uint64_t dataEnd = dataOfs + data.size();
    const uint64_t end = offset + bytes;
    std::vector<uint8_t> buffer(static_cast<size_t>(sector));
    for (const BlockSpan& s : status.zeroFilled) {
        const uint64_t from = std::max(s.first * blockSize, dataOfs);
        const uint64_t to = std::min((s.last + 1) * blockSize, dataEnd);
        // Starts at the sector boundary at or below from, as dataOfs may lie inside a sector. For
        // 512-byte sectors and from 8292, the sector at 8192 is read and its bytes from 100 on,
        // 412 of them, are copied to the start of data.
        for (uint64_t at = from - from % sector; at < to; at += sector) {
            const uint64_t a = std::max(at, from);
            const uint64_t b = std::min(at + sector, to);
            if (disk->readSectors(buffer, at)) {
                std::memcpy(data.data() + (a - dataOfs), buffer.data() + (a - at),
                            static_cast<size_t>(b - a));
                continue;
            }
            // data can be larger than the request, since readByBlocks passes whole blocks, so the
            // note is cut once more to the bytes the caller wanted.
            const uint64_t noteFrom = std::max(a, offset);
            const uint64_t noteTo = std::min(b, end);
            if (noteFrom < noteTo && UnreadableReadsScope::active())
                UnreadableReadsScope::note(noteFrom, noteTo - noteFrom, disk);
        }
    }
}

}  // namespace

bool TDisk::readBlocks(std::span<uint8_t> out, uint64_t firstBlock) {
    ReadStatus status;
    return readBlocks(out, firstBlock, status);
}

bool TDisk::readBlocks(std::span<uint8_t> out, uint64_t firstBlock, ReadStatus& status) {
    // A status may be reused from call to call, as doRead does with its piece, and must not carry
    // spans over from an earlier read.
    status.clear();
    const uint64_t blockSize = getBlockSize();
    // The buffer has to be whole blocks, and fewer than 2^32 of them because doReadBlocks counts
    // in 32 bits. An empty buffer passes this test and is judged there.
    if (blockSize == 0 || out.size() % blockSize != 0 || out.size() / blockSize > UINT32_MAX) {
        log(TLogLevel::Error, "readBlocks: a buffer of %d bytes is not a whole number of %d-byte blocks",
            out.size(), blockSize);
        return false;
    }
    const ReadDepth depth;
    // The zeros are settled even when this fails, because a read that gave up returns false and
    // has still filled out.
    const bool ok = doReadBlocks(out, firstBlock, status);
    if (depth.outermost)
        settleZeroFilled(this, status, out, firstBlock * blockSize, firstBlock * blockSize, out.size());
    return ok;
}

// One attempt at a piece, straight into dest or through translation. A std::exception becomes an
// ordinary failure, so doReadBlocks can split the piece and go on instead of abandoning the whole
// request.
bool TDisk::readPiece(uint64_t first, uint64_t count, uint8_t* dest) {
    const bool translated = needsTranslation();
    try {
        if (translated) return translatedRead(first, count, dest);
        return readBlocksImplCaller({dest, static_cast<size_t>(count * deviceBlockBytes())}, first);
    } catch (const std::exception& e) {
        logException(e, translated ? "Exception in readBlocksImplCaller blk size translation: %s"
                                   : "Exception in readBlocksImplCaller: %s");
        return false;
    }
}

// Logical block i of the piece is the block-size bytes at fPhysicalBlockOfs inside physical block
// first + i, and may reach into the next physical block. Bytes beyond the device's last physical block
// are zeros, never what the buffer held before.
bool TDisk::translatedRead(uint64_t first, uint64_t count, uint8_t* dest) {
    const uint64_t physical = fPhysicalBlockSize ? fPhysicalBlockSize : fBlockSize;
    // Taken once: the buffer is sized for this offset, whatever another thread sets meanwhile.
    const uint64_t ofs = getPhysicalBlockOfs();
    // Measures up to the end of the last logical block. For 3 blocks of 2048 in 2352 at offset 16
    // that is 2 * 2352 + 16 + 2048 = 6768 bytes, so 3 physical blocks; at offset 400 it is 7152
    // bytes, which takes a fourth.
    const uint64_t needed = (count - 1) * physical + ofs + fBlockSize;
    const uint64_t wanted = ceilDiv(needed, physical);
    // The extra physical block may lie past the end of the device, where readBlocksImplCaller
    // would refuse the whole read. The caller guarantees that first is below the block count, so
    // the subtraction cannot wrap.
    const uint64_t onDisk = std::min(wanted, getBlockCount() - first);
    uint8_t* buffer = threadPageBuffer<TranslationBuffer>(static_cast<size_t>(wanted * physical));
    if (!buffer) return false;
    if (!readBlocksImplCaller({buffer, static_cast<size_t>(onDisk * physical)}, first)) return false;
    if (onDisk < wanted)
        std::memset(buffer + onDisk * physical, 0, static_cast<size_t>((wanted - onDisk) * physical));
    for (uint64_t i = 0; i < count; ++i)
        std::memcpy(dest + i * fBlockSize, buffer + i * physical + ofs, static_cast<size_t>(fBlockSize));
    return true;
}

// Reads the request in one piece while the disk had no recent failure, else block by block. A piece
// that fails is halved until the blocks that really fail are found: those are zero-filled and listed as
// bad, the others are read. Listed bad blocks are not read at all. After too many failures the read gives
// up and fills the rest with zeros without listing it, as those blocks were never proven bad.
bool TDisk::doReadBlocks(std::span<uint8_t> out, uint64_t firstBlock, ReadStatus& status) {
    // Passes the request to doReadBlocks and not to readBlocks, so the status is not cleared again
    // and the thread's read depth stays as it is, which the test for traced below depends on.
    if (fFilteredDisk) return fFilteredDisk->doReadBlocks(out, firstBlock, status);
    const uint64_t blockCount = getBlockCount();
    const uint64_t blockSize = getBlockSize();
    // readBlocks keeps a request below 2^32 blocks; a larger one is refused here as well.
    if (out.size() / blockSize > UINT32_MAX) return false;
    const auto count = static_cast<uint32_t>(out.size() / blockSize);
    // An empty block read succeeds only for a first block from 1 to the block count. Empty byte
    // reads do not come this way, because doRead returns before it calls readBlocks.
    if (count == 0) return firstBlock > 0 && firstBlock <= blockCount;
    if (!out.data() || firstBlock >= blockCount || count > blockCount - firstBlock) return false;
    if (getLockCount() == 0) {
        // Failures of a closed device say nothing about its blocks.
        log(TLogLevel::Debug, "readBlocks on a closed disk (block %d, count %d)", firstBlock, count);
        return false;
    }
    if (needsTranslation()) {
        const uint64_t physical = fPhysicalBlockSize ? fPhysicalBlockSize : fBlockSize;
        if (count > kMaxTranslatedBlocks) {
            log(TLogLevel::Error, "readBlocks - parameter mismatch!\\n");
            return false;
        }
        // The same sum as in translatedRead, taken for the whole request. The pieces cut from it
        // later are no larger, so the limit on the translation buffer is checked here once.
        const uint64_t needed =
            ceilDiv((uint64_t{count} - 1) * physical + getPhysicalBlockOfs() + fBlockSize, physical);
        if (needed * physical > kTranslationBufBytes) {
            log(TLogLevel::Error,
                "readBlocks - physicalBlockSize=%d * RangeCount=%d > FAlignedTranslationBufSize=%d. Use "
                "smaller "
                "block sizes.",
                physical, needed, kTranslationBufBytes);
            return false;
        }
    }

    const uint64_t last = firstBlock + count - 1;
    auto dest = [&](uint64_t block) { return out.data() + (block - firstBlock) * blockSize; };
    auto zeroFill = [&](uint64_t first, uint64_t n) {
        std::memset(dest(first), 0, static_cast<size_t>(n * blockSize));
        status.addZeroFilled(first, n);
    };

    std::vector<BlockSpan> pending;  // pieces of the request still to read, the lowest on top
    uint64_t cur = firstBlock;       // every block below cur is done
    uint32_t failures = 0;
    // A single block is never treated as a run, so inside these scopes it still gets the ordinary
    // handling, with its failure zero-filled. For a longer run the first failure ends the read. A
    // request that came through read() has a depth of 2 and is not traced.
    const bool tried = count > 1 && RunTryScope::active();
    const bool wholeRun = tried || (count > 1 && RunReadScope::active());
    // Where a run's read failed: known when this disk's device read it in one transfer straight into out
    // (not through another disk's reads, nor translated).
    const bool traced = wholeRun && tReadDepth == 1 && !needsTranslation() && deviceBlockBytes() == blockSize;
    // Halving down to one bad block among 256 costs 9 failures (256, 128 and so on to 1). The
    // budget for 256 blocks is max(64, 2 * 9 + 2) = 64. For 8 blocks it is max(2, 2 * 4 + 2) = 10,
    // so short requests can also isolate a bad block before giving up.
    const uint32_t failureBudget = std::max<uint32_t>(count / 4, 2 * std::bit_width(count) + 2);
    uint64_t skipStep = 0;

    // Fast skipping: the blocks after a bad one are not tried.
    auto skipFront = [&](uint64_t n) {
        while (n > 0) {
            if (!pending.empty()) {
                BlockSpan& top = pending.back();
                const uint64_t take = std::min(n, top.count());
                zeroFill(top.first, take);
                cur = top.first + take;
                n -= take;
                if (take == top.count())
                    pending.pop_back();
                else
                    top.first += take;
            } else if (cur <= last) {
                const uint64_t take = std::min(n, last - cur + 1);
                zeroFill(cur, take);
                cur += take;
                n -= take;
            } else {
                break;
            }
        }
    };

    while (true) {
        BlockSpan piece;
        // Pending pieces are finished before a new one is cut, so the blocks are settled from
        // lowest to highest. addZeroFilled needs that order, and giving up relies on it when it
        // fills all that remains.
        if (!pending.empty()) {
            piece = pending.back();
            pending.pop_back();
        } else if (cur <= last) {
            // After a failure has reset fErrorFreeBlocks, the request goes on one block at a time,
            // as a large transfer would probably fail again. Full pieces return once requests
            // without a failure have added up to kErrorFreeBlocksFull blocks.
            piece = {cur, wholeRun || fErrorFreeBlocks.load(std::memory_order_relaxed) >= kErrorFreeBlocksFull
                              ? last
                              : cur};
        } else {
            break;
        }

        if (AutoSkipBadBlocks()) {
            int64_t planned = static_cast<int64_t>(piece.last);
            // clipRun may shorten the piece through planned and says whether what is left of it is
            // free of listed blocks. The remainder goes back on the stack to be asked about in its
            // turn.
            const bool clean = fBadBlockMan->clipRun(static_cast<int64_t>(piece.first), planned,
                                                     static_cast<int64_t>(piece.last));
            // Holding the end inside the piece means that at least one block is handled in each
            // round, so the loop always advances, and that nothing outside the request is touched.
            const uint64_t clipped = std::clamp<uint64_t>(
                static_cast<uint64_t>(std::max<int64_t>(planned, 0)), piece.first, piece.last);
            if (clipped < piece.last) pending.push_back({clipped + 1, piece.last});
            piece.last = clipped;
            if (!clean) {
                // Listed blocks become zeros without a device call. They do not count as failures,
                // so they use up no budget and do not make a whole run fail.
                zeroFill(piece.first, piece.count());
                cur = piece.last + 1;
                continue;
            }
        }

        // Emptied just before the read, so that the trace tested after a failure can only describe
        // this piece.
        if (traced) tTransferTrace = {};
        if (readPiece(piece.first, piece.count(), dest(piece.first))) {
            cur = piece.last + 1;
            continue;
        }
        ++failures;
        // A failed try says nothing lasting about how this disk should be read, so the count of
        // error-free blocks is left as it was.
        if (!tried) fErrorFreeBlocks.store(0, std::memory_order_relaxed);
        if (wholeRun) {
            // The caller narrows the rest of the run down.
            status.runFailed = true;
            status.runDoneBlocks = piece.first - firstBlock;
            const TransferTrace& trace = tTransferTrace;
            // The trace is believed only if exactly one transfer was made, to this address and of
            // this length; otherwise the failing position stays unknown. Its byte count is rounded
            // down to whole blocks: 10000 bytes done with 4096-byte blocks adds 2.
            if (traced && trace.calls == 1 && trace.failed && trace.data == dest(piece.first) &&
                trace.length == piece.count() * blockSize) {
                status.runFailedAt = true;
                status.runDoneBlocks += trace.done / blockSize;
            }
            return false;
        }
        if (failures >= failureBudget) {
            // The piece and all pending ones lie between piece.first and last, so one fill covers
            // everything that is not settled. The return value is false, and gaveUp tells the
            // caller that out was filled all the same.
            zeroFill(piece.first, last - piece.first + 1);
            status.gaveUp = true;
            log(TLogLevel::Error,
                ">=%d bad blks between blk %d and %d. Gave up; blocks %d to %d filled with zeros.", failures,
                firstBlock, last, piece.first, last);
            return false;
        }
        if (piece.count() > 1) {
            // The upper half is pushed first so that the lower one is read next. Blocks 10 to 14
            // split into 12 to 14 below and 10 to 11 on top.
            const uint64_t half = piece.count() / 2;
            pending.push_back({piece.first + half, piece.last});
            pending.push_back({piece.first, piece.first + half - 1});
            continue;
        }
        // Only a block that failed when read alone gets here, so good neighbours that shared a
        // larger failed piece are not listed.
        if (AutoAddBadBlocks())
            fBadBlockMan->add(static_cast<int64_t>(piece.first), static_cast<int64_t>(piece.first));
        zeroFill(piece.first, 1);
        cur = piece.first + 1;
        if (FastBadBlockSkipping()) {
            // The step doubles with each bad block of the request: 1, then 2, 4, 8 blocks are
            // skipped. It is not reset by good blocks in between. Skipped blocks are zeros in the
            // result but are not added to the bad-block list.
            skipStep = std::max<uint64_t>(1, 2 * skipStep);
            skipFront(skipStep);
        }
    }

    if (failures == 0) {
        // Summed in 64 bits and capped at the full mark, so the 32-bit field cannot wrap back to a
        // low value after long clean reading.
        const uint64_t grown = fErrorFreeBlocks.load(std::memory_order_relaxed) + uint64_t{count};
        fErrorFreeBlocks.store(static_cast<uint32_t>(std::min<uint64_t>(grown, kErrorFreeBlocksFull)),
                               std::memory_order_relaxed);
    }
    // True also when single blocks were replaced by zeros. A caller that must have the real data
    // has to check status.skipped() as well, as PerformTestWrite does.
    return true;
}

bool TDisk::read(std::span<uint8_t> out, uint64_t offset) {
    ReadStatus status;
    return read(out, offset, status);
}

bool TDisk::read(std::span<uint8_t> out, uint64_t offset, ReadStatus& status) {
    status.clear();
    const ReadDepth depth;
    const bool ok = doRead(out, offset, status);
    if (depth.outermost) settleZeroFilled(this, status, out, offset, offset, out.size());
    return ok;
}

namespace {
struct ByBlocksBuffer;
}  // namespace

// Reads all the blocks the range touches in one request, where read() may need three. With
// 4096-byte blocks, 6000 bytes at 5000 start in block 1 at byte 904, take two blocks, and are
// copied from buffer + 904. An aligned range goes straight into out without the copy.
bool TDisk::readByBlocks(std::span<uint8_t> out, uint64_t offset) {
    const uint64_t blockSize = getBlockSize();
    if (blockSize == 0 || out.empty() || out.size() > kMaxReadBytes) return read(out, offset);
    const uint64_t first = offset / blockSize;
    const uint64_t inBlock = offset % blockSize;
    if (inBlock == 0 && out.size() % blockSize == 0) return readBlocks(out, first);
    const uint64_t bytes = ceilDiv(inBlock + out.size(), blockSize) * blockSize;
    uint64_t total = 0;
    // The disk's size is a multiple of the block size, so a range that lies inside it still does
    // after being rounded out to whole blocks.
    if (!checkedMul(getBlockCount(), blockSize, total) || !rangeInside(offset, out.size(), total)) {
        log(TLogLevel::Error, "incorrect parameters (ofs=%d, size=%d)", offset, out.size());
        return false;
    }
    uint8_t* const buffer = threadPageBuffer<ByBlocksBuffer>(static_cast<size_t>(bytes));
    if (!buffer) return read(out, offset);
    ReadStatus status;
    const ReadDepth depth;
    const bool ok = doReadBlocks({buffer, static_cast<size_t>(bytes)}, first, status);
    if (depth.outermost)
        settleZeroFilled(this, status, {buffer, static_cast<size_t>(bytes)}, first * blockSize, offset,
                         out.size());
    // As readBlocks: a read that gave up still fills out (zeros where it stopped); one refused leaves it.
    if (ok || status.gaveUp) std::memcpy(out.data(), buffer + inBlock, out.size());
    return ok;
}

// Whole blocks go straight into the caller's buffer; a partial first or last block goes through a block
// buffer of this call.
bool TDisk::doRead(std::span<uint8_t> dest, uint64_t offset, ReadStatus& status) {
    if (!dest.data()) {
        log(TLogLevel::Error, "read parameter mismatch");
        return false;
    }
    const uint64_t blockSize = getBlockSize();
    uint64_t total = 0;
    // The multiplication is checked because a wrapped total would make the range test meaningless.
    // An oversized or partly outside request is refused as a whole, not shortened.
    if (blockSize == 0 || !checkedMul(getBlockCount(), blockSize, total) || dest.size() > kMaxReadBytes ||
        !rangeInside(offset, dest.size(), total)) {
        log(TLogLevel::Error, "incorrect parameters (ofs=%d, size=%d)", offset, dest.size());
        return false;
    }
    uint8_t* out = dest.data();
    uint64_t block = offset / blockSize;
    uint64_t inBlock = offset % blockSize;
    uint64_t left = dest.size();
    std::vector<uint8_t> blockBuffer;
    ReadStatus piece;
    // Each readBlocks call clears piece, so its spans are collected after every call, including
    // failed ones. Since the blocks go upward, the spans reach addZeroFilled in the order it
    // needs.
    auto merge = [&]() {
        for (const BlockSpan& s : piece.zeroFilled) status.addZeroFilled(s.first, s.count());
        status.gaveUp = status.gaveUp || piece.gaveUp;
    };
    // Copies the wanted part of one block and moves on to the start of the next. Resetting inBlock
    // to 0 is what lets the same lambda serve both the first and the last block.
    auto partial = [&]() {
        if (blockBuffer.empty()) blockBuffer.resize(static_cast<size_t>(blockSize));
        const bool ok = readBlocks(blockBuffer, block, piece);
        merge();
        if (!ok) return false;
        const uint64_t n = std::min(left, blockSize - inBlock);
        std::memcpy(out, blockBuffer.data() + inBlock, static_cast<size_t>(n));
        out += n;
        left -= n;
        inBlock = 0;
        ++block;
        return true;
    };
    // With 512-byte blocks, 1100 bytes at offset 500 take 12 bytes from block 0 here, then blocks
    // 1 and 2 whole (1024 bytes), and the last 64 bytes from block 3. A range within a single
    // block is finished by this one step.
    if (left > 0 && (inBlock != 0 || left < blockSize) && !partial()) return false;
    if (left >= blockSize) {
        const uint64_t whole = left / blockSize;
        const bool ok = readBlocks({out, static_cast<size_t>(whole * blockSize)}, block, piece);
        merge();
        if (!ok) return false;
        out += whole * blockSize;
        left -= whole * blockSize;
        block += whole;
    }
    if (left > 0 && !partial()) return false;
    return true;
}

// --- sectors below the block ---

uint32_t TDisk::getSectorBytes() const {
    if (fFilteredDisk) return fFilteredDisk->getSectorBytes();
    uint64_t firstByte = 0;
    // The parent's sectors help only if both disks use the same block size; otherwise 0 switches
    // sector recovery off for this disk.
    if (const TDisk* parent = containingDisk(firstByte))
        return parent->getBlockSize() == getBlockSize() ? parent->getSectorBytes() : 0;
    // A translated block is no whole run of the device's sectors.
    if (needsTranslation()) return 0;
    const uint32_t sector = deviceSectorBytes();
    // A sector size is given only where it is finer than the block: 512 in a block of 4096 yields
    // 512, while 512 in 512 yields 0, as a second read would learn nothing new.
    return sector != 0 && sector < fBlockSize && fBlockSize % sector == 0 ? sector : 0;
}

bool TDisk::readSectors(std::span<uint8_t> out, uint64_t offset) {
    if (fFilteredDisk) return fFilteredDisk->readSectors(out, offset);
    uint64_t firstByte = 0;
    // Only the disk at the bottom holds the bad-sector set and makes the device call, so
    // partitions of one device share what has been learned about its sectors.
    if (TDisk* parent = containingDisk(firstByte)) return parent->readSectors(out, firstByte + offset);
    const uint64_t sector = getSectorBytes();
    uint64_t end = 0;
    if (sector == 0 || out.empty() || offset % sector != 0 || out.size() % sector != 0 ||
        !checkedAdd<uint64_t>(offset, out.size(), end) || end > getSize())
        return false;
    // Blocks after a bad one are skipped untried when fast skipping is on: their sectors are too.
    if (FastBadBlockSkipping()) return false;
    {
        // A sector that already failed is refused at once, which saves repeated waits on the
        // device when neighbouring ranges are read.
        std::scoped_lock lock(fBadSectorsLock);
        for (uint64_t s = offset / sector; s < end / sector; ++s)
            if (fBadSectors.count(s) != 0) return false;
    }
    bool ok = false;
    {
        std::shared_lock lock(fDeviceLock);
        // Checked under the same lock as the read, so the device cannot be closed between the two.
        // This return also keeps a closed disk from marking sectors as bad.
        if (fLockCount <= 0) return false;
        try {
            ok = readSectorsImpl(out, offset);
        } catch (const std::exception& e) {
            logCaught(e);
        }
    }
    // Only a one-sector request shows which sector failed; a longer one proves nothing about its
    // parts. Once the set is full, further failures are not remembered and those sectors are tried
    // again each time.
    if (!ok && out.size() == sector) {
        std::scoped_lock lock(fBadSectorsLock);
        if (fBadSectors.size() < kMaxBadSectors) fBadSectors.insert(offset / sector);
    }
    return ok;
}

// --- writing ---

bool TDisk::writeBlocks(uint32_t count, const void* buffer, uint64_t firstBlock) {
    if (DiskSimulationActive()) {
        log(TLogLevel::Error, "writeBlocks refused: a read simulation switch is on (block %d, count %d)",
            firstBlock, count);
        return false;
    }
    return doWriteBlocks(count, buffer, firstBlock);
}

bool TDisk::doWriteBlocks(uint32_t count, const void* buffer, uint64_t firstBlock) {
    if (fFilteredDisk) return fFilteredDisk->writeBlocks(count, buffer, firstBlock);
    const uint64_t blockCount = getBlockCount();
    if (!buffer || firstBlock > blockCount || count > blockCount - firstBlock) return false;
    if (needsTranslation()) {
        log(TLogLevel::Error, "writeBlocks - feature not yet supported!");
        return false;
    }
    bool wasOpen = false;
    // wasOpen tells whether the opening was there before: only an opening made for this write is
    // closed again below, even if the write threw.
    if (!openForOneWrite(wasOpen)) return false;
    bool ok = false;
    try {
        ok = writeBlocksImplCaller(count, buffer, firstBlock);
    } catch (const std::exception& e) {
        logCaught(e);
    }
    if (!wasOpen) close();
    return ok;
}

// Makes the disk writable in one step under the exclusive lock. If it was open read-only,
// openUnlocked raises the count by one and closeUnlocked takes that one back, so a count of 1 goes
// to 2 and returns to 1 with the device still writable. If it was closed, the count is 1 and the
// caller has to close it.
bool TDisk::openForOneWrite(bool& wasOpen) {
    std::unique_lock lock(fDeviceLock);
    wasOpen = fLockCount > 0;
    if (wasOpen && fWritable) return true;
    if (!openUnlocked(true)) return false;
    if (wasOpen) closeUnlocked();
    return true;
}

bool TDisk::readTail(std::span<uint8_t> out) {
    if (fFilteredDisk) return fFilteredDisk->readTail(out);
    // The tail is read as a whole or not at all: a buffer of another size is refused, and so is a
    // disk without a tail.
    if (out.empty() || out.size() != getTailBytes()) return false;
    std::shared_lock lock(fDeviceLock);
    if (fLockCount == 0) return false;
    return readTailImpl(out);
}

bool TDisk::writeTail(std::span<const uint8_t> in) {
    if (DiskSimulationActive()) {
        log(TLogLevel::Error, "writeTail refused: a read simulation switch is on");
        return false;
    }
    if (fFilteredDisk) return fFilteredDisk->writeTail(in);
    if (in.empty() || in.size() != getTailBytes()) return false;
    bool wasOpen = false;
    if (!openForOneWrite(wasOpen)) return false;
    bool ok;
    {
        // The inner scope releases the shared lock before close(), which takes fDeviceLock
        // exclusively and would otherwise wait for this thread itself.
        std::shared_lock lock(fDeviceLock);
        ok = writeTailImpl(in);
    }
    if (!wasOpen) close();
    return ok;
}

bool TDisk::write(uint32_t, const void*, uint64_t) {
    return false;
}

void TDisk::finishWriteOperation() {
    if (fFilteredDisk) return fFilteredDisk->finishWriteOperation();
    finishWriteOperationImpl();
}

void TDisk::setUncachedReads(bool on) {
    if (fFilteredDisk) return fFilteredDisk->setUncachedReads(on);
    uint64_t firstByte = 0;
    // Passes the switch down towards the device the partition lies on. A disk with neither a
    // filtered nor a containing disk does nothing here.
    if (TDisk* parent = containingDisk(firstByte)) parent->setUncachedReads(on);
}

// Reads the last block and writes the same bytes back, so the disk's content is meant to stay
// unchanged. On success the disk remains open for writing and the caller has to close it; the
// failures after a successful open() close it here.
bool TDisk::PerformTestWrite() {
    if (fFilteredDisk) return fFilteredDisk->PerformTestWrite();
    if (DiskSimulationActive()) {
        log(TLogLevel::Error, "PerformTestWrite refused: a read simulation switch is on");
        return false;
    }
    bool opened = false;
    try {
        if (!open(true)) {
            log(TLogLevel::Error,
                "Error opening disk \"%s (%s)\". Check that you have administrator privileges for writing to "
                "destination disk.",
                getName(), FormatSize(getSize()));
            return false;
        }
        // Tells the handler below whether this call holds an opening. Closing without one would
        // take away the opening of another holder.
        opened = true;
        const uint64_t blockCount = getBlockCount();
        if (blockCount == 0) {
            log(TLogLevel::Error, "Reading block %d failed", -1);
            close();
            return false;
        }
        const uint64_t block = blockCount - 1;
        log(TLogLevel::Info, "Performing test read an re-write operation on disk \"%s\" at block %d",
            getName(), block);
        std::vector<uint8_t> data(static_cast<size_t>(getBlockSize()));
        ReadStatus status;
        // Zeros in place of an unreadable block must never be written back over it.
        if (!readBlocks(data, block, status) || status.skipped()) {
            log(TLogLevel::Error, "Reading block %d failed", block);
            close();
            return false;
        }
        if (!writeBlocks(1, data.data(), block)) {
            log(TLogLevel::Error, "Writing block %d failed", block);
            close();
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        logException(e, "Exception in TDisk.PerformTestWrite: %s");
        if (opened) close();
        return false;
    }
}

// --- partitions ---

bool TDisk::scanPartitionTable() {
    if (fFilteredDisk) return fFilteredDisk->scanPartitionTable();
    log(TLogLevel::Info, "TDisk.scanPartitionTable - entered");
    bool ok = false;
    try {
        ok = ScanPartitionTable(*this);
    } catch (const std::exception& e) {
        logCaught(e);
    }
    log(TLogLevel::Info, "TDisk.scanPartitionTable - done");
    return ok;
}

uint32_t TDisk::getPartitionCount() const {
    if (fFilteredDisk) return fFilteredDisk->getPartitionCount();
    std::scoped_lock lock(fPartitionsLock);
    return static_cast<uint32_t>(fPartitions.size());
}

// The pointer is borrowed and the lock is released on return, so it stays valid only until the
// list is cleared or taken, or this disk is destroyed. An index past the end gives null.
TDisk* TDisk::getPartition(uint32_t index) const {
    if (fFilteredDisk) return fFilteredDisk->getPartition(index);
    std::scoped_lock lock(fPartitionsLock);
    return index < fPartitions.size() ? fPartitions[index].get() : nullptr;
}

TDisk* TDisk::findPartitionByID(const std::string& id) const {
    if (fFilteredDisk) return fFilteredDisk->findPartitionByID(id);
    std::scoped_lock lock(fPartitionsLock);
    for (const auto& p : fPartitions)
        if (p->getID() == id) return p.get();
    return nullptr;
}

// Takes ownership in either case. A partition with a new ID joins the list; one whose ID is
// already listed is torn down and freed when the call returns, so a caller must not keep using its
// raw pointer after false.
bool TDisk::addPartition(std::unique_ptr<TDisk> partition) {
    if (fFilteredDisk) return fFilteredDisk->addPartition(std::move(partition));
    if (!partition) return false;
    partition->setWholePhysicalDisk(false);
    const std::string id = partition->getID();
    log(TLogLevel::Info, "addPartition ID=%s", id);
    {
        std::scoped_lock lock(fPartitionsLock);
        const bool listed = std::any_of(fPartitions.begin(), fPartitions.end(),
                                        [&](const std::unique_ptr<TDisk>& p) { return p->getID() == id; });
        if (!listed) {
            fPartitions.push_back(std::move(partition));
            return true;
        }
    }
    log(TLogLevel::Warning, "addPartition - partition already in list ID=%s", id);
    // The partition was not moved from on this path. It is torn down after the lock is released,
    // so whatever its closing calls can use fPartitionsLock.
    partition->teardown();
    return false;
}

void TDisk::clearPartitionList() {
    if (fFilteredDisk) return fFilteredDisk->clearPartitionList();
    log(TLogLevel::Info, "TDisk.clearPartitionList");
    std::vector<std::unique_ptr<TDisk>> partitions;
    {
        std::scoped_lock lock(fPartitionsLock);
        partitions.swap(fPartitions);
    }
    // teardown() has to run while the objects are still whole, because their destructors do no
    // counted closing. The list was swapped out first, so other threads already see it empty and
    // are not held up meanwhile.
    for (auto& p : partitions) p->teardown();
}

// Hands the partitions over without tearing them down, so their openings stay as they are and the
// caller becomes responsible for them.
std::vector<std::unique_ptr<TDisk>> TDisk::takePartitionList() {
    if (fFilteredDisk) return fFilteredDisk->takePartitionList();
    log(TLogLevel::Info, "TDisk.takePartitionList");
    std::vector<std::unique_ptr<TDisk>> partitions;
    std::scoped_lock lock(fPartitionsLock);
    partitions.swap(fPartitions);
    return partitions;
}

void TDisk::sortPartitionList() {
    if (fFilteredDisk) return fFilteredDisk->sortPartitionList();
    log(TLogLevel::Info, "TDisk.sortPartitionList");
    std::scoped_lock lock(fPartitionsLock);
    // Sorts just the entries that are partitions, by start block, and leaves the others in their
    // places. With a partition at 500, another kind of disk and a partition at 100, slots 0 and 2
    // are refilled and the order becomes 100, other, 500. The moved-out slots are null in between,
    // which the lock hides from readers.
    std::vector<size_t> slots;
    std::vector<std::unique_ptr<TDisk>> sorted;
    for (size_t i = 0; i < fPartitions.size(); ++i) {
        if (!fPartitions[i]->isPartition()) continue;
        slots.push_back(i);
        sorted.push_back(std::move(fPartitions[i]));
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return a->getParentBaseBlock() < b->getParentBaseBlock();
    });
    for (size_t k = 0; k < slots.size(); ++k) fPartitions[slots[k]] = std::move(sorted[k]);
}

TRangeCollection TDisk::getPartitionTableRanges() const {
    if (fFilteredDisk) return fFilteredDisk->getPartitionTableRanges();
    std::scoped_lock lock(fPartitionsLock);
    // Returns a copy, so the caller can walk the ranges without holding the lock while another
    // thread sets new ones.
    TRangeCollection copy;
    copy.copyItemsFrom(fPartitionTableRanges);
    return copy;
}

void TDisk::setPartitionTableRanges(const TRangeCollection& ranges) {
    if (fFilteredDisk) return fFilteredDisk->setPartitionTableRanges(ranges);
    std::scoped_lock lock(fPartitionsLock);
    fPartitionTableRanges.copyItemsFrom(ranges);
}

void TDisk::dump() {
    log(TLogLevel::Info, "dump: ID=%s", getID());
}

// --- attributes ---

uint64_t TDisk::getErrorCounter() const {
    return fFilteredDisk ? fFilteredDisk->getErrorCounter() : fErrorCounter.load(std::memory_order_relaxed);
}

namespace {
// The innermost ErrorTallyScope of the thread.
thread_local ErrorTallyScope* tErrorTally = nullptr;
}  // namespace

// Links this scope to the one outside it through a thread-local pointer, forming a chain that
// incErrorCounter walks. Scopes have to end in reverse order on the thread that made them, as
// local variables do; the disk must outlive the scope.
ErrorTallyScope::ErrorTallyScope(TDisk& disk) : fDisk(disk), fOuter(std::exchange(tErrorTally, this)) {}

ErrorTallyScope::~ErrorTallyScope() {
    tErrorTally = fOuter;
}

void TDisk::incErrorCounter(uint64_t amount) {
    if (fFilteredDisk) return fFilteredDisk->incErrorCounter(amount);
    fErrorCounter.fetch_add(amount, std::memory_order_relaxed);
    // The disks the failed transfer was asked of, above this one.
    for (const ErrorTallyScope* t = tErrorTally; t; t = t->fOuter) {
        // getErrorCounter reads the counter at the bottom of a filter stack, so that is the one to
        // raise. The comparison avoids counting the error twice when a scope leads back to this
        // disk.
        TDisk* above = t->fDisk.getFilteredDisk();
        if (above != this) above->fErrorCounter.fetch_add(amount, std::memory_order_relaxed);
    }
}

bool TDisk::isLost() const {
    return fFilteredDisk ? fFilteredDisk->isLost() : fLost.load();
}
void TDisk::setLost(bool lost) {
    if (fFilteredDisk) return fFilteredDisk->setLost(lost);
    fLost.store(lost);
}

bool TDisk::isWholePhysicalDisk() const {
    return fFilteredDisk ? fFilteredDisk->isWholePhysicalDisk() : fWholePhysicalDisk.load();
}
void TDisk::setWholePhysicalDisk(bool whole) {
    if (fFilteredDisk) return fFilteredDisk->setWholePhysicalDisk(whole);
    fWholePhysicalDisk.store(whole);
}

TDiskType TDisk::getDiskType() const {
    return fFilteredDisk ? fFilteredDisk->getDiskType() : fDiskType.load();
}
void TDisk::setDiskType(TDiskType type) {
    if (fFilteredDisk) return fFilteredDisk->setDiskType(type);
    fDiskType.store(type);
}

std::string TDisk::getDevicePath() const {
    if (fFilteredDisk) return fFilteredDisk->getDevicePath();
    // The string is copied while the lock is held, since a setter on another thread may replace it
    // at the same time.
    std::scoped_lock lock(fAttrLock);
    return fDevicePath;
}
void TDisk::setDevicePath(const std::string& path) {
    if (fFilteredDisk) return fFilteredDisk->setDevicePath(path);
    std::scoped_lock lock(fAttrLock);
    fDevicePath = path;
}

std::string TDisk::getMountPoint() const {
    if (fFilteredDisk) return fFilteredDisk->getMountPoint();
    std::scoped_lock lock(fAttrLock);
    return fMountPoint;
}
void TDisk::setMountPoint(const std::string& mountPoint) {
    if (fFilteredDisk) return fFilteredDisk->setMountPoint(mountPoint);
    std::scoped_lock lock(fAttrLock);
    fMountPoint = mountPoint;
}

namespace {

// The image or device a disk lies on (through filters and partitions), and the byte of it where the
// disk's byte 0 lies.
const TDisk* outermostDisk(const TDisk* disk, uint64_t& base) {
    base = 0;
    // Stacks are a few disks deep; the limit only guards against a cycle.
    for (int depth = 0; depth < 64; ++depth) {
        // Only a containing disk adds to base; a filter shows the same bytes as the disk beneath.
        // A partition 1 MiB into a partition that starts at 2 MiB gives a base of 3 MiB. An
        // overflow, or 64 steps without reaching the bottom, gives null.
        uint64_t first = 0;
        if (const TDisk* filtered = disk->filteredDisk()) {
            disk = filtered;
        } else if (const TDisk* parent = disk->containingDisk(first)) {
            if (!checkedAdd(base, first, base)) return nullptr;
            disk = parent;
        } else {
            return disk;
        }
    }
    return nullptr;
}

}  // namespace

// Returns true if the claimed range, moved to bytes of the outermost disk, ends past what that
// disk holds. For a disk lying at byte 1000000, a claim of 0 to 5000000 ends at 6000000; an image
// of 4000000 bytes is then 2000000 short. An empty claim or an overflow returns false.
bool TDisk::noteEndsEarly(const std::string& what, uint64_t claimedStart, uint64_t claimedEnd) {
    uint64_t base = 0, start = 0, end = 0;
    const TDisk* outer = outermostDisk(this, base);
    if (!outer || claimedEnd <= claimedStart || !checkedAdd(base, claimedStart, start) ||
        !checkedAdd(base, claimedEnd, end))
        return false;
    const uint64_t held = outer->getSize();
    if (end <= held) return false;
    auto* image = const_cast<TDisk*>(outer);
    {
        std::scoped_lock lock(image->fAttrLock);
        // The first note is kept and later ones are dropped without a log line, so one short image
        // gives one warning however many structures on it reach past the end.
        if (!image->fEndsEarlyNote.empty()) return true;
        // Uses fName directly because getName() would take fAttrLock, which is already held. The
        // outermost disk has no filter beneath it, so the field is the right name. For the same
        // reason the log call below waits until the lock is released.
        image->fEndsEarlyNote =
            Format("%s ends early: %s claims %u bytes from byte %u, but the image holds %u bytes (%u bytes "
                   "missing)",
                   image->fName, what, end - start, start, held, end - held);
    }
    image->log(TLogLevel::Warning, "%s", image->endsEarlyNote());
    return true;
}

// Translates a byte of this disk to a byte of the outermost one. If the walk or the addition
// fails, the offset comes back unchanged, and the caller cannot tell that from a base of 0.
uint64_t TDisk::outermostByte(uint64_t offset) const {
    uint64_t base = 0, byte = 0;
    return outermostDisk(this, base) && checkedAdd(base, offset, byte) ? byte : offset;
}

// The note is kept on the outermost disk, so all partitions and filters over the same image report
// the same text. It is empty while nothing has been found to end early.
std::string TDisk::endsEarlyNote() const {
    uint64_t base = 0;
    const TDisk* outer = outermostDisk(this, base);
    if (!outer) return {};
    std::scoped_lock lock(outer->fAttrLock);
    return outer->fEndsEarlyNote;
}

std::string TDisk::getName() const {
    if (fFilteredDisk) return fFilteredDisk->getName();
    std::scoped_lock lock(fAttrLock);
    return fName;
}
void TDisk::setName(const std::string& name) {
    if (fFilteredDisk) return fFilteredDisk->setName(name);
    std::scoped_lock lock(fAttrLock);
    fName = name;
}

uint64_t TDisk::getFileSystemOffset() const {
    return fFilteredDisk ? fFilteredDisk->getFileSystemOffset() : fFileSystemOffset.load();
}
void TDisk::setFileSystemOffset(uint64_t offset) {
    if (fFilteredDisk) return fFilteredDisk->setFileSystemOffset(offset);
    fFileSystemOffset.store(offset);
}

// Walks to the bottom of the filter stack and returns this object when there is no filter, so the
// result is never null. The setters must not build a cycle, as the walk has no limit.
TDisk* TDisk::getFilteredDisk() {
    TDisk* d = this;
    while (d->fFilteredDisk) d = d->fFilteredDisk;
    return d;
}

const TDisk* TDisk::getFilteredDisk() const {
    const TDisk* d = this;
    while (d->fFilteredDisk) d = d->fFilteredDisk;
    return d;
}

std::string GetDiskClassName(const TDisk* disk) {
    return disk ? disk->diskKindName() : "Unknown type";
}

// --- test switches ---

void InitDiskModule(int argc, const char* const* argv) {
    // Starts at 1 to pass over the program's name. Arguments are compared whole after ASCII
    // letters are raised to capitals, so -simReadErrors works too; unknown ones are ignored. A
    // switch can only be turned on here, not off.
    for (int i = 1; i < argc; ++i) {
        if (!argv[i]) continue;
        std::string arg(argv[i]);
        for (char& c : arg)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (arg == "-SIMREADERRORS") SetSimulateReadErrors(true);
        if (arg == "-SIMCORRUPTDISK") SetSimulateCorruptDisk(true);
    }
}

void SetSimulateReadErrors(bool on) {
    gSimulateReadErrors.store(on);
}
void SetSimulateCorruptDisk(bool on) {
    gSimulateCorruptDisk.store(on);
}
bool SimulateReadErrors() {
    return gSimulateReadErrors.load();
}
bool SimulateCorruptDisk() {
    return gSimulateCorruptDisk.load();
}
bool DiskSimulationActive() {
    return SimulateReadErrors() || SimulateCorruptDisk();
}

// Until the partition-table parser is linked in, a disk has no partitions.
__attribute__((weak, noinline)) bool ScanPartitionTable(TDisk&) {
    // The weak symbol gives way to an ordinary definition at link time; with this one in use,
    // scanPartitionTable() returns false and adds nothing to the list.
    return false;
}

}  // namespace salvor
