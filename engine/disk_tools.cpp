// The engine's whole-disk tools: image files, restoring them, disk copy, disk refresh and disk wipe.
//
// Every tool moves the disk in chunks of the scan burst size (one allocation per run). Blocks that cannot
// be read are never passed on as zeros: an image, a copy or a restored disk holds kUnreadableFill there
// and the blocks are listed (lastBadBlocks), a refresh leaves them alone on the disk. A target is opened
// only after the overlap check (nothing that writes the source of the operation or of the recovery), and
// an operation gives true only when every block was read, every byte it meant to write reached its
// target and the target was flushed; one that went through over unreadable blocks is completed, not true.
// An image file whose length is no multiple of the block size ends in a partial block (the disk's tail):
// every tool reads, writes or wipes it as it does the whole blocks, and lists it as the block after the
// last whole one when it cannot be read.
//
// The disks a tool reads are read around the read cache and around the system's file cache (uncached
// reads), into page-aligned buffers that go to the device without a copy. Image and copy read as a
// rescue does (rescuePass): every run of the disk whole first, going on past the areas that fail, then
// those narrowed down to single blocks; a second thread writes what was read meanwhile. Refresh reads
// block by block in order, and a read that gives up after many failures is taken up again after them,
// so that no block is left unread.
// No tool writes a target that is, or backs, a device in use.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <span>
#include <thread>
#include <utility>

#include "core/engine_utils.h"
#include "core/exception.h"
#include "core/format.h"
#include "core/unique_fd.h"
#include "disk/block_pass.h"
#include "disk/cached_disk.h"
#include "disk/disk.h"
#include "disk/fd_transfer.h"
#include "engine/disk_tools.h"
#include "engine/recovery.h"
#include "platform/source_check.h"

