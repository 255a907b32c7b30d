// The operations on their own, without an engine: each one made over a test volume, tree or disk in
// memory and run in a plain context (or one that records, translates or cancels).

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/stream.h"
#include "core/text_reader_writer.h"
#include "engine/cleanup.h"
#include "engine/disk_tools.h"
#include "engine/folder_report.h"
#include "engine/recovery.h"
#include "engine/recovery_params.h"
#include "engine/save_items.h"
#include "engine/volume_item_list.h"
#include "engine/wipe_items.h"
#include "fs/fat/fat_fixtures.h"
#include "platform/temp_folder.h"
#include "support/fake_volume.h"

namespace salvor::test {
namespace {

// Records what an operation tells the one who runs it; cancels at the progress call numbered cancelAt
// (0: never); gives the wipe report's lines a place for their values.
class RecordingContext : public OperationContext {
public:
    bool progress(bool, double) override { return ++fProgressCalls != cancelAt; }
    std::string translate(const std::string& key) override {
        if (key == "wipe_fileentry") return "file %s %d %s %s";
        return key;
    }
    void itemsFound(TVolumeItem* folder) override { found.push_back(folder); }

    int cancelAt = 0;
    std::vector<TVolumeItem*> found;

private:
    int fProgressCalls = 0;
};

std::string text(const TMemoryStream& stream) {
    return std::string(stream.bytes().begin(), stream.bytes().end());
}

TFATVolumeItem* findListed(const std::vector<Listed>& listing, const std::string& path) {
    for (const Listed& l : listing)
        if (l.path == path) return l.item;
    return nullptr;
}

TEST(SaveOperation, SavesFilesOfAFatVolumeWithTheBytesIcatReads) {
    SALVOR_FAT_IMAGE(image, "fat12.img");
    SALVOR_NEED_TOOL("icat");
    auto disk = imageInMemory(image);
    TFATVolume volume(disk.get(), nullptr);
    ASSERT_TRUE(volume.mount(true));
    const std::vector<Listed> ours = ourListing(volume.getRootItem());
    const std::vector<Listed> tsk = tskListing(image);
    TVolumeItemList list;
    std::vector<std::pair<std::string, std::string>> expected;  // saved name, icat's bytes
    int64_t totalBytes = 0;
    for (const std::string path : {"A.BIN", "Docs/sub file.txt"}) {
        TFATVolumeItem* item = findListed(ours, path);
        const auto inTsk =
            std::find_if(tsk.begin(), tsk.end(), [&](const Listed& l) { return l.path == path; });
        ASSERT_TRUE(item && inTsk != tsk.end()) << path;
        std::string bytes;
        ASSERT_EQ(runProgram({"icat", image, std::to_string(inTsk->inode)}, &bytes), 0);
        ASSERT_FALSE(bytes.empty());
        expected.emplace_back(std::filesystem::path(path).filename(), bytes);
        totalBytes += static_cast<int64_t>(bytes.size());
        list.add(item);
    }
    TempFolder dir;
    std::vector<uint8_t> buffer(4096);  // smaller than A.BIN: the file goes in pieces
    TSaveParams params(buffer.data(), static_cast<int32_t>(buffer.size()));
    TCalcOverAllSizeParams totals;
    OperationContext context;
    SaveOperation save(list, dir.path(), roAutoRename | roUseOverallSize, params, totals);
    ASSERT_TRUE(save.run(context));
    for (const auto& [name, bytes] : expected) EXPECT_TRUE(readFile(dir / name) == bytes) << name;
    const OperationCounters& c = context.counters();
    EXPECT_EQ(c.itemsDone.load(), 2);
    EXPECT_EQ(c.itemsTotal.load(), 2);
    EXPECT_EQ(c.bytesDone.load(), totalBytes);
    EXPECT_EQ(c.bytesTotal.load(), totalBytes);
    EXPECT_EQ(params.errorCount, 0);
}

// A deleted file is wiped, a live one is refused: the run is no success, the report lists both and
// counts each, and the live file keeps its data.
TEST(WipeOperation, WipesTheDeletedFileReportsTheRefusedLiveOneAndFails) {
    SALVOR_FAT_IMAGE(image, "fat12.img");
    auto disk = imageInMemory(image);
    TFATVolume volume(disk.get(), nullptr);
    ASSERT_TRUE(volume.mount(true));
    const std::vector<Listed> ours = ourListing(volume.getRootItem());
    TFATVolumeItem* deleted = findListed(ours, "_ONE.BIN");
    TFATVolumeItem* live = findListed(ours, "A.BIN");
    ASSERT_TRUE(deleted && live);
    const std::string liveBytes = readAll(live);
    TVolumeItemList list;
    list.add(deleted);
    list.add(live);

    std::vector<uint8_t> buffer(65536);
    TWipeParams params(buffer.data(), static_cast<int32_t>(buffer.size()));
    TCalcOverAllSizeParams totals;
    TMemoryStream report;
    params.createReport = true;
    params.reportStream = &report;
    RecordingContext context;
    WipeOperation wipe(list, 0, params, totals, &volume);
    EXPECT_FALSE(wipe.run(context));
    EXPECT_EQ(params.filesWiped, 1);
    EXPECT_EQ(params.filesWithErrors, 1);
    EXPECT_TRUE(deleted->hasFlag(TVolumeItem::WIPED));
    EXPECT_EQ(readAll(live), liveBytes);
    const std::string lines = text(report);
    EXPECT_NE(lines.find("file " + deleted->getFullPath() + " "), std::string::npos) << lines;
    EXPECT_NE(lines.find("file " + live->getFullPath() + " "), std::string::npos) << lines;
    EXPECT_NE(lines.find(" wiped"), std::string::npos) << lines;
    EXPECT_NE(lines.find(" wipe_refused"), std::string::npos) << lines;
}

// A copy between two disks in memory: it goes through, but over unreadable blocks, which are listed and
// hold the pattern, it is no success; a cancel ends the copy after the chunk it was asked in.
TEST(DiskToolOperation, CopiesBetweenMemoryDisksListsUnreadableBlocksAndStopsWhenCancelled) {
    constexpr uint64_t kBlocks = 300;
    const std::set<uint64_t> bad = {5, 128, 129, 299};
    FakeDisk source(kBlocks, 512, "src");
    source.setUnreadable(bad);
    DiskToolSettings settings;
    settings.burstSizeBytes = 64 * 1024;  // 128 blocks: bad blocks inside and at the edges of chunks

    FakeDisk target(kBlocks, 512, "dest");
    OperationContext context;
    CopyDiskOperation copy(&source, &target, settings);
    EXPECT_FALSE(copy.run(context));
    EXPECT_TRUE(copy.completed());
    std::vector<uint8_t> expected = source.bytes();
    const size_t patternSize = std::strlen(kUnreadableFill);
    for (uint64_t b : bad)
        for (size_t i = 0; i < 512; ++i)
            expected[b * 512 + i] = static_cast<uint8_t>(kUnreadableFill[i % patternSize]);
    EXPECT_TRUE(target.bytes() == expected);
    const std::vector<BlockSpan> spans = {{5, 5}, {128, 129}, {299, 299}};
    EXPECT_EQ(copy.badBlocks(), spans);
    EXPECT_EQ(context.counters().bytesDone.load(), static_cast<int64_t>(kBlocks * 512));

    FakeDisk cancelled(kBlocks, 512, "cancelled");
    RecordingContext cancelling;
    cancelling.cancelAt = 1;
    CopyDiskOperation stopped(&source, &cancelled, settings);
    EXPECT_FALSE(stopped.run(cancelling));
    EXPECT_FALSE(stopped.completed());
    EXPECT_TRUE(cancelling.counters().cancelled.load());
    EXPECT_EQ(cancelling.counters().bytesDone.load(), 128 * 512);
}

// Without an engine: the search lists its hits and says so once; a report cancelled at its first
// progress point says so in its text and is no success.
TEST(FolderReportOperation, SearchesATreeAndEndsACancelledReportAsCancelled) {
    auto root = std::make_unique<TDummyVolumeItem>("root", nullptr, true);
    root->addChild(
        FakeVolumeItem::fromEntry(fakeFolder("Top", {fakeFile("one.txt", "1"), fakeFile("two.txt", "22"),
                                                     fakeFile("three.bin", "333")}),
                                  nullptr));
    TVolumeItem* top = root->getChild(0, true);

    RecordingContext searching;
    TVolumeItem* ready = nullptr;
    SearchOperation search(root.get(), "TXT", false, [&](TVolumeItem* results) { ready = results; });
    ASSERT_TRUE(search.run(searching));
    ASSERT_TRUE(search.resultsFolder());
    EXPECT_EQ(ready, search.resultsFolder());
    EXPECT_EQ(searching.found, std::vector<TVolumeItem*>{search.resultsFolder()});
    EXPECT_EQ(search.resultsFolder()->getChildCount(true), 2);

    TVolumeItemList list;
    list.add(top);
    TMemoryStream stream;
    TTextReaderWriter writer(stream);
    RecordingContext cancelling;
    cancelling.cancelAt = 1;
    FolderReportOperation report(list, &writer, "title", "end", false);
    EXPECT_FALSE(report.run(cancelling));
    EXPECT_TRUE(cancelling.counters().cancelled.load());
    EXPECT_NE(text(stream).find("reportcancel"), std::string::npos) << text(stream);
}

// Only the root of a mounted volume is filled; anything else is refused and nothing is made in it.
TEST(CleanupOperation, RefusesWhatIsNotAMountedVolumesRoot) {
    TempFolder dir;
    FakeDisk unmounted(100, 512, "unmounted");
    struct Case {
        const char* what;
        CleanupOperation operation;
    };
    Case cases[] = {{"a folder inside a volume", CleanupOperation(dir.path(), {})},
                    {"a missing folder", CleanupOperation(dir / "missing", {})},
                    {"a disk without a mount point", CleanupOperation(&unmounted, {})},
                    {"no disk", CleanupOperation(static_cast<const TDisk*>(nullptr), {})}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        OperationContext context;
        EXPECT_FALSE(c.operation.run(context));
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

}  // namespace
}  // namespace salvor::test
