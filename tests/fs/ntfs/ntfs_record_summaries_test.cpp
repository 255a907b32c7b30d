// Records summed up from $MFT read in long runs: the same answers as records read one by one, each byte
// of $MFT read once, and a block that cannot be read costing only the records in it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <latch>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/byte_view.h"
#include "core/time_stamp.h"
#include "disk/unreadable_reads.h"
#include "fs/ntfs/ntfs_fixtures.h"
#include "fs/ntfs/ntfs_item.h"
#include "fs/ntfs/ntfs_record_summaries.h"
#include "fs/ntfs/ntfs_volume.h"
#include "support/fake_disk.h"

namespace salvor {
namespace {

using test::FakeDisk;

// An image's bytes on a disk that records its reads and can fail blocks.
std::unique_ptr<FakeDisk> diskOf(const std::string& image) {
    const std::vector<uint8_t> bytes = ntfstest::readFile(image);
    auto disk = std::make_unique<FakeDisk>((bytes.size() + 511) / 512);
    disk->setBytes(0, bytes);
    return disk;
}

TVolumeItem* childNamed(TVolumeItem& folder, const std::string& name) {
    folder.loadChildren();
    for (int32_t i = 0; i < folder.getChildCount(true); ++i)
        if (TVolumeItem* c = folder.getChild(i, true); c && c->getName() == name) return c;
    return nullptr;
}

// The summary must say what the record read by itself says.
void expectSameAsRecord(TNTFSVolume& volume, uint64_t mftNo, const NtfsRecordSummary& s) {
    auto rec = TFileRecord::CreateFromMFTNo(&volume, mftNo, TFileRecord::kModeBaseRecord);
    ASSERT_TRUE(rec->isValid()) << mftNo;
    EXPECT_EQ(s.diskOffset, rec->Ofs) << mftNo;
    EXPECT_EQ(s.dataSize, rec->getDataSize()) << mftNo;
    EXPECT_EQ(s.modified, FileTimeToUnix(rec->getModificationTime())) << mftNo;
    EXPECT_EQ(s.created, FileTimeToUnix(rec->getCreationTime())) << mftNo;
    EXPECT_EQ(s.changed, FileTimeToUnix(rec->getMFTChangeTime())) << mftNo;
    EXPECT_EQ(s.accessed, FileTimeToUnix(rec->getAccessTime())) << mftNo;
    EXPECT_EQ(s.fileAttributes, rec->getFileAttributes()) << mftNo;
}

// Windows of one record, of three (which end inside a cluster, and leave a last window short), of 64 KiB
// (which end inside runs of a $MFT in three runs) and of the size a listing uses, over 4 KiB and 512-byte
// clusters, read whole or in pieces that end inside clusters and runs: every sound base record in use is
// summed up as its own read gives it, everything else is left to that read, and each window is read once
// however often it is asked for.
TEST(NtfsRecordSummaries, SummariesAreWhatTheRecordsSay) {
    struct Case {
        const char* image;
        uint64_t windowRecords;
        uint64_t readRecords;
    };
    constexpr uint64_t kWhole = NtfsRecordSummaries::kWindowBytes / 512;
    const Case cases[] = {{"frag_mft.img", 1, kWhole},
                          {"frag_mft.img", 3, kWhole},
                          {"frag_mft.img", 64, kWhole},
                          {"frag_mft.img", 64, 5},
                          {"frag_mft.img", NtfsRecordSummaries::kWindowBytes / 1024, 7},
                          {"frag_mft.img", NtfsRecordSummaries::kWindowBytes / 1024, kWhole},
                          {"geom_c512.img", 3, kWhole},
                          {"geom_c512.img", 64, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.image) + ", window of " + std::to_string(c.windowRecords) +
                     " records, read " + std::to_string(c.readRecords) + " at a time");
        SALVOR_NTFS_IMAGE(image, c.image);
        auto disk = diskOf(image);
        ASSERT_TRUE(disk->open(false));
        auto volume = makeObject<TNTFSVolume>(disk.get(), nullptr);
        ASSERT_TRUE(volume->mount(false));
        const uint64_t recordBytes = volume->params().BytesPerFileRecord;
        const uint64_t records = volume->getMFT()->getDataSize() / recordBytes;
        ASSERT_GT(records, 20u);
        NtfsRecordSummaries summaries(*volume, c.windowRecords * recordBytes, c.readRecords * recordBytes);
        std::vector<uint64_t> all;
        for (uint64_t n = 0; n < records + 5; ++n) all.push_back(n);
        summaries.prefetch(all);
        const uint64_t windows = summaries.windowsRead();
        EXPECT_EQ(windows, (records + c.windowRecords - 1) / c.windowRecords);
        summaries.prefetch(all);
        EXPECT_EQ(summaries.windowsRead(), windows);

        uint64_t summed = 0;
        for (uint64_t n = 0; n < records; ++n) {
            const std::optional<NtfsRecordSummary> s = summaries.find(n);
            auto rec = TFileRecord::CreateFromMFTNo(volume.get(), n, TFileRecord::kModeBaseRecord);
            const bool sound = n != 0 && rec->isValid() && !rec->isDamaged() && !rec->attributeList() &&
                               rec->header() && (rec->header()->flags & ntfs::kRecordInUse) &&
                               rec->header()->baseReference == 0;
            EXPECT_EQ(s.has_value(), sound) << n;
            if (!s) continue;
            expectSameAsRecord(*volume, n, *s);
            ++summed;
        }
        EXPECT_GT(summed, 10u);
        EXPECT_FALSE(summaries.find(records + 1));
        volume.reset();
        disk->teardown();
    }
}

// A $MFT whose last run claims 64 GiB past the disk's end (a damaged or forged record, its sizes made to
// agree): the windows laid out are those of the runs on the disk, nothing past them is read or summed up,
// and the records on the disk are summed up as ever.
TEST(NtfsRecordSummaries, RunsPastTheDiskLayOutNoWindows) {
    SALVOR_NTFS_IMAGE(image, "frag_mft.img");
    std::vector<uint8_t> bytes = ntfstest::readFile(image);
    const ByteView view(bytes);
    const uint64_t clusterBytes = uint64_t{view.le16(0x0B)} * bytes[0x0D];
    const uint64_t mftAt = view.le64(0x30) * clusterBytes;
    // Record 0's unnamed $DATA: three runs (59 and 68 clusters, then the rest). The third becomes
    // 0xFFFFFF clusters 0x7FFF clusters on from the second, and the sizes say so.
    const uint64_t attr = mftAt + 0x100;
    ASSERT_EQ(view.le32(attr), 0x80u);
    const uint64_t runs = attr + view.le16(attr + 0x20);
    const std::vector<uint8_t> firstTwo = {0x11, 0x3b, 0x04, 0x21, 0x44, 0xaa, 0x03};
    ASSERT_TRUE(std::equal(firstTwo.begin(), firstTwo.end(), bytes.begin() + static_cast<ptrdiff_t>(runs)));
    const uint8_t third[] = {0x23, 0xff, 0xff, 0xff, 0xff, 0x7f, 0x00};
    ASSERT_LE(runs + firstTwo.size() + sizeof third, attr + view.le32(attr + 4));
    std::copy(std::begin(third), std::end(third),
              bytes.begin() + static_cast<ptrdiff_t>(runs + firstTwo.size()));
    const uint64_t clusters = 59 + 68 + 0xffffff;
    auto put64 = [&](uint64_t at, uint64_t v) {
        for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put64(attr + 0x18, clusters - 1);
    for (const uint64_t field : {0x28u, 0x30u, 0x38u}) put64(attr + field, clusters * clusterBytes);

    auto disk = std::make_unique<FakeDisk>((bytes.size() + 511) / 512);
    disk->setBytes(0, bytes);
    ASSERT_TRUE(disk->open(false));
    auto volume = makeObject<TNTFSVolume>(disk.get(), nullptr);
    ASSERT_TRUE(volume->mount(false));
    const uint64_t recordBytes = volume->params().BytesPerFileRecord;
    const uint64_t onDisk = (59 + 68) * clusterBytes / recordBytes;
    NtfsRecordSummaries summaries(*volume, 3 * recordBytes);
    std::vector<uint64_t> asked;
    for (uint64_t n = 0; n < onDisk + 3000; ++n) asked.push_back(n);
    asked.push_back(uint64_t{1} << 40);
    summaries.prefetch(asked);
    EXPECT_EQ(summaries.windowsRead(), (onDisk + 2) / 3);
    EXPECT_FALSE(summaries.find(onDisk));
    EXPECT_FALSE(summaries.find(uint64_t{1} << 40));
    uint64_t summed = 0;
    for (uint64_t n = 0; n < onDisk; ++n)
        if (const std::optional<NtfsRecordSummary> s = summaries.find(n)) {
            expectSameAsRecord(*volume, n, *s);
            ++summed;
        }
    EXPECT_GT(summed, 10u);
    volume.reset();
    disk->teardown();
}

// Listing a folder of 2,000 files reads $MFT in a few long reads instead of a read per file; the files
// show what their records say.
TEST(NtfsRecordSummaries, ListingReadsMftInLongRuns) {
    SALVOR_NTFS_IMAGE(image, "folder.img");
    auto disk = diskOf(image);
    ASSERT_TRUE(disk->open(false));
    auto volume = makeObject<TNTFSVolume>(disk.get(), nullptr);
    ASSERT_TRUE(volume->mount(true));
    disk->clearCalls();
    TVolumeItem* many = childNamed(*volume->getRootItem(), "many");
    ASSERT_NE(many, nullptr);
    many->loadChildren();
    ASSERT_EQ(many->getChildCount(true), 2000);
    std::vector<TNTFSVolumeItem*> files;
    for (int32_t i = 0; i < many->getChildCount(true); ++i) {
        files.push_back(dynamic_cast<TNTFSVolumeItem*>(many->getChild(i, true)));
        ASSERT_NE(files.back(), nullptr);
        EXPECT_GT(files.back()->getFileSize(), 0);
        EXPECT_GT(files.back()->getDateModified(), 0u);
    }
    // The reads of the listing: a few, and each block of $MFT once, but for the records a listing asked
    // for by themselves before their window was worth reading (the folder's own record here).
    std::map<uint64_t, int> mftBlockReads;
    for (const TNTFSVolume::MftDiskRun& run : volume->mftDiskRuns())
        for (uint64_t b = run.diskOffset / 512; b < (run.diskOffset + run.bytes) / 512; ++b)
            mftBlockReads[b] = 0;
    const std::vector<FakeDisk::Call> reads = disk->reads();
    EXPECT_LT(reads.size(), 20u) << "a read per file";
    uint64_t again = 0;
    for (const FakeDisk::Call& call : reads)
        for (uint64_t b = call.firstBlock; b < call.firstBlock + call.count; ++b)
            if (auto it = mftBlockReads.find(b); it != mftBlockReads.end() && ++it->second > 1) ++again;
    const uint64_t windows = volume->recordSummaries().windowsRead();
    EXPECT_GE(windows, 1u);
    EXPECT_LE(again, windows * (NtfsRecordSummaries::kRecordsWorthAWindow - 1) * 4096 / 512);

    for (TNTFSVolumeItem* item : files) {
        auto rec =
            TFileRecord::CreateFromMFTNo(volume.get(), item->getMFTFileNo(), TFileRecord::kModeBaseRecord);
        EXPECT_EQ(item->getFileSize(), static_cast<int64_t>(rec->getDataSize()));
        EXPECT_EQ(item->getDateModified(), FileTimeToUnix(rec->getModificationTime()));
        EXPECT_EQ(item->getFSRefOffset(), rec->Ofs);
        EXPECT_FALSE(item->isDamaged());
    }
    volume.reset();
    disk->teardown();
}

// A block of $MFT that cannot be read inside a window: the window's other records are summed up, the
// record in the block is read by itself when it is asked for (refused, as it holds zeros; the zeros
// noted there, and the item says it is unreadable), and the folder whose listing read the window is not
// taken for unreadable.
TEST(NtfsRecordSummaries, UnreadableBlockCostsOnlyItsRecords) {
    SALVOR_NTFS_IMAGE(image, "folder.img");
    const std::string badName = "file_with_a_longer_name_01000.txt";
    const std::string goodName = "file_with_a_longer_name_01001.txt";
    int64_t badOfs = 0;
    {
        auto disk = diskOf(image);
        ASSERT_TRUE(disk->open(false));
        auto volume = makeObject<TNTFSVolume>(disk.get(), nullptr);
        ASSERT_TRUE(volume->mount(true));
        TVolumeItem* many = childNamed(*volume->getRootItem(), "many");
        ASSERT_NE(many, nullptr);
        TVolumeItem* bad = childNamed(*many, badName);
        ASSERT_NE(bad, nullptr);
        badOfs = bad->getFSRefOffset();
        volume.reset();
        disk->teardown();
    }
    ASSERT_GT(badOfs, 0);
    auto disk = diskOf(image);
    disk->setUnreadable({static_cast<uint64_t>(badOfs) / 512});
    ASSERT_TRUE(disk->open(false));
    auto volume = makeObject<TNTFSVolume>(disk.get(), nullptr);
    ASSERT_TRUE(volume->mount(true));
    TVolumeItem* many = childNamed(*volume->getRootItem(), "many");
    ASSERT_NE(many, nullptr);
    many->loadChildren();
    EXPECT_FALSE(many->hasUnreadableData());
    auto* bad = dynamic_cast<TNTFSVolumeItem*>(childNamed(*many, badName));
    auto* good = dynamic_cast<TNTFSVolumeItem*>(childNamed(*many, goodName));
    ASSERT_NE(bad, nullptr);
    ASSERT_NE(good, nullptr);
    EXPECT_TRUE(volume->recordSummaries().find(good->getMFTFileNo()));
    EXPECT_FALSE(volume->recordSummaries().find(bad->getMFTFileNo()));
    EXPECT_GT(good->getFileSize(), 0);
    UnreadableReadsScope scope;
    EXPECT_TRUE(bad->hasRefusedRecord());
    EXPECT_EQ(bad->getFileSize(), 0);
    EXPECT_TRUE(scope.any());
    EXPECT_TRUE(bad->hasUnreadableData()) << "an unreadable record is no empty file";
    EXPECT_FALSE(good->hasUnreadableData());
    volume.reset();
    disk->teardown();
}

// A summary taken by an item is the item's from then on: a window whose summaries were all taken lets them
// go (a record taken twice, as a hard link is, counts once) and is read again when a listing asks for it
// anew; a held folder record goes to the first read of it. What is taken is what the record says.
TEST(NtfsRecordSummaries, TakenSummariesAreHandedOver) {
    SALVOR_NTFS_IMAGE(image, "frag_mft.img");
    auto disk = diskOf(image);
    ASSERT_TRUE(disk->open(false));
    auto volume = makeObject<TNTFSVolume>(disk.get(), nullptr);
    ASSERT_TRUE(volume->mount(false));
    const uint64_t recordBytes = volume->params().BytesPerFileRecord;
    const uint64_t records = volume->getMFT()->getDataSize() / recordBytes;
    constexpr uint64_t kWindow = 16;
    NtfsRecordSummaries summaries(*volume, kWindow * recordBytes);
    std::vector<uint64_t> all;
    for (uint64_t n = 0; n < records; ++n) all.push_back(n);
    summaries.prefetch(all);
    const uint64_t windows = summaries.windowsRead();

    // The second window: every summary taken (one of them twice) but the last, which keeps it whole.
    std::vector<uint64_t> kept;
    for (uint64_t n = kWindow; n < 2 * kWindow; ++n)
        if (summaries.find(n)) kept.push_back(n);
    ASSERT_GE(kept.size(), 3u);
    for (size_t i = 0; i + 1 < kept.size(); ++i) {
        const std::optional<NtfsRecordSummary> s = summaries.take(kept[i]);
        ASSERT_TRUE(s) << kept[i];
        expectSameAsRecord(*volume, kept[i], *s);
        if (i == 0) {
            EXPECT_TRUE(summaries.take(kept[i]));
        }
    }
    EXPECT_TRUE(summaries.find(kept.front()));
    const std::optional<NtfsRecordSummary> last = summaries.take(kept.back());
    ASSERT_TRUE(last);
    expectSameAsRecord(*volume, kept.back(), *last);
    for (uint64_t n = kWindow; n < 2 * kWindow; ++n) EXPECT_FALSE(summaries.find(n)) << n;
    EXPECT_TRUE(summaries.find(ntfs::kMftNoRoot)) << "another window's";

    // Asked for anew: read again, and the same.
    summaries.prefetch({all.begin() + kWindow, all.begin() + 2 * kWindow});
    EXPECT_EQ(summaries.windowsRead(), windows + 1);
    for (const uint64_t n : kept) {
        const std::optional<NtfsRecordSummary> s = summaries.find(n);
        ASSERT_TRUE(s) << n;
        expectSameAsRecord(*volume, n, *s);
    }

    // The root folder's record, held from its window: once.
    std::vector<uint8_t> bytes(recordBytes);
    int64_t at = -1;
    EXPECT_TRUE(summaries.heldRecord(ntfs::kMftNoRoot, bytes, at));
    EXPECT_EQ(at, summaries.find(ntfs::kMftNoRoot)->diskOffset);
    EXPECT_FALSE(summaries.heldRecord(ntfs::kMftNoRoot, bytes, at));
    volume.reset();
    disk->teardown();
}

// Listings and scans ask for the runs of $MFT from their own threads, the first time all at once: each
// gets every run.
TEST(NtfsVolume, MftDiskRunsAskedFromThreadsAtOnceAreWhole) {
    SALVOR_NTFS_IMAGE(image, "frag_mft.img");
    auto disk = diskOf(image);
    ASSERT_TRUE(disk->open(false));
    std::vector<TNTFSVolume::MftDiskRun> expected;
    {
        auto volume = makeObject<TNTFSVolume>(disk.get(), nullptr);
        ASSERT_TRUE(volume->mount(false));
        for (const TNTFSVolume::MftDiskRun& run : volume->mftDiskRuns()) expected.push_back(run);
    }
    ASSERT_EQ(expected.size(), 3u);
    constexpr int kThreads = 4;
    for (int round = 0; round < 10; ++round) {
        auto volume = makeObject<TNTFSVolume>(disk.get(), nullptr);
        ASSERT_TRUE(volume->mount(false));
        std::vector<std::vector<TNTFSVolume::MftDiskRun>> got(kThreads);
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                for (const TNTFSVolume::MftDiskRun& run : volume->mftDiskRuns()) got[t].push_back(run);
            });
        for (std::thread& t : threads) t.join();
        for (int t = 0; t < kThreads; ++t) {
            ASSERT_EQ(got[t].size(), expected.size()) << "round " << round << ", thread " << t;
            for (size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(got[t][i].vcn, expected[i].vcn);
                EXPECT_EQ(got[t][i].diskOffset, expected[i].diskOffset);
                EXPECT_EQ(got[t][i].bytes, expected[i].bytes);
            }
        }
    }
    disk->teardown();
}

