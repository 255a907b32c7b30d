// The SMART reader against fake drives: identify, attribute and threshold sectors built from their
// layouts, answered through ATA PASS-THROUGH by a fake SG_IO device, and the drives that give nothing
// (NVMe, partitions, devices without ATA translation, drives with SMART switched off). Also the
// attribute names file.

#include "disk/smart_reader.h"

#include <gtest/gtest.h>

#include "disk/smart_attr_names.h"
#include "platform/fake_sys.h"
#include "platform/scsi_commands.h"
#include "platform/scsi_fake_device.h"

using namespace salvor;
using salvor::test::FakeAnswer;
using salvor::test::FakeScsiDevice;
using salvor::test::FakeSys;
using salvor::test::fixedSense;

namespace {

// ATA text fields hold two characters per 16-bit word with the first in the high byte, so each
// pair is stored swapped: "WD" becomes 'D', 'W'. Text shorter than the field is padded with spaces
// and longer text is cut. The length must be even, since the loop takes two characters at a time.
void putIdentifyText(std::vector<uint8_t>& s, size_t ofs, size_t len, const std::string& text) {
    std::string padded = text;
    padded.resize(len, ' ');
    for (size_t i = 0; i < len; i += 2) {
        s[ofs + i] = static_cast<uint8_t>(padded[i + 1]);  // the first character sits in the high byte
        s[ofs + i + 1] = static_cast<uint8_t>(padded[i]);
    }
}

// Must run after every other byte is set, because the last byte is chosen to make all 512 sum to
// zero modulo 256. With a sum of 0xF0 over the first 511, it becomes 0x10. Only IDENTIFY sectors
// carry the 0xA5 signature before it; the SMART sectors leave byte 510 as it was.
void sealSector(std::vector<uint8_t>& s, bool integrityWord) {
    if (integrityWord) s[510] = 0xA5;
    uint8_t sum = 0;
    for (size_t i = 0; i < 511; ++i) sum = static_cast<uint8_t>(sum + s[i]);
    s[511] = static_cast<uint8_t>(-sum);
}

// Word n of the IDENTIFY data sits at bytes 2n and 2n+1, low byte first, so word 82 starts at byte
// 164 and word 85 at byte 170. The smartOn argument changes just the enabled bit; support is
// reported either way.
std::vector<uint8_t> identifySector(bool smartOn) {
    std::vector<uint8_t> s(512, 0);
    s[2] = 0x3F;  // 16383 cylinders
    s[3] = 0x3F;
    s[6] = 16;
    s[12] = 63;
    putIdentifyText(s, 20, 20, "WD-WCC6Y3KX1234");
    putIdentifyText(s, 46, 8, "01.01A01");
    putIdentifyText(s, 54, 40, "WDC WD10EZEX-08WN4A0");
    s[164] = 0x01;  // word 82: SMART supported
    s[165] = 0x40;
    s[170] = smartOn ? 0x01 : 0x00;  // word 85: SMART enabled
    s[171] = 0x40;
    sealSector(s, true);
    return s;
}

struct Attr {
    uint8_t id, current, worst;
    uint64_t raw;
};
// Entries are 12 bytes each and start after a two-byte revision, so the second one begins at byte
// 14. At most 30 fit in the format's table.
std::vector<uint8_t> attributeSector(const std::vector<Attr>& attrs) {
    std::vector<uint8_t> s(512, 0);
    s[0] = 0x10;
    for (size_t i = 0; i < attrs.size(); ++i) {
        uint8_t* e = s.data() + 2 + i * 12;
        e[0] = attrs[i].id;
        e[1] = 0x33;
        e[3] = attrs[i].current;
        e[4] = attrs[i].worst;
        // The raw value is stored low byte first and has six bytes, so bits above 48 are dropped:
        // 0x123456789ABC is written as BC 9A 78 56 34 12.
        for (int b = 0; b < 6; ++b) e[5 + b] = static_cast<uint8_t>(attrs[i].raw >> (8 * b));
    }
    sealSector(s, false);
    return s;
}

// Uses the same 12-byte spacing as the attribute table, but the caller chooses the order of ids,
// so a slot here need not match the same slot there.
std::vector<uint8_t> thresholdSector(const std::vector<std::pair<uint8_t, uint8_t>>& thresholds) {
    std::vector<uint8_t> s(512, 0);
    for (size_t i = 0; i < thresholds.size(); ++i) {
        s[2 + i * 12] = thresholds[i].first;
        s[2 + i * 12 + 1] = thresholds[i].second;
    }
    sealSector(s, false);
    return s;
}

// A SATA drive as an ATA translation layer answers: IDENTIFY, SMART READ DATA / THRESHOLDS / ENABLE.
struct FakeDrive {
    // The test cases fill these fields by position, so their order matters. This one is also live
    // state: the ENABLE command sets it, and later IDENTIFY answers show the change.
    bool smartOn = true;
    bool knows16 = true;      // else ILLEGAL REQUEST for ATA PASS-THROUGH(16)
    bool answersAta = true;   // else the ioctl fails as on a virtio disk
    int shortAttributes = 0;  // bytes missing from the attribute sector
    // Every command is recorded before it is answered, refused ones included, so a test can see
    // both what was tried and what came last.
    std::vector<std::vector<uint8_t>> sent;

