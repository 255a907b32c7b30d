// Runs the carving over a disk made from the input, then walks and reads what it carved: the signature
// matcher, every format with signatures (and with the matcher off every active format at every block),
// the end decisions and the closing see the input.
//
// Input: byte 0 bit 0 turns the signature matcher off, bit 1 sets the size limits (1 MiB maximum, 4 KiB
// minimum); bytes 1-2 give the disk's size in 512-byte blocks (little-endian; the input's own size when
// 0); the rest is the disk's first bytes, and blocks past them read as zeros.
//
// Seeds: pieces of the carving test image (tests/fixtures/make_carving_image.sh) behind the 3-byte head;
// fuzz/carving/make_seeds.sh (media, documents and databases) and make_seeds_formats1.sh (pictures,
// archives, box media and TIFF) add the committed samples and hostile starts of the walking formats.

#include <memory>
#include <vector>

#include "engine/recovery.h"
#include "engine/recovery_params.h"
#include "fuzz/fs/scan_fuzz_body.h"

using namespace salvor;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::usePrivateDataFolders();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::unique_ptr<TRecovery> engine = std::make_unique<TRecovery>();
    return fuzz::runDiskInput(*engine, data, size, [](TRecovery& e, uint8_t head) {
        e.setFileSystems(1u << static_cast<uint32_t>(TFileSystemType::Raw));
        e.setScanType(TScanType::scanLostFiles);
        e.setOption((head & 1) == 0, roUseSigMatcherInRawAnalyser);
        const bool limits = (head & 2) != 0;
        e.setOption(limits, roMaxLostFileSize | roMinLostFileSize);
        e.getScanParams().MaxLostFileSize = limits ? 1 << 20 : 0x7FFFFFFF;
        e.getScanParams().MinLostFileSize = limits ? 4096 : 0;
    });
}
