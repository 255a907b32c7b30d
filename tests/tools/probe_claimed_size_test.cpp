// salvor-probe on real images whose one size field claims far more than the file holds: ls finishes and
// hashes the part that is there, save writes that part and counts the file as an error, and the log
// names the damage.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "core/md5.h"
#include "fs/exfat/exfat_fixtures.h"
#include "fs/ext/ext_fixtures.h"
#include "fs/fat/fat_fixtures.h"
#include "fs/hfs/hfs_fixtures.h"
#include "fs/iso/iso_fixtures.h"
#include "fs/ntfs/ntfs_fixtures.h"
#include "fs/ntfs/ntfs_test_volume.h"
#include "platform/temp_folder.h"
#include "support/image_guard.h"
#include "support/run_program.h"

namespace salvor {
namespace {

using test::kProbePath;
using test::runProgram;
using test::TempFolder;

constexpr uint64_t kTiB = uint64_t{1} << 40;

struct ProbeRun {
    int exitCode = -1;
    std::string out, err, log;
};

// Runs the probe with its data folders and its log file inside dir.
ProbeRun runProbe(const TempFolder& dir, const std::vector<std::string>& args) {
    const std::string home = dir / "home";
    std::filesystem::create_directories(home);
    const std::string log = dir / "probe.log";
    std::filesystem::remove(log);
    std::vector<std::string> argv{"env",
                                  "HOME=" + home,
                                  "XDG_STATE_HOME=" + home,
                                  "XDG_CONFIG_HOME=" + home,
                                  "TMPDIR=" + home,
                                  kProbePath,
                                  "-logfile",
                                  log};
    argv.insert(argv.end(), args.begin(), args.end());
    ProbeRun run;
    run.exitCode = runProgram(argv, &run.out, &run.err);
    run.log = test::readFile(log);
    return run;
}

// The fields of the listing's row for path; empty when it has none.
std::vector<std::string> rowOf(const std::string& listing, const std::string& path) {
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
        if (!f.empty() && f[0] == path) return f;
    }
    return {};
}

// ls --md5 and save of the damaged image: the row shows the kept size, "Damaged" and the digest of
// expected (the part kept), and the listing counts it with exit code 1 (a deleted file, whose clusters are
// free to be reused, as a note with 0); the save of the file by its path writes exactly that part and
// reports one error: the file as not saved with the size its structure declares (where one is given),
// else as saved damaged (another of its sizes was cut, the data is whole).
void expectCutFile(const std::string& image, const std::string& path, const std::string& expected,
                   const std::string& logged, std::optional<uint64_t> declared, bool deleted = false) {
    TempFolder dir;
    test::ImageGuard guard(image);  // the damaged image stays as it was
    const ProbeRun ls = runProbe(dir, {"ls", image, "--md5"});
    EXPECT_EQ(ls.exitCode, deleted ? 0 : 1) << ls.err;
    EXPECT_NE(ls.err.find(deleted ? "note: 1 deleted item(s) flagged Damaged" : "1 item(s) flagged Damaged"),
              std::string::npos)
        << ls.err;
    const std::vector<std::string> row = rowOf(ls.out, path);
    ASSERT_EQ(row.size(), 6u) << ls.out;
    EXPECT_EQ(row[1], std::to_string(expected.size()));
    EXPECT_NE(row[3].find("Damaged"), std::string::npos) << row[3];
    EXPECT_EQ(row[5], Md5::hexOf(expected));
    EXPECT_NE(ls.log.find(logged), std::string::npos) << ls.log;

    const std::string target = dir / "saved";
    const ProbeRun save = runProbe(dir, {"save", image, "--to", target, path});
    EXPECT_EQ(save.exitCode, 1);
    EXPECT_NE(save.err.find(", 1 error(s)"), std::string::npos) << save.err;
    const std::string name = path.substr(path.rfind('/') + 1);
    EXPECT_TRUE(test::readFile(target + "/" + name) == expected);
    EXPECT_NE(save.log.find(logged), std::string::npos) << save.log;
    EXPECT_NE(save.log.find("is damaged: only the " + std::to_string(expected.size()) + " bytes"),
              std::string::npos)
        << save.log;
    const std::string said =
        declared ? "not saved: " + target + "/" + name + ": incomplete: it declares " +
                       std::to_string(*declared) + " bytes, and only " + std::to_string(expected.size()) +
                       " of them could be found and written\n"
                 : "damaged: " + target + "/" + name + ": saved damaged: a structure of it failed its check";
    EXPECT_NE(save.err.find(said), std::string::npos) << save.err;
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    test::writeFile(path, std::string(bytes.begin(), bytes.end()));
}

TEST(ProbeClaimedSize, NtfsDataSizesBeyondTheAttribute) {
    if (!kProbePath) GTEST_SKIP() << "salvor-probe is not built";
    SALVOR_NTFS_IMAGE(pristinePath, "geom_c4096.img");
    const std::vector<uint8_t> pristine = ntfstest::readFile(pristinePath);
    // big.bin's record and data attribute, found by parsing; its content as written.
    uint64_t headerOfs = 0, allocated = 0;
    std::vector<uint8_t> original;
    {
        ntfstest::TestNtfsVolume vol(pristine);
        for (uint64_t mftNo = ntfs::kFirstUserMftNo; mftNo < 128 && original.empty(); ++mftNo) {
            auto rec = TFileRecord::CreateFromMFTNo(&vol, mftNo, TFileRecord::kModeBaseRecord);
            if (!rec->isValid() || rec->getFileName() != "big.bin" || !rec->data()) continue;
            headerOfs = static_cast<uint64_t>(rec->Ofs) + rec->data()->getHeaderPos();
            allocated = rec->data()->getAllocatedSize();
            ASSERT_TRUE(ntfstest::TestNtfsVolume::readAll(*rec, original));
        }
    }
    ASSERT_FALSE(original.empty());
    ASSERT_LT((headerOfs + 0x40) % 512, 510u);  // the sizes lie before a sector's fixup bytes
    ASSERT_GT(allocated, original.size());
    // What the attribute holds: the file, then zeros to the end of its last cluster.
    std::string padded(original.begin(), original.end());
    padded.resize(allocated, '\0');

    struct Case {
        const char* what;
        uint32_t field;  // offset in the attribute header
        uint64_t value;
        std::string expected;
        const char* logged;
        std::optional<uint64_t> declared;
    };
    const Case cases[] = {
        {"data size far past the allocation and the volume", 0x30, kTiB, padded,
         "big.bin (MFTNo 65) is damaged: data size 1099511627776 beyond the allocated size", kTiB},
        {"initialized size past the data size", 0x38, kTiB, std::string(original.begin(), original.end()),
         "big.bin (MFTNo 65) is damaged: initialized size 1099511627776 beyond the data size", std::nullopt},
    };
    TempFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = pristine;
        ntfstest::pokeLE(bytes, headerOfs + c.field, c.value, 8);
        const std::string image = dir / "damaged.img";
        writeBytes(image, bytes);
        expectCutFile(image, "big.bin", c.expected, c.logged, c.declared);
    }
}

