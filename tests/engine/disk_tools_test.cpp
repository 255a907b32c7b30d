// The engine's whole-disk tools over a FAT fixture image served by a disk whose blocks can be made
// unreadable or unwritable: image, copy, restore, refresh and disk wipe, their bad-block lists and
// refusals, and their result: a tool that went through over unreadable blocks is completed, but gives
// false, for not all of the disk was read.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/settings_sandbox.h"
#include "disk/bad_block_man.h"
#include "disk/image_disk.h"
#include "engine/disk_tools.h"
#include "engine/recovery.h"
#include "fs/fat/fat_fixtures.h"
#include "platform/temp_folder.h"
#include "support/captured_log.h"
#include "support/fake_disk.h"
#include "support/faulty_image.h"
#include "support/scratch_mounts.h"

namespace salvor::test {
namespace {

constexpr uint64_t kBlock = 512;

// The bytes expected of an image or copy: the source, with each unreadable block holding the pattern.
std::vector<uint8_t> withPattern(std::vector<uint8_t> bytes, const std::set<uint64_t>& bad) {
    const size_t n = std::strlen(kUnreadableFill);
    for (uint64_t b : bad)
        for (uint64_t i = 0; i < kBlock; ++i)
            bytes[b * kBlock + i] = static_cast<uint8_t>(kUnreadableFill[i % n]);
    return bytes;
}

std::vector<uint8_t> fileBytes(const std::string& path) {
    const std::string s = readFile(path);
    return {s.begin(), s.end()};
}

class DiskToolsTest : public ::testing::Test {
protected:
    // A disk that serves the FAT12 fixture image, with the blocks given unreadable; false to skip.
    bool loadFixture(const std::set<uint64_t>& unreadable) {
        std::string whyNot;
        const std::string image = fatImage("fat12.img", &whyNot);
        if (image.empty()) {
            fWhyNot = whyNot;
            return false;
        }
        source = fileBytes(image);
        disk = std::make_unique<FakeDisk>(source.size() / kBlock, kBlock, "src");
        disk->setBytes(0, source);
        disk->setUnreadable(unreadable);
        engine = std::make_unique<TRecovery>();
        // Several chunks, so that bad blocks fall inside and at the edges of chunks.
        engine->getScanParams().ScanBurstSize = 64 * 1024;
        return true;
    }
    // The last tool went through the whole disk, though it gave false (blocks could not be read).
    bool lastToolCompleted() const {
        return engine->getLastDiskTool() != nullptr && engine->getLastDiskTool()->completed();
    }
    std::vector<BlockSpan> spans(const std::set<uint64_t>& blocks) {
        std::vector<BlockSpan> out;
        for (uint64_t b : blocks) {
            if (!out.empty() && out.back().last + 1 == b)
                out.back().last = b;
            else
                out.push_back({b, b});
        }
        return out;
    }

    SettingsSandbox sandbox;
    TempFolder dir;
    std::string fWhyNot;
    std::vector<uint8_t> source;
    std::unique_ptr<FakeDisk> disk;
    std::unique_ptr<TRecovery> engine;
};

TEST_F(DiskToolsTest, ImageAndCopyHoldThePatternExactlyAtTheListedUnreadableBlocks) {
    const std::set<uint64_t> bad = {0, 5, 6, 7, 127, 128, 1000, 2879};
    if (!loadFixture(bad)) GTEST_SKIP() << fWhyNot;
    const std::vector<uint8_t> expected = withPattern(source, bad);

    const std::string file = dir / "disk.img";
    EXPECT_FALSE(engine->doCreateImageFile(disk.get(), file));
    EXPECT_TRUE(lastToolCompleted());
    EXPECT_EQ(engine->getLastBadBlocks(), spans(bad));
    EXPECT_TRUE(fileBytes(file) == expected);
    EXPECT_EQ(engine->getBytesDone(), static_cast<int64_t>(source.size()));

    // Onto a disk of the same block size and onto one of 4096-byte blocks (larger: its tail stays).
    struct Target {
        uint64_t blocks;
        uint32_t blockSize;
    };
    for (const Target& t : {Target{source.size() / kBlock, 512}, Target{source.size() / 4096 + 3, 4096}}) {
        SCOPED_TRACE(t.blockSize);
        FakeDisk dest(t.blocks, t.blockSize, "dest");
        const std::vector<uint8_t> before = dest.bytes();
        EXPECT_FALSE(engine->doCopyDisk(disk.get(), &dest));
        EXPECT_TRUE(lastToolCompleted());
        EXPECT_EQ(engine->getLastBadBlocks(), spans(bad));
        const std::vector<uint8_t> after = dest.bytes();
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), after.begin()));
        EXPECT_TRUE(std::equal(before.begin() + static_cast<std::ptrdiff_t>(expected.size()), before.end(),
                               after.begin() + static_cast<std::ptrdiff_t>(expected.size())));
    }
}

