// The engine's whole-disk tools: image files, restoring them, disk copy, disk refresh and disk wipe.
//
// Every tool moves the disk in chunks of the scan burst size (one allocation per run). Blocks that cannot
// be read are never passed on as zeros: an image or a copy holds kUnreadableFill there and the blocks are
// listed (lastBadBlocks), a refresh leaves them alone on the disk. A target is opened only after the
// overlap check (nothing that writes the source of the operation or of the recovery), and an operation
// gives true only when every byte it meant to write reached its target and the target was flushed.
// An image file whose length is no multiple of the block size ends in a partial block (the disk's tail):
// every tool reads, writes or wipes it as it does the whole blocks, and lists it as the block after the
// last whole one when it cannot be read.
//
// The disks a tool reads are read once, block by block in order: around the read cache and around the
// system's file cache (uncached reads), into page-aligned buffers that go to the device without a copy;
// a read that gives up after many failures is taken up again after them, so that no block is left unread.
// No tool writes a target that is, or backs, a device in use.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <random>
#include <span>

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

// xoshiro256** (Blackman and Vigna), seeded through splitmix64: the wipe's random bytes, a word at a
// time. Fast enough to keep up with any disk; it makes data unreadable, not secrets.
class WipeRandom {
public:
    explicit WipeRandom(uint64_t seed) {
        for (uint64_t& word : fState) {
            seed += 0x9E3779B97F4A7C15ull;
            uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            word = z ^ (z >> 31);
        }
    }
    uint64_t next() {
        const uint64_t result = std::rotl(fState[1] * 5, 7) * 9;
        const uint64_t t = fState[1] << 17;
        fState[2] ^= fState[0];
        fState[3] ^= fState[1];
        fState[1] ^= fState[2];
        fState[0] ^= fState[3];
        fState[2] ^= t;
        fState[3] = std::rotl(fState[3], 45);
        return result;
    }
    // Fills the bytes with whole words (and the bytes of one more word at the end).
    void fill(std::span<uint8_t> bytes) {
        size_t i = 0;
        for (; i + 8 <= bytes.size(); i += 8) {
            const uint64_t word = next();
            std::memcpy(bytes.data() + i, &word, 8);
        }
        if (i < bytes.size()) {
            const uint64_t word = next();
            std::memcpy(bytes.data() + i, &word, bytes.size() - i);
        }
    }

private:
    uint64_t fState[4];
};

// Every tool needs its buffer: memory refused ends it.
void needBuffer(const PageBuffer& buffer, uint64_t bytes) {
    if (!buffer.data()) throw EFatalError(Format("no memory for a buffer of %u bytes", bytes));
}

