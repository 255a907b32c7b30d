/*
 * Checks that a seekable stream over a volume item gives the right bytes and keeps its position
 * right. MemoryItem stands under the stream in most tests: it serves a known byte pattern, can cap
 * each answer and counts the reads that reach it. The last test replaces it with a real file found
 * through a mounted TOSVolume and compares sequential and random reads with the data written to
 * it.
 */
#include "engine/volume_item_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "engine/os_volume.h"
#include "engine/volume_item.h"
#include "platform/temp_folder.h"

namespace salvor {
namespace {

// An item over bytes in memory whose reader answers at most maxPerCall bytes per call.
class MemoryItem : public TVolumeItem {
public:
    MemoryItem(std::string data, int32_t maxPerCall)
        : TVolumeItem("memory", nullptr, false), fData(std::move(data)), fMaxPerCall(maxPerCall) {}

    int64_t getFileSize() override { return static_cast<int64_t>(fData.size()); }
    // The call is counted before the early return, so even a read that gives nothing shows up in
    // calls. The offset check must come before the subtraction below, which is unsigned and would
    // wrap to a huge length for an offset past the end.
    size_t readFileAt(std::span<uint8_t> out, uint64_t offset) override {
        ++calls;
        if (out.empty() || offset >= fData.size()) return 0;
        const auto n =
            std::min<uint64_t>({out.size(), static_cast<uint64_t>(fMaxPerCall), fData.size() - offset});
        std::memcpy(out.data(), fData.data() + offset, static_cast<size_t>(n));
        return static_cast<size_t>(n);
    }
    bool addChildren(int32_t) override { return false; }