// A run of unreadable blocks long enough that a chunk's read gives up on it: the blocks after the run are
// read all the same, and only the run is listed.
TEST_F(DiskToolsTest, ALongUnreadableRunIsListedAloneAndTheBlocksAfterItAreRead) {
    std::set<uint64_t> bad;
    for (uint64_t b = 200; b < 300; ++b) bad.insert(b);
    if (!loadFixture(bad)) GTEST_SKIP() << fWhyNot;
    const std::string file = dir / "disk.img";
    EXPECT_FALSE(engine->doCreateImageFile(disk.get(), file));
    EXPECT_TRUE(lastToolCompleted());
    EXPECT_EQ(engine->getLastBadBlocks(), spans(bad));
    EXPECT_TRUE(fileBytes(file) == withPattern(source, bad));
    FakeDisk dest(source.size() / kBlock, 512, "dest");
    EXPECT_FALSE(engine->doCopyDisk(disk.get(), &dest));
    EXPECT_TRUE(lastToolCompleted());
    EXPECT_EQ(engine->getLastBadBlocks(), spans(bad));
    EXPECT_TRUE(dest.bytes() == withPattern(source, bad));
}

// A failing disk is read as a rescue reads it: every run of the disk is tried whole first, going on past
// the runs that fail, and only then are those narrowed down, each unreadable block tried alone once.
// Bad ranges that are not aligned to a run, one that crosses runs, a good block between two bad ones and
// a bad range at the very end keep their readable neighbours and are listed exactly.
TEST_F(DiskToolsTest, ImageAndCopyReadEveryRunFirstThenNarrowTheFailedRunsDown) {
    const std::set<uint64_t> bad = {130,  131,  132,  133,  600,  602,  1020,
                                    1021, 1022, 1023, 1024, 1025, 2878, 2879};
    for (const char* tool : {"image", "copy"}) {
        SCOPED_TRACE(tool);
        if (!loadFixture(bad)) GTEST_SKIP() << fWhyNot;
        engine->getScanParams().ScanBurstSize = 256 * 1024;
        const uint64_t blocks = source.size() / kBlock;
        const uint64_t run = 256 * 1024 / kBlock;
        std::vector<uint8_t> written;
        if (std::string(tool) == "image") {
            const std::string file = dir / "disk.img";
            std::filesystem::remove(file);
            EXPECT_FALSE(engine->doCreateImageFile(disk.get(), file));
            written = fileBytes(file);
        } else {
            FakeDisk dest(blocks, 512, "dest");
            EXPECT_FALSE(engine->doCopyDisk(disk.get(), &dest));
            written = dest.bytes();
        }
        EXPECT_TRUE(lastToolCompleted());
        EXPECT_EQ(engine->getLastBadBlocks(), spans(bad));
        EXPECT_TRUE(written == withPattern(source, bad));
        EXPECT_EQ(engine->getBytesDone(), static_cast<int64_t>(source.size()));

        const std::vector<FakeDisk::Call> reads = disk->reads();
        std::vector<FakeDisk::Call> sweep;
        for (uint64_t at = 0; at < blocks; at += run)
            sweep.push_back({at, static_cast<uint32_t>(std::min(run, blocks - at))});
        ASSERT_GE(reads.size(), sweep.size());
        EXPECT_EQ(std::vector<FakeDisk::Call>(reads.begin(),
                                              reads.begin() + static_cast<std::ptrdiff_t>(sweep.size())),
                  sweep);
        for (uint64_t b : bad)
            EXPECT_EQ(std::count(reads.begin(), reads.end(), FakeDisk::Call{b, 1}), 1) << "block " << b;
    }
}