namespace salvor {

namespace {

// A chunk never exceeds this, whatever the options say.
constexpr uint64_t kMaxChunkBytes = 0x4000000;

// The bytes of a chunk: the burst size (at least one block), in whole blocks of blockSize.
uint64_t chunkOf(int32_t burstSize, uint64_t blockSize) {
    const uint64_t burst =
        std::min<uint64_t>(burstSize > 0 ? static_cast<uint64_t>(burstSize) : 0, kMaxChunkBytes);
    const uint64_t bytes = std::max(burst, blockSize);
    return bytes - bytes % blockSize;
}

// Every tool needs its buffer: memory refused ends it.
void needBuffer(const PageBuffer& buffer, uint64_t bytes) {
    if (!buffer.data()) throw EFatalError(Format("no memory for a buffer of %u bytes", bytes));
}

// Fills bytes that start at a block boundary with the unreadable-block pattern.
void fillPattern(uint8_t* at, uint64_t bytes) {
    const size_t patternSize = sizeof kUnreadableFill - 1;
    for (uint64_t i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(kUnreadableFill[i % patternSize]);
}

// Fills the listed blocks of a chunk that starts at firstBlock with the unreadable-block pattern.
void fillUnreadable(uint8_t* chunk, const ReadStatus& status, uint64_t firstBlock, uint64_t blockSize) {
    for (const BlockSpan& span : status.zeroFilled)
        fillPattern(chunk + (span.first - firstBlock) * blockSize, span.count() * blockSize);
}

// Adds a read's spans to the operation's list, merging a span that continues the last one.
void addBadSpans(std::vector<BlockSpan>& list, const ReadStatus& status) {
    for (const BlockSpan& span : status.zeroFilled) {
        if (!list.empty() && list.back().last + 1 == span.first)
            list.back().last = span.last;
        else
            list.push_back(span);
    }
}

// Where a piece of bytes that starts at a block boundary lands on a disk: whole blocks (the last one
// padded with zeros) and, where the piece runs past the last whole block, the disk's tail (padded to its
// length). An image file's partial last block is part of the disk it holds.
struct PieceLayout {
    uint64_t firstBlock = 0;
    uint64_t blocks = 0;
    uint64_t tailBytes = 0;
    bool fits = false;
    uint64_t bytes(uint64_t blockSize) const { return blocks * blockSize + tailBytes; }
};

PieceLayout layoutOf(const TDisk& disk, uint64_t at, uint64_t bytes) {
    const uint64_t blockSize = disk.getBlockSize();
    PieceLayout layout;
    layout.firstBlock = at / blockSize;
    layout.blocks = bytes / blockSize;
    const uint64_t rest = bytes % blockSize;
    const uint64_t blockCount = disk.getBlockCount();
    if (layout.firstBlock > blockCount || layout.blocks > blockCount - layout.firstBlock) return layout;
    if (rest > 0) {
        if (layout.firstBlock + layout.blocks < blockCount)
            ++layout.blocks;
        else if (rest <= disk.getTailBytes())
            layout.tailBytes = disk.getTailBytes();
        else
            return layout;
    }
    layout.fits = true;
    return layout;
}

// Writes the piece as layoutOf places it; data has room for the padding, which is zeroed here.
bool writePiece(TDisk& disk, const PieceLayout& layout, uint8_t* data, uint64_t bytes) {
    const uint64_t blockSize = disk.getBlockSize();
    const uint64_t padded = layout.bytes(blockSize);
    std::memset(data + bytes, 0, static_cast<size_t>(padded - bytes));
    if (layout.blocks > 0 && !disk.writeBlocks(static_cast<uint32_t>(layout.blocks), data, layout.firstBlock))
        return false;
    return layout.tailBytes == 0 ||
           disk.writeTail({data + layout.blocks * blockSize, static_cast<size_t>(layout.tailBytes)});
}

// Reads back what writePiece wrote; false when any of it could not be read.
bool readPiece(TDisk& disk, const PieceLayout& layout, uint8_t* out) {
    const uint64_t blockSize = disk.getBlockSize();
    if (layout.blocks > 0) {
        ReadStatus status;
        if (!disk.readBlocks({out, static_cast<size_t>(layout.blocks * blockSize)}, layout.firstBlock,
                             status) ||
            status.skipped())
            return false;
    }
    return layout.tailBytes == 0 ||
           disk.readTail({out + layout.blocks * blockSize, static_cast<size_t>(layout.tailBytes)});
}

// Fills the padding after a piece's bytes with what the target holds there, so that writing the piece's
// whole blocks (or the whole tail) changes no byte past the piece: a copy onto a larger disk leaves the
// target's bytes after the source's end as they were. Where the target cannot be read there, the padding
// stays zeros and the log says so. scratch holds a block and the tail.
void keepTargetAfterPiece(TDisk& disk, const PieceLayout& layout, uint8_t* data, uint64_t bytes,
                          uint8_t* scratch) {
    const uint64_t blockSize = disk.getBlockSize();
    const uint64_t padded = layout.bytes(blockSize);
    if (bytes >= padded) return;
    // The unit the piece ends in: the tail, or its last whole block.
    const bool inTail = layout.tailBytes > 0;
    const uint64_t unitStart = inTail ? layout.blocks * blockSize : (layout.blocks - 1) * blockSize;
    const uint64_t unitBytes = padded - unitStart;
    bool read = false;
    if (inTail) {
        read = disk.readTail({scratch, static_cast<size_t>(unitBytes)});
    } else {
        ReadStatus status;
        read = disk.readBlocks({scratch, static_cast<size_t>(unitBytes)},
                               layout.firstBlock + layout.blocks - 1, status) &&
               !status.skipped();
    }
    if (!read) {
        const uint64_t zeros = padded - bytes;
        Logger().LogFmt(TLogLevel::Warning,
                        "The %d %s of %s after the written data (byte offset %d) cannot be read and %s "
                        "written as zeros",
                        zeros, zeros == 1 ? "byte" : "bytes", disk.getName(),
                        layout.firstBlock * blockSize + bytes, zeros == 1 ? "is" : "are");
        std::memset(data + bytes, 0, static_cast<size_t>(padded - bytes));
        return;
    }
    std::memcpy(data + bytes, scratch + (bytes - unitStart), static_cast<size_t>(padded - bytes));
}

// Adds one block to the list, merging it with a span it continues.
void addBadBlock(std::vector<BlockSpan>& list, uint64_t block) {
    ReadStatus status;
    status.addZeroFilled(block, 1);
    addBadSpans(list, status);
}

// The disks a disk's blocks come from: itself, the disk it filters, the disks it is a range of.
std::vector<const TDisk*> diskChain(const TDisk* disk) {
    std::vector<const TDisk*> chain;
    for (int depth = 0; disk && depth < 16; ++depth) {
        chain.push_back(disk);
        if (disk->filteredDisk()) {
            disk = disk->filteredDisk();
            continue;
        }
        uint64_t firstByte = 0;
        disk = disk->containingDisk(firstByte);
    }
    return chain;
}

// Opens a disk and closes it again when the scope ends.
class OpenedDisk {
public:
    OpenedDisk(TDisk* disk, bool writable) : fDisk(disk), fOpen(disk && disk->open(writable)) {}
    ~OpenedDisk() {
        if (fOpen) fDisk->close();
    }
    OpenedDisk(const OpenedDisk&) = delete;
    OpenedDisk& operator=(const OpenedDisk&) = delete;
    explicit operator bool() const { return fOpen; }

private:
    TDisk* fDisk;
    bool fOpen;
};

// --- the rescue pass of image and copy ---

// Image and copy read the disk in runs of the chunk size, each tried whole; the area of a run that failed
// is read again after the pass in pieces of an eighth of it, down to clusters of kClusterBytes, and a
// cluster that fails block by block.
constexpr uint64_t kClusterBytes = 0x10000;
constexpr uint64_t kNarrowingSplit = 8;
// Runs read ahead of the writer, and the one being written.
constexpr size_t kPipelineBuffers = 3;
// The blocks of a cluster, where the cluster's bytes are a multiple of alignBytes; else 0.
uint64_t asideGrain(uint64_t blockSize, uint64_t alignBytes) {
    const uint64_t blocks = std::max<uint64_t>(1, kClusterBytes / blockSize);
    return alignBytes > 0 && blocks * blockSize % alignBytes == 0 ? blocks : 0;
}

// Sorts the spans and merges those that overlap or touch.
void mergeSpans(std::vector<BlockSpan>& spans) {
    std::sort(spans.begin(), spans.end(),
              [](const BlockSpan& a, const BlockSpan& b) { return a.first < b.first; });
    std::vector<BlockSpan> merged;
    for (const BlockSpan& s : spans) {
        if (!merged.empty() && merged.back().last + 1 >= s.first)
            merged.back().last = std::max(merged.back().last, s.last);
        else
            merged.push_back(s);
    }
    spans.swap(merged);
}

// Turns O_DIRECT on or off for the writes through fd; false when it could not be set so.
bool setDirectWrites(int fd, bool on) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    return ::fcntl(fd, F_SETFL, on ? flags | O_DIRECT : flags & ~O_DIRECT) == 0;
}

enum class RunRead { read, failed, refused };

// One read of several blocks tried whole: read (status lists the blocks listed bad that were skipped),
// failed (only its first status.runDoneBlocks are known), or refused (the disk is closed or gone).
RunRead readRun(TDisk& disk, std::span<uint8_t> out, uint64_t firstBlock, ReadStatus& status) {
    const RunReadScope whole;
    if (disk.readBlocks(out, firstBlock, status)) return RunRead::read;
    return status.runFailed || status.gaveUp ? RunRead::failed : RunRead::refused;
}

// Reads an area set aside where a read failed as ddrescue narrows a failed area down: in pieces of an
// eighth of it, each tried whole, the part of a piece that fails after what it gave the same way, down
// to clusters; a cluster that fails block by block from each of its edges inwards to the first block
// that fails, then the blocks between those one by one. Every block is read alone or in a read that
// gave it, so no readable block next to a bad one is lost, and a failing block is tried once alone. out
// holds zeros at the unreadable blocks, which status lists (ascending). False when a read was refused or
// goOn said stop.
class RunNarrower {
public:
    RunNarrower(TDisk& disk, std::span<uint8_t> out, uint64_t firstBlock, ReadStatus& status,
                const std::function<bool()>& goOn)
        : fDisk(disk), fOut(out), fFirst(firstBlock), fStatus(status), fGoOn(goOn),
          fBlockSize(disk.getBlockSize()), fCluster(std::max<uint64_t>(1, kClusterBytes / fBlockSize)) {}

    // failedAlone: the area's own read failed, not only a larger read around it.
    bool narrow(bool failedAlone) {
        fStatus.clear();
        const uint64_t count = fOut.size() / fBlockSize;
        // An area no larger than a cluster set aside next to a failure is tried whole before it is
        // trimmed: the failure may lie past it.
        if (!failedAlone && count > 1 && count <= fCluster) {
            const RunRead read = readRun(fDisk, fOut, fFirst, fStatus);
            if (read == RunRead::refused) return false;
            if (read == RunRead::read) return true;
            fStatus.clear();
        }
        return split(fFirst, count);
    }

private:
    std::span<uint8_t> blocksAt(uint64_t block, uint64_t count) const {
        return fOut.subspan(static_cast<size_t>((block - fFirst) * fBlockSize),
                            static_cast<size_t>(count * fBlockSize));
    }

