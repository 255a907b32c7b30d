#pragma once
// TRecovery: the recovery engine, the one object through which the main window (or a headless driver)
// works on a disk. It holds the source disk behind a read cache, the destination disk of copy and
// restore, the tree of everything found (a root item with one child per volume), the volumes, the
// options, the parameter objects of the long operations, the carving analyser, the working buffer, the
// data folders, the scan operation (engine/scan_operation.h: its position, window and steps) and the
// one active worker. Each other long operation is an object of its own (engine/operation.h: save, wipe,
// folder report, search, disk tools, clean-up) with its own state: the starters build it from the
// engine's settings and hand it to a worker, which runs it in the engine's operation context
// (fContext); the do... methods run it on the calling thread.
//
// Ownership: the engine owns the cache (not the disk inside, nor the destination disk: both belong to
// the disk manager), the root item and its tree, the volumes, the mounted volume, the parameter objects,
// the carving analyser, the working buffer and its active worker (shared, see recovery_thread.h). The
// observer belongs to the caller.
//
// Threads: the thread that makes the engine is its GUI thread. The GUI thread sets the source, the
// options and the fields below and starts operations while no worker runs (starting one first stops and
// waits for the running one); the worker runs the operation and the analysers on the engine's fields.
// The event methods may be called from any thread; the observer sees them on the GUI thread while a
// worker is active (see the delivery rule in recovery_thread.cpp).

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base_object.h"
#include "core/byte_view.h"
#include "core/event_queue.h"
#include "core/stop_watch.h"
#include "disk/bad_block_man.h"
#include "disk/cached_disk.h"
#include "engine/operation.h"
#include "engine/recovery_observer.h"
#include "engine/recovery_params.h"
#include "engine/recovery_types.h"
#include "engine/volume_models.h"

namespace salvor {

class TAbstractAnalyser;
class DiskToolOperation;
struct DiskToolSettings;
class SaveOperation;
class SearchOperation;
class WipeOperation;
struct ScanAnalysers;
struct ScanPlan;
struct ScanPlanInput;
class TDisk;
class TFolderLister;
class TRecovery;
class TRecoveryMounter;
class TRecoveryStatistic;
class TRecoveryThread;
class TScanOperation;
class TTextReaderWriter;
struct ScanBlockRun;
class TVolume;
class TVolumeItem;
class TVolumeItemList;
struct VolumeFaults;

// What the engine needs of the carving analyser besides its scan operations. The carving registers a
// maker of it (setRawAnalyserFactory); without one, no scan carves.
struct RawAnalyserBinding {
    std::unique_ptr<TAbstractAnalyser> analyser;
    // The signature-matcher switch.
    std::function<bool()> getUseSigMatcher;
    std::function<void(bool)> setUseSigMatcher;
    std::function<void(const std::string& filter)> setMimeFilter;
};
using RawAnalyserFactory = std::function<RawAnalyserBinding(TRecovery* recovery)>;

// What an image or a disk copy holds in place of a block that could not be read, repeated.
inline constexpr char kUnreadableFill[] = "UNREADABLE BLOCK";

// The file or device node the disk's blocks come from: its own device, else the image or device of the
// disk it is a range of. Empty for a disk that lies on neither (a disk in memory).
std::string sourcePathOf(const TDisk& disk);

// Text for an HTML page: & < > " ' as entities, control characters (C0, DEL, C1) as "?".
std::string HtmlEscape(std::string_view text);
// The fewest single-character insertions, deletions and substitutions that turn s1 into a substring of
// s2 (both cut to 255 characters); 999999 for an empty s2, and for a one-character s1 that s2 lacks.
int32_t EditDistance(std::string_view s1, std::string_view s2);
// As EditDistance, but stops as soon as the result must exceed limit and then gives limit + 1.
int32_t EditDistanceBounded(std::string_view s1, std::string_view s2, int32_t limit);
// The edits an approximate search allows for a pattern of that length: Round(0.3 x length), at most 2.
int32_t FuzzyLimit(size_t patternLength);

// The engine's side of the operations it runs: progress, texts and messages go to the observer through
// the engine's events (recovery_thread.cpp); the counters are the ones the window reads.
class RecoveryContext final : public OperationContext {
public:
    explicit RecoveryContext(TRecovery& engine) : fEngine(engine) {}
    bool progress(bool force, double percent) override;
    std::string translate(const std::string& key) override;
    void postStatus(const std::string& text) override;
    void infoMsg(const std::string& text, int32_t value) override;
    void itemsFound(TVolumeItem* folder) override;
    void countFatalError() override;

private:
    TRecovery& fEngine;
};

class TRecovery : public TBaseObject, public VolumeModelHost {
public:
    SALVOR_CLASS_NAME(TRecovery)

