#pragma once
// TDeviceChange tells the program when a disk or partition arrives or is removed, so that the main window
// can list the disks again. A thread of its own waits on the kernel's device events (DeviceMonitor) and
// hands each one to the GUI thread through the engine's event queue; the listeners run there, with
// deviceType 5 and deviceName set (the name is a hint only: the handler lists the disks from sysfs).
//
// Owned by the main window; created and destroyed on the GUI thread. Events queued before the
// destruction are dropped when they run after it.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/base_object.h"
#include "core/event_queue.h"
#include "core/unique_fd.h"
#include "platform/device_monitor.h"

namespace salvor {

class TDeviceChange : public TBaseObject {
public:
    SALVOR_CLASS_NAME(TDeviceChange)
    using Listener = std::function<void(TDeviceChange& sender)>;

    // Where events come from: the kernel's device events, or only those handed to post (tests).
    enum class Source { kernel, postedOnly };

    explicit TDeviceChange(EventQueue& queue, SysRoot sys = {}, Source source = Source::kernel);
    ~TDeviceChange() override;
    TDeviceChange(const TDeviceChange&) = delete;
    TDeviceChange& operator=(const TDeviceChange&) = delete;

    // Whether events are received; false (and why) when the monitor could not be made.
    bool listening() const { return fMonitor != nullptr; }
    const std::string& whyNotListening() const { return fWhyNot; }

    // Hands the event to the GUI thread's listeners through the queue, as the monitor's thread does
    // (any thread; tests feed events this way).
    void post(const DeviceEvent& event);

    Listener OnArrival;
    Listener OnRemove;
    Listener OnNodeChange;

    // Of the last event: 5 (a disk or partition), its device name, and no drive letter (#0) on this system.
    uint32_t deviceType = 0;
    std::string deviceName;
    char driveLetter = 0;

private:
    void run();
    void dispatch(const DeviceEvent& event);

    EventQueue& fQueue;
    std::unique_ptr<DeviceMonitor> fMonitor;
    std::string fWhyNot;
    UniqueFd fStop;  // an eventfd that ends the thread
    std::thread fThread;
    // Shared with the queued jobs: they run only while this object lives (GUI thread only).
    std::shared_ptr<TDeviceChange*> fAlive;
};

// The letter of the highest set bit of a unit mask (bit 0 = "A"); 0 when no bit of A to Z is set.
char DriveLetterFromUnitMask(uint32_t unitMask);

}  // namespace salvor