    FakeAnswer answer(const std::vector<uint8_t>& cdb) {
        sent.push_back(cdb);
        if (!answersAta) return FakeAnswer{{}, 0, 0, 0, 0, {}, EINVAL};
        // CHECK CONDITION with sense key 5 and code 0x20, invalid operation code: the reply of a
        // bridge that lacks the 16-byte command, upon which the reader is expected to try the
        // 12-byte one.
        if (cdb[0] == 0x85 && !knows16) return FakeAnswer{{}, -1, 0x02, 0, 0x08, fixedSense(5, 0x20, 0)};
        const bool is16 = cdb[0] == 0x85;
        // The two pass-through forms place the ATA registers differently: features at byte 4 and
        // command at byte 14 in the 16-byte form, bytes 3 and 9 in the 12-byte form.
        const uint8_t features = is16 ? cdb[4] : cdb[3];
        const uint8_t command = is16 ? cdb[14] : cdb[9];
        if (command == 0xEC) return {identifySector(smartOn)};
        if (command == 0xB0 && features == 0xD8) {
            smartOn = true;
            return {};
        }
        if (command == 0xB0 && features == 0xD0) {
            FakeAnswer a{attributeSector(
                {{1, 200, 200, 0}, {5, 100, 100, 8}, {194, 110, 95, 0x2D}, {231, 99, 99, 1}})};
            // The sector handed over is complete; the residual count alone says that its tail did
            // not arrive, so 12 means 500 valid bytes.
            a.resid = shortAttributes;
            return a;
        }
        if (command == 0xB0 && features == 0xD1) return {thresholdSector({{194, 0}, {5, 140}, {1, 51}})};
        // Commands the drive does not model are refused as ILLEGAL REQUEST, invalid field in CDB.
        return FakeAnswer{{}, -1, 0x02, 0, 0x08, fixedSense(5, 0x24, 0)};
    }
};

void buildMachine(FakeSys& s) {
    s.disk("sda", "pci0000:00/ata1/host0/target0:0:0/0:0:0:0", "8:0", 1953525168, {{"device/model", "WDC"}});
    s.partition("sda", "sda1", "8:1", 2048, 4096);
    s.disk("nvme0n1", "pci0000:00/0000:3d:00.0/nvme/nvme0", "259:0", 1000215216);
    s.disk("sr0", "pci0000:00/ata2/host1/target1:0:0/1:0:0:0", "11:0", 4096, {{"device/type", "5"}});
}

}  // namespace

