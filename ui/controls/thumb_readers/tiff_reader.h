#pragma once
// Baseline TIFF: strips, uncompressed, LZW or PackBits, either byte order, at most 8000 px a side. A later
// directory is decoded only after a reduced-resolution one, so the thumbnail is the file's first picture.
// A TIFF may start inside a larger stream: its offsets count from where the read starts.
//
// Memory is bounded by the picture (8-bit RGBA) and one row: strips are decoded into rows as they come,
// and no strip reads more than kMaxStripBytes of compressed data.

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ui/controls/thumb_readers/thumb_image.h"

namespace salvor {

class TFPReaderTiff : public TThumbReader {
public:
    static constexpr uint32_t kMaxSide = 8000;
    static constexpr uint32_t kMaxStripBytes = 64u << 20;

protected:
    bool checkContents(TStream& stream) override;
    void internalRead(TStream& stream, ThumbImage& image) override;

private:
    // One image file directory, as read; offsets count from the TIFF's start.
    struct TTiffIDF {
        int32_t photoMetricInterpretation = -1;
        uint32_t imageWidth = 0, imageHeight = 0;
        uint32_t rowsPerStrip = 0;  // 0: missing
        uint32_t samplesPerPixel = 1;
        std::vector<uint16_t> bitsPerSample;
        uint32_t compression = 1;
        uint32_t fillOrder = 1;
        uint32_t orientation = 1;
        uint32_t predictor = 1;
        int64_t planarConfiguration = 1;
        uint32_t resolutionUnit = 0;
        uint32_t xResolutionNum = 0, xResolutionDen = 0, yResolutionNum = 0, yResolutionDen = 0;
        uint32_t threshholding = 1;
        uint32_t cellWidth = 0, cellLength = 0;
        // Where the entries are (0: missing); their arrays are read when the image is decoded.
        uint64_t stripOffsetsEntry = 0, stripByteCountsEntry = 0, colorMapEntry = 0, extraSamplesEntry = 0,
                 bitsPerSampleEntry = 0;
        std::string artist, copyright, documentName, dateAndTime, imageDescription, make, model, software,
            hostComputer;
        bool reducedResolution = false, page = false, mask = false;
    };
    struct Entry {
        uint16_t tag = 0, type = 0;
        uint32_t count = 0;
        std::array<uint8_t, 4> value{};
    };
    // How a row's samples become pixels.
    struct Layout {
        uint32_t colourSamples = 1;
        uint32_t bitsPerPixel = 0;
        int alphaSample = -1;
        std::vector<uint8_t> palette;  // RGB triples
        size_t rowBytes = 0;
    };

    // Takes decoded strip bytes; false once it needs no more.
    using Sink = std::function<bool(const uint8_t*, size_t)>;

    [[noreturn]] void error(const std::string& message) const;
    void readAt(uint64_t offset, void* buffer, uint64_t count) const;
    uint16_t get16(const uint8_t* p) const;
    uint32_t get32(const uint8_t* p) const;
    bool readHeader(bool quiet, uint32_t& firstDirectory);

    uint32_t readDirectory(uint32_t offset);
    void handleTag(const Entry& e, uint64_t entryPos);
    Entry entryFrom(const uint8_t* raw) const;
    Entry entryAt(uint64_t entryPos) const;
    uint32_t singleUnsigned(const Entry& e) const;
    int64_t singleSigned(const Entry& e) const;
    void rational(const Entry& e, uint32_t& num, uint32_t& den) const;
    std::string text(const Entry& e) const;
    std::vector<uint8_t> arrayBytes(const Entry& e) const;
    std::vector<uint32_t> shortOrLongArray(uint64_t entryPos, uint32_t expected, const char* what) const;
    std::vector<uint16_t> shortArray(const Entry& e) const;

    void loadImage(int index, ThumbImage& image);
    Layout checkSamples(const std::vector<uint16_t>& extraSamples);
    void setExtras(ThumbImage& image, const Layout& layout) const;
    void readStrip(uint32_t offset, uint32_t byteCount, uint32_t firstRow, uint32_t rows,
                   const Layout& layout, ThumbImage& image);
    void decodeLzw(const std::vector<uint8_t>& data, const Sink& sink) const;
    void convertRow(const std::vector<uint8_t>& row, uint32_t y, const Layout& layout, ThumbImage& image);

    TTiffIDF fIDF;
    TTiffIDF fPrevIDF;
    bool fHavePrev = false;
    std::set<uint32_t> fVisited;
    bool fBigEndian = false;
    int64_t fStart = 0;
    int64_t fStreamSize = 0;
    TStream* fStream = nullptr;
    std::vector<uint32_t> fSamples;  // one row's samples, scratch
};

}  // namespace salvor
