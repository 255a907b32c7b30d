/*
 * Keeps one table of factories and start matchers per file system type and uses it to mount disks.
 * Registrars fill the table, the two create functions copy a factory out of it and call the copy,
 * and TRecoveryMounter tries the resulting volumes on a disk. One mutex guards the table, and a
 * type is checked before it becomes an index. During a mount a DiskOpening holds the disk open; it
 * passes to the volume that mounts, or is closed again when none does.
 */
#include "engine/mounter.h"

#include <mutex>
#include <utility>

#include "core/byte_view.h"
#include "core/format.h"
#include "disk/cached_disk.h"
#include "disk/disk.h"
#include "engine/analyser.h"
#include "engine/recovery_params.h"
#include "engine/volume.h"

namespace salvor {

namespace {

// Three parallel arrays indexed by the numeric value of TFileSystemType, with one lock for them
// together. An empty factory or a null matcher means that nothing is registered for the type.
struct Registry {
    std::mutex lock;
    std::array<VolumeFactory, kFileSystemTypeCount> volumes;
    std::array<AnalyserFactory, kFileSystemTypeCount> analysers;
    std::array<StartMatcher, kFileSystemTypeCount> startMatchers{};
};

// Made on first use: registrars run during static initialisation, in no particular order.
Registry& registry() {
    static Registry r;
    return r;
}

bool validType(TFileSystemType type) {
    // Compared as a signed number, so that a negative value is refused here instead of turning
    // into a huge index in the casts to size_t.
    const auto i = static_cast<int32_t>(type);
    return i >= 0 && i < kFileSystemTypeCount;
}

// Closes the disk again unless the opening was handed to a mounted volume.
class DiskOpening {
public:
    explicit DiskOpening(TDisk* disk) : fDisk(disk), fOpen(disk->open(false)) {}
    ~DiskOpening() {
        if (fOpen) fDisk->close();
    }
    DiskOpening(const DiskOpening&) = delete;
    DiskOpening& operator=(const DiskOpening&) = delete;
    void handTo(TVolume& volume) {
        if (!fOpen) return;
        // The volume takes over the duty to close first; clearing fOpen then keeps the destructor
        // from closing the same opening a second time.
        volume.adoptDiskOpening();
        fOpen = false;
    }

private:
    TDisk* fDisk;
    bool fOpen;
};

// Drops the read cache's lines when the disk is one, so that every reader sees the disk as it is now.
void invalidateCache(TDisk* disk) {
    if (auto* cache = dynamic_cast<TCachedDisk*>(disk)) cache->invalidate();
}

}  // namespace

VolumeFactory RegisterVolumeClass(TFileSystemType type, VolumeFactory factory) {
    if (!validType(type)) return {};
    Registry& r = registry();
    std::scoped_lock lock(r.lock);
    // A moved-from std::function has an unspecified value, so the slot must be assigned on the
    // next line even when the new factory is empty.
    VolumeFactory previous = std::move(r.volumes[static_cast<size_t>(type)]);
    r.volumes[static_cast<size_t>(type)] = std::move(factory);
    return previous;
}

AnalyserFactory RegisterAnalyserClass(TFileSystemType type, AnalyserFactory factory) {
    if (!validType(type)) return {};
    Registry& r = registry();
    std::scoped_lock lock(r.lock);
    AnalyserFactory previous = std::move(r.analysers[static_cast<size_t>(type)]);
    r.analysers[static_cast<size_t>(type)] = std::move(factory);
    return previous;
}

bool IsVolumeClassRegistered(TFileSystemType type) {
    if (!validType(type)) return false;
    Registry& r = registry();
    std::scoped_lock lock(r.lock);
    return static_cast<bool>(r.volumes[static_cast<size_t>(type)]);
}

bool IsAnalyserClassRegistered(TFileSystemType type) {
    if (!validType(type)) return false;
    Registry& r = registry();
    std::scoped_lock lock(r.lock);
    return static_cast<bool>(r.analysers[static_cast<size_t>(type)]);
}

StartMatcher RegisterStartMatcher(TFileSystemType type, StartMatcher matcher) {
    if (!validType(type)) return nullptr;
    Registry& r = registry();
    std::scoped_lock lock(r.lock);
    return std::exchange(r.startMatchers[static_cast<size_t>(type)], matcher);
}

StartMatcher startMatcherOf(TFileSystemType type) {
    if (!validType(type)) return nullptr;
    Registry& r = registry();
    std::scoped_lock lock(r.lock);
    return r.startMatchers[static_cast<size_t>(type)];
}

StartMatcherRegistrar::StartMatcherRegistrar(TFileSystemType type, StartMatcher matcher) {
    RegisterStartMatcher(type, matcher);
}

VolumeClassRegistrar::VolumeClassRegistrar(TFileSystemType type, VolumeFactory factory) {
    // The replaced factory is dropped here, so of two registrars for one type the one that runs
    // last wins.
    RegisterVolumeClass(type, std::move(factory));
}

AnalyserClassRegistrar::AnalyserClassRegistrar(TFileSystemType type, AnalyserFactory factory) {
    RegisterAnalyserClass(type, std::move(factory));
}

std::unique_ptr<TVolume> createVolumeInstance(TFileSystemType type, TDisk* disk, TScanParams* scanParams) {
    VolumeFactory factory;
    if (validType(type)) {
        Registry& r = registry();
        std::scoped_lock lock(r.lock);
        // Copied under the lock but called after its release: the mutex is not recursive, so a
        // factory that itself used the registry would otherwise block on it. An invalid type skips
        // this and leaves the factory empty, like an unregistered one.
        factory = r.volumes[static_cast<size_t>(type)];
    }
    if (!factory) {
        Logger().LogFmt(TLogLevel::Debug,
                        "createVolumeInstance: WARNING: not activated or not yet supported (%s)",
                        FileSystemTypeName(type));
        return nullptr;
    }
    return factory(disk, scanParams);
}

std::unique_ptr<TAbstractAnalyser> createAnalyserInstance(TFileSystemType type, TRecovery* recovery) {
    AnalyserFactory factory;
    if (validType(type)) {
        Registry& r = registry();
        std::scoped_lock lock(r.lock);
        factory = r.analysers[static_cast<size_t>(type)];
    }
    if (!factory) {
        Logger().LogFmt(TLogLevel::Debug,
                        "createAnalyserInstance: WARNING: not activated or not yet supported (%s)",
                        FileSystemTypeName(type));
        return nullptr;
    }
    return factory(recovery);
}

bool NoteVolumeEndsEarly(TVolume& volume, TFileSystemType type) {
    TDisk* disk = volume.getDisk();
    const uint64_t bytes = volume.getVolumeBytes();
    // The offset is signed, so a negative one has to be refused before the cast below makes it a
    // huge start.
    if (!disk || bytes == 0 || volume.getDiskOffset() < 0) return false;
    const auto start = static_cast<uint64_t>(volume.getDiskOffset());
    uint64_t end = 0;
    // The end is exclusive: start 1000 with 500 bytes gives 1500. Without a usable sum no warning
    // is attempted.
    if (!checkedAdd(start, bytes, end)) return false;
    return disk->noteEndsEarly(Format("the %s volume", FileSystemTypeName(type)), start, end);
}

// --- TRecoveryMounter ---

TRecoveryMounter::TRecoveryMounter(TScanParams* scanParams) : fScanParams(scanParams) {}

bool TRecoveryMounter::mountAs(TDisk* disk, bool addRootItem, TFileSystemType type,
                               std::unique_ptr<TVolume>& volume) {
    if (!disk) {
        log(TLogLevel::Error, "disk=nil!");
        return false;
    }
    volume.reset();
    log(TLogLevel::Info, "mountAs: disk.name=%s, fs=%s", disk->getName(), FileSystemTypeName(type));
    Logger().EnterSection();
    invalidateCache(disk);
    // Declared before candidate and therefore destroyed after it: a volume that did not mount is
    // freed before the disk is closed.
    DiskOpening opening(disk);
    // A reader's exception passes to the caller; the guards free the volume and close the disk.
    std::unique_ptr<TVolume> candidate = createVolumeInstance(type, disk, fScanParams);
    bool mounted = false;
    if (candidate && candidate->mount(addRootItem)) {
        log(TLogLevel::Info, "mount of %s succeeded. fs=%s", disk->getName(), FileSystemTypeName(type));
        NoteVolumeEndsEarly(*candidate, type);
        opening.handTo(*candidate);
        volume = std::move(candidate);
        mounted = true;
    }
    Logger().LeaveSection();
    return mounted;
}

bool TRecoveryMounter::automount(TDisk* disk, bool addRootItem, TFileSystemType& type,
                                 std::unique_ptr<TVolume>& volume, uint32_t fileSystems) {
    // Both results are cleared before the first check, so a false return leaves None and null.
    type = TFileSystemType::None;
    volume.reset();
    if (!disk) {
        log(TLogLevel::Error, "disk=nil");
        return false;
    }
    log(TLogLevel::Info, "automount: disk.name=%s, disk.devicePath=%s, disk.ParentBaseBlock=%d",
        disk->getName(), disk->getDevicePath(), disk->getParentBaseBlock());
    Logger().EnterSection();
    invalidateCache(disk);
    DiskOpening opening(disk);
    bool mounted = false;
    for (TFileSystemType candidateType : kAutomountOrder) {
        // The shift binds tighter than the &. With fileSystems 0b1010, type 3 gives 1 and is
        // tried, while type 2 gives 0b10, whose lowest bit is 0, and is skipped.
        if ((fileSystems >> static_cast<uint32_t>(candidateType) & 1u) == 0) continue;
        // Each candidate lives for one turn, so a failed one is destroyed before the next file
        // system is tried. The one disk opening serves the whole loop.
        std::unique_ptr<TVolume> candidate = createVolumeInstance(candidateType, disk, fScanParams);
        if (!candidate) continue;
        log(TLogLevel::Debug, "trying to mount fs=%s", FileSystemTypeName(candidateType));
        if (candidate->mount(addRootItem)) {
            opening.handTo(*candidate);
            volume = std::move(candidate);
            type = candidateType;
            log(TLogLevel::Info, "mount succeeded with fs=%s", FileSystemTypeName(candidateType));
            NoteVolumeEndsEarly(*volume, candidateType);
            mounted = true;
            break;
        }
    }
    Logger().LeaveSection();
    return mounted;
}

}  // namespace salvor
