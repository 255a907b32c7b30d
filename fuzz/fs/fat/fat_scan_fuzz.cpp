// Runs the engine's FAT scan over a disk made from the input, then walks and reads what it found: the
// boot-sector test and test mount, table starts, the folder-block test and parse, the pairing, the rebuild
// and the linking all see the input. Byte 0 picks the scenario (0 deleted files, 1 lost files, 2 lost
// volumes); bytes 1-2 give the disk's size in 512-byte blocks (little-endian; the input's own size when
// 0); the rest is the disk's first bytes, and blocks past them read as zeros.
//
// Seeds: fuzz/fs/fat/make_seeds.sh (the first 160 KiB of the fixture images behind the 3-byte head, and
// with the boot sector zeroed).

#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/byte_view.h"
#include "disk/memory_disk.h"
#include "fuzz/support/walk_tree.h"
#include "engine/recovery.h"
#include "engine/volume_item.h"

using namespace salvor;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The engine's data folders go to a private place.
    static char base[] = "/tmp/salvor-fuzz-XXXXXX";
    if (!::mkdtemp(base)) return 0;
    for (const char *var : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "TMPDIR"})
        ::setenv(var, base, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3 + 512) return 0;
    static std::unique_ptr<TRecovery> engine = std::make_unique<TRecovery>();
    const uint8_t *bytes = data + 3;
    const size_t diskSize = size - 3;
    uint64_t blocks = ByteView(data + 1, 2).le16(0);
    if (blocks == 0) blocks = (diskSize + 511) / 512;
    TMemoryDisk disk(std::vector<uint8_t>(bytes, bytes + diskSize), blocks);
    if (engine->setDisk(&disk)) {
        engine->setFileSystems(1u << static_cast<uint32_t>(TFileSystemType::FAT));
        engine->setScanType(data[0] % 3 == 0   ? TScanType::scanDeletedFiles
                            : data[0] % 3 == 1 ? TScanType::scanLostFiles
                                               : TScanType::scanLostVolumes);
        engine->doScan();
        if (TVolumeItem *root = engine->getRootItem()) fuzz::walkTree(root, false);
    }
    engine->deleteRootItem();
    engine->setDisk(nullptr);
    disk.clearPartitionList();
    return 0;
}
