#pragma once
// TDiskManagerTreeModel: the disk manager's disks and their partitions as a tree model, for the disk
// views and for logging the tree. The root node is the manager, every other node a disk. Reads the
// manager on the manager's thread; holds no disk.

#include <string>

#include "core/model_interfaces.h"

namespace salvor {

class TDisk;
class TDiskManager;

class TDiskManagerTreeModel : public TTreeModelInterface {
public:
    TDiskManagerTreeModel(TDiskManager* diskManager, bool showType, bool showAttributes);

    void* getRoot() override;
    bool isLeaf(void* node) override;
    // "name, size", then " (type)" with showType, then ", attr=" with "w" (whole disk), "l" (lost) and
    // "mnt=" and the mount point with showAttributes. Empty for the root: "Disks".
    std::string getNodeText(void* node) override;
    int32_t getChildCount(void* node) override;
    void* getChild(void* node, int32_t index) override;
    int getStateIndex(void* node, bool flag) override;
    int getImageIndex(void* node, bool selected) override;

private:
    // The node as a disk; nullptr for the root and for no node.
    TDisk* diskOf(void* node) const;

    TDiskManager* fDiskManager;
    bool showType;
    bool showAttributes;
};

}  // namespace salvor
