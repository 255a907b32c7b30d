/*
 * Gathers facts about the running process and its machine from /proc, /sys, os-release and system
 * calls, and turns them into log text. Small helpers each fetch or format one fact and mostly
 * answer an empty string or false on failure, so a missing fact does not stop the dump.
 * LogEnvironment joins them into a fixed sequence of lines, while IsAdmin combines three
 * independent tests of raw disk access and logs its result. Nothing is cached: each call asks the
 * system again.
 */
#include "core/system_info.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string_view>

#include "core/build_revision.h"
#include "core/engine_utils.h"
#include "core/logger.h"

namespace salvor {

namespace {

constexpr int kCapSysRawio = 17;

// Reads the effective capability set, a hexadecimal mask after "CapEff:", and tests bit 17. A mask
// of 0000000000020000 shifted right by 17 leaves 1, so the answer is true. A missing line or a
// value that does not parse gives false.
bool hasRawIoCapability() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("CapEff:", 0) != 0) continue;
        try {
            const uint64_t caps = std::stoull(line.substr(7), nullptr, 16);
            return (caps >> kCapSysRawio) & 1;
        } catch (...) {
            return false;
        }
    }
    return false;
}

// Read access to one whole disk (group "disk" and the like). Only the permission is tested: opening a
// device can wake it or move a tray.
bool canReadAWholeDisk() {
    DIR* d = opendir("/sys/block");
    if (!d) return false;
    bool found = false;
    while (dirent* e = readdir(d)) {
        const std::string_view name = e->d_name;
        // Loop devices, RAM disks, zram and optical drives are passed over: being able to read one
        // of them says nothing about access to a real disk.
        if (name.empty() || name[0] == '.' || name.rfind("loop", 0) == 0 || name.rfind("ram", 0) == 0 ||
            name.rfind("zram", 0) == 0 || name.rfind("sr", 0) == 0)
            continue;
        const std::string dev = "/dev/" + std::string(name);
        // AT_EACCESS tests with the effective ids, in line with the geteuid test in IsAdmin;
        // without it the real ids would decide.
        if (faccessat(AT_FDCWD, dev.c_str(), R_OK, AT_EACCESS) == 0) {
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

// The first file that has a PRETTY_NAME line decides; the second is consulted only when the first
// cannot be read or lacks that line. With neither, the name is empty and the version text ends
// after the kernel numbers.
std::string osReleaseName() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
            std::string v = line.substr(12);
            // Quotes come off only as a matching pair, and the length test keeps a lone quote from
            // counting as both ends.
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                v = v.substr(1, v.size() - 2);
            std::string out;
            for (size_t i = 0; i < v.size(); ++i) {
                // A backslash is dropped and the character after it kept, so \" becomes a plain
                // quote. A backslash at the very end has nothing to escape and stays.
                if (v[i] == '\\' && i + 1 < v.size()) ++i;
                // Control bytes are dropped so that the name stays on one log line. The cast
                // matters: with a signed char, UTF-8 bytes from 0x80 up would be negative and be
                // lost.
                if (static_cast<unsigned char>(v[i]) >= 32) out += v[i];
            }
            return out;
        }
    }
    return {};
}

// Cuts to at most max bytes without splitting a UTF-8 sequence.
std::string cutUtf8(std::string s, size_t max) {
    if (s.size() <= max) return s;
    // s[n] is the first byte to be cut off. While it is a continuation byte the cut would fall
    // inside a character, so it moves back to that character's lead byte. With max 4 and "abc"
    // plus a two-byte character, n goes from 4 to 3 and "abc" remains.
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    s.resize(n);
    return s;
}

// The free part first: "21.50G of 23.54G (91.33 %)" reads as free of total.
std::string sizeOfTotal(uint64_t part, uint64_t total) {
    // The formatter is given signed values; anything above INT64_MAX would turn negative in the
    // cast, so it is capped first.
    constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
    return FormatSizeOfTotal(static_cast<int64_t>(std::min(part, kMax)),
                             static_cast<int64_t>(std::min(total, kMax)));
}

std::string exePath() {
    char buf[PATH_MAX + 1];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string currentDir() {
    char buf[PATH_MAX + 1];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

// Month first, unlike buildDate. tm_mon counts from 0 and tm_year from 1900, hence the two
// additions.
std::string dateTimeText(const struct tm& t) {
    return Format("%.2d/%.2d/%.4d %.2d:%.2d:%.2d", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900, t.tm_hour,
                  t.tm_min, t.tm_sec);
}

// __DATE__ is "Mmm dd yyyy"; the dump wants "yyyy/mm/dd".
std::string buildDate() {
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const std::string d = __DATE__;
    int month = 0;
    // Each name takes three letters, so entry i starts at 3 * i: "May" is found at offset 12 with
    // i = 4, giving month 5.
    for (int i = 0; i < 12; ++i)
        if (d.compare(0, 3, kMonths + 3 * i, 3) == 0) month = i + 1;
    // __DATE__ pads a one-digit day with a blank, which atoi skips: " 7" becomes 7 and is printed
    // as "07".
    const int day = std::atoi(d.substr(4, 2).c_str());
    return Format("%s/%.2d/%.2d", d.substr(7, 4), month, day);
}

const char* targetCpu() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i386";
#else
    return "unknown";
#endif
}

// The non-ASCII letters are spelled as UTF-8 byte escapes, so the logged bytes do not depend on
// the encoding the source is read in.
constexpr const char* kEncodingSample =
    "UTF8->ANSI testing: GERMAN: \"\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\" JAPANESE: "
    "\"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\"";

}  // namespace

