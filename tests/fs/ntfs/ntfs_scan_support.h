#pragma once
// Helpers of the NTFS scan tests: the engine's scan of an image run on the test's thread, a walk of the
// tree it built, and byte patches of image copies.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/settings_sandbox.h"
#include "disk/image_disk.h"
#include "engine/recovery.h"
#include "engine/volume_item.h"
#include "fs/ntfs/ntfs_boot_sector.h"
#include "fs/ntfs/ntfs_fixtures.h"
#include "platform/temp_folder.h"

namespace salvor::ntfstest {

// The engine with an image as its source disk, NTFS as the only file system.
class ImageScan {
public:
    explicit ImageScan(const std::string& path, bool scanTables = false)
        : fDisk(std::make_unique<TImageDisk>(path)) {
        if (scanTables) fDisk->scanPartitionTable();
        fEngine = std::make_unique<TRecovery>();
        EXPECT_TRUE(fEngine->setDisk(fDisk.get()));
        fEngine->setFileSystems(1u << static_cast<uint32_t>(TFileSystemType::NTFS));
    }
    ~ImageScan() {
        fEngine->setDisk(nullptr);
        fEngine.reset();
        fDisk->teardown();
    }
    ImageScan(const ImageScan&) = delete;
    ImageScan& operator=(const ImageScan&) = delete;

    bool run(TScanType type) {
        fEngine->setScanType(type);
        return fEngine->doScan();
    }
    TRecovery& engine() { return *fEngine; }
    TImageDisk& disk() { return *fDisk; }
    TVolumeItem* root() { return fEngine->getRootItem(); }

private:
    test::SettingsSandbox fSandbox;
    std::unique_ptr<TImageDisk> fDisk;
    std::unique_ptr<TRecovery> fEngine;
};

inline TVolumeItem* childNamed(TVolumeItem* folder, const std::string& name) {
    if (!folder) return nullptr;
    for (int32_t i = 0; i < folder->getChildCount(true); ++i)
        if (TVolumeItem* c = folder->getChild(i, true); c && c->getName() == name) return c;
    return nullptr;
}

// The item at a "/"-separated path below folder; null when a part is missing.
inline TVolumeItem* itemAt(TVolumeItem* folder, const std::string& path) {
    size_t start = 0;
    while (folder && start <= path.size()) {
        const size_t slash = std::min(path.find('/', start), path.size());
        folder = childNamed(folder, path.substr(start, slash - start));
        start = slash + 1;
    }
    return folder;
}

// Every item below folder (not loading anything), with its path from there.
inline void forEachBelow(TVolumeItem* folder,
                         const std::function<void(TVolumeItem*, const std::string&)>& fn) {
    std::vector<std::pair<TVolumeItem*, std::string>> stack{{folder, ""}};
    while (!stack.empty()) {
        auto [item, path] = stack.back();
        stack.pop_back();
        for (int32_t i = 0; i < item->getChildCount(true); ++i) {
            TVolumeItem* c = item->getChild(i, true);
            if (!c) continue;
            const std::string p = path.empty() ? c->getName() : path + "/" + c->getName();
            fn(c, p);
            stack.push_back({c, p});
        }
    }
}

// All of an item's data through readFileAt.
inline std::vector<uint8_t> readAll(TVolumeItem& item) {
    std::vector<uint8_t> data;
    uint8_t buffer[65536];
    for (uint64_t done = 0;;) {
        const size_t n = item.readFileAt(buffer, done);
        if (n == 0) break;
        data.insert(data.end(), buffer, buffer + n);
        done += n;
    }
    return data;
}

inline std::vector<uint8_t> fileBytes(const std::string& path) {
    return readFile(path);
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    test::writeFile(path, std::string(bytes.begin(), bytes.end()));
}

// Where record n of the image's NTFS volume (at byte 0) lies, for images whose $MFT is in one piece at
// its start (mkntfs makes it so on small volumes).
inline uint64_t recordOffset(const std::vector<uint8_t>& image, uint64_t n, uint32_t recordSize = 1024) {
    const uint64_t clus = (uint64_t{image.at(0x0B)} | (uint64_t{image.at(0x0C)} << 8)) *
                          ntfs::sectorsPerClusterFrom(image.at(0x0D));
    uint64_t mftLcn = 0;
    for (int k = 0; k < 8; ++k) mftLcn |= uint64_t{image.at(0x30 + k)} << (8 * k);
    return mftLcn * clus + n * recordSize;
}

}  // namespace salvor::ntfstest