    // A failed piece: its parts tried whole, the failed ones narrowed further.
    bool split(uint64_t first, uint64_t count) {
        if (count <= fCluster) return trim(first, count);
        const uint64_t part = std::max(fCluster, (count + kNarrowingSplit - 1) / kNarrowingSplit);
        for (uint64_t at = first; at < first + count; at += part) {
            if (!fGoOn()) return false;
            const uint64_t n = std::min(part, first + count - at);
            ReadStatus piece;
            const RunRead read = readRun(fDisk, blocksAt(at, n), at, piece);
            if (read == RunRead::refused) return false;
            if (read == RunRead::read) {
                fStatus.addZeroFilledWithin(piece.zeroFilled, at, at + n);
            } else {
                // What the failed read gave before it failed is kept; the rest is narrowed further.
                const uint64_t done = piece.runDoneBlocks < n ? piece.runDoneBlocks : 0;
                fStatus.addZeroFilledWithin(piece.zeroFilled, at, at + done);
                if (!split(at + done, n - done)) return false;
            }
        }
        return true;
    }

    // A failed cluster, block by block: from each edge inwards to the first that fails, then between.
    bool trim(uint64_t first, uint64_t count) {
        std::vector<uint64_t> bad;
        bool refused = false;
        auto single = [&](uint64_t block) {  // true when the block was read
            ReadStatus one;
            const bool ok = fDisk.readBlocks(blocksAt(block, 1), block, one);
            if (!ok && !one.gaveUp) {
                refused = true;
                return false;
            }
            if (ok && !one.skipped()) return true;
            bad.push_back(block);
            return false;
        };
        uint64_t lo = first, hi = first + count;  // the blocks not tried yet: [lo, hi)
        while (lo < hi && !refused)
            if (!single(lo++)) break;
        while (lo < hi && !refused)
            if (!single(--hi)) break;
        for (; lo < hi && !refused; ++lo) single(lo);
        if (refused) return false;
        std::sort(bad.begin(), bad.end());
        for (uint64_t b : bad) fStatus.addZeroFilled(b, 1);
        return true;
    }

    TDisk& fDisk;
    std::span<uint8_t> fOut;
    uint64_t fFirst;
    ReadStatus& fStatus;
    const std::function<bool()>& fGoOn;
    uint64_t fBlockSize;
    uint64_t fCluster;
};

// Hands the runs a pass has read to a writer thread, so that the next runs are read while the last is
// written. Owns its buffers; the write runs on its thread, one run at a time, in the order submitted.
class WriterPipeline {
public:
    // Writes bytes of data at firstBlock; counted is false for a run written before (an image's fill of a
    // run that failed, now narrowed down). False when the write failed.
    using Write = std::function<bool(uint8_t* data, uint64_t bytes, uint64_t firstBlock, bool counted)>;

    WriterPipeline(uint64_t bufferBytes, Write write)
        : fWrite(std::move(write)), fStride(strideOf(bufferBytes)),
          fRegion(static_cast<size_t>(fStride * kPipelineBuffers), PageBuffer::LargePages::yes) {
        needBuffer(fRegion, fStride * kPipelineBuffers);
        for (size_t i = 0; i < kPipelineBuffers; ++i) fFree.push_back(fRegion.data() + i * fStride);
        fThread = std::thread([this] { loop(); });
    }
    // Writes what was submitted, then ends the thread.
    ~WriterPipeline() {
        {
            std::scoped_lock lock(fLock);
            fClosing = true;
        }
        fChanged.notify_all();
        fThread.join();
    }
    WriterPipeline(const WriterPipeline&) = delete;
    WriterPipeline& operator=(const WriterPipeline&) = delete;

    // A buffer to read a run into; waits for the writer to free one. nullptr once a write failed.
    uint8_t* acquire() {
        std::unique_lock lock(fLock);
        fChanged.wait(lock, [&] { return !fFree.empty() || fFailed; });
        if (fFailed) return nullptr;
        uint8_t* buffer = fFree.back();
        fFree.pop_back();
        return buffer;
    }
    // Gives back a buffer that is not written.
    void release(uint8_t* buffer) {
        {
            std::scoped_lock lock(fLock);
            fFree.push_back(buffer);
        }
        fChanged.notify_all();
    }
    void submit(uint8_t* buffer, uint64_t bytes, uint64_t firstBlock, bool counted) {
        {
            std::scoped_lock lock(fLock);
            fJobs.push_back({buffer, bytes, firstBlock, counted});
        }
        fChanged.notify_all();
    }
    // Waits until every run submitted is written; false when a write failed. What a write threw is
    // thrown here, on the caller's thread.
    bool finish() {
        std::unique_lock lock(fLock);
        fChanged.wait(lock, [&] { return (fJobs.empty() && !fBusy) || fFailed; });
        if (fError) std::rethrow_exception(std::exchange(fError, nullptr));
        return !fFailed;
    }

private:
    struct Job {
        uint8_t* data;
        uint64_t bytes;
        uint64_t firstBlock;
        bool counted;
    };

    void loop() {
        while (true) {
            Job job{};
            {
                std::unique_lock lock(fLock);
                fChanged.wait(lock, [&] { return !fJobs.empty() || fClosing; });
                if (fJobs.empty()) return;
                job = fJobs.front();
                fJobs.pop_front();
                fBusy = !fFailed;
                if (fFailed) {
                    fFree.push_back(job.data);
                    continue;
                }
            }
            bool ok = false;
            try {
                ok = fWrite(job.data, job.bytes, job.firstBlock, job.counted);
            } catch (const std::exception&) {
                fError = std::current_exception();
            }
            {
                std::scoped_lock lock(fLock);
                fBusy = false;
                fFailed = fFailed || !ok;
                fFree.push_back(job.data);
            }
            fChanged.notify_all();
        }
    }

