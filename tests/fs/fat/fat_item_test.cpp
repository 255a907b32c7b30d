// The FAT reader on damaged copies of real images (loops, clusters past the end, folders inside
// themselves, bad boot sectors, sectors of the tables that cannot be read), the guess for deleted files, the
// high cluster word of deleted FAT32 entries, the root area and the last cluster, times and attributes of
// saved files, and the mounter.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "core/md5.h"
#include "disk/bad_block_man.h"
#include "disk/image_disk.h"
#include "disk/unreadable_reads.h"
#include "engine/mounter.h"
#include "engine/volume_models.h"
#include "fs/fat/fat_fixtures.h"
#include "platform/temp_folder.h"
#include "support/captured_log.h"
#include "support/probe_run.h"

namespace salvor {
namespace {

using test::FakeDisk;

std::unique_ptr<TFATVolume> mountDisk(TDisk* disk) {
    auto volume = std::make_unique<TFATVolume>(disk, nullptr);
    if (!volume->mount(true)) return nullptr;
    return volume;
}

// The item at a path below the root ("Docs/Nested"), loading folders on the way.
TFATVolumeItem* findItem(TVolumeItem* root, const std::string& path) {
    TVolumeItem* at = root;
    size_t start = 0;
    while (at && start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string name = path.substr(start, end - start);
        at->loadChildren();
        TVolumeItem* next = nullptr;
        for (int32_t i = 0; i < at->getChildCount(true); ++i)
            if (at->getChild(i, true)->getName() == name) next = at->getChild(i, true);
        at = next;
        start = end + 1;
    }
    return dynamic_cast<TFATVolumeItem*>(at);
}

void setFatEntry(FakeDisk& disk, const TFAT& fat, uint32_t n, uint32_t value) {
    const uint64_t base = static_cast<uint64_t>(fat.getFatOfs());
    switch (fat.getFatType()) {
    case TFatType::FAT12: {
        const uint64_t at = base + n + n / 2;
        const std::vector<uint8_t> bytes = disk.bytes();
        uint16_t w = static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
        w = (n & 1) ? static_cast<uint16_t>((w & 0x000F) | value << 4)
                    : static_cast<uint16_t>((w & 0xF000) | value);
        test::pokeLE(disk, at, w, 2);
        break;
    }
    case TFatType::FAT16: test::pokeLE(disk, base + 2 * n, value, 2); break;
    default: test::pokeLE(disk, base + 4 * n, value, 4); break;
    }
}

TEST(FatDamage, BrokenChainsEndWithALoggedErrorAndKeepWhatWasRead) {
    SALVOR_FAT_IMAGE(path, "fat12.img");
    struct Case {
        const char* what;
        bool loop;
        const char* logged;
    };
    for (const Case& c : {Case{"loop back to the first cluster", true, "loops back"},
                          Case{"link past the last cluster", false, "leaves the volume"}}) {
        SCOPED_TRACE(c.what);
        auto disk = test::imageInMemory(path);
        auto pristine = mountDisk(disk.get());
        ASSERT_TRUE(pristine);
        TFATVolumeItem* frag = findItem(pristine->getRootItem(), "FRAG.BIN");
        ASSERT_TRUE(frag);
        const std::string original = test::readAll(frag);
        ASSERT_EQ(original.size(), 20000u);
        const uint32_t first = frag->getFirstCluster();
        const uint32_t third = pristine->getFAT()->getEntry(pristine->getFAT()->getEntry(first));
        setFatEntry(*disk, *pristine->getFAT(), third, c.loop ? first : 0xFF0);

        test::CapturedLog log;
        auto damaged = mountDisk(disk.get());
        ASSERT_TRUE(damaged);
        TFATVolumeItem* broken = findItem(damaged->getRootItem(), "FRAG.BIN");
        ASSERT_TRUE(broken);
        const std::string data = test::readAll(broken, 1000);
        EXPECT_EQ(data, original.substr(0, 3 * 512));
        EXPECT_GT(log.count(c.logged), 0);
    }
}

// The size a file keeps is what its chain reaches, whatever its entry claims; a cut size marks it
// damaged, and what it reads is exactly the part kept.
TEST(FatDamage, TheSizeKeptIsWhatTheChainReaches) {
    SALVOR_FAT_IMAGE(path, "fat12.img");
    constexpr uint32_t kAsWritten = 1;
    struct Case {
        const char* what;
        uint32_t thirdEntry;  // kAsWritten: the chain as written
        uint32_t entrySize;   // 0: as written
        uint32_t keptClusters;
        bool guessed = false;  // read on by the guess: damaged, nothing cut
    };
    const Case cases[] = {
        {"as written", kAsWritten, 0, 0},
        {"entry size far past the chain", kAsWritten, 0xFFFFFF00u, 40},
        {"chain ends at the third cluster", 0xFFF, 0, 3},
        {"chain loops back to the first cluster", 2, 0, 3},
        {"chain leaves the volume", 0xFF0, 0, 3},
        // A free entry inside a live chain: reads go on in the clusters that follow, so nothing is cut,
        // and the file is damaged for that guess.
        {"chain runs into a free entry", 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto disk = test::imageInMemory(path);
        auto pristine = mountDisk(disk.get());
        ASSERT_TRUE(pristine);
        TFATVolumeItem* frag = findItem(pristine->getRootItem(), "FRAG.BIN");
        ASSERT_TRUE(frag);
        ASSERT_EQ(frag->getFileSize(), 20000);
        const uint32_t first = frag->getFirstCluster();
        const uint32_t third = pristine->getFAT()->getEntry(pristine->getFAT()->getEntry(first));
        if (c.thirdEntry != kAsWritten)
            setFatEntry(*disk, *pristine->getFAT(), third, c.thirdEntry == 2 ? first : c.thirdEntry);
        if (c.entrySize)
            test::pokeLE(*disk, static_cast<uint64_t>(frag->getFSRefOffset()) + 28, c.entrySize, 4);

        test::CapturedLog log;
        auto damaged = mountDisk(disk.get());
        ASSERT_TRUE(damaged);
        TFATVolumeItem* item = findItem(damaged->getRootItem(), "FRAG.BIN");
        ASSERT_TRUE(item);
        const int64_t kept = c.keptClusters ? int64_t{c.keptClusters} * 512 : 20000;
        EXPECT_EQ(item->getFileSize(), kept);
        EXPECT_EQ(item->isDataCut(), c.keptClusters != 0);
        const bool flagged = c.keptClusters != 0 || c.guessed;
        EXPECT_EQ(item->flagsToString().find("Damaged") != std::string::npos, flagged);
        EXPECT_EQ(log.count("FRAG.BIN (first cluster"), flagged ? 1 : 0);
        if (c.guessed) {
            EXPECT_EQ(std::string(item->damagedSaveKey()), "save_failChainBroken");
        }
        EXPECT_EQ(static_cast<int64_t>(test::readAll(item, 1000).size()), kept);
    }
}

TEST(FatDamage, FolderChainLoopIsReadOnce) {
    SALVOR_FAT_IMAGE(path, "fat16.img");
    auto disk = test::imageInMemory(path);
    auto pristine = mountDisk(disk.get());
    ASSERT_TRUE(pristine);
    TFATVolumeItem* many = findItem(pristine->getRootItem(), "Many");
    ASSERT_TRUE(many);
    many->loadChildren();
    ASSERT_EQ(many->getChildCount(true), 1000);
    // The folder's second cluster links back to its first: two clusters of entries, no end mark.
    const uint32_t second = pristine->getFAT()->getEntry(many->getFirstCluster());
    setFatEntry(*disk, *pristine->getFAT(), second, many->getFirstCluster());

    test::CapturedLog log;
    auto damaged = mountDisk(disk.get());
    TFATVolumeItem* looped = findItem(damaged->getRootItem(), "Many");
    ASSERT_TRUE(looped);
    looped->loadChildren();
    const int32_t listed = looped->getChildCount(true);
    EXPECT_GT(listed, 0);
    EXPECT_LT(listed, 2 * 2048 / 32);
    EXPECT_GT(log.count("folder chain loops back"), 0);
}

TEST(FatDamage, FolderThatContainsItselfIsNotListedAgain) {
    struct Case {
        const char* image;
        const char* folder;
        const char* target;
    };
    // Nested names its parent Docs; on FAT32 Docs names the root folder.
    for (const Case& c : {Case{"fat12.img", "Docs/Nested", "Docs"}, Case{"fat32.img", "Docs", ""}}) {
        SCOPED_TRACE(c.image);
        SALVOR_FAT_IMAGE(path, c.image);
        auto disk = test::imageInMemory(path);
        auto pristine = mountDisk(disk.get());
        ASSERT_TRUE(pristine);
        TFATVolumeItem* folder = findItem(pristine->getRootItem(), c.folder);
        ASSERT_TRUE(folder);
        const uint32_t target = *c.target ? findItem(pristine->getRootItem(), c.target)->getFirstCluster()
                                          : pristine->getRootDirCluster();
        test::pokeLE(*disk, static_cast<uint64_t>(folder->getEntryVolOfs()) + 26, target & 0xFFFF, 2);
        test::pokeLE(*disk, static_cast<uint64_t>(folder->getEntryVolOfs()) + 20, target >> 16, 2);

        test::CapturedLog log;
        auto damaged = mountDisk(disk.get());
        const std::vector<test::Listed> listing = test::ourListing(damaged->getRootItem());
        TFATVolumeItem* again = findItem(damaged->getRootItem(), c.folder);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->getChildCount(true), 0);
        EXPECT_GT(log.count("is one of its own parents"), 0);
        // What it held is lost: the views say it is damaged.
        EXPECT_TRUE(again->listingDamaged());
        EXPECT_TRUE(itemStatesOf(again).damaged);
        for (const test::Listed& l : listing) EXPECT_LT(l.path.size(), 100u) << l.path;
    }
}

TEST(FatDamage, EntryWithoutClusterListsNothing) {
    // A folder entry that names cluster 0 is not read from the volume's start (its boot sector).
    SALVOR_FAT_IMAGE(path, "fat12.img");
    auto disk = test::imageInMemory(path);
    auto pristine = mountDisk(disk.get());
    TFATVolumeItem* docs = findItem(pristine->getRootItem(), "Docs");
    ASSERT_TRUE(docs);
    test::pokeLE(*disk, static_cast<uint64_t>(docs->getEntryVolOfs()) + 26, 0, 2);
    auto damaged = mountDisk(disk.get());
    TFATVolumeItem* empty = findItem(damaged->getRootItem(), "Docs");
    ASSERT_TRUE(empty);
    empty->loadChildren();
    EXPECT_EQ(empty->getChildCount(true), 0);
}

TEST(FatDamage, BadBootSectorsAreRefusedWithTheirReason) {
    SALVOR_FAT_IMAGE(path, "fat12.img");
    struct Case {
        const char* what;
        uint64_t ofs;
        uint32_t value;
        int width;
        const char* logged;
    };
    const Case cases[] = {
        {"no sectors per cluster", 0x0D, 0, 1, "ERROR: TFATVolume > secPerClus=0 => exiting"},
        {"3 sectors per cluster", 0x0D, 3, 1, "ERROR: TFATVolume > secPerClus=3 => exiting"},
        {"no bytes per sector", 0x0B, 0, 2, "ERROR: TFATVolume > bootb blockSize=0 => exiting"},
        {"520 bytes per sector", 0x0B, 520, 2, "ERROR: TFATVolume > bootb blockSize=520 => exiting"},
        {"no FAT", 0x10, 0, 1, "ERROR: TFATVolume > fatCount=0 => exiting"},
        {"no sectors", 0x13, 0, 2, "ERROR: TFATVolume > fBlockCount=0 => exiting"},
        {"FAT larger than the volume", 0x16, 0xF000, 2, "ERROR: TFATVolume > fatSize="},
        {"no signature", 0x1FE, 0, 2, "DEBUG: TFATVolume > $55AA bootblock signature is missing"},
        {"media byte 0xE0", 0x15, 0xE0, 1, "DEBUG: TFATVolume > $55AA bootblock signature is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto disk = test::imageInMemory(path);
        test::pokeLE(*disk, c.ofs, c.value, c.width);
        test::CapturedLog log;
        TFATVolume refused(disk.get(), nullptr);
        EXPECT_FALSE(refused.mount(true));
        EXPECT_FALSE(refused.hasFlag(TVolume::flag_mountSuccess));
        EXPECT_EQ(log.count(c.logged), 1) << c.logged;
        // Repair puts defaults in place and always reaches a volume; listing it must be safe.
        TFATVolume repaired(disk.get(), nullptr);
        EXPECT_TRUE(repaired.mountWith(true, fat::Repair::Yes, fat::MountFrom::BootSector));
        test::ourListing(repaired.getRootItem());
    }
}

// The root area read from the wrong place (a RAID set with a wrong stripe) or overwritten: entries that
// fail the entry tests are left out; a root with none that passes, or that reads empty beside a table of
// files, cannot be read; one that kept some says it is damaged.
TEST(FatRoot, RootOfEntriesThatFailTheTestsIsNotAnEmptyFolder) {
    SALVOR_FAT_IMAGE(path, "fat12.img");
    std::vector<std::string> names;
    uint64_t rootOfs = 0, rootBytes = 0, half = 0;
    {
        auto disk = test::imageInMemory(path);
        auto pristine = mountDisk(disk.get());
        ASSERT_TRUE(pristine);
        auto* root = dynamic_cast<TFATVolumeItem*>(pristine->getRootItem());
        ASSERT_TRUE(root);
        root->loadChildren();
        ASSERT_FALSE(root->listingDamaged());
        ASSERT_GE(root->getChildCount(true), 4);
        rootOfs = static_cast<uint64_t>(root->getDataOfs());
        rootBytes = pristine->getRootDirSize();
        std::vector<uint64_t> entries;
        for (int32_t i = 0; i < root->getChildCount(true); ++i)
            entries.push_back(static_cast<uint64_t>(
                dynamic_cast<TFATVolumeItem*>(root->getChild(i, true))->getEntryVolOfs()));
        std::sort(entries.begin(), entries.end());
        half = entries[entries.size() / 2] + fat::kDirEntrySize;  // the entries up to the middle one stay
    }
    ASSERT_GT(rootOfs, 0u);
    ASSERT_GT(rootBytes, half - rootOfs);
    struct Case {
        const char* what;
        uint64_t from;  // the root area is overwritten from here to its end
        uint8_t fill;
        bool failed;
        bool damaged;
    };
    const Case cases[] = {{"noise after the first entries", half, 0xFF, false, true},
                          {"nothing but noise", rootOfs, 0xFF, true, false},
                          {"zeros beside a table of files", rootOfs, 0x00, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto disk = test::imageInMemory(path);
        disk->setBytes(c.from, std::vector<uint8_t>(rootOfs + rootBytes - c.from, c.fill));
        test::CapturedLog log;
        auto volume = mountDisk(disk.get());
        ASSERT_TRUE(volume);
        TVolumeItem* root = volume->getRootItem();
        root->loadChildren();
        EXPECT_EQ(root->listingFailed(), c.failed);
        EXPECT_EQ(root->listingDamaged(), c.damaged);
        EXPECT_EQ(root->getChildCount(true) > 0, !c.failed);
        EXPECT_GE(log.count("WARNING: TFATVolumeItem > "), 1);
    }
}

TEST(FatRoot, FullRootStaysInItsAreaAndTheLastClusterIsRead) {
    SALVOR_FAT_IMAGE(path, "full12.img");
    TImageDisk disk(path);
    auto volume = mountDisk(&disk);
    ASSERT_TRUE(volume);
    TVolumeItem* root = volume->getRootItem();
    root->loadChildren();
    // The label, FIRST and 222 files fill the 224 entries; what follows is cluster 2 (FIRST's entries).
    EXPECT_EQ(root->getChildCount(true), 223);
    EXPECT_FALSE(findItem(root, "IN.TXT"));
    TFATVolumeItem* last = findItem(root, "FIRST/LAST.TXT");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->getFirstCluster(), volume->lastCluster());
    EXPECT_EQ(test::readAll(last), "last cluster\n");
    EXPECT_TRUE(volume->isAllocationBlockUsed(volume->lastCluster()));
    EXPECT_FALSE(volume->isAllocationBlockUsed(volume->lastCluster() + 1));
    EXPECT_FALSE(volume->isAllocationBlockUsed(1));
}

TEST(FatGuess, DeletedFileSkipsOlderFilesAndReadsTheSameWhenTicked) {
    SALVOR_FAT_IMAGE(path, "split12.img");
    SALVOR_NEED_TOOL("icat");
    std::string expected;
    ASSERT_EQ(test::runProgram({"icat", "-r", path, "4"}, &expected), 0);
    ASSERT_EQ(expected.size(), 8000u);

    auto disk = test::imageInMemory(path);
    {
        auto pristine = mountDisk(disk.get());
        TFATVolumeItem* older = findItem(pristine->getRootItem(), "OLDER.BIN");
        ASSERT_TRUE(older);
        // mtools made both files within a second: make OLDER plainly older (1990-01-01).
        test::pokeLE(*disk, static_cast<uint64_t>(older->getEntryVolOfs()) + 16, (10 << 9) | (1 << 5) | 1, 2);
    }
    auto volume = mountDisk(disk.get());
    TFATVolumeItem* split = findItem(volume->getRootItem(), "_PLIT.BIN");
    ASSERT_TRUE(split);
    ASSERT_TRUE(split->isDeleted());
    EXPECT_TRUE(test::readAll(split, 700) == expected);
    EXPECT_TRUE(volume->hasReverseLookupTable());
    split->setChecked(true);
    EXPECT_TRUE(test::readAll(split, 4096) == expected) << "ticked for saving";
}

// A deleted file whose entry names a cluster that an older live file holds: the guess judges that first
// cluster as every other and takes the data to begin after the older file, so no byte of OLDER is read as
// the deleted file's, in the probe's listing as in a read.
TEST(FatGuess, FirstClusterHeldByAnOlderFileIsPassedOver) {
    SALVOR_NEED_PROBE();
    SALVOR_FAT_IMAGE(path, "split12.img");
    SALVOR_NEED_TOOL("icat");
    std::string original;
    ASSERT_EQ(test::runProgram({"icat", "-r", path, "4"}, &original), 0);
    ASSERT_EQ(original.size(), 8000u);

    auto disk = test::imageInMemory(path);
    uint64_t olderBytes = 0;
    {
        auto pristine = mountDisk(disk.get());
        ASSERT_TRUE(pristine);
        TFATVolumeItem* older = findItem(pristine->getRootItem(), "OLDER.BIN");
        TFATVolumeItem* split = findItem(pristine->getRootItem(), "_PLIT.BIN");
        ASSERT_TRUE(older && split);
        test::pokeLE(*disk, static_cast<uint64_t>(older->getEntryVolOfs()) + 16, (10 << 9) | (1 << 5) | 1, 2);
        test::pokeLE(*disk, static_cast<uint64_t>(split->getEntryVolOfs()) + 26, older->getFirstCluster(), 2);
        olderBytes = (older->getFileSize() + pristine->clusterSize() - 1) / pristine->clusterSize() *
                     pristine->clusterSize();
    }
    // SPLIT's first piece filled GAP's clusters, right before OLDER; its second follows OLDER, and the
    // clusters after it were never written.
    const uint64_t firstPiece = 6 * 512;
    ASSERT_EQ(olderBytes, 4 * 512u);
    std::string expected = original.substr(firstPiece);
    expected.resize(original.size(), '\0');

    auto volume = mountDisk(disk.get());
    TFATVolumeItem* split = findItem(volume->getRootItem(), "_PLIT.BIN");
    ASSERT_TRUE(split && split->isDeleted());
    EXPECT_TRUE(test::readAll(split, 700) == expected);

    test::TempFolder folder;
    const std::string image = test::writeImage(folder, "olderfirst12.img", disk->bytes());
    int exitCode = -1;
    const auto rows = test::parseProbeRows(test::runProbe({"ls", image, "--md5"}, &exitCode));
    EXPECT_EQ(exitCode, 0);
    ASSERT_TRUE(rows.count("_PLIT.BIN"));
    EXPECT_EQ(rows.at("_PLIT.BIN").size, 8000);
    EXPECT_EQ(rows.at("_PLIT.BIN").md5, Md5::hexOf(expected));
}

TEST(FatGuess, ClearedHighClusterWordIsFoundAgain) {
    // Systems that clear the high word on deletion leave only the low 16 bits of a FAT32 cluster.
    SALVOR_FAT_IMAGE(path, "fat32.img");
    auto disk = test::imageInMemory(path);
    uint32_t folderCluster = 0, fileCluster = 0;
    std::string content;
    {
        auto pristine = mountDisk(disk.get());
        ASSERT_TRUE(pristine);
        TFATVolumeItem* dir = findItem(pristine->getRootItem(), "HighDir");
        TFATVolumeItem* file = findItem(pristine->getRootItem(), "HighDir/high file.txt");
        ASSERT_TRUE(dir && file);
        ASSERT_TRUE(dir->isDeleted() && file->isDeleted());
        folderCluster = dir->getFirstCluster();
        fileCluster = file->getFirstCluster();
        ASSERT_GT(folderCluster, 0xFFFFu);
        ASSERT_GT(fileCluster, 0xFFFFu);
        content = test::readAll(file);
        ASSERT_EQ(content.size(), 2500u);
        test::pokeLE(*disk, static_cast<uint64_t>(dir->getEntryVolOfs()) + 20, 0, 2);
        test::pokeLE(*disk, static_cast<uint64_t>(file->getEntryVolOfs()) + 20, 0, 2);
    }
    auto volume = mountDisk(disk.get());
    TFATVolumeItem* dir = findItem(volume->getRootItem(), "HighDir");
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->getFirstCluster(), folderCluster);
    EXPECT_TRUE(dir->hasFlag(TVolumeItem::FAT_HIGHCLUSRECONSTRUCTED));
    TFATVolumeItem* file = findItem(volume->getRootItem(), "HighDir/high file.txt");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->getFirstCluster(), fileCluster);
    EXPECT_TRUE(test::readAll(file) == content);
}

// The disk blocks that hold the table entries of the clusters in the copies of the table (1, 2 or 3 for
// both).
std::set<uint64_t> entryBlocks(const TFAT& fat, const std::vector<uint32_t>& clusters, int copies) {
    std::set<uint64_t> blocks;
    for (const uint32_t c : clusters) {
        uint64_t pos = 0;
        if (!fat::fatEntryPosition(fat.getFatType(), c, pos)) continue;
        for (int copy = 1; copy <= 2; ++copy) {
            if (!(copies & copy)) continue;
            const uint64_t at = static_cast<uint64_t>(fat.getFatOfs() + (copy - 1) * fat.getFatSize()) + pos;
            blocks.insert(at / 512);
            blocks.insert((at + 1) / 512);  // a FAT12 entry may cross into the next block
        }
    }
    return blocks;
}

// A folder's clusters along its chain.
std::vector<uint32_t> folderClusters(TFATVolume& volume, uint32_t first) {
    std::vector<uint32_t> chain{first};
    for (uint32_t c = volume.getFAT()->getEntry(first); chain.size() < 1000 && volume.isValidCluster(c);
         c = volume.getFAT()->getEntry(c))
        chain.push_back(c);
    return chain;
}

// The sectors that hold the table entries of a file's or a folder's chain cannot be read in one copy of the
// table (FAT12 and FAT16, either copy): the entries come from the other copy, the file reads whole and the
// folder lists whole, and nothing is said to be unreadable. When both copies fail, the file is read by the
// guess (its data taken to go on in the clusters that follow; FRAG.BIN's do not) and flagged damaged for
// that, with no byte of it counted as unreadable; the folder lists what its first clusters hold and says
// it could not be read whole.
TEST(FatTableCopies, AnEntryThatCannotBeReadIsTakenFromTheOtherCopy) {
    struct Case {
        const char* image;
        const char* path;
    };
    for (const Case& c :
         {Case{"fat12.img", "FRAG.BIN"}, Case{"fat16.img", "FRAG.BIN"}, Case{"fat16.img", "Many"}}) {
        SCOPED_TRACE(std::string(c.image) + " " + c.path);
        SALVOR_FAT_IMAGE(path, c.image);
        auto disk = test::imageInMemory(path);
        auto pristine = mountDisk(disk.get());
        ASSERT_TRUE(pristine);
        ASSERT_EQ(pristine->getFAT()->getFatCount(), 2);
        TFATVolumeItem* sound = findItem(pristine->getRootItem(), c.path);
        ASSERT_TRUE(sound);
        const bool folder = sound->isContainer();
        const std::string original = folder ? std::string() : test::readAll(sound);
        const std::vector<uint32_t> clusters =
            folder ? folderClusters(*pristine, sound->getFirstCluster())
                   : pristine->dataClusters(sound->getFirstCluster(), original.size(), 0, 0);
        ASSERT_GT(clusters.size(), 2u);
        for (const int copies : {1, 2, 3}) {
            SCOPED_TRACE(copies == 3 ? "both copies unreadable"
                                     : "copy " + std::to_string(copies) + " unreadable");
            // The disk forgets the blocks that failed in the case before.
            disk->badBlockMan().clear();
            disk->setUnreadable(entryBlocks(*pristine->getFAT(), clusters, copies));
            test::CapturedLog log(TLogLevel::Warning);
            auto volume = mountDisk(disk.get());
            ASSERT_TRUE(volume);
            TFATVolumeItem* item = findItem(volume->getRootItem(), c.path);
            ASSERT_TRUE(item);
            const bool both = copies == 3;
            if (folder) {
                item->loadChildren();
                EXPECT_EQ(item->hasUnreadableData(), both);
                if (both) {
                    EXPECT_GT(item->getChildCount(true), 0);
                    EXPECT_LT(item->getChildCount(true), 1000);
                    EXPECT_GT(log.count("the entries after it are not listed"), 0);
                } else {
                    EXPECT_EQ(item->getChildCount(true), 1000);
                }
                continue;
            }
            UnreadableReadsScope unreadable;
            const std::string data = test::readAll(item, 1000);
            EXPECT_FALSE(unreadable.any()) << "bytes of the table are no bytes of the file";
            EXPECT_EQ(item->isDamaged(), both);
            EXPECT_EQ(item->flagsToString().find("Damaged") != std::string::npos, both);
            EXPECT_FALSE(item->isDataCut());
            if (both) {
                EXPECT_EQ(std::string(item->damagedSaveKey()), "save_failChainGuessed");
                EXPECT_EQ(data.size(), original.size());
                EXPECT_FALSE(data == original) << "the guess is not the chain";
                EXPECT_GT(log.count("could not be read in any of the 2 copies"), 0);
            } else {
                EXPECT_TRUE(data == original);
            }
        }
    }
}

TEST(FatItem, PostSaveRestoresTimesAndReadOnly) {
    test::TempFolder folder;
    const std::string target = folder / "saved.txt";
    { std::ofstream(target) << "x"; }
    TFATVolumeItem item("saved.txt", nullptr, false);
    item.setAttributes(fat::kAttrReadOnly | fat::kAttrArchive);
    item.setTimes(1700000000, 1600000000, 1700050000);
    item.PostSave(target);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1700000000);
    EXPECT_EQ(st.st_atime, 1700050000);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    EXPECT_EQ(item.getAttributesText(), "(33) , Read only, Archive");
}

