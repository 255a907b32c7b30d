/*
 * Recognises compound documents by their magic, works out their length from the file allocation
 * table and then narrows the MIME type. analyseStream records a plain OLE2 find first; sizeFromFat
 * collects the FAT sector numbers and looks for the highest sector in use. Only when that gives a
 * size does kindOf search the file's bytes for a known marker. Reads through streamBytesAt are
 * held to the walk bound, and a span shorter than asked for counts as a failed read.
 */
#include "carving/ole2_analyser.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "carving/sig_matcher.h"
#include "carving/stream_walk.h"

namespace salvor {

using carve::detect;
using carve::le16;
using carve::le32;

namespace {

using namespace std::string_view_literals;

const StreamAnalyserRegistrar kRegistered = analyserRegistrar<TOLE2StreamAnalyser>("TOLE2StreamAnalyser");

constexpr std::array<uint8_t, 4> kMagic = {0xD0, 0xCF, 0x11, 0xE0};
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFatSector = 0xFFFFFFFD;
// The lowest of the three marks, so a DIFAT link at or above it ends the chain.
constexpr uint32_t kDifatSector = 0xFFFFFFFC;
constexpr uint32_t kHeaderFatEntries = 109;

struct KindMarker {
    std::string_view bytes;
    const char* mime;
};
// The sv suffix keeps the zero bytes inside the literals and their full length. \x34 and \x30 are
// written as hex because a digit straight after \0 would be read as part of an octal escape.
const KindMarker kMarkers[] = {
    {"W\0o\0r\0d\0"sv, "application/msword"},
    {"P\0o\0w\0e\0r\0"sv, "application/mspowerpoint"},
    {"P\0P\0\x34\0\x30\0"sv, "application/mspowerpoint"},
    {"W\0o\0r\0k\0b\0"sv, "application/msexcel"},
    {"B\0o\0o\0k\0"sv, "application/msexcel"},
    {"\x04\0J\0S\0R\0V\0_\0"sv, "application/ichitaro"},
    {"Microsoft Publisher"sv, "application/mspublisher"},
};

}  // namespace

TOLE2StreamAnalyser::TOLE2StreamAnalyser() {
    addMimeEntry("application/ole2", "ole2", "ico_word", "OLE2/Word file");
    addMimeEntry("application/msword", "doc", "ico_word", "OLE2/Word file");
    addMimeEntry("application/msexcel", "xls", "ico_excel", "OLE2/Excel file");
    addMimeEntry("application/mspowerpoint", "ppt", "ico_pwrpoint", "OLE2/Powerpoint file");
    addMimeEntry("application/mspublisher", "pub", "ico_word", "OLE2/Publisher file");
    addMimeEntry("application/ichitaro", "jtd", "ico_word", "OLE2/Ichitaro file");
}

void TOLE2StreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) {
    matcher.addSignature(analyserIndex, kMagic, 0);
}

bool TOLE2StreamAnalyser::analyseStream(TComfortDataStream& stream, TAnalyseResult& result) {
    const uint64_t start = stream.getPosition();
    const uint64_t bound = streamWalkBound(stream, *this, start);
    const std::span<const uint8_t> magic = streamBytesAt(stream, start, 4, bound);
    if (magic.size() != 4 || std::memcmp(magic.data(), kMagic.data(), 4) != 0) return false;
    log(TLogLevel::Debug, "ole2 found");
    detect(result, this, "application/ole2", start, 0, false);
    // The find already stands with end 0, so a document whose FAT gives no size is still reported,
    // as application/ole2.
    const uint64_t size = sizeFromFat(stream, start, bound);
    if (size == 0) return true;
    if (const char* kind = kindOf(stream, start, std::min(size, bound - start))) result.mimeType = kind;
    result.end = start + size - 1;
    return true;
}

