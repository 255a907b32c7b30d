#include "engine/recovery.h"

#include <algorithm>
#include <cctype>
#include <new>

#include "core/data_folders.h"
#include "core/engine_utils.h"
#include "core/exception.h"
#include "core/file_access.h"
#include "core/recovery_statistic.h"
#include "disk/disk.h"
#include "disk/image_disk.h"
#include "engine/analyser.h"
#include "engine/folder_lister.h"
#include "engine/mounter.h"
#include "engine/os_volume.h"
#include "engine/recovery_thread.h"
#include "engine/scan_operation.h"
#include "engine/volume.h"
#include "engine/volume_item.h"
#include "platform/source_check.h"

namespace salvor {

namespace {

// The carving's maker, installed from a static initialiser of another file: kept where it is made on
// first use, so that no order of initialisation can wipe it.
struct RawFactorySlot {
    std::mutex lock;
    RawAnalyserFactory factory;
};

RawFactorySlot& rawFactorySlot() {
    static RawFactorySlot slot;
    return slot;
}

// Stands in for the mounted volume when no file system mounts: no root, nothing in use, the disk's
// block as its allocation block.
class UnmountedVolume : public TVolume {
public:
    SALVOR_CLASS_NAME(UnmountedVolume)
    using TVolume::TVolume;
    bool isAllocationBlockUsed(int64_t) override { return false; }
};

uint32_t fileSystemBit(TFileSystemType type) {
    return 1u << static_cast<uint32_t>(type);
}

uint32_t scanTypeBit(TScanType type) {
    return 1u << static_cast<uint32_t>(type);
}

// True when destPath lies below mountPoint (whole components compared, ASCII letters in any case).
bool pathBelow(const std::string& destPath, const std::string& mountPoint) {
    std::string mp = mountPoint;
    while (mp.size() > 1 && mp.back() == '/') mp.pop_back();
    if (destPath.size() < mp.size()) return false;
    for (size_t i = 0; i < mp.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(destPath[i])) !=
            std::tolower(static_cast<unsigned char>(mp[i])))
            return false;
    return destPath.size() == mp.size() || mp == "/" || destPath[mp.size()] == '/';
}

}  // namespace

std::string sourcePathOf(const TDisk& disk) {
    const TDisk* d = disk.getFilteredDisk();
    if (!d->getDevicePath().empty()) return d->getDevicePath();
    uint64_t firstByte = 0;
    for (int depth = 0; depth < 16; ++depth) {
        const TDisk* parent = d->containingDisk(firstByte);
        if (!parent) break;
        d = parent->getFilteredDisk();
        if (!d->getDevicePath().empty()) return d->getDevicePath();
    }
    if (const auto* image = dynamic_cast<const TImageDisk*>(d)) return image->imageFileName();
    return {};
}

RawAnalyserFactory TRecovery::setRawAnalyserFactory(RawAnalyserFactory factory) {
    RawFactorySlot& slot = rawFactorySlot();
    std::scoped_lock lock(slot.lock);
    std::swap(slot.factory, factory);
    return factory;
}