    // Each buffer starts at a large page.
    static uint64_t strideOf(uint64_t bufferBytes) {
        return (bufferBytes + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes;
    }

    Write fWrite;
    uint64_t fStride;
    PageBuffer fRegion;
    std::mutex fLock;
    std::condition_variable fChanged;
    std::vector<uint8_t*> fFree;
    std::deque<Job> fJobs;
    bool fBusy = false;
    bool fFailed = false;
    bool fClosing = false;
    std::exception_ptr fError;
    std::thread fThread;
};

// What a rescue pass asks of its tool.
struct RescueHooks {
    // A run in its final form (unreadable blocks hold kUnreadableFill): submit it to the pipeline (or
    // release it). narrowed: read again after its whole read failed.
    std::function<void(uint8_t* buffer, uint64_t firstBlock, uint64_t blocks, bool narrowed)> write;
    // A run whose whole read failed: buffer holds its first kept blocks in their final form, then the
    // aside blocks set aside to be narrowed down; the tool fills and submits the buffer, or releases it.
    std::function<void(uint8_t* buffer, uint64_t firstBlock, uint64_t kept, uint64_t aside)> failed;
    // Progress by blocks in their final form; false to stop.
    std::function<bool(uint64_t done, uint64_t total)> progress;
};

// Reads blocks [0, blocks) of disk as a rescue does: runs of runBlocks over the whole disk first, going
// on past a run that fails, then the failed areas narrowed down (RunNarrower). Where a failed read gave
// the blocks before its failure, those are kept and only a cluster after them is set aside, growing
// twofold with each read after it that fails at once, and the pass goes on after it, as ddrescue skips
// ahead; a read that gave nothing sets its whole run aside. Set-aside areas begin and end at multiples
// of alignBlocks (or the run's own ends), so that a tool's pieces stay aligned; 0 sets whole runs aside.
// The unreadable blocks are added to bad (unordered; mergeSpans orders them); a pass that stops early
// adds the areas it did not narrow down, as those hold no disk data either. False when it stopped (a
// refused read, a failed write, the user).
bool rescuePass(TDisk& disk, uint64_t blocks, uint64_t runBlocks, uint64_t alignBlocks,
                WriterPipeline& pipeline, std::vector<BlockSpan>& bad, const RescueHooks& hooks) {
    const uint64_t blockSize = disk.getBlockSize();
    std::vector<BlockSpan> failed;
    std::vector<bool> failedAlone;  // of each failed area: its own read failed
    size_t narrowed = 0;
    uint64_t pending = 0;
    uint64_t swept = 0;
    uint64_t skip = 0;  // the blocks set aside after the last failure, while the reads after it fail
    auto stop = [&] {
        bad.insert(bad.end(), failed.begin() + static_cast<std::ptrdiff_t>(narrowed), failed.end());
        return false;
    };
    auto useStatus = [&](uint8_t* buffer, const ReadStatus& status, uint64_t firstBlock, uint64_t end) {
        ReadStatus kept;
        kept.addZeroFilledWithin(status.zeroFilled, firstBlock, end);
        fillUnreadable(buffer, kept, firstBlock, blockSize);
        bad.insert(bad.end(), kept.zeroFilled.begin(), kept.zeroFilled.end());
    };
    auto alignDown = [&](uint64_t block) { return block - block % alignBlocks; };
    for (uint64_t block = 0; block < blocks;) {
        const uint64_t n = std::min(runBlocks, blocks - block);
        uint8_t* buffer = pipeline.acquire();
        if (!buffer) return stop();
        ReadStatus status;
        const RunRead read = readRun(disk, {buffer, static_cast<size_t>(n * blockSize)}, block, status);
        if (read == RunRead::refused) {
            pipeline.release(buffer);
            Logger().LogFmt(TLogLevel::Error, "Disk read error at block=%d, count=%d. Exiting.", block, n);
            return stop();
        }
        uint64_t next = block + n;
        if (read == RunRead::failed) {
            uint64_t asideFirst = block;
            if (alignBlocks > 0 && status.runDoneBlocks < n)
                asideFirst = std::max(block, alignDown(block + status.runDoneBlocks));
            if (asideFirst > block || skip > 0) {
                skip =
                    asideFirst > block ? alignBlocks : std::min(2 * skip, std::max(runBlocks, alignBlocks));
                next = std::min(next, std::max(asideFirst + 1, alignDown(asideFirst + skip)));
            }
            useStatus(buffer, status, block, asideFirst);
            failed.push_back({asideFirst, next - 1});
            failedAlone.push_back(asideFirst == block && next == block + n);
            pending += next - asideFirst;
            hooks.failed(buffer, block, asideFirst - block, next - asideFirst);
        } else {
            skip = 0;
            useStatus(buffer, status, block, next);
            hooks.write(buffer, block, n, false);
        }
        block = next;
        swept = block;
        if (!hooks.progress(swept - pending, blocks)) return stop();
    }
    if (!failed.empty())
        Logger().LogFmt(TLogLevel::Info,
                        "%d runs of %s could not be read whole: reading them again in pieces",
                        static_cast<uint64_t>(failed.size()), disk.getName());
    for (; narrowed < failed.size(); ++narrowed) {
        const BlockSpan run = failed[narrowed];
        uint8_t* buffer = pipeline.acquire();
        if (!buffer) return stop();
        ReadStatus status;
        const std::function<bool()> goOn = [&] { return hooks.progress(swept - pending, blocks); };
        if (!RunNarrower(disk, {buffer, static_cast<size_t>(run.count() * blockSize)}, run.first, status,
                         goOn)
                 .narrow(failedAlone[narrowed])) {
            pipeline.release(buffer);
            return stop();
        }
        useStatus(buffer, status, run.first, run.last + 1);
        hooks.write(buffer, run.first, run.count(), true);
        pending -= run.count();
        if (!hooks.progress(swept - pending, blocks)) {
            ++narrowed;
            return stop();
        }
    }
    return true;
}

// --- the restore's reads of its image file ---

// Reads bytes of an image file at byte at (a block boundary) into data. Where the file cannot be read (an
// image kept on a failing disk) the piece is read again in clusters, and a cluster that fails block by
// block: a block that fails holds the unreadable-block pattern and is listed, the rest is kept. False
// when the file ends before the piece.
bool readImagePiece(int fd, uint8_t* data, uint64_t bytes, uint64_t at, uint64_t blockSize,
                    std::vector<BlockSpan>& bad) {
    if (transferAll(::pread, fd, data, bytes, at)) return true;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) < at + bytes) return false;
    const uint64_t cluster = std::max(blockSize, kClusterBytes - kClusterBytes % blockSize);
    for (uint64_t from = 0; from < bytes; from += cluster) {
        const uint64_t n = std::min(cluster, bytes - from);
        if (n > blockSize && transferAll(::pread, fd, data + from, n, at + from)) continue;
        for (uint64_t b = from; b < from + n; b += blockSize) {
            const uint64_t m = std::min(blockSize, from + n - b);
            if (transferAll(::pread, fd, data + b, m, at + b)) continue;
            fillPattern(data + b, m);
            addBadBlock(bad, (at + b) / blockSize);
        }
    }
    return true;
}

}  // namespace

std::string whyDiskTargetRefused(const TDisk* target, const TDisk* source, const std::string& sourceFile,
                                 const TDisk* recoverySource) {
    if (!target) return "no target disk";
    const std::string targetPath = sourcePathOf(*target);
    // A file or device under a mounted file system (a loop device's backing file included) is written
    // by that file system too: writing it underneath corrupts both.
    if (std::string why = whyTargetInUse(targetPath); !why.empty()) return why;
    std::vector<std::string> sources;
    const std::vector<const TDisk*> targetChain = diskChain(target);
    for (const TDisk* other : {source, recoverySource}) {
        if (!other) continue;
        for (const TDisk* s : diskChain(other))
            if (std::find(targetChain.begin(), targetChain.end(), s) != targetChain.end())
                return other == source
                           ? "the target and the source are the same disk, or one lies on the other"
                           : "the target is the disk being recovered, or lies on it";
        sources.push_back(sourcePathOf(*other));
    }
    if (source && !layoutOf(*target, 0, source->getTotalBytes()).fits)
        return Format("the target (%s, %d bytes) is smaller than the source (%s, %d bytes)",
                      FormatSize(target->getTotalBytes()), target->getTotalBytes(),
                      FormatSize(source->getTotalBytes()), source->getTotalBytes());
    if (!sourceFile.empty()) sources.push_back(sourceFile);
    for (const std::string& s : sources) {
        if (s.empty() || targetPath.empty()) continue;
        std::string why = whyTargetWritesSource(targetPath, s);
        if (why.empty()) why = whyTargetWritesSource(s, targetPath);
        if (!why.empty()) return why;
    }
    return {};
}