    static constexpr int32_t kWorkingBufSize = 0x400000;
    // A scan window above this is cut to it (an allocation block this large is no real volume's).
    static constexpr uint32_t kMaxScanWindow = 0x4000000;

    // How far the scan's walk is read ahead of it (the source's cache grows to hold that), so that the
    // walk and the read-ahead hand each other windows of half of it.
    static constexpr uint64_t kScanReadAheadBytes = 0x1000000;

    struct CacheSize {
        uint32_t cacheSize;
        uint32_t readAheadSize;
    };
    // By TDiskType: Unknown, Removable, CD_DVD, Fixed.
    static constexpr std::array<CacheSize, 4> kDefaultCacheSizes = {
        {{0x400000, 0x40000}, {0x400000, 0x40000}, {0x400000, 0x40000}, {0x800000, 0x80000}}};

    // Installs the maker of the carving analyser for engines made from now on (the carving calls it at
    // start-up; tests for their lifetime). An empty factory removes it. Gives the one it replaces.
    static RawAnalyserFactory setRawAnalyserFactory(RawAnalyserFactory factory);
    // The signature rows a user adds to the carving, in the settings folder.
    static constexpr const char* kExtSigFileName = "extsig.dat";

    // Raises EFatalError when the working buffer cannot be had.
    TRecovery();
    // Stops and waits for the active worker first (serving its events meanwhile).
    ~TRecovery() override;
    TRecovery(const TRecovery&) = delete;
    TRecovery& operator=(const TRecovery&) = delete;

    // --- options ---
    void setOption(bool on, TRecoveryOptions mask);
    // True when any bit of the mask is set.
    bool isOptionSet(TRecoveryOptions mask) const;
    TRecoveryOptions getOptions() const { return fOptions.load(std::memory_order_relaxed); }

    // --- what the caller sets before an operation ---
    void setObserver(IRecoveryObserver* observer) { fObserver.store(observer, std::memory_order_release); }
    IRecoveryObserver* getObserver() const { return fObserver.load(std::memory_order_acquire); }
    void setScanType(TScanType type) { FScanType = type; }
    TScanType getScanType() const { return FScanType; }
    // Bit n for TFileSystemType n.
    void setFileSystems(uint32_t set) { FFileSystems = set; }
    uint32_t getFileSystems() const { return FFileSystems; }
    bool hasFileSystem(TFileSystemType type) const;
    // Bit n for TScanType n: the scenarios the source disk allows.
    uint32_t getScanTypes() const { return FScanTypes; }
    void setCacheSize(TDiskType type, CacheSize size);
    CacheSize getCacheSize(TDiskType type) const;
    void setMimeFilter(std::string filter) { FMimeFilter = std::move(filter); }
    const std::string& getMimeFilter() const { return FMimeFilter; }
    // The save folder; the disk-full question may change it while a save runs.
    std::string getSavePath() const;
    void setSavePath(std::string path);
    const std::string& getTempPath() const { return FTempPath; }
    const std::string& getDatabasePath() const { return FDatabasePath; }
    // The external signature file (in the settings folder), known before the carving is built.
    const std::string& getExtSigFileName() const { return FExtSigFileName; }
    // The carving analyser (its MIME registry for the options); null when no carving is registered.
    TAbstractAnalyser* getRawAnalyser() const { return FRawAnalyser.analyser.get(); }

