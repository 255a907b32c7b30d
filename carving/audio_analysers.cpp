/*
 * Recognises Ogg, MP3 and ADTS AAC streams and measures them by following their chain of pages or
 * frames. An analyser takes the stream's position as the start, reads a header, computes from it
 * where the next one must be, and goes on until a header fails or the walk bound is reached. The
 * end reported is the last byte of the last whole unit, for MP3 also of a tag behind it. The MP3
 * and AAC signatures are short, so both analysers want several frames in a row before they report.
 * The free functions decode MPEG frame headers and ID3v2 tags for these walks.
 */
#include "carving/audio_analysers.h"

#include <array>
#include <cstring>
#include <string_view>

#include "carving/sig_matcher.h"
#include "carving/stream_walk.h"

namespace salvor {

using carve::asBytes;
using carve::detect;

namespace {

using namespace std::string_view_literals;

const StreamAnalyserRegistrar kOggRegistered = analyserRegistrar<TOGGStreamAnalyser>("TOGGStreamAnalyser");
const StreamAnalyserRegistrar kMp3Registered = analyserRegistrar<TMP3StreamAnalyser>("TMP3StreamAnalyser");
const StreamAnalyserRegistrar kAacRegistered = analyserRegistrar<TAACStreamAnalyser>("TAACStreamAnalyser");

// Bit rates in kbit/s by bitrate index (ISO/IEC 11172-3 2.4.2.3, ISO/IEC 13818-3 2.4.2.3); index 0 is
// the free format, 15 is forbidden.
constexpr std::array<std::array<int, 16>, 5> kBitrates = {{
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},  // MPEG 1 Layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},     // MPEG 1 Layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},      // MPEG 1 Layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},     // MPEG 2/2.5 Layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},          // MPEG 2/2.5 Layers II, III
}};

}  // namespace

// Version and layer are the raw header bits: 3 is MPEG 1, 2 is MPEG 2, 0 is MPEG 2.5, and 1 is
// reserved. Version 3, layer 1 and index 9 pick the third row and give 128 kbit/s. 0 is the answer
// for values out of range and for the two unusable indices.
int mpegAudioBitrate(int version, int layer, int bitrateIndex) {
    if (bitrateIndex < 0 || bitrateIndex > 15 || layer < 1 || layer > 3 || version == 1 || version < 0 ||
        version > 3)
        return 0;
    // Layer as coded: 3 Layer I, 2 Layer II, 1 Layer III.
    const int row = version == 3 ? 3 - layer : (layer == 3 ? 3 : 4);
    return kBitrates[static_cast<size_t>(row)][static_cast<size_t>(bitrateIndex)];
}

// The table holds the MPEG 1 rates, from which the others are derived: index 0 gives 44100 for
// version 3, 22050 for version 2 and 11025 for version 0.
int mpegAudioSampleRate(int version, int sampleRateIndex) {
    static constexpr int kRates[3] = {44100, 48000, 32000};
    if (sampleRateIndex < 0 || sampleRateIndex > 2) return 0;
    switch (version) {
    case 3: return kRates[sampleRateIndex];
    case 2: return kRates[sampleRateIndex] / 2;
    case 0: return kRates[sampleRateIndex] / 4;
    default: return 0;
    }
}

// Fills f as it goes, so after a false return f holds the fields of the rejected header. A caller
// who needs the last good frame must keep a copy.
bool parseMpegAudioFrame(std::span<const uint8_t, 4> h, MpegAudioFrame& f) {
    // The sync word is 11 set bits: the whole first byte and the top three bits of the second.
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
    f.version = h[1] >> 3 & 3;
    f.layer = h[1] >> 1 & 3;
    f.crcProtected = (h[1] & 1) == 0;
    f.bitrateIndex = h[2] >> 4;
    f.sampleRateIndex = h[2] >> 2 & 3;
    f.padding = h[2] >> 1 & 1;
    f.channelMode = h[3] >> 6;
    f.emphasis = h[3] & 3;
    // Refuses the reserved codes, and also index 0: the free format states no bit rate, so the
    // place of the next frame could not be computed.
    if (f.version == 1 || f.layer == 0 || f.bitrateIndex == 0 || f.bitrateIndex == 15 ||
        f.sampleRateIndex == 3 || f.emphasis == 2)
        return false;
    f.bitrate = mpegAudioBitrate(f.version, f.layer, f.bitrateIndex);
    f.sampleRate = mpegAudioSampleRate(f.version, f.sampleRateIndex);
    if (f.bitrate == 0 || f.sampleRate == 0) return false;
    if (f.layer == 3)
        f.length = static_cast<uint32_t>((12000 * f.bitrate / f.sampleRate + f.padding) * 4);
    else if (f.layer == 2 || f.version == 3)
        f.length = static_cast<uint32_t>(144000 * f.bitrate / f.sampleRate + f.padding);
    else
        f.length = static_cast<uint32_t>(72000 * f.bitrate / f.sampleRate + f.padding);
    // Very short frames are refused: 8 kbit/s at 24000 Hz in Layer III would give 24 bytes. The
    // walk in TMP3StreamAnalyser relies on this minimum to move on.
    return f.length >= 32;
}