bool DiskToolOperation::run(OperationContext& context) {
    fContext = &context;
    fBadBlocks.clear();
    fUnwritable.clear();
    fListBlockSize = 0;
    fCompleted = false;
    context.counters().bytesDone = 0;
    context.counters().cancelled = false;
    try {
        fCompleted = body();
    } catch (const std::exception& e) {
        context.countFatalError();
        logCaught(e);
        fCompleted = false;
    }
    mergeSpans(fBadBlocks);
    mergeSpans(fUnwritable);
    // The window names the first ranges; the log names every one.
    auto logRanges = [&](const std::vector<BlockSpan>& spans, const char* what) {
        uint64_t blocks = 0;
        for (const BlockSpan& span : spans) blocks += span.count();
        if (blocks > 0)
            log(TLogLevel::Warning, "%s: %d blocks of %d bytes %s, in %d ranges:", fName, blocks,
                fListBlockSize, std::string(what), static_cast<uint64_t>(spans.size()));
        for (const BlockSpan& span : spans) {
            if (span.count() == 1)
                log(TLogLevel::Warning, "%s: block %d %s", fName, span.first, std::string(what));
            else
                log(TLogLevel::Warning, "%s: blocks %d-%d %s", fName, span.first, span.last,
                    std::string(what));
        }
    };
    logRanges(fBadBlocks, "could not be read");
    logRanges(fUnwritable, "could not be written");
    // Blocks that could not be read make no success, even where everything else was done.
    const bool result = fCompleted && fBadBlocks.empty() && fUnwritable.empty();
    log(TLogLevel::Info, "%s: result=%d, completed=%d, bytes written=%d, unreadable ranges listed=%d", fName,
        result ? 1 : 0, fCompleted ? 1 : 0, bytesDone(), static_cast<uint64_t>(fBadBlocks.size()));
    if (fCompleted) context.progressDone();
    return result;
}

bool DiskToolOperation::progress(uint64_t done, uint64_t total) {
    const double percent = total ? static_cast<double>(done) * 100.0 / static_cast<double>(total) : -1;
    if (fContext->progress(false, percent)) return true;
    fContext->counters().cancelled = true;
    return false;
}

void DiskToolOperation::addBytesDone(uint64_t bytes) {
    fContext->counters().bytesDone += static_cast<int64_t>(bytes);
}

int64_t DiskToolOperation::bytesDone() const {
    return fContext->counters().bytesDone.load();
}

uint64_t DiskToolOperation::chunkBytes(uint64_t blockSize) const {
    return chunkOf(fSettings.burstSizeBytes, blockSize);
}

bool CreateImageOperation::body() {
    TDisk* const disk = fDisk;
    const std::string& fileName = fFileName;
    log(TLogLevel::Info, "doCreateImageFile file=%s, disk=%s", fileName,
        disk ? disk->getName() : std::string());
    if (!disk) throw EFatalError("Error opening disk!");
    std::string why = whyTargetWritesSource(fileName, sourcePathOf(*disk));
    if (why.empty() && fSettings.recoverySource)
        why = whyTargetWritesSource(fileName, sourcePathOf(*fSettings.recoverySource));
    if (!why.empty()) {
        log(TLogLevel::Error, "The image file %s would overwrite the disk it images: %s", fileName, why);
        return false;
    }
    OpenedDisk opened(disk, false);
    if (!opened) throw EFatalError("Error opening disk!");
    const UncachedReadsScope uncached(disk);
    const ReadOnceScope once;
    // A new file only: an existing file (or a link planted in its place) is never replaced.
    UniqueFd fd(::open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        log(TLogLevel::Error, "error creating image file \"%s\"!: %s", fileName,
            std::string(std::strerror(errno)));
        return false;
    }
    bool written = false;
    try {
        written = writeImage(fd.get());
    } catch (const std::exception&) {
        keepOrRemovePartial(fd.get());  // the operation's boundary logs the error itself
        throw;
    }
    if (!written) keepOrRemovePartial(fd.get());
    return written;
}