    // --- source disk, destination disk ---
    // Makes the disk the source behind a new read cache (nullptr: none). False when it cannot be
    // opened; it stays the source all the same.
    bool setDisk(TDisk* disk);
    TCachedDisk* getDisk() const { return FDisk.get(); }
    // Whether the source could be opened (when it was chosen, or when a scan tried again).
    bool diskOpened() const { return fDiskOpened; }
    bool setDestDisk(TDisk* disk);
    TDisk* getDestDisk() const { return FDestDisk; }

    // --- the item tree ---
    // Replaces the root (the old tree is freed); waits until no reader holds the tree
    // (setRootItemInUse), serving the engine's events meanwhile when called on the GUI thread.
    void setRootItem(std::unique_ptr<TVolumeItem> item);
    // Hook for tests: runs in setRootItem after each wait for the readers, before the tree is replaced
    // (where another thread's reader may come in). Set it while no operation runs.
    void setRootSwapHook(std::function<void()> hook) { fRootSwapHook = std::move(hook); }
    // Forgets the folders queued for the views and waits until no reader holds the tree, as setRootItem
    // does. A walk of the whole tree (the search) starts after it: a folder a view is listing
    // meanwhile counts as listed while it is still empty.
    void waitForTreeReaders();
    TVolumeItem* getRootItem() const;
    // A reader outside the worker (thumbnail collector, folder lister) holds the tree while the count
    // is up.
    void setRootItemInUse(bool on);
    // Changes whenever the root is replaced: a report about an item of an earlier tree is stale.
    uint64_t getTreeGeneration() const;
    // Lists the folder of the current tree on the folder lister's thread; listed runs on the GUI thread
    // afterwards, unless the tree was replaced first.
    void listFolder(TVolumeItem* folder, std::function<void(TVolumeItem* folder)> listed);
    int32_t getRootUseCount() const;
    // Frees the tree and the volumes added by addVolume.
    void deleteRootItem();
    // Adds the volume (made for fsType when none is given) with a root item named "Volume n" below the
    // engine's root; nullptr without a root or without a volume class for the type.
    TVolume* addVolume(TFileSystemType fsType, std::unique_ptr<TVolume> volume = nullptr);
    size_t getVolumeCount() const;
    TVolume* getVolumeAt(size_t index) const;

    // --- the mounted volume ---
    // Mounts the source disk by trying every file system (or those of the set: bit n for
    // TFileSystemType n); without success an unmounted volume stands in, so getVolume() is never null
    // afterwards (when a disk is set).
    void openDiskAsVolume(bool addRootItem, uint32_t fileSystems = kEveryFileSystem);
    // Mounts the source disk as an operating-system volume (always with root items).
    void openDiskAsOSVolume();
    // Browses a folder of the running system as the volume (no source disk); an empty tree when the
    // folder cannot be opened.
    void openFolderAsVolume(const std::string& path);
    TVolume* getVolume() const { return FVolume.get(); }
    TFileSystemType getVolumeType() const { return FVolumeType; }

    // Whether saving into destPath leaves the source disk alone.
    bool isSavingPathSafe(const std::string& destPath);
    // Deletes the temporary folder with everything in it, when it is the run's private one.
    void DeleteTempPathFiles();

