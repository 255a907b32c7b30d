/*
 * Recognises TIFF files and the camera raw formats built on TIFF, and works out their size from
 * the directories. analyseStream checks the header and starts walkDirectory, which reads the
 * entries and calls itself for the directories they point to. All findings gather in one Walk: the
 * picture's dimensions, the format, and the furthest end of image and tag data. The result depends
 * on entry order, as several tags use what an earlier one stored. Afterwards analyseStream weighs
 * the size against the dimensions and the bound, and reports the format without a size where none
 * is credible.
 */
#include "carving/tiff_analyser.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <vector>

#include "carving/carve_io.h"
#include "carving/sig_matcher.h"

namespace salvor {

using carve::detect;
using carve::readAt;
using carve::walkBound;

namespace {

const StreamAnalyserRegistrar kRegistered = analyserRegistrar<TTiffStreamAnalyser>("TTiffStreamAnalyser");

// Bytes per value, indexed by the TIFF field type: 3 is a 2-byte integer, 5 a rational of 8 bytes.
// Types past the table count as one byte.
uint32_t typeSize(uint16_t type) {
    static constexpr uint8_t kSizes[] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < std::size(kSizes) ? kSizes[type] : 1;
}

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// One MiB for each candidate, as every call of analyseStream creates a new Walk.
constexpr uint64_t kReadBudget = 1u << 20;

}  // namespace

// State of one candidate, shared by all levels of the directory walk. Offsets in it are relative
// to start, as in the file itself, so start must be added before each read.
struct TTiffStreamAnalyser::Walk {
    TComfortDataStream& stream;
    uint64_t start = 0;
    bool bigEndian = false;
    uint32_t entries = 0;  // every directory entry read
    // Bytes of strip lists and texts the walk may still read: a directory of thousands of entries must
    // not make one candidate read gigabytes.
    uint64_t readBudget = kReadBudget;
    uint64_t largestStrip = 0;
    uint32_t largestStripIndex = 0;
    uint64_t estimate = 0;  // the image data's end
    uint64_t dataEnd = 0;   // the largest end of tag data
    // This and the next field hold the values assumed when the directories do not name them. They
    // only feed the size check in analyseStream.
    uint32_t bitsPerSample = 8;
    uint32_t samplesPerPixel = 4;
    uint32_t width = 0;
    uint32_t length = 0;
    uint64_t jpegOffset = 0;
    // Set for formats whose tags are not used to derive a size; analyseStream then reports none.
    bool sizeUnknown = false;
    const char* mime = "image/tiff";
    // Lower case and at most 32 characters. The model tag and the check of the Olympus header both
    // rely on it.
    std::string maker;

