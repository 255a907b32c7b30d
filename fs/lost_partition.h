#pragma once
// The steps every reader's lost-volume scan shares: a volume that a listed partition holds is not lost;
// one that is becomes a lost partition of the disk.

#include <memory>
#include <utility>

#include "disk/disk.h"
#include "disk/partition.h"
#include "engine/analyser.h"
#include "engine/recovery.h"

namespace salvor {

// Whether the disk lists a partition that starts at firstBlock; with skipLost, partitions found lost
// (by this scan or an earlier one) do not count.
inline bool listsPartitionAt(TDisk& disk, uint64_t firstBlock, bool skipLost = false) {
    for (uint32_t i = 0; i < disk.getPartitionCount(); ++i) {
        TDisk* p = disk.getPartition(i);
        if (p && p->isPartition() && (!skipLost || !p->isLost()) && p->getParentBaseBlock() == firstBlock)
            return true;
    }
    return false;
}

// Marks partition lost and adds it to disk, then tells the analyser's listeners and the recovery; when
// the disk lists a partition at firstBlock already it is only logged.
inline void listLostPartition(TAbstractAnalyser& analyser, TDisk& disk, std::unique_ptr<TPartition> partition,
                              uint64_t firstBlock) {
    partition->setLost(true);
    TPartition* raw = partition.get();
    if (!disk.addPartition(std::move(partition))) {
        analyser.log(TLogLevel::Debug, "lost volume at block %d is listed already", firstBlock);
        return;
    }
    analyser.log(TLogLevel::Info, "adding lost volume at block: %d", firstBlock);
    analyser.fireFound(raw);
    analyser.owner()->fireRecoveryDiskListChanged();
}

}  // namespace salvor
