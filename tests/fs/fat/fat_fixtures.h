#pragma once
// Helpers of the FAT reader tests: the images of tests/fixtures/make_fat_images.sh (made once per build
// tree), The Sleuth Kit as the oracle (fls listings, icat content), our own listing of a mounted volume in
// the same shape, and a disk in memory loaded from an image so that a test can damage it.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/volume_item.h"
#include "fs/fat/fat_item.h"
#include "fs/fat/fat_volume.h"
#include "support/fake_disk.h"

extern char** environ;

#include "support/fixture_images.h"
#include "support/probe_run.h"
#include "support/run_program.h"

namespace salvor::test {

// The path of a fixture image, made on first use. Empty when it could not be made; *whyNot says why.
inline std::string fatImage(const std::string& name, std::string* whyNot) {
    return fixtureImage("make_fat_images.sh", fixtureFolder("fat"), name, whyNot);
}

#define SALVOR_FAT_IMAGE(var, name) SALVOR_FIXTURE_IMAGE(var, ::salvor::test::fatImage, name)

inline std::vector<uint8_t> readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// An image loaded into a disk in memory (open for reading), to be damaged by the test.
inline std::unique_ptr<FakeDisk> imageInMemory(const std::string& path) {
    const std::vector<uint8_t> bytes = readFileBytes(path);
    auto disk = std::make_unique<FakeDisk>(bytes.size() / 512, 512, "image");
    disk->setBytes(0, bytes);
    disk->open(false);
    return disk;
}

// A value written little-endian over WIDTH bytes at OFS (by pokeLE), named for the test's trace: the row
// of a table of damages.
struct BytePatch {
    const char* what;
    uint64_t ofs;
    uint64_t value;
    int width;
};

inline void pokeLE(FakeDisk& disk, uint64_t ofs, uint64_t value, int width) {
    std::vector<uint8_t> b(static_cast<size_t>(width));
    for (int k = 0; k < width; ++k) b[static_cast<size_t>(k)] = static_cast<uint8_t>(value >> (8 * k));
    disk.setBytes(ofs, b);
}

// The layout of a FAT image as its boot sector gives it, read from the image's bytes (which it reads, and
// which must outlive it), for tests that set a table entry or fail a folder's sectors.
struct FatImageLayout {
    int bits = 0;  // 12, 16 or 32
    uint64_t bytesPerSector = 0, sectorsPerCluster = 0, reservedSectors = 0, fats = 0, sectorsPerFat = 0;
    uint64_t firstDataSector = 0;

    explicit FatImageLayout(const std::vector<uint8_t>& image) : fImage(image) {
        bytesPerSector = le(11, 2);
        sectorsPerCluster = le(13, 1);
        reservedSectors = le(14, 2);
        fats = le(16, 1);
        sectorsPerFat = le(22, 2) ? le(22, 2) : le(36, 4);
        const std::string type(image.begin() + 0x36, image.begin() + 0x3B);
        bits = le(22, 2) == 0 ? 32 : type == "FAT12" ? 12 : 16;
        const uint64_t rootSectors =
            bytesPerSector ? (le(17, 2) * 32 + bytesPerSector - 1) / bytesPerSector : 0;
        firstDataSector = reservedSectors + fats * sectorsPerFat + rootSectors;
    }