    uint32_t u16(const uint8_t* p) const { return bigEndian ? carve::be16(p) : carve::le16(p); }
    uint32_t u32(const uint8_t* p) const { return bigEndian ? carve::be32(p) : carve::le32(p); }
    // A value of the type's size at the start of a 4-byte field.
    uint32_t value(const uint8_t* p, uint32_t size) const {
        // Small values sit at the front of the 4-byte field in either byte order. With MM, a
        // 2-byte 8 is stored as 00 08 00 00; reading all four bytes would give 524288.
        return size == 1 ? p[0] : size == 2 ? u16(p) : u32(p);
    }
};

TTiffStreamAnalyser::TTiffStreamAnalyser() {
    // Each string that walkDirectory can put into Walk::mime has a row here, so a new format needs
    // both. The row count is part of the type: a count larger than the list would leave null
    // pointers for addMimeEntry.
    static constexpr std::array<std::array<const char*, 4>, 23> kTypes = {{
        {"image/tiff", "tif", "ico_photoicon", "TIFF image"},
        {"image/mef", "mef", "ico_mamiya", "Mamiya RAW"},
        {"image/orf", "orf", "ico_olympus", "Olympus RAW"},
        {"image/nef", "nef", "ico_nikon", "Nikon RAW"},
        {"image/nrw", "nrw", "ico_nikon", "Nikon RAW"},
        {"image/kdc", "kdc", "ico_kodak", "Kodak RAW"},
        {"image/cr2", "cr2", "ico_canon", "Canon RAW"},
        {"image/dcr", "dcr", "ico_kodak", "Kodak RAW"},
        {"image/phaseone", "tif", "ico_phaseone", "Phaseone RAW"},
        {"image/mos", "mos", "ico_leaf", "Leaf RAW"},
        {"image/dng", "dng", "ico_adobe", "DNG RAW"},
        {"image/dcs", "dcs", "ico_kodak", "Kodak RAW"},
        {"image/sti", "sti", "ico_sinar", "Sinar RAW"},
        {"image/3fr", "3fr", "ico_hasselblad", "Hasselblad RAW"},
        {"image/arw", "arw", "ico_sony", "Sony RAW"},
        {"image/panasonic", "raw", "ico_panasonic", "Panasonic RAW"},
        {"image/pef", "pef", "ico_pentax", "Pentax RAW"},
        {"image/sr2", "sr2", "ico_sony", "Sony RAW"},
        {"image/srf", "srf", "ico_sony", "Sony RAW"},
        {"image/erf", "erf", "ico_photoicon", "Epson RAW"},
        {"image/leica", "raw", "ico_leica", "Leica RAW"},
        {"image/fff", "fff", "ico_hasselblad", "Hasselblad RAW"},
        {"image/rw2", "rw2", "ico_panasonic", "Panasonic RAW"},
    }};
    for (const auto& t : kTypes) addMimeEntry(t[0], t[1], t[2], t[3]);
}

// Two letters match by chance very often, so the real test is left to analyseStream, which checks
// the number after them before it walks anything.
void TTiffStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) {
    static constexpr std::array<uint8_t, 2> kMm = {'M', 'M'};
    static constexpr std::array<uint8_t, 2> kIi = {'I', 'I'};
    matcher.addSignature(analyserIndex, kMm, 0);
    matcher.addSignature(analyserIndex, kIi, 0);
}