TEST(ProbeClaimedSize, FatEntrySizesBeyondTheChainAndTheVolume) {
    if (!kProbePath) GTEST_SKIP() << "salvor-probe is not built";
    SALVOR_FAT_IMAGE(pristinePath, "fat16.img");
    SALVOR_NEED_TOOL("icat");
    const std::vector<uint8_t> pristine = test::readFileBytes(pristinePath);
    uint64_t liveEntry = 0, deletedEntry = 0, clusterSize = 0, deletedFirst = 0, lastCluster = 0;
    std::string deletedName;
    int64_t volumeBytes = 0;
    {
        auto disk = test::imageInMemory(pristinePath);
        TFATVolume volume(disk.get(), nullptr);
        ASSERT_TRUE(volume.mount(true));
        TVolumeItem* root = volume.getRootItem();
        root->loadChildren();
        for (int32_t i = 0; i < root->getChildCount(true); ++i) {
            auto* item = dynamic_cast<TFATVolumeItem*>(root->getChild(i, true));
            if (!item) continue;
            if (item->getName() == "A.BIN") liveEntry = static_cast<uint64_t>(item->getFSRefOffset());
            if (item->isDeleted() && !item->isContainer() && item->getEntrySize() == 7000) {
                deletedEntry = static_cast<uint64_t>(item->getFSRefOffset());
                deletedName = item->getName();
                deletedFirst = item->getFirstCluster();
            }
        }
        clusterSize = volume.clusterSize();
        lastCluster = volume.lastCluster();
        volumeBytes = static_cast<int64_t>(volume.sizeBytes());
    }
    ASSERT_NE(liveEntry, 0u);
    ASSERT_NE(deletedEntry, 0u);
    TempFolder dir;

    // A live file of 5,000 bytes in three clusters: the chain holds those three, whatever the entry says.
    {
        SCOPED_TRACE("live file");
        std::string original;
        ASSERT_EQ(runProgram({"icat", pristinePath, "8"}, &original), 0);  // A.BIN
        ASSERT_EQ(original.size(), 5000u);
        auto bytes = pristine;
        for (int k = 0; k < 4; ++k) bytes[liveEntry + 28 + k] = static_cast<uint8_t>(0xFFFFFF00u >> (8 * k));
        const std::string image = dir / "live.img";
        writeBytes(image, bytes);
        // The slack of the last cluster comes with it: the chain's bytes as the image holds them.
        auto disk = test::imageInMemory(image);
        TFATVolume volume(disk.get(), nullptr);
        ASSERT_TRUE(volume.mount(true));
        TFATVolumeItem* item = nullptr;
        volume.getRootItem()->loadChildren();
        for (int32_t i = 0; i < volume.getRootItem()->getChildCount(true); ++i)
            if (volume.getRootItem()->getChild(i, true)->getName() == "A.BIN")
                item = dynamic_cast<TFATVolumeItem*>(volume.getRootItem()->getChild(i, true));
        ASSERT_NE(item, nullptr);
        const std::vector<uint32_t> chain = volume.dataClusters(item->getFirstCluster(), 5000, 0, 0);
        ASSERT_EQ(chain.size(), 3u);
        std::string expected;
        for (uint32_t c : chain) {
            int64_t at = 0;
            ASSERT_TRUE(volume.clusterOffset(c, at));
            expected.append(reinterpret_cast<const char*>(bytes.data()) + at, clusterSize);
        }
        EXPECT_EQ(expected.substr(0, 5000), original);
        expectCutFile(image, "A.BIN", expected, "A.BIN (first cluster", 0xFFFFFF00u);
    }

    // A deleted file read by the guess: at most the clusters from its first one to the volume's end. Its
    // creation time is cleared so that the guess steps over no older file's clusters on the way.
    {
        SCOPED_TRACE("deleted file");
        auto bytes = pristine;
        for (int k = 0; k < 4; ++k)
            bytes[deletedEntry + 28 + k] = static_cast<uint8_t>(0xFFFFFF00u >> (8 * k));
        for (int k = 0; k < 4; ++k) bytes[deletedEntry + 14 + k] = 0;  // creation time and date
        const std::string image = dir / "deleted.img";
        writeBytes(image, bytes);
        const uint64_t keptClusters = lastCluster - deletedFirst + 1;
        std::string expected;
        auto disk = test::imageInMemory(image);
        TFATVolume volume(disk.get(), nullptr);
        ASSERT_TRUE(volume.mount(true));
        int64_t at = 0;
        ASSERT_TRUE(volume.clusterOffset(deletedFirst, at));
        expected.assign(reinterpret_cast<const char*>(bytes.data()) + at, keptClusters * clusterSize);
        EXPECT_LE(static_cast<int64_t>(expected.size()), volumeBytes);
        expectCutFile(image, deletedName, expected, deletedName + " (first cluster", 0xFFFFFF00u, true);
    }
}

