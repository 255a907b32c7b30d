#pragma once
// TRawAnalyser: the carving. A scan participant that finds files in raw disk blocks by their content: at
// every scan block it asks the signature matcher which formats could start a file there, lets those
// formats look in index order, and turns each detection into a TRawVolumeItem filed under the engine's
// root in "<category>/<minor type>". Where a file ends is decided in three steps: the format's own
// answer, the size limits of the scan parameters, and for files whose end is not known the start of the
// next detection (or the disk's end).
//
// The format analysers are registered in a fixed order; a format's index is its priority and its
// analyser index in the matcher and the active set. Formats not built yet stand at their indexes as
// placeholders without signatures or MIME types, so no index ever moves.
//
// TRawVolumeItem: one carved file, a contiguous run of bytes from a disk block on.
//
// Threads: built by the engine on its thread, used by the scan worker between scanBegin and scanEnd.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "carving/mime_types.h"
#include "carving/sig_matcher.h"
#include "carving/stream_analyser.h"
#include "core/stop_watch.h"
#include "engine/analyser.h"
#include "engine/volume_item.h"

namespace salvor {

class TDiskDataStream;
class TComfortDataStream;

class TRawVolumeItem : public TVolumeItem {
public:
    SALVOR_CLASS_NAME(TRawVolumeItem)

    TRawVolumeItem(std::string name, TVolume* volume, uint64_t startBlock, uint64_t size);

    int64_t getID() override { return static_cast<int64_t>(fStartBlock); }
    int64_t getFirstDataBlock() override { return static_cast<int64_t>(fStartBlock); }
    uint32_t getDateModified() override { return 0; }
    int64_t getFileSize() override { return static_cast<int64_t>(fSize); }
    // The bytes from the start block on, cut at the item's size; 0 (logged "read error") when the disk
    // read fails.
    size_t readFileAt(std::span<uint8_t> out, uint64_t offset) override;
    bool addChildren(int32_t) override { return false; }
    // Overwrites every disk block the item covers with the fill buffer. Only what was written counts as
    // wiped; a failed write leaves the item unmarked and the result 3.
    int32_t wipe(TWipeParams& params) override;

    uint64_t getStartBlock() const { return fStartBlock; }

    // Its format gave no end: the size runs to the next file found (or the disk's end, or the largest
    // lost-file size) and may take in the start of another file or noise.
    void setSizeEstimated() { fSizeEstimated = true; }
    bool isSizeEstimated() override { return fSizeEstimated; }
    // The flags, then "SizeEstimated" where the end was not found.
    std::string flagsToString() override;

private:
    uint64_t fStartBlock;
    uint64_t fSize;
    bool fSizeEstimated = false;
};

class TRawAnalyser : public TAbstractAnalyser {
public:
    SALVOR_CLASS_NAME(TRawAnalyser)

    // The window the matcher looks at from each scan position.
    static constexpr uint32_t kMatchWindow = TSigMatcher::kRawWindow;
    // The number of analyser indexes the registration table fixes (0 .. 36).
    static constexpr int kAnalyserCount = 37;
    static constexpr int kBulkIndex = 36;
    // Found files are handed to the observer at most this often (and once more at the scan's end).
    static constexpr int64_t kItemsFoundIntervalMicroseconds = 2000000;

    // extSigFileName: the external signature file of the table-driven formats ("" for none).
    TRawAnalyser(TRecovery* recovery, std::string extSigFileName);
    ~TRawAnalyser() override;

    void scanBegin() override;
    // The engine's current scan position: forwards to scanWindow without data of its own (the match
    // window is read from the disk) and moves the engine's scan past a file whose end is known.
    void scan() override;
    // The scan positions of a window of many disk blocks in one call, as many scan calls in a row would
    // see them: data holds the disk's bytes from firstOfs on, and a file may start at firstOfs and at
    // every step bytes after it inside data (step 0: the disk's block size). The match window of a
    // position is taken from data while data holds it, else read from the disk. A file found with a
    // known end is passed over as the engine's scan passes over it. Gives the first position not looked
    // at: the first one at or past data's end, or past the end of the last file found.
    int64_t scanWindow(std::span<const uint8_t> data, int64_t firstOfs, uint32_t step);
    // Alone, the carving takes runs: their positions go through scanWindow, and a file found that ends
    // past the run moves the scan there as scan() does.
    bool takesBlockRunsAlone() const override { return true; }
    void scanBlocks(const ScanBlockRun& run) override;
    void scanEnd() override;
    int32_t getPreferredAnalyseSize() override;
    // The carving never needs a block the volume uses.
    bool canSkipBlock(bool isUsed, int64_t) override { return isUsed; }

    void addStreamAnalyser(std::unique_ptr<TStreamAnalyser> analyser);
    // Selects the MIME types the expression picks. A malformed expression is logged and the previous
    // selection kept. The active analysers follow at the next scan begin.
    void setMimeFilter(const std::string& expression);
    // Every registered type, every analyser.
    void resetMimeFilter();