// Reads at most limit bytes, cuts the text at its first zero byte and lowers its case, so the
// prefixes it is compared with must be written in lower case. A failed read gives an empty text,
// which matches no prefix.
std::string TTiffStreamAnalyser::readText(Walk& walk, uint64_t offset, uint32_t count, uint32_t limit) {
    const uint32_t take = std::min(count, limit);
    std::string text(take, '\0');
    if (take == 0 || !readAt(walk.stream, walk.start + offset, reinterpret_cast<uint8_t*>(text.data()), take))
        return {};
    text.resize(std::strlen(text.c_str()));
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Reads one directory: a 2-byte count, then entries of 12 bytes each. Deeper directories are
// reached only through tags that point to them. A damaged file can make directories point at each
// other, so the depth is limited here and the number of entries is limited over the whole walk.
void TTiffStreamAnalyser::walkDirectory(Walk& walk, int level, uint32_t offset, uint16_t parentTag) {
    if (level > kMaxLevel) {
        log(TLogLevel::Debug, "warning: level too high: %d", level);
        return;
    }
    if (offset == 0) return;
    uint8_t countField[2];
    if (!readAt(walk.stream, walk.start + offset, countField, 2)) return;
    const uint32_t count = walk.u16(countField);
    if (count > kMaxEntries) {
        log(TLogLevel::Debug, "warning: entries too high: %d -truncating", count);
        return;
    }
    for (uint32_t k = 0; k < count; ++k) {
        // Counted across all directories, unlike the check above. Once the limit is passed, every
        // further directory also stops at its first entry.
        if (++walk.entries > kMaxEntries) {
            log(TLogLevel::Debug, "WARNING: totalTagCounter too high: %d", walk.entries);
            return;
        }
        uint8_t e[12];
        if (!readAt(walk.stream, walk.start + offset + 2 + 12 * static_cast<uint64_t>(k), e, 12)) return;
        const uint16_t tag = static_cast<uint16_t>(walk.u16(e));
        const uint16_t type = static_cast<uint16_t>(walk.u16(e + 2));
        const uint32_t n = walk.u32(e + 4);
        // A count of zero ends this directory; what earlier entries stored is kept.
        if (n == 0) return;
        const uint32_t size = typeSize(type);
        const uint64_t dataSize = static_cast<uint64_t>(n) * size;
        // Up to 4 bytes the entry holds the data itself, beyond that its offset. One 4-byte number
        // is stored in place; three 2-byte numbers take 6 bytes, so value is where they start.
        const uint32_t value = dataSize <= 4 ? walk.value(e + 8, size) : walk.u32(e + 8);
        bool handled = true;
        switch (tag) {
        case 256: walk.width = value; break;
        case 257: walk.length = value; break;
        case 258:
            // Colour pictures list one number per sample, and only the first is used. For 8, 8, 8
            // the data takes 6 bytes and is read at the offset.
            if (dataSize > 4) {
                uint8_t first[4];
                if (readAt(walk.stream, walk.start + value, first, size <= 4 ? size : 4))
                    walk.bitsPerSample = walk.value(first, size);
            } else {
                walk.bitsPerSample = value;
            }
            break;
        case 271: {
            // A text of up to 4 bytes lies in the entry itself: 2 bytes of count, 12 for each
            // earlier entry and 8 into this one.
            walk.maker = readText(walk, dataSize <= 4 ? offset + 2 + 12 * k + 8 : value, n, 32);
            struct Prefix {
                const char* text;
                const char* mime;
            };
            static constexpr Prefix kMakers[] = {
                {"mamiya", "image/mef"},          {"sony", "image/arw"},   {"olympus", "image/orf"},
                {"nikon", "image/nef"},           {"kodak", "image/kdc"},  {"phase one", "image/phaseone"},
                {"canon", "image/cr2"},           {"sinar", "image/sti"},  {"hasselblad", "image/3fr"},
                {"panasonic", "image/panasonic"}, {"pentax", "image/pef"}, {"seiko epson", "image/erf"},
                {"leica", "image/leica"}};
            // The maker gives a first guess at the format. The model and later tags may replace
            // it, and the last one to write wins: a "canon" file becomes image/cr2 here and
            // image/dng if tag 50706 follows.
            for (const Prefix& p : kMakers) {
                if (startsWith(walk.maker, p.text)) {
                    walk.mime = p.mime;
                    if (std::strcmp(p.text, "hasselblad") == 0) walk.sizeUnknown = true;
                    break;
                }
            }
            log(TLogLevel::Debug, "Maker = %s", walk.maker);
            break;
        }
        case 272: {
            const std::string model = readText(walk, dataSize <= 4 ? offset + 2 + 12 * k + 8 : value, n, 32);
            const std::string& maker = walk.maker;
            // Needs the maker, which comes first because TIFF sorts entries by tag. A model that
            // is not listed keeps the maker's type.
            if (startsWith(maker, "sony")) {
                if (startsWith(model, "dsc-r1"))
                    walk.mime = "image/sr2";
                else if (startsWith(model, "dslr-a100"))
                    walk.mime = "image/arw";
            } else if (startsWith(maker, "kodak")) {
                // The longer prefixes must be tested before the plain "dcs", which would match
                // them too.
                if (startsWith(model, "dcs pro") || startsWith(model, "dcs5"))
                    walk.mime = "image/dcr";
                else if (startsWith(model, "dcs"))
                    walk.mime = "image/dcs";
            } else if (startsWith(maker, "nikon")) {
                if (startsWith(model, "coolpix p6000")) walk.mime = "image/nrw";
            } else if (startsWith(maker, "panasonic")) {
                static constexpr const char* kOld[] = {"dmc-fz18", "dmc-fz30", "dmc-fz50", "dmc-fz8",
                                                       "dmc-l1",   "dmc-lc1",  "dmc-lx1",  "dmc-lx2"};
                // The listed models keep image/panasonic; any other Panasonic model is taken as
                // the newer format, whose size is not derived.
                if (std::none_of(std::begin(kOld), std::end(kOld),
                                 [&](const char* m) { return startsWith(model, m); })) {
                    walk.mime = "image/rw2";
                    walk.sizeUnknown = true;
                }
            }
            log(TLogLevel::Debug, "Model = %s", model);
            break;
        }
        case 273:
            if (n == 1) {
                walk.largestStrip = value;
            } else {
                // Only the largest offset and its index are kept; the list is read in pieces.
                const uint32_t width = size == 2 ? 2 : 4;
                // Limited by the list itself, by kMaxStripOffsets and by what is left of the
                // budget. The budget is charged before reading, so a failed read costs as much as
                // a good one.
                const uint32_t total = static_cast<uint32_t>(
                    std::min<uint64_t>(std::min(n, kMaxStripOffsets), walk.readBudget / width));
                walk.readBudget -= static_cast<uint64_t>(total) * width;
                std::array<uint8_t, 8192> piece{};
                for (uint32_t done = 0; done < total;) {
                    // 8192 bytes hold 2048 offsets of 4 bytes or 4096 of 2 bytes.
                    const uint32_t take = std::min<uint32_t>(total - done, piece.size() / width);
                    if (!readAt(walk.stream, walk.start + value + static_cast<uint64_t>(done) * width,
                                piece.data(), take * width))
                        break;
                    for (uint32_t i = 0; i < take; ++i) {
                        const uint32_t strip =
                            width == 2 ? walk.u16(piece.data() + 2 * i) : walk.u32(piece.data() + 4 * i);
                        // The strip with the highest offset is taken as the one that ends the
                        // image data. Its index is kept because tag 279 lists the lengths in the
                        // same order.
                        if (strip > walk.largestStrip) {
                            walk.largestStrip = strip;
                            walk.largestStripIndex = done + i;
                        }
                    }
                    done += take;
                }
            }
            break;
        case 277: walk.samplesPerPixel = value; break;
        // Strip lengths. Only the length of the furthest strip is fetched, so tag 273 must have
        // come first. With the furthest strip at 9000 and index 2, the third length is read; if it
        // is 500, the image data ends at 9500.
        case 279: {
            uint64_t bytes = value;
            if (n != 1) {
                uint8_t field[4];
                const uint32_t width = size == 2 ? 2 : 4;
                bytes = readAt(walk.stream,
                               walk.start + value + static_cast<uint64_t>(walk.largestStripIndex) * width,
                               field, width)
                            ? (width == 2 ? walk.u16(field) : walk.u32(field))
                            : 0;
            }
            if (walk.largestStrip != 0 && bytes != 0)
                walk.estimate = std::max(walk.estimate, walk.largestStrip + bytes);
            break;
        }
        case 280: walk.dataEnd = std::max<uint64_t>(walk.dataEnd, value); break;
        case 330:
        case 34665: {
            // The cap also keeps the list within the buffer below: 10 offsets of 4 bytes fill its
            // 40 bytes.
            const uint32_t cap = tag == 330 ? 10 : 2;
            const uint32_t subCount = std::min(n, cap);
            // A single offset is stored in the entry itself, so value already is the directory's
            // position.
            if (subCount < 2) {
                walkDirectory(walk, level + 1, value, tag);
            } else {
                uint8_t offsets[40];
                if (readAt(walk.stream, walk.start + value, offsets, 4 * subCount))
                    for (uint32_t i = 0; i < subCount; ++i)
                        walkDirectory(walk, level + 1, walk.u32(offsets + 4 * i), tag);
            }
            break;
        }
        case 34853:
        case 40965: walkDirectory(walk, level + 1, value, tag); break;
        case 37500:
            // The maker's notes are walked as a directory only when they were found inside the
            // Exif directory.
            if (parentTag == 34665) walkDirectory(walk, level + 1, value, tag);
            break;
        case 513: walk.jpegOffset = value; break;
        case 514:
            // End of an embedded JPEG: tag 513 gave its offset and this one gives its length.
            if (walk.jpegOffset) walk.estimate = std::max<uint64_t>(walk.estimate, walk.jpegOffset + value);
            break;
        case 34310: walk.mime = "image/mos"; break;
        case 50457: {
            // The budget shrinks with every such tag, so many of them cannot add up to large
            // reads. More than 2 bytes are required because the first two are overwritten.
            const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>({n, 32767, walk.readBudget}));
            walk.readBudget -= take;
            std::string xml(take, '\0');
            if (take > 2 &&
                readAt(walk.stream, walk.start + value, reinterpret_cast<uint8_t*>(xml.data()), take)) {
                xml[0] = xml[1] = ' ';
                if (xml.find("Hasselblad") != std::string::npos) walk.mime = "image/fff";
            }
            break;
        }
        case 50706: walk.mime = "image/dng"; break;
        // These tags carry nothing the walk needs. They are listed so that data stored outside the
        // entry still counts towards dataEnd.
        case 278:
        case 282:
        case 283:
        case 296:
        case 322:
        case 323:
        case 324:
        case 325:
        case 700: break;
        // Data of unknown tags does not extend the file, so a stray offset in one of them cannot
        // inflate the size.
        default: handled = false;
        }
        // With up to 4 bytes, value is the data and not an offset, so there is no end to compute.
        if (handled && dataSize > 4) walk.dataEnd = std::max(walk.dataEnd, value + dataSize);
    }
}