uint64_t le(const std::vector<uint8_t>& b, uint64_t ofs, int width) {
    uint64_t v = 0;
    for (int k = width - 1; k >= 0; --k) v = (v << 8) | b.at(ofs + k);
    return v;
}

void putLe(std::vector<uint8_t>& b, uint64_t ofs, uint64_t value, int width) {
    for (int k = 0; k < width; ++k) b.at(ofs + k) = static_cast<uint8_t>(value >> (8 * k));
}

// The byte offset of an inode in an EXT image (volume at its start).
uint64_t extInodeOffset(const std::vector<uint8_t>& b, uint64_t inode) {
    const uint64_t blockSize = 1024ull << le(b, 1024 + 24, 4);
    const uint64_t perGroup = le(b, 1024 + 40, 4);
    const uint64_t inodeSize = le(b, 1024 + 88, 2);
    const uint64_t descriptors = (le(b, 1024 + 20, 4) + 1) * blockSize;
    const uint64_t group = (inode - 1) / perGroup;
    const uint64_t table = le(b, descriptors + group * 32 + 8, 4);
    return table * blockSize + (inode - 1) % perGroup * inodeSize;
}

// The high size word is a size only for regular files of a volume with large files; a size no block
// map or volume can hold is cut to the volume, whose end the map does not reach.
TEST(ProbeClaimedSize, ExtInodeSizesBeyondTheMapAndTheVolume) {
    if (!kProbePath) GTEST_SKIP() << "salvor-probe is not built";
    SALVOR_NEED_TOOL("fls");
    SALVOR_EXT_IMAGE(pristinePath, "ext2-1k.img");
    const std::vector<uint8_t> pristine = test::readFileBytes(pristinePath);
    std::map<std::string, uint64_t> inodes;
    for (const test::TskEntry& e : test::flsListing(pristinePath, 0, false)) inodes[e.path] = e.inode;
    ASSERT_TRUE(inodes.count("a.bin") && inodes.count("fast link") && inodes.count("slow link"));
    ASSERT_NE(le(pristine, 1024 + 100, 4) & 2, 0u) << "mke2fs made the volume without large files";
    const uint64_t volumeBytes = le(pristine, 1024 + 4, 4) * (1024ull << le(pristine, 1024 + 24, 4));
    TempFolder dir;
    const std::string image = dir / "damaged.img";

    // Symbolic links: the high word is not theirs; the link reads as its target's name.
    for (const auto& [path, target] : {std::pair<std::string, std::string>{"fast link", "readme.txt"},
                                       {"slow link", std::string(100, 'x') + "/target"}}) {
        SCOPED_TRACE(path);
        auto bytes = pristine;
        putLe(bytes, extInodeOffset(bytes, inodes[path]) + 108, 1, 4);
        writeBytes(image, bytes);
        test::ImageGuard guard(image);
        const ProbeRun ls = runProbe(dir, {"ls", image, "--md5"});
        EXPECT_EQ(ls.exitCode, 0) << ls.err;
        const std::vector<std::string> row = rowOf(ls.out, path);
        ASSERT_EQ(row.size(), 6u) << ls.out;
        EXPECT_EQ(row[1], std::to_string(target.size()));
        EXPECT_EQ(row[3].find("Damaged"), std::string::npos) << row[3];
        EXPECT_EQ(row[5], Md5::hexOf(target));
    }

    // A regular file of 5,000 bytes claiming 4 GiB more, or 2^63 - 1 bytes: cut to the volume.
    std::string original;
    ASSERT_EQ(runProgram({"icat", pristinePath, std::to_string(inodes["a.bin"])}, &original), 0);
    ASSERT_EQ(original.size(), 5000u);
    std::string expected = original;
    expected.resize(volumeBytes, '\0');
    const uint64_t aBin = extInodeOffset(pristine, inodes["a.bin"]);
    struct Case {
        const char* what;
        uint32_t low, high;
    };
    for (const Case& c : {Case{"2^32 + 5000", 5000, 1}, Case{"2^63 - 1", 0xFFFFFFFF, 0x7FFFFFFF}}) {
        SCOPED_TRACE(c.what);
        auto bytes = pristine;
        putLe(bytes, aBin + 4, c.low, 4);
        putLe(bytes, aBin + 108, c.high, 4);
        writeBytes(image, bytes);
        expectCutFile(image, "a.bin", expected,
                      "a.bin (inode " + std::to_string(inodes["a.bin"]) + ") is damaged: size " +
                          std::to_string(uint64_t{c.high} << 32 | c.low) + " beyond its volume size",
                      uint64_t{c.high} << 32 | c.low);
    }
}