// The length includes the 10 header bytes. 0 stands for no tag, a malformed one, or one that
// reaches over bound.
uint64_t id3v2TagLength(TComfortDataStream& stream, uint64_t pos, uint64_t bound) {
    const std::span<const uint8_t> h = streamBytesAt(stream, pos, 10, bound);
    if (h.size() != 10 || std::memcmp(h.data(), "ID3", 3) != 0 || (h[3] != 3 && h[3] != 4) || h[4] == 0xFF)
        return 0;
    uint64_t size = 0;
    for (int k = 6; k < 10; ++k) {
        // The size has 7 bits per byte, and a set top bit makes it invalid. The bytes 00 00 02 01
        // mean 2 * 128 + 1 = 257, so the tag is 267 bytes long.
        if (h[static_cast<size_t>(k)] >= 0x80) return 0;
        size = size << 7 | h[static_cast<size_t>(k)];
    }
    const uint64_t length = 10 + size;
    return bound - pos >= length ? length : 0;
}

// --- Ogg ---

TOGGStreamAnalyser::TOGGStreamAnalyser() {
    addMimeEntry("audio/ogg", "ogg", "ico_audio", "OGG audio");
}

void TOGGStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) {
    // The literal's zero is the page's version byte. The sv suffix keeps it in the length, where a
    // plain C string would stop before it.
    matcher.addSignature(analyserIndex, asBytes("OggS\0"sv), 0);
}

bool TOGGStreamAnalyser::analyseStream(TComfortDataStream& stream, TAnalyseResult& result) {
    const uint64_t start = stream.getPosition();
    const uint64_t bound = streamWalkBound(stream, *this, start);
    uint64_t pos = start;
    uint64_t pages = 0;
    uint8_t lastHeaderType = 0;
    // A page is at least its 27 header bytes: every step moves on.
    for (;;) {
        const std::span<const uint8_t> h = streamBytesAt(stream, pos, 27, bound);
        if (h.size() != 27 || std::memcmp(h.data(), "OggS", 4) != 0 || h[4] != 0) break;
        // Both values are copied out before the next streamBytesAt call, and h is not used after
        // it.
        const uint8_t headerType = h[5];
        const uint8_t segments = h[26];
        const std::span<const uint8_t> lacing = streamBytesAt(stream, pos + 27, segments, bound);
        // A page without segments is valid and consists of its 27 header bytes, so an empty table
        // is an error only when segments is not 0.
        if (segments != 0 && lacing.size() != segments) break;
        uint64_t dataSize = 0;
        // The lacing values add up to the page's data: 255, 255 and 10 make 520 bytes, so with its
        // 3 table bytes the page is 550 long.
        for (const uint8_t l : lacing) dataSize += l;
        const uint64_t pageEnd = pos + 27 + segments + dataSize;
        if (pageEnd > bound) break;
        pos = pageEnd;
        lastHeaderType = headerType;
        ++pages;
    }
    if (pages == 0) return false;
    // Bit 0x04 marks the last page of a logical stream. The walk does not stop there, so pages
    // that follow directly are counted too, and the last argument depends on the final page alone.
    detect(result, this, "audio/ogg", start, pos - 1, (lastHeaderType & 0x04) == 0);
    return true;
}

// --- MP3 ---

TMP3StreamAnalyser::TMP3StreamAnalyser() {
    addMimeEntry("audio/mp3", "mp3", "ico_audio", "MP3 audio");
}

void TMP3StreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) {
    matcher.addSignature(analyserIndex, asBytes("ID3\x03"sv), 0);
    matcher.addSignature(analyserIndex, asBytes("ID3\x04"sv), 0);
    // A single byte, as the bits after it vary with version and layer. Most matches are therefore
    // chance, and analyseStream has to sort them out.
    matcher.addSignature(analyserIndex, asBytes("\xFF"sv), 0);
}

