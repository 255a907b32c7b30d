// The deleted-file scan of NTFS volumes and the $MFT bitmap it walks: files and folders deleted through
// the ntfs-3g driver come back below "NTFS deleted" with their parents, and a bitmap that does not fit
// its $MFT cancels the scan; on a whole disk every listed NTFS partition that mounts is walked.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "disk/image_disk.h"
#include "fs/ntfs/ntfs_item.h"
#include "fs/ntfs/ntfs_scan_support.h"
#include "fs/ntfs/ntfs_volume.h"
#include "support/captured_log.h"
#include "support/fake_analyser.h"
#include "support/run_program.h"

namespace salvor {
namespace {

using ntfstest::ImageScan;
using ntfstest::itemAt;

TEST(NtfsDeletedScan, DeletedEntriesHangBelowTheirParents) {
    SALVOR_NTFS_IMAGE(image, "deleted.img");
    ImageScan scan(image);
    ASSERT_TRUE(scan.run(TScanType::scanDeletedFiles));
    TVolumeItem* top = itemAt(scan.root(), "NTFS deleted");
    ASSERT_NE(top, nullptr);
    EXPECT_TRUE(top->hasFlag(TVolumeItem::DELETED | TVolumeItem::IS_FS_ROOT));

    struct Expect {
        const char* path;
        bool deleted;
        bool folder;
    };
    const Expect expected[] = {
        {"gone.bin", true, false},
        {"d1", false, true},  // the live folder, read again as the parent
                              // of what was deleted in it
        {"d1/f3.dat", true, false},
        {"d1/d2", true, true},
        {"d1/d2/deep.dat", true, false},
        {"d1/d2/tiny.txt", true, false},
        {"MFT 64", true, true},  // record 64 is a file now: its old child
                                 // has no folder left
        {"MFT 64/orphan.txt", true, false},
    };
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.path);
        TVolumeItem* item = itemAt(top, e.path);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->isDeleted(), e.deleted);
        EXPECT_EQ(item->isContainer(), e.folder);
    }
    EXPECT_EQ(itemAt(top, "d1/f1.txt"), nullptr);  // not deleted
    EXPECT_EQ(itemAt(top, "newfile.txt"), nullptr);

    // Each deleted record once, none of the file system's own (16 to 23 are free but never used).
    std::map<int64_t, int> seen;
    int deletedItems = 0;
    ntfstest::forEachBelow(top, [&](TVolumeItem* item, const std::string& path) {
        auto* ntfs = dynamic_cast<TNTFSVolumeItem*>(item);
        ASSERT_NE(ntfs, nullptr) << path;
        if (ntfs->isVirtual()) return;
        EXPECT_GE(ntfs->getMFTFileNo(), 24u) << path;
        ++seen[item->getID()];
        deletedItems += item->isDeleted();
    });
    for (const auto& [id, n] : seen) EXPECT_EQ(n, 1) << "MFT " << id;
    EXPECT_EQ(deletedItems, 6);

    // Content of the deleted files whose clusters nobody took; again once the volume's record cache
    // forgot their records, which are then read again the way the scan read them.
    auto* volume = dynamic_cast<TNTFSVolume*>(itemAt(top, "gone.bin")->getVolume());
    ASSERT_NE(volume, nullptr);
    for (const char* when : {"as scanned", "records read again"}) {
        SCOPED_TRACE(when);
        const auto tiny = ntfstest::readAll(*itemAt(top, "d1/d2/tiny.txt"));
        EXPECT_EQ(std::string(tiny.begin(), tiny.end()), "tiny\n");
        for (const char* name : {"d1/f3.dat", "d1/d2/deep.dat", "gone.bin"}) {
            const std::string path = name;
            const std::string base = path.substr(path.rfind('/') + 1);
            EXPECT_EQ(ntfstest::readAll(*itemAt(top, path)),
                      ntfstest::readFile(ntfstest::workFile("deleted_" + base)))
                << path;
        }
        volume->recordCache().clear();
    }
}