uint64_t TOLE2StreamAnalyser::sizeFromFat(TComfortDataStream& stream, uint64_t start, uint64_t bound) {
    const std::span<const uint8_t> h = streamBytesAt(stream, start, 512, bound);
    if (h.size() != 512) return 0;
    const uint16_t shift = le16(h.data() + 30);
    // The header stores the sector size as a power of two; a shift other than 12 is taken as 512
    // bytes.
    const uint32_t sectorSize = shift == 12 ? 4096 : 512;
    const uint32_t perSector = sectorSize / 4;
    const uint32_t fatCount = le32(h.data() + 44);
    uint32_t difatSector = le32(h.data() + 68);
    const uint32_t difatCount = le32(h.data() + 72);
    // Checked before the vector is reserved: the cap holds it to 131072 numbers, 512 KiB, and
    // there cannot be more FAT sectors than sectors up to the bound.
    if (fatCount == 0 || fatCount > kMaxFatSectors || fatCount > (bound - start) / sectorSize) {
        log(TLogLevel::Warning, "ole2: %d FAT sectors refused", fatCount);
        return 0;
    }
    // The FAT sectors: the header lists the first 109, DIFAT sectors the rest (each its last entry
    // pointing to the next).
    std::vector<uint32_t> fatSectors;
    fatSectors.reserve(fatCount);
    for (uint32_t k = 0; k < kHeaderFatEntries && k < fatCount; ++k)
        fatSectors.push_back(le32(h.data() + 76 + 4 * k));
    auto sectorAt = [&](uint32_t sector) -> uint64_t {
        // The header takes the place of one sector, so with 512-byte sectors sector 3 starts at
        // 2048. Widening first keeps sector + 1 from wrapping.
        return start + (static_cast<uint64_t>(sector) + 1) * sectorSize;
    };
    // difatCount caps the steps, so a chain that links back on itself still ends. With 300 FAT
    // sectors of 512 bytes the header gives 109, the first DIFAT sector 127 and the second the
    // last 64.
    for (uint32_t step = 0; fatSectors.size() < fatCount && step < difatCount && difatSector < kDifatSector;
         ++step) {
        const std::span<const uint8_t> d = streamBytesAt(stream, sectorAt(difatSector), sectorSize, bound);
        if (d.size() != sectorSize) break;
        for (uint32_t k = 0; k + 1 < perSector && fatSectors.size() < fatCount; ++k)
            fatSectors.push_back(le32(d.data() + 4 * k));
        difatSector = le32(d.data() + 4 * (perSector - 1));
    }
    const uint64_t limit = static_cast<uint64_t>(fatCount) * perSector;
    // With sector 9 as the highest in use, ten sectors and the header make 11 * 512 = 5632 bytes.
    uint64_t highest = 0;
    for (size_t k = 0; k < fatSectors.size(); ++k) {
        const std::span<const uint8_t> fat =
            streamBytesAt(stream, sectorAt(fatSectors[k]), sectorSize, bound);
        if (fat.size() != sectorSize) break;
        for (uint32_t e = 0; e < perSector; ++e) {
            const uint32_t value = le32(fat.data() + 4 * e);
            const uint64_t entry = k * perSector + e;
            // A link counts for the entry that holds it and for the sector it names, a mark only
            // for its entry. Other values, such as that of a free sector, are passed over, so
            // unused entries at the FAT's end do not lengthen the file.
            if (value < limit)
                highest = std::max<uint64_t>({highest, value, entry});
            else if (value == kEndOfChain || value == kFatSector || value == kDifatSector)
                highest = std::max(highest, entry);
        }
    }
    // The header sector and the sectors up to the highest one used.
    return (highest + 2) * sectorSize;
}

const char* TOLE2StreamAnalyser::kindOf(TComfortDataStream& stream, uint64_t start, uint64_t size) {
    // A multiple of the 32-byte step; as no marker is longer than 19 bytes, one that starts on a
    // step never straddles two pieces.
    constexpr uint64_t kPiece = 65536;
    for (uint64_t at = 0; at < size; at += kPiece) {
        const auto count = static_cast<uint32_t>(std::min(kPiece, size - at));
        if (!stream.seek(TDataStream::kFromStart, static_cast<int64_t>(start + at))) return nullptr;
        const std::span<const uint8_t> piece = stream.getData(count);
        if (piece.size() != count) return nullptr;
        for (uint32_t p = 0; p < count; p += 32) {
            // The hit nearest the file's start decides, not the order of the table.
            for (const KindMarker& marker : kMarkers) {
                if (count - p >= marker.bytes.size() &&
                    std::memcmp(piece.data() + p, marker.bytes.data(), marker.bytes.size()) == 0)
                    return marker.mime;
            }
        }
    }
    return nullptr;
}

}  // namespace salvor
