/*
 * Carries device events from a monitor thread to listeners on the queue's thread. The constructor
 * starts the thread only once both the monitor and the stop eventfd exist; run() polls the two,
 * and post() wraps each event in a queued job that calls dispatch(). The jobs hold a weak handle
 * to fAlive, which tells them whether the object still lives; the destructor stops and joins the
 * thread before dropping it.
 */
#include "disk/device_change.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>

namespace salvor {

TDeviceChange::TDeviceChange(EventQueue& queue, SysRoot sys, Source source)
    : fQueue(queue), fAlive(std::make_shared<TDeviceChange*>(this)) {
    if (source == Source::postedOnly) {
        fWhyNot = "only posted events";
        return;
    }
    log(TLogLevel::Debug,
        " TDeviceChange.RegisterInterfaceNotification: Calling RegisterDeviceNotification for interfaces");
    fMonitor = DeviceMonitor::create(&fWhyNot, std::move(sys));
    fStop.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // Without the eventfd nothing could wake a thread that polls with no timeout, and the
    // destructor's join would hang, so the monitor is given up too.
    if (fMonitor && !fStop) {
        fWhyNot = "no eventfd";
        fMonitor.reset();
    }
    log(TLogLevel::Debug, " TDeviceChange.RegisterInterfaceNotification: result=%d", fMonitor ? 1 : 0);
    if (!fMonitor) {
        log(TLogLevel::Warning, "device changes are not watched: %s", fWhyNot);
        return;
    }
    fThread = std::thread([this] { run(); });
}

TDeviceChange::~TDeviceChange() {
    log(TLogLevel::Debug,
        " TDeviceChange.UnRegisterNotificationHandles: regIntfNotifyHnd=%d, regVolumeNotifyHnd=%d",
        fMonitor ? 1 : 0, 0);
    if (fThread.joinable()) {
        const uint64_t one = 1;
        while (::write(fStop.get(), &one, sizeof one) < 0 && errno == EINTR) {
        }
        fThread.join();
    }
    // Comes after the join, since run() copies fAlive through post(). Jobs still queued then find
    // lock() empty and do nothing.
    fAlive.reset();
}

void TDeviceChange::run() {
    try {
        pollfd fds[2] = {{fMonitor->fd(), POLLIN, 0}, {fStop.get(), POLLIN, 0}};
        for (;;) {
            const int n = ::poll(fds, 2, -1);
            if (n < 0 && errno == EINTR) continue;
            // The stop signal is checked before the monitor, so events still waiting at shutdown
            // are left unread.
            if (n < 0 || (fds[1].revents & POLLIN)) return;
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                log(TLogLevel::Warning, "device events stopped (the monitor's socket failed)");
                return;
            }
            for (const DeviceEvent& e : fMonitor->readEvents()) post(e);
        }
    } catch (const std::exception& e) {
        logCaught(e);
    } catch (...) {
        log(TLogLevel::Error, "device events stopped: unknown exception");
    }
}

void TDeviceChange::post(const DeviceEvent& event) {
    std::weak_ptr<TDeviceChange*> alive = fAlive;
    fQueue.post([alive, event] {
        if (const auto self = alive.lock()) (*self)->dispatch(event);
    });
}

void TDeviceChange::dispatch(const DeviceEvent& event) {
    deviceType = 5;
    deviceName = event.deviceName;
    driveLetter = 0;
    switch (event.action) {
    case DeviceAction::Arrival:
        log(TLogLevel::Debug, "TDeviceChange: arrival of %s", event.deviceName);
        if (OnArrival) OnArrival(*this);
        break;
    case DeviceAction::Removal:
        log(TLogLevel::Debug, "TDeviceChange: removal of %s", event.deviceName);
        if (OnRemove) OnRemove(*this);
        break;
    case DeviceAction::NodeChange:
        log(TLogLevel::Debug, "TDeviceChange.ProcessWMDeviceChange: DevNodeChanged msg. received");
        if (OnNodeChange) OnNodeChange(*this);
        break;
    }
}

char DriveLetterFromUnitMask(uint32_t unitMask) {
    // A later bit overwrites an earlier one: mask 5 has bits 0 and 2, giving A, then C.
    char letter = 0;
    for (int bit = 0; bit < 26; ++bit)
        if (unitMask & (1u << bit)) letter = static_cast<char>('A' + bit);
    return letter;
}

}  // namespace salvor