TEST(FatItem, SavedFileTimesComeFromTheEntry) {
    SALVOR_FAT_IMAGE(path, "fat12.img");
    SALVOR_NEED_TOOL("istat");
    TImageDisk disk(path);
    auto volume = mountDisk(&disk);
    TFATVolumeItem* readme = findItem(volume->getRootItem(), "readme.txt");
    ASSERT_TRUE(readme);
    std::string istat;
    ASSERT_EQ(test::runProgram({"istat", path, "4"}, &istat), 0);
    auto timeAfter = [&](const std::string& key) {
        const size_t at = istat.find(key);
        return at == std::string::npos ? 0 : test::parseTskTime(istat.substr(at + key.size(), 19));
    };
    EXPECT_EQ(readme->getDateModified(), timeAfter("Written:\t"));
    EXPECT_EQ(readme->getDateLastWrite(), readme->getDateModified());
    // The entry keeps the access date only; it is taken at noon.
    EXPECT_EQ(readme->getDateLastAccess(), timeAfter("Accessed:\t") + 12 * 3600);
    EXPECT_NEAR(readme->getDateCreated(), timeAfter("Created:\t"), 1.0);
}

TEST(FatMount, TheMounterFindsFatVolumes) {
    SALVOR_FAT_IMAGE(path, "fat16.img");
    TImageDisk disk(path);
    TRecoveryMounter mounter(nullptr);
    TFileSystemType type = TFileSystemType::None;
    std::unique_ptr<TVolume> volume;
    ASSERT_TRUE(mounter.automount(&disk, true, type, volume));
    EXPECT_EQ(type, TFileSystemType::FAT);
    ASSERT_TRUE(dynamic_cast<TFATVolume*>(volume.get()));
    EXPECT_EQ(volume->getName(), "SALVOR16");
    EXPECT_EQ(volume->getKindCode(), kKindFAT);
    EXPECT_TRUE(volume->hasFlag(TVolume::flag_mountSuccess));
    EXPECT_TRUE(volume->hasFlag(TVolume::flag_bsondisk));
    EXPECT_EQ(volume->getRootItem()->getName(), "SALVOR16");
    EXPECT_TRUE(volume->getRootItem()->hasFlag(TVolumeItem::IS_FS_ROOT));
}

}  // namespace
}  // namespace salvor

