#pragma once
// Mounts and loop devices a test sets up with the system's tools, undone in reverse order when the
// object goes, also when the test fails half-way. Declare it after the TempFolder that holds the mount
// points, so that everything is unmounted before that folder is removed.

#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "support/run_program.h"

namespace salvor::test {

class ScratchMounts {
public:
    ScratchMounts() = default;
    ScratchMounts(const ScratchMounts&) = delete;
    ScratchMounts& operator=(const ScratchMounts&) = delete;
    ~ScratchMounts() {
        for (auto it = fUndo.rbegin(); it != fUndo.rend(); ++it)
            for (const std::vector<std::string>& argv : *it)
                if (runProgram(argv) == 0) break;
    }

    // Why mounting cannot work here; empty when it can be tried.
    static std::string whyNotPossible() {
        if (::geteuid() != 0) return "mounting needs root";
        for (const char* tool : {"mount", "umount", "losetup"})
            if (findProgram(tool).empty()) return std::string(tool) + " is not installed";
        return {};
    }
    static std::string whyNoFuse() {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) return "there is no usable /dev/fuse";
        if (findProgram("ntfs-3g").empty()) return "ntfs-3g is not installed (scripts/install-deps.sh)";
        return {};
    }

    // Each returns false, with the tool's error output in lastError(), when it fails.
    bool ntfs3g(const std::string& source, const std::string& dir) {
        return apply({"ntfs-3g", source, dir},
                     {{"umount", dir}, {"fusermount", "-u", dir}, {"umount", "-l", dir}});
    }
    bool bind(const std::string& from, const std::string& to) {
        return apply({"mount", "--bind", from, to}, {{"umount", to}, {"umount", "-l", to}});
    }
    bool loopMount(const std::string& image, const std::string& dir) {
        return apply({"mount", "-o", "loop", image, dir}, {{"umount", dir}, {"umount", "-l", dir}});
    }
    bool tmpfs(const std::string& dir, const std::string& size = "16m") {
        return apply({"mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", dir},
                     {{"umount", dir}, {"umount", "-l", dir}});
    }
    // An empty file system that takes no write, not even root's.
    bool readOnlyTmpfs(const std::string& dir) {
        return apply({"mount", "-t", "tmpfs", "-o", "ro,size=1m", "tmpfs", dir},
                     {{"umount", dir}, {"umount", "-l", dir}});
    }
    // The loop device made over the image ("/dev/loop3"); empty on failure. With partitions, made with
    // partition scanning: the partitions the kernel finds, or a test adds (partx), go when it is detached
    // rather than stay for the next user of the device.
    std::string attachLoop(const std::string& image, bool partitions = false) {
        std::string device;
        std::vector<std::string> argv = {"losetup", "-f", "--show"};
        if (partitions) argv.push_back("-P");
        argv.push_back(image);
        if (!apply(argv, {}, &device)) return {};
        while (!device.empty() && device.back() == '\n') device.pop_back();
        fUndo.push_back({{"losetup", "-d", device}});
        return device;
    }
    const std::string& lastError() const { return fLastError; }

private:
    bool apply(const std::vector<std::string>& argv, std::vector<std::vector<std::string>> undo,
               std::string* out = nullptr) {
        fLastError.clear();
        if (runProgram(argv, out, &fLastError) != 0) {
            fLastError = argv[0] + ": " + fLastError;
            return false;
        }
        if (!undo.empty()) fUndo.push_back(std::move(undo));
        return true;
    }

    std::vector<std::vector<std::vector<std::string>>> fUndo;
    std::string fLastError;
};

}  // namespace salvor::test