    // --- counters ---
    void resetFatalErrorCounter() { FFatalErrorCounter = 0; }
    void incFatalErrorCounter() { ++FFatalErrorCounter; }
    int64_t getFatalErrorCounter() const { return FFatalErrorCounter.load(); }
    TRecoveryStatistic& getStatistic() const { return *FStatistic; }
    // The last progress answer was cancel.
    bool isCancelled() const { return FCancelled.load(); }
    // Items and bytes handled by the running or last save or wipe (bytes also of a disk tool), and the
    // totals of its selection (0 when it was not summed). Updated at the operation's progress points,
    // so that the window can show them while it runs.
    int64_t getItemsDone() const { return fContext.counters().itemsDone.load(); }
    int64_t getBytesDone() const { return fContext.counters().bytesDone.load(); }
    int64_t getItemsTotal() const { return fContext.counters().itemsTotal.load(); }
    int64_t getBytesTotal() const { return fContext.counters().bytesTotal.load(); }
    // The context the engine runs its operations in (on the worker, or on the caller's thread).
    OperationContext& operationContext() { return fContext; }

    // --- parameter objects (owned; the handlers of the engine are installed on them) ---
    TScanParams& getScanParams() { return *scanParams; }
    TSaveParams& getSaveParams() { return *saveParams; }
    TWipeParams& getWipeParams() { return *wipeParams; }
    TCalcOverAllSizeParams& getCalcOverAllSizeParams() { return *calcOverAllSizeParams; }
    TRecoveryMounter& getMounter() { return *FMounter; }

    // --- events (recovery_thread.cpp) ---
    EventQueue& events() { return fEvents; }
    // false = cancel. Unforced events less than two seconds after the last one passed on are dropped
    // (answer true) unless the worker was asked to stop (answer false).
    bool fireProgressEvent(bool force, double percent);
    bool fireProgressEvent(double percent) { return fireProgressEvent(false, percent); }
    // Posted: the raising thread does not wait for the window.
    void fireRecoveryLogMsg(TLogLevel level, const std::string& text);
    void fireRecoveryStatusMsg(const std::string& text);
    // The status line of a run of many short items (the files of a save): posted, so that the raising
    // thread does not wait for the window once per item, and at most once per
    // kPostedStatusIntervalMicroseconds, so that the window is not woken once per item either; texts
    // raised before the window showed the last one are replaced by the newest. The newest one held back
    // goes with the next text or progress point past the interval, and at the operation's end. From the
    // window's own thread, or without a worker, shown at once.
    static constexpr int64_t kPostedStatusIntervalMicroseconds = 50000;
    void postRecoveryStatusMsg(const std::string& text);
    // Posts the newest status text held back, if any: past the interval only, unless forced.
    void flushRecoveryStatusMsg(bool force);
    void fireRecoveryInfoMsg(const std::string& text, int32_t value);
    void fireRecoveryItemsFound(TVolumeItem* folder);
    void fireRecoveryDiskListChanged();
    void fireRecoveryCounters(const TRecoveryStatistic& statistic);
    void fireRecoveryThreadFinishedEvent(TRecoveryThread* thread);
    TConfirmAnswer fireRecoveryConfirmOverwrite(const std::string& fileName);
    int32_t fireRecoveryDiskFull(const std::string& path, int64_t requiredBytes);
    // The observer's text for the key, on the calling thread; the key itself without an observer.
    void translate(const std::string& key, std::string& text);
    std::string translate(const std::string& key) override;
    // --- what the models read ---
    TVolumeItem* rootItem() override { return getRootItem(); }
    TVolumeItem* searchResultsFolder() override { return FSearchResultsFolder; }
    std::string tr(const std::string& key) override;

    // The remembered overwrite answer (0 = none).
    TConfirmAnswer getOverwriteAnswer() const { return FOverwriteAnswer.load(); }
    void resetOverwriteAnswer() { FOverwriteAnswer = 0; }