    int calls = 0;

private:
    std::string fData;
    int32_t fMaxPerCall;
};

// Multiplying by 7 alone would repeat every 256 bytes, and a read displaced by 256 would go
// unnoticed. Adding i / 256 shifts each such stretch by one: byte 0 is 0 and byte 256 is 1. The
// whole pattern repeats after 65536 bytes.
std::string pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return s;
}

TEST(VolumeItemStream, ReadsUpToTheItemsSizeFromAnyPosition) {
    const std::string data = pattern(10000);
    MemoryItem item(data, std::numeric_limits<int32_t>::max());
    TVolumeItemStream stream(&item);
    EXPECT_EQ(stream.getSize(), 10000);
    char buffer[4096];

    // Near the end: only what is left, and the position stops at the end.
    EXPECT_EQ(stream.Seek(-100, SeekOrigin::End), 9900);
    EXPECT_EQ(stream.Read(buffer, sizeof buffer), 100);
    EXPECT_TRUE(std::string(buffer, 100) == data.substr(9900));
    EXPECT_EQ(stream.getPosition(), 10000);
    EXPECT_EQ(stream.Read(buffer, sizeof buffer), 0);

    struct Case {
        const char* what;
        int64_t offset;
        SeekOrigin origin;
        int64_t position;  // after the seek
        int64_t readable;  // bytes the next read of 4096 gives
    };
    // All rows share one stream, so their order matters: the Current rows start from wherever the
    // row before stopped reading. Seeking outside the item is allowed, on both sides, and a read
    // there gives 0 bytes.
    const Case cases[] = {
        {"start", 0, SeekOrigin::Beginning, 0, 4096},
        {"middle", 5000, SeekOrigin::Beginning, 5000, 4096},
        // From the position the read before left (9096, then 10000).
        {"back from there", -1096, SeekOrigin::Current, 8000, 2000},
        {"back to the second byte", -9999, SeekOrigin::Current, 1, 4096},
        {"end", 0, SeekOrigin::End, 10000, 0},
        {"past the end", 50, SeekOrigin::End, 10050, 0},
        {"before the start", -1, SeekOrigin::Beginning, -1, 0},
        {"far before the start", -20000, SeekOrigin::End, -10000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(stream.Seek(c.offset, c.origin), c.position);
        EXPECT_EQ(stream.Read(buffer, sizeof buffer), c.readable);
        // The comparison is skipped when nothing was read because the position may be 10050 or -1,
        // and substr throws for a start beyond the string.
        if (c.readable > 0) {
            EXPECT_TRUE(std::string(buffer, c.readable) == data.substr(c.position, c.readable));
        }
        EXPECT_EQ(stream.getPosition(), c.position + c.readable);
    }

    // A position that does not fit 64 bits is refused and the old one kept.
    stream.Seek(10, SeekOrigin::Beginning);
    // From 10, the largest offset would overflow. The return value alone proves little, since a
    // seek to position -1 also returns -1 in the table above; the unchanged position shows that
    // this one was refused.
    EXPECT_EQ(stream.Seek(std::numeric_limits<int64_t>::max(), SeekOrigin::Current), -1);
    EXPECT_EQ(stream.getPosition(), 10);
}

TEST(VolumeItemStream, WritesAndResizesNothing) {
    MemoryItem item(pattern(100), 100);
    TVolumeItemStream stream(&item);
    stream.Seek(40, SeekOrigin::Beginning);
    EXPECT_EQ(stream.Write("abc", 3), 0);
    EXPECT_FALSE(stream.SetSize(10));
    EXPECT_EQ(stream.getPosition(), 40);
    EXPECT_EQ(stream.getSize(), 100);
    // Neither the seek, the refused changes nor the size query may touch the item's reader.
    EXPECT_EQ(item.calls, 0);
}

TEST(VolumeItemStream, AShortAnswerMovesThePositionOnlyByWhatCame) {
    const std::string data = pattern(1000);
    MemoryItem item(data, 300);
    TVolumeItemStream stream(&item);
    char buffer[1000];
    // The item gives at most 300 bytes a call, and the stream passes that on instead of asking
    // again for the other 700. A caller that needs more has to loop until a read gives 0.
    EXPECT_EQ(stream.Read(buffer, 1000), 300);
    EXPECT_EQ(stream.getPosition(), 300);
    EXPECT_TRUE(std::string(buffer, 300) == data.substr(0, 300));
    EXPECT_EQ(stream.Read(buffer, 1000), 300);
    EXPECT_TRUE(std::string(buffer, 300) == data.substr(300, 300));
    EXPECT_EQ(stream.getPosition(), 600);
}

TEST(VolumeItemStream, GivesTheBytesOfARealFileThroughAnyPattern) {
    test::TempFolder folder;
    // The extra 17 bytes keep the size from being a multiple of any chunk below, so the sequential
    // passes also meet a short read at the end.
    const std::string data = pattern(3 * 1024 * 1024 + 17);
    test::writeFile(folder / "big.bin", data);
    TOSVolume volume(folder.path(), nullptr);
    ASSERT_TRUE(volume.mount(true));
    ASSERT_TRUE(volume.getRootItem()->addChildren(0));
    // The folder holds a single file, so child 0 is big.bin. The item is reached through the
    // volume, which has to outlive the stream.
    TVolumeItem* item = volume.getRootItem()->getChild(0, true);
    ASSERT_NE(item, nullptr);
    TVolumeItemStream stream(item);
    ASSERT_EQ(stream.getSize(), static_cast<int64_t>(data.size()));

    // Sequential reads of awkward sizes give the file whole.
    for (int64_t chunk : {4095, 65536, 1 << 22}) {
        SCOPED_TRACE(chunk);
        stream.Seek(0, SeekOrigin::Beginning);
        std::string all;
        std::string buffer(static_cast<size_t>(chunk), '\0');
        for (int64_t n; (n = stream.Read(buffer.data(), chunk)) > 0;)
            all.append(buffer, 0, static_cast<size_t>(n));
        EXPECT_TRUE(all == data);
    }

    // Random seeks from every origin give the bytes at that place.
    std::mt19937_64 random(12345);
    std::string buffer(100000, '\0');
    for (int i = 0; i < 200; ++i) {
        const auto target = static_cast<int64_t>(random() % (data.size() + 1000));
        const auto count = static_cast<int64_t>(random() % buffer.size());
        switch (i % 3) {
        case 0: stream.Seek(target, SeekOrigin::Beginning); break;
        // The offset is taken from where the previous read ended, so this also depends on that
        // read having moved the position correctly.
        case 1: stream.Seek(target - stream.getPosition(), SeekOrigin::Current); break;
        default: stream.Seek(target - static_cast<int64_t>(data.size()), SeekOrigin::End); break;
        }
        ASSERT_EQ(stream.getPosition(), target);
        // Near the end only the rest of the file can come: with 45 bytes left, a request for 1000
        // must give 45.
        const int64_t expected = std::clamp<int64_t>(static_cast<int64_t>(data.size()) - target, 0, count);
        ASSERT_EQ(stream.Read(buffer.data(), count), expected) << "at " << target;
        ASSERT_EQ(buffer.compare(0, static_cast<size_t>(expected), data, static_cast<size_t>(target),
                                 static_cast<size_t>(expected)),
                  0)
            << "at " << target;
    }
}

}  // namespace
}  // namespace salvor
