// Sizes an NTFS data attribute claims, on copies of real images with one or two size fields broken: the
// reader keeps the data within what the attribute holds, reads that part and says it was cut.

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "fs/ntfs/ntfs_fixtures.h"
#include "fs/ntfs/ntfs_test_volume.h"

namespace salvor {
namespace {

using ntfstest::pokeLE;
using ntfstest::readFile;
using ntfstest::TestNtfsVolume;

constexpr uint64_t kTiB = uint64_t{1} << 40;

// Where a file's unnamed $DATA header lies in the image, found by parsing (the record numbers mkntfs and
// ntfscp hand out may change), with its sizes as written.
struct DataPlace {
    uint64_t headerOfs = 0;  // byte offset of the attribute header in the image
    uint64_t dataSize = 0;
    uint64_t allocatedSize = 0;
    uint64_t mftNo = 0;
};

std::optional<DataPlace> findData(const std::vector<uint8_t>& image, const std::string& name) {
    TestNtfsVolume vol(image);
    for (uint64_t mftNo = ntfs::kFirstUserMftNo; mftNo < 256; ++mftNo) {
        auto rec = TFileRecord::CreateFromMFTNo(&vol, mftNo, TFileRecord::kModeBaseRecord);
        if (!rec->isValid() || rec->getFileName() != name || !rec->data() || rec->data()->isResident())
            continue;
        const TAttribute* d = rec->data();
        const uint64_t at = static_cast<uint64_t>(rec->Ofs) + d->getHeaderPos();
        // The fixups own the last two bytes of each sector: the sizes must not lie there.
        if ((at + 0x28) % 512 > 510 - 24) return std::nullopt;
        return DataPlace{at, d->getDataSize(), d->getAllocatedSize(), mftNo};
    }
    return std::nullopt;
}

TEST(NtfsClaimedSize, DataIsKeptWithinWhatItsAttributeHolds) {
    struct Case {
        const char* image;
        const char* file;
        const char* what;
        uint64_t dataSize;       // 0: as written
        uint64_t allocatedSize;  // 0: as written
        uint64_t initSize;       // 0: as written
        const char* cutBy;       // in the log line; nullptr: not cut
    };
    const Case cases[] = {
        {"geom_c4096.img", "big.bin", "as written", 0, 0, 0, nullptr},
        {"geom_c4096.img", "big.bin", "data size far past the allocation", kTiB, 0, 0, "allocated size"},
        {"geom_c4096.img", "big.bin", "data size one past the allocation", 1, 0, 0, "allocated size"},
        {"geom_c4096.img", "big.bin", "data and allocated size past the runs", kTiB, kTiB, 0, "run list"},
        {"geom_c4096.img", "big.bin", "initialized size past the data size", 0, 0, kTiB, "initialized size"},
        {"sparse.img", "sparse.bin", "as written", 0, 0, 0, nullptr},
        {"sparse.img", "sparse.bin", "sparse: data and allocated size past the runs", kTiB, kTiB, 0,
         "run list"},
        {"compressed.img", "mixed.bin", "as written", 0, 0, 0, nullptr},
        {"compressed.img", "mixed.bin", "compressed: data and allocated size past the runs", kTiB, kTiB, 0,
         "run list"},
    };
    std::map<std::string, std::vector<uint8_t>> images;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.image) + ": " + c.what);
        std::vector<uint8_t>& pristine = images[c.image];
        if (pristine.empty()) {
            SALVOR_NTFS_IMAGE(path, c.image);
            pristine = readFile(path);
        }
        const std::optional<DataPlace> place = findData(pristine, c.file);
        ASSERT_TRUE(place);
        // The content as written: what the pristine image reads.
        std::vector<uint8_t> original;
        {
            TestNtfsVolume vol(pristine);
            auto rec = TFileRecord::CreateFromMFTNo(&vol, place->mftNo, TFileRecord::kModeBaseRecord);
            ASSERT_TRUE(TestNtfsVolume::readAll(*rec, original));
            ASSERT_EQ(original.size(), place->dataSize);
        }
        auto bytes = pristine;
        if (c.allocatedSize) pokeLE(bytes, place->headerOfs + 0x28, c.allocatedSize, 8);
        if (c.dataSize)
            pokeLE(bytes, place->headerOfs + 0x30, c.dataSize == 1 ? place->allocatedSize + 1 : c.dataSize,
                   8);
        if (c.initSize) pokeLE(bytes, place->headerOfs + 0x38, c.initSize, 8);

        TestNtfsVolume vol(bytes);
        auto rec = TFileRecord::CreateFromMFTNo(&vol, place->mftNo, TFileRecord::kModeBaseRecord);
        ASSERT_TRUE(rec->isValid() && rec->data());
        const TAttribute& data = *rec->data();
        EXPECT_EQ(data.isSizeCut(), c.cutBy != nullptr);
        EXPECT_NE(data.sizeCutText().find(c.cutBy ? c.cutBy : ""), std::string::npos) << data.sizeCutText();
        if (!c.cutBy) {
            EXPECT_EQ(data.sizeCutText(), "");
        }
        // Kept: never past the clusters the file owns (its allocation rounded to whole clusters), and all
        // that the file held when the initialized size alone is broken.
        const uint64_t kept = data.getDataSize();
        EXPECT_LE(kept, std::max(place->allocatedSize, place->dataSize));
        if (std::string(c.what).find("initialized") != std::string::npos || !c.cutBy)
            EXPECT_EQ(kept, place->dataSize);
        else
            EXPECT_EQ(kept, place->allocatedSize);
        EXPECT_LE(data.getInitializedSize(), kept);

        // The part kept reads whole: the file's bytes, then zeros up to the end of its last cluster.
        std::vector<uint8_t> content;
        ASSERT_TRUE(TestNtfsVolume::readAll(*rec, content));
        ASSERT_EQ(content.size(), kept);
        auto expect = original;
        expect.resize(kept, 0);
        EXPECT_TRUE(content == expect);
    }
}

}  // namespace
}  // namespace salvor
