#pragma once
// TCachedDisk: a read cache in front of another disk (which it does not own). It divides the disk into
// lines of blocksPerRead blocks, reads a whole line on a miss and replaces the least recently used line
// that nobody holds. The scan takes its windows from it by byte offset (getOfsData) without a copy when a
// window lies in one line. Writes go through to the filtered disk and empty the cache. Every other
// operation of TDisk is answered by the filtered disk.
//
// Threads: any number of threads may read through one cache at once. One lock guards the line table; a
// line is read from the disk outside the lock while the threads that want it wait for it; a line in use
// by a reader or held by a window is never replaced. A window that reads ahead has the cache's own
// thread read the next lines into lines it holds while it reads, a window of lines at a time: it takes
// them together and hands them over together, so that the walk and the thread meet once per window, not
// once per line. Lines read ahead and not reached yet are the last to be replaced.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/byte_view.h"
#include "core/data_block.h"
#include "disk/disk.h"

namespace salvor {

class TCachedDisk;

// Frees a line's pages of its own; a slot of the cache's ring belongs to the ring.
struct LinePagesDeleter {
    bool ringSlot;
    void operator()(uint8_t* p) const;
};

// One line of the cache. Its fields change only under the cache's lock, and only while nobody holds it;
// a holder may read them without the lock.
struct CachedLine {
    std::unique_ptr<uint8_t, LinePagesDeleter> data;  // page-aligned, one line of bytes
    int ring = -1;                                    // the ring slot the line's bytes are in, or -1
    uint64_t lineNo = 0;
    uint64_t firstBlock = 0;
    uint32_t blocks = 0;  // blocks held (fewer in the last line of the disk)
    uint32_t pins = 0;
    uint64_t lastUse = 0;
    bool mapped = false;     // listed in the line table
    bool loading = false;    // being read; its holders wait
    bool failed = false;     // the read gave up or failed: served to the readers that waited, then dropped
    bool discard = false;    // dropped by invalidate while held: freed when the last holder lets go
    bool readAhead = false;  // read before anyone asked: the first reader continues the read-ahead
    bool unread = false;     // given back by the read-ahead without a read: its waiters ask again
    std::vector<BlockSpan> zeroFilled;  // blocks of the line that hold zeros in place of disk data
    bool hasZeroFilled = false;
};

// A window of disk bytes handed out by TCachedDisk::getOfsData: either borrowed from a cache line, which
// the window holds so that it is not replaced, or assembled in the window's own buffer when it spans
// lines. The bytes stay valid until the next getOfsData on the window, release() or the window's end.
// Belongs to one thread; must not outlive its cache.
class CacheWindow {
public:
    CacheWindow() = default;
    ~CacheWindow() { release(); }
    CacheWindow(const CacheWindow&) = delete;
    CacheWindow& operator=(const CacheWindow&) = delete;

    const uint8_t* data() const { return fData; }
    size_t size() const { return fSize; }
    ByteView view() const { return ByteView(fData, fSize); }
    uint64_t offset() const { return fOffset; }
    // The bytes lie in a cache line (no copy was made).
    bool borrowed() const { return fBorrowed; }
    // Some bytes of the window are zeros in place of blocks that could not be read.
    bool skipped() const { return fSkipped; }
    // Lets go of the line held and forgets the bytes.
    void release();
    // A window that walks the disk forward (the scan's): while it does, the cache reads the line after
    // the one the window reached on a thread of its own, so that the disk's reading and the window's
    // user overlap.
    void setReadAhead(bool on) { fReadAhead = on; }

private:
    friend class TCachedDisk;
    void releaseLine();

    TCachedDisk* fCache = nullptr;
    // The line held (two when they follow each other in memory), and what the fast path needs of them.
    CachedLine* fLine = nullptr;
    CachedLine* fLine2 = nullptr;
    uint64_t fLineGeneration = 0;
    uint64_t fLineStart = 0;  // byte offset of the held bytes on the disk
    uint64_t fLineLen = 0;
    const uint8_t* fLineData = nullptr;
    bool fLineZeros = false;  // the held bytes include zero-filled blocks
    const uint8_t* fData = nullptr;
    size_t fSize = 0;
    uint64_t fOffset = 0;
    bool fBorrowed = false;
    bool fSkipped = false;
    bool fReadAhead = false;