// A deleted folder's record taken by a new folder (newdir/, made after reuse_me/ was deleted) is not the
// folder of reuse_me/'s deleted file: the file's parent reference names another sequence number, and it
// goes to "MFT 64" (fls: $OrphanFiles). A folder deleted after its file (keep/gone/, its sequence number
// counted on by the deletion) is still the file's folder.
TEST(NtfsDeletedScan, AFolderWhoseRecordAnotherFolderTookIsNotItsFilesFolder) {
    SALVOR_NTFS_IMAGE(image, "reused_folder.img");
    ImageScan scan(image);
    ASSERT_TRUE(scan.run(TScanType::scanDeletedFiles));
    TVolumeItem* top = itemAt(scan.root(), "NTFS deleted");
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(itemAt(top, "newdir/orphan.txt"), nullptr);
    EXPECT_EQ(itemAt(top, "newdir"), nullptr);
    for (const char* path : {"MFT 64/orphan.txt", "keep/gone/deep.txt"}) {
        SCOPED_TRACE(path);
        TVolumeItem* item = itemAt(top, path);
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(item->isDeleted());
    }
    const auto deep = ntfstest::readAll(*itemAt(top, "keep/gone/deep.txt"));
    EXPECT_EQ(std::string(deep.begin(), deep.end()), "deep\n");

    std::string fls;
    ASSERT_EQ(test::runProgram({"fls", "-r", "-p", "-d", image}, &fls), 0);
    EXPECT_NE(fls.find("$OrphanFiles/orphan.txt"), std::string::npos) << fls;
    EXPECT_NE(fls.find("keep/gone/deep.txt"), std::string::npos) << fls;
}

TEST(NtfsDeletedScan, EveryEntryIsExaminedOnceWhateverTheScanBlock) {
    SALVOR_NTFS_IMAGE(image, "deleted.img");
    // With the carving on, scan blocks are 512 bytes, half a record: the walk must neither repeat
    // entries nor skip any.
    auto record = std::make_shared<test::ScanRecord>();
    test::AnalyserScript script;
    script.skip = test::AnalyserScript::Skip::Always;
    test::ScopedRawAnalyser raw(script, record);
    test::CapturedLog log;
    {
        ImageScan scan(image);
        scan.engine().setFileSystems((1u << static_cast<uint32_t>(TFileSystemType::NTFS)) |
                                     (1u << static_cast<uint32_t>(TFileSystemType::Raw)));
        ASSERT_TRUE(scan.run(TScanType::scanDeletedFiles));
        EXPECT_EQ(scan.engine().getScanEngineBlockSize(), 512u);
        EXPECT_NE(itemAt(scan.root(), "NTFS deleted/MFT 64/orphan.txt"), nullptr);
        EXPECT_NE(itemAt(scan.root(), "NTFS deleted/d1/d2/deep.dat"), nullptr);
    }
    for (const char* n : {"MFTNo 65 of", "MFTNo 67 of", "MFTNo 69 of", "MFTNo 72 of"})
        EXPECT_EQ(log.count(TLogLevel::Debug, n), 1) << n;
    EXPECT_EQ(log.count(TLogLevel::Info, "Analyzer has completed the MFT scan"), 1);
}

TEST(NtfsDeletedScan, AScanRangeShorterThanTheMftStillWalksAllOfIt) {
    SALVOR_NTFS_IMAGE(image, "folder.img");  // 2,000 records: more than 1 % of the disk's bytes
    test::CapturedLog log;
    ImageScan scan(image);
    scan.engine().getScanParams().setScanRange(0, 1);
    ASSERT_TRUE(scan.run(TScanType::scanDeletedFiles));
    EXPECT_EQ(log.count(TLogLevel::Info, "FindDeletedEnd: examining MFT entries"), 1) << log.all();
    EXPECT_EQ(log.count(TLogLevel::Info, "Analyzer has completed the MFT scan"), 1);
}

// The disk blocks (512 bytes) of the clusters of $MFT's data in the NTFS volume at the sector, as istat of
// The Sleuth Kit lists them (the fixtures have 4 KiB clusters). It writes 0 for the clusters allocated
// past the data's size; cluster 0 (the boot sector's) is never one of $MFT's.
std::set<int64_t> mftBlocksByTheSleuthKit(const std::string& image, int64_t sector) {
    std::string out;
    EXPECT_EQ(test::runProgram({"istat", "-o", std::to_string(sector), image, "0"}, &out), 0);
    std::set<int64_t> blocks;
    std::istringstream lines(out);
    bool inData = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Type: ", 0) == 0) {
            inData = line.rfind("Type: $DATA", 0) == 0;
            continue;
        }
        if (!inData) continue;
        std::istringstream words(line);
        for (int64_t cluster = 0; words >> cluster;)
            for (int64_t k = 0; k < 8 && cluster != 0; ++k) blocks.insert(sector + cluster * 8 + k);
    }
    return blocks;
}

