/*
 * Recognises two families of chunk containers at the stream's current position and works out where
 * each file ends. For RIFF and RIFX the header's size gives a provisional end, and a walk from
 * chunk to chunk either confirms it or falls back to a minimum end near the last header reached.
 * For FORM, LIST and CAT the header's size is taken as it stands, and just two form types are
 * accepted. A refusal leaves the result untouched.
 */
#include "carving/riff_analysers.h"

#include <cstring>
#include <string_view>

#include "carving/sig_matcher.h"
#include "carving/stream_walk.h"

namespace salvor {

using carve::asBytes;
using carve::be32;
using carve::le32;

namespace {

using namespace std::string_view_literals;

const StreamAnalyserRegistrar kRiffRegistered = analyserRegistrar<TRIFFStreamAnalyser>("TRIFFStreamAnalyser");
const StreamAnalyserRegistrar kIffRegistered = analyserRegistrar<TIFFStreamAnalyser>("TIFFStreamAnalyser");

bool isAlnum(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

// --- RIFF ---

TRIFFStreamAnalyser::TRIFFStreamAnalyser() {
    addMimeEntry("riff/riff", "riff", "ico_bmp", "RIFF container");
    addMimeEntry("video/avi", "avi", "ico_avi", "AVI container");
    addMimeEntry("audio/wav", "wav", "ico_audio", "WAV file");
    addMimeEntry("audio/rmid", "mid", "ico_audio", "MIDI file");
    addMimeEntry("image/cdr", "cdr", "ico_bmp", "Corel file");
    addMimeEntry("image/cdt", "cdt", "ico_bmp", "Corel file");
    addMimeEntry("image/cmx", "cmx", "ico_bmp", "Corel file");
    addMimeEntry("image/ani", "ani", "ico_bmp", "Microsoft Animation file");
    addMimeEntry("application/x-pal", "pal", "ico_bmp", "Palette file");
    addMimeEntry("video/mmm", "mmm", "ico_avi", "Macromedia movie");
    addMimeEntry("image/pat", "pat", "ico_bmp", "Corel file");
    addMimeEntry("application/x-dcr", "dcr", "ico_avi", "Shockwave Director file");
    addMimeEntry("application/x-dxr", "dxr", "ico_avi", "Macromedia Protected Movie file");
}

void TRIFFStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) {
    matcher.addSignature(analyserIndex, asBytes("RIFF"sv), 0);
    matcher.addSignature(analyserIndex, asBytes("RIFX"sv), 0);
}

const char* TRIFFStreamAnalyser::mimeForFormType(const std::array<uint8_t, 4>& formType) {
    const std::string_view type(reinterpret_cast<const char*>(formType.data()), 4);
    struct Form {
        std::string_view type;
        const char* mime;
    };
    // Whole four-byte types, compared with case and blanks, so "cdr6" is found here while "CDR6"
    // goes on to the prefix tests below.
    static constexpr Form kForms[] = {
        {"AVI "sv, "video/avi"}, {"WAVE"sv, "audio/wav"},         {"RMID"sv, "audio/rmid"},
        {"ACON"sv, "image/ani"}, {"PAL "sv, "application/x-pal"}, {"RMMP"sv, "video/mmm"},
        {"cdr6"sv, "image/pat"}, {"FGDM"sv, "application/x-dcr"}, {"MV93"sv, "application/x-dxr"}};
    for (const Form& form : kForms)
        if (type == form.type) return form.mime;
    // Three bytes decide and the fourth may be anything: "CDR9" gives image/cdr.
    if (type.starts_with("CDR"sv)) return "image/cdr";
    if (type.starts_with("CDT"sv)) return "image/cdt";
    if (type.starts_with("CMX"sv)) return "image/cmx";
    return "riff/riff";
}

bool TRIFFStreamAnalyser::isChunkId(const uint8_t* id) {
    if (!isAlnum(id[0])) return false;
    for (int k = 1; k < 4; ++k)
        if (!isAlnum(id[k]) && id[k] != ' ') return false;
    return true;
}

bool TRIFFStreamAnalyser::analyseStream(TComfortDataStream& stream, TAnalyseResult& result) {
    const uint64_t start = stream.getPosition();
    const uint64_t bound = streamWalkBound(stream, *this, start);
    const std::span<const uint8_t> head = streamBytesAt(stream, start, 12, bound);
    if (head.size() != 12 || std::memcmp(head.data(), "RIF", 3) != 0 || (head[3] != 'F' && head[3] != 'X'))
        return false;
    const bool bigEndian = head[3] == 'X';
    log(TLogLevel::Debug, "RIFF found, v=$%x ($46=Intel, $49=Motorola)", head[3]);
    auto u32 = [bigEndian](const uint8_t* p) { return bigEndian ? be32(p) : le32(p); };
    // The header's total is kept in 32 bits, as the format stores it.
    const uint32_t total = u32(head.data() + 4) + 8u;
    std::array<uint8_t, 4> formType{};
    std::memcpy(formType.data(), head.data() + 8, 4);
    result.mimeType = mimeForFormType(formType);
    result.start = start;
    result.analyser = this;
    // The end is inclusive: a size field of 36 gives total 44 and, from start 1000, end 1043. Size
    // fields 0xFFFFFFF8 and 0xFFFFFFF9 wrap to totals 0 and 1, which count as no usable size; the
    // walk then has no end to meet.
    uint64_t end = total > 1 ? start + total - 1 : 0;

    bool error = false;
    bool endReached = false;
    // Where the file ends at least when a chunk does not pass: behind the last header that did, or
    // behind the form type when the first chunk fails.
    uint64_t mark = start + 12;
    uint64_t pos = start + 12;
    // Every step moves on by at least the 8 bytes of a chunk header; the bound ends the walk.
    while (!error && !endReached) {
        const std::span<const uint8_t> chunk = streamBytesAt(stream, pos, 8, bound);
        if (chunk.size() != 8 || !isChunkId(chunk.data())) {
            error = true;
            break;
        }
        // Moved before the size is checked, so a chunk that overruns the total still pushes the
        // minimum end to 4 bytes past its first byte.
        mark = pos + 4;
        const uint32_t size = u32(chunk.data() + 4);
        // Chunks are padded to an even length, so a size of 5 moves on by 6. The sum is 64 bits
        // wide so that 0xFFFFFFFF becomes 0x100000000 and not 0.
        const uint64_t evenSize = static_cast<uint64_t>(size) + (size & 1);
        pos += 8;
        // The list's own size is not used: its chunks are walked as if they stood at the top
        // level, so nested lists need no stack.
        if (std::memcmp(chunk.data(), "LIST", 4) == 0) {
            // A list is entered: its chunks follow its type.
            mark = pos;
            const std::span<const uint8_t> listType = streamBytesAt(stream, pos, 4, bound);
            if (listType.size() != 4 || !isChunkId(listType.data())) {
                error = true;
                break;
            }
            pos += 4;
            mark = pos;
        } else if (total < 2) {
            pos += evenSize;
        } else {
            // Because end is inclusive, end - pos is one less than the bytes left, and rounding up
            // to even makes up for it when that count is even: with 100 bytes left, 99 becomes 100
            // and a chunk of 100 fits.
            const uint32_t room32 = static_cast<uint32_t>(end - pos);
            const uint64_t room = static_cast<uint64_t>(room32) + (room32 & 1);
            // Once pos has passed the end, the subtraction above has wrapped, so pos > end is
            // tested first and the wrapped room plays no part.
            if (pos > end || evenSize > room) {
                error = true;
                break;
            }
            pos += evenSize;
        }
        if (total >= 2 && pos >= end) endReached = true;
        if (pos >= bound) break;
    }
    // With a total below 2 endReached is never set, so the end of 0 is replaced by the mark here.
    if (error || !endReached) end = mark;
    result.end = end;
    result.openEnd = !endReached;
    log(TLogLevel::Info,
        "Riff parsing finished at filePos=%d, header RiffFileSize=%d, startPos=%d, error=%d, "
        "endReached=%d, isMinEnd=%d",
        pos - start, total, start, error ? 1 : 0, endReached ? 1 : 0, result.openEnd ? 1 : 0);
    return true;
}

// --- IFF ---

TIFFStreamAnalyser::TIFFStreamAnalyser() {
    addMimeEntry("application/x-aif", "aif", "ico_audio", "Interchange bitmap");
    addMimeEntry("application/x-iff", "iff", "ico_audio", "Interchange bitmap");
}

void TIFFStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) {
    matcher.addSignature(analyserIndex, asBytes("FORM"sv), 0);
    // LIST also opens chunks inside RIFF files, so a match is only a hint; analyseStream decides
    // by the form type.
    matcher.addSignature(analyserIndex, asBytes("LIST"sv), 0);
    matcher.addSignature(analyserIndex, asBytes("CAT "sv), 0);
}

bool TIFFStreamAnalyser::analyseStream(TComfortDataStream& stream, TAnalyseResult& result) {
    const uint64_t start = stream.getPosition();
    const std::span<const uint8_t> head = streamBytesAt(stream, start, 12, stream.getSize());
    if (head.size() != 12) return false;
    const std::string_view id(reinterpret_cast<const char*>(head.data()), 4);
    if (id != "FORM"sv && id != "LIST"sv && id != "CAT "sv) return false;
    const uint32_t size = be32(head.data() + 4);
    const std::string_view formType(reinterpret_cast<const char*>(head.data() + 8), 4);
    if (formType == "AIFF"sv)
        result.mimeType = "application/x-aif";
    else if (formType == "ILBM"sv)
        result.mimeType = "application/x-iff";
    else
        return false;
    result.start = start;
    // The size leaves out the 8 bytes of identifier and size field, and the end is inclusive,
    // hence 7: a size of 100 from start 0 ends at 107. The sum is 64 bits wide through start, so a
    // large size does not wrap.
    result.end = start + size + 7;
    result.openEnd = false;
    result.analyser = this;
    return true;
}

}  // namespace salvor