    // --- workers (recovery_thread.cpp) ---
    std::shared_ptr<TRecoveryThread> getActiveRecoveryThread() const;
    // Asks the active worker to stop, lets it go on when paused, and waits for it while serving its
    // events (on the GUI thread). The worker is let go afterwards.
    void waitForActiveRecoveryThread();
    std::shared_ptr<TRecoveryThread> startScanThread();
    std::shared_ptr<TRecoveryThread> startSaveThread(const TVolumeItemList& items);
    std::shared_ptr<TRecoveryThread> startCreateFolderReportThread(const TVolumeItemList& items,
                                                                   TTextReaderWriter* writer,
                                                                   const std::string& title,
                                                                   const std::string& closingText, bool html);
    std::shared_ptr<TRecoveryThread> startWipeThread(const TVolumeItemList& items);
    std::shared_ptr<TRecoveryThread> startSearchItemsThread(const std::string& pattern);
    std::shared_ptr<TRecoveryThread> startCreateImageFileThread(TDisk* disk, const std::string& fileName);
    std::shared_ptr<TRecoveryThread> startRestoreImageFileThread(TDisk* disk, const std::string& fileName);
    std::shared_ptr<TRecoveryThread> startCopyDiskThread(TDisk* srcDisk, TDisk* destDisk);
    std::shared_ptr<TRecoveryThread> startRefreshDiskThread(TDisk* disk);
    std::shared_ptr<TRecoveryThread> startCleanupDiskThread(TDisk* disk);
    std::shared_ptr<TRecoveryThread> startWipeDiskThread(TDisk* disk);
    // Any operation in a worker of its own.
    std::shared_ptr<TRecoveryThread> startOperationThread(std::function<bool()> operation);
    // True on the active worker's thread when that worker was asked to stop.
    bool stopRequestedHere() const;

    // --- operations, each run by its worker; each one builds its operation object and runs it here ---
    // The deleted-file, lost-file and lost-volume scans (scan_operation.cpp). False when cancelled, without
    // a source disk, or when the scan could not run.
    bool doScan();
    // Saves the items with their subtrees into the save path (save_items.cpp). False when cancelled,
    // refused for lack of space, or when an item could not be saved whole.
    bool doSave(const TVolumeItemList& list);
    // Wipes the items (wipe_items.cpp) and, with the wipe parameters' createReport and reportStream,
    // writes the wipe report: every selected item (and everything wiped inside one) with its outcome.
    // False when cancelled or when an item was not wiped.
    bool doWipe(const TVolumeItemList& list);
    // --- folder report and search (folder_report.cpp) ---
    // Writes the listing of the items (folders with everything below them) as HTML or as text columns.
    // Names are escaped (HTML) and control characters shown as "?"; the title's lines (split at LF)
    // are the report's first lines. False when cancelled or failed.
    bool doCreateFolderReport(const TVolumeItemList& list, TTextReaderWriter* writer,
                              const std::string& title, const std::string& closingText, bool html);
    // Lists every item whose name holds the pattern (ASCII letters in any case; with roFuzzySearch
    // within FuzzyLimit edits) in the search-results folder below the root, by reference: the hits keep
    // their parents. An empty pattern empties the folder. False when cancelled.
    bool doSearchItems(const std::string& pattern);
    // A folder report nests folders at most this deep; deeper ones are logged and left out.
    static constexpr size_t kMaxReportDepth = 4096;
    // Overwrites the free space of the disk's mounted volume (cleanup.cpp); a whole disk and a disk
    // without a mount point are refused.
    bool doCleanupDisk(TDisk* disk);
    // Fills the free space of the volume mounted at mountPoint with zeros in files of a private folder
    // below it, flushes and deletes them. Refused for a folder that is not a volume's root. True when
    // every file was written, flushed and deleted and the user did not cancel.
    bool doCleanupFolder(const std::string& mountPoint);

