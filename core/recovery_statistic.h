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

    void clear();
    // One line per counter at INFO.
    void logCounters() const;
};

}  // namespace salvor
