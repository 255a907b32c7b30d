#pragma once
// The Netpbm formats P1 to P6: bitmaps, grey maps and pixmaps, as text or binary. 2000 x 2000 at most; a
// picture whose data ends early keeps the rows it has. Used by the thumbnail collector's thread, one
// reader per picture.

#include <cstdint>

#include "ui/controls/thumb_readers/thumb_image.h"

namespace salvor {

class TFPReaderPNM : public TThumbReader {
public:
    // Larger sides give no picture, so that a header cannot make the reader allocate without bound.
    static constexpr int64_t kMaxSide = 2000;
    // The largest maximum sample value the formats allow.
    static constexpr int64_t kMaxSampleValue = 65535;

protected:
    bool checkContents(TStream& stream) override;
    void internalRead(TStream& stream, ThumbImage& image) override;
};

}  // namespace salvor
