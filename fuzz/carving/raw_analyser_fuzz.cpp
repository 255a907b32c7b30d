// Runs the carving over a disk made from the input, then walks and reads what it carved: the signature
// matcher, every format with signatures (and with the matcher off every active format at every block),
// the end decisions and the closing see the input.
//
// Input: byte 0 bit 0 turns the signature matcher off, bit 1 sets the size limits (1 MiB maximum, 4 KiB
// minimum); bytes 1-2 give the disk's size in 512-byte blocks (little-endian; the input's own size when
// 0); the rest is the disk's first bytes, and blocks past them read as zeros.
//
// Seeds: pieces of the carving test image (tests/fixtures/make_carving_image.sh) behind the 3-byte head.

#include <memory>
#include <vector>

#include "core/byte_view.h"
#include "disk/memory_disk.h"
#include "engine/recovery.h"
#include "engine/recovery_params.h"
#include "engine/volume_item.h"
#include "fuzz/fs/scan_fuzz_body.h"
#include "fuzz/support/walk_tree.h"

using namespace salvor;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::usePrivateDataFolders();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::unique_ptr<TRecovery> engine = std::make_unique<TRecovery>();
    if (size < 3 + 512) return 0;
    const uint8_t* bytes = data + 3;
    const size_t diskSize = size - 3;
    uint64_t blocks = ByteView(data + 1, 2).le16(0);
    if (blocks == 0) blocks = (diskSize + 511) / 512;
    TMemoryDisk disk(std::vector<uint8_t>(bytes, bytes + diskSize), blocks);
    if (engine->setDisk(&disk)) {
        engine->setFileSystems(1u << static_cast<uint32_t>(TFileSystemType::Raw));
        engine->setScanType(TScanType::scanLostFiles);
        engine->setOption((data[0] & 1) == 0, roUseSigMatcherInRawAnalyser);
        const bool limits = (data[0] & 2) != 0;
        engine->setOption(limits, roMaxLostFileSize | roMinLostFileSize);
        engine->getScanParams().MaxLostFileSize = limits ? 1 << 20 : 0x7FFFFFFF;
        engine->getScanParams().MinLostFileSize = limits ? 4096 : 0;
        engine->doScan();
        if (TVolumeItem* root = engine->getRootItem()) fuzz::walkTree(root, false);
    }
    engine->deleteRootItem();
    engine->setDisk(nullptr);
    return 0;
}
