#pragma once
// A fake sysfs and proc tree for the block-device tests.

#include <filesystem>
#include <map>
#include <string>

#include "platform/block_devices.h"
#include "platform/temp_folder.h"

namespace salvor::test {

// Builds /sys/block, /sys/class/block and /proc below a temporary folder the way the kernel lays them out:
// a disk's folder lives under /sys/devices and /sys/block links to it; partitions are subfolders of
// their disk; /sys/class/block links every disk and partition.
class FakeSys {
public:
    FakeSys() {
        for (const char* d : {"/sys/block", "/sys/class/block", "/sys/devices", "/proc/self"})
            std::filesystem::create_directories(fRoot.path() + d);
        mountinfo("");
        writeFile(fRoot / "proc/swaps", "Filename\tType\tSize\tUsed\tPriority\n");
    }
    SysRoot root() const { return {fRoot.path()}; }

    // A whole disk; attrs are file contents below its folder ("device/model" ...).
    void disk(const std::string& name, const std::string& devicePath, const std::string& dev,
              uint64_t sectors, const std::map<std::string, std::string>& attrs = {}) {
        const std::string dir = fRoot.path() + "/sys/devices/" + devicePath + "/block/" + name;
        std::filesystem::create_directories(dir);
        attr(dir, "dev", dev);
        attr(dir, "size", std::to_string(sectors));
        for (const auto& [k, v] : attrs) attr(dir, k, v);
        std::filesystem::create_directory_symlink(dir, fRoot.path() + "/sys/block/" + name);
        std::filesystem::create_directory_symlink(dir, fRoot.path() + "/sys/class/block/" + name);
    }
    void partition(const std::string& diskName, const std::string& name, const std::string& dev,
                   uint64_t start, uint64_t sectors) {
        const std::string dir = fRoot.path() + "/sys/block/" + diskName + "/" + name;
        std::filesystem::create_directories(dir);
        attr(dir, "dev", dev);
        attr(dir, "size", std::to_string(sectors));
        attr(dir, "start", std::to_string(start));
        attr(dir, "partition", "1");
        std::filesystem::create_directory_symlink(std::filesystem::canonical(dir),
                                                  fRoot.path() + "/sys/class/block/" + name);
    }
    // name holds holder (device mapper or md over it).
    void holds(const std::string& name, const std::string& holder) {
        const std::string dir = fRoot.path() + "/sys/class/block/" + name + "/holders";
        std::filesystem::create_directories(dir);
        std::filesystem::create_directory_symlink(fRoot.path() + "/sys/class/block/" + holder,
                                                  dir + "/" + holder);
    }
    void mountinfo(const std::string& text) { writeFile(fRoot / "proc/self/mountinfo", text); }
    void swaps(const std::string& lines) {
        writeFile(fRoot / "proc/swaps", "Filename\tType\tSize\tUsed\tPriority\n" + lines);
    }

private:
    static void attr(const std::string& dir, const std::string& key, const std::string& value) {
        const std::string path = dir + "/" + key;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        writeFile(path, value + "\n");
    }
    TempFolder fRoot;
};

}  // namespace salvor::test
