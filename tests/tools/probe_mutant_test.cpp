// salvor-probe on images whose metadata was damaged at random: FAT, NTFS, EXT2/3, ISO 9660, exFAT and HFS+
// volumes made by the real tools, a few bytes of their boot sectors, superblocks, FATs, folders, MFT
// records (headers, attribute headers, run lists, resident values), index records, allocation bitmaps,
// inodes and their indirect blocks, directory records, volume headers and catalog nodes overwritten per
// mutant; sizes and block numbers are also set to values past 4 GiB, to 2^63 - 1 and past the image's end.
// Every command a user could run on such an image (ls --md5, the three scans, save) must end by itself within
// the time limit, without a signal and without a sanitizer report, and must leave the image as it was.
//
// The metadata is found by reading the image's own structures (EXT's inode tables and block maps among
// them) and by The Sleuth Kit (fls lists the folders and inodes, istat the sectors and clusters of FAT and
// NTFS folders), once per test. Mutant i of an image is the same on every run with the same seed and
// image. An image's mutants are split into parts, each a test (deleted_img_part3of26), so that ctest runs
// them side by side. A failure names the seed, the mutant and the bytes changed;
//   SALVOR_MUTANT=deleted.img:137   runs that mutant alone (in the part that holds it) and keeps its image,
//   SALVOR_MUTANTS=5000             runs that many mutants per image, split among its parts,
//   SALVOR_MUTANT_SEED=7            uses another seed,
//   SALVOR_PROBE=PATH               runs that probe (a copy, for a long run while the tree is rebuilt).

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/format.h"
#include "fs/exfat/exfat_fixtures.h"
#include "fs/ext/ext_fixtures.h"
#include "fs/fat/fat_fixtures.h"
#include "fs/hfs/hfs_fixtures.h"
#include "fs/iso/iso_fixtures.h"
#include "fs/ntfs/ntfs_fixtures.h"
#include "platform/temp_folder.h"
#include "support/image_guard.h"
#include "support/run_program.h"

