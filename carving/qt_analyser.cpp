/*
 * Adds up the sizes of a file's top-level boxes to find where it ends, and names its type from a
 * table of brands. The constructor turns that table into MIME entries and a lookup map,
 * registerSignatures hands the matcher the box types a file may open with, and analyseStream does
 * the walk and consults the map. The opening types stand in both registerSignatures and
 * analyseStream, so a change to one list needs the same change in the other.
 */
#include "carving/qt_analyser.h"

#include <array>
#include <cctype>
#include <cstring>

#include "carving/carve_io.h"
#include "carving/sig_matcher.h"

namespace salvor {

using carve::be32;
using carve::be64;
using carve::detect;
using carve::readAt;
using carve::walkBound;

namespace {

// The raw analyser looks its formats up by this exact string; a name it cannot find gets a
// placeholder that has no signatures.
const StreamAnalyserRegistrar kRegistered = analyserRegistrar<TQTStreamAnalyser>("TQTStreamAnalyser");

struct BrandRow {
    const char* mime;
    const char* ext;
    const char* icon;
    std::initializer_list<const char*> brands;
};

// Brands are written in lower case and padded with spaces to four characters, because
// analyseStream looks them up in that form.
const BrandRow kBrandRows[] = {
    {"video/quicktime", "mov", "ico_video", {"mqt ", "qt  "}},
    {"image/jp2", "jp2", "ico_image", {"jp2 "}},
    {"image/jpm", "jpm", "ico_image", {"jpm "}},
    {"image/jpx", "jpx", "ico_image", {"jpx "}},
    {"video/skm", "skm", "ico_video", {"k3g1"}},
    {"video/mj2", "mj2", "ico_video", {"mj2s", "mjp2"}},
    {"video/mp4", "mp4", "ico_video", {"iso2", "isom", "avc1", "drc1", "mmp4", "mp21", "mp41",
                                       "mp42", "mp71", "msnv", "ndas", "ndsc", "ndsh", "ndsm",
                                       "ndsp", "ndss", "ndxc", "ndxh", "ndxp", "ndxs"}},
    {"image/maf", "maf", "ico_image", {"mppi"}},
    {"video/f4v", "f4v", "ico_video", {"f4v "}},
    {"video/f4p", "f4p", "ico_video", {"f4p "}},
    {"audio/f4a", "f4a", "ico_audio", {"f4a "}},
    {"audio/f4b", "f4b", "ico_audio", {"f4b "}},
    {"video/m4v", "m4v", "ico_video", {"m4v ", "m4vh", "m4vp"}},
    {"audio/m4p", "m4p", "ico_audio", {"m4p "}},
    {"audio/m4a", "m4a", "ico_audio", {"m4a "}},
    {"audio/m4b", "m4b", "ico_audio", {"m4b "}},
    {"video/3gpp", "3gp", "ico_video", {"3ge6", "3ge7", "3gg6", "3gp4", "3gp5", "3gp6", "3gs7"}},
    {"video/3gpp2", "3g2", "ico_video", {"3g2a", "3g2b", "3g2c", "kddi"}},
};

bool lower(uint8_t c) {
    return c >= 'a' && c <= 'z';
}

// The characters a top-level box type may have at each place.
bool plausibleType(const uint8_t* t) {
    // Zero-filled space fails at the first character, which ends a walk that has run past the
    // file; "jp2h" passes through the '2' allowed in third place.
    return lower(t[0]) && (t[1] == '7' || lower(t[1])) && (t[2] == '2' || t[2] == '6' || lower(t[2])) &&
           (t[3] == ' ' || t[3] == '2' || t[3] == '4' || t[3] == 'D' || lower(t[3]));
}

}  // namespace

TQTStreamAnalyser::TQTStreamAnalyser() {
    for (const BrandRow& row : kBrandRows) {
        addMimeEntry(row.mime, row.ext, row.icon, std::string("QT container: ") + row.ext);
        for (const char* brand : row.brands) fBrands[brand] = row.mime;
    }
}

void TQTStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) {
    // A box starts with its 32-bit size, so the type is matched at offset 4.
    for (const char* type : {"ftyp", "mdat", "moov", "skip", "jP  "})
        matcher.addSignature(analyserIndex, std::span(reinterpret_cast<const uint8_t*>(type), 4), 4);
}

bool TQTStreamAnalyser::analyseStream(TComfortDataStream& stream, TAnalyseResult& result) {
    const uint64_t start = stream.getPosition();
    const uint64_t bound = walkBound(*this, stream, start);
    std::string mime = "video/quicktime";
    bool accepted = false;
    bool toFileEnd = false;
    uint64_t boxEnd = start;
    uint64_t at = start;
    for (uint32_t box = 0; box < kMaxBoxes; ++box) {
        uint8_t h[16];
        // Testing at >= bound first keeps the unsigned bound - at from wrapping.
        if (at >= bound || bound - at < 8 || !readAt(stream, at, h, 8)) break;
        const uint8_t* type = h + 4;
        uint64_t size = be32(h);
        uint32_t headerSize = 8;
        // Size 1 means that the real size follows as 64 bits, making the header 16 bytes long.
        if (size == 1) {
            if (bound - at < 16 || !readAt(stream, at + 8, h + 8, 8)) break;
            size = be64(h + 8);
            headerSize = 16;
        }
        // Both types hold capitals that plausibleType would refuse.
        const bool special = std::memcmp(type, "jP  ", 4) == 0 || std::memcmp(type, "ID32", 4) == 0;
        if (!special && !plausibleType(type)) break;
        // Only the first box must be one of the opening types; once it is accepted, any plausible
        // type continues the walk.
        if (!accepted && std::memcmp(type, "ftyp", 4) != 0 && std::memcmp(type, "mdat", 4) != 0 &&
            std::memcmp(type, "skip", 4) != 0 && std::memcmp(type, "moov", 4) != 0 &&
            std::memcmp(type, "jP  ", 4) != 0)
            break;
        if (std::memcmp(type, "ftyp", 4) == 0) {
            uint8_t brand[4];
            if (!readAt(stream, at + headerSize, brand, 4)) break;
            std::string key(reinterpret_cast<const char*>(brand), 4);
            // "M4A " becomes "m4a " and gives audio/m4a; an unknown brand leaves the type as it
            // was.
            for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (const auto found = fBrands.find(key); found != fBrands.end()) mime = found->second;
            log(TLogLevel::Debug, "FTYPType : %s / %s", key, mime);
        }
        if (size == 0) {
            // The box runs to the end of the file.
            accepted = true;
            toFileEnd = true;
            break;
        }
        // A box is at least its own header long; one that reaches beyond the disk (or the largest file)
        // cannot be stepped over.
        if (size < headerSize || size > bound - at) break;
        accepted = true;
        at += size;
        // Boxes of 24 and 1000 bytes from 4096 give boxEnd 5120, so the last byte reported is
        // 5119.
        boxEnd = at;
    }
    if (!accepted) return false;
    // With no box stepped over (a first box that runs to the file's end) the end is open.
    detect(result, this, mime.c_str(), start, boxEnd > start ? boxEnd - 1 : 0, toFileEnd);
    log(TLogLevel::Debug, "mimeType: %s", result.mimeType);
    return true;
}

}  // namespace salvor
