#include "disk/disk_manager.h"
#include "tools/salvor-probe/commands.h"
#include "tools/salvor-probe/probe_options.h"
#include "tools/salvor-probe/probe_volume.h"

namespace salvor::probe {

int disksCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const std::optional<CommandLine> line = parseCommandLine("disks", args, {}, err);
    if (!line) return 2;
    if (line->positional.empty()) return refuseArguments("disks", "no image given", err);
    int result = 0;
    auto manager = CreateDiskManager();
    for (const std::string& image : line->positional) {
        const TDisk* disk = manager->addImageDisk(image, manager->scanPartitionTables);
        if (!disk) {
            err << "salvor-probe: " << image << ": another image has the same name\n";
            result = 1;
        } else if (disk->getLockCount() == 0) {
            err << "salvor-probe: " << image << ": cannot be opened (" << whyNotOpened(image) << ")\n";
            result = 1;
        }
    }
    for (int32_t d = 0; d < manager->getDiskCount(); ++d) {
        const TDisk* disk = manager->getDisk(d);
        if (!disk || disk->getLockCount() == 0) continue;  // said above: it cannot be opened
        out << diskLine(std::to_string(d), *disk);
        if (const std::string note = disk->endsEarlyNote(); !note.empty())
            err << "salvor-probe: " << note << "\n";
        printPartitionLines(*disk, std::to_string(d), out);
    }
    manager->clearDisks();
    return result;
}

}  // namespace salvor::probe