TRecovery::TRecovery() : fScan(std::make_unique<TScanOperation>(*this)) {
    // The option defaults, in this order.
    setOption(false, roCheckDiskFullOnSave);
    setOption(true, roAutoAddBadBlocks);
    setOption(true, roAutoSkipBadBlocks);
    setOption(false, roFastSkipBadBlocks);
    setOption(true, roAutoRename);
    FOverwriteAnswer = 0;
    setOption(true, roDetDelInLostFileScan);
    setOption(false, roFuzzySearch);
    setOption(false, roTextAnalyser | roTextAnalyserTypeFilter);
    setOption(true, roMaxLostFileSize | roMinLostFileSize);
    setOption(false, roAutoConcatBrokenVideoStreams | roOnlyRootItemsLostFileScan);
    setOption(true, roIgnoreAllErrors | roUseOverallSize);
    setOption(false, roAutoOverwrite);
    FCacheSizes = kDefaultCacheSizes;
    // The carving analyser, when the carving is there; its switch starts on. It reads the external
    // signature file while it is built.
    FExtSigFileName = GetAllowedDataWritePath(dwptUserConfig) + kExtSigFileName;
    RawAnalyserFactory rawFactory;
    {
        RawFactorySlot& slot = rawFactorySlot();
        std::scoped_lock lock(slot.lock);
        rawFactory = slot.factory;
    }
    if (rawFactory) FRawAnalyser = rawFactory(this);
    setOption(FRawAnalyser.getUseSigMatcher ? FRawAnalyser.getUseSigMatcher() : true,
              roUseSigMatcherInRawAnalyser);
    // The progress stop-watch is not started, so the first progress event passes.
    FStopWatch.start();
    workingBuf.reset(new (std::nothrow) uint8_t[static_cast<size_t>(FWorkingBufSize)]);
    if (!workingBuf)
        raiseLogged(EFatalError(Format("Error allocating %d bytes for workingBuf", FWorkingBufSize)));
    FTempPath = GetAllowedDataWritePath(dwptTempData);
    FSavePath = GetAllowedDataWritePath(dwptSave);
    FDatabasePath = GetAllowedDataWritePath(dwptDatabase);
    setOption(false, roAutoBlockOffsetDetection);
    const TRecoveryOptions options = getOptions();
    wipeParams = makeObject<TWipeParams>(workingBuf.get(), FWorkingBufSize, options);
    wipeParams->Reset();
    calcOverAllSizeParams = makeObject<TCalcOverAllSizeParams>(options);
    calcOverAllSizeParams->Reset();
    saveParams = makeObject<TSaveParams>(workingBuf.get(), FWorkingBufSize, options);
    saveParams->Reset();
    saveParams->shownNames = this;
    scanParams = makeObject<TScanParams>(options);
    scanParams->Reset();
    installParamHandlers();
    FStatistic = makeObject<TRecoveryStatistic>();
    FMounter = makeObject<TRecoveryMounter>(scanParams.get());
}

TRecovery::~TRecovery() {
    log(TLogLevel::Info, "destroy");
    waitForActiveRecoveryThread();
    // A test's hook would run again as the tree goes below, on whatever it captured.
    fRootSwapHook = nullptr;
    // Nothing a worker uses is freed before the worker has ended.
    try {
        setDisk(nullptr);
        deleteRootItem();
        freeVolume();
    } catch (const std::exception& e) {
        logCaught(e);
    }
    FRawAnalyser = RawAnalyserBinding{};
    fScan->releaseWindow();
    DeleteTempPathFiles();
}

// --- options and fields ---

void TRecovery::setOption(bool on, TRecoveryOptions mask) {
    if (on)
        fOptions.fetch_or(mask, std::memory_order_relaxed);
    else
        fOptions.fetch_and(~mask, std::memory_order_relaxed);
}

bool TRecovery::isOptionSet(TRecoveryOptions mask) const {
    return (getOptions() & mask) != 0;
}

bool TRecovery::hasFileSystem(TFileSystemType type) const {
    return (FFileSystems & fileSystemBit(type)) != 0;
}

void TRecovery::setCacheSize(TDiskType type, CacheSize size) {
    const auto index = static_cast<size_t>(type);
    if (index < FCacheSizes.size()) FCacheSizes[index] = size;
}

TRecovery::CacheSize TRecovery::getCacheSize(TDiskType type) const {
    const auto index = static_cast<size_t>(type);
    return FCacheSizes[index < FCacheSizes.size() ? index : 0];
}

std::string TRecovery::getSavePath() const {
    std::scoped_lock lock(fSavePathLock);
    return FSavePath;
}

void TRecovery::setSavePath(std::string path) {
    std::scoped_lock lock(fSavePathLock);
    FSavePath = std::move(path);
}

// --- source and destination disk ---

