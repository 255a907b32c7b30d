/*
 * Decodes a TIFF picture that starts at the stream's current position into 8-bit RGBA. The header
 * fixes the byte order and gives the first directory; the read then follows the chain of
 * directories, collects the tags of one at a time in fIDF and decodes the images that loadImage
 * picks. Strips are unpacked into a Sink callback that assembles rows, and a complete row goes
 * through convertRow into the picture. File offsets count from fStart, so fStream, fStart,
 * fStreamSize and the byte order must be set before a directory is read.
 */
#include "ui/controls/thumb_readers/tiff_reader.h"

#include <algorithm>
#include <cstring>

#include "core/stream.h"

namespace salvor {

namespace {

constexpr uint64_t kMaxValueBytes = 100000000;
constexpr uint32_t kMaxArrayCount = 10000000;
// The cap counts the closing zero byte, so a text is cut to 999 characters.
constexpr uint32_t kMaxTextBytes = 1000;

std::string str(uint64_t v) {
    return std::to_string(v);
}

// Element size of an entry type; 0 for types that do not exist.
uint32_t typeSize(uint16_t type) {
    switch (type) {
    case 1:
    case 2:
    case 6:
    case 7: return 1;
    case 3:
    case 8: return 2;
    case 4:
    case 9:
    case 11: return 4;
    case 5:
    case 10:
    case 12: return 8;
    default: return 0;
    }
}

// Scales a sample of the given bit depth to 0..255 with rounding. The 16-bit case divides by 257
// because 65535 = 255 * 257; in the general case a 2-bit 1 gives (255 + 1) / 3 = 85 and a 4-bit 15
// gives 255.
uint8_t to8Bits(uint32_t v, uint32_t bits) {
    if (bits == 8) return static_cast<uint8_t>(v);
    if (bits == 16) return static_cast<uint8_t>((v + 128) / 257);
    const uint32_t max = (1u << bits) - 1;
    return static_cast<uint8_t>((v * 255 + max / 2) / max);
}

}  // namespace

// --- stream access ---

void TFPReaderTiff::error(const std::string& message) const {
    // The position named is the one in the whole stream; the start of the TIFF data is added when
    // it is not 0, so that offsets in the file can be worked out from the message.
    std::string text = message + " at position " + std::to_string(fStream ? fStream->getPosition() : 0);
    if (fStart != 0) text += "(TiffPosition=" + std::to_string(fStart) + ")";
    throw EThumbReadError(text);
}

// Reads at an offset relative to fStart and moves the stream there. The bound is tested as count >
// size - offset, after offset <= size is known, so that neither a sum nor the subtraction can wrap
// around.
void TFPReaderTiff::readAt(uint64_t offset, void* buffer, uint64_t count) const {
    const uint64_t size = fStreamSize > fStart ? static_cast<uint64_t>(fStreamSize - fStart) : 0;
    if (offset > size || count > size - offset) error("Offset outside of stream");
    if (count == 0) return;
    fStream->Seek(fStart + static_cast<int64_t>(offset), SeekOrigin::Beginning);
    fStream->ReadBuffer(buffer, static_cast<int64_t>(count));
}

uint16_t TFPReaderTiff::get16(const uint8_t* p) const {
    return fBigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

uint32_t TFPReaderTiff::get32(const uint8_t* p) const {
    return fBigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                      : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// With quiet set, a wrong signature gives false instead of an error. A stream shorter than eight
// bytes still raises one from readAt, which checkContents catches.
bool TFPReaderTiff::readHeader(bool quiet, uint32_t& firstDirectory) {
    uint8_t h[8];
    readAt(0, h, sizeof h);
    if (h[0] == 'I' && h[1] == 'I')
        fBigEndian = false;
    else if (h[0] == 'M' && h[1] == 'M')
        fBigEndian = true;
    else if (quiet)
        return false;
    else
        error("expected II or MM");
    const uint16_t magic = get16(h + 2);
    if (magic != 42) {
        if (quiet) return false;
        error("expected 42, because of its deep philosophical impact, but found " + str(magic));
    }
    firstDirectory = get32(h + 4);
    return true;
}

bool TFPReaderTiff::checkContents(TStream& stream) {
    const int64_t position = stream.getPosition();
    bool ok = false;
    try {
        fStream = &stream;
        fStart = position;
        fStreamSize = stream.getSize();
        uint32_t first = 0;
        // A header whose first directory offset is 0 has no image to offer, so it does not pass as
        // a TIFF.
        ok = readHeader(true, first) && first != 0;
    } catch (const Exception&) {
        ok = false;
    }
    // internalRead takes the current position as the start of the TIFF data, so the check has to
    // put the stream back where it found it, also after a failure.
    stream.Seek(position, SeekOrigin::Beginning);
    return ok;
}

void TFPReaderTiff::internalRead(TStream& stream, ThumbImage& image) {
    // State left by an earlier read is dropped first: an old fVisited would report loops that are
    // not there, and an old fPrevIDF would change which images are loaded.
    fIDF = TTiffIDF{};
    fPrevIDF = TTiffIDF{};
    fHavePrev = false;
    fVisited.clear();
    fStream = &stream;
    fStart = stream.getPosition();
    fStreamSize = stream.getSize();
    uint32_t offset = 0;
    readHeader(false, offset);
    // An offset of 0 ends the chain. An error in a later directory leaves this loop as an
    // exception, with whatever an earlier directory already put into the image still in place.
    for (int index = 0; offset != 0; ++index) {
        const uint32_t next = readDirectory(offset);
        loadImage(index, image);
        offset = next;
    }
}

// --- directories ---

TFPReaderTiff::Entry TFPReaderTiff::entryFrom(const uint8_t* raw) const {
    Entry e;
    e.tag = get16(raw);
    e.type = get16(raw + 2);
    e.count = get32(raw + 4);
    // The last four bytes stay undecoded, since they hold either the value itself or the offset of
    // a longer one, and only the type and count tell which.
    std::memcpy(e.value.data(), raw + 8, 4);
    return e;
}

TFPReaderTiff::Entry TFPReaderTiff::entryAt(uint64_t entryPos) const {
    uint8_t raw[12];
    readAt(entryPos, raw, sizeof raw);
    return entryFrom(raw);
}

// Small values sit at the front of the four value bytes, so the width read must follow the type:
// in a big-endian file the short 7 is stored as 00 07 00 00, which would be 458752 if read as a
// long.
uint32_t TFPReaderTiff::singleUnsigned(const Entry& e) const {
    if (e.count != 1) error("EntryCount=1 expected, but found " + str(e.count));
    switch (e.type) {
    case 1: return e.value[0];
    case 3: return get16(e.value.data());
    case 4: return get32(e.value.data());
    default: error("expected single unsigned value, but found type=" + str(e.type));
    }
}

int64_t TFPReaderTiff::singleSigned(const Entry& e) const {
    if (e.count != 1) error("EntryCount+1 expected, but found " + str(e.count));
    switch (e.type) {
    case 1: return e.value[0];
    case 6: return static_cast<int8_t>(e.value[0]);
    case 3: return get16(e.value.data());
    case 8: return static_cast<int16_t>(get16(e.value.data()));
    case 4: return get32(e.value.data());
    case 9: return static_cast<int32_t>(get32(e.value.data()));
    default: error("expected single signed value, but found type=" + str(e.type));
    }
}

// Whole numbers are accepted as well and get the denominator 1. A true rational takes eight bytes,
// too many for the entry, so the entry holds its offset. A denominator of 0 is passed on as it is;
// setExtras leaves such a resolution out.
void TFPReaderTiff::rational(const Entry& e, uint32_t& num, uint32_t& den) const {
    if (e.count != 1) error("EntryCount+1 expected, but found " + str(e.count));
    den = 1;
    switch (e.type) {
    case 1: num = e.value[0]; return;
    case 3: num = get16(e.value.data()); return;
    case 4: num = get32(e.value.data()); return;
    case 5: {
        uint8_t raw[8];
        readAt(get32(e.value.data()), raw, sizeof raw);
        num = get32(raw);
        den = get32(raw + 4);
        return;
    }
    default: error("expected rational unsigned value, but found type=" + str(e.type));
    }
}

std::string TFPReaderTiff::text(const Entry& e) const {
    if (e.type != 2) error("asciiz expected, but found " + str(e.type));
    // The count includes the closing zero byte, hence count - 1 characters below. A count of 0 or
    // 1 is an empty text.
    const uint32_t count = std::min(e.count, kMaxTextBytes);
    if (count <= 1) return {};
    std::string s(count - 1, '\0');
    // The uncapped count decides where the text lies: up to four bytes are in the entry itself,
    // longer texts at the offset it holds.
    if (e.count <= 4)
        std::memcpy(s.data(), e.value.data(), s.size());
    else
        readAt(get32(e.value.data()), s.data(), s.size());
    // Cuts the text at its first zero byte, so padding or a second string behind it is dropped.
    s.resize(std::strlen(s.c_str()));
    return s;
}

// Gives the raw bytes of an entry's values, still in the file's byte order; callers decode them
// with get16 or get32. Two shorts (4 bytes) are taken from the entry, three shorts (6 bytes) from
// the offset it holds.
std::vector<uint8_t> TFPReaderTiff::arrayBytes(const Entry& e) const {
    const uint32_t size = typeSize(e.type);
    if (size == 0) error("invalid EntryType " + str(e.type));
    // Multiplied in 64 bits, because a 32-bit count times an element size of up to 8 would wrap
    // and slip under the limit.
    const uint64_t bytes = uint64_t{e.count} * size;
    if (bytes > kMaxValueBytes) error("invalid bytecount");
    std::vector<uint8_t> data(static_cast<size_t>(bytes));
    if (bytes == 0) return data;
    if (bytes <= 4)
        std::memcpy(data.data(), e.value.data(), data.size());
    else {
        // The size is checked against the stream before anything is allocated for it.
        const uint64_t offset = get32(e.value.data());
        const uint64_t size64 = fStreamSize > fStart ? static_cast<uint64_t>(fStreamSize - fStart) : 0;
        if (offset > size64 || bytes > size64 - offset) error("Offset outside of stream");
        readAt(offset, data.data(), bytes);
    }
    return data;
}

std::vector<uint32_t> TFPReaderTiff::shortOrLongArray(uint64_t entryPos, uint32_t expected,
                                                      const char* what) const {
    // Position 0 stands for a tag the directory did not have; a real entry can never lie there, as
    // it follows the header and the directory's count.
    if (entryPos == 0) error(what);
    const Entry e = entryAt(entryPos);
    if (e.type != 3 && e.type != 4) error("only short or long allowed");
    if (e.count > kMaxArrayCount) error("invalid count");
    // The caller derives the expected count from an image height already held to kMaxSide, so an
    // accepted array has at most that many values.
    if (e.count != expected) error(what);
    const std::vector<uint8_t> data = arrayBytes(e);
    std::vector<uint32_t> values(e.count);
    for (uint32_t i = 0; i < e.count; ++i)
        values[i] = e.type == 3 ? get16(&data[i * 2]) : get32(&data[i * 4]);
    return values;
}

std::vector<uint16_t> TFPReaderTiff::shortArray(const Entry& e) const {
    if (e.type != 3) error("only short allowed, but found " + str(e.type));
    const std::vector<uint8_t> data = arrayBytes(e);
    std::vector<uint16_t> values(e.count);
    for (uint32_t i = 0; i < e.count; ++i) values[i] = get16(&data[i * 2]);
    return values;
}

// Puts one entry into fIDF, or raises an error when its value is outside the accepted set. Strip
// offsets, strip byte counts, the colour map and extra samples are kept as entry positions and
// read when an image is loaded: tags ascend, so the strip offsets (273) arrive before the rows per
// strip (278) that tell how many there must be.
void TFPReaderTiff::handleTag(const Entry& e, uint64_t entryPos) {
    auto expect = [&](bool ok, const char* name, int64_t value) {
        if (!ok) error(std::string("expected ") + name + ", but found " + std::to_string(value));
    };
    TTiffIDF& d = fIDF;
    switch (e.tag) {
    // The value is a set of flags: 5, for instance, marks a reduced image that is also a mask.
    case 254: {
        const uint32_t v = singleUnsigned(e);
        d.reducedResolution = v & 1;
        d.page = v & 2;
        d.mask = v & 4;
        break;
    }
    // Here the value is a choice from 1 to 3, not a set of flags. As tags ascend, it comes after
    // tag 254 and replaces the reduced and page flags set there.
    case 255: {
        const uint32_t v = singleUnsigned(e);
        if (v < 1 || v > 3) error("SubFileType expected, but found " + str(v));
        d.reducedResolution = v == 2;
        d.page = v == 3;
        break;
    }
    case 256: d.imageWidth = singleUnsigned(e); break;
    case 257: d.imageHeight = singleUnsigned(e); break;
    case 258:
        // The position serves as a mark that the tag was present; loadImage tests it against 0.
        d.bitsPerSampleEntry = entryPos;
        d.bitsPerSample = shortArray(e);
        break;
    case 259: {
        const uint32_t v = singleUnsigned(e);
        // This set is wider than what can be decoded. loadImage refuses 2, 7 and 32946, but only
        // for an image it has picked, so a skipped directory may use them without failing the
        // read.
        expect(v == 1 || v == 2 || v == 5 || v == 7 || v == 32773 || v == 32946, "Compression", v);
        d.compression = v;
        break;
    }
    case 262: {
        const uint32_t v = singleUnsigned(e);
        expect(v <= 5, "PhotometricInterpretation", v);
        d.photoMetricInterpretation = static_cast<int32_t>(v);
        break;
    }
    case 263:
        d.threshholding = singleUnsigned(e);
        expect(d.threshholding >= 1 && d.threshholding <= 3, "Treshholding", d.threshholding);
        break;
    case 264: d.cellWidth = singleUnsigned(e); break;
    case 265: d.cellLength = singleUnsigned(e); break;
    case 266:
        d.fillOrder = singleUnsigned(e);
        expect(d.fillOrder == 1 || d.fillOrder == 2, "FillOrder", d.fillOrder);
        break;
    case 269: d.documentName = text(e); break;
    case 270: d.imageDescription = text(e); break;
    case 271: d.make = text(e); break;
    case 272: d.model = text(e); break;
    case 273: d.stripOffsetsEntry = entryPos; break;
    case 274:
        d.orientation = singleUnsigned(e);
        expect(d.orientation >= 1 && d.orientation <= 8, "Orientation", d.orientation);
        break;
    case 277: d.samplesPerPixel = singleUnsigned(e); break;
    case 278:
        d.rowsPerStrip = singleUnsigned(e);
        // loadImage divides by this value and also takes 0 to mean that the tag is missing.
        expect(d.rowsPerStrip != 0, "RowsPerStrip", d.rowsPerStrip);
        break;
    case 279: d.stripByteCountsEntry = entryPos; break;
    case 282: rational(e, d.xResolutionNum, d.xResolutionDen); break;
    case 283: rational(e, d.yResolutionNum, d.yResolutionDen); break;
    case 284:
        d.planarConfiguration = singleSigned(e);
        expect(d.planarConfiguration == 1 || d.planarConfiguration == 2, "PlanarConfiguration",
               d.planarConfiguration);
        break;
    case 296:
        d.resolutionUnit = singleUnsigned(e);
        expect(d.resolutionUnit >= 1 && d.resolutionUnit <= 3, "ResolutionUnit", d.resolutionUnit);
        break;
    case 305: d.software = text(e); break;
    case 306: d.dateAndTime = text(e); break;
    case 315: d.artist = text(e); break;
    case 316: d.hostComputer = text(e); break;
    case 317:
        d.predictor = singleUnsigned(e);
        expect(d.predictor == 1 || d.predictor == 2, "Predictor", d.predictor);
        break;
    case 320: d.colorMapEntry = entryPos; break;
    case 338: d.extraSamplesEntry = entryPos; break;
    case 33432: d.copyright = text(e); break;
    default:  // sample bounds, free space, gray response and unknown tags: read and dropped
        break;
    }
}

// Reads one directory into fIDF and gives the offset of the next, 0 for none. The layout is a
// 2-byte count, 12 bytes per entry and a 4-byte link: with three entries at offset 8, the entries
// start at 10, 22 and 34 and the link is at 46.
uint32_t TFPReaderTiff::readDirectory(uint32_t offset) {
    // Entered before the link is read, so a directory that points at itself is caught too.
    fVisited.insert(offset);
    // Nothing is inherited from the directory before; a tag that is absent here falls back to its
    // default.
    fIDF = TTiffIDF{};
    uint8_t raw[4];
    readAt(offset, raw, 2);
    const uint32_t count = get16(raw);
    std::vector<uint8_t> entries(size_t{count} * 12);
    readAt(uint64_t{offset} + 2, entries.data(), entries.size());
    uint32_t lastTag = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t entryPos = uint64_t{offset} + 2 + i * 12;
        const Entry e = entryFrom(&entries[size_t{i} * 12]);
        // Equal tags pass this test, and the later of two duplicates overwrites the earlier.
        if (e.tag < lastTag) error("Tags must be in ascending order");
        lastTag = e.tag;
        handleTag(e, entryPos);
    }
    readAt(uint64_t{offset} + 2 + uint64_t{count} * 12, raw, 4);
    const uint32_t next = get32(raw);
    // Directories at increasing offsets cannot loop; one that leads back to a directory already read does.
    if (next != 0 && fVisited.count(next)) error("endless loop in Image File Descriptors");
    return next;
}

// --- images ---

TFPReaderTiff::Layout TFPReaderTiff::checkSamples(const std::vector<uint16_t>& extraSamples) {
    // Checks that the sample description is one convertRow can handle and derives the row layout
    // from it. convertRow indexes samples and palette on the strength of these checks, so a format
    // added there needs its case here as well.
    const TTiffIDF& d = fIDF;
    const uint32_t samples = d.samplesPerPixel;
    if (d.bitsPerSample.size() != samples)
        error("Samples=" + str(d.bitsPerSample.size()) + " <> SamplesPerPixel=" + str(samples));
    Layout layout;
    // Held to the number of samples so that the subtraction for the colour samples cannot go below
    // 0.
    const uint64_t extra = std::min<uint64_t>(extraSamples.size(), samples);
    const uint64_t colour = samples - extra;
    const int32_t photometric = d.photoMetricInterpretation;
    const char* kind = "gray";
    std::vector<const char*> names{"gray"};
    switch (photometric) {
    case 0:
    case 1:
        if (colour != 1) error("gray images expect one sample per pixel, but found " + str(colour));
        break;
    case 2:
        if (colour != 3) error("rgb images expect three samples per pixel, but found " + str(colour));
        kind = "RGB";
        names = {"red", "green", "blue"};
        break;
    case 3:
        if (colour != 1) error("palette images expect one sample per pixel, but found " + str(colour));
        kind = "palette";
        names = {"index"};
        break;
    case 4:
        if (colour != 1) error("mask images expect one sample per pixel, but found " + str(colour));
        break;
    case 5:
        if (colour != 4) error("cmyk images expect four samples per pixel, but found " + str(colour));
        kind = "CMYK";
        names = {"cyan", "magenta", "yellow", "black"};
        break;
    default: break;
    }
    uint32_t bits = 0;
    for (uint16_t b : d.bitsPerSample) bits += b;
    if (bits > 64) error("Samples bigger than 64 bit not supported");
    if (d.fillOrder == 2) error("FillOrder unsupported: " + str(d.fillOrder));
    layout.colourSamples = static_cast<uint32_t>(colour);
    layout.bitsPerPixel = bits;
    // Extra samples follow the colour samples, so the alpha of an RGB image is sample 3. Only the
    // first extra sample is considered; others are carried in the row but not drawn.
    if (extra > 0 && (extraSamples[0] == 1 || extraSamples[0] == 2))
        layout.alphaSample = static_cast<int>(colour);
    for (uint32_t i = 0; i < samples; ++i) {
        const uint16_t b = d.bitsPerSample[i];
        if (samples == 1 && (photometric <= 1 || photometric == 3)) {
            // One sample per pixel may be packed below a byte.
            if (b != 1 && b != 2 && b != 4 && b != 8 && !(b == 16 && photometric != 3))
                error("SampleBits unsupported: " + str(b));
        } else if (b != 8 && b != 16) {
            if (i < names.size())
                error(std::string(kind) + " image only supported with " + names[i] +
                      " BitsPerSample 8 or 16");
            if (static_cast<int>(i) == layout.alphaSample)
                error(std::string(kind) + " image only supported with alpha BitsPerSample 8 or 16");
            error("Only samples of 8 and 16 bit supported");
        }
    }
    if (photometric == 4) error("PhotometricInterpretation=" + str(photometric) + " not supported");
    if (photometric == 3) {
        if (d.colorMapEntry == 0) error("missing ColorMap");
        // The map stores all reds, then all greens, then all blues, in 16 bits. The loop turns
        // this into 8-bit triples: with 256 colours, colour 5 comes from map entries 5, 261 and
        // 517 and goes to palette bytes 15 to 17.
        const std::vector<uint16_t> map = shortArray(entryAt(d.colorMapEntry));
        const size_t n = map.size() / 3;
        layout.palette.resize(n * 3);
        for (size_t i = 0; i < n; ++i)
            for (size_t c = 0; c < 3; ++c) layout.palette[i * 3 + c] = to8Bits(map[c * n + i], 16);
    }
    // Rows start on a byte boundary, so the bits are rounded up: 10 pixels of 1 bit take (10 + 7)
    // / 8 = 2 bytes. The checks above leave at least one sample with at least one bit, so the
    // result is never 0 and the row assembly in readStrip always advances.
    layout.rowBytes = static_cast<size_t>((uint64_t{d.imageWidth} * bits + 7) / 8);
    return layout;
}

void TFPReaderTiff::setExtras(ThumbImage& image, const Layout& layout) const {
    auto& extras = image.extras;
    // Texts from a directory loaded before are removed, so the extras describe the picture that
    // ends up in the image. Keys without the "Tiff" prefix stay.
    extras.erase(std::remove_if(extras.begin(), extras.end(),
                                [](const auto& kv) { return kv.first.rfind("Tiff", 0) == 0; }),
                 extras.end());
    auto set = [&](const char* key, const std::string& value) {
        if (!value.empty()) extras.emplace_back(key, value);
    };
    const TTiffIDF& d = fIDF;
    set("TiffPhotoMetricInterpretation", str(static_cast<uint32_t>(d.photoMetricInterpretation)));
    set("TiffArtist", d.artist);
    set("TiffCopyright", d.copyright);
    set("TiffDocumentName", d.documentName);
    set("TiffDateTime", d.dateAndTime);
    set("TiffImageDescription", d.imageDescription);
    set("TiffOrientation", str(d.orientation >= 1 && d.orientation <= 8 ? d.orientation : 1));
    if (d.resolutionUnit) set("TiffResolutionUnit", str(d.resolutionUnit));
    // A zero denominator gives no text, as the fraction would have no value.
    if (d.xResolutionDen) set("TiffXResolution", str(d.xResolutionNum) + "/" + str(d.xResolutionDen));
    if (d.yResolutionDen) set("TiffYResolution", str(d.yResolutionNum) + "/" + str(d.yResolutionDen));
    const std::vector<uint16_t>& b = d.bitsPerSample;
    const int32_t photometric = d.photoMetricInterpretation;
    if (photometric == 2 && b.size() >= 3) {
        set("TiffRedBits", str(b[0]));
        set("TiffGreenBits", str(b[1]));
        set("TiffBlueBits", str(b[2]));
    } else if (photometric <= 1 && !b.empty()) {
        set("TiffGrayBits", str(b[0]));
    }
    if (layout.alphaSample >= 0) set("TiffAlphaBits", str(b[layout.alphaSample]));
}

// Decodes the directory in fIDF if it is wanted. The first one is, and a later one replaces it
// only while the last one loaded was marked as reduced: with a thumbnail, the full picture and a
// second page, the full picture is the result.
void TFPReaderTiff::loadImage(int index, ThumbImage& image) {
    const TTiffIDF& d = fIDF;
    // These three tags are demanded before the size and the index are looked at, so a directory
    // that would be skipped still raises an error without them.
    if (d.photoMetricInterpretation < 0) error("missing PhotometricInterpretation");
    if (d.rowsPerStrip == 0) error("missing RowsPerStrip");
    if (d.bitsPerSampleEntry == 0) error("missing BitsPerSample");
    const bool sizeFits =
        d.imageWidth >= 1 && d.imageWidth <= kMaxSide && d.imageHeight >= 1 && d.imageHeight <= kMaxSide;
    // A directory with a side above kMaxSide is passed over quietly. If that is the first one,
    // fHavePrev stays false and no later directory is loaded, so the image is left as it was.
    if (!sizeFits || !(index == 0 || (fHavePrev && fPrevIDF.reducedResolution))) return;

    // Rounds up without adding to rowsPerStrip, which may be as large as 4294967295: 100 rows at
    // 30 per strip give 99 / 30 + 1 = 4, and the huge value gives 1.
    const uint32_t strips = (d.imageHeight - 1) / d.rowsPerStrip + 1;
    const std::vector<uint32_t> offsets =
        shortOrLongArray(d.stripOffsetsEntry, strips, "number of StripCounts is wrong");
    const std::vector<uint32_t> counts =
        shortOrLongArray(d.stripByteCountsEntry, strips, "number of StripByteCounts is wrong");
    const std::vector<uint16_t> extra =
        d.extraSamplesEntry ? shortArray(entryAt(d.extraSamplesEntry)) : std::vector<uint16_t>{};
    // The arrays and the samples are checked before the image is touched, so an error up to here
    // leaves an earlier picture whole.
    const Layout layout = checkSamples(extra);

    fPrevIDF = fIDF;
    fHavePrev = true;
    setExtras(image, layout);
    image.width = static_cast<int32_t>(d.imageWidth);
    image.height = static_cast<int32_t>(d.imageHeight);
    // Zero alpha makes the picture transparent until rows are written. If a strip fails, the rows
    // converted before it remain.
    image.rgba.assign(size_t{d.imageWidth} * d.imageHeight * 4, 0);
    if (d.compression != 1 && d.compression != 5 && d.compression != 32773)
        error("compression " + str(d.compression) + " not supported yet");
    for (uint32_t i = 0; i < strips; ++i) {
        const uint32_t firstRow = i * d.rowsPerStrip;
        // The last strip holds only the rows that are left: with 100 rows at 30 per strip it
        // starts at row 90 and has 10.
        readStrip(offsets[i], counts[i], firstRow, std::min(d.rowsPerStrip, d.imageHeight - firstRow), layout,
                  image);
    }
    fPrevIDF = fIDF;
}

// Decodes one strip straight into the image rows from firstRow on. The three compressions all
// deliver their bytes to the same sink, in pieces of whatever size suits them.
void TFPReaderTiff::readStrip(uint32_t offset, uint32_t byteCount, uint32_t firstRow, uint32_t rows,
                              const Layout& layout, ThumbImage& image) {
    const uint64_t need = uint64_t{rows} * layout.rowBytes;
    std::vector<uint8_t> row(layout.rowBytes);
    size_t fill = 0;
    uint64_t got = 0;
    uint32_t y = firstRow;
    const uint32_t end = firstRow + rows;
    // Rows are converted as soon as they are complete: no strip is held decoded as a whole.
    const Sink sink = [&](const uint8_t* p, size_t n) {
        // A piece need not end with a row: with 6-byte rows and pieces of 4, the second piece
        // gives 2 bytes to finish the first row and 2 to begin the next. Bytes beyond the last row
        // are ignored.
        while (n > 0 && y < end) {
            const size_t take = std::min(layout.rowBytes - fill, n);
            std::memcpy(row.data() + fill, p, take);
            fill += take;
            p += take;
            n -= take;
            got += take;
            if (fill == layout.rowBytes) {
                convertRow(row, y++, layout, image);
                fill = 0;
            }
        }
        // False tells the decoder that the strip has all its rows and that it can stop.
        return y < end;
    };

    const uint64_t size = fStreamSize > fStart ? static_cast<uint64_t>(fStreamSize - fStart) : 0;
    if (offset > size) error("Offset outside of stream");
    // A strip that runs past the end of the stream is shortened, not refused, so a truncated file
    // still gives the rows it holds before the error below.
    const uint64_t available = std::min<uint64_t>(byteCount, size - offset);
    // Twelve-bit LZW codes and PackBits runs each give at least a byte: a strip never needs more data than
    // twice its rows, so a strip that claims more (or many strips over the same data) costs no more.
    const uint64_t useful = std::min<uint64_t>(available, need * 2 + 4096);
    const uint32_t compression = fIDF.compression;
    if (compression == 1) {
        fStream->Seek(fStart + offset, SeekOrigin::Beginning);
        std::vector<uint8_t> chunk(static_cast<size_t>(std::min<uint64_t>(available, 1 << 16)));
        // The limit is the smaller of the data present and the data needed, so the reads stay
        // inside the stream and surplus bytes are never fetched.
        for (uint64_t left = std::min(available, need); left > 0;) {
            const int64_t n = static_cast<int64_t>(std::min<uint64_t>(left, chunk.size()));
            fStream->ReadBuffer(chunk.data(), n);
            left -= static_cast<uint64_t>(n);
            if (!sink(chunk.data(), static_cast<size_t>(n))) break;
        }
    } else {
        std::vector<uint8_t> data(static_cast<size_t>(std::min<uint64_t>(useful, kMaxStripBytes)));
        readAt(offset, data.data(), data.size());
        if (compression == 5) {
            decodeLzw(data, sink);
        } else {
            // PackBits: n >= 0 copies n + 1 bytes, n < 0 repeats the next byte 1 - n times, -128 is nothing.
            uint8_t run[128];
            // As an example, the bytes FE 07 02 01 02 03 unpack to 07 07 07 01 02 03: FE is -2 and
            // repeats three times, 02 copies three bytes.
            for (size_t i = 0; i < data.size();) {
                const int n = static_cast<int8_t>(data[i++]);
                bool more = true;
                if (n >= 0) {
                    // A literal run cut off by the end of the data gives the bytes that are there.
                    const size_t take = std::min<size_t>(n + 1, data.size() - i);
                    more = sink(&data[i], take);
                    i += take;
                } else if (n != -128 && i < data.size()) {
                    // n is at least -127 here, so a run has at most 128 bytes and fits the buffer.
                    std::memset(run, data[i++], static_cast<size_t>(1 - n));
                    more = sink(run, static_cast<size_t>(1 - n));
                }
                if (!more) break;
            }
        }
    }
    // The data ended before the rows were full. The finished rows are already in the image when
    // the error leaves.
    if (y < end)
        error("TFPReaderTiff.ReadImage Strip too short ByteCnt=" + str(got) + " y=" + str(y) +
              " expected=" + str(need));
}

// Strings are kept as chains: a code stores its last byte, its first byte, its length and the code
// of the string without the last byte. Decoding ends at the end code or when the sink has enough;
// running out of bits before either is an error.
void TFPReaderTiff::decodeLzw(const std::vector<uint8_t>& data, const Sink& sink) const {
    constexpr uint32_t kClear = 256, kEnd = 257, kFirst = 258, kTableSize = 4096;
    // libtiff's encoders clear the table at 4094 codes; a decoder one step behind never gets there.
    constexpr uint32_t kLastCode = kFirst + 3837 - 1;
    std::vector<uint16_t> prefix(kTableSize), length(kTableSize);
    std::vector<uint8_t> suffix(kTableSize), first(kTableSize);
    for (uint32_t i = 0; i < 256; ++i) {
        suffix[i] = first[i] = static_cast<uint8_t>(i);
        length[i] = 1;
    }
    uint32_t nextCode = kFirst;
    uint32_t width = 9;
    int32_t previous = -1;
    bool afterClear = false;
    uint64_t bitPos = 0;
    const uint64_t totalBits = uint64_t{data.size()} * 8;
    uint8_t out[kTableSize];
    for (;;) {
        if (bitPos + width > totalBits) error("LZW stream overrun");
        // Most significant bit first; a code spans at most three bytes.
        uint32_t window = 0;
        const size_t byte = static_cast<size_t>(bitPos / 8);
        for (size_t k = 0; k < 3; ++k) window = window << 8 | (byte + k < data.size() ? data[byte + k] : 0);
        // Shifts the code down to the low bits: at bit 9 with 9-bit codes the window starts at
        // byte 1, and 24 - 1 - 9 = 14 bits are dropped on the right.
        const uint32_t code = (window >> (24 - bitPos % 8 - width)) & ((1u << width) - 1);
        bitPos += width;

        if (code == kClear) {
            // Two clear codes in a row are taken as damaged data.
            if (afterClear) error("LZW code out of bounds");
            nextCode = kFirst;
            width = 9;
            previous = -1;
            afterClear = true;
            continue;
        }
        afterClear = false;
        if (code == kEnd) return;
        // After a clear the table has no strings yet, so the first code must be a plain byte, and
        // it adds no entry as there is nothing before it to extend.
        if (previous < 0) {
            if (code > 255) error("LZW code out of bounds");
            out[0] = static_cast<uint8_t>(code);
            if (!sink(out, 1)) return;
            previous = static_cast<int32_t>(code);
            continue;
        }
        // A code equal to nextCode is allowed: it names the entry about to be made from the
        // previous string plus that string's own first byte. After a clear, the codes 65 and 258
        // give 65, 65 65.
        if (code > nextCode) error("LZW code out of bounds");
        // Entries stop at 4094, which keeps the indices inside the tables and the longest string
        // inside the output buffer.
        if (nextCode > kLastCode) error("LZW too many codes");
        prefix[nextCode] = static_cast<uint16_t>(previous);
        suffix[nextCode] = code == nextCode ? first[previous] : first[code];
        first[nextCode] = first[previous];
        length[nextCode] = static_cast<uint16_t>(length[previous] + 1);
        ++nextCode;
        // The width grows one code early, as TIFF's LZW requires: once entry 510 is made, nextCode
        // is 511 and the next code is read with 10 bits. It stays at 12 from there on.
        if (nextCode >= (1u << width) - 1 && width < 12) ++width;

        const uint32_t len = length[code];
        uint32_t c = code;
        // The chain runs from the last byte to the first, so the known length is used to fill the
        // buffer from its end.
        for (uint32_t pos = len; pos-- > 0; c = prefix[c]) out[pos] = suffix[c];
        if (!sink(out, len)) return;
        previous = static_cast<int32_t>(code);
    }
}

// Turns one unpacked row into RGBA in three steps: raw samples into fSamples, the predictor undone
// on them, then the colours. The predictor must come before the scaling to 8 bits, since its
// differences are between samples at full depth.
void TFPReaderTiff::convertRow(const std::vector<uint8_t>& row, uint32_t y, const Layout& layout,
                               ThumbImage& image) {
    const TTiffIDF& d = fIDF;
    const uint32_t samples = d.samplesPerPixel;
    const uint32_t width = d.imageWidth;
    fSamples.resize(size_t{width} * samples);
    // The samples as numbers, in the file's byte order.
    if (samples == 1 && d.bitsPerSample[0] < 8) {
        const uint32_t bits = d.bitsPerSample[0];
        for (uint32_t x = 0; x < width; ++x) {
            const size_t bit = size_t{x} * bits;
            // The leftmost pixel is in the highest bits: for 2-bit samples, pixel 1 of the byte 1B
            // is 1B >> 4 & 3 = 1. Depths of 1, 2 and 4 divide 8, so a pixel never crosses a byte.
            fSamples[x] = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        }
    } else {
        size_t at = 0;
        for (size_t i = 0; i < fSamples.size(); ++i) {
            if (d.bitsPerSample[i % samples] == 16) {
                fSamples[i] = get16(&row[at]);
                at += 2;
            } else {
                fSamples[i] = row[at++];
            }
        }
    }
    // Each sample was stored as the difference from the same sample of the pixel to its left.
    // Going left to right adds to a neighbour already restored, and the mask makes the sum wrap:
    // 8-bit 250 plus 10 gives 4. The row's first pixel is stored whole.
    if (d.predictor == 2)
        for (size_t i = samples; i < fSamples.size(); ++i) {
            const uint32_t mask = (1u << d.bitsPerSample[i % samples]) - 1;
            fSamples[i] = (fSamples[i] + fSamples[i - samples]) & mask;
        }

    const int32_t photometric = d.photoMetricInterpretation;
    for (uint32_t x = 0; x < width; ++x) {
        const uint32_t* s = &fSamples[size_t{x} * samples];
        auto sample8 = [&](uint32_t i) { return to8Bits(s[i], d.bitsPerSample[i]); };
        uint8_t* p = image.pixel(static_cast<int32_t>(x), static_cast<int32_t>(y));
        switch (photometric) {
        case 0:  // white is zero
            // Inverted at the sample's own depth before scaling, so a 1-bit 0 becomes 1 and then
            // 255.
            p[0] = p[1] = p[2] = to8Bits(((1u << d.bitsPerSample[0]) - 1) - s[0], d.bitsPerSample[0]);
            break;
        case 1: p[0] = p[1] = p[2] = sample8(0); break;
        case 2:
            p[0] = sample8(0);
            p[1] = sample8(1);
            p[2] = sample8(2);
            break;
        case 3: {
            const size_t i = size_t{s[0]} * 3;
            // The continue also skips the alpha below, so the pixel keeps the zero fill and is
            // transparent.
            if (i + 2 >= layout.palette.size()) continue;  // no such colour: left blank
            p[0] = layout.palette[i];
            p[1] = layout.palette[i + 1];
            p[2] = layout.palette[i + 2];
            break;
        }
        case 5: {
            // k is the light that black lets through, and it scales each colour with rounding:
            // cyan 55 with black 55 gives red (200 * 200 + 127) / 255 = 157.
            const uint32_t k = 255 - sample8(3);
            for (uint32_t c = 0; c < 3; ++c)
                p[c] = static_cast<uint8_t>(((255 - sample8(c)) * k + 127) / 255);
            break;
        }
        default:
            error("PhotometricInterpretation=" + str(static_cast<uint32_t>(photometric)) + " not supported");
        }
        // Without an alpha sample the pixel is made opaque, as the image was filled with zero
        // alpha.
        p[3] = layout.alphaSample >= 0 ? sample8(static_cast<uint32_t>(layout.alphaSample)) : 255;
    }
}

}  // namespace salvor
