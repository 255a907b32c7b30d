/*
 * Tests the two stacked streams that read a disk through its cache: positions, byte order, bounds,
 * logging, read notification and pattern search. StreamRig builds the chain from fake disk to
 * cache to raw stream to comfort stream, and keeps a plain copy of the disk's bytes to compare
 * with. Randomised tests check the streams against simple reference code, Model for reads and a
 * plain loop for searches, while table-driven tests pin single edge cases. The cache lines are
 * tiny, so that ordinary reads often run over a line's edge.
 */
#include "carving/data_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "support/captured_log.h"
#include "support/fake_disk.h"

namespace salvor {
namespace {

using test::CapturedLog;
using test::FakeDisk;

// 2048 bytes, four blocks. The offsets chosen in the tests below are derived from this size.
constexpr uint32_t kLineBytes = 4 * 512;

// A fake disk behind a read cache of small lines, so that short accesses cross lines often, with the
// two streams the carving analysers read through.
struct StreamRig {
    // The cache gets room for two lines only, so moving around the disk soon makes it reuse a
    // line's buffer.
    explicit StreamRig(uint64_t blocks, bool zeros = false)
        : disk(blocks), opened(disk.open(false)), cache(&disk, 2 * kLineBytes, kLineBytes) {
        if (zeros) disk.setBytes(0, std::vector<uint8_t>(blocks * 512));
        bytes = disk.bytes();
    }
    // Data goes straight to the disk, behind the cache's back, so the cache must forget its lines
    // and the reference copy must be renewed. The streams themselves are not told; the tests here
    // put their data before their first read.
    void put(uint64_t offset, const std::vector<uint8_t>& data) {
        disk.setBytes(offset, data);
        bytes = disk.bytes();
        cache.invalidate();
    }

    FakeDisk disk;
    // Members are initialised in the order of their declaration, so the disk is opened before the
    // cache is built on it. The streams follow last because each takes the address of the member
    // below it in the chain.
    bool opened;
    TCachedDisk cache;
    std::vector<uint8_t> bytes;
    TDiskDataStream raw{&cache};
    TComfortDataStream stream{&raw};
};

// What the streams must answer, worked out on the bytes alone.
struct Model {
    const std::vector<uint8_t>& bytes;
    uint64_t pos = 0;
    bool little = true;