// A disk that delivers the part of a failed read before the request that failed: what it delivered is
// kept, the pass goes on a little after the failure instead of after the whole run, and only the area
// next to the failure is read again. The bytes and the list are those of a disk that fails reads whole.
TEST_F(DiskToolsTest, ImageAndCopyKeepWhatAFailedReadDeliveredAndReadOnlyTheAreaAfterItAgain) {
    const std::set<uint64_t> bad = {130,  131,  132,  133,  600,  602,  1020,
                                    1021, 1022, 1023, 1024, 1025, 2878, 2879};
    struct Target {
        const char* tool;
        uint32_t blockSize;
    };
    for (const Target& t : {Target{"image", 0}, Target{"copy", 512}, Target{"copy", 4096}}) {
        SCOPED_TRACE(std::string(t.tool) + " " + std::to_string(t.blockSize));
        if (!loadFixture(bad)) GTEST_SKIP() << fWhyNot;
        disk->setPartialReads(16);
        engine->getScanParams().ScanBurstSize = 256 * 1024;
        const uint64_t blocks = source.size() / kBlock;
        const std::vector<uint8_t> expected = withPattern(source, bad);
        std::vector<uint8_t> written;
        if (t.blockSize == 0) {
            const std::string file = dir / "disk.img";
            std::filesystem::remove(file);
            EXPECT_FALSE(engine->doCreateImageFile(disk.get(), file));
            written = fileBytes(file);
        } else {
            FakeDisk dest((blocks * kBlock + t.blockSize - 1) / t.blockSize, t.blockSize, "dest");
            EXPECT_FALSE(engine->doCopyDisk(disk.get(), &dest));
            written = dest.bytes();
            written.resize(expected.size());
        }
        EXPECT_TRUE(lastToolCompleted());
        EXPECT_EQ(engine->getLastBadBlocks(), spans(bad));
        EXPECT_TRUE(written == expected);
        EXPECT_EQ(engine->getBytesDone(), static_cast<int64_t>(source.size()));

        const std::vector<FakeDisk::Call> reads = disk->reads();
        for (uint64_t b : bad)
            EXPECT_EQ(std::count(reads.begin(), reads.end(), FakeDisk::Call{b, 1}), 1) << "block " << b;
        // The pass goes forward; what comes back after it is the narrowing down. Narrowing the four
        // failed runs down whole would read all their blocks (2048) again.
        size_t back = 1;
        while (back < reads.size() && reads[back].firstBlock > reads[back - 1].firstBlock) ++back;
        uint64_t narrowedBlocks = 0;
        for (size_t i = back; i < reads.size(); ++i) narrowedBlocks += reads[i].count;
        EXPECT_LT(narrowedBlocks, blocks / 2);
    }
}

TEST_F(DiskToolsTest, RefusedTargetsAreLeftUntouched) {
    if (!loadFixture({})) GTEST_SKIP() << fWhyNot;
    // An existing image file is never replaced.
    const std::string file = dir / "exists.img";
    writeFile(file, "keep");
    EXPECT_FALSE(engine->doCreateImageFile(disk.get(), file));
    EXPECT_EQ(readFile(file), "keep");

    // A copy onto itself, onto a smaller disk, and onto a disk that fails a write.
    FakeDisk small(source.size() / kBlock - 1, 512, "small");
    FakeDisk failing(source.size() / kBlock, 512, "failing");
    failing.setUnwritable({100});
    EXPECT_FALSE(engine->doCopyDisk(disk.get(), disk.get()));
    EXPECT_TRUE(disk->writes().empty());
    EXPECT_FALSE(engine->doCopyDisk(disk.get(), &small));
    EXPECT_TRUE(small.writes().empty());
    EXPECT_FALSE(engine->doCopyDisk(disk.get(), &failing));

    // The disk the engine recovers from is no target of a wipe or copy.
    FakeDisk recovered(64, 512, "recovered");
    ASSERT_TRUE(engine->setDisk(&recovered));
    EXPECT_FALSE(engine->wipedisk(&recovered));
    EXPECT_FALSE(engine->doCopyDisk(disk.get(), &recovered));
    EXPECT_TRUE(recovered.writes().empty());
    engine->setDisk(nullptr);
}

