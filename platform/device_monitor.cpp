/*
 * Turns libudev's block events into arrivals, removals and node changes by comparing a device's
 * size now with a set of names last seen with a size above 0. create() subscribes and then fills
 * the set from sysfs; readEvents() drains the socket, classifies each event against the set and
 * updates the set from the result, so events must be handled in order. The set has no lock.
 * Without SALVOR_HAVE_UDEV, create() fails with a reason.
 */
#include "platform/device_monitor.h"

#include <algorithm>
#include <cstdlib>

#include "core/logger.h"
#include "platform/sys_tables.h"

#ifdef SALVOR_HAVE_UDEV
#include <libudev.h>
#include <sys/stat.h>
#endif

namespace salvor {

namespace {

// Keeps a burst of events from holding the caller in one call; the rest stay queued for the next.
constexpr size_t kMaxEventsPerRead = 1024;
constexpr size_t kMaxKnownDevices = 4096;

// Accepts a single path component: create() joins names into a sysfs path, so a slash, "." or ".."
// must not pass.
bool plainDeviceName(const std::string& name) {
    return !name.empty() && name.size() <= 64 && name != "." && name != ".." &&
           std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c != '/' && c != 0x7F; });
}

}  // namespace

std::optional<DeviceEvent> classifyBlockEvent(const std::string& action, const std::string& name,
                                              bool partition, bool wasPresent, uint64_t sectorsNow) {
    if (!plainDeviceName(name)) return std::nullopt;
    DeviceEvent e{DeviceAction::NodeChange, name, partition};
    const bool present = sectorsNow > 0;
    if (action == "remove") {
        if (!wasPresent) return std::nullopt;
        e.action = DeviceAction::Removal;
    } else if (action == "add" || action == "change") {
        // Presence is decided by size, not by the action: a "change" from 0 to 2048 sectors is an
        // arrival, and one back to 0 a removal. An "add" for a device already in the set falls
        // through to the nullopt below, so it is not told twice.
        if (present && !wasPresent)
            e.action = DeviceAction::Arrival;
        else if (!present && wasPresent)
            e.action = DeviceAction::Removal;
        else if (action == "add")
            return std::nullopt;  // an empty device node (a loop without a file)
    } else {
        return std::nullopt;  // bind, unbind, move, online, offline
    }
    return e;
}

#ifdef SALVOR_HAVE_UDEV

struct DeviceMonitor::Impl {
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    std::set<std::string> present;
    // Also runs when create() gives up halfway, hence the null checks; the monitor goes before the
    // context it was made from.
    ~Impl() {
        if (monitor) udev_monitor_unref(monitor);
        if (context) udev_unref(context);
    }
};

std::unique_ptr<DeviceMonitor> DeviceMonitor::create(std::string* why, SysRoot sys) {
    auto impl = std::make_unique<Impl>();
    impl->context = udev_new();
    if (!impl->context) {
        if (why) *why = "libudev cannot be used";
        return nullptr;
    }
    // Events from udev come after it made the device node; without its daemon, the kernel's own.
    struct stat st;
    const bool udevRuns = ::stat("/run/udev/control", &st) == 0;
    impl->monitor = udev_monitor_new_from_netlink(impl->context, udevRuns ? "udev" : "kernel");
    // A null devtype lets disks and partitions through. Receiving starts before the listing below,
    // so a device that appears in between is queued, listed or both, but not missed.
    if (!impl->monitor ||
        udev_monitor_filter_add_match_subsystem_devtype(impl->monitor, "block", nullptr) < 0 ||
        udev_monitor_enable_receiving(impl->monitor) < 0) {
        if (why) *why = "the kernel's device events cannot be received";
        return nullptr;
    }
    // What is there now, so that the first event of each device is told right.
    std::vector<std::string> names;
    listFolder(sys.sysClassBlock(), names);
    for (const std::string& n : names) {
        uint64_t sectors = 0;
        if (plainDeviceName(n) && readNumberAttribute(sys.sysClassBlock() + "/" + n + "/size", sectors) &&
            sectors)
            impl->present.insert(n);
    }
    Logger().LogFmt(TLogLevel::Debug, " DeviceMonitor: listening to %s events", udevRuns ? "udev" : "kernel");
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<DeviceMonitor>(new DeviceMonitor(std::move(impl)));
}

int DeviceMonitor::fd() const {
    // The descriptor belongs to the monitor: poll it, but do not close it.
    return udev_monitor_get_fd(fImpl->monitor);
}

std::vector<DeviceEvent> DeviceMonitor::readEvents() {
    std::vector<DeviceEvent> events;
    // The monitor's socket is non-blocking: receive gives null when nothing waits.
    for (size_t i = 0; i < kMaxEventsPerRead; ++i) {
        udev_device* dev = udev_monitor_receive_device(fImpl->monitor);
        if (!dev) break;
        const char* action = udev_device_get_action(dev);
        const char* sysname = udev_device_get_sysname(dev);
        const char* devtype = udev_device_get_devtype(dev);
        const char* size = udev_device_get_sysattr_value(dev, "size");
        uint64_t sectors = 0;
        if (size) sectors = std::strtoull(size, nullptr, 10);
        // The strings belong to dev, so the name is copied before the unref below.
        const std::string name = sysname ? sysname : "";
        const bool was = fImpl->present.count(name) > 0;
        const bool removed = action && std::string(action) == "remove";
        if (auto e =
                classifyBlockEvent(action ? action : "", name, devtype && std::string(devtype) == "partition",
                                   was, removed ? 0 : sectors)) {
            // The set changes only after classification, which needs the state before this event.
            // A loop device's first "change" with 2048 sectors arrives and is inserted; a second
            // one is then a NodeChange.
            if (e->action == DeviceAction::Arrival && fImpl->present.size() < kMaxKnownDevices)
                fImpl->present.insert(name);
            if (e->action == DeviceAction::Removal) fImpl->present.erase(name);
            events.push_back(std::move(*e));
        }
        udev_device_unref(dev);
    }
    return events;
}

#else

struct DeviceMonitor::Impl {};

std::unique_ptr<DeviceMonitor> DeviceMonitor::create(std::string* why, SysRoot) {
    if (why) *why = "built without libudev";
    return nullptr;
}

int DeviceMonitor::fd() const {
    return -1;
}

std::vector<DeviceEvent> DeviceMonitor::readEvents() {
    return {};
}

#endif

DeviceMonitor::DeviceMonitor(std::unique_ptr<Impl> impl) : fImpl(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
DeviceMonitor::~DeviceMonitor() = default;

}  // namespace salvor
