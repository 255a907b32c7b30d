// The picture, archive and box media analysers on files written by real tools (and, marked synthetic, built
// from the formats' field layouts): each placed in the middle of a disk, detected with its type, and closed
// exactly at its last byte where the format gives an end.

#include <gtest/gtest.h>

#include <memory>

#include "carve_rig.h"
#include "carving/archive_analysers.h"
#include "carving/camera_raw_analysers.h"
#include "carving/picture_analysers.h"

namespace salvor::test {
namespace {

// Exact wants the inclusive offset of the last byte and a closed end. Minimum wants an open end
// whose offset still lies within the sample. Open wants an end of 0, and the openEnd flag is then
// not checked.
enum class End { Exact, Open, Minimum };

// Each row runs the same steps on its own disk, so a new sample needs only its file and a row in
// the table. The ASSERT checks leave the whole test, so one missing sample or failed detection
// also skips the rows after it; the EXPECT checks let the loop go on.
TEST(FormatSamples, RealFilesAreDetectedWithTheirTypeAndEnd) {
    // The analyser is given by its registered name and looked up at run time, so a wrong name
    // shows up as a failed row and not as a compile error.
    struct Case {
        const char* file;
        const char* analyser;
        const char* mime;
        End end;
    };
    // One analyser can serve several types and ends: TARStreamAnalyser must tell three types
    // apart, and TPSDStreamAnalyser closes one sample exactly but leaves the other open. Both
    // columns therefore belong to the sample, not to the analyser.
    const Case cases[] = {
        {"png_small.png", "TPNGStreamAnalyser", "image/png", End::Exact},
        {"png_large.png", "TPNGStreamAnalyser", "image/png", End::Exact},
        {"gif_2colours.gif", "TGIFStreamAnalyser", "image/gif", End::Exact},
        {"gif_256colours.gif", "TGIFStreamAnalyser", "image/gif", End::Exact},
        {"gif_animated.gif", "TGIFStreamAnalyser", "image/gif", End::Exact},
        {"bmp_v3.bmp", "TBMPStreamAnalyser", "image/bitmap", End::Exact},
        {"bmp_v5.bmp", "TBMPStreamAnalyser", "image/bitmap", End::Exact},
        {"bmp_bitfields.bmp", "TBMPStreamAnalyser", "image/bitmap", End::Exact},
        {"psd_rle.psd", "TPSDStreamAnalyser", "image/psd", End::Exact},
        {"psd_raw.psd", "TPSDStreamAnalyser", "image/psd", End::Open},
        {"ico_sizes.ico", "TICOStreamAnalyser", "image/ico", End::Exact},
        {"zip_plain.zip", "TZipStreamAnalyser", "application/zip-compressed", End::Exact},
        {"zip_streamed.zip", "TZipStreamAnalyser", "application/zip-compressed", End::Exact},
        {"gzip_named.gz", "TGZStreamAnalyser", "application/x-gzip", End::Open},
        {"gzip_noname.gz", "TGZStreamAnalyser", "application/x-gzip", End::Open},
        {"ar_plain.ar", "TARStreamAnalyser", "application/x-ar", End::Exact},
        {"ar_library.a", "TARStreamAnalyser", "application/x-lib", End::Exact},
        {"deb_package.deb", "TARStreamAnalyser", "application/x-deb", End::Exact},
        {"synthetic_rar4.rar", "TRARStreamAnalyser", "archive/rar", End::Exact},
        {"synthetic_levels.lzh", "TLHAStreamAnalyser", "archive/lha", End::Exact},
        {"synthetic_padded.rpm", "TRPMStreamAnalyser", "application/x-rpm", End::Exact},
        {"lha_level0.lzh", "TLHAStreamAnalyser", "archive/lha", End::Exact},
        {"lha_level1.lzh", "TLHAStreamAnalyser", "archive/lha", End::Exact},
        {"lha_level2.lzh", "TLHAStreamAnalyser", "archive/lha", End::Exact},
        // rpmbuild's signature header is 4 bytes short of a multiple of 8: the padding counts.
        {"rpm_package.rpm", "TRPMStreamAnalyser", "application/x-rpm", End::Exact},
        {"tiff_le.tif", "TTiffStreamAnalyser", "image/tiff", End::Minimum},
        {"tiff_be.tif", "TTiffStreamAnalyser", "image/tiff", End::Minimum},
        {"tiff_strips.tif", "TTiffStreamAnalyser", "image/tiff", End::Minimum},
        {"raw_canon.cr2", "TTiffStreamAnalyser", "image/cr2", End::Minimum},
        {"raw_panasonic.rw2", "TTiffStreamAnalyser", "image/rw2", End::Open},
        {"synthetic_fuji.raf", "TRAFStreamAnalyser", "image/x-raf", End::Exact},
        {"synthetic_minolta.mrw", "TMRWStreamAnalyser", "image/mrw", End::Exact},
        {"synthetic_sigma.x3f", "TX3FStreamAnalyser", "image/x3f", End::Exact},
        {"qt_plain.mp4", "TQTStreamAnalyser", "video/mp4", End::Exact},
        {"qt_faststart.mp4", "TQTStreamAnalyser", "video/mp4", End::Exact},
        {"qt_movie.mov", "TQTStreamAnalyser", "video/quicktime", End::Exact},
        {"qt_phone.3gp", "TQTStreamAnalyser", "video/3gpp", End::Exact},
        {"qt_audio.m4a", "TQTStreamAnalyser", "audio/m4a", End::Exact},
        {"jp2_picture.jp2", "TQTStreamAnalyser", "image/jp2", End::Exact},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes file = carvingSample("formats1", c.file);
        ASSERT_FALSE(file.empty()) << "tests/data/carving/formats1/make.sh makes it";
        auto analyser = registeredAnalyser(c.analyser);
        ASSERT_TRUE(analyser);
        // Random-looking bytes behind the file: an end must come from the format, not from zeros.
        Bytes bytes = placed(file, 8192, 8192 + file.size() + 65536);
        // The fill starts right behind the sample's last byte, so the sample stays intact. As 37
        // is odd, the low byte runs through all 256 values before it repeats; behind a 1000-byte
        // sample the first k is 9192 and gives 0x93.
        for (size_t k = 8192 + file.size(); k < bytes.size(); ++k)
            bytes[k] = static_cast<uint8_t>(k * 37 + 11);
        CarveDisk disk(bytes);
        TAnalyseResult result;
        // The checks below read fields that only a detection fills, so a miss must stop here.
        ASSERT_TRUE(disk.analyse(*analyser, 8192, result));
        EXPECT_EQ(result.mimeType, c.mime);
        EXPECT_EQ(result.start, 8192u);
        // The result refers back to the analyser by plain pointer, so the analyser has to outlive
        // it; here it is declared first and destroyed last.
        EXPECT_EQ(result.analyser, analyser.get());
        if (c.end == End::Exact) {
            // The end is inclusive: a 1000-byte sample at 8192 ends at 9191.
            EXPECT_EQ(result.end, 8192 + file.size() - 1);
            EXPECT_FALSE(result.openEnd);
        } else if (c.end == End::Minimum) {
            // The image data's end: inside the file, beyond its header.
            EXPECT_TRUE(result.openEnd);
            EXPECT_GT(result.end, 8192u + 64);
            // The sample's last byte itself still passes: for 1000 bytes, ends from 8257 to 9191
            // are accepted.
            EXPECT_LT(result.end, 8192 + file.size());
        } else {
            // With the sample starting at 8192, 0 cannot be a real end, so it can stand for an
            // unknown one.
            EXPECT_EQ(result.end, 0u);
        }
    }
}

}  // namespace
}  // namespace salvor::test