TEST_F(DiskToolsTest, RefreshRewritesReadableBlocksAndLeavesUnreadableOnesAlone) {
    const std::set<uint64_t> bad = {10, 11, 300};
    if (!loadFixture(bad)) GTEST_SKIP() << fWhyNot;
    disk->clearCalls();
    EXPECT_FALSE(engine->doRefreshDisk(disk.get()));  // blocks could not be read: no full success
    EXPECT_TRUE(lastToolCompleted());                 // every other block went back
    EXPECT_EQ(engine->getLastBadBlocks(), spans(bad));
    EXPECT_TRUE(disk->bytes() == source);
    uint64_t written = 0;
    for (const FakeDisk::Call& w : disk->writes()) {
        for (uint64_t b : bad) EXPECT_FALSE(b >= w.firstBlock && b < w.firstBlock + w.count) << b;
        written += w.count;
    }
    EXPECT_EQ(written, source.size() / kBlock - bad.size());

    disk->setUnreadable({});
    disk->badBlockMan().clear();
    EXPECT_TRUE(engine->doRefreshDisk(disk.get()));
    EXPECT_TRUE(engine->getLastBadBlocks().empty());
}

TEST_F(DiskToolsTest, RestoreRetriesAFailedChunkBlockByBlockAndListsWhatStillFails) {
    if (!loadFixture({})) GTEST_SKIP() << fWhyNot;
    std::string whyNot;
    const std::string image = fatImage("fat12.img", &whyNot);
    FakeDisk target(source.size() / kBlock, 512, "target");
    target.setUnwritable({7, 300});
    EXPECT_FALSE(engine->doRestoreImageFile(&target, image));
    EXPECT_FALSE(lastToolCompleted());
    EXPECT_EQ(engine->getLastDiskTool()->unwritableBlocks(), spans({7, 300}));
    EXPECT_TRUE(engine->getLastBadBlocks().empty());  // the image file read whole
    const std::vector<uint8_t> after = target.bytes();
    for (uint64_t b = 0; b < source.size() / kBlock; ++b) {
        if (b == 7 || b == 300) continue;
        ASSERT_TRUE(std::equal(source.begin() + b * kBlock, source.begin() + (b + 1) * kBlock,
                               after.begin() + b * kBlock))
            << b;
    }
    // An empty image file writes nothing and succeeds; a larger one than the disk is refused.
    writeFile(dir / "empty.img", "");
    target.clearCalls();
    EXPECT_TRUE(engine->doRestoreImageFile(&target, dir / "empty.img"));
    FakeDisk small(100, 512, "small");
    EXPECT_FALSE(engine->doRestoreImageFile(&small, image));
    EXPECT_TRUE(target.writes().empty());
    EXPECT_TRUE(small.writes().empty());
}

// A 16 MiB disk whose sectors 4096-4103 and 20000-20099 cannot be read, moved with the engine's own
// chunk size. Image, copy and refresh of it, and a restore of its bytes from an image file kept on such a
// disk, go through the whole disk: the image, the copy and the restored disk hold every block (the 108
// unreadable ones filled with the pattern), the refresh writes back every other block. Each lists the
// two ranges and gives false, for not all of the disk was read.
TEST_F(DiskToolsTest, ToolsThatGoThroughUnreadableBlocksCompleteButGiveNoSuccess) {
    constexpr uint64_t kBlocks = 32768;
    std::set<uint64_t> bad;
    for (uint64_t b = 4096; b < 4104; ++b) bad.insert(b);
    for (uint64_t b = 20000; b < 20100; ++b) bad.insert(b);
    const std::vector<BlockSpan> ranges = {{4096, 4103}, {20000, 20099}};
    FakeDisk failing(kBlocks, 512, "failing");
    failing.setUnreadable(bad);
    source = failing.bytes();
    const std::vector<uint8_t> expected = withPattern(source, bad);
    engine = std::make_unique<TRecovery>();
    auto expectListed = [&] {
        const DiskToolOperation* tool = engine->getLastDiskTool();
        ASSERT_NE(tool, nullptr);
        EXPECT_TRUE(tool->completed());
        EXPECT_EQ(tool->badBlocks(), ranges);
        EXPECT_TRUE(tool->unwritableBlocks().empty());
        EXPECT_EQ(tool->listBlockSize(), 512u);
    };
    {
        SCOPED_TRACE("image");
        const std::string file = dir / "image.img";
        EXPECT_FALSE(engine->doCreateImageFile(&failing, file));
        expectListed();
        EXPECT_TRUE(fileBytes(file) == expected);
        EXPECT_EQ(engine->getBytesDone(), static_cast<int64_t>(source.size()));
    }
    {
        SCOPED_TRACE("copy");
        FakeDisk dest(kBlocks, 512, "dest");
        EXPECT_FALSE(engine->doCopyDisk(&failing, &dest));
        expectListed();
        EXPECT_TRUE(dest.bytes() == expected);
    }
    {
        SCOPED_TRACE("refresh");
        failing.clearCalls();
        EXPECT_FALSE(engine->doRefreshDisk(&failing));
        expectListed();
        EXPECT_TRUE(failing.bytes() == source);
        uint64_t written = 0;
        for (const FakeDisk::Call& w : failing.writes()) written += w.count;
        EXPECT_EQ(written, kBlocks - bad.size());
    }
    // The restore reads an image file whose sectors fail as the disk's did.
    if (const std::string why = FaultyDiskImage::whyNotPossible(); !why.empty()) GTEST_SKIP() << why;
    const std::string kept = dir / "kept.img";
    writeFile(kept, std::string(source.begin(), source.end()));
    FaultyDiskImage image(kept, dir / "fuse", {{4096, 8}, {20000, 100}});
    ASSERT_TRUE(image.mounted()) << image.whyNot();
    SCOPED_TRACE("restore");
    FakeDisk target(kBlocks, 512, "target");
    EXPECT_FALSE(engine->doRestoreImageFile(&target, image.disk()));
    expectListed();
    EXPECT_TRUE(target.bytes() == expected);
    EXPECT_EQ(engine->getBytesDone(), static_cast<int64_t>(source.size()));
}

