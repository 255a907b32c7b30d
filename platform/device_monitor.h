#pragma once
// DeviceMonitor: the kernel's block-device events (uevents) through libudev, turned into arrivals and
// removals of disks and partitions. libudev takes messages only from the kernel (or from udev, when its
// daemon runs) and checks the sender's credentials; nothing else on the machine can feed events in.
//
// An event is only a hint to list the disks again from sysfs: its device name is reported, never used to
// open anything. A device counts as present while its size is above 0, so a loop device that gets a
// backing file, or a drive that gets a disc, arrives; one that loses it is removed.
//
// One thread reads the monitor (its descriptor can be polled).

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/block_devices.h"

namespace salvor {

enum class DeviceAction { Arrival, Removal, NodeChange };

struct DeviceEvent {
    DeviceAction action = DeviceAction::NodeChange;
    std::string deviceName;  // "sdb", "loop3p1"
    bool partition = false;
};

// What a uevent of a block device means, given whether the device was present before and how many
// 512-byte sectors it has now.
std::optional<DeviceEvent> classifyBlockEvent(const std::string& action, const std::string& name,
                                              bool partition, bool wasPresent, uint64_t sectorsNow);

class DeviceMonitor {
public:
    // nullptr with *why set when the monitor cannot be made (no libudev, no netlink).
    static std::unique_ptr<DeviceMonitor> create(std::string* why, SysRoot sys = {});
    ~DeviceMonitor();
    DeviceMonitor(const DeviceMonitor&) = delete;
    DeviceMonitor& operator=(const DeviceMonitor&) = delete;

    // Readable when events wait.
    int fd() const;
    // The events that wait now; never blocks.
    std::vector<DeviceEvent> readEvents();

private:
    struct Impl;
    explicit DeviceMonitor(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> fImpl;
};

}  // namespace salvor
