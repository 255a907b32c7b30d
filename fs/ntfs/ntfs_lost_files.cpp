#include "fs/ntfs/ntfs_lost_files.h"

namespace salvor {

struct NtfsLostFileScan::State {};

NtfsLostFileScan::NtfsLostFileScan(TRecovery* recovery, TAbstractAnalyser* analyser)
    : fRecovery(recovery), fAnalyser(analyser) {}

NtfsLostFileScan::~NtfsLostFileScan() = default;

bool NtfsLostFileScan::begin() { return false; }

void NtfsLostFileScan::scan() {}

void NtfsLostFileScan::end() {}

}  // namespace salvor
