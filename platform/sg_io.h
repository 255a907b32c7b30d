#pragma once
// SCSI commands through the kernel's SG_IO interface. The ioctl itself sits behind ScsiDevice, a layer
// thin enough to need no test; everything around it (checking the status bytes, the residual count, the
// sense data and time-outs) is in runScsiCommand, which tests drive with a fake device.
//
// A device's answer is outside input: a residual count larger than the transfer is taken as a transport
// fault, sense data are read only as far as they arrived, and every command has a time-out so that a
// device that does not answer is reported, never waited for.

#include <scsi/sg.h>

#include <cstdint>
#include <span>
#include <string>

#include "platform/scsi_commands.h"

namespace salvor {

// One SG_IO request on an open device.
class ScsiDevice {
public:
    virtual ~ScsiDevice() = default;
    // 0, or the errno of a failed ioctl.
    virtual int sgIo(sg_io_hdr_t& request) = 0;
};

// SG_IO on a file descriptor (not owned) of a block device or /dev/sg node.
class FdScsiDevice : public ScsiDevice {
public:
    explicit FdScsiDevice(int fd) : fFd(fd) {}
    int sgIo(sg_io_hdr_t& request) override;

private:
    int fFd;
};

enum class ScsiOutcome {
    Good,            // status GOOD, every byte asked for was transferred
    ShortTransfer,   // status GOOD but fewer bytes than asked for (a caller that needs them all fails)
    CheckCondition,  // the device refused; sense data say why
    BadStatus,       // another SCSI status (BUSY, RESERVATION CONFLICT ...)
    TimedOut,        // the device did not answer within the time-out
    TransportError,  // the host adapter or driver failed the request, or its answer does not add up
    IoctlFailed,     // SG_IO itself failed (no such device, not permitted, not a SCSI device ...)
};

struct ScsiResult {
    ScsiOutcome outcome = ScsiOutcome::IoctlFailed;
    uint8_t status = 0;        // the SCSI status byte
    uint32_t transferred = 0;  // bytes moved
    scsi::SenseData sense;     // valid when hasSense
    bool hasSense = false;
    int sysError = 0;  // errno of a failed ioctl
    uint16_t hostStatus = 0, driverStatus = 0;

    bool good() const { return outcome == ScsiOutcome::Good; }
    // 0x2000000 for success; for a device error 4 << 25 | status >> 1 << 20 | sense key << 16 | ASC << 8 |
    // ASCQ; for a failed request a code from the system error (10: no device or medium, 14: any other) << 25.
    uint32_t packedCode() const;
    std::string describe() const;
};

inline constexpr uint32_t kScsiTimeoutMs = 60000;
inline constexpr uint32_t kScsiSuccessCode = 0x2000000;
inline constexpr size_t kSenseBytes = 32;

// Sends the command with data moving in (dataIn may be empty: no data). The data buffer is the caller's.
ScsiResult runScsiCommand(ScsiDevice& device, std::span<const uint8_t> cdb, std::span<uint8_t> dataIn,
                          uint32_t timeoutMs = kScsiTimeoutMs);
// Sends the command with data moving out.
ScsiResult runScsiWrite(ScsiDevice& device, std::span<const uint8_t> cdb, std::span<const uint8_t> dataOut,
                        uint32_t timeoutMs = kScsiTimeoutMs);

// READ(10) or WRITE(10) of count blocks from firstBlock in transfers of at most 64 KiB. Every transfer
// must move all its bytes: a short one fails the whole call (*failure tells how). False also for a range
// READ(10) cannot address.
bool scsiReadBlocks(ScsiDevice& device, uint32_t blockSize, uint64_t firstBlock, uint64_t count,
                    uint8_t* buffer, ScsiResult* failure = nullptr);
bool scsiWriteBlocks(ScsiDevice& device, uint32_t blockSize, uint64_t firstBlock, uint64_t count,
                     const uint8_t* buffer, ScsiResult* failure = nullptr);

}  // namespace salvor
