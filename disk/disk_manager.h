#pragma once
// TDiskManager holds every disk the program can work on: image files the user opens, RAID sets
// assembled in the RAID dialog and, once the platform layer lists them, the machine's own disks. No two
// disks share an ID. The manager owns its disks and tears each one down before it frees it; pointers
// to disks stay valid until the next scan or clearDisks. A refresh (refreshDisks) keeps them valid: a
// disk still there stays the same object, and one that went is kept aside until releaseRetired.
//
// Used on one thread (the GUI's, or a tool's main thread); a worker only reads the disk it was given.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base_object.h"
#include "disk/disk.h"
#include "disk/image_disk.h"

namespace salvor {

class TRAIDDisk;
class TRAIDSimulator;

class TDiskManager : public TBaseObject {
public:
    SALVOR_CLASS_NAME(TDiskManager)

    // Whether a file system mounts on a disk (the mounter's automount). May raise; the manager ignores it.
    using MountProbe = std::function<bool(TDisk& disk)>;

    TDiskManager();
    ~TDiskManager() override;
    TDiskManager(const TDiskManager&) = delete;
    TDiskManager& operator=(const TDiskManager&) = delete;

    int32_t getDiskCount() const;
    // nullptr for an index outside the list.
    TDisk* getDisk(int32_t index) const;
    // The first disk whose getID is exactly id.
    TDisk* findDiskByID(const std::string& id) const;

    // Takes the disk and returns true; when a disk with the same ID is listed, logs it and returns false,
    // and disk stays with the caller.
    bool addDisk(std::unique_ptr<TDisk>& disk);
    // Tears down and frees every disk, the last first.
    void clearDisks();

    // Opens an image file as a disk and lists it. With scanPartitions its partition tables are read; an
    // image with partitions is a whole disk, one on which a file system mounts is a volume. Returns the
    // listed disk: the new one, or the one listed before for the same file. Images of one file name in
    // several folders are all listed: the later ones known by their paths, and each named with as much
    // of its folder as tells them apart. nullptr, with the reason logged and in *why, when the file is
    // no image that can be read (a folder, a FIFO, shorter than one block, unreadable) or another disk
    // holds the image's ID; nothing new is listed then.
    TDisk* addImageDisk(const std::string& fileName, bool scanPartitions, ImageProblem* why = nullptr);
    // Lists a RAID set; it is a whole disk exactly when it has partitions. nullptr when refused.
    TDisk* addRAIDDisk(std::unique_ptr<TDisk> raidDisk, bool scanPartitions);
    // Reads the partition tables of a listed RAID set again after its layout changed; again a whole disk
    // exactly when it has partitions. The partitions listed before (with the lost volumes a scan added)
    // are kept aside, alive, until releaseRetired frees them.
    void rereadPartitions(TDisk& raidDisk);

    // Logs the disk tree with types and attributes at INFO.
    void dumpTree();

    // Frees every disk and lists what the machine has. The base lists only the test disks of the test
    // mode; the platform kind adds the machine's disks.
    virtual void scanForDisks();

    // Lists the disks again without freeing a disk anyone may hold: relist fills the new list (it calls
    // scanForDisks and adds the images again); a listed disk that is still there with the same size,
    // mount point and partitions stays the same object, with the lost volumes a scan added to it; a disk
    // that went or changed is kept aside, alive, until releaseRetired frees it. A RAID set the user put
    // together stays listed while each of its members is listed; one the listing makes again (test mode)
    // over members that did not change is the set listed before, with its name.
    void refreshDisks(const std::function<void()>& relist);
    // Frees the disks put aside by refreshDisks except those for which inUse says true.
    void releaseRetired(const std::function<bool(const TDisk& disk)>& inUse);
    size_t retiredCount() const { return fRetired.size(); }

    void setMountProbe(MountProbe probe) { fMountProbe = std::move(probe); }

protected:
    // Test-image mode: only when the SALVORTESTROOT variable names a folder, the images in its "images"
    // folder, sparse disks over four of them, two RAID sets simulated over "hfs_2partitions.dmg", the
    // file-system simulation disk, and the RAID 5 sets of the member images "win_raid5_1..3.img" and
    // "sil_raid5_1..3.img" (each compared with its reference image "..._disk.img" in the log).
    void addTestDisks();

public:
    // Scanned disks and added images get their partition tables read.
    bool scanPartitionTables = true;
    // Volume enumeration starts with floppy drives (platform kind).
    bool allowScanFloppy = true;
    // Volumes are listed under the physical disk that holds them (platform kind).
    bool fAssignLogVolToPhysDisk = true;

private:
    void addSimulatedRaidSets();
    void addTestRaidImages();
    // Every member the set reads is a listed disk or one of their partitions, and it has one at least.
    bool membersListed(const TRAIDDisk& raid) const;
    // The listed images that share a file name show as much of their folders as tells them apart; an
    // image alone with its name shows the name alone.
    void nameImagesApart();

    std::vector<std::unique_ptr<TDisk>> disks;
    std::vector<std::unique_ptr<TDisk>> fRetired;
    MountProbe fMountProbe;
    // The simulators of the last test-mode scan; each member of theirs keeps its own alive.
    std::vector<std::shared_ptr<TRAIDSimulator>> raidSimulators;
};

// The program's disk manager.
std::unique_ptr<TDiskManager> CreateDiskManager();

}  // namespace salvor
