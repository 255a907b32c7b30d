// The TIFF directory walk: the image data's end as a minimum end, the believability test against the
// picture's dimensions, the camera raw types by maker and model, and directories and strip lists of
// hostile sizes.

#include "carving/tiff_analyser.h"

#include <gtest/gtest.h>

#include <string>

#include "carve_rig.h"

namespace salvor::test {
namespace {

struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;
};

// A little-endian TIFF: header, one directory at 8, then the texts given (each placed behind the
// directory, the entry's value pointing at it).
Bytes tiff(std::vector<Entry> entries, const std::vector<std::pair<uint16_t, std::string>>& texts = {},
           uint16_t magic = 42) {
    Bytes b(8, 0);
    b[0] = b[1] = 'I';
    putLE16(b, 2, magic);
    putLE32(b, 4, 8);
    size_t textAt = 8 + 2 + 12 * (entries.size() + texts.size()) + 4;
    for (const auto& [tag, text] : texts) {
        entries.push_back({tag, 2, static_cast<uint32_t>(text.size() + 1), static_cast<uint32_t>(textAt)});
        textAt += text.size() + 1;
    }
    b.resize(10 + 12 * entries.size() + 4, 0);
    putLE16(b, 8, static_cast<uint16_t>(entries.size()));
    for (size_t k = 0; k < entries.size(); ++k) {
        putLE16(b, 10 + 12 * k, entries[k].tag);
        putLE16(b, 12 + 12 * k, entries[k].type);
        putLE32(b, 14 + 12 * k, entries[k].count);
        putLE32(b, 18 + 12 * k, entries[k].value);
    }
    for (const auto& [tag, text] : texts) {
        b.insert(b.end(), text.begin(), text.end());
        b.push_back(0);
    }
    return b;
}

// 640 x 480, 3 samples of 8 bits, one strip at 1000 of the byte count given.
std::vector<Entry> picture(uint32_t stripBytes) {
    return {{256, 3, 1, 640}, {257, 3, 1, 480},  {258, 3, 1, 8},
            {277, 3, 1, 3},   {273, 4, 1, 1000}, {279, 4, 1, stripBytes}};
}

TEST(TiffAnalyser, SizeTypeAndBelievability) {
    struct Case {
        const char* what;
        Bytes file;
        const char* mime;  // nullptr: not detected
        uint64_t size;     // 0: open end
    };
    const Case cases[] = {
        {"one strip: its end", tiff(picture(921600)), "image/tiff", 1000 + 921600},
        {"a strip larger than 1.2 x the pixels: open", tiff(picture(2000000)), "image/tiff", 0},
        {"a strip past the disk: open", tiff(picture(0x7FFFFFF0)), "image/tiff", 0},
        {"Canon", tiff(picture(921600), {{271, "Canon"}}), "image/cr2", 1000 + 921600},
        {"Panasonic DMC-FZ50", tiff(picture(921600), {{271, "Panasonic"}, {272, "DMC-FZ50"}}),
         "image/panasonic", 1000 + 921600},
        {"Panasonic DMC-GH1: size unknown", tiff(picture(921600), {{271, "Panasonic"}, {272, "DMC-GH1"}}),
         "image/rw2", 0},
        {"Kodak DCS Pro 14N", tiff(picture(921600), {{271, "KODAK"}, {272, "DCS Pro 14N"}}), "image/dcr",
         1000 + 921600},
        {"Nikon COOLPIX P6000", tiff(picture(921600), {{271, "NIKON"}, {272, "COOLPIX P6000"}}), "image/nrw",
         1000 + 921600},
        {"DNG version tag", tiff([] {
             auto e = picture(921600);
             e.push_back({50706, 1, 4, 0x00040101});
             return e;
         }()),
         "image/dng", 1000 + 921600},
        {"BigTIFF magic 43", tiff(picture(921600), {}, 43), nullptr, 0},
        {"Olympus magic without the Olympus maker", tiff(picture(921600), {}, 0x4F52), nullptr, 0},
        {"Olympus magic and maker", tiff(picture(921600), {{271, "OLYMPUS IMAGING CORP."}}, 0x4F52),
         "image/orf", 1000 + 921600},
        {"no image width", tiff({{257, 3, 1, 480}, {273, 4, 1, 1000}, {279, 4, 1, 100}}), nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CarveDisk disk(placed(c.file, 512, 2u << 20));
        TTiffStreamAnalyser analyser;
        TAnalyseResult result;
        const bool found = disk.analyse(analyser, 512, result);
        ASSERT_EQ(found, c.mime != nullptr);
        if (!found) continue;
        EXPECT_EQ(result.mimeType, c.mime);
        EXPECT_EQ(result.end, c.size ? 512 + c.size - 1 : 0u);
        EXPECT_EQ(result.openEnd, c.size != 0);
    }
}

TEST(TiffAnalyser, HostileDirectoriesStayBounded) {
    // 6000 entries: the directory is not read, so no width is known.
    Bytes many = tiff(picture(921600));
    putLE16(many, 8, 6000);
    // Four million strip offsets: only a bounded part of the list is read, without keeping it.
    Bytes strips = tiff({{256, 3, 1, 64}, {257, 3, 1, 64}, {273, 4, 4194304, 200}, {279, 4, 1, 100}});
    // Thousands of such lists: what the whole walk reads is bounded, not what one list reads.
    std::vector<Entry> lists(4000, Entry{273, 4, 4194304, 200});
    lists.insert(lists.begin(), Entry{256, 3, 1, 64});
    Bytes manyLists = tiff(lists);
    // A sub-directory pointing at its own directory: the level limit ends the walk.
    Bytes loop = tiff({{256, 3, 1, 64}, {330, 4, 1, 8}, {34665, 4, 1, 8}});
    struct Case {
        const char* what;
        const Bytes& file;
        bool found;
    };
    const Case cases[] = {{"6000 entries", many, false},
                          {"a strip flood", strips, true},
                          {"4000 strip floods", manyLists, true},
                          {"a directory loop", loop, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CarveDisk disk(placed(c.file, 0, 1u << 20));
        TTiffStreamAnalyser analyser;
        TAnalyseResult result;
        EXPECT_EQ(disk.analyse(analyser, 0, result), c.found);
    }
}

}  // namespace
}  // namespace salvor::test
