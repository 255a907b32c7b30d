// The box walk of QuickTime and ISO media files: which first boxes start a file, which later boxes end
// the walk, the brand's type, boxes that run to the file's end and boxes too short to step over.

#include "carving/qt_analyser.h"

#include <gtest/gtest.h>

#include "carve_rig.h"

namespace salvor::test {
namespace {

struct Box {
    const char* type;
    uint64_t size;  // the size field; 1 is followed by a 64-bit size (large)
    uint64_t large = 0;
    const char* brand = nullptr;
    size_t bytes = 0;  // bytes written (the size when 0)
};

Bytes boxes(const std::vector<Box>& list) {
    Bytes out;
    for (const Box& box : list) {
        const size_t at = out.size();
        size_t length = box.bytes ? box.bytes : static_cast<size_t>(box.size);
        if (length < 8) length = 8;
        out.resize(at + length, 0);
        putBE32(out, at, static_cast<uint32_t>(box.size));
        std::copy(box.type, box.type + 4, out.begin() + static_cast<ptrdiff_t>(at + 4));
        if (box.size == 1) {
            putBE32(out, at + 8, static_cast<uint32_t>(box.large >> 32));
            putBE32(out, at + 12, static_cast<uint32_t>(box.large));
        }
        if (box.brand) std::copy(box.brand, box.brand + 4, out.begin() + static_cast<ptrdiff_t>(at + 8));
    }
    return out;
}

TEST(QTAnalyser, BoxWalks) {
    struct Case {
        const char* what;
        std::vector<Box> list;
        const char* mime;  // nullptr: not detected
        uint64_t stepped;  // bytes of the boxes stepped over
        bool toFileEnd;
    };
    const Case cases[] = {
        {"brand compared lower-cased", {{"ftyp", 20, 0, "M4A "}, {"mdat", 100}}, "audio/m4a", 120, false},
        {"unknown brand", {{"ftyp", 20, 0, "heic"}, {"mdat", 100}}, "video/quicktime", 120, false},
        {"free and wide are stepped over",
         {{"ftyp", 20, 0, "isom"}, {"free", 8}, {"wide", 8}, {"mdat", 50}},
         "video/mp4",
         86,
         false},
        {"mdat of size 0 last: a minimum end",
         {{"ftyp", 20, 0, "mp42"}, {"mdat", 0, 0, nullptr, 64}},
         "video/mp4",
         20,
         true},
        {"a first box running to the file's end: open",
         {{"mdat", 0, 0, nullptr, 64}},
         "video/quicktime",
         0,
         true},
        {"an upper-case type ends the walk",
         {{"ftyp", 20, 0, "isom"}, {"Mdat", 100}},
         "video/mp4",
         20,
         false},
        {"ID32 later is a box", {{"moov", 40}, {"ID32", 30}}, "video/quicktime", 70, false},
        {"ID32 first is no file", {{"ID32", 30}, {"moov", 40}}, nullptr, 0, false},
        {"free first is no file", {{"free", 30}, {"moov", 40}}, nullptr, 0, false},
        {"JPEG 2000 signature box",
         {{"jP  ", 12}, {"ftyp", 20, 0, "jp2 "}, {"jp2c", 40}},
         "image/jp2",
         72,
         false},
        // A size below the box header would step back or stand still.
        {"a box shorter than its header",
         {{"ftyp", 20, 0, "isom"}, {"free", 4}, {"mdat", 20}},
         "video/mp4",
         20,
         false},
        {"a 64-bit size below 16",
         {{"ftyp", 20, 0, "isom"}, {"mdat", 1, 8, nullptr, 16}},
         "video/mp4",
         20,
         false},
        {"a 64-bit size", {{"ftyp", 20, 0, "isom"}, {"mdat", 1, 300, nullptr, 300}}, "video/mp4", 320, false},
        {"a box past the disk's end",
         {{"ftyp", 20, 0, "isom"}, {"mdat", 0x7FFFFFF0u, 0, nullptr, 16}},
         "video/mp4",
         20,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes file = boxes(c.list);
        CarveDisk disk(placed(file, 4096, 4096 + file.size() + 8192));
        TQTStreamAnalyser analyser;
        TAnalyseResult result;
        const bool found = disk.analyse(analyser, 4096, result);
        ASSERT_EQ(found, c.mime != nullptr);
        if (!found) continue;
        EXPECT_EQ(result.mimeType, c.mime);
        EXPECT_EQ(result.end, c.stepped ? 4096 + c.stepped - 1 : 0u);
        EXPECT_EQ(result.openEnd, c.toFileEnd);
    }
}

TEST(QTAnalyser, AFiveGibibyteBoxIsSteppedOverAsOne) {
    // The disk claims 6 GiB; only its first blocks are held.
    const Bytes file = boxes({{"ftyp", 20, 0, "isom"}, {"mdat", 1, 5ull << 30, nullptr, 16}});
    CarveDisk disk(placed(file, 0, 8192), 6ull << 30);
    TQTStreamAnalyser analyser;
    analyser.setMaxStreamSize(INT64_MAX);
    TAnalyseResult result;
    ASSERT_TRUE(disk.analyse(analyser, 0, result));
    EXPECT_EQ(result.end, 20 + (5ull << 30) - 1);
}

}  // namespace
}  // namespace salvor::test