bool TTiffStreamAnalyser::analyseStream(TComfortDataStream& stream, TAnalyseResult& result) {
    const uint64_t start = stream.getPosition();
    uint8_t h[8];
    if (!readAt(stream, start, h, 8)) return false;
    Walk walk{stream};
    walk.start = start;
    if (h[0] == 'M' && h[1] == 'M')
        walk.bigEndian = true;
    else if (h[0] != 'I' || h[1] != 'I')
        return false;
    // Read in the file's own byte order: "RO" after "II" becomes 0x4F52.
    const uint32_t magic = walk.u16(h + 2);
    // 42, Panasonic's 85 and the two Olympus variants ("RO", "RS"); anything else is no TIFF, and its
    // directories are not walked.
    const bool olympusMagic = magic == 0x4F52 || magic == 0x5352;
    if (magic != 42 && magic != 85 && !olympusMagic) return false;
    walkDirectory(walk, 0, walk.u32(h + 4), 0);
    // Can be checked only after the walk, which is what reads the maker.
    if (olympusMagic && !startsWith(walk.maker, "olympus")) {
        log(TLogLevel::Debug, "bad TIFF magic");
        return false;
    }
    // A directory that names no image width is no picture's.
    if (walk.width == 0) return false;
    uint64_t size = walk.sizeUnknown ? 0 : std::max(walk.estimate, walk.dataEnd);
    const uint32_t spp = walk.samplesPerPixel, bps = walk.bitsPerSample;
    // A plausibility check against the uncompressed size, with a fifth on top for tags and
    // previews. 100 by 100 pixels with 3 samples of 8 bits make 30000 bytes, so anything above
    // 36000 is dropped. Smaller sizes pass, since compression explains them. When a dimension is
    // missing or the sample values are out of range, the check is skipped and the size stands.
    if (size != 0 && walk.width != 0 && walk.length != 0 && spp >= 1 && spp <= 5 && bps >= 1 && bps <= 32) {
        const uint64_t expected = static_cast<uint64_t>(walk.width) * walk.length * spp * bps / 8;
        if (size > expected + expected / 5) {
            log(TLogLevel::Debug, "fileSize > calcImageSize*1.2 => filesize=0");
            size = 0;
        }
    }
    // A size beyond the disk or the largest file is not believed.
    const uint64_t bound = walkBound(*this, stream, start);
    if (size > bound - start) size = 0;
    // The end is inclusive: start 1000 and size 500 give 1499. Without a size the end is passed as
    // 0 and the last argument as false, but the format is still reported.
    detect(result, this, walk.mime, start, size ? start + size - 1 : 0, size != 0);
    return true;
}

}  // namespace salvor
