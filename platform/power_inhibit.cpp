#include "platform/power_inhibit.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/loaded_library.h"
#include "core/logger.h"

#ifdef SALVOR_HAVE_SDBUS
#include <systemd/sd-bus.h>
#endif

namespace salvor {

namespace {

#ifdef SALVOR_HAVE_SDBUS
// A logind that does not answer must not hold up the start of an operation for the bus's default 25 s.
constexpr uint64_t kInhibitCallTimeoutUsec = 2000000;
// Where sd-bus finds the system bus when the environment names none.
constexpr const char* kSystemBusSocket = "/run/dbus/system_bus_socket";

// libsystemd, loaded when an operation first asks for the inhibitor: linked, it and the libraries it
// needs (compression, gcrypt ...) would be loaded at every start of every program of the engine.
struct SdBusApi {
    decltype(&sd_bus_open_system) openSystem = nullptr;
    decltype(&sd_bus_set_method_call_timeout) setTimeout = nullptr;
    decltype(&sd_bus_call_method) callMethod = nullptr;
    decltype(&sd_bus_message_read) messageRead = nullptr;
    decltype(&sd_bus_error_free) errorFree = nullptr;
    decltype(&sd_bus_message_unref) messageUnref = nullptr;
    decltype(&sd_bus_flush_close_unref) flushCloseUnref = nullptr;
    bool loaded = false;
};

// Loaded once; loaded is false where libsystemd is missing.
const SdBusApi& sdBusApi() {
    static const SdBusApi api = [] {
        SdBusApi a;
        const LoadedLibrary library("libsystemd.so.0");
        a.loaded = library.bind("sd_bus_open_system", a.openSystem) &&
                   library.bind("sd_bus_set_method_call_timeout", a.setTimeout) &&
                   library.bind("sd_bus_call_method", a.callMethod) &&
                   library.bind("sd_bus_message_read", a.messageRead) &&
                   library.bind("sd_bus_error_free", a.errorFree) &&
                   library.bind("sd_bus_message_unref", a.messageUnref) &&
                   library.bind("sd_bus_flush_close_unref", a.flushCloseUnref);
        return a;
    }();
    return api;
}

// The inhibitor's descriptor (our own duplicate), or -1 with the reason in why.
int takeLogindInhibitor(const std::string& reason, std::string& why) {
    // Without a system bus there is no logind to ask: libsystemd is not loaded for nothing.
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if ((!address || !*address) && ::access(kSystemBusSocket, F_OK) != 0) {
        why = Format("no system bus (%s)", std::strerror(errno));
        return -1;
    }
    const SdBusApi& sd = sdBusApi();
    if (!sd.loaded) {
        why = "libsystemd cannot be loaded";
        return -1;
    }
    sd_bus* bus = nullptr;
    int r = sd.openSystem(&bus);
    if (r < 0) {
        why = Format("no system bus (%s)", std::strerror(-r));
        return -1;
    }
    sd.setTimeout(bus, kInhibitCallTimeoutUsec);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int fd = -1;
    r = sd.callMethod(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                      "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss", "sleep:idle",
                      "Salvor", reason.c_str(), "block");
    if (r < 0) {
        why = Format("logind refused (%s)", error.message ? error.message : std::strerror(-r));
    } else {
        int held = -1;
        r = sd.messageRead(reply, "h", &held);
        // The descriptor belongs to the message: keep a duplicate of our own.
        if (r >= 0 && held >= 0) fd = ::fcntl(held, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) why = "no descriptor in logind's answer";
    }
    sd.errorFree(&error);
    sd.messageUnref(reply);
    sd.flushCloseUnref(bus);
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