// The disk wipe writes zeros: the item wipe's method, whichever it is, does not apply to it.
TEST_F(DiskToolsTest, DiskWipeWritesZerosWhateverTheItemWipeMethodAndReportsWhatWasWritten) {
    for (const int32_t method :
         {TWipeParams::kMethodZeros, TWipeParams::kMethodRandom, TWipeParams::kMethodToggleBits}) {
        SCOPED_TRACE(method);
        FakeDisk target(1000, 512, "wiped");
        target.setBytes(0, std::vector<uint8_t>(1000 * 512, 0x5A));
        TRecovery engine;
        engine.getScanParams().ScanBurstSize = 64 * 1024;
        engine.getWipeParams().method = method;
        EXPECT_TRUE(engine.wipedisk(&target));
        EXPECT_EQ(engine.getBytesDone(), 1000 * 512);
        const std::vector<uint8_t> bytes = target.bytes();
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), static_cast<std::ptrdiff_t>(bytes.size()));
    }
    // A failed write ends the wipe with false; only what reached the disk is counted.
    FakeDisk failing(1000, 512, "failing");
    failing.setUnwritable({700});
    TRecovery engine;
    engine.getScanParams().ScanBurstSize = 64 * 1024;
    EXPECT_FALSE(engine.wipedisk(&failing));
    EXPECT_EQ(engine.getBytesDone(), 5 * 128 * 512);
}