TEST(SmartReader, ReadsTheDriveThroughAtaPassThrough) {
    FakeSys sys;
    buildMachine(sys);
    struct Case {
        const char* what;
        FakeDrive drive;
        bool allowEnable;
        bool ok;
        const char* noData;
        uint8_t passThrough;  // the command the data came through
    };
    // Not const, because answering changes the drive: it logs commands and may switch SMART on.
    // The inner braces set the FakeDrive fields in order, so {true, true, true, 12} is a willing
    // drive whose attribute sector is 12 bytes short.
    Case cases[] = {
        {"a SATA drive", {}, false, true, "", 0x85},
        {"a bridge that knows only the 12-byte command", {true, false}, false, true, "", 0xA1},
        {"SMART switched off", {false}, false, false, "SMART is switched off on the drive", 0},
        {"SMART switched on when asked", {false}, true, true, "", 0x85},
        {"no ATA translation",
         {true, true, false},
         false,
         false,
         "the drive does not answer ATA commands",
         0},
        {"a short attribute sector",
         {true, true, true, 12},
         false,
         false,
         "does not give its SMART attributes",
         0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        int opens = 0;
        TLinuxSMART smart(
            [&](const std::string& path, int&) -> std::unique_ptr<ScsiDevice> {
                EXPECT_EQ(path, "/dev/sda");
                ++opens;
                // The device holds a reference to the case's drive, so its log and state can still
                // be checked once the reader has closed the device.
                return std::make_unique<FakeScsiDevice>(
                    [&](const std::vector<uint8_t>& cdb, const sg_io_hdr_t&) { return c.drive.answer(cdb); });
            },
            sys.root());
        smart.allowEnable = c.allowEnable;
        EXPECT_EQ(smart.GetSMARTDataForDevicePath("/dev/sda"), c.ok);
        // All commands of one reading, a fallback to the 12-byte form included, go through a
        // single open device.
        EXPECT_EQ(opens, 1);
        EXPECT_TRUE(smart.isPhysicalDisk);
        EXPECT_EQ(smart.noData, !c.ok);
        EXPECT_NE(smart.noDataReason.find(c.noData), std::string::npos) << smart.noDataReason;
        // SMART is switched on only when the caller allows it.
        const bool enabled = std::any_of(c.drive.sent.begin(), c.drive.sent.end(), [](const auto& cdb) {
            return (cdb[0] == 0x85 && cdb[4] == 0xD8) || (cdb[0] == 0xA1 && cdb[3] == 0xD8);
        });
        // The one case that allows switching on starts with SMART off, so equality checks both
        // directions: the command is sent there and in no other case.
        EXPECT_EQ(enabled, c.allowEnable);
        if (!c.ok) {
            EXPECT_EQ(smart.smartAttributesLength, 0);
            continue;
        }
        // A refused 16-byte attempt comes earlier in the log, so the last command shows which form
        // worked.
        EXPECT_EQ(c.drive.sent.back()[0], c.passThrough);
        EXPECT_EQ(smart.modelNumber, "WDC WD10EZEX-08WN4A0");
        ASSERT_EQ(smart.report.size(), 5u);
        // The drive's flag is read after the run, when ENABLE has already set it; allowEnable is
        // what singles out the case that began switched off, whose line lacks the SMART wording.
        EXPECT_EQ(smart.report[0], c.drive.smartOn && !c.allowEnable
                                       ? "Drive /dev/sda is an IDE Hard drive that supports SMART"
                                       : "Drive /dev/sda is an IDE Hard drive ");
        // Bytes 2 and 3 are both 0x3F, and the word 0x3F3F is 16191.
        EXPECT_EQ(smart.report[1], "     #Cylinders: 16191, #Heads: 16, #Sectors per Track: 63");
        EXPECT_EQ(smart.report[3], "     Firmware rev: 01.01A01");
        EXPECT_EQ(smart.report[4], "     Serial number: WD-WCC6Y3KX1234");
        EXPECT_EQ(smart.smartAttributesLength, 512);
        EXPECT_EQ(smart.smartThresholdsLength, 512);
        const auto data = scsi::parseSmartData(smart.smartAttributes, smart.smartThresholds);
        ASSERT_TRUE(data);
        EXPECT_TRUE(data->checksumOk);
        ASSERT_EQ(data->attributes.size(), 4u);
        EXPECT_EQ(data->attributes[1].raw, 8u);
        EXPECT_EQ(data->attributes[1].threshold, std::optional<uint8_t>(140));  // found by id, not by slot
        // A threshold of zero is a value that was found, unlike that of attribute 231 below, which
        // has no entry in the threshold sector.
        EXPECT_EQ(data->attributes[2].threshold, std::optional<uint8_t>(0));
        EXPECT_FALSE(data->attributes[3].threshold);
    }
}

// These paths must be turned down before any device is opened. The optical and NVMe drives still
// count as physical disks, while a partition, an absent disk and an ordinary file do not.
TEST(SmartReader, DevicesWithoutAtaSmartGiveNoData) {
    FakeSys sys;
    buildMachine(sys);
    struct Case {
        const char* path;
        bool physical;
        const char* reason;
    };
    const Case cases[] = {
        {"/dev/nvme0n1", true, "NVMe"},
        {"/dev/sr0", true, "cd-dvd"},
        {"/dev/sda1", false, "not a whole disk"},
        {"/dev/sdz", false, "not a whole disk"},
        {"/etc/passwd", false, "not a whole disk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        TLinuxSMART smart(
            [](const std::string&, int& error) -> std::unique_ptr<ScsiDevice> {
                // Any call to the opener fails the test; the error and null then let the reader
                // finish.
                ADD_FAILURE() << "opened";
                error = EPERM;
                return nullptr;
            },
            sys.root());
        EXPECT_FALSE(smart.GetSMARTDataForDevicePath(c.path));
        EXPECT_EQ(smart.isPhysicalDisk, c.physical);
        EXPECT_TRUE(smart.noData);
        EXPECT_NE(smart.noDataReason.find(c.reason), std::string::npos) << smart.noDataReason;
    }
}

TEST(SmartReader, RefusesDamagedSectors) {
    auto identify = identifySector(true);
    ASSERT_TRUE(scsi::parseIdentify(identify));
    identify[100] ^= 1;  // the integrity word no longer matches
    std::string why;
    EXPECT_FALSE(scsi::parseIdentify(identify, &why));
    EXPECT_EQ(why, "integrity word");
    // 512 zeros add up to zero, so a checksum test alone would accept them.
    EXPECT_FALSE(scsi::parseIdentify(std::vector<uint8_t>(512, 0)));
    EXPECT_FALSE(scsi::parseIdentify(std::vector<uint8_t>(511, 1)));

    auto attrs = attributeSector({{9, 100, 100, 0x123456789ABCull}});
    // The single entry occupies bytes 2 to 13, so byte 300 upsets the sum without touching the
    // values checked below.
    attrs[300] = 1;  // the sum is off: the data are still shown, marked
    const auto data = scsi::parseSmartData(attrs, {});
    ASSERT_TRUE(data);
    EXPECT_FALSE(data->checksumOk);
    EXPECT_EQ(data->attributes[0].raw, 0x123456789ABCull);
    EXPECT_FALSE(scsi::parseSmartData(std::vector<uint8_t>(100), {}));
}

// Together the cases fix the grammar: parentheses are optional, keys ignore case, and a semicolon
// inside quotes does not end a value. Doubled single quotes give one, double quotes stay in the
// text, and unknown or malformed parts are passed over. A number with trailing letters, such as
// 1x, reads as 0 rather than 1.
TEST(SmartAttrNames, ParsesLinesOfTheNamesFile) {
    struct Case {
        const char* line;
        bool entry;
        int fi, v, b;
        const char* n;
        const char* d;
    };
    const Case cases[] = {
        {"(fi:1; v:5; n:'Reallocated Sectors Count'; b:l; d:'Count of reallocated sectors')", true, 1, 5, 2,
         "Reallocated Sectors Count", "Count of reallocated sectors"},
        {"v:194;n:\"Temperature; Celsius\";b:n", true, 0, 194, 0, "\"Temperature; Celsius\"", ""},
        {"v:9; n:'Power-On Hours'; d:'it''s hours; not minutes'", true, 0, 9, 0, "Power-On Hours",
         "it's hours; not minutes"},
        {"  v : 12 ;  B:High ; n:Power Cycle Count; nokey; :novalue; x:1", true, 0, 12, 1,
         "Power Cycle Count", ""},
        {"fi:yes; v:1x; n:", true, 0, 0, 0, "", ""},
        {"; a comment", false, 0, 0, 0, "", ""},
        {"   ", false, 0, 0, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto e = parseSmartAttrLine(c.line);
        ASSERT_EQ(e.has_value(), c.entry);
        if (!e) continue;
        EXPECT_EQ(e->fi, c.fi);
        EXPECT_EQ(e->v, c.v);
        EXPECT_EQ(e->b, c.b);
        EXPECT_EQ(e->n, c.n);
        EXPECT_EQ(e->d, c.d);
    }
    // An attribute the list does not name has no entry (and so no failure flag).
    const std::vector<TSmartAttrType> list = {{1, 1, "a"}, {0, 5, "b"}, {0, 9, "c"}};
    // The result points into the caller's list rather than to a copy, so it is usable only while
    // that list is alive and unchanged.
    EXPECT_EQ(FindSmartAttrInfo(list, 5), &list[1]);
    EXPECT_EQ(FindSmartAttrInfo(list, 7), nullptr);
}