    uint64_t clusterSector(uint32_t cluster) const {
        return firstDataSector + (cluster - 2) * sectorsPerCluster;
    }
    // The byte of the image where the entry of cluster begins in table copy (from 0); on FAT12 that of
    // the two bytes that hold it.
    uint64_t entryByte(uint32_t copy, uint32_t cluster) const {
        const uint64_t table = (reservedSectors + copy * sectorsPerFat) * bytesPerSector;
        return table + (bits == 12 ? cluster + cluster / 2 : uint64_t{cluster} * (bits / 8));
    }
    // The entry of cluster in the first copy.
    uint32_t entry(uint32_t cluster) const {
        const uint64_t at = entryByte(0, cluster);
        if (bits == 12) return static_cast<uint32_t>(cluster & 1 ? le(at, 2) >> 4 : le(at, 2) & 0xFFF);
        return static_cast<uint32_t>(bits == 16 ? le(at, 2) : le(at, 4) & 0x0FFFFFFF);
    }
    // The first cluster of the one short entry of a folder named name11 (as it stands in the entry).
    uint32_t folderCluster(const std::string& name11) const {
        for (uint64_t at = 0; at + 32 <= fImage.size(); at += 32)
            if (std::equal(name11.begin(), name11.end(), fImage.begin() + static_cast<std::ptrdiff_t>(at)) &&
                fImage[at + 11] == 0x10)
                return static_cast<uint32_t>(le(at + 26, 2) | le(at + 20, 2) << 16);
        return 0;
    }
    // The chain from first up to its end mark (at most 1,000 clusters).
    std::vector<uint32_t> chain(uint32_t first) const {
        std::vector<uint32_t> clusters;
        const uint32_t end = bits == 12 ? 0xFF8 : bits == 16 ? 0xFFF8 : 0x0FFFFFF8;
        for (uint32_t c = first; c >= 2 && c < end && clusters.size() < 1000; c = entry(c))
            clusters.push_back(c);
        return clusters;
    }

private:
    uint64_t le(uint64_t at, int bytes) const {
        uint64_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = v << 8 | fImage[at + static_cast<uint64_t>(i)];
        return v;
    }
    const std::vector<uint8_t>& fImage;
};

// One file or folder as both listings give it.
struct Listed {
    std::string path;
    bool folder = false;
    bool deleted = false;
    int64_t size = 0;  // files only
    int64_t modified = 0;
    uint64_t inode = 0;              // The Sleuth Kit's address
    TFATVolumeItem* item = nullptr;  // ours
    bool operator<(const Listed& o) const { return path < o.path; }
};

// fls -r -p -l of the image (sector offset for a partition), without the volume label, the virtual files
// ($MBR, $FAT1 ...) and what fls finds only by searching for orphans.
// deletedOnly lists the deleted entries alone (fls -d).
inline std::vector<Listed> tskListing(const std::string& image, uint64_t sectorOffset = 0,
                                      bool deletedOnly = false) {
    std::string out;
    std::vector<std::string> argv = {"fls", "-r", "-p", "-l"};
    if (deletedOnly) argv.push_back("-d");
    if (sectorOffset) argv.insert(argv.end(), {"-o", std::to_string(sectorOffset)});
    argv.push_back(image);
    if (runProgram(argv, &out) != 0) return {};
    std::vector<Listed> list;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> cols;
        std::istringstream fields(line);
        for (std::string c; std::getline(fields, c, '\t');) cols.push_back(c);
        if (cols.size() < 7) continue;
        const std::string& kind = cols[0];
        const std::string& path = cols[1];
        if (path.find("(Volume Label Entry)") != std::string::npos || path.rfind("$", 0) == 0) continue;
        Listed l;
        l.path = path;
        l.folder = kind.size() > 2 && kind[2] == 'd';
        l.deleted = kind.find(" * ") != std::string::npos;
        l.inode = std::stoull(kind.substr(kind.find_last_of(' ', kind.size() - 2) + 1));
        l.modified = parseTskTime(cols[2]);
        l.size = l.folder ? 0 : std::stoll(cols[6]);
        list.push_back(l);
    }
    std::sort(list.begin(), list.end());
    return list;
}

// Our tree below the root, loaded folder by folder, in the same shape.
inline std::vector<Listed> ourListing(TVolumeItem* root) {
    std::vector<Listed> list;
    std::vector<std::pair<TVolumeItem*, std::string>> todo = {{root, ""}};
    while (!todo.empty()) {
        auto [folder, prefix] = todo.back();
        todo.pop_back();
        folder->loadChildren();
        for (int32_t i = 0; i < folder->getChildCount(true); ++i) {
            auto* child = dynamic_cast<TFATVolumeItem*>(folder->getChild(i, true));
            if (!child) continue;
            Listed l;
            l.path = prefix + child->getName();
            l.folder = child->isContainer();
            l.deleted = child->isDeleted();
            l.size = l.folder ? 0 : child->getFileSize();
            l.modified = child->getDateModified();
            l.item = child;
            list.push_back(l);
            if (l.folder) todo.emplace_back(child, l.path + "/");
        }
    }
    std::sort(list.begin(), list.end());
    return list;
}

inline std::string describe(const Listed& l) {
    return std::string(l.folder ? "d " : "f ") + (l.deleted ? "* " : "  ") + l.path + " " +
           std::to_string(l.size) + " " + std::to_string(l.modified);
}

// The whole data of an item read through readFileAt in pieces of the given size.
inline std::string readAll(TVolumeItem* item, int32_t piece = 65536) {
    std::string data;
    std::vector<uint8_t> buf(static_cast<size_t>(piece));
    for (uint64_t ofs = 0;;) {
        const size_t n = item->readFileAt(buf, ofs);
        if (n == 0) break;
        data.append(reinterpret_cast<const char*>(buf.data()), n);
        ofs += n;
    }
    return data;
}

}  // namespace salvor::test
