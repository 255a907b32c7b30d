#pragma once
// JPEG through libjpeg, read in chunks with a byte cap and scaled down under a pixel cap. A picture that
// ends early shows its top rows; an error of the library raises "JPEG error". Used by the thumbnail
// collector's thread, one reader per picture.

#include <cstdint>

#include "ui/controls/thumb_readers/thumb_image.h"

namespace salvor {

class TFPReaderJPEG : public TThumbReader {
public:
    // Bytes of one picture read at most; past them the picture ends as if the stream did.
    static constexpr int64_t kMaxJpegBytes = 64 * 1024 * 1024;
    // Output pixels at most: larger pictures are decoded at 1/2, 1/4 or 1/8, or not at all.
    static constexpr int64_t kMaxOutputPixels = 4'000'000;
    // The library's whole-picture buffers (progressive files) at most.
    static constexpr long kMaxLibraryMemory = 128L * 1024 * 1024;
    // Scans of a progressive file at most: each one passes over the whole picture.
    static constexpr int kMaxScans = 500;

protected:
    bool checkContents(TStream& stream) override;
    void internalRead(TStream& stream, ThumbImage& image) override;

private:
    // The scale of the last read: 1 full size, 2, 4 or 8 for 1/2 to 1/8, 0 when none fitted the cap.
    int fScale = 0;
    // 1: speed over quality (fast integer transform, no smoothing of subsampled colour).
    int fPerformance = 1;
};

}  // namespace salvor
