#pragma once
// TLinuxSMART reads the SMART data of one ATA drive: the identify sector (model, firmware, serial),
// the 512-byte attribute sector and the 512-byte threshold sector, through ATA PASS-THROUGH (16, then 12)
// over SG_IO. Drives that give nothing this way (NVMe, USB bridges without ATA translation, virtual
// disks) end with noData set and a reason, never with an error: the SMART window shows "no data".
//
// SMART is never switched on unasked: a drive that has it off is reported as such unless allowEnable is
// set. Opening the device for SG_IO needs root; every step opens and closes the device.
//
// Owned by its caller (the SMART window, the probe); one thread.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base_object.h"
#include "platform/block_devices.h"
#include "platform/sg_io.h"

namespace salvor {

class TLinuxSMART : public TBaseObject {
public:
    SALVOR_CLASS_NAME(TLinuxSMART)

    // Opens the device for SCSI commands; nullptr with error set (an errno) when it cannot.
    using DeviceOpener = std::function<std::unique_ptr<ScsiDevice>(const std::string& path, int& error)>;

    TLinuxSMART();
    explicit TLinuxSMART(DeviceOpener opener, SysRoot sys = {});

    // The whole read for a whole disk's device path ("/dev/sda"). True when the attributes were read.
    bool GetSMARTDataForDevicePath(const std::string& devicePath);

    // Send SMART ENABLE OPERATIONS to a drive that has SMART switched off.
    bool allowEnable = false;

    std::array<uint8_t, 512> smartAttributes{};
    int32_t smartAttributesLength = 0;
    std::array<uint8_t, 512> smartThresholds{};
    int32_t smartThresholdsLength = 0;
    bool isPhysicalDisk = false;
    std::string modelNumber;
    // The drive gave no SMART data, and why ("NVMe drive", "no answer to ATA commands" ...).
    bool noData = false;
    std::string noDataReason;
    // The lines describing the drive, as they went to the log.
    std::vector<std::string> report;

private:
    bool sendAta(ScsiDevice& device, const scsi::AtaCommand& command, std::span<uint8_t> data,
                 ScsiResult& result);
    bool identify(ScsiDevice& device);
    bool GetSMARTData(ScsiDevice& device);
    void reportLine(const std::string& line);
    void setNoData(const std::string& reason);

    DeviceOpener fOpener;
    SysRoot fSys;
    std::string fDevicePath;
    bool fSmartSupported = false;
    bool fSmartEnabled = false;
    bool fUse12 = false;  // the device refused the 16-byte command and took the 12-byte one
};

}  // namespace salvor
