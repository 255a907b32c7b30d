#pragma once
// A loop device over a copy of a fixture image, for the tests that need a real block device. Made with
// losetup as root; tests skip with the reason where that is not possible. A device made without its
// partitions lists none, whatever an earlier use of it left. The device is detached (and a file system
// mounted from it unmounted) when the object goes.

#include <dirent.h>
#include <fcntl.h>
#include <linux/blkpg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/temp_folder.h"
#include "support/run_program.h"

namespace salvor::test {

class LoopDevice {
public:
    // Attaches a loop device to the file (with its partitions when partitions is set; read-only, as
    // losetup -r makes it, when readOnly is). Empty path() with whyNot() set when it cannot.
    LoopDevice(const std::string& file, bool partitions, bool readOnly = false) {
        if (::geteuid() != 0) {
            fWhyNot = "loop devices need root";
            return;
        }
        const std::string losetup = findProgram("losetup");
        if (losetup.empty()) {
            fWhyNot = "losetup is not installed";
            return;
        }
        std::string out, err;
        std::vector<std::string> argv = {losetup, "-f", "--show"};
        if (partitions) argv.push_back("-P");
        if (readOnly) argv.push_back("-r");
        argv.push_back(file);
        RunOptions options;
        options.out = &out;
        options.err = &err;
        options.timeLimitSeconds = 60;
        const ProgramRun run = runProgramWith(argv, options);
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        if (!run.started || run.exitCode != 0 || out.rfind("/dev/loop", 0) != 0) {
            fWhyNot = "no loop device could be made: " + err;
            return;
        }
        fPath = out;
        if (!partitions && !dropPartitionsOfAnEarlierUse()) {
            fWhyNot = fPath + " keeps partitions of an earlier use, which cannot be dropped";
            detach();
            return;
        }
        // A kernel without partition-table parsers lists no partitions; partx reads the table itself and
        // hands the partitions to the kernel.
        if (partitions && !hasPartitions()) {
            const std::string partx = findProgram("partx");
            if (partx.empty() || runProgram({partx, "-a", fPath}) != 0 || !hasPartitions()) {
                fWhyNot = "the kernel lists no partitions of " + fPath;
                detach();
            }
        }
    }
    ~LoopDevice() {
        if (!fMountPoint.empty()) unmount();
        detach();
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    const std::string& path() const { return fPath; }
    const std::string& whyNot() const { return fWhyNot; }
    std::string name() const { return fPath.substr(5); }

    // Runs the mount command (a kernel mount or a FUSE driver) that mounts folder.
    bool mount(const std::vector<std::string>& command, const std::string& folder) {
        if (runProgram(command) != 0) return false;
        fMountPoint = folder;
        return true;
    }
    bool unmount() {
        const bool ok = runProgram({findProgram("umount"), fMountPoint}) == 0;
        if (ok) fMountPoint.clear();
        return ok;
    }
    bool detach() {
        if (fPath.empty()) return true;
        const bool ok = runProgram({findProgram("losetup"), "-d", fPath}) == 0;
        if (ok) fPath.clear();
        return ok;
    }

private:
    bool hasPartitions() const {
        struct stat st;
        return ::stat(("/sys/block/" + name() + "/" + name() + "p1").c_str(), &st) == 0;
    }

    // The numbers of the partitions the kernel lists for the device.
    std::vector<int> listedPartitions() const {
        std::vector<int> numbers;
        const std::string folder = "/sys/block/" + name();
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) return numbers;
        while (const dirent* entry = ::readdir(dir)) {
            int number = 0;
            if (std::string(entry->d_name).rfind(name() + "p", 0) == 0 &&
                std::ifstream(folder + "/" + entry->d_name + "/partition") >> number)
                numbers.push_back(number);
        }
        ::closedir(dir);
        return numbers;
    }

    // The kernel drops a loop device's partitions when it is detached only where its attach asked for
    // partition scanning (losetup -P); those another user added by hand (partx) to a device attached
    // without it stay, and the next user of the device, which holds something else now, sees them. They
    // are dropped here, on the device this object holds. False when some are still listed.
    bool dropPartitionsOfAnEarlierUse() const {
        const std::vector<int> stale = listedPartitions();
        if (stale.empty()) return true;
        const int fd = ::open(fPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        for (const int number : stale) {
            blkpg_partition partition{};
            partition.pno = number;
            blkpg_ioctl_arg request{};
            request.op = BLKPG_DEL_PARTITION;
            request.datalen = sizeof partition;
            request.data = &partition;
            ::ioctl(fd, BLKPG, &request);
        }
        ::close(fd);
        return listedPartitions().empty();
    }

    std::string fPath;
    std::string fWhyNot;
    std::string fMountPoint;
};

}  // namespace salvor::test