namespace salvor {
namespace {

using test::kProbePath;

constexpr uint64_t kSeed = 20261214;
// The mutants of an image are cut into parts of about this many, each a test of its own that ctest runs
// beside the others; a part runs its mutants on kWorkers threads (the tests' PROCESSORS in CMakeLists.txt).
// A part thus takes about half a minute on a quiet machine and a few minutes at most on a loaded one, far
// inside its time limit; parts this small keep the end of a parallel run from waiting on a few of them.
constexpr int kMutantsPerPart = 5;
constexpr int kWorkers = 2;
// A command that loops is caught by the CPU time it takes, which a loaded machine does not stretch (the
// largest image's save takes 5 s of it); the wall-clock limit, far above, catches one that waits forever.
constexpr int kCpuLimitSeconds = 25;
constexpr int kTimeLimitSeconds = 240;
// No file of these images comes near this (the largest, a sparse file of the EXT images, holds 70 MiB); a
// save that writes more is cut there, not the test's disk filled.
constexpr uint64_t kLargestSavedFile = 128ull << 20;
constexpr int kMaxFailuresShown = 20;

struct ImageCase {
    const char* kind;  // "fat", "ntfs", "ext", "iso", "exfat" or "hfs": the fixture script
    const char* name;
    int mutants;   // of the image, in all its parts
    int part = 0;  // this test runs part `part` (from 0) of `parts`
    int parts = 1;
};

void PrintTo(const ImageCase& c, std::ostream* os) {
    *os << c.name << " part " << c.part + 1 << " of " << c.parts;
}

// How a structured region's fields are stored: little-endian, big-endian, or (ISO 9660) one field stored
// twice, little-endian and then big-endian, the region being the two copies.
enum class Endian { little, big, both };

// A stretch of metadata. Structured ones (headers, folder entries) are also hit with whole fields of
// 1, 2, 4 or 8 bytes at offsets aligned to their width from its start.
struct Region {
    std::string
        group;  // mutants pick a group first, so that a few boot sectors weigh as much as many records
    std::string what;
    uint64_t offset = 0;
    uint64_t length = 0;
    bool structured = true;
    Endian endian = Endian::little;
    // Not 0: a 64-bit value whose low half is the region's 4 bytes and whose high half lies here (EXT's
    // file size), set as a whole.
    uint64_t highAt = 0;
};

struct Edit {
    uint64_t offset;
    uint8_t before;
    uint8_t after;
};

struct Mutant {
    std::vector<std::string> what;
    std::vector<Edit> edits;
};

// --- reading the image ---

uint64_t le(const std::vector<uint8_t>& b, uint64_t ofs, int width) {
    uint64_t v = 0;
    for (int k = width - 1; k >= 0; --k) v = (v << 8) | (ofs + k < b.size() ? b[ofs + k] : 0);
    return v;
}

uint64_t be(const std::vector<uint8_t>& b, uint64_t ofs, int width) {
    uint64_t v = 0;
    for (int k = 0; k < width; ++k) v = (v << 8) | (ofs + k < b.size() ? b[ofs + k] : 0);
    return v;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
}

// Inode numbers of the folders fls lists, deleted ones included ("d/d * 67-144-2:<tab>d1/d2").
std::vector<std::string> folderInodes(const std::string& image) {
    std::string out;
    test::runProgram({"fls", "-r", "-p", "-D", image}, &out);
    std::vector<std::string> inodes;
    for (const std::string& line : lines(out)) {
        if (line.rfind("d/d", 0) != 0 && line.rfind("-/d", 0) != 0) continue;
        std::istringstream head(line.substr(0, line.find('\t')));
        std::string type, inode;
        head >> type >> inode;
        if (inode == "*") head >> inode;
        inode = inode.substr(0, inode.find_first_of(":-"));
        if (!inode.empty()) inodes.push_back(inode);
    }
    return inodes;
}

// The numbers istat lists below the line that starts with heading ("Type: $DATA " of NTFS, "Sectors:" of
// FAT), up to the next line that names something else.
std::vector<uint64_t> istatSection(const std::string& image, const std::string& inode,
                                   const std::string& heading) {
    std::string out;
    test::runProgram({"istat", image, inode}, &out);
    std::vector<uint64_t> units;
    bool inside = false;
    for (const std::string& line : lines(out)) {
        if (line.find(':') != std::string::npos) {
            inside = line.rfind(heading, 0) == 0;
            continue;
        }
        if (!inside) continue;
        std::istringstream numbers(line);
        for (std::string n; numbers >> n;)
            if (std::all_of(n.begin(), n.end(), ::isdigit)) units.push_back(std::stoull(n));
    }
    return units;
}

// The part of [offset, offset + length) up to its last byte that is not zero, in whole units.
uint64_t usedLength(const std::vector<uint8_t>& b, uint64_t offset, uint64_t length, uint64_t unit) {
    uint64_t end = std::min<uint64_t>(offset + length, b.size());
    while (end > offset && b[end - 1] == 0) --end;
    const uint64_t used = end > offset ? end - offset : 0;
    return std::min(length, (used + unit - 1) / unit * unit);
}

std::vector<Region> fatRegions(const std::string& image, const std::vector<uint8_t>& b) {
    std::vector<Region> regions;
    const uint64_t bps = le(b, 0x0B, 2);
    const uint64_t reserved = le(b, 0x0E, 2);
    const uint64_t fats = b.at(0x10);
    const uint64_t rootEntries = le(b, 0x11, 2);
    const bool fat32 = le(b, 0x16, 2) == 0;
    const uint64_t fatSectors = fat32 ? le(b, 0x24, 4) : le(b, 0x16, 2);
    if (bps < 512 || fatSectors == 0) return regions;
    regions.push_back({"boot", "boot sector", 0, fat32 ? 0x5Au : 0x3Eu, true});
    if (fat32) regions.push_back({"boot", "FSInfo sector", le(b, 0x30, 2) * bps, bps, true});
    const uint64_t fatStart = reserved * bps;
    const uint64_t fatBytes = fatSectors * bps;
    // The used part of the first FAT, a sector at a time; of the second only the start.
    const uint64_t used = usedLength(b, fatStart, fatBytes, bps);
    for (uint64_t s = 0; s < used; s += bps)
        regions.push_back({"fat", "FAT 1 sector " + std::to_string(s / bps), fatStart + s, bps, true});
    regions.push_back({"fat", "FAT 2 sector 0", fatStart + fatBytes, bps, true});
    if (!fat32) {
        const uint64_t rootStart = fatStart + fats * fatBytes;
        const uint64_t rootUsed = usedLength(b, rootStart, rootEntries * 32, 32);
        for (uint64_t s = 0; s < rootUsed; s += bps)
            regions.push_back({"folder", "root folder sector " + std::to_string(s / bps), rootStart + s,
                               std::min(bps, rootUsed - s), true});
    }
    std::vector<std::string> inodes = folderInodes(image);
    if (fat32) inodes.push_back("2");
    for (const std::string& inode : inodes) {
        for (const uint64_t sector : istatSection(image, inode, "Sectors:")) {
            const uint64_t used32 = usedLength(b, sector * bps, bps, 32);
            if (used32 > 0)
                regions.push_back({"folder", "folder " + inode + " sector " + std::to_string(sector),
                                   sector * bps, used32, true});
        }
    }
    return regions;
}

// A copy of a multi-sector NTFS record with its update sequence applied (the last two bytes of each
// sector back in place), so that its attributes can be walked. Empty when it does not look like one.
std::vector<uint8_t> withFixups(const std::vector<uint8_t>& b, uint64_t offset, uint64_t size) {
    if (offset + size > b.size()) return {};
    std::vector<uint8_t> r(b.begin() + offset, b.begin() + offset + size);
    const uint64_t usa = le(r, 4, 2);
    const uint64_t count = le(r, 6, 2);
    if (count < 2 || usa + count * 2 > size || (count - 1) * 512 > size) return {};
    for (uint64_t i = 1; i < count; ++i) {
        r[i * 512 - 2] = r[usa + 2 * i];
        r[i * 512 - 1] = r[usa + 2 * i + 1];
    }
    return r;
}

std::string hexType(uint64_t type) {
    return "0x" + Format("%x", static_cast<unsigned>(type));
}

// The header, the attribute headers, the run lists and the resident values of one MFT record.
void mftRecordRegions(const std::vector<uint8_t>& b, uint64_t offset, uint64_t size, uint64_t number,
                      std::vector<Region>& regions) {
    const std::vector<uint8_t> r = withFixups(b, offset, size);
    if (r.size() < 0x38 || r[0] != 'F' || r[1] != 'I' || r[2] != 'L' || r[3] != 'E') return;
    const std::string name = "MFT record " + std::to_string(number);
    regions.push_back({"record header", name + " header", offset, 0x38, true});
    const uint64_t used = std::min<uint64_t>(le(r, 0x18, 4), size);
    uint64_t a = le(r, 0x14, 2);
    for (int n = 0; n < 64 && a + 0x18 <= used; ++n) {
        const uint64_t type = le(r, a, 4);
        const uint64_t length = le(r, a + 4, 4);
        if (type == 0xFFFFFFFF || length < 0x18 || a + length > used) break;
        const std::string attr = name + " attribute " + hexType(type);
        const bool nonResident = r[a + 8] != 0;
        regions.push_back(
            {"attribute header", attr + " header", offset + a, nonResident ? 0x40u : 0x18u, true});
        if (nonResident) {
            const uint64_t runs = le(r, a + 0x20, 2);
            if (runs < length)
                regions.push_back({"run list", attr + " run list", offset + a + runs, length - runs, false});
        } else if (type == 0x20 || type == 0x30 || type == 0x90) {
            const uint64_t valueOfs = le(r, a + 0x14, 2);
            const uint64_t valueLen = le(r, a + 0x10, 4);
            if (valueOfs + valueLen <= length && valueLen > 0)
                regions.push_back({"resident value", attr + " value", offset + a + valueOfs, valueLen, true});
        }
        a += length;
    }
}

std::vector<Region> ntfsRegions(const std::string& image, const std::vector<uint8_t>& b) {
    std::vector<Region> regions;
    const uint64_t bps = le(b, 0x0B, 2);
    const int8_t spcByte = static_cast<int8_t>(b.at(0x0D));
    const uint64_t cluster = bps * (spcByte < 0 ? 1ull << -spcByte : static_cast<uint64_t>(spcByte));
    auto structureSize = [&](uint64_t at) {
        const int8_t v = static_cast<int8_t>(b.at(at));
        return v < 0 ? 1ull << -v : static_cast<uint64_t>(v) * cluster;
    };
    const uint64_t recordSize = structureSize(0x40);
    const uint64_t indexSize = structureSize(0x44);
    if (bps < 512 || cluster == 0 || recordSize < 1024 || indexSize < 512) return regions;
    regions.push_back({"boot", "boot sector", 0, 0x54, true});
    const uint64_t sectors = le(b, 0x28, 8);
    if (sectors * bps + bps <= b.size())
        regions.push_back({"boot", "backup boot sector", sectors * bps, 0x54, true});

    // Records in the $MFT's clusters, as istat lists them; one that spans clusters apart is left out.
    const std::vector<uint64_t> mft = istatSection(image, "0", "Type: $DATA ");
    for (uint64_t number = 0; (number + 1) * recordSize <= mft.size() * cluster; ++number) {
        const uint64_t first = number * recordSize / cluster;
        const uint64_t last = ((number + 1) * recordSize - 1) / cluster;
        bool together = true;
        for (uint64_t i = first; i <= last; ++i) together = together && mft[i] == mft[first] + (i - first);
        if (together)
            mftRecordRegions(b, mft[first] * cluster + number * recordSize % cluster, recordSize, number,
                             regions);
    }

    std::vector<std::string> folders = folderInodes(image);
    folders.push_back("5");
    for (const std::string& inode : folders) {
        const std::vector<uint64_t> clusters = istatSection(image, inode, "Type: $INDEX_ALLOCATION ");
        const uint64_t perRecord = std::max<uint64_t>(1, indexSize / cluster);
        for (size_t i = 0; i + perRecord <= clusters.size(); i += perRecord) {
            const uint64_t at = clusters[i] * cluster;
            const std::vector<uint8_t> r = withFixups(b, at, indexSize);
            if (r.size() < 0x28 || r[0] != 'I' || r[1] != 'N' || r[2] != 'D' || r[3] != 'X') continue;
            const std::string name =
                "index record of " + inode + " at cluster " + std::to_string(clusters[i]);
            regions.push_back({"index record", name + " header", at, 0x28, true});
            const uint64_t first = 0x18 + le(r, 0x18, 4);
            const uint64_t end = std::min<uint64_t>(0x18 + le(r, 0x1C, 4), indexSize);
            if (first < end)
                regions.push_back({"index record", name + " entries", at + first, end - first, true});
        }
    }
    for (const uint64_t c : istatSection(image, "6", "Type: $DATA ")) {
        const uint64_t used = usedLength(b, c * cluster, cluster, 8);
        if (used > 0)
            regions.push_back({"bitmap", "$Bitmap cluster " + std::to_string(c), c * cluster, used, false});
    }
    return regions;
}

// Inode numbers of every entry fls lists (deleted ones included), without repeats.
std::vector<uint64_t> allInodes(const std::string& image) {
    std::string out;
    test::runProgram({"fls", "-r", "-p", image}, &out);
    std::vector<uint64_t> inodes;
    for (const std::string& line : lines(out)) {
        std::istringstream head(line.substr(0, line.find('\t')));
        std::string type, inode;
        head >> type >> inode;
        if (inode == "*") head >> inode;
        inode = inode.substr(0, inode.find_first_of(":-("));
        if (!inode.empty() && std::all_of(inode.begin(), inode.end(), ::isdigit))
            inodes.push_back(std::stoull(inode));
    }
    std::sort(inodes.begin(), inodes.end());
    inodes.erase(std::unique(inodes.begin(), inodes.end()), inodes.end());
    return inodes;
}

// The data blocks and the indirect blocks of an EXT2/3 inode's block map, read from the image itself
// (istat once per inode takes minutes on a volume of 10,000 files). Zero entries are holes; numbers past
// the volume end the walk of their branch.
struct BlockMap {
    std::vector<uint64_t> data, indirect;
};

BlockMap extBlockMap(const std::vector<uint8_t>& b, uint64_t inodeAt, uint64_t blockSize, uint64_t blocks) {
    BlockMap map;
    const uint64_t perBlock = blockSize / 4;
    auto walk = [&](auto& self, uint64_t block, int levels) -> void {
        if (block == 0 || block >= blocks || (block + 1) * blockSize > b.size()) return;
        if (levels == 0) {
            map.data.push_back(block);
            return;
        }
        map.indirect.push_back(block);
        for (uint64_t k = 0; k < perBlock; ++k) self(self, le(b, block * blockSize + 4 * k, 4), levels - 1);
    };
    for (int k = 0; k < 15; ++k) walk(walk, le(b, inodeAt + 40 + 4 * k, 4), k < 12 ? 0 : k - 11);
    return map;
}

// The superblock, the group descriptors, every inode fls lists (its 128 bytes, and its size as one
// 64-bit value over its two halves), the blocks of every folder, the indirect blocks of every file and
// folder, and the journal's superblock.
std::vector<Region> extRegions(const std::string& image, const std::vector<uint8_t>& b) {
    std::vector<Region> regions;
    const uint64_t sb = 1024;
    if (b.size() < 4096 || le(b, sb + 56, 2) != 0xEF53 || le(b, sb + 24, 4) > 6) return regions;
    const uint64_t bs = 1024ull << le(b, sb + 24, 4);
    const uint64_t firstData = le(b, sb + 20, 4);
    const uint64_t blocksPerGroup = le(b, sb + 32, 4);
    const uint64_t inodesPerGroup = le(b, sb + 40, 4);
    const uint64_t inodeSize = le(b, sb + 76, 4) >= 1 ? le(b, sb + 88, 2) : 128;
    const uint64_t blocks = le(b, sb + 4, 4);
    if (blocksPerGroup == 0 || inodesPerGroup == 0 || inodeSize < 128 || blocks <= firstData) return regions;
    const uint64_t groups = (blocks - firstData + blocksPerGroup - 1) / blocksPerGroup;
    const uint64_t descriptors = (firstData + 1) * bs;
    regions.push_back({"superblock", "superblock", sb, 0x100, true});
    regions.push_back({"descriptors", "group descriptors", descriptors, groups * 32, true});
    auto inodeAt = [&](uint64_t n) {
        const uint64_t group = (n - 1) / inodesPerGroup;
        return le(b, descriptors + group * 32 + 8, 4) * bs + (n - 1) % inodesPerGroup * inodeSize;
    };
    std::vector<uint64_t> inodes = allInodes(image);
    inodes.push_back(2);
    for (const uint64_t n : inodes) {
        if (n == 0 || n > groups * inodesPerGroup) continue;
        const uint64_t at = inodeAt(n);
        if (at + 128 > b.size()) continue;
        const std::string name = std::to_string(n);
        regions.push_back({"inode", "inode " + name, at, 128, true});
        Region size{"inode size", "inode " + name + " size", at + 4, 4, true};
        size.highAt = at + 108;
        regions.push_back(size);
        const uint64_t type = le(b, at, 2) & 0xF000;
        if (type != 0x4000 && type != 0x8000) continue;  // a link's map may be its target's name
        const BlockMap map = extBlockMap(b, at, bs, blocks);
        for (const uint64_t block : map.indirect) {
            const uint64_t used = usedLength(b, block * bs, bs, 4);
            if (used > 0)
                regions.push_back({"indirect block",
                                   "indirect block of " + name + " at block " + std::to_string(block),
                                   block * bs, used, true});
        }
        if (type != 0x4000) continue;
        for (const uint64_t block : map.data) {
            const uint64_t used = usedLength(b, block * bs, bs, 4);
            if (used > 0)
                regions.push_back({"folder", "folder " + name + " at block " + std::to_string(block),
                                   block * bs, used, true});
        }
    }
    // The journal (EXT3): its superblock, big-endian, in the first block of its inode.
    const uint64_t journal = le(b, sb + 224, 4);
    if (journal != 0 && journal <= groups * inodesPerGroup && inodeAt(journal) + 128 <= b.size()) {
        const BlockMap map = extBlockMap(b, inodeAt(journal), bs, blocks);
        if (!map.data.empty() && be(b, map.data[0] * bs, 4) == 0xC03B3998)
            regions.push_back({"journal", "journal superblock", map.data[0] * bs, 0x100, true, Endian::big});
    }
    return regions;
}

std::vector<Region> isoRegions(const std::vector<uint8_t>& b) {
    std::vector<Region> regions;
    const uint64_t sector = 2048;
    std::vector<std::pair<uint64_t, uint64_t>> pending;  // folders to walk: extent, length
    std::vector<uint64_t> seen;
    auto recordRegions = [&](uint64_t at, const std::string& what) {
        regions.push_back({"record", what, at, b[at], true});
        regions.push_back({"record field", what + " extent", at + 2, 8, true, Endian::both});
        regions.push_back({"record field", what + " data length", at + 10, 8, true, Endian::both});
    };
    for (uint64_t s = 16; s < 32 && (s + 1) * sector <= b.size(); ++s) {
        const uint64_t at = s * sector;
        if (std::string(reinterpret_cast<const char*>(&b[at + 1]), 5) != "CD001" || b[at] == 255) break;
        const std::string name = "descriptor at sector " + std::to_string(s);
        regions.push_back({"descriptor", name, at, 0x100, true});
        regions.push_back({"descriptor", name + " volume space size", at + 80, 8, true, Endian::both});
        if (b[at] != 1 && b[at] != 2) continue;
        recordRegions(at + 156, name + " root record");
        pending.push_back({le(b, at + 156 + 2, 4), le(b, at + 156 + 10, 4)});
    }
    while (!pending.empty() && regions.size() < 4000) {
        const auto [extent, length] = pending.back();
        pending.pop_back();
        if (std::find(seen.begin(), seen.end(), extent) != seen.end()) continue;
        seen.push_back(extent);
        for (uint64_t at = extent * sector; at < extent * sector + length && at + sector <= b.size();
             at += sector) {
            for (uint64_t pos = at; pos < at + sector && b[pos] >= 34 && pos + b[pos] <= at + sector;
                 pos += b[pos]) {
                const uint8_t idLength = b[pos + 32];
                const bool selfOrParent = idLength == 1 && b[pos + 33] <= 1;
                if (selfOrParent) continue;
                recordRegions(pos, "record at byte " + std::to_string(pos));
                if (b[pos + 25] & 2) pending.push_back({le(b, pos + 2, 4), le(b, pos + 10, 4)});
            }
        }
    }
    return regions;
}

std::vector<Region> exfatRegions(const std::string& image, const std::vector<uint8_t>& b) {
    std::vector<Region> regions;
    if (b.size() < 512 || std::string(reinterpret_cast<const char*>(&b[3]), 8) != "EXFAT   " || b[0x6C] < 9 ||
        b[0x6C] > 12)
        return regions;
    const uint64_t bps = 1ull << b[0x6C];
    regions.push_back({"boot", "boot sector", 0, 0x78, true});
    const uint64_t fatStart = le(b, 0x50, 4) * bps;
    const uint64_t used = usedLength(b, fatStart, le(b, 0x54, 4) * bps, bps);
    for (uint64_t s = 0; s < used && s < 64 * bps; s += bps)
        regions.push_back({"fat", "FAT sector " + std::to_string(s / bps), fatStart + s, bps, true});
    std::vector<std::string> inodes = folderInodes(image);
    inodes.push_back("2");
    for (const std::string& inode : inodes) {
        for (const uint64_t sector : istatSection(image, inode, "Sectors:")) {
            const uint64_t used32 = usedLength(b, sector * bps, bps, 32);
            if (used32 > 0)
                regions.push_back({"folder", "folder " + inode + " sector " + std::to_string(sector),
                                   sector * bps, used32, true});
        }
    }
    return regions;
}

// The catalog of the HFS+ volume: its header, the nodes of the catalog file and, in the leaf nodes, the
// fork data of each file record (its size and extents).
std::vector<Region> hfsRegions(const std::vector<uint8_t>& b) {
    std::vector<Region> regions;
    // The volume: inside an Apple partition map (whose blocks the driver descriptor sizes), or at 0.
    uint64_t volume = 0;
    if (b.size() > 4096 && b[0] == 'E' && b[1] == 'R') {
        const uint64_t unit = be(b, 2, 2);
        for (uint64_t i = 1; unit >= 512 && i < 64 && (i + 1) * unit <= b.size(); ++i) {
            const uint64_t at = i * unit;
            if (b[at] != 'P' || b[at + 1] != 'M') break;
            if (std::string(reinterpret_cast<const char*>(&b[at + 48]), 9) == "Apple_HFS")
                volume = be(b, at + 8, 4) * unit;
        }
    }
    const uint64_t vh = volume + 1024;
    if (vh + 512 > b.size() || be(b, vh, 2) != 0x482B) return regions;
    regions.push_back({"header", "volume header", vh, 512, true, Endian::big});
    const uint64_t bs = be(b, vh + 40, 4);
    if (bs < 512 || bs > (1u << 20)) return regions;
    std::vector<std::pair<uint64_t, uint64_t>> extents;  // byte offset, length
    for (int e = 0; e < 8; ++e) {
        const uint64_t start = be(b, vh + 0x120 + 8 * e, 4), count = be(b, vh + 0x124 + 8 * e, 4);
        if (count) extents.push_back({volume + start * bs, count * bs});
    }
    if (extents.empty() || extents[0].first + 64 > b.size()) return regions;
    const uint64_t nodeSize = be(b, extents[0].first + 32, 2);
    if (nodeSize < 512) return regions;
    uint64_t number = 0;
    for (const auto& [start, length] : extents) {
        for (uint64_t node = start; node + nodeSize <= start + length && node + nodeSize <= b.size();
             node += nodeSize, ++number) {
            if (usedLength(b, node, 14, 1) == 0) continue;  // a free node
            const std::string name = "catalog node " + std::to_string(number);
            regions.push_back(
                {"catalog node", name, node, usedLength(b, node, nodeSize, 2), true, Endian::big});
            if (static_cast<int8_t>(b[node + 8]) != -1) continue;
            for (uint64_t r = 0; r < be(b, node + 10, 2) && r < 500; ++r) {
                const uint64_t rec = node + be(b, node + nodeSize - 2 - 2 * r, 2);
                if (rec + 2 > node + nodeSize) break;
                const uint64_t data = rec + 2 + be(b, rec, 2);
                if (data + 248 > node + nodeSize || be(b, data, 2) != 2) continue;  // a file record
                regions.push_back({"fork", name + " record " + std::to_string(r) + " data fork size",
                                   data + 88, 8, true, Endian::big});
                regions.push_back({"fork", name + " record " + std::to_string(r) + " data fork extents",
                                   data + 104, 64, true, Endian::big});
            }
        }
    }
    return regions;
}

// --- making mutants ---

const uint64_t kFieldValues[] = {0,
                                 1,
                                 2,
                                 0x7F,
                                 0x80,
                                 0xFF,
                                 0x7FFF,
                                 0x8000,
                                 0xFFFF,
                                 0x7FFFFFFF,
                                 0x80000000,
                                 0xFFFFFFFF,
                                 0x100000003,
                                 0x100001000,
                                 0x7FFFFFFFFFFFFFFF,
                                 0x8000000000000000,
                                 0xFFFFFFFFFFFFFFFF};

// Block numbers just past the image's end, in the units file systems count in.
std::vector<uint64_t> pastTheEnd(const std::vector<uint8_t>& image) {
    std::vector<uint64_t> values;
    for (const uint64_t unit : {512, 1024, 2048, 4096}) values.push_back(image.size() / unit + 1);
    return values;
}

// One to three edits, each in a region of a group picked at random; the same for the same numbers.
Mutant makeMutant(const std::vector<uint8_t>& image, const std::vector<Region>& regions, uint64_t seed,
                  const std::string& imageName, int index) {
    std::vector<uint64_t> values(std::begin(kFieldValues), std::end(kFieldValues));
    for (const uint64_t v : pastTheEnd(image)) values.push_back(v);
    std::seed_seq seq{static_cast<uint32_t>(seed), static_cast<uint32_t>(seed >> 32),
                      static_cast<uint32_t>(std::hash<std::string>{}(imageName)),
                      static_cast<uint32_t>(index)};
    std::mt19937_64 rng(seq);
    auto pick = [&](uint64_t n) { return n == 0 ? 0 : rng() % n; };
    std::vector<std::string> groups;
    for (const Region& r : regions)
        if (std::find(groups.begin(), groups.end(), r.group) == groups.end()) groups.push_back(r.group);

    Mutant m;
    std::vector<uint8_t> bytes = image;
    const int edits = 1 + (pick(3) == 0) + (pick(6) == 0);
    for (int e = 0; e < edits; ++e) {
        const std::string& group = groups[pick(groups.size())];
        std::vector<const Region*> inGroup;
        for (const Region& r : regions)
            if (r.group == group && r.length > 0) inGroup.push_back(&r);
        const Region& r = *inGroup[pick(inGroup.size())];
        uint64_t at = r.offset;
        std::vector<uint8_t> value;
        if (r.highAt != 0) {
            // A size past 4 GiB over the one it had, the largest a signed size holds, or all ones.
            const uint64_t low = le(bytes, r.offset, 4);
            const uint64_t sizes[] = {(uint64_t{1} << 32) + low, (uint64_t{1} << 32) | 3, 0x7FFFFFFFFFFFFFFF,
                                      UINT64_MAX, low | uint64_t{rng() % 0x7FFFFFFF} << 32};
            const uint64_t v = sizes[pick(std::size(sizes))];
            for (int k = 0; k < 4; ++k) {
                bytes[r.offset + k] = static_cast<uint8_t>(v >> (8 * k));
                bytes[r.highAt + k] = static_cast<uint8_t>(v >> (32 + 8 * k));
            }
            m.what.push_back(r.what + Format(" set to %d", v));
            continue;
        }
        if (r.structured && (pick(5) < 3 || r.endian == Endian::both)) {
            int width = 1 << pick(4);
            while (static_cast<uint64_t>(width) > r.length) width /= 2;
            if (r.endian == Endian::both) width = static_cast<int>(r.length / 2);
            at = r.offset + pick(r.length / width) * width;
            if (r.endian == Endian::both) at = r.offset;
            const uint64_t old = r.endian == Endian::big ? be(bytes, at, width) : le(bytes, at, width);
            const uint64_t choices[] = {old + 1, old - 1, old << 1, old ^ (1ull << pick(width * 8)), rng()};
            const uint64_t v = pick(2) == 0 ? values[pick(values.size())] : choices[pick(5)];
            for (int k = 0; k < width; ++k) {
                const int shift = r.endian == Endian::big ? 8 * (width - 1 - k) : 8 * k;
                value.push_back(static_cast<uint8_t>(shift < 64 ? v >> shift : 0));
            }
            if (r.endian == Endian::both)
                for (int k = width - 1; k >= 0; --k) value.push_back(static_cast<uint8_t>(v >> (8 * k)));
            m.what.push_back(r.what +
                             Format(" +0x%x: %d-byte field", static_cast<unsigned>(at - r.offset), width));
        } else {
            const uint64_t count = std::min<uint64_t>(1 + pick(4) * (pick(3) == 0), r.length);
            at = r.offset + pick(r.length - count + 1);
            const uint64_t how = pick(4);
            for (uint64_t k = 0; k < count; ++k) {
                const uint8_t old = bytes.at(at + k);
                value.push_back(how == 0   ? static_cast<uint8_t>(old ^ (1u << pick(8)))
                                : how == 1 ? static_cast<uint8_t>(rng())
                                : how == 2 ? 0
                                           : 0xFF);
            }
            m.what.push_back(r.what + Format(" +0x%x: %d byte(s)", static_cast<unsigned>(at - r.offset),
                                             static_cast<int>(count)));
        }
        for (size_t k = 0; k < value.size() && at + k < bytes.size(); ++k) bytes[at + k] = value[k];
    }
    for (uint64_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] != image[i]) m.edits.push_back({i, image[i], bytes[i]});
    return m;
}

std::string describe(const Mutant& m) {
    std::string text;
    for (const std::string& w : m.what) text += "  " + w + "\n";
    text += " bytes:";
    for (const Edit& e : m.edits)
        text += Format(" 0x%x:%02x->%02x", static_cast<unsigned>(e.offset), e.before, e.after);
    return text;
}

// --- running the probe ---

// The reason a command's run is a failure; empty when it ended as it should (exit code 0 or 1).
std::string problemOf(const test::ProgramRun& run, const std::string& err) {
    if (!run.started) return "could not be started";
    if (run.cpuLimitReached) return Format("still running after %d s of CPU time", kCpuLimitSeconds);
    if (run.timedOut) return Format("still running after %d s", kTimeLimitSeconds);
    for (const char* report :
         {"runtime error", "AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer"}) {
        const size_t at = err.find(report);
        if (at != std::string::npos) {
            const size_t from = err.rfind('\n', at);
            return std::string("a sanitizer report: ") +
                   err.substr(from == std::string::npos ? 0 : from + 1, 600);
        }
    }
    if (run.signal == SIGXFSZ)
        return Format("wrote a file of more than %d MiB (ended by SIGXFSZ)", kLargestSavedFile >> 20);
    if (run.signal != 0) return Format("ended by signal %d", run.signal);
    if (run.exitCode != 0 && run.exitCode != 1)
        return Format("exit code %d: %s", run.exitCode, err.substr(0, 300));
    return {};
}

struct ModTime {
    timespec mtime{};
    off_t size = 0;
    bool operator==(const ModTime& o) const {
        return mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec && size == o.size;
    }
};

ModTime modTimeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return {st.st_mtim, st.st_size};
}

