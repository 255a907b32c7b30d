#pragma once
// TRecoveryStatistic: the counters of what a scan found. Owned by the engine; the scan's worker counts,
// the GUI reads the counters while it runs (hence atomic).

#include <atomic>
#include <cstdint>

#include "core/base_object.h"

namespace salvor {

class TRecoveryStatistic : public TBaseObject {
public:
    SALVOR_CLASS_NAME(TRecoveryStatistic)

    std::atomic<uint64_t> TotalFilesFound{0};
    std::atomic<uint64_t> TotalFoldersFound{0};
    std::atomic<uint64_t> TotalVolumesFound{0};
    std::atomic<uint64_t> TotalDisksFound{0};
    std::atomic<uint64_t> TotalBytesFound{0};
    // Blocks of the disk that the scan could not read (zeros stood in for them): what they hold was not
    // searched.
    std::atomic<uint64_t> UnreadableBlocks{0};
    // Records of a file system the scan found that fit no volume it found or rebuilt (nothing told where
    // their volume starts): listed in a volume of their own, whose place on the disk is a guess.
    std::atomic<uint64_t> UnplacedRecords{0};
    // Records the scan found whose name lies in other records that no volume it found could read: not
    // listed (what a folder among them holds is listed below a made-up folder named by its number).
    std::atomic<uint64_t> UnlistedRecords{0};

    void clear();
    // One line per counter of what was found, at INFO (the scan logs its unreadable blocks with where
    // they are).
    void logCounters() const;
};

}  // namespace salvor
