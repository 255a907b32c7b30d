// SCSI commands against a fake device: the command blocks sent, the answers parsed from canned buffers
// laid out as the command sets define them, and the failures a device or its transport can give
// (short residual counts, check conditions, time-outs, a failed ioctl).

#include "platform/sg_io.h"

#include <gtest/gtest.h>

#include <numeric>

#include "platform/scsi_commands.h"
#include "platform/scsi_fake_device.h"

using namespace salvor;
using namespace salvor::scsi;
using salvor::test::FakeAnswer;
using salvor::test::FakeScsiDevice;
using salvor::test::fixedSense;

namespace {

// Builds the standard INQUIRY data, 36 bytes long. Byte 4 counts the bytes that follow it: 36 - 5
// = 31. The product field is padded to 16 bytes with a blank, and the parser is expected to drop
// that blank.
std::vector<uint8_t> inquiryAnswer() {
    std::vector<uint8_t> a(36, 0);
    a[0] = 0x05;  // CD/DVD
    a[1] = 0x80;  // removable
    a[4] = 31;
    std::memcpy(a.data() + 8, "HL-DT-ST", 8);
    std::memcpy(a.data() + 16, "DVDRAM GH24NSD1 ", 16);
    std::memcpy(a.data() + 32, "LG00", 4);
    return a;
}

// Writes the top byte first: for i = 0 the shift is 24, for i = 3 it is 0. There is no bounds
// check, so b must already hold ofs + 4 bytes.
void putBe32(std::vector<uint8_t>& b, size_t ofs, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[ofs + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

TEST(ScsiCommands, CommandBlocksFollowTheLayouts) {
    // The length 12 ends up as 0x00, 0x0C in bytes 7 and 8, high byte first. The 1 in byte 2 is
    // the format, here session information.
    EXPECT_EQ(readTocCdb(1, 0, 12), (Cdb{0x43, 0, 1, 0, 0, 0, 0, 0, 0x0C, 0}));
    EXPECT_EQ(inquiryCdb(), (Cdb{0x12, 0, 0, 0, 36, 0}));
    // Group number and control byte stay 0: strict devices refuse vendor bits there.
    EXPECT_EQ(read10Cdb(0x01020304, 0x0020), (Cdb{0x28, 0, 1, 2, 3, 4, 0, 0, 0x20, 0}));
    EXPECT_EQ(write10Cdb(7, 1)[0], 0x2A);
    // Byte 1 holds the protocol shifted left by one: 4, PIO data-in, gives 0x08. In byte 2, 0x0E
    // says that data comes from the device, counted in blocks, with the count in the sector count
    // field. The ATA command is byte 14 here but byte 9 in the 12-byte form below.
    EXPECT_EQ(ataPassThrough16Cdb(smartReadDataCommand()),
              (Cdb{0x85, 0x08, 0x0E, 0, 0xD0, 0, 1, 0, 1, 0, 0x4F, 0, 0xC2, 0xA0, 0xB0, 0}));
    EXPECT_EQ(ataPassThrough12Cdb(smartReadThresholdsCommand()),
              (Cdb{0xA1, 0x08, 0x0E, 0xD1, 1, 1, 0x4F, 0xC2, 0xA0, 0xB0, 0, 0}));
    EXPECT_EQ(ataPassThrough16Cdb(identifyCommand(false))[14], 0xEC);
    EXPECT_EQ(ataPassThrough16Cdb(identifyCommand(true))[14], 0xA1);
    // Protocol 3 shifted left by one gives the 0x06. With no data to move, the direction and
    // length bits of byte 2 stay clear.
    const Cdb enable = ataPassThrough16Cdb(smartEnableCommand());
    EXPECT_EQ(enable[1], 0x06);  // non-data
    EXPECT_EQ(enable[2], 0x00);
}

TEST(ScsiCommands, ParsesAnswers) {
    const auto inquiry = parseInquiry(inquiryAnswer());
    ASSERT_TRUE(inquiry);
    EXPECT_EQ(inquiry->peripheralType, 5);
    EXPECT_TRUE(inquiry->removable);
    EXPECT_EQ(inquiry->vendor, "HL-DT-ST");
    EXPECT_EQ(inquiry->product, "DVDRAM GH24NSD1");
    EXPECT_EQ(inquiry->revision, "LG00");
    // The additional length cuts what is read: a device that sent only the vendor has no product.
    auto cut = inquiryAnswer();
    // 5 + 11 = 16 bytes are valid, which ends exactly after the vendor field (bytes 8 to 15). The
    // product would start at byte 16. The buffer still holds its text, so a parser that went by
    // the buffer's size would fail here.
    cut[4] = 11;
    EXPECT_EQ(parseInquiry(cut)->product, "");

    std::vector<uint8_t> cap10(8);
    // The device reports the last block's address, not a count, so the parser has to add one:
    // 1401087 gives 1401088 blocks.
    putBe32(cap10, 0, 1401087);
    putBe32(cap10, 4, 2048);
    ASSERT_TRUE(parseReadCapacity10(cap10));
    EXPECT_EQ(parseReadCapacity10(cap10)->blockCount, 1401088u);
    EXPECT_EQ(parseReadCapacity10(cap10)->blockSize, 2048u);

    std::vector<uint8_t> cap16(32);
    // The address is 64 bits wide, high half first. A 1 in the high half means 2^32, so the count
    // 0x100000001 does not fit into 32 bits.
    putBe32(cap16, 0, 1);  // last LBA 0x1_0000_0000
    putBe32(cap16, 8, 512);
    // The value is an exponent: 512 << 3 = 4096.
    cap16[13] = 3;  // 8 logical blocks per physical block
    const auto c16 = parseReadCapacity16(cap16);
    ASSERT_TRUE(c16);
    EXPECT_EQ(c16->blockCount, 0x100000001ull);
    EXPECT_EQ(c16->physicalBlockSize, 4096u);

    // Two sessions; the second starts at 10000.
    std::vector<uint8_t> session = {0, 10, 1, 2, 0, 0x14, 3, 0, 0, 0, 0, 0};
    // The start address of the last session is in bytes 8 to 11, the second half of the one track
    // descriptor. The length field of 10 leaves out its own two bytes: 12 - 2.
    putBe32(session, 8, 10000);
    ASSERT_TRUE(parseSessionInfo(session));
    EXPECT_EQ(parseSessionInfo(session)->lastSessionStartLba, 10000u);
    EXPECT_EQ(parseSessionInfo(session)->lastSession, 2);

    // Audio track 1, data track 2, lead-out.
    std::vector<uint8_t> toc = {0, 26, 1, 2};
    // Each descriptor is 8 bytes, so the header's length is 2 + 3 * 8 = 26. Bit 2 of the control
    // byte marks a data track: it is set in 0x14 and clear in 0x10. Number 0xAA is the lead-out,
    // which the parser keeps as a third entry.
    for (const auto& [control, number, lba] :
         {std::tuple{0x10, 1, 0u}, {0x14, 2, 15000u}, {0x14, 0xAA, 30000u}}) {
        std::vector<uint8_t> d(8, 0);
        d[1] = static_cast<uint8_t>(control);
        d[2] = static_cast<uint8_t>(number);
        putBe32(d, 4, lba);
        toc.insert(toc.end(), d.begin(), d.end());
    }
    const auto t = parseToc(toc);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->tracks.size(), 3u);
    EXPECT_FALSE(t->tracks[0].isData());
    EXPECT_TRUE(t->tracks[1].isData());
    EXPECT_EQ(t->tracks[2].number, 0xAA);
    EXPECT_EQ(t->tracks[2].startLba, 30000u);
}

TEST(ScsiCommands, RefusesAnswersThatDoNotAddUp) {
    std::vector<uint8_t> cap10(8);
    // All ones is what a device answers when its last block address does not fit into 32 bits.
    // Adding one would also wrap the count to 0.
    putBe32(cap10, 0, 0xFFFFFFFF);
    putBe32(cap10, 4, 512);
    std::vector<uint8_t> cap10Odd(8);
    putBe32(cap10Odd, 4, 520);
    std::vector<uint8_t> cap16Huge(32, 0xFF);
    // The last address stays all ones, so a 64-bit count would wrap to 0. The block size is set to
    // an ordinary 4096, so it gives no reason to refuse the answer.
    putBe32(cap16Huge, 8, 4096);
    // The first session is 3 and the last is 1, although the length is right.
    std::vector<uint8_t> sessionBackwards = {0, 10, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    // A TOC header that claims 800 bytes of which 12 arrived: the one whole descriptor is read, not more.
    std::vector<uint8_t> tocLong = {0x03, 0x20, 1, 99, 0, 0x14, 1, 0, 0, 0, 0, 0, 0, 0x14, 2, 0};
    const auto longToc = parseToc(tocLong);
    ASSERT_TRUE(longToc);
    EXPECT_EQ(longToc->tracks.size(), 1u);

    std::string why;
    // Four bytes end before the additional length in byte 4. The 7 and 11 byte answers below are
    // each one byte short of what their parser needs.
    EXPECT_FALSE(parseInquiry(std::vector<uint8_t>(4)));
    EXPECT_FALSE(parseReadCapacity10(cap10, &why));
    EXPECT_EQ(why, "too large for READ CAPACITY(10)");
    EXPECT_FALSE(parseReadCapacity10(cap10Odd));
    EXPECT_FALSE(parseReadCapacity10(std::vector<uint8_t>(7)));
    EXPECT_FALSE(parseReadCapacity16(cap16Huge));
    EXPECT_FALSE(parseSessionInfo(sessionBackwards));
    EXPECT_FALSE(parseSessionInfo(std::vector<uint8_t>(11)));
    EXPECT_FALSE(parseToc(std::vector<uint8_t>{0, 2, 1, 1}));  // no track
    // The length field is 0, so the eight bytes after the header must not be taken for a track.
    EXPECT_FALSE(parseToc(std::vector<uint8_t>{0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(ScsiCommands, SenseData) {
    const auto fixed = parseSense(fixedSense(3, 0x11, 0x04));
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->senseKey, 3);
    EXPECT_EQ(fixed->asc, 0x11);
    EXPECT_EQ(fixed->ascq, 0x04);
    // Fixed format whose additional length stops before the ASC: no ASC is read.
    auto shortFixed = fixedSense(2, 0x3A, 0);
    // The length counts from byte 8, so 8 + 4 = 12 bytes are valid, and the ASC at offset 12 is
    // the first byte outside.
    shortFixed[7] = 4;
    EXPECT_EQ(parseSense(shortFixed)->asc, 0);

    // Descriptor format with an ATA status return descriptor.
    std::vector<uint8_t> desc = {0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 14, 0x09, 0x0C, 0,
                                 0x04, 0,    0,    0,    0, 0, 0, 0,  0,    0xA0, 0x51};
    // The descriptor starts at byte 8, after the header. Its error byte is at 8 + 3 = 11 and its
    // status at 8 + 13 = 21, the last of the 22 bytes.
    const auto d = parseSense(desc);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->ascq, 0x1D);
    EXPECT_TRUE(d->hasAtaStatus);
    EXPECT_EQ(d->ataError, 0x04);
    EXPECT_EQ(d->ataStatus, 0x51);
    // The descriptor claims more bytes than were sent: not read.
    desc[9] = 0x40;
    // The sense data as a whole must still parse: the result is dereferenced here, and just the
    // ATA part is missing.
    EXPECT_FALSE(parseSense(desc)->hasAtaStatus);

    EXPECT_FALSE(parseSense(std::vector<uint8_t>{0x70, 0, 3}));
    EXPECT_FALSE(parseSense(std::vector<uint8_t>(18, 0)));  // response code 0: none
}

TEST(SgIo, OutcomesOfARequest) {
    struct Case {
        const char* what;
        FakeAnswer answer;
        ScsiOutcome outcome;
        uint32_t transferred;
        // What packedCode() must give. In the rows with a status, the status shifted right by one
        // goes to bit 20: 0x02 gives 1 and 0x08 gives 4. The medium error adds sense key 3 at bit
        // 16 and ASC 0x11 at bit 8.
        uint32_t code;
    };
    // As long as the request's buffer below. A row without a residual lets the fake work it out:
    // 20 bytes of data leave 36 - 20 = 16. The negative row uses -5 because -1 is the fake's mark
    // for that.
    const std::vector<uint8_t> data(36, 0x41);
    const Case cases[] = {
        {"good", {data}, ScsiOutcome::Good, 36, 0x2000000},
        {"short residual", {std::vector<uint8_t>(20, 0x41)}, ScsiOutcome::ShortTransfer, 20, 0x8000000},
        {"residual past the request", {data, 37}, ScsiOutcome::TransportError, 0, 0x8000000},
        {"negative residual", {data, -5}, ScsiOutcome::TransportError, 0, 0x8000000},
        {"medium error",
         {{}, 36, 0x02, 0, 0x08, fixedSense(3, 0x11, 0x00)},
         ScsiOutcome::CheckCondition,
         0,
         4u << 25 | 1u << 20 | 3u << 16 | 0x11 << 8},
        {"busy", {{}, 36, 0x08}, ScsiOutcome::BadStatus, 0, 4u << 25 | 4u << 20},
        {"timed out", {{}, 36, 0, 0x03}, ScsiOutcome::TimedOut, 0, 14u << 25},
        {"driver timeout", {{}, 36, 0, 0, 0x06}, ScsiOutcome::TimedOut, 0, 14u << 25},
        {"host error", {{}, 36, 0, 0x07}, ScsiOutcome::TransportError, 0, 0x8000000},
        {"no medium", {{}, 0, 0, 0, 0, {}, ENOMEDIUM}, ScsiOutcome::IoctlFailed, 0, 10u << 25},
        {"not permitted", {{}, 0, 0, 0, 0, {}, EPERM}, ScsiOutcome::IoctlFailed, 0, 14u << 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeScsiDevice device([&](const auto&, const auto&) { return c.answer; });
        std::vector<uint8_t> buffer(36);
        // The buffer's 36 bytes match the allocation length in the INQUIRY command block. A
        // residual must lie within 0 to 36 to be believed; outside that range nothing counts as
        // transferred.
        const ScsiResult r = runScsiCommand(device, inquiryCdb(), buffer);
        EXPECT_EQ(r.outcome, c.outcome) << r.describe();
        EXPECT_EQ(r.transferred, c.transferred);
        EXPECT_EQ(r.packedCode(), c.code);
        EXPECT_FALSE(r.describe().empty());
    }
}

TEST(SgIo, BlockReadsGoInPiecesAndFailOnAShortOne) {
    constexpr uint32_t kBlock = 2048;
    const uint64_t kFirst = 1000, kCount = 70;  // 32 + 32 + 6 blocks
    int shortAt = -1;
    int calls = 0;
    // Reads the address and block count back out of the command block and fills each block with
    // the low byte of its number. A piece stored at the wrong place in the buffer then shows up in
    // the comparison.
    FakeScsiDevice device([&](const std::vector<uint8_t>& cdb, const sg_io_hdr_t& h) {
        const uint32_t lba = uint32_t(cdb[2]) << 24 | uint32_t(cdb[3]) << 16 | uint32_t(cdb[4]) << 8 | cdb[5];
        const uint32_t blocks = uint32_t(cdb[7]) << 8 | cdb[8];
        FakeAnswer a;
        a.data.resize(size_t{blocks} * kBlock);
        for (uint32_t b = 0; b < blocks; ++b)
            std::fill_n(a.data.begin() + b * kBlock, kBlock, uint8_t(lba + b));
        EXPECT_EQ(h.dxfer_len, a.data.size());
        // calls counts from 0, so shortAt = -1 matches no call, and 1 picks the second piece.
        if (calls++ == shortAt) a.resid = kBlock;  // status GOOD, one block missing
        return a;
    });
    std::vector<uint8_t> buffer(kCount * kBlock);
    ASSERT_TRUE(scsiReadBlocks(device, kBlock, kFirst, kCount, buffer.data()));
    ASSERT_EQ(device.commands.size(), 3u);
    // Each piece starts where the one before ended: 1000 + 32 = 1032, then 1064, with 70 - 64 = 6
    // blocks left.
    EXPECT_EQ(device.commands[1], read10Cdb(1032, 32));
    EXPECT_EQ(device.commands[2], read10Cdb(1064, 6));
    for (uint64_t b = 0; b < kCount; ++b) ASSERT_EQ(buffer[b * kBlock], uint8_t(kFirst + b)) << b;

    shortAt = 1;
    // The first read left the counter at 3. Without the reset no call would be number 1, and the
    // read would succeed.
    calls = 0;
    ScsiResult failure;
    EXPECT_FALSE(scsiReadBlocks(device, kBlock, kFirst, kCount, buffer.data(), &failure));
    EXPECT_EQ(failure.outcome, ScsiOutcome::ShortTransfer);
    // Block numbers READ(10) cannot address are refused before anything is sent.
    device.commands.clear();
    // The first block, 0xFFFFFFFF, can still be addressed; the second would be 2^32, which wraps
    // to 0 in the command's four bytes.
    EXPECT_FALSE(scsiReadBlocks(device, kBlock, 0xFFFFFFFFull, 2, buffer.data()));
    EXPECT_TRUE(device.commands.empty());
}