    // Bytes assembled from several lines; later windows inside them are served from here.
    std::unique_ptr<uint8_t[]> fCopy;
    size_t fCopyCapacity = 0;
    uint64_t fCopyOfs = 0;
    size_t fCopyLen = 0;
    uint64_t fCopyGeneration = 0;
    std::vector<BlockSpan> fCopyZeroFilled;
};

// While one lives on a thread, that thread reads file content that it reads once (a save, a content
// hash): every TCachedDisk serves such reads from the lines it holds, and reads what it does not hold
// straight from the disk below into the caller's buffer, without filling a line with the blocks around
// it. A small file otherwise costs a whole line read, and the lines that records and folders are read
// from are pushed out by content that is not read again. Scopes nest.
class ReadOnceScope : public ThreadScope<ReadOnceScope> {};

class TCachedDisk : public TDisk {
public:
    SALVOR_CLASS_NAME(TCachedDisk)

    // A cache of cacheSize bytes in lines of readAheadSize bytes (at least one block) over disk. It holds
    // at least two lines, so that a window held never blocks the cache. A walk forward is read ahead as
    // far as the ring of lines reaches; walkAheadBytes, when given, makes the ring (and the cache with
    // it) large enough to read that far ahead, in windows of half of it.
    TCachedDisk(TDisk* disk, uint32_t cacheSize, uint32_t readAheadSize, uint64_t walkAheadBytes = 0);
    ~TCachedDisk() override;

    const char* diskKindName() const noexcept override { return "TCachedDisk"; }

    // Drops every line; lines held by windows or readers go when they are let go. The cache takes the
    // block count of the disk below anew (a RAID set edited in place grows or shrinks).
    void invalidate();
    // Runs change (a write, a new block offset of the disk below) while the read-ahead reads nothing, and
    // drops the lines read before it ends, so that no line holds what the disk gave before the change;
    // change's result. Reads of other threads meanwhile get the bytes of before or after it.
    bool changeDiskBelow(const std::function<bool()>& change);
    // The count bytes (at most 8 MiB) at the byte offset, in the window. False for a range off the disk
    // or when a line could not be had; window.skipped() tells of zeros in place of unreadable blocks.
    // A window inside the line the window holds already is answered here without the lock: the scan
    // steps through a line in small steps.
    bool getOfsData(uint32_t count, CacheWindow& window, uint64_t offset) {
        if (window.fCache == this && window.fLine &&
            window.fLineGeneration == fGeneration.load(std::memory_order_acquire)) {
            const uint64_t rel = offset - window.fLineStart;  // wraps for an offset before the line
            if (rel <= window.fLineLen && count <= window.fLineLen - rel && count <= kMaxReadBytes &&
                !window.fLineZeros) {
                window.fData = window.fLineData + rel;
                window.fSize = count;
                window.fOffset = offset;
                window.fBorrowed = true;
                window.fSkipped = false;
                return true;
            }
        }
        return getOfsDataSlow(count, window, offset);
    }

    // The blocks of the window's bytes that hold zeros in place of disk data, cut to those bytes; none
    // when the window is not skipped().
    std::vector<BlockSpan> zeroFilledBlocks(const CacheWindow& window) const;

    // The same into a data block, which borrows the bytes: they stay valid until the next call of this
    // form on this cache, from any thread. For the one scan of the cache; other readers keep a window
    // of their own. skipped, when given, tells of zero-filled blocks.
    bool getOfsData(uint32_t count, TDataBlock& block, uint64_t offset, bool* skipped = nullptr);