    // --- whole-disk tools (disk_tools.cpp) ---
    // Unreadable blocks of the source are listed (getLastBadBlocks) and hold kUnreadableFill, repeated,
    // in an image, a copy or a restored disk; a refresh leaves them as they are. A target that overlaps
    // the source (or the recovery's source disk) is refused. True only when everything was read and
    // written, the target flushed, and the user did not cancel (getLastDiskTool()->completed() tells a
    // tool that went through over unreadable blocks from one that stopped).
    // Writes a new image file (an existing file is never replaced).
    bool doCreateImageFile(TDisk* disk, const std::string& fileName);
    // Writes the image file's whole blocks onto the disk.
    bool doRestoreImageFile(TDisk* disk, const std::string& fileName);
    // Copies srcDisk onto destDisk and reads back what it wrote.
    bool doCopyDisk(TDisk* srcDisk, TDisk* destDisk);
    // Reads every block and writes it back in place.
    bool doRefreshDisk(TDisk* disk);
    // Overwrites every block with zeros (the item wipe's method does not apply).
    bool wipedisk(TDisk* disk);
    // The blocks the last whole-disk tool could not read (of its source disk or image file), ascending.
    const std::vector<BlockSpan>& getLastBadBlocks() const;
    // The last whole-disk tool made, with what its run left; nullptr before the first. Read after its run.
    const DiskToolOperation* getLastDiskTool() const { return fLastDiskTool.get(); }
    // Why the tools must not write target: it overlaps source, the file sourceFile or the engine's
    // source disk. Empty when it may be written.
    std::string whyDiskTargetRefused(const TDisk* target, const TDisk* source, const std::string& sourceFile);

    // --- the scan (scan_operation.cpp), forwarded to the engine's scan operation; the analysers read
    // the position and window during their calls ---
    TScanOperation& scanOperation() { return *fScan; }
    // Moves the scan position forward to the scan block that holds diskOfs; the loop's own step then
    // hands out the block after it. A target before the position is refused.
    void skipScanToOfs(int64_t diskOfs);
    // The gaps between the disk's partitions (and before the first and after the last); wide gaps only
    // in their first and last 2 MiB.
    std::vector<TScanRange> buildQuickScanList(TDisk* disk);
    // Finds the byte offset inside each disk block at which file-system structures begin and sets it
    // on the disk and the disk it filters; the cache is dropped afterwards.
    void blockOffsetDetection(TCachedDisk* disk);
    // Counts what an analyser found into the statistic.
    void onAnalyserFound(TAbstractAnalyser* analyser, TBaseObject* found);
    // For an analyser that looks at a run of blocks one at a time (TAbstractAnalyser::scanBlocks).
    bool showScanBlock(const ScanBlockRun& run, uint32_t i);

    int64_t getScanDiskOfs() const;
    int64_t getScanDiskBlock() const;
    int64_t getBytesScanned() const;
    uint32_t getDiskBlocksPerScanEngineBlock() const;
    bool isScanBlockUsed() const;
    uint32_t getScanEngineBlockSize() const;
    int64_t getScanEngineBlockCount() const;
    int64_t getScanEngineBlock() const;
    int64_t getScanEngineFirstDiskBlock() const;
    // The window of disk data from the scan position; valid during an analyser's scan() only.
    ByteView getScanWindow() const;
    // Some bytes of the window are zeros in place of blocks that could not be read.
    bool scanWindowSkipped() const;
    // The blocks that the last scan of the source could not read, numbered on the image or device the
    // source lies on (ascending, merged); the statistic counts them.
    std::vector<TBadBlockEntry> getScanUnreadableBlocks() const;
    // What the volume the last deleted-file scan went down from lacks: what its mount passed over and what
    // its root could not give (none after other scans). Read after the scan.
    const VolumeFaults& getScanVolumeFaults() const;

private:
    friend class TRecoveryThread;
    friend class TScanOperation;

    // Installs the engine's handlers on the parameter objects.
    void installParamHandlers();
    void paramProgress(TGeneralParams& params, bool sizedByOverall);
    bool paramCheckCancel(TGeneralParams& params);
    // Calls fn on the observer by the delivery rule; nothing without an observer.
    void deliver(const std::function<void(IRecoveryObserver&)>& fn);
    template <class T, class Fn> std::shared_ptr<TRecoveryThread> startWorker(Fn&& make);
    // Frees the mounted volume (after the tree, whose items point at it).
    void freeVolume();
    // --- the operation objects the starters hand to the workers ---
    std::shared_ptr<SaveOperation> saveOperation(const TVolumeItemList& list);
    std::shared_ptr<WipeOperation> wipeOperation(const TVolumeItemList& list);
    std::shared_ptr<SearchOperation> searchOperation(const std::string& pattern);
    // Made with the engine's settings; it is the last disk tool from now on (getLastBadBlocks).
    template <class Tool, class... Args> std::shared_ptr<Tool> diskTool(Args&&... args);
    // The file or device the recovery reads; empty without a source disk.
    std::string recoverySourcePath() const;