    // Past the end a byte reads as 0 and the position stays, so it can reach the size but not pass
    // it.
    uint8_t byte() { return pos < bytes.size() ? bytes[pos++] : 0; }
    uint64_t value(int width) {
        uint64_t v = 0;
        for (int i = 0; i < width; ++i) {
            const uint64_t b = byte();
            // With only AA BB left, a 4-byte value is 0x0000BBAA in little endian and 0xAABB0000
            // in big endian, and the position ends at the size.
            v = little ? v | b << (8 * i) : v << 8 | b;
        }
        return v;
    }
};

TEST(DataStream, RandomAccessesAgreeWithTheBytes) {
    StreamRig rig(64);
    const uint64_t size = rig.bytes.size();
    ASSERT_EQ(rig.stream.getSize(), size);
    Model model{rig.bytes};
    // The fixed seed lets a failing step be repeated with the same build. Position and byte order
    // carry over from one step to the next, so the model must follow failed operations too.
    std::mt19937_64 rng(11);
    for (int i = 0; i < 20000; ++i) {
        SCOPED_TRACE(testing::Message() << "step " << i << " at " << model.pos);
        ASSERT_EQ(rig.stream.getPosition(), model.pos);
        const int op = static_cast<int>(rng() % 9);
        if (op == 0) {
            // Near a line edge, near the disk's end, or anywhere.
            uint64_t to = rng() % size;
            // For 3000 the next line edge is 4096, so the target lies between 4088 and 4096: a
            // wide read from there often needs two lines.
            if (rng() % 2) to = std::min(size - 1, (to / kLineBytes + 1) * kLineBytes - rng() % 9);
            if (rng() % 8 == 0) to = size - 1 - rng() % 9;
            ASSERT_TRUE(rig.stream.seek(TDataStream::kFromStart, static_cast<int64_t>(to)));
            model.pos = to;
        } else if (op == 1) {
            const bool little = rng() % 2;
            rig.stream.setLittleEndian(little);
            model.little = little;
        } else if (op <= 5) {
            // Operations 2 to 5 give the widths 1, 2, 4 and 8.
            const int width = 1 << (op - 2);
            ASSERT_EQ(rig.stream.readValue(width), model.value(width)) << "width " << width;
        } else if (op == 6) {
            const uint32_t n = 1 + static_cast<uint32_t>(rng() % (rng() % 4 ? 16 : 3 * kLineBytes));
            const auto got = rig.stream.getData(n);
            // getData gives all or nothing: a request that runs past the end returns no bytes and
            // leaves the position alone, whereas Read below returns what is left and moves to the
            // end.
            if (model.pos + n > size) {
                ASSERT_TRUE(got.empty());
            } else {
                ASSERT_EQ(got.size(), n);
                ASSERT_EQ(0, std::memcmp(got.data(), rig.bytes.data() + model.pos, n));
                model.pos += n;
            }
        } else if (op == 7) {
            const uint32_t n = 1 + static_cast<uint32_t>(rng() % (3 * kLineBytes));
            std::vector<uint8_t> buf(n);
            const uint32_t expected = static_cast<uint32_t>(std::min<uint64_t>(n, size - model.pos));
            ASSERT_EQ(rig.stream.Read(n, buf.data()), expected);
            ASSERT_EQ(0, std::memcmp(buf.data(), rig.bytes.data() + model.pos, expected));
            model.pos += expected;
        } else {
            // The next bytes, the last one changed half of the time; past the end the compare fails.
            const uint64_t k = 1 + rng() % 5;
            std::vector<uint8_t> want(k);
            // Bytes past the end are wanted as 0, just what a reader returns there. The compare
            // must fail all the same, so padding cannot pass for a match.
            for (uint64_t j = 0; j < k; ++j) want[j] = model.pos + j < size ? rig.bytes[model.pos + j] : 0;
            const bool changed = rng() % 2;
            if (changed) want.back() ^= 1;
            const bool fits = model.pos + k <= size;
            ASSERT_EQ(rig.stream.compareBytes(want), fits && !changed);
            // A mismatch moves the position as far as a match does; a compare that does not fit
            // moves it to the disk's end.
            model.pos += fits ? k : size - model.pos;
        }
    }
}

TEST(DataStream, EdgeCasesOfTheChecks) {
    StreamRig rig(512);  // 256 KiB
    const uint64_t size = rig.bytes.size();
    CapturedLog log;
    // One byte more than the largest accepted count, so that a wrongly accepted read fails the
    // test and does not overrun the buffer.
    std::vector<uint8_t> buf(100001);

    EXPECT_EQ(rig.stream.Read(100001, buf.data()), 0u);
    EXPECT_TRUE(log.has(TLogLevel::Error, "TDataStream.Read error: parameter mismatch (cnt=100001)"));
    EXPECT_EQ(rig.stream.Read(-1, buf.data()), 0u);
    EXPECT_EQ(rig.stream.Read(0, buf.data()), 0u);
    EXPECT_TRUE(log.has(TLogLevel::Error, "TDataStream.Read error reading: count is negative or zero!"));
    // Refused reads do not move the position. The next call shows that 100000 itself is still
    // accepted.
    EXPECT_EQ(rig.stream.getPosition(), 0u);
    EXPECT_EQ(rig.stream.Read(100000, buf.data()), 100000u);
    EXPECT_EQ(0, std::memcmp(buf.data(), rig.bytes.data(), 100000));
    EXPECT_TRUE(rig.stream.getData(100001).empty());
    EXPECT_TRUE(log.has(TLogLevel::Error, "TDiskDataStream.getData error: parameter mismatch (cnt=100001)"));
    EXPECT_TRUE(rig.stream.getData(-5).empty());
    EXPECT_TRUE(
        log.has(TLogLevel::Error, "TDiskDataStream.getData error reading: count is negative or zero!"));
    EXPECT_EQ(rig.stream.getPosition(), 100000u);

    // 4 bytes before the end: Read is cut, getData refused.
    log.clear();
    // Offsets from the end count backwards and are given as positive numbers: 4 means size - 4.
    ASSERT_TRUE(rig.stream.seek(TDataStream::kFromEnd, 4));
    EXPECT_EQ(rig.stream.getData(10).size(), 0u);
    EXPECT_TRUE(log.has(TLogLevel::Error, "TDiskDataStream.getData error: cannot read after file end"));
    EXPECT_EQ(rig.stream.getPosition(), size - 4);
    EXPECT_EQ(rig.stream.Read(10, buf.data()), 4u);
    EXPECT_TRUE(log.has(TLogLevel::Error, "TDataStream.Read error: cannot read after stream end"));
    EXPECT_EQ(0, std::memcmp(buf.data(), rig.bytes.data() + size - 4, 4));
    EXPECT_EQ(rig.stream.getPosition(), size);
    // A reader at the end gives 0 and stays; so does a short string.
    EXPECT_EQ(rig.stream.readDWord(), 0u);
    EXPECT_EQ(rig.stream.getPosition(), size);
    ASSERT_TRUE(rig.stream.seek(TDataStream::kFromEnd, 2));
    EXPECT_EQ(rig.stream.readString(3), "");
    ASSERT_TRUE(rig.stream.seek(TDataStream::kFromEnd, 2));
    // The two bytes that exist do match; only the third, past the end, makes the compare fail.
    EXPECT_FALSE(rig.stream.compareBytes(std::vector<uint8_t>{rig.bytes[size - 2], rig.bytes[size - 1], 0}));

    // Seeks: the size itself and before 0 are refused and logged; origin 2 counts from the end.
    log.clear();
    ASSERT_TRUE(rig.stream.seek(TDataStream::kFromStart, 0));
    // Reading can leave the position at the size, but a seek reaches size - 1 at most.
    EXPECT_FALSE(rig.stream.seek(TDataStream::kFromStart, static_cast<int64_t>(size)));
    EXPECT_TRUE(log.has(TLogLevel::Error, ">>>>>> ComfortDataStream error seeking"));
    EXPECT_FALSE(rig.stream.seek(TDataStream::kFromCurrent, -1));
    EXPECT_FALSE(rig.stream.seek(7, 0));
    EXPECT_EQ(rig.stream.getPosition(), 0u);
    ASSERT_TRUE(rig.stream.seek(TDataStream::kFromEnd, 1));
    EXPECT_EQ(rig.stream.getPosition(), size - 1);

    // The stack of positions.
    log.clear();
    rig.stream.pop();
    EXPECT_TRUE(log.has(TLogLevel::Error, ">>>>> ERROR: stack is empty!"));
    EXPECT_EQ(rig.stream.getPosition(), size - 1);
    // The positions nest: 1000 is pushed, the 8-byte read leads to 1008, which is pushed too, and
    // the two pops return to 1008 and then 1000.
    ASSERT_TRUE(rig.stream.seek(TDataStream::kFromStart, 1000));
    rig.stream.push();
    rig.stream.readQWord();
    rig.stream.push();
    rig.stream.readString(20);
    rig.stream.pop();
    EXPECT_EQ(rig.stream.getPosition(), 1008u);
    rig.stream.pop();
    EXPECT_EQ(rig.stream.getPosition(), 1000u);
    EXPECT_EQ(rig.stream.stackDepth(), 0u);
}

TEST(DataStream, ReadNotificationSeesEveryAccess) {
    StreamRig rig(8);
    std::vector<std::pair<uint32_t, uint64_t>> raw;
    std::vector<std::pair<uint32_t, uint64_t>> comfort;
    rig.stream.readDWord();  // the bytes around are borrowed now: later reads take the inline path
    rig.raw.OnRead = [&](TDataStream* s, uint32_t n, uint64_t at) {
        EXPECT_EQ(s, &rig.raw);
        raw.emplace_back(n, at);
    };
    rig.stream.OnRead = [&](TDataStream*, uint32_t n, uint64_t at) { comfort.emplace_back(n, at); };
    rig.stream.readWord();
    rig.stream.readByte();
    uint8_t buf[10];
    rig.stream.Read(10, buf);
    rig.stream.getData(3);
    rig.stream.search(std::vector<uint8_t>{0xFF, 0xD9}, 5);
    // Each access is reported by one of the streams, not both. Value reads reach the raw stream's
    // callback byte by byte, the word at 4 as {1, 4} and {1, 5}, and the search reports its 5-byte
    // window at 20. Read and getData are reported by the comfort stream with their whole count.
    EXPECT_EQ(raw, (std::vector<std::pair<uint32_t, uint64_t>>{{1, 4}, {1, 5}, {1, 6}, {5, 20}}));
    EXPECT_EQ(comfort, (std::vector<std::pair<uint32_t, uint64_t>>{{10, 7}, {3, 17}}));
}

TEST(DataStream, ByteOrderAndPaddedValues) {
    StreamRig rig(8);
    // The first 8 bytes serve the table, the last 4 the byte order scope at the end.
    rig.put(0, {1, 2, 3, 4, 5, 6, 7, 8, 0xAA, 0xBB, 0xCC, 0xDD});
    struct Case {
        const char* what;
        bool little;
        int padded;  // 0: readValue(width), else readPaddedValue(width)
        int width;
        uint64_t value;
        uint64_t consumed;
    };
    // A padded value takes up 4 bytes whatever its width: the big-endian word uses 01 02 and skips
    // 03 04. Widths that are not supported, 3 and padded 8, give 0 and consume nothing.
    const Case cases[] = {
        {"dword little", true, 0, 4, 0x04030201, 4},
        {"dword big", false, 0, 4, 0x01020304, 4},
        {"qword little", true, 0, 8, 0x0807060504030201, 8},
        {"qword big", false, 0, 8, 0x0102030405060708, 8},
        {"word big", false, 0, 2, 0x0102, 2},
        {"width 3", true, 0, 3, 0, 0},
        {"padded byte", true, 1, 1, 0x01, 4},
        {"padded word big", false, 1, 2, 0x0102, 4},
        {"padded dword", true, 1, 4, 0x04030201, 4},
        {"padded width 8", true, 1, 8, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(rig.stream.seek(TDataStream::kFromStart, 0));
        rig.stream.setLittleEndian(c.little);
        EXPECT_EQ(c.padded ? rig.stream.readPaddedValue(c.width) : rig.stream.readValue(c.width), c.value);
        EXPECT_EQ(rig.stream.getPosition(), c.consumed);
    }
    rig.stream.setLittleEndian(true);
    ASSERT_TRUE(rig.stream.seek(TDataStream::kFromStart, 8));
    {
        // The inner braces end the scope before the next checks, which need little endian to be
        // back: AA BB is read as 0xAABB inside, CC DD as 0xDDCC after it.
        BigEndianScope big(rig.stream);
        EXPECT_EQ(rig.stream.readWord(), 0xAABB);
    }
    EXPECT_TRUE(rig.stream.isLittleEndian());
    EXPECT_EQ(rig.stream.readWord(), 0xDDCC);
}

TEST(DataStream, SearchFindsEveryMatchWithinTheLimitAndTheDisk) {
    const uint64_t size = 512 * 512;  // lines of 2 KiB, search steps of 64 KiB
    struct Case {
        const char* what;
        uint64_t at;                // where the data is put
        std::vector<uint8_t> data;  // put at `at`
        uint64_t from;              // search start
        std::vector<uint8_t> pattern;
        // Counted in bytes from the search start, and the whole match must fit inside: with start
        // 1000 and limit 4, a two-byte match may begin at 1002 but not at 1003.
        int64_t limit;
        int64_t found;   // match offset, or -1
        // A search without a match stops at the end of the range it covered, 1000 + 4 = 1004, or
        // at the disk's end if that comes first. With limit 0 or a pattern over 1024 bytes it does
        // not move.
        uint64_t after;  // position when not found
    };
    const std::vector<uint8_t> ab = {0x41, 0x42};
    const std::vector<uint8_t> eoi = {0xFF, 0xD9};
    const Case cases[] = {
        {"plain", 1000, {0x78, 0x78, 0x41, 0x42}, 1000, ab, 10, 1002, 0},
        {"inside a partial match", 1000, {0x41, 0x41, 0x42}, 1000, ab, 10, 1001, 0},
        {"fill byte before EOI", 1000, {0xFF, 0xFF, 0xD9}, 1000, eoi, 10, 1001, 0},
        {"MPEG pack after an extra zero", 1000, {0, 0, 0, 1, 0xBA}, 1000, {0, 0, 1, 0xBA}, 10, 1001, 0},
        {"ends exactly at the limit", 1000, {0x78, 0x78, 0x41, 0x42}, 1000, ab, 4, 1002, 0},
        {"one byte past the limit", 1000, {0x78, 0x78, 0x78, 0x41, 0x42}, 1000, ab, 4, -1, 1004},
        {"across a cache line", kLineBytes - 1, eoi, 100, eoi, 10000, kLineBytes - 1, 0},
        {"across a search step", 65535, eoi, 0, eoi, 200000, 65535, 0},
        {"long pattern across a search step", 65536 - 500, std::vector<uint8_t>(1024, 0x5A), 3,
         std::vector<uint8_t>(1024, 0x5A), 100000, 65536 - 500, 0},
        {"last bytes of the disk", size - 2, eoi, size - 70000, eoi, 1 << 30, static_cast<int64_t>(size - 2),
         0},
        {"limit past the disk end", size - 2, {0, 0}, size - 100, eoi, 1 << 30, -1, size},
        {"limit 0", 1000, ab, 1000, ab, 0, -1, 1000},
        {"pattern too long", 1000, ab, 1000, std::vector<uint8_t>(1025, 0x41), 100, -1, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A zeroed disk for each case, so that no pattern turns up by chance and no cached line is
        // left from the case before.
        StreamRig fresh(512, true);
        fresh.put(c.at, c.data);
        ASSERT_TRUE(fresh.stream.seek(TDataStream::kFromStart, static_cast<int64_t>(c.from)));
        CapturedLog log;
        const bool found = fresh.stream.search(c.pattern, c.limit);
        EXPECT_EQ(found, c.found >= 0);
        EXPECT_EQ(fresh.stream.getPosition(), c.found >= 0 ? static_cast<uint64_t>(c.found) : c.after);
        // Neither a limit beyond the disk's end nor a pattern that is too long counts as an error
        // worth logging.
        EXPECT_EQ(log.countAt(TLogLevel::Error), 0) << log.all();
    }
}

TEST(DataStream, SearchAgreesWithANaiveSearch) {
    StreamRig rig(64);
    // Bytes from a small alphabet make many partial and overlapping matches.
    std::mt19937_64 rng(5);
    std::vector<uint8_t> data(rig.bytes.size());
    for (auto& b : data) b = static_cast<uint8_t>(0xF0 + rng() % 3);
    rig.put(0, data);
    for (int i = 0; i < 400; ++i) {
        std::vector<uint8_t> pattern(1 + rng() % 5);
        for (auto& b : pattern) b = static_cast<uint8_t>(0xF0 + rng() % 3);
        const uint64_t from = rng() % data.size();
        const int64_t limit = 1 + static_cast<int64_t>(rng() % 300);
        int64_t expected = -1;
        // The last start allowed is the one whose match ends on the limit or the disk's end: from
        // 100 with limit 10, a 3-byte pattern may start at 107 at the latest.
        for (uint64_t p = from; p + pattern.size() <= std::min<uint64_t>(data.size(), from + limit); ++p) {
            if (std::equal(pattern.begin(), pattern.end(), data.begin() + static_cast<ptrdiff_t>(p))) {
                expected = static_cast<int64_t>(p);
                break;
            }
        }
        ASSERT_TRUE(rig.stream.seek(TDataStream::kFromStart, static_cast<int64_t>(from)));
        ASSERT_EQ(rig.stream.search(pattern, limit), expected >= 0) << i;
        if (expected >= 0) {
            ASSERT_EQ(rig.stream.getPosition(), static_cast<uint64_t>(expected)) << i;
        }
    }
}

TEST(DataStream, UnreadableBlocksReadAsZerosNotAsStaleBytes) {
    StreamRig rig(64);
    // Block 21 covers bytes 10752 to 11263 and shares its cache line with blocks 20, 22 and 23,
    // which must keep their contents although part of the line cannot be read.
    rig.disk.setUnreadable({21});
    // Fill both cache lines with other data first, so that a recycled line buffer holds old bytes.
    for (uint64_t ofs = 0; ofs < 8 * kLineBytes; ofs += kLineBytes) {
        ASSERT_TRUE(rig.stream.seek(TDataStream::kFromStart, static_cast<int64_t>(ofs)));
        rig.stream.readDWord();
    }
    const uint64_t bad = 21 * 512;
    ASSERT_TRUE(rig.stream.seek(TDataStream::kFromStart, static_cast<int64_t>(bad - 4)));
    // The last four good bytes, joined in little endian. The top byte is widened to uint32_t
    // first, because shifting it by 24 as an int could run into the sign bit.
    EXPECT_EQ(rig.stream.readDWord(), FakeDisk::patternByte(bad - 4) | FakeDisk::patternByte(bad - 3) << 8 |
                                          FakeDisk::patternByte(bad - 2) << 16 |
                                          uint32_t{FakeDisk::patternByte(bad - 1)} << 24);
    EXPECT_EQ(rig.stream.readDWord(), 0u);
    // The 4 bytes just read and these 508 make up the whole bad block, so the byte after them is
    // the first of block 22.
    const auto block = rig.stream.getData(512 - 4);
    ASSERT_EQ(block.size(), 508u);
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(rig.stream.readByte(), FakeDisk::patternByte(bad + 512));
    std::vector<uint8_t> buf(3 * 512);
    ASSERT_TRUE(rig.stream.seek(TDataStream::kFromStart, static_cast<int64_t>(bad - 512)));
    // The same block once more through a single Read over blocks 20 to 22: the full count is
    // returned, with zeros only in the middle.
    ASSERT_EQ(rig.stream.Read(static_cast<int64_t>(buf.size()), buf.data()), buf.size());
    for (size_t i = 0; i < buf.size(); ++i) {
        const uint64_t ofs = bad - 512 + i;
        ASSERT_EQ(buf[i], ofs / 512 == 21 ? 0 : FakeDisk::patternByte(ofs)) << ofs;
    }
}

}  // namespace
}  // namespace salvor
