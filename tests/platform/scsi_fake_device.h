#pragma once
// A SCSI device for tests: each SG_IO request goes to a function that looks at the command block and
// answers as a device would (data, residual count, status, sense bytes) or fails the ioctl.

#include <cstring>
#include <functional>
#include <vector>

#include "platform/sg_io.h"

namespace salvor::test {

struct FakeAnswer {
    std::vector<uint8_t> data;  // copied into the caller's buffer (at most its length)
    int resid = -1;             // -1: the request's length less the data given
    uint8_t status = 0;
    uint16_t hostStatus = 0, driverStatus = 0;
    std::vector<uint8_t> sense;
    int ioctlError = 0;
};

class FakeScsiDevice : public ScsiDevice {
public:
    using Handler = std::function<FakeAnswer(const std::vector<uint8_t>& cdb, const sg_io_hdr_t& request)>;
    explicit FakeScsiDevice(Handler handler) : fHandler(std::move(handler)) {}

    int sgIo(sg_io_hdr_t& h) override {
        const std::vector<uint8_t> cdb(h.cmdp, h.cmdp + h.cmd_len);
        commands.push_back(cdb);
        const FakeAnswer a = fHandler(cdb, h);
        if (a.ioctlError) return a.ioctlError;
        const size_t n = std::min<size_t>(a.data.size(), h.dxfer_len);
        if (h.dxfer_direction == SG_DXFER_FROM_DEV && n) std::memcpy(h.dxferp, a.data.data(), n);
        h.resid = a.resid != -1 ? a.resid : static_cast<int>(h.dxfer_len - n);
        h.status = a.status;
        h.masked_status = a.status >> 1;
        h.host_status = a.hostStatus;
        h.driver_status = a.driverStatus;
        const size_t s = std::min<size_t>(a.sense.size(), h.mx_sb_len);
        if (s) std::memcpy(h.sbp, a.sense.data(), s);
        h.sb_len_wr = static_cast<unsigned char>(s);
        return 0;
    }

    std::vector<std::vector<uint8_t>> commands;

private:
    Handler fHandler;
};

// Fixed-format sense data: key, ASC, ASCQ.
inline std::vector<uint8_t> fixedSense(uint8_t key, uint8_t asc, uint8_t ascq) {
    std::vector<uint8_t> s(18, 0);
    s[0] = 0x70;
    s[2] = key;
    s[7] = 10;
    s[12] = asc;
    s[13] = ascq;
    return s;
}

}  // namespace salvor::test