// Fills the listed blocks of a chunk that starts at firstBlock with the unreadable-block pattern.
void fillUnreadable(uint8_t* chunk, const ReadStatus& status, uint64_t firstBlock, uint64_t blockSize) {
    const size_t patternSize = sizeof kUnreadableFill - 1;
    for (const BlockSpan& span : status.zeroFilled) {
        uint8_t* at = chunk + (span.first - firstBlock) * blockSize;
        const uint64_t bytes = span.count() * blockSize;
        for (uint64_t i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(kUnreadableFill[i % patternSize]);
    }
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
        Logger().LogFmt(TLogLevel::Warning,
                        "The %d bytes of %s after the written data (byte offset %d) cannot be read and are "
                        "written as zeros",
                        padded - bytes, disk.getName(), layout.firstBlock * blockSize + bytes);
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
    context.counters().bytesDone = 0;
    context.counters().cancelled = false;
    bool result = false;
    try {
        result = body();
    } catch (const std::exception& e) {
        context.countFatalError();
        logCaught(e);
        result = false;
    }
    log(TLogLevel::Info, "%s: result=%d, bytes written=%d, unreadable blocks listed=%d", fName,
        result ? 1 : 0, bytesDone(), static_cast<uint64_t>(fBadBlocks.size()));
    if (result) context.progressDone();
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
    const uint64_t blocks = disk->getBlockCount();
    const uint64_t tail = disk->getTailBytes();
    const uint64_t chunk = chunkBytes(blockSize);
    log(TLogLevel::Debug,
        "disk.BlockCount=%d; disk.BlockSize=%d; bufSize=%d; bufBlkCount=%d; scanParams.ScanBurstSize=%d",
        blocks, blockSize, chunk, chunk / blockSize, fSettings.burstSizeBytes);
    const PageBuffer buffer(static_cast<size_t>(chunk));
    needBuffer(buffer, chunk);
    // Every byte that reaches the file is counted, so that a failure says how much of the image is there.
    auto writeAt = [&](uint64_t bytes, uint64_t at) {
        for (uint64_t done = 0; done < bytes;) {
            const ssize_t n = ::pwrite(fd, buffer.data() + done, static_cast<size_t>(bytes - done),
                                       static_cast<off_t>(at + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                log(TLogLevel::Error, "Error writing %d bytes to image file at position %d: %s", bytes - done,
                    at + done, std::string(n < 0 ? std::strerror(errno) : "nothing written"));
                return false;
            }
            done += static_cast<uint64_t>(n);
            addBytesDone(static_cast<uint64_t>(n));
        }
        return true;
    };
    for (uint64_t block = 0; block < blocks;) {
        const uint64_t n = std::min(chunk / blockSize, blocks - block);
        const size_t bytes = static_cast<size_t>(n * blockSize);
        ReadStatus status;
        const bool read = readEveryBlock(*disk, buffer.first(bytes), block, status);
        if (!read && !status.gaveUp) {
            log(TLogLevel::Error, "Disk read error at block=%d, count=%d. Exiting.", block, n);
            return false;
        }
        fillUnreadable(buffer.data(), status, block, blockSize);
        addBadSpans(fBadBlocks, status);
        if (!writeAt(bytes, block * blockSize)) return false;
        block += n;
        if (!progress(block, blocks)) return false;
    }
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
        if (!writeAt(tail, blocks * blockSize)) return false;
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
        if (!transferAll(::pread, fd.get(), buffer.data(), bytes, at)) {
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
                addBadBlock(fBadBlocks, layout.firstBlock + i);
            }
            if (layout.tailBytes > 0 && !disk->writeTail({buffer.data() + layout.blocks * blockSize,
                                                          static_cast<size_t>(layout.tailBytes)})) {
                ++failedBlocks;
                addBadBlock(fBadBlocks, layout.firstBlock + layout.blocks);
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
    const PageBuffer buffer(static_cast<size_t>(chunk));
    const PageBuffer check(static_cast<size_t>(chunk));
    needBuffer(buffer, chunk);
    needBuffer(check, chunk);
    const uint64_t destErrorsBefore = destDisk->getErrorCounter();
    // Writes a piece of the source that starts at byte at and reads it back: a target that takes writes
    // without keeping them (a failing card, a fake-capacity stick) must not pass as a copy.
    auto copyPiece = [&](uint64_t bytes, uint64_t at) {
        const PieceLayout layout = layoutOf(*destDisk, at, bytes);
        const uint64_t destBytes = layout.bytes(destBlockSize);
        if (layout.fits) keepTargetAfterPiece(*destDisk, layout, buffer.data(), bytes, check.data());
        if (!layout.fits || !writePiece(*destDisk, layout, buffer.data(), destBytes)) {
            log(TLogLevel::Error, "Error writing %d bytes to %s at byte offset %d", destBytes,
                destDisk->getName(), at);
            return false;
        }
        if (!readPiece(*destDisk, layout, check.data()) ||
            std::memcmp(check.data(), buffer.data(), destBytes) != 0) {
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
    for (uint64_t block = 0; block < srcBlocks;) {
        const uint64_t n = std::min(chunk / srcBlockSize, srcBlocks - block);
        uint64_t bytes = n * srcBlockSize;
        ReadStatus status;
        const bool read = readEveryBlock(*srcDisk, buffer.first(static_cast<size_t>(bytes)), block, status);
        if (!read && !status.gaveUp) {
            log(TLogLevel::Error, "Source disk read error at block=%d, count=%d. Exiting.", block, n);
            return false;
        }
        fillUnreadable(buffer.data(), status, block, srcBlockSize);
        addBadSpans(fBadBlocks, status);
        // The tail joins the last piece where it fits, so that a target block is never written twice.
        if (!tailCopied && block + n == srcBlocks && bytes + srcTail <= chunk) {
            readSourceTail(buffer.data() + bytes);
            bytes += srcTail;
            tailCopied = true;
        }
        if (!copyPiece(bytes, block * srcBlockSize)) return false;
        block += n;
        if (!progress(block, srcBlocks)) return false;
    }
    if (!tailCopied) {
        readSourceTail(buffer.data());
        if (!copyPiece(srcTail, srcBlocks * srcBlockSize)) return false;
    }
    destDisk->finishWriteOperation();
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
    const uint64_t blocks = disk->getBlockCount();
    const uint64_t chunk = chunkBytes(blockSize);
    log(TLogLevel::Debug, "aDisk.BlockCount=%d ; bufSize=%d ; scanParams.ScanBurstSize=%d", blocks, chunk,
        fSettings.burstSizeBytes);
    const PageBuffer buffer(static_cast<size_t>(chunk));
    needBuffer(buffer, chunk);
    uint64_t failedWrites = 0;
    const uint64_t errorsBefore = disk->getErrorCounter();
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
    disk->finishWriteOperation();
    uint64_t unreadable = 0;
    for (const BlockSpan& span : fBadBlocks) unreadable += span.count();
    log(TLogLevel::Info, "disk read errors: %d / write errors: %d / errorcounter: %d", unreadable,
        failedWrites, disk->getErrorCounter());
    return unreadable == 0 && failedWrites == 0 && disk->getErrorCounter() == errorsBefore;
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
    const PageBuffer buffer(static_cast<size_t>(chunk));
    needBuffer(buffer, chunk);
    const int32_t method = fSettings.wipeMethod;
    std::random_device seed;
    WipeRandom random((uint64_t{seed()} << 32) ^ seed());
    if (method == TWipeParams::kMethodToggleBits) std::memset(buffer.data(), 0xAA, buffer.size());
    const uint64_t errorsBefore = disk->getErrorCounter();
    for (uint64_t block = 0; block < blocks;) {
        const uint64_t n = std::min(chunk / blockSize, blocks - block);
        if (method == TWipeParams::kMethodRandom)
            random.fill(buffer.first(static_cast<size_t>(n * blockSize)));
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
        const std::span<uint8_t> piece = buffer.first(static_cast<size_t>(tail));
        if (method == TWipeParams::kMethodRandom) random.fill(piece);
        if (!disk->writeTail(piece)) {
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
