#include "disk/smart_reader.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "core/format.h"
#include "core/unique_fd.h"
#include "platform/scsi_commands.h"

namespace salvor {

namespace {

constexpr uint32_t kSmartTimeoutMs = 15000;

// SG_IO on a block device opened read-only; the descriptor lives as long as the device object.
class OwnedFdScsiDevice : public ScsiDevice {
public:
    explicit OwnedFdScsiDevice(UniqueFd fd) : fFd(std::move(fd)), fDevice(fFd.get()) {}
    int sgIo(sg_io_hdr_t& request) override { return fDevice.sgIo(request); }

private:
    UniqueFd fFd;
    FdScsiDevice fDevice;
};

std::unique_ptr<ScsiDevice> openDevice(const std::string& path, int& error) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        error = errno;
        return nullptr;
    }
    return std::make_unique<OwnedFdScsiDevice>(std::move(fd));
}

}  // namespace

TLinuxSMART::TLinuxSMART() : TLinuxSMART(openDevice) {}

TLinuxSMART::TLinuxSMART(DeviceOpener opener, SysRoot sys)
    : fOpener(std::move(opener)), fSys(std::move(sys)) {}

void TLinuxSMART::reportLine(const std::string& line) {
    log(TLogLevel::Info, "%s", line);
    report.push_back(line);
}

void TLinuxSMART::setNoData(const std::string& reason) {
    noData = true;
    noDataReason = reason;
    log(TLogLevel::Info, "no SMART data: %s", reason);
}

bool TLinuxSMART::sendAta(ScsiDevice& device, const scsi::AtaCommand& command, std::span<uint8_t> data,
                          ScsiResult& result) {
    const scsi::Cdb cdb = fUse12 ? scsi::ataPassThrough12Cdb(command) : scsi::ataPassThrough16Cdb(command);
    result = runScsiCommand(device, cdb, data, kSmartTimeoutMs);
    if (!result.good() && !fUse12 && result.outcome == ScsiOutcome::CheckCondition && result.hasSense &&
        result.sense.senseKey == 5) {
        // ILLEGAL REQUEST for the 16-byte form: some bridges know only the 12-byte one.
        fUse12 = true;
        result = runScsiCommand(device, scsi::ataPassThrough12Cdb(command), data, kSmartTimeoutMs);
    }
    return result.good();
}

bool TLinuxSMART::identify(ScsiDevice& device) {
    std::array<uint8_t, scsi::kAtaSectorBytes> sector{};
    ScsiResult r;
    if (!sendAta(device, scsi::identifyCommand(false), sector, r)) {
        log(TLogLevel::Info, "ATA identify cmd failed: %s", r.describe());
        return false;
    }
    std::string why;
    const auto id = scsi::parseIdentify(sector, &why);
    if (!id) {
        log(TLogLevel::Warning, "ATA identify data refused: %s", why);
        return false;
    }
    log(TLogLevel::Info, "ATA identify cmd, bytesReturned=%d", r.transferred);
    reportLine(Format("Drive %s is an IDE Hard drive %s", fDevicePath,
                      id->smartEnabled ? "that supports SMART" : ""));
    reportLine(Format("     #Cylinders: %d, #Heads: %d, #Sectors per Track: %d", id->cylinders, id->heads,
                      id->sectorsPerTrack));
    reportLine(Format("     Model number: %s", id->model));
    reportLine(Format("     Firmware rev: %s", id->firmware));
    reportLine(Format("     Serial number: %s", id->serial));
    modelNumber = id->model;
    fSmartSupported = id->smartSupported;
    fSmartEnabled = id->smartEnabled;
    return true;
}

bool TLinuxSMART::GetSMARTData(ScsiDevice& device) {
    log(TLogLevel::Info, "GetSMARTData - entered. Device=%s", fDevicePath);
    smartAttributes.fill(0);
    smartThresholds.fill(0);
    smartAttributesLength = smartThresholdsLength = 0;
    ScsiResult r;
    if (!sendAta(device, scsi::smartReadDataCommand(), smartAttributes, r)) {
        log(TLogLevel::Error, "SMART ReadAttributes Command Failed on Drive: %s (%s)", fDevicePath,
            r.describe());
        smartAttributes.fill(0);
        return false;
    }
    smartAttributesLength = static_cast<int32_t>(r.transferred);
    if (sendAta(device, scsi::smartReadThresholdsCommand(), smartThresholds, r)) {
        smartThresholdsLength = static_cast<int32_t>(r.transferred);
    } else {
        smartThresholds.fill(0);
        log(TLogLevel::Error, "SMART ReadThresholds Command Failed on Drive: %s (%s)", fDevicePath,
            r.describe());
    }
    return true;
}

bool TLinuxSMART::GetSMARTDataForDevicePath(const std::string& devicePath) {
    isPhysicalDisk = false;
    noData = false;
    noDataReason.clear();
    report.clear();
    modelNumber.clear();
    smartAttributesLength = smartThresholdsLength = 0;
    fDevicePath = devicePath;
    fUse12 = false;

    // A whole disk the system lists; a partition or anything else has no SMART data of its own.
    const std::string name = devicePath.rfind("/dev/", 0) == 0 ? devicePath.substr(5) : std::string();
    const BlockDeviceInfo* disk = nullptr;
    const std::vector<BlockDeviceInfo> disks = listBlockDevices(fSys);
    for (const BlockDeviceInfo& d : disks)
        if (d.name == name) disk = &d;
    if (!disk) {
        log(TLogLevel::Error, "Devicepath=\"%s\"  is no physical disk - no SMART data available", devicePath);
        setNoData("not a whole disk");
        return false;
    }
    isPhysicalDisk = true;
    if (disk->bus == "nvme") {
        setNoData("NVMe drives keep no ATA SMART data");
        return false;
    }
    if (disk->kind != BlockDeviceKind::Disk) {
        setNoData(Format("a %s device has no SMART data", BlockDeviceKindName(disk->kind)));
        return false;
    }
    int error = 0;
    std::unique_ptr<ScsiDevice> device = fOpener(devicePath, error);
    if (!device) {
        log(TLogLevel::Error,
            "Unable to open physical drive, error code: 0x%.08X (%s) - check execution as Admin!", error,
            std::string(std::strerror(error)));
        setNoData(Format("the device cannot be opened (%s)", std::string(std::strerror(error))));
        return false;
    }
    fSmartSupported = fSmartEnabled = false;
    if (!identify(*device)) {
        setNoData("the drive does not answer ATA commands");
        return false;
    }
    if (!fSmartSupported) {
        setNoData("the drive has no SMART feature");
        return false;
    }
    if (!fSmartEnabled) {
        if (!allowEnable) {
            setNoData("SMART is switched off on the drive");
            return false;
        }
        ScsiResult r;
        if (!sendAta(*device, scsi::smartEnableCommand(), {}, r)) {
            log(TLogLevel::Error, "SMART Enable Command Failed, Drive: %s (%s)", devicePath, r.describe());
            setNoData("SMART could not be switched on");
            return false;
        }
        log(TLogLevel::Info, "SMART successfully enabled on physical drive: %s", devicePath);
    }
    if (!GetSMARTData(*device)) {
        setNoData("the drive does not give its SMART attributes");
        return false;
    }
    return true;
}

}  // namespace salvor
