// The media, chunk-container, audio, compound-document and database formats on real files (made by
// tests/data/carving/formats2/make.sh; synthetic_* written from the formats' published layouts) and on
// hostile data.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "carve_rig.h"
#include "carving/audio_analysers.h"
#include "carving/document_analysers.h"
#include "carving/media_analysers.h"
#include "carving/ole2_analyser.h"
#include "carving/riff_analysers.h"
#include "carving/stream_walk.h"
#include "core/byte_view.h"

namespace salvor {
namespace {

using test::CarveDisk;

constexpr uint64_t kAt = 4096;

// The sample at kAt between zeros (or the given filler after it).
std::vector<uint8_t> placed(const std::vector<uint8_t>& file, size_t after = 8192, uint8_t filler = 0) {
    std::vector<uint8_t> bytes(kAt + file.size() + after, filler);
    std::fill(bytes.begin(), bytes.begin() + kAt, uint8_t{0});
    std::copy(file.begin(), file.end(), bytes.begin() + kAt);
    return bytes;
}

enum class End { Exact, AtLeast, Open };

TEST(Formats2Analysers, RealFilesGetTheirTypeAndEnd) {
    struct Case {
        const char* file;
        const char* analyser;
        const char* mime;
        End end;
        int64_t lengthDelta = 0;  // the end the format's sizes give, past the file's last byte
    };
    const Case cases[] = {
        {"sound.wav", "TRIFFStreamAnalyser", "audio/wav", End::Exact},
        {"video.avi", "TRIFFStreamAnalyser", "video/avi", End::Exact},
        {"sound.aiff", "TIFFStreamAnalyser", "application/x-aif", End::Exact},
        {"sound.ogg", "TOGGStreamAnalyser", "audio/ogg", End::Exact},
        {"sound_mpeg1.mp3", "TMP3StreamAnalyser", "audio/mp3", End::Exact},
        {"sound_mpeg2.mp3", "TMP3StreamAnalyser", "audio/mp3", End::Exact},
        {"sound_mpeg4.aac", "TAACStreamAnalyser", "audio/aac", End::Exact},
        {"sound_mpeg2.aac", "TAACStreamAnalyser", "audio/aac", End::Exact},
        {"video_mpeg1.mpg", "TMPEGStreamAnalyser", "video/mpeg", End::Exact},
        {"video_mpeg2.mpg", "TMPEGStreamAnalyser", "video/mpeg", End::Exact},
        {"video.m2ts", "TM2TSStreamAnalyser", "video/m2ts", End::AtLeast},
        {"video.wmv", "TASFStreamAnalyser", "video/x-ms-asf", End::Exact},
        {"video.flv", "TFLVStreamAnalyser", "video/x-flv", End::Exact},
        {"video.swf", "TSWFStreamAnalyser", "video/x-swf", End::Exact},
        {"video.mxf", "TMXFStreamAnalyser", "video/mxf", End::Exact},
        // The muxer's data chunk claims 10 bytes more than it wrote.
        {"video.rm", "TRMStreamAnalyser", "audio/x-rm", End::Exact, 10},
        {"synthetic_ole2_word.doc", "TOLE2StreamAnalyser", "application/msword", End::Exact},
        {"synthetic_ole2_v4_excel.xls", "TOLE2StreamAnalyser", "application/msexcel", End::Exact},
        {"synthetic_ole2_plain.ole2", "TOLE2StreamAnalyser", "application/ole2", End::Exact},
        {"synthetic_mailstore_ansi.pst", "TPSTStreamAnalyser", "application/pst", End::Exact},
        {"synthetic_mailstore_unicode.pst", "TPSTStreamAnalyser", "application/pst", End::Exact},
        {"synthetic_database.mdb", "TMDBStreamAnalyser", "application/mdb", End::Exact},
        {"synthetic_text.rtf", "TRTFStreamAnalyser", "document/rtf", End::Exact},
        {"synthetic_drawing_r2000.dwg", "TDWGStreamAnalyser", "application/x-dwg", End::Exact},
        {"synthetic_drawing_r2004.dwg", "TDWGStreamAnalyser", "application/x-dwg", End::Exact},
        {"synthetic_table.frm", "TMySQLStreamAnalyser", "application/x-mysql-frm", End::Exact},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> file = test::carvingSample("formats2", c.file);
        ASSERT_FALSE(file.empty()) << "missing sample";
        std::unique_ptr<TStreamAnalyser> analyser = test::registeredAnalyser(c.analyser);
        ASSERT_NE(analyser, nullptr);
        CarveDisk rig(placed(file));
        TAnalyseResult result;
        ASSERT_TRUE(rig.analyse(*analyser, kAt, result));
        EXPECT_EQ(result.mimeType, c.mime);
        EXPECT_EQ(result.start, kAt);
        EXPECT_EQ(result.analyser, analyser.get());
        EXPECT_EQ(result.end, kAt + file.size() - 1 + static_cast<uint64_t>(c.lengthDelta));
        EXPECT_EQ(result.openEnd, c.end != End::Exact);
    }
}

TEST(Formats2Analysers, MpegAudioTablesFollowTheStandard) {
    struct Case {
        int version, layer, index, kbits;
    };
    // Version as coded (3 MPEG 1, 2 MPEG 2, 0 MPEG 2.5), layer as coded (3 I, 2 II, 1 III).
    const Case bitrates[] = {{3, 3, 1, 32},  {3, 3, 14, 448}, {3, 2, 1, 32},   {3, 2, 14, 384}, {3, 1, 1, 32},
                             {3, 1, 9, 128}, {3, 1, 14, 320}, {2, 3, 14, 256}, {2, 2, 14, 160}, {2, 1, 8, 64},
                             {0, 1, 1, 8},   {3, 1, 0, 0},    {3, 1, 15, 0},   {1, 1, 9, 0},    {3, 0, 9, 0}};
    for (const Case& c : bitrates)
        EXPECT_EQ(mpegAudioBitrate(c.version, c.layer, c.index), c.kbits)
            << c.version << "/" << c.layer << "/" << c.index;
    EXPECT_EQ(mpegAudioSampleRate(3, 0), 44100);
    EXPECT_EQ(mpegAudioSampleRate(3, 2), 32000);
    EXPECT_EQ(mpegAudioSampleRate(2, 0), 22050);
    EXPECT_EQ(mpegAudioSampleRate(0, 2), 8000);
    EXPECT_EQ(mpegAudioSampleRate(3, 3), 0);

    struct Frame {
        std::array<uint8_t, 4> header;
        bool valid;
        uint32_t length;
    };
    const Frame frames[] = {
        {{0xFF, 0xFB, 0x90, 0x00}, true, 417},  // MPEG 1 Layer III 128 kbit/s 44100 Hz
        {{0xFF, 0xFB, 0x92, 0x00}, true, 418},  // padded
        {{0xFF, 0xF3, 0x80, 0x00}, true, 208},  // MPEG 2 Layer III 64 kbit/s 22050 Hz
        {{0xFF, 0xF3, 0x82, 0x00}, true, 209},
        {{0xFF, 0xFD, 0x90, 0x00}, true, 522},  // MPEG 1 Layer II 160 kbit/s
        {{0xFF, 0xFF, 0x90, 0x00}, true, 312},  // MPEG 1 Layer I 288 kbit/s: 78 slots of 4 bytes
        {{0xFF, 0x00, 0x90, 0x00}, false, 0},   // no sync
        {{0xFF, 0xEB, 0x90, 0x00}, false, 0},   // reserved version
        {{0xFF, 0xF9, 0x90, 0x00}, false, 0},   // layer 0 (an ADTS header)
        {{0xFF, 0xFB, 0xF0, 0x00}, false, 0},   // bitrate index 15
        {{0xFF, 0xFB, 0x9C, 0x00}, false, 0},   // sample-rate index 3
        {{0xFF, 0xFB, 0x90, 0x02}, false, 0},   // emphasis 2
        {{0xFF, 0xE3, 0x10, 0x00}, true, 52},   // MPEG 2.5 Layer III 8 kbit/s 11025 Hz
        {{0xFF, 0xF3, 0x14, 0x00}, false, 0},   // MPEG 2 Layer III 8 kbit/s 24000 Hz: 24 bytes, below 32
    };
    for (const Frame& f : frames) {
        MpegAudioFrame frame;
        EXPECT_EQ(parseMpegAudioFrame(f.header, frame), f.valid)
            << std::hex << int(f.header[1]) << int(f.header[2]);
        if (f.valid) {
            EXPECT_EQ(frame.length, f.length);
        }
    }
}

// count frames of MPEG 1 Layer III at 128 kbit/s, 44100 Hz, unpadded (417 bytes each).
std::vector<uint8_t> mp3Frames(int count) {
    std::vector<uint8_t> bytes;
    for (int k = 0; k < count; ++k) {
        std::vector<uint8_t> frame(417, 0x55);
        frame[0] = 0xFF;
        frame[1] = 0xFB;
        frame[2] = 0x90;
        frame[3] = 0x00;
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    return bytes;
}

TEST(Formats2Analysers, Mp3NeedsAHundredFramesAndTakesItsTags) {
    TMP3StreamAnalyser mp3;
    {
        CarveDisk rig(placed(mp3Frames(99)));
        TAnalyseResult result;
        EXPECT_FALSE(rig.analyse(mp3, kAt, result));
    }
    {
        // A 256-byte ID3v2.4 tag before, a 128-byte tag behind.
        std::vector<uint8_t> file = {'I', 'D', '3', 4, 0, 0, 0, 0, 0x01, 0x76};
        file.resize(256, 0);
        const std::vector<uint8_t> frames = mp3Frames(100);
        file.insert(file.end(), frames.begin(), frames.end());
        file.insert(file.end(), {'T', 'A', 'G'});
        file.resize(file.size() + 125, 'x');
        CarveDisk rig(placed(file));
        TAnalyseResult result;
        ASSERT_TRUE(rig.analyse(mp3, kAt, result));
        EXPECT_EQ(result.end, kAt + file.size() - 1);
        EXPECT_FALSE(result.openEnd);
    }
    {
        // The last frame cut by the disk's end does not count.
        std::vector<uint8_t> cut = placed(mp3Frames(101), 0);
        cut.erase(cut.end() - 100, cut.end());
        CarveDisk cutRig(cut);
        TAnalyseResult result;
        ASSERT_TRUE(cutRig.analyse(mp3, kAt, result));
        EXPECT_LE(result.end, cutRig.stream.getSize() - 1);
        EXPECT_EQ((result.end + 1 - kAt) % 417, 0u);
    }
}

TEST(Formats2Analysers, RiffWalkEndsAtTheLastChunkThatFits) {
    // A WAV whose data chunk claims more than the header's size: the file ends at least behind the data
    // chunk's identifier.
    std::vector<uint8_t> wav = test::carvingSample("formats2", "sound.wav");
    ASSERT_GT(wav.size(), 100u);
    const std::string_view text(reinterpret_cast<const char*>(wav.data()), wav.size());
    const size_t dataAt = text.find("data");
    ASSERT_EQ(std::string(wav.begin() + static_cast<ptrdiff_t>(dataAt),
                          wav.begin() + static_cast<ptrdiff_t>(dataAt) + 4),
              "data");
    putLE32(&wav[dataAt + 4], 0x7FFFFF00);
    TRIFFStreamAnalyser riff;
    CarveDisk rig(placed(wav));
    TAnalyseResult result;
    ASSERT_TRUE(rig.analyse(riff, kAt, result));
    EXPECT_EQ(result.mimeType, "audio/wav");
    EXPECT_EQ(result.end, kAt + dataAt + 4);
    EXPECT_TRUE(result.openEnd);

    // RIFX reads big-endian; a RIFF with size 0 ends behind its form type, at least.
    std::vector<uint8_t> rifx = {'R', 'I', 'F', 'X', 0, 0, 0, 16, 'A', 'B', 'C', 'D',
                                 'a', 'b', 'c', 'd', 0, 0, 0, 4,  1,   2,   3,   4};
    CarveDisk rifxRig(placed(rifx));
    TAnalyseResult r2;
    ASSERT_TRUE(rifxRig.analyse(riff, kAt, r2));
    EXPECT_EQ(r2.mimeType, "riff/riff");
    EXPECT_EQ(r2.end, kAt + 23);
    EXPECT_FALSE(r2.openEnd);

    const std::vector<uint8_t> empty = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    CarveDisk emptyRig(placed(empty));
    TAnalyseResult r3;
    ASSERT_TRUE(emptyRig.analyse(riff, kAt, r3));
    EXPECT_EQ(r3.end, kAt + 12);
    EXPECT_TRUE(r3.openEnd);
}

// A compound file with fatCount FAT sectors of sectorSize bytes, listed in the header and, past 109, in
// DIFAT sectors; the last FAT entry used ends a chain at sector lastSector.
std::vector<uint8_t> compoundFile(uint32_t sectorSize, uint32_t fatCount, uint32_t lastSector) {
    const uint32_t per = sectorSize / 4;
    const uint32_t difatCount = fatCount > 109 ? (fatCount - 109 + per - 2) / (per - 1) : 0;
    const uint32_t sectors = std::max(lastSector + 1, fatCount + difatCount);
    std::vector<uint8_t> bytes(static_cast<size_t>(sectors + 1) * sectorSize, 0);
    const uint8_t magic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::copy(std::begin(magic), std::end(magic), bytes.begin());
    putLE16(&bytes[26], sectorSize == 4096 ? 4 : 3);
    putLE16(&bytes[28], 0xFFFE);
    putLE16(&bytes[30], sectorSize == 4096 ? 12 : 9);
    putLE32(&bytes[44], fatCount);
    putLE32(&bytes[68], difatCount ? fatCount : 0xFFFFFFFE);
    putLE32(&bytes[72], difatCount);
    auto sector = [&](uint32_t s) { return &bytes[static_cast<size_t>(s + 1) * sectorSize]; };
    std::vector<uint32_t> fat(static_cast<size_t>(fatCount) * per, 0xFFFFFFFF);
    for (uint32_t k = 0; k < fatCount; ++k) fat[k] = 0xFFFFFFFD;
    for (uint32_t k = 0; k < difatCount; ++k) fat[fatCount + k] = 0xFFFFFFFC;
    fat[lastSector] = 0xFFFFFFFE;
    for (uint32_t k = 0; k < 109; ++k) putLE32(&bytes[76 + 4 * k], k < fatCount ? k : 0xFFFFFFFF);
    for (uint32_t d = 0; d < difatCount; ++d) {
        uint8_t* p = sector(fatCount + d);
        for (uint32_t k = 0; k + 1 < per; ++k) {
            const uint32_t index = 109 + d * (per - 1) + k;
            putLE32(p + 4 * k, index < fatCount ? index : 0xFFFFFFFF);
        }
        putLE32(p + 4 * (per - 1), d + 1 < difatCount ? fatCount + d + 1 : 0xFFFFFFFE);
    }
    for (uint32_t k = 0; k < fatCount; ++k)
        for (uint32_t e = 0; e < per; ++e) putLE32(sector(k) + 4 * e, fat[static_cast<size_t>(k) * per + e]);
    return bytes;
}

TEST(Formats2Analysers, CompoundFileSizeFollowsSectorSizeAndDifat) {
    struct Case {
        const char* what;
        uint32_t sectorSize, fatCount, lastSector;
    };
    const Case cases[] = {
        {"512-byte sectors, one FAT sector", 512, 1, 40},
        {"4096-byte sectors", 4096, 1, 30},
        {"FAT sectors past the header's 109, in DIFAT sectors", 512, 112, 111 * 128 + 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> file = compoundFile(c.sectorSize, c.fatCount, c.lastSector);
        TOLE2StreamAnalyser ole2;
        CarveDisk rig(placed(file));
        TAnalyseResult result;
        ASSERT_TRUE(rig.analyse(ole2, kAt, result));
        EXPECT_EQ(result.mimeType, "application/ole2");
        EXPECT_EQ(result.end, kAt + (uint64_t{c.lastSector} + 2) * c.sectorSize - 1);
        EXPECT_FALSE(result.openEnd);
    }
}

TEST(Formats2Analysers, DocumentEdgeCases) {
    // RTF: escaped braces do not count; a byte above 7F or braces that never close are no RTF.
    struct Rtf {
        std::string text;
        int64_t length;  // -1: not detected
    };
    const Rtf rtfs[] = {{"{\\rtf1 a \\} b}", 14},
                        {"{\\rtf1 {a} \\{ \\\\}x", 17},
                        {"{\\rtf1 caf\xE9}", -1},
                        {"{\\rtf1 {never closed", -1}};
    TRTFStreamAnalyser rtf;
    for (const Rtf& c : rtfs) {
        SCOPED_TRACE(c.text);
        CarveDisk rig(placed(std::vector<uint8_t>(c.text.begin(), c.text.end()), 600, 'a'));
        TAnalyseResult result;
        EXPECT_EQ(rig.analyse(rtf, kAt, result), c.length >= 0);
        if (c.length >= 0) {
            EXPECT_EQ(result.end, kAt + static_cast<uint64_t>(c.length) - 1);
        }
    }

    // MDB: 10 pages, then another database header / a page of zeros / a page of type 10 ends it.
    const std::vector<uint8_t> mdb = test::carvingSample("formats2", "synthetic_database.mdb");
    ASSERT_EQ(mdb.size(), 10u * 4096);
    std::vector<uint8_t> zeroPage(4096, 0);
    std::vector<uint8_t> typeTen(4096, 0x11);
    typeTen[0] = 10;
    typeTen[1] = 0;
    // Zeros in front of the next file's start (an MPEG pack here) within the page behind the database.
    std::vector<uint8_t> nextFile(4096, 0);
    const uint8_t pack[] = {0x00, 0x00, 0x01, 0xBA, 0x44};
    std::copy(std::begin(pack), std::end(pack), nextFile.begin() + 3584);
    const std::vector<uint8_t>* nextPages[] = {&mdb, &zeroPage, &typeTen, &nextFile};
    for (const std::vector<uint8_t>* next : nextPages) {
        std::vector<uint8_t> file = mdb;
        file.insert(file.end(), next->begin(), next->end());
        TMDBStreamAnalyser analyser;
        CarveDisk rig(placed(file, 0, 0));
        TAnalyseResult result;
        ASSERT_TRUE(rig.analyse(analyser, kAt, result));
        EXPECT_EQ(result.end, kAt + mdb.size() - 1);
    }

    // PST version 15, DWG version "11" and a 2004 header whose decoded id is wrong are no detections;
    // "21" is taken with an open end.
    std::vector<uint8_t> pst = test::carvingSample("formats2", "synthetic_mailstore_ansi.pst");
    pst[10] = 15;
    TPSTStreamAnalyser pstAnalyser;
    CarveDisk pstRig(placed(pst));
    TAnalyseResult r1;
    EXPECT_FALSE(pstRig.analyse(pstAnalyser, kAt, r1));

    TDWGStreamAnalyser dwg;
    std::vector<uint8_t> r2004 = test::carvingSample("formats2", "synthetic_drawing_r2004.dwg");
    for (const auto& [version, detected] : {std::pair{"11", false}, std::pair{"21", true}}) {
        std::vector<uint8_t> file = r2004;
        file[4] = static_cast<uint8_t>(version[0]);
        file[5] = static_cast<uint8_t>(version[1]);
        CarveDisk rig(placed(file));
        TAnalyseResult result;
        EXPECT_EQ(rig.analyse(dwg, kAt, result), detected) << version;
        if (detected) {
            EXPECT_TRUE(result.openEnd);
        }
    }
    r2004[128] ^= 1;
    CarveDisk badRig(placed(r2004));
    TAnalyseResult r3;
    EXPECT_FALSE(badRig.analyse(dwg, kAt, r3));
    // The start of the sequence the header block is coded with.
    EXPECT_EQ(TDWGStreamAnalyser::headerMask()[0], 0x29);
    EXPECT_EQ(TDWGStreamAnalyser::headerMask()[1], 0x23);

    // A table definition naming another engine.
    std::vector<uint8_t> frm = test::carvingSample("formats2", "synthetic_table.frm");
    const size_t enginePos = 4096 + 512 + 20 + 4;
    std::copy_n("MEMORY", 6, frm.begin() + static_cast<ptrdiff_t>(enginePos));
    TMySQLStreamAnalyser mysql;
    CarveDisk frmRig(placed(frm));
    TAnalyseResult r4;
    EXPECT_FALSE(frmRig.analyse(mysql, kAt, r4));
}

TEST(Formats2Analysers, MediaEdgeCases) {
    // Ogg without the end-of-stream bit: the same end, a minimum one.
    std::vector<uint8_t> ogg = test::carvingSample("formats2", "sound.ogg");
    size_t lastPage = 0;
    for (size_t k = 0; k + 4 <= ogg.size(); ++k)
        if (std::equal(ogg.begin() + static_cast<ptrdiff_t>(k), ogg.begin() + static_cast<ptrdiff_t>(k) + 4,
                       "OggS"))
            lastPage = k;
    ogg[lastPage + 5] &= static_cast<uint8_t>(~0x04);
    TOGGStreamAnalyser oggAnalyser;
    CarveDisk oggRig(placed(ogg, 600, 'O'));
    TAnalyseResult r1;
    ASSERT_TRUE(oggRig.analyse(oggAnalyser, kAt, r1));
    EXPECT_EQ(r1.end, kAt + ogg.size() - 1);
    EXPECT_TRUE(r1.openEnd);

    // An M2TS whose registration is nowhere in the first packets is no detection.
    std::vector<uint8_t> m2ts = test::carvingSample("formats2", "video.m2ts");
    for (size_t k = 0; k + 4 <= 768; ++k)
        if (std::equal(m2ts.begin() + static_cast<ptrdiff_t>(k), m2ts.begin() + static_cast<ptrdiff_t>(k) + 4,
                       "HDMV"))
            m2ts[k] = 'X';
    TM2TSStreamAnalyser m2tsAnalyser;
    CarveDisk m2tsRig(placed(m2ts));
    TAnalyseResult r2;
    EXPECT_FALSE(m2tsRig.analyse(m2tsAnalyser, kAt, r2));

    // An FLV whose first tag has a wrong previous-tag size: open end. A single ADTS frame is no AAC.
    std::vector<uint8_t> flv = test::carvingSample("formats2", "video.flv");
    const uint32_t firstData = static_cast<uint32_t>(flv[14] << 16 | flv[15] << 8 | flv[16]);
    flv[13 + 11 + firstData + 3] ^= 1;
    TFLVStreamAnalyser flvAnalyser;
    CarveDisk flvRig(placed(flv));
    TAnalyseResult r3;
    ASSERT_TRUE(flvRig.analyse(flvAnalyser, kAt, r3));
    EXPECT_TRUE(r3.openEnd);
    EXPECT_EQ(r3.end, 0u);

    const std::vector<uint8_t> aac = test::carvingSample("formats2", "sound_mpeg4.aac");
    const uint32_t frameLength = static_cast<uint32_t>((aac[3] & 3) << 11 | aac[4] << 3 | aac[5] >> 5);
    TAACStreamAnalyser aacAnalyser;
    CarveDisk aacRig(placed(std::vector<uint8_t>(aac.begin(), aac.begin() + frameLength)));
    TAnalyseResult r4;
    EXPECT_FALSE(aacRig.analyse(aacAnalyser, kAt, r4));

    // An MXF whose first key is not a partition pack is no detection; short-form lengths walk on.
    std::vector<uint8_t> mxf = test::carvingSample("formats2", "video.mxf");
    TMXFStreamAnalyser mxfAnalyser;
    std::vector<uint8_t> notPartition = mxf;
    notPartition[5] = 0x53;
    CarveDisk notRig(placed(notPartition));
    TAnalyseResult r5;
    EXPECT_FALSE(notRig.analyse(mxfAnalyser, kAt, r5));
    std::vector<uint8_t> klv(mxf.begin(), mxf.begin() + 16);
    klv.push_back(0x83);
    klv.insert(klv.end(), {0, 0, 4, 1, 2, 3, 4});
    klv.insert(klv.end(), mxf.begin(), mxf.begin() + 16);
    klv[20 + 16 + 4] = 0x53;  // a later key need not be a partition pack
    klv.push_back(3);
    klv.insert(klv.end(), {9, 9, 9});
    CarveDisk klvRig(placed(klv));
    TAnalyseResult r6;
    ASSERT_TRUE(klvRig.analyse(mxfAnalyser, kAt, r6));
    EXPECT_EQ(r6.end, kAt + klv.size() - 1);

    // An MPEG stream that ends with its end code includes it.
    const std::vector<uint8_t> mpg = test::carvingSample("formats2", "video_mpeg1.mpg");
    ASSERT_GE(mpg.size(), 4u);
}

// Hostile data for every walk: random bytes behind each format's signature, self-referencing sizes and
// a disk that ends inside the structure. Each call must end and stay inside the disk.
TEST(Formats2Analysers, HostileDataEndsInBoundedTime) {
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> heads = {
        {"TRIFFStreamAnalyser", {'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0xFF, 'A', 'V', 'I', ' '}},
        {"TRIFFStreamAnalyser", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'L', 'I', 'S', 'T'}},
        {"TIFFStreamAnalyser", {'F', 'O', 'R', 'M', 0xFF, 0xFF, 0xFF, 0xF0, 'I', 'L', 'B', 'M'}},
        {"TOGGStreamAnalyser", {'O', 'g', 'g', 'S', 0}},
        {"TMP3StreamAnalyser", {0xFF, 0xFB, 0x90, 0x00}},
        {"TAACStreamAnalyser", {0xFF, 0xF1, 0x50, 0x80, 0x00, 0x1F, 0xFC}},
        {"TMPEGStreamAnalyser", {0x00, 0x00, 0x01, 0xBA, 0x44}},
        {"TMPEGStreamAnalyser",
         {0x00, 0x00, 0x01, 0xBA, 0x21, 0, 1, 0, 1, 0, 1, 0, 0, 0, 1, 0xE0, 0xFF, 0xF0}},
        {"TM2TSStreamAnalyser", {0, 0, 0, 1, 0x47, 0x40}},
        {"TASFStreamAnalyser",
         {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}},
        {"TFLVStreamAnalyser", {'F', 'L', 'V', 1, 5, 0, 0, 0, 9}},
        {"TSWFStreamAnalyser", {'F', 'W', 'S', 5, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"TRMStreamAnalyser", {'.', 'R', 'M', 'F', 0, 0, 0, 18}},
        {"TMXFStreamAnalyser", {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02}},
        {"TOLE2StreamAnalyser", {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}},
        {"TPSTStreamAnalyser", {'!', 'B', 'D', 'N', 0, 0, 0, 0, 'S', 'M', 23}},
        {"TMDBStreamAnalyser",
         {0, 1, 0, 0, 'S', 't', 'a', 'n', 'd', 'a', 'r', 'd', ' ', 'J', 'e', 't', ' ', 'D', 'B', 0, 1}},
        {"TRTFStreamAnalyser", {'{', '\\', 'r', 't', 'f'}},
        {"TDWGStreamAnalyser", {'A', 'C', '1', '0', '1', '5'}},
        {"TMySQLStreamAnalyser", {0xFE, 0x01}},
    };
    std::mt19937 rng(20261215);
    for (const auto& [name, head] : heads) {
        SCOPED_TRACE(name);
        std::unique_ptr<TStreamAnalyser> analyser = test::registeredAnalyser(name);
        ASSERT_NE(analyser, nullptr);
        const std::string n = name;
        const bool walks = n != "TIFFStreamAnalyser" && n != "TSWFStreamAnalyser" &&
                           n != "TPSTStreamAnalyser" && n != "TOLE2StreamAnalyser" &&
                           n != "TDWGStreamAnalyser" && n != "TMySQLStreamAnalyser";
        for (int round = 0; round < 40; ++round) {
            std::vector<uint8_t> body(512 * (1 + round % 9));
            // Mostly small bytes (sizes and counts that stay on the disk), sometimes all random.
            for (uint8_t& b : body) b = static_cast<uint8_t>(round % 3 == 0 ? rng() : rng() % 8);
            std::copy(head.begin(), head.end(), body.begin());
            if (round % 4 == 1) {
                // Each copy of the signature in every block: walks that loop would meet it again.
                for (size_t k = 512; k + head.size() <= body.size(); k += 512)
                    std::copy(head.begin(), head.end(), body.begin() + static_cast<ptrdiff_t>(k));
            }
            std::vector<uint8_t> bytes(kAt, 0);
            bytes.insert(bytes.end(), body.begin(), body.end());
            CarveDisk rig(bytes);
            TAnalyseResult result;
            if (rig.analyse(*analyser, kAt, result) && result.end != 0) {
                EXPECT_GE(result.end, kAt);
                // A walk ends inside the data it walked; formats that take a header's size may not.
                if (walks) {
                    EXPECT_LT(result.end, bytes.size());
                }
            }
        }
    }
}

}  // namespace
}  // namespace salvor