// An image file whose length is no multiple of 512 ends in a partial block: every tool reads, writes and
// wipes it with the rest. Sizes where it is the whole image but a block, where it follows a full chunk,
// and where it joins the last chunk.
TEST_F(DiskToolsTest, ImageFilesWithAPartialLastBlockAreMovedAndWipedWhole) {
    for (const uint64_t size : {uint64_t{1000}, uint64_t{3 * 65536 + 300}, uint64_t{65536 + 2560 + 300}}) {
        SCOPED_TRACE(size);
        std::mt19937 random(static_cast<uint32_t>(size));
        std::string original(size, '\0');
        for (char& c : original) c = static_cast<char>(random());
        const std::string name = std::to_string(size);
        writeFile(dir / (name + ".src"), original);
        writeFile(dir / (name + ".copy"), std::string(size, 'x'));
        writeFile(dir / (name + ".large"), std::string(size + 1000, 'x'));
        writeFile(dir / (name + ".small"), std::string(size - 1, 'x'));
        writeFile(dir / (name + ".restored"), std::string(size, 'y'));
        TImageDisk src(dir / (name + ".src"));
        TImageDisk copy(dir / (name + ".copy"));
        TImageDisk large(dir / (name + ".large"));
        TImageDisk small(dir / (name + ".small"));
        TImageDisk restored(dir / (name + ".restored"));
        TRecovery engine;
        engine.getScanParams().ScanBurstSize = 64 * 1024;

        EXPECT_TRUE(engine.doCreateImageFile(&src, dir / (name + ".img")));
        EXPECT_TRUE(readFile(dir / (name + ".img")) == original);
        EXPECT_EQ(engine.getBytesDone(), static_cast<int64_t>(size));

        EXPECT_TRUE(engine.doCopyDisk(&src, &copy));
        EXPECT_TRUE(readFile(dir / (name + ".copy")) == original);
        EXPECT_EQ(engine.getBytesDone(), static_cast<int64_t>(size));
        // Onto a larger image every byte after the source's end stays.
        EXPECT_TRUE(engine.doCopyDisk(&src, &large));
        const std::string onLarge = readFile(dir / (name + ".large"));
        EXPECT_TRUE(onLarge.substr(0, size) == original);
        EXPECT_EQ(onLarge.substr(size), std::string(1000, 'x'));
        EXPECT_EQ(engine.getBytesDone(), static_cast<int64_t>(size));
        // One byte short is too small, and nothing is written.
        EXPECT_FALSE(engine.doCopyDisk(&src, &small));
        EXPECT_EQ(readFile(dir / (name + ".small")), std::string(size - 1, 'x'));

        EXPECT_TRUE(engine.doRestoreImageFile(&restored, dir / (name + ".src")));
        EXPECT_TRUE(readFile(dir / (name + ".restored")) == original);

        EXPECT_TRUE(engine.doRefreshDisk(&copy));
        EXPECT_TRUE(engine.getLastBadBlocks().empty());
        EXPECT_EQ(engine.getBytesDone(), static_cast<int64_t>(size));
        EXPECT_TRUE(readFile(dir / (name + ".copy")) == original);

        // The partial block is wiped with the rest.
        EXPECT_TRUE(engine.wipedisk(&copy));
        EXPECT_EQ(engine.getBytesDone(), static_cast<int64_t>(size));
        EXPECT_EQ(readFile(dir / (name + ".copy")), std::string(size, '\0'));

        for (TImageDisk* disk : {&src, &copy, &large, &small, &restored}) disk->teardown();
    }
}

