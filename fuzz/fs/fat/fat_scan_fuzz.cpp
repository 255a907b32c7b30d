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
#include "disk/disk.h"
#include "engine/recovery.h"
#include "engine/volume_item.h"

using namespace salvor;

namespace {

class InputDisk : public TDisk {
public:
    InputDisk(const uint8_t *data, size_t size, uint64_t blocks) : fData(data), fSize(size) {
        setBlockSize(512);
        setBlockCount(blocks);
    }

protected:
    bool openImpl(bool writable) override { return !writable; }
    void closeImpl() override {}
    bool readBlocksImpl(uint32_t count, void *buffer, uint64_t firstBlock) override {
        const uint64_t ofs = firstBlock * 512;
        const uint64_t len = uint64_t{count} * 512;
        std::memset(buffer, 0, len);
        if (ofs < fSize) std::memcpy(buffer, fData + ofs, std::min<uint64_t>(len, fSize - ofs));
        return true;
    }
    bool writeBlocksImpl(uint32_t, const void *, uint64_t) override { return false; }

private:
    const uint8_t *fData;
    size_t fSize;
};

void walk(TVolumeItem *root) {
    std::vector<TVolumeItem *> todo = {root};
    std::vector<uint8_t> buf(4096);
    size_t visited = 0;
    while (!todo.empty() && visited < 20000) {
        TVolumeItem *folder = todo.back();
        todo.pop_back();
        folder->loadChildren();
        for (int32_t i = 0; i < folder->getChildCount(true); ++i, ++visited) {
            TVolumeItem *child = folder->getChild(i, true);
            if (child->isContainer()) {
                todo.push_back(child);
                continue;
            }
            const int32_t n = child->readFileAt(buf.data(), static_cast<int32_t>(buf.size()), 0);
            if (n < 0 || n > static_cast<int32_t>(buf.size())) __builtin_trap();
        }
    }
}

} // namespace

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
    InputDisk disk(bytes, diskSize, blocks);
    if (!disk.open(false)) return 0;
    if (engine->setDisk(&disk)) {
        engine->setFileSystems(1u << static_cast<uint32_t>(TFileSystemType::FAT));
        engine->setScanType(data[0] % 3 == 0   ? TScanType::scanDeletedFiles
                            : data[0] % 3 == 1 ? TScanType::scanLostFiles
                                               : TScanType::scanLostVolumes);
        engine->doScan();
        if (TVolumeItem *root = engine->getRootItem()) walk(root);
    }
    engine->deleteRootItem();
    engine->setDisk(nullptr);
    disk.clearPartitionList();
    disk.close();
    return 0;
}