    // --- locks and counters ---
    mutable std::mutex FRootUseLock;
    std::condition_variable fRootUseChanged;
    int32_t FRootUseCount = 0;
    uint64_t fTreeGeneration = 0;  // under FRootUseLock
    std::function<void()> fRootSwapHook;
    std::atomic<int64_t> FFatalErrorCounter{0};
    mutable std::mutex FThreadLock;
    std::shared_ptr<TRecoveryThread> FActiveThread;
    std::unique_ptr<TRecoveryStatistic> FStatistic;
    std::unique_ptr<TRecoveryMounter> FMounter;
    TStopWatch FStopWatch;
    mutable std::mutex fProgressLock;
    TStopWatch FProgressStopWatch;
    bool fProgressStarted = false;
    // The newest posted status line, whether it is still to be shown (held), whether a job that shows it
    // is queued, and when the last job was queued.
    std::mutex fStatusLock;
    std::string fPostedStatus;
    bool fStatusHeld = false;
    bool fStatusQueued = false;
    bool fStatusPostedOnce = false;
    int64_t fStatusPostedAt = 0;
    EventQueue fEvents;

    // --- what the caller sets ---
    TScanType FScanType = TScanType::scanDeletedFiles;
    std::atomic<IRecoveryObserver*> fObserver{nullptr};
    uint32_t FFileSystems = 0;
    uint32_t FScanTypes = 0;
    std::array<CacheSize, 4> FCacheSizes = kDefaultCacheSizes;
    std::atomic<TRecoveryOptions> fOptions{0};
    std::string FMimeFilter;
    TVolumeItem* FSearchResultsFolder = nullptr;  // below FRootItem, under FRootUseLock with it

    // --- disks, tree, volumes ---
    std::unique_ptr<TCachedDisk> FDisk;
    bool fDiskOpened = false;
    TDisk* FDestDisk = nullptr;
    std::unique_ptr<TVolumeItem> FRootItem;  // under FRootUseLock
    mutable std::mutex fVolumesLock;
    std::vector<std::unique_ptr<TVolume>> FVolumes;
    std::unique_ptr<TVolume> FVolume;
    TFileSystemType FVolumeType = TFileSystemType::None;

    // --- the scan: its position, window and steps ---
    std::unique_ptr<TScanOperation> fScan;

    // --- operation state ---
    RecoveryContext fContext{*this};
    // The scan's name for the counters' cancel flag.
    std::atomic<bool>& FCancelled = fContext.counters().cancelled;
    std::atomic<TConfirmAnswer> FOverwriteAnswer{0};
    RawAnalyserBinding FRawAnalyser;
    // Shared with the worker that runs it; read for its bad blocks after that worker ended.
    std::shared_ptr<DiskToolOperation> fLastDiskTool;

    // --- folders and buffers ---
    mutable std::mutex fSavePathLock;
    std::string FSavePath;
    std::string FTempPath;
    std::string FDatabasePath;
    std::string FExtSigFileName;
    std::unique_ptr<uint8_t[]> workingBuf;
    int32_t FWorkingBufSize = kWorkingBufSize;

    std::unique_ptr<TWipeParams> wipeParams;
    std::unique_ptr<TCalcOverAllSizeParams> calcOverAllSizeParams;
    std::unique_ptr<TSaveParams> saveParams;
    std::unique_ptr<TScanParams> scanParams;
    // Last, so that it goes first: its thread holds the tree and posts to the queue.
    std::unique_ptr<TFolderLister> fLister;
};

}  // namespace salvor
