#include "disk/cached_disk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <span>
#include <system_error>
#include <thread>

#include "disk/bad_block_man.h"
#include "disk/image_disk.h"
#include "disk/raid_disk.h"
#include "disk/unreadable_reads.h"
#include "platform/temp_folder.h"
#include "support/fake_disk.h"

namespace salvor {
namespace {

using test::FakeDisk;

bool isZero(const uint8_t* p, size_t n) {
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// An image file of pattern bytes whose size is not a multiple of the cache line, read back with pread as
// the oracle.
class CachedImage : public ::testing::Test {
protected:
    static constexpr uint64_t kBytes = 3 * 1024 * 1024 + 5 * 512;

    void SetUp() override {
        std::string bytes(kBytes, '\0');
        std::mt19937_64 rng(7);
        for (auto& c : bytes) c = static_cast<char>(rng());
        test::writeFile(fDir / "disk.img", bytes);
        fImage = std::make_unique<TImageDisk>(fDir / "disk.img");
        ASSERT_EQ(fImage->getBlockCount(), kBytes / 512);
    }
    void TearDown() override { fImage->teardown(); }

    std::vector<uint8_t> oracle(uint64_t offset, size_t length) const {
        std::vector<uint8_t> out(length);
        const int fd = ::open((fDir / "disk.img").c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(::pread(fd, out.data(), length, static_cast<off_t>(offset)), static_cast<ssize_t>(length));
        ::close(fd);
        return out;
    }

    test::TempFolder fDir;
    std::unique_ptr<TImageDisk> fImage;
};

TEST_F(CachedImage, RandomReadsEqualTheFile) {
    TCachedDisk cache(fImage.get(), 64 * 1024, 16 * 1024);  // 4 lines of 32 blocks
    EXPECT_EQ(cache.blocksPerRead(), 32u);
    EXPECT_EQ(cache.cacheLines(), 4u);
    EXPECT_EQ(GetDiskClassName(&cache), "TCachedDisk");
    EXPECT_EQ(cache.getID(), fImage->getID());
    std::mt19937_64 rng(42);
    const uint64_t lineBytes = 16 * 1024;
    CacheWindow window;
    for (int i = 0; i < 600; ++i) {
        // Offsets near line edges half of the time.
        uint64_t offset = rng() % kBytes;
        if (i % 2) offset = std::min<uint64_t>(offset / lineBytes * lineBytes + 32 + rng() % 64, kBytes) - 64;
        const uint64_t maxLength = std::min<uint64_t>(kBytes - offset, i % 7 == 0 ? 200000 : 3 * lineBytes);
        const size_t length = static_cast<size_t>(1 + rng() % maxLength);
        SCOPED_TRACE(testing::Message() << "offset " << offset << " length " << length << " kind " << i % 3);
        const auto expected = oracle(offset, length);
        if (i % 3 == 0) {
            ASSERT_TRUE(cache.getOfsData(static_cast<uint32_t>(length), window, offset));
            ASSERT_EQ(window.size(), length);
            ASSERT_EQ(0, std::memcmp(window.data(), expected.data(), length));
            EXPECT_FALSE(window.skipped());
        } else if (i % 3 == 1) {
            std::vector<uint8_t> buf(length);
            ReadStatus status;
            ASSERT_TRUE(cache.read(buf, offset, status));
            ASSERT_EQ(buf, expected);
            EXPECT_FALSE(status.skipped());
        } else {
            const uint64_t first = offset / 512;
            const uint32_t count =
                static_cast<uint32_t>(std::min<uint64_t>(1 + length / 512, kBytes / 512 - first));
            std::vector<uint8_t> buf(count * 512);
            ASSERT_TRUE(cache.readBlocks(buf, first));
            ASSERT_EQ(buf, oracle(first * 512, buf.size()));
        }
    }
    EXPECT_LE(cache.lineCount(), 4u);
}

TEST_F(CachedImage, WindowsHoldTheirLinesAndCopyOnlyWhatSpansThem) {
    TCachedDisk cache(fImage.get(), 32 * 1024, 16 * 1024);  // two lines
    CacheWindow inside;
    ASSERT_TRUE(cache.getOfsData(100, inside, 16 * 1024 - 100));
    EXPECT_TRUE(inside.borrowed());
    const std::vector<uint8_t> held(inside.data(), inside.data() + 100);

    CacheWindow across;
    ASSERT_TRUE(cache.getOfsData(100, across, 16 * 1024 - 50));
    EXPECT_EQ(0, std::memcmp(across.data(), oracle(16 * 1024 - 50, 100).data(), 100));

    // Over three lines the window is a copy.
    CacheWindow wide;
    ASSERT_TRUE(cache.getOfsData(40000, wide, 16 * 1024 - 50));
    EXPECT_FALSE(wide.borrowed());
    EXPECT_EQ(0, std::memcmp(wide.data(), oracle(16 * 1024 - 50, 40000).data(), 40000));
    wide.release();

    // Misses far away replace other lines, never the one the window holds.
    std::vector<uint8_t> buf(512);
    for (uint64_t line : {10, 20, 30, 40}) ASSERT_TRUE(cache.readBlocks(buf, line * 32));
    EXPECT_EQ(0, std::memcmp(inside.data(), held.data(), 100));

    // Later windows of a scan stepping over the boundary come from the assembled bytes.
    const uint64_t misses = cache.missCount();
    for (uint64_t ofs = 16 * 1024 - 48; ofs < 16 * 1024; ofs += 8) {
        ASSERT_TRUE(cache.getOfsData(100, across, ofs));
        ASSERT_EQ(0, std::memcmp(across.data(), oracle(ofs, 100).data(), 100)) << ofs;
    }
    EXPECT_EQ(cache.missCount(), misses);
}

// Also when the cache reads the next line ahead on its own thread while the window walks.
TEST_F(CachedImage, ASequentialScanGetsEveryWindowRightWithoutCopies) {
    const auto all = oracle(0, kBytes);
    for (bool readAhead : {false, true}) {
        SCOPED_TRACE(readAhead ? "read ahead" : "on demand");
        TCachedDisk cache(fImage.get(), 8 * 16 * 1024, 16 * 1024);
        CacheWindow window;
        window.setReadAhead(readAhead);
        uint64_t copied = 0;
        for (uint64_t ofs = 0; ofs + 8192 <= kBytes; ofs += 512) {
            ASSERT_TRUE(cache.getOfsData(8192, window, ofs));
            ASSERT_EQ(0, std::memcmp(window.data(), all.data() + ofs, 8192)) << ofs;
            copied += !window.borrowed();
        }
        EXPECT_EQ(copied, 0u);
        // Each line was read once, and the scan kept to the lines of the ring, half the cache.
        EXPECT_EQ(cache.missCount(), (kBytes + 16 * 1024 - 1) / (16 * 1024));
        EXPECT_LE(cache.lineCount(), 4u);
        // Lines dropped in the middle of a walk (a line may be being read ahead) are read again.
        window.release();
        for (uint64_t ofs = 0; ofs + 8192 <= 6 * 16 * 1024; ofs += 512) {
            if (ofs % (16 * 1024) == 8192) cache.invalidate();
            ASSERT_TRUE(cache.getOfsData(8192, window, ofs));
            ASSERT_EQ(0, std::memcmp(window.data(), all.data() + ofs, 8192)) << ofs;
        }
    }
}

// A larger cache reads several lines ahead of the walk: they stay in the ring, so that the windows over
// their boundaries are still borrowed, and each line is read once.
TEST_F(CachedImage, AScanReadingSeveralLinesAheadKeepsToTheRingAndReadsEachLineOnce) {
    const auto all = oracle(0, kBytes);
    TCachedDisk cache(fImage.get(), 16 * 16 * 1024, 16 * 1024);
    CacheWindow window;
    window.setReadAhead(true);
    // The engine's two windows: the block's and the run's, which trails it.
    CacheWindow trailing;
    trailing.setReadAhead(true);
    uint64_t copied = 0;
    for (uint64_t ofs = 0; ofs + 8192 <= kBytes; ofs += 512) {
        ASSERT_TRUE(cache.getOfsData(8192, window, ofs));
        ASSERT_EQ(0, std::memcmp(window.data(), all.data() + ofs, 8192)) << ofs;
        copied += !window.borrowed();
        if (ofs % 16384 == 8192) {
            ASSERT_TRUE(cache.getOfsData(16384, trailing, ofs - 8192));
            ASSERT_EQ(0, std::memcmp(trailing.data(), all.data() + ofs - 8192, 16384)) << ofs;
            copied += !trailing.borrowed();
        }
    }
    EXPECT_EQ(copied, 0u);
    EXPECT_EQ(cache.missCount(), (kBytes + 16 * 1024 - 1) / (16 * 1024));
    EXPECT_LE(cache.lineCount(), 8u);
}

// A cache made to read a walk far ahead takes a window of lines at a time. The walk gets every window
// right, each line is read once, also with the image read straight from the file (uncached, as the scan
// reads it), and an invalidation in the middle of a window (whose lines not read yet are given back) is
// followed by the right bytes again.
TEST_F(CachedImage, AWalkReadFarAheadInWindowsGetsEveryByteOnce) {
    const auto all = oracle(0, kBytes);
    for (bool uncached : {false, true}) {
        SCOPED_TRACE(uncached ? "uncached" : "cached");
        const UncachedReadsScope scope(uncached ? fImage.get() : nullptr);
        TCachedDisk cache(fImage.get(), 4 * 16 * 1024, 16 * 1024, 1024 * 1024);
        EXPECT_GT(cache.readAheadWindowLines(), 8u);
        CacheWindow window;
        window.setReadAhead(true);
        uint64_t copied = 0;
        for (uint64_t ofs = 0; ofs + 8192 <= kBytes; ofs += 512) {
            ASSERT_TRUE(cache.getOfsData(8192, window, ofs));
            ASSERT_EQ(0, std::memcmp(window.data(), all.data() + ofs, 8192)) << ofs;
            copied += !window.borrowed();
        }
        EXPECT_EQ(copied, 0u);
        EXPECT_EQ(cache.missCount(), (kBytes + 16 * 1024 - 1) / (16 * 1024));
        window.release();
        for (uint64_t ofs = 0; ofs + 8192 <= kBytes; ofs += 4096) {
            if (ofs % (40 * 16 * 1024) == 8192) cache.invalidate();
            ASSERT_TRUE(cache.getOfsData(8192, window, ofs));
            ASSERT_EQ(0, std::memcmp(window.data(), all.data() + ofs, 8192)) << ofs;
        }
    }
}

// A scan cancelled with lines being read ahead: the cache goes at once (its thread is let finish the line
// it reads), and the next scan of the disk, from the start again, gets every window right.
TEST_F(CachedImage, AScanEndedWhileLinesAreReadAheadLeavesNothingBehind) {
    const auto all = oracle(0, kBytes);
    for (uint64_t stopAt : {uint64_t{0}, uint64_t{3 * 16 * 1024 + 512}}) {
        SCOPED_TRACE(stopAt);
        auto cache = std::make_unique<TCachedDisk>(fImage.get(), 16 * 16 * 1024, 16 * 1024);
        CacheWindow window;
        window.setReadAhead(true);
        for (uint64_t ofs = 0; ofs <= stopAt; ofs += 512) ASSERT_TRUE(cache->getOfsData(8192, window, ofs));
        window.release();
        cache.reset();
    }
    TCachedDisk cache(fImage.get(), 16 * 16 * 1024, 16 * 1024);
    CacheWindow window;
    window.setReadAhead(true);
    for (int scan = 0; scan < 2; ++scan) {
        const uint64_t end = scan == 0 ? 5 * 16 * 1024 : kBytes;  // the first one cancelled
        for (uint64_t ofs = 0; ofs + 8192 <= end; ofs += 512) {
            ASSERT_TRUE(cache.getOfsData(8192, window, ofs));
            ASSERT_EQ(0, std::memcmp(window.data(), all.data() + ofs, 8192)) << scan << " " << ofs;
        }
    }
}

TEST_F(CachedImage, WindowLimits) {
    TCachedDisk cache(fImage.get(), 64 * 1024, 16 * 1024);
    CacheWindow window;
    EXPECT_FALSE(cache.getOfsData(kMaxReadBytes + 1, window, 0));
    EXPECT_FALSE(cache.getOfsData(2, window, kBytes - 1));
    EXPECT_FALSE(cache.getOfsData(1, window, UINT64_MAX));
    ASSERT_TRUE(cache.getOfsData(1, window, kBytes - 1));
    EXPECT_EQ(window.data()[0], oracle(kBytes - 1, 1)[0]);
    ASSERT_TRUE(cache.getOfsData(0, window, kBytes));
    EXPECT_EQ(window.size(), 0u);

    // Exactly 8 MiB is allowed.
    test::writeFile(fDir / "big.img", std::string(9 * 1024 * 1024, '\x33'));
    TImageDisk big(fDir / "big.img");
    TCachedDisk bigCache(&big, 8 * 1024 * 1024, 512 * 1024);
    ASSERT_TRUE(bigCache.getOfsData(kMaxReadBytes, window, 1000));
    EXPECT_EQ(window.size(), kMaxReadBytes);
    EXPECT_EQ(window.data()[kMaxReadBytes - 1], 0x33);
    window.release();
    big.teardown();
}

TEST_F(CachedImage, DataBlockWindows) {
    TCachedDisk cache(fImage.get(), 64 * 1024, 16 * 1024);
    TDataBlock block;
    ASSERT_TRUE(block.alloc(1, 64));
    for (uint64_t ofs : {uint64_t{0}, uint64_t{16 * 1024 - 50}, uint64_t{100000}, kBytes - 40000}) {
        ASSERT_TRUE(cache.getOfsData(40000, block, ofs));
        ASSERT_EQ(block.getSize(), 40000u);
        EXPECT_FALSE(block.ownsData());
        EXPECT_EQ(0, std::memcmp(block.data(), oracle(ofs, 40000).data(), 40000)) << ofs;
    }
    bool skipped = true;
    ASSERT_TRUE(cache.getOfsData(512, block, 512, &skipped));
    EXPECT_FALSE(skipped);
    EXPECT_FALSE(cache.getOfsData(kMaxReadBytes + 1, block, 0));
}

TEST_F(CachedImage, SmallCacheSettingsStillWork) {
    // A cache smaller than one line and a read-ahead below one block.
    TCachedDisk cache(fImage.get(), 100, 100);
    EXPECT_EQ(cache.blocksPerRead(), 1u);
    EXPECT_EQ(cache.cacheLines(), 2u);
    CacheWindow a, b, c;
    ASSERT_TRUE(cache.getOfsData(10, a, 0));
    ASSERT_TRUE(cache.getOfsData(10, b, 512));
    // Every line is held: the read still gets its own line, and the held windows keep their bytes.
    ASSERT_TRUE(cache.getOfsData(10, c, 1024));
    EXPECT_EQ(0, std::memcmp(a.data(), oracle(0, 10).data(), 10));
    EXPECT_EQ(0, std::memcmp(b.data(), oracle(512, 10).data(), 10));
    EXPECT_EQ(0, std::memcmp(c.data(), oracle(1024, 10).data(), 10));
    c.release();
    EXPECT_EQ(cache.lineCount(), 2u);
}

TEST_F(CachedImage, ThreadsReadingOneCacheGetTheirBytes) {
    TCachedDisk cache(fImage.get(), 96 * 1024, 16 * 1024);
    const auto all = oracle(0, kBytes);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937_64 rng(t);
            CacheWindow window;
            std::vector<uint8_t> buf;
            for (int i = 0; i < 400; ++i) {
                const uint64_t offset = rng() % (kBytes - 1);
                const size_t length =
                    static_cast<size_t>(1 + rng() % std::min<uint64_t>(kBytes - offset, 40000));
                if (i % 2) {
                    if (!cache.getOfsData(static_cast<uint32_t>(length), window, offset) ||
                        std::memcmp(window.data(), all.data() + offset, length) != 0)
                        ++wrong;
                } else {
                    buf.resize(length);
                    if (!cache.read(buf, offset) || std::memcmp(buf.data(), all.data() + offset, length) != 0)
                        ++wrong;
                }
                if (t == 0 && i % 100 == 0) cache.invalidate();
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Content read once goes around the cache: lines held serve it, the rest comes from the disk below and
// fills no line, for block and byte reads alike.
TEST_F(CachedImage, ReadOnceReadsTakeHeldLinesAndFillNoOthers) {
    TCachedDisk cache(fImage.get(), 64 * 1024, 16 * 1024);  // 4 lines of 32 blocks
    std::vector<uint8_t> buf(32 * 512);
    ASSERT_TRUE(cache.readBlocks(buf, 64));  // line 2 is held
    ASSERT_EQ(cache.missCount(), 1u);
    ReadOnceScope once;
    struct Case {
        uint64_t offset;
        size_t length;
    };
    const Case cases[] = {
        {0, 512},                     // one block of a line not held
        {40 * 512, 100 * 512},        // around, through held line 2, around again
        {64 * 512, 32 * 512},         // exactly the held line
        {kBytes - 7 * 512, 7 * 512},  // the short last line
        {3 * 512 + 100, 2000},        // bytes not on block bounds: read as before
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        std::vector<uint8_t> out(c.length, 0xAA);
        ReadStatus status;
        ASSERT_TRUE(cache.read(out, c.offset, status));
        EXPECT_EQ(out, oracle(c.offset, c.length));
        EXPECT_FALSE(status.skipped());
    }
    EXPECT_EQ(cache.missCount(), 2u);  // only the unaligned read filled a line
}

// --- failures below the cache ---

// buf holds the disk's blocks from block 0 on, with zeros in the unreadable ones.
void expectDiskOrZeros(const std::vector<uint8_t>& buf, const std::vector<uint8_t>& disk,
                       const std::set<uint64_t>& unreadable) {
    for (uint64_t b = 0; b < buf.size() / 512; ++b) {
        if (unreadable.count(b)) {
            EXPECT_TRUE(isZero(buf.data() + b * 512, 512)) << b;
        } else {
            ASSERT_EQ(0, std::memcmp(buf.data() + b * 512, disk.data() + b * 512, 512)) << b;
        }
    }
}

TEST(CachedDisk, UnreadableBlocksComeBackAsListedZeros) {
    FakeDisk disk(1024);
    ASSERT_TRUE(disk.open(false));
    disk.setUnreadable({70, 71, 200});
    const auto all = disk.bytes();
    TCachedDisk cache(&disk, 4 * 32 * 512, 32 * 512);

    std::vector<uint8_t> buf(256 * 512, 0xAA);
    ReadStatus status;
    ASSERT_TRUE(cache.readBlocks(buf, 0, status));
    EXPECT_EQ(status.zeroFilled, (std::vector<BlockSpan>{{70, 71}, {200, 200}}));
    expectDiskOrZeros(buf, all, {70, 71, 200});
    EXPECT_EQ(disk.badBlockMan().entries(), (std::vector<TBadBlockEntry>{{70, 71}, {200, 200}}));

    CacheWindow window;
    ASSERT_TRUE(cache.getOfsData(100, window, 71 * 512 + 400));
    EXPECT_TRUE(window.skipped());
    ASSERT_TRUE(cache.getOfsData(100, window, 72 * 512));
    EXPECT_FALSE(window.skipped());

    test::TempFolder dir;
    ASSERT_TRUE(disk.badBlockMan().saveToFile(dir / "bad.txt"));
    TBadBlockMan loaded(nullptr);
    ASSERT_TRUE(loaded.loadFromFile(dir / "bad.txt"));
    EXPECT_EQ(loaded.entries(), disk.badBlockMan().entries());
}

// A fake disk that tells the reads of the read-ahead's thread from those of the thread that made it.
class WalkedDisk : public FakeDisk {
public:
    using FakeDisk::FakeDisk;
    std::vector<Call> readAheadReads() const {
        std::scoped_lock lock(fAheadLock);
        return fAheadReads;
    }

protected:
    bool readBlocksImpl(std::span<uint8_t> out, uint64_t firstBlock) override {
        if (std::this_thread::get_id() != fWalker) {
            std::scoped_lock lock(fAheadLock);
            fAheadReads.push_back({firstBlock, static_cast<uint32_t>(out.size() / 512)});
        }
        return FakeDisk::readBlocksImpl(out, firstBlock);
    }

private:
    const std::thread::id fWalker = std::this_thread::get_id();
    mutable std::mutex fAheadLock;
    std::vector<Call> fAheadReads;
};

// Unreadable blocks met by the read-ahead come to the walk as they do without it: zeros, marked skipped,
// the bad ones found listed bad; a line whose read gives up is read by the walk itself, and the read-ahead
// goes on behind it. A read-ahead in windows reads the lines that follow each other at once, and a run with
// an unreadable block in it line by line, so that the same blocks are found bad. Each step of the walk
// waits until the read-ahead has gone as far as it goes, so that the read-ahead meets the bad blocks first.
// The walk's own read of the dead line runs beside the read-ahead of the lines after it, and how far that
// read gets into the line before it gives up hangs on what the other thread read meanwhile: what is checked
// of the dead line is what holds however the two threads interleave.
TEST(CachedDisk, AWalkReadingAheadMeetsUnreadableBlocksAsAWalkWithout) {
    std::set<uint64_t> unreadable = {70, 71, 200};
    for (uint64_t b = 320; b < 352; ++b) unreadable.insert(b);  // one whole line: its read gives up
    // On demand, reading ahead a few lines, reading ahead in windows of many lines (the dead line in the
    // middle of one: the lines after it are given back unread), and the same with every unreadable block
    // listed before the walk (the runs skip them).
    for (int mode : {0, 1, 2, 3}) {
        SCOPED_TRACE(mode == 0   ? "on demand"
                     : mode == 1 ? "read ahead"
                     : mode == 2 ? "read ahead in windows"
                                 : "read ahead in windows, bad blocks listed");
        const bool readAhead = mode > 0;
        WalkedDisk disk(1024);
        ASSERT_TRUE(disk.open(false));
        disk.setUnreadable(unreadable);
        if (mode == 3) {
            for (uint64_t b : unreadable)
                disk.badBlockMan().add(static_cast<int64_t>(b), static_cast<int64_t>(b));
        }
        const auto all = disk.bytes();
        TCachedDisk cache(&disk, 16 * 32 * 512, 32 * 512, mode >= 2 ? 16 * 32 * 512 : 0);
        CacheWindow window;
        window.setReadAhead(readAhead);
        std::vector<uint8_t> seen(all.size());
        for (uint64_t block = 0; block + 4 <= 1024; ++block) {
            ASSERT_TRUE(cache.getOfsData(4 * 512, window, block * 512)) << block;
            bool bad = false;
            for (uint64_t b = block; b < block + 4; ++b) bad = bad || unreadable.count(b) > 0;
            EXPECT_EQ(window.skipped(), bad) << block;
            std::memcpy(seen.data() + block * 512, window.data(), 4 * 512);
            cache.waitForReadAhead();
        }
        window.release();
        expectDiskOrZeros(seen, all, unreadable);
        // Only unreadable blocks are listed; those outside the dead line each, and the dead line from its
        // first block on (fast skipping leaves blocks after a bad one untried, and so unlisted).
        std::set<uint64_t> listed;
        for (const TBadBlockEntry& e : disk.badBlockMan().entries())
            for (int64_t b = e.fromBlock; b <= e.toBlock; ++b) listed.insert(static_cast<uint64_t>(b));
        EXPECT_TRUE(std::includes(unreadable.begin(), unreadable.end(), listed.begin(), listed.end()));
        for (uint64_t b : {70, 71, 200, 320}) EXPECT_EQ(listed.count(b), 1u) << b;
        if (mode == 0) {
            EXPECT_EQ(disk.badBlockMan().entries(),
                      (std::vector<TBadBlockEntry>{{70, 71}, {200, 200}, {320, 351}}));
        }
        const auto reads = disk.reads();
        auto readable = [&](const FakeDisk::Call& c) {
            const auto bad = unreadable.lower_bound(c.firstBlock);
            return bad == unreadable.end() || *bad >= c.firstBlock + c.count;
        };
        // The read-ahead asks for the dead line as a whole once at most (a run of lines through it, then
        // the line alone), never again and again; with its blocks listed, nobody asks for them.
        size_t aheadDeadLineReads = 0;
        for (const FakeDisk::Call& c : disk.readAheadReads())
            aheadDeadLineReads += c.firstBlock <= 320 && c.firstBlock + c.count >= 352;
        EXPECT_LE(aheadDeadLineReads, readAhead && mode != 3 ? 2u : 0u);
        if (mode == 3) {
            for (const FakeDisk::Call& c : reads) EXPECT_TRUE(readable(c)) << c.firstBlock << "+" << c.count;
        }
        // Every block after it was read once.
        size_t goodReads = 0;
        for (const FakeDisk::Call& c : reads) goodReads += c.firstBlock >= 352 && readable(c);
        for (uint64_t b = 352; b < 1024; ++b) {
            size_t n = 0;
            for (const FakeDisk::Call& c : reads)
                n += readable(c) && c.firstBlock <= b && b < c.firstBlock + c.count;
            ASSERT_EQ(n, 1u) << b;
        }
        // In windows, the 21 lines after it take a few reads.
        if (mode >= 2) {
            EXPECT_LE(goodReads, 4u);
        }
    }
}

TEST(CachedDisk, AFailedLineNeverServesTheBytesOfTheLineItReplaced) {
    FakeDisk disk(1024);
    ASSERT_TRUE(disk.open(false));
    std::set<uint64_t> dead;
    for (uint64_t b = 128; b < 160; ++b) dead.insert(b);
    disk.setUnreadable(dead);
    TCachedDisk cache(&disk, 2 * 32 * 512, 32 * 512);
    std::vector<uint8_t> buf(32 * 512);
    ASSERT_TRUE(cache.readBlocks(buf, 0));  // fills both lines with real data
    ASSERT_TRUE(cache.readBlocks(buf, 32));

    ReadStatus status;
    EXPECT_FALSE(cache.readBlocks(buf, 128, status));  // the read of this line gives up
    EXPECT_TRUE(status.gaveUp);
    EXPECT_TRUE(isZero(buf.data(), buf.size()));
    EXPECT_EQ(status.zeroFilled, (std::vector<BlockSpan>{{128, 159}}));

    // A closed disk below the cache: the read fails and the bytes are zeros, not an older line's.
    disk.close();
    std::vector<uint8_t> other(512, 0xAA);
    EXPECT_FALSE(cache.read(other, 300 * 512, status));
    EXPECT_TRUE(isZero(other.data(), other.size()));
    EXPECT_TRUE(status.skipped());
}

TEST(CachedDisk, ReadOnceReadsListUnreadableBlocksAsLinesDo) {
    FakeDisk disk(1024);
    ASSERT_TRUE(disk.open(false));
    disk.setUnreadable({70, 71, 200});
    const auto all = disk.bytes();
    TCachedDisk cache(&disk, 4 * 32 * 512, 32 * 512);
    std::vector<uint8_t> line(32 * 512);
    ASSERT_TRUE(cache.readBlocks(line, 64));  // blocks 64 to 95 (with 70 and 71) from a held line

    ReadOnceScope once;
    std::vector<uint8_t> buf(256 * 512, 0xAA);
    ReadStatus status;
    ASSERT_TRUE(cache.readBlocks(buf, 0, status));
    EXPECT_EQ(status.zeroFilled, (std::vector<BlockSpan>{{70, 71}, {200, 200}}));
    expectDiskOrZeros(buf, all, {70, 71, 200});
    // A disk below that cannot be read at all: zeros and a failed read, as a failed line gives.
    disk.close();
    std::vector<uint8_t> other(512, 0xAA);
    ReadStatus failed;
    EXPECT_FALSE(cache.readBlocks(other, 300, failed));
    EXPECT_TRUE(isZero(other.data(), other.size()));
    EXPECT_TRUE(failed.gaveUp);
    EXPECT_EQ(failed.zeroFilled, (std::vector<BlockSpan>{{300, 300}}));
}

// A reader that reads through the cache by byte offset hands nothing up but its bytes: the zeros it got
// in place of unreadable blocks are noted in every scope open on the thread, once per read, in bytes of
// the disk asked and cut to the bytes asked for; reads of other threads and after the scope are not.
TEST(CachedDisk, ZerosForUnreadableBlocksAreNotedInTheReadersScope) {
    FakeDisk disk(1024);
    ASSERT_TRUE(disk.open(false));
    disk.setUnreadable({70, 71, 200});
    TCachedDisk cache(&disk, 4 * 32 * 512, 32 * 512);
    std::vector<uint8_t> buf(3000);
    UnreadableReadsScope outer;
    {
        UnreadableReadsScope inner;
        ASSERT_TRUE(cache.read(buf, 69 * 512 + 100));  // ends 2588 bytes on: inside block 74
        EXPECT_EQ(inner.bytes(), 1024U);
        ASSERT_EQ(inner.ranges().size(), 1U);
        EXPECT_EQ(inner.ranges()[0].offset, 70U * 512);
        ReadOnceScope once;
        ASSERT_TRUE(cache.read({buf.data(), 100}, 200 * 512 + 50));
        EXPECT_EQ(inner.bytes(), 1124U);
        std::vector<uint8_t> blocks(4 * 512);
        ASSERT_TRUE(cache.readBlocks(blocks, 72));
        EXPECT_EQ(inner.bytes(), 1124U) << "blocks 72 to 75 are read whole";
        std::thread other([&] { EXPECT_TRUE(cache.read(buf, 70 * 512)); });
        other.join();
        EXPECT_EQ(inner.bytes(), 1124U) << "another thread's read";
    }
    EXPECT_EQ(outer.bytes(), 1124U);
    outer.clear();
    ASSERT_TRUE(cache.readBlocks({buf.data(), 512}, 0));
    EXPECT_FALSE(outer.any());
    // An isolated scope keeps its reads' zeros from the scopes around it; after it they are noted again.
    {
        UnreadableReadsScope isolated(UnreadableReadsScope::Nesting::Isolated);
        UnreadableReadsScope innermost;
        ASSERT_TRUE(cache.read(buf, 69 * 512 + 100));
        EXPECT_EQ(innermost.bytes(), 1024U);
        EXPECT_EQ(isolated.bytes(), 1024U);
    }
    EXPECT_FALSE(outer.any());
    ASSERT_TRUE(cache.read(buf, 69 * 512 + 100));
    EXPECT_EQ(outer.bytes(), 1024U);
}

// Bytes that start or end inside a block, read by their blocks inside a ReadOnceScope (a file's last
// bytes, as a save reads them): the disk below is asked for those blocks alone, in one read, and no line
// is filled; a line the cache holds serves its blocks. Zeros in place of an unreadable block are noted for
// the bytes asked for alone, the bytes of the block outside them are not. Bytes on block bounds read as
// readBlocks reads them; bytes off the disk are refused.
TEST(CachedDisk, BytesReadByTheirBlocksReadThoseBlocksAlone) {
    FakeDisk disk(1024);
    ASSERT_TRUE(disk.open(false));
    disk.setUnreadable({200});
    const auto all = disk.bytes();
    TCachedDisk cache(&disk, 4 * 32 * 512, 32 * 512);
    std::vector<uint8_t> line(32 * 512);
    ASSERT_TRUE(cache.readBlocks(line, 64));  // blocks 64 to 95 held
    disk.clearCalls();
    const uint64_t misses = cache.missCount();
    ReadOnceScope once;
    struct Case {
        uint64_t offset;
        size_t length;
        bool held;       // in the held line: the disk below is not read
        uint64_t zeros;  // bytes noted as unreadable
    };
    const Case cases[] = {
        {10 * 512 + 100, 2000, false, 0},  // head and tail inside blocks
        {20 * 512, 700, false, 0},         // a tail inside a block
        {66 * 512 + 1, 511, true, 0},      // inside the held line
        {300 * 512, 3 * 512, false, 0},    // whole blocks
        {1023 * 512 + 500, 12, false, 0},  // the disk's last bytes
        // Last: after a failure the disk reads block by block for a while.
        {199 * 512 + 412, 200, false, 100},  // ends 100 bytes into unreadable block 200
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        disk.clearCalls();
        UnreadableReadsScope unreadable;
        std::vector<uint8_t> out(c.length, 0xAA);
        ASSERT_TRUE(cache.readByBlocks(out, c.offset));
        std::vector<uint8_t> expected(all.begin() + static_cast<ptrdiff_t>(c.offset),
                                      all.begin() + static_cast<ptrdiff_t>(c.offset + c.length));
        if (c.zeros > 0) std::fill(expected.end() - static_cast<ptrdiff_t>(c.zeros), expected.end(), 0);
        EXPECT_EQ(out, expected);
        const uint64_t first = c.offset / 512;
        const auto count = static_cast<uint32_t>((c.offset + c.length - 1) / 512 - first + 1);
        const std::vector<FakeDisk::Call> reads = disk.reads();
        if (c.held) {
            EXPECT_TRUE(reads.empty());
        } else {
            // One read of the blocks (an unreadable one is then tried alone), none around them.
            ASSERT_FALSE(reads.empty());
            EXPECT_EQ(reads[0], (FakeDisk::Call{first, count}));
            for (const FakeDisk::Call& r : reads)
                EXPECT_TRUE(r.firstBlock >= first && r.firstBlock + r.count <= first + count) << r.firstBlock;
        }
        EXPECT_EQ(unreadable.bytes(), c.zeros);
        if (c.zeros > 0) {
            ASSERT_EQ(unreadable.ranges().size(), 1u);
            EXPECT_EQ(unreadable.ranges()[0].offset, 200u * 512);
        }
    }
    EXPECT_EQ(cache.missCount(), misses) << "no line was filled";
    std::vector<uint8_t> past(100);
    EXPECT_FALSE(cache.readByBlocks(past, 1024 * 512 - 50));
}

TEST(CachedDisk, WritesGoThroughAndEmptyTheCache) {
    FakeDisk disk(256);
    ASSERT_TRUE(disk.open(false));
    TCachedDisk cache(&disk, 4 * 16 * 512, 16 * 512);
    std::vector<uint8_t> buf(512);
    ASSERT_TRUE(cache.readBlocks(buf, 3));
    const uint64_t misses = cache.missCount();
    const std::vector<uint8_t> data(512, 0x77);
    ASSERT_TRUE(cache.writeBlocks(1, data.data(), 3));
    EXPECT_EQ(cache.lineCount(), 0u);
    ASSERT_TRUE(cache.readBlocks(buf, 3));
    EXPECT_EQ(buf, data);
    EXPECT_EQ(cache.missCount(), misses + 1);
    EXPECT_FALSE(cache.writeBlocks(2, data.data(), 255));

    SetSimulateCorruptDisk(true);
    EXPECT_FALSE(cache.writeBlocks(1, data.data(), 4));
    SetSimulateCorruptDisk(false);
    EXPECT_EQ(disk.writes().size(), 1u);
}

// A RAID set edited in place shrinks or grows under its cache: after the invalidation that follows the
// edit, the cache refuses the blocks past the set's new end (it served them as unreadable zeros) and reads
// those past its old end.
TEST(CachedDisk, AfterAnInvalidationReadsFollowTheSizeOfTheDiskBelow) {
    FakeDisk m0(256, 512, "m0"), m1(256, 512, "m1"), m2(256, 512, "m2"), m3(256, 512, "m3");
    const auto second = m1.bytes();
    const auto fourth = m3.bytes();
    auto jbod = [](uint32_t members) {
        return TRAIDParameters(TRAIDType::JBOD, members, 0, 0, TParityRotation::none);
    };
    TRAIDDisk set("edited");
    ASSERT_TRUE(set.setLayout({&m0, &m1, &m2}, jbod(3)));
    ASSERT_TRUE(set.open(false));
    TCachedDisk cache(&set, 8 * 32 * 512, 32 * 512);
    std::vector<uint8_t> block(512);
    std::vector<uint8_t> bytes(100);
    CacheWindow window;
    ASSERT_TRUE(cache.readBlocks(block, 600));

    ASSERT_TRUE(set.setLayout({&m0, &m1}, jbod(2)));
    cache.invalidate();
    EXPECT_FALSE(cache.readBlocks(block, 600));
    EXPECT_FALSE(cache.readBlocks(block, 512));
    EXPECT_FALSE(cache.read(bytes, 512 * 512));
    EXPECT_FALSE(cache.getOfsData(100, window, 600 * 512));
    EXPECT_FALSE(cache.getOfsData(1024, window, 511 * 512));
    ASSERT_TRUE(cache.readBlocks(block, 511));
    EXPECT_EQ(0, std::memcmp(block.data(), second.data() + 255 * 512, 512));

    ASSERT_TRUE(set.setLayout({&m0, &m1, &m2, &m3}, jbod(4)));
    cache.invalidate();
    ASSERT_TRUE(cache.readBlocks(block, 900));
    EXPECT_EQ(0, std::memcmp(block.data(), fourth.data() + 132 * 512, 512));
    ASSERT_TRUE(cache.read(bytes, 1023 * 512 + 412));
    EXPECT_EQ(0, std::memcmp(bytes.data(), fourth.data() + 255 * 512 + 412, 100));
    ASSERT_TRUE(cache.getOfsData(4096, window, 1016 * 512));
    EXPECT_FALSE(window.skipped());
    EXPECT_EQ(0, std::memcmp(window.data(), fourth.data() + 248 * 512, 4096));
    window.release();
    set.close();
    set.teardown();
}

// A disk that runs a step of the test when a write reaches the device, before the bytes are written.
class WriteHookDisk : public FakeDisk {
public:
    using FakeDisk::FakeDisk;
    std::function<void()> beforeWrite;

protected:
    bool writeBlocksImpl(uint32_t count, const void* buffer, uint64_t firstBlock) override {
        if (beforeWrite) beforeWrite();
        return FakeDisk::writeBlocksImpl(count, buffer, firstBlock);
    }
};

// While a write is on its way to the disk, a walk reads ahead towards the blocks it changes and another
// thread reads them: what they got is the disk of before the write, and no line keeps it.
TEST(CachedDisk, NoLineKeepsWhatTheDiskHeldBeforeAWrite) {
    WriteHookDisk disk(256);
    ASSERT_TRUE(disk.open(false));
    TCachedDisk cache(&disk, 16 * 16 * 512, 16 * 512);
    const std::vector<uint8_t> data(512, 0x77);
    std::vector<uint8_t> before(512);
    disk.beforeWrite = [&] {
        CacheWindow walk;
        walk.setReadAhead(true);
        for (uint64_t ofs = 0; ofs < 32 * 512; ofs += 1024) EXPECT_TRUE(cache.getOfsData(1024, walk, ofs));
        std::thread reader([&] { EXPECT_TRUE(cache.readBlocks(before, 40)); });
        reader.join();
    };
    ASSERT_TRUE(cache.writeBlocks(1, data.data(), 40));
    disk.beforeWrite = nullptr;
    EXPECT_NE(before, data);
    std::vector<uint8_t> after(512);
    ASSERT_TRUE(cache.readBlocks(after, 40));
    EXPECT_EQ(after, data);
    CacheWindow window;
    ASSERT_TRUE(cache.getOfsData(512, window, 40 * 512));
    EXPECT_EQ(0, std::memcmp(window.data(), data.data(), 512));
}

// The block offset of the disk below changes while a walk reads ahead on the cache's thread (the scan's
// block-offset detection): every read after the change gets the bytes at the new offset.
TEST(CachedDisk, ABlockOffsetChangedUnderAReadAheadHoldsForEveryReadAfter) {
    FakeDisk disk(512);
    ASSERT_TRUE(disk.open(false));
    const auto all = disk.bytes();
    TCachedDisk cache(&disk, 16 * 16 * 512, 16 * 512);
    std::atomic<bool> stop{false};
    std::thread walker([&] {
        CacheWindow window;
        window.setReadAhead(true);
        while (!stop)
            for (uint64_t ofs = 0; ofs + 4096 <= 512 * 512 && !stop; ofs += 2048)
                cache.getOfsData(4096, window, ofs);
    });
    for (uint32_t ofs : {100u, 0u, 511u, 7u}) {
        SCOPED_TRACE(ofs);
        ASSERT_TRUE(cache.changeDiskBelow([&] { return disk.setPhysicalBlockOfs(ofs); }));
        // The last block reaches past the disk's end: the blocks before it.
        std::vector<uint8_t> got(511 * 512);
        ASSERT_TRUE(cache.readBlocks(got, 0));
        EXPECT_EQ(0, std::memcmp(got.data(), all.data() + ofs, got.size()));
    }
    stop = true;
    walker.join();
}

// A cache whose read-ahead thread cannot be started.
class NoThreadCache : public TCachedDisk {
public:
    using TCachedDisk::TCachedDisk;
    int starts = 0;

protected:
    void startReadAheadThread(std::function<void()>) override {
        ++starts;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
};

// Without its thread the read-ahead reads nothing: the walk reads every line itself, and no line waits
// for a read that no thread does (an invalidation would wait for ever).
TEST(CachedDisk, AReadAheadThreadThatCannotStartLeavesEveryLineToTheWalk) {
    FakeDisk disk(1024);
    ASSERT_TRUE(disk.open(false));
    const auto all = disk.bytes();
    NoThreadCache cache(&disk, 16 * 32 * 512, 32 * 512);
    for (int pass = 0; pass < 2; ++pass) {
        CacheWindow window;
        window.setReadAhead(true);
        for (uint64_t ofs = 0; ofs + 4096 <= all.size(); ofs += 2048) {
            ASSERT_TRUE(cache.getOfsData(4096, window, ofs)) << pass << " " << ofs;
            ASSERT_EQ(0, std::memcmp(window.data(), all.data() + ofs, 4096)) << pass << " " << ofs;
        }
        std::thread other([&] {
            std::vector<uint8_t> buf(4096);
            EXPECT_TRUE(cache.read(buf, 3 * 32 * 512));
            EXPECT_EQ(0, std::memcmp(buf.data(), all.data() + 3 * 32 * 512, 4096));
        });
        other.join();
        cache.invalidate();
    }
    EXPECT_EQ(cache.starts, 1);
}

// A walk reading ahead (with the scan's trailing window), readers at random places, a writer and an
// invalidator on one cache at once: the readers get the disk's bytes outside the blocks written, and
// once all are done every line the cache serves holds what the disk holds.
TEST(CachedDisk, AReadAheadBesideReadersWritesAndInvalidationsServesTheDisksBytes) {
    FakeDisk disk(2048);
    ASSERT_TRUE(disk.open(false));
    const auto original = disk.bytes();
    TCachedDisk cache(&disk, 16 * 16 * 512, 16 * 512);
    constexpr uint64_t kWrittenFirst = 1024, kWrittenEnd = 1280;  // blocks the writer changes
    std::atomic<int> wrong{0};
    auto check = [&](const uint8_t* data, uint64_t offset, uint64_t length) {
        for (uint64_t i = 0; i < length; ++i) {
            const uint64_t block = (offset + i) / 512;
            if ((block < kWrittenFirst || block >= kWrittenEnd) && data[i] != original[offset + i]) {
                ++wrong;
                return;
            }
        }
    };
    std::atomic<int> walking{1};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        CacheWindow window, trailing;
        window.setReadAhead(true);
        trailing.setReadAhead(true);
        for (int pass = 0; pass < 3; ++pass) {
            for (uint64_t ofs = 0; ofs + 8192 <= original.size(); ofs += 512) {
                if (!cache.getOfsData(8192, window, ofs))
                    ++wrong;
                else
                    check(window.data(), ofs, 8192);
                if (ofs % 8192 == 4096 && cache.getOfsData(8192, trailing, ofs - 4096))
                    check(trailing.data(), ofs - 4096, 8192);
            }
        }
        walking = 0;
    });
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937_64 rng(t);
            CacheWindow window;
            std::vector<uint8_t> buf;
            while (walking) {
                const uint64_t offset = rng() % (original.size() - 20000);
                const size_t length = static_cast<size_t>(1 + rng() % 20000);
                if (rng() % 2) {
                    if (!cache.getOfsData(static_cast<uint32_t>(length), window, offset))
                        ++wrong;
                    else
                        check(window.data(), offset, length);
                } else {
                    buf.resize(length);
                    if (!cache.read(buf, offset))
                        ++wrong;
                    else
                        check(buf.data(), offset, length);
                }
            }
        });
    }
    threads.emplace_back([&] {
        std::mt19937_64 rng(99);
        for (uint8_t round = 1; walking; ++round) {
            const uint32_t count = static_cast<uint32_t>(1 + rng() % 8);
            const std::vector<uint8_t> data(count * 512, round);
            if (!cache.writeBlocks(count, data.data(),
                                   kWrittenFirst + rng() % (kWrittenEnd - kWrittenFirst - 8)))
                ++wrong;
        }
    });
    threads.emplace_back([&] {
        while (walking) cache.invalidate();
    });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    std::vector<uint8_t> now(original.size());
    ASSERT_TRUE(cache.readBlocks(now, 0));
    EXPECT_EQ(now, disk.bytes());
}

}  // namespace
}  // namespace salvor