uint64_t be(const std::vector<uint8_t>& b, uint64_t ofs, int width) {
    uint64_t v = 0;
    for (int k = 0; k < width; ++k) v = (v << 8) | b.at(ofs + k);
    return v;
}

// The data of an HFS+ catalog file record whose key names name (UTF-16 big-endian behind its length, the
// parent id and the key length in front); 0 when there is none.
uint64_t hfsFileRecord(const std::vector<uint8_t>& b, const std::string& name) {
    std::vector<uint8_t> key = {0, static_cast<uint8_t>(name.size())};
    for (const char ch : name) key.insert(key.end(), {0, static_cast<uint8_t>(ch)});
    for (auto it = b.begin(); (it = std::search(it, b.end(), key.begin(), key.end())) != b.end(); ++it) {
        const auto at = static_cast<uint64_t>(it - b.begin());
        if (at < 6 || be(b, at - 6, 2) != 4 + key.size()) continue;
        const uint64_t data = at - 4 + be(b, at - 6, 2);
        if (data + 248 <= b.size() && be(b, data, 2) == 2) return data;
    }
    return 0;
}

// A fork's size is what its extents map at most: a larger one is cut there, the file marked damaged.
TEST(ProbeClaimedSize, HfsForkSizesBeyondTheExtents) {
    if (!kProbePath) GTEST_SKIP() << "salvor-probe is not built";
    SALVOR_HFS_IMAGE(pristinePath, "hfs-wrapper.img");
    const std::vector<uint8_t> pristine = test::readFileBytes(pristinePath);
    // The HFS+ volume inside the wrapper: its first allocation block (in sectors), then the embedded
    // extent's start in the wrapper's blocks.
    ASSERT_EQ(be(pristine, 1024, 2), 0x4244u);
    const uint64_t volume =
        be(pristine, 1024 + 28, 2) * 512 + be(pristine, 1024 + 126, 2) * be(pristine, 1024 + 20, 4);
    ASSERT_EQ(be(pristine, volume + 1024, 2), 0x482Bu);
    const uint64_t blockSize = be(pristine, volume + 1024 + 40, 4);
    // The bytes a fork's eight extents map.
    auto forkBytes = [&](uint64_t fork) {
        std::string bytes;
        for (uint64_t e = 0; e < 8 && be(pristine, fork + 20 + 8 * e, 4) != 0; ++e)
            bytes.append(reinterpret_cast<const char*>(pristine.data()) + volume +
                             be(pristine, fork + 16 + 8 * e, 4) * blockSize,
                         be(pristine, fork + 20 + 8 * e, 4) * blockSize);
        return bytes;
    };
    const uint64_t readme = hfsFileRecord(pristine, "readme.txt");
    const uint64_t withRsrc = hfsFileRecord(pristine, "with-rsrc.txt");
    ASSERT_NE(readme, 0u);
    ASSERT_NE(withRsrc, 0u);
    ASSERT_EQ(be(pristine, readme + 88, 8), 700u);
    const std::string readmeBlocks = forkBytes(readme + 88);
    ASSERT_GT(readmeBlocks.size(), 700u);
    TempFolder dir;
    const std::string image = dir / "damaged.img";

    // The data fork of a 700-byte file: its block, slack included, is kept.
    for (const uint64_t size : {(uint64_t{1} << 32) + 700, uint64_t{INT64_MAX}}) {
        SCOPED_TRACE(size);
        auto bytes = pristine;
        for (int k = 0; k < 8; ++k) bytes[readme + 88 + k] = static_cast<uint8_t>(size >> (56 - 8 * k));
        writeBytes(image, bytes);
        expectCutFile(image, "readme.txt", readmeBlocks,
                      "is damaged: data fork size " + std::to_string(size) +
                          " beyond its extents: " + std::to_string(readmeBlocks.size()) + " kept",
                      size);
    }

    // The resource fork: the data fork is whole, the fork beside it is saved as far as its extents go.
    {
        SCOPED_TRACE("resource fork");
        const uint64_t dataSize = be(pristine, withRsrc + 88, 8);
        const std::string data = forkBytes(withRsrc + 88).substr(0, dataSize);
        const std::string rsrc = forkBytes(withRsrc + 168);
        ASSERT_FALSE(rsrc.empty());
        auto bytes = pristine;
        for (int k = 0; k < 8; ++k) bytes[withRsrc + 168 + k] = k == 0 ? 0x7F : 0xFF;
        writeBytes(image, bytes);
        test::ImageGuard guard(image);
        const ProbeRun ls = runProbe(dir, {"ls", image, "--md5"});
        EXPECT_EQ(ls.exitCode, 1) << ls.err;
        const std::vector<std::string> row = rowOf(ls.out, "with-rsrc.txt");
        ASSERT_EQ(row.size(), 6u) << ls.out;
        EXPECT_EQ(row[1], std::to_string(dataSize));
        EXPECT_NE(row[3].find("Damaged"), std::string::npos) << row[3];
        EXPECT_EQ(row[5], Md5::hexOf(data));
        EXPECT_NE(ls.log.find("is damaged: resource fork size 9223372036854775807 beyond its extents"),
                  std::string::npos)
            << ls.log;
        const std::string target = dir / "saved";
        runProbe(dir, {"save", image, "--to", target, "with-rsrc.txt"});
        EXPECT_TRUE(test::readFile(target + "/with-rsrc.txt") == data);
        EXPECT_TRUE(test::readFile(target + "/with-rsrc.txt:rsrc") == rsrc);
    }
}

