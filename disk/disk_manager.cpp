#include "disk/disk_manager.h"

#include "disk/disk_tree_model.h"
#include "disk/image_disk.h"

namespace salvor {

TDiskManager::TDiskManager() {
    disks.reserve(16);
}

TDiskManager::~TDiskManager() {
    clearDisks();
}

int32_t TDiskManager::getDiskCount() const {
    const auto count = static_cast<int32_t>(disks.size());
    log(TLogLevel::Debug, "getDiskCount=%d", count);
    return count;
}

TDisk* TDiskManager::getDisk(int32_t index) const {
    if (index < 0 || static_cast<size_t>(index) >= disks.size()) return nullptr;
    return disks[static_cast<size_t>(index)].get();
}

TDisk* TDiskManager::findDiskByID(const std::string& id) const {
    for (const auto& d : disks)
        if (d->getID() == id) return d.get();
    return nullptr;
}

bool TDiskManager::addDisk(std::unique_ptr<TDisk>& disk) {
    if (!disk) return false;
    const std::string id = disk->getID();
    log(TLogLevel::Info, "addDisk: ID=%s", id);
    if (const TDisk* listed = findDiskByID(id)) {
        log(TLogLevel::Warning, "addDisk - ID=%s already exists with name %s", id, listed->getName());
        return false;
    }
    disks.push_back(std::move(disk));
    return true;
}

void TDiskManager::clearDisks() {
    while (!disks.empty()) {
        std::unique_ptr<TDisk> last = std::move(disks.back());
        disks.pop_back();
        last->teardown();
    }
}

TDisk* TDiskManager::addImageDisk(const std::string& fileName, bool scanPartitions) {
    log(TLogLevel::Info, "addImageDisk: %s", fileName);
    std::unique_ptr<TDisk> image = makeObject<TImageDisk>(fileName);
    TDisk* disk = image.get();
    if (!addDisk(image)) {
        // The same file again gives the disk that is listed; another file of the same name cannot be listed.
        TDisk* listed = findDiskByID(image->getID());
        image->teardown();
        image.reset();
        auto* listedImage = dynamic_cast<TImageDisk*>(listed);
        if (listedImage && listedImage->imageFileName() == fileName) return listed;
        log(TLogLevel::Warning, "addImageDisk: %s is not listed: another disk has its ID", fileName);
        return nullptr;
    }
    if (scanPartitions) disk->scanPartitionTable();
    if (disk->getPartitionCount() > 0) {
        log(TLogLevel::Info, "image has partitions");
        disk->setWholePhysicalDisk(true);
    } else if (fMountProbe) {
        try {
            if (fMountProbe(*disk)) disk->setWholePhysicalDisk(false);  // the image is a volume
        } catch (const std::exception& e) {
            log(TLogLevel::Debug, "addImageDisk: the mount probe failed: %s", e.what());
        }
    }
    return disk;
}

TDisk* TDiskManager::addRAIDDisk(std::unique_ptr<TDisk> raidDisk, bool scanPartitions) {
    if (!raidDisk) return nullptr;
    log(TLogLevel::Info, "addRAIDDisk: %s", raidDisk->getName());
    TDisk* disk = raidDisk.get();
    if (!addDisk(raidDisk)) {
        raidDisk->teardown();
        return nullptr;
    }
    if (scanPartitions) disk->scanPartitionTable();
    const bool partitioned = disk->getPartitionCount() > 0;
    if (partitioned) log(TLogLevel::Info, "RAID has partitions");
    disk->setWholePhysicalDisk(partitioned);
    return disk;
}

void TDiskManager::dumpTree() {
    TDiskManagerTreeModel model(this, true, true);
    DumpTreeModel(model, 99, TLogLevel::Info);
}

void TDiskManager::scanForDisks() {
    log(TLogLevel::Info, "TDiskManager.scanForDisks - entered");
    clearDisks();
    log(TLogLevel::Info, "TDiskManager.scanForDisks - done");
}

std::unique_ptr<TDiskManager> CreateDiskManager() {
    return makeObject<TDiskManager>();
}

}  // namespace salvor