    uint32_t cacheLines() const { return fCacheLines; }
    // Lines the read-ahead takes and hands over at once.
    uint32_t readAheadWindowLines() const { return static_cast<uint32_t>(readAheadWindow()); }
    uint32_t blocksPerRead() const { return fBlocksPerRead; }
    // Lines read from the filtered disk so far.
    uint64_t missCount() const { return fMisses.load(std::memory_order_relaxed); }
    // Lines that hold memory now.
    size_t lineCount() const;
    // Waits until the read-ahead has read and handed over every line it was given (at once when it has
    // none), so that a walk can take its next step where the read-ahead has gone as far as it goes.
    void waitForReadAhead();

protected:
    // Starts the read-ahead thread on body; throws std::system_error, as std::thread does, when it cannot.
    virtual void startReadAheadThread(std::function<void()> body);

    bool openImpl(bool writable) override;
    void closeImpl() override;
    bool readBlocksImpl(std::span<uint8_t> out, uint64_t firstBlock) override;
    bool writeBlocksImpl(uint32_t count, const void* buffer, uint64_t firstBlock) override;
    bool doReadBlocks(std::span<uint8_t> out, uint64_t firstBlock, ReadStatus& status) override;
    bool doRead(std::span<uint8_t> out, uint64_t offset, ReadStatus& status) override;
    bool doWriteBlocks(uint32_t count, const void* buffer, uint64_t firstBlock) override;

private:
    friend class CacheWindow;

    bool getOfsDataSlow(uint32_t count, CacheWindow& window, uint64_t offset);
    // Under fLock: unmaps every line and frees those nobody holds; a new generation of windows.
    void dropLines();
    // Takes the size of the disk below (under fLock, with no line mapped, or in the constructor).
    void followDiskSize();
    uint64_t blockCount() const { return fBlocks.load(std::memory_order_acquire); }
    uint64_t totalBytes() const { return fTotalBytes.load(std::memory_order_acquire); }
    // The line, held for the caller (unpin when done) and read; nullptr when no memory could be had.
    // With readAhead, a walk forward has the next line read ahead.
    CachedLine* pinLine(uint64_t lineNo, bool readAhead = false);
    // Takes a line (a sequential walk's line fRingSlots back first) and maps it as lineNo, loading and
    // held once; nullptr when no line is free and mayGrow is false. Under fLock.
    CachedLine* claimLine(uint64_t lineNo, bool mayGrow);
    // Under fLock: the walk forward reached lineNo; the read-ahead thread reads the lines after it that
    // the cache does not hold, up to readAheadLines() ahead.
    // True when the thread was handed a window: the caller wakes it (fReadAheadWake) after the lock.
    bool startReadAhead(uint64_t lineNo);
    // Under fLock: hands the lines from `from` on, within the depth, that the cache does not hold to the
    // read-ahead thread, a window of them at once; false when there are none, when fewer than a window
    // fit in the depth yet (the walk makes room), or no line is free.
    bool queueReadAhead(uint64_t from);
    void readAheadLoop();
    // Under fLock: a line read is in; its waiters are woken unless quiet (the read-ahead wakes them once
    // for its whole window).
    void finishLoad(CachedLine* line, bool quiet = false);
    // Under fLock: lets go of a line pinned, freeing it when it is dropped or the cache is over its size.
    void unpinLocked(CachedLine* line);
    // The line when the cache holds it (held for the caller, read), else nullptr; never reads the disk.
    CachedLine* pinLineIfHeld(uint64_t lineNo);
    // Reads blocks around the cache (inside a ReadOnceScope), as loadLine reads a line: blocks that
    // cannot be read come back as zeros and are listed in status; false when the read gave up.
    bool readAround(uint64_t count, uint8_t* out, uint64_t firstBlock, ReadStatus& status);
    void unpin(CachedLine* line);
    void loadLine(CachedLine* line);
    // The end of the run of lines of the read-ahead's window from first on that follow each other on the
    // disk and in memory, at most kRunReadBytes of them: they can be read with one read.
    size_t readAheadRunEnd(size_t first) const;
    // Reads the lines [first, end) of the read-ahead's window with one read that is only tried: true when
    // it read them all (blocks listed bad come back as zeros and are listed in their lines, as loadLine
    // does); false when it failed, with nothing listed bad and the lines to be read one by one.
    bool tryLoadRun(size_t first, size_t end);
    // Lets the window hold line (and next, which follows it in memory) from now on.
    void holdLines(CacheWindow& window, CachedLine* line, CachedLine* next, uint64_t generation);
    void freeLineUnlocked(CachedLine* line);

