#pragma once
// The file-system factories and TRecoveryMounter, which mounts a disk as a given file system or by
// trying the file systems in turn.
//
// Readers plug in through a registry: each reader's .cpp holds a static registrar for its volume and
// analyser classes (the engine library is linked whole, so the registrars are kept), and the factories
// make whatever is registered for a type. A type with nothing registered is "not activated or not yet
// supported". Registration happens during start-up (static initialisation) or in tests; the factories
// may be called from any thread.

#include <array>
#include <functional>
#include <memory>

#include "core/base_object.h"
#include "engine/analyser.h"
#include "engine/recovery_types.h"

namespace salvor {

class TDisk;
class TVolume;
class TScanParams;
class TAbstractAnalyser;
class TRecovery;

using VolumeFactory = std::function<std::unique_ptr<TVolume>(TDisk* disk, TScanParams* scanParams)>;
using AnalyserFactory = std::function<std::unique_ptr<TAbstractAnalyser>(TRecovery* recovery)>;

// Installs the factory for the type and gives the one it replaces (empty when there was none); an empty
// factory removes the registration. Types outside the table are ignored.
VolumeFactory RegisterVolumeClass(TFileSystemType type, VolumeFactory factory);
AnalyserFactory RegisterAnalyserClass(TFileSystemType type, AnalyserFactory factory);
bool IsVolumeClassRegistered(TFileSystemType type);
bool IsAnalyserClassRegistered(TFileSystemType type);

// The factory of a reader whose volume class T is made from the disk and the scan parameters.
template <class T> VolumeFactory volumeFactoryOf() {
    return [](TDisk* disk, TScanParams* scanParams) {
        return std::unique_ptr<TVolume>(makeObject<T>(disk, scanParams));
    };
}

// The factory of a reader whose analyser class T is made for the recovery.
template <class T> AnalyserFactory analyserFactoryOf() {
    return [](TRecovery* recovery) { return std::unique_ptr<TAbstractAnalyser>(makeObject<T>(recovery)); };
}

// For a reader's .cpp:
//   const VolumeClassRegistrar kRegistrar(TFileSystemType::FAT, volumeFactoryOf<TFATVolume>());
//   const AnalyserClassRegistrar kAnalyser(TFileSystemType::FAT, analyserFactoryOf<TFATAnalyser>());
struct VolumeClassRegistrar {
    VolumeClassRegistrar(TFileSystemType type, VolumeFactory factory);
};
struct AnalyserClassRegistrar {
    AnalyserClassRegistrar(TFileSystemType type, AnalyserFactory factory);
};

// The start matcher of a reader's analyser, which block offset detection asks at every byte position:
// registered beside the analyser (StartMatcherRegistrar), by the same rules as the factories. A null
// matcher removes it; startMatcherOf gives null for a type without one.
StartMatcher RegisterStartMatcher(TFileSystemType type, StartMatcher matcher);
StartMatcher startMatcherOf(TFileSystemType type);
struct StartMatcherRegistrar {
    StartMatcherRegistrar(TFileSystemType type, StartMatcher matcher);
};

// A new, unmounted volume of the type's registered class, or nullptr (logged) when none is registered.
std::unique_ptr<TVolume> createVolumeInstance(TFileSystemType type, TDisk* disk, TScanParams* scanParams);
// A new analyser of the type's registered class, or nullptr (logged) when none is registered.
std::unique_ptr<TAbstractAnalyser> createAnalyserInstance(TFileSystemType type, TRecovery* recovery);

// After a mount: when the volume claims more bytes than the image it lies on holds (an image that stopped
// early), the image's disk warns once that it ends early (TDisk::noteEndsEarly) and the volume reads what
// is there. True when it does.
bool NoteVolumeEndsEarly(TVolume& volume, TFileSystemType type);

class TRecoveryMounter : public TBaseObject {
public:
    SALVOR_CLASS_NAME(TRecoveryMounter)

    // The order in which automount tries the file systems.
    static constexpr std::array<TFileSystemType, 7> kAutomountOrder = {
        TFileSystemType::ExFAT,  TFileSystemType::FAT, TFileSystemType::UDF, TFileSystemType::NTFS,
        TFileSystemType::EXT2_3, TFileSystemType::ISO, TFileSystemType::HFS};

    // The scan parameters are handed to every volume made; not owned.
    explicit TRecoveryMounter(TScanParams* scanParams);

    // Mounts the disk as the given file system. On success the volume holds one opening of the disk
    // (closed when the volume is destroyed); on failure nothing is left open and volume is null.
    bool mountAs(TDisk* disk, bool addRootItem, TFileSystemType type, std::unique_ptr<TVolume>& volume);
    // Tries the file systems in kAutomountOrder (those of the set only: bit n for TFileSystemType n); the
    // first that mounts wins. On failure type is None, volume is null and the disk's open count is as
    // before.
    bool automount(TDisk* disk, bool addRootItem, TFileSystemType& type, std::unique_ptr<TVolume>& volume,
                   uint32_t fileSystems = kEveryFileSystem);

    TScanParams* getScanParams() const { return fScanParams; }

private:
    TScanParams* fScanParams;
};

}  // namespace salvor
