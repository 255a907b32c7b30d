#pragma once
// Keeping the system awake while a long operation runs, and the operating system's update service.
//
// SleepInhibitor holds a sleep and idle inhibitor of systemd-logind (its Inhibit call over the system
// D-Bus) for as long as it lives. Where there is no system bus or no logind (containers, other init
// systems) it holds nothing and says so in the log; the operation runs the same. Owned by one worker;
// made and released on any one thread.
//
// The update service has no equivalent here: stopOSUpdater and restartOSUpdater only log that.

#include <memory>
#include <string>

namespace salvor {

class SleepInhibitor {
public:
    // Asks logind for the inhibitor; why is shown by the system to whoever tries to suspend.
    explicit SleepInhibitor(const std::string& why);
    ~SleepInhibitor();
    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    // True while logind's inhibitor is held.
    bool active() const { return fFd >= 0; }
    // Lets the system sleep again; also done by the destructor. A second call does nothing.
    void release();

private:
    int fFd = -1;
};

// Logs once per run that there is no update service to stop here.
void stopOSUpdater();
// Nothing was stopped, so nothing is restarted.
void restartOSUpdater();

}  // namespace salvor