// The deleted-file scan reads only the blocks of the $MFTs it walks, of a volume at the disk's start, of
// both volumes of a disk (the second at an odd sector) and of a $MFT in three runs, and the walk is done
// by the time the last of them is passed. A carving analyser that wants no block of its own sees what the
// scan reads.
TEST(NtfsDeletedScan, ReadsOnlyTheBlocksOfTheMft) {
    if (test::findProgram("istat").empty())
        GTEST_SKIP() << "istat is not installed (scripts/install-deps.sh)";
    struct Case {
        const char* image;
        bool wholeDisk;
        std::vector<int64_t> sectors;
        size_t runs;  // of the first volume's $MFT, at least
    };
    const Case cases[] = {{"deleted.img", false, {0}, 1},
                          {"deleted_two.img", true, {2048, 43001}, 1},
                          {"frag_mft.img", false, {0}, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        SALVOR_NTFS_IMAGE(image, c.image);
        std::set<int64_t> expected;
        for (int64_t sector : c.sectors) {
            const std::set<int64_t> blocks = mftBlocksByTheSleuthKit(image, sector);
            ASSERT_FALSE(blocks.empty()) << sector;
            expected.insert(blocks.begin(), blocks.end());
        }
        size_t runs = 0;
        for (auto it = expected.begin(); it != expected.end(); ++it)
            if (it == expected.begin() || *std::prev(it) + 1 != *it) ++runs;
        ASSERT_GE(runs, c.runs);

        auto record = std::make_shared<test::ScanRecord>();
        test::AnalyserScript script;
        script.wanted = std::vector<TScanRange>{};
        test::ScopedRawAnalyser raw(script, record);
        test::CapturedLog log;
        ImageScan scan(image, c.wholeDisk);
        scan.engine().setFileSystems((1u << static_cast<uint32_t>(TFileSystemType::NTFS)) |
                                     (1u << static_cast<uint32_t>(TFileSystemType::Raw)));
        ASSERT_TRUE(scan.run(TScanType::scanDeletedFiles));
        const std::vector<int64_t> seen = record->blocksOf("Raw");
        EXPECT_EQ(std::set<int64_t>(seen.begin(), seen.end()), expected);
        EXPECT_EQ(seen.size(), expected.size());  // each once
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        EXPECT_EQ(log.count(TLogLevel::Info, "Analyzer has completed the MFT scan"), 1) << log.all();
        EXPECT_EQ(log.count(TLogLevel::Info, "FindDeletedEnd: examining MFT entries"), 0);
        EXPECT_FALSE(scan.root()->getChildCount(true) == 0);
    }
}

// Record n of a copy of the image: the attribute of that type (its offset in the image), 0 when none.
uint64_t recordAttribute(const std::vector<uint8_t>& image, uint64_t n, uint32_t type) {
    const uint64_t rec = ntfstest::recordOffset(image, n);
    uint64_t pos = rec + (image.at(rec + 0x14) | (image.at(rec + 0x15) << 8));
    for (int guard = 0; guard < 64 && pos + 8 < rec + 1024; ++guard) {
        uint32_t t = 0, len = 0;
        for (int k = 0; k < 4; ++k) t |= uint32_t{image.at(pos + k)} << (8 * k);
        for (int k = 0; k < 4; ++k) len |= uint32_t{image.at(pos + 4 + k)} << (8 * k);
        if (t == type) return pos;
        if (t == 0xFFFFFFFF || len == 0) break;
        pos += len;
    }
    return 0;
}

TEST(NtfsMftBitmap, LoadsAndRefusesABitmapSmallerThanTheMft) {
    SALVOR_NTFS_IMAGE(image, "geom_c4096.img");
    {
        TImageDisk disk(image);
        auto volume = makeObject<TNTFSVolume>(&disk, nullptr);
        ASSERT_TRUE(volume->mount(false));
        ASSERT_TRUE(volume->LoadMFTBitmap());
        EXPECT_EQ(volume->MFTEntriesCount, static_cast<int64_t>(volume->getMFT()->data()->getDataSize() /
                                                                volume->params().BytesPerFileRecord));
        EXPECT_LE(volume->MFTEntriesCount, volume->MFTBitmapSz * 8);
        for (uint64_t n : {0, 5, 11}) EXPECT_TRUE(volume->isMFTEntryUsed(n)) << n;
        EXPECT_FALSE(volume->isMFTEntryUsed(20));  // reserved by mkntfs, never used
        EXPECT_THROW(volume->isMFTEntryUsed(static_cast<uint64_t>(volume->MFTBitmapSz) * 8), EBadIndex);
        volume.reset();
        disk.teardown();
    }

    // The bitmap's data size cut to one byte: 8 bits for more records than that.
    std::vector<uint8_t> bytes = ntfstest::fileBytes(image);
    const uint64_t attr = recordAttribute(bytes, 0, 0xB0);
    ASSERT_NE(attr, 0u);
    if (bytes.at(attr + 8) == 0)
        ntfstest::pokeLE(bytes, attr + 0x10, 1, 4);  // resident value length
    else
        ntfstest::pokeLE(bytes, attr + 0x30, 1, 8);  // non-resident data size
    test::TempFolder folder;
    const std::string path = folder / "small_bitmap.img";
    ntfstest::writeBytes(path, bytes);
    {
        TImageDisk disk(path);
        auto volume = makeObject<TNTFSVolume>(&disk, nullptr);
        ASSERT_TRUE(volume->mount(false));
        test::CapturedLog log;
        EXPECT_FALSE(volume->LoadMFTBitmap());
        EXPECT_FALSE(volume->hasMFTBitmap());
        EXPECT_TRUE(
            log.has(TLogLevel::Error, "MFT data attribute does not correspond with bitmap attribute size"))
            << log.all();
        volume.reset();
        disk.teardown();
    }
    // The scan cancels itself: no "NTFS deleted", and the engine's scan still ends well.
    test::CapturedLog log;
    ImageScan scan(path);
    EXPECT_TRUE(scan.run(TScanType::scanDeletedFiles));
    EXPECT_EQ(itemAt(scan.root(), "NTFS deleted"), nullptr);
    EXPECT_TRUE(
        log.has(TLogLevel::Error, "FindDeletedBegin: Error loading MFT bitmap. Scan internal canceled."));
}

// A whole disk with two NTFS partitions, one thing broken per row: what is broken is refused (logged),
// and the volumes that still mount are walked in full.
TEST(NtfsDeletedScan, WholeDiskWalksEveryListedVolumeThatMounts) {
    SALVOR_NTFS_IMAGE(image, "deleted_two.img");
    constexpr uint64_t kFirst = 2048 * 512, kVolumeBytes = 32768 * 512, kSecond = 43001 * 512;
    // Each case changes a copy of the first volume or the second's boot sector, written over a copy of
    // the disk.
    struct Change {
        uint64_t at;
        std::vector<uint8_t> bytes;
    };
    auto firstVolume = [&](const std::function<void(std::vector<uint8_t>&)>& change) {
        std::vector<uint8_t> volume = ntfstest::readFile(image, kFirst, kVolumeBytes);
        if (volume.size() == kVolumeBytes) change(volume);
        return Change{kFirst, std::move(volume)};
    };
    struct Case {
        const char* what;
        std::function<Change()> breakIt;
        std::set<std::string> tops;
        const char* warning;  // logged at WARNING; null: none expected
    };
    const std::string first = "NTFS deleted at block 2048", second = "NTFS deleted at block 43001";
    const Case cases[] = {
        {"first volume's $MFT bitmap shorter than its $MFT",
         [&] {
             return firstVolume([](std::vector<uint8_t>& v) {
                 const uint64_t attr = recordAttribute(v, 0, 0xB0);
                 ASSERT_NE(attr, 0u);
                 if (v.at(attr + 8) == 0)
                     ntfstest::pokeLE(v, attr + 0x10, 1, 4);
                 else
                     ntfstest::pokeLE(v, attr + 0x30, 1, 8);
             });
         },
         {second},
         "no MFT bitmap in the volume at"},
        {"first volume's $MFT bitmap claims an allocated size of 2^60 bytes",
         [&] {
             return firstVolume([](std::vector<uint8_t>& v) {
                 const uint64_t attr = recordAttribute(v, 0, 0xB0);
                 ASSERT_NE(attr, 0u);
                 ASSERT_NE(v.at(attr + 8), 0) << "mkntfs writes a non-resident $MFT bitmap";
                 ntfstest::pokeLE(v, attr + 0x28, uint64_t{1} << 60, 8);
             });
         },
         {first, second},
         nullptr},
        {"first volume's $MFT record unreadable",
         [&] {
             return firstVolume([](std::vector<uint8_t>& v) {
                 // Its record and the mirror's copy.
                 const uint64_t mft = ntfstest::recordOffset(v, 0);
                 std::fill_n(v.begin() + static_cast<int64_t>(mft), 1024, uint8_t{0x5A});
                 uint64_t mirror = 0;
                 for (int k = 0; k < 8; ++k) mirror |= uint64_t{v.at(0x38 + k)} << (8 * k);
                 std::fill_n(v.begin() + static_cast<int64_t>(mirror * 4096), 1024, uint8_t{0x5A});
             });
         },
         {second},
         "does not mount"},
        {"second partition's boot sector zeroed",
         [] {
             return Change{kSecond, std::vector<uint8_t>(512, 0)};
         },
         {first},
         nullptr},
    };
    test::TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Change change = c.breakIt();
        ASSERT_FALSE(change.bytes.empty());
        const std::string path = folder / "disk.img";
        std::filesystem::copy_file(image, path, std::filesystem::copy_options::overwrite_existing);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const auto written =
            ::pwrite(fd, change.bytes.data(), change.bytes.size(), static_cast<off_t>(change.at));
        ::close(fd);
        ASSERT_EQ(written, static_cast<ssize_t>(change.bytes.size()));
        test::CapturedLog log;
        ImageScan scan(path, true);
        // The first 1 % of the disk only: the walks of both volumes are finished at the scan's end.
        scan.engine().getScanParams().setScanRange(0, 1);
        ASSERT_TRUE(scan.run(TScanType::scanDeletedFiles));
        std::set<std::string> tops;
        for (int32_t i = 0; i < scan.root()->getChildCount(true); ++i)
            tops.insert(scan.root()->getChild(i, true)->getName());
        EXPECT_EQ(tops, c.tops);
        if (c.warning) {
            EXPECT_TRUE(log.has(TLogLevel::Warning, c.warning)) << log.all();
        }
        // Each volume walked has all of its deleted entries (the second one more than the first).
        for (const std::string& top : c.tops) {
            TVolumeItem* walked = itemAt(scan.root(), top);
            ASSERT_NE(walked, nullptr) << top;
            int deleted = 0;
            ntfstest::forEachBelow(
                walked, [&](TVolumeItem* item, const std::string&) { deleted += item->isDeleted(); });
            EXPECT_EQ(deleted, top == second ? 8 : 7) << top;  // with the "MFT 64" folder
            EXPECT_EQ(itemAt(scan.root(), top + "/second_only.bin") != nullptr, top == second) << top;
        }
    }
}

