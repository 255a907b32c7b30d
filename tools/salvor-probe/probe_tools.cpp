// The probe's whole-disk tools: image, copy, refresh, wipe-disk and cleanup, each run by the engine in
// its worker as the program runs them. A source is an image file or a block device; a target that is a
// block device goes through the device layer's refusal rules (mounted, holding the running system).
// Every command that overwrites something wants --yes and says what it would overwrite without it.

#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/language.h"
#include "core/logger.h"
#include "disk/bad_block_man.h"
#include "disk/disk_manager.h"
#include "disk/image_disk.h"
#include "disk/linux_disk.h"
#include "engine/disk_tools.h"
#include "engine/recovery.h"
#include "platform/block_devices.h"
#include "tools/salvor-probe/commands.h"
#include "tools/salvor-probe/probe_engine.h"
#include "tools/salvor-probe/probe_options.h"

namespace salvor::probe {

namespace {

// A disk the probe made itself (not the disk manager's): torn down before it goes.
struct DiskDeleter {
    void operator()(TDisk* disk) const {
        if (!disk) return;
        disk->teardown();
        delete disk;
    }
};
using OwnedDisk = std::unique_ptr<TDisk, DiskDeleter>;

// The device of the machine listing with the device number; nullptr when there is none.
const BlockDeviceInfo* findDevice(const std::vector<BlockDeviceInfo>& devices, dev_t dev) {
    for (const BlockDeviceInfo& d : devices) {
        if (d.dev == dev) return &d;
        for (const BlockDeviceInfo& p : d.partitions)
            if (p.dev == dev) return &p;
    }
    return nullptr;
}

// The disk at path: a block device as the machine lists it (so that writing it follows the device
// rules), else an image file. nullptr with the reason in why.
OwnedDisk openDiskAt(const std::string& path, std::string& why) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        why = whyNotOpened(path);
        return nullptr;
    }
    if (S_ISBLK(st.st_mode)) {
        const std::vector<BlockDeviceInfo> devices = listBlockDevices();
        const BlockDeviceInfo* info = findDevice(devices, st.st_rdev);
        if (!info) {
            why = "the system does not list this block device";
            return nullptr;
        }
        return OwnedDisk(new TLinuxDisk(*info));
    }
    if (!S_ISREG(st.st_mode)) {
        why = whyNotOpened(path);
        return nullptr;
    }
    OwnedDisk disk(new TImageDisk(path));
    if (disk->getLockCount() == 0) {
        why = whyNotOpened(path);
        return nullptr;
    }
    return disk;
}

// Why writing the disk was refused, as the device layer says it; empty when it said nothing.
std::string writeRefusal(const TDisk& disk) {
    if (const auto* device = dynamic_cast<const TLinuxDisk*>(&disk)) return device->writeRefusal();
    return {};
}

int needYes(std::string_view command, const std::string& what, std::ostream& err) {
    err << "salvor-probe " << command << ": this overwrites " << what << "; add --yes to go on\n";
    return 2;
}

// Prints the unreadable blocks, one "first<TAB>last" line per range, and writes the bad-block list file.
bool reportBadBlocks(const TRecovery& engine, const std::string& listFile, std::ostream& out,
                     std::ostream& err) {
    TBadBlockMan list(nullptr);
    uint64_t blocks = 0;
    for (const BlockSpan& span : engine.getLastBadBlocks()) {
        out << span.first << '\t' << span.last << '\n';
        list.add(static_cast<int64_t>(span.first), static_cast<int64_t>(span.last));
        blocks += span.count();
    }
    err << "unreadable blocks: " << blocks << "\n";
    if (!listFile.empty() && !list.saveToFile(listFile)) {
        err << "cannot write the bad-block list " << listFile << "\n";
        return false;
    }
    return true;
}

// The errors the engine logs while a tool runs, kept to say why it failed.
struct ToolErrors {
    std::mutex lock;
    std::vector<std::string> lines;
};

// Whether the engine's last whole-disk tool went through the whole disk (it is false then only by the
// blocks it could not read, which reportBadBlocks lists).
bool toolCompleted(const TRecovery& engine) {
    const DiskToolOperation* tool = engine.getLastDiskTool();
    return tool && tool->completed();
}