// One worker: its own copy of the image (each mutant's edits written into it and taken back after) and
// its own home for the probe's data folders.
class MutantWorker {
public:
    MutantWorker(const std::vector<uint8_t>& image, const std::string& folderPath) : fFolder(folderPath) {
        fImage = fFolder + "/mutant.img";
        test::writeFile(fImage, std::string(image.begin(), image.end()));
    }

    // What went wrong with the mutant; empty when every command ended as it should.
    std::string run(const Mutant& m) {
        if (!write(m, true)) return "the mutant could not be written";
        const std::string home = fFolder + "/home";
        const std::string saved = fFolder + "/saved";
        std::filesystem::create_directories(home);
        const std::vector<std::vector<std::string>> commands = {
            {"ls", fImage, "--md5"},
            {"scan", fImage, "--scenario", "deleted", "--md5"},
            {"scan", fImage, "--scenario", "lost", "--md5"},
            {"scan", fImage, "--scenario", "volumes", "--files"},
            {"save", fImage, "--to", saved},
        };
        std::string problems;
        const ModTime before = modTimeOf(fImage);
        for (const auto& args : commands) {
            const char* probe = std::getenv("SALVOR_PROBE");
            std::vector<std::string> argv{probe && *probe ? probe : kProbePath};
            argv.insert(argv.end(), args.begin(), args.end());
            std::string err;
            test::RunOptions options;
            options.err = &err;
            options.timeLimitSeconds = kTimeLimitSeconds;
            options.cpuLimitSeconds = kCpuLimitSeconds;
            options.fileSizeLimit = kLargestSavedFile;
            for (const char* name : {"HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "TMPDIR"})
                options.environment.push_back(std::string(name) + "=" + home);
            const std::string problem = problemOf(test::runProgramWith(argv, options), err);
            std::string command = args[0];
            for (size_t i = 2; i < args.size(); ++i) command += " " + (args[i] == saved ? "DIR" : args[i]);
            if (!problem.empty()) problems += "  " + command + ": " + problem + "\n";
            if (!(modTimeOf(fImage) == before)) problems += "  " + command + ": the image was written to\n";
        }
        std::error_code ec;
        std::filesystem::remove_all(saved, ec);
        std::filesystem::remove_all(home, ec);
        if (!write(m, false)) problems += "  the image could not be restored\n";
        return problems;
    }

    const std::string& imagePath() const { return fImage; }

    // Writes the mutant's bytes (or the original ones back).
    bool write(const Mutant& m, bool mutated) {
        const int fd = ::open(fImage.c_str(), O_WRONLY | O_CLOEXEC);
        bool ok = fd >= 0;
        for (const Edit& e : m.edits) {
            const uint8_t byte = mutated ? e.after : e.before;
            ok = ok && ::pwrite(fd, &byte, 1, static_cast<off_t>(e.offset)) == 1;
        }
        if (fd >= 0) ::close(fd);
        return ok;
    }

private:
    std::string fFolder;
    std::string fImage;
};

int envNumber(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

class ProbeMutants : public ::testing::TestWithParam<ImageCase> {};

TEST_P(ProbeMutants, DamagedMetadataNeverCrashesHangsOrWritesTheImage) {
    if (!kProbePath) GTEST_SKIP() << "salvor-probe is not built";
    SALVOR_NEED_TOOL("fls");
    SALVOR_NEED_TOOL("istat");
    const ImageCase& c = GetParam();
    const std::string kind = c.kind;
    std::string whyNot;
    const std::string source = kind == "fat"     ? test::fatImage(c.name, &whyNot)
                               : kind == "ntfs"  ? ntfstest::ntfsImage(c.name, &whyNot)
                               : kind == "ext"   ? test::extImage(c.name, &whyNot)
                               : kind == "iso"   ? test::isoImage(c.name, &whyNot)
                               : kind == "exfat" ? test::exfatImage(c.name, &whyNot)
                                                 : test::hfsImage(c.name, &whyNot);
    if (source.empty()) GTEST_SKIP() << whyNot;
    test::ImageGuard guard(source);
    const std::vector<uint8_t> image = ntfstest::readFile(source);
    ASSERT_FALSE(image.empty());
    const std::vector<Region> regions = kind == "fat"     ? fatRegions(source, image)
                                        : kind == "ntfs"  ? ntfsRegions(source, image)
                                        : kind == "ext"   ? extRegions(source, image)
                                        : kind == "iso"   ? isoRegions(image)
                                        : kind == "exfat" ? exfatRegions(source, image)
                                                          : hfsRegions(image);
    ASSERT_GE(regions.size(), 5u) << "the metadata of " << c.name << " was not found";
    std::map<std::string, int> perGroup;
    for (const Region& r : regions) ++perGroup[r.group];
    std::cout << "[ REGIONS  ]";
    for (const auto& [group, count] : perGroup) std::cout << " " << group << " " << count << ";";
    std::cout << "\n";
    const uint64_t seed = static_cast<uint64_t>(envNumber("SALVOR_MUTANT_SEED", static_cast<int>(kSeed)));

    // This part's share of the image's mutants; every mutant is in one part.
    const int total = envNumber("SALVOR_MUTANTS", c.mutants);
    const int first = static_cast<int>(int64_t{total} * c.part / c.parts);
    const int end = static_cast<int>(int64_t{total} * (c.part + 1) / c.parts);
    std::vector<int> indexes;
    const char* one = std::getenv("SALVOR_MUTANT");
    const bool replay = one && *one;
    if (replay) {
        const std::string spec = one;
        const size_t colon = spec.rfind(':');
        if (colon == std::string::npos || spec.substr(0, colon) != c.name)
            GTEST_SKIP() << "SALVOR_MUTANT names another image";
        const int index = std::atoi(spec.c_str() + colon + 1);
        // Run by the part that holds it, or by the first when it lies past them all.
        if ((index < first || index >= end) && !(c.part == 0 && (index >= total || index < 0)))
            GTEST_SKIP() << "SALVOR_MUTANT is run by another part";
        indexes.push_back(index);
    } else {
        for (int i = first; i < end; ++i) indexes.push_back(i);
    }

    std::atomic<size_t> next{0};
    std::mutex lock;
    std::vector<std::string> failures;
    auto work = [&] {
        test::TempFolder folder;
        MutantWorker worker(image, folder.path());
        for (size_t k; (k = next++) < indexes.size();) {
            const Mutant m = makeMutant(image, regions, seed, c.name, indexes[k]);
            if (replay) {
                worker.write(m, true);
                const std::string kept =
                    folder.path() + "/../" + c.name + "-mutant-" + std::to_string(indexes[k]);
                std::filesystem::copy_file(worker.imagePath(), kept,
                                           std::filesystem::copy_options::overwrite_existing);
                worker.write(m, false);
                std::cout << "[ MUTANT   ] " << std::filesystem::weakly_canonical(kept).string() << "\n"
                          << describe(m) << "\n";
            }
            const std::string problems = worker.run(m);
            if (problems.empty()) continue;
            std::scoped_lock guardFailures(lock);
            // Said at once as well, for long runs.
            std::cout << "[ MUTANT   ] " << c.name << " mutant " << indexes[k] << " failed:\n"
                      << describe(m) << "\n"
                      << problems << std::flush;
            failures.push_back(Format("%s, seed %d, mutant %d (SALVOR_MUTANT=%s:%d):\n", c.name, seed,
                                      indexes[k], c.name, indexes[k]) +
                               describe(m) + "\n" + problems);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < std::min<int>(kWorkers, static_cast<int>(indexes.size())); ++t)
        threads.emplace_back(work);
    for (std::thread& t : threads) t.join();

    std::sort(failures.begin(), failures.end());
    for (size_t i = 0; i < failures.size() && i < kMaxFailuresShown; ++i) ADD_FAILURE() << failures[i];
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << indexes.size() << " mutants failed";
}

// Every image with its mutants cut into parts.
std::vector<ImageCase> imageParts() {
    const ImageCase images[] = {{"fat", "fat12.img", 70},     {"fat", "fat32.img", 50},
                                {"ntfs", "deleted.img", 130}, {"ext", "ext2-1k.img", 30},
                                {"ext", "ext3-4k.img", 8},    {"iso", "level2.iso", 30},
                                {"exfat", "c4k.img", 30},     {"hfs", "hfs.iso", 30}};
    std::vector<ImageCase> all;
    for (const ImageCase& image : images) {
        const int parts = std::max(1, (image.mutants + kMutantsPerPart - 1) / kMutantsPerPart);
        for (int p = 0; p < parts; ++p) {
            ImageCase c = image;
            c.part = p;
            c.parts = parts;
            all.push_back(c);
        }
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Images, ProbeMutants, ::testing::ValuesIn(imageParts()), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name + "_part" + std::to_string(info.param.part + 1) + "of" + std::to_string(info.param.parts);
});

}  // namespace
}  // namespace salvor