TEST(NtfsDeletedScan, ParentsThatGoRoundStillEndInTheTree) {
    SALVOR_NTFS_IMAGE(image, "deleted.img");
    // A copy of the deleted folder d2 (67) as record 18, whose parent is d2, while d2's parent becomes 18.
    std::vector<uint8_t> bytes = ntfstest::fileBytes(image);
    const uint64_t d2 = ntfstest::recordOffset(bytes, 67);
    const uint64_t copy = ntfstest::recordOffset(bytes, 18);
    std::copy_n(bytes.begin() + static_cast<int64_t>(d2), 1024, bytes.begin() + static_cast<int64_t>(copy));
    ntfstest::pokeLE(bytes, copy + 0x2C, 18, 4);
    for (const auto& [n, parent] : {std::pair<uint64_t, uint64_t>{18, 67}, {67, 18}}) {
        const uint64_t name = recordAttribute(bytes, n, 0x30);
        ASSERT_NE(name, 0u);
        const uint64_t value = name + (bytes.at(name + 0x14) | (bytes.at(name + 0x15) << 8));
        ntfstest::pokeLE(bytes, value, parent, 6);
    }
    test::TempFolder folder;
    const std::string path = folder / "cycle.img";
    ntfstest::writeBytes(path, bytes);

    ImageScan scan(path);
    ASSERT_TRUE(scan.run(TScanType::scanDeletedFiles));
    TVolumeItem* top = itemAt(scan.root(), "NTFS deleted");
    ASSERT_NE(top, nullptr);
    std::set<std::string> names;
    ntfstest::forEachBelow(top,
                           [&](TVolumeItem* item, const std::string&) { names.insert(item->getName()); });
    for (const char* name : {"deep.dat", "tiny.txt", "f3.dat", "gone.bin"})
        EXPECT_TRUE(names.count(name)) << name;
    // 18 joins 67 first; 67, whose parent 18 would close the circle, hangs at the top with it.
    EXPECT_NE(itemAt(top, "d2/deep.dat"), nullptr);
    EXPECT_NE(itemAt(top, "d2/d2"), nullptr);
}

TEST(NtfsDeletedScan, AVolumeWithoutDeletedFilesGivesAnEmptyFolder) {
    SALVOR_NTFS_IMAGE(image, "geom_c1024.img");
    ImageScan scan(image);
    ASSERT_TRUE(scan.run(TScanType::scanDeletedFiles));
    TVolumeItem* top = itemAt(scan.root(), "NTFS deleted");
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->getChildCount(true), 0);
}

}  // namespace
}  // namespace salvor