// A file record whose data length runs past the image stays listed with the part the image holds.
TEST(ProbeClaimedSize, IsoDataLengthPastTheImage) {
    if (!kProbePath) GTEST_SKIP() << "salvor-probe is not built";
    SALVOR_ISO_IMAGE(pristinePath, "plain1.iso");
    const std::vector<uint8_t> pristine = test::readFileBytes(pristinePath);
    const uint64_t pvd = 16 * 2048;
    const uint64_t volumeBytes = le(pristine, pvd + 80, 4) * 2048;
    const uint64_t rootExtent = le(pristine, pvd + 156 + 2, 4);
    // README's record in the root folder's first sector.
    uint64_t record = 0;
    for (uint64_t at = rootExtent * 2048; at < (rootExtent + 1) * 2048 && pristine.at(at) != 0;
         at += pristine.at(at)) {
        const std::string id(reinterpret_cast<const char*>(&pristine.at(at + 33)), pristine.at(at + 32));
        if (id.rfind("README", 0) == 0) record = at;
    }
    ASSERT_NE(record, 0u);
    const uint64_t extent = le(pristine, record + 2, 4);
    ASSERT_EQ(le(pristine, record + 10, 4), 700u);
    auto bytes = pristine;
    for (int k = 0; k < 8; ++k) bytes.at(record + 10 + k) = 0xFF;  // both copies of the length
    TempFolder dir;
    const std::string image = dir / "damaged.img";
    writeBytes(image, bytes);
    const std::string expected(reinterpret_cast<const char*>(bytes.data()) + extent * 2048,
                               volumeBytes - extent * 2048);
    expectCutFile(image, "README", expected, "README (block " + std::to_string(extent) + ") is damaged",
                  0xFFFFFFFFu);
}

