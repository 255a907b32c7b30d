#pragma once
// The body of the scan fuzz targets: the engine's scan over a disk made from the input, then a walk that
// loads and reads what the scan found. Byte 0 picks the scenario (0 deleted files, 1 lost files, 2 lost
// volumes); bytes 1-2 give the disk's size in 512-byte blocks (little-endian; the input's own size when
// 0); the rest is the disk's first bytes, and blocks past them read as zeros. The regression tests run
// the same body over the inputs that once broke a scan.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/byte_view.h"
#include "disk/memory_disk.h"
#include "engine/recovery.h"
#include "engine/volume_item.h"
#include "fuzz/support/walk_tree.h"

namespace salvor::fuzz {

// Sends the engine's data folders (settings, logs, temporary files) to a private folder of its own.
inline void usePrivateDataFolders() {
    static char base[] = "/tmp/salvor-fuzz-XXXXXX";
    if (!::mkdtemp(base)) return;
    for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "TMPDIR"}) ::setenv(var, base, 1);
}

// Makes the disk from one input, lets configure set the engine up for it (from the input's first byte),
// scans, and loads and reads what the scan found; the engine is left without disk or tree.
template <typename Configure>
int runDiskInput(TRecovery& engine, const uint8_t* data, size_t size, Configure configure) {
    if (size < 3 + 512) return 0;
    const uint8_t* bytes = data + 3;
    const size_t diskSize = size - 3;
    uint64_t blocks = ByteView(data + 1, 2).le16(0);
    if (blocks == 0) blocks = (diskSize + 511) / 512;
    TMemoryDisk disk(std::vector<uint8_t>(bytes, bytes + diskSize), blocks);
    if (engine.setDisk(&disk)) {
        configure(engine, data[0]);
        engine.doScan();
        if (TVolumeItem* root = engine.getRootItem()) walkTree(root, false);
    }
    engine.deleteRootItem();
    engine.setDisk(nullptr);
    disk.clearPartitionList();
    return 0;
}

// Runs one input through engine with fileSystem as the only file system.
inline int runScanInput(TRecovery& engine, TFileSystemType fileSystem, const uint8_t* data, size_t size) {
    return runDiskInput(engine, data, size, [fileSystem](TRecovery& e, uint8_t head) {
        e.setFileSystems(1u << static_cast<uint32_t>(fileSystem));
        e.setScanType(head % 3 == 0   ? TScanType::scanDeletedFiles
                      : head % 3 == 1 ? TScanType::scanLostFiles
                                      : TScanType::scanLostVolumes);
    });
}

}  // namespace salvor::fuzz

// The entry points of the scan fuzz target of one file system (named as in TFileSystemType), with one
// engine for all inputs. Each target is this one line, e.g. SALVOR_SCAN_FUZZ_TARGET(FAT).
#define SALVOR_SCAN_FUZZ_TARGET(FILE_SYSTEM)                                                                 \
    extern "C" int LLVMFuzzerInitialize(int*, char***) {                                                     \
        salvor::fuzz::usePrivateDataFolders();                                                               \
        return 0;                                                                                            \
    }                                                                                                        \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {                                \
        static std::unique_ptr<salvor::TRecovery> engine = std::make_unique<salvor::TRecovery>();            \
        return salvor::fuzz::runScanInput(*engine, salvor::TFileSystemType::FILE_SYSTEM, data, size);        \
    }
