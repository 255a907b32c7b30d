// The engine's whole-disk tools: image files, restoring them, disk copy, disk refresh and disk wipe.
//
// Every tool moves the disk in chunks of the scan burst size (one allocation per run). Blocks that cannot
// be read are never passed on as zeros: an image or a copy holds kUnreadableFill there and the blocks are
// listed (lastBadBlocks), a refresh leaves them alone on the disk. A target is opened only after the
// overlap check (nothing that writes the source of the operation or of the recovery), and an operation
// gives true only when every byte it meant to write reached its target and the target was flushed.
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
    if (source) {
        // A copy pads its last piece to a whole block of the target, which must exist too.
        const uint64_t unit = std::max<uint64_t>(1, target->getBlockSize());
        const uint64_t needed = (source->getSize() + unit - 1) / unit * unit;
        if (target->getSize() < needed)
            return Format("the target (%s, %d bytes) is smaller than the source (%s, %d bytes)",
                          FormatSize(target->getSize()), target->getSize(), FormatSize(source->getSize()),
                          source->getSize());
    }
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
    const uint64_t diskBytes = disk->getSize();
    struct statvfs vfs {};
    if (fSettings.checkFreeSpace && ::fstatvfs(fd.get(), &vfs) == 0 &&
        diskBytes > uint64_t{vfs.f_bavail} * vfs.f_frsize) {
        log(TLogLevel::Error,
            "%s free space at %s. That is not enough space to store the image %s with a size of %s",
            FormatSize(uint64_t{vfs.f_bavail} * vfs.f_frsize), fileName, disk->getName(),
            FormatSize(diskBytes));
        return false;
    }
    const uint64_t blockSize = disk->getBlockSize();
    const uint64_t blocks = disk->getBlockCount();
    const uint64_t chunk = chunkBytes(blockSize);
    log(TLogLevel::Debug,
        "disk.BlockCount=%d; disk.BlockSize=%d; bufSize=%d; bufBlkCount=%d; scanParams.ScanBurstSize=%d",
        blocks, blockSize, chunk, chunk / blockSize, fSettings.burstSizeBytes);
    const PageBuffer buffer(static_cast<size_t>(chunk));
    needBuffer(buffer, chunk);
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
        const uint64_t at = block * blockSize;
        if (!transferAll(::pwrite, fd.get(), buffer.data(), bytes, at)) {
            log(TLogLevel::Error, "Error writing %d bytes to image file at position %d: %s", bytes, at,
                std::string(errno ? std::strerror(errno) : "nothing written"));
            return false;
        }
        block += n;
        addBytesDone(bytes);
        if (!progress(block, blocks)) return false;
    }
    if (::fdatasync(fd.get()) != 0) {
        log(TLogLevel::Error, "Error flushing image file %s: %s", fileName,
            std::string(std::strerror(errno)));
        return false;
    }
    log(TLogLevel::Info, "Disk read errors: %d", disk->getErrorCounter());
    return true;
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
    const uint64_t imageBlocks = static_cast<uint64_t>(st.st_size) / blockSize;
    if (imageBlocks == 0) return true;
    if (disk->getBlockCount() < imageBlocks) {
        log(TLogLevel::Error,
            "disk %s has a size of %s. That is not enough space to store the image file with a size of "
            "%s",
            disk->getName(), FormatSize(disk->getSize()), FormatSize(imageBlocks * blockSize));
        return false;
    }
    const uint64_t chunk = chunkBytes(blockSize);
    log(TLogLevel::Info, "Image file blockCount=%d ; disk.imgBlkCount=%d, bufSize=%d", imageBlocks,
        disk->getBlockCount(), chunk);
    const PageBuffer buffer(static_cast<size_t>(chunk));
    needBuffer(buffer, chunk);
    uint64_t failedBlocks = 0;
    for (uint64_t block = 0; block < imageBlocks;) {
        const uint64_t n = std::min(chunk / blockSize, imageBlocks - block);
        const uint64_t bytes = n * blockSize;
        if (!transferAll(::pread, fd.get(), buffer.data(), bytes, block * blockSize)) {
            log(TLogLevel::Error, "Error reading from image file. Pos=%d, bytesToRead=%d. Exiting.",
                block * blockSize, bytes);
            return false;
        }
        if (!disk->writeBlocks(static_cast<uint32_t>(n), buffer.data(), block)) {
            log(TLogLevel::Error,
                "Error writing to disk at block %d, count=%d. Trying to write single blocks.", block, n);
            for (uint64_t i = 0; i < n; ++i) {
                if (disk->writeBlocks(1, buffer.data() + i * blockSize, block + i)) continue;
                ++failedBlocks;
                fBadBlocks.push_back({block + i, block + i});
            }
            if (failedBlocks > 100) {
                log(TLogLevel::Error, "More than 100 write errors. Stopping operation.");
                return false;
            }
        }
        addBytesDone(bytes);
        block += n;
        if (!progress(block, imageBlocks)) return false;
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
    const uint64_t srcBytes = srcDisk->getSize();
    // The last piece is padded to a whole destination block, which must exist too.
    const uint64_t neededBytes = (srcBytes + destBlockSize - 1) / destBlockSize * destBlockSize;
    if (destDisk->getSize() < neededBytes) {
        log(TLogLevel::Error, "destDisk.size < srcDisk.Size (%d < %d)", destDisk->getSize(), srcBytes);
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
    for (uint64_t block = 0; block < srcBlocks;) {
        const uint64_t n = std::min(chunk / srcBlockSize, srcBlocks - block);
        const uint64_t bytes = n * srcBlockSize;
        ReadStatus status;
        const bool read = readEveryBlock(*srcDisk, buffer.first(static_cast<size_t>(bytes)), block, status);
        if (!read && !status.gaveUp) {
            log(TLogLevel::Error, "Source disk read error at block=%d, count=%d. Exiting.", block, n);
            return false;
        }
        fillUnreadable(buffer.data(), status, block, srcBlockSize);
        addBadSpans(fBadBlocks, status);
        const uint64_t at = block * srcBlockSize;
        const uint64_t destCount = (bytes + destBlockSize - 1) / destBlockSize;
        const uint64_t destBytes = destCount * destBlockSize;
        std::memset(buffer.data() + bytes, 0, static_cast<size_t>(destBytes - bytes));
        if (!destDisk->writeBlocks(static_cast<uint32_t>(destCount), buffer.data(), at / destBlockSize)) {
            log(TLogLevel::Error, "Error writing %d bytes to %s at byte offset %d", destBytes,
                destDisk->getName(), at);
            return false;
        }
        // What was written is read back: a target that takes writes without keeping them (a failing
        // card, a fake-capacity stick) must not pass as a copy.
        ReadStatus checkStatus;
        if (!destDisk->readBlocks(check.first(static_cast<size_t>(destBytes)), at / destBlockSize,
                                  checkStatus) ||
            checkStatus.skipped() || std::memcmp(check.data(), buffer.data(), destBytes) != 0) {
            log(TLogLevel::Error,
                "Verify error on %s: the %d bytes written at byte offset %d read back "
                "differently",
                destDisk->getName(), destBytes, at);
            return false;
        }
        addBytesDone(destBytes);
        block += n;
        if (!progress(block, srcBlocks)) return false;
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
    disk->finishWriteOperation();
    if (disk->getErrorCounter() != errorsBefore) {
        log(TLogLevel::Error, "wipedisk: flushing %s failed", disk->getName());
        return false;
    }
    return true;
}

}  // namespace salvor
