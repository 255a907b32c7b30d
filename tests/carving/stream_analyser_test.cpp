/*
 * Pins down what an analyser gets from TStreamAnalyser when it overrides only analyseStream, and
 * the exact lines that dumpMimeEntries logs for the JPEG analyser.
 */
#include "carving/stream_analyser.h"

#include <gtest/gtest.h>

#include "carving/jpeg_analyser.h"
#include "support/captured_log.h"

namespace salvor {
namespace {

// A format with no entries of its own: the base's defaults.
class BareAnalyser : public TStreamAnalyser {
public:
    SALVOR_CLASS_NAME(BareAnalyser)
    bool analyseStream(TComfortDataStream&, TAnalyseResult&) override { return false; }
};

TEST(StreamAnalyser, BaseDefaultsAndTexts) {
    BareAnalyser bare;
    EXPECT_EQ(bare.getMimeListText(), "BareAnalyser [ ]");
    EXPECT_EQ(bare.getMaxStreamSize(), 0x7FFFFFFF);

    TComfortDataStream stream(nullptr);
    TAnalyseResult result;
    result.mimeType = "image/jpeg";
    result.start = 512;
    result.setSize(1);
    // The end is inclusive: start 512 with size 1 gives 512 + 1 - 1 = 512.
    EXPECT_EQ(result.end, 512u);
    // The default findStreamEnd succeeds even on a stream built over a null pointer, and leaves
    // type and size as they were.
    EXPECT_TRUE(bare.findStreamEnd(stream, result));
    EXPECT_EQ(result.mimeType, "image/jpeg");
    EXPECT_EQ(result.getSize(), 1u);

    TJPEGStreamAnalyser jpeg;
    // 1 << 20 is the 1048576 expected in the header line below.
    jpeg.setMaxStreamSize(1 << 20);
    test::CapturedLog log(TLogLevel::Info);
    jpeg.dumpMimeEntries();
    EXPECT_EQ(
        log.lines(),
        (std::vector<std::string>{
            "INFO: TJPEGStreamAnalyser > --------------------- TJPEGStreamAnalyser, max stream size:1048576 "
            "----------------------",
            "INFO: TJPEGStreamAnalyser > Mime=image/jpeg, Ext=jpg, Icon=ico_photoicon, Descr=JPEG image",
            "INFO: TJPEGStreamAnalyser > Mime=image/mpo, Ext=mpo, Icon=ico_photoicon, Descr=Fuji stereo "
            "image"}));
}

}  // namespace
}  // namespace salvor