bool CreateImageOperation::writeImage(int fd) {
    TDisk* const disk = fDisk;
    const std::string& fileName = fFileName;
    const uint64_t diskBytes = disk->getTotalBytes();
    struct statvfs vfs {};
    if (fSettings.checkFreeSpace && ::fstatvfs(fd, &vfs) == 0 &&
        diskBytes > uint64_t{vfs.f_bavail} * vfs.f_frsize) {
        log(TLogLevel::Error,
            "%s free space at %s. That is not enough space to store the image %s with a size of %s",
            FormatSize(uint64_t{vfs.f_bavail} * vfs.f_frsize), fileName, disk->getName(),
            FormatSize(diskBytes));
        return false;
    }
    const uint64_t blockSize = disk->getBlockSize();
    fListBlockSize = blockSize;
    const uint64_t blocks = disk->getBlockCount();
    const uint64_t tail = disk->getTailBytes();
    const uint64_t chunk = chunkBytes(blockSize);
    log(TLogLevel::Debug,
        "disk.BlockCount=%d; disk.BlockSize=%d; bufSize=%d; bufBlkCount=%d; scanParams.ScanBurstSize=%d",
        blocks, blockSize, chunk, chunk / blockSize, fSettings.burstSizeBytes);
    // The image goes past the file cache where its file system allows it: the bytes are not copied once
    // more, and the flush at the end has nothing left to write. A piece that is not aligned for it (the
    // partial last block) or that the file system refuses goes through the cache.
    bool direct = setDirectWrites(fd, true);
    // Every byte that reaches the file is counted, so that a failure says how much of the image is there.
    auto writeAt = [&](const uint8_t* data, uint64_t bytes, uint64_t at, bool counted) {
        for (uint64_t done = 0; done < bytes;) {
            if (direct && ((at + done) % kDirectAlignment != 0 || (bytes - done) % kDirectAlignment != 0))
                direct = !setDirectWrites(fd, false);
            const ssize_t n =
                ::pwrite(fd, data + done, static_cast<size_t>(bytes - done), static_cast<off_t>(at + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EINVAL && direct) {
                direct = !setDirectWrites(fd, false);
                if (!direct) continue;
            }
            if (n <= 0) {
                log(TLogLevel::Error, "Error writing %d bytes to image file at position %d: %s", bytes - done,
                    at + done, std::string(n < 0 ? std::strerror(errno) : "nothing written"));
                return false;
            }
            done += static_cast<uint64_t>(n);
            if (counted) addBytesDone(static_cast<uint64_t>(n));
        }
        return true;
    };
    const uint64_t runBytes = chunk;
    {
        WriterPipeline pipeline(runBytes,
                                [&](uint8_t* data, uint64_t bytes, uint64_t firstBlock, bool counted) {
                                    return writeAt(data, bytes, firstBlock * blockSize, counted);
                                });
        RescueHooks hooks;
        hooks.write = [&](uint8_t* buffer, uint64_t firstBlock, uint64_t n, bool narrowed) {
            pipeline.submit(buffer, n * blockSize, firstBlock, !narrowed);
        };
        // The file gets the fill where a run failed, so that it has no hole (no zeros passed on as disk
        // data) should the pass stop before the run is narrowed down.
        hooks.failed = [&](uint8_t* buffer, uint64_t firstBlock, uint64_t kept, uint64_t aside) {
            ReadStatus all;
            all.addZeroFilled(firstBlock + kept, aside);
            fillUnreadable(buffer, all, firstBlock, blockSize);
            pipeline.submit(buffer, (kept + aside) * blockSize, firstBlock, true);
        };
        hooks.progress = [&](uint64_t done, uint64_t total) { return progress(done, total); };
        const bool read = rescuePass(*disk, blocks, runBytes / blockSize,
                                     asideGrain(blockSize, kDirectAlignment), pipeline, fBadBlocks, hooks);
        if (!pipeline.finish() || !read) return false;
    }
    const PageBuffer buffer(static_cast<size_t>(std::max<uint64_t>(tail, 1)));
    needBuffer(buffer, tail);
    // The partial block at the end of an image file: listed as the block after the last whole one when it
    // cannot be read.
    if (tail > 0) {
        if (!disk->readTail(buffer.first(static_cast<size_t>(tail)))) {
            log(TLogLevel::Error, "Disk read error in the last %d bytes (partial block %d)", tail, blocks);
            ReadStatus status;
            status.addZeroFilled(blocks, 1);
            fillUnreadable(buffer.data(), status, blocks, tail);
            addBadSpans(fBadBlocks, status);
        }
        if (!writeAt(buffer.data(), tail, blocks * blockSize, true)) return false;
    }
    if (::fdatasync(fd) != 0) {
        log(TLogLevel::Error, "Error flushing image file %s: %s", fileName,
            std::string(std::strerror(errno)));
        return false;
    }
    log(TLogLevel::Info, "Disk read errors: %d", disk->getErrorCounter());
    return true;
}

void CreateImageOperation::keepOrRemovePartial(int fd) {
    const uint64_t written = static_cast<uint64_t>(bytesDone());
    const uint64_t total = fDisk->getTotalBytes();
    struct stat opened {};
    struct stat named {};
    // Only the file this run made is removed: the name must still lead to it.
    const bool same = ::fstat(fd, &opened) == 0 && ::lstat(fFileName.c_str(), &named) == 0 &&
                      opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
    if (written == 0 && same && ::unlink(fFileName.c_str()) == 0) {
        log(TLogLevel::Error, "Nothing of %s was written: the empty image file %s is removed",
            fDisk->getName(), fFileName);
        return;
    }
    // The bytes read from a failing disk may not be read again: what was written stays, named partial.
    log(TLogLevel::Error,
        "The image file %s is partial and kept: it holds the first %d of the %d bytes of %s (%s of %s)",
        fFileName, written, total, fDisk->getName(), FormatSize(written), FormatSize(total));
}

bool RestoreImageOperation::body() {
    TDisk* const disk = fDisk;
    const std::string& fileName = fFileName;
    log(TLogLevel::Info, "ImageFilename=%s, disk=%s", fileName, disk ? disk->getName() : std::string());
    if (!disk) throw EFatalError("Error opening disk!");
    if (const std::string why = whyDiskTargetRefused(disk, nullptr, fileName, fSettings.recoverySource);
        !why.empty()) {
        log(TLogLevel::Error, "Refusing to write %s: %s", disk->getName(), why);
        return false;
    }
    UniqueFd fd(::open(fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        log(TLogLevel::Error, "error opening image file \"%s\"!", fileName);
        return false;
    }
    OpenedDisk opened(disk, true);
    if (!opened) throw EFatalError("Error opening disk!");
    const uint64_t blockSize = disk->getBlockSize();
    fListBlockSize = blockSize;
    const uint64_t imageBytes = static_cast<uint64_t>(st.st_size);
    if (imageBytes == 0) return true;
    if (!layoutOf(*disk, 0, imageBytes).fits) {
        log(TLogLevel::Error,
            "disk %s has a size of %s. That is not enough space to store the image file with a size of "
            "%s",
            disk->getName(), FormatSize(disk->getTotalBytes()), FormatSize(imageBytes));
        return false;
    }
    const uint64_t chunk = chunkBytes(blockSize);
    log(TLogLevel::Info, "Image file blockCount=%d ; disk.imgBlkCount=%d, bufSize=%d",
        (imageBytes + blockSize - 1) / blockSize, disk->getBlockCount(), chunk);
    const PageBuffer buffer(static_cast<size_t>(chunk));
    needBuffer(buffer, chunk);
    uint64_t failedBlocks = 0;
    for (uint64_t at = 0; at < imageBytes;) {
        const uint64_t bytes = std::min(chunk, imageBytes - at);
        const PieceLayout layout = layoutOf(*disk, at, bytes);
        if (!readImagePiece(fd.get(), buffer.data(), bytes, at, blockSize, fBadBlocks)) {
            log(TLogLevel::Error, "Error reading from image file. Pos=%d, bytesToRead=%d. Exiting.", at,
                bytes);
            return false;
        }
        if (!writePiece(*disk, layout, buffer.data(), bytes)) {
            log(TLogLevel::Error,
                "Error writing to disk at block %d, count=%d. Trying to write single blocks.",
                layout.firstBlock, layout.blocks);
            for (uint64_t i = 0; i < layout.blocks; ++i) {
                if (disk->writeBlocks(1, buffer.data() + i * blockSize, layout.firstBlock + i)) continue;
                ++failedBlocks;
                addBadBlock(fUnwritable, layout.firstBlock + i);
            }
            if (layout.tailBytes > 0 && !disk->writeTail({buffer.data() + layout.blocks * blockSize,
                                                          static_cast<size_t>(layout.tailBytes)})) {
                ++failedBlocks;
                addBadBlock(fUnwritable, layout.firstBlock + layout.blocks);
            }
            if (failedBlocks > 100) {
                log(TLogLevel::Error, "More than 100 write errors. Stopping operation.");
                return false;
            }
        }
        addBytesDone(bytes);
        at += bytes;
        if (!progress((at + blockSize - 1) / blockSize, (imageBytes + blockSize - 1) / blockSize))
            return false;
    }
    const uint64_t errorsBefore = disk->getErrorCounter();
    disk->finishWriteOperation();
    log(TLogLevel::Info, "Disk write errors: %d", failedBlocks);
    return failedBlocks == 0 && disk->getErrorCounter() == errorsBefore;
}

bool CopyDiskOperation::body() {
    TDisk* const srcDisk = fSrcDisk;
    TDisk* const destDisk = fDestDisk;
    log(TLogLevel::Info, "srcDisk=%s (%s); destDisk=%s (%s)", srcDisk ? srcDisk->getName() : std::string(),
        srcDisk ? FormatSize(srcDisk->getSize()) : std::string(),
        destDisk ? destDisk->getName() : std::string(),
        destDisk ? FormatSize(destDisk->getSize()) : std::string());
    if (!srcDisk || !destDisk) throw EFatalError("Error opening source disk!");
    if (const std::string why = whyDiskTargetRefused(destDisk, srcDisk, {}, fSettings.recoverySource);
        !why.empty()) {
        log(TLogLevel::Error, "Refusing to write %s: %s", destDisk->getName(), why);
        return false;
    }
    OpenedDisk src(srcDisk, false);
    if (!src) throw EFatalError("Error opening source disk!");
    const UncachedReadsScope uncached(srcDisk);
    const ReadOnceScope once;
    OpenedDisk dest(destDisk, true);
    if (!dest)
        throw EFatalError(
            "Error opening destination disk. Check that you have administrator privileges for writing to "
            "destination disk.");
    const uint64_t srcBlockSize = srcDisk->getBlockSize();
    fListBlockSize = srcBlockSize;
    const uint64_t destBlockSize = destDisk->getBlockSize();
    const uint64_t srcBytes = srcDisk->getTotalBytes();
    const uint64_t srcTail = srcDisk->getTailBytes();
    if (!layoutOf(*destDisk, 0, srcBytes).fits) {
        log(TLogLevel::Error, "destDisk.size < srcDisk.Size (%d < %d)", destDisk->getTotalBytes(), srcBytes);
        return false;
    }
    const uint64_t unit = std::max(srcBlockSize, destBlockSize);
    const uint64_t chunk = chunkBytes(unit);
    const uint64_t srcBlocks = srcDisk->getBlockCount();
    log(TLogLevel::Debug, "srcDisk.BlockCount=%d ; bufSize=%d ; scanParams.ScanBurstSize=%d", srcBlocks,
        chunk, fSettings.burstSizeBytes);
    const uint64_t runBytes = chunk;
    // The writer's own buffers: what the target holds after a piece, and what it reads back.
    const PageBuffer check(static_cast<size_t>(runBytes), PageBuffer::LargePages::yes);
    const PageBuffer scratch(static_cast<size_t>(runBytes), PageBuffer::LargePages::yes);
    needBuffer(check, runBytes);
    needBuffer(scratch, runBytes);
    const uint64_t destErrorsBefore = destDisk->getErrorCounter();
    // Writes a piece of the source that starts at byte at and reads it back: a target that takes writes
    // without keeping them (a failing card, a fake-capacity stick) must not pass as a copy. data has room
    // for the padding up to the target's block.
    auto copyPiece = [&](uint8_t* data, uint64_t bytes, uint64_t at) {
        const PieceLayout layout = layoutOf(*destDisk, at, bytes);
        const uint64_t destBytes = layout.bytes(destBlockSize);
        if (layout.fits) keepTargetAfterPiece(*destDisk, layout, data, bytes, scratch.data());
        if (!layout.fits || !writePiece(*destDisk, layout, data, destBytes)) {
            log(TLogLevel::Error, "Error writing %d bytes to %s at byte offset %d", destBytes,
                destDisk->getName(), at);
            return false;
        }
        if (!readPiece(*destDisk, layout, check.data()) || std::memcmp(check.data(), data, destBytes) != 0) {
            log(TLogLevel::Error,
                "Verify error on %s: the %d bytes written at byte offset %d read back "
                "differently",
                destDisk->getName(), destBytes, at);
            return false;
        }
        addBytesDone(bytes);
        return true;
    };
    // The source's tail (an image file's partial last block): read after its last whole block, listed as
    // the block after it when it cannot be read.
    auto readSourceTail = [&](uint8_t* into) {
        if (srcDisk->readTail({into, static_cast<size_t>(srcTail)})) return;
        log(TLogLevel::Error, "Source disk read error in the last %d bytes (partial block %d)", srcTail,
            srcBlocks);
        ReadStatus status;
        status.addZeroFilled(srcBlocks, 1);
        fillUnreadable(into, status, srcBlocks, srcTail);
        addBadSpans(fBadBlocks, status);
    };
    bool tailCopied = srcTail == 0;
    {
        // Pieces carry their length in bytes: the last one may hold the tail too.
        WriterPipeline pipeline(runBytes, [&](uint8_t* data, uint64_t bytes, uint64_t firstBlock, bool) {
            return copyPiece(data, bytes, firstBlock * srcBlockSize);
        });
        RescueHooks hooks;
        hooks.write = [&](uint8_t* buffer, uint64_t firstBlock, uint64_t n, bool) {
            uint64_t bytes = n * srcBlockSize;
            // The tail joins the last piece where it fits, so that a target block is never written twice.
            if (!tailCopied && firstBlock + n == srcBlocks && bytes + srcTail <= runBytes) {
                readSourceTail(buffer + bytes);
                bytes += srcTail;
                tailCopied = true;
            }
            pipeline.submit(buffer, bytes, firstBlock, true);
        };
        // Nothing is written where a read failed until it is narrowed down (what it gave before the
        // failure is): each target block once.
        hooks.failed = [&](uint8_t* buffer, uint64_t firstBlock, uint64_t kept, uint64_t) {
            if (kept > 0)
                pipeline.submit(buffer, kept * srcBlockSize, firstBlock, true);
            else
                pipeline.release(buffer);
        };
        hooks.progress = [&](uint64_t done, uint64_t total) { return progress(done, total); };
        // Pieces begin at whole target blocks.
        const uint64_t grain = asideGrain(srcBlockSize, std::lcm<uint64_t>(destBlockSize, kDirectAlignment));
        const bool read =
            rescuePass(*srcDisk, srcBlocks, runBytes / srcBlockSize, grain, pipeline, fBadBlocks, hooks);
        if (!pipeline.finish() || !read) return false;
    }
    if (!tailCopied) {
        const PageBuffer piece(static_cast<size_t>(runBytes));
        needBuffer(piece, runBytes);
        readSourceTail(piece.data());
        if (!copyPiece(piece.data(), srcTail, srcBlocks * srcBlockSize)) return false;
    }
    destDisk->finishWriteOperation();
    mergeSpans(fBadBlocks);
    log(TLogLevel::Info, "Source disk unreadable blocks: %d / Dest. disk write errors: %d",
        static_cast<uint64_t>(fBadBlocks.size()), destDisk->getErrorCounter() - destErrorsBefore);
    return destDisk->getErrorCounter() == destErrorsBefore;
}

bool RefreshDiskOperation::body() {
    TDisk* const disk = fDisk;
    log(TLogLevel::Info, "aDisk=%s (%s)", disk ? disk->getName() : std::string(),
        disk ? FormatSize(disk->getSize()) : std::string());
    if (!disk) throw EFatalError("Error opening disk!");
    if (const std::string why = whyDiskTargetRefused(disk, nullptr, {}, fSettings.recoverySource);
        !why.empty()) {
        log(TLogLevel::Error, "Refusing to write %s: %s", disk->getName(), why);
        return false;
    }
    OpenedDisk opened(disk, true);
    if (!opened)
        throw EFatalError("Error opening disk. Check that you have administrator privileges for writing "
                          "to destination disk.");
    const UncachedReadsScope uncached(disk);
    const ReadOnceScope once;
    const uint64_t blockSize = disk->getBlockSize();
    fListBlockSize = blockSize;
    const uint64_t blocks = disk->getBlockCount();
    const uint64_t chunk = chunkBytes(blockSize);
    log(TLogLevel::Debug, "aDisk.BlockCount=%d ; bufSize=%d ; scanParams.ScanBurstSize=%d", blocks, chunk,
        fSettings.burstSizeBytes);
    const PageBuffer buffer(static_cast<size_t>(chunk));
    needBuffer(buffer, chunk);
    uint64_t failedWrites = 0;
    for (uint64_t block = 0; block < blocks;) {
        const uint64_t n = std::min(chunk / blockSize, blocks - block);
        ReadStatus status;
        const bool read =
            readEveryBlock(*disk, buffer.first(static_cast<size_t>(n * blockSize)), block, status);
        if (!read && !status.gaveUp) {
            log(TLogLevel::Error, "Disk read error at block=%d, count=%d. Exiting.", block, n);
            return false;
        }
        addBadSpans(fBadBlocks, status);
        // Only what was read goes back: a block that could not be read keeps what the disk holds.
        uint64_t from = block;
        auto writeRun = [&](uint64_t to) {
            if (to <= from) return;
            if (!disk->writeBlocks(static_cast<uint32_t>(to - from),
                                   buffer.data() + (from - block) * blockSize, from)) {
                log(TLogLevel::Error, "Error writing to disk at block %d, count=%d", from, to - from);
                ++failedWrites;
            } else {
                addBytesDone((to - from) * blockSize);
            }
        };
        for (const BlockSpan& span : status.zeroFilled) {
            writeRun(span.first);
            from = span.last + 1;
        }
        writeRun(block + n);
        block += n;
        if (!progress(block, blocks)) return false;
    }
    // An image file's partial last block goes back too, or is listed when it cannot be read.
    if (const uint64_t tail = disk->getTailBytes(); tail > 0) {
        if (!disk->readTail(buffer.first(static_cast<size_t>(tail)))) {
            log(TLogLevel::Error, "Disk read error in the last %d bytes (partial block %d)", tail, blocks);
            addBadBlock(fBadBlocks, blocks);
        } else if (!disk->writeTail(buffer.first(static_cast<size_t>(tail)))) {
            log(TLogLevel::Error, "Error writing the last %d bytes (partial block %d)", tail, blocks);
            ++failedWrites;
        } else {
            addBytesDone(tail);
        }
    }
    // The counter counts the failed reads too: only the flush is judged by it here.
    const uint64_t errorsBefore = disk->getErrorCounter();
    disk->finishWriteOperation();
    uint64_t unreadable = 0;
    for (const BlockSpan& span : fBadBlocks) unreadable += span.count();
    log(TLogLevel::Info, "disk read errors: %d / write errors: %d / errorcounter: %d", unreadable,
        failedWrites, disk->getErrorCounter());
    // The unreadable blocks are listed: run() says that not all was read.
    return failedWrites == 0 && disk->getErrorCounter() == errorsBefore;
}

bool WipeDiskOperation::body() {
    TDisk* const disk = fDisk;
    if (!disk) return false;
    if (const std::string why = whyDiskTargetRefused(disk, nullptr, {}, fSettings.recoverySource);
        !why.empty()) {
        log(TLogLevel::Error, "Refusing to wipe %s: %s", disk->getName(), why);
        return false;
    }
    OpenedDisk opened(disk, true);
    if (!opened) {
        log(TLogLevel::Error, "unable to open disk %s for writing", disk->getName());
        return false;
    }
    const uint64_t blockSize = disk->getBlockSize();
    const uint64_t blocks = disk->getBlockCount();
    if (fSettings.burstSizeBytes <= 0 || static_cast<uint64_t>(fSettings.burstSizeBytes) < blockSize) {
        log(TLogLevel::Error,
            "scanParams.ScanBurstSize < disk.Blocksize (%d < %d). Set larger scanburstsize in options!",
            fSettings.burstSizeBytes, blockSize);
        return false;
    }
    const uint64_t chunk = chunkBytes(blockSize);
    log(TLogLevel::Info, "scanParams.ScanBurstSize=%d; disk.Blocksize=%d; bufSize=%d; disk.BlockCount=%d",
        fSettings.burstSizeBytes, blockSize, chunk, blocks);
    // Zeros, whatever the item wipe's method: a wiped disk reads as a new one.
    const PageBuffer buffer(static_cast<size_t>(chunk));
    needBuffer(buffer, chunk);
    const uint64_t errorsBefore = disk->getErrorCounter();
    for (uint64_t block = 0; block < blocks;) {
        const uint64_t n = std::min(chunk / blockSize, blocks - block);
        if (!disk->writeBlocks(static_cast<uint32_t>(n), buffer.data(), block)) {
            log(TLogLevel::Error, "wipedisk: error while wiping disk. blocks: %d..%d", block, block + n - 1);
            disk->finishWriteOperation();
            return false;
        }
        addBytesDone(n * blockSize);
        block += n;
        // A cancel ends the wipe unfinished: that is no success.
        if (!progress(block, blocks)) {
            disk->finishWriteOperation();
            return false;
        }
    }
    // An image file's partial last block holds data as any other block does.
    if (const uint64_t tail = disk->getTailBytes(); tail > 0) {
        if (!disk->writeTail(buffer.first(static_cast<size_t>(tail)))) {
            log(TLogLevel::Error, "wipedisk: error while wiping the last %d bytes (partial block %d)", tail,
                blocks);
            disk->finishWriteOperation();
            return false;
        }
        addBytesDone(tail);
    }
    disk->finishWriteOperation();
    if (disk->getErrorCounter() != errorsBefore) {
        log(TLogLevel::Error, "wipedisk: flushing %s failed", disk->getName());
        return false;
    }
    return true;
}

}  // namespace salvor