    uint64_t fBlockBytes;
    // The disk's size as of the last invalidation; a read is checked against it and against the line
    // that serves it, which holds only the blocks the disk had when the line was read.
    std::atomic<uint64_t> fBlocks{0};
    std::atomic<uint64_t> fTotalBytes{0};
    uint32_t fBlocksPerRead;
    uint64_t fLineBytes;
    uint32_t fCacheLines;

    // Line buffers mapped in a ring (the first again behind the last), so that each is followed in memory
    // by the next: a scan that reads line after line through them gets windows over a line boundary
    // without a copy, while the lines after them are read ahead, and a reader that trails the scan by a
    // line (the carving's stream) keeps its own. Half the cache's lines, 4 to kMaxRingSlots.
    static constexpr int kMinRingSlots = 4;
    static constexpr int kMaxRingSlots = 16;
    // A ring made larger for a deeper read-ahead (walkAheadBytes).
    static constexpr int kMaxWalkRingSlots = 64;
    // The read-ahead reads its window in runs of lines of at most this many bytes.
    static constexpr uint64_t kRunReadBytes = 4 * 1024 * 1024;
    int fRingSlots = kMinRingSlots;
    struct MirrorRing;
    std::unique_ptr<MirrorRing> fRing;
    bool fRingTried = false;

    mutable std::mutex fLock;
    std::condition_variable fLoaded;
    std::vector<std::unique_ptr<CachedLine>> fLines;
    std::unordered_map<uint64_t, CachedLine*> fLineMap;
    uint64_t fUseClock = 0;
    uint64_t fLastMissLine = UINT64_MAX;
    std::atomic<uint64_t> fGeneration{0};
    std::atomic<uint64_t> fMisses{0};

    // The read-ahead thread (started by the first read-ahead) and the line it is to read. It reads line
    // after line while it is fewer than readAheadLines() ahead of the walk, so that a walk that is slower
    // than the disk for a while finds the lines in, and the disk keeps reading while the walk works. The
    // lines ahead stay in the ring beside the two the walk's windows hold and the one a trailing reader
    // holds. A line it could not read stops it there (fReadAheadHold) until the walk has passed: a bad
    // area is read by the walk, as without read-ahead. It starts nothing while a change of the disk below
    // runs (fReadAheadPauses), nor ever again once its thread could not be started.
    uint64_t readAheadLines() const { return static_cast<uint64_t>(std::max(fRingSlots - 3, 1)); }
    // Half the depth: the thread reads one window while the walk works in the one before it.
    uint64_t readAheadWindow() const { return std::max<uint64_t>(readAheadLines() / 2, 1); }
    uint64_t fReadAheadWalk = 0;
    uint64_t fReadAheadHold = UINT64_MAX;
    // Written under fLock; the thread looks at them between the lines of its window without it.
    std::atomic<uint32_t> fReadAheadPauses{0};
    std::atomic<bool> fReadAheadQuit{false};
    bool fReadAheadUnavailable = false;
    std::thread fReadAheadThread;
    std::condition_variable fReadAheadWake;
    // The window handed to the thread, and the one it reads (kept apart so that neither allocates).
    std::vector<CachedLine*> fReadAheadQueued;
    std::vector<CachedLine*> fReadAheadLoading;
    bool fReadAheadBusy = false;

    // The window behind the data-block form.
    std::mutex fBlockWindowLock;
    CacheWindow fBlockWindow;
};

}  // namespace salvor
