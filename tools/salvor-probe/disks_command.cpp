#include <cstdint>

#include "disk/disk_manager.h"
#include "disk/partition.h"
#include "tools/salvor-probe/commands.h"

namespace salvor::probe {

namespace {

void printLine(std::ostream& out, const std::string& index, uint64_t first, uint64_t count, const std::string& type,
               uint64_t blockSize, const std::string& name) {
    out << index << '\t' << first << '\t' << count << '\t' << type << '\t' << blockSize << '\t' << name << '\n';
}

}  // namespace

int disksCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        err << "usage: salvor-probe disks IMAGE...\n";
        return 2;
    }
    int result = 0;
    auto manager = CreateDiskManager();
    for (const std::string& image : args) {
        const TDisk* disk = manager->addImageDisk(image, manager->scanPartitionTables);
        if (!disk) {
            err << "salvor-probe: " << image << ": another image has the same name\n";
            result = 1;
        } else if (disk->getLockCount() == 0) {
            err << "salvor-probe: " << image << ": cannot be opened\n";
            result = 1;
        }
    }
    for (int32_t d = 0; d < manager->getDiskCount(); ++d) {
        const TDisk* disk = manager->getDisk(d);
        const std::string index = std::to_string(d);
        printLine(out, index, 0, disk->getBlockCount(), DiskTypeName(disk->getDiskType()), disk->getBlockSize(),
                  disk->getName());
        if (const std::string note = disk->endsEarlyNote(); !note.empty()) err << "salvor-probe: " << note << "\n";
        for (uint32_t p = 0; p < disk->getPartitionCount(); ++p) {
            const TDisk* part = disk->getPartition(p);
            const auto* partition = dynamic_cast<const TPartition*>(part);
            printLine(out, index + "." + std::to_string(p), part->getParentBaseBlock(), part->getBlockCount(),
                      partition ? partition->getTypeText() : PartitionTypeName(part->getPartType()),
                      part->getBlockSize(), part->getName());
        }
    }
    manager->clearDisks();
    return result;
}

}  // namespace salvor::probe
