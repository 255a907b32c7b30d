/*
 * Turns a SCSI command block into an SG_IO request and the kernel's answer into a ScsiResult.
 * Reads and writes share run, which fills the header, sends it through the ScsiDevice and then
 * judges the residual count, the host and driver codes and the SCSI status, in that order. The
 * block functions cut a long range into READ(10) or WRITE(10) pieces, send them one after another
 * by the same path and stop at the first that is not Good. Nothing is kept between calls; device
 * and buffers stay the caller's.
 */
#include "platform/sg_io.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/byte_view.h"
#include "core/format.h"

namespace salvor {

namespace {

// Host and driver codes of the SCSI mid layer (see scsi/scsi.h of the kernel).
constexpr uint16_t kDidTimeOut = 0x03;
constexpr uint16_t kDriverTimeout = 0x06;
// Used as a bit: it says that sense data came along, which by itself is no transport fault.
constexpr uint16_t kDriverSense = 0x08;
constexpr uint8_t kStatusCheckCondition = 0x02;
constexpr uint32_t kMaxTransferBytes = 65536;

// A new ScsiResult starts as IoctlFailed, so the two early returns need only set sysError.
ScsiResult run(ScsiDevice& device, std::span<const uint8_t> cdb, void* data, size_t length, int direction,
               uint32_t timeoutMs) {
    ScsiResult r;
    // cmd_len is one byte wide and dxfer_len an unsigned int: without this check the casts below
    // would cut a 256-byte command block down to length 0.
    if (cdb.empty() || cdb.size() > 255 || length > UINT32_MAX) {
        r.sysError = EINVAL;
        return r;
    }
    uint8_t sense[kSenseBytes] = {};
    sg_io_hdr_t h{};
    h.interface_id = 'S';
    h.cmdp = const_cast<uint8_t*>(cdb.data());
    h.cmd_len = static_cast<unsigned char>(cdb.size());
    h.dxfer_direction = length ? direction : SG_DXFER_NONE;
    h.dxferp = length ? data : nullptr;
    h.dxfer_len = static_cast<unsigned>(length);
    h.sbp = sense;
    h.mx_sb_len = sizeof sense;
    h.timeout = timeoutMs;
    if (const int err = device.sgIo(h); err != 0) {
        r.sysError = err;
        return r;
    }
    r.status = h.status;
    r.hostStatus = h.host_status;
    r.driverStatus = h.driver_status;
    // The cap keeps the span inside the array whatever length is reported. Sense data are kept for
    // every outcome, so hasSense alone does not mean failure.
    const size_t senseLength = std::min<size_t>(h.sb_len_wr, sizeof sense);
    if (const auto s = scsi::parseSense(std::span<const uint8_t>(sense, senseLength))) {
        r.sense = *s;
        r.hasSense = true;
    }
    // A residual count is what was not moved; one larger than the request is nonsense.
    if (h.resid < 0 || static_cast<size_t>(h.resid) > length) {
        r.outcome = ScsiOutcome::TransportError;
        return r;
    }
    // With 4096 bytes asked for and a residual of 512, 3584 were moved, and a clean status then
    // gives ShortTransfer.
    r.transferred = static_cast<uint32_t>(length - static_cast<size_t>(h.resid));
    // Must come before the general test: a host code of 0x03 is also non-zero and would otherwise
    // be reported as a transport error.
    if (h.host_status == kDidTimeOut || (h.driver_status & 0x0F) == kDriverTimeout) {
        r.outcome = ScsiOutcome::TimedOut;
    } else if (h.host_status != 0 || (h.driver_status & ~kDriverSense) != 0) {
        r.outcome = ScsiOutcome::TransportError;
    } else if ((h.status & 0x7E) == kStatusCheckCondition ||
               (h.status == 0 && (h.driver_status & kDriverSense))) {
        // Also reached with SCSI status 0 when the driver flags sense data.
        r.outcome = ScsiOutcome::CheckCondition;
    } else if ((h.status & 0x7E) != 0) {
        r.outcome = ScsiOutcome::BadStatus;
    } else {
        r.outcome = r.transferred == length ? ScsiOutcome::Good : ScsiOutcome::ShortTransfer;
    }
    return r;
}

// Buffer is uint8_t for reads and const uint8_t for writes. A count of 0 succeeds without sending
// anything. A refused block size or range returns false and leaves *failure untouched.
template <class Buffer, class Send>
bool blockLoop(uint32_t blockSize, uint64_t firstBlock, uint64_t count, Buffer* buffer, ScsiResult* failure,
               Send send) {
    if (blockSize == 0 || blockSize > kMaxTransferBytes) return false;
    uint64_t last = 0;
    // READ(10) addresses 32-bit block numbers.
    if (count && (!checkedAdd(firstBlock, count - 1, last) || last > UINT32_MAX)) return false;
    // Whole blocks per transfer: 32 for 2048-byte blocks, 27 for 2352-byte ones (63504 bytes).
    const uint32_t piece = kMaxTransferBytes / blockSize;
    while (count) {
        const uint32_t blocks = static_cast<uint32_t>(std::min<uint64_t>(count, piece));
        const size_t bytes = size_t{blocks} * blockSize;
        const ScsiResult r =
            send(static_cast<uint32_t>(firstBlock), static_cast<uint16_t>(blocks), buffer, bytes);
        if (!r.good()) {
            // Pieces sent before this one have already been moved and are not undone.
            if (failure) *failure = r;
            return false;
        }
        firstBlock += blocks;
        count -= blocks;
        buffer += bytes;
    }
    return true;
}

}  // namespace

// 0 means only that the kernel took the request; a refusal by the device is found in the header's
// status fields.
int FdScsiDevice::sgIo(sg_io_hdr_t& request) {
    return ::ioctl(fFd, SG_IO, &request) == 0 ? 0 : errno;
}

uint32_t ScsiResult::packedCode() const {
    switch (outcome) {
    case ScsiOutcome::Good: return kScsiSuccessCode;
    case ScsiOutcome::IoctlFailed:
        return (sysError == ENOMEDIUM || sysError == ENODEV || sysError == ENXIO ? 10u : 14u) << 25;
    case ScsiOutcome::TimedOut: return 14u << 25;
    default: break;
    }
    const uint32_t senseKey = hasSense ? sense.senseKey : 0, asc = hasSense ? sense.asc : 0,
                   ascq = hasSense ? sense.ascq : 0;
    // Status 0x02 with sense key 3, ASC 0x11 and ASCQ 0 gives 0x08131100. A short transfer without
    // sense data gives 0x08000000, still distinct from the success code.
    return 4u << 25 | uint32_t((status >> 1) & 0x1F) << 20 | senseKey << 16 | asc << 8 | ascq;
}

std::string ScsiResult::describe() const {
    switch (outcome) {
    case ScsiOutcome::Good: return "good";
    case ScsiOutcome::ShortTransfer: return Format("short transfer (%u bytes)", transferred);
    case ScsiOutcome::CheckCondition:
        if (!hasSense) return "check condition without sense data";
        return Format("check condition: %s, ASC 0x%.2x, ASCQ 0x%.2x", scsi::senseKeyName(sense.senseKey),
                      sense.asc, sense.ascq);
    case ScsiOutcome::BadStatus: return Format("SCSI status 0x%.2x", status);
    case ScsiOutcome::TimedOut: return "the device did not answer in time";
    case ScsiOutcome::TransportError:
        return Format("transport error (host 0x%.2x, driver 0x%.2x)", hostStatus, driverStatus);
    case ScsiOutcome::IoctlFailed: return Format("SG_IO failed: %s", std::string(std::strerror(sysError)));
    }
    return "unknown";
}

ScsiResult runScsiCommand(ScsiDevice& device, std::span<const uint8_t> cdb, std::span<uint8_t> dataIn,
                          uint32_t timeoutMs) {
    return run(device, cdb, dataIn.data(), dataIn.size(), SG_DXFER_FROM_DEV, timeoutMs);
}

ScsiResult runScsiWrite(ScsiDevice& device, std::span<const uint8_t> cdb, std::span<const uint8_t> dataOut,
                        uint32_t timeoutMs) {
    // The header has a single non-const data pointer for both directions; with SG_DXFER_TO_DEV the
    // buffer is only read.
    return run(device, cdb, const_cast<uint8_t*>(dataOut.data()), dataOut.size(), SG_DXFER_TO_DEV, timeoutMs);
}

bool scsiReadBlocks(ScsiDevice& device, uint32_t blockSize, uint64_t firstBlock, uint64_t count,
                    uint8_t* buffer, ScsiResult* failure) {
    return blockLoop(blockSize, firstBlock, count, buffer, failure,
                     [&](uint32_t lba, uint16_t blocks, uint8_t* data, size_t bytes) {
                         const scsi::Cdb cdb = scsi::read10Cdb(lba, blocks);
                         return runScsiCommand(device, cdb, std::span<uint8_t>(data, bytes));
                     });
}

bool scsiWriteBlocks(ScsiDevice& device, uint32_t blockSize, uint64_t firstBlock, uint64_t count,
                     const uint8_t* buffer, ScsiResult* failure) {
    return blockLoop(blockSize, firstBlock, count, buffer, failure,
                     [&](uint32_t lba, uint16_t blocks, const uint8_t* data, size_t bytes) {
                         const scsi::Cdb cdb = scsi::write10Cdb(lba, blocks);
                         return runScsiWrite(device, cdb, std::span<const uint8_t>(data, bytes));
                     });
}

}  // namespace salvor