    const TMimeTypes& getMimeTypes() {
        build();
        return fMimeTypes;
    }
    const std::vector<std::unique_ptr<TStreamAnalyser>>& analysers() {
        build();
        return fAnalysers;
    }
    const std::vector<uint16_t>& activeMimeList() const { return fActiveMimeList; }
    const AnalyserSet& activeAnalysers() const { return fActiveAnalysers; }
    bool getUseSigMatcher() const { return fUseSigMatcher; }
    void setUseSigMatcher(bool on) { fUseSigMatcher = on; }
    const std::string& getExtSigFileName() const { return fExtSigFileName; }

    // Per scan: positions where no active format's signature matched / where one did.
    uint64_t noSigMatchCount() const { return fNoSigMatchCount; }
    uint64_t sigMatchCount() const { return fSigMatchCount; }
    // Per scan: the bytes the end searches that wait for the scan's bytes looked through for their end
    // markers (a byte searched for several of them counts once for each search).
    uint64_t endSearchBytes() const { return fEndSearchBytes; }

private:
    void build();
    void registerAnalysers();
    void computeActiveAnalysers();
    int analyserIndexOf(const TStreamAnalyser* analyser) const;
    // One scan position: the matcher's candidates, then the formats in index order. ahead: the disk's
    // bytes from scanOfs on as far as the caller has them (empty: read from the disk).
    void scanAt(int64_t scanOfs, int64_t scanBlock, std::span<const uint8_t> ahead);
    // scanWindow's positions from firstOfs up to endOfs; data may reach past endOfs (match windows).
    int64_t scanPositions(std::span<const uint8_t> data, int64_t firstOfs, uint32_t step, int64_t endOfs);
    // Tries the analyser at the current position; k is its position among the active ones.
    bool tryAnalyser(TStreamAnalyser& analyser, size_t k, int64_t scanOfs, int64_t scanBlock);
    // Applies the size checks and the skip to the detection that was just opened.
    void decideOpenEnd();
    // Turns the open result into an item; block: the disk block the next file starts at (or the block
    // count at the scan's end).
    // atScanEnd: every byte the scan will read is read; an end search may look to its bound.
    void closeOpenResult(uint64_t block, bool atScanEnd = false);
    uint64_t openEndLimit(const TAnalyseResult& r) const;
    // Runs the analyser's end search on a closed result and checks what it gave; true when the search
    // goes on in the bytes the scan reads later (the result is then waiting, not filed).
    bool endSearchWaits(TAnalyseResult& r, bool guessed, const std::function<void(TAnalyseResult&)>& search);
    // The end searches that wait for the scan's bytes look through the bytes read now (data at disk
    // offset dataOfs), and through the bytes between where they stopped and data that the scan passed over.
    void feedWaitingEnds(std::span<const uint8_t> data, int64_t dataOfs);
    // Files a waiting result with the end it was closed at.
    void fileWaiting(size_t index, const char* why);
    // sizeEstimated: the file's end was not found (or the size limit cut it): the item says so.
    void fileItem(const TAnalyseResult& result, bool sizeEstimated);
    void notifyItemsFound(bool force);
    std::string categoryFolderName(const std::string& major);
    uint64_t diskBlockSize() const;
    uint64_t diskSize() const;

    bool fBuilt = false;
    std::vector<std::unique_ptr<TStreamAnalyser>> fAnalysers;
    TMimeTypes fMimeTypes;
    std::vector<uint16_t> fActiveMimeList;
    AnalyserSet fActiveAnalysers;
    TSigMatcher fSigMatcher{kMatchWindow};
    bool fUseSigMatcher = true;
    std::string fExtSigFileName;

    // --- per scan ---
    std::unique_ptr<TDiskDataStream> fDiskStream;
    std::unique_ptr<TComfortDataStream> fStream;
    TAnalyseResult fCurrent;
    std::unique_ptr<TAnalyseResult> fOpen;
    // Closed files whose end marker lies past the bytes read when they were closed: their searches go on,
    // one forward pass over the bytes the scan reads anyway, up to their bound (the largest stream).
    struct WaitingEnd {
        TAnalyseResult result;  // end: the provisional end it was closed at
        bool guessed = false;
    };
    std::vector<WaitingEnd> fWaiting;
    static constexpr size_t kMaxWaitingEnds = 64;
    // The disk's size and block size, read once at the scan's begin.
    uint64_t fScanDiskSize = 0;
    uint64_t fScanBlockSize = 512;
    // Where the scan goes on after a file whose end is known, or -1; set by the position just scanned.
    int64_t fSkipTo = -1;
    // The last full match window and the matcher's answer for it.
    std::array<uint8_t, kMatchWindow> fLastWindow{};
    AnalyserSet fLastCandidates;
    bool fLastWindowValid = false;
    TStopWatch fStopWatch;
    std::vector<int64_t> fCallMicroseconds;
    std::vector<int64_t> fCallCounts;
    uint64_t fNoSigMatchCount = 0;
    uint64_t fSigMatchCount = 0;
    uint64_t fEndSearchBytes = 0;
    // Items filed since the observer last heard of them, and when it did.
    int64_t fItemsPending = 0;
    int64_t fLastItemsFound = 0;
    bool fItemsFoundOnce = false;
    std::map<std::string, std::string> fCategoryNames;
};

}  // namespace salvor
