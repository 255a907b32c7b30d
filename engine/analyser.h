#pragma once
// TAbstractAnalyser: the base of every scan participant (one per file-system reader, plus the carving).
// Created per scan by the analyser factory or by the engine, owned by the engine, driven by the scan
// driver on the scan's worker thread.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <vector>

#include "core/base_object.h"
#include "core/byte_view.h"
#include "engine/recovery_types.h"

namespace salvor {

class TRecovery;

// A run of scan blocks handed to one analyser call. The window starts at the first block and reaches
// windowBytes past the start of each block (less near the disk's end): block i sees blockWindow(i), what
// a call for that block alone would see. Valid during the call only.
struct ScanBlockRun {
    ByteView window;
    int64_t firstDiskOfs = 0;    // byte offset of the window's first byte on the scanned disk
    int64_t firstDiskBlock = 0;  // the disk block there
    int64_t firstScanBlock = 0;  // the engine's scan block there
    uint32_t count = 0;          // scan blocks in the run
    uint32_t blockBytes = 0;     // bytes of one scan block
    uint32_t diskBlocksPerBlock = 1;
    uint64_t windowBytes = 0;  // bytes one block's window reaches
    // Where the scan goes on after the run, set by an analyser that takes runs alone when it passed over
    // something it found (a file whose end it knows) past the run's end; -1: at the next block.
    mutable int64_t resumeDiskOfs = -1;

    int64_t diskOfs(uint32_t i) const { return firstDiskOfs + int64_t{i} * blockBytes; }
    int64_t diskBlock(uint32_t i) const { return firstDiskBlock + int64_t{i} * diskBlocksPerBlock; }
    ByteView blockWindow(uint32_t i) const {
        const uint64_t at = uint64_t{i} * blockBytes;
        if (at >= window.size()) return {};
        return ByteView(window.data() + at, std::min<uint64_t>(windowBytes, window.size() - at));
    }
};

// What a reader recognises at a position of a disk: nothing, one of its records (a hint at where inside
// the disk's blocks structures begin), or the start of a volume (boot sector, superblock, volume
// header). The view runs from the position to the end of what was read.
enum class StartMark { None, Record, Volume };
using StartMatcher = StartMark (*)(ByteView at);

class TAbstractAnalyser : public TBaseObject {
public:
    SALVOR_CLASS_NAME(TAbstractAnalyser)

    // (sender, found): called for every item, folder, volume, disk or structure the analyser creates.
    using FoundEvent = std::function<void(TAbstractAnalyser* sender, TBaseObject* found)>;

    explicit TAbstractAnalyser(TRecovery* recovery);
    ~TAbstractAnalyser() override = default;

    // Once on every analyser before the first scan position.
    virtual void scanBegin() = 0;
    // At each scan position where some analyser wants the data; reads the engine's current window.
    virtual void scan() = 0;
    // True for an analyser that takes runs of many scan blocks in one call (scanBlocks); the others are
    // called once per block, in step with the scan position, and may move it (skipScanToOfs).
    virtual bool takesBlockRuns() const { return false; }
    // True for an analyser that takes runs only while it is the only one scanning: it passes over what it
    // found (ScanBlockRun::resumeDiskOfs), and that would hide those blocks from others sharing its runs,
    // as its moves of the scan position do when it steps.
    virtual bool takesBlockRunsAlone() const { return false; }
    // The blocks of the run in one call. This one shows each block to scan() in turn (the engine's
    // position and window are the block's), so that an analyser that does not override it still works.
    // Overrides never move the scan position (an analyser running alone may say where it goes on).
    virtual void scanBlocks(const ScanBlockRun& run);
    // Once after the last position (also after a cancel).
    virtual void scanEnd() = 0;
    // How many bytes from the scan position the analyser wants to see at once.
    virtual int32_t getPreferredAnalyseSize() = 0;
    // True when the analyser has no interest in the allocation block's data.
    virtual bool canSkipBlock(bool isUsed, int64_t allocBlock) = 0;
    // Asked once after scanBegin: the blocks of the scanned disk the analyser wants to be shown (ranges of
    // disk blocks, inclusive, in any order), or nothing when it wants to see every block, which is what
    // most do. When every running analyser names its blocks, the scan walks only those, and its
    // progress counts them; an empty list says it needs no block at all.
    virtual std::optional<std::vector<TScanRange>> getWantedRanges() { return std::nullopt; }

    bool stopped() const { return fStopped; }
    void setStopped(bool stopped) { fStopped = stopped; }
    TRecovery* owner() const { return fOwner; }

    FoundEvent OnFound;
    // Calls OnFound when it is set.
    void fireFound(TBaseObject* found);

    // Marks the analyser stopped and logs "freeing" with its own class name while it is still whole,
    // then destroys it as every TBaseObject is destroyed.
    static void operator delete(TAbstractAnalyser* p, std::destroying_delete_t);
    static void operator delete(void* p) noexcept { ::operator delete(p); }

private:
    TRecovery* fOwner;
    bool fStopped = false;
};

}  // namespace salvor
