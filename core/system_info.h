#pragma once
// Facts about the machine for the log: the administrator test, the operating-system version and the
// start-up dump of build, system, memory, disk and thread facts.

#include <cstdint>
#include <string>

namespace salvor {

// True when this process may read raw disks: effective uid 0, the CAP_SYS_RAWIO capability, or read
// access to a whole-disk device. Logs "IsAdmin result=%d". A machine name other than "" (this machine)
// cannot be asked on this platform and gives false.
bool IsAdmin(const std::string& machineName = "");

// "major.minor.patch " of the kernel followed by the distribution's name (PRETTY_NAME of os-release),
// at most 255 bytes; "error" when the kernel version cannot be read.
std::string GetOSVersionText();

// The free swap of the environment dump: "1.00G of 2.00G (50.00 %)" (free of total), or "no swap space"
// for a machine without one.
std::string freeSwapText(uint64_t freeSwap, uint64_t totalSwap);

// Logs the environment dump (build, executable, OS, times, memory, free space of "/", thread ids and the
// encoding self-test) through the global logger.
void LogEnvironment();

}  // namespace salvor