namespace salvor {
namespace {

// A long-name entry holding up to 13 ASCII characters.
std::vector<uint8_t> lfnEntry(uint8_t sequence, const std::string& text, uint8_t checksum) {
    std::vector<uint8_t> e(fat::kDirEntrySize, 0xFF);
    e[0] = sequence;
    e[11] = fat::kAttrLongName;
    e[12] = 0;
    e[13] = checksum;
    e[26] = e[27] = 0;
    const size_t slots[] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (size_t k = 0; k < 13; ++k) {
        const uint16_t u = k < text.size() ? static_cast<uint8_t>(text[k]) : k == text.size() ? 0 : 0xFFFF;
        e[slots[k]] = static_cast<uint8_t>(u);
        e[slots[k] + 1] = static_cast<uint8_t>(u >> 8);
    }
    return e;
}

std::vector<uint8_t> shortEntry(const char (&name)[12], uint16_t cluster) {
    std::vector<uint8_t> e(fat::kDirEntrySize, 0);
    std::copy(name, name + 11, e.begin());
    e[11] = fat::kAttrArchive;
    e[26] = static_cast<uint8_t>(cluster);
    e[27] = static_cast<uint8_t>(cluster >> 8);
    return e;
}

TEST(FatDirParser, LongNamesGoWithTheirShortEntry) {
    std::vector<std::vector<uint8_t>> entries;
    const auto live = shortEntry("LIVE    TXT", 3);
    entries.push_back(
        lfnEntry(0x41, "wrong sum.txt", static_cast<uint8_t>(fat::lfnChecksum(ByteView(live)) + 1)));
    entries.push_back(live);
    auto gone = shortEntry("\xE5ONE    TXT", 4);
    entries.push_back(lfnEntry(0xE5, "deleted.txt", 0));
    entries.push_back(gone);
    // A sequence left without its short entry, then a whole one: the stray part is not kept.
    const auto good = shortEntry("GOOD    TXT", 5);
    entries.push_back(lfnEntry(0x41, "stray", 0));
    entries.push_back(lfnEntry(0x41, "good name.txt", fat::lfnChecksum(ByteView(good))));
    entries.push_back(good);
    std::vector<uint8_t> block;
    for (const auto& e : entries) block.insert(block.end(), e.begin(), e.end());
    block.resize(512, 0);

    test::FakeDisk disk(64);
    disk.setBytes(0, block);
    disk.open(false);
    TFATVolume volume(&disk, nullptr);
    for (bool parseDeleted : {true, false}) {
        TFATDirParser parser(&volume, 512, 0, 0, parseDeleted, false);
        std::vector<std::string> names;
        for (const auto& r : parser.records()) names.push_back(r->item->getName());
        const std::vector<std::string> expected =
            parseDeleted ? std::vector<std::string>{"LIVE.TXT", "deleted.txt", "good name.txt"}
                         : std::vector<std::string>{"LIVE.TXT", "good name.txt"};
        EXPECT_EQ(names, expected);
    }
}

}  // namespace
}  // namespace salvor
