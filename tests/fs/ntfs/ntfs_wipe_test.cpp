// Wiping deleted NTFS items on a copy of an image in memory: exactly the MFT record of each wiped item is
// overwritten (with the file's data), records in use and the file system's own are refused and left as they
// are, and a folder goes only when all its children went.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/recovery_params.h"
#include "fs/ntfs/ntfs_item.h"
#include "fs/ntfs/ntfs_scan_support.h"
#include "fs/ntfs/ntfs_volume.h"
#include "support/captured_log.h"
#include "support/fake_disk.h"

namespace salvor {
namespace {

constexpr uint32_t kMode = TFileRecord::kModeAttributes;

struct WipeSetup {
    std::unique_ptr<test::FakeDisk> disk;
    std::unique_ptr<TNTFSVolume> volume;
    std::vector<uint8_t> original;
    std::vector<uint8_t> fill = std::vector<uint8_t>(65536);
    TWipeParams params{fill.data(), static_cast<int32_t>(fill.size())};

    explicit WipeSetup(const std::string& image) : WipeSetup(ntfstest::fileBytes(image)) {}
    explicit WipeSetup(std::vector<uint8_t> bytes) : original(std::move(bytes)) {
        disk = std::make_unique<test::FakeDisk>(original.size() / 512, 512, "image");
        disk->setBytes(0, original);
        disk->open(false);
        volume = makeObject<TNTFSVolume>(disk.get(), nullptr);
        EXPECT_TRUE(volume->mount(true));
        params.method = TWipeParams::kMethodToggleBits;
        params.fillBuffer();
    }
    ~WipeSetup() {
        volume.reset();
        disk->teardown();
    }
    // The item of a record, marked deleted (as the deleted-file scan marks what it keeps).
    std::unique_ptr<TNTFSVolumeItem> item(uint64_t mftNo) {
        auto i = TNTFSVolumeItem::CreateFromMFTNo(volume.get(), mftNo, kMode);
        i->setFlag(TVolumeItem::DELETED | TVolumeItem::NOADDCHILDREN, true);
        return i;
    }
    // The records whose bytes differ from the original image; fails on a change before $MFT. Changes past
    // its records (a wiped file's data) are counted in dataBytesChanged.
    std::vector<uint64_t> changedRecords() {
        const std::vector<uint8_t> now = disk->bytes();
        const uint64_t mft = ntfstest::recordOffset(original, 0);
        const uint64_t mftEnd = mft + volume->MFTEntriesCount * 1024;
        std::vector<uint64_t> records;
        dataBytesChanged = 0;
        for (size_t i = 0; i < now.size(); ++i) {
            if (now[i] == original[i]) continue;
            EXPECT_GE(i, mft) << "byte " << i << " changed before $MFT";
            if (i >= mftEnd) {
                ++dataBytesChanged;
                continue;
            }
            const uint64_t n = (i - mft) / 1024;
            if (records.empty() || records.back() != n) records.push_back(n);
        }
        return records;
    }
    uint64_t dataBytesChanged = 0;
    bool recordIsFill(uint64_t n) {
        const std::vector<uint8_t> now = disk->bytes();
        const uint64_t ofs = ntfstest::recordOffset(original, n);
        return std::equal(now.begin() + static_cast<int64_t>(ofs),
                          now.begin() + static_cast<int64_t>(ofs + 1024), fill.begin());
    }
};

TEST(NtfsWipe, OverwritesOnlyFreeUserRecords) {
    SALVOR_NTFS_IMAGE(image, "deleted.img");
    struct Case {
        const char* what;
        uint64_t mftNo;
        int32_t result;
        const char* logged;
        uint64_t claimedNo = 0;  // the number the item goes by, when not its record's own
    };
    const Case cases[] = {
        {"a deleted file", 69, 0, "successfully wiped"},
        {"a system record", 11, 20, "Wipe: Error MFTNo=11 <= 17. Cannot wipe MFT system record."},
        {"a record in use", 68, 20,
         "Wipe: MFTNo=68 is used by the current MFT. Wiping this item is not allowed!"},
        // A lost record's number comes from guesswork: the place of the record decides.
        {"a record in use under the number of a free one", 68, 20,
         "Wipe: MFTNo=68 is used by the current MFT", 69},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WipeSetup s(image);
        auto item = s.item(c.mftNo);
        ASSERT_TRUE(item->record() && item->record()->isValid());
        if (c.claimedNo) item->record()->MFTNo = c.claimedNo;
        test::CapturedLog log;
        EXPECT_EQ(item->wipe(s.params), c.result);
        EXPECT_EQ(s.params.result, c.result);
        EXPECT_TRUE(log.has(TLogLevel::Info, c.logged)) << log.all();
        EXPECT_EQ(item->hasFlag(TVolumeItem::WIPED), c.result == 0);
        if (c.result == 0) {
            EXPECT_EQ(s.changedRecords(), std::vector<uint64_t>{c.mftNo});
            EXPECT_TRUE(s.recordIsFill(c.mftNo));
            // The file's data went too (a byte of it may have held the fill's value already).
            EXPECT_GE(s.dataBytesChanged, 19000u);
            EXPECT_EQ(s.params.itemsDone, 1);
            EXPECT_EQ(s.params.bytesDone, 20000);
        } else {
            EXPECT_TRUE(s.changedRecords().empty());
            EXPECT_EQ(s.dataBytesChanged, 0u);
        }
    }
}

TEST(NtfsWipe, TheFirstRecordAfterTheSystemOnesIsWiped) {
    SALVOR_NTFS_IMAGE(image, "deleted.img");
    // Deleted file records at 17 and 18 (free entries that mkntfs reserves): copies of f3.dat's record
    // with their own numbers in the header.
    std::vector<uint8_t> bytes = ntfstest::fileBytes(image);
    const uint64_t from = ntfstest::recordOffset(bytes, 69);
    for (uint64_t n : {17, 18}) {
        const uint64_t to = ntfstest::recordOffset(bytes, n);
        std::copy_n(bytes.begin() + static_cast<int64_t>(from), 1024,
                    bytes.begin() + static_cast<int64_t>(to));
        ntfstest::pokeLE(bytes, to + 0x2C, n, 4);
    }
    WipeSetup s(bytes);
    auto seventeen = s.item(17);
    auto eighteen = s.item(18);
    ASSERT_TRUE(seventeen->record()->isValid());
    ASSERT_TRUE(eighteen->record()->isValid());
    test::CapturedLog log;
    EXPECT_EQ(seventeen->wipe(s.params), 20);
    EXPECT_TRUE(log.has(TLogLevel::Error, "Wipe: Error MFTNo=17 <= 17. Cannot wipe MFT system record."));
    EXPECT_TRUE(s.changedRecords().empty());
    EXPECT_EQ(eighteen->wipe(s.params), 0);
    EXPECT_EQ(s.changedRecords(), std::vector<uint64_t>{18});
    EXPECT_TRUE(s.recordIsFill(18));
}

TEST(NtfsWipe, AFolderGoesWhenAllItsChildrenWent) {
    SALVOR_NTFS_IMAGE(image, "deleted.img");
    WipeSetup s(image);
    // d2 (67) with deep.dat (70) and tiny.txt (71), all deleted.
    auto d2 = s.item(67);
    ASSERT_TRUE(d2->isContainer());
    d2->addChild(s.item(70));
    d2->addChild(s.item(71));
    EXPECT_EQ(d2->wipe(s.params), 0);
    EXPECT_EQ(d2->getChildCount(true), 0);
    EXPECT_TRUE(d2->hasFlag(TVolumeItem::WIPED));
    EXPECT_EQ(s.changedRecords(), (std::vector<uint64_t>{67, 70, 71}));

    // A folder of the scan's own making with a child that is refused (d1 is in use) and one that goes:
    // the folder stays, with the refused child, and reports not wiped.
    auto top = TNTFSVolumeItem::CreateVirtual(s.volume.get(), 5, 0, true, "NTFS deleted");
    top->setFlag(TVolumeItem::DELETED | TVolumeItem::NOADDCHILDREN, true);
    auto d1 = TNTFSVolumeItem::CreateFromMFTNo(s.volume.get(), 66, kMode);  // a live copy: not deleted
    TNTFSVolumeItem* d1Raw = d1.get();
    top->addChild(std::move(d1));
    top->addChild(s.item(72));
    EXPECT_EQ(top->wipe(s.params), 20);
    ASSERT_EQ(top->getChildCount(true), 1);
    EXPECT_EQ(top->getChild(0, true), d1Raw);
    EXPECT_FALSE(top->hasFlag(TVolumeItem::WIPED));
    EXPECT_EQ(s.changedRecords(), (std::vector<uint64_t>{67, 70, 71, 72}));

    // A made-up folder whose children all went is gone too; it has no record of its own.
    auto madeUp = TNTFSVolumeItem::CreateVirtual(s.volume.get(), 64, 5, true, "MFT 64");
    madeUp->setFlag(TVolumeItem::DELETED | TVolumeItem::NOADDCHILDREN, true);
    madeUp->addChild(s.item(65));
    EXPECT_EQ(madeUp->wipe(s.params), 0);
    EXPECT_EQ(s.changedRecords(), (std::vector<uint64_t>{64 + 1, 67, 70, 71, 72}));

    // Cancelled before it starts: nothing is touched.
    auto late = s.item(69);
    s.params.cancelled = true;
    EXPECT_EQ(late->wipe(s.params), 20);
    EXPECT_EQ(s.changedRecords(), (std::vector<uint64_t>{65, 67, 70, 71, 72}));
}

TEST(NtfsWipe, AnItemWithoutRecordIsNotReportedWiped) {
    SALVOR_NTFS_IMAGE(image, "deleted.img");
    WipeSetup s(image);
    auto file = TNTFSVolumeItem::CreateVirtual(s.volume.get(), 69, 5, false, "no record");
    file->setFlag(TVolumeItem::DELETED, true);
    test::CapturedLog log;
    EXPECT_EQ(file->wipe(s.params), 20);
    EXPECT_TRUE(log.has(TLogLevel::Error, "Wipe: MFT record not found. Cannot wipe this item."));
    EXPECT_TRUE(s.changedRecords().empty());
}

}  // namespace
}  // namespace salvor