void putBe(std::vector<uint8_t>& b, uint64_t ofs, uint64_t value, int width) {
    for (int k = 0; k < width; ++k) b.at(ofs + k) = static_cast<uint8_t>(value >> (8 * (width - 1 - k)));
}

// The byte offset of the Apple partition map entry of the type; 0 when there is none.
uint64_t apmEntry(const std::vector<uint8_t>& b, const std::string& type) {
    const uint64_t blockSize = be(b, 2, 2);
    for (uint64_t at = blockSize; blockSize && at + 80 <= b.size() && be(b, at, 2) == 0x504D;
         at += blockSize) {
        const std::string entryType(reinterpret_cast<const char*>(&b.at(at + 48)), 32);
        if (entryType.substr(0, entryType.find('\0')) == type) return at;
    }
    return 0;
}

// What disks prints of the first image: the block count and size, and each partition's first block and
// block count.
struct DiskLines {
    uint64_t blocks = 0, blockSize = 0;
    std::vector<std::pair<uint64_t, uint64_t>> partitions;
};
DiskLines diskLines(const std::string& out) {
    DiskLines d;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> f = test::splitTabs(line);
        if (f.size() < 5) continue;
        if (f[0] == "0") {
            d.blocks = std::stoull(f[2]);
            d.blockSize = std::stoull(f[4]);
        } else if (f[0].rfind("0.", 0) == 0) {
            d.partitions.emplace_back(std::stoull(f[1]), std::stoull(f[2]));
        }
    }
    return d;
}