bool IsAdmin(const std::string& machineName) {
    bool result = false;
    // The tests run from cheapest to dearest and stop at the first that succeeds, so the device
    // scan happens only when the other two fail.
    if (machineName.empty()) result = geteuid() == 0 || hasRawIoCapability() || canReadAWholeDisk();
    Logger().LogFmt(TLogLevel::Info, "IsAdmin result=%d", result ? 1 : 0);
    return result;
}

std::string GetOSVersionText() {
    struct utsname u {};
    if (uname(&u) != 0) return "error";
    // Parts that are absent stay 0, and parsing ends at the first character that is neither digit
    // nor dot: "6.8.0-45-generic" gives 6.8.0 and "6.8-rc1" also gives 6.8.0.
    int v[3] = {0, 0, 0};
    const char* p = u.release;
    for (int i = 0; i < 3; ++i) {
        while (*p >= '0' && *p <= '9') v[i] = v[i] * 10 + (*p++ - '0');
        if (*p != '.') break;
        ++p;
    }
    return cutUtf8(Format("%d.%d.%d ", v[0], v[1], v[2]) + osReleaseName(), 255);
}

std::string freeSwapText(uint64_t freeSwap, uint64_t totalSwap) {
    return totalSwap == 0 ? "no swap space" : sizeOfTotal(freeSwap, totalSwap);
}

void LogEnvironment() {
    TLogger& log = Logger();
    // Leaves before any fact is gathered, so a quieter log level costs no file or system calls
    // here.
    if (!log.wouldLog(TLogLevel::Report)) return;
    const TLogLevel report = TLogLevel::Report, info = TLogLevel::Info;

    log.Log(report, "-----------------------Compiler info--------------------------");
    log.LogFmt(report, "This program was compiled at %s on %s by %s", __TIME__, buildDate(), "");
    log.LogFmt(report, "Compiler version  : %s", __VERSION__);
    log.LogFmt(report, "Target OS         : %s", "Linux");
    log.LogFmt(report, "Target CPU        : %s", targetCpu());
    log.LogFmt(report, "SVN revision      : %s", buildRevision());
    log.Log(report, "-----------------------OS runtime info------------------------");
    const std::string exe = exePath();
    log.LogFmt(report, "Executable        : %s", exe);
    // Keeps the trailing slash. For an empty path rfind gives npos, and npos + 1 wraps to 0, so
    // the directory is empty too.
    log.LogFmt(report, "Executable dir    : %s", exe.substr(0, exe.rfind('/') + 1));
    log.LogFmt(report, "Current dir       : %s", currentDir());
    log.LogFmt(report, "OS version        : %s", GetOSVersionText());
    // Both time lines come from this one reading, so they differ only by the zone offset.
    const time_t now = time(nullptr);
    struct tm local {
    }, utc{};
    localtime_r(&now, &local);
    gmtime_r(&now, &utc);
    log.LogFmt(report, "Local time        : %s", dateTimeText(local));
    log.LogFmt(report, "UTC time          : %s", dateTimeText(utc));
    uint64_t totalPhysical = 0, freePhysical = 0, totalSwap = 0, freeSwap = 0;
    // Figures the system did not give are said to be unknown, never shown as "0 of 1".
    const bool memoryKnown = GetMemoryStatus(totalPhysical, freePhysical, totalSwap, freeSwap);
    log.LogFmt(report, "Free physical mem : %s",
               memoryKnown ? sizeOfTotal(freePhysical, totalPhysical) : std::string("not known"));
    log.LogFmt(report, "Free swap mem     : %s",
               memoryKnown ? freeSwapText(freeSwap, totalSwap) : std::string("not known"));
    log.Log(report, "Free disk space:");
    struct statvfs vfs {};
    if (statvfs("/", &vfs) == 0) {
        // Block counts are in units of f_frsize; f_bsize stands in when that is 0. f_bavail leaves
        // out blocks reserved for root, so the free figure is what ordinary users can still fill.
        // If statvfs fails, the volume line is left out.
        const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
        log.LogFmt(report, "Vol %-7s: %s", "/",
                   sizeOfTotal(uint64_t{vfs.f_bavail} * unit, uint64_t{vfs.f_blocks} * unit));
    }
    log.LogFmt(info, "ThreadID          : %s", Format("%.8X", static_cast<uint32_t>(gettid())));
    // The main thread's id is the process id.
    log.LogFmt(info, "MainThreadID      : %s", Format("%.8X", static_cast<uint32_t>(getpid())));
    log.LogFmt(info, "ProcessID         : %d", getpid());
    log.Log(report, "--------------------------------------------------------------");
    log.Log(info, "Logfile encoding: UTF8");
    log.LogFmt(info, "UTF8: (load with UTF-8 encoding for correct representation): %s", kEncodingSample);
    // Text is UTF-8 throughout on this platform: the system's code page is UTF-8 as well.
    log.LogFmt(info,
               "ANSI/SYS: (load with ANSI encoding and proper region setting for correct representation): %s",
               kEncodingSample);
}

}  // namespace salvor
