#include "platform/power_inhibit.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/logger.h"

#ifdef SALVOR_HAVE_SDBUS
#include <systemd/sd-bus.h>
#endif

namespace salvor {

namespace {

#ifdef SALVOR_HAVE_SDBUS
// A logind that does not answer must not hold up the start of an operation for the bus's default 25 s.
constexpr uint64_t kInhibitCallTimeoutUsec = 2000000;

// The inhibitor's descriptor (our own duplicate), or -1 with the reason in why.
int takeLogindInhibitor(const std::string& reason, std::string& why) {
    sd_bus* bus = nullptr;
    int r = sd_bus_open_system(&bus);
    if (r < 0) {
        why = Format("no system bus (%s)", std::strerror(-r));
        return -1;
    }
    sd_bus_set_method_call_timeout(bus, kInhibitCallTimeoutUsec);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int fd = -1;
    r = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss", "sleep:idle",
                           "Salvor", reason.c_str(), "block");
    if (r < 0) {
        why = Format("logind refused (%s)", error.message ? error.message : std::strerror(-r));
    } else {
        int held = -1;
        r = sd_bus_message_read(reply, "h", &held);
        // The descriptor belongs to the message: keep a duplicate of our own.
        if (r >= 0 && held >= 0) fd = ::fcntl(held, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) why = "no descriptor in logind's answer";
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return fd;
}
#endif

}  // namespace

SleepInhibitor::SleepInhibitor(const std::string& why) {
#ifdef SALVOR_HAVE_SDBUS
    std::string failure;
    fFd = takeLogindInhibitor(why, failure);
    if (fFd >= 0)
        Logger().LogFmt(TLogLevel::Info, "sleep inhibitor held: %s", why);
    else
        Logger().LogFmt(TLogLevel::Info, "sleep inhibitor not available: %s", failure);
#else
    (void)why;
    Logger().Log(TLogLevel::Info, "sleep inhibitor: not available on this platform");
#endif
}

SleepInhibitor::~SleepInhibitor() {
    release();
}

void SleepInhibitor::release() {
    if (fFd < 0) return;
    ::close(fFd);
    fFd = -1;
    Logger().Log(TLogLevel::Info, "sleep inhibitor released");
}

void stopOSUpdater() {
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true))
        Logger().Log(TLogLevel::Info, "stopOSUpdater: the update service is not available on this platform");
}

void restartOSUpdater() {}

}  // namespace salvor
