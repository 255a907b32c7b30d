/*
 * Checks the reading, translating, opening and writing of disks against an in-memory device that
 * logs its calls and can be told to fail at chosen blocks. Most tests open a disk, read through it
 * and compare the buffer with the device's own bytes, then look at three records of the same read:
 * the ReadStatus of the request, the disk's lasting bad block list and the log of device calls.
 * The error-free counter links one request to the next, as a failure makes later reads go block by
 * block. Openings are counted, and a partition's opening also counts on its parent. The last tests
 * use real files in a temporary folder.
 */
#include "disk/disk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <numeric>
#include <optional>
#include <thread>

#include "disk/bad_block_man.h"
#include "disk/disk_manager.h"
#include "disk/image_disk.h"
#include "platform/temp_folder.h"
#include "support/fake_disk.h"
#include "support/unix_socket.h"

namespace salvor {
namespace {

using test::FakeDisk;

// Takes the block from the device's bytes and not through the read path, so that it can serve as
// the expected value. It counts in physical blocks: on a raw CD, block 1 is bytes 2352 to 4703.
std::vector<uint8_t> deviceBlock(const FakeDisk& disk, uint64_t block) {
    const auto all = disk.bytes();
    const size_t bs = disk.getPhysicalBlockSize();
    return std::vector<uint8_t>(all.begin() + block * bs, all.begin() + (block + 1) * bs);
}

bool isZero(const uint8_t* p, size_t n) {
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// Both ends are inclusive, so {10, 10} is one block and {500, 501} is two.
std::vector<TBadBlockEntry> spans(std::initializer_list<std::pair<int64_t, int64_t>> list) {
    std::vector<TBadBlockEntry> v;
    for (auto [a, b] : list) v.push_back({a, b});
    return v;
}

// --- reading with bad blocks ---

TEST(DiskReadBlocks, RangeAndZeroCountRules) {
    // Valid blocks are 0 to 99. The 0xAA filling shows that a refused read leaves the buffer
    // alone, and the empty call log that the device was not asked.
    FakeDisk disk(100);
    ASSERT_TRUE(disk.open(false));
    std::vector<uint8_t> buf(2 * 512, 0xAA);
    EXPECT_FALSE(disk.readBlocks(buf, 99));  // one block past the end
    EXPECT_TRUE(disk.reads().empty());
    EXPECT_EQ(buf[0], 0xAA);
    // An empty request is refused at block 0 but accepted at block 50.
    EXPECT_FALSE(disk.readBlocks(std::span<uint8_t>{}, 0));
    EXPECT_TRUE(disk.readBlocks(std::span<uint8_t>{}, 50));
    // UINT64_MAX plus one block wraps to 0, so a range check that simply added the two would let
    // this through.
    EXPECT_FALSE(disk.readBlocks(std::span(buf).first(512), UINT64_MAX));
    // A buffer that is not a whole number of blocks is refused before the device is asked.
    EXPECT_FALSE(disk.readBlocks(std::span(buf).first(511), 0));
    EXPECT_FALSE(disk.readBlocks(std::span(buf).first(513), 0));
    EXPECT_EQ(buf[0], 0xAA);
    EXPECT_TRUE(disk.reads().empty());
}

// A read over scattered bad blocks still succeeds: the bad ones come back as zeros, and both the
// status and the list name them.
TEST(DiskReadBlocks, ReturnsGoodBlocksAndListsExactlyTheBadOnes) {
    FakeDisk disk(2048);
    ASSERT_TRUE(disk.open(false));
    // The set has a lone block, a pair that must be merged into one span, and the very last block
    // of the 1024 requested.
    const std::set<uint64_t> bad = {10, 500, 501, 1023};
    disk.setUnreadable(bad);
    std::vector<uint8_t> buf(1024 * 512, 0xAA);
    ReadStatus status;
    EXPECT_TRUE(disk.readBlocks(buf, 0, status));

    const auto all = disk.bytes();
    for (uint64_t b = 0; b < 1024; ++b) {
        SCOPED_TRACE(b);
        if (bad.count(b))
            EXPECT_TRUE(isZero(buf.data() + b * 512, 512));
        else
            ASSERT_EQ(0, std::memcmp(buf.data() + b * 512, all.data() + b * 512, 512));
    }
    EXPECT_EQ(disk.badBlockMan().entries(), spans({{10, 10}, {500, 501}, {1023, 1023}}));
    EXPECT_EQ(status.zeroFilled, (std::vector<BlockSpan>{{10, 10}, {500, 501}, {1023, 1023}}));
    EXPECT_EQ(status.zeroFilledBlocks, 4u);
    EXPECT_FALSE(status.gaveUp);
    EXPECT_EQ(disk.getErrorFreeBlocks(), 0u);

    // The next read skips the listed blocks without asking the device for them.
    disk.clearCalls();
    // Covers blocks 495 to 514. The listed 500 and 501 are places 5 and 6 of the buffer, so 5 good
    // blocks come before them and 13 after, from 502 on.
    EXPECT_TRUE(disk.readBlocks(std::span(buf).first(20 * 512), 495, status));
    for (const auto& call : disk.reads()) {
        for (uint64_t b = call.firstBlock; b < call.firstBlock + call.count; ++b)
            EXPECT_FALSE(bad.count(b)) << b;
    }
    // The status starts afresh with each request: 10 and 1023 from the read before are gone.
    EXPECT_EQ(status.zeroFilled, (std::vector<BlockSpan>{{500, 501}}));
    EXPECT_EQ(0, std::memcmp(buf.data(), all.data() + 495 * 512, 5 * 512));
    EXPECT_EQ(0, std::memcmp(buf.data() + 7 * 512, all.data() + 502 * 512, 13 * 512));
    // A request without failure brings whole-piece reading back.
    EXPECT_EQ(disk.getErrorFreeBlocks(), 20u);
}

TEST(DiskReadBlocks, SingleUnreadableBlockGivesZerosAndSwitchesToBlockByBlock) {
    FakeDisk disk(64);
    ASSERT_TRUE(disk.open(false));
    disk.setUnreadable({5});
    std::vector<uint8_t> buf(16 * 512, 0xAA);
    ReadStatus status;
    // True does not mean that the data is real: the one requested block failed, and only the
    // status tells its zeros from zeros on the disk.
    EXPECT_TRUE(disk.readBlocks(std::span(buf).first(512), 5, status));
    EXPECT_TRUE(isZero(buf.data(), 512));
    EXPECT_TRUE(status.skipped());
    EXPECT_TRUE(disk.badBlockMan().isBadBlock(5));
    EXPECT_EQ(disk.getErrorFreeBlocks(), 0u);

    disk.clearCalls();
    EXPECT_TRUE(disk.readBlocks(std::span(buf).first(4 * 512), 20, status));
    // The counter stands at 0 after the failure, so even four readable blocks are asked for one at
    // a time.
    EXPECT_EQ(disk.reads(), (std::vector<FakeDisk::Call>{{20, 1}, {21, 1}, {22, 1}, {23, 1}}));
    EXPECT_FALSE(status.skipped());
}

// All 16 requested blocks fail, so the read returns false, unlike a read with a few bad blocks.
// The whole buffer is zeroed and reported, but the lasting list may hold only blocks that were
// tried one by one.
TEST(DiskReadBlocks, DeadAreaGivesUpWithoutListingUntriedBlocks) {
    FakeDisk disk(64);
    ASSERT_TRUE(disk.open(false));
    std::set<uint64_t> bad;
    for (uint64_t b = 16; b < 32; ++b) bad.insert(b);
    disk.setUnreadable(bad);
    std::vector<uint8_t> buf(16 * 512, 0xAA);
    ReadStatus status;
    EXPECT_FALSE(disk.readBlocks(buf, 16, status));
    EXPECT_TRUE(status.gaveUp);
    EXPECT_TRUE(isZero(buf.data(), buf.size()));
    // The status tells what the caller must not take for data, so it also covers blocks that were
    // never tried after the read gave up.
    EXPECT_EQ(status.zeroFilled, (std::vector<BlockSpan>{{16, 31}}));
    // Every listed block did fail on its own.
    const auto listed = disk.badBlockMan().entries();
    const auto reads = disk.reads();
    ASSERT_FALSE(listed.empty());
    for (const auto& e : listed) {
        for (int64_t b = e.fromBlock; b <= e.toBlock; ++b) {
            EXPECT_TRUE(bad.count(static_cast<uint64_t>(b))) << b;
            // A failed read of several blocks does not prove which one is bad; only a logged call
            // with a count of 1 does.
            EXPECT_TRUE(std::count(reads.begin(), reads.end(), FakeDisk::Call{uint64_t(b), 1})) << b;
        }
    }
}

// A run read fails at once and lists nothing; one that is only tried leaves the disk reading as before it,
// so that the reads after it narrow the same blocks down as they would have without it.
TEST(DiskReadBlocks, AFailedRunListsNothingAndATriedOneLeavesTheDiskAsItWas) {
    for (const bool tried : {false, true}) {
        SCOPED_TRACE(tried ? "tried" : "run");
        FakeDisk disk(256);
        ASSERT_TRUE(disk.open(false));
        disk.setUnreadable({100});
        std::vector<uint8_t> buf(64 * 512, 0xAA);
        ReadStatus status;
        {
            // One of the two guards is made in each turn, and it lasts to the closing brace, so
            // the second read below runs under neither.
            const std::optional<RunReadScope> run = tried ? std::nullopt : std::make_optional<RunReadScope>();
            const std::optional<RunTryScope> once = tried ? std::make_optional<RunTryScope>() : std::nullopt;
            EXPECT_FALSE(disk.readBlocks(buf, 64, status));
        }
        EXPECT_TRUE(status.runFailed);
        EXPECT_FALSE(status.gaveUp);
        EXPECT_FALSE(status.skipped());
        EXPECT_TRUE(disk.badBlockMan().entries().empty());
        // One call for blocks 64 to 127 and no more: the failure at block 100 is not narrowed
        // down.
        EXPECT_EQ(disk.reads(), (std::vector<FakeDisk::Call>{{64, 64}}));
        // This is where the two differ. A failed run sets the counter to 0, so the next read
        // begins with {64, 1}; a tried one leaves it full, and the next read begins with {64, 64}.
        EXPECT_EQ(disk.getErrorFreeBlocks(), tried ? kErrorFreeBlocksFull : 0u);

        // Read again: the bad block is found and listed either way; after the try, the first read is whole.
        disk.clearCalls();
        EXPECT_TRUE(disk.readBlocks(buf, 64, status));
        EXPECT_EQ(status.zeroFilled, (std::vector<BlockSpan>{{100, 100}}));
        EXPECT_EQ(disk.badBlockMan().entries(), spans({{100, 100}}));
        EXPECT_EQ(disk.reads().front(), (FakeDisk::Call{64, tried ? 64u : 1u}));
    }
}

TEST(DiskReadBlocks, GoodBlocksNextToAGiveUpAreNeverListed) {
    // Failures spread through a request: the read may stop early, but a readable block is never listed.
    FakeDisk disk(256);
    ASSERT_TRUE(disk.open(false));
    std::set<uint64_t> bad;
    // Every third block is bad, 0, 3 and so on up to 255, so each failure has readable neighbours
    // that could be listed by mistake.
    for (uint64_t b = 0; b < 256; b += 3) bad.insert(b);
    disk.setUnreadable(bad);
    std::vector<uint8_t> buf(256 * 512);
    ReadStatus status;
    // The result is ignored, as the read may either finish or give up here; the checks below must
    // hold in both cases.
    disk.readBlocks(buf, 0, status);
    for (const auto& e : disk.badBlockMan().entries()) {
        for (int64_t b = e.fromBlock; b <= e.toBlock; ++b) EXPECT_TRUE(bad.count(uint64_t(b))) << b;
    }
    const auto all = disk.bytes();
    for (uint64_t b = 0; b < 256; ++b) {
        bool zeroFilled = false;
        for (const auto& s : status.zeroFilled) zeroFilled |= b >= s.first && b <= s.last;
        // Each block either holds the device's bytes or is reported as zero-filled. A bad block
        // must be reported, while a good one may be if the read gave up before it.
        if (!zeroFilled) {
            EXPECT_EQ(0, std::memcmp(buf.data() + b * 512, all.data() + b * 512, 512)) << b;
        }
        if (bad.count(b)) {
            EXPECT_TRUE(zeroFilled) << b;
        }
    }
}

// With fast skipping a failure at block 4 also passes over block 5, which is readable. Block 5 is
// therefore in the status, as its zeros are not data, but not in the lasting list, which would
// keep later reads from trying it.
TEST(DiskReadBlocks, FastSkippingDoesNotListSkippedBlocks) {
    FakeDisk disk(64);
    disk.setFastBadBlockSkipping(true);
    ASSERT_TRUE(disk.open(false));
    disk.setUnreadable({4});
    std::vector<uint8_t> buf(32 * 512);
    ReadStatus status;
    EXPECT_TRUE(disk.readBlocks(buf, 0, status));
    EXPECT_EQ(disk.badBlockMan().entries(), spans({{4, 4}}));
    EXPECT_EQ(status.zeroFilled, (std::vector<BlockSpan>{{4, 5}}));
}

// The status does not depend on the list: block 7 is still reported as zero-filled when nothing
// may be added.
TEST(DiskReadBlocks, WithoutAutoAddTheListStaysEmpty) {
    FakeDisk disk(64);
    disk.setAutoAddBadBlocks(false);
    ASSERT_TRUE(disk.open(false));
    disk.setUnreadable({7});
    std::vector<uint8_t> buf(16 * 512);
    ReadStatus status;
    EXPECT_TRUE(disk.readBlocks(buf, 0, status));
    EXPECT_EQ(disk.badBlockMan().getCount(), 0);
    EXPECT_EQ(status.zeroFilled, (std::vector<BlockSpan>{{7, 7}}));
}

// --- translation ---

TEST(DiskTranslation, RawCdSectorsGiveTheirUserData) {
    // A raw sector has 2352 bytes, of which the 2048 bytes from offset 16 are user data. Callers
    // see blocks of 2048 bytes, and 2048 is 2 to the power of 11.
    FakeDisk disk(40, 2352);
    ASSERT_TRUE(disk.open(false));
    EXPECT_EQ(disk.getBlockSize(), 2048u);
    EXPECT_EQ(disk.getBlockSizeLog2(), 11u);
    std::vector<uint8_t> buf(3 * 2048);
    // Reads 37, 38 and 39, the last three sectors of the device.
    ASSERT_TRUE(disk.readBlocks(buf, 37));
    for (uint64_t i = 0; i < 3; ++i) {
        const auto sector = deviceBlock(disk, 37 + i);
        EXPECT_EQ(0, std::memcmp(buf.data() + i * 2048, sector.data() + 16, 2048)) << i;
    }
    std::vector<uint8_t> tooMany((kMaxTranslatedBlocks + 1) * 2048);
    EXPECT_FALSE(disk.readBlocks(tooMany, 0));
}

// With a shift of 100, block n begins at byte n * 512 + 100 and takes its last 100 bytes from
// sector n + 1. A request therefore needs one sector more than it has blocks.
TEST(DiskTranslation, ShiftedBlocksReachIntoTheNextSectorAndEndInZeros) {
    // Larger than both big requests, so that the refusal of the second comes from the buffer limit
    // and not from the end of the device.
    constexpr uint64_t kBlocks = 20000;
    FakeDisk disk(kBlocks);
    ASSERT_TRUE(disk.setPhysicalBlockOfs(100));
    ASSERT_TRUE(disk.open(false));
    const auto all = disk.bytes();

    // The largest request whose sectors fit the translation buffer, and one more block, which is refused
    // instead of running past the buffer.
    std::vector<uint8_t> big(16383 * 512);
    // 16383 blocks need 16384 sectors; the request after it would need 16385.
    ASSERT_TRUE(disk.readBlocks(big, 0));
    EXPECT_EQ(0, std::memcmp(big.data(), all.data() + 100, big.size()));
    std::vector<uint8_t> bigger(16384 * 512);
    EXPECT_FALSE(disk.readBlocks(bigger, 0));

    // The last block's tail lies past the device: zeros, not what an earlier read left in the buffer.
    std::vector<uint8_t> tail(2 * 512, 0xAA);
    ASSERT_TRUE(disk.readBlocks(tail, kBlocks - 2));
    // The two blocks hold 1024 bytes, of which the first 924 still lie on the device and the last
    // 100 do not.
    EXPECT_EQ(0, std::memcmp(tail.data(), all.data() + (kBlocks - 2) * 512 + 100, 2 * 512 - 100));
    EXPECT_TRUE(isZero(tail.data() + 2 * 512 - 100, 100));
    // The shift must stay below one block: 100 was accepted, 512 is not.
    EXPECT_FALSE(disk.setPhysicalBlockOfs(512));
}

// Translation goes through a buffer, so threads that shared one without care would get each
// other's sectors. Each thread checks its own blocks while the others open, read and close.
TEST(DiskTranslation, ThreadsTranslatingAtOnceEachGetTheirBlocks) {
    FakeDisk disk(400, 2352);
    ASSERT_TRUE(disk.open(false));
    const auto all = disk.bytes();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            std::vector<uint8_t> buf(8 * 2048);
            for (int i = 0; i < 200; ++i) {
                // Gives at most 391, so the 8 blocks from there end at 398, inside the 400 of the
                // disk. The factors 61 and 7 spread the threads over different places.
                const uint64_t first = static_cast<uint64_t>((t * 61 + i * 7) % 392);
                // Openings and closings of other users go on meanwhile.
                if (!disk.open(false)) ++wrong;
                if (!disk.readBlocks(buf, first)) ++wrong;
                disk.close();
                for (uint64_t k = 0; k < 8; ++k) {
                    if (std::memcmp(buf.data() + k * 2048, all.data() + (first + k) * 2352 + 16, 2048) != 0)
                        ++wrong;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    // Each opening in a thread has its close, so only the one made at the start is left.
    EXPECT_EQ(disk.getLockCount(), 1);
}

// --- reading by byte offset ---

TEST(DiskRead, ByteRangesMatchTheDevice) {
    FakeDisk disk(200);
    ASSERT_TRUE(disk.open(false));
    const auto all = disk.bytes();
    struct Case {
        uint64_t ofs;
        uint32_t size;
    };
    // Each row meets the block borders in another way. {500, 30} crosses one; {511, 1026} takes
    // the last byte of block 0, blocks 1 and 2 whole and the first byte of block 3; the last row
    // ends exactly at the end of the disk.
    const Case cases[] = {{0, 1},      {10, 100},     {500, 30},         {512, 512},
                          {511, 1026}, {1000, 50000}, {200 * 512 - 7, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ofs);
        std::vector<uint8_t> buf(c.size);
        ASSERT_TRUE(disk.read(buf, c.ofs));
        EXPECT_EQ(0, std::memcmp(buf.data(), all.data() + c.ofs, c.size));
    }
    std::vector<uint8_t> buf(16);
    // Only 7 bytes are left from here, so 8 are refused and not cut short.
    EXPECT_FALSE(disk.read({buf.data(), 8}, 200 * 512 - 7));
    EXPECT_FALSE(disk.read({buf.data(), 8}, UINT64_MAX - 3));  // the end wraps past 2^64
    EXPECT_FALSE(disk.read({}, 0));
    EXPECT_FALSE(disk.write(8, buf.data(), 0));
}

TEST(DiskRead, ReportsZeroFilledBlocks) {
    FakeDisk disk(64);
    ASSERT_TRUE(disk.open(false));
    disk.setUnreadable({3});
    std::vector<uint8_t> buf(3000);
    ReadStatus status;
    // Bytes 100 to 3099 touch blocks 0 to 6. Block 3 begins at byte 1536 of the disk, which is
    // byte 1436 of the buffer.
    EXPECT_TRUE(disk.read(buf, 100, status));
    // The span is in blocks of the disk, though the request was in bytes.
    EXPECT_EQ(status.zeroFilled, (std::vector<BlockSpan>{{3, 3}}));
    EXPECT_TRUE(isZero(buf.data() + 3 * 512 - 100, 512));
}

// --- open, close, write ---

TEST(DiskOpen, CountsOpeningsAndReopensOnlyForWriting) {
    FakeDisk disk(16);
    ASSERT_TRUE(disk.open(false));
    ASSERT_TRUE(disk.open(false));
    ASSERT_TRUE(disk.open(true));
    EXPECT_EQ(disk.getLockCount(), 3);
    EXPECT_TRUE(disk.deviceWritable());
    // The first opening and the change to writable reach the device; the second read-only one is
    // only counted.
    EXPECT_EQ(disk.openImplCalls(), 2);
    ASSERT_TRUE(disk.open(false));  // a read-only open of a writable opening only counts
    EXPECT_EQ(disk.openImplCalls(), 2);
    for (int k = 0; k < 4; ++k) disk.close();
    // One close belongs to the change to writable, the other to the last of the four closes.
    EXPECT_EQ(disk.closeImplCalls(), 2);
    EXPECT_FALSE(disk.deviceOpen());
    disk.close();  // a close of a closed disk does nothing
    EXPECT_EQ(disk.getLockCount(), 0);
}

TEST(DiskOpen, FailedWritableReopenKeepsTheReadOnlyOpening) {
    FakeDisk disk(16);
    // The first opening below succeeds with this set, so it makes only the writable one fail.
    disk.setFailOpen(true);
    ASSERT_TRUE(disk.open(false));
    EXPECT_FALSE(disk.open(true));
    // The refused opening is not counted, so its caller owes no close, and the earlier user can go
    // on reading.
    EXPECT_EQ(disk.getLockCount(), 1);
    EXPECT_TRUE(disk.deviceOpen());
    std::vector<uint8_t> buf(512);
    EXPECT_TRUE(disk.readBlocks(buf, 3));
}

TEST(DiskWrite, OpensAClosedDiskOnlyForTheWrite) {
    FakeDisk disk(16);
    const std::vector<uint8_t> data(2 * 512, 0x5A);
    ASSERT_TRUE(disk.writeBlocks(2, data.data(), 3));
    // The write took an opening of its own and gave it back.
    EXPECT_EQ(disk.getLockCount(), 0);
    EXPECT_FALSE(disk.deviceOpen());
    EXPECT_EQ(deviceBlock(disk, 4), std::vector<uint8_t>(512, 0x5A));
    // Blocks 15 and 16 are asked for, but 15 is the last one.
    EXPECT_FALSE(disk.writeBlocks(2, data.data(), 15));

    ASSERT_TRUE(disk.open(false));
    ASSERT_TRUE(disk.writeBlocks(1, data.data(), 0));
    EXPECT_EQ(disk.getLockCount(), 1);
    // On a disk that is already open, the write makes the existing opening writable and leaves it
    // so; the count does not change.
    EXPECT_TRUE(disk.deviceWritable());
}

// The test write reads the last block, 15 of 0 to 15, and writes the same bytes back. An ordinary
// read gives zeros for a bad block and still succeeds, so writing back without a look at the
// status would wipe that block.
TEST(DiskWrite, TestWriteNeverWritesABlockItCouldNotRead) {
    FakeDisk disk(16);
    disk.setUnreadable({15});
    EXPECT_FALSE(disk.PerformTestWrite());
    EXPECT_TRUE(disk.writes().empty());
    EXPECT_EQ(disk.getLockCount(), 0);

    // A listed bad block is not read at all, so it is not written either.
    FakeDisk listed(16);
    listed.badBlockMan().add(15, 15);
    EXPECT_FALSE(listed.PerformTestWrite());
    EXPECT_TRUE(listed.writes().empty());

    FakeDisk good(16);
    // The read works and the write fails: the content must be as before and the disk closed again.
    good.setUnwritable({15});
    const auto before = good.bytes();
    EXPECT_FALSE(good.PerformTestWrite());
    EXPECT_EQ(good.bytes(), before);
    EXPECT_EQ(good.getLockCount(), 0);

    FakeDisk fine(16);
    EXPECT_TRUE(fine.PerformTestWrite());
    EXPECT_EQ(fine.writes(), (std::vector<FakeDisk::Call>{{15, 1}}));
    // Two fake disks of the same size begin with the same bytes, so the copy taken from the other
    // disk serves here too.
    EXPECT_EQ(fine.bytes(), before);
    EXPECT_EQ(fine.getLockCount(), 1);  // left open for the operation that follows
}

TEST(DiskSimulation, SwitchesCorruptReadsAndRefuseWrites) {
    const char* argv[] = {"salvor", "-simreaderrors", "-SimCorruptDisk"};
    // The switches belong to the process and not to one disk, so each is set back below once it
    // has done its work.
    InitDiskModule(3, argv);
    ASSERT_TRUE(SimulateReadErrors());
    ASSERT_TRUE(SimulateCorruptDisk());

    FakeDisk disk(64);
    std::vector<uint8_t> buf(512);
    EXPECT_FALSE(disk.writeBlocks(1, buf.data(), 1));
    EXPECT_FALSE(disk.PerformTestWrite());
    EXPECT_TRUE(disk.writes().empty());
    ASSERT_TRUE(disk.open(false));
    EXPECT_TRUE(disk.readBlocks(buf, 0));
    // Block 0 comes through unchanged even with both switches on.
    EXPECT_EQ(buf, deviceBlock(disk, 0));
    ReadStatus status;
    disk.readBlocks(buf, 5, status);
    EXPECT_TRUE(status.skipped());
    EXPECT_GT(disk.getErrorCounter(), 0u);

    SetSimulateReadErrors(false);
    // A listed block is filled with zeros without being read. The list is emptied so that block 5,
    // which failed above, is read again and shows the corruption instead.
    disk.badBlockMan().clear();
    ASSERT_TRUE(disk.readBlocks(buf, 5));
    EXPECT_NE(buf, deviceBlock(disk, 5));
    // The corruption shows as bytes of 0xFF, at least 10 of the 512.
    EXPECT_GE(std::count(buf.begin(), buf.end(), 0xFF), 10);
    SetSimulateCorruptDisk(false);
    EXPECT_TRUE(disk.writeBlocks(1, buf.data(), 1));
}

// --- partitions and teardown ---

// A block range of a parent that counts its openings on the parent.
class RangeDisk : public TDisk {
public:
    // The parent is not owned and must outlive the range. The first block and the count are in
    // blocks of the parent.
    RangeDisk(TDisk* parent, uint64_t first, uint64_t count) : fParent(parent) {
        setName("range");
        setParentBaseBlock(first);
        setBlockCount(count);
    }
    std::string getID() const override {
        // Built from the parent's ID and the first block only, so two ranges that begin at the
        // same block have the same ID whatever their lengths.
        return fParent->getID() + Format("_Partition_%d", getParentBaseBlock());
    }
    bool isPartition() const override { return true; }

protected:
    // Opening a range adds one opening to the parent, and closeImpl gives it back; the parent's
    // count thus shows the ranges left open.
    bool openImpl(bool writable) override { return fParent->open(writable); }
    void closeImpl() override { fParent->close(); }
    // Reads and writes fail, as the test below needs only the ID, the place and the openings.
    bool readBlocksImpl(std::span<uint8_t>, uint64_t) override { return false; }
    bool writeBlocksImpl(uint32_t, const void*, uint64_t) override { return false; }

private:
    TDisk* fParent;
};

// The parent owns its ranges, and each open range holds an opening of the parent. closeImpl is
// virtual and cannot be reached from the destructor of TDisk, so teardown has to close them while
// the objects are whole.
TEST(DiskPartitions, ListRefusesDuplicatesSortsAndTearsDownInOrder) {
    auto parent = std::make_unique<FakeDisk>(1000);
    ASSERT_TRUE(parent->open(false));
    ASSERT_TRUE(parent->addPartition(std::make_unique<RangeDisk>(parent.get(), 500, 100)));
    ASSERT_TRUE(parent->addPartition(std::make_unique<RangeDisk>(parent.get(), 100, 100)));
    // Its ID is equal to that of the range added just before, which makes it a duplicate.
    EXPECT_FALSE(parent->addPartition(std::make_unique<RangeDisk>(parent.get(), 100, 100)));
    ASSERT_EQ(parent->getPartitionCount(), 2u);
    EXPECT_FALSE(parent->getPartition(0)->isWholePhysicalDisk());
    EXPECT_EQ(parent->getPartition(2), nullptr);
    // They were added as 500, then 100; the order by first block makes 500 the second.
    parent->sortPartitionList();
    EXPECT_EQ(parent->getPartition(0)->getParentBaseBlock(), 100u);
    EXPECT_EQ(parent->findPartitionByID(parent->getID() + "_Partition_500"), parent->getPartition(1));

    ASSERT_TRUE(parent->getPartition(0)->open(false));
    ASSERT_TRUE(parent->getPartition(1)->open(false));
    EXPECT_EQ(parent->getLockCount(), 3);
    parent->teardown();
    EXPECT_EQ(parent->getPartitionCount(), 0u);
    EXPECT_EQ(parent->getLockCount(), 0);
    // The count falls from 3 to 0, but the device itself is closed once.
    EXPECT_EQ(parent->closeImplCalls(), 1);
    parent.reset();
}

TEST(DiskNames, KindsAndTypes) {
    FakeDisk disk(8);
    // A subclass without a name of its own is given as TDisk, and a null pointer gets a text
    // instead of being dereferenced.
    EXPECT_EQ(GetDiskClassName(&disk), "TDisk");
    EXPECT_EQ(GetDiskClassName(nullptr), "Unknown type");
    EXPECT_STREQ(DiskTypeName(TDiskType::CD_DVD), "CD_DVD");
    EXPECT_STREQ(PartitionTypeName(TPartitionType::Win_LVM_Data), "Win_LVM_Data");
    // The 8 is the block count, so a disk of another size does not share this ID.
    EXPECT_EQ(disk.getID(), "Disk_/fake/fake_fake_8_512_512");
}

// --- image files ---

TEST(ImageDisk, ReadsTheFileReadOnlyAndFindsIsoImages) {
    test::TempFolder dir;
    std::string bytes(100000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(FakeDisk::patternByte(i));
    test::writeFile(dir / "plain.img", bytes);
    TImageDisk image(dir / "plain.img");
    EXPECT_EQ(image.getID(), "ImageDisk_plain.img");
    EXPECT_EQ(image.getName(), "Image file (plain.img)");
    EXPECT_EQ(GetDiskClassName(&image), "TImageDisk");
    EXPECT_EQ(image.getBlockSize(), 512u);
    // 195 whole blocks; the 160 bytes after them are not part of the disk.
    EXPECT_EQ(image.getBlockCount(), 100000u / 512);
    // The constructor opens the file itself, and teardown below gives that opening back.
    EXPECT_EQ(image.getLockCount(), 1);
    EXPECT_FALSE(image.isWritable());
    std::vector<uint8_t> buf(3 * 512);
    ASSERT_TRUE(image.readBlocks(buf, 7));
    EXPECT_EQ(0, std::memcmp(buf.data(), bytes.data() + 7 * 512, buf.size()));

    // A write opens the file writable for it, and the bytes land in the file.
    const std::vector<uint8_t> data(512, 0x42);
    ASSERT_TRUE(image.writeBlocks(1, data.data(), 2));
    // Block 2 begins at byte 1024.
    EXPECT_EQ(test::readFile(dir / "plain.img").substr(1024, 512), std::string(512, '\x42'));
    image.teardown();
    EXPECT_EQ(image.getLockCount(), 0);
    EXPECT_FALSE(image.readBlocks(std::span(buf).first(512), 0));

    std::string iso(40000, '\0');
    // The descriptor of an ISO 9660 image is in sector 16, at byte 32768, and its mark follows one
    // type byte.
    std::memcpy(iso.data() + 32769, "CD001", 5);
    test::writeFile(dir / "disc.iso", iso);
    TImageDisk disc(dir / "disc.iso");
    EXPECT_EQ(disc.getDiskType(), TDiskType::CD_DVD);
    EXPECT_EQ(disc.getBlockSize(), 2048u);
    EXPECT_EQ(disc.getBlockCount(), 40000u / 2048);

    // 17 sectors of 2048 are 34816 bytes. One byte less leaves sector 16 incomplete, so the file
    // is read as a plain image although the mark is there.
    test::writeFile(dir / "short.iso", iso.substr(0, 34815));
    EXPECT_EQ(TImageDisk(dir / "short.iso").getBlockSize(), 512u);
    test::writeFile(dir / "tiny.img", std::string(1000, 'x'));
    EXPECT_EQ(TImageDisk(dir / "tiny.img").getBlockCount(), 1u);

    // A file that cannot be opened raises nothing: the object exists with 0 blocks and no opening,
    // and its reads fail.
    TImageDisk missing(dir / "missing.img");
    EXPECT_EQ(missing.getBlockCount(), 0u);
    EXPECT_EQ(missing.getLockCount(), 0);
    EXPECT_FALSE(missing.readBlocks(std::span(buf).first(512), 0));
}

// Only a regular file or a block device is a disk; anything else is refused at once (a FIFO with no
// writer would otherwise hold the open forever).
TEST(ImageDisk, RefusesWhatIsNotAFileOrABlockDevice) {
    test::TempFolder dir;
    test::writeFile(dir / "real.img", std::string(4096, 'x'));
    // The target is a good image, as its own opening after the loop shows, so the refusal is for
    // the link itself.
    ASSERT_EQ(::symlink((dir / "real.img").c_str(), (dir / "link.img").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo.img").c_str(), 0600), 0);
    const std::string sockPath = dir / "socket.img";
    const test::BoundUnixSocket unixSocket(sockPath);
    ASSERT_TRUE(unixSocket.valid());
    // Not one sector to read: listed, such a file would be a disk of 0 bytes.
    test::writeFile(dir / "empty.img", "");
    test::writeFile(dir / "one.img", "x");
    // One byte short of a sector; block.img below has exactly 512 and is accepted.
    test::writeFile(dir / "short.img", std::string(511, 'x'));
    struct Case {
        std::string path;
        ImageRefusal refusal;
    };
    // The two paths under /dev are character devices, which can be opened and read but are not
    // block devices.
    const Case cases[] = {
        {dir / "link.img", ImageRefusal::SymbolicLink},    {dir.path(), ImageRefusal::Folder},
        {dir / "fifo.img", ImageRefusal::NotFileOrDevice}, {sockPath, ImageRefusal::NotFileOrDevice},
        {"/dev/zero", ImageRefusal::NotFileOrDevice},      {"/dev/null", ImageRefusal::NotFileOrDevice},
        {dir / "missing.img", ImageRefusal::Missing},      {dir / "empty.img", ImageRefusal::TooSmall},
        {dir / "one.img", ImageRefusal::TooSmall},         {dir / "short.img", ImageRefusal::TooSmall},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        TImageDisk disk(c.path);
        EXPECT_EQ(disk.getLockCount(), 0);
        EXPECT_EQ(disk.getBlockCount(), 0u);
        EXPECT_EQ(disk.openProblem().refusal, c.refusal);
        // The check by path, the disk's constructor and the manager must all give the same reason.
        EXPECT_EQ(checkImageFile(c.path).refusal, c.refusal);
        // The manager lists nothing and says why.
        TDiskManager manager;
        ImageProblem why;
        EXPECT_EQ(manager.addImageDisk(c.path, true, &why), nullptr);
        EXPECT_EQ(why.refusal, c.refusal);
        EXPECT_EQ(manager.getDiskCount(), 0);
    }
    EXPECT_EQ(TImageDisk(dir / "real.img").getLockCount(), 1);
    test::writeFile(dir / "block.img", std::string(512, 'x'));
    TImageDisk block(dir / "block.img");
    EXPECT_EQ(block.getLockCount(), 1);
    EXPECT_EQ(block.getBlockCount(), 1u);
    // A problem converts to false when there is none.
    EXPECT_FALSE(block.openProblem());
    EXPECT_FALSE(checkImageFile(dir / "block.img"));
}

}  // namespace
}  // namespace salvor