bool TRecovery::setDisk(TDisk* disk) {
    bool result = true;
    if (!disk && !FDisk) return result;
    log(TLogLevel::Info, "setDisk=%p", static_cast<const void*>(disk));
    if (disk)
        log(TLogLevel::Info, "%s (%s), disktype=%d, devicePath=%s, mountpoint=%s", disk->getName(),
            disk->className(), static_cast<int>(disk->getDiskType()), disk->getDevicePath(),
            disk->getMountPoint());
    deleteRootItem();
    freeVolume();
    if (FDisk) {
        log(TLogLevel::Info, "closing disk (%s)", FDisk->getName());
        // Only the opening this engine made is closed: a failed open took nothing.
        if (fDiskOpened) FDisk->close();
        fDiskOpened = false;
        fScan->releaseWindow();
        FDisk.reset();
    }
    if (!disk) return result;

    disk->setAutoAddBadBlocks(isOptionSet(roAutoAddBadBlocks));
    disk->setAutoSkipBadBlocks(isOptionSet(roAutoSkipBadBlocks));
    disk->setFastBadBlockSkipping(isOptionSet(roFastSkipBadBlocks));

    const CacheSize sizes = getCacheSize(disk->getDiskType());
    const uint32_t cacheSize = sizes.cacheSize / 4096 * 4096;
    const uint32_t readAhead = sizes.readAheadSize / 4096 * 4096;
    log(TLogLevel::Info, "setDisk: %s, cacheSize=%d, ReadAheadSize=%d", disk->getName(), cacheSize,
        readAhead);
    FDisk = makeObject<TCachedDisk>(disk, cacheSize, readAhead, kScanReadAheadBytes);
    fDiskOpened = FDisk->open(false);
    if (!fDiskOpened) {
        log(TLogLevel::Error, "error opening disk!");
        result = false;
    }

    if (disk->getDiskType() == TDiskType::CD_DVD)
        FFileSystems = fileSystemBit(TFileSystemType::ISO) | fileSystemBit(TFileSystemType::Raw);
    else
        FFileSystems = fileSystemBit(TFileSystemType::FAT) | fileSystemBit(TFileSystemType::HFS) |
                       fileSystemBit(TFileSystemType::NTFS) | fileSystemBit(TFileSystemType::EXT2_3) |
                       fileSystemBit(TFileSystemType::Raw) | fileSystemBit(TFileSystemType::ExFAT);

    FScanTypes = scanTypeBit(TScanType::scanDeletedFiles) | scanTypeBit(TScanType::scanLostFiles) |
                 scanTypeBit(TScanType::scanDiskDiags) | scanTypeBit(TScanType::scanDiskTools);
    if (!disk->isWholePhysicalDisk() || disk->getDiskType() == TDiskType::CD_DVD) {
        FScanTypes |= scanTypeBit(TScanType::scanBrowse);
        if (!disk->getMountPoint().empty()) FScanTypes |= scanTypeBit(TScanType::scanWipe);
    }
    if (disk->isWholePhysicalDisk()) FScanTypes |= scanTypeBit(TScanType::scanLostVolumes);
    return result;
}

bool TRecovery::setDestDisk(TDisk* disk) {
    if (disk != FDestDisk) {
        log(TLogLevel::Info, "setDestDisk=%p", static_cast<const void*>(disk));
        if (disk)
            log(TLogLevel::Info, "%s (%s), disktype=%d, devicePath=%s, mountpoint=%s", disk->getName(),
                disk->className(), static_cast<int>(disk->getDiskType()), disk->getDevicePath(),
                disk->getMountPoint());
        FDestDisk = disk;
    }
    return true;
}

// --- the item tree ---

void TRecovery::setRootItemInUse(bool on) {
    {
        std::scoped_lock lock(FRootUseLock);
        if (on)
            ++FRootUseCount;
        else if (FRootUseCount > 0)
            --FRootUseCount;
    }
    fRootUseChanged.notify_all();
    fEvents.notify();
}

int32_t TRecovery::getRootUseCount() const {
    std::scoped_lock lock(FRootUseLock);
    return FRootUseCount;
}

TVolumeItem* TRecovery::getRootItem() const {
    std::scoped_lock lock(FRootUseLock);
    return FRootItem.get();
}

uint64_t TRecovery::getTreeGeneration() const {
    std::scoped_lock lock(FRootUseLock);
    return fTreeGeneration;
}

void TRecovery::listFolder(TVolumeItem* folder, std::function<void(TVolumeItem* folder)> listed) {
    if (!fLister)
        fLister = std::make_unique<TFolderLister>(
            fEvents, TFolderLister::Host{[this](bool hold) { setRootItemInUse(hold); },
                                         [this] { return getTreeGeneration(); }});
    fLister->request(folder, std::move(listed));
}

