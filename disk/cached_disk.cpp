#include "disk/cached_disk.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/engine_utils.h"

namespace salvor {

namespace {

// True when one of the spans holds a block of firstBlock..lastBlock.
bool touchesSpans(const std::vector<BlockSpan>& spans, uint64_t firstBlock, uint64_t lastBlock) {
    return std::any_of(spans.begin(), spans.end(),
                       [&](const BlockSpan& s) { return s.first <= lastBlock && s.last >= firstBlock; });
}

}  // namespace

void LinePagesDeleter::operator()(uint8_t* p) const {
    if (!ringSlot) FreePages(p);
}

// Slots 0 to slots - 1 and slot 0 again in one stretch of address space.
struct TCachedDisk::MirrorRing {
    uint8_t* base = nullptr;
    size_t slotBytes = 0;
    int slots = 0;
    bool used[kMaxWalkRingSlots] = {};

    ~MirrorRing() {
        if (base) ::munmap(base, static_cast<size_t>(slots + 1) * slotBytes);
    }

    static std::unique_ptr<MirrorRing> create(size_t slotBytes, int slots) {
        const long page = ::sysconf(_SC_PAGESIZE);
        const auto n = static_cast<size_t>(slots);
        if (page <= 0 || slots < 1 || slots > kMaxWalkRingSlots ||
            slotBytes % static_cast<size_t>(page) != 0 || slotBytes > SIZE_MAX / (n + 1))
            return nullptr;
        const int fd = ::memfd_create("salvor-cache", MFD_CLOEXEC);
        if (fd < 0) return nullptr;
        auto ring = std::make_unique<MirrorRing>();
        void* area = MAP_FAILED;
        if (::ftruncate(fd, static_cast<off_t>(n * slotBytes)) == 0)
            area = ::mmap(nullptr, (n + 1) * slotBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area != MAP_FAILED) {
            ring->base = static_cast<uint8_t*>(area);
            ring->slotBytes = slotBytes;
            ring->slots = slots;
            const bool mapped = ::mmap(area, n * slotBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED,
                                       fd, 0) != MAP_FAILED &&
                                ::mmap(ring->base + n * slotBytes, slotBytes, PROT_READ | PROT_WRITE,
                                       MAP_SHARED | MAP_FIXED, fd, 0) != MAP_FAILED;
            if (!mapped) ring.reset();
        } else {
            ring.reset();
        }
        ::close(fd);
        return ring;
    }
};

// --- window ---

void CacheWindow::releaseLine() {
    if (fLine) fCache->unpin(fLine);
    if (fLine2) fCache->unpin(fLine2);
    fLine = nullptr;
    fLine2 = nullptr;
}

void CacheWindow::release() {
    releaseLine();
    fData = nullptr;
    fSize = 0;
    fBorrowed = false;
    fSkipped = false;
    fCopyLen = 0;
}

// --- life ---

TCachedDisk::TCachedDisk(TDisk* disk, uint32_t cacheSize, uint32_t readAheadSize, uint64_t walkAheadBytes) {
    setFilteredDisk(disk);
    fBlockBytes = std::max<uint64_t>(disk->getBlockSize(), 1);
    followDiskSize();
    fBlocksPerRead = static_cast<uint32_t>(std::max<uint64_t>(readAheadSize / fBlockBytes, 1));
    fLineBytes = fBlockBytes * fBlocksPerRead;
    // Two lines at least: a window may hold one while a reader needs another.
    fCacheLines = static_cast<uint32_t>(std::max<uint64_t>(cacheSize / fLineBytes, 2));
    fRingSlots = static_cast<int>(std::clamp<uint32_t>(fCacheLines / 2, kMinRingSlots, kMaxRingSlots));
    if (walkAheadBytes > 0) {
        // The depth beside the two lines a walk's window holds and the one a trailing reader holds; the
        // ring stays half the cache, so that other readers keep lines of their own.
        const uint64_t wanted =
            std::min<uint64_t>(ceilDiv(walkAheadBytes, fLineBytes) + 3, kMaxWalkRingSlots);
        if (wanted > static_cast<uint64_t>(fRingSlots)) {
            fRingSlots = static_cast<int>(wanted);
            fCacheLines = std::max(fCacheLines, static_cast<uint32_t>(2 * wanted));
        }
    }
    fReadAheadQueued.reserve(static_cast<size_t>(fRingSlots));
    fReadAheadLoading.reserve(static_cast<size_t>(fRingSlots));
    log(TLogLevel::Info, "created - cacheSize=%d, readAheadSize=%d => cacheLines=%d, blocksPerRead=%d",
        cacheSize, readAheadSize, fCacheLines, fBlocksPerRead);
}

TCachedDisk::~TCachedDisk() {
    log(TLogLevel::Info, "freeing cache");
    if (fReadAheadThread.joinable()) {
        {
            std::scoped_lock lock(fLock);
            fReadAheadQuit = true;
        }
        fReadAheadWake.notify_all();
        fReadAheadThread.join();
    }
    fBlockWindow.release();
    {
        std::scoped_lock lock(fLock);
        fLineMap.clear();
        fLines.clear();
    }
    log(TLogLevel::Info, "Destroy done");
}

size_t TCachedDisk::lineCount() const {
    std::scoped_lock lock(fLock);
    return fLines.size();
}

void TCachedDisk::invalidate() {
    changeDiskBelow({});
}

bool TCachedDisk::changeDiskBelow(const std::function<bool()>& change) {
    log(TLogLevel::Info, "invalidate");
    std::unique_lock lock(fLock);
    // No line is read ahead from here to the end of the change, and none is being read when it starts.
    ++fReadAheadPauses;
    fLoaded.wait(lock, [&] { return !fReadAheadBusy; });
    dropLines();
    bool ok = true;
    if (change) {
        lock.unlock();
        try {
            ok = change();
        } catch (...) {
            lock.lock();
            dropLines();
            --fReadAheadPauses;
            throw;
        }
        lock.lock();
        // Other threads may have read lines while the change ran, some with what the disk held before.
        dropLines();
    }
    // The read-ahead starts afresh with the walk's next line.
    fReadAheadHold = UINT64_MAX;
    --fReadAheadPauses;
    return ok;
}

void TCachedDisk::followDiskSize() {
    uint64_t blocks = filteredDisk()->getBlockCount();
    uint64_t total = 0;
    if (!checkedMul(blocks, fBlockBytes, total)) {
        blocks = 0;
        total = 0;
    }
    if (blocks != fBlocks.load(std::memory_order_relaxed) && fGeneration.load(std::memory_order_relaxed) > 0)
        log(TLogLevel::Info, "the disk below has %d blocks now", blocks);
    fBlocks.store(blocks, std::memory_order_release);
    fTotalBytes.store(total, std::memory_order_release);
}

void TCachedDisk::dropLines() {
    fGeneration.fetch_add(1, std::memory_order_acq_rel);
    fLineMap.clear();
    std::vector<std::unique_ptr<CachedLine>> kept;
    for (auto& line : fLines) {
        line->mapped = false;
        if (line->pins == 0) {
            if (line->ring >= 0) fRing->used[line->ring] = false;
            continue;  // freed here
        }
        line->discard = true;
        kept.push_back(std::move(line));
    }
    fLines.swap(kept);
    // A RAID set edited in place has grown or shrunk: every line from here on is read with its size.
    followDiskSize();
}

// --- lines ---

void TCachedDisk::freeLineUnlocked(CachedLine* line) {
    if (line->mapped) fLineMap.erase(line->lineNo);
    if (line->ring >= 0) fRing->used[line->ring] = false;
    const auto it =
        std::find_if(fLines.begin(), fLines.end(), [&](const auto& l) { return l.get() == line; });
    if (it != fLines.end()) fLines.erase(it);
}

CachedLine* TCachedDisk::pinLineIfHeld(uint64_t lineNo) {
    std::unique_lock lock(fLock);
    for (;;) {
        const auto it = fLineMap.find(lineNo);
        if (it == fLineMap.end()) return nullptr;
        CachedLine* line = it->second;
        ++line->pins;
        line->lastUse = ++fUseClock;
        if (line->loading) fLoaded.wait(lock, [&] { return !line->loading; });
        if (!line->unread) return line;
        unpinLocked(line);
    }
}

CachedLine* TCachedDisk::pinLine(uint64_t lineNo, bool readAhead) {
    std::unique_lock lock(fLock);
    for (auto it = fLineMap.find(lineNo); it != fLineMap.end(); it = fLineMap.find(lineNo)) {
        CachedLine* line = it->second;
        ++line->pins;
        line->lastUse = ++fUseClock;
        if (line->loading) fLoaded.wait(lock, [&] { return !line->loading; });
        if (line->unread) {
            // The read-ahead stopped before it: look again (it is no longer listed).
            unpinLocked(line);
            continue;
        }
        if (readAhead && line->readAhead) {
            // The walk reached the line read ahead for it: the next ones are read meanwhile.
            line->readAhead = false;
            if (startReadAhead(lineNo)) {
                // Woken once the lock is free, so that it does not wake only to wait for it.
                lock.unlock();
                fReadAheadWake.notify_one();
            }
        }
        return line;
    }
    // A window that reads ahead walks forward: its misses follow the line before whatever other readers
    // missed meanwhile.
    if (readAhead && lineNo >= 1) fLastMissLine = lineNo - 1;
    const bool sequential = lineNo >= 1 && fLastMissLine == lineNo - 1;
    CachedLine* victim = claimLine(lineNo, true);
    if (!victim) return nullptr;
    const bool wake = readAhead && sequential && startReadAhead(lineNo);
    lock.unlock();
    if (wake) fReadAheadWake.notify_one();

    loadLine(victim);

    lock.lock();
    finishLoad(victim);
    return victim;
}

CachedLine* TCachedDisk::claimLine(uint64_t lineNo, bool mayGrow) {
    // The disk shrank after the reader checked its range.
    const uint64_t blocks = blockCount();
    if (lineNo >= ceilDiv(blocks, uint64_t{fBlocksPerRead})) return nullptr;
    CachedLine* victim = nullptr;
    // Read ahead for the walk and not reached by it yet: the walk needs it soon.
    auto aheadOfWalk = [&](const CachedLine& line) {
        return line.readAhead && line.mapped && line.lineNo > fReadAheadWalk;
    };
    const bool sequential = lineNo >= 1 && fLastMissLine == lineNo - 1;
    fLastMissLine = lineNo;
    auto newLine = [&](int slot) -> CachedLine* {
        auto line = std::make_unique<CachedLine>();
        if (!fRingTried) {
            fRingTried = true;
            fRing = MirrorRing::create(static_cast<size_t>(fLineBytes), fRingSlots);
        }
        for (int k = 0; fRing && k < fRingSlots && !line->data; ++k) {
            if (fRing->used[k] || (slot >= 0 && k != slot)) continue;
            fRing->used[k] = true;
            line->ring = k;
            line->data = std::unique_ptr<uint8_t, LinePagesDeleter>(fRing->base + k * fRing->slotBytes,
                                                                    LinePagesDeleter{true});
        }
        if (!line->data) line->data.reset(static_cast<uint8_t*>(AllocPages(static_cast<size_t>(fLineBytes))));
        if (!line->data) {
            log(TLogLevel::Error, "error: memory allocation error (getmempagealigned)!");
            return nullptr;
        }
        fLines.push_back(std::move(line));
        return fLines.back().get();
    };
    if (sequential && fRing) {
        // A scan reading line after line takes the ring slot that follows the line before in memory,
        // so that its windows over the boundary need no copy: the line there, when nobody holds it (the
        // scan has left it), or the free slot. The line before outside the ring: any slot, to enter it.
        const auto prev = fLineMap.find(lineNo - 1);
        const int want =
            prev != fLineMap.end() && prev->second->ring >= 0 ? (prev->second->ring + 1) % fRingSlots : -1;
        for (int k = 0; k < fRingSlots && !victim; ++k) {
            if (want >= 0 && k != want) continue;
            if (!fRing->used[k]) {
                victim = newLine(k);
                break;
            }
            for (const auto& line : fLines)
                if (line->ring == k && line->pins == 0 && !aheadOfWalk(*line)) victim = line.get();
        }
    }
    if (!victim && fLines.size() < fCacheLines) {
        log(TLogLevel::Info, "cache not full - filling cache (cacheLine=%d, cacheMapSize=%d)", lineNo,
            fLineMap.size());
        victim = newLine(-1);
    }
    if (!victim) {
        // The least recently used line nobody holds; lines dropped from the table come first, lines read
        // ahead and not reached yet last.
        for (const auto& line : fLines) {
            if (line->pins != 0 || !victim) {
                if (line->pins == 0) victim = line.get();
                continue;
            }
            const bool ahead = aheadOfWalk(*line);
            if (ahead != aheadOfWalk(*victim) ? !ahead : line->lastUse < victim->lastUse) victim = line.get();
        }
    }
    if (!victim) {
        if (!mayGrow) return nullptr;
        // Every line is held: an extra one serves this read and goes when it is let go.
        log(TLogLevel::Error, "!! ERROR !! Cache is completely locked!");
        victim = newLine(-1);
        if (!victim) return nullptr;
    }
    if (victim->mapped) fLineMap.erase(victim->lineNo);
    victim->lineNo = lineNo;
    victim->firstBlock = lineNo * fBlocksPerRead;
    victim->blocks = static_cast<uint32_t>(std::min<uint64_t>(fBlocksPerRead, blocks - victim->firstBlock));
    victim->pins = 1;
    victim->lastUse = ++fUseClock;
    victim->loading = true;
    victim->failed = false;
    victim->discard = false;
    victim->readAhead = false;
    victim->unread = false;
    victim->zeroFilled.clear();
    victim->hasZeroFilled = false;
    victim->mapped = true;
    fLineMap[lineNo] = victim;
    fMisses.fetch_add(1, std::memory_order_relaxed);
    return victim;
}

void TCachedDisk::finishLoad(CachedLine* line, bool quiet) {
    line->loading = false;
    if ((line->failed || line->unread) && line->mapped) {
        // Not kept: the next reader tries the disk again.
        fLineMap.erase(line->lineNo);
        line->mapped = false;
        line->lastUse = 0;
    }
    if (!quiet) fLoaded.notify_all();
}

bool TCachedDisk::startReadAhead(uint64_t lineNo) {
    // Past the line that could not be read, or a new walk from further back: read ahead again.
    if (lineNo >= fReadAheadHold || lineNo < fReadAheadWalk) fReadAheadHold = UINT64_MAX;
    fReadAheadWalk = lineNo;
    // A read running goes on by itself to the new depth.
    return !fReadAheadBusy && queueReadAhead(lineNo + 1);
}

bool TCachedDisk::queueReadAhead(uint64_t from) {
    if (fReadAheadBusy || fReadAheadQuit.load(std::memory_order_relaxed) ||
        fReadAheadPauses.load(std::memory_order_relaxed) > 0 || fReadAheadUnavailable)
        return false;
    const uint64_t lines = ceilDiv(blockCount(), uint64_t{fBlocksPerRead});
    if (lines == 0 || fReadAheadHold == 0) return false;
    const uint64_t depthEnd = fReadAheadWalk + readAheadLines();  // the last line the depth allows
    const uint64_t last = std::min({depthEnd, fReadAheadHold - 1, lines - 1});
    uint64_t first = std::max(from, fReadAheadWalk + 1);
    while (first <= last && fLineMap.count(first)) ++first;
    if (first > last) return false;
    // The window: the lines not held from there on; a window cut short only by the depth waits until the
    // walk has made room for a whole one.
    const uint64_t window = readAheadWindow();
    uint64_t end = first;
    while (end <= last && end - first < window && !fLineMap.count(end)) ++end;
    if (end - first < window && end > depthEnd) return false;
    // The thread first: a line marked loading that no thread reads would hold its readers (and an
    // invalidation) for ever.
    if (!fReadAheadThread.joinable()) {
        try {
            startReadAheadThread([this] { readAheadLoop(); });
        } catch (const std::exception& e) {
            fReadAheadUnavailable = true;
            log(TLogLevel::Warning, "no read-ahead: its thread could not be started (%s)", e.what());
            return false;
        }
    }
    // The read-ahead takes no line that a reader holds and grows the cache by no more than the ring.
    fLastMissLine = first - 1;
    for (uint64_t lineNo = first; lineNo < end; ++lineNo) {
        CachedLine* line = claimLine(lineNo, false);
        if (!line) break;
        line->readAhead = true;
        fReadAheadQueued.push_back(line);
    }
    if (fReadAheadQueued.empty()) return false;
    fReadAheadBusy = true;
    return true;
}

void TCachedDisk::waitForReadAhead() {
    // The thread wakes the readers on fLoaded after each window it hands over and before it waits for
    // the next one; busy is set again under the lock when it takes another window at once.
    std::unique_lock lock(fLock);
    fLoaded.wait(lock, [this] { return !fReadAheadBusy; });
}

void TCachedDisk::startReadAheadThread(std::function<void()> body) {
    fReadAheadThread = std::thread(std::move(body));
}

// The read-ahead thread: reads a window of lines at a time, holding them while it does, and hands them
// over together. A line it could not read ends the window: the lines after it are given back unread. The
// readers that wait for a window are woken once the lock is free, so that they do not wake only to wait
// for it; the next window, when there is room for one, is taken before the lock is let go.
void TCachedDisk::readAheadLoop() {
    std::unique_lock lock(fLock);
    bool handedOver = false;  // a window was handed over and its waiters are not woken yet
    auto wakeWaiters = [&] {
        if (!handedOver) return;
        handedOver = false;
        lock.unlock();
        fLoaded.notify_all();
        lock.lock();
    };
    for (;;) {
        if (fReadAheadQueued.empty()) {
            wakeWaiters();
            fReadAheadWake.wait(lock, [&] { return fReadAheadQuit.load() || !fReadAheadQueued.empty(); });
            if (fReadAheadQueued.empty()) return;
        }
        fReadAheadLoading.swap(fReadAheadQueued);
        lock.unlock();
        if (handedOver) fLoaded.notify_all();
        handedOver = false;
        uint64_t failedLine = UINT64_MAX;
        size_t aloneUntil = 0;  // the lines before it are read one by one: their run failed
        for (size_t i = 0; i < fReadAheadLoading.size(); ++i) {
            CachedLine* line = fReadAheadLoading[i];
            // A change of the disk below or the cache's end waits for no more than the run being read.
            if (failedLine != UINT64_MAX || fReadAheadQuit.load(std::memory_order_relaxed) ||
                fReadAheadPauses.load(std::memory_order_relaxed) > 0) {
                line->unread = true;
                continue;
            }
            // Lines that follow each other are read at once. Where that fails, each is read alone as it
            // would have been without the try, so that the same blocks are found bad.
            if (i >= aloneUntil) {
                const size_t end = readAheadRunEnd(i);
                if (end - i > 1) {
                    if (tryLoadRun(i, end)) {
                        i = end - 1;
                        continue;
                    }
                    aloneUntil = end;
                }
            }
            loadLine(line);
            if (line->failed) {
                // A bad area is read by the walk, as without read-ahead: a reader that waited for the
                // line reads it itself, on from the blocks this read proved bad, rather than taking the
                // zeros this read gave up with.
                failedLine = line->lineNo;
                line->unread = true;
            }
        }
        lock.lock();
        fReadAheadBusy = false;
        const uint64_t lastLine = fReadAheadLoading.back()->lineNo;
        for (CachedLine* line : fReadAheadLoading) {
            finishLoad(line, true);
            unpinLocked(line);
        }
        fReadAheadLoading.clear();
        handedOver = true;
        if (fReadAheadQuit) {
            wakeWaiters();
            return;
        }
        if (failedLine != UINT64_MAX)
            fReadAheadHold = std::min(fReadAheadHold, failedLine);
        else
            queueReadAhead(lastLine + 1);
    }
}

// Reads the line from the filtered disk, outside the lock. Whatever the read could not deliver is zeros
// in the line and listed in it, never the bytes of the line that held the buffer before.
void TCachedDisk::loadLine(CachedLine* line) {
    if (line->blocks < fBlocksPerRead) log(TLogLevel::Warning, "limiting cache reading by disk size");
    ReadStatus status;
    bool ok = false;
    try {
        ok = filteredDisk()->readBlocks({line->data.get(), static_cast<size_t>(line->blocks * fBlockBytes)},
                                        line->firstBlock, status);
    } catch (const std::exception& e) {
        logCaught(e);
        status.clear();
    }
    if (!ok && !status.gaveUp) {
        std::memset(line->data.get(), 0, static_cast<size_t>(line->blocks * fBlockBytes));
        status.clear();
        status.addZeroFilled(line->firstBlock, line->blocks);
    }
    line->zeroFilled = std::move(status.zeroFilled);
    line->hasZeroFilled = !line->zeroFilled.empty();
    line->failed = !ok;
}

size_t TCachedDisk::readAheadRunEnd(size_t first) const {
    // The test switches change what each device read gives: the lines are read as always.
    if (DiskSimulationActive()) return first + 1;
    const CachedLine* prev = fReadAheadLoading[first];
    uint64_t bytes = uint64_t{prev->blocks} * fBlockBytes;
    const uint8_t* next = prev->data.get() + bytes;
    // Slot 0 is mapped again behind the last slot of the ring: a run may go on through it, not past it.
    const uint8_t* mirror =
        fRing ? fRing->base + static_cast<size_t>(fRingSlots) * fRing->slotBytes : nullptr;
    size_t end = first + 1;
    for (; end < fReadAheadLoading.size(); ++end) {
        const CachedLine* line = fReadAheadLoading[end];
        const uint64_t lineBytes = uint64_t{line->blocks} * fBlockBytes;
        if (prev->blocks != fBlocksPerRead || line->firstBlock != prev->firstBlock + prev->blocks ||
            bytes + lineBytes > kRunReadBytes)
            break;
        if (line->data.get() != next && !(line->ring == 0 && next == mirror)) break;
        bytes += lineBytes;
        next += lineBytes;
        prev = line;
    }
    return end;
}

bool TCachedDisk::tryLoadRun(size_t first, size_t end) {
    uint64_t blocks = 0;
    for (size_t i = first; i < end; ++i) {
        if (fReadAheadLoading[i]->blocks < fBlocksPerRead)
            log(TLogLevel::Warning, "limiting cache reading by disk size");
        blocks += fReadAheadLoading[i]->blocks;
    }
    const CachedLine* head = fReadAheadLoading[first];
    ReadStatus status;
    bool ok = false;
    try {
        const RunTryScope once;
        ok = filteredDisk()->readBlocks({head->data.get(), static_cast<size_t>(blocks * fBlockBytes)},
                                        head->firstBlock, status);
    } catch (const std::exception& e) {
        logCaught(e);
    }
    if (!ok) return false;
    for (size_t i = first; i < end; ++i) {
        CachedLine* line = fReadAheadLoading[i];
        ReadStatus own;
        own.addZeroFilledWithin(status.zeroFilled, line->firstBlock, line->firstBlock + line->blocks);
        line->zeroFilled = std::move(own.zeroFilled);
        line->hasZeroFilled = !line->zeroFilled.empty();
        line->failed = false;
    }
    return true;
}

void TCachedDisk::unpin(CachedLine* line) {
    std::scoped_lock lock(fLock);
    unpinLocked(line);
}

void TCachedDisk::unpinLocked(CachedLine* line) {
    if (--line->pins > 0) return;
    if (line->discard || fLines.size() > fCacheLines) freeLineUnlocked(line);
}

// --- reads ---

bool TCachedDisk::doReadBlocks(std::span<uint8_t> dest, uint64_t firstBlock, ReadStatus& status) {
    const uint64_t count = dest.size() / fBlockBytes;
    const uint64_t blocks = blockCount();
    if (!dest.data() || firstBlock > blocks || count > blocks - firstBlock) return false;
    uint8_t* out = dest.data();
    const bool once = ReadOnceScope::active();
    uint64_t block = firstBlock;
    uint64_t left = count;
    bool ok = true;
    // Blocks of a read-once read that no line holds, gathered into one read around the cache.
    uint64_t aroundFirst = 0, aroundCount = 0;
    uint8_t* aroundOut = nullptr;
    auto readGathered = [&] {
        if (aroundCount > 0 && !readAround(aroundCount, aroundOut, aroundFirst, status)) ok = false;
        aroundCount = 0;
    };
    while (left > 0) {
        const uint64_t inLine = block % fBlocksPerRead;
        const uint64_t n = std::min(left, fBlocksPerRead - inLine);
        const uint64_t lineNo = block / fBlocksPerRead;
        CachedLine* line = once ? pinLineIfHeld(lineNo) : pinLine(lineNo);
        if (!line && once) {
            if (aroundCount == 0) {
                aroundFirst = block;
                aroundOut = out;
            }
            aroundCount += n;
        } else {
            if (!line) return false;
            if (inLine + n > line->blocks) {
                // Read before the disk shrank below the blocks asked for.
                unpin(line);
                return false;
            }
            readGathered();
            std::memcpy(out, line->data.get() + inLine * fBlockBytes, static_cast<size_t>(n * fBlockBytes));
            status.addZeroFilledWithin(line->zeroFilled, block, block + n);
            if (line->failed) {
                status.gaveUp = true;
                ok = false;
            }
            unpin(line);
        }
        out += n * fBlockBytes;
        block += n;
        left -= n;
    }
    readGathered();
    return ok;
}

bool TCachedDisk::readAround(uint64_t count, uint8_t* out, uint64_t firstBlock, ReadStatus& status) {
    ReadStatus own;
    bool ok = false;
    try {
        ok = filteredDisk()->readBlocks({out, static_cast<size_t>(count * fBlockBytes)}, firstBlock, own);
    } catch (const std::exception& e) {
        logCaught(e);
        own.clear();
    }
    if (!ok && own.runFailed) {
        status.runFailed = true;
        return false;
    }
    if (!ok && !own.gaveUp) {
        std::memset(out, 0, static_cast<size_t>(count * fBlockBytes));
        own.clear();
        own.addZeroFilled(firstBlock, count);
    }
    for (const BlockSpan& s : own.zeroFilled) status.addZeroFilled(s.first, s.count());
    if (!ok) status.gaveUp = true;
    return ok;
}

bool TCachedDisk::doRead(std::span<uint8_t> dest, uint64_t offset, ReadStatus& status) {
    if (!dest.data()) {
        log(TLogLevel::Error, "CachedDisk::read parameter mismatch");
        return false;
    }
    if (dest.size() > kMaxReadBytes || !rangeInside(offset, dest.size(), totalBytes())) return false;
    // Whole blocks of a read-once read go around the cache where no line holds them.
    if (ReadOnceScope::active() && offset % fBlockBytes == 0 && dest.size() % fBlockBytes == 0)
        return doReadBlocks(dest, offset / fBlockBytes, status);
    uint8_t* out = dest.data();
    uint64_t left = dest.size();
    bool ok = true;
    while (left > 0) {
        const uint64_t inLine = offset % fLineBytes;
        const uint64_t n = std::min(left, fLineBytes - inLine);
        CachedLine* line = pinLine(offset / fLineBytes);
        if (!line) return false;
        if (inLine + n > uint64_t{line->blocks} * fBlockBytes) {
            unpin(line);
            return false;
        }
        std::memcpy(out, line->data.get() + inLine, static_cast<size_t>(n));
        status.addZeroFilledWithin(line->zeroFilled, offset / fBlockBytes,
                                   (offset + n - 1) / fBlockBytes + 1);
        if (line->failed) {
            status.gaveUp = true;
            ok = false;
        }
        unpin(line);
        out += n;
        offset += n;
        left -= n;
    }
    return ok;
}

bool TCachedDisk::getOfsDataSlow(uint32_t count, CacheWindow& window, uint64_t offset) {
    const uint64_t total = totalBytes();
    if (count > kMaxReadBytes || !rangeInside(offset, count, total)) {
        log(TLogLevel::Error, "getOfsData: incorrect parameters (ofs=%d, cnt=%d)", offset, count);
        return false;
    }
    if (window.fCache != this) {
        window.release();
        window.fCache = this;
    }
    const uint64_t generation = fGeneration.load(std::memory_order_acquire);
    const uint64_t lastBlock = (offset + std::max<uint32_t>(count, 1) - 1) / fBlockBytes;
    auto serve = [&](const uint8_t* data, bool borrowed, const std::vector<BlockSpan>& zeroFilled) {
        window.fData = data;
        window.fSize = count;
        window.fOffset = offset;
        window.fBorrowed = borrowed;
        window.fSkipped =
            count > 0 && !zeroFilled.empty() && touchesSpans(zeroFilled, offset / fBlockBytes, lastBlock);
        return true;
    };

    // The bytes lie in the lines the window holds.
    auto serveHeld = [&]() {
        window.fData = window.fLineData + (offset - window.fLineStart);
        window.fSize = count;
        window.fOffset = offset;
        window.fBorrowed = true;
        window.fSkipped =
            count > 0 && window.fLineZeros &&
            (touchesSpans(window.fLine->zeroFilled, offset / fBlockBytes, lastBlock) ||
             (window.fLine2 && touchesSpans(window.fLine2->zeroFilled, offset / fBlockBytes, lastBlock)));
        return true;
    };

    if (window.fLine && window.fLineGeneration == generation && offset >= window.fLineStart &&
        offset - window.fLineStart <= window.fLineLen &&
        count <= window.fLineLen - (offset - window.fLineStart))
        return serveHeld();
    if (window.fCopyLen > 0 && window.fCopyGeneration == generation && offset >= window.fCopyOfs &&
        offset + count <= window.fCopyOfs + window.fCopyLen)
        return serve(window.fCopy.get() + (offset - window.fCopyOfs), false, window.fCopyZeroFilled);

    // Let go first: a scan's next line may take the buffer of a line the window held.
    window.releaseLine();
    const uint64_t lineNo = offset / fLineBytes;
    const uint64_t lastLineNo = lastBlock / fBlocksPerRead;
    // The ring is made by the first line claimed, under the lock, maybe on another thread.
    auto haveRing = [&] {
        std::scoped_lock lock(fLock);
        return fRing != nullptr;
    };
    if (lineNo == lastLineNo || (lineNo + 1 == lastLineNo && haveRing())) {
        CachedLine* line = pinLine(lineNo, window.fReadAhead);
        CachedLine* next = line && lineNo != lastLineNo ? pinLine(lastLineNo, window.fReadAhead) : nullptr;
        // Two lines are borrowed only when the second follows the first in memory (ring slots in turn).
        const bool borrowed = line && (lineNo == lastLineNo || (next && line->ring >= 0 && next->ring >= 0 &&
                                                                (line->ring + 1) % fRingSlots == next->ring));
        if (borrowed) {
            holdLines(window, line, next, generation);
            if (offset - window.fLineStart <= window.fLineLen &&
                count <= window.fLineLen - (offset - window.fLineStart))
                return serveHeld();
            // The lines were read after the disk shrank below the bytes asked for.
            window.release();
            return false;
        }
        if (line) unpin(line);
        if (next) unpin(next);
        if (!line) {
            window.release();
            return false;
        }
    }

    // The window spans lines. Assemble it together with what the next windows of a scan stepping through
    // the line boundary will ask for: up to the boundary and one window beyond it.
    window.release();
    const uint64_t boundary = (lineNo + 1) * fLineBytes;
    const uint64_t spanEnd = std::min(total, boundary + count);
    const size_t spanLen = static_cast<size_t>(spanEnd - offset);
    if (window.fCopyCapacity < spanLen) {
        window.fCopy.reset(new (std::nothrow) uint8_t[spanLen]);
        window.fCopyCapacity = window.fCopy ? spanLen : 0;
        if (!window.fCopy) {
            log(TLogLevel::Error, "getOfsData: no memory for %d bytes", spanLen);
            return false;
        }
    }
    ReadStatus status;
    uint64_t pos = offset;
    while (pos < spanEnd) {
        CachedLine* line = pinLine(pos / fLineBytes);
        if (!line) return false;
        const uint64_t inLine = pos % fLineBytes;
        const uint64_t n = std::min(spanEnd - pos, fLineBytes - inLine);
        if (inLine + n > uint64_t{line->blocks} * fBlockBytes) {
            unpin(line);
            return false;
        }
        std::memcpy(window.fCopy.get() + (pos - offset), line->data.get() + inLine, static_cast<size_t>(n));
        status.addZeroFilledWithin(line->zeroFilled, pos / fBlockBytes, (pos + n - 1) / fBlockBytes + 1);
        unpin(line);
        pos += n;
    }
    window.fCopyOfs = offset;
    window.fCopyLen = spanLen;
    window.fCopyGeneration = generation;
    window.fCopyZeroFilled = std::move(status.zeroFilled);
    return serve(window.fCopy.get(), false, window.fCopyZeroFilled);
}

std::vector<BlockSpan> TCachedDisk::zeroFilledBlocks(const CacheWindow& window) const {
    std::vector<BlockSpan> out;
    if (!window.fSkipped || window.fSize == 0) return out;
    const uint64_t first = window.fOffset / fBlockBytes;
    const uint64_t last = (window.fOffset + window.fSize - 1) / fBlockBytes;
    auto cut = [&](const std::vector<BlockSpan>& spans) {
        for (const BlockSpan& s : spans)
            if (s.first <= last && s.last >= first)
                out.push_back({std::max(s.first, first), std::min(s.last, last)});
    };
    // A borrowed window's bytes lie in the lines it holds, whose spans a holder may read.
    if (window.fBorrowed) {
        if (window.fLine) cut(window.fLine->zeroFilled);
        if (window.fLine2) cut(window.fLine2->zeroFilled);
    } else {
        cut(window.fCopyZeroFilled);
    }
    return out;
}

bool TCachedDisk::getOfsData(uint32_t count, TDataBlock& block, uint64_t offset, bool* skipped) {
    std::scoped_lock lock(fBlockWindowLock);
    if (!getOfsData(count, fBlockWindow, offset)) return false;
    if (skipped) *skipped = fBlockWindow.skipped();
    if (count == 0) {
        block.free();
        return true;
    }
    return block.setPtr(const_cast<uint8_t*>(fBlockWindow.data()), 1, static_cast<int32_t>(count));
}

void TCachedDisk::holdLines(CacheWindow& window, CachedLine* line, CachedLine* next, uint64_t generation) {
    window.releaseLine();
    window.fCopyLen = 0;
    window.fLine = line;
    window.fLine2 = next;
    window.fLineGeneration = generation;
    window.fLineStart = line->firstBlock * fBlockBytes;
    window.fLineLen =
        uint64_t{line->blocks} * fBlockBytes + (next ? uint64_t{next->blocks} * fBlockBytes : 0);
    window.fLineData = line->data.get();
    window.fLineZeros = line->hasZeroFilled || (next && next->hasZeroFilled);
}

// --- writes and device operations ---

bool TCachedDisk::doWriteBlocks(uint32_t count, const void* buffer, uint64_t firstBlock) {
    const uint64_t blocks = blockCount();
    if (firstBlock > blocks || count > blocks - firstBlock) return false;
    return changeDiskBelow([&] { return filteredDisk()->writeBlocks(count, buffer, firstBlock); });
}

// A filter is opened through its filtered disk; these are never reached.
bool TCachedDisk::openImpl(bool) {
    return false;
}
void TCachedDisk::closeImpl() {}

// The filtered disk's device operations, under its device lock so that they never meet its close.
bool TCachedDisk::readBlocksImpl(std::span<uint8_t> out, uint64_t firstBlock) {
    std::shared_lock lock(filteredDisk()->fDeviceLock);
    return filteredDisk()->readBlocksImpl(out, firstBlock);
}

bool TCachedDisk::writeBlocksImpl(uint32_t count, const void* buffer, uint64_t firstBlock) {
    std::shared_lock lock(filteredDisk()->fDeviceLock);
    return filteredDisk()->writeBlocksImpl(count, buffer, firstBlock);
}

}  // namespace salvor
