// Runs the engine's exFAT scan over a disk made from the input, then walks and reads what it found: the
// boot-sector test, the placing of boot sector copies, the test mounts, the lost partitions and the
// deleted trees all see the input. Input format: see fuzz/fs/scan_fuzz_body.h (scenario byte, 2-byte
// block count, the disk's start).
//
// Seeds: fuzz/fs/exfat/make_seeds.sh.

#include <memory>

#include "fuzz/fs/scan_fuzz_body.h"

using namespace salvor;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::usePrivateDataFolders();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::unique_ptr<TRecovery> engine = std::make_unique<TRecovery>();
    return fuzz::runScanInput(*engine, TFileSystemType::ExFAT, data, size);
}
