#pragma once
// SCSI and ATA command blocks and the parsers of what devices answer: sense data, INQUIRY, READ
// CAPACITY, READ TOC (tracks and sessions), ATA IDENTIFY and the SMART attribute and threshold sectors.
// A device's answer is outside input: every parser takes the bytes the device really transferred,
// checks each length against them and refuses (nullopt, with the reason in *why) what does not fit.
// Pure functions, no I/O; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace salvor::scsi {

using Cdb = std::vector<uint8_t>;

// --- command blocks ---
Cdb inquiryCdb(uint8_t allocationLength = 36);
Cdb readCapacity10Cdb();
Cdb readCapacity16Cdb(uint32_t allocationLength = 32);
// READ TOC with LBA addresses: format 0 lists the tracks from track on, format 1 gives the last session.
Cdb readTocCdb(uint8_t format, uint8_t track, uint16_t allocationLength);
// READ(10) and WRITE(10); the group number and the control byte stay 0.
Cdb read10Cdb(uint32_t lba, uint16_t blocks);
Cdb write10Cdb(uint32_t lba, uint16_t blocks);

// ATA commands through the SCSI/ATA translation layer (SAT). protocol: 3 non-data, 4 PIO data-in.
struct AtaCommand {
    uint8_t protocol = 4;
    uint8_t features = 0;
    uint8_t sectorCount = 0;
    uint8_t lbaLow = 0, lbaMid = 0, lbaHigh = 0;
    uint8_t device = 0xA0;
    uint8_t command = 0;
};
inline constexpr uint8_t kAtaProtocolNonData = 3;
inline constexpr uint8_t kAtaProtocolPioIn = 4;
AtaCommand smartReadDataCommand();
AtaCommand smartReadThresholdsCommand();
AtaCommand smartEnableCommand();
AtaCommand identifyCommand(bool atapi);
// ATA PASS-THROUGH(16) (0x85) and (12) (0xA1). A data-in command moves sector counts of 512 bytes.
Cdb ataPassThrough16Cdb(const AtaCommand& c);
Cdb ataPassThrough12Cdb(const AtaCommand& c);

// --- answers ---
struct SenseData {
    uint8_t responseCode = 0;  // 0x70/0x71 fixed, 0x72/0x73 descriptor format
    uint8_t senseKey = 0;
    uint8_t asc = 0;
    uint8_t ascq = 0;
    // The ATA registers a SAT layer returned (descriptor 0x09), when it did.
    bool hasAtaStatus = false;
    uint8_t ataError = 0;
    uint8_t ataStatus = 0;
};
// nullopt for no sense data (fewer than 8 bytes, or a response code that is no sense data).
std::optional<SenseData> parseSense(std::span<const uint8_t> bytes);
// "NOT READY", "MEDIUM ERROR" ... for a sense key.
const char* senseKeyName(uint8_t key) noexcept;

struct InquiryData {
    uint8_t peripheralType = 0;  // 0 disk, 5 CD/DVD
    bool removable = false;
    std::string vendor;
    std::string product;
    std::string revision;
};
std::optional<InquiryData> parseInquiry(std::span<const uint8_t> bytes, std::string* why = nullptr);

struct Capacity {
    uint64_t blockCount = 0;
    uint32_t blockSize = 0;
    uint32_t physicalBlockSize = 0;  // READ CAPACITY(16) only; else the block size
};
// READ CAPACITY(10); a last block of 0xFFFFFFFF (the device needs the 16-byte command) is refused with that
// reason.
std::optional<Capacity> parseReadCapacity10(std::span<const uint8_t> bytes, std::string* why = nullptr);
std::optional<Capacity> parseReadCapacity16(std::span<const uint8_t> bytes, std::string* why = nullptr);

struct TocTrack {
    uint8_t number = 0;   // 0xAA is the lead-out
    uint8_t control = 0;  // bit 2: data track
    uint32_t startLba = 0;
    bool isData() const { return (control & 0x04) != 0; }
};
struct Toc {
    uint8_t firstTrack = 0;
    uint8_t lastTrack = 0;
    std::vector<TocTrack> tracks;  // in the order given, the lead-out included
};
// READ TOC format 0.
std::optional<Toc> parseToc(std::span<const uint8_t> bytes, std::string* why = nullptr);

struct SessionInfo {
    uint8_t firstSession = 0;
    uint8_t lastSession = 0;
    uint8_t firstTrackOfLastSession = 0;
    uint32_t lastSessionStartLba = 0;
};
// READ TOC format 1 (bytes 8 to 11 hold the last session's start).
std::optional<SessionInfo> parseSessionInfo(std::span<const uint8_t> bytes, std::string* why = nullptr);

// --- ATA data ---
inline constexpr size_t kAtaSectorBytes = 512;

struct IdentifyData {
    std::string model;                                       // bytes 54-93
    std::string firmware;                                    // bytes 46-53
    std::string serial;                                      // bytes 20-39
    uint16_t cylinders = 0, heads = 0, sectorsPerTrack = 0;  // words 1, 3, 6
    bool smartSupported = false;                             // word 82 bit 0
    bool smartEnabled = false;                               // word 85 bit 0
};
// A 512-byte identify sector. An integrity word (0xA5 in the low byte of word 255) is checked when present.
std::optional<IdentifyData> parseIdentify(std::span<const uint8_t> bytes, std::string* why = nullptr);
// An identify text: two characters per 16-bit word, the first in the high byte; trimmed, with bytes
// outside printable ASCII shown as '?'.
std::string identifyText(std::span<const uint8_t> sector, size_t ofs, size_t len);

struct SmartAttribute {
    uint8_t id = 0;
    uint16_t flags = 0;  // bit 0: pre-failure
    uint8_t current = 0;
    uint8_t worst = 0;
    uint64_t raw = 0;  // 48 bits
    std::optional<uint8_t> threshold;
};
struct SmartData {
    uint16_t revision = 0;
    std::vector<SmartAttribute> attributes;  // the slots with a non-zero id, in order
    bool checksumOk = false;                 // the 512 bytes add up to 0 modulo 256
};
inline constexpr size_t kSmartAttributeSlots = 30;
// The attribute sector, with the thresholds of the threshold sector where given (empty: none).
std::optional<SmartData> parseSmartData(std::span<const uint8_t> attributes,
                                        std::span<const uint8_t> thresholds, std::string* why = nullptr);

}  // namespace salvor::scsi
