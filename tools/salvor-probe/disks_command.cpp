/*
 * Prints tab-separated listings of disks with their partitions, and of a drive's SMART attributes.
 * Without image arguments the disks come from a scan of the machine, where a partition known both
 * from the table and from the system is merged into one line. With images, each is first added to
 * a disk manager, and those that opened are listed afterwards from the manager's own list. The
 * SMART path checks that the device exists, lets a reader fetch the raw sectors, then parses and
 * prints them.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "disk/linux_disk.h"
#include "disk/partition.h"
#include "disk/smart_attr_names.h"
#include "disk/smart_reader.h"
#include "platform/scsi_commands.h"
#include "tools/salvor-probe/commands.h"
#include "tools/salvor-probe/item_listing.h"
#include "tools/salvor-probe/probe_options.h"
#include "tools/salvor-probe/probe_volume.h"

namespace salvor::probe {

namespace {

// The system's own device kind wins over the partition type, and the disk type is the fallback. A
// table partition of type "FAT" gives "table:FAT".
std::string kindText(const TDisk& disk) {
    if (const auto* device = dynamic_cast<const TLinuxDisk*>(&disk))
        return BlockDeviceKindName(device->info().kind);
    if (const auto* partition = dynamic_cast<const TPartition*>(&disk))
        return "table:" + partition->getTypeText();
    return DiskTypeName(disk.getDiskType());
}

// The line of a disk or partition; `device` (the system's device of the same partition) gives the path
// and the mount points where the disk is a partition of a table.
std::string machineDiskLine(const std::string& index, const TDisk& disk, const TLinuxDisk* device = nullptr) {
    // For a table partition without a system device this stays null, and the mount points column
    // then shows "-".
    if (!device) device = dynamic_cast<const TLinuxDisk*>(&disk);
    std::string mounts;
    if (device)
        for (const std::string& m : device->info().mountPoints) mounts += (mounts.empty() ? "" : ",") + m;
    // The disk's own path comes first, then the system device's, then "-", so the column is never
    // empty.
    std::string path = disk.getDevicePath();
    if (path.empty() && device) path = device->getDevicePath();
    if (path.empty()) path = "-";
    // The free texts are escaped, so that a tab or line break in a name cannot shift the columns
    // or split the line.
    return index + '\t' + escapeListingText(path) + '\t' + std::to_string(disk.getSize()) + '\t' +
           std::to_string(disk.getBlockSize()) + '\t' + kindText(disk) + '\t' +
           escapeListingText(disk.getName()) + '\t' + (mounts.empty() ? "-" : escapeListingText(mounts)) +
           '\n';
}

// The system's partition device that a partition of the table stands for: listed once, from the table.
bool isTablePartitionToo(const TDisk& disk, const TDisk& part) {
    // The match is by object address: part is dropped only if it is the very object that some
    // entry of this disk resolves to.
    for (uint32_t p = 0; p < disk.getPartitionCount(); ++p)
        if (const TDisk* table = disk.getPartition(p);
            table && systemDeviceOfTablePartition(disk, *table) == &part)
            return true;
    return false;
}

int listMachineDisks(std::ostream& out) {
    TLinuxDiskManager manager;
    manager.scanForDisks();
    for (int32_t d = 0; d < manager.getDiskCount(); ++d) {
        const TDisk* disk = manager.getDisk(d);
        if (!disk) continue;
        out << machineDiskLine(std::to_string(d), *disk);
        // The printed number is the place in the disk's list, so a merged device leaves a gap:
        // with entries 0 to 3 and only 2 merged, the lines are 0.0, 0.1 and 0.3.
        for (uint32_t p = 0; p < disk->getPartitionCount(); ++p)
            if (const TDisk* part = disk->getPartition(p); part && !isTablePartitionToo(*disk, *part))
                out << machineDiskLine(std::to_string(d) + "." + std::to_string(p), *part,
                                       systemDeviceOfTablePartition(*disk, *part));
    }
    manager.clearDisks();
    return 0;
}

}  // namespace

int disksCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const std::optional<CommandLine> line = parseCommandLine("disks", args, {}, err);
    if (!line) return 2;
    if (line->positional.empty()) return listMachineDisks(out);
    int result = 0;
    auto manager = CreateDiskManager();
    for (const std::string& image : line->positional) {
        ImageProblem why;
        const TDisk* disk = manager->addImageDisk(image, manager->scanPartitionTables, &why);
        // An image can fail in two ways: no disk is returned, or a disk is returned with a lock
        // count of 0. Either sets the result to 1, and the remaining images are still tried.
        if (!disk) {
            err << "salvor-probe: " << image << ": "
                << (why.refusal == ImageRefusal::NameTaken
                        ? describeImageProblem(why)
                        : "cannot be opened (" + describeImageProblem(why) + ")")
                << "\n";
            result = 1;
        } else if (disk->getLockCount() == 0) {
            err << "salvor-probe: " << image << ": cannot be opened (" << whyNotOpened(image) << ")\n";
            result = 1;
        }
    }
    for (int32_t d = 0; d < manager->getDiskCount(); ++d) {
        const TDisk* disk = manager->getDisk(d);
        // The index still advances past a skipped disk: if disk 0 is skipped, the next is listed
        // as "1".
        if (!disk || disk->getLockCount() == 0) continue;  // said above: it cannot be opened
        out << diskLine(std::to_string(d), *disk);
        // The note is only a message; it does not change the exit code.
        if (const std::string note = disk->endsEarlyNote(); !note.empty())
            err << "salvor-probe: " << note << "\n";
        printPartitionLines(*disk, std::to_string(d), out);
    }
    manager->clearDisks();
    return result;
}

constexpr KnownOption kSmartOptions[] = {{"--names", true}, {"--enable", false}};

int smartCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const std::optional<CommandLine> line = parseCommandLine("smart", args, kSmartOptions, err);
    if (!line) return 2;
    if (line->positional.size() != 1) return refuseArguments("smart", "give one device", err);
    if (struct stat st{}; ::stat(line->positional[0].c_str(), &st) != 0) {
        // Saved at once, because writing to the stream may change errno before strerror uses it.
        const int error = errno;
        err << "smart: " << line->positional[0] << ": "
            << (error == ENOENT ? "no such device" : "cannot be opened") << " (" << std::strerror(error)
            << ")\n";
        return 1;
    }
    const std::vector<TSmartAttrType> names = line->has("--names")
                                                  ? ReadsmartAttrsListFromFile(line->value("--names"))
                                                  : ReadsmartAttrsListFromFile();
    auto smart = makeObject<TLinuxSMART>();
    // Must be set before the read below, which is the call it governs.
    smart->allowEnable = line->has("--enable");
    const bool ok = smart->GetSMARTDataForDevicePath(line->positional[0]);
    // Printed before the outcome is checked, so whatever the reader reported is shown even when
    // there is no SMART data.
    for (const std::string& l : smart->report) out << l << "\n";
    if (!ok) {
        out << "no data: " << smart->noDataReason << "\n";
        return 0;
    }
    // The spans cover only the lengths the reader set, not the whole buffers.
    const auto data = scsi::parseSmartData(
        std::span<const uint8_t>(smart->smartAttributes.data(), size_t(smart->smartAttributesLength)),
        std::span<const uint8_t>(smart->smartThresholds.data(), size_t(smart->smartThresholdsLength)));
    if (!data) {
        err << "salvor-probe: the drive's attribute sector is damaged\n";
        return 1;
    }
    // A mismatch is only a warning: the attributes are still listed and the exit code stays 0.
    if (!data->checksumOk) err << "salvor-probe: the attribute sector's checksum does not match\n";
    out << "id\tflags\tcurrent\tworst\tthreshold\traw\tname\n";
    for (const scsi::SmartAttribute& a : data->attributes) {
        const TSmartAttrType* info = FindSmartAttrInfo(names, a.id);
        // The int casts make byte-sized fields print as numbers, not characters. std::hex stays
        // set on the stream, so without std::dec a raw value of 16 would print as "10".
        out << int(a.id) << '\t' << "0x" << std::hex << a.flags << std::dec << '\t' << int(a.current) << '\t'
            << int(a.worst) << '\t' << (a.threshold ? std::to_string(*a.threshold) : "-") << '\t' << a.raw
            << '\t' << (info ? escapeListingText(info->n) : "-") << '\n';
    }
    return 0;
}

}  // namespace salvor::probe
