/*
 * Zeroes and logs the scan's counters one at a time, so a thread reading meanwhile can see some
 * already changed and others not.
 */
#include "core/recovery_statistic.h"

namespace salvor {

void TRecoveryStatistic::clear() {
    TotalFilesFound = 0;
    TotalFoldersFound = 0;
    TotalVolumesFound = 0;
    TotalDisksFound = 0;
    TotalBytesFound = 0;
    // These last three are cleared with the rest, but logCounters leaves them out.
    UnreadableBlocks = 0;
    UnplacedRecords = 0;
    UnlistedRecords = 0;
}

void TRecoveryStatistic::logCounters() const {
    log(TLogLevel::Info, "TotalFilesFound=%d", TotalFilesFound.load());
    log(TLogLevel::Info, "TotalFoldersFound=%d", TotalFoldersFound.load());
    log(TLogLevel::Info, "TotalVolumesFound=%d", TotalVolumesFound.load());
    log(TLogLevel::Info, "TotalDisksFound=%d", TotalDisksFound.load());
    log(TLogLevel::Info, "TotalBytesFound=%d", TotalBytesFound.load());
}

}  // namespace salvor