void TRecovery::setRootItem(std::unique_ptr<TVolumeItem> item) {
    log(TLogLevel::Info, "setRootItem (%p)", static_cast<const void*>(item.get()));
    // Folders queued for listing belong to the tree that goes; the one being read holds the tree. A
    // reader may come in between the wait and the lock (a thumbnail request from its own thread): the
    // tree is replaced under the lock in which no reader is seen, else waited for again. A reader that
    // comes in after that finds the new tree (and the new generation).
    std::unique_ptr<TVolumeItem> old;
    for (bool replaced = false; !replaced;) {
        waitForTreeReaders();
        if (fRootSwapHook) fRootSwapHook();
        std::scoped_lock lock(FRootUseLock);
        if (FRootUseCount != 0) continue;
        old = std::move(FRootItem);
        FRootItem = std::move(item);
        FSearchResultsFolder = nullptr;
        ++fTreeGeneration;
        replaced = true;
    }
    // The old tree goes outside the lock: freeing a large tree takes time.
    old.reset();
}

void TRecovery::waitForTreeReaders() {
    if (fLister) fLister->forgetQueued();
    // A reader holding the tree may be raising an event that the GUI thread has to serve: wait while
    // serving the queue there, never by spinning.
    auto released = [this] {
        std::scoped_lock lock(FRootUseLock);
        return FRootUseCount == 0;
    };
    if (fEvents.onUiThread()) {
        fEvents.waitUntil(released);
    } else {
        std::unique_lock lock(FRootUseLock);
        fRootUseChanged.wait(lock, [this] { return FRootUseCount == 0; });
    }
}

void TRecovery::deleteRootItem() {
    TVolumeItem* root = getRootItem();
    log(TLogLevel::Info, "deleteRootItem (%p)", static_cast<const void*>(root));
    if (root) {
        log(TLogLevel::Info, "freeing %s (%s, %p)", root->getName(), root->className(),
            static_cast<const void*>(root));
        setRootItem(nullptr);
    }
    std::vector<std::unique_ptr<TVolume>> volumes;
    {
        std::scoped_lock lock(fVolumesLock);
        volumes.swap(FVolumes);
    }
    while (!volumes.empty()) {
        std::unique_ptr<TVolume> volume = std::move(volumes.back());
        volumes.pop_back();
        log(TLogLevel::Info, "-------------freeing volume %s (%s, %p)---------------", volume->getName(),
            volume->className(), static_cast<const void*>(volume.get()));
    }
}

TVolume* TRecovery::addVolume(TFileSystemType fsType, std::unique_ptr<TVolume> volume) {
    TVolumeItem* root = getRootItem();
    if (!root) {
        log(TLogLevel::Error, "engine error: FRootItem=nil");
        return nullptr;
    }
    const std::string name = Format("Volume %d", getVolumeCount() + 1);
    if (!volume) volume = createVolumeInstance(fsType, FDisk.get(), scanParams.get());
    if (!volume) return nullptr;
    TVolume* raw = volume.get();
    size_t count;
    {
        std::scoped_lock lock(fVolumesLock);
        FVolumes.push_back(std::move(volume));
        count = FVolumes.size();
    }
    if (!raw->getRootItem()) raw->createRootItem(name);
    std::unique_ptr<TVolumeItem> volumeRoot = raw->takeRootItem();
    // A root that belongs elsewhere cannot move into the engine's tree.
    if (volumeRoot && !root->addChild(std::move(volumeRoot)))
        log(TLogLevel::Error, "addVolume: the root item of %s was refused", raw->getName());
    log(TLogLevel::Info, "addVolume (#%d): %s (%p)", count, raw->getName(), static_cast<const void*>(raw));
    return raw;
}

size_t TRecovery::getVolumeCount() const {
    std::scoped_lock lock(fVolumesLock);
    return FVolumes.size();
}

TVolume* TRecovery::getVolumeAt(size_t index) const {
    std::scoped_lock lock(fVolumesLock);
    return index < FVolumes.size() ? FVolumes[index].get() : nullptr;
}

void TRecovery::freeVolume() {
    FVolume.reset();
    FVolumeType = TFileSystemType::None;
}

// --- the mounted volume ---