// Runs one tool on the engine in its worker; prints the bytes written and gives its success. A tool that
// stopped also prints the errors it logged: "written: 0 bytes" alone says nothing of why.
bool runTool(TRecovery& engine, const std::function<bool()>& tool, std::ostream& err) {
    auto errors = std::make_shared<ToolErrors>();
    Logger().AddSink(
        std::make_unique<TCallbackLogSink>(TLogLevel::Error, [errors](TLogLevel, std::string_view text) {
            std::scoped_lock lock(errors->lock);
            if (errors->lines.size() < 10) errors->lines.emplace_back(text);
        }));
    catchInterrupt();
    const bool ok = runInWorker(engine, [&] { return engine.startOperationThread(tool); });
    err << "written: " << engine.getBytesDone() << " bytes" << (interrupted() ? ", cancelled" : "") << "\n";
    if (!ok && !toolCompleted(engine)) {
        std::scoped_lock lock(errors->lock);
        for (const std::string& line : errors->lines) err << "error: " << line << "\n";
    }
    return ok;
}

// After an image that failed or was cancelled: the partial image kept and how much of the source it
// holds (a partial image of a failing disk is worth keeping), or that no file is left.
void reportPartialImage(const std::string& file, uint64_t sourceBytes, std::ostream& err) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        err << "image: no image file is left at " << file << "\n";
        return;
    }
    err << "image: " << file << " is a partial image: it holds the first " << st.st_size << " of the "
        << sourceBytes << " bytes of the source\n";
}

constexpr KnownOption kImageOptions[] = {{"--to", true}, {"--bad-blocks", true}};
constexpr KnownOption kCopyOptions[] = {{"--to", true}, {"--bad-blocks", true}, {"--yes", false}};
constexpr KnownOption kYesOption[] = {{"--yes", false}};
constexpr KnownOption kWipeDiskOptions[] = {{"--method", true}, {"--yes", false}};

}  // namespace

int imageCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const std::optional<CommandLine> line = parseCommandLine("image", args, kImageOptions, err);
    if (!line) return 2;
    if (line->positional.size() != 1) return refuseArguments("image", "one disk or image to read", err);
    if (line->value("--to").empty()) return refuseArguments("image", "--to FILE is missing", err);
    if (struct stat st{}; ::lstat(line->value("--to").c_str(), &st) == 0) {
        err << "image: " << line->value("--to") << " exists; an image never replaces a file\n";
        return 1;
    }
    std::string why;
    OwnedDisk source = openDiskAt(line->positional.front(), why);
    if (!source) {
        err << "image: " << line->positional.front() << ": cannot be opened (" << why << ")\n";
        return 1;
    }
    bool ok = false;
    {
        TRecovery engine;
        ProbeObserver observer(err, tr("other_creatingimagefile"));
        engine.setObserver(&observer);
        const std::string file = line->value("--to");
        ok = runTool(
            engine, [&] { return engine.doCreateImageFile(source.get(), file); }, err);
        if (!ok && !toolCompleted(engine)) reportPartialImage(file, source->getTotalBytes(), err);
        ok = reportBadBlocks(engine, line->value("--bad-blocks"), out, err) && ok &&
             engine.getLastBadBlocks().empty();
    }
    return ok ? 0 : 1;
}

int copyCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const std::optional<CommandLine> line = parseCommandLine("copy", args, kCopyOptions, err);
    if (!line) return 2;
    if (line->positional.size() != 1) return refuseArguments("copy", "one disk or image to read", err);
    const std::string target = line->value("--to");
    if (target.empty()) return refuseArguments("copy", "--to TARGET is missing", err);
    if (!line->has("--yes")) return needYes("copy", "every block of " + target, err);
    std::string why;
    OwnedDisk source = openDiskAt(line->positional.front(), why);
    if (!source) {
        err << "copy: " << line->positional.front() << ": cannot be opened (" << why << ")\n";
        return 1;
    }
    OwnedDisk dest = openDiskAt(target, why);
    if (!dest) {
        err << "copy: " << target << ": cannot be opened (" << why << ")\n";
        return 1;
    }
    bool ok = false;
    {
        TRecovery engine;
        ProbeObserver observer(err, tr("other_copyingdisk"));
        engine.setObserver(&observer);
        if (const std::string refused = engine.whyDiskTargetRefused(dest.get(), source.get(), {});
            !refused.empty()) {
            err << "copy: " << target << " is not written: " << refused << "\n";
            return 1;
        }
        ok = runTool(
            engine, [&] { return engine.doCopyDisk(source.get(), dest.get()); }, err);
        if (const std::string refusal = writeRefusal(*dest); !refusal.empty())
            err << "copy: " << target << " is not written: " << refusal << "\n";
        ok = reportBadBlocks(engine, line->value("--bad-blocks"), out, err) && ok &&
             engine.getLastBadBlocks().empty();
    }
    return ok ? 0 : 1;
}

int refreshCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const std::optional<CommandLine> line = parseCommandLine("refresh", args, kYesOption, err);
    if (!line) return 2;
    if (line->positional.size() != 1) return refuseArguments("refresh", "one disk or image", err);
    const std::string path = line->positional.front();
    if (!line->has("--yes"))
        return needYes("refresh", "every readable block of " + path + " with itself", err);
    std::string why;
    OwnedDisk disk = openDiskAt(path, why);
    if (!disk) {
        err << "refresh: " << path << ": cannot be opened (" << why << ")\n";
        return 1;
    }
    bool ok = false;
    {
        TRecovery engine;
        ProbeObserver observer(err, tr("other_refreshingdisk"));
        engine.setObserver(&observer);
        if (const std::string refused = engine.whyDiskTargetRefused(disk.get(), nullptr, {});
            !refused.empty()) {
            err << "refresh: " << path << " is not written: " << refused << "\n";
            return 1;
        }
        ok = runTool(
            engine, [&] { return engine.doRefreshDisk(disk.get()); }, err);
        if (const std::string refusal = writeRefusal(*disk); !refusal.empty())
            err << "refresh: " << path << " is not written: " << refusal << "\n";
        ok = reportBadBlocks(engine, {}, out, err) && ok;
    }
    return ok ? 0 : 1;
}

int wipeDiskCommand(const std::vector<std::string>& args, std::ostream&, std::ostream& err) {
    const std::optional<CommandLine> line = parseCommandLine("wipe-disk", args, kWipeDiskOptions, err);
    if (!line) return 2;
    if (line->positional.size() != 1) return refuseArguments("wipe-disk", "one disk or image", err);
    // Known only to be refused by name: a script written for a method would otherwise learn nothing.
    if (line->has("--method"))
        return refuseArguments("wipe-disk", "--method is not taken: the disk wipe always writes zeros", err);
    const std::string path = line->positional.front();
    if (!line->has("--yes")) return needYes("wipe-disk", "every block of " + path, err);
    std::string why;
    OwnedDisk disk = openDiskAt(path, why);
    if (!disk) {
        err << "wipe-disk: " << path << ": cannot be opened (" << why << ")\n";
        return 1;
    }
    bool ok = false;
    {
        TRecovery engine;
        ProbeObserver observer(err, tr("other_wipingdisk"));
        engine.setObserver(&observer);
        if (const std::string refused = engine.whyDiskTargetRefused(disk.get(), nullptr, {});
            !refused.empty()) {
            err << "wipe-disk: " << path << " is not written: " << refused << "\n";
            return 1;
        }
        ok = runTool(
            engine, [&] { return engine.wipedisk(disk.get()); }, err);
        if (const std::string refusal = writeRefusal(*disk); !refusal.empty())
            err << "wipe-disk: " << path << " is not written: " << refusal << "\n";
    }
    return ok ? 0 : 1;
}

int cleanupCommand(const std::vector<std::string>& args, std::ostream&, std::ostream& err) {
    const std::optional<CommandLine> line = parseCommandLine("cleanup", args, kYesOption, err);
    if (!line) return 2;
    if (line->positional.size() != 1) return refuseArguments("cleanup", "one mounted volume's folder", err);
    const std::string folder = line->positional.front();
    if (!line->has("--yes"))
        return needYes("cleanup",
                       "the free space of the volume mounted at " + folder + " (it runs full meanwhile)",
                       err);
    TRecovery engine;
    ProbeObserver observer(err, tr("other_cleaningdisk"));
    engine.setObserver(&observer);
    return runTool(
               engine, [&] { return engine.doCleanupFolder(folder); }, err)
               ? 0
               : 1;
}

}  // namespace salvor::probe