bool TMP3StreamAnalyser::analyseStream(TComfortDataStream& stream, TAnalyseResult& result) {
    const uint64_t start = stream.getPosition();
    const uint64_t bound = streamWalkBound(stream, *this, start);
    std::span<const uint8_t> head = streamBytesAt(stream, start, 4, bound);
    if (head.size() != 4) return false;
    uint64_t offset = 0;
    if (std::memcmp(head.data(), "ID3", 3) == 0 && (head[3] == 3 || head[3] == 4)) {
        offset = id3v2TagLength(stream, start, bound);
        // A file that starts with a broken tag is refused, because without the tag's length the
        // first frame cannot be found.
        if (offset == 0) return false;
    }
    std::array<uint8_t, 4> bytes{};
    head = streamBytesAt(stream, start + offset, 4, bound);
    if (head.size() != 4) return false;
    std::memcpy(bytes.data(), head.data(), 4);
    MpegAudioFrame frame;
    MpegAudioFrame last;
    int frames = 0;
    bool haveNext = true;
    // Every frame is at least 32 bytes long; only frames wholly below the bound count.
    while (parseMpegAudioFrame(bytes, frame)) {
        if (bound - (start + offset) < frame.length) break;
        // Kept because the parse that ends the loop overwrites frame. The tag search and the log
        // below need the last good one.
        last = frame;
        ++frames;
        offset += frame.length;
        const std::span<const uint8_t> next = streamBytesAt(stream, start + offset, 4, bound);
        if (next.size() != 4) {
            // No four bytes are left below the bound, so there is nothing behind the frames to
            // examine for a tag.
            haveNext = false;
            break;
        }
        std::memcpy(bytes.data(), next.data(), 4);
    }
    if (frames < kMinFrames) return false;
    if (haveNext) {
        const uint64_t at = start + offset;
        // An ID3v1 tag is 128 bytes long and starts with "TAG". It is counted only if it fits
        // whole below the bound.
        if (std::memcmp(bytes.data(), "TAG", 3) == 0) {
            // A last frame that was cut short has the tag inside its computed length, so the walk
            // has stepped over the tag's start. With at 5000 and a last frame of 417 bytes, the
            // search covers 4587 to 5003, from behind that frame's header on. A hit replaces the
            // computed offset, so the end follows the tag and not the frame.
            if (bound - at >= 128) offset += 128;
        } else if (last.length > 4 &&
                   stream.seek(TDataStream::kFromStart, static_cast<int64_t>(at + 4 - last.length)) &&
                   stream.search(asBytes("TAG"sv), last.length)) {
            const uint64_t tag = stream.getPosition();
            if (bound - tag >= 128) offset = tag - start + 128;
        }
    }
    log(TLogLevel::Debug, "mp3 found");
    log(TLogLevel::Debug, "Version:       %d", last.version);
    log(TLogLevel::Debug, "Layer:         %d", last.layer);
    log(TLogLevel::Debug, "bit rate:      %d", last.bitrate);
    log(TLogLevel::Debug, "sample rate:   %d", last.sampleRate);
    log(TLogLevel::Debug, "frame length in bytes: %d", last.length);
    log(TLogLevel::Debug, "valid frames:  %d", frames);
    detect(result, this, "audio/mp3", start, start + offset - 1, false);
    return true;
}

// --- AAC in ADTS ---

TAACStreamAnalyser::TAACStreamAnalyser() {
    addMimeEntry("audio/aac", "aac", "ico_audio", "AAC Advanced Audio Coding (raw?)");
}

void TAACStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) {
    // The sync word with the MPEG-4 and the MPEG-2 identifier, without CRC: what encoders write.
    matcher.addSignature(analyserIndex, asBytes("\xFF\xF1"sv), 0);
    matcher.addSignature(analyserIndex, asBytes("\xFF\xF9"sv), 0);
}

bool TAACStreamAnalyser::analyseStream(TComfortDataStream& stream, TAnalyseResult& result) {
    const uint64_t start = stream.getPosition();
    const uint64_t bound = streamWalkBound(stream, *this, start);
    const std::span<const uint8_t> head = streamBytesAt(stream, start, 4, bound);
    if (head.size() != 4) return false;
    uint64_t pos = start;
    if (std::memcmp(head.data(), "ID3", 3) == 0 && (head[3] == 3 || head[3] == 4)) {
        const uint64_t tag = id3v2TagLength(stream, start, bound);
        if (tag == 0) return false;
        pos += tag;
    }
    int frames = 0;
    // -1 means that no frame has been accepted yet. The first one sets the index, and a later
    // frame with another rate ends the walk.
    int sampleRateIndex = -1;
    // A frame is at least its 7 header bytes: every step moves on.
    for (;;) {
        // The mask 0xF6 ignores the MPEG identifier and the CRC bit, so a second byte of F0, F1,
        // F8 or F9 passes.
        const std::span<const uint8_t> h = streamBytesAt(stream, pos, 7, bound);
        // Sync word, either MPEG identifier, layer 0, with or without CRC.
        if (h.size() != 7 || h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) break;
        const int rateIndex = h[2] >> 2 & 0x0F;
        if (rateIndex > 12 || (sampleRateIndex >= 0 && rateIndex != sampleRateIndex)) break;
        // The 13-bit length is spread over three bytes and includes the header. With the low bits
        // of h[3] zero, 0x2E and 0x80 give 368 + 4 = 372 bytes.
        const uint32_t length = static_cast<uint32_t>((h[3] & 3) << 11 | h[4] << 3 | h[5] >> 5);
        // A set bit means that there is no CRC. Otherwise two checksum bytes follow the 7 header
        // bytes.
        const uint32_t headerLength = (h[1] & 1) != 0 ? 7 : 9;
        // A length shorter than the header is invalid and could keep the walk in place. A frame
        // that reaches over the bound is not counted.
        if (length < headerLength || bound - pos < length) break;
        sampleRateIndex = rateIndex;
        pos += length;
        ++frames;
    }
    // One header can match by chance. A second one exactly where the first says it must be, with
    // the same sample rate, is the proof asked for.
    if (frames < 2) return false;
    log(TLogLevel::Debug, "AACStreamAnalyser - stream found");
    detect(result, this, "audio/aac", start, pos - 1, false);
    return true;
}

}  // namespace salvor