void TRecovery::openDiskAsVolume(bool addRootItem, uint32_t fileSystems) {
    log(TLogLevel::Debug, "openDiskAsVolume");
    if (!FDisk) {
        log(TLogLevel::Error, "error: no disk selected");
        return;
    }
    FDisk->invalidate();
    deleteRootItem();
    freeVolume();
    TFileSystemType type = TFileSystemType::None;
    std::unique_ptr<TVolume> volume;
    const bool ok = FMounter->automount(FDisk.get(), addRootItem, type, volume, fileSystems);
    if (!ok || !volume) {
        // HFS is the last type tried: its volume stands in unmounted. Without an HFS class, a plain one.
        volume = createVolumeInstance(TFileSystemType::HFS, FDisk.get(), scanParams.get());
        if (!volume) volume = makeObject<UnmountedVolume>(FDisk.get(), scanParams.get());
        type = TFileSystemType::None;
    }
    FVolume = std::move(volume);
    FVolumeType = type;
    setRootItem(FVolume->takeRootItem());
    log(TLogLevel::Info, "openDiskAsVolume: automount result=%d", ok ? 1 : 0);
}

void TRecovery::openDiskAsOSVolume() {
    log(TLogLevel::Debug, "openDiskAsOSVolume");
    if (!FDisk) {
        log(TLogLevel::Error, "error: no disk selected");
        return;
    }
    deleteRootItem();
    FDisk->invalidate();
    freeVolume();
    std::unique_ptr<TVolume> volume;
    const bool ok = FMounter->mountAs(FDisk.get(), true, TFileSystemType::OS, volume);
    if (ok && volume) {
        FVolume = std::move(volume);
        FVolumeType = TFileSystemType::OS;
        setRootItem(FVolume->takeRootItem());
    }
    log(TLogLevel::Info, "openDiskAsOSVolume: mount result=%d", ok ? 1 : 0);
}

void TRecovery::openFolderAsVolume(const std::string& path) {
    log(TLogLevel::Debug, "openFolderAsVolume");
    deleteRootItem();
    freeVolume();
    auto volume = makeObject<TOSVolume>(path, scanParams.get());
    const bool ok = volume->mount(true);
    if (ok) {
        FVolume = std::move(volume);
        FVolumeType = TFileSystemType::OS;
        setRootItem(FVolume->takeRootItem());
    }
    log(TLogLevel::Info, "openFolderAsVolume: mount result=%d", ok ? 1 : 0);
}

// --- saving path and temporary files ---

bool TRecovery::isSavingPathSafe(const std::string& destPath) {
    log(TLogLevel::Info, "isSavingPathSafe: %s", destPath);
    bool result = true;
    const std::string mp = FDisk ? FDisk->getMountPoint() : std::string();
    log(TLogLevel::Info, "disk mountpoint: %s", mp);
    log(TLogLevel::Info, "destpath: %s", destPath);
    // The source's own folders. "/" is left to the device test: most other mounts below it are safe.
    if (!mp.empty() && mp != "/" && pathBelow(destPath, mp)) result = false;

    // Whatever the mount points say: the target must not lie on anything that writes the source's file
    // or device (a whole disk has no mount point of its own, an image file none at all).
    if (result && FDisk) {
        const std::string why = whyTargetWritesSource(destPath, sourcePathOf(*FDisk));
        if (!why.empty()) {
            log(TLogLevel::Info, "isSavingPathSafe: %s", why);
            result = false;
        }
    }
    log(TLogLevel::Info, "safe=%d", result ? 1 : 0);
    return result;
}

void TRecovery::DeleteTempPathFiles() {
    log(TLogLevel::Info, "DeleteTempPathFiles: %s", FTempPath);
    if (FTempPath.empty() || !DirectoryExistsUNC(FTempPath)) return;
    // The folder comes from a setting: only what lies inside the run's own private folder is deleted.
    if (!isInsidePrivateTempDir(FTempPath)) {
        log(TLogLevel::Warning, "DeleteTempPathFiles: %s is not the program's private folder; left alone",
            FTempPath);
        return;
    }
    if (!DeleteDirTreeUNC(FTempPath))
        log(TLogLevel::Warning, "DeleteTempPathFiles: some files stayed in %s", FTempPath);
}

}  // namespace salvor