// The bytes a scan's plan covers, as its log names them (its blocks and their size); 0 without a plan.
uint64_t scannedBytes(const std::string& log) {
    auto figure = [&](const std::string& what) -> uint64_t {
        const size_t at = log.find(what);
        return at == std::string::npos ? 0 : std::stoull(log.substr(at + what.size()));
    };
    return figure("scanEngineBlockCount (allocblocks): ") * figure("scanEngineBlockSize (bytes): ");
}

// A size field of a reader's superblock or boot sector, or of a partition table entry, that claims far
// more than the image holds: the image is a disk of its own size, what the volume holds is listed with a
// note that the image ends early, and neither the lost-file scan nor a lost volume it finds reaches past
// the image's end.
TEST(ProbeClaimedSize, VolumeSizesBeyondTheImage) {
    if (!kProbePath) GTEST_SKIP() << "salvor-probe is not built";
    using Finder = std::function<std::string(const std::string&, std::string*)>;
    using Patch = std::function<void(std::vector<uint8_t>&)>;
    struct Case {
        const char* what;
        Finder finder;
        const char* image;
        const char* partition;  // where ls reads; "" for the whole disk
        Patch patch;
        const char* claimant;  // as the note names it
        const char* listed;    // a path the listing holds
        int lsExitCode = 0;
    };
    const uint64_t huge = uint64_t{1} << 40;
    const Case cases[] = {
        // Its descriptor table would now run past the image's end. The folder that links to its parent
        // makes the listing's exit code 1.
        {"EXT block count", test::extImage, "ext2-cycle.img", "",
         [](auto& b) { putLe(b, 1024 + 4, 0xFFFFFFFF, 4); }, "the EXT2/3 volume", "a/b/f.txt", 1},
        {"NTFS total sectors", ntfstest::ntfsImage, "geom_c4096.img", "",
         [&](auto& b) { putLe(b, 0x28, huge, 8); }, "the NTFS volume", "big.bin"},
        {"FAT32 total sectors", test::fatImage, "fat32.img", "",
         [](auto& b) { putLe(b, 0x20, 0xFFFFFFF0, 4); }, "the FAT volume", "A.BIN"},
        {"exFAT volume length", test::exfatImage, "sets.img", "", [&](auto& b) { putLe(b, 0x48, huge, 8); },
         "the ExFAT volume", "a/hello.txt"},
        {"ISO 9660 volume space size", test::isoImage, "plain1.iso", "",
         [](auto& b) {
             putLe(b, 16 * 2048 + 80, 0xFFFFFFF0, 4);
             putBe(b, 16 * 2048 + 84, 0xFFFFFFF0, 4);
         },
         "the ISO volume", "DOCS/BIG.BIN"},
        {"HFS+ total blocks", test::hfsImage, "hfs.iso", "0.0",
         [](auto& b) {
             const uint64_t entry = apmEntry(b, "Apple_HFS");
             ASSERT_NE(entry, 0u);
             putBe(b, be(b, entry + 8, 4) * be(b, 2, 2) + 1024 + 44, 0xFFFFFFF0, 4);
         },
         "the HFS volume", "readme.txt"},
        {"Apple partition map entry block count", test::hfsImage, "hfs.iso", "0.0",
         [](auto& b) {
             const uint64_t entry = apmEntry(b, "Apple_HFS");
             ASSERT_NE(entry, 0u);
             putBe(b, entry + 12, 0xFFFFFFF0, 4);
         },
         "partition \"HFSPLUS_Hybrid (Apple_HFS)\"", "readme.txt"},
        {"MBR entry sector count", test::fatImage, "mbr.img", "0.0",
         [](auto& b) {
             // The empty partition after it goes first: a table whose entries overlap is refused whole.
             std::fill(b.begin() + 446 + 16, b.begin() + 446 + 32, 0);
             putLe(b, 446 + 12, 0xFFFFFFF0, 4);
         },
         "partition \"Part00 (FAT)\"", "A.BIN"},
        {"GPT entry last block", test::exfatImage, "gpt.img", "0.0",
         [](auto& b) {
             const uint64_t entries = le(b, 512 + 72, 8) * 512;
             const uint64_t tableBytes = le(b, 512 + 80, 4) * le(b, 512 + 84, 4);
             putLe(b, entries + 40, huge, 8);
             putLe(b, 512 + 88, crc32Of(&b.at(entries), tableBytes), 4);
             putLe(b, 512 + 16, 0, 4);
             putLe(b, 512 + 16, crc32Of(&b.at(512), le(b, 512 + 12, 4)), 4);
         },
         "partition \"Part00 (Win_Basic_Data)\"", "A.BIN"},
    };
    TempFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string whyNot;
        const std::string pristine = c.finder(c.image, &whyNot);
        ASSERT_FALSE(pristine.empty()) << whyNot;
        std::vector<uint8_t> bytes = test::readFileBytes(pristine);
        c.patch(bytes);
        const std::string image = dir / "claims.img";
        writeBytes(image, bytes);
        test::ImageGuard guard(image);

        const ProbeRun disks = runProbe(dir, {"disks", image});
        ASSERT_EQ(disks.exitCode, 0) << disks.err;
        const DiskLines disk = diskLines(disks.out);
        ASSERT_GT(disk.blockSize, 0u) << disks.out;
        EXPECT_EQ(disk.blocks, bytes.size() / disk.blockSize) << disks.out;
        for (const auto& [first, count] : disk.partitions) EXPECT_LE(first + count, disk.blocks) << disks.out;

        std::vector<std::string> ls{"ls", image};
        if (*c.partition) ls.insert(ls.end(), {"--partition", c.partition});
        const ProbeRun listed = runProbe(dir, ls);
        EXPECT_EQ(listed.exitCode, c.lsExitCode) << listed.err;
        EXPECT_FALSE(rowOf(listed.out, c.listed).empty()) << listed.out;
        EXPECT_NE(listed.err.find("ends early: " + std::string(c.claimant) + " claims "), std::string::npos)
            << listed.err;

        const ProbeRun lost = runProbe(dir, {"scan", image, "--scenario", "lost"});
        EXPECT_EQ(lost.exitCode, 0) << lost.err;
        EXPECT_GT(scannedBytes(lost.log), 0u) << lost.log;
        EXPECT_LE(scannedBytes(lost.log), bytes.size());
        const ProbeRun volumes = runProbe(dir, {"scan", image, "--scenario", "volumes"});
        EXPECT_EQ(volumes.exitCode, 0) << volumes.err;
        std::istringstream found(volumes.out);
        for (std::string line; std::getline(found, line);) {
            const std::vector<std::string> f = test::splitTabs(line);
            if (f.size() < 3 || f[0] != "lost") continue;
            EXPECT_LE(std::stoull(f[1]) + std::stoull(f[2]), disk.blocks) << line;
        }
    }
}

}  // namespace
}  // namespace salvor
