// The formats that check themselves, on pictures made by ImageMagick (PNG, JPEG, GIF) and an archive made
// by Python (ZIP): whole, read in part, and with a piece of another file where a wrong RAID layout would
// put one.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "disk/self_checking_files.h"
#include "support/fixture_images.h"

namespace salvor {
namespace {

std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(SelfCheckingFiles, PicturesProveTheirOwnOrder) {
    std::string whyNot;
    const std::string folder = test::fixtureFolder("raidprobefat");
    if (test::fixtureImage("make_raid_probe_fat_images.sh", folder, "fat12-8.img", &whyNot).empty())
        GTEST_SKIP() << whyNot;
    const std::vector<uint8_t> noise = fileBytes(folder + "/files/data.bin");
    const std::vector<uint8_t> text = fileBytes(folder + "/files/notes.txt");
    ASSERT_GE(noise.size(), 100000u);
    EXPECT_EQ(proveFileFormat(noise, noise.size()), FileProof::none);
    EXPECT_EQ(proveFileFormat(text, text.size()), FileProof::none);
    for (const char* name : {"photo.jpg", "anim.gif", "pic.png", "archive.zip"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> file = fileBytes(folder + "/files/" + name);
        ASSERT_GE(file.size(), 12000u);
        const uint64_t size = file.size();
        EXPECT_TRUE(isSelfCheckingFormat(file));
        EXPECT_EQ(proveFileFormat(file, size), FileProof::sound);
        // Read in part, what was read holds; a whole file that stops short does not.
        const std::vector<uint8_t> head(file.begin(), file.begin() + 8192);
        EXPECT_EQ(proveFileFormat(head, size), FileProof::sound);
        EXPECT_EQ(proveFileFormat(head, head.size()), FileProof::broken);
        // 4 KiB of noise or of the text, 4 KiB into the file (past the headers); and the file's own 4 KiB
        // from further on, as a wrong order of stripes reads it. In a JPEG's compressed data, text (no 0xFF)
        // and its own data from elsewhere keep the escapes: only decoding would tell, and the probe's
        // entropy check tells the text.
        struct Splice {
            const char* what;
            std::vector<uint8_t> piece;
        };
        const Splice splices[] = {{"noise", {noise.begin() + 4096, noise.begin() + 8192}},
                                  {"text", {text.begin(), text.begin() + 4096}},
                                  {"itself", {file.begin() + 8292, file.begin() + 12388}}};
        for (const Splice& s : splices) {
            SCOPED_TRACE(s.what);
            if (std::string(s.what) != "noise" && std::string(name) == "photo.jpg") continue;
            std::vector<uint8_t> wrong = file;
            std::copy(s.piece.begin(), s.piece.end(), wrong.begin() + 4096);
            EXPECT_EQ(proveFileFormat(wrong, size), FileProof::broken);
        }
    }
}

}  // namespace
}  // namespace salvor
