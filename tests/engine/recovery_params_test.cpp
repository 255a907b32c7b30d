/*
 * Checks the small types that carry settings and results through scans, saves and wipes. The cases
 * read names from the type enumerations, reset parameter objects, fill a wipe buffer by each
 * method, and set a scan range. The last case drives a stub analyser through the found event and
 * its destruction, reading the captured log for the result. The cases share no state, so each can
 * run alone.
 */
#include "engine/recovery_params.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/analyser.h"
#include "support/fake_volume.h"

namespace salvor {
namespace {

TEST(RecoveryTypes, NamesInTheirNumbering) {
    EXPECT_STREQ(FileSystemTypeName(TFileSystemType::EXT2_3), "EXT2/3");
    EXPECT_STREQ(FileSystemTypeName(TFileSystemType::ExFAT), "ExFAT");
    EXPECT_STREQ(FileSystemTypeName(TFileSystemType::None), "None");
    // The cast makes a value without a name, which has to give the placeholder "?".
    EXPECT_STREQ(FileSystemTypeName(static_cast<TFileSystemType>(13)), "?");
    EXPECT_STREQ(ScanTypeName(TScanType::scanLostVolumes), "scanLostVolumes");
    EXPECT_STREQ(ScanTypeName(TScanType::scanDiskTools), "scanDiskTools");
    EXPECT_EQ(static_cast<int>(TScanType::scanWipe), 4);
}

TEST(RecoveryParams, ResetKeepsSettingsAndClearsProgress) {
    std::vector<uint8_t> buffer(64);
    TWipeParams params(buffer.data(), 64, roAutoRename);
    int calls = 0;
    // The counter shows after the reset that the handler itself survived, since progress then has
    // to raise it to 1.
    params.OnProgress = [&](TVolumeItem*, TGeneralParams&) { ++calls; };
    params.method = 1;
    params.createReport = true;
    params.reportHeader = "head";
    params.reportFooter = "foot";
    params.reportTimeStamp = "01-02-2024 10-11-12";
    params.cancelled = true;
    params.currentName = "x";
    params.bytesDone = 5;
    params.itemsDone = 6;
    // Every counter starts non-zero, so one that Reset misses shows in the sums below: these four
    // would add up to 3 instead of 0.
    params.foldersWiped = params.filesWiped = params.foldersWithErrors = params.filesWithErrors = 3;
    params.Reset();
    EXPECT_FALSE(params.cancelled);
    EXPECT_EQ(params.currentName, "");
    EXPECT_EQ(params.bytesDone + params.itemsDone, 0);
    EXPECT_EQ(params.reportTimeStamp, "");
    EXPECT_EQ(params.foldersWiped + params.filesWiped + params.foldersWithErrors + params.filesWithErrors, 0);
    EXPECT_EQ(params.method, 1);
    EXPECT_TRUE(params.createReport);
    EXPECT_EQ(params.reportHeader, "head");
    EXPECT_EQ(params.reportFooter, "foot");
    EXPECT_EQ(params.buffer, buffer.data());
    EXPECT_EQ(params.options, roAutoRename);
    params.progress(nullptr);
    EXPECT_EQ(calls, 1);

    TSaveParams save(nullptr, 0);
    save.errorCount = 4;
    save.destination = "/target";
    save.Reset();
    EXPECT_EQ(save.errorCount, 0);
    EXPECT_EQ(save.destination, "/target");

    TCalcOverAllSizeParams sizes;
    sizes.overallSize = sizes.fileCount = sizes.folderCount = 9;
    sizes.recursive = false;
    sizes.Reset();
    EXPECT_EQ(sizes.overallSize + sizes.fileCount + sizes.folderCount, 0);
    EXPECT_FALSE(sizes.recursive);
}

TEST(RecoveryParams, FillBufferByMethod) {
    // An odd length, 4096 + 3, also covers the tail that a fill working in larger units could
    // miss. Toggling 0x55 (01010101) gives 0xAA (10101010).
    std::vector<uint8_t> buffer(4099, 0x55);
    TWipeParams params(buffer.data(), static_cast<int32_t>(buffer.size()));
    EXPECT_EQ(params.method, TWipeParams::kMethodToggleBits);
    params.fillBuffer();
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xAA; }));
    params.method = 0;
    params.fillBuffer();
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0; }));
    params.method = 1;
    params.fillBuffer();
    // 4099 random bytes: each value shows up, give or take; none missing entirely would be absurd.
    EXPECT_GT(std::count(buffer.begin(), buffer.end(), 0), 0);
    // About 4099 / 256, so 16, zero bytes are expected. The previous fill left 4099 of them, so
    // this bound fails if method 1 leaves the buffer as it was.
    EXPECT_LT(std::count(buffer.begin(), buffer.end(), 0), 100);
    const std::vector<uint8_t> before = buffer;
    // Method 3 leaves the buffer untouched.
    params.method = 3;
    params.fillBuffer();
    EXPECT_EQ(buffer, before);
    // A null buffer with a non-zero size must not be written to; surviving the call is the whole
    // check.
    TWipeParams none(nullptr, 100);
    none.fillBuffer();
}

TEST(RecoveryParams, ScanRangeSelectsPartOnlyWhenStartIsBelowStop) {
    TScanParams params;
    EXPECT_EQ(params.skipUsedMode, 1);
    EXPECT_EQ(params.MaxLostFileSize, 0x7FFFFFFF);
    EXPECT_EQ(params.ScanBurstSize, 0x800000);
    EXPECT_FALSE(params.hasScanRange());
    params.setScanRange(30, 20);
    EXPECT_FALSE(params.hasScanRange());
    params.setScanRange(20, 30);
    EXPECT_TRUE(params.hasScanRange());
    EXPECT_EQ(params.startPercent, 20);
    EXPECT_EQ(params.stopPercent, 30);
}

// The least an analyser needs to be created; its scan reports the analyser itself, so the handler
// can compare sender and object without a second object.
class TFakeAnalyser : public TAbstractAnalyser {
public:
    SALVOR_CLASS_NAME(TFakeAnalyser)
    using TAbstractAnalyser::TAbstractAnalyser;
    void scanBegin() override {}
    void scan() override { fireFound(this); }
    void scanEnd() override {}
    int32_t getPreferredAnalyseSize() override { return 512; }
    bool canSkipBlock(bool isUsed, int64_t) override { return isUsed; }
};

TEST(AbstractAnalyser, FoundEventAndFreeingLine) {
    test::CapturedLog log;
    auto analyser = makeObject<TFakeAnalyser>(nullptr);
    EXPECT_FALSE(analyser->stopped());
    analyser->scan();  // no handler: nothing happens
    int found = 0;
    analyser->OnFound = [&](TAbstractAnalyser* sender, TBaseObject* object) {
        EXPECT_EQ(sender, object);
        ++found;
    };
    analyser->scan();
    EXPECT_EQ(found, 1);
    // Freeing through the base pointer must still log the derived class name. The explicit reset
    // destroys the object before the log is counted.
    std::unique_ptr<TAbstractAnalyser> base = std::move(analyser);
    base.reset();
    EXPECT_EQ(log.count("INFO: TFakeAnalyser > freeing TFakeAnalyser"), 1);
}

}  // namespace
}  // namespace salvor
