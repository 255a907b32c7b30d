// The camera raws not built on TIFF (synthetic files built from the formats' field layouts): the CRW end
// found at close time and its search at the disk's end, the RAF length doubled for one model, MRW data
// offsets and X3F directory sections of another version.

#include "carving/camera_raw_analysers.h"

#include <gtest/gtest.h>

#include "carve_rig.h"

namespace salvor::test {
namespace {

TEST(CameraRawAnalysers, CrwEndsAtThePointerThatClosesItsHeap) {
    const Bytes crw = carvingSample("formats1", "synthetic_canon.crw");
    ASSERT_GT(crw.size(), 32768u);
    struct Case {
        const char* what;
        size_t diskBytes;
        uint64_t provisionalEnd;  // 0: the disk's last byte
        bool refined;
    };
    const Case cases[] = {
        {"the next detection far away", 4096 + crw.size() + 200000, 4096 + crw.size() + 150000, true},
        {"the file runs to the disk's end", 4096 + crw.size() + 512, 0, true},
        {"closed before its pointer", 4096 + crw.size() + 512, 4096 + crw.size() - 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CarveDisk disk(placed(crw, 4096, c.diskBytes));
        TCRWStreamAnalyser analyser;
        TAnalyseResult result;
        ASSERT_TRUE(disk.analyse(analyser, 4096, result));
        EXPECT_EQ(result.end, 0u);
        const uint64_t provisional = c.provisionalEnd ? c.provisionalEnd : disk.stream.getSize() - 1;
        result.end = provisional;
        EXPECT_FALSE(analyser.findStreamEnd(disk.stream, result));
        EXPECT_TRUE(disk.stream.isLittleEndian());
        EXPECT_EQ(result.end, c.refined ? 4096 + crw.size() - 1 : provisional);
    }
    // A CRW header without a heap as the disk's last file: the search ends at the disk's end.
    Bytes header = {'M', 'M', 0, 0, 0, 26, 'H', 'E', 'A', 'P', 'C', 'C', 'D', 'R'};
    header.resize(100000, 0x5A);
    CarveDisk disk(placed(header, 512, 512 + header.size()));
    TCRWStreamAnalyser analyser;
    TAnalyseResult result;
    ASSERT_TRUE(disk.analyse(analyser, 512, result));
    result.end = disk.stream.getSize() - 1;
    analyser.findStreamEnd(disk.stream, result);
    EXPECT_EQ(result.end, disk.stream.getSize() - 1);
}

TEST(CameraRawAnalysers, HeaderFieldsDecideTheEnd) {
    const Bytes raf = carvingSample("formats1", "synthetic_fuji.raf");
    const Bytes mrw = carvingSample("formats1", "synthetic_minolta.mrw");
    const Bytes x3f = carvingSample("formats1", "synthetic_sigma.x3f");
    ASSERT_FALSE(raf.empty() || mrw.empty() || x3f.empty());
    Bytes model9 = raf;
    std::copy_n("0201FF39", 8, model9.begin() + 16);  // this model stores half the raw length
    Bytes noLength = raf;
    putBE32(noLength, 104, 0);
    Bytes rafPastDisk = raf;
    putBE32(rafPastDisk, 104, 0x7FFFFFF0);
    Bytes mrwUnaligned = mrw;
    putBE32(mrwUnaligned, 4, 500);
    Bytes x3fOtherVersionOnly = x3f;
    x3fOtherVersionOnly[x3f.size() - 40 + 6] = 3;  // the directory's version 2.0 becomes 3.0
    TRAFStreamAnalyser rafAnalyser;
    TMRWStreamAnalyser mrwAnalyser;
    TX3FStreamAnalyser x3fAnalyser;
    struct Case {
        const char* what;
        TStreamAnalyser& analyser;
        const Bytes& file;
        int64_t end;  // -1: not detected; 0: open end; else the end's distance from the start + 1
    };
    const Case cases[] = {
        {"RAF", rafAnalyser, raf, 160 + 1200},
        {"RAF of the model that doubles", rafAnalyser, model9, 160 + 2400},
        {"RAF without length", rafAnalyser, noLength, 0},
        {"RAF past the disk", rafAnalyser, rafPastDisk, 0},
        {"MRW", mrwAnalyser, mrw, 512 + 900},
        {"MRW data not at a multiple of 512", mrwAnalyser, mrwUnaligned, -1},
        {"X3F behind a section of another version", x3fAnalyser, x3f, static_cast<int64_t>(x3f.size())},
        {"X3F without a directory section", x3fAnalyser, x3fOtherVersionOnly, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CarveDisk disk(placed(c.file, 8192, 8192 + 16384));
        TAnalyseResult result;
        const bool found = disk.analyse(c.analyser, 8192, result);
        ASSERT_EQ(found, c.end >= 0);
        if (found) {
            EXPECT_EQ(result.end, c.end ? 8192 + static_cast<uint64_t>(c.end) - 1 : 0u);
        }
    }
}

}  // namespace
}  // namespace salvor::test