// A copy onto a larger target writes the source's bytes and nothing after them, whether the source ends
// inside a whole block of the target, inside its partial last block, or inside one of its larger blocks,
// and counts the bytes it copied.
TEST_F(DiskToolsTest, ACopyOntoALargerTargetLeavesEveryBytePastTheSourceAsItWas) {
    struct Case {
        uint64_t source;
        uint64_t target;  // bytes of an image file; 0 for a disk of 4096-byte blocks
        uint64_t targetBlocks;
    };
    const Case cases[] = {{1000, 2000, 0},
                          {1000, 1010, 0},
                          {1023, 1536, 0},
                          {3 * 65536 + 300, 4 * 65536, 0},
                          {65536 + 2560 + 300, 65536 + 3001, 0},
                          {1024, 1500, 0},
                          {4608 + 300, 0, 3},
                          {4096 + 1000, 0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.source) + " onto " + std::to_string(c.target) + "/" +
                     std::to_string(c.targetBlocks));
        std::mt19937 random(static_cast<uint32_t>(c.source));
        std::string original(c.source, '\0');
        for (char& ch : original) ch = static_cast<char>(random());
        const std::string name = std::to_string(c.source) + "-" + std::to_string(c.target);
        writeFile(dir / (name + ".src"), original);
        TImageDisk src(dir / (name + ".src"));
        TRecovery engine;
        engine.getScanParams().ScanBurstSize = 64 * 1024;
        std::vector<uint8_t> before, after;
        if (c.targetBlocks == 0) {
            writeFile(dir / (name + ".dest"), std::string(c.target, 'x'));
            TImageDisk dest(dir / (name + ".dest"));
            EXPECT_TRUE(engine.doCopyDisk(&src, &dest));
            dest.teardown();
            before.assign(c.target, 'x');
            after = fileBytes(dir / (name + ".dest"));
        } else {
            FakeDisk dest(c.targetBlocks, 4096, "dest");
            before = dest.bytes();
            EXPECT_TRUE(engine.doCopyDisk(&src, &dest));
            after = dest.bytes();
        }
        src.teardown();
        ASSERT_EQ(after.size(), before.size());
        EXPECT_TRUE(std::equal(original.begin(), original.end(), after.begin(),
                               [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
        const auto end = static_cast<std::ptrdiff_t>(c.source);
        const auto firstChanged = std::mismatch(before.begin() + end, before.end(), after.begin() + end);
        EXPECT_EQ(firstChanged.first - before.begin(), static_cast<std::ptrdiff_t>(before.size()))
            << "a byte past the source's end was written";
        EXPECT_EQ(engine.getBytesDone(), static_cast<int64_t>(c.source));
    }
}

// A target that runs full keeps what it holds as a partial image, says how much that is, and counts
// exactly the bytes that reached it; one that takes nothing is removed again.
TEST_F(DiskToolsTest, AnImageOnAFullTargetKeepsWhatItWroteAndSaysSo) {
    if (const std::string why = ScratchMounts::whyNotPossible(); !why.empty()) GTEST_SKIP() << why;
    if (!loadFixture({})) GTEST_SKIP() << fWhyNot;
    std::filesystem::create_directory(dir / "small");
    ScratchMounts mounts;
    ASSERT_TRUE(mounts.tmpfs(dir / "small", "512k")) << mounts.lastError();
    ASSERT_GT(source.size(), 512u * 1024);

    CapturedLog log;
    const std::string file = dir / "small/disk.img";
    EXPECT_FALSE(engine->doCreateImageFile(disk.get(), file));
    const std::vector<uint8_t> kept = fileBytes(file);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(engine->getBytesDone(), static_cast<int64_t>(kept.size()));
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), source.begin()));
    EXPECT_TRUE(log.has(TLogLevel::Error, "The image file " + file +
                                              " is partial and kept: it holds the first " +
                                              std::to_string(kept.size()) + " of the " +
                                              std::to_string(source.size()) + " bytes"))
        << log.all();

    // The target is full now: the next image writes nothing and leaves no file behind.
    const std::string again = dir / "small/again.img";
    EXPECT_FALSE(engine->doCreateImageFile(disk.get(), again));
    EXPECT_EQ(engine->getBytesDone(), 0);
    EXPECT_FALSE(std::filesystem::exists(again));
    EXPECT_TRUE(log.has(TLogLevel::Error, "the empty image file " + again + " is removed")) << log.all();
}

// A file that a mounted loop device reads is written by that file system too: every writing tool
// refuses it and leaves it as it was.
TEST_F(DiskToolsTest, WritingToolsRefuseTheFileBehindAMountedLoopDevice) {
    if (const std::string why = ScratchMounts::whyNotPossible(); !why.empty()) GTEST_SKIP() << why;
    if (findProgram("mke2fs").empty()) GTEST_SKIP() << "mke2fs is not installed (scripts/install-deps.sh)";
    const std::string image = dir / "mounted.img";
    ASSERT_EQ(runProgram({"mke2fs", "-q", "-F", "-t", "ext2", image, "4M"}), 0);
    const std::string other = dir / "other.img";
    ASSERT_EQ(runProgram({"mke2fs", "-q", "-F", "-t", "ext2", other, "4M"}), 0);
    std::filesystem::create_directory(dir / "mnt");
    ScratchMounts mounts;
    ASSERT_TRUE(mounts.loopMount(image, dir / "mnt")) << mounts.lastError();
    ASSERT_EQ(runProgram({"mount", "-o", "remount,ro", dir / "mnt"}), 0);  // no journal writes meanwhile
    const std::string before = readFile(image);

    TRecovery engine;
    engine.getScanParams().ScanBurstSize = 64 * 1024;
    TImageDisk target(image);
    TImageDisk source(other);
    struct Tool {
        const char* name;
        std::function<bool()> run;
    };
    const Tool tools[] = {
        {"wipe", [&] { return engine.wipedisk(&target); }},
        {"copy", [&] { return engine.doCopyDisk(&source, &target); }},
        {"restore", [&] { return engine.doRestoreImageFile(&target, other); }},
        {"refresh", [&] { return engine.doRefreshDisk(&target); }},
    };
    for (const Tool& tool : tools) {
        SCOPED_TRACE(tool.name);
        EXPECT_FALSE(tool.run());
        EXPECT_EQ(engine.getBytesDone(), 0);
    }
    EXPECT_TRUE(readFile(image) == before);
    target.teardown();
    source.teardown();
}

}  // namespace
}  // namespace salvor::test
