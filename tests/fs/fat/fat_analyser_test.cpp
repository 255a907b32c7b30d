// The FAT scan: the geometry that pairs of folder blocks give, and scans of damaged real images that must
// end with what could be found, logged, never a crash or a hang.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "core/md5.h"
#include "core/settings_sandbox.h"
#include "engine/recovery.h"
#include "fs/fat/fat_analyser.h"
#include "fs/fat/fat_fixtures.h"
#include "support/captured_log.h"

namespace salvor {
namespace {

// A block number and a cluster number from each of two folders are enough to solve for the cluster
// size and the start of the data area; every row checks one solution or one reason to refuse.
TEST(FatAnalyserPairs, OnlyExactPowerOfTwoQuotients) {
    struct Case {
        const char* what;
        int64_t blockA;
        uint32_t clusterA;
        int64_t blockB;
        uint32_t clusterB;
        int64_t perCluster;  // 0: no volume
        int64_t dataBlock;
    };
    // In the first row the distance is 40 blocks over 5 clusters, so 8 per cluster, and as cluster
    // numbers start at 2 the data begins at 10000 - 98 * 8 = 9216. The same sum puts the start of
    // "cluster 2 before the disk" at 100 - 784, below zero. 17 blocks over 2 clusters would pass
    // as 8 if the remainder were dropped. The "no cluster" row also divides evenly, 40 / 5, so
    // only its cluster 0 can rule it out.
    const Case cases[] = {
        {"8 blocks per cluster", 10000, 100, 10040, 105, 8, 9216},
        {"either order", 10040, 105, 10000, 100, 8, 9216},
        {"a third folder of the same volume", 10800, 200, 10000, 100, 8, 9216},
        {"quotient 3", 10000, 100, 10015, 105, 0, 0},
        {"quotient 256", 10000, 100, 11280, 105, 0, 0},
        {"17 / 2 truncated to 8", 10000, 100, 10017, 102, 0, 0},
        {"cluster 2 before the disk", 100, 100, 140, 105, 0, 0},
        {"same cluster", 100, 100, 140, 100, 0, 0},
        {"no cluster", 100, 0, 140, 5, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto g = pairFolderBlocks(c.blockA, c.clusterA, c.blockB, c.clusterB);
        ASSERT_EQ(g.has_value(), c.perCluster != 0);
        // An expected refusal has no geometry to compare, and reading the empty optional would be
        // undefined.
        if (!g) continue;
        EXPECT_EQ(g->blocksPerCluster, c.perCluster);
        EXPECT_EQ(g->dataBlock, c.dataBlock);
    }
}

// Every path below the engine's root, folders listed on demand.
std::set<std::string> treePaths(TVolumeItem* root) {
    std::set<std::string> paths;
    std::vector<std::pair<TVolumeItem*, std::string>> todo = {{root, ""}};
    while (!todo.empty()) {
        auto [folder, prefix] = todo.back();
        todo.pop_back();
        folder->loadChildren();
        for (int32_t i = 0; i < folder->getChildCount(true); ++i) {
            TVolumeItem* child = folder->getChild(i, true);
            const std::string path = prefix + child->getName();
            paths.insert(path);
            // A damaged folder can contain itself, so the tree may have no bottom. The length
            // limit ends the walk: a path of 4096 characters or more is still recorded but not
            // entered.
            if (child->isContainer() && path.size() < 4096) todo.emplace_back(child, path + "/");
        }
    }
    return paths;
}

// Compares only the end of each path, so a file matches whatever folders the scan has put above
// it.
bool endsWithAny(const std::set<std::string>& paths, const std::string& tail) {
    for (const std::string& p : paths)
        if (p.size() >= tail.size() && p.compare(p.size() - tail.size(), tail.size(), tail) == 0) return true;
    return false;
}

void pokeFat12(test::FakeDisk& disk, uint64_t tableOfs, uint32_t cluster, uint32_t value) {
    // A FAT12 entry takes 12 bits, one and a half bytes: cluster 4 starts at byte 6 of the table,
    // cluster 5 at byte 7.
    const uint64_t at = tableOfs + cluster + cluster / 2;
    std::vector<uint8_t> two(2);
    disk.read(two, at);
    uint16_t w = static_cast<uint16_t>(two[0] | two[1] << 8);
    // An odd cluster owns the upper 12 bits of the word and an even one the lower 12. The
    // remaining 4 bits belong to a neighbouring entry and must be kept, or a second chain would be
    // damaged too.
    w = (cluster & 1) ? static_cast<uint16_t>((w & 0x000F) | value << 4)
                      : static_cast<uint16_t>((w & 0xF000) | (value & 0xFFF));
    test::pokeLE(disk, at, w, 2);
}

TEST(FatAnalyserDamage, ScansEndWithWhatCouldBeFound) {
    SALVOR_FAT_IMAGE(image, "fat12.img");
    test::SettingsSandbox sandbox;
    // Where the damage goes, from the intact volume.
    uint32_t docs = 0;
    // Disk offset of the directory entry of Nested; the damage cases add 26 to reach the low word
    // of its first cluster.
    int64_t nestedEntry = 0;
    uint64_t tableOfs = 0;
    {
        auto disk = test::imageInMemory(image);
        TFATVolume volume(disk.get(), nullptr);
        ASSERT_TRUE(volume.mount(true));
        tableOfs = static_cast<uint64_t>(volume.getFAT()->getFatOfs());
        TVolumeItem* root = volume.getRootItem();
        root->loadChildren();
        for (int32_t i = 0; i < root->getChildCount(true); ++i) {
            auto* item = dynamic_cast<TFATVolumeItem*>(root->getChild(i, true));
            if (!item || item->getName() != "Docs") continue;
            docs = item->getFirstCluster();
            item->loadChildren();
            for (int32_t k = 0; k < item->getChildCount(true); ++k)
                if (item->getChild(k, true)->getName() == "Nested")
                    nestedEntry = item->getChild(k, true)->getFSRefOffset();
        }
    }
    // Data clusters start at 2, so a docs still at 0 means the folder was not found and the damage
    // would hit the wrong place.
    ASSERT_GE(docs, 2u);
    ASSERT_GT(nestedEntry, 0);

    struct Case {
        const char* what;
        std::function<void(test::FakeDisk&)> damage;
        const char* listed;  // a path that must still be found
        const char* logged;  // said in the log or shown in the tree; nullptr: nothing to say
    };
    // The lambdas hold references to docs, nestedEntry and tableOfs, which therefore have to
    // outlive this table. The loop case makes the entry of docs point to docs, so its chain never
    // reaches an end mark. Byte 13 of the boot sector is the number of sectors per cluster.
    const Case cases[] = {
        {"folder chain loops onto itself", [&](test::FakeDisk& d) { pokeFat12(d, tableOfs, docs, docs); },
         "Docs/Nested/DEEP.TXT", nullptr},
        {"folder that contains itself",
         [&](test::FakeDisk& d) { test::pokeLE(d, static_cast<uint64_t>(nestedEntry) + 26, docs, 2); },
         "Docs/sub file.txt", "one of its own parents"},
        {"cluster past the end",
         [&](test::FakeDisk& d) { test::pokeLE(d, static_cast<uint64_t>(nestedEntry) + 26, 0xF00, 2); },
         "DEEP.TXT", "OrphanedFolders"},
        {"no sectors per cluster", [&](test::FakeDisk& d) { test::pokeLE(d, 13, 0, 1); },
         "Docs/Nested/DEEP.TXT", "new FAT volume"},
    };
    for (const Case& c : cases) {
        for (TScanType type : {TScanType::scanDeletedFiles, TScanType::scanLostFiles}) {
            SCOPED_TRACE(std::string(c.what) + (type == TScanType::scanLostFiles ? " (lost files)" : ""));
            test::CapturedLog log;
            // Damage is written into the image in memory, so each run loads its own and no case
            // sees the damage of another.
            auto disk = test::imageInMemory(image);
            c.damage(*disk);
            // Declared after the disk so that it is destroyed first, as it is given only a raw
            // pointer to it.
            auto engine = std::make_unique<TRecovery>();
            ASSERT_TRUE(engine->setDisk(disk.get()));
            engine->setFileSystems(1u << static_cast<uint32_t>(TFileSystemType::FAT));
            engine->setScanType(type);
            EXPECT_TRUE(engine->doScan());
            // Walking the tree loads the folders, so it comes before the log is searched: messages
            // written while listing count as well.
            const std::set<std::string> paths = treePaths(engine->getRootItem());
            EXPECT_TRUE(endsWithAny(paths, c.listed)) << log.all().substr(0, 4000);
            if (!c.logged) continue;
            // Either place is enough, the log or a path in the tree.
            bool shown = log.count(c.logged) > 0;
            for (const std::string& p : paths) shown = shown || p.find(c.logged) != std::string::npos;
            EXPECT_TRUE(shown) << c.logged;
        }
    }
}

// Without its boot sector a volume is rebuilt from its folders, and its table's type from the table: a
// FAT12 table whose first block holds too few links to tell must not be read as FAT16 because the root
// area behind its last copy makes it look large. Each file comes back whole, as icat reads it from the
// intact image.
// Size and MD5 of a file's content.
std::string fingerprint(const std::string& content) {
    Md5 md5;
    md5.update(content.data(), content.size());
    // The size goes first so that a mismatch shows at once whether the length differs, and so that
    // a test can check the length by prefix.
    return std::to_string(content.size()) + " " + Md5::toHex(md5.finish());
}

TEST(FatAnalyserLost, TablesOfSmallVolumesAreReadWithTheirOwnType) {
    if (test::findProgram("icat").empty()) GTEST_SKIP() << "icat is not installed (scripts/install-deps.sh)";
    test::SettingsSandbox sandbox;
    for (const char* name : {"lost12.img", "lost12in4m.img", "lost16.img"}) {
        SCOPED_TRACE(name);
        SALVOR_FAT_IMAGE(image, name);
        std::map<std::string, std::string> expected;
        for (const test::Listed& l : test::tskListing(image)) {
            if (l.folder) continue;
            std::string content;
            ASSERT_EQ(test::runProgram({"icat", image, std::to_string(l.inode)}, &content), 0);
            expected[l.path] = fingerprint(content);
        }
        ASSERT_EQ(expected.size(), 2u);
        // rfind from position 0 is a prefix test; the space after the number keeps a longer size
        // such as 140001 from matching.
        ASSERT_EQ(expected.at("DIR1/BIG.BIN").rfind("14000 ", 0), 0u);

        test::CapturedLog log;
        auto disk = test::imageInMemory(image);
        std::vector<uint8_t> zeros(512, 0);
        // Clears the first 512 bytes, the boot sector, so the geometry has to come from the
        // folders.
        disk->setBytes(0, zeros);
        auto engine = std::make_unique<TRecovery>();
        ASSERT_TRUE(engine->setDisk(disk.get()));
        engine->setFileSystems(1u << static_cast<uint32_t>(TFileSystemType::FAT));
        engine->setScanType(TScanType::scanLostFiles);
        ASSERT_TRUE(engine->doScan());
        std::map<std::string, std::string> got;
        for (const test::Listed& l : test::ourListing(engine->getRootItem())) {
            if (l.folder) continue;
            // Below the rebuilt volume's folder.
            const size_t slash = l.path.find('/');
            if (slash == std::string::npos) continue;
            // Drops the first path component, so that "X/DIR1/BIG.BIN" becomes "DIR1/BIG.BIN" and
            // has the same key as in the expected map.
            got[l.path.substr(slash + 1)] = fingerprint(test::readAll(l.item));
            EXPECT_FALSE(l.item->isDamaged()) << l.path;
        }
        // Comparing whole maps also catches files that are missing or extra, not just wrong
        // content.
        EXPECT_EQ(got, expected) << log.all().substr(0, 4000);
    }
}

}  // namespace
}  // namespace salvor
