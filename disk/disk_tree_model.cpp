/*
 * Nodes are bare pointers, told apart by comparing them with the manager's address: that one is
 * the root, any other non-null node is taken for a disk. Counts, children and texts are fetched
 * from the manager and its disks on each call, so nothing here goes stale, but a node is usable
 * only while its disk lives.
 */
#include "disk/disk_tree_model.h"

#include "core/engine_utils.h"
#include "core/format.h"
#include "disk/disk.h"
#include "disk/disk_manager.h"

namespace salvor {

namespace {
// Image-list indexes of the disk views.
constexpr int kImageVolume = 13;
constexpr int kImageFixedDisk = 9;
constexpr int kImageOtherDisk = 11;
}  // namespace

TDiskManagerTreeModel::TDiskManagerTreeModel(TDiskManager* diskManager, bool showType, bool showAttributes)
    : fDiskManager(diskManager), showType(showType), showAttributes(showAttributes) {}

// The cast back from void* is valid only for a pointer that was a TDisk* when it became a node, as
// getChild returns it.
TDisk* TDiskManagerTreeModel::diskOf(void* node) const {
    if (!node || node == static_cast<void*>(fDiskManager)) return nullptr;
    return static_cast<TDisk*>(node);
}

void* TDiskManagerTreeModel::getRoot() {
    return fDiskManager;
}

bool TDiskManagerTreeModel::isLeaf(void* node) {
    return getChildCount(node) == 0;
}

std::string TDiskManagerTreeModel::getNodeText(void* node) {
    if (node && node == static_cast<void*>(fDiskManager)) return "Disks";
    TDisk* disk = diskOf(node);
    if (!disk) return {};
    std::string name = disk->getName();
    if (name.empty()) name = "Unknown";
    std::string text = Format("%s, %s", name, FormatSize(disk->getSize()));
    if (showType) text += Format(" (%s)", DiskTypeName(disk->getDiskType()));
    // The flag letters and the mount point run together: a lost whole disk mounted at /data ends
    // in ", attr=wlmnt=/data".
    if (showAttributes) {
        text += ", attr=";
        if (disk->isWholePhysicalDisk()) text += "w";
        if (disk->isLost()) text += "l";
        text += "mnt=" + disk->getMountPoint();
    }
    return text;
}

int32_t TDiskManagerTreeModel::getChildCount(void* node) {
    if (!node) return 0;
    if (node == static_cast<void*>(fDiskManager)) return fDiskManager->getDiskCount();
    // The two returns above cover the cases where diskOf gives nullptr, so disk can be used
    // unchecked.
    TDisk* disk = diskOf(node);
    return disk->isPartition() ? 0 : static_cast<int32_t>(disk->getPartitionCount());
}

void* TDiskManagerTreeModel::getChild(void* node, int32_t index) {
    if (!node) return nullptr;
    if (node == static_cast<void*>(fDiskManager)) return fDiskManager->getDisk(index);
    TDisk* disk = diskOf(node);
    // A negative index must stop here, since the cast below would turn -1 into 4294967295.
    if (disk->isPartition() || index < 0) return nullptr;
    return disk->getPartition(static_cast<uint32_t>(index));
}

int TDiskManagerTreeModel::getStateIndex(void*, bool) {
    return 0;
}

int TDiskManagerTreeModel::getImageIndex(void* node, bool) {
    TDisk* disk = diskOf(node);
    if (!disk) return kImageOtherDisk;
    int index = kImageOtherDisk;
    if (!disk->isWholePhysicalDisk())
        index = kImageVolume;
    else if (disk->getDiskType() == TDiskType::Fixed)
        index = kImageFixedDisk;
    // Each base index is followed by its picture for a lost disk: 9 becomes 10, 11 becomes 12, 13
    // becomes 14.
    return disk->isLost() ? index + 1 : index;
}

}  // namespace salvor