// A volume that unmounts or reads $MFT anew clears its summaries while listings read windows of them: a
// window read goes on with the layout it began with and is not kept, and what is read after the last
// clear is what the records say.
TEST(NtfsRecordSummaries, AClearWhileWindowsAreReadLeavesThemSound) {
    SALVOR_NTFS_IMAGE(image, "frag_mft.img");
    auto disk = diskOf(image);
    ASSERT_TRUE(disk->open(false));
    auto volume = makeObject<TNTFSVolume>(disk.get(), nullptr);
    ASSERT_TRUE(volume->mount(false));
    const uint64_t recordBytes = volume->params().BytesPerFileRecord;
    const uint64_t records = volume->getMFT()->getDataSize() / recordBytes;
    NtfsRecordSummaries summaries(*volume, 3 * recordBytes);
    std::atomic<int> listing{2};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 4; ++round)
                for (uint64_t n = static_cast<uint64_t>(t); n < records; n += 3)
                    summaries.prefetch({n, n + 1, n + 2});
            --listing;
        });
    threads.emplace_back([&] {
        while (listing > 0) summaries.clear();
    });
    for (std::thread& t : threads) t.join();

    summaries.clear();
    std::vector<uint64_t> all;
    for (uint64_t n = 0; n < records; ++n) all.push_back(n);
    summaries.prefetch(all);
    EXPECT_EQ(summaries.windowsRead(), (records + 2) / 3);
    uint64_t summed = 0;
    for (uint64_t n = 0; n < records; ++n)
        if (const std::optional<NtfsRecordSummary> s = summaries.find(n)) {
            expectSameAsRecord(*volume, n, *s);
            ++summed;
        }
    EXPECT_GT(summed, 10u);
    volume.reset();
    disk->teardown();
}

}  // namespace
}  // namespace salvor
