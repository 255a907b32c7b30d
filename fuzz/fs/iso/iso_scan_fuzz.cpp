// Runs the engine's ISO scan over a disk made from the input, then walks and reads what it found: the
// descriptor test and test mount of the lost-volume scan, the directory test, listing and merging of the
// lost-file scan all see the input. Input format: see fuzz/fs/scan_fuzz_body.h (scenario byte, 2-byte
// block count, the disk's start).
//
// Seeds: fuzz/fs/iso/make_seeds.sh (the fixture images' start behind the 3-byte head, and with their
// descriptors zeroed).

#include <memory>

#include "fuzz/fs/scan_fuzz_body.h"

using namespace salvor;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::usePrivateDataFolders();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::unique_ptr<TRecovery> engine = std::make_unique<TRecovery>();
    return fuzz::runScanInput(*engine, TFileSystemType::ISO, data, size);
}
