#pragma once
// The picture formats carving recognises besides JPEG and TIFF: PNG, GIF, BMP, Photoshop layered images
// (PSD) and Windows icons and cursors (ICO, CUR). Each reads its header at the scan position and, where
// the format allows, walks its structure to the file's last byte.

#include "carving/stream_analyser.h"

namespace salvor {

// PNG: the chunks are walked to "IEND" (closed end). A malformed chunk or a walk that reaches the disk's
// end or the largest stream size leaves the end open.
class TPNGStreamAnalyser : public TStreamAnalyser {
public:
    SALVOR_CLASS_NAME(TPNGStreamAnalyser)

    // A walk gives up (open end) after this many chunks.
    static constexpr uint32_t kMaxChunks = 1u << 20;

    TPNGStreamAnalyser();
    bool analyseStream(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) override;
};

// GIF 87a/89a: the blocks are walked to the trailer (closed end), else the end stays open.
class TGIFStreamAnalyser : public TStreamAnalyser {
public:
    SALVOR_CLASS_NAME(TGIFStreamAnalyser)

    TGIFStreamAnalyser();
    bool analyseStream(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) override;
};

// BMP with an information header of 40, 52, 56, 108 or 124 bytes. The file size of the header gives a
// closed end when it covers the pixel data; else the pixel data's end is a minimum end.
class TBMPStreamAnalyser : public TStreamAnalyser {
public:
    SALVOR_CLASS_NAME(TBMPStreamAnalyser)

    // Pixel data this far behind the file start is not believed.
    static constexpr uint32_t kMaxPixelOffset = 1u << 20;

    TBMPStreamAnalyser();
    bool analyseStream(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) override;
};

// PSD: header limits, then the sections are skipped; a run-length image gives the size from its row
// table (closed end), any other compression an open end.
class TPSDStreamAnalyser : public TStreamAnalyser {
public:
    SALVOR_CLASS_NAME(TPSDStreamAnalyser)

    TPSDStreamAnalyser();
    bool analyseStream(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) override;
};

// ICO and CUR: the directory's largest image end is the closed end. Every entry must point behind the
// directory at a picture (a PNG signature or a 40-byte bitmap header) of a plausible size.
class TICOStreamAnalyser : public TStreamAnalyser {
public:
    SALVOR_CLASS_NAME(TICOStreamAnalyser)

    // One picture of an icon is never larger (a 256 x 256 bitmap with alpha and mask is about 270 KiB).
    static constexpr uint32_t kMaxImageSize = 4u << 20;

    TICOStreamAnalyser();
    bool analyseStream(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) override;
};

}  // namespace salvor
